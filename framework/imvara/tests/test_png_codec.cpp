/*
 * test_png_codec.cpp -- the PNG codec against PIL, ImageMagick and pngcheck:
 * every colour type and depth decodes to PIL's RGBA, Adam7 equals its plain
 * twin, broken headers and truncation fail, the encoder picks the colour type
 * by colour mode, writes Adam7 on request and reports refused writes; the
 * encoder's own filter choice gives the bytes libpng's choice gives.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"
#include "pixelpath.h"
#include "pngfilter.h"

#include <jovsal/log.h>

namespace {

LogCapture logCapture("/tmp/imvara-png-log-XXXXXX");

/* Fixtures: PIL and ImageMagick write every colour type from one picture. */
const char *kMakeFixtures = R"PY(
from PIL import Image
import numpy as np, subprocess
w, h = 37, 23
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([(x * 7) % 256, (y * 11) % 256, (x * y) % 256], -1).astype('uint8')
a = ((x + y) * 9 % 256).astype('uint8')
Image.fromarray(rgb).save('rgb8.png')
Image.fromarray(np.dstack([rgb, a])).save('rgba8.png')
Image.fromarray(rgb[:, :, 0]).save('grey8.png')
Image.fromarray(rgb[:, :, 0] > 100).save('grey1.png')
Image.fromarray(((x * 1000 + y * 300) % 65536).astype('uint16')).save('grey16.png')
Image.fromarray(np.dstack([rgb[:, :, 0], a])).convert('LA').save('greyalpha8.png')
pal = Image.fromarray(rgb).quantize(16)
pal.save('palette.png')
pal.save('palette_trns.png', transparency=3)
subprocess.check_call(['convert', 'rgb8.png', '-depth', '16', 'PNG48:rgb16.png'])
subprocess.check_call(['convert', 'rgba8.png', '-depth', '16', 'PNG64:rgba16.png'])
subprocess.check_call(['convert', 'rgba8.png', '-interlace', 'PNG', 'PNG32:rgba8_adam7.png'])
subprocess.check_call(['convert', 'rgba8.png', '-interlace', 'none', 'PNG32:rgba8_plain.png'])
)PY";

class PngCodec : public PythonFixtureSuite<PngCodec> {
public:
    static const char *fixtureScript() { return kMakeFixtures; }
};

TEST(PngRegistry, EntriesAndSpng)
{
    ImvaraFormat *png = ImvaraFormatRegistry_findByName("png");
    ImvaraFormat *spng = ImvaraFormatRegistry_findByName("spng");
    ASSERT_NE(png, nullptr);
    ASSERT_NE(spng, nullptr);
    EXPECT_NE(ImvaraFormat_getDecode(png), nullptr);
    EXPECT_NE(ImvaraFormat_getEncode(png), nullptr);
    EXPECT_EQ(ImvaraFormat_getDecode(spng), nullptr);
    EXPECT_EQ(ImvaraFormat_getEncode(spng), nullptr);
}

TEST_F(PngCodec, EveryColourTypeDecodesLikePil)
{
    struct {
        const char *file;
        int colourType, depth;
        bool someTransparent;
    } cases[] = {
        {"grey1.png", 0, 1, false},     {"grey8.png", 0, 8, false},
        {"grey16.png", 0, 16, false}, /* compared by the high byte */
        {"rgb8.png", 2, 8, false},      {"rgb16.png", 2, 16, false},
        {"palette.png", 3, 4, false},   {"palette_trns.png", 3, 4, true}, /* 16 colours */
        {"greyalpha8.png", 4, 8, true}, {"rgba8.png", 6, 8, true},
        {"rgba16.png", 6, 16, true},
    };
    std::vector<std::string> paths;
    for (auto &c : cases) {
        paths.push_back(dir->file(c.file));
    }
    ASSERT_TRUE(pilRGBAMany(paths));
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> b = bytes(c.file);
        ASSERT_GT(b.size(), 29u);
        EXPECT_EQ(b[25], c.colourType);
        EXPECT_EQ(b[24], c.depth);
        Picture got = decodeWith(b, nullptr);
        ASSERT_EQ(got.result, 0);
        int w, h;
        std::vector<uint8_t> want = pilRGBAOf(dir->file(c.file), w, h);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        EXPECT_LE(maxDiff(got.rgba, want), 1);
        bool transparent = false;
        for (size_t i = 3; i < got.rgba.size(); i += 4) {
            transparent |= got.rgba[i] == 0;
        }
        EXPECT_EQ(transparent, c.someTransparent);
    }
}

// Rows that land unchanged in an RGBA bitmap are read straight into it (R G
// B rows widened by the vector converter); with the fast paths off every row
// goes through the transformer. Both give the same bytes for every colour
// type and depth, into RGBA and RGB bitmaps, whole and scaled.
TEST_F(PngCodec, DirectRowsEqualTheTransformerPath)
{
    const char *files[] = {"grey1.png",   "grey8.png",         "grey16.png",     "rgb8.png",
                           "rgb16.png",   "palette.png",       "palette_trns.png", "greyalpha8.png",
                           "rgba8.png",   "rgba16.png",        "rgba8_adam7.png"};
    for (const char *file : files) {
        for (int mode : {1, 11}) {
            for (bool scaled : {false, true}) {
                SCOPED_TRACE(std::string(file) + " mode " + std::to_string(mode) + (scaled ? " scaled" : ""));
                std::vector<uint8_t> b = bytes(file);
                ImvaraFormatOptions *o = scaled ? sizedOptions(18, 11, IMVARA_SCALE_STRETCH) : nullptr;
                imvara::setPixelPathLimits(-1, false, 1);
                Picture want = decodeWith(b, o, mode);
                imvara::setPixelPathLimits(-1, true, 0);
                Picture got = decodeWith(b, o, mode);
                if (o) {
                    ImvaraFormatOptions_release(o);
                }
                ASSERT_EQ(want.result, 0);
                ASSERT_EQ(got.result, 0);
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                EXPECT_TRUE(got.rgba == want.rgba);
            }
        }
    }
}

TEST_F(PngCodec, Adam7EqualsPlainTwin)
{
    std::vector<uint8_t> adam7 = bytes("rgba8_adam7.png"), plain = bytes("rgba8_plain.png");
    ASSERT_EQ(adam7[28], 1); /* IHDR interlace method */
    ASSERT_EQ(plain[28], 0);
    Picture a = decodeWith(adam7, nullptr), p = decodeWith(plain, nullptr);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(p.result, 0);
    EXPECT_TRUE(a.rgba == p.rgba);
    /* Scaled: both go through the same transformer. */
    ImvaraFormatOptions *o = sizedOptions(18, 11, IMVARA_SCALE_STRETCH);
    Picture as = decodeWith(adam7, o), ps = decodeWith(plain, o);
    ImvaraFormatOptions_release(o);
    EXPECT_EQ(as.width, 18);
    EXPECT_EQ(as.height, 11);
    EXPECT_TRUE(as.rgba == ps.rgba);
}

TEST_F(PngCodec, HeadersAndTruncation)
{
    std::vector<uint8_t> good = bytes("rgb8.png");
    auto probe = [](const std::vector<uint8_t> &b) {
        Jstream *s = Jstream_createMemory(b.data(), b.size());
        int r = ImvaraPng_probe(s);
        Jstream_release(s);
        return r;
    };
    EXPECT_EQ(probe(good), 1);
    std::vector<uint8_t> zeroWidth = good;
    memset(&zeroWidth[16], 0, 4);
    EXPECT_EQ(probe(zeroWidth), 0);
    EXPECT_EQ(decodeWith(zeroWidth, nullptr).result, -1);
    std::vector<uint8_t> negative = good;
    negative[20] = 0x80;
    negative[21] = negative[22] = negative[23] = 0;
    EXPECT_EQ(probe(negative), 1); /* claimed, but refused by the decoder */
    EXPECT_EQ(decodeWith(negative, nullptr).result, -1);
    std::vector<uint8_t> cut(good.begin(), good.begin() + (long)good.size() * 2 / 3);
    EXPECT_EQ(probe(cut), 1);
    EXPECT_EQ(decodeWith(cut, nullptr).result, -1);
    std::vector<uint8_t> shortHead(good.begin(), good.begin() + 28);
    EXPECT_EQ(probe(shortHead), 0);
}

TEST_F(PngCodec, SizeOnlyAndScaledDecode)
{
    std::vector<uint8_t> b = bytes("rgb8.png");
    ImvaraBitmap *none = ImvaraBitmap_createNone();
    Jstream *s = Jstream_createMemory(b.data(), b.size());
    ImvaraDecoderState *st = ImvaraDecoderState_createDefault();
    int32_t r = ImvaraPng_decode(s, none, st);
    EXPECT_EQ(r, 23);
    EXPECT_EQ(ImvaraBitmap_getHeight(none), 23);
    EXPECT_EQ(ImvaraBitmap_getWidth(none), 37);
    ImvaraDecoderState_release(st);
    Jstream_release(s);
    ImvaraBitmap_release(none);
    /* Crop to 20 x 23 keeps the middle columns; compare with PIL's pixels. */
    ImvaraFormatOptions *o = sizedOptions(20, 23, IMVARA_SCALE_CROP);
    Picture got = decodeWith(b, o);
    ImvaraFormatOptions_release(o);
    ASSERT_EQ(got.result, 0);
    ASSERT_EQ(got.width, 20);
    int w, h;
    std::vector<uint8_t> full = pilRGBA(dir->file("rgb8.png"), w, h);
    int best = 256, bestLeft = -1;
    for (int left = 0; left <= 17; left++) {
        int worst = 0;
        for (int y = 0; y < 23; y++) {
            for (int x = 0; x < 20 * 4; x++) {
                worst = std::max(worst,
                                 abs(got.rgba[(size_t)y * 80 + x] - full[(size_t)y * w * 4 + left * 4 + x]));
            }
        }
        if (worst < best) {
            best = worst;
            bestLeft = left;
        }
    }
    EXPECT_LE(best, 1);
    EXPECT_EQ(bestLeft, 9); /* 8.5 rounds up */
}

TEST_F(PngCodec, EncoderColourTypesAndAdam7)
{
    struct {
        int mode;
        int progressive;
        int colourType, interlace;
    } cases[] = {
        {13, -1, 0, 0}, /* grey */
        {14, -1, 4, 0}, /* grey with alpha */
        {11, -1, 2, 0}, /* rgb */
        {1, -1, 6, 0}, /* rgba */
        {2, -1, 6, 0}, /* bgra is converted to RGBA rows */
        {5, -1, 2, 0}, /* rgbx has no alpha: RGB rows */
        {1, 1, 6, 1}, /* progressive RGBA: Adam7 */
        {2, 1, 6, 0}, /* converted rows are never interlaced */
    };
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> wants;
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " progressive " << c.progressive);
        ImvaraBitmap *b = patternBitmap(c.mode, 19, 7);
        ImvaraFormatOptions *o = ImvaraFormatOptions_create();
        ImvaraFormatOptions_setProgressive(o, c.progressive);
        int status;
        std::vector<uint8_t> png = encodeAs("png", b, o, status);
        ImvaraFormatOptions_release(o);
        ASSERT_EQ(status, 0);
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png[25], c.colourType);
        EXPECT_EQ(png[28], c.interlace);
        paths.push_back(dir->file("out" + std::to_string(paths.size()) + ".png"));
        ASSERT_TRUE(writeFile(paths.back(), png.data(), png.size()));
        EXPECT_EQ(run("pngcheck -q '" + paths.back() + "' >/dev/null"), 0);
        std::vector<uint8_t> want((size_t)19 * 7 * 4);
        ImvaraBitmap_readRGBA(b, want.data(), 0, 0, 19, 7);
        wants.push_back(want);
        ImvaraBitmap_release(b);
    }
    /* PIL reads every file back as the bitmap's pixels. */
    ASSERT_TRUE(pilRGBAMany(paths));
    for (size_t i = 0; i < paths.size(); i++) {
        int w, h;
        std::vector<uint8_t> pil = pilRGBAOf(paths[i], w, h);
        EXPECT_EQ(w, 19);
        EXPECT_EQ(h, 7);
        EXPECT_TRUE(pil == wants[i]) << "case " << i;
    }
}

TEST(PngEncode, RefusedWritesFail)
{
    JovLog_setPriority(JOVLOG_DEBUG);
    logCapture.newLog();
    ImvaraBitmap *b = patternBitmap(1, 8, 8);
    Jstream *s = refusingStream();
    EXPECT_EQ(ImvaraPng_encode(b, s, nullptr), -1);
    Jstream_release(s);
    EXPECT_NE(logCapture.newLog().find("PNG decode error: Write Error"), std::string::npos);
    ImvaraBitmap_release(b);
}

/* A bitmap whose rows favour different filters: noise, flat runs, a
 * horizontal and a vertical ramp, and a diagonal, so every filter wins some
 * rows; every byte a function of its position and the seed. */
ImvaraBitmap *mixedBitmap(int mode, int32_t w, int32_t h, uint32_t seed)
{
    ImvaraBitmap *b = anyModeBitmap(mode);
    if (!b || ImvaraBitmap_resize(b, w, h) < 0 || ImvaraBitmap_lock(b) != 0) {
        return b;
    }
    uint8_t *p = (uint8_t *)ImvaraBitmap_getBuffer(b);
    int32_t pitch = ImvaraBitmap_getPitch(b);
    int bpp = ImvaraBitmap_getBytesPerPixel(b);
    uint32_t r = seed * 2654435761u + 1;
    for (int32_t y = 0; y < h; y++) {
        int kind = (y / 3 + (int)seed) % 5;
        for (int32_t x = 0; x < w * bpp; x++) {
            r = r * 1103515245u + 12345u;
            uint8_t noise = (uint8_t)(r >> 16);
            uint8_t v = kind == 0   ? noise
                        : kind == 1 ? (uint8_t)(x / 37 * 40)
                        : kind == 2 ? (uint8_t)(x + (noise & 3))
                        : kind == 3 ? (uint8_t)(y * 3 + (noise & 1))
                                    : (uint8_t)(x + y * 2);
            p[(size_t)y * pitch + x] = v;
        }
    }
    ImvaraBitmap_unlock(b);
    return b;
}

/* The vector sums of the filtered bytes equal the byte loop's for every
 * pixel size, row lengths around the vector widths and random rows. */
TEST(PngFilter, VectorSumsEqualTheByteLoop)
{
    uint32_t r = 99;
    std::vector<uint8_t> row(700), prev(700);
    for (int bpp = 1; bpp <= 4; bpp++) {
        for (size_t n : {1, 2, 3, 5, 15, 16, 17, 31, 32, 33, 36, 63, 64, 65, 100, 700}) {
            if (n < (size_t)bpp) {
                continue;
            }
            for (int round = 0; round < 20; round++) {
                for (size_t i = 0; i < n; i++) {
                    r = r * 1103515245u + 12345u;
                    /* Some rounds near-flat so the sums tie or nearly tie. */
                    row[i] = round % 4 == 0 ? (uint8_t)((r >> 16) & 1) : (uint8_t)(r >> 16);
                    prev[i] = round % 4 == 0 ? (uint8_t)((r >> 24) & 1) : (uint8_t)(r >> 24);
                }
                uint64_t want[5], got[5];
                imvara::pngFilterSums(row.data(), prev.data(), n, bpp, imvara::VectorLevel::Scalar, want);
                for (auto level : {imvara::VectorLevel::SSE2, imvara::VectorLevel::AVX2}) {
                    if (level > imvara::vectorLevel()) {
                        continue;
                    }
                    imvara::pngFilterSums(row.data(), prev.data(), n, bpp, level, got);
                    for (int k = 0; k < 5; k++) {
                        ASSERT_EQ(got[k], want[k]) << "bpp " << bpp << " n " << n << " filter " << k;
                    }
                }
            }
        }
    }
}

/* The encoder works the filters out itself; the file is byte for byte the
 * one libpng writes when it chooses (the fast paths off), for every written
 * colour type, converted rows, odd sizes and every vector level. */
TEST(PngEncode, OwnFilterChoiceKeepsLibpngsBytes)
{
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {2, 2}, {1, 9}, {9, 1}, {7, 3}, {33, 17}, {1023, 769}};
    int modes[] = {13, 14, 11, 1, 2, 5};
    for (int mode : modes) {
        for (const Size &z : sizes) {
            if (z.w * z.h > 1000 && mode != 1 && mode != 11) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << z.w << "x" << z.h);
            ImvaraBitmap *b = mixedBitmap(mode, z.w, z.h, (uint32_t)(mode + z.w));
            int status = -1;
            imvara::setPixelPathLimits(-1, false, 0);
            std::vector<uint8_t> want = encodeAs("png", b, nullptr, status);
            ASSERT_EQ(status, 0);
            for (int level = 0; level <= (int)imvara::vectorLevel(); level++) {
                imvara::setPixelPathLimits(level, true, 0);
                std::vector<uint8_t> got = encodeAs("png", b, nullptr, status);
                ASSERT_EQ(status, 0);
                EXPECT_TRUE(got == want) << "level " << level;
            }
            imvara::setPixelPathLimits(-1, true, 0);
            ImvaraBitmap_release(b);
        }
    }
}

/* A recorded file: the bytes the encoder wrote before it chose filters
 * itself (FNV-1a of the whole file). */
TEST(PngEncode, RecordedBytesHold)
{
    ImvaraBitmap *b = mixedBitmap(1, 301, 203, 5);
    int status = -1;
    std::vector<uint8_t> png = encodeAs("png", b, nullptr, status);
    ASSERT_EQ(status, 0);
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t v : png) {
        hash = (hash ^ v) * 1099511628211ull;
    }
    EXPECT_EQ(hash, 0xc16b4156deaf0769ull) << std::hex << hash << " " << std::dec << png.size();
    ImvaraBitmap_release(b);
}

} // namespace
