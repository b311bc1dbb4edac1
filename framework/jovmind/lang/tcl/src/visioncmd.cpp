/*
 * visioncmd.cpp -- the ::imvara::vision command: detectors (a network and a
 * current frame, jovmind/detector.h) as "detector" handles of the package
 * state, loading their network from a channel, giving them frames and
 * classifying or looking for faces in the current one.
 */
#include "vision_int.h"

#include <imvaratcl.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovtcl/jovtcl.h>

#include <algorithm>
#include <string_view>

using namespace vision;

namespace {

using DetectorRef = Owned<Detector, Detector_release>;

constexpr int32_t kClassifyCount = 5;
constexpr int32_t kMaxFaces = 16;

int failQuoted(Tcl_Interp *interp, const char *prefix, const char *name)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, prefix, "\"", name, "\"", nullptr);
    return TCL_ERROR;
}

/* The detector of the handle word; null with the message in the result. */
Detector *detectorOf(Tcl_Interp *interp, VornUtilsHandleType *type, Tcl_Obj *word)
{
    const char *name = Tcl_GetString(word);
    auto *detector = static_cast<Detector *>(VornUtils_getHandle(type, name));
    if (detector == nullptr) {
        failQuoted(interp, "can not find detector ", name);
    }
    return detector;
}

int createCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "");
        return TCL_ERROR;
    }
    DetectorRef detector(Detector_allocate());
    if (!detector) {
        return fail(interp, "failed to create detector");
    }
    const char *handle = VornUtils_registerHandleIn(type, interp, nullptr, detector.get());
    if (handle == nullptr) {
        return fail(interp, "internal error : could not create a new entry for detector.");
    }
    detector.take(); /* the handle owns it now */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(handle, -1));
    return TCL_OK;
}

/* loadcnn handle ?option value ...?: the network comes from the channel of
 * the last -channel pair; other pairs (-file among them) are skipped. */
int loadcnnCmd(Detector *detector, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Channel channel = nullptr;
    for (int i = 3; i + 1 < objc; i += 2) {
        if (std::string_view(Tcl_GetString(objv[i])) != "-channel") {
            continue;
        }
        int mode = 0;
        channel = Tcl_GetChannel(interp, Tcl_GetString(objv[i + 1]), &mode);
        if (channel == nullptr || !(mode & TCL_READABLE)) {
            return fail(interp, "invalid input channel");
        }
    }
    if (channel == nullptr) {
        return fail(interp, "no input specified");
    }
    StreamRef stream(Jovtcl_createChannelStream(channel, 0));
    if (!stream) {
        return fail(interp, "failed to read classifier");
    }
    if (classify_load_model(detector, stream.get()) != 0) {
        return fail(interp, "failed to load classifier");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* prepare handle image: the image becomes the current frame. */
int prepareCmd(Detector *detector, Tcl_Interp *interp, Tcl_Obj *image)
{
    const char *name = Tcl_GetString(image);
    const ImvaraTclStub *stub = ImvaraTclStub_get();
    ImvaraBitmap *bitmap = stub != nullptr ? stub->getBitmap(interp, name) : nullptr;
    if (bitmap == nullptr) {
        return failQuoted(interp, "can not find image ", name);
    }
    int rc = DetectorFrame(detector, bitmap);
    stub->release(bitmap);
    if (rc != 0) {
        return fail(interp, "failed to set the frame of the detector");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* classify handle: one list of {score index label} for the best classes
 * of the current frame ("?" for a class without label). */
int classifyCmd(Detector *detector, Tcl_Interp *interp)
{
    int32_t labels[kClassifyCount];
    float scores[kClassifyCount];
    int32_t n = classify_run(detector, kClassifyCount, labels, scores);
    Tcl_Obj *entries = Tcl_NewListObj(0, nullptr);
    for (int32_t i = 0; i < n; i++) {
        const char *label = classify_label(detector, labels[i]);
        Tcl_Obj *entry[3] = {Tcl_NewDoubleObj(scores[i]), Tcl_NewIntObj(labels[i]),
                             Tcl_NewStringObj(label != nullptr ? label : "?", -1)};
        Tcl_ListObjAppendElement(nullptr, entries, Tcl_NewListObj(3, entry));
    }
    Tcl_ResetResult(interp);
    Tcl_ListObjAppendElement(interp, Tcl_GetObjResult(interp), entries);
    return TCL_OK;
}

/* detect handle: the faces of the current frame with their shape points
 * (the engine has no face model, so there are none). */
int detectCmd(Detector *detector, Tcl_Interp *interp)
{
    int32_t width = Detector_getWidth(detector), height = Detector_getHeight(detector);
    int32_t minSize = std::min(width, height) * 7 / 100;
    DetectorRect faces[kMaxFaces];
    int32_t confidences[kMaxFaces];
    int32_t n = std::min(DetectorFace(detector, minSize, kMaxFaces, faces, confidences), kMaxFaces);
    Tcl_ResetResult(interp);
    if (n <= 0) {
        return TCL_OK;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int32_t i = 0; i < n; i++) {
        const DetectorRect &f = faces[i];
        JovLog_print(JOVLOG_DEBUG, VISION_DETECT_LOG_TAG, "Face %d is at %d,%d size %dx%d", i, f.left, f.top,
                     f.width, f.height);
        DetectorPoint points[DETECTOR_SHAPE_POINTS];
        int32_t count = std::min(DetectorShape(detector, f.left, f.top, f.width + 1, points),
                                 int32_t(DETECTOR_SHAPE_POINTS));
        Tcl_Obj *shape = Tcl_NewListObj(0, nullptr);
        for (int32_t p = 0; p < count; p++) {
            Tcl_ListObjAppendElement(nullptr, shape, Tcl_NewIntObj(points[p].x));
            Tcl_ListObjAppendElement(nullptr, shape, Tcl_NewIntObj(points[p].y));
        }
        Tcl_Obj *face[6] = {
            Tcl_NewDoubleObj(confidences[i] / 1024.0), Tcl_NewIntObj(f.left),           Tcl_NewIntObj(f.top),
            Tcl_NewIntObj(f.left + f.width),           Tcl_NewIntObj(f.top + f.height), shape};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(6, face));
    }
    Tcl_ListObjAppendElement(interp, Tcl_GetObjResult(interp), list);
    return TCL_OK;
}

enum VisionOption { V_CREATE, V_LOADCNN, V_LOADPREDICTOR, V_PREPARE, V_DELETE, V_CLASSIFY, V_DETECT };

/* The subcommands of one detector: the handle's detector, then the work. */
int detectorCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int option, int objc, Tcl_Obj *const objv[])
{
    /* the words each subcommand takes after the option, and its usage */
    const bool exact = option != V_LOADCNN;
    const int words = option == V_LOADPREDICTOR || option == V_PREPARE ? 2 : 1;
    const char *usage = option == V_LOADCNN         ? "classifier ?-channel channel?"
                        : option == V_LOADPREDICTOR ? "handle predictorfile"
                        : option == V_PREPARE       ? "handle image"
                                                    : "handle";
    if (objc < 2 + words || (exact && objc != 2 + words)) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    Detector *detector = detectorOf(interp, type, objv[2]);
    if (detector == nullptr) {
        return TCL_ERROR;
    }
    switch (option) {
    case V_LOADCNN:
        return loadcnnCmd(detector, interp, objc, objv);
    case V_LOADPREDICTOR:
        if (shape_load_model(detector, Tcl_GetString(objv[3])) != 0) {
            return fail(interp, "failed to load shape predictor");
        }
        return TCL_OK;
    case V_PREPARE:
        return prepareCmd(detector, interp, objv[3]);
    case V_CLASSIFY:
        return classifyCmd(detector, interp);
    default:
        return detectCmd(detector, interp);
    }
}

} // namespace

extern "C" int VisionTcl_visionObjCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"create", "loadcnn",  "loadpredictor", "prepare",
                                          "delete", "classify", "detect",        nullptr};
    auto *state = static_cast<ImvaravisionState *>(clientData);
    JOV_ASSERT(state != nullptr && state->detectors != nullptr);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    if (option == V_CREATE) {
        return createCmd(state->detectors, interp, objc, objv);
    }
    if (option == V_DELETE) {
        /* stops at the first unknown handle; those before it are gone */
        for (int i = 2; i < objc; i++) {
            const char *name = Tcl_GetString(objv[i]);
            if (VornUtils_deleteHandle(state->detectors, name) != 0) {
                return failQuoted(interp, "can not find detector ", name);
            }
        }
        return TCL_OK;
    }
    return detectorCmd(state->detectors, interp, option, objc, objv);
}

extern "C" void VisionTcl_releaseDetector(VornUtilsHandleType *, const char *, void *object,
                                          VornUtilsHandle *)
{
    if (object != nullptr) {
        Detector_release(static_cast<Detector *>(object));
    }
}
