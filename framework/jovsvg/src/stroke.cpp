/*
 * stroke.cpp -- stroke outlines: flattening a shape's paths for stroking,
 * cutting them into dashes, computing the extrusion and join kind of every
 * point, and emitting the outline edges with miter, round and bevel joins
 * and butt, round and square caps. The sweep that fills them is raster.cpp.
 */
#include "svg_internal.h"

#include <jovsal/mem.h>

#include <math.h>
#include <string.h>

namespace {

// Written to float precision; roundJoin relies on 6.2831855f being twice this value when it wraps
// angles.
constexpr float kPi = 3.1415927f;
/* Round caps and joins never use more segments than this, whatever the width. */
constexpr int kMaxRoundDivisions = 256;
/* A dash period below this many pixels draws the stroke solid. */
constexpr float kMinDashPeriod = 0.1f;
/* At most this many dash pieces per path. */
constexpr int kMaxDashPieces = 100000;

struct Pt {
    float x, y;
};

// Builds the outline as one loop that runs forward along the right border and back along the left
// one. left and right hold the last point of each border, h is half the stroke width and ncap the
// number of points on a half circle. Each join takes its edges from left and right and then moves
// them on, so caps and joins must be called in path order.
struct Outline {
    JovSVGRasterState *r = nullptr;
    Pt left{0, 0}, right{0, 0};
    float h = 0;
    int ncap = 2;

    // A horizontal edge crosses no scanline, so it is dropped here and the callers need not test
    // for it.
    void edge(Pt a, Pt b)
    {
        if (a.y != b.y)
            JovSVG_pushEdge(r, a.x, a.y, b.x, b.y);
    }

    // (dx, dy) is the unit direction leading from the cap into the stroke, and shift moves the cap
    // line the opposite way: 0 gives a butt cap, h a square one. A start cap passes connect false
    // because no border exists yet; an end cap passes true to tie both borders to the cap line.
    void buttCap(const JovSVGFlatPoint &p, float dx, float dy, bool connect, float shift)
    {
        float px = p.x - dx * shift, py = p.y - dy * shift;
        float dlx = dy, dly = -dx;
        Pt l{px - dlx * h, py - dly * h}, rr{px + dlx * h, py + dly * h};
        edge(l, rr);
        if (connect) {
            edge(left, l);
            edge(rr, right);
        }
        left = l;
        right = rr;
    }

    void roundCap(const JovSVGFlatPoint &p, float dx, float dy, bool connect)
    {
        float dlx = dy, dly = -dx;
        Pt first{0, 0}, last{0, 0}, previous{0, 0};
        for (int i = 0; i < ncap; i++) {
            // The angle runs from 0, which is the left border point, through the tip at p - d * h,
            // to pi, the right border point. ncap must be at least 2 or this divides by zero.
            float a = (float)i / (float)(ncap - 1) * kPi;
            float ax = cosf(a) * h, ay = sinf(a) * h;
            Pt q{p.x - dlx * ax - dx * ay, p.y - dly * ax - dy * ay};
            if (i > 0)
                edge(previous, q);
            else
                first = q;
            previous = last = q;
        }
        if (connect) {
            edge(left, first);
            edge(last, right);
        }
        left = first;
        right = last;
    }

    // Both borders get two points, one square to each segment. The outer side is cut off flat, and
    // on the inner side the extra edge merely overlaps the stroke.
    void bevelJoin(const JovSVGFlatPoint &p0, const JovSVGFlatPoint &p1)
    {
        float dlx0 = p0.dy, dly0 = -p0.dx, dlx1 = p1.dy, dly1 = -p1.dx;
        Pt l0{p1.x - dlx0 * h, p1.y - dly0 * h}, r0{p1.x + dlx0 * h, p1.y + dly0 * h};
        Pt l1{p1.x - dlx1 * h, p1.y - dly1 * h}, r1{p1.x + dlx1 * h, p1.y + dly1 * h};
        edge(l0, left);
        edge(l1, l0);
        edge(right, r0);
        edge(r0, r1);
        left = l1;
        right = r1;
    }

    void miterJoin(const JovSVGFlatPoint &p0, const JovSVGFlatPoint &p1)
    {
        float dlx0 = p0.dy, dly0 = -p0.dx, dlx1 = p1.dy, dly1 = -p1.dx;
        // kPointLeft means the left border is on the outside of the turn. The outer border goes to
        // the single miter tip, p1 offset by dm, while the inner one gets two points as in a
        // bevel. Going along +x and then turning to -y gives dm = (-1, -1), so the left tip lies
        // at p1 + (h, h).
        if (p1.flags & kPointLeft) {
            Pt l{p1.x - p1.dmx * h, p1.y - p1.dmy * h};
            edge(l, left);
            Pt r0{p1.x + dlx0 * h, p1.y + dly0 * h}, r1{p1.x + dlx1 * h, p1.y + dly1 * h};
            edge(right, r0);
            edge(r0, r1);
            left = l;
            right = r1;
        } else {
            Pt l0{p1.x - dlx0 * h, p1.y - dly0 * h}, l1{p1.x - dlx1 * h, p1.y - dly1 * h};
            edge(l0, left);
            edge(l1, l0);
            Pt rr{p1.x + p1.dmx * h, p1.y + p1.dmy * h};
            edge(right, rr);
            left = l1;
            right = rr;
        }
    }

    void roundJoin(const JovSVGFlatPoint &p0, const JovSVGFlatPoint &p1)
    {
        // These are the angles of the two segment normals (dy, -dx); both borders are swept around
        // p1 from the first to the second.
        float a0 = atan2f(-p0.dx, p0.dy), a1 = atan2f(-p1.dx, p1.dy);
        float d = a1 - a0;
        // The two steps bring the difference into -pi..pi so that the join takes the short way
        // round: -0.5 becomes 5.78 and then -0.5 again, while -4 becomes 2.28 and stays.
        if (d < kPi)
            d += 6.2831855f;
        if (d > kPi)
            d -= 6.2831855f;
        // The points are shared out in proportion to the turn: 1 radian with ncap 10 gives
        // ceil(3.18) = 4. The lower bound of 2 keeps the division by n - 1 valid, and the upper
        // bound cannot undo it since ncap is at least 2.
        int n = (int)ceilf(fabsf(d) / kPi * (float)ncap);
        if (n < 2)
            n = 2;
        if (n > ncap)
            n = ncap;
        for (int i = 0; i < n; i++) {
            float a = a0 + (float)i / (float)(n - 1) * d;
            float ax = cosf(a) * h, ay = sinf(a) * h;
            Pt l{p1.x - ax, p1.y - ay}, rr{p1.x + ax, p1.y + ay};
            edge(l, left);
            edge(right, rr);
            left = l;
            right = rr;
        }
    }

    // One point per border, at the averaged normal, is enough where the path bends without a
    // corner.
    void straightJoin(const JovSVGFlatPoint &p1)
    {
        Pt l{p1.x - p1.dmx * h, p1.y - p1.dmy * h}, rr{p1.x + p1.dmx * h, p1.y + p1.dmy * h};
        edge(l, left);
        edge(right, rr);
        left = l;
        right = rr;
    }
};

// Fills the direction, extrusion and flags that the joins of Outline read. Neighbours wrap around,
// as a closed path needs; for an open one the wrapped values land on the end points, which
// outlineStroke draws as caps from the coordinates alone.
void computeJoins(JovSVGFlatPoint *pts, int32_t n, float miterLimit, int join)
{
    for (int32_t i = 0; i < n; i++) {
        JovSVGFlatPoint &p = pts[i];
        const JovSVGFlatPoint &q = pts[(i + 1) % n];
        p.dx = q.x - p.x;
        p.dy = q.y - p.y;
        p.len = sqrtf(p.dx * p.dx + p.dy * p.dy);
        // Shorter segments keep their tiny unnormalised direction, which avoids dividing by zero.
        if (p.len > 1e-6f) {
            p.dx /= p.len;
            p.dy /= p.len;
        }
    }
    // A separate pass, because the first point needs the direction of the last one.
    for (int32_t i = 0; i < n; i++) {
        const JovSVGFlatPoint &p0 = pts[(i + n - 1) % n];
        JovSVGFlatPoint &p1 = pts[i];
        float dlx0 = p0.dy, dly0 = -p0.dx, dlx1 = p1.dy, dly1 = -p1.dx;
        // The average of two unit normals has length cos(t/2) for a turn of t, so dividing by its
        // square r2 gives the miter length 1/cos(t/2). A right angle has r2 = 0.5, and dm grows to
        // length 1.41. Near a full reversal r2 approaches 0, hence the cap on s.
        p1.dmx = (dlx0 + dlx1) * 0.5f;
        p1.dmy = (dly0 + dly1) * 0.5f;
        float r2 = p1.dmx * p1.dmx + p1.dmy * p1.dmy;
        if (r2 > 1e-6f) {
            float s = 1.0f / r2;
            if (s > 600.0f)
                s = 600.0f;
            p1.dmx *= s;
            p1.dmy *= s;
        }
        // Only the corner mark comes from the flattening; the other two bits are worked out afresh
        // here.
        p1.flags &= kPointCorner;
        if (p1.dx * p0.dy - p0.dx * p1.dy > 0)
            p1.flags |= kPointLeft;
        // r2 * limit * limit < 1 says that the miter length 1/sqrt(r2) exceeds the limit. With a
        // limit of 4 a right angle gives 8 and keeps its miter.
        if ((p1.flags & kPointCorner) && (r2 * miterLimit * miterLimit < 1.0f || join == 1 || join == 2))
            p1.flags |= kPointBevel;
    }
}

// Needs n of at least 2 and points already treated by computeJoins with the same join. An open
// path goes start cap, inner joins, end cap; a closed one joins at every point and has no caps.
void outlineStroke(JovSVGRasterState *r, JovSVGFlatPoint *pts, int32_t n, bool closed, int join,
                   int cap, float w)
{
    Outline o;
    o.r = r;
    o.h = w * 0.5f;
    float ratio = o.h / (o.h + 0.25f);
    float divisions = ceilf(kPi / (2.0f * acosf(ratio)));
    // The negated test also catches infinity and NaN, which a huge width can produce when ratio
    // rounds to 1, before the conversion to int. A half width of 5 gives ratio 0.952 and 5.07
    // divisions, so ncap is 6.
    o.ncap = !(divisions < (float)kMaxRoundDivisions) ? kMaxRoundDivisions : (int)divisions;
    if (o.ncap < 2)
        o.ncap = 2;
    int32_t p0, p1, startJoint, endJoint;
    Pt firstLeft{0, 0}, firstRight{0, 0};
    if (closed) {
        p0 = n - 1;
        p1 = 0;
        startJoint = 0;
        endJoint = n;
        float dx = pts[p1].x - pts[p0].x, dy = pts[p1].y - pts[p0].y;
        float len = sqrtf(dx * dx + dy * dy);
        if (len > 1e-6f)
            dx /= len, dy /= len;
        // A closed outline starts in the middle of the segment from the last point to the first,
        // so that the first point gets an ordinary join and the ends meet on a straight stretch.
        float mx = pts[p0].x + dx * len * 0.5f, my = pts[p0].y + dy * len * 0.5f;
        o.left = firstLeft = Pt{mx - dy * o.h, my + dx * o.h};
        o.right = firstRight = Pt{mx + dy * o.h, my - dx * o.h};
    } else {
        p0 = 0;
        p1 = 1;
        startJoint = 1;
        endJoint = n - 1;
        float dx = pts[1].x - pts[0].x, dy = pts[1].y - pts[0].y;
        float len = sqrtf(dx * dx + dy * dy);
        if (len > 1e-6f)
            dx /= len, dy /= len;
        if (cap == 0)
            o.buttCap(pts[0], dx, dy, false, 0);
        else if (cap == 2)
            o.buttCap(pts[0], dx, dy, false, o.h);
        else
            o.roundCap(pts[0], dx, dy, false);
    }
    for (int32_t j = startJoint; j < endJoint; j++) {
        const JovSVGFlatPoint &a = pts[p0], &b = pts[p1];
        if (b.flags & kPointCorner) {
            if (join == 1)
                o.roundJoin(a, b);
            else if (join == 2 || (b.flags & kPointBevel))
                o.bevelJoin(a, b);
            else
                o.miterJoin(a, b);
        } else {
            o.straightJoin(b);
        }
        p0 = p1;
        p1 = (p1 + 1) % n;
    }
    if (closed) {
        o.edge(firstLeft, o.left);
        o.edge(o.right, firstRight);
    } else {
        const JovSVGFlatPoint &last = pts[n - 1], &prev = pts[n - 2];
        float dx = last.x - prev.x, dy = last.y - prev.y;
        float len = sqrtf(dx * dx + dy * dy);
        if (len > 1e-6f)
            dx /= len, dy /= len;
        // The end cap looks back along the path, which exchanges its left and right. Without the
        // swap the connecting edges would cross the stroke.
        Pt l = o.left;
        o.left = o.right;
        o.right = l;
        if (cap == 0)
            o.buttCap(last, -dx, -dy, true, 0);
        else if (cap == 2)
            o.buttCap(last, -dx, -dy, true, o.h);
        else
            o.roundCap(last, -dx, -dy, true);
    }
}

// Adds a point with all its fields as they are, doubling the array when full. The array and its
// capacity change only after a successful growth; otherwise failed is set and the count stays.
bool appendCopy(JovSVGRasterState *r, const JovSVGFlatPoint &p)
{
    if (r->pointCount + 1 > r->pointCapacity) {
        int32_t c = r->pointCapacity ? r->pointCapacity * 2 : 64;
        auto *np = (JovSVGFlatPoint *)JovMem_realloc(r->points, sizeof(JovSVGFlatPoint) * (size_t)c);
        if (!np) {
            r->failed = true;
            return false;
        }
        r->points = np;
        r->pointCapacity = c;
    }
    r->points[r->pointCount++] = p;
    return true;
}

// Dashes are stroked as open paths even when they come from a closed one, so both ends get caps.
void emitPiece(JovSVGRasterState *r, JovSVGShape *shape, float w)
{
    computeJoins(r->points, r->pointCount, shape->miterLimit, shape->lineJoin);
    outlineStroke(r, r->points, r->pointCount, false, shape->lineJoin, shape->lineCap, w);
}

// Walks the flattened path, collecting points in r->points until the current dash length is used
// up, then strokes them or drops them as a gap. The caller has made sure that the dash period is
// above zero.
void dashPath(JovSVGRasterState *r, JovSVGShape *shape, bool closed, float w, float e)
{
    if (closed && !appendCopy(r, r->points[0]))
        return;
    if (r->pointCount > r->point2Capacity) {
        auto *np = (JovSVGFlatPoint *)JovMem_realloc(r->points2,
                                                     sizeof(JovSVGFlatPoint) * (size_t)r->pointCount);
        if (!np) {
            r->failed = true;
            return;
        }
        r->points2 = np;
        r->point2Capacity = r->pointCount;
    }
    // The walk reads from this copy because r->points is reused for every piece.
    memcpy(r->points2, r->points, sizeof(JovSVGFlatPoint) * (size_t)r->pointCount);
    r->point2Count = r->pointCount;
    int count = shape->dashCount;
    float total = 0;
    for (int i = 0; i < count; i++)
        total += shape->dashLengths[i];
    // An odd list is run through twice per period so that dashes and gaps alternate: 5, 3, 2 gives
    // a total of 20 and a cycle of six entries.
    if (count & 1)
        total *= 2;
    auto length = [&](int k) { return shape->dashLengths[k % count]; };
    int cycle = count & 1 ? count * 2 : count;
    float p = fmodf(shape->dashOffset, total);
    // fmodf keeps the sign of the offset: -3 with a total of 10 becomes 7.
    if (p < 0)
        p += total;
    int k = 0;
    // Finds the entry the offset falls in and what is left of p inside it: 7 with lengths 5, 3
    // ends at k = 1 and p = 2. The guard stops after one cycle should rounding leave p too large.
    for (int guard = 0; p > length(k) && guard < cycle; guard++) {
        p -= length(k);
        k = (k + 1) % cycle;
    }
    // Dash lengths are in the shape's units while the points are already in pixels, hence the
    // factor e.
    float L = (length(k) - p) * e;
    bool drawing = true;
    float t = 0;
    JovSVGFlatPoint cur = r->points2[0];
    r->pointCount = 0;
    appendCopy(r, cur);
    int pieces = 0;
    // j moves on only when a segment is used up, so one long segment can be cut many times. From x
    // = 0 to 10 with lengths of 4, the cuts fall at 4 and 8, and the last 2 pixels count towards
    // the next piece.
    for (int32_t j = 1; j < r->point2Count && !r->failed;) {
        const JovSVGFlatPoint &pj = r->points2[j];
        float dx = pj.x - cur.x, dy = pj.y - cur.y;
        float dist = sqrtf(dx * dx + dy * dy);
        if (t + dist > L) {
            float f = dist > 0 ? (L - t) / dist : 0;
            JovSVGFlatPoint cut = cur;
            cut.x = cur.x + dx * f;
            cut.y = cur.y + dy * f;
            cut.flags = kPointCorner;
            JovSVG_pushFlatPoint(r, cut.x, cut.y, kPointCorner);
            if (r->pointCount > 1 && drawing)
                emitPiece(r, shape, w);
            // Gaps count as well as dashes; at the limit the rest of the path is left undrawn.
            if (++pieces >= kMaxDashPieces)
                return;
            drawing = !drawing;
            k = (k + 1) % cycle;
            L = length(k) * e;
            cur = cut;
            t = 0;
            r->pointCount = 0;
            appendCopy(r, cur);
        } else {
            t += dist;
            cur = pj;
            appendCopy(r, cur);
            j++;
        }
    }
    // The path may end inside a dash, which still has to be stroked. Two points are needed because
    // outlineStroke reads pts[1].
    if (r->pointCount > 1 && drawing && !r->failed)
        emitPiece(r, shape, w);
}

} // namespace

void JovSVG_flattenStroke(JovSVGRasterState *r, JovSVGShape *shape, const float *m, float w,
                          float e)
{
    float period = 0;
    for (int i = 0; i < shape->dashCount; i++)
        period += shape->dashLengths[i];
    if (shape->dashCount & 1)
        period *= 2;
    // Besides tiny periods this turns away all-zero and infinite ones, so dashPath never takes a
    // remainder by zero.
    bool dashed = shape->dashCount > 0 && period * e >= kMinDashPeriod && isfinite(period * e);
    for (JovSVGPath *path = shape->firstPath; path && !r->failed; path = path->next) {
        r->pointCount = 0;
        const float *p = path->points;
        // The map is applied before flattening, so the curve tolerance and the stroke width w both
        // work in destination pixels.
        auto map = [m](float x, float y, float &ox, float &oy) {
            ox = m[0] * x + m[1] * y + m[4];
            oy = m[2] * x + m[3] * y + m[5];
        };
        float px, py;
        map(p[0], p[1], px, py);
        JovSVG_pushFlatPoint(r, px, py, kPointCorner);
        // After the start point each cubic takes three points: 7 points give i = 1 and 4. An
        // incomplete group at the end is ignored.
        for (int32_t i = 1; i + 2 < path->pointCount; i += 3) {
            float x1, y1, x2, y2, x3, y3;
            map(p[2 * i], p[2 * i + 1], x1, y1);
            map(p[2 * i + 2], p[2 * i + 3], x2, y2);
            map(p[2 * i + 4], p[2 * i + 5], x3, y3);
            JovSVG_subdivideCubic(r, px, py, x1, y1, x2, y2, x3, y3, 0, kPointCorner);
            px = x3, py = y3;
        }
        if (r->failed || r->pointCount < 2)
            continue;
        bool closed = path->closed != 0;
        const JovSVGFlatPoint &first = r->points[0], &last = r->points[r->pointCount - 1];
        float dx = last.x - first.x, dy = last.y - first.y;
        // An end that meets the start within distTol makes the path closed even if it was not
        // marked so. The duplicate point is dropped, since it would leave a closing segment of
        // almost no length and spoil the join there.
        if (dx * dx + dy * dy < r->distTol * r->distTol) {
            r->pointCount--;
            closed = true;
        }
        if (r->pointCount < 2)
            continue;
        if (!dashed) {
            computeJoins(r->points, r->pointCount, shape->miterLimit, shape->lineJoin);
            outlineStroke(r, r->points, r->pointCount, closed, shape->lineJoin, shape->lineCap, w);
        } else {
            dashPath(r, shape, closed, w, e);
        }
    }
}
