/*
 * objectset.h -- the one implementation behind JovMatrixSet and
 * JovTensorSet: an ordered set of retained objects over a JovArray, which
 * releases each member when the array lets it go. The two set types differ
 * only in the member's type and its retain and release functions.
 */
#ifndef JOVSAL_OBJECTSET_H
#define JOVSAL_OBJECTSET_H

#include <cstddef>
#include <cstdint>

#include "jovsal/array.h"

namespace jovsal {

template <typename Item, Item *(*Retain)(Item *), int32_t (*Release)(Item *)>
struct ObjectSet {
    static void releaseMember(void *element, const void *, int32_t, JovArray *)
    {
        Release(static_cast<Item *>(element));
    }

    /* A new member array in *array; false (nothing made) when it cannot be. */
    static bool init(JovArray **array)
    {
        *array = JovArray_create();
        if (*array == nullptr || JovArray_setElementReleaseFunc(*array, releaseMember) != 0) {
            JovArray_release(*array);
            *array = nullptr;
            return false;
        }
        return true;
    }

    static void destroy(JovArray **array)
    {
        JovArray_release(*array);
        *array = nullptr;
    }

    /* Retains item and appends it; -1 (item not retained) on failure. */
    static int append(JovArray *array, Item *item)
    {
        Retain(item);
        if (JovArray_append(array, item) != 0) {
            Release(item);
            return -1;
        }
        return 0;
    }

    /* Appends every member of source; -1 when source is empty or an append
     * fails (the members appended before it stay). */
    static int concat(JovArray *destination, JovArray *source)
    {
        size_t n = JovArray_getLength(source);
        if (n == 0) {
            return -1;
        }
        // A failed reservation is not fatal: each append grows on its own
        // and reports its own failure.
        (void)JovArray_grow(destination, n);
        for (size_t i = 0; i < n; i++) {
            if (append(destination, static_cast<Item *>(JovArray_getAt(source, i))) != 0) {
                return -1;
            }
        }
        return 0;
    }

    static Item *get(JovArray *array, size_t index) { return static_cast<Item *>(JovArray_getAt(array, index)); }
};

} // namespace jovsal

#endif /* JOVSAL_OBJECTSET_H */
