/*
 * testcmds.cpp -- the test shell's own package "Vorntest": commands that reach
 * engine settings a script cannot otherwise change, for the Tcl checks only.
 */
#include "testsh.h"

#include "vorn/packages.h"

namespace {

/* vorntest::zlibLimit ?bytes?: sets (with an argument, 0 = default) and
 * returns the output limit of zlib decompression. */
int zlibLimitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?bytes?");
        return TCL_ERROR;
    }
    if (objc == 2) {
        Tcl_WideInt limit;
        if (Tcl_GetWideIntFromObj(interp, objv[1], &limit) != TCL_OK) {
            return TCL_ERROR;
        }
        zlibSetOutputLimit(limit);
    }
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(zlibGetOutputLimit()));
    return TCL_OK;
}

} // namespace

int VornTestsh_testInit(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorntest::zlibLimit", zlibLimitCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "Vorntest", "1.0");
}
