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
#include <array>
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

/* Unaligned little-endian words of names, for the comparisons below. */
inline uint64_t word64(const char *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

inline uint32_t word32(const char *p)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

/* True when the n bytes at a and b are equal: a short comparison made for
 * nearly every entry of a directory, done in place in words (the last one
 * overlapping the one before). */
inline bool sameBytes(const char *a, const char *b, size_t n)
{
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (word64(a + i) != word64(b + i)) {
                return false;
            }
        }
        return word64(a + n - 8) == word64(b + n - 8);
    }
    if (n >= 4) {
        return word32(a) == word32(b) && word32(a + n - 4) == word32(b + n - 4);
    }
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

/* Name equality and order (bytes unsigned, as std::string_view orders) for
 * the entries of one directory, compared in place. */
inline bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

inline bool nameBefore(std::string_view a, std::string_view b)
{
    size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x = __builtin_bswap64(word64(a.data() + i));
        uint64_t y = __builtin_bswap64(word64(b.data() + i));
        if (x != y) {
            return x < y;
        }
    }
    for (; i < n; i++) {
        if (a[i] != b[i]) {
            return uint8_t(a[i]) < uint8_t(b[i]);
        }
    }
    return a.size() < b.size();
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
    return nameBefore(entry->name, key);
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

/* The pass that makes every directory of an archive still pending in one
 * walk over its central directory, inserting the entries one by one. The
 * directories made before it already hold every entry of theirs: the pass
 * only walks through them. */
struct WholePass {
    ZvfsArchive *archive;
    std::vector<ZvfsNode *> filled; /* made Ready when the pass ends */

    /* True when entries may be added to the directory node (it is one the
     * pass fills), false for a directory made before the pass. */
    bool fills(ZvfsNode *node)
    {
        ZvfsEntries state = node->entries.load(std::memory_order_relaxed);
        if (state == ZvfsEntries::Ready) {
            return false;
        }
        if (state == ZvfsEntries::Pending) {
            node->entries.store(ZvfsEntries::Making, std::memory_order_relaxed);
            filled.push_back(node);
        }
        return true;
    }
};

/* The whole pass this thread runs, or null. */
thread_local WholePass *currentPass = nullptr;

/* Sets the thread's whole pass for its duration. */
class PassScope {
public:
    explicit PassScope(WholePass *pass) : saved_(currentPass) { currentPass = pass; }
    ~PassScope() { currentPass = saved_; }
    PassScope(const PassScope &) = delete;
    PassScope &operator=(const PassScope &) = delete;

private:
    WholePass *saved_;
};

/* One step of an insertion: the child part of the directory node, made
 * when create is set and it is missing (a file when it is the last
 * component of a file insertion, else a directory). Null when it is
 * missing and not to be made, or when the last component exists with
 * another kind. In a whole pass, a directory made before it gains nothing
 * and its files keep their fields (null for them: nothing to set). */
ZvfsNode *insertChild(ZvfsNode *node, std::string_view part, bool last, int kind, int create)
{
    WholePass *pass = currentPass;
    bool open = pass == nullptr || pass->fills(node);
    bool after = false;
    ZvfsNode *child = node->children.find(part, &after);
    if (child != nullptr) {
        if (last && create && kind != ZVFS_NODE_LOOKUP && child->type != kind) {
            return nullptr;
        }
        if (!open && last && kind == ZVFS_NODE_FILE) {
            return nullptr;
        }
        return child;
    }
    if (!create || !open) {
        return nullptr;
    }
    int type = (last && kind == ZVFS_NODE_FILE) ? ZVFS_NODE_FILE : ZVFS_NODE_DIRECTORY;
    ZvfsNode *placed = pass != nullptr ? pass->archive->nodePool.make(type) : nullptr;
    ZvfsNodePtr made(placed != nullptr ? placed : new ZvfsNode(type));
    made->name.assign(part);
    if (pass != nullptr && type == ZVFS_NODE_DIRECTORY) {
        made->entries.store(ZvfsEntries::Making, std::memory_order_relaxed);
        pass->filled.push_back(made.get());
    }
    if (after) {
        ZvfsNode *raw = made.get();
        node->children.append(std::move(made));
        return raw;
    }
    return node->children.insert(std::move(made));
}

bool ensureEntries(const ZvfsNode *node);

} // namespace

/* Nodes are made per directory as the tree is used; an application kit's
 * listing makes one for every member. */
static_assert(sizeof(void *) != 8 || sizeof(ZvfsNode) <= 72, "a tree node outgrew 72 bytes");

ZvfsNode *ZvfsChildren::find(std::string_view key, bool *after) const
{
    if (after != nullptr) {
        *after = false;
    }
    if (!table_) {
        if (after != nullptr) {
            *after = true;
        }
        return nullptr;
    }
    if (table_->tree) {
        auto found = table_->tree->find(key);
        return found != table_->tree->end() ? found->second.get() : nullptr;
    }
    /* Entries arriving in order are past the last one: no search. */
    const auto &sorted = table_->sorted;
    if (sorted.empty() || nameBefore(sorted.back()->name, key)) {
        if (after != nullptr) {
            *after = true;
        }
        return nullptr;
    }
    auto found = std::lower_bound(sorted.begin(), sorted.end(), key, entryBefore);
    return (found != sorted.end() && sameName((*found)->name, key)) ? found->get() : nullptr;
}

void ZvfsNodePool::reserve(size_t expected)
{
    /* A new block holds at least as many nodes as all blocks before it
     * (up to a limit): directories made one by one take a few blocks, not
     * one each. */
    constexpr size_t kGrowthLimit = 4096;
    if (expected == 0 || capacity_ - used_ >= expected) {
        return;
    }
    size_t room = std::max(expected, std::min(made_, kGrowthLimit));
    ZvfsBlock block = zvfsNewBlock(room * sizeof(ZvfsNode));
    if (block) {
        blocks_.push_back(std::move(block));
        used_ = 0;
        capacity_ = room;
    }
}

ZvfsNode *ZvfsNodePool::makeInNewBlock(int type)
{
    /* Blocks made when the reserved room is used up hold this many nodes. */
    constexpr size_t kMoreNodes = 64;
    ZvfsBlock block = zvfsNewBlock(kMoreNodes * sizeof(ZvfsNode));
    if (!block) {
        return nullptr;
    }
    blocks_.push_back(std::move(block));
    used_ = 0;
    capacity_ = kMoreNodes;
    return place(type);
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

void ZvfsChildren::append(ZvfsNodePtr node)
{
    if (!table_) {
        table_ = std::make_unique<Table>();
        /* As insert: room for a small directory's entries at once. */
        table_->sorted.reserve(8);
    }
    VORN_ASSERT(!table_->tree);
    VORN_ASSERT(table_->sorted.empty() || std::string_view(table_->sorted.back()->name) < node->name);
    table_->sorted.push_back(std::move(node));
}

void ZvfsChildren::reserve(size_t n)
{
    if (!table_) {
        table_ = std::make_unique<Table>();
    }
    if (!table_->tree) {
        table_->sorted.reserve(table_->sorted.size() + n);
    }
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
        /* A directory still pending is made before it is searched or grown
         * (a whole pass, which inserts through here, makes them itself). */
        if (currentPass == nullptr && !ensureEntries(node)) {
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
        node = zvfsEntriesOf(node).find(part);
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
    if (!cache.levels.empty() && sameName(path, cache.path)) {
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

/* One entry of a central directory. */
struct CentralEntry {
    const uint8_t *header = nullptr;
    std::string_view name; /* may be empty: such an entry names nothing */
    size_t end = 0;        /* where the next entry starts */
};

/* How reading an entry went; each failure has its own mount message. */
enum class EntryStatus {
    Ok,
    Truncated,  /* no room for a header: "premature EOF in central directory" */
    NotAnEntry, /* no header signature: "corrupted central directory entry" */
    Overrun,    /* the name, extra field or comment runs past the end (no message) */
};

/* Reads the entry at `at` (at most the size) of a central directory. Inlined
 * into the loops over every entry. */
inline __attribute__((always_inline)) EntryStatus readEntry(std::span<const uint8_t> cd, size_t at, CentralEntry &entry)
{
    if (cd.size() - at < kCentralHeader) {
        return EntryStatus::Truncated;
    }
    const uint8_t *h = cd.data() + at;
    if (le32(h) != kCentralSignature) {
        return EntryStatus::NotAnEntry;
    }
    size_t nameLength = le16(h + 28);
    size_t tailLength = size_t(le16(h + 30)) + le16(h + 32);
    size_t room = cd.size() - at - kCentralHeader;
    if (room < nameLength || room - nameLength < tailLength) {
        return EntryStatus::Overrun;
    }
    entry.header = h;
    entry.name = std::string_view(reinterpret_cast<const char *>(h + kCentralHeader), nameLength);
    entry.end = at + kCentralHeader + nameLength + tailLength;
    return EntryStatus::Ok;
}

/* Sets a file node's fields from its central directory header. */
void setFileFields(ZvfsNode *node, const uint8_t *h, uint64_t archiveStart)
{
    uint32_t compSize = le32(h + 20);
    uint32_t size = le32(h + 24);
    uint32_t localOffset = le32(h + 42);
    node->offset = archiveStart + localOffset;
    node->size = size;
    node->compSize = compSize;
    node->crc = le32(h + 16);
    node->method = le16(h + 10);
    node->flags = le16(h + 8);
    node->zip64 = size == 0xFFFFFFFFu || compSize == 0xFFFFFFFFu || localOffset == 0xFFFFFFFFu;
}

/* Bytes of an archive's central directory: a plain memory image's own,
 * or a copy read from the archive's stream and owned here. */
class CentralBytes {
public:
    /* Reads length bytes from offset from of the central directory, through
     * source (opened here when null and needed). False when they cannot be
     * read, with *message "out of memory" when the copy cannot be made. */
    bool read(ZvfsArchive *archive, ZvfsSource *source, uint64_t from, size_t length, const char **message)
    {
        uint64_t at = archive->cdPosition + from;
        if (length == 0) {
            bytes_ = {};
            return true;
        }
        if (archive->kind == ZVFS_ARCHIVE_MEMORY && !archive->encrypted && archive->bytes != nullptr &&
            archive->imageDescriptor < 0 && at + length <= archive->length) {
            bytes_ = std::span<const uint8_t>(archive->bytes + at, length);
            return true;
        }
        std::unique_ptr<ZvfsSource> opened;
        if (source == nullptr) {
            opened = archive->openSource();
            source = opened.get();
            if (source == nullptr) {
                return false;
            }
        }
        block_ = zvfsNewBlock(length);
        if (!block_) {
            *message = "out of memory";
            return false;
        }
        if (!readExact(*source, at, block_.get(), length)) {
            return false;
        }
        bytes_ = std::span<const uint8_t>(block_.get(), length);
        return true;
    }

    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    ZvfsBlock block_;
    std::span<const uint8_t> bytes_;
};

/* The bytes that end a run of plain name bytes: the separators and NUL. */
constexpr std::array<bool, 256> kNameStops = [] {
    std::array<bool, 256> stops{};
    stops['/'] = stops['\\'] = stops[0] = true;
    return stops;
}();

/* The first position from k on of a separator or NUL in name, or its size.
 * Eight bytes at a time: a byte of a word equals c where (w ^ c-in-every-
 * byte) has a zero byte, and the lowest such byte is found exactly. */
inline size_t nextStop(std::string_view name, size_t k)
{
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHighs = 0x8080808080808080u;
    auto zeroBytes = [](uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    for (; k + 8 <= name.size(); k += 8) {
        uint64_t w = word64(name.data() + k);
        uint64_t stops = zeroBytes(w) | zeroBytes(w ^ (kOnes * '/')) | zeroBytes(w ^ (kOnes * '\\'));
        if (stops != 0) {
            return k + size_t(__builtin_ctzll(stops) / 8);
        }
    }
    while (k < name.size() && !kNameStops[uint8_t(name[k])]) {
        k++;
    }
    return k;
}

/* True for a file entry whose last component is ".": it names the
 * component before, so it may end at a directory's entry. */
bool endsInDot(std::string_view name)
{
    return name.back() == '.' && (name.size() == 1 || isSeparator(name[name.size() - 2]));
}

/*
 * Gathers one directory's entries from the central directory entries it
 * is given in their order, as inserting each entry's path into the tree
 * would make them: a child takes the kind of the first entry that reaches
 * it (a file when that entry ends there and is not a directory entry), a
 * file the fields of the last file entry naming it; an entry with a ".."
 * component or a NUL reaches nothing. A child directory is left pending
 * with the range of the entries that reach it. Entries come in runs that
 * reach the same child (archives list a directory's members together), so
 * most of them only lengthen the current run.
 */
class ChildScan {
public:
    /* prefix: the directory's path components, each followed by "/" ("" for
     * a root); depth: their count; expected: about how many children it may
     * have (no more than its entries). prefix must outlive the scan. */
    ChildScan(std::string_view prefix, uint16_t depth, size_t expected) : prefix_(prefix), depth_(depth)
    {
        runs_.reserve(std::clamp<size_t>(expected, 16, 256));
    }

    /* Takes the entry with this (non-empty) name that lies at offset at of
     * the central directory and ends at end. The name must stay readable
     * until make. */
    void add(std::string_view name, uint32_t at, uint32_t end)
    {
        /* Spelled from the start as the current run's head: the entry lies
         * below the run's child or names it as a directory; only a file
         * entry ending in "." could name the child itself. */
        if (!head_.empty() && name.size() >= head_.size() && sameBytes(name.data(), head_.data(), head_.size()) &&
            !endsInDot(name)) {
            runs_.back().end = end;
            return;
        }
        addOther(name, at, end);
    }

    /* Makes the gathered entries in dir (which has none yet) from the
     * central directory bytes cd, which start at offset base. False when
     * memory ran out; dir is then left without entries. */
    bool make(ZvfsArchive *archive, ZvfsNode *dir, std::span<const uint8_t> cd, uint32_t base)
    {
        /* Runs in strictly rising name order (the usual case) each name a
         * child of its own; otherwise equal names are brought together, in
         * their directory order. */
        size_t count = runs_.size();
        if (!rising_) {
            auto byName = [](const Run &a, const Run &b) { return nameBefore(a.name, b.name); };
            std::stable_sort(runs_.begin(), runs_.end(), byName);
            count = 0;
            for (size_t g = 0; g < runs_.size(); g++) {
                count += (g == 0 || !sameName(runs_[g].name, runs_[g - 1].name)) ? 1 : 0;
            }
        }
        archive->nodePool.reserve(count);
        dir->children.reserve(count);
        for (size_t g = 0; g < runs_.size();) {
            const Run &first = runs_[g];
            uint32_t end = first.end;
            uint32_t file = first.file;
            size_t h = g + 1;
            for (; !rising_ && h < runs_.size() && sameName(runs_[h].name, first.name); h++) {
                end = std::max(end, runs_[h].end);
                file = runs_[h].file != kNoFile ? runs_[h].file : file;
            }
            if (!makeChild(archive, dir, first, end, file, cd, base)) {
                std::vector<ZvfsNodePtr> made;
                dir->children.takeAll(made);
                return false;
            }
            g = h;
        }
        return true;
    }

private:
    static constexpr uint32_t kNoFile = UINT32_MAX;

    /* add for an entry that does not start with the current run's head. */
    void addOther(std::string_view name, uint32_t at, uint32_t end)
    {
        size_t i = 0;
        if (name.size() >= prefix_.size() && sameBytes(name.data(), prefix_.data(), prefix_.size())) {
            i = prefix_.size();
        } else if (!below(name, i)) {
            return;
        }
        /* One pass over the rest of the name: the child (its first component
         * that is neither empty nor "."), whether another one follows it, and
         * whether the entry reaches nothing (a ".." or a NUL anywhere; the
         * directory's own components hold neither). */
        size_t childStart = std::string_view::npos;
        size_t childEnd = 0;
        bool ends = true;
        size_t start = i;
        for (size_t k = i;; k++) {
            k = nextStop(name, k);
            if (k < name.size() && name[k] == '\0') {
                return;
            }
            size_t length = k - start;
            if (length == 2 && name[start] == '.' && name[start + 1] == '.') {
                return;
            }
            if (length > 1 || (length == 1 && name[start] != '.')) {
                if (childStart == std::string_view::npos) {
                    childStart = start;
                    childEnd = k;
                } else {
                    ends = false;
                }
            }
            if (k >= name.size()) {
                break;
            }
            start = k + 1;
        }
        if (childStart == std::string_view::npos) {
            return;
        }
        std::string_view child = name.substr(childStart, childEnd - childStart);
        bool file = ends && !isSeparator(name.back());
        if (!runs_.empty() && sameName(runs_.back().name, child)) {
            runs_.back().end = end;
            if (file) {
                runs_.back().file = at;
            }
        } else {
            rising_ = rising_ && (runs_.empty() || nameBefore(runs_.back().name, child));
            runs_.push_back(Run{child, at, end, file ? at : kNoFile, file});
        }
        /* The name up to the separator after the child, when there is one. */
        head_ = childEnd < name.size() ? name.substr(0, childEnd + 1) : std::string_view();
    }

    /* Consecutive entries that reach one child: from the first's offset
     * to the last's end, and the last one that names it as a file. */
    struct Run {
        std::string_view name;
        uint32_t first;
        uint32_t end;
        uint32_t file;
        bool isFile; /* the first entry names the child as a file */
    };

    /* True, with i after them, when the name's first depth components are
     * the directory's (written otherwise than prefix: with "\\", "//" or
     * "."); false for a name elsewhere or through "..". */
    bool below(std::string_view name, size_t &i) const
    {
        i = 0;
        size_t at = 0;
        for (uint16_t d = 0; d < depth_; d++) {
            size_t slash = prefix_.find('/', at);
            if (nextComponent(name, i) != prefix_.substr(at, slash - at)) {
                return false;
            }
            at = slash + 1;
        }
        return true;
    }

    bool makeChild(ZvfsArchive *archive, ZvfsNode *dir, const Run &first, uint32_t end, uint32_t file,
                   std::span<const uint8_t> cd, uint32_t base)
    {
        int type = first.isFile ? ZVFS_NODE_FILE : ZVFS_NODE_DIRECTORY;
        ZvfsNode *placed = archive->nodePool.make(type);
        ZvfsNodePtr node(placed != nullptr ? placed : new (std::nothrow) ZvfsNode(type));
        if (!node) {
            return false;
        }
        node->name.assign(first.name);
        if (first.isFile) {
            setFileFields(node.get(), cd.data() + (file - base), archive->archiveStart);
        } else {
            node->archive = archive;
            node->entriesFrom = first.first;
            node->entriesTo = end;
            node->depth = uint16_t(depth_ + 1);
            node->entries.store(ZvfsEntries::Pending, std::memory_order_relaxed);
        }
        dir->children.append(std::move(node));
        return true;
    }

    std::string_view prefix_;
    uint16_t depth_;
    std::vector<Run> runs_;
    bool rising_ = true; /* each run's name sorts after the one before */
    std::string_view head_; /* the name of an entry of the last run up to the separator after its child */
};

/* Byte ranges of a central directory, each from an entry's offset to the
 * end of a later one. */
using EntryRanges = std::vector<std::pair<uint32_t, uint32_t>>;

/* The ranges that hold the entries of the archive's pending directories
 * (those below the made ones: a pending directory's range holds its
 * subtree's), in order, overlapping ones merged. The caller holds the
 * archive's treeMutex. */
EntryRanges pendingRanges(ZvfsArchive *archive)
{
    EntryRanges ranges;
    std::vector<const ZvfsNode *> made{&archive->root};
    while (!made.empty()) {
        const ZvfsNode *dir = made.back();
        made.pop_back();
        dir->children.forEach([&](const ZvfsNode &child) {
            if (child.type != ZVFS_NODE_DIRECTORY) {
                return;
            }
            if (child.entries.load(std::memory_order_relaxed) == ZvfsEntries::Pending) {
                ranges.emplace_back(child.entriesFrom, child.entriesTo);
            } else {
                made.push_back(&child);
            }
        });
    }
    std::sort(ranges.begin(), ranges.end());
    size_t kept = 0;
    for (const auto &range : ranges) {
        if (kept > 0 && range.first <= ranges[kept - 1].second) {
            ranges[kept - 1].second = std::max(ranges[kept - 1].second, range.second);
        } else {
            ranges[kept++] = range;
        }
    }
    ranges.resize(kept);
    return ranges;
}

/* Makes every directory of the archive still pending, inserting the
 * entries of their ranges one by one in their order (which is what the
 * directories made one at a time answer too; the entries outside those
 * ranges reach made directories only). cd holds the central directory's
 * bytes from offset base on, to the end of the last range. The caller
 * holds the archive's treeMutex. */
void makeRemainingDirectories(ZvfsArchive *archive, std::span<const uint8_t> cd, uint32_t base,
                              const EntryRanges &ranges)
{
    VORN_ASSERT(archive->treeMutex.heldByThisThread());
    size_t made = archive->nodePool.made();
    archive->nodePool.reserve(archive->entryCount > made ? archive->entryCount - made : 0);
    WholePass pass{archive, {}};
    PassScope scope(&pass);
    ParentCache parent;
    CentralEntry entry;
    for (const auto &[from, to] : ranges) {
        VORN_ASSERT(from >= base && to - base <= cd.size());
        /* Every entry was checked at mount; bytes that read otherwise now
         * (a file archive rewritten since) end the range. */
        std::span<const uint8_t> part = cd.subspan(0, to - base);
        for (size_t at = from - base; at < part.size() && readEntry(part, at, entry) == EntryStatus::Ok;
             at = entry.end) {
            std::string_view name = entry.name;
            /* A NUL cannot appear in a Tcl path: such a name is skipped. */
            if (name.empty() || name.find('\0') != std::string_view::npos) {
                continue;
            }
            if (isSeparator(name.back())) {
                directoryOf(archive->root, name.substr(0, name.size() - 1), parent);
            } else if (ZvfsNode *node = insertFile(archive->root, name, parent)) {
                setFileFields(node, entry.header, archive->archiveStart);
            }
        }
    }
    for (ZvfsNode *node : pass.filled) {
        node->entries.store(ZvfsEntries::Ready, std::memory_order_release);
    }
    archive->treeComplete = true;
}

/* Reads the bytes of the pending directories' ranges and makes them all.
 * False when the bytes cannot be read. The caller holds the archive's
 * treeMutex. */
bool makeAllPending(ZvfsArchive *archive)
{
    EntryRanges ranges = pendingRanges(archive);
    if (ranges.empty()) {
        archive->treeComplete = true;
        return true;
    }
    const char *message = "";
    CentralBytes cd;
    uint32_t from = ranges.front().first;
    if (!cd.read(archive, nullptr, from, ranges.back().second - from, &message)) {
        return false;
    }
    makeRemainingDirectories(archive, cd.bytes(), from, ranges);
    return true;
}

/* The path of a pending directory with a "/" after each component: the
 * first depth components of the name of the first entry that reaches it.
 * Empty when that name does not end there in the directory's own name (the
 * bytes read now are not the ones it was found in). */
std::string directoryPrefix(std::string_view name, const ZvfsNode *dir)
{
    std::string prefix;
    std::string_view part;
    size_t i = 0;
    for (uint16_t d = 0; d < dir->depth; d++) {
        part = nextComponent(name, i);
        if (part.empty()) {
            return {};
        }
        prefix.append(part);
        prefix += '/';
    }
    return dir->depth > 0 && part == dir->name ? prefix : std::string();
}

/* Makes a pending directory's entries from its range of the central
 * directory, or, once single directories have read their share, every
 * pending directory in one pass. The caller holds the archive's treeMutex.
 * False when they cannot be made now (memory, a failed read, bytes that
 * changed since the mount). */
bool makePendingDirectory(ZvfsNode *dir)
{
    ZvfsArchive *archive = dir->archive;
    VORN_ASSERT(archive->treeMutex.heldByThisThread());
    const char *message = "";
    if (!archive->treeComplete) {
        uint32_t from = dir->entriesFrom;
        uint32_t length = dir->entriesTo - from;
        if (length <= archive->readBudget) {
            archive->readBudget -= length;
            CentralBytes cd;
            CentralEntry entry;
            if (!cd.read(archive, nullptr, from, length, &message) ||
                readEntry(cd.bytes(), 0, entry) != EntryStatus::Ok) {
                return false;
            }
            std::string prefix = directoryPrefix(entry.name, dir);
            if (prefix.empty()) {
                return false;
            }
            ChildScan scan(prefix, dir->depth, length / kCentralHeader);
            for (size_t at = 0; at < cd.bytes().size(); at = entry.end) {
                if (readEntry(cd.bytes(), at, entry) != EntryStatus::Ok) {
                    return false;
                }
                if (!entry.name.empty()) {
                    scan.add(entry.name, from + uint32_t(at), from + uint32_t(entry.end));
                }
            }
            if (!scan.make(archive, dir, cd.bytes(), from)) {
                return false;
            }
            dir->entries.store(ZvfsEntries::Ready, std::memory_order_release);
            return true;
        }
        if (!makeAllPending(archive)) {
            return false;
        }
    }
    /* Every entry has been inserted: a directory still pending has none. */
    dir->entries.store(ZvfsEntries::Ready, std::memory_order_release);
    return true;
}

bool ensureEntries(const ZvfsNode *node)
{
    if (node->entries.load(std::memory_order_acquire) == ZvfsEntries::Ready) {
        return true;
    }
    auto *dir = const_cast<ZvfsNode *>(node);
    vorn::Lock lock(dir->archive->treeMutex);
    ZvfsEntries state = dir->entries.load(std::memory_order_acquire);
    VORN_ASSERT(state != ZvfsEntries::Making);
    return state == ZvfsEntries::Ready || makePendingDirectory(dir);
}

} // namespace

void zvfsMakeWholeTree(ZvfsArchive *archive)
{
    vorn::Lock lock(archive->treeMutex);
    if (!archive->treeComplete && archive->root.entries.load(std::memory_order_relaxed) == ZvfsEntries::Ready) {
        /* On failure the directories stay pending: each is tried again
         * when it is used. */
        makeAllPending(archive);
    }
}

const ZvfsChildren &zvfsEntriesOf(const ZvfsNode *dir)
{
    static const ZvfsChildren none;
    return ensureEntries(dir) ? dir->children : none;
}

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
     * first, for this check only. */
    CentralBytes cd;
    if (!cd.read(archive, source.get(), 0, cdSize, message)) {
        return false;
    }
    vorn::Lock lock(archive->treeMutex);
    /* Every entry is checked now, so that a damaged directory fails the
     * mount; only the root's entries are made meanwhile. */
    ChildScan rootScan(std::string_view(), 0, 0);
    size_t at = 0;
    uint32_t counted = 0;
    while (counted < entries) {
        CentralEntry entry;
        switch (readEntry(cd.bytes(), at, entry)) {
        case EntryStatus::Ok:
            break;
        case EntryStatus::Truncated:
            *message = "premature EOF in central directory";
            return false;
        case EntryStatus::NotAnEntry:
            *message = "corrupted central directory entry";
            return false;
        case EntryStatus::Overrun:
            return false;
        }
        if (!entry.name.empty()) {
            rootScan.add(entry.name, uint32_t(at), uint32_t(entry.end));
            counted++;
        }
        at = entry.end;
    }
    archive->directoryUsed = uint32_t(at);
    archive->entryCount = entries;
    /* Directories made one at a time read their own entries again; once
     * they have read the directory twice over (a start-up reads a few
     * directories, a listing all of them), one pass makes the rest. */
    archive->readBudget = 2 * uint64_t(at);
    if (!rootScan.make(archive, &archive->root, cd.bytes(), 0)) {
        *message = "out of memory";
        return false;
    }
    /* A look-up runs under the mount table's lock, where a Tcl channel on
     * the archive cannot be opened: such an archive is made whole now. */
    if (archive->kind == ZVFS_ARCHIVE_FILE && archive->descriptor < 0) {
        makeRemainingDirectories(archive, cd.bytes(), 0, pendingRanges(archive));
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
    /* The walk visits every node: making them all in one pass is cheaper
     * than making the directories one by one. */
    zvfsMakeWholeTree(const_cast<ZvfsArchive *>(archive));
    /* Depth first without recursion: a stack of (node, path) pairs, children
     * pushed in reverse so the walk visits names in sorted order. */
    std::vector<std::pair<const ZvfsNode *, std::string>> stack;
    auto pushChildren = [&stack](const ZvfsNode *dir, const std::string &prefix) {
        zvfsEntriesOf(dir).forEachReverse([&stack, &prefix](const ZvfsNode &child) {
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

/* A directory's own fields hold other things: its answers are 0. */

unsigned int zvfsNodeCompressedSize(const ZvfsNode *node)
{
    return node->type == ZVFS_NODE_FILE ? node->compSize : 0;
}

Tcl_WideInt zvfsNodeOffset(const ZvfsNode *node)
{
    return node->type == ZVFS_NODE_FILE ? Tcl_WideInt(node->offset) : 0;
}

int zvfsNodeMethod(const ZvfsNode *node)
{
    return node->type == ZVFS_NODE_FILE ? node->method : 0;
}

} // extern "C"
