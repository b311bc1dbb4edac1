// The heap functions' fixed rules: size 0, zeroing overflow, the realloc keep rule.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <stdint.h>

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
