/*
 * kernels_float.cpp -- the float32 operator kernels (NHWC): convolution,
 * depthwise convolution, fully connected, pooling, elementwise arithmetic
 * with broadcasting, shape operators, pad, concatenation, mean, softmax,
 * activations, bilinear resize and dequantisation. Every output element is
 * computed by one thread in a fixed order, so results do not depend on the
 * thread count. The loops over rows of values are float_rows.h's (AVX2 or
 * plain, the same bits); the uint8 kernels are in kernels_quant.cpp.
 */
#include "float_rows.h"
#include "gemm.h"
#include "kernel_util.h"

#include <jovsal/assert.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <immintrin.h>

namespace jovtflite {

using Fn = std::string (*)(Context &, PreparedNode &);

// An empty string means success, here and in every prepare and eval function below. Any other text
// is the reason the node is refused, and callers pass it on unchanged.
static std::string requireType(const TfLiteTensor &t, TfLiteType type, const char *what)
{
    if (t.type != type) {
        return std::string(what) + " has an unsupported type";
    }
    return {};
}

// ---- convolution ----

// Checks a convolution-shaped node (input, filter, optional bias) and fills
// the geometry; depthwise is the depthwise layout [1, kh, kw, oc].
std::string prepareConvGeometry(Context &ctx, PreparedNode &node, ConvData &d, bool depthwise)
{
    const OpOptions &o = node.desc->options;
    // The arity check comes first because the lines after it take references to inputs 0 and 1 and
    // to output 0. The bias is the optional third input.
    std::string why = checkArity(node, 2, 3, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &f = input(ctx, node, 1), &out = output(ctx, node, 0);
    if (in.dims.size() != 4 || f.dims.size() != 4 || out.dims.size() != 4) {
        return "input, filter and output must have rank 4";
    }
    // The kernels multiply output indices by the strides and filter indices by the dilations, so
    // zero or negative values are refused before any window is computed.
    if (o.strideW < 1 || o.strideH < 1 || o.dilationW < 1 || o.dilationH < 1) {
        return "strides and dilations must be positive";
    }
    if (!activationRange(o.activation, d.lo, d.hi)) {
        return "unsupported fused activation";
    }
    d.n = in.dims[0];
    d.ih = in.dims[1];
    d.iw = in.dims[2];
    d.ic = in.dims[3];
    d.kh = f.dims[1];
    d.kw = f.dims[2];
    // The output channels sit last in a depthwise filter [1, kh, kw, oc] but first in an ordinary
    // one [oc, kh, kw, ic].
    d.oc = depthwise ? f.dims[3] : f.dims[0];
    if (depthwise) {
        // The test of ic has to stand before the remainder, which would otherwise divide by zero.
        // Each input channel feeds oc / ic output channels: 32 inputs with a multiplier of 2 need
        // 64 outputs. A depthMultiplier of 0 or less is not compared, and the filter's shape alone
        // then decides the ratio.
        if (f.dims[0] != 1 || d.ic <= 0 || d.oc % d.ic != 0 ||
            (o.depthMultiplier > 0 && d.oc != d.ic * o.depthMultiplier)) {
            return "filter " + dimsText(f.dims) + " does not fit input " + dimsText(in.dims);
        }
    } else if (f.dims[3] != d.ic) {
        return "filter " + dimsText(f.dims) + " does not fit input " + dimsText(in.dims);
    }
    if (d.kh < 1 || d.kw < 1) {
        return "empty filter";
    }
    // A convolution counts the taps of one output channel in int32. A
    // filter of more has no elements (no output channels): no data has
    // that many values.
    if (!depthwise && int64_t(d.kh) * d.kw * d.ic > INT32_MAX) {
        return "filter " + dimsText(f.dims) + " has too many taps";
    }
    // Each windowDim result carries the output size along its axis and the padding before the
    // first pixel. The kernels subtract that padding to turn an output index into an input index.
    d.wy = windowDim(d.ih, d.kh, o.strideH, o.dilationH, o.samePadding);
    d.wx = windowDim(d.iw, d.kw, o.strideW, o.dilationW, o.samePadding);
    d.oh = d.wy.out;
    d.ow = d.wx.out;
    // The kernels compute their output offsets from d and not from the tensor, so the declared
    // shape has to agree in every dimension or they would write outside the buffer.
    if (out.dims != std::vector<int32_t>{d.n, d.oh, d.ow, d.oc}) {
        return "output " + dimsText(out.dims) + " should be " + dimsText({d.n, d.oh, d.ow, d.oc});
    }
    if (hasInput(node, 2)) {
        TfLiteTensor &b = input(ctx, node, 2);
        // Only the number of bias values is compared here, whatever the bias tensor's rank. Its
        // type and constancy are left to the caller, as prepareConvFloat and prepareDepthwiseFloat
        // do.
        if (elementCount(b.dims) != d.oc) {
            return "bias size does not match the output channels";
        }
    }
    return {};
}

// The geometry of a float convolution (depthwise or not) and the checks
// both make of it: float filter and output, a constant filter.
static std::string prepareFloatFilter(Context &ctx, PreparedNode &node, ConvData &d, bool depthwise)
{
    std::string why = prepareConvGeometry(ctx, node, d, depthwise);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &f = input(ctx, node, 1);
    // Each step assigns why and then tests it, so the first mismatch is the one reported and the
    // output is not looked at when the filter already fails.
    if (!(why = requireType(f, kTfLiteFloat32, "filter")).empty() ||
        !(why = requireType(output(ctx, node, 0), kTfLiteFloat32, "output")).empty()) {
        return why;
    }
    // Both float convolutions copy or pack the weights while preparing and read only that copy
    // afterwards. A filter that changed between runs would go unnoticed.
    if (!f.constant) {
        return "the filter must be constant";
    }
    return {};
}

static std::string prepareConvFloat(Context &ctx, PreparedNode &node)
{
    // The data is built in a local pointer and handed to the node only at the end, so a refused
    // node never holds half-filled convolution data.
    auto d = std::make_shared<ConvData>();
    std::string why = prepareFloatFilter(ctx, node, *d, false);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &f = input(ctx, node, 1);
    // The filter [oc][kh][kw][ic] is already one row of taps per channel.
    const int32_t taps = convTaps(*d);
    packFloatPanels(dataOf<float>(f), d->oc, taps, d->panels);
    // The bias is rounded up to whole panels and the extra entries are zero, so it has a value for
    // every lane of a last, partly filled panel. If a panel were 8 wide, 20 channels would get (20
    // + 7) / 8 * 8 = 24 entries.
    d->bias.assign(size_t((d->oc + kPanel - 1) / kPanel) * kPanel, 0.0f);
    if (hasInput(node, 2)) {
        TfLiteTensor &b = input(ctx, node, 2);
        if (b.type != kTfLiteFloat32 || !b.constant) {
            return "the bias must be a float32 constant";
        }
        // The geometry check has already matched the bias's element count to oc, so this copy
        // stays inside the source, and the entries past oc keep their zeros.
        std::memcpy(d->bias.data(), b.data, sizeof(float) * d->oc);
    }
    node.data = d;
    return {};
}

// A convolution as a matrix product: the pixels' patches (the input itself
// for a 1x1 filter) times the weight panels, bias first, then the taps in
// (ky, kx, channel) order; a tap outside the image adds 0 x weight.
static std::string evalConvFloat(Context &ctx, const PreparedNode &node)
{
    // The cast relies on the kernel table, which pairs this function with the prepare function
    // that stored a ConvData in node.data.
    const ConvData &d = *static_cast<const ConvData *>(node.data.get());
    const float *in = dataOf<float>(input(ctx, node, 0));
    float *out = dataOf<float>(output(ctx, node, 0));
    const OpOptions &o = node.desc->options;
    const int32_t k = convTaps(d);
    // For a pointwise filter the input already has the layout of the patch matrix, one row of ic
    // values per pixel, so the product reads it in place and nothing is gathered.
    const bool direct = convIsPointwise(d, o);
    const ConvUnits u = convUnits(d);
    // The work is cut in two directions: blocks of kConvRows pixels and groups of output panels.
    // Each unit writes its own rectangle of rows p0..p1 and columns j0..j1, so no two threads
    // write the same element. The last argument is the work in one full unit, counted in
    // multiply-adds.
    ctx.parallel(
        u.rowBlocks * u.groups,
        [&](int64_t begin, int64_t end) {
            // The buffer belongs to the thread and outlives the call. It grows to the largest
            // convolution seen and is not shrunk, so later runs need no allocation.
            thread_local std::vector<float> patches;
            // This remembers which pixel block the buffer holds. It starts at -1 in each call
            // because the buffer may still contain patches of another node or an earlier run,
            // which must not be taken for this input's.
            int64_t gathered = -1;
            for (int64_t unit = begin; unit < end; unit++) {
                // Units count through the panel groups first and then through the pixel blocks.
                // With 3 groups, unit 7 is pixel block 7 / 3 = 2 and panel group 7 % 3 = 1. The
                // last block is cut at u.pixels.
                const int64_t p0 = unit / u.groups * kConvRows, p1 = std::min(u.pixels, p0 + kConvRows);
                // A group starts on a panel boundary, which the packed weights require, and only
                // its end is cut to the real number of channels.
                const int32_t j0 = int32_t(unit % u.groups) * u.perGroup * kPanel;
                const int32_t j1 = std::min(d.oc, j0 + u.perGroup * kPanel);
                const float *a = in + p0 * d.ic;
                // Without input channels there are no taps: the bias is the
                // result, and gathering would only walk the filter's window.
                if (!direct && k > 0) {
                    if (patches.size() < size_t(kConvRows) * k) {
                        patches.resize(size_t(kConvRows) * k);
                    }
                    // Neighbouring units share a pixel block, so its patches are gathered once and
                    // used for all of this thread's panel groups. A thread that starts in the
                    // middle of a block gathers it for itself.
                    if (gathered != p0) {
                        gatherPatches(d, o, in, p0, p1, 0.0f, 0.0f, patches.data(), k);
                    }
                    gathered = p0;
                    a = patches.data();
                }
                // Both a and the output pointer are already moved to pixel p0, while the panels
                // and the bias are passed whole and j0 and j1 select the columns. The output's row
                // stride is oc even when only some columns are written.
                gemmFloat(a, k, p1 - p0, d.panels.data(), k, j0, j1, d.bias.data(), d.lo, d.hi,
                          out + p0 * d.oc, d.oc);
            }
        },
        kConvRows * k * u.perGroup * kPanel);
    return {};
}
static std::string prepareDepthwiseFloat(Context &ctx, PreparedNode &node)
{
    auto d = std::make_shared<ConvData>();
    std::string why = prepareFloatFilter(ctx, node, *d, true);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &f = input(ctx, node, 1);
    // The weights keep the filter's own order, so the tap (ky, kx) of channel c is at (ky * kw +
    // kx) * oc + c. Both row functions index them that way.
    d->weights.assign(dataOf<float>(f), dataOf<float>(f) + size_t(d->kh) * d->kw * d->oc);
    d->bias.assign(d->oc, 0.0f);
    if (hasInput(node, 2)) {
        TfLiteTensor &b = input(ctx, node, 2);
        if (b.type != kTfLiteFloat32 || !b.constant) {
            return "the bias must be a float32 constant";
        }
        // Unlike the packed convolution, the bias here has exactly oc entries, because the vector
        // loops stop at the last full group of 8 channels and never read past oc.
        std::memcpy(d->bias.data(), b.data, sizeof(float) * d->oc);
    }
    node.data = d;
    return {};
}

// Output rows begin..end of a depthwise convolution: each value is the
// bias plus its channel's taps in (ky, kx) order.
#define JOVTFLITE_DEPTHWISE_ROWS_BODY                                                                        \
    const OpOptions &o = node.desc->options;                                                                 \
    const int32_t mult = d.oc / d.ic;                                                                        \
    float *__restrict acc = scratch;                                                                         \
    float *__restrict spread = scratch + d.oc;                                                               \
    for (int64_t row = begin; row < end; row++) {                                                            \
        const int32_t b = int32_t(row / d.oh), oy = int32_t(row % d.oh);                                     \
        for (int32_t ox = 0; ox < d.ow; ox++) {                                                              \
            std::copy(d.bias.begin(), d.bias.end(), acc);                                                    \
            for (int32_t ky = 0; ky < d.kh; ky++) {                                                          \
                const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;                             \
                if (iy < 0 || iy >= d.ih)                                                                    \
                    continue;                                                                                \
                for (int32_t kx = 0; kx < d.kw; kx++) {                                                      \
                    const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;                         \
                    if (ix < 0 || ix >= d.iw)                                                                \
                        continue;                                                                            \
                    const float *px = in + ((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic;                     \
                    if (mult != 1) {                                                                         \
                        for (int32_t k = 0; k < d.oc; k++)                                                   \
                            spread[k] = px[k / mult];                                                        \
                        px = spread;                                                                         \
                    }                                                                                        \
                    const float *__restrict x = px;                                                          \
                    const float *__restrict w = d.weights.data() + size_t(ky * d.kw + kx) * d.oc;            \
                    for (int32_t k = 0; k < d.oc; k++)                                                       \
                        acc[k] += x[k] * w[k];                                                               \
                }                                                                                            \
            }                                                                                                \
            float *po = out + ((size_t(b) * d.oh + oy) * d.ow + ox) * d.oc;                                  \
            for (int32_t k = 0; k < d.oc; k++)                                                               \
                po[k] = clampf(acc[k], d.lo, d.hi);                                                          \
        }                                                                                                    \
    }

// The scratch space must hold 2 * oc floats: the running sums first, then the input pixel with
// each channel repeated for its outputs. With a multiplier of 2, output channels 0 and 1 read
// input channel 0, and 2 and 3 read channel 1. With a multiplier of 1 the pixel is read in place.
static void depthwiseRowsPlain(const ConvData &d, const PreparedNode &node, const float *in, float *out,
                               float *scratch, int64_t begin, int64_t end)
{
    JOVTFLITE_DEPTHWISE_ROWS_BODY
}

using ConvRowsFn = void (*)(const ConvData &, const PreparedNode &, const float *, float *, float *, int64_t,
                            int64_t);

// NV vectors of 8 channels of one output pixel, summed in registers: the
// bias, then the taps in (ky, kx) order with separate multiply and add
// roundings, as the plain loop does.
template <int NV>
__attribute__((target("avx2"))) static inline void depthwiseVectors(const ConvData &d, const OpOptions &o,
                                                                    const float *in, int32_t b, int32_t oy,
                                                                    int32_t ox, int32_t c, float *po)
{
    // The vector loops are unrolled whatever the optimisation level, so the
    // sums stay in registers.
    __m256 acc[NV];
#pragma GCC unroll 4
    for (int v = 0; v < NV; v++) {
        // The loads need no alignment, but they read 8 * NV channels from c on, so the caller must
        // make sure that c + 8 * NV does not exceed oc.
        acc[v] = _mm256_loadu_ps(d.bias.data() + c + 8 * v);
    }
    for (int32_t ky = 0; ky < d.kh; ky++) {
        // This is the input row under the tap. With a stride of 2, a padding of 1 and no dilation,
        // output row 0 starts at input row -1, which is skipped, and output row 1 starts at row 1.
        const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;
        if (iy < 0 || iy >= d.ih) {
            continue;
        }
        for (int32_t kx = 0; kx < d.kw; kx++) {
            const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;
            if (ix < 0 || ix >= d.iw) {
                continue;
            }
            // Adding c to the input pixel as well as to the weights is right only because the
            // depth multiplier is 1 here, so input and output channels have the same index.
            const float *px = in + ((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic + c;
            const float *w = d.weights.data() + size_t(ky * d.kw + kx) * d.oc + c;
#pragma GCC unroll 4
            for (int v = 0; v < NV; v++) {
                acc[v] = _mm256_add_ps(
                    acc[v], _mm256_mul_ps(_mm256_loadu_ps(px + 8 * v), _mm256_loadu_ps(w + 8 * v)));
            }
        }
    }
    const __m256 lo = _mm256_set1_ps(d.lo), hi = _mm256_set1_ps(d.hi);
#pragma GCC unroll 4
    for (int v = 0; v < NV; v++) {
        // The order of the operands matters. Both instructions return their second operand when
        // either one is NaN, so a NaN sum reaches the output as NaN. With the operands swapped it
        // would turn into one of the bounds.
        _mm256_storeu_ps(po + c + 8 * v, _mm256_min_ps(hi, _mm256_max_ps(lo, acc[v])));
    }
}

// Depthwise rows for AVX2 with a depth multiplier of 1: channels in
// registers, 32 and then 8 at a time, the last few by the plain loop's
// order.
__attribute__((target("avx2"))) static void depthwiseRowsAvx2(const ConvData &d, const PreparedNode &node,
                                                              const float *in, float *out, float *scratch,
                                                              int64_t begin, int64_t end)
{
    const OpOptions &o = node.desc->options;
    // The vector code reads the input and the weights at the same channel index, which fails as
    // soon as one input channel feeds several outputs. Those nodes take the plain loop, the only
    // user of the scratch space.
    if (d.oc != d.ic) {
        depthwiseRowsPlain(d, node, in, out, scratch, begin, end);
        return;
    }
    // Rows are numbered through all batches: with oh = 10, row 23 is batch 2, output row 3.
    for (int64_t row = begin; row < end; row++) {
        const int32_t b = int32_t(row / d.oh), oy = int32_t(row % d.oh);
        for (int32_t ox = 0; ox < d.ow; ox++) {
            float *po = out + ((size_t(b) * d.oh + oy) * d.ow + ox) * d.oc;
            int32_t c = 0;
            // The channels are split greedily. With 45 channels, 0 to 31 go through four vectors
            // at once, 32 to 39 through one, and 40 to 44 through the scalar loop.
            for (; c + 32 <= d.oc; c += 32) {
                depthwiseVectors<4>(d, o, in, b, oy, ox, c, po);
            }
            for (; c + 8 <= d.oc; c += 8) {
                depthwiseVectors<1>(d, o, in, b, oy, ox, c, po);
            }
            for (; c < d.oc; c++) {
                // The sum starts from the bias and takes the taps in the same order as the vector
                // code, so a channel's rounding does not depend on which of the loops computes it.
                float acc = d.bias[c];
                for (int32_t ky = 0; ky < d.kh; ky++) {
                    const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;
                    if (iy < 0 || iy >= d.ih) {
                        continue;
                    }
                    for (int32_t kx = 0; kx < d.kw; kx++) {
                        const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;
                        if (ix >= 0 && ix < d.iw) {
                            acc += in[((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic + c] *
                                   d.weights[size_t(ky * d.kw + kx) * d.oc + c];
                        }
                    }
                }
                po[c] = clampf(acc, d.lo, d.hi);
            }
        }
    }
}

static std::string evalDepthwiseFloat(Context &ctx, const PreparedNode &node)
{
    // The choice is made once, on the first call, and kept for the life of the process. Both
    // functions share one signature and both are given the scratch space.
    static const ConvRowsFn rows = useAvx2() ? depthwiseRowsAvx2 : depthwiseRowsPlain;
    const ConvData &d = *static_cast<const ConvData *>(node.data.get());
    const float *in = dataOf<float>(input(ctx, node, 0));
    float *out = dataOf<float>(output(ctx, node, 0));
    // One unit is one output row of one batch. Rows do not overlap in the output, so threads need
    // no locking, and the cost passed at the end is the taps of a full row without clipping at the
    // borders.
    ctx.parallel(
        int64_t(d.n) * d.oh,
        [&](int64_t begin, int64_t end) {
            thread_local std::vector<float> scratch;
            // Twice the channel count covers both halves that the plain row function uses. The
            // buffer is kept per thread and only ever grows.
            if (scratch.size() < size_t(d.oc) * 2) {
                scratch.resize(size_t(d.oc) * 2);
            }
            rows(d, node, in, out, scratch.data(), begin, end);
        },
        int64_t(d.ow) * d.oc * d.kh * d.kw);
    return {};
}

// ---- fully connected ----

struct FcData {
    // The number of input vectors, which is the input's element count divided by k. Each vector
    // has k values and gives n outputs.
    int64_t batch = 0;
    int32_t k = 0, n = 0;
    // This is the filter tensor transposed, so that the n weights which one input value multiplies
    // lie next to each other.
    std::vector<float> weights; // [k][n]
    std::vector<float> bias;
    float lo = 0, hi = 0;
};

static std::string prepareFcFloat(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 2, 3, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &f = input(ctx, node, 1), &out = output(ctx, node, 0);
    auto d = std::make_shared<FcData>();
    if (f.dims.size() != 2 || f.type != kTfLiteFloat32 || out.type != kTfLiteFloat32) {
        return "the weights must be a float32 matrix";
    }
    // The weights are transposed once, below, and the evaluation reads only the copy, so they may
    // not change between runs.
    if (!f.constant) {
        return "the weights must be constant";
    }
    if (!activationRange(node.desc->options.activation, d->lo, d->hi)) {
        return "unsupported fused activation";
    }
    d->n = f.dims[0];
    d->k = f.dims[1];
    // The input may have any rank, as only its element count matters. An input of [2, 4, 8] with k
    // = 32 has 64 values and is taken as 2 vectors. The test of k stands before the remainder so
    // that it cannot divide by zero.
    const int64_t count = elementCount(in.dims);
    if (d->k <= 0 || count % d->k != 0) {
        return "input " + dimsText(in.dims) + " does not fit weights " + dimsText(f.dims);
    }
    d->batch = count / d->k;
    if (elementCount(out.dims) != d->batch * d->n) {
        return "output " + dimsText(out.dims) + " does not fit";
    }
    // The transposed layout lets the evaluation add x[i] times a contiguous row of n weights. The
    // tensor's own layout would need a horizontal sum for each output.
    d->weights.resize(size_t(d->k) * d->n);
    const float *w = dataOf<float>(f);
    for (int32_t j = 0; j < d->n; j++) {
        for (int32_t i = 0; i < d->k; i++) {
            // With k = 4 and n = 2, the weight of output 1 for input 2 is read at 1 * 4 + 2 = 6
            // and stored at 2 * 2 + 1 = 5.
            d->weights[size_t(i) * d->n + j] = w[size_t(j) * d->k + i];
        }
    }
    // A missing bias becomes zeros, so the evaluation needs no separate path for it.
    d->bias.assign(d->n, 0.0f);
    if (hasInput(node, 2)) {
        TfLiteTensor &b = input(ctx, node, 2);
        if (b.type != kTfLiteFloat32 || !b.constant || elementCount(b.dims) != d->n) {
            return "the bias must be a float32 constant of the output size";
        }
        std::memcpy(d->bias.data(), b.data, sizeof(float) * d->n);
    }
    node.data = d;
    return {};
}

static std::string evalFcFloat(Context &ctx, const PreparedNode &node)
{
    const FcData &d = *static_cast<const FcData *>(node.data.get());
    const float *in = dataOf<float>(input(ctx, node, 0));
    float *out = dataOf<float>(output(ctx, node, 0));
    // Split over output columns for one row, over rows for batches.
    const int64_t blocks = d.batch == 1 ? (d.n + 63) / 64 : d.batch;
    ctx.parallel(
        blocks,
        [&](int64_t begin, int64_t end) {
            for (int64_t blk = begin; blk < end; blk++) {
                const int64_t b = d.batch == 1 ? 0 : blk;
                const int32_t j0 = d.batch == 1 ? int32_t(blk * 64) : 0;
                const int32_t j1 = d.batch == 1 ? std::min<int32_t>(d.n, j0 + 64) : d.n;
                float *po = out + b * d.n;
                // The output row itself serves as the accumulator. It has to be set to the bias
                // first, since the loop below only adds to it.
                for (int32_t j = j0; j < j1; j++) {
                    po[j] = d.bias[j];
                }
                const float *x = in + b * d.k;
                // Every output takes its inputs in rising order of i, whichever way the work was
                // split, and this keeps the sums identical for any number of threads.
                for (int32_t i = 0; i < d.k; i++) {
                    axpyFloatRow(po + j0, x[i], d.weights.data() + size_t(i) * d.n + j0, j1 - j0);
                }
                // The clamp runs in place and only after the last input has been added. Clamping
                // partial sums would change the result.
                clampFloatRow(po + j0, d.lo, d.hi, po + j0, j1 - j0);
            }
        },
        d.batch == 1 ? int64_t(64) * d.k : int64_t(d.k) * d.n);
    return {};
}

// ---- pooling ----

std::string preparePool(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 1, 1, 1);
    if (!why.empty()) {
        return why;
    }
    const OpOptions &o = node.desc->options;
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    if (in.dims.size() != 4 || out.type != in.type) {
        return "input must have rank 4 and the output its type";
    }
    // The filter size comes from the options here, as pooling has no filter tensor, so it needs
    // the check that a convolution makes on its filter's shape.
    if (o.strideW < 1 || o.strideH < 1 || o.filterW < 1 || o.filterH < 1) {
        return "strides and filter sizes must be positive";
    }
    auto d = std::make_shared<PoolData>();
    if (!activationRange(o.activation, d->lo, d->hi)) {
        return "unsupported fused activation";
    }
    d->n = in.dims[0];
    d->ih = in.dims[1];
    d->iw = in.dims[2];
    d->c = in.dims[3];
    // Pooling has no dilation, so it is passed as 1.
    d->wy = windowDim(d->ih, o.filterH, o.strideH, 1, o.samePadding);
    d->wx = windowDim(d->iw, o.filterW, o.strideW, 1, o.samePadding);
    d->oh = d->wy.out;
    d->ow = d->wx.out;
    if (out.dims != std::vector<int32_t>{d->n, d->oh, d->ow, d->c}) {
        return "output " + dimsText(out.dims) + " should be " + dimsText({d->n, d->oh, d->ow, d->c});
    }
    node.data = d;
    return {};
}

// The cost of one output row of a pooling: the window is clipped to the
// input, which a model may ask to be far larger.
static int64_t poolUnitCost(const PoolData &d, const OpOptions &o)
{
    // A 100x100 filter over a 7x7 input with 7 output columns and 64 channels costs 7 * 64 * 7 * 7
    // = 21952, not 7 * 64 * 10000. The first factor is widened to 64 bits so that the whole
    // product is computed that way.
    return int64_t(d.ow) * d.c * std::min(o.filterH, d.ih) * std::min(o.filterW, d.iw);
}

// Both poolings share the walk over the window and differ only in the starting value, the row
// operation and the final step. Max is a template argument, so the choice is fixed when the code
// is compiled.
template <bool Max>
static std::string evalPoolFloat(Context &ctx, const PreparedNode &node)
{
    const PoolData &d = *static_cast<const PoolData *>(node.data.get());
    const OpOptions &o = node.desc->options;
    const float *in = dataOf<float>(input(ctx, node, 0));
    float *out = dataOf<float>(output(ctx, node, 0));
    ctx.parallel(
        int64_t(d.n) * d.oh,
        [&](int64_t begin, int64_t end) {
            std::vector<float> acc(d.c);
            for (int64_t row = begin; row < end; row++) {
                const int32_t b = int32_t(row / d.oh), oy = int32_t(row % d.oh);
                // The window is clipped to the image. For a 3x3 filter with a padding of 1, output
                // row 0 covers rows -1 to 1, which leaves y0 = 0 and y1 = 2.
                const int32_t y0 = std::max(0, oy * o.strideH - d.wy.pad);
                const int32_t y1 = std::min(d.ih, oy * o.strideH - d.wy.pad + o.filterH);
                for (int32_t ox = 0; ox < d.ow; ox++) {
                    const int32_t x0 = std::max(0, ox * o.strideW - d.wx.pad);
                    const int32_t x1 = std::min(d.iw, ox * o.strideW - d.wx.pad + o.filterW);
                    // The accumulator starts at the neutral value of its operation: minus infinity
                    // for the maximum, so that any number replaces it, and zero for the sum.
                    std::fill(acc.begin(), acc.end(), Max ? -std::numeric_limits<float>::infinity() : 0.0f);
                    for (int32_t y = y0; y < y1; y++) {
                        for (int32_t x = x0; x < x1; x++) {
                            const float *px = in + ((size_t(b) * d.ih + y) * d.iw + x) * d.c;
                            if (Max) {
                                maxFloatRow(acc.data(), px, d.c);
                            } else {
                                addFloatRow(acc.data(), px, d.c);
                            }
                        }
                    }
                    // The average divides by the positions inside the image, so padding does not
                    // pull it down: the corner of a padded 3x3 window has 2 * 2 = 4 values and is
                    // divided by 4, not 9. The lower limit of 1 keeps the divisor from being zero.
                    const float count = float(std::max(1, (y1 - y0) * (x1 - x0)));
                    float *po = out + ((size_t(b) * d.oh + oy) * d.ow + ox) * d.c;
                    if (Max) {
                        clampFloatRow(acc.data(), d.lo, d.hi, po, d.c);
                    } else {
                        divideClampFloatRow(acc.data(), count, d.lo, d.hi, po, d.c);
                    }
                }
            }
        },
        poolUnitCost(d, o));
    return {};
}

// ---- elementwise arithmetic with broadcasting ----

static std::string makeBroadcast(const std::vector<int32_t> &a, const std::vector<int32_t> &b,
                                 const std::vector<int32_t> &out, Broadcast &bc)
{
    if (out.size() > kMaxBroadcastRank || a.size() > out.size() || b.size() > out.size()) {
        return "ranks above 6 are not supported";
    }
    // Equal shapes are marked so that the evaluation can treat the whole tensor as one row and
    // skip the walk over the dimensions.
    bc.same = a == out && b == out;
    const size_t r = out.size();
    int64_t stA = 1, stB = 1;
    // Shapes are aligned at their last dimension, filled up with ones in front, and walked from
    // the innermost dimension outwards. For a = [2, 3, 4] and b = [3, 1], the last three strides
    // become 12, 4, 1 for a and 0, 1, 0 for b.
    for (int i = kMaxBroadcastRank - 1; i >= 0; i--) {
        const int k = i - (kMaxBroadcastRank - int(r));
        const int64_t od = k >= 0 ? out[k] : 1;
        const int ka = k - int(r - a.size()), kb = k - int(r - b.size());
        const int64_t da = ka >= 0 ? a[ka] : 1, db = kb >= 0 ? b[kb] : 1;
        // The output shape is given by the model and not derived, so each input dimension has to
        // equal it or be 1.
        if ((da != od && da != 1) || (db != od && db != 1)) {
            return "shapes " + dimsText(a) + " and " + dimsText(b) + " do not broadcast to " + dimsText(out);
        }
        bc.dims[i] = od;
        // A stride of 0 makes the walk read the same element again along a dimension of size 1,
        // which is all that broadcasting needs. Other dimensions get the product of the input's
        // inner sizes.
        bc.sa[i] = da == 1 ? 0 : stA;
        bc.sb[i] = db == 1 ? 0 : stB;
        stA *= da;
        stB *= db;
    }
    return {};
}

std::string prepareBinary(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 2, 2, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &a = input(ctx, node, 0), &b = input(ctx, node, 1), &out = output(ctx, node, 0);
    // The evaluation reads both inputs and writes the output as one element type and converts
    // nothing, so mixed types are refused.
    if (a.type != b.type || out.type != a.type) {
        return "inputs and output must have one type";
    }
    auto d = std::make_shared<BinaryData>();
    if (!activationRange(node.desc->options.activation, d->lo, d->hi)) {
        return "unsupported fused activation";
    }
    why = makeBroadcast(a.dims, b.dims, out.dims, d->bc);
    if (!why.empty()) {
        return why;
    }
    node.data = d;
    return {};
}

template <int Op>
static std::string evalBinaryFloat(Context &ctx, const PreparedNode &node)
{
    const BinaryData &d = *static_cast<const BinaryData *>(node.data.get());
    const float *a = dataOf<float>(input(ctx, node, 0));
    const float *b = dataOf<float>(input(ctx, node, 1));
    float *out = dataOf<float>(output(ctx, node, 0));
    if (d.bc.same) {
        // Both strides are 1 and the length is the element count, so the shape plays no part on
        // this path.
        binaryFloatRow(Op, a, 1, b, 1, d.lo, d.hi, out, elementCount(output(ctx, node, 0).dims));
        return {};
    }
    // Row by row along the innermost dimension, whose strides are 0 or 1.
    const Broadcast &bc = d.bc;
    // The callback receives element offsets of the row's start in the output and in both inputs.
    // Index 5 is the innermost of the six aligned dimensions, and its stride of 0 repeats a single
    // value along the row.
    forEachBroadcastRow(bc, [&](int64_t o, int64_t ia, int64_t ib) {
        binaryFloatRow(Op, a + ia, bc.sa[5], b + ib, bc.sb[5], d.lo, d.hi, out + o, bc.dims[5]);
    });
    return {};
}

// ---- shapes, copies, padding, concatenation ----

static std::string prepareCopy(Context &ctx, PreparedNode &node)
{
    // Only the first input is checked for presence, and further ones, such as the shape input of a
    // reshape, are allowed but never read. The output's declared shape decides.
    if (node.desc->inputs.empty() || node.desc->inputs[0] < 0 || node.desc->outputs.size() != 1) {
        return "wrong number of inputs or outputs";
    }
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    if (in.type != out.type || in.bytes != out.bytes) {
        return "output " + dimsText(out.dims) + " does not hold input " + dimsText(in.dims);
    }
    const TensorDesc *a = in.desc, *b = out.desc;
    // The bytes are copied unchanged, so a quantized value keeps its meaning only if both tensors
    // have the same scale and zero point.
    if (a->scale != b->scale || a->zeroPoint != b->zeroPoint) {
        return "input and output quantization differ";
    }
    return {};
}

static std::string evalCopy(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    // The two tensors may share one buffer, in which case nothing has to move, and memcpy must not
    // be called on overlapping memory.
    if (in.data != out.data) {
        std::memcpy(out.data, in.data, out.bytes);
    }
    return {};
}

static std::string preparePad(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 2, 2, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &p = input(ctx, node, 1), &out = output(ctx, node, 0);
    if (in.type != out.type || in.dims.size() > 4 || out.dims.size() != in.dims.size()) {
        return "input and output must have one type and rank up to 4";
    }
    // Each dimension has a pair of values, the padding before it and the padding after it. They
    // have to be constant because they are checked against the output shape only here.
    if (p.type != kTfLiteInt32 || !p.constant || p.dims != std::vector<int32_t>{int32_t(in.dims.size()), 2}) {
        return "paddings must be a constant int32 [rank, 2]";
    }
    const int32_t *pd = dataOf<int32_t>(p);
    for (size_t i = 0; i < in.dims.size(); i++) {
        // Negative paddings, which would crop, are refused. The sum is taken in 64 bits so that
        // large paddings cannot wrap round to a matching size: 5 with paddings 1 and 2 must give
        // 8.
        if (pd[2 * i] < 0 || pd[2 * i + 1] < 0 ||
            int64_t(in.dims[i]) + pd[2 * i] + pd[2 * i + 1] != out.dims[i]) {
            return "output " + dimsText(out.dims) + " does not match the paddings";
        }
    }
    if (in.desc->scale != out.desc->scale || in.desc->zeroPoint != out.desc->zeroPoint) {
        return "input and output quantization differ";
    }
    return {};
}

// Pads any element size: the fill is zero (float) or the zero point (uint8).
static std::string evalPad(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const int32_t *pd = dataOf<int32_t>(input(ctx, node, 1));
    const size_t es = elementSize(in.type);
    // Shapes of lower rank are moved to the end of four dimensions, so [3, 5] becomes [1, 1, 3, 5]
    // and one set of loops serves all ranks. The padding after each dimension needs no array
    // because it is already part of od.
    int32_t id[4] = {1, 1, 1, 1}, od[4] = {1, 1, 1, 1}, before[4] = {0, 0, 0, 0};
    const int off = 4 - int(in.dims.size());
    for (size_t i = 0; i < in.dims.size(); i++) {
        id[off + i] = in.dims[i];
        od[off + i] = out.dims[i];
        before[off + i] = pd[2 * i];
    }
    // The whole output is filled first and the input is copied over it. A byte fill serves both
    // types, since a float32 of zero bytes is 0.0.
    if (in.type == kTfLiteUInt8) {
        std::memset(out.data, in.desc->zeroPoint, out.bytes);
    } else {
        std::memset(out.data, 0, out.bytes);
    }
    if (in.bytes == 0) {
        return {}; // only padding, whatever the input's other dimensions
    }
    for (int32_t a = 0; a < id[0]; a++) {
        for (int32_t b = 0; b < id[1]; b++) {
            for (int32_t c = 0; c < id[2]; c++) {
                const size_t src = ((size_t(a) * id[1] + b) * id[2] + c) * id[3];
                // A 2x2 image of one channel with a padding of 1 on each side goes into a 4x4
                // output. Its pixel in row 0, column 1 is at source index 1 and lands at (0 + 1) *
                // 4 + 1 + 1 = 6.
                const size_t dst =
                    ((size_t(a + before[0]) * od[1] + b + before[1]) * od[2] + c + before[2]) * od[3] +
                    before[3];
                std::memcpy(out.data + dst * es, in.data + src * es, size_t(id[3]) * es);
            }
        }
    }
    return {};
}

std::string prepareConcat(Context &ctx, PreparedNode &node)
{
    const NodeDesc &n = *node.desc;
    if (n.inputs.empty() || n.outputs.size() != 1) {
        return "wrong number of inputs or outputs";
    }
    TfLiteTensor &out = output(ctx, node, 0);
    const int32_t rank = int32_t(out.dims.size());
    // A negative axis counts from the end, so -1 is axis 3 at rank 4. The evaluation repeats this
    // calculation because nothing is stored in the node.
    int32_t axis = n.options.axis < 0 ? n.options.axis + rank : n.options.axis;
    if (axis < 0 || axis >= rank) {
        return "axis out of range";
    }
    float lo, hi;
    // The bounds themselves are dropped. The call only refuses a model whose activation is not
    // known.
    if (!activationRange(n.options.activation, lo, hi)) {
        return "unsupported fused activation";
    }
    int64_t sum = 0;
    for (size_t i = 0; i < n.inputs.size(); i++) {
        if (n.inputs[i] < 0) {
            return "a required input is missing";
        }
        TfLiteTensor &t = input(ctx, node, i);
        if (t.type != out.type || int32_t(t.dims.size()) != rank) {
            return "inputs must share the output's type and rank";
        }
        // All dimensions but the joined one must agree, since the evaluation uses the output's
        // sizes to work out the length of each input's pieces.
        for (int32_t k = 0; k < rank; k++) {
            if (k != axis && t.dims[k] != out.dims[k]) {
                return "input " + dimsText(t.dims) + " does not fit output " + dimsText(out.dims);
            }
        }
        sum += t.dims[axis];
    }
    // The evaluation writes the pieces one after another without looking at the output's end, so
    // their sizes have to add up exactly.
    if (sum != out.dims[axis]) {
        return "the inputs do not fill the output along the axis";
    }
    return {};
}

// Concatenates float32 values. The options' fused activation is not
// applied: TensorFlow Lite's own kernels ignore it too.
static std::string evalConcat(Context &ctx, const PreparedNode &node)
{
    const NodeDesc &n = *node.desc;
    TfLiteTensor &out = output(ctx, node, 0);
    const int32_t rank = int32_t(out.dims.size());
    const int32_t axis = n.options.axis < 0 ? n.options.axis + rank : n.options.axis;
    const size_t es = elementSize(out.type);
    // The dimensions before the axis count the rounds, and those after it give the values per step
    // along the axis. Joining [2, 3, 4] and [2, 5, 4] on axis 1 takes 2 rounds, each copying 12
    // values from the first input and 20 from the second.
    int64_t outer = 1, inner = 1;
    for (int32_t k = 0; k < axis; k++) {
        outer *= out.dims[k];
    }
    for (int32_t k = axis + 1; k < rank; k++) {
        inner *= out.dims[k];
    }
    uint8_t *dst = out.data;
    for (int64_t o = 0; o < outer; o++) {
        for (size_t i = 0; i < n.inputs.size(); i++) {
            TfLiteTensor &t = input(ctx, node, i);
            const size_t chunk = size_t(t.dims[axis]) * inner * es;
            // Round o takes the o-th piece of each input, while dst simply runs on through the
            // output.
            std::memcpy(dst, t.data + o * chunk, chunk);
            dst += chunk;
        }
    }
    return {};
}

// ---- mean ----

std::string prepareMean(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 2, 2, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &ax = input(ctx, node, 1), &out = output(ctx, node, 0);
    if (in.type != out.type || in.dims.size() > 6 || ax.type != kTfLiteInt32 || !ax.constant) {
        return "input and output must share a type; the axes must be a constant int32";
    }
    auto d = std::make_shared<MeanData>();
    d->dims = in.dims;
    // The axes become one flag per dimension, so their order does not matter and an axis given
    // twice, such as 1 and -3 at rank 4, is reduced only once.
    d->reduced.assign(in.dims.size(), false);
    const int32_t rank = int32_t(in.dims.size());
    for (int64_t i = 0, e = elementCount(ax.dims); i < e; i++) {
        int32_t a = dataOf<int32_t>(ax)[i];
        a = a < 0 ? a + rank : a;
        if (a < 0 || a >= rank) {
            return "axis out of range";
        }
        d->reduced[a] = true;
    }
    // Only the number of kept elements is compared. Reducing height and width of [n, h, w, c]
    // therefore accepts both [n, 1, 1, c] and [n, c] as the output shape.
    int64_t count = 1;
    for (int32_t k = 0; k < rank; k++) {
        if (!d->reduced[k]) {
            count *= in.dims[k];
        }
    }
    if (elementCount(out.dims) != count) {
        return "output " + dimsText(out.dims) + " does not fit the reduction";
    }
    node.data = d;
    return {};
}

static std::string evalMeanFloat(Context &ctx, const PreparedNode &node)
{
    const MeanData &d = *static_cast<const MeanData *>(node.data.get());
    TfLiteTensor &out = output(ctx, node, 0);
    // The sums are kept in double and rounded to float once, after the division, so long
    // reductions lose far less than a float sum would.
    std::vector<double> sums(elementCount(out.dims), 0.0);
    int64_t per = 1;
    meanAccumulate(d, dataOf<float>(input(ctx, node, 0)), sums, per);
    for (size_t i = 0; i < sums.size(); i++) {
        dataOf<float>(out)[i] = float(sums[i] / double(per));
    }
    return {};
}

// ---- activations and softmax ----

std::string prepareUnary(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 1, 1, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    if (in.type != out.type || elementCount(in.dims) != elementCount(out.dims)) {
        return "output must match the input";
    }
    // The softmax takes its depth from the last dimension, and asking an empty shape for its last
    // entry is undefined.
    if (node.desc->op == kOpSoftmax && in.dims.empty()) {
        return "softmax needs a rank of at least 1";
    }
    return {};
}

template <int Op>
static std::string evalUnaryFloat(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const float *x = dataOf<float>(in);
    float *y = dataOf<float>(out);
    // An activation looks at one value at a time, so the tensor is handled as a single row
    // whatever its shape.
    unaryFloatRow(Op, x, y, elementCount(in.dims));
    return {};
}

static std::string evalSoftmaxFloat(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const int32_t depth = in.dims.back();
    // A last dimension of 0 gives no rows, which avoids the division by zero and the read of x[0]
    // below.
    const int64_t rows = depth > 0 ? elementCount(in.dims) / depth : 0;
    const float beta = node.desc->options.beta;
    for (int64_t r = 0; r < rows; r++) {
        const float *x = dataOf<float>(in) + r * depth;
        float *y = dataOf<float>(out) + r * depth;
        // The row's maximum is subtracted before the exponential. Inputs of 1000 and 999 would
        // both overflow a float, but with a beta of 1 they become exp(0) = 1 and exp(-1) = 0.368,
        // and dividing by 1.368 gives 0.731 and 0.269. The largest value contributes 1, so for
        // finite inputs the sum is not zero.
        float m = x[0];
        for (int32_t i = 1; i < depth; i++) {
            m = std::max(m, x[i]);
        }
        float sum = 0.0f;
        for (int32_t i = 0; i < depth; i++) {
            y[i] = std::exp((x[i] - m) * beta);
            sum += y[i];
        }
        for (int32_t i = 0; i < depth; i++) {
            y[i] = y[i] / sum;
        }
    }
    return {};
}

// ---- bilinear resize ----

std::string prepareResize(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 2, 2, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &sz = input(ctx, node, 1), &out = output(ctx, node, 0);
    if (in.dims.size() != 4 || out.dims.size() != 4 || in.type != out.type) {
        return "input and output must be rank-4 tensors of one type";
    }
    if (sz.type != kTfLiteInt32 || !sz.constant || elementCount(sz.dims) != 2) {
        return "the size must be a constant int32 pair";
    }
    const int32_t *s = dataOf<int32_t>(sz);
    // The output must keep the batch and the channels and take its height from s[0] and its width
    // from s[1].
    if (out.dims != std::vector<int32_t>{in.dims[0], s[0], s[1], in.dims[3]}) {
        return "output " + dimsText(out.dims) + " does not match the size";
    }
    if (node.desc->options.alignCorners && node.desc->options.halfPixelCenters) {
        return "align_corners and half_pixel_centers exclude each other";
    }
    // An output without elements is still accepted, because then no source index is ever computed.
    if ((in.dims[1] <= 0 || in.dims[2] <= 0) && elementCount(out.dims) > 0) {
        return "the input has no rows or no columns to sample";
    }
    return {};
}

// Source coordinate, lower and upper source index of one output index.
void resizeCoord(int32_t o, int32_t inSize, int32_t outSize, const OpOptions &opt, float &pos, int32_t &lo,
                 int32_t &hi)
{
    // With aligned corners the first and last samples meet: 3 to 5 gives a scale of 2 / 4 = 0.5
    // and positions 0, 0.5, 1, 1.5 and 2. Without them the scale is 3 / 5 = 0.6. A single output
    // sample takes the second form, as the first would divide by zero.
    const float scale = (opt.alignCorners && outSize > 1) ? float(inSize - 1) / float(outSize - 1)
                                                          : float(inSize) / float(outSize);
    // Half-pixel centres can put a position outside the image. Going from 2 to 4, output 0 is at
    // 0.5 * 0.5 - 0.5 = -0.25 and output 1 at 0.25. The position is returned unclamped, but at
    // -0.25 both indices become 0, so the two neighbours are the same pixel.
    pos = opt.halfPixelCenters ? (float(o) + 0.5f) * scale - 0.5f : float(o) * scale;
    /* The neighbours are clamped into [0, inSize - 1] as floats, before the
     * conversion: a position outside int32's range (or NaN) converts to no
     * defined integer. Preparing refuses an input of no rows or columns. */
    auto clampIndex = [inSize](float v) {
        // The first test is written as a negation so that NaN, which fails every comparison, also
        // ends up at index 0.
        return !(v > 0.0f) ? 0 : v >= float(inSize - 1) ? inSize - 1 : int32_t(v);
    };
    lo = clampIndex(std::floor(pos));
    hi = clampIndex(std::ceil(pos));
}

static std::string evalResizeFloat(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const OpOptions &opt = node.desc->options;
    const int32_t n = in.dims[0], ih = in.dims[1], iw = in.dims[2], c = in.dims[3];
    const int32_t oh = out.dims[1], ow = out.dims[2];
    const float *x = dataOf<float>(in);
    float *y = dataOf<float>(out);
    for (int32_t b = 0; b < n; b++) {
        for (int32_t oy = 0; oy < oh; oy++) {
            float fy;
            int32_t y0, y1;
            // The row's coordinate holds for the whole output row, so it is computed once outside
            // the column loop.
            resizeCoord(oy, ih, oh, opt, fy, y0, y1);
            const float dy = fy - float(y0);
            for (int32_t ox = 0; ox < ow; ox++) {
                float fx;
                int32_t x0, x1;
                resizeCoord(ox, iw, ow, opt, fx, x0, x1);
                const float dx = fx - float(x0);
                // In the pointer names the first digit stands for the source row, y0 or y1, and
                // the second for the column, x0 or x1. Each points to the c channels of one pixel,
                // and all channels are blended with the same dy and dx.
                const float *p00 = x + ((size_t(b) * ih + y0) * iw + x0) * c;
                const float *p01 = x + ((size_t(b) * ih + y0) * iw + x1) * c;
                const float *p10 = x + ((size_t(b) * ih + y1) * iw + x0) * c;
                const float *p11 = x + ((size_t(b) * ih + y1) * iw + x1) * c;
                blendFloatRow(p00, p01, p10, p11, dy, dx, y + ((size_t(b) * oh + oy) * ow + ox) * c, c);
            }
        }
    }
    return {};
}

// ---- dequantize ----

// IEEE half to float, exactly.
static float halfToFloat(uint16_t h)
{
    // The sign moves from bit 15 to bit 31. It is kept in place rather than as 0 or 1, so it can
    // be combined directly with the other fields.
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exp = (h >> 10) & 0x1f, man = h & 0x3ff;
    uint32_t bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else { // subnormal: value = man * 2^-24
            // Subnormal halves have no implicit leading one, but they are ordinary numbers as
            // floats. The 10-bit mantissa fits a float exactly, so the scaling does not round, and
            // the smallest one, man = 1, is 2^-24.
            float f = std::ldexp(float(man), -24);
            return sign ? -f : f;
        }
    } else if (exp == 31) {
        // An exponent of all ones stays all ones, so infinities remain infinities (0x7c00 becomes
        // 0x7f800000) and a NaN keeps its mantissa bits.
        bits = sign | 0x7f800000u | (man << 13);
    } else {
        // The exponent bias changes from 15 to 127, hence the 112, and the mantissa grows from 10
        // to 23 bits, hence the shift by 13. 0xc100 has exponent 16 and mantissa 0x100, which
        // gives 0xc0200000, or -2.5.
        bits = sign | ((exp + 112) << 23) | (man << 13);
    }
    float f;
    // Copying the bytes is the defined way to read the bit pattern as a float; a pointer cast
    // would break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

static std::string prepareDequantize(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 1, 1, 1);
    if (!why.empty()) {
        return why;
    }
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    if (out.type != kTfLiteFloat32 || elementCount(in.dims) != elementCount(out.dims)) {
        return "the output must be float32 of the input's size";
    }
    // The evaluation applies one scale and one zero point to every element, so a tensor with a
    // scale per channel cannot be handled.
    if (in.type == kTfLiteUInt8 && in.desc->quantCount != 1) {
        return "uint8 input needs one per-tensor scale";
    }
    return {};
}

static std::string evalDequantize(Context &ctx, const PreparedNode &node)
{
    TfLiteTensor &in = input(ctx, node, 0), &out = output(ctx, node, 0);
    const int64_t n = elementCount(in.dims);
    float *y = dataOf<float>(out);
    // The kernel table registers this function for float16 and uint8 inputs only, so the other
    // branch can take the data as uint8.
    if (in.type == kTfLiteFloat16) {
        const uint8_t *h = in.data;
        for (int64_t i = 0; i < n; i++) {
            uint16_t v;
            // The two bytes are copied out because the data is a byte pointer, and this way the
            // read does not depend on its alignment.
            std::memcpy(&v, h + 2 * i, 2);
            y[i] = halfToFloat(v);
        }
    } else {
        const uint8_t *q = in.data;
        const float scale = in.desc->scale;
        const int32_t zp = in.desc->zeroPoint;
        for (int64_t i = 0; i < n; i++) {
            // The subtraction is done in int32 so that values below the zero point become
            // negative: 10 with a zero point of 128 and a scale of 0.5 gives -118 * 0.5 = -59.
            y[i] = float(int32_t(q[i]) - zp) * scale;
        }
    }
    return {};
}

// Fills the caller's array, which must have room for kFloatKernelCount rows, and returns how many
// were written. Each row ties an operator and a tensor type to a prepare and an eval function. The
// two belong together, since an eval function casts node.data to the type its partner stored.
size_t writeFloatKernels(Kernel *rows)
{
    size_t n = 0;
    rows[n++] = {kOpConv2D, kTfLiteFloat32, prepareConvFloat, evalConvFloat};
    rows[n++] = {kOpDepthwiseConv2D, kTfLiteFloat32, prepareDepthwiseFloat, evalDepthwiseFloat};
    rows[n++] = {kOpFullyConnected, kTfLiteFloat32, prepareFcFloat, evalFcFloat};
    rows[n++] = {kOpMaxPool2D, kTfLiteFloat32, preparePool, evalPoolFloat<true>};
    rows[n++] = {kOpAveragePool2D, kTfLiteFloat32, preparePool, evalPoolFloat<false>};
    rows[n++] = {kOpAdd, kTfLiteFloat32, prepareBinary, evalBinaryFloat<kOpAdd>};
    rows[n++] = {kOpSub, kTfLiteFloat32, prepareBinary, evalBinaryFloat<kOpSub>};
    rows[n++] = {kOpMul, kTfLiteFloat32, prepareBinary, evalBinaryFloat<kOpMul>};
    rows[n++] = {kOpReshape, kTfLiteFloat32, prepareCopy, evalCopy};
    rows[n++] = {kOpSqueeze, kTfLiteFloat32, prepareCopy, evalCopy};
    // Reshape, squeeze and pad also serve uint8 from here, because they move bytes without
    // interpreting them.
    rows[n++] = {kOpReshape, kTfLiteUInt8, prepareCopy, evalCopy};
    rows[n++] = {kOpSqueeze, kTfLiteUInt8, prepareCopy, evalCopy};
    rows[n++] = {kOpPad, kTfLiteFloat32, preparePad, evalPad};
    rows[n++] = {kOpPad, kTfLiteUInt8, preparePad, evalPad};
    rows[n++] = {kOpConcatenation, kTfLiteFloat32, prepareConcat, evalConcat};
    rows[n++] = {kOpMean, kTfLiteFloat32, prepareMean, evalMeanFloat};
    rows[n++] = {kOpRelu, kTfLiteFloat32, prepareUnary, evalUnaryFloat<kOpRelu>};
    rows[n++] = {kOpRelu6, kTfLiteFloat32, prepareUnary, evalUnaryFloat<kOpRelu6>};
    rows[n++] = {kOpReluN1To1, kTfLiteFloat32, prepareUnary, evalUnaryFloat<kOpReluN1To1>};
    rows[n++] = {kOpLogistic, kTfLiteFloat32, prepareUnary, evalUnaryFloat<kOpLogistic>};
    rows[n++] = {kOpHardSwish, kTfLiteFloat32, prepareUnary, evalUnaryFloat<kOpHardSwish>};
    rows[n++] = {kOpSoftmax, kTfLiteFloat32, prepareUnary, evalSoftmaxFloat};
    rows[n++] = {kOpResizeBilinear, kTfLiteFloat32, prepareResize, evalResizeFloat};
    // Dequantize is listed under the type of its input, as its output is float32 in both cases.
    rows[n++] = {kOpDequantize, kTfLiteFloat16, prepareDequantize, evalDequantize};
    rows[n++] = {kOpDequantize, kTfLiteUInt8, prepareDequantize, evalDequantize};
    // The table's storage is sized from this constant, so adding or removing a row above means
    // changing the constant with it.
    JOV_ASSERT(n == kFloatKernelCount);
    return n;
}

namespace {

// Both tables in search order, written once on first use into
// zero-initialised storage (static initialisation is thread safe).
struct KernelTable {
    Kernel rows[kFloatKernelCount + kQuantKernelCount];
    KernelTable()
    {
        // The quantized rows start right behind the float ones, so the float function has to run
        // first to supply the offset.
        size_t n = writeFloatKernels(rows);
        writeQuantKernels(rows + n);
    }
};

} // namespace

// Searches the rows in order and returns the first that matches both the operator and the type, or
// null when there is none. The pointer refers to the static table, so the caller must not free it
// and may keep it while the program runs.
const Kernel *findKernel(int32_t op, TfLiteType type)
{
    static const KernelTable table;
    for (const Kernel &k : table.rows) {
        if (k.op == op && k.type == type) {
            return &k;
        }
    }
    return nullptr;
}

} // namespace jovtflite
