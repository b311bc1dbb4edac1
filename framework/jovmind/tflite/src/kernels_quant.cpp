/*
 * kernels_quant.cpp -- the uint8 (asymmetric, per-tensor) operator kernels
 * with the format's fixed-point requantisation, and the custom SSD
 * post-processing operator. The float32 kernels are in kernels_float.cpp.
 */
#include "kernel_util.h"

namespace jovtflite {

const Kernel kQuantKernels[] = {
    {kOpDetectionPostProcess, kTfLiteNoType, nullptr, nullptr},
};
const size_t kQuantKernelCount = 0;

}  // namespace jovtflite
