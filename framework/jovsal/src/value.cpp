/*
 * value.cpp -- JovValue: the tagged value object, its setters, getters and
 * duplication, its total order (exact or under a case policy) and its FNV-1a
 * hash. The code-point cursor the text comparisons use is in string.cpp and
 * the case policies in casepolicy.cpp.
 */
#include "value_internal.h"

#include "jovsal/hash.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/text.h"
#include "jovsal/thread.h"
#include "jovsal/unicode.h"

#include <string.h>

namespace {

constexpr const char *LogTag = "jovsal::value";

// The range test needs the owned, static and volatile blob tags to stay adjacent, with the owned
// one first and the volatile one last.
bool isBlobTag(uint8_t tag)
{
    return tag >= JOVVALUE_BLOB && tag <= JOVVALUE_BLOB_VOLATILE;
}

bool isStringTag(uint8_t tag)
{
    return tag >= JOVVALUE_STRING && tag <= JOVVALUE_STRING_VOLATILE;
}

// Only the tag is set: jvalue_clear() looks at the payload just for tags that own something, so
// nil is enough to make a later clear correct.
void *valueInit(void *object)
{
    static_cast<JovValue *>(object)->tag = JOVVALUE_NIL;
    return object;
}

void valueDestroy(void *object)
{
    jvalue_clear(static_cast<JovValue *>(object));
}

// Releases what the value held and hands the same object back as nil, ready for another use.
void *valueRecycle(void *object)
{
    jvalue_clear(static_cast<JovValue *>(object));
    return object;
}

/* Replaces the payload by an already prepared one, releasing the old. */
void replace(JovValue *value, uint8_t tag, const void *bytes, int32_t length)
{
    // The new payload must be complete before this call, because clearing frees the old block.
    // Preparing it first also lets a failed copy leave the value as it was.
    jvalue_clear(value);
    value->tag = tag;
    value->payload.raw = 0;
    value->payload.bytes = bytes;
    value->length = length;
}

/* An owned copy of length bytes (zero-filled when data is null), with a NUL
 * after them when terminate is set. Null on failure, with the last error set. */
void *copyBytes(const void *data, size_t length, bool terminate)
{
    // Lengths come from a non-negative int32_t, so the extra byte cannot overflow size_t. Without
    // terminate the length must be above 0, which JovValue_setBlob() ensures.
    size_t size = length + (terminate ? 1 : 0);
    void *block = data != nullptr ? JovMem_malloc(size) : JovMem_calloc(1, size);
    if (block == nullptr) {
        Jovsal_setLastError(1);
        return nullptr;
    }
    if (data != nullptr) {
        memcpy(block, data, length);
        if (terminate) {
            static_cast<char *>(block)[length] = '\0';
        }
    }
    return block;
}

/* Floats by value; equal values with different bits (0.0, -0.0) and NaNs
 * order by their bits so that the order agrees with the hash. */
int compareFloats(float a, float b)
{
    bool nanA = a != a;
    bool nanB = b != b;
    if (!nanA && !nanB) {
        if (a < b) {
            return -1;
        }
        if (a > b) {
            return 1;
        }
    } else if (nanA != nanB) {
        // A NaN sorts after every number, infinity included; two NaNs fall through to the
        // comparison of their bits.
        return nanA ? 1 : -1;
    }
    int32_t bitsA;
    int32_t bitsB;
    memcpy(&bitsA, &a, sizeof bitsA);
    memcpy(&bitsB, &b, sizeof bitsB);
    // Compared as signed integers, so -0.0, whose only set bit is the sign, sorts before 0.0. Zero
    // is returned only for identical bits, which the hash reads.
    return bitsA < bitsB ? -1 : (bitsA > bitsB ? 1 : 0);
}

int compareBytes(const JovValue *a, const JovValue *b)
{
    intptr_t lengthA = a->length;
    intptr_t lengthB = b->length;
    // Empty values are settled before the addresses are looked at, since they may hold either null
    // or a block with just a NUL. Both forms are equal.
    if (lengthA == 0) {
        return lengthB == 0 ? 0 : -1;
    }
    if (lengthB == 0) {
        return 1;
    }
    // The same address means the same common prefix, so only the lengths can differ.
    if (a->payload.bytes != b->payload.bytes) {
        int r = Jov_memcmp(a->payload.bytes, b->payload.bytes,
                           static_cast<size_t>(lengthA < lengthB ? lengthA : lengthB));
        if (r != 0) {
            return r;
        }
    }
    // The shorter one sorts first when the prefix matches: "ab" and "abc" agree over two bytes,
    // and 2 < 3 gives -1.
    return lengthA == lengthB ? 0 : (lengthA < lengthB ? -1 : 1);
}

} // namespace

// Releases what the tag says is owned and leaves nil. The tag must be valid on entry, so raw
// memory needs JovValue_init() first. As the value ends as nil, a second clear has nothing to
// release.
void jvalue_clear(JovValue *value)
{
    switch (value->tag) {
    case JOVVALUE_OBJECT:
        if (value->payload.pointer != nullptr) {
            JovClassObject_release(value->payload.pointer);
        }
        break;
    // Only the owned tags are freed here; the static and volatile ones borrow their bytes and fall
    // to the default case with the plain numbers and pointers.
    case JOVVALUE_BLOB:
    case JOVVALUE_STRING:
        JovMem_free(value->payload.pointer);
        break;
    default:
        break;
    }
    value->tag = JOVVALUE_NIL;
    value->payload.raw = 0;
    value->length = 0;
}

JOVSAL_CLASS_DEFINE(JovValue, "JovValue", sizeof(JovValue), valueInit, valueDestroy, valueRecycle)

JovValue *JovValue_create(void)
{
    return JovValue_allocate();
}

// A failed allocation needs no check of its own: the setter refuses null and the null is returned.
JovValue *JovValue_createInteger(int32_t integer)
{
    JovValue *value = JovValue_allocate();
    JovValue_setInteger(value, integer);
    return value;
}

JovValue *JovValue_createFloat(float number)
{
    JovValue *value = JovValue_allocate();
    JovValue_setFloat(value, number);
    return value;
}

// Overwrites the fields without reading them, for storage that holds no value yet. On a live value
// it would drop an owned block or object reference unreleased; JovValue_reset() is the call for
// that.
JovValue *JovValue_init(JovValue *value)
{
    if (value != nullptr) {
        value->tag = JOVVALUE_NIL;
        value->payload.raw = 0;
        value->length = 0;
    }
    return value;
}

JovValue *JovValue_reset(JovValue *value)
{
    if (value != nullptr) {
        jvalue_clear(value);
    }
    return value;
}

int JovValue_setNil(JovValue *value)
{
    JovValue_reset(value);
    return 0;
}

int JovValue_setInteger(JovValue *value, int32_t integer)
{
    if (value == nullptr) {
        return -1;
    }
    // Besides releasing the old payload this zeroes the length, so a number never carries the
    // length of an earlier string.
    jvalue_clear(value);
    value->tag = JOVVALUE_INTEGER;
    value->payload.integer = integer;
    return 0;
}

int JovValue_setFloat(JovValue *value, float number)
{
    if (value == nullptr) {
        return -1;
    }
    jvalue_clear(value);
    value->tag = JOVVALUE_FLOAT;
    value->payload.number = number;
    return 0;
}

// The address is stored as it is, neither retained nor freed later; its lifetime remains the
// caller's concern.
int JovValue_setPointer(JovValue *value, void *pointer)
{
    if (value == nullptr) {
        return -1;
    }
    jvalue_clear(value);
    value->tag = JOVVALUE_POINTER;
    value->payload.pointer = pointer;
    return 0;
}

// Takes a reference of its own, which jvalue_clear() gives back. A null object is accepted and
// keeps the object tag, so the value is then not nil.
int JovValue_setObject(JovValue *value, void *object)
{
    if (value == nullptr) {
        return -1;
    }
    // Retain first: the value may already hold this very object.
    if (object != nullptr) {
        JovClassObject_retain(object);
    }
    jvalue_clear(value);
    value->tag = JOVVALUE_OBJECT;
    value->payload.pointer = object;
    return 0;
}

// Owned mode copies the data, while static and volatile modes keep the caller's address. A failed
// copy or an unknown mode returns -1 with the old content intact.
int JovValue_setBlob(JovValue *value, const void *data, int32_t length, int mode)
{
    if (value == nullptr) {
        return -1;
    }
    switch (mode) {
    case JOVVALUE_OWNED: {
        if (length <= 0) {
            replace(value, JOVVALUE_BLOB, nullptr, 0);
            return 0;
        }
        // A null data with a positive length is a request for zeroed space: a length of 16 gives
        // an owned block of 16 zero bytes.
        void *block = copyBytes(data, static_cast<size_t>(length), false);
        if (block == nullptr) {
            return -1;
        }
        replace(value, JOVVALUE_BLOB, block, length);
        return 0;
    }
    case JOVVALUE_STATIC:
    case JOVVALUE_VOLATILE:
        // Borrowed bytes without an address are no bytes at all.
        if (length <= 0 || data == nullptr) {
            // The tag is computed from the mode, so the mode constants and the order of the blob
            // tags must change together.
            replace(value, static_cast<uint8_t>(JOVVALUE_BLOB + mode), nullptr, 0);
        } else {
            replace(value, static_cast<uint8_t>(JOVVALUE_BLOB + mode), data, length);
        }
        return 0;
    default:
        return -1;
    }
}

// A negative length means that the text is measured up to its NUL. An explicit length is taken as
// given: "abc" with length 2 in owned mode becomes a block of three bytes, "ab" and a NUL.
int JovValue_setString(JovValue *value, const char *text, int32_t length, int mode)
{
    if (value == nullptr || mode < JOVVALUE_OWNED || mode > JOVVALUE_VOLATILE) {
        return -1;
    }
    if (text == nullptr) {
        length = 0;
    } else if (length < 0) {
        size_t n = Jov_strlen(text);
        // The stored length has to fit the int32_t of the getters, so a longer text is refused
        // before anything is changed.
        if (n > INT32_MAX) {
            return -1;
        }
        length = static_cast<int32_t>(n);
    }
    if (mode == JOVVALUE_OWNED) {
        // An empty owned string still holds its NUL.
        void *block = copyBytes(text != nullptr ? text : "", static_cast<size_t>(length), true);
        if (block == nullptr) {
            return -1;
        }
        replace(value, JOVVALUE_STRING, block, length);
        return 0;
    }
    // Borrowed text gets no NUL added, so its reader must go by the length. An empty one is stored
    // as null, unlike the owned form.
    if (length <= 0) {
        replace(value, static_cast<uint8_t>(JOVVALUE_STRING + mode), nullptr, 0);
    } else {
        replace(value, static_cast<uint8_t>(JOVVALUE_STRING + mode), text, length);
    }
    return 0;
}

// The length picks the kind: 0 stores data as a bare pointer and ignores the mode, a negative one
// stores a string measured to its NUL, a positive one stores a blob.
int JovValue_set(JovValue *value, const void *data, int32_t length, int mode)
{
    if (value == nullptr) {
        return -1;
    }
    if (length == 0) {
        return JovValue_setPointer(value, const_cast<void *>(data));
    }
    if (mode < JOVVALUE_OWNED || mode > JOVVALUE_VOLATILE) {
        return -1;
    }
    // The old content is gone from here on, so a copy that fails leaves nil, whereas a direct call
    // of JovValue_setBlob() or JovValue_setString() would keep it.
    jvalue_clear(value);
    if (length < 0) {
        return JovValue_setString(value, static_cast<const char *>(data), -1, mode);
    }
    return JovValue_setBlob(value, data, length, mode);
}

// The bytes are borrowed and must last as long as the value refers to them; JovValue_dup() turns
// them into an owned copy.
int JovValue_setVolatile(JovValue *value, const void *data, int32_t length)
{
    return JovValue_set(value, data, length, JOVVALUE_VOLATILE);
}

int JovValue_setDynamic(JovValue *value, const void *data, int32_t length)
{
    return JovValue_set(value, data, length, JOVVALUE_OWNED);
}

// Gives the destination a content that does not depend on the source's lifetime: owned and
// volatile bytes are copied, static ones share the address, objects gain a reference. A null
// source makes the destination nil.
int JovValue_dup(JovValue *destination, const JovValue *source)
{
    if (destination == nullptr) {
        return -1;
    }
    // Must come before the switch, as clearing the destination would otherwise wipe the source
    // before it is read.
    if (source == destination) {
        return 0;
    }
    if (source == nullptr) {
        jvalue_clear(destination);
        return 0;
    }
    switch (source->tag) {
    case JOVVALUE_NIL:
        jvalue_clear(destination);
        return 0;
    case JOVVALUE_INTEGER:
    case JOVVALUE_POINTER:
    case JOVVALUE_FLOAT:
        jvalue_clear(destination);
        destination->tag = source->tag;
        destination->payload = source->payload;
        return 0;
    case JOVVALUE_OBJECT:
        return JovValue_setObject(destination, source->payload.pointer);
    // Volatile bytes may vanish after this call, so they are copied just like owned ones and the
    // duplicate's tag becomes the owned one.
    case JOVVALUE_BLOB:
    case JOVVALUE_BLOB_VOLATILE:
        return JovValue_setBlob(destination, source->payload.bytes, static_cast<int32_t>(source->length),
                                JOVVALUE_OWNED);
    case JOVVALUE_BLOB_STATIC:
        return JovValue_setBlob(destination, source->payload.bytes, static_cast<int32_t>(source->length),
                                JOVVALUE_STATIC);
    case JOVVALUE_STRING:
    case JOVVALUE_STRING_VOLATILE:
    case JOVVALUE_STRING_STATIC: {
        int32_t length = static_cast<int32_t>(source->length);
        if (length < 0) {
            length = -1;
        }
        return JovValue_setString(destination, static_cast<const char *>(source->payload.bytes), length,
                                  source->tag == JOVVALUE_STRING_STATIC ? int(JOVVALUE_STATIC) : int(JOVVALUE_OWNED));
    }
    // An unknown tag says nothing about how to copy the payload, so the destination stays
    // unchanged.
    default:
        JovLog_print(JOVLOG_ERROR, LogTag, "invalid object type %d", source->tag);
        return -1;
    }
}

// Returns a view, not a copy. For numbers it points into the value itself, so it becomes stale
// when the value is changed or freed.
const void *JovValue_getValue(const JovValue *value, int32_t *length)
{
    const void *result = nullptr;
    int32_t n = 0;
    if (value != nullptr) {
        switch (value->tag) {
        case JOVVALUE_INTEGER:
        case JOVVALUE_FLOAT:
            result = &value->payload;
            n = 4;
            break;
        // The address itself is the result and its length stays 0, as the size behind it is not
        // known. An object is not retained here, unlike in JovValue_getObject().
        case JOVVALUE_POINTER:
        case JOVVALUE_OBJECT:
            result = value->payload.pointer;
            break;
        default:
            if (jvalue_isBytes(value->tag)) {
                result = value->payload.bytes;
                n = static_cast<int32_t>(value->length);
            }
            break;
        }
    }
    if (length != nullptr) {
        *length = n;
    }
    return result;
}

// Blobs give null here, though comparison and hash treat them like strings. An empty borrowed
// string also gives null, an empty owned one its NUL, so null alone does not prove that the value
// is no string.
const char *JovValue_getString(const JovValue *value, int32_t *length)
{
    bool text = value != nullptr && isStringTag(value->tag);
    if (length != nullptr) {
        *length = text ? static_cast<int32_t>(value->length) : 0;
    }
    return text ? static_cast<const char *>(value->payload.bytes) : nullptr;
}

void *JovValue_getPointer(const JovValue *value)
{
    return value != nullptr && value->tag == JOVVALUE_POINTER ? value->payload.pointer : nullptr;
}

// The reference taken here belongs to the caller, who must release it.
void *JovValue_getObject(const JovValue *value)
{
    if (value == nullptr || value->tag != JOVVALUE_OBJECT || value->payload.pointer == nullptr) {
        return nullptr;
    }
    return JovClassObject_retain(value->payload.pointer);
}

// Floats are cut toward zero and limited to the int32_t range, with NaN as 0; other kinds give 0,
// so 0 does not tell whether a number was stored.
int32_t JovValue_getInteger(const JovValue *value)
{
    if (value == nullptr) {
        return 0;
    }
    if (value->tag == JOVVALUE_INTEGER) {
        return value->payload.integer;
    }
    if (value->tag == JOVVALUE_FLOAT) {
        float f = value->payload.number;
        // Out of range (and NaN) would be undefined in the conversion.
        if (!(f > -2147483904.0f && f < 2147483648.0f)) {
            return f != f ? 0 : (f < 0 ? INT32_MIN : INT32_MAX);
        }
        return static_cast<int32_t>(f);
    }
    return 0;
}

float JovValue_getFloat(const JovValue *value)
{
    if (value == nullptr) {
        return 0.0f;
    }
    if (value->tag == JOVVALUE_FLOAT) {
        return value->payload.number;
    }
    if (value->tag == JOVVALUE_INTEGER) {
        // A float holds 24 significant bits, so larger integers may be rounded: 16777217 becomes
        // 16777216.
        return static_cast<float>(value->payload.integer);
    }
    return 0.0f;
}

int JovValue_getTag(const JovValue *value)
{
    return value != nullptr ? int(value->tag) : int(JOVVALUE_NIL);
}

int JovValue_isNil(const JovValue *value)
{
    return value == nullptr || value->tag == JOVVALUE_NIL;
}

int JovValue_isInteger(const JovValue *value)
{
    return value != nullptr && value->tag == JOVVALUE_INTEGER;
}

int JovValue_isFloat(const JovValue *value)
{
    return value != nullptr && value->tag == JOVVALUE_FLOAT;
}

int JovValue_isObject(const JovValue *value)
{
    return value != nullptr && value->tag == JOVVALUE_OBJECT;
}

int JovValue_isString(const JovValue *value)
{
    return value != nullptr && isStringTag(value->tag);
}

int JovValue_isBlob(const JovValue *value)
{
    return value != nullptr && isBlobTag(value->tag);
}

int JovValue_isBuffer(const JovValue *value)
{
    return value != nullptr && jvalue_isBytes(value->tag);
}

// Orders nil first, then numbers, pointers and objects by tag, then strings and blobs together by
// their bytes. A null argument counts as nil.
int JovValue_compare(const JovValue *a, const JovValue *b)
{
    bool nilA = a == nullptr || a->tag == JOVVALUE_NIL;
    bool nilB = b == nullptr || b->tag == JOVVALUE_NIL;
    if (nilA) {
        return nilB ? 0 : -1;
    }
    if (nilB) {
        return 1;
    }
    bool bytesA = jvalue_isBytes(a->tag);
    bool bytesB = jvalue_isBytes(b->tag);
    if (bytesA && bytesB) {
        return compareBytes(a, b);
    }
    if (bytesA != bytesB) {
        return bytesA ? 1 : -1;
    }
    // Different kinds are never converted, so integer 5 and float 5.0 are unequal and sort by
    // their tag numbers.
    if (a->tag != b->tag) {
        return a->tag < b->tag ? -1 : 1;
    }
    switch (a->tag) {
    case JOVVALUE_INTEGER:
        return a->payload.integer < b->payload.integer ? -1 : (a->payload.integer > b->payload.integer ? 1 : 0);
    case JOVVALUE_FLOAT:
        return compareFloats(a->payload.number, b->payload.number);
    case JOVVALUE_POINTER:
    case JOVVALUE_OBJECT: {
        // Pointers and objects are compared by address, not by content; the integer type gives
        // unrelated addresses a defined order.
        uintptr_t pa = reinterpret_cast<uintptr_t>(a->payload.pointer);
        uintptr_t pb = reinterpret_cast<uintptr_t>(b->payload.pointer);
        return pa < pb ? -1 : (pa > pb ? 1 : 0);
    }
    default:
        return 0;
    }
}

int JovValue_equal(const JovValue *a, const JovValue *b)
{
    return JovValue_compare(a, b) == 0;
}

int JovValue_compareUni(const JovValue *a, const JovValue *b, const JovCasePolicy *policy)
{
    // Folding applies only to two non-empty byte values at different addresses. Everything else
    // goes to the exact comparison, which settles empty values and a shared address by length
    // alone.
    if (policy != nullptr && a != nullptr && b != nullptr && jvalue_isBytes(a->tag) &&
        jvalue_isBytes(b->tag) && a->length != 0 && b->length != 0 && a->payload.bytes != nullptr &&
        b->payload.bytes != nullptr && a->payload.bytes != b->payload.bytes) {
        return JovString_compareFold(static_cast<const char *>(a->payload.bytes), static_cast<int32_t>(a->length),
                                     static_cast<const char *>(b->payload.bytes), static_cast<int32_t>(b->length),
                                     policy);
    }
    return JovValue_compare(a, b);
}

int JovValue_equalUni(const JovValue *a, const JovValue *b, const JovCasePolicy *policy)
{
    return JovValue_compareUni(a, b, policy) == 0;
}

// Values that JovValue_compare() finds equal must hash alike; with a policy the folded text is
// hashed instead, to match JovValue_compareUni(). Zero is kept for nil.
uint32_t JovValue_hash(const JovValue *value, const JovCasePolicy *policy)
{
    if (value == nullptr || value->tag == JOVVALUE_NIL) {
        return 0;
    }
    int32_t length = 0;
    const void *data = JovValue_getValue(value, &length);
    // Empty strings and blobs share this hash because they compare equal whatever their tags.
    // Pointers and objects also land here, as their length is 0.
    if (data == nullptr || length <= 0) {
        return 1;
    }
    uint32_t hash;
    if (policy != nullptr && jvalue_isBytes(value->tag)) {
        uint32_t state;
        if (JovHashFNV1a_init(&state, sizeof state) == nullptr) {
            return 0xFFFFFFFFu;
        }
        const char *p = static_cast<const char *>(data);
        const char *end = p + length;
        while (p < end) {
            const char *after = p;
            // NULs do not stop the decoder, so bytes after an embedded NUL count too.
            uint32_t cp = JovUni_fromUTF8(p, end - p, 0, &after);
            if (JovUni_isStatus(cp) || after <= p) {
                // Invalid text: equal texts still hash alike, and the
                // comparison tells the rest apart byte by byte.
                return 0xFFFFFFFFu;
            }
            p = after;
            uint32_t folded[4];
            int n = JovCasePolicy_apply(policy, cp, folded);
            for (int i = 0; i < n; i++) {
                char utf8[4];
                // The folded code points are encoded again before hashing, so spellings that fold
                // to the same sequence feed the same bytes. Four bytes hold any code point, and an
                // invalid one adds nothing.
                int bytes = JovUni_toUTF8(utf8, sizeof utf8, folded[i]);
                JovHashFNV1a_append(&state, utf8, static_cast<size_t>(bytes));
            }
        }
        hash = JovHashFNV1a_final(&state);
    } else {
        hash = jvalue_fnv1a(data, static_cast<size_t>(length));
    }
    // A computed 0 would look like nil, so it is moved to 1.
    return hash == 0 ? 1 : hash;
}
