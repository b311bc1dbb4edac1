/*
 * value_internal.h -- the layout of JovValue for the containers of this
 * library, which keep values inline in their records (without the object
 * header) and build temporary keys on the stack. Not a public header.
 */
#ifndef JOVSAL_VALUE_INTERNAL_H
#define JOVSAL_VALUE_INTERNAL_H

#include "jovsal/value.h"

/* 16 bytes: containers keep two of them in every entry. */
struct JovValue {
    uint8_t tag;
    int32_t length; /* bytes of a blob or string, without the NUL */
    union {
        int32_t integer;
        float number;
        void *pointer;
        const void *bytes;
        uint64_t raw;
    } payload;
};

inline bool jvalue_isBytes(uint8_t tag)
{
    return (tag >= JOVVALUE_BLOB && tag <= JOVVALUE_BLOB_VOLATILE) ||
           (tag >= JOVVALUE_STRING && tag <= JOVVALUE_STRING_VOLATILE);
}

/* 32-bit FNV-1a, the same function as the hash interface's row, inline for
 * the hot paths of hashing keys. */
inline uint32_t jvalue_fnv1a(const void *data, size_t length)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 0; i < length; i++) {
        hash = (hash ^ bytes[i]) * 0x01000193u;
    }
    return hash;
}

/* Releases what an inline value owns and leaves it nil. */
void jvalue_clear(JovValue *value);

#endif /* JOVSAL_VALUE_INTERNAL_H */
