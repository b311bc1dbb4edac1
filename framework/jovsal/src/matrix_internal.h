/*
 * matrix_internal.h -- the records of JovMatrix and JovMatrixSet and the
 * derived sizes, shared by the matrix code, its product and the tensor
 * conversions. Nothing outside src/ sees them.
 */
#ifndef JOVSAL_MATRIX_INTERNAL_H
#define JOVSAL_MATRIX_INTERNAL_H

#include "jovsal/matrix.h"
#include "jovsal/array.h"

struct JovMatrix {
    uint32_t flags;        /* JOVMATRIX_FLOAT, JOVMATRIX_BORROWED */
    int32_t bytesPerValue; /* 4 */
    int32_t lastDim;       /* index of the last used dimension: 2 */
    int32_t dims[4];       /* height, width, channels, 0 */
    int32_t innerDims;     /* dimensions making up one row: 2 */
    int32_t rows;          /* rows in the storage */
    int32_t step;          /* bytes from one row to the next */
    int32_t pitch;         /* step / 4 */
    uint32_t reserved;
    uint8_t *data;         /* rows x step bytes; owned unless borrowed */
    JovMatrix *parent;     /* retained owner of borrowed storage */
};

struct JovMatrixSet {
    JovArray *array;
};

/* Derived sizes of a (non-null) matrix. */
int32_t jmatrix_height(const JovMatrix *m);
int32_t jmatrix_width(const JovMatrix *m);
int32_t jmatrix_channels(const JovMatrix *m);
int32_t jmatrix_valuesPerRow(const JovMatrix *m);
int32_t jmatrix_count(const JovMatrix *m);

#endif
