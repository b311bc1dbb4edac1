/*
 * tensor_internal.h -- the records of JovTensor and JovTensorSet, shared by
 * the tensor code and its matrix conversions. Nothing outside src/ sees them.
 */
#ifndef JOVSAL_TENSOR_INTERNAL_H
#define JOVSAL_TENSOR_INTERNAL_H

#include "jovsal/tensor.h"
#include "jovsal/array.h"

/* Flag bit: the storage is borrowed and not freed by the tensor. */
constexpr uint32_t kTensorBorrowed = 1u;

struct JovTensor {
    uint32_t flags;
    int32_t elementSize;
    int32_t type;
    uint32_t rank;
    /* One block of 3 x rank words: dimensions, alignments, byte strides;
     * null for rank 0. */
    uint32_t *shape;
    int32_t packed;
    uint8_t *data;
    uint32_t offset;
    JovTensor *parent;
};

struct JovTensorSet {
    JovArray *array;
};

/* Total storage bytes of a tensor (not null). */
size_t jtensor_byteSize(const JovTensor *tensor);

#endif
