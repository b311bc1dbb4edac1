/*
 * kernels_internal.h -- the CPU arithmetic of the convolution and fully
 * connected layers, in a portable variant, an SSE2 variant, an AVX2
 * variant and an AVX-512 variant, chosen at run time. Every variant adds
 * the same products in the same order per output value, so they give the
 * same bits; tests call them directly.
 */
#ifndef JOVMIND_KERNELS_INTERNAL_H
#define JOVMIND_KERNELS_INTERNAL_H

#include "jovmind.h"

/* The convolution filter packed four output channels per 128-bit lane
 * group: matrix of num_output / 4 rows, kernel_h x kernel_w x cpg columns, 4
 * channels; value (i, k, l) is filter row 4i + l at flat position k. */
struct JovCNNPackedFilter {
    JovMatrix *matrix; /* null when it could not be made */
    int32_t width; /* the vector width, 4 */
    /* The same filter eight output channels per row (row i holds channels
     * 8i to 8i + 7, value (i, k, l) at 8k + l), for the 256-bit kernel; null
     * when the outputs per group are not a multiple of 8. */
    JovMatrix *wide;
};

/* The kernel variants, each also allowing those below it. */
enum JovKernelLevel {
    JOVMIND_KERNEL_PORTABLE = 0,
    JOVMIND_KERNEL_SSE2 = 1,
    JOVMIND_KERNEL_AVX2 = 2,
    JOVMIND_KERNEL_AVX512 = 3 /* the convolution and the fully connected
                                 layer; the rest as AVX2 */
};

/* The best variant this build and processor run (JOVSAL_CPU_MASK hides
 * features), limited to the portable one when vector is false. */
int jovmind_kernelLevel(bool vector);

/* The eight-channel filter made from the four-channel packed matrix of a
 * convolution with params p, or null when the outputs per group are not a
 * multiple of 8 (or memory fails). The caller releases it. */
JovMatrix *jovmind_widenFilter(JovMatrix *packed, const JovCNNConvolutionParams &p);

/* The geometry one convolution kernel call needs; all values validated.
 * A call computes the output rows rowBegin to rowEnd - 1 (rowEnd < 0: to
 * the last row); each output value is computed alone, so how rows and
 * channels are split between calls changes no result. */
struct JovConvShape {
    const JovCNNConvolutionParams *params;
    const JovCNNPackedFilter *packed;
    const float *bias; /* num_output values */
    JovMatrix *input;
    JovMatrix *output;
    int32_t rowBegin = 0;
    int32_t rowEnd = -1;
};

/* Computes output channels start to end (blocks of 4) of the convolution;
 * returns the first channel not computed (start when the preconditions of
 * whole blocks or a packed matrix are not met). level selects the variant
 * (a JovKernelLevel); a level this build lacks computes nothing and returns
 * start. The AVX2 and AVX-512 variants use the wide filter where there is
 * one and the narrower variants elsewhere. */
int32_t jovmind_convolutionKernel(const JovConvShape &shape, int32_t start, int32_t end, int level);

/* The dot product of a and b over n values: 16-value blocks in four 4-lane
 * partial sums, then up to three 4-value blocks, then the last 1 to 3
 * values. level selects the variant; all give equal results. */
float jovmind_dot(const float *a, const float *b, int32_t n, int level);

/* out[j - start] = dot(x, weights row j) + bias[j] (0 without bias), set to
 * 0 unless above 0 when relu, for rows start to end of weights; n values
 * per dot product. Each value equals jovmind_dot's at any level. The
 * AVX-512 variant runs only where the weight rows start on 64-byte lines
 * (base and step multiples of 64); elsewhere that level runs the AVX2 one. */
void jovmind_fullConnectRange(const float *x, JovMatrix *weights, const float *bias, bool relu, int32_t n,
                              int32_t start, int32_t end, float *out, int level);

/* Whether jovmind_fullConnectPacked has a packed variant for this level and
 * layer size (the AVX-512 one, for at least 8 outputs of at least 16
 * inputs): only then is a packed copy of the weights worth its memory. */
bool jovmind_packsFullConnect(int level, int32_t inputs, int32_t outputs);

/* The weights of a fully connected layer in groups of eight rows, for a
 * kernel that streams one sequential block per group instead of eight
 * rows at once: row g of the result holds rows 8g to 8g + 7, the 16-value
 * block k of row 8g + r (values 16k to 16k + 15) at 128 k + 16 r; the
 * last outputs % 8 rows and the last inputs % 16 values of each row are
 * not copied (the kernel reads those from the weights). A large copy
 * starts on a 64-byte line and its rows are whole lines. Null when there is not one whole group or block, or the
 * weights are smaller than the sizes, or memory fails. */
JovMatrix *jovmind_packFullConnect(JovMatrix *weights, int32_t inputs, int32_t outputs);

/* jovmind_fullConnectRange with the packed copy of the same weights made
 * by jovmind_packFullConnect (or null): the same bits at every level, the
 * AVX-512 level reading whole groups from the copy. */
void jovmind_fullConnectPacked(const float *x, JovMatrix *weights, JovMatrix *packed, const float *bias,
                               bool relu, int32_t n, int32_t start, int32_t end, float *out, int level);

/* Whether this build has the SSE2 variants. */
bool jovmind_haveSSE2Kernels(void);

#endif /* JOVMIND_KERNELS_INTERNAL_H */
