/*
 * vgkit.h -- the scene module's vector kit: a 2-D drawing context that
 * keeps a state stack (paints, stroke style, 2 x 3 transform, alpha),
 * records paths, flattens them to a tolerance set by the pixel ratio and
 * turns fills and strokes into triangle lists with anti-aliased fringes,
 * which it hands to a renderer through the operation record `VgkParams`.
 * It draws nothing itself: the GL renderer lives in src/vg_gl.cpp and the
 * font stash in vgkit_font.cpp. One context is used by one thread.
 */
#ifndef SCENE_VGKIT_H
#define SCENE_VGKIT_H

#include <stdint.h>

struct VgkContext;

/* A colour with float components in 0..1 (not premultiplied). */
struct VgkColor {
    float r, g, b, a;
};

/* A paint: colour, gradient or image pattern in its own 2 x 3 transform. */
struct VgkPaint {
    float xform[6];
    float extent[2];
    float radius;
    float feather;
    VgkColor innerColor;
    VgkColor outerColor;
    int image;
};

/* Path winding: solid shapes turn counter-clockwise on screen, holes clockwise. */
enum VgkWinding { VGK_CCW = 1, VGK_CW = 2 };
enum VgkSolidity { VGK_SOLID = 1, VGK_HOLE = 2 };
/* Line caps and joins. */
enum VgkLineCap { VGK_BUTT = 0, VGK_ROUND = 1, VGK_SQUARE = 2, VGK_BEVEL = 3, VGK_MITER = 4 };
/* Text alignment bits. */
enum VgkAlign {
    VGK_ALIGN_LEFT = 1, VGK_ALIGN_CENTER = 2, VGK_ALIGN_RIGHT = 4,
    VGK_ALIGN_TOP = 8, VGK_ALIGN_MIDDLE = 16, VGK_ALIGN_BOTTOM = 32, VGK_ALIGN_BASELINE = 64
};
/* Blend factors, one bit each, in the renderer's order. */
enum VgkBlendFactor {
    VGK_ZERO = 1 << 0, VGK_ONE = 1 << 1, VGK_SRC_COLOR = 1 << 2, VGK_ONE_MINUS_SRC_COLOR = 1 << 3,
    VGK_DST_COLOR = 1 << 4, VGK_ONE_MINUS_DST_COLOR = 1 << 5, VGK_SRC_ALPHA = 1 << 6,
    VGK_ONE_MINUS_SRC_ALPHA = 1 << 7, VGK_DST_ALPHA = 1 << 8, VGK_ONE_MINUS_DST_ALPHA = 1 << 9,
    VGK_SRC_ALPHA_SATURATE = 1 << 10
};
/* Image flags. */
enum VgkImageFlags {
    VGK_IMAGE_GENERATE_MIPMAPS = 1, VGK_IMAGE_REPEATX = 2, VGK_IMAGE_REPEATY = 4, VGK_IMAGE_FLIPY = 8,
    VGK_IMAGE_PREMULTIPLIED = 16, VGK_IMAGE_NEAREST = 32, VGK_IMAGE_NODELETE = 1 << 16
};
/* Texture types of the renderer. */
enum VgkTexture { VGK_TEXTURE_ALPHA = 1, VGK_TEXTURE_RGBA = 2 };

/* The four blend factors of a draw call. */
struct VgkCompositeOpState {
    int srcRGB, dstRGB, srcAlpha, dstAlpha;
};

/* The scissor: transform and half extent; extent -1 means none. */
struct VgkScissor {
    float xform[6];
    float extent[2];
};

/* One vertex handed to the renderer: position and (u, v) coverage coordinates. */
struct VgkVertex {
    float x, y, u, v;
};

/* One flattened path as the renderer sees it: the triangle fan of its fill
 * and the triangle strip of its fringe or stroke (either may be empty). */
struct VgkPath {
    int first;
    int count;
    unsigned char closed;
    int nbevel;
    VgkVertex *fill;
    int nfill;
    VgkVertex *stroke;
    int nstroke;
    int winding;
    int convex;
};

/* The renderer's operations, in this order; userPtr is passed to each. */
struct VgkParams {
    void *userPtr;
    int edgeAntiAlias;
    int (*renderCreate)(void *uptr);
    int (*renderCreateTexture)(void *uptr, int type, int w, int h, int imageFlags, const unsigned char *data);
    int (*renderDeleteTexture)(void *uptr, int image);
    int (*renderUpdateTexture)(void *uptr, int image, int x, int y, int w, int h, const unsigned char *data);
    int (*renderGetTextureSize)(void *uptr, int image, int *w, int *h);
    void (*renderViewport)(void *uptr, float width, float height, float devicePixelRatio);
    void (*renderCancel)(void *uptr);
    void (*renderFlush)(void *uptr);
    void (*renderFill)(void *uptr, VgkPaint *paint, VgkCompositeOpState op, VgkScissor *scissor, float fringe,
                       const float *bounds, const VgkPath *paths, int npaths);
    void (*renderStroke)(void *uptr, VgkPaint *paint, VgkCompositeOpState op, VgkScissor *scissor, float fringe,
                         float strokeWidth, const VgkPath *paths, int npaths);
    void (*renderTriangles)(void *uptr, VgkPaint *paint, VgkCompositeOpState op, VgkScissor *scissor,
                            const VgkVertex *verts, int nverts, float fringe);
    void (*renderDelete)(void *uptr);
};

/* ---- context and frames ---- */

/* A context over the renderer record (copied); the renderer's create runs
 * first. Null when memory runs out or create fails (the renderer's delete
 * then runs). */
VgkContext *vgkCreateInternal(const VgkParams *params);
/* Deletes the context, its fonts and the renderer (its delete operation). Null is ignored. */
void vgkDeleteInternal(VgkContext *ctx);
/* The renderer record the context was made with. */
VgkParams *vgkInternalParams(VgkContext *ctx);
/* Starts a frame of the given logical size; the tolerances follow the ratio
 * (1 when not positive or not finite). Resets the state stack. */
void vgkBeginFrame(VgkContext *ctx, float windowWidth, float windowHeight, float devicePixelRatio);
/* Drops what the frame recorded (renderer cancel), resp. renders it (flush). */
void vgkCancelFrame(VgkContext *ctx);
void vgkEndFrame(VgkContext *ctx);

/* ---- state ---- */

/* Pushes a copy of the state (at most 32 deep; deeper pushes are ignored). */
void vgkSave(VgkContext *ctx);
/* Pops the state (the bottom one stays). */
void vgkRestore(VgkContext *ctx);
/* Sets the current state to the defaults: white fill, black stroke of width 1,
 * butt caps, miter joins (limit 10), alpha 1, identity transform. */
void vgkReset(VgkContext *ctx);
void vgkShapeAntiAlias(VgkContext *ctx, int enabled);
void vgkStrokeWidth(VgkContext *ctx, float width);
void vgkMiterLimit(VgkContext *ctx, float limit);
/* cap: VGK_BUTT, VGK_ROUND or VGK_SQUARE; join: VGK_MITER, VGK_ROUND or VGK_BEVEL. */
void vgkLineCap(VgkContext *ctx, int cap);
void vgkLineJoin(VgkContext *ctx, int join);
void vgkGlobalAlpha(VgkContext *ctx, float alpha);
/* The four blend factors (VgkBlendFactor bits) of later draw calls. */
void vgkGlobalCompositeBlendFuncSeparate(VgkContext *ctx, int srcRGB, int dstRGB, int srcAlpha, int dstAlpha);
void vgkStrokeColor(VgkContext *ctx, VgkColor color);
void vgkStrokePaint(VgkContext *ctx, VgkPaint paint);
void vgkFillColor(VgkContext *ctx, VgkColor color);
void vgkFillPaint(VgkContext *ctx, VgkPaint paint);

/* ---- transforms: each new one applies before the current one ---- */

void vgkResetTransform(VgkContext *ctx);
void vgkTransform(VgkContext *ctx, float a, float b, float c, float d, float e, float f);
void vgkTranslate(VgkContext *ctx, float x, float y);
void vgkRotate(VgkContext *ctx, float angle);
void vgkScale(VgkContext *ctx, float x, float y);
void vgkCurrentTransform(VgkContext *ctx, float *xform);
/* Pure 2 x 3 helpers: dst = a then b (multiply), inverse (0 when singular: identity). */
void vgkTransformIdentity(float *dst);
void vgkTransformMultiply(float *t, const float *s);
int vgkTransformInverse(float *inv, const float *t);
void vgkTransformPoint(float *dstx, float *dsty, const float *xform, float srcx, float srcy);
float vgkDegToRad(float deg);
float vgkRadToDeg(float rad);

/* ---- colours and paints ---- */

VgkColor vgkRGBA(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
VgkColor vgkRGBAf(float r, float g, float b, float a);
/* Hue, saturation and lightness in 0..1 (hue wraps), alpha 0..255. */
VgkColor vgkHSLA(float h, float s, float l, unsigned char a);
VgkPaint vgkLinearGradient(VgkContext *ctx, float sx, float sy, float ex, float ey, VgkColor icol, VgkColor ocol);
VgkPaint vgkBoxGradient(VgkContext *ctx, float x, float y, float w, float h, float r, float f, VgkColor icol,
                        VgkColor ocol);
VgkPaint vgkRadialGradient(VgkContext *ctx, float cx, float cy, float inr, float outr, VgkColor icol,
                           VgkColor ocol);
VgkPaint vgkImagePattern(VgkContext *ctx, float ox, float oy, float ex, float ey, float angle, int image,
                         float alpha);

/* ---- images ---- */

/* An RGBA image of w x h pixels (rows of 4 bytes per pixel) through the
 * renderer; its id, 0 on failure. */
int vgkCreateImageRGBA(VgkContext *ctx, int w, int h, int imageFlags, const unsigned char *data);
void vgkUpdateImage(VgkContext *ctx, int image, const unsigned char *data);
/* The image's size; 0, 0 for an unknown id. */
void vgkImageSize(VgkContext *ctx, int image, int *w, int *h);
void vgkDeleteImage(VgkContext *ctx, int image);

/* ---- paths ---- */

void vgkBeginPath(VgkContext *ctx);
void vgkMoveTo(VgkContext *ctx, float x, float y);
void vgkLineTo(VgkContext *ctx, float x, float y);
void vgkBezierTo(VgkContext *ctx, float c1x, float c1y, float c2x, float c2y, float x, float y);
void vgkQuadTo(VgkContext *ctx, float cx, float cy, float x, float y);
void vgkArcTo(VgkContext *ctx, float x1, float y1, float x2, float y2, float radius);
void vgkClosePath(VgkContext *ctx);
/* VGK_SOLID (VGK_CCW) or VGK_HOLE (VGK_CW) for the current sub-path. */
void vgkPathWinding(VgkContext *ctx, int dir);
/* An arc around (cx, cy) from angle a0 to a1 (radians), dir VGK_CCW or VGK_CW. */
void vgkArc(VgkContext *ctx, float cx, float cy, float r, float a0, float a1, int dir);
void vgkRect(VgkContext *ctx, float x, float y, float w, float h);
void vgkRoundedRect(VgkContext *ctx, float x, float y, float w, float h, float r);
void vgkRoundedRectVarying(VgkContext *ctx, float x, float y, float w, float h, float radTopLeft,
                           float radTopRight, float radBottomRight, float radBottomLeft);
void vgkEllipse(VgkContext *ctx, float cx, float cy, float rx, float ry);
void vgkCircle(VgkContext *ctx, float cx, float cy, float r);
/* Fills, resp. strokes, the current path with the current paint: 0, or -1
 * when the path holds non-finite numbers only, grew past the kit's limits
 * or memory ran out (nothing is drawn then). */
int vgkFill(VgkContext *ctx);
int vgkStroke(VgkContext *ctx);

/* ---- text (vgkit_font.cpp) ---- */

/* A font from a file, resp. from bytes (copied); its id, -1 on failure. */
int vgkCreateFont(VgkContext *ctx, const char *name, const char *filename);
int vgkCreateFontMem(VgkContext *ctx, const char *name, const unsigned char *data, int ndata);
/* The number of fonts made so far (ids run from 0). */
int vgkFontCount(VgkContext *ctx);
/* The font of that name, -1 when none. */
int vgkFindFont(VgkContext *ctx, const char *name);
void vgkFontSize(VgkContext *ctx, float size);
void vgkFontFaceId(VgkContext *ctx, int font);
void vgkTextAlign(VgkContext *ctx, int align);
/* Draws UTF-8 text (end may be null: up to the NUL) at (x, y) with the fill
 * paint; the x after the last glyph. */
float vgkText(VgkContext *ctx, float x, float y, const char *string, const char *end);
/* The horizontal advance of the text; bounds (may be null) gets
 * xmin, ymin, xmax, ymax of its box. */
float vgkTextBounds(VgkContext *ctx, float x, float y, const char *string, const char *end, float *bounds);

/* ---- kit internals shared with the font stash ---- */

/* The fill paint with the global alpha applied, the composite and the
 * scissor of the current state; the fringe width of the frame. */
void vgkInternalTextState(VgkContext *ctx, VgkPaint *paint, VgkCompositeOpState *op, VgkScissor *scissor,
                          float *fringe, float *ratio);
/* The current state's font id, size and alignment. */
void vgkInternalFontState(VgkContext *ctx, int *font, float *size, int *align);
/* The font stash of the context (made on first use) and its release. */
struct VgkFontStash;
VgkFontStash **vgkInternalFontStash(VgkContext *ctx);
void vgkFontStashDelete(VgkFontStash *stash);

/* Counters of the last fill/stroke, for tests: flattened points and vertices. */
struct VgkStats {
    int points;
    int vertices;
    int paths;
};
void vgkLastStats(VgkContext *ctx, VgkStats *stats);

#endif /* SCENE_VGKIT_H */
