/*
 * ptr.cpp -- raw blocks as instances of the base class: the object header
 * precedes the block, whose bytes are the instance's extra bytes.
 */
#include "jovsal/ptr.h"
#include "jovsal/object.h"

void *JovPtr_create(size_t size)
{
    /* Instance bytes arrive zeroed, so no stale heap data reaches owners. */
    return JovClassObject_createas(nullptr, size == 0 ? 1 : size);
}

void *JovPtr_retain(void *block)
{
    return JovClassObject_retain(block);
}

int32_t JovPtr_release(void *block)
{
    return JovClassObject_release(block);
}
