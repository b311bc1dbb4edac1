/*
 * test_zvfs_crc.cpp -- the fast CRC-32 used to check archive members equals
 * zlib's crc32 for every length around the folding thresholds, at every
 * alignment, in pieces and on a large buffer.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <vector>

#include "crc32_fast.h"

TEST(ZvfsCrc, MatchesZlib)
{
    std::vector<uint8_t> data(1 << 20);
    uint32_t x = 1;
    for (auto &b : data) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    for (size_t offset = 0; offset < 16; offset++) {
        for (size_t n = 0; n < 300; n++) {
            ASSERT_EQ(vornCrc32(0, data.data() + offset, n), crc32(0, data.data() + offset, uInt(n)))
                << "offset " << offset << " length " << n;
        }
    }
    EXPECT_EQ(vornCrc32(0, data.data(), data.size()), crc32(0, data.data(), uInt(data.size())));
    /* Continued over pieces of awkward sizes. */
    uint32_t crc = 0;
    size_t at = 0;
    for (size_t step = 1; at < data.size(); step = step * 3 + 7) {
        size_t n = std::min(step, data.size() - at);
        crc = vornCrc32(crc, data.data() + at, n);
        at += n;
    }
    EXPECT_EQ(crc, crc32(0, data.data(), uInt(data.size())));
    EXPECT_EQ(vornCrc32(0, "123456789", 9), 0xCBF43926u);
}
