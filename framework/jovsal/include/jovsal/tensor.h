/*
 * tensor.h -- JovTensor, the framework's n-dimensional typed array (element
 * type, dimensions, one byte stride per dimension, one storage block), the
 * element-type code table, JovTensorSet, and the conversions between tensors
 * and the float matrices of matrix.h. Tensors are the exchange format of the
 * image, scene, neural-network and Tcl layers.
 *
 * Storage made by the create forms is zero-filled. Nothing here locks: a
 * tensor written from several threads needs the callers' own locking.
 */
#ifndef JOVSAL_TENSOR_H
#define JOVSAL_TENSOR_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovTensor JovTensor;
typedef struct JovTensorSet JovTensorSet;
typedef struct JovMatrix JovMatrix;
typedef struct JovMatrixSet JovMatrixSet;

/* Element-type codes. A positive code is a raw element of that many bytes
 * (no numeric meaning); 0 and codes below JOVTENSOR_UINT8CLAMP are invalid. */
enum {
    JOVTENSOR_FLOAT = -1,       /* 4-byte IEEE single */
    JOVTENSOR_DOUBLE = -2,      /* 8-byte IEEE double */
    JOVTENSOR_INT = -3,         /* 4-byte signed */
    JOVTENSOR_UINT = -4,        /* 4-byte unsigned */
    JOVTENSOR_SHORT = -5,       /* 2-byte signed */
    JOVTENSOR_USHORT = -6,      /* 2-byte unsigned */
    JOVTENSOR_LONG = -7,        /* 4-byte signed */
    JOVTENSOR_ULONG = -8,       /* 4-byte unsigned */
    JOVTENSOR_BOOL = -9,        /* 1 byte */
    JOVTENSOR_INT64 = -10,      /* 8-byte signed */
    JOVTENSOR_UINT64 = -11,     /* 8-byte unsigned */
    JOVTENSOR_INT32 = -12,      /* 4-byte signed */
    JOVTENSOR_UINT32 = -13,     /* 4-byte unsigned */
    JOVTENSOR_INT16 = -14,      /* 2-byte signed */
    JOVTENSOR_UINT16 = -15,     /* 2-byte unsigned */
    JOVTENSOR_INT8 = -16,       /* 1-byte signed */
    JOVTENSOR_UINT8 = -17,      /* 1-byte unsigned */
    JOVTENSOR_UINT8CLAMP = -18  /* 1-byte unsigned, clamped on conversion */
};

JOVSAL_CLASS_DECLARE(JovTensor);
JOVSAL_CLASS_DECLARE(JovTensorSet);

/* Bytes per element of a type code: the table entry for a negative code, the
 * code itself when positive, 0 for an invalid code. */
JOVSAL_API int32_t JovTensor_typeSize(int32_t type);

/* ---- construction ---- */

/* A tensor with shape and strides but no storage. Dimensions <= 0 count as 1;
 * an align of at least the element size pads every stride to a multiple of it
 * (the tensor is then not packed when padding was needed). Null when rank > 0
 * and dims is null, the type is invalid, the byte size overflows (logged) or
 * memory runs out. */
JOVSAL_API JovTensor *JovTensor_prepare(int32_t type, int32_t align, uint32_t rank,
                                        const int32_t *dims);
JOVSAL_API JovTensor *JovTensor_vprepare(int32_t type, int32_t align, uint32_t rank, va_list args);
JOVSAL_API JovTensor *JovTensor_xprepare(int32_t type, int32_t align, uint32_t rank, ...);
/* The prepare forms followed by zero-filled storage; null (nothing leaked)
 * when the storage cannot be had. */
JOVSAL_API JovTensor *JovTensor_create(int32_t type, int32_t align, uint32_t rank,
                                       const int32_t *dims);
JOVSAL_API JovTensor *JovTensor_vcreate(int32_t type, int32_t align, uint32_t rank, va_list args);
JOVSAL_API JovTensor *JovTensor_xcreate(int32_t type, int32_t align, uint32_t rank, ...);
/* A new tensor of the same type and dimensions, strides for the new
 * alignment, zero-filled storage (contents not copied); null for null. */
JOVSAL_API JovTensor *JovTensor_createas(JovTensor *tensor, int32_t align);
/* Not provided: logs "JovTensor dup not yet implemted" for a non-null tensor;
 * always null. */
JOVSAL_API JovTensor *JovTensor_dup(JovTensor *tensor);

/* ---- access ---- */

/* Address of the element or sub-block at the first n indices (n = 0: the
 * first element); null when the tensor is null or has no storage, n < 0,
 * n > rank, n > 0 with null indices, or an index is outside its dimension. */
JOVSAL_API void *JovTensor_data(JovTensor *tensor, int32_t n, const int32_t *indices);
JOVSAL_API void *JovTensor_vdata(JovTensor *tensor, int32_t n, va_list args);
JOVSAL_API void *JovTensor_xdata(JovTensor *tensor, int32_t n, ...);
JOVSAL_API void *JovTensor_data1(JovTensor *tensor, int32_t i0);
JOVSAL_API void *JovTensor_data2(JovTensor *tensor, int32_t i0, int32_t i1);
JOVSAL_API void *JovTensor_data3(JovTensor *tensor, int32_t i0, int32_t i1, int32_t i2);
JOVSAL_API void *JovTensor_data4(JovTensor *tensor, int32_t i0, int32_t i1, int32_t i2, int32_t i3);
/* Type code, rank; 0 for null. */
JOVSAL_API int32_t JovTensor_type(JovTensor *tensor);
JOVSAL_API uint32_t JovTensor_rank(JovTensor *tensor);
/* Dimension i and its byte stride; 0 for null or i outside 0..rank-1. */
JOVSAL_API uint32_t JovTensor_dimension(JovTensor *tensor, int32_t i);
JOVSAL_API uint32_t JovTensor_pitch(JovTensor *tensor, int32_t i);
/* 1 when the elements are contiguous in row-major order; 0 for null. */
JOVSAL_API int JovTensor_isPacked(JovTensor *tensor);
/* Total storage bytes (stride[0] x dims[0], the element size for rank 0);
 * 0 for null. */
JOVSAL_API size_t JovTensor_byteSize(JovTensor *tensor);
/* Copies the total storage size from source to the first element. 0, or -1
 * when the tensor or source is null, the tensor is not packed or has no
 * storage. */
JOVSAL_API int JovTensor_put(JovTensor *tensor, const void *source);

/* ---- conversions with matrices ---- */

/* A new float matrix holding the values of a packed float tensor of rank 0 to
 * 3 (rank 3: rows x width x channels); null otherwise (rank above 3 logged). */
JOVSAL_API JovMatrix *JovTensor_toMatrix(JovTensor *tensor);
/* One converted tensor per matrix (sizes of 1 at either end dropped), or null. */
JOVSAL_API JovTensorSet *JovTensorSet_fromMatrix(JovMatrixSet *set);
/* One converted matrix per tensor, or null. */
JOVSAL_API JovMatrixSet *JovTensorSet_toMatrix(JovTensorSet *set);

/* ---- sets ---- */

/* An empty set, or null. */
JOVSAL_API JovTensorSet *JovTensorSet_create(void);
/* Retains and appends; 0, or -1 for a null set or tensor or a failed append
 * (the extra reference is dropped). */
JOVSAL_API int JovTensorSet_append(JovTensorSet *set, JovTensor *tensor);
/* Appends a retained reference to each source entry in order; 0 when all
 * were appended, -1 for a null set, an empty source or a failed append (the
 * entries appended before it stay). */
JOVSAL_API int JovTensorSet_concat(JovTensorSet *destination, JovTensorSet *source);
/* Number of tensors; 0 for null. */
JOVSAL_API size_t JovTensorSet_getSize(JovTensorSet *set);
/* Borrowed tensor at index; null for a null set or an index out of range. */
JOVSAL_API JovTensor *JovTensorSet_get(JovTensorSet *set, size_t index);

JOVSAL_END_DECLS

#endif /* JOVSAL_TENSOR_H */
