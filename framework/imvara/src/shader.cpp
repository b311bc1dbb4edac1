/*
 * shader.cpp -- the colour shader: an ordered list of colour effects (each
 * folded into a 768-entry lookup table, plus a per-pixel saturation) and
 * overlay effects (a row of another bitmap composed onto every row). Colour
 * effects act on the colour channels of the row's mode, never on alpha.
 */
#include "bitmap_internal.h"

#include <imvara/guard.hpp>

#include <jovsal/list.h>
#include <jovsal/mem.h>
#include <jovsal/stream.h>

#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

// Collects image adjustments in a list and applies them in list order to pixel rows, in place, so
// a later effect sees the output of an earlier one. The setters only accumulate integer parameters
// in the colour effect at the end of the list and mark it dirty; applyRow rebuilds the lookup
// table on the first row that finds the mark. An overlay ends that run, so the next setter starts
// a new colour effect after it. The list holds the effects by reference, and an effect owns its
// table and curves and holds a reference to its overlay bitmap.
constexpr const char *kTagShader = "imvara::pixelshader";

} // namespace

struct ImvaraShaderEffect {
    // 1 is a colour effect and 2 an overlay. applyRow passes over 0, the state after init, and
    // fails on other values.
    int32_t kind;
    // Nonzero when table no longer matches the parameters. Code that changes a field buildTable
    // reads must set it, or rows keep using the old table.
    int32_t dirty;
    ImvaraBitmap *overlay;
    int32_t composeMode;
    // Exposure, contrast and saturation are fixed point with 1024 for 1.0, while brightness is in
    // steps of a byte value. Zero switches off exposure, brightness, contrast and temperature, but
    // a saturation of zero means grey.
    int32_t exposure, brightness, contrast, temperature, saturation;
    int32_t lumaWeights[3];
    // Three runs of 256 bytes, for red, green and blue in that order whatever the byte order of
    // the row. While it is null, applyRow skips the lookup.
    uint8_t *table;
    uint8_t *curves;
};

struct ImvaraShader {
    JovList *effects;
    int32_t colourCount, overlayCount;
};

namespace {

void *effectInit(void *object)
{
    ImvaraShaderEffect *e = (ImvaraShaderEffect *)object;
    memset(e, 0, sizeof *e);
    e->composeMode = 2;
    e->saturation = 1024;
    // The three weights add up to 1024, so the shift by 10 in applyRow keeps a grey pixel at its
    // own value: 255 in all channels gives a luma of 255.
    e->lumaWeights[0] = 306;
    e->lumaWeights[1] = 601;
    e->lumaWeights[2] = 117;
    return e;
}

void effectDestroy(void *object)
{
    ImvaraShaderEffect *e = (ImvaraShaderEffect *)object;
    if (e->overlay) {
        ImvaraBitmap_release(e->overlay);
    }
    JovMem_free(e->table);
    JovMem_free(e->curves);
    e->overlay = nullptr;
    e->table = e->curves = nullptr;
}

void *shaderInit(void *object)
{
    ImvaraShader *s = (ImvaraShader *)object;
    memset(s, 0, sizeof *s);
    s->effects = JovList_create();
    if (!s->effects) {
        return nullptr;
    }
    JovList_setType(s->effects, ImvaraShaderEffect_prototype());
    return s;
}

void shaderDestroy(void *object)
{
    ImvaraShader *s = (ImvaraShader *)object;
    if (s->effects) {
        JovList_release(s->effects);
    }
    s->effects = nullptr;
}

inline uint8_t clamp255(int64_t v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Folds exposure, temperature, brightness, contrast and curves, in this fixed order, into one
// lookup per channel. The order of the setter calls within one effect therefore does not matter.
// Saturation stays out because it mixes channels, which a table per channel cannot express.
void buildTable(ImvaraShaderEffect *e)
{
    JovMem_free(e->table);
    e->table = nullptr;
    e->dirty = 0;
    uint8_t *t = (uint8_t *)JovMem_malloc(1024);
    if (!t) {
        return;
    }
    // A tint of 255 in all channels is neutral, since i * 255 / 255 gives i back.
    int32_t R0 = 255, G0 = 255, B0 = 255;
    if (e->temperature != 0) {
        uint32_t c = Imvara_colorTemperature(e->temperature);
        R0 = Imvara_colorRed(c);
        G0 = Imvara_colorGreen(c);
        B0 = Imvara_colorBlue(c);
    }
    for (int i = 0; i < 256; i++) {
        int64_t r, g, b;
        if (e->exposure != 0) {
            // Keeping the input within 1 to 254 avoids dividing by zero at black, and lets the
            // curve move white, which would otherwise stay fixed at 1.
            double y = (double)(i < 1 ? 1 : (i > 254 ? 254 : i)) / 255.0;
            // A logistic curve: exposure shifts the log-odds of the brightness, so results
            // approach black and white without crossing them. With exposure 1024, input 128 gives
            // x of about 0.681 and v = 173. The branches for 0 and 1 take the cases where the
            // exponential overflows or vanishes.
            double x = 1.0 / (1.0 + (1.0 / y - 1.0) * exp(-0.75 * e->exposure / 1024.0));
            if (x <= 0) {
                r = g = b = 0;
            } else if (x >= 1) {
                r = R0;
                g = G0;
                b = B0;
            } else {
                int64_t v = (int64_t)(x * 255);
                r = R0 * v / 255;
                g = G0 * v / 255;
                b = B0 * v / 255;
            }
        } else {
            r = (int64_t)i * R0 / 255;
            g = (int64_t)i * G0 / 255;
            b = (int64_t)i * B0 / 255;
        }
        if (e->brightness != 0) {
            r = clamp255(e->brightness + r);
            g = clamp255(e->brightness + g);
            b = clamp255(e->brightness + b);
        }
        if (e->contrast != 0) {
            int64_t a = e->contrast;
            // Scales the distance from 128. A contrast of 1024 keeps every value, 512 moves 200 to
            // (512 * 200 + 512 * 128) >> 10 = 164, and 2048 moves 100 to 72.
            r = clamp255((a * r + (1024 - a) * 128) >> 10);
            g = clamp255((a * g + (1024 - a) * 128) >> 10);
            b = clamp255((a * b + (1024 - a) * 128) >> 10);
        }
        if (e->curves) {
            // The curves come last and are indexed by the results so far, so these must lie within
            // 0 to 255 here; the clamps above keep them there.
            r = e->curves[r];
            g = e->curves[256 + g];
            b = e->curves[512 + b];
        }
        t[i] = (uint8_t)r;
        t[256 + i] = (uint8_t)g;
        t[512 + i] = (uint8_t)b;
    }
    e->table = t;
}

/* Offsets of red, green and blue in a pixel of the mode; false when the
 * mode has no three colour bytes. */
bool colourOffsets(int mode, int bpp, int off[3])
{
    switch (mode) {
    case 1:
    case 5:
    case 9:
    case 11:
    case 27:
        off[0] = 0;
        off[1] = 1;
        off[2] = 2;
        return true;
    case 2:
    case 6:
    case 12:
        off[0] = 2;
        off[1] = 1;
        off[2] = 0;
        return true;
    case 3:
    case 7:
    case 10:
        off[0] = 1;
        off[1] = 2;
        off[2] = 3;
        return true;
    case 4:
    case 8:
        off[0] = 3;
        off[1] = 2;
        off[2] = 1;
        return true;
    default:
        if (bpp == 3 || bpp == 4) {
            off[0] = 0;
            off[1] = 1;
            off[2] = 2;
            return true;
        }
        return false;
    }
}

// Borrowed pointer to the newest effect, or null for an empty or missing list.
ImvaraShaderEffect *lastEffect(ImvaraShader *s)
{
    return s && s->effects ? (ImvaraShaderEffect *)JovList_peekLast(s->effects) : nullptr;
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(ImvaraShaderEffect, "ImvaraShaderEffect", sizeof(ImvaraShaderEffect), effectInit,
                    effectDestroy, nullptr)
JOVSAL_CLASS_DEFINE(ImvaraShader, "ImvaraShader", sizeof(ImvaraShader), shaderInit, shaderDestroy, nullptr)

ImvaraShader *ImvaraShader_create(void)
{
    return ImvaraShader_allocate();
}
ImvaraShaderEffect *ImvaraShaderEffect_create(void)
{
    return ImvaraShaderEffect_allocate();
}

int ImvaraShader_isinstance(void *object)
{
    return object && JovClassObject_isinstanceof(object, ImvaraShader_prototype());
}

int ImvaraShaderEffect_isinstance(void *object)
{
    return object && JovClassObject_isinstanceof(object, ImvaraShaderEffect_prototype());
}

// The counters follow the kind at the time of the call, so kind must be set before the effect is
// added.
int ImvaraShader_addEffect(ImvaraShader *s, ImvaraShaderEffect *e)
{
    if (!s || !s->effects || !e) {
        return -1;
    }
    if (!JovList_append(s->effects, e)) {
        return -1;
    }
    if (e->kind == 1) {
        s->colourCount++;
    } else if (e->kind == 2) {
        s->overlayCount++;
    }
    return 0;
}

// Gives the colour effect that the setters modify: the last one in the list if it is a colour
// effect, otherwise a new one appended here. The result is borrowed from the list, so callers must
// not release it.
ImvaraShaderEffect *ImvaraShader_colorEffect(ImvaraShader *s)
{
    ImvaraShaderEffect *last = lastEffect(s);
    if (last && last->kind == 1) {
        return last;
    }
    if (!s) {
        return nullptr;
    }
    ImvaraShaderEffect *e = ImvaraShaderEffect_create();
    if (!e) {
        return nullptr;
    }
    e->kind = 1;
    int r = ImvaraShader_addEffect(s, e);
    ImvaraShaderEffect_release(e); /* the list holds it now */
    return r == 0 ? e : nullptr;
}

int ImvaraShader_saturation(ImvaraShader *s, float x)
{
    ImvaraShaderEffect *e = ImvaraShader_colorEffect(s);
    if (!e || !isfinite(x)) {
        return -1;
    }
    // Saturation multiplies where the other adjustments add: two calls with 0.5 take 1024 to 512
    // and then 256. Bounding the product as a double keeps the conversion to int32_t in range.
    e->saturation = (int32_t)fmax(fmin((double)e->saturation * x, 1e9), -1e9);
    e->dirty = 1;
    return 0;
}

// Generates a setter that adds to the value already stored, so repeated calls build up. An
// exposure of 0.5 adds 512, a brightness of 0.5 adds 127 after truncation. The bound applies
// before the cast, which would be undefined for doubles outside int32_t.
#define ADDITIVE_EFFECT(Name, field, scale)                                                                  \
    int ImvaraShader_##Name(ImvaraShader *s, float x)                                                        \
    {                                                                                                        \
        ImvaraShaderEffect *e = ImvaraShader_colorEffect(s);                                                 \
        if (!e || !isfinite(x))                                                                              \
            return -1;                                                                                       \
        e->field += (int32_t)fmax(fmin((double)x * scale, 1e9), -1e9);                                       \
        e->dirty = 1;                                                                                        \
        return 0;                                                                                            \
    }
ADDITIVE_EFFECT(exposure, exposure, 1024)
ADDITIVE_EFFECT(contrast, contrast, 1024)
ADDITIVE_EFFECT(brightness, brightness, 255)

int ImvaraShader_temperature(ImvaraShader *s, float k)
{
    ImvaraShaderEffect *e = ImvaraShader_colorEffect(s);
    if (!e) {
        return -1;
    }
    int32_t t;
    // Written as a negated test so that NaN lands here too, along with zero and negative values.
    // The result replaces the earlier temperature instead of adding to it.
    if (!(k > 0)) {
        t = 6500;
    } else if (k < 1000) {
        t = 1000;
    } else if (k > 20000) {
        t = 20000;
    } else {
        t = (int32_t)(k + 0.5f);
    }
    e->temperature = t;
    JovLog_print(JOVLOG_DEBUG, kTagShader, "T = %d Tf=%g", t, (double)k);
    e->dirty = 1;
    return 0;
}

int ImvaraShader_warmth(ImvaraShader *s, float x)
{
    float k;
    if (!(x > -1)) {
        k = 1000;
    } else if (x <= 0) {
        k = 6500 + 5500 * x;
    } else if (x < 1) {
        k = 6500 + 13500 * x;
    } else {
        k = 20000;
    }
    return ImvaraShader_temperature(s, k);
}

// Always appends a new effect, even after another colour effect. Setters called next find it last
// in the list and join it, and buildTable applies their values ahead of the curves.
int ImvaraShader_loadCurves(ImvaraShader *s, Jstream *stream)
{
    if (!s || !s->effects || !stream || !Jstream_isReadable(stream)) {
        return -1;
    }
    imvara::MemBlock<uint8_t> curves((uint8_t *)JovMem_malloc(768));
    if (!curves) {
        return -1;
    }
    // The whole block must arrive before an effect is created, so a short stream leaves the shader
    // unchanged.
    if (Jstream_readBlock(stream, curves.get(), 768) != 768) {
        return -1;
    }
    imvara::Owned<ImvaraShaderEffect, ImvaraShaderEffect_release> e(ImvaraShaderEffect_create());
    if (!e) {
        return -1;
    }
    e.get()->kind = 1;
    e.get()->dirty = 1;
    e.get()->curves = curves.take(); /* the effect frees its curves */
    return ImvaraShader_addEffect(s, e.get());
}

int ImvaraShader_addOverlay(ImvaraShader *s, ImvaraBitmap *bitmap, int mode)
{
    if (!s || !s->effects || !bitmap) {
        return -1;
    }
    ImvaraShaderEffect *e = ImvaraShaderEffect_create();
    if (!e) {
        return -1;
    }
    e->kind = 2;
    // The effect takes its own reference, which effectDestroy gives back; that also covers the
    // case where adding fails and the release below drops the effect.
    e->overlay = ImvaraBitmap_retain(bitmap);
    e->composeMode = mode;
    int r = ImvaraShader_addEffect(s, e);
    ImvaraShaderEffect_release(e);
    return r;
}

int ImvaraShader_getEffectCount(ImvaraShader *s)
{
    return s && s->effects ? (int)JovList_getSize(s->effects) : 0;
}

int ImvaraShader_getOverlayCount(ImvaraShader *s)
{
    return s ? s->overlayCount : 0;
}

// Runs the effects over one row and stops at the first failure, with the changes of earlier
// effects left in the row. A null shader counts as success.
int ImvaraShader_applyRow(ImvaraShader *s, void *row, int32_t count, int mode, int32_t width, int32_t rows,
                          int32_t offset, int32_t index)
{
    if (!s || !s->effects) {
        return 0;
    }
    uint8_t *p = (uint8_t *)row;
    for (JovListNode *n = JovList_getFirst(s->effects); n; n = JovList_getNext(s->effects, n)) {
        ImvaraShaderEffect *e = (ImvaraShaderEffect *)JovList_getValue(n);
        if (!e) {
            continue;
        }
        // Holds the effect while it is in use, so it outlives a removal from the list. The release
        // after the branches must be reached on every path, which is why failures go through
        // result instead of returning.
        ImvaraShaderEffect_retain(e);
        int result = 0;
        if (e->kind == 1) {
            int bpp = ImvaraColormode_getBytesPerPixel(mode);
            int off[3];
            if ((bpp != 3 && bpp != 4) || !colourOffsets(mode, bpp, off)) {
                JovLog_print(JOVLOG_ERROR, kTagShader, "color pixel shader failed, bpp out of range: %d",
                             bpp);
                result = -1;
            } else {
                if (e->dirty) {
                    buildTable(e);
                }
                int32_t sat = e->saturation;
                const int32_t *wgt = e->lumaWeights;
                for (int32_t i = 0; i < count; i++) {
                    uint8_t *px = p + (size_t)i * bpp;
                    uint8_t &r = px[off[0]], &g = px[off[1]], &b = px[off[2]];
                    if (sat != 1024) {
                        // Luma is taken before any channel is written, because r, g and b refer to
                        // the row's own bytes.
                        int64_t Y = ((int64_t)wgt[0] * r + (int64_t)wgt[1] * g + (int64_t)wgt[2] * b) >> 10;
                        if (sat == 0) {
                            r = g = b = (uint8_t)Y;
                        } else {
                            // Blends each channel with luma. With saturation 512, the pixel 200,
                            // 100, 50 has Y = 124 and becomes 162, 112, 87. Values above 1024 push
                            // channels away from luma, so the clamp is needed.
                            int64_t t = Y * (1024 - sat);
                            r = clamp255((t + (int64_t)sat * r) >> 10);
                            g = clamp255((t + (int64_t)sat * g) >> 10);
                            b = clamp255((t + (int64_t)sat * b) >> 10);
                        }
                    }
                    if (e->table) {
                        r = e->table[r];
                        g = e->table[256 + g];
                        b = e->table[512 + b];
                    }
                }
            }
        } else if (e->kind == 2) {
            if (e->overlay) {
                // The size and pixels are read only between lock and unlock; a failed lock is not
                // paired with an unlock.
                if (ImvaraBitmap_lock(e->overlay) < 0) {
                    result = -1;
                } else {
                    int32_t H = ImvaraBitmap_getHeight(e->overlay);
                    // Stretches the overlay's height over the image's rows, first to first and
                    // last to last: with 5 rows and H = 3, index 2 gives row 1 and index 4 gives
                    // row 2. A single row uses row 0, which avoids dividing by zero. The 64-bit
                    // product cannot overflow.
                    int32_t oy = rows > 1 ? (int32_t)((int64_t)index * (H - 1) / (rows - 1)) : 0;
                    const uint8_t *buf = (const uint8_t *)ImvaraBitmap_getReadBuffer(e->overlay);
                    if (buf && H > 0 && oy >= 0 && oy < H) {
                        Imvara_composeRow(p, mode, width - offset,
                                          buf + (int64_t)oy * ImvaraBitmap_getPitch(e->overlay),
                                          ImvaraBitmap_getColormode(e->overlay),
                                          ImvaraBitmap_getWidth(e->overlay), e->composeMode);
                    }
                    ImvaraBitmap_unlock(e->overlay);
                }
            }
        } else if (e->kind != 0) {
            result = -1;
        }
        ImvaraShaderEffect_release(e);
        if (result < 0) {
            return -1;
        }
    }
    return 0;
}

int ImvaraShader_applyToBitmap(ImvaraBitmap *b, ImvaraShader *s)
{
    // Checked first, so an empty or null shader succeeds without locking, even for a null bitmap.
    if (ImvaraShader_getEffectCount(s) == 0) {
        return 0;
    }
    if (!b || ImvaraBitmap_lock(b) < 0) {
        return -1;
    }
    uint8_t *buf = (uint8_t *)ImvaraBitmap_getBuffer(b);
    int32_t w = ImvaraBitmap_getWidth(b), h = ImvaraBitmap_getHeight(b);
    // A missing buffer is an error only when there are rows to process.
    int result = buf || h == 0 ? 0 : -1;
    // Stops at the first failing row; rows already processed keep their changes, and the unlock
    // below still runs.
    for (int32_t i = 0; i < h && result == 0; i++) {
        result = ImvaraShader_applyRow(s, buf + (int64_t)i * b->pitch, w, b->colormode, w, h, 0, i);
    }
    ImvaraBitmap_unlock(b);
    return result;
}

} // extern "C"
