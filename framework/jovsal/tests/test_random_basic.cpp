// Random numbers: the strong buffer's distribution, the hexadecimal text,
// the float mappings and the 15-bit rand() layouts.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <vector>

TEST(Random, BufferHistogramIsUniform)
{
    // 16 MiB of strong bytes: chi-square over 256 cells (255 degrees of
    // freedom) stays below 330 unless the bytes are far from uniform
    // (the 99.9th percentile is about 330.5).
    const size_t length = 16u << 20;
    std::vector<unsigned char> bytes(length);
    ASSERT_EQ(JovRandom_getBuffer(bytes.data(), length), (int64_t)length);
    uint64_t counts[256] = {};
    for (unsigned char b : bytes) {
        counts[b]++;
    }
    double expected = length / 256.0, chi = 0;
    for (uint64_t c : counts) {
        chi += (c - expected) * (c - expected) / expected;
    }
    EXPECT_LT(chi, 330.0);
}

TEST(Random, BufferArguments)
{
    unsigned char bytes[6] = {0};
    EXPECT_EQ(JovRandom_getBuffer(nullptr, 4), -1);
    EXPECT_EQ(JovRandom_getBuffer(bytes, 0), 0);
    EXPECT_EQ(JovRandom_getBuffer(bytes, 6), 6);
}

TEST(Random, HexaText)
{
    char text[11];
    memset(text, 'X', sizeof text);
    EXPECT_EQ(JovRandom_getBufferHexa(text, 10), 0);
    for (int i = 0; i < 10; i++) {
        EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')) << text[i];
    }
    EXPECT_EQ(text[10], 'X'); // no NUL is written
    EXPECT_EQ(JovRandom_getBufferHexa(nullptr, 3), -1);
    EXPECT_EQ(JovRandom_getBufferHexa(nullptr, 0), 0);
    // Longer than one internal batch: every digit value shows up.
    std::vector<char> big(5000);
    EXPECT_EQ(JovRandom_getBufferHexa(big.data(), big.size()), 0);
    bool seen[16] = {};
    for (char c : big) {
        seen[c <= '9' ? c - '0' : c - 'a' + 10] = true;
    }
    for (bool s : seen) {
        EXPECT_TRUE(s);
    }
}

TEST(Random, FloatMappings)
{
    const struct {
        uint32_t v;
        float f32, f16;
    } rows[] = {
        {0, 0.0f, 0.0f},
        {0xFFFFFFFFu, 1.0f, 65535.0f / 65536.0f}, // a value just below 1 rounds to 1
        {0x80000000u, 0.5f, 0.0f},
        {0x00018000u, 1.0f / 65536.0f + 0.5f / 65536.0f, 0.5f},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(JovRandom_getFloatFromUint32(row.v), row.f32) << row.v;
        EXPECT_EQ(JovRandom_getFloatFromUint16(row.v), row.f16) << row.v;
    }
}

TEST(Random, DrawsStayInRange)
{
    EXPECT_EQ(JovRandom_init(), 0);
    bool high32 = false, differ = false;
    uint32_t first = JovRandom_getUInt32();
    for (int i = 0; i < 2000; i++) {
        float f = JovRandom_getFloatFast();
        EXPECT_GE(f, 0.0f);
        EXPECT_LT(f, 1.0f);
        float g = JovRandom_getFloat();
        EXPECT_GE(g, 0.0f);
        EXPECT_LE(g, 1.0f);
        uint32_t fast = JovRandom_getUInt32Fast();
        high32 |= (fast >> 31) != 0;
        differ |= JovRandom_getUInt32() != first;
        (void)JovRandom_getUInt16();
        (void)JovRandom_getUInt16Fast();
    }
    // The fast layout reaches the top bit (bits 31-16 come from two 15-bit draws).
    EXPECT_TRUE(high32);
    EXPECT_TRUE(differ);
}
