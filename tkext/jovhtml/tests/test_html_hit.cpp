// test_html_hit.cpp -- node geometry over hand-built display lists: node
// boxes (descendants included, overflow regions counted by their clip
// rectangle), node tops for `yview NODE`, and overflow rectangles moved by
// enclosing scroll offsets and clipped by enclosing regions. Items have no
// computed values or fonts, and no layout is pending, so no Tcl or Tk call
// is made.
#include <gtest/gtest.h>

#include "htmldraw.h"
#include "htmlhit.h"

namespace {

/* A widget record holding a list and a small tree: root > a > b, root > c. */
struct Fixture {
    HtmlWidget w;
    HtmlNode root, a, b, c;
    HtmlCanvas canvas;
    Fixture()
    {
        a.parent = &root;
        b.parent = &a;
        c.parent = &root;
        root.index = 0, a.index = 1, b.index = 2, c.index = 3;
        root.tag = a.tag = b.tag = c.tag = 10;
        w.root = &root;
        w.canvas = &canvas;
        w.canvasValid = true;
        w.nodeIndicesValid = true;
    }
    ~Fixture()
    {
        HtmlDrawCleanup(&w, &canvas);
        for (HtmlNode *n : {&root, &a, &b, &c}) {
            HtmlDrawItemRelease(static_cast<HtmlDisplayItem *>(n->boxItem));
            delete n->scroll;
        }
    }
};

struct Box {
    int x, y, w, h;
    bool operator==(const Box &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
std::ostream &operator<<(std::ostream &os, const Box &b)
{
    return os << b.x << "," << b.y << " " << b.w << "x" << b.h;
}

Box nodeBox(Fixture &f, HtmlNode *node)
{
    Box b{};
    HtmlDrawNodeBox(&f.w, node, &b.x, &b.y, &b.w, &b.h);
    return b;
}

/* A list holding node's box (width x height at 0,0) inside regionNode's
 * overflow region of regionWidth x regionHeight. */
HtmlCanvas boxInRegion(HtmlNode *node, int width, int height, HtmlNode *regionNode, int regionWidth,
                       int regionHeight)
{
    HtmlCanvas region;
    HtmlDrawBox(&region, 0, 0, width, height, node, 0, 0, nullptr);
    HtmlDrawOverflow(&region, regionNode, regionWidth, regionHeight);
    return region;
}

/* root's box 0,0 800x300; a's block at (10, 20) holding a's box 50x40 and,
 * at (5, 5) inside it, b's overflow region 30x30 around a 100x100 box. */
void buildNested(Fixture &f)
{
    HtmlDrawBox(&f.canvas, 0, 0, 800, 300, &f.root, 0, 0, nullptr);
    HtmlCanvas region = boxInRegion(&f.b, 100, 100, &f.b, 30, 30);
    HtmlCanvas block;
    HtmlDrawBox(&block, 0, 0, 50, 40, &f.a, 0, 0, nullptr);
    HtmlDrawCanvas(&block, &region, 5, 5);
    HtmlDrawOrigin(&block);
    HtmlDrawCanvas(&f.canvas, &block, 10, 20);
    HtmlDrawBox(&f.canvas, 0, 250, 20, 20, &f.c, 0, 0, nullptr);
}

TEST(HtmlHit, NodeBoxCoversDescendantsAndClipsOverflow)
{
    struct Case {
        int line;
        HtmlNode Fixture::*node;
        Box expected;
    } cases[] = {
        {__LINE__, &Fixture::b, {15, 25, 30, 30}},   // only the clip rectangle of its region
        {__LINE__, &Fixture::a, {10, 20, 50, 40}},   // its box holds the region
        {__LINE__, &Fixture::c, {0, 250, 20, 20}},
        {__LINE__, &Fixture::root, {0, 0, 800, 300}},
    };
    for (const Case &k : cases) {
        Fixture f;
        buildNested(f);
        EXPECT_EQ(nodeBox(f, &(f.*k.node)), k.expected) << "line " << k.line;
    }
}

TEST(HtmlHit, NodeBoxOfANodeWithoutItemsIsZero)
{
    Fixture f;
    HtmlDrawBox(&f.canvas, 0, 0, 800, 300, &f.a, 0, 0, nullptr);
    EXPECT_EQ(nodeBox(f, &f.c), (Box{0, 0, 0, 0}));
    Fixture empty;
    EXPECT_EQ(nodeBox(empty, &empty.a), (Box{0, 0, 0, 0}));
}

TEST(HtmlHit, NodeTop)
{
    Fixture f;
    buildNested(f);
    EXPECT_EQ(HtmlDrawNodeTop(&f.w, &f.a), 20);
    EXPECT_EQ(HtmlDrawNodeTop(&f.w, &f.c), 250);
    EXPECT_EQ(HtmlDrawNodeTop(&f.w, &f.root), 0);
    // b's box lies in its region: found as drawn.
    EXPECT_EQ(HtmlDrawNodeTop(&f.w, &f.b), 25);
}

TEST(HtmlHit, NodeTopWithoutABoxFallsBackToTheNearestEarlierNode)
{
    Fixture f;
    HtmlDrawBox(&f.canvas, 0, 0, 800, 300, &f.root, 0, 0, nullptr);
    HtmlDrawBox(&f.canvas, 0, 40, 800, 10, &f.a, 0, 0, nullptr);
    HtmlDrawBox(&f.canvas, 0, 90, 800, 10, &f.c, 0, 0, nullptr);
    // b (index 2) has no item: the last item of a (index 1) answers.
    EXPECT_EQ(HtmlDrawNodeTop(&f.w, &f.b), 40);
}

TEST(HtmlHit, OverflowRectFollowsScrollingAndEnclosingRegions)
{
    Fixture f;
    // a: region 100x50 at (0, 100) scrolled down by 30; inside it, at content
    // y 60, b's region 80x40, seen at 130 and clipped by a's region to 20.
    f.a.scroll = new HtmlNodeScroll;
    f.a.scroll->y = 30;
    HtmlCanvas inner = boxInRegion(&f.c, 80, 200, &f.b, 80, 40);
    HtmlCanvas outer;
    HtmlDrawBox(&outer, 0, 0, 100, 20, &f.a, 0, 0, nullptr);
    HtmlDrawCanvas(&outer, &inner, 0, 60);
    HtmlDrawOverflow(&outer, &f.a, 100, 50);
    HtmlDrawCanvas(&f.canvas, &outer, 0, 100);
    Box ra{-1, -1, -1, -1}, rb{-1, -1, -1, -1}, rc{-1, -1, -1, -1};
    HtmlDrawOverflowRect(&f.w, &f.a, &ra.x, &ra.y, &ra.w, &ra.h);
    HtmlDrawOverflowRect(&f.w, &f.b, &rb.x, &rb.y, &rb.w, &rb.h);
    HtmlDrawOverflowRect(&f.w, &f.c, &rc.x, &rc.y, &rc.w, &rc.h);
    EXPECT_EQ(ra, (Box{0, 100, 100, 50}));
    EXPECT_EQ(rb, (Box{0, 130, 80, 20}));
    EXPECT_EQ(rc, (Box{-1, -1, -1, -1})); // no region: outputs untouched
    // c's box is clipped by both regions for damage.
    EXPECT_EQ(nodeBox(f, &f.c), (Box{0, 130, 80, 20}));
}

} // namespace
