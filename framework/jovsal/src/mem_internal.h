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

/* True when the hook wants the allocation about to be made to fail; each
 * true answer uses up one of the counted failures. */
bool jovmem_injectFailure();
#endif

#endif /* JOVSAL_MEM_INTERNAL_H */
