/*
 * gpuguard.h -- the GPU layer's one way to hold a resource for a scope and
 * give it back on every path out: the framework's lock guards
 * (jovsal/guard.hpp) over the application, window and view locks, and for
 * what those do not cover an owned reference or JovMem block, a set of
 * objects held across a walk that calls out, and the undo of a step that
 * must be reverted unless the steps after it succeed. C++ only; private to
 * the module.
 */
#ifndef JOVGPU_GPUGUARD_H
#define JOVGPU_GPUGUARD_H

#include "jovgpu/application.h"
#include "jovgpu/view.h"
#include "jovgpu/window.h"

#include <jovsal/assert.h>
#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace jovgpu {

/* The framework's owner guard (jovsal/guard.hpp). */
using ::MemBlock;
using ::Owned;

/* References on the layer's counted objects. A call that may terminate an
 * object holds it with ViewRef hold(JovGPUView_retain(view)). */
using ApplicationRef = Owned<JovGPUApplication, JovGPUApplication_release>;
using WindowRef = Owned<JovGPUWindow, JovGPUWindow_release>;
using ViewRef = Owned<JovGPUView, JovGPUView_release>;

/* Terminates a view that will not be handed out and drops its reference:
 * the release of a view a back-end could not finish making. */
inline void discardView(JovGPUView *view)
{
    JovGPUView_terminate(view);
    JovGPUView_release(view);
}
/* A view being made; discarded unless taken. */
using NewViewRef = Owned<JovGPUView, discardView>;


/* count zeroed elements of T from JovMem_calloc, for a MemBlock; null when
 * memory runs out. */
template <class T>
T *allocZeroed(size_t count)
{
    return static_cast<T *>(JovMem_calloc(count, sizeof(T)));
}

/* One level of an object's recursive lock (JovGPU*_lock), taken for the
 * scope. held() is false for a null object or a failed lock. */
using ApplicationLockGuard =
    LockGuard<JovGPUApplication, JovGPUApplication_lock, JovGPUApplication_unlock>;
using WindowLockGuard = LockGuard<JovGPUWindow, JovGPUWindow_lock, JovGPUWindow_unlock>;
using ViewLockGuard = LockGuard<JovGPUView, JovGPUView_lock, JovGPUView_unlock>;

/* Objects held for a walk that calls out: each one added gets a reference
 * of its own, given back when the scope ends, so whatever the calls
 * release or terminate, the walk's objects stay readable. Sixteen fit in
 * place; more go into one JovMem block. add() answers false when memory
 * ran out or the object is already going away. Main thread only. */
template <class T, T *(*Retain)(T *), int32_t (*Release)(T *)>
class HeldObjects {
public:
    HeldObjects() = default;
    ~HeldObjects()
    {
        for (size_t i = 0; i < count_; ++i) {
            Release(items_[i]);
        }
        if (items_ != inline_) {
            JovMem_free(items_);
        }
    }
    HeldObjects(const HeldObjects &) = delete;
    HeldObjects &operator=(const HeldObjects &) = delete;

    bool add(T *object)
    {
        if (count_ == capacity_ && !grow()) {
            return false;
        }
        if (Retain(object) == nullptr) {
            return false;
        }
        items_[count_++] = object;
        return true;
    }
    size_t size() const { return count_; }
    T *operator[](size_t i) const
    {
        JOV_ASSERT(i < count_);
        return items_[i];
    }

private:
    bool grow()
    {
        size_t capacity = capacity_ * 2;
        auto *grown = static_cast<T **>(JovMem_malloc(capacity * sizeof(T *)));
        if (grown == nullptr) {
            return false;
        }
        std::memcpy(grown, items_, count_ * sizeof(T *));
        if (items_ != inline_) {
            JovMem_free(items_);
        }
        items_ = grown;
        capacity_ = capacity;
        return true;
    }

    T *inline_[16];
    T **items_ = inline_;
    size_t count_ = 0;
    size_t capacity_ = 16;
};

/* Runs undo when the scope (or, for a thread_local, the thread) ends,
 * unless dismiss() was called first: the clean-up of a step that only
 * stands when the steps after it succeed. */
template <class Undo>
class ScopeExit {
public:
    explicit ScopeExit(Undo undo) : undo_(std::move(undo)) {}
    ~ScopeExit()
    {
        if (armed_) {
            undo_();
        }
    }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

    /* The steps succeeded: nothing is undone. */
    void dismiss() { armed_ = false; }
    bool armed() const { return armed_; }

private:
    Undo undo_;
    bool armed_ = true;
};

} // namespace jovgpu

#endif /* JOVGPU_GPUGUARD_H */
