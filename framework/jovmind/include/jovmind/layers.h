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

/* Geometry limits. Sizes that come from outside (construction calls and
 * network files) are checked where they enter, and again against the
 * input a layer applies to, before anything is allocated; a network file
 * that breaks one fails to load with a reason naming the layer:
 * - a data layer's height, width and channels are at least 1, its height
 *   and width at most JOVCNN_MAX_SIDE and its values (height x width x
 *   channels) at most JOVCNN_MAX_VALUES;
 * - a convolution or pooling layer's kernel sides, strides and paddings
 *   are at most JOVCNN_MAX_SIDE;
 * - a padding is at most the input's size along its axis (pad_h at most
 *   the input's height, pad_w at most its width): padding beyond the
 *   input only adds windows that see none of it, and with it the output
 *   is at most three times the input along each axis;
 * - the output of a convolution or pooling layer has at least one row and
 *   column, at most JOVCNN_MAX_SIDE of each and at most JOVCNN_MAX_VALUES
 *   values;
 * - a convolution's input channels and a fully connected layer's inputs
 *   equal what its input holds;
 * - the weights of a convolution or fully connected layer that a network
 *   file leaves out are zeros when they hold at most
 *   JOVCNN_MAX_MISSING_WEIGHTS values; larger ones must be in the file.
 * At load, an input size is known where it follows from the data layer
 * through layers of known shape (data, relu, scale, dropout, softmax,
 * response_norm, split, slide, flatten, full_connect, convolution and the
 * pooling layers); the layers after others are checked when they run. */
#define JOVCNN_MAX_SIDE 16384
#define JOVCNN_MAX_VALUES (1 << 26)
#define JOVCNN_MAX_MISSING_WEIGHTS (1 << 20)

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

/* "data" with the int attributes "height", "width" and "channels", within
 * the limits above. */
JOVMIND_API JovCNNNode *JovCNN_addDataLayer(JovCNN *network, const char *name, int32_t height, int32_t width,
                                            int32_t channels);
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
/* Pooling layers; kernel and stride below 1, a negative padding or sizes
 * above the limits are refused. */
JOVMIND_API JovCNNNode *JovCNN_addMaxPool(JovCNN *network, const char *name, int32_t kernel_h,
                                          int32_t kernel_w, int32_t stride_h, int32_t stride_w, int32_t pad_h,
                                          int32_t pad_w);
JOVMIND_API JovCNNNode *JovCNN_addAveragePool(JovCNN *network, const char *name, int32_t kernel_h,
                                              int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                                              int32_t pad_h, int32_t pad_w);
/* Local response normalisation across channels; groups or local_size below
 * 1 are refused. */
JOVMIND_API JovCNNNode *JovCNN_addResponseNorm(JovCNN *network, const char *name, int32_t groups,
                                               int32_t local_size, float k, float alpha, float beta);

JOVMIND_END_DECLS

#endif /* JOVMIND_LAYERS_H */
