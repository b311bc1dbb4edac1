/*
 * kernels_detection.cpp -- the custom operator TFLite_Detection_PostProcess
 * of SSD detectors (float32): box decoding against the anchors, per-box or
 * per-class non-maximum suppression above the score threshold, and the four
 * outputs (boxes as ymin, xmin, ymax, xmax; classes; scores; count), the
 * unused entries left zero.
 */
#include "kernel_util.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace jovtflite {

namespace {

// Turns raw detector outputs into a fixed-size list of boxes. prepareDetection runs first: it
// checks tensor shapes and options and leaves a DetectionData on the node, whose sizes
// evalDetection then relies on for its indexing. evalDetection decodes one corner-form box per
// anchor, picks survivors with suppress, which compares boxes through iou, and collects them in
// one list that is finally written to the outputs. The two suppression modes differ in how they
// fill that list and in what the reported count means.
struct Box {
    float ymin, xmin, ymax, xmax;
};

struct DetectionData {
    int32_t anchors = 0, classes = 0, columns = 0; // columns: classes + background
};

// Intersection over union, from 0 to 1. Boxes (0,0,2,2) and (1,0,3,2) have area 4 each and share
// 2, giving 2 / (4 + 4 - 2) = 0.33. A box without positive area yields 0, so it neither suppresses
// nor is suppressed, and the divisor stays above zero.
float iou(const Box &a, const Box &b)
{
    const float areaA = (a.ymax - a.ymin) * (a.xmax - a.xmin);
    const float areaB = (b.ymax - b.ymin) * (b.xmax - b.xmin);
    if (areaA <= 0.0f || areaB <= 0.0f) {
        return 0.0f;
    }
    const float ymin = std::max(a.ymin, b.ymin), xmin = std::max(a.xmin, b.xmin);
    const float ymax = std::min(a.ymax, b.ymax), xmax = std::min(a.xmax, b.xmax);
    // Disjoint boxes give negative extents; clamping each one separately keeps two negatives from
    // multiplying into a positive overlap.
    const float inter = std::max(ymax - ymin, 0.0f) * std::max(xmax - xmin, 0.0f);
    return inter / (areaA + areaB - inter);
}

// Greedy suppression: candidates above the threshold in decreasing score
// order (ties by index), each kept unless it overlaps a kept one by more
// than the IoU threshold; at most limit indices.
std::vector<int32_t> suppress(const std::vector<Box> &boxes, const std::vector<float> &scores,
                              float threshold, float iouThreshold, int32_t limit)
{
    std::vector<int32_t> order;
    for (int32_t i = 0; i < int32_t(scores.size()); i++) {
        if (scores[i] >= threshold) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return scores[a] > scores[b]; });
    std::vector<int32_t> kept;
    for (int32_t i : order) {
        if (int32_t(kept.size()) >= limit) {
            break;
        }
        bool keep = true;
        // Only kept boxes suppress others: a candidate dropped earlier has no say, even if it
        // overlaps this one.
        for (int32_t k : kept) {
            if (iou(boxes[i], boxes[k]) > iouThreshold) {
                keep = false;
                break;
            }
        }
        if (keep) {
            kept.push_back(i);
        }
    }
    return kept;
}

} // namespace

std::string prepareDetection(Context &ctx, PreparedNode &node)
{
    std::string why = checkArity(node, 3, 3, 4);
    if (!why.empty()) {
        return why;
    }
    const OpOptions &o = node.desc->options;
    TfLiteTensor &enc = input(ctx, node, 0), &cls = input(ctx, node, 1), &anc = input(ctx, node, 2);
    if (enc.type != kTfLiteFloat32 || cls.type != kTfLiteFloat32 || anc.type != kTfLiteFloat32) {
        return "only float32 inputs are supported";
    }
    // Only a batch of one is accepted. An encoding may carry more than 4 values per box;
    // evaluation steps over the extras.
    if (enc.dims.size() != 3 || cls.dims.size() != 3 || anc.dims.size() != 2 || enc.dims[0] != 1 ||
        cls.dims[0] != 1 || enc.dims[2] < 4 || anc.dims[1] != 4 || enc.dims[1] != anc.dims[0] ||
        cls.dims[1] != anc.dims[0]) {
        return "box encodings, class scores and anchors do not fit";
    }
    auto d = std::make_shared<DetectionData>();
    d->anchors = anc.dims[0];
    d->columns = cls.dims[2];
    d->classes = o.numClasses;
    // One extra score column is allowed for the background: with 90 classes, 90 or 91 columns
    // pass.
    if (o.numClasses < 1 || d->columns < o.numClasses || d->columns > o.numClasses + 1) {
        return "num_classes does not fit the class scores";
    }
    // The scales are divisors in the decoding, and the limits of at least 1 guarantee every box
    // has a best class to look up.
    if (o.maxDetections < 1 || o.maxClassesPerDetection < 1 || o.detectionsPerClass < 1 || o.yScale == 0.0f ||
        o.xScale == 0.0f || o.hScale == 0.0f || o.wScale == 0.0f) {
        return "invalid options";
    }
    const int32_t k = std::min(o.maxClassesPerDetection, o.numClasses);
    // Per-class mode reports one class per entry, the other mode k entries per box, so 10
    // detections with k = 3 need 30 rows. The 64-bit product lets the range check below see an
    // overflow.
    const int64_t total = o.useRegularNms ? o.maxDetections : int64_t(o.maxDetections) * k;
    if (total > INT32_MAX) {
        return "invalid options";
    }
    const int32_t rows = int32_t(total);
    const std::vector<int32_t> want[4] = {{1, rows, 4}, {1, rows}, {1, rows}, {1}};
    for (int i = 0; i < 4; i++) {
        TfLiteTensor &t = output(ctx, node, i);
        // Element counts are compared, not shapes, so a differently shaped output of the right
        // size passes. Evaluation writes without bounds checks and depends on this.
        if (t.type != kTfLiteFloat32 || elementCount(t.dims) != elementCount(want[i])) {
            return "output " + std::to_string(i) + " should be float32 " + dimsText(want[i]);
        }
    }
    node.data = d;
    return {};
}

std::string evalDetection(Context &ctx, const PreparedNode &node)
{
    const DetectionData &d = *static_cast<const DetectionData *>(node.data.get());
    const OpOptions &o = node.desc->options;
    TfLiteTensor &encT = input(ctx, node, 0);
    const float *enc = dataOf<float>(encT), *cls = dataOf<float>(input(ctx, node, 1));
    const float *anc = dataOf<float>(input(ctx, node, 2));
    const int32_t stride = encT.dims[2];
    std::vector<Box> boxes(d.anchors);
    for (int32_t i = 0; i < d.anchors; i++) {
        const float *e = enc + size_t(i) * stride, *a = anc + size_t(i) * 4;
        // Anchors hold centre y, centre x, height, width. With yScale 10, e[0] = 1 and an anchor
        // centre 0.5 and height 0.4, yc = 0.1 * 0.4 + 0.5 = 0.54; e[2] = 0 gives h2 = 0.2, so the
        // box spans 0.34 to 0.74.
        const float yc = e[0] / o.yScale * a[2] + a[0];
        const float xc = e[1] / o.xScale * a[3] + a[1];
        const float h2 = std::exp(e[2] / o.hScale) * a[2] * 0.5f;
        const float w2 = std::exp(e[3] / o.wScale) * a[3] * 0.5f;
        boxes[i] = {yc - h2, xc - w2, yc + h2, xc + w2};
    }
    const int32_t offset = d.columns - d.classes; // 1 with a background column
    float *outBoxes = dataOf<float>(output(ctx, node, 0));
    float *outClasses = dataOf<float>(output(ctx, node, 1));
    float *outScores = dataOf<float>(output(ctx, node, 2));
    std::memset(outBoxes, 0, output(ctx, node, 0).bytes);
    std::memset(outClasses, 0, output(ctx, node, 1).bytes);
    std::memset(outScores, 0, output(ctx, node, 2).bytes);
    struct Detection {
        int32_t box, cls;
        float score;
    };
    std::vector<Detection> found;
    std::vector<float> scores(d.anchors);
    size_t count = 0; // per class: detections; per box: boxes (each with its k classes)
    if (d.anchors == 0) {
        // Nothing to find. The loops below would still walk every class, and
        // the class count of an empty score tensor is bounded only by the
        // options.
    } else if (o.useRegularNms) {
        for (int32_t c = 0; c < d.classes; c++) {
            for (int32_t i = 0; i < d.anchors; i++) {
                scores[i] = cls[size_t(i) * d.columns + c + offset];
            }
            // Suppression runs within one class, so the same box can be reported again under
            // another class.
            for (int32_t i :
                 suppress(boxes, scores, o.nmsScoreThreshold, o.nmsIouThreshold, o.detectionsPerClass)) {
                found.push_back({i, c, scores[i]});
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Detection &a, const Detection &b) { return a.score > b.score; });
        if (int32_t(found.size()) > o.maxDetections) {
            found.resize(o.maxDetections);
        }
        count = found.size();
    } else {
        // Must match the k of the preparation, which sized the outputs for it.
        const int32_t k = std::min(o.maxClassesPerDetection, d.classes);
        std::vector<std::vector<int32_t>> best(d.anchors);
        std::vector<int32_t> idx(d.classes);
        for (int32_t i = 0; i < d.anchors; i++) {
            const float *row = cls + size_t(i) * d.columns + offset;
            std::iota(idx.begin(), idx.end(), 0);
            std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) { return row[a] > row[b]; });
            best[i].assign(idx.begin(), idx.begin() + k);
            // The top class score alone decides whether the box survives; its other k - 1 classes
            // are reported even when they score below the threshold.
            scores[i] = row[best[i][0]];
        }
        for (int32_t i : suppress(boxes, scores, o.nmsScoreThreshold, o.nmsIouThreshold, o.maxDetections)) {
            for (int32_t c : best[i]) {
                found.push_back({i, c, cls[size_t(i) * d.columns + c + offset]});
            }
            count++;
        }
    }
    for (size_t n = 0; n < found.size(); n++) {
        const Box &b = boxes[found[n].box];
        outBoxes[4 * n + 0] = b.ymin;
        outBoxes[4 * n + 1] = b.xmin;
        outBoxes[4 * n + 2] = b.ymax;
        outBoxes[4 * n + 3] = b.xmax;
        outClasses[n] = float(found[n].cls);
        outScores[n] = found[n].score;
    }
    *dataOf<float>(output(ctx, node, 3)) = float(count);
    return {};
}

} // namespace jovtflite
