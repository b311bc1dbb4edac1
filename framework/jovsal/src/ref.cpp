/*
 * ref.cpp -- the reference cell, an object of class "JovRef": a pointer and a
 * release callback that runs at most once, on invalidation, recycling or
 * destruction. Cells have no lock; their holders serialise access.
 */
#include "jovsal/ref.h"

struct JovRef {
    void *pointer;
    JovRefRelease release;
    void *data;
};

namespace {

void *initCell(void *object)
{
    auto *cell = static_cast<JovRef *>(object);
    cell->pointer = nullptr;
    cell->release = nullptr;
    cell->data = nullptr;
    return cell;
}

/* Clears the cell, then runs the callback it held (once); returns the former pointer. */
void *drain(JovRef *cell)
{
    void *former = cell->pointer;
    JovRefRelease release = cell->release;
    void *data = cell->data;
    initCell(cell);
    if (release != nullptr) {
        release(cell, data);
    }
    return former;
}

void destroyCell(void *object)
{
    drain(static_cast<JovRef *>(object));
}

void *recycleCell(void *object)
{
    drain(static_cast<JovRef *>(object));
    return object;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovRef, "JovRef", sizeof(JovRef), initCell, destroyCell, recycleCell)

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
