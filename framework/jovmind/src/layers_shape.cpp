/*
 * layers_shape.cpp -- the elementwise and shape layers: "data" (scale and
 * mean subtraction), "relu", "scale", "softmax", "flatten", "split",
 * "concat", "slide" and "dropout", with their construction functions and
 * layer-chunk payloads. Pooling and normalisation are in layers_pool.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/log.h>

#include <cmath>

using jovmind::MatrixRef;
using jovmind::MatrixSetRef;

namespace {

/* A new matrix of the input's shape, rows aligned to 16 bytes. */
JovMatrix *sameShape(JovMatrix *input)
{
    return JovMatrix_create_align(JovMatrix_getHeight(input), JovMatrix_getWidth(input),
                                  JovMatrix_getChannels(input), 16);
}

// Guards the kernels below against a missing matrix and against a zero side. softmaxOf relies on
// it most, since it reads x[0] before testing the width.
bool hasValues(JovMatrix *m)
{
    return m != nullptr && JovMatrix_getHeight(m) >= 1 && JovMatrix_getWidth(m) >= 1 &&
           JovMatrix_getChannels(m) >= 1;
}

/* Appends one reference of every input: the shared pass of "dropout" and
 * of the "data" layer without work. */
JovMatrixSet *shareAll(JovMatrixSet *inputs)
{
    size_t count = JovMatrixSet_getSize(inputs);
    // An empty input set gives null rather than an empty output set, as in the other forwards
    // here.
    if (count == 0) {
        return nullptr;
    }
    // The guard holds the new set until take() passes it to the caller, so the early returns need
    // no clean-up of their own. The matrices inside are the inputs themselves, not copies, so a
    // consumer that wrote into one would change the input too.
    MatrixSetRef outputs(JovMatrixSet_create());
    if (!outputs || JovMatrixSet_concat(outputs.get(), inputs) != 0) {
        return nullptr;
    }
    return outputs.take();
}

/* ---- data ---- */

/* The centred window of the mean for an H x W input, or null when there is
 * no mean or it is smaller than the input. *bad is set when the mean fits
 * but its channels differ from the input's. */
JovMatrix *meanWindow(JovCNNLayer *layer, JovMatrix *input, bool *bad)
{
    JovMatrix *mean = JovCNNLayer_getMatrix(layer, "mean");
    int32_t h = JovMatrix_getHeight(input), w = JovMatrix_getWidth(input);
    // A mean smaller than the input on either side is skipped without an error, and this test
    // comes before the channel test. A null result with *bad still false therefore tells
    // dataForward to go on without a mean.
    if (mean == nullptr || JovMatrix_getHeight(mean) < h || JovMatrix_getWidth(mean) < w) {
        return nullptr;
    }
    if (JovMatrix_getChannels(mean) != JovMatrix_getChannels(input)) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_DATA, "mean has %d channels, input %d",
                     JovMatrix_getChannels(mean), JovMatrix_getChannels(input));
        *bad = true;
        return nullptr;
    }
    // Both differences are zero or more, because smaller means have already left. With an odd
    // difference the spare row or column falls below or to the right: a 256 x 256 mean and a 227 x
    // 227 input give 29 / 2 = 14, so 14 rows are cut above and 15 below.
    int32_t top = (JovMatrix_getHeight(mean) - h) / 2;
    int32_t left = (JovMatrix_getWidth(mean) - w) / 2;
    return JovMatrix_slice(mean, top, left, h, w);
}

/* out = input x scale - window, row by row. */
JovMatrix *normalise(JovMatrix *input, float scale, JovMatrix *window)
{
    MatrixRef out(sameShape(input));
    if (!out) {
        return nullptr;
    }
    int32_t rows = JovMatrix_getHeight(input);
    // One row is walked as a flat run of columns times channels. The window has the input's width
    // and channels, so index i means the same column and channel in x, m and o.
    int32_t values = JovMatrix_getValuesPerRow(input);
    for (int32_t y = 0; y < rows; y++) {
        const float *x = jovmind_row(input, y);
        const float *m = window != nullptr ? jovmind_row(window, y) : nullptr;
        float *o = jovmind_row(out.get(), y);
        for (int32_t i = 0; i < values; i++) {
            // The scale is applied before the mean is taken off, so the mean must be in scaled
            // units: x = 200, scale 0.5 and mean 90 give 100 - 90 = 10.
            float v = scale != 1.0f ? x[i] * scale : x[i];
            o[i] = m != nullptr ? v - m[i] : v;
        }
    }
    return out.take();
}

// Produces one output per input, in input order. The first input that fails drops the whole set,
// so a caller gets either every output or null.
JovMatrixSet *dataForward(JovCNNRuntime *, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    float scale = JovCNNLayer_getFloat(layer, "scale");
    // A stored zero means "no scaling" here. The "scale" layer differs: in scaleEach a factor of
    // zero turns every output into zero.
    if (scale == 0.0f) {
        scale = 1.0f;
    }
    size_t count = JovMatrixSet_getSize(inputs);
    MatrixSetRef outputs(count > 0 ? JovMatrixSet_create() : nullptr);
    if (!outputs) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        JovMatrix *input = JovMatrixSet_get(inputs, i);
        bool bad = false;
        // The null window is ambiguous by itself, so bad separates a mean with the wrong channels,
        // which ends the forward, from no usable mean, which does not.
        MatrixRef window(meanWindow(layer, input, &bad));
        if (bad || !hasValues(input)) {
            return nullptr;
        }
        // With no window and a scale of 1 there is nothing to compute, and the output is another
        // reference to the input matrix. Code after this layer must not assume it has a private
        // copy.
        MatrixRef out(window || scale != 1.0f ? normalise(input, scale, window.get())
                                              : JovMatrix_retain(input));
        if (!out || JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

// The payload is three integers in the order height, width, channels, which dataRead must match.
// The "scale" and "mean" attributes that dataForward uses are not part of it.
int dataWrite(JovRiff *writer, JovCNNLayer *layer)
{
    if (layer == nullptr) {
        return -1;
    }
    JovRiff_writeInt(writer, JovCNNLayer_getInt(layer, "height"));
    JovRiff_writeInt(writer, JovCNNLayer_getInt(layer, "width"));
    return JovRiff_writeInt(writer, JovCNNLayer_getInt(layer, "channels"));
}

int dataRead(JovRiff *reader, JovCNNLayer *layer)
{
    int32_t height = JovRiff_readInt(reader);
    int32_t width = JovRiff_readInt(reader);
    int32_t channels = JovRiff_readInt(reader);
    // The failure test follows all three reads, so one test covers a payload that ends at any of
    // them, and nothing has been stored by then.
    if (layer == nullptr || JovRiff_failed(reader)) {
        return -1;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_DATA, "data layer %dx%d %d channels", height, width, channels);
    char why[192];
    // The same size check as in JovCNN_addDataLayer, so layers read from a file and layers built
    // by a call obey the same limits. It runs before the attributes are set, so a refused payload
    // leaves them as they were.
    if (jovmind_checkDataSize(height, width, channels, why, sizeof(why)) != 0) {
        jovmind_refuse(JOVMIND_TAG_DATA, "data layer: %s", why);
        return -1;
    }
    JovCNNLayer_setInt(layer, "height", height);
    JovCNNLayer_setInt(layer, "width", width);
    JovCNNLayer_setInt(layer, "channels", channels);
    return 0;
}

// For classes whose state is just attributes or a parameter block, both kept by the layer object,
// so there is no resource of their own to give back.
void nothingToDestroy(JovCNNLayer *) {}

/* ---- relu and scale ---- */

JovMatrix *reluEach(JovCNNRuntime *, JovCNNLayer *, JovMatrix *input)
{
    if (!hasValues(input)) {
        return nullptr;
    }
    // The result goes to a new matrix, not over the input: "split", "dropout" and an idle "data"
    // layer hand the same matrix on by reference, so working in place would change what other
    // consumers read.
    MatrixRef out(sameShape(input));
    if (!out) {
        return nullptr;
    }
    int32_t values = JovMatrix_getValuesPerRow(input);
    for (int32_t y = 0; y < JovMatrix_getHeight(input); y++) {
        const float *x = jovmind_row(input, y);
        float *o = jovmind_row(out.get(), y);
        for (int32_t i = 0; i < values; i++) {
            /* Only values below zero change: -0 and NaN pass as they are. */
            o[i] = 0.0f > x[i] ? 0.0f : x[i];
        }
    }
    return out.take();
}

// Multiplies every value by the layer's "scale" attribute. It is called with one matrix at a time,
// unlike the forwards that take the whole set.
JovMatrix *scaleEach(JovCNNRuntime *, JovCNNLayer *layer, JovMatrix *input)
{
    if (!hasValues(input)) {
        return nullptr;
    }
    MatrixRef out(sameShape(input));
    if (!out) {
        return nullptr;
    }
    float factor = JovCNNLayer_getFloat(layer, "scale");
    int32_t values = JovMatrix_getValuesPerRow(input);
    for (int32_t y = 0; y < JovMatrix_getHeight(input); y++) {
        const float *x = jovmind_row(input, y);
        float *o = jovmind_row(out.get(), y);
        for (int32_t i = 0; i < values; i++) {
            // Zero is handled apart because x * 0 is not 0 for every x: an infinite or NaN input
            // would give NaN and a negative one -0. This way the output is plain zero throughout.
            o[i] = factor == 0.0f ? 0.0f : x[i] * factor;
        }
    }
    return out.take();
}

int scaleWrite(JovRiff *writer, JovCNNLayer *layer)
{
    return layer != nullptr ? JovRiff_writeFloat(writer, JovCNNLayer_getFloat(layer, "scale")) : -1;
}

// Reads the single float that scaleWrite stores. Any value is accepted, zero and negative ones
// included.
int scaleRead(JovRiff *reader, JovCNNLayer *layer)
{
    float factor = JovRiff_readFloat(reader);
    if (layer == nullptr || JovRiff_failed(reader)) {
        return -1;
    }
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_SCALE, "register scale %f", static_cast<double>(factor));
    JovCNNLayer_setFloat(layer, "scale", factor);
    return 0;
}

/* ---- softmax ---- */

/* Softmax of every row on its own: the largest value, expf of the
 * differences in single precision, their sum in double precision. */
JovMatrix *softmaxOf(JovMatrix *input)
{
    MatrixRef out(sameShape(input));
    if (!out) {
        return nullptr;
    }
    int32_t width = JovMatrix_getWidth(input);
    for (int32_t y = 0; y < JovMatrix_getHeight(input); y++) {
        const float *x = jovmind_row(input, y);
        float *o = jovmind_row(out.get(), y);
        // Needs a width of at least 1, which softmaxForward has checked through hasValues.
        double largest = x[0];
        for (int32_t k = 1; k < width; k++) {
            // A NaN compares false, so one after the first column is passed over in this search.
            // It still reaches the sum below and makes the whole row NaN.
            largest = static_cast<double>(x[k]) > largest ? x[k] : largest;
        }
        float m = static_cast<float>(largest);
        double sum = 0.0;
        for (int32_t k = 0; k < width; k++) {
            // Taking off the largest value keeps finite exponents at or below zero, so expf cannot
            // overflow, and the largest itself adds exactly 1, so the sum is never zero. The row
            // {1, 3} gives 0.135 and 1, sum 1.135, and so 0.119 and 0.881. A row {1000, 1000}
            // gives 0.5 twice, where expf(1000) would be infinite.
            o[k] = expf(x[k] - m);
            sum += o[k];
        }
        for (int32_t k = 0; k < width; k++) {
            o[k] = static_cast<float>(o[k] / sum);
        }
    }
    return out.take();
}

JovMatrixSet *softmaxForward(JovCNNRuntime *, JovCNNLayer *, JovMatrixSet *inputs)
{
    size_t count = JovMatrixSet_getSize(inputs);
    MatrixSetRef outputs(count > 0 ? JovMatrixSet_create() : nullptr);
    if (!outputs) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        JovMatrix *input = JovMatrixSet_get(inputs, i);
        // softmaxOf steps over the width alone, so with more channels part of each row would stay
        // unwritten. Such input is refused, and the whole set with it.
        if (!hasValues(input) || JovMatrix_getChannels(input) != 1) {
            return nullptr;
        }
        MatrixRef out(softmaxOf(input));
        if (!out || JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

/* ---- flatten ---- */

JovMatrixSet *flattenForward(JovCNNRuntime *, JovCNNLayer *, JovMatrixSet *inputs)
{
    size_t count = JovMatrixSet_getSize(inputs);
    MatrixSetRef outputs(count > 0 ? JovMatrixSet_create() : nullptr);
    if (!outputs) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        JovMatrix *input = JovMatrixSet_get(inputs, i);
        MatrixRef out(JovMatrix_flat(input));
        if (!out || JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
        // The input and output sizes are gathered for the debug line below; the result is already
        // in the set.
        int32_t h = JovMatrix_getHeight(input), w = JovMatrix_getWidth(input),
                c = JovMatrix_getChannels(input);
        int32_t oh = JovMatrix_getHeight(out.get()), ow = JovMatrix_getWidth(out.get());
        int32_t oc = JovMatrix_getChannels(out.get());
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_FLATTEN,
                     "flatten: %d ( H:%d x W:%d x C:%d ) -> %d ( H:%d x W:%d x C:%d )", h * w * c, h, w, c,
                     oh * ow * oc, oh, ow, oc);
    }
    return outputs.take();
}

/* ---- split ---- */

int splitPrepare(JovCNNRuntime *runtime, JovCNNNode *node, JovCNNLayer *layer)
{
    auto *params = static_cast<JovCNNSplitParams *>(JovCNNLayer_getParams(layer));
    // The block is kept on the layer, so a repeated prepare reuses it and just refreshes the
    // count. Since it is not kept per runtime, the latest prepare decides the count for every user
    // of the layer.
    if (params == nullptr) {
        params = static_cast<JovCNNSplitParams *>(JovCNNLayer_allocParams(layer, sizeof(JovCNNSplitParams)));
        if (params == nullptr) {
            return -1;
        }
    }
    JovCNN *network = JovCNNRuntime_getNetwork(runtime);
    // One output is wanted for each child node. Without a network or without children the count
    // becomes 0, and splitForward then returns null.
    int32_t children = network != nullptr ? JovCNN_getNumberOfChildren(network, node) : 0;
    params->count = children > 0 ? children : 0;
    return 0;
}

// Depends on splitPrepare having run: without its parameter block, or with a count of zero, there
// is no output.
JovMatrixSet *splitForward(JovCNNRuntime *, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *params = static_cast<JovCNNSplitParams *>(JovCNNLayer_getParams(layer));
    size_t count = JovMatrixSet_getSize(inputs);
    if (params == nullptr || params->count <= 0 || count == 0) {
        return nullptr;
    }
    MatrixSetRef outputs(JovMatrixSet_create());
    // If the set could not be created the loop is skipped and take() returns null.
    for (int32_t i = 0; outputs && i < params->count; i++) {
        // The inputs are dealt out in turn when there are more children than inputs: one input and
        // three children give the same matrix three times, two inputs and three children give
        // inputs 0, 1, 0. They are references, not copies.
        if (JovMatrixSet_append(outputs.get(), JovMatrixSet_get(inputs, static_cast<size_t>(i) % count)) !=
            0) {
            return nullptr;
        }
    }
    return outputs.take();
}

/* ---- concat ---- */

JovMatrixSet *concatForward(JovCNNRuntime *, JovCNNLayer *, JovMatrixSet *inputs)
{
    size_t count = JovMatrixSet_getSize(inputs);
    JovMatrix *first = JovMatrixSet_get(inputs, 0);
    if (!hasValues(first)) {
        return nullptr;
    }
    // The first input fixes the height and width that all others must share; the channel counts
    // may differ.
    int32_t rows = JovMatrix_getHeight(first), cols = JovMatrix_getWidth(first);
    // Summed in 64 bits so that many large inputs cannot wrap around before the limit is tested.
    // The narrowing to 32 bits comes after that test.
    int64_t channels = 0;
    for (size_t i = 0; i < count; i++) {
        JovMatrix *m = JovMatrixSet_get(inputs, i);
        if (JovMatrix_getHeight(m) != rows || JovMatrix_getWidth(m) != cols) {
            return nullptr;
        }
        channels += JovMatrix_getChannels(m);
    }
    if (channels > JOVMATRIX_MAX_CHANNELS) {
        return nullptr;
    }
    MatrixRef out(JovMatrix_create_align(rows, cols, static_cast<int32_t>(channels), 16));
    MatrixSetRef outputs(JovMatrixSet_create());
    if (!out || !outputs) {
        return nullptr;
    }
    int32_t total = static_cast<int32_t>(channels);
    // The first output channel of the current input. It grows by each input's channel count, so
    // the order of the inputs is the order of their channels in the result.
    int32_t offset = 0;
    for (size_t i = 0; i < count; i++) {
        JovMatrix *m = JovMatrixSet_get(inputs, i);
        int32_t c = JovMatrix_getChannels(m);
        for (int32_t y = 0; y < rows; y++) {
            const float *x = jovmind_row(m, y);
            float *o = jovmind_row(out.get(), y);
            for (int32_t e = 0; e < cols; e++) {
                for (int32_t k = 0; k < c; k++) {
                    // Channels are interleaved within a column, so an input's values land total
                    // apart from one column to the next. With inputs of 2 and 3 channels total is
                    // 5 and the second offset is 2: its column 1, channel 0 moves from x[3] to o[1
                    // * 5 + 2 + 0] = o[7].
                    o[e * total + offset + k] = x[e * c + k];
                }
            }
        }
        offset += c;
    }
    if (JovMatrixSet_append(outputs.get(), out.get()) != 0) {
        return nullptr;
    }
    return outputs.take();
}

/* ---- slide ---- */

JovMatrixSet *slideForward(JovCNNRuntime *, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *params = static_cast<JovCNNSlideParams *>(JovCNNLayer_getParams(layer));
    size_t count = JovMatrixSet_getSize(inputs);
    MatrixSetRef outputs(params != nullptr && count > 0 ? JovMatrixSet_create() : nullptr);
    if (!outputs) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        JovMatrix *input = JovMatrixSet_get(inputs, i);
        int32_t height = JovMatrix_getHeight(input), width = JovMatrix_getWidth(input);
        // A window side of zero or less, or one not smaller than the input, means the whole side.
        // The cut therefore never exceeds the input.
        int32_t h = params->rows > 0 && params->rows < height ? params->rows : height;
        int32_t w = params->cols > 0 && params->cols < width ? params->cols : width;
        // An input 227 rows high with a 100-row window starts at 127 / 2 = 63.
        int32_t top = params->rows > 0 ? (height - h) / 2 : 0;
        /* Centred, its left edge moved down to a multiple of 4 columns. */
        int32_t left = params->cols > 0 ? ((width - w) / 8) * 4 : 0;
        // For a width of 227 and 200 columns, left is 27 / 8 * 4 = 12, where exact centring would
        // give 13. Rounding down keeps left + w within the width.
        MatrixRef view(JovMatrix_slice(input, top, left, h, w));
        if (!view || JovMatrixSet_append(outputs.get(), view.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

int slideWrite(JovRiff *writer, JovCNNLayer *layer)
{
    // A layer without its parameter block has nothing to store, so the write fails rather than
    // inventing a window.
    auto *params = static_cast<JovCNNSlideParams *>(JovCNNLayer_getParams(layer));
    if (params == nullptr) {
        return -1;
    }
    JovRiff_writeInt(writer, params->rows);
    return JovRiff_writeInt(writer, params->cols);
}

int slideRead(JovRiff *reader, JovCNNLayer *layer)
{
    int32_t rows = JovRiff_readInt(reader);
    int32_t cols = JovRiff_readInt(reader);
    // Tested before the block is allocated, so a payload that is cut short does not leave a block
    // with made-up sizes.
    if (JovRiff_failed(reader)) {
        return -1;
    }
    auto *params =
        static_cast<JovCNNSlideParams *>(JovCNNLayer_allocParams(layer, sizeof(JovCNNSlideParams)));
    if (params == nullptr) {
        return -1;
    }
    // Stored without a range check, because slideForward takes zero, negative and oversized values
    // as "the whole side".
    params->rows = rows;
    params->cols = cols;
    return 0;
}

/* ---- dropout ---- */

JovMatrixSet *dropoutForward(JovCNNRuntime *, JovCNNLayer *, JovMatrixSet *inputs)
{
    // Values pass through unchanged and the ratio is not consulted; it is kept as an attribute so
    // that it can be written and read back.
    return shareAll(inputs);
}

int dropoutWrite(JovRiff *writer, JovCNNLayer *layer)
{
    return layer != nullptr ? JovRiff_writeFloat(writer, JovCNNLayer_getFloat(layer, "ratio")) : -1;
}

int dropoutRead(JovRiff *reader, JovCNNLayer *layer)
{
    float ratio = JovRiff_readFloat(reader);
    if (layer == nullptr || JovRiff_failed(reader)) {
        return -1;
    }
    JovCNNLayer_setFloat(layer, "ratio", ratio);
    return 0;
}

} // namespace

/* ---- class set-up ---- */

void jovmind_classData(JovCNNLayerClass *cls)
{
    // setForward registers a function that gets the whole input set, while setForwardEach, used
    // for "relu" and "scale", registers one that gets a single matrix.
    JovCNNLayerClass_setDestroy(cls, nothingToDestroy);
    JovCNNLayerClass_setWrite(cls, dataWrite);
    JovCNNLayerClass_setRead(cls, dataRead);
    JovCNNLayerClass_setForward(cls, dataForward);
}

void jovmind_classRelu(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setForwardEach(cls, reluEach);
}

void jovmind_classScale(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setDestroy(cls, nothingToDestroy);
    JovCNNLayerClass_setWrite(cls, scaleWrite);
    JovCNNLayerClass_setRead(cls, scaleRead);
    JovCNNLayerClass_setForwardEach(cls, scaleEach);
}

void jovmind_classSplit(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setDestroy(cls, nothingToDestroy);
    // The output count comes from the graph at prepare time, so no payload functions are
    // registered for it.
    JovCNNLayerClass_setPrepare(cls, splitPrepare);
    JovCNNLayerClass_setForward(cls, splitForward);
}

void jovmind_classConcat(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setForward(cls, concatForward);
}

void jovmind_classSoftmax(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setForward(cls, softmaxForward);
}

void jovmind_classFlatten(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setForward(cls, flattenForward);
}

void jovmind_classSlide(JovCNNLayerClass *cls)
{
    // Write and read must stay a pair: both use rows first, then columns.
    JovCNNLayerClass_setWrite(cls, slideWrite);
    JovCNNLayerClass_setRead(cls, slideRead);
    JovCNNLayerClass_setForward(cls, slideForward);
}

void jovmind_classDropout(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setDestroy(cls, nothingToDestroy);
    JovCNNLayerClass_setWrite(cls, dropoutWrite);
    JovCNNLayerClass_setRead(cls, dropoutRead);
    JovCNNLayerClass_setForward(cls, dropoutForward);
}

/* ---- construction ---- */

JovCNNNode *jovmind_addLayerOfClass(JovCNN *network, const char *name, const char *className,
                                    JovCNNLayer **layer)
{
    // On every failure *layer is left as the caller set it, so callers test the returned node, not
    // the layer. The layer argument itself must not be null, because it is written on success.
    if (network == nullptr) {
        return nullptr;
    }
    jovmind::LayerRef made(JovCNNLayer_createByClass(className));
    if (!made) {
        return nullptr;
    }
    // The network is given get(), not take(), so if the node cannot be made the guard still owns
    // the layer and releases it.
    JovCNNNode *node = JovCNN_addLayer(network, name, made.get());
    if (node == nullptr) {
        return nullptr;
    }
    *layer = made.take(); /* now the node's reference, borrowed here */
    return node;
}

namespace {

/* Undoes a construction whose set-up failed: the node and its layer go. */
JovCNNNode *dropNode(JovCNN *network, JovCNNNode *node)
{
    // The layer pointer borrowed from jovmind_addLayerOfClass must not be used after this.
    // Returning null lets a caller undo and report the failure in one expression.
    JovCNN_removeLayer(network, node);
    return nullptr;
}

} // namespace

JovCNNNode *JovCNN_addDataLayer(JovCNN *network, const char *name, int32_t height, int32_t width,
                                int32_t channels)
{
    char why[192];
    // Checked before a node exists, so a refused size leaves the network unchanged. With a null
    // network the check is skipped, and jovmind_addLayerOfClass returns null instead.
    if (network != nullptr && jovmind_checkDataSize(height, width, channels, why, sizeof(why)) != 0) {
        jovmind_refuse(JOVMIND_TAG_DATA, "data layer: %s", why);
        return nullptr;
    }
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "data", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    // The attributes are set in turn and the first failure stops the chain; the node is then
    // removed, so no data layer stays behind with part of its size.
    if (JovCNNLayer_setInt(layer, "height", height) == nullptr ||
        JovCNNLayer_setInt(layer, "width", width) == nullptr ||
        JovCNNLayer_setInt(layer, "channels", channels) == nullptr) {
        return dropNode(network, node);
    }
    return node;
}

JovCNNNode *JovCNN_addRelu(JovCNN *network, const char *name)
{
    // Not used afterwards, but needed because the helper writes through this pointer.
    JovCNNLayer *layer = nullptr;
    return jovmind_addLayerOfClass(network, name, "relu", &layer);
}

JovCNNNode *JovCNN_addSoftmax(JovCNN *network, const char *name)
{
    JovCNNLayer *layer = nullptr;
    return jovmind_addLayerOfClass(network, name, "softmax", &layer);
}

JovCNNNode *JovCNN_addFlatten(JovCNN *network, const char *name)
{
    JovCNNLayer *layer = nullptr;
    return jovmind_addLayerOfClass(network, name, "flatten", &layer);
}

JovCNNNode *JovCNN_addSplit(JovCNN *network, const char *name)
{
    JovCNNLayer *layer = nullptr;
    return jovmind_addLayerOfClass(network, name, "split", &layer);
}

JovCNNNode *JovCNN_addConcat(JovCNN *network, const char *name)
{
    JovCNNLayer *layer = nullptr;
    return jovmind_addLayerOfClass(network, name, "concat", &layer);
}

JovCNNNode *JovCNN_addScale(JovCNN *network, const char *name, float factor)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "scale", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_SCALE, "register scale %f", static_cast<double>(factor));
    // A node whose factor could not be stored is removed again, since scaleEach would otherwise
    // run without the value asked for.
    return JovCNNLayer_setFloat(layer, "scale", factor) != nullptr ? node : dropNode(network, node);
}

JovCNNNode *JovCNN_addSlide(JovCNN *network, const char *name, int32_t rows, int32_t cols)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "slide", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    auto *params =
        static_cast<JovCNNSlideParams *>(JovCNNLayer_allocParams(layer, sizeof(JovCNNSlideParams)));
    // Without its block slideForward would return null on every run, so the node is taken out at
    // once.
    if (params == nullptr) {
        return dropNode(network, node);
    }
    params->rows = rows;
    params->cols = cols;
    return node;
}

JovCNNNode *JovCNN_addDropout(JovCNN *network, const char *name, float ratio)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "dropout", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    return JovCNNLayer_setFloat(layer, "ratio", ratio) != nullptr ? node : dropNode(network, node);
}
