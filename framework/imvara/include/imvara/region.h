/*
 * region.h -- areas of the integer plane as banded lists of non-overlapping
 * boxes (x1 <= x < x2, y1 <= y < y2) with set operations, translation,
 * shrinking and growing, hit tests and a copy order for overlapping moves.
 */
#ifndef IMVARA_REGION_H
#define IMVARA_REGION_H

#include "base.h"
#include "rect.h"

IMVARA_BEGIN_DECLS

typedef struct ImvaraRegionBox {
    int32_t x1, x2, y1, y2;
} ImvaraRegionBox;

typedef struct ImvaraRegion {
    int32_t capacity;
    int32_t count;
    ImvaraRegionBox *boxes;
    ImvaraRegionBox extents;
} ImvaraRegion;

/* An empty region owned by the caller (ImvaraRegion_destroy), or null when out of memory. A
 * region is used by one thread at a time. */
IMVARA_API ImvaraRegion *ImvaraRegion_create(void);
/* A region of the one box x, y, width x height (the sizes should be positive: the box is stored
 * as given), or null when out of memory. */
IMVARA_API ImvaraRegion *ImvaraRegion_createRect(int32_t x, int32_t y, int32_t width, int32_t height);
/* Frees the region and its boxes; null is ignored. */
IMVARA_API void ImvaraRegion_destroy(ImvaraRegion *region);
/* Makes destination equal to source; 1 (also for null arguments, which do nothing, and when
 * memory runs out, which leaves destination unchanged). */
IMVARA_API int ImvaraRegion_copy(ImvaraRegion *destination, const ImvaraRegion *source);
/* Moves every box by dx, dy (no overflow check); 1, also for null. */
IMVARA_API int ImvaraRegion_offset(ImvaraRegion *region, int32_t dx, int32_t dy);
/* Shrinks by dx left and right and dy top and bottom (negative grows); 0. */
IMVARA_API int ImvaraRegion_shrink(ImvaraRegion *region, int32_t dx, int32_t dy);
/* result = a or b (result may be a or b); 1, or 0 when an argument is null. Running out of
 * memory leaves a valid, possibly partial result and still answers 1. */
IMVARA_API int ImvaraRegion_union(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b);
/* result = a and b; answers as ImvaraRegion_union. */
IMVARA_API int ImvaraRegion_intersect(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b);
/* result = a minus b; answers as ImvaraRegion_union. */
IMVARA_API int ImvaraRegion_subtract(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b);
/* result = (a minus b) or (b minus a); always 0 (null arguments or no memory leave result
 * unchanged). */
IMVARA_API int ImvaraRegion_xor(ImvaraRegion *result, const ImvaraRegion *a, const ImvaraRegion *b);
/* result = source or the box x, y, width x height; 0 when width or height is 0, else as
 * ImvaraRegion_union. */
IMVARA_API int ImvaraRegion_unionRect(ImvaraRegion *result, const ImvaraRegion *source, int32_t x, int32_t y,
                                      int32_t width, int32_t height);
/* Empties the region (its memory is kept); 1, also for null. */
IMVARA_API int ImvaraRegion_clear(ImvaraRegion *region);
/* 1 when the region has no box or is null, else 0. */
IMVARA_API int ImvaraRegion_isEmpty(const ImvaraRegion *region);
/* 1 when both cover the same boxes (two nulls are equal, a null and a region are not), else 0. */
IMVARA_API int ImvaraRegion_equals(const ImvaraRegion *a, const ImvaraRegion *b);
/* Writes the bounding box into the non-null outputs (zeros for a null region); always 1. */
IMVARA_API int ImvaraRegion_getExtents(const ImvaraRegion *region, int32_t *x, int32_t *y, int32_t *width,
                                       int32_t *height);
/* 1 inside; a null region contains everything. */
IMVARA_API int ImvaraRegion_containsPoint(const ImvaraRegion *region, int32_t x, int32_t y);
/* 0 outside, 1 wholly inside, 2 partly inside. */
IMVARA_API int ImvaraRegion_containsRect(const ImvaraRegion *region, int32_t x, int32_t y, int32_t width,
                                         int32_t height);
/* The number of boxes; 0 for null. */
IMVARA_API int ImvaraRegion_getCount(const ImvaraRegion *region);
/* Writes box index (0 .. count - 1, top band first) into out when out is non-null; 0, or -1 for
 * a null region or an index out of range. */
IMVARA_API int ImvaraRegion_getBox(const ImvaraRegion *region, int index, ImvaraRectI *out);
/* The order, as box indices, in which to copy the boxes when moving the region's pixels from x0,
 * y0 to x1, y1 within one buffer so no source is overwritten before it is read; an array of
 * getCount entries owned by the caller (ImvaraRegion_freeCopyOrder), or null for an empty region
 * or no memory. */
IMVARA_API int32_t *ImvaraRegion_getCopyOrder(const ImvaraRegion *region, int32_t x0, int32_t y0, int32_t x1,
                                              int32_t y1);
/* Frees an array from ImvaraRegion_getCopyOrder; null is ignored. */
IMVARA_API void ImvaraRegion_freeCopyOrder(int32_t *order);

IMVARA_END_DECLS

#endif /* IMVARA_REGION_H */
