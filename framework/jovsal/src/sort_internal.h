/*
 * sort_internal.h -- the sort behind Jov_qsort with the choice of scan, for
 * the tests that hold the block scan to the plain one. Not part of the
 * public API.
 */
#ifndef JOVSAL_SORT_INTERNAL_H
#define JOVSAL_SORT_INTERNAL_H

#include "jovsal/sort.h"

/* How segments are split around their pivot; the result is the same. */
enum class JovSortScan {
    Automatic, /* what Jov_qsort does: blocks for the long segments of long arrays */
    Plain,     /* one comparison and exchange at a time, every segment */
    Blocks,    /* blocks for every long segment, whatever the array's length */
};

/* Jov_qsort with the given choice of scan. */
void jov_qsortWith(void *base, size_t count, size_t size, JovSortCompare compare, void *context,
                   JovSortScan scanChoice);

#endif /* JOVSAL_SORT_INTERNAL_H */
