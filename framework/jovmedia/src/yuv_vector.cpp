/*
 * yuv_vector.cpp -- NV12/NV21 row pairs and YUY2 rows to RGB or RGBA with
 * SSE2 (16 pixels a step) or AVX2 (32 pixels a step); YUY2 to RGBA also
 * with AVX-512 and VBMI's byte permutations (64 pixels a step).
 *
 * The table loop of yuv.cpp adds, per pixel, trunc(1.164 (y - 16)) to
 * trunc(1.596 c_v) for red, trunc(-0.391 c_u) + trunc(-0.813 c_v) for green
 * and trunc(2.018 c_u) for blue (c = byte - 128), clamping each sum to a
 * byte. Each chroma term is sign(c) floor(K |c|); in 16-bit lanes that floor
 * is the high half of (|c| << s) times M = ceil(K 2^(16-s)), exact for every
 * |c| <= 128 with the shifts and multipliers below (the unit test checks all
 * 256 bytes of each term against the tables, and whole frames of every
 * (y, u, v) against the table loop). The luma term is
 * k + floor(0.164 k) + (k < 0) for k = y - 16, the floor being the signed
 * high half of k times 10748 (0.164 k is never whole for k != 0, and the
 * multiplier's excess moves it less than that distance). packus saturates
 * the signed sums to 0..255, the tables' clamp.
 */
#include "yuv_vector.h"

#include "jovsal/pixelstore.hpp"
#include "jovsal/sys.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define JOVMEDIA_X86_KERNELS 1
#else
#define JOVMEDIA_X86_KERNELS 0
#endif

namespace jovmedia {

namespace {

std::atomic<int> levelCap{-1};

/* The shifts and multipliers of the terms (see above). Red and blue share
 * shift 2 so that one multiply serves the U and V lanes of YUY2 at once. */
constexpr int kRedBlueShift = 2;
constexpr int kRedMul = 26149;   /* 1.596 = 399/250 */
constexpr int kBlueMul = 33063;  /* 2.018 = 1009/500 */
constexpr int kGreenUMul = 25625; /* 0.391 = 391/1000, shift 0 */
constexpr int kGreenVMul = 53281; /* 0.813 = 813/1000, shift 0 */
constexpr int kLumaFracMul = 10748; /* 0.164 = 41/250, signed */

/* The YUY2 kernel's signed forms (fewer operations where chroma serves two
 * pixels only): trunc(K c) = floor(K c) + (c < 0), the floor being the
 * signed high half of 8 c times the multiplier below (of 4 k for luma),
 * exact over every byte like the forms above. */
constexpr int kLuma4Mul = 19071;   /* 1.164 */
constexpr int kRed8Mul = 13075;    /* 1.596 */
constexpr int kBlue8Mul = 16531;   /* 2.018 */
constexpr int kGreenU8Mul = 3203;  /* 0.391 */
constexpr int kGreenV8Mul = 6660;  /* 0.813 */

/* sign(c) ((|c| << shift) mul >> 16): the scalar form of the lane formula. */
constexpr int32_t termOf(int32_t c, int shift, int32_t mul)
{
    int32_t a = c < 0 ? -c : c;
    int32_t q = (int32_t)(((uint32_t)(a << shift) * (uint32_t)mul) >> 16);
    return c < 0 ? -q : q;
}

#if JOVMEDIA_X86_KERNELS

#define JOVMEDIA_SSE2 __attribute__((always_inline)) inline
#define JOVMEDIA_AVX2 __attribute__((target("avx2"), always_inline)) inline

/* ---- SSE2: 16 pixels a step ---- */

/* sign(c) floor-term of signed 16-bit lanes c with per-lane multipliers. */
template <int Shift>
JOVMEDIA_SSE2 __m128i term128(__m128i c, __m128i mul)
{
    __m128i s = _mm_srai_epi16(c, 15);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(c, s), s);
    __m128i q = _mm_mulhi_epu16(_mm_slli_epi16(a, Shift), mul);
    return _mm_sub_epi16(_mm_xor_si128(q, s), s);
}

/* Luma terms of 8 luma values in 16-bit lanes. */
JOVMEDIA_SSE2 __m128i luma128(__m128i y16)
{
    __m128i k = _mm_sub_epi16(y16, _mm_set1_epi16(16));
    __m128i f = _mm_mulhi_epi16(k, _mm_set1_epi16(kLumaFracMul));
    return _mm_sub_epi16(_mm_add_epi16(k, f), _mm_srai_epi16(k, 15));
}

/* 4 RGBA pixels to 12 RGB bytes (the top 4 bytes zero), SSE2 shifts only. */
JOVMEDIA_SSE2 __m128i compact128(__m128i p)
{
    const __m128i m0 = _mm_setr_epi32(0x00FFFFFF, 0, 0x00FFFFFF, 0);
    __m128i even = _mm_and_si128(p, m0);
    __m128i odd = _mm_and_si128(_mm_srli_epi64(p, 32), m0);
    __m128i pairs = _mm_or_si128(even, _mm_slli_epi64(odd, 24));
    __m128i lo = _mm_and_si128(pairs, _mm_setr_epi32(-1, 0x0000FFFF, 0, 0));
    __m128i hi = _mm_srli_si128(pairs, 8);
    return _mm_or_si128(lo, _mm_slli_si128(hi, 6));
}

/* Stores 16 pixels held as R, G, B byte vectors in pixel order. */
template <int Bytes>
JOVMEDIA_SSE2 void store128(uint8_t *d, __m128i r, __m128i g, __m128i b)
{
    const __m128i opaque = _mm_set1_epi8((char)-1);
    __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
    __m128i baLo = _mm_unpacklo_epi8(b, opaque), baHi = _mm_unpackhi_epi8(b, opaque);
    __m128i p0 = _mm_unpacklo_epi16(rgLo, baLo), p1 = _mm_unpackhi_epi16(rgLo, baLo);
    __m128i p2 = _mm_unpacklo_epi16(rgHi, baHi), p3 = _mm_unpackhi_epi16(rgHi, baHi);
    if constexpr (Bytes == 4) {
        _mm_storeu_si128((__m128i *)d, p0);
        _mm_storeu_si128((__m128i *)(d + 16), p1);
        _mm_storeu_si128((__m128i *)(d + 32), p2);
        _mm_storeu_si128((__m128i *)(d + 48), p3);
    } else {
        __m128i c0 = compact128(p0), c1 = compact128(p1);
        __m128i c2 = compact128(p2), c3 = compact128(p3);
        _mm_storeu_si128((__m128i *)d, _mm_or_si128(c0, _mm_slli_si128(c1, 12)));
        _mm_storeu_si128((__m128i *)(d + 16), _mm_or_si128(_mm_srli_si128(c1, 4), _mm_slli_si128(c2, 8)));
        _mm_storeu_si128((__m128i *)(d + 32), _mm_or_si128(_mm_srli_si128(c2, 8), _mm_slli_si128(c3, 4)));
    }
}

/* Sums of luma terms lo/hi (pixels 0-7, 8-15) with per-pixel chroma terms,
 * clamped to bytes; green subtracts its (positive-for-positive-c) sum. */
template <int Bytes>
JOVMEDIA_SSE2 void pixels128(uint8_t *d, __m128i lLo, __m128i lHi, __m128i rLo, __m128i rHi, __m128i gLo,
                             __m128i gHi, __m128i bLo, __m128i bHi)
{
    __m128i r = _mm_packus_epi16(_mm_add_epi16(lLo, rLo), _mm_add_epi16(lHi, rHi));
    __m128i g = _mm_packus_epi16(_mm_sub_epi16(lLo, gLo), _mm_sub_epi16(lHi, gHi));
    __m128i b = _mm_packus_epi16(_mm_add_epi16(lLo, bLo), _mm_add_epi16(lHi, bHi));
    store128<Bytes>(d, r, g, b);
}

template <int Bytes, bool VFirst>
int semiPlanarSse2(const uint8_t *y0, const uint8_t *y1, const uint8_t *uv, uint8_t *o0, uint8_t *o1, int width)
{
    const __m128i low = _mm_set1_epi16(0x00FF), bias = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    const __m128i redMul = _mm_set1_epi16((short)kRedMul), blueMul = _mm_set1_epi16((short)kBlueMul);
    const __m128i guMul = _mm_set1_epi16((short)kGreenUMul), gvMul = _mm_set1_epi16((short)kGreenVMul);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        /* 8 chroma pairs serve 16 pixels of both rows. */
        __m128i c = _mm_loadu_si128((const __m128i *)(uv + x));
        __m128i first = _mm_sub_epi16(_mm_and_si128(c, low), bias);
        __m128i second = _mm_sub_epi16(_mm_srli_epi16(c, 8), bias);
        __m128i cu = VFirst ? second : first, cv = VFirst ? first : second;
        __m128i rt = term128<kRedBlueShift>(cv, redMul);
        __m128i bt = term128<kRedBlueShift>(cu, blueMul);
        __m128i gt = _mm_add_epi16(term128<0>(cu, guMul), term128<0>(cv, gvMul));
        __m128i rLo = _mm_unpacklo_epi16(rt, rt), rHi = _mm_unpackhi_epi16(rt, rt);
        __m128i gLo = _mm_unpacklo_epi16(gt, gt), gHi = _mm_unpackhi_epi16(gt, gt);
        __m128i bLo = _mm_unpacklo_epi16(bt, bt), bHi = _mm_unpackhi_epi16(bt, bt);
        __m128i l = _mm_loadu_si128((const __m128i *)(y0 + x));
        pixels128<Bytes>(o0 + x * Bytes, luma128(_mm_unpacklo_epi8(l, zero)), luma128(_mm_unpackhi_epi8(l, zero)),
                         rLo, rHi, gLo, gHi, bLo, bHi);
        l = _mm_loadu_si128((const __m128i *)(y1 + x));
        pixels128<Bytes>(o1 + x * Bytes, luma128(_mm_unpacklo_epi8(l, zero)), luma128(_mm_unpackhi_epi8(l, zero)),
                         rLo, rHi, gLo, gHi, bLo, bHi);
    }
    return x;
}

/* 8 YUY2 pixels (16 bytes): the luma terms and the per-pixel chroma terms. */
JOVMEDIA_SSE2 void packed8(__m128i s, __m128i &l, __m128i &r, __m128i &g, __m128i &b)
{
    const __m128i rbMul = _mm_set1_epi32((int)((uint32_t)kRedMul << 16 | (uint32_t)kBlueMul));
    const __m128i gMul = _mm_set1_epi32((int)((uint32_t)kGreenVMul << 16 | (uint32_t)kGreenUMul));
    l = luma128(_mm_and_si128(s, _mm_set1_epi16(0x00FF)));
    /* Lanes U0 V0 U1 V1 ...: blue terms in the U lanes, red in the V lanes. */
    __m128i c = _mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(128));
    __m128i rb = term128<kRedBlueShift>(c, rbMul);
    __m128i gt = term128<0>(c, gMul);
    g = _mm_add_epi16(gt, _mm_shufflehi_epi16(_mm_shufflelo_epi16(gt, 0xB1), 0xB1));
    r = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, 0xF5), 0xF5);
    b = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, 0xA0), 0xA0);
}

template <int Bytes>
int packedSse2(const uint8_t *s, uint8_t *o, int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i lLo, rLo, gLo, bLo, lHi, rHi, gHi, bHi;
        packed8(_mm_loadu_si128((const __m128i *)(s + 2 * x)), lLo, rLo, gLo, bLo);
        packed8(_mm_loadu_si128((const __m128i *)(s + 2 * x + 16)), lHi, rHi, gHi, bHi);
        pixels128<Bytes>(o + x * Bytes, lLo, lHi, rLo, rHi, gLo, gHi, bLo, bHi);
    }
    return x;
}

/* ---- AVX2: 32 pixels a step ----
 * The unpacks and packs work within 128-bit lanes; the loads are arranged
 * so that after the packs lane 0 holds pixels 0-15 and lane 1 pixels 16-31,
 * and the stores put the lanes back in memory order. */

/* The shifts and shuffles share two execution ports on common processors
 * while the multipliers and the plain arithmetic have spare ones, so the
 * AVX2 kernels shift by multiplying (exact: a << s is a times 2^s, s >> 8 the
 * high half of s times 256) and take signs by comparing. */
template <int Shift>
JOVMEDIA_AVX2 __m256i term256(__m256i c, __m256i mul)
{
    __m256i a = _mm256_abs_epi16(c);
    if constexpr (Shift > 0)
        a = _mm256_mullo_epi16(a, _mm256_set1_epi16(1 << Shift));
    return _mm256_sign_epi16(_mm256_mulhi_epu16(a, mul), c);
}

JOVMEDIA_AVX2 __m256i luma256(__m256i y16)
{
    __m256i k = _mm256_sub_epi16(y16, _mm256_set1_epi16(16));
    __m256i f = _mm256_mulhi_epi16(k, _mm256_set1_epi16(kLumaFracMul));
    /* k < 0 is -1 there: subtracting it adds one. */
    return _mm256_sub_epi16(_mm256_add_epi16(k, f), _mm256_cmpgt_epi16(_mm256_setzero_si256(), k));
}

template <int Bytes>
JOVMEDIA_AVX2 void pixels256(uint8_t *d, __m256i lLo, __m256i lHi, __m256i rLo, __m256i rHi, __m256i gLo,
                             __m256i gHi, __m256i bLo, __m256i bHi)
{
    __m256i r = _mm256_packus_epi16(_mm256_add_epi16(lLo, rLo), _mm256_add_epi16(lHi, rHi));
    __m256i g = _mm256_packus_epi16(_mm256_sub_epi16(lLo, gLo), _mm256_sub_epi16(lHi, gHi));
    __m256i b = _mm256_packus_epi16(_mm256_add_epi16(lLo, bLo), _mm256_add_epi16(lHi, bHi));
    jovpixels::store32<Bytes>(d, r, g, b);
}

template <int Bytes, bool VFirst>
__attribute__((target("avx2"))) int semiPlanarAvx2(const uint8_t *y0, const uint8_t *y1, const uint8_t *uv,
                                                   uint8_t *o0, uint8_t *o1, int width)
{
    const __m256i low = _mm256_set1_epi16(0x00FF), bias = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i redMul = _mm256_set1_epi16((short)kRedMul), blueMul = _mm256_set1_epi16((short)kBlueMul);
    const __m256i guMul = _mm256_set1_epi16((short)kGreenUMul), gvMul = _mm256_set1_epi16((short)kGreenVMul);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        /* 16 chroma pairs: lane 0 serves pixels 0-15, lane 1 16-31; the
         * doubling unpacks line up with the luma unpacks. */
        __m256i c = _mm256_loadu_si256((const __m256i *)(uv + x));
        __m256i first = _mm256_sub_epi16(_mm256_and_si256(c, low), bias);
        __m256i second = _mm256_sub_epi16(_mm256_srli_epi16(c, 8), bias);
        __m256i cu = VFirst ? second : first, cv = VFirst ? first : second;
        __m256i rt = term256<kRedBlueShift>(cv, redMul);
        __m256i bt = term256<kRedBlueShift>(cu, blueMul);
        __m256i gt = _mm256_add_epi16(term256<0>(cu, guMul), term256<0>(cv, gvMul));
        __m256i rLo = _mm256_unpacklo_epi16(rt, rt), rHi = _mm256_unpackhi_epi16(rt, rt);
        __m256i gLo = _mm256_unpacklo_epi16(gt, gt), gHi = _mm256_unpackhi_epi16(gt, gt);
        __m256i bLo = _mm256_unpacklo_epi16(bt, bt), bHi = _mm256_unpackhi_epi16(bt, bt);
        __m256i l = _mm256_loadu_si256((const __m256i *)(y0 + x));
        pixels256<Bytes>(o0 + x * Bytes, luma256(_mm256_unpacklo_epi8(l, zero)),
                         luma256(_mm256_unpackhi_epi8(l, zero)), rLo, rHi, gLo, gHi, bLo, bHi);
        l = _mm256_loadu_si256((const __m256i *)(y1 + x));
        pixels256<Bytes>(o1 + x * Bytes, luma256(_mm256_unpacklo_epi8(l, zero)),
                         luma256(_mm256_unpackhi_epi8(l, zero)), rLo, rHi, gLo, gHi, bLo, bHi);
    }
    /* A last 16 pixels with the SSE2 kernel. */
    if (x + 16 <= width) {
        x += semiPlanarSse2<Bytes, VFirst>(y0 + x, y1 + x, uv + x, o0 + x * Bytes, o1 + x * Bytes, 16);
    }
    return x;
}

/* 16 YUY2 pixels (two lanes of 8) to luma terms and per-pixel chroma terms,
 * lane by lane. */
JOVMEDIA_AVX2 void packed16(__m256i s, __m256i &l, __m256i &r, __m256i &g, __m256i &b)
{
    /* U lanes: blue and green-U multipliers; V lanes: red and green-V. */
    const __m256i rb8Mul = _mm256_set1_epi32((int)((uint32_t)kRed8Mul << 16 | (uint32_t)kBlue8Mul));
    const __m256i g8Mul = _mm256_set1_epi32((int)((uint32_t)kGreenV8Mul << 16 | (uint32_t)kGreenU8Mul));
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                          4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i odd = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7,
                                         6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m256i even = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0, 1, 4, 5,
                                          4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    /* 4 y by one byte multiply-add (Y times 4, the chroma byte times 0),
     * then floor(1.164 k) as the signed high half of 4 k times 19071. */
    __m256i k4 = _mm256_sub_epi16(_mm256_maddubs_epi16(s, _mm256_set1_epi16(4)), _mm256_set1_epi16(64));
    l = _mm256_sub_epi16(_mm256_mulhi_epi16(k4, _mm256_set1_epi16(kLuma4Mul)),
                         _mm256_cmpgt_epi16(_mm256_setzero_si256(), k4));
    /* 8 c by a byte multiply-add; each term floor(K c) + (c < 0) as the
     * signed high half of 8 c times its multiplier, less the comparison. */
    __m256i c8 = _mm256_sub_epi16(_mm256_maddubs_epi16(s, _mm256_set1_epi16(8 << 8)), _mm256_set1_epi16(1024));
    __m256i neg = _mm256_cmpgt_epi16(_mm256_setzero_si256(), c8);
    __m256i rb = _mm256_sub_epi16(_mm256_mulhi_epi16(c8, rb8Mul), neg);
    __m256i gt = _mm256_sub_epi16(_mm256_mulhi_epi16(c8, g8Mul), neg);
    g = _mm256_add_epi16(gt, _mm256_shuffle_epi8(gt, swap));
    r = _mm256_shuffle_epi8(rb, odd);
    b = _mm256_shuffle_epi8(rb, even);
}

/* Stores 32 RGBA pixels from R, G, B byte vectors whose lane 0 holds
 * pixels 0-3, 8-11, 16-19, 24-27 and lane 1 the four-pixel runs between:
 * each unpack then yields eight consecutive pixels, no lane crossing. */
JOVMEDIA_AVX2 void storeRgbaRuns(uint8_t *d, __m256i r, __m256i g, __m256i b)
{
    const __m256i opaque = _mm256_set1_epi8((char)-1);
    __m256i rgLo = _mm256_unpacklo_epi8(r, g), rgHi = _mm256_unpackhi_epi8(r, g);
    __m256i baLo = _mm256_unpacklo_epi8(b, opaque), baHi = _mm256_unpackhi_epi8(b, opaque);
    _mm256_storeu_si256((__m256i *)d, _mm256_unpacklo_epi16(rgLo, baLo));
    _mm256_storeu_si256((__m256i *)(d + 32), _mm256_unpackhi_epi16(rgLo, baLo));
    _mm256_storeu_si256((__m256i *)(d + 64), _mm256_unpacklo_epi16(rgHi, baHi));
    _mm256_storeu_si256((__m256i *)(d + 96), _mm256_unpackhi_epi16(rgHi, baHi));
}

template <int Bytes>
__attribute__((target("avx2"))) int packedAvx2(const uint8_t *s, uint8_t *o, int width)
{
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const uint8_t *p = s + 2 * x;
        __m256i lLo, rLo, gLo, bLo, lHi, rHi, gHi, bHi;
        if constexpr (Bytes == 4) {
            /* Quadwords 0 2 | 1 3 of each half: after the packs lane 0
             * holds pixel runs 0-3, 8-11, 16-19, 24-27 (storeRgbaRuns). */
            packed16(_mm256_permute4x64_epi64(_mm256_loadu_si256((const __m256i *)p), 0xD8), lLo, rLo, gLo, bLo);
            packed16(_mm256_permute4x64_epi64(_mm256_loadu_si256((const __m256i *)(p + 32)), 0xD8), lHi, rHi, gHi,
                     bHi);
            __m256i r = _mm256_packus_epi16(_mm256_add_epi16(lLo, rLo), _mm256_add_epi16(lHi, rHi));
            __m256i g = _mm256_packus_epi16(_mm256_sub_epi16(lLo, gLo), _mm256_sub_epi16(lHi, gHi));
            __m256i b = _mm256_packus_epi16(_mm256_add_epi16(lLo, bLo), _mm256_add_epi16(lHi, bHi));
            storeRgbaRuns(o + x * 4, r, g, b);
        } else {
            /* Pixels 0-7 | 16-23 and 8-15 | 24-31: the packs put the step
             * in order for jovpixels::store32. */
            __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)p)),
                                                 _mm_loadu_si128((const __m128i *)(p + 32)), 1);
            __m256i hi =
                _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(p + 16))),
                                        _mm_loadu_si128((const __m128i *)(p + 48)), 1);
            packed16(lo, lLo, rLo, gLo, bLo);
            packed16(hi, lHi, rHi, gHi, bHi);
            pixels256<Bytes>(o + x * Bytes, lLo, lHi, rLo, rHi, gLo, gHi, bLo, bHi);
        }
    }
    if (x + 16 <= width) {
        x += packedSse2<Bytes>(s + 2 * x, o + x * Bytes, 16);
    }
    return x;
}

/* ---- AVX-512 (BW, VBMI): YUY2 to RGBA, 64 pixels a step ----
 * Each 16-bit lane of a YUY2 register is one pixel (its Y and its pair's U
 * or V), so the terms come out in pixel order, with the AVX2 formulas. The
 * packs of two registers interleave them by 128-bit lanes; one byte
 * permutation of two packed registers takes the R G (or B and opaque)
 * bytes of 32 pixels in the order that the word unpacks then turn into
 * consecutive R G B A pixels. */
#define JOVMEDIA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

JOVMEDIA_AVX512 void packed32(__m512i s, __m512i &l, __m512i &r, __m512i &g, __m512i &b)
{
    const __m512i rb8Mul = _mm512_set1_epi32((int)((uint32_t)kRed8Mul << 16 | (uint32_t)kBlue8Mul));
    const __m512i g8Mul = _mm512_set1_epi32((int)((uint32_t)kGreenV8Mul << 16 | (uint32_t)kGreenU8Mul));
    /* The in-lane shuffles of the AVX2 kernel: a pattern per dword plus
     * the dword's first byte within its 128-bit lane. */
    const __m512i base =
        _mm512_set_epi32(0x0C0C0C0C, 0x08080808, 0x04040404, 0, 0x0C0C0C0C, 0x08080808, 0x04040404, 0,
                         0x0C0C0C0C, 0x08080808, 0x04040404, 0, 0x0C0C0C0C, 0x08080808, 0x04040404, 0);
    const __m512i swap = _mm512_add_epi8(base, _mm512_set1_epi32(0x01000302));
    const __m512i odd = _mm512_add_epi8(base, _mm512_set1_epi32(0x03020302));
    const __m512i even = _mm512_add_epi8(base, _mm512_set1_epi32(0x01000100));
    __m512i k4 = _mm512_sub_epi16(_mm512_maddubs_epi16(s, _mm512_set1_epi16(4)), _mm512_set1_epi16(64));
    l = _mm512_sub_epi16(_mm512_mulhi_epi16(k4, _mm512_set1_epi16(kLuma4Mul)), _mm512_srai_epi16(k4, 15));
    __m512i c8 =
        _mm512_sub_epi16(_mm512_maddubs_epi16(s, _mm512_set1_epi16(8 << 8)), _mm512_set1_epi16(1024));
    __m512i neg = _mm512_srai_epi16(c8, 15);
    __m512i rb = _mm512_sub_epi16(_mm512_mulhi_epi16(c8, rb8Mul), neg);
    __m512i gt = _mm512_sub_epi16(_mm512_mulhi_epi16(c8, g8Mul), neg);
    g = _mm512_add_epi16(gt, _mm512_shuffle_epi8(gt, swap));
    r = _mm512_shuffle_epi8(rb, odd);
    b = _mm512_shuffle_epi8(rb, even);
}

/* The byte permutations of packedRgbaAvx512, one for each half of the step.
 * Byte k of a packed register holds pixel 8 (k / 16) + k % 8, plus 32 when
 * k % 16 >= 8. Word w of lane j of a permuted register is pixel 4 j + w
 * (w < 4) or 16 + 4 j + w - 4 of its half of the step; its high byte comes
 * from the second register (index + 64). Built at compile time: the kernel
 * runs once a row. */
struct RgbaPick {
    alignas(64) uint8_t bytes[2][64];
};
constexpr RgbaPick makeRgbaPick()
{
    RgbaPick t{};
    for (int half = 0; half < 2; half++) {
        for (int j = 0; j < 4; j++) {
            for (int w = 0; w < 8; w++) {
                int p = 32 * half + (w < 4 ? 4 * j + w : 16 + 4 * j + w - 4);
                int q = p & 31;
                int byte = 16 * (q / 8) + q % 8 + (p >= 32 ? 8 : 0);
                t.bytes[half][16 * j + 2 * w] = (uint8_t)byte;
                t.bytes[half][16 * j + 2 * w + 1] = (uint8_t)(64 + byte);
            }
        }
    }
    return t;
}
constexpr RgbaPick kRgbaPick = makeRgbaPick();

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int packedRgbaAvx512(const uint8_t *s, uint8_t *o,
                                                                            int width)
{
    const __m512i pickLo = _mm512_load_si512(kRgbaPick.bytes[0]), pickHi = _mm512_load_si512(kRgbaPick.bytes[1]);
    const __m512i opaque = _mm512_set1_epi8((char)-1);
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        const uint8_t *p = s + 2 * x;
        __m512i l0, r0, g0, b0, l1, r1, g1, b1;
        packed32(_mm512_loadu_si512(p), l0, r0, g0, b0);
        packed32(_mm512_loadu_si512(p + 64), l1, r1, g1, b1);
        __m512i r = _mm512_packus_epi16(_mm512_add_epi16(l0, r0), _mm512_add_epi16(l1, r1));
        __m512i g = _mm512_packus_epi16(_mm512_sub_epi16(l0, g0), _mm512_sub_epi16(l1, g1));
        __m512i b = _mm512_packus_epi16(_mm512_add_epi16(l0, b0), _mm512_add_epi16(l1, b1));
        __m512i rgLo = _mm512_permutex2var_epi8(r, pickLo, g), rgHi = _mm512_permutex2var_epi8(r, pickHi, g);
        __m512i baLo = _mm512_permutex2var_epi8(b, pickLo, opaque);
        __m512i baHi = _mm512_permutex2var_epi8(b, pickHi, opaque);
        uint8_t *d = o + 4 * x;
        _mm512_storeu_si512(d, _mm512_unpacklo_epi16(rgLo, baLo));
        _mm512_storeu_si512(d + 64, _mm512_unpackhi_epi16(rgLo, baLo));
        _mm512_storeu_si512(d + 128, _mm512_unpacklo_epi16(rgHi, baHi));
        _mm512_storeu_si512(d + 192, _mm512_unpackhi_epi16(rgHi, baHi));
    }
    if (x + 16 <= width) {
        x += packedAvx2<4>(s + 2 * x, o + 4 * x, width - x);
    }
    return x;
}

#endif // JOVMEDIA_X86_KERNELS

} // namespace

int yuvVectorLevel()
{
#if JOVMEDIA_X86_KERNELS
    const int own = jovpixels::vectorLevel();
#else
    static const int own = 0;
#endif
    int cap = levelCap.load(std::memory_order_relaxed);
    return cap >= 0 && cap < own ? cap : own;
}

void setYuvVectorLimit(int maxLevel)
{
    levelCap.store(maxLevel);
}

int yuvSemiPlanarRows(const uint8_t *y0, const uint8_t *y1, const uint8_t *uv, bool vFirst, uint8_t *o0,
                      uint8_t *o1, int width, int bytes, int level)
{
#if JOVMEDIA_X86_KERNELS
    if (level >= 2) {
        if (bytes == 4)
            return vFirst ? semiPlanarAvx2<4, true>(y0, y1, uv, o0, o1, width)
                          : semiPlanarAvx2<4, false>(y0, y1, uv, o0, o1, width);
        return vFirst ? semiPlanarAvx2<3, true>(y0, y1, uv, o0, o1, width)
                      : semiPlanarAvx2<3, false>(y0, y1, uv, o0, o1, width);
    }
    if (level == 1) {
        if (bytes == 4)
            return vFirst ? semiPlanarSse2<4, true>(y0, y1, uv, o0, o1, width)
                          : semiPlanarSse2<4, false>(y0, y1, uv, o0, o1, width);
        return vFirst ? semiPlanarSse2<3, true>(y0, y1, uv, o0, o1, width)
                      : semiPlanarSse2<3, false>(y0, y1, uv, o0, o1, width);
    }
#else
    (void)y0, (void)y1, (void)uv, (void)vFirst, (void)o0, (void)o1, (void)width, (void)bytes, (void)level;
#endif
    return 0;
}

int yuvPackedRow(const uint8_t *source, uint8_t *out, int width, int bytes, int level)
{
#if JOVMEDIA_X86_KERNELS
    if (level >= 3 && bytes == 4)
        return packedRgbaAvx512(source, out, width);
    if (level >= 2)
        return bytes == 4 ? packedAvx2<4>(source, out, width) : packedAvx2<3>(source, out, width);
    if (level == 1)
        return bytes == 4 ? packedSse2<4>(source, out, width) : packedSse2<3>(source, out, width);
#else
    (void)source, (void)out, (void)width, (void)bytes, (void)level;
#endif
    return 0;
}

int32_t yuvLumaTerm(int32_t y)
{
    int32_t k = y - 16;
    /* The signed high half floors: an arithmetic shift of the product. */
    return k + ((k * kLumaFracMul) >> 16) + (k < 0);
}
int32_t yuvRedTerm(int32_t v)
{
    return termOf(v - 128, kRedBlueShift, kRedMul);
}
int32_t yuvGreenTermU(int32_t u)
{
    return -termOf(u - 128, 0, kGreenUMul);
}
int32_t yuvGreenTermV(int32_t v)
{
    return -termOf(v - 128, 0, kGreenVMul);
}
int32_t yuvBlueTerm(int32_t u)
{
    return termOf(u - 128, kRedBlueShift, kBlueMul);
}

} // namespace jovmedia
