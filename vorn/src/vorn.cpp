/*
 * vorn.cpp -- the package "vorn" 2.0 and its command `::vorn::vorn`: the
 * engine's facts and services for scripts, and the once-per-process
 * computation of the virtual file system root. The start-up itself (which
 * mounts archives below the root and chooses the startup script) lives
 * elsewhere; this file only reports what it decided.
 */
#include "vorn/vorn.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <string_view>

#include "vornpkg/guard.h"
#include "engine_internal.h"
#include "jovsal/log.h"
#include "jovsal/sys.h"
#include "jovsal/texttable.hpp"
#include "kitpack.h"
#include "libinit.h"
#include "pkg_platform.h"
#include "vorn/context.h"
#include "jovsal/runtime.h"
#include "vornpkg/module.h"
#include "vorn/statictable.h"
#include "vorn/version.h"
#include "zvfs_internal.h"
#include "zvfs_platform.h"

namespace {

constexpr const char *LOG_TAG = "vorn::init";
constexpr const char *LIBRARY_DIR = "core/" VORN_LIBRARY_DIR;
constexpr const char *FALLBACK_ROOT = "/_vfs_/";

/* The root's text. The global init hook computes it once and keeps it for
 * the whole process in rootStorage (a thread may still read it while Tcl
 * finalises); rootText publishes it from the hook to its exit handler.
 * Atomic rather than under a lock: vornVfsRoot() is called from init paths
 * (the hook's own warning box, package inits, mounts) that must not wait for
 * one. */
char *rootStorage = nullptr;
std::atomic<const char *> rootText{nullptr};

/* Each thread's own value of the root: a Tcl value may be used by one
 * thread only (joining a path changes its internal form and counts). */
struct ThreadRoot {
    Tcl_Obj *value;
};
Tcl_ThreadDataKey threadRootKey;

void dropThreadRoot(ClientData clientData)
{
    auto *mine = static_cast<ThreadRoot *>(clientData);
    if (mine->value != nullptr) {
        Tcl_DecrRefCount(mine->value);
        mine->value = nullptr;
    }
}

std::atomic<VornStartupKind> startupKind{VornStartupKind::None};

/* base joined with a relative path (a new value, reference count 0). */
Tcl_Obj *joinTail(Tcl_Obj *base, const char *tail)
{
    vorn::ObjRef part(Tcl_NewStringObj(tail, -1));
    Tcl_Obj *parts[] = {part.get()};
    return Tcl_FSJoinToPath(base, 1, parts);
}

/* The candidate root before normalisation, with the text to append to its
 * normal form in *suffix; null when there is none. */
Tcl_Obj *rootCandidate(const char **suffix)
{
    const char *vorndir = getenv("VORNDIR");
    if (vorndir != nullptr && *vorndir != '\0') {
        return Tcl_NewStringObj(vorndir, -1);
    }
    const char *executable = Tcl_GetNameOfExecutable();
    if (executable == nullptr || *executable == '\0') {
        return nullptr;
    }
    Tcl_Obj *base;
    if (executable[0] == '/' && executable[1] == '/') {
        /* A network path: the root goes to a local temporary directory. */
        const char *temp = getenv("TEMP");
        if (temp == nullptr || *temp == '\0') {
            temp = getenv("TMP");
        }
        if (temp == nullptr || *temp == '\0') {
            temp = getenv("windir");
        }
        base = Tcl_NewStringObj((temp && *temp) ? temp : executable, -1);
    } else {
        /* Below the executable's own file name, so no real directory can
         * shadow the root. When that name is a regular file, normalised as
         * "<executable>/.vorn" with "/vfs" appended after: the same normal
         * form (the file is resolved either way and nothing exists below
         * it), which Tcl finds with one realpath of the file instead of a
         * failing one, an access call per directory and then that
         * realpath. The root is then known to lie below a file. */
        base = Tcl_NewStringObj(executable, -1);
        Tcl_DString native;
        Tcl_UtfToExternalDString(nullptr, executable, -1, &native);
        if (VornP_isRegularFile(Tcl_DStringValue(&native))) {
            *suffix = "/vfs";
        }
        Tcl_DStringFree(&native);
    }
    vorn::ObjRef held(base);
    return joinTail(base, **suffix == '\0' ? ".vorn/vfs" : ".vorn");
}

int computeRoot(Tcl_Interp *)
{
    std::string root;
    bool found = false;
    const char *suffix = "";
    vorn::ObjRef candidate(rootCandidate(&suffix));
    if (candidate) {
        Tcl_Obj *normalized = Tcl_FSGetNormalizedPath(nullptr, candidate.get());
        if (normalized != nullptr) {
            root = Tcl_GetString(normalized);
            root += suffix;
            found = true;
            if (*suffix != '\0') {
                zvfsSetFileBackedRoot(root);
            }
        }
    }
    if (!found) {
        vornWarningBox("Can't guess a valid location for Vorn VFS", "Error in Vorn initialization");
        root = FALLBACK_ROOT;
    }
    /* Runs once per process (the module's init), so the text is set once. */
    if (rootStorage == nullptr) {
        rootStorage = strdup(root.c_str());
        if (rootStorage == nullptr) {
            return 1;
        }
    }
    rootText.store(rootStorage, std::memory_order_release);
    return 0;
}

void releaseRoot(void)
{
    rootText.store(nullptr, std::memory_order_release);
}

/* The name `mode` answers for a start-up kind. */
const char *startupKindName(VornStartupKind kind)
{
    switch (kind) {
    case VornStartupKind::None:
        return "none";
    case VornStartupKind::File:
        return "file";
    case VornStartupKind::Kit:
        return "kit";
    case VornStartupKind::Wrap:
        return "wrap";
    case VornStartupKind::Internal:
        return "internal";
    case VornStartupKind::Bundle:
        return "bundle";
    }
    return "unknown";
}

/* Level names of logpriority and -priority, with their thresholds. */
struct LevelName {
    const char *name;
    int value;
};
const LevelName levelNames[] = {{"all", -2},   {"silent", -3},  {"default", 0}, {"verbose", 1},
                                {"debug", 2},  {"info", 3},     {"warning", 4}, {"error", 5},
                                {"fatal", 6},  {nullptr, 0}};

/* A level: an integer of 0 or more, or a name (from `first` in the table). A
 * negative integer fails with an empty result. */
int parseLevel(Tcl_Interp *interp, Tcl_Obj *word, int first, int *level)
{
    int value;
    if (Tcl_GetIntFromObj(nullptr, word, &value) == TCL_OK) {
        if (value < 0) {
            Tcl_ResetResult(interp);
            return TCL_ERROR;
        }
        *level = value;
        return TCL_OK;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, word, &levelNames[first], sizeof(LevelName), "priority", 0,
                                  &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *level = levelNames[first + index].value;
    return TCL_OK;
}

/* log ?-levelname? ?-tag tag? ?--? formatString ?arg ...? */
int logCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-default", "-verbose", "-debug", "-info", "-warning", "-error",
                                          "-fatal", "-priority", "-tag", "--", nullptr};
    enum { OPT_PRIORITY = 7, OPT_TAG = 8, OPT_END = 9 };
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-levelname? ?-tag tag? ?--? formatString ?arg ...?");
        return TCL_ERROR;
    }
    int priority = 3;
    const char *tag = "vorn";
    int i = 2;
    while (i < objc - 1) {
        int index;
        if (Tcl_GetIndexFromObjStruct(nullptr, objv[i], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
            break; /* not an option: the format string */
        }
        if (index == OPT_END) {
            i++;
            break;
        }
        if (index == OPT_PRIORITY || index == OPT_TAG) {
            if (i + 2 >= objc) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing value after %s option", options[index]));
                return TCL_ERROR;
            }
            if (index == OPT_TAG) {
                tag = Tcl_GetString(objv[i + 1]);
            } else if (parseLevel(interp, objv[i + 1], 2, &priority) != TCL_OK) {
                return TCL_ERROR;
            }
            i += 2;
            continue;
        }
        priority = index;
        i++;
    }
    Tcl_Size formatLength;
    const char *format = Tcl_GetStringFromObj(objv[i], &formatLength);
    if (formatLength == 0) {
        return TCL_OK;
    }
    if (i == objc - 1) {
        /* No arguments: the text as it stands, percent signs included. */
        JovLog_write(priority, tag, format, (size_t)formatLength);
        return TCL_OK;
    }
    vorn::ObjRef text(Tcl_Format(interp, format, objc - i - 1, objv + i + 1));
    if (!text) {
        return TCL_ERROR;
    }
    Tcl_Size length;
    const char *bytes = Tcl_GetStringFromObj(text.get(), &length);
    JovLog_write(priority, tag, bytes, (size_t)length);
    return TCL_OK;
}

/* logpriority level: sets the log threshold; answers its name (or number). */
int logPriorityCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?level?");
        return TCL_ERROR;
    }
    int level;
    if (parseLevel(interp, objv[2], 0, &level) != TCL_OK) {
        return TCL_ERROR;
    }
    JovLog_setPriority(level);
    int now = JovLog_getPriority();
    for (const LevelName *entry = levelNames; entry->name; entry++) {
        /* 0 is never the threshold (it stands for info), so "default" is
         * never the answer. */
        if (entry->value == now && now != 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj(entry->name, -1));
            return TCL_OK;
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(now));
    return TCL_OK;
}

/* Fetches an https URL through the mtls package (the server's certificate
 * and host verified against the system's trust anchors) into a temporary
 * file and answers its path; TCL_ERROR with the reason otherwise. */
constexpr const char *kFetchScript = R"TCL(apply {{url} {
    package require http
    package require mtls
    ::http::register https 443 ::mtls::socket
    # HTTP/1.0: the body runs to the end of the connection whatever the
    # server says about keeping it alive.
    set token [::http::geturl $url -binary 1 -protocol 1.0 -timeout 120000]
    try {
        if {[::http::status $token] ne "ok"} {
            error "fetching \"$url\" failed: [::http::status $token] [::http::error $token]"
        }
        if {[::http::ncode $token] != 200} {
            error "fetching \"$url\" failed: [::http::code $token]"
        }
        set data [::http::data $token]
    } finally {
        ::http::cleanup $token
    }
    set channel [file tempfile path vornrun]
    fconfigure $channel -translation binary
    puts -nonewline $channel $data
    close $channel
    return $path
}})TCL";

/* run of an https URL: the fetched file is sourced like a local one and
 * removed afterwards. */
int runFetched(Tcl_Interp *interp, Tcl_Obj *url)
{
    int status;
    {
        vorn::ObjRef script(Tcl_NewStringObj(kFetchScript, -1));
        vorn::ObjRef call(Tcl_NewListObj(0, nullptr));
        Tcl_ListObjAppendList(interp, call.get(), script.get());
        Tcl_ListObjAppendElement(interp, call.get(), url);
        status = Tcl_EvalObjEx(interp, call.get(), TCL_EVAL_GLOBAL);
    }
    if (status != TCL_OK) {
        return status;
    }
    vorn::ObjRef path(Tcl_GetObjResult(interp));
    Tcl_ResetResult(interp);
    status = Tcl_FSEvalFileEx(interp, path.get(), nullptr);
    Tcl_FSDeleteFile(path.get());
    return status;
}

/* run ?-async? ?--? app ?arg...?: sources app in the caller's context and
 * returns what it returned, errors included. */
int runCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"-async", "--", nullptr};
    int i = 2;
    while (i < objc && Tcl_GetString(objv[i])[0] == '-') {
        int index;
        if (Tcl_GetIndexFromObjStruct(interp, objv[i], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        i++;
        if (index == 1) {
            break;
        }
    }
    if (i >= objc) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-async? ?--? app ?arg...?");
        return TCL_ERROR;
    }
    const char *app = Tcl_GetString(objv[i]);
    if (app[0] == '\0') {
        return TCL_OK;
    }
    if (strncmp(app, "http://", 7) == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "refusing to run code fetched over plain http (not authenticated): use https", -1));
        return TCL_ERROR;
    }
    if (strncmp(app, "https://", 8) == 0) {
        return runFetched(interp, objv[i]);
    }
    return Tcl_FSEvalFileEx(interp, objv[i], nullptr);
}

/* The process runtime's answer to a permission query; a runtime without a
 * permission callback answers 1. */
int queryPermission(JovRuntime *runtime, const char *name, int mode)
{
    return JovRuntime_getPermission(runtime, name, mode);
}

/* permission mode ?...?: the process runtime's answer, mapped to 1 (granted),
 * 0 (refused or no runtime), -1 (asked to decide later) or -2 (anything
 * else). */
int permissionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const modes[] = {"open", "request", "status", nullptr};
    static const int queryModes[] = {2, 1, 0};
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "mode ?...?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObjStruct(interp, objv[2], modes, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *name = "";
    if (index != 0) {
        if (objc != 4) {
            Tcl_WrongNumArgs(interp, 3, objv, "name");
            return TCL_ERROR;
        }
        name = Tcl_GetString(objv[3]);
    }
    VornContext *context = VornContext_findForInterp(interp);
    if (context == nullptr) {
        context = VornContext_getCurrent();
    }
    if (context == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("no Vorn context associated with interpreter", -1));
        return TCL_ERROR;
    }
    JovRuntime *runtime = VornContext_getRuntime(context);
    int result = 0;
    if (runtime != nullptr) {
        int answer = queryPermission(runtime, name, queryModes[index]);
        result = answer == 3 ? 1 : (answer == 2 || answer == -1) ? 0 : answer == -2 ? -1 : -2;
        JovRuntime_release(runtime);
    }
    VornContext_release(context);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(result));
    return TCL_OK;
}

/* The interpreter's own copy of the archive root, kept for its life: paths
 * joined to it are normalised from the root's cached normal form, where a
 * fresh string would make Tcl walk and resolve every directory above the
 * executable again (the root lies below the executable, a file, so the
 * system's realpath fails there after a readlink per component). */
const char VFSPATH_ASSOC_KEY[] = "vorn::vfspath";

void freeVfsPath(ClientData data, Tcl_Interp *)
{
    Tcl_DecrRefCount(static_cast<Tcl_Obj *>(data));
}

Tcl_Obj *interpVfsPath(Tcl_Interp *interp, Tcl_Obj *root)
{
    const char *text = Tcl_GetString(root);
    auto *copy = static_cast<Tcl_Obj *>(Tcl_GetAssocData(interp, VFSPATH_ASSOC_KEY, nullptr));
    if (copy == nullptr || strcmp(Tcl_GetString(copy), text) != 0) {
        Tcl_Obj *old = copy;
        copy = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(copy);
        Tcl_SetAssocData(interp, VFSPATH_ASSOC_KEY, freeVfsPath, copy);
        if (old != nullptr) {
            Tcl_DecrRefCount(old); /* replacing assoc data does not free it */
        }
    }
    return copy;
}

/* ---- The subcommands of ::vorn::vorn, each called with the whole command
 * line (objv[1] is the subcommand) and an empty result. ---- */

/* librarypath ?dir ...?: sets the encoding search path when directories
 * are given; answers it. */
int librarypathCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        vorn::ObjRef path(Tcl_NewListObj(objc - 2, objv + 2));
        Tcl_SetEncodingSearchPath(path.get());
    }
    Tcl_SetObjResult(interp, Tcl_GetEncodingSearchPath());
    return TCL_OK;
}

int vfspathCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_Obj *root = vornVfsRoot();
    if (root == nullptr) {
        JovLog_print(JOVLOG_FATAL, LOG_TAG, "startup script path not initialized");
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Vorn has not been initialized correctly", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, interpVfsPath(interp, root));
    return TCL_OK;
}

int vornpathCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_Obj *path = vornLibraryPath(nullptr);
    if (path == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("Vorn has not been initialized correctly", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, path);
    return TCL_OK;
}

int majorCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewIntObj(VORN_MAJOR));
    return TCL_OK;
}

int minorCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewIntObj(VORN_MINOR));
    return TCL_OK;
}

int patchlevelCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewIntObj(VORN_PATCH));
    return TCL_OK;
}

int buildidCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(VORN_BUILD_ID, -1));
    return TCL_OK;
}

int versionCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(VORN_VERSION, -1));
    return TCL_OK;
}

int releaseCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(VORN_PATCHLEVEL, -1));
    return TCL_OK;
}

/* date: no build date is recorded; the result stays empty. */
int dateCmd(Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

/* bundle: the engine never runs as a bundle. */
int bundleCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
    return TCL_OK;
}

/* appid ?localid?: sets the control endpoint's id, or answers it. */
int appidCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?localid?");
        return TCL_ERROR;
    }
    if (objc == 3) {
        if (controlWindowSetTitle(Tcl_GetString(objv[2])) != 0) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to set application Id", -1));
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, objv[2]);
        return TCL_OK;
    }
    char *title = controlWindowGetTitle();
    if (title != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(title, -1));
        ckfree(title);
    }
    return TCL_OK;
}

/* appfind remoteid: 1 when a process serving the id answered. */
int appfindCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "remoteid");
        return TCL_ERROR;
    }
    if (controlWindowActivate(Tcl_GetString(objv[2]), 0) != 1) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("application not found", -1));
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
    return TCL_OK;
}

int startupCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_Obj *script = Tcl_GetStartupScript(nullptr);
    if (script != nullptr) {
        Tcl_SetObjResult(interp, Tcl_DuplicateObj(script));
    }
    return TCL_OK;
}

/* mode: the kind the start-up chose, in every interpreter (the main one
 * loads this package before the choice is made). */
int modeCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(startupKindName(vornGetStartupKind()), -1));
    return TCL_OK;
}

int platformCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(JovSys_platform(), -1));
    return TCL_OK;
}

/* property: the engine's and the system's properties as a dictionary. */
int propertyCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    int osMajor = 0, osMinor = 0, osBuild = 0;
    int platformMajor = 0, platformMinor = 0, platformPatch = 0;
    const char *osVersion = JovSys_osVersionInfo(&osMajor, &osMinor, &osBuild);
    const char *platformVersion = JovSys_platformVersionInfo(&platformMajor, &platformMinor, &platformPatch);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    auto add = [list](const char *key, Tcl_Obj *value) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
        Tcl_ListObjAppendElement(nullptr, list, value);
    };
    auto text = [](const char *value) { return Tcl_NewStringObj(value ? value : "", -1); };
    add("vorn.services.remoteshell.start", Tcl_NewIntObj(0));
    add("vorn.services.httpd.start", Tcl_NewIntObj(0));
    add("os", text(JovSys_os()));
    add("osVersion", text(osVersion));
    add("osMajor", Tcl_NewIntObj(osMajor));
    add("osMinor", Tcl_NewIntObj(osMinor));
    add("osPatchlevel", Tcl_NewIntObj(osBuild));
    add("platform", text(JovSys_platform()));
    add("platformVersion", text(platformVersion));
    add("platformMajor", Tcl_NewIntObj(platformMajor));
    add("platformMinor", Tcl_NewIntObj(platformMinor));
    add("platformPatchlevel", Tcl_NewIntObj(platformPatch));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* autoload: declares every recorded static package. */
int autoloadCmd(Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return declareStaticPackages(interp) == 0 ? TCL_OK : TCL_ERROR;
}

/* The subcommands in the order of the error message's list, as a text
 * table (a table of names and procedures would be rewritten by the loader
 * at every start); runSubcommand calls the procedure of each. */
constexpr auto kSubcommands = jov::makeTextTable([] {
    return std::to_array<std::string_view>({
        "librarypath", "vfspath", "vornpath", "major", "minor", "patchlevel", "buildid", "version",
        "release", "date", "appid", "appfind", "startup", "mode", "bundle", "platform",
        "property", "log", "logpriority", "run", "autoload", "permission",
    });
});

/* Calls the procedure of subcommand `index` of kSubcommands: direct calls,
 * which need no table of addresses. */
int runSubcommand(int index, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    switch (index) {
    case 0: return librarypathCmd(interp, objc, objv);
    case 1: return vfspathCmd(interp, objc, objv);
    case 2: return vornpathCmd(interp, objc, objv);
    case 3: return majorCmd(interp, objc, objv);
    case 4: return minorCmd(interp, objc, objv);
    case 5: return patchlevelCmd(interp, objc, objv);
    case 6: return buildidCmd(interp, objc, objv);
    case 7: return versionCmd(interp, objc, objv);
    case 8: return releaseCmd(interp, objc, objv);
    case 9: return dateCmd(interp, objc, objv);
    case 10: return appidCmd(interp, objc, objv);
    case 11: return appfindCmd(interp, objc, objv);
    case 12: return startupCmd(interp, objc, objv);
    case 13: return modeCmd(interp, objc, objv);
    case 14: return bundleCmd(interp, objc, objv);
    case 15: return platformCmd(interp, objc, objv);
    case 16: return propertyCmd(interp, objc, objv);
    case 17: return logCmd(interp, objc, objv);
    case 18: return logPriorityCmd(interp, objc, objv);
    case 19: return runCmd(interp, objc, objv);
    case 20: return autoloadCmd(interp, objc, objv);
    case 21: return permissionCmd(interp, objc, objv);
    }
    return TCL_ERROR;
}
static_assert(kSubcommands.size() == 22, "one case a subcommand");

int vornCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int index;
    if (Tcl_GetIndexFromObj(interp, objv[1], jov::nameList<kSubcommands>(), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return runSubcommand(index, interp, objc, objv);
}


int createCommands(Tcl_Interp *interp, VornUtilsEnv *, VornModuleData *data)
{
    if (Tcl_IsSafe(interp)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("package \"vorn\" is not available in a safe interpreter", -1));
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::vorn::vorn", vornCmd, data, nullptr);
    vornCreateLibraryCommands(interp);
    vornCreateKitCommands(interp);
    return TCL_OK;
}

VornModule vornModule = {
    "vorn",                 /* packageName */
    VORN_PACKAGE_VERSION,   /* version */
    "vorn",                 /* envName */
    LOG_TAG,                /* logTag */
    nullptr,                /* logWord: no init or fini lines */
    0,                      /* clientDataSize */
    nullptr,                /* stubInit */
    computeRoot,            /* globalInitHook */
    releaseRoot,            /* globalFiniHook */
    createCommands,
    nullptr,                /* interpFiniHook */
    VORN_MODULE_STATE_INIT,
};

} // namespace

int Vorn_GlobalInit(Tcl_Interp *interp)
{
    return VornModule_globalInit(&vornModule, interp);
}

VornUtilsEnv *Vorn_PreInit(Tcl_Interp *interp)
{
    return VornModule_preInit(&vornModule, interp);
}

int Vorn_InitStandAlone(Tcl_Interp *interp)
{
    return VornModule_initStandAlone(&vornModule, interp);
}

int Vorn_Init(Tcl_Interp *interp)
{
    return Vorn_InitStandAlone(interp);
}

int Vorn_SafeInit(Tcl_Interp *interp)
{
    return Vorn_InitStandAlone(interp);
}

VornUtilsEnv *Vorn_getEnv(Tcl_Interp *interp)
{
    return VornUtils_getEnv(interp, "vorn");
}

int vornRegisterSelf(Tcl_Interp *interp)
{
    if (VornTcl_initStubs(interp) == nullptr) {
        return 1;
    }
    Vorn_InitStandAlone(interp);
    registerStaticPackage(interp, "vorn", VORN_PACKAGE_VERSION, Vorn_Init, Vorn_SafeInit);
    return 0;
}

Tcl_Obj *vornVfsRoot(void)
{
    const char *text = rootText.load(std::memory_order_acquire);
    if (text == nullptr) {
        return nullptr;
    }
    auto *mine = static_cast<ThreadRoot *>(Tcl_GetThreadData(&threadRootKey, sizeof(ThreadRoot)));
    if (mine->value == nullptr) {
        mine->value = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(mine->value);
        Tcl_CreateThreadExitHandler(dropThreadRoot, mine);
    }
    return mine->value;
}

Tcl_Obj *vornLibraryPath(const char *file)
{
    Tcl_Obj *root = vornVfsRoot();
    Tcl_Obj *base;
    if (root == nullptr) {
        JovLog_print(JOVLOG_FATAL, LOG_TAG, "startup script path not initialized");
        base = Tcl_NewStringObj(LIBRARY_DIR, -1);
    } else {
        base = zvfsJoinPath(root, LIBRARY_DIR);
    }
    if (base == nullptr || file == nullptr) {
        return base;
    }
    vorn::ObjRef held(base);
    return zvfsJoinPath(base, file);
}

void vornSetStartupKind(VornStartupKind kind)
{
    startupKind.store(kind, std::memory_order_relaxed);
}

VornStartupKind vornGetStartupKind(void)
{
    return startupKind.load(std::memory_order_relaxed);
}

int vornStandAloneAppInit(Tcl_Interp *interp)
{
    if (VornTcl_initStubs(interp) == nullptr || Tcl_Init(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Vorn_InitStandAlone(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetVar2(interp, "tcl_rcFileName", nullptr, "Vorn.ini", TCL_GLOBAL_ONLY);
    return TCL_OK;
}
