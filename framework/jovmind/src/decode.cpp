/*
 * decode.cpp -- the runtime's decoding of detector outputs: the four-output
 * form is logged, the three-output form goes through soft non-maximum
 * suppression (nms.cpp) to at most ten detections, a single output is a
 * mask. Running the network is in runtime_run.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/log.h>

#include <climits>
#include <cstring>

using jovmind::TensorRef;
using jovmind::TensorSetRef;

namespace {

/* The detection settings of the runtime's decoding. */
constexpr int32_t kMaxDetections = 10;
constexpr float kLower = 0.0f;
constexpr float kUpper = 1.0f;
constexpr float kThreshold = 0.35f;
constexpr float kSigma = 0.15f;

/* The float at the indices, or 0 when the tensor does not hold one there
 * (every read is bounded by the tensor's own dimensions). */
float floatAt(JovTensor *t, int32_t n, const int32_t *indices)
{
    if (JovTensor_type(t) != JOVTENSOR_FLOAT || static_cast<uint32_t>(n) != JovTensor_rank(t)) {
        return 0.0f;
    }
    const void *at = JovTensor_data(t, n, indices);
    float value = 0.0f;
    if (at != nullptr) {
        std::memcpy(&value, at, sizeof(value));
    }
    return value;
}

/* Rows of a tensor of the given rank (its first dimension), else 0. */
uint32_t rowsOf(JovTensor *t, uint32_t rank)
{
    return JovTensor_rank(t) == rank ? JovTensor_dimension(t, 0) : 0;
}

/* Four outputs (boxes, classes, scores, count): logged, nothing returned.
 * Only rows that every one of the tensors holds are read. */
void logDetections(JovTensorSet *outputs)
{
    JovTensor *boxes = JovTensorSet_get(outputs, 0);
    JovTensor *classes = JovTensorSet_get(outputs, 1);
    JovTensor *scores = JovTensorSet_get(outputs, 2);
    JovTensor *count = JovTensorSet_get(outputs, 3);
    float first = 0.0f;
    if (JovTensor_type(count) == JOVTENSOR_FLOAT && JovTensor_data(count, 0, nullptr) != nullptr) {
        std::memcpy(&first, JovTensor_data(count, 0, nullptr), sizeof(first));
    }
    /* NaN and counts beyond int32 are cut here instead of cast. */
    int32_t n = !(first > 0.0f)             ? 0
                : first >= float(INT32_MAX) ? INT32_MAX
                                            : static_cast<int32_t>(first + 0.5f);
    JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "detector output: %d detected", n);
    bool boxRows = JovTensor_rank(boxes) == 2 && JovTensor_dimension(boxes, 1) >= 4;
    for (int32_t i = 0; i < n && boxRows && uint32_t(i) < JovTensor_dimension(boxes, 0) &&
                        uint32_t(i) < rowsOf(classes, 1) && uint32_t(i) < rowsOf(scores, 1);
         i++) {
        int32_t at[2] = {i, 0};
        float box[4];
        for (int32_t k = 0; k < 4; k++) {
            at[1] = k;
            box[k] = floatAt(boxes, 2, at);
        }
        float cls = floatAt(classes, 1, &i);
        int32_t classIndex =
            cls >= float(INT32_MIN) && cls < float(INT32_MAX) ? static_cast<int32_t>(cls + 0.5f) : 0;
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "Box #%d: (%f, %f, %f, %f) class: %d %s  score: %f",
                     i, double(box[0]), double(box[1]), double(box[2]), double(box[3]), classIndex, "???",
                     double(floatAt(scores, 1, &i)));
    }
}

/* Three outputs (boxes N x 4, class scores N x C, scores N): the soft-NMS
 * detections as {boxes, scores, class scores}, or null. */
JovTensorSet *suppress(JovTensorSet *outputs)
{
    JovTensor *boxes = JovTensorSet_get(outputs, 0);
    JovTensor *classScores = JovTensorSet_get(outputs, 1);
    JovTensor *scores = JovTensorSet_get(outputs, 2);
    int32_t boxCount = static_cast<int32_t>(rowsOf(boxes, 2));
    int32_t scoreCount = static_cast<int32_t>(rowsOf(scores, 1));
    if (boxCount != scoreCount || boxCount <= 0) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "got %d scores but %d boxes", scoreCount, boxCount);
        return nullptr;
    }
    /* A class-score row per score (one class: a plain vector). */
    uint32_t rank = JovTensor_rank(classScores);
    if ((rank != 1 && rank != 2) || JovTensor_dimension(classScores, 0) != uint32_t(scoreCount) ||
        JovTensor_type(classScores) != JOVTENSOR_FLOAT) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "got %u class score rows but %d scores",
                     JovTensor_dimension(classScores, 0), scoreCount);
        return nullptr;
    }
    int32_t scoreIndex[kMaxDetections], boxIndex[kMaxDetections];
    float score[kMaxDetections];
    int32_t k = JovMind_softNMS(boxes, nullptr, scores, kMaxDetections, kLower, kUpper, kThreshold, kSigma,
                                scoreIndex, boxIndex, score);
    if (k <= 0) {
        return nullptr;
    }
    int32_t classes = rank == 2 ? static_cast<int32_t>(JovTensor_dimension(classScores, 1)) : 1;
    TensorRef keptBoxes(JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, k, 4));
    TensorRef keptScores(JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, k));
    TensorRef keptClasses(JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, k, classes));
    TensorSetRef result(JovTensorSet_create());
    if (!keptBoxes || !keptScores || !keptClasses || !result) {
        return nullptr;
    }
    for (int32_t j = 0; j < k; j++) {
        for (int32_t c = 0; c < 4; c++) {
            int32_t from[2] = {boxIndex[j], c};
            *static_cast<float *>(JovTensor_data2(keptBoxes.get(), j, c)) = floatAt(boxes, 2, from);
        }
        *static_cast<float *>(JovTensor_data1(keptScores.get(), j)) = score[j];
        for (int32_t c = 0; c < classes; c++) {
            int32_t from[2] = {scoreIndex[j], c};
            *static_cast<float *>(JovTensor_data2(keptClasses.get(), j, c)) =
                floatAt(classScores, rank, from);
        }
    }
    if (JovTensorSet_append(result.get(), keptBoxes.get()) != 0 ||
        JovTensorSet_append(result.get(), keptScores.get()) != 0 ||
        JovTensorSet_append(result.get(), keptClasses.get()) != 0) {
        return nullptr;
    }
    return result.take();
}

/* One output of rank 2 or 3: a mask, handed on as it is. */
JovTensorSet *mask(JovTensorSet *outputs)
{
    JovTensor *t = JovTensorSet_get(outputs, 0);
    uint32_t rank = JovTensor_rank(t);
    if (rank != 2 && rank != 3) {
        return nullptr;
    }
    JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RUNTIME, "mask output: %ux%u %u layers", JovTensor_dimension(t, 0),
                 JovTensor_dimension(t, 1), rank == 3 ? JovTensor_dimension(t, 2) : 1u);
    TensorSetRef result(JovTensorSet_create());
    if (!result || JovTensorSet_append(result.get(), t) != 0) {
        return nullptr;
    }
    return result.take();
}

} // namespace

JovTensorSet *JovCNNRuntime_decodeDetections(JovCNNRuntime *runtime, JovTensor *tensor)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    TensorSetRef inputs(JovTensorSet_create());
    if (!inputs || JovTensorSet_append(inputs.get(), tensor) != 0) {
        return nullptr;
    }
    TensorSetRef outputs(JovCNNRuntime_execute(runtime, inputs.get()));
    size_t size = JovTensorSet_getSize(outputs.get());
    switch (size) {
    case 4:
        logDetections(outputs.get());
        return nullptr;
    case 3:
        return suppress(outputs.get());
    case 1:
        return mask(outputs.get());
    default:
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "unsupported number of outputs for detector (%ld)",
                     static_cast<long>(size));
        return nullptr;
    }
}
