/*
 * svg_internal.h -- the records of a parsed picture, the parse state with its
 * style frames, and the raster state shared by the loader, the parser, the
 * path readers, the rasteriser and the stroke outliner. Not installed.
 */
#ifndef JOVSVG_SVG_INTERNAL_H
#define JOVSVG_SVG_INTERNAL_H

#include "jovsvg/svg.h"

#include <stddef.h>
#include <stdint.h>

enum class PaintType : int8_t { None = 0, Color = 1, Linear = 2, Radial = 3, Unresolved = -1 };

struct JovSVGGradientStop {
    uint32_t color;
    float offset;
};

struct JovSVGGradient {
    float matrix[6];
    int8_t spread;
    float fx, fy;
    int32_t stopCount;
    JovSVGGradientStop stops[1]; /* stopCount entries in the same allocation */
};

struct JovSVGPaint {
    int8_t type;
    union {
        uint64_t color;
        JovSVGGradient *gradient;
    } value;
};

struct JovSVGPath {
    float *points;
    int32_t pointCount;
    int8_t closed;
    float bounds[4];
    JovSVGPath *next;
};

struct JovSVGShape {
    char id[64];
    JovSVGPaint fill, stroke;
    float opacity;
    float strokeWidth;
    float dashOffset;
    float dashLengths[8];
    int8_t dashCount;
    int8_t lineJoin, lineCap;
    float miterLimit;
    int8_t fillRule;
    uint8_t flags;
    float bounds[4];
    char fillGradientId[64], strokeGradientId[64];
    float matrix[6];
    JovSVGPath *firstPath;
    JovSVGShape *next;
};

struct JovSVGPicture {
    float width, height;
    JovSVGShape *firstShape;
};

struct JovSVG {
    JovSVGPicture *picture;
    int32_t shapeCount;
    JovSVGShape **shapeTable;
    uint32_t flags;
    char error[160]; /* why the last load failed, "" after one that succeeded */
};

/* ---- parser ---- */

struct JovSVGLength {
    float value;
    int32_t units; /* 0 user, 1 px, 2 pt, 3 pc, 4 mm, 5 cm, 6 in, 7 %, 8 em, 9 ex */
};

struct JovSVGStyleFrame {
    char id[64];
    float matrix[6];
    uint32_t fillColor, strokeColor;
    float opacity, fillOpacity, strokeOpacity;
    char fillGradientId[64], strokeGradientId[64];
    float strokeWidth, dashOffset;
    float dashLengths[8];
    int32_t dashCount;
    int8_t lineJoin, lineCap;
    float miterLimit;
    int8_t fillRule;
    float fontSize;
    uint32_t stopColor;
    float stopOpacity, stopOffset;
    int8_t fillKind, strokeKind;
    int8_t visible;
};

struct JovSVGGradientDef {
    char id[64];
    char href[64];
    int8_t kind;
    JovSVGLength slots[5];
    int8_t spread;
    int8_t units;
    float matrix[6];
    int32_t stopCount;
    JovSVGGradientStop *stops;
    JovSVGGradientDef *next;
};

struct JovSVGNamedRect {
    char id[64];
    int32_t kind;
    float x, y, width, height;
    JovSVGNamedRect *next;
};

constexpr int kFrameCount = 128;

struct JovSVGParseState {
    JovSVGStyleFrame frames[kFrameCount];
    int32_t frameTop;
    float *points;
    int32_t pointCount, pointCapacity;
    JovSVGPath *pendingPaths;
    JovSVGPicture *picture;
    JovSVGGradientDef *gradients;
    JovSVGShape *lastShape;
    JovSVGNamedRect *namedRects;
    float viewMinX, viewMinY, viewWidth, viewHeight;
    int32_t alignX, alignY, alignMode;
    float dpi;
    int8_t inPath, inDefs;
};

JovSVGParseState *JovSVG_newParseState(void);
void JovSVG_freeParseState(JovSVGParseState *state);
void JovSVG_freePicture(JovSVGPicture *picture);
void JovSVG_startElement(JovSVGParseState *state, const char *name, const char **attributes);
void JovSVG_endElement(JovSVGParseState *state, const char *name);
void JovSVG_resolvePaints(JovSVGParseState *state);
void JovSVG_fitViewBox(JovSVGParseState *state, const char *units);

JovSVGStyleFrame *JovSVG_currentFrame(JovSVGParseState *state);
void JovSVG_pushFrame(JovSVGParseState *state);
void JovSVG_popFrame(JovSVGParseState *state);
int JovSVG_applyAttribute(JovSVGParseState *state, const char *name, const char *value);
void JovSVG_applyAttributes(JovSVGParseState *state, const char **attributes);
float JovSVG_readLength(JovSVGParseState *state, const char *text, float origin, float reference);
float JovSVG_convertUnits(JovSVGParseState *state, JovSVGLength length, float origin,
                          float reference);
float JovSVG_diagonal(JovSVGParseState *state);
/* Copies a number token (at most 63 characters kept); returns the text after it. */
const char *JovSVG_copyNumberToken(const char *s, char *out);
/* The next path token into out (64 bytes); null at the end of the text. */
const char *JovSVG_nextPathToken(const char *s, char *out);
uint32_t JovSVG_parseColor(const char *text);
void JovSVG_readTransformList(const char *text, float *out);
void JovSVG_matrixMultiply(float *t, const float *s); /* t = t followed by s */
void JovSVG_matrixInvert(float *inverse, const float *m);

/* ---- paths and shapes ---- */

void JovSVG_readPathElement(JovSVGParseState *state, const char **attributes);
void JovSVG_readRectElement(JovSVGParseState *state, const char **attributes,
                            const JovSVGNamedRect *base, int notDrawn);
void JovSVG_readCircleElement(JovSVGParseState *state, const char **attributes);
void JovSVG_readEllipseElement(JovSVGParseState *state, const char **attributes);
void JovSVG_readLineElement(JovSVGParseState *state, const char **attributes);
void JovSVG_readPolyElement(JovSVGParseState *state, const char **attributes, int closed);
void JovSVG_cubicBounds(const float *p, float *bounds);
void JovSVG_shapeBoundsUnder(JovSVGShape *shape, const float *matrix, float *bounds);

/* ---- rasteriser ---- */

struct JovSVGEdge {
    float x0, y0, x1, y1;
    int32_t dir;
};

struct JovSVGFlatPoint {
    float x, y, dx, dy, len, dmx, dmy;
    uint8_t flags;
};

enum : uint8_t { kPointCorner = 1, kPointBevel = 2, kPointLeft = 4 };

struct JovSVGPaintCache {
    int8_t type;
    int8_t spread;
    float matrix[6];
    uint32_t colors[256];
};

struct JovSVGRasterState {
    float tessTol, distTol;
    JovSVGEdge *edges;
    int32_t edgeCount, edgeCapacity;
    JovSVGFlatPoint *points;
    int32_t pointCount, pointCapacity;
    JovSVGFlatPoint *points2;
    int32_t point2Count, point2Capacity;
    /* the active-edge array lives in raster.cpp (64-bit x) */
    /* The coverage of the row being swept, at columns 0..width: cover[x]
     * for pixel x alone, run[x] for x and every pixel after it; a bit of
     * touched marks each column with a change. All zero between rows. */
    int32_t *cover, *run;
    uint64_t *touched;
    uint8_t *bitmap;
    int32_t width, height, stride;
    /* Per band row, the columns written so far (first > last: none), and
     * bit masks of maskWords words per row: drawn marks exactly the pixels
     * whose alpha is not 0, translucent (at least) those whose alpha may
     * lie between 0 and 255. */
    int32_t *dirtyFirst, *dirtyLast;
    uint64_t *drawn, *translucent;
    int32_t maskWords;
    bool failed; /* an array could not grow: the current shape is abandoned */
};

void JovSVG_pushFlatPoint(JovSVGRasterState *r, float x, float y, uint8_t flags);
void JovSVG_subdivideCubic(JovSVGRasterState *r, float x1, float y1, float x2, float y2, float x3,
                           float y3, float x4, float y4, int level, uint8_t flags);
void JovSVG_pushEdge(JovSVGRasterState *r, float x0, float y0, float x1, float y1);
float JovSVG_rasterScale(const float *m);
/* Outline edges of every path of the shape, in destination pixels. */
void JovSVG_flattenStroke(JovSVGRasterState *r, JovSVGShape *shape, const float *m, float width,
                          float scale);

#endif /* JOVSVG_SVG_INTERNAL_H */
