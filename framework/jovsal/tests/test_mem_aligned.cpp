// Aligned blocks handed out as reference cells, the alignment arithmetic,
// the reallocation keep rule and the reference cell itself.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#ifdef __SANITIZE_ADDRESS__
/* A failed huge reallocation must come back as null here, not abort. */
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif
#ifdef __SANITIZE_THREAD__
// ThreadSanitizer looks up its own hook by this exact name, so C linkage is needed and the setting
// has to be given again for this runtime.
extern "C" const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {
// Turns a made-up address into a pointer. Nothing is mapped there, so such a pointer may only be
// computed with and compared, never read or written.
void *at(uintptr_t address)
{
    return reinterpret_cast<void *>(address);
}
} // namespace

TEST(MemAlign, AlignmentArithmetic)
{
    // The result is the first multiple of the alignment at or above the address, and the alignment
    // need not be a power of two. For 24: 0x1001 is 4097, 4097 % 24 = 17, so 7 bytes are added and
    // the result is 4104 = 0x1008. Alignments 0 and 1 leave the address alone.
    EXPECT_EQ(Jov_align(at(0x1001), 16), at(0x1010));
    EXPECT_EQ(Jov_align(at(0x1000), 16), at(0x1000));
    EXPECT_EQ(Jov_align(at(0x1001), 3), at(0x1002)); // 0x1002 = 3 x 1366
    EXPECT_EQ(Jov_align(at(0x1001), 24), at(0x1008));
    EXPECT_EQ(Jov_align(at(0x1001), 1), at(0x1001));
    EXPECT_EQ(Jov_align(at(0x1001), 0), at(0x1001));
    EXPECT_EQ(Jov_align(nullptr, 16), nullptr);
    EXPECT_EQ(Jov_align(at(UINTPTR_MAX - 3), 16), nullptr); // would pass the end
    EXPECT_EQ(Jov_align(at(UINTPTR_MAX), 7), nullptr);     // 2^64 - 1 = 1 modulo 7
    // One below the previous address is a multiple of 7 already, so nothing is added and nothing
    // can overflow. This arithmetic holds for 64-bit addresses.
    EXPECT_EQ(Jov_align(at(UINTPTR_MAX - 1), 7), at(UINTPTR_MAX - 1));

    EXPECT_EQ(Jov_isaligned(at(0x1010), 16), 1);
    EXPECT_EQ(Jov_isaligned(at(0x1011), 16), 0);
    EXPECT_EQ(Jov_isaligned(at(0x1011), 1), 1);
    EXPECT_EQ(Jov_isaligned(nullptr, 64), 1);
    EXPECT_EQ(Jov_isaligned(at(30), 6), 1);
    EXPECT_EQ(Jov_isaligned(at(31), 6), 0);

    // The offset is the distance back to the previous multiple, the pad the distance on to the
    // next one. For 17 and 6 they are 5 and 1, which add up to 6; on a multiple both are 0.
    EXPECT_EQ(Jov_alignOffset(17, 8), 1u);
    EXPECT_EQ(Jov_alignOffset(17, 6), 5u);
    EXPECT_EQ(Jov_alignOffset(0, 8), 0u);
    EXPECT_EQ(Jov_alignOffset(17, 1), 0u);

    EXPECT_EQ(Jov_alignPad(17, 8), 7u);
    EXPECT_EQ(Jov_alignPad(16, 8), 0u);
    EXPECT_EQ(Jov_alignPad(17, 6), 1u);
    EXPECT_EQ(Jov_alignPad(0, 8), 0u);
    EXPECT_EQ(Jov_alignPad(5, 0), 0u);
}

TEST(MemAlign, AlignBlock)
{
    size_t length = 10;
    // From 0x1001 to 0x1010 is 15 bytes, more than the 10 available. A refused call must leave the
    // length unchanged.
    EXPECT_EQ(Jov_alignBlock(at(0x1001), &length, 16, 1), nullptr); // needs 15 bytes
    EXPECT_EQ(length, 10u);
    length = 100;
    EXPECT_EQ(Jov_alignBlock(at(0x1001), &length, 16, 1), at(0x1010));
    EXPECT_EQ(length, 85u);
    // The successful call above wrote 85 back through the pointer, so the length has to be set
    // again before the next case.
    length = 100;
    EXPECT_EQ(Jov_alignBlock(at(0x1001), &length, 16, 90), nullptr); // 85 left, below 90
    length = 20;
    // Alignment 1 skips no bytes, so a request for exactly the whole length fits and the length
    // stays 20. That is why 21 fails on the next line without a reset.
    EXPECT_EQ(Jov_alignBlock(at(0x1001), &length, 1, 20), at(0x1001));
    EXPECT_EQ(Jov_alignBlock(at(0x1001), &length, 1, 21), nullptr);
    EXPECT_EQ(Jov_alignBlock(nullptr, &length, 16, 1), nullptr);
    EXPECT_EQ(Jov_alignBlock(at(0x1001), nullptr, 16, 1), nullptr);
}

TEST(MemAlign, AlignedAllocationsAreAlignedAndWritable)
{
    EXPECT_EQ(JovMem_malloc_aligned(16, 0), nullptr);
    for (size_t alignment : {2, 3, 24, 64, 4096, 1, 0, 100}) {
        for (size_t size : {1, 7, 100, 5000}) {
            SCOPED_TRACE(testing::Message() << "alignment " << alignment << " size " << size);
            JovRef *cell = JovMem_malloc_aligned(alignment, size);
            ASSERT_NE(cell, nullptr);
            void *p = JovRef_get(cell);
            ASSERT_NE(p, nullptr);
            // Alignment 0 is in the list, and a modulo by it would be undefined.
            if (alignment > 1) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
            }
            // Writing the full size lets a sanitizer build notice a block that is too short once
            // the start has been moved up for alignment.
            memset(p, 0xA5, size);
            EXPECT_EQ(static_cast<unsigned char *>(p)[size - 1], 0xA5);
            // The cell owns the block: dropping the last reference gives 0 and frees both, so the
            // pointer is not passed to JovMem_free.
            EXPECT_EQ(JovRef_release(cell), 0);
        }
    }
    // Invalidating the cell frees the memory as well; the cell then reads null.
    JovRef *cell = JovMem_malloc_aligned(24, 64);
    ASSERT_NE(cell, nullptr);
    void *p = JovRef_get(cell);
    // The returned pointer is good for comparison only, as its memory is gone by now. The cell
    // itself still needs its release below.
    EXPECT_EQ(JovRef_invalidate(cell), p);
    EXPECT_EQ(JovRef_get(cell), nullptr);
    JovRef_release(cell);
}

TEST(MemRules, SizeZeroOverflowAndRealloc)
{
    EXPECT_EQ(JovMem_malloc(0), nullptr);
    EXPECT_EQ(JovMem_calloc(SIZE_MAX / 2, 4), nullptr);
    // The same product with the operands swapped: the overflow check must not depend on which
    // factor is the large one.
    EXPECT_EQ(JovMem_calloc(4, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(JovMem_calloc(3, 0), nullptr);

    void *p = JovMem_malloc(1000);
    ASSERT_NE(p, nullptr);
    // The usable size may exceed the 1000 requested, so the limits below are worked out from it
    // and not from the request.
    size_t usable = JovMem_msize(p);
    ASSERT_GE(usable, 1000u);
    // Slack of at most 15 bytes, or at most an eighth, keeps the block.
    EXPECT_EQ(JovMem_realloc(p, usable - 10), p);
    EXPECT_EQ(JovMem_realloc(p, usable - 15), p);
    // For a usable size of 1000 an eighth is 125 bytes. That is well above 15, so here only the
    // second half of the rule keeps the block.
    EXPECT_EQ(JovMem_realloc(p, usable - usable / 8), p);
    EXPECT_EQ(JovMem_msize(p), usable);
    // Slack above 15 and above an eighth: reallocated to a smaller block.
    void *q = JovMem_realloc(p, usable / 2);
    ASSERT_NE(q, nullptr);
    EXPECT_LT(JovMem_msize(q), usable);
    // A failed reallocation leaves the block valid.
    EXPECT_EQ(JovMem_realloc(q, SIZE_MAX - 64), nullptr);
    // Reading the size of q after the failure relies on the old block still being owned by the
    // caller.
    EXPECT_GE(JovMem_msize(q), usable / 2);
    EXPECT_EQ(JovMem_realloc(q, 0), nullptr); // frees
    JovMem_free(nullptr);

}

namespace {
int releases;
void *releasedData;
// Counts its calls and keeps the data argument, so a test can tell both how often and with what it
// was called. The counter is global and must be set to 0 before each scenario.
void countRelease(JovRef *, void *data)
{
    releases++;
    releasedData = data;
}
} // namespace

TEST(Ref, CallbackRunsOnceOnInvalidateOrLastRelease)
{
    int target = 0;
    releases = 0;
    // The callback data is deliberately a different address from the target, so the check of
    // releasedData shows which of the two was passed on.
    JovRef *cell = JovRef_create2(&target, countRelease, &releases);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(JovRef_get(cell), &target);
    EXPECT_EQ(JovRef_isshared(cell), 0);
    EXPECT_EQ(JovRef_retain(cell), cell);
    EXPECT_EQ(JovRef_isshared(cell), 1);
    EXPECT_EQ(JovRef_recycle(cell), nullptr); // shared
    // Release returns the references left. The 1 also shows that the refused recycle did not drop
    // one.
    EXPECT_EQ(JovRef_release(cell), 1);
    EXPECT_EQ(releases, 0);
    // Invalidation runs the callback while a reference is still held. From then on the cell is
    // empty, so neither a second invalidation nor the last release runs it again.
    EXPECT_EQ(JovRef_invalidate(cell), &target);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(releasedData, &releases);
    EXPECT_EQ(JovRef_get(cell), nullptr);
    EXPECT_EQ(JovRef_invalidate(cell), nullptr);
    EXPECT_EQ(JovRef_release(cell), 0);
    EXPECT_EQ(releases, 1);

    releases = 0;
    cell = JovRef_create2(&target, countRelease, nullptr);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(JovRef_release(cell), 0);
    EXPECT_EQ(releases, 1);

    releases = 0;
    cell = JovRef_create2(&target, countRelease, nullptr);
    EXPECT_EQ(JovRef_recycle(cell), cell); // unshared: emptied for reuse
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(JovRef_get(cell), nullptr);
    // Recycling kept the caller's reference, so this release is still due; with the cell emptied,
    // the count stays at 1.
    JovRef_release(cell);
    EXPECT_EQ(releases, 1);

    cell = JovRef_create(&target);
    EXPECT_EQ(JovRef_get(cell), &target);
    ASSERT_NE(JovRef_prototype(), nullptr);
    EXPECT_STREQ(JovClassPrototype_getName(JovRef_prototype()), "JovRef");
    EXPECT_EQ(JovClassObject_isinstanceof(cell, JovRef_prototype()), 1);
    JovRef_release(cell);
    EXPECT_EQ(JovRef_get(nullptr), nullptr);
    EXPECT_EQ(JovRef_invalidate(nullptr), nullptr);
    EXPECT_EQ(JovRef_release(nullptr), 0);
}
