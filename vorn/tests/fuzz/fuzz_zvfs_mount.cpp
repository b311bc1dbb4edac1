/*
 * fuzz_zvfs_mount.cpp -- opens random and mutated archive images from memory
 * with the archive reader (as a plain archive, then as an encrypted
 * container with the pass phrase "fuzz"), walks the tree and reads every
 * member to its end, then seeks in it and reads again. The same image opened
 * afresh, its directories looked up one by one first (each made from its
 * own entries), must walk as the same tree. No interpreter is needed for
 * memory images.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "vorn/zvfs.h"

namespace {

/* Bounds the work per input: a small image can claim members of 4 GB. */
constexpr Tcl_WideInt kMaxBytesPerInput = 32 << 20;

/* Directories looked up one by one per input, and nodes compared. */
constexpr size_t kMaxLookups = 256;
constexpr size_t kMaxLines = 1u << 16;

struct Walk {
    ZvfsArchive *archive;
    Tcl_WideInt budget;
    std::vector<std::string> lines; /* "D path" or "F path offset", up to kMaxLines */
};

/* Notes the node as a line of the walk. */
void note(std::vector<std::string> &lines, const char *path, const ZvfsNode *node)
{
    if (lines.size() < kMaxLines) {
        lines.push_back(zvfsNodeType(node) == ZVFS_NODE_DIRECTORY
                            ? std::string("D ") + path
                            : std::string("F ") + path + " " + std::to_string(zvfsNodeOffset(node)));
    }
}

int visit(void *clientData, const char *path, const ZvfsNode *node)
{
    auto *walk = static_cast<Walk *>(clientData);
    note(walk->lines, path, node);
    if (zvfsNodeType(node) != ZVFS_NODE_FILE) {
        return 0;
    }
    const char *message = nullptr;
    ZvfsMember *member = zvfsMemberOpen(walk->archive, node, &message);
    if (member == nullptr) {
        return 0;
    }
    static char buffer[16384];
    Tcl_WideInt n;
    while (walk->budget > 0 && (n = zvfsMemberRead(member, buffer, sizeof buffer)) > 0) {
        walk->budget -= n;
    }
    Tcl_WideInt size = zvfsNodeSize(node);
    if (walk->budget > 0 && zvfsMemberSeek(member, size / 2, SEEK_SET) >= 0) {
        n = zvfsMemberRead(member, buffer, 100);
        walk->budget -= n > 0 ? n : 0;
    }
    if (walk->budget > 0 && zvfsMemberSeek(member, 0, SEEK_SET) == 0) {
        n = zvfsMemberRead(member, buffer, sizeof buffer);
        walk->budget -= n > 0 ? n : 0;
    }
    zvfsMemberClose(member);
    return walk->budget > 0 ? 0 : 1;
}

/* Opens the image again, looks its directories up (as listed by the walk of
 * the first opening) before walking it, and traps unless the walk lists
 * the same nodes. */
void compareLookedUp(const uint8_t *data, size_t size, const char *passphrase, const std::vector<std::string> &lines)
{
    ZvfsArchive *archive = zvfsArchiveFromBytes(data, size, passphrase, -1, 1, nullptr);
    if (archive == nullptr) {
        __builtin_trap();
    }
    ZvfsNode *root = const_cast<ZvfsNode *>(zvfsArchiveRoot(archive));
    size_t looked = 0;
    for (auto it = lines.rbegin(); it != lines.rend() && looked < kMaxLookups; ++it) {
        if ((*it)[0] == 'D') {
            ZvfsNode *node = zvfsTreeInsert(root, it->c_str() + 2, -1, ZVFS_NODE_LOOKUP, 0);
            if (node == nullptr || zvfsNodeType(node) != ZVFS_NODE_DIRECTORY) {
                __builtin_trap();
            }
            looked++;
        }
    }
    std::vector<std::string> again;
    zvfsArchiveWalk(
        archive,
        [](void *clientData, const char *path, const ZvfsNode *node) {
            note(*static_cast<std::vector<std::string> *>(clientData), path, node);
            return 0;
        },
        &again);
    zvfsArchiveRelease(archive);
    if (again != lines) {
        __builtin_trap();
    }
}

void readAll(const uint8_t *data, size_t size, const char *passphrase)
{
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(data, size, passphrase, -1, 1, &message);
    if (archive == nullptr) {
        return;
    }
    Walk walk{archive, kMaxBytesPerInput, {}};
    bool whole = zvfsArchiveWalk(archive, visit, &walk) == 0 && walk.lines.size() < kMaxLines;
    if (zvfsArchiveOpenChannels(archive) != 0) {
        __builtin_trap();
    }
    zvfsArchiveRelease(archive);
    if (whole) {
        compareLookedUp(data, size, passphrase, walk.lines);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readAll(data, size, nullptr);
    readAll(data, size, "fuzz");
    return 0;
}
