/*
 * tklayer.h -- what the files of the engine's Tk layer share: the table of
 * Tk entry points (Tk is opened on first use, never linked), the snapshot
 * and blend set-up, and the console wrapper. Private to src/tk/.
 */
#ifndef VORN_TKLAYER_H
#define VORN_TKLAYER_H

#include <tk.h>

/* The Tk entry points the engine calls, looked up once when Tk is opened. */
struct VornTkTable {
    decltype(&Tk_Init) init;
    decltype(&Tk_SafeInit) safeInit;
    decltype(&Tk_MainWindow) mainWindow;
    decltype(&Tk_GetNumMainWindows) numMainWindows;
    decltype(&Tk_MainLoop) mainLoop;
    decltype(&Tk_InitConsoleChannels) initConsoleChannels;
    decltype(&Tk_CreateConsoleWindow) createConsoleWindow;
    decltype(&Tk_NameToWindow) nameToWindow;
    decltype(&Tk_FindPhoto) findPhoto;
    decltype(&Tk_PhotoPutBlock) photoPutBlock;
    decltype(&Tk_PhotoSetSize) photoSetSize;
    decltype(&Tk_PhotoBlank) photoBlank;
    decltype(&Tk_CreatePhotoImageFormat) createPhotoImageFormat;
    decltype(&Tk_CreateErrorHandler) createErrorHandler;
    decltype(&Tk_DeleteErrorHandler) deleteErrorHandler;
};

/* The table once Tk's library is open, else null (with the reason in the
 * interpreter's result when one is given). */
const VornTkTable *vornTkTable(Tcl_Interp *interp);

/* Creates ::vorn::snapshot and the "window" photo format and provides
 * vorn::snapshot 0.1 (snapshot.cpp); TCL_OK or TCL_ERROR. */
int vornSnapshotInit(Tcl_Interp *interp);

/* The static package vorn::snapshot: requires Tk (whose start-up makes the
 * commands) and answers Tk's error when Tk cannot load. */
int vornSnapshotPackageInit(Tcl_Interp *interp);
const char *vornSnapshotVersion(void);
/* The version of the package "blend": the one definition that `package
 * provide` and the static package table use. */
#define VORN_BLEND_VERSION "0.1"
/* Init of the blend package (snapshot.cpp). */
int vornBlendInit(Tcl_Interp *interp);

/* Wraps Tk's ::console command so that show, hide and title go to the
 * library's ::vorn::console::console (console.cpp); nothing when there is
 * no ::console. */
void vornWrapConsoleCommand(Tcl_Interp *interp);

#endif /* VORN_TKLAYER_H */
