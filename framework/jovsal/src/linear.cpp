/*
 * linear.cpp -- JovLinear: 4 x 4 column-major matrices, projections,
 * rotations, the inverse, quaternions, the trackball and the 16.16 fixed-point
 * copy. The SSE paths multiply and add in the same order as the plain sums
 * (no fused steps), so they give the same bits.
 */
#include "jovsal/linear.h"
#include "jovsal/sys.h"

#include <atomic>
#include <cmath>
#include <limits.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr double kPi = 3.141592653589793;

/* Calls of JovLinear_quaternion_add since the last renormalisation. */
std::atomic<int> quaternionCalls{0};

/* d = a x b; d must not overlap a or b. Each element is the sum of its four
 * products in index order, which every path below keeps. */
void product(float *d, const float *a, const float *b)
{
#if defined(__SSE2__)
    __m128 c0 = _mm_loadu_ps(a), c1 = _mm_loadu_ps(a + 4), c2 = _mm_loadu_ps(a + 8),
           c3 = _mm_loadu_ps(a + 12);
    auto column = [&](int c) {
        const float *bc = b + 4 * c;
        __m128 sum = _mm_mul_ps(c0, _mm_set1_ps(bc[0]));
        sum = _mm_add_ps(sum, _mm_mul_ps(c1, _mm_set1_ps(bc[1])));
        sum = _mm_add_ps(sum, _mm_mul_ps(c2, _mm_set1_ps(bc[2])));
        sum = _mm_add_ps(sum, _mm_mul_ps(c3, _mm_set1_ps(bc[3])));
        _mm_storeu_ps(d + 4 * c, sum);
    };
    column(0);
    column(1);
    column(2);
    column(3);
#else
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            float sum = a[r] * b[4 * c];
            for (int k = 1; k < 4; k++) {
                sum += a[4 * k + r] * b[4 * c + k];
            }
            d[4 * c + r] = sum;
        }
    }
#endif
}

/* d = a x b with 8-wide AVX: two columns of d at a time, each 128-bit lane
 * one column. A lane of "ak" holds column k of a, a lane of "bk" element k
 * of the lane's column of b (an in-lane shuffle of two columns of b), so
 * each element is the same four products summed in the same order as the
 * scalar sum: the same bits. Every input is read before d is written, so d
 * may be a or b. */
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"), always_inline)) inline __m256 columnsAVX(__m256 a0, __m256 a1, __m256 a2,
                                                                      __m256 a3, __m256 bb)
{
    __m256 sum = _mm256_mul_ps(a0, _mm256_shuffle_ps(bb, bb, 0x00));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(a1, _mm256_shuffle_ps(bb, bb, 0x55)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(a2, _mm256_shuffle_ps(bb, bb, 0xaa)));
    return _mm256_add_ps(sum, _mm256_mul_ps(a3, _mm256_shuffle_ps(bb, bb, 0xff)));
}

__attribute__((target("avx"))) void productAVX(float *d, const float *a, const float *b)
{
    const __m256 a0 = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(a));
    const __m256 a1 = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(a + 4));
    const __m256 a2 = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(a + 8));
    const __m256 a3 = _mm256_broadcast_ps(reinterpret_cast<const __m128 *>(a + 12));
    const __m256 b01 = _mm256_loadu_ps(b);
    const __m256 b23 = _mm256_loadu_ps(b + 8);
    const __m256 d01 = columnsAVX(a0, a1, a2, a3, b01);
    const __m256 d23 = columnsAVX(a0, a1, a2, a3, b23);
    _mm256_storeu_ps(d, d01);
    _mm256_storeu_ps(d + 8, d23);
}
#endif

/* The product for any d (which may be a or b) on processors without AVX. */
void productAliased(float *d, const float *a, const float *b)
{
    if (d == a || d == b) {
        float t[16];
        product(t, a, b);
        memcpy(d, t, sizeof t);
        return;
    }
    product(d, a, b);
}

/* JovLinear_mat4x4_multiply goes through productEntry, which starts at a
 * resolver that picks the path on the first call and stores it. */
using ProductProc = void (*)(float *, const float *, const float *);
void productFirst(float *d, const float *a, const float *b);
std::atomic<ProductProc> productEntry{productFirst};

void productFirst(float *d, const float *a, const float *b)
{
    ProductProc proc = productAliased;
#if defined(__x86_64__) || defined(__i386__)
    if (JovSys_hasAVX()) {
        proc = productAVX;
    }
#endif
    productEntry.store(proc, std::memory_order_relaxed);
    proc(d, a, b);
}

/* The affine inverse by cofactors of the 3 x 3 block; false when singular or
 * when a result is not finite in single precision. */
bool invertAffine(float *out, const float *s)
{
    double a = s[0], b = s[4], c = s[8];
    double d = s[1], e = s[5], f = s[9];
    double g = s[2], h = s[6], i = s[10];
    double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    double det = a * A + b * B + c * C;
    if (det == 0.0 || !std::isfinite(det)) {
        return false;
    }
    double inv[9] = {
        A / det, B / det, C / det,                                 // column 0 (rows 0..2)
        -(b * i - c * h) / det, (a * i - c * g) / det, -(a * h - b * g) / det,  // column 1
        (b * f - c * e) / det, -(a * f - c * d) / det, (a * e - b * d) / det,   // column 2
    };
    double tx = s[12], ty = s[13], tz = s[14];
    for (int col = 0; col < 3; col++) {
        for (int row = 0; row < 3; row++) {
            out[4 * col + row] = static_cast<float>(inv[3 * col + row]);
        }
        out[4 * col + 3] = 0.0f;
    }
    for (int row = 0; row < 3; row++) {
        out[12 + row] = static_cast<float>(-(inv[row] * tx + inv[3 + row] * ty + inv[6 + row] * tz));
    }
    out[15] = 1.0f;
    // A tiny block can have an inverse beyond single precision.
    for (int i = 0; i < 15; i++) {
        if (!std::isfinite(out[i])) {
            return false;
        }
    }
    return true;
}

/* The general inverse by cofactors in double precision, four lanes at a
 * time, for the matrices the single-precision one below leaves. With row r of s as the vector Rr and the lane patterns
 * A = (1, 0, 0, 0), B = (2, 2, 1, 1), C = (3, 3, 3, 2) applied to it (ar, br,
 * cr), the 2 x 2 minors of rows 2 and 3 are M1 = b2 c3 - b3 c2,
 * M2 = a2 c3 - a3 c2, M3 = a2 b3 - a3 b2 (those of rows 0 and 1, N1..N3,
 * alike), and the adjugate's columns are
 *   0:  sign (a1 M1 - b1 M2 + c1 M3)     1: -sign (a0 M1 - b0 M2 + c0 M3)
 *   2:  sign (a3 N1 - b3 N2 + c3 N3)     3: -sign (a2 N1 - b2 N2 + c2 N3)
 * with sign = (1, -1, 1, -1); the determinant is R0 . column 0. The same
 * operations in the same order on every path (SSE2 pairs or AVX lanes; no
 * fused steps), so every processor gives the same bits. False when the
 * determinant is zero or any result is not finite in single precision. */
typedef double V4 __attribute__((vector_size(32)));

/* The scaled adjugate of the matrix whose rows are row[0..3] into col[0..3]
 * (the inverse's columns); false when singular or not finite. */
__attribute__((always_inline)) inline bool cofactors(const V4 *row, V4 *col)
{
    // The lane patterns A, B and C of each row, as constant indices of
    // __builtin_shufflevector (which g++ and clang both take).
    V4 a[4], b[4], c[4];
    for (int r = 0; r < 4; r++) {
        a[r] = __builtin_shufflevector(row[r], row[r], 1, 0, 0, 0);
        b[r] = __builtin_shufflevector(row[r], row[r], 2, 2, 1, 1);
        c[r] = __builtin_shufflevector(row[r], row[r], 3, 3, 3, 2);
    }
    V4 m1 = b[2] * c[3] - b[3] * c[2], m2 = a[2] * c[3] - a[3] * c[2];
    V4 m3 = a[2] * b[3] - a[3] * b[2];
    V4 n1 = b[0] * c[1] - b[1] * c[0], n2 = a[0] * c[1] - a[1] * c[0];
    V4 n3 = a[0] * b[1] - a[1] * b[0];
    // The adjugate's columns before their signs (1, -1, 1, -1) and (-1, 1,
    // -1, 1), which join 1 / det below (multiplying by -1 is exact).
    col[0] = a[1] * m1 - b[1] * m2 + c[1] * m3;
    col[1] = a[0] * m1 - b[0] * m2 + c[0] * m3;
    col[2] = a[3] * n1 - b[3] * n2 + c[3] * n3;
    col[3] = a[2] * n1 - b[2] * n2 + c[2] * n3;
    const V4 sign = {1, -1, 1, -1};
    V4 t = row[0] * col[0] * sign;
    double det = (t[0] + t[1]) + (t[2] + t[3]);
    if (det == 0.0 || !std::isfinite(det)) {
        return false;
    }
    V4 k = sign * (1.0 / det);
    col[0] = col[0] * k;
    col[1] = col[1] * -k;
    col[2] = col[2] * k;
    col[3] = col[3] * -k;
    return true;
}

/* True when no lane of the four vectors is infinite or NaN (x - x is 0 for
 * every finite x, NaN otherwise). */
template <typename V> bool allFinite(V c0, V c1, V c2, V c3)
{
    V z = (c0 - c0) + (c1 - c1) + (c2 - c2) + (c3 - c3);
    for (unsigned i = 0; i < sizeof z / sizeof z[0]; i++) {
        if (z[i] != 0) {
            return false;
        }
    }
    return true;
}

bool invertDoublePortable(float *out, const float *s)
{
    V4 row[4], col[4];
    for (int r = 0; r < 4; r++) {
        row[r] = V4{s[r], s[4 + r], s[8 + r], s[12 + r]};
    }
    if (!cofactors(row, col)) {
        return false;
    }
    typedef float F4 __attribute__((vector_size(16)));
    F4 f[4];
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            f[j][i] = static_cast<float>(col[j][i]);
        }
    }
    memcpy(out, f, sizeof f);
    return allFinite(f[0], f[1], f[2], f[3]);
}

#if defined(__x86_64__) || defined(__i386__)
/* The same steps with the loads, the transpose and the stores in AVX. */
__attribute__((target("avx2"))) bool invertDoubleAVX2(float *out, const float *s)
{
    __m256d k0 = _mm256_cvtps_pd(_mm_loadu_ps(s)), k1 = _mm256_cvtps_pd(_mm_loadu_ps(s + 4));
    __m256d k2 = _mm256_cvtps_pd(_mm_loadu_ps(s + 8)), k3 = _mm256_cvtps_pd(_mm_loadu_ps(s + 12));
    __m256d t0 = _mm256_unpacklo_pd(k0, k1), t1 = _mm256_unpackhi_pd(k0, k1);
    __m256d t2 = _mm256_unpacklo_pd(k2, k3), t3 = _mm256_unpackhi_pd(k2, k3);
    V4 row[4] = {
        V4(_mm256_permute2f128_pd(t0, t2, 0x20)),
        V4(_mm256_permute2f128_pd(t1, t3, 0x20)),
        V4(_mm256_permute2f128_pd(t0, t2, 0x31)),
        V4(_mm256_permute2f128_pd(t1, t3, 0x31)),
    };
    V4 col[4];
    if (!cofactors(row, col)) {
        return false;
    }
    __m128 f[4];
    for (int j = 0; j < 4; j++) {
        f[j] = _mm256_cvtpd_ps(__m256d(col[j]));
        _mm_storeu_ps(out + 4 * j, f[j]);
    }
    return allFinite(f[0], f[1], f[2], f[3]);
}
#endif

/* The general inverse by cofactors in single precision, four lanes at a
 * time, straight from the columns k0..k3 of s (no transpose). Lane i of the
 * vectors a, b, c holds, for each row r, the entries of row r in the three
 * columns other than i, in the orders (1, 2, 3), (0, 2, 3), (3, 1, 0),
 * (2, 1, 0): a[r] = (k1, k0, k3, k2), b[r] = (k2, k2, k1, k1),
 * c[r] = (k3, k3, k0, k0), each at row r, so b and c are one shuffle of two
 * columns and a two. The 2 x 2 minors of rows 2 and 3 are m1 = b2 c3 - b3 c2,
 * m2 = a2 c3 - a3 c2, m3 = a2 b3 - a3 b2 (those of rows 0 and 1, n1..n3,
 * alike); the 3 x 3 minors follow by expansion, and the cofactors are those
 * times sign = (1, -1, -1, 1) (the parity of each lane's column order),
 * negated again for columns 1 and 3. Columns 1 and 3 are computed negated
 * ((y - x) - z is exactly -((x - y) + z)), and the determinant comes out as
 * det * sign in every lane, so one division gives every lane's factor
 * sign / det. The same operations in the same order on every path (no fused
 * steps), so every processor gives the same bits. False, with out
 * unspecified, when the determinant is not a normal single-precision number
 * or a result is not finite: the double-precision cofactors then decide. */
typedef float F4 __attribute__((vector_size(16)));
typedef int32_t N4 __attribute__((vector_size(16)));

__attribute__((always_inline)) inline bool cofactorsFloat(float *out, const float *s)
{
    F4 k0, k1, k2, k3;
    memcpy(&k0, s, sizeof k0);
    memcpy(&k1, s + 4, sizeof k1);
    memcpy(&k2, s + 8, sizeof k2);
    memcpy(&k3, s + 12, sizeof k3);
    // A shuffle of two vectors numbers the lanes of the first, then those
    // of the second.
    F4 lo10 = __builtin_shufflevector(k1, k0, 0, 4, 1, 5);
    F4 hi10 = __builtin_shufflevector(k1, k0, 2, 6, 3, 7);
    F4 lo32 = __builtin_shufflevector(k3, k2, 0, 4, 1, 5);
    F4 hi32 = __builtin_shufflevector(k3, k2, 2, 6, 3, 7);
    F4 a[4] = {__builtin_shufflevector(lo10, lo32, 0, 1, 4, 5), __builtin_shufflevector(lo10, lo32, 2, 3, 6, 7),
               __builtin_shufflevector(hi10, hi32, 0, 1, 4, 5), __builtin_shufflevector(hi10, hi32, 2, 3, 6, 7)};
    F4 b[4] = {__builtin_shufflevector(k2, k1, 0, 0, 4, 4), __builtin_shufflevector(k2, k1, 1, 1, 5, 5),
               __builtin_shufflevector(k2, k1, 2, 2, 6, 6), __builtin_shufflevector(k2, k1, 3, 3, 7, 7)};
    F4 c[4] = {__builtin_shufflevector(k3, k0, 0, 0, 4, 4), __builtin_shufflevector(k3, k0, 1, 1, 5, 5),
               __builtin_shufflevector(k3, k0, 2, 2, 6, 6), __builtin_shufflevector(k3, k0, 3, 3, 7, 7)};
    F4 m1 = b[2] * c[3] - b[3] * c[2], m2 = a[2] * c[3] - a[3] * c[2], m3 = a[2] * b[3] - a[3] * b[2];
    F4 n1 = b[0] * c[1] - b[1] * c[0], n2 = a[0] * c[1] - a[1] * c[0], n3 = a[0] * b[1] - a[1] * b[0];
    F4 col0 = (a[1] * m1 - b[1] * m2) + c[1] * m3;
    F4 col1 = (b[0] * m2 - a[0] * m1) - c[0] * m3;
    F4 col2 = (a[3] * n1 - b[3] * n2) + c[3] * n3;
    F4 col3 = (b[2] * n2 - a[2] * n1) - c[2] * n3;
    // Row 0 is a[0] with its lanes swapped in pairs.
    F4 t = __builtin_shufflevector(a[0], a[0], 1, 0, 3, 2) * col0;
    F4 u = t - __builtin_shufflevector(t, t, 1, 0, 3, 2);
    F4 d = u + __builtin_shufflevector(u, u, 3, 2, 1, 0);
    F4 k = F4{1, 1, 1, 1} / d;
    F4 o0 = col0 * k, o1 = col1 * k, o2 = col2 * k, o3 = col3 * k;
    memcpy(out, &o0, sizeof o0);
    memcpy(out + 4, &o1, sizeof o1);
    memcpy(out + 8, &o2, sizeof o2);
    memcpy(out + 12, &o3, sizeof o3);
    // A result infinite or not a number (every exponent bit set), or a
    // determinant that is zero, subnormal or not finite (exponent bits all
    // clear or all set).
    const N4 exponent = {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000};
    N4 e = (N4)d & exponent;
    N4 bad = (e == 0) | (e == exponent) | (((N4)o0 & exponent) == exponent) | (((N4)o1 & exponent) == exponent) |
             (((N4)o2 & exponent) == exponent) | (((N4)o3 & exponent) == exponent);
#if defined(__SSE__)
    return _mm_movemask_ps((__m128)bad) == 0;
#else
    return (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
#endif
}

bool invertFloatPortable(float *out, const float *s)
{
    return cofactorsFloat(out, s);
}

#if defined(__x86_64__) || defined(__i386__)
typedef float F8 __attribute__((vector_size(32)));
typedef int32_t N8 __attribute__((vector_size(32)));

/* The same steps, two columns per 8-lane operation: the minors of rows 2 and
 * 3 beside those of rows 0 and 1, columns 0 and 2 (and 1 and 3) together.
 * Each 128-bit half of a column Kc = [kc | kc with its halves swapped] holds
 * row r in the low half where the high half holds row r + 2 (mod 4), so one
 * in-half shuffle builds [x_r | x_(r+2)] for any of a, b, c. Every lane sees
 * the operations of cofactorsFloat() in its order: the same bits. */
__attribute__((target("avx2"))) bool invertFloatAVX2(float *out, const float *s)
{
    // Each column loaded into both halves at once, the high half's pairs
    // then swapped (a per-half permutation, no lane crossing).
    const __m256i swapHalves = _mm256_setr_epi32(0, 1, 2, 3, 2, 3, 0, 1);
    F8 c0 = F8(_mm256_permutevar_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s)), swapHalves));
    F8 c1 = F8(_mm256_permutevar_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s + 4)), swapHalves));
    F8 c2 = F8(_mm256_permutevar_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s + 8)), swapHalves));
    F8 c3 = F8(_mm256_permutevar_ps(_mm256_broadcast_ps(reinterpret_cast<const __m128 *>(s + 12)), swapHalves));
    // The shuffles of cofactorsFloat(), the same in both 128-bit halves.
    F8 lo10 = __builtin_shufflevector(c1, c0, 0, 8, 1, 9, 4, 12, 5, 13);
    F8 hi10 = __builtin_shufflevector(c1, c0, 2, 10, 3, 11, 6, 14, 7, 15);
    F8 lo32 = __builtin_shufflevector(c3, c2, 0, 8, 1, 9, 4, 12, 5, 13);
    F8 hi32 = __builtin_shufflevector(c3, c2, 2, 10, 3, 11, 6, 14, 7, 15);
    // xRS = [x_R | x_S] for the vectors a, b, c of rows R and S.
    F8 a02 = __builtin_shufflevector(lo10, lo32, 0, 1, 8, 9, 4, 5, 12, 13);
    F8 a13 = __builtin_shufflevector(lo10, lo32, 2, 3, 10, 11, 6, 7, 14, 15);
    F8 a20 = __builtin_shufflevector(hi10, hi32, 0, 1, 8, 9, 4, 5, 12, 13);
    F8 a31 = __builtin_shufflevector(hi10, hi32, 2, 3, 10, 11, 6, 7, 14, 15);
    F8 b02 = __builtin_shufflevector(c2, c1, 0, 0, 8, 8, 4, 4, 12, 12);
    F8 b13 = __builtin_shufflevector(c2, c1, 1, 1, 9, 9, 5, 5, 13, 13);
    F8 b20 = __builtin_shufflevector(c2, c1, 2, 2, 10, 10, 6, 6, 14, 14);
    F8 b31 = __builtin_shufflevector(c2, c1, 3, 3, 11, 11, 7, 7, 15, 15);
    F8 c02 = __builtin_shufflevector(c3, c0, 0, 0, 8, 8, 4, 4, 12, 12);
    F8 c13 = __builtin_shufflevector(c3, c0, 1, 1, 9, 9, 5, 5, 13, 13);
    F8 c20 = __builtin_shufflevector(c3, c0, 2, 2, 10, 10, 6, 6, 14, 14);
    F8 c31 = __builtin_shufflevector(c3, c0, 3, 3, 11, 11, 7, 7, 15, 15);
    // [m | n] minors, then [column 0 | column 2] and [column 1 | column 3].
    F8 mn1 = b20 * c31 - b31 * c20, mn2 = a20 * c31 - a31 * c20, mn3 = a20 * b31 - a31 * b20;
    F8 col02 = (a13 * mn1 - b13 * mn2) + c13 * mn3;
    F8 col13 = (b02 * mn2 - a02 * mn1) - c02 * mn3;
    F4 col0 = __builtin_shufflevector(col02, col02, 0, 1, 2, 3);
    F4 a0 = __builtin_shufflevector(a02, a02, 0, 1, 2, 3);
    F4 t = __builtin_shufflevector(a0, a0, 1, 0, 3, 2) * col0;
    F4 u = t - __builtin_shufflevector(t, t, 1, 0, 3, 2);
    F4 d = u + __builtin_shufflevector(u, u, 3, 2, 1, 0);
    F4 k = F4{1, 1, 1, 1} / d;
    // [k | k] by an insert (one step) rather than a lane permutation, and
    // the high halves stored by an extract to memory.
    F8 kk = F8(_mm256_insertf128_ps(_mm256_castps128_ps256(__m128(k)), __m128(k), 1));
    F8 o02 = col02 * kk, o13 = col13 * kk;
    _mm_storeu_ps(out, _mm256_castps256_ps128(__m256(o02)));
    _mm_storeu_ps(out + 4, _mm256_castps256_ps128(__m256(o13)));
    _mm_storeu_ps(out + 8, _mm256_extractf128_ps(__m256(o02), 1));
    _mm_storeu_ps(out + 12, _mm256_extractf128_ps(__m256(o13), 1));
    // The checks of cofactorsFloat().
    const N8 exponent8 = {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000,
                          0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000};
    const N4 exponent = {0x7F800000, 0x7F800000, 0x7F800000, 0x7F800000};
    N4 e = (N4)d & exponent;
    N8 bad8 = (((N8)o02 & exponent8) == exponent8) | (((N8)o13 & exponent8) == exponent8);
    N4 bad = (e == 0) | (e == exponent);
    return (_mm256_movemask_ps((__m256)bad8) | _mm_movemask_ps((__m128)bad)) == 0;
}
#endif

/* The inverse by routine into out, else the identity there: 0 or -1. Out of
 * line, the other routines' calls in tail position, so that the path of the
 * single-precision routine needs no stack frame. */
template <bool (*Routine)(float *, const float *)>
[[gnu::noinline]] int invertOrIdentity(float *out, const float *s)
{
    if (Routine(out, s)) {
        return 0;
    }
    memcpy(out, kIdentity, sizeof kIdentity);
    return -1;
}

/* The whole inversion on one processor level: affine matrices by their
 * 3 x 3 block, others in single precision first and in double precision when
 * that leaves them (a determinant outside the normal range of floats, a
 * result beyond it). The single-precision routine writes its result before
 * it knows whether the other must take over, which reads s again, so out
 * must not be s. */
template <bool (*Single)(float *, const float *), bool (*Double)(float *, const float *)>
__attribute__((always_inline)) inline int invertInto(float *out, const float *s)
{
    // The bottom row is (0, 0, 0, 1), compared as bits in one test: zero
    // either way round, and one.
    uint32_t w3, w7, w11, w15;
    memcpy(&w3, s + 3, sizeof w3);
    memcpy(&w7, s + 7, sizeof w7);
    memcpy(&w11, s + 11, sizeof w11);
    memcpy(&w15, s + 15, sizeof w15);
    bool affine = (((w3 | w7 | w11) & 0x7FFFFFFFu) | (w15 ^ 0x3F800000u)) == 0;
    if (affine) {
        return invertOrIdentity<invertAffine>(out, s);
    }
    if (Single(out, s)) {
        return 0;
    }
    return invertOrIdentity<Double>(out, s);
}

/* A d that is s (or null) gets a scratch matrix, inverted into by the
 * level's own routine and copied at the end: out of line, so that the usual
 * call into a separate matrix keeps no stack frame. */
template <int (*Level)(float *, const float *)>
[[gnu::noinline]] int invertViaScratch(float *d, const float *s)
{
    float scratch[16];
    int result = Level(scratch, s);
    if (d != nullptr) {
        memcpy(d, scratch, sizeof scratch);
    }
    return result;
}

int invertPortable(float *d, const float *s)
{
    if (__builtin_expect(d == nullptr || d == s, 0)) {
        return invertViaScratch<invertPortable>(d, s);
    }
    return invertInto<invertFloatPortable, invertDoublePortable>(d, s);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) int invertAVX2(float *d, const float *s)
{
    if (__builtin_expect(d == nullptr || d == s, 0)) {
        return invertViaScratch<invertAVX2>(d, s);
    }
    return invertInto<invertFloatAVX2, invertDoubleAVX2>(d, s);
}
#endif

/* JovLinear_mat4x4_invert goes through invertEntry, which starts at a
 * resolver that picks the level on the first call and stores it (no check
 * per call). */
using InvertProc = int (*)(float *, const float *);
int invertFirst(float *d, const float *s);
std::atomic<InvertProc> invertEntry{invertFirst};

int invertFirst(float *d, const float *s)
{
    InvertProc proc = invertPortable;
#if defined(__x86_64__) || defined(__i386__)
    if (JovSys_hasAVX2()) {
        proc = invertAVX2;
    }
#endif
    invertEntry.store(proc, std::memory_order_relaxed);
    return proc(d, s);
}

void cross(float *out, const float *a, const float *b)
{
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

/* A pointer position lifted onto the trackball: a sphere of radius 0.5 near
 * the centre, a hyperbolic sheet further out. */
void lift(float *p, float x, float y)
{
    float dist = std::sqrt(x * x + y * y);
    p[0] = x;
    p[1] = y;
    if (static_cast<double>(dist) < 0.3535533905932738) {
        p[2] = std::sqrt(0.25f - dist * dist);
    } else {
        p[2] = 0.12499999f / dist;
    }
}

} // namespace

float *JovLinear_mat4x4_get(float *m)
{
    return m;
}

const float *JovLinear_mat4x4_getconst(const float *m)
{
    return m;
}

void JovLinear_mat4x4_identity(float *m)
{
    if (m != nullptr) {
        memcpy(m, kIdentity, sizeof kIdentity);
    }
}

void JovLinear_mat4x4_set(float *m, float value)
{
    if (m != nullptr) {
        for (int i = 0; i < 16; i++) {
            m[i] = value;
        }
    }
}

void JovLinear_mat4x4_zero(float *m)
{
    JovLinear_mat4x4_set(m, 0.0f);
}

void JovLinear_mat4x4_copy(float *d, const float *s)
{
    if (d == nullptr || d == s) {
        return;
    }
    memmove(d, s != nullptr ? s : kIdentity, sizeof kIdentity);
}

void JovLinear_mat4x4_add(float *d, const float *a, const float *b)
{
    for (int i = 0; i < 16; i++) {
        d[i] = a[i] + b[i];
    }
}

void JovLinear_mat4x4_subtract(float *d, const float *a, const float *b)
{
    for (int i = 0; i < 16; i++) {
        d[i] = a[i] - b[i];
    }
}

void JovLinear_mat4x4_outer(float *d, const float *a, const float *b)
{
    float va[4], vb[4];
    memcpy(va, a, sizeof va);
    memcpy(vb, b, sizeof vb);
    for (int i = 0; i < 4; i++) {
        d[5 * i] = va[i] * vb[i];
        for (int j = i + 1; j < 4; j++) {
            d[4 * j + i] = va[i] * vb[j];
            d[4 * i + j] = va[i] * vb[j];
        }
    }
}

void JovLinear_mat4x4_multiply(float *d, const float *a, const float *b)
{
    if (d == nullptr) {
        return;
    }
    if (a == nullptr || b == nullptr) {
        JovLinear_mat4x4_copy(d, a == nullptr ? b : a);
        return;
    }
    productEntry.load(std::memory_order_relaxed)(d, a, b);
}

int JovLinear_mat4x4_invert(float *d, const float *s)
{
    return invertEntry.load(std::memory_order_relaxed)(d, s);
}

void JovLinear_mat4x4_transpose(float *d, const float *s)
{
    if (d == nullptr) {
        return;
    }
    if (s == nullptr) {
        JovLinear_mat4x4_identity(d);
        return;
    }
    float t[16];
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            t[4 * r + c] = s[4 * c + r];
        }
    }
    memcpy(d, t, sizeof t);
}

void JovLinear_mat4x4_getRow(float *v, const float *m, int i)
{
    for (int k = 0; k < 4; k++) {
        v[k] = m[i + 4 * k];
    }
}

void JovLinear_mat4x4_getCol(float *v, const float *m, int i)
{
    for (int k = 0; k < 4; k++) {
        v[k] = m[4 * i + k];
    }
}

int JovLinear_mat4x4_isidentity(const float *m)
{
    if (m == nullptr) {
        return 1;
    }
    for (int i = 0; i < 16; i++) {
        if (m[i] != kIdentity[i]) {
            return 0;
        }
    }
    return 1;
}

float JovLinear_angledegrees(float degrees)
{
    return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0);
}

float JovLinear_angleradian(float radians)
{
    return static_cast<float>(static_cast<double>(radians) * 180.0 / kPi);
}

void JovLinear_mat4x4_translate(float *d, const float *s, float x, float y, float z)
{
    if (s == nullptr) {
        JovLinear_mat4x4_identity(d);
        d[12] = x;
        d[13] = y;
        d[14] = z;
        return;
    }
    JovLinear_mat4x4_copy(d, s);
    for (int r = 0; r < 4; r++) {
        d[12 + r] = d[r] * x + d[12 + r] + d[4 + r] * y + d[8 + r] * z;
    }
}

void JovLinear_mat4x4_scale(float *d, const float *s, float x, float y, float z)
{
    if (s == nullptr) {
        JovLinear_mat4x4_identity(d);
        d[0] = x;
        d[5] = y;
        d[10] = z;
        return;
    }
    JovLinear_mat4x4_copy(d, s);
    const float f[3] = {x, y, z};
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 4; r++) {
            d[4 * c + r] *= f[c];
        }
    }
}

void JovLinear_mat4x4_rotate(float *d, const float *s, const float *axis, float angle)
{
    float sn = std::sin(angle);
    float cs = std::cos(angle);
    // Only a rotation by exactly nothing is skipped: small angles matter to
    // slow animations and fine trackball drags.
    if (angle == 0.0f || (sn == 0.0f && cs == 1.0f)) {
        JovLinear_mat4x4_copy(d, s);
        return;
    }
    float x = axis[0], y = axis[1], z = axis[2];
    float length = std::sqrt(z * z + x * x + y * y);
    if (length == 0.0f || !std::isfinite(length)) {
        JovLinear_mat4x4_copy(d, s);
        return;
    }
    const float u[4] = {x / length, y / length, z / length, 0.0f};
    float t[16], r[16];
    JovLinear_mat4x4_outer(t, u, u);
    const float skew[16] = {0, u[2], -u[1], 0, -u[2], 0, u[0], 0, u[1], -u[0], 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; i++) {
        float c = (kIdentity[i] - t[i]) * cs;
        r[i] = t[i] + c + skew[i] * sn;
    }
    r[15] = 1.0f;
    if (s == nullptr) {
        memcpy(d, r, sizeof r);
    } else {
        JovLinear_mat4x4_multiply(d, s, r);
    }
}

void JovLinear_mat4x4_rotatex(float *d, const float *s, float angle)
{
    const float axis[3] = {1, 0, 0};
    JovLinear_mat4x4_rotate(d, s, axis, angle);
}

void JovLinear_mat4x4_rotatey(float *d, const float *s, float angle)
{
    const float axis[3] = {0, 1, 0};
    JovLinear_mat4x4_rotate(d, s, axis, angle);
}

void JovLinear_mat4x4_rotatez(float *d, const float *s, float angle)
{
    const float axis[3] = {0, 0, 1};
    JovLinear_mat4x4_rotate(d, s, axis, angle);
}

void JovLinear_mat4x4_frustum(float *d, const float *s, float left, float right, float bottom,
                              float top, float near, float far)
{
    float f[16];
    memcpy(f, kIdentity, sizeof f);
    double twoNear = 2.0 * static_cast<double>(near);
    double twoFarNear = 2.0 * static_cast<double>(far) * static_cast<double>(near);
    f[0] = static_cast<float>(twoNear / static_cast<double>(right - left));
    f[5] = static_cast<float>(twoNear / static_cast<double>(top - bottom));
    f[8] = (right + left) / (right - left);
    f[9] = (top + bottom) / (top - bottom);
    f[10] = -(far + near) / (far - near);
    f[11] = -1.0f;
    f[14] = static_cast<float>(-twoFarNear / static_cast<double>(far - near));
    f[15] = 0.0f;
    if (s == nullptr) {
        memcpy(d, f, sizeof f);
    } else {
        JovLinear_mat4x4_multiply(d, f, s);
    }
}

void JovLinear_mat4x4_perspective(float *d, const float *s, float fovy, float aspect, float near,
                                  float far)
{
    float a = std::tan(fovy / 2.0f) * near;
    JovLinear_mat4x4_frustum(d, s, -aspect * a, aspect * a, -a, a, near, far);
}

void JovLinear_mat4x4_ortho(float *d, const float *s, float left, float right, float bottom,
                            float top, float near, float far)
{
    float o[16];
    memcpy(o, kIdentity, sizeof o);
    if (right != left) {
        o[0] = 2.0f / (right - left);
        o[12] = -(right + left) / (right - left);
    }
    if (top != bottom) {
        o[5] = 2.0f / (top - bottom);
        o[13] = -(top + bottom) / (top - bottom);
    }
    if (far != near) {
        o[10] = -2.0f / (far - near);
        o[14] = -(far + near) / (far - near);
    }
    if (s == nullptr) {
        memcpy(d, o, sizeof o);
    } else {
        JovLinear_mat4x4_multiply(d, o, s);
    }
}

void JovLinear_mat4x4_lookat(float *d, const float *s, const float *eye, const float *center,
                             const float *up)
{
    float f[3] = {center[0] - eye[0], center[1] - eye[1], center[2] - eye[2]};
    float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    float side[3], u[3];
    cross(side, f, up);
    float sl = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
    if (fl == 0.0f || sl == 0.0f || !std::isfinite(fl) || !std::isfinite(sl)) {
        JovLinear_mat4x4_copy(d, s);
        return;
    }
    for (int k = 0; k < 3; k++) {
        f[k] /= fl;
        side[k] /= sl;
    }
    cross(u, side, f);
    const float v[16] = {
        side[0], u[0], -f[0], 0, side[1], u[1], -f[1], 0, side[2], u[2], -f[2], 0,
        -(side[0] * eye[0] + side[1] * eye[1] + side[2] * eye[2]),
        -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]),
        f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2], 1,
    };
    if (s == nullptr) {
        memcpy(d, v, sizeof v);
    } else {
        JovLinear_mat4x4_multiply(d, s, v);
    }
}

void JovLinear_mat4x4_quaternion(float *d, const float *q)
{
    float x = q[0], y = q[1], z = q[2], w = q[3];
    const float m[16] = {
        1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (z * x - y * w), 0,
        2 * (x * y - z * w), 1 - 2 * (z * z + x * x), 2 * (y * z + x * w), 0,
        2 * (z * x + y * w), 2 * (y * z - x * w), 1 - 2 * (y * y + x * x), 0,
        0, 0, 0, 1,
    };
    memcpy(d, m, sizeof m);
}

void JovLinear_xmat4x4_identity(int32_t *m)
{
    if (m == nullptr) {
        return;
    }
    for (int i = 0; i < 16; i++) {
        m[i] = i % 5 == 0 ? 65536 : 0;
    }
}

void JovLinear_xmat4x4_copyf(int32_t *d, const float *s)
{
    if (d == nullptr) {
        return;
    }
    if (s == nullptr) {
        JovLinear_xmat4x4_identity(d);
        return;
    }
    for (int i = 0; i < 16; i++) {
        double v = std::trunc(static_cast<double>(s[i]) * 65536.0);
        // Out-of-range values saturate: converting them would be undefined.
        if (v != v) {
            d[i] = 0;
        } else if (v >= 2147483647.0) {
            d[i] = INT32_MAX;
        } else if (v <= -2147483648.0) {
            d[i] = INT32_MIN;
        } else {
            d[i] = static_cast<int32_t>(v);
        }
    }
}

void JovLinear_quaternion_fromAxis(float *q, const float *axis, float angle)
{
    float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (length == 0.0f || !std::isfinite(length)) {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    double half = static_cast<double>(angle) / 2.0;
    float sn = static_cast<float>(std::sin(half));
    float cs = static_cast<float>(std::cos(half));
    q[0] = axis[0] / length * sn;
    q[1] = axis[1] / length * sn;
    q[2] = axis[2] / length * sn;
    q[3] = cs;
}

void JovLinear_quaternion_trackball(float *q, float x1, float y1, float x2, float y2)
{
    if (x1 == x2 && y1 == y2) {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        return;
    }
    float p1[3], p2[3], axis[3];
    lift(p1, x1, y1);
    lift(p2, x2, y2);
    cross(axis, p2, p1);
    float dx = p1[0] - p2[0], dy = p1[1] - p2[1], dz = p1[2] - p2[2];
    float t = std::sqrt(dx * dx + dy * dy + dz * dz);
    t = t > 1.0f ? 1.0f : (t < -1.0f ? -1.0f : t);
    JovLinear_quaternion_fromAxis(q, axis, 2.0f * std::asin(t));
}

int JovLinear_quaternion_add(float *d, const float *q1, const float *q2)
{
    float a[4], b[4], c[3];
    memcpy(a, q1, sizeof a);
    memcpy(b, q2, sizeof b);
    cross(c, b, a);
    float r[4] = {
        a[0] * b[3] + b[0] * a[3] + c[0],
        a[1] * b[3] + b[1] * a[3] + c[1],
        a[2] * b[3] + b[2] * a[3] + c[2],
        a[3] * b[3] - (b[0] * a[0] + b[1] * a[1] + b[2] * a[2]),
    };
    // The counter wraps at 98 by compare-and-swap so concurrent callers
    // never push it past the renormalising call.
    int before = quaternionCalls.load(std::memory_order_relaxed);
    int after;
    do {
        after = before + 1 > 97 ? 0 : before + 1;
    } while (!quaternionCalls.compare_exchange_weak(before, after, std::memory_order_relaxed));
    int answer = before + 1;
    if (after == 0) {
        float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
        if (length > 0.0f) {
            for (float &v : r) {
                v /= length;
            }
        }
    }
    memcpy(d, r, sizeof r);
    return answer;
}
