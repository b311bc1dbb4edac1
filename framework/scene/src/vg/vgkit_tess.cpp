/*
 * vgkit_tess.cpp -- the vector kit's geometry: recorded path commands are
 * flattened into point lists (curves subdivided until they deviate less
 * than the tessellation tolerance), windings are enforced (solid paths run
 * counter-clockwise on screen, which is the renderer's front face, holes
 * clockwise), and the points become the triangle fans of fills and the
 * triangle strips of anti-aliased fringes and strokes with caps and joins.
 *
 * Coordinates are y-down. For a segment of direction d the normal
 * n = (d.y, -d.x) points into the filled side of a solid path. Strip
 * vertices come in pairs (p + n*w, p - n*w) along the path: that order
 * keeps every strip triangle front-facing, which the renderer relies on
 * because it draws strips with back faces culled.
 */
#include "vgkit_int.h"

#include <cmath>

using vgk::Point;

namespace {

constexpr float kPi = 3.14159265358979323846f;

bool equalPoints(float x1, float y1, float x2, float y2, float tol)
{
    float dx = x2 - x1, dy = y2 - y1;
    return dx * dx + dy * dy < tol * tol;
}

float normalize(float *x, float *y)
{
    float d = std::sqrt((*x) * (*x) + (*y) * (*y));
    if (d > 1e-6f) {
        float id = 1.0f / d;
        *x *= id;
        *y *= id;
    }
    return d;
}

/* Segments of an arc of radius r and angle arc so that chords stay within tol. */
int curveDivs(float r, float arc, float tol)
{
    float da = std::acos(r / (r + tol)) * 2.0f;
    if (!(da > 1e-3f)) {
        da = 1e-3f;
    }
    int n = static_cast<int>(std::ceil(arc / da));
    return n < 2 ? 2 : (n > 64 ? 64 : n);
}

struct Flattener {
    VgkContext *ctx;
    bool ok = true;

    VgkPath *lastPath() { return ctx->paths.count > 0 ? &ctx->paths.data[ctx->paths.count - 1] : nullptr; }

    void addPath()
    {
        VgkPath path = {};
        path.first = ctx->points.count;
        path.winding = VGK_CCW;
        ok = ok && ctx->paths.push(path);
    }

    void addPoint(float x, float y, unsigned char flags)
    {
        VgkPath *path = lastPath();
        if (path == nullptr || !std::isfinite(x) || !std::isfinite(y)) {
            return;  // points outside the numbers are left out
        }
        if (path->count > 0) {
            Point *pt = &ctx->points.data[ctx->points.count - 1];
            if (equalPoints(pt->x, pt->y, x, y, ctx->distTol)) {
                pt->flags |= flags;
                return;
            }
        }
        Point pt = {};
        pt.x = x;
        pt.y = y;
        pt.flags = flags;
        if (!ctx->points.push(pt)) {
            ok = false;
            return;
        }
        path->count++;
    }

    /* Subdivides the cubic until it is flat within the tolerance (depth 10 at most). */
    void bezier(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int level)
    {
        if (level > 10 || !ok) {
            return;
        }
        float dx = x4 - x1, dy = y4 - y1;
        float d2 = std::fabs((x2 - x4) * dy - (y2 - y4) * dx);
        float d3 = std::fabs((x3 - x4) * dy - (y3 - y4) * dx);
        if (!((d2 + d3) * (d2 + d3) >= ctx->tessTol * (dx * dx + dy * dy))) {
            addPoint(x4, y4, level == 0 ? vgk::kCorner : 0);
            return;
        }
        float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
        float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
        float x34 = (x3 + x4) * 0.5f, y34 = (y3 + y4) * 0.5f;
        float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
        float x234 = (x23 + x34) * 0.5f, y234 = (y23 + y34) * 0.5f;
        float x1234 = (x123 + x234) * 0.5f, y1234 = (y123 + y234) * 0.5f;
        bezier(x1, y1, x12, y12, x123, y123, x1234, y1234, level + 1);
        bezier(x1234, y1234, x234, y234, x34, y34, x4, y4, level + 1);
    }

    void run()
    {
        const float *c = ctx->commands.data;
        int n = ctx->commands.count;
        for (int i = 0; i < n && ok;) {
            switch (static_cast<int>(c[i])) {
            case vgk::kMoveTo:
                addPath();
                addPoint(c[i + 1], c[i + 2], vgk::kCorner);
                i += 3;
                break;
            case vgk::kLineTo:
                if (lastPath() == nullptr) {
                    addPath();
                }
                addPoint(c[i + 1], c[i + 2], vgk::kCorner);
                i += 3;
                break;
            case vgk::kBezierTo: {
                if (lastPath() == nullptr || ctx->points.count == 0 || lastPath()->count == 0) {
                    addPath();
                    addPoint(c[i + 5], c[i + 6], vgk::kCorner);
                } else {
                    const Point *last = &ctx->points.data[ctx->points.count - 1];
                    bezier(last->x, last->y, c[i + 1], c[i + 2], c[i + 3], c[i + 4], c[i + 5], c[i + 6], 0);
                }
                i += 7;
                break;
            }
            case vgk::kClose:
                if (VgkPath *path = lastPath()) {
                    path->closed = 1;
                }
                i += 1;
                break;
            default: /* winding */
                if (VgkPath *path = lastPath()) {
                    path->winding = static_cast<int>(c[i + 1]);
                }
                i += 2;
                break;
            }
        }
    }
};

float polyArea(const Point *pts, int npts)
{
    double area = 0;
    for (int i = 2; i < npts; i++) {
        const Point &a = pts[0], &b = pts[i - 1], &c = pts[i];
        area += (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y) -
                (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y);
    }
    /* The sign is that of the y-down shoelace sum: negative runs
     * counter-clockwise on screen. */
    return static_cast<float>(-area * 0.5);
}

void reversePoints(Point *pts, int npts)
{
    for (int i = 0, j = npts - 1; i < j; i++, j--) {
        Point tmp = pts[i];
        pts[i] = pts[j];
        pts[j] = tmp;
    }
}

/* Closes, orients and measures each flattened path; the bounds of all. */
void finishPaths(VgkContext *ctx)
{
    float *b = ctx->bounds;
    b[0] = b[1] = 1e6f;
    b[2] = b[3] = -1e6f;
    for (int j = 0; j < ctx->paths.count; j++) {
        VgkPath *path = &ctx->paths.data[j];
        Point *pts = &ctx->points.data[path->first];
        if (path->count > 1) {
            const Point &p0 = pts[path->count - 1], &p1 = pts[0];
            if (equalPoints(p0.x, p0.y, p1.x, p1.y, ctx->distTol)) {
                path->count--;
                path->closed = 1;
            }
        }
        if (path->count > 2) {
            float area = polyArea(pts, path->count);
            bool wantSolid = path->winding != VGK_CW;
            if ((wantSolid && area > 0.0f) || (!wantSolid && area < 0.0f)) {
                reversePoints(pts, path->count);
            }
        }
        for (int i = 0; i < path->count; i++) {
            Point *p0 = &pts[i];
            Point *p1 = &pts[(i + 1) % path->count];
            p0->dx = p1->x - p0->x;
            p0->dy = p1->y - p0->y;
            p0->len = normalize(&p0->dx, &p0->dy);
            b[0] = std::fmin(b[0], p0->x);
            b[1] = std::fmin(b[1], p0->y);
            b[2] = std::fmax(b[2], p0->x);
            b[3] = std::fmax(b[3], p0->y);
        }
    }
}

/* Miter vectors, bevel flags and convexity of every path for an offset of w. */
void calculateJoins(VgkContext *ctx, float w, float miterLimit)
{
    for (int j = 0; j < ctx->paths.count; j++) {
        VgkPath *path = &ctx->paths.data[j];
        Point *pts = &ctx->points.data[path->first];
        int n = path->count;
        int leftTurns = 0;
        double turning = 0;
        path->nbevel = 0;
        for (int i = 0; i < n; i++) {
            Point *p0 = &pts[(i + n - 1) % n];
            Point *p1 = &pts[i];
            float n0x = p0->dy, n0y = -p0->dx, n1x = p1->dy, n1y = -p1->dx;
            p1->dmx = (n0x + n1x) * 0.5f;
            p1->dmy = (n0y + n1y) * 0.5f;
            float dmr2 = p1->dmx * p1->dmx + p1->dmy * p1->dmy;
            if (dmr2 > 1e-6f) {
                float scale = 1.0f / dmr2;
                scale = scale > 600.0f ? 600.0f : scale;
                p1->dmx *= scale;
                p1->dmy *= scale;
            }
            p1->flags &= vgk::kCorner;
            float cross = p0->dx * p1->dy - p0->dy * p1->dx;
            float dot = p0->dx * p1->dx + p0->dy * p1->dy;
            turning += std::atan2(static_cast<double>(cross), static_cast<double>(dot));
            if (cross > 1e-6f) {
                leftTurns++;  // a reflex corner of a solid path
                p1->flags |= vgk::kLeft;
            }
            if (w > 0.0f && dmr2 * miterLimit * miterLimit < 1.0f) {
                p1->flags |= vgk::kBevel;
                path->nbevel++;
            }
        }
        path->convex = n >= 3 && leftTurns == 0 && std::fabs(turning + 2.0 * kPi) < 0.1 ? 1 : 0;
    }
}

VgkVertex vertex(float x, float y, float u, float v) { return {x, y, u, v}; }

} // namespace

namespace vgk {

bool flattenPaths(VgkContext *ctx)
{
    if (ctx->cacheValid) {
        return true;
    }
    ctx->points.clear();
    ctx->paths.clear();
    Flattener flattener{ctx};
    flattener.run();
    if (!flattener.ok) {
        return false;
    }
    finishPaths(ctx);
    ctx->stats.points = ctx->points.count;
    ctx->stats.paths = ctx->paths.count;
    ctx->cacheValid = true;
    return true;
}

/* Fill fans (inset by half a fringe on a convex shape) and fringe strips
 * from half a fringe inside (full coverage, u 0.5) to half a fringe
 * outside (none, u 0). w is the fringe width, 0 without anti-aliasing. */
bool expandFill(VgkContext *ctx, float w, int, float miterLimit)
{
    float woff = 0.5f * w;
    calculateJoins(ctx, w, miterLimit);
    long long need = 0;
    for (int j = 0; j < ctx->paths.count; j++) {
        need += static_cast<long long>(ctx->paths.data[j].count) * 5 + 4;
    }
    ctx->verts.clear();
    if (!ctx->verts.reserve(need)) {
        return false;
    }
    bool convex = ctx->paths.count == 1 && ctx->paths.data[0].convex;
    VgkVertex *dst = ctx->verts.data;
    for (int j = 0; j < ctx->paths.count; j++) {
        VgkPath *path = &ctx->paths.data[j];
        Point *pts = &ctx->points.data[path->first];
        int n = path->count;
        path->fill = dst;
        for (int i = 0; i < n; i++) {
            float inset = convex ? woff : 0.0f;
            *dst++ = vertex(pts[i].x + pts[i].dmx * inset, pts[i].y + pts[i].dmy * inset, 0.5f, 1.0f);
        }
        path->nfill = n < 3 ? 0 : static_cast<int>(dst - path->fill);
        if (n < 3) {
            dst = path->fill;
        }
        path->stroke = dst;
        if (w > 0.0f && n >= 3) {
            for (int i = 0; i < n; i++) {
                const Point &p1 = pts[i];
                if (p1.flags & kBevel) {
                    /* A sharp corner: the side inside the turn keeps one
                     * point, the other side is bevelled. */
                    const Point &p0 = pts[(i + n - 1) % n];
                    float n0x = p0.dy, n0y = -p0.dx, n1x = p1.dy, n1y = -p1.dx;
                    if (p1.flags & kLeft) {
                        VgkVertex in = vertex(p1.x - p1.dmx * woff, p1.y - p1.dmy * woff, 0.0f, 1.0f);
                        *dst++ = vertex(p1.x + n0x * woff, p1.y + n0y * woff, 0.5f, 1.0f);
                        *dst++ = in;
                        *dst++ = vertex(p1.x + n1x * woff, p1.y + n1y * woff, 0.5f, 1.0f);
                        *dst++ = in;
                    } else {
                        VgkVertex in = vertex(p1.x + p1.dmx * woff, p1.y + p1.dmy * woff, 0.5f, 1.0f);
                        *dst++ = in;
                        *dst++ = vertex(p1.x - n0x * woff, p1.y - n0y * woff, 0.0f, 1.0f);
                        *dst++ = in;
                        *dst++ = vertex(p1.x - n1x * woff, p1.y - n1y * woff, 0.0f, 1.0f);
                    }
                } else {
                    *dst++ = vertex(p1.x + p1.dmx * woff, p1.y + p1.dmy * woff, 0.5f, 1.0f);
                    *dst++ = vertex(p1.x - p1.dmx * woff, p1.y - p1.dmy * woff, 0.0f, 1.0f);
                }
            }
            *dst++ = path->stroke[0];
            *dst++ = path->stroke[1];
        }
        path->nstroke = static_cast<int>(dst - path->stroke);
    }
    ctx->verts.count = static_cast<int>(dst - ctx->verts.data);
    ctx->stats.vertices = ctx->verts.count;
    return true;
}

} // namespace vgk

namespace {

/* Writes the strip pairs of one stroked path. */
struct StrokeWriter {
    VgkVertex *dst;
    float w;     /* half width of the strip (stroke half width + half fringe) */
    float aa;    /* half fringe, 0 without anti-aliasing */
    float hw;    /* stroke half width */
    float tol;
    int ncap;

    void pair(float ax, float ay, float bx, float by, float v)
    {
        *dst++ = vertex(ax, ay, 0.0f, v);
        *dst++ = vertex(bx, by, 1.0f, v);
    }

    /* The cap at an end point p with path direction (dx, dy); start: the
     * strip begins here, else it ends. */
    void cap(const Point &p, float dx, float dy, int lineCap, bool start)
    {
        float nx = dy, ny = -dx;
        float s = start ? -1.0f : 1.0f; /* outward along the path */
        if (lineCap == VGK_ROUND) {
            for (int k = 0; k < ncap; k++) {
                float a = (start ? static_cast<float>(k) : static_cast<float>(ncap - 1 - k)) /
                          static_cast<float>(ncap - 1) * kPi * 0.5f;
                float ax = std::cos(a) * w * s, sn = std::sin(a) * w;
                pair(p.x + dx * ax + nx * sn, p.y + dy * ax + ny * sn, p.x + dx * ax - nx * sn,
                     p.y + dy * ax - ny * sn, 1.0f);
            }
            return;
        }
        float ext = lineCap == VGK_SQUARE ? hw : 0.0f;
        float outer = ext + aa, inner = ext - aa;
        float ox = p.x + dx * outer * s, oy = p.y + dy * outer * s;
        float ix = p.x + dx * inner * s, iy = p.y + dy * inner * s;
        if (aa <= 0.0f) {
            pair(ox + nx * w, oy + ny * w, ox - nx * w, oy - ny * w, 1.0f);
        } else if (start) {
            pair(ox + nx * w, oy + ny * w, ox - nx * w, oy - ny * w, 0.0f);
            pair(ix + nx * w, iy + ny * w, ix - nx * w, iy - ny * w, 1.0f);
        } else {
            pair(ix + nx * w, iy + ny * w, ix - nx * w, iy - ny * w, 1.0f);
            pair(ox + nx * w, oy + ny * w, ox - nx * w, oy - ny * w, 0.0f);
        }
    }

    /* The join at p1 between the segment from p0 and the segment leaving p1. */
    void join(const Point &p0, const Point &p1, int lineJoin, float miterLimit)
    {
        float n0x = p0.dy, n0y = -p0.dx, n1x = p1.dy, n1y = -p1.dx;
        float dmx = (n0x + n1x) * 0.5f, dmy = (n0y + n1y) * 0.5f;
        float dmr2 = dmx * dmx + dmy * dmy;
        float cross = p0.dx * p1.dy - p0.dy * p1.dx;
        float dot = p0.dx * p1.dx + p0.dy * p1.dy;
        if (std::fabs(cross) < 1e-6f && dot > 0.0f) {
            pair(p1.x + n1x * w, p1.y + n1y * w, p1.x - n1x * w, p1.y - n1y * w, 1.0f);
            return;
        }
        if (dmr2 > 1e-6f) {
            dmx /= dmr2;
            dmy /= dmr2;
        }
        /* The inner corner meets at the miter point unless the segments are
         * too short for it; then the outer wedge turns around the centre
         * point (coverage u 0.5) between the two segments' own ends. */
        /* The miter point lies w * tan(half turn) along each segment from
         * the corner; each of its ends may use half of it. */
        float limit = 0.5f * std::fmin(p0.len, p1.len);
        bool innerOk = dmr2 > 1e-6f && (w * w / dmr2) - w * w <= limit * limit;
        bool aOuter = cross >= 0.0f;
        float s = aOuter ? -1.0f : 1.0f; /* the inner side is -n when A is outer */
        float ix = innerOk ? p1.x + s * dmx * w : p1.x, iy = innerOk ? p1.y + s * dmy * w : p1.y;
        float iu = innerOk ? (aOuter ? 1.0f : 0.0f) : 0.5f;
        auto emit = [&](float rx, float ry) {
            if (aOuter) {
                *dst++ = vertex(p1.x + rx * w, p1.y + ry * w, 0.0f, 1.0f);
                *dst++ = vertex(ix, iy, iu, 1.0f);
            } else {
                *dst++ = vertex(ix, iy, iu, 1.0f);
                *dst++ = vertex(p1.x - rx * w, p1.y - ry * w, 1.0f, 1.0f);
            }
        };
        if (!innerOk) {
            pair(p1.x + n0x * w, p1.y + n0y * w, p1.x - n0x * w, p1.y - n0y * w, 1.0f);
        }
        bool miter = lineJoin == VGK_MITER && dmr2 * miterLimit * miterLimit >= 1.0f;
        if (!miter || !innerOk) {
            emit(n0x, n0y);
        }
        if (miter) {
            emit(dmx, dmy);
        }
        if (lineJoin == VGK_ROUND) {
            float a0 = std::atan2(n0y, n0x), a1 = std::atan2(n1y, n1x);
            float da = a1 - a0;
            if (aOuter) {
                while (da < 0.0f) {
                    da += 2.0f * kPi;
                }
            } else {
                while (da > 0.0f) {
                    da -= 2.0f * kPi;
                }
            }
            int steps = curveDivs(w, std::fabs(da), tol);
            for (int k = 1; k < steps; k++) {
                float a = a0 + da * static_cast<float>(k) / static_cast<float>(steps);
                emit(std::cos(a), std::sin(a));
            }
        }
        if (!miter || !innerOk) {
            emit(n1x, n1y);
        }
        if (!innerOk) {
            pair(p1.x + n1x * w, p1.y + n1y * w, p1.x - n1x * w, p1.y - n1y * w, 1.0f);
        }
    }
};

} // namespace

namespace vgk {

bool expandStroke(VgkContext *ctx, float w, float fringe, int lineCap, int lineJoin, float miterLimit)
{
    float aa = fringe * 0.5f;
    StrokeWriter writer{nullptr, w + aa, aa, w, ctx->tessTol, curveDivs(w + aa, kPi, ctx->tessTol)};
    calculateJoins(ctx, w + aa, miterLimit);
    /* Vertices per point: a round join has at most ncap + 1 pairs, other
     * joins two; each end adds at most ncap pairs. */
    long long perPoint = lineJoin == VGK_ROUND ? 2LL * (writer.ncap + 4) : 8;
    long long perPath = 4LL * (writer.ncap + 2) + 4;
    long long need = 0;
    for (int j = 0; j < ctx->paths.count; j++) {
        need += static_cast<long long>(ctx->paths.data[j].count) * perPoint + perPath;
        if (need > kMaxElements) {
            return false;
        }
    }
    ctx->verts.clear();
    if (!ctx->verts.reserve(need)) {
        return false;
    }
    writer.dst = ctx->verts.data;
    for (int j = 0; j < ctx->paths.count; j++) {
        VgkPath *path = &ctx->paths.data[j];
        Point *pts = &ctx->points.data[path->first];
        int n = path->count;
        path->fill = nullptr;
        path->nfill = 0;
        path->stroke = writer.dst;
        bool loop = path->closed && n >= 3;
        if (n < 2) {
            path->nstroke = 0;
            continue;
        }
        if (loop) {
            for (int i = 0; i < n; i++) {
                writer.join(pts[(i + n - 1) % n], pts[i], lineJoin, miterLimit);
            }
            VgkVertex first0 = path->stroke[0], first1 = path->stroke[1];
            *writer.dst++ = first0;
            *writer.dst++ = first1;
        } else {
            writer.cap(pts[0], pts[0].dx, pts[0].dy, lineCap, true);
            for (int i = 1; i < n - 1; i++) {
                writer.join(pts[i - 1], pts[i], lineJoin, miterLimit);
            }
            writer.cap(pts[n - 1], pts[n - 2].dx, pts[n - 2].dy, lineCap, false);
        }
        path->nstroke = static_cast<int>(writer.dst - path->stroke);
    }
    ctx->verts.count = static_cast<int>(writer.dst - ctx->verts.data);
    ctx->stats.vertices = ctx->verts.count;
    return true;
}

} // namespace vgk
