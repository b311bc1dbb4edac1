/*
 * test_font_draw.cpp -- measuring and drawing text against PIL's FreeType
 * renderer (basic layout, same file, same pixel size): advances, ink boxes
 * under alignment, stretch and rotation; then the fill and outline passes,
 * alpha, and 1-bit text on indexed bitmaps.
 */
#include <gtest/gtest.h>

#include "font_test_util.h"

#include <cmath>
#include <map>
#include <sstream>

namespace {

/* PIL's answers, one "key values..." line each. */
std::map<std::string, std::vector<double>> pilAnswers()
{
    // The cache is filled by the first call that gets output from Python and is returned by value,
    // so a caller may index its copy with operator[] without touching the cache. When the script
    // prints nothing the map stays empty, and the next call runs it again.
    static std::map<std::string, std::vector<double>> answers;
    if (!answers.empty()) {
        return answers;
    }
    TempDir dir;
    std::string script = dir.file("oracle.py");
    std::string code =
        "from PIL import Image, ImageDraw, ImageFont\n"
        "path = '" +
        robotoRegular() +
        "'\n"
        "def font(px): return ImageFont.truetype(path, px, layout_engine=ImageFont.Layout.BASIC)\n"
        "for px in (20, 33):\n"
        "    for name, text in (('hello', 'Hello'), ('av', 'AV'), ('digits', '0123456789')):\n"
        "        print('len_%s_%d' % (name, px), font(px).getlength(text))\n"
        "def box(key, xy, text, anchor):\n"
        "    im = Image.new('L', (400, 200)); d = ImageDraw.Draw(im)\n"
        "    d.text(xy, text, font=font(24), anchor=anchor, fill=255)\n"
        "    print(key, *im.getbbox())\n"
        "box('box_ls', (20, 60), 'Hello', 'ls')\n"
        "box('box_rs', (200, 60), 'Hello', 'rs')\n";
    writeFile(script, code.data(), code.size());
    std::istringstream in(capture(std::string(python()) + " " + script));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        double v;
        // Extraction stops at the end of the line or at the first word that is not a number. A
        // "len_" line therefore leaves one value and a "box_" line four, the sizes the tests
        // assert before they index.
        while (words >> v) {
            answers[key].push_back(v);
        }
    }
    return answers;
}

const uint8_t kWhite[4] = {255, 255, 255, 255};

// The font bytes must stay declared before fx: members are initialised in declaration order, and
// fx is built from them.
struct DrawFixture : ::testing::Test {
    std::vector<uint8_t> bytes = readFile(robotoRegular());
    FontFixture fx{bytes};

    /* Ink box of text drawn in white on a 400x200 transparent canvas. */
    Box draw(const char *text, int32_t x, int32_t y, int h, int v, double angle = 0, double stretch = 1,
             int32_t size = 24 * 64)
    {
        // Sizes are in 1/64 pixel, so the default 24 * 64 is 24 px. In the tests below h is 0 for
        // left, 1 for right and 2 for centre, and v is 0 for baseline, 1 for bottom, 2 for top and
        // 3 for middle. The trailing 1, -1 selects UTF-8 and reads up to the terminating NUL.
        Canvas c(400, 200);
        EXPECT_EQ(ImvFont_drawText(c.b, fx.lib, fx.font, size, 0, kWhite, nullptr, x, y, h, v, angle, stretch,
                                   text, 1, -1),
                  0);
        return inkBox(c.pixels(), 400, 200);
    }
};

TEST_F(DrawFixture, MeasureAgainstPil)
{
    auto pil = pilAnswers();
    ASSERT_FALSE(pil.empty()) << "python3-pil must answer";
    for (int px : {20, 33}) {
        for (auto [name, text] : {std::pair{"hello", "Hello"}, {"av", "AV"}, {"digits", "0123456789"}}) {
            int32_t d = 0;
            ImvFont_measure(fx.font, px * 64, text, 1, -1, &d, nullptr, nullptr);
            std::string key = std::string("len_") + name + "_" + std::to_string(px);
            // A key that the script did not print is inserted here as an empty vector, so this
            // check has to come before element 0 is read.
            ASSERT_EQ(pil[key].size(), 1u) << key;
            // The measured advance is in 1/64 pixel and PIL's length in pixels, hence the
            // division; the two may differ by up to one pixel.
            EXPECT_NEAR(d / 64.0, pil[key][0], 1.0) << key;
        }
    }
}

TEST_F(DrawFixture, InkBoxesAgainstPil)
{
    auto pil = pilAnswers();
    // PIL's anchor "ls" means left edge on the baseline and "rs" right edge on the baseline, which
    // are h 0 and h 1 with v 0. Position and size must stay equal to those in the script.
    for (auto [key, x, h] : {std::tuple{"box_ls", 20, 0}, {"box_rs", 200, 1}}) {
        Box b = draw("Hello", x, 60, h, 0);
        ASSERT_EQ(pil[key].size(), 4u) << key;
        EXPECT_NEAR(b.x0, pil[key][0], 1) << key;
        EXPECT_NEAR(b.y0, pil[key][1], 1) << key;
        EXPECT_NEAR(b.x1, pil[key][2], 1) << key;
        EXPECT_NEAR(b.y1, pil[key][3], 1) << key;
    }
}

TEST_F(DrawFixture, AlignmentStretchRotation)
{
    Box top = draw("Hello", 20, 60, 0, 2);
    EXPECT_NEAR(top.y0, 60, 1) << "top alignment puts the ink top at y";
    // "Hg" has both a tall letter and a descender, so its ink bottom is the foot of the g and not
    // the baseline.
    Box bottom = draw("Hg", 20, 60, 0, 1);
    EXPECT_NEAR(bottom.y1, 60, 1) << "bottom alignment puts the ink bottom at y";
    Box middle = draw("Hg", 20, 60, 0, 3);
    EXPECT_NEAR((middle.y0 + middle.y1) / 2.0, 60, 1.5) << "middle centres ascent to descent";
    Box centre = draw("Hello", 200, 60, 2, 0);
    EXPECT_NEAR((centre.x0 + centre.x1) / 2.0, 200, 2);

    Box plain = draw("Hello", 20, 60, 0, 0);
    Box wide = draw("Hello", 20, 60, 0, 0, 0, 2);
    EXPECT_NEAR(wide.width(), 2 * plain.width(), 3);
    // Stretch acts along the line only, so the height must match exactly, while the width gets a
    // tolerance for rounding of the glyph edges.
    EXPECT_EQ(wide.height(), plain.height());
    // Zero and negative stretch factors count as 1, so none of these may change the width.
    for (double k : {0.0, -1.0, 1.0}) {
        Box same = draw("Hello", 20, 60, 0, 0, 0, k);
        EXPECT_EQ(same.width(), plain.width()) << "stretch " << k;
    }
    /* A huge or tiny stretch is clamped instead of overflowing. */
    draw("Hello", 20, 60, 0, 0, 0, 1e12);
    draw("Hello", 20, 60, 0, 0, 0, 1e-12);

    // The angle is in radians; this is a quarter turn, so the width and height of the ink change
    // places.
    Box turned = draw("Hello", 200, 60, 0, 0, 1.5707963);
    EXPECT_NEAR(turned.width(), plain.height(), 2);
    EXPECT_NEAR(turned.height(), plain.width(), 2);
}

/* Largest alpha and the number of pixels equal to a colour. */
int maxAlpha(const std::vector<uint8_t> &px)
{
    int m = 0;
    // Pixels are four bytes with alpha last, so the walk starts at byte 3. An empty buffer gives
    // 0.
    for (size_t i = 3; i < px.size(); i += 4) {
        m = std::max<int>(m, px[i]);
    }
    return m;
}

TEST_F(DrawFixture, FillAlpha)
{
    const uint8_t halfRed[4] = {255, 0, 0, 128};
    Canvas c(200, 60);
    ImvFont_drawText(c.b, fx.lib, fx.font, 32 * 64, 0, halfRed, nullptr, 5, 40, 0, 0, 0, 1, "Hello", 1, -1);
    // Fully covered pixels on a transparent canvas must end at the colour's own alpha. Compositing
    // the same text twice would show here, since 128 over 128 gives about 192.
    EXPECT_NEAR(maxAlpha(c.pixels()), 128, 1);
}

TEST_F(DrawFixture, OutlinePasses)
{
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    // Each call draws on a new canvas, so the images can be compared pixel by pixel. The width w
    // is in 1/64 pixel like the size: 128 is 2 px and 64 is 1 px. A null colour leaves out that
    // pass.
    auto drawPasses = [&](const uint8_t *fill, const uint8_t *outline, int32_t w, const char *text,
                          int32_t px = 40) {
        Canvas c(200, 80);
        ImvFont_drawText(c.b, fx.lib, fx.font, px * 64, w, fill, outline, 20, 70, 0, 0, 0, 1, text, 1, -1);
        return c.pixels();
    };
    /* Fill red, outline blue of 2 px: a blue ring about 2 px outside the red. */
    std::vector<uint8_t> fillOnly = drawPasses(red, nullptr, 0, "Hi");
    std::vector<uint8_t> both = drawPasses(red, blue, 128, "Hi");
    Box f = inkBox(fillOnly, 200, 80), b = inkBox(both, 200, 80);
    EXPECT_NEAR(f.x0 - b.x0, 2, 1);
    EXPECT_NEAR(b.x1 - f.x1, 2, 1);
    EXPECT_NEAR(f.y0 - b.y0, 2, 1);
    EXPECT_NEAR(b.y1 - f.y1, 2, 1);
    int blueRing = 0;
    for (size_t i = 0; i < both.size(); i += 4) {
        // A pixel counts as ring only if it is opaque and strongly blue where the fill alone left
        // nothing, so blue that merely blends into the edge of the letter is not counted.
        if (both[i + 2] > 200 && both[i + 3] == 255 && fillOnly[i + 3] == 0) {
            blueRing++;
        }
    }
    EXPECT_GT(blueRing, 100);

    /* Outline only: the middle of a 7-pixel stem stays empty. */
    std::vector<uint8_t> solid = drawPasses(red, nullptr, 0, "I", 72);
    std::vector<uint8_t> ring = drawPasses(nullptr, blue, 64, "I", 72);
    Box s = inkBox(solid, 200, 80);
    // Byte offset of the centre of the solid letter's ink box: row times 200 plus column, times 4
    // bytes. An "I" is a single stem, so this point lies inside it.
    size_t mid = ((size_t)((s.y0 + s.y1) / 2) * 200 + (s.x0 + s.x1) / 2) * 4;
    EXPECT_EQ(solid[mid + 3], 255);
    EXPECT_EQ(ring[mid + 3], 0);
    EXPECT_GT(maxAlpha(ring), 0);

    /* An outline colour with width 0 and no fill draws nothing; so does no colour. */
    EXPECT_EQ(maxAlpha(drawPasses(nullptr, blue, 0, "Hi")), 0);
    EXPECT_EQ(maxAlpha(drawPasses(nullptr, nullptr, 128, "Hi")), 0);
}

TEST_F(DrawFixture, IndexedBitmapGetsOneBitText)
{
    ImvaraBitmap *idx = ImvaraBitmap_createIndexed();
    ImvaraBitmap_resize(idx, 120, 40);
    ImvaraPalette *pal = ImvaraBitmap_getPalette(idx);
    ImvaraPalette_append(pal, 0, 0, 0);
    ImvaraPalette_append(pal, 250, 250, 250); /* nearest to white */
    ImvaraPalette_append(pal, 255, 0, 0);
    // The palette holds this exact red as entry 2, yet the text is expected in entry 1: on an
    // indexed bitmap the entry is chosen by nearness to white, not by the requested colour.
    const uint8_t red[4] = {255, 0, 0, 255};
    EXPECT_EQ(
        ImvFont_drawText(idx, fx.lib, fx.font, 24 * 64, 0, red, nullptr, 4, 30, 0, 0, 0, 1, "Hello", 1, -1),
        0);
    ImvaraBitmap_lock(idx);
    auto *p = (const uint8_t *)ImvaraBitmap_getReadBuffer(idx);
    int32_t pitch = ImvaraBitmap_getPitch(idx);
    int counts[256] = {};
    for (int y = 0; y < 40; y++) {
        for (int x = 0; x < 120; x++) {
            // Rows are pitch bytes apart, which need not equal the width of 120. With 256 counters
            // any index byte is in range.
            counts[p[y * pitch + x]]++;
        }
    }
    ImvaraBitmap_unlock(idx);
    EXPECT_GT(counts[1], 50) << "text in the entry nearest to white";
    EXPECT_EQ(counts[0] + counts[1], 120 * 40) << "only the background and that entry";
    ImvaraBitmap_release(idx);
}

TEST_F(DrawFixture, NothingToDraw)
{
    // One canvas serves the empty string, the text at x 5000 and the size of 0, so the single
    // alpha check at the end covers all three calls.
    Canvas c(100, 40);
    EXPECT_EQ(ImvFont_drawText(c.b, fx.lib, fx.font, 640, 0, kWhite, nullptr, 5, 30, 0, 0, 0, 1, "", 1, -1),
              0);
    EXPECT_EQ(ImvFont_drawText(c.b, fx.lib, fx.font, 640, 0, kWhite, nullptr, 5000, 30, 0, 0, 0, 1,
                               "far away", 1, -1),
              0);
    EXPECT_EQ(
        ImvFont_drawText(c.b, fx.lib, fx.font, 0, 0, kWhite, nullptr, 5, 30, 0, 0, 0, 1, "no size", 1, -1),
        0);
    EXPECT_EQ(maxAlpha(c.pixels()), 0);
    /* Measuring through a null bitmap is allowed. */
    EXPECT_EQ(
        ImvFont_drawText(nullptr, fx.lib, fx.font, 640, 0, kWhite, nullptr, 5, 30, 0, 0, 0, 1, "x", 1, -1),
        0);
}

} // namespace
