/*
 * test_media_yuvexact.cpp -- the vector kernels of the YUV conversions
 * against the table loops: their integer terms against every table entry,
 * frames holding every (y, u, v) triple, and random frames of odd widths at
 * every alignment of source and destination, at each vector level this
 * processor offers. Buffers are exactly as long as the conversion may read
 * or write, so that the sanitizer build catches a stray access.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "jovmedia.h"
#include "yuv_vector.h"

namespace {

using jovmedia::setYuvVectorLimit;
using jovmedia::yuvVectorLevel;

/* Restores the processor's level at the end of a test. */
struct LevelReset {
    ~LevelReset() { setYuvVectorLimit(-1); }
};

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = (uint8_t)rng();
    return v;
}

enum Kind { NV12, NV21, YUY2 };

int convert(Kind kind, int w, int h, const uint8_t *src, int64_t length, uint8_t *out, int type)
{
    switch (kind) {
    case NV12:
        return JovMedia_convertNV12(w, h, src, length, out, type, 0);
    case NV21:
        return JovMedia_convertNV21(w, h, src, length, out, type, 0);
    default:
        return JovMedia_convertYUY2(w, h, src, length, out, type);
    }
}

int64_t sourceLength(Kind kind, int w, int h)
{
    if (kind == YUY2)
        return (int64_t)h * ((2 * w + 2) & ~3);
    return (int64_t)w * h + (int64_t)(h / 2) * w + (w & 1);
}

/* The output of each level above 0 equals level 0's on this source. */
void expectLevelsAgree(Kind kind, int w, int h, const uint8_t *src, int64_t length, int type,
                       size_t outOffset = 0)
{
    LevelReset reset;
    const int top = yuvVectorLevel();
    size_t outBytes = (size_t)w * h * (type == 1 ? 3 : 4);
    std::vector<uint8_t> want(outBytes), got(outOffset + outBytes);
    setYuvVectorLimit(0);
    ASSERT_EQ(0, convert(kind, w, h, src, length, want.data(), type));
    for (int level = 1; level <= top; level++) {
        setYuvVectorLimit(level);
        std::fill(got.begin(), got.end(), 0x5A);
        ASSERT_EQ(0, convert(kind, w, h, src, length, got.data() + outOffset, type));
        ASSERT_EQ(0, memcmp(want.data(), got.data() + outOffset, outBytes))
            << "kind " << kind << " level " << level << " " << w << "x" << h << " type " << type;
    }
}

TEST(YuvExact, TermsEqualTables)
{
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        /* The tables' own expressions (yuv.cpp). */
        EXPECT_EQ(jovmedia::yuvLumaTerm(i), (int32_t)((double)(i - 16) * 1.164));
        EXPECT_EQ(jovmedia::yuvRedTerm(i), (int32_t)((float)(i - 128) * 1.596f));
        EXPECT_EQ(jovmedia::yuvGreenTermU(i), (int32_t)((float)(i - 128) * -0.391f));
        EXPECT_EQ(jovmedia::yuvGreenTermV(i), (int32_t)((float)(i - 128) * -0.813f));
        EXPECT_EQ(jovmedia::yuvBlueTerm(i), (int32_t)((float)(i - 128) * 2.018f));
    }
}

/* YUY2 rows of 256 pairs: pair i of row u has U = u, V = i; frame j gives
 * the pair's two pixels Y = 2j and 2j + 1, so 128 frames hold every triple. */
TEST(YuvExact, Yuy2EveryTriple)
{
    if (yuvVectorLevel() == 0)
        GTEST_SKIP() << "no vector kernel on this processor";
    const int w = 512, h = 256;
    std::vector<uint8_t> src((size_t)w * h * 2);
    for (int j = 0; j < 128; j++) {
        for (int u = 0; u < h; u++) {
            for (int i = 0; i < 256; i++) {
                uint8_t *p = &src[((size_t)u * w + 2 * i) * 2];
                p[0] = (uint8_t)(2 * j);
                p[1] = (uint8_t)u;
                p[2] = (uint8_t)(2 * j + 1);
                p[3] = (uint8_t)i;
            }
        }
        expectLevelsAgree(YUY2, w, h, src.data(), (int64_t)src.size(), 2);
        if (j % 16 == 0)
            expectLevelsAgree(YUY2, w, h, src.data(), (int64_t)src.size(), 1);
        if (HasFatalFailure())
            return;
    }
}

/* NV12 frames of 256 x 256 chroma pairs: pair i of pair row p has U = i,
 * V = p; frame j gives the block's four pixels Y = 4j .. 4j + 3. NV21 reads
 * the same bytes with U and V swapped. */
TEST(YuvExact, SemiPlanarEveryTriple)
{
    if (yuvVectorLevel() == 0)
        GTEST_SKIP() << "no vector kernel on this processor";
    const int w = 512, h = 512;
    std::vector<uint8_t> src((size_t)w * h * 3 / 2);
    for (int p = 0; p < h / 2; p++) {
        for (int i = 0; i < w / 2; i++) {
            src[(size_t)w * h + (size_t)p * w + 2 * i] = (uint8_t)i;
            src[(size_t)w * h + (size_t)p * w + 2 * i + 1] = (uint8_t)p;
        }
    }
    for (int j = 0; j < 64; j++) {
        for (int row = 0; row < h; row++) {
            for (int x = 0; x < w; x++)
                src[(size_t)row * w + x] = (uint8_t)(4 * j + 2 * (row & 1) + (x & 1));
        }
        expectLevelsAgree(NV12, w, h, src.data(), (int64_t)src.size(), 2);
        expectLevelsAgree(NV21, w, h, src.data(), (int64_t)src.size(), 2);
        if (j % 8 == 0)
            expectLevelsAgree(NV12, w, h, src.data(), (int64_t)src.size(), 1);
        if (HasFatalFailure())
            return;
    }
}

/* Random frames: widths around the steps of 16, 32 and 64 pixels (odd ones
 * leave a half pair), each source start and destination start of a 64-byte
 * window. */
TEST(YuvExact, RandomFramesOddWidthsEveryAlignment)
{
    const int widths[] = {1,  2,  15, 16,  17,  31,  32,  33,  47,  48,  63,  64,
                          65, 95, 97, 127, 128, 129, 130, 159, 191, 209, 1921};
    uint32_t seed = 1;
    for (Kind kind : {NV12, NV21, YUY2}) {
        for (int w : widths) {
            for (int type : {1, 2}) {
                const int h = w > 200 ? 4 : 6;
                int64_t length = sourceLength(kind, w, h);
                for (int shift = 0; shift < 64; shift += (w > 200 ? 7 : 1)) {
                    /* The source starts shift bytes into its block; the
                     * block ends where the source does. */
                    std::vector<uint8_t> block = randomBytes((size_t)(length + shift), seed++);
                    SCOPED_TRACE(shift);
                    expectLevelsAgree(kind, w, h, block.data() + shift, length, type, (size_t)(63 - shift));
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

} // namespace
