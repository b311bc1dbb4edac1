/*
 * pngfilter.cpp -- libpng's adaptive filter choice for one row. For each of
 * the five filters the row is filtered (sub, average and Paeth take the
 * byte bpp to the left, 0 before the first pixel; up, average and Paeth the
 * byte above) and each filtered byte v counts v below 128, else 256 - v;
 * the least sum wins, a tie going to the lower filter number, exactly as
 * libpng's writer decides. The vector kernels sum 16 or 32 bytes a step:
 * min(v, -v) as unsigned bytes is that cost, and a sum of absolute
 * differences against zero adds it up.
 */
#include "pngfilter.h"

#include <jovsal/assert.h>

#include <immintrin.h>

namespace imvara {
namespace {

inline uint32_t cost(uint32_t v)
{
    v &= 0xff;
    return v < 128 ? v : 256 - v;
}

inline uint32_t paethPredictor(int a, int b, int c)
{
    int p = b - c, q = a - c;
    int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    return (uint32_t)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

/* Adds the cost of the bytes [from, to) to the sums, one byte at a time. */
void sumBytes(const uint8_t *row, const uint8_t *prev, size_t from, size_t to, int bpp, uint64_t s[5])
{
    for (size_t i = from; i < to; i++) {
        uint32_t x = row[i], b = prev[i];
        uint32_t a = i >= (size_t)bpp ? row[i - bpp] : 0;
        uint32_t c = i >= (size_t)bpp ? prev[i - bpp] : 0;
        s[0] += cost(x);
        s[1] += cost(x - a);
        s[2] += cost(x - b);
        s[3] += cost(x - (a + b) / 2);
        s[4] += cost(x - paethPredictor((int)a, (int)b, (int)c));
    }
}

__attribute__((always_inline)) inline __m128i cost128(__m128i v)
{
    return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}

__attribute__((always_inline)) inline __m128i abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

/* Paeth predictors of eight 16-bit lanes. */
__attribute__((always_inline)) inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
    __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
    __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i notB = _mm_cmpgt_epi16(pb, pc);
    __m128i bc = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
    return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bc));
}

/* Bytes [bpp, end) with end - bpp a multiple of 16. */
void sumSse2(const uint8_t *row, const uint8_t *prev, size_t end, int bpp, uint64_t s[5])
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i acc[5] = {zero, zero, zero, zero, zero};
    for (size_t i = (size_t)bpp; i < end; i += 16) {
        __m128i x = _mm_loadu_si128((const __m128i *)(row + i));
        __m128i a = _mm_loadu_si128((const __m128i *)(row + i - bpp));
        __m128i b = _mm_loadu_si128((const __m128i *)(prev + i));
        __m128i c = _mm_loadu_si128((const __m128i *)(prev + i - bpp));
        __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        __m128i lo =
            paeth16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        __m128i hi =
            paeth16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        __m128i pred = _mm_packus_epi16(lo, hi);
        acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(cost128(x), zero));
        acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(cost128(_mm_sub_epi8(x, a)), zero));
        acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(cost128(_mm_sub_epi8(x, b)), zero));
        acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(cost128(_mm_sub_epi8(x, avg)), zero));
        acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(cost128(_mm_sub_epi8(x, pred)), zero));
    }
    for (int k = 0; k < 5; k++) {
        s[k] += (uint64_t)_mm_cvtsi128_si64(acc[k]) +
                (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc[k], acc[k]));
    }
}

__attribute__((target("avx2"), always_inline)) inline __m256i cost256(__m256i v)
{
    return _mm256_min_epu8(v, _mm256_sub_epi8(_mm256_setzero_si256(), v));
}

__attribute__((target("avx2"), always_inline)) inline __m256i paeth256(__m256i a, __m256i b, __m256i c)
{
    __m256i p = _mm256_sub_epi16(b, c), q = _mm256_sub_epi16(a, c);
    __m256i pa = _mm256_abs_epi16(p), pb = _mm256_abs_epi16(q), pc = _mm256_abs_epi16(_mm256_add_epi16(p, q));
    __m256i notA = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    __m256i notB = _mm256_cmpgt_epi16(pb, pc);
    return _mm256_blendv_epi8(a, _mm256_blendv_epi8(b, c, notB), notA);
}

/* Bytes [bpp, end) with end - bpp a multiple of 32. */
__attribute__((target("avx2"))) void sumAvx2(const uint8_t *row, const uint8_t *prev, size_t end, int bpp,
                                             uint64_t s[5])
{
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1);
    __m256i acc[5] = {zero, zero, zero, zero, zero};
    for (size_t i = (size_t)bpp; i < end; i += 32) {
        __m256i x = _mm256_loadu_si256((const __m256i *)(row + i));
        __m256i a = _mm256_loadu_si256((const __m256i *)(row + i - bpp));
        __m256i b = _mm256_loadu_si256((const __m256i *)(prev + i));
        __m256i c = _mm256_loadu_si256((const __m256i *)(prev + i - bpp));
        __m256i avg = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
        __m256i lo = paeth256(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                              _mm256_unpacklo_epi8(c, zero));
        __m256i hi = paeth256(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                              _mm256_unpackhi_epi8(c, zero));
        __m256i pred = _mm256_packus_epi16(lo, hi);
        acc[0] = _mm256_add_epi64(acc[0], _mm256_sad_epu8(cost256(x), zero));
        acc[1] = _mm256_add_epi64(acc[1], _mm256_sad_epu8(cost256(_mm256_sub_epi8(x, a)), zero));
        acc[2] = _mm256_add_epi64(acc[2], _mm256_sad_epu8(cost256(_mm256_sub_epi8(x, b)), zero));
        acc[3] = _mm256_add_epi64(acc[3], _mm256_sad_epu8(cost256(_mm256_sub_epi8(x, avg)), zero));
        acc[4] = _mm256_add_epi64(acc[4], _mm256_sad_epu8(cost256(_mm256_sub_epi8(x, pred)), zero));
    }
    for (int k = 0; k < 5; k++) {
        __m128i h = _mm_add_epi64(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1));
        s[k] += (uint64_t)_mm_cvtsi128_si64(h) + (uint64_t)_mm_extract_epi64(h, 1);
    }
}

} // namespace

void pngFilterSums(const uint8_t *row, const uint8_t *prev, size_t rowBytes, int bpp, VectorLevel level,
                   uint64_t sums[5])
{
    JOV_ASSERT(bpp >= 1 && bpp <= 8);
    for (int k = 0; k < 5; k++) {
        sums[k] = 0;
    }
    size_t head = (size_t)bpp < rowBytes ? (size_t)bpp : rowBytes;
    sumBytes(row, prev, 0, head, bpp, sums);
    size_t done = head;
    if (level >= VectorLevel::AVX2 && rowBytes >= head + 32) {
        done = head + (rowBytes - head) / 32 * 32;
        sumAvx2(row, prev, done, bpp, sums);
    } else if (level >= VectorLevel::SSE2 && rowBytes >= head + 16) {
        done = head + (rowBytes - head) / 16 * 16;
        sumSse2(row, prev, done, bpp, sums);
    }
    sumBytes(row, prev, done, rowBytes, bpp, sums);
}

int pngChooseFilter(const uint8_t *row, const uint8_t *prev, size_t rowBytes, int bpp, VectorLevel level)
{
    uint64_t s[5];
    pngFilterSums(row, prev, rowBytes, bpp, level, s);
    int best = 0;
    for (int k = 1; k < 5; k++) {
        if (s[k] < s[best]) {
            best = k;
        }
    }
    return best;
}

} // namespace imvara
