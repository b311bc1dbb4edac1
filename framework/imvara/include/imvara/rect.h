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
#define IMVARA_INTERVAL_TO_PLUS_INFINITY (-1.0f) /* [start, +inf) */
#define IMVARA_INTERVAL_TO_MINUS_INFINITY (-2.0f) /* (-inf, start] */
#define IMVARA_INTERVAL_INFINITE (-3.0f) /* the whole line */

typedef struct ImvaraInterval {
    float start, length;
} ImvaraInterval;

/* The left edge; 0 for null. */
IMVARA_API int32_t ImvaraRectI_getLeft(const ImvaraRectI *rect);
/* The top edge; 0 for null. */
IMVARA_API int32_t ImvaraRectI_getTop(const ImvaraRectI *rect);
/* left + width - 1 (top + height - 1) for a positive size, else left (top). */
IMVARA_API int32_t ImvaraRectI_getRight(const ImvaraRectI *rect);
/* The last row inside (see ImvaraRectI_getRight); 0 for null; clamped to int32. */
IMVARA_API int32_t ImvaraRectI_getBottom(const ImvaraRectI *rect);
/* The width when positive, else 0 (also for null). */
IMVARA_API int32_t ImvaraRectI_getWidth(const ImvaraRectI *rect);
/* The height when positive, else 0 (also for null). */
IMVARA_API int32_t ImvaraRectI_getHeight(const ImvaraRectI *rect);
/* 1 when the width or height is 0, else 0 (0 for null). */
IMVARA_API int ImvaraRectI_isEmpty(const ImvaraRectI *rect);
/* Two empty rectangles are equal wherever they lie; two nulls are equal. */
IMVARA_API int ImvaraRectI_isEqual(const ImvaraRectI *a, const ImvaraRectI *b);
/* A width or height of 0 or less stores the empty rectangle. */
IMVARA_API ImvaraRectI *ImvaraRectI_set(ImvaraRectI *rect, int32_t left, int32_t top, int32_t width,
                                        int32_t height);
/* Inclusive corners in any order. */
IMVARA_API ImvaraRectI *ImvaraRectI_setBox(ImvaraRectI *rect, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* Stores the empty rectangle (0, 0, 0, 0); returns rect (null stays null). */
IMVARA_API ImvaraRectI *ImvaraRectI_reset(ImvaraRectI *rect);
/* Copies source into destination; returns destination, or null when either is null. */
IMVARA_API ImvaraRectI *ImvaraRectI_copy(ImvaraRectI *destination, const ImvaraRectI *source);
/* out = A and B (a null one is ignored); null when out is null or both are. */
IMVARA_API ImvaraRectI *ImvaraRectI_computeIntersection(ImvaraRectI *out, const ImvaraRectI *a,
                                                        const ImvaraRectI *b);

/* The reference-counted float rectangle class (ImvaraRect_retain / _release). Widths and heights
 * below 0 are the interval markers (IMVARA_INTERVAL_*). */
JOVSAL_CLASS_DECLARE(ImvaraRect);
/* A zeroed rectangle with one reference, or null. */
IMVARA_API ImvaraRect *ImvaraRect_create(void);
/* The x origin; 0 for null. */
IMVARA_API float ImvaraRect_getLeft(const ImvaraRect *rect);
/* The y origin; 0 for null. */
IMVARA_API float ImvaraRect_getTop(const ImvaraRect *rect);
/* x + width for a positive width, else x; 0 for null. */
IMVARA_API float ImvaraRect_getRight(const ImvaraRect *rect);
/* y + height for a positive height, else y; 0 for null. */
IMVARA_API float ImvaraRect_getBottom(const ImvaraRect *rect);
/* The size when 0 or more, else 0 (markers and NaN read as 0). */
IMVARA_API float ImvaraRect_getWidth(const ImvaraRect *rect);
/* See ImvaraRect_getWidth. */
IMVARA_API float ImvaraRect_getHeight(const ImvaraRect *rect);
/* 1 when the width or height is exactly 0, else 0 (0 for null; markers are not empty). */
IMVARA_API int ImvaraRect_isEmpty(const ImvaraRect *rect);
/* A negative size moves the origin and stores the absolute size. */
IMVARA_API ImvaraRect *ImvaraRect_set(ImvaraRect *rect, float x, float y, float width, float height);
/* The rectangle between two corners in any order (sizes are the absolute differences); returns
 * rect, or null for null. */
IMVARA_API ImvaraRect *ImvaraRect_setBox(ImvaraRect *rect, float x1, float y1, float x2, float y2);
/* A null source gives the unbounded rectangle (0, 0, -3, -3). */
IMVARA_API ImvaraRect *ImvaraRect_copy(ImvaraRect *destination, const ImvaraRect *source);
/* Writes the x and y intervals (start, size) into the non-null outputs; a null rect gives two
 * infinite intervals. */
IMVARA_API void ImvaraRect_toIntervals(const ImvaraRect *rect, ImvaraInterval *x, ImvaraInterval *y);
/* out = a and b, interval by interval (a null rectangle is unbounded; an empty overlap has size
 * 0); returns out, or null for a null out. */
IMVARA_API ImvaraRect *ImvaraRect_intersect(ImvaraRect *out, const ImvaraRect *a, const ImvaraRect *b);
/* Rounds the float rectangle to pixels (halves away from zero) and
 * intersects it with the integer one; returns out (null when out is null). */
IMVARA_API ImvaraRectI *ImvaraRect_toRectI(ImvaraRectI *out, const ImvaraRect *rect,
                                           const ImvaraRectI *bounds);

/* 1 for a null interval or the IMVARA_INTERVAL_INFINITE marker, else 0. */
IMVARA_API int ImvaraInterval_isInfinite(const ImvaraInterval *interval);
/* out = a and b, honouring the half-line and infinite markers (a null interval is infinite; an
 * empty overlap has length 0); returns out, or null for a null out. */
IMVARA_API ImvaraInterval *ImvaraInterval_intersect(ImvaraInterval *out, const ImvaraInterval *a,
                                                    const ImvaraInterval *b);

IMVARA_END_DECLS

#endif /* IMVARA_RECT_H */
