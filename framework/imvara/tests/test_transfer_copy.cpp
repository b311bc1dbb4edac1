// Pixel transfer: copies that grow their destination, moves within one
// bitmap, masks, rows written at negative positions, and PSNR against
// ImageMagick's compare and NumPy.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

namespace {

// Checks copies, mask and row writes, drawing and PSNR on small bitmaps whose resulting bytes can
// be worked out by hand. randomRGBA() makes sources that are repeatable from their seed, and
// pixels() reads a whole bitmap back as RGBA, so the tests compare byte ranges by row arithmetic.
// failLock() serves the one bitmap that must refuse to be locked. Each test releases the bitmaps
// it makes.
ImvaraBitmap *randomRGBA(int w, int h, uint32_t seed)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, w, h);
    std::vector<uint8_t> px = randomBytes((size_t)w * h * 4, seed);
    ImvaraBitmap_write(b, px.data(), w, h, w * 4, 1);
    return b;
}

// The result has no row padding: pixel (x, y) starts at (y * w + x) * 4, whatever pitch the bitmap
// uses itself.
std::vector<uint8_t> pixels(ImvaraBitmap *b)
{
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    std::vector<uint8_t> out((size_t)w * h * 4);
    EXPECT_EQ(ImvaraBitmap_readRGBA(b, out.data(), 0, 0, w, h), 0);
    return out;
}

int failLock(ImvaraBitmap *, ImvaraRendererGeometry *)
{
    return -1;
}

} // namespace

TEST(Transfer, CopyGrowsDestination)
{
    ImvaraBitmap *src = randomRGBA(10, 10, 1), *dst = randomRGBA(100, 5, 2);
    // Taken before the copy, because the copy changes both the content and the row length of dst.
    std::vector<uint8_t> before = pixels(dst), srcPx = pixels(src);
    ASSERT_EQ(ImvaraBitmap_copy(dst, 95, 0, src, 0, 0, 10, 10, 1), 0);
    // Ten columns placed at x = 95 end at 105, and ten rows exceed the five that were there, so
    // both dimensions have to grow.
    EXPECT_EQ(ImvaraBitmap_getWidth(dst), 105);
    EXPECT_EQ(ImvaraBitmap_getHeight(dst), 10);
    std::vector<uint8_t> after = pixels(dst);
    for (int y = 0; y < 5; y++) {
        // A row now starts every 105 pixels instead of every 100. Only the first 95 columns of the
        // old five rows must survive, as the copy covers the rest.
        ASSERT_EQ(memcmp(&after[y * 105 * 4], &before[y * 100 * 4], 95 * 4), 0);
    }
    for (int y = 0; y < 10; y++) {
        ASSERT_EQ(memcmp(&after[(y * 105 + 95) * 4], &srcPx[y * 10 * 4], 40), 0);
    }

    // A negative destination x skips the source columns that fall off.
    ImvaraBitmap *d2 = randomRGBA(10, 10, 3);
    ASSERT_EQ(ImvaraBitmap_copy(d2, -3, 0, src, 0, 0, 10, 10, 1), 0);
    std::vector<uint8_t> p2 = pixels(d2);
    // Source column 3 lands in column 0, which leaves 7 of the 10 columns. The first row stands
    // for the others.
    EXPECT_EQ(memcmp(&p2[0], &srcPx[3 * 4], 7 * 4), 0);
    ImvaraBitmap_release(d2);

    // Within one bitmap: a move down by one row equals a memmove of rows.
    std::vector<uint8_t> rows = pixels(src);
    ASSERT_EQ(ImvaraBitmap_copy(src, 0, 1, src, 0, 0, 10, 5, 1), 0);
    std::vector<uint8_t> moved = pixels(src);
    std::vector<uint8_t> want = rows;
    // Rows 0 to 4 go to rows 1 to 5 and row 0 stays as it was. The ranges overlap, so a plain copy
    // from the top would overwrite row 1 before reading it and repeat row 0 downwards.
    memmove(&want[10 * 4], &rows[0], 5 * 10 * 4);
    EXPECT_EQ(moved, want);
    ImvaraBitmap_release(src);
    ImvaraBitmap_release(dst);
}

TEST(Transfer, MasksAndNegativeRows)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, 3, 1);
    const uint8_t mask[3] = {0, 128, 255};
    const uint8_t color[4] = {255, 0, 0, 200};
    ASSERT_EQ(ImvaraBitmap_writeMaskTo(b, mask, color, 0, 0, 3, 1, 3, 13, 1), 0);
    std::vector<uint8_t> p = pixels(b);
    EXPECT_EQ(p[3], 0);
    // The mask scales the colour's alpha: 200 * 128 / 255 is 100.4, stored as 100, while mask 0
    // gives 0 and mask 255 the full 200.
    EXPECT_EQ(p[7], 100);
    EXPECT_EQ(p[11], 200);
    // The red of the half-covered pixel stays 255, so the colour is not premultiplied by the mask.
    EXPECT_EQ(p[4], 255);

    ImvaraBitmap *row = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(row, 4, 2);
    const uint8_t four[16] = {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255};
    ASSERT_EQ(ImvaraBitmap_writeTo(row, four, -2, 0, 4, 1, 16, 1, 1), 0);
    p = pixels(row);
    // At x = -2 the first two pixels fall off and the third and fourth land in columns 0 and 1.
    // Column 2 is not written and keeps its 0.
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[4], 4);
    EXPECT_EQ(p[8], 0);
    // And a negative y skips the rows above.
    const uint8_t two[32] = {9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255,
                             7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255};
    ASSERT_EQ(ImvaraBitmap_writeTo(row, two, 0, -1, 4, 2, 16, 1, 1), 0);
    p = pixels(row);
    // The row of nines lies at y = -1 and is dropped, so the row of sevens replaces row 0.
    EXPECT_EQ(p[0], 7);
    // Drawing a bitmap partly off the left edge shows its right part.
    ImvaraBitmap *src = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(src, 4, 1);
    ImvaraBitmap_write(src, four, 4, 1, 16, 1);
    ASSERT_EQ(ImvaraBitmap_drawBitmap(row, src, -1, 1, 1), 0);
    p = pixels(row);
    // Row 1 starts at byte 16. With x = -1 the source's second pixel is the first one shown, and
    // its fourth lands in column 2, at byte 8 of the row.
    EXPECT_EQ(p[16 + 0], 2);
    EXPECT_EQ(p[16 + 8], 4);
    // A refused composition of an RGB source answers -1.
    ImvaraBitmap *rgb = ImvaraBitmap_createRGB();
    ImvaraBitmap_resize(rgb, 2, 1);
    EXPECT_EQ(ImvaraBitmap_drawBitmap(row, rgb, 0, 0, 2), -1);
    // A null destination or a width of 0 counts as nothing to do and answers 0, not an error.
    EXPECT_EQ(ImvaraBitmap_writeTo(nullptr, four, 0, 0, 1, 1, 4, 1, 1), 0);
    EXPECT_EQ(ImvaraBitmap_writeTo(row, four, 0, 0, 0, 1, 4, 1, 1), 0);
    ImvaraBitmap_release(rgb);
    ImvaraBitmap_release(src);
    ImvaraBitmap_release(row);
    ImvaraBitmap_release(b);
}

TEST(Transfer, PSNR)
{
    // The same size and seed give the same pixels, so two separate bitmaps compare as equal and
    // reach the upper value of 100.
    ImvaraBitmap *a = randomRGBA(8, 8, 5), *c = randomRGBA(8, 8, 5);
    EXPECT_EQ(ImvaraBitmap_computePSNR(a, c), 100.0);
    EXPECT_EQ(ImvaraBitmap_computePSNR(a, a), 100.0);
    ImvaraBitmap *one = ImvaraBitmap_createRGBA(), *two = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(one, 1, 1);
    ImvaraBitmap_resize(two, 1, 1);
    const uint8_t p1[4] = {10, 10, 10, 255}, p2[4] = {11, 10, 10, 255};
    ImvaraBitmap_write(one, p1, 1, 1, 4, 1);
    ImvaraBitmap_write(two, p2, 1, 1, 4, 1);
    // One channel of four differs by 1, so the mean squared error is 0.25 and the result 10 *
    // log10(65025 / 0.25) = 54.15.
    EXPECT_NEAR(ImvaraBitmap_computePSNR(one, two), 54.15, 0.01);
    // Bitmaps of different sizes, here 1 x 1 and 8 x 8, and a null bitmap answer -1, which cannot
    // be mistaken for a real score.
    EXPECT_EQ(ImvaraBitmap_computePSNR(one, a), -1.0);
    EXPECT_EQ(ImvaraBitmap_computePSNR(nullptr, a), -1.0);
    // A bitmap that cannot be locked cannot be compared.
    ImvaraBitmap *locked = ImvaraBitmap_createRenderer(
        [](ImvaraBitmap *, ImvaraRendererOps *ops, ImvaraRendererGeometry *g) {
            ImvaraRendererOps_setLock(ops, failLock);
            // The same size as the bitmap it is compared with, so the -1 comes from the failed
            // lock and not from a size mismatch.
            g->width = g->height = 1;
            return 0;
        },
        nullptr);
    EXPECT_EQ(ImvaraBitmap_computePSNR(one, locked), -1.0);
    // RGBX is compared as opaque: its X byte never weights the error.
    uint8_t x1[4] = {10, 10, 10, 0}, x2[4] = {20, 10, 10, 0};
    ImvaraBitmap *r1 = ImvaraBitmap_createStatic(5, 1, 1, 4, x1),
                 *r2 = ImvaraBitmap_createStatic(5, 1, 1, 4, x2);
    // A difference of 10 in one channel of four gives 100 / 4 = 25. Were the X byte of 0 used as
    // alpha, the error would disappear.
    EXPECT_NEAR(ImvaraBitmap_computePSNR(r1, r2), 10 * log10(65025.0 / 25.0), 1e-9);

    // Random RGB pairs against ImageMagick and NumPy.
    const int w = 97, h = 61;
    std::vector<uint8_t> pa = randomBytes(w * h * 3, 11), pb = pa;
    std::mt19937 rng(5);
    for (auto &v : pb) {
        // Adds noise from -10 to 10 and clamps it, so 250 + 10 is stored as 255. The remainder is
        // cast to int before the subtraction, which would otherwise wrap around in unsigned
        // arithmetic.
        v = (uint8_t)std::min(255, std::max(0, (int)v + (int)(rng() % 21) - 10));
    }
    TempDir dir;
    writeFile(dir.file("a.rgb"), pa.data(), pa.size());
    writeFile(dir.file("b.rgb"), pb.data(), pb.size());
    ImvaraBitmap *A = ImvaraBitmap_createStatic(11, w, h, w * 3, pa.data());
    ImvaraBitmap *B = ImvaraBitmap_createStatic(11, w, h, w * 3, pb.data());
    double ours = ImvaraBitmap_computePSNR(A, B);
    // The raw files carry no header, so the size in the command must match w and h. compare prints
    // its metric on stderr, hence the redirection.
    std::string im = capture("compare -metric PSNR -size 97x61 -depth 8 rgb:" + dir.file("a.rgb") +
                             " -size 97x61 -depth 8 rgb:" + dir.file("b.rgb") + " null: 2>&1");
    EXPECT_NEAR(ours, atof(im.c_str()), 0.01) << im;
    // NumPy converts to float before subtracting, since differences of uint8 values would wrap
    // around. The mean runs over all RGB bytes.
    std::string np =
        capture(std::string(python()) + " -c \"import numpy as n;a=n.fromfile('" + dir.file("a.rgb") +
                "',n.uint8).astype(float);b=n.fromfile('" + dir.file("b.rgb") +
                "',n.uint8).astype(float);print(10*n.log10(65025/((a-b)**2).mean()))\"");
    EXPECT_NEAR(ours, atof(np.c_str()), 0.01) << np;
    for (ImvaraBitmap *b : {a, c, one, two, locked, r1, r2, A, B}) {
        ImvaraBitmap_release(b);
    }
}
