/*
 * package.cpp -- set-up of the imvara::vision package 0.10 in an
 * interpreter: the module record (global init with the image package's
 * function table and the "json" loader, the "imvara::vision" environment
 * with the package state), the "cnn" and "cnnrt" handle types under
 * "jovmind::tcl", the "detector" handle type of the state, and the commands
 * ::imvara::cnn, ::imvara::cnnrt and ::imvara::vision.
 */
#include "vision_int.h"

#include <imvaratcl.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <vornpkg/module.h>

namespace {

/* Process-wide part: the image package must be there (its function table
 * turns image names into tensors), then the loaders the package adds. */
int globalInitHook(Tcl_Interp *interp)
{
    if (VornUtils_getEnv(interp, "imvara") == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package 'imvara' is needed", -1));
        return 1;
    }
    if (ImvaraTclStub_load(interp) != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package 'imvara' stub initialization failed", -1));
        return 1;
    }
    JovMindTFLite_init();
    JovCNN_registerJsonLoader();
    return 0;
}

/* Gives a handle type of env (and the process-wide type of the same name,
 * which keeps detached runtimes) its release procedure. */
VornUtilsHandleType *prepareType(VornUtilsEnv *env, const char *name, VornUtilsReleaseProc *release)
{
    VornUtilsHandleType *type = VornUtils_getHandleType(env, name);
    if (type == nullptr) {
        return nullptr;
    }
    VornUtils_setReleaseProc(type, release);
    if (VornUtilsEnv *global = VornUtils_lockGlobalEnv(VISION_HANDLES_ENV)) {
        if (VornUtilsHandleType *g = VornUtils_getHandleType(global, name)) {
            VornUtils_setReleaseProc(g, release);
        }
        VornUtils_unlockGlobalEnv(global);
    }
    return type;
}

int createCommands(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data)
{
    auto *state = reinterpret_cast<ImvaravisionState *>(data);
    state->detectors = VornUtils_getHandleType(env, VISION_DETECTOR_TYPE);
    if (state->detectors == nullptr) {
        return vision::fail(interp, "could not create the handle types of imvara::vision");
    }
    VornUtils_setReleaseProc(state->detectors, VisionTcl_releaseDetector);
    VornUtils_retainHandleType(state->detectors);
    VornUtilsEnv *handles = VornUtils_createEnv(interp, VISION_HANDLES_ENV);
    VornUtilsHandleType *cnn =
        handles ? prepareType(handles, VISION_CNN_TYPE, VisionTcl_releaseNetwork) : nullptr;
    VornUtilsHandleType *cnnrt =
        handles ? prepareType(handles, VISION_CNNRT_TYPE, VisionTcl_releaseRuntime) : nullptr;
    if (cnn == nullptr || cnnrt == nullptr) {
        return vision::fail(interp, "could not create the handle types of imvara::vision");
    }
    Tcl_CreateObjCommand(interp, "::imvara::cnn", VisionTcl_cnnObjCmd, cnn, nullptr);
    Tcl_CreateObjCommand(interp, "::imvara::cnnrt", VisionTcl_cnnrtObjCmd, cnnrt, nullptr);
    Tcl_CreateObjCommand(interp, "::imvara::vision", VisionTcl_visionObjCmd, state, nullptr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* The environment's finaliser hook: the state lets go of the detector type
 * (the environment then frees its types, releasing the detectors). */
void interpFini(Tcl_Interp *, VornUtilsEnv *, VornModuleData *data)
{
    auto *state = reinterpret_cast<ImvaravisionState *>(data);
    if (state->detectors != nullptr) {
        VornUtils_releaseHandleType(state->detectors);
    }
    state->detectors = nullptr;
}

/* Loads the image package when interp lacks it. */
int needImvara(Tcl_Interp *interp)
{
    if (VornUtils_getEnv(interp, "imvara") != nullptr) {
        return TCL_OK;
    }
    if (Tcl_PkgRequire(interp, "imvara", nullptr, 0) == nullptr ||
        VornUtils_getEnv(interp, "imvara") == nullptr) {
        return vision::fail(interp, "package 'imvara' is needed");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

namespace vision {

int fail(Tcl_Interp *interp, const char *message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    return TCL_ERROR;
}

} // namespace vision

extern "C" {

VornModule imvaravisionModule = {
    IMVARAVISION_PACKAGE_NAME,
    IMVARAVISION_PACKAGE_VERSION,
    VISION_ENV,
    VISION_LOG_TAG,
    "ImvaraVision",
    sizeof(ImvaravisionState),
    nullptr,
    globalInitHook,
    nullptr,
    createCommands,
    interpFini,
    VORN_MODULE_STATE_INIT,
};

int Imvaravision_GlobalInit(Tcl_Interp *interp)
{
    return VornModule_globalInit(&imvaravisionModule, interp);
}

VornUtilsEnv *Imvaravision_getEnv(Tcl_Interp *interp)
{
    return VornModule_getEnv(&imvaravisionModule, interp);
}

VornUtilsEnv *Imvaravision_PreInit(Tcl_Interp *interp)
{
    if (needImvara(interp) != TCL_OK) {
        return nullptr;
    }
    return VornModule_preInit(&imvaravisionModule, interp);
}

int Imvaravision_InitStandAlone(Tcl_Interp *interp)
{
    if (needImvara(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return VornModule_initStandAlone(&imvaravisionModule, interp);
}

int Imvaravision_Init(Tcl_Interp *interp)
{
    return Imvaravision_InitStandAlone(interp);
}

int Imvaravision_SafeInit(Tcl_Interp *interp)
{
    return Imvaravision_InitStandAlone(interp);
}

int Imvaravision_appInit(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr || Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Imvaravision_InitStandAlone(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "Imvaravision.ini", TCL_GLOBAL_ONLY);
    return TCL_OK;
}

JovCNN *Imvaravision_getNetwork(Tcl_Interp *interp, const char *name)
{
    VornUtilsEnv *handles = VornUtils_getEnv(interp, VISION_HANDLES_ENV);
    VornUtilsHandleType *type = handles ? VornUtils_getHandleType(handles, VISION_CNN_TYPE) : nullptr;
    if (type == nullptr || name == nullptr) {
        return nullptr;
    }
    return static_cast<JovCNN *>(VornUtils_getHandle(type, name));
}

void VisionTcl_releaseNetwork(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    if (object != nullptr) {
        JovCNN_release(static_cast<JovCNN *>(object));
    }
}

void VisionTcl_releaseRuntime(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    if (object != nullptr) {
        JovCNNRuntime_release(static_cast<JovCNNRuntime *>(object));
    }
}

} // extern "C"
