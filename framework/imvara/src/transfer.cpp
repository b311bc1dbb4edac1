/*
 * transfer.cpp -- pixels into and between bitmaps: caller rows written or
 * composed into a rectangle, coverage masks in a colour (OVER onto RGBA by
 * vector kernels, the plain rule's bytes), copies between and
 * within bitmaps (growing the destination), and the PSNR comparison. Each
 * operation locks what it touches and works through the clip-region stack.
 */
#include "bitmap_internal.h"
#include "compose_internal.h"
#include "pixelpath.h"
#include "rowfill.h"

#include <imvara/guard.hpp>
#include <jovsal/mem.h>

#include <immintrin.h>
#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

/* The worker of the write operations. */
/* Replaces n indexed pixels by the palette entries nearest to a row of
 * another mode (exact search, lowest index on ties); -1 when the mode cannot
 * be read or the bitmap has no palette entries. */
int writeIndexedRow(ImvaraBitmap *b, uint8_t *dst, const uint8_t *row, int rowMode, int32_t n)
{
    ImvaraPalette *palette = ImvaraBitmap_getPalette(b);
    if (!palette || ImvaraPalette_getCount(palette) <= 0) {
        return -1;
    }
    uint8_t rgba[4 * 64];
    for (int32_t done = 0; done < n; done += 64) {
        int32_t count = n - done < 64 ? n - done : 64;
        int bytes = ImvaraColormode_getBytesPerPixel(rowMode);
        if (Imvara_convertToRGBA(rgba, row + (size_t)done * bytes, rowMode, count) < 0) {
            return -1;
        }
        for (int32_t i = 0; i < count; i++) {
            dst[done + i] =
                (uint8_t)ImvaraPalette_findNearest(palette, rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]);
        }
    }
    return 0;
}

/* n RGBA pixels under 8-bit coverage in colour c (straight alpha): pixel i
 * goes OVER as c with alpha cov[i] * c[3] / 255. */
void coverageOverPlain(uint8_t *d, const uint8_t *cov, int32_t n, const uint8_t *c)
{
    uint32_t ca = c[3];
    for (int32_t i = 0; i < n; i++) {
        overPixel(d + (size_t)i * 4, c, cov[i] * ca / 255);
    }
}

/*
 * The vector forms compute OVER for a block of pixels in 32-bit lanes, one
 * pixel per lane, with the plain rule's integers: sa = cov * ca / 255,
 * t = (255 - sa) * da / 255, A = sa + t and each colour
 * (s * sa + d * t) / A. Every product and numerator stays below 65536, so
 * 16-bit multiplies give them whole, and x / 255 is (x + 1 + (x >> 8)) >> 8
 * (exact below 65535). The quotient x / A is at most 255 (x is at most
 * 255 * A) and single precision takes it within 4e-5 (the reciprocal of A
 * and the product are each rounded once), while a quotient that is not whole
 * stays at least 1 / A >= 1 / 255 below the next whole number: adding 2^-10
 * before truncating lifts whole quotients that came out a hair low and
 * leaves the others below the next one, so the truncation is exact (checked
 * for every A and x). The plain rule's shortcuts are the general rule's
 * values (sa 255 or da 0 give t 0 and the source colour); only sa 0 keeps
 * the pixel, by a select.
 */
constexpr float kQuotientLift = 1.0f / 1024;

__attribute__((target("avx2"))) inline __m256i div255Avx2(__m256i x)
{
    const __m256i one = _mm256_set1_epi32(1);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, one), _mm256_srli_epi32(x, 8)), 8);
}

/* x / A for numerators and divisors as above, given the reciprocals of A. */
__attribute__((target("avx2"))) inline __m256i quotientAvx2(__m256i x, __m256 inverse)
{
    __m256 q = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x), inverse), _mm256_set1_ps(kQuotientLift));
    return _mm256_cvttps_epi32(q);
}

/* Eight pixels px under eight coverage values k (32-bit lanes); Opaque
 * when the colour's alpha is 255, so that sa is the coverage itself. */
template <bool Opaque>
__attribute__((target("avx2"))) inline __m256i coverageOver8Avx2(__m256i px, __m256i k, __m256i ca,
                                                                 const __m256i sc[3])
{
    const __m256i byte = _mm256_set1_epi32(0xFF), c255 = _mm256_set1_epi32(255);
    __m256i sa = Opaque ? k : div255Avx2(_mm256_mullo_epi16(k, ca));
    __m256i da = _mm256_srli_epi32(px, 24);
    __m256i t = div255Avx2(_mm256_mullo_epi16(_mm256_sub_epi32(c255, sa), da));
    __m256i A = _mm256_add_epi32(sa, t);
    __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(A));
    __m256i d0 = _mm256_and_si256(px, byte);
    __m256i d1 = _mm256_and_si256(_mm256_srli_epi32(px, 8), byte);
    __m256i d2 = _mm256_and_si256(_mm256_srli_epi32(px, 16), byte);
    __m256i q0 =
        quotientAvx2(_mm256_add_epi32(_mm256_mullo_epi16(sc[0], sa), _mm256_mullo_epi16(d0, t)), inverse);
    __m256i q1 =
        quotientAvx2(_mm256_add_epi32(_mm256_mullo_epi16(sc[1], sa), _mm256_mullo_epi16(d1, t)), inverse);
    __m256i q2 =
        quotientAvx2(_mm256_add_epi32(_mm256_mullo_epi16(sc[2], sa), _mm256_mullo_epi16(d2, t)), inverse);
    __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(A, 24), q0),
                                  _mm256_or_si256(_mm256_slli_epi32(q1, 8), _mm256_slli_epi32(q2, 16)));
    __m256i keep = _mm256_cmpeq_epi32(sa, _mm256_setzero_si256());
    return _mm256_blendv_epi8(out, px, keep);
}

/* One row of n pixels. */
template <bool Opaque>
__attribute__((target("avx2"), always_inline)) inline void
coverageRowAvx2(uint8_t *d, const uint8_t *cov, int32_t n, __m256i ca, const __m256i sc[3])
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i *at = (__m256i *)(d + (size_t)i * 4);
        __m256i k = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(cov + i)));
        _mm256_storeu_si256(at, coverageOver8Avx2<Opaque>(_mm256_loadu_si256(at), k, ca, sc));
    }
    if (i < n) {
        /* The last pixels (glyph rows are often shorter than a block) in
         * pieces of 4, 2 and 1 pixels, the spare lanes with coverage 0. */
        int32_t m = n - i;
        uint8_t *at = d + (size_t)i * 4;
        const uint8_t *k = cov + i;
        const __m128i zero = _mm_setzero_si128();
        __m128i low = zero, tail = zero;
        uint64_t bytes = 0;
        int32_t j = 0;
        if (m & 4) {
            low = _mm_loadu_si128((const __m128i *)at);
            uint32_t four;
            memcpy(&four, k, 4);
            bytes = four;
            j = 4;
        }
        if (m & 2) {
            tail = _mm_loadl_epi64((const __m128i *)(at + j * 4));
            uint16_t two;
            memcpy(&two, k + j, 2);
            bytes |= (uint64_t)two << (8 * j);
        }
        if (m & 1) {
            int32_t one;
            memcpy(&one, at + (m - 1) * 4, 4);
            tail = (m & 2) ? _mm_insert_epi32(tail, one, 2) : _mm_cvtsi32_si128(one);
            bytes |= (uint64_t)k[m - 1] << (8 * (m - 1));
        }
        __m256i px = (m & 4) ? _mm256_set_m128i(tail, low) : _mm256_set_m128i(zero, tail);
        __m256i k8 = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128((long long)bytes));
        __m256i out = coverageOver8Avx2<Opaque>(px, k8, ca, sc);
        __m128i outTail = _mm256_castsi256_si128(out);
        if (m & 4) {
            _mm_storeu_si128((__m128i *)at, outTail);
            outTail = _mm256_extracti128_si256(out, 1);
        }
        if (m & 2) {
            _mm_storel_epi64((__m128i *)(at + j * 4), outTail);
        }
        if (m & 1) {
            int32_t one = (m & 2) ? _mm_extract_epi32(outTail, 2) : _mm_cvtsi128_si32(outTail);
            memcpy(at + (m - 1) * 4, &one, 4);
        }
    }
}

template <bool Opaque>
__attribute__((target("avx2"))) void coverageOverAvx2(uint8_t *d, int32_t dpitch, const uint8_t *cov,
                                                      int32_t cpitch, int32_t n, int32_t rows,
                                                      const uint8_t *c)
{
    const __m256i ca = _mm256_set1_epi32(c[3]);
    const __m256i sc[3] = {_mm256_set1_epi32(c[0]), _mm256_set1_epi32(c[1]), _mm256_set1_epi32(c[2])};
    for (int32_t r = 0; r < rows; r++, d += dpitch, cov += cpitch) {
        coverageRowAvx2<Opaque>(d, cov, n, ca, sc);
    }
}

inline __m128i div255Sse2(__m128i x)
{
    const __m128i one = _mm_set1_epi32(1);
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, one), _mm_srli_epi32(x, 8)), 8);
}

/* x / A as in the AVX2 form. */
inline __m128i quotientSse2(__m128i x, __m128 inverse)
{
    return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(x), inverse), _mm_set1_ps(kQuotientLift)));
}

/* Four pixels at d under four coverage bytes at cov. */
inline void coverageOver4Sse2(uint8_t *d, const uint8_t *cov, __m128i ca, const __m128i sc[3])
{
    const __m128i zero = _mm_setzero_si128(), byte = _mm_set1_epi32(0xFF), c255 = _mm_set1_epi32(255);
    __m128i px = _mm_loadu_si128((const __m128i *)d);
    int32_t four;
    memcpy(&four, cov, 4);
    __m128i k = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
    __m128i sa = div255Sse2(_mm_mullo_epi16(k, ca));
    __m128i da = _mm_srli_epi32(px, 24);
    __m128i t = div255Sse2(_mm_mullo_epi16(_mm_sub_epi32(c255, sa), da));
    __m128i A = _mm_add_epi32(sa, t);
    __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_cvtepi32_ps(A));
    __m128i out = _mm_slli_epi32(A, 24);
    for (int c = 0; c < 3; c++) {
        __m128i dc = _mm_and_si128(_mm_srli_epi32(px, 8 * c), byte);
        __m128i x = _mm_add_epi32(_mm_mullo_epi16(sc[c], sa), _mm_mullo_epi16(dc, t));
        out = _mm_or_si128(out, _mm_slli_epi32(quotientSse2(x, inverse), 8 * c));
    }
    __m128i keep = _mm_cmpeq_epi32(sa, zero);
    _mm_storeu_si128((__m128i *)d, _mm_or_si128(_mm_andnot_si128(keep, out), _mm_and_si128(keep, px)));
}

void coverageOverSse2(uint8_t *d, int32_t dpitch, const uint8_t *cov, int32_t cpitch, int32_t n, int32_t rows,
                      const uint8_t *c)
{
    const __m128i ca = _mm_set1_epi32(c[3]);
    const __m128i sc[3] = {_mm_set1_epi32(c[0]), _mm_set1_epi32(c[1]), _mm_set1_epi32(c[2])};
    for (int32_t r = 0; r < rows; r++, d += dpitch, cov += cpitch) {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            coverageOver4Sse2(d + (size_t)i * 4, cov + i, ca, sc);
        }
        coverageOverPlain(d + (size_t)i * 4, cov + i, n - i, c);
    }
}

void coverageOverPlainRows(uint8_t *d, int32_t dpitch, const uint8_t *cov, int32_t cpitch, int32_t n,
                           int32_t rows, const uint8_t *c)
{
    for (int32_t r = 0; r < rows; r++, d += dpitch, cov += cpitch) {
        coverageOverPlain(d, cov, n, c);
    }
}

/* rows rows of n pixels (pitches in bytes) under coverage in colour c. */
using CoverageRows = void (*)(uint8_t *, int32_t, const uint8_t *, int32_t, int32_t, int32_t,
                              const uint8_t *);

/* The coverage rows at the processor's vector level for a colour of alpha ca. */
CoverageRows coverageOverRows(uint8_t ca)
{
    switch (vectorLevel()) {
    case VectorLevel::AVX512: /* rows of glyphs are short: eight lanes do */
    case VectorLevel::AVX2:
        return ca == 255 ? coverageOverAvx2<true> : coverageOverAvx2<false>;
    case VectorLevel::SSE2:
        return coverageOverSse2;
    default:
        return coverageOverPlainRows;
    }
}

/* Where a width x height rectangle of source rows at (x, y) lands in a
 * locked bitmap whose clip area was parent before the lock: the area it
 * covers and the source columns and rows the clip cuts away; false when
 * nothing of it is left. */
bool clipRows(const ImvaraBitmap *b, const ImvaraRectI &parent, int32_t x, int32_t y, int32_t width,
              int32_t height, ImvaraRectI &area, int64_t &skipX, int64_t &skipY)
{
    int64_t wantLeft = (int64_t)parent.left + x, wantTop = (int64_t)parent.top + y;
    /* The rectangle as a clip region would cut it (nothing is pushed). */
    area = bitmapClipAreaWithin(b, x, y, width, height);
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    skipX = area.left - wantLeft;
    skipY = area.top - wantTop;
    if (skipX < 0) {
        skipX = 0;
    }
    if (skipY < 0) {
        skipY = 0;
    }
    return skipX < width && skipY < height;
}

int writeRows(ImvaraBitmap *b, const uint8_t *data, const uint8_t *color, int32_t x, int32_t y, int32_t width,
              int32_t height, int32_t pitch, int mode, int compose, bool mask)
{
    if (!b || width <= 0 || height <= 0) {
        return 0;
    }
    if (!data) {
        return -1;
    }
    ImvaraRectI parent = bitmapClipArea(b);
    imvara::BitmapLockGuard lock(b);
    if (!lock.held()) {
        return -1;
    }
    ImvaraRectI area;
    int64_t skipX = 0, skipY = 0;
    if (!clipRows(b, parent, x, y, width, height, area, skipX, skipY)) {
        return 0;
    }
    int bmode = b->colormode;
    if (mode == 0) {
        mode = bmode;
    }
    uint8_t *dst = b->buffer
                       ? b->buffer + (ptrdiff_t)area.top * b->pitch + (ptrdiff_t)area.left * b->bytesPerPixel
                       : nullptr;
    if (!dst || bmode == 0) {
        return -1;
    }
    int sb = ImvaraColormode_getBytesPerPixel(mode);
    if (sb == 0 && !mask) {
        return -1;
    }
    if (compose == 0) {
        compose = ImvaraBitmap_getComposeMode(b);
    }
    int32_t n = (int32_t)(width - skipX < area.width ? width - skipX : area.width);
    int32_t rows = (int32_t)(height - skipY < area.height ? height - skipY : area.height);
    const uint8_t *src = data + skipY * (int64_t)pitch + skipX * (int64_t)(sb ? sb : 1);

    if (mask && mode == 13 && bmode == 1 && compose == 2 && fastPathsEnabled()) {
        /* Coverage over RGBA: each pixel goes over as the colour with the
         * coverage (times the colour's alpha) as its alpha, the same rule
         * as composing the expanded row, without the row. */
        uint8_t c[4] = {0, 0, 0, 255};
        if (color) {
            memcpy(c, color, 4);
        }
        coverageOverRows(c[3])(dst, b->pitch, src, pitch, n, rows, c);
        return 0;
    }
    if (!mask && compose == 1 && mode == bmode) {
        /* Rows of the bitmap's own mode are copied as they are. */
        for (int32_t r = 0; r < rows; r++, src += pitch, dst += b->pitch) {
            copyRowBytes(dst, src, (size_t)n * (size_t)sb);
        }
        return 0;
    }
    uint8_t *maskRow = nullptr;
    if (mask) {
        maskRow = (uint8_t *)JovMem_malloc((size_t)n * 4);
        if (!maskRow) {
            return -1;
        }
        uint8_t c[4] = {0, 0, 0, 255};
        if (color) {
            memcpy(c, color, 4);
        }
        for (int32_t i = 0; i < n; i++) {
            memcpy(maskRow + i * 4, c, 4);
        }
    }
    int result = 0;
    for (int32_t r = 0; r < rows; r++, src += pitch, dst += b->pitch) {
        const uint8_t *row = src;
        int rowMode = mode;
        if (mask) {
            if (mode == 13) {
                uint32_t ca = color ? color[3] : 255;
                for (int32_t i = 0; i < n; i++) {
                    maskRow[i * 4 + 3] = (uint8_t)(src[i] * ca / 255);
                }
            }
            row = maskRow;
            rowMode = 1;
        }
        int ok;
        if (bmode == 28 && rowMode != 28 && compose == 1) {
            ok = writeIndexedRow(b, dst, row, rowMode, n);
        } else {
            ok = compose == 1 ? Imvara_convertRow(dst, n, bmode, row, n, rowMode)
                              : Imvara_composeRow(dst, bmode, n, row, rowMode, n, compose);
        }
        if (ok < 0) {
            result = -1; /* a refused mode refuses every row alike */
            break;
        }
    }
    JovMem_free(maskRow);
    return result;
}

} // namespace

namespace imvara {

int coverageOverLocked(ImvaraBitmap *b, const ImvaraRectI &parent, const uint8_t *mask, const uint8_t *color,
                       int32_t x, int32_t y, int32_t width, int32_t height, int32_t pitch)
{
    JOV_ASSERT(b && b->lockCount > 0 && b->colormode == 1 && fastPathsEnabled());
    if (width <= 0 || height <= 0) {
        return 0;
    }
    if (!mask) {
        return -1;
    }
    ImvaraRectI area;
    int64_t skipX = 0, skipY = 0;
    if (!clipRows(b, parent, x, y, width, height, area, skipX, skipY)) {
        return 0;
    }
    if (!b->buffer) {
        return -1;
    }
    uint8_t *dst = b->buffer + (ptrdiff_t)area.top * b->pitch + (ptrdiff_t)area.left * 4;
    int32_t n = (int32_t)(width - skipX < area.width ? width - skipX : area.width);
    int32_t rows = (int32_t)(height - skipY < area.height ? height - skipY : area.height);
    coverageOverRows(color[3])(dst, b->pitch, mask + skipY * (int64_t)pitch + skipX, pitch, n, rows, color);
    return 0;
}

CoverageOverLine::CoverageOverLine(ImvaraBitmap *b, const ImvaraRectI &parent, const uint8_t *color)
    : bitmap_(b), parent_(parent), clip_(bitmapClipArea(b)), rows_(coverageOverRows(color[3]))
{
    JOV_ASSERT(b && b->lockCount > 0 && b->colormode == 1 && fastPathsEnabled());
    memcpy(color_, color, 4);
    bitmapRegionOrigin(b, &originX_, &originY_);
    /* A rectangle inside the clip area lands where the region's origin
     * puts it, whole, as long as the area given starts no nearer the
     * bitmap's corner than the region does (it is the clip area then). */
    if (!b->buffer || parent.left < originX_ || parent.top < originY_) {
        clip_ = ImvaraRectI{0, 0, 0, 0};
    }
}

int CoverageOverLine::write(const uint8_t *mask, int32_t x, int32_t y, int32_t width, int32_t height,
                            int32_t pitch) const
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    if (!mask) {
        return -1;
    }
    int64_t X = (int64_t)x + originX_, Y = (int64_t)y + originY_;
    if (X >= clip_.left && Y >= clip_.top && X + width <= (int64_t)clip_.left + clip_.width &&
        Y + height <= (int64_t)clip_.top + clip_.height) {
        rows_(bitmap_->buffer + (ptrdiff_t)Y * bitmap_->pitch + (ptrdiff_t)X * 4, bitmap_->pitch, mask, pitch,
              width, height, color_);
        return 0;
    }
    return coverageOverLocked(bitmap_, parent_, mask, color_, x, y, width, height, pitch);
}

void CoverageOverLine::prefetch(int32_t x, int32_t y, int32_t width, int32_t height) const
{
    int64_t left = (int64_t)x + originX_, top = (int64_t)y + originY_;
    int64_t right = left + width, bottom = top + height; /* exclusive */
    left = left > clip_.left ? left : clip_.left;
    top = top > clip_.top ? top : clip_.top;
    right = right < (int64_t)clip_.left + clip_.width ? right : (int64_t)clip_.left + clip_.width;
    bottom = bottom < (int64_t)clip_.top + clip_.height ? bottom : (int64_t)clip_.top + clip_.height;
    if (left >= right || top >= bottom) {
        return;
    }
    /* The first and the last pixel of each row: glyph rows span a cache
     * line or two. */
    const uint8_t *row = bitmap_->buffer + (ptrdiff_t)top * bitmap_->pitch;
    for (int64_t r = top; r < bottom; r++, row += bitmap_->pitch) {
        __builtin_prefetch(row + left * 4, 1);
        __builtin_prefetch(row + (right - 1) * 4, 1);
    }
}

} // namespace imvara

namespace {

int copyRect(ImvaraBitmap *d, int32_t dx, int32_t dy, ImvaraBitmap *s, int32_t sx, int32_t sy, int32_t width,
             int32_t height, int compose, const uint8_t *color)
{
    if (!d || !s) {
        return -1;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    if (compose == 0) {
        compose = ImvaraBitmap_getComposeMode(d);
    }
    int32_t SW = ImvaraBitmap_getWidth(s), SH = ImvaraBitmap_getHeight(s);
    if (sx >= SW || sy >= SH) {
        return 0;
    }
    int64_t w = width, h = height, X = dx, Y = dy, SX = sx, SY = sy;
    if (SX < 0) {
        w += SX;
        X -= SX;
        SX = 0;
    }
    if (SY < 0) {
        h += SY;
        Y -= SY;
        SY = 0;
    }
    if (w <= 0 || h <= 0) {
        return 0;
    }
    if (SX + w > SW) {
        w = SW - SX;
    }
    if (SY + h > SH) {
        h = SH - SY;
    }
    if (X < 0) {
        w += X;
        SX -= X;
        X = 0;
    }
    if (Y < 0) {
        h += Y;
        SY -= Y;
        Y = 0;
    }
    if (w <= 0 || h <= 0) {
        return 0;
    }
    int32_t DW = ImvaraBitmap_getWidth(d), DH = ImvaraBitmap_getHeight(d);
    if (DW < X + w || DH < Y + h) {
        int64_t nw = X + w > DW ? X + w : DW, nh = Y + h > DH ? Y + h : DH;
        if (nw > INT32_MAX || nh > INT32_MAX || ImvaraBitmap_resize(d, (int32_t)nw, (int32_t)nh) < 0) {
            JovLog_print(JOVLOG_DEBUG, kTagBitmap, "resize of bitmap from %dx%d to %dx%d failed", DW, DH,
                         (int)nw, (int)nh);
            return -1;
        }
    }
    if (ImvaraBitmap_lock(s) < 0) {
        return -1;
    }
    uint8_t *sbuf = (uint8_t *)ImvaraBitmap_getBuffer(s);
    int sbpp = s->bytesPerPixel;
    int32_t spitch = s->pitch;
    if (!sbuf) {
        ImvaraBitmap_unlock(s);
        return -1;
    }
    int result;
    if (s != d) {
        const uint8_t *start = sbuf + SX * sbpp + SY * (int64_t)spitch;
        if (color && s->colormode == 13) {
            result = writeRows(d, start, color, (int32_t)X, (int32_t)Y, (int32_t)w, (int32_t)h, spitch, 13,
                               compose, true);
        } else {
            result = writeRows(d, start, nullptr, (int32_t)X, (int32_t)Y, (int32_t)w, (int32_t)h, spitch,
                               s->colormode, compose, false);
        }
    } else {
        /* The same bitmap: move the rows overlap-safe, the later rows first
         * when moving down. */
        ImvaraBitmap_lock(s);
        int32_t dw = ImvaraBitmap_getWidth(s), dh = ImvaraBitmap_getHeight(s);
        if (X + w > dw) {
            w = dw - X;
        }
        if (Y + h > dh) {
            h = dh - Y;
        }
        if ((X != SX || Y != SY) && w > 0 && h > 0) {
            size_t bytes = (size_t)w * sbpp;
            bool down = SY < Y;
            for (int64_t i = 0; i < h; i++) {
                int64_t row = down ? h - 1 - i : i;
                memmove(sbuf + (Y + row) * spitch + X * sbpp, sbuf + (SY + row) * spitch + SX * sbpp, bytes);
            }
        }
        ImvaraBitmap_unlock(s);
        result = 0;
    }
    ImvaraBitmap_unlock(s);
    return result;
}

/* Offset of the alpha or X byte of four-byte modes, -1 for others; x set
 * when the byte carries no meaning (modes 5-8). */
int alphaOffset(int mode, bool &x)
{
    x = mode >= 5 && mode <= 8;
    switch (mode) {
    case 1:
    case 2:
    case 5:
    case 6:
    case 9:
    case 27:
        return 3;
    case 3:
    case 4:
    case 7:
    case 8:
    case 10:
        return 0;
    default:
        return -1;
    }
}

} // namespace

extern "C" {

int ImvaraBitmap_writeTo(ImvaraBitmap *bitmap, const void *rows, int32_t x, int32_t y, int32_t width,
                         int32_t height, int32_t pitch, int rowsMode, int composeMode)
{
    return writeRows(bitmap, (const uint8_t *)rows, nullptr, x, y, width, height, pitch, rowsMode,
                     composeMode, false);
}

int ImvaraBitmap_writeMaskTo(ImvaraBitmap *bitmap, const void *mask, const uint8_t *color, int32_t x,
                             int32_t y, int32_t width, int32_t height, int32_t pitch, int rowsMode,
                             int composeMode)
{
    return writeRows(bitmap, (const uint8_t *)mask, color, x, y, width, height, pitch, rowsMode, composeMode,
                     true);
}

int ImvaraBitmap_write(ImvaraBitmap *bitmap, const void *rows, int32_t width, int32_t height, int32_t pitch,
                       int rowsMode)
{
    return ImvaraBitmap_writeTo(bitmap, rows, 0, 0, width, height, pitch, rowsMode, 1);
}

int ImvaraBitmap_copy(ImvaraBitmap *destination, int32_t dx, int32_t dy, ImvaraBitmap *source, int32_t sx,
                      int32_t sy, int32_t width, int32_t height, int composeMode)
{
    return copyRect(destination, dx, dy, source, sx, sy, width, height, composeMode, nullptr);
}

int ImvaraBitmap_copyMask(ImvaraBitmap *destination, int32_t dx, int32_t dy, ImvaraBitmap *source, int32_t sx,
                          int32_t sy, int32_t width, int32_t height, int composeMode, const uint8_t *color)
{
    return copyRect(destination, dx, dy, source, sx, sy, width, height, composeMode, color);
}

double ImvaraBitmap_computePSNR(ImvaraBitmap *a, ImvaraBitmap *b)
{
    if (!a || !b) {
        return -1;
    }
    int32_t w = ImvaraBitmap_getWidth(a), h = ImvaraBitmap_getHeight(a);
    if (w != ImvaraBitmap_getWidth(b) || h != ImvaraBitmap_getHeight(b)) {
        return -1;
    }
    if (a == b) {
        return 100;
    }
    imvara::BitmapLockGuard lockA(a);
    if (!lockA.held()) {
        return -1;
    }
    imvara::BitmapLockGuard lockB(b);
    if (!lockB.held()) {
        return -1;
    }
    const uint8_t *pa = (const uint8_t *)ImvaraBitmap_getReadBuffer(a);
    const uint8_t *pb = (const uint8_t *)ImvaraBitmap_getReadBuffer(b);
    double result = -1;
    if (pa && pb) {
        int ba = a->bytesPerPixel, bb = b->bytesPerPixel;
        int m = ba < bb ? ba : bb;
        bool xa, xb;
        int oa = alphaOffset(a->colormode, xa), ob = alphaOffset(b->colormode, xb);
        uint64_t sum = 0;
        int perPixel = (ba == 4 && bb == 4) ? 4 : (ba == bb ? ba : m);
        for (int32_t y = 0; y < h; y++) {
            const uint8_t *ra = pa + (ptrdiff_t)y * a->pitch, *rb = pb + (ptrdiff_t)y * b->pitch;
            if (ba == 4 && bb == 4) {
                for (int32_t x = 0; x < w; x++, ra += 4, rb += 4) {
                    /* The X byte of modes 5-8 means nothing: read as opaque. */
                    uint8_t qa[4], qb[4];
                    memcpy(qa, ra, 4);
                    memcpy(qb, rb, 4);
                    if (xa && oa >= 0) {
                        qa[oa] = 255;
                    }
                    if (xb && ob >= 0) {
                        qb[ob] = 255;
                    }
                    uint32_t s = 0;
                    for (int c = 0; c < 4; c++) {
                        int d = (int)qa[c] - (int)qb[c];
                        s += (uint32_t)(d * d);
                    }
                    uint32_t wa = qa[3], wb = qb[3];
                    sum += (uint64_t)s * (wa > wb ? wa : wb) / 255;
                }
            } else if (ba == bb) {
                size_t bytes = (size_t)w * ba;
                size_t i = 0;
                /* 16 bytes at a time: squared differences summed in 32-bit lanes. */
                __m128i acc = _mm_setzero_si128();
                const __m128i zero = _mm_setzero_si128();
                for (; i + 16 <= bytes; i += 16) {
                    if ((i & 0xFFFF) == 0 && i) {
                        /* Drain the lanes long before they can overflow. */
                        uint32_t part[4];
                        _mm_storeu_si128((__m128i *)part, acc);
                        sum += (uint64_t)part[0] + part[1] + part[2] + part[3];
                        acc = _mm_setzero_si128();
                    }
                    __m128i va = _mm_loadu_si128((const __m128i *)(ra + i));
                    __m128i vb = _mm_loadu_si128((const __m128i *)(rb + i));
                    __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
                    __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(lo, lo));
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(hi, hi));
                }
                uint32_t lanes[4];
                _mm_storeu_si128((__m128i *)lanes, acc);
                sum += (uint64_t)lanes[0] + lanes[1] + lanes[2] + lanes[3];
                for (; i < bytes; i++) {
                    int d = (int)ra[i] - (int)rb[i];
                    sum += (uint64_t)(d * d);
                }
            } else {
                for (int32_t x = 0; x < w; x++, ra += ba, rb += bb) {
                    for (int c = 0; c < m; c++) {
                        int d = (int)ra[c] - (int)rb[c];
                        sum += (uint64_t)(d * d);
                    }
                }
            }
        }
        uint64_t count = (uint64_t)w * (uint64_t)h * (uint64_t)perPixel;
        result = 100;
        if (count > 0) {
            double mse = (double)sum / (double)count;
            if (mse > 1e-10) {
                result = 10.0 * log10(65025.0 / mse);
                if (result > 100) {
                    result = 100;
                }
            }
        }
    }
    return result;
}

} // extern "C"
