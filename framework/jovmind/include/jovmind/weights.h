/*
 * weights.h -- the built-in layers that carry weights or a whole inner
 * network: "convolution" (grouped, padded, strided, with an optional
 * rectifier), "full_connect" (a channel-major input vector times a weight
 * matrix) and "network-in-network", with their parameter records and
 * construction functions.
 *
 * Parameters that could make a layer divide by zero or read outside its
 * weights are refused when the layer is made and when it is read from a
 * network file; the weight attributes are checked against the parameters
 * before any kernel reads them.
 */
#ifndef JOVMIND_WEIGHTS_H
#define JOVMIND_WEIGHTS_H

#include "jovmind/base.h"

JOVMIND_BEGIN_DECLS

/* Runtime layer-data slot of a convolution's packed filter, and of a fully
 * connected layer's packed weights. */
#define JOVCNN_SLOT_PACKED_FILTER 1
/* Runtime layer-data slot of a network-in-network layer's inner runtime. */
#define JOVCNN_SLOT_INNER_RUNTIME 3

/* Private data of "convolution", in this order. Valid parameters: kernel,
 * stride, num_output, input_channels and groups at least 1, paddings at
 * least 0, groups dividing both num_output and input_channels; relu 0 or 1.
 * Attributes: "filter" (num_output rows, kernel_h x kernel_w columns,
 * input_channels / groups channels) and "bias" (1 x num_output). */
typedef struct JovCNNConvolutionParams {
    int32_t num_output;
    int32_t stride_w;
    int32_t stride_h;
    int32_t pad_w;
    int32_t pad_h;
    int32_t kernel_h;
    int32_t kernel_w;
    int32_t input_channels;
    int32_t groups;
    int32_t relu;
} JovCNNConvolutionParams;

/* Private data of "full_connect": inputs and outputs at least 1; relu above
 * 0 applies the rectifier. Attributes: "weights" (outputs x inputs) and
 * "bias" (1 x outputs). */
typedef struct JovCNNFullConnectParams {
    int32_t inputs;
    int32_t outputs;
    int32_t relu;
} JovCNNFullConnectParams;

/* A "convolution" layer added under the name with zero "filter" and "bias";
 * the new node, or null (logged for invalid parameters, nothing left in the
 * network). */
JOVMIND_API JovCNNNode *JovCNN_addConvolution(JovCNN *network, const char *name, int32_t num_output,
                                              int32_t input_channels, int32_t groups, int32_t kernel_h,
                                              int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                                              int32_t pad_h, int32_t pad_w, int32_t relu);
/* A "full_connect" layer with zero "weights" (outputs x inputs) and "bias"
 * (1 x outputs); the new node, or null as above. */
JOVMIND_API JovCNNNode *JovCNN_addFullConnect(JovCNN *network, const char *name, int32_t inputs,
                                              int32_t outputs, int32_t relu);
/* A "network-in-network" layer holding one reference of the inner network
 * (not null, not the network itself); the node, or null. The inner network
 * runs on a runtime of its own that each outer runtime makes when it is
 * prepared, with the outer runtime's settings. */
JOVMIND_API JovCNNNode *JovCNN_addNetworkInNetwork(JovCNN *network, const char *name, JovCNN *inner);
/* The inner network of a "network-in-network" layer (borrowed), or null. */
JOVMIND_API JovCNN *JovCNNLayer_getInnerNetwork(JovCNNLayer *layer);

JOVMIND_END_DECLS

#endif /* JOVMIND_WEIGHTS_H */
