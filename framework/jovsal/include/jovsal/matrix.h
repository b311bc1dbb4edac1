/*
 * matrix.h -- JovMatrix, the framework's two-dimensional array of float
 * values (rows of width x channels values, each row starting at an aligned
 * byte step), views that share a parent's storage, value copies and
 * conversions, the product A x B transposed, and JovMatrixSet.
 *
 * Nothing here locks; a matrix and its views share storage unguarded.
 * Operations on a null matrix return null or 0.
 */
#ifndef JOVSAL_MATRIX_H
#define JOVSAL_MATRIX_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovMatrix JovMatrix;
typedef struct JovMatrixSet JovMatrixSet;

/* Flag bits of a matrix. */
enum {
    JOVMATRIX_FLOAT = 1,   /* values are 4-byte floats (every matrix made here) */
    JOVMATRIX_BORROWED = 2 /* storage belongs to the parent (a view) */
};

/* The most channels a value may have. */
#define JOVMATRIX_MAX_CHANNELS 4095

JOVSAL_CLASS_DECLARE(JovMatrix);
JOVSAL_CLASS_DECLARE(JovMatrixSet);

/* ---- creation and copies ---- */

/* A float matrix with uninitialised storage; each row's step is its bytes
 * rounded up to the alignment (<= 0: 16; 1 to 3: none; else rounded up to a
 * multiple of 4). Storage of 8 MiB or more starts on a 2 MiB boundary
 * (so at a multiple of 64 bytes), on transparent huge pages where the
 * system gives them on request. Channels 0 count as 1. Null when rows <= 0, width <= 0,
 * channels > 4095, the size overflows or memory runs out. */
JOVSAL_API JovMatrix *JovMatrix_create_align(int32_t rows, int32_t width, int32_t channels,
                                             int32_t alignment);
/* JovMatrix_create_align with alignment 4: packed rows. */
JOVSAL_API JovMatrix *JovMatrix_create(int32_t rows, int32_t width, int32_t channels);
/* A packed copy; null for null or no memory. */
JOVSAL_API JovMatrix *JovMatrix_dup(JovMatrix *matrix);
/* A view of rows h x width w at row y, column x, holding a reference to the
 * matrix; the matrix itself with a new reference for the whole of it; null
 * (with an error log line for bad offsets or bounds) otherwise. */
JOVSAL_API JovMatrix *JovMatrix_slice(JovMatrix *matrix, int32_t y, int32_t x, int32_t h,
                                      int32_t w);
/* A one-row matrix holding every value without padding, or the matrix with a
 * new reference when it has one row; null on a bad size or no memory. */
JOVSAL_API JovMatrix *JovMatrix_flat(JovMatrix *matrix);

/* ---- getters (0 or null for a null matrix) ---- */

JOVSAL_API void *JovMatrix_getData(JovMatrix *matrix);
/* Row r; null unless 0 <= r < rows. */
JOVSAL_API void *JovMatrix_getRow(JovMatrix *matrix, int32_t r);
/* Row r of item n; null unless 0 <= n < count and 0 <= r < height. */
JOVSAL_API void *JovMatrix_getRowOf(JovMatrix *matrix, int32_t n, int32_t r);
JOVSAL_API int32_t JovMatrix_getBytesPerValue(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getValuesPerRow(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getBytesPerRow(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getPitch(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getStep(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getRows(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getCount(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getHeight(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getWidth(JovMatrix *matrix);
JOVSAL_API int32_t JovMatrix_getChannels(JovMatrix *matrix);
JOVSAL_API int JovMatrix_isFloat(JovMatrix *matrix);

/* ---- copying values in and out ---- */
/* A pitch is the count of floats between the starts of consecutive rows of
 * the caller's buffer; 0 (or a negative pitch) means values per row. */

/* Copies every row in from source; returns the matrix. */
JOVSAL_API JovMatrix *JovMatrix_put(JovMatrix *matrix, const float *source, int32_t pitch);
/* With planar set and several channels, interleaves channel planes of rows x
 * width floats each; otherwise JovMatrix_put of a packed source. */
JOVSAL_API JovMatrix *JovMatrix_putas(JovMatrix *matrix, const float *source, int planar);
/* Copies every row out; rows x values per row, 0 without storage. */
JOVSAL_API size_t JovMatrix_get(JovMatrix *matrix, float *destination, int32_t pitch);
/* JovMatrix_get with every value times the scale. */
JOVSAL_API size_t JovMatrix_toFloat(JovMatrix *matrix, float *destination, int32_t pitch,
                                    float scale);
/* One byte per value mapping [low, high] to [0, 255]; the row stride is in
 * bytes (0: values per row). Returns rows x values per row, 0 for no work. */
JOVSAL_API size_t JovMatrix_toUInt8(JovMatrix *matrix, uint8_t *destination, int32_t stride,
                                    float low, float high);
/* Every value from one byte mapping [0, 255] to [low, high]; a stride of 0
 * reads the first source row for every row. */
JOVSAL_API size_t JovMatrix_fromUInt8(JovMatrix *matrix, const uint8_t *source, int32_t stride,
                                      float low, float high);

/* ---- in-place operations (return the matrix, null for null) ---- */

JOVSAL_API JovMatrix *JovMatrix_set(JovMatrix *matrix, float value);
JOVSAL_API JovMatrix *JovMatrix_zero(JovMatrix *matrix);
JOVSAL_API JovMatrix *JovMatrix_scale(JovMatrix *matrix, float factor);
/* destination += source x factor over the common part. */
JOVSAL_API JovMatrix *JovMatrix_add(JovMatrix *destination, JovMatrix *source, float factor);
/* Pseudo-random values in [low, high) from a linear congruential sequence
 * seeded by the framework's random source. */
JOVSAL_API JovMatrix *JovMatrix_uniform(JovMatrix *matrix, float low, float high);
JOVSAL_API JovMatrix *JovMatrix_ident(JovMatrix *matrix);
/* Value (row j, column k) = k x b + j x a + c; null for a non-float matrix. */
JOVSAL_API JovMatrix *JovMatrix_sequence(JovMatrix *matrix, float a, float b, float c);
JOVSAL_API JovMatrix *JovMatrix_flipX(JovMatrix *matrix);
JOVSAL_API JovMatrix *JovMatrix_flipY(JovMatrix *matrix);
/* 2^bits levels between the matrix's own minimum and maximum; returns 0. */
JOVSAL_API int JovMatrix_quantize(JovMatrix *matrix, int bits);
/* result = a x b transposed (single-channel float matrices; each sum in index
 * order in single precision). 0, or 1 on a shape mismatch, a null or
 * non-float operand, or several channels. */
JOVSAL_API int JovMatrix_multiply(JovMatrix *result, JovMatrix *a, JovMatrix *b);
/* Writes the rows to standard output; returns 0. */
JOVSAL_API int JovMatrix_print(JovMatrix *matrix);

/* ---- sets ---- */

JOVSAL_API JovMatrixSet *JovMatrixSet_create(void);
/* Retains and appends; 0, or -1 (null set or matrix, failed append). */
JOVSAL_API int JovMatrixSet_append(JovMatrixSet *set, JovMatrix *matrix);
/* Appends retained references to every source entry; 0, or -1 for a null
 * set, an empty source or a failed append (earlier entries stay). */
JOVSAL_API int JovMatrixSet_concat(JovMatrixSet *destination, JovMatrixSet *source);
JOVSAL_API size_t JovMatrixSet_getSize(JovMatrixSet *set);
/* Borrowed matrix; null for a null set or an index out of range. */
JOVSAL_API JovMatrix *JovMatrixSet_get(JovMatrixSet *set, size_t index);

JOVSAL_END_DECLS

#endif /* JOVSAL_MATRIX_H */
