/*
 * zvfs_fs.cpp -- what Tcl sees of the mounted archives: the read-only
 * filesystem "zvfs" (stat, access, open, glob, volumes; every change fails
 * with EROFS) and the member
 * channel "zvfschan" that delivers a member's bytes, stored or inflated.
 * The mount table and the archive reader live in zvfs_mount.cpp and
 * zvfs_reader.cpp.
 */
#include <errno.h>
#include <limits.h>
#include <string.h>

#include "vornpkg/guard.h"
#include "zvfs_internal.h"
#include "zvfs_platform.h"

Tcl_Obj *zvfsVolumeList();

namespace {

/* ---- The member channel ---- */

struct MemberChannel {
    ZvfsMember *member;
    Tcl_Channel channel;
};

int memberClose2(ClientData instanceData, Tcl_Interp *, int flags)
{
    if ((flags & (TCL_CLOSE_READ | TCL_CLOSE_WRITE)) != 0) {
        return EINVAL;
    }
    auto *rec = static_cast<MemberChannel *>(instanceData);
    zvfsMemberClose(rec->member);
    delete rec;
    return 0;
}

int memberInput(ClientData instanceData, char *buf, int toRead, int *errorCodePtr)
{
    auto *rec = static_cast<MemberChannel *>(instanceData);
    Tcl_WideInt got = zvfsMemberRead(rec->member, buf, size_t(toRead > 0 ? toRead : 0));
    if (got < 0) {
        *errorCodePtr = zvfsMemberError(rec->member);
        return -1;
    }
    return int(got);
}

int memberOutput(ClientData, const char *, int, int *errorCodePtr)
{
    *errorCodePtr = EINVAL;
    return -1;
}

Tcl_WideInt memberWideSeek(ClientData instanceData, Tcl_WideInt offset, int mode, int *errorCodePtr)
{
    auto *rec = static_cast<MemberChannel *>(instanceData);
    Tcl_WideInt result = zvfsMemberSeek(rec->member, offset, mode);
    if (result < 0) {
        *errorCodePtr = zvfsMemberError(rec->member) != 0 ? zvfsMemberError(rec->member) : EINVAL;
        return -1;
    }
    return result;
}

int memberSeek(ClientData instanceData, long offset, int mode, int *errorCodePtr)
{
    Tcl_WideInt result = memberWideSeek(instanceData, offset, mode, errorCodePtr);
    return result < 0 ? -1 : int(result);
}

void memberWatch(ClientData, int)
{
}

int memberBlockMode(ClientData, int)
{
    return 0;
}

int memberGetHandle(ClientData, int, ClientData *)
{
    return TCL_ERROR;
}

int memberTruncate(ClientData, Tcl_WideInt)
{
    return EINVAL;
}

const Tcl_ChannelType memberChannelType = {
    "zvfschan",
    TCL_CHANNEL_VERSION_5,
    TCL_CLOSE2PROC,
    memberInput,
    memberOutput,
    memberSeek,
    nullptr, /* set option */
    nullptr, /* get option */
    memberWatch,
    memberGetHandle,
    memberClose2,
    memberBlockMode,
    nullptr, /* flush */
    nullptr, /* handler */
    memberWideSeek,
    nullptr, /* thread action */
    memberTruncate,
};

/* Channel buffer of member channels of this size or more: large enough that
 * a whole-member read costs few driver calls. Smaller members (the scripts
 * sourced at start-up) keep Tcl's default buffer, whose one page is reused
 * read after read: a buffer as large as the member would fault in a fresh
 * page for every 4 KB read. */
constexpr int kMemberBuffer = 65536;

/* ---- The filesystem ---- */

int fsPathInFilesystem(Tcl_Obj *pathPtr, ClientData *)
{
    const ZvfsNode *node = nullptr;
    int prefixes = 0;
    ZvfsArchive *archive = zvfsLookupRetained(pathPtr, &node, &prefixes, false);
    if (archive != nullptr) {
        archive->release();
    }
    return (node != nullptr || prefixes > 0) ? TCL_OK : -1;
}

Tcl_Obj *fsSeparator(Tcl_Obj *)
{
    return Tcl_NewStringObj("/", 1);
}

int fsStat(Tcl_Obj *pathPtr, Tcl_StatBuf *buf)
{
    const ZvfsNode *node = nullptr;
    ZvfsArchive *archive = zvfsLookupRetained(pathPtr, &node, nullptr, false);
    if (archive == nullptr) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    VornP_fillStat(buf, node->type == ZVFS_NODE_DIRECTORY, node->size);
    archive->release();
    return 0;
}

int fsAccess(Tcl_Obj *pathPtr, int mode)
{
    if (mode & (W_OK | X_OK)) {
        Tcl_SetErrno((mode & W_OK) ? EROFS : EACCES);
        return -1;
    }
    const ZvfsNode *node = nullptr;
    ZvfsArchive *archive = zvfsLookupRetained(pathPtr, &node, nullptr, false);
    if (archive == nullptr) {
        Tcl_SetErrno(ENOENT);
        return -1;
    }
    archive->release();
    return 0;
}

/* ---- Changes: the archive file system is read-only ---- */

int readOnly()
{
    Tcl_SetErrno(EROFS);
    return -1;
}

int readOnlyWithPath(Tcl_Obj *pathPtr, Tcl_Obj **errorPtr)
{
    if (errorPtr != nullptr) {
        *errorPtr = pathPtr;
        Tcl_IncrRefCount(pathPtr);
    }
    return readOnly();
}

int fsCreateDirectory(Tcl_Obj *)
{
    return readOnly();
}

int fsRemoveDirectory(Tcl_Obj *pathPtr, int, Tcl_Obj **errorPtr)
{
    return readOnlyWithPath(pathPtr, errorPtr);
}

int fsDeleteFile(Tcl_Obj *)
{
    return readOnly();
}

int fsCopyFile(Tcl_Obj *, Tcl_Obj *)
{
    return readOnly();
}

int fsRenameFile(Tcl_Obj *, Tcl_Obj *)
{
    return readOnly();
}

int fsCopyDirectory(Tcl_Obj *pathPtr, Tcl_Obj *, Tcl_Obj **errorPtr)
{
    return readOnlyWithPath(pathPtr, errorPtr);
}

int fsUtime(Tcl_Obj *, struct utimbuf *)
{
    return readOnly();
}

Tcl_Channel fsOpenFileChannel(Tcl_Interp *interp, Tcl_Obj *pathPtr, int mode, int)
{
    if (VornP_openModeWrites(mode)) {
        Tcl_SetErrno(EROFS);
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": %s", Tcl_GetString(pathPtr),
                                                   Tcl_PosixError(interp)));
        }
        return nullptr;
    }
    const ZvfsNode *node = nullptr;
    ZvfsArchive *archive = zvfsLookupRetained(pathPtr, &node, nullptr, true);
    if (archive == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("file not found in archive", -1));
        }
        Tcl_SetErrno(ENOENT);
        return nullptr;
    }
    Tcl_Channel channel = nullptr;
    if (node->type == ZVFS_NODE_DIRECTORY) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("couldn't open \"%s\": illegal operation on a directory",
                                                   Tcl_GetString(pathPtr)));
        }
        Tcl_SetErrno(EISDIR);
    } else {
        std::string message;
        ZvfsMember *member = zvfsMemberOpenWithMessage(archive, node, &message);
        if (member == nullptr) {
            if (interp != nullptr) {
                Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), int(message.size())));
            }
            Tcl_SetErrno(EIO);
        } else {
            auto *rec = new MemberChannel{member, nullptr};
            char name[40];
            snprintf(name, sizeof name, "zchan%ld", zvfsNextNameNumber());
            channel = Tcl_CreateChannel(&memberChannelType, name, rec, TCL_READABLE);
            rec->channel = channel;
            if (node->zip64 || node->size >= uint32_t(kMemberBuffer)) {
                Tcl_SetChannelBufferSize(channel, kMemberBuffer);
            }
        }
    }
    /* Drop the look-up's reservation: the member holds its own. */
    archive->openChannels.fetch_sub(1);
    archive->release();
    return channel;
}

/* Hidden, as on Unix disks: a name that starts with ".". */
bool isHiddenName(std::string_view name)
{
    return !name.empty() && name[0] == '.';
}

bool asksHidden(const Tcl_GlobTypeData *types)
{
    return types != nullptr && (types->perm & TCL_GLOB_PERM_HIDDEN) != 0;
}

/* The type filter (directory, file) and the hidden attribute; the other
 * permissions are not consulted. */
bool passesTypes(const ZvfsNode *node, std::string_view name, Tcl_GlobTypeData *types)
{
    if (types == nullptr) {
        return true;
    }
    if (asksHidden(types) && !isHiddenName(name)) {
        return false;
    }
    if (types->type == 0) {
        return true;
    }
    int bit = node->type == ZVFS_NODE_DIRECTORY ? TCL_GLOB_TYPE_DIR : TCL_GLOB_TYPE_FILE;
    return (types->type & bit) != 0;
}

/* As native globbing does, hidden entries come only for a pattern that
 * starts with "." (plain or escaped) or a filter that asks for them. */
bool matchesHidden(const char *pattern, const Tcl_GlobTypeData *types)
{
    return pattern[0] == '.' || (pattern[0] == '\\' && pattern[1] == '.') || asksHidden(types);
}

bool sameSeparatedText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        bool sa = a[i] == '/' || a[i] == '\\';
        bool sb = b[i] == '/' || b[i] == '\\';
        if (sa != sb || (!sa && a[i] != b[i])) {
            return false;
        }
    }
    return true;
}

Tcl_Obj *joinChild(Tcl_Obj *dir, const char *name, int length)
{
    /* A name beginning with "~" would be joined as a home directory (an
     * absolute path): it goes in as "./~name", as native globbing does. */
    Tcl_Obj *joined;
    {
        vorn::ObjRef child(Tcl_NewStringObj(length > 0 && name[0] == '~' ? "./" : "", -1));
        Tcl_AppendToObj(child.get(), name, length);
        Tcl_Obj *parts[] = {child.get()};
        joined = Tcl_FSJoinToPath(dir, 1, parts);
    }
    return joined;
}

int fsMatchInDirectory(Tcl_Interp *, Tcl_Obj *resultPtr, Tcl_Obj *pathPtr, const char *pattern,
                       Tcl_GlobTypeData *types)
{
    if (types != nullptr && (types->type & TCL_GLOB_TYPE_MOUNT)) {
        std::string dir = zvfsNormalisedPath(pathPtr);
        if (dir.empty()) {
            return TCL_OK;
        }
        std::vector<std::string> found;
        zvfsForEachMountPoint([&](const std::string &mountPoint) {
            size_t slash = mountPoint.find_last_of("/\\");
            if (slash == std::string::npos || slash + 1 >= mountPoint.size()) {
                return;
            }
            /* The parent of "/m" is "/", not the empty text. */
            std::string_view parent(mountPoint.data(), slash == 0 ? 1 : slash);
            const char *last = mountPoint.c_str() + slash + 1;
            if (sameSeparatedText(parent, dir) && (pattern == nullptr || Tcl_StringCaseMatch(last, pattern, 0))) {
                found.emplace_back(last);
            }
        });
        for (const std::string &name : found) {
            Tcl_ListObjAppendElement(nullptr, resultPtr, joinChild(pathPtr, name.data(), int(name.size())));
        }
        return TCL_OK;
    }
    const ZvfsNode *node = nullptr;
    ZvfsArchive *archive = zvfsLookupRetained(pathPtr, &node, nullptr, false);
    if (archive == nullptr) {
        return TCL_OK;
    }
    if (pattern == nullptr) {
        if (passesTypes(node, node->name, types)) {
            Tcl_ListObjAppendElement(nullptr, resultPtr, pathPtr);
        }
    } else if (node->type == ZVFS_NODE_DIRECTORY) {
        const bool hidden = matchesHidden(pattern, types);
        zvfsEntriesOf(node).forEach([&](const ZvfsNode &child) {
            if ((hidden || !isHiddenName(child.name)) && passesTypes(&child, child.name, types) &&
                Tcl_StringCaseMatch(child.name.c_str(), pattern, 0)) {
                Tcl_ListObjAppendElement(nullptr, resultPtr,
                                         joinChild(pathPtr, child.name.data(), int(child.name.size())));
            }
        });
    }
    archive->release();
    return TCL_OK;
}

Tcl_Obj *fsListVolumes()
{
    Tcl_Obj *list = zvfsVolumeList();
    if (list != nullptr) {
        Tcl_IncrRefCount(list);
    }
    return list;
}

/* The path values the filesystem makes itself (zvfsNormalPathObj) carry
 * their normal form as its internal representation; the values Tcl assigns
 * to it have none. */
ClientData fsDupInternalRep(ClientData clientData)
{
    return new (std::nothrow) std::string(*static_cast<std::string *>(clientData));
}

void fsFreeInternalRep(ClientData clientData)
{
    delete static_cast<std::string *>(clientData);
}

Tcl_Obj *fsInternalToNormalized(ClientData clientData)
{
    const auto *normal = static_cast<std::string *>(clientData);
    return Tcl_NewStringObj(normal->data(), int(normal->size()));
}

} // namespace

const Tcl_Filesystem zvfsFilesystem = {
    "zvfs",
    sizeof(Tcl_Filesystem),
    TCL_FILESYSTEM_VERSION_1,
    fsPathInFilesystem,
    fsDupInternalRep,
    fsFreeInternalRep,
    fsInternalToNormalized,
    nullptr, /* create internal rep */
    nullptr, /* normalize path */
    nullptr, /* filesystem path type */
    fsSeparator,
    fsStat,
    fsAccess,
    fsOpenFileChannel,
    fsMatchInDirectory,
    fsUtime,
    nullptr, /* link */
    fsListVolumes,
    nullptr, /* file attribute strings */
    nullptr, /* file attributes get */
    nullptr, /* file attributes set */
    fsCreateDirectory,
    fsRemoveDirectory,
    fsDeleteFile,
    fsCopyFile,
    fsRenameFile,
    fsCopyDirectory,
    nullptr, /* lstat */
    nullptr, /* load file */
    nullptr, /* get cwd */
    nullptr, /* chdir */
};
