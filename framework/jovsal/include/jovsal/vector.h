/*
 * vector.h -- work with vector versions chosen at run time: conversions
 * between 32-bit floats and IEEE 754 half-precision values, and byte
 * searches. Each vector kernel is used only when the build has it and the
 * processor can run it (sys.h); the portable code handles the rest and gives
 * the same results.
 */
#ifndef JOVSAL_VECTOR_H
#define JOVSAL_VECTOR_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Build predicates: 1 when this build has the kernels of that family. */
JOVSAL_API int JovSimd_hasSSE2Kernels(void);
JOVSAL_API int JovSimd_hasAVX2Kernels(void);
JOVSAL_API int JovSimd_hasF16CKernels(void);
JOVSAL_API int JovSimd_hasNeonKernels(void);

/*
 * Half-precision conversions: destination first, counts in elements; the
 * result is the number of elements converted (0 for a count of 0 or below).
 * Every path gives the same bits: float to half rounds to nearest even
 * (values from 65520 on become infinity, tiny values round to the nearest
 * subnormal or zero), half to float is exact, and a NaN stays a NaN in both
 * directions with its payload kept (the upper payload bits, narrowing) and
 * its quiet bit set, as the processor's own conversions do.
 */
/* The F16C kernel when AVX and F16C are usable, else the portable code. */
JOVSAL_API int64_t Jov_getHalfFromFloat(uint16_t *halves, const float *floats, int64_t count);
JOVSAL_API int64_t Jov_getFloatFromHalf(float *floats, const uint16_t *halves, int64_t count);
/* The vector kernel alone: what it converted (the whole count), or 0 when
 * no kernel is usable. */
JOVSAL_API int64_t JovSimd_getHalfFromFloat(uint16_t *halves, const float *floats, int64_t count);
JOVSAL_API int64_t JovSimd_getFloatFromHalf(float *floats, const uint16_t *halves, int64_t count);
/* The portable, table-driven conversions. */
JOVSAL_API int64_t Jov_getHalfFromFloat_generic(uint16_t *halves, const float *floats, int64_t count);
JOVSAL_API int64_t Jov_getFloatFromHalf_generic(float *floats, const uint16_t *halves, int64_t count);

JOVSAL_END_DECLS

#endif /* JOVSAL_VECTOR_H */
