/*
 * test_tflite_rows.cpp -- the float32 elementwise row loops against plain
 * reference loops written here: every value must have the reference's bits
 * (any NaN matches any NaN), over rows of every length up to a few vectors
 * past the AVX2 width, at unaligned starts, with signed zeros, infinities,
 * NaN, subnormals and values at the clamps' edges. Run once as is (the AVX2
 * paths where the processor has them) and once with JOVSAL_CPU_MASK=0x800
 * (the plain paths), both against the same references.
 */
#include "float_rows.h"
#include "tfl_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace jovtflite;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values where the operations' edge cases lie: the clamps' bounds and
// their neighbours, zeros of both signs, NaN, infinities, subnormals.
const float kSpecial[] = {0.0f,      -0.0f,      kNaN,       kInf,  -kInf,  1e-40f, -1e-40f,
                          6.0f,      -6.0f,      1.0f,       -1.0f, -3.0f,  3.0f,   5.999999f,
                          6.000001f, -0.999999f, -1.000001f, 1e30f, -1e30f, 0.5f};

// A row of n values: the special ones in turn with seeded values between.
std::vector<float> values(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> any(-8.0f, 8.0f);
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) {
        v[i] = (rng() % 3 == 0) ? kSpecial[rng() % std::size(kSpecial)] : any(rng);
    }
    return v;
}

float clampRef(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

bool sameBits(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
}

// Row lengths: empty, below, at and past the vector width, odd tails; each
// also at an unaligned start (offset 1 into the buffers).
const int64_t kLengths[] = {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 64, 67, 200};

void expectRow(const std::vector<float> &got, const std::vector<float> &want, const char *what, int64_t n,
               int offset)
{
    for (size_t i = 0; i < want.size(); i++) {
        ASSERT_TRUE(sameBits(got[i], want[i])) << what << " n " << n << " offset " << offset << " at " << i
                                               << ": " << got[i] << " vs " << want[i];
    }
}

} // namespace

TEST(FloatRowsTest, ActivationsHaveTheReferenceBits)
{
    struct Case {
        int32_t op;
        const char *name;
        std::function<float(float)> ref;
    };
    const Case cases[] = {
        {kOpRelu, "relu", [](float v) { return v > 0.0f ? v : 0.0f; }},
        {kOpRelu6, "relu6", [](float v) { return clampRef(v, 0.0f, 6.0f); }},
        {kOpReluN1To1, "relu_n1_to_1", [](float v) { return clampRef(v, -1.0f, 1.0f); }},
        {kOpLogistic, "logistic", [](float v) { return 1.0f / (1.0f + std::exp(-v)); }},
        // (v * clamp(v + 3)) / 6: the product rounded before the division.
        {kOpHardSwish, "hard_swish", [](float v) { return v * clampRef(v + 3.0f, 0.0f, 6.0f) / 6.0f; }},
    };
    for (const Case &c : cases) {
        for (int64_t n : kLengths) {
            for (int offset : {0, 1}) {
                const std::vector<float> x = values(size_t(n + offset), uint32_t(n * 7 + c.op));
                std::vector<float> y(x.size(), 42.0f), want(x.size(), 42.0f);
                for (int64_t i = 0; i < n; i++) {
                    want[offset + i] = c.ref(x[offset + i]);
                }
                unaryFloatRow(c.op, x.data() + offset, y.data() + offset, n);
                expectRow(y, want, c.name, n, offset);
            }
        }
    }
}

TEST(FloatRowsTest, ArithmeticHasTheReferenceBitsForEveryStride)
{
    struct Case {
        int32_t op;
        const char *name;
        float (*ref)(float, float);
    };
    const Case cases[] = {
        {kOpAdd, "add", [](float a, float b) { return a + b; }},
        {kOpSub, "sub", [](float a, float b) { return a - b; }},
        {kOpMul, "mul", [](float a, float b) { return a * b; }},
    };
    // No activation, RELU6's and RELU_N1_TO_1's ranges.
    const std::pair<float, float> ranges[] = {{-kInf, kInf}, {0.0f, 6.0f}, {-1.0f, 1.0f}};
    for (const Case &c : cases) {
        for (auto [lo, hi] : ranges) {
            for (int64_t sa : {0, 1}) {
                for (int64_t sb : {0, 1}) {
                    for (int64_t n : kLengths) {
                        const int offset = int(n % 2);
                        const std::vector<float> a = values(size_t(n + 1), uint32_t(n + 100 * c.op));
                        const std::vector<float> b = values(size_t(n + 1), uint32_t(n + 100 * c.op + 50));
                        std::vector<float> y(size_t(n + offset), 42.0f), want(y);
                        for (int64_t i = 0; i < n; i++) {
                            want[offset + i] = clampRef(c.ref(a[sa * i], b[sb * i]), lo, hi);
                        }
                        binaryFloatRow(c.op, a.data(), sa, b.data(), sb, lo, hi, y.data() + offset, n);
                        expectRow(y, want, c.name, n, offset);
                    }
                }
            }
        }
    }
}

TEST(FloatRowsTest, PoolingAndUpdatesHaveTheReferenceBits)
{
    for (int64_t n : kLengths) {
        for (int offset : {0, 1}) {
            const size_t size = size_t(n + offset);
            const std::vector<float> acc0 = values(size, uint32_t(n + 1)), x = values(size, uint32_t(n + 2));
            const float v = n % 3 == 0 ? -0.0f : 1.5f - float(n);
            std::vector<float> got, want;

            // max: std::max(acc, x), which keeps acc unless acc < x.
            got = want = acc0;
            for (int64_t i = 0; i < n; i++) {
                want[offset + i] = std::max(acc0[offset + i], x[offset + i]);
            }
            maxFloatRow(got.data() + offset, x.data() + offset, n);
            expectRow(got, want, "max", n, offset);

            got = want = acc0;
            for (int64_t i = 0; i < n; i++) {
                want[offset + i] = acc0[offset + i] + x[offset + i];
            }
            addFloatRow(got.data() + offset, x.data() + offset, n);
            expectRow(got, want, "add", n, offset);

            // The product rounded before the sum (no fused multiply-add).
            got = want = acc0;
            for (int64_t i = 0; i < n; i++) {
                const float p = v * x[offset + i];
                want[offset + i] = acc0[offset + i] + p;
            }
            axpyFloatRow(got.data() + offset, v, x.data() + offset, n);
            expectRow(got, want, "axpy", n, offset);

            // In place, as the fully connected kernel clamps its output.
            got = want = acc0;
            for (int64_t i = 0; i < n; i++) {
                want[offset + i] = clampRef(acc0[offset + i], -1.0f, 6.0f);
            }
            clampFloatRow(got.data() + offset, -1.0f, 6.0f, got.data() + offset, n);
            expectRow(got, want, "clamp", n, offset);

            const float count = float(n % 9 + 1);
            got = want = acc0;
            for (int64_t i = 0; i < n; i++) {
                want[offset + i] = clampRef(acc0[offset + i] / count, 0.0f, 6.0f);
            }
            divideClampFloatRow(acc0.data() + offset, count, 0.0f, 6.0f, got.data() + offset, n);
            expectRow(got, want, "average", n, offset);
        }
    }
}

TEST(FloatRowsTest, BilinearBlendHasTheReferenceBits)
{
    const std::pair<float, float> fractions[] = {
        {0.0f, 0.0f}, {0.25f, 0.75f}, {0.3333333f, 0.1f}, {1.0f, 0.5f}};
    for (auto [dy, dx] : fractions) {
        for (int64_t n : kLengths) {
            const std::vector<float> p00 = values(size_t(n), 1), p01 = values(size_t(n), 2);
            const std::vector<float> p10 = values(size_t(n), 3), p11 = values(size_t(n), 4);
            std::vector<float> got(size_t(n), 42.0f), want(size_t(n), 0.0f);
            for (int64_t i = 0; i < n; i++) {
                const float s0 = p00[i] * (1.0f - dy) * (1.0f - dx), s1 = p10[i] * dy * (1.0f - dx);
                const float s2 = p01[i] * (1.0f - dy) * dx, s3 = p11[i] * dy * dx;
                want[i] = s0 + s1 + s2 + s3;
            }
            blendFloatRow(p00.data(), p01.data(), p10.data(), p11.data(), dy, dx, got.data(), n);
            expectRow(got, want, "blend", n, 0);
        }
    }
}
