/*
 * ref.h -- the reference cell: a pointer with a release callback that runs
 * at most once, on invalidation or when the last reference goes. After
 * invalidation the cell reads null. Aligned allocations are handed out as
 * cells. A cell has no lock: its holders serialise access.
 */
#ifndef JOVSAL_REF_H
#define JOVSAL_REF_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef struct JovRef JovRef;
typedef struct JovClassPrototype JovClassPrototype;

/* Called as (cell, data), at most once per cell. */
typedef void (*JovRefRelease)(JovRef *cell, void *data);

/* The class family: registers the class "JovRef" on first use. */
JOVSAL_API JovClassPrototype *JovRef_prototype(void);
/* An empty cell (null pointer, no callback). */
JOVSAL_API JovRef *JovRef_allocate(void);
JOVSAL_API JovRef *JovRef_retain(JovRef *cell);
/* Drops a reference; the last one runs the release callback. Returns the
 * remaining count. */
JOVSAL_API int32_t JovRef_release(JovRef *cell);
/* For an unshared cell: runs the release callback and empties the cell,
 * which is returned for reuse; null for a shared cell. */
JOVSAL_API JovRef *JovRef_recycle(JovRef *cell);
JOVSAL_API int JovRef_isshared(JovRef *cell);

/* A cell over the pointer with no callback; null when memory runs out. */
JOVSAL_API JovRef *JovRef_create(void *pointer);
/* A cell whose callback runs once, on invalidation or destruction. */
JOVSAL_API JovRef *JovRef_create2(void *pointer, JovRefRelease release, void *data);
/* The pointer; null for a null cell or once invalidated. */
JOVSAL_API void *JovRef_get(JovRef *cell);
/* Runs the release callback (when set) and forgets it, sets the pointer null
 * and returns the former pointer. */
JOVSAL_API void *JovRef_invalidate(JovRef *cell);

JOVSAL_END_DECLS

#endif /* JOVSAL_REF_H */
