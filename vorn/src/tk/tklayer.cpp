/*
 * tklayer.cpp -- the engine's link to Tk, built into the executable only:
 * Tk registered as a static package, Tk's event loop for the main loop, the
 * Tk console and the warning box. The engine's own Tk packages and console
 * script join this layer later; until then the console is Tk's own.
 *
 * Tk is not linked: the system's Tk library (with X11, Xft and fontconfig
 * behind it) is opened the first time a script requires Tk, and its entry
 * points are reached through a small table. A script that never uses Tk
 * does not pay for loading and relocating those libraries at start-up.
 */
#include <dlfcn.h>
#include <tk.h>

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "engine_internal.h"
#include "vorn/statictable.h"

namespace {

/* The Tk entry points the engine calls, looked up once. */
struct TkTable {
    decltype(&Tk_Init) init;
    decltype(&Tk_SafeInit) safeInit;
    decltype(&Tk_MainWindow) mainWindow;
    decltype(&Tk_GetNumMainWindows) numMainWindows;
    decltype(&Tk_MainLoop) mainLoop;
    decltype(&Tk_InitConsoleChannels) initConsoleChannels;
    decltype(&Tk_CreateConsoleWindow) createConsoleWindow;
};

TkTable tk;
bool tkLoaded = false;
std::string tkLoadError;
std::once_flag tkOnce;

template <typename T>
bool lookUp(void *library, const char *name, T *slot)
{
    *slot = reinterpret_cast<T>(dlsym(library, name));
    if (*slot == nullptr) {
        tkLoadError = std::string("no ") + name + " in the Tk library";
        return false;
    }
    return true;
}

/* Opens the system's Tk library and fills the table. The library stays
 * loaded for the life of the process, global so that extensions built
 * against Tk find its symbols. */
void openTk()
{
    static const char *const names[] = {"libtk" TK_VERSION ".so.0", "libtk" TK_VERSION ".so"};
    void *library = nullptr;
    for (const char *name : names) {
        library = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
        if (library != nullptr) {
            break;
        }
        const char *error = dlerror();
        if (tkLoadError.empty() && error != nullptr) {
            tkLoadError = error;
        }
    }
    if (library == nullptr) {
        return;
    }
    tkLoadError.clear();
    TkTable table;
    if (lookUp(library, "Tk_Init", &table.init) && lookUp(library, "Tk_SafeInit", &table.safeInit) &&
        lookUp(library, "Tk_MainWindow", &table.mainWindow) &&
        lookUp(library, "Tk_GetNumMainWindows", &table.numMainWindows) &&
        lookUp(library, "Tk_MainLoop", &table.mainLoop) &&
        lookUp(library, "Tk_InitConsoleChannels", &table.initConsoleChannels) &&
        lookUp(library, "Tk_CreateConsoleWindow", &table.createConsoleWindow)) {
        tk = table;
        tkLoaded = true;
    }
}

/* 1 when Tk's entry points are available, else 0 with the reason in the
 * interpreter's result (when one is given). */
bool loadTk(Tcl_Interp *interp)
{
    std::call_once(tkOnce, openTk);
    if (!tkLoaded && interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("cannot load Tk: %s", tkLoadError.c_str()));
    }
    return tkLoaded;
}

/* The package's init procedures: Tk's own, once its library is open. */
int tkInit(Tcl_Interp *interp)
{
    return loadTk(interp) ? tk.init(interp) : TCL_ERROR;
}

int tkSafeInit(Tcl_Interp *interp)
{
    return loadTk(interp) ? tk.safeInit(interp) : TCL_ERROR;
}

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
    return tkLoaded && Tcl_PkgPresent(interp, "Tk", nullptr, 0) != nullptr && tk.mainWindow(interp) != nullptr;
}

/* Whether Tk would find a display name: $DISPLAY or a -display option in
 * the script's arguments, which Tk reads. */
bool displayNamed(Tcl_Interp *interp)
{
    const char *display = getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        return true;
    }
    Tcl_Obj *argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
    Tcl_Size count = 0;
    Tcl_Obj **words = nullptr;
    if (argv == nullptr || Tcl_ListObjGetElements(nullptr, argv, &count, &words) != TCL_OK) {
        return false;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        if (strcmp(Tcl_GetString(words[i]), "-display") == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

int vornTkStaticPackages(Tcl_Interp *interp)
{
    registerStaticPackage(interp, "Tk", TK_PATCH_LEVEL, tkInit, tkSafeInit);
    registerStaticPackage(interp, "tk", TK_PATCH_LEVEL, tkInit, tkSafeInit);
    return 0;
}

int vornTkHasMainLoop(void)
{
    /* Without its library Tk has no windows yet. */
    return tkLoaded && tk.numMainWindows() > 0 ? 1 : 0;
}

void vornTkMainLoop(void)
{
    if (tkLoaded) {
        tk.mainLoop();
    }
}

int vornTkCreateConsole(Tcl_Interp *interp, int show)
{
    /* Tk needs a display: without one named anywhere the answer is known
     * without loading Tk and X11; otherwise Tk tries it first, so that a
     * failure leaves nothing half made. */
    if (!displayNamed(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no display name and no $DISPLAY environment variable", -1));
        return TCL_ERROR;
    }
    if (Tcl_PkgPresent(interp, "Tk", nullptr, 0) == nullptr &&
        Tcl_EvalEx(interp, "package require Tk", -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!loadTk(interp)) {
        return TCL_ERROR;
    }
    tk.initConsoleChannels(interp);
    registerStandardChannels(interp);
    if (tk.createConsoleWindow(interp) != TCL_OK) {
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
        /* A process that never needed Tk loads it for the box when there
         * is a display to show it on; its empty main window stays hidden. */
        const char *display = getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            return 1;
        }
        Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
        int loaded = Tcl_EvalEx(interp, "package require Tk; wm withdraw .", -1, TCL_EVAL_GLOBAL);
        Tcl_RestoreInterpState(interp, saved);
        if (loaded != TCL_OK || !tkUsable(interp)) {
            return 1;
        }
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
