/*
 * mind_guard.hpp -- the library's one owner guard, for what jovsal/guard.hpp
 * (locks) does not cover: one counted reference or JovMem block released
 * when the scope ends unless handed on with take(). C++ only.
 */
#ifndef JOVMIND_MIND_GUARD_HPP
#define JOVMIND_MIND_GUARD_HPP

#include "jovmind.h"

#include <jovsal/buffer.h>
#include <jovsal/guard.hpp>
#include <jovsal/mem.h>

namespace jovmind {

/* Owns one reference (or none) and drops it with Release at the end of the
 * scope; a null pointer is never passed to Release. */
template <class T, auto Release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *object) : object_(object) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    T *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    /* Hands the reference to the caller; the guard then holds none. */
    T *take()
    {
        T *object = object_;
        object_ = nullptr;
        return object;
    }
    /* Drops the held reference and holds object instead. */
    void reset(T *object = nullptr)
    {
        T *old = object_;
        object_ = object;
        if (old != nullptr)
            Release(old);
    }

private:
    T *object_ = nullptr;
};

using MatrixRef = Owned<JovMatrix, JovMatrix_release>;
using MatrixSetRef = Owned<JovMatrixSet, JovMatrixSet_release>;
using TensorRef = Owned<JovTensor, JovTensor_release>;
using TensorSetRef = Owned<JovTensorSet, JovTensorSet_release>;
using LayerRef = Owned<JovCNNLayer, JovCNNLayer_release>;
using BufferRef = Owned<Jbuffer, Jbuffer_release>;
/* A block from JovMem_malloc or JovMem_calloc. */
template <class T>
using MemBlock = Owned<T, JovMem_free>;

} // namespace jovmind

#endif /* JOVMIND_MIND_GUARD_HPP */
