/*
 * svg.h -- the SVG engine's public API: documents loaded from streams into
 * flat lists of filled and stroked cubic shapes, accessors to walk them, and
 * the banded rasteriser. The image formats that wrap it live in imvara.
 */
#ifndef JOVSVG_SVG_H
#define JOVSVG_SVG_H

#include <jovsal/base.h>
#include <jovsal/object.h>
#include <jovsal/stream.h>
#include <stdint.h>

#define JOVSVG_API JOVSAL_API

JOVSAL_BEGIN_DECLS

typedef struct JovSVG JovSVG;
typedef struct JovSVGShape JovSVGShape;
typedef struct JovSVGPath JovSVGPath;

/* Receives one band of straight-alpha RGBA rows; the pixels are valid only
 * during the call. The result is not used. */
typedef int (*JovSVGBandFunc)(JovSVG *document, void *data, int32_t firstRow, int32_t width,
                              int32_t rows, int32_t stride, uint8_t *pixels);

JOVSAL_CLASS_DECLARE(JovSVG);
/* A new empty document holding one reference (same as JovSVG_allocate). */
JOVSVG_API JovSVG *JovSVG_create(void);

/* Sets the load and raster log bits; 0, or -1 for null. */
JOVSVG_API int JovSVG_debug(JovSVG *document);
/* The largest document JovSVG_load reads, in bytes (128 MiB). */
#define JOVSVG_MAX_DOCUMENT_BYTES ((int64_t)134217728)

/* Parses the stream (read, never released) in time linear in its length;
 * 0, or -1 on failure (the previous picture stays): a parse error, a root
 * element other than <svg> (logged with its name), a document longer than
 * JOVSVG_MAX_DOCUMENT_BYTES, or no memory. */
JOVSVG_API int JovSVG_load(JovSVG *document, Jstream *stream);
JOVSVG_API int JovSVG_loadData(JovSVG *document, const void *bytes, int32_t length);
/* Why the document's last load failed, as one line ("XML does not have
 * <svg> root: the root element is <html>"); "" after a load that succeeded,
 * before any load and for null. Valid until the next load. */
JOVSVG_API const char *JovSVG_getError(JovSVG *document);

JOVSVG_API float JovSVG_getWidth(JovSVG *document);
JOVSVG_API float JovSVG_getHeight(JovSVG *document);
JOVSVG_API int32_t JovSVG_getShapeCount(JovSVG *document);
JOVSVG_API JovSVGShape *JovSVG_getShape(JovSVG *document, int32_t index);
/* With a null path the shape's first path, else the path's successor. */
JOVSVG_API JovSVGPath *JovSVG_getShapePath(JovSVG *document, JovSVGShape *shape, JovSVGPath *path);
JOVSVG_API int32_t JovSVG_getPathSize(JovSVG *document, JovSVGPath *path);
/* The x, y floats of the path (borrowed); null and 0 for null arguments. */
JOVSVG_API const float *JovSVG_getPathPoints(JovSVG *document, JovSVGPath *path, int32_t *count);
JOVSVG_API int JovSVG_isPathClosed(JovSVG *document, JovSVGPath *path);
/* 1 when the path lies inside an odd number of the shape's other paths. */
JOVSVG_API int JovSVG_isWindingHole(JovSVG *document, JovSVGShape *shape, JovSVGPath *path);

JOVSVG_API int JovSVGShape_isVisible(JovSVGShape *shape);
JOVSVG_API float JovSVGShape_getOpacity(JovSVGShape *shape);
JOVSVG_API float JovSVGShape_getStrokeWidth(JovSVGShape *shape);
JOVSVG_API int JovSVGShape_getFillType(JovSVGShape *shape);
JOVSVG_API int JovSVGShape_getStrokeType(JovSVGShape *shape);
JOVSVG_API int JovSVGShape_getPaintType(JovSVGShape *shape);
JOVSVG_API int JovSVGShape_getLineCap(JovSVGShape *shape);
JOVSVG_API int JovSVGShape_getLineJoin(JovSVGShape *shape);
JOVSVG_API uint32_t JovSVGShape_getFillColor(JovSVGShape *shape);
JOVSVG_API uint32_t JovSVGShape_getStrokeColor(JovSVGShape *shape);
JOVSVG_API int32_t JovSVGShape_getFillGradientLength(JovSVGShape *shape);
JOVSVG_API uint32_t JovSVGShape_getFillGradientColor(JovSVGShape *shape, int32_t index);
JOVSVG_API float JovSVGShape_getFillGradientOffset(JovSVGShape *shape, int32_t index);
/* -1 when the fill is no gradient or its matrix is singular; else 0. */
JOVSVG_API int JovSVGShape_getFillGradientTransformInverse(JovSVGShape *shape, float *inverse);
JOVSVG_API void JovSVGTransform_apply(const float *matrix, const float *in, float *out);

/* Renders the region (x, y, width, height) of the picture, turned by the
 * rotation in degrees, into a destination of the given size, band by band.
 * 0 when every band was delivered (or the destination is empty); -1 for a
 * null document, an empty region or an allocation failure. */
JOVSVG_API int JovSVG_rasterize(JovSVG *document, JovSVGBandFunc callback, void *data, float x,
                                float y, float width, float height, float rotation,
                                int32_t destinationWidth, int32_t destinationHeight);

JOVSAL_END_DECLS

#endif /* JOVSVG_SVG_H */
