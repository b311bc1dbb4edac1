/*
 * layers_pool.cpp -- "max_pool", "average_pool" and "response_norm" (local
 * response normalisation across channels): their parameters, checked where
 * they enter, their layer-chunk payloads, and the row tasks that compute
 * output rows through the runtime's row dispatch. The elementwise and shape
 * layers are in layers_shape.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/log.h>

#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using jovmind::MatrixRef;
using jovmind::MatrixSetRef;

namespace {

/* The bias of the float bit pattern that the power approximation uses. */
constexpr int64_t kPowBias = 1065307417; /* 0x3F7F4D19 */

/* ---- parameters ---- */

bool validPool(const JovCNNPoolParams &p)
{
    // The kernel and stride must be at least 1, and pooledSize divides by the stride; only the
    // padding may be 0. The upper limits hold for each value by itself, while the fit to an input
    // is checked in poolForward, where its size is known.
    if (p.kernel_w < 1 || p.kernel_h < 1 || p.stride_w < 1 || p.stride_h < 1 || p.pad_w < 0 || p.pad_h < 0 ||
        p.kernel_w > JOVCNN_MAX_SIDE || p.kernel_h > JOVCNN_MAX_SIDE || p.stride_w > JOVCNN_MAX_SIDE ||
        p.stride_h > JOVCNN_MAX_SIDE || p.pad_w > JOVCNN_MAX_SIDE || p.pad_h > JOVCNN_MAX_SIDE) {
        jovmind_refuse(JOVMIND_TAG_POOL,
                       "invalid pooling parameters (kernel %dx%d, stride %dx%d, padding %dx%d)", p.kernel_h,
                       p.kernel_w, p.stride_h, p.stride_w, p.pad_h, p.pad_w);
        return false;
    }
    return true;
}

bool validNorm(const JovCNNResponseNormParams &p)
{
    // At least one group is required because normRows divides the channels by it. The upper bound
    // depends on the input and is tested in normForward; k, alpha and beta are taken as they come.
    if (p.local_size < 1 || p.groups < 1) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_LRN, "invalid lrn parameters (local size %d, groups %d)",
                     p.local_size, p.groups);
        return false;
    }
    return true;
}

/* Stores valid parameters as the layer's block; false (nothing stored) for
 * invalid ones or no memory. */
template <class Params>
bool storeParams(JovCNNLayer *layer, const Params &params, bool (*valid)(const Params &))
{
    // Checked before the block is allocated, so refused values do not touch the layer. The read
    // hooks and the add functions both come through here and thus keep the same limits.
    if (!valid(params)) {
        return false;
    }
    auto *block = static_cast<Params *>(JovCNNLayer_allocParams(layer, sizeof(Params)));
    if (block == nullptr) {
        return false;
    }
    *block = params;
    return true;
}

/* ---- pooling ---- */

/* The clipped window of one output element. */
struct Window {
    // Half-open ranges of rows and columns: y1 and x1 are the first ones outside the window.
    int32_t y0, y1, x0, x1;
    bool empty() const { return y0 >= y1 || x0 >= x1; }
};

// Places the kernel for output row oy and column ox and cuts off what lies in the padding. With
// kernel 3, stride 2, padding 1 and height 7, row 0 starts at -1 and keeps rows 0 to 1, row 1
// covers 1 to 3, and row 3 starts at 5 and keeps 5 to 6.
Window windowAt(const JovCNNPoolParams &p, int32_t oy, int32_t ox, int32_t height, int32_t width)
{
    // Computed in 64 bits, because the product of an output index and a stride may not fit 32.
    int64_t y = static_cast<int64_t>(oy) * p.stride_h - p.pad_h;
    int64_t x = static_cast<int64_t>(ox) * p.stride_w - p.pad_w;
    Window w;
    w.y0 = static_cast<int32_t>(y > 0 ? y : 0);
    // An end at or before y0 is left as it is, not corrected; that is how empty() recognises a
    // window in the padding. Kernel 1 with padding 1 gives row 0 the range 0 to 0.
    w.y1 = static_cast<int32_t>(y + p.kernel_h < height ? y + p.kernel_h : height);
    w.x0 = static_cast<int32_t>(x > 0 ? x : 0);
    w.x1 = static_cast<int32_t>(x + p.kernel_w < width ? x + p.kernel_w : width);
    return w;
}

/* o[c] = x[c] > o[c] ? x[c] : o[c] for n values (a NaN in x never
 * replaces o[c]; equal values keep o[c]). The SSE2 maximum has exactly
 * these semantics with x as its first operand. */
inline void maxInto(float *o, const float *x, int32_t n)
{
    int32_t c = 0;
#if defined(__SSE2__)
    for (; c + 4 <= n; c += 4) {
        // Unaligned loads and stores, since elements follow each other every channels floats and
        // so need not start on a 16-byte boundary.
        _mm_storeu_ps(o + c, _mm_max_ps(_mm_loadu_ps(x + c), _mm_loadu_ps(o + c)));
    }
#endif
    // Takes the last n % 4 values, or all of them where SSE2 is absent.
    for (; c < n; c++) {
        o[c] = x[c] > o[c] ? x[c] : o[c];
    }
}

// A row task: computes the output rows from start up to but not including end and returns end. It
// reads the input and writes its own rows only, so separate ranges do not depend on each other.
// The parameters are not tested for null because poolForward has done so before the dispatch.
int32_t maxPoolRows(JovCNNRuntime *, JovCNNLayer *layer, JovMatrix *input, JovMatrix *output, int32_t,
                    int32_t start, int32_t end, void *)
{
    const auto &p = *static_cast<JovCNNPoolParams *>(JovCNNLayer_getParams(layer));
    int32_t height = JovMatrix_getHeight(input), width = JovMatrix_getWidth(input);
    int32_t channels = JovMatrix_getChannels(input), outWidth = JovMatrix_getWidth(output);
    for (int32_t oy = start; oy < end; oy++) {
        float *o = jovmind_row(output, oy);
        // The output pointer advances in the loop header, so that the continue for an empty window
        // also moves on to the next element.
        for (int32_t ox = 0; ox < outWidth; ox++, o += channels) {
            Window w = windowAt(p, oy, ox, height, width);
            if (w.empty()) {
                /* A window wholly in the padding has no value: 0. */
                std::memset(o, 0, sizeof(float) * static_cast<size_t>(channels));
                continue;
            }
            // The maximum starts from the window's first element and not from 0, which would be
            // wrong for channels whose values are all negative. A NaN in that first element stays,
            // since no comparison with it is true.
            std::memcpy(o, jovmind_row(input, w.y0) + static_cast<size_t>(w.x0) * channels,
                        sizeof(float) * static_cast<size_t>(channels));
            // The first element is visited again here; compared with itself it changes nothing,
            // and the loops stay free of a special case.
            for (int32_t y = w.y0; y < w.y1; y++) {
                const float *x = jovmind_row(input, y) + static_cast<size_t>(w.x0) * channels;
                for (int32_t e = w.x0; e < w.x1; e++, x += channels) {
                    maxInto(o, x, channels);
                }
            }
        }
    }
    return end;
}

/* The mean of each of the channels over the window's elements into o:
 * every channel summed from +0 in the window's order (rows, then the
 * elements of a row) and multiplied by the reciprocal of the count, the
 * same operations on every path. Blocks of 16 channels keep their sums in
 * four registers over the whole window, so each input value is loaded once
 * and no sum goes through memory (the 14 x 14 x 512 global pool of a
 * pointwise network: its network run takes 11 to 15 us instead of 39 to
 * 44 us when each element's row was added into the output). */
void averageWindow(float *o, JovMatrix *input, const Window &w, int32_t channels)
{
    // The window must not be empty, or this divides by zero; averagePoolRows filters those out
    // first. A 3 x 3 kernel clipped to 2 x 2 at a corner counts 4 elements and multiplies by 0.25.
    const float reciprocal = 1.0f / static_cast<float>((w.y1 - w.y0) * (w.x1 - w.x0));
    // Offset of the window's first element within a row. Adding c selects the channel, and steps
    // of channels floats then reach the same channel of the next element.
    const size_t first = static_cast<size_t>(w.x0) * channels;
    int32_t c = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(reciprocal);
    for (; c + 16 <= channels; c += 16) {
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int32_t y = w.y0; y < w.y1; y++) {
            const float *x = jovmind_row(input, y) + first + c;
            for (int32_t e = w.x0; e < w.x1; e++, x += channels) {
                s0 = _mm_add_ps(s0, _mm_loadu_ps(x));
                s1 = _mm_add_ps(s1, _mm_loadu_ps(x + 4));
                s2 = _mm_add_ps(s2, _mm_loadu_ps(x + 8));
                s3 = _mm_add_ps(s3, _mm_loadu_ps(x + 12));
            }
        }
        _mm_storeu_ps(o + c, _mm_mul_ps(s0, scale));
        _mm_storeu_ps(o + c + 4, _mm_mul_ps(s1, scale));
        _mm_storeu_ps(o + c + 8, _mm_mul_ps(s2, scale));
        _mm_storeu_ps(o + c + 12, _mm_mul_ps(s3, scale));
    }
    // The channels left by the blocks of 16, four at a time: 22 channels are taken as 16 here
    // above, 4 in this loop and 2 in the scalar one.
    for (; c + 4 <= channels; c += 4) {
        __m128 s = _mm_setzero_ps();
        for (int32_t y = w.y0; y < w.y1; y++) {
            const float *x = jovmind_row(input, y) + first + c;
            for (int32_t e = w.x0; e < w.x1; e++, x += channels) {
                s = _mm_add_ps(s, _mm_loadu_ps(x));
            }
        }
        _mm_storeu_ps(o + c, _mm_mul_ps(s, scale));
    }
#endif
    // Each channel walks the whole window separately, in the same order as the vector paths, so a
    // channel's sum does not depend on which loop handled it.
    for (; c < channels; c++) {
        float s = 0.0f;
        for (int32_t y = w.y0; y < w.y1; y++) {
            const float *x = jovmind_row(input, y) + first + c;
            for (int32_t e = w.x0; e < w.x1; e++, x += channels) {
                s += *x;
            }
        }
        o[c] = s * reciprocal;
    }
}

// The same walk as maxPoolRows over the same clipped windows; only the reduction of a window
// differs.
int32_t averagePoolRows(JovCNNRuntime *, JovCNNLayer *layer, JovMatrix *input, JovMatrix *output, int32_t,
                        int32_t start, int32_t end, void *)
{
    const auto &p = *static_cast<JovCNNPoolParams *>(JovCNNLayer_getParams(layer));
    int32_t height = JovMatrix_getHeight(input), width = JovMatrix_getWidth(input);
    int32_t channels = JovMatrix_getChannels(input), outWidth = JovMatrix_getWidth(output);
    for (int32_t oy = start; oy < end; oy++) {
        float *o = jovmind_row(output, oy);
        for (int32_t ox = 0; ox < outWidth; ox++, o += channels) {
            Window w = windowAt(p, oy, ox, height, width);
            if (w.empty()) {
                std::memset(o, 0, sizeof(float) * static_cast<size_t>(channels));
                continue;
            }
            /* Padding is not counted: the mean of the elements in range. */
            averageWindow(o, input, w, channels);
        }
    }
    return end;
}

/* The output size along one axis, or -1 (logged) when the input does not
 * fit whole strides. */
int32_t pooledSize(int32_t size, int32_t pad, int32_t kernel, int32_t stride, const char *axis)
{
    // The distance the kernel can travel along the axis, in 64 bits so that the padding cannot
    // overflow it. Size 7, padding 1 and kernel 3 give 7 + 2 - 3 = 6.
    int64_t r = static_cast<int64_t>(size) + 2 * static_cast<int64_t>(pad) - kernel;
    // The last window has to end exactly at the padded edge. With stride 2 the distance 6 passes,
    // while size 8 gives 7 and is refused.
    if (r % stride != 0) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_POOL, "invalid input %s for pooling", axis);
        return -1;
    }
    // For a distance of 6 and stride 2 this is 7 / 2 = 3, and the first position added below makes
    // 4 outputs.
    int64_t quotient = (r + stride - 1) / stride;
    // INT32_MAX itself is excluded because 1 is still added to the quotient.
    if (quotient < 0 || quotient >= INT32_MAX) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_POOL, "null output");
        return -1;
    }
    return static_cast<int32_t>(quotient + 1);
}

// The common part of both pooling layers: one output matrix per input, with task deciding between
// maximum and mean. Inputs are handled in order, and the first one that fails ends the call with
// null, so a caller does not receive a partial set.
JovMatrixSet *poolForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs,
                          JovCNNRowTask task)
{
    auto *p = static_cast<JovCNNPoolParams *>(JovCNNLayer_getParams(layer));
    size_t count = JovMatrixSet_getSize(inputs);
    if (p == nullptr || count == 0) {
        return nullptr;
    }
    MatrixSetRef outputs(JovMatrixSet_create());
    for (size_t i = 0; outputs && i < count; i++) {
        JovMatrix *input = JovMatrixSet_get(inputs, i);
        /* The limits of jovmind/layers.h before the output is made. */
        char why[256];
        int32_t checkedH = 0, checkedW = 0;
        // The window is described height first here, whereas the pooling parameters are stored and
        // written width first; keep the pairs in step when changing either.
        if (jovmind_checkWindow({p->kernel_h, p->kernel_w, p->stride_h, p->stride_w, p->pad_h, p->pad_w},
                                JovMatrix_getHeight(input), JovMatrix_getWidth(input),
                                JovMatrix_getChannels(input), &checkedH, &checkedW, why, sizeof(why)) != 0) {
            JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_POOL, "pooling: %s", why);
            return nullptr;
        }
        // Applied after the limits above: here the strides must also come out whole, which decides
        // the size of the matrix to create.
        int32_t outHeight =
            pooledSize(JovMatrix_getHeight(input), p->pad_h, p->kernel_h, p->stride_h, "rows");
        if (outHeight < 0) {
            return nullptr;
        }
        int32_t outWidth =
            pooledSize(JovMatrix_getWidth(input), p->pad_w, p->kernel_w, p->stride_w, "columns");
        if (outWidth < 0) {
            return nullptr;
        }
        int32_t channels = JovMatrix_getChannels(input);
        if (channels < 1 || JovMatrix_getHeight(input) < 1 || JovMatrix_getWidth(input) < 1) {
            JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_POOL, "null output");
            return nullptr;
        }
        MatrixRef out(JovMatrix_create_align(outHeight, outWidth, channels, 16));
        if (!out) {
            return nullptr;
        }
        // The output's rows are what gets divided among tasks, hence outHeight and not the input's
        // height.
        JovCNNRuntime_parallelRows(runtime, layer, input, out.get(), task, nullptr, outHeight, 4);
        if (JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

JovMatrixSet *maxPoolForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    return poolForward(runtime, layer, inputs, maxPoolRows);
}

JovMatrixSet *averagePoolForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    return poolForward(runtime, layer, inputs, averagePoolRows);
}

// Writes the six integers, width before height in each pair. Both pooling classes share this
// payload, and poolRead takes the values back in the same order, so the two must change together.
int poolWrite(JovRiff *writer, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNPoolParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr) {
        return -1;
    }
    const int32_t fields[] = {p->kernel_w, p->kernel_h, p->stride_w, p->stride_h, p->pad_w, p->pad_h};
    for (int32_t value : fields) {
        JovRiff_writeInt(writer, value);
    }
    // The writer's state is asked once, after all six values.
    return JovRiff_failed(writer) ? -1 : 0;
}

int poolRead(JovRiff *reader, JovCNNLayer *layer)
{
    JovCNNPoolParams p;
    p.kernel_w = JovRiff_readInt(reader);
    p.kernel_h = JovRiff_readInt(reader);
    p.stride_w = JovRiff_readInt(reader);
    p.stride_h = JovRiff_readInt(reader);
    p.pad_w = JovRiff_readInt(reader);
    p.pad_h = JovRiff_readInt(reader);
    // Asked before any value is used, so numbers from a failed read do not reach the layer.
    if (JovRiff_failed(reader)) {
        return -1;
    }
    // Stored values pass the same check as those given to the add functions; invalid ones make the
    // read fail.
    return storeParams(layer, p, validPool) ? 0 : -1;
}

/* ---- local response normalisation ---- */

/* s ^ p from the float's bit pattern: exact to the bit for the formula,
 * computed in 64 bits and clamped so that no input is undefined. */
float fastpow(float s, float p)
{
    int32_t bits;
    // The bits are copied with memcpy, since reading a float through an integer pointer would be
    // undefined.
    std::memcpy(&bits, &s, sizeof(bits));
    float scaled = static_cast<float>(static_cast<int64_t>(bits) - kPowBias) * p;
    int64_t truncated;
    // Converting a float outside the range of int32_t is undefined, so both ends are clamped
    // first. The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(scaled > -2147483648.0f)) { /* also NaN */
        truncated = INT32_MIN;
    } else if (scaled >= 2147483648.0f) {
        truncated = INT32_MAX;
    } else {
        truncated = static_cast<int32_t>(scaled);
    }
    // The sum is formed in 64 bits, and the conversion to unsigned wraps by definition when it is
    // negative.
    auto pattern = static_cast<uint32_t>(truncated + kPowBias);
    float result;
    std::memcpy(&result, &pattern, sizeof(result));
    return result;
}

float normalised(float x, float s, float beta, bool approximate)
{
    // The approximation is used with exponents from 0 to 1 only, so the factor s ^ -beta becomes a
    // division: beta 0.75 gives x / fastpow(s, 0.75).
    if (approximate && beta >= 0.0f && beta <= 1.0f) {
        return x / fastpow(s, beta);
    }
    // A negative beta means a positive exponent already: -0.5 gives x * fastpow(s, 0.5).
    if (approximate && beta >= -1.0f && beta < 0.0f) {
        return x * fastpow(s, -beta);
    }
    // Reached without the approximation, for a beta outside -1 to 1, and for a NaN beta.
    return x * powf(s, -beta);
}

/* Normalises one segment of n values by itself. prefix, when given, has
 * room for n + 1 running sums of squares; without it every window sum is
 * taken directly and powf is used for every beta. */
void normaliseSegment(const JovCNNResponseNormParams &p, const float *x, float *o, int32_t n, float *prefix)
{
    // The window reaches half values to each side of c, so local size 5 covers c - 2 to c + 2.
    int32_t half = p.local_size / 2;
    if (prefix != nullptr) {
        // prefix[j] is the sum of the squares before index j. Values 1, 2, 3 give 0, 1, 5, 14.
        prefix[0] = 0.0f;
        for (int32_t j = 0; j < n; j++) {
            prefix[j + 1] = prefix[j] + x[j] * x[j];
        }
    }
    for (int32_t c = 0; c < n; c++) {
        // Both ends are inclusive and clipped to the segment, so values of a neighbouring segment
        // do not enter. With n = 8 and half = 2, c = 0 takes 0 to 2 and c = 7 takes 5 to 7.
        int32_t lo = c - half > 0 ? c - half : 0;
        int32_t hi = c + half < n - 1 ? c + half : n - 1;
        float sum = 0.0f;
        if (prefix != nullptr) {
            // One subtraction replaces the loop over the window: for the values 1, 2, 3, indices 1
            // to 2 give 14 - 1 = 13 = 4 + 9.
            sum = prefix[hi + 1] - prefix[lo];
        } else {
            for (int32_t j = lo; j <= hi; j++) {
                sum += x[j] * x[j];
            }
        }
        // alpha multiplies the plain sum of squares; it is not divided by the local size.
        float s = p.k + p.alpha * sum;
        o[c] = normalised(x[c], s, p.beta, prefix != nullptr);
    }
}

int32_t normRows(JovCNNRuntime *, JovCNNLayer *layer, JovMatrix *input, JovMatrix *output, int32_t,
                 int32_t start, int32_t end, void *)
{
    const auto &p = *static_cast<JovCNNResponseNormParams *>(JovCNNLayer_getParams(layer));
    int32_t rows = JovMatrix_getHeight(input);
    // Returning start instead of end reports that no row was done.
    if (rows != JovMatrix_getHeight(output) || end > rows || start < 0) {
        JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_LRN, "invalid input parameters in lrn layer");
        return start;
    }
    int32_t width = JovMatrix_getWidth(input), channels = JovMatrix_getChannels(input);
    // At least 1, because normForward refuses more groups than channels; 8 groups on 4 channels
    // would give 0.
    int32_t segment = channels / p.groups;
    int32_t segments = p.groups * width;
    int32_t values = width * channels;
    // One scratch block serves every segment of this call and belongs to this task alone. If the
    // allocation fails, the rows are still computed, by direct sums and powf, which can differ
    // slightly from the approximation.
    jovmind::MemBlock<float> prefix(
        static_cast<float *>(JovMem_malloc(sizeof(float) * (static_cast<size_t>(segment) + 1))));
    for (int32_t y = start; y < end; y++) {
        const float *x = jovmind_row(input, y);
        float *o = jovmind_row(output, y);
        for (int32_t s = 0; s < segments; s++) {
            normaliseSegment(p, x + static_cast<size_t>(s) * segment, o + static_cast<size_t>(s) * segment,
                             segment, prefix.get());
        }
        /* Values past the last whole segment (groups not dividing the
         * channels) belong to no segment: written as 0. */
        for (int32_t i = segments * segment; i < values; i++) {
            o[i] = 0.0f;
        }
    }
    return end;
}

JovMatrixSet *normForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *p = static_cast<JovCNNResponseNormParams *>(JovCNNLayer_getParams(layer));
    size_t count = JovMatrixSet_getSize(inputs);
    if (p == nullptr || count == 0) {
        return nullptr;
    }
    MatrixSetRef outputs(JovMatrixSet_create());
    for (size_t i = 0; outputs && i < count; i++) {
        JovMatrix *input = JovMatrixSet_get(inputs, i);
        int32_t height = JovMatrix_getHeight(input), width = JovMatrix_getWidth(input);
        int32_t channels = JovMatrix_getChannels(input);
        // Such an input adds no matrix, so the output set can be shorter than the input set.
        if (height < 1 || width < 1 || channels < 1) {
            continue; /* nothing to normalise, no failure */
        }
        if (p->groups > channels) {
            JovLog_print(JOVLOG_ERROR, JOVMIND_TAG_LRN, "lrn groups %d above the input's %d channels",
                         p->groups, channels);
            return nullptr;
        }
        MatrixRef out(JovMatrix_create_align(height, width, channels, 16));
        if (!out) {
            return nullptr;
        }
        JovCNNRuntime_parallelRows(runtime, layer, input, out.get(), normRows, nullptr, height, 4);
        if (JovMatrixSet_append(outputs.get(), out.get()) != 0) {
            return nullptr;
        }
    }
    return outputs.take();
}

// normRead expects this order: groups, then the local size, then the three floats.
int normWrite(JovRiff *writer, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNResponseNormParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr) {
        return -1;
    }
    JovRiff_writeInt(writer, p->groups);
    JovRiff_writeInt(writer, p->local_size);
    JovRiff_writeFloat(writer, p->k);
    JovRiff_writeFloat(writer, p->alpha);
    JovRiff_writeFloat(writer, p->beta);
    return JovRiff_failed(writer) ? -1 : 0;
}

// The struct is filled by field name because the payload starts with groups, while the struct
// starts with local_size, as the initialiser in JovCNN_addResponseNorm shows.
int normRead(JovRiff *reader, JovCNNLayer *layer)
{
    JovCNNResponseNormParams p;
    p.groups = JovRiff_readInt(reader);
    p.local_size = JovRiff_readInt(reader);
    p.k = JovRiff_readFloat(reader);
    p.alpha = JovRiff_readFloat(reader);
    p.beta = JovRiff_readFloat(reader);
    if (JovRiff_failed(reader)) {
        return -1;
    }
    return storeParams(layer, p, validNorm) ? 0 : -1;
}

JovCNNNode *addPool(JovCNN *network, const char *name, const char *className, const JovCNNPoolParams &p)
{
    // Tested before the layer is made, so invalid parameters leave the network unchanged, although
    // storeParams tests them again.
    if (!validPool(p)) {
        return nullptr;
    }
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, className, &layer);
    // After the check above this fails when the block cannot be allocated. The new node is removed
    // again, since a layer without parameters can neither run nor be written.
    if (node != nullptr && !storeParams(layer, p, validPool)) {
        JovCNN_removeLayer(network, node);
        return nullptr;
    }
    return node;
}

} // namespace

void jovmind_classMaxPool(JovCNNLayerClass *cls)
{
    // The hooks not set here stay null. Reading and writing are shared with the average pool, so
    // the payload does not tell the two apart; the class does.
    JovCNNLayerClass_setWrite(cls, poolWrite);
    JovCNNLayerClass_setRead(cls, poolRead);
    JovCNNLayerClass_setForward(cls, maxPoolForward);
}

void jovmind_classAveragePool(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setWrite(cls, poolWrite);
    JovCNNLayerClass_setRead(cls, poolRead);
    JovCNNLayerClass_setForward(cls, averagePoolForward);
}

// Called by registerBuiltins for the name "response_norm", the same name that
// JovCNN_addResponseNorm looks up; the two strings must agree.
void jovmind_classResponseNorm(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setWrite(cls, normWrite);
    JovCNNLayerClass_setRead(cls, normRead);
    JovCNNLayerClass_setForward(cls, normForward);
}

JovCNNNode *JovCNN_addMaxPool(JovCNN *network, const char *name, int32_t kernel_h, int32_t kernel_w,
                              int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w)
{
    // The arguments come height first, but the struct is initialised width first, so each pair is
    // swapped here. All are int32_t, and the compiler would not notice a mix-up.
    return addPool(network, name, "max_pool", {kernel_w, kernel_h, stride_w, stride_h, pad_w, pad_h});
}

JovCNNNode *JovCNN_addAveragePool(JovCNN *network, const char *name, int32_t kernel_h, int32_t kernel_w,
                                  int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w)
{
    // Swapped in the same way as for the maximum pool.
    return addPool(network, name, "average_pool", {kernel_w, kernel_h, stride_w, stride_h, pad_w, pad_h});
}

JovCNNNode *JovCNN_addResponseNorm(JovCNN *network, const char *name, int32_t groups, int32_t local_size,
                                   float k, float alpha, float beta)
{
    // Here too the order changes: groups comes first as an argument, local_size first in the
    // struct.
    JovCNNResponseNormParams p{local_size, groups, k, alpha, beta};
    if (!validNorm(p)) {
        return nullptr;
    }
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "response_norm", &layer);
    // As in addPool, a node whose parameters could not be stored does not stay in the network.
    if (node != nullptr && !storeParams(layer, p, validNorm)) {
        JovCNN_removeLayer(network, node);
        return nullptr;
    }
    return node;
}
