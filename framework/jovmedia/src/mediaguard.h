/*
 * mediaguard.h -- the capture library's one way to hold a resource for a
 * scope and give it back on every path out: the framework's lock guards
 * (jovsal/guard.hpp) and, for what those do not cover, an owned reference to
 * one of the library's counted objects. C++ only; private to the module.
 */
#ifndef JOVMEDIA_MEDIAGUARD_H
#define JOVMEDIA_MEDIAGUARD_H

#include "jovmedia.h"

#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

#include <utility>

namespace jovmedia {

/* Owns one reference (or none) to a counted object of type T, or a JovMem
 * block, and drops it with Release (any function taking T*; its result is
 * ignored) when the scope ends; Release is never called with null. take()
 * hands the reference on. */
template <typename T, auto Release>
class Ref {
public:
    Ref() = default;
    explicit Ref(T *object) : object_(object) {}
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;

    T *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    /* Hands the reference to the caller; the guard then holds none. */
    T *take() { return std::exchange(object_, nullptr); }
    /* Drops the held reference and holds object instead. */
    void reset(T *object = nullptr)
    {
        T *old = std::exchange(object_, object);
        if (old != nullptr)
            Release(old);
    }

private:
    T *object_ = nullptr;
};

using FrameRef = Ref<JovMediaFrame, JovMediaFrame_release>;
using StreamRef = Ref<JovMediaStream, JovMediaStream_release>;
using ProcessorRef = Ref<JovMediaProcessor, JovMediaProcessor_release>;
using DeviceRef = Ref<JovMediaDevice, JovMediaDevice_release>;
/* A block from JovMem_malloc, freed when the scope ends. */
template <typename T>
using MemBlock = Ref<T, JovMem_free>;

} // namespace jovmedia

#endif /* JOVMEDIA_MEDIAGUARD_H */
