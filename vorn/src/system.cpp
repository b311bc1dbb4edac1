/*
 * system.cpp -- the static package "system": `::syscall::system` with a
 * string hash and the process's user and group id queries. Ids can be read
 * but never changed from a script.
 */
#include "vorn/packages.h"

#include "pkgplatform.h"
#include "vorn/tclcompat.h"

namespace {

/* Bob Jenkins' mix of three 32-bit words (lookup2, 1996). */
inline void mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

inline uint32_t le32(const unsigned char *k)
{
    return (uint32_t)k[0] | ((uint32_t)k[1] << 8) | ((uint32_t)k[2] << 16) | ((uint32_t)k[3] << 24);
}

uint32_t lookup2(const unsigned char *k, uint64_t length, uint32_t initval)
{
    uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = initval;
    uint64_t left = length;
    while (left >= 12) {
        a += le32(k);
        b += le32(k + 4);
        c += le32(k + 8);
        mix(a, b, c);
        k += 12;
        left -= 12;
    }
    c += (uint32_t)length;
    switch (left) {
    case 11: c += (uint32_t)k[10] << 24; [[fallthrough]];
    case 10: c += (uint32_t)k[9] << 16; [[fallthrough]];
    case 9: c += (uint32_t)k[8] << 8; [[fallthrough]];
    case 8: b += (uint32_t)k[7] << 24; [[fallthrough]];
    case 7: b += (uint32_t)k[6] << 16; [[fallthrough]];
    case 6: b += (uint32_t)k[5] << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += (uint32_t)k[3] << 24; [[fallthrough]];
    case 3: a += (uint32_t)k[2] << 16; [[fallthrough]];
    case 2: a += (uint32_t)k[1] << 8; [[fallthrough]];
    case 1: a += k[0]; [[fallthrough]];
    default: break;
    }
    mix(a, b, c);
    return c;
}

int systemCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"hash", "uid", "euid", "gid", "egid", nullptr};
    enum { OPT_HASH, OPT_UID, OPT_EUID, OPT_GID, OPT_EGID };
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
    if (Tcl_GetWideIntFromObj(nullptr, objv[2], &requested) != TCL_OK) {
        bool user = index == OPT_UID || index == OPT_EUID;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(user ? "invalid user id" : "invalid group id", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(changeErrors[index], -1));
    return TCL_ERROR;
}

} // namespace

uint32_t syscallStringHash(int kind, const unsigned char *bytes, int64_t length)
{
    switch (kind) {
    case 0:
        return lookup2(bytes, length > 0 ? (uint64_t)length : 0, 0);
    case 1: {
        if (length <= 0) {
            return 0;
        }
        uint32_t h = 0;
        for (int64_t i = 0; i < length; i++) {
            h += bytes[i];
            h += h << 10;
            h ^= h >> 6;
        }
        h += h << 3;
        h ^= h >> 11;
        h += h << 15;
        return h;
    }
    case 2: {
        if (length <= 0) {
            return 0;
        }
        uint32_t h = 0;
        for (int64_t i = 0; i < length; i++) {
            h = h * 9 + bytes[i];
        }
        return h;
    }
    default:
        return 0;
    }
}

int syscallSystemInit(Tcl_Interp *interp)
{
    if (Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"system\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::syscall::system", systemCmd, nullptr, nullptr);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
