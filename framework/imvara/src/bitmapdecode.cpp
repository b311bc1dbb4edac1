/*
 * bitmapdecode.cpp -- one bitmap decoded into another through the decode
 * sequence and the Transformer (scaling, cropping, letterboxing with the
 * destination's background), the options-driven transform, and the
 * letterboxed float-tensor export the vision code asks for.
 */
#include "bitmap_internal.h"

#include <imvara/guard.hpp>

#include <string.h>

using namespace imvara;

extern "C" {

// Draws one bitmap into another, and builds the options-driven transform and the tensor export on
// top of that. The decode measures the source, lets the decoder state prepare, asks for a source
// and a target rectangle, feeds the source rows to a Transformer that writes into the target, then
// paints the uncovered margins. The transform wraps the options in a state and runs the decode;
// the tensor export runs the transform into a temporary bitmap. The source is locked once for
// measuring and again for reading, not in between.
int ImvaraBitmap_decode(ImvaraBitmap *D, ImvaraBitmap *S, ImvaraDecoderState *state, ImvaraRectI *outD,
                        ImvaraRectI *outS)
{
    if (!S) {
        return -1;
    }
    // Either branch leaves this call with one reference of its own, which stateRef drops on every
    // return path.
    ImvaraDecoderState *st = state ? ImvaraDecoderState_retain(state) : ImvaraDecoderState_createDefault();
    if (!st) {
        return -1;
    }
    DecoderStateRef stateRef(st);
    ImvaraFormatOptions *o = ImvaraDecoderState_getOptions(st);
    if (!o) {
        return -1;
    }
    int32_t w, h;
    {
        BitmapLockGuard lock(S);
        if (!lock.held()) {
            return -1;
        }
        w = ImvaraBitmap_getWidth(S);
        h = ImvaraBitmap_getHeight(S);
    }

    ImvaraRectI Sr, Dr;
    ImvaraDecoderState_setSourceSize(st, (float)w, (float)h);
    if (ImvaraDecoderState_prepare(st) != 0) {
        return -1;
    }
    if (ImvaraBitmap_computeDecodeGeometry(D, o, w, h, &Sr, &Dr) < 0) {
        return -1;
    }
    bool resize = ImvaraFormatOptions_getResizeTarget(o);
    // A resized target is exactly as large as the picture, so the picture moves to (0, 0) and no
    // margins are painted below.
    if (resize) {
        Dr.left = Dr.top = 0;
        if (!D || ImvaraBitmap_resize(D, Dr.width, Dr.height) < 0) {
            return -1;
        }
    }
    int result;
    bool allRows = true;
    // Without a target, or with a read-only one, no pixels move and the target rectangle's height
    // is returned, so the call can serve to work out the rectangles alone.
    if (D && !ImvaraBitmap_isReadOnly(D)) {
        /* Declared first so S is unlocked before the transformer goes. */
        TransformerRef transformer;
        BitmapLockGuard lock(S);
        if (!lock.held()) {
            return -1;
        }
        transformer.reset(Transformer_create());
        Transformer *t = transformer.get();
        if (!t) {
            return -1;
        }
        Transformer_setSizes(t, Sr.width, Sr.height, Dr.width, Dr.height);
        Transformer_setColormodes(t, ImvaraBitmap_getColormode(S), ImvaraBitmap_getColormode(D));
        Transformer_setOutput(t, D, Dr.left, Dr.top);
        if (ImvaraFormatOptions_getShader(o)) {
            Transformer_setShader(t, ImvaraFormatOptions_getShader(o));
        }
        if (ImvaraFormatOptions_getSharpen(o) != 0) {
            Transformer_setSharpen(t, ImvaraFormatOptions_getSharpen(o));
        }
        if (ImvaraFormatOptions_getSmoothing(o) >= 0) {
            Transformer_setSmoothing(t, ImvaraFormatOptions_getSmoothing(o));
        }
        const uint8_t *buffer = (const uint8_t *)ImvaraBitmap_getReadBuffer(S);
        int32_t pitch = ImvaraBitmap_getPitch(S);
        int bpp = ImvaraBitmap_getBytesPerPixel(S);
        result = 0;
        if (!buffer && Sr.height > 0) {
            result = -1;
        } else {
            // The first cropped pixel: with left 10, top 2, 4 bytes per pixel and a pitch of 400
            // it lies 40 + 800 = 840 bytes into the buffer.
            const uint8_t *row = buffer ? buffer + (int64_t)Sr.left * bpp + (int64_t)Sr.top * pitch : nullptr;
            if (Sr.height > 0 && transformerPushImage(t, row, pitch, Sr.height) < 0) {
                result = -1;
                allRows = false;
            } else {
                result = Sr.height > 0 ? Sr.height : 0;
            }
        }
        if (result < 0) {
            return -1;
        }
    } else {
        result = Dr.height;
    }
    if (D && !resize && allRows && !ImvaraBitmap_isReadOnly(D)) {
        /* Margins outside the picture take the background colour. */
        uint32_t bgWord = ImvaraBitmap_getBackground(D);
        uint8_t bg[4];
        memcpy(bg, &bgWord, 4);
        int32_t W = ImvaraBitmap_getWidth(D), H = ImvaraBitmap_getHeight(D);
        int64_t right = (int64_t)Dr.left + Dr.width, bottom = (int64_t)Dr.top + Dr.height;
        // The side strips take the full height, the top and bottom ones only the picture's width.
        // A 100 by 50 picture at (0, 25) in a 100 by 100 bitmap gets rows 0 to 24 and 75 to 99
        // painted; where a picture reaches past an edge there is no strip.
        if (Dr.left > 0) {
            ImvaraBitmap_drawBox(D, bg, 1, 0, 0, Dr.left, H);
        }
        if (right < W) {
            ImvaraBitmap_drawBox(D, bg, 1, (int32_t)right, 0, (int32_t)(W - right), H);
        }
        if (Dr.top > 0) {
            ImvaraBitmap_drawBox(D, bg, 1, Dr.left, 0, Dr.width, Dr.top);
        }
        if (bottom < H) {
            ImvaraBitmap_drawBox(D, bg, 1, Dr.left, (int32_t)bottom, Dr.width, (int32_t)(H - bottom));
        }
    }
    if (outD) {
        *outD = Dr;
    }
    if (outS) {
        *outS = Sr;
    }
    return result;
}

int ImvaraBitmap_transform(ImvaraBitmap *D, ImvaraBitmap *S, ImvaraFormatOptions *options)
{
    ImvaraDecoderState *st = ImvaraDecoderState_create(options);
    // Stop here on failure: a null state would make the decode use a default one and drop the
    // options.
    if (!st) {
        return -1;
    }
    int r = ImvaraBitmap_decode(D, S, st, nullptr, nullptr);
    ImvaraDecoderState_release(st);
    return r;
}

JovTensor *ImvaraBitmap_toTensor(ImvaraBitmap *b, int32_t width, int32_t height)
{
    if (!b || width == 0 || height == 0) {
        return nullptr;
    }
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    if (w <= 0 || h <= 0) {
        return nullptr;
    }
    // A negative size keeps the bitmap's own: -1 by 320 on a 640 by 480 bitmap gives 640 by 320.
    if (width < 0) {
        width = w;
    }
    if (height < 0) {
        height = h;
    }
    if (width == w && height == h) {
        ImvaraBitmap_retain(b);
        JovTensor *t = ImvaraBitmap_convertToTensor(b, 3, 0.0f, 1.0f);
        ImvaraBitmap_release(b);
        return t;
    }
    FormatOptionsRef options(ImvaraFormatOptions_create());
    ImvaraFormatOptions *o = options.get();
    if (!o) {
        return nullptr;
    }
    ImvaraFormatOptions_setScaleMode(o, 1);
    // The box must keep the size asked for; a resized target would lose the grey margins.
    ImvaraFormatOptions_setResizeTarget(o, 0);
    BitmapRef boxRef(ImvaraBitmap_createMemory(ImvaraBitmap_getColormode(b)));
    ImvaraBitmap *box = boxRef.get();
    JovTensor *t = nullptr;
    if (box && ImvaraBitmap_resize(box, width, height) == 0) {
        const uint8_t grey[4] = {128, 128, 128, 255};
        uint32_t word;
        memcpy(&word, grey, 4);
        ImvaraBitmap_setBackground(box, word);
        // Success is a row count rather than 0.
        if (ImvaraBitmap_transform(box, b, o) >= 0) {
            t = ImvaraBitmap_convertToTensor(box, 3, 0.0f, 1.0f);
        }
    }
    return t;
}

} // extern "C"
