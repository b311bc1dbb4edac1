// libFuzzer target: the input decoded by the WEBP codec into an RGBA bitmap,
// once at its own size and once fitted into 16 x 16 (crop and scale paths).
#include "codec_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return codecFuzzRun(ImvaraWebp_probe, ImvaraWebp_decode, data, size);
}
