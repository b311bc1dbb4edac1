/*
 * vorn.h -- the package "vorn" 2.0: `::vorn::vorn`, which gives scripts the
 * engine's own facts (virtual file system root, library directory, versions,
 * start-up script and mode, platform and properties) and services (logging,
 * running a script file, declaring the static packages, the permission
 * query). Its once-per-process init computes the virtual file system root.
 */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include "vornpkg/registry.h"
#include "vorn/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_PACKAGE_VERSION VORN_VERSION
#define VORN_BUILD_ID "2025.7.2"

/* Once per process: computes the virtual file system root. 0, or 1 with
 * "package 'vorn' global initialization failed" once Tcl's exit handlers
 * ran. */
int Vorn_GlobalInit(Tcl_Interp *interp);
/* The interpreter's "vorn" environment, made (after the global init) when
 * missing; null on failure. */
VornUtilsEnv *Vorn_PreInit(Tcl_Interp *interp);
/* Creates `::vorn::vorn` and provides vorn 2.0; refused (TCL_ERROR) in a
 * safe interpreter. Vorn_Init and Vorn_SafeInit are the same. */
int Vorn_InitStandAlone(Tcl_Interp *interp);
int Vorn_Init(Tcl_Interp *interp);
int Vorn_SafeInit(Tcl_Interp *interp);
/* The interpreter's "vorn" environment or null (never creates). */
VornUtilsEnv *Vorn_getEnv(Tcl_Interp *interp);

/* Initialises the package in interp and registers "vorn" 2.0 as a static
 * package. 1 when the Tcl stubs cannot be had, else 0. */
int vornRegisterSelf(Tcl_Interp *interp);

/* A new path value (reference count 0): <vfs>/core/VORN_LIBRARY_DIR, or that
 * directory joined with file when file is not null. Null when no path can
 * be built. */
Tcl_Obj *vornLibraryPath(const char *file);

/* The virtual file system root, or null before the global init computed it
 * and after Tcl's exit handlers ran. Borrowed and private to the calling
 * thread (each thread gets its own value of the same text, as a Tcl value
 * must not be shared between threads); valid until that thread ends. */
Tcl_Obj *vornVfsRoot(void);

/* An application init for a build without the engine's start-up: Tcl_Init,
 * the vorn package, tcl_rcFileName "Vorn.ini". */
int vornStandAloneAppInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN_H */
