/*
 * tensor_matrix.cpp -- conversions between float tensors and float matrices,
 * one at a time and set by set. The tensor and matrix records themselves live
 * in tensor.cpp and matrix.cpp.
 */
#include "jovsal/log.h"
#include "jovsal/matrix.h"
#include "jovsal/tensor.h"

#include "matrix_internal.h"
#include "tensor_internal.h"

namespace {

constexpr const char *kTag = "jovsal::tensor";

/* The tensor of one matrix: its four sizes [count, height, width, channels]
 * without the sizes of 1 at either end; null when anything fails. */
JovTensor *tensorOfMatrix(JovMatrix *matrix)
{
    if (matrix == nullptr) {
        return nullptr;
    }
    int32_t sizes[4] = {jmatrix_count(matrix), jmatrix_height(matrix), jmatrix_width(matrix),
                        jmatrix_channels(matrix)};
    int32_t last = 4;
    while (last > 0 && sizes[last - 1] == 1) {
        last--;
    }
    int32_t first = 0;
    while (first < last && sizes[first] == 1) {
        first++;
    }
    JovTensor *tensor = JovTensor_create(JOVTENSOR_FLOAT, 0, static_cast<uint32_t>(last - first),
                                         sizes + first);
    if (tensor == nullptr) {
        return nullptr;
    }
    // Every size is counted from the same matrix, so the tensor holds exactly
    // rows x values per row floats.
    JovMatrix_get(matrix, reinterpret_cast<float *>(JovTensor_data(tensor, 0, nullptr)), 0);
    return tensor;
}

} // namespace

JovMatrix *JovTensor_toMatrix(JovTensor *tensor)
{
    if (tensor == nullptr) {
        return nullptr;
    }
    if (tensor->rank > 3) {
        JovLog_print(JOVLOG_WARNING, kTag, "unsupported conversion of tensor of rank %d to matrix",
                     static_cast<int>(tensor->rank));
        return nullptr;
    }
    // Only float elements are read as the matrix's floats.
    if (!tensor->packed || tensor->type != JOVTENSOR_FLOAT || tensor->data == nullptr) {
        return nullptr;
    }
    int32_t rows = 1, values = 1, channels = 1;
    const uint32_t *dim = tensor->shape;
    switch (tensor->rank) {
    case 1:
        values = static_cast<int32_t>(dim[0]);
        break;
    case 2:
        rows = static_cast<int32_t>(dim[0]);
        values = static_cast<int32_t>(dim[1]);
        break;
    case 3:
        rows = static_cast<int32_t>(dim[0]);
        values = static_cast<int32_t>(dim[1]);
        channels = static_cast<int32_t>(dim[2]);
        break;
    default:
        break;
    }
    JovMatrix *matrix = JovMatrix_create_align(rows, values, channels, 16);
    if (matrix != nullptr) {
        JovMatrix_put(matrix, reinterpret_cast<const float *>(tensor->data + tensor->offset), 0);
    }
    return matrix;
}

JovTensorSet *JovTensorSet_fromMatrix(JovMatrixSet *set)
{
    if (set == nullptr) {
        return nullptr;
    }
    JovTensorSet *tensors = JovTensorSet_create();
    if (tensors == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < JovMatrixSet_getSize(set); i++) {
        JovTensor *tensor = tensorOfMatrix(JovMatrixSet_get(set, i));
        int rc = JovTensorSet_append(tensors, tensor);
        JovTensor_release(tensor);
        if (rc != 0) {
            JovTensorSet_release(tensors);
            return nullptr;
        }
    }
    return tensors;
}

JovMatrixSet *JovTensorSet_toMatrix(JovTensorSet *set)
{
    if (set == nullptr) {
        return nullptr;
    }
    JovMatrixSet *matrices = JovMatrixSet_create();
    if (matrices == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < JovTensorSet_getSize(set); i++) {
        JovMatrix *matrix = JovTensor_toMatrix(JovTensorSet_get(set, i));
        int rc = JovMatrixSet_append(matrices, matrix);
        JovMatrix_release(matrix);
        if (rc != 0) {
            JovMatrixSet_release(matrices);
            return nullptr;
        }
    }
    return matrices;
}
