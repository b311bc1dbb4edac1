/*
 * w32.cpp -- the package "w32kit": the `w32` command, which tells the desktop
 * that file associations changed and whether the process runs in a remote
 * session. The console wrapper of the desktop layer lives with Tk's layer.
 */
#include "vorn/packages.h"

#include "pkg_platform.h"

namespace {

int w32Cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"shellupdate", "remoteable", nullptr};
    enum { OPT_SHELLUPDATE, OPT_REMOTEABLE };
    if (Tcl_PkgPresent(interp, "Tk", "8.3", 0) == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Required package 'Tk' not present", -1));
        return TCL_ERROR;
    }
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (index == OPT_REMOTEABLE) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj(VornP_isRemoteSession()));
    }
    /* shellupdate: Linux desktops watch their association files themselves,
     * so there is no one to tell. */
    return TCL_OK;
}

} // namespace

int w32kitInit(Tcl_Interp *interp)
{
    if (Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"w32kit\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "w32", w32Cmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "w32kit", VORN_W32KIT_VERSION);
}
