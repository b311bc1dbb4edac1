/*
 * tklayer.cpp -- the engine's link to Tk, built into the executable only:
 * Tk registered as a static package, Tk's event loop for the main loop, the
 * Tk console and the warning box. The engine's own Tk packages and console
 * script join this layer later; until then the console is Tk's own.
 */
#include <tk.h>

#include <string>

#include "engine_internal.h"
#include "vorn/statictable.h"

namespace {

/* Registers the standard channels that exist with the interpreter. */
void registerStandardChannels(Tcl_Interp *interp)
{
    static const int kinds[] = {TCL_STDIN, TCL_STDOUT, TCL_STDERR};
    for (int kind : kinds) {
        Tcl_Channel channel = Tcl_GetStdChannel(kind);
        if (channel != nullptr) {
            Tcl_RegisterChannel(interp, channel);
        }
    }
}

bool tkUsable(Tcl_Interp *interp)
{
    return Tcl_PkgPresent(interp, "Tk", nullptr, 0) != nullptr && Tk_MainWindow(interp) != nullptr;
}

} // namespace

extern "C" {

int vornTkStaticPackages(Tcl_Interp *interp)
{
    registerStaticPackage(interp, "Tk", TK_PATCH_LEVEL, Tk_Init, Tk_SafeInit);
    registerStaticPackage(interp, "tk", TK_PATCH_LEVEL, Tk_Init, Tk_SafeInit);
    return 0;
}

int vornTkHasMainLoop(void)
{
    return Tk_GetNumMainWindows() > 0 ? 1 : 0;
}

void vornTkMainLoop(void)
{
    Tk_MainLoop();
}

int vornTkCreateConsole(Tcl_Interp *interp, int show)
{
    /* Tk needs a display: try it first so that a failure leaves nothing
     * half made. */
    if (Tcl_PkgPresent(interp, "Tk", nullptr, 0) == nullptr &&
        Tcl_EvalEx(interp, "package require Tk", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_InitConsoleChannels(interp);
    registerStandardChannels(interp);
    if (Tk_CreateConsoleWindow(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (show) {
        if (Tcl_EvalEx(interp, "console show", -1, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) != TCL_OK) {
            Tcl_AddErrorInfo(interp, "");
            vornWarningBox(Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY), "Vorn console");
        }
    } else {
        Tcl_EvalEx(interp, "console hide", -1, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int vornTkWarningBox(Tcl_Interp *interp, const char *message, const char *caption)
{
    if (!tkUsable(interp)) {
        return 1;
    }
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    const char *words[] = {"tk_messageBox", "-icon", "warning", "-type", "ok", "-title",
                           caption != nullptr ? caption : "", "-message", message};
    for (const char *word : words) {
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(word, -1));
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(command);
    return code == TCL_OK ? 0 : 1;
}

} // extern "C"
