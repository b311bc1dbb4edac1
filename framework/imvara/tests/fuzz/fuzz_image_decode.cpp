// libFuzzer target: the input through the decode driver as a script's load
// takes it, every format probed (the BPG header reader and the SVG entry
// included) and the options a load can set applied after the decode (fit,
// scale factors, scale mode, rotation, blur). The first eight bytes pick the
// options, the rest is the file. The decoded picture is then written as PNG,
// and the file is also transcoded (JPEG's own transcoder for JPEG input).
#include "imvara.h"

#include <stddef.h>
#include <stdint.h>

namespace {

const int32_t kScaleModes[] = {IMVARA_SCALE_NONE,     IMVARA_SCALE_LETTERBOX,   IMVARA_SCALE_CROP,
                               IMVARA_SCALE_STRETCH,  IMVARA_SCALE_HALFQUICK,   IMVARA_SCALE_HALFAVERAGE};
const float kAngles[] = {0, 90, 180, 270, 33.5f, -45, 1e30f, 0};

ImvaraFormatOptions *optionsFrom(const uint8_t *p)
{
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (!o) {
        return nullptr;
    }
    ImvaraFormatOptions_setScaleMode(o, kScaleModes[p[0] % 6]);
    ImvaraFormatOptions_setResizeTarget(o, (p[0] >> 3) & 1);
    ImvaraFormatOptions_setAdjustMode(o, (p[0] >> 4) % 3);
    if (p[1]) {
        ImvaraFormatOptions_setMaxSize(o, p[1] & 63, p[1] >> 2);
    }
    if (p[2]) {
        ImvaraFormatOptions_setMinSize(o, p[2] & 31, p[2] >> 3);
    }
    if (p[3] & 0x80) {
        ImvaraFormatOptions_setSize(o, p[3] & 63, (p[3] >> 1) & 63);
    }
    ImvaraFormatOptions_setAngle(o, kAngles[p[4] & 7]);
    ImvaraFormatOptions_setBlur(o, (float)((p[4] >> 3) & 3));
    if (p[5]) {
        ImvaraFormatOptions_setScaleX(o, (float)(p[5] & 15) / 4);
        ImvaraFormatOptions_setScaleY(o, (float)(p[5] >> 4) / 4);
    }
    ImvaraFormatOptions_setSharpen(o, (float)(p[6] & 3));
    ImvaraFormatOptions_setEncoderMode(o, (p[6] >> 2) & 3);
    ImvaraFormatOptions_setQuality(o, p[7] % 101);
    return o;
}

void releaseAll(Jstream *stream, Jbuffer *buffer)
{
    if (stream) {
        Jstream_release(stream);
    }
    if (buffer) {
        Jbuffer_release(buffer);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* Keep every bitmap small enough for the fuzzer's memory limit. */
    Imvara_setBitmapByteLimit((uint64_t)4 << 20);
    if (size < 8) {
        return 0;
    }
    ImvaraFormatOptions *o = optionsFrom(data);
    if (!o) {
        return 0;
    }
    const uint8_t *file = data + 8;
    size_t length = size - 8;

    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    Jstream *in = Jstream_createMemory(file, length);
    if (b && in && Imvara_decode(b, in, o) == 0) {
        ImvaraFormatOptions *png = ImvaraFormatOptions_create();
        Jbuffer *bytes = Jbuffer_create();
        Jstream *out = bytes ? Jstream_createBuffer(bytes) : nullptr;
        if (png && out) {
            ImvaraFormatOptions_setFormat(png, ImvaraFormatRegistry_findByName("png"));
            Imvara_encode(b, out, png);
        }
        releaseAll(out, bytes);
        if (png) {
            ImvaraFormatOptions_release(png);
        }
    }
    releaseAll(in, nullptr);
    if (b) {
        ImvaraBitmap_release(b);
    }

    /* Transcoding: JPEG input goes through its own transcoder (marker mode
     * and quality from the options), other input through a bitmap to JPEG. */
    in = Jstream_createMemory(file, length);
    Jbuffer *bytes = Jbuffer_create();
    Jstream *out = bytes ? Jstream_createBuffer(bytes) : nullptr;
    if (in && out) {
        Imvara_transcode(in, out, o);
    }
    releaseAll(out, bytes);
    releaseAll(in, nullptr);
    ImvaraFormatOptions_release(o);
    return 0;
}
