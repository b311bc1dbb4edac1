/*
 * raster.cpp -- the banded scanline rasteriser: the raster matrix, cubic
 * flattening into edges, the five-sub-scanline sweep with fixed-point active
 * edges, the paint cache, compositing and the finishing of each band. Work
 * follows what the paths cover: a shape's sweep starts at its first edge and
 * stops after its last, skips rows where no edge is active, keeps each row's
 * coverage as sparse cells and runs, and a band is finished and cleared only
 * where shapes wrote. Stroke outlines are built in stroke.cpp.
 */
#include "svg_internal.h"

#include <jovsal/assert.h>
#include <jovsal/jtime.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <math.h>
#include <new>
#include <utility>
#include <stdint.h>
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

inline uint32_t div255(uint32_t v)
{
    return ((v + 1) * 257) >> 16;
}

/* The colour word (straight alpha) at coverage c (1..255) as the terms of
 * "source over" on premultiplied pixels: the source's premultiplied
 * channels and the weight left to the destination. */
struct Blend {
    uint32_t r, g, b, a, inverse;
};

inline Blend blendOf(uint32_t color, uint32_t c)
{
    uint32_t A = div255(c * (color >> 24));
    return {div255((color & 255) * A), div255(((color >> 8) & 255) * A),
            div255(((color >> 16) & 255) * A), A, 255 - A};
}

/* The blend terms of one colour at each coverage, made when first asked
 * and kept while the shapes drawn use that colour. */
struct BlendTable {
    uint32_t color = 0;
    bool valid = false;
    uint8_t known[256];
    Blend entry[256];

    /* Starts a table for colour c, unless it already holds c's terms. */
    void use(uint32_t c)
    {
        if (valid && color == c)
            return;
        color = c;
        valid = true;
        memset(known, 0, sizeof known);
    }
    const Blend &at(uint32_t c)
    {
        if (!known[c]) {
            entry[c] = blendOf(color, c);
            known[c] = 1;
        }
        return entry[c];
    }
};

/* An active edge: x and its step in fixed point with 10 fraction bits. */
struct ActiveEdge {
    int64_t x, dx;
    float ey;
    int32_t dir;
};

/* The active edges of the sweep in x order, reused across shapes and bands,
 * followed by the edges arriving on the current sub-scanline (freshCount of
 * them), and a second array that sorting and merging write into (the two
 * trade places).
 * The order among equal x is that of inserting each arriving edge after
 * every active edge whose x is smaller (and after the first one when equal
 * to it) and of a stable sort after each step; it decides which spans a
 * non-zero sum makes, so it is kept exactly. */
struct Sweep {
    ActiveEdge *edges = nullptr;
    int32_t count = 0, capacity = 0;
    int32_t freshCount = 0;
    ActiveEdge *spare = nullptr;
    int32_t spareCapacity = 0;
    float firstEnd = INFINITY; /* no active edge ends above this */
    BlendTable blends;         /* for the colour paint being swept */
};

template <typename T> bool grow(T *&array, int32_t &capacity, int32_t needed)
{
    if (needed <= capacity)
        return true;
    int64_t c = capacity ? capacity : 64;
    while (c < needed)
        c *= 2;
    if (c > INT32_MAX)
        c = INT32_MAX;
    auto *p = (T *)JovMem_realloc(array, sizeof(T) * (size_t)c);
    if (!p)
        return false;
    array = p;
    capacity = (int32_t)c;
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

void resetSweep(JovSVGRasterState *r, Sweep &sw)
{
    sw.count = 0;
    sw.firstEnd = INFINITY;
    r->edgeCount = 0;
    r->pointCount = 0;
    r->failed = false;
}

/* Marks columns a and b (0..width) as changed, in one step when they share
 * a word. */
inline void markColumns(uint64_t *touched, int64_t a, int64_t b)
{
    uint64_t bitA = uint64_t(1) << (a & 63), bitB = uint64_t(1) << (b & 63);
    if ((a >> 6) == (b >> 6)) {
        touched[a >> 6] |= bitA | bitB;
    } else {
        touched[a >> 6] |= bitA;
        touched[b >> 6] |= bitB;
    }
}

/* Adds the span from fixed-point x0 to x1 of K identical sub-scanlines: each
 * pixel gains K times 51 times the part of it the span covers, truncated
 * (the sum the K sub-scanlines one by one give); the pixels
 * wholly inside through one run. xmin and xmax widen to the span's first
 * and last pixel even when those lie outside the row. */
template <int K = 1>
inline void coverSpan(JovSVGRasterState *r, int64_t x0, int64_t x1, int64_t &xmin, int64_t &xmax)
{
    int64_t width = r->width;
    int64_t i = x0 >> kFixShift, j = x1 >> kFixShift;
    if (i < xmin)
        xmin = i;
    if (j > xmax)
        xmax = j;
    if (i >= width || x1 < 0)
        return;
    int32_t *cover = r->cover;
    if (i == j) {
        cover[i] += K * (int32_t)(((x1 - x0) * kCoverWeight) >> kFixShift);
        r->touched[i >> 6] |= uint64_t(1) << (i & 63);
        return;
    }
    int64_t left = i, right = j; /* the columns whose cover changes */
    if (i >= 0)
        cover[i] += K * (int32_t)(((kFixOne - (x0 & kFixMask)) * kCoverWeight) >> kFixShift);
    else
        i = -1, left = j;
    if (j < width)
        cover[j] += K * (int32_t)(((x1 & kFixMask) * kCoverWeight) >> kFixShift);
    else
        right = left;
    if (left < width)
        markColumns(r->touched, left, right);
    int64_t end = j < width ? j : width;
    if (i + 1 < end) {
        r->run[i + 1] += K * kCoverWeight;
        r->run[end] -= K * kCoverWeight;
        markColumns(r->touched, i + 1, end);
    }
}

/* Adds the spans that the sorted active edges enclose on K identical
 * sub-scanlines: non-zero winding for fill rule 0, even-odd for 1; any
 * other rule covers nothing. */
template <int K = 1>
inline void coverActiveSpans(JovSVGRasterState *r, const Sweep &sw, int fillRule, int64_t &xmin, int64_t &xmax)
{
    const ActiveEdge *a = sw.edges;
    int32_t n = sw.count;
    if (fillRule == 0 && n == 2) {
        /* The common row of one outline: one span when the two edges run
         * opposite ways (directions are 1 or -1). */
        if (a[0].dir + a[1].dir == 0)
            coverSpan<K>(r, a[0].x, a[1].x, xmin, xmax);
    } else if (fillRule == 0) {
        int sum = 0;
        int64_t x0 = 0;
        for (int32_t k = 0; k < n; k++) {
            if (sum == 0)
                x0 = a[k].x;
            sum += a[k].dir;
            if (sum == 0)
                coverSpan<K>(r, x0, a[k].x, xmin, xmax);
        }
    } else if (fillRule == 1) {
        for (int32_t k = 0; k + 1 < n; k += 2)
            coverSpan<K>(r, a[k].x, a[k + 1].x, xmin, xmax);
    }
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

/* Pixels are handled as whole little-endian words (red in the low byte):
 * one load and one store each, so that a pixel written is never read back
 * through a wider load than the stores that made it. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixel words are little-endian");

inline uint32_t packPixel(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return (r & 255) | (g & 255) << 8 | (b & 255) << 16 | (a & 255) << 24;
}

/* The premultiplied pixel d with the source blended over it. */
inline uint32_t blendWord(uint32_t d, const Blend &s)
{
    return packPixel(s.r + div255(s.inverse * (d & 255)), s.g + div255(s.inverse * ((d >> 8) & 255)),
                     s.b + div255(s.inverse * ((d >> 16) & 255)), s.a + div255(s.inverse * (d >> 24)));
}

inline void blendPixel(uint32_t *dst, const Blend &s)
{
    *dst = blendWord(*dst, s);
}

/* Replaces the leading pixels of p[0..n) equal to from by to, four at a
 * time; returns how many it replaced (a multiple of four, the rest is left
 * to the caller). */
inline int32_t replaceRepeats(uint32_t *p, int32_t n, uint32_t from, uint32_t to)
{
    int32_t k = 0;
#if defined(__SSE2__)
    __m128i a = _mm_set1_epi32((int)from), b = _mm_set1_epi32((int)to);
    for (; k + 4 <= n; k += 4) {
        __m128i v = _mm_loadu_si128((const __m128i *)(const void *)(p + k));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, a)) != 0xffff)
            break;
        _mm_storeu_si128((__m128i *)(void *)(p + k), b);
    }
#else
    (void)p, (void)n, (void)from, (void)to;
#endif
    return k;
}

/* Sets bits x0..x1 (x0 <= x1) of a row mask. */
inline void setBits(uint64_t *mask, int32_t x0, int32_t x1)
{
    int32_t w0 = x0 >> 6, w1 = x1 >> 6;
    uint64_t head = ~uint64_t(0) << (x0 & 63), tail = ~uint64_t(0) >> (63 - (x1 & 63));
    if (w0 == w1) {
        mask[w0] |= head & tail;
        return;
    }
    mask[w0] |= head;
    for (int32_t w = w0 + 1; w < w1; w++)
        mask[w] = ~uint64_t(0);
    mask[w1] |= tail;
}

/* True when none of bits x0..x1 (x0 <= x1) of a row mask is set. */
inline bool noneSet(const uint64_t *mask, int32_t x0, int32_t x1)
{
    int32_t w0 = x0 >> 6, w1 = x1 >> 6;
    uint64_t head = ~uint64_t(0) << (x0 & 63), tail = ~uint64_t(0) >> (63 - (x1 & 63));
    if (w0 == w1)
        return !(mask[w0] & head & tail);
    if (mask[w0] & head)
        return false;
    for (int32_t w = w0 + 1; w < w1; w++)
        if (mask[w])
            return false;
    return !(mask[w1] & tail);
}

/* Pixels x0..x1 of band row bandRow (destination row row) at coverage c,
 * marked in the row's masks: a fully covered opaque colour replaces them
 * (the blend gives the colour's own bytes then); a blend whose source
 * alpha is 0 leaves a pixel's bytes as they are. */
void paintSpan(JovSVGRasterState *r, int32_t bandRow, int32_t row, int32_t x0, int32_t x1,
               uint32_t c, const float *inverse, const JovSVGPaintCache *cache)
{
    uint8_t *dst = r->bitmap + (size_t)bandRow * (size_t)r->stride + (size_t)x0 * 4;
    uint64_t *drawn = r->drawn + (size_t)bandRow * (size_t)r->maskWords;
    uint64_t *translucent = r->translucent + (size_t)bandRow * (size_t)r->maskWords;
    if (cache->type == 1) {
        uint32_t color = cache->colors[0];
        if (c == 255 && (color >> 24) == 255) {
            /* The band holds whole 4-byte pixels from a malloc'd block. */
            uint8_t bytes[4] = {(uint8_t)color, (uint8_t)(color >> 8), (uint8_t)(color >> 16), 255};
            uint32_t word;
            memcpy(&word, bytes, 4);
            std::fill_n((uint32_t *)(void *)dst, x1 - x0 + 1, word);
            setBits(drawn, x0, x1);
            return;
        }
        Blend s = blendOf(color, c);
        if (s.a == 0)
            return;
        /* Over transparent black the blend is the source terms themselves. */
        uint8_t bytes[4] = {(uint8_t)s.r, (uint8_t)s.g, (uint8_t)s.b, (uint8_t)s.a};
        uint32_t word;
        memcpy(&word, bytes, 4);
        auto *pixel = (uint32_t *)(void *)dst;
        if (noneSet(drawn, x0, x1)) {
            std::fill_n(pixel, x1 - x0 + 1, word);
        } else {
            /* A pixel equal to the last one blended takes its result;
             * transparent black gives the source terms. */
            uint32_t before = 0, after = word;
            for (int32_t x = x0; x <= x1; x++, pixel++) {
                int32_t same = replaceRepeats(pixel, x1 - x + 1, before, after);
                x += same, pixel += same;
                if (x > x1)
                    break;
                if (*pixel == before) {
                    *pixel = after;
                    continue;
                }
                before = *pixel;
                after = blendWord(before, s);
                *pixel = after;
            }
        }
        setBits(drawn, x0, x1);
        if (s.a < 255)
            setBits(translucent, x0, x1);
        return;
    }
    const float *G = cache->matrix;
    float fy = (float)row;
    for (int32_t x = x0; x <= x1; x++, dst += 4) {
        float fx = (float)x;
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
        Blend s = blendOf(cache->colors[index], c);
        if (s.a == 0)
            continue;
        blendPixel((uint32_t *)(void *)dst, s);
        drawn[x >> 6] |= uint64_t(1) << (x & 63);
        if (s.a < 255)
            translucent[x >> 6] |= uint64_t(1) << (x & 63);
    }
}

/* Pixel x of a band row with a colour paint's blend terms, marked in the
 * row's masks; the same bytes as paintSpan gives. */
inline void paintSolidPixel(uint8_t *dst, uint64_t *drawn, uint64_t *translucent, int32_t x,
                            const Blend &s)
{
    if (s.a == 0)
        return;
    auto *pixel = (uint32_t *)(void *)dst;
    uint32_t word = *pixel;
    *pixel = word == 0 ? packPixel(s.r, s.g, s.b, s.a) : blendWord(word, s);
    uint64_t bit = uint64_t(1) << (x & 63);
    drawn[x >> 6] |= bit;
    translucent[x >> 6] |= bit & -(uint64_t)(s.a < 255); /* edges make this unpredictable */
}

/* Composites the row's coverage (its pixels lie in xmin..xmax) into the band
 * and clears it: the touched columns are visited in order, each pixel with
 * a change takes its own coverage and the pixels up to the next change the
 * running coverage. */
void compositeRow(JovSVGRasterState *r, int32_t row, int32_t bandRow, int32_t xmin, int32_t xmax,
                  const float *inverse, const JovSVGPaintCache *cache, BlendTable &blends)
{
    if (xmin < r->dirtyFirst[bandRow])
        r->dirtyFirst[bandRow] = xmin;
    if (xmax > r->dirtyLast[bandRow])
        r->dirtyLast[bandRow] = xmax;
    int32_t width = r->width;
    int32_t *cover = r->cover, *runs = r->run;
    uint64_t *touched = r->touched;
    /* The pixels of single cells (the edges) are painted inline. */
    bool solid = cache->type == 1;
    uint8_t *line = r->bitmap + (size_t)bandRow * (size_t)r->stride;
    uint64_t *drawn = r->drawn + (size_t)bandRow * (size_t)r->maskWords;
    uint64_t *translucent = r->translucent + (size_t)bandRow * (size_t)r->maskWords;
    int32_t run = 0, previous = -1;
    int32_t lastWord = (xmax + 1 < width ? xmax + 1 : width) >> 6;
    for (int32_t w = xmin >> 6; w <= lastWord; w++) {
        uint64_t bits = touched[w];
        touched[w] = 0;
        while (bits) {
            int32_t x = (w << 6) + __builtin_ctzll(bits);
            bits &= bits - 1;
            uint32_t c = (uint32_t)run & 255;
            if (c != 0 && previous + 1 < x)
                paintSpan(r, bandRow, row, previous + 1, x - 1, c, inverse, cache);
            run += runs[x];
            c = (uint32_t)(run + cover[x]) & 255;
            runs[x] = cover[x] = 0;
            previous = x;
            if (c == 0 || x >= width)
                continue;
            if (solid)
                paintSolidPixel(line + (size_t)x * 4, drawn, translucent, x, blends.at(c));
            else
                paintSpan(r, bandRow, row, x, x, c, inverse, cache);
        }
    }
}

/* The active edge that the edge gives at the sub-scanline scan. */
ActiveEdge activeAt(const JovSVGEdge &edge, float scan)
{
    double slope = ((double)edge.x1 - edge.x0) / ((double)edge.y1 - edge.y0);
    ActiveEdge e;
    e.dx = roundFix(kFixOne * slope, kStepLimit);
    e.x = roundFix(kFixOne * (edge.x0 + slope * (scan - edge.y0)), (double)kFixLimit);
    e.ey = edge.y1;
    e.dir = edge.dir;
    return e;
}

void swapActive(Sweep &sw)
{
    std::swap(sw.edges, sw.spare);
    std::swap(sw.capacity, sw.spareCapacity);
}

/* Sorts the n edges at a stably by less in O(n log r) for r runs already in
 * order: neighbouring runs are merged pass by pass between a and b (n
 * places each). Returns the array holding the result. */
template <typename Less> ActiveEdge *mergeSortRuns(ActiveEdge *a, ActiveEdge *b, int32_t n, Less less)
{
    for (;;) {
        int32_t runs = 0;
        for (int32_t i = 0; i < n;) {
            int32_t middle = i + 1;
            while (middle < n && !less(a[middle], a[middle - 1]))
                middle++;
            if (i == 0 && middle == n)
                return a; /* one run: in order */
            int32_t end = middle;
            if (end < n) {
                end++;
                while (end < n && !less(a[end], a[end - 1]))
                    end++;
            }
            std::merge(a + i, a + middle, a + middle, a + end, b + i, less);
            runs++;
            i = end;
        }
        std::swap(a, b);
        if (runs <= 1)
            return a;
    }
}

struct BeforeInX {
    bool operator()(const ActiveEdge &a, const ActiveEdge &b) const { return a.x < b.x; }
};

/* Restores x order after a step, stably: edges that crossed swap places by
 * insertion while that stays cheap (a few crossings, the usual case), and
 * the rest is merge sorted once the moves pass a few per edge. The
 * insertion sort leaves a stably sorted prefix and the rest as it was, so
 * sorting the whole array then gives the same order. */
void sortActive(Sweep &sw)
{
    ActiveEdge *a = sw.edges;
    int64_t budget = 4 * (int64_t)sw.count + 64;
    for (int32_t k = 1; k < sw.count; k++) {
        if (!(a[k - 1].x > a[k].x))
            continue;
        if (budget < 0 && grow(sw.spare, sw.spareCapacity, sw.count)) {
            if (mergeSortRuns(sw.edges, sw.spare, sw.count, BeforeInX()) != sw.edges)
                swapActive(sw);
            return;
        }
        ActiveEdge e = a[k];
        int32_t m = k;
        while (m > 0 && a[m - 1].x > e.x) {
            a[m] = a[m - 1];
            m--;
        }
        a[m] = e;
        budget -= k - m;
    }
}

/* While an edge waits after the active ones, its dir field holds its place
 * among equal x times two, plus one when its direction is -1. The places:
 * 0 in front of the active edges of its x, 1 the first active edge (its x
 * smaller than every other), 2 right after the first active edge (its x
 * equal to the first one's). */
inline int32_t placeOf(const ActiveEdge &e)
{
    return e.dir >> 1;
}

/* By x, then by place. */
struct BeforeArrived {
    bool operator()(const ActiveEdge &a, const ActiveEdge &b) const
    {
        return a.x < b.x || (a.x == b.x && placeOf(a) < placeOf(b));
    }
};

inline ActiveEdge arrived(ActiveEdge e)
{
    e.dir = (e.dir & 1) ? -1 : 1;
    return e;
}

/* Inserts the edges arriving on this sub-scanline (after the active ones)
 * into the active ones in the order that inserting them one by one after
 * every active edge whose x is smaller (and after the first one when equal
 * to it) gives, in O(n + m log m) for m arriving edges: each one's place
 * among equal x follows from the smallest x at its arrival; sorted stably
 * by x and place, the edges of one x and place are turned round (each such
 * insert went before those made earlier) and merged with the active ones.
 * False (the arrivals dropped) when memory runs out. */
bool insertFresh(Sweep &sw)
{
    int32_t m = sw.freshCount, n = sw.count;
    sw.freshCount = 0;
    if (m == 0)
        return true;
    if (!grow(sw.spare, sw.spareCapacity, n + m))
        return false;
    ActiveEdge *fresh = sw.edges + n;
    bool any = n > 0;
    int64_t least = any ? sw.edges[0].x : 0;
    for (int32_t k = 0; k < m; k++) {
        ActiveEdge &f = fresh[k];
        sw.firstEnd = fminf(sw.firstEnd, f.ey);
        int32_t place = 0;
        if (!any || f.x < least) {
            place = 1;
            least = f.x;
            any = true;
        } else if (f.x == least) {
            place = 2;
        }
        f.dir = place * 2 + (f.dir < 0 ? 1 : 0);
    }
    fresh = mergeSortRuns(fresh, sw.spare + n, m, BeforeArrived());
    for (int32_t k = 0; k < m;) {
        int32_t end = k + 1;
        while (end < m && fresh[end].x == fresh[k].x && placeOf(fresh[end]) == placeOf(fresh[k]))
            end++;
        std::reverse(fresh + k, fresh + end);
        k = end;
    }
    /* An arrival goes in front of active edges of equal x, except one that
     * goes after the first active edge. When the arrivals were sorted into
     * the second array behind the place the merge writes, the merge reads
     * each before writing over it. */
    const ActiveEdge *a = sw.edges;
    ActiveEdge *out = sw.spare;
    int32_t i = 0, j = 0, o = 0;
    while (i < n && j < m) {
        const ActiveEdge &f = fresh[j];
        bool first = f.x < a[i].x || (f.x == a[i].x && (placeOf(f) != 2 || i > 0));
        out[o++] = first ? arrived(fresh[j++]) : a[i++];
    }
    while (i < n)
        out[o++] = a[i++];
    while (j < m)
        out[o++] = arrived(fresh[j++]);
    sw.count = o;
    swapActive(sw);
    return true;
}

/* True when no edge enters or leaves the active ones during the five
 * sub-scanlines of row y and every active edge is upright, so that each
 * sub-scanline crosses the same edges at the same x as the last one. */
inline bool uprightRow(const JovSVGRasterState *r, const Sweep &sw, int32_t next, int32_t y)
{
    if (sw.count == 0)
        return false;
    float last = (float)y * kSubsamples + (float)(kSubsamples - 1) + 0.5f;
    if (!(last < sw.firstEnd))
        return false;
    if (next < r->edgeCount && r->edges[next].y0 <= last)
        return false;
    for (int32_t k = 0; k < sw.count; k++)
        if (sw.edges[k].dx != 0)
            return false;
    return true;
}

/* Sweeps destination rows first <= y < end of the current band with the
 * sorted edges; coverage goes through the paint cache into the band. Rows
 * before the first edge and after the last, and rows between that no edge
 * crosses, cost nothing. */
void fillScanlines(JovSVGRasterState *r, Sweep &sw, int32_t first, int32_t end,
                   const float *inverse, const JovSVGPaintCache *cache, int fillRule)
{
    sw.count = 0;
    sw.firstEnd = INFINITY;
    int32_t next = 0;
    int32_t width = r->width;
    BlendTable &blends = sw.blends;
    blends.use(cache->colors[0]);
    for (int32_t y = first; y < end; y++) {
        if (sw.count == 0) {
            if (next >= r->edgeCount)
                break;
            /* No sub-scanline of the rows before this one reaches the next
             * edge's top (row * 5 + 4.5 < y0). */
            double row = floor((double)r->edges[next].y0 / kSubsamples) - 1;
            if (row >= (double)end)
                break;
            if (row > (double)y)
                y = (int32_t)row;
        }
        int64_t xmin = width, xmax = 0;
        bool upright = uprightRow(r, sw, next, y);
        if (upright) {
            /* The five sub-scanlines of the row cross the same edges at the
             * same x: their spans are added once, five times over. */
            coverActiveSpans<kSubsamples>(r, sw, fillRule, xmin, xmax);
        }
        for (int s = 0; s < kSubsamples && !upright; s++) {
            float scan = (float)y * kSubsamples + (float)s + 0.5f;
            /* Ended edges leave (only looked for once the first end is
             * reached); the others step to this sub-scanline. */
            if (!(scan < sw.firstEnd)) {
                int32_t kept = 0;
                float firstEnd = INFINITY;
                for (int32_t k = 0; k < sw.count; k++) {
                    const ActiveEdge &e = sw.edges[k];
                    if (e.ey <= scan)
                        continue;
                    firstEnd = fminf(firstEnd, e.ey);
                    sw.edges[kept++] = e;
                }
                sw.count = kept;
                sw.firstEnd = firstEnd;
            }
            bool sorted = true;
            for (int32_t k = 0; k < sw.count; k++) {
                ActiveEdge &e = sw.edges[k];
                int64_t x = e.x + e.dx;
                x = x > kFixLimit ? kFixLimit : (x < -kFixLimit ? -kFixLimit : x);
                e.x = x;
                if (k > 0 && sw.edges[k - 1].x > x)
                    sorted = false;
            }
            if (!sorted)
                sortActive(sw);
            while (next < r->edgeCount && r->edges[next].y0 <= scan) {
                const JovSVGEdge &edge = r->edges[next++];
                if (edge.y1 <= scan)
                    continue;
                if (!grow(sw.edges, sw.capacity, sw.count + sw.freshCount + 1))
                    continue; /* an edge lost to memory exhaustion */
                sw.edges[sw.count + sw.freshCount++] = activeAt(edge, scan);
            }
            insertFresh(sw); /* false: the arrivals lost to memory exhaustion */
            coverActiveSpans(r, sw, fillRule, xmin, xmax);
        }
        if (xmin < 0)
            xmin = 0;
        if (xmax > width - 1)
            xmax = width - 1;
        if (xmin <= xmax)
            compositeRow(r, y, y - first, (int32_t)xmin, (int32_t)xmax, inverse, cache,
                         blends);
    }
    sw.count = 0;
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

/* Scales edge rows to sub-scanlines and sorts them by their top, edges with
 * equal tops keeping their order; edges that overflow to infinity are
 * dropped. */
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
    auto byTop = [](const JovSVGEdge &a, const JovSVGEdge &b) { return a.y0 < b.y0; };
    /* Edges often come in order already (one row of shapes, a zigzag). */
    if (kept > 1 && !std::is_sorted(r->edges, r->edges + kept, byTop))
        std::stable_sort(r->edges, r->edges + kept, byTop);
}

/* Reciprocals for dividing n <= 255 * 255 by a = 1..255 exactly:
 * n / a = (n * kReciprocal[a]) >> 32. With m = 2^32 / a + 1 the product
 * overshoots n / a by less than n / 2^32 < 1 / 65536, less than the 1 / a
 * that separates a fraction of n / a from the next integer. */
struct Reciprocals {
    uint64_t m[256];
    constexpr Reciprocals() : m()
    {
        for (uint64_t a = 1; a < 256; a++)
            m[a] = (uint64_t(1) << 32) / a + 1;
    }
};
constexpr Reciprocals kReciprocal;

inline uint32_t divideBy(uint32_t n, uint32_t a)
{
    return (uint32_t)(((uint64_t)n * kReciprocal.m[a]) >> 32);
}

/* The pixel word w in straight alpha. */
inline uint32_t unpremultiply(uint32_t w)
{
    uint32_t a = w >> 24;
    if (a == 0 || a == 255)
        return w;
    return packPixel(divideBy((w & 255) * 255u, a), divideBy(((w >> 8) & 255) * 255u, a),
                     divideBy(((w >> 16) & 255) * 255u, a), a);
}

/* Turns the translucent pixels of one band row into straight alpha. Runs
 * of one value (a translucent fill) are converted once. */
void unpremultiplyRow(JovSVGRasterState *r, int32_t y)
{
    if (r->dirtyFirst[y] > r->dirtyLast[y])
        return;
    const uint64_t *mask = r->translucent + (size_t)y * (size_t)r->maskWords;
    uint8_t *row = r->bitmap + (size_t)y * (size_t)r->stride;
    uint32_t before = 0, after = 0; /* the last pixel converted, before and after */
    for (int32_t w = r->dirtyFirst[y] >> 6; w <= r->dirtyLast[y] >> 6; w++) {
        uint64_t bits = mask[w];
        while (bits) {
            /* One run of set bits at a time. */
            int32_t start = __builtin_ctzll(bits);
            uint64_t rest = ~bits >> start;
            int32_t length = rest ? __builtin_ctzll(rest) : 64 - start;
            bits = length + start >= 64 ? 0 : bits & (~uint64_t(0) << (start + length));
            auto *p = (uint32_t *)(void *)(row + (size_t)((w << 6) + start) * 4);
            for (int32_t k = 0; k < length;) {
                uint32_t word = p[k];
                if (word != before) {
                    before = word;
                    after = unpremultiply(word);
                    p[k++] = after;
                    continue;
                }
                /* A repeat: the rest of the run that repeats it, four at
                 * a time and then one by one. */
                k += replaceRepeats(p + k, length - k, before, after);
                while (k < length && p[k] == before)
                    p[k++] = after;
            }
        }
    }
}

/* A transparent pixel at (x, y) of the band takes the average colour of its
 * drawn 4-neighbours, when it has any. */
inline void colourTransparent(uint8_t *p, int32_t x, int32_t y, int32_t width, int32_t rows,
                              int32_t stride)
{
    if (p[3] != 0)
        return;
    uint32_t sum[3] = {0, 0, 0}, n = 0;
    /* Whether a neighbour is drawn follows the shapes' outlines, which a
     * branch predicts poorly: it selects through a mask instead. */
    auto take = [&](const uint8_t *q) {
        uint32_t drawn = -(uint32_t)(q[3] != 0);
        sum[0] += q[0] & drawn, sum[1] += q[1] & drawn, sum[2] += q[2] & drawn;
        n += drawn & 1;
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
        p[0] = (uint8_t)divideBy(sum[0], n);
        p[1] = (uint8_t)divideBy(sum[1], n);
        p[2] = (uint8_t)divideBy(sum[2], n);
    }
}

/* The columns of band row y that drawing in it or its neighbour rows may
 * have changed, widened by one; false when there are none. */
inline bool columnsNear(const JovSVGRasterState *r, int32_t y, int32_t rows, int32_t *lo,
                        int32_t *hi)
{
    /* A row nothing was drawn in holds width and -1, outside every range. */
    int32_t first = r->dirtyFirst[y], last = r->dirtyLast[y];
    if (y > 0) {
        first = std::min(first, r->dirtyFirst[y - 1]);
        last = std::max(last, r->dirtyLast[y - 1]);
    }
    if (y + 1 < rows) {
        first = std::min(first, r->dirtyFirst[y + 1]);
        last = std::max(last, r->dirtyLast[y + 1]);
    }
    if (last < 0)
        return false;
    *lo = first > 0 ? first - 1 : 0;
    *hi = std::min(last + 1, r->width - 1);
    return true;
}

/* Colours the transparent pixels of band row y that have a drawn
 * 4-neighbour, found 64 at a time from the drawn masks of the row and of
 * the rows above and below (already in straight alpha). */
void colourRow(JovSVGRasterState *r, int32_t y, int32_t rows)
{
    int32_t lo, hi;
    if (!columnsNear(r, y, rows, &lo, &hi))
        return;
    int32_t words = r->maskWords, width = r->width;
    const uint64_t *mask = r->drawn + (size_t)y * (size_t)words;
    const uint64_t *above = y >= 1 ? mask - words : nullptr;
    const uint64_t *below = y + 1 < rows ? mask + words : nullptr;
    uint8_t *row = r->bitmap + (size_t)y * (size_t)r->stride;
    for (int32_t w = lo >> 6; w <= hi >> 6; w++) {
        uint64_t d = mask[w];
        uint64_t left = (d << 1) | (w > 0 ? mask[w - 1] >> 63 : 0);          /* x - 1 drawn */
        uint64_t right = (d >> 1) | (w + 1 < words ? mask[w + 1] << 63 : 0); /* x + 1 drawn */
        uint64_t bits = ~d & (left | right | (above ? above[w] : 0) | (below ? below[w] : 0));
        if (w == words - 1 && (width & 63))
            bits &= ~uint64_t(0) >> (64 - (width & 63)); /* no columns past the row */
        for (; bits; bits &= bits - 1) {
            int32_t x = (w << 6) + __builtin_ctzll(bits);
            colourTransparent(row + (size_t)x * 4, x, y, width, rows, r->stride);
        }
    }
}

/* Turns the band's premultiplied pixels into straight alpha and gives every
 * transparent pixel the average colour of its drawn 4-neighbours in the
 * band, so that later resampling does not pull in black. One sweep: a row
 * is coloured once it and the row below are in straight alpha. */
void finishBand(JovSVGRasterState *r, int32_t rows)
{
    if (rows > 0)
        unpremultiplyRow(r, 0);
    for (int32_t y = 0; y < rows; y++) {
        if (y + 1 < rows)
            unpremultiplyRow(r, y + 1);
        colourRow(r, y, rows);
    }
}

/* Returns the band to transparent black where drawing or finishing wrote,
 * with empty masks, ready for the next band. */
void clearBand(JovSVGRasterState *r, int32_t rows)
{
    for (int32_t y = 0; y < rows; y++) {
        int32_t lo, hi;
        if (columnsNear(r, y, rows, &lo, &hi))
            memset(r->bitmap + (size_t)y * (size_t)r->stride + (size_t)lo * 4, 0,
                   (size_t)(hi - lo + 1) * 4);
    }
    /* Mask bits are set only inside a row's drawn columns. */
    for (int32_t y = 0; y < rows; y++) {
        if (r->dirtyFirst[y] <= r->dirtyLast[y]) {
            size_t at = (size_t)y * (size_t)r->maskWords + (size_t)(r->dirtyFirst[y] >> 6);
            size_t bytes = sizeof(uint64_t) *
                           (size_t)((r->dirtyLast[y] >> 6) - (r->dirtyFirst[y] >> 6) + 1);
            memset(r->drawn + at, 0, bytes);
            memset(r->translucent + at, 0, bytes);
        }
        r->dirtyFirst[y] = r->width;
        r->dirtyLast[y] = -1;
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

/* The band and every working array of a render, kept by each thread
 * between renders so that a render neither allocates nor clears them
 * afresh: the band, its masks and the row coverage arrays are all zero
 * when a render ends (each is cleared where the render wrote). A render
 * takes the kept set out while it runs (a callback that renders again gets
 * a new one) and gives it back. */
struct Scratch {
    JovSVGRasterState r{};
    Sweep sw;
    /* The elements each array holds. */
    size_t bandBytes = 0, drawnWords = 0, translucentWords = 0, firstRows = 0, lastRows = 0;
    size_t coverCount = 0, runCount = 0, touchedWords = 0;
};

/* Sets larger than this (a band over 4 MiB, or edge and point arrays
 * grown by a huge path) are freed rather than kept. */
constexpr size_t kKeptBandLimit = 4 * kBandBytes;
constexpr int32_t kKeptEntryLimit = 1 << 20;

void freeScratch(Scratch *s)
{
    if (!s)
        return;
    JovSVGRasterState *r = &s->r;
    JovMem_free(r->bitmap);
    JovMem_free(r->edges);
    JovMem_free(r->points);
    JovMem_free(r->points2);
    JovMem_free(r->cover);
    JovMem_free(r->run);
    JovMem_free(r->touched);
    JovMem_free(r->dirtyFirst);
    JovMem_free(r->dirtyLast);
    JovMem_free(r->drawn);
    JovMem_free(r->translucent);
    JovMem_free(s->sw.edges);
    JovMem_free(s->sw.spare);
    s->~Scratch();
    JovMem_free(s);
}

struct KeptScratch {
    Scratch *scratch = nullptr;
    ~KeptScratch() { freeScratch(scratch); }
};
thread_local KeptScratch keptScratch;

/* Replaces array by count zeroed elements when it holds fewer; false (the
 * array null, held 0) when memory runs out. */
template <typename T> bool ensureZeroed(T *&array, size_t &held, size_t count)
{
    if (held >= count)
        return true;
    JovMem_free(array);
    held = 0;
    array = (T *)JovMem_calloc(count, sizeof(T));
    if (!array)
        return false;
    held = count;
    return true;
}

/* The kept set (or a new one) with a zeroed band of bandHeight rows of
 * width pixels, its masks and row arrays; null when memory runs out. */
Scratch *takeScratch(int32_t width, int32_t bandHeight)
{
    Scratch *s = keptScratch.scratch;
    keptScratch.scratch = nullptr;
    if (!s) {
        void *memory = JovMem_malloc(sizeof(Scratch));
        if (!memory)
            return nullptr;
        s = new (memory) Scratch;
    }
    JovSVGRasterState *r = &s->r;
    size_t rows = (size_t)bandHeight, maskWords = ((size_t)width + 63) / 64;
    bool ok = ensureZeroed(r->bitmap, s->bandBytes, rows * (size_t)width * 4) &&
              ensureZeroed(r->drawn, s->drawnWords, rows * maskWords) &&
              ensureZeroed(r->translucent, s->translucentWords, rows * maskWords) &&
              ensureZeroed(r->cover, s->coverCount, (size_t)width + 1) &&
              ensureZeroed(r->run, s->runCount, (size_t)width + 1) &&
              ensureZeroed(r->touched, s->touchedWords, (size_t)width / 64 + 1) &&
              ensureZeroed(r->dirtyFirst, s->firstRows, rows) &&
              ensureZeroed(r->dirtyLast, s->lastRows, rows);
    if (!ok) {
        freeScratch(s);
        return nullptr;
    }
    r->edgeCount = r->pointCount = r->point2Count = 0;
    r->failed = false;
    return s;
}

/* Keeps the set, all its arrays zero again, for the next render on this
 * thread, or frees it (a set is already kept, or it grew too large). */
void giveBackScratch(Scratch *s)
{
    const JovSVGRasterState &r = s->r;
    if (keptScratch.scratch || s->bandBytes > kKeptBandLimit || r.edgeCapacity > kKeptEntryLimit ||
        r.pointCapacity > kKeptEntryLimit || r.point2Capacity > kKeptEntryLimit ||
        s->sw.capacity > kKeptEntryLimit || s->sw.spareCapacity > kKeptEntryLimit) {
        freeScratch(s);
        return;
    }
    keptScratch.scratch = s;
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
    /* Halves until flat, first half first, with the second halves waiting
     * on a stack instead of in nested calls: one waits per level split,
     * and levels above 10 are dropped, so 11 places suffice. */
    struct Piece {
        float x1, y1, x2, y2, x3, y3, x4, y4;
        int level;
        uint8_t flags;
    };
    Piece waiting[11];
    int waitingCount = 0;
    Piece c = {x1, y1, x2, y2, x3, y3, x4, y4, level, flags};
    for (;;) {
        if (c.level <= 10) {
            float dx = c.x4 - c.x1, dy = c.y4 - c.y1;
            float d2 = fabsf((c.x2 - c.x4) * dy - (c.y2 - c.y4) * dx);
            float d3 = fabsf((c.x3 - c.x4) * dy - (c.y3 - c.y4) * dx);
            if ((d2 + d3) * (d2 + d3) < r->tessTol * (dx * dx + dy * dy)) {
                JovSVG_pushFlatPoint(r, c.x4, c.y4, c.flags);
            } else {
                float x12 = (c.x1 + c.x2) * 0.5f, y12 = (c.y1 + c.y2) * 0.5f;
                float x23 = (c.x2 + c.x3) * 0.5f, y23 = (c.y2 + c.y3) * 0.5f;
                float x34 = (c.x3 + c.x4) * 0.5f, y34 = (c.y3 + c.y4) * 0.5f;
                float x123 = (x12 + x23) * 0.5f, y123 = (y12 + y23) * 0.5f;
                float x234 = (x23 + x34) * 0.5f, y234 = (y23 + y34) * 0.5f;
                float x1234 = (x123 + x234) * 0.5f, y1234 = (y123 + y234) * 0.5f;
                JOV_ASSERT(waitingCount < 11);
                waiting[waitingCount++] = {x1234, y1234, x234, y234, x34, y34, c.x4, c.y4,
                                           c.level + 1, c.flags};
                c = {c.x1, c.y1, x12, y12, x123, y123, x1234, y1234, c.level + 1, 0};
                continue;
            }
        }
        if (waitingCount == 0)
            return;
        c = waiting[--waitingCount];
    }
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

namespace {

/* The raster matrix: the centre of the region to the origin, scaled to the
 * destination, turned by the rotation in degrees, then to the centre of
 * the destination. */
void rasterMatrix(float *m, float x, float y, float width, float height, float rotation,
                  int32_t dw, int32_t dh)
{
    m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1;
    m[4] = (float)-((double)x + (double)width * 0.5);
    m[5] = (float)-((double)y + (double)height * 0.5);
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
}

/* The inverse of the raster matrix (the matrix itself when singular). */
void invertRaster(const float *m, float *inverse)
{
    double det = (double)m[0] * m[3] - (double)m[1] * m[2];
    if (det == 0) {
        memcpy(inverse, m, sizeof(float) * 6);
        return;
    }
    inverse[0] = (float)(m[3] / det);
    inverse[1] = (float)(-m[1] / det);
    inverse[2] = (float)(-m[2] / det);
    inverse[3] = (float)(m[0] / det);
    inverse[4] = -(inverse[0] * m[4] + inverse[1] * m[5]);
    inverse[5] = -(inverse[2] * m[4] + inverse[3] * m[5]);
}

/* Draws the shape's fill, then its stroke, into the band of rows
 * first <= y < end. */
void drawShape(JovSVGRasterState *r, Sweep &sw, JovSVGShape *shape, const float *m,
               const float *inverse, float e, int32_t first, int32_t end, JovSVGPaintCache *cache)
{
    /* A shape whose outline (stroke and miters included) lies wholly above
     * or below the band adds nothing to it. */
    float top, bottom;
    rowsOfShape(shape, m, shape->strokeWidth * e, &top, &bottom);
    if (bottom < (float)first - 1.0f || top > (float)end + 1.0f)
        return;
    if (shape->fill.type != 0) {
        resetSweep(r, sw);
        flattenFill(r, shape, m);
        if (!r->failed) {
            prepareEdges(r);
            preparePaint(cache, shape->fill, shape->opacity);
            fillScanlines(r, sw, first, end, inverse, cache, shape->fillRule);
        }
    }
    float w = shape->strokeWidth * e;
    if (shape->stroke.type != 0 && w > 0.01f) {
        resetSweep(r, sw);
        JovSVG_flattenStroke(r, shape, m, w, e);
        if (!r->failed) {
            prepareEdges(r);
            preparePaint(cache, shape->stroke, shape->opacity);
            fillScanlines(r, sw, first, end, inverse, cache, 0);
        }
    }
}

} // namespace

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
    size_t perBand = kBandBytes / ((size_t)dw * 4);
    int32_t bandHeight = (size_t)dh < perBand ? dh : (int32_t)perBand;
    if (bandHeight < 1)
        bandHeight = 1;
    float m[6], inverse[6];
    rasterMatrix(m, x, y, width, height, rotation, dw, dh);
    invertRaster(m, inverse);
    if (document->flags & 2)
        JovLog_print(2, "jovsvg::raster", "SVG transform (%f,%f) @%f,%f -> (%d,%d)",
                     (double)width, (double)height, (double)x, (double)y, dw, dh);

    /* The band starts transparent and is cleared after each delivery only
     * where it was written. */
    Scratch *scratch = takeScratch(dw, bandHeight);
    if (!scratch)
        return -1;
    JovSVGRasterState *r = &scratch->r;
    r->tessTol = 0.25f;
    r->distTol = 0.01f;
    r->width = dw;
    r->height = dh;
    r->stride = dw * 4;
    r->maskWords = (dw + 63) / 64;
    for (int32_t row = 0; row < bandHeight; row++) {
        r->dirtyFirst[row] = dw;
        r->dirtyLast[row] = -1;
    }
    float e = JovSVG_rasterScale(m);
    JovSVGPaintCache cache;
    for (int32_t first = 0; first < dh; first += bandHeight) {
        int32_t rows = dh - first < bandHeight ? dh - first : bandHeight;
        for (int32_t i = 0; i < document->shapeCount; i++) {
            JovSVGShape *shape = JovSVG_getShape(document, i);
            if (shape->flags & 1)
                drawShape(r, scratch->sw, shape, m, inverse, e, first, first + rows, &cache);
        }
        if (callback) {
            finishBand(r, rows);
            callback(document, data, first, dw, rows, r->stride, r->bitmap);
        }
        /* The last band is cleared too, to be kept zeroed. */
        clearBand(r, rows);
    }
    giveBackScratch(scratch);
    int64_t elapsed = Jtime_ticksus() - start;
    if (document->flags & 2)
        JovLog_print(2, "jovsvg::raster", "SVG rasterized in %u.%03u ms",
                     (unsigned)(elapsed / 1000), (unsigned)(elapsed % 1000));
    return 0;
}
