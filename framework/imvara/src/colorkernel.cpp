/*
 * colorkernel.cpp -- AVX2 and SSE2 kernels of the colour-mode converters:
 * premultiplying and luma. The word loops of colormode.cpp are the plain
 * paths; these give the same bytes (the pixel-path test compares them).
 *
 * Premultiplying: c * a is at most 65025, and over that range floor(x / 255)
 * (div255) is the high half of (x + 1) times 257: (x + 1) 257 / 65536 lies
 * within [k, k + 1) for every x in [255 k, 255 k + 254]. Luma: the byte multiply-add
 * takes weights up to 127, so each weight w is split as 8 (w >> 3) + (w & 7);
 * the two partial sums, each far inside 16 bits, are joined exactly in
 * 32-bit lanes before the shift by 10.
 *
 * Three-byte output: the flattened colour c a + bg (255 - a) + 127 is at
 * most 65152, and floor(x / 255) is again the high half of (x + 1) times
 * 257 over that range (x = 255 k needs k <= 257); the 16-bit lanes may wrap
 * in the partial products, the sum is exact modulo 2^16 and below it. The
 * 4 -> 3 byte selection is one byte permutation of two registers per 64
 * output bytes with VBMI, and with AVX2 an in-lane shuffle to 12 bytes a
 * lane and a dword permutation joining the two lanes' 24 bytes.
 *
 * Three-byte input: each 128-bit lane loads four pixels (12 bytes and 4 of
 * the next pixel's, ignored), and one in-lane shuffle spreads them to four
 * words whose fourth byte is then set to 255.
 */
#include "colorkernel.h"

#include <immintrin.h>
#include <string.h>

namespace imvara {

namespace {

constexpr int kWeightR = 307, kWeightG = 604, kWeightB = 113;

/* The weights by byte offset of one pixel, split into eighths and rest. */
struct Weights {
    uint32_t high, low;
};
Weights weightsAt(int ro, int go, int bo)
{
    uint32_t high = 0, low = 0;
    high |= (uint32_t)(kWeightR >> 3) << (8 * ro);
    high |= (uint32_t)(kWeightG >> 3) << (8 * go);
    high |= (uint32_t)(kWeightB >> 3) << (8 * bo);
    low |= (uint32_t)(kWeightR & 7) << (8 * ro);
    low |= (uint32_t)(kWeightG & 7) << (8 * go);
    low |= (uint32_t)(kWeightB & 7) << (8 * bo);
    return {high, low};
}

/* The alpha bytes of a step's pixels all 255 (movemask bits at offset ao). */
inline bool opaque(uint32_t mask, int ao, uint32_t all)
{
    uint32_t bits = (0x11111111u & all) << ao;
    return (mask & bits) == bits;
}

__attribute__((target("avx2"), always_inline)) inline __m256i luma8(__m256i px, __m256i high, __m256i low)
{
    const __m256i eight = _mm256_set1_epi16(8), one = _mm256_set1_epi16(1);
    __m256i h = _mm256_madd_epi16(_mm256_maddubs_epi16(px, high), eight);
    __m256i l = _mm256_madd_epi16(_mm256_maddubs_epi16(px, low), one);
    return _mm256_srli_epi32(_mm256_add_epi32(h, l), 10);
}

/* The constants of the flattening, per 128-bit lane: the byte shuffles that
 * put each pixel's alpha into the four 16-bit lanes of its pixel after the
 * low (pixels 0-1) and high (pixels 2-3) unpacking, and the background byte
 * of each colour lane (0 for the alpha lane, which is dropped). */
struct FlattenLanes {
    alignas(16) int8_t alphaLo[16];
    alignas(16) int8_t alphaHi[16];
    alignas(16) int16_t bg[8];
};
FlattenLanes flattenLanes(const int src[4], const uint8_t bgc[3])
{
    FlattenLanes f{};
    for (int p = 0; p < 2; p++) {
        for (int c = 0; c < 4; c++) {
            f.alphaLo[8 * p + 2 * c] = (int8_t)(4 * p + src[3]);
            f.alphaLo[8 * p + 2 * c + 1] = -1;
            f.alphaHi[8 * p + 2 * c] = (int8_t)(8 + 4 * p + src[3]);
            f.alphaHi[8 * p + 2 * c + 1] = -1;
        }
        for (int k = 0; k < 3; k++) {
            f.bg[4 * p + src[k]] = bgc[k];
        }
    }
    return f;
}

/* The byte selection of four-byte pixels into three-byte ones: output byte
 * j takes source byte 4 (j / 3) + order[j % 3], counted from base. */
inline int8_t pick(int j, const int order[3], int base)
{
    return (int8_t)(4 * (j / 3) + order[j % 3] - base);
}

__attribute__((target("avx2"), always_inline)) inline __m256i flatten256(__m256i v, __m256i alphaLo,
                                                                         __m256i alphaHi, __m256i bg)
{
    const __m256i zero = _mm256_setzero_si256(), full = _mm256_set1_epi16(255);
    const __m256i half = _mm256_set1_epi16(128), div = _mm256_set1_epi16(257);
    __m256i aLo = _mm256_shuffle_epi8(v, alphaLo), aHi = _mm256_shuffle_epi8(v, alphaHi);
    __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
    __m256i tl =
        _mm256_add_epi16(_mm256_mullo_epi16(lo, aLo), _mm256_mullo_epi16(bg, _mm256_sub_epi16(full, aLo)));
    __m256i th =
        _mm256_add_epi16(_mm256_mullo_epi16(hi, aHi), _mm256_mullo_epi16(bg, _mm256_sub_epi16(full, aHi)));
    tl = _mm256_mulhi_epu16(_mm256_add_epi16(tl, half), div);
    th = _mm256_mulhi_epu16(_mm256_add_epi16(th, half), div);
    return _mm256_packus_epi16(tl, th);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline __m512i
flatten512(__m512i v, __m512i alphaLo, __m512i alphaHi, __m512i bg)
{
    const __m512i zero = _mm512_setzero_si512(), full = _mm512_set1_epi16(255);
    const __m512i half = _mm512_set1_epi16(128), div = _mm512_set1_epi16(257);
    __m512i aLo = _mm512_shuffle_epi8(v, alphaLo), aHi = _mm512_shuffle_epi8(v, alphaHi);
    __m512i lo = _mm512_unpacklo_epi8(v, zero), hi = _mm512_unpackhi_epi8(v, zero);
    __m512i tl =
        _mm512_add_epi16(_mm512_mullo_epi16(lo, aLo), _mm512_mullo_epi16(bg, _mm512_sub_epi16(full, aLo)));
    __m512i th =
        _mm512_add_epi16(_mm512_mullo_epi16(hi, aHi), _mm512_mullo_epi16(bg, _mm512_sub_epi16(full, aHi)));
    tl = _mm512_mulhi_epu16(_mm512_add_epi16(tl, half), div);
    th = _mm512_mulhi_epu16(_mm512_add_epi16(th, half), div);
    return _mm512_packus_epi16(tl, th);
}

/* Eight premultiplied pixels: each pixel's alpha into its four 16-bit lanes
 * (the unpacked halves hold pixels 0-1 | 4-5 and 2-3 | 6-7), the products
 * divided, the alpha lanes keeping the alpha. */
__attribute__((target("avx2"), always_inline)) inline __m256i premultiply8(__m256i v)
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), div = _mm256_set1_epi16(257);
    const __m256i alphaLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1,
                                             3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i alphaHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11,
                                             -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
    __m256i qlo = _mm256_mullo_epi16(lo, _mm256_shuffle_epi8(v, alphaLo));
    __m256i qhi = _mm256_mullo_epi16(hi, _mm256_shuffle_epi8(v, alphaHi));
    qlo = _mm256_mulhi_epu16(_mm256_add_epi16(qlo, one), div);
    qhi = _mm256_mulhi_epu16(_mm256_add_epi16(qhi, one), div);
    qlo = _mm256_blend_epi16(qlo, lo, 0x88);
    qhi = _mm256_blend_epi16(qhi, hi, 0x88);
    return _mm256_packus_epi16(qlo, qhi);
}

/* The premultiplying loop, with stores that bypass the cache when Stream
 * (d then 32-byte aligned). */
template <bool Stream>
__attribute__((target("avx2"), always_inline)) inline size_t premultiplyRun(uint8_t *d, const uint8_t *s,
                                                                            size_t n)
{
    /* Sixteen pixels (one cache line of source) a step, the source read
     * ahead by a hint 2 KiB on: with rows of a picture converted one after
     * the other the hardware's own prefetching leaves the loads waiting on
     * memory (the hint is measured 10 percent faster on pictures larger
     * than the cache; a hint past the end of the source is harmless). */
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __builtin_prefetch(s + 4 * i + 2048);
        const __m256i *p = (const __m256i *)(s + 4 * i);
        __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
        __m256i *q = (__m256i *)(d + 4 * i);
        if constexpr (Stream) {
            _mm256_stream_si256(q, premultiply8(v0));
            _mm256_stream_si256(q + 1, premultiply8(v1));
        } else {
            _mm256_storeu_si256(q, premultiply8(v0));
            _mm256_storeu_si256(q + 1, premultiply8(v1));
        }
    }
    for (; i + 8 <= n; i += 8) {
        __m256i v = premultiply8(_mm256_loadu_si256((const __m256i *)(s + 4 * i)));
        if constexpr (Stream) {
            _mm256_stream_si256((__m256i *)(d + 4 * i), v);
        } else {
            _mm256_storeu_si256((__m256i *)(d + 4 * i), v);
        }
    }
    if constexpr (Stream) {
        _mm_sfence();
    }
    return i;
}

/* The luma loop, with stores that bypass the cache when Stream (d then
 * 32-byte aligned). */
template <bool Stream>
__attribute__((target("avx2"), always_inline)) inline size_t greyRun(uint8_t *d, const uint8_t *s, size_t n,
                                                                     int ro, int go, int bo, int ao)
{
    Weights w = weightsAt(ro, go, bo);
    const __m256i high = _mm256_set1_epi32((int)w.high), low = _mm256_set1_epi32((int)w.low);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        /* The source read ahead as in premultiplyRun. */
        __builtin_prefetch(s + 4 * i + 2048);
        __builtin_prefetch(s + 4 * i + 2048 + 64);
        const __m256i *p = (const __m256i *)(s + 4 * i);
        __m256i v0 = _mm256_loadu_si256(p), v1 = _mm256_loadu_si256(p + 1);
        __m256i v2 = _mm256_loadu_si256(p + 2), v3 = _mm256_loadu_si256(p + 3);
        if (ao >= 0) {
            __m256i all = _mm256_and_si256(_mm256_and_si256(v0, v1), _mm256_and_si256(v2, v3));
            uint32_t mask = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_set1_epi8(-1)));
            if (!opaque(mask, ao, 0xFFFFFFFFu)) {
                break;
            }
        }
        /* Pixels 0-3 | 8-11 | 16-19 | 24-27 in lane 0 after the packs;
         * the permutation restores pixel order. */
        __m256i y01 = _mm256_packus_epi32(luma8(v0, high, low), luma8(v1, high, low));
        __m256i y23 = _mm256_packus_epi32(luma8(v2, high, low), luma8(v3, high, low));
        __m256i y = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(y01, y23), order);
        if constexpr (Stream) {
            _mm256_stream_si256((__m256i *)(d + i), y);
        } else {
            _mm256_storeu_si256((__m256i *)(d + i), y);
        }
    }
    if constexpr (Stream) {
        _mm_sfence();
    }
    return i;
}

} // namespace

__attribute__((target("avx2"))) size_t premultiplyRowAvx2(uint8_t *d, const uint8_t *s, size_t n, bool stream)
{
    return stream ? premultiplyRun<true>(d, s, n) : premultiplyRun<false>(d, s, n);
}

__attribute__((target("avx2"))) size_t greyRowAvx2(uint8_t *d, const uint8_t *s, size_t n, int ro, int go,
                                                   int bo, int ao, bool stream)
{
    return stream ? greyRun<true>(d, s, n, ro, go, bo, ao) : greyRun<false>(d, s, n, ro, go, bo, ao);
}

size_t greyRowSse2(uint8_t *d, const uint8_t *s, size_t n, int ro, int go, int bo, int ao)
{
    /* Weights as 16-bit lanes in byte-offset order, two pixels a vector. */
    int16_t wt[4] = {0, 0, 0, 0};
    wt[ro] = kWeightR;
    wt[go] = kWeightG;
    wt[bo] = kWeightB;
    const __m128i weights = _mm_setr_epi16(wt[0], wt[1], wt[2], wt[3], wt[0], wt[1], wt[2], wt[3]);
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i *p = (const __m128i *)(s + 4 * i);
        __m128i v[4] = {_mm_loadu_si128(p), _mm_loadu_si128(p + 1), _mm_loadu_si128(p + 2),
                        _mm_loadu_si128(p + 3)};
        if (ao >= 0) {
            __m128i all = _mm_and_si128(_mm_and_si128(v[0], v[1]), _mm_and_si128(v[2], v[3]));
            uint32_t mask = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1)));
            if (!opaque(mask, ao, 0xFFFFu)) {
                break;
            }
        }
        __m128i y[4];
        for (int k = 0; k < 4; k++) {
            /* Per pixel the sums R G and B A in 32-bit lanes, then added. */
            __m128i a = _mm_madd_epi16(_mm_unpacklo_epi8(v[k], zero), weights);
            __m128i b = _mm_madd_epi16(_mm_unpackhi_epi8(v[k], zero), weights);
            __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
            __m128i rg = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
            __m128i ba = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
            y[k] = _mm_srli_epi32(_mm_add_epi32(rg, ba), 10);
        }
        __m128i y01 = _mm_packs_epi32(y[0], y[1]), y23 = _mm_packs_epi32(y[2], y[3]);
        _mm_storeu_si128((__m128i *)(d + i), _mm_packus_epi16(y01, y23));
    }
    return i;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) size_t rgbRowAvx512(uint8_t *d, const uint8_t *s,
                                                                           size_t n, const int src[4],
                                                                           const int order[3],
                                                                           const uint8_t bg[3])
{
    /* Output register k of a step takes bytes from source registers k and
     * k + 1, whose 128 bytes start at 64 k. */
    alignas(64) int8_t idx[3][64];
    for (int k = 0; k < 3; k++) {
        for (int j = 0; j < 64; j++) {
            idx[k][j] = pick(64 * k + j, order, 64 * k);
        }
    }
    const __m512i i0 = _mm512_load_si512(idx[0]), i1 = _mm512_load_si512(idx[1]),
                  i2 = _mm512_load_si512(idx[2]);
    bool alpha = src[3] >= 0;
    FlattenLanes f = flattenLanes(src, bg);
    /* The lane constants in all four lanes. */
    alignas(64) uint8_t wide[3][64];
    for (int k = 0; k < 4; k++) {
        memcpy(wide[0] + 16 * k, f.alphaLo, 16);
        memcpy(wide[1] + 16 * k, f.alphaHi, 16);
        memcpy(wide[2] + 16 * k, f.bg, 16);
    }
    const __m512i alphaLo = _mm512_load_si512(wide[0]), alphaHi = _mm512_load_si512(wide[1]);
    const __m512i bgv = _mm512_load_si512(wide[2]);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const uint8_t *p = s + 4 * i;
        __m512i v0 = _mm512_loadu_si512(p), v1 = _mm512_loadu_si512(p + 64);
        __m512i v2 = _mm512_loadu_si512(p + 128), v3 = _mm512_loadu_si512(p + 192);
        if (alpha) {
            v0 = flatten512(v0, alphaLo, alphaHi, bgv);
            v1 = flatten512(v1, alphaLo, alphaHi, bgv);
            v2 = flatten512(v2, alphaLo, alphaHi, bgv);
            v3 = flatten512(v3, alphaLo, alphaHi, bgv);
        }
        uint8_t *q = d + 3 * i;
        _mm512_storeu_si512(q, _mm512_permutex2var_epi8(v0, i0, v1));
        _mm512_storeu_si512(q + 64, _mm512_permutex2var_epi8(v1, i1, v2));
        _mm512_storeu_si512(q + 128, _mm512_permutex2var_epi8(v2, i2, v3));
    }
    return i;
}

__attribute__((target("avx2"))) size_t rgbRowAvx2(uint8_t *d, const uint8_t *s, size_t n, const int src[4],
                                                  const int order[3], const uint8_t bg[3])
{
    /* Each lane's four pixels into its low 12 bytes, then the two lanes'
     * 12 bytes side by side. */
    alignas(16) int8_t lane[16];
    for (int j = 0; j < 16; j++) {
        lane[j] = j < 12 ? pick(j, order, 0) : -1;
    }
    const __m256i shuffle = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)lane));
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    bool alpha = src[3] >= 0;
    FlattenLanes f = flattenLanes(src, bg);
    const __m256i alphaLo = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)f.alphaLo));
    const __m256i alphaHi = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)f.alphaHi));
    const __m256i bgv = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)f.bg));
    size_t i = 0;
    for (; i + 35 <= n; i += 32) {
        const __m256i *p = (const __m256i *)(s + 4 * i);
        __m256i v[4] = {_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1), _mm256_loadu_si256(p + 2),
                        _mm256_loadu_si256(p + 3)};
        for (int k = 0; k < 4; k++) {
            if (alpha) {
                v[k] = flatten256(v[k], alphaLo, alphaHi, bgv);
            }
            v[k] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v[k], shuffle), join);
        }
        uint8_t *q = d + 3 * i;
        for (int k = 0; k < 4; k++) {
            _mm256_storeu_si256((__m256i *)(q + 24 * k), v[k]);
        }
    }
    return i;
}

__attribute__((target("avx2"))) size_t rgbaRowFromRgbAvx2(uint8_t *d, const uint8_t *s, size_t n, int r)
{
    const int b = 2 - r;
    alignas(16) int8_t lane[16];
    for (int j = 0; j < 4; j++) {
        lane[4 * j] = (int8_t)(3 * j + r);
        lane[4 * j + 1] = (int8_t)(3 * j + 1);
        lane[4 * j + 2] = (int8_t)(3 * j + b);
        lane[4 * j + 3] = -1;
    }
    const __m256i shuffle = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)lane));
    const __m256i opaque = _mm256_set1_epi32((int)0xFF000000u);
    size_t i = 0;
    /* A step reads source bytes [3 i, 3 i + 52): 3 (i + 16) + 4 <= 3 n. */
    for (; i + 18 <= n; i += 16) {
        const uint8_t *p = s + 3 * i;
        uint8_t *q = d + 4 * i;
        for (int k = 0; k < 2; k++) {
            const uint8_t *pk = p + 24 * k;
            __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)pk)),
                                                _mm_loadu_si128((const __m128i *)(pk + 12)), 1);
            v = _mm256_or_si256(_mm256_shuffle_epi8(v, shuffle), opaque);
            _mm256_storeu_si256((__m256i *)(q + 32 * k), v);
        }
    }
    return i;
}

} // namespace imvara
