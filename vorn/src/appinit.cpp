/*
 * appinit.cpp -- application init: turns the bare main interpreter into the
 * engine. It registers the static packages and the vorn package, mounts the
 * core script archive, runs the boot and preinit scripts around Tcl_Init,
 * chooses the startup script (appended archive, applet launcher, script or
 * kit named first, a library main.tcl), decides on the Tk console and runs
 * the startup script. The main loop that calls it lives in mainloop.cpp.
 */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "vornpkg/guard.h"
#include "engine_internal.h"
#include "engine_platform.h"
#include "libinit.h"
#include "jovsal/log.h"
#include "jovsal/sys.h"
#include "vorn/context.h"
#include "vorn/packages.h"
#include "vorn/statictable.h"
#include "vorn/version.h"
#include "vorn/vorn.h"
#include "vorn/zvfs.h"
#include "zvfs_internal.h"

void (*vornCreateTestHooks)(Tcl_Interp *interp) = nullptr;
VornProgramHooks vornProgramHooks = {};

namespace {

constexpr int READ_ACCESS = 4; /* R_OK of Tcl_FSAccess */

/* Without the engine's Tk layer: Tk finds its scripts in the archive. */
#define TKINIT_PROC \
    "proc ::tkInit {} {\n" \
    "        rename ::tkInit {}\n" \
    "        global tk_library tk_version tk_patchLevel\n" \
    "        if {![info exists tk_library] || $tk_library eq \"\"} {\n" \
    "            set dir [file join [file dirname $::tcl_library] tk$tk_patchLevel]\n" \
    "            if {[file isdirectory $dir]} {\n" \
    "                set tk_library $dir\n" \
    "            }\n" \
    "        }\n" \
    "        tcl_findLibrary tk $tk_version $tk_patchLevel tk.tcl TK_LIBRARY tk_library\n" \
    "    }"

/* Run by Tcl_Init of every interpreter before Tcl's init.tcl: loads the
 * vorn package, points tcl_library into the core archive, builds auto_path
 * and sources the library's init.tcl. Without the engine's Tk layer it also
 * defines tkInit so that Tk finds its scripts in the archive. Evaluated
 * command by command like the boot script, its working variables in
 * ::vorn::Preinit. */
char PREINIT_SCRIPT[] = R"TCL(
namespace eval ::vorn {
    variable vorn
}
if {[namespace which -command ::vorn::vorn] eq ""} {
    load {} vorn
}
if {[namespace which -command ::vorn::ztkInit] eq ""} {
    catch {load {} vorn::tk}
}
set ::vorn::vorn(version) [::vorn::vorn version]
set ::vorn::vorn(patchlevel) [::vorn::vorn patchlevel]
set ::vorn::vorn(release) [::vorn::vorn release]
set ::vorn::vorn(buildId) [::vorn::vorn buildid]
set ::vorn::Preinit(vfs) [::vorn::vorn vfspath]
catch {set ::vorn::Preinit(vfs) [file normalize $::vorn::Preinit(vfs)]}
set ::vorn::Preinit(core) [file join $::vorn::Preinit(vfs) core]
set ::tcl_library [file join $::vorn::Preinit(core) tcl[info patchlevel]]
if {![file isdirectory $::tcl_library]} {
    # An engine built against another patch level of this Tcl version.
    set ::vorn::Preinit(found) [lsort [glob -nocomplain -types d -directory $::vorn::Preinit(core) tcl[info tclversion].*]]
    if {[llength $::vorn::Preinit(found)]} {
        set ::tcl_library [lindex $::vorn::Preinit(found) end]
    }
}
set ::tcl_libPath [list $::tcl_library]
set ::tcl_pkgPath {}
unset -nocomplain ::tclDefaultLibrary
if {![info exists ::auto_path]} {
    set ::auto_path {}
}
set ::vorn::Preinit(init) ""
set ::vorn::Preinit(lib) [file normalize [file join $::vorn::Preinit(core) )TCL" VORN_LIBRARY_DIR R"TCL(]]
if {[file isdirectory $::vorn::Preinit(lib)]} {
    set ::vorn::vorn(library) $::vorn::Preinit(lib)
    if {$::vorn::Preinit(lib) ni $::auto_path} {
        lappend ::auto_path $::vorn::Preinit(lib)
    }
    set ::vorn::Preinit(init) [file join $::vorn::Preinit(lib) init.tcl]
}
set ::vorn::Preinit(extensions) [file normalize [file join $::vorn::Preinit(vfs) extensions]]
if {[file isdirectory $::vorn::Preinit(extensions)] && $::vorn::Preinit(extensions) ni $::auto_path} {
    lappend ::auto_path $::vorn::Preinit(extensions)
}
set ::vorn::Preinit(modules) [file normalize [file join $::vorn::Preinit(vfs) modules]]
foreach ::vorn::Preinit(dir) [lsort [glob -nocomplain -types d -directory $::vorn::Preinit(modules) *]] {
    set ::vorn::Preinit(dir) $::vorn::Preinit(modules)/[file tail $::vorn::Preinit(dir)]
    if {$::vorn::Preinit(dir) ni $::auto_path} {
        lappend ::auto_path $::vorn::Preinit(dir)
    }
}
::vorn::vorn autoload
if {$::vorn::Preinit(init) ne "" && [file exists $::vorn::Preinit(init)]} {
    uplevel #0 [list source -encoding iso8859-1 $::vorn::Preinit(init)]
}
unset ::vorn::Preinit
if {[namespace which -command ::vorn::ztkInit] ne ""} {
    ::vorn::ztkInit preinit
} elseif {[info procs ::tkInit] eq ""} {
    )TCL" TKINIT_PROC R"TCL(
}
)TCL";

/* The main interpreter's ::tkInit without the engine's Tk layer. */
const char TKINIT_SCRIPT[] = TKINIT_PROC;

/* Debian's Tcl keeps its modules (http, msgcat, tcltest, platform) in
 * tcl8/ inside the script library, a directory its module path names
 * absolutely. The first unknown package adds the archive's copy to the
 * module path, then hands over to the handler that was there (installed
 * by installModulePathHandler when $::tcl_library/tcl8 is a directory). */
const char MODULE_PATH_PROC_NAME[] = "::vorn::ModulePathUnknown";
const char MODULE_PATH_PROC_ARGS[] = "next args";
const char MODULE_PATH_PROC_BODY[] = R"TCL(
        package unknown $next
        catch {::tcl::tm::path add [file join $::tcl_library tcl8]}
        uplevel #0 [list {*}$next {*}$args]
    )TCL";

Tcl_Obj *joinRoot(const char *tail)
{
    Tcl_Obj *root = vornVfsRoot();
    if (root == nullptr) {
        return nullptr;
    }
    return zvfsJoinPath(root, tail);
}

int evalGlobal(Tcl_Interp *interp, const char *script)
{
    return Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL);
}

const char *globalErrorInfo(Tcl_Interp *interp)
{
    const char *info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    return info != nullptr ? info : "";
}

bool readable(Tcl_Obj *path)
{
    return path != nullptr && Tcl_FSAccess(path, READ_ACCESS) == 0;
}

/* `file join [file dirname $tcl_library] name` when tcl_library is an
 * absolute path in normal form (its directory is then the text before the
 * last "/"): joined without evaluating the script, as the archive's path
 * value when it lies in the archive. Null otherwise. */
Tcl_Obj *besideTclLibrary(Tcl_Interp *interp, const char *name)
{
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "tcl_library", nullptr, TCL_GLOBAL_ONLY);
    if (library == nullptr) {
        return nullptr;
    }
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(library, &length);
    std::string_view path(text, size_t(length));
    size_t slash = path.rfind('/');
    if (!zvfsPlainAbsolute(path) || slash == 0) {
        return nullptr;
    }
    vorn::ObjRef dir(Tcl_NewStringObj(text, int(slash)));
    return zvfsJoinPath(dir.get(), name);
}

/* `file join $::vorn::vorn(library) name` when the library is an absolute
 * path in normal form, as above; null otherwise. */
Tcl_Obj *besideLibrary(Tcl_Interp *interp, const char *name)
{
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "::vorn::vorn", "library", 0);
    if (library == nullptr) {
        return nullptr;
    }
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(library, &length);
    if (!zvfsPlainAbsolute(std::string_view(text, size_t(length)))) {
        return nullptr;
    }
    return zvfsJoinPath(library, name);
}

/* True for an existing file (not a directory) named *.zip or *.kit (any
 * case). */
bool namedAsArchive(Tcl_Obj *path)
{
    std::string name = Tcl_GetString(path);
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char &c : tail) {
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (tail != ".zip" && tail != ".kit") {
        return false;
    }
    Tcl_StatBuf *st = Tcl_AllocStatBuf();
    bool file = st != nullptr && Tcl_FSStat(path, st) == 0 && !VornP_isDirectoryMode(Tcl_GetModeFromStat(st));
    ckfree(st);
    return file;
}

/* Why the encrypted archive appended to the executable did not open: no
 * pass phrase built in, no libcrypto, or a pass phrase that does not open
 * it. */
std::string encryptedFailure(const char *executable)
{
    std::string line = std::string("couldn't open the application archive of \"") + executable +
                       "\": it is encrypted and ";
    int length = 0;
    vfsDefaultPassphrase(&length);
    if (length == 0) {
        return line + "this engine has no pass phrase built in";
    }
    const char *reason = nullptr;
    if (VornP_openCrypto(&reason) == nullptr) {
        return line + "libcrypto.so.3 cannot be loaded (Debian package libssl3)";
    }
    return line + "the engine's pass phrase does not open it";
}

/* Chooses the startup script (see the file comment) and answers whether
 * the first argument was -gui. Records the start-up kind. */
VornStartupKind chooseStartupScript(Tcl_Interp *interp, int *guiPtr)
{
    VornStartupKind kind = VornStartupKind::None;
    *guiPtr = 0;
    if (vornGetAppletFlag()) {
        Tcl_Obj *applets = vornLibraryPath("applets/applets.tcl");
        if (applets != nullptr) {
            Tcl_SetStartupScript(applets, nullptr);
        }
    }
    vorn::ObjRef mainPoint(joinRoot("main"));
    bool mounted = false;
    {
        /* The executable's normal form from the boot steps, when there is
         * one: the mount normalises the path anyway. */
        Tcl_Obj *normal = vornStartupExecutable(interp);
        vorn::ObjRef executable(normal != nullptr ? normal : Tcl_NewStringObj(Tcl_GetNameOfExecutable(), -1));
        if (mainPoint && vfsMountAppendedArchive(interp, executable.get(), mainPoint.get()) != nullptr) {
            kind = VornStartupKind::Wrap;
            mounted = true;
        } else if (zvfsHasEncryptionTrailer(executable.get())) {
            /* An encrypted application that cannot be opened: one line
             * says why, instead of the engine starting as itself. */
            vornWarningBox(encryptedFailure(Tcl_GetString(executable.get())).c_str(), nullptr);
            Tcl_Exit(1);
        }
    }
    Tcl_ResetResult(interp);

    if (!mounted) {
        Tcl_Obj *argv = Tcl_GetVar2Ex(interp, "argv", nullptr, TCL_GLOBAL_ONLY);
        Tcl_Size count = 0;
        Tcl_Obj **words = nullptr;
        if (argv != nullptr && Tcl_ListObjGetElements(nullptr, argv, &count, &words) == TCL_OK && count > 0) {
            const char *first = Tcl_GetString(words[0]);
            if (first[0] == '-') {
                *guiPtr = strcmp(first, "-gui") == 0;
            } else {
                /* Held: replacing argv frees the list that holds it. */
                vorn::ObjRef script(words[0]);
                Tcl_SetStartupScript(script.get(), nullptr);
                Tcl_SetVar2Ex(interp, "argv0", nullptr, script.get(), TCL_GLOBAL_ONLY);
                Tcl_SetVar2Ex(interp, "argv", nullptr, Tcl_NewListObj(count - 1, words + 1), TCL_GLOBAL_ONLY);
                Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(int(count - 1)), TCL_GLOBAL_ONLY);
            }
        }
        Tcl_Obj *script = Tcl_GetStartupScript(nullptr);
        if (script != nullptr && mainPoint.get() != nullptr &&
            vfsMountFile(interp, script, mainPoint.get(), nullptr, 0, 0) != nullptr) {
            kind = VornStartupKind::Kit;
            mounted = true;
        } else if (script != nullptr && !vornGetAppletFlag() && zvfsHasEncryptionTrailer(script)) {
            /* Its bytes are no script: say what it is instead of running
             * them. */
            std::string message = std::string("couldn't run \"") + Tcl_GetString(script) +
                                  "\": encrypted archive without its pass phrase";
            vornWarningBox(message.c_str(), nullptr);
            Tcl_Exit(1);
        } else if (script != nullptr && !vornGetAppletFlag() && namedAsArchive(script)) {
            /* A kit by its name that is no readable archive (cut short,
             * not a ZIP at all): its bytes are no script either. */
            std::string message = std::string("couldn't run \"") + Tcl_GetString(script) +
                                  "\": not a readable ZIP archive";
            vornWarningBox(message.c_str(), nullptr);
            Tcl_Exit(1);
        }
        Tcl_ResetResult(interp);
    }

    if (mounted) {
        Tcl_Obj *main = mainPoint ? joinRoot("main/main.tcl") : nullptr;
        vorn::ObjRef mainScript(main);
        if (readable(mainScript.get())) {
            Tcl_SetStartupScript(mainScript.get(), nullptr);
        } else {
            /* An application without its entry: said in one line rather
             * than starting the engine as itself. */
            Tcl_Obj *what = kind == VornStartupKind::Wrap ? Tcl_NewStringObj(Tcl_GetNameOfExecutable(), -1)
                                                           : Tcl_GetStartupScript(nullptr);
            vorn::ObjRef name(what);
            std::string message = std::string("couldn't run \"") + (what != nullptr ? Tcl_GetString(what) : "") +
                                  "\": the application archive has no main.tcl";
            vornWarningBox(message.c_str(), nullptr);
            Tcl_Exit(1);
        }
    }
    vornSetStartupKind(kind);

    if (Tcl_GetStartupScript(nullptr) == nullptr) {
        static const char *const candidates[] = {
            "file join $::vorn::vorn(library) main.tcl",
            "file join [file dirname $::tcl_library] main.tcl",
        };
        for (int i = 0; i < 2; i++) {
            /* Joined in C when the directory is a plain absolute path. */
            vorn::ObjRef path(i == 0 ? besideLibrary(interp, "main.tcl") : besideTclLibrary(interp, "main.tcl"));
            if (!path) {
                if (Tcl_EvalEx(interp, candidates[i], -1, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) != TCL_OK) {
                    continue;
                }
                path.reset(Tcl_GetObjResult(interp));
            }
            if (Tcl_GetCharLength(path.get()) > 0 && readable(path.get())) {
                Tcl_SetStartupScript(path.get(), nullptr);
                break;
            }
        }
        Tcl_ResetResult(interp);
    }
    return kind;
}

/* The Tk console: made (shown or hidden) when the console mode asks for it,
 * or, by default, for -gui and for a start-up with neither a startup script
 * nor a usable console (a desktop launcher). A script, a kit or an applet
 * never gets one: it runs as it would under tclsh, silently when it prints
 * nothing. Without a display the engine says so and goes on with the plain
 * console. */
void decideConsole(Tcl_Interp *interp, int hasConsole, int gui)
{
    int mode = vornGetConsoleMode();
    bool create = false;
    bool show = false;
    if (mode > 0) {
        create = true;
    } else if (mode < 0) {
        bool script = Tcl_GetStartupScript(nullptr) != nullptr;
        create = gui || (!hasConsole && !script);
        show = !script;
    }
    if (!create || vornProgramHooks.tkCreateConsole == nullptr) {
        return;
    }
    if (vornProgramHooks.tkCreateConsole(interp, show ? 1 : 0) != TCL_OK) {
        /* Most often there is no display: one line says so. */
        std::string reason = Tcl_GetStringResult(interp);
        if (reason.empty()) {
            reason = globalErrorInfo(interp);
            reason = reason.substr(0, reason.find('\n'));
        }
        std::string line = "vorn: no Tk console: " + reason + "; using the plain console\n";
        VornP_writeError(line.data(), line.size());
        Tcl_ResetResult(interp);
    }
}

/* Runs the chosen startup script. Returns TCL_OK with blank.tcl as the
 * startup script left for the main loop; ends the process itself when the
 * script fails or deletes the interpreter. */
int runStartupScript(Tcl_Interp *interp)
{
    const char *encoding = nullptr;
    Tcl_Obj *script = Tcl_GetStartupScript(&encoding);
    if (script == nullptr || Tcl_GetCharLength(script) == 0) {
        return TCL_OK;
    }
    vorn::ObjRef held(script);
    std::string encodingName = encoding != nullptr ? encoding : "";
    VornContext *context = VornContext_getForInterp(interp);
    if (context != nullptr) {
        context->state = VORNCONTEXT_STARTUP;
    }
    Tcl_ResetResult(interp);
    Tcl_Preserve(interp);
    int code = Tcl_FSEvalFileEx(interp, script, encodingName.empty() ? nullptr : encodingName.c_str());
    held.reset();
    if (context != nullptr) {
        context->state = VORNCONTEXT_IDLE;
        VornContext_release(context);
    }
    bool deleted = Tcl_InterpDeleted(interp) != 0;
    if (code == TCL_ERROR) {
        if (!deleted) {
            Tcl_AddErrorInfo(interp, "");
            std::string info = globalErrorInfo(interp);
            /* Without a standard error the error goes into a box: the failed
             * application's own windows are hidden first. */
            if (!VornP_stderrIsUsable()) {
                evalGlobal(interp, "catch {wm withdraw .}");
            }
            vornWarningBox(info.c_str(), nullptr);
            Tcl_DeleteInterp(interp);
        }
        Tcl_Release(interp);
        Tcl_Exit(1);
    }
    if (deleted) {
        Tcl_Release(interp);
        Tcl_Exit(0);
    }
    Tcl_Release(interp);
    Tcl_Obj *blank = vornLibraryPath("blank.tcl");
    if (blank != nullptr) {
        Tcl_SetStartupScript(blank, nullptr);
    }
    Tcl_SetVar2(interp, "errorInfo", nullptr, "", TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* The interpreter-wide settings made before any package: the control
 * endpoint's exit handler, the rc file name, full finalisation under
 * valgrind (so that Tcl returns its memory and the checker reports only
 * real leaks). */
void prepareInterp(Tcl_Interp *interp)
{
    vornRegisterControlExitHandler();
    Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "vorn.ini", TCL_GLOBAL_ONLY);
    if (JovSys_valgrind()) {
        Tcl_PutEnv("TCL_FINALIZE_ON_EXIT=1");
    }
}

/* The first static packages, the vorn package itself, the test hooks when
 * asked for, and Tk's static packages. TCL_ERROR when the vorn package
 * cannot be set up; *tk is 0 when the engine's Tk layer is linked in. */
int registerEnginePackages(Tcl_Interp *interp, int *tk)
{
    registerStaticBatch1(interp);
    if (vornRegisterSelf(interp) != 0) {
        return TCL_ERROR;
    }
    if (vornCreateTestHooks != nullptr && getenv("VORN_TEST_HOOKS") != nullptr) {
        vornCreateTestHooks(interp);
    }
    *tk = vornProgramHooks.tkStaticPackages != nullptr ? vornProgramHooks.tkStaticPackages(interp) : 1;
    return TCL_OK;
}

/* Mounts the core script archive (a failure ends the start-up with
 * "failed to mount Vorn VFS") and the extensions archive when there is one. */
int mountCoreArchives(Tcl_Interp *interp)
{
    vorn::ObjRef corePoint(joinRoot("core"));
    vorn::ObjRef coreKind(Tcl_NewStringObj("core", -1));
    if (!corePoint || mountCoreArchive(interp, coreKind.get(), Tcl_GetString(corePoint.get())) != 0) {
        JovLog_print(JOVLOG_WARNING, nullptr, "failed to mount Vorn VFS");
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to mount Vorn VFS", -1));
        return TCL_ERROR;
    }
    vorn::ObjRef extensionsPoint(joinRoot("extensions"));
    vorn::ObjRef extensionsKind(Tcl_NewStringObj("extensions", -1));
    if (extensionsPoint) {
        mountCoreArchive(interp, extensionsKind.get(), Tcl_GetString(extensionsPoint.get()));
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* Evaluates a command given as words at global level, without parsing. */
int evalWords(Tcl_Interp *interp, std::initializer_list<const char *> words)
{
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    for (const char *word : words) {
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(word, -1));
    }
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
    Tcl_DecrRefCount(command);
    return code;
}

/* `package unknown [list ::vorn::ModulePathUnknown [package unknown]]`
 * after defining the procedure, when the archive's Tcl library has tcl8/. */
void installModulePathHandler(Tcl_Interp *interp)
{
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, 0);
    if (library == nullptr) {
        return;
    }
    vorn::ObjRef tail(Tcl_NewStringObj("tcl8", -1));
    Tcl_Obj *parts[] = {tail.get()};
    vorn::ObjRef modules(Tcl_FSJoinToPath(library, 1, parts));
    Tcl_StatBuf *buffer = Tcl_AllocStatBuf();
    bool directory = Tcl_FSStat(modules.get(), buffer) == 0 && VornP_isDirectoryMode(Tcl_GetModeFromStat(buffer));
    Tcl_Free(reinterpret_cast<char *>(buffer));
    if (!directory ||
        evalWords(interp, {"proc", MODULE_PATH_PROC_NAME, MODULE_PATH_PROC_ARGS, MODULE_PATH_PROC_BODY}) != TCL_OK ||
        evalWords(interp, {"package", "unknown"}) != TCL_OK) {
        return;
    }
    vorn::ObjRef handler(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, handler.get(), Tcl_NewStringObj(MODULE_PATH_PROC_NAME, -1));
    Tcl_ListObjAppendElement(nullptr, handler.get(), Tcl_GetObjResult(interp));
    Tcl_Obj *words[] = {Tcl_NewStringObj("package", -1), Tcl_NewStringObj("unknown", -1), handler.get()};
    vorn::ObjRef command(Tcl_NewListObj(3, words));
    Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT);
}

/* The boot steps, then Tcl_Init after the preinit steps (which load the
 * library from the mounted archive), then the module path fix. The main
 * interpreter takes the boot and preinit scripts' steps in C (libinit.cpp:
 * parsing and compiling the scripts cost more than their work); every later
 * interpreter's Tcl_Init evaluates the preinit script. */
int initTcl(Tcl_Interp *interp)
{
    /* The working directory, asked once now (as the first relative path
     * would): while Tcl knows it, a native file operation uses the path as
     * written instead of normalising it first. */
    Tcl_Obj *cwd = Tcl_FSGetCwd(nullptr);
    if (cwd != nullptr) {
        Tcl_DecrRefCount(cwd); /* answered with a reference for the caller */
    }
    TclSetPreInitScript(PREINIT_SCRIPT);
    if (Tcl_GetVar2(interp, "tcl_rcFileName", nullptr, TCL_GLOBAL_ONLY) != nullptr &&
        vornBootMain(interp, VORN_LIBRARY_DIR) != TCL_OK) {
        return TCL_ERROR;
    }
    int code = vornPreinitMain(interp, VORN_LIBRARY_DIR, TKINIT_SCRIPT);
    if (code == TCL_OK) {
        /* The steps are done: this one Tcl_Init goes without the script. */
        TclSetPreInitScript(nullptr);
        vornCreateTclInit(interp);
        code = Tcl_Init(interp);
        TclSetPreInitScript(PREINIT_SCRIPT);
    }
    if (code != TCL_OK) {
        JovLog_print(JOVLOG_WARNING, nullptr, "Tcl_Init Failed : %s", globalErrorInfo(interp));
        return TCL_ERROR;
    }
    /* Innermost, so that the module path handler, which hands over and
     * steps aside on its first call, leaves it in place. */
    vornGuardCarriedPackages(interp);
    installModulePathHandler(interp);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* The application id given with -vornid becomes the control endpoint's. */
void applyPendingAppId()
{
    const char *id = vornTakePendingAppId();
    if (id != nullptr) {
        Tcl_DString utf;
        Tcl_ExternalToUtfDString(nullptr, id, -1, &utf);
        controlWindowSetTitle(Tcl_DStringValue(&utf));
        Tcl_DStringFree(&utf);
    }
}

/* Tcl's C test packages (Tcltest, procbodytest, the thread test commands)
 * are not part of Debian's Tcl library: nothing to register. Thread is
 * declared again from the static record, as loading the test commands would
 * have replaced it. */
void redeclareThread(Tcl_Interp *interp)
{
    evalWords(interp, {"package", "forget", "Thread"});
    reRegisterStaticPackage(interp, "Thread");
    Tcl_ResetResult(interp);
}

/* The w32kit package: initialised here and declared for later requires. */
int initW32kit(Tcl_Interp *interp)
{
    if (w32kitInit(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    evalWords(interp, {"package", "ifneeded", "w32kit", VORN_W32KIT_VERSION, "load {} w32kit"});
    return TCL_OK;
}

/* Sources the init.tcl beside Tcl's library directory, when readable. */
void sourceArchiveInit(Tcl_Interp *interp)
{
    Tcl_Obj *beside = besideTclLibrary(interp, "init.tcl");
    if (beside != nullptr) {
        vorn::ObjRef path(beside);
        if (readable(path.get())) {
            Tcl_FSEvalFile(interp, path.get());
        }
    } else if (Tcl_EvalEx(interp, "file join [file dirname $tcl_library] init.tcl", -1,
                          TCL_EVAL_GLOBAL | TCL_EVAL_DIRECT) == TCL_OK) {
        vorn::ObjRef path(Tcl_GetObjResult(interp));
        if (readable(path.get())) {
            Tcl_FSEvalFile(interp, path.get());
        }
    }
    Tcl_ResetResult(interp);
}

} // namespace

/* Application init as named steps in start-up order. The vorn package
 * comes before the archives (it computes their root); the archives before
 * Tcl_Init (which reads Tcl's library from the core archive); Tcl's library
 * before the startup script is chosen (the choice runs Tcl commands). */
int vornAppInit(Tcl_Interp *interp)
{
    Tcl_SetStartupScript(nullptr, nullptr);
    if (Tcl_PkgInitStubsCheck(interp, VORN_TCL_STUBS_VERSION, 0) == nullptr) {
        return TCL_ERROR;
    }
    int hasConsole = vornHasConsole();
    prepareInterp(interp);
    int tk = 1;
    if (registerEnginePackages(interp, &tk) != TCL_OK || mountCoreArchives(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (tk == 0) {
        registerStaticBatch2(interp);
    }
    registerStaticBatch3(interp);
    if (initTcl(interp) != TCL_OK) {
        vornEndStartup();
        return TCL_ERROR;
    }
    TclpSetInitialEncodings();
    applyPendingAppId();
    redeclareThread(interp);
    if (initW32kit(interp) != TCL_OK) {
        vornEndStartup();
        return TCL_ERROR;
    }
    sourceArchiveInit(interp);

    int gui = 0;
    chooseStartupScript(interp, &gui);
    vornEndStartup();
    Tcl_SetVar2Ex(interp, "tcl_interactive", nullptr,
                  Tcl_NewIntObj(Tcl_GetStartupScript(nullptr) == nullptr ? 1 : 0), TCL_GLOBAL_ONLY);
    if (tk == 0) {
        decideConsole(interp, hasConsole, gui);
    }
    Tcl_SetVar2(interp, "errorInfo", nullptr, "", TCL_GLOBAL_ONLY);
    Tcl_ResetResult(interp);
    return runStartupScript(interp);
}
