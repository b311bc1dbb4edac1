/*
 * ref.cpp -- the reference cell. Interim form: a plain reference-counted
 * record until the class system is merged, when the cell becomes an object
 * of class "JovRef" with the standard family.
 */
#include "jovsal/ref.h"

#include "jovsal/mem.h"

#include <atomic>

struct JovRef {
    void *pointer;
    JovRefRelease release;
    void *data;
    std::atomic<int32_t> count;
};

namespace {

/* Runs the callback once and clears the cell. */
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

} // namespace

JovClassPrototype *JovRef_prototype(void)
{
    return nullptr;
}

JovRef *JovRef_allocate(void)
{
    auto *cell = static_cast<JovRef *>(JovMem_calloc(1, sizeof(JovRef)));
    if (cell != nullptr) {
        new (&cell->count) std::atomic<int32_t>(1);
    }
    return cell;
}

JovRef *JovRef_retain(JovRef *cell)
{
    if (cell != nullptr) {
        cell->count.fetch_add(1, std::memory_order_relaxed);
    }
    return cell;
}

int32_t JovRef_release(JovRef *cell)
{
    if (cell == nullptr) {
        return 0;
    }
    int32_t left = cell->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        drain(cell);
        JovMem_free(cell);
    }
    return left;
}

JovRef *JovRef_recycle(JovRef *cell)
{
    if (cell == nullptr || cell->count.load(std::memory_order_acquire) != 1) {
        return nullptr;
    }
    drain(cell);
    return cell;
}

int JovRef_isshared(JovRef *cell)
{
    return cell != nullptr && cell->count.load(std::memory_order_acquire) > 1 ? 1 : 0;
}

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
