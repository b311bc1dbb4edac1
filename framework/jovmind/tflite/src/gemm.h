/*
 * gemm.h -- the matrix products behind convolution: float32 and uint8
 * (int16 operands, int32 sums) blocked products of an activation matrix
 * (one row per output pixel) with weights packed in panels of 16 output
 * channels, the bias added first and the fused activation or the fixed-point
 * requantisation applied last. Every output value is summed in one fixed
 * order (bias, then the reduction index ascending), whatever the processor
 * path or the blocking, so results do not depend on the thread count, and
 * the AVX2 paths give the plain paths' bits (no fused multiply-add). Only
 * the kernels_*.cpp files include it.
 */
#ifndef JOVTFLITE_GEMM_H
#define JOVTFLITE_GEMM_H

#include <cstdint>
#include <immintrin.h>
#include <vector>

namespace jovtflite {

// Output channels per weight panel.
constexpr int32_t kPanel = 16;

// Float weights [n][k] (row j holds output channel j's k values) packed as
// panels [ceil(n / 16)][k][16], missing channels zero.
void packFloatPanels(const float *w, int32_t n, int32_t k, std::vector<float> &panels);

// c[i][j] = clamp(bias[j] + sum over t of a[i][t] * b[t][j], lo, hi) for
// rows 0..m-1 and channels j0..j1-1 (j0 a multiple of 16); a has row stride
// lda, c row stride ldc; bias holds the padded panels' channel count.
void gemmFloat(const float *a, int64_t lda, int64_t m, const float *panels, int32_t k, int32_t j0, int32_t j1,
               const float *bias, float lo, float hi, float *c, int64_t ldc);

// The uint8 requantisation of an int32 sum: fixed-point multiplier and
// shift, output zero point and clamp range.
struct Requant {
    int32_t multiplier = 0, shift = 0, outZero = 0, qmin = 0, qmax = 255; // outZero, qmin, qmax in 0..255
};

// Requantises one int32 sum to a byte.
uint8_t requantize(int32_t acc, const Requant &r);
// Requantises n sums to bytes (AVX2 when the processor has it).
void requantizeRow(const int32_t *acc, int64_t n, const Requant &r, uint8_t *out);

// Eight sums requantised at once, for shift <= 0 (no left shift). The
// rounding doubling high multiply's truncated (ab + nudge) / 2^31 equals
// floor((ab + 2^30) / 2^31) for either sign of ab, which is the low word
// of a logical shift because the result fits in 32 bits.
__attribute__((target("avx2"))) inline __m256i requant8(__m256i acc, const Requant &r)
{
    const __m256i mult = _mm256_set1_epi32(r.multiplier);
    const __m256i half = _mm256_set1_epi64x(1ll << 30);
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(acc, mult), half), 31);
    const __m256i odd =
        _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(acc, 32), mult), half), 31);
    const __m256i high = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
    const int32_t right = -r.shift;
    const __m128i count = _mm_cvtsi32_si128(right);
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>((1ll << right) - 1));
    const __m256i remainder = _mm256_and_si256(high, mask);
    // threshold = mask / 2 + (high < 0)
    const __m256i threshold = _mm256_sub_epi32(_mm256_srli_epi32(mask, 1), _mm256_srai_epi32(high, 31));
    const __m256i up = _mm256_cmpgt_epi32(remainder, threshold);
    __m256i v = _mm256_sub_epi32(_mm256_sra_epi32(high, count), up);
    // Clamped before the zero point is added (outZero and the range are
    // bytes), so a sum near the int32 limits saturates instead of wrapping.
    v = _mm256_max_epi32(v, _mm256_set1_epi32(r.qmin - r.outZero));
    v = _mm256_min_epi32(v, _mm256_set1_epi32(r.qmax - r.outZero));
    return _mm256_add_epi32(v, _mm256_set1_epi32(r.outZero));
}

// Sixteen requantised sums packed into bytes, in order.
__attribute__((target("avx2"))) inline __m128i requant16(__m256i a, __m256i b, const Requant &r)
{
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(requant8(a, r), requant8(b, r)), 0xd8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// Integer weights [n][k] (zero point removed, each within int16) packed as
// panels [ceil(n / 16)][ceil(k / 2)][16][2] int16, missing values zero.
void packQuantPanels(const int32_t *w, int32_t n, int32_t k, std::vector<int16_t> &panels);

// The integer product: a is int16 with row stride lda (k rounded up to an
// even count, the extra column zero), bias int32 over the padded channels;
// c[i][j] = requantize(bias[j] + sum a[i][t] * b[t][j]) for channels j0..j1-1.
void gemmQuant(const int16_t *a, int64_t lda, int64_t m, const int16_t *panels, int32_t k, int32_t j0,
               int32_t j1, const int32_t *bias, const Requant &r, uint8_t *c, int64_t ldc);

// Whether the AVX2 paths run (JOVSAL_CPU_MASK can hide them).
bool useAvx2();

} // namespace jovtflite

#endif /* JOVTFLITE_GEMM_H */
