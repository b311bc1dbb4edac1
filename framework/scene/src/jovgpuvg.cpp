/*
 * jovgpuvg.cpp -- JovGPUVG and JovGPUVGPaint: the class records, frames
 * that save the caller's GL state at the outermost begin and restore it at
 * end, cancel and release, the operation table over the vector kit, and
 * the colour packers. The kit's geometry is in vg/, its GL renderer in
 * vg_gl.cpp; images from files and text are in jovgpuvg_media.cpp.
 */
#include "scene/vg.h"
#include "jovgpuvg_int.h"

#include <jovgpu.h>
#include <jovsal/assert.h>

// Turns calls on a JovGPUVG into calls on the kit context it owns, checking arguments and
// converting colours on the way. Most operations start with VG_CTX, which declares ctx and returns
// -1 when there is none, so it must come before the first use of ctx in a function returning int.
// Begin, end, cancel and destroy share frameOpen and stateDepth, and they make GL calls
// themselves, so they need the drawing context current. Gradient and pattern calls only fill a
// JovGPUVGPaint; JovGPUVG_fillPaint then gives it to the kit. Colours travel as packed 32-bit
// values and are unpacked just before the kit call.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>

namespace {

/* What begin saved: which bindings exist depends on the context's version. */
void saveGLState(JovGPUVG *vg)
{
    // Cleared first because the version checks below may skip a query; a field left at 0 tells
    // restoreGLState that there is no name to rebind.
    vg->savedProgram = 0;
    vg->savedVertexArray = 0;
    vg->savedArrayBuffer = 0;
    vg->savedElementBuffer = 0;
    vg->savedUniformBuffer = 0;
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    GLint value = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    vg->savedProgram = static_cast<unsigned>(value);
    /* Vertex arrays exist from GL 3.0 / GL ES 3.0, uniform buffers from GL
     * 3.1 / GL ES 3.0: asking an older context would raise a GL error. */
    if (version >= 300) {
        // Cleared before each query so that one which writes nothing leaves 0 here and not the
        // name read by the query before it.
        value = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
        vg->savedVertexArray = static_cast<unsigned>(value);
    }
    // Versions count 100 per major number. A desktop 3.0 context (api 1, version 300) therefore
    // has its vertex array saved above but skips this query, while an ES 3.0 context (api 2,
    // version 300) takes both.
    if ((api == 2 && version >= 300) || (api == 1 && version >= 310)) {
        value = 0;
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &value);
        vg->savedUniformBuffer = static_cast<unsigned>(value);
    }
    value = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    vg->savedArrayBuffer = static_cast<unsigned>(value);
    value = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
    vg->savedElementBuffer = static_cast<unsigned>(value);
    vg->savedBlend = glIsEnabled(GL_BLEND) ? 1 : 0;
    vg->savedCullFace = glIsEnabled(GL_CULL_FACE) ? 1 : 0;
}

// Undoes one begin. Only the call that brings stateDepth down to 0 touches GL, and a call with
// nothing saved returns at once, so the saved fields are never applied twice for one save.
void restoreGLState(JovGPUVG *vg)
{
    if (vg->stateDepth <= 0) {
        return;
    }
    if (--vg->stateDepth > 0) {
        return;
    }
    /* A saved name is given back only while it still names its object: a
     * program deleted while in use (or a buffer deleted while bound) goes
     * for good once the frame's own program and buffers replace it, and
     * binding the stale name again would leave a GL error behind. Zero is
     * bound then, as GL itself does when a bound object is deleted. */
    glUseProgram(vg->savedProgram != 0 && glIsProgram(vg->savedProgram) ? vg->savedProgram : 0);
    if (vg->savedBlend) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    if (vg->savedCullFace) {
        glEnable(GL_CULL_FACE);
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (vg->savedVertexArray != 0 && glIsVertexArray(vg->savedVertexArray)) {
        glBindVertexArray(vg->savedVertexArray);
    }
    if (vg->savedArrayBuffer != 0 && glIsBuffer(vg->savedArrayBuffer)) {
        glBindBuffer(GL_ARRAY_BUFFER, vg->savedArrayBuffer);
    }
    // The element buffer binding is part of the bound vertex array's state, so this has to follow
    // the vertex array's rebinding; done earlier, it would change whichever array the frame left
    // bound.
    if (vg->savedElementBuffer != 0 && glIsBuffer(vg->savedElementBuffer)) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vg->savedElementBuffer);
    }
    if (vg->savedUniformBuffer != 0 && glIsBuffer(vg->savedUniformBuffer)) {
        glBindBuffer(GL_UNIFORM_BUFFER, vg->savedUniformBuffer);
    }
}

// Hands the record back untouched. JovGPUVG_beginFrame reads frameOpen and stateDepth before
// anything here has written them, so the allocation must deliver them as zero.
void *vgInit(void *object) { return object; }

// Takes things down in dependency order: an open frame is cancelled and the GL state given back,
// then the media side lets go while the kit context still exists, and the context goes last. A
// record whose context was never made has nothing to undo and returns early.
void vgDestroy(void *object)
{
    JovGPUVG *vg = static_cast<JovGPUVG *>(object);
    if (vg->ctx == nullptr) {
        return;
    }
    if (vg->frameOpen) {
        vgkCancelFrame(vg->ctx);
        restoreGLState(vg);
        vg->frameOpen = 0;
    }
    JovGPUVG_mediaRelease(vg);
    vgkDeleteInternal(vg->ctx);
    vg->ctx = nullptr;
}

void *paintInit(void *object) { return object; }

// Red sits in the top byte and alpha in the lowest, the order JovGPUVG_color packs. For example
// 0xFF800040 gives red 255, green 128, blue 0 and alpha 64; each cast drops the bits above its
// byte.
VgkColor unpack(uint32_t c)
{
    return vgkRGBA(static_cast<unsigned char>(c >> 24), static_cast<unsigned char>(c >> 16),
                   static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c));
}

int clampByte(int v) { return v <= 0 ? 0 : (v >= 255 ? 255 : v); }

// Maps 0..1 to 0..255, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128. The first test is written
// as a negation so that NaN also ends up as 0, and both limits are checked before the cast because
// converting an out-of-range float to int is undefined.
int floatByte(float v)
{
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= 1.0f) {
        return 255;
    }
    return clampByte(static_cast<int>(v * 255.0f + 0.5f));
}

/* Operations answer -1 for a missing object or kit context. */
#define VG_CTX(vg)                                                                                                   \
    VgkContext *ctx = (vg) != nullptr ? (vg)->ctx : nullptr;                                                         \
    if (ctx == nullptr) {                                                                                            \
        return -1;                                                                                                   \
    }

} // namespace

// Registers both record types with their hooks. A JovGPUVG needs vgDestroy to end its frame and
// delete its context, while a paint registers no destroy function.
JOVSAL_CLASS_DEFINE(JovGPUVG, "JovGPUVG", sizeof(JovGPUVG), vgInit, vgDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUVGPaint, "JovGPUVGPaint", sizeof(JovGPUVGPaint), paintInit, nullptr, nullptr)

JovGPUVG *JovGPUVG_create(void)
{
    JovGPUVG *vg = JovGPUVG_allocate();
    if (vg == nullptr) {
        return nullptr;
    }
    vg->ctx = JovGPUVG_createGLBackend(JOVGPUVG_ANTIALIAS | JOVGPUVG_STENCIL_STROKES);
    // The record is released through the normal path even though it is only half built; ctx is
    // null at this point, which is the case vgDestroy returns early on.
    if (vg->ctx == nullptr) {
        JovGPUVG_release(vg);
        return nullptr;
    }
    return vg;
}

JovGPUVGPaint *JovGPUVGPaint_create(void) { return JovGPUVGPaint_allocate(); }

// Opens a frame, saving the caller's GL state only when none is held yet.
int JovGPUVG_beginFrame(JovGPUVG *vg, float width, float height, float ratio)
{
    VG_CTX(vg);
    // A begin during an open frame drops that frame and starts afresh without saving again, since
    // a second save would overwrite the state the caller had before the first begin. stateDepth
    // stays at 1, so begin, begin, end still restores once.
    if (vg->frameOpen) {
        vgkCancelFrame(ctx);
    } else if (vg->stateDepth == 0) {
        saveGLState(vg);
        vg->stateDepth = 1;
    } else {
        vg->stateDepth++;
    }
    vgkBeginFrame(ctx, width, height, ratio);
    vg->frameOpen = 1;
    return 0;
}

int JovGPUVG_endFrame(JovGPUVG *vg)
{
    VG_CTX(vg);
    // The kit finishes its frame before the restore, so that whatever GL state it changes while
    // doing so is covered too. With no frame open this does nothing and still answers 0, so a
    // stray end is harmless to the saved state.
    if (vg->frameOpen) {
        vgkEndFrame(ctx);
        restoreGLState(vg);
        vg->frameOpen = 0;
    }
    return 0;
}

int JovGPUVG_cancelFrame(JovGPUVG *vg)
{
    VG_CTX(vg);
    // Takes the same steps as JovGPUVG_endFrame but discards the frame; the restore is still
    // needed because the begin counted one in stateDepth.
    if (vg->frameOpen) {
        vgkCancelFrame(ctx);
        restoreGLState(vg);
        vg->frameOpen = 0;
    }
    return 0;
}

int JovGPUVG_save(JovGPUVG *vg)
{
    VG_CTX(vg);
    vgkSave(ctx);
    return 0;
}

int JovGPUVG_restore(JovGPUVG *vg)
{
    VG_CTX(vg);
    vgkRestore(ctx);
    return 0;
}

int JovGPUVG_resetTransform(JovGPUVG *vg)
{
    VG_CTX(vg);
    vgkResetTransform(ctx);
    return 0;
}

int JovGPUVG_scale(JovGPUVG *vg, float x, float y)
{
    VG_CTX(vg);
    vgkScale(ctx, x, y);
    return 0;
}

int JovGPUVG_translate(JovGPUVG *vg, float x, float y)
{
    VG_CTX(vg);
    vgkTranslate(ctx, x, y);
    return 0;
}

int JovGPUVG_rotate(JovGPUVG *vg, float angle)
{
    VG_CTX(vg);
    vgkRotate(ctx, angle);
    return 0;
}

int JovGPUVG_rotateDegrees(JovGPUVG *vg, float angle)
{
    VG_CTX(vg);
    // Uses the same kit conversion as JovGPUVG_degToRad, so callers pass plain degrees here and
    // must not convert them first.
    vgkRotate(ctx, vgkDegToRad(angle));
    return 0;
}

float JovGPUVG_degToRad(float deg) { return vgkDegToRad(deg); }

float JovGPUVG_radToDeg(float rad) { return vgkRadToDeg(rad); }

int JovGPUVG_globalAlpha(JovGPUVG *vg, float alpha)
{
    VG_CTX(vg);
    vgkGlobalAlpha(ctx, alpha);
    return 0;
}

int JovGPUVG_strokeWidth(JovGPUVG *vg, float width)
{
    VG_CTX(vg);
    vgkStrokeWidth(ctx, width);
    return 0;
}

int JovGPUVG_lineCap(JovGPUVG *vg, int cap)
{
    VG_CTX(vg);
    static const int kCaps[] = {VGK_BUTT, VGK_ROUND, VGK_SQUARE};
    // The range test guards the table index: 0 is butt, 1 round and 2 square, and any other number
    // is refused with the current cap left as it was.
    if (cap < 0 || cap > 2) {
        return -1;
    }
    vgkLineCap(ctx, kCaps[cap]);
    return 0;
}

int JovGPUVG_lineJoin(JovGPUVG *vg, int join)
{
    VG_CTX(vg);
    static const int kJoins[] = {VGK_MITER, VGK_ROUND, VGK_BEVEL};
    // Same scheme as the caps, but with its own order: 0 is miter, 1 round and 2 bevel.
    if (join < 0 || join > 2) {
        return -1;
    }
    vgkLineJoin(ctx, kJoins[join]);
    return 0;
}

int JovGPUVG_fillColor(JovGPUVG *vg, uint32_t color)
{
    VG_CTX(vg);
    vgkFillColor(ctx, unpack(color));
    return 0;
}

int JovGPUVG_strokeColor(JovGPUVG *vg, uint32_t color)
{
    VG_CTX(vg);
    vgkStrokeColor(ctx, unpack(color));
    return 0;
}

int JovGPUVG_fillPaint(JovGPUVG *vg, JovGPUVGPaint *paint)
{
    VG_CTX(vg);
    if (paint == nullptr) {
        return -1;
    }
    vgkFillPaint(ctx, paint->paint);
    return 0;
}

int JovGPUVG_beginPath(JovGPUVG *vg)
{
    VG_CTX(vg);
    vgkBeginPath(ctx);
    return 0;
}

int JovGPUVG_closePath(JovGPUVG *vg)
{
    VG_CTX(vg);
    vgkClosePath(ctx);
    return 0;
}

int JovGPUVG_moveTo(JovGPUVG *vg, float x, float y)
{
    VG_CTX(vg);
    vgkMoveTo(ctx, x, y);
    return 0;
}

int JovGPUVG_lineTo(JovGPUVG *vg, float x, float y)
{
    VG_CTX(vg);
    vgkLineTo(ctx, x, y);
    return 0;
}

int JovGPUVG_bezierTo(JovGPUVG *vg, float c1x, float c1y, float c2x, float c2y, float x, float y)
{
    VG_CTX(vg);
    vgkBezierTo(ctx, c1x, c1y, c2x, c2y, x, y);
    return 0;
}

int JovGPUVG_quadTo(JovGPUVG *vg, float cx, float cy, float x, float y)
{
    VG_CTX(vg);
    vgkQuadTo(ctx, cx, cy, x, y);
    return 0;
}

int JovGPUVG_arcTo(JovGPUVG *vg, float x1, float y1, float x2, float y2, float radius)
{
    VG_CTX(vg);
    vgkArcTo(ctx, x1, y1, x2, y2, radius);
    return 0;
}

int JovGPUVG_arc(JovGPUVG *vg, float cx, float cy, float r, float a0, float a1, int direction)
{
    VG_CTX(vg);
    // Only 0 (counter-clockwise) and 1 (clockwise) are accepted; another value returns before the
    // arc is added, leaving the path unchanged.
    if (direction != 0 && direction != 1) {
        return -1;
    }
    vgkArc(ctx, cx, cy, r, a0, a1, direction == 0 ? VGK_CCW : VGK_CW);
    return 0;
}

int JovGPUVG_pathWinding(JovGPUVG *vg, int winding)
{
    VG_CTX(vg);
    // 0 marks the path solid and 1 marks it a hole; these are the module's own numbers, mapped to
    // the kit's constants below.
    if (winding != 0 && winding != 1) {
        return -1;
    }
    vgkPathWinding(ctx, winding == 0 ? VGK_SOLID : VGK_HOLE);
    return 0;
}

int JovGPUVG_rect(JovGPUVG *vg, float x, float y, float w, float h)
{
    VG_CTX(vg);
    vgkRect(ctx, x, y, w, h);
    return 0;
}

int JovGPUVG_roundedRect(JovGPUVG *vg, float x, float y, float w, float h, float r)
{
    VG_CTX(vg);
    vgkRoundedRect(ctx, x, y, w, h, r);
    return 0;
}

int JovGPUVG_roundedRectVarying(JovGPUVG *vg, float x, float y, float w, float h, float topLeft, float topRight,
                                float bottomRight, float bottomLeft)
{
    VG_CTX(vg);
    vgkRoundedRectVarying(ctx, x, y, w, h, topLeft, topRight, bottomRight, bottomLeft);
    return 0;
}

int JovGPUVG_ellipse(JovGPUVG *vg, float cx, float cy, float rx, float ry)
{
    VG_CTX(vg);
    vgkEllipse(ctx, cx, cy, rx, ry);
    return 0;
}

int JovGPUVG_circle(JovGPUVG *vg, float cx, float cy, float r)
{
    VG_CTX(vg);
    vgkCircle(ctx, cx, cy, r);
    return 0;
}

int JovGPUVG_fill(JovGPUVG *vg)
{
    VG_CTX(vg);
    // Passes on the kit's own result where most operations answer a fixed 0, so a caller can see
    // what the kit reported; JovGPUVG_stroke does the same.
    return vgkFill(ctx);
}

int JovGPUVG_stroke(JovGPUVG *vg)
{
    VG_CTX(vg);
    return vgkStroke(ctx);
}

int JovGPUVG_linearGradient(JovGPUVG *vg, JovGPUVGPaint *out, float sx, float sy, float ex, float ey, uint32_t inner,
                            uint32_t outer)
{
    VG_CTX(vg);
    // The result is written into the caller's record, which must exist beforehand; on refusal
    // nothing is written. The current fill does not change until the record goes through
    // JovGPUVG_fillPaint. The other gradients and the image pattern follow the same rule.
    if (out == nullptr) {
        return -1;
    }
    out->paint = vgkLinearGradient(ctx, sx, sy, ex, ey, unpack(inner), unpack(outer));
    return 0;
}

int JovGPUVG_radialGradient(JovGPUVG *vg, JovGPUVGPaint *out, float cx, float cy, float inr, float outr,
                            uint32_t inner, uint32_t outer)
{
    VG_CTX(vg);
    if (out == nullptr) {
        return -1;
    }
    out->paint = vgkRadialGradient(ctx, cx, cy, inr, outr, unpack(inner), unpack(outer));
    return 0;
}

int JovGPUVG_boxGradient(JovGPUVG *vg, JovGPUVGPaint *out, float x, float y, float w, float h, float r, float f,
                         uint32_t inner, uint32_t outer)
{
    VG_CTX(vg);
    if (out == nullptr) {
        return -1;
    }
    out->paint = vgkBoxGradient(ctx, x, y, w, h, r, f, unpack(inner), unpack(outer));
    return 0;
}

int JovGPUVG_imagePattern(JovGPUVG *vg, JovGPUVGPaint *out, float ox, float oy, float ex, float ey, float angle,
                          int image, float alpha)
{
    VG_CTX(vg);
    if (out == nullptr) {
        return -1;
    }
    out->paint = vgkImagePattern(ctx, ox, oy, ex, ey, angle, image, alpha);
    return 0;
}

int JovGPUVG_imageFromTexture(JovGPUVG *vg, unsigned int texture, int width, int height)
{
    // Spelled out instead of using VG_CTX because failure is 0 here, not -1: the return value is
    // an image handle.
    if (vg == nullptr || vg->ctx == nullptr) {
        return 0;
    }
    return JovGPUVG_createImageFromHandleGL(vg->ctx, texture, width, height, JOVGPUVG_IMAGE_FLIPY);
}

// The pointer is borrowed: the object keeps ownership, and vgDestroy deletes the context, so it
// must not be used after the object is gone.
VgkContext *JovGPUVG_getNVGContext(JovGPUVG *vg) { return vg != nullptr ? vg->ctx : nullptr; }

uint32_t JovGPUVG_color(int r, int g, int b, int a)
{
    // Each channel is clamped and then widened to unsigned before shifting, as 255 << 24 does not
    // fit a signed 32-bit int. (300, 128, -5, 64) packs to 0xFF800040.
    return static_cast<uint32_t>(clampByte(r)) << 24 | static_cast<uint32_t>(clampByte(g)) << 16 |
           static_cast<uint32_t>(clampByte(b)) << 8 | static_cast<uint32_t>(clampByte(a));
}

uint32_t JovGPUVG_colorf(float r, float g, float b, float a)
{
    return static_cast<uint32_t>(floatByte(r)) << 24 | static_cast<uint32_t>(floatByte(g)) << 16 |
           static_cast<uint32_t>(floatByte(b)) << 8 | static_cast<uint32_t>(floatByte(a));
}

uint32_t JovGPUVG_colorHSLA(float h, float s, float l, int a)
{
    VgkColor c = vgkHSLA(h, s, l, static_cast<unsigned char>(clampByte(a)));
    // Scales by 256 and truncates, where JovGPUVG_colorf scales by 255 and rounds: 0.75 gives 192
    // here but 191 there. A full channel of 1.0 comes to 256, which the clamp in JovGPUVG_color
    // brings back to 255.
    return JovGPUVG_color(static_cast<int>(c.r * 256.0f), static_cast<int>(c.g * 256.0f),
                          static_cast<int>(c.b * 256.0f), static_cast<int>(c.a * 256.0f));
}
