/*
 * boxblur.cpp -- the box blur in linear light: running window sums, so the
 * cost is flat in the radius; straight-alpha colours are averaged weighted
 * by alpha, and a window of opaque pixels keeps the plain average so an
 * opaque image blurs exactly like its alpha-free form. The reference loop
 * runs on one thread; the fast path computes the same sums row band by row
 * band on the worker pool, with exact reciprocal division. Both write the
 * same bytes.
 */
#include "bitmap_internal.h"
#include "imvara_platform.h"
#include "pixelpath.h"

#include <imvara/guard.hpp>
#include <jovsal/assert.h>
#include <jovsal/mem.h>

#include <string.h>

#include <atomic>
#include <utility>

using namespace imvara;

namespace {

inline uint32_t L(uint32_t v)
{
    return Imvara_toLinearTable[v * 16];
}

inline uint8_t G(uint64_t w)
{
    return (uint8_t)(Imvara_fromLinearTable[w > 4095 ? 4095 : w] >> 4);
}

/* Layout of a blurrable mode: colour offsets, alpha offset (-1: none),
 * whether the alpha is straight (colours weighted by it). */
struct BlurLayout {
    int bpp;
    int colours;
    int colour[3];
    int alpha;
    bool straight;
};

bool blurLayout(int mode, BlurLayout &l)
{
    switch (mode) {
    case 1:
        l = {4, 3, {0, 1, 2}, 3, true};
        return true;
    case 3:
        l = {4, 3, {1, 2, 3}, 0, true};
        return true;
    case 9:
        l = {4, 3, {0, 1, 2}, 3, false};
        return true;
    case 10:
        l = {4, 3, {1, 2, 3}, 0, false};
        return true;
    case 11:
        l = {3, 3, {0, 1, 2}, -1, false};
        return true;
    case 13:
        l = {1, 1, {0, 0, 0}, -1, false};
        return true;
    default:
        return false;
    }
}

constexpr uint32_t kOpaqueFlag = 1u << 15;

/* The one-thread loop every fast path is checked against. */
void boxBlurReference(uint8_t *P, int32_t w, int32_t h, int32_t pitch, const BlurLayout &lay, int32_t r,
                      int32_t n, uint32_t *plane, int planes)
{
    const uint64_t d = 2 * (uint64_t)r + 1;
    auto at = [&](int32_t x, int32_t y) { return P + (int64_t)y * pitch + (int64_t)x * lay.bpp; };
    auto cell = [&](int32_t x, int32_t y, int k) -> uint32_t & {
        return plane[((size_t)y * w + x) * planes + k];
    };
    int ai = lay.colours; /* the alpha plane */

    for (int32_t pass = 0; pass < n; pass++) {
        /* Horizontal: window sums of L(c) (and of alpha x L(c) for straight
         * alpha); a window of opaque pixels keeps the plain sum so that an
         * opaque image blurs exactly like its alpha-free form. */
        for (int32_t y = 0; y < h; y++) {
            uint64_t sumL[3] = {0, 0, 0}, sumAL[3] = {0, 0, 0}, sumA = 0;
            int64_t nonOpaque = 0;
            auto add = [&](int32_t x, int64_t times) {
                const uint8_t *p = at(x, y);
                uint32_t a = lay.alpha >= 0 ? p[lay.alpha] : 255;
                for (int c = 0; c < lay.colours; c++) {
                    uint32_t l = L(p[lay.colour[c]]);
                    sumL[c] += (uint64_t)times * l;
                    sumAL[c] += (uint64_t)times * a * l;
                }
                sumA += (uint64_t)times * a;
                if (a != 255) {
                    nonOpaque += times;
                }
            };
            auto sub = [&](int32_t x) {
                const uint8_t *p = at(x, y);
                uint32_t a = lay.alpha >= 0 ? p[lay.alpha] : 255;
                for (int c = 0; c < lay.colours; c++) {
                    uint32_t l = L(p[lay.colour[c]]);
                    sumL[c] -= l;
                    sumAL[c] -= (uint64_t)a * l;
                }
                sumA -= a;
                if (a != 255) {
                    nonOpaque--;
                }
            };
            /* Window of x = 0: r copies of pixel 0 on the left, pixels
             * 0 .. min(r, w - 1), and copies of the last pixel beyond. */
            add(0, r);
            int32_t last = (int64_t)r < w - 1 ? r : w - 1;
            for (int32_t i = 0; i <= last; i++) {
                add(i, 1);
            }
            if ((int64_t)r > w - 1) {
                add(w - 1, (int64_t)r - (w - 1));
            }
            for (int32_t x = 0; x < w; x++) {
                bool opaque = nonOpaque == 0 || !lay.straight;
                for (int c = 0; c < lay.colours; c++) {
                    cell(x, y, c) = (uint32_t)((opaque ? sumL[c] : sumAL[c]) / d);
                }
                if (lay.alpha >= 0) {
                    cell(x, y, ai) = (uint32_t)(sumA / d) | (opaque ? kOpaqueFlag : 0);
                }
                int64_t enter = (int64_t)x + r + 1, leave = (int64_t)x - r;
                add((int32_t)(enter < w ? enter : w - 1), 1);
                sub((int32_t)(leave > 0 ? leave : 0));
            }
        }
        /* Vertical: back to bytes. */
        for (int32_t x = 0; x < w; x++) {
            uint64_t sumP[3] = {0, 0, 0}, sumW[3] = {0, 0, 0}, sumA = 0;
            int64_t weighted = 0;
            auto add = [&](int32_t y, int64_t times) {
                uint32_t a = lay.alpha >= 0 ? cell(x, y, ai) : (255 | kOpaqueFlag);
                bool flag = (a & kOpaqueFlag) != 0;
                uint32_t av = a & 0x7FFF;
                for (int c = 0; c < lay.colours; c++) {
                    uint64_t v = cell(x, y, c);
                    sumP[c] += (uint64_t)times * v;
                    sumW[c] += (uint64_t)times * (flag ? v * 255 : v);
                }
                sumA += (uint64_t)times * av;
                if (!flag) {
                    weighted += times;
                }
            };
            auto sub = [&](int32_t y) {
                uint32_t a = lay.alpha >= 0 ? cell(x, y, ai) : (255 | kOpaqueFlag);
                bool flag = (a & kOpaqueFlag) != 0;
                for (int c = 0; c < lay.colours; c++) {
                    uint64_t v = cell(x, y, c);
                    sumP[c] -= v;
                    sumW[c] -= flag ? v * 255 : v;
                }
                sumA -= a & 0x7FFF;
                if (!flag) {
                    weighted--;
                }
            };
            add(0, r);
            int32_t last = (int64_t)r < h - 1 ? r : h - 1;
            for (int32_t i = 0; i <= last; i++) {
                add(i, 1);
            }
            if ((int64_t)r > h - 1) {
                add(h - 1, (int64_t)r - (h - 1));
            }
            for (int32_t y = 0; y < h; y++) {
                uint8_t *p = at(x, y);
                for (int c = 0; c < lay.colours; c++) {
                    if (weighted == 0) {
                        p[lay.colour[c]] = G(sumP[c] / d);
                    } else {
                        p[lay.colour[c]] = sumA ? G(sumW[c] / sumA) : 0;
                    }
                }
                if (lay.alpha >= 0) {
                    p[lay.alpha] = (uint8_t)(sumA / d);
                }
                int64_t enter = (int64_t)y + r + 1, leave = (int64_t)y - r;
                add((int32_t)(enter < h ? enter : h - 1), 1);
                sub((int32_t)(leave > 0 ? leave : 0));
            }
        }
    }
}

/* The layout of a blurrable mode as compile-time constants. */
template <int Mode>
struct Fixed {
    static constexpr BlurLayout lay = Mode == 1    ? BlurLayout{4, 3, {0, 1, 2}, 3, true}
                                      : Mode == 3  ? BlurLayout{4, 3, {1, 2, 3}, 0, true}
                                      : Mode == 9  ? BlurLayout{4, 3, {0, 1, 2}, 3, false}
                                      : Mode == 10 ? BlurLayout{4, 3, {1, 2, 3}, 0, false}
                                      : Mode == 11 ? BlurLayout{3, 3, {0, 1, 2}, -1, false}
                                                   : BlurLayout{1, 1, {0, 0, 0}, -1, false};
    static constexpr int planes = lay.colours + (lay.alpha >= 0 ? 1 : 0);
};

/* The horizontal pass of one row: the reference's window sums, with the
 * layout fixed at compile time and the division by d a multiply. */
template <int Mode>
void blurRow(const uint8_t *row, uint32_t *cells, int32_t w, int32_t r, const Divider &byD)
{
    constexpr BlurLayout lay = Fixed<Mode>::lay;
    constexpr int planes = Fixed<Mode>::planes, C = lay.colours;
    uint64_t sumL[3] = {0, 0, 0}, sumAL[3] = {0, 0, 0}, sumA = 0;
    int64_t nonOpaque = 0;
    auto add = [&](int32_t x, uint64_t times) {
        const uint8_t *p = row + (size_t)x * lay.bpp;
        uint32_t a = lay.alpha >= 0 ? p[lay.alpha] : 255;
        for (int c = 0; c < C; c++) {
            uint32_t l = L(p[lay.colour[c]]);
            sumL[c] += times * l;
            sumAL[c] += times * a * l;
        }
        sumA += times * a;
        if (a != 255) {
            nonOpaque += (int64_t)times;
        }
    };
    auto sub = [&](int32_t x) {
        const uint8_t *p = row + (size_t)x * lay.bpp;
        uint32_t a = lay.alpha >= 0 ? p[lay.alpha] : 255;
        for (int c = 0; c < C; c++) {
            uint32_t l = L(p[lay.colour[c]]);
            sumL[c] -= l;
            sumAL[c] -= (uint64_t)a * l;
        }
        sumA -= a;
        if (a != 255) {
            nonOpaque--;
        }
    };
    add(0, (uint64_t)r);
    int32_t last = (int64_t)r < w - 1 ? r : w - 1;
    for (int32_t i = 0; i <= last; i++) {
        add(i, 1);
    }
    if ((int64_t)r > w - 1) {
        add(w - 1, (uint64_t)((int64_t)r - (w - 1)));
    }
    for (int32_t x = 0; x < w; x++) {
        uint32_t *o = cells + (size_t)x * planes;
        bool opaque = nonOpaque == 0 || !lay.straight;
        for (int c = 0; c < C; c++) {
            o[c] = (uint32_t)byD(opaque ? sumL[c] : sumAL[c]);
        }
        if constexpr (lay.alpha >= 0) {
            o[C] = (uint32_t)byD(sumA) | (opaque ? kOpaqueFlag : 0);
        }
        int64_t enter = (int64_t)x + r + 1, leave = (int64_t)x - r;
        add((int32_t)(enter < w ? enter : w - 1), 1);
        sub((int32_t)(leave > 0 ? leave : 0));
    }
}

/* One band of output rows [y0, y1) of one pass, from the source rows S to
 * the destination rows D (never the same pixels). The horizontal sums of
 * the rows the band's windows cover are made as the window reaches them,
 * into a ring of 2r + 2 rows (a row leaves the window before its slot is
 * reused); the vertical sums are the reference's, started at y0 with the
 * same clamped window the reference has there. False when out of memory. */
template <int Mode>
bool blurBand(const uint8_t *S, int32_t spitch, uint8_t *D, int32_t dpitch, int32_t w, int32_t h, int32_t r,
              const Divider &byD, int32_t y0, int32_t y1)
{
    constexpr BlurLayout lay = Fixed<Mode>::lay;
    constexpr int planes = Fixed<Mode>::planes, C = lay.colours;
    const int64_t R = 2 * (int64_t)r + 2 < h ? 2 * (int64_t)r + 2 : h;
    const size_t rowCells = (size_t)w * planes;
    MemBlock<uint32_t> ringBlock((uint32_t *)JovMem_malloc((size_t)R * rowCells * sizeof(uint32_t)));
    MemBlock<uint64_t> sumBlock((uint64_t *)JovMem_calloc((size_t)w * (2 * C + 2), sizeof(uint64_t)));
    if (!ringBlock || !sumBlock) {
        return false;
    }
    ImvaraP_adviseLargeBuffer(ringBlock.get(), (size_t)R * rowCells * sizeof(uint32_t));
    uint32_t *ring = ringBlock.get();
    uint64_t *sp[3], *sw[3];
    for (int c = 0; c < C; c++) {
        sp[c] = sumBlock.get() + (size_t)w * (2 * c);
        sw[c] = sumBlock.get() + (size_t)w * (2 * c + 1);
    }
    uint64_t *sa = sumBlock.get() + (size_t)w * (2 * C);
    uint64_t *weighted = sumBlock.get() + (size_t)w * (2 * C + 1);
    int32_t next = y0 - r > 0 ? y0 - r : 0; /* the next row whose sums are made */
    auto rowOf = [&](int32_t j) -> const uint32_t * {
        while (next <= j) {
            blurRow<Mode>(S + (int64_t)next * spitch, ring + (size_t)(next % R) * rowCells, w, r, byD);
            next++;
        }
        return ring + (size_t)(j % R) * rowCells;
    };
    auto add = [&](int32_t y, uint64_t times) {
        const uint32_t *row = rowOf(y);
        for (int32_t x = 0; x < w; x++) {
            const uint32_t *q = row + (size_t)x * planes;
            uint32_t a = lay.alpha >= 0 ? q[C] : (255 | kOpaqueFlag);
            bool flag = (a & kOpaqueFlag) != 0;
            for (int c = 0; c < C; c++) {
                uint64_t v = q[c];
                sp[c][x] += times * v;
                sw[c][x] += times * (flag ? v * 255 : v);
            }
            sa[x] += times * (a & 0x7FFF);
            weighted[x] += flag ? 0 : times;
        }
    };
    /* One row enters the window and one leaves: the sums move by their
     * difference (wrapping arithmetic, so the result is the reference's). */
    auto step = [&](const uint32_t *in, const uint32_t *out) {
        for (int32_t x = 0; x < w; x++) {
            const uint32_t *q = in + (size_t)x * planes, *o = out + (size_t)x * planes;
            uint32_t a = lay.alpha >= 0 ? q[C] : (255 | kOpaqueFlag);
            uint32_t b = lay.alpha >= 0 ? o[C] : (255 | kOpaqueFlag);
            uint64_t fa = (a & kOpaqueFlag) ? 255 : 1, fb = (b & kOpaqueFlag) ? 255 : 1;
            for (int c = 0; c < C; c++) {
                uint64_t v = q[c], u = o[c];
                sp[c][x] += v - u;
                sw[c][x] += v * fa - u * fb;
            }
            sa[x] += (uint64_t)(a & 0x7FFF) - (b & 0x7FFF);
            weighted[x] += (uint64_t)(fa == 1) - (fb == 1);
        }
    };
    /* The window of y0: rows y0 - r .. y0 + r, those outside the image
     * counted as copies of the first and last row. */
    int64_t below = (int64_t)r - y0, above = (int64_t)y0 + r - (h - 1);
    int32_t lo = y0 - r > 0 ? y0 - r : 0, hi = (int64_t)y0 + r < h - 1 ? y0 + r : h - 1;
    if (below > 0) {
        add(0, (uint64_t)below);
    }
    for (int32_t j = lo; j <= hi; j++) {
        add(j, 1);
    }
    if (above > 0) {
        add(h - 1, (uint64_t)above);
    }
    for (int32_t y = y0; y < y1; y++) {
        uint8_t *out = D + (int64_t)y * dpitch;
        for (int32_t x = 0; x < w; x++) {
            uint8_t *p = out + (size_t)x * lay.bpp;
            for (int c = 0; c < C; c++) {
                if (weighted[x] == 0) {
                    p[lay.colour[c]] = G(byD(sp[c][x]));
                } else {
                    p[lay.colour[c]] = sa[x] ? G(sw[c][x] / sa[x]) : 0;
                }
            }
            if constexpr (lay.alpha >= 0) {
                p[lay.alpha] = (uint8_t)byD(sa[x]);
            }
        }
        if (y + 1 == y1) {
            break;
        }
        int64_t enter = (int64_t)y + r + 1, leave = (int64_t)y - r;
        step(rowOf((int32_t)(enter < h ? enter : h - 1)), rowOf((int32_t)(leave > 0 ? leave : 0)));
    }
    return true;
}

/* The passes alternate between the pixels and one scratch image, so that
 * each pass reads a source no band writes; an odd pass count ends with the
 * scratch copied back. Bands are at least 4 r rows tall, so the rows a band
 * reads beyond its own (r on each side) stay a modest share. */
template <int Mode>
int boxBlurBands(uint8_t *P, int32_t w, int32_t h, int32_t pitch, int32_t r, int32_t n)
{
    constexpr BlurLayout lay = Fixed<Mode>::lay;
    constexpr int planes = Fixed<Mode>::planes;
    const int32_t tpitch = w * lay.bpp;
    MemBlock<uint8_t> scratch((uint8_t *)JovMem_malloc((size_t)tpitch * h));
    if (!scratch) {
        return -1;
    }
    ImvaraP_adviseLargeBuffer(scratch.get(), (size_t)tpitch * h);
    const Divider byD(2 * (uint64_t)r + 1);
    int32_t perBand = bandRows((uint64_t)w * planes * 16);
    const int64_t tallest = 4 * (int64_t)r;
    if (perBand < tallest) {
        perBand = (int32_t)(tallest < h ? tallest : h);
    }
    std::atomic<bool> failed{false};
    uint8_t *src = P, *dst = scratch.get();
    int32_t spitch = pitch, dpitch = tpitch;
    for (int32_t pass = 0; pass < n && !failed; pass++) {
        forBands(h, perBand, [&](int32_t y0, int32_t y1) {
            if (!blurBand<Mode>(src, spitch, dst, dpitch, w, h, r, byD, y0, y1)) {
                failed = true;
            }
        });
        std::swap(src, dst);
        std::swap(spitch, dpitch);
    }
    if (failed) {
        return -1;
    }
    if (src != P) {
        forBands(h, bandRows((uint64_t)tpitch), [&](int32_t y0, int32_t y1) {
            for (int32_t y = y0; y < y1; y++) {
                memcpy(P + (int64_t)y * pitch, src + (int64_t)y * tpitch, (size_t)tpitch);
            }
        });
    }
    return 0;
}

} // namespace

extern "C" {

int ImvaraBitmap_blur(ImvaraBitmap *b, int32_t radius)
{
    imvara::BitmapLockGuard lock(b);
    if (!lock.held()) {
        return -1;
    }
    if (radius <= 0) {
        return 0;
    }
    int passes = radius < 5 ? 1 : radius < 10 ? 2 : radius <= 16 ? 3 : 4;
    return Imvara_boxBlur(ImvaraBitmap_getBuffer(b), ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b),
                          b->pitch, b->colormode, radius, passes);
}

int Imvara_boxBlur(void *pixels, int32_t w, int32_t h, int32_t pitch, int mode, int32_t r, int32_t n)
{
    if (r < 1 || n < 1 || w < 1 || h < 1) {
        return 0;
    }
    BlurLayout lay;
    if (!blurLayout(mode, lay) || !pixels) {
        return -1;
    }
    uint8_t *P = (uint8_t *)pixels;
    if (fastPathsEnabled()) {
        /* A scratch copy of the image plus a ring of rows per band. */
        if ((uint64_t)w * (uint64_t)h * lay.bpp > Imvara_getBitmapByteLimit()) {
            return -1;
        }
        switch (mode) {
        case 1:
            return boxBlurBands<1>(P, w, h, pitch, r, n);
        case 3:
            return boxBlurBands<3>(P, w, h, pitch, r, n);
        case 9:
            return boxBlurBands<9>(P, w, h, pitch, r, n);
        case 10:
            return boxBlurBands<10>(P, w, h, pitch, r, n);
        case 11:
            return boxBlurBands<11>(P, w, h, pitch, r, n);
        default:
            return boxBlurBands<13>(P, w, h, pitch, r, n);
        }
    }
    int planes = lay.colours + (lay.alpha >= 0 ? 1 : 0);
    uint64_t count = (uint64_t)w * (uint64_t)h * (uint64_t)planes;
    if (count * sizeof(uint32_t) > Imvara_getBitmapByteLimit()) {
        return -1;
    }
    MemBlock<uint32_t> plane((uint32_t *)JovMem_malloc((size_t)count * sizeof(uint32_t)));
    if (!plane) {
        return -1;
    }
    boxBlurReference(P, w, h, pitch, lay, r, n, plane.get(), planes);
    return 0;
}

} // extern "C"
