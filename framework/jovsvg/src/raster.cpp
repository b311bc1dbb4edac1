/*
 * raster.cpp -- the banded scanline rasteriser: the raster matrix, cubic
 * flattening into edges, the five-sub-scanline sweep with fixed-point active
 * edges, the paint cache, compositing and the finishing of each band.
 * Stroke outlines are built in stroke.cpp.
 */
#include "svg_internal.h"

#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kSubsamples = 5;
constexpr int kFixShift = 10;
constexpr int64_t kFixOne = 1 << kFixShift;
constexpr int64_t kFixMask = kFixOne - 1;
constexpr int kCoverWeight = 51; /* 255 / 5 */
constexpr size_t kBandBytes = 1048576;
/* Active-edge positions are kept in 64 bits and clamped to this many
 * fixed-point units, so huge coordinates cannot overflow the stepping. */
constexpr int64_t kFixLimit = int64_t(1) << 50;
constexpr double kStepLimit = double(int64_t(1) << 40);

/* An active edge: x and its step in fixed point with 10 fraction bits. */
struct ActiveEdge {
    int64_t x, dx;
    float ey;
    int32_t dir;
    ActiveEdge *next;
};

struct Page {
    uint8_t storage[1024];
    int32_t used;
    Page *next;
};

/* The raster state proper; JovSVGRasterState carries the shared arrays. */
struct Sweep {
    ActiveEdge *freeList = nullptr;
    Page *pages = nullptr, *current = nullptr;
};

template <typename T> bool grow(T *&array, int32_t &capacity, int32_t needed)
{
    if (needed <= capacity)
        return true;
    int32_t c = capacity ? capacity : 64;
    while (c < needed)
        c *= 2;
    auto *p = (T *)JovMem_realloc(array, sizeof(T) * (size_t)c);
    if (!p)
        return false;
    array = p;
    capacity = c;
    return true;
}

int64_t roundFix(double v, double limit)
{
    if (v > limit)
        v = limit;
    if (v < -limit)
        v = -limit;
    return (int64_t)llround(v);
}

ActiveEdge *newActive(Sweep &sw)
{
    if (sw.freeList) {
        ActiveEdge *e = sw.freeList;
        sw.freeList = e->next;
        return e;
    }
    if (!sw.current) {
        sw.current = sw.pages = (Page *)JovMem_malloc(sizeof(Page));
        if (!sw.current)
            return nullptr;
        sw.current->used = 0;
        sw.current->next = nullptr;
    }
    if (sw.current->used + (int32_t)sizeof(ActiveEdge) > 1024) {
        if (!sw.current->next) {
            Page *p = (Page *)JovMem_malloc(sizeof(Page));
            if (!p)
                return nullptr;
            p->used = 0;
            p->next = nullptr;
            sw.current->next = p;
        }
        sw.current = sw.current->next;
        sw.current->used = 0;
    }
    auto *e = (ActiveEdge *)(void *)(sw.current->storage + sw.current->used);
    sw.current->used += (int32_t)sizeof(ActiveEdge);
    return e;
}

void resetSweep(JovSVGRasterState *r, Sweep &sw)
{
    for (Page *p = sw.pages; p; p = p->next)
        p->used = 0;
    sw.current = sw.pages;
    sw.freeList = nullptr;
    r->edgeCount = 0;
    r->pointCount = 0;
    r->failed = false;
}

void coverSpan(uint8_t *cov, int32_t width, int64_t x0, int64_t x1, int64_t &xmin, int64_t &xmax)
{
    int64_t i = x0 >> kFixShift, j = x1 >> kFixShift;
    if (i < xmin)
        xmin = i;
    if (j > xmax)
        xmax = j;
    if (i >= width || x1 < 0)
        return;
    if (i == j) {
        cov[i] = (uint8_t)(cov[i] + (((x1 - x0) * kCoverWeight) >> kFixShift));
        return;
    }
    if (i >= 0)
        cov[i] = (uint8_t)(cov[i] + (((kFixOne - (x0 & kFixMask)) * kCoverWeight) >> kFixShift));
    else
        i = -1;
    if (j < width)
        cov[j] = (uint8_t)(cov[j] + (((x1 & kFixMask) * kCoverWeight) >> kFixShift));
    else
        j = width;
    for (int64_t k = i + 1; k < j; k++)
        cov[k] = (uint8_t)(cov[k] + kCoverWeight);
}

inline uint32_t div255(uint32_t v)
{
    return ((v + 1) * 257) >> 16;
}

uint32_t applyOpacity(uint32_t color, float o)
{
    if (o < 0)
        return color & 0x00ffffffu;
    if (o > 1)
        o = 1;
    uint32_t k = (uint32_t)(int)(o * 256);
    uint32_t a = ((color >> 24) * k) >> 8;
    return (color & 0x00ffffffu) | (a << 24);
}

uint32_t mixColors(uint32_t c0, uint32_t c1, float u)
{
    if (u < 0)
        u = 0;
    if (u > 1)
        u = 1;
    uint32_t w = (uint32_t)(int)(u * 256);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t a = (c0 >> shift) & 255, b = (c1 >> shift) & 255;
        out |= (((a * (256 - w) + b * w) >> 8) & 255) << shift;
    }
    return out;
}

void preparePaint(JovSVGPaintCache *cache, const JovSVGPaint &paint, float opacity)
{
    cache->type = paint.type;
    if (paint.type == 1) {
        cache->colors[0] = applyOpacity((uint32_t)paint.value.color, opacity);
        return;
    }
    const JovSVGGradient *g = paint.value.gradient;
    cache->spread = g->spread;
    memcpy(cache->matrix, g->matrix, sizeof cache->matrix);
    if (g->stopCount == 0) {
        memset(cache->colors, 0, sizeof cache->colors);
        return;
    }
    if (g->stopCount == 1) {
        uint32_t c = applyOpacity(g->stops[0].color, opacity);
        for (uint32_t &e : cache->colors)
            e = c;
        return;
    }
    auto f = [](float u) { return (int)((u < 0 ? 0 : (u > 1 ? 1 : u)) * 255); };
    uint32_t first = applyOpacity(g->stops[0].color, opacity);
    int ia = f(g->stops[0].offset);
    for (int i = 0; i < ia; i++)
        cache->colors[i] = first;
    int ib = ia;
    for (int32_t s = 0; s + 1 < g->stopCount; s++) {
        uint32_t c0 = applyOpacity(g->stops[s].color, opacity);
        uint32_t c1 = applyOpacity(g->stops[s + 1].color, opacity);
        int a = f(g->stops[s].offset);
        ib = f(g->stops[s + 1].offset);
        int n = ib - a;
        if (n <= 0)
            continue;
        float u = 0, du = 1.0f / (float)n;
        for (int j = 0; j < n; j++) {
            cache->colors[a + j] = mixColors(c0, c1, u);
            u += du;
        }
    }
    uint32_t last = applyOpacity(g->stops[g->stopCount - 1].color, opacity);
    for (int i = ib; i < 256; i++)
        cache->colors[i] = last;
}

void compositeRow(JovSVGRasterState *r, const uint8_t *cov, int32_t row, int32_t bandRow,
                  int32_t xmin, int32_t xmax, const float *inverse,
                  const JovSVGPaintCache *cache)
{
    uint8_t *dst = r->bitmap + (size_t)bandRow * (size_t)r->stride + (size_t)xmin * 4;
    const float *G = cache->matrix;
    for (int32_t x = xmin; x <= xmax; x++, dst += 4) {
        uint32_t c = cov[x];
        if (c == 0)
            continue;
        uint32_t color;
        if (cache->type == 1) {
            color = cache->colors[0];
        } else {
            float fx = (float)x, fy = (float)row;
            float px = inverse[0] * fx + inverse[1] * fy + inverse[4];
            float py = inverse[2] * fx + inverse[3] * fy + inverse[5];
            float t;
            if (cache->type == 2) {
                t = px * G[1] + py * G[3] + G[5];
            } else {
                float gx = px * G[0] + py * G[2] + G[4], gy = px * G[1] + py * G[3] + G[5];
                t = sqrtf(gx * gx + gy * gy);
            }
            float v = t * 255.0f;
            int index = !(v > 0) ? 0 : (v > 255 ? 255 : (int)v);
            color = cache->colors[index];
        }
        uint32_t A = div255(c * (color >> 24));
        uint32_t I = 255 - A;
        dst[0] = (uint8_t)(div255((color & 255) * A) + div255(I * dst[0]));
        dst[1] = (uint8_t)(div255(((color >> 8) & 255) * A) + div255(I * dst[1]));
        dst[2] = (uint8_t)(div255(((color >> 16) & 255) * A) + div255(I * dst[2]));
        dst[3] = (uint8_t)(A + div255(I * dst[3]));
    }
}

/* Sweeps destination rows first <= y < end of the current band with the
 * sorted edges; coverage goes through the paint cache into the band. */
void fillScanlines(JovSVGRasterState *r, Sweep &sw, int32_t first, int32_t end,
                   const float *inverse, const JovSVGPaintCache *cache, int fillRule)
{
    ActiveEdge *active = nullptr;
    int32_t next = 0;
    int32_t width = r->width;
    uint8_t *cov = r->coverage;
    for (int32_t y = first; y < end; y++) {
        memset(cov, 0, (size_t)width);
        int64_t xmin = width, xmax = 0;
        for (int s = 0; s < kSubsamples; s++) {
            float scan = (float)y * kSubsamples + (float)s + 0.5f;
            ActiveEdge **link = &active;
            while (*link) {
                ActiveEdge *e = *link;
                if (e->ey <= scan) {
                    *link = e->next;
                    e->next = sw.freeList;
                    sw.freeList = e;
                } else {
                    e->x += e->dx;
                    if (e->x > kFixLimit)
                        e->x = kFixLimit;
                    if (e->x < -kFixLimit)
                        e->x = -kFixLimit;
                    link = &e->next;
                }
            }
            for (bool swapped = true; swapped;) {
                swapped = false;
                for (ActiveEdge **l = &active; *l && (*l)->next; l = &(*l)->next) {
                    ActiveEdge *a = *l, *b = a->next;
                    if (a->x > b->x) {
                        a->next = b->next;
                        b->next = a;
                        *l = b;
                        swapped = true;
                    }
                }
            }
            while (next < r->edgeCount && r->edges[next].y0 <= scan) {
                const JovSVGEdge &edge = r->edges[next++];
                if (edge.y1 <= scan)
                    continue;
                ActiveEdge *e = newActive(sw);
                if (!e)
                    continue; /* an edge lost to memory exhaustion */
                double slope = ((double)edge.x1 - edge.x0) / ((double)edge.y1 - edge.y0);
                e->dx = roundFix(kFixOne * slope, kStepLimit);
                e->x = roundFix(kFixOne * (edge.x0 + slope * (scan - edge.y0)), (double)kFixLimit);
                e->ey = edge.y1;
                e->dir = edge.dir;
                if (!active || e->x < active->x) {
                    e->next = active;
                    active = e;
                } else {
                    ActiveEdge *p = active;
                    while (p->next && p->next->x < e->x)
                        p = p->next;
                    e->next = p->next;
                    p->next = e;
                }
            }
            if (fillRule == 0) {
                int sum = 0;
                int64_t x0 = 0;
                for (ActiveEdge *e = active; e; e = e->next) {
                    if (sum == 0)
                        x0 = e->x;
                    sum += e->dir;
                    if (sum == 0)
                        coverSpan(cov, width, x0, e->x, xmin, xmax);
                }
            } else if (fillRule == 1) {
                for (ActiveEdge *e = active; e && e->next; e = e->next->next)
                    coverSpan(cov, width, e->x, e->next->x, xmin, xmax);
            }
        }
        if (xmin < 0)
            xmin = 0;
        if (xmax > width - 1)
            xmax = width - 1;
        if (xmin <= xmax)
            compositeRow(r, cov, y, y - first, (int32_t)xmin, (int32_t)xmax, inverse, cache);
    }
    while (active) {
        ActiveEdge *e = active;
        active = e->next;
        e->next = sw.freeList;
        sw.freeList = e;
    }
}

void transformRaster(const float *m, float x, float y, float *ox, float *oy)
{
    *ox = m[0] * x + m[1] * y + m[4];
    *oy = m[2] * x + m[3] * y + m[5];
}

void flattenFill(JovSVGRasterState *r, JovSVGShape *shape, const float *m)
{
    for (JovSVGPath *path = shape->firstPath; path; path = path->next) {
        r->pointCount = 0;
        const float *p = path->points;
        float x0, y0;
        transformRaster(m, p[0], p[1], &x0, &y0);
        JovSVG_pushFlatPoint(r, x0, y0, 0);
        float px = x0, py = y0;
        for (int32_t i = 1; i + 2 < path->pointCount; i += 3) {
            float x1, y1, x2, y2, x3, y3;
            transformRaster(m, p[2 * i], p[2 * i + 1], &x1, &y1);
            transformRaster(m, p[2 * i + 2], p[2 * i + 3], &x2, &y2);
            transformRaster(m, p[2 * i + 4], p[2 * i + 5], &x3, &y3);
            JovSVG_subdivideCubic(r, px, py, x1, y1, x2, y2, x3, y3, 0, 0);
            px = x3, py = y3;
        }
        JovSVG_pushFlatPoint(r, x0, y0, 0);
        int32_t n = r->pointCount;
        for (int32_t i = 0, j = n - 1; i < n; j = i++) {
            const JovSVGFlatPoint &a = r->points[j], &b = r->points[i];
            if (a.y != b.y)
                JovSVG_pushEdge(r, a.x, a.y, b.x, b.y);
        }
    }
}

int edgeOrder(const void *a, const void *b)
{
    float ya = ((const JovSVGEdge *)a)->y0, yb = ((const JovSVGEdge *)b)->y0;
    return ya < yb ? -1 : (ya > yb ? 1 : 0);
}

/* Scales edge rows to sub-scanlines and sorts them; edges that overflow to
 * infinity are dropped. */
void prepareEdges(JovSVGRasterState *r)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < r->edgeCount; i++) {
        JovSVGEdge e = r->edges[i];
        e.y0 *= kSubsamples;
        e.y1 *= kSubsamples;
        if (!isfinite(e.y0) || !isfinite(e.y1) || !(e.y0 < e.y1))
            continue;
        r->edges[kept++] = e;
    }
    r->edgeCount = kept;
    if (kept > 1)
        qsort(r->edges, (size_t)kept, sizeof(JovSVGEdge), edgeOrder);
}

void finishBand(uint8_t *pixels, int32_t width, int32_t rows, int32_t stride)
{
    for (int32_t y = 0; y < rows; y++) {
        uint8_t *p = pixels + (size_t)y * (size_t)stride;
        for (int32_t x = 0; x < width; x++, p += 4) {
            uint32_t a = p[3];
            if (a == 0 || a == 255)
                continue;
            p[0] = (uint8_t)(p[0] * 255u / a);
            p[1] = (uint8_t)(p[1] * 255u / a);
            p[2] = (uint8_t)(p[2] * 255u / a);
        }
    }
    for (int32_t y = 0; y < rows; y++) {
        uint8_t *row = pixels + (size_t)y * (size_t)stride;
        for (int32_t x = 0; x < width; x++) {
            uint8_t *p = row + (size_t)x * 4;
            if (p[3] != 0)
                continue;
            uint32_t sum[3] = {0, 0, 0}, n = 0;
            auto take = [&](const uint8_t *q) {
                if (q[3] == 0)
                    return;
                sum[0] += q[0], sum[1] += q[1], sum[2] += q[2];
                n++;
            };
            if (x >= 1)
                take(p - 4);
            if (x + 1 < width)
                take(p + 4);
            if (y >= 1)
                take(p - stride);
            if (y + 1 < rows)
                take(p + stride);
            if (n) {
                p[0] = (uint8_t)(sum[0] / n);
                p[1] = (uint8_t)(sum[1] / n);
                p[2] = (uint8_t)(sum[2] / n);
            }
        }
    }
}

/* The destination rows the shape can touch: its bounds through the raster
 * matrix, widened by the largest stroke extent (miter spikes included). */
void rowsOfShape(const JovSVGShape *shape, const float *m, float width, float *top, float *bottom)
{
    const float *b = shape->bounds;
    float ys[4] = {m[2] * b[0] + m[3] * b[1] + m[5], m[2] * b[2] + m[3] * b[1] + m[5],
                   m[2] * b[0] + m[3] * b[3] + m[5], m[2] * b[2] + m[3] * b[3] + m[5]};
    float lo = fminf(fminf(ys[0], ys[1]), fminf(ys[2], ys[3]));
    float hi = fmaxf(fmaxf(ys[0], ys[1]), fmaxf(ys[2], ys[3]));
    float margin = 0;
    if (shape->stroke.type != 0) {
        /* Miters reach miterLimit half-widths; joins inside flattened
         * curves are capped at sqrt(600) (about 24.5) half-widths. */
        float limit = shape->miterLimit > 25.0f ? shape->miterLimit : 25.0f;
        margin = width * 0.5f * limit + 2.0f;
    }
    *top = lo - margin;
    *bottom = hi + margin;
    if (!(*top <= *bottom)) { /* NaN anywhere: never skip */
        *top = -INFINITY;
        *bottom = INFINITY;
    }
}

void freeRasterState(JovSVGRasterState *r, Sweep &sw)
{
    JovMem_free(r->edges);
    JovMem_free(r->points);
    JovMem_free(r->points2);
    JovMem_free(r->coverage);
    for (Page *p = sw.pages; p;) {
        Page *next = p->next;
        JovMem_free(p);
        p = next;
    }
    JovMem_free(r);
}

} // namespace

void JovSVG_pushFlatPoint(JovSVGRasterState *r, float x, float y, uint8_t flags)
{
    if (r->pointCount > 0) {
        JovSVGFlatPoint &last = r->points[r->pointCount - 1];
        float dx = x - last.x, dy = y - last.y;
        if (dx * dx + dy * dy < r->distTol * r->distTol) {
            last.flags |= flags;
            return;
        }
    }
    if (!grow(r->points, r->pointCapacity, r->pointCount + 1)) {
        r->failed = true;
        return;
    }
    JovSVGFlatPoint &p = r->points[r->pointCount++];
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.flags = flags;
}

void JovSVG_subdivideCubic(JovSVGRasterState *r, float x1, float y1, float x2, float y2, float x3,
                           float y3, float x4, float y4, int level, uint8_t flags)
{
    if (level > 10)
        return;
    float dx = x4 - x1, dy = y4 - y1;
    float d2 = fabsf((x2 - x4) * dy - (y2 - y4) * dx);
    float d3 = fabsf((x3 - x4) * dy - (y3 - y4) * dx);
    if ((d2 + d3) * (d2 + d3) < r->tessTol * (dx * dx + dy * dy)) {
        JovSVG_pushFlatPoint(r, x4, y4, flags);
        return;
    }
    float x12 = (x1 + x2) * 0.5f, y12 = (y1 + y2) * 0.5f;
    float x23 = (x2 + x3) * 0.5f, y23 = (y2 + y3) * 0.5f;
    float x34 = (x3 + x4) * 0.5f, y34 = (y3 + y4) * 0.5f;
    float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
    float x234 = (x23 + x34) * 0.5f, y234 = (y23 + y34) * 0.5f;
    float x1234 = (x123 + x234) * 0.5f, y1234 = (y123 + y234) * 0.5f;
    JovSVG_subdivideCubic(r, x1, y1, x12, y12, x123, y123, x1234, y1234, level + 1, 0);
    JovSVG_subdivideCubic(r, x1234, y1234, x234, y234, x34, y34, x4, y4, level + 1, flags);
}

void JovSVG_pushEdge(JovSVGRasterState *r, float x0, float y0, float x1, float y1)
{
    if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1))
        return;
    if (!grow(r->edges, r->edgeCapacity, r->edgeCount + 1)) {
        r->failed = true;
        return;
    }
    JovSVGEdge &e = r->edges[r->edgeCount++];
    if (y0 < y1) {
        e = {x0, y0, x1, y1, 1};
    } else {
        e = {x1, y1, x0, y0, -1};
    }
}

float JovSVG_rasterScale(const float *m)
{
    /* The area scale of the linear part: a uniform scale s gives s. */
    return sqrtf(fabsf(m[0] * m[3] - m[1] * m[2]));
}

extern "C" int JovSVG_rasterize(JovSVG *document, JovSVGBandFunc callback, void *data, float x,
                                float y, float width, float height, float rotation,
                                int32_t dw, int32_t dh)
{
    if (!document)
        return -1;
    if (!(width > 0) || !(height > 0))
        return -1;
    if (dw <= 0 || dh <= 0)
        return 0;
    int64_t start = Jtime_ticksus();
    auto *r = (JovSVGRasterState *)JovMem_malloc(sizeof(JovSVGRasterState));
    if (!r)
        return -1;
    memset(r, 0, sizeof *r);
    r->tessTol = 0.25f;
    r->distTol = 0.01f;
    Sweep sw;

    size_t perBand = kBandBytes / ((size_t)dw * 4);
    int32_t bandHeight = (size_t)dh < perBand ? dh : (int32_t)perBand;
    if (bandHeight < 1)
        bandHeight = 1;

    /* The raster matrix: centre of the region to the origin, scale, rotate,
     * then to the centre of the destination. */
    float m[6] = {1, 0, 0, 1, (float)-((double)x + (double)width * 0.5),
                  (float)-((double)y + (double)height * 0.5)};
    float sx = (float)dw / width, sy = (float)dh / height;
    m[0] *= sx, m[1] *= sx, m[4] *= sx;
    m[2] *= sy, m[3] *= sy, m[5] *= sy;
    if (rotation != 0) {
        float theta = (float)((double)rotation * 3.14159265359 / 180.0);
        float c = (float)cos((double)theta), s = (float)sin((double)theta);
        float a = m[0], b = m[1], cc = m[2], d = m[3], tx = m[4], ty = m[5];
        m[0] = c * a - s * cc;
        m[1] = c * b - s * d;
        m[2] = s * a + c * cc;
        m[3] = s * b + c * d;
        m[4] = c * tx - s * ty;
        m[5] = s * tx + c * ty;
    }
    m[4] += (float)dw * 0.5f;
    m[5] += (float)dh * 0.5f;
    if (document->flags & 2)
        JovLog_print(2, "jovsvg::raster", "SVG transform (%f,%f) @%f,%f -> (%d,%d)",
                     (double)width, (double)height, (double)x, (double)y, dw, dh);

    size_t bandBytes = (size_t)bandHeight * (size_t)dw * 4;
    auto *band = (uint8_t *)JovMem_malloc(bandBytes);
    if (!band) {
        freeRasterState(r, sw);
        return -1;
    }
    r->bitmap = band;
    r->width = dw;
    r->height = dh;
    r->stride = dw * 4;
    if (grow(r->coverage, r->coverageCapacity, dw)) {
        float inverse[6];
        double det = (double)m[0] * m[3] - (double)m[1] * m[2];
        if (det == 0) {
            memcpy(inverse, m, sizeof inverse);
        } else {
            inverse[0] = (float)(m[3] / det);
            inverse[1] = (float)(-m[1] / det);
            inverse[2] = (float)(-m[2] / det);
            inverse[3] = (float)(m[0] / det);
            inverse[4] = -(inverse[0] * m[4] + inverse[1] * m[5]);
            inverse[5] = -(inverse[2] * m[4] + inverse[3] * m[5]);
        }
        float e = JovSVG_rasterScale(m);
        JovSVGPaintCache cache;
        for (int32_t first = 0; first < dh; first += bandHeight) {
            int32_t rows = dh - first < bandHeight ? dh - first : bandHeight;
            memset(band, 0, (size_t)rows * (size_t)r->stride);
            for (int32_t i = 0; i < document->shapeCount; i++) {
                JovSVGShape *shape = JovSVG_getShape(document, i);
                if (!(shape->flags & 1))
                    continue;
                /* A shape whose outline (stroke and miters included) lies
                 * wholly above or below the band adds nothing to it. */
                float top, bottom;
                rowsOfShape(shape, m, shape->strokeWidth * e, &top, &bottom);
                if (bottom < (float)first - 1.0f || top > (float)(first + rows) + 1.0f)
                    continue;
                if (shape->fill.type != 0) {
                    resetSweep(r, sw);
                    flattenFill(r, shape, m);
                    if (!r->failed) {
                        prepareEdges(r);
                        preparePaint(&cache, shape->fill, shape->opacity);
                        fillScanlines(r, sw, first, first + rows, inverse, &cache,
                                      shape->fillRule);
                    }
                }
                float w = shape->strokeWidth * e;
                if (shape->stroke.type != 0 && w > 0.01f) {
                    resetSweep(r, sw);
                    JovSVG_flattenStroke(r, shape, m, w, e);
                    if (!r->failed) {
                        prepareEdges(r);
                        preparePaint(&cache, shape->stroke, shape->opacity);
                        fillScanlines(r, sw, first, first + rows, inverse, &cache, 0);
                    }
                }
            }
            if (callback) {
                finishBand(band, dw, rows, r->stride);
                callback(document, data, first, dw, rows, r->stride, band);
            }
        }
    }
    r->bitmap = nullptr;
    JovMem_free(band);
    freeRasterState(r, sw);
    int64_t elapsed = Jtime_ticksus() - start;
    if (document->flags & 2)
        JovLog_print(2, "jovsvg::raster", "SVG rasterized in %u.%03u ms",
                     (unsigned)(elapsed / 1000), (unsigned)(elapsed % 1000));
    return 0;
}
