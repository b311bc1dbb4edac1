/*
 * array.h -- JovArray, the framework's growable array: pointers, or
 * fixed-size elements stored inline (such as 4-byte floats). It grows by 64
 * elements or a quarter of its capacity, can hand its storage to the caller,
 * and searches sorted contents by bisection. It has no lock: its holder
 * serialises access.
 */
#ifndef JOVSAL_ARRAY_H
#define JOVSAL_ARRAY_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovArray JovArray;

/* Called for an element leaving the array: element is the stored pointer
 * (pointer arrays) or the element's address (inline arrays); data is the
 * new value's source for JovArray_set, the caller's data for JovArray_prune,
 * else null. */
typedef void (*JovArrayElementReleaseFunc)(void *element, const void *data, int32_t elementSize,
                                           JovArray *array);
/* Bisection comparison: 0 for a match, negative when the key lies left of
 * the element, positive when it lies right. */
typedef int (*JovArrayCompareFunc)(JovArray *array, void *data, const void *key, const void *element);

JOVSAL_CLASS_DECLARE(JovArray);

/* An empty array of pointers. */
JOVSAL_API JovArray *JovArray_create(void);
/* An empty array of inline elements of that many bytes (0: pointers); null
 * for a negative size. */
JOVSAL_API JovArray *JovArray_createFixed(int32_t elementSize);

/* Element index (the pointer, or the inline element's address); null when
 * the index is not below the count. The address is valid until the storage
 * is reallocated. */
JOVSAL_API void *JovArray_getAt(JovArray *array, size_t index);
/* Element count - 1 - index; null when out of range. */
JOVSAL_API void *JovArray_getBackAt(JovArray *array, size_t index);
JOVSAL_API void *JovArray_getFront(JovArray *array);
JOVSAL_API void *JovArray_getBack(JovArray *array);
/* The element; a pointer array's slot is cleared to null (the count stays). */
JOVSAL_API void *JovArray_fetch(JovArray *array, size_t index);
/* As fetch, then the release callback runs with the element and data. */
JOVSAL_API void *JovArray_prune(JovArray *array, size_t index, const void *data);
/* Removes the last element, calling the release callback with it. 0, or -1
 * when empty or null. */
JOVSAL_API int JovArray_pop(JovArray *array);
/* Lowers the count; with a callback element by element from the back. A
 * count not below the current one changes nothing. 0, or -1 for null. */
JOVSAL_API int JovArray_trim(JovArray *array, size_t count);
/* Trims to 0; the storage stays. */
JOVSAL_API int JovArray_reset(JovArray *array);
/* Reallocates to exactly capacity elements: 0 (and no change) when it equals
 * the count, -1 below the count or when memory runs out. */
JOVSAL_API int JovArray_resize(JovArray *array, size_t capacity);
/* Reallocates to count + n elements: 0 for n = 0; -1 on overflow or when
 * memory runs out (nothing changes then). */
JOVSAL_API int JovArray_grow(JovArray *array, size_t n);
/* Appends the pointer (pointer arrays) or a copy of element-size bytes from
 * source (inline arrays; a null source gives -1). 0, or -1 when memory runs
 * out; a null array gives 0. */
JOVSAL_API int JovArray_append(JovArray *array, const void *source);
/* Replaces element index: the release callback runs with (old element,
 * source) first. Returns the old pointer, or the inline element's address
 * (which now holds the new bytes); null when out of range. */
JOVSAL_API void *JovArray_set(JovArray *array, size_t index, const void *source);
JOVSAL_API size_t JovArray_getLength(JovArray *array);
JOVSAL_API size_t JovArray_getCapacity(JovArray *array);
JOVSAL_API int32_t JovArray_getElementSize(JovArray *array);
/* The storage (borrowed), null when empty. */
JOVSAL_API void *JovArray_getArray(JovArray *array);
/* Hands the storage, shrunk to the count, to the caller (free it with
 * JovMem_free) and leaves the array empty without storage. count receives
 * the number of elements (0 with a null result when empty). */
JOVSAL_API void *JovArray_detach(JovArray *array, size_t *count);
JOVSAL_API int JovArray_setElementReleaseFunc(JovArray *array, JovArrayElementReleaseFunc callback);
/* Bisection search of a sorted array: the matching element, or null. */
JOVSAL_API void *JovArray_findSorted(JovArray *array, const void *key, JovArrayCompareFunc compare,
                                     void *data);

/* Float helpers for arrays of 4-byte elements. */
JOVSAL_API int JovArray_appendFloat(JovArray *array, float value);
JOVSAL_API float JovArray_getFloat(JovArray *array, size_t index);
JOVSAL_API float *JovArray_getArrayFloat(JovArray *array);

JOVSAL_END_DECLS

#endif /* JOVSAL_ARRAY_H */
