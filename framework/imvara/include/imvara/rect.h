/*
 * rect.h -- integer pixel rectangles (ImvaraRectI, by value), float
 * rectangles that may be unbounded (ImvaraRect, a class of the class system)
 * and one-dimensional intervals (ImvaraInterval).
 *
 * Null arguments give 0 or null as each declaration says; no operation
 * produces a negative integer width or height.
 */
#ifndef IMVARA_RECT_H
#define IMVARA_RECT_H

#include "base.h"
#include <jovsal/object.h>

IMVARA_BEGIN_DECLS

typedef struct ImvaraRectI {
    int32_t left, top, width, height;
} ImvaraRectI;

typedef struct ImvaraRect {
    float x, y, width, height;
} ImvaraRect;

/* Interval lengths below 0 are markers. */
#define IMVARA_INTERVAL_TO_PLUS_INFINITY (-1.0f)  /* [start, +inf) */
#define IMVARA_INTERVAL_TO_MINUS_INFINITY (-2.0f) /* (-inf, start] */
#define IMVARA_INTERVAL_INFINITE (-3.0f)          /* the whole line */

typedef struct ImvaraInterval {
    float start, length;
} ImvaraInterval;

IMVARA_API int32_t ImvaraRectI_getLeft(const ImvaraRectI *rect);
IMVARA_API int32_t ImvaraRectI_getTop(const ImvaraRectI *rect);
/* left + width - 1 (top + height - 1) for a positive size, else left (top). */
IMVARA_API int32_t ImvaraRectI_getRight(const ImvaraRectI *rect);
IMVARA_API int32_t ImvaraRectI_getBottom(const ImvaraRectI *rect);
IMVARA_API int32_t ImvaraRectI_getWidth(const ImvaraRectI *rect);
IMVARA_API int32_t ImvaraRectI_getHeight(const ImvaraRectI *rect);
IMVARA_API int ImvaraRectI_isEmpty(const ImvaraRectI *rect);
/* Two empty rectangles are equal wherever they lie; two nulls are equal. */
IMVARA_API int ImvaraRectI_isEqual(const ImvaraRectI *a, const ImvaraRectI *b);
/* A width or height of 0 or less stores the empty rectangle. */
IMVARA_API ImvaraRectI *ImvaraRectI_set(ImvaraRectI *rect, int32_t left, int32_t top,
                                        int32_t width, int32_t height);
/* Inclusive corners in any order. */
IMVARA_API ImvaraRectI *ImvaraRectI_setBox(ImvaraRectI *rect, int32_t x1, int32_t y1, int32_t x2,
                                           int32_t y2);
IMVARA_API ImvaraRectI *ImvaraRectI_reset(ImvaraRectI *rect);
IMVARA_API ImvaraRectI *ImvaraRectI_copy(ImvaraRectI *destination, const ImvaraRectI *source);
/* out = A and B (a null one is ignored); null when out is null or both are. */
IMVARA_API ImvaraRectI *ImvaraRectI_computeIntersection(ImvaraRectI *out, const ImvaraRectI *a,
                                                        const ImvaraRectI *b);

JOVSAL_CLASS_DECLARE(ImvaraRect);
/* A zeroed rectangle with one reference, or null. */
IMVARA_API ImvaraRect *ImvaraRect_create(void);
IMVARA_API float ImvaraRect_getLeft(const ImvaraRect *rect);
IMVARA_API float ImvaraRect_getTop(const ImvaraRect *rect);
IMVARA_API float ImvaraRect_getRight(const ImvaraRect *rect);
IMVARA_API float ImvaraRect_getBottom(const ImvaraRect *rect);
/* The size when 0 or more, else 0 (markers and NaN read as 0). */
IMVARA_API float ImvaraRect_getWidth(const ImvaraRect *rect);
IMVARA_API float ImvaraRect_getHeight(const ImvaraRect *rect);
IMVARA_API int ImvaraRect_isEmpty(const ImvaraRect *rect);
/* A negative size moves the origin and stores the absolute size. */
IMVARA_API ImvaraRect *ImvaraRect_set(ImvaraRect *rect, float x, float y, float width,
                                      float height);
IMVARA_API ImvaraRect *ImvaraRect_setBox(ImvaraRect *rect, float x1, float y1, float x2,
                                         float y2);
/* A null source gives the unbounded rectangle (0, 0, -3, -3). */
IMVARA_API ImvaraRect *ImvaraRect_copy(ImvaraRect *destination, const ImvaraRect *source);
IMVARA_API void ImvaraRect_toIntervals(const ImvaraRect *rect, ImvaraInterval *x,
                                       ImvaraInterval *y);
IMVARA_API ImvaraRect *ImvaraRect_intersect(ImvaraRect *out, const ImvaraRect *a,
                                            const ImvaraRect *b);
/* Rounds the float rectangle to pixels (halves away from zero) and
 * intersects it with the integer one; returns out (null when out is null). */
IMVARA_API ImvaraRectI *ImvaraRect_toRectI(ImvaraRectI *out, const ImvaraRect *rect,
                                           const ImvaraRectI *bounds);

IMVARA_API int ImvaraInterval_isInfinite(const ImvaraInterval *interval);
IMVARA_API ImvaraInterval *ImvaraInterval_intersect(ImvaraInterval *out,
                                                    const ImvaraInterval *a,
                                                    const ImvaraInterval *b);

IMVARA_END_DECLS

#endif /* IMVARA_RECT_H */
