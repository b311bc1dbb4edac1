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
    Blocks, /* what Jov_qsort does: long segments a block of comparisons at a time */
    Plain, /* one comparison and exchange at a time, every segment */
};

/* Jov_qsort with the given choice of scan. */
void jov_qsortWith(void *base, size_t count, size_t size, JovSortCompare compare, void *context,
                   JovSortScan scanChoice);

#endif /* JOVSAL_SORT_INTERNAL_H */
