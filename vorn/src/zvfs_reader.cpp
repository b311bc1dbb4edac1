/*
 * zvfs_reader.cpp -- the ZIP archive reader: the encrypted container's
 * trailer, the end record and central directory, the archive's directory
 * tree and the member reader (stored or raw deflate, CRC checked at the end
 * of a sequential read). It works on byte sources and needs no interpreter;
 * the mount table and Tcl's filesystem are built on it elsewhere.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <span>

#include <zlib.h>

#include "jovsal/hashalg.h"

#include "aes_ecb.h"
#include "secret_wipe.h"
#include "zvfs_internal.h"
#include "zvfs_platform.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndRecord = 22;
constexpr size_t kCentralHeader = 46;
constexpr size_t kLocalHeader = 30;
constexpr size_t kTrailer = 16;
/* Compressed bytes read per refill of the inflater. */
constexpr size_t kInputBuffer = 65536;

uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

/* An encrypted container's plain stream. Blocks are decrypted on demand;
 * the last block read alone is kept for the small reads of a parser. */
class CryptoSource final : public ZvfsSource {
public:
    CryptoSource(std::unique_ptr<ZvfsSource> inner, uint64_t regionStart, uint32_t plainLength)
        : inner_(std::move(inner)), regionStart_(regionStart), plainLength_(plainLength)
    {
    }
    ~CryptoSource() override { vornWipeSecret(block_, sizeof block_); }

    bool setKey(const uint8_t *passphrase, size_t length)
    {
        return aes_.setKey(passphrase, length, true, false);
    }

    int64_t size() override { return plainLength_; }

    int64_t readAt(uint64_t offset, void *buffer, size_t n) override
    {
        if (offset >= plainLength_) {
            return 0;
        }
        if (n > plainLength_ - offset) {
            n = size_t(plainLength_ - offset);
        }
        uint8_t *out = static_cast<uint8_t *>(buffer);
        size_t done = 0;
        while (done < n) {
            uint64_t at = offset + done;
            uint64_t blockStart = at & ~uint64_t(VORN_AES_BLOCK - 1);
            size_t within = size_t(at - blockStart);
            if (blockValid_ && blockStart == blockOffset_) {
                size_t take = VORN_AES_BLOCK - within;
                if (take > n - done) {
                    take = n - done;
                }
                memcpy(out + done, block_ + within, take);
                done += take;
                continue;
            }
            if (within == 0 && n - done >= VORN_AES_BLOCK) {
                /* Whole blocks go straight into the caller's buffer. */
                size_t want = (n - done) & ~size_t(VORN_AES_BLOCK - 1);
                int64_t got = inner_->readAt(regionStart_ + at, out + done, want);
                if (got < 0) {
                    return done > 0 ? int64_t(done) : -1;
                }
                size_t whole = size_t(got) & ~size_t(VORN_AES_BLOCK - 1);
                if (whole > 0 && !aes_.decrypt(out + done, out + done, whole / VORN_AES_BLOCK)) {
                    return -1;
                }
                done += whole;
                if (whole < want) {
                    break;
                }
                continue;
            }
            int64_t got = inner_->readAt(regionStart_ + blockStart, block_, VORN_AES_BLOCK);
            if (got < int64_t(VORN_AES_BLOCK)) {
                blockValid_ = false;
                if (got < 0 && done == 0) {
                    return -1;
                }
                break;
            }
            if (!aes_.decrypt(block_, block_, 1)) {
                return -1;
            }
            blockOffset_ = blockStart;
            blockValid_ = true;
        }
        return int64_t(done);
    }

private:
    std::unique_ptr<ZvfsSource> inner_;
    uint64_t regionStart_;
    uint32_t plainLength_;
    VornAesEcb aes_;
    uint8_t block_[VORN_AES_BLOCK] = {};
    uint64_t blockOffset_ = 0;
    bool blockValid_ = false;
};

/* Reads exactly n bytes at offset; false on a short read or an error. */
bool readExact(ZvfsSource &source, uint64_t offset, void *buffer, size_t n)
{
    return source.readAt(offset, buffer, n) == int64_t(n);
}

/* Name order over a vector of entries. */
bool entryBefore(const ZvfsNodePtr &entry, std::string_view key)
{
    return std::string_view(entry->name) < key;
}

void freeTree(ZvfsNode &node)
{
    /* Iterative, so a hostile archive's deep paths cannot exhaust the stack
     * through recursive destructors. */
    std::vector<ZvfsNodePtr> pending;
    node.children.takeAll(pending);
    while (!pending.empty()) {
        ZvfsNodePtr n = std::move(pending.back());
        pending.pop_back();
        n->children.takeAll(pending);
    }
}

} // namespace

int64_t ZvfsMemorySource::readAt(uint64_t offset, void *buffer, size_t n)
{
    if (offset >= length_) {
        return 0;
    }
    if (n > length_ - offset) {
        n = size_t(length_ - offset);
    }
    memcpy(buffer, bytes_ + offset, n);
    return int64_t(n);
}

int64_t ZvfsDescriptorSource::readAt(uint64_t offset, void *buffer, size_t n)
{
    if (length_ >= 0) {
        if (offset >= uint64_t(length_)) {
            return 0;
        }
        n = std::min<uint64_t>(n, uint64_t(length_) - offset);
    }
    return VornP_readAt(descriptor_, buffer, n, base_ + offset);
}

int64_t ZvfsDescriptorSource::size()
{
    return length_ >= 0 ? length_ : VornP_fileSize(descriptor_);
}

std::unique_ptr<ZvfsSource> zvfsOpenCryptoSource(std::unique_ptr<ZvfsSource> inner, uint64_t regionStart,
                                                 uint32_t plainLength, const uint8_t *passphrase,
                                                 size_t passLength)
{
    std::unique_ptr<CryptoSource> source(new (std::nothrow) CryptoSource(std::move(inner), regionStart, plainLength));
    if (!source || !source->setKey(passphrase, passLength)) {
        return nullptr;
    }
    return source;
}

/* ---- Archive records ---- */

ZvfsArchive::~ZvfsArchive()
{
    if (!passphrase.empty()) {
        vornWipeSecret(passphrase.data(), passphrase.size());
    }
    freeTree(root);
    VornP_closeFile(descriptor);
    VornP_closeFile(imageDescriptor);
}

void ZvfsArchive::release()
{
    if (refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

ZvfsArchive *zvfsNewMemoryArchive(const unsigned char *bytes, size_t length, bool borrow)
{
    auto *archive = new (std::nothrow) ZvfsArchive();
    if (archive == nullptr) {
        return nullptr;
    }
    archive->kind = ZVFS_ARCHIVE_MEMORY;
    if (bytes == nullptr) {
        length = 0;
    }
    if (borrow || length == 0) {
        archive->bytes = bytes;
    } else {
        archive->owned = zvfsNewBlock(length);
        if (!archive->owned) {
            archive->release();
            return nullptr;
        }
        memcpy(archive->owned.get(), bytes, length);
        archive->bytes = archive->owned.get();
    }
    archive->length = length;
    return archive;
}

static std::unique_ptr<ZvfsSource> openRawSource(ZvfsArchive *archive)
{
    if (archive->kind == ZVFS_ARCHIVE_MEMORY && archive->imageDescriptor >= 0) {
        return std::unique_ptr<ZvfsSource>(new (std::nothrow) ZvfsDescriptorSource(
            archive->imageDescriptor, archive->imageOffset, int64_t(archive->length)));
    }
    if (archive->kind == ZVFS_ARCHIVE_MEMORY) {
        return std::unique_ptr<ZvfsSource>(new (std::nothrow) ZvfsMemorySource(archive->bytes, archive->length));
    }
    if (archive->descriptor >= 0) {
        return std::unique_ptr<ZvfsSource>(new (std::nothrow) ZvfsDescriptorSource(archive->descriptor));
    }
    return zvfsOpenChannelSource(archive->path);
}

std::unique_ptr<ZvfsSource> ZvfsArchive::openSource()
{
    std::unique_ptr<ZvfsSource> raw = openRawSource(this);
    if (!raw || !encrypted) {
        return raw;
    }
    return zvfsOpenCryptoSource(std::move(raw), regionStart, plainLength, passphrase.data(),
                                passphrase.size());
}

bool zvfsReadTrailer(ZvfsArchive *archive, const uint8_t *passphrase, size_t passLength)
{
    std::unique_ptr<ZvfsSource> raw = openRawSource(archive);
    if (!raw) {
        return false;
    }
    int64_t total = raw->size();
    if (total < int64_t(kTrailer)) {
        return false;
    }
    uint8_t trailer[kTrailer];
    uint64_t trailerOffset = uint64_t(total) - kTrailer;
    if (!readExact(*raw, trailerOffset, trailer, kTrailer) || memcmp(trailer, "QZVF", 4) != 0) {
        return false;
    }
    uint32_t plain = le32(trailer + 4);
    uint64_t region = (uint64_t(plain) + VORN_AES_BLOCK - 1) & ~uint64_t(VORN_AES_BLOCK - 1);
    if (plain == 0 || region > trailerOffset) {
        return false;
    }
    archive->passphrase.assign(passphrase, passphrase + passLength);
    archive->plainLength = plain;
    archive->regionStart = trailerOffset - region;
    archive->encrypted = true;
    return true;
}

/* ---- Trees ---- */

namespace {

/* The component of path that starts at or after i (separators, empty and
 * "." components skipped), with i moved past it; empty at the end. */
std::string_view nextComponent(std::string_view path, size_t &i)
{
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i])) {
            i++;
        }
        size_t start = i;
        while (i < path.size() && !isSeparator(path[i])) {
            i++;
        }
        std::string_view part = path.substr(start, i - start);
        if (!part.empty() && part != ".") {
            return part;
        }
    }
    return {};
}

/* The node pool of the central directory this thread is reading, or null:
 * nodes made meanwhile are placed in it. */
thread_local ZvfsNodePool *currentPool = nullptr;

/* Sets the thread's node pool for one directory read. */
class PoolScope {
public:
    explicit PoolScope(ZvfsNodePool *pool) : saved_(currentPool) { currentPool = pool; }
    ~PoolScope() { currentPool = saved_; }
    PoolScope(const PoolScope &) = delete;
    PoolScope &operator=(const PoolScope &) = delete;

private:
    ZvfsNodePool *saved_;
};

/* One step of an insertion: the child part of the directory node, made
 * when create is set and it is missing (a file when it is the last
 * component of a file insertion, else a directory). Null when it is
 * missing and not to be made, or when the last component exists with
 * another kind. */
ZvfsNode *insertChild(ZvfsNode *node, std::string_view part, bool last, int kind, int create)
{
    ZvfsNode *child = node->children.find(part);
    if (child != nullptr) {
        if (last && create && kind != ZVFS_NODE_LOOKUP && child->type != kind) {
            return nullptr;
        }
        return child;
    }
    if (!create) {
        return nullptr;
    }
    int type = (last && kind == ZVFS_NODE_FILE) ? ZVFS_NODE_FILE : ZVFS_NODE_DIRECTORY;
    ZvfsNode *placed = currentPool != nullptr ? currentPool->make(type) : nullptr;
    ZvfsNodePtr made(placed != nullptr ? placed : new ZvfsNode(type));
    made->name.assign(part);
    return node->children.insert(std::move(made));
}

} // namespace

/* Every member of the core archive has a node, made at start-up. */
static_assert(sizeof(void *) != 8 || sizeof(ZvfsNode) <= 72, "a tree node outgrew 72 bytes");

ZvfsNode *ZvfsChildren::find(std::string_view key) const
{
    if (!table_) {
        return nullptr;
    }
    if (table_->tree) {
        auto found = table_->tree->find(key);
        return found != table_->tree->end() ? found->second.get() : nullptr;
    }
    /* Entries arriving in order are past the last one: no search. */
    const auto &sorted = table_->sorted;
    if (sorted.empty() || std::string_view(sorted.back()->name) < key) {
        return nullptr;
    }
    auto found = std::lower_bound(sorted.begin(), sorted.end(), key, entryBefore);
    return (found != sorted.end() && (*found)->name == key) ? found->get() : nullptr;
}

void ZvfsNodePool::reserve(size_t expected)
{
    if (blocks_.empty() && expected > 0) {
        ZvfsBlock block = zvfsNewBlock(expected * sizeof(ZvfsNode));
        if (block) {
            blocks_.push_back(std::move(block));
            used_ = 0;
            capacity_ = expected;
        }
    }
}

ZvfsNode *ZvfsNodePool::make(int type)
{
    /* Blocks made when the first one is full hold this many nodes. */
    constexpr size_t kMoreNodes = 64;
    if (used_ == capacity_) {
        ZvfsBlock block = zvfsNewBlock(kMoreNodes * sizeof(ZvfsNode));
        if (!block) {
            return nullptr;
        }
        blocks_.push_back(std::move(block));
        used_ = 0;
        capacity_ = kMoreNodes;
    }
    static_assert(alignof(ZvfsNode) <= alignof(std::max_align_t), "a pool block cannot hold a node");
    auto *node = new (blocks_.back().get() + used_ * sizeof(ZvfsNode)) ZvfsNode(type);
    used_++;
    node->pooled = true;
    return node;
}

ZvfsNode *ZvfsChildren::insert(ZvfsNodePtr node)
{
    ZvfsNode *raw = node.get();
    std::string_view key(raw->name);
    if (!table_) {
        table_ = std::make_unique<Table>();
        /* Room for a small directory's entries at once: growing one entry
         * at a time reallocates the vector at 1, 2 and 4 entries. */
        table_->sorted.reserve(8);
    }
    auto &sorted = table_->sorted;
    auto &tree = table_->tree;
    if (!tree) {
        if (sorted.empty() || std::string_view(sorted.back()->name) < key) {
            sorted.push_back(std::move(node));
            return raw;
        }
        if (sorted.size() < kVectorLimit) {
            sorted.insert(std::lower_bound(sorted.begin(), sorted.end(), key, entryBefore), std::move(node));
            return raw;
        }
        tree = std::make_unique<std::map<std::string_view, ZvfsNodePtr>>();
        for (auto &entry : sorted) {
            std::string_view name(entry->name);
            tree->emplace_hint(tree->end(), name, std::move(entry));
        }
        sorted.clear();
        sorted.shrink_to_fit();
    }
    tree->emplace(key, std::move(node));
    return raw;
}

void ZvfsChildren::takeAll(std::vector<ZvfsNodePtr> &into)
{
    if (!table_) {
        return;
    }
    for (auto &entry : table_->sorted) {
        into.push_back(std::move(entry));
    }
    if (table_->tree) {
        for (auto &entry : *table_->tree) {
            into.push_back(std::move(entry.second));
        }
    }
    table_.reset();
}

ZvfsNode *zvfsTreeInsert(ZvfsNode *dir, const char *path, int length, int kind, int create)
{
    if (dir == nullptr || dir->type != ZVFS_NODE_DIRECTORY || path == nullptr) {
        return nullptr;
    }
    std::string_view text(path, length < 0 ? strlen(path) : size_t(length));
    /* A path with a ".." component never names anything: refused before
     * anything is made. */
    size_t i = 0;
    size_t count = 0;
    for (std::string_view part = nextComponent(text, i); !part.empty(); part = nextComponent(text, i)) {
        if (part == "..") {
            return nullptr;
        }
        count++;
    }
    if (count == 0) {
        /* The directory itself: a file cannot be made there. */
        return (!create || kind != ZVFS_NODE_FILE) ? dir : nullptr;
    }
    ZvfsNode *node = dir;
    i = 0;
    for (size_t n = 1; n <= count; n++) {
        if (node->type != ZVFS_NODE_DIRECTORY) {
            return nullptr;
        }
        node = insertChild(node, nextComponent(text, i), n == count, kind, create);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

const ZvfsNode *zvfsTreeLookup(const ZvfsNode *root, std::string_view path)
{
    if (root == nullptr) {
        return nullptr;
    }
    const ZvfsNode *node = root;
    size_t i = 0;
    for (std::string_view part = nextComponent(path, i); !part.empty(); part = nextComponent(path, i)) {
        if (part == ".." || node->type != ZVFS_NODE_DIRECTORY) {
            return nullptr;
        }
        node = node->children.find(part);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

/* ---- End record and central directory ---- */

namespace {

/* The directory of the previous entry and its ancestors: archives list
 * the entries of a directory together and in name order, so most entries
 * go straight into it, and a new directory shares most of its path with
 * the previous one. levels[i] is the node of the path's first i + 1
 * components, ends[i] where that prefix ends in path. */
struct ParentCache {
    std::string_view path; /* inside the central directory being read */
    std::vector<ZvfsNode *> levels;
    std::vector<size_t> ends;

    void forget()
    {
        path = {};
        levels.clear();
        ends.clear();
    }
};

/* True for a directory path whose components are all plain names: no
 * leading, trailing or doubled separator, no "\\", no "." or "..". Only
 * such paths take the cached walk; zvfsTreeInsert reads any other. */
bool plainDirectory(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.back() == '/') {
        return false;
    }
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') {
            if (path[i] == '\\') {
                return false;
            }
            continue;
        }
        std::string_view part = path.substr(start, i - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = i + 1;
    }
    return true;
}

/* The directory node of path, made as zvfsTreeInsert makes it, or null
 * when a component is a file. A plain path walks down from the deepest
 * directory it shares with the cached one. */
ZvfsNode *directoryOf(ZvfsNode &root, std::string_view path, ParentCache &cache)
{
    if (!cache.levels.empty() && path == cache.path) {
        return cache.levels.back();
    }
    if (!plainDirectory(path)) {
        cache.forget();
        return zvfsTreeInsert(&root, path.data(), int(path.size()), ZVFS_NODE_DIRECTORY, 1);
    }
    /* Keep the cached levels whose prefix path repeats up to a separator. */
    size_t keep = 0;
    while (keep < cache.levels.size()) {
        size_t end = cache.ends[keep];
        if (end > path.size() || (end < path.size() && path[end] != '/') ||
            path.compare(0, end, cache.path, 0, end) != 0) {
            break;
        }
        keep++;
    }
    cache.levels.resize(keep);
    cache.ends.resize(keep);
    cache.path = path;
    ZvfsNode *node = keep > 0 ? cache.levels.back() : &root;
    size_t start = keep > 0 ? cache.ends.back() + 1 : 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        /* A file met on the way (or at the end) is not a directory: the
         * entry is refused, as by zvfsTreeInsert. */
        node = insertChild(node, path.substr(start, end - start), true, ZVFS_NODE_DIRECTORY, 1);
        if (node == nullptr) {
            cache.forget();
            return nullptr;
        }
        cache.levels.push_back(node);
        cache.ends.push_back(end);
        start = end + 1;
    }
    return node;
}

/* Inserts a file entry as zvfsTreeInsert does, through the cached parent
 * when the entry's directory is the previous entry's. */
ZvfsNode *insertFile(ZvfsNode &root, std::string_view name, ParentCache &parent)
{
    size_t slash = name.size();
    while (slash > 0 && !isSeparator(name[slash - 1])) {
        slash--;
    }
    std::string_view leaf = name.substr(slash);
    if (slash == 0 || leaf == "." || leaf == "..") {
        return zvfsTreeInsert(&root, name.data(), int(name.size()), ZVFS_NODE_FILE, 1);
    }
    ZvfsNode *directory = directoryOf(root, name.substr(0, slash - 1), parent);
    if (directory == nullptr) {
        return nullptr;
    }
    return insertChild(directory, leaf, true, ZVFS_NODE_FILE, 1);
}

} // namespace

bool zvfsReadDirectory(ZvfsArchive *archive, const char **message)
{
    *message = "";
    std::unique_ptr<ZvfsSource> source = archive->openSource();
    if (!source) {
        *message = "Could not get channel from archive";
        return false;
    }
    int64_t total = source->size();
    if (total < int64_t(kEndRecord)) {
        return false;
    }
    uint8_t end[kEndRecord];
    uint64_t endPosition = uint64_t(total) - kEndRecord;
    if (!readExact(*source, endPosition, end, kEndRecord) || le32(end) != kEndSignature) {
        return false;
    }
    uint32_t entries = le16(end + 10);
    uint64_t cdSize = le32(end + 12);
    uint64_t cdOffset = le32(end + 16);
    if (endPosition < cdSize + cdOffset) {
        return false;
    }
    archive->archiveStart = endPosition - cdSize - cdOffset;
    archive->cdPosition = endPosition - cdSize;
    if (archive->encrypted) {
        if (entries == 0 || cdSize == 0 || cdOffset == 0) {
            return false;
        }
    } else if (cdSize == 0 || entries == 0) {
        return true;
    }

    /* A plain memory image is read in place; anything else (an image read
     * through the executable file among them) is copied out of its stream
     * first. */
    ZvfsBlock block;
    std::span<const uint8_t> cd;
    if (archive->kind == ZVFS_ARCHIVE_MEMORY && !archive->encrypted && archive->bytes != nullptr &&
        archive->imageDescriptor < 0 && archive->cdPosition + cdSize <= archive->length) {
        cd = std::span<const uint8_t>(archive->bytes + archive->cdPosition, cdSize);
    } else {
        block = zvfsNewBlock(cdSize);
        if (!block) {
            *message = "out of memory";
            return false;
        }
        cd = std::span<const uint8_t>(block.get(), cdSize);
        if (!readExact(*source, archive->cdPosition, block.get(), cd.size())) {
            return false;
        }
    }
    /* Most entries become one node each: one block holds them (no more
     * than the directory's bytes can describe). */
    archive->nodePool.reserve(std::min<size_t>(entries, cd.size() / kCentralHeader));
    PoolScope pool(&archive->nodePool);
    size_t at = 0;
    uint32_t counted = 0;
    ParentCache parent;
    while (counted < entries) {
        if (cd.size() - at < kCentralHeader) {
            *message = "premature EOF in central directory";
            return false;
        }
        const uint8_t *h = cd.data() + at;
        if (le32(h) != kCentralSignature) {
            *message = "corrupted central directory entry";
            return false;
        }
        uint16_t flags = le16(h + 8);
        uint16_t method = le16(h + 10);
        uint32_t crc = le32(h + 16);
        uint32_t compSize = le32(h + 20);
        uint32_t size = le32(h + 24);
        size_t nameLength = le16(h + 28);
        size_t extraLength = le16(h + 30);
        size_t commentLength = le16(h + 32);
        uint32_t localOffset = le32(h + 42);
        at += kCentralHeader;
        if (nameLength > 0) {
            if (cd.size() - at < nameLength) {
                return false;
            }
            std::string_view name(reinterpret_cast<const char *>(cd.data() + at), nameLength);
            at += nameLength;
            /* A NUL cannot appear in a Tcl path: such a name is skipped. */
            if (name.find('\0') == std::string_view::npos) {
                if (isSeparator(name.back())) {
                    directoryOf(archive->root, name.substr(0, name.size() - 1), parent);
                } else {
                    ZvfsNode *node = insertFile(archive->root, name, parent);
                    if (node != nullptr) {
                        node->offset = archive->archiveStart + localOffset;
                        node->size = size;
                        node->compSize = compSize;
                        node->crc = crc;
                        node->method = method;
                        node->flags = flags;
                        node->zip64 = size == 0xFFFFFFFFu || compSize == 0xFFFFFFFFu ||
                                      localOffset == 0xFFFFFFFFu;
                    }
                }
            }
            counted++;
        }
        if (cd.size() - at < extraLength + commentLength) {
            return false;
        }
        at += extraLength + commentLength;
    }
    return true;
}

/* ---- Members ---- */

struct ZvfsMember {
    ZvfsArchive *archive = nullptr;   /* one reference, one open channel */
    std::unique_ptr<ZvfsSource> source;
    uint64_t dataStart = 0;
    uint32_t size = 0;
    uint32_t compSize = 0;
    uint32_t expectedCrc = 0;
    int method = 0;                   /* 0 stored, 8 deflate */
    uint32_t position = 0;            /* uncompressed bytes delivered */
    uint32_t compRead = 0;            /* compressed bytes consumed */
    /* CRC-32 context over bytes 0..position when crcValid. */
    alignas(16) uint8_t crcContext[32];
    bool crcValid = true;
    bool endChecked = false;
    int error = 0;
    bool inflating = false;
    z_stream z{};
    ZvfsBlock input;

    ZvfsMember() { JovHashCRC32_init(crcContext, sizeof crcContext); }

    ~ZvfsMember()
    {
        if (inflating) {
            inflateEnd(&z);
        }
        if (archive != nullptr) {
            int open = archive->openChannels.load();
            while (open > 0 && !archive->openChannels.compare_exchange_weak(open, open - 1)) {
            }
            archive->release();
        }
    }

    bool restart()
    {
        position = 0;
        compRead = 0;
        JovHashCRC32_init(crcContext, sizeof crcContext);
        crcValid = true;
        endChecked = false;
        error = 0;
        if (method == 8) {
            z.next_in = nullptr;
            z.avail_in = 0;
            return inflateReset(&z) == Z_OK;
        }
        return true;
    }

    /* Inflates up to want bytes into out; the count or -1 (error set). */
    int64_t inflateInto(uint8_t *out, size_t want)
    {
        z.next_out = out;
        z.avail_out = uInt(want);
        int stalls = 0;
        while (z.avail_out > 0) {
            if (z.avail_in == 0 && compRead < compSize) {
                size_t chunk = compSize - compRead;
                if (chunk > kInputBuffer) {
                    chunk = kInputBuffer;
                }
                int64_t got = source->readAt(dataStart + compRead, input.get(), chunk);
                if (got <= 0) {
                    error = EIO;
                    return -1;
                }
                compRead += uint32_t(got);
                z.next_in = input.get();
                z.avail_in = uInt(got);
            }
            uInt inBefore = z.avail_in;
            uInt outBefore = z.avail_out;
            int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                if (z.avail_out > 0) {
                    /* The stream ended before the size the directory gives. */
                    error = EIO;
                    return -1;
                }
                break;
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                error = EIO;
                return -1;
            }
            if (z.avail_in == inBefore && z.avail_out == outBefore) {
                /* No progress: the compressed data ran out too early. */
                if (++stalls > 1 || (z.avail_in == 0 && compRead >= compSize)) {
                    error = EIO;
                    return -1;
                }
            } else {
                stalls = 0;
            }
        }
        return int64_t(want - z.avail_out);
    }

    int64_t read(void *buffer, size_t n)
    {
        if (error != 0) {
            return -1;
        }
        if (position >= size || n == 0) {
            return checkEnd() ? 0 : -1;
        }
        size_t want = size - position;
        if (want > n) {
            want = n;
        }
        uint8_t *out = static_cast<uint8_t *>(buffer);
        int64_t got;
        if (method == 0) {
            /* A stored member cannot hold more than its compressed size. */
            if (uint64_t(position) + want > compSize) {
                want = position < compSize ? compSize - position : 0;
            }
            got = want > 0 ? source->readAt(dataStart + position, out, want) : 0;
            if (got <= 0) {
                error = EIO;
                return -1;
            }
        } else {
            got = inflateInto(out, want);
            if (got < 0) {
                return -1;
            }
        }
        if (crcValid) {
            JovHashCRC32_append(crcContext, out, size_t(got));
        }
        position += uint32_t(got);
        /* A CRC mismatch found here fails the next read: the bytes of this
         * one are delivered, so a reader that stops short of the end does
         * not see the error, and one that reads on to the end does. */
        checkEnd();
        return got;
    }

    /* At the end of the data: a sequential read must match the CRC. */
    bool checkEnd()
    {
        if (!endChecked && position >= size) {
            endChecked = true;
            if (crcValid && JovHashCRC32_final(crcContext) != expectedCrc) {
                error = EIO;
            }
        }
        return error == 0;
    }

    int64_t seek(int64_t offset, int whence)
    {
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(position) : int64_t(size);
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
            error = EINVAL;
            return -1;
        }
        /* base is never negative: only a large positive offset can pass
         * the range, and that lands at the end. */
        int64_t target = offset > INT64_MAX - base ? INT64_MAX : base + offset;
        if (target < 0) {
            target = 0;
        } else if (target > int64_t(size)) {
            target = size;
        }
        if (target == int64_t(position) && error == 0) {
            return target;
        }
        if (method == 0) {
            if (target == 0) {
                restart();
            } else {
                crcValid = false;
                endChecked = false;
                error = 0;
                position = uint32_t(target);
            }
            return target;
        }
        if (target < int64_t(position) || error != 0) {
            if (!restart()) {
                error = EIO;
                return -1;
            }
        }
        uint8_t scratch[4096];
        while (int64_t(position) < target) {
            size_t step = size_t(target - position);
            if (step > sizeof scratch) {
                step = sizeof scratch;
            }
            if (read(scratch, step) <= 0) {
                return -1;
            }
        }
        return int64_t(position);
    }
};

static thread_local std::string memberMessage;

static ZvfsMember *memberOpen(ZvfsArchive *archive, const ZvfsNode *node, std::string *message)
{
    if (node == nullptr || node->type != ZVFS_NODE_FILE) {
        *message = "file not found in archive";
        return nullptr;
    }
    if (node->zip64) {
        *message = "ZIP64 archive members are not supported";
        return nullptr;
    }
    if (node->flags & 1) {
        *message = "encrypted archive members are not supported";
        return nullptr;
    }
    if (node->method != 0 && node->method != 8) {
        char text[96];
        snprintf(text, sizeof text, "unsupported compression method %u%s", unsigned(node->method),
                 node->method == 93 ? " (Zstandard)" : "");
        *message = text;
        return nullptr;
    }
    std::unique_ptr<ZvfsSource> source = archive->openSource();
    if (!source) {
        *message = "failed to open device channel";
        return nullptr;
    }
    uint8_t local[kLocalHeader];
    if (!readExact(*source, node->offset, local, kLocalHeader) || le32(local) != kLocalSignature) {
        *message = "invalid local header";
        return nullptr;
    }
    std::unique_ptr<ZvfsMember> member(new (std::nothrow) ZvfsMember());
    if (!member) {
        *message = "out of memory";
        return nullptr;
    }
    member->dataStart = node->offset + kLocalHeader + le16(local + 26) + le16(local + 28);
    member->size = node->size;
    member->compSize = node->compSize;
    member->expectedCrc = node->crc;
    member->method = node->method;
    member->source = std::move(source);
    if (member->method == 8) {
        member->input = zvfsNewBlock(kInputBuffer);
        if (!member->input) {
            *message = "out of memory";
            return nullptr;
        }
        if (inflateInit2(&member->z, -MAX_WBITS) != Z_OK) {
            *message = "failed to initialize zchannel";
            return nullptr;
        }
        member->inflating = true;
    }
    archive->retain();
    archive->openChannels.fetch_add(1);
    member->archive = archive;
    return member.release();
}

/* The member open used by the channel driver: messages as std::string. */
ZvfsMember *zvfsMemberOpenWithMessage(ZvfsArchive *archive, const ZvfsNode *node, std::string *message)
{
    return memberOpen(archive, node, message);
}

/* ---- C interface ---- */

extern "C" {

ZvfsMember *zvfsMemberOpen(ZvfsArchive *archive, const ZvfsNode *node, const char **messagePtr)
{
    memberMessage.clear();
    ZvfsMember *member = memberOpen(archive, node, &memberMessage);
    if (messagePtr != nullptr) {
        *messagePtr = memberMessage.c_str();
    }
    return member;
}

Tcl_WideInt zvfsMemberRead(ZvfsMember *member, void *buffer, size_t length)
{
    return member->read(buffer, length);
}

Tcl_WideInt zvfsMemberSeek(ZvfsMember *member, Tcl_WideInt offset, int whence)
{
    return member->seek(offset, whence);
}

int zvfsMemberError(const ZvfsMember *member)
{
    return member->error;
}

void zvfsMemberClose(ZvfsMember *member)
{
    delete member;
}

ZvfsArchive *zvfsArchiveFromBytes(const unsigned char *bytes, size_t length, const char *passphrase,
                                  int passLength, int borrow, const char **messagePtr)
{
    const char *message = "";
    ZvfsArchive *archive = zvfsNewMemoryArchive(bytes, length, borrow != 0);
    if (archive == nullptr) {
        if (messagePtr != nullptr) {
            *messagePtr = "out of memory";
        }
        return nullptr;
    }
    bool ok = true;
    if (passphrase != nullptr) {
        size_t n = passLength < 0 ? strlen(passphrase) : size_t(passLength);
        if (!zvfsReadTrailer(archive, reinterpret_cast<const uint8_t *>(passphrase), n)) {
            message = "invalid encryption signature";
            ok = false;
        }
    }
    if (ok && (archive->length > 0 || archive->encrypted)) {
        ok = zvfsReadDirectory(archive, &message);
    }
    if (messagePtr != nullptr) {
        *messagePtr = message;
    }
    if (!ok) {
        archive->release();
        return nullptr;
    }
    return archive;
}

void zvfsArchiveRelease(ZvfsArchive *archive)
{
    if (archive != nullptr) {
        archive->release();
    }
}

const ZvfsNode *zvfsArchiveRoot(const ZvfsArchive *archive)
{
    return &archive->root;
}

const char *zvfsArchiveId(const ZvfsArchive *archive)
{
    return archive->id.c_str();
}

const char *zvfsArchiveMountPoint(const ZvfsArchive *archive)
{
    return archive->mountPoint.c_str();
}

int zvfsArchiveKind(const ZvfsArchive *archive)
{
    return archive->kind;
}

int zvfsArchiveOpenChannels(const ZvfsArchive *archive)
{
    return archive->openChannels.load();
}

int zvfsArchiveWalk(const ZvfsArchive *archive, ZvfsWalkProc *fn, void *clientData)
{
    /* Depth first without recursion: a stack of (node, path) pairs, children
     * pushed in reverse so the walk visits names in sorted order. */
    std::vector<std::pair<const ZvfsNode *, std::string>> stack;
    auto pushChildren = [&stack](const ZvfsNode *dir, const std::string &prefix) {
        dir->children.forEachReverse([&stack, &prefix](const ZvfsNode &child) {
            std::string path = prefix;
            if (!path.empty()) {
                path += '/';
            }
            path.append(child.name);
            stack.emplace_back(&child, std::move(path));
        });
    };
    pushChildren(&archive->root, std::string());
    while (!stack.empty()) {
        auto [node, path] = std::move(stack.back());
        stack.pop_back();
        int rc = fn(clientData, path.c_str(), node);
        if (rc != 0) {
            return rc;
        }
        if (node->type == ZVFS_NODE_DIRECTORY) {
            pushChildren(node, path);
        }
    }
    return 0;
}

int zvfsNodeType(const ZvfsNode *node)
{
    return node->type;
}

const char *zvfsNodeName(const ZvfsNode *node)
{
    return node->name.c_str();
}

unsigned int zvfsNodeSize(const ZvfsNode *node)
{
    return node->size;
}

unsigned int zvfsNodeCompressedSize(const ZvfsNode *node)
{
    return node->compSize;
}

Tcl_WideInt zvfsNodeOffset(const ZvfsNode *node)
{
    return Tcl_WideInt(node->offset);
}

int zvfsNodeMethod(const ZvfsNode *node)
{
    return node->method;
}

} // extern "C"
