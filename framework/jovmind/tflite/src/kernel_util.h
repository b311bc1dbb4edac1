/*
 * kernel_util.h -- helpers the operator kernels share: tensor access,
 * arity and type checks, window geometry (SAME/VALID, strides, dilation)
 * and fused activation ranges. Only the kernels_*.cpp files include it.
 */
#ifndef JOVTFLITE_KERNEL_UTIL_H
#define JOVTFLITE_KERNEL_UTIL_H

#include "gemm.h"
#include "tfl_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace jovtflite {

// The interpreter tensor of the node's i-th input (the node was checked to
// have it) and of its i-th output.
inline TfLiteTensor &input(Context &ctx, const PreparedNode &n, size_t i)
{
    return (*ctx.tensors)[n.desc->inputs[i]];
}
inline TfLiteTensor &output(Context &ctx, const PreparedNode &n, size_t i)
{
    return (*ctx.tensors)[n.desc->outputs[i]];
}
// Whether the optional input i is present.
inline bool hasInput(const PreparedNode &n, size_t i)
{
    return i < n.desc->inputs.size() && n.desc->inputs[i] >= 0;
}

template <typename T>
inline T *dataOf(TfLiteTensor &t)
{
    return reinterpret_cast<T *>(t.data);
}

// "" when the node has between minIn and maxIn inputs (the first minIn
// present) and exactly outs outputs.
inline std::string checkArity(const PreparedNode &n, size_t minIn, size_t maxIn, size_t outs)
{
    const auto &d = *n.desc;
    if (d.inputs.size() < minIn || d.inputs.size() > maxIn || d.outputs.size() != outs) {
        return "wrong number of inputs or outputs";
    }
    for (size_t i = 0; i < minIn; i++) {
        if (d.inputs[i] < 0) {
            return "a required input is missing";
        }
    }
    return {};
}

inline std::string dimsText(const std::vector<int32_t> &d)
{
    std::string s = "[";
    for (size_t i = 0; i < d.size(); i++) {
        if (i) {
            s.push_back(',');
        }
        s.append(std::to_string(d[i]));
    }
    s.push_back(']');
    return s;
}

// Output size and leading padding of one window dimension.
struct Window {
    int32_t out = 0, pad = 0;
};
inline Window windowDim(int32_t in, int32_t filter, int32_t stride, int32_t dilation, bool same)
{
    Window w;
    const int64_t eff = int64_t(filter - 1) * dilation + 1;
    if (same) {
        w.out = static_cast<int32_t>((in + int64_t(stride) - 1) / stride);
        const int64_t total = std::max<int64_t>(0, int64_t(w.out - 1) * stride + eff - in);
        w.pad = static_cast<int32_t>(total / 2);
    } else {
        w.out = in >= eff ? static_cast<int32_t>((in - eff + stride) / stride) : 0;
        w.pad = 0;
    }
    return w;
}

// The float range of a fused activation; false for activations that are
// not supported (TANH, SIGN_BIT).
inline bool activationRange(Activation a, float &lo, float &hi)
{
    lo = -std::numeric_limits<float>::infinity();
    hi = std::numeric_limits<float>::infinity();
    switch (a) {
    case Activation::None:
        return true;
    case Activation::Relu:
        lo = 0.0f;
        return true;
    case Activation::ReluN1To1:
        lo = -1.0f;
        hi = 1.0f;
        return true;
    case Activation::Relu6:
        lo = 0.0f;
        hi = 6.0f;
        return true;
    default:
        return false;
    }
}

inline float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Geometry and prepared weights of a convolution (float or uint8).
struct ConvData {
    int32_t n = 0, ih = 0, iw = 0, ic = 0, oh = 0, ow = 0, oc = 0, kh = 0, kw = 0;
    Window wy, wx;
    std::vector<float> weights; // float depthwise: [kh][kw][oc]
    std::vector<float> bias; // float: oc entries (zeros without a bias), convolution: padded to whole panels
    std::vector<float> panels; // float convolution: weight panels (gemm.h)
    std::vector<int32_t> qweights; // uint8 depthwise: weights minus their zero point, [kh][kw][oc]
    std::vector<int16_t> qpanels; // uint8 convolution: weight panels minus their zero point (gemm.h)
    std::vector<int32_t> qbias; // uint8: int32 bias, convolution: padded to whole panels
    int32_t multiplier = 0, shift = 0; // uint8 requantisation
    int32_t inZero = 0, outZero = 0, qmin = 0, qmax = 255;
    float lo = 0, hi = 0;
};

struct PoolData {
    int32_t n = 0, ih = 0, iw = 0, c = 0, oh = 0, ow = 0;
    Window wy, wx;
    float lo = 0, hi = 0;
};

constexpr int kMaxBroadcastRank = 6;

// Strides of two inputs broadcast to the output shape (0 along broadcast
// dimensions), all padded to kMaxBroadcastRank dimensions.
struct Broadcast {
    int64_t dims[kMaxBroadcastRank];
    int64_t sa[kMaxBroadcastRank], sb[kMaxBroadcastRank];
    bool same = false;
};

struct BinaryData {
    Broadcast bc;
    float lo = 0, hi = 0;
};

struct MeanData {
    std::vector<int32_t> dims; // input dims
    std::vector<bool> reduced;
};

// Shared preparation steps (kernels_float.cpp).
std::string prepareConvGeometry(Context &ctx, PreparedNode &node, ConvData &d, bool depthwise);
std::string preparePool(Context &ctx, PreparedNode &node);
std::string prepareBinary(Context &ctx, PreparedNode &node);
std::string prepareConcat(Context &ctx, PreparedNode &node);
std::string prepareMean(Context &ctx, PreparedNode &node);
std::string prepareUnary(Context &ctx, PreparedNode &node);
std::string prepareResize(Context &ctx, PreparedNode &node);
void resizeCoord(int32_t o, int32_t inSize, int32_t outSize, const OpOptions &opt, float &pos, int32_t &lo,
                 int32_t &hi);

// Calls row(out index, a index, b index) for every innermost row of the
// output in order: the row has bc.dims[5] elements, its a and b elements
// bc.sa[5] and bc.sb[5] apart.
template <typename F>
void forEachBroadcastRow(const Broadcast &bc, F &&row)
{
    // An output with no elements has nothing to walk, however large its
    // other dimensions (they could make the loops below run for ever).
    for (int64_t d : bc.dims) {
        if (d <= 0) {
            return;
        }
    }
    int64_t o = 0;
    for (int64_t i0 = 0; i0 < bc.dims[0]; i0++) {
        for (int64_t i1 = 0; i1 < bc.dims[1]; i1++) {
            for (int64_t i2 = 0; i2 < bc.dims[2]; i2++) {
                for (int64_t i3 = 0; i3 < bc.dims[3]; i3++) {
                    for (int64_t i4 = 0; i4 < bc.dims[4]; i4++) {
                        const int64_t ba =
                            i0 * bc.sa[0] + i1 * bc.sa[1] + i2 * bc.sa[2] + i3 * bc.sa[3] + i4 * bc.sa[4];
                        const int64_t bb =
                            i0 * bc.sb[0] + i1 * bc.sb[1] + i2 * bc.sb[2] + i3 * bc.sb[3] + i4 * bc.sb[4];
                        row(o, ba, bb);
                        o += bc.dims[5];
                    }
                }
            }
        }
    }
}

// Calls f(out index, a index, b index) for every output element in order.
template <typename F>
void forEachBroadcast(const Broadcast &bc, F &&f)
{
    forEachBroadcastRow(bc, [&](int64_t o, int64_t ba, int64_t bb) {
        for (int64_t i5 = 0; i5 < bc.dims[5]; i5++) {
            f(o + i5, ba + i5 * bc.sa[5], bb + i5 * bc.sb[5]);
        }
    });
}

// Sums every element of the input into its output slot (in input order),
// then divides by the number of elements that went into each slot.
template <typename In>
void meanAccumulate(const MeanData &d, const In *in, std::vector<double> &sums, int64_t &per)
{
    const int32_t rank = int32_t(d.dims.size());
    std::vector<int64_t> idx(rank, 0);
    per = 1;
    for (int32_t k = 0; k < rank; k++) {
        if (d.reduced[k]) {
            per *= d.dims[k];
        }
    }
    const int64_t total = elementCount(d.dims);
    for (int64_t i = 0; i < total; i++) {
        int64_t o = 0;
        for (int32_t k = 0; k < rank; k++) {
            if (!d.reduced[k]) {
                o = o * d.dims[k] + idx[k];
            }
        }
        sums[o] += double(in[i]);
        for (int32_t k = rank - 1; k >= 0; k--) {
            if (++idx[k] < d.dims[k]) {
                break;
            }
            idx[k] = 0;
        }
    }
}

// The taps of one output channel of a (not depthwise) convolution, the
// product's inner dimension: kh x kw x ic, which preparation keeps within
// int32 (0 without input channels, however large the window).
inline int32_t convTaps(const ConvData &d)
{
    return static_cast<int32_t>(int64_t(d.kh) * d.kw * d.ic);
}

// Whether a convolution reads its input as the product's matrix directly
// (1x1 filter, stride 1, no padding): one row of channels per pixel.
inline bool convIsPointwise(const ConvData &d, const OpOptions &o)
{
    return d.kh == 1 && d.kw == 1 && o.strideH == 1 && o.strideW == 1 && d.oh == d.ih && d.ow == d.iw;
}

// Copies the input patches of pixels p0..p1-1 into rows of kh * kw * ic
// values in (ky, kx, channel) order (each value minus offset), the taps
// outside the image as pad.
template <typename In, typename Out>
void gatherPatches(const ConvData &d, const OpOptions &o, const In *in, int64_t p0, int64_t p1, Out offset,
                   Out pad, Out *rows, int64_t ld)
{
    for (int64_t p = p0; p < p1; p++) {
        const int32_t b = int32_t(p / (int64_t(d.oh) * d.ow));
        const int32_t oy = int32_t(p / d.ow % d.oh), ox = int32_t(p % d.ow);
        Out *row = rows + (p - p0) * ld;
        for (int32_t ky = 0; ky < d.kh; ky++) {
            const int32_t iy = oy * o.strideH - d.wy.pad + ky * o.dilationH;
            for (int32_t kx = 0; kx < d.kw; kx++, row += d.ic) {
                const int32_t ix = ox * o.strideW - d.wx.pad + kx * o.dilationW;
                if (iy < 0 || iy >= d.ih || ix < 0 || ix >= d.iw) {
                    std::fill(row, row + d.ic, pad);
                    continue;
                }
                const In *px = in + ((size_t(b) * d.ih + iy) * d.iw + ix) * d.ic;
                for (int32_t c = 0; c < d.ic; c++) {
                    row[c] = Out(Out(px[c]) - offset);
                }
            }
        }
    }
}

// The work of a convolution as units of up to kConvRows pixels times
// groups of weight panels: channels are split too when there are few
// pixels (the last layers), so threads still share the work.
constexpr int64_t kConvRows = 48;
struct ConvUnits {
    int64_t pixels = 0, rowBlocks = 0;
    int32_t panels = 0, perGroup = 0, groups = 0;
};
inline ConvUnits convUnits(const ConvData &d)
{
    ConvUnits u;
    u.pixels = int64_t(d.n) * d.oh * d.ow;
    u.rowBlocks = (u.pixels + kConvRows - 1) / kConvRows;
    u.panels = (d.oc + kPanel - 1) / kPanel;
    u.perGroup = u.rowBlocks >= 8 ? u.panels : std::min(u.panels, 4);
    u.groups = (u.panels + u.perGroup - 1) / u.perGroup;
    return u;
}

// Kernel tables of the two files. Each writes its rows (kFloatKernelCount
// or kQuantKernelCount of them) from rows on and answers their count; the
// rows are written by code because a constant table of function addresses
// is rewritten by the loader at every start of the program.
constexpr size_t kFloatKernelCount = 25;
constexpr size_t kQuantKernelCount = 19;
size_t writeFloatKernels(Kernel *rows);
size_t writeQuantKernels(Kernel *rows);

} // namespace jovtflite

#endif /* JOVTFLITE_KERNEL_UTIL_H */
