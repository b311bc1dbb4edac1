/*
 * zvfs_mount.cpp -- the process-wide mount table of the archive file
 * system: mounting file and memory archives, mount identifiers, the
 * longest-mount-point path look-up, unmounting, and the archive's readable
 * stream as a Tcl channel. Reading archives is zvfs_reader.cpp; what Tcl
 * sees of the mounts is zvfs_fs.cpp.
 */
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "vornpkg/guard.h"
#include "vorn/crypto.h"
#include "zvfs_internal.h"
#include "zvfs_platform.h"

namespace {

/* The table: mounts in the order they were made (the look-up's tie-break),
 * guarded by tableMutex; walks for globbing take it too. */
vorn::Mutex tableMutex;
std::vector<ZvfsArchive *> mounts;
bool registered = false;
bool leaveAtExit = false;

vorn::Mutex volumeMutex;
std::vector<std::string> volumes;

vorn::Mutex counterMutex;
long nameCounter = 0;

bool sameSeparator(char a, char b)
{
    bool sa = a == '/' || a == '\\';
    bool sb = b == '/' || b == '\\';
    return sa ? sb : a == b;
}

/* True when mountPoint names path or a directory above it, compared by
 * whole components ("/" and "\" equal). *rest gets the remainder. */
bool mountPrefix(const std::string &mountPoint, std::string_view path, std::string_view *rest)
{
    size_t n = mountPoint.size();
    if (n == 0 || n > path.size()) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if (!sameSeparator(mountPoint[i], path[i])) {
            return false;
        }
    }
    bool rootLike = mountPoint[n - 1] == '/' || mountPoint[n - 1] == '\\';
    if (n < path.size() && !rootLike && path[n] != '/' && path[n] != '\\') {
        return false;
    }
    *rest = path.substr(n);
    return true;
}

/* True for a path written in its own normal form: absolute, "/" between
 * components, none of them empty, "." or "..", no trailing separator. */
bool plainAbsolute(std::string_view path)
{
    size_t n = path.size();
    if (n < 2 || path[0] != '/' || path[n - 1] == '/') {
        return false;
    }
    /* One pass: each "/" must start a component that is not empty, "."
     * or ".." (the text past the end reads as a "/"). */
    const char *p = path.data();
    auto at = [p, n](size_t i) { return i < n ? p[i] : '/'; };
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        if (c == '\\') {
            return false;
        }
        if (c == '/') {
            char c1 = at(i + 1);
            if (c1 == '/') {
                return false;
            }
            if (c1 == '.') {
                char c2 = at(i + 2);
                if (c2 == '/' || (c2 == '.' && at(i + 3) == '/')) {
                    return false;
                }
            }
        }
    }
    return true;
}

/* The VFS root when nothing native can lie below it, else empty: set once
 * by the root's computation (zvfsSetFileBackedRoot). */
vorn::Mutex rootMutex;
std::string fileRoot;

std::string_view fileBackedRoot()
{
    vorn::Lock lock(rootMutex);
    return fileRoot;
}

/* True for a path in normal form at or below the file-backed root (plain:
 * plainAbsolute(path), when already known). */
bool belowFileRoot(std::string_view path, int plain = -1)
{
    std::string_view root = fileBackedRoot();
    return !root.empty() && path.size() >= root.size() && path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/') &&
           (plain < 0 ? plainAbsolute(path) : plain != 0);
}

/* True when a path, written in normal form, cannot lie in a mounted
 * archive whatever its normal form: every mount point is below the
 * file-backed root and the path does not name "/.vorn/vfs". Tcl's native
 * normalisation only resolves the directories that exist, and none exists
 * below the executable file; so a path whose normal form lies below the
 * root must spell out the ".vorn/vfs" part after the executable or one of
 * its directories itself. Answers the look-ups of native paths without
 * normalising them. */
bool outsideEveryMount(std::string_view path, bool plain)
{
    if (!plain || path.find("/.vorn/vfs") != std::string_view::npos) {
        return false;
    }
    std::string_view root = fileBackedRoot();
    if (root.empty()) {
        return false;
    }
    vorn::Lock lock(tableMutex);
    for (ZvfsArchive *archive : mounts) {
        const std::string &point = archive->mountPoint;
        if (point.size() <= root.size() || point.compare(0, root.size(), root) != 0 || point[root.size()] != '/') {
            return false;
        }
    }
    return true;
}

/* The normalised absolute form of a path value (as Tcl's filesystem sees
 * it); empty when it cannot be normalised. A path already in normal form
 * below a mount point, below the file-backed root, or below the executable
 * when a mount point shows the executable's path to be normal, is its own
 * normal form (mount points are stored normalised, and nothing below them
 * or below the executable file is a native file or link): taken as it is,
 * without Tcl's native normalisation, which walks every directory above
 * with access and readlink calls each time. */
std::string normalisedPath(Tcl_Obj *path, std::string_view view, bool plain)
{
    if (belowFileRoot(view, plain)) {
        return std::string(view);
    }
    if (plain) {
        /* The executable is a file: nothing below it exists natively, so a
         * path below it is its own normal form when the executable's path
         * is (a mount point below it shows that it is). */
        const char *exe = Tcl_GetNameOfExecutable();
        std::string_view exeView = exe != nullptr ? std::string_view(exe) : std::string_view();
        bool belowExe = !exeView.empty() && view.size() > exeView.size() && view[exeView.size()] == '/' &&
                        view.compare(0, exeView.size(), exeView) == 0;
        vorn::Lock lock(tableMutex);
        for (ZvfsArchive *archive : mounts) {
            std::string_view rest;
            if (mountPrefix(archive->mountPoint, view, &rest)) {
                return std::string(view);
            }
            const std::string &point = archive->mountPoint;
            if (belowExe && point.size() > exeView.size() && point[exeView.size()] == '/' &&
                point.compare(0, exeView.size(), exeView) == 0) {
                return std::string(view);
            }
        }
    }
    Tcl_Obj *normal = Tcl_FSGetNormalizedPath(nullptr, path);
    if (normal == nullptr) {
        return std::string();
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(normal, &length);
    return std::string(text, size_t(length));
}

std::string normalisedPath(Tcl_Obj *path)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(path, &length);
    std::string_view view(text, size_t(length));
    return normalisedPath(path, view, plainAbsolute(view));
}

/* True for a relative path of plain names: "a" or "a/b", none of them
 * empty, ".", ".." or beginning with "~" (which `file join` treats as a
 * home directory). */
bool plainTail(std::string_view tail)
{
    size_t start = 0;
    for (size_t i = 0; i <= tail.size(); i++) {
        if (i < tail.size() && tail[i] == '\\') {
            return false;
        }
        if (i == tail.size() || tail[i] == '/') {
            std::string_view part = tail.substr(start, i - start);
            if (part.empty() || part == "." || part == ".." || part[0] == '~') {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

std::string normalisedPath(const char *text)
{
    vorn::ObjRef obj(Tcl_NewStringObj(text, -1));
    return normalisedPath(obj.get());
}

/* The look-up proper, over a normalised path; the caller holds tableMutex. */
const ZvfsNode *lookupLocked(std::string_view path, ZvfsArchive **archivePtr, int *countPtr)
{
    VORN_ASSERT(tableMutex.heldByThisThread());
    const ZvfsNode *best = nullptr;
    ZvfsArchive *bestArchive = nullptr;
    size_t bestLength = 0;
    int count = 0;
    if (!path.empty() && path.size() <= 65535) {
        for (ZvfsArchive *archive : mounts) {
            std::string_view rest;
            if (!mountPrefix(archive->mountPoint, path, &rest)) {
                continue;
            }
            count++;
            const ZvfsNode *node = zvfsTreeLookup(&archive->root, rest);
            if (node != nullptr && (best == nullptr || archive->mountPoint.size() > bestLength)) {
                best = node;
                bestArchive = archive;
                bestLength = archive->mountPoint.size();
            }
        }
    }
    if (archivePtr != nullptr) {
        *archivePtr = bestArchive;
    }
    if (countPtr != nullptr) {
        *countPtr = count;
    }
    return best;
}

void exitHandler(ClientData)
{
    Tcl_FSUnregister(&zvfsFilesystem);
    std::vector<ZvfsArchive *> gone;
    bool leave = false;
    {
        vorn::Lock lock(tableMutex);
        gone.swap(mounts);
        registered = false;
        leave = leaveAtExit;
    }
    {
        vorn::Lock lock(volumeMutex);
        volumes.clear();
    }
    /* Member channels still open keep their archive alive until closed. */
    for (ZvfsArchive *archive : gone) {
        archive->mounted = false;
        if (!leave) {
            archive->release();
        }
    }
}

/* Reads a Tcl channel at offsets: seeks only when the position differs, so
 * sequential reads go straight through the channel's buffer. */
class ChannelSource final : public ZvfsSource {
public:
    explicit ChannelSource(Tcl_Channel channel) : channel_(channel) {}
    ~ChannelSource() override { Tcl_Close(nullptr, channel_); }

    int64_t readAt(uint64_t offset, void *buffer, size_t n) override
    {
        if (int64_t(offset) != position_) {
            if (Tcl_Seek(channel_, Tcl_WideInt(offset), SEEK_SET) != Tcl_WideInt(offset)) {
                position_ = -1;
                return -1;
            }
            position_ = int64_t(offset);
        }
        size_t done = 0;
        char *out = static_cast<char *>(buffer);
        while (done < n) {
            int want = n - done > size_t(INT_MAX / 2) ? INT_MAX / 2 : int(n - done);
            int got = Tcl_Read(channel_, out + done, want);
            if (got < 0) {
                position_ = -1;
                return done > 0 ? int64_t(done) : -1;
            }
            done += size_t(got);
            position_ += got;
            if (got < want) {
                break;
            }
        }
        return int64_t(done);
    }

    int64_t size() override
    {
        Tcl_WideInt end = Tcl_Seek(channel_, 0, SEEK_END);
        position_ = end;
        return end;
    }

private:
    Tcl_Channel channel_;
    int64_t position_ = 0;
};

/* Binary, blocking: the settings every archive channel needs. */
void configureBinary(Tcl_Channel channel)
{
    Tcl_SetChannelOption(nullptr, channel, "-translation", "binary");
    Tcl_SetChannelOption(nullptr, channel, "-blocking", "1");
}

/* A native file's channel read by positioned reads on its descriptor; the
 * channel only keeps the file open. */
class DescriptorSource final : public ZvfsSource {
public:
    DescriptorSource(Tcl_Channel channel, intptr_t descriptor) : channel_(channel), descriptor_(descriptor) {}
    ~DescriptorSource() override { Tcl_Close(nullptr, channel_); }
    int64_t readAt(uint64_t offset, void *buffer, size_t n) override
    {
        return VornP_readAt(descriptor_, buffer, n, offset);
    }
    int64_t size() override { return VornP_fileSize(descriptor_); }

private:
    Tcl_Channel channel_;
    intptr_t descriptor_;
};

Tcl_Channel openFileChannel(Tcl_Obj *path)
{
    Tcl_Channel channel = Tcl_FSOpenFileChannel(nullptr, path, "r", 0);
    if (channel != nullptr) {
        configureBinary(channel);
    }
    return channel;
}

/* A readable source over the file a path value names. */
std::unique_ptr<ZvfsSource> openChannelSource(Tcl_Obj *path)
{
    Tcl_Channel channel = openFileChannel(path);
    if (channel == nullptr) {
        return nullptr;
    }
    /* A file of the native filesystem is read with positioned reads on its
     * descriptor; anything else (a member of another archive, a channel of
     * another filesystem) through the channel. */
    ClientData handle = nullptr;
    if (strcmp(Tcl_GetChannelType(channel)->typeName, "file") == 0 &&
        Tcl_GetChannelHandle(channel, TCL_READABLE, &handle) == TCL_OK) {
        return std::make_unique<DescriptorSource>(channel, reinterpret_cast<intptr_t>(handle));
    }
    return std::make_unique<ChannelSource>(channel);
}

void setMessage(Tcl_Interp *interp, const char *message)
{
    if (interp != nullptr && message != nullptr && message[0] != '\0') {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
    }
}

} // namespace

std::unique_ptr<ZvfsSource> zvfsOpenChannelSource(const std::string &path)
{
    vorn::ObjRef obj(Tcl_NewStringObj(path.data(), int(path.size())));
    return openChannelSource(obj.get());
}

bool zvfsHasEncryptionTrailer(Tcl_Obj *path)
{
    auto hasTrailer = [](ZvfsSource &source) {
        int64_t total = source.size();
        char magic[4];
        return total >= 16 && source.readAt(uint64_t(total) - 16, magic, 4) == 4 && memcmp(magic, "QZVF", 4) == 0;
    };
    /* A native file is read through a descriptor of its own (no channel to
     * set up); anything else through a channel on the value itself, which
     * keeps its normalisation. */
    const Tcl_Filesystem *filesystem = Tcl_FSGetFileSystemForPath(path);
    if (filesystem != nullptr && strcmp(filesystem->typeName, "native") == 0) {
        const char *native = static_cast<const char *>(Tcl_FSGetNativePath(path));
        intptr_t descriptor = native != nullptr ? VornP_openReadOnly(native) : -1;
        if (descriptor < 0) {
            return false;
        }
        ZvfsDescriptorSource source(descriptor);
        bool found = hasTrailer(source);
        VornP_closeFile(descriptor);
        return found;
    }
    std::unique_ptr<ZvfsSource> source = openChannelSource(path);
    return source && hasTrailer(*source);
}

bool zvfsPlainAbsolute(std::string_view path)
{
    return plainAbsolute(path);
}

bool zvfsKnownNormal(std::string_view path)
{
    return belowFileRoot(path);
}

void zvfsSetFileBackedRoot(const std::string &root)
{
    vorn::Lock lock(rootMutex);
    if (fileRoot.empty() && plainAbsolute(root)) {
        fileRoot = root;
    }
}

std::string zvfsNormalisedPath(Tcl_Obj *path)
{
    return normalisedPath(path);
}

Tcl_Obj *zvfsNormalPathObj(std::string_view path)
{
    if (!belowFileRoot(path)) {
        return nullptr;
    }
    {
        vorn::Lock lock(tableMutex);
        bool held = false;
        for (ZvfsArchive *archive : mounts) {
            std::string_view rest;
            if (mountPrefix(archive->mountPoint, path, &rest)) {
                held = true;
                break;
            }
        }
        if (!held) {
            return nullptr;
        }
    }
    auto *rep = new (std::nothrow) std::string(path);
    if (rep == nullptr) {
        return nullptr;
    }
    Tcl_Obj *value = Tcl_FSNewNativePath(&zvfsFilesystem, rep);
    if (value == nullptr) {
        delete rep;
    }
    return value;
}

Tcl_Obj *zvfsJoinPath(Tcl_Obj *base, const char *tail)
{
    int baseLength = 0;
    const char *baseText = Tcl_GetStringFromObj(base, &baseLength);
    std::string_view tailView(tail);
    if (!tailView.empty() && plainTail(tailView)) {
        std::string joined;
        joined.reserve(size_t(baseLength) + 1 + tailView.size());
        joined.append(baseText, size_t(baseLength));
        joined += '/';
        joined.append(tailView);
        Tcl_Obj *value = zvfsNormalPathObj(joined);
        if (value != nullptr) {
            return value;
        }
    }
    vorn::ObjRef part(Tcl_NewStringObj(tail, -1));
    Tcl_Obj *parts[] = {part.get()};
    return Tcl_FSJoinToPath(base, 1, parts);
}

long zvfsNextNameNumber()
{
    vorn::Lock lock(counterMutex);
    return nameCounter++;
}

void zvfsLeaveArchivesAtExit()
{
    vorn::Lock lock(tableMutex);
    leaveAtExit = true;
}

void zvfsEnsureRegistered()
{
    vorn::Lock lock(tableMutex);
    if (!registered) {
        Tcl_FSRegister(nullptr, &zvfsFilesystem);
        Tcl_CreateExitHandler(exitHandler, nullptr);
        registered = true;
    }
}

ZvfsArchive *zvfsLookupRetained(Tcl_Obj *path, const ZvfsNode **nodePtr, int *prefixCountPtr,
                                bool reserveChannel)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(path, &length);
    std::string_view view(text, size_t(length));
    bool plain = plainAbsolute(view);
    std::string normal;
    if (!outsideEveryMount(view, plain)) {
        normal = normalisedPath(path, view, plain);
    }
    vorn::Lock lock(tableMutex);
    ZvfsArchive *archive = nullptr;
    const ZvfsNode *node = lookupLocked(normal, &archive, prefixCountPtr);
    if (nodePtr != nullptr) {
        *nodePtr = node;
    }
    if (archive != nullptr) {
        archive->retain();
        if (reserveChannel) {
            archive->openChannels.fetch_add(1);
        }
    }
    return archive;
}

void zvfsForEachMountPointImpl(void (*fn)(void *, const std::string &), void *clientData)
{
    vorn::Lock lock(tableMutex);
    for (ZvfsArchive *archive : mounts) {
        fn(clientData, archive->mountPoint);
    }
}

ZvfsArchive *zvfsMountMemory(Tcl_Interp *interp, const unsigned char *bytes, size_t length,
                             const char *mountPoint, const char *passphrase, int passLength,
                             int commandMounted, bool borrow)
{
    ZvfsArchive *archive = zvfsNewMemoryArchive(bytes, length, borrow);
    if (archive == nullptr) {
        setMessage(interp, "out of memory");
        return nullptr;
    }
    int rc = vfsArchiveOpen(interp, archive, mountPoint, passphrase, passLength, commandMounted);
    archive->release();
    return rc == 0 ? archive : nullptr;
}

extern "C" {

int vfsArchiveOpen(Tcl_Interp *interp, ZvfsArchive *archive, const char *mountPoint,
                   const char *passphrase, int passLength, int commandMounted)
{
    zvfsEnsureRegistered();
    bool empty = archive->kind == ZVFS_ARCHIVE_MEMORY && archive->length == 0 && passphrase == nullptr;
    if (!empty) {
        if (passphrase != nullptr) {
            size_t n = passLength < 0 ? strlen(passphrase) : size_t(passLength);
            if (!zvfsReadTrailer(archive, reinterpret_cast<const uint8_t *>(passphrase), n)) {
                setMessage(interp, "invalid encryption signature");
                return 1;
            }
        }
        const char *message = "";
        if (!zvfsReadDirectory(archive, &message)) {
            setMessage(interp, message);
            return 1;
        }
    }
    if (mountPoint == nullptr || mountPoint[0] == '\0') {
        return 1;
    }
    /* Mount points are kept normalised, as the paths they are compared
     * with are: a relative or symlinked mount point still matches. */
    std::string point = normalisedPath(mountPoint);
    if (point.empty()) {
        return 1;
    }
    char id[40];
    snprintf(id, sizeof id, "%s%ld", commandMounted ? "zvfs" : "ifs", zvfsNextNameNumber());
    {
        vorn::Lock lock(tableMutex);
        for (ZvfsArchive *other : mounts) {
            if (other->id == id) {
                return 1;
            }
        }
        archive->mountPoint = point;
        archive->id = id;
        archive->commandMounted = commandMounted ? 1 : 0;
        archive->mounted = true;
        archive->retain();
        mounts.push_back(archive);
    }
    if (archive->volume) {
        vorn::Lock lock(volumeMutex);
        volumes.push_back(point);
    }
    Tcl_FSMountsChanged(&zvfsFilesystem);
    if (commandMounted && interp != nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(id, -1));
    }
    /* The table holds its own reference; the caller's one is dropped by the
     * mount functions, which return a borrowed record. */
    return 0;
}

ZvfsArchive *vfsMountFile(Tcl_Interp *interp, Tcl_Obj *path, Tcl_Obj *mountPoint, const char *passphrase,
                          int passLength, int commandMounted)
{
    if (path == nullptr || mountPoint == nullptr) {
        return nullptr;
    }
    auto *archive = new (std::nothrow) ZvfsArchive();
    if (archive == nullptr) {
        setMessage(interp, "out of memory");
        return nullptr;
    }
    archive->kind = ZVFS_ARCHIVE_FILE;
    archive->path = normalisedPath(path);
    if (!archive->path.empty()) {
        /* A file of the native filesystem is opened once, for the whole
         * mount; anything else (a member of another archive, a file of
         * another filesystem) is read through a channel per reader. */
        /* Through the value itself when it names the path as it is: it
         * keeps the normalisation just made. */
        vorn::ObjRef normal(strcmp(Tcl_GetString(path), archive->path.c_str()) == 0
                                ? path
                                : Tcl_NewStringObj(archive->path.data(), int(archive->path.size())));
        const char *native = static_cast<const char *>(Tcl_FSGetNativePath(normal.get()));
        if (native != nullptr) {
            archive->descriptor = VornP_openReadOnly(native);
        }
    }
    int rc = archive->path.empty()
                 ? 1
                 : vfsArchiveOpen(interp, archive, Tcl_GetString(mountPoint), passphrase, passLength,
                                  commandMounted);
    if (rc != 0 && archive->path.empty()) {
        setMessage(interp, "Could not get channel from archive");
    }
    ZvfsArchive *result = rc == 0 ? archive : nullptr;
    archive->release();
    return result;
}

ZvfsArchive *vfsMountStatic(const unsigned char *bytes, size_t length, const char *mountPoint,
                            const char *passphrase, int passLength, int commandMounted)
{
    ZvfsArchive *archive = zvfsNewMemoryArchive(bytes, length, true);
    if (archive == nullptr) {
        return nullptr;
    }
    /* The executable's own data: read from its file like any script file,
     * so that what the archive's readers touch is not mapped in. */
    if (length > 0) {
        archive->imageDescriptor = VornP_openImageFile(bytes, length, &archive->imageOffset);
    }
    bool throughFile = archive->imageDescriptor >= 0;
    int rc = vfsArchiveOpen(nullptr, archive, mountPoint, passphrase, passLength, commandMounted);
    archive->release();
    if (rc != 0 && throughFile) {
        /* The file did not read as the image does: through memory. */
        return zvfsMountMemory(nullptr, bytes, length, mountPoint, passphrase, passLength, commandMounted, true);
    }
    return rc == 0 ? archive : nullptr;
}

ZvfsArchive *vfsMountBytes(const unsigned char *bytes, size_t length, const char *mountPoint,
                           const char *passphrase, int passLength, int commandMounted)
{
    return zvfsMountMemory(nullptr, bytes, length, mountPoint, passphrase, passLength, commandMounted, false);
}

ZvfsArchive *vfsMountAppendedArchive(Tcl_Interp *interp, Tcl_Obj *path, Tcl_Obj *mountPoint)
{
    ZvfsArchive *archive = vfsMountFile(interp, path, mountPoint, nullptr, 0, 0);
    if (archive != nullptr) {
        return archive;
    }
    int length = 0;
    const char *passphrase = vfsDefaultPassphrase(&length);
    if (length == 0) {
        return nullptr;
    }
    return vfsMountFile(interp, path, mountPoint, passphrase, length, 0);
}

const ZvfsNode *zvfsLookupPath(Tcl_Obj *path, ZvfsArchive **archivePtr, const char **idPtr,
                               int *prefixCountPtr)
{
    std::string normal = normalisedPath(path);
    vorn::Lock lock(tableMutex);
    ZvfsArchive *archive = nullptr;
    const ZvfsNode *node = lookupLocked(normal, &archive, prefixCountPtr);
    if (archivePtr != nullptr) {
        *archivePtr = archive;
    }
    if (idPtr != nullptr) {
        *idPtr = archive != nullptr ? archive->id.c_str() : nullptr;
    }
    return node;
}

ZvfsArchive *vfsFindMount(const char *id)
{
    if (id == nullptr) {
        return nullptr;
    }
    vorn::Lock lock(tableMutex);
    for (ZvfsArchive *archive : mounts) {
        if (archive->id == id) {
            return archive;
        }
    }
    return nullptr;
}

} // extern "C"

ZvfsArchive *zvfsFindRetained(const char *id)
{
    if (id == nullptr) {
        return nullptr;
    }
    vorn::Lock lock(tableMutex);
    for (ZvfsArchive *archive : mounts) {
        if (archive->id == id) {
            archive->retain();
            return archive;
        }
    }
    return nullptr;
}

extern "C" {

int vfsListMounts(Tcl_Interp *interp, Tcl_Obj *list)
{
    vorn::Lock lock(tableMutex);
    for (ZvfsArchive *archive : mounts) {
        Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(archive->id.c_str(), -1));
    }
    return TCL_OK;
}

int vfsUnmount(Tcl_Interp *interp, const char *id)
{
    ZvfsArchive *found = nullptr;
    {
        vorn::Lock lock(tableMutex);
        for (auto it = mounts.begin(); it != mounts.end(); ++it) {
            if (id != nullptr && id[0] != '\0' && (*it)->id == id) {
                if ((*it)->openChannels.load() > 0) {
                    if (interp != nullptr) {
                        Tcl_SetObjResult(interp, Tcl_NewStringObj("archive is locked (has opened channels)", -1));
                    }
                    return TCL_ERROR;
                }
                found = *it;
                mounts.erase(it);
                break;
            }
        }
    }
    if (found == nullptr) {
        if (interp != nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid mount id \"%s\"", id != nullptr ? id : ""));
        }
        return TCL_ERROR;
    }
    if (found->volume) {
        vorn::Lock lock(volumeMutex);
        for (auto it = volumes.begin(); it != volumes.end(); ++it) {
            if (*it == found->mountPoint) {
                volumes.erase(it);
                break;
            }
        }
    }
    found->mounted = false;
    found->release();
    Tcl_FSMountsChanged(&zvfsFilesystem);
    if (interp != nullptr) {
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

Tcl_Channel vfsArchiveChannelOpen(ZvfsArchive *archive)
{
    if (archive == nullptr) {
        return nullptr;
    }
    Tcl_Channel channel;
    if (archive->kind == ZVFS_ARCHIVE_MEMORY) {
        /* The channel holds the archive: its image outlives an unmount. */
        channel = zvfsMemChannelOpenHeld(archive);
        if (channel != nullptr) {
            configureBinary(channel);
        }
    } else {
        vorn::ObjRef path(Tcl_NewStringObj(archive->path.data(), int(archive->path.size())));
        channel = openFileChannel(path.get());
    }
    if (channel == nullptr || !archive->encrypted) {
        return channel;
    }
    if (Tcl_Seek(channel, Tcl_WideInt(archive->regionStart), SEEK_SET) != Tcl_WideInt(archive->regionStart)) {
        Tcl_Close(nullptr, channel);
        return nullptr;
    }
    Tcl_Channel top = cryptoChannelPush(nullptr, channel, TCL_READABLE, archive->plainLength,
                                        archive->passphrase.data(), archive->passphrase.size());
    if (top == nullptr) {
        Tcl_Close(nullptr, channel);
        return nullptr;
    }
    configureBinary(top);
    return top;
}

} // extern "C"

/* The volume list of the filesystem (zvfs_fs.cpp): a new list value, or
 * null when no mount is a volume. */
Tcl_Obj *zvfsVolumeList()
{
    vorn::Lock lock(volumeMutex);
    if (volumes.empty()) {
        return nullptr;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const std::string &v : volumes) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(v.data(), int(v.size())));
    }
    return list;
}
