/*
 * geometry.cpp -- the size checks of a network that was read: the data
 * layer's size and, walking in flow order from it, the input size of every
 * layer whose input follows from it through layers of known shape; each
 * convolution and pooling layer's padding is checked against that input
 * and its output against the limits of jovmind/layers.h, a convolution's
 * input channels and a fully connected layer's inputs against the input,
 * before the file's missing weights are made or a runtime allocates
 * anything. The same rules hold again when the layers run
 * (jovmind_checkWindow), for networks built by calls and inputs of other
 * sizes.
 */
#include "mind_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

/* An output size: height x width x channels, or unknown. */
struct Shape {
    int64_t h = 0, w = 0, c = 0;
    bool known = false;
};

Shape shapeOf(int64_t h, int64_t w, int64_t c)
{
    Shape s;
    s.h = h;
    s.w = w;
    s.c = c;
    s.known = true;
    return s;
}

const char *nameOf(JovCNN *network, JovCNNNode *node)
{
    const char *name = JovCNN_getName(network, node);
    return name != nullptr ? name : "";
}

/* The output of one layer for a known input; unknown for the classes whose
 * shape is not followed here. false with the refusal made when the layer's
 * sizes break a limit. */
bool layerOutput(JovCNN *network, JovCNNNode *node, JovCNNLayer *layer, const Shape &in, Shape &out)
{
    out = Shape();
    const char *cls = JovCNNLayer_className(layer);
    if (cls == nullptr) {
        return true;
    }
    if (std::strcmp(cls, "relu") == 0 || std::strcmp(cls, "scale") == 0 || std::strcmp(cls, "dropout") == 0 ||
        std::strcmp(cls, "softmax") == 0 || std::strcmp(cls, "response_norm") == 0 ||
        std::strcmp(cls, "split") == 0) {
        out = in;
        return true;
    }
    if (std::strcmp(cls, "flatten") == 0) {
        out = shapeOf(1, in.h * in.w * in.c, 1);
        return true;
    }
    if (std::strcmp(cls, "full_connect") == 0) {
        auto *p = static_cast<JovCNNFullConnectParams *>(JovCNNLayer_getParams(layer));
        if (p != nullptr && p->inputs != in.h * in.w * in.c) {
            jovmind_refuse(JOVMIND_TAG_CONVNET,
                           "layer \"%s\" (full_connect): %d inputs, the input has %lld values",
                           nameOf(network, node), p->inputs, static_cast<long long>(in.h * in.w * in.c));
            return false;
        }
        if (p != nullptr) {
            out = shapeOf(1, p->outputs, 1);
        }
        return true;
    }
    if (std::strcmp(cls, "slide") == 0) {
        auto *p = static_cast<JovCNNSlideParams *>(JovCNNLayer_getParams(layer));
        if (p != nullptr) {
            out = shapeOf(p->rows > 0 ? std::min<int64_t>(in.h, p->rows) : in.h,
                          p->cols > 0 ? std::min<int64_t>(in.w, p->cols) : in.w, in.c);
        }
        return true;
    }
    JovCNNWindow window;
    int64_t channels = in.c;
    if (std::strcmp(cls, "convolution") == 0) {
        auto *p = static_cast<JovCNNConvolutionParams *>(JovCNNLayer_getParams(layer));
        if (p == nullptr) {
            return true;
        }
        if (p->input_channels != in.c) {
            jovmind_refuse(JOVMIND_TAG_CONVNET,
                           "layer \"%s\" (convolution): %d input channels, the input has %lld",
                           nameOf(network, node), p->input_channels, static_cast<long long>(in.c));
            return false;
        }
        window = {p->kernel_h, p->kernel_w, p->stride_h, p->stride_w, p->pad_h, p->pad_w};
        channels = p->num_output;
    } else if (std::strcmp(cls, "max_pool") == 0 || std::strcmp(cls, "average_pool") == 0) {
        auto *p = static_cast<JovCNNPoolParams *>(JovCNNLayer_getParams(layer));
        if (p == nullptr) {
            return true;
        }
        window = {p->kernel_h, p->kernel_w, p->stride_h, p->stride_w, p->pad_h, p->pad_w};
    } else {
        return true;
    }
    char why[256];
    int32_t outH = 0, outW = 0;
    if (jovmind_checkWindow(window, in.h, in.w, channels, &outH, &outW, why, sizeof(why)) != 0) {
        jovmind_refuse(JOVMIND_TAG_CONVNET, "layer \"%s\" (%s): %s", nameOf(network, node), cls, why);
        return false;
    }
    out = shapeOf(outH, outW, channels);
    return true;
}

} // namespace

int jovmind_checkWindow(const JovCNNWindow &w, int64_t inH, int64_t inW, int64_t channels, int32_t *outH,
                        int32_t *outW, char *why, size_t size)
{
    if (w.pad_h > inH || w.pad_w > inW) {
        bool rows = w.pad_h > inH;
        std::snprintf(why, size, "padding %d is more than the input's %lld %s", rows ? w.pad_h : w.pad_w,
                      static_cast<long long>(rows ? inH : inW), rows ? "rows" : "columns");
        return -1;
    }
    /* (size + 2 pad - kernel + stride - 1) / stride + 1, as the layers
     * compute it; every term is within the limits, so 64 bits hold it. */
    int64_t qh = (inH + 2 * int64_t(w.pad_h) - w.kernel_h + w.stride_h - 1) / w.stride_h;
    int64_t qw = (inW + 2 * int64_t(w.pad_w) - w.kernel_w + w.stride_w - 1) / w.stride_w;
    if (qh < 0 || qw < 0) {
        std::snprintf(why, size, "kernel %dx%d is larger than the padded input %lldx%lld", w.kernel_h,
                      w.kernel_w, static_cast<long long>(inH + 2 * int64_t(w.pad_h)),
                      static_cast<long long>(inW + 2 * int64_t(w.pad_w)));
        return -1;
    }
    int64_t h = qh + 1, wd = qw + 1;
    if (h > JOVCNN_MAX_SIDE || wd > JOVCNN_MAX_SIDE ||
        h * wd * std::max<int64_t>(channels, 1) > JOVCNN_MAX_VALUES) {
        std::snprintf(
            why, size,
            "output %lldx%lld with %lld channels is larger than the limit (%d on a side, %d values)",
            static_cast<long long>(h), static_cast<long long>(wd), static_cast<long long>(channels),
            JOVCNN_MAX_SIDE, JOVCNN_MAX_VALUES);
        return -1;
    }
    *outH = static_cast<int32_t>(h);
    *outW = static_cast<int32_t>(wd);
    return 0;
}

int jovmind_checkDataSize(int64_t h, int64_t w, int64_t c, char *why, size_t size)
{
    if (h < 1 || w < 1 || c < 1) {
        std::snprintf(why, size, "size %lldx%lld with %lld channels is not positive",
                      static_cast<long long>(h), static_cast<long long>(w), static_cast<long long>(c));
        return -1;
    }
    if (h > JOVCNN_MAX_SIDE || w > JOVCNN_MAX_SIDE || c > JOVCNN_MAX_VALUES ||
        h * w * c > JOVCNN_MAX_VALUES) {
        std::snprintf(why, size,
                      "size %lldx%lld with %lld channels is larger than the limit (%d on a side, %d values)",
                      static_cast<long long>(h), static_cast<long long>(w), static_cast<long long>(c),
                      JOVCNN_MAX_SIDE, JOVCNN_MAX_VALUES);
        return -1;
    }
    return 0;
}

int jovmind_checkGeometry(JovCNN *network)
{
    JovGraph *graph = jovmind_networkGraph(network);
    if (graph == nullptr) {
        return -1;
    }
    /* Kahn's walk from the parentless nodes (the caller has refused
     * cycles); a node's shape is known when it has one parent whose output
     * is known, or when it is a data layer. */
    std::vector<JovCNNNode *> order;
    for (JovCNNNode *n = JovCNN_getFirst(network); n != nullptr; n = JovCNN_getNext(network, n)) {
        order.push_back(n);
    }
    std::vector<JovCNNNode *> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    auto indexOf = [&](JovCNNNode *n) {
        auto it = std::lower_bound(sorted.begin(), sorted.end(), n);
        return it != sorted.end() && *it == n ? static_cast<size_t>(it - sorted.begin()) : sorted.size();
    };
    std::vector<int32_t> pending(sorted.size(), 0);
    std::vector<Shape> shapes(sorted.size());
    std::vector<size_t> ready;
    for (size_t i = 0; i < sorted.size(); i++) {
        pending[i] = JovCNN_getNumberOfParents(network, sorted[i]);
        if (pending[i] <= 0) {
            ready.push_back(i);
        }
    }
    while (!ready.empty()) {
        size_t i = ready.back();
        ready.pop_back();
        JovCNNNode *node = sorted[i];
        JovCNNLayer *layer = JovCNN_getLayer(network, node);
        Shape in;
        if (JovCNN_getNumberOfParents(network, node) == 1) {
            size_t p = indexOf(JovCNN_getParent(network, node, 0));
            if (p < sorted.size()) {
                in = shapes[p];
            }
        }
        if (layer != nullptr && JovCNNLayer_isClass(layer, "data")) {
            int32_t h = JovCNNLayer_getInt(layer, "height"), w = JovCNNLayer_getInt(layer, "width");
            int32_t c = JovCNNLayer_getInt(layer, "channels");
            char why[192];
            if (jovmind_checkDataSize(h, w, c, why, sizeof(why)) != 0) {
                jovmind_refuse(JOVMIND_TAG_CONVNET, "layer \"%s\" (data): %s", nameOf(network, node), why);
                return -1;
            }
            shapes[i] = shapeOf(h, w, c);
        } else if (layer != nullptr && in.known) {
            if (!layerOutput(network, node, layer, in, shapes[i])) {
                return -1;
            }
        }
        int32_t children = JovCNN_getNumberOfChildren(network, node);
        for (int32_t k = 0; k < children; k++) {
            size_t c = indexOf(JovCNN_getChild(network, node, k));
            if (c < sorted.size() && --pending[c] == 0) {
                ready.push_back(c);
            }
        }
    }
    return 0;
}
