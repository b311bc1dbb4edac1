/*
 * codec_support.cpp -- stream reading and the decode sequence shared by the
 * PNG, WebP, GIF and BMP codecs (see codec_support.h). The codecs themselves
 * live in their own files.
 */
#include "codec_support.h"

namespace imvara {

// A null buffer stays null on each call rather than being offset. An error does not become a
// negative result: the loop stops and the bytes gathered so far are returned, so callers detect a
// short read by comparing the result with count.
int64_t readFully(Jstream *stream, void *buffer, size_t count)
{
    uint8_t *p = (uint8_t *)buffer;
    size_t got = 0;
    while (got < count) {
        int64_t n = Jstream_read(stream, p ? p + got : nullptr, count - got);
        if (n > 0) {
            got += (size_t)n;
            continue;
        }
        // A zero-byte read ends the loop only at end of stream; otherwise the stream is asked
        // again.
        if (n < 0 || Jstream_eof(stream)) {
            break;
        }
    }
    return (int64_t)got;
}

int64_t peekBytes(Jstream *stream, void *buffer, size_t count)
{
    int64_t got = readFully(stream, buffer, count);
    if (got > 0) {
        // Pushes back the bytes actually read, so after a short read the rest of buffer, which was
        // never filled, does not enter the stream.
        Jstream_push(stream, buffer, (size_t)got);
    }
    return got;
}

bool peekHeader(Jstream *stream, void *buffer, size_t count)
{
    return Jstream_isReadable(stream) && peekBytes(stream, buffer, count) == (int64_t)count;
}

DecodeStart beginDecode(ImvaraDecoderState *state, ImvaraBitmap *B, int32_t w, int32_t h, ImvaraRectI *S,
                        ImvaraRectI *D, int32_t *result)
{
    // The source size is set before the prepare hook runs, and the options are fetched after it.
    if (ImvaraDecoderState_setSourceSize(state, (float)w, (float)h) != 0 ||
        ImvaraDecoderState_prepare(state) != 0) {
        return DecodeStart::Fail;
    }
    ImvaraFormatOptions *O = ImvaraDecoderState_getOptions(state);
    if (ImvaraBitmap_computeDecodeGeometry(B, O, w, h, S, D) != 0) {
        return DecodeStart::Fail;
    }
    // Tested after the geometry, so a size-only query still gets S and D filled in and still fails
    // when the geometry does.
    if (!B) {
        *result = h;
        return DecodeStart::SizeOnly;
    }
    // The bitmap is about to become exactly as large as D, so D moves to its origin. The pixel
    // limit comes before the resize because the resize may allocate.
    if (ImvaraFormatOptions_getResizeTarget(O) != 0) {
        D->left = 0;
        D->top = 0;
        if (tooManyPixels(D->width, D->height)) {
            return DecodeStart::Fail;
        }
        if (ImvaraBitmap_resize(B, D->width, D->height) < 0) {
            return DecodeStart::Fail;
        }
    }
    // Comes after the resize, so the height reported is that of the resized bitmap.
    if (ImvaraBitmap_isReadOnly(B)) {
        *result = ImvaraBitmap_getHeight(B);
        return DecodeStart::SizeOnly;
    }
    return DecodeStart::Decode;
}

bool decodeWanted(ImvaraDecoderState *state, ImvaraBitmap *B, int32_t w, int32_t h, ImvaraRectI *S,
                  ImvaraRectI *D, int32_t *result)
{
    switch (beginDecode(state, B, w, h, S, D, result)) {
    case DecodeStart::Fail:
        *result = -1;
        return false;
    case DecodeStart::SizeOnly:
        return false;
    case DecodeStart::Decode:
        break;
    }
    return true;
}

bool insideBitmap(ImvaraBitmap *B, const ImvaraRectI &r)
{
    // The edges are summed in 64 bits: left 2147483647 plus width 1 would overflow an int32_t, and
    // here it simply compares greater than the bitmap width.
    int64_t bw = ImvaraBitmap_getWidth(B), bh = ImvaraBitmap_getHeight(B);
    return r.left >= 0 && r.top >= 0 && r.width >= 0 && r.height >= 0 && (int64_t)r.left + r.width <= bw &&
           (int64_t)r.top + r.height <= bh;
}

ImvaraFormat *registerCodec(ImvaraFormatRegistry *registry, const char *name, ImvaraFormatProbeFunc probe,
                            ImvaraFormatDecodeFunc decode, ImvaraFormatEncodeFunc encode)
{
    ImvaraFormat *f = ImvaraFormatRegistry_register(registry, name);
    if (f) {
        ImvaraFormat_setProbe(f, probe);
        ImvaraFormat_setDecode(f, decode);
        // A codec that cannot write passes null, and the record's encode entry is then left as
        // registration made it.
        if (encode) {
            ImvaraFormat_setEncode(f, encode);
        }
    }
    return f;
}

} // namespace imvara
