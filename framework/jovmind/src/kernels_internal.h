/*
 * kernels_internal.h -- the CPU arithmetic of the convolution and fully
 * connected layers, in a portable variant and an SSE2 variant (chosen at run
 * time by the caller). Both variants add the same products in the same order
 * per output value, so they give equal results; tests call them directly.
 */
#ifndef JOVMIND_KERNELS_INTERNAL_H
#define JOVMIND_KERNELS_INTERNAL_H

#include "jovmind.h"

/* The convolution filter packed four output channels per 128-bit lane
 * group: matrix of num_output / 4 rows, kernel_h x kernel_w x cpg columns, 4
 * channels; value (i, k, l) is filter row 4i + l at flat position k. */
struct JovCNNPackedFilter {
    JovMatrix *matrix; /* null when it could not be made */
    int32_t width;     /* the vector width, 4 */
};

/* The geometry one convolution kernel call needs; all values validated. */
struct JovConvShape {
    const JovCNNConvolutionParams *params;
    const JovCNNPackedFilter *packed;
    const float *bias; /* num_output values */
    JovMatrix *input;
    JovMatrix *output;
};

/* Computes output channels start to end (blocks of 4) of the convolution;
 * returns the first channel not computed (start when the preconditions of
 * whole blocks or a packed matrix are not met). sse selects the SSE2
 * variant, which a build without SSE2 does not have (then it computes
 * nothing and returns start). */
int32_t jovmind_convolutionKernel(const JovConvShape &shape, int32_t start, int32_t end, bool sse);

/* The dot product of a and b over n values: 16-value blocks in four 4-lane
 * partial sums, then up to three 4-value blocks, then the last 1 to 3
 * values. sse selects the SSE2 variant; both give equal results. */
float jovmind_dot(const float *a, const float *b, int32_t n, bool sse);

/* Whether this build has the SSE2 variants. */
bool jovmind_haveSSE2Kernels(void);

#endif /* JOVMIND_KERNELS_INTERNAL_H */
