/*
 * sort.h -- the framework's in-place array sort: unstable, O(n log n) in the
 * worst case, no heap memory, with a comparison callback that receives the
 * caller's context pointer.
 */
#ifndef JOVSAL_SORT_H
#define JOVSAL_SORT_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Negative, 0 or positive when a sorts before, with or after b. */
typedef int (*JovSortCompare)(const void *a, const void *b, void *context);

/* Sorts count elements of size bytes at base. Nothing happens (and compare
 * is never called) for fewer than 2 elements or size 0. */
JOVSAL_API void Jov_qsort(void *base, size_t count, size_t size, JovSortCompare compare, void *context);

JOVSAL_END_DECLS

#endif /* JOVSAL_SORT_H */
