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

/*
 * Byte searches: each returns the first byte equal to c or d in address
 * order, or null. The vector forms run the block-scanning driver with 16-byte
 * (SSE2) or 32-byte (AVX2) aligned blocks and the byte loop for the unaligned
 * head and tail; they read only whole aligned blocks and never the block
 * after a match.
 */
/* That kernel alone; null when it is not built or the processor lacks the
 * instruction set, and for a null start or length 0. */
JOVSAL_API void *Jov_memchr2AVX2(const void *start, int c, int d, size_t length);
JOVSAL_API void *Jov_memchr2SSE2(const void *start, int c, int d, size_t length);
JOVSAL_API void *Jov_memchr2Neon(const void *start, int c, int d, size_t length);
/* AVX2 from 32 bytes on when usable, else SSE2 from 16 bytes on, else the
 * word-at-a-time search. */
JOVSAL_API void *Jov_memchr2Simd(const void *start, int c, int d, size_t length);
/* Null for a null start, length 0 or c above 255; else the first c, found
 * by the one-value kernels behind the text functions (AVX-512, AVX2, SSE2 or
 * the word search, chosen for the processor). */
JOVSAL_API void *Jov_memchrSimd(const void *start, int c, size_t length);
/* The first c with no length (the caller guarantees one); null for a null
 * start or c above 255. */
JOVSAL_API void *Jov_rawmemchrSimd(const void *start, int c);
/* Null for a null start, length 0 or both values above 255; a value above
 * 255 is left out (the other one is searched alone). */
JOVSAL_API void *Jov_memchr2Checked(const void *start, int c, int d, size_t length);
JOVSAL_API void *Jov_rawmemchr2Checked(const void *start, int c, int d);
/* The last c within the length; null for a null start, length 0 or c above 255. */
JOVSAL_API void *Jov_memrchrChecked(const void *start, int c, size_t length);

JOVSAL_END_DECLS

#endif /* JOVSAL_VECTOR_H */
