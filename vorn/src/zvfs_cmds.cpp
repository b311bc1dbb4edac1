/*
 * zvfs_cmds.cpp -- the package zvfs 2.2: ::zvfs::mount, ::zvfs::unmount,
 * ::zvfs::exists and ::zvfs::info over the mount table. Scripts can mount
 * plain archives only; encrypted containers are mounted by the engine.
 * ::zvfs::passphrase tells whether the engine has a built-in pass phrase
 * for its appended archive and whether a text is it (never the phrase).
 */
#include <string.h>

#include "vornpkg/tclcompat.h"
#include "zvfs_internal.h"

namespace {

// Key and value go in as two neighbouring elements, so the list stays flat and a script can read
// it with dict get. Callers pass a freshly created value, which the list then owns. With no
// interpreter given, a failed append would leave no message; the lists built here are new and
// unshared.
void appendPair(Tcl_Obj *list, const char *key, Tcl_Obj *value)
{
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
    Tcl_ListObjAppendElement(nullptr, list, value);
}

int invalidMountId(Tcl_Interp *interp, const char *id)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid mount id \"%s\"", id));
    return TCL_ERROR;
}

// Describes one mount as a flat list. A memory mount of 500 bytes starts "-type memory -length
// 500", followed by the four pairs that every kind gets.
int mountInfo(Tcl_Interp *interp, const char *id)
{
    /* A reference, so an unmount on another thread cannot free the record
     * while it is described. */
    ZvfsArchive *archive = zvfsFindRetained(id);
    // Nothing was found, so there is no reference to give back on this path.
    if (archive == nullptr) {
        return invalidMountId(interp, id);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (archive->kind == ZVFS_ARCHIVE_FILE) {
        appendPair(list, "-type", Tcl_NewStringObj("file", -1));
        appendPair(list, "-file", Tcl_NewStringObj(archive->path.data(), int(archive->path.size())));
    } else if (archive->kind == ZVFS_ARCHIVE_MEMORY) {
        appendPair(list, "-type", Tcl_NewStringObj("memory", -1));
        appendPair(list, "-length", Tcl_NewWideIntObj(Tcl_WideInt(archive->length)));
    } else {
        appendPair(list, "-type", Tcl_NewStringObj("unknown", -1));
    }
    appendPair(list, "-count", Tcl_NewIntObj(archive->openChannels.load()));
    appendPair(list, "-volume", Tcl_NewIntObj(archive->volume ? 1 : 0));
    appendPair(list, "-public", Tcl_NewIntObj(archive->isPublic ? 1 : 0));
    appendPair(list, "-case", Tcl_NewIntObj(archive->caseFlag ? 1 : 0));
    // Must follow the last read of the record. The list holds copies of the path and numbers, so
    // it stays valid afterwards.
    archive->release();
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// The word count, command name included, picks the form: 1 lists the mounts, 2 describes one, 3
// mounts a file and 4 names the kind of source first. For example, "::zvfs::mount -data $bytes /m"
// has 4 words, so the source is word 2 and the mount point word 3.
int mountCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 1) {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        vfsListMounts(interp, list);
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    if (objc == 2) {
        return mountInfo(interp, Tcl_GetString(objv[1]));
    }
    if (objc > 4) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    // The lookup below stores a position in the options table, so both must keep the same order.
    // Its flags of 0 also accept unique abbreviations: "-d" selects -data.
    enum { OPT_FILE, OPT_DATA };
    static const char *const options[] = {"-file", "-data", nullptr};
    int option = OPT_FILE;
    Tcl_Obj *source = objv[1];
    Tcl_Obj *mountPoint = objv[2];
    if (objc == 4) {
        if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        source = objv[2];
        mountPoint = objv[3];
    }
    Tcl_ResetResult(interp);
    if (option == OPT_FILE) {
        // The returned pointer serves only as a success flag; no reference is dropped here, unlike
        // after the retained lookups.
        return vfsMountFile(interp, source, mountPoint, nullptr, 0, 1) != nullptr ? TCL_OK : TCL_ERROR;
    }
    Tcl_Size length = 0;
    const unsigned char *bytes = Tcl_GetBytesFromObj(interp, source, &length);
    if (bytes == nullptr) {
        return TCL_ERROR;
    }
    if (length == 0) {
        return TCL_ERROR;
    }
    ZvfsArchive *archive = zvfsMountMemory(interp, bytes, size_t(length), Tcl_GetString(mountPoint), nullptr,
                                           0, 1, false);
    return archive != nullptr ? TCL_OK : TCL_ERROR;
}

int unmountCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "mountdir");
        return TCL_ERROR;
    }
    return vfsUnmount(interp, Tcl_GetString(objv[1]));
}

// A name that is not found gives 0, not an error. The node is ignored; a found archive comes with
// a reference that has to be released.
int existsCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "filename");
        return TCL_ERROR;
    }
    const ZvfsNode *node = nullptr;
    ZvfsArchive *archive = zvfsLookupRetained(objv[1], &node, nullptr, false);
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(archive != nullptr));
    if (archive != nullptr) {
        archive->release();
    }
    return TCL_OK;
}

int infoCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "filename");
        return TCL_ERROR;
    }
    const ZvfsNode *node = nullptr;
    ZvfsArchive *archive = zvfsLookupRetained(objv[1], &node, nullptr, false);
    // An unknown name is not an error either: the command succeeds and sets no result.
    if (archive == nullptr) {
        return TCL_OK;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // The node is read only while the archive's reference is held, so the release comes after the
    // last use of both.
    if (node->type == ZVFS_NODE_DIRECTORY) {
        appendPair(list, "-type", Tcl_NewStringObj("directory", -1));
    } else if (node->type == ZVFS_NODE_FILE) {
        appendPair(list, "-type", Tcl_NewStringObj("file", -1));
        appendPair(list, "-size", Tcl_NewWideIntObj(node->size));
        appendPair(list, "-compsize", Tcl_NewWideIntObj(node->compSize));
        appendPair(list, "-offset", Tcl_NewWideIntObj(Tcl_WideInt(node->offset)));
    } else {
        appendPair(list, "-type", Tcl_NewStringObj("unknown", -1));
    }
    appendPair(list, "-archive", Tcl_NewStringObj(archive->id.data(), int(archive->id.size())));
    archive->release();
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* ::zvfs::passphrase ?text?: 1 when the engine has a built-in pass phrase
 * (with text: when it is text), else 0. */
int passphraseCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?text?");
        return TCL_ERROR;
    }
    int length = 0;
    const char *built = vfsDefaultPassphrase(&length);
    bool answer = length > 0;
    // Without a built-in phrase the text is never compared, so even an empty text, whose length
    // would match, answers 0.
    if (answer && objc == 2) {
        Tcl_Size given = 0;
        const char *text = Tcl_GetStringFromObj(objv[1], &given);
        // Lengths are compared first, which keeps memcmp within both buffers: 3 bytes against a
        // phrase of 4 gives 0 without reading either.
        answer = given == Tcl_Size(length) && memcmp(text, built, size_t(length)) == 0;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(answer));
    return TCL_OK;
}

} // namespace

extern "C" int zvfsPackageInit(Tcl_Interp *interp)
{
    // Refused before any command is created, so a safe interpreter is left unchanged.
    if (Tcl_IsSafe(interp)) {
        return TCL_ERROR;
    }
    // Runs before the commands exist, so no script can call one ahead of it.
    zvfsEnsureRegistered();
    Tcl_CreateObjCommand(interp, "::zvfs::mount", mountCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zvfs::unmount", unmountCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zvfs::exists", existsCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zvfs::info", infoCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::zvfs::passphrase", passphraseCmd, nullptr, nullptr);
    // Comes last, so the package counts as present only once its commands are in place.
    return Tcl_PkgProvide(interp, "zvfs", VORN_ZVFS_VERSION);
}
