/*
 * libinit.h -- the library initialisation command ::vorn::InitLibrary,
 * created with the vorn package's commands and run by the library's
 * init.tcl at start-up, and the main interpreter's boot and preinit steps.
 */
#ifndef VORN_LIBINIT_H
#define VORN_LIBINIT_H

#include <tcl.h>

/* Creates ::vorn::InitLibrary in interp. */
void vornCreateLibraryCommands(Tcl_Interp *interp);

/* The main interpreter's boot and preinit steps (appinit.cpp's boot and
 * preinit scripts, run as C steps with the same effects): libraryDir is the
 * engine library's directory name in the core archive, tkInitScript defines
 * ::tkInit when the engine's Tk layer is missing. TCL_OK or TCL_ERROR with
 * the error in interp. */
int vornBootMain(Tcl_Interp *interp, const char *libraryDir);
int vornPreinitMain(Tcl_Interp *interp, const char *libraryDir, const char *tkInitScript);

/* Creates tclInit, which Tcl_Init then calls, when interp's tcl_library is
 * set: init.tcl of that library read without compiling the file first. */
void vornCreateTclInit(Tcl_Interp *interp);

/* The executable's normal form the main interpreter's boot steps made
 * (borrowed), or null for another interpreter or after vornEndStartup. */
Tcl_Obj *vornStartupExecutable(Tcl_Interp *interp);

/* Ends the start-up: the executable's normal form is no longer kept. */
void vornEndStartup();

#endif /* VORN_LIBINIT_H */
