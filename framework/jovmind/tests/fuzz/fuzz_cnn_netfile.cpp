/*
 * fuzz_cnn_netfile.cpp -- outside bytes as a network file: read into a
 * network (versions 1 and 2), then, when the read succeeds, run once on an
 * input of the size the file declares (capped) and written back, so that
 * the parameters and weights a file brings in are exercised, not only
 * stored. Seeds: tests/fuzz/corpus/fuzz_cnn_netfile (made by
 * tests/tools/gen_cnn_netfiles.py).
 */
#include "jovmind.h"

#include <jovsal/buffer.h>

#include <stddef.h>
#include <stdint.h>

namespace {

void runOnce(JovCNN *net)
{
    int32_t h = JovCNN_getHeight(net), w = JovCNN_getWidth(net), c = JovCNN_getChannels(net);
    if (h < 1 || w < 1 || c < 1 || h > 64 || w > 64 || c > 16) {
        return;
    }
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovMatrix *input = JovMatrix_create_align(h, w, c, 16);
    JovMatrix_set(input, 0.25f);
    JovMatrixSet *set = JovMatrixSet_create();
    JovMatrixSet_append(set, input);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, set);
    if (out != nullptr) {
        JovMatrixSet_release(out);
    }
    JovMatrixSet_release(set);
    JovMatrix_release(input);
    JovCNNRuntime_release(rt);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(data, size);
    if (JovCNN_readRiff(net, stream) == 0) {
        runOnce(net);
        Jbuffer *buffer = Jbuffer_create();
        Jstream *out = Jstream_createBuffer(buffer);
        JovCNN_writeRiff(net, out);
        Jstream_release(out);
        Jbuffer_release(buffer);
    }
    Jstream_release(stream);
    JovCNN_release(net);
    return 0;
}
