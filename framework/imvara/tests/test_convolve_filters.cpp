// Convolution and its kernels: identity, corner averages, refused centres,
// interior pixels against a NumPy integer reference, a huge box radius, the
// box filter against the convolution it stands for,
// motion blur against the convolution with its line, noise, the deterministic gradient and the numeric helpers.
#include "imvara.h"
#include "imvara_test_util.h"
#include "pixelpath.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Makes a bitmap from tightly packed RGBA bytes; px must hold w * h * 4 of them. The caller owns
// the result and has to release it.
ImvaraBitmap *rgba(int w, int h, const std::vector<uint8_t> &px)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, w, h);
    ImvaraBitmap_writeRGBABlock(b, px.data(), 0, 0, w, h, 1);
    return b;
}

// Reads the whole bitmap into a copy of its own, which stays valid after the bitmap is changed or
// released.
std::vector<uint8_t> pixels(ImvaraBitmap *b)
{
    int w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    std::vector<uint8_t> out((size_t)w * h * 4);
    ImvaraBitmap_readRGBA(b, out.data(), 0, 0, w, h);
    return out;
}

// Random colours with alpha forced to 255, so that expected values can be worked out channel by
// channel without alpha weighting. The seed makes the bytes repeatable.
std::vector<uint8_t> opaqueRandom(int n, uint32_t seed)
{
    std::vector<uint8_t> v = randomBytes((size_t)n * 4, seed);
    for (int i = 0; i < n; i++) {
        v[i * 4 + 3] = 255;
    }
    return v;
}

} // namespace

TEST(Convolve, SmallCases)
{
    std::vector<uint8_t> px = opaqueRandom(16, 1);
    ImvaraBitmap *b = rgba(4, 4, px);
    const int32_t one[1] = {1};
    // The arguments after the kernel are the divisor, width, height, centre x, centre y and flags.
    // A 1 x 1 kernel of weight 1 has to return the image unchanged.
    ASSERT_EQ(ImvaraBitmap_convolve(b, one, 0, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(pixels(b), px);
    const int32_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(ImvaraBitmap_convolve(b, ones, 0, 3, 3, 1, 1, 0), 0);
    std::vector<uint8_t> out = pixels(b);
    for (int c = 0; c < 3; c++) { // the corner averages its 4 in-bounds pixels
        // A row is 16 bytes, so offsets 0, 4, 16 and 20 are the pixels (0,0), (1,0), (0,1) and
        // (1,1). The other five weights fall outside the image, and a divisor of 0 divides by the
        // weights that were used, here 4.
        EXPECT_EQ(out[c], (px[c] + px[4 + c] + px[16 + c] + px[20 + c]) / 4);
    }
    const int32_t three[3] = {1, 1, 1};
    // Centre 3 lies just past the columns 0 to 2 of the kernel and is refused. A kernel of width
    // 0, below, counts as success.
    EXPECT_EQ(ImvaraBitmap_convolve(b, three, 0, 3, 1, 3, 0, 0), -1);
    EXPECT_EQ(ImvaraBitmap_convolve(b, three, 0, 0, 1, 0, 0, 0), 0);
    // {-1, 0, 1} with absolute values gives opaque absolute differences.
    std::vector<uint8_t> ramp(16 * 4);
    for (int i = 0; i < 16; i++) {
        // The red bytes of each row are 0, 10, 20 and 30; green and blue stay 0.
        ramp[i * 4] = (uint8_t)((i % 4) * 10);
        ramp[i * 4 + 3] = 255;
    }
    ImvaraBitmap *r = rgba(4, 4, ramp);
    const int32_t diff[3] = {-1, 0, 1};
    ASSERT_EQ(ImvaraBitmap_convolve(r, diff, 1, 3, 1, 1, 0, IMVARA_CONVOLVE_ABSOLUTE), 0);
    out = pixels(r);
    // At x = 1 the result is -0 + 20 = 20. The alpha bytes would cancel to 0 in the same way, so
    // the 255 checked next shows that this mode makes the result opaque.
    EXPECT_EQ(out[4], 20);
    EXPECT_EQ(out[7], 255);
    ImvaraBitmap_release(r);
    ImvaraBitmap_release(b);
}

TEST(Convolve, InteriorAgainstNumpy)
{
    const int w = 40, h = 30;
    std::vector<uint8_t> px = opaqueRandom(w * h, 7);
    TempDir dir;
    writeFile(dir.file("in.raw"), px.data(), px.size());
    // The weights add up to 16 and 57. Both kernels are symmetric, so it makes no difference
    // whether the code or the reference mirrors the kernel.
    struct Row {
        int k;
        std::vector<int32_t> kernel;
    } rows[] = {{3, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
                {5, {1, 1, 2, 1, 1, 1, 3, 4, 3, 1, 2, 4, 9, 4, 2, 1, 3, 4, 3, 1, 1, 1, 2, 1, 1}}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.k);
        int sum = 0;
        std::string list;
        for (int v : r.kernel) {
            sum += v;
            list += std::to_string(v) + ",";
        }
        std::string out = dir.file("out.raw");
        // The script adds up shifted copies of the image, one per weight, so each output pixel
        // collects its full k x k window. It works in 64-bit integers because the sums do not fit
        // in a byte. Only pixels whose window lies inside the image are produced: 38 x 28 for k =
        // 3 and 36 x 26 for k = 5.
        std::string script = "import numpy as n\n"
                             "a=n.fromfile('" +
                             dir.file("in.raw") +
                             "',n.uint8).reshape(30,40,4).astype(n.int64)\n"
                             "k=n.array([" +
                             list + "]).reshape(" + std::to_string(r.k) + "," + std::to_string(r.k) +
                             ")\n"
                             "R=" +
                             std::to_string(r.k / 2) +
                             "\n"
                             "o=n.zeros((30-2*R,40-2*R,4),n.int64)\n"
                             "for j in range(" +
                             std::to_string(r.k) +
                             "):\n"
                             "  for i in range(" +
                             std::to_string(r.k) +
                             "):\n"
                             "    o+=k[j,i]*a[j:30-2*R+j,i:40-2*R+i]\n"
                             "(o//" +
                             std::to_string(sum) + ").astype(n.uint8).tofile('" + out + "')\n";
        writeFile(dir.file("c.py"), script.data(), script.size());
        ASSERT_EQ(run(std::string(python()) + " " + dir.file("c.py")), 0);
        std::vector<uint8_t> want = readFile(out);
        ImvaraBitmap *b = rgba(w, h, px);
        int R = r.k / 2;
        ASSERT_EQ(ImvaraBitmap_convolve(b, r.kernel.data(), sum, r.k, r.k, R, R, 0), 0);
        std::vector<uint8_t> got = pixels(b);
        // The reference has no border, so its rows are iw pixels wide and its pixel 0 is the image
        // pixel (R, R). For k = 5 that is (2, 2), with iw = 36.
        int iw = w - 2 * R;
        for (int y = R; y < h - R; y++) {
            for (int x = R; x < w - R; x++) {
                for (int c = 0; c < 4; c++) {
                    ASSERT_NEAR(got[(y * w + x) * 4 + c], want[((y - R) * iw + (x - R)) * 4 + c], 1);
                }
            }
        }
        ImvaraBitmap_release(b);
    }
}

TEST(Convolve, KernelsNoiseAndGradient)
{
    // Radius 40000 means a window of 80001 x 80001, about 6.4 billion weights, so the filter
    // cannot be run as a literal square kernel.
    std::vector<uint8_t> px = opaqueRandom(64 * 64, 9);
    ImvaraBitmap *b = rgba(64, 64, px);
    // A huge box radius neither crashes nor allocates a square kernel:
    // every pixel becomes the mean of the whole image.
    ASSERT_EQ(ImvaraBitmap_boxFilter(b, 40000), 0);
    std::vector<uint8_t> out = pixels(b);
    for (int i = 1; i < 64 * 64; i++) {
        ASSERT_EQ(memcmp(&out[0], &out[i * 4], 4), 0);
    }
    ImvaraBitmap_release(b);

    ImvaraBitmap *m = rgba(16, 4, opaqueRandom(64, 3));
    ASSERT_EQ(ImvaraBitmap_motionBlur(m, 1, 0), 0);
    out = pixels(m);
    // Alpha alone would also pass for an image turned to opaque black, so at least one colour byte
    // must be nonzero.
    bool anyColour = false;
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(out[i * 4 + 3], 255);
        anyColour |= out[i * 4] | out[i * 4 + 1] | out[i * 4 + 2];
    }
    EXPECT_TRUE(anyColour);
    ImvaraBitmap_release(m);

    // The bitmap starts with all bytes 0, so the alpha of 255 below must come from the noise
    // itself. Equal red, green and blue show that the noise is grey.
    ImvaraBitmap *n = rgba(32, 8, std::vector<uint8_t>(32 * 8 * 4));
    ASSERT_EQ(ImvaraBitmap_noise(n, 8), 0);
    out = pixels(n);
    for (int i = 0; i < 32 * 8; i++) {
        ASSERT_EQ(out[i * 4], out[i * 4 + 1]);
        ASSERT_EQ(out[i * 4], out[i * 4 + 2]);
        ASSERT_EQ(out[i * 4 + 3], 255);
    }
    ImvaraBitmap_release(n);

    const uint8_t c0[4] = {255, 0, 0, 255}, c1[4] = {0, 0, 255, 255};
    std::vector<uint8_t> runs[2];
    // Two fresh bitmaps get the same gradient, and their pixels are compared afterwards: any state
    // carried from one drawing to the next, or any random dither, would show up as a difference.
    for (auto &r : runs) {
        ImvaraBitmap *g = rgba(64, 8, std::vector<uint8_t>(64 * 8 * 4));
        ImvaraBitmap_setComposeMode(g, 1);
        ASSERT_EQ(ImvaraBitmap_drawGradient(g, 0, 0, c0, 63, 0, c1), 0);
        r = pixels(g);
        ImvaraBitmap_release(g);
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0][2], 255); // C1 at the start
    EXPECT_GT(runs[0][62 * 4], 200); // towards C0

    // 25 entries are exactly enough for radius 2 (5 x 5), the largest kernel made here. The centre
    // is entry 4 for radius 1 and entry 12 for radius 2.
    int32_t k[25];
    Imvara_gaussianKernel(k, 1, 0); // sigma 1 / 3.4 is below 0.3: the identity
    EXPECT_EQ(k[4], 1);
    EXPECT_EQ(k[0], 0);
    Imvara_gaussianKernel(k, 2, 0);
    EXPECT_EQ(k[12], 255);
    // Entry 11 is one step left of the centre. With sigma 2 / 3.4 = 0.588 the bell has dropped to
    // about 0.236 there, and 255 * 0.236 rounds to 60.
    EXPECT_EQ(k[11], (int)floor(255 * exp(-1 / (2 * (2 / 3.4) * (2 / 3.4))) + 0.5));
    int64_t row[5];
    // Row 2 of Pascal's triangle is 1, 2, 1; the returned 3 matches its number of entries.
    EXPECT_EQ(Imvara_binomialRow(2, row), 3);
    EXPECT_EQ(row[0], 1);
    // The tolerances are absolute and differ by function and argument: the helpers are
    // approximations, not replacements for the math library at full precision.
    EXPECT_NEAR(Imvara_sqrt(2), sqrt(2.0), 1e-6);
    EXPECT_NEAR(Imvara_sqrt(5000), sqrt(5000.0), 1e-3);
    EXPECT_NEAR(Imvara_exp(3.5), exp(3.5), 1e-4);
    EXPECT_NEAR(Imvara_log(10), log(10.0), 1e-3);
    EXPECT_NEAR(Imvara_cos(2), cos(2.0), 1e-6);
    EXPECT_NEAR(Imvara_sin(0.5), sin(0.5), 1e-6);
}

TEST(Convolve, BoxFilterIsTheMeanOfItsWindow)
{
    // The box filter is the convolution with (2r + 1)^2 ones that divides
    // by the weights inside the bitmap, whichever bands and threads ran it:
    // the same bytes for every radius, on one thread and on the pool.
    const struct {
        int w, h, r;
        const char *why;
    } rows[] = {
        {97, 300, 2, "many bands, each with rows saved above and below"},
        {64, 130, 7, "a window wider than a band's saved rows would be"},
        {5, 200, 3, "a window wider than the image's rows"},
        {40, 37, 0, "radius 0 copies"},
        {33, 9, 12, "one band: a window taller than the image"},
        {1, 1, 5, "one pixel"},
    };
    for (const auto &row : rows) {
        // Alpha is random here too, unlike in the tests above, so both filters must also agree on
        // how partly transparent pixels are weighted.
        std::vector<uint8_t> px = randomBytes((size_t)row.w * row.h * 4, (uint32_t)(row.w * 7 + row.r));
        int n = 2 * row.r + 1;
        std::vector<int32_t> ones((size_t)n * n, 1);
        ImvaraBitmap *want = rgba(row.w, row.h, px);
        // This reference costs n * n weights per pixel, which is why the radii are small: radius
        // 12 already needs 25 x 25 = 625.
        ASSERT_EQ(ImvaraBitmap_convolve(want, ones.data(), 0, n, n, row.r, row.r, 0), 0);
        for (int threads : {1, 0}) {
            imvara::setPixelPathLimits(-1, true, threads);
            ImvaraBitmap *b = rgba(row.w, row.h, px);
            ASSERT_EQ(ImvaraBitmap_boxFilter(b, row.r), 0);
            EXPECT_EQ(pixels(b), pixels(want)) << row.why << " (threads " << threads << ")";
            ImvaraBitmap_release(b);
        }
        // The limits do not belong to a bitmap, so they outlive this loop. Ending with 0 leaves
        // the pool setting in place for whatever runs next.
        imvara::setPixelPathLimits(-1, true, 0);
        ImvaraBitmap_release(want);
    }
}

TEST(Convolve, MotionBlurIsTheConvolutionWithItsLine)
{
    // The smear is the convolution with the line drawn from the kernel's
    // centre, whether made of runs along the longer axis (most rows) or, for
    // lines near the diagonal, by the kernel cut to the image: the same
    // bytes as the whole kernel.
    const struct {
        int w, h, dx, dy;
    } small[] = {
        {16, 12, 5, 3},  {16, 12, -7, 2},  {9, 20, 3, -11},  {12, 12, -4, -4}, {7, 5, 30, 1},
        {5, 7, 0, -9},   {40, 9, 60, 2},   {9, 40, -1, -50}, {30, 6, -100, 5}, {6, 30, 3, 100},
        {20, 20, 19, 0}, {20, 20, 0, -19}, {33, 7, -25, -3}, {64, 3, 200, -7},
    };
    for (const auto &row : small) {
        std::vector<uint8_t> px = opaqueRandom(row.w * row.h, (uint32_t)(row.dx * 31 + row.dy));
        // The kernel just encloses the line, and its centre is the corner where the line starts.
        // For (5, 3) it is 6 x 4 and the line runs from (5, 3) to (0, 0); for (-7, 2) it is 8 x 3
        // and the line runs from (0, 2) to (7, 0).
        int kw = abs(row.dx) + 1, kh = abs(row.dy) + 1, ox = row.dx > 0 ? row.dx : 0,
            oy = row.dy > 0 ? row.dy : 0;
        ImvaraBitmap *line = ImvaraBitmap_createRGBA();
        ASSERT_EQ(ImvaraBitmap_resize(line, kw, kh), 0);
        ImvaraBitmap_fill(line, 0xFF000000u, 1);
        const uint8_t white[4] = {255, 255, 255, 255};
        ImvaraBitmap_setComposeMode(line, 1);
        ImvaraBitmap_drawLine(line, white, ox, oy, ox - row.dx, oy - row.dy);
        std::vector<uint8_t> lp = pixels(line);
        std::vector<int32_t> k((size_t)kw * kh);
        for (size_t i = 0; i < k.size(); i++) {
            // The red byte of the drawn line serves as the weight, so the black background counts
            // as 0. The scale of the weights does not matter, because the convolution below
            // divides by the sum of those it used.
            k[i] = lp[i * 4];
        }
        ImvaraBitmap_release(line);
        ImvaraBitmap *want = rgba(row.w, row.h, px), *got = rgba(row.w, row.h, px);
        ASSERT_EQ(ImvaraBitmap_convolve(want, k.data(), 0, kw, kh, ox, oy, 0), 0);
        ASSERT_EQ(ImvaraBitmap_motionBlur(got, row.dx, row.dy), 0);
        EXPECT_EQ(pixels(got), pixels(want)) << row.dx << " " << row.dy;
        ImvaraBitmap_release(want);
        ImvaraBitmap_release(got);
    }
    // Smears far longer than the image (a kernel of gigabytes, refused
    // before, the image left as it was) equal the ones cut to the image:
    // on 16 x 16 pixels, 40000 x 20000 sees the same steps as 30 x 15.
    const int far[][4] = {{40000, 20000, 30, 15},           {-40000, 40000, -15, 15}, {2147483647, 0, 15, 0},
                          {INT32_MIN, INT32_MIN, -15, -15}, {3, -2147483647, 0, -15}, {-1000000, 7, -60, 0}};
    std::vector<uint8_t> px = opaqueRandom(16 * 16, 77);
    // Each row holds the long smear and then its short equal. A step that moves more than 15
    // pixels along an axis leaves the 16 x 16 image from any pixel, so only the slope near the
    // start matters. The extreme values also catch overflow: INT32_MIN has no positive int
    // counterpart, and 2147483647 + 1 does not fit.
    for (const auto &row : far) {
        ImvaraBitmap *want = rgba(16, 16, px), *got = rgba(16, 16, px);
        ASSERT_EQ(ImvaraBitmap_motionBlur(want, row[2], row[3]), 0);
        ASSERT_EQ(ImvaraBitmap_motionBlur(got, row[0], row[1]), 0);
        EXPECT_EQ(pixels(got), pixels(want)) << row[0] << " " << row[1];
        // Two smears that both left the image alone would compare equal, so the result must also
        // differ from the input.
        EXPECT_NE(pixels(got), px) << row[0] << " " << row[1];
        ImvaraBitmap_release(want);
        ImvaraBitmap_release(got);
    }
}
