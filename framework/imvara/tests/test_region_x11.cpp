// Rectangle regions against the X11 region code of libX11 (no display is
// needed): random sequences of unions, intersections, differences, xors,
// offsets and shrinks give the same banded box lists, extents and hit
// tests; plus the edge cases as a table.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xregion.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Applies each region operation twice, once through the ImvaraRegion calls and once through Xlib,
// and compares the results box by box. Pair holds both forms of one region, and addRect feeds the
// same rectangle to each. Tests build operands from Pairs, run the matching calls on both halves,
// then hand the result to expectSame. There the counts are asserted first, so the loop can't index
// past the X array. A failed ASSERT leaves only expectSame, so the calls inside the operation
// loops are followed by a HasFatalFailure check. Extents are compared only for regions that hold
// boxes.
void expectSame(const ImvaraRegion *ours, Region x, int line)
{
    ASSERT_EQ(ours->count, (int)x->numRects) << line;
    for (int i = 0; i < ours->count; i++) {
        const ImvaraRegionBox &a = ours->boxes[i];
        const BOX &b = x->rects[i];
        ASSERT_TRUE(a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2)
            << line << " box " << i << ": " << a.x1 << "," << a.y1 << "-" << a.x2 << "," << a.y2 << " vs "
            << b.x1 << "," << b.y1 << "-" << b.x2 << "," << b.y2;
    }
    if (ours->count > 0) {
        EXPECT_EQ(ours->extents.x1, x->extents.x1) << line;
        EXPECT_EQ(ours->extents.x2, x->extents.x2) << line;
        EXPECT_EQ(ours->extents.y1, x->extents.y1) << line;
        EXPECT_EQ(ours->extents.y2, x->extents.y2) << line;
    }
}

// Owns one region of each library and frees both. Hand it on by reference or pointer: a copied
// Pair would hold the same two handles and destroy them a second time.
struct Pair {
    ImvaraRegion *ours = ImvaraRegion_create();
    Region x = XCreateRegion();
    ~Pair()
    {
        ImvaraRegion_destroy(ours);
        XDestroyRegion(x);
    }
    void addRect(int rx, int ry, int w, int h)
    {
        // The region is source and destination at once, here and in the X call below, so even the
        // setup runs the in-place union.
        ImvaraRegion_unionRect(ours, ours, rx, ry, w, h);
        // XRectangle has 16-bit fields, so positions must fit a short and sizes an unsigned short.
        // Larger values would be cut on the X side alone and the halves would differ.
        XRectangle r = {(short)rx, (short)ry, (unsigned short)w, (unsigned short)h};
        XUnionRectWithRegion(&r, x, x);
    }
};

} // namespace

// The fixed seed makes a failing sequence repeatable. Its number appears in the trace, and the
// line number given to expectSame tells a setup mismatch from an operation mismatch.
TEST(Region, AgainstLibX11)
{
    std::mt19937 rng(2024);
    // Gives -2000 to 2000. Callers divide by 4, so positions fall within -500 to 500 while sizes
    // run from 1 to 400, which makes overlaps frequent.
    auto coord = [&]() { return (int)(rng() % 4001) - 2000; };
    auto size = [&]() { return (int)(rng() % 400) + 1; };
    for (int seq = 0; seq < 500; seq++) {
        SCOPED_TRACE(seq);
        // out lives through all four steps of a sequence, so each operation after the first has to
        // replace what the previous one left there.
        Pair a, b, out;
        int na = 1 + rng() % 8, nb = 1 + rng() % 8;
        for (int i = 0; i < na; i++) {
            // Each drawn value is passed once to addRect, which uses it for both libraries, so the
            // halves agree whatever order the four draws are evaluated in.
            a.addRect(coord() / 4, coord() / 4, size(), size());
        }
        for (int i = 0; i < nb; i++) {
            b.addRect(coord() / 4, coord() / 4, size(), size());
        }
        expectSame(a.ours, a.x, __LINE__);
        for (int step = 0; step < 4; step++) {
            // Values 0 to 5 pick the named cases and 6 falls to the default, the one case that
            // changes an operand: later steps then work on the grown a.
            switch (rng() % 7) {
            case 0:
                ImvaraRegion_union(out.ours, a.ours, b.ours);
                XUnionRegion(a.x, b.x, out.x);
                break;
            case 1:
                ImvaraRegion_intersect(out.ours, a.ours, b.ours);
                XIntersectRegion(a.x, b.x, out.x);
                break;
            case 2:
                ImvaraRegion_subtract(out.ours, a.ours, b.ours);
                XSubtractRegion(a.x, b.x, out.x);
                break;
            case 3:
                ImvaraRegion_xor(out.ours, a.ours, b.ours);
                XXorRegion(a.x, b.x, out.x);
                break;
            case 4: {
                int dx = (int)(rng() % 41) - 20, dy = (int)(rng() % 41) - 20;
                // The offset works in place, so out first needs known content. The union supplies
                // it, and the move is then -20 to 20 on each axis.
                ImvaraRegion_union(out.ours, a.ours, b.ours);
                XUnionRegion(a.x, b.x, out.x);
                ImvaraRegion_offset(out.ours, dx, dy);
                XOffsetRegion(out.x, dx, dy);
                break;
            }
            case 5: {
                // Amounts run from -4 to 4. Negative ones grow the region, so neighbouring boxes
                // can meet and have to be merged again.
                int dx = (int)(rng() % 9) - 4, dy = (int)(rng() % 9) - 4;
                ImvaraRegion_union(out.ours, a.ours, b.ours);
                XUnionRegion(a.x, b.x, out.x);
                ImvaraRegion_shrink(out.ours, dx, dy);
                XShrinkRegion(out.x, dx, dy);
                break;
            }
            default:
                // In place: the result is an operand.
                ImvaraRegion_union(a.ours, a.ours, b.ours);
                XUnionRegion(a.x, b.x, a.x);
                ImvaraRegion_copy(out.ours, a.ours);
                // A region united with itself is unchanged, so this union serves as the copy on
                // the X side.
                XUnionRegion(a.x, a.x, out.x);
                break;
            }
            expectSame(out.ours, out.x, __LINE__);
            if (HasFatalFailure()) {
                return;
            }
            for (int p = 0; p < 20; p++) {
                int px = coord() / 4, py = coord() / 4;
                // XPointInRegion promises no more than nonzero for a hit, so it is reduced to 1 or
                // 0 before the comparison.
                ASSERT_EQ(ImvaraRegion_containsPoint(out.ours, px, py),
                          XPointInRegion(out.x, px, py) ? 1 : 0);
                int w = size(), h = size();
                // Compared without reduction: containsRect has to return Xlib's own three values,
                // 0 for outside, 1 for inside and 2 for partly inside.
                ASSERT_EQ(ImvaraRegion_containsRect(out.ours, px, py, w, h),
                          XRectInRegion(out.x, px, py, w, h));
            }
        }
    }
}

/* Regions of many boxes in many bands, the result written into a fresh
 * region, into one that already holds a larger region (its array reused),
 * and over either operand. */
TEST(Region, LargeOperandsAndResultsAgainstLibX11)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        Pair a, b, big;
        // Positions are 0 to 2999 and sizes run from 1 up to the given limit. Small squares give a
        // and b many separate boxes, while the wide, flat ones in big add many thin bands.
        auto add = [&](Pair &p, int w, int h) {
            int x = (int)(rng() % 3000), y = (int)(rng() % 3000);
            p.addRect(x, y, 1 + (int)(rng() % (unsigned)w), 1 + (int)(rng() % (unsigned)h));
        };
        for (int i = 0; i < 600; i++) {
            add(a, 90, 90);
            add(b, 90, 90);
            add(big, 200, 5);
        }
        for (int op = 0; op < 3; op++) {
            for (int into = 0; into < 4; into++) {
                // Numbers the combinations 0 to 11: trace 6 is op 1 with into 2, an intersection
                // written over its first operand.
                SCOPED_TRACE(op * 4 + into);
                // Made anew for each combination, because into 2 and 3 overwrite ca or cb. The
                // originals a and b must stay intact for the rest of the round.
                Pair ca, cb, fresh, used;
                ImvaraRegion_copy(ca.ours, a.ours);
                XUnionRegion(a.x, a.x, ca.x);
                ImvaraRegion_copy(cb.ours, b.ours);
                XUnionRegion(b.x, b.x, cb.x);
                ImvaraRegion_union(used.ours, big.ours, a.ours);
                XUnionRegion(big.x, a.x, used.x);
                // The chosen Pair supplies both halves of the result, so when it is an operand the
                // X call runs in place as well.
                Pair *out = into == 0 ? &fresh : into == 1 ? &used : into == 2 ? &ca : &cb;
                if (op == 0) {
                    ImvaraRegion_union(out->ours, ca.ours, cb.ours);
                    XUnionRegion(ca.x, cb.x, out->x);
                } else if (op == 1) {
                    ImvaraRegion_intersect(out->ours, ca.ours, cb.ours);
                    XIntersectRegion(ca.x, cb.x, out->x);
                } else {
                    ImvaraRegion_subtract(out->ours, ca.ours, cb.ours);
                    XSubtractRegion(ca.x, cb.x, out->x);
                }
                expectSame(out->ours, out->x, __LINE__);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

/* Operand shapes at the edges of the band walk, each operation written
 * into a fresh region, one holding a larger region, and over either
 * operand: an empty operand, bands apart, bands and boxes that only touch,
 * equal right edges within a band, combs, one region inside the other. */
TEST(Region, EdgeShapesAgainstLibX11)
{
    struct Rect {
        int x, y, w, h;
    };
    struct Case {
        const char *name;
        std::vector<Rect> a, b;
    };
    const Case cases[] = {
        {"empty a", {}, {{0, 0, 10, 10}, {20, 5, 5, 5}}},
        {"empty b", {{0, 0, 10, 10}, {20, 5, 5, 5}}, {}},
        {"both empty", {}, {}},
        {"bands apart", {{0, 0, 10, 10}}, {{0, 20, 10, 10}}},
        {"bands touch", {{0, 0, 10, 10}, {20, 0, 5, 10}}, {{0, 10, 10, 10}, {20, 10, 5, 10}}},
        {"boxes touch", {{0, 0, 10, 10}}, {{10, 0, 10, 10}}},
        {"corners touch", {{0, 0, 10, 10}}, {{10, 10, 10, 10}}},
        {"boxes touch within a band", {{0, 0, 10, 10}, {20, 0, 10, 10}}, {{10, 0, 10, 10}, {30, 0, 4, 10}}},
        {"gaps filled", {{0, 0, 2, 8}, {4, 0, 2, 8}, {8, 0, 2, 8}}, {{2, 0, 2, 8}, {6, 0, 2, 8}}},
        {"equal right edges", {{0, 0, 10, 10}, {20, 0, 10, 10}}, {{5, 0, 5, 10}, {25, 0, 5, 10}}},
        {"equal regions", {{0, 0, 10, 10}, {20, 5, 10, 10}}, {{0, 0, 10, 10}, {20, 5, 10, 10}}},
        {"combs", {{0, 0, 2, 8}, {4, 0, 2, 8}, {8, 0, 2, 8}, {12, 0, 2, 8}},
         {{1, 2, 4, 8}, {7, 2, 2, 8}, {11, 2, 9, 8}}},
        {"b inside a", {{0, 0, 100, 100}}, {{10, 10, 5, 5}, {30, 10, 5, 5}, {20, 40, 10, 10}}},
        {"a inside b", {{10, 10, 5, 5}, {30, 10, 5, 5}, {20, 40, 10, 10}}, {{0, 0, 100, 100}}},
        {"a inside a band of b", {{12, 12, 3, 3}}, {{0, 10, 10, 10}, {11, 10, 10, 10}, {30, 0, 5, 40}}},
        {"staggered bands", {{0, 0, 10, 10}, {5, 10, 10, 10}, {10, 20, 10, 10}},
         {{3, 5, 10, 10}, {8, 15, 10, 10}, {0, 25, 30, 2}}},
    };
    for (const Case &c : cases) {
        for (int op = 0; op < 4; op++) {
            for (int into = 0; into < 4; into++) {
                SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(op) + " into " + std::to_string(into));
                // Operands are rebuilt in the innermost loop, since into 2 and 3 write the result
                // over a or b.
                Pair a, b, fresh, used;
                for (const Rect &r : c.a) {
                    a.addRect(r.x, r.y, r.w, r.h);
                }
                for (const Rect &r : c.b) {
                    b.addRect(r.x, r.y, r.w, r.h);
                }
                // Box i covers rows 3i to 3i + 2, end excluded, so no two boxes share or touch a
                // row and all 40 stay separate. The region reaches x = 39 * 7 + 5 = 278.
                for (int i = 0; i < 40; i++) {
                    used.addRect(i * 7, i * 3, 5, 2);
                }
                Pair *out = into == 0 ? &fresh : into == 1 ? &used : into == 2 ? &a : &b;
                if (op == 0) {
                    ImvaraRegion_union(out->ours, a.ours, b.ours);
                    XUnionRegion(a.x, b.x, out->x);
                } else if (op == 1) {
                    ImvaraRegion_intersect(out->ours, a.ours, b.ours);
                    XIntersectRegion(a.x, b.x, out->x);
                } else if (op == 2) {
                    ImvaraRegion_subtract(out->ours, a.ours, b.ours);
                    XSubtractRegion(a.x, b.x, out->x);
                } else {
                    ImvaraRegion_xor(out->ours, a.ours, b.ours);
                    XXorRegion(a.x, b.x, out->x);
                }
                expectSame(out->ours, out->x, __LINE__);
                if (HasFatalFailure()) {
                    return;
                }
                // expectSame skips the extents of an empty result, so they are checked here. With
                // used as destination, the old right edge of 278 would show if it were not reset.
                if (out->ours->count == 0) {
                    EXPECT_EQ(out->ours->extents.x1, 0);
                    EXPECT_EQ(out->ours->extents.x2, 0);
                }
            }
        }
    }
}

// Expected values are written out by hand here, for results easy to work out and for calls whose
// return codes or null handling have no X counterpart in the tests above.
TEST(Region, EdgeCases)
{
    ImvaraRegion *r = ImvaraRegion_createRect(0, 0, 10, 10);
    ImvaraRegion *s = ImvaraRegion_createRect(10, 0, 10, 10);
    ImvaraRegion *out = ImvaraRegion_create();
    ImvaraRegion_union(out, r, s);
    // Boxes 0 to 10 and 10 to 20 share an edge and the same rows, so they must become one box.
    EXPECT_EQ(out->count, 1);
    EXPECT_EQ(out->boxes[0].x2, 20);
    ImvaraRegion *lower = ImvaraRegion_createRect(0, 10, 10, 10);
    ImvaraRegion_union(out, r, lower);
    EXPECT_EQ(out->count, 1); // coalesced bands
    EXPECT_EQ(out->boxes[0].y2, 20);
    ImvaraRegion *hole = ImvaraRegion_createRect(3, 3, 3, 3);
    ImvaraRegion_subtract(out, r, hole);
    // The hole covers 3 to 6 both ways. That leaves a full band above, a left and a right box
    // beside it, and a full band below: 1 + 2 + 1 = 4.
    ASSERT_EQ(out->count, 4);
    ImvaraRectI b;
    // Box 1 is the left one of the middle band. getBox turns its corners into position and size,
    // so x 0 to 3 and y 3 to 6 read as 0, 3, 3, 3.
    EXPECT_EQ(ImvaraRegion_getBox(out, 1, &b), 0);
    EXPECT_TRUE(b.left == 0 && b.top == 3 && b.width == 3 && b.height == 3);
    EXPECT_EQ(ImvaraRegion_getBox(out, -1, &b), -1);
    // Valid indexes end at count - 1, so with four boxes index 4 is refused just like -1.
    EXPECT_EQ(ImvaraRegion_getBox(out, 4, &b), -1);
    ImvaraRegion_intersect(out, r, s); // extents only touch
    EXPECT_EQ(ImvaraRegion_isEmpty(out), 1);
    EXPECT_EQ(out->extents.x2, 0);
    ImvaraRegion_copy(out, r);
    ImvaraRegion_shrink(out, 2, 2);
    EXPECT_TRUE(out->boxes[0].x1 == 2 && out->boxes[0].x2 == 8 && out->boxes[0].y1 == 2 &&
                out->boxes[0].y2 == 8);
    ImvaraRegion_copy(out, r);
    // A negative amount widens: 0 to 10 becomes -2 to 12, and the zero for the other axis leaves
    // the rows alone.
    ImvaraRegion_shrink(out, -2, 0);
    EXPECT_TRUE(out->boxes[0].x1 == -2 && out->boxes[0].x2 == 12 && out->boxes[0].y2 == 10);
    // A rectangle of zero width is accepted and reported as success, not as an error.
    EXPECT_EQ(ImvaraRegion_unionRect(out, out, 0, 0, 0, 5), 0);
    // A null region stands for no limit: points and rectangles count as fully inside. An empty
    // region is the opposite and contains nothing.
    EXPECT_EQ(ImvaraRegion_containsPoint(nullptr, 1, 1), 1);
    EXPECT_EQ(ImvaraRegion_containsRect(nullptr, 1, 1, 2, 2), 1);
    ImvaraRegion_clear(out);
    EXPECT_EQ(ImvaraRegion_isEmpty(out), 1);
    ImvaraRegion *empty = ImvaraRegion_create();
    EXPECT_EQ(ImvaraRegion_equals(out, empty), 1);

    // Copy order of a two-band region moved down and left.
    ImvaraRegion *two = ImvaraRegion_create();
    ImvaraRegion_unionRect(two, two, 0, 0, 2, 2);
    ImvaraRegion_unionRect(two, two, 4, 0, 2, 2);
    ImvaraRegion_unionRect(two, two, 0, 5, 2, 2);
    // The boxes are 0 at (0, 0), 1 at (4, 0) and 2 at (0, 5). Moving down puts the lower band
    // first, and moving left keeps left to right within a band.
    int32_t *order = ImvaraRegion_getCopyOrder(two, 5, 0, 0, 3);
    ASSERT_TRUE(order);
    EXPECT_EQ(order[0], 2);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 1);
    ImvaraRegion_freeCopyOrder(order);
    // Moving right by 3 puts box 0 on x 3 to 5, over the source of box 1 at 4 to 6. Box 1 must
    // therefore be copied first or its pixels would be lost.
    order = ImvaraRegion_getCopyOrder(two, 0, 0, 3, 0);
    EXPECT_EQ(order[0], 1);
    EXPECT_EQ(order[1], 0);
    EXPECT_EQ(order[2], 2);
    ImvaraRegion_freeCopyOrder(order);
    // No boxes means no array: the result is null, so a caller can't take null alone as a failure.
    EXPECT_EQ(ImvaraRegion_getCopyOrder(empty, 0, 0, 1, 1), nullptr);
    for (ImvaraRegion *x : {r, s, out, lower, hole, empty, two}) {
        ImvaraRegion_destroy(x);
    }
}
