/*
 * testcmds.cpp -- the test shell's own package "Vorntest": commands that reach
 * engine settings a script cannot otherwise change, for the Tcl checks only.
 */
#include "testsh.h"

#include <string.h>

#include "jovsal/runtime.h"
#include "vorn/context.h"
#include "vorn/packages.h"
#include "vorn/statictable.h"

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

/* vorntest::mountModule name bytes: mounts a copy of the bytes (kept for the
 * life of the process, as an embedded image is) with mountModuleArchive;
 * answers its status. */
int mountModuleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "name bytes");
        return TCL_ERROR;
    }
    int length;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(objv[2], &length);
    unsigned char *image = (unsigned char *)ckalloc(length > 0 ? length : 1);
    memcpy(image, bytes, length);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(mountModuleArchive(Tcl_GetString(objv[1]), image, length)));
    return TCL_OK;
}

/* vorntest::context interp ?withRuntime?: gives the interpreter a context,
 * with a fresh process runtime (no permission callback) attached when
 * withRuntime is true. */
int contextCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2 || objc > 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "interp ?withRuntime?");
        return TCL_ERROR;
    }
    Tcl_Interp *target = Tcl_GetSlave(interp, Tcl_GetString(objv[1]));
    if (target == nullptr) {
        return TCL_ERROR;
    }
    int withRuntime = 0;
    if (objc == 3 && Tcl_GetBooleanFromObj(interp, objv[2], &withRuntime) != TCL_OK) {
        return TCL_ERROR;
    }
    VornContext *context = VornContext_getForInterp(target);
    if (context == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no context", -1));
        return TCL_ERROR;
    }
    if (withRuntime) {
        JovRuntime *runtime = JovRuntime_create();
        VornContext_attachRuntime(context, runtime);
        JovRuntime_release(runtime);
    }
    VornContext_release(context);
    return TCL_OK;
}

} // namespace

int VornTestsh_testInit(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorntest::zlibLimit", zlibLimitCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::vorntest::mountModule", mountModuleCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::vorntest::context", contextCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "Vorntest", "1.0");
}
