// Rectangles and intervals: the edge cases as tables and the integer
// intersection against a brute-force set intersection.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Compares the raw fields because ImvaraRectI_isEqual takes any two empty rectangles as equal and
// would miss an empty result that was not zeroed.
bool sameRect(const ImvaraRectI &r, int l, int t, int w, int h)
{
    return r.left == l && r.top == t && r.width == w && r.height == h;
}

} // namespace

TEST(Rect, IntegerCases)
{
    ImvaraRectI r;
    // The line field makes a failure name its table row.
    struct Row {
        int line;
        ImvaraRectI a, b, out;
    } inter[] = {
        {__LINE__, {0, 0, 10, 10}, {10, 0, 5, 5}, {0, 0, 0, 0}}, // touching edges
        {__LINE__, {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {__LINE__, {5, 5, 10, 10}, {0, 0, 10, 10}, {5, 5, 5, 5}}, // order does not matter
        {__LINE__, {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}}, // containment
        {__LINE__, {0, 10, 10, 10}, {0, 0, 10, 10}, {0, 0, 0, 0}},
        {__LINE__, {-5, -5, 10, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Row &row : inter) {
        SCOPED_TRACE(row.line);
        ASSERT_EQ(ImvaraRectI_computeIntersection(&r, &row.a, &row.b), &r);
        EXPECT_TRUE(sameRect(r, row.out.left, row.out.top, row.out.width, row.out.height))
            << r.left << "," << r.top << "," << r.width << "," << r.height;
    }
    // A null operand sets no limit, so the other rectangle comes back unchanged; with both null
    // there is nothing to store and the result is null.
    ImvaraRectI a = {1, 2, 3, 4};
    EXPECT_EQ(ImvaraRectI_computeIntersection(&r, &a, nullptr), &r);
    EXPECT_TRUE(sameRect(r, 1, 2, 3, 4));
    EXPECT_EQ(ImvaraRectI_computeIntersection(&r, nullptr, nullptr), nullptr);

    // A zero width clears the position too, so an empty result has one form.
    EXPECT_TRUE(sameRect(*ImvaraRectI_set(&r, 5, 5, 0, 10), 0, 0, 0, 0));
    ImvaraRectI_set(&r, 3, 4, 10, 2);
    // Integer edges are inclusive: 3 + 10 - 1 = 12 and 4 + 2 - 1 = 5.
    EXPECT_EQ(ImvaraRectI_getRight(&r), 12);
    EXPECT_EQ(ImvaraRectI_getBottom(&r), 5);
    // The corners may come in either order and both belong to the box: 4 to 10 is 7 columns.
    EXPECT_TRUE(sameRect(*ImvaraRectI_setBox(&r, 10, 2, 4, 8), 4, 2, 7, 7));
    // This span holds 2^32 columns, more than an int32 width can store, and gives the zero
    // rectangle.
    EXPECT_TRUE(sameRect(*ImvaraRectI_setBox(&r, INT32_MIN, 0, INT32_MAX, 0), 0, 0, 0, 0));
    ImvaraRectI e1 = {1, 1, 0, 5}, e2 = {7, 7, 3, 0};
    EXPECT_EQ(ImvaraRectI_isEqual(&e1, &e2), 1);
    EXPECT_EQ(ImvaraRectI_isEqual(nullptr, nullptr), 1);
    EXPECT_EQ(ImvaraRectI_isEqual(&e1, nullptr), 0);
    EXPECT_EQ(ImvaraRectI_isEmpty(&e1), 1);
    EXPECT_EQ(ImvaraRectI_isEmpty(nullptr), 0);
    EXPECT_EQ(ImvaraRectI_getWidth(nullptr), 0);
    // With no columns the right edge is the left one, 1, not 1 + 0 - 1 = 0.
    EXPECT_EQ(ImvaraRectI_getRight(&e1), 1);
}

TEST(Rect, IntersectionAgainstBruteForce)
{
    std::mt19937 rng(17);
    for (int i = 0; i < 3000; i++) {
        // Origins run from -20 to 19 and sizes from 1 to 20, so overlapping and separate pairs
        // both turn up. The cast must come before the subtraction, or the unsigned value would
        // wrap.
        ImvaraRectI a = {(int)(rng() % 40) - 20, (int)(rng() % 40) - 20, (int)(rng() % 20) + 1,
                         (int)(rng() % 20) + 1};
        ImvaraRectI b = {(int)(rng() % 40) - 20, (int)(rng() % 40) - 20, (int)(rng() % 20) + 1,
                         (int)(rng() % 20) + 1};
        std::set<std::pair<int, int>> sa, both, got;
        for (int y = a.top; y < a.top + a.height; y++) {
            for (int x = a.left; x < a.left + a.width; x++) {
                sa.insert({x, y});
            }
        }
        for (int y = b.top; y < b.top + b.height; y++) {
            for (int x = b.left; x < b.left + b.width; x++) {
                if (sa.count({x, y})) {
                    both.insert({x, y});
                }
            }
        }
        ImvaraRectI r;
        ImvaraRectI_computeIntersection(&r, &a, &b);
        // A negative size would make the loops below run zero times and pass for a correct empty
        // result, so it is ruled out first.
        ASSERT_GE(r.width, 0);
        ASSERT_GE(r.height, 0);
        for (int y = r.top; y < r.top + r.height; y++) {
            for (int x = r.left; x < r.left + r.width; x++) {
                got.insert({x, y});
            }
        }
        ASSERT_EQ(got, both);
        // The sets cannot tell one empty rectangle from another, so the zeroed form is checked
        // apart.
        if (both.empty()) {
            ASSERT_TRUE(sameRect(r, 0, 0, 0, 0));
        }
    }
}

TEST(Rect, FloatAndIntervals)
{
    ImvaraRect *f = ImvaraRect_create();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 0.0f);
    // A negative width is turned round: from 10 back by 4 gives x 6 and width 4. Float right edges
    // are exclusive, 6 + 4 = 10.
    ImvaraRect_set(f, 10, 10, -4, 2);
    EXPECT_EQ(f->x, 6.0f);
    EXPECT_EQ(f->width, 4.0f);
    EXPECT_EQ(ImvaraRect_getRight(f), 10.0f);
    ImvaraRect_setBox(f, 5, 1, 2, 3);
    EXPECT_EQ(f->x, 2.0f);
    EXPECT_EQ(f->width, 3.0f);
    EXPECT_EQ(f->height, 2.0f);
    // Copying null stores the unbounded rectangle: the field holds -3, the getter reports 0, and
    // it still does not count as empty.
    ImvaraRect_copy(f, nullptr);
    EXPECT_EQ(f->width, -3.0f);
    EXPECT_EQ(ImvaraRect_getWidth(f), 0.0f);
    EXPECT_EQ(ImvaraRect_isEmpty(f), 0);

    ImvaraRectI r;
    // Both edges, 0.5 and 0.7, round to 1, yet the result keeps a width of 1. Below, -0.5 goes to
    // -1 and 1.5 to 2, hence width 3.
    ImvaraRect_set(f, 0.5f, 0.5f, 0.2f, 0.2f);
    ImvaraRect_toRectI(&r, f, nullptr);
    EXPECT_TRUE(sameRect(r, 1, 1, 1, 1));
    ImvaraRect_set(f, -0.5f, 0, 2, 1);
    ImvaraRect_toRectI(&r, f, nullptr);
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.width, 3);
    ImvaraRectI bounds = {0, 0, 1, 1};
    ImvaraRect_toRectI(&r, f, &bounds);
    EXPECT_TRUE(sameRect(r, 0, 0, 1, 1));
    ImvaraRect_toRectI(&r, nullptr, &bounds);
    EXPECT_TRUE(sameRect(r, 0, 0, 1, 1));

    // Negative lengths are markers: -1 runs from start without end, -2 runs without beginning up
    // to start, -3 is unbounded both ways. So {0, 10} with {5, -1} leaves {5, 5}, and with {5, -2}
    // leaves {0, 5}.
    struct Row {
        int line;
        ImvaraInterval a, b, out;
    } rows[] = {
        {__LINE__, {0, 10}, {5, -1}, {5, 5}},   {__LINE__, {0, -3}, {2, 4}, {2, 4}},
        {__LINE__, {2, 4}, {0, -3}, {2, 4}},    {__LINE__, {0, -3}, {0, -3}, {0, -3}},
        {__LINE__, {0, 10}, {20, -1}, {20, 0}}, {__LINE__, {0, 10}, {5, -2}, {0, 5}},
        {__LINE__, {0, 3}, {5, -2}, {0, 3}},    {__LINE__, {0, -1}, {5, -2}, {0, 5}},
        {__LINE__, {0, -1}, {5, 2}, {5, 2}},    {__LINE__, {0, -2}, {5, -2}, {0, -2}},
        {__LINE__, {0, -2}, {5, 1}, {0, 0}},    {__LINE__, {0, 4}, {4, 4}, {0, 0}},
        {__LINE__, {3, 4}, {1, 4}, {3, 2}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        ImvaraInterval out;
        ASSERT_EQ(ImvaraInterval_intersect(&out, &row.a, &row.b), &out);
        // The start counts for empty results too: {0, 10} with {20, -1} gives {20, 0}, while {0,
        // 4} with {4, 4} gives {0, 0}.
        EXPECT_EQ(out.start, row.out.start);
        EXPECT_EQ(out.length, row.out.length);
    }
    ImvaraInterval out;
    ImvaraInterval b = {1, 2};
    ImvaraInterval_intersect(&out, nullptr, &b);
    EXPECT_EQ(out.length, 2.0f);
    EXPECT_EQ(ImvaraInterval_isInfinite(nullptr), 1);

    // Each axis is intersected as an interval with the same markers. Width -3 makes c's x of 5
    // irrelevant, leaving 0 and 10; height -1 leaves a open downwards, so c's 5 and 3 remain.
    ImvaraRect a = {0, 0, 10, -1}, c = {5, 5, -3, 3}, o;
    ImvaraRect_intersect(&o, &a, &c);
    EXPECT_EQ(o.x, 0.0f);
    EXPECT_EQ(o.width, 10.0f);
    EXPECT_EQ(o.y, 5.0f);
    EXPECT_EQ(o.height, 3.0f);
    EXPECT_EQ(ImvaraRect_release(f), 0);
}
