/*
 * layers_weights.cpp -- "convolution", "full_connect" and
 * "network-in-network": parameters (checked where they enter: construction
 * and file payloads), the weight attributes (checked against the parameters
 * before a kernel reads them), the packed convolution filter and packed
 * fully connected weights each runtime keeps, the forwards through the row dispatch, and the inner runtime of a
 * network-in-network layer. The arithmetic itself is in kernels.cpp.
 */
#include "kernels_internal.h"
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <climits>
#include <cstring>
#include <vector>

using jovmind::MatrixRef;
using jovmind::MatrixSetRef;

#define JOVMIND_TAG_CONV "jovmind::convolution"
#define JOVMIND_TAG_FULL "jovmind::full"

namespace {

/* The most values one weight matrix may hold (1 GiB of floats): larger
 * parameters are refused before anything is allocated. */
constexpr int64_t kMaxWeightValues = int64_t{1} << 28;

/* Set while a network file is read: the weight attributes a convolution
 * or fully connected layer declares are not made at once but when the file
 * is complete and its sizes are checked (jovmind_completeWeights), so a
 * small file cannot make the reader fill memory it never supplies. */
thread_local bool t_deferWeights = false;

/* ---- shared helpers ---- */

/* A packed matrix of zeros, or null. */
JovMatrix *zeroMatrix(int32_t rows, int32_t width, int32_t channels)
{
    JovMatrix *m = JovMatrix_create(rows, width, channels);
    for (int32_t r = 0; m != nullptr && r < rows; r++) {
        std::memset(JovMatrix_getRow(m, r), 0, static_cast<size_t>(JovMatrix_getBytesPerRow(m)));
    }
    return m;
}

/* Values in one row of the matrix (width x channels). */
int64_t rowValues(JovMatrix *m)
{
    return static_cast<int64_t>(JovMatrix_getWidth(m)) * JovMatrix_getChannels(m);
}

/* The first count values of a one-row vector attribute; null (logged) when
 * the attribute is shorter, empty when it is absent or holds no data. */
bool vectorAttr(JovCNNLayer *layer, const char *name, int32_t count, const char *tag, const float **values)
{
    JovMatrix *m = JovCNNLayer_getMatrix(layer, name);
    *values = nullptr;
    if (m == nullptr || JovMatrix_getData(m) == nullptr) {
        return true;
    }
    if (rowValues(m) < count) {
        JovLog_print(JOVLOG_ERROR, tag, "\"%s\" holds %lld values, the layer needs %d", name,
                     static_cast<long long>(rowValues(m)), count);
        return false;
    }
    *values = static_cast<const float *>(JovMatrix_getRow(m, 0));
    return true;
}

/* ---- convolution parameters ---- */

bool validConvolution(const JovCNNConvolutionParams &p)
{
    bool ok = p.num_output >= 1 && p.input_channels >= 1 && p.groups >= 1 && p.kernel_h >= 1 &&
              p.kernel_w >= 1 && p.stride_h >= 1 && p.stride_w >= 1 && p.pad_h >= 0 && p.pad_w >= 0;
    ok = ok && p.kernel_h <= JOVCNN_MAX_SIDE && p.kernel_w <= JOVCNN_MAX_SIDE &&
         p.stride_h <= JOVCNN_MAX_SIDE && p.stride_w <= JOVCNN_MAX_SIDE && p.pad_h <= JOVCNN_MAX_SIDE &&
         p.pad_w <= JOVCNN_MAX_SIDE;
    ok = ok && p.num_output % p.groups == 0 && p.input_channels % p.groups == 0;
    if (ok) {
        int64_t cpg = p.input_channels / p.groups;
        int64_t window = static_cast<int64_t>(p.kernel_h) * p.kernel_w;
        // window * cpg <= limit / outputs, by division: the product of two
        // hostile sizes would overflow.
        ok = window <= kMaxWeightValues && cpg <= kMaxWeightValues / p.num_output / window;
    }
    if (!ok) {
        jovmind_refuse(
            JOVMIND_TAG_CONV,
            "invalid convolution parameters (outputs %d, input channels %d, groups %d, kernel %dx%d, "
            "stride %dx%d, padding %dx%d)",
            p.num_output, p.input_channels, p.groups, p.kernel_h, p.kernel_w, p.stride_h, p.stride_w, p.pad_h,
            p.pad_w);
    }
    return ok;
}

/* Stores valid parameters (relu as 0 or 1) with zero "filter" and "bias";
 * -1 (nothing usable stored) otherwise. */
int storeConvolution(JovCNNLayer *layer, JovCNNConvolutionParams p)
{
    p.relu = p.relu != 0 ? 1 : 0;
    if (!validConvolution(p)) {
        return -1;
    }
    if (!t_deferWeights) {
        MatrixRef filter(zeroMatrix(p.num_output, p.kernel_h * p.kernel_w, p.input_channels / p.groups));
        MatrixRef bias(zeroMatrix(1, p.num_output, 1));
        if (!filter || !bias) {
            return -1;
        }
        if (JovCNNLayer_setMatrix(layer, "filter", filter.get()) == nullptr ||
            JovCNNLayer_setMatrix(layer, "bias", bias.get()) == nullptr) {
            return -1;
        }
    }
    auto *block = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_allocParams(layer, sizeof(p)));
    if (block == nullptr) {
        return -1;
    }
    *block = p;
    return 0;
}

int convolutionInit(JovCNNLayer *)
{
    return 0;
}

void paramsOnly(JovCNNLayer *)
{
    /* The parameter block is freed with the layer. */
}

int convolutionWrite(JovRiff *writer, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr) {
        return -1;
    }
    const int32_t fields[] = {p->kernel_h, p->kernel_w, p->num_output, p->input_channels, p->groups,
                              p->stride_w, p->stride_h, p->pad_w,      p->pad_h,          p->relu};
    for (int32_t value : fields) {
        JovRiff_writeInt(writer, value);
    }
    return JovRiff_failed(writer) ? -1 : 0;
}

int convolutionRead(JovRiff *reader, JovCNNLayer *layer)
{
    JovCNNConvolutionParams p{};
    p.kernel_h = JovRiff_readInt(reader);
    p.kernel_w = JovRiff_readInt(reader);
    p.num_output = JovRiff_readInt(reader);
    p.input_channels = JovRiff_readInt(reader);
    p.groups = JovRiff_readInt(reader);
    p.stride_w = JovRiff_readInt(reader);
    p.stride_h = JovRiff_readInt(reader);
    p.pad_w = JovRiff_readInt(reader);
    p.pad_h = JovRiff_readInt(reader);
    p.relu = JovRiff_readInt(reader);
    if (JovRiff_failed(reader) || layer == nullptr) {
        return -1;
    }
    return storeConvolution(layer, p);
}

/* ---- the packed filter ---- */

void releasePacked(JovCNNRuntime *, void *, int32_t, void *object)
{
    auto *packed = static_cast<JovCNNPackedFilter *>(object);
    if (packed != nullptr) {
        if (packed->matrix != nullptr) {
            JovMatrix_release(packed->matrix);
        }
        if (packed->wide != nullptr) {
            JovMatrix_release(packed->wide);
        }
        JovMem_free(packed);
    }
}

/* The "filter" attribute when it holds every weight the parameters need. */
JovMatrix *checkedFilter(JovCNNLayer *layer, const JovCNNConvolutionParams &p)
{
    JovMatrix *filter = JovCNNLayer_getMatrix(layer, "filter");
    int64_t needed = static_cast<int64_t>(p.kernel_h) * p.kernel_w * (p.input_channels / p.groups);
    if (filter == nullptr || JovMatrix_getData(filter) == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONV, "convolution has no filter");
        return nullptr;
    }
    if (JovMatrix_getHeight(filter) < p.num_output || rowValues(filter) < needed) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONV,
                     "filter is %dx%d %d, the layer needs %d rows of %lld values",
                     JovMatrix_getHeight(filter), JovMatrix_getWidth(filter), JovMatrix_getChannels(filter),
                     p.num_output, static_cast<long long>(needed));
        return nullptr;
    }
    return filter;
}

/* The filter with four consecutive output channels side by side, or null. */
JovMatrix *packFilter(JovMatrix *filter, const JovCNNConvolutionParams &p)
{
    int32_t blocks = p.num_output / 4;
    int32_t positions = p.kernel_h * p.kernel_w * (p.input_channels / p.groups);
    if (blocks < 1) {
        return nullptr;
    }
    JovMatrix *packed = JovMatrix_create_align(blocks, positions, 4, 16);
    for (int32_t i = 0; packed != nullptr && i < blocks; i++) {
        float *dst = jovmind_row(packed, i);
        for (int32_t l = 0; l < 4; l++) {
            const float *src = jovmind_row(filter, 4 * i + l);
            for (int32_t k = 0; k < positions; k++) {
                dst[4 * k + l] = src[k];
            }
        }
    }
    return packed;
}

int convolutionPrepare(JovCNNRuntime *runtime, JovCNNNode *, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
    if (runtime == nullptr || p == nullptr) {
        return -1;
    }
    if (JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER) != nullptr) {
        return 0;
    }
    JovMatrix *filter = checkedFilter(layer, *p);
    if (filter == nullptr) {
        return -1;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CONV, "Updating matrix storage for SIMD in %p : %dx%d %d",
                 static_cast<void *>(layer), p->kernel_h, p->kernel_w, p->input_channels / p->groups);
    auto *record = static_cast<JovCNNPackedFilter *>(JovMem_calloc(1, sizeof(JovCNNPackedFilter)));
    if (record == nullptr) {
        return -1;
    }
    record->matrix = packFilter(filter, *p);
    record->width = 4;
    record->wide = jovmind_widenFilter(record->matrix, *p);
    if (JovCNNRuntime_setLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER, record, releasePacked) ==
        nullptr) {
        releasePacked(runtime, layer, JOVCNN_SLOT_PACKED_FILTER, record);
        return -1;
    }
    /* The device set-up does nothing without a ready OpenCL device. */
    if (JovCNNRuntime_hasOpenCL(runtime)) {
        JovCNNConvolution_prepareOpenCL(runtime, layer);
    }
    return 0;
}

/* ---- convolution forward ---- */

/* How one convolution's work is cut for the row dispatcher: units of one
 * block of step output channels times one band of output rows, the blocks
 * of a band next to each other. A layer with few channel blocks is also
 * cut into row bands, so every worker gets whole blocks of the widest
 * kernel. */
struct ConvJob {
    JovConvShape shape;
    int32_t step, blocks, bands, height;
};

/* An input up to this size stays in a core's second-level cache while
 * every block of channels reads it; a larger one is read in row bands of
 * about kBandBytes (a 28 x 28 x 256 input in 7 bands: 5 % faster on one
 * thread than whole, 128 to 256 KB bands measured alike, 32 KB slower). */
constexpr int64_t kCachedInputBytes = 320 * 1024;
constexpr int64_t kBandBytes = 128 * 1024;

int32_t convolutionRows(JovCNNRuntime *runtime, JovCNNLayer *, JovMatrix *, JovMatrix *, int32_t,
                        int32_t start, int32_t end, void *userData)
{
    const auto &job = *static_cast<const ConvJob *>(userData);
    const JovCNNConvolutionParams &p = *job.shape.params;
    if ((p.num_output / p.groups) % 4 != 0) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_CONV, "count per group is %d, should be multiple of 4",
                     p.num_output / p.groups);
        return start;
    }
    int level = jovmind_kernelLevel(JovCNNRuntime_hasSSE2(runtime) != 0);
    JovConvShape shape = job.shape;
    for (int32_t u = start; u < end; u++) {
        int32_t band = u / job.blocks, first = (u % job.blocks) * job.step;
        int32_t last = first + job.step < p.num_output ? first + job.step : p.num_output;
        shape.rowBegin = static_cast<int32_t>(static_cast<int64_t>(band) * job.height / job.bands);
        shape.rowEnd = static_cast<int32_t>(static_cast<int64_t>(band + 1) * job.height / job.bands);
        int32_t next = first;
        if (level != JOVMIND_KERNEL_PORTABLE) {
            next = jovmind_convolutionKernel(shape, first, last, level);
        }
        jovmind_convolutionKernel(shape, next, last, JOVMIND_KERNEL_PORTABLE);
    }
    return end;
}

/* One output size: (size + 2 pad - kernel + stride - 1) / stride + 1, with
 * truncating division; -1 when the quotient is negative or too large. */
int32_t convolvedSize(int32_t size, int32_t pad, int32_t kernel, int32_t stride)
{
    int64_t q = (static_cast<int64_t>(size) + 2 * static_cast<int64_t>(pad) - kernel + stride - 1) / stride;
    return q < 0 || q >= INT32_MAX ? -1 : static_cast<int32_t>(q + 1);
}

/* Convolves one input; a new output or null (logged where the cause is
 * the input's). */
JovMatrix *convolveOne(JovCNNRuntime *runtime, JovCNNLayer *layer, JovConvShape &shape, JovMatrix *input)
{
    const JovCNNConvolutionParams &p = *shape.params;
    int32_t h = JovMatrix_getHeight(input), w = JovMatrix_getWidth(input), c = JovMatrix_getChannels(input);
    if (c != p.input_channels) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_CONV,
                     "input has invalid number of channels, expected %d but got %d", p.input_channels, c);
        return nullptr;
    }
    int32_t outH = convolvedSize(h, p.pad_h, p.kernel_h, p.stride_h);
    int32_t outW = convolvedSize(w, p.pad_w, p.kernel_w, p.stride_w);
    if (outH < 0 || outW < 0 || h < 1 || w < 1) {
        return nullptr;
    }
    /* The limits of jovmind/layers.h before the output is made. */
    char why[256];
    int32_t checkedH = 0, checkedW = 0;
    if (jovmind_checkWindow({p.kernel_h, p.kernel_w, p.stride_h, p.stride_w, p.pad_h, p.pad_w}, h, w,
                            p.num_output, &checkedH, &checkedW, why, sizeof(why)) != 0) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONV, "convolution: %s", why);
        return nullptr;
    }
    MatrixRef out(JovMatrix_create_align(outH, outW, p.num_output, 16));
    if (!out) {
        return nullptr;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_CONV,
                 "convolution: %d ( H:%d x W:%d x C:%d ) -> %d ( H:%d x W:%d x C:%d )", h * w * c, h, w, c,
                 outH * outW * p.num_output, outH, outW, p.num_output);
    shape.input = input;
    shape.output = out.get();
    if (JovCNNRuntime_hasOpenCL(runtime) &&
        JovCNNConvolution_forwardOpenCL(runtime, layer, input, out.get(), p.relu) > 0) {
        return out.take();
    }
    /* Whole 32-, 16- or 8-channel blocks where the groups allow, so each
     * thread runs the widest kernel blocks; row bands when there are fewer
     * blocks than the dispatcher's chunks (two per worker), or when the
     * input is larger than a core's cache (below). */
    int32_t perGroup = p.num_output / p.groups;
    ConvJob job{shape,
                perGroup % 32 == 0   ? 32
                : perGroup % 16 == 0 ? 16
                : perGroup % 8 == 0  ? 8
                                     : 4,
                0, 1, outH};
    job.blocks = (p.num_output + job.step - 1) / job.step;
    JovMP *pool = JovCNNRuntime_getPool(runtime);
    int32_t chunks = pool != nullptr ? 2 * JovMP_getConcurrency(pool) : 1;
    if (job.blocks < chunks) {
        job.bands = (chunks + job.blocks - 1) / job.blocks;
        job.bands = job.bands < outH ? job.bands : outH;
    }
    /* Every pass of a block of channels reads the input rows of its band:
     * an input larger than a core's second-level cache is cut into bands
     * of about kBandBytes, each read from memory once and from the cache by
     * every block, where that costs less than reading the filter once per
     * band. */
    int64_t inputBytes = static_cast<int64_t>(h) * w * c * static_cast<int64_t>(sizeof(float));
    int64_t filterBytes = static_cast<int64_t>(p.num_output) * p.kernel_h * p.kernel_w * (c / p.groups) *
                          static_cast<int64_t>(sizeof(float));
    if (inputBytes > kCachedInputBytes && filterBytes <= inputBytes) {
        int64_t bands = (inputBytes + kBandBytes - 1) / kBandBytes;
        bands = bands < outH ? bands : outH;
        job.bands = job.bands > bands ? job.bands : static_cast<int32_t>(bands);
    }
    JovCNNRuntime_parallelRows(runtime, layer, input, out.get(), convolutionRows, &job,
                               job.blocks * job.bands, 1);
    return out.take();
}

JovMatrixSet *convolutionForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr || inputs == nullptr) {
        return nullptr;
    }
    auto *packed = static_cast<JovCNNPackedFilter *>(
        JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER));
    /* Refused before any output is made: a result the kernels would leave
     * uncomputed is never handed on. */
    if ((p->num_output / p->groups) % 4 != 0) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_CONV, "count per group is %d, should be multiple of 4",
                     p->num_output / p->groups);
        return nullptr;
    }
    if (packed == nullptr || packed->matrix == nullptr) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_CONV, "convolution has no packed filter");
        return nullptr;
    }
    JovConvShape shape{p, packed, nullptr, nullptr, nullptr};
    std::vector<float> zeros;
    if (!vectorAttr(layer, "bias", p->num_output, JOVMIND_TAG_CONV, &shape.bias)) {
        return nullptr;
    }
    if (shape.bias == nullptr) {
        zeros.assign(static_cast<size_t>(p->num_output), 0.0f);
        shape.bias = zeros.data();
    }
    MatrixSetRef outputs(JovMatrixSet_create());
    size_t count = JovMatrixSet_getSize(inputs);
    for (size_t i = 0; outputs && i < count; i++) {
        MatrixRef out(convolveOne(runtime, layer, shape, JovMatrixSet_get(inputs, i)));
        if (!out || JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

} // namespace

namespace {

/* ---- fully connected ---- */

bool validFullConnect(const JovCNNFullConnectParams &p)
{
    bool ok =
        p.inputs >= 1 && p.outputs >= 1 && static_cast<int64_t>(p.inputs) * p.outputs <= kMaxWeightValues;
    if (!ok) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_FULL, "invalid fullconnect parameters (inputs %d, outputs %d)",
                     p.inputs, p.outputs);
    }
    return ok;
}

int storeFullConnect(JovCNNLayer *layer, const JovCNNFullConnectParams &p)
{
    if (!validFullConnect(p)) {
        return -1;
    }
    if (!t_deferWeights) {
        MatrixRef weights(zeroMatrix(p.outputs, p.inputs, 1));
        MatrixRef bias(zeroMatrix(1, p.outputs, 1));
        if (!weights || !bias || JovCNNLayer_setMatrix(layer, "weights", weights.get()) == nullptr ||
            JovCNNLayer_setMatrix(layer, "bias", bias.get()) == nullptr) {
            return -1;
        }
    }
    auto *block = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_allocParams(layer, sizeof(p)));
    if (block == nullptr) {
        return -1;
    }
    *block = p;
    return 0;
}

int fullConnectWrite(JovRiff *writer, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr) {
        return -1;
    }
    JovRiff_writeInt(writer, p->inputs);
    JovRiff_writeInt(writer, p->outputs);
    JovRiff_writeInt(writer, p->relu);
    return JovRiff_failed(writer) ? -1 : 0;
}

int fullConnectRead(JovRiff *reader, JovCNNLayer *layer)
{
    JovCNNFullConnectParams p{};
    p.inputs = JovRiff_readInt(reader);
    p.outputs = JovRiff_readInt(reader);
    p.relu = JovRiff_readInt(reader);
    if (JovRiff_failed(reader) || layer == nullptr) {
        return -1;
    }
    return storeFullConnect(layer, p);
}

/* What the fully connected row task reads. */
struct FullConnectJob {
    JovMatrix *weights;
    const float *bias; /* null: zeros */
    int32_t relu;
    int level; /* a JovKernelLevel */
    JovMatrix *packed; /* the runtime's packed copy of weights, or null */
};

/* A runtime's packed copy of a fully connected layer's weights (as the
 * convolution's packed filter, taken when the runtime is prepared), with
 * the matrix it was made from: a layer given other weights since runs the
 * plain kernels on them. */
struct FullConnectPacked {
    JovMatrix *source; /* a reference */
    const void *data; /* the source's values when packed */
    int32_t inputs, outputs;
    JovMatrix *packed;
};

void releaseFullConnectPacked(JovCNNRuntime *, void *, int32_t, void *object)
{
    auto *record = static_cast<FullConnectPacked *>(object);
    if (record != nullptr) {
        JovMatrix_release(record->source);
        JovMatrix_release(record->packed);
        JovMem_free(record);
    }
}

/* The packed copy that still matches the layer's weights, or null. */
JovMatrix *currentPacked(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *weights,
                         const JovCNNFullConnectParams &p)
{
    auto *record = static_cast<FullConnectPacked *>(
        JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER));
    if (record == nullptr || record->source != weights || record->data != JovMatrix_getData(weights) ||
        record->inputs != p.inputs || record->outputs != p.outputs) {
        return nullptr;
    }
    return record->packed;
}

int32_t fullConnectRows(JovCNNRuntime *, JovCNNLayer *, JovMatrix *vector, JovMatrix *output, int32_t,
                        int32_t start, int32_t end, void *userData)
{
    const auto &job = *static_cast<const FullConnectJob *>(userData);
    int32_t rows = JovMatrix_getHeight(vector);
    if (rows != JovMatrix_getHeight(output) || JovMatrix_getWidth(output) < end) {
        JovLog_print(JOVLOG_FATAL, JOVMIND_TAG_FULL, "invalid input parameters in fullconnect layer");
        return start;
    }
    int32_t n = JovMatrix_getWidth(vector);
    for (int32_t i = 0; i < rows; i++) {
        jovmind_fullConnectPacked(jovmind_row(vector, i), job.weights, job.packed, job.bias, job.relu > 0, n,
                                  start, end, jovmind_row(output, i) + start, job.level);
    }
    return end;
}

/* The packed copy of the weights where the kernels have a packed variant,
 * and the OpenCL set-up. A copy that cannot be made only leaves the plain
 * kernels to run. */
int fullConnectPrepare(JovCNNRuntime *runtime, JovCNNNode *, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
    JovMatrix *weights = JovCNNLayer_getMatrix(layer, "weights");
    int level = jovmind_kernelLevel(JovCNNRuntime_hasSSE2(runtime) != 0);
    if (p != nullptr && weights != nullptr && JovMatrix_getData(weights) != nullptr &&
        jovmind_packsFullConnect(level, p->inputs, p->outputs) &&
        JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER) == nullptr) {
        auto *record = static_cast<FullConnectPacked *>(JovMem_calloc(1, sizeof(FullConnectPacked)));
        JovMatrix *packed =
            record != nullptr ? jovmind_packFullConnect(weights, p->inputs, p->outputs) : nullptr;
        if (packed != nullptr) {
            record->source = JovMatrix_retain(weights);
            record->data = JovMatrix_getData(weights);
            record->inputs = p->inputs;
            record->outputs = p->outputs;
            record->packed = packed;
            if (JovCNNRuntime_setLayerData(runtime, layer, JOVCNN_SLOT_PACKED_FILTER, record,
                                           releaseFullConnectPacked) == nullptr) {
                releaseFullConnectPacked(runtime, layer, JOVCNN_SLOT_PACKED_FILTER, record);
            }
        } else {
            JovMem_free(record);
        }
    }
    JovCNNFullConnect_prepareOpenCL(runtime, layer);
    return 0;
}

/* The input as the vector the weights multiply: a one-row, one-channel
 * input as it is, any other laid out channel by channel (position
 * (c x H + y) x W + x takes input (y, x, c)). A new reference, or null. */
JovMatrix *channelMajor(JovMatrix *input)
{
    int32_t h = JovMatrix_getHeight(input), w = JovMatrix_getWidth(input), c = JovMatrix_getChannels(input);
    if (h == 1 && c == 1) {
        return JovMatrix_retain(input);
    }
    JovMatrix *vector = JovMatrix_create(1, h * w * c, 1);
    if (vector == nullptr) {
        return nullptr;
    }
    float *dst = jovmind_row(vector, 0);
    for (int32_t y = 0; y < h; y++) {
        const float *src = jovmind_row(input, y);
        for (int32_t x = 0; x < w; x++) {
            for (int32_t k = 0; k < c; k++) {
                dst[(static_cast<int64_t>(k) * h + y) * w + x] = src[x * c + k];
            }
        }
    }
    return vector;
}

JovMatrix *fullConnectOne(JovCNNRuntime *runtime, JovCNNLayer *layer, const JovCNNFullConnectParams &p,
                          FullConnectJob &job, JovMatrix *input)
{
    int32_t h = JovMatrix_getHeight(input), w = JovMatrix_getWidth(input), c = JovMatrix_getChannels(input);
    if (h < 1 || w < 1 || c < 1) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_FULL, "input for fullconnect is empty (%dx%d %d)", h, w, c);
        return nullptr;
    }
    int64_t n = static_cast<int64_t>(h) * w * c;
    if (n != p.inputs) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_FULL,
                     "input for fullconnect is %lld ( H:%d x W:%d x C:%d ), should be %d",
                     static_cast<long long>(n), h, w, c, p.inputs);
        return nullptr;
    }
    MatrixRef vector(channelMajor(input));
    MatrixRef out(JovMatrix_create_align(1, p.outputs, 1, 16));
    if (!vector || !out) {
        return nullptr;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_FULL,
                 "fullconnect: %d ( H:%d x W:%d x C:%d ) -> %d ( H:%d x W:%d x C:%d )", p.inputs, h, w, c,
                 p.outputs, 1, p.outputs, 1);
    if (JovCNNRuntime_hasOpenCL(runtime) &&
        JovCNNFullConnect_forwardOpenCL(runtime, layer, vector.get(), out.get(), p.relu) > 0) {
        return out.take();
    }
    /* Whole groups of eight rows per chunk: each thread streams the packed
     * blocks of its own rows, and the widest kernel gets whole groups. */
    JovCNNRuntime_parallelRows(runtime, layer, vector.get(), out.get(), fullConnectRows, &job, p.outputs, 8);
    return out.take();
}

JovMatrixSet *fullConnectForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr || inputs == nullptr) {
        return nullptr;
    }
    JovMatrix *weights = JovCNNLayer_getMatrix(layer, "weights");
    JovMatrix *bias = JovCNNLayer_getMatrix(layer, "bias");
    size_t count = JovMatrixSet_getSize(inputs);
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_FULL, "fullconnect: H:%d W:%d bias %dx%d %d inputs",
                 JovMatrix_getHeight(weights), JovMatrix_getWidth(weights), JovMatrix_getHeight(bias),
                 JovMatrix_getWidth(bias), static_cast<int>(count));
    /* The weights must hold every value the kernel reads. */
    if (weights == nullptr || JovMatrix_getData(weights) == nullptr ||
        JovMatrix_getHeight(weights) < p->outputs || rowValues(weights) < p->inputs) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_FULL, "weights are %dx%d %d, the layer needs %dx%d",
                     JovMatrix_getHeight(weights), JovMatrix_getWidth(weights),
                     JovMatrix_getChannels(weights), p->outputs, p->inputs);
        return nullptr;
    }
    FullConnectJob job{weights, nullptr, p->relu, jovmind_kernelLevel(JovCNNRuntime_hasSSE2(runtime) != 0),
                       currentPacked(runtime, layer, weights, *p)};
    if (!vectorAttr(layer, "bias", p->outputs, JOVMIND_TAG_FULL, &job.bias)) {
        return nullptr;
    }
    MatrixSetRef outputs(JovMatrixSet_create());
    for (size_t i = 0; outputs && i < count; i++) {
        MatrixRef out(fullConnectOne(runtime, layer, *p, job, JovMatrixSet_get(inputs, i)));
        if (!out || JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

/* ---- network-in-network ---- */

void innerDestroy(JovCNNLayer *layer)
{
    auto *inner = static_cast<JovCNN *>(JovCNNLayer_getData(layer));
    JovCNNLayer_setData(layer, nullptr);
    if (inner != nullptr) {
        JovCNN_release(inner);
    }
}

void releaseInnerRuntime(JovCNNRuntime *, void *, int32_t, void *object)
{
    JovCNNRuntime_release(static_cast<JovCNNRuntime *>(object));
}

/* Each outer runtime gets an inner runtime of its own (runtimes on other
 * threads never share one), made with the outer runtime's settings. */
int innerPrepare(JovCNNRuntime *runtime, JovCNNNode *, JovCNNLayer *layer)
{
    auto *inner = static_cast<JovCNN *>(JovCNNLayer_getData(layer));
    if (runtime == nullptr || inner == nullptr ||
        JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_INNER_RUNTIME) != nullptr) {
        return 0;
    }
    JovCNNRuntime *made = JovCNNRuntime_create(inner);
    if (made == nullptr) {
        return 0;
    }
    const char *keys[] = {JOVCNN_CONFIG_OPENCL,
                          JOVCNN_CONFIG_GPU,
                          JOVCNN_CONFIG_CONCURRENCY,
                          JOVCNN_CONFIG_CONCURRENCY_MAX,
                          JOVCNN_CONFIG_CONCURRENCY_INTRA,
                          JOVCNN_CONFIG_CONCURRENCY_INTER};
    for (const char *key : keys) {
        if (JovValue *value = JovCNNRuntime_getConfiguration(runtime, key)) {
            JovCNNRuntime_setConfiguration(made, key, value);
        }
    }
    if (JovCNNRuntime_setLayerData(runtime, layer, JOVCNN_SLOT_INNER_RUNTIME, made, releaseInnerRuntime) ==
        nullptr) {
        JovCNNRuntime_release(made);
    }
    return 0;
}

int refuseWrite(JovRiff *, JovCNNLayer *)
{
    return -1;
}

/* A saved network-in-network layer has no payload: read back, it has no
 * inner network (its forward gives no output) and the rest of the file
 * still loads. */
int innerRead(JovRiff *, JovCNNLayer *)
{
    return 0;
}

JovMatrixSet *innerForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *inner =
        static_cast<JovCNNRuntime *>(JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_INNER_RUNTIME));
    if (inner == nullptr) {
        return JovMatrixSet_create(); /* no inner runtime: no output */
    }
    return JovCNNRuntime_executeMatrix(inner, inputs);
}

/* Removes a node whose set-up failed. */
JovCNNNode *dropNode(JovCNN *network, JovCNNNode *node)
{
    JovCNN_removeLayer(network, node);
    return nullptr;
}

} // namespace

/* ---- weights of network files ---- */

void jovmind_deferWeights(bool defer)
{
    t_deferWeights = defer;
}

bool jovmind_weightShape(JovCNNLayer *layer, const char *name, int32_t *rows, int32_t *width,
                         int32_t *channels)
{
    bool bias = std::strcmp(name, "bias") == 0;
    if (JovCNNLayer_isClass(layer, "convolution")) {
        auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
        if (p == nullptr || (!bias && std::strcmp(name, "filter") != 0)) {
            return false;
        }
        *rows = bias ? 1 : p->num_output;
        *width = bias ? p->num_output : p->kernel_h * p->kernel_w;
        *channels = bias ? 1 : p->input_channels / p->groups;
        return true;
    }
    if (JovCNNLayer_isClass(layer, "full_connect")) {
        auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
        if (p == nullptr || (!bias && std::strcmp(name, "weights") != 0)) {
            return false;
        }
        *rows = bias ? 1 : p->outputs;
        *width = bias ? p->outputs : p->inputs;
        *channels = 1;
        return true;
    }
    return false;
}

int jovmind_completeWeights(JovCNN *network)
{
    for (JovCNNNode *node = JovCNN_getFirst(network); node != nullptr; node = JovCNN_getNext(network, node)) {
        JovCNNLayer *layer = JovCNN_getLayer(network, node);
        bool conv = JovCNNLayer_isClass(layer, "convolution") != 0;
        if (!conv && !JovCNNLayer_isClass(layer, "full_connect")) {
            continue;
        }
        for (const char *name : {conv ? "filter" : "weights", "bias"}) {
            int32_t rows = 0, width = 0, channels = 0;
            if (JovCNNLayer_getMatrix(layer, name) != nullptr ||
                !jovmind_weightShape(layer, name, &rows, &width, &channels)) {
                continue;
            }
            /* Zeros stand in for small weights a file leaves out; larger
             * ones must come with their bytes. */
            int64_t values = static_cast<int64_t>(rows) * width * channels;
            if (values > JOVCNN_MAX_MISSING_WEIGHTS) {
                const char *nodeName = JovCNN_getName(network, node);
                jovmind_refuse(JOVMIND_TAG_RIFF, "layer \"%s\" (%s): the file gives no \"%s\" (%lld values)",
                               nodeName != nullptr ? nodeName : "", conv ? "convolution" : "full_connect",
                               name, static_cast<long long>(values));
                return -1;
            }
            MatrixRef zeros(zeroMatrix(rows, width, channels));
            if (!zeros || JovCNNLayer_setMatrix(layer, name, zeros.get()) == nullptr) {
                return -1;
            }
        }
    }
    return 0;
}

/* ---- construction ---- */

JovCNNNode *JovCNN_addConvolution(JovCNN *network, const char *name, int32_t num_output,
                                  int32_t input_channels, int32_t groups, int32_t kernel_h, int32_t kernel_w,
                                  int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                  int32_t relu)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "convolution", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    JovCNNConvolutionParams p{num_output, stride_w, stride_h,       pad_w,  pad_h,
                              kernel_h,   kernel_w, input_channels, groups, relu};
    return storeConvolution(layer, p) == 0 ? node : dropNode(network, node);
}

JovCNNNode *JovCNN_addFullConnect(JovCNN *network, const char *name, int32_t inputs, int32_t outputs,
                                  int32_t relu)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "full_connect", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    JovCNNFullConnectParams p{inputs, outputs, relu};
    return storeFullConnect(layer, p) == 0 ? node : dropNode(network, node);
}

JovCNNNode *JovCNN_addNetworkInNetwork(JovCNN *network, const char *name, JovCNN *inner)
{
    if (inner == nullptr || inner == network) {
        return nullptr;
    }
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "network-in-network", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    JovCNNLayer_setData(layer, JovCNN_retain(inner));
    return node;
}

JovCNN *JovCNNLayer_getInnerNetwork(JovCNNLayer *layer)
{
    if (layer == nullptr || !JovCNNLayer_isClass(layer, "network-in-network")) {
        return nullptr;
    }
    return static_cast<JovCNN *>(JovCNNLayer_getData(layer));
}

/* ---- class set-up ---- */

void jovmind_classConvolution(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setInit(cls, convolutionInit);
    JovCNNLayerClass_setDestroy(cls, paramsOnly);
    JovCNNLayerClass_setPrepare(cls, convolutionPrepare);
    JovCNNLayerClass_setWrite(cls, convolutionWrite);
    JovCNNLayerClass_setRead(cls, convolutionRead);
    JovCNNLayerClass_setForward(cls, convolutionForward);
}

void jovmind_classFullConnect(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setDestroy(cls, paramsOnly);
    JovCNNLayerClass_setPrepare(cls, fullConnectPrepare);
    JovCNNLayerClass_setWrite(cls, fullConnectWrite);
    JovCNNLayerClass_setRead(cls, fullConnectRead);
    JovCNNLayerClass_setForward(cls, fullConnectForward);
}

void jovmind_classNetworkInNetwork(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setDestroy(cls, innerDestroy);
    JovCNNLayerClass_setPrepare(cls, innerPrepare);
    JovCNNLayerClass_setWrite(cls, refuseWrite);
    JovCNNLayerClass_setRead(cls, innerRead);
    JovCNNLayerClass_setForward(cls, innerForward);
}
