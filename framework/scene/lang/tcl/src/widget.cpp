/*
 * widget.cpp -- the scene widget: class "Scene", its 55 option
 * specifications, creation with its error path, configure with restore,
 * the Tk event handler, the one-shot redraw and periodic timers, the user
 * scripts, destruction, and the Tcl forms of colours. The subcommands are
 * subcmd.cpp's; the window and context come from the scene application
 * (app.cpp) and its GLX hooks (hooks.cpp).
 */
#include "scenetcl_int.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/texttable.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <array>
#include <new>
#include <string_view>

namespace {

const char kTag[] = "scene";
const char kTclTag[] = "scene::tcl";

/* Change classes of the options (what configure acts on). */
enum : int {
    kBackground = 1,
    kGeometry = 2,
    kPixelFormat = 4,
    kCursor = 8,
    kSwapInterval = 16,
    kTimer = 32,
};

#define OFF(field) offsetof(Scene, field)
#define SCRIPT(name, db, field) \
    {TK_OPTION_STRING, name, db, "CallbackCommand", nullptr, OFF(field), TCL_INDEX_NONE, TK_OPTION_NULL_OK, nullptr, 0}
#define SYN(name, target) {TK_OPTION_SYNONYM, name, nullptr, nullptr, nullptr, TCL_INDEX_NONE, TCL_INDEX_NONE, 0, target, 0}
#define INT(name, db, cls, def, field, mask) \
    {TK_OPTION_INT, name, db, cls, def, TCL_INDEX_NONE, OFF(field), 0, nullptr, mask}
#define BOOL(name, db, cls, def, field, mask) \
    {TK_OPTION_BOOLEAN, name, db, cls, def, TCL_INDEX_NONE, OFF(field), 0, nullptr, mask}

#ifndef TCL_INDEX_NONE
#define TCL_INDEX_NONE (-1)
#endif

/* One option as written: the fields of a Tk_OptionSpec, the
 * texts as pointers so that a missing text (null) stays distinct from an
 * empty one, and the client data always a text here (the monochrome
 * default of a border, the target of a synonym). */
struct SpecRow {
    Tk_OptionType type;
    const char *optionName;
    const char *dbName;
    const char *dbClass;
    const char *defValue;
    int objOffset;
    int internalOffset;
    int flags;
    const char *clientData;
    int typeMask;
};

/* The options, read only while compiling; the program keeps their
 * texts as text tables and their numbers beside them, and builds the
 * Tk_OptionSpec array at first use. */
constexpr auto kSpecRows = [] {
    return std::to_array<SpecRow>({
    {TK_OPTION_BORDER, "-background", "background", "Background", "#000000", TCL_INDEX_NONE, OFF(background), 0,
     "#000000", kBackground},
    SYN("-bg", "-background"),
    {TK_OPTION_PIXELS, "-borderwidth", "borderWidth", "BorderWidth", nullptr, TCL_INDEX_NONE, OFF(borderWidth),
     TK_OPTION_NULL_OK, nullptr, kGeometry},
    SYN("-bd", "-borderwidth"),
    {TK_OPTION_PIXELS, "-highlightthickness", "highlightThickness", "HighlightThickness", nullptr, TCL_INDEX_NONE,
     OFF(highlightThickness), TK_OPTION_NULL_OK, nullptr, kGeometry},
    {TK_OPTION_PIXELS, "-height", "height", "Height", "400", TCL_INDEX_NONE, OFF(height), 0, nullptr, kGeometry},
    {TK_OPTION_PIXELS, "-width", "width", "Width", "400", TCL_INDEX_NONE, OFF(width), 0, nullptr, kGeometry},
    {TK_OPTION_DOUBLE, "-version", "version", "Version", "0.0", TCL_INDEX_NONE, OFF(version), 0, nullptr,
     kPixelFormat},
    BOOL("-rgba", "rgba", "Rgba", "true", rgba, kPixelFormat),
    INT("-redsize", "redsize", "RedSize", "1", redSize, kPixelFormat),
    INT("-greensize", "greensize", "GreenSize", "1", greenSize, kPixelFormat),
    INT("-bluesize", "bluesize", "BlueSize", "1", blueSize, kPixelFormat),
    BOOL("-double", "double", "Double", "true", doubleBuffer, kPixelFormat),
    BOOL("-depth", "depth", "Depth", "false", depth, kPixelFormat),
    INT("-depthsize", "depthsize", "DepthSize", "1", depthSize, kPixelFormat),
    BOOL("-accum", "accum", "Accum", "false", accum, kPixelFormat),
    INT("-accumredsize", "accumredsize", "AccumRedSize", "1", accumRedSize, kPixelFormat),
    INT("-accumgreensize", "accumgreensize", "AccumGreenSize", "1", accumGreenSize, kPixelFormat),
    INT("-accumbluesize", "accumbluesize", "AccumBlueSize", "1", accumBlueSize, kPixelFormat),
    INT("-accumalphasize", "accumalphasize", "AccumAlphaSize", "1", accumAlphaSize, kPixelFormat),
    BOOL("-alpha", "alpha", "Alpha", "false", alpha, kPixelFormat),
    INT("-alphasize", "alphasize", "AlphaSize", "1", alphaSize, kPixelFormat),
    /* On by default, 8 bits: the 2-D context (context2d) counts the
     * windings of its fills in the stencil buffer, and a widget's pixel
     * format cannot change later. */
    BOOL("-stencil", "stencil", "Stencil", "true", stencil, kPixelFormat),
    INT("-stencilsize", "stencilsize", "StencilSize", "8", stencilSize, kPixelFormat),
    INT("-auxbuffers", "auxbuffers", "AuxBuffers", "0", auxBuffers, kPixelFormat),
    BOOL("-privatecmap", "privateCmap", "PrivateCmap", "false", privateCmap, kPixelFormat),
    {TK_OPTION_STRING, "-sharelist", "sharelist", "ShareList", nullptr, TCL_INDEX_NONE, OFF(shareList),
     TK_OPTION_NULL_OK, nullptr, kPixelFormat},
    {TK_OPTION_STRING, "-sharecontext", "sharecontext", "ShareContext", nullptr, TCL_INDEX_NONE, OFF(shareContext),
     TK_OPTION_NULL_OK, nullptr, kPixelFormat},
    BOOL("-indirect", "indirect", "Indirect", "false", indirect, kPixelFormat),
    {TK_OPTION_CURSOR, "-cursor", "cursor", "Cursor", "", TCL_INDEX_NONE, OFF(cursor), TK_OPTION_NULL_OK, nullptr,
     kCursor},
    INT("-setgrid", "setGrid", "SetGrid", "0", setGrid, kGeometry),
    INT("-swapinterval", "swapInterval", "SwapInterval", "1", swapInterval, kSwapInterval),
    BOOL("-multisample", "multisample", "Multisample", "false", multisample, kPixelFormat),
    BOOL("-pbuffer", "pbuffer", "Pbuffer", "false", pbuffer, kPixelFormat),
    BOOL("-largestpbuffer", "largestpbuffer", "LargestPbuffer", "false", largestPbuffer, 0),
    SCRIPT("-createcommand", "createCommand", createCommand),
    SYN("-create", "-createcommand"),
    SYN("-createproc", "-createcommand"),
    SCRIPT("-displaycommand", "displayCommand", displayCommand),
    SYN("-display", "-displaycommand"),
    SYN("-displayproc", "-displaycommand"),
    SCRIPT("-reshapecommand", "reshapeCommand", reshapeCommand),
    SYN("-reshape", "-reshapecommand"),
    SYN("-reshapeproc", "-reshapecommand"),
    SCRIPT("-destroycommand", "destroyCommand", destroyCommand),
    SYN("-destroy", "-destroycommand"),
    SCRIPT("-magnifycommand", "magnifyCommand", magnifyCommand),
    SCRIPT("-rotatecommand", "rotateCommand", rotateCommand),
    SCRIPT("-scrollcommand", "scrollCommand", scrollCommand),
    SCRIPT("-scrollwheelcommand", "scrollWheelCommand", scrollWheelCommand),
    SCRIPT("-touchescommand", "touchesCommand", touchesCommand),
    INT("-time", "time", "Time", "1", time, kTimer),
    SCRIPT("-timercommand", "timerCommand", timerCommand),
    SYN("-timer", "-timercommand"),
    {TK_OPTION_END, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0},
    });
};

/* A text of a row, "" for null (the null marks keep the difference). */
constexpr std::string_view textOf(const char *text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

enum : unsigned {
    kHasOptionName = 1,
    kHasDbName = 2,
    kHasDbClass = 4,
    kHasDefValue = 8,
    kHasClientData = 16,
};

constexpr auto kOptionNames = jov::makeTextTable(kSpecRows, [](const SpecRow &r) { return textOf(r.optionName); });
constexpr auto kDbNames = jov::makeTextTable(kSpecRows, [](const SpecRow &r) { return textOf(r.dbName); });
constexpr auto kDbClasses = jov::makeTextTable(kSpecRows, [](const SpecRow &r) { return textOf(r.dbClass); });
constexpr auto kDefValues = jov::makeTextTable(kSpecRows, [](const SpecRow &r) { return textOf(r.defValue); });
constexpr auto kClientData = jov::makeTextTable(kSpecRows, [](const SpecRow &r) { return textOf(r.clientData); });
constexpr auto kPresent = jov::mapRows(kSpecRows, [](const SpecRow &r) {
    return (r.optionName != nullptr ? kHasOptionName : 0u) | (r.dbName != nullptr ? kHasDbName : 0u) |
           (r.dbClass != nullptr ? kHasDbClass : 0u) | (r.defValue != nullptr ? kHasDefValue : 0u) |
           (r.clientData != nullptr ? kHasClientData : 0u);
});
constexpr auto kTypes = jov::mapRows(kSpecRows, [](const SpecRow &r) { return r.type; });
constexpr auto kObjOffsets = jov::mapRows(kSpecRows, [](const SpecRow &r) { return r.objOffset; });
constexpr auto kInternalOffsets = jov::mapRows(kSpecRows, [](const SpecRow &r) { return r.internalOffset; });
constexpr auto kFlags = jov::mapRows(kSpecRows, [](const SpecRow &r) { return r.flags; });
constexpr auto kTypeMasks = jov::mapRows(kSpecRows, [](const SpecRow &r) { return r.typeMask; });
constexpr size_t kSpecCount = kTypes.size();

/* Builds the options' Tk_OptionSpec rows into `specs`; answers true. Not
 * constexpr on purpose: as a static's initialiser it runs once, at first
 * use, and the array stays in zero-initialised storage. */
bool fillOptionSpecs(Tk_OptionSpec *specs)
{
    for (size_t i = 0; i < kSpecCount; i++) {
        Tk_OptionSpec &spec = specs[i];
        unsigned present = kPresent[i];
        spec.type = kTypes[i];
        spec.optionName = (present & kHasOptionName) != 0 ? kOptionNames[i] : nullptr;
        spec.dbName = (present & kHasDbName) != 0 ? kDbNames[i] : nullptr;
        spec.dbClass = (present & kHasDbClass) != 0 ? kDbClasses[i] : nullptr;
        spec.defValue = (present & kHasDefValue) != 0 ? kDefValues[i] : nullptr;
        spec.objOffset = kObjOffsets[i];
        spec.internalOffset = kInternalOffsets[i];
        spec.flags = kFlags[i];
        spec.clientData = (present & kHasClientData) != 0 ? kClientData[i] : nullptr;
        spec.typeMask = kTypeMasks[i];
    }
    return true;
}

} // namespace

Tk_OptionTable SceneTk_createOptionTable(Tcl_Interp *interp)
{
    /* Tk keeps a pointer to the specs: they live as long as the process. */
    static Tk_OptionSpec specs[kSpecCount];
    static const bool built = fillOptionSpecs(specs);
    (void)built;
    return Tk_CreateOptionTable(interp, specs);
}

/* ---- colours ---- */

int Scene_getColorf(Tcl_Interp *interp, Tcl_Obj *obj, float rgba[4], int rgba16[4])
{
    uint8_t bytes[4];
    if (Scene_parseColor(Tcl_GetString(obj), bytes) == 0) {
        for (int i = 0; i < 4; ++i) {
            rgba[i] = bytes[i] / 255.0f;
            if (rgba16 != nullptr) {
                rgba16[i] = bytes[i] * 257;
            }
        }
        return TCL_OK;
    }
    Tcl_Size count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, obj, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count != 1 && count != 3 && count != 4) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad color \"%s\"", Tcl_GetString(obj)));
        return TCL_ERROR;
    }
    double values[4] = {0, 0, 0, 1};
    for (Tcl_Size i = 0; i < count; ++i) {
        if (Tcl_GetDoubleFromObj(interp, items[i], &values[i]) != TCL_OK) {
            return TCL_ERROR;
        }
        values[i] = std::clamp(values[i], 0.0, 1.0);
    }
    if (count == 1) {
        values[1] = values[2] = values[0];
    }
    for (int i = 0; i < 4; ++i) {
        rgba[i] = static_cast<float>(values[i]);
        if (rgba16 != nullptr) {
            rgba16[i] = values[i] <= 0 ? 0 : values[i] >= 1 ? 65535 : static_cast<int>(values[i] * 65536);
        }
    }
    return TCL_OK;
}

int Scene_getColorBytes(Tcl_Interp *interp, Tcl_Obj *obj, uint8_t rgba[4])
{
    if (Scene_parseColor(Tcl_GetString(obj), rgba) == 0) {
        return TCL_OK;
    }
    float f[4];
    Tcl_Size count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, obj, &count, &items) != TCL_OK || Scene_getColorf(interp, obj, f, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < 4; ++i) {
        double x = f[i];
        rgba[i] = x <= 0 ? 0 : x >= 1 ? 255 : static_cast<uint8_t>(x * 255 + 0.5);
    }
    if (count < 4) {
        rgba[3] = 255;
    }
    return TCL_OK;
}

/* ---- scripts and timers ---- */

int Scene_evalScript(Scene *scene, Tcl_Obj *script)
{
    if (script == nullptr) {
        return TCL_OK;
    }
    Tcl_Interp *interp = scene->interp;
    Tcl_Preserve(interp);
    Tcl_IncrRefCount(script);
    int status = Tcl_EvalObjEx(interp, script, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(script);
    if (status == TCL_ERROR && !Tcl_InterpDeleted(interp)) {
        Tcl_BackgroundException(interp, TCL_ERROR);
    }
    Tcl_Release(interp);
    return status;
}

namespace {

/* True when the window and every ancestor up to its toplevel are mapped:
 * only then does the X server keep what is drawn into it. */
bool isViewable(Tk_Window tkwin)
{
    for (Tk_Window w = tkwin; w != nullptr; w = Tk_Parent(w)) {
        if (!Tk_IsMapped(w)) {
            return false;
        }
        if (Tk_IsTopLevel(w)) {
            break;
        }
    }
    return true;
}

void redrawProc(void *clientData)
{
    auto *scene = static_cast<Scene *>(clientData);
    scene->redraw.request = SceneRedrawRequest::Idle;
    scene->redraw.timer = nullptr;
    if (scene->view == nullptr || scene->lifecycle == SceneLifecycle::Destroyed) {
        return;
    }
    if (!scene->pbuffer && (scene->tkwin == nullptr || !isViewable(scene->tkwin))) {
        /* A frame drawn into a window that is not viewable is never seen
         * (the server keeps no contents for it). The map or expose that
         * makes it viewable requests the redraw again. */
        return;
    }
    Tcl_Preserve(scene);
    scene->redraw.running = true;
    JovGPUView *view = scene->view;
    JovGPUView_invalidate(view);
    /* The invalidation redraws at once on this thread; a redraw is left
     * only when something asked for one meanwhile (the check is the one
     * the call would make first, without taking the view's lock). The
     * widget is preserved, so its view stays allocated. */
    if (JovGPUView_needRedraw(view)) {
        JovGPUView_onDriverRedrawIfNeeded(view);
    }
    scene->redraw.running = false;
    scene->redraw.skipLayerSwap = false;
    Tcl_Release(scene);
}

void timerProc(void *clientData)
{
    auto *scene = static_cast<Scene *>(clientData);
    scene->periodicTimer = nullptr;
    if (scene->timerCommand == nullptr || scene->lifecycle == SceneLifecycle::Destroyed) {
        return;
    }
    Tcl_Preserve(scene);
    int status = Scene_evalScript(scene, scene->timerCommand);
    if (status != TCL_ERROR && scene->lifecycle != SceneLifecycle::Destroyed && scene->time > 0 && scene->periodicTimer == nullptr) {
        scene->periodicTimer = Tcl_CreateTimerHandler(scene->time, timerProc, scene);
    }
    Tcl_Release(scene);
}

void armTimer(Scene *scene)
{
    if (scene->periodicTimer != nullptr) {
        Tcl_DeleteTimerHandler(scene->periodicTimer);
        scene->periodicTimer = nullptr;
    }
    if (scene->timerCommand != nullptr && scene->time > 0) {
        scene->periodicTimer = Tcl_CreateTimerHandler(scene->time, timerProc, scene);
    }
}

} // namespace

namespace {

/* A redraw queued on Tcl's event queue (see Scene_requestRedraw). */
struct RedrawEvent {
    Tcl_Event header;
    Scene *scene;
};

/* Serviced like a timer: an event loop pass that takes no timer events
 * (window-only or idle-only) leaves it queued. */
int redrawEventProc(Tcl_Event *event, int flags)
{
    if (!(flags & TCL_TIMER_EVENTS)) {
        return 0;
    }
    Scene *scene = reinterpret_cast<RedrawEvent *>(event)->scene;
    redrawProc(scene);
    return 1;
}

int isRedrawOf(Tcl_Event *event, void *clientData)
{
    return event->proc == redrawEventProc && reinterpret_cast<RedrawEvent *>(event)->scene == clientData ? 1 : 0;
}

/* The longest time a render loop may keep the event loop from polling
 * the window system and the timers (microseconds). */
const long kFairnessMicros = 2000;

/* True when the event source was checked (a full event loop pass: wait,
 * window events, timers) within the fairness time. */
bool passedRecently(const ScenePackageState *state)
{
    Tcl_Time now;
    Tcl_GetTime(&now);
    long elapsed = (now.sec - state->lastEventPass.sec) * 1000000L + (now.usec - state->lastEventPass.usec);
    return elapsed >= 0 && elapsed < kFairnessMicros;
}

} // namespace

void Scene_backgroundRGB(const Scene *scene, float fallback, float rgb[3])
{
    rgb[0] = rgb[1] = rgb[2] = fallback;
    if (scene->background != nullptr) {
        XColor *color = Tk_3DBorderColor(scene->background);
        rgb[0] = color->red / 65535.0f;
        rgb[1] = color->green / 65535.0f;
        rgb[2] = color->blue / 65535.0f;
    }
}

void Scene_requestRedraw(Scene *scene)
{
    if (scene->redraw.pending() || scene->lifecycle == SceneLifecycle::Destroyed) {
        return;
    }
    /* The pending request folds every request made before the event loop runs
     * the redraw into one. The redraw is due at once. As a 0 ms timer it
     * costs the loop a poll of the notifier (a round trip to Tcl's notifier
     * thread) and of the X connection before it runs; queued on the event
     * queue it runs at the start of the next pass. A render loop would then
     * never let the loop poll, so a queued event is used only while a full
     * pass happened within the fairness time: window events and timers
     * wait at most that long. */
    if (passedRecently(scene->state)) {
        auto *event = static_cast<RedrawEvent *>(static_cast<void *>(Tcl_Alloc(sizeof(RedrawEvent))));
        event->header.proc = redrawEventProc;
        event->header.nextPtr = nullptr;
        event->scene = scene;
        scene->redraw.request = SceneRedrawRequest::Queued;
        Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
        return;
    }
    scene->redraw.request = SceneRedrawRequest::Timer;
    scene->redraw.timer = Tcl_CreateTimerHandler(0, redrawProc, scene);
}

/* ---- configure ---- */

namespace {

void worldChanged(Scene *scene)
{
    if (scene->tkwin == nullptr) {
        return;
    }
    int width = scene->pbuffer ? 1 : scene->width;
    int height = scene->pbuffer ? 1 : scene->height;
    Tk_GeometryRequest(scene->tkwin, width, height);
    Tk_SetInternalBorder(scene->tkwin, 0);
    if (scene->setGrid > 0) {
        Tk_SetGrid(scene->tkwin, width / scene->setGrid, height / scene->setGrid, scene->setGrid, scene->setGrid);
    } else {
        Tk_UnsetGrid(scene->tkwin);
    }
}

/* The largest width and height of a widget: X addresses a window's pixels
 * with 16-bit signed coordinates, and the server refuses images wider. */
const int kMaxWindowSize = 32767;
/* The most pixels a widget covers: Mesa's software drivers hold a window's
 * frame in one buffer whose byte count they keep in 32 bits, and a widget
 * near 32767 x 32767 wraps it (a 1-byte buffer the swap then overruns).
 * 2^29 pixels of 4 bytes are half of that range. */
const int64_t kMaxWindowPixels = int64_t(1) << 29;

/* Takes the window's size as the widget's, within the bounds above: a
 * geometry manager may give the window more (place -width 32767 -height
 * 32767); the height is cut so the area fits. True when the window is
 * larger than what was taken. */
bool takeWindowSize(Scene *scene)
{
    int width = std::min(Tk_Width(scene->tkwin), kMaxWindowSize);
    int height = std::min(Tk_Height(scene->tkwin), kMaxWindowSize);
    if (width > 0 && int64_t(width) * height > kMaxWindowPixels) {
        height = static_cast<int>(kMaxWindowPixels / width);
    }
    scene->width = width;
    scene->height = height;
    return width != Tk_Width(scene->tkwin) || height != Tk_Height(scene->tkwin);
}

/* Acts on the change classes in mask; an error message or null. */
const char *applyChanges(Scene *scene, int mask, bool *redraw)
{
    if ((mask & kGeometry) && (scene->width > kMaxWindowSize || scene->height > kMaxWindowSize)) {
        return scene->width > kMaxWindowSize ? "width too large: a scene widget is at most 32767 pixels wide"
                                             : "height too large: a scene widget is at most 32767 pixels high";
    }
    if ((mask & kGeometry) && int64_t(scene->width) * scene->height > kMaxWindowPixels) {
        return "size too large: a scene widget has at most 536870912 pixels";
    }
    if ((mask & kBackground) && scene->background != nullptr && scene->tkwin != nullptr) {
        Tk_SetWindowBackground(scene->tkwin, Tk_3DBorderColor(scene->background)->pixel);
        *redraw = true;
    }
    if ((mask & kGeometry) && !scene->pbuffer) {
        worldChanged(scene);
    }
    if ((mask & kCursor) && scene->tkwin != nullptr) {
        if (scene->cursor != nullptr) {
            Tk_DefineCursor(scene->tkwin, scene->cursor);
        } else {
            Tk_UndefineCursor(scene->tkwin);
        }
    }
    if ((mask & kSwapInterval) && scene->hasContext && scene->view != nullptr) {
        JovGPUView_swapInterval(scene->view, scene->swapInterval);
    }
    if (mask & kPixelFormat) {
        if (scene->hasContext) {
            return "Unable to change pixel format";
        }
        if (scene->shareList != nullptr && scene->shareContext != nullptr) {
            return "only one of -sharelist and -sharecontext allowed";
        }
    }
    if (mask & kTimer) {
        armTimer(scene);
    }
    return nullptr;
}

} // namespace

int SceneTk_configure(Tcl_Interp *interp, Scene *scene, int objc, Tcl_Obj *const objv[])
{
    Tk_SavedOptions saved;
    int mask = 0;
    if (Tk_SetOptions(interp, reinterpret_cast<char *>(scene), scene->state->optionTable, objc, objv, scene->tkwin,
                      &saved, &mask) != TCL_OK) {
        return TCL_ERROR;
    }
    bool redraw = false;
    const char *error = applyChanges(scene, mask, &redraw);
    if (error == nullptr) {
        Tk_FreeSavedOptions(&saved);
        if (redraw) {
            Scene_requestRedraw(scene);
        }
        return TCL_OK;
    }
    /* Put every option back and let the restored values take effect. */
    Tk_RestoreSavedOptions(&saved);
    bool ignored = false;
    applyChanges(scene, mask & ~kPixelFormat, &ignored);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error, -1));
    return TCL_ERROR;
}

/* ---- reshape and events ---- */

namespace {

int onReshape(Scene *scene)
{
    if (scene->tkwin == nullptr) {
        return TCL_OK;
    }
    int width = Tk_Width(scene->tkwin);
    int height = Tk_Height(scene->tkwin);
    JovLog_print(JOVLOG_DEBUG, kTag, "Scene_onReshape %p: %dx%d", static_cast<void *>(scene), width, height);
    if (width == scene->reshapeWidth && height == scene->reshapeHeight) {
        return TCL_OK;
    }
    if (scene->view != nullptr) {
        JovGPUView_configure(scene->view);
    }
    scene->reshapeWidth = width;
    scene->reshapeHeight = height;
    if (scene->view == nullptr || JovGPUView_enterCurrent(scene->view) != 0) {
        return TCL_OK;
    }
    int status = TCL_OK;
    if (scene->reshapeCommand == nullptr) {
        glViewport(0, 0, JovGPUView_getSurfaceWidth(scene->view), JovGPUView_getSurfaceHeight(scene->view));
    } else {
        Tcl_Preserve(scene);
        status = Scene_evalScript(scene, scene->reshapeCommand);
        Tcl_Release(scene);
    }
    if (scene->view != nullptr && !JovGPUView_isTerminated(scene->view)) {
        JovGPUView_leaveCurrent(scene->view);
    }
    return status;
}

void freeGLResources(Scene *scene)
{
    if (scene->view == nullptr || !scene->hasContext) {
        return;
    }
    if (JovGPUView_enterCurrent(scene->view) != 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "can't make context current in finalizer");
        return;
    }
    /* A script may leave a primitive or a display list open (`begin`,
     * `lbegin` without their ends): closed here, since a context destroyed
     * while it compiles a list keeps that list's memory. */
    if (scene->insideBegin) {
        glEnd();
        scene->insideBegin = 0;
    }
    GLint compiling = 0;
    if (JovGPUView_getGLApi(scene->view, nullptr) == 1) {
        glGetIntegerv(GL_LIST_INDEX, &compiling);
    }
    if (compiling != 0) {
        glEndList();
    }
    SceneContext2D_freeResources(scene);
    SceneShader_freeResources(scene);
    SceneTexture_freeResources(scene);
    SceneGlyph_freeResources(scene);
    if (scene->vertexArray != 0) {
        GLuint name = scene->vertexArray;
        glDeleteVertexArrays(1, &name);
        scene->vertexArray = 0;
    }
    JovGPUView_leaveCurrent(scene->view);
}

void handleEvent(Scene *scene, XEvent *event);

/* Scripts run from here may delete the widget: it stays allocated until
 * the handler is done. */
void eventProc(void *clientData, XEvent *event)
{
    auto *scene = static_cast<Scene *>(clientData);
    Tcl_Preserve(scene);
    handleEvent(scene, event);
    Tcl_Release(scene);
}

void handleEvent(Scene *scene, XEvent *event)
{
    if (scene->tkwin == nullptr) {
        return;
    }
    switch (event->type) {
    case Expose:
        if (event->xexpose.count == 0) {
            if (!scene->redraw.pending() && Tk_WindowId(scene->tkwin) == event->xexpose.window) {
                Scene_requestRedraw(scene);
            }
            if (scene->view != nullptr) {
                JovGPUView_map(scene->view);
            }
            onReshape(scene);
        }
        break;
    case ConfigureNotify:
        if (scene->pbuffer) {
            break;
        }
        if (Tk_Width(scene->tkwin) != scene->width || Tk_Height(scene->tkwin) != scene->height) {
            takeWindowSize(scene);
            Tk_ResizeWindow(scene->tkwin, scene->width, scene->height);
            onReshape(scene);
        } else {
            onReshape(scene);
            if (scene->tkwin != nullptr && Tk_IsMapped(scene->tkwin) && !scene->redraw.pending()) {
                Scene_requestRedraw(scene);
            }
        }
        break;
    case MapNotify:
        if (!scene->pbuffer && scene->tkwin != nullptr) {
            if (takeWindowSize(scene)) {
                Tk_ResizeWindow(scene->tkwin, scene->width, scene->height);
            }
        }
        if (scene->view != nullptr) {
            JovGPUView_map(scene->view);
        }
        /* A redraw that ran while the window was unmapped drew nothing
         * visible (single-buffered widgets keep no back buffer): draw again. */
        Scene_requestRedraw(scene);
        break;
    case UnmapNotify:
        if (scene->view != nullptr) {
            JovGPUView_unmap(scene->view);
        }
        break;
    case DestroyNotify:
        freeGLResources(scene);
        if (scene->setGrid > 0) {
            Tk_UnsetGrid(scene->tkwin);
        }
        /* Tk is destroying the window itself. */
        scene->tkwin = nullptr;
        if (scene->widgetCommand != nullptr) {
            Tcl_DeleteCommandFromToken(scene->interp, scene->widgetCommand);
        }
        break;
    default:
        break;
    }
}

const int kEventMask = StructureNotifyMask | ExposureMask;

} // namespace

/* ---- the view's redraw and the native window ---- */

namespace {

int onRedraw(JovGPUView *view)
{
    auto *scene = static_cast<Scene *>(JovGPUView_getData(view));
    if (scene == nullptr) {
        return -1;
    }
    if (!scene->redraw.running) {
        /* The layer redraws at once on an invalidation (surface attach,
         * resize); the widget's scripts run from its one-shot timer only,
         * never inside creation or an event handler. */
        scene->redraw.skipLayerSwap = true;
        Scene_requestRedraw(scene);
        return 0;
    }
    if (JovGPUView_enterCurrent(view) != 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "SceneView_onRedraw context not current");
        return 0;
    }
    if (!JovGPUView_isReady(view)) {
        JovLog_print(JOVLOG_DEBUG, kTag, "SceneView_onRedraw context not ready");
    } else if (scene->displayCommand == nullptr) {
        float rgb[3];
        Scene_backgroundRGB(scene, 0.2f, rgb);
        glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        /* The widget stays allocated: the redraw that set `running`
         * preserves it (redrawProc). */
        Scene_evalScript(scene, scene->displayCommand);
        /* The script shows its frame with `swapbuffers`; the layer's swap
         * that follows this callback must not show the next, empty one. */
        scene->redraw.skipLayerSwap = true;
    }
    if (!JovGPUView_isTerminated(view)) {
        JovGPUView_leaveCurrent(view);
    }
    return 0;
}

void applyConf(Scene *scene)
{
    JovGPUConf *conf = scene->conf;
    JovGPUConf_setMode(conf, 2);
    JovGPUConf_setGLAPI(conf, 1);
    JovGPUConf_setGLProfile(conf, JOVGPU_PROFILE_COMPATIBILITY);
    if (scene->version >= 1) {
        int major = static_cast<int>(scene->version);
        /* Rounded: (3.3 - 3) * 10 is 2.9999... in binary floating point. */
        int minor = static_cast<int>(std::lround((scene->version - major) * 10));
        if (major > 0 && minor >= 0) {
            JovGPUConf_setGLVersion(conf, major, minor);
        }
    }
    if (scene->rgba) {
        JovGPUConf_setColorFormat(conf, scene->redSize, scene->greenSize, scene->blueSize,
                                  scene->alpha ? scene->alphaSize : -1);
    } else {
        JovGPUConf_setColorFormat(conf, -1, -1, -1, -1);
    }
    JovGPUConf_setDepth(conf, scene->depth ? scene->depthSize : 0);
    JovGPUConf_setStencil(conf, scene->stencil ? scene->stencilSize : 0);
    JovGPUConf_setDoubleBuffer(conf, scene->doubleBuffer ? 1 : 0);
    if (scene->accum) {
        JovGPUConf_setAccumFormat(conf, scene->accumRedSize, scene->accumGreenSize, scene->accumBlueSize,
                                  scene->alpha ? scene->accumAlphaSize : -1);
    }
}

int registerNothing(void *, JovGPUEvent *, void *)
{
    return 0;
}

/* Makes the window and view through the scene application; the native
 * window id, or 0. */
unsigned long makeWindow(Scene *scene, unsigned long parent)
{
    scene->parentWindow = parent;
    applyConf(scene);
    JovGPUApplication *application = scene->state->application;
    JovGPUWindow *window = JovGPUApplication_createWindow(application, scene->conf, scene);
    JovGPUView *view = window != nullptr ? JovGPUWindow_createView(window, scene->conf, scene) : nullptr;
    if (view == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTclTag, "SceneTk_makeWindowProc -> NULL");
        if (window != nullptr) {
            JovGPUWindow_terminate(window);
            JovGPUWindow_release(window);
        }
        return 0;
    }
    JovGPULayout_setMode(JovGPUWindow_getLayout(window), 0);
    JOV_ASSERT(scene->view == view);
    JovGPUView_registerListener(view, registerNothing, scene);
    JovGPUView_setData(view, scene);
    JovGPUView_setOnRedraw(view, onRedraw);
    JovGPUView_map(view);
    JovGPUWindow_map(window);
    JovGPUWindow_release(window);
    JovGPUView_onSurfaceAttach(view);
    JovLog_print(JOVLOG_DEBUG, kTclTag, "SceneTk_makeWindowProc -> %p id=%lu", static_cast<void *>(view),
                 scene->nativeWindow);
    return scene->nativeWindow;
}

/* Tk's create procedure of the class: adopts the window made above. */
Window createProc(Tk_Window, Window, void *instanceData)
{
    auto *scene = static_cast<Scene *>(instanceData);
    SceneP_adoptWindow(scene->platform);
    return scene->nativeWindow;
}

const Tk_ClassProcs kClassProcs = {sizeof(Tk_ClassProcs), nullptr, createProc, nullptr};

} // namespace

/* ---- package state, creation and destruction ---- */

namespace {

void eventSetup(void *, int)
{
}

void eventCheck(void *clientData, int)
{
    auto *state = static_cast<ScenePackageState *>(clientData);
    Tcl_GetTime(&state->lastEventPass);
    if (state->application != nullptr) {
        JovGPUApplication_runonce(state->application);
    }
}

/* The first widget of an interpreter sets up the application, the option
 * table, the widget list and the event source; false when that failed. */
bool ensureInitialised(Tcl_Interp *interp, ScenePackageState *state)
{
    if (state->initState == -1) {
        state->initState = 0;
        state->application = SceneApp_create(interp);
        state->optionTable = SceneTk_createOptionTable(interp);
        state->widgets = new (std::nothrow) std::vector<Scene *>;
        if (state->application != nullptr && state->optionTable != nullptr && state->widgets != nullptr) {
            Tcl_CreateEventSource(eventSetup, eventCheck, state);
            state->eventSource = 1;
            state->initState = 1;
        }
    }
    return state->initState >= 1;
}

void freeScene(char *memory)
{
    auto *scene = reinterpret_cast<Scene *>(memory);
    if (scene->context2dCommand != nullptr) {
        /* left when the GL resources could not be freed: the handle goes first */
        Tcl_DeleteCommandFromToken(scene->interp, scene->context2dCommand);
    }
    if (scene->view != nullptr) {
        JovGPUView_setData(scene->view, nullptr);
        JovGPUView_setDriverData(scene->view, nullptr);
        JovGPUView_release(scene->view);
    }
    JovGPUConf_release(scene->conf);
    delete scene->programs; /* left when the GL resources could not be freed */
    delete scene->textures;
    delete scene;
}

void unlist(Scene *scene)
{
    std::vector<Scene *> *widgets = scene->state->widgets;
    if (widgets == nullptr) {
        return;
    }
    auto found = std::find(widgets->begin(), widgets->end(), scene);
    if (found != widgets->end()) {
        widgets->erase(found);
        Tcl_Release(scene);
    }
}

void widgetDeleteProc(void *clientData)
{
    auto *scene = static_cast<Scene *>(clientData);
    scene->widgetCommand = nullptr;
    if (scene->tkwin != nullptr) {
        Tk_DeleteEventHandler(scene->tkwin, kEventMask, eventProc, scene);
    }
    freeGLResources(scene);
    Tcl_Preserve(scene);
    Tcl_EventuallyFree(scene, freeScene);
    if (scene->lifecycle == SceneLifecycle::Created) {
        scene->lifecycle = SceneLifecycle::Destroyed;
        Scene_evalScript(scene, scene->destroyCommand);
        /* The script may still call the widget and make textures, programs,
         * a text renderer or a 2-D context again: they go too. */
        freeGLResources(scene);
    }
    scene->lifecycle = SceneLifecycle::Destroyed;
    if (scene->periodicTimer != nullptr) {
        Tcl_DeleteTimerHandler(scene->periodicTimer);
        scene->periodicTimer = nullptr;
    }
    if (scene->redraw.request == SceneRedrawRequest::Timer) {
        Tcl_DeleteTimerHandler(scene->redraw.timer);
    } else if (scene->redraw.request == SceneRedrawRequest::Queued) {
        Tcl_DeleteEvents(isRedrawOf, scene);
    }
    scene->redraw.request = SceneRedrawRequest::Idle;
    scene->redraw.timer = nullptr;
    unlist(scene);
    /* The view's termination runs the destroy hook: context gone. */
    if (scene->view != nullptr) {
        JovGPUWindow *window = JovGPUView_getWindow(scene->view);
        JovGPUView_terminate(scene->view);
        if (window != nullptr) {
            JovGPUWindow_terminate(window);
        }
    }
    if (scene->platform != nullptr) {
        SceneXTrap trap(scene->display);
        SceneP_destroy(scene->platform);
        scene->platform = nullptr;
    }
    Tk_Window tkwin = scene->tkwin;
    scene->tkwin = nullptr;
    if (tkwin != nullptr) {
        if (scene->setGrid > 0) {
            Tk_UnsetGrid(tkwin);
        }
        Tk_FreeConfigOptions(reinterpret_cast<char *>(scene), scene->state->optionTable, tkwin);
        Tk_DestroyWindow(tkwin);
    }
    Tcl_Release(scene);
}

/* Runs pending window and idle events so the geometry is known. */
void settle(Tcl_Interp *interp)
{
    while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS)) {
        if (Tcl_Canceled(interp, TCL_LEAVE_ERR_MSG) == TCL_ERROR || Tcl_LimitExceeded(interp)) {
            break;
        }
    }
}

/* Error path after the widget command exists: the widget goes, the message
 * stays and gets the creation suffix. */
int failCreation(Tcl_Interp *interp, Scene *scene)
{
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_ERROR);
    scene->creationFailed = 1;
    if (scene->widgetCommand != nullptr) {
        Tcl_DeleteCommandFromToken(interp, scene->widgetCommand);
    }
    Tcl_RestoreInterpState(interp, saved);
    Tcl_AppendResult(interp, "\nCouldn't configure handle widget", nullptr);
    return TCL_ERROR;
}

/* Steps 9 to 12 of creation: context check, serial, GL set-up, create
 * script, reshape. TCL_OK or the error path's status. */
int finishCreation(Tcl_Interp *interp, Scene *scene)
{
    if (!scene->hasContext) {
        Tk_MakeWindowExist(scene->tkwin);
        const char *message = scene->creationFailed ? "bad window" : "failed to create context";
        JovLog_print(JOVLOG_WARNING, kTclTag, "%s", scene->creationFailed ? "bad window" : "no context");
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
        return failCreation(interp, scene);
    }
    scene->serial = ++scene->state->serial;
    if (JovGPUView_enterCurrent(scene->view) != 0) {
        JovLog_print(JOVLOG_WARNING, kTclTag, "failed to make scene current");
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to make context current", -1));
        return failCreation(interp, scene);
    }
    int version = 0;
    int api = JovGPUView_getGLApi(scene->view, &version);
    if (api == 1 || (api == 2 && version >= 300)) {
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        JovGPU_checkGLError("GL error in scene at %s:%d", "framework/scene/lang/tcl/src/scenetcl", 1286);
        glBindVertexArray(name);
        JovGPU_checkGLError("GL error in scene at %s:%d", "framework/scene/lang/tcl/src/scenetcl", 1288);
        scene->vertexArray = name;
    }
    glClearColor(0, 0, 0, 1);
    JovGPUView_swapInterval(scene->view, scene->swapInterval);
    Tcl_Preserve(scene);
    int status = scene->createCommand != nullptr
                     ? Tcl_EvalObjEx(interp, scene->createCommand, TCL_EVAL_GLOBAL)
                     : TCL_OK;
    bool gone = scene->lifecycle == SceneLifecycle::Destroyed;
    if (scene->view != nullptr && !gone) {
        JovGPUView_leaveCurrent(scene->view);
    }
    Tcl_Release(scene);
    if (status == TCL_ERROR || gone) {
        if (gone && status != TCL_ERROR) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("widget deleted by its create script", -1));
        }
        return failCreation(interp, scene);
    }
    scene->lifecycle = SceneLifecycle::Created;
    Tcl_Obj *path = Tcl_NewStringObj(Tk_PathName(scene->tkwin), -1);
    Tcl_IncrRefCount(path);
    /* A reshape may redraw at once, and a display script may delete the
     * widget: it is then listed no more. */
    onReshape(scene);
    if (scene->lifecycle == SceneLifecycle::Created) {
        scene->state->widgets->push_back(scene);
        Tcl_Preserve(scene);
    }
    Tcl_SetObjResult(interp, path);
    Tcl_DecrRefCount(path);
    return TCL_OK;
}

} // namespace

void SceneTk_freePackageState(ScenePackageState *state)
{
    if (state == nullptr) {
        return;
    }
    JovLog_print(JOVLOG_DEBUG, kTag, "Scene interp fini");
    if (state->eventSource) {
        Tcl_DeleteEventSource(eventSetup, eventCheck, state);
        state->eventSource = 0;
    }
    if (state->optionTable != nullptr) {
        Tk_DeleteOptionTable(state->optionTable);
        state->optionTable = nullptr;
    }
    delete state->widgets;
    state->widgets = nullptr;
    SceneApp_destroy(state->application);
    state->application = nullptr;
}

int SceneTk_createCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *state = static_cast<ScenePackageState *>(clientData);
    if (Tcl_PkgPresentEx(interp, "Tk", "8.5-", 0, nullptr) == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Required package 'Tk' not present", -1));
        return TCL_ERROR;
    }
    if (Tk_InitStubs(interp, "8.5-", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (state == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error (no state)", -1));
        return TCL_ERROR;
    }
    if (!ensureInitialised(interp, state)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal initialization failed", -1));
        return TCL_ERROR;
    }
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "pathName ?options?");
        return TCL_ERROR;
    }
    Tk_Window tkwin = Tk_CreateWindowFromPath(interp, Tk_MainWindow(interp), Tcl_GetString(objv[1]), nullptr);
    if (tkwin == nullptr) {
        return TCL_ERROR;
    }
    Tk_SetClass(tkwin, "Scene");
    auto *scene = new (std::nothrow) Scene{};
    JovGPUConf *conf = scene != nullptr ? JovGPUConf_create() : nullptr;
    if (conf == nullptr) {
        delete scene;
        Tk_DestroyWindow(tkwin);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
        return TCL_ERROR;
    }
    scene->conf = conf;
    scene->state = state;
    scene->tkwin = tkwin;
    scene->interp = interp;
    scene->display = Tk_Display(tkwin);
    scene->widgetCommand = Tcl_CreateObjCommand(interp, Tk_PathName(tkwin), SceneTk_widgetCmd, scene,
                                                widgetDeleteProc);
    Tk_CreateEventHandler(tkwin, kEventMask, eventProc, scene);
    if (Tk_InitOptions(interp, reinterpret_cast<char *>(scene), state->optionTable, tkwin) != TCL_OK) {
        JovLog_print(JOVLOG_WARNING, kTclTag, "init options failed");
        return failCreation(interp, scene);
    }
    if (SceneTk_configure(interp, scene, objc - 2, objv + 2) != TCL_OK) {
        JovLog_print(JOVLOG_WARNING, kTclTag, "configure scene failed");
        return failCreation(interp, scene);
    }
    /* The defaults did not pass through configure's change mask. */
    worldChanged(scene);
    if (!scene->pbuffer) {
        Tk_SetClassProcs(tkwin, &kClassProcs, scene);
    }
    Tcl_Preserve(scene);
    settle(interp);
    if (scene->lifecycle == SceneLifecycle::Destroyed || scene->tkwin == nullptr) {
        Tcl_Release(scene);
        Tcl_SetObjResult(interp, Tcl_NewStringObj("bad window", -1));
        return TCL_ERROR;
    }
    Tk_MakeWindowExist(Tk_Parent(tkwin));
    if (!scene->pbuffer && Tk_Width(tkwin) <= 1 && Tk_Height(tkwin) <= 1) {
        /* No geometry manager has sized the window yet: it is made at the
         * size it asks for, the size it gets in the usual layouts. A window
         * made at 1 x 1 and enlarged would keep the software rasteriser's
         * 1 x 1 buffers until the first swap, losing the first frame. */
        Tk_ResizeWindow(tkwin, Tk_ReqWidth(tkwin), Tk_ReqHeight(tkwin));
    }
    makeWindow(scene, Tk_WindowId(Tk_Parent(tkwin)));
    if (scene->hasContext) {
        Tk_MakeWindowExist(tkwin);
        /* Tk selects no input on a window its create procedure made. */
        XSetWindowAttributes attributes;
        attributes.event_mask = Tk_Attributes(tkwin)->event_mask;
        Tk_ChangeWindowAttributes(tkwin, CWEventMask, &attributes);
    }
    int status = finishCreation(interp, scene);
    Tcl_Release(scene);
    return status;
}
