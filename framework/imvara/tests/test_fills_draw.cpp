// Rectangle, box, pattern and line fills: the edge cases as one table, the
// colour order of non-RGBA bitmaps, patterns and their anchors, and lines
// covering both end points.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <string.h>

namespace {

// Shared by the tests of this file. They call newLog() once before a call that should fail, to
// drop earlier messages, and again after it to get only the new text.
LogCapture logCapture("/tmp/imvara-fills-log-XXXXXX");

// The edge cases rely on a resized bitmap starting out transparent, since drawnRow tells drawn
// pixels by their alpha. The caller releases the bitmap.
ImvaraBitmap *rgba(int w, int h)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, w, h);
    return b;
}

/* One row of alpha bytes (which pixels were drawn by an opaque colour). */
std::string drawnRow(ImvaraBitmap *b, int y)
{
    int w = ImvaraBitmap_getWidth(b);
    std::vector<uint8_t> p(w * 4);
    ImvaraBitmap_readRows(b, p.data(), 1, 0, y, w, 1);
    std::string s;
    for (int x = 0; x < w; x++) {
        // Any nonzero alpha counts as drawn, so this shows coverage and not colour.
        s += p[x * 4 + 3] ? '#' : '.';
    }
    return s;
}

// Bytes in the order R, G, B, A, as boxes, lines and plots take them. Rectangles and fills take
// the same red as the number 0xFFFF0000, with alpha in the top byte.
const uint8_t kRed[4] = {255, 0, 0, 255};

} // namespace

TEST(Fills, EdgeCases)
{
    // Each row draws on a fresh 10 x 4 bitmap and gives the expected return value and top row.
    // Clipping is not an error: a rectangle at x = -3 of width 5 keeps pixels 0 and 1. Negative
    // extents of boxes and horizontal lines run to the left, so a box at 10 of width -4 covers 6
    // to 9, whereas a rectangle of width -1 draws nothing.
    struct Row {
        int line;
        std::function<int(ImvaraBitmap *)> draw;
        int result;
        const char *row0;
    } rows[] = {
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawRect(b, 0, 0, -1, 1, 0xFFFF0000u, 1); }, 0,
         ".........."},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawRect(b, -3, 0, 5, 1, 0xFFFF0000u, 1); }, 0,
         "##........"},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawBox(b, kRed, 1, 10, 0, -4, 1); }, 0,
         "......####"},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawHLine(b, kRed, 3, 0, -2); }, 0,
         ".##......."},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_plot(b, kRed, 9, 0); }, 0, ".........#"},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawLine(b, kRed, 5, 0, 2, 0); }, 0,
         "..####...."},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawLine(b, kRed, 0, 0, 3, 3); }, 0,
         "#........."},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawRect(b, 20, 0, 5, 1, 0xFFFF0000u, 1); }, 0,
         ".........."},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_fill(b, 0xFF000000u, 1); }, 0, "##########"},
        {__LINE__, [](ImvaraBitmap *b) { return ImvaraBitmap_drawRect(b, 0, 0, 2, 1, 0xFFFF0000u, 18); }, -1,
         ".........."},
        {__LINE__,
         [](ImvaraBitmap *b) {
             // The added term is 0 whatever b is, so the result is that of the call with the null
             // bitmap. The untouched b then shows an empty row.
             return ImvaraBitmap_drawRect(nullptr, 0, 0, 2, 1, 0, 1) + 0 * (b != nullptr);
         },
         -1, ".........."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        ImvaraBitmap *b = rgba(10, 4);
        EXPECT_EQ(r.draw(b), r.result);
        EXPECT_EQ(drawnRow(b, 0), r.row0);
        ImvaraBitmap_release(b);
    }
    // Lines cover both end points in either direction.
    for (int dir = 0; dir < 2; dir++) {
        ImvaraBitmap *b = rgba(1, 8);
        ASSERT_EQ(
            dir ? ImvaraBitmap_drawLine(b, kRed, 0, 5, 0, 2) : ImvaraBitmap_drawLine(b, kRed, 0, 2, 0, 5), 0);
        std::string col;
        // The bitmap is one pixel wide, so each drawnRow call gives one character and the string
        // reads as the column from top to bottom.
        for (int y = 0; y < 8; y++) {
            col += drawnRow(b, y);
        }
        EXPECT_EQ(col, "..####..") << dir;
        ImvaraBitmap_release(b);
    }
    // A diagonal reaches its end point.
    ImvaraBitmap *d = rgba(4, 4);
    ImvaraBitmap_drawLine(d, kRed, 0, 0, 3, 3);
    EXPECT_EQ(drawnRow(d, 3), "...#");
    ImvaraBitmap_release(d);
}

TEST(Fills, ColourOrderBlankAndModes)
{
    // The memory renderer's setup refuses a bitmap without its record.
    EXPECT_EQ(ImvaraBitmap_createRenderer(ImvaraMemoryRenderer_setup, nullptr), nullptr);

    // Memory renderers keep modes 1, 5, 11, 13, 28; BGRA comes from a
    // renderer of its own.
    static uint8_t pixels[16];
    // The buffer is static so that the lock callback, a lambda without captures, can reach it.
    memset(pixels, 0, sizeof pixels);
    ImvaraBitmap *x = ImvaraBitmap_createRenderer(
        [](ImvaraBitmap *, ImvaraRendererOps *ops, ImvaraRendererGeometry *g) {
            // The setup callback installs the lock and describes the bitmap; the lock then hands
            // out the pixel memory. The pitch is in bytes: 4 pixels of 4 bytes make 16.
            ImvaraRendererOps_setLock(ops, [](ImvaraBitmap *, ImvaraRendererGeometry *geo) {
                geo->buffer = pixels;
                geo->pitch = 16;
                return 0;
            });
            g->width = 4;
            g->height = 1;
            g->colormode = 2;
            return 0;
        },
        nullptr);
    ASSERT_TRUE(x);
    EXPECT_EQ(ImvaraBitmap_getColormode(x), 2);
    ASSERT_EQ(ImvaraBitmap_drawRect(x, 0, 0, 1, 1, 0xFFFF0000u, 1), 0);
    // Red has to land in the third byte, because colour mode 2 stores blue first.
    const uint8_t want[4] = {0, 0, 255, 255};
    EXPECT_EQ(memcmp(pixels, want, 4), 0);
    logCapture.newLog();
    // Compose mode 2 needs an RGBA bitmap, although mode 1 has just worked on this one. The 2 in
    // the expected message is the bitmap's colour mode, not the compose mode.
    EXPECT_EQ(ImvaraBitmap_drawRect(x, 0, 0, 1, 1, 0xFFFF0000u, 2), -1);
    EXPECT_NE(logCapture.newLog().find("Failed compose (bitmap must be RGBA but is 2)"), std::string::npos);
    ImvaraBitmap_release(x);

    ImvaraBitmap *r = rgba(3, 2);
    ASSERT_EQ(ImvaraBitmap_blank(r), 0);
    std::vector<uint8_t> p(24);
    ImvaraBitmap_readRGBA(r, p.data(), 0, 0, 3, 2);
    for (int i = 0; i < 6; i++) {
        // Blanking leaves light grey with alpha 0, not zeroed bytes.
        const uint8_t g[4] = {192, 192, 192, 0};
        EXPECT_EQ(memcmp(&p[i * 4], g, 4), 0);
    }
    // Box "over" blends in linear light, rectangle "over" on encoded values.
    const uint8_t half[4] = {255, 255, 255, 128};
    ImvaraBitmap_fill(r, 0xFF000000u, 1);
    ASSERT_EQ(ImvaraBitmap_drawBox(r, half, 2, 0, 0, 1, 1), 0);
    ASSERT_EQ(ImvaraBitmap_drawRect(r, 1, 0, 1, 1, 0x80FFFFFFu, 2), 0);
    ImvaraBitmap_readRGBA(r, p.data(), 0, 0, 3, 1);
    // Both expected pixels start as the opaque black that fills the bitmap and are blended by
    // Imvara_composeRow. Its mode 3 matches a box drawn with mode 2, while its mode 2 matches a
    // rectangle drawn with mode 2.
    uint8_t lin[4] = {0, 0, 0, 255}, enc[4] = {0, 0, 0, 255};
    Imvara_composeRow(lin, 1, 1, half, 1, 1, 3);
    Imvara_composeRow(enc, 1, 1, half, 1, 1, 2);
    EXPECT_EQ(memcmp(&p[0], lin, 4), 0);
    EXPECT_EQ(memcmp(&p[4], enc, 4), 0);
    // If both ways of blending gave the same value, the two comparisons above could not tell them
    // apart.
    EXPECT_NE(lin[0], enc[0]);
    // The default mode (0) of a box is "over" too.
    ImvaraBitmap_fill(r, 0xFF000000u, 1);
    ImvaraBitmap_drawBox(r, half, 0, 0, 0, 1, 1);
    ImvaraBitmap_readRGBA(r, p.data(), 0, 0, 1, 1);
    EXPECT_EQ(memcmp(&p[0], lin, 4), 0);
    ImvaraBitmap_release(r);

    // Boxes refuse indexed bitmaps.
    ImvaraBitmap *idx = ImvaraBitmap_createIndexed();
    ImvaraBitmap_resize(idx, 2, 2);
    EXPECT_EQ(ImvaraBitmap_drawBox(idx, kRed, 1, 0, 0, 1, 1), -1);
    // The box is tried before and after the palette gets an entry, which shows that the refusal
    // does not depend on an empty palette.
    ImvaraPalette_append(ImvaraBitmap_getPalette(idx), 0, 0, 0);
    logCapture.newLog();
    EXPECT_EQ(ImvaraBitmap_drawBox(idx, kRed, 1, 0, 0, 1, 1), -1);
    EXPECT_NE(logCapture.newLog().find("ImvaraBitmap_drawBox() in indexed bitmap not supported"),
              std::string::npos);
    ImvaraBitmap_release(idx);
}

TEST(Fills, Patterns)
{
    // One byte per pixel: nonzero draws and 0 skips. The pattern is 2 x 1 and repeats both ways,
    // so both rows of the first rectangle look the same.
    uint8_t bytes[2] = {1, 0};
    ImvaraBitmap *pattern = ImvaraBitmap_createStatic(13, 2, 1, 2, bytes);
    ImvaraBitmap *b = rgba(6, 2);
    ASSERT_EQ(ImvaraBitmap_drawRectPattern(b, 0, 0, 6, 2, 0xFFFF0000u, 1, pattern, 0, 0), 0);
    EXPECT_EQ(drawnRow(b, 0), "#.#.#.");
    EXPECT_EQ(drawnRow(b, 1), "#.#.#.");
    ImvaraBitmap_release(b);
    b = rgba(6, 1);
    // The anchor x = 1 moves the pattern one pixel to the right. Pixel 0 then falls at pattern
    // position -1, which has to wrap round to 1, the skipped one.
    ASSERT_EQ(ImvaraBitmap_drawRectPattern(b, 0, 0, 6, 1, 0xFFFF0000u, 2, pattern, 1, 0), 0);
    EXPECT_EQ(drawnRow(b, 0), ".#.#.#");
    ImvaraBitmap_release(b);
    // A pattern of 4 bytes per pixel is ignored: the whole rectangle fills.
    ImvaraBitmap *wide = rgba(2, 1);
    b = rgba(6, 1);
    ASSERT_EQ(ImvaraBitmap_drawRectPattern(b, 0, 0, 6, 1, 0xFFFF0000u, 2, wide, 0, 0), 0);
    EXPECT_EQ(drawnRow(b, 0), "######");
    ImvaraBitmap_release(b);
    ImvaraBitmap_release(wide);
    ImvaraBitmap_release(pattern);
}
