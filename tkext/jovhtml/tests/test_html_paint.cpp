// test_html_paint.cpp -- the painter's pure parts: mitred border polygons,
// the choice of paint layer from the stacking numbers, the first tile of a
// tiled background, and the document window's position with the
// 25000-pixel wrap. No Tcl or Tk call is made.
#include <gtest/gtest.h>

#include <array>

#include "htmldraw.h"
#include "htmlpaint.h"
#include "htmlstacking.h"

namespace {

TEST(HtmlPaint, MitredBorderPolygons)
{
    // Box (10, 20) 100 x 50 with borders top 4, right 3, bottom 2, left 1.
    struct Case {
        HtmlBorderSide side;
        std::array<int, 8> points;
    } cases[] = {
        {HtmlBorderSide::Top, {10, 20, 11, 24, 107, 24, 110, 20}},
        {HtmlBorderSide::Left, {10, 20, 11, 24, 11, 68, 10, 70}},
        {HtmlBorderSide::Bottom, {10, 70, 11, 68, 107, 68, 110, 70}},
        {HtmlBorderSide::Right, {110, 20, 107, 24, 107, 68, 110, 70}},
    };
    for (const Case &c : cases) {
        int p[8];
        HtmlPaint_borderPolygon(c.side, 10, 20, 100, 50, 4, 3, 2, 1, p);
        for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], c.points[(size_t)i]) << "side " << (int)c.side << " point " << i;
    }
}

TEST(HtmlPaint, EqualWidthsMitreAlongTheDiagonal)
{
    // A 10 px top and left border meet on the 45 degree diagonal.
    int top[8], left[8];
    HtmlPaint_borderPolygon(HtmlBorderSide::Top, 0, 0, 100, 100, 10, 0, 0, 10, top);
    HtmlPaint_borderPolygon(HtmlBorderSide::Left, 0, 0, 100, 100, 10, 0, 0, 10, left);
    EXPECT_EQ(top[2], 10);
    EXPECT_EQ(top[3], 10);
    EXPECT_EQ(left[2], 10);
    EXPECT_EQ(left[3], 10);
}

TEST(HtmlPaint, LayerFromStackingNumbers)
{
    HtmlStackingContext context;
    context.iOwn = 5;
    context.iBlock = 6;
    context.iInline = 7;
    struct Case {
        int type;
        bool inlineDisplay, contextRoot;
        int layer;
    } cases[] = {
        {HTML_ITEM_TEXT, false, false, 7},  // text: always the inline number
        {HTML_ITEM_TEXT, false, true, 7},
        {HTML_ITEM_BOX, true, false, 7},    // inline element boxes with the text
        {HTML_ITEM_BOX, true, true, 7},     // inline wins over being the context's root
        {HTML_ITEM_BOX, false, true, 5},    // the positioned box itself
        {HTML_ITEM_BOX, false, false, 6},   // block content of the context
        {HTML_ITEM_LINE, true, false, 7},
        {HTML_ITEM_IMAGE, false, false, 6},
        {HTML_ITEM_WINDOW, false, false, 0}, // windows are not painted
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HtmlPaint_layer(c.type, c.inlineDisplay, c.contextRoot, &context), c.layer)
            << "type " << c.type << " inline " << c.inlineDisplay << " root " << c.contextRoot;
    }
    EXPECT_EQ(HtmlPaint_layer(HTML_ITEM_BOX, false, false, nullptr), 0);
}

TEST(HtmlPaint, FirstTileCoversTheAreaStart)
{
    struct Case {
        long long origin, areaStart;
        int size;
        long long start;
    } cases[] = {
        {0, 0, 10, 0},      // aligned
        {0, 25, 10, 20},    // area starts inside the third tile
        {7, 0, 10, -3},     // image placed right of the area: whole tiles before
        {30, 0, 10, 0},
        {-5, 0, 10, -5},    // image starts left of the area
        {-25, 0, 10, -5},
        {100, 100, 1, 100},
    };
    for (const Case &c : cases) {
        long long s = HtmlPaint_tileStart(c.origin, c.areaStart, c.size);
        EXPECT_EQ(s, c.start) << c.origin << " " << c.areaStart << " " << c.size;
        EXPECT_LE(s, c.areaStart);
        EXPECT_GT(s + c.size, c.areaStart);
    }
}

TEST(HtmlPaint, ViewportWrap)
{
    struct Case {
        int y, currentY;
        int windowY;
        bool damageAll;
    } cases[] = {
        {0, 0, 0, false},
        {100, 0, -100, false},
        {24990, -24900, -24990, false},
        {25010, -24990, -10, true},  // the window jumps back: repaint everything
        {50010, -10, -10, false},    // same place in the next band (moving the window exposes nothing new)
        {20001, 0, -20001, true},    // further than the safe band in one go
    };
    for (const Case &c : cases) {
        int wx, wy;
        bool all;
        HtmlPaint_wrapViewport(0, c.y, 0, c.currentY, &wx, &wy, &all);
        EXPECT_EQ(wx, 0);
        EXPECT_EQ(wy, c.windowY) << c.y;
        EXPECT_EQ(all, c.damageAll) << c.y;
    }
}

} // namespace
