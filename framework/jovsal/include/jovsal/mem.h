/*
 * mem.h -- heap allocation through the framework's rules: size 0 means no
 * block, a reallocation keeps the block when the size change is small, and a
 * zeroing allocation checks for overflow. Beside them: aligned blocks handed
 * out as reference cells, the alignment arithmetic, and the list of handlers
 * that run when the process exits.
 */
#ifndef JOVSAL_MEM_H
#define JOVSAL_MEM_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef struct JovRef JovRef;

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

/* A reference cell over size bytes whose address (JovRef_get) is a multiple
 * of the alignment (any alignment, not only powers of two). Releasing or
 * invalidating the cell frees the memory. Null for size 0 or no memory. */
JOVSAL_API JovRef *JovMem_malloc_aligned(size_t alignment, size_t size);

/* The pointer raised to the next multiple of the alignment; the pointer
 * itself when null or for an alignment of 1 or less; null when raising it
 * would pass the end of the address space. */
JOVSAL_API void *Jov_align(const void *pointer, size_t alignment);
/* 1 when the pointer is null, the alignment below 2, or the pointer is a
 * multiple of it; else 0. */
JOVSAL_API int Jov_isaligned(const void *pointer, size_t alignment);
/* value modulo alignment; 0 for value 0 or an alignment below 2. */
JOVSAL_API size_t Jov_alignOffset(size_t value, size_t alignment);
/* Bytes to add to reach the next multiple; 0 when already aligned, for value
 * 0 or an alignment below 2. */
JOVSAL_API size_t Jov_alignPad(size_t value, size_t alignment);
/* Moves the start of a block of *length bytes up to the alignment and
 * shortens *length by the same amount. Returns the aligned start, or null
 * (length untouched) when the length cannot cover the move or what remains
 * is below the minimum. With a null address or an alignment below 2 nothing
 * moves: the address when *length >= minimum, else null. */
JOVSAL_API void *Jov_alignBlock(void *address, size_t *length, size_t alignment, size_t minimum);

/* A registered exit handler. */
typedef struct JovsalExitEntry JovsalExitEntry;
typedef void (*JovsalExitHandler)(void *data);

/* Registers a handler to run at process exit, newest first, each at most
 * once. Returns its handle, or null for a null handler or no memory. */
JOVSAL_API JovsalExitEntry *Jovsal_atexit(JovsalExitHandler handler, void *data);
/* Keeps a registered handler from running. 0, or -1 for a null handle, a
 * handle not in the list, or an empty list (it has run already). */
JOVSAL_API int Jovsal_cancelexit(JovsalExitEntry *handle);

JOVSAL_END_DECLS

#endif /* JOVSAL_MEM_H */
