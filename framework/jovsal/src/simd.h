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

#endif
