/*
 * test_cnn_netfile.cpp -- network files of versions 1 and 2 written by an
 * independent Python writer (tools/gen_cnn_netfiles.py) with the numpy
 * output of the network they hold: both versions load and run to numpy's
 * result, a written network reads back equal (matrices rounded as numpy's
 * float16), and bad or hostile files fail with their messages, never with
 * an over-read or a huge allocation.
 */
#include "cnn_netfile_fixtures.h"
#include "cnn_test_util.h"

#include <jovsal/buffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

CnnLogCapture g_log;

float image(int y, int x, int c)
{
    return static_cast<float>((y * 5 + x * 3 + c * 7) % 11) / 255.0f;
}

/* A network read from the bytes; null when the read failed. */
JovCNN *load(const unsigned char *bytes, size_t size)
{
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(bytes, size);
    int rc = JovCNN_readRiff(net, stream);
    Jstream_release(stream);
    if (rc != 0) {
        JovCNN_release(net);
        return nullptr;
    }
    return net;
}

#define LOAD(fixture) load(fixture, sizeof(fixture))

/* The network's output for the test image, or empty when the run failed. */
std::vector<float> runImage(JovCNN *net)
{
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovMatrix *in = cnnMatrix(8, 8, 3, image);
    JovMatrixSet *set = cnnSetOf(in);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, set);
    std::vector<float> values;
    if (out != nullptr && JovMatrixSet_getSize(out) == 1) {
        JovMatrix *m = JovMatrixSet_get(out, 0);
        auto *row = static_cast<float *>(JovMatrix_getRow(m, 0));
        values.assign(row, row + JovMatrix_getWidth(m) * JovMatrix_getChannels(m));
    }
    if (out != nullptr) {
        JovMatrixSet_release(out);
    }
    JovMatrixSet_release(set);
    JovMatrix_release(in);
    JovCNNRuntime_release(rt);
    return values;
}

/* The run equals numpy (the softmax output, or the logits for version-1
 * networks, which have no softmax) and ranks the classes as numpy does. */
void expectReference(JovCNN *net, const double *reference = kNetReference)
{
    std::vector<float> out = runImage(net);
    ASSERT_EQ(out.size(), 10u);
    for (int j = 0; j < 10; j++) {
        EXPECT_NEAR(out[j], reference[j], 1e-4 * std::fabs(reference[j])) << j;
    }
    std::vector<int> order(10);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return out[a] > out[b]; });
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(order[i], kNetTopFive[i]) << i;
    }
}

std::string nodeClasses(JovCNN *net)
{
    std::string s;
    for (JovCNNNode *n = JovCNN_getFirst(net); n != nullptr; n = JovCNN_getNext(net, n)) {
        const char *cls = JovCNNLayer_className(JovCNN_getLayer(net, n));
        if (cls != nullptr) {
            s += std::string(JovCNN_getName(net, n)) + ":" + cls + " ";
        }
    }
    return s;
}

TEST(CnnNetFile, Version2LoadsAndRunsToNumpy)
{
    JovCNN *net = LOAD(kNetV2);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(nodeClasses(net), "data:data conv1:convolution pool1:max_pool fc1:full_connect prob:softmax ");
    EXPECT_EQ(JovCNN_getHeight(net), 8);
    EXPECT_EQ(JovCNN_getWidth(net), 8);
    EXPECT_EQ(JovCNN_getChannels(net), 3);
    EXPECT_EQ(JovCNNLayer_getFloat(JovCNN_getLayer(net, JovCNN_getDataEntry(net)), "scale"), 255.0f);
    EXPECT_STREQ(JovCNN_getCategory(net, 3), "class3");
    EXPECT_STREQ(JovCNN_getCategory(net, 1000), "the thousand and first");
    expectReference(net);
    JovCNN_release(net);
}

TEST(CnnNetFile, Version1GivesTheSameResultAndSkipsUnknownTypes)
{
    for (JovCNN *net : {LOAD(kNetV1), LOAD(kNetV1Type6)}) {
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(JovCNN_getNumberOfLayers(net), 4);
        EXPECT_STREQ(JovCNN_getCategory(net, 1000), "the thousand and first");
        expectReference(net, kNetLogits);
        JovCNN_release(net);
    }
    size_t mark = cnnLogMark();
    EXPECT_EQ(LOAD(kNetV1ShortWeights), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("invalid matrix dimension (got 215, expected 216)"), std::string::npos);
}

/* The bytes JovCNN_writeRiff makes of the network. */
std::string written(JovCNN *net)
{
    Jbuffer *buffer = Jbuffer_create();
    Jstream *stream = Jstream_createBuffer(buffer);
    EXPECT_EQ(JovCNN_saveRiff(net, stream, 0), 0);
    Jstream_flush(stream);
    size_t length = 0;
    const char *data = Jbuffer_get(buffer, &length);
    std::string bytes(data != nullptr ? data : "", data != nullptr ? length : 0);
    Jstream_release(stream);
    Jbuffer_release(buffer);
    return bytes;
}

TEST(CnnNetFile, WrittenNetworkReadsBackEqualInHalfPrecision)
{
    JovCNN *net = LOAD(kNetV1);
    ASSERT_NE(net, nullptr);
    /* Values that halves round: numpy's float16 results from the generator. */
    JovCNNNode *fcNode = JovCNN_getChild(net, JovCNN_getChild(net, JovCNN_getDataEntry(net), 0), 0);
    fcNode = JovCNN_getChild(net, fcNode, 0);
    JovMatrix *bias = JovCNNLayer_getMatrix(JovCNN_getLayer(net, fcNode), "bias");
    ASSERT_NE(bias, nullptr);
    const size_t cases = sizeof(kHalfCases) / sizeof(kHalfCases[0]);
    ASSERT_LE(cases, 10u);
    std::string bytes = written(net); /* before the change: the run compares to numpy */
    auto *values = static_cast<float *>(JovMatrix_getRow(bias, 0));
    for (size_t i = 0; i < cases; i++) {
        values[i] = kHalfCases[i][0];
    }
    std::string changed = written(net);
    JovCNN *back = load(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    JovCNN *back2 = load(reinterpret_cast<const unsigned char *>(changed.data()), changed.size());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back2, nullptr);
    EXPECT_EQ(nodeClasses(back), nodeClasses(net));
    EXPECT_STREQ(JovCNN_getCategory(back, 1000), "the thousand and first");
    EXPECT_STREQ(JovCNN_getCategory(back, 9), "class9");
    expectReference(back, kNetLogits);
    JovMatrix *readBias = JovCNNLayer_getMatrix(
        JovCNN_getLayer(back2, JovCNN_getNode(back2, JovCNN_getName(net, fcNode))), "bias");
    ASSERT_NE(readBias, nullptr);
    auto *got = static_cast<float *>(JovMatrix_getRow(readBias, 0));
    for (size_t i = 0; i < cases; i++) {
        EXPECT_EQ(got[i], kHalfCases[i][1]) << kHalfCases[i][0];
    }
    JovCNN_release(back2);
    JovCNN_release(back);
    JovCNN_release(net);
}

TEST(CnnNetFile, BadFilesFailWithTheirMessages)
{
    size_t mark = cnnLogMark();
    EXPECT_EQ(LOAD(kNetVersion3), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("unsupported version \"3\""), std::string::npos);
    mark = cnnLogMark();
    EXPECT_EQ(LOAD(kNetUnknownChunk), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("Unsupported chunk 'XXXX'"), std::string::npos);
    const unsigned char nothing[] = {'C', 'N'};
    mark = cnnLogMark();
    EXPECT_EQ(LOAD(nothing), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("unsupported version \"0\""), std::string::npos);
}

TEST(CnnNetFile, HostileFilesFailToLoadOrToRun)
{
    struct Hostile {
        const char *name;
        const unsigned char *bytes;
        size_t size;
        const char *message;
    } cases[] = {
        {"stride 0", kNetStride0, sizeof(kNetStride0), "invalid convolution parameters"},
        {"groups 0", kNetGroups0, sizeof(kNetGroups0), "invalid convolution parameters"},
        {"groups above outputs", kNetGroupsAboveOutputs, sizeof(kNetGroupsAboveOutputs),
         "invalid convolution parameters"},
        {"short filter", kNetShortFilter, sizeof(kNetShortFilter),
         "filter is 8x9 1, the layer needs 8 rows of 27"},
        {"huge matrix", kNetHugeMatrix, sizeof(kNetHugeMatrix), "matrix input error"},
        {"huge string", kNetHugeString, sizeof(kNetHugeString), ""},
        {"huge kernel", kNetHugeKernel, sizeof(kNetHugeKernel), "invalid convolution parameters"},
        {"truncated", kNetTruncated, sizeof(kNetTruncated), ""},
    };
    for (const Hostile &h : cases) {
        SCOPED_TRACE(h.name);
        size_t mark = cnnLogMark();
        JovCNN *net = load(h.bytes, h.size);
        if (net != nullptr) {
            EXPECT_TRUE(runImage(net).empty());
            JovCNN_release(net);
        }
        EXPECT_NE(cnnLogSince(mark).find(h.message), std::string::npos);
    }
    /* Edges that close a cycle (and name a node that does not exist): the
     * load and the run end. */
    JovCNN *net = LOAD(kNetCycle);
    ASSERT_NE(net, nullptr);
    runImage(net);
    JovCNN_release(net);
}

/* A cyclic graph gives no result: a read through the registry fails with
 * the reason naming a node on the cycle, and a run of a network built with
 * a cycle (a self-loop on its last node, or r -> c after data -> c -> r)
 * fails with that node in the log instead of returning an earlier node's
 * output. */
TEST(CnnNetFile, CyclesFailTheReadAndTheRun)
{
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(kNetCycle, sizeof(kNetCycle));
    EXPECT_EQ(JovCNN_read(net, stream, nullptr), -1);
    Jstream_release(stream);
    const std::string why = JovCNN_getReadError(net) ? JovCNN_getReadError(net) : "";
    EXPECT_TRUE(why == "the graph has a cycle through node \"conv1\"" ||
                why == "the graph has a cycle through node \"pool1\"" ||
                why == "the graph has a cycle through node \"fc1\"" ||
                why == "the graph has a cycle through node \"prob\"")
        << why;
    JovCNN_release(net);
    net = LOAD(kNetV2);
    ASSERT_NE(net, nullptr);
    stream = Jstream_createMemory(kNetV2, sizeof(kNetV2));
    JovCNN *good = JovCNN_create();
    EXPECT_EQ(JovCNN_read(good, stream, nullptr), 0);
    EXPECT_EQ(JovCNN_getReadError(good), nullptr);
    Jstream_release(stream);
    JovCNN_release(good);
    JovCNN_release(net);

    for (bool selfLoop : {true, false}) {
        SCOPED_TRACE(selfLoop ? "self-loop" : "r -> c");
        net = JovCNN_create();
        JovCNNNode *data = JovCNN_addDataLayer(net, "data", 8, 8, 3);
        JovCNNNode *c = JovCNN_addConvolution(net, "c", 4, 3, 1, 3, 3, 1, 1, 1, 1, 0);
        JovCNNNode *r = JovCNN_addRelu(net, "r");
        ASSERT_EQ(JovCNN_connect(net, JovCNN_getRoot(net), data), 0);
        ASSERT_EQ(JovCNN_connect(net, data, c), 0);
        ASSERT_EQ(JovCNN_connect(net, c, r), 0);
        ASSERT_EQ(JovCNN_connect(net, r, selfLoop ? r : c), 0);
        size_t mark = cnnLogMark();
        EXPECT_TRUE(runImage(net).empty());
        const std::string log = cnnLogSince(mark);
        EXPECT_NE(log.find(selfLoop ? "the graph has a cycle through node \"r\""
                                    : "the graph has a cycle through node \""),
                  std::string::npos)
            << log;
        JovCNN_release(net);
    }
}

} // namespace
