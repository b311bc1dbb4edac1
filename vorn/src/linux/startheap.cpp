/*
 * startheap.cpp -- the start-up heap filled in one request. Every start of
 * the engine (Tcl, its library scripts, the packages' declarations) touches
 * about 560 KiB of the heap before a script runs, and each fresh page of it
 * is first touched by a page fault of its own, which costs far more than
 * asking the kernel for the same pages in one call.
 */
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "../engine_platform.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

/* Less than what every start-up uses (an empty script touches some
 * 560 KiB of the heap, part of it below the first block): the filled pages
 * are then pages start-up would touch anyway, and none is made resident for
 * nothing (five blocks, 560 KiB, ended some 40 KiB past what start-up
 * touches). Blocks the allocator serves from its heap (under its 128 KiB
 * threshold for separate mappings). */
constexpr size_t kBlockSize = 112 * 1024;
constexpr int kBlockCount = 4;

/* Allocated after the blocks and kept: with it in place the blocks, once
 * freed, stay free memory of the heap instead of being trimmed away. */
void *fence;

} // namespace

void VornP_fillStartupHeap(void)
{
    if (fence != nullptr) {
        return;
    }
    void *blocks[kBlockCount];
    int made = 0;
    while (made < kBlockCount && (blocks[made] = malloc(kBlockSize)) != nullptr) {
        made++;
    }
    fence = made == kBlockCount ? malloc(1) : nullptr;
    /* Only a heap that grew in one piece (the usual brk heap) is filled:
     * an allocator that placed the blocks elsewhere is left alone. */
    uintptr_t first = uintptr_t(made > 0 ? blocks[0] : nullptr);
    uintptr_t end = uintptr_t(fence);
    bool inOnePiece = fence != nullptr && end > first && end - first < (kBlockCount + 1) * kBlockSize;
    for (int i = 1; inOnePiece && i < made; i++) {
        inOnePiece = uintptr_t(blocks[i]) > uintptr_t(blocks[i - 1]);
    }
    if (inOnePiece) {
        uintptr_t start = first & ~uintptr_t(4095);
        /* Older kernels refuse the request; the pages then fault in one by
         * one as before. */
        (void) madvise((void *) start, end - start, MADV_POPULATE_WRITE);
    }
    while (made > 0) {
        free(blocks[--made]);
    }
}
