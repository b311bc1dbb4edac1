/*
 * simd.h -- what the vector searches expose to the library and its test
 * tools beyond the public API. Private to the library.
 */
#ifndef JOVSAL_SIMD_H
#define JOVSAL_SIMD_H

#include <stddef.h>

/* The kernel a two-value search of this length takes on this processor:
 * "avx2", "sse2" or "word". */
const char *JovSimd_searchPath(size_t length);

/* The kernel behind Jov_strlen and Jov_memchr on this processor: "avx512",
 * "avx2", "sse2" or "word". */
const char *JovSimd_scanPath(void);

/* For tests that run every kernel the choice behind Jov_strlen and
 * Jov_memchr can make: the strlen and memchr kernels of "avx512" (AVX-512BW
 * with BMI2), "avx2-bmi2" (the assembly memchr), "avx2" (without BMI2),
 * "sse2" or "word", called without the entries' inline heads; false when
 * this processor (or valgrind) cannot run them. */
bool JovSimd_scanKernel(const char *path, size_t (**strlenProc)(const char *),
                        void *(**memchrProc)(const void *, int, size_t));

#endif
