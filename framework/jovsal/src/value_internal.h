/*
 * value_internal.h -- the layout of JovValue for the containers of this
 * library, which keep values inline in their records (without the object
 * header) and build temporary keys on the stack. Not a public header.
 */
#ifndef JOVSAL_VALUE_INTERNAL_H
#define JOVSAL_VALUE_INTERNAL_H

#include "jovsal/value.h"

struct JovValue {
    uint8_t tag;
    union {
        int32_t integer;
        float number;
        void *pointer;
        const void *bytes;
        uint64_t raw;
    } payload;
    intptr_t length;
};

namespace jovsal {

inline bool valueIsBytes(uint8_t tag)
{
    return (tag >= JOVVALUE_BLOB && tag <= JOVVALUE_BLOB_VOLATILE) ||
           (tag >= JOVVALUE_STRING && tag <= JOVVALUE_STRING_VOLATILE);
}

/* Releases what an inline value owns and leaves it nil. */
void valueClear(JovValue *value);

} // namespace jovsal

#endif /* JOVSAL_VALUE_INTERNAL_H */
