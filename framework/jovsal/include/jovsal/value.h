/*
 * value.h -- the framework's small tagged value (nil, integer, float,
 * pointer, object, blob, string), its exact and case-folding order and its
 * hash, and the JovString code-point cursor those comparisons run on.
 * Containers store their keys and values as JovValues; the containers
 * themselves live in their own headers.
 */
#ifndef JOVSAL_VALUE_H
#define JOVSAL_VALUE_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovValue JovValue;

/* Value tags. */
enum {
    JOVVALUE_NIL = 0,
    JOVVALUE_INTEGER = 1,
    JOVVALUE_POINTER = 2,
    JOVVALUE_FLOAT = 3,
    JOVVALUE_OBJECT = 8,
    JOVVALUE_BLOB = 16,
    JOVVALUE_BLOB_STATIC = 17,
    JOVVALUE_BLOB_VOLATILE = 18,
    JOVVALUE_STRING = 24,
    JOVVALUE_STRING_STATIC = 25,
    JOVVALUE_STRING_VOLATILE = 26
};

/* Storage modes of the blob and string setters. A static payload stays
 * borrowed when the value is duplicated, a volatile one is copied then. */
enum {
    JOVVALUE_OWNED = 0,
    JOVVALUE_STATIC = 1,
    JOVVALUE_VOLATILE = 2
};

/* A case-folding rule for comparing and hashing text. fold writes up to 4
 * code points and returns how many (0 drops the code point). */
typedef struct JovCasePolicy {
    int32_t expands;
    int32_t lowest;
    uint64_t highest;
    int (*fold)(uint32_t cp, uint32_t *out);
} JovCasePolicy;

/* The built-in policies: A-Z only; Latin-1 letters; Latin-1 with U+00B5 and
 * U+00DF expanded; full Unicode case folding. Constant, shared by all. */
JOVSAL_API const JovCasePolicy *JovCasePolicy_ascii(void);
JOVSAL_API const JovCasePolicy *JovCasePolicy_latin1(void);
JOVSAL_API const JovCasePolicy *JovCasePolicy_latin1Full(void);
JOVSAL_API const JovCasePolicy *JovCasePolicy_unicode(void);
/* Folds one code point under the policy into out (room for 4); a null policy
 * or fold function gives the code point itself. Returns the count. */
JOVSAL_API int JovCasePolicy_apply(const JovCasePolicy *policy, uint32_t cp, uint32_t *out);

/* ---- JovValue ---- */

JOVSAL_CLASS_DECLARE(JovValue);

/* A nil value; null when memory runs out. */
JOVSAL_API JovValue *JovValue_create(void);
JOVSAL_API JovValue *JovValue_createInteger(int32_t integer);
JOVSAL_API JovValue *JovValue_createFloat(float number);

/* Sets nil without releasing the payload (its ownership passes to whoever
 * read it); returns the value. */
JOVSAL_API JovValue *JovValue_init(JovValue *value);
/* Releases the payload and sets nil; returns the value (null for null). */
JOVSAL_API JovValue *JovValue_reset(JovValue *value);

/* Setters: 0, or -1 for a null value or a failure. Each releases what the
 * value owned before. */
JOVSAL_API int JovValue_setNil(JovValue *value);
JOVSAL_API int JovValue_setInteger(JovValue *value, int32_t integer);
JOVSAL_API int JovValue_setFloat(JovValue *value, float number);
JOVSAL_API int JovValue_setPointer(JovValue *value, void *pointer);
/* Retains the object (null allowed) before the old payload goes. */
JOVSAL_API int JovValue_setObject(JovValue *value, void *object);
/* Length 0: the pointer itself; below 0: NUL-terminated text; above 0: that
 * many bytes, in the storage mode. The value is reset first, so it is nil
 * after a failed copy. */
JOVSAL_API int JovValue_set(JovValue *value, const void *data, int32_t length, int mode);
JOVSAL_API int JovValue_setVolatile(JovValue *value, const void *data, int32_t length);
JOVSAL_API int JovValue_setDynamic(JovValue *value, const void *data, int32_t length);
/* Blob of length bytes. An owned blob of data null is zero-filled. The old
 * payload is kept when the copy cannot be made. */
JOVSAL_API int JovValue_setBlob(JovValue *value, const void *data, int32_t length, int mode);
/* Text; a null text or a negative length takes the NUL-terminated length.
 * An owned copy carries a NUL after the text. */
JOVSAL_API int JovValue_setString(JovValue *value, const char *text, int32_t length, int mode);
/* Copies source into destination (owned and volatile bytes become an owned
 * copy, static ones stay borrowed, objects are retained). A null or nil
 * source resets the destination. */
JOVSAL_API int JovValue_dup(JovValue *destination, const JovValue *source);

/* Integer and float: the payload's address, length 4; pointer and object:
 * the pointer, length 0; blob and string: bytes and length; else null, 0.
 * The pointer is borrowed from the value. */
JOVSAL_API const void *JovValue_getValue(const JovValue *value, int32_t *length);
/* The text of a string value (borrowed), else null and 0. */
JOVSAL_API const char *JovValue_getString(const JovValue *value, int32_t *length);
JOVSAL_API void *JovValue_getPointer(const JovValue *value);
/* The object with a new reference, which the caller releases. */
JOVSAL_API void *JovValue_getObject(const JovValue *value);
/* Integer, or a float truncated toward zero; else 0. */
JOVSAL_API int32_t JovValue_getInteger(const JovValue *value);
JOVSAL_API float JovValue_getFloat(const JovValue *value);
JOVSAL_API int JovValue_getTag(const JovValue *value);
JOVSAL_API int JovValue_isNil(const JovValue *value);
JOVSAL_API int JovValue_isInteger(const JovValue *value);
JOVSAL_API int JovValue_isFloat(const JovValue *value);
JOVSAL_API int JovValue_isObject(const JovValue *value);
JOVSAL_API int JovValue_isString(const JovValue *value);
JOVSAL_API int JovValue_isBlob(const JovValue *value);
JOVSAL_API int JovValue_isBuffer(const JovValue *value);

/* Total order: nil first, then by tag, except that byte values (blobs and
 * strings alike) come after every other kind and compare by bytes. Floats
 * compare by value; equal values of different bits (0.0 and -0.0) and NaNs
 * are told apart by their bits, so equal values always hash alike. */
JOVSAL_API int JovValue_compare(const JovValue *a, const JovValue *b);
JOVSAL_API int JovValue_equal(const JovValue *a, const JovValue *b);
/* As compare, but two non-empty byte values compare as UTF-8 text under the
 * policy (-2, -1, 0, 1 or 2 as JovString_compareFold). */
JOVSAL_API int JovValue_compareUni(const JovValue *a, const JovValue *b, const JovCasePolicy *policy);
JOVSAL_API int JovValue_equalUni(const JovValue *a, const JovValue *b, const JovCasePolicy *policy);
/* 32-bit FNV-1a of the value's bytes (folded under the policy); 0 for nil,
 * 1 for pointers, objects and empty bytes, never 0 otherwise. */
JOVSAL_API uint32_t JovValue_hash(const JovValue *value, const JovCasePolicy *policy);

/* ---- JovString: a code-point cursor over UTF-8 text ---- */

typedef struct JovString {
    const char *start;
    const char *end; /* null: the text ends at its NUL */
    int32_t stopAtNul;
    const JovCasePolicy *policy;
    const char *current;
    const char *next;
    int32_t pendingCount;
    int32_t pendingIndex;
    uint32_t pending[4];
} JovString;

/* Peek results that are not code points. */
#define JOVSTRING_END (-255)
#define JOVSTRING_INVALID (-256)

JOVSAL_CLASS_DECLARE(JovString);

/* Points the cursor at the text (a negative length: NUL-terminated). */
JOVSAL_API void JovString_prepare(JovString *cursor, const char *text, int32_t length, int stopAtNul,
                                  const JovCasePolicy *policy);
JOVSAL_API const char *JovString_position(const JovString *cursor);
/* The current (folded) code point, JOVSTRING_END or JOVSTRING_INVALID. */
JOVSAL_API int32_t JovString_peek(JovString *cursor);
JOVSAL_API void JovString_advance(JovString *cursor);
JOVSAL_API int32_t JovString_next(JovString *cursor);
JOVSAL_API int JovString_atEnd(JovString *cursor);
JOVSAL_API int JovString_isEmpty(const char *text, int32_t length);
/* 0 equal; -1 or 1 when a (-1) or b (1) is a proper prefix of the other;
 * -2 or 2 when they differ at a code point (an invalid sequence orders
 * before everything; two texts invalid at the same place compare by their
 * remaining bytes). */
JOVSAL_API int JovString_compareCursors(JovString *a, JovString *b);
JOVSAL_API int JovString_compareFold(const char *a, int32_t lengthA, const char *b, int32_t lengthB,
                                     const JovCasePolicy *policy);
JOVSAL_API int JovString_compare(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
JOVSAL_API int JovString_equal(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
JOVSAL_API int JovString_compareUnicode(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
JOVSAL_API int JovString_equalUnicode(const char *a, int32_t lengthA, const char *b, int32_t lengthB);
/* As JovString_compare; also reports where each cursor stopped (the start of
 * each text when one of them is empty). Either out pointer may be null. */
JOVSAL_API int JovString_comparePrefix(const char *a, int32_t lengthA, const char *b, int32_t lengthB,
                                       const char **stopA, const char **stopB);
/* 1 when the text begins with the prefix (or equals it). */
JOVSAL_API int JovString_startsWith(const char *text, int32_t length, const char *prefix,
                                    int32_t prefixLength);

JOVSAL_END_DECLS

#endif /* JOVSAL_VALUE_H */
