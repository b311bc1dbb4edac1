// test_html_float.cpp -- the float list: the documented cases, and random
// float sequences against a per-row brute-force model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "htmlfloat.h"

namespace {

struct ListGuard {
    HtmlFloatList *list = HtmlFloatListNew();
    ~ListGuard() { HtmlFloatListDelete(list); }
};

TEST(HtmlFloatList, DocumentedCases)
{
    {
        // Two left floats of width 100 and 50 side by side.
        ListGuard g;
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 100, 0, 30);
        int y = HtmlFloatListPlace(g.list, 800, 50, 30, 0);
        EXPECT_EQ(y, 0);
        int left = 0, right = 800;
        HtmlFloatListMargins(g.list, y, y + 30, &left, &right);
        EXPECT_EQ(left, 100);
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, left + 50, y, y + 30);
        left = 0;
        right = 800;
        HtmlFloatListMargins(g.list, 0, 30, &left, &right);
        EXPECT_EQ(left, 150);
        EXPECT_EQ(right, 800);
    }
    {
        // clear left after a 40-high left float at y 10; clear right unchanged.
        ListGuard g;
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 100, 10, 50);
        EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Left, 0), 50);
        EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Right, 5), 5);
        EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Both, 5), 50);
        EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Neither, 5), 5);
        // A later float never starts above this one's top.
        EXPECT_EQ(HtmlFloatListClearTop(g.list, 0), 10);
    }
    {
        // Zero-height floats are not recorded; splitting at a boundary adds nothing.
        ListGuard g;
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 100, 10, 10);
        EXPECT_EQ(HtmlFloatListCount(g.list), 0);
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 100, 0, 20);
        int n = HtmlFloatListCount(g.list);
        HtmlFloatListAdd(g.list, HtmlFloatSide::Right, 700, 0, 20);
        EXPECT_EQ(HtmlFloatListCount(g.list), n);
        EXPECT_FALSE(HtmlFloatListIsConstant(g.list, 15, 10));
        EXPECT_TRUE(HtmlFloatListIsConstant(g.list, 25, 10));
    }
    {
        // Too wide beside an earlier float: moves to that float's end; no
        // room anywhere: placed at the end of the floats.
        ListGuard g;
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 600, 0, 40);
        EXPECT_EQ(HtmlFloatListPlace(g.list, 800, 300, 10, 0), 40);
        EXPECT_EQ(HtmlFloatListPlace(g.list, 800, 900, 10, 0), 40);
    }
    {
        // Origin shifting: callers work in their own frame.
        ListGuard g;
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 100, 0, 40);
        HtmlFloatListNormalize(g.list, -10, -20);
        int left = 0, right = 500;
        HtmlFloatListMargins(g.list, 0, 10, &left, &right);
        EXPECT_EQ(left, 90); // the parent's edge 100 seen from a child frame 10 px in
        EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Left, 0), 20);
    }
}

/* Per-row model: the left and right edges of each row. */
struct Model {
    static constexpr int H = 200;
    int left[H];
    int right[H];
    bool hasLeft[H] = {};
    bool hasRight[H] = {};
    void add(HtmlFloatSide side, int x, int y1, int y2)
    {
        for (int y = y1; y < y2; y++) {
            if (side == HtmlFloatSide::Left) {
                left[y] = hasLeft[y] ? std::max(left[y], x) : x;
                hasLeft[y] = true;
            } else {
                right[y] = hasRight[y] ? std::min(right[y], x) : x;
                hasRight[y] = true;
            }
        }
    }
    void margins(int y1, int y2, int *l, int *r) const
    {
        for (int y = std::max(0, y1); y < std::min(H, y2); y++) {
            if (hasLeft[y]) *l = std::max(*l, left[y]);
            if (hasRight[y]) *r = std::min(*r, right[y]);
        }
    }
    int clear(HtmlFloatSide side, int y) const
    {
        int d = y;
        for (int r = 0; r < H; r++) {
            if (side == HtmlFloatSide::Left ? hasLeft[r] : hasRight[r]) d = std::max(d, r + 1);
        }
        return d;
    }
    int end() const
    {
        int e = 0;
        for (int r = 0; r < H; r++) {
            if (hasLeft[r] || hasRight[r]) e = r + 1;
        }
        return e;
    }
    /* Place: the first row at or below y whose window (600 wide) has room
     * for width over height rows; when none has, the end of the floats. */
    int place(int width, int height, int y) const
    {
        for (int d = y; d < H; d++) {
            int l = 0, r = 600;
            margins(d, d + height, &l, &r);
            if (r - l >= width) return d;
        }
        return std::max(y, end());
    }
};

TEST(HtmlFloatList, RandomAgainstModel)
{
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; round++) {
        ListGuard g;
        Model m;
        int n = 1 + (int)(rng() % 8);
        for (int i = 0; i < n; i++) {
            HtmlFloatSide side = rng() % 2 ? HtmlFloatSide::Left : HtmlFloatSide::Right;
            int y1 = (int)(rng() % 150);
            int y2 = y1 + 1 + (int)(rng() % 40);
            int x = side == HtmlFloatSide::Left ? (int)(rng() % 300) : 300 + (int)(rng() % 300);
            HtmlFloatListAdd(g.list, side, x, y1, y2);
            m.add(side, x, y1, y2);
        }
        for (int q = 0; q < 20; q++) {
            int y1 = (int)(rng() % 190);
            int y2 = y1 + 1 + (int)(rng() % 20);
            int l1 = 0, r1 = 600, l2 = 0, r2 = 600;
            HtmlFloatListMargins(g.list, y1, y2, &l1, &r1);
            m.margins(y1, y2, &l2, &r2);
            ASSERT_EQ(l1, l2) << "round " << round;
            ASSERT_EQ(r1, r2) << "round " << round;
            EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Left, y1), m.clear(HtmlFloatSide::Left, y1));
            EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Right, y1), m.clear(HtmlFloatSide::Right, y1));
            int width = 50 + (int)(rng() % 600);
            int height = 1 + (int)(rng() % 30);
            EXPECT_EQ(HtmlFloatListPlace(g.list, 600, width, height, y1), m.place(width, height, y1))
                << "round " << round;
        }
    }
}

/* Queries and adds interleaved, the queries jumping up and down the list
 * and the adds splitting bands above and below where the last search
 * ended: every answer is the model's whatever the search starts from. */
TEST(HtmlFloatList, InterleavedAgainstModel)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 200; round++) {
        ListGuard g;
        Model m;
        for (int step = 0; step < 60; step++) {
            if (rng() % 3 == 0) {
                HtmlFloatSide side = rng() % 2 ? HtmlFloatSide::Left : HtmlFloatSide::Right;
                int y1 = (int)(rng() % 180);
                int y2 = y1 + 1 + (int)(rng() % 15);
                int x = side == HtmlFloatSide::Left ? (int)(rng() % 300) : 300 + (int)(rng() % 300);
                HtmlFloatListAdd(g.list, side, x, y1, y2);
                m.add(side, x, y1, y2);
                continue;
            }
            /* far above, inside, or below the bands; single rows and spans */
            int y1 = (int)(rng() % 220) - 10;
            int y2 = y1 + 1 + (int)(rng() % 25);
            int l1 = 0, r1 = 600, l2 = 0, r2 = 600;
            HtmlFloatListMargins(g.list, y1, y2, &l1, &r1);
            m.margins(y1, y2, &l2, &r2);
            ASSERT_EQ(l1, l2) << "round " << round << " step " << step;
            ASSERT_EQ(r1, r2) << "round " << round << " step " << step;
            int y = std::max(0, y1);
            int width = 50 + (int)(rng() % 600);
            int height = 1 + (int)(rng() % 30);
            ASSERT_EQ(HtmlFloatListPlace(g.list, 600, width, height, y), m.place(width, height, y))
                << "round " << round;
            /* constant: no band edge (and not the end of the floats) within [y1, y1 + h] */
            int h = (int)(rng() % 12);
            bool constant = true;
            for (int r = std::max(0, y1); r <= std::min(Model::H - 1, y1 + h) && constant; r++) {
                bool edge = r > 0 && (m.hasLeft[r] != m.hasLeft[r - 1] || m.hasRight[r] != m.hasRight[r - 1] ||
                                      (m.hasLeft[r] && m.left[r] != m.left[r - 1]) ||
                                      (m.hasRight[r] && m.right[r] != m.right[r - 1]));
                if (edge) constant = false;
            }
            if (HtmlFloatListIsConstant(g.list, y1, h)) {
                EXPECT_TRUE(constant) << "round " << round << " step " << step;
            }
        }
    }
}

/* A deleted list's band array goes to the next list that grows on the
 * thread: a list that takes it at its first band (the deleted list's bands
 * still in it), a list that takes it when it grows with bands of its own,
 * a second list alive meanwhile (growing on the heap) and lists growing
 * past the array's size all answer as the model of their own floats. */
TEST(HtmlFloatList, RecycledBandsAgainstModel)
{
    std::mt19937 rng(4242);
    auto fill = [&rng](HtmlFloatList *list, Model &m, int floats, int maxHeight) {
        for (int i = 0; i < floats; i++) {
            HtmlFloatSide side = rng() % 2 ? HtmlFloatSide::Left : HtmlFloatSide::Right;
            int y1 = (int)(rng() % 150); /* y2 stays within the model's rows */
            int y2 = y1 + 1 + (int)(rng() % maxHeight);
            int x = side == HtmlFloatSide::Left ? (int)(rng() % 300) : 300 + (int)(rng() % 300);
            HtmlFloatListAdd(list, side, x, y1, y2);
            m.add(side, x, y1, y2);
        }
    };
    auto check = [&rng](const HtmlFloatList *list, const Model &m, int round) {
        for (int q = 0; q < 30; q++) {
            int y1 = (int)(rng() % 200);
            int y2 = y1 + 1 + (int)(rng() % 20);
            int l1 = 0, r1 = 600, l2 = 0, r2 = 600;
            HtmlFloatListMargins(list, y1, y2, &l1, &r1);
            m.margins(y1, y2, &l2, &r2);
            ASSERT_EQ(l1, l2) << "round " << round;
            ASSERT_EQ(r1, r2) << "round " << round;
            int width = 50 + (int)(rng() % 600);
            int height = 1 + (int)(rng() % 30);
            ASSERT_EQ(HtmlFloatListPlace(list, 600, width, height, y1), m.place(width, height, y1)) << "round " << round;
            EXPECT_EQ(HtmlFloatListClear(list, HtmlClear::Left, y1), m.clear(HtmlFloatSide::Left, y1));
            EXPECT_EQ(HtmlFloatListClear(list, HtmlClear::Right, y1), m.clear(HtmlFloatSide::Right, y1));
        }
    };
    /* floats of the deleted list; of list a before it goes (a's own bands
     * when it takes the array) and after; of list b, filled last */
    const struct {
        int large, aBefore, aAfter, b;
    } cases[] = {{120, 0, 3, 3}, {120, 0, 60, 2}, {120, 8, 40, 10}, {120, 12, 100, 100},
                 {40, 0, 150, 150}, {150, 6, 1, 120}, {5, 0, 40, 40}, {5, 10, 40, 0}};
    int round = 0;
    for (const auto &c : cases) {
        for (int rep = 0; rep < 20; rep++, round++) {
            /* takes the array kept from the last round, so that a starts
             * on the heap */
            ListGuard drain;
            HtmlFloatListAdd(drain.list, HtmlFloatSide::Left, 10, 0, 10);
            ListGuard a;
            Model ma;
            fill(a.list, ma, c.aBefore, 40);
            {
                ListGuard large;
                Model unused;
                fill(large.list, unused, c.large, 3);
            }
            fill(a.list, ma, c.aAfter, 40);
            ListGuard b;
            Model mb;
            fill(b.list, mb, c.b, 40);
            check(a.list, ma, round);
            check(b.list, mb, round);
        }
    }
}

/* One small left float per paragraph, each paragraph laid out in its own
 * origin as nested blocks are: placing, margins, adding, clearing and the
 * constancy check per paragraph. A walk over all bands per query makes
 * this minutes long (about 10^11 band visits); a query that finds its band
 * by binary search takes milliseconds even in a sanitizer build. */
TEST(HtmlFloatList, ManyFloatsStayFast)
{
    const int n = 200000;
    const int lineHeight = 17;
    ListGuard g;
    auto start = std::chrono::steady_clock::now();
    int y = 0;
    long long checksum = 0;
    for (int i = 0; i < n; i++) {
        HtmlFloatListNormalize(g.list, -8, -y);
        int top = HtmlFloatListClear(g.list, HtmlClear::Neither, 0);
        top = HtmlFloatListClearTop(g.list, top);
        int at = HtmlFloatListPlace(g.list, 780, 20, 10, top);
        HtmlFloatListAdd(g.list, HtmlFloatSide::Left, 20, at, at + 10);
        int left = 0, right = 780;
        HtmlFloatListMargins(g.list, 0, lineHeight, &left, &right);
        checksum += left + right + at;
        if (HtmlFloatListIsConstant(g.list, lineHeight, lineHeight)) checksum++;
        HtmlFloatListNormalize(g.list, 8, y);
        y += 2 * lineHeight;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(HtmlFloatListCount(g.list), 2 * n - 1);
    /* every float at its paragraph's top, 20 px wide: the line beside it
     * runs from 20 to 780; the second line is beside no float */
    EXPECT_EQ(checksum, (long long)n * 800 + n);
    EXPECT_EQ(HtmlFloatListClear(g.list, HtmlClear::Left, 0), (n - 1) * 2 * lineHeight + 10);
    EXPECT_LT(seconds, 5.0) << "200,000 floats took " << seconds << " s";
}

} // namespace
