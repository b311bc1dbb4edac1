/*
 * engine_internal.h -- what the start-up files share privately: the few
 * Tcl internals the shell loop needs (exported by Tcl 8.6 but not in its
 * public headers), the process runtime interface, and the program's hooks:
 * the Tk layer and the core archive are linked into the executable only,
 * which hands them to the library at start-up (vornProgramHooks); without
 * them (the test shell, the unit tests) there is no Tk and no core archive.
 */
#ifndef VORN_ENGINE_INTERNAL_H
#define VORN_ENGINE_INTERNAL_H

#include "jovsal/runtime.h"
#include "vorn/engine.h"

extern "C" {

/* Tcl internals (tclInt.h) exported by libtcl8.6. */
void TclSetPreInitScript(char *string);
int TclObjCommandComplete(Tcl_Obj *objPtr);
void TclpSetInitialEncodings(void);
void TclpFindExecutable(const char *argv0);

/* ---- The Tk layer (defined by the executable, src/tk) ---- */

/* Registers Tk as a static package (and the engine's Tk packages); 0. */
int vornTkStaticPackages(Tcl_Interp *interp);
/* 1 when Tk is loaded in some interpreter of this thread and has a main
 * window, so that its event loop has something to serve. */
int vornTkHasMainLoop(void);
/* Runs Tk's event loop until the last main window is gone. */
void vornTkMainLoop(void);
/* Creates the Tk console for interp and shows or hides it. TCL_OK, or
 * TCL_ERROR with the reason in the result (no display, ...). */
int vornTkCreateConsole(Tcl_Interp *interp, int show);
/* Registers the Tk layer's share of the Tk batch (blend, tkdnd); 0. */
int vornTkRegisterBatch(Tcl_Interp *interp);
/* A warning box through Tk; 0 when shown, 1 when Tk cannot show one. */
int vornTkWarningBox(Tcl_Interp *interp, const char *message, const char *caption);

/* What only the executable carries: the Tk layer above and the core script
 * archive linked into its read-only data (vornCoreArchiveData up to
 * vornCoreArchiveEnd). main() fills this before the engine starts; in any
 * other program every member stays null: no Tk, no core archive. Read-only
 * once the engine runs. */
struct VornProgramHooks {
    int (*tkStaticPackages)(Tcl_Interp *interp);
    int (*tkHasMainLoop)(void);
    void (*tkMainLoop)(void);
    int (*tkCreateConsole)(Tcl_Interp *interp, int show);
    int (*tkRegisterBatch)(Tcl_Interp *interp);
    int (*tkWarningBox)(Tcl_Interp *interp, const char *message, const char *caption);
    const unsigned char *coreArchiveData;
    const unsigned char *coreArchiveEnd;
    /* The shared objects carried in the core archive (carried.h), or null. */
    const struct VornCarriedObject *carried;
};
extern VornProgramHooks vornProgramHooks;

}

/* What application init started, as `::vorn::vorn mode` names it. This
 * start-up chooses only None, Kit and Wrap; the other kinds keep their
 * numbers and names for scripts that test for them. */
enum class VornStartupKind : int {
    None = 0,     /* no archive: a script file, a library main.tcl or the interactive shell */
    File = 1,     /* "file": never chosen here */
    Kit = 2,      /* the script named first was an archive, mounted at <vfs>/main */
    Wrap = 3,     /* the archive appended to the executable, mounted at <vfs>/main */
    Internal = 4, /* "internal": never chosen here */
    Bundle = 5,   /* "bundle": never chosen here */
};

/* The start-up kind, process-wide: set once by application init, read by
 * the mode subcommand in every interpreter. */
void vornSetStartupKind(VornStartupKind kind);
VornStartupKind vornGetStartupKind(void);

/* The pending application id from -vornid (borrowed from the arguments),
 * taken and cleared by application init. */
const char *vornTakePendingAppId(void);

/* The main interpreter, for the warning box; null before it exists. */
Tcl_Interp *vornMainInterp(void);

/* Registers, once per process, the "utf-8" and "iso8859-1" encodings that
 * copy runs of 7-bit ASCII themselves and leave every other byte to Tcl's
 * converters (same results as Tcl's own), and makes the new one the system
 * encoding when the system encoding is one of them. Call after
 * Tcl_FindExecutable. */
void vornInstallPlainEncodings(void);

/* Registers, once per process, the Tcl exit handler that closes the control
 * endpoint. */
void vornRegisterControlExitHandler(void);

/* Parses a single-instance request line (without its newline): exactly
 * "1031 " and the flags in decimal (at most 32 bits). True with *flags set;
 * false for anything else. */
bool vornParseControlRequest(const char *line, size_t length, unsigned *flags);

/* Creates the test hooks of the engine (::vorn::testhook::panic,
 * setMainWindow and deleteInterp) in an interpreter. Null in the shipped
 * engine: only the engine's test build (testhooks.cpp) sets it, and start-up
 * calls it only when VORN_TEST_HOOKS is set in the environment. */
extern void (*vornCreateTestHooks)(Tcl_Interp *interp);

/* The pass phrase that stands for the build's default one (null: the
 * build's). Only the engine's test build sets it, from the environment
 * variable VORN_TEST_PASSPHRASE when VORN_TEST_HOOKS is set, so that its
 * checks can run an engine with a pass phrase built in. */
extern const char *vornTestPassphrase;

#endif /* VORN_ENGINE_INTERNAL_H */
