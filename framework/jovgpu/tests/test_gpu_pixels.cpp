/*
 * test_gpu_pixels.cpp -- the vector row compositor of the software surfaces
 * gives exactly the per-pixel arithmetic, for copy and blend, on random
 * rows of every length up to 39 (eight-pixel AVX2 body where the processor
 * has it, four-pixel SSE2 body and scalar tail).
 */
#include <gtest/gtest.h>

#include "linux/pixels.h"

#include <random>
#include <vector>

TEST(GpuPixels, RowsMatchThePixelRule)
{
    std::mt19937 random(7);
    for (int mode : {1, 2}) {
        for (int count = 0; count < 40; ++count) {
            for (int round = 0; round < 50; ++round) {
                std::vector<uint8_t> src(static_cast<size_t>(count) * 4), dst(src.size());
                for (size_t i = 0; i < src.size(); ++i) {
                    src[i] = static_cast<uint8_t>(random());
                }
                for (size_t i = 0; i < dst.size(); i += 4) {
                    uint8_t a = static_cast<uint8_t>(random());
                    dst[i + 3] = a;
                    for (int c = 0; c < 3; ++c) {
                        dst[i + c] = static_cast<uint8_t>(random() % (a + 1u));  // premultiplied
                    }
                }
                std::vector<uint8_t> expected = dst;
                for (int i = 0; i < count; ++i) {
                    jovgpu::compositePixel(expected.data() + i * 4, src.data() + i * 4, mode);
                }
                std::vector<uint8_t> narrow = dst;
                jovgpu::compositeRowWith(narrow.data(), src.data(), count, mode, false);
                ASSERT_EQ(narrow, expected) << "SSE2, mode " << mode << " count " << count;
                if (JovSys_hasAVX2()) {
                    jovgpu::compositeRowWith(dst.data(), src.data(), count, mode, true);
                    ASSERT_EQ(dst, expected) << "AVX2, mode " << mode << " count " << count;
                }
            }
        }
    }
}
