/*
 * nms.cpp -- soft non-maximum suppression over scored boxes, its tensor-set
 * form and the "nms" layer class (parameters, payload, forward). The anchor
 * grid that detector networks pair with it is in ssdanchors.cpp, the
 * runtime's decoding of detector outputs in decode.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using jovmind::MatrixSetRef;
using jovmind::MemBlock;
using jovmind::TensorRef;
using jovmind::TensorSetRef;

namespace {

/* One kept score: its anchor's box and area, the score as it decays, and
 * where it stands. pos is the candidate's place in the list of all
 * candidates (every score >= 0, in index order) as the selection's swaps
 * move it; ties between equal scores go to the lower place. */
struct Candidate {
    float box[4];
    float area;
    float score;
    int32_t scoreIndex;
    int32_t anchorIndex;
    int32_t pos;
};

/* The validated inputs: strided views of the box rows and the scores. */
struct NmsInput {
    const uint8_t *boxes;
    size_t boxPitch; /* bytes from one box row to the next */
    size_t valuePitch; /* bytes from one box value to the next */
    const uint8_t *scores;
    size_t scorePitch;
    int32_t anchors;
    int32_t count; /* S */
    int32_t perAnchor; /* u */

    float score(int32_t j) const
    {
        float s;
        std::memcpy(&s, scores + size_t(j) * scorePitch, sizeof(s));
        return s;
    }
    void box(int32_t a, float out[4]) const
    {
        const uint8_t *row = boxes + size_t(a) * boxPitch;
        for (int k = 0; k < 4; k++) {
            std::memcpy(&out[k], row + size_t(k) * valuePitch, sizeof(float));
        }
    }
};

bool isFloatTensor(JovTensor *t, uint32_t rank)
{
    return t != nullptr && JovTensor_rank(t) == rank && JovTensor_type(t) == JOVTENSOR_FLOAT &&
           JovTensor_data(t, 0, nullptr) != nullptr;
}

/* Checks boxes, classes and scores; false (logged where the message says
 * what is wrong) when they cannot be read as one detection problem. */
bool readInput(JovTensor *boxes, JovTensor *classes, JovTensor *scores, NmsInput &in)
{
    if (!isFloatTensor(boxes, 2)) {
        return false;
    }
    if (JovTensor_dimension(boxes, 1) != 4) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_NMS, "invalid SSD boxes (expected 4 but got %u)",
                     JovTensor_dimension(boxes, 1));
        return false;
    }
    uint32_t a = JovTensor_dimension(boxes, 0);
    if (a == 0 || a > INT32_MAX || !isFloatTensor(scores, 1)) {
        return false;
    }
    uint32_t s = JovTensor_dimension(scores, 0);
    if (classes != nullptr && (JovTensor_rank(classes) != 1 || JovTensor_dimension(classes, 0) != s)) {
        return false;
    }
    if (s > INT32_MAX || (s != a && !(a < s && s % a == 0))) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_NMS, "invalid %u scores with %u anchors", s, a);
        return false;
    }
    in.boxes = static_cast<const uint8_t *>(JovTensor_data(boxes, 0, nullptr));
    in.boxPitch = JovTensor_pitch(boxes, 0);
    in.valuePitch = JovTensor_pitch(boxes, 1);
    in.scores = static_cast<const uint8_t *>(JovTensor_data(scores, 0, nullptr));
    in.scorePitch = JovTensor_pitch(scores, 0);
    in.anchors = static_cast<int32_t>(a);
    in.count = static_cast<int32_t>(s);
    in.perAnchor = static_cast<int32_t>(s / a);
    return true;
}

/* The output arrays; each may be null. */
struct NmsOutput {
    int32_t *scoreIndex;
    int32_t *anchorIndex;
    float *score;

    void emit(int32_t k, const Candidate &c) const
    {
        if (scoreIndex != nullptr) {
            scoreIndex[k] = c.scoreIndex;
        }
        if (anchorIndex != nullptr) {
            anchorIndex[k] = c.anchorIndex;
        }
        if (score != nullptr) {
            score[k] = c.score;
        }
    }
};

/* Collects the candidates that pass keep(score) into list (room for every
 * score) and returns how many; total gets the number of all candidates. */
template <class Keep>
int32_t collect(const NmsInput &in, Candidate *list, int32_t &total, Keep keep)
{
    int32_t kept = 0;
    total = 0;
    for (int32_t j = 0; j < in.count; j++) {
        float s = in.score(j);
        if (!(s >= 0.0f)) {
            continue; /* negative and NaN scores are no candidates */
        }
        if (keep(s)) {
            Candidate &c = list[kept++];
            c.anchorIndex = j / in.perAnchor;
            in.box(c.anchorIndex, c.box);
            c.area = (c.box[2] - c.box[0]) * (c.box[3] - c.box[1]);
            c.score = s;
            c.scoreIndex = j;
            c.pos = total;
        }
        total++;
    }
    return kept;
}

/* The IoU of two candidates into v; false when the boxes do not overlap on
 * an axis or their union is not positive. */
inline bool overlapRatio(const Candidate &a, const Candidate &b, float &v)
{
    float lo0 = std::max(a.box[0], b.box[0]), hi0 = std::min(a.box[2], b.box[2]);
    float lo1 = std::max(a.box[1], b.box[1]), hi1 = std::min(a.box[3], b.box[3]);
    if (!(lo0 < hi0) || !(lo1 < hi1)) {
        return false;
    }
    float inter = (hi0 - lo0) * (hi1 - lo1);
    float uni = a.area + b.area - inter;
    if (!(uni > 0.0f)) {
        return false;
    }
    v = inter / uni;
    return true;
}

/* The score s of a box overlapping a chosen one with IoU v. The bounds
 * 0.99 and 0.01 are compared in double on the single-precision v. */
inline float decayed(float s, float v, float sigma)
{
    if (sigma > 0.0f) {
        if (static_cast<double>(v) < 0.99) {
            float q = v / (1.0f - v);
            return s * std::exp(-(q * q) / sigma);
        }
        return s * (1.0f - v);
    }
    if (sigma < 0.0f) {
        return static_cast<double>(v) >= 0.01 ? 0.0f : s;
    }
    return s * (1.0f - v); /* zero or NaN sigma: linear */
}

/* Sort mode: the kept candidates (all at least threshold) by descending
 * score, equal scores in index order; at most limit emitted. */
int32_t sortMode(Candidate *list, int32_t kept, int32_t limit, const NmsOutput &out)
{
    int32_t n = std::min(kept, limit);
    std::partial_sort(list, list + n, list + kept, [](const Candidate &x, const Candidate &y) {
        return x.score > y.score || (x.score == y.score && x.scoreIndex < y.scoreIndex);
    });
    for (int32_t k = 0; k < n; k++) {
        out.emit(k, list[k]);
    }
    return n;
}

/* Whether candidate c comes before b in the choice: a higher score, or an
 * equal one at a lower place. */
inline bool chosenBefore(const Candidate &c, const Candidate &b)
{
    return c.score > b.score || (c.score == b.score && c.pos < b.pos);
}

/* Soft mode over the kept candidates (those not below threshold: a score
 * never grows, so the others can never be chosen and only hold their places
 * in the list). Each step emits the highest score (the lowest place among
 * equal ones) and swaps it into place k as the full list would, then one
 * pass decays the rest, drops those that fell below threshold and finds
 * the next choice and the occupant of place k + 1. total is the number of
 * all candidates. */
int32_t softMode(Candidate *list, int32_t kept, int32_t total, int32_t limit, float threshold, float sigma,
                 const NmsOutput &out)
{
    int32_t best = -1, occupant = -1;
    for (int32_t i = 0; i < kept; i++) {
        if (best < 0 || chosenBefore(list[i], list[best])) {
            best = i;
        }
        if (list[i].pos == 0) {
            occupant = i;
        }
    }
    int32_t emitted = 0;
    for (int32_t k = 0; emitted < limit && kept > 0; k++) {
        JOV_ASSERT(best >= 0 && !(list[best].score < threshold));
        const Candidate chosen = list[best];
        out.emit(emitted++, chosen);
        if (occupant >= 0) {
            list[occupant].pos = chosen.pos; /* the swap into place k */
        }
        list[best] = list[--kept];
        if (k + 1 >= total) {
            break;
        }
        best = occupant = -1;
        for (int32_t i = 0; i < kept;) {
            Candidate &c = list[i];
            float v;
            if (overlapRatio(chosen, c, v)) {
                c.score = decayed(c.score, v, sigma);
                if (c.score < threshold) {
                    c = list[--kept]; /* unvisited: looked at next */
                    continue;
                }
            }
            if (best < 0 || chosenBefore(c, list[best])) {
                best = i;
            }
            if (c.pos == k + 1) {
                occupant = i;
            }
            i++;
        }
    }
    return emitted;
}

} // namespace

int32_t JovMind_softNMS(JovTensor *boxes, JovTensor *classes, JovTensor *scores, int32_t max_count,
                        float lower, float upper, float threshold, float sigma, int32_t *out_score_index,
                        int32_t *out_anchor_index, float *out_score)
{
    NmsInput in{};
    if (!readInput(boxes, classes, scores, in) || max_count <= 0) {
        return 0;
    }
    MemBlock<Candidate> list(static_cast<Candidate *>(JovMem_malloc(sizeof(Candidate) * size_t(in.count))));
    if (!list) {
        return 0;
    }
    const NmsOutput out{out_score_index, out_anchor_index, out_score};
    bool sorting = std::max(lower, 0.0f) >= std::min(upper, 1.0f);
    int32_t total = 0;
    int32_t kept = sorting
                       ? collect(in, list.get(), total, [threshold](float s) { return s >= threshold; })
                       : collect(in, list.get(), total, [threshold](float s) { return !(s < threshold); });
    int32_t limit = std::min(max_count, total);
    int32_t n = sorting ? sortMode(list.get(), kept, limit, out)
                        : softMode(list.get(), kept, total, limit, threshold, sigma, out);
    JOV_ASSERT(n >= 0 && n <= max_count);
    return n;
}

/* ---- the tensor-set form ---- */

namespace {

/* A new n x width tensor of the source's type whose row r is the source's
 * row rows[r]; null on failure. */
JovTensor *gatherRows(JovTensor *source, const int32_t *rows, int32_t n)
{
    int32_t type = JovTensor_type(source);
    int32_t size = JovTensor_typeSize(type);
    uint32_t width = JovTensor_rank(source) == 2 ? JovTensor_dimension(source, 1) : 1;
    int32_t dims[2] = {n, static_cast<int32_t>(width)};
    TensorRef out(JovTensor_create(type, 0, JovTensor_rank(source) == 2 ? 2 : 1, dims));
    if (!out || size <= 0) {
        return nullptr;
    }
    auto *to = static_cast<uint8_t *>(JovTensor_data(out.get(), 0, nullptr));
    const auto *from = static_cast<const uint8_t *>(JovTensor_data(source, 0, nullptr));
    size_t rowPitch = JovTensor_pitch(source, 0);
    size_t valuePitch = width > 1 ? JovTensor_pitch(source, 1) : size_t(size);
    for (int32_t r = 0; r < n; r++) {
        for (uint32_t c = 0; c < width; c++) {
            std::memcpy(to, from + size_t(rows[r]) * rowPitch + c * valuePitch, size_t(size));
            to += size;
        }
    }
    return out.take();
}

JovTensor *scoreVector(const float *scores, int32_t n)
{
    TensorRef out(JovTensor_create(JOVTENSOR_FLOAT, 0, 1, &n));
    if (!out) {
        return nullptr;
    }
    std::memcpy(JovTensor_data(out.get(), 0, nullptr), scores, sizeof(float) * size_t(n));
    return out.take();
}

/* Checks the set's shape; false (logged) when it is not a detection set. */
bool validSet(JovTensorSet *set, JovTensor *&boxes, JovTensor *&features, JovTensor *&scores)
{
    size_t size = JovTensorSet_getSize(set);
    if (size != 2 && size != 3) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_NMS,
                     "invalid batch for detector (expecting 2 or 3 elements, got %lu)",
                     static_cast<unsigned long>(size));
        return false;
    }
    boxes = JovTensorSet_get(set, 0);
    features = size == 3 ? JovTensorSet_get(set, 1) : nullptr;
    scores = JovTensorSet_get(set, size - 1);
    if (JovTensor_rank(boxes) != 2) {
        return false;
    }
    if (JovTensor_dimension(boxes, 1) != 4) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_NMS,
                     "invalid boxes (expected 4 components per box but got %u)",
                     JovTensor_dimension(boxes, 1));
        return false;
    }
    if (JovTensor_dimension(boxes, 0) == 0 || JovTensor_rank(scores) != 1) {
        return false;
    }
    uint32_t s = JovTensor_dimension(scores, 0);
    if (features != nullptr && (JovTensor_rank(features) != 2 || JovTensor_dimension(features, 0) != s ||
                                JovTensor_data(features, 0, nullptr) == nullptr)) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_NMS,
                     "number of features (%u) does not match number of scores (%u)",
                     JovTensor_dimension(features, 0), s);
        return false;
    }
    return true;
}

} // namespace

JovTensorSet *JovMind_softNMSSet(JovTensorSet *set, int32_t max_count, float lower, float upper,
                                 float threshold, float sigma)
{
    JovTensor *boxes = nullptr, *features = nullptr, *scores = nullptr;
    if (set == nullptr || !validSet(set, boxes, features, scores)) {
        return nullptr;
    }
    uint32_t s = JovTensor_dimension(scores, 0);
    if (s == 0 || s > INT32_MAX) {
        return nullptr;
    }
    if (max_count <= 0 || uint32_t(max_count) > s) {
        max_count = static_cast<int32_t>(s);
    }
    MemBlock<int32_t> scoreIndex(static_cast<int32_t *>(JovMem_malloc(sizeof(int32_t) * size_t(max_count))));
    MemBlock<int32_t> anchorIndex(static_cast<int32_t *>(JovMem_malloc(sizeof(int32_t) * size_t(max_count))));
    MemBlock<float> finalScore(static_cast<float *>(JovMem_malloc(sizeof(float) * size_t(max_count))));
    if (!scoreIndex || !anchorIndex || !finalScore) {
        return nullptr;
    }
    int32_t n = JovMind_softNMS(boxes, nullptr, scores, max_count, lower, upper, threshold, sigma,
                                scoreIndex.get(), anchorIndex.get(), finalScore.get());
    if (n <= 0) {
        return nullptr;
    }
    TensorSetRef result(JovTensorSet_create());
    TensorRef keptBoxes(gatherRows(boxes, anchorIndex.get(), n));
    TensorRef keptScores(scoreVector(finalScore.get(), n));
    TensorRef keptFeatures(features != nullptr ? gatherRows(features, scoreIndex.get(), n) : nullptr);
    if (!result || JovTensorSet_append(result.get(), keptBoxes.get()) != 0 ||
        JovTensorSet_append(result.get(), keptScores.get()) != 0 ||
        (features != nullptr && JovTensorSet_append(result.get(), keptFeatures.get()) != 0)) {
        return nullptr;
    }
    return result.take();
}

/* ---- the "nms" layer ---- */

namespace {

void nmsDestroy(JovCNNLayer *)
{
    /* The parameter block goes with the layer. */
}

int nmsWrite(JovRiff *writer, JovCNNLayer *layer)
{
    auto *p = static_cast<JovCNNNmsParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr) {
        return -1;
    }
    JovRiff_writeFloat(writer, p->lower);
    JovRiff_writeFloat(writer, p->upper);
    JovRiff_writeFloat(writer, p->threshold);
    JovRiff_writeFloat(writer, p->sigma);
    return JovRiff_writeInt(writer, p->max_count);
}

int nmsRead(JovRiff *reader, JovCNNLayer *layer)
{
    JovCNNNmsParams read;
    read.lower = JovRiff_readFloat(reader);
    read.upper = JovRiff_readFloat(reader);
    read.threshold = JovRiff_readFloat(reader);
    read.sigma = JovRiff_readFloat(reader);
    read.max_count = JovRiff_readInt(reader);
    if (JovRiff_failed(reader)) {
        return -1;
    }
    auto *p = static_cast<JovCNNNmsParams *>(JovCNNLayer_allocParams(layer, sizeof(JovCNNNmsParams)));
    if (p == nullptr) {
        return -1;
    }
    *p = read;
    p->max_count = std::max(p->max_count, 0);
    return 0;
}

JovMatrixSet *nmsForward(JovCNNRuntime *, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *p = static_cast<JovCNNNmsParams *>(JovCNNLayer_getParams(layer));
    if (p == nullptr || inputs == nullptr) {
        return nullptr;
    }
    TensorSetRef tensors(JovTensorSet_fromMatrix(inputs));
    if (!tensors) {
        return nullptr;
    }
    TensorSetRef picked(
        JovMind_softNMSSet(tensors.get(), p->max_count, p->lower, p->upper, p->threshold, p->sigma));
    return picked ? JovTensorSet_toMatrix(picked.get()) : nullptr;
}

} // namespace

void jovmind_classNms(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setDestroy(cls, nmsDestroy);
    JovCNNLayerClass_setWrite(cls, nmsWrite);
    JovCNNLayerClass_setRead(cls, nmsRead);
    JovCNNLayerClass_setForward(cls, nmsForward);
}

JovCNNNode *JovCNN_addNms(JovCNN *network, const char *name)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "nms", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    auto *p = static_cast<JovCNNNmsParams *>(JovCNNLayer_allocParams(layer, sizeof(JovCNNNmsParams)));
    if (p == nullptr) {
        JovCNN_removeLayer(network, node);
        return nullptr;
    }
    *p = JovCNNNmsParams{0.0f, 1.0f, 0.35f, 0.15f, 0};
    return node;
}
