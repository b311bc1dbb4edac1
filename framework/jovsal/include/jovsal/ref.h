/*
 * ref.h -- the reference cell: a pointer with a release callback that runs
 * at most once, on invalidation or when the last reference goes. After
 * invalidation the cell reads null. Aligned allocations are handed out as
 * cells. A cell has no lock: its holders serialise access.
 */
#ifndef JOVSAL_REF_H
#define JOVSAL_REF_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovRef JovRef;

/* Called as (cell, data), at most once per cell. */
typedef void (*JovRefRelease)(JovRef *cell, void *data);

/* The class "JovRef" and its family: JovRef_prototype, JovRef_allocate (an
 * empty cell), JovRef_retain, JovRef_release (the last reference runs the
 * release callback), JovRef_recycle (for an unshared cell: runs the callback
 * and empties the cell for reuse) and JovRef_isshared. */
JOVSAL_CLASS_DECLARE(JovRef);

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
