// Shared body of the image-codec libFuzzer targets: probe the input, then
// decode it into an RGBA bitmap once at its own size and once fitted into
// 16 x 16 (crop and scale paths). Each target names its codec's two entry points.
#pragma once

#include "imvara.h"

#include <stddef.h>
#include <stdint.h>

typedef int32_t (*CodecFuzzProbe)(Jstream *stream);
typedef int32_t (*CodecFuzzDecode)(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);

static inline int32_t codecFuzzDecode(CodecFuzzDecode decodeFn, const uint8_t *data, size_t size, int32_t box)
{
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (box > 0) {
        ImvaraFormatOptions_setMaxSize(o, box, box);
    }
    ImvaraDecoderState *state = ImvaraDecoderState_create(o);
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    Jstream *s = Jstream_createMemory(data, size);
    int32_t r = decodeFn(s, b, state);
    Jstream_release(s);
    ImvaraBitmap_release(b);
    ImvaraDecoderState_release(state);
    ImvaraFormatOptions_release(o);
    return r;
}

static inline int codecFuzzRun(CodecFuzzProbe probeFn, CodecFuzzDecode decodeFn, const uint8_t *data,
                               size_t size)
{
    /* Keep every bitmap small enough for the fuzzer's memory limit. */
    Imvara_setBitmapByteLimit((uint64_t)4 << 20);
    Jstream *s = Jstream_createMemory(data, size);
    probeFn(s);
    Jstream_release(s);
    codecFuzzDecode(decodeFn, data, size, 0);
    codecFuzzDecode(decodeFn, data, size, 16);
    return 0;
}
