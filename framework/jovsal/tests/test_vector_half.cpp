// Half floats: fixed values, the portable path against the F16C kernels over
// every half and a spread of float bit patterns, and the count rules.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <vector>

namespace {

float fromBits(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t toBits(float f)
{
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

uint16_t halfOf(float f, bool generic)
{
    uint16_t h = 0xDEAD;
    EXPECT_EQ(generic ? Jov_getHalfFromFloat_generic(&h, &f, 1) : Jov_getHalfFromFloat(&h, &f, 1), 1);
    return h;
}

bool simdUsable()
{
    uint16_t h;
    float f = 1.0f;
    return JovSimd_getHalfFromFloat(&h, &f, 1) == 1;
}

} // namespace

TEST(Half, FixedValues)
{
    const struct {
        uint32_t floatBits;
        uint16_t half;
    } rows[] = {
        {0x3F800000, 0x3C00}, // 1.0
        {0xBF800000, 0xBC00}, // -1.0
        {0x477FE000, 0x7BFF}, // 65504, the largest half
        {0x477FEFFF, 0x7BFF}, // just below 65520 rounds down
        {0x477FF000, 0x7C00}, // 65520 ties to even: infinity, on every path
        {0x47800000, 0x7C00}, // 65536
        {0x322BCC77, 0x0000}, // 1e-8, below half the smallest subnormal
        {0x33000000, 0x0000}, // 2^-25: a tie between 0 and 2^-24, to even 0
        {0x33000001, 0x0001}, // just above it rounds up
        {0x33800000, 0x0001}, // 2^-24
        {0x3F801000, 0x3C00}, // 1 + 2^-11: tie, to even 0x3C00
        {0x3F803000, 0x3C02}, // 1 + 3 x 2^-11: tie, to even 0x3C02
        {0x7F800000, 0x7C00}, // infinity
        {0x7F800001, 0x7E00}, // signalling NaN with a low payload stays NaN
        {0x7FC12345, 0x7E09}, // quiet NaN keeps its upper payload bits
        {0xFFC00000, 0xFE00},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(halfOf(fromBits(row.floatBits), true), row.half) << std::hex << row.floatBits;
        EXPECT_EQ(halfOf(fromBits(row.floatBits), false), row.half) << std::hex << row.floatBits;
    }
    const uint16_t halves[] = {0x0001, 0xFC00, 0x3C00, 0x7C01};
    float floats[4];
    for (bool generic : {true, false}) {
        EXPECT_EQ(generic ? Jov_getFloatFromHalf_generic(floats, halves, 4) : Jov_getFloatFromHalf(floats, halves, 4), 4);
        EXPECT_EQ(floats[0], ldexpf(1.0f, -24));
        EXPECT_TRUE(isinf(floats[1]) && floats[1] < 0);
        EXPECT_EQ(floats[2], 1.0f);
        EXPECT_EQ(toBits(floats[3]), 0x7FC02000u); // NaN, payload kept, quiet
    }
}

TEST(Half, CountRules)
{
    float f[11];
    uint16_t h[11];
    for (int i = 0; i < 11; i++) {
        f[i] = (float)i - 5.5f;
    }
    EXPECT_EQ(Jov_getHalfFromFloat(h, f, 0), 0);
    EXPECT_EQ(Jov_getHalfFromFloat(h, f, -3), 0);
    EXPECT_EQ(Jov_getFloatFromHalf(f, h, -1), 0);
    EXPECT_EQ(Jov_getHalfFromFloat_generic(h, f, 0), 0);
    if (!simdUsable()) {
        EXPECT_EQ(JovSimd_getHalfFromFloat(h, f, 11), 0);
        GTEST_SKIP() << "no F16C kernel usable here";
    }
    // The kernel converts all 11 (8, then the last 3 through a padded register).
    EXPECT_EQ(JovSimd_getHalfFromFloat(h, f, 11), 11);
    float back[11];
    EXPECT_EQ(JovSimd_getFloatFromHalf(back, h, 11), 11);
    for (int i = 0; i < 11; i++) {
        EXPECT_EQ(back[i], f[i]) << i;
    }
}

TEST(Half, PortableMatchesF16CEverywhere)
{
    if (!simdUsable()) {
        GTEST_SKIP() << "no F16C kernel usable here";
    }
    // Every half, widened.
    std::vector<uint16_t> halves(65536);
    for (uint32_t i = 0; i < 65536; i++) {
        halves[i] = (uint16_t)i;
    }
    std::vector<float> a(65536), b(65536);
    Jov_getFloatFromHalf_generic(a.data(), halves.data(), 65536);
    JovSimd_getFloatFromHalf(b.data(), halves.data(), 65536);
    EXPECT_EQ(memcmp(a.data(), b.data(), 65536 * sizeof(float)), 0);
    // And back: every non-NaN half survives the round trip.
    std::vector<uint16_t> again(65536);
    Jov_getHalfFromFloat_generic(again.data(), a.data(), 65536);
    for (uint32_t i = 0; i < 65536; i++) {
        if ((i & 0x7C00) != 0x7C00 || (i & 0x3FF) == 0) {
            ASSERT_EQ(again[i], i);
        }
    }

    // Float bit patterns with a stride prime to every field width, so all
    // exponents and rounding cases are met, plus all patterns around 1.0.
    const size_t batch = 1 << 16;
    std::vector<float> floats(batch);
    std::vector<uint16_t> x(batch), y(batch);
    uint64_t pattern = 0;
    size_t mismatches = 0;
    for (int round = 0; round < 256; round++) {
        for (size_t i = 0; i < batch; i++) {
            uint32_t bits = round < 240 ? (uint32_t)(pattern += 4093) : 0x3F800000u + (uint32_t)((round - 240) * batch + i);
            floats[i] = fromBits(bits);
        }
        Jov_getHalfFromFloat_generic(x.data(), floats.data(), batch);
        JovSimd_getHalfFromFloat(y.data(), floats.data(), batch);
        for (size_t i = 0; i < batch; i++) {
            if (x[i] != y[i] && mismatches++ < 10) {
                ADD_FAILURE() << std::hex << toBits(floats[i]) << ": " << x[i] << " vs " << y[i];
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
}
