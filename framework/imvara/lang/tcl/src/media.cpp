/*
 * media.cpp -- camera capture for scripts: the `::imvara::media` command
 * (media objects with a device-list event, video streams as handles, frame
 * transfer into images) and the bitmap over a camera frame through which a
 * stream's current frame acts as an image wherever the package takes an
 * image name. Capture itself is the media library's (jovmedia); Tk photos
 * are the Tk layer's.
 */
#include "imvaratcl_int.h"

#include <jovmedia.h>
#include <array>
#include <new>
#include <string_view>

#include <jovsal/texttable.hpp>

using namespace imvaratcl;

/* The object behind a media handle: the media object, and the event script
 * with the interpreter (preserved) and thread it belongs to. */
typedef struct JovMediaTcl {
    // Owned reference, dropped by mediaTclDestroy. createCmd registers a handle only when this is
    // non-null, so the subcommands use it unchecked.
    JovMedia *media;
    // Set and cleared together with script; Tcl_Preserve in eventCmd is paired with Tcl_Release in
    // clearScript.
    Tcl_Interp *interp;
    Tcl_ThreadId thread; /* read by the device-list completion: atomic access */
    // Counted reference, or null for no event script. eventCmd stores it only after it has parsed
    // as a non-empty list, so mediaEventProc can append a word to a copy of it.
    Tcl_Obj *script;
} JovMediaTcl;

extern "C" {
JOVSAL_CLASS_DECLARE(JovMediaTcl);
}

namespace {

// Key of the environment that holds both handle types. ImvaraTcl_initMedia creates it and
// streamType looks it up again, so both must use the same strings.
constexpr const char *kMediaEnv = "imvara::media";
constexpr const char *kMediaType = "media";
constexpr const char *kStreamType = "mediastream";

/* ---- media objects ---- */

void *mediaTclInit(void *object)
{
    // Sets no field. clearScript and mediaDevicesCompleted compare the pointers of a fresh object
    // with null, so the memory has to arrive zeroed.
    return object;
}

/* Drops the event script, the interpreter it preserved and the recorded
 * thread. Runs on the interpreter's thread. */
void clearScript(JovMediaTcl *object)
{
    // The thread goes first: a completion that loads it from here on sees null and queues nothing.
    // An event already queued finds script null in mediaEventProc and only drops its reference.
    __atomic_store_n(&object->thread, (Tcl_ThreadId) nullptr, __ATOMIC_RELEASE);
    if (object->script) {
        Tcl_DecrRefCount(object->script);
        object->script = nullptr;
    }
    if (object->interp) {
        Tcl_Release(object->interp);
        object->interp = nullptr;
    }
}

// Also copes with a half-built object, as when JovMedia_create failed in createCmd and media is
// still null.
void mediaTclDestroy(void *pointer)
{
    auto *object = static_cast<JovMediaTcl *>(pointer);
    clearScript(object);
    if (object->media) {
        JovMedia_release(object->media);
        object->media = nullptr;
    }
}

void *mediaTclRecycle(void *object)
{
    // Nothing to reset: mediaTclDestroy leaves all four fields null.
    return object;
}

} // namespace

extern "C" {
JOVSAL_CLASS_DEFINE(JovMediaTcl, "JovMediaTcl", sizeof(JovMediaTcl), mediaTclInit, mediaTclDestroy,
                    mediaTclRecycle)
}

namespace {

/* The event that carries a finished device list to the script's thread; it
 * holds a reference to its media object. */
struct MediaEvent {
    // Must stay the first member: Tcl handles the event by its header, and mediaEventProc casts
    // that pointer back to MediaEvent.
    Tcl_Event header;
    JovMediaTcl *object;
};

/* Frame format to colour mode of the image library; 0 for none. */
int frameColormode(int format)
{
    // The results are the numbers parse.cpp lists for pixel format names: 11 is "rgb", 1 is
    // "rgba", 2 is "bgra". Callers take 0 as a format they cannot write or describe.
    switch (format) {
    case JOVMEDIA_FORMAT_RGB24:
        return 11;
    case JOVMEDIA_FORMAT_RGB32:
        return 1;
    case JOVMEDIA_FORMAT_ARGB32:
        return 2;
    default:
        return 0;
    }
}

// Looks the type up afresh on each call, because the command's client data carries only the media
// type. Null when the interpreter has no such environment.
VornUtilsHandleType *streamType(Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornUtils_getEnv(interp, kMediaEnv);
    return env ? VornUtils_getHandleType(env, kStreamType) : nullptr;
}

/* A frame reference dropped at scope end. */
using FrameRef = imvara::Owned<JovMediaFrame, JovMediaFrame_release>;

/* ---- the device-list event ---- */

/* Runs the event script with the word "list" appended, at global level, when
 * the event loop services idle events; errors become background errors. */
int mediaEventProc(Tcl_Event *event, int flags)
{
    // Returning 0 leaves the event in Tcl's queue for a later pass that includes idle events;
    // returning 1 lets Tcl remove and free it.
    if (!(flags & TCL_IDLE_EVENTS)) {
        return 0;
    }
    JovMediaTcl *object = reinterpret_cast<MediaEvent *>(event)->object;
    Tcl_Interp *interp = object->interp;
    if (interp && object->script && !Tcl_InterpDeleted(interp)) {
        // Works on a copy, since appending to the stored script would make it grow with each
        // event. With the script "onMedia cam" the command run is "onMedia cam list", and the next
        // event again starts from "onMedia cam".
        Tcl_Obj *command = Tcl_DuplicateObj(object->script);
        Tcl_IncrRefCount(command);
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj("list", -1));
        // The script may delete this interpreter, or replace the event script and so release
        // object->interp. This extra hold keeps interp valid for the error report below.
        Tcl_Preserve(interp);
        if (Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL) != TCL_OK) {
            Tcl_AddErrorInfo(interp, "\n    (command handling media event)");
            Tcl_BackgroundException(interp, TCL_ERROR);
        }
        Tcl_Release(interp);
        Tcl_DecrRefCount(command);
    }
    // Drops the reference taken in mediaDevicesCompleted. It comes after the evaluation because
    // the script may release the media handle, and it runs even when there was no script to call.
    JovMediaTcl_release(object);
    return 1;
}

/* Device-list completion, on whatever thread finished the request: queues
 * the event on the thread that set the event script and wakes it. */
void mediaDevicesCompleted(JovMedia *, void *data)
{
    auto *object = static_cast<JovMediaTcl *>(data);
    // Only the thread field is read here; script and interp belong to the interpreter's thread and
    // are left to mediaEventProc. A null thread means no event script is set, so the completion
    // passes without an event.
    Tcl_ThreadId thread = object ? __atomic_load_n(&object->thread, __ATOMIC_ACQUIRE) : nullptr;
    if (!thread) {
        return;
    }
    // Tcl frees a queued event itself once its procedure returns 1, so it has to come from
    // Tcl_Alloc and not from new.
    auto *event = reinterpret_cast<MediaEvent *>(Tcl_Alloc(sizeof(MediaEvent)));
    event->header.proc = mediaEventProc;
    event->header.nextPtr = nullptr;
    // Keeps the object alive while the event waits, even if the script releases its handle in the
    // meantime.
    event->object = JovMediaTcl_retain(object);
    // All fields are filled by now, because the other thread may run and free the event as soon as
    // it is queued; it must not be touched afterwards. The alert follows the queueing, so that the
    // woken thread finds the event there.
    Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread);
}

/* ---- subcommands ---- */

int createCmd(VornUtilsHandleType *type, Tcl_Interp *interp)
{
    /* A media object reaches the machine's cameras (their device files,
     * names and pictures): not for a safe interpreter. */
    if (Tcl_IsSafe(interp)) {
        return fail(interp, "camera access not permitted in safe mode");
    }
    // Holds the reference until the handle takes it over, so each early return below frees the
    // object, and the media object with it.
    imvara::Owned<JovMediaTcl, JovMediaTcl_release> object(JovMediaTcl_allocate());
    if (object) {
        object.get()->media = JovMedia_create();
    }
    if (!object || !object.get()->media) {
        return fail(interp, "initialisation for media failed");
    }
    const char *name = VornUtils_registerHandle(type, nullptr, object.get());
    if (!name) {
        return fail(interp, "internal error : failed to create media instance.");
    }
    object.take(); /* the handle holds it now */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

// Names are handled from left to right and the first unknown one stops the command: with "a bad
// c", a is already gone and c stays. Without names it succeeds and does nothing.
int releaseCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    for (int i = 2; i < objc; i++) {
        if (VornUtils_deleteHandle(type, Tcl_GetString(objv[i])) != 0) {
            return failf(interp, "invalid media \"%s\"", Tcl_GetString(objv[i]));
        }
    }
    return TCL_OK;
}

int eventCmd(JovMediaTcl *object, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 4) {
        Tcl_WrongNumArgs(interp, 3, objv, "?callback?");
        return TCL_ERROR;
    }
    if (objc == 3) {
        // Only the interpreter that set the script gets it back; another one sees an empty result,
        // as if none were set.
        if (object->script && object->interp == interp) {
            Tcl_SetObjResult(interp, object->script);
        }
        return TCL_OK;
    }
    Tcl_Size length = 0;
    // Checked before clearScript, so a malformed list leaves the former event script in force. An
    // empty list passes and just clears it.
    if (Tcl_ListObjLength(interp, objv[3], &length) != TCL_OK) {
        return TCL_ERROR;
    }
    clearScript(object);
    if (length > 0) {
        // If this is the very object already stored, clearScript has just dropped its count; it
        // survives because the argument vector holds a reference during the command.
        object->script = objv[3];
        Tcl_IncrRefCount(object->script);
        object->interp = interp;
        Tcl_Preserve(interp);
        // Stored last, with release order, so a completion that sees the thread queues its event
        // only once script and interp are in place.
        __atomic_store_n(&object->thread, Tcl_GetCurrentThread(), __ATOMIC_RELEASE);
    }
    return TCL_OK;
}

int devicesCmd(JovMediaTcl *object, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-type", nullptr};
    static const char *const types[] = {"videoinput", "audioinput", "audiooutput", nullptr};
    static const int typeCodes[] = {JOVMEDIA_DEVICE_VIDEOINPUT, JOVMEDIA_DEVICE_AUDIOINPUT,
                                    JOVMEDIA_DEVICE_AUDIOOUTPUT};
    // 0 means no filter. If -type is repeated, the last one counts.
    int wanted = 0;
    for (int i = 3; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "devices option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        int type;
        // Unique abbreviations are accepted: "video" selects videoinput, while "audio" fits two
        // names and is an error.
        if (Tcl_GetIndexFromObj(interp, objv[i + 1], types, "devicetype", 0, &type) != TCL_OK) {
            return TCL_ERROR;
        }
        wanted = typeCodes[type];
    }
    static const char *const contentNames[] = {"color", "grayscale", "infrared", "depth"};
    // Created only after the options are parsed, so the error returns above have no list to free.
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    const int count = JovMedia_devices(object->media);
    for (int i = 0; i < count; i++) {
        const int id = JovMedia_getDeviceIdAt(object->media, i);
        JovMediaDevice *device = JovMedia_getDevice(object->media, id);
        // An index without a device is left out, so the result may hold fewer entries than count.
        if (!device) {
            continue;
        }
        if (wanted == 0 || JovMediaDevice_getType(device) == wanted) {
            const int content = JovMediaDevice_getContentType(device);
            // The names are indexed by distance from JOVMEDIA_CONTENT_COLOR, so the constants up
            // to JOVMEDIA_CONTENT_DEPTH must follow each other in the order of contentNames. A
            // value outside that range gives an empty name.
            const char *contentName = content >= JOVMEDIA_CONTENT_COLOR && content <= JOVMEDIA_CONTENT_DEPTH
                                          ? contentNames[content - JOVMEDIA_CONTENT_COLOR]
                                          : "";
            const char *deviceId = JovMediaDevice_getId(device);
            const char *group = JovMediaDevice_getGroupId(device);
            const char *label = JovMediaDevice_getLabel(device);
            // Alternating keys and values, so a script can read the entry as a dict. Strings the
            // library returns as null become empty ones.
            Tcl_Obj *fields[8] = {
                Tcl_NewStringObj("contenttype", -1), Tcl_NewStringObj(contentName, -1),
                Tcl_NewStringObj("id", -1),          Tcl_NewStringObj(deviceId ? deviceId : "", -1),
                Tcl_NewStringObj("groupid", -1),     Tcl_NewStringObj(group ? group : "", -1),
                Tcl_NewStringObj("label", -1),       Tcl_NewStringObj(label ? label : "", -1),
            };
            // The number in front is the one `open -device` expects, not the position in the list.
            Tcl_Obj *pair[2] = {Tcl_NewIntObj(id), Tcl_NewListObj(8, fields)};
            Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
        }
        // Comes after the fields are built, since Tcl_NewStringObj has copied the device's strings
        // by then.
        JovMediaDevice_release(device);
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

int openCmd(JovMediaTcl *object, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-device", "-width", "-height", "-framerate", nullptr};
    enum { O_DEVICE, O_WIDTH, O_HEIGHT, O_FRAMERATE };
    // Indexed by the option enum, whose order must match options. "-width -5" is stored as 0, but
    // "-device -3" stays -3 and then selects the default device, as does leaving the option out.
    int values[4] = {0, 0, 0, 0};
    for (int i = 3; i < objc; i += 2) {
        int index;
        if (Tcl_GetIndexFromObj(interp, objv[i], options, "create option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            return missingValue(interp, options[index]);
        }
        int value;
        if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        /* Sizes and rates below 0 count as 0 (any); the rate is not used. */
        values[index] = index != O_DEVICE && value < 0 ? 0 : value;
    }
    imvara::Owned<JovMediaDevice, JovMediaDevice_release> device;
    if (values[O_DEVICE] < 1) {
        device.reset(JovMedia_getDefaultDevice(object->media, JOVMEDIA_DEVICE_VIDEOINPUT));
        if (!device) {
            return fail(interp, "no default device with video input capability found");
        }
    } else {
        device.reset(JovMedia_getDevice(object->media, values[O_DEVICE]));
        if (!device) {
            return fail(interp, "invalid device Id");
        }
        // Needed because `devices` also lists audio devices, whose ids are found here just as
        // well.
        if (JovMediaDevice_getType(device.get()) != JOVMEDIA_DEVICE_VIDEOINPUT) {
            return fail(interp, "no video input capability for requested device Id");
        }
    }
    JovMediaStream *stream =
        JovMediaDevice_openVideo(device.get(), nullptr, values[O_WIDTH], values[O_HEIGHT]);
    // The device is needed only for opening, so its reference goes before the stream is
    // registered.
    device.reset();
    if (!stream) {
        return fail(interp, "failed to obtain stream handle for video input device");
    }
    const char *name = VornUtils_registerHandle(streamType(interp), nullptr, stream);
    if (!name) {
        // No handle exists to run releaseStreamHandle, so the same close and release are done
        // here.
        JovMediaStream_close(stream);
        JovMediaStream_release(stream);
        return fail(interp, "internal error : failed to register media stream instance.");
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(name, -1));
    return TCL_OK;
}

/* fetch stream image: the current frame into the image, resizing it to the
 * frame; an image that keeps its size gets the frame letterboxed. */
int fetchCmd(JovMediaStream *stream, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "stream image");
        return TCL_ERROR;
    }
    BitmapRef image(resolveImage(interp, objv[3]));
    if (!image) {
        return TCL_ERROR;
    }
    FrameRef frame(JovMediaStream_getFrame(stream));
    if (!frame.get()) {
        // The only failure here with an empty message, by which a script can tell "no frame" from
        // a bad image or format.
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    const int32_t width = JovMediaFrame_getWidth(frame.get());
    const int32_t height = JovMediaFrame_getHeight(frame.get());
    const int32_t pitch = JovMediaFrame_getPitch(frame.get());
    uint8_t *data = JovMediaFrame_getData(frame.get());
    /* The mode is checked before the image changes size, so a frame that
     * cannot be written leaves the image as it was. */
    const int mode = frameColormode(JovMediaFrame_getFormat(frame.get()));
    if (mode == 0 || !data) {
        return fail(interp, "unsupported frame colormode");
    }
    // The outcome is read from the image's size below, as some images refuse. The bitmap over a
    // 640x480 frame does so in frameResize when the new frame is 320x240, and then takes the
    // scaling branch.
    ImvaraBitmap_resize(image.get(), width, height);
    if (ImvaraBitmap_getWidth(image.get()) == width && ImvaraBitmap_getHeight(image.get()) == height) {
        ImvaraBitmap_writeTo(image.get(), data, 0, 0, width, height, pitch, mode, 1);
    } else {
        // Built over the frame's data, so frame must outlive it; it does, as source ends with this
        // branch and frame with the function.
        BitmapRef source(ImvaraBitmap_createStatic(mode, width, height, pitch, data));
        ImvaraFormatOptions *options = ImvaraFormatOptions_create();
        if (source && options) {
            // 1 is "letterbox" in the order ImvaraTcl_getScaleMode uses.
            ImvaraFormatOptions_setScaleMode(options, 1);
            ImvaraFormatOptions_setMaxSize(options, width, height);
            ImvaraFormatOptions_setMinSize(options, width, height);
            ImvaraFormatOptions_setResizeTarget(options, 0);
            ImvaraBitmap_transform(image.get(), source.get(), options);
        }
        if (options) {
            ImvaraFormatOptions_release(options);
        }
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* The media object of a handle; null with "media \"NAME\" doesn't exist". */
JovMediaTcl *mediaHandle(VornUtilsHandleType *type, Tcl_Interp *interp, Tcl_Obj *name)
{
    // A borrowed pointer: the handle keeps the reference, so the caller must not release it.
    auto *object = static_cast<JovMediaTcl *>(VornUtils_getHandle(type, Tcl_GetString(name)));
    if (!object) {
        failf(interp, "media \"%s\" doesn't exist", Tcl_GetString(name));
    }
    return object;
}

void releaseMediaHandle(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    if (object) {
        JovMediaTcl_release(static_cast<JovMediaTcl *>(object));
    }
}

void releaseStreamHandle(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    if (object) {
        auto *stream = static_cast<JovMediaStream *>(object);
        // Closes the stream when its handle goes, even if others still hold references, such as
        // one from ImvaraTcl_getMediaStream. Those keep the object but not the open stream.
        JovMediaStream_close(stream);
        JovMediaStream_release(stream);
    }
}

void deleteMediaCommand(ClientData clientData)
{
    // Gives back the reference ImvaraTcl_initMedia took for the command's client data.
    VornUtils_releaseHandleType(static_cast<VornUtilsHandleType *>(clientData));
}

/* ---- the bitmap over a camera frame ---- */

struct FrameHolder {
    // Owned reference, which keeps the pixels in existence as long as the bitmap; frameDestroy
    // drops it.
    JovMediaFrame *frame;
};

int frameLock(ImvaraBitmap *bitmap, ImvaraRendererGeometry *geometry)
{
    auto *holder = static_cast<FrameHolder *>(ImvaraBitmap_getRendererData(bitmap));
    if (!geometry || !holder) {
        return -1;
    }
    // Hands out the frame's own buffer without a copy, which is why frameUnlock has nothing to
    // write back.
    geometry->buffer = JovMediaFrame_getData(holder->frame);
    geometry->width = JovMediaFrame_getWidth(holder->frame);
    geometry->height = JovMediaFrame_getHeight(holder->frame);
    geometry->pitch = JovMediaFrame_getPitch(holder->frame);
    geometry->colormode = frameColormode(JovMediaFrame_getFormat(holder->frame));
    return 0;
}

int frameUnlock(ImvaraBitmap *bitmap)
{
    return ImvaraBitmap_getRendererData(bitmap) ? 0 : -1;
}

/* A frame keeps its size: only its own size (or "any" for a side of 0 or
 * less) is accepted. */
int frameResize(ImvaraBitmap *bitmap, ImvaraRendererGeometry *geometry)
{
    auto *holder = static_cast<FrameHolder *>(ImvaraBitmap_getRendererData(bitmap));
    if (!geometry || !holder) {
        return -1;
    }
    const int32_t width = JovMediaFrame_getWidth(holder->frame);
    const int32_t height = JovMediaFrame_getHeight(holder->frame);
    // For a 640x480 frame, a request for 640x0 passes and is filled in as 640x480 below, while
    // 320x0 is refused and leaves the geometry as it was.
    if ((geometry->width > 0 && geometry->width != width) ||
        (geometry->height > 0 && geometry->height != height)) {
        return -1;
    }
    geometry->width = width;
    geometry->height = height;
    return 0;
}

int frameDestroy(ImvaraBitmap *bitmap)
{
    // Takes the holder out of the bitmap while fetching it, so a further call finds null, and the
    // lock, unlock and resize procedures then return -1.
    auto *holder = static_cast<FrameHolder *>(ImvaraBitmap_setRendererData(bitmap, nullptr));
    if (holder) {
        JovMediaFrame_release(holder->frame);
        delete holder;
    }
    return 0;
}

/* Geometry at creation: the frame's size and colour mode, so that the
 * bitmap reports its mode before its first lock; the pixels come with the
 * lock. Writable: drawing on the bitmap changes the frame's pixels. */
int frameSetup(ImvaraBitmap *bitmap, ImvaraRendererOps *ops, ImvaraRendererGeometry *geometry)
{
    auto *holder = static_cast<FrameHolder *>(ImvaraBitmap_getRendererData(bitmap));
    if (!bitmap || !ops || !geometry || !holder) {
        return -1;
    }
    ImvaraRendererOps_setDestroy(ops, frameDestroy);
    ImvaraRendererOps_setLock(ops, frameLock);
    ImvaraRendererOps_setUnlock(ops, frameUnlock);
    ImvaraRendererOps_setResize(ops, frameResize);
    geometry->width = JovMediaFrame_getWidth(holder->frame);
    geometry->height = JovMediaFrame_getHeight(holder->frame);
    geometry->colormode = frameColormode(JovMediaFrame_getFormat(holder->frame));
    geometry->pitch = 0;
    geometry->buffer = nullptr;
    return 0;
}

} // namespace

extern "C" {

int ImvaraTcl_mediaObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The position in this table becomes index, so the order must match the enum below.
    static constexpr auto names = jov::makeTextTable([] {
        return std::to_array<std::string_view>({"create", "release", "event", "list", "devices", "open",
                                                "close", "request", "refresh", "fetch"});
    });
    enum { S_CREATE, S_RELEASE, S_EVENT, S_LIST, S_DEVICES, S_OPEN, S_CLOSE, S_REQUEST, S_REFRESH, S_FETCH };
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    // Unique abbreviations work here too: "rel" is release, while "re" also fits request and
    // refresh and is an error.
    if (Tcl_GetIndexFromObj(interp, objv[1], jov::nameList<names>(), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // create takes no handle and release accepts an empty list of them, so both are served before
    // the check that a handle is present.
    if (index == S_CREATE) {
        return createCmd(type, interp);
    }
    if (index == S_RELEASE) {
        return releaseCmd(type, interp, objc, objv);
    }
    if (objc == 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option handle ?args?");
        return TCL_ERROR;
    }
    // The enum order carries meaning: after create and release, the subcommands up to open take a
    // media handle and those from close on take a stream handle. A new one must be placed in the
    // matching group.
    if (index <= S_OPEN) {
        JovMediaTcl *object = mediaHandle(type, interp, objv[2]);
        if (!object) {
            return TCL_ERROR;
        }
        switch (index) {
        case S_EVENT:
            return eventCmd(object, interp, objc, objv);
        case S_LIST:
            // The result is not the list itself: completion arrives in mediaDevicesCompleted, and
            // the script reads the devices with `devices`.
            JovMedia_requestDevices(object->media, mediaDevicesCompleted, object);
            return TCL_OK;
        case S_DEVICES:
            return devicesCmd(object, interp, objc, objv);
        default:
            return openCmd(object, interp, objc, objv);
        }
    }
    VornUtilsHandleType *streams = streamType(interp);
    const char *name = Tcl_GetString(objv[2]);
    if (index == S_CLOSE) {
        if (VornUtils_deleteHandle(streams, name) != 0) {
            return failf(interp, "invalid media stream \"%s\"", name);
        }
        return TCL_OK;
    }
    auto *stream = static_cast<JovMediaStream *>(VornUtils_getHandle(streams, name));
    if (!stream) {
        return failf(interp, "invalid media stream \"%s\"", name);
    }
    switch (index) {
    case S_REQUEST:
        // Any failure code is reduced to -1 here, whereas refresh passes the library's number on
        // unchanged.
        Tcl_SetObjResult(interp, Tcl_NewIntObj(JovMediaStream_request(stream) == 0 ? 0 : -1));
        return TCL_OK;
    case S_REFRESH:
        Tcl_SetObjResult(interp, Tcl_NewIntObj(JovMediaStream_refresh(stream)));
        return TCL_OK;
    default: {
        /* The handle may go while the image is resolved (a stream name can be
         * an image name too); hold the stream meanwhile. */
        JovMediaStream_retain(stream);
        int code = fetchCmd(stream, interp, objc, objv);
        JovMediaStream_release(stream);
        return code;
    }
    }
}

int ImvaraTcl_initMedia(Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornUtils_createEnv(interp, kMediaEnv);
    VornUtilsHandleType *media = env ? VornUtils_getHandleType(env, kMediaType) : nullptr;
    VornUtilsHandleType *streams = env ? VornUtils_getHandleType(env, kStreamType) : nullptr;
    if (!media || !streams) {
        return 1;
    }
    // The release procedures are set before the command exists, so no handle can be registered
    // without its clean-up.
    VornUtils_setReleaseProc(media, releaseMediaHandle);
    VornUtils_setReleaseProc(streams, releaseStreamHandle);
    // The command keeps the type as client data, so it needs its own reference until
    // deleteMediaCommand runs. If the command cannot be created, that reference is dropped below.
    VornUtils_retainHandleType(media);
    if (!Tcl_CreateObjCommand(interp, "::imvara::media", ImvaraTcl_mediaObjCmd, media, deleteMediaCommand)) {
        VornUtils_releaseHandleType(media);
        return 1;
    }
    return 0;
}

JovMediaStream *ImvaraTcl_getMediaStream(Tcl_Interp *interp, const char *name)
{
    if (!interp || !name) {
        return nullptr;
    }
    auto *stream = static_cast<JovMediaStream *>(VornUtils_getHandle(streamType(interp), name));
    // The caller gets a reference of its own and must release it; an unknown name gives null.
    return stream ? JovMediaStream_retain(stream) : nullptr;
}

ImvaraBitmap *ImvaraTcl_createFrameBitmap(JovMediaFrame *frame)
{
    if (!frame) {
        return nullptr;
    }
    auto *holder = new (std::nothrow) FrameHolder{JovMediaFrame_retain(frame)};
    if (!holder) {
        JovMediaFrame_release(frame);
        return nullptr;
    }
    // On success the holder belongs to the bitmap and frameDestroy frees it; frameSetup finds it
    // as the renderer data. Without a bitmap it is freed below.
    ImvaraBitmap *bitmap = ImvaraBitmap_createRenderer(frameSetup, holder);
    if (!bitmap) {
        JovMediaFrame_release(holder->frame);
        delete holder;
    }
    return bitmap;
}

} // extern "C"
