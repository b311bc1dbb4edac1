/*
 * array.cpp -- JovArray: one JovMem block of pointers or inline elements,
 * grown by 64 elements while small and by a quarter of the capacity after.
 */
#include "jovsal/array.h"
#include "jovsal/mem.h"

#include <string.h>

// Stores elements back to back in one growable block, in a layout chosen at creation: pointers, or
// inline copies of a fixed byte size. Lookups hand out the stored pointer in the first case and
// the slot's address in the second, so inline results last only until the block is moved or freed.
// Removal by pop, prune or trim, replacement by set, and destruction pass elements to the optional
// release callback, while fetch and detach give them to the caller without it. Count never exceeds
// capacity, and storage is null while capacity is 0.
struct JovArray {
    size_t count;
    size_t capacity;
    int32_t elementSize; /* 0: pointers */
    JovArrayElementReleaseFunc release;
    char *storage;
};

namespace {

size_t stride(const JovArray *array)
{
    return array->elementSize > 0 ? static_cast<size_t>(array->elementSize) : sizeof(void *);
}

// Decides how a slot is read, cleared and written; stride is the matching slot width.
bool pointers(const JovArray *array)
{
    return array->elementSize == 0;
}

/* The element at index as the API hands it out. */
void *element(const JovArray *array, size_t index)
{
    // There is no bounds check here, so callers compare index with count first.
    char *slot = array->storage + index * stride(array);
    if (pointers(array)) {
        void *p;
        memcpy(&p, slot, sizeof p);
        return p;
    }
    return slot;
}

// Zeroing keeps a pointer that was given away from being handed out or released again. Inline
// bytes stay, because the caller may still hold the slot's address.
void clearSlot(JovArray *array, size_t index)
{
    if (pointers(array)) {
        memset(array->storage + index * sizeof(void *), 0, sizeof(void *));
    }
}

/* Reallocates to exactly capacity elements; on failure nothing changes. */
int reallocate(JovArray *array, size_t capacity)
{
    size_t es = stride(array);
    // Checked by division, since capacity * es could wrap and yield a block that is too small. The
    // stride is at least 1, so the division is valid.
    if (capacity > SIZE_MAX / es) {
        return -1;
    }
    // Zero is kept away from the realloc path, where a null result means failure.
    if (capacity == 0) {
        JovMem_free(array->storage);
        array->storage = nullptr;
        array->capacity = 0;
        return 0;
    }
    void *block = JovMem_realloc(array->storage, capacity * es);
    if (block == nullptr) {
        return -1;
    }
    array->storage = static_cast<char *>(block);
    array->capacity = capacity;
    return 0;
}

void *arrayInit(void *object)
{
    return object; // every field starts zero
}

void arrayDestroy(void *object)
{
    auto *array = static_cast<JovArray *>(object);
    // Elements go first, because the release callback may read them from the storage freed next.
    JovArray_trim(array, 0);
    JovMem_free(array->storage);
    array->storage = nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovArray, "JovArray", sizeof(JovArray), arrayInit, arrayDestroy, nullptr)

JovArray *JovArray_create(void)
{
    return JovArray_allocate();
}

// A size of 0 gives the same pointer array as JovArray_create.
JovArray *JovArray_createFixed(int32_t elementSize)
{
    if (elementSize < 0) {
        return nullptr;
    }
    JovArray *array = JovArray_allocate();
    if (array != nullptr) {
        array->elementSize = elementSize;
    }
    return array;
}

void *JovArray_getAt(JovArray *array, size_t index)
{
    return array != nullptr && index < array->count ? element(array, index) : nullptr;
}

void *JovArray_getBackAt(JovArray *array, size_t index)
{
    // With 5 elements, index 1 gives 5 - 1 - 1 = 3, the last but one.
    return array != nullptr && index < array->count ? element(array, array->count - 1 - index) : nullptr;
}

void *JovArray_getFront(JovArray *array)
{
    return JovArray_getAt(array, 0);
}

void *JovArray_getBack(JovArray *array)
{
    return JovArray_getBackAt(array, 0);
}

// Takes an element out without shrinking the array: count stays, and a pointer slot reads as null
// from then on. The release callback is not called.
void *JovArray_fetch(JovArray *array, size_t index)
{
    if (array == nullptr || index >= array->count) {
        return nullptr;
    }
    void *e = element(array, index);
    clearSlot(array, index);
    return e;
}

// Like fetch, but the element also goes to the release callback, along with the caller's data. The
// returned pointer has therefore already been through that callback.
void *JovArray_prune(JovArray *array, size_t index, const void *data)
{
    if (array == nullptr || index >= array->count) {
        return nullptr;
    }
    void *e = JovArray_fetch(array, index);
    if (array->release != nullptr) {
        array->release(e, data, array->elementSize, array);
    }
    return e;
}

int JovArray_pop(JovArray *array)
{
    if (array == nullptr || array->count == 0) {
        return -1;
    }
    size_t last = array->count - 1;
    void *e = element(array, last);
    clearSlot(array, last);
    // Lowered before the callback runs, so the callback already sees the shorter array. An inline
    // element's bytes are still in place, as the block does not shrink.
    array->count = last;
    if (array->release != nullptr) {
        array->release(e, nullptr, array->elementSize, array);
    }
    return 0;
}

int JovArray_trim(JovArray *array, size_t count)
{
    if (array == nullptr) {
        return -1;
    }
    // With no callback to serve, the tail is cleared and cut in one go. A count at or above the
    // current length changes nothing, and capacity is kept either way.
    if (array->release == nullptr) {
        for (size_t i = count; i < array->count; i++) {
            clearSlot(array, i);
        }
        if (count < array->count) {
            array->count = count;
        }
        return 0;
    }
    // One by one from the back: the callback sees a consistent array.
    while (array->count > count) {
        JovArray_pop(array);
    }
    return 0;
}

int JovArray_reset(JovArray *array)
{
    return JovArray_trim(array, 0);
}

int JovArray_resize(JovArray *array, size_t capacity)
{
    // Refusing a capacity below count means resizing never drops elements.
    if (array == nullptr || capacity < array->count) {
        return -1;
    }
    if (capacity == array->count) {
        return 0;
    }
    return reallocate(array, capacity);
}

int JovArray_grow(JovArray *array, size_t n)
{
    if (array == nullptr) {
        return -1;
    }
    if (n == 0) {
        return 0;
    }
    if (array->count > SIZE_MAX - n) {
        return -1;
    }
    // Room is counted from the length, not the capacity: 10 elements and n = 5 give a capacity of
    // 15.
    return reallocate(array, array->count + n);
}

int JovArray_append(JovArray *array, const void *source)
{
    if (array == nullptr) {
        return 0;
    }
    if (!pointers(array) && source == nullptr) {
        return -1;
    }
    if (array->count >= array->capacity) {
        // From empty, the capacity goes 0, 64, 80, 100, 125, 156. Adding a flat 64 first matters,
        // since a quarter of a capacity below 4 is 0 and the array would not grow.
        size_t capacity = array->capacity < 64 ? array->capacity + 64 : array->capacity + array->capacity / 4;
        if (reallocate(array, capacity) != 0) {
            return -1;
        }
    }
    char *slot = array->storage + array->count * stride(array);
    if (pointers(array)) {
        // A pointer array stores the value of source itself, null included; an inline one copies
        // the bytes it points to.
        memcpy(slot, &source, sizeof source);
    } else {
        memcpy(slot, source, static_cast<size_t>(array->elementSize));
    }
    array->count++;
    return 0;
}

void *JovArray_set(JovArray *array, size_t index, const void *source)
{
    if (array == nullptr || index >= array->count) {
        return nullptr;
    }
    void *old = element(array, index);
    if (array->release != nullptr) {
        // Runs before the slot is overwritten, so the callback can still read the old inline
        // element. It gets the new source as its data argument.
        array->release(old, source, array->elementSize, array);
    }
    char *slot = array->storage + index * stride(array);
    if (pointers(array)) {
        memcpy(slot, &source, sizeof source);
    } else if (source != nullptr) {
        // memmove, because source may overlap the slot when it points into this array.
        memmove(slot, source, static_cast<size_t>(array->elementSize));
    }
    return old;
}

size_t JovArray_getLength(JovArray *array)
{
    return array != nullptr ? array->count : 0;
}

size_t JovArray_getCapacity(JovArray *array)
{
    return array != nullptr ? array->capacity : 0;
}

int32_t JovArray_getElementSize(JovArray *array)
{
    return array != nullptr ? array->elementSize : 0;
}

void *JovArray_getArray(JovArray *array)
{
    return array != nullptr && array->count > 0 ? array->storage : nullptr;
}

// Moves the block to the caller, who then owns it and its elements; the release callback is not
// called. An empty array frees any reserved block and returns null with a count of 0.
void *JovArray_detach(JovArray *array, size_t *count)
{
    if (count != nullptr) {
        *count = 0;
    }
    if (array == nullptr) {
        return nullptr;
    }
    if (array->count == 0) {
        JovMem_free(array->storage);
        array->storage = nullptr;
        array->capacity = 0;
        return nullptr;
    }
    if (array->capacity > array->count) {
        // A failed shrink still hands over the (larger) block.
        reallocate(array, array->count);
    }
    void *storage = array->storage;
    if (count != nullptr) {
        *count = array->count;
    }
    // Forgetting the block keeps the destructor from freeing it and leaves an empty array that can
    // be filled again with the same element size and callback.
    array->storage = nullptr;
    array->capacity = 0;
    array->count = 0;
    return storage;
}

int JovArray_setElementReleaseFunc(JovArray *array, JovArrayElementReleaseFunc callback)
{
    if (array == nullptr) {
        return -1;
    }
    array->release = callback;
    return 0;
}

// Binary search over elements that must already be in the order compare defines; a negative result
// means the key sorts before the element. Among equal elements it returns the first one probed,
// not the lowest: with three equal ones, that is index 1.
void *JovArray_findSorted(JovArray *array, const void *key, JovArrayCompareFunc compare, void *data)
{
    if (array == nullptr || compare == nullptr || array->count == 0) {
        return nullptr;
    }
    size_t low = 0;
    size_t high = array->count - 1;
    for (;;) {
        size_t middle = low + (high - low) / 2;
        void *e = element(array, middle);
        int r = compare(array, data, key, e);
        if (r == 0) {
            return e;
        }
        if (r < 0) {
            // Nothing is left below middle. Stopping here also keeps middle - 1 from wrapping
            // around when middle is 0.
            if (low >= middle) {
                return nullptr;
            }
            high = middle - 1;
        } else {
            if (middle >= high) {
                return nullptr;
            }
            low = middle + 1;
        }
        if (high < low) {
            return nullptr;
        }
    }
}

int JovArray_appendFloat(JovArray *array, float value)
{
    if (array == nullptr) {
        return 0;
    }
    // Only the width is checked, so any array of 4-byte elements is accepted.
    if (array->elementSize != 4) {
        return -1;
    }
    return JovArray_append(array, &value);
}

float JovArray_getFloat(JovArray *array, size_t index)
{
    // 0.0f is also a valid element, so a caller who must tell the two apart checks the length
    // first.
    if (array == nullptr || array->elementSize != 4 || index >= array->count) {
        return 0.0f;
    }
    float value;
    memcpy(&value, array->storage + index * 4, sizeof value);
    return value;
}

float *JovArray_getArrayFloat(JovArray *array)
{
    if (array == nullptr || array->elementSize != 4 || array->count == 0) {
        return nullptr;
    }
    return reinterpret_cast<float *>(array->storage);
}
