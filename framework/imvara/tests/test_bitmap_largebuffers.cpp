/*
 * test_bitmap_largebuffers.cpp -- huge page advice for large pixel buffers:
 * refused for buffers without a whole 2 MiB page, given for large ones, and
 * a large bitmap stays zero-filled and writable either way.
 */
#include <gtest/gtest.h>

#include "imvara.h"
#include "imvara_platform.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

TEST(LargeBuffers, AdviceOnlyForWholeHugePages)
{
    const struct {
        int line;
        size_t bytes;
        int want;
    } cases[] = {
        {__LINE__, 4096, -1}, /* no whole 2 MiB page inside */
        {__LINE__, (size_t)3 << 20, -1}, /* 3 MiB at an unaligned start: maybe none either */
        {__LINE__, (size_t)16 << 20, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        void *p = malloc(c.bytes);
        ASSERT_NE(p, nullptr);
        int got = ImvaraP_adviseLargeBuffer(p, c.bytes);
        if (c.line == cases[1].line) {
            EXPECT_TRUE(got == 0 || got == -1);
        } else if (c.want == 0 && access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) {
            EXPECT_EQ(got, -1); /* a kernel without huge pages declines */
        } else {
            EXPECT_EQ(got, c.want);
        }
        memset(p, 0xAB, c.bytes); /* still ordinary memory */
        free(p);
    }
    EXPECT_EQ(ImvaraP_adviseLargeBuffer(nullptr, (size_t)16 << 20), -1);
}

TEST(LargeBuffers, LargeBitmapIsZeroFilledAndWritable)
{
    ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
    ASSERT_EQ(ImvaraBitmap_resize(b, 3000, 1000), 0); /* 12 MB: advised */
    uint8_t px[4] = {1, 1, 1, 1};
    ASSERT_EQ(ImvaraBitmap_readRows(b, px, 1, 2999, 999, 1, 1), 0);
    EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
    const uint8_t red[4] = {255, 0, 0, 255};
    ASSERT_EQ(ImvaraBitmap_writeTo(b, red, 2999, 999, 1, 1, 4, 1, 1), 0);
    ASSERT_EQ(ImvaraBitmap_readRows(b, px, 1, 2999, 999, 1, 1), 0);
    EXPECT_EQ(memcmp(px, red, 4), 0);
    ImvaraBitmap_release(b);
}

} // namespace
