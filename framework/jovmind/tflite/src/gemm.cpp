/*
 * gemm.cpp -- the blocked matrix products of the convolutions (see
 * gemm.h): register tiles of up to 6 rows by 16 channels, AVX2 when the
 * processor has it, plain loops otherwise. Both sum each output in the
 * same order with separate multiply and add roundings, so they agree to
 * the bit.
 *
 * jovmind's own convolution layers have another engine (src/kernels.cpp);
 * the two stay apart on purpose: these products start each sum at the
 * bias and run over the unrolled window, padding included, as the
 * interpreter's references sum, while that engine skips the padding, adds
 * the bias last and works on the network module's matrices and filters
 * packed by 4. Sharing one engine would change the float bits of one of
 * them, and each is checked to the bit against its own references.
 */
#include "gemm.h"

#include "jovsal/sys.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <immintrin.h>

namespace jovtflite {

bool useAvx2()
{
    static const bool avx2 = JovSys_hasAVX2() != 0;
    return avx2;
}

void packFloatPanels(const float *w, int32_t n, int32_t k, std::vector<float> &panels)
{
    const int32_t count = (n + kPanel - 1) / kPanel;
    panels.assign(size_t(count) * k * kPanel, 0.0f);
    for (int32_t j = 0; j < n; j++) {
        for (int32_t t = 0; t < k; t++) {
            panels[(size_t(j / kPanel) * k + t) * kPanel + j % kPanel] = w[size_t(j) * k + t];
        }
    }
}

void packQuantPanels(const int32_t *w, int32_t n, int32_t k, std::vector<int16_t> &panels)
{
    const int32_t count = (n + kPanel - 1) / kPanel, pairs = (k + 1) / 2;
    panels.assign(size_t(count) * pairs * kPanel * 2, 0);
    for (int32_t j = 0; j < n; j++) {
        for (int32_t t = 0; t < k; t++) {
            panels[((size_t(j / kPanel) * pairs + t / 2) * kPanel + j % kPanel) * 2 + t % 2] =
                static_cast<int16_t>(w[size_t(j) * k + t]);
        }
    }
}

// ---- requantisation ----

uint8_t requantize(int32_t acc, const Requant &r)
{
    const int32_t left = r.shift > 0 ? r.shift : 0, right = r.shift > 0 ? 0 : -r.shift;
    const int64_t shifted = int64_t(acc) * (int64_t(1) << left);
    const int32_t x = static_cast<int32_t>(std::clamp<int64_t>(shifted, INT32_MIN, INT32_MAX));
    // Rounding doubling high half of x * multiplier (the multiplier is
    // positive, so INT32_MIN squared cannot occur).
    int32_t high = x;
    if (!(x == INT32_MIN && r.multiplier == INT32_MIN)) {
        const int64_t ab = int64_t(x) * int64_t(r.multiplier);
        const int64_t nudge = ab >= 0 ? (1ll << 30) : (1 - (1ll << 30));
        high = static_cast<int32_t>((ab + nudge) / (1ll << 31));
    } else {
        high = INT32_MAX;
    }
    // Rounding division by 2^right, halves away from zero.
    const int32_t mask = static_cast<int32_t>((1ll << right) - 1);
    const int32_t remainder = high & mask;
    const int32_t threshold = (mask >> 1) + (high < 0 ? 1 : 0);
    // Added in 64 bits: a sum near the int32 limits plus the zero point
    // must saturate, not wrap.
    const int64_t v = int64_t((high >> right) + (remainder > threshold ? 1 : 0)) + r.outZero;
    return static_cast<uint8_t>(std::clamp<int64_t>(v, r.qmin, r.qmax));
}

__attribute__((target("avx2"))) static void requantizeRowAvx2(const int32_t *acc, int64_t n, const Requant &r,
                                                              uint8_t *out)
{
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(acc + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(acc + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), requant16(a, b, r));
    }
    for (; i < n; i++) {
        out[i] = requantize(acc[i], r);
    }
}

void requantizeRow(const int32_t *acc, int64_t n, const Requant &r, uint8_t *out)
{
    if (useAvx2() && r.shift <= 0) {
        requantizeRowAvx2(acc, n, r, out);
        return;
    }
    for (int64_t i = 0; i < n; i++) {
        out[i] = requantize(acc[i], r);
    }
}

// ---- float ----

// Row blocks of this many rows share one pass over each weight panel.
constexpr int64_t kRowBlock = 48;

static void gemmFloatPlain(const float *a, int64_t lda, int64_t m, const float *panels, int32_t k, int32_t j0,
                           int32_t j1, const float *bias, float lo, float hi, float *c, int64_t ldc)
{
    for (int64_t i = 0; i < m; i++) {
        for (int32_t j = j0; j < j1; j++) {
            const float *b = panels + size_t(j / kPanel) * k * kPanel + j % kPanel;
            const float *x = a + i * lda;
            float acc = bias[j];
            for (int32_t t = 0; t < k; t++) {
                acc += x[t] * b[size_t(t) * kPanel];
            }
            c[i * ldc + j] = acc < lo ? lo : (acc > hi ? hi : acc);
        }
    }
}

// One tile of MR rows by one panel of 16 channels (cols of them stored).
template <int MR>
__attribute__((target("avx2"))) static inline void tileFloat(const float *a, int64_t lda, const float *b,
                                                             int32_t k, const float *bias, __m256 lo,
                                                             __m256 hi, float *c, int64_t ldc, int32_t cols)
{
    // The row loops are unrolled whatever the optimisation level, so the
    // 2 x MR sums stay in registers (-O2 alone keeps them in memory).
    __m256 acc[MR][2];
    const __m256 b0 = _mm256_loadu_ps(bias), b1 = _mm256_loadu_ps(bias + 8);
#pragma GCC unroll 6
    for (int r = 0; r < MR; r++) {
        acc[r][0] = b0;
        acc[r][1] = b1;
    }
    for (int32_t t = 0; t < k; t++) {
        const __m256 w0 = _mm256_loadu_ps(b + size_t(t) * kPanel),
                     w1 = _mm256_loadu_ps(b + size_t(t) * kPanel + 8);
#pragma GCC unroll 6
        for (int r = 0; r < MR; r++) {
            const __m256 x = _mm256_broadcast_ss(a + r * lda + t);
            acc[r][0] = _mm256_add_ps(acc[r][0], _mm256_mul_ps(x, w0));
            acc[r][1] = _mm256_add_ps(acc[r][1], _mm256_mul_ps(x, w1));
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < MR; r++) {
        // max(lo, v) and min(hi, v) keep a NaN sum, as the plain clamp does.
        const __m256 v0 = _mm256_min_ps(hi, _mm256_max_ps(lo, acc[r][0]));
        const __m256 v1 = _mm256_min_ps(hi, _mm256_max_ps(lo, acc[r][1]));
        float *po = c + r * ldc;
        if (cols == kPanel) {
            _mm256_storeu_ps(po, v0);
            _mm256_storeu_ps(po + 8, v1);
        } else {
            alignas(32) float tmp[kPanel];
            _mm256_store_ps(tmp, v0);
            _mm256_store_ps(tmp + 8, v1);
            std::memcpy(po, tmp, sizeof(float) * cols);
        }
    }
}

__attribute__((target("avx2"))) static void gemmFloatAvx2(const float *a, int64_t lda, int64_t m,
                                                          const float *panels, int32_t k, int32_t j0,
                                                          int32_t j1, const float *bias, float lo, float hi,
                                                          float *c, int64_t ldc)
{
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    for (int64_t i0 = 0; i0 < m; i0 += kRowBlock) {
        const int64_t i1 = std::min(m, i0 + kRowBlock);
        for (int32_t j = j0; j < j1; j += kPanel) {
            const float *b = panels + size_t(j / kPanel) * k * kPanel;
            const int32_t cols = std::min(kPanel, j1 - j);
            int64_t i = i0;
            for (; i + 6 <= i1; i += 6) {
                tileFloat<6>(a + i * lda, lda, b, k, bias + j, vlo, vhi, c + i * ldc + j, ldc, cols);
            }
            const float *pa = a + i * lda;
            float *pc = c + i * ldc + j;
            switch (i1 - i) {
            case 5:
                tileFloat<5>(pa, lda, b, k, bias + j, vlo, vhi, pc, ldc, cols);
                break;
            case 4:
                tileFloat<4>(pa, lda, b, k, bias + j, vlo, vhi, pc, ldc, cols);
                break;
            case 3:
                tileFloat<3>(pa, lda, b, k, bias + j, vlo, vhi, pc, ldc, cols);
                break;
            case 2:
                tileFloat<2>(pa, lda, b, k, bias + j, vlo, vhi, pc, ldc, cols);
                break;
            case 1:
                tileFloat<1>(pa, lda, b, k, bias + j, vlo, vhi, pc, ldc, cols);
                break;
            default:
                break;
            }
        }
    }
}

void gemmFloat(const float *a, int64_t lda, int64_t m, const float *panels, int32_t k, int32_t j0, int32_t j1,
               const float *bias, float lo, float hi, float *c, int64_t ldc)
{
    if (useAvx2()) {
        gemmFloatAvx2(a, lda, m, panels, k, j0, j1, bias, lo, hi, c, ldc);
    } else {
        gemmFloatPlain(a, lda, m, panels, k, j0, j1, bias, lo, hi, c, ldc);
    }
}

// ---- uint8 (int16 operands) ----

static void gemmQuantPlain(const int16_t *a, int64_t lda, int64_t m, const int16_t *panels, int32_t k,
                           int32_t j0, int32_t j1, const int32_t *bias, const Requant &r, uint8_t *c,
                           int64_t ldc)
{
    const int32_t pairs = (k + 1) / 2;
    for (int64_t i = 0; i < m; i++) {
        for (int32_t j = j0; j < j1; j++) {
            const int16_t *b = panels + size_t(j / kPanel) * pairs * kPanel * 2 + (j % kPanel) * 2;
            const int16_t *x = a + i * lda;
            int32_t acc = bias[j];
            for (int32_t t = 0; t < pairs * 2; t++) {
                acc += int32_t(x[t]) * int32_t(b[size_t(t / 2) * kPanel * 2 + t % 2]);
            }
            c[i * ldc + j] = requantize(acc, r);
        }
    }
}

// One tile of MR rows by 16 channels: per pair of reduction steps, each
// row's two int16 values multiply the panel's pairs (vpmaddwd) into int32.
template <int MR>
__attribute__((target("avx2"))) static inline void
tileQuant(const int16_t *a, int64_t lda, const int16_t *b, int32_t pairs, const int32_t *bias,
          const Requant &r, uint8_t *c, int64_t ldc, int32_t cols)
{
    // Unrolled as the float tile is, so the 2 x MR sums stay in registers
    // at -O2 too.
    __m256i acc[MR][2];
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bias));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bias + 8));
#pragma GCC unroll 6
    for (int q = 0; q < MR; q++) {
        acc[q][0] = b0;
        acc[q][1] = b1;
    }
    for (int32_t p = 0; p < pairs; p++) {
        const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + size_t(p) * kPanel * 2));
        const __m256i w1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + size_t(p) * kPanel * 2 + 16));
#pragma GCC unroll 6
        for (int q = 0; q < MR; q++) {
            int32_t two;
            std::memcpy(&two, a + q * lda + 2 * p, 4);
            const __m256i x = _mm256_set1_epi32(two);
            acc[q][0] = _mm256_add_epi32(acc[q][0], _mm256_madd_epi16(x, w0));
            acc[q][1] = _mm256_add_epi32(acc[q][1], _mm256_madd_epi16(x, w1));
        }
    }
#pragma GCC unroll 6
    for (int q = 0; q < MR; q++) {
        uint8_t *po = c + q * ldc;
        if (r.shift <= 0) {
            const __m128i bytes = requant16(acc[q][0], acc[q][1], r);
            if (cols == kPanel) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(po), bytes);
            } else {
                alignas(16) uint8_t tmp[kPanel];
                _mm_store_si128(reinterpret_cast<__m128i *>(tmp), bytes);
                std::memcpy(po, tmp, cols);
            }
        } else {
            alignas(32) int32_t tmp[kPanel];
            _mm256_store_si256(reinterpret_cast<__m256i *>(tmp), acc[q][0]);
            _mm256_store_si256(reinterpret_cast<__m256i *>(tmp + 8), acc[q][1]);
            for (int32_t j = 0; j < cols; j++) {
                po[j] = requantize(tmp[j], r);
            }
        }
    }
}

__attribute__((target("avx2"))) static void gemmQuantAvx2(const int16_t *a, int64_t lda, int64_t m,
                                                          const int16_t *panels, int32_t k, int32_t j0,
                                                          int32_t j1, const int32_t *bias, const Requant &r,
                                                          uint8_t *c, int64_t ldc)
{
    const int32_t pairs = (k + 1) / 2;
    for (int64_t i0 = 0; i0 < m; i0 += kRowBlock) {
        const int64_t i1 = std::min(m, i0 + kRowBlock);
        for (int32_t j = j0; j < j1; j += kPanel) {
            const int16_t *b = panels + size_t(j / kPanel) * pairs * kPanel * 2;
            const int32_t cols = std::min(kPanel, j1 - j);
            int64_t i = i0;
            for (; i + 6 <= i1; i += 6) {
                tileQuant<6>(a + i * lda, lda, b, pairs, bias + j, r, c + i * ldc + j, ldc, cols);
            }
            const int16_t *pa = a + i * lda;
            uint8_t *pc = c + i * ldc + j;
            switch (i1 - i) {
            case 5:
                tileQuant<5>(pa, lda, b, pairs, bias + j, r, pc, ldc, cols);
                break;
            case 4:
                tileQuant<4>(pa, lda, b, pairs, bias + j, r, pc, ldc, cols);
                break;
            case 3:
                tileQuant<3>(pa, lda, b, pairs, bias + j, r, pc, ldc, cols);
                break;
            case 2:
                tileQuant<2>(pa, lda, b, pairs, bias + j, r, pc, ldc, cols);
                break;
            case 1:
                tileQuant<1>(pa, lda, b, pairs, bias + j, r, pc, ldc, cols);
                break;
            default:
                break;
            }
        }
    }
}

void gemmQuant(const int16_t *a, int64_t lda, int64_t m, const int16_t *panels, int32_t k, int32_t j0,
               int32_t j1, const int32_t *bias, const Requant &r, uint8_t *c, int64_t ldc)
{
    if (useAvx2()) {
        gemmQuantAvx2(a, lda, m, panels, k, j0, j1, bias, r, c, ldc);
    } else {
        gemmQuantPlain(a, lda, m, panels, k, j0, j1, bias, r, c, ldc);
    }
}

} // namespace jovtflite
