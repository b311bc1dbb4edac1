/*
 * statictable.h -- the static package table: every package the engine
 * carries is made known to Tcl as a static package (so `load {} <name>` works
 * in any interpreter), and packages with a version get a "package ifneeded"
 * script on request (so `package require <name>` works). Registration runs
 * once, on the main thread, before Tcl_Init of the main interpreter. The Tk
 * layer is not here.
 */
#ifndef VORN_STATICTABLE_H
#define VORN_STATICTABLE_H

#include <stddef.h>

#include "vornpkg/tclcompat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Registers a static package (Tcl's list, for every interpreter) and, when
 * the version is non-empty, records name -> version. The interpreter is not
 * used. 1 when the name is missing or empty, else 0. */
int registerStaticPackage(Tcl_Interp *interp, const char *name, const char *version,
                          Tcl_PackageInitProc *init, Tcl_PackageInitProc *safeInit);

/* Evaluates {package ifneeded <name> <version> {load {} <name>}} at global
 * level for every recorded package; a failing declaration is logged and
 * skipped. 1 for a null or deleted interpreter, else 0. */
int declareStaticPackages(Tcl_Interp *interp);

/* The same declaration for one recorded package: 1 when the name is empty or
 * not recorded with a version, else the evaluation's status. */
int reRegisterStaticPackage(Tcl_Interp *interp, const char *name);

/* Keeps the packages the engine carries (Debian's extensions, Tk, the
 * loadable module's) from being replaced by an index that `package unknown`
 * reads later: wraps the interpreter's package unknown handler so that each
 * carried package not yet loaded gets its static declaration back after
 * every index search. 0, or 1 when the handler could not be wrapped. */
int vornGuardCarriedPackages(Tcl_Interp *interp);

/* The three registration batches, run in this order by application init:
 * the engine's own and the installed extension packages, then the Tk-based
 * packages, then the module packages and the archive-backed ones. Each
 * registers the packages this build has; each returns 0. */
int registerStaticBatch1(Tcl_Interp *interp);
int registerStaticBatch2(Tcl_Interp *interp);
int registerStaticBatch3(Tcl_Interp *interp);

/* Mounts an embedded ZIP image (not copied: it must outlive the process's
 * use of it) at <vfs>/modules/<name>. 0 on success, 1 on failure. */
int mountModuleArchive(const char *name, const unsigned char *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif /* VORN_STATICTABLE_H */
