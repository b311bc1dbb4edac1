/*
 * tfl_internal.h -- what the interpreter's files share: the model as read
 * from its flatbuffer (tensors, operators with decoded options), the
 * interpreter's tensors, the operator kernels' table and the worker pool.
 * Nothing outside this library includes it.
 */
#ifndef JOVTFLITE_INTERNAL_H
#define JOVTFLITE_INTERNAL_H

#include "jovtflite/c_api.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jovtflite {

// Built-in operator codes of the format (the ones this library names).
enum Op : int32_t {
    kOpAdd = 0,
    kOpAveragePool2D = 1,
    kOpConcatenation = 2,
    kOpConv2D = 3,
    kOpDepthwiseConv2D = 4,
    kOpDequantize = 6,
    kOpFullyConnected = 9,
    kOpLogistic = 14,
    kOpMaxPool2D = 17,
    kOpMul = 18,
    kOpRelu = 19,
    kOpReluN1To1 = 20,
    kOpRelu6 = 21,
    kOpReshape = 22,
    kOpResizeBilinear = 23,
    kOpSoftmax = 25,
    kOpCustom = 32,
    kOpPad = 34,
    kOpMean = 40,
    kOpSub = 41,
    kOpSqueeze = 43,
    kOpQuantize = 114,
    kOpHardSwish = 117,
    // The custom SSD post-processing operator gets a code of its own here.
    kOpDetectionPostProcess = -2
};

// Fused activations as numbered in the format.
enum class Activation : int8_t { None = 0, Relu = 1, ReluN1To1 = 2, Relu6 = 3, Tanh = 4, SignBit = 5 };

// The options of one operator, decoded from its options table (the fields
// an operator does not have keep their defaults).
struct OpOptions {
    bool samePadding = true;
    int32_t strideW = 1, strideH = 1;
    int32_t dilationW = 1, dilationH = 1;
    int32_t filterW = 1, filterH = 1;
    int32_t depthMultiplier = 1;
    Activation activation = Activation::None;
    float beta = 1.0f;
    int32_t axis = 0;
    bool keepDims = false;
    bool keepNumDims = false;
    bool alignCorners = false;
    bool halfPixelCenters = false;
    // TFLite_Detection_PostProcess.
    int32_t maxDetections = 0, maxClassesPerDetection = 1, detectionsPerClass = 100, numClasses = 0;
    float nmsScoreThreshold = 0.0f, nmsIouThreshold = 0.0f;
    float yScale = 0.0f, xScale = 0.0f, hScale = 0.0f, wScale = 0.0f;
    bool useRegularNms = false;
};

// A tensor as the model describes it.
struct TensorDesc {
    TfLiteType type = kTfLiteNoType;
    std::vector<int32_t> dims;
    std::string name;
    const uint8_t *constData = nullptr; // into the model's bytes, or null
    size_t constBytes = 0;
    bool constAligned = true; // constData suits the element type's alignment
    float scale = 0.0f; // per-tensor quantization (0: none)
    int32_t zeroPoint = 0;
    int32_t quantCount = 0; // number of scales given
    bool sparse = false; // the buffer holds a sparse encoding (never read)
};

// An operator of subgraph 0.
struct NodeDesc {
    int32_t op = 0; // built-in code or kOpDetectionPostProcess
    int32_t version = 1;
    std::string customName; // for custom operators
    std::vector<int32_t> inputs, outputs; // -1: optional input left out
    OpOptions options;
};

} // namespace jovtflite

// The C API's model: the bytes (borrowed) and what was read from them.
struct TfLiteModel {
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    std::vector<jovtflite::TensorDesc> tensors;
    std::vector<jovtflite::NodeDesc> nodes;
    std::vector<int32_t> inputs, outputs;
};

// A tensor of an interpreter: its description and its storage.
struct TfLiteTensor {
    const jovtflite::TensorDesc *desc = nullptr;
    TfLiteType type = kTfLiteNoType;
    std::vector<int32_t> dims;
    uint8_t *data = nullptr; // constants, own storage, or null
    size_t bytes = 0;
    bool constant = false; // data is fixed before any invocation
    std::unique_ptr<uint8_t, void (*)(void *)> own{nullptr, nullptr};
};

struct TfLiteInterpreterOptions {
    int32_t numThreads = -1;
    TfLiteErrorReporterFunc reporter = nullptr;
    void *reporterData = nullptr;
    std::vector<TfLiteDelegate *> delegates;
    bool delegateFallback = true;
};

namespace jovtflite {

// Reports a failure through the reporter (null: the default reporter).
void report(TfLiteErrorReporterFunc reporter, void *data, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// A line to the library's log sink (severity as in JovTFLiteLogSink).
void logLine(int severity, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The operator's name for messages ("CONV_2D"; "BUILTIN_<n>" when unnamed).
std::string opName(const NodeDesc &node);
// The size in bytes of one element of a type, 0 for types without storage here.
size_t elementSize(TfLiteType type);
// Product of the dimensions (1 for rank 0), or -1 on overflow or a negative one.
int64_t elementCount(const std::vector<int32_t> &dims);

class Pool;

// What a kernel sees of the interpreter while it runs.
struct Context {
    std::vector<TfLiteTensor> *tensors;
    Pool *pool;
    // Runs fn(begin, end) over 0..total split among the pool's threads;
    // unitCost (multiply-adds or so per unit, 0: unknown) keeps small work
    // on fewer threads, where waking them would cost more than it saves.
    void parallel(int64_t total, const std::function<void(int64_t, int64_t)> &fn, int64_t unitCost = 0) const;
};

// One prepared operator: its description and the kernel's own data.
struct Kernel;
struct PreparedNode {
    const NodeDesc *desc = nullptr;
    const Kernel *kernel = nullptr;
    std::shared_ptr<void> data; // weights laid out for the kernel, tables
};

// The table entry of an operator and input type. Inside the library a
// failure is its reason as text (the kernels' non-empty string, the GPU
// delegate's false or null with `why`); interpreter.cpp turns each into
// the C API's form (TfLiteStatus or null, the text through the reporter),
// the only form that leaves the library.
struct Kernel {
    int32_t op;
    TfLiteType type; // type of the first input
    // Checks arity, types and shapes; may fill node.data. An empty string
    // is success, otherwise the reason.
    std::string (*prepare)(Context &ctx, PreparedNode &node);
    // Runs the operator; an empty string is success.
    std::string (*eval)(Context &ctx, const PreparedNode &node);
};

// The kernel of the operator for its input type, or null.
const Kernel *findKernel(int32_t op, TfLiteType firstInputType);

// ---- the GPU delegate (gpu_delegate.cpp) ----

// A graph compiled to compute shaders, with a storage buffer per tensor.
struct GpuGraph;
// Whether the pointer is a live GPU delegate of this library.
bool gpuKnows(const TfLiteDelegate *delegate);
// The graph of an interpreter's prepared nodes (folded ones skipped) in the
// GL ES 3.1 context current on the calling thread, or null with the reason
// (an operator or type the delegate does not run, no usable context, a
// shader that does not compile).
GpuGraph *gpuBuild(std::vector<TfLiteTensor> &tensors, const std::vector<PreparedNode> &nodes,
                   const std::vector<bool> &folded, const std::vector<int32_t> &inputs,
                   const std::vector<int32_t> &outputs, std::string &why);
// Runs the graph once: uploads the graph inputs, dispatches every step and
// reads the outputs back into the tensors. False with the reason (also
// when the graph's context is not current on the calling thread).
bool gpuRun(GpuGraph *graph, std::vector<TfLiteTensor> &tensors, std::string &why);
// Frees the graph and its GL objects; when its context is not current
// the objects are left to that context (freed with it).
void gpuFree(GpuGraph *graph);
// The compute shader sources of a graph, in dispatch order.
std::vector<std::string> gpuSources(const GpuGraph *graph);

} // namespace jovtflite

// The compute shader sources of an interpreter run by the GPU delegate
// (empty on the CPU); for the tests' shader checks.
std::vector<std::string> JovTFLite_gpuSourcesOf(const TfLiteInterpreter *interpreter);

#endif /* JOVTFLITE_INTERNAL_H */
