/*
 * ref.cpp -- the reference cell, class "JovRef": a pointer with a release
 * callback that runs at most once, on invalidation, recycling or when the
 * last reference goes. Aligned allocations (mem.cpp) are handed out as cells.
 */
#include "jovsal/ref.h"

#include "jovsal/object.h"

struct JovRef {
    void *pointer;
    JovRefRelease release;
    void *data;
};

namespace {

/* Clears the cell first, so the callback runs once even if it re-enters. */
void *drain(JovRef *cell)
{
    void *former = cell->pointer;
    JovRefRelease release = cell->release;
    void *data = cell->data;
    cell->release = nullptr;
    cell->data = nullptr;
    cell->pointer = nullptr;
    if (release != nullptr) {
        release(cell, data);
    }
    return former;
}

void *refInit(void *object)
{
    return object;
}

void refDestroy(void *object)
{
    drain(static_cast<JovRef *>(object));
}

void *refRecycle(void *object)
{
    drain(static_cast<JovRef *>(object));
    return object;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovRef, "JovRef", sizeof(JovRef), refInit, refDestroy, refRecycle)

JovRef *JovRef_create(void *pointer)
{
    return JovRef_create2(pointer, nullptr, nullptr);
}

JovRef *JovRef_create2(void *pointer, JovRefRelease release, void *data)
{
    JovRef *cell = JovRef_allocate();
    if (cell != nullptr) {
        cell->pointer = pointer;
        cell->release = release;
        cell->data = data;
    }
    return cell;
}

void *JovRef_get(JovRef *cell)
{
    return cell == nullptr ? nullptr : cell->pointer;
}

void *JovRef_invalidate(JovRef *cell)
{
    return cell == nullptr ? nullptr : drain(cell);
}
