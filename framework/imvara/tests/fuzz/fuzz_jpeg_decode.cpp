// libFuzzer target: the input decoded whole by the JPEG codec (markers,
// Huffman and progressive scan data, colour conversion) into an RGBA bitmap,
// once at its own size and once fitted into 16 x 16 (the decompressor's k/8
// scaling, crop and scale paths).
#include "codec_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return codecFuzzRun(ImvaraJpeg_probe, ImvaraJpeg_decode, data, size);
}
