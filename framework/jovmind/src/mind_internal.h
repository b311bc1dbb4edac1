/*
 * mind_internal.h -- what the library's source files share and nothing
 * outside src/ sees: the log tags, the set-up functions of the built-in
 * classes that the registry calls once, the cast between public node
 * handles and graph nodes, and the hardware-thread seam of the runtime's
 * thread policy (tests give it a count to test the policy on any machine).
 */
#ifndef JOVMIND_MIND_INTERNAL_H
#define JOVMIND_MIND_INTERNAL_H

#include "jovmind.h"

#include <jovsal/graph.h>

/* Log tags of the library's areas. */
#define JOVMIND_TAG_CONVNET "jovmind::convnet"
#define JOVMIND_TAG_LAYER "jovmind::layer"
#define JOVMIND_TAG_RUNTIME "jovmind::runtime"
#define JOVMIND_TAG_RIFF "jovmind::riff"
#define JOVMIND_TAG_RIFFIO "jovmind::riffio"
#define JOVMIND_TAG_POOL "jovmind::pool"
#define JOVMIND_TAG_LRN "jovmind::lrn"
#define JOVMIND_TAG_DATA "jovmind::data"
#define JOVMIND_TAG_SCALE "jovmind::scale"
#define JOVMIND_TAG_FLATTEN "jovmind::flatten"
#define JOVMIND_TAG_NMS "jovmind::nms"
#define JOVMIND_TAG_SSDANCHORS "jovmind::ssdanchors"

/* A public node handle is the graph node itself. */
inline JovGraphNode *jovmind_graphNode(JovCNNNode *node)
{
    return reinterpret_cast<JovGraphNode *>(node);
}
inline JovCNNNode *jovmind_cnnNode(JovGraphNode *node)
{
    return reinterpret_cast<JovCNNNode *>(node);
}

/* The label indices of the network that are 0 or more, ascending; the
 * number stored in indices (at most capacity; call with 0 to count). */
int32_t jovmind_labelIndices(JovCNN *network, int32_t *indices, int32_t capacity);

/* The network's graph (borrowed), for the flow. */
JovGraph *jovmind_networkGraph(JovCNN *network);

/* Set-up of each built-in class: installs its hooks on the record. */
/* A layer holds a reference to its class (taken at creation, dropped when
 * the layer goes), so a class outlives its registry while layers remain. */
void jovmind_retainLayerClass(JovCNNLayerClass *cls);
void jovmind_releaseLayerClass(JovCNNLayerClass *cls);

void jovmind_classData(JovCNNLayerClass *cls);
void jovmind_classRelu(JovCNNLayerClass *cls);
void jovmind_classScale(JovCNNLayerClass *cls);
void jovmind_classSplit(JovCNNLayerClass *cls);
void jovmind_classConcat(JovCNNLayerClass *cls);
void jovmind_classSoftmax(JovCNNLayerClass *cls);
void jovmind_classFlatten(JovCNNLayerClass *cls);
void jovmind_classSlide(JovCNNLayerClass *cls);
void jovmind_classDropout(JovCNNLayerClass *cls);
void jovmind_classResponseNorm(JovCNNLayerClass *cls);
void jovmind_classMaxPool(JovCNNLayerClass *cls);
void jovmind_classAveragePool(JovCNNLayerClass *cls);
void jovmind_classConvolution(JovCNNLayerClass *cls);
void jovmind_classFullConnect(JovCNNLayerClass *cls);
void jovmind_classNetworkInNetwork(JovCNNLayerClass *cls);
void jovmind_classNms(JovCNNLayerClass *cls);
void jovmind_classSSDAnchors(JovCNNLayerClass *cls);

/* Makes a layer of the class and adds it to the network under the name;
 * null (nothing left behind) on failure. */
JovCNNNode *jovmind_addLayerOfClass(JovCNN *network, const char *name, const char *className,
                                    JovCNNLayer **layer);

/* Adds a measured time to the profile key, making the key even when the
 * time rounds to 0 microseconds (a fast layer still shows in the profile). */
int64_t jovmind_profileRecord(JovCNNRuntime *runtime, const char *key, int64_t microseconds);

/* The hardware threads the thread policy sees: the override when one is
 * set, else 0 when the system reports no cores or fewer than one thread,
 * else the hardware thread count. */
int32_t jovmind_hardwareThreads(void);
/* Sets the override (a negative count removes it). For tests. */
void jovmind_setHardwareThreads(int32_t threads);

/* Refusals of outside input: the message goes to the log at error
 * priority under the tag and is kept as the calling thread's reason (the
 * last one wins), which JovCNN_read hands to the network it failed to read
 * (JovCNN_getReadError) and so to the Tcl error. */
void jovmind_refuse(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Keeps the reason without a log line (where the log has its own). */
void jovmind_keepReason(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The thread's kept reason (empty when none) and its removal. */
const char *jovmind_reason(void);
void jovmind_clearReason(void);
/* Stores the reason of a failed read in the network (null clears it). */
void jovmind_setReadError(JovCNN *network, const char *reason);

/* A node of the network that lies on a directed cycle, or null when the
 * graph has none. */
JovCNNNode *jovmind_nodeOnCycle(JovCNN *network);

/* Checks the sizes a network declares, walking from its data layer in
 * flow order: the data layer's size and, for every convolution and pooling
 * layer whose input size follows from it, the padding against that input
 * and the output against the limits of jovmind/layers.h. 0, or -1 with
 * the refusal (naming the layer) made. */
int jovmind_checkGeometry(JovCNN *network);

/* The window of a convolution or pooling layer. */
struct JovCNNWindow {
    int32_t kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w;
};
/* Checks a window (its fields already within the entry limits) against an
 * inH x inW input giving the channels: the paddings at most the input's
 * size, a kernel that leaves at least one output row and column (the
 * rounded-up stride steps of the layers' formula), the output within the limits
 * of jovmind/layers.h. 0 with the output size, or -1 with the reason in
 * why. */
int jovmind_checkWindow(const JovCNNWindow &window, int64_t inH, int64_t inW, int64_t channels, int32_t *outH,
                        int32_t *outW, char *why, size_t size);
/* Checks a data layer's size against the limits; 0, or -1 with the reason. */
int jovmind_checkDataSize(int64_t h, int64_t w, int64_t c, char *why, size_t size);

/* While set (per thread), convolution and fully connected layers made or
 * read store their parameters without weight attributes; the network-file
 * reader sets it and, once the file's sizes are checked, makes the weights
 * the file did not supply as zeros (jovmind_completeWeights; 0, or -1 with
 * the refusal made for missing weights above JOVCNN_MAX_MISSING_WEIGHTS). */
void jovmind_deferWeights(bool defer);
int jovmind_completeWeights(JovCNN *network);
/* The shape of a weight attribute ("filter", "weights" or "bias") of a
 * convolution or fully connected layer from its parameters; false for
 * other layers and names. */
bool jovmind_weightShape(JovCNNLayer *layer, const char *name, int32_t *rows, int32_t *width,
                         int32_t *channels);

/* Row r of a float matrix (null outside it). */
inline float *jovmind_row(JovMatrix *matrix, int32_t r)
{
    return static_cast<float *>(JovMatrix_getRow(matrix, r));
}

#endif /* JOVMIND_MIND_INTERNAL_H */
