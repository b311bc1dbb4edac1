/*
 * kernel_util.h -- helpers the operator kernels share: tensor access,
 * arity and type checks, window geometry (SAME/VALID, strides, dilation)
 * and fused activation ranges. Only the kernels_*.cpp files include it.
 */
#ifndef JOVTFLITE_KERNEL_UTIL_H
#define JOVTFLITE_KERNEL_UTIL_H

#include "tfl_internal.h"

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

template <typename T> inline T *dataOf(TfLiteTensor &t)
{
    return reinterpret_cast<T *>(t.data);
}

// "" when the node has between minIn and maxIn inputs (the first minIn
// present) and exactly outs outputs.
inline std::string checkArity(const PreparedNode &n, size_t minIn, size_t maxIn, size_t outs)
{
    const auto &d = *n.desc;
    if (d.inputs.size() < minIn || d.inputs.size() > maxIn || d.outputs.size() != outs)
        return "wrong number of inputs or outputs";
    for (size_t i = 0; i < minIn; i++)
        if (d.inputs[i] < 0)
            return "a required input is missing";
    return {};
}

inline std::string dimsText(const std::vector<int32_t> &d)
{
    std::string s = "[";
    for (size_t i = 0; i < d.size(); i++)
        s += (i ? "," : "") + std::to_string(d[i]);
    return s + "]";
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
    case Activation::None: return true;
    case Activation::Relu: lo = 0.0f; return true;
    case Activation::ReluN1To1: lo = -1.0f; hi = 1.0f; return true;
    case Activation::Relu6: lo = 0.0f; hi = 6.0f; return true;
    default: return false;
    }
}

inline float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Kernel tables of the two files.
extern const Kernel kFloatKernels[];
extern const size_t kFloatKernelCount;
extern const Kernel kQuantKernels[];
extern const size_t kQuantKernelCount;

}  // namespace jovtflite

#endif /* JOVTFLITE_KERNEL_UTIL_H */
