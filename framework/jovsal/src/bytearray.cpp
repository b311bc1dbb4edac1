/*
 * bytearray.cpp -- JovByteArray: a counted view of bytes that someone else
 * owns (told through the release callback when the array is done with them),
 * borrowed read-only bytes, or a block the array allocated itself.
 */
#include "jovsal/buffer.h"

#include "jovsal/mem.h"

#include <string.h>

// Pairs a pointer and length with a release callback that tells the owner when the array lets go
// of the bytes. The create functions differ in who owns the block and go through make; destroying,
// recycling and invalidating go through drain. After a drain the array is a valid empty one, so a
// second drain does nothing. isStatic withholds the bytes from JovByteArray_getBuffer but not from
// JovByteArray_getReadBuffer.
struct JovByteArray {
    void *bytes;
    size_t length;
    JovByteArrayRelease release;
    void *data;
    int32_t isStatic;
};

namespace {

/* Runs the callback at most once (it is cleared first) and empties the array. */
void *drain(JovByteArray *array)
{
    void *former = array->bytes;
    JovByteArrayRelease release = array->release;
    void *data = array->data;
    memset(array, 0, sizeof *array);
    if (release != nullptr) {
        release(array, data);
    }
    return former;
}

void *arrayInit(void *object)
{
    return object;
}

void arrayDestroy(void *object)
{
    drain(static_cast<JovByteArray *>(object));
}

void *arrayRecycle(void *object)
{
    drain(static_cast<JovByteArray *>(object));
    return object;
}

void freeOwnBlock(JovByteArray *, void *block)
{
    JovMem_free(block);
}

// On failure the callback is not run, so the bytes stay the caller's to dispose of.
JovByteArray *make(void *bytes, size_t length, JovByteArrayRelease release, void *data, int32_t isStatic)
{
    JovByteArray *array = JovByteArray_allocate();
    if (array != nullptr) {
        array->bytes = bytes;
        array->length = length;
        array->release = release;
        array->data = data;
        array->isStatic = isStatic;
    }
    return array;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovByteArray, "JovByteArray", sizeof(JovByteArray), arrayInit, arrayDestroy,
                    arrayRecycle)

JovByteArray *JovByteArray_create(void *bytes, size_t length, JovByteArrayRelease release, void *data)
{
    return make(bytes, length, release, data, 0);
}

JovByteArray *JovByteArray_createStatic(const void *bytes, size_t length, JovByteArrayRelease release,
                                        void *data)
{
    return make(const_cast<void *>(bytes), length, release, data, 1);
}

// Size 0 gives an empty array with null bytes and no callback. The contents of a larger block are
// not initialised.
JovByteArray *JovByteArray_createDynamic(size_t size)
{
    void *block = nullptr;
    if (size > 0) {
        block = JovMem_malloc(size);
        if (block == nullptr) {
            return nullptr;
        }
    }
    JovByteArray *array = make(block, size, block != nullptr ? freeOwnBlock : nullptr, block, 0);
    if (array == nullptr) {
        JovMem_free(block);
    }
    return array;
}

size_t JovByteArray_getLength(JovByteArray *array)
{
    return array == nullptr ? 0 : array->length;
}

int JovByteArray_isEmpty(JovByteArray *array)
{
    return array == nullptr || array->length == 0 ? 1 : 0;
}

const void *JovByteArray_getReadBuffer(JovByteArray *array)
{
    return array == nullptr ? nullptr : array->bytes;
}

void *JovByteArray_getBuffer(JovByteArray *array)
{
    return array == nullptr || array->isStatic ? nullptr : array->bytes;
}

// Returns the former address after the callback has run. For a dynamic array the block is already
// freed by then, so the address must not be read through.
void *JovByteArray_invalidate(JovByteArray *array)
{
    return array == nullptr ? nullptr : drain(array);
}
