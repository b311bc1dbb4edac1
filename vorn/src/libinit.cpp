/*
 * libinit.cpp -- ::vorn::InitLibrary, the library initialisation that the
 * engine's init.tcl runs in every interpreter at start-up: the directory
 * list (the library, lib beside the executable, lib or lib/vorn beside its
 * directory), the archives of those directories mounted under
 * <vfs>/automount, the encoding search path and auto_path. It is a command
 * of the vorn package because compiling the equivalent procedures cost more
 * than the rest of the start-up scripts together. Each step runs the same
 * Tcl command the procedure ran (as a word list, so nothing is compiled);
 * the rare steps, testing an rc file and mounting found archives, stay in
 * init.tcl's ::vorn::Trusted and ::vorn::AutoMount.
 */
#include "libinit.h"
#include "vornpkg/guard.h"

#include <string.h>

#include <initializer_list>
#include <string>

#include "engine_platform.h"
#include "vornpkg/tclcompat.h"
#include "zvfs_internal.h"

namespace {

/* A list value held for the life of one call. */
struct ListRef {
    Tcl_Obj *list;
    ListRef() : list(Tcl_NewListObj(0, nullptr)) { Tcl_IncrRefCount(list); }
    ~ListRef() { Tcl_DecrRefCount(list); }
    ListRef(const ListRef &) = delete;
    ListRef &operator=(const ListRef &) = delete;
};

/* A value held for the life of one call (null allowed). */
using ObjRef = vorn::ObjRef;

Tcl_Obj *word(const char *text)
{
    return Tcl_NewStringObj(text, -1);
}

/* Runs one command given as words (string literals or values) at global
 * level; its result is left in the interpreter. */
int run(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    for (Tcl_Obj *w : words) {
        Tcl_ListObjAppendElement(nullptr, command, w);
    }
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    return code;
}

/* The result of one command (the interpreter's: hold it at once, an ObjRef
 * takes a reference), or null on an error. */
Tcl_Obj *value(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    if (run(interp, words) != TCL_OK) {
        return nullptr;
    }
    return Tcl_GetObjResult(interp);
}

/* The boolean result of one command: 1, 0, or -1 on an error. */
int truth(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    if (run(interp, words) != TCL_OK) {
        return -1;
    }
    int flag = 0;
    return Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp), &flag) == TCL_OK ? flag : -1;
}

/* True when `glob -nocomplain -types d -directory dir *` answers nothing:
 * the matching the command makes finds nothing (its failures are left to
 * the command). Most start-ups have no archive mounted under the
 * directories the start-up lists this way. */
bool noDirectories(Tcl_Obj *dir)
{
    Tcl_GlobTypeData directories = {TCL_GLOB_TYPE_DIR, 0, nullptr, nullptr};
    ListRef found;
    Tcl_Size count = 0;
    return Tcl_FSMatchInDirectory(nullptr, found.list, dir, "*", &directories) == TCL_OK &&
           Tcl_ListObjLength(nullptr, found.list, &count) == TCL_OK && count == 0;
}

/* Whether the list holds an element equal to the value (`in`). */
bool contains(Tcl_Obj *list, Tcl_Obj *item)
{
    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(nullptr, list, &count, &elements) != TCL_OK) {
        return false;
    }
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(item, &length);
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_Size other = 0;
        const char *candidate = Tcl_GetStringFromObj(elements[i], &other);
        if (other == length && memcmp(candidate, text, size_t(length)) == 0) {
            return true;
        }
    }
    return false;
}

/* out = `file join base part...` (plain names). A path the archive file
 * system holds comes as its own value, which needs no native
 * normalisation later (zvfsJoinPath). */
void joinPath(ObjRef &out, Tcl_Obj *base, std::initializer_list<const char *> parts)
{
    std::string tail;
    for (const char *part : parts) {
        if (!tail.empty()) {
            tail += '/';
        }
        tail += part;
    }
    out.reset(zvfsJoinPath(base, tail.c_str()));
}

/* out = `file normalize path`; false with the error in the interpreter
 * (out unchanged). A path below the file-backed VFS root in normal form is
 * its own normal form (zvfsKnownNormal): nothing to ask the filesystem.
 * A path already in normal form keeps its own value, which
 * now carries the normalisation (the normalised copy Tcl answers for a
 * joined path would be normalised again by the next file operation). */
bool normalize(ObjRef &out, Tcl_Interp *interp, Tcl_Obj *path)
{
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(path, &length);
    if (zvfsKnownNormal(std::string_view(text, size_t(length)))) {
        out.reset(path);
        return true;
    }
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(interp, path);
    if (normal == nullptr) {
        return false;
    }
    if (normal != path) {
        Tcl_Size normalLength = 0;
        Tcl_Size pathLength = 0;
        const char *normalText = Tcl_GetStringFromObj(normal, &normalLength);
        const char *pathText = Tcl_GetStringFromObj(path, &pathLength);
        if (normalLength != pathLength || memcmp(normalText, pathText, size_t(pathLength)) != 0) {
            out.reset(normal);
            return true;
        }
    }
    out.reset(path);
    return true;
}

/* `file exists path` and `file isdirectory path`. */
bool exists(Tcl_Obj *path)
{
    return Tcl_FSAccess(path, F_OK) == 0;
}

bool isDirectory(Tcl_Obj *path)
{
    Tcl_StatBuf *buffer = Tcl_AllocStatBuf();
    bool directory = Tcl_FSStat(path, buffer) == 0 && VornP_isDirectoryMode(Tcl_GetModeFromStat(buffer));
    Tcl_Free(reinterpret_cast<char *>(buffer));
    return directory;
}

/* `file dirname path` (part 0) or `file tail path` (part 1): for a plain
 * absolute path (zvfsPlainAbsolute) the text before or after its last "/"
 * (the root for a path of one component), which is what the command
 * answers; otherwise the command's answer (the interpreter's result: hold
 * it at once). Null on an error. */
Tcl_Obj *pathPart(Tcl_Interp *interp, Tcl_Obj *path, int part)
{
    Tcl_Size length = 0;
    const char *text = Tcl_GetStringFromObj(path, &length);
    std::string_view view(text, size_t(length));
    if (zvfsPlainAbsolute(view)) {
        size_t slash = view.rfind('/');
        if (part == 1) {
            return Tcl_NewStringObj(text + slash + 1, int(view.size() - slash - 1));
        }
        return Tcl_NewStringObj(text, slash == 0 ? 1 : int(slash));
    }
    return value(interp, {word("file"), word(part == 0 ? "dirname" : "tail"), path});
}

/* Appends the elements of from that list does not hold yet. */
int appendNew(Tcl_Interp *interp, Tcl_Obj *list, Tcl_Obj *from)
{
    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(interp, from, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        if (!contains(list, elements[i])) {
            Tcl_ListObjAppendElement(nullptr, list, elements[i]);
        }
    }
    return TCL_OK;
}

/* The executable's normal form during the main interpreter's start-up:
 * the boot steps make it, and ::vorn::InitLibrary and the kit check of the
 * same start-up take it instead of normalising the same path again.
 * Per thread, for one interpreter, until vornEndStartup. */
struct StartupExecutable {
    Tcl_Interp *interp = nullptr;
    Tcl_Obj *normal = nullptr;
};
thread_local StartupExecutable startupExecutable;

/* out = `file normalize [info nameofexecutable]`; false with the error in
 * the interpreter. */
bool normalExecutable(ObjRef &out, Tcl_Interp *interp)
{
    if (Tcl_Obj *known = vornStartupExecutable(interp)) {
        out.reset(known);
        return true;
    }
    ObjRef exe(Tcl_NewStringObj(Tcl_GetNameOfExecutable(), -1));
    return normalize(out, interp, exe.get());
}

/* The directories searched for library archives and packages, in order and
 * without repeats: the library itself, lib beside the executable, and lib
 * (or lib/vorn when that is a directory) beside the executable's directory
 * unless the executable is a system one. */
int libraryDirectories(Tcl_Interp *interp, Tcl_Obj *dirs)
{
    ListRef found;
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "::vorn::vorn", "library", 0);
    if (library != nullptr) {
        Tcl_ListObjAppendElement(nullptr, found.list, library);
    }
    const char *exe = Tcl_GetNameOfExecutable();
    if (exe != nullptr && exe[0] != '\0') {
        ObjRef normal;
        if (!normalExecutable(normal, interp)) {
            return TCL_ERROR;
        }
        ObjRef exeDir(pathPart(interp, normal.get(), 0));
        if (exeDir.get() == nullptr) {
            return TCL_ERROR;
        }
        ObjRef lib;
        joinPath(lib, exeDir.get(), {"lib"});
        Tcl_ListObjAppendElement(nullptr, found.list, lib.get());
        const char *dir = Tcl_GetString(exeDir.get());
        if (strcmp(dir, "/usr/bin") != 0 && strcmp(dir, "/usr/local/bin") != 0) {
            ObjRef parent(pathPart(interp, exeDir.get(), 0));
            if (parent.get() == nullptr) {
                return TCL_ERROR;
            }
            ObjRef chosen;
            joinPath(chosen, parent.get(), {"lib", "vorn"});
            if (!isDirectory(chosen.get())) {
                joinPath(chosen, parent.get(), {"lib"});
            }
            Tcl_ListObjAppendElement(nullptr, found.list, chosen.get());
        }
    }
    return appendNew(interp, dirs, found.list);
}

/* Whether one of the directories holds a file AutoMount would mount (the
 * same test it makes), or -1 on an error. */
int hasArchives(Tcl_Interp *interp, Tcl_Obj *dirs)
{
    Tcl_Size count = 0;
    Tcl_Obj **elements = nullptr;
    if (Tcl_ListObjGetElements(interp, dirs, &count, &elements) != TCL_OK) {
        return -1;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        if (!isDirectory(elements[i])) {
            continue;
        }
        /* The matching glob makes, per pattern, without the command; a
         * failure is left to the command itself, for its message. */
        Tcl_GlobTypeData files = {TCL_GLOB_TYPE_FILE, 0, nullptr, nullptr};
        ListRef found;
        if (Tcl_FSMatchInDirectory(nullptr, found.list, elements[i], "*.zip", &files) == TCL_OK &&
            Tcl_FSMatchInDirectory(nullptr, found.list, elements[i], "*.ztk", &files) == TCL_OK) {
            Tcl_Size matches = 0;
            if (Tcl_ListObjLength(nullptr, found.list, &matches) == TCL_OK && matches > 0) {
                return 1;
            }
            continue;
        }
        if (run(interp, {word("glob"), word("-nocomplain"), word("-types"), word("f"), word("-directory"),
                         elements[i], word("*.zip"), word("*.ztk")}) != TCL_OK) {
            return -1;
        }
        Tcl_Size matches = 0;
        if (Tcl_ListObjLength(interp, Tcl_GetObjResult(interp), &matches) != TCL_OK) {
            return -1;
        }
        if (matches > 0) {
            return 1;
        }
    }
    return 0;
}

/* The encoding search path and the archives: the library path plus Tcl's
 * encoding directory; an rc file that fails ::vorn::Trusted is dropped;
 * with tcl_rcFileName and zvfs, the directories' archives are mounted and
 * their encoding directories added. Then every directory under
 * <vfs>/automount joins dirs. */
int initEncodingsAndArchives(Tcl_Interp *interp, Tcl_Obj *dirs)
{
    /* One value for the command name: Tcl keeps its look-up in it. */
    ObjRef vornCommand(word("::vorn::vorn"));
    ObjRef current(value(interp, {vornCommand.get(), word("librarypath")}));
    if (current.get() == nullptr) {
        return TCL_ERROR;
    }
    /* Kept as the library path answers it; only new entries are added. */
    ObjRef encodings(Tcl_DuplicateObj(current.get()));
    Tcl_Size ignored = 0;
    if (Tcl_ListObjLength(interp, encodings.get(), &ignored) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *tclLibrary = Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, 0);
    if (tclLibrary != nullptr) {
        ObjRef tclEncodings;
        joinPath(tclEncodings, tclLibrary, {"encoding"});
        if (!contains(encodings.get(), tclEncodings.get())) {
            Tcl_ListObjAppendElement(nullptr, encodings.get(), tclEncodings.get());
        }
    }
    /* The rc file beside the executable is held to the same test as the
     * archives there. */
    Tcl_Obj *rc = Tcl_GetVar2Ex(interp, "::tcl_rcFileName", nullptr, 0);
    if (rc != nullptr && Tcl_GetCharLength(rc) > 0) {
        ObjRef rcName(rc);
        if (exists(rcName.get())) {
            int trusted = truth(interp, {word("::vorn::Trusted"), rcName.get()});
            if (trusted < 0) {
                return TCL_ERROR;
            }
            if (!trusted && Tcl_SetVar2Ex(interp, "::tcl_rcFileName", nullptr, Tcl_NewObj(), TCL_LEAVE_ERR_MSG) == nullptr) {
                return TCL_ERROR;
            }
        }
    }
    if (Tcl_GetVar2Ex(interp, "::tcl_rcFileName", nullptr, 0) != nullptr &&
        run(interp, {word("load"), Tcl_NewObj(), word("zvfs")}) == TCL_OK) {
        int archives = hasArchives(interp, dirs);
        if (archives < 0) {
            return TCL_ERROR;
        }
        if (archives) {
            ObjRef mounted(value(interp, {word("::vorn::AutoMount"), dirs}));
            if (mounted.get() == nullptr || appendNew(interp, encodings.get(), mounted.get()) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    Tcl_ResetResult(interp);
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(nullptr, command, vornCommand.get());
    Tcl_ListObjAppendElement(nullptr, command, word("librarypath"));
    Tcl_ListObjAppendList(nullptr, command, encodings.get());
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    /* The mount points are directories; their parent may not be one. */
    ObjRef vfs(value(interp, {vornCommand.get(), word("vfspath")}));
    if (vfs.get() == nullptr) {
        return TCL_ERROR;
    }
    ObjRef automount;
    joinPath(automount, vfs.get(), {"automount"});
    if (automount.get() != nullptr && noDirectories(automount.get())) {
        return TCL_OK;
    }
    ObjRef points(automount.get() != nullptr
                      ? value(interp, {word("glob"), word("-nocomplain"), word("-types"), word("d"),
                                       word("-directory"), automount.get(), word("*")})
                      : nullptr);
    ObjRef sorted(points.get() != nullptr ? value(interp, {word("lsort"), points.get()}) : nullptr);
    if (sorted.get() == nullptr) {
        return TCL_ERROR;
    }
    return Tcl_ListObjAppendList(interp, dirs, sorted.get());
}

/* TCLLIBPATH, honoured as tclsh honours it but behind the engine's own
 * directories, so that the engine's packages win over same-versioned ones
 * found there: Tcl's library and its parent first (where Tcl's init.tcl
 * would append them), then each directory of the variable (a Tcl list) not
 * yet present. A safe interpreter, or a value that is not a list, leaves
 * the path as it is; no other variable of the environment is read. */
int appendLibPath(Tcl_Interp *interp, Tcl_Obj *path)
{
    Tcl_Obj *extra = Tcl_IsSafe(interp) ? nullptr : Tcl_GetVar2Ex(interp, "::env", "TCLLIBPATH", TCL_GLOBAL_ONLY);
    Tcl_Size count = 0;
    if (extra == nullptr || Tcl_ListObjLength(nullptr, extra, &count) != TCL_OK || count == 0) {
        return TCL_OK;
    }
    ObjRef held(extra);
    Tcl_Obj *tclLibrary = Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, TCL_GLOBAL_ONLY);
    ListRef own;
    if (tclLibrary != nullptr) {
        ObjRef library(tclLibrary);
        ObjRef parent(value(interp, {word("file"), word("dirname"), library.get()}));
        if (parent.get() == nullptr) {
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, own.list, library.get());
        Tcl_ListObjAppendElement(nullptr, own.list, parent.get());
        Tcl_ResetResult(interp);
    }
    if (appendNew(interp, path, own.list) != TCL_OK) {
        return TCL_ERROR;
    }
    return appendNew(interp, path, held.get());
}

/* ::vorn::InitLibrary: answers the new auto_path, like the procedure it
 * replaces. */
int initLibraryCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        return TCL_ERROR;
    }
    ListRef dirs;
    if (libraryDirectories(interp, dirs.list) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_FindCommand(interp, "::vorn::vorn", nullptr, TCL_GLOBAL_ONLY) != nullptr &&
        initEncodingsAndArchives(interp, dirs.list) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *autoPath = Tcl_GetVar2Ex(interp, "::auto_path", nullptr, 0);
    ListRef path;
    if (appendNew(interp, path.list, dirs.list) != TCL_OK ||
        (autoPath != nullptr && appendNew(interp, path.list, autoPath) != TCL_OK)) {
        return TCL_ERROR;
    }
    if (appendLibPath(interp, path.list) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *result = Tcl_SetVar2Ex(interp, "::auto_path", nullptr, path.list, TCL_LEAVE_ERR_MSG);
    if (result == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

/* ---- The main interpreter's boot and preinit steps ----
 *
 * The engine's boot script and preinit script (appinit.cpp) as C steps for
 * the main interpreter: each step does what the script's command does, the
 * `file` operations through the same C calls Tcl's `file join`,
 * `file normalize`, `file exists` and `file isdirectory` make, the rest as
 * word lists. Nothing is parsed or compiled, and the script's working
 * variables (::vorn::Boot, ::vorn::Preinit) are never made: they are unset
 * at the script's end. */

/* `lappend ::auto_path dir` unless `dir in $::auto_path`. */
int addToAutoPath(Tcl_Interp *interp, Tcl_Obj *dir)
{
    Tcl_Obj *autoPath = Tcl_GetVar2Ex(interp, "::auto_path", nullptr, 0);
    if (autoPath != nullptr && contains(autoPath, dir)) {
        return TCL_OK;
    }
    return Tcl_SetVar2Ex(interp, "::auto_path", nullptr, dir, TCL_APPEND_VALUE | TCL_LIST_ELEMENT | TCL_LEAVE_ERR_MSG) != nullptr
               ? TCL_OK
               : TCL_ERROR;
}

/* `uplevel #0 [list source -encoding iso8859-1 $path]`, called at global
 * level. Tcl_FSEvalFileEx reads the file as `source` does (end at ^Z, a
 * UTF-8 byte order mark dropped, `info script` set, the file and line added
 * to errorInfo) but runs it command by command, as Tcl_EvalEx does, instead
 * of compiling the whole file first: a start-up script runs once, and
 * compiling it costs more than running it. Procedures it defines are
 * compiled on their first call, as always. */
int sourceLatin1(Tcl_Interp *interp, Tcl_Obj *path)
{
    return Tcl_FSEvalFileEx(interp, path, "iso8859-1");
}

/* Sets a variable to a value, TCL_ERROR with the message when it cannot. */
int setVar(Tcl_Interp *interp, const char *name, const char *element, Tcl_Obj *value)
{
    return Tcl_SetVar2Ex(interp, name, element, value, TCL_LEAVE_ERR_MSG) != nullptr ? TCL_OK : TCL_ERROR;
}

/* The directories of <vfs>/modules as the preinit script adds them:
 * sorted, each as "$modules/[file tail $dir]". */
int addModuleDirectories(Tcl_Interp *interp, Tcl_Obj *modules)
{
    if (noDirectories(modules)) {
        return TCL_OK;
    }
    ObjRef found(value(interp, {word("glob"), word("-nocomplain"), word("-types"), word("d"), word("-directory"),
                                modules, word("*")}));
    if (found.get() == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Size count = 0;
    if (Tcl_ListObjLength(interp, found.get(), &count) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count == 0) {
        return TCL_OK;
    }
    ObjRef sorted(value(interp, {word("lsort"), found.get()}));
    Tcl_Obj **dirs = nullptr;
    if (sorted.get() == nullptr || Tcl_ListObjGetElements(interp, sorted.get(), &count, &dirs) != TCL_OK) {
        return TCL_ERROR;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        ObjRef tail(pathPart(interp, dirs[i], 1));
        if (tail.get() == nullptr) {
            return TCL_ERROR;
        }
        ObjRef dir(Tcl_DuplicateObj(modules));
        Tcl_AppendToObj(dir.get(), "/", 1);
        Tcl_AppendObjToObj(dir.get(), tail.get());
        if (addToAutoPath(interp, dir.get()) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* tcl_library when the archive holds another patch level of this Tcl
 * version than the one running: the highest one found. */
int findOtherTclLibrary(Tcl_Interp *interp, Tcl_Obj *core)
{
    ObjRef version(value(interp, {word("info"), word("tclversion")}));
    if (version.get() == nullptr) {
        return TCL_ERROR;
    }
    ObjRef pattern(Tcl_ObjPrintf("tcl%s.*", Tcl_GetString(version.get())));
    ObjRef found(value(interp, {word("glob"), word("-nocomplain"), word("-types"), word("d"), word("-directory"),
                                core, pattern.get()}));
    ObjRef sorted(found.get() != nullptr ? value(interp, {word("lsort"), found.get()}) : nullptr);
    Tcl_Size count = 0;
    Tcl_Obj **dirs = nullptr;
    if (sorted.get() == nullptr || Tcl_ListObjGetElements(interp, sorted.get(), &count, &dirs) != TCL_OK) {
        return TCL_ERROR;
    }
    return count > 0 ? setVar(interp, "::tcl_library", nullptr, dirs[count - 1]) : TCL_OK;
}

/* tclInit, which Tcl_Init calls instead of defining its own procedure when
 * the command exists: the procedure's steps for an interpreter whose
 * tcl_library is set (the preinit steps set it). init.tcl is run command by
 * command like sourceLatin1's files, but in the system encoding, as the
 * procedure's `source` reads it. Same effects and the same message when
 * init.tcl cannot be used; what is saved is compiling the procedure and
 * the whole file. */
int tclInitCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_DeleteCommand(interp, "tclInit");
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, TCL_LEAVE_ERR_MSG);
    if (library == nullptr) {
        return TCL_ERROR;
    }
    ObjRef dirs(Tcl_NewListObj(1, &library));
    ObjRef file;
    joinPath(file, library, {"init.tcl"});
    ObjRef errors(Tcl_NewObj());
    if (exists(file.get())) {
        if (Tcl_FSEvalFileEx(interp, file.get(), nullptr) == TCL_OK) {
            Tcl_UnsetVar2(interp, "::tclDefaultLibrary", nullptr, 0);
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = word("-errorinfo");
        Tcl_IncrRefCount(key);
        Tcl_Obj *info = nullptr;
        Tcl_DictObjGet(nullptr, options, key, &info);
        Tcl_AppendPrintfToObj(errors.get(), "%s: %s\n%s\n", Tcl_GetString(file.get()),
                              Tcl_GetString(Tcl_GetObjResult(interp)), info != nullptr ? Tcl_GetString(info) : "");
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
    }
    Tcl_UnsetVar2(interp, "::tclDefaultLibrary", nullptr, 0);
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("Can't find a usable init.tcl in the following directories: \n"
                                           "    %s\n\n%s\n\n"
                                           "This probably means that Tcl wasn't installed properly.\n",
                                           Tcl_GetString(dirs.get()), Tcl_GetString(errors.get())));
    return TCL_ERROR;
}

} // namespace

/* Before Tcl_Init (so before Tcl's init.tcl), when tcl_rcFileName exists:
 * the rc file becomes vornrc.tcl beside the executable, the encoding search
 * path the engine library (<vfs>/core/<libraryDir>), a useless system
 * encoding (identity, ascii) is replaced, and the library's startup.tcl is
 * sourced (as Latin-1) when there is one. */
int vornBootMain(Tcl_Interp *interp, const char *libraryDir)
{
    /* One value for the command name: Tcl keeps its look-up in it. */
    ObjRef vornCommand(word("::vorn::vorn"));
    ObjRef vfs(value(interp, {vornCommand.get(), word("vfspath")}));
    if (vfs.get() == nullptr) {
        return TCL_ERROR;
    }
    ObjRef lib;
    joinPath(lib, vfs.get(), {"core", libraryDir});
    ObjRef exeNormal;
    if (!normalExecutable(exeNormal, interp)) {
        return TCL_ERROR;
    }
    vornEndStartup();
    startupExecutable.interp = interp;
    startupExecutable.normal = exeNormal.get();
    Tcl_IncrRefCount(exeNormal.get());
    ObjRef exeDir(pathPart(interp, exeNormal.get(), 0));
    if (exeDir.get() == nullptr) {
        return TCL_ERROR;
    }
    /* `file normalize` of a plain name in a normalised directory is the
     * joined path itself (the last component is not resolved): nothing to
     * ask the filesystem. */
    ObjRef rcFile;
    joinPath(rcFile, exeDir.get(), {"vornrc.tcl"});
    if (setVar(interp, "::tcl_rcFileName", nullptr, rcFile.get()) != TCL_OK ||
        run(interp, {vornCommand.get(), word("librarypath"), lib.get()}) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *system = Tcl_GetEncodingName(nullptr);
    if (system != nullptr && (strcmp(system, "identity") == 0 || strcmp(system, "ascii") == 0)) {
        const char *platform = Tcl_GetVar2(interp, "::tcl_platform", "platform", 0);
        const char *name = "iso8859-1";
        if (platform != nullptr && strcmp(platform, "windows") == 0) {
            name = "cp1252";
        } else if (platform != nullptr && strcmp(platform, "macintosh") == 0) {
            name = "macRoman";
        }
        /* As `catch`: a refused encoding leaves the system one. */
        run(interp, {word("encoding"), word("system"), word(name)});
    }
    ObjRef startup;
    joinPath(startup, lib.get(), {"startup.tcl"});
    if (exists(startup.get()) && sourceLatin1(interp, startup.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/* The preinit script's steps: the vorn package (and vorn::tk) loaded, the
 * ::vorn::vorn information, tcl_library in the core archive (another patch
 * level of this Tcl when the running one is missing), tcl_libPath,
 * tcl_pkgPath, auto_path with the engine library, <vfs>/extensions and the
 * directories of <vfs>/modules, the static packages declared, the library's
 * init.tcl sourced, then Tk's preinit. */
int vornPreinitMain(Tcl_Interp *interp, const char *libraryDir, const char *tkInitScript)
{
    /* One value for the command name: Tcl keeps its look-up in it. */
    ObjRef vornCommand(word("::vorn::vorn"));
    if (Tcl_FindCommand(interp, "::vorn::vorn", nullptr, TCL_GLOBAL_ONLY) == nullptr &&
        run(interp, {word("load"), Tcl_NewObj(), word("vorn")}) != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_FindCommand(interp, "::vorn::ztkInit", nullptr, TCL_GLOBAL_ONLY) == nullptr) {
        /* As `catch`: a failure is not the start-up's. */
        run(interp, {word("load"), Tcl_NewObj(), word("vorn::tk")});
    }
    static const char *const info[][2] = {
        {"version", "version"}, {"patchlevel", "patchlevel"}, {"release", "release"}, {"buildId", "buildid"}};
    for (const auto &entry : info) {
        ObjRef answer(value(interp, {vornCommand.get(), word(entry[1])}));
        if (answer.get() == nullptr || setVar(interp, "::vorn::vorn", entry[0], answer.get()) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    ObjRef vfs(value(interp, {vornCommand.get(), word("vfspath")}));
    if (vfs.get() == nullptr) {
        return TCL_ERROR;
    }
    /* As `catch {file normalize ...}`: kept as it is on a failure. */
    normalize(vfs, interp, vfs.get());
    ObjRef core;
    joinPath(core, vfs.get(), {"core"});
    /* `info patchlevel` answers this variable's value. */
    ObjRef patchLevel(Tcl_GetVar2Ex(interp, "tcl_patchLevel", nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG));
    if (patchLevel.get() == nullptr) {
        return TCL_ERROR;
    }
    std::string tclDir = std::string("tcl") + Tcl_GetString(patchLevel.get());
    ObjRef tclLibrary;
    joinPath(tclLibrary, core.get(), {tclDir.c_str()});
    if (setVar(interp, "::tcl_library", nullptr, tclLibrary.get()) != TCL_OK ||
        (!isDirectory(tclLibrary.get()) && findOtherTclLibrary(interp, core.get()) != TCL_OK)) {
        return TCL_ERROR;
    }
    Tcl_Obj *library = Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, TCL_LEAVE_ERR_MSG);
    if (library == nullptr || setVar(interp, "::tcl_libPath", nullptr, Tcl_NewListObj(1, &library)) != TCL_OK ||
        setVar(interp, "::tcl_pkgPath", nullptr, Tcl_NewObj()) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_UnsetVar2(interp, "::tclDefaultLibrary", nullptr, 0);
    if (Tcl_GetVar2Ex(interp, "::auto_path", nullptr, 0) == nullptr &&
        setVar(interp, "::auto_path", nullptr, Tcl_NewObj()) != TCL_OK) {
        return TCL_ERROR;
    }
    ObjRef init;
    ObjRef lib;
    joinPath(lib, core.get(), {libraryDir});
    if (!normalize(lib, interp, lib.get())) {
        return TCL_ERROR;
    }
    if (isDirectory(lib.get())) {
        if (setVar(interp, "::vorn::vorn", "library", lib.get()) != TCL_OK || addToAutoPath(interp, lib.get()) != TCL_OK) {
            return TCL_ERROR;
        }
        joinPath(init, lib.get(), {"init.tcl"});
    }
    ObjRef extensions;
    joinPath(extensions, vfs.get(), {"extensions"});
    if (!normalize(extensions, interp, extensions.get()) ||
        (isDirectory(extensions.get()) && addToAutoPath(interp, extensions.get()) != TCL_OK)) {
        return TCL_ERROR;
    }
    ObjRef modules;
    joinPath(modules, vfs.get(), {"modules"});
    if (!normalize(modules, interp, modules.get()) || addModuleDirectories(interp, modules.get()) != TCL_OK ||
        run(interp, {vornCommand.get(), word("autoload")}) != TCL_OK) {
        return TCL_ERROR;
    }
    if (init.get() != nullptr && exists(init.get()) && sourceLatin1(interp, init.get()) != TCL_OK) {
        return TCL_ERROR;
    }
    int code = TCL_OK;
    if (Tcl_FindCommand(interp, "::vorn::ztkInit", nullptr, TCL_GLOBAL_ONLY) != nullptr) {
        code = run(interp, {word("::vorn::ztkInit"), word("preinit")});
    } else {
        ObjRef procs(value(interp, {word("info"), word("procs"), word("::tkInit")}));
        if (procs.get() == nullptr) {
            return TCL_ERROR;
        }
        if (Tcl_GetCharLength(procs.get()) == 0) {
            code = Tcl_EvalEx(interp, tkInitScript, -1, 0);
        }
    }
    if (code == TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return code;
}

Tcl_Obj *vornStartupExecutable(Tcl_Interp *interp)
{
    return startupExecutable.interp == interp ? startupExecutable.normal : nullptr;
}

void vornCreateTclInit(Tcl_Interp *interp)
{
    if (Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, 0) != nullptr) {
        Tcl_CreateObjCommand(interp, "tclInit", tclInitCmd, nullptr, nullptr);
    }
}

void vornEndStartup()
{
    if (startupExecutable.normal != nullptr) {
        Tcl_DecrRefCount(startupExecutable.normal);
    }
    startupExecutable = StartupExecutable();
}

void vornCreateLibraryCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorn::InitLibrary", initLibraryCmd, nullptr, nullptr);
}
