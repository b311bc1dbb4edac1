/*
 * vg.h -- JovGPUVG, the framework's 2-D vector context over the scene
 * module's vector kit and its GL renderer, and JovGPUVGPaint, one paint
 * (gradient or image pattern). A JovGPUVG draws into the GL context current
 * on the calling thread and gives the caller's GL state back after each
 * frame. Colours are packed 0xRRGGBBAA. Every operation answers 0, or -1
 * for a missing object or an out-of-range argument, unless its comment says
 * otherwise. One thread per object; nothing is locked.
 */
#ifndef SCENE_VG_H
#define SCENE_VG_H

#include "base.h"

#include <jovsal/object.h>

JOVSAL_BEGIN_DECLS

struct VgkContext;
typedef struct JovGPUVG JovGPUVG;
typedef struct JovGPUVGPaint JovGPUVGPaint;

/* Creation flags of the GL renderer. */
#define JOVGPUVG_ANTIALIAS 1      /* anti-aliased edges (fringes) */
#define JOVGPUVG_STENCIL_STROKES 2 /* strokes draw each pixel once */

/* Image flags of JovGPUVG_createImage. */
#define JOVGPUVG_IMAGE_GENERATE_MIPMAPS 1
#define JOVGPUVG_IMAGE_REPEATX 2
#define JOVGPUVG_IMAGE_REPEATY 4
#define JOVGPUVG_IMAGE_FLIPY 8
#define JOVGPUVG_IMAGE_PREMULTIPLIED 16
#define JOVGPUVG_IMAGE_NEAREST 32
#define JOVGPUVG_IMAGE_NODELETE 65536

/* ---- the GL renderer ---- */

/* A kit context over the GL renderer for the current GL context (flags
 * JOVGPUVG_*); null when no context is current, its version is unknown or
 * the shaders fail (their log is printed). Deleted by JovGPUVG. */
SCENE_API struct VgkContext *JovGPUVG_createGLBackend(int flags);
/* Registers an existing GL texture as an RGBA image with the flags: its id,
 * 0 for no context or no memory. The texture is deleted with the renderer
 * unless JOVGPUVG_IMAGE_NODELETE is set. */
SCENE_API int JovGPUVG_createImageFromHandleGL(struct VgkContext *ctx, unsigned int texture, int w, int h,
                                               int imageFlags);
/* The GL texture of an image id; 0 for an unknown id. */
SCENE_API unsigned int JovGPUVG_imageHandleGL(struct VgkContext *ctx, int image);

/* ---- the classes ---- */

/* Class functions (jovsal/object.h): X_create makes an object with one
 * reference (JovGPUVG: over the current GL context; null when the renderer
 * cannot be made); the last release of a JovGPUVG cancels an open frame,
 * restores the GL state and deletes the renderer, with its GL context
 * current. */
JOVSAL_CLASS_DECLARE(JovGPUVG);
SCENE_API JovGPUVG *JovGPUVG_create(void);
JOVSAL_CLASS_DECLARE(JovGPUVGPaint);
SCENE_API JovGPUVGPaint *JovGPUVGPaint_create(void);

/* ---- frames ---- */

/* Starts a frame of width x height logical pixels at the pixel ratio; the
 * outermost begin saves the caller's program, blend, cull face and
 * vertex array / array / element / uniform buffer bindings. A begin on an
 * open frame restarts it. */
SCENE_API int JovGPUVG_beginFrame(JovGPUVG *vg, float width, float height, float ratio);
/* Renders (end) or drops (cancel) an open frame and restores the saved GL
 * state; nothing for a closed frame. */
SCENE_API int JovGPUVG_endFrame(JovGPUVG *vg);
SCENE_API int JovGPUVG_cancelFrame(JovGPUVG *vg);

/* ---- state and transforms ---- */

SCENE_API int JovGPUVG_save(JovGPUVG *vg);
SCENE_API int JovGPUVG_restore(JovGPUVG *vg);
SCENE_API int JovGPUVG_resetTransform(JovGPUVG *vg);
SCENE_API int JovGPUVG_scale(JovGPUVG *vg, float x, float y);
SCENE_API int JovGPUVG_translate(JovGPUVG *vg, float x, float y);
SCENE_API int JovGPUVG_rotate(JovGPUVG *vg, float angle);
SCENE_API int JovGPUVG_rotateDegrees(JovGPUVG *vg, float angle);
/* Pure conversions: x / 180 * 3.1415927 and x / 3.1415927 * 180. */
SCENE_API float JovGPUVG_degToRad(float deg);
SCENE_API float JovGPUVG_radToDeg(float rad);
SCENE_API int JovGPUVG_globalAlpha(JovGPUVG *vg, float alpha);
SCENE_API int JovGPUVG_strokeWidth(JovGPUVG *vg, float width);
/* cap and join: 0 butt/miter, 1 round, 2 square/bevel; above 2: -1. */
SCENE_API int JovGPUVG_lineCap(JovGPUVG *vg, int cap);
SCENE_API int JovGPUVG_lineJoin(JovGPUVG *vg, int join);
SCENE_API int JovGPUVG_fillColor(JovGPUVG *vg, uint32_t color);
SCENE_API int JovGPUVG_strokeColor(JovGPUVG *vg, uint32_t color);
/* Fills with a copy of the paint; -1 without one. */
SCENE_API int JovGPUVG_fillPaint(JovGPUVG *vg, JovGPUVGPaint *paint);

/* ---- paths ---- */

SCENE_API int JovGPUVG_beginPath(JovGPUVG *vg);
SCENE_API int JovGPUVG_closePath(JovGPUVG *vg);
SCENE_API int JovGPUVG_moveTo(JovGPUVG *vg, float x, float y);
SCENE_API int JovGPUVG_lineTo(JovGPUVG *vg, float x, float y);
SCENE_API int JovGPUVG_bezierTo(JovGPUVG *vg, float c1x, float c1y, float c2x, float c2y, float x, float y);
SCENE_API int JovGPUVG_quadTo(JovGPUVG *vg, float cx, float cy, float x, float y);
SCENE_API int JovGPUVG_arcTo(JovGPUVG *vg, float x1, float y1, float x2, float y2, float radius);
/* direction 0 counter-clockwise, 1 clockwise; else -1. */
SCENE_API int JovGPUVG_arc(JovGPUVG *vg, float cx, float cy, float r, float a0, float a1, int direction);
/* 0 solid, 1 hole (for the current sub-path); else -1. */
SCENE_API int JovGPUVG_pathWinding(JovGPUVG *vg, int winding);
SCENE_API int JovGPUVG_rect(JovGPUVG *vg, float x, float y, float w, float h);
SCENE_API int JovGPUVG_roundedRect(JovGPUVG *vg, float x, float y, float w, float h, float r);
SCENE_API int JovGPUVG_roundedRectVarying(JovGPUVG *vg, float x, float y, float w, float h, float topLeft,
                                          float topRight, float bottomRight, float bottomLeft);
SCENE_API int JovGPUVG_ellipse(JovGPUVG *vg, float cx, float cy, float rx, float ry);
SCENE_API int JovGPUVG_circle(JovGPUVG *vg, float cx, float cy, float r);
/* Fill and stroke the current path; -1 also when the path is beyond the
 * kit's limits (too many points) or memory runs out: nothing is drawn. */
SCENE_API int JovGPUVG_fill(JovGPUVG *vg);
SCENE_API int JovGPUVG_stroke(JovGPUVG *vg);

/* ---- paints ---- */

/* Each writes the paint into out (-1 without it). Colours packed. */
SCENE_API int JovGPUVG_linearGradient(JovGPUVG *vg, JovGPUVGPaint *out, float sx, float sy, float ex, float ey,
                                      uint32_t inner, uint32_t outer);
SCENE_API int JovGPUVG_radialGradient(JovGPUVG *vg, JovGPUVGPaint *out, float cx, float cy, float inr,
                                      float outr, uint32_t inner, uint32_t outer);
SCENE_API int JovGPUVG_boxGradient(JovGPUVG *vg, JovGPUVGPaint *out, float x, float y, float w, float h,
                                   float r, float f, uint32_t inner, uint32_t outer);
SCENE_API int JovGPUVG_imagePattern(JovGPUVG *vg, JovGPUVGPaint *out, float ox, float oy, float ex, float ey,
                                    float angle, int image, float alpha);

/* ---- images and text ---- */

/* Registers a GL texture as an RGBA image with the flip-y flag: its id, 0
 * for a missing object. */
SCENE_API int JovGPUVG_imageFromTexture(JovGPUVG *vg, unsigned int texture, int width, int height);
/* An image from a file (data null, size 0) or from encoded bytes, decoded
 * by the image package's codecs (PNG, WebP, GIF, BMP): its id, or -1 when
 * it cannot be read or decoded. */
SCENE_API int JovGPUVG_createImage(JovGPUVG *vg, const char *filename, const unsigned char *data, int size,
                                   int imageFlags);
/* A font from a file (data null) or from bytes (copied) under name: its
 * id, or -1. */
SCENE_API int JovGPUVG_createFont(JovGPUVG *vg, const char *name, const char *filename, const unsigned char *data,
                                  int size);
/* Selects the font of later text: 0, or -1 for an unknown id. */
SCENE_API int JovGPUVG_fontFace(JovGPUVG *vg, int font);
SCENE_API int JovGPUVG_fontSize(JovGPUVG *vg, float size);
/* Alignment bits: 1 left, 2 center, 4 right, 8 top, 16 middle, 32 bottom, 64 baseline. */
SCENE_API int JovGPUVG_textAlign(JovGPUVG *vg, int align);
/* Draws UTF-8 text at (x, y) with the fill paint: 0, or -1. */
SCENE_API int JovGPUVG_text(JovGPUVG *vg, float x, float y, const char *text);
/* The advance of the text into *advance and its box (xmin, ymin, xmax,
 * ymax) into bounds (may be null): 0, or -1. */
SCENE_API int JovGPUVG_textBounds(JovGPUVG *vg, float x, float y, const char *text, float *advance,
                                  float bounds[4]);

/* The kit context (borrowed), or null. */
SCENE_API struct VgkContext *JovGPUVG_getNVGContext(JovGPUVG *vg);

/* ---- colour packers (pure) ---- */

/* Each component clamped to 0..255: r << 24 | g << 16 | b << 8 | a. */
SCENE_API uint32_t JovGPUVG_color(int r, int g, int b, int a);
/* Components in 0..1: <= 0 gives 0, >= 1 gives 255, else x * 255 + 0.5 truncated. */
SCENE_API uint32_t JovGPUVG_colorf(float r, float g, float b, float a);
/* Hue, saturation, lightness in 0..1 and alpha 0..255, packed. */
SCENE_API uint32_t JovGPUVG_colorHSLA(float h, float s, float l, int a);

JOVSAL_END_DECLS

#endif /* SCENE_VG_H */
