/*
 * matrix_multiply.cpp -- JovMatrix_multiply, R = A x B transposed. Each
 * result value sums its products in index order in single precision; the
 * SSE kernel computes four result columns at once with separate multiply and
 * add steps, so it gives the same bits as the plain loop. Where the CPU has
 * AVX, a kernel of four rows by sixteen columns (eight-float registers, one
 * load of B shared by four rows) does the same steps per value, picked at
 * the first call.
 */
#include "jovsal/matrix.h"
#include "jovsal/mem.h"

#include "jovsal/sys.h"

#include "matrix_internal.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

/* Columns of R computed together by one pass over a row of A. */
constexpr int32_t kBlock = 32;

float *rowOf(JovMatrix *m, int32_t r)
{
    return reinterpret_cast<float *>(m->data + static_cast<size_t>(r) * static_cast<size_t>(m->step));
}

/* The reference loop, used when the transposed copy of B cannot be had. */
void multiplyPlain(JovMatrix *r, JovMatrix *a, JovMatrix *b, int32_t n, int32_t m, int32_t depth)
{
    for (int32_t i = 0; i < n; i++) {
        const float *ai = rowOf(a, i);
        float *ri = rowOf(r, i);
        for (int32_t j = 0; j < m; j++) {
            const float *bj = rowOf(b, j);
            float sum = 0.0f;
            for (int32_t k = 0; k < depth; k++) {
                sum += ai[k] * bj[k];
            }
            ri[j] = sum;
        }
    }
}

/* Result columns j0 .. j0 + count - 1 of row i from bt, B transposed with
 * rows of m floats. */
void multiplyColumns(float *ri, const float *ai, const float *bt, int32_t m, int32_t depth,
                     int32_t j0, int32_t count)
{
    float acc[kBlock] = {};
#if defined(__SSE2__)
    if (count == kBlock) {
        __m128 s0 = _mm_setzero_ps(), s1 = _mm_setzero_ps(), s2 = _mm_setzero_ps(),
               s3 = _mm_setzero_ps(), s4 = _mm_setzero_ps(), s5 = _mm_setzero_ps(),
               s6 = _mm_setzero_ps(), s7 = _mm_setzero_ps();
        for (int32_t k = 0; k < depth; k++) {
            const float *bk = bt + static_cast<size_t>(k) * static_cast<size_t>(m) + j0;
            __m128 av = _mm_set1_ps(ai[k]);
            s0 = _mm_add_ps(s0, _mm_mul_ps(av, _mm_loadu_ps(bk)));
            s1 = _mm_add_ps(s1, _mm_mul_ps(av, _mm_loadu_ps(bk + 4)));
            s2 = _mm_add_ps(s2, _mm_mul_ps(av, _mm_loadu_ps(bk + 8)));
            s3 = _mm_add_ps(s3, _mm_mul_ps(av, _mm_loadu_ps(bk + 12)));
            s4 = _mm_add_ps(s4, _mm_mul_ps(av, _mm_loadu_ps(bk + 16)));
            s5 = _mm_add_ps(s5, _mm_mul_ps(av, _mm_loadu_ps(bk + 20)));
            s6 = _mm_add_ps(s6, _mm_mul_ps(av, _mm_loadu_ps(bk + 24)));
            s7 = _mm_add_ps(s7, _mm_mul_ps(av, _mm_loadu_ps(bk + 28)));
        }
        _mm_storeu_ps(ri + j0, s0);
        _mm_storeu_ps(ri + j0 + 4, s1);
        _mm_storeu_ps(ri + j0 + 8, s2);
        _mm_storeu_ps(ri + j0 + 12, s3);
        _mm_storeu_ps(ri + j0 + 16, s4);
        _mm_storeu_ps(ri + j0 + 20, s5);
        _mm_storeu_ps(ri + j0 + 24, s6);
        _mm_storeu_ps(ri + j0 + 28, s7);
        return;
    }
#endif
    for (int32_t k = 0; k < depth; k++) {
        const float *bk = bt + static_cast<size_t>(k) * static_cast<size_t>(m) + j0;
        float av = ai[k];
        for (int32_t j = 0; j < count; j++) {
            acc[j] += av * bk[j];
        }
    }
    memcpy(ri + j0, acc, static_cast<size_t>(count) * sizeof(float));
}

#if defined(__x86_64__) || defined(__i386__)
/* Rows i .. i + 3, columns j0 .. j0 + 15 of R. Each value sums its products
 * in index order from zero, a multiply then an add per product: the target
 * has no fused multiply-add, so none can be formed and the bits are those of
 * the plain loop. */
__attribute__((target("avx"))) void multiplyBlockAVX(JovMatrix *r, JovMatrix *a, const float *bt, int32_t m,
                                                     int32_t depth, int32_t i, int32_t j0)
{
    const float *a0 = rowOf(a, i), *a1 = rowOf(a, i + 1), *a2 = rowOf(a, i + 2), *a3 = rowOf(a, i + 3);
    __m256 s00 = _mm256_setzero_ps(), s01 = _mm256_setzero_ps(), s10 = _mm256_setzero_ps(),
           s11 = _mm256_setzero_ps(), s20 = _mm256_setzero_ps(), s21 = _mm256_setzero_ps(),
           s30 = _mm256_setzero_ps(), s31 = _mm256_setzero_ps();
    const float *bk = bt + j0;
    for (int32_t k = 0; k < depth; k++, bk += m) {
        __m256 b0 = _mm256_loadu_ps(bk);
        __m256 b1 = _mm256_loadu_ps(bk + 8);
        __m256 x = _mm256_broadcast_ss(a0 + k);
        s00 = _mm256_add_ps(s00, _mm256_mul_ps(x, b0));
        s01 = _mm256_add_ps(s01, _mm256_mul_ps(x, b1));
        x = _mm256_broadcast_ss(a1 + k);
        s10 = _mm256_add_ps(s10, _mm256_mul_ps(x, b0));
        s11 = _mm256_add_ps(s11, _mm256_mul_ps(x, b1));
        x = _mm256_broadcast_ss(a2 + k);
        s20 = _mm256_add_ps(s20, _mm256_mul_ps(x, b0));
        s21 = _mm256_add_ps(s21, _mm256_mul_ps(x, b1));
        x = _mm256_broadcast_ss(a3 + k);
        s30 = _mm256_add_ps(s30, _mm256_mul_ps(x, b0));
        s31 = _mm256_add_ps(s31, _mm256_mul_ps(x, b1));
    }
    float *r0 = rowOf(r, i) + j0, *r1 = rowOf(r, i + 1) + j0, *r2 = rowOf(r, i + 2) + j0, *r3 = rowOf(r, i + 3) + j0;
    _mm256_storeu_ps(r0, s00);
    _mm256_storeu_ps(r0 + 8, s01);
    _mm256_storeu_ps(r1, s10);
    _mm256_storeu_ps(r1 + 8, s11);
    _mm256_storeu_ps(r2, s20);
    _mm256_storeu_ps(r2 + 8, s21);
    _mm256_storeu_ps(r3, s30);
    _mm256_storeu_ps(r3 + 8, s31);
}
#endif

/* The product from bt: whole blocks of four rows by sixteen columns with
 * the AVX kernel, the rest (and everything without AVX) with
 * multiplyColumns. */
void multiplyAll(JovMatrix *r, JovMatrix *a, const float *bt, int32_t n, int32_t m, int32_t depth, bool avx)
{
    int32_t done = 0; /* columns the AVX kernel covered for rows below rowsAVX */
    int32_t rowsAVX = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (avx) {
        done = m - m % 16;
        rowsAVX = n - n % 4;
        for (int32_t j0 = 0; j0 < done; j0 += 16) {
            for (int32_t i = 0; i < rowsAVX; i += 4) {
                multiplyBlockAVX(r, a, bt, m, depth, i, j0);
            }
        }
    }
#else
    (void)avx;
#endif
    for (int32_t j0 = 0; j0 < m; j0 += kBlock) {
        int32_t count = m - j0 < kBlock ? m - j0 : kBlock;
        for (int32_t i = 0; i < n; i++) {
            if (i < rowsAVX && j0 + count <= done) {
                continue;
            }
            multiplyColumns(rowOf(r, i), rowOf(a, i), bt, m, depth, j0, count);
        }
    }
}

/* Whether to use the AVX kernel: asked once, then kept. */
bool useAVX()
{
    static const bool avx = JovSys_hasAVX() != 0;
    return avx;
}

/* True when the storage of x and y overlaps (views share their parent's). */
bool overlaps(const JovMatrix *x, const JovMatrix *y)
{
    auto begin = [](const JovMatrix *q) { return reinterpret_cast<uintptr_t>(q->data); };
    auto end = [](const JovMatrix *q) {
        return reinterpret_cast<uintptr_t>(q->data) +
               static_cast<size_t>(q->rows) * static_cast<size_t>(q->step);
    };
    return begin(x) < end(y) && begin(y) < end(x);
}

} // namespace

int JovMatrix_multiply(JovMatrix *result, JovMatrix *a, JovMatrix *b)
{
    if (result == nullptr || a == nullptr || b == nullptr) {
        return 1;
    }
    int32_t n = jmatrix_height(result);
    int32_t m = jmatrix_width(result);
    int32_t depth = jmatrix_width(a);
    int32_t channels = jmatrix_channels(a);
    if (jmatrix_height(a) != n || jmatrix_height(b) != m || jmatrix_width(b) != depth ||
        jmatrix_channels(b) != channels || jmatrix_channels(result) != channels) {
        return 1;
    }
    if (!(a->flags & JOVMATRIX_FLOAT) || !(b->flags & JOVMATRIX_FLOAT) ||
        !(result->flags & JOVMATRIX_FLOAT)) {
        return 1;
    }
    // Several channels have no settled meaning for this product.
    if (channels != 1) {
        return 1;
    }
    if (depth <= 0 || n <= 0 || m <= 0) {
        return 0;
    }
    if (result->data == nullptr || a->data == nullptr || b->data == nullptr) {
        return 1;
    }
    // A result whose storage overlaps an operand is computed into a fresh
    // matrix first, so no operand value is overwritten while still needed.
    if (overlaps(result, a) || overlaps(result, b)) {
        JovMatrix *fresh = JovMatrix_create(n, m, 1);
        if (fresh == nullptr) {
            return 1;
        }
        int rc = JovMatrix_multiply(fresh, a, b);
        if (rc == 0) {
            JovMatrix_put(result, reinterpret_cast<const float *>(fresh->data), fresh->pitch);
        }
        JovMatrix_release(fresh);
        return rc;
    }
    float *bt = static_cast<float *>(
        JovMem_calloc(static_cast<size_t>(depth) * static_cast<size_t>(m), sizeof(float)));
    if (bt == nullptr) {
        multiplyPlain(result, a, b, n, m, depth);
        return 0;
    }
    for (int32_t j = 0; j < m; j++) {
        const float *bj = rowOf(b, j);
        for (int32_t k = 0; k < depth; k++) {
            bt[static_cast<size_t>(k) * static_cast<size_t>(m) + static_cast<size_t>(j)] = bj[k];
        }
    }
    multiplyAll(result, a, bt, n, m, depth, useAVX());
    JovMem_free(bt);
    return 0;
}
