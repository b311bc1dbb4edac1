/*
 * yuvkernel.cpp -- NV21 row pairs to RGB or RGBA with SSE2 or AVX2, and to
 * RGBA with AVX-512.
 *
 * The table loop adds, per pixel, trunc(1.164 (y - 16)) to trunc(1.596 c_v)
 * for red, trunc(-0.391 c_u) + trunc(-0.813 c_v) for green and
 * trunc(2.018 c_u) for blue (c = byte - 128), clamping each sum to a byte.
 * Each chroma term is a truncated product t = sign(c) floor(K |c|). In
 * 16-bit lanes floor(K a) is the high half of (a << s) times
 * M = ceil(K 2^(16-s)): the overshoot a (M 2^(s-16) - K) stays below
 * 1/denominator of K for every |c| <= 128, so the floor is exact (the luma
 * term has its own form, see lumaTerm); the unit test compares all 2^24 (y, u, v) triples with the tables.
 * packus saturates the signed sums to 0..255, the tables' clamp.
 */
#include "yuvkernel.h"

#include <jovsal/assert.h>
#include <jovsal/pixelstore.hpp>

#include <immintrin.h>

namespace imvara {

namespace {

/* Shift and multiplier of each chroma term (see above), the luma's. */
constexpr int kRedShift = 1, kGreenUShift = 0, kGreenVShift = 0, kBlueShift = 2;
constexpr int kLumaFracMul = 10748; /* 1.164 = 291/250 = 1 + 41/250 */
constexpr int kRedMul = 52298; /* 1.596 = 399/250 */
constexpr int kGreenUMul = 25625; /* 0.391 = 391/1000 */
constexpr int kGreenVMul = 53281; /* 0.813 = 813/1000 */
constexpr int kBlueMul = 33063; /* 2.018 = 1009/500 */

/* sign(c) floor(K |c|) for signed 16-bit lanes c. */
template <int Shift, int Mul>
__attribute__((always_inline)) inline __m128i term(__m128i c)
{
    __m128i s = _mm_srai_epi16(c, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(c, s), s);
    __m128i q = _mm_mulhi_epu16(_mm_slli_epi16(a, Shift), _mm_set1_epi16((short)Mul));
    return _mm_sub_epi16(_mm_xor_si128(q, s), s);
}

/* Luma terms of 8 luma bytes widened to 16-bit lanes: with k = y - 16,
 * trunc(1.164 k) = k + floor(0.164 k) + (k < 0), the floor being the signed
 * high half of k times kLumaFracMul (0.164 k is never a whole number for
 * k != 0, and the multiplier's excess moves it less than that distance). */
__attribute__((always_inline)) inline __m128i lumaTerm(__m128i y16)
{
    __m128i k = _mm_sub_epi16(y16, _mm_set1_epi16(16));
    __m128i f = _mm_mulhi_epi16(k, _mm_set1_epi16(kLumaFracMul));
    return _mm_sub_epi16(_mm_add_epi16(k, f), _mm_srai_epi16(k, 15));
}

/* Compacts 4 RGBA pixels to 12 RGB bytes (the top 4 bytes zero) with
 * SSE2 masks and shifts, dropping each alpha byte. */
__attribute__((always_inline)) inline __m128i compact(__m128i p)
{
    const __m128i m0 = _mm_setr_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    __m128i even = _mm_and_si128(p, m0); /* pixels 0, 2 */
    __m128i odd = _mm_and_si128(_mm_srli_epi64(p, 32), m0); /* pixels 1, 3 */
    __m128i pairs = _mm_or_si128(even, _mm_slli_epi64(odd, 24)); /* 6 bytes per half */
    __m128i lo = _mm_and_si128(pairs, _mm_setr_epi32(-1, 0x0000FFFF, 0, 0));
    __m128i hi = _mm_srli_si128(pairs, 8);
    return _mm_or_si128(lo, _mm_slli_si128(hi, 6));
}

/* Stores 16 pixels held as R, G, B byte vectors. */
__attribute__((always_inline)) inline void store16(uint8_t *d, int bpp, __m128i r, __m128i g, __m128i b)
{
    const __m128i opaque = _mm_set1_epi8((char)-1);
    __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
    __m128i baLo = _mm_unpacklo_epi8(b, opaque), baHi = _mm_unpackhi_epi8(b, opaque);
    __m128i p0 = _mm_unpacklo_epi16(rgLo, baLo), p1 = _mm_unpackhi_epi16(rgLo, baLo);
    __m128i p2 = _mm_unpacklo_epi16(rgHi, baHi), p3 = _mm_unpackhi_epi16(rgHi, baHi);
    if (bpp == 4) {
        _mm_storeu_si128((__m128i *)d, p0);
        _mm_storeu_si128((__m128i *)(d + 16), p1);
        _mm_storeu_si128((__m128i *)(d + 32), p2);
        _mm_storeu_si128((__m128i *)(d + 48), p3);
        return;
    }
    __m128i c0 = compact(p0), c1 = compact(p1);
    __m128i c2 = compact(p2), c3 = compact(p3);
    _mm_storeu_si128((__m128i *)d, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
    _mm_storeu_si128((__m128i *)(d + 16), _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
    _mm_storeu_si128((__m128i *)(d + 32), _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
}

/* One row's 16 pixels from its luma bytes and the duplicated chroma terms. */
__attribute__((always_inline)) inline void row16(const uint8_t *l, uint8_t *d, int bpp, __m128i vrLo,
                                                 __m128i vrHi, __m128i gLo, __m128i gHi, __m128i ubLo,
                                                 __m128i ubHi)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i y = _mm_loadu_si128((const __m128i *)l);
    __m128i yLo = lumaTerm(_mm_unpacklo_epi8(y, zero));
    __m128i yHi = lumaTerm(_mm_unpackhi_epi8(y, zero));
    __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, vrLo), _mm_add_epi16(yHi, vrHi));
    __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, gLo), _mm_add_epi16(yHi, gHi));
    __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, ubLo), _mm_add_epi16(yHi, ubHi));
    store16(d, bpp, r, g, b);
}

__attribute__((always_inline)) inline void rowPair(const uint8_t *l0, const uint8_t *l1, const uint8_t *c,
                                                   uint8_t *d0, uint8_t *d1, int32_t n, int bpp)
{
    const __m128i low = _mm_set1_epi16(0x00FF), bias = _mm_set1_epi16(128);
    for (int32_t x = 0; x < n; x += 16) {
        /* 8 V/U pairs serve 16 pixels of both rows. */
        __m128i vu = _mm_loadu_si128((const __m128i *)(c + x));
        __m128i cv = _mm_sub_epi16(_mm_and_si128(vu, low), bias);
        __m128i cu = _mm_sub_epi16(_mm_srli_epi16(vu, 8), bias);
        __m128i vr = term<kRedShift, kRedMul>(cv);
        __m128i g = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(term<kGreenUShift, kGreenUMul>(cu),
                                                                     term<kGreenVShift, kGreenVMul>(cv)));
        __m128i ub = term<kBlueShift, kBlueMul>(cu);
        __m128i vrLo = _mm_unpacklo_epi16(vr, vr), vrHi = _mm_unpackhi_epi16(vr, vr);
        __m128i gLo = _mm_unpacklo_epi16(g, g), gHi = _mm_unpackhi_epi16(g, g);
        __m128i ubLo = _mm_unpacklo_epi16(ub, ub), ubHi = _mm_unpackhi_epi16(ub, ub);
        row16(l0 + x, d0 + (ptrdiff_t)x * bpp, bpp, vrLo, vrHi, gLo, gHi, ubLo, ubHi);
        row16(l1 + x, d1 + (ptrdiff_t)x * bpp, bpp, vrLo, vrHi, gLo, gHi, ubLo, ubHi);
    }
}

void rowPairSse2(const uint8_t *l0, const uint8_t *l1, const uint8_t *c, uint8_t *d0, uint8_t *d1, int32_t n,
                 int bpp)
{
    rowPair(l0, l1, c, d0, d1, n, bpp);
}

/* The AVX2 kernel: 32 pixels of each row per step in 256-bit registers.
 * The unpacks and packs work within 128-bit lanes, and the lanes stay in
 * step: lane 0 holds pixels 0..15 (chroma pairs 0..7), lane 1 pixels 16..31,
 * until the stores put the lanes back in pixel order. */
template <int Shift, int Mul>
__attribute__((target("avx2"), always_inline)) inline __m256i term256(__m256i c)
{
    __m256i s = _mm256_srai_epi16(c, 15);
    __m256i a = _mm256_sub_epi16(_mm256_xor_si256(c, s), s);
    __m256i q = _mm256_mulhi_epu16(_mm256_slli_epi16(a, Shift), _mm256_set1_epi16((short)Mul));
    return _mm256_sub_epi16(_mm256_xor_si256(q, s), s);
}

template <int bpp>
__attribute__((target("avx2"), always_inline)) inline void row32(const uint8_t *l, uint8_t *d, __m256i vrLo, __m256i vrHi, __m256i gLo,
                                                                 __m256i gHi, __m256i ubLo, __m256i ubHi)
{
    const __m256i zero = _mm256_setzero_si256(), luma0 = _mm256_set1_epi16(16);
    __m256i y = _mm256_loadu_si256((const __m256i *)l);
    const __m256i frac = _mm256_set1_epi16(kLumaFracMul);
    /* Luma terms as in lumaTerm. */
    __m256i kLo = _mm256_sub_epi16(_mm256_unpacklo_epi8(y, zero), luma0);
    __m256i kHi = _mm256_sub_epi16(_mm256_unpackhi_epi8(y, zero), luma0);
    __m256i yLo =
        _mm256_sub_epi16(_mm256_add_epi16(kLo, _mm256_mulhi_epi16(kLo, frac)), _mm256_srai_epi16(kLo, 15));
    __m256i yHi =
        _mm256_sub_epi16(_mm256_add_epi16(kHi, _mm256_mulhi_epi16(kHi, frac)), _mm256_srai_epi16(kHi, 15));
    __m256i r = _mm256_packus_epi16(_mm256_add_epi16(yLo, vrLo), _mm256_add_epi16(yHi, vrHi));
    __m256i g = _mm256_packus_epi16(_mm256_add_epi16(yLo, gLo), _mm256_add_epi16(yHi, gHi));
    __m256i b = _mm256_packus_epi16(_mm256_add_epi16(yLo, ubLo), _mm256_add_epi16(yHi, ubHi));
    jovpixels::store32<bpp>(d, r, g, b);
}

template <int bpp>
__attribute__((target("avx2"))) void rowPairAvx2(const uint8_t *l0, const uint8_t *l1, const uint8_t *c,
                                                 uint8_t *d0, uint8_t *d1, int32_t n)
{
    const __m256i low = _mm256_set1_epi16(0x00FF), bias = _mm256_set1_epi16(128);
    int32_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i vu = _mm256_loadu_si256((const __m256i *)(c + x));
        __m256i cv = _mm256_sub_epi16(_mm256_and_si256(vu, low), bias);
        __m256i cu = _mm256_sub_epi16(_mm256_srli_epi16(vu, 8), bias);
        __m256i vr = term256<kRedShift, kRedMul>(cv);
        __m256i g =
            _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_add_epi16(term256<kGreenUShift, kGreenUMul>(cu),
                                                                      term256<kGreenVShift, kGreenVMul>(cv)));
        __m256i ub = term256<kBlueShift, kBlueMul>(cu);
        __m256i vrLo = _mm256_unpacklo_epi16(vr, vr), vrHi = _mm256_unpackhi_epi16(vr, vr);
        __m256i gLo = _mm256_unpacklo_epi16(g, g), gHi = _mm256_unpackhi_epi16(g, g);
        __m256i ubLo = _mm256_unpacklo_epi16(ub, ub), ubHi = _mm256_unpackhi_epi16(ub, ub);
        row32<bpp>(l0 + x, d0 + (ptrdiff_t)x * bpp, vrLo, vrHi, gLo, gHi, ubLo, ubHi);
        row32<bpp>(l1 + x, d1 + (ptrdiff_t)x * bpp, vrLo, vrHi, gLo, gHi, ubLo, ubHi);
    }
    /* A last 16 pixels with the 128-bit body (VEX-encoded here). */
    if (x < n) {
        rowPair(l0 + x, l1 + x, c + x, d0 + (ptrdiff_t)x * bpp, d1 + (ptrdiff_t)x * bpp, n - x, bpp);
    }
}

/* The AVX-512 kernel for R G B A: 64 pixels of each row per step, the
 * AVX2 kernel's arithmetic in 512-bit registers (lane k of 128 bits holds
 * pixels 16 k .. 16 k + 15, chroma pairs 8 k .. 8 k + 7); the stores put
 * the lanes' four-pixel groups back in pixel order. */
template <int Shift, int Mul>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i term512(__m512i c)
{
    __m512i s = _mm512_srai_epi16(c, 15);
    __m512i a = _mm512_sub_epi16(_mm512_xor_si512(c, s), s);
    __m512i q = _mm512_mulhi_epu16(_mm512_slli_epi16(a, Shift), _mm512_set1_epi16((short)Mul));
    return _mm512_sub_epi16(_mm512_xor_si512(q, s), s);
}

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void row64(const uint8_t *l, uint8_t *d,
                                                                             __m512i vrLo, __m512i vrHi,
                                                                             __m512i gLo, __m512i gHi,
                                                                             __m512i ubLo, __m512i ubHi)
{
    const __m512i zero = _mm512_setzero_si512(), luma0 = _mm512_set1_epi16(16);
    const __m512i frac = _mm512_set1_epi16(kLumaFracMul), opaque = _mm512_set1_epi8((char)-1);
    __m512i y = _mm512_loadu_si512(l);
    /* Luma terms as in lumaTerm. */
    __m512i kLo = _mm512_sub_epi16(_mm512_unpacklo_epi8(y, zero), luma0);
    __m512i kHi = _mm512_sub_epi16(_mm512_unpackhi_epi8(y, zero), luma0);
    __m512i yLo =
        _mm512_sub_epi16(_mm512_add_epi16(kLo, _mm512_mulhi_epi16(kLo, frac)), _mm512_srai_epi16(kLo, 15));
    __m512i yHi =
        _mm512_sub_epi16(_mm512_add_epi16(kHi, _mm512_mulhi_epi16(kHi, frac)), _mm512_srai_epi16(kHi, 15));
    __m512i r = _mm512_packus_epi16(_mm512_add_epi16(yLo, vrLo), _mm512_add_epi16(yHi, vrHi));
    __m512i g = _mm512_packus_epi16(_mm512_add_epi16(yLo, gLo), _mm512_add_epi16(yHi, gHi));
    __m512i b = _mm512_packus_epi16(_mm512_add_epi16(yLo, ubLo), _mm512_add_epi16(yHi, ubHi));
    __m512i rgLo = _mm512_unpacklo_epi8(r, g), rgHi = _mm512_unpackhi_epi8(r, g);
    __m512i baLo = _mm512_unpacklo_epi8(b, opaque), baHi = _mm512_unpackhi_epi8(b, opaque);
    /* Lane k of p0 .. p3: pixels 16 k + 0-3, 4-7, 8-11, 12-15. */
    __m512i p0 = _mm512_unpacklo_epi16(rgLo, baLo), p1 = _mm512_unpackhi_epi16(rgLo, baLo);
    __m512i p2 = _mm512_unpacklo_epi16(rgHi, baHi), p3 = _mm512_unpackhi_epi16(rgHi, baHi);
    /* Lanes 0 and 1 of p0 and p1 side by side (of p2 and p3), then lanes
     * 2 and 3, and each output 64 bytes from two of those. */
    const __m512i lanes01 = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i lanes23 = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    const __m512i first = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    __m512i a01 = _mm512_permutex2var_epi64(p0, lanes01, p1), a23 = _mm512_permutex2var_epi64(p2, lanes01, p3);
    __m512i b01 = _mm512_permutex2var_epi64(p0, lanes23, p1), b23 = _mm512_permutex2var_epi64(p2, lanes23, p3);
    _mm512_storeu_si512(d, _mm512_permutex2var_epi64(a01, first, a23));
    _mm512_storeu_si512(d + 64, _mm512_permutex2var_epi64(a01, second, a23));
    _mm512_storeu_si512(d + 128, _mm512_permutex2var_epi64(b01, first, b23));
    _mm512_storeu_si512(d + 192, _mm512_permutex2var_epi64(b01, second, b23));
}

__attribute__((target("avx512f,avx512bw"))) void rowPairAvx512(const uint8_t *l0, const uint8_t *l1,
                                                              const uint8_t *c, uint8_t *d0, uint8_t *d1,
                                                              int32_t n)
{
    const __m512i low = _mm512_set1_epi16(0x00FF), bias = _mm512_set1_epi16(128);
    int32_t x = 0;
    for (; x + 64 <= n; x += 64) {
        __m512i vu = _mm512_loadu_si512(c + x);
        __m512i cv = _mm512_sub_epi16(_mm512_and_si512(vu, low), bias);
        __m512i cu = _mm512_sub_epi16(_mm512_srli_epi16(vu, 8), bias);
        __m512i vr = term512<kRedShift, kRedMul>(cv);
        __m512i g =
            _mm512_sub_epi16(_mm512_setzero_si512(), _mm512_add_epi16(term512<kGreenUShift, kGreenUMul>(cu),
                                                                      term512<kGreenVShift, kGreenVMul>(cv)));
        __m512i ub = term512<kBlueShift, kBlueMul>(cu);
        __m512i vrLo = _mm512_unpacklo_epi16(vr, vr), vrHi = _mm512_unpackhi_epi16(vr, vr);
        __m512i gLo = _mm512_unpacklo_epi16(g, g), gHi = _mm512_unpackhi_epi16(g, g);
        __m512i ubLo = _mm512_unpacklo_epi16(ub, ub), ubHi = _mm512_unpackhi_epi16(ub, ub);
        row64(l0 + x, d0 + (ptrdiff_t)x * 4, vrLo, vrHi, gLo, gHi, ubLo, ubHi);
        row64(l1 + x, d1 + (ptrdiff_t)x * 4, vrLo, vrHi, gLo, gHi, ubLo, ubHi);
    }
    /* The last 16 to 48 pixels by the AVX2 kernel. */
    if (x < n) {
        rowPairAvx2<4>(l0 + x, l1 + x, c + x, d0 + (ptrdiff_t)x * 4, d1 + (ptrdiff_t)x * 4, n - x);
    }
}

/* trunc(num c / den) with C's truncating division. */
constexpr int32_t fraction(int32_t num, int32_t den, int32_t c)
{
    return num * c / den;
}

} // namespace

void yuvRowPair(const uint8_t *l0, const uint8_t *l1, const uint8_t *c, uint8_t *d0, uint8_t *d1, int32_t n,
                int bpp, int level)
{
    JOV_ASSERT(n % 16 == 0 && (bpp == 3 || bpp == 4));
    bool avx2 = level >= 2;
    if (level >= 3 && bpp == 4) {
        rowPairAvx512(l0, l1, c, d0, d1, n);
    } else if (avx2 && bpp == 3) {
        rowPairAvx2<3>(l0, l1, c, d0, d1, n);
    } else if (avx2) {
        rowPairAvx2<4>(l0, l1, c, d0, d1, n);
    } else {
        rowPairSse2(l0, l1, c, d0, d1, n, bpp);
    }
}

int32_t yuvLumaTerm(int32_t y)
{
    return fraction(291, 250, y - 16);
}
int32_t yuvRedTerm(int32_t v)
{
    return fraction(399, 250, v - 128);
}
int32_t yuvGreenTermU(int32_t u)
{
    return fraction(-391, 1000, u - 128);
}
int32_t yuvGreenTermV(int32_t v)
{
    return fraction(-813, 1000, v - 128);
}
int32_t yuvBlueTerm(int32_t u)
{
    return fraction(1009, 500, u - 128);
}

} // namespace imvara
