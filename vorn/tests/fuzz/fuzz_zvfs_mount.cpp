/*
 * fuzz_zvfs_mount.cpp -- opens random and mutated archive images from memory
 * with the archive reader (as a plain archive, then as an encrypted
 * container with the pass phrase "fuzz"), walks the tree and reads every
 * member to its end, then seeks in it and reads again. No interpreter is
 * needed for memory images.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vorn/zvfs.h"

namespace {

/* Bounds the work per input: a small image can claim members of 4 GB. */
constexpr Tcl_WideInt kMaxBytesPerInput = 32 << 20;

struct Walk {
    ZvfsArchive *archive;
    Tcl_WideInt budget;
};

int visit(void *clientData, const char *, const ZvfsNode *node)
{
    auto *walk = static_cast<Walk *>(clientData);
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

void readAll(const uint8_t *data, size_t size, const char *passphrase)
{
    const char *message = nullptr;
    ZvfsArchive *archive = zvfsArchiveFromBytes(data, size, passphrase, -1, 1, &message);
    if (archive == nullptr) {
        return;
    }
    Walk walk{archive, kMaxBytesPerInput};
    zvfsArchiveWalk(archive, visit, &walk);
    if (zvfsArchiveOpenChannels(archive) != 0) {
        __builtin_trap();
    }
    zvfsArchiveRelease(archive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readAll(data, size, nullptr);
    readAll(data, size, "fuzz");
    return 0;
}
