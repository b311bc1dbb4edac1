// Colour modes and the pixel converters: the linearisation tables, mode
// facts, rows against ImageMagick and against the layout table, rows of every
// short length in place and out of place, refusals and their log lines, and
// the packed pixel-buffer converter.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

LogCapture logCapture("/tmp/imvara-colormode-log-XXXXXX");

// The standard reflected CRC-32 with polynomial 0xEDB88320, the one zlib uses, done bit by bit:
// start from all ones, feed each byte into the low end, invert at the end.
uint32_t crc32(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
    }
    return ~c;
}

// Reads exactly 4096 entries and lays each out low byte first, so the sum is the same on any host:
// 997 is 0x03E5 and becomes E5 03.
uint32_t tableCrc(const uint16_t *t)
{
    uint8_t bytes[8192];
    for (int i = 0; i < 4096; i++) {
        bytes[2 * i] = (uint8_t)t[i];
        bytes[2 * i + 1] = (uint8_t)(t[i] >> 8);
    }
    return crc32(bytes, sizeof bytes);
}

// With opaque set, alpha is forced to 255 after the random fill. Tests ask for that where a target
// mode has no alpha, since other values would blend the colours with the background.
std::vector<uint8_t> randomRGBA(size_t pixels, uint32_t seed, bool opaque)
{
    std::vector<uint8_t> v = randomBytes(pixels * 4, seed);
    if (opaque) {
        for (size_t i = 0; i < pixels; i++) {
            v[i * 4 + 3] = 255;
        }
    }
    return v;
}

} // namespace

// The two checksums pin all entries of both tables; the single values below them help to see where
// a changed table differs. Index 4080 is 255 * 16, the place of a full 8-bit channel.
TEST(Colormode, LinearTables)
{
    EXPECT_EQ(tableCrc(Imvara_toLinearTable), 0x097466d0u);
    EXPECT_EQ(tableCrc(Imvara_fromLinearTable), 0x796def4au);
    EXPECT_EQ(Imvara_toLinearTable[0], 0);
    EXPECT_EQ(Imvara_toLinearTable[2048], 997);
    EXPECT_EQ(Imvara_toLinearTable[4080], 4064);
    EXPECT_EQ(Imvara_toLinearTable[4095], 4095);
    EXPECT_EQ(Imvara_fromLinearTable[12], 155);
    // Entry 13 is smaller than entry 12, so the table does not rise steadily and must not be
    // searched as if sorted.
    EXPECT_EQ(Imvara_fromLinearTable[13], 91); // the two pieces do not join
}

TEST(Colormode, Facts)
{
    struct Row {
        int mode, bits, bytes, alpha;
        const char *name;
    } rows[] = {
        {0, 0, 0, 0, nullptr},   {1, 32, 4, 1, "rgba"},    {2, 32, 4, 1, "bgra"},   {5, 32, 4, 0, "rgbx"},
        {9, 32, 4, 1, nullptr},  {10, 32, 4, 1, nullptr},  {11, 24, 3, 0, "rgb"},   {13, 8, 1, 0, nullptr},
        {14, 16, 2, 1, nullptr}, {15, 16, 2, 0, "rgb565"}, {21, 0, 0, 0, "yuv422"}, {22, 24, 3, 0, "yuv444"},
        {25, 0, 0, 0, "yuv12"},  {26, 24, 3, 0, nullptr},  {27, 32, 4, 0, nullptr}, {28, 8, 1, 0, nullptr},
        {29, 0, 0, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(ImvaraColormode_getBitsPerPixel(r.mode), r.bits);
        EXPECT_EQ(ImvaraColormode_getBytesPerPixel(r.mode), r.bytes);
        EXPECT_EQ(ImvaraColormode_hasAlpha(r.mode), r.alpha);
        if (r.name) {
            EXPECT_STREQ(ImvaraColormode_getName(r.mode), r.name);
            EXPECT_EQ(ImvaraColormode_fromName(r.name), r.mode);
        } else {
            EXPECT_EQ(ImvaraColormode_getName(r.mode), nullptr);
        }
    }
    int n = 0;
    for (const char *const *p = ImvaraColormode_getNames(); *p; p++) {
        n++;
    }
    EXPECT_EQ(n, 21);
    // 0 means not found. It cannot be mistaken for a named mode, as mode 0 has no name.
    EXPECT_EQ(ImvaraColormode_fromName("RGBA"), 0); // names match exactly
    // Not interchangeable with ImvaraColormode_getBytesPerPixel(), which gives 4 for the same mode
    // 9.
    EXPECT_EQ(Imvara_pixelFormatBytes(9), 0);
    EXPECT_EQ(Imvara_pixelFormatBytes(8), 4);
    EXPECT_EQ(Imvara_pixelFormatBytes(12), 3);
    EXPECT_EQ(Imvara_pixelFormatBytes(20), 2);
}

// Hands the same raw pixels to ImageMagick and to the converter and wants equal bytes. All 8481
// pixels go in as one row, which is 530 * 16 + 1, so a loop over blocks of 16 is left with a tail.
TEST(Colormode, AgainstImageMagick)
{
    const int w = 257, h = 33, n = w * h;
    std::vector<uint8_t> src = randomRGBA(n, 7, true);
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.rgba"), src.data(), src.size()));
    struct Row {
        int mode;
        const char *magick;
        int bytes;
    } rows[] = {{2, "bgra", 4}, {11, "rgb", 3}, {12, "bgr", 3}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.magick);
        std::string out = dir.file(std::string("out.") + r.magick);
        ASSERT_EQ(
            run("convert -size 257x33 -depth 8 rgba:" + dir.file("in.rgba") + " " + r.magick + ":" + out), 0);
        std::vector<uint8_t> want = readFile(out);
        ASSERT_EQ(want.size(), (size_t)n * r.bytes);
        std::vector<uint8_t> got(n * r.bytes);
        ASSERT_EQ(Imvara_convertColor(got.data(), r.mode, src.data(), 1, n, nullptr), 0);
        EXPECT_EQ(got, want);
    }
}

// Checks each layout against the index table, then converts back and wants the source again. The
// trip back needs an opaque source: a mode without alpha, such as 5, has nowhere to keep another
// value.
TEST(Colormode, LayoutPermutations)
{
    const int n = 100;
    std::vector<uint8_t> src = randomRGBA(n, 11, true);
    // Memory order of each mode as indices into R G B A (3 = alpha / X byte).
    struct Row {
        int mode;
        int order[4];
    } rows[] = {
        {3, {3, 0, 1, 2}}, {4, {3, 2, 1, 0}}, {5, {0, 1, 2, 3}},
        {6, {2, 1, 0, 3}}, {7, {3, 0, 1, 2}}, {8, {3, 2, 1, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        std::vector<uint8_t> got(n * 4), back(n * 4);
        ASSERT_EQ(Imvara_convertColor(got.data(), r.mode, src.data(), 1, n, nullptr), 0);
        for (int i = 0; i < n; i++) {
            for (int k = 0; k < 4; k++) {
                ASSERT_EQ(got[i * 4 + k], src[i * 4 + r.order[k]]) << i;
            }
        }
        ASSERT_EQ(Imvara_convertColor(back.data(), 1, got.data(), r.mode, n, nullptr), 0);
        EXPECT_EQ(back, src);
    }
}

TEST(Colormode, PremultipliedAndGrey)
{
    const int n = 300;
    std::vector<uint8_t> src = randomRGBA(n, 3, false);
    std::vector<uint8_t> pre(n * 4), back(n * 4), grey(n), greyOpaque(n);
    ASSERT_EQ(Imvara_convertColor(pre.data(), 9, src.data(), 1, n, nullptr), 0);
    for (int i = 0; i < n; i++) {
        int a = src[i * 4 + 3];
        for (int c = 0; c < 3; c++) {
            // Division truncates: 200 at alpha 128 is stored as 25600 / 255 = 100, and comes back
            // as 100 * 255 / 128 = 199. So the way back is checked against the formula and not
            // against src.
            ASSERT_EQ(pre[i * 4 + c], src[i * 4 + c] * a / 255) << i;
        }
        ASSERT_EQ(pre[i * 4 + 3], a);
    }
    ASSERT_EQ(Imvara_convertColor(back.data(), 1, pre.data(), 9, n, nullptr), 0);
    for (int i = 0; i < n; i++) {
        int a = pre[i * 4 + 3];
        for (int c = 0; c < 3; c++) {
            // Alpha 0 has lost its colour and must give 0 instead of dividing by zero.
            ASSERT_EQ(back[i * 4 + c], a ? pre[i * 4 + c] * 255 / a : 0) << i;
        }
    }
    // Premultiplied into A R G B (the vector path for 16 pixels at a time).
    std::vector<uint8_t> argbPre(n * 4);
    // 300 pixels are 18 blocks of 16 and 12 over, so both the block path and its remainder are
    // compared.
    ASSERT_EQ(Imvara_convertColor(argbPre.data(), 10, src.data(), 1, n, nullptr), 0);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(argbPre[i * 4], pre[i * 4 + 3]);
        for (int c = 0; c < 3; c++) {
            ASSERT_EQ(argbPre[i * 4 + 1 + c], pre[i * 4 + c]);
        }
    }

    std::vector<uint8_t> opaque = randomRGBA(n, 4, true);
    ASSERT_EQ(Imvara_convertColor(greyOpaque.data(), 13, opaque.data(), 1, n, nullptr), 0);
    for (int i = 0; i < n; i++) {
        // The weights add up to 1024, so the shift by 10 is the division and full white stays 255.
        ASSERT_EQ(greyOpaque[i],
                  (307 * opaque[i * 4] + 604 * opaque[i * 4 + 1] + 113 * opaque[i * 4 + 2]) >> 10);
    }

    // Edge cases: premultiplied alpha 0 and 128; grey of alpha 0 and of white.
    uint8_t p0[4] = {10, 20, 30, 0}, p128[4] = {64, 64, 64, 128}, out[4];
    ASSERT_EQ(Imvara_convertToRGBA(out, p0, 9, 1), 0);
    EXPECT_EQ(memcmp(out, "\0\0\0\0", 4), 0);
    ASSERT_EQ(Imvara_convertToRGBA(out, p128, 9, 1), 0);
    EXPECT_EQ(out[0], 127);
    uint8_t transparent[4] = {0, 0, 0, 0}, white[4] = {255, 255, 255, 77}, g;
    // Grey has no alpha, so the pixel is laid over the default white background: a fully
    // transparent one gives 255 though its channels are 0.
    ASSERT_EQ(Imvara_convertFromRGBA(&g, 13, transparent, 1), 0);
    EXPECT_EQ(g, 255);
    ASSERT_EQ(Imvara_convertFromRGBA(&g, 13, white, 1), 0);
    EXPECT_EQ(g, 255);
    EXPECT_EQ(Imvara_convertColor(out, 1, p0, 1, 0, nullptr), 0);
}

// Uses the one-pixel call as the reference and requires whole rows to give the same bytes, both
// into a separate buffer and over their own source. That holds block loops, tails and overlap
// handling to a single definition.
TEST(Colormode, RowsMatchOnePixelPath)
{
    const int modes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 27};
    std::vector<uint8_t> src = randomBytes(70 * 4, 99);
    for (int S : modes) {
        for (int D : modes) {
            int sb = ImvaraColormode_getBytesPerPixel(S), db = ImvaraColormode_getBytesPerPixel(D);
            // The one-pixel answers decide which pairs convert at all.
            uint8_t probe[4];
            int expect = Imvara_convertColor(probe, D, src.data(), S, 1, nullptr);
            if (expect < 0) {
                continue;
            }
            // Up to 70 takes in each possible tail after blocks of 16, and several whole blocks,
            // as 70 = 4 * 16 + 6. Zero must succeed too.
            for (int n = 0; n <= 70; n++) {
                // The extra byte keeps the vectors non-empty at n = 0, so that &single[0] stays
                // valid. The in-place buffer holds the source and then the result, so it needs the
                // larger pixel size.
                std::vector<uint8_t> single(n * db + 1), row(n * db + 1),
                    inplace(n * (sb > db ? sb : db) + 1);
                for (int i = 0; i < n; i++) {
                    ASSERT_EQ(Imvara_convertColor(&single[i * db], D, &src[i * sb], S, 1, nullptr), 0);
                }
                ASSERT_EQ(Imvara_convertColor(row.data(), D, src.data(), S, n, nullptr), 0);
                memcpy(inplace.data(), src.data(), n * sb);
                // A wider target runs into unread input: going from 2 to 4 bytes, pixel 1 writes
                // bytes 4 to 7, where pixels 2 and 3 still wait. The converter must not lose them.
                ASSERT_EQ(Imvara_convertColor(inplace.data(), D, inplace.data(), S, n, nullptr), 0);
                ASSERT_EQ(memcmp(row.data(), single.data(), n * db), 0) << S << "->" << D << " n=" << n;
                ASSERT_EQ(memcmp(inplace.data(), single.data(), n * db), 0)
                    << "in place " << S << "->" << D << " n=" << n;
            }
        }
    }
    // Long rows through the 256-pixel scratch, growing in place (2 -> 3 bytes).
    const int n = 1000;
    std::vector<uint8_t> ga = randomBytes(n * 2, 5), out(n * 3), buf(n * 3);
    ASSERT_EQ(Imvara_convertColor(out.data(), 11, ga.data(), 14, n, nullptr), 0);
    memcpy(buf.data(), ga.data(), n * 2);
    ASSERT_EQ(Imvara_convertColor(buf.data(), 11, buf.data(), 14, n, nullptr), 0);
    EXPECT_EQ(buf, out);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(out[i * 3], ga[i * 2]); // grey+alpha to rgb drops alpha unflattened
    }
}

// Alpha 255 keeps the pixel and alpha 0 shows the bare background, so no rounding enters. A null
// background means white.
TEST(Colormode, FlattenOntoBackground)
{
    uint8_t px[8] = {200, 100, 50, 255, 200, 100, 50, 0}, out[8];
    uint8_t bg[3] = {10, 20, 30};
    ASSERT_EQ(Imvara_convertColor(out, 5, px, 1, 2, bg), 0);
    const uint8_t want[8] = {200, 100, 50, 255, 10, 20, 30, 255};
    EXPECT_EQ(memcmp(out, want, 8), 0);
    ASSERT_EQ(Imvara_convertColor(out, 11, px, 1, 2, nullptr), 0);
    const uint8_t wantRgb[6] = {200, 100, 50, 255, 255, 255};
    EXPECT_EQ(memcmp(out, wantRgb, 6), 0);
}

TEST(Colormode, RefusalsAreLogged)
{
    // Drops what earlier tests logged, so the searches below see only their own call.
    logCapture.newLog();
    std::vector<uint8_t> src(600 * 4, 0x55), dst(600 * 4, 0xAA);
    EXPECT_EQ(Imvara_convertColor(dst.data(), 1, src.data(), 28, 10, nullptr), -1);
    std::string log = logCapture.newLog();
    EXPECT_NE(log.find(" W imvara::colorspace"), std::string::npos) << log;
    EXPECT_NE(log.find("unsupported colormode 28"), std::string::npos) << log;
    EXPECT_EQ(dst[0], 0xAA);

    EXPECT_EQ(Imvara_convertColor(dst.data(), 15, src.data(), 1, 600, nullptr), -1);
    log = logCapture.newLog();
    EXPECT_NE(log.find("conversion to 16bpp output mode 15 not yet implemented"), std::string::npos) << log;
    EXPECT_EQ(dst[0], 0xAA);

    EXPECT_EQ(Imvara_convertColor(dst.data(), 13, src.data(), 9, 4, nullptr), -1);
    EXPECT_NE(logCapture.newLog().find("unsupported 9 to grayscale conversion"), std::string::npos);
    EXPECT_EQ(Imvara_convertColor(dst.data(), 14, src.data(), 28, 4, nullptr), -1);
    EXPECT_NE(logCapture.newLog().find("unsupported 28 to gray-alpha conversion"), std::string::npos);
}

TEST(Colormode, ConvertPixels)
{
    // RGBA F1 93 2C packs to rgb565 85 F4, which reads back from its top bits.
    uint8_t rgba[4] = {0xF1, 0x93, 0x2C, 0x40}, packed[2], back[4];
    // 0xF1 keeps its top 5 bits, 30, 0x93 its top 6, 36, and 0x2C its top 5, 5. 30 << 11 | 36 << 5
    // | 5 is 0xF485, stored low byte first.
    ASSERT_EQ(Imvara_convertPixels(rgba, 1, 0, packed, 15, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(packed[0], 0x85);
    EXPECT_EQ(packed[1], 0xF4);
    ASSERT_EQ(Imvara_convertPixels(packed, 15, 0, back, 1, 0, 1, 1, nullptr), 0);
    // Missing low bits are filled with the channel's own top bits: red 30 gives 30 << 3 | 30 >> 2
    // = 0xF7. The source alpha 0x40 is gone and reads back as opaque.
    const uint8_t want[4] = {0xF7, 0x92, 0x29, 0xFF};
    EXPECT_EQ(memcmp(back, want, 4), 0);

    // Every packed mode reads back what it wrote, each channel from its top bits.
    std::vector<uint8_t> src = randomBytes(64 * 3, 21), pk(64 * 2), rgb(64 * 3);
    for (int mode = 15; mode <= 18; mode++) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(Imvara_convertPixels(src.data(), 11, 0, pk.data(), mode, 0, 8, 8, nullptr), 0);
        ASSERT_EQ(Imvara_convertPixels(pk.data(), mode, 0, rgb.data(), 11, 0, 8, 8, nullptr), 0);
        int gbits = mode <= 16 ? 6 : 5;
        for (int i = 0; i < 64 * 3; i++) {
            // Green sits where i % 3 is 1 and has 6 bits in modes 15 and 16, 5 in 17 and 18. Lower
            // bits are lost in packing and not compared.
            int bits = (i % 3 == 1) ? gbits : 5;
            ASSERT_EQ(rgb[i] >> (8 - bits), src[i] >> (8 - bits)) << i;
        }
    }
    // rgb444 packs as R4 G4 B4 in bits 8-11, 4-7, 0-3.
    uint8_t c444[2];
    ASSERT_EQ(Imvara_convertPixels(rgba, 1, 0, c444, 19, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(c444[0] | c444[1] << 8, 0xF92);
    ASSERT_EQ(Imvara_convertPixels(rgba, 1, 0, c444, 20, 0, 1, 1, nullptr), 0);
    EXPECT_EQ(c444[0] | c444[1] << 8, 0x29F);

    // Refused pairs write nothing.
    uint8_t dst[16];
    memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(Imvara_convertPixels(packed, 19, 0, dst, 1, 0, 1, 1, nullptr), -1);
    EXPECT_EQ(Imvara_convertPixels(packed, 15, 0, dst, 17, 0, 1, 1, nullptr), -1);
    EXPECT_EQ(Imvara_convertPixels(rgba, 1, 0, dst, 24, 0, 1, 1, nullptr), -1);
    EXPECT_EQ(Imvara_convertPixels(rgba, 9, 0, dst, 1, 0, 1, 1, nullptr), -1);
    for (uint8_t b : dst) {
        EXPECT_EQ(b, 0xAA);
    }
    // An empty area succeeds even for mode 24, refused just above, so the area is judged first.
    EXPECT_EQ(Imvara_convertPixels(rgba, 1, 0, dst, 24, 0, 0, 1, nullptr), 0); // empty area

    // Pitches, alpha and the X byte.
    uint8_t twoRows[2 * 8] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    uint8_t argb[2 * 4];
    ASSERT_EQ(Imvara_convertPixels(twoRows, 1, 8, argb, 3, 4, 1, 2, nullptr), 0);
    const uint8_t wantArgb[8] = {4, 1, 2, 3, 12, 9, 10, 11};
    EXPECT_EQ(memcmp(argb, wantArgb, 8), 0);
    uint8_t three[3] = {1, 2, 3}, xbgr[4];
    ASSERT_EQ(Imvara_convertPixels(three, 11, 0, xbgr, 8, 0, 1, 1, nullptr), 0);
    const uint8_t wantX[4] = {255, 3, 2, 1};
    EXPECT_EQ(memcmp(xbgr, wantX, 4), 0);
}
