/*
 * geometry.cpp -- the decoder state and the decode geometry: the source
 * region from the anchors, the fitting of a region into a target size for
 * every scale mode (to the float and double rounding the decoders share),
 * and the bounding box of a rotated target. Float-to-integer conversions
 * saturate, so no non-finite or huge value reaches an undefined cast.
 */
#include "imvara_internal.h"

#include <math.h>
#include <string.h>

namespace imvara {
// Kind 1 marks a pair in source pixels and kind 2 a pair of fractions of the source size;
// computeRegion keeps its defaults for other kinds.
void optionsAnchors(ImvaraFormatOptions *o, int *originKind, float origin[2], int *extentKind,
                    float extent[2]);
}

using namespace imvara;

// The state owns one reference to its options and one to its bitmap, both given up in
// stateDestroy. The source rectangle starts at (0, 0), and setSourceSize keeps its sizes from
// being negative or NaN.
struct ImvaraDecoderState {
    ImvaraRect source;
    ImvaraFormatOptions *options;
    ImvaraBitmap *bitmap;
};

namespace {

void *stateInit(void *object)
{
    // Zeroed pointers let stateDestroy run on a state whose options were never set, as when
    // ImvaraDecoderState_create fails halfway.
    memset(object, 0, sizeof(ImvaraDecoderState));
    return object;
}

void stateDestroy(void *object)
{
    ImvaraDecoderState *s = (ImvaraDecoderState *)object;
    if (s->options) {
        ImvaraFormatOptions_release(s->options);
    }
    if (s->bitmap) {
        ImvaraBitmap_release(s->bitmap);
    }
    s->options = nullptr;
    s->bitmap = nullptr;
}

/* Truncation toward zero into int32, saturating; NaN gives 0. */
int32_t truncInt(double v)
{
    // NaN compares unequal to itself; without this test it would slip past both limits below and
    // reach the cast.
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

/* Halves away from zero, saturating. */
int32_t nearestInt(double v)
{
    return truncInt(round(v));
}

/* A float rectangle rounded to pixels and clipped to (0, 0, w, h). */
void roundToPixels(const ImvaraRect &f, int32_t w, int32_t h, ImvaraRectI *out)
{
    // The two edges are rounded, not the size, so neighbouring regions meet without gap or
    // overlap. The sum is made in double to avoid a further float rounding.
    int64_t left = nearestInt(f.x), right = nearestInt((double)f.x + f.width);
    int64_t top = nearestInt(f.y), bottom = nearestInt((double)f.y + f.height);
    // A region with some extent keeps at least one pixel: x 10.1 with width 0.2 rounds to edges 10
    // and 10, yet gets width 1. The 64-bit type holds the difference even between saturated edges.
    int64_t width = f.width > 0 ? (right == left ? 1 : right - left) : 0;
    int64_t height = f.height > 0 ? (bottom == top ? 1 : bottom - top) : 0;
    ImvaraRectI r, bounds;
    ImvaraRectI_set(&r, (int32_t)left, (int32_t)top, (int32_t)(width > INT32_MAX ? INT32_MAX : width),
                    (int32_t)(height > INT32_MAX ? INT32_MAX : height));
    ImvaraRectI_set(&bounds, 0, 0, w, h);
    if (ImvaraRectI_isEmpty(&r) || ImvaraRectI_isEmpty(&bounds)) {
        ImvaraRectI_reset(out);
    } else {
        ImvaraRectI_computeIntersection(out, &r, &bounds);
    }
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(ImvaraDecoderState, "ImvaraDecoderState", sizeof(ImvaraDecoderState), stateInit,
                    stateDestroy, nullptr)

int ImvaraDecoderState_isinstance(void *object)
{
    return object && JovClassObject_isinstanceof(object, ImvaraDecoderState_prototype());
}

ImvaraDecoderState *ImvaraDecoderState_create(ImvaraFormatOptions *options)
{
    ImvaraDecoderState *s = ImvaraDecoderState_allocate();
    if (!s) {
        return nullptr;
    }
    if (ImvaraDecoderState_setOptions(s, options) < 0) {
        ImvaraDecoderState_release(s);
        return nullptr;
    }
    return s;
}

ImvaraDecoderState *ImvaraDecoderState_createDefault(void)
{
    return ImvaraDecoderState_create(nullptr);
}

int ImvaraDecoderState_setOptions(ImvaraDecoderState *s, ImvaraFormatOptions *options)
{
    if (!s) {
        return -1;
    }
    // The new reference is taken before the old one is dropped, so setting the same object again
    // cannot free it, and a failure leaves the previous options in place. Null asks for a fresh
    // default object.
    ImvaraFormatOptions *o = options ? ImvaraFormatOptions_retain(options) : ImvaraFormatOptions_create();
    if (!o) {
        return -1;
    }
    if (s->options) {
        ImvaraFormatOptions_release(s->options);
    }
    s->options = o;
    return 0;
}

// The pointer is borrowed: no reference is added, and a later setOptions or the release of the
// state may end its life.
ImvaraFormatOptions *ImvaraDecoderState_getOptions(ImvaraDecoderState *s)
{
    return s ? s->options : nullptr;
}

int ImvaraDecoderState_setSourceSize(ImvaraDecoderState *s, float width, float height)
{
    if (!s) {
        return -1;
    }
    s->source.x = s->source.y = 0;
    // Written so that NaN also fails the comparison and becomes 0.
    s->source.width = width > 0 ? width : 0;
    s->source.height = height > 0 ? height : 0;
    return 0;
}

float ImvaraDecoderState_getSourceWidth(ImvaraDecoderState *s)
{
    return s ? s->source.width : 0.0f;
}

float ImvaraDecoderState_getSourceHeight(ImvaraDecoderState *s)
{
    return s ? s->source.height : 0.0f;
}

// Decoders call this after setSourceSize, so the hook can read the size, and before computing
// geometry, so its changes to the options count. They give up on a nonzero answer; having no hook
// counts as success.
int ImvaraDecoderState_prepare(ImvaraDecoderState *s)
{
    if (!s) {
        return 0;
    }
    ImvaraPrepareFunc hook = ImvaraFormatOptions_getPrepareHook(s->options);
    return hook ? hook(s->options, s) : 0;
}

const char *Imvara_scaleModeName(int mode)
{
    switch (mode) {
    case 0:
        return "none";
    case 1:
        return "letterbox";
    case 2:
        return "crop";
    case 3:
        return "stretch";
    case 129:
        return "halfquick";
    case 130:
        return "halfaverage";
    default:
        return "?";
    }
}

ImvaraRect *ImvaraFormatOptions_computeRegion(ImvaraFormatOptions *o, ImvaraRect *out, float w, float h)
{
    if (!out) {
        return nullptr;
    }
    float W = w > 0 ? w : 0, H = h > 0 ? h : 0;
    if (!isfinite(W)) {
        W = 0;
    }
    if (!isfinite(H)) {
        H = 0;
    }
    ImvaraRect full = {0, 0, W, H};
    if (!o || W <= 0 || H <= 0) {
        *out = full;
        return out;
    }
    int ok, ek;
    float origin[2], extent[2];
    optionsAnchors(o, &ok, origin, &ek, extent);
    float ox = 0, oy = 0, ew = W, eh = H;
    if (ok == 1) {
        ox = origin[0];
        oy = origin[1];
    } else if (ok == 2) {
        // A fractional origin is cut to a whole pixel, while a fractional extent below stays
        // unrounded: for W = 101, origin 0.25 gives 25 and extent 0.5 gives 50.5.
        ox = (float)truncInt((double)(origin[0] * W));
        oy = (float)truncInt((double)(origin[1] * H));
    }
    if (ek == 1) {
        ew = extent[0];
        eh = extent[1];
    } else if (ek == 2) {
        ew = W * extent[0];
        eh = H * extent[1];
    }
    ImvaraRect anchor = {ox, oy, ew, eh};
    ImvaraRect r;
    // Anchors may reach outside the source, so they are clipped to it: with W = 200, an origin of
    // 50 and the default extent span 50 to 250 and leave a width of 150.
    ImvaraRect_intersect(&r, &full, &anchor);
    // The negated tests also catch NaN sizes, so callers get either a region with positive size or
    // all zeros.
    if (!(r.width > 0) || !(r.height > 0)) {
        r = ImvaraRect{0, 0, 0, 0};
    }
    *out = r;
    return out;
}

ImvaraRectI *ImvaraFormatOptions_computeSourceRect(ImvaraFormatOptions *o, ImvaraRectI *out, int32_t width,
                                                   int32_t height)
{
    if (!out) {
        return nullptr;
    }
    int32_t w = width > 0 ? width : 0, h = height > 0 ? height : 0;
    ImvaraRect r;
    ImvaraFormatOptions_computeRegion(o, &r, (float)w, (float)h);
    // Large integers can round up when turned into float; clipping against the integer size
    // corrects that.
    roundToPixels(r, w, h, out);
    return out;
}

void ImvaraFormatOptions_computeTargetSize(ImvaraFormatOptions *o, ImvaraRectI *out, int32_t w, int32_t h)
{
    if (!out) {
        return;
    }
    int32_t W = w > 0 ? w : 0, H = h > 0 ? h : 0;
    *out = ImvaraRectI{0, 0, W, H};
    if (!o) {
        return;
    }
    float angle = ImvaraFormatOptions_getAngle(o);
    // The box grows only when the target may be resized and the adjust mode is 2; otherwise the
    // size stays as given.
    if (angle == 0 || !ImvaraFormatOptions_getResizeTarget(o) || ImvaraFormatOptions_getAdjustMode(o) != 2) {
        return;
    }
    if (!isfinite(angle)) {
        return; /* a non-finite angle is no rotation */
    }
    float theta = (float)((double)angle * M_PI / 180.0);
    float s = (float)sin((double)theta), c = (float)cos((double)theta);
    // Bounding box of the turned rectangle, with fractions cut off: 100 x 50 at 45 degrees gives
    // 150 * 0.7071 = 106.07, so 106 x 106.
    float fw = (float)W * fabsf(c) + (float)H * fabsf(s);
    float fh = (float)W * fabsf(s) + (float)H * fabsf(c);
    out->width = truncInt(fw);
    out->height = truncInt(fh);
}

// Picks the part S of region R to read and the rectangle D to fill in the target. A negative Wt or
// Ht means that no size is imposed. An empty result still answers 0, with zero sizes; -1 is for
// null pointers only.
int ImvaraFormatOptions_fit(ImvaraFormatOptions *o, const ImvaraRect *R, int32_t Wt, int32_t Ht,
                            ImvaraRect *S, ImvaraRectI *D)
{
    if (!R || !S || !D) {
        return -1;
    }
    *S = *R;
    // Without options the region is cropped to fill the target, at scale 1.
    int mode = o ? ImvaraFormatOptions_getScaleMode(o) : 2;
    float w = R->width, h = R->height;
    float wp = o ? w * ImvaraFormatOptions_getScaleX(o) : w;
    float hp = o ? h * ImvaraFormatOptions_getScaleY(o) : h;
    if (!(wp > 0) || !(hp > 0) || !isfinite(wp) || !isfinite(hp)) {
        S->width = S->height = 0;
        *D = ImvaraRectI{0, 0, 0, 0};
        return 0;
    }
    // Rounds the scaled size to whole pixels, then keeps it at 1 or more so that a tiny image does
    // not vanish and the divisions by nw and nh hold.
    int32_t nw = truncInt((double)wp + 0.5), nh = truncInt((double)hp + 0.5);
    if (nw == 0) {
        nw = 1;
    }
    if (nh == 0) {
        nh = 1;
    }
    // Each axis takes the caller's size first, then the options' size, then the scaled natural
    // size.
    int32_t tw =
        Wt >= 0 ? Wt : (o && ImvaraFormatOptions_getWidth(o) >= 0 ? ImvaraFormatOptions_getWidth(o) : nw);
    int32_t th =
        Ht >= 0 ? Ht : (o && ImvaraFormatOptions_getHeight(o) >= 0 ? ImvaraFormatOptions_getHeight(o) : nh);
    if (o) {
        int32_t maxW = ImvaraFormatOptions_getMaxWidth(o), maxH = ImvaraFormatOptions_getMaxHeight(o);
        int32_t minW = ImvaraFormatOptions_getMinWidth(o), minH = ImvaraFormatOptions_getMinHeight(o);
        // The minimum is applied after the maximum and so wins a conflict: a maximum of 50 with a
        // minimum of 80 gives 80. Negative limits are unset.
        if (maxW >= 0 && tw > maxW) {
            tw = maxW;
        }
        if (maxH >= 0 && th > maxH) {
            th = maxH;
        }
        if (minW >= 0 && tw < minW) {
            tw = minW;
        }
        if (minH >= 0 && th < minH) {
            th = minH;
        }
    }
    if (tw <= 0 || th <= 0) {
        S->width = S->height = 0;
        *D = ImvaraRectI{0, 0, 0, 0};
        return 0;
    }
    if (tw == nw && th == nh) {
        *D = ImvaraRectI{0, 0, tw, th};
        return 0;
    }
    if (mode == 0) {
        // Mode 0 never resizes beyond the scale factors, and treats each axis alone. Too large,
        // the middle is cut out: nw 200, tw 100 and w 200 give S width 100 at offset 50. Too
        // small, it is centred: nw 60 in tw 100 starts at 20.
        if (nw > tw) {
            D->left = 0;
            D->width = tw;
            float f = (float)tw / (float)nw;
            // The fraction is applied to the unscaled w, because S is measured in source pixels.
            S->width = f * w;
            S->x = (float)((1.0 - (double)f) * 0.5 * (double)w + (double)R->x);
        } else {
            D->left = (tw - nw) / 2;
            D->width = nw;
        }
        if (nh > th) {
            D->top = 0;
            D->height = th;
            float f = (float)th / (float)nh;
            S->height = f * h;
            S->y = (float)((1.0 - (double)f) * 0.5 * (double)h + (double)R->y);
        } else {
            D->top = (th - nh) / 2;
            D->height = nh;
        }
        return 0;
    }
    if (mode == 3) {
        *D = ImvaraRectI{0, 0, tw, th};
        return 0;
    }
    // Ratio of the two aspect ratios, above 1 when the region is wider than the target: 400 x 300
    // into 200 x 200 gives 1.333. Within a thousandth of 1 the shapes count as equal, which avoids
    // hairline bars or crops.
    float L = (wp * (float)th) / (hp * (float)tw);
    if (L >= 0.999f && L <= 1.001f) {
        *D = ImvaraRectI{0, 0, tw, th};
        return 0;
    }
    if (mode == 2) {
        *D = ImvaraRectI{0, 0, tw, th};
        // Trims the longer side about its middle: 400 x 300 into a square has L = 1.333, so S is
        // 300 wide and starts at 50.
        if (L > 1) {
            S->width = w / L;
            S->x = (w - w / L) * 0.5f + R->x;
        } else {
            S->height = L * h;
            S->y = (h - L * h) * 0.5f + R->y;
        }
        return 0;
    }
    if (mode == 1) {
        if (L > 1) {
            // Bars above and below: th = 200 and L = 1.333 give a margin of 25 and an end at 175,
            // so D is 150 high. A very flat image still gets one row.
            int32_t m = nearestInt(0.5f * ((float)th - (float)th / L));
            int32_t b = nearestInt((float)th - (float)m);
            *D = ImvaraRectI{0, m, tw, b > m ? b - m : 1};
        } else {
            int32_t m = nearestInt(0.5f * ((float)tw - L * (float)tw));
            int32_t b = nearestInt((float)tw - (float)m);
            *D = ImvaraRectI{m, 0, b > m ? b - m : 1, th};
        }
        return 0;
    }
    *D = ImvaraRectI{0, 0, tw, th};
    // Modes without a branch of their own, 129 and 130 among them, stretch the whole region over
    // the target.
    return 0;
}

int ImvaraFormatOptions_fitGeometry(ImvaraBitmap *b, ImvaraFormatOptions *o, float w, float h, ImvaraRect *S,
                                    ImvaraRectI *D)
{
    if (!S || !D) {
        return -1;
    }
    ImvaraRect R;
    ImvaraFormatOptions_computeRegion(o, &R, w > 0 ? w : 0, h > 0 ? h : 0);
    // The bitmap's size binds only when options exist and forbid resizing; otherwise D carries the
    // size the caller should give the bitmap.
    if (o && b && !ImvaraFormatOptions_getResizeTarget(o)) {
        return ImvaraFormatOptions_fit(o, &R, ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b), S, D);
    }
    return ImvaraFormatOptions_fit(o, &R, -1, -1, S, D);
}

int ImvaraBitmap_computeDecodeGeometry(ImvaraBitmap *b, ImvaraFormatOptions *o, int32_t w, int32_t h,
                                       ImvaraRectI *source, ImvaraRectI *D)
{
    ImvaraRect S;
    int r = ImvaraFormatOptions_fitGeometry(b, o, (float)w, (float)h, &S, D);
    // The source rectangle is optional, but D is required, since fitGeometry answers -1 without
    // it.
    if (r == 0 && source) {
        roundToPixels(S, w > 0 ? w : 0, h > 0 ? h : 0, source);
    }
    return r;
}

} // extern "C"
