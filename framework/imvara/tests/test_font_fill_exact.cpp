/*
 * test_font_fill_exact.cpp -- plain filled text is drawn straight from the
 * face's glyph slot and its coverage composited by vector kernels; both
 * must give the bytes of the glyph-record path and the plain OVER rule.
 * Checked here: the coverage kernel over every coverage and destination
 * alpha, at each vector level and row length; whole lines of text over
 * several faces, sizes, strings, colours with alpha, clip edges and clip
 * regions; lines longer than the renderer's reach; and that the slot path
 * takes no glyph objects.
 */
#include <gtest/gtest.h>

#include "font_internal.h"
#include "font_test_util.h"
#include "pixelpath.h"

#include <string>
#include <vector>

namespace {

/* The ways a drawing can run: the reference path, then the fast paths at
 * each vector level the processor has (the last, uncapped, at its own
 * level, AVX-512 included). */
struct PathLimits {
    const char *name;
    int level;
    bool fast;
};
const PathLimits kPaths[] = {
    {"plain", -1, false}, {"scalar", 0, true}, {"sse2", 1, true}, {"avx2", 2, true}, {"own level", -1, true}};

/* Restores the processor's own limits when a test ends. */
struct LimitsGuard {
    ~LimitsGuard() { imvara::setPixelPathLimits(-1, true, 0); }
};

/* A canvas whose pixels vary in colour and alpha (alpha 0 and 255 included). */
void fillPattern(ImvaraBitmap *b, int32_t w, int32_t h, uint32_t seed)
{
    std::vector<uint8_t> rows((size_t)w * h * 4);
    uint32_t s = seed;
    for (size_t i = 0; i < rows.size(); i += 4) {
        s = s * 1103515245u + 12345u;
        rows[i] = (uint8_t)(s >> 24);
        rows[i + 1] = (uint8_t)(s >> 16);
        rows[i + 2] = (uint8_t)(s >> 8);
        uint32_t a = (s >> 3) % 6;
        rows[i + 3] = a == 0 ? 0 : a == 1 ? 255 : (uint8_t)(s >> 11);
    }
    ASSERT_EQ(ImvaraBitmap_write(b, rows.data(), w, h, w * 4, 1), 0);
}

TEST(FontFillExact, CoverageKernelEveryAlpha)
{
    LimitsGuard restore;
    /* Pixel (x, y) has alpha y and coverage x: every pair meets, over
     * colour channels that vary along both axes. */
    const int32_t W = 256, H = 256;
    std::vector<uint8_t> base((size_t)W * H * 4), mask((size_t)W * H);
    for (int32_t y = 0; y < H; y++) {
        for (int32_t x = 0; x < W; x++) {
            uint8_t *p = &base[((size_t)y * W + x) * 4];
            p[0] = (uint8_t)x;
            p[1] = (uint8_t)(255 - x);
            p[2] = (uint8_t)(x * y + 3 * x);
            p[3] = (uint8_t)y;
            mask[(size_t)y * W + x] = (uint8_t)x;
        }
    }
    const uint8_t colours[][4] = {{0, 0, 0, 255},     {255, 255, 255, 255}, {200, 30, 90, 128}, {1, 2, 3, 1},
                                  {255, 0, 128, 254}, {17, 240, 99, 0},     {128, 128, 128, 77}};
    /* Row lengths: whole vector blocks and every kind of remainder. */
    for (int32_t width : {256, 1, 2, 3, 5, 7, 8, 9, 13, 17, 31}) {
        for (const uint8_t *c : colours) {
            std::vector<uint8_t> want;
            for (const PathLimits &p : kPaths) {
                imvara::setPixelPathLimits(p.level, p.fast, 0);
                Canvas canvas(W, H);
                ASSERT_EQ(ImvaraBitmap_write(canvas.b, base.data(), W, H, W * 4, 1), 0);
                ASSERT_EQ(ImvaraBitmap_writeMaskTo(canvas.b, mask.data(), c, 0, 0, width, H, W, 13, 2), 0);
                std::vector<uint8_t> got = canvas.pixels();
                if (want.empty()) {
                    want = got;
                    continue;
                }
                ASSERT_EQ(got, want) << p.name << " width " << width << " colour " << (int)c[0] << ","
                                     << (int)c[1] << "," << (int)c[2] << "," << (int)c[3];
            }
        }
    }
}

struct Face {
    const char *path;
    std::vector<uint8_t> bytes;
};

/* One drawing: a line of text at (x, y) on a patterned canvas, optionally
 * under a clip region (1: reaching past the bitmap's left and top edges,
 * 2: inside the bitmap, its origin away from the corner). */
struct Line {
    const char *text;
    int32_t px; /* pixel size */
    int32_t x, y;
    uint8_t colour[4];
    int region;
};

std::vector<uint8_t> drawLine(ImvFontLib *lib, ImvFont *font, const Line &l, int h, int v)
{
    const int32_t W = 160, H = 90;
    Canvas c(W, H);
    fillPattern(c.b, W, H, (uint32_t)l.x * 31u + (uint32_t)l.y);
    if (l.region == 1) {
        EXPECT_EQ(ImvaraBitmap_pushRegion(c.b, -7, -5, 120, 70), 0);
    } else if (l.region == 2) {
        EXPECT_EQ(ImvaraBitmap_pushRegion(c.b, 9, 6, 100, 60), 0);
    }
    EXPECT_EQ(ImvFont_drawText(c.b, lib, font, l.px * 64, 0, l.colour, nullptr, l.x, l.y, h, v, 0, 1, l.text,
                               1, -1),
              0);
    if (l.region) {
        ImvaraBitmap_popRegion(c.b);
    }
    return c.pixels();
}

TEST(FontFillExact, LinesEqualThePlainPath)
{
    LimitsGuard restore;
    std::vector<Face> faces = {
        {"Roboto-Regular.ttf", readFile(robotoRegular())},
        {"RobotoSlab-Regular.otf", readFile(std::string(kSlabDir) + "RobotoSlab-Regular.otf")},
        {"Cousine-Italic.ttf", readFile(std::string(kCousineDir) + "Cousine-Italic.ttf")}};
    const Line lines[] = {
        {"The quick brown fox", 12, 3, 20, {0, 0, 0, 255}, 0},
        {"Hamburgefonts Qy", 9, 1, 60, {255, 255, 255, 255}, 0},
        {"W\xc3\xa4ld \xe2\x82\xac 0123", 23, 10, 40, {200, 30, 90, 128}, 0},
        {"AVAVA jjj", 31, -9, 30, {1, 2, 3, 1}, 0}, /* off the left edge */
        {"gyp edge", 17, 100, 88, {12, 200, 99, 254}, 0}, /* off the right and bottom */
        {"Top", 40, 20, 12, {90, 90, 255, 200}, 0}, /* off the top */
        {"clipped", 28, 2, 30, {0, 128, 0, 255}, 1}, /* under a region */
        {"The quick brown fox", 12, 2, 30, {0, 0, 0, 255}, 1},
        {"inset region", 14, 1, 40, {30, 0, 200, 255}, 2}, /* past its right edge */
        {"Wq", 30, -6, 20, {0, 0, 0, 128}, 2},
        {"far away", 12, 5000, 30, {0, 0, 0, 255}, 0},
        {"below", 12, 5, -400, {0, 0, 0, 255}, 0},
        {"m", 7, 0, 8, {255, 0, 0, 3}, 0},
    };
    for (const Face &face : faces) {
        ASSERT_FALSE(face.bytes.empty()) << face.path;
        FontFixture fx(face.bytes);
        ASSERT_NE(fx.font, nullptr) << face.path;
        for (const Line &l : lines) {
            /* Alignment (h 1, v 2) keeps the record path on every side. */
            for (auto [h, v] : {std::pair{0, 0}, {1, 2}}) {
                std::vector<uint8_t> want;
                for (const PathLimits &p : kPaths) {
                    imvara::setPixelPathLimits(p.level, p.fast, 0);
                    std::vector<uint8_t> got = drawLine(fx.lib, fx.font, l, h, v);
                    if (want.empty()) {
                        want = got;
                        continue;
                    }
                    ASSERT_EQ(got, want) << face.path << " \"" << l.text << "\" " << l.px << " px at " << l.x
                                         << "," << l.y << " align " << h << "," << v << " on " << p.name;
                }
            }
        }
    }
}

TEST(FontFillExact, LongLinesReachTheirEnd)
{
    /* Glyphs beyond 32767 pixels along a line are drawn, the same way on
     * both paths (the renderer itself takes outlines nearer the origin). */
    LimitsGuard restore;
    FontFixture fx(readFile(robotoRegular()));
    ASSERT_NE(fx.font, nullptr);
    std::string text(4000, 'W');
    const uint8_t black[4] = {0, 0, 0, 255};
    std::vector<uint8_t> want;
    for (const PathLimits &p : {kPaths[0], kPaths[3], kPaths[4]}) {
        imvara::setPixelPathLimits(p.level, p.fast, 0);
        Canvas c(40000, 12);
        ImvFont_drawText(c.b, fx.lib, fx.font, 10 * 64, 0, black, nullptr, 0, 10, 0, 0, 0, 1, text.c_str(), 1,
                         -1);
        std::vector<uint8_t> got = c.pixels();
        int32_t advance = 0;
        ImvFont_measure(fx.font, 10 * 64, text.c_str(), 1, -1, &advance, nullptr, nullptr);
        EXPECT_GT(advance / 64, 35000);
        EXPECT_GT(inkBox(got, 40000, 12).x1, 35000) << p.name;
        if (want.empty()) {
            want = got;
        } else {
            EXPECT_EQ(got, want) << p.name;
        }
    }
}

int toBitmapCalls = 0;
FT_Error (*realToBitmap)(FT_Glyph *, FT_Render_Mode, const FT_Vector *, FT_Bool) = nullptr;

FT_Error countingToBitmap(FT_Glyph *g, FT_Render_Mode m, const FT_Vector *o, FT_Bool d)
{
    toBitmapCalls++;
    return realToBitmap(g, m, o, d);
}

int getGlyphCalls = 0;
FT_Error (*realGetGlyph)(FT_GlyphSlot, FT_Glyph *) = nullptr;

FT_Error countingGetGlyph(FT_GlyphSlot s, FT_Glyph *g)
{
    getGlyphCalls++;
    return realGetGlyph(s, g);
}

TEST(FontFillExact, SlotPathTakesNoGlyphObjects)
{
    LimitsGuard restore;
    FontFixture fx(readFile(robotoRegular()));
    ASSERT_NE(fx.font, nullptr);
    ImvFontFreeTypeTable *t = ImvFont_getFreeTypeTable();
    realToBitmap = t->Glyph_To_Bitmap;
    realGetGlyph = t->Get_Glyph;
    t->Glyph_To_Bitmap = countingToBitmap;
    t->Get_Glyph = countingGetGlyph;
    const uint8_t black[4] = {0, 0, 0, 255};
    auto draw = [&](int h, double angle) {
        toBitmapCalls = getGlyphCalls = 0;
        Canvas c(200, 40);
        ImvFont_drawText(c.b, fx.lib, fx.font, 16 * 64, 0, black, nullptr, h == 1 ? 190 : 4, 30, h, 0, angle,
                         1, "Hello", 1, -1);
        return c.pixels();
    };
    std::vector<uint8_t> fast = draw(0, 0);
    EXPECT_EQ(toBitmapCalls + getGlyphCalls, 0) << "plain fills render in the glyph slot";
    EXPECT_GT(inkBox(fast, 200, 40).width(), 20);
    draw(1, 0);
    EXPECT_EQ(toBitmapCalls, 5) << "aligned text is laid out first, as glyph records";
    draw(0, 0.5);
    EXPECT_EQ(toBitmapCalls, 5) << "turned text is drawn from glyph records";
    imvara::setPixelPathLimits(-1, false, 0);
    EXPECT_EQ(draw(0, 0), fast);
    EXPECT_EQ(toBitmapCalls, 5) << "the reference path uses glyph records";
    t->Glyph_To_Bitmap = realToBitmap;
    t->Get_Glyph = realGetGlyph;
}

} // namespace
