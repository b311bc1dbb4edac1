/*
 * shapes.cpp -- the shape drawers: the anti-aliased thick line (a distance
 * field, optionally limited to a region), the even-odd polygon scan filler
 * with an outline colour, and the anti-aliased oval with rings, sectors and
 * chords. Lines and ovals compose on RGBA bitmaps; other modes take only
 * replace (lines) or are refused with a logged message.
 */
#include "bitmap_internal.h"
#include "compose_internal.h"
#include "pixelpath.h"
#include "rowfill.h"

#include <imvara/guard.hpp>
#include <jovsal/mem.h>

#include <math.h>
#include <string.h>

#include <algorithm>

using namespace imvara;

namespace {

void refuseMode(ImvaraBitmap *b)
{
    JovLog_print(JOVLOG_ERROR, kTagCompose, "Failed compose (bitmap must be RGBA but is %d)", b->colormode);
}

/* The larger and smaller of two numbers (NaN compares false and keeps the
 * first), inline where fmax and fmin are library calls. */
inline double maxOf(double a, double b)
{
    return b > a ? b : a;
}

inline double minOf(double a, double b)
{
    return b < a ? b : a;
}

/* floor and ceil of a value well inside the int64_t range, without the
 * library calls. */
inline int64_t floorOf(double v)
{
    int64_t i = (int64_t)v;
    return (double)i > v ? i - 1 : i;
}

inline int64_t ceilOf(double v)
{
    int64_t i = (int64_t)v;
    return (double)i < v ? i + 1 : i;
}

/* One edge of a polygon as the scan filler walks it down, a row at a time:
 * x moves by step, and by sign more whenever the error term passes 0. It
 * covers rows top .. top + rows - 1. */
struct PolygonEdge {
    int64_t x, top, step, sign, error, remainder, decrement, rows;

    /* Moves the edge k rows on (0 <= k < rows), as k row steps do. Each
     * step adds remainder to an error kept in (-decrement, 0], taking
     * decrement (and moving x by sign) once when it passes 0, so after k
     * steps it has been taken exactly ceil((error + k remainder) /
     * decrement) times (none when that sum is not positive). */
    void advance(int64_t k)
    {
        __int128 t = (__int128)error + (__int128)k * remainder;
        int64_t carries = t > 0 ? (int64_t)((t + decrement - 1) / decrement) : 0;
        x += k * step + sign * carries;
        error = (int64_t)(t - (__int128)carries * decrement);
        rows -= k;
        top += k;
    }
};

/* Sorts edges by x, by insertion: after a row step the order changes only
 * where edges cross. */
void sortByX(PolygonEdge *e, int32_t n)
{
    for (int32_t i = 1; i < n; i++) {
        if (e[i - 1].x <= e[i].x) {
            continue;
        }
        PolygonEdge t = e[i];
        int32_t j = i;
        for (; j > 0 && e[j - 1].x > t.x; j--) {
            e[j] = e[j - 1];
        }
        e[j] = t;
    }
}

/* The even-odd scan of the edges (nw of them in waiting, sorted by top and
 * x; active has room for as many) over the rows first .. end - 1, edges
 * that start above first moved down to it in one step: span(y, xl, xr)
 * for every pair of crossings of a row, xl <= xr, left to right. */
template <class Span>
void scanPolygon(PolygonEdge *waiting, int32_t nw, PolygonEdge *active, int64_t first, int64_t end, Span &&span)
{
    int32_t next = 0, na = 0;
    for (; next < nw && waiting[next].top < first; next++) {
        PolygonEdge e = waiting[next];
        if (e.top + e.rows <= first) {
            continue;
        }
        e.advance(first - e.top);
        active[na++] = e;
    }
    std::sort(active, active + na, [](const PolygonEdge &p, const PolygonEdge &q) { return p.x < q.x; });
    int64_t y = first;
    while ((next < nw || na > 0) && y < end) {
        if (na == 0 && waiting[next].top > y) {
            y = waiting[next].top;
            continue;
        }
        int32_t before = na;
        while (next < nw && waiting[next].top == y) {
            active[na++] = waiting[next++];
        }
        if (na > before) {
            if (na - before > 8) {
                std::sort(active, active + na,
                          [](const PolygonEdge &p, const PolygonEdge &q) { return p.x < q.x; });
            } else {
                sortByX(active, na);
            }
        }
        for (int32_t i = 0; i + 1 < na; i += 2) {
            span(y, active[i].x, active[i + 1].x);
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < na; i++) {
            PolygonEdge &e = active[i];
            if (--e.rows <= 0) {
                continue;
            }
            e.x += e.step;
            e.error += e.remainder;
            if (e.error > 0) {
                e.x += e.sign;
                e.error -= e.decrement;
            }
            active[kept++] = e;
        }
        na = kept;
        sortByX(active, na);
        y++;
    }
}

/* What a one-row box of a colour does to an RGBA bitmap
 * (ImvaraBitmap_drawBox: mode 0 is the bitmap's mode, over is the
 * linear-light over of mode 3): nothing, a plain fill with one pixel, or
 * composition of the colour over each pixel. */
struct SpanInk {
    enum Kind { None, Solid, Compose } kind = None;
    int mode = 0;
    uint8_t color[4] = {0, 0, 0, 0};

    /* False for a mode outside 1 .. 17, which the box path reports. */
    bool set(ImvaraBitmap *b, const uint8_t *c, int m)
    {
        m = boxComposeMode(b, m);
        if (m < 1 || m > 17) {
            return false;
        }
        mode = m;
        memcpy(color, c, 4);
        if (m == 1 || (m == 3 && c[3] == 255)) {
            kind = Solid;
        } else if (m == 3 && c[3] == 0) {
            kind = None;
        } else {
            kind = Compose;
        }
        return true;
    }

    /* n >= 1 pixels from d. */
    void paint(uint8_t *d, int64_t n) const
    {
        if (kind == Solid) {
            fillPixelRow(d, color, (size_t)n);
        } else if (kind == Compose) {
            composePixels(mode, d, (int)n, color, 1);
        }
    }
};

/* The polygon's spans written into an RGBA bitmap's locked buffer, clipped
 * to its clip area: the bytes the one-row boxes of the plain path give, as
 * each pixel of a row is touched by one box at most. */
struct SpanWriter {
    uint8_t *buffer = nullptr;
    int64_t pitch = 0, width = 0, height = 0;
    SpanInk outline, fill;
    bool hasOutline = false, hasFill = false, merged = false;

    /* False when the plain path must draw (fast paths off, another colour
     * mode, a mode it reports). */
    bool choose(ImvaraBitmap *b, const uint8_t *o, const uint8_t *f, int mode)
    {
        if (!fastPathsEnabled() || b->colormode != 1 || b->bytesPerPixel != 4) {
            return false;
        }
        hasOutline = o != nullptr;
        hasFill = f != nullptr;
        if ((hasOutline && !outline.set(b, o, mode)) || (hasFill && !fill.set(b, f, mode))) {
            return false;
        }
        /* An outline in the fill's colour: the row's pixels are one span. */
        merged = hasOutline && hasFill && memcmp(o, f, 4) == 0;
        return true;
    }

    /* The buffer and clip area of the locked bitmap; height 0 when there is
     * no buffer to draw into. */
    void attach(ImvaraBitmap *b)
    {
        buffer = (uint8_t *)ImvaraBitmap_getBuffer(b);
        if (buffer) {
            pitch = b->pitch;
            width = ImvaraBitmap_getWidth(b);
            height = ImvaraBitmap_getHeight(b);
        }
    }

    void box(const SpanInk &ink, int64_t y, int64_t x0, int64_t x1) const
    {
        if (x0 < 0) {
            x0 = 0;
        }
        if (x1 > width) {
            x1 = width;
        }
        if (x0 < x1) {
            ink.paint(buffer + y * pitch + x0 * 4, x1 - x0);
        }
    }

    /* Row y (inside the clip area) from xl to before xr. */
    void span(int64_t y, int64_t xl, int64_t xr) const
    {
        int64_t w = xr - xl;
        if (w < 1) {
            return;
        }
        if (merged || !hasOutline) {
            box(merged ? outline : fill, y, xl, xr);
            return;
        }
        box(outline, y, xl, xl + 1);
        if (w >= 2) {
            box(outline, y, xr - 1, xr);
        }
        if (w >= 3 && hasFill) {
            box(fill, y, xl + 1, xr - 1);
        }
    }
};

struct LineGeometry {
    double x0, y0, x1, y1, dx, dy, C, L, h, T;
    /* (0.5 + h) * L with a margin far above rounding: a pixel whose
     * |x * dy + C - y * dx| reaches it has r >= 0.5 however the division
     * and subtraction of distance() round, so it is left undrawn without
     * dividing. */
    double far;
    bool thin;
    /* Row-invariant parts of the per-row range and run estimates: 1 / dy
     * and 1 / dx (0 for a zero difference), the half-width of the range a
     * row can draw ((h + 0.5) L / |dy| + 2) and the shift of the line's
     * centre over two rows. The estimates only bound what the exact tests
     * then decide, so multiplying by a reciprocal where they divided
     * changes no pixel. */
    double invDy, invDx, reach, twoRows;
    /* Brackets that settle the exact tests of distance() and solid()
     * without their divisions by L, each a relative 1e-9 off the bound it
     * stands for: far more than the rounding of the division and of the
     * subtraction after it, so a value outside a bracket is on the same
     * side of the bound whichever way they round. Between them the
     * division decides. For t in [0, L] (t = n / L): n <= bodyIn is
     * inside, n >= bodyOut outside. For r <= -0.5 (r = q / L - h): q <=
     * solidIn holds, q >= solidOut fails; used only where h - 0.5 is far
     * above the rounding of h (solidBracket). */
    double bodyIn, bodyOut, solidIn, solidOut;
    bool solidBracket;

    /* True when the pixel is surely undrawn (its distance is >= 0.5). */
    bool surelyOutside(double x, double y) const { return fabs(x * dy + C - y * dx) >= far; }

    /* Signed distance of the pixel from the line's body. Never below the
     * distance r from the infinite line, so a pixel with r >= 0.5 (left
     * undrawn whatever the rest gives) returns r without the rest. */
    double distance(double x, double y) const
    {
        double r = fabs(x * dy + C - y * dx) / L - h;
        if (r >= 0.5) {
            return r;
        }
        double n = (x - x0) * dx + (y - y0) * dy;
        if (!thin && n >= 0 && n <= bodyIn) {
            return r; /* the "t <= L" answer: 0 <= t <= L */
        }
        double t = n / L;
        if (thin) {
            double e = r;
            if (t - (L + h) > e) {
                e = t - (L + h);
            }
            if (-h - t > e) {
                e = -h - t;
            }
            return e;
        }
        if (t < 0) {
            if (t <= -h) {
                return r > -t ? r : -t;
            }
            double d = Imvara_sqrt((x - x0) * (x - x0) + (y - y0) * (y - y0)) - h;
            return r > d ? r : d;
        }
        if (t <= L) {
            return r;
        }
        if (t >= L + h) {
            return r > t - L ? r : t - L;
        }
        double d = Imvara_sqrt((x - x1) * (x - x1) + (y - y1) * (y - y1)) - h;
        return r > d ? r : d;
    }

    /* True when the pixel is drawn at full coverage through the body of the
     * line: distance() reaches its "t <= L" answer r, and r <= -0.5. The
     * expressions are distance()'s own, so the answer is exact. Along a
     * row both r and t are monotone pieces of x (rounding keeps order), so
     * the pixels of a row for which this holds form one run. */
    bool solid(double x, double y) const
    {
        double q = fabs(x * dy + C - y * dx);
        if (!solidBracket || (q > solidIn && q < solidOut)) {
            double r = q / L - h;
            if (!(r <= -0.5)) {
                return false;
            }
        } else if (q >= solidOut) {
            return false;
        }
        /* n is a whole number: t = n / L is below 0 exactly when n is. */
        double n = (x - x0) * dx + (y - y0) * dy;
        if (n < 0) {
            return false;
        }
        if (n <= bodyIn || n >= bodyOut) {
            return n <= bodyIn;
        }
        return n / L <= L;
    }

    /* A run [*s0, *s1] of row y within [from, to] whose every pixel is
     * solid(), or false. The run is estimated from the line's equations and
     * then checked at both ends (the solid pixels of a row are one run, so
     * both ends holding means every pixel between does); it may be shorter
     * than the whole solid stretch. */
    bool solidRun(int64_t y, int64_t from, int64_t to, int64_t *s0, int64_t *s1) const
    {
        if (thin) {
            return false;
        }
        double yy = (double)y, lo = (double)from, hi = (double)to;
        if (dy != 0) {
            /* |x dy + C - y dx| <= (h - 0.5) L */
            double k = (h - 0.5) * L;
            double p = (yy * dx - C - k) * invDy, q = (yy * dx - C + k) * invDy;
            lo = maxOf(lo, p < q ? p : q);
            hi = minOf(hi, p < q ? q : p);
        }
        if (dx != 0) {
            /* 0 <= (x - x0) dx + (y - y0) dy <= L^2 */
            double p = x0 - (yy - y0) * dy * invDx, q = x0 + (L * L - (yy - y0) * dy) * invDx;
            lo = maxOf(lo, p < q ? p : q);
            hi = minOf(hi, p < q ? q : p);
        }
        if (!(lo <= hi)) {
            return false;
        }
        int64_t first = ceilOf(lo), last = floorOf(hi);
        /* The estimate may be a pixel off at either end through rounding:
         * up to three steps inward from each end, each end tested once. */
        for (int tries = 0;; tries++) {
            if (first > last) {
                return false;
            }
            if (solid((double)first, yy)) {
                break;
            }
            if (tries == 3) {
                return false;
            }
            first++;
        }
        /* first is solid, so last stops at first at the latest. */
        for (int tries = 0; !solid((double)last, yy); tries++) {
            if (tries == 3) {
                return false;
            }
            last--;
        }
        *s0 = first;
        *s1 = last;
        return true;
    }

    int coverage(double e) const
    {
        double H;
        if (h < 0.5) {
            H = e <= 0 ? T * 255 : (T < 0.5 - e ? T : 0.5 - e) * 255;
        } else {
            H = e <= -0.5 ? 255 : (0.5 - e) * 255;
        }
        return H >= 255 ? 255 : (int)H;
    }
};

} // namespace

extern "C" {

int ImvaraBitmap_drawThickLine(ImvaraBitmap *b, const uint8_t *color, int mode, const ImvaraRegion *region,
                               int32_t x0, int32_t y0, int32_t x1, int32_t y1, double thickness)
{
    if (!b || !(thickness > 0) || !isfinite(thickness)) {
        return 0;
    }
    if (x0 == x1 && y0 == y1) {
        return 0;
    }
    if (mode == 0) {
        mode = ImvaraBitmap_getComposeMode(b);
    }
    bool rgba = b->colormode == 1 && b->bytesPerPixel == 4;
    if (!rgba && mode != 1) {
        refuseMode(b);
        return -1;
    }
    uint8_t c[4];
    memcpy(c, color ? color : b->foreground, 4);
    LineGeometry g;
    g.x0 = x0;
    g.y0 = y0;
    g.x1 = x1;
    g.y1 = y1;
    g.dx = (double)x1 - x0;
    g.dy = (double)y1 - y0;
    g.C = (double)y0 * x1 - (double)x0 * y1;
    double ax = fabs(g.dx), ay = fabs(g.dy), mx = ax > ay ? ax : ay, mn = ax > ay ? ay : ax;
    g.L = mx * Imvara_sqrt(1 + (mn / mx) * (mn / mx));
    g.T = thickness;
    g.h = thickness / 2;
    g.thin = g.h <= 0.5;
    g.far = (0.5 + g.h) * g.L * (1 + 1e-9);
    g.invDy = g.dy != 0 ? 1 / g.dy : 0;
    g.invDx = g.dx != 0 ? 1 / g.dx : 0;
    g.reach = g.dy != 0 ? (g.h + 0.5) * g.L / fabs(g.dy) + 2 : 0;
    g.twoRows = 2 * g.dx * g.invDy;
    g.bodyIn = g.L * g.L * (1 - 1e-9);
    g.bodyOut = g.L * g.L * (1 + 1e-9);
    g.solidIn = (g.h - 0.5) * g.L * (1 - 1e-9);
    g.solidOut = (g.h - 0.5) * g.L * (1 + 1e-9);
    g.solidBracket = g.h - 0.5 > g.h * 1e-5;
    double half = (thickness + 1) / 2;
    int64_t M = (int64_t)half + (half > (double)(int64_t)half ? 1 : 0);
    int32_t W = ImvaraBitmap_getWidth(b), H = ImvaraBitmap_getHeight(b);
    int64_t bx0 = (int64_t)(x0 < x1 ? x0 : x1) - M, bx1 = (int64_t)(x0 < x1 ? x1 : x0) + M;
    int64_t by0 = (int64_t)(y0 < y1 ? y0 : y1) - M, by1 = (int64_t)(y0 < y1 ? y1 : y0) + M;
    if (bx0 < 0) {
        bx0 = 0;
    }
    if (by0 < 0) {
        by0 = 0;
    }
    if (bx1 > W - 1) {
        bx1 = W - 1;
    }
    if (by1 > H - 1) {
        by1 = H - 1;
    }
    if (bx1 < bx0 || by1 < by0) {
        return 0;
    }
    if (region && ImvaraRegion_isEmpty(region)) {
        return 0;
    }
    imvara::BitmapLockGuard guard(b);
    if (!guard.held()) {
        return 0;
    }
    uint8_t *buffer = rgba ? (uint8_t *)ImvaraBitmap_getBuffer(b) : nullptr;
    if (rgba && !buffer) {
        return 0;
    }
    /* One pixel at coverage cov (1 to 255) of the colour. */
    auto drawPixel = [&](int64_t y, int64_t x, int cov) {
        uint8_t src[4] = {c[0], c[1], c[2], (uint8_t)(cov < 255 ? c[3] * cov / 255 : c[3])};
        if (rgba) {
            uint8_t *d = buffer + y * b->pitch + x * 4;
            if (mode == 1) {
                memcpy(d, src, 4);
            } else if (mode == 2) {
                overPixel(d, src, src[3]);
            } else {
                composePixels(mode, d, 1, src, 1);
            }
        } else {
            ImvaraBitmap_drawRect(b, (int32_t)x, (int32_t)y, 1, 1,
                                  Imvara_packColor(src[0], src[1], src[2], src[3]), 1);
        }
    };
    /* The pixels [x0, x1] of row y at full coverage: what drawPixel does
     * to each, with replacing (or an opaque over) as one fill. */
    auto drawSolid = [&](int64_t y, int64_t sx0, int64_t sx1) {
        if (rgba && (mode == 1 || (mode == 2 && c[3] == 255))) {
            uint8_t px[4] = {c[0], c[1], c[2], mode == 1 ? c[3] : (uint8_t)255};
            uint8_t *d = buffer + y * b->pitch + sx0 * 4;
            for (int64_t x = sx0; x <= sx1; x++, d += 4) {
                memcpy(d, px, 4);
            }
            return;
        }
        for (int64_t x = sx0; x <= sx1; x++) {
            drawPixel(y, x, 255);
        }
    };
    const bool overRGBA = rgba && mode == 2;
    const int64_t pitch = b->pitch;
    auto drawArea = [&](int64_t ax0, int64_t ay0, int64_t ax1, int64_t ay1) {
        for (int64_t y = ay0; y <= ay1; y++) {
            bool drawn = false;
            /* Every distance is at least the distance from the infinite line
             * minus h, so only pixels within (h + 0.5) of that line can be
             * drawn: on a sloped line that is a short run of each row (two
             * pixels of slack keep rounding out of it). */
            int64_t from = ax0, to = ax1;
            if (g.dy != 0) {
                /* The reach has two pixels of slack, far more than the
                 * rounding of the centre: the range still holds every pixel
                 * the row can draw. */
                double centre = ((double)y * g.dx - g.C) * g.invDy;
                /* The line's pixels two rows down are a cache miss on a
                 * large bitmap: ask for them now. */
                if (rgba && y + 2 <= ay1) {
                    double ahead = centre + g.twoRows;
                    int64_t px = ahead < (double)ax0 ? ax0 : ahead > (double)ax1 ? ax1 : (int64_t)ahead;
                    __builtin_prefetch(buffer + (y + 2) * b->pitch + px * 4, 1);
                }
                const double reach = g.reach;
                if (centre - reach > (double)from) {
                    from = floorOf(centre - reach);
                }
                if (centre + reach < (double)to) {
                    to = ceilOf(centre + reach);
                }
            }
            /* A stretch through the line's body is drawn at full coverage
             * without working out each pixel's distance. */
            int64_t s0 = to + 1, s1 = to;
            if (!g.solidRun(y, from, to, &s0, &s1)) {
                s0 = to + 1;
            }
            for (int64_t x = from; x <= to; x++) {
                if (x == s0) {
                    drawSolid(y, s0, s1);
                    drawn = true;
                    x = s1;
                    continue;
                }
                bool outside = g.surelyOutside((double)x, (double)y);
                double e = outside ? 0.5 : g.distance((double)x, (double)y);
                if (e >= 0.5) {
                    if (drawn) {
                        break;
                    }
                    continue;
                }
                drawn = true;
                int cov = g.coverage(e);
                if (cov < 1) {
                    continue;
                }
                if (overRGBA) {
                    /* drawPixel()'s over step, inline in the loop. */
                    uint8_t a = (uint8_t)(cov < 255 ? c[3] * cov / 255 : c[3]);
                    uint8_t src[4] = {c[0], c[1], c[2], a};
                    overPixel(buffer + y * pitch + x * 4, src, src[3]);
                } else {
                    drawPixel(y, x, cov);
                }
            }
        }
    };
    if (!region) {
        drawArea(bx0, by0, bx1, by1);
    } else {
        for (int i = 0; i < ImvaraRegion_getCount(region); i++) {
            ImvaraRectI box;
            ImvaraRegion_getBox(region, i, &box);
            int64_t ax0 = box.left > bx0 ? box.left : bx0;
            int64_t ay0 = box.top > by0 ? box.top : by0;
            int64_t ax1 = (int64_t)box.left + box.width - 1 < bx1 ? (int64_t)box.left + box.width - 1 : bx1;
            int64_t ay1 = (int64_t)box.top + box.height - 1 < by1 ? (int64_t)box.top + box.height - 1 : by1;
            if (ax0 <= ax1 && ay0 <= ay1) {
                drawArea(ax0, ay0, ax1, ay1);
            }
        }
    }
    return 0;
}

int ImvaraBitmap_fillPolygon(ImvaraBitmap *b, const uint8_t *outline, const uint8_t *fill, int mode,
                             const int32_t *points, int32_t count)
{
    if (!b || !points || count < 3 || (!outline && !fill)) {
        return 0;
    }
    if ((uint64_t)count * sizeof(PolygonEdge) * 2 > Imvara_getBitmapByteLimit()) {
        return -1;
    }
    MemBlock<void> block(JovMem_malloc((size_t)count * 2 * sizeof(PolygonEdge)));
    if (!block.get()) {
        return 0;
    }
    PolygonEdge *waiting = (PolygonEdge *)block.get(), *active = waiting + count;
    int32_t nw = 0;
    for (int32_t i = 0; i < count; i++) {
        int64_t px = points[2 * i], py = points[2 * i + 1];
        int64_t qx = points[2 * ((i + 1) % count)], qy = points[2 * ((i + 1) % count) + 1];
        if (py == qy) {
            continue;
        }
        if (py > qy) {
            int64_t t = px;
            px = qx;
            qx = t;
            t = py;
            py = qy;
            qy = t;
        }
        int64_t ex = qx - px, ey = qy - py, aex = ex < 0 ? -ex : ex;
        PolygonEdge &e = waiting[nw++];
        e.x = px;
        e.top = py;
        e.sign = ex > 0 ? 1 : -1;
        e.step = aex > ey ? e.sign * (aex / ey) : 0;
        e.error = ex < 0 ? 1 - ey : 0;
        e.remainder = aex > ey ? aex % ey : aex;
        e.decrement = ey;
        e.rows = ey;
    }
    /* By top, then x. The spans of a row depend only on the x of its edges,
     * not on the order of edges at the same x, so ties may fall either way. */
    std::sort(waiting, waiting + nw, [](const PolygonEdge &p, const PolygonEdge &q) {
        return p.top < q.top || (p.top == q.top && p.x < q.x);
    });
    if (nw == 0) {
        return 0;
    }
    SpanWriter writer;
    if (!writer.choose(b, outline, fill, mode)) {
        /* Each span as a one-row box, which clips and composes it. */
        scanPolygon(waiting, nw, active, waiting[0].top, INT64_MAX, [&](int64_t y, int64_t xl, int64_t xr) {
            int64_t w = xr - xl;
            if (y < INT32_MIN || y > INT32_MAX || xl < INT32_MIN || xr > INT32_MAX) {
                return;
            }
            if (outline) {
                if (w >= 1) {
                    ImvaraBitmap_drawBox(b, outline, mode, (int32_t)xl, (int32_t)y, 1, 1);
                }
                if (w >= 2) {
                    ImvaraBitmap_drawBox(b, outline, mode, (int32_t)(xr - 1), (int32_t)y, 1, 1);
                }
                if (w >= 3 && fill) {
                    ImvaraBitmap_drawBox(b, fill, mode, (int32_t)(xl + 1), (int32_t)y, (int32_t)(w - 2), 1);
                }
            } else if (w >= 1) {
                ImvaraBitmap_drawBox(b, fill, mode, (int32_t)xl, (int32_t)y, (int32_t)w, 1);
            }
        });
        return 0;
    }
    /* The same pixels straight into the locked buffer, the rows outside the
     * clip area skipped. */
    BitmapLockGuard guard(b);
    if (!guard.held()) {
        return 0;
    }
    writer.attach(b);
    if (writer.height > 0) {
        int64_t first = waiting[0].top > 0 ? waiting[0].top : 0;
        scanPolygon(waiting, nw, active, first, writer.height,
                    [&](int64_t y, int64_t xl, int64_t xr) { writer.span(y, xl, xr); });
    }
    return 0;
}

int ImvaraBitmap_fillTriangle(ImvaraBitmap *b, const uint8_t *outline, const uint8_t *fill, int mode,
                              int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    const int32_t pts[6] = {x0, y0, x1, y1, x2, y2};
    return ImvaraBitmap_fillPolygon(b, outline, fill, mode, pts, 3);
}

int ImvaraBitmap_drawOval(ImvaraBitmap *b, const uint8_t *outline, const uint8_t *fill, int32_t x0,
                          int32_t y0, int32_t x1, int32_t y1, double start, double extent, int32_t width,
                          int32_t flags)
{
    if (!b || (!outline && !fill)) {
        return 0;
    }
    if (b->colormode != 1 || b->bytesPerPixel != 4) {
        refuseMode(b);
        return -1;
    }
    if (x0 > x1) {
        int32_t t = x0;
        x0 = x1;
        x1 = t;
    }
    if (y0 > y1) {
        int32_t t = y0;
        y0 = y1;
        y1 = t;
    }
    struct Ellipse {
        double cx, cy, rx, ry;
        int style = 0;
        double p1x = 0, p1y = 0, p2x = 0, p2y = 0, S = 0;
        bool invert = false;

        int coverage(double x, double y) const
        {
            double u = x - cx, v = y - cy;
            if (style) {
                bool inside;
                if (style == 1) {
                    double a = p1x * v - p1y * u, c = p2y * u - v * p2x;
                    inside = (S >= 0 && a >= 0 && c >= 0) || (S <= 0 && a <= 0 && c <= 0);
                } else {
                    double a = (p2y - p1y) * (u - p1x) - (p2x - p1x) * (v - p1y);
                    inside = (S >= 0 && a >= 0) || (S <= 0 && a <= 0);
                }
                if (inside == invert) {
                    return 0;
                }
            }
            if (rx <= 0 || ry <= 0) {
                return 0;
            }
            double q = u * u / (rx * rx) + v * v / (ry * ry);
            if (q <= 1) {
                return 255;
            }
            if (u * u / ((rx + 1) * (rx + 1)) + v * v / ((ry + 1) * (ry + 1)) >= 1) {
                return 0;
            }
            double D = Imvara_sqrt(u * u + v * v) * fabs(1 - 1 / Imvara_sqrt(q));
            double cov = (1 - D) * 255;
            return cov <= 0 ? 0 : (cov >= 255 ? 255 : (int)cov);
        }
    };
    Ellipse outer;
    outer.cx = ((double)x0 + x1) / 2;
    outer.cy = ((double)y0 + y1) / 2;
    outer.rx = ((double)x1 - x0 + 1) / 2;
    outer.ry = ((double)y1 - y0 + 1) / 2;
    if (extent > -360 && extent < 360 && isfinite(start) && isfinite(extent)) {
        double a1 = start * M_PI / 180, a2 = (start + extent) * M_PI / 180;
        outer.p1x = outer.rx * cos(a1);
        outer.p1y = -outer.ry * sin(a1);
        outer.p2x = outer.rx * cos(a2);
        outer.p2y = -outer.ry * sin(a2);
        int f = flags == 0 ? 1 : flags;
        if (f & 1) {
            outer.style = 1;
            outer.S = outer.p2y * outer.p1x - outer.p2x * outer.p1y;
        } else if (f & 2) {
            outer.style = 2;
            outer.S = (outer.p2x - outer.p1x) * (-outer.p1y) - (-outer.p1x) * (outer.p2y - outer.p1y);
        }
        outer.invert = extent >= 180 || extent <= -180;
    }
    bool ring = width > 0 && 2 * (int64_t)width < (int64_t)x1 - x0 && 2 * (int64_t)width < (int64_t)y1 - y0;
    Ellipse inner = outer;
    inner.style = 0;
    if (ring) {
        inner.rx = ((double)x1 - x0 - 2.0 * width + 1) / 2;
        inner.ry = ((double)y1 - y0 - 2.0 * width + 1) / 2;
    }
    const uint8_t clear[4] = {0, 0, 0, 0};
    const uint8_t *oc = outline ? outline : (ring ? clear : fill);
    const uint8_t *fc = fill ? fill : clear;
    int32_t W = ImvaraBitmap_getWidth(b), H = ImvaraBitmap_getHeight(b);
    int64_t bx0 = x0 < 0 ? 0 : x0, by0 = y0 < 0 ? 0 : y0;
    int64_t bx1 = x1 > W - 1 ? W - 1 : x1, by1 = y1 > H - 1 ? H - 1 : y1;
    if (bx1 < bx0 || by1 < by0) {
        return 0;
    }
    imvara::BitmapLockGuard guard(b);
    if (!guard.held()) {
        return -1;
    }
    uint8_t *buffer = (uint8_t *)ImvaraBitmap_getBuffer(b);
    if (!buffer) {
        return 0;
    }
    for (int64_t y = by0; y <= by1; y++) {
        for (int64_t x = bx0; x <= bx1; x++) {
            int R = outer.coverage((double)x, (double)y);
            if (R <= 0) {
                continue;
            }
            uint8_t src[4];
            int V = ring ? inner.coverage((double)x, (double)y) : 0;
            if (ring && V > 0) {
                if (V == 255) {
                    memcpy(src, fc, 4);
                } else {
                    int64_t Wf = (int64_t)V * fc[3], Wo = (int64_t)(255 - V) * oc[3];
                    if (Wf + Wo == 0) {
                        continue;
                    }
                    for (int k = 0; k < 3; k++) {
                        src[k] = (uint8_t)((Wf * fc[k] + Wo * oc[k]) / (Wf + Wo));
                    }
                    src[3] = (uint8_t)((Wf + Wo) / 255);
                }
                if (R < 255) {
                    src[3] = (uint8_t)(src[3] * R / 255);
                }
            } else {
                memcpy(src, oc, 3);
                src[3] = (uint8_t)(R == 255 ? oc[3] : R * oc[3] / 255);
            }
            composePixels(2, buffer + y * b->pitch + x * 4, 1, src, 1);
        }
    }
    return 0;
}

int ImvaraBitmap_drawCircle(ImvaraBitmap *b, const uint8_t *outline, const uint8_t *fill, int32_t cx,
                            int32_t cy, int32_t r, int32_t width)
{
    /* A box whose edges pass the int32 range is refused, not wrapped. */
    int64_t x0 = (int64_t)cx - r, y0 = (int64_t)cy - r, x1 = (int64_t)cx + r, y1 = (int64_t)cy + r;
    for (int64_t edge : {x0, y0, x1, y1}) {
        if (edge < INT32_MIN || edge > INT32_MAX) {
            return -1;
        }
    }
    return ImvaraBitmap_drawOval(b, outline, fill, (int32_t)x0, (int32_t)y0, (int32_t)x1, (int32_t)y1, 0, 360,
                                 width, 0);
}

} // extern "C"
