/*
 * kernels_detection.cpp -- the custom operator TFLite_Detection_PostProcess
 * of SSD detectors: box decoding against anchors, per-class score
 * thresholds and non-maximum suppression, and the four outputs (boxes,
 * classes, scores, count).
 */
#include "kernel_util.h"

namespace jovtflite {

std::string prepareDetection(Context &, PreparedNode &)
{
    return "not implemented";
}

std::string evalDetection(Context &, const PreparedNode &)
{
    return "not implemented";
}

} // namespace jovtflite
