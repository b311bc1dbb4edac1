/*
 * driver.cpp -- the library's stream entry points: decode (probe, decode
 * under a decoder state, rotation through a work bitmap when the format
 * cannot rotate, blur last), encode (with a checked flush) and transcode.
 */
#include "imvara_internal.h"

#include <imvara/guard.hpp>
#include <jovsal/assert.h>

#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

/* The angle reduced modulo 360 (sign of the angle); false when it is
 * no rotation at all (0, non-finite, or within 0.01 of a whole turn). */
bool rotationAngle(float angle, float &reduced)
{
    if (angle == 0 || !isfinite(angle)) {
        return false;
    }
    float r = fmodf(angle, 360.0f);
    reduced = r;
    if (r > -0.01f && r < 0.01f) {
        return false;
    }
    if (fabs((double)r) > (double)359.99f) {
        return false;
    }
    return true;
}

void blurAfter(ImvaraBitmap *b, ImvaraFormatOptions *o, int &result)
{
    float blur = ImvaraFormatOptions_getBlur(o);
    if (o && isfinite(blur) && blur >= 1.0f && ImvaraBitmap_getWidth(b) > 0 &&
        ImvaraBitmap_getHeight(b) > 0) {
        int32_t radius = blur > 1e6f ? 1000000 : (int32_t)blur;
        if (ImvaraBitmap_blur(b, radius) < 0) {
            result = -1;
        }
    }
}

/* The decoder state and work bitmap of a decode that rotates after the
 * format has decoded: the state's options are a copy without anchors (they
 * apply to the rotated picture). False when either cannot be made; the
 * guards then hold what was made and release it. */
bool prepareRotation(ImvaraBitmap *B, ImvaraFormatOptions *O, DecoderStateRef &state, BitmapRef &work)
{
    FormatOptionsRef copy(ImvaraFormatOptions_copy(O));
    if (!copy) {
        return false;
    }
    ImvaraFormatOptions_clearAnchors(copy.get());
    state.reset(ImvaraDecoderState_create(copy.get()));
    copy.reset();
    work.reset(ImvaraBitmap_createMemory(ImvaraBitmap_getColormode(B)));
    return state && work;
}

/* Sizes B for the options' crop of the decoded, non-empty work bitmap W and
 * rotates W into it by angle degrees about the crop's centre. -1 when B
 * cannot be resized; otherwise the rotation's result. */
int rotateInto(ImvaraBitmap *B, ImvaraBitmap *W, ImvaraFormatOptions *O, float angle)
{
    int32_t w = ImvaraBitmap_getWidth(W), h = ImvaraBitmap_getHeight(W);
    JOV_ASSERT(w > 0 && h > 0);
    ImvaraRectI R, D;
    ImvaraFormatOptions_computeSourceRect(O, &R, w, h);
    ImvaraFormatOptions_computeTargetSize(O, &D, R.width, R.height);
    if (ImvaraBitmap_resize(B, D.width, D.height) < 0) {
        return -1;
    }
    int32_t cx = (int32_t)(((int64_t)R.left + ImvaraRectI_getRight(&R)) / 2);
    int32_t cy = (int32_t)(((int64_t)R.top + ImvaraRectI_getBottom(&R)) / 2);
    return ImvaraBitmap_rotateInto(B, W, cx, cy, angle);
}

/* The reason the thread's last decode failed, when its format gave one. */
thread_local char decodeError[256];

} // namespace

extern "C" {

const char *Imvara_getDecodeError(void)
{
    return decodeError;
}

void Imvara_setDecodeError(const char *reason)
{
    size_t n = reason ? strnlen(reason, sizeof decodeError - 1) : 0;
    if (n) {
        memcpy(decodeError, reason, n);
    }
    decodeError[n] = 0;
}

int Imvara_decode(ImvaraBitmap *B, Jstream *S, ImvaraFormatOptions *O)
{
    decodeError[0] = 0;
    ImvaraFormat *F = nullptr;
    if (S) {
        if (!Jstream_isReadable(S)) {
            return -1;
        }
        F = Imvara_probeFormat(S);
        if (!F) {
            return -1;
        }
    }
    float r = 0;
    bool rotate =
        O && !(F && ImvaraFormat_hasFlag(F, 2)) && rotationAngle(ImvaraFormatOptions_getAngle(O), r);
    DecoderStateRef state;
    BitmapRef work; /* the unrotated picture when rotating here */
    if (!rotate) {
        state.reset(ImvaraDecoderState_create(O));
        if (!state) {
            return -1;
        }
    } else if (!prepareRotation(B, O, state, work)) {
        return -1;
    }
    ImvaraBitmap *T = rotate ? work.get() : B;
    int result;
    if (S) {
        ImvaraFormat *again = Imvara_probeFormat(S);
        ImvaraFormatDecodeFunc decode = ImvaraFormat_getDecode(again);
        result = decode ? decode(S, T, state.get()) : -1;
    } else {
        result = ImvaraBitmap_transform(T, nullptr, ImvaraDecoderState_getOptions(state.get()));
    }
    state.reset();
    if (result < 0) {
        return -1;
    }
    int status = 0;
    if (!rotate) {
        blurAfter(B, O, status);
        return status;
    }
    if (ImvaraBitmap_getWidth(work.get()) <= 0 || ImvaraBitmap_getHeight(work.get()) <= 0) {
        return 0; /* nothing decoded: B stays as it is, unblurred */
    }
    int rot = rotateInto(B, work.get(), O, r);
    work.reset();
    if (rot != 0) {
        return rot;
    }
    blurAfter(B, O, status);
    return status;
}

int Imvara_decodeResize(ImvaraBitmap *bitmap, Jstream *stream, int32_t maxWidth, int32_t maxHeight,
                        int scalemode)
{
    FormatOptionsRef options(ImvaraFormatOptions_create());
    ImvaraFormatOptions *o = options.get();
    if (!o) {
        return -1;
    }
    ImvaraFormatOptions_setScaleMode(o, scalemode);
    ImvaraFormatOptions_setMaxSize(o, maxWidth, maxHeight);
    ImvaraFormatOptions_setResizeTarget(o, 1);
    return Imvara_decode(bitmap, stream, o);
}

int Imvara_decodeIntoSize(ImvaraBitmap *bitmap, Jstream *stream, int scalemode)
{
    int32_t w = ImvaraBitmap_getWidth(bitmap), h = ImvaraBitmap_getHeight(bitmap);
    FormatOptionsRef options(ImvaraFormatOptions_create());
    ImvaraFormatOptions *o = options.get();
    if (!o) {
        return -1;
    }
    ImvaraFormatOptions_setScaleMode(o, scalemode);
    ImvaraFormatOptions_setMinSize(o, w, h);
    ImvaraFormatOptions_setMaxSize(o, w, h);
    ImvaraFormatOptions_setResizeTarget(o, 0);
    return Imvara_decode(bitmap, stream, o);
}

int Imvara_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options)
{
    FormatOptionsRef own;
    if (!options) {
        own.reset(ImvaraFormatOptions_create());
        if (!own) {
            return -1;
        }
        options = own.get();
    }
    ImvaraFormat *f = ImvaraFormatOptions_getFormat(options);
    if (!f) {
        f = ImvaraFormatRegistry_findByName("jpeg");
    }
    ImvaraFormatEncodeFunc encode = ImvaraFormat_getEncode(f);
    int result = -1;
    if (encode) {
        result = encode(bitmap, stream, options);
        /* A failed flush means the bytes never arrived: report it. */
        if (Jstream_flush(stream) < 0) {
            result = -1;
        }
    }
    return result;
}

int Imvara_transcode(Jstream *input, Jstream *output, ImvaraFormatOptions *options)
{
    if (!input || !output) {
        return -1;
    }
    ImvaraFormat *P = Imvara_probeFormat(input);
    if (!P) {
        return -1;
    }
    ImvaraFormat *Q = ImvaraFormatOptions_getFormat(options);
    ImvaraFormatTranscodeFunc transcode = ImvaraFormat_getTranscode(P);
    if (transcode && (!Q || Q == P)) {
        DecoderStateRef state(ImvaraDecoderState_create(options));
        if (!state) {
            return -1;
        }
        return transcode(input, output, state.get());
    }
    BitmapRef b(ImvaraBitmap_createMemory(1));
    if (!b) {
        return -1;
    }
    int result = Imvara_decode(b.get(), input, options);
    if (result < 0) {
        return result;
    }
    FormatOptionsRef enc(options ? ImvaraFormatOptions_copy(options) : ImvaraFormatOptions_create());
    if (!enc) {
        return -1;
    }
    if (!Q) {
        ImvaraFormatOptions_setFormat(enc.get(), P);
    }
    return Imvara_encode(b.get(), output, enc.get());
}

} // extern "C"
