// libFuzzer target: the input decoded by the WEBP codec into an RGBA bitmap,
// once at its own size and once fitted into 16 x 16 (crop and scale paths).
#include "imvara.h"

#include <stddef.h>
#include <stdint.h>

static int32_t decode(const uint8_t *data, size_t size, int32_t box)
{
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (box > 0)
        ImvaraFormatOptions_setMaxSize(o, box, box);
    ImvaraDecoderState *state = ImvaraDecoderState_create(o);
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    Jstream *s = Jstream_createMemory(data, size);
    int32_t r = ImvaraWebp_decode(s, b, state);
    Jstream_release(s);
    ImvaraBitmap_release(b);
    ImvaraDecoderState_release(state);
    ImvaraFormatOptions_release(o);
    return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Keep every bitmap small enough for the fuzzer's memory limit. */
    Imvara_setBitmapByteLimit((uint64_t)4 << 20);
    Jstream *s = Jstream_createMemory(data, size);
    ImvaraWebp_probe(s);
    Jstream_release(s);
    decode(data, size, 0);
    decode(data, size, 16);
    return 0;
}
