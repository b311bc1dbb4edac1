/*
 * package.cpp -- set-up of the imvara package in an interpreter: the
 * module record (global init and fini, the "imvara" environment with its
 * package record, stub initialiser and finaliser), the image handle type and
 * the `imvara` command, and the set-up steps of the camera, font and Tk
 * layers when they are linked in. The commands themselves live in
 * command.cpp and the subcommand files.
 */
#include "imvaratcl_int.h"

#include <jovsal/log.h>

namespace {

/* Registers the handle types (here and process-wide) and the `imvara`
 * command, then lets the later layers add theirs. Their failures do not
 * stop the package (the package loads without a camera or font command). */
int createCommands(Tcl_Interp *interp, VornUtilsEnv *, VornModuleData *)
{
    VornUtilsEnv *core = VornUtils_createEnv(interp, IMVARA_CORE_ENV);
    VornUtilsHandleType *type = core ? VornUtils_getHandleType(core, IMVARA_HANDLE_TYPE) : nullptr;
    if (type) {
        VornUtils_setReleaseProc(type, ImvaraTcl_releaseImageHandle);
        /* Detached images are released through the same procedure, whichever
         * interpreter ends up disposing of them. */
        if (VornUtilsEnv *global = VornUtils_lockGlobalEnv(IMVARA_CORE_ENV)) {
            if (VornUtilsHandleType *g = VornUtils_getHandleType(global, IMVARA_HANDLE_TYPE)) {
                VornUtils_setReleaseProc(g, ImvaraTcl_releaseImageHandle);
            }
            VornUtils_unlockGlobalEnv(global);
        }
        Tcl_CreateObjCommand(interp, "imvara", ImvaraTcl_imvaraObjCmd, type, nullptr);
    }
    ImvaraTcl_initMedia(interp);
    ImvaraTcl_registerFontCommand(interp);
    /* Without Tk yet the set-up is tried again when a photo is looked up. */
    if (ImvaraTcl_initTkExtension(interp) != 0) {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

} // namespace

extern "C" {

VornModule imvaraModule = {
    IMVARA_PACKAGE_NAME,
    IMVARA_PACKAGE_VERSION,
    IMVARA_ENV,
    IMVARA_LOG_TAG,
    "Imvara",
    sizeof(ImvaraPackage),
    ImvaraTclStub_init,
    nullptr,
    nullptr,
    createCommands,
    nullptr,
    VORN_MODULE_STATE_INIT,
};
VORN_MODULE_DEFINE(Imvara, imvaraModule)

void ImvaraTcl_releaseImageHandle(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    if (object) {
        ImvaraBitmap_release(static_cast<ImvaraBitmap *>(object));
    }
}

VornUtilsHandleType *ImvaraTcl_handleType(Tcl_Interp *interp)
{
    VornUtilsEnv *core = VornUtils_getEnv(interp, IMVARA_CORE_ENV);
    return core ? VornUtils_getHandleType(core, IMVARA_HANDLE_TYPE) : nullptr;
}

} // extern "C"
