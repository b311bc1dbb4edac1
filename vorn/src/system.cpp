/*
 * system.cpp -- the static package "system": `::syscall::system` with a
 * string hash and the process's user and group id queries. Ids can be read
 * but never changed from a script.
 */
#include "vorn/packages.h"

#include "jovsal/hashalg.h"

#include "pkg_platform.h"
#include "vornpkg/tclcompat.h"

namespace {

// Serves a script command that either hashes one byte string or reports a process id. The
// package's init procedure creates the command, and only in an interpreter that is not safe. The
// hash option goes through syscallStringHash with kind 0, while the id options ask the platform
// layer. An extra argument to an id option ends in an error on every path, and no state is kept
// between calls.
int systemCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"hash", "uid", "euid", "gid", "egid", nullptr};
    enum { OPT_HASH, OPT_UID, OPT_EUID, OPT_GID, OPT_EGID };
    // Indexed by the option number, so its order must follow the enum; slot 0 stays null because
    // hash returns before the table is read.
    static const char *const changeErrors[] = {nullptr, "can't change user id",
                                               "can't change effective user id",
                                               "can't change group id",
                                               "can't change effective group id"};
    int index;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == OPT_HASH) {
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, "string");
            return TCL_ERROR;
        }
        Tcl_Size length;
        const unsigned char *bytes = Tcl_GetBytesFromObj(interp, objv[2], &length);
        if (!bytes) {
            return TCL_ERROR;
        }
        // The cast makes the result signed 32-bit: a digest of 0xFFFFFFFF reaches the script as
        // -1, not 4294967295.
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj((int32_t)syscallStringHash(0, bytes, length)));
        return TCL_OK;
    }
    if (objc == 2) {
        long id = index == OPT_UID    ? VornP_getUid()
                  : index == OPT_EUID ? VornP_getEuid()
                  : index == OPT_GID  ? VornP_getGid()
                                      : VornP_getEgid();
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj(id));
        return TCL_OK;
    }
    Tcl_WideInt requested;
    // No interpreter is passed, so Tcl leaves no message of its own: "uid abc" gives "invalid user
    // id", while "uid 0" parses and gives "can't change user id".
    if (Tcl_GetWideIntFromObj(nullptr, objv[2], &requested) != TCL_OK) {
        bool user = index == OPT_UID || index == OPT_EUID;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(user ? "invalid user id" : "invalid group id", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(changeErrors[index], -1));
    return TCL_ERROR;
}

} // namespace

/* Kinds 0 to 2 are the framework's hash rows "jenkins" (lookup2 with
 * initial value 0), "oneatatime" and "tcl" (h*9+byte). */
uint32_t syscallStringHash(int kind, const unsigned char *bytes, int64_t length)
{
    // Gives the digests a valid address for empty input, where the caller's pointer may be null; a
    // negative length also counts as empty.
    static const unsigned char none = 0;
    size_t n = length > 0 ? size_t(length) : 0;
    if (n == 0) {
        bytes = &none;
    }
    switch (kind) {
    case 0:
        return JovHashJenkins_digest(bytes, n);
    case 1:
        return JovHashOneAtATime_digest(bytes, n);
    case 2:
        return JovHashTcl_digest(bytes, n);
    default:
        return 0;
    }
}

int syscallSystemInit(Tcl_Interp *interp)
{
    // Refusing here, before the command is created, keeps the process's ids out of a safe
    // interpreter's reach.
    if (Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"system\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::syscall::system", systemCmd, nullptr, nullptr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
