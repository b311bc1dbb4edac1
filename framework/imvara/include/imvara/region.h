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

IMVARA_API ImvaraRegion *ImvaraRegion_create(void);
IMVARA_API ImvaraRegion *ImvaraRegion_createRect(int32_t x, int32_t y, int32_t width,
                                                 int32_t height);
IMVARA_API void ImvaraRegion_destroy(ImvaraRegion *region);
IMVARA_API int ImvaraRegion_copy(ImvaraRegion *destination, const ImvaraRegion *source);
IMVARA_API int ImvaraRegion_offset(ImvaraRegion *region, int32_t dx, int32_t dy);
/* Shrinks by dx left and right and dy top and bottom (negative grows); 0. */
IMVARA_API int ImvaraRegion_shrink(ImvaraRegion *region, int32_t dx, int32_t dy);
IMVARA_API int ImvaraRegion_union(ImvaraRegion *result, const ImvaraRegion *a,
                                  const ImvaraRegion *b);
IMVARA_API int ImvaraRegion_intersect(ImvaraRegion *result, const ImvaraRegion *a,
                                      const ImvaraRegion *b);
IMVARA_API int ImvaraRegion_subtract(ImvaraRegion *result, const ImvaraRegion *a,
                                     const ImvaraRegion *b);
IMVARA_API int ImvaraRegion_xor(ImvaraRegion *result, const ImvaraRegion *a,
                                const ImvaraRegion *b);
IMVARA_API int ImvaraRegion_unionRect(ImvaraRegion *result, const ImvaraRegion *source, int32_t x,
                                      int32_t y, int32_t width, int32_t height);
IMVARA_API int ImvaraRegion_clear(ImvaraRegion *region);
IMVARA_API int ImvaraRegion_isEmpty(const ImvaraRegion *region);
IMVARA_API int ImvaraRegion_equals(const ImvaraRegion *a, const ImvaraRegion *b);
IMVARA_API int ImvaraRegion_getExtents(const ImvaraRegion *region, int32_t *x, int32_t *y,
                                       int32_t *width, int32_t *height);
/* 1 inside; a null region contains everything. */
IMVARA_API int ImvaraRegion_containsPoint(const ImvaraRegion *region, int32_t x, int32_t y);
/* 0 outside, 1 wholly inside, 2 partly inside. */
IMVARA_API int ImvaraRegion_containsRect(const ImvaraRegion *region, int32_t x, int32_t y,
                                         int32_t width, int32_t height);
IMVARA_API int ImvaraRegion_getCount(const ImvaraRegion *region);
IMVARA_API int ImvaraRegion_getBox(const ImvaraRegion *region, int index, ImvaraRectI *out);
IMVARA_API int32_t *ImvaraRegion_getCopyOrder(const ImvaraRegion *region, int32_t x0, int32_t y0,
                                              int32_t x1, int32_t y1);
IMVARA_API void ImvaraRegion_freeCopyOrder(int32_t *order);

IMVARA_END_DECLS

#endif /* IMVARA_REGION_H */
