/*
 * zvfs_internal.h -- what the archive reader, the mount table, the "zvfs"
 * filesystem and its commands share: the mount record, the tree node, the
 * byte sources an archive is read from and the member reader. Not a public
 * interface (see vorn/zvfs.h).
 */
#ifndef VORN_ZVFS_INTERNAL_H
#define VORN_ZVFS_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "jovsal/mem.h"
#include "vorn/zvfs.h"
#include "vornpkg/guard.h"

/* Code reachable from the C API allocates without aborting: blocks sized by
 * the input (an archive image's copy, a central directory, an inflater's
 * buffer) come from JovMem and are owned through this deleter; records are
 * made with new (std::nothrow). Either way running out of memory is the
 * documented null or false. */
struct ZvfsMemFree {
    void operator()(void *block) const { JovMem_free(block); }
};
using ZvfsBlock = std::unique_ptr<uint8_t[], ZvfsMemFree>;

/* A new JovMem block of n bytes (n > 0), or an empty one when memory ran
 * out. */
inline ZvfsBlock zvfsNewBlock(size_t n)
{
    return ZvfsBlock(static_cast<uint8_t *>(JovMem_malloc(n)));
}

/* A readable byte stream an archive is read from: the archive image in
 * memory, a Tcl channel on the archive file, or either one decrypted. */
class ZvfsSource {
public:
    virtual ~ZvfsSource() = default;
    /* Reads up to n bytes at offset. Returns the count (short only at the
     * end of the stream) or -1 on an error. */
    virtual int64_t readAt(uint64_t offset, void *buffer, size_t n) = 0;
    /* The stream's length, or -1 when it cannot be told. */
    virtual int64_t size() = 0;
};

/* The bytes of a memory archive, borrowed. */
class ZvfsMemorySource final : public ZvfsSource {
public:
    ZvfsMemorySource(const uint8_t *bytes, size_t length) : bytes_(bytes), length_(length) {}
    int64_t readAt(uint64_t offset, void *buffer, size_t n) override;
    int64_t size() override { return int64_t(length_); }

private:
    const uint8_t *bytes_;
    size_t length_;
};

/* A native archive file read by positioned reads on a descriptor the
 * archive owns (borrowed: the archive outlives every reader). With a length
 * the stream is the length bytes from base in the file (a memory archive's
 * image read from the executable file), else the whole file. */
class ZvfsDescriptorSource final : public ZvfsSource {
public:
    explicit ZvfsDescriptorSource(intptr_t descriptor, uint64_t base = 0, int64_t length = -1)
        : descriptor_(descriptor), base_(base), length_(length)
    {
    }
    int64_t readAt(uint64_t offset, void *buffer, size_t n) override;
    int64_t size() override;

private:
    intptr_t descriptor_;
    uint64_t base_;
    int64_t length_;
};

/* Opens a Tcl channel source on the file at a normalised path (through
 * Tcl's filesystem); null when it cannot be opened. In zvfs_mount.cpp. */
std::unique_ptr<ZvfsSource> zvfsOpenChannelSource(const std::string &path);

/* Wraps an encrypted container's region: the plain stream of `plainLength`
 * bytes whose blocks lie from `regionStart` in `inner`. Null when the
 * cipher cannot be set up. The pass phrase is not kept. */
std::unique_ptr<ZvfsSource> zvfsOpenCryptoSource(std::unique_ptr<ZvfsSource> inner, uint64_t regionStart,
                                                 uint32_t plainLength, const uint8_t *passphrase,
                                                 size_t passLength);

struct ZvfsNode;

/* Frees a node made by new, or only destroys one placed in its archive's
 * node pool (which frees the pool's blocks with the archive). */
struct ZvfsNodeDelete {
    void operator()(ZvfsNode *node) const;
};
using ZvfsNodePtr = std::unique_ptr<ZvfsNode, ZvfsNodeDelete>;

/* A directory's entries by name. Archives list most directories' entries in
 * name order: those stay in one sorted vector, each new entry appended.
 * A directory of many entries that arrive out of order moves to a search
 * tree, so that no order of a large archive costs quadratic time. Keys are
 * the entries' own names. A file's (empty) table is one null pointer: most
 * nodes are files. Read a directory's table through zvfsEntriesOf, which
 * makes it first when it is still pending. */
class ZvfsChildren {
public:
    /* The entry named key, or null. With after, *after tells whether key
     * sorts after every entry (a new entry of that name can be appended). */
    ZvfsNode *find(std::string_view key, bool *after = nullptr) const;
    /* Adds node, whose name no entry has yet; answers it. */
    ZvfsNode *insert(ZvfsNodePtr node);
    bool empty() const { return !table_ || (table_->sorted.empty() && !table_->tree); }
    /* Calls fn(const ZvfsNode &) for every entry in name order (forEach)
     * or in reverse name order (forEachReverse). */
    template <typename Fn> void forEach(Fn fn) const;
    template <typename Fn> void forEachReverse(Fn fn) const;
    /* Moves every entry into into, leaving the directory empty. */
    void takeAll(std::vector<ZvfsNodePtr> &into);
    /* Makes room for n entries (a directory made whole, in name order). */
    void reserve(size_t n);
    /* Adds node, whose name sorts after every entry's (a directory made
     * whole, in name order). */
    void append(ZvfsNodePtr node);

private:
    /* Out-of-order insertions shift at most this many entries. */
    static constexpr size_t kVectorLimit = 512;
    struct Table {
        std::vector<ZvfsNodePtr> sorted;
        /* Used instead once made; made only for such a directory, so a
         * node carries no empty tree. */
        std::unique_ptr<std::map<std::string_view, ZvfsNodePtr>> tree;
    };
    std::unique_ptr<Table> table_; /* made by the first insertion */
};

/* Whether a directory's entries are made. An archive's directories are made
 * from its central directory when first used (zvfsEntriesOf), each once,
 * under the archive's treeMutex; a reader that loads Ready (acquire) reads
 * the entries without a lock. */
enum class ZvfsEntries : uint8_t {
    Ready,   /* made (every file, and every directory not read from a central directory) */
    Pending, /* to be made from the central directory bytes the node names */
    Making,  /* being filled by the pass that makes the rest of the tree at once */
};

struct ZvfsArchive;

/* Its members are ordered so that a node takes 72 bytes: the fields only a
 * file uses share their room with those only a pending directory uses. */
struct ZvfsNode {
    explicit ZvfsNode(int t) : type(t) {}
    std::string name;     /* its parent's table keys the node by a view of it */
    ZvfsChildren children;
    union {
        uint64_t offset = 0;  /* file: local header, absolute in the readable stream */
        ZvfsArchive *archive; /* pending directory: the archive whose directory it is read from */
    };
    uint32_t size = 0;    /* uncompressed, from the central directory (0 for a directory) */
    union {
        uint32_t compSize = 0;
        uint32_t entriesFrom; /* pending directory: the central directory's bytes that hold */
    };
    union {
        uint32_t crc = 0;
        uint32_t entriesTo;   /* its entries, from its first entry's offset to the end of its last */
    };
    int type;             /* ZVFS_NODE_DIRECTORY or ZVFS_NODE_FILE */
    union {
        uint16_t method = 0;
        uint16_t depth;       /* pending directory: its count of path components */
    };
    uint16_t flags = 0;
    bool zip64 = false;   /* a size or offset is the ZIP64 marker */
    bool pooled = false;  /* placed in a node pool, not made by new */
    std::atomic<ZvfsEntries> entries{ZvfsEntries::Ready};
};

/* The entries of a directory (or a file's empty table), made from the
 * central directory first when they are pending: this may read the archive
 * and blocks while another thread makes them. When they cannot be made
 * (memory, a read failing) the answer is an empty table and they stay
 * pending for the next call. Thread-safe. */
const ZvfsChildren &zvfsEntriesOf(const ZvfsNode *dir);

/* Makes every directory of the archive's tree still pending, in one pass
 * over their part of the central directory (for a walk, which visits them
 * all). A failure leaves them pending. Thread-safe. */
void zvfsMakeWholeTree(ZvfsArchive *archive);

inline void ZvfsNodeDelete::operator()(ZvfsNode *node) const
{
    if (node->pooled) {
        node->~ZvfsNode();
    } else {
        delete node;
    }
}

/* Storage for the nodes of one archive's tree, read from its central
 * directory: a block per directory made (sized by its entry count), or one
 * for the rest of the tree made at once, instead of an allocation per node.
 * The blocks go with the archive, after its tree. Used under the archive's
 * treeMutex. */
class ZvfsNodePool {
public:
    /* Makes room for expected more nodes in one block (a new block when the
     * last one has less room left; none when memory ran out). */
    void reserve(size_t expected);
    /* A new node in the pool, or null when memory ran out (the caller then
     * makes it with new). */
    ZvfsNode *make(int type)
    {
        return used_ < capacity_ ? place(type) : makeInNewBlock(type);
    }
    /* The count of nodes placed so far. */
    size_t made() const { return made_; }

private:
    ZvfsNode *place(int type);
    ZvfsNode *makeInNewBlock(int type);

    std::vector<ZvfsBlock> blocks_;
    size_t used_ = 0;     /* nodes placed in the last block */
    size_t capacity_ = 0; /* nodes the last block holds */
    size_t made_ = 0;     /* nodes placed in all blocks */
};

inline ZvfsNode *ZvfsNodePool::place(int type)
{
    static_assert(alignof(ZvfsNode) <= alignof(std::max_align_t), "a pool block cannot hold a node");
    auto *node = new (blocks_.back().get() + used_ * sizeof(ZvfsNode)) ZvfsNode(type);
    used_++;
    made_++;
    node->pooled = true;
    return node;
}

template <typename Fn> void ZvfsChildren::forEach(Fn fn) const
{
    if (!table_) {
        return;
    }
    for (const auto &entry : table_->sorted) {
        fn(static_cast<const ZvfsNode &>(*entry));
    }
    if (table_->tree) {
        for (const auto &entry : *table_->tree) {
            fn(static_cast<const ZvfsNode &>(*entry.second));
        }
    }
}

template <typename Fn> void ZvfsChildren::forEachReverse(Fn fn) const
{
    if (!table_) {
        return;
    }
    if (table_->tree) {
        for (auto it = table_->tree->rbegin(); it != table_->tree->rend(); ++it) {
            fn(static_cast<const ZvfsNode &>(*it->second));
        }
    }
    for (auto it = table_->sorted.rbegin(); it != table_->sorted.rend(); ++it) {
        fn(static_cast<const ZvfsNode &>(**it));
    }
}

struct ZvfsArchive {
    std::atomic<int> refCount{1};
    int kind = ZVFS_ARCHIVE_MEMORY;
    /* Memory archive: the image, borrowed or owned. An image inside the
     * executable's own file is read through imageDescriptor at imageOffset
     * (-1: through memory), so that the pages it reads never become
     * resident in the process. */
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    ZvfsBlock owned;
    intptr_t imageDescriptor = -1;
    uint64_t imageOffset = 0;
    /* File archive: the normalised path, and for a file of the native
     * filesystem the descriptor every reader shares (-1 otherwise). It is
     * the archive's, not any thread's, so member channels can move between
     * threads. */
    std::string path;
    intptr_t descriptor = -1;
    std::string mountPoint;
    bool mounted = false;
    /* Encrypted container: pass phrase copy (wiped when freed), region. */
    std::vector<uint8_t> passphrase;
    bool encrypted = false;
    uint64_t regionStart = 0;
    uint32_t plainLength = 0;
    uint64_t archiveStart = 0;
    uint64_t cdPosition = 0;
    int volume = 0;
    int isPublic = 0;
    int caseFlag = 1;
    std::atomic<int> openChannels{0};
    /* The tree's directories are made on first use from the central
     * directory (at cdPosition, its entries in directoryUsed bytes). Each
     * pending directory reads its own bytes while readBudget lasts (twice
     * the directory's size at mount); then, or for a walk, one pass makes
     * every directory still pending (treeComplete). All of it under
     * treeMutex. */
    vorn::Mutex treeMutex;
    uint32_t directoryUsed = 0;
    uint32_t entryCount = 0;
    uint64_t readBudget = 0;
    bool treeComplete = false;
    ZvfsNodePool nodePool; /* destroyed after root, whose nodes it holds */
    ZvfsNode root{ZVFS_NODE_DIRECTORY};
    int commandMounted = 0;
    std::string id;

    ~ZvfsArchive();
    void retain() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void release();
    /* Opens the readable stream (decrypted for an encrypted container);
     * null when it cannot be opened. */
    std::unique_ptr<ZvfsSource> openSource();
};

/* A new memory archive (one reference, nothing read yet) over a copy of the
 * bytes, or over the bytes themselves when `borrow` is set (they must then
 * outlive it). Null bytes make an empty image. Null when memory ran out. */
ZvfsArchive *zvfsNewMemoryArchive(const unsigned char *bytes, size_t length, bool borrow);

/* Checks the encryption trailer of the archive's raw stream and records the
 * region and pass phrase. False on any failure ("invalid encryption
 * signature"). */
bool zvfsReadTrailer(ZvfsArchive *archive, const uint8_t *passphrase, size_t passLength);

/*
 * Reads the end record and checks every entry of the central directory of
 * the archive's readable stream, and makes the root's entries; the other
 * directories are made when first used (all of them now for an archive
 * read through a Tcl channel, which a look-up under the mount table's lock
 * cannot open). True on success; on failure *message is a static text, ""
 * for the failures that carry no message.
 */
bool zvfsReadDirectory(ZvfsArchive *archive, const char **message);

/* Looks up a path relative to the root of a tree (null for "..", missing
 * components or an empty tree), making the directories it passes through. */
const ZvfsNode *zvfsTreeLookup(const ZvfsNode *root, std::string_view path);

/* Opens a file member; null with the reason in *message. */
ZvfsMember *zvfsMemberOpenWithMessage(ZvfsArchive *archive, const ZvfsNode *node, std::string *message);

/* The "zvfs" filesystem (zvfs_fs.cpp). */
extern const Tcl_Filesystem zvfsFilesystem;

/* Registers the mount table and the filesystem on first use; idempotent. */
void zvfsEnsureRegistered();

/* Asks the exit handler to leave the mounted archives' memory to the end
 * of the process (the process is exiting and no memory checker runs): it
 * still unregisters the filesystem and marks them unmounted. */
void zvfsLeaveArchivesAtExit();

/*
 * Looks a path up like zvfsLookupPath, but under the table's lock and with a
 * reference on the winning archive (release it with ->release()). With
 * `reserveChannel` the archive's open-channel count is also raised by one
 * (lower it when done), so it cannot be unmounted meanwhile.
 */
ZvfsArchive *zvfsLookupRetained(Tcl_Obj *path, const ZvfsNode **nodePtr, int *prefixCountPtr,
                                bool reserveChannel);

/* The mounted archive of an identifier with a reference for the caller
 * (release it with ->release()), or null. */
ZvfsArchive *zvfsFindRetained(const char *id);

/* Calls fn(mount point) for every mounted archive, under the table lock. */
template <typename Fn> void zvfsForEachMountPoint(Fn fn);
void zvfsForEachMountPointImpl(void (*fn)(void *, const std::string &), void *clientData);
template <typename Fn> void zvfsForEachMountPoint(Fn fn)
{
    zvfsForEachMountPointImpl([](void *cd, const std::string &mp) { (*static_cast<Fn *>(cd))(mp); }, &fn);
}

/* Mounts a memory archive (copied or borrowed) with messages in interp.
 * Returns the archive, held by the mount table only (no reference for the
 * caller), or null. */
ZvfsArchive *zvfsMountMemory(Tcl_Interp *interp, const unsigned char *bytes, size_t length,
                             const char *mountPoint, const char *passphrase, int passLength,
                             int commandMounted, bool borrow);

/* A read-only memory channel over a memory archive's image that holds a
 * reference on the archive until it is closed (zvfs_memchan.cpp). */
Tcl_Channel zvfsMemChannelOpenHeld(ZvfsArchive *archive);

/*
 * A path value for base joined with tail (plain names separated by "/"),
 * made by the archive file system itself when the joined path is in normal
 * form below the file-backed VFS root and a mounted archive holds it (it
 * lies at or below a mount point): Tcl then takes the value as normalised
 * and as this filesystem's, so using it costs no native normalisation (the
 * access and readlink calls over every directory above the executable).
 * Otherwise the value `file join` makes. Same text either way; reference
 * count 0; null only when Tcl cannot join.
 */
Tcl_Obj *zvfsJoinPath(Tcl_Obj *base, const char *tail);

/* The same for a whole path: the filesystem's value when path qualifies as
 * above, else null. */
Tcl_Obj *zvfsNormalPathObj(std::string_view path);

/* Records the VFS root as file-backed: Tcl's normal form of a path below a
 * regular file (the executable), so nothing native lies below it and every
 * path below it written in normal form is its own normal form. Set once per
 * process, by the root's computation. */
void zvfsSetFileBackedRoot(const std::string &root);

/* True for a path written in its own normal form: absolute, "/" between
 * components, none of them empty, "." or "..", no trailing separator. */
bool zvfsPlainAbsolute(std::string_view path);

/* True for a path in normal form at or below the file-backed VFS root: Tcl's
 * normalisation would answer it unchanged. */
bool zvfsKnownNormal(std::string_view path);

/* The normalised absolute form of a path value as the mount table compares
 * it (the text itself when it is provably in normal form, else Tcl's
 * normalisation); empty when it cannot be normalised. */
std::string zvfsNormalisedPath(Tcl_Obj *path);

/* True when the file at path (any filesystem) ends in the trailer of an
 * encrypted archive ("QZVF"): it cannot be mounted without a pass phrase. */
bool zvfsHasEncryptionTrailer(Tcl_Obj *path);

/* The next number for mount identifiers and channel names ("zvfs", "ifs",
 * "zchan"). */
long zvfsNextNameNumber();

#endif
