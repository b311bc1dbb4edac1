/*
 * test_scene_vgkit.cpp -- the vector kit's geometry without GL: a recording
 * renderer keeps every fill and stroke call, and the tests check windings,
 * convexity, flattening tolerance, fringes, caps and joins, that every
 * strip triangle is front-facing (the GL renderer culls back faces), the
 * non-zero coverage of the stencil fans, and the limits on bad input.
 */
#include <gtest/gtest.h>

#include "vgkit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Holds copies of the vertices, not the kit's pointers, so a test can still read a path after
// later calls have reused the kit's arrays.
struct RecordedPath {
    std::vector<VgkVertex> fill, stroke;
    int convex, winding, closed;
};

// One fill or stroke call. The stroke callback receives no bounds and the fill callback no width,
// so those fields stay 0 for the other kind.
struct Recorded {
    int type;  // 1 fill, 3 stroke
    float bounds[4];
    float width;
    std::vector<RecordedPath> paths;
};

// Tests clear calls between cases, so index 0 is then the first call of the current case.
struct Recorder {
    std::vector<Recorded> calls;
    int flushes = 0;
};

void record(Recorder *r, int type, const float *bounds, float width, const VgkPath *paths, int npaths)
{
    // The braces set every field to 0, which gives a stroke defined bounds although none are
    // passed in.
    Recorded call{};
    call.type = type;
    if (bounds != nullptr) {
        for (int i = 0; i < 4; i++) {
            call.bounds[i] = bounds[i];
        }
    }
    call.width = width;
    for (int i = 0; i < npaths; i++) {
        RecordedPath p;
        // A path without fill or fringe has a count of 0, which makes the range empty and leaves
        // the vector empty.
        p.fill.assign(paths[i].fill, paths[i].fill + paths[i].nfill);
        p.stroke.assign(paths[i].stroke, paths[i].stroke + paths[i].nstroke);
        p.convex = paths[i].convex;
        p.winding = paths[i].winding;
        p.closed = paths[i].closed;
        call.paths.push_back(p);
    }
    r->calls.push_back(call);
}

// Builds a kit context whose renderer callbacks write into r. The context keeps the plain pointer,
// so r must outlive it. The frame is already begun, so tests can draw at once, and they look at
// calls without ever ending it.
VgkContext *makeContext(Recorder *r, bool aa = true)
{
    VgkParams params{};
    params.userPtr = r;
    params.edgeAntiAlias = aa ? 1 : 0;
    // Creation and the texture callbacks report success without storing anything, since only the
    // geometry is of interest here.
    params.renderCreate = [](void *) { return 1; };
    params.renderCreateTexture = [](void *, int, int, int, int, const unsigned char *) { return 1; };
    params.renderDeleteTexture = [](void *, int) { return 1; };
    params.renderUpdateTexture = [](void *, int, int, int, int, int, const unsigned char *) { return 1; };
    params.renderGetTextureSize = [](void *, int, int *, int *) { return 0; };
    params.renderViewport = [](void *, float, float, float) {};
    // Lambdas without captures convert to the plain function pointers of VgkParams, so the
    // recorder has to come in through userPtr.
    params.renderCancel = [](void *u) { static_cast<Recorder *>(u)->calls.clear(); };
    params.renderFlush = [](void *u) { static_cast<Recorder *>(u)->flushes++; };
    params.renderFill = [](void *u, VgkPaint *, VgkCompositeOpState, VgkScissor *, float, const float *bounds,
                           const VgkPath *paths, int npaths) {
        record(static_cast<Recorder *>(u), 1, bounds, 0, paths, npaths);
    };
    params.renderStroke = [](void *u, VgkPaint *, VgkCompositeOpState, VgkScissor *, float, float width,
                             const VgkPath *paths, int npaths) {
        record(static_cast<Recorder *>(u), 3, nullptr, width, paths, npaths);
    };
    params.renderTriangles = [](void *, VgkPaint *, VgkCompositeOpState, VgkScissor *, const VgkVertex *, int,
                                float) {};
    // Nothing to free: the recorder belongs to the test, not to the context.
    params.renderDelete = [](void *) {};
    VgkContext *ctx = vgkCreateInternal(&params);
    // At ratio 1 one unit is one pixel, which is what the half-pixel insets and fringes in the
    // expected values rely on.
    vgkBeginFrame(ctx, 400, 400, 1);
    return ctx;
}

/* Twice the signed y-down area of a triangle: negative is counter-clockwise
 * on screen, the renderer's front face. */
double area2(const VgkVertex &a, const VgkVertex &b, const VgkVertex &c)
{
    // Going down and then right, (0,0), (0,50), (50,50), gives 0 * 50 - 50 * 50 = -2500, which is
    // counter-clockwise on screen. The products are taken in double so that thin triangles keep
    // their sign.
    return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
           (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y);
}

/* Counts strip triangles that would be culled (back-facing, not degenerate). */
int backFacingInStrip(const std::vector<VgkVertex> &strip)
{
    int bad = 0;
    // Written as i + 2 < size because size() - 2 would wrap round to a huge number for a strip of
    // fewer than two vertices.
    for (size_t i = 0; i + 2 < strip.size(); i++) {
        // In a triangle strip every second triangle has its first two vertices swapped, so odd
        // ones are measured in that order. Otherwise half of a correct strip would look
        // back-facing.
        double a = (i % 2 == 0) ? area2(strip[i], strip[i + 1], strip[i + 2])
                                : area2(strip[i + 1], strip[i], strip[i + 2]);
        // Joins and caps may repeat points, and such triangles have an area near 0 whose sign is
        // only rounding. The small limit leaves them out.
        if (a > 1e-3) {
            bad++;
            if (std::getenv("VGKIT_DEBUG") != nullptr) {
                // Prints up to six vertices before the triangle and several after it. The start is
                // held at 0 since i is unsigned.
                for (size_t k = i >= 6 ? i - 6 : 0; k < i + 8 && k < strip.size(); k++) std::printf("  %zu: %g %g u%g\n", k, strip[k].x, strip[k].y, strip[k].u);
                std::printf("back-facing %zu: (%g %g) (%g %g) (%g %g) area %g\n", i, strip[i].x, strip[i].y,
                            strip[i + 1].x, strip[i + 1].y, strip[i + 2].x, strip[i + 2].y, a);
            }
        }
    }
    return bad;
}

/* The winding number of the fill fans at (x, y): the stencil pass adds one
 * for each front-facing fan triangle covering it and subtracts one for each
 * back-facing one. */
int fanWinding(const Recorded &call, float x, float y)
{
    int winding = 0;
    VgkVertex p = {x, y, 0, 0};
    for (const RecordedPath &path : call.paths) {
        // A fan of n vertices has n - 2 triangles, all sharing vertex 0. A path with fewer than
        // three vertices adds nothing.
        for (size_t i = 1; i + 1 < path.fill.size(); i++) {
            const VgkVertex &a = path.fill[0], &b = path.fill[i], &c = path.fill[i + 1];
            double s = area2(a, b, c);
            double s1 = area2(a, b, p), s2 = area2(b, c, p), s3 = area2(c, a, p);
            // The point is inside when it lies on the same side of all three edges as the
            // triangle's own interior. The comparisons are strict, so a point exactly on an edge,
            // including the diagonal between two fan triangles, counts for neither.
            bool inside = s < 0 ? (s1 < 0 && s2 < 0 && s3 < 0) : (s1 > 0 && s2 > 0 && s3 > 0);
            if (inside) {
                // Triangles that overlap add up and opposite ones cancel, so the sum is right for
                // concave and self-crossing outlines too, although single triangles may reach
                // outside the shape.
                winding += s < 0 ? 1 : -1;
            }
        }
    }
    return winding;
}

// rec is a member and the context is deleted in TearDown, so the recorder is still alive for any
// callback made during the deletion.
class VgKit : public ::testing::Test {
protected:
    Recorder rec;
    VgkContext *ctx = nullptr;
    void SetUp() override { ctx = makeContext(&rec); }
    void TearDown() override { vgkDeleteInternal(ctx); }
};

TEST_F(VgKit, RectangleIsOneConvexPathWithInsetFanAndFringe)
{
    vgkBeginPath(ctx);
    vgkRect(ctx, 10, 20, 100, 50);
    ASSERT_EQ(vgkFill(ctx), 0);
    ASSERT_EQ(rec.calls.size(), 1u);
    const Recorded &call = rec.calls[0];
    // The bounds are those of the drawn outline, 10 + 100 = 110 and 20 + 50 = 70, without the
    // inset of the fan or the fringe.
    EXPECT_EQ(call.bounds[0], 10);
    EXPECT_EQ(call.bounds[1], 20);
    EXPECT_EQ(call.bounds[2], 110);
    EXPECT_EQ(call.bounds[3], 70);
    ASSERT_EQ(call.paths.size(), 1u);
    const RecordedPath &path = call.paths[0];
    EXPECT_EQ(path.convex, 1);
    // Each corner moves inward by half the fringe: 10 becomes 10.5 and 110 becomes 109.5. The
    // fringe strip then carries the coverage down to none across the true edge.
    ASSERT_EQ(path.fill.size(), 4u);
    for (const VgkVertex &v : path.fill) {
        // inset by half a pixel on both axes
        EXPECT_TRUE(v.x == 10.5f || v.x == 109.5f) << v.x;
        EXPECT_TRUE(v.y == 20.5f || v.y == 69.5f) << v.y;
    }
    // A negative area means front-facing, so the fan is not culled.
    EXPECT_LT(area2(path.fill[0], path.fill[1], path.fill[2]), 0);
    // Each corner gives an inner and an outer vertex, 4 * 2 = 8, and the first pair is repeated to
    // close the ring, which makes 10.
    ASSERT_EQ(path.stroke.size(), 10u);  // four corners and the closing pair
    for (size_t i = 0; i < path.stroke.size(); i += 2) {
        EXPECT_EQ(path.stroke[i].u, 0.5f);  // inner: full coverage
        EXPECT_EQ(path.stroke[i + 1].u, 0.0f);  // outer: none
    }
    EXPECT_EQ(backFacingInStrip(path.stroke), 0);
}

TEST_F(VgKit, WindingIsEnforcedAndHolesCut)
{
    // The rows combine the direction of drawing with the winding asked for. The kit has to reverse
    // the points whenever the two disagree, so the facing of the fan depends on the winding alone.
    struct Case {
        int line;
        bool clockwise;  // drawn clockwise on screen
        int winding;     // 0 keep the default (solid), else VGK_SOLID / VGK_HOLE
        bool wantFront;  // fan faces the renderer (counter-clockwise on screen)
    } cases[] = {
        {__LINE__, false, 0, true},
        {__LINE__, true, 0, true},  // reversed into a solid path
        {__LINE__, true, VGK_HOLE, false},
        {__LINE__, false, VGK_HOLE, false},  // reversed into a hole
        {__LINE__, true, VGK_SOLID, true},
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        vgkBeginPath(ctx);
        if (c.clockwise) {
            // Right and then down is clockwise on screen: the first three points have the area 50
            // * 50 - 50 * 0 = 2500, which is positive.
            vgkMoveTo(ctx, 0, 0);
            vgkLineTo(ctx, 50, 0);
            vgkLineTo(ctx, 50, 50);
            vgkLineTo(ctx, 0, 50);
        } else {
            vgkMoveTo(ctx, 0, 0);
            vgkLineTo(ctx, 0, 50);
            vgkLineTo(ctx, 50, 50);
            vgkLineTo(ctx, 50, 0);
        }
        vgkClosePath(ctx);
        // The winding belongs to the current sub-path, so it is set after the points exist and
        // before the fill uses them.
        if (c.winding != 0) {
            vgkPathWinding(ctx, c.winding);
        }
        ASSERT_EQ(vgkFill(ctx), 0);
        const RecordedPath &path = rec.calls.at(0).paths.at(0);
        EXPECT_EQ(area2(path.fill[0], path.fill[1], path.fill[2]) < 0, c.wantFront) << "line " << c.line;
    }
}

TEST_F(VgKit, HoleCutsItsRectangleUnderTheNonZeroRule)
{
    vgkBeginPath(ctx);
    vgkRect(ctx, 0, 0, 100, 100);
    vgkRect(ctx, 25, 25, 50, 50);
    // Applies to the latest sub-path, the inner rectangle. The outer one keeps the default and
    // stays solid.
    vgkPathWinding(ctx, VGK_HOLE);
    ASSERT_EQ(vgkFill(ctx), 0);
    const Recorded &call = rec.calls.at(0);
    EXPECT_EQ(call.paths.size(), 2u);
    // (10, 20) is in the outer rectangle but left of the hole's edge at 25, so just one
    // front-facing triangle covers it.
    EXPECT_EQ(fanWinding(call, 10, 20), 1);
    EXPECT_EQ(fanWinding(call, 50, 50), 0);
    EXPECT_EQ(fanWinding(call, 90, 60), 1);
}

TEST_F(VgKit, SelfIntersectingStarIsNotConvexAndFillsItsCentre)
{
    vgkBeginPath(ctx);
    const float pi = 3.14159265f;
    for (int i = 0; i < 5; i++) {
        // Starts straight up, as y grows downward, and turns by 4 * pi / 5 = 144 degrees each
        // time. Five such steps make two full turns, so the outline crosses itself and goes round
        // the centre twice.
        float a = -pi / 2 + i * 4 * pi / 5;
        float x = 200 + 150 * std::cos(a), y = 200 + 150 * std::sin(a);
        if (i == 0) {
            vgkMoveTo(ctx, x, y);
        } else {
            vgkLineTo(ctx, x, y);
        }
    }
    vgkClosePath(ctx);
    ASSERT_EQ(vgkFill(ctx), 0);
    const Recorded &call = rec.calls.at(0);
    // Every corner of the star turns the same way, so a test of the turns alone would call it
    // convex. Drawn as a convex shape it would skip the stencil pass.
    EXPECT_EQ(call.paths.at(0).convex, 0);
    EXPECT_EQ(std::abs(fanWinding(call, 200, 205)), 2);  // centre: wound twice, filled (non-zero)
    // (200, 80) is just below the tip at (200, 50), in a part that the outline goes round once.
    // The absolute value leaves the direction open.
    EXPECT_EQ(std::abs(fanWinding(call, 200, 80)), 1);   // a point
    EXPECT_EQ(fanWinding(call, 20, 20), 0);
    EXPECT_EQ(backFacingInStrip(call.paths.at(0).stroke), 0);
}

// A circle becomes a polygon, so both its corners and the middles of its sides are checked against
// the radius. The rows vary the pixel ratio, which tightens the tolerance, and the radius, which
// changes how many sides are needed.
TEST_F(VgKit, CirclesFlattenWithinTheTolerance)
{
    struct Case {
        int line;
        float ratio, r;
    } cases[] = {{__LINE__, 1, 100}, {__LINE__, 2, 100}, {__LINE__, 1, 3}, {__LINE__, 1, 1000}};
    for (const Case &c : cases) {
        rec.calls.clear();
        // The pixel ratio is taken in by beginFrame, so each row begins a new frame, without an
        // end for the one before.
        vgkBeginFrame(ctx, 400, 400, c.ratio);
        vgkBeginPath(ctx);
        vgkCircle(ctx, 0, 0, c.r);
        ASSERT_EQ(vgkFill(ctx), 0);
        VgkStats stats;
        vgkLastStats(ctx, &stats);
        const std::vector<VgkVertex> &fill = rec.calls.at(0).paths.at(0).fill;
        ASSERT_GT(fill.size(), 8u);
        // Half a pixel and a quarter of a pixel, in units: at ratio 2 the inset is 0.25 and the
        // tolerance 0.125.
        float inset = 0.5f / c.ratio, tol = 0.25f / c.ratio;
        for (size_t i = 0; i < fill.size(); i++) {
            // The fan is drawn inset, so the inset is added back before the distance is compared
            // with the radius.
            float d = std::hypot(fill[i].x, fill[i].y) + inset;
            // The second term grows with the radius, 0.01 at 100 and 0.1 at 1000, as larger
            // circles carry larger absolute errors.
            EXPECT_NEAR(d, c.r, tol + 0.01f * c.r / 100) << "line " << c.line;
            // the chord's middle stays within the tolerance of the arc
            const VgkVertex &a = fill[i], &b = fill[(i + 1) % fill.size()];
            // A chord runs inside its circle and is farthest from the arc at its middle, so too
            // few sides would show here even if every corner were exact.
            float mid = std::hypot((a.x + b.x) / 2, (a.y + b.y) / 2) + inset;
            EXPECT_GT(mid, c.r - tol - 0.05f) << "line " << c.line;
        }
    }
}

TEST_F(VgKit, StrokeCapsAndJoinsReachTheirExtents)
{
    // Half the width plus half a pixel of fringe is 5.5, so the sides reach 100 - 5.5 = 94.5 and
    // 200 + 5.5 = 205.5. A butt end adds only the fringe, 100 - 0.5 = 99.5 and 200 + 0.5 = 200.5.
    // Square and round ends add half the width as well and reach 94.5 and 205.5.
    struct Case {
        int line;
        int cap, join;
        float minX, maxX, minY, maxY;  // of the strip, fringe included (half a pixel)
    } cases[] = {
        // polyline (100,100) -> (200,100) -> (200,200), width 10
        {__LINE__, VGK_BUTT, VGK_MITER, 99.5f, 205.5f, 94.5f, 200.5f},
        {__LINE__, VGK_SQUARE, VGK_MITER, 94.5f, 205.5f, 94.5f, 205.5f},
        {__LINE__, VGK_ROUND, VGK_ROUND, 94.5f, 205.5f, 94.5f, 205.5f},
        {__LINE__, VGK_BUTT, VGK_BEVEL, 99.5f, 205.5f, 94.5f, 200.5f},
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        vgkBeginPath(ctx);
        vgkMoveTo(ctx, 100, 100);
        vgkLineTo(ctx, 200, 100);
        vgkLineTo(ctx, 200, 200);
        vgkStrokeWidth(ctx, 10);
        vgkLineCap(ctx, c.cap);
        vgkLineJoin(ctx, c.join);
        ASSERT_EQ(vgkStroke(ctx), 0);
        const Recorded &call = rec.calls.at(0);
        EXPECT_EQ(call.width, 10.0f);
        const std::vector<VgkVertex> &s = call.paths.at(0).stroke;
        // The limits start far outside any coordinate used, so the first vertex replaces them. An
        // empty strip would leave them as they are and fail the checks.
        float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
        for (const VgkVertex &v : s) {
            minX = std::fmin(minX, v.x);
            maxX = std::fmax(maxX, v.x);
            minY = std::fmin(minY, v.y);
            maxY = std::fmax(maxY, v.y);
        }
        EXPECT_NEAR(minX, c.minX, 0.01f) << "line " << c.line;
        EXPECT_NEAR(maxX, c.maxX, 0.01f) << "line " << c.line;
        EXPECT_NEAR(minY, c.minY, 0.01f) << "line " << c.line;
        EXPECT_NEAR(maxY, c.maxY, 0.01f) << "line " << c.line;
        EXPECT_EQ(backFacingInStrip(s), 0) << "line " << c.line;
    }
    // the bevel cuts the corner that the miter keeps
    rec.calls.clear();
    // The bounding box cannot tell a bevel from a miter, as both reach 205.5 and 94.5. The path is
    // therefore drawn again, still 10 wide because beginPath keeps the style.
    vgkBeginPath(ctx);
    vgkMoveTo(ctx, 100, 100);
    vgkLineTo(ctx, 200, 100);
    vgkLineTo(ctx, 200, 200);
    vgkLineJoin(ctx, VGK_BEVEL);
    ASSERT_EQ(vgkStroke(ctx), 0);
    bool corner = false;
    for (const VgkVertex &v : rec.calls.at(0).paths.at(0).stroke) {
        // Only a miter has a vertex that is far right and far up at once, near (205.5, 94.5). On a
        // bevel these two limits belong to different vertices.
        corner |= v.x > 205 && v.y < 95;
    }
    EXPECT_FALSE(corner);
}

// Curves, sharp turns and a near reversal are where the two sides of a wide strip can cross and
// turn a triangle over, which culling would show as a gap. Each join style is tried on the open
// and on the closed path.
TEST_F(VgKit, StripsStayFrontFacingOnCurvesAndTurns)
{
    const int joins[] = {VGK_MITER, VGK_ROUND, VGK_BEVEL};
    for (int join : joins) {
        rec.calls.clear();
        vgkBeginPath(ctx);
        vgkMoveTo(ctx, 50, 50);
        vgkBezierTo(ctx, 150, 0, 250, 300, 350, 50);
        vgkLineTo(ctx, 60, 300);  // a sharp turn
        vgkLineTo(ctx, 300, 310);
        vgkQuadTo(ctx, 380, 380, 200, 390);
        vgkLineTo(ctx, 195, 200);  // U-turn-like
        vgkStrokeWidth(ctx, 12);
        vgkLineJoin(ctx, join);
        vgkLineCap(ctx, VGK_ROUND);
        ASSERT_EQ(vgkStroke(ctx), 0);
        EXPECT_EQ(backFacingInStrip(rec.calls.at(0).paths.at(0).stroke), 0) << "join " << join;
        rec.calls.clear();
        // Strokes keep the path, so closing it and stroking again reuses the same points. The caps
        // are now gone and the end is joined to the start.
        vgkClosePath(ctx);
        ASSERT_EQ(vgkStroke(ctx), 0);
        EXPECT_EQ(backFacingInStrip(rec.calls.at(0).paths.at(0).stroke), 0) << "closed, join " << join;
    }
}

TEST_F(VgKit, TransformsApplyToRecordedPoints)
{
    vgkSave(ctx);
    // The last transform set is the first applied to a point. The corner (10, 10) is rotated to
    // (-10, 10), scaled to (-20, 30) and moved to (80, 80), which gives the lowest x and the
    // highest y of the bounds.
    vgkTranslate(ctx, 100, 50);
    vgkScale(ctx, 2, 3);
    vgkRotate(ctx, 3.14159265f / 2);
    vgkBeginPath(ctx);
    vgkRect(ctx, 0, 0, 10, 10);
    ASSERT_EQ(vgkFill(ctx), 0);
    // Restoring brings back the identity from before the save, which the last two checks confirm.
    // The recorded call is not affected.
    vgkRestore(ctx);
    const Recorded &call = rec.calls.at(0);
    // rotate (x, y) -> (-y, x), scale (2, 3), translate (100, 50)
    EXPECT_NEAR(call.bounds[0], 80, 1e-3);
    EXPECT_NEAR(call.bounds[1], 50, 1e-3);
    EXPECT_NEAR(call.bounds[2], 100, 1e-3);
    EXPECT_NEAR(call.bounds[3], 80, 1e-3);
    float t[6];
    vgkCurrentTransform(ctx, t);
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[4], 0);
}

TEST_F(VgKit, ArcToRoundsTheCornerTangentially)
{
    vgkBeginPath(ctx);
    vgkMoveTo(ctx, 100, 100);
    // The sides meet at (300, 100), so an arc of radius 50 touches them at (250, 100) and (300,
    // 150) and has its centre at (250, 150).
    vgkArcTo(ctx, 300, 100, 300, 300, 50);
    vgkLineTo(ctx, 300, 300);
    vgkLineTo(ctx, 100, 300);
    ASSERT_EQ(vgkFill(ctx), 0);
    // the arc's points lie on the circle around (250, 150) of radius 50
    int onArc = 0;
    for (const VgkVertex &v : rec.calls.at(0).paths.at(0).fill) {
        float d = std::hypot(v.x - 250, v.y - 150);
        // Keeps only vertices above and to the right of the centre, which are those of the arc.
        // The half pixel leaves out the two points where it meets the straight sides.
        if (v.x > 250.5f && v.y < 149.5f) {
            // The fan is inset by half a pixel, so its vertices are about 49.5 from the centre,
            // within the 0.6 allowed.
            EXPECT_NEAR(d, 50, 0.6f);
            onArc++;
        }
    }
    // A plain corner or a single cut would give too few vertices here, so this also keeps the loop
    // from passing without checking anything.
    EXPECT_GT(onArc, 3);
}

TEST_F(VgKit, BadInputDrawsNothingAndNeverGrowsWithoutBound)
{
    const float nan = std::nanf(""), inf = INFINITY;
    vgkBeginPath(ctx);
    // Bad coordinates do not make the fill fail: it answers 0, and the loop further down checks
    // that nothing recorded is infinite or not a number.
    vgkMoveTo(ctx, nan, 0);
    vgkLineTo(ctx, inf, 5);
    vgkLineTo(ctx, 10, 10);
    EXPECT_EQ(vgkFill(ctx), 0);
    EXPECT_EQ(vgkStroke(ctx), 0);
    vgkBeginPath(ctx);
    vgkRect(ctx, 10, 10, 0, 0);  // empty rectangle
    EXPECT_EQ(vgkFill(ctx), 0);
    vgkBeginPath(ctx);
    vgkCircle(ctx, 10, 10, -5);  // negative radius: a circle either way round
    EXPECT_EQ(vgkFill(ctx), 0);
    vgkBeginPath(ctx);
    EXPECT_EQ(vgkFill(ctx), 0);  // empty path
    EXPECT_EQ(vgkStroke(ctx), 0);
    // The path is still the empty one begun above. Unlike a bad coordinate, an angle that is not a
    // number makes the next fill answer -1.
    vgkArc(ctx, 0, 0, 10, nan, 1, VGK_CW);
    EXPECT_EQ(vgkFill(ctx), -1);
    for (const Recorded &call : rec.calls) {
        for (const RecordedPath &p : call.paths) {
            for (const VgkVertex &v : p.fill) {
                EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
            }
            for (const VgkVertex &v : p.stroke) {
                EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
            }
        }
    }
    // ten million points fail the call instead of growing the arrays
    rec.calls.clear();
    vgkBeginPath(ctx);
    vgkMoveTo(ctx, 0, 0);
    // The points walk along rows of 400 and then wrap, so neighbours always differ and cannot be
    // merged as duplicates, which would keep the path short.
    for (int i = 0; i < 10000000; i++) {
        vgkLineTo(ctx, static_cast<float>(i % 400), static_cast<float>((i / 400) % 400));
    }
    EXPECT_EQ(vgkFill(ctx), -1);
    EXPECT_EQ(vgkStroke(ctx), -1);
    // A path that is too long is refused whole, so no shortened version of it reaches the
    // renderer.
    EXPECT_TRUE(rec.calls.empty());
    // beginPath must clear the failure along with the points, or every later drawing would be
    // refused too.
    vgkBeginPath(ctx);
    vgkRect(ctx, 0, 0, 5, 5);
    EXPECT_EQ(vgkFill(ctx), 0);  // the next path works again
}

// The same line is stroked three times, and the width passed to the renderer, 7, 3, 3, tells which
// state was current each time.
TEST_F(VgKit, StateStackKeepsPaintsAndStyle)
{
    vgkStrokeWidth(ctx, 3);
    vgkSave(ctx);
    vgkStrokeWidth(ctx, 7);
    vgkBeginPath(ctx);
    vgkMoveTo(ctx, 0, 0);
    vgkLineTo(ctx, 10, 0);
    vgkStroke(ctx);
    vgkRestore(ctx);
    // No new path is begun, so this repeats the line with the restored width. The path itself is
    // not part of the saved state.
    vgkStroke(ctx);
    vgkRestore(ctx);  // below the bottom: stays
    vgkStroke(ctx);
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0].width, 7);
    EXPECT_EQ(rec.calls[1].width, 3);
    EXPECT_EQ(rec.calls[2].width, 3);
    // Saves and restores are both 40, more than the stack holds in either direction, so both ends
    // of it are tried.
    for (int i = 0; i < 40; i++) {
        vgkSave(ctx);  // past the 32 states: ignored, no overflow
    }
    for (int i = 0; i < 40; i++) {
        vgkRestore(ctx);
    }
    // Hue 0 with full saturation and half lightness is pure red.
    VgkColor c = vgkHSLA(0.0f, 1.0f, 0.5f, 255);
    EXPECT_NEAR(c.r, 1, 1e-6);
    EXPECT_NEAR(c.g, 0, 1e-6);
    EXPECT_NEAR(c.b, 0, 1e-6);
}

TEST_F(VgKit, WithoutAntiAliasingThereAreNoFringes)
{
    // This test needs a second context without antialiasing, so it has a recorder of its own and
    // deletes the context itself before that recorder goes out of scope.
    Recorder plain;
    VgkContext *noaa = makeContext(&plain, false);
    vgkBeginPath(noaa);
    vgkRect(noaa, 10, 10, 20, 20);
    vgkFill(noaa);
    vgkStrokeWidth(noaa, 4);
    vgkStroke(noaa);
    const RecordedPath &fill = plain.calls.at(0).paths.at(0);
    // For a fill the stroke array holds the fringe, so it is empty here, and the fan is not inset:
    // its first corner stays at exactly 10.
    EXPECT_EQ(fill.stroke.size(), 0u);
    EXPECT_EQ(fill.fill[0].x, 10.0f);
    float maxX = 0;
    for (const VgkVertex &v : plain.calls.at(1).paths.at(0).stroke) {
        maxX = std::fmax(maxX, v.x);
    }
    // The right edge is at 10 + 20 = 30 and half of the width 4 adds 2.
    EXPECT_EQ(maxX, 32.0f);  // half the width, no fringe
    vgkDeleteInternal(noaa);
}

} // namespace

namespace {

TEST_F(VgKit, ArcDirectionAndRoundedRectangles)
{
    // Both rows go from angle 0 to a quarter turn. With y downward the clockwise slice stays where
    // x and y are positive, so its minimum is the centre, 0. The other way is three quarters of a
    // turn through -y and -x and reaches -100 on both axes.
    struct Case {
        int line;
        int dir;
        float minX, minY;  // bounds of the pie slice from (0, 0)
    } cases[] = {
        {__LINE__, VGK_CW, 0, 0},         // clockwise on screen: the short way through (+, +)
        {__LINE__, VGK_CCW, -100, -100},  // the long way round
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        vgkBeginPath(ctx);
        // Starting at the centre makes the arc begin with a line to (100, 0), and closing the path
        // adds the other straight side of the slice.
        vgkMoveTo(ctx, 0, 0);
        vgkArc(ctx, 0, 0, 100, 0, 3.14159265f / 2, c.dir);
        vgkClosePath(ctx);
        ASSERT_EQ(vgkFill(ctx), 0);
        EXPECT_NEAR(rec.calls.at(0).bounds[0], c.minX, 0.5f) << "line " << c.line;
        EXPECT_NEAR(rec.calls.at(0).bounds[1], c.minY, 0.5f) << "line " << c.line;
    }
    rec.calls.clear();
    vgkBeginPath(ctx);
    // The radii go round from the top left: 0, 20 at the top right, 0, and 30 at the bottom left,
    // so square and round corners are mixed in one shape.
    vgkRoundedRectVarying(ctx, 10, 10, 100, 60, 0, 20, 0, 30);
    ASSERT_EQ(vgkFill(ctx), 0);
    const Recorded &call = rec.calls.at(0);
    EXPECT_EQ(call.bounds[0], 10);
    EXPECT_EQ(call.bounds[3], 70);
    EXPECT_EQ(call.paths.at(0).convex, 1);
    // The first flag starts false and needs one matching vertex, the second starts true and is
    // lost by one vertex that is too close.
    bool squareTopLeft = false, roundBottomLeft = true;
    for (const VgkVertex &v : call.paths.at(0).fill) {
        // A square corner leaves one vertex at (10, 10) moved inward by half a pixel on both axes.
        squareTopLeft |= std::fabs(v.x - 10.5f) < 0.01f && std::fabs(v.y - 10.5f) < 0.01f;
        // the bottom-left corner of radius 30 keeps the fill away from (10, 70)
        roundBottomLeft &= std::hypot(v.x - 10, v.y - 70) > 8;
    }
    EXPECT_TRUE(squareTopLeft);
    EXPECT_TRUE(roundBottomLeft);
}

} // namespace
