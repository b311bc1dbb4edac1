/*
 * mem_internal.h -- the allocation-failure test hook of the JovMem heap: the
 * next allocations fail as if memory ran out, so every allocating API can
 * reach its out-of-memory path in a test. Not part of the public API.
 */
#ifndef JOVSAL_MEM_INTERNAL_H
#define JOVSAL_MEM_INTERNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The next count JovMem allocations (malloc, calloc, realloc, aligned cells
 * and Jbuffer storage) fail; 0 stops it. Tests in any module may call it. */
void jovmem_failAllocations(int count);

#ifdef __cplusplus
}

#include <stddef.h>

/* True when the hook wants the allocation about to be made to fail; each
 * true answer uses up one of the counted failures. */
bool jovmem_injectFailure();

/* A new block of size bytes whose address is a multiple of alignment (a
 * power of two, at least the pointer size), released with JovMem_free like
 * any other block; null for size 0, a bad alignment, no memory, or when the
 * failure hook says so. JovMem_realloc of such a block may lose the
 * alignment. */
void *jovmem_mallocAligned(size_t alignment, size_t size);
#endif

#endif /* JOVSAL_MEM_INTERNAL_H */
