/*
 * tklayer.cpp -- the engine's link to Tk, built into the executable only:
 * the `vorn::tk` package with ::vorn::ztkInit and ::vorn::ztk, Tk and tk
 * registered as static packages whose init wraps Tk's own (library inside
 * the core archive, default font sizes, the window snapshot), Tk's event
 * loop for the main loop, the Tk console and the warning box. The snapshot
 * and blend commands live in snapshot.cpp, the console wrapper in
 * console.cpp, the Tk-based extensions in tkextensions.cpp.
 *
 * Tk is not linked: the system's Tk library (with X11, Xft and fontconfig
 * behind it) is opened the first time a script requires Tk, and its entry
 * points are reached through a small table. A script that never uses Tk
 * does not pay for loading and relocating those libraries at start-up.
 */
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "vornpkg/guard.h"
#include "carried.h"
#include "engine_internal.h"
#include "jovsal/log.h"
#include "jovsal/stub.h"
#include "tklayer.h"
#include "tkx_platform.h"
#include "vorn/statictable.h"

namespace {

VornTkTable tk;
bool tkLoaded = false;
std::string tkLoadError;
std::once_flag tkOnce;

template <typename T>
bool lookUp(void *library, const char *name, T *slot)
{
    *slot = reinterpret_cast<T>(JovStub_findSymbol(library, name, nullptr));
    if (*slot == nullptr) {
        tkLoadError = std::string("no ") + name + " in the Tk library";
        return false;
    }
    return true;
}

/* Opens Tk's library and fills the table: the copy the program carries
 * (checked and loaded from memory, global so that the Tk extensions and
 * the X calls of the snapshot find its symbols and its X libraries), or
 * the system's (see VornP_openTk) in a program that carries none. */
void openTk()
{
    const VornCarriedObject *carried = vornFindCarried("carried/libtk" TK_VERSION ".so");
    void *library = carried != nullptr ? vornOpenCarried(carried, JOVSTUB_GLOBAL, &tkLoadError)
                                       : VornP_openTk(&tkLoadError);
    if (library == nullptr) {
        return;
    }
    tkLoadError.clear();
    VornTkTable table;
    if (lookUp(library, "Tk_Init", &table.init) && lookUp(library, "Tk_SafeInit", &table.safeInit) &&
        lookUp(library, "Tk_MainWindow", &table.mainWindow) &&
        lookUp(library, "Tk_GetNumMainWindows", &table.numMainWindows) &&
        lookUp(library, "Tk_MainLoop", &table.mainLoop) &&
        lookUp(library, "Tk_InitConsoleChannels", &table.initConsoleChannels) &&
        lookUp(library, "Tk_CreateConsoleWindow", &table.createConsoleWindow) &&
        lookUp(library, "Tk_NameToWindow", &table.nameToWindow) &&
        lookUp(library, "Tk_FindPhoto", &table.findPhoto) &&
        lookUp(library, "Tk_PhotoPutBlock", &table.photoPutBlock) &&
        lookUp(library, "Tk_PhotoSetSize", &table.photoSetSize) &&
        lookUp(library, "Tk_PhotoBlank", &table.photoBlank) &&
        lookUp(library, "Tk_CreatePhotoImageFormat", &table.createPhotoImageFormat) &&
        lookUp(library, "Tk_CreateErrorHandler", &table.createErrorHandler) &&
        lookUp(library, "Tk_DeleteErrorHandler", &table.deleteErrorHandler)) {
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

constexpr const char VORN_TK_VERSION[] = "2.0";

/* Run before Tk_Init: Tk's library is the copy inside the core archive,
 * beside Tcl's; without ttk's scripts ttk gets an empty library so Tk's
 * init does not look for them elsewhere; the library's X11 set-up runs. */
const char TK_PRE_SCRIPT[] = R"TCL(
if {![info exists ::tk_library] && ![interp issafe] && [info exists ::tcl_library]} {
    set ::tk_library [file join [file dirname $::tcl_library] tk)TCL" TK_PATCH_LEVEL R"TCL(]
}
if {![info exists ::tk_library] ||
        (![interp issafe] && ![file exists [file join $::tk_library ttk ttk.tcl]])} {
    namespace eval ::ttk {
        variable library ""
    }
}
if {[namespace which -command ::vorn::x11init] ne ""} {
    ::vorn::x11init
}
)TCL";

/* Run after Tk_Init: the default font sizes of the engine on X11. */
const char TK_FONT_SCRIPT[] = R"TCL(
if {[tk windowingsystem] eq "x11"} {
    foreach font {TkDefaultFont TkTextFont TkHeadingFont TkIconFont TkMenuFont TkFixedFont} {
        font configure $font -size 10
    }
    font configure TkCaptionFont -size 12
    font configure TkTooltipFont -size 9
    font configure TkSmallCaptionFont -size 9
}
)TCL";

/* The procedure Tk's init calls instead of its built-in one: Tk's scripts
 * from the core archive, between the init and postinit steps of
 * ::vorn::ztkInit. */
const char TK_INIT_SCRIPT[] = R"TCL(
proc ::tkInit {} {
    rename ::tkInit {}
    if {[namespace which -command ::vorn::ztkInit] ne ""} {
        ::vorn::ztkInit init
    }
    set ::tk_library [file join [file dirname $::tcl_library] tk$::tk_patchLevel]
    if {[catch {uplevel #0 [list source [file join $::tk_library tk.tcl]]}]} {
        return -code error "Can't find a usable tk.tcl file perhaps you need to install Tk or set your TK_LIBRARY environment variable?"
    }
    if {[namespace which -command ::vorn::ztkInit] ne ""} {
        ::vorn::ztkInit postinit
    }
}
)TCL";

int ztkCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"permission", nullptr};
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int tkInitScripts(Tcl_Interp *interp)
{
    if (Tcl_EvalEx(interp, TK_INIT_SCRIPT, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        JovLog_print(JOVLOG_WARNING, nullptr, "pre-init script for main interpreter failed: %s",
                     info != nullptr ? info : "");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int ztkInitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"preinit", "postinit", "init", nullptr};
    enum class Option { Preinit, Postinit, Init };
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (Option(index)) {
    case Option::Preinit:
        return tkInitScripts(interp);
    case Option::Postinit:
        Tcl_CreateObjCommand(interp, "::vorn::ztk", ztkCmd, nullptr, nullptr);
        break;
    case Option::Init:
        /* Nothing to prepare on this platform before Tk's scripts run. */
        break;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* Creates ::vorn::ztkInit and provides vorn::tk in the interpreter. */
int tkPackageInit(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorn::ztkInit", ztkInitCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "vorn::tk", VORN_TK_VERSION);
}

/* An X error Tk does not handle itself goes to Xlib's default handler,
 * which ends the process: a canvas or entry asked for a size the X server
 * cannot allocate answers BadAlloc to its pixmap (a script, a safe one
 * too, could end the engine so). Such errors are logged instead, the first
 * of each error and request per display, and the application goes on:
 * the failed request (and later ones on what it failed to make) draws
 * nothing. BadWindow stays Tk's own rule (ignored for a window it still
 * knows). A display belongs to the thread whose Tk opened it and is closed
 * only when that thread's Tk ends, so the handled displays are kept per
 * thread. */
thread_local std::set<Display *> xErrorDisplays;
thread_local std::set<std::tuple<Display *, int, int>> xErrorsLogged;

int logXError(ClientData, XErrorEvent *event)
{
    if (event->error_code == BadWindow) {
        return 1;
    }
    if (xErrorsLogged.emplace(event->display, event->error_code, event->request_code).second) {
        JovLog_print(JOVLOG_WARNING, nullptr,
                     "X error %s on request %d.%d ignored (later ones of the kind are not logged)",
                     VornP_xErrorText(event->display, event->error_code).c_str(), int(event->request_code),
                     int(event->minor_code));
    }
    return 0;
}

void handleXErrors(Tcl_Interp *interp)
{
    Tk_Window main = tk.mainWindow(interp);
    if (main != nullptr && xErrorDisplays.insert(Tk_Display(main)).second) {
        tk.createErrorHandler(Tk_Display(main), -1, -1, -1, logXError, nullptr);
    }
}

/* Tk's init wrapped: vorn::tk (not in a safe interpreter), the engine's
 * preparations, Tk_Init, the fonts and (again not when safe) the window
 * snapshot. Tk's library is opened here, on the first `package require Tk`. */
int tkInitCommon(Tcl_Interp *interp, bool safe)
{
    if (!loadTk(interp) || (!safe && tkPackageInit(interp) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (Tcl_EvalEx(interp, TK_PRE_SCRIPT, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    if ((safe ? tk.safeInit(interp) : tk.init(interp)) != TCL_OK) {
        return TCL_ERROR;
    }
    handleXErrors(interp);
    if (Tcl_EvalEx(interp, TK_FONT_SCRIPT, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        return TCL_ERROR;
    }
    return safe ? TCL_OK : vornSnapshotInit(interp);
}

int tkInit(Tcl_Interp *interp)
{
    return tkInitCommon(interp, false);
}

int tkSafeInit(Tcl_Interp *interp)
{
    return tkInitCommon(interp, true);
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

const VornTkTable *vornTkTable(Tcl_Interp *interp)
{
    return loadTk(interp) ? &tk : nullptr;
}

extern "C" {

int vornTkStaticPackages(Tcl_Interp *interp)
{
    registerStaticPackage(interp, "vorn::tk", VORN_TK_VERSION, tkPackageInit, tkPackageInit);
    tkPackageInit(interp);
    registerStaticPackage(interp, "Tk", TK_PATCH_LEVEL, tkInit, tkSafeInit);
    registerStaticPackage(interp, "tk", TK_PATCH_LEVEL, tkInit, tkSafeInit);
    /* Tk's C test package (Tktest) is not part of Debian's Tk: nothing to
     * register for tk::test. */
    tkInitScripts(interp);
    Tcl_ResetResult(interp);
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
        const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        JovLog_print(JOVLOG_WARNING, nullptr, "Tk_CreateConsoleWindow failed: %s", info != nullptr ? info : "");
        return TCL_ERROR;
    }
    vornWrapConsoleCommand(interp);
    if (show) {
        if (Tcl_EvalEx(interp, "console show", -1, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) != TCL_OK) {
            Tcl_AddErrorInfo(interp, "");
            vornWarningBox(Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY), "Vorn console");
        } else {
            /* The main window, empty, would lie over the console: it is
             * withdrawn until something is put in it (the console window
             * shows it again after the rc file and after each command). */
            static const char hideEmptyMain[] =
                "if {[llength [winfo children .]] == 0 &&"
                " [console eval {namespace which ::vorn::console::ShowMain}] ne {}} {"
                "    wm withdraw .;"
                "    console eval {set ::vorn::console::mainHidden 1};"
                "    after idle {catch {console eval ::vorn::console::ShowMain}}"
                "}";
            Tcl_EvalEx(interp, hideEmptyMain, -1, TCL_EVAL_GLOBAL);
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
    vorn::ObjRef command(Tcl_NewListObj(0, nullptr));
    const char *words[] = {"tk_messageBox", "-icon", "warning", "-type", "ok", "-title",
                           caption != nullptr ? caption : "", "-message", message};
    for (const char *word : words) {
        Tcl_ListObjAppendElement(nullptr, command.get(), Tcl_NewStringObj(word, -1));
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int code = Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL);
    Tcl_RestoreInterpState(interp, state);
    return code == TCL_OK ? 0 : 1;
}

} // extern "C"
