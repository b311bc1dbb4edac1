/*
 * engine.h -- the engine's process layer and start-up: the entry procedure
 * Vorn_Main, application init, the main loop, the control endpoint that
 * gives single-instance hand-off, the console test and the message boxes.
 * The packages and the archive file system have their own headers; this one
 * only starts the process and keeps it running.
 */
#ifndef VORN_ENGINE_H
#define VORN_ENGINE_H

#include <stdint.h>

#include "vornpkg/tclcompat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Process entry ---- */

/*
 * Runs the engine: runtime is the process runtime (a JovRuntime, one
 * reference is taken) or null for a new empty one; appInit is the
 * application-init procedure (vornAppInit for the engine); consoleMode is
 * 1 (always make the Tk console, hidden), 0 (never) or -1 (decide). Ends the
 * process through Tcl's exit in the normal course. Returns 0 when another
 * process holding the requested application id took over, 1 when there is
 * no runtime or the main loop came back.
 */
int Vorn_Main(void *runtime, Tcl_AppInitProc *appInit, int consoleMode);

/* Tcl's panic procedure: writes the message (cut to 255 bytes) as one line
 * on standard error and ends the process with status 1. Never returns. */
void vornFatalError(const char *format, ...);

/*
 * The single-instance scan of the arguments (element 0 is the program).
 * Sets *appletPtr to 1 when element 1 is "-applet"; answers the index of the
 * id taken from the last "-vornid <id>" pair of the leading run that the
 * scan walks, or -1 when none was taken. The arguments are not changed.
 */
int vornScanArguments(int argc, char *const argv[], int *appletPtr);

/* ---- Start-up and main loop ---- */

/* Application init: turns a bare interpreter into the engine (packages,
 * core archive, library, startup-script choice) and runs the startup
 * script. TCL_OK or TCL_ERROR (message in the interpreter result). May end
 * the process itself. */
int vornAppInit(Tcl_Interp *interp);

/* The shell loop over the interpreter's context. Returns 1 only when the
 * context cannot be created; otherwise it ends the process. */
int vornMainLoop(Tcl_AppInitProc *appInit, Tcl_Interp *interp);

/* The process-wide inputs of application init set by Vorn_Main. */
int vornGetAppletFlag(void);
int vornGetConsoleMode(void);

/* Mounts the core script archive linked into the executable at mountPoint.
 * kind is "core" (or null) for that archive, "extensions" for the extension
 * archive, which this build does not carry (nothing is mounted). 0 on
 * success, 1 otherwise (a message in the result for a bad kind). */
int mountCoreArchive(Tcl_Interp *interp, Tcl_Obj *kind, const char *mountPoint);

/* ---- Control endpoint (single instance) ---- */

/* A main window as the control endpoint reports it (0: none). */
typedef uintptr_t VornWindow;
/* Brings a registered main window to the front. */
typedef void VornRaiseProc(void *clientData, VornWindow window);

/* Prepares the endpoint; 0, or 1 when the socket layer refuses (the engine
 * then runs without single instance). A second call does nothing. */
int controlWindowCreate(void);
/* Binds the endpoint to an application id (UTF-8; null or empty unbinds).
 * 0 on success, 1 on failure with the previous id kept. When another
 * process of this user holds the id, the id is recorded but not served. */
int controlWindowSetTitle(const char *id);
/* A copy of the current id (free with ckfree), or null when there is none. */
char *controlWindowGetTitle(void);
/* Asks the process of this user holding id for its main window (flags: bit
 * 0 asks it to raise the window, bit 1 raises it here). 1 when the answer
 * was a window, 0 otherwise (no holder, no answer in time, no window). */
int controlWindowActivate(const char *id, int flags);
/* Registers the main window the endpoint answers with and raises it; only
 * the first registration counts. raiseProc (may be null) is called to bring
 * it to the front when a peer asks. */
void controlWindowSetMain(VornWindow window, VornRaiseProc *raiseProc, void *clientData);
/* Closes the endpoint. */
void controlWindowDestroy(void);

/* ---- Console and boxes ---- */

/* 1 when standard input or output is usable (a terminal, pipe, socket or
 * regular file), 0 when both are closed or /dev/null-like; as found by the
 * first call. */
int vornHasConsole(void);
/* A warning for the user: a Tk message box when Tk is loaded in the main
 * interpreter and has a display, else a line on standard error. Texts are
 * UTF-8; caption may be null. */
void vornWarningBox(const char *message, const char *caption);

#ifdef __cplusplus
}
#endif

#endif /* VORN_ENGINE_H */
