// Pixel blocks: clipping at negative positions, channel orders, round trips
// through the writers and readers, the 5-6-5 layout, indexed bitmaps, point
// sampling, and reads that never leave the bitmap.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The caller owns the result and has to release it. The pixels start as zeros, which
// WritersAndReaders relies on when it looks for untouched bytes.
ImvaraBitmap *rgba(int w, int h)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, w, h);
    return b;
}

} // namespace

TEST(Blocks, WritersAndReaders)
{
    ImvaraBitmap *b = rgba(3, 3);
    const uint8_t block[16] = {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255};
    // With the block's corner at (-1, -1), only its last pixel falls inside: the four bytes from
    // block[12] land on pixel (0, 0).
    ASSERT_EQ(ImvaraBitmap_writeRGBABlock(b, block, -1, -1, 2, 2, 1), 0);
    std::vector<uint8_t> p(36);
    ImvaraBitmap_readRGBA(b, p.data(), 0, 0, 3, 3);
    EXPECT_EQ(memcmp(&p[0], &block[12], 4), 0);
    for (int i = 4; i < 36; i++) {
        ASSERT_EQ(p[i], 0) << i;
    }

    const uint8_t bgr[3] = {10, 20, 30};
    // The red and blue bytes change places on the way in, and since the source has no alpha the
    // pixel becomes opaque.
    ASSERT_EQ(ImvaraBitmap_writeBGRBlock(b, bgr, 1, 1, 1, 1), 0);
    uint8_t px[4];
    ImvaraBitmap_readRGBA(b, px, 1, 1, 1, 1);
    const uint8_t want[4] = {30, 20, 10, 255};
    EXPECT_EQ(memcmp(px, want, 4), 0);

    // Mode 2 with alpha 0 leaves the bitmap.
    const uint8_t clear[4] = {99, 99, 99, 0};
    ASSERT_EQ(ImvaraBitmap_writeRGBABlock(b, clear, 1, 1, 1, 1, 2), 0);
    ImvaraBitmap_readRGBA(b, px, 1, 1, 1, 1);
    EXPECT_EQ(memcmp(px, want, 4), 0);

    // Random RGBA round trip.
    ImvaraBitmap *r = rgba(17, 9);
    std::vector<uint8_t> data = randomBytes(17 * 9 * 4, 4), back(17 * 9 * 4);
    ASSERT_EQ(ImvaraBitmap_writeRGBABlock(r, data.data(), 0, 0, 17, 9, 1), 0);
    ASSERT_EQ(ImvaraBitmap_readRGBA(r, back.data(), 0, 0, 17, 9), 0);
    EXPECT_EQ(back, data);
    // The same through the general path (BGRA layout) and back out as BGRA.
    std::vector<uint8_t> bgra(data.size()), back2(data.size());
    // The destination and its mode come first: mode 1 data goes in, mode 2 comes out.
    Imvara_convertColor(bgra.data(), 2, data.data(), 1, 17 * 9, nullptr);
    ASSERT_EQ(ImvaraBitmap_writeBGRABlock(r, bgra.data(), 0, 0, 17, 9, 1), 0);
    ASSERT_EQ(ImvaraBitmap_readBGRA(r, back2.data(), 0, 0, 17, 9), 0);
    EXPECT_EQ(back2, bgra);

    // readRGB of 3 x 2 fills exactly 18 bytes.
    std::vector<uint8_t> out(32, 0xAB);
    // 3 * 2 * 3 = 18 bytes: the rows are packed without padding, and the 0xAB filler behind them
    // shows any byte written too far.
    ASSERT_EQ(ImvaraBitmap_readRGB(r, out.data(), 1, 1, 3, 2), 0);
    for (int i = 18; i < 32; i++) {
        EXPECT_EQ(out[i], 0xAB);
    }
    // Reads reaching outside the bitmap are refused, never over-read.
    EXPECT_EQ(ImvaraBitmap_readRGBA(r, out.data(), 16, 0, 2, 1), -1);
    EXPECT_EQ(ImvaraBitmap_readRGBA(r, out.data(), -1, 0, 1, 1), -1);
    EXPECT_EQ(ImvaraBitmap_readRGBA(r, out.data(), 0, 8, 1, 2), -1);
    // An empty rectangle is a success with nothing to copy.
    EXPECT_EQ(ImvaraBitmap_readRGBA(r, out.data(), 0, 0, 0, 2), 0);
    // Index blocks are accepted only by indexed bitmaps, and r is RGBA.
    EXPECT_EQ(ImvaraBitmap_writeIndexBlock(r, out.data(), 0, 0, 1, 1), -1);
    ImvaraBitmap_release(r);
    ImvaraBitmap_release(b);
}

TEST(Blocks, LayoutsAndIndexed)
{
    ImvaraBitmap *b = rgba(2, 1);
    // Most significant byte first: red in bits 0-4, green 5-10, blue 11-15.
    const uint8_t px565[4] = {0x00, 0x1F, 0xF8, 0x00};
    // The bytes form 0x001F and 0xF800, which in this layout are full red and full blue.
    ASSERT_EQ(ImvaraBitmap_write565Block(b, px565, 0, 0, 2, 1), 0);
    uint8_t p[8];
    ImvaraBitmap_readRGBA(b, p, 0, 0, 2, 1);
    const uint8_t want[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    EXPECT_EQ(memcmp(p, want, 8), 0);
    const uint8_t grey[2] = {7, 9};
    ASSERT_EQ(ImvaraBitmap_writeGrayBlock(b, grey, 0, 0, 2, 1), 0);
    ImvaraBitmap_readRGBA(b, p, 0, 0, 2, 1);
    // Bytes 4 and 6 are red and blue of the second pixel; both take the grey value 9.
    EXPECT_EQ(p[4], 9);
    EXPECT_EQ(p[6], 9);
    EXPECT_EQ(p[7], 255);
    const uint8_t rgbx[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    ASSERT_EQ(ImvaraBitmap_writeRGBXBlock(b, rgbx, 0, 0, 2, 1), 0);
    ImvaraBitmap_readRGBA(b, p, 0, 0, 2, 1);
    // The fourth source byte is 0 but carries no alpha, so the pixel is opaque.
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(p[4], 4);
    ImvaraBitmap_release(b);

    ImvaraBitmap *idx = ImvaraBitmap_createIndexed();
    ImvaraBitmap_resize(idx, 3, 1);
    ImvaraPalette *pal = ImvaraBitmap_getPalette(idx);
    ImvaraPalette_append(pal, 0, 0, 0);
    ImvaraPalette_append(pal, 255, 255, 255);
    ImvaraPalette_setTransparent(pal, 0);
    const uint8_t indices[3] = {1, 0, 1};
    ASSERT_EQ(ImvaraBitmap_writeIndexBlock(idx, indices, 0, 0, 3, 1), 0);
    uint8_t got[3];
    ASSERT_EQ(ImvaraBitmap_readIndexBlock(idx, got, 0, 0, 3, 1), 0);
    EXPECT_EQ(memcmp(got, indices, 3), 0);
    uint8_t r[3], a[3];
    // With these steps, output pixel i is read from column i. Null channel pointers leave out
    // green and blue.
    const int32_t steps[4] = {1, 0, 0, 1};
    ASSERT_EQ(ImvaraBitmap_readBlock(idx, 0, 0, 3, 1, steps, r, nullptr, nullptr, a), 0);
    EXPECT_EQ(r[0], 255);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[1], 0); // the transparent index
    const uint8_t rgbBlock[3] = {1, 2, 3};
    EXPECT_EQ(ImvaraBitmap_writeRGBBlock(idx, rgbBlock, 0, 0, 1, 1), -1); // no palette
    uint8_t sample[8];
    // The offsets are x, y pairs: (0, 0) hits index 1, which is white, and (5, 0) lies outside the
    // 3 pixels.
    const int32_t offsets[4] = {0, 0, 5, 0};
    ASSERT_EQ(ImvaraBitmap_samplePoints(idx, sample, 0, 0, offsets, 2), 0);
    EXPECT_EQ(sample[0], 255);
    EXPECT_EQ(sample[4] | sample[5] | sample[6] | sample[7], 0); // outside
    EXPECT_EQ(ImvaraBitmap_isIndexed(idx), 1);
    EXPECT_EQ(ImvaraBitmap_isGrayscale(idx), 0);
    ImvaraBitmap_release(idx);

    // A mesh whose points all lie on one pixel averages to that pixel.
    ImvaraBitmap *m = rgba(2, 2);
    const uint8_t c[4] = {40, 80, 120, 255};
    ImvaraBitmap_writeRGBABlock(m, c, 1, 1, 1, 1, 1);
    // The four corners of the mesh all name pixel (1, 1), the one written above.
    const int32_t mesh[4] = {1, 1, 1, 1};
    uint8_t o[4];
    ASSERT_EQ(ImvaraBitmap_sampleMesh(m, o, 0, 0, mesh, 1, 1, 2, 2), 0);
    EXPECT_EQ(memcmp(o, c, 4), 0);
    // With no samples in one direction there is nothing to average; the call succeeds and the red
    // and alpha bytes checked are 0.
    ASSERT_EQ(ImvaraBitmap_sampleMesh(m, o, 0, 0, mesh, 1, 1, 0, 2), 0);
    EXPECT_EQ(o[0] | o[3], 0);
    ImvaraBitmap_release(m);
}
