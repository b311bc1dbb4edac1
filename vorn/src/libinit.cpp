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

#include <string.h>

#include <initializer_list>

#include "vorn/tclcompat.h"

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
struct ObjRef {
    Tcl_Obj *obj = nullptr;
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj *value) : obj(value)
    {
        if (obj != nullptr) {
            Tcl_IncrRefCount(obj);
        }
    }
    ~ObjRef()
    {
        if (obj != nullptr) {
            Tcl_DecrRefCount(obj);
        }
    }
    void reset(Tcl_Obj *value)
    {
        if (value != nullptr) {
            Tcl_IncrRefCount(value);
        }
        if (obj != nullptr) {
            Tcl_DecrRefCount(obj);
        }
        obj = value;
    }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
};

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

/* The result of one command, with a reference, or null on an error. */
Tcl_Obj *value(Tcl_Interp *interp, std::initializer_list<Tcl_Obj *> words)
{
    if (run(interp, words) != TCL_OK) {
        return nullptr;
    }
    Tcl_Obj *result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    return result;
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
    ObjRef exe(value(interp, {word("info"), word("nameofexecutable")}));
    if (exe.obj == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_GetCharLength(exe.obj) > 0) {
        ObjRef normal(value(interp, {word("file"), word("normalize"), exe.obj}));
        ObjRef exeDir(normal.obj != nullptr ? value(interp, {word("file"), word("dirname"), normal.obj}) : nullptr);
        ObjRef lib(exeDir.obj != nullptr ? value(interp, {word("file"), word("join"), exeDir.obj, word("lib")})
                                         : nullptr);
        if (lib.obj == nullptr) {
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, found.list, lib.obj);
        const char *dir = Tcl_GetString(exeDir.obj);
        if (strcmp(dir, "/usr/bin") != 0 && strcmp(dir, "/usr/local/bin") != 0) {
            ObjRef parent(value(interp, {word("file"), word("dirname"), exeDir.obj}));
            ObjRef libVorn(parent.obj != nullptr
                               ? value(interp, {word("file"), word("join"), parent.obj, word("lib"), word("vorn")})
                               : nullptr);
            int isDirectory = libVorn.obj != nullptr
                                  ? truth(interp, {word("file"), word("isdirectory"), libVorn.obj})
                                  : -1;
            if (isDirectory < 0) {
                return TCL_ERROR;
            }
            ObjRef chosen(isDirectory ? libVorn.obj : value(interp, {word("file"), word("join"), parent.obj, word("lib")}));
            if (chosen.obj == nullptr) {
                return TCL_ERROR;
            }
            Tcl_ListObjAppendElement(nullptr, found.list, chosen.obj);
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
        int isDirectory = truth(interp, {word("file"), word("isdirectory"), elements[i]});
        if (isDirectory < 0) {
            return -1;
        }
        if (!isDirectory) {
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
    ObjRef current(value(interp, {word("::vorn::vorn"), word("librarypath")}));
    if (current.obj == nullptr) {
        return TCL_ERROR;
    }
    /* Kept as the library path answers it; only new entries are added. */
    ObjRef encodings(Tcl_DuplicateObj(current.obj));
    Tcl_Size ignored = 0;
    if (Tcl_ListObjLength(interp, encodings.obj, &ignored) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *tclLibrary = Tcl_GetVar2Ex(interp, "::tcl_library", nullptr, 0);
    if (tclLibrary != nullptr) {
        ObjRef tclEncodings(value(interp, {word("file"), word("join"), tclLibrary, word("encoding")}));
        if (tclEncodings.obj == nullptr) {
            return TCL_ERROR;
        }
        if (!contains(encodings.obj, tclEncodings.obj)) {
            Tcl_ListObjAppendElement(nullptr, encodings.obj, tclEncodings.obj);
        }
    }
    /* The rc file beside the executable is held to the same test as the
     * archives there. */
    Tcl_Obj *rc = Tcl_GetVar2Ex(interp, "::tcl_rcFileName", nullptr, 0);
    if (rc != nullptr && Tcl_GetCharLength(rc) > 0) {
        ObjRef rcName(rc);
        int exists = truth(interp, {word("file"), word("exists"), rcName.obj});
        if (exists < 0) {
            return TCL_ERROR;
        }
        if (exists) {
            int trusted = truth(interp, {word("::vorn::Trusted"), rcName.obj});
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
            if (mounted.obj == nullptr || appendNew(interp, encodings.obj, mounted.obj) != TCL_OK) {
                return TCL_ERROR;
            }
        }
    }
    Tcl_ResetResult(interp);
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(command);
    Tcl_ListObjAppendElement(nullptr, command, word("::vorn::vorn"));
    Tcl_ListObjAppendElement(nullptr, command, word("librarypath"));
    Tcl_ListObjAppendList(nullptr, command, encodings.obj);
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    if (code != TCL_OK) {
        return TCL_ERROR;
    }
    /* The mount points are directories; their parent may not be one. */
    ObjRef vfs(value(interp, {word("::vorn::vorn"), word("vfspath")}));
    ObjRef automount(vfs.obj != nullptr ? value(interp, {word("file"), word("join"), vfs.obj, word("automount")})
                                        : nullptr);
    ObjRef points(automount.obj != nullptr
                      ? value(interp, {word("glob"), word("-nocomplain"), word("-types"), word("d"),
                                       word("-directory"), automount.obj, word("*")})
                      : nullptr);
    ObjRef sorted(points.obj != nullptr ? value(interp, {word("lsort"), points.obj}) : nullptr);
    if (sorted.obj == nullptr) {
        return TCL_ERROR;
    }
    return Tcl_ListObjAppendList(interp, dirs, sorted.obj);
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
    Tcl_Obj *result = Tcl_SetVar2Ex(interp, "::auto_path", nullptr, path.list, TCL_LEAVE_ERR_MSG);
    if (result == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
}

} // namespace

void vornCreateLibraryCommands(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "::vorn::InitLibrary", initLibraryCmd, nullptr, nullptr);
}
