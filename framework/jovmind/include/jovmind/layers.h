/*
 * layers.h -- the built-in layers that need no weights: "data" (input
 * normalisation), "relu", "scale", "softmax", "flatten", "split", "concat",
 * "slide" (centre crop), "dropout" (identity at inference), "max_pool",
 * "average_pool" and "response_norm", with their parameter records and
 * construction functions.
 *
 * Each construction function makes a layer of its class, adds it to the
 * network under the name (an automatic name for null or empty) and returns
 * the new node; on any failure (bad parameters included, logged) the node
 * is removed, the layer released and null returned. Parameters that could
 * make a layer divide by zero are refused here and when read from a file.
 */
#ifndef JOVMIND_LAYERS_H
#define JOVMIND_LAYERS_H

#include "jovmind/base.h"

JOVMIND_BEGIN_DECLS

/* Private data of "max_pool" and "average_pool"; all at least 1 except the
 * paddings (at least 0). */
typedef struct JovCNNPoolParams {
    int32_t kernel_w;
    int32_t kernel_h;
    int32_t stride_w;
    int32_t stride_h;
    int32_t pad_w;
    int32_t pad_h;
} JovCNNPoolParams;

/* Private data of "response_norm": window size across channels (>= 1),
 * channel groups (>= 1, at most the input's channels), and the constants of
 * y = x (k + alpha sum x^2) ^ -beta. */
typedef struct JovCNNResponseNormParams {
    int32_t local_size;
    int32_t groups;
    float k;
    float alpha;
    float beta;
} JovCNNResponseNormParams;

/* Private data of "slide": the crop size; 0 or less keeps that dimension. */
typedef struct JovCNNSlideParams {
    int32_t rows;
    int32_t cols;
} JovCNNSlideParams;

/* Private data of "split": the number of outputs (set at preparation). */
typedef struct JovCNNSplitParams {
    int32_t count;
} JovCNNSplitParams;

/* "data" with the int attributes "height", "width" and "channels". */
JOVMIND_API JovCNNNode *JovCNN_addDataLayer(JovCNN *network, const char *name, int32_t height,
                                            int32_t width, int32_t channels);
JOVMIND_API JovCNNNode *JovCNN_addRelu(JovCNN *network, const char *name);
JOVMIND_API JovCNNNode *JovCNN_addSoftmax(JovCNN *network, const char *name);
JOVMIND_API JovCNNNode *JovCNN_addFlatten(JovCNN *network, const char *name);
JOVMIND_API JovCNNNode *JovCNN_addSplit(JovCNN *network, const char *name);
JOVMIND_API JovCNNNode *JovCNN_addConcat(JovCNN *network, const char *name);
/* "scale" with the float attribute "scale" = factor. */
JOVMIND_API JovCNNNode *JovCNN_addScale(JovCNN *network, const char *name, float factor);
/* "slide" cropping to rows x cols. */
JOVMIND_API JovCNNNode *JovCNN_addSlide(JovCNN *network, const char *name, int32_t rows, int32_t cols);
/* "dropout" with the float attribute "ratio" (no effect at inference). */
JOVMIND_API JovCNNNode *JovCNN_addDropout(JovCNN *network, const char *name, float ratio);
/* Pooling layers; kernel and stride below 1 or a negative padding are
 * refused. */
JOVMIND_API JovCNNNode *JovCNN_addMaxPool(JovCNN *network, const char *name, int32_t kernel_h,
                                          int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                                          int32_t pad_h, int32_t pad_w);
JOVMIND_API JovCNNNode *JovCNN_addAveragePool(JovCNN *network, const char *name, int32_t kernel_h,
                                              int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                                              int32_t pad_h, int32_t pad_w);
/* Local response normalisation across channels; groups or local_size below
 * 1 are refused. */
JOVMIND_API JovCNNNode *JovCNN_addResponseNorm(JovCNN *network, const char *name, int32_t groups,
                                               int32_t local_size, float k, float alpha, float beta);

JOVMIND_END_DECLS

#endif /* JOVMIND_LAYERS_H */
