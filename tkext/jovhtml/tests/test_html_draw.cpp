// test_html_draw.cpp -- the display list core: bounding boxes, joining by
// translation, ORIGIN blocks shared between a cache and the document list,
// overflow regions, markers, the ordered walk and box reuse. Items here have
// no node, font or computed values, so no Tcl or Tk call is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "htmldraw.h"

namespace {

struct CanvasGuard {
    HtmlCanvas c;
    ~CanvasGuard() { HtmlDrawCleanup(nullptr, &c); }
};

std::vector<HtmlDisplayItem *> items(const HtmlCanvas &c)
{
    HtmlDrawSettle(&c); /* item fields read directly: the deferred moves first */
    std::vector<HtmlDisplayItem *> out;
    for (HtmlDisplayItem *i = c.first; i != nullptr; i = i->next) {
        out.push_back(i);
        if (i == c.last) break;
    }
    return out;
}

struct Seen {
    int type, x, y, w, h;
};

int collect(HtmlDisplayItem *item, int ox, int oy, HtmlDisplayItem *, void *data)
{
    int x, y, w, h;
    HtmlDrawItemGeometry(item, ox, oy, &x, &y, &w, &h);
    static_cast<std::vector<Seen> *>(data)->push_back({item->type, x, y, w, h});
    return 0;
}

std::vector<Seen> walk(const HtmlCanvas &c, int ymin = -1, int ymax = -1)
{
    std::vector<Seen> out;
    HtmlDrawCanvasSearchList(&c, 0, 0, ymin, ymax, collect, &out, 0);
    return out;
}

TEST(HtmlCanvas, EmptyListDrawnAtOffsetGrowsTheBox)
{
    CanvasGuard dest, src;
    HtmlDrawCanvas(&dest.c, &src.c, 10, 20);
    EXPECT_EQ(dest.c.left, 0);
    EXPECT_EQ(dest.c.right, 10);
    EXPECT_EQ(dest.c.top, 0);
    EXPECT_EQ(dest.c.bottom, 20);
    EXPECT_TRUE(HtmlDrawIsEmpty(&dest.c));
}

TEST(HtmlCanvas, SizeOnlyMakesNoItems)
{
    CanvasGuard g;
    HtmlDrawBox(&g.c, -5, 3, 40, 10, nullptr, 0, 1, nullptr);
    HtmlDrawLine(&g.c, 2, 30, 50, 55, 60, nullptr, 1);
    HtmlDrawWindow(&g.c, nullptr, 0, 0, 7, 70, 1);
    EXPECT_TRUE(HtmlDrawIsEmpty(&g.c));
    EXPECT_EQ(g.c.left, -5);
    EXPECT_EQ(g.c.right, 35);
    EXPECT_EQ(g.c.bottom, 70);
}

TEST(HtmlCanvas, JoiningTranslatesTopLevelItemsOnly)
{
    CanvasGuard doc;
    HtmlCanvas inner;
    HtmlDrawBox(&inner, 1, 2, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawOrigin(&inner);
    HtmlCanvas outer;
    HtmlDrawBox(&outer, 0, 0, 5, 5, nullptr, 0, 0, nullptr);
    HtmlDrawCanvas(&outer, &inner, 100, 200);
    HtmlDrawCanvas(&doc.c, &outer, 7, 8);
    auto list = items(doc.c);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->x, 7); // top-level box moved
    EXPECT_EQ(list[1]->type, HTML_ITEM_ORIGIN);
    EXPECT_EQ(list[1]->x, 107);
    EXPECT_EQ(list[2]->x, 1); // inside the block: untouched
    EXPECT_EQ(list[3]->x, -107);
    auto seen = walk(doc.c);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].x, 108);
    EXPECT_EQ(seen[1].y, 210);
    EXPECT_EQ(doc.c.right, 118);
    EXPECT_EQ(doc.c.bottom, 220);
}

TEST(HtmlCanvas, SharedOriginBlockOutlivesTheCache)
{
    HtmlCanvas cache, box;
    HtmlDrawBox(&box, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawBox(&box, 0, 10, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawOrigin(&box);
    HtmlDrawCopyCanvas(&cache, &box);
    ASSERT_EQ(box.first->o.shareCount, 2);
    CanvasGuard doc;
    HtmlDrawCanvas(&doc.c, &box, 30, 40);
    HtmlDrawBox(&doc.c, 0, 100, 1, 1, nullptr, 0, 0, nullptr);
    HtmlDrawCleanup(nullptr, &cache); // the document list keeps the block
    auto seen = walk(doc.c);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].x, 30);
    EXPECT_EQ(seen[1].y, 50);
    EXPECT_EQ(items(doc.c).front()->o.shareCount, 1);

}

TEST(HtmlCanvas, ReplayedCopyStartsAtOffsetZero)
{
    HtmlCanvas cache, box;
    HtmlDrawBox(&box, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawOrigin(&box);
    HtmlDrawCopyCanvas(&cache, &box);
    CanvasGuard doc;
    HtmlDrawCanvas(&doc.c, &box, 30, 40); // moves the shared start
    HtmlDrawCleanup(nullptr, &doc.c);     // the cache keeps the block
    EXPECT_EQ(cache.first->o.shareCount, 1);
    HtmlCanvas replay;
    HtmlDrawCopyCanvas(&replay, &cache);
    EXPECT_EQ(cache.first->x, 0);
    EXPECT_EQ(cache.first->o.shareCount, 2);
    CanvasGuard doc2;
    HtmlDrawCanvas(&doc2.c, &replay, 1, 2);
    auto seen = walk(doc2.c);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].x, 1);
    EXPECT_EQ(seen[0].y, 2);
    HtmlDrawCleanup(nullptr, &cache);
}

TEST(HtmlCanvas, OverflowRegionEndsBeforeTrailingMarkers)
{
    CanvasGuard g;
    HtmlDrawBox(&g.c, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawBox(&g.c, 0, 10, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDisplayItem *lastBox = g.c.last;
    HtmlDrawAddMarker(&g.c, 0, 20, HTML_MARKER_STATIC);
    HtmlDrawAddLineMarker(&g.c, 0, 25);
    HtmlDrawOverflow(&g.c, nullptr, 50, 15);
    ASSERT_EQ(g.c.first->type, HTML_ITEM_OVERFLOW);
    EXPECT_EQ(g.c.first->v.last, lastBox);
    EXPECT_EQ(g.c.right, 50);
    EXPECT_EQ(g.c.bottom, 15);

    // A list of markers only is left alone.
    CanvasGuard m;
    HtmlDrawAddMarker(&m.c, 1, 1, HTML_MARKER_STATIC);
    HtmlDrawOverflow(&m.c, nullptr, 5, 5);
    EXPECT_EQ(m.c.first->type, HTML_ITEM_MARKER);
}

TEST(HtmlCanvas, MarkersThroughOriginBlocks)
{
    CanvasGuard doc;
    HtmlCanvas inner;
    HtmlDrawBox(&inner, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawAddLineMarker(&inner, 3, 12);
    HtmlDisplayItem *marker = HtmlDrawAddMarker(&inner, 4, 5, HTML_MARKER_STATIC);
    HtmlDrawOrigin(&inner);
    HtmlDrawCanvas(&doc.c, &inner, 50, 60);
    int x = 0, y = 0;
    ASSERT_EQ(HtmlDrawGetLineMarker(&doc.c, &x, &y), 1);
    EXPECT_EQ(x, 53);
    EXPECT_EQ(y, 72);
    EXPECT_EQ(HtmlDrawFindMarker(&doc.c, marker, &x, &y), 0);
    EXPECT_EQ(x, 54);
    EXPECT_EQ(y, 65);
    EXPECT_EQ(HtmlDrawFindMarker(&doc.c, nullptr, &x, &y), 1);
    EXPECT_EQ(items(doc.c).size(), 4u); // start, box, line marker, end
}

TEST(HtmlCanvas, FindMarkerAtTheTail)
{
    CanvasGuard g;
    HtmlDrawBox(&g.c, 0, 0, 1, 1, nullptr, 0, 0, nullptr);
    HtmlDisplayItem *m = HtmlDrawAddMarker(&g.c, 9, 9, HTML_MARKER_STATIC);
    int x, y;
    EXPECT_EQ(HtmlDrawFindMarker(&g.c, m, &x, &y), 0);
    EXPECT_EQ(g.c.last, g.c.first);
    HtmlDrawBox(&g.c, 0, 5, 1, 1, nullptr, 0, 0, nullptr); // the tail still links
    EXPECT_EQ(items(g.c).size(), 2u);
}

TEST(HtmlCanvas, VerticalWindowSkipsBlocks)
{
    CanvasGuard doc;
    for (int i = 0; i < 10; i++) {
        HtmlCanvas block;
        HtmlDrawBox(&block, 0, 0, 100, 50, nullptr, 0, 0, nullptr);
        HtmlDrawOrigin(&block);
        HtmlDrawCanvas(&doc.c, &block, 0, i * 50);
    }
    EXPECT_EQ(walk(doc.c).size(), 10u);
    auto seen = walk(doc.c, 120, 180);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].y, 100);
    EXPECT_EQ(seen[1].y, 150);
}

TEST(HtmlCanvas, FixedMarkerMovesTheOrigin)
{
    CanvasGuard doc;
    HtmlDrawBox(&doc.c, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawAddMarker(&doc.c, 0, 0, HTML_MARKER_FIXED);
    HtmlDrawBox(&doc.c, 5, 5, 10, 10, nullptr, 0, 0, nullptr);
    std::vector<Seen> out;
    HtmlDrawCanvasSearchList(&doc.c, 100, 300, -1, -1, collect, &out, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].x, 0);
    EXPECT_EQ(out[1].x, 105);
    EXPECT_EQ(out[1].y, 305);
}

TEST(HtmlCanvas, OverflowRegionsInTheWalk)
{
    CanvasGuard doc;
    HtmlCanvas inner;
    HtmlDrawBox(&inner, 0, 0, 10, 100, nullptr, 0, 0, nullptr);
    HtmlDrawOverflow(&inner, nullptr, 10, 30);
    HtmlDrawCanvas(&doc.c, &inner, 20, 40);
    HtmlDrawBox(&doc.c, 0, 200, 10, 10, nullptr, 0, 0, nullptr);
    struct R {
        std::vector<HtmlDisplayItem *> clips;
    } r;
    HtmlDrawCanvasSearchList(
        &doc.c, 0, 0, -1, -1,
        [](HtmlDisplayItem *, int, int, HtmlDisplayItem *o, void *d) {
            static_cast<R *>(d)->clips.push_back(o);
            return 0;
        },
        &r, 1);
    ASSERT_EQ(r.clips.size(), 2u);
    ASSERT_NE(r.clips[0], nullptr);
    EXPECT_EQ(r.clips[0]->v.paint->x, 20);
    EXPECT_EQ(r.clips[0]->v.paint->y, 40);
    EXPECT_EQ(r.clips[0]->v.paint->height, 30);
    EXPECT_EQ(r.clips[1], nullptr);
}

// A region whose last item ends an ORIGIN block that the window skips
// still closes there: the box after it lies outside the region.
TEST(HtmlCanvas, RegionEndingInASkippedBlockCloses)
{
    CanvasGuard doc;
    HtmlCanvas region, block;
    HtmlDrawBox(&region, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawBox(&block, 0, 0, 10, 10, nullptr, 0, 0, nullptr);
    HtmlDrawOrigin(&block);
    HtmlDrawCanvas(&region, &block, 0, 500);
    HtmlDrawOverflow(&region, nullptr, 100, 1000);
    HtmlDrawCanvas(&doc.c, &region, 0, 0);
    HtmlDrawBox(&doc.c, 0, 20, 10, 10, nullptr, 0, 0, nullptr);
    std::vector<HtmlDisplayItem *> clips;
    HtmlDrawCanvasSearchList(
        &doc.c, 0, 0, 0, 100,
        [](HtmlDisplayItem *, int, int, HtmlDisplayItem *o, void *d) {
            static_cast<std::vector<HtmlDisplayItem *> *>(d)->push_back(o);
            return 0;
        },
        &clips, 1);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0], doc.c.first);
    EXPECT_EQ(clips[1], nullptr);
}

// The walk with spans (HtmlDrawSpans) visits, for any vertical window,
// exactly the items the walk without them finds in that window: random
// lists of boxes, lines, windows, zero and negative heights, ORIGIN blocks,
// static markers, and in some a region or a fixed marker part way.
TEST(HtmlCanvas, SpansPassOverNothingInTheWindow)
{
    struct Window {
        long long ymin, ymax;
        std::vector<HtmlDisplayItem *> seen;
        bool skipBlock(long long top, long long bottom, long long sy) const
        {
            return bottom - sy < ymin || top - sy >= ymax;
        }
        HtmlWalkStep openRegion(HtmlDisplayItem *, const HtmlWalkAt &) { return HtmlWalkStep::Next; }
        void closeRegion(HtmlDisplayItem *) {}
        HtmlWalkStep item(HtmlDisplayItem *item, const HtmlWalkAt &at)
        {
            int x, y, w, h;
            HtmlDrawItemGeometry(item, (int)(at.originX - at.scrollX), (int)(at.originY - at.scrollY), &x, &y, &w,
                                 &h);
            if ((long long)y + h > ymin && y < ymax) seen.push_back(item);
            return HtmlWalkStep::Next;
        }
    };
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        CanvasGuard doc;
        const int n = 200 + (int)(rng() % 400);
        int y = 0;
        for (int i = 0; i < n; i++) {
            y += (int)(rng() % 30);
            const int h = (int)(rng() % 40) - 5;
            switch (rng() % 8) {
            case 0: {
                HtmlCanvas block;
                HtmlDrawBox(&block, 0, 0, 10, h, nullptr, 0, 0, nullptr);
                HtmlDrawBox(&block, 0, h / 2, 10, 50, nullptr, 0, 0, nullptr);
                HtmlDrawOrigin(&block);
                HtmlDrawCanvas(&doc.c, &block, 3, y);
                break;
            }
            case 1: HtmlDrawLine(&doc.c, 0, 10, y, y + 2, y + h, nullptr, 0); break;
            case 2: HtmlDrawWindow(&doc.c, nullptr, 0, y, 10, h, 0); break;
            case 3: HtmlDrawAddMarker(&doc.c, 0, y, HTML_MARKER_STATIC); break;
            case 4:
                if (seed % 3 == 0 && rng() % 50 == 0) {
                    HtmlCanvas region;
                    HtmlDrawBox(&region, 0, 0, 10, 300, nullptr, 0, 0, nullptr);
                    HtmlDrawOverflow(&region, nullptr, 10, 40);
                    HtmlDrawCanvas(&doc.c, &region, 0, y);
                    break;
                }
                if (seed % 3 == 1 && rng() % 50 == 0) HtmlDrawAddMarker(&doc.c, 0, 0, HTML_MARKER_FIXED);
                [[fallthrough]];
            default: HtmlDrawBox(&doc.c, (int)(rng() % 100), y - (int)(rng() % 60), 10, h, nullptr, 0, 0, nullptr);
            }
        }
        std::vector<HtmlDrawSpan> spans;
        HtmlDrawSpans(&doc.c, spans);
        EXPECT_FALSE(spans.empty());
        for (int k = 0; k < 60; k++) {
            const long long ymin = (long long)(rng() % (unsigned)(y + 100)) - 50;
            const long long ymax = ymin + (k == 0 ? 1 : (long long)(rng() % 400));
            Window whole{ymin, ymax, {}}, spanned{ymin, ymax, {}};
            HtmlDrawWalk(&doc.c, 7, 1000, whole);
            HtmlDrawWalk(&doc.c, 7, 1000, spanned, &spans);
            EXPECT_EQ(spanned.seen, whole.seen) << ymin << " " << ymax;
        }
    }
}

TEST(HtmlCanvas, BoxItemReusedWhenUnchanged)
{
    HtmlNode node;
    node.tag = 10;
    CanvasGuard a;
    HtmlDrawBox(&a.c, 0, 0, 10, 20, &node, 0, 0, nullptr);
    HtmlDisplayItem *first = a.c.first;
    EXPECT_EQ(node.boxItem, first);
    EXPECT_EQ(first->refCount, 2);
    // Still linked in a list: not reused.
    CanvasGuard b;
    HtmlDrawBox(&b.c, 5, 5, 10, 20, &node, 0, 0, first);
    EXPECT_NE(b.c.first, first);
    HtmlDrawCleanup(nullptr, &a.c);
    HtmlDrawCleanup(nullptr, &b.c);
    // Unlinked: reused and repositioned.
    HtmlDisplayItem *remembered = static_cast<HtmlDisplayItem *>(node.boxItem);
    CanvasGuard c;
    HtmlDrawBox(&c.c, 7, 8, 10, 20, &node, 0, 0, remembered);
    EXPECT_EQ(c.c.first, remembered);
    EXPECT_EQ(remembered->x, 7);
    // A different size makes a new item.
    CanvasGuard d;
    HtmlDrawCleanup(nullptr, &c.c);
    HtmlDrawBox(&d.c, 7, 8, 11, 20, &node, 0, 0, static_cast<HtmlDisplayItem *>(node.boxItem));
    EXPECT_NE(d.c.first, remembered);
    HtmlDrawCleanup(nullptr, &d.c);
    HtmlDrawItemRelease(static_cast<HtmlDisplayItem *>(node.boxItem));
    node.boxItem = nullptr;
}

TEST(HtmlCanvas, TextItemsCopyTheirText)
{
    CanvasGuard g;
    char buffer[] = "hello";
    HtmlDrawText(&g.c, buffer, 5, 3, 20, 40, 0, nullptr, -1);
    buffer[0] = 'j';
    int length = 0;
    const char *t = HtmlDrawItemText(g.c.first, &length);
    EXPECT_EQ(std::string(t, (size_t)length), "hello");
    int x, y, w, h;
    EXPECT_EQ(HtmlDrawItemGeometry(g.c.first, 1, 1, &x, &y, &w, &h), nullptr);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(w, 40);
}

/* Lists joined into each other at offsets, ORIGIN blocks made on the way,
 * items added after a join, reads in between: the items end where moves
 * made one at a time put them, clamps included (offsets and positions
 * reach the +-100000000 limit), whatever the deferring does. The model
 * applies every join to the top-level items at once. */
TEST(HtmlCanvas, DeferredMovesEndWhereMovesMadeAtOnceDo)
{
    constexpr long long L = 100000000;
    auto clamp = [](long long v) { return v < -L ? -L : v > L ? L : v; };
    struct Top {
        HtmlDisplayItem *item;
        HtmlDisplayItem *end; /* ORIGIN block: its end, else null */
    };
    for (unsigned seed = 1; seed <= 60; seed++) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
        auto coord = [&]() -> int {
            switch (pick(5)) {
            case 0: return (int)(L - pick(30));
            case 1: return (int)(-L + pick(30));
            case 2: return pick(2) == 0 ? 14 : -14; /* joins that cancel out */
            default: return pick(200) - 100;
            }
        };
        constexpr int N = 5;
        HtmlCanvas c[N];
        std::vector<Top> model[N];
        std::map<HtmlDisplayItem *, std::pair<long long, long long>> at;
        for (int step = 0; step < 120; step++) {
            int i = pick(N);
            switch (pick(7)) {
            case 0:
            case 1: {
                int x = coord(), y = coord();
                HtmlDrawBox(&c[i], x, y, 3, 3, nullptr, 0, 0, nullptr);
                model[i].push_back({c[i].last, nullptr});
                at[c[i].last] = {x, y};
                break;
            }
            case 2: {
                int x = coord(), y = coord();
                HtmlDisplayItem *m = HtmlDrawAddMarker(&c[i], x, y, HTML_MARKER_LINE);
                model[i].push_back({m, nullptr});
                at[m] = {x, y};
                break;
            }
            case 3:
                if (model[i].empty() || pick(3) != 0) break;
                HtmlDrawOrigin(&c[i]);
                model[i] = {{c[i].first, c[i].last}};
                at[c[i].first] = {0, 0};
                at[c[i].last] = {0, 0};
                break;
            case 4: {
                /* a read in between: a line marker's position; or an
                 * overflow region put in front of the list at 0 */
                if (pick(4) == 0 && !model[i].empty() && model[i].front().item->type != HTML_ITEM_OVERFLOW) {
                    HtmlDrawOverflow(&c[i], nullptr, 5, 5);
                    if (c[i].first->type == HTML_ITEM_OVERFLOW) {
                        model[i].insert(model[i].begin(), {c[i].first, nullptr});
                        at[c[i].first] = {0, 0};
                    }
                    break;
                }
                int x = 0, y = 0;
                HtmlDrawGetLineMarker(&c[i], &x, &y);
                break;
            }
            default: {
                int j = pick(N);
                if (j == i) break;
                int x = pick(3) == 0 ? 0 : coord(), y = pick(3) == 0 ? 0 : coord();
                for (const Top &t : model[i]) {
                    at[t.item] = {clamp(at[t.item].first + x), clamp(at[t.item].second + y)};
                    if (t.end != nullptr) at[t.end] = {clamp(at[t.end].first - x), clamp(at[t.end].second - y)};
                }
                HtmlDrawCanvas(&c[j], &c[i], x, y);
                model[j].insert(model[j].end(), model[i].begin(), model[i].end());
                model[i].clear();
                break;
            }
            }
        }
        for (int k = 0; k < N; k++) {
            for (HtmlDisplayItem *item : items(c[k])) {
                ASSERT_TRUE(at.count(item)) << "seed " << seed;
                EXPECT_EQ(item->x, at[item].first) << "seed " << seed;
                EXPECT_EQ(item->y, at[item].second) << "seed " << seed;
            }
            HtmlDrawCleanup(nullptr, &c[k]);
        }
    }
}

/* Joins whose moves clamp no item add up to one move, and to none when
 * they cancel out (a body's collapsed top margin taken out of its content
 * and put back when the body is placed); near the clamp limits each move
 * is still made in its turn. Items end where moves made at once put them. */
TEST(HtmlCanvas, UnclampedMovesAddUp)
{
    constexpr int L = 100000000;
    struct Case {
        int at;            /* y of the content's items */
        int first, second; /* the two joins' y offsets */
        int owed;          /* moves the document list owes before a read */
        int end;           /* y of the items after the read */
    } cases[] = {
        {0, -14, 14, 0, 0},
        {30, -14, 20, 1, 36},
        {-L + 5, -14, 14, 2, -L + 14},  /* the first join clamps */
        {L - 5, 10, -10, 2, L - 10},    /* and here */
        {L - 20, 10, -10, 0, L - 20},   /* within the limits */
        {-L, L, L, 1, L},               /* large, but neither clamps */
        {0, 10, L, 2, L},               /* the second clamps */
        {0, L, -L, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.at);
        HtmlCanvas content, shifted, wrapped;
        for (int n = 0; n < 20; n++) HtmlDrawBox(&content, n, k.at, 1, 1, nullptr, 0, 0, nullptr);
        HtmlDrawCanvas(&shifted, &content, 0, k.first);
        HtmlDrawBox(&wrapped, 0, 0, 5, 5, nullptr, 0, 0, nullptr); /* a box before the content */
        HtmlDrawCanvas(&wrapped, &shifted, 0, 0);
        CanvasGuard doc;
        HtmlDrawCanvas(&doc.c, &wrapped, 0, k.second);
        EXPECT_EQ(doc.c.moves, k.owed);
        auto list = items(doc.c);
        ASSERT_EQ(list.size(), 21u);
        long long box = (long long)k.second; /* the box before moved by the second join only */
        EXPECT_EQ(list[0]->y, box < -L ? -L : box > L ? L : box);
        for (size_t n = 1; n < list.size(); n++) {
            EXPECT_EQ(list[n]->x, (int)n - 1);
            EXPECT_EQ(list[n]->y, k.end);
        }
    }
}

/* A slot is taken at the lowest free address of its slab: after items
 * freed in any order, while every third one stays held (as nodes hold
 * their box items), a new list of as many items runs up through each slab
 * it takes slots in and leaves no freed slot below the ones it took there. */
TEST(HtmlCanvas, NewItemsRunUpThroughTheFreedSlots)
{
    constexpr uintptr_t SLAB = 64 * 1024;
    for (unsigned seed = 1; seed <= 3; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const int n = 3000 + (int)(rng() % 2000);
        std::vector<HtmlCanvas> one(n); /* a list per item, to free them in any order */
        std::vector<HtmlDisplayItem *> held;
        std::set<uintptr_t> freed;
        for (int i = 0; i < n; i++) {
            HtmlDrawBox(&one[i], 0, i, 1, 1, nullptr, 0, 0, nullptr);
            if (i % 3 == 0) {
                held.push_back(one[i].first);
                HtmlDrawItemRetain(one[i].first);
            } else {
                freed.insert(reinterpret_cast<uintptr_t>(one[i].first));
            }
        }
        std::shuffle(one.begin(), one.end(), rng);
        for (HtmlCanvas &c : one) HtmlDrawCleanup(nullptr, &c);
        CanvasGuard fresh;
        for (size_t i = 0; i < freed.size(); i++) HtmlDrawBox(&fresh.c, 1, (int)i, 1, 1, nullptr, 0, 0, nullptr);
        std::set<uintptr_t> taken;
        std::map<uintptr_t, uintptr_t> top; /* slab: the last item taken in it */
        for (HtmlDisplayItem *item : items(fresh.c)) {
            const auto at = reinterpret_cast<uintptr_t>(item);
            auto seen = top.find(at & ~(SLAB - 1));
            if (seen != top.end()) {
                EXPECT_GT(at, seen->second);
            }
            top[at & ~(SLAB - 1)] = at;
            taken.insert(at);
        }
        size_t reused = 0;
        for (uintptr_t at : freed) {
            auto seen = top.find(at & ~(SLAB - 1));
            if (seen != top.end() && at < seen->second) {
                EXPECT_TRUE(taken.count(at));
            }
            reused += taken.count(at);
        }
        EXPECT_GT(reused, 0u);
        for (HtmlDisplayItem *item : held) {
            EXPECT_EQ(item->x, 0);
            HtmlDrawItemRelease(item);
        }
    }
}

/* Items outlive many slabs' worth of others and are freed in any order;
 * every item keeps its own fields. */
/* Every slab item fills one 64-byte line of its own; the fields packed
 * into the first word keep their values (types, large reference counts,
 * negative positions). */
TEST(HtmlCanvas, ItemsFillOneCacheLineEach)
{
    EXPECT_EQ(sizeof(HtmlDisplayItem), 64u);
    CanvasGuard g;
    HtmlDrawBox(&g.c, -5, -7, 3, 4, nullptr, HTML_BOX_LEFT_OPEN, 0, nullptr);
    HtmlDrawLine(&g.c, 1, 2, 3, 4, 5, nullptr, 0);
    HtmlDrawWindow(&g.c, nullptr, -100000000, 100000000, 1, 1, 0);
    HtmlDrawAddMarker(&g.c, 0, 0, HTML_MARKER_FIXED);
    HtmlDrawOverflow(&g.c, nullptr, 9, 9);
    HtmlDrawOrigin(&g.c);
    std::vector<int> types;
    for (HtmlDisplayItem *item : items(g.c)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 64, 0u);
        EXPECT_EQ(item->refCount, 1);
        types.push_back(item->type);
    }
    EXPECT_EQ(types, (std::vector<int>{HTML_ITEM_ORIGIN, HTML_ITEM_OVERFLOW, HTML_ITEM_BOX, HTML_ITEM_LINE,
                                       HTML_ITEM_WINDOW, HTML_ITEM_MARKER, HTML_ITEM_ORIGIN}));
    HtmlDisplayItem *box = g.c.first->next->next;
    EXPECT_EQ(box->x, -5);
    EXPECT_EQ(box->y, -7);
    EXPECT_EQ(box->b.flags, HTML_BOX_LEFT_OPEN);
    EXPECT_EQ(box->next->next->x, -100000000);
    EXPECT_EQ(box->next->next->y, 100000000);
    for (int i = 0; i < 100000; i++) HtmlDrawItemRetain(box);
    EXPECT_EQ(box->refCount, 100001);
    EXPECT_EQ(box->type, HTML_ITEM_BOX);
    for (int i = 0; i < 100000; i++) HtmlDrawItemRelease(box);
    EXPECT_EQ(box->refCount, 1);
}

/* The count of live WINDOW items (placing replaced windows skips its walk
 * when there are none) follows items made, shared and freed. */
TEST(HtmlCanvas, LiveWindowItemsCounted)
{
    const long before = HtmlDrawLiveWindowItems();
    {
        CanvasGuard g;
        HtmlDrawWindow(&g.c, nullptr, 0, 0, 5, 5, 0);
        HtmlDrawWindow(&g.c, nullptr, 0, 9, 5, 5, 1); /* size only: no item */
        HtmlDrawBox(&g.c, 0, 0, 5, 5, nullptr, 0, 0, nullptr);
        HtmlDrawWindow(&g.c, nullptr, 0, 20, 5, 5, 0);
        EXPECT_EQ(HtmlDrawLiveWindowItems(), before + 2);
        HtmlDrawOrigin(&g.c);
        CanvasGuard doc;
        HtmlCanvas copy;
        HtmlDrawCopyCanvas(&copy, &g.c);
        HtmlDrawCanvas(&doc.c, &copy, 3, 4);
        EXPECT_EQ(HtmlDrawLiveWindowItems(), before + 2);
        HtmlDrawCleanup(nullptr, &g.c);
        EXPECT_EQ(HtmlDrawLiveWindowItems(), before + 2); /* the document list keeps the block */
    }
    EXPECT_EQ(HtmlDrawLiveWindowItems(), before);
}

TEST(HtmlCanvas, ItemsFreedInAnyOrder)
{
    std::mt19937 rng(7);
    std::vector<HtmlCanvas> lists(40);
    std::vector<int> counts(lists.size());
    for (int round = 0; round < 6; round++) {
        for (size_t k = 0; k < lists.size(); k++) {
            for (int i = 0; i < 500; i++) HtmlDrawBox(&lists[k], (int)k, counts[k]++, 1, 1, nullptr, 0, 0, nullptr);
        }
        for (size_t k = 0; k < lists.size(); k++) {
            int i = 0;
            for (HtmlDisplayItem *item : items(lists[k])) {
                ASSERT_EQ(item->x, (int)k);
                ASSERT_EQ(item->y, i++);
            }
            ASSERT_EQ(i, counts[k]);
        }
        /* free about half of the lists, picked at random */
        for (size_t k = 0; k < lists.size(); k++) {
            if (rng() % 2 == 0) {
                HtmlDrawCleanup(nullptr, &lists[k]);
                counts[k] = 0;
            }
        }
    }
    for (HtmlCanvas &list : lists) HtmlDrawCleanup(nullptr, &list);
}

} // namespace
