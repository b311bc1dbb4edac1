/*
 * float_rows.h -- the float32 elementwise loops of the kernels: the
 * activations, the arithmetic operators, the pooling windows, the fully
 * connected row update and the bilinear blend, each over one contiguous row.
 * An AVX2 path (eight values at a time, picked once when the processor has
 * it) and a plain path; both compute every value with the plain loop's own
 * operations in its order, with separate roundings, so they agree to the bit
 * at every optimisation level. The convolutions' products are in gemm.h.
 * Only the kernels_*.cpp files and the tests include it.
 */
#ifndef JOVTFLITE_FLOAT_ROWS_H
#define JOVTFLITE_FLOAT_ROWS_H

#include <cstdint>

namespace jovtflite {

// y[i] = op(x[i]) for op kOpRelu, kOpRelu6, kOpReluN1To1, kOpLogistic or
// kOpHardSwish (any other op leaves y alone). RELU gives +0 for x <= 0 and
// for NaN; the clamps keep NaN; LOGISTIC is 1 / (1 + exp(-x)) on every path.
void unaryFloatRow(int32_t op, const float *x, float *y, int64_t n);

// out[i] = clamp(a[i * sa] op b[i * sb], lo, hi) for op kOpAdd, kOpSub or
// kOpMul; the strides are 0 (one value for the whole row) or 1.
void binaryFloatRow(int32_t op, const float *a, int64_t sa, const float *b, int64_t sb, float lo, float hi,
                    float *out, int64_t n);

// acc[i] = acc[i] < x[i] ? x[i] : acc[i] (std::max's choice, NaN included).
void maxFloatRow(float *acc, const float *x, int64_t n);
// acc[i] = acc[i] + x[i].
void addFloatRow(float *acc, const float *x, int64_t n);
// acc[i] = acc[i] + v * w[i].
void axpyFloatRow(float *acc, float v, const float *w, int64_t n);
// y[i] = clamp(x[i], lo, hi); y may be x.
void clampFloatRow(const float *x, float lo, float hi, float *y, int64_t n);
// y[i] = clamp(x[i] / d, lo, hi); y may be x.
void divideClampFloatRow(const float *x, float d, float lo, float hi, float *y, int64_t n);

// The bilinear blend of four neighbour rows at fractions dy, dx:
// y[i] = p00[i] (1 - dy) (1 - dx) + p10[i] dy (1 - dx) + p01[i] (1 - dy) dx
//        + p11[i] dy dx, each product and sum rounded left to right.
void blendFloatRow(const float *p00, const float *p01, const float *p10, const float *p11, float dy, float dx,
                   float *y, int64_t n);

} // namespace jovtflite

#endif /* JOVTFLITE_FLOAT_ROWS_H */
