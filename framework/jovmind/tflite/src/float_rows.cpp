/*
 * float_rows.cpp -- the float32 elementwise row loops (see float_rows.h):
 * AVX2 paths written with intrinsics, so their speed does not depend on
 * the compiler's vectoriser or the optimisation level, and plain paths for
 * processors without AVX2 (and JOVSAL_CPU_MASK runs). The AVX2 clamps are
 * min(hi, max(lo, v)) with the operands in that order: vmaxps and vminps
 * answer their second operand when a comparison fails, which is exactly
 * what the plain clampf does for NaN and for signed zeros.
 */
#include "float_rows.h"

#include "gemm.h"
#include "kernel_util.h"

#include <cmath>
#include <immintrin.h>

namespace jovtflite {

namespace {

// ---- plain paths ----

template <int Op>
float unaryOne(float v)
{
    switch (Op) {
    case kOpRelu:
        // A negative zero fails the test too and comes out as +0, so the vector path has to keep
        // zero as its second operand.
        return v > 0.0f ? v : 0.0f;
    case kOpRelu6:
        return clampf(v, 0.0f, 6.0f);
    case kOpReluN1To1:
        return clampf(v, -1.0f, 1.0f);
    case kOpLogistic:
        // At v = 0 this gives 1 / (1 + 1) = 0.5. For a large negative v such as -100 the float exp
        // overflows to infinity and the quotient becomes 0, so no range check is needed.
        return 1.0f / (1.0f + std::exp(-v));
    case kOpHardSwish:
        // The product is taken before the division, and unaryAvx2 keeps that order because another
        // grouping could round differently. For v = 1.5 the clamp gives 4.5, the product 6.75 and
        // the result 1.125.
        return v * clampf(v + 3.0f, 0.0f, 6.0f) / 6.0f;
    }
    return v;
}

template <int Op>
void unaryPlain(const float *x, float *y, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        y[i] = unaryOne<Op>(x[i]);
    }
}

template <int Op>
float binaryOne(float a, float b)
{
    // An Op other than kOpAdd or kOpSub multiplies, the same fallback as in binaryAvx2 and
    // binaryFloatRow. The operands keep their places, which matters for subtraction when a is the
    // repeated value.
    return Op == kOpAdd ? a + b : Op == kOpSub ? a - b : a * b;
}

template <int Op, bool SA, bool SB>
void binaryPlain(const float *a, const float *b, float lo, float hi, float *out, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        // A false SA or SB pins that operand to element 0. Subtracting b = {1, 5} from the single
        // a = 2 with limits 0 and 6 gives 1, then -3 clamped to 0.
        out[i] = clampf(binaryOne<Op>(a[SA ? i : 0], b[SB ? i : 0]), lo, hi);
    }
}

void maxPlain(float *acc, const float *x, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        // acc is an input too, so it must hold a starting value before the first row. A NaN in x
        // fails the comparison and is passed over, while a NaN already in acc stays.
        acc[i] = acc[i] < x[i] ? x[i] : acc[i];
    }
}

void addPlain(float *acc, const float *x, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        acc[i] = acc[i] + x[i];
    }
}

void axpyPlain(float *acc, float v, const float *w, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        acc[i] = acc[i] + v * w[i];
    }
}

void clampPlain(const float *x, float lo, float hi, float *y, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        y[i] = clampf(x[i], lo, hi);
    }
}

void divideClampPlain(const float *x, float d, float lo, float hi, float *y, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        // Dividing before clamping applies the limits to the quotient: a sum of 9 with d = 4 is
        // clamped as 2.25, not as 9.
        y[i] = clampf(x[i] / d, lo, hi);
    }
}

void blendPlain(const float *p00, const float *p01, const float *p10, const float *p11, float dy, float dx,
                float *y, int64_t n)
{
    for (int64_t i = 0; i < n; i++) {
        // Each value is multiplied by its two weights in turn, never by a combined weight, and the
        // p10 term is added before p01; blendAvx2 follows both orders. With dy = 0.25 and dx = 0.5
        // the shares are 0.375, 0.125, 0.375 and 0.125 in the order written.
        y[i] = p00[i] * (1.0f - dy) * (1.0f - dx) + p10[i] * dy * (1.0f - dx) + p01[i] * (1.0f - dy) * dx +
               p11[i] * dy * dx;
    }
}

// ---- AVX2 paths: eight values at a time, the rest by the plain loop ----

__attribute__((target("avx2"))) inline __m256 clamp8(__m256 v, __m256 lo, __m256 hi)
{
    // With limits 0 and 6, a lane of 9 passes the max as 9 and leaves the min as 6. A NaN lane is
    // the second operand both times and survives; swapping either pair would replace it with a
    // limit.
    return _mm256_min_ps(hi, _mm256_max_ps(lo, v));
}

template <int Op>
__attribute__((target("avx2"))) void unaryAvx2(const float *x, float *y, int64_t n)
{
    int64_t i = 0;
    // LOGISTIC's exp has no vector form here: the plain loop does it all.
    if constexpr (Op != kOpLogistic) {
        const __m256 zero = _mm256_setzero_ps(), six = _mm256_set1_ps(6.0f);
        const __m256 one = _mm256_set1_ps(1.0f), minusOne = _mm256_set1_ps(-1.0f),
                     three = _mm256_set1_ps(3.0f);
        for (; i + 8 <= n; i += 8) {
            // The unaligned load lets a row start at any float, and the matching store does the
            // same for y.
            const __m256 v = _mm256_loadu_ps(x + i);
            __m256 r;
            if constexpr (Op ==
                          kOpRelu) { // max(v, 0) is v when v > 0, else 0 (NaN included), as the plain test.
                r = _mm256_max_ps(v, zero);
            } else if constexpr (Op == kOpRelu6) {
                r = clamp8(v, zero, six);
            } else if constexpr (Op == kOpReluN1To1) {
                r = clamp8(v, minusOne, one);
            } else { // HARD_SWISH: (v * clamp(v + 3, 0, 6)) / 6
                // This branch takes whatever Op is left, so a new operator needs its own branch
                // here as well as a case in unaryOne; otherwise whole blocks would get HARD_SWISH
                // and the tail something else.
                r = _mm256_div_ps(_mm256_mul_ps(v, clamp8(_mm256_add_ps(v, three), zero, six)), six);
            }
            _mm256_storeu_ps(y + i, r);
        }
    }
    // For n = 19 the loop above covers elements 0 to 15 and this call the last 3. For LOGISTIC i
    // is still 0, so the whole row goes through here.
    unaryPlain<Op>(x + i, y + i, n - i);
}

template <int Op, bool SA, bool SB>
__attribute__((target("avx2"))) void binaryAvx2(const float *a, const float *b, float lo, float hi,
                                                float *out, int64_t n)
{
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    // Both first elements are read before the loop whatever the strides, so a and b must each
    // point at a readable value even when n is 0.
    const __m256 a0 = _mm256_set1_ps(a[0]), b0 = _mm256_set1_ps(b[0]);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // An operand with stride 0 takes its broadcast copy and is never loaded eight wide, so it
        // needs just one float of storage.
        const __m256 x = SA ? _mm256_loadu_ps(a + i) : a0, y = SB ? _mm256_loadu_ps(b + i) : b0;
        const __m256 r = Op == kOpAdd   ? _mm256_add_ps(x, y)
                         : Op == kOpSub ? _mm256_sub_ps(x, y)
                                        : _mm256_mul_ps(x, y);
        _mm256_storeu_ps(out + i, clamp8(r, vlo, vhi));
    }
    // Only a strided operand moves on to the tail; advancing a repeated one would read past its
    // single value.
    binaryPlain<Op, SA, SB>(SA ? a + i : a, SB ? b + i : b, lo, hi, out + i, n - i);
}

__attribute__((target("avx2"))) void maxAvx2(float *acc, const float *x, int64_t n)
{
    int64_t i = 0;
    // max(x, acc) is x when x > acc, else acc: acc < x ? x : acc.
    for (; i + 8 <= n; i += 8) {
        // x comes first so that ties, unordered values and zeros of opposite sign leave acc's own
        // value, as in maxPlain.
        _mm256_storeu_ps(acc + i, _mm256_max_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(acc + i)));
    }
    maxPlain(acc + i, x + i, n - i);
}

__attribute__((target("avx2"))) void addAvx2(float *acc, const float *x, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(acc + i, _mm256_add_ps(_mm256_loadu_ps(acc + i), _mm256_loadu_ps(x + i)));
    }
    addPlain(acc + i, x + i, n - i);
}

__attribute__((target("avx2"))) void axpyAvx2(float *acc, float v, const float *w, int64_t n)
{
    const __m256 vv = _mm256_set1_ps(v);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Multiply and add stay two instructions. A fused multiply-add would round once instead of
        // twice and could differ in the last bit from axpyPlain, which also handles the tail.
        _mm256_storeu_ps(acc + i,
                         _mm256_add_ps(_mm256_loadu_ps(acc + i), _mm256_mul_ps(vv, _mm256_loadu_ps(w + i))));
    }
    axpyPlain(acc + i, v, w + i, n - i);
}

__attribute__((target("avx2"))) void clampAvx2(const float *x, float lo, float hi, float *y, int64_t n)
{
    const __m256 vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Eight values are read before any is written, which is harmless when y equals x. If y
        // overlapped x a few elements further on, this path and the plain loop would give
        // different results.
        _mm256_storeu_ps(y + i, clamp8(_mm256_loadu_ps(x + i), vlo, vhi));
    }
    clampPlain(x + i, lo, hi, y + i, n - i);
}

__attribute__((target("avx2"))) void divideClampAvx2(const float *x, float d, float lo, float hi, float *y,
                                                     int64_t n)
{
    const __m256 vd = _mm256_set1_ps(d), vlo = _mm256_set1_ps(lo), vhi = _mm256_set1_ps(hi);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // This is a true division: multiplying by a precomputed 1 / d would be rounded twice and
        // could disagree with the plain tail.
        _mm256_storeu_ps(y + i, clamp8(_mm256_div_ps(_mm256_loadu_ps(x + i), vd), vlo, vhi));
    }
    divideClampPlain(x + i, d, lo, hi, y + i, n - i);
}

__attribute__((target("avx2"))) void blendAvx2(const float *p00, const float *p01, const float *p10,
                                               const float *p11, float dy, float dx, float *y, int64_t n)
{
    // The complements are computed once, but their product is not, since multiplying by ry * rx in
    // one step would change the rounding.
    const __m256 ry = _mm256_set1_ps(1.0f - dy), rx = _mm256_set1_ps(1.0f - dx);
    const __m256 vy = _mm256_set1_ps(dy), vx = _mm256_set1_ps(dx);
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 s = _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(p00 + i), ry), rx);
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(p10 + i), vy), rx));
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(p01 + i), ry), vx));
        s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(p11 + i), vy), vx));
        _mm256_storeu_ps(y + i, s);
    }
    blendPlain(p00 + i, p01 + i, p10 + i, p11 + i, dy, dx, y + i, n - i);
}

// ---- the paths picked once ----

using UnaryFn = void (*)(const float *, float *, int64_t);
using BinaryFn = void (*)(const float *, const float *, float, float, float *, int64_t);

template <int Op>
UnaryFn pickUnary()
{
    // Both variants share one signature, so the caller needs no further processor check after this
    // choice.
    return useAvx2() ? unaryAvx2<Op> : unaryPlain<Op>;
}

// The four stride cases of one operator, [sa][sb].
struct BinaryRow {
    // The first index says whether a advances, the second whether b does: fn[1][0] combines a row
    // of a with one value of b.
    BinaryFn fn[2][2];
};

template <int Op>
BinaryRow pickBinary()
{
    if (useAvx2()) {
        return {{{binaryAvx2<Op, false, false>, binaryAvx2<Op, false, true>},
                 {binaryAvx2<Op, true, false>, binaryAvx2<Op, true, true>}}};
    }
    return {{{binaryPlain<Op, false, false>, binaryPlain<Op, false, true>},
             {binaryPlain<Op, true, false>, binaryPlain<Op, true, true>}}};
}

} // namespace

void unaryFloatRow(int32_t op, const float *x, float *y, int64_t n)
{
    // The first call fills all five pointers, whichever op it asks for. They stay fixed for the
    // rest of the process, so a later change in processor settings has no effect.
    static const UnaryFn relu = pickUnary<kOpRelu>(), relu6 = pickUnary<kOpRelu6>(),
                         reluN1To1 = pickUnary<kOpReluN1To1>(), logistic = pickUnary<kOpLogistic>(),
                         hardSwish = pickUnary<kOpHardSwish>();
    switch (op) {
    case kOpRelu:
        relu(x, y, n);
        break;
    case kOpRelu6:
        relu6(x, y, n);
        break;
    case kOpReluN1To1:
        reluN1To1(x, y, n);
        break;
    case kOpLogistic:
        logistic(x, y, n);
        break;
    case kOpHardSwish:
        hardSwish(x, y, n);
        break;
    default:
        break;
    }
}

void binaryFloatRow(int32_t op, const float *a, int64_t sa, const float *b, int64_t sb, float lo, float hi,
                    float *out, int64_t n)
{
    static const BinaryRow add = pickBinary<kOpAdd>(), sub = pickBinary<kOpSub>(), mul = pickBinary<kOpMul>();
    // The operator is not validated: any code other than kOpAdd and kOpSub selects multiplication.
    const BinaryRow &row = op == kOpAdd ? add : op == kOpSub ? sub : mul;
    // A stride is tested only for zero, so any nonzero value steps by one element; a stride of 4
    // would still read neighbouring floats.
    row.fn[sa != 0][sb != 0](a, b, lo, hi, out, n);
}

void maxFloatRow(float *acc, const float *x, int64_t n)
{
    // The pointer is set once, on the first call, from the same cached useAvx2 answer that the
    // matrix products use, so rows and products take the same kind of path.
    static const auto fn = useAvx2() ? maxAvx2 : maxPlain;
    fn(acc, x, n);
}

void addFloatRow(float *acc, const float *x, int64_t n)
{
    static const auto fn = useAvx2() ? addAvx2 : addPlain;
    fn(acc, x, n);
}

void axpyFloatRow(float *acc, float v, const float *w, int64_t n)
{
    static const auto fn = useAvx2() ? axpyAvx2 : axpyPlain;
    // There is no shortcut for v = 0, so an infinity or NaN in w still turns the sum into NaN on
    // both paths.
    fn(acc, v, w, n);
}

void clampFloatRow(const float *x, float lo, float hi, float *y, int64_t n)
{
    static const auto fn = useAvx2() ? clampAvx2 : clampPlain;
    fn(x, lo, hi, y, n);
}

void divideClampFloatRow(const float *x, float d, float lo, float hi, float *y, int64_t n)
{
    static const auto fn = useAvx2() ? divideClampAvx2 : divideClampPlain;
    fn(x, d, lo, hi, y, n);
}

void blendFloatRow(const float *p00, const float *p01, const float *p10, const float *p11, float dy, float dx,
                   float *y, int64_t n)
{
    static const auto fn = useAvx2() ? blendAvx2 : blendPlain;
    // The corner order here is p00, p01, p10, p11, with the first digit going with dy and the
    // second with dx. Swapping the middle two rows would exchange the two directions without any
    // error.
    fn(p00, p01, p10, p11, dy, dx, y, n);
}

} // namespace jovtflite
