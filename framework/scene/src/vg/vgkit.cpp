/*
 * vgkit.cpp -- the vector kit's context: frames, the state stack,
 * transforms, colours and paints, image calls and the path commands, and
 * the fill and stroke calls that hand geometry to the renderer. Flattening
 * and the triangle geometry are in vgkit_tess.cpp, text in vgkit_font.cpp.
 */
#include "vgkit_int.h"

#include <jovsal/assert.h>

#include <cmath>
#include <new>

using vgk::State;

namespace {

constexpr float kPi = 3.14159265358979323846f;
/* Bezier weight of a quarter circle. */
constexpr float kKappa90 = 0.5522847493f;

float clampf(float a, float lo, float hi) { return a < lo ? lo : (a > hi ? hi : a); }

bool finite(float v) { return std::isfinite(v); }

// These factors compute source + destination * (1 - source alpha), which is source-over for
// colours already multiplied by their alpha. VgkColor is not premultiplied, so that multiplication
// has to happen before blending.
VgkCompositeOpState sourceOver()
{
    return {VGK_ONE, VGK_ONE_MINUS_SRC_ALPHA, VGK_ONE, VGK_ONE_MINUS_SRC_ALPHA};
}

// A plain colour is stored as a gradient whose two ends are equal, so fills and strokes need only
// one kind of paint. The memset clears any image id or extent left by an earlier gradient or
// pattern.
void setPaintColor(VgkPaint *p, VgkColor color)
{
    std::memset(p, 0, sizeof(*p));
    vgkTransformIdentity(p->xform);
    p->radius = 0.0f;
    p->feather = 1.0f;
    p->innerColor = color;
    p->outerColor = color;
}

/* Appends commands (transforming their points by the state's transform);
 * a failed append marks the path failed so that fill and stroke refuse it. */
void appendCommands(VgkContext *ctx, float *vals, int nvals)
{
    State *st = vgk::state(ctx);
    if (static_cast<int>(vals[0]) != vgk::kClose && static_cast<int>(vals[0]) != vgk::kWinding) {
        ctx->commandX = vals[nvals - 2];
        ctx->commandY = vals[nvals - 1];
    }
    // Walks the packed list by command size: move and line take 3 floats, a cubic 7, a winding 2
    // and a close 1. Points are transformed in place as they are recorded, so a later change of
    // transform does not move what is already in the path.
    for (int i = 0; i < nvals;) {
        int cmd = static_cast<int>(vals[i]);
        int points = cmd == vgk::kMoveTo || cmd == vgk::kLineTo ? 1 : (cmd == vgk::kBezierTo ? 3 : 0);
        for (int k = 0; k < points; ++k) {
            float *p = &vals[i + 1 + 2 * k];
            vgkTransformPoint(&p[0], &p[1], st->xform, p[0], p[1]);
        }
        i += 1 + (cmd == vgk::kWinding ? 1 : 2 * points);
    }
    // The sum is made in long long so that a huge path cannot overflow int before reserve sees the
    // size. After a failure the flag stays set until vgkBeginPath or vgkBeginFrame, so a path with
    // a gap in it is not drawn.
    if (!ctx->commands.reserve(static_cast<long long>(ctx->commands.count) + nvals)) {
        ctx->commandsFailed = true;
        return;
    }
    std::memcpy(ctx->commands.data + ctx->commands.count, vals, sizeof(float) * nvals);
    ctx->commands.count += nvals;
    ctx->cacheValid = false;
}

/* The average scale of a transform, used for stroke widths. */
float averageScale(const float *t)
{
    // The signs drop out in the squares, so a mirrored transform still gives a positive scale. A
    // pure rotation gives 1, and a scale of 2 by 4 gives 3.
    float sx = std::sqrt(t[0] * t[0] + t[2] * t[2]);
    float sy = std::sqrt(t[1] * t[1] + t[3] * t[3]);
    return (sx + sy) * 0.5f;
}

// Keeps the tolerances constant in device pixels while coordinates are logical: a ratio of 2 gives
// tessTol 0.125, distTol 0.005 and a fringe of 0.5. The ratio must be positive; vgkBeginFrame
// replaces bad values before calling.
void setDevicePixelRatio(VgkContext *ctx, float ratio)
{
    ctx->tessTol = 0.25f / ratio;
    ctx->distTol = 0.01f / ratio;
    ctx->fringeWidth = 1.0f / ratio;
    ctx->devicePxRatio = ratio;
}

// One colour channel of the HSL conversion: it rises from m1 to m2 over the first sixth of the
// turn, holds m2 up to one half, falls back by two thirds and then stays at m1. A single
// correction by 1 is enough because vgkHSLA passes a hue in 0..1 shifted by at most a third.
float hue(float h, float m1, float m2)
{
    if (h < 0) {
        h += 1;
    }
    if (h > 1) {
        h -= 1;
    }
    if (h < 1.0f / 6.0f) {
        return m1 + (m2 - m1) * h * 6.0f;
    }
    if (h < 3.0f / 6.0f) {
        return m2;
    }
    if (h < 4.0f / 6.0f) {
        return m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
    }
    return m1;
}

/* The fill or stroke paint with the global alpha applied to its colours. */
VgkPaint withAlpha(const VgkPaint &paint, float alpha)
{
    // Works on a copy: scaling the paint in the state itself would make it fainter with every
    // draw.
    VgkPaint p = paint;
    p.innerColor.a *= alpha;
    p.outerColor.a *= alpha;
    return p;
}

} // namespace

/* ---- context and frames ---- */

VgkContext *vgkCreateInternal(const VgkParams *params)
{
    if (params == nullptr) {
        return nullptr;
    }
    VgkContext *ctx = new (std::nothrow) VgkContext;
    if (ctx == nullptr) {
        return nullptr;
    }
    // The record is copied, so the caller's may go away, but userPtr must outlive the context.
    // Only renderCreate and renderDelete are tested for null here; the other operations are called
    // directly and must be filled in.
    ctx->params = *params;
    // vgkReset writes into the current state, so the stack needs one entry before it is called.
    ctx->nstates = 1;
    vgkReset(ctx);
    setDevicePixelRatio(ctx, 1.0f);
    // The failure path goes through vgkDeleteInternal, so renderDelete must cope with a renderer
    // whose create did not succeed.
    if (ctx->params.renderCreate == nullptr || ctx->params.renderCreate(ctx->params.userPtr) == 0) {
        vgkDeleteInternal(ctx);
        return nullptr;
    }
    return ctx;
}

// Ends things in order: the font stash while the renderer still exists, then the renderer, then
// the context that holds the operation record.
void vgkDeleteInternal(VgkContext *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    vgkFontStashDelete(ctx->fontStash);
    if (ctx->params.renderDelete != nullptr) {
        ctx->params.renderDelete(ctx->params.userPtr);
    }
    delete ctx;
}

// Points into the context, so the result is valid only until vgkDeleteInternal, and writing
// through it changes what later calls use.
VgkParams *vgkInternalParams(VgkContext *ctx) { return &ctx->params; }

void vgkBeginFrame(VgkContext *ctx, float windowWidth, float windowHeight, float devicePixelRatio)
{
    // With the count at 0, vgkSave copies nothing and just opens the bottom state, which vgkReset
    // then fills. Saves left unmatched in the last frame are dropped this way.
    ctx->nstates = 0;
    vgkSave(ctx);
    vgkReset(ctx);
    // A NaN fails every comparison, so `<= 0` alone would let it through to the divisions in
    // setDevicePixelRatio.
    if (!finite(devicePixelRatio) || devicePixelRatio <= 0.0f) {
        devicePixelRatio = 1.0f;
    }
    setDevicePixelRatio(ctx, devicePixelRatio);
    if (!finite(windowWidth) || !finite(windowHeight)) {
        windowWidth = windowHeight = 0.0f;
    }
    ctx->params.renderViewport(ctx->params.userPtr, windowWidth, windowHeight, devicePixelRatio);
    // A path left from the previous frame is discarded, along with its failure mark.
    ctx->commands.clear();
    ctx->commandsFailed = false;
    ctx->cacheValid = false;
}

// Neither this nor vgkEndFrame touches the state stack or the recorded path; the next
// vgkBeginFrame resets both.
void vgkCancelFrame(VgkContext *ctx) { ctx->params.renderCancel(ctx->params.userPtr); }

void vgkEndFrame(VgkContext *ctx) { ctx->params.renderFlush(ctx->params.userPtr); }

/* ---- state ---- */

void vgkSave(VgkContext *ctx)
{
    // The path is not part of the state: only paints, styles, transform, scissor and text settings
    // are pushed, and commands recorded between a save and its restore remain.
    if (ctx->nstates >= vgk::kMaxStates) {
        return;
    }
    if (ctx->nstates > 0) {
        ctx->states[ctx->nstates] = ctx->states[ctx->nstates - 1];
    }
    ctx->nstates++;
}

void vgkRestore(VgkContext *ctx)
{
    // The bottom entry is kept so that there is a current state for the setters and draw calls to
    // use.
    if (ctx->nstates <= 1) {
        return;
    }
    ctx->nstates--;
}

void vgkReset(VgkContext *ctx)
{
    State *st = vgk::state(ctx);
    // Must come first: whatever is not set below, such as the scissor's transform, is left at
    // zero.
    std::memset(st, 0, sizeof(*st));
    setPaintColor(&st->fill, vgkRGBA(255, 255, 255, 255));
    setPaintColor(&st->stroke, vgkRGBA(0, 0, 0, 255));
    st->composite = sourceOver();
    st->shapeAntiAlias = 1;
    st->strokeWidth = 1.0f;
    st->miterLimit = 10.0f;
    st->lineCap = VGK_BUTT;
    st->lineJoin = VGK_MITER;
    st->alpha = 1.0f;
    vgkTransformIdentity(st->xform);
    // The memset left 0 here, which is a scissor of no size rather than the "none" that a negative
    // extent stands for.
    st->scissor.extent[0] = -1.0f;
    st->scissor.extent[1] = -1.0f;
    st->fontSize = 16.0f;
    st->textAlign = VGK_ALIGN_LEFT | VGK_ALIGN_BASELINE;
    // Font ids run from 0, so a fresh state selects the first font made.
    st->fontId = 0;
}

void vgkShapeAntiAlias(VgkContext *ctx, int enabled) { vgk::state(ctx)->shapeAntiAlias = enabled; }

// The width is kept in user units and scaled only in vgkStroke, by the transform in force then.
// Negative and non-finite widths become 0, which vgkStroke turns into a line of zero alpha.
void vgkStrokeWidth(VgkContext *ctx, float width)
{
    vgk::state(ctx)->strokeWidth = finite(width) && width > 0.0f ? width : 0.0f;
}

void vgkMiterLimit(VgkContext *ctx, float limit)
{
    vgk::state(ctx)->miterLimit = finite(limit) && limit > 0.0f ? limit : 0.0f;
}

void vgkLineCap(VgkContext *ctx, int cap) { vgk::state(ctx)->lineCap = cap; }

void vgkLineJoin(VgkContext *ctx, int join) { vgk::state(ctx)->lineJoin = join; }

// Kept apart from the paints and multiplied in when drawing, so it makes no difference whether
// alpha or colour is set first. A non-finite value counts as opaque.
void vgkGlobalAlpha(VgkContext *ctx, float alpha)
{
    vgk::state(ctx)->alpha = finite(alpha) ? clampf(alpha, 0.0f, 1.0f) : 1.0f;
}

void vgkGlobalCompositeBlendFuncSeparate(VgkContext *ctx, int srcRGB, int dstRGB, int srcAlpha, int dstAlpha)
{
    vgk::state(ctx)->composite = {srcRGB, dstRGB, srcAlpha, dstAlpha};
}

void vgkStrokeColor(VgkContext *ctx, VgkColor color) { setPaintColor(&vgk::state(ctx)->stroke, color); }

// Fixes the paint to the transform current at this call: later translations or rotations move new
// path points but not the gradient or pattern. Set the transform before the paint if they are to
// move together.
void vgkStrokePaint(VgkContext *ctx, VgkPaint paint)
{
    State *st = vgk::state(ctx);
    st->stroke = paint;
    vgkTransformMultiply(st->stroke.xform, st->xform);
}

void vgkFillColor(VgkContext *ctx, VgkColor color) { setPaintColor(&vgk::state(ctx)->fill, color); }

// Bound to the current transform at the time of the call, as in vgkStrokePaint.
void vgkFillPaint(VgkContext *ctx, VgkPaint paint)
{
    State *st = vgk::state(ctx);
    st->fill = paint;
    vgkTransformMultiply(st->fill.xform, st->xform);
}

/* ---- transforms ---- */

void vgkTransformIdentity(float *t)
{
    t[0] = 1.0f;
    t[1] = 0.0f;
    t[2] = 0.0f;
    t[3] = 1.0f;
    t[4] = 0.0f;
    t[5] = 0.0f;
}

// Leaves in t the transform that applies t first and s second: a translation by (10, 0) followed
// by a scale of 2 gives t[4] = 10 * 2 = 20. The even entries wait in temporaries because the odd
// ones still read their old values. t and s must be different arrays, since writing t[1] would
// change the s[1] read next.
void vgkTransformMultiply(float *t, const float *s)
{
    float t0 = t[0] * s[0] + t[1] * s[2];
    float t2 = t[2] * s[0] + t[3] * s[2];
    float t4 = t[4] * s[0] + t[5] * s[2] + s[4];
    t[1] = t[0] * s[1] + t[1] * s[3];
    t[3] = t[2] * s[1] + t[3] * s[3];
    t[5] = t[4] * s[1] + t[5] * s[3] + s[5];
    t[0] = t0;
    t[2] = t2;
    t[4] = t4;
}

// The products are taken in double to lose less when they nearly cancel. A determinant within 1e-6
// of zero counts as singular, so a uniform scale under about 0.001 is refused; inv still gets a
// usable identity for callers that ignore the result. inv and t must not overlap, as t is read
// after inv is first written.
int vgkTransformInverse(float *inv, const float *t)
{
    double det = static_cast<double>(t[0]) * t[3] - static_cast<double>(t[2]) * t[1];
    if (det > -1e-6 && det < 1e-6) {
        vgkTransformIdentity(inv);
        return 0;
    }
    double invdet = 1.0 / det;
    inv[0] = static_cast<float>(t[3] * invdet);
    inv[2] = static_cast<float>(-t[2] * invdet);
    // The inverse translation, already passed through the inverted matrix: for a scale of 2 with
    // offset (10, 0) the determinant is 4 and this gives -20 / 4 = -5.
    inv[4] = static_cast<float>((static_cast<double>(t[2]) * t[5] - static_cast<double>(t[3]) * t[4]) * invdet);
    inv[1] = static_cast<float>(-t[1] * invdet);
    inv[3] = static_cast<float>(t[0] * invdet);
    inv[5] = static_cast<float>((static_cast<double>(t[1]) * t[4] - static_cast<double>(t[0]) * t[5]) * invdet);
    return 1;
}

// The source point comes in by value, so dx and dy may point at the very variables passed as sx
// and sy; appendCommands relies on this.
void vgkTransformPoint(float *dx, float *dy, const float *t, float sx, float sy)
{
    *dx = sx * t[0] + sy * t[2] + t[4];
    *dy = sx * t[1] + sy * t[3] + t[5];
}

/* Prepends t to the state's transform: t applies first. */
static void premultiply(VgkContext *ctx, const float *t)
{
    // The product is built in a local array because vgkTransformMultiply overwrites its first
    // operand and needs the two kept apart. After a translation by (10, 0) and then a scale of 2,
    // the point (1, 0) is scaled to 2 and then moved to 12.
    State *st = vgk::state(ctx);
    float s[6];
    std::memcpy(s, t, sizeof(s));
    vgkTransformMultiply(s, st->xform);
    std::memcpy(st->xform, s, sizeof(s));
}

void vgkResetTransform(VgkContext *ctx) { vgkTransformIdentity(vgk::state(ctx)->xform); }

// The six values map a point to (a*x + c*y + e, b*x + d*y + f).
void vgkTransform(VgkContext *ctx, float a, float b, float c, float d, float e, float f)
{
    const float t[6] = {a, b, c, d, e, f};
    premultiply(ctx, t);
}

void vgkTranslate(VgkContext *ctx, float x, float y)
{
    const float t[6] = {1, 0, 0, 1, x, y};
    premultiply(ctx, t);
}

// The angle is in radians. A quarter turn takes (1, 0) to (0, 1), so positive angles turn
// clockwise on a screen whose y runs down.
void vgkRotate(VgkContext *ctx, float angle)
{
    float cs = std::cos(angle), sn = std::sin(angle);
    const float t[6] = {cs, sn, -sn, cs, 0, 0};
    premultiply(ctx, t);
}

void vgkScale(VgkContext *ctx, float x, float y)
{
    const float t[6] = {x, 0, 0, y, 0, 0};
    premultiply(ctx, t);
}

// xform must have room for six floats; it receives a copy, so changing it leaves the state alone.
void vgkCurrentTransform(VgkContext *ctx, float *xform) { std::memcpy(xform, vgk::state(ctx)->xform, 6 * sizeof(float)); }

float vgkDegToRad(float deg) { return deg / 180.0f * 3.1415927f; }

float vgkRadToDeg(float rad) { return rad / 3.1415927f * 180.0f; }

/* ---- colours and paints ---- */

VgkColor vgkRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Components are taken as given, without clamping to 0..1.
VgkColor vgkRGBAf(float r, float g, float b, float a) { return {r, g, b, a}; }

VgkColor vgkHSLA(float h, float s, float l, unsigned char a)
{
    // fmod keeps the sign of its argument, hence the correction: -0.25 stays -0.25 and becomes
    // 0.75.
    h = std::fmod(h, 1.0f);
    if (h < 0.0f) {
        h += 1.0f;
    }
    s = clampf(s, 0.0f, 1.0f);
    l = clampf(l, 0.0f, 1.0f);
    // m2 is the largest and m1 the smallest channel value, with the lightness midway between. Hue
    // 0, saturation 1 and lightness 0.5 give m2 = 1 and m1 = 0, so red comes out as 1 and green
    // and blue as 0. The clamps below absorb rounding.
    float m2 = l <= 0.5f ? (l * (1 + s)) : (l + s - l * s);
    float m1 = 2 * l - m2;
    VgkColor col = {clampf(hue(h + 1.0f / 3.0f, m1, m2), 0.0f, 1.0f), clampf(hue(h, m1, m2), 0.0f, 1.0f),
                    clampf(hue(h - 1.0f / 3.0f, m1, m2), 0.0f, 1.0f), a / 255.0f};
    return col;
}

VgkPaint vgkLinearGradient(VgkContext *, float sx, float sy, float ex, float ey, VgkColor icol, VgkColor ocol)
{
    /* The gradient runs along the paint's y axis over a long box whose
     * feather is the gradient length. */
    const float large = 1e5f;
    VgkPaint p;
    std::memset(&p, 0, sizeof(p));
    float dx = ex - sx, dy = ey - sy;
    float d = std::sqrt(dx * dx + dy * dy);
    // Start and end that coincide give no direction and would divide by zero, so the gradient then
    // points down the y axis.
    if (d > 0.0001f) {
        dx /= d;
        dy /= d;
    } else {
        dx = 0;
        dy = 1;
    }
    // Maps the paint's y axis onto the unit direction (dx, dy) and its x axis onto the
    // perpendicular.
    p.xform[0] = dy;
    p.xform[1] = -dx;
    p.xform[2] = dx;
    p.xform[3] = dy;
    // The box centre sits far behind the start, so that its leading edge falls midway between
    // start and end. From (0, 0) to (100, 0) the centre is at x = -100000, the half extent is
    // 100050 and the edge is at x = 50; a feather of 100 around it spans 0 to 100.
    p.xform[4] = sx - dx * large;
    p.xform[5] = sy - dy * large;
    p.extent[0] = large;
    p.extent[1] = large + d * 0.5f;
    p.radius = 0.0f;
    // At least 1, so that a very short gradient does not end up with a zero feather.
    p.feather = d > 1.0f ? d : 1.0f;
    p.innerColor = icol;
    p.outerColor = ocol;
    return p;
}

VgkPaint vgkRadialGradient(VgkContext *, float cx, float cy, float inr, float outr, VgkColor icol, VgkColor ocol)
{
    // The circle is a box whose half extents equal its corner radius. Its edge lies midway between
    // the two radii and the feather is their difference: radii 20 and 60 give an edge at 40 and a
    // ramp of 40, thus from 20 to 60.
    float r = (inr + outr) * 0.5f;
    float f = outr - inr;
    VgkPaint p;
    std::memset(&p, 0, sizeof(p));
    vgkTransformIdentity(p.xform);
    p.xform[4] = cx;
    p.xform[5] = cy;
    p.extent[0] = r;
    p.extent[1] = r;
    p.radius = r;
    p.feather = f > 1.0f ? f : 1.0f;
    p.innerColor = icol;
    p.outerColor = ocol;
    return p;
}

VgkPaint vgkBoxGradient(VgkContext *, float x, float y, float w, float h, float r, float f, VgkColor icol,
                        VgkColor ocol)
{
    VgkPaint p;
    std::memset(&p, 0, sizeof(p));
    vgkTransformIdentity(p.xform);
    // The paint's origin is the box centre and its extents are half sizes: x = 10 with w = 100
    // gives a centre of 60 and an extent of 50.
    p.xform[4] = x + w * 0.5f;
    p.xform[5] = y + h * 0.5f;
    p.extent[0] = w * 0.5f;
    p.extent[1] = h * 0.5f;
    p.radius = r;
    p.feather = f > 1.0f ? f : 1.0f;
    p.innerColor = icol;
    p.outerColor = ocol;
    return p;
}

VgkPaint vgkImagePattern(VgkContext *, float cx, float cy, float w, float h, float angle, int image, float alpha)
{
    VgkPaint p;
    std::memset(&p, 0, sizeof(p));
    float cs = std::cos(angle), sn = std::sin(angle);
    // Here the origin is the pattern's corner (cx, cy), about which it turns, and the extents are
    // the full w and h, unlike the half sizes of the gradients.
    p.xform[0] = cs;
    p.xform[1] = sn;
    p.xform[2] = -sn;
    p.xform[3] = cs;
    p.xform[4] = cx;
    p.xform[5] = cy;
    p.extent[0] = w;
    p.extent[1] = h;
    p.image = image;
    // White leaves the image's own colours unchanged when multiplied in; only the alpha has an
    // effect.
    p.innerColor = p.outerColor = vgkRGBAf(1, 1, 1, alpha);
    return p;
}

/* ---- images ---- */

int vgkCreateImageRGBA(VgkContext *ctx, int w, int h, int imageFlags, const unsigned char *data)
{
    if (w <= 0 || h <= 0) {
        return 0;
    }
    return ctx->params.renderCreateTexture(ctx->params.userPtr, VGK_TEXTURE_RGBA, w, h, imageFlags, data);
}

// Replaces the whole image at the size the renderer reports for it, so data must cover all of
// that. An id the renderer does not know is ignored.
void vgkUpdateImage(VgkContext *ctx, int image, const unsigned char *data)
{
    int w = 0, h = 0;
    if (ctx->params.renderGetTextureSize(ctx->params.userPtr, image, &w, &h) == 0) {
        return;
    }
    ctx->params.renderUpdateTexture(ctx->params.userPtr, image, 0, 0, w, h, data);
}

void vgkImageSize(VgkContext *ctx, int image, int *w, int *h)
{
    *w = *h = 0;
    // The sizes were zeroed first because the renderer's result is not checked: an unknown id
    // leaves them at 0.
    ctx->params.renderGetTextureSize(ctx->params.userPtr, image, w, h);
}

void vgkDeleteImage(VgkContext *ctx, int image) { ctx->params.renderDeleteTexture(ctx->params.userPtr, image); }

/* ---- paths ---- */

void vgkBeginPath(VgkContext *ctx)
{
    // Filling or stroking does not consume the path, so one path can be filled and then stroked;
    // this call is what discards it and clears an earlier failure.
    ctx->commands.clear();
    ctx->commandsFailed = false;
    ctx->cacheValid = false;
}

void vgkMoveTo(VgkContext *ctx, float x, float y)
{
    // The command code travels as a float in the same array as the coordinates, and appendCommands
    // casts it back.
    float vals[] = {static_cast<float>(vgk::kMoveTo), x, y};
    appendCommands(ctx, vals, 3);
}

void vgkLineTo(VgkContext *ctx, float x, float y)
{
    float vals[] = {static_cast<float>(vgk::kLineTo), x, y};
    appendCommands(ctx, vals, 3);
}

void vgkBezierTo(VgkContext *ctx, float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    float vals[] = {static_cast<float>(vgk::kBezierTo), c1x, c1y, c2x, c2y, x, y};
    appendCommands(ctx, vals, 7);
}

void vgkQuadTo(VgkContext *ctx, float cx, float cy, float x, float y)
{
    /* The last point is kept in world space: bring it back to the current
     * user space to raise the quadratic to a cubic there. */
    float inv[6];
    float x0 = ctx->commandX, y0 = ctx->commandY;
    vgkTransformInverse(inv, vgk::state(ctx)->xform);
    vgkTransformPoint(&x0, &y0, inv, x0, y0);
    // A cubic equals the quadratic when its control points lie two thirds of the way from each end
    // to the quadratic's control point. With ends (0, 0) and (30, 30) and control (30, 0) they are
    // (20, 0) and (30, 10).
    float vals[] = {static_cast<float>(vgk::kBezierTo),
                    x0 + 2.0f / 3.0f * (cx - x0), y0 + 2.0f / 3.0f * (cy - y0),
                    x + 2.0f / 3.0f * (cx - x), y + 2.0f / 3.0f * (cy - y), x, y};
    appendCommands(ctx, vals, 7);
}

void vgkArcTo(VgkContext *ctx, float x1, float y1, float x2, float y2, float radius)
{
    // An arc to a corner needs a point to come from, so on an empty path the call does nothing.
    if (ctx->commands.count == 0) {
        return;
    }
    float inv[6];
    float x0 = ctx->commandX, y0 = ctx->commandY;
    vgkTransformInverse(inv, vgk::state(ctx)->xform);
    vgkTransformPoint(&x0, &y0, inv, x0, y0);
    float dx0 = x0 - x1, dy0 = y0 - y1, dx1 = x2 - x1, dy1 = y2 - y1;
    float l0 = std::sqrt(dx0 * dx0 + dy0 * dy0), l1 = std::sqrt(dx1 * dx1 + dy1 * dy1);
    float tol = ctx->distTol;
    /* Degenerate corners and radii become a straight line to the corner. */
    if (l0 < tol || l1 < tol || !(radius >= tol)) {
        vgkLineTo(ctx, x1, y1);
        return;
    }
    dx0 /= l0;
    dy0 /= l0;
    dx1 /= l1;
    dy1 /= l1;
    // With both legs as unit vectors leading away from the corner, their dot product is the cosine
    // of the corner angle. The clamp matters because rounding can push it just past 1, where acos
    // gives NaN.
    float cosA = dx0 * dx1 + dy0 * dy1;
    float a = std::acos(clampf(cosA, -1.0f, 1.0f));
    // The distance from the corner to the points where the circle touches the legs; at a right
    // angle the tangent is 1 and d equals the radius.
    float d = radius / std::tan(a / 2.0f);
    // Legs that fold back on each other or run straight on have no useful rounding circle. The
    // negated comparison also catches a NaN angle.
    if (!(a > 1e-4f) || a > kPi - 1e-4f || d > 10000.0f) {
        vgkLineTo(ctx, x1, y1);
        return;
    }
    // The sign tells which way the path turns, and so on which side of the first leg the centre
    // lies. For legs from (0, 0) to (100, 0) to (100, 100) with radius 10, cross is 1, the centre
    // is (90, 10) and the arc runs clockwise from -90 to 0 degrees, from (90, 0) to (100, 10).
    float cross = dx1 * dy0 - dx0 * dy1;
    float cx, cy, a0, a1;
    int dir;
    if (cross > 0.0f) {
        cx = x1 + dx0 * d + dy0 * radius;
        cy = y1 + dy0 * d + -dx0 * radius;
        a0 = std::atan2(dx0, -dy0);
        a1 = std::atan2(-dx1, dy1);
        dir = VGK_CW;
    } else {
        cx = x1 + dx0 * d + -dy0 * radius;
        cy = y1 + dy0 * d + dx0 * radius;
        a0 = std::atan2(-dx0, dy0);
        a1 = std::atan2(dx1, -dy1);
        dir = VGK_CCW;
    }
    // The path is not empty here, so vgkArc first draws a line to the start of the arc, which
    // supplies the straight part of the first leg.
    vgkArc(ctx, cx, cy, radius, a0, a1, dir);
}

void vgkClosePath(VgkContext *ctx)
{
    float vals[] = {static_cast<float>(vgk::kClose)};
    appendCommands(ctx, vals, 1);
}

void vgkPathWinding(VgkContext *ctx, int dir)
{
    float vals[] = {static_cast<float>(vgk::kWinding), static_cast<float>(dir)};
    appendCommands(ctx, vals, 2);
}

void vgkArc(VgkContext *ctx, float cx, float cy, float r, float a0, float a1, int dir)
{
    // Bad angles would otherwise reach the cast to int below. Marking the path failed makes the
    // whole path undrawable, not just this arc.
    if (!finite(a0) || !finite(a1) || !finite(r)) {
        ctx->commandsFailed = true;
        return;
    }
    /* The sweep, positive clockwise on screen (y down), at most a full turn. */
    float da = a1 - a0;
    // Brings the sweep to the sign of the direction by adding whole turns: clockwise from 270 to 0
    // degrees starts as -270 and becomes 90. A difference of a full turn or more is drawn as
    // exactly one turn.
    if (dir == VGK_CW) {
        if (std::fabs(da) >= kPi * 2) {
            da = kPi * 2;
        } else {
            while (da < 0.0f) {
                da += kPi * 2;
            }
        }
    } else {
        if (std::fabs(da) >= kPi * 2) {
            da = -kPi * 2;
        } else {
            while (da > 0.0f) {
                da -= kPi * 2;
            }
        }
    }
    // One cubic for each quarter turn begun, since a single cubic follows a longer arc poorly: 100
    // degrees gives two pieces of 50, a full turn four. The limit of 5 leaves room for rounding.
    int ndivs = static_cast<int>(std::ceil(std::fabs(da) / (kPi * 0.5f)));
    ndivs = ndivs < 1 ? 1 : (ndivs > 5 ? 5 : ndivs);
    float hda = (da / static_cast<float>(ndivs)) / 2.0f;
    // The length of the control arms relative to the radius, from half the angle of one piece. For
    // a quarter turn the half angle is 45 degrees and the result is about 0.5523, the value of
    // kKappa90.
    float kappa = std::fabs(4.0f / 3.0f * (1.0f - std::cos(hda)) / std::sin(hda));
    if (dir == VGK_CCW) {
        // Flips the arms so that they point along the direction of travel when the angle
        // decreases.
        kappa = -kappa;
    }
    float px = 0, py = 0, ptanx = 0, ptany = 0;
    for (int i = 0; i <= ndivs; i++) {
        float a = a0 + da * (static_cast<float>(i) / static_cast<float>(ndivs));
        float dx = std::cos(a), dy = std::sin(a);
        float x = cx + dx * r, y = cy + dy * r;
        float tanx = -dy * r * kappa, tany = dx * r * kappa;
        if (i == 0) {
            // Joins the arc to an existing path with a straight line; on an empty path it starts a
            // new sub-path.
            if (ctx->commands.count > 0) {
                vgkLineTo(ctx, x, y);
            } else {
                vgkMoveTo(ctx, x, y);
            }
        } else {
            // The first control point extends the previous point along its tangent and the second
            // reaches back from the new point, so neighbouring pieces meet without a kink.
            vgkBezierTo(ctx, px + ptanx, py + ptany, x - tanx, y - tany, x, y);
        }
        px = x;
        py = y;
        ptanx = tanx;
        ptany = tany;
    }
}

/* Rectangles and ellipses run counter-clockwise on screen: solid by default. */
void vgkRect(VgkContext *ctx, float x, float y, float w, float h)
{
    // The corners go down the left side first, then along the bottom. A negative width or height,
    // but not both, reverses the turning direction.
    float vals[] = {static_cast<float>(vgk::kMoveTo), x, y, static_cast<float>(vgk::kLineTo), x, y + h,
                    static_cast<float>(vgk::kLineTo), x + w, y + h, static_cast<float>(vgk::kLineTo), x + w, y,
                    static_cast<float>(vgk::kClose)};
    appendCommands(ctx, vals, 13);
}

void vgkRoundedRect(VgkContext *ctx, float x, float y, float w, float h, float r)
{
    vgkRoundedRectVarying(ctx, x, y, w, h, r, r, r, r);
}

void vgkRoundedRectVarying(VgkContext *ctx, float x, float y, float w, float h, float radTopLeft,
                           float radTopRight, float radBottomRight, float radBottomLeft)
{
    // Negative radii count as small too, so a rectangle with no visible rounding uses the shorter
    // path.
    if (radTopLeft < 0.1f && radTopRight < 0.1f && radBottomRight < 0.1f && radBottomLeft < 0.1f) {
        vgkRect(ctx, x, y, w, h);
        return;
    }
    float halfw = std::fabs(w) * 0.5f, halfh = std::fabs(h) * 0.5f;
    float sx = w < 0 ? -1.0f : 1.0f, sy = h < 0 ? -1.0f : 1.0f;
    // Caps each radius at half the side so that neighbouring corners cannot overlap, separately
    // per axis: radius 15 in a 100 by 20 box gives 15 across and 10 down. The signs make the
    // corners point inward for negative sizes, and a NaN radius becomes 0.
    auto limit = [&](float r, float &rx, float &ry) {
        r = r > 0.0f ? r : 0.0f;
        rx = sx * (r < halfw ? r : halfw);
        ry = sy * (r < halfh ? r : halfh);
    };
    float rxBL, ryBL, rxBR, ryBR, rxTR, ryTR, rxTL, ryTL;
    limit(radBottomLeft, rxBL, ryBL);
    limit(radBottomRight, rxBR, ryBR);
    limit(radTopRight, rxTR, ryTR);
    limit(radTopLeft, rxTL, ryTL);
    // The control points below are measured from the box corner, not from the end of the curve,
    // hence the complement of kKappa90.
    const float k = 1 - kKappa90;
    float vals[] = {
        static_cast<float>(vgk::kMoveTo), x, y + ryTL,
        static_cast<float>(vgk::kLineTo), x, y + h - ryBL,
        static_cast<float>(vgk::kBezierTo), x, y + h - ryBL * k, x + rxBL * k, y + h, x + rxBL, y + h,
        static_cast<float>(vgk::kLineTo), x + w - rxBR, y + h,
        static_cast<float>(vgk::kBezierTo), x + w - rxBR * k, y + h, x + w, y + h - ryBR * k, x + w, y + h - ryBR,
        static_cast<float>(vgk::kLineTo), x + w, y + ryTR,
        static_cast<float>(vgk::kBezierTo), x + w, y + ryTR * k, x + w - rxTR * k, y, x + w - rxTR, y,
        static_cast<float>(vgk::kLineTo), x + rxTL, y,
        static_cast<float>(vgk::kBezierTo), x + rxTL * k, y, x, y + ryTL * k, x, y + ryTL,
        static_cast<float>(vgk::kClose)};
    appendCommands(ctx, vals, static_cast<int>(sizeof(vals) / sizeof(vals[0])));
}

void vgkEllipse(VgkContext *ctx, float cx, float cy, float rx, float ry)
{
    const float k = kKappa90;
    // Four quarter curves from the leftmost point through the bottom, the right and the top, each
    // with arms of kKappa90 times the radius.
    float vals[] = {static_cast<float>(vgk::kMoveTo), cx - rx, cy,
                    static_cast<float>(vgk::kBezierTo), cx - rx, cy + ry * k, cx - rx * k, cy + ry, cx, cy + ry,
                    static_cast<float>(vgk::kBezierTo), cx + rx * k, cy + ry, cx + rx, cy + ry * k, cx + rx, cy,
                    static_cast<float>(vgk::kBezierTo), cx + rx, cy - ry * k, cx + rx * k, cy - ry, cx, cy - ry,
                    static_cast<float>(vgk::kBezierTo), cx - rx * k, cy - ry, cx - rx, cy - ry * k, cx - rx, cy,
                    static_cast<float>(vgk::kClose)};
    appendCommands(ctx, vals, static_cast<int>(sizeof(vals) / sizeof(vals[0])));
}

void vgkCircle(VgkContext *ctx, float cx, float cy, float r) { vgkEllipse(ctx, cx, cy, r, r); }

/* ---- drawing ---- */

int vgkFill(VgkContext *ctx)
{
    State *st = vgk::state(ctx);
    if (ctx->commandsFailed || !vgk::flattenPaths(ctx)) {
        return -1;
    }
    // Smoothing needs both the renderer's setting and the state's; otherwise a fringe of 0 is
    // passed to the geometry step.
    bool aa = ctx->params.edgeAntiAlias && st->shapeAntiAlias;
    if (!vgk::expandFill(ctx, aa ? ctx->fringeWidth : 0.0f, VGK_MITER, 2.4f)) {
        return -1;
    }
    // An empty path is a success with nothing to draw, so the renderer is not called.
    if (ctx->paths.count == 0) {
        return 0;
    }
    VgkPaint paint = withAlpha(st->fill, st->alpha);
    ctx->params.renderFill(ctx->params.userPtr, &paint, st->composite, &st->scissor, ctx->fringeWidth, ctx->bounds,
                           ctx->paths.data, ctx->paths.count);
    return 0;
}

int vgkStroke(VgkContext *ctx)
{
    State *st = vgk::state(ctx);
    // Uses the transform at the time of stroking, while the points carry the one in force when
    // they were recorded. A width of 2 under a scale of 3 becomes 6.
    float scale = averageScale(st->xform);
    float strokeWidth = clampf(st->strokeWidth * scale, 0.0f, 10000.0f);
    // clampf limits infinity but lets NaN through, since both of its comparisons are false; a
    // transform holding bad numbers is refused here.
    if (!finite(strokeWidth)) {
        return -1;
    }
    VgkPaint paint = withAlpha(st->stroke, st->alpha);
    if (strokeWidth < ctx->fringeWidth) {
        /* A line thinner than a pixel is drawn one pixel wide and fainter. */
        float alpha = clampf(strokeWidth / ctx->fringeWidth, 0.0f, 1.0f);
        // The coverage is squared: a width of 0.5 with a fringe of 1 is drawn 1 wide at a quarter
        // of its alpha.
        paint.innerColor.a *= alpha * alpha;
        paint.outerColor.a *= alpha * alpha;
        strokeWidth = ctx->fringeWidth;
    }
    if (ctx->commandsFailed || !vgk::flattenPaths(ctx)) {
        return -1;
    }
    bool aa = ctx->params.edgeAntiAlias && st->shapeAntiAlias;
    // The geometry step takes the half width, while renderStroke below gets the full one.
    if (!vgk::expandStroke(ctx, strokeWidth * 0.5f, aa ? ctx->fringeWidth : 0.0f, st->lineCap, st->lineJoin,
                           st->miterLimit)) {
        return -1;
    }
    if (ctx->paths.count == 0) {
        return 0;
    }
    ctx->params.renderStroke(ctx->params.userPtr, &paint, st->composite, &st->scissor, ctx->fringeWidth,
                             strokeWidth, ctx->paths.data, ctx->paths.count);
    return 0;
}

void vgkInternalTextState(VgkContext *ctx, VgkPaint *paint, VgkCompositeOpState *op, VgkScissor *scissor,
                          float *fringe, float *ratio)
{
    // Hands out copies, so the text code may alter the paint without disturbing the state. None of
    // the output pointers may be null.
    State *st = vgk::state(ctx);
    *paint = withAlpha(st->fill, st->alpha);
    *op = st->composite;
    *scissor = st->scissor;
    *fringe = ctx->fringeWidth;
    *ratio = ctx->devicePxRatio;
}

void vgkInternalFontState(VgkContext *ctx, int *font, float *size, int *align)
{
    State *st = vgk::state(ctx);
    *font = st->fontId;
    *size = st->fontSize;
    *align = st->textAlign;
}

void vgkFontSize(VgkContext *ctx, float size)
{
    // A bad size leaves the previous one in force, unlike vgkStrokeWidth, which falls back to 0.
    if (finite(size) && size > 0.0f) {
        vgk::state(ctx)->fontSize = size;
    }
}

void vgkFontFaceId(VgkContext *ctx, int font) { vgk::state(ctx)->fontId = font; }

void vgkTextAlign(VgkContext *ctx, int align) { vgk::state(ctx)->textAlign = align; }

// Gives the address of the context's own pointer, so that the font code can store the stash there
// on first use; vgkDeleteInternal releases it.
VgkFontStash **vgkInternalFontStash(VgkContext *ctx) { return &ctx->fontStash; }

void vgkLastStats(VgkContext *ctx, VgkStats *stats) { *stats = ctx->stats; }
