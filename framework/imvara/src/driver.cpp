/*
 * driver.cpp -- the library's stream entry points: decode (probe, decode
 * under a decoder state, rotation through a work bitmap when the format
 * cannot rotate, blur last), encode (with a checked flush) and transcode.
 */
#include "imvara_internal.h"

#include <math.h>

namespace {

/* The angle reduced modulo 360 (sign of the angle); false when it is
 * no rotation at all (0, non-finite, or within 0.01 of a whole turn). */
bool rotationAngle(float angle, float &reduced)
{
    if (angle == 0 || !isfinite(angle))
        return false;
    float r = fmodf(angle, 360.0f);
    reduced = r;
    if (r > -0.01f && r < 0.01f)
        return false;
    if (fabs((double)r) > (double)359.99f)
        return false;
    return true;
}

void blurAfter(ImvaraBitmap *b, ImvaraFormatOptions *o, int &result)
{
    float blur = ImvaraFormatOptions_getBlur(o);
    if (o && isfinite(blur) && blur >= 1.0f && ImvaraBitmap_getWidth(b) > 0 &&
        ImvaraBitmap_getHeight(b) > 0) {
        int32_t radius = blur > 1e6f ? 1000000 : (int32_t)blur;
        if (ImvaraBitmap_blur(b, radius) < 0)
            result = -1;
    }
}

} // namespace

extern "C" {

int Imvara_decode(ImvaraBitmap *B, Jstream *S, ImvaraFormatOptions *O)
{
    ImvaraFormat *F = nullptr;
    if (S) {
        if (!Jstream_isReadable(S))
            return -1;
        F = Imvara_probeFormat(S);
        if (!F)
            return -1;
    }
    float r = 0;
    bool rotate = O && !(F && ImvaraFormat_hasFlag(F, 2)) &&
                  rotationAngle(ImvaraFormatOptions_getAngle(O), r);
    ImvaraDecoderState *state = nullptr;
    ImvaraBitmap *W = nullptr;
    ImvaraBitmap *T = B;
    if (!rotate) {
        state = ImvaraDecoderState_create(O);
        if (!state)
            return -1;
    } else {
        ImvaraFormatOptions *copy = ImvaraFormatOptions_copy(O);
        if (!copy)
            return -1;
        ImvaraFormatOptions_clearAnchors(copy);
        state = ImvaraDecoderState_create(copy);
        ImvaraFormatOptions_release(copy);
        W = ImvaraBitmap_createMemory(ImvaraBitmap_getColormode(B));
        if (!state || !W) {
            if (state)
                ImvaraDecoderState_release(state);
            if (W)
                ImvaraBitmap_release(W);
            return -1;
        }
        T = W;
    }
    int result;
    if (S) {
        ImvaraFormat *again = Imvara_probeFormat(S);
        ImvaraFormatDecodeFunc decode = ImvaraFormat_getDecode(again);
        result = decode ? decode(S, T, state) : -1;
    } else {
        result = ImvaraBitmap_transform(T, nullptr, ImvaraDecoderState_getOptions(state));
    }
    ImvaraDecoderState_release(state);
    if (result < 0) {
        if (W)
            ImvaraBitmap_release(W);
        return -1;
    }
    int32_t w = ImvaraBitmap_getWidth(T), h = ImvaraBitmap_getHeight(T);
    int status = 0;
    if (!rotate) {
        blurAfter(B, O, status);
        return status;
    }
    if (w <= 0 || h <= 0) {
        ImvaraBitmap_release(W);
        return 0;
    }
    ImvaraRectI R, D;
    ImvaraFormatOptions_computeSourceRect(O, &R, w, h);
    ImvaraFormatOptions_computeTargetSize(O, &D, R.width, R.height);
    if (ImvaraBitmap_resize(B, D.width, D.height) < 0) {
        ImvaraBitmap_release(W);
        return -1;
    }
    int32_t cx = (int32_t)(((int64_t)R.left + ImvaraRectI_getRight(&R)) / 2);
    int32_t cy = (int32_t)(((int64_t)R.top + ImvaraRectI_getBottom(&R)) / 2);
    int rot = ImvaraBitmap_rotateInto(B, W, cx, cy, r);
    ImvaraBitmap_release(W);
    if (rot != 0)
        return rot;
    blurAfter(B, O, status);
    return status;
}

int Imvara_decodeResize(ImvaraBitmap *bitmap, Jstream *stream, int32_t maxWidth, int32_t maxHeight,
                        int scalemode)
{
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (!o)
        return -1;
    ImvaraFormatOptions_setScaleMode(o, scalemode);
    ImvaraFormatOptions_setMaxSize(o, maxWidth, maxHeight);
    ImvaraFormatOptions_setResizeTarget(o, 1);
    int r = Imvara_decode(bitmap, stream, o);
    ImvaraFormatOptions_release(o);
    return r;
}

int Imvara_decodeIntoSize(ImvaraBitmap *bitmap, Jstream *stream, int scalemode)
{
    int32_t w = ImvaraBitmap_getWidth(bitmap), h = ImvaraBitmap_getHeight(bitmap);
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    if (!o)
        return -1;
    ImvaraFormatOptions_setScaleMode(o, scalemode);
    ImvaraFormatOptions_setMinSize(o, w, h);
    ImvaraFormatOptions_setMaxSize(o, w, h);
    ImvaraFormatOptions_setResizeTarget(o, 0);
    int r = Imvara_decode(bitmap, stream, o);
    ImvaraFormatOptions_release(o);
    return r;
}

int Imvara_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options)
{
    ImvaraFormatOptions *own = nullptr;
    if (!options) {
        own = ImvaraFormatOptions_create();
        if (!own)
            return -1;
        options = own;
    }
    ImvaraFormat *f = ImvaraFormatOptions_getFormat(options);
    if (!f)
        f = ImvaraFormatRegistry_findByName("jpeg");
    ImvaraFormatEncodeFunc encode = ImvaraFormat_getEncode(f);
    int result = -1;
    if (encode) {
        result = encode(bitmap, stream, options);
        /* A failed flush means the bytes never arrived: report it. */
        if (Jstream_flush(stream) < 0)
            result = -1;
    }
    if (own)
        ImvaraFormatOptions_release(own);
    return result;
}

int Imvara_transcode(Jstream *input, Jstream *output, ImvaraFormatOptions *options)
{
    if (!input || !output)
        return -1;
    ImvaraFormat *P = Imvara_probeFormat(input);
    if (!P)
        return -1;
    ImvaraFormat *Q = ImvaraFormatOptions_getFormat(options);
    ImvaraFormatTranscodeFunc transcode = ImvaraFormat_getTranscode(P);
    if (transcode && (!Q || Q == P)) {
        ImvaraDecoderState *state = ImvaraDecoderState_create(options);
        if (!state)
            return -1;
        int r = transcode(input, output, state);
        ImvaraDecoderState_release(state);
        return r;
    }
    ImvaraBitmap *b = ImvaraBitmap_createMemory(1);
    if (!b)
        return -1;
    int result = Imvara_decode(b, input, options);
    if (result >= 0) {
        ImvaraFormatOptions *enc = options ? ImvaraFormatOptions_copy(options)
                                           : ImvaraFormatOptions_create();
        if (!enc) {
            result = -1;
        } else {
            if (!Q)
                ImvaraFormatOptions_setFormat(enc, P);
            result = Imvara_encode(b, output, enc);
            ImvaraFormatOptions_release(enc);
        }
    }
    ImvaraBitmap_release(b);
    return result;
}

} // extern "C"
