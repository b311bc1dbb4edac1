/*
 * fuzz_cnn_payloads.cpp -- outside bytes into the two readers of this
 * library: the label-file reader, and a chunk header followed by the layer
 * payload of every class that reads one (the first byte picks the class),
 * each layer then run once on a small input so that parameters a file
 * brings in are exercised, not only stored.
 */
#include "jovmind.h"

#include <stddef.h>
#include <stdint.h>

namespace {

const char *const kReaders[] = {"data",     "scale",        "slide",         "dropout",
                                "max_pool", "average_pool", "response_norm", "nms"};

void runOnce(JovCNNLayer *layer)
{
    JovCNNLayerForwardFunc forward = JovCNNLayerClass_getForward(JovCNNLayer_classOf(layer));
    JovCNNLayerForwardEachFunc each = JovCNNLayerClass_getForwardEach(JovCNNLayer_classOf(layer));
    JovMatrix *input = JovMatrix_create_align(5, 6, 4, 16);
    JovMatrix_set(input, 0.5f);
    JovMatrixSet *set = JovMatrixSet_create();
    JovMatrixSet_append(set, input);
    if (JovCNNLayer_isClass(layer, "nms")) {
        /* suppression reads boxes (1 x N x 4) and scores (1 x N x 1) */
        JovMatrixSet_release(set);
        set = JovMatrixSet_create();
        JovMatrix *boxes = JovMatrix_sequence(JovMatrix_create(1, 6, 4), 0.0f, 0.25f, 0.0f);
        JovMatrix *scores = JovMatrix_sequence(JovMatrix_create(1, 6, 1), 0.0f, -0.125f, 0.9f);
        JovMatrixSet_append(set, boxes);
        JovMatrixSet_append(set, scores);
        JovMatrix_release(boxes);
        JovMatrix_release(scores);
    }
    if (forward != nullptr) {
        JovMatrixSet_release(forward(nullptr, layer, set));
    } else if (each != nullptr) {
        JovMatrix_release(each(nullptr, layer, input));
    }
    JovMatrixSet_release(set);
    JovMatrix_release(input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    JovCNN *net = JovCNN_create();
    Jstream *labels = Jstream_createMemory(data + 1, size - 1);
    JovCNN_readLabels(net, labels, static_cast<int32_t>(data[0] % 5) - 2);
    Jstream_release(labels);

    Jstream *stream = Jstream_createMemory(data + 1, size - 1);
    JovRiff *riff = JovRiff_create(stream);
    if (JovRiff_readChunkHeader(riff, nullptr) == 0) {
        JovCNNLayer *layer =
            JovCNNLayer_createByClass(kReaders[data[0] % (sizeof(kReaders) / sizeof(kReaders[0]))]);
        JovCNNLayer_read(riff, layer);
        runOnce(layer);
        JovCNNLayer_release(layer);
        JovRiff_skipChunk(riff);
    }
    JovRiff_release(riff);
    Jstream_release(stream);
    JovCNN_release(net);
    return 0;
}
