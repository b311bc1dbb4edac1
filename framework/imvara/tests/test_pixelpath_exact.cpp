// The accelerated image operations (row bands on the worker pool, vector
// kernels) against their one-thread reference loops: the same bytes on
// random images of odd sizes in every colour mode each operation accepts,
// at every vector level this processor offers. The ctest variants of this
// program rerun it with AVX2 and AVX-512 (and SSE2) hidden.
#include "imvara.h"
#include "imvara_test_util.h"
#include "pixelpath.h"
#include "yuvkernel.h"

#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <string>

namespace {

struct Size {
    int w, h;
};
// 1 x 1 and 7 x 3 are smaller than any band or vector; 1023 x 769 splits
// into many bands with ragged ends.
const Size kSizes[] = {{1, 1}, {7, 3}, {1023, 769}};

// A random picture of the mode with a pitch wider than the row; the lower
// half has opaque alpha (alphaAt >= 0) so that opaque and translucent
// windows both occur.
std::vector<uint8_t> picture(Size s, int bpp, int alphaAt, int pitch, uint32_t seed)
{
    std::vector<uint8_t> px = randomBytes((size_t)pitch * s.h, seed);
    if (alphaAt >= 0) {
        for (int y = s.h / 2; y < s.h; y++) {
            for (int x = 0; x < s.w; x++) {
                px[(size_t)y * pitch + (size_t)x * bpp + alphaAt] = 255;
            }
        }
    }
    return px;
}

// An operation on pixels of the mode: (pixels, width, height, pitch, mode);
// it may replace the pixels with bytes of another size.
using Op = std::function<int(std::vector<uint8_t> &, int, int, int, int)>;

// Runs op on a copy of px under the given path limits; the resulting bytes.
std::vector<uint8_t> runWith(const Op &op, int mode, Size s, int pitch, std::vector<uint8_t> px, int level,
                             bool fast, int threads)
{
    imvara::setPixelPathLimits(level, fast, threads);
    EXPECT_EQ(op(px, s.w, s.h, pitch, mode), 0);
    imvara::setPixelPathLimits(-1, true, 0);
    return px;
}

struct Case {
    const char *name;
    int mode, bpp, alphaAt;
    Op op;
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    // The box blur: every blurrable mode, and radii giving 1 to 4 passes
    // (40 is wider than the small images, so the edge copies count).
    struct Mode {
        int mode, bpp, alphaAt;
    } modes[] = {{1, 4, 3}, {3, 4, 0}, {9, 4, 3}, {10, 4, 0}, {11, 3, -1}, {13, 1, -1}};
    for (const Mode &m : modes) {
        for (int r : {1, 7, 12, 40}) {
            all.push_back({"blur", m.mode, m.bpp, m.alphaAt,
                           [r](std::vector<uint8_t> &p, int w, int h, int pitch, int mode) {
                               return Imvara_boxBlurRadius(p.data(), w, h, pitch, mode, r);
                           }});
        }
    }
    // The convolution reads and writes RGBA whatever the mode: kernels with
    // divisor 0 and fixed, negative divisors, each edge rule, absolute
    // values, an off-centre 5 x 4 kernel, and weights too large for 32-bit
    // sums.
    struct Conv {
        int kw, kh, cx, cy, divisor;
        uint32_t flags;
        std::vector<int32_t> k;
    } convs[] = {
        {3, 3, 1, 1, 0, 0, {0, -1, 0, -1, 5, -1, 0, -1, 0}},
        {3,
         3,
         1,
         1,
         0,
         IMVARA_CONVOLVE_EXTEND | IMVARA_CONVOLVE_ABSOLUTE,
         {-1, -1, -1, -1, 8, -1, -1, -1, -1}},
        {3, 3, 1, 1, 16, IMVARA_CONVOLVE_WRAP, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
        {5, 4, 1, 3, -7, IMVARA_CONVOLVE_EXTEND, {1, 0, 2, 0, 3, -4, 5, 0, 6, 0,
                                                  7, 0, 8, 9, 1, 0,  0, 3, 0, 2}},
        {3, 3, 0, 2, 0, 0, {4000000, 0, 1, 0, -3000000, 0, 7, 0, 1}},
        {3, 3, 1, 1, -3, IMVARA_CONVOLVE_ABSOLUTE, {1, -2, 3, -4, 5, -6, 7, -8, 9}},
    };
    // A 9 x 9 diagonal of weights, mostly zeros as a motion kernel is, with
    // each edge rule: wider than the small pictures, so every pixel takes
    // the per-pixel sum over the nonzero taps.
    std::vector<Conv> allConvs(std::begin(convs), std::end(convs));
    for (uint32_t flags : {0u, (uint32_t)IMVARA_CONVOLVE_WRAP, (uint32_t)IMVARA_CONVOLVE_EXTEND}) {
        Conv d{9, 9, 8, 0, 0, flags, std::vector<int32_t>(81, 0)};
        for (int i = 0; i < 9; i++) {
            d.k[i * 9 + (8 - i)] = i + 1;
        }
        allConvs.push_back(d);
    }
    struct ConvMode {
        int mode, bpp, alphaAt;
    } convModes[] = {{1, 4, 3}, {11, 3, -1}, {13, 1, -1}};
    for (const ConvMode &m : convModes) {
        for (const Conv &c : allConvs) {
            all.push_back({"convolve", m.mode, m.bpp, m.alphaAt,
                           [c](std::vector<uint8_t> &p, int w, int h, int pitch, int mode) {
                               ImvaraBitmap *b = ImvaraBitmap_createStatic(mode, w, h, pitch, p.data());
                               if (!b) {
                                   return -1;
                               }
                               int rc = ImvaraBitmap_convolve(b, c.k.data(), c.divisor, c.kw, c.kh, c.cx,
                                                              c.cy, c.flags);
                               ImvaraBitmap_release(b);
                               return rc;
                           }});
        }
    }
    // Plain fills of an RGBA rectangle inside the picture (bands of rows on
    // the worker pool when large): the columns and rows around it stay.
    all.push_back({"fill", 1, 4, 3, [](std::vector<uint8_t> &p, int w, int h, int pitch, int mode) {
                       ImvaraBitmap *b = ImvaraBitmap_createStatic(mode, w, h, pitch, p.data());
                       if (!b) {
                           return -1;
                       }
                       int rc = ImvaraBitmap_drawRect(b, w / 5, h / 7, w - w / 5 - w / 9, h - h / 7 - h / 11,
                                                      0x80c06030u, 1);
                       ImvaraBitmap_release(b);
                       return rc;
                   }});
    // NV21 frames (even sizes only: the next even size up, made of the
    // picture's bytes) into RGBA and RGB, full size and both half sizes.
    // Wider than 1 pixel, 18 more columns: rows then end in a 16-pixel
    // vector step and a scalar pair after the 32-pixel steps.
    for (int mode : {1, 11}) {
        for (int scalemode : {0, 129, 130}) {
            all.push_back({"nv21", mode, mode == 1 ? 4 : 3, -1,
                           [scalemode](std::vector<uint8_t> &p, int w, int h, int, int mode) {
                               int W = w + (w & 1) + (w > 1 ? 18 : 0), H = h + (h & 1);
                               std::vector<uint8_t> frame((size_t)W * H * 3 / 2);
                               for (size_t i = 0; i < frame.size(); i++) {
                                   frame[i] = p[i % p.size()];
                               }
                               p.assign((size_t)W * H * 4, 0);
                               return Imvara_convertNV21(W, H, frame.data(), p.data(), mode, scalemode);
                           }});
        }
    }
    // Row conversions with vector kernels: luma from each four-byte layout
    // (alpha first, last, none) and premultiplying, into another buffer and
    // in place; rows start at odd addresses (the pitch), and the random
    // upper half holds translucent pixels that the kernels leave to the loop.
    struct Convert {
        int from, bpp, alphaAt, to;
    } converts[] = {{1, 4, 3, 13}, {2, 4, 3, 13}, {3, 4, 0, 13}, {4, 4, 0, 13}, {5, 4, -1, 13},
                    {8, 4, -1, 13}, {1, 4, 3, 9}};
    for (const Convert &c : converts) {
        for (bool inPlace : {false, true}) {
            all.push_back({inPlace ? "convert in place" : "convert", c.from, c.bpp, c.alphaAt,
                           [c, inPlace](std::vector<uint8_t> &p, int w, int h, int pitch, int mode) {
                               int db = ImvaraColormode_getBytesPerPixel(c.to);
                               std::vector<uint8_t> out((size_t)w * h * db);
                               for (int y = 0; y < h; y++) {
                                   uint8_t *row = p.data() + (size_t)y * pitch;
                                   uint8_t *d = inPlace ? row : out.data() + (size_t)y * w * db;
                                   if (Imvara_convertColor(d, c.to, row, mode, w, nullptr) != 0) {
                                       return -1;
                                   }
                               }
                               if (!inPlace) {
                                   p = out;
                               }
                               return 0;
                           }});
        }
    }
    // Premultiplying from straight RGBA by the one-way converter.
    all.push_back({"from rgba", 1, 4, 3, [](std::vector<uint8_t> &p, int w, int h, int pitch, int) {
                       std::vector<uint8_t> out((size_t)w * h * 4);
                       for (int y = 0; y < h; y++) {
                           if (Imvara_convertFromRGBA(out.data() + (size_t)y * w * 4, 9,
                                                      p.data() + (size_t)y * pitch, w) != 0) {
                               return -1;
                           }
                       }
                       p = out;
                       return 0;
                   }});
    return all;
}

} // namespace

TEST(PixelPath, FastPathsEqualTheReference)
{
    uint32_t seed = 1;
    for (const Case &c : cases()) {
        for (Size s : kSizes) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode) + " " + std::to_string(s.w) +
                         "x" + std::to_string(s.h));
            int pitch = s.w * c.bpp + 5;
            std::vector<uint8_t> px = picture(s, c.bpp, c.alphaAt, pitch, seed++);
            std::vector<uint8_t> want = runWith(c.op, c.mode, s, pitch, px, -1, false, 1);
            // Threads and the best vector level; one thread; each lower level.
            EXPECT_EQ(runWith(c.op, c.mode, s, pitch, px, -1, true, 0), want);
            EXPECT_EQ(runWith(c.op, c.mode, s, pitch, px, -1, true, 1), want);
            for (int level = 0; level < (int)imvara::vectorLevel(); level++) {
                EXPECT_EQ(runWith(c.op, c.mode, s, pitch, px, level, true, 0), want) << level;
            }
        }
    }
}

// The NV21 terms as integer fractions equal the conversion tables' floating
// products for every byte.
TEST(PixelPath, YuvFractionsEqualTheTables)
{
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        float c = (float)(i - 128);
        EXPECT_EQ(imvara::yuvLumaTerm(i), (int32_t)trunc(1.164 * (i - 16)));
        EXPECT_EQ(imvara::yuvRedTerm(i), (int32_t)truncf(1.596f * c));
        EXPECT_EQ(imvara::yuvGreenTermU(i), (int32_t)truncf(-0.391f * c));
        EXPECT_EQ(imvara::yuvGreenTermV(i), (int32_t)truncf(-0.813f * c));
        EXPECT_EQ(imvara::yuvBlueTerm(i), (int32_t)truncf(2.018f * c));
    }
}

// Every (y, u, v) triple once: a 4096 x 4096 frame whose 2 x 2 blocks take
// each V/U pair 64 times, those 64 blocks holding the 256 luma bytes. The
// vector kernels at each level equal the table loop.
TEST(PixelPath, Nv21KernelCoversEveryTriple)
{
    constexpr int W = 4096, H = 4096, BW = W / 2;
    std::vector<uint8_t> frame((size_t)W * H * 3 / 2);
    uint8_t *chroma = frame.data() + (size_t)W * H;
    for (int by = 0; by < H / 2; by++) {
        for (int bx = 0; bx < BW; bx++) {
            uint32_t b = (uint32_t)by * BW + (uint32_t)bx;
            uint32_t pair = b / 64, group = b % 64;
            chroma[(size_t)by * W + 2 * bx] = (uint8_t)(pair >> 8); // V
            chroma[(size_t)by * W + 2 * bx + 1] = (uint8_t)(pair & 255); // U
            for (int k = 0; k < 4; k++) {
                frame[(size_t)(2 * by + k / 2) * W + 2 * bx + k % 2] = (uint8_t)(4 * group + k);
            }
        }
    }
    // The processor's own level, read before the loops cap it.
    const int top = (int)imvara::vectorLevel();
    for (int mode : {1, 11}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> want((size_t)W * H * 4), got((size_t)W * H * 4);
        imvara::setPixelPathLimits(-1, false, 1);
        ASSERT_EQ(Imvara_convertNV21(W, H, frame.data(), want.data(), mode, 0), 0);
        for (int level = 1; level <= top; level++) {
            imvara::setPixelPathLimits(level, true, 0);
            ASSERT_EQ(Imvara_convertNV21(W, H, frame.data(), got.data(), mode, 0), 0);
            EXPECT_TRUE(got == want) << level;
        }
        imvara::setPixelPathLimits(-1, true, 0);
    }
}

// NV21 frames of every even width up to 260 (each remainder of the 64-,
// 32- and 16-pixel vector steps) and 4 rows into RGBA and RGB, at each vector
// level against the table loop.
TEST(PixelPath, Nv21EveryWidthAtEveryLevel)
{
    constexpr int H = 4;
    const std::vector<uint8_t> frame = randomBytes((size_t)260 * H * 3 / 2, 19);
    const int top = (int)imvara::vectorLevel();
    for (int mode : {1, 11}) {
        for (int w = 2; w <= 260; w += 2) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " width " + std::to_string(w));
            std::vector<uint8_t> want((size_t)w * H * 4), got(want.size());
            imvara::setPixelPathLimits(-1, false, 1);
            ASSERT_EQ(Imvara_convertNV21(w, H, frame.data(), want.data(), mode, 0), 0);
            for (int level = 1; level <= top; level++) {
                imvara::setPixelPathLimits(level, true, 1);
                ASSERT_EQ(Imvara_convertNV21(w, H, frame.data(), got.data(), mode, 0), 0);
                EXPECT_TRUE(got == want) << level;
            }
            imvara::setPixelPathLimits(-1, true, 0);
        }
    }
}

// A picture converted row after row into one destination buffer, long
// enough (more than 16 MiB read and written) for the kernels to go over to
// stores that bypass the cache: premultiplying and luma (alpha last, alpha
// first, none) into a buffer at each offset of 32 that is a multiple of 4
// and at an odd one, and premultiplying in place, at each vector level
// against the plain loop; nothing past the destination is written.
TEST(PixelPath, LongRunsOfRowsAtEveryLevel)
{
    constexpr int W = 1536, H = 2400;
    std::vector<uint8_t> src = randomBytes((size_t)W * H * 4, 17);
    for (size_t i = 3; i < src.size(); i += 4) {
        if ((i / (W * 4)) % 4 != 1) {
            src[i] = 255; // every fourth row translucent, the others opaque
        }
    }
    struct Run {
        int from, to;
    } runs[] = {{1, 9}, {1, 13}, {3, 13}, {5, 13}};
    auto convert = [&](int level, bool fast, uint8_t *d, int to, uint8_t *s, int from) {
        int db = ImvaraColormode_getBytesPerPixel(to);
        imvara::setPixelPathLimits(level, fast, 1);
        int rc = 0;
        for (int y = 0; y < H && rc == 0; y++) {
            uint8_t *row = s + (size_t)y * W * 4;
            rc = Imvara_convertColor(d ? d + (size_t)y * W * db : row, to, row, from, W, nullptr);
        }
        imvara::setPixelPathLimits(-1, true, 0);
        return rc;
    };
    for (const Run &r : runs) {
        size_t bytes = (size_t)W * H * ImvaraColormode_getBytesPerPixel(r.to);
        std::vector<uint8_t> want(bytes + 64, 0xA5);
        ASSERT_EQ(convert(-1, false, want.data(), r.to, src.data(), r.from), 0);
        for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
            for (int off : {0, 4, 12, 20, 28, 3}) {
                SCOPED_TRACE("mode " + std::to_string(r.from) + " -> " + std::to_string(r.to) + " level " +
                             std::to_string(level) + " offset " + std::to_string(off));
                std::vector<uint8_t> buffer(bytes + 64 + 64, 0xA5);
                uint8_t *d = buffer.data() + (32 - ((uintptr_t)buffer.data() & 31)) % 32 + off;
                ASSERT_EQ(convert(level, true, d, r.to, src.data(), r.from), 0);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), d)) << level;
            }
        }
    }
    std::vector<uint8_t> want = src, got = src;
    ASSERT_EQ(convert(-1, false, nullptr, 9, want.data(), 1), 0);
    for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
        got = src;
        ASSERT_EQ(convert(level, true, nullptr, 9, got.data(), 1), 0);
        EXPECT_TRUE(got == want) << level;
    }
}

// Four-byte layouts into R G B and B G R: every (colour, alpha) pair under
// every background byte of one channel, and rows of every width up to 200
// at every byte alignment of source and destination, at each vector level
// against the plain loop; nothing past the row's bytes is written.
TEST(PixelPath, FourToThreeBytesAtEveryLevel)
{
    auto convert = [](int level, bool fast, uint8_t *d, int to, const uint8_t *s, int from, int n,
                      const uint8_t *bg) {
        imvara::setPixelPathLimits(level, fast, 1);
        int rc = Imvara_convertColor(d, to, s, from, n, bg);
        imvara::setPixelPathLimits(-1, true, 0);
        return rc;
    };
    // Every colour byte with every alpha byte in each channel.
    std::vector<uint8_t> all(65536 * 4);
    for (int i = 0; i < 65536; i++) {
        all[i * 4] = (uint8_t)(i & 255);
        all[i * 4 + 1] = (uint8_t)(255 - (i & 255));
        all[i * 4 + 2] = (uint8_t)((i & 255) ^ 0x5a);
        all[i * 4 + 3] = (uint8_t)(i >> 8);
    }
    for (int from : {1, 4}) {
        for (int bgByte = 0; bgByte < 256; bgByte++) {
            const uint8_t bg[3] = {(uint8_t)bgByte, (uint8_t)(bgByte * 7), (uint8_t)(255 - bgByte)};
            std::vector<uint8_t> want(65536 * 3), got(65536 * 3);
            ASSERT_EQ(convert(-1, false, want.data(), 11, all.data(), from, 65536, bg), 0);
            for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
                ASSERT_EQ(convert(level, true, got.data(), 11, all.data(), from, 65536, bg), 0);
                ASSERT_TRUE(got == want) << "mode " << from << " background " << bgByte << " level " << level;
            }
        }
    }
    // Widths and alignments, each source mode into both byte orders, with
    // the default (white) background and opaque runs among translucent ones.
    std::vector<uint8_t> src = randomBytes(64 + 4 * 1200, 7);
    for (size_t i = 3; i < src.size(); i += 4) {
        if ((i / 64) % 3 == 0) {
            src[i] = 255;
        }
    }
    std::vector<int> widths;
    for (int w = 0; w <= 200; w++) {
        widths.push_back(w);
    }
    widths.push_back(1153);
    for (int from = 1; from <= 8; from++) {
        for (int to : {11, 12}) {
            for (int w : widths) {
                int offsets = w <= 200 ? 64 : 4;
                for (int off = 0; off < offsets; off++) {
                    SCOPED_TRACE("mode " + std::to_string(from) + " -> " + std::to_string(to) + " width " +
                                 std::to_string(w) + " offset " + std::to_string(off));
                    std::vector<uint8_t> want(64 + 3 * 1200 + 64, 0xA5);
                    const uint8_t *s = src.data() + off;
                    ASSERT_EQ(convert(-1, false, want.data() + 64 - off, to, s, from, w, nullptr), 0);
                    for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
                        std::vector<uint8_t> got(want.size(), 0xA5);
                        ASSERT_EQ(convert(level, true, got.data() + 64 - off, to, s, from, w, nullptr), 0);
                        ASSERT_TRUE(got == want) << level;
                    }
                }
            }
        }
    }
    // In place: the destination over its own source.
    for (int level = 0; level <= (int)imvara::vectorLevel(); level++) {
        std::vector<uint8_t> px(src.begin(), src.begin() + 4 * 1153), want(3 * 1153);
        ASSERT_EQ(convert(-1, false, want.data(), 12, px.data(), 1, 1153, nullptr), 0);
        ASSERT_EQ(convert(level, true, px.data(), 12, px.data(), 1, 1153, nullptr), 0);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), px.begin())) << level;
    }
}

// R G B and B G R rows into each four-byte layout, at each vector level
// against the plain loop: every width up to 200 and a long one, the source
// at each byte offset of 64 and ending where its buffer ends, the
// destination at each offset of 4; nothing around the destination's row is
// written.
TEST(PixelPath, ThreeToFourBytesAtEveryLevel)
{
    const std::vector<uint8_t> src = randomBytes(64 + 3 * 1200, 13);
    std::vector<int> widths;
    for (int w = 0; w <= 200; w++) {
        widths.push_back(w);
    }
    widths.push_back(1153);
    auto convert = [](int level, bool fast, uint8_t *d, int to, const uint8_t *s, int from, int n) {
        imvara::setPixelPathLimits(level, fast, 1);
        int rc = Imvara_convertColor(d, to, s, from, n, nullptr);
        imvara::setPixelPathLimits(-1, true, 0);
        return rc;
    };
    for (int from : {11, 12}) {
        for (int to : {1, 2, 4, 5, 9}) {
            for (int w : widths) {
                int offsets = w <= 200 ? 64 : 4;
                for (int off = 0; off < offsets; off++) {
                    SCOPED_TRACE("mode " + std::to_string(from) + " -> " + std::to_string(to) + " width " +
                                 std::to_string(w) + " offset " + std::to_string(off));
                    std::vector<uint8_t> row(src.begin() + off, src.begin() + off + 3 * w);
                    int doff = off % 4;
                    std::vector<uint8_t> want(8 + 4 * (size_t)w + 8, 0xA5);
                    ASSERT_EQ(convert(-1, false, want.data() + 4 + doff, to, row.data(), from, w), 0);
                    for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
                        std::vector<uint8_t> got(want.size(), 0xA5);
                        ASSERT_EQ(convert(level, true, got.data() + 4 + doff, to, row.data(), from, w), 0);
                        ASSERT_TRUE(got == want) << level;
                    }
                }
            }
        }
    }
}

// Plain fills of RGBA rectangles and copies between bitmaps of one mode, by
// the vector row writers against the plain path at each level: every width
// up to 200 and a long one, rows starting at each byte offset of 64; the
// column on each side of the rectangle and the bytes around the buffer stay
// as they were. A row written onto itself moved by one pixel is moved as by
// memmove.
TEST(PixelPath, FillsAndCopiesAtEveryLevel)
{
    constexpr int kRows = 3;
    const std::vector<uint8_t> src = randomBytes(64 + 4 * 1200 * kRows, 11);
    // Op 0 fills RGBA; op 1, 3 and 4 copy RGBA, RGB and grey rows; op 2
    // writes an RGBA bitmap's rows from its own pixels one pixel on.
    const int modes[] = {1, 1, 1, 11, 13};
    auto run = [&](int level, bool fast, int op, int w, int off) {
        int mode = modes[op];
        int bpp = ImvaraColormode_getBytesPerPixel(mode);
        int W = w + 2, pitch = W * bpp;
        std::vector<uint8_t> px(64 + (size_t)pitch * kRows + 64);
        for (size_t i = 0; i < px.size(); i++) {
            px[i] = (uint8_t)(i * 13 + 5);
        }
        uint8_t *start = px.data() + off;
        ImvaraBitmap *b = ImvaraBitmap_createStatic(mode, W, kRows, pitch, start);
        EXPECT_NE(b, nullptr);
        if (!b) {
            return px;
        }
        imvara::setPixelPathLimits(level, fast, 1);
        int rc;
        if (op == 0) {
            rc = ImvaraBitmap_drawRect(b, 1, 0, w, kRows, 0x80402010u + (uint32_t)off, 1);
        } else if (op == 2) {
            rc = ImvaraBitmap_writeTo(b, start + 4, 0, 0, W - 1, kRows, pitch, 1, 1);
        } else {
            const uint8_t *s = src.data() + (off * 7) % 64;
            ImvaraBitmap *from = ImvaraBitmap_createConstStatic(mode, w, kRows, w * bpp, s);
            rc = from ? ImvaraBitmap_copy(b, 1, 0, from, 0, 0, w, kRows, 1) : -1;
            ImvaraBitmap_release(from);
        }
        imvara::setPixelPathLimits(-1, true, 0);
        EXPECT_EQ(rc, 0);
        ImvaraBitmap_release(b);
        return px;
    };
    std::vector<int> widths;
    for (int w = 1; w <= 200; w++) {
        widths.push_back(w);
    }
    widths.push_back(1153);
    for (int op = 0; op < 5; op++) {
        for (int w : widths) {
            int offsets = w <= 200 ? 64 : 4;
            for (int off = 0; off < offsets; off++) {
                SCOPED_TRACE("op " + std::to_string(op) + " width " + std::to_string(w) + " offset " +
                             std::to_string(off));
                std::vector<uint8_t> want = run(-1, false, op, w, off);
                for (int level = 0; level <= (int)imvara::vectorLevel(); level++) {
                    ASSERT_TRUE(run(level, true, op, w, off) == want) << level;
                }
            }
        }
    }
}

// Straight RGBA rows resampled into straight RGBA without linear light, by
// the vector kernel against the plain loop at each level: every source width
// up to 70 into a spread of destination widths (shrinking by whole and
// fractional factors, by more than the kernel's 32-bit sums hold, and
// enlarging), with computed positions, the resampler's table and a table of
// unordered ends past the row; sources start at each byte offset of 4, alpha
// has 0 and 255 runs among random values, and no byte past the row changes.
TEST(PixelPath, ResampleRGBARowsAtEveryLevel)
{
    std::vector<uint8_t> src = randomBytes(8 + 4 * 9000, 11);
    for (size_t i = 3; i < src.size(); i += 4) {
        if ((i / 40) % 4 == 0) {
            src[i] = 0;
        } else if ((i / 40) % 4 == 1) {
            src[i] = 255;
        }
    }
    auto resample = [](int level, bool fast, uint8_t *d, int n, const uint8_t *s, int m,
                       const uint32_t *table) {
        imvara::setPixelPathLimits(level, fast, 1);
        int rc = Imvara_resampleRow(d, n, 1, s, m, 1, table, 0);
        imvara::setPixelPathLimits(-1, true, 0);
        return rc;
    };
    struct Row {
        int m, n;
    };
    std::vector<Row> rows;
    for (int m = 1; m <= 70; m++) {
        for (int n : {1, 2, 3, m / 4, m / 3, m / 2, (2 * m) / 3, m - 1, m + 1, 2 * m + 3}) {
            if (n >= 1 && n != m) {
                rows.push_back({m, n});
            }
        }
    }
    // Spans of 2 and 4 source pixels and about 2, near 32 pixels, of 33024
    // 1/1024 pixels (the widest whose 32-bit sums stay below 2^31 is 33025),
    // of 33028, and far past it.
    const Row wide[] = {{4096, 1024}, {4096, 2048}, {4096, 2047}, {8999, 281}, {4128, 128},
                        {8257, 256},  {8999, 7},    {9000, 1},    {5, 4000}};
    rows.insert(rows.end(), std::begin(wide), std::end(wide));
    uint32_t seed = 5;
    for (Row r : rows) {
        ImvaraResampler *resampler = ImvaraResampler_create(r.n, r.m);
        ASSERT_NE(resampler, nullptr);
        std::vector<uint32_t> unordered(r.n);
        for (uint32_t &e : unordered) {
            seed = seed * 1103515245u + 12345u;
            e = (seed >> 8) % ((uint32_t)(r.m + 2) * 1024);
        }
        const uint32_t *tables[] = {nullptr, resampler->table, unordered.data()};
        for (int t = 0; t < 3; t++) {
            for (int off = 0; off < (r.m <= 70 ? 4 : 1); off++) {
                SCOPED_TRACE("m " + std::to_string(r.m) + " n " + std::to_string(r.n) + " table " +
                             std::to_string(t) + " offset " + std::to_string(off));
                const uint8_t *s = src.data() + off;
                std::vector<uint8_t> want(4 * (size_t)r.n + 8, 0xA5);
                ASSERT_EQ(resample(-1, false, want.data(), r.n, s, r.m, tables[t]), 0);
                for (int level = 1; level <= (int)imvara::vectorLevel(); level++) {
                    std::vector<uint8_t> got(want.size(), 0xA5);
                    ASSERT_EQ(resample(level, true, got.data(), r.n, s, r.m, tables[t]), 0);
                    ASSERT_TRUE(got == want) << level;
                }
            }
        }
        ImvaraResampler_destroy(resampler);
    }
}
