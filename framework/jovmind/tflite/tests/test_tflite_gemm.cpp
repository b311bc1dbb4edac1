/*
 * test_tflite_gemm.cpp -- the convolutions' matrix products and the uint8
 * requantisation against plain reference loops written here: the float
 * product must give the reference's bits (bias first, then the reduction
 * in order, separate multiply and add), the integer product and the
 * requantisation exactly the reference's bytes, over tables of shapes with
 * whole and partial tiles and panels. Run once as is (the AVX2 paths where
 * the processor has them) and once with JOVSAL_CPU_MASK=0x800 (the plain
 * paths), both runs check against the same references.
 */
#include "gemm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>

using namespace jovtflite;

namespace {

// The format's fixed-point multiply, written out in 64-bit arithmetic.
uint8_t referenceRequant(int32_t acc, const Requant &r)
{
    // A positive shift scales up before the multiply and a negative one scales down after it, so
    // one of left and right is always 0.
    const int left = r.shift > 0 ? r.shift : 0, right = r.shift > 0 ? 0 : -r.shift;
    int64_t x = int64_t(acc) << left;
    // The scaled value saturates to 32 bits instead of wrapping, as with INT32_MAX under shift 3.
    x = std::min<int64_t>(std::max<int64_t>(x, INT32_MIN), INT32_MAX);
    const int64_t ab = x * int64_t(r.multiplier);
    // Rounds ab / 2^31 to nearest, with halves going up: for multiplier 2^30, acc 3 gives 2 and
    // acc -3 gives -1. The division truncates toward zero, hence the different nudge for negative
    // products.
    const int64_t high = (ab + (ab >= 0 ? (1ll << 30) : 1 - (1ll << 30))) / (1ll << 31);
    const int64_t mask = (1ll << right) - 1, rem = high & mask;
    // The second rounding sends halves away from zero: with right 2, high 6 gives 2 and high -6
    // gives -2, because the threshold is one larger for negatives.
    const int64_t threshold = (mask >> 1) + (high < 0 ? 1 : 0);
    const int64_t v = (high >> right) + (rem > threshold ? 1 : 0) + r.outZero;
    return uint8_t(std::min<int64_t>(std::max<int64_t>(v, r.qmin), r.qmax));
}

// One product: m rows by n columns, each sum over k terms, with only columns j0 up to but not
// including j1 computed.
struct Shape {
    int64_t m;
    int32_t k, n, j0, j1;
};

// Both shapes that start past column 0 have an odd k, for which the tests below set clamps that
// exclude the fill value, so a stray write before j0 cannot go unnoticed.
const Shape kShapes[] = {
    {1, 1, 1, 0, 1},      {5, 3, 8, 0, 8},      {6, 27, 16, 0, 16},   {13, 64, 40, 0, 40},
    {50, 45, 33, 16, 33}, {48, 128, 32, 0, 32}, {7, 1024, 17, 0, 17}, {97, 9, 64, 32, 64},
};

} // namespace

TEST(GemmTest, RequantisationEqualsTheReference)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX), small(-200000, 200000);
    for (int32_t shift : {-31, -20, -12, -8, -1, 0, 1, 3}) {
        for (int32_t mult : {1 << 30, 1518500250, INT32_MAX, 1073741825}) {
            Requant r;
            r.multiplier = mult;
            r.shift = shift;
            r.outZero = shift % 2 ? 17 : 128;
            r.qmin = shift % 3 ? 0 : 20;
            r.qmax = shift % 3 ? 255 : 200;
            std::vector<int32_t> acc = {0, 1, -1, INT32_MIN, INT32_MAX, 1 << 20, -(1 << 20), 3, -3};
            for (int i = 0; i < 1000; i++) {
                acc.push_back(i % 2 ? any(rng) : small(rng));
            }
            // Halves around the rounding points of this shift.
            for (int64_t t = -4; t <= 4; t++) {
                // With multiplier 2^30 the odd t land exactly on halves: shift -8 and t 3 give acc
                // 768, high 384 and 1.5, which rounds to 2. The clamp is needed at shift -31,
                // where t 1 is already 2^31.
                acc.push_back(int32_t(std::clamp<int64_t>(t << std::max(0, -shift), INT32_MIN, INT32_MAX)));
            }
            std::vector<uint8_t> got(acc.size());
            requantizeRow(acc.data(), int64_t(acc.size()), r, got.data());
            for (size_t i = 0; i < acc.size(); i++) {
                ASSERT_EQ(got[i], referenceRequant(acc[i], r)) << "acc " << acc[i] << " shift " << shift;
                // The single-value function must agree with the same reference as the row
                // function.
                ASSERT_EQ(requantize(acc[i], r), referenceRequant(acc[i], r));
            }
        }
    }
}

TEST(GemmTest, FloatProductHasTheReferenceBits)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> val(-2.0f, 2.0f);
    for (const Shape &s : kShapes) {
        std::vector<float> a(size_t(s.m) * s.k), w(size_t(s.n) * s.k), bias(size_t(s.n + kPanel), 0.0f);
        for (float &v : a) {
            v = val(rng);
        }
        for (float &v : w) {
            v = val(rng);
        }
        for (int32_t j = 0; j < s.n; j++) {
            bias[j] = val(rng);
        }
        std::vector<float> panels;
        packFloatPanels(w.data(), s.n, s.k, panels);
        // Odd k tests the clamp; even k leaves the sums unbounded so that their own bits are
        // compared.
        const float lo = s.k % 2 ? -1.0f : -INFINITY, hi = s.k % 2 ? 6.0f : INFINITY;
        std::vector<float> c(size_t(s.m) * s.n, -7.0f);
        gemmFloat(a.data(), s.k, s.m, panels.data(), s.k, s.j0, s.j1, bias.data(), lo, hi, c.data(), s.n);
        for (int64_t i = 0; i < s.m; i++) {
            for (int32_t j = 0; j < s.n; j++) {
                float want = -7.0f;
                if (j >= s.j0 && j < s.j1) {
                    float acc = bias[j];
                    for (int32_t t = 0; t < s.k; t++) {
                        // Product and sum are rounded separately; a fused multiply-add rounds once
                        // and can differ in the last bit.
                        const float p = a[size_t(i) * s.k + t] * w[size_t(j) * s.k + t];
                        acc += p;
                    }
                    want = acc < lo ? lo : (acc > hi ? hi : acc);
                }
                const float got = c[size_t(i) * s.n + j];
                // Comparing bytes also tells -0 from +0, which == would not.
                ASSERT_EQ(std::memcmp(&got, &want, 4), 0)
                    << "m " << s.m << " k " << s.k << " n " << s.n << " at " << i << "," << j << ": " << got
                    << " vs " << want;
            }
        }
    }
}

TEST(GemmTest, IntegerProductEqualsTheReference)
{
    std::mt19937 rng(13);
    std::uniform_int_distribution<int32_t> x(-255, 255), b(-5000, 5000);
    for (const Shape &s : kShapes) {
        // Rows of a are padded to an even length, so k 27 gives lda 28, and the extra element
        // stays 0.
        const int32_t lda = (s.k + 1) & ~1;
        std::vector<int16_t> a(size_t(s.m) * lda, 0);
        std::vector<int32_t> w(size_t(s.n) * s.k), bias(size_t(s.n + kPanel), 0);
        for (int64_t i = 0; i < s.m; i++) {
            for (int32_t t = 0; t < s.k; t++) {
                a[size_t(i) * lda + t] = int16_t(x(rng));
            }
        }
        for (int32_t &v : w) {
            v = x(rng);
        }
        for (int32_t j = 0; j < s.n; j++) {
            bias[j] = b(rng);
        }
        std::vector<int16_t> panels;
        packQuantPanels(w.data(), s.n, s.k, panels);
        Requant r;
        r.multiplier = 1518500250;
        // Long sums need the larger shift: at k 1024 a typical sum near 700000 scales to about 30,
        // where -9 would give over 900 and saturate.
        r.shift = s.k > 100 ? -14 : -9;
        r.outZero = 100;
        r.qmin = s.k % 2 ? 10 : 0;
        r.qmax = s.k % 2 ? 240 : 255;
        std::vector<uint8_t> c(size_t(s.m) * s.n, 7);
        gemmQuant(a.data(), lda, s.m, panels.data(), s.k, s.j0, s.j1, bias.data(), r, c.data(), s.n);
        for (int64_t i = 0; i < s.m; i++) {
            for (int32_t j = 0; j < s.n; j++) {
                uint8_t want = 7;
                if (j >= s.j0 && j < s.j1) {
                    int32_t acc = bias[j];
                    for (int32_t t = 0; t < s.k; t++) {
                        // The sum cannot overflow: 1024 * 255 * 255 + 5000 is about 67 million.
                        acc += int32_t(a[size_t(i) * lda + t]) * w[size_t(j) * s.k + t];
                    }
                    want = referenceRequant(acc, r);
                }
                ASSERT_EQ(c[size_t(i) * s.n + j], want)
                    << "m " << s.m << " k " << s.k << " n " << s.n << " at " << i << "," << j;
            }
        }
    }
}
