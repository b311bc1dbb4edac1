/*
 * ptr.h -- reference-counted raw blocks: plain memory that several owners
 * share and that is freed when the last of them lets go. No hook runs when a
 * block is freed, so a block must not hold the only reference to anything.
 */
#ifndef JOVSAL_PTR_H
#define JOVSAL_PTR_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* A zero-filled block of size bytes (1 when 0 is asked) holding one
 * reference; null when memory runs out. */
JOVSAL_API void *JovPtr_create(size_t size);
/* Adds a reference; returns the block. */
JOVSAL_API void *JovPtr_retain(void *block);
/* Drops a reference and returns the remaining count; the block is freed at
 * zero. */
JOVSAL_API int32_t JovPtr_release(void *block);

JOVSAL_END_DECLS

#endif /* JOVSAL_PTR_H */
