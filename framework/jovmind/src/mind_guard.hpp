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

/* The framework's owner guard (jovsal/guard.hpp). */
using ::MemBlock;
using ::Owned;

using MatrixRef = Owned<JovMatrix, JovMatrix_release>;
using MatrixSetRef = Owned<JovMatrixSet, JovMatrixSet_release>;
using TensorRef = Owned<JovTensor, JovTensor_release>;
using TensorSetRef = Owned<JovTensorSet, JovTensorSet_release>;
using LayerRef = Owned<JovCNNLayer, JovCNNLayer_release>;
using BufferRef = Owned<Jbuffer, Jbuffer_release>;

} // namespace jovmind

#endif /* JOVMIND_MIND_GUARD_HPP */
