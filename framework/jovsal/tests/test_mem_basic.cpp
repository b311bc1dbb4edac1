// The heap functions' fixed rules: size 0, zeroing overflow, the realloc keep rule.
#include "jovsal.h"
#include "mem_internal.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

TEST(Mem, SizeZeroAndOverflowGiveNull)
{
    EXPECT_EQ(JovMem_malloc(0), nullptr);
    EXPECT_EQ(JovMem_calloc(0, 4), nullptr);
    EXPECT_EQ(JovMem_calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(JovMem_msize(nullptr), 0u);
    EXPECT_EQ(JovMem_realloc(nullptr, 0), nullptr);
}

TEST(Mem, CallocZeroes)
{
    auto *p = static_cast<unsigned char *>(JovMem_calloc(100, 3));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(p[i], 0);
    }
    JovMem_free(p);
}

TEST(Mem, ReallocKeepsBlockOnSmallShrink)
{
    void *p = JovMem_malloc(200);
    ASSERT_NE(p, nullptr);
    size_t usable = JovMem_msize(p);
    // Shrinking by at most 15 bytes keeps the block.
    EXPECT_EQ(JovMem_realloc(p, usable - 10), p);
    void *q = JovMem_realloc(p, 4000);
    ASSERT_NE(q, nullptr);
    EXPECT_GE(JovMem_msize(q), 4000u);
    JovMem_free(q);
}

// The failure hook: each allocator gives null for the counted failures, the
// old block of a failed realloc stays valid, and the count runs out.
TEST(Mem, FailureHookFailsTheNextAllocations)
{
    void *kept = JovMem_malloc(16);
    ASSERT_NE(kept, nullptr);
    memset(kept, 'k', 16);
    jovmem_failAllocations(4);
    EXPECT_EQ(JovMem_malloc(8), nullptr);
    EXPECT_EQ(JovMem_calloc(2, 8), nullptr);
    EXPECT_EQ(JovMem_realloc(kept, 4096), nullptr);
    EXPECT_EQ(JovMem_malloc_aligned(64, 8), nullptr);
    EXPECT_EQ(static_cast<char *>(kept)[15], 'k'); // untouched by the failed realloc
    void *after = JovMem_malloc(8); // the count is used up
    EXPECT_NE(after, nullptr);
    JovMem_free(after);

    jovmem_failAllocations(3);
    jovmem_failAllocations(0); // 0 stops it
    after = JovMem_malloc(8);
    EXPECT_NE(after, nullptr);
    JovMem_free(after);
    JovMem_free(kept);
}
