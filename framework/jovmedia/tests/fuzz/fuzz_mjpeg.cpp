/*
 * fuzz_mjpeg.cpp -- libFuzzer target of the Motion-JPEG decoder: any bytes
 * as a camera picture, decoded into a fixed 64 x 64 destination (the first
 * two bytes pick a smaller destination size to exercise clipping).
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jovmedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
    std::vector<uint8_t> out((size_t)width * height * 3);
    JovMedia_decodeMJPEG(width, height, data + 2, (int64_t)(size - 2), out.data());
    return 0;
}
