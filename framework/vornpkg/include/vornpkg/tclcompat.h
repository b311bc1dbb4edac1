/*
 * tclcompat.h -- the engine's one bridge between the Tcl it is built against
 * (8.6) and the Tcl 9 interfaces its command layers are written for: the
 * stubs version to ask for, Tcl_Size, Tcl_StaticLibrary and a strict
 * byte-string reader. Code that needs a Tcl 9-only call includes this header
 * instead of spelling the 8.6 workaround itself. It is not a general Tcl
 * wrapper: everything 8.6 already has is used directly.
 */
#ifndef VORN_TCLCOMPAT_H
#define VORN_TCLCOMPAT_H

#include <limits.h>
#include <tcl.h>

/* The Tcl version every package and the start-up ask the stub tables for:
 * the Tcl the engine is built against, not a newer one. */
#define VORN_TCL_STUBS_VERSION "8.6"

#if TCL_MAJOR_VERSION < 9

/* The signed length type of Tcl 9 interfaces; 8.6 counts in int. */
#ifndef TCL_SIZE_MAX
typedef int Tcl_Size;
#define TCL_SIZE_MAX INT_MAX
#define TCL_SIZE_MODIFIER ""
#endif

/* Tcl 9 renamed the static package registration; 8.6 has the old name. */
#ifndef Tcl_StaticLibrary
#define Tcl_StaticLibrary(interp, prefix, initProc, safeInitProc) \
    Tcl_StaticPackage((interp), (prefix), (initProc), (safeInitProc))
#endif

/* Tcl 9's strict byte reader; 8.6 only has the truncating byte-array one. */
#ifndef Tcl_GetBytesFromObj
#define Tcl_GetBytesFromObj(interp, objPtr, lengthPtr) \
    VornTcl_getBytesFromObj((interp), (objPtr), (lengthPtr))
#endif

#endif /* TCL_MAJOR_VERSION < 9 */

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The bytes of a value that holds a byte string: every character of the
 * value is in U+0000..U+00FF and becomes one byte. Returns the bytes (owned
 * by the value, valid until it changes) and stores their count in *lengthPtr
 * when that is not null. Returns null when some character lies above U+00FF;
 * with an interpreter, the result is then "expected byte sequence but
 * character N was 'C' (U+XXXXXX)" and the error code {TCL VALUE BYTES}.
 * Unlike Tcl_GetByteArrayFromObj of 8.6, it never keeps only the low byte.
 */
unsigned char *VornTcl_getBytesFromObj(Tcl_Interp *interp, Tcl_Obj *objPtr, Tcl_Size *lengthPtr);

/* Tcl_InitStubs with VORN_TCL_STUBS_VERSION, not exact: the version string
 * of the Tcl in use, or null with the message in the interpreter result. */
const char *VornTcl_initStubs(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* VORN_TCLCOMPAT_H */
