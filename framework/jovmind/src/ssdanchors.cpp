/*
 * ssdanchors.cpp -- the SSD anchor grid: the configuration's defaults, the
 * "ssdanchors" layer class, whose prepare hook makes the anchors once per
 * runtime and whose forward puts them before its inputs, and the JovMindSSD
 * holder class. Suppression of the decoded boxes is in nms.cpp.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <climits>
#include <cmath>
#include <cstring>

using jovmind::MatrixRef;

namespace {

constexpr int32_t kSlots = 8; /* entries of each configuration array */
constexpr int32_t kMaxPairs = kSlots * (kSlots + 1); /* per stride group */
/* More anchors than this (16 bytes each) are refused as a runaway grid. */
constexpr int64_t kMaxAnchors = int64_t(1) << 26;

/* One anchor shape of a group: its height and width. */
struct Pair {
    float height;
    float width;
};

/* A group of layers handled together: its shapes and its grid. */
struct Group {
    Pair pairs[kMaxPairs];
    int32_t count;
    int32_t rows; /* grid height */
    int32_t cols; /* grid width */
};

bool featureMapMode(const JovMindSSDConfig &c)
{
    return c.feature_map_height_count > 0;
}

/* Checks what the generation reads; false with the reason logged. */
bool validConfig(const JovMindSSDConfig &c)
{
    if (featureMapMode(c)) {
        if (c.strides_count != 0) {
            JovLog_print(JOVLOG_INFO, JOVMIND_TAG_SSDANCHORS,
                         "feature map shapes defined, strides will be ignored.");
        }
        if (c.feature_map_height_count != c.num_layers || c.feature_map_width_count != c.num_layers) {
            JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS,
                         "feature map (%d x %d) should match number of layers (%d).",
                         c.feature_map_height_count, c.feature_map_width_count, c.num_layers);
            return false;
        }
    } else if (c.strides_count <= 0) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS,
                     "Both feature map shape and strides are missing, must define one.");
        return false;
    }
    if (c.multiscale != 0) {
        JovLog_print(JOVLOG_INFO, JOVMIND_TAG_SSDANCHORS, "multiscale anchors generation not supported.");
        return false;
    }
    /* The arrays hold eight entries: larger counts would read past them. */
    if (c.num_layers > kSlots || c.strides_count > kSlots || c.aspect_ratios_count > kSlots) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS,
                     "too many entries (%d layers, %d strides, %d aspect ratios; at most %d each).",
                     c.num_layers, c.strides_count, c.aspect_ratios_count, kSlots);
        return false;
    }
    for (int32_t l = 0; l < c.num_layers; l++) {
        if (featureMapMode(c)) {
            /* truncated sizes below 1 (and NaN) give no grid */
            if (!(c.feature_map_heights[l] >= 1.0f && c.feature_map_widths[l] >= 1.0f)) {
                JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS,
                             "invalid feature map size %gx%g for layer %d.", double(c.feature_map_heights[l]),
                             double(c.feature_map_widths[l]), l);
                return false;
            }
        } else if (l >= c.strides_count) {
            JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS,
                         "layer %d has no stride (%d strides for %d layers).", l, c.strides_count,
                         c.num_layers);
            return false;
        } else if (c.strides[l] < 1) {
            JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS, "invalid stride %d for layer %d.",
                         c.strides[l], l);
            return false;
        }
    }
    return true;
}

/* The number of scales: the strides, or with feature-map shapes the layers. */
int32_t scaleCount(const JovMindSSDConfig &c)
{
    return featureMapMode(c) ? c.num_layers : c.strides_count;
}

/* The scale of layer l, computed in double and stored as float. */
float scaleOf(const JovMindSSDConfig &c, int32_t l)
{
    int32_t count = scaleCount(c);
    double lo = c.min_scale, hi = c.max_scale;
    if (count == 1) {
        return static_cast<float>((lo + hi) / 2.0);
    }
    return static_cast<float>(lo + (hi - lo) * l / (count - 1));
}

void addPair(Group &g, float ratio, float scale)
{
    JOV_ASSERT(g.count < kMaxPairs);
    float root = std::sqrt(ratio);
    g.pairs[g.count++] = Pair{scale / root, scale * root};
}

/* The shapes of layer l, appended to the group. */
void layerPairs(const JovMindSSDConfig &c, int32_t l, Group &g)
{
    if (l == 0 && c.reduce_boxes_in_lowest_layer > 0) {
        addPair(g, 1.0f, 0.1f);
        addPair(g, 2.0f, scaleOf(c, 0));
        addPair(g, 0.5f, scaleOf(c, 0));
        return;
    }
    for (int32_t a = 0; a < c.aspect_ratios_count; a++) {
        addPair(g, c.aspect_ratios[a], scaleOf(c, l));
    }
    if (c.interpolated_scale_aspect_ratio > 0.0f) {
        float next = l == scaleCount(c) - 1 ? 1.0f : scaleOf(c, l + 1);
        addPair(g, c.interpolated_scale_aspect_ratio, std::sqrt(scaleOf(c, l) * next));
    }
}

/* A grid size: the cells rounded up, 0 for none, and anything beyond the
 * anchor bound held just above it (the count then refuses the grid). */
int32_t gridSize(float cells)
{
    float up = std::ceil(cells);
    if (!(up >= 1.0f)) {
        return 0;
    }
    return up > float(kMaxAnchors) ? int32_t(kMaxAnchors) + 1 : static_cast<int32_t>(up);
}

/* The group starting at layer: with strides every following layer of the
 * same stride joins it, with feature-map shapes each layer is its own
 * group. The first layer after the group. */
int32_t makeGroup(const JovMindSSDConfig &c, int32_t layer, Group &g)
{
    g.count = 0;
    if (featureMapMode(c)) {
        layerPairs(c, layer, g);
        g.rows = gridSize(std::trunc(c.feature_map_heights[layer]));
        g.cols = gridSize(std::trunc(c.feature_map_widths[layer]));
        return layer + 1;
    }
    int32_t l = layer;
    for (; l < c.strides_count && c.strides[l] == c.strides[layer]; l++) {
        layerPairs(c, l, g);
    }
    float stride = static_cast<float>(c.strides[layer]);
    g.rows = gridSize(static_cast<float>(c.input_height) / stride);
    g.cols = gridSize(static_cast<float>(c.input_width) / stride);
    return l;
}

/* Writes the group's anchors row by row, cell by cell, shape by shape. */
float *writeGroup(const JovMindSSDConfig &c, const Group &g, float *out)
{
    float stepX = 1.0f / static_cast<float>(g.cols);
    float stepY = 1.0f / static_cast<float>(g.rows);
    for (int32_t y = 0; y < g.rows && g.cols > 0; y++) {
        float cy = (static_cast<float>(y) + c.anchor_offset_y) * stepY;
        for (int32_t x = 0; x < g.cols; x++) {
            float cx = (static_cast<float>(x) + c.anchor_offset_x) * stepX;
            for (int32_t p = 0; p < g.count; p++) {
                float w = c.fixed_anchor_size ? 1.0f : g.pairs[p].width;
                float h = c.fixed_anchor_size ? 1.0f : g.pairs[p].height;
                float x0 = cx - w / 2.0f, y0 = cy - h / 2.0f;
                *out++ = x0;
                *out++ = y0;
                *out++ = x0 + w;
                *out++ = y0 + h;
            }
        }
    }
    return out;
}

/* Walks the groups of the configuration: for each, fn(group). */
template <class Fn>
void forEachGroup(const JovMindSSDConfig &c, Fn fn)
{
    Group g;
    for (int32_t layer = 0; layer < c.num_layers;) {
        int32_t next = makeGroup(c, layer, g);
        JOV_ASSERT(next > layer); /* every valid layer has a stride or a shape */
        fn(g);
        layer = next;
    }
}

/* The anchor matrix of a configuration, or null (logged). */
JovMatrix *makeAnchors(const JovMindSSDConfig &c)
{
    if (!validConfig(c)) {
        return nullptr;
    }
    int64_t total = 0;
    forEachGroup(c, [&total](const Group &g) {
        if (g.rows > 0 && g.cols > 0) {
            /* each factor is at most just above the bound: no overflow */
            int64_t cells = int64_t(g.rows) * g.cols;
            total += cells > kMaxAnchors ? kMaxAnchors + 1 : cells * g.count;
            total = total > kMaxAnchors ? kMaxAnchors + 1 : total;
        }
    });
    if (total == 0 || total > kMaxAnchors) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS, "no anchors made (%lld).",
                     static_cast<long long>(total));
        return nullptr;
    }
    MatrixRef anchors(JovMatrix_create_align(1, static_cast<int32_t>(total), 4, 1));
    if (!anchors) {
        return nullptr;
    }
    float *out = static_cast<float *>(JovMatrix_getRow(anchors.get(), 0));
    float *end = out + total * 4;
    forEachGroup(c, [&c, &out](const Group &g) { out = writeGroup(c, g, out); });
    JOV_ASSERT(out == end);
    (void)end;
    return anchors.take();
}

void releaseAnchors(JovCNNRuntime *, void *, int32_t, void *object)
{
    JovMatrix_release(static_cast<JovMatrix *>(object));
}

int anchorsPrepare(JovCNNRuntime *runtime, JovCNNNode *, JovCNNLayer *layer)
{
    auto *config = static_cast<JovMindSSDConfig *>(JovCNNLayer_getParams(layer));
    if (config == nullptr || runtime == nullptr) {
        return -1;
    }
    if (JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_SSD_ANCHORS) != nullptr) {
        return 0;
    }
    MatrixRef anchors(makeAnchors(*config));
    if (!anchors) {
        return -1;
    }
    if (JovCNNRuntime_setLayerData(runtime, layer, JOVCNN_SLOT_SSD_ANCHORS, anchors.get(), releaseAnchors) ==
        nullptr) {
        return -1;
    }
    anchors.take(); /* the runtime's now */
    return 0;
}

JovMatrixSet *anchorsForward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    auto *anchors =
        static_cast<JovMatrix *>(JovCNNRuntime_getLayerData(runtime, layer, JOVCNN_SLOT_SSD_ANCHORS));
    if (anchors == nullptr) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_SSDANCHORS, "SSD Anchors: %lu inputs NULL anchors",
                     static_cast<unsigned long>(JovMatrixSet_getSize(inputs)));
        return JovMatrixSet_retain(inputs);
    }
    jovmind::MatrixSetRef out(JovMatrixSet_create());
    if (!out || JovMatrixSet_append(out.get(), anchors) != 0) {
        return nullptr;
    }
    for (size_t i = 0; i < JovMatrixSet_getSize(inputs); i++) {
        if (JovMatrixSet_append(out.get(), JovMatrixSet_get(inputs, i)) != 0) {
            return nullptr;
        }
    }
    return out.take();
}

/* ---- JovMindSSD ---- */

void *ssdInit(void *object)
{
    return object;
}

} // namespace

struct JovMindSSD {
    JovMatrix *anchors; /* one reference, or none */
};

namespace {

void ssdDestroy(void *object)
{
    auto *ssd = static_cast<JovMindSSD *>(object);
    JovMatrix_release(ssd->anchors);
    ssd->anchors = nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovMindSSD, "JovMindSSD", sizeof(JovMindSSD), ssdInit, ssdDestroy, nullptr)

JovMindSSDConfig *JovMindSSDConfig_init(JovMindSSDConfig *config)
{
    if (config == nullptr) {
        return nullptr;
    }
    std::memset(config, 0, sizeof(*config));
    config->anchor_offset_x = 0.5f;
    config->anchor_offset_y = 0.5f;
    config->strides_count = 1;
    config->strides[0] = 1;
    config->aspect_ratios_count = 1;
    config->aspect_ratios[0] = 1.0f;
    config->interpolated_scale_aspect_ratio = 1.0f;
    config->fixed_anchor_size = 1;
    return config;
}

void jovmind_classSSDAnchors(JovCNNLayerClass *cls)
{
    JovCNNLayerClass_setPrepare(cls, anchorsPrepare);
    JovCNNLayerClass_setForward(cls, anchorsForward);
}

JovCNNNode *JovCNN_addSSDAnchors(JovCNN *network, const char *name, const JovMindSSDConfig *config)
{
    JovCNNLayer *layer = nullptr;
    JovCNNNode *node = jovmind_addLayerOfClass(network, name, "ssdanchors", &layer);
    if (node == nullptr) {
        return nullptr;
    }
    auto *copy = static_cast<JovMindSSDConfig *>(JovCNNLayer_allocParams(layer, sizeof(JovMindSSDConfig)));
    if (copy == nullptr) {
        JovCNN_removeLayer(network, node);
        return nullptr;
    }
    if (config != nullptr) {
        *copy = *config;
    } else {
        JovMindSSDConfig_init(copy);
    }
    return node;
}
