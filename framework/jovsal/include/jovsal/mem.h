/*
 * mem.h -- heap allocation through the framework's rules: size 0 means no
 * block, a reallocation keeps the block when the size change is small, and a
 * zeroing allocation checks for overflow. Aligned allocation, the alignment
 * helpers and the exit-handler list join this header with their own code.
 */
#ifndef JOVSAL_MEM_H
#define JOVSAL_MEM_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* A new block of size bytes; null for size 0 or when no memory is left. */
JOVSAL_API void *JovMem_malloc(size_t size);
/* A zeroed block of count x size bytes; null when either is 0, on overflow or
 * when no memory is left. */
JOVSAL_API void *JovMem_calloc(size_t count, size_t size);
/* Size 0 frees the block and returns null; a null block allocates. Otherwise
 * the same block when the change is small, else a moved one; on failure null
 * and the old block stays valid. */
JOVSAL_API void *JovMem_realloc(void *block, size_t size);
/* Frees a block; null is ignored. */
JOVSAL_API void JovMem_free(void *block);
/* The usable size of a block; 0 for null. */
JOVSAL_API size_t JovMem_msize(void *block);

JOVSAL_END_DECLS

#endif /* JOVSAL_MEM_H */
