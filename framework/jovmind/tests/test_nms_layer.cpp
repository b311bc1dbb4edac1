/*
 * test_nms_layer.cpp -- the "nms" layer (its five parameters through a
 * network file, its forward against JovMind_softNMSSet) and the runtime's
 * decoding of detector outputs, fed by a test layer class that hands out
 * fixed output matrices.
 */
#include "cnn_test_util.h"
#include "nms_test_util.h"

#include <jovsal/buffer.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The decoding tests depend on this capture: the four-output form returns no set, and its results
// appear only as log lines.
CnnLogCapture g_log;

// Serialises a network into a string so that tests can search and cut its bytes. The string is a
// copy and stays valid after the buffer is released.
std::string written(JovCNN *net)
{
    Jbuffer *buffer = Jbuffer_create();
    Jstream *stream = Jstream_createBuffer(buffer);
    EXPECT_EQ(JovCNN_saveRiff(net, stream, 0), 0);
    // Flushed before the buffer is read, so that no bytes are still held back in the stream.
    Jstream_flush(stream);
    size_t length = 0;
    const char *data = Jbuffer_get(buffer, &length);
    // An empty buffer may give a null pointer, which std::string must not be built from; it
    // becomes an empty string instead.
    std::string bytes(data != nullptr ? data : "", data != nullptr ? length : 0);
    Jstream_release(stream);
    Jbuffer_release(buffer);
    return bytes;
}

// Parses the bytes into a new network that the caller must release. A failed read is recorded but
// the network is still returned, so callers check the parameters they look up before using them.
JovCNN *readBack(const std::string &bytes)
{
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(bytes.data(), bytes.size());
    int rc = JovCNN_readRiff(net, stream);
    Jstream_release(stream);
    EXPECT_EQ(rc, 0);
    return net;
}

// Goes from node name to layer to its parameters. The pointer leads to the layer's own values:
// tests write through it to configure the layer, and it is valid only as long as the network.
JovCNNNmsParams *paramsOf(JovCNN *net, const char *name)
{
    return static_cast<JovCNNNmsParams *>(
        JovCNNLayer_getParams(JovCNN_getLayer(net, JovCNN_getNode(net, name))));
}

TEST(NmsLayer, FiveValuesThroughTheNetworkFile)
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 1, 4, 1);
    JovCNNNode *nms = JovCNN_addNms(net, "nms");
    // A second layer of the same class, there only to carry the negative count through the file.
    JovCNNNode *negative = JovCNN_addNms(net, "negative");
    ASSERT_NE(nms, nullptr);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_connect(net, data, nms);
    JovCNN_connect(net, nms, negative);
    JovCNNNmsParams *p = paramsOf(net, "nms");
    ASSERT_NE(p, nullptr);
    // the defaults
    EXPECT_FLOAT_EQ(p->lower, 0.0f);
    EXPECT_FLOAT_EQ(p->upper, 1.0f);
    EXPECT_FLOAT_EQ(p->threshold, 0.35f);
    EXPECT_FLOAT_EQ(p->sigma, 0.15f);
    EXPECT_EQ(p->max_count, 0);
    *p = JovCNNNmsParams{0.125f, 0.75f, 0.5f, -2.0f, 42};
    // The negative count is set directly in the parameters, so it is in the layer when the file is
    // written.
    paramsOf(net, "negative")->max_count = -5;
    std::string bytes = written(net);
    // python3 -c "import struct; print(struct.pack('<4fi', 0.125, 0.75, 0.5, -2.0, 42).hex())"
    const std::string payload(
        "\x00\x00\x00\x3e\x00\x00\x40\x3f\x00\x00\x00\x3f\x00\x00\x00\xc0\x2a\x00\x00\x00", 20);
    // The payload is four little-endian floats and an int32, 20 bytes in all; 0.125 is 0x3E000000
    // and so appears as 00 00 00 3e. It must directly follow the length 3 and the text "nms". Both
    // strings state their lengths because they contain zero bytes, at which a plain literal would
    // end.
    EXPECT_NE(bytes.find(std::string("\x03\x00\x00\x00nms", 7) + payload), std::string::npos);
    JovCNN *back = readBack(bytes);
    JovCNNNmsParams *q = paramsOf(back, "nms");
    ASSERT_NE(q, nullptr);
    EXPECT_FLOAT_EQ(q->lower, 0.125f);
    EXPECT_FLOAT_EQ(q->upper, 0.75f);
    EXPECT_FLOAT_EQ(q->threshold, 0.5f);
    EXPECT_FLOAT_EQ(q->sigma, -2.0f);
    EXPECT_EQ(q->max_count, 42);
    ASSERT_NE(paramsOf(back, "negative"), nullptr);
    EXPECT_EQ(paramsOf(back, "negative")->max_count, 0); // a negative count is read as 0
    EXPECT_STREQ(JovCNNLayer_className(JovCNN_getLayer(back, JovCNN_getNode(back, "nms"))), "nms");
    // a file ending inside the payload fails the read
    std::string cut = bytes.substr(0, bytes.find(payload) + 10);
    // The cut keeps 10 payload bytes: two whole floats and half of the third. The network that
    // failed to read still has to be released.
    JovCNN *partial = JovCNN_create();
    Jstream *stream = Jstream_createMemory(cut.data(), cut.size());
    EXPECT_EQ(JovCNN_readRiff(partial, stream), -1);
    Jstream_release(stream);
    JovCNN_release(partial);
    JovCNN_release(back);
    JovCNN_release(net);
}

/* The forward of the layer on a 1 x N x 4 box matrix and a 1 x N x 1 score
 * matrix equals JovMind_softNMSSet on the same values as tensors. */
TEST(NmsLayer, ForwardEqualsTheSetFunction)
{
    const int32_t n = 40;
    // Only 11 start positions exist for 40 boxes, so many boxes coincide or overlap and
    // suppression has work to do. For x = 1 the base is 7 * 0.08 = 0.56 and the box is (0.56,
    // 0.57, 0.86, 0.88).
    auto box = [](int, int x, int c) {
        float base = float((x * 7) % 11) * 0.08f;
        return c < 2 ? base + float(c) * 0.01f : base + 0.3f + float(c - 2) * 0.02f;
    };
    // 41 is prime and x stays below it, so all scores differ and the order of selection does not
    // hang on ties. For x = 1 the score is 37 / 41, about 0.90.
    auto score = [](int, int x, int) { return float((x * 37) % 41) / 41.0f; };
    JovMatrix *boxes = cnnMatrix(1, n, 4, box);
    JovMatrix *scores = cnnMatrix(1, n, 1, score);
    JovMatrixSet *inputs = JovMatrixSet_create();
    // The order in the set carries the meaning: boxes first, scores second. The set holds its own
    // references, which is why matrices and set are released separately at the end.
    JovMatrixSet_append(inputs, boxes);
    JovMatrixSet_append(inputs, scores);
    JovCNN *net = JovCNN_create();
    // The node is not connected to anything; the forward function is called directly with the
    // hand-made inputs.
    JovCNNNode *node = JovCNN_addNms(net, "nms");
    JovCNNLayer *layer = JovCNN_getLayer(net, node);
    *paramsOf(net, "nms") = JovCNNNmsParams{0.0f, 1.0f, 0.2f, 0.3f, 12};
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovMatrixSet *out = JovCNNLayerClass_getForward(JovCNNLayer_classOf(layer))(rt, layer, inputs);
    ASSERT_NE(out, nullptr);

    JovTensorSet *tensors = JovTensorSet_fromMatrix(inputs);
    // Dimensions of size 1 are dropped in the conversion: 1 x 40 x 4 becomes a 40 x 4 tensor, and
    // 1 x 40 x 1 a vector of 40.
    ASSERT_EQ(JovTensor_rank(JovTensorSet_get(tensors, 0)), 2u);
    ASSERT_EQ(JovTensor_rank(JovTensorSet_get(tensors, 1)), 1u);
    // The same five values as in the layer's parameters, but here the maximum count comes first.
    JovTensorSet *want = JovMind_softNMSSet(tensors, 12, 0.0f, 1.0f, 0.2f, 0.3f);
    ASSERT_NE(want, nullptr);
    JovTensor *wantBoxes = JovTensorSet_get(want, 0), *wantScores = JovTensorSet_get(want, 1);
    uint32_t k = JovTensor_dimension(wantBoxes, 0);
    // More than three survivors keep the comparison below from being trivial; the upper bound is
    // the layer's maximum count.
    EXPECT_GT(k, 3u);
    EXPECT_LE(k, 12u);
    ASSERT_EQ(JovMatrixSet_getSize(out), 2u);
    JovMatrix *gotBoxes = JovMatrixSet_get(out, 0), *gotScores = JovMatrixSet_get(out, 1);
    // The layout changes on the way through: boxes enter as one row of 4-channel elements and
    // leave as one row per box, while the scores stay in a single row.
    ASSERT_EQ(uint32_t(JovMatrix_getHeight(gotBoxes)), k);
    ASSERT_EQ(JovMatrix_getWidth(gotBoxes) * JovMatrix_getChannels(gotBoxes), 4);
    ASSERT_EQ(uint32_t(JovMatrix_getWidth(gotScores)), k);
    for (uint32_t i = 0; i < k; i++) {
        for (int32_t c = 0; c < 4; c++) {
            // Exact equality, as both paths should do the same arithmetic on the same floats.
            EXPECT_EQ(cnnAt(gotBoxes, int(i), c, 0),
                      *static_cast<float *>(JovTensor_data2(wantBoxes, int(i), c)));
        }
        EXPECT_EQ(cnnAt(gotScores, 0, int(i), 0), *static_cast<float *>(JovTensor_data1(wantScores, int(i))));
    }
    // without parameters (a layer made by class only) there is no output
    JovCNNLayer *bare = JovCNNLayer_createByClass("nms");
    EXPECT_EQ(JovCNNLayerClass_getForward(JovCNNLayer_classOf(bare))(rt, bare, inputs), nullptr);
    JovCNNLayer_release(bare);

    JovTensorSet_release(want);
    JovTensorSet_release(tensors);
    JovMatrixSet_release(out);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
    JovMatrixSet_release(inputs);
    JovMatrix_release(boxes);
    JovMatrix_release(scores);
}

/* ---- detector decoding ---- */

/* The outputs the "test_detector_outputs" class hands out. */
JovMatrixSet *g_outputs = nullptr;

// Ignores its inputs and returns a new reference to the shared set. The reference is needed
// because a forward result is released by whoever receives it, while the Detector below keeps its
// own until it is destroyed.
JovMatrixSet *fixedOutputs(JovCNNRuntime *, JovCNNLayer *, JovMatrixSet *)
{
    return JovMatrixSet_retain(g_outputs);
}

/* A runtime over data (1 x 1 x 1) -> a layer answering g_outputs. */
struct Detector {
    JovCNN *net = JovCNN_create();
    JovCNNRuntime *rt = nullptr;
    JovTensor *input = nullptr;

    // Takes over the matrices passed in: the set holds a reference to each and the caller's is
    // released here, so tests can create them inline. Since g_outputs is global, only one Detector
    // may exist at a time; tests that need several give each its own block.
    explicit Detector(std::initializer_list<JovMatrix *> outputs)
    {
        // A function-local static runs its initialiser once, so the class is registered a single
        // time however many detectors the tests create.
        static JovCNNLayerClass *cls = [] {
            JovCNNLayerClass *c = JovCNNLayerClass_register("test_detector_outputs");
            JovCNNLayerClass_setForward(c, fixedOutputs);
            return c;
        }();
        (void)cls;
        g_outputs = JovMatrixSet_create();
        for (JovMatrix *m : outputs) {
            JovMatrixSet_append(g_outputs, m);
            JovMatrix_release(m);
        }
        JovCNNNode *data = JovCNN_addDataLayer(net, "data", 1, 1, 1);
        JovCNNNode *out = JovCNN_addLayer(net, "out", JovCNNLayer_createByClass("test_detector_outputs"));
        JovCNN_connect(net, JovCNN_getRoot(net), data);
        JovCNN_connect(net, data, out);
        rt = JovCNNRuntime_create(net);
        // The shape 1 x 1 x 1 matches the data layer. The contents do not matter, as the output
        // layer ignores its input.
        input = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 3, 1, 1, 1);
    }
    ~Detector()
    {
        JovTensor_release(input);
        // Runtime and network go before g_outputs, so the set outlives the layer that hands it
        // out.
        JovCNNRuntime_release(rt);
        JovCNN_release(net);
        JovMatrixSet_release(g_outputs);
        g_outputs = nullptr;
    }
    // Runs the network and decodes what the fixed layer returns. The caller releases a non-null
    // set; null stands for refused or empty results and for outputs that are only logged.
    JovTensorSet *decode() { return JovCNNRuntime_decodeDetections(rt, input); }
};

float boxValue(int, int x, int c)
{
    // clusters of four overlapping boxes, clusters apart from each other
    float origin = float(x / 4) * 2.0f + float(x % 4) * 0.05f;
    return c < 2 ? origin : origin + 1.0f;
}

TEST(DecodeDetections, ThreeOutputsGiveAtMostTenSoftNmsDetections)
{
    const int n = 60, classes = 3;
    auto score = [](int, int x, int) { return float((x * 29) % 61) / 61.0f; };
    // Encodes row and column in the value: row 12, class 2 gives 122. A class row copied from the
    // wrong box is therefore noticed.
    auto classScore = [](int, int x, int c) { return float(x * 10 + c); };
    // The decoder tells the outputs apart by position: boxes, class scores, scores.
    Detector d(
        {cnnMatrix(1, n, 4, boxValue), cnnMatrix(1, n, classes, classScore), cnnMatrix(1, n, 1, score)});
    JovTensorSet *out = d.decode();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(JovTensorSet_getSize(out), 3u);
    JovTensor *boxes = JovTensorSet_get(out, 0), *scores = JovTensorSet_get(out, 1),
              *cls = JovTensorSet_get(out, 2);
    ASSERT_EQ(JovTensor_rank(boxes), 2u);
    ASSERT_EQ(JovTensor_rank(scores), 1u);
    ASSERT_EQ(JovTensor_rank(cls), 2u);
    uint32_t k = JovTensor_dimension(boxes, 0);
    EXPECT_EQ(k, 10u); // fifteen clusters: the limit of ten is reached
    EXPECT_EQ(JovTensor_dimension(boxes, 1), 4u);
    EXPECT_EQ(JovTensor_dimension(scores, 0), k);
    EXPECT_EQ(JovTensor_dimension(cls, 0), k);
    EXPECT_EQ(JovTensor_dimension(cls, 1), uint32_t(classes));

    // the reference: the same boxes and scores through JovMind_softNMS
    JovMatrix *bm = cnnMatrix(1, n, 4, boxValue), *sm = cnnMatrix(1, n, 1, score);
    JovMatrixSet *ms = JovMatrixSet_create();
    JovMatrixSet_append(ms, bm);
    JovMatrixSet_append(ms, sm);
    JovTensorSet *ts = JovTensorSet_fromMatrix(ms);
    int32_t scoreIndex[10], boxIndex[10];
    float finalScore[10];
    // The limit of 10 matches the size of the index arrays. Range, threshold and sigma are the
    // same numbers as the defaults of the "nms" layer checked above.
    int32_t want = JovMind_softNMS(JovTensorSet_get(ts, 0), nullptr, JovTensorSet_get(ts, 1), 10, 0.0f, 1.0f,
                                   0.35f, 0.15f, scoreIndex, boxIndex, finalScore);
    ASSERT_EQ(uint32_t(want), k);
    for (int32_t j = 0; j < want; j++) {
        for (int32_t c = 0; c < 4; c++) {
            // The kept boxes are unchanged copies of their source rows, found through the returned
            // index.
            EXPECT_EQ(*static_cast<float *>(JovTensor_data2(boxes, j, c)), boxValue(0, boxIndex[j], c));
        }
        // The decoded scores are those left after soft suppression, not the raw input scores.
        EXPECT_EQ(*static_cast<float *>(JovTensor_data1(scores, j)), finalScore[j]);
        for (int32_t c = 0; c < classes; c++) {
            EXPECT_EQ(*static_cast<float *>(JovTensor_data2(cls, j, c)), classScore(0, scoreIndex[j], c));
        }
    }
    JovTensorSet_release(ts);
    JovMatrixSet_release(ms);
    JovMatrix_release(bm);
    JovMatrix_release(sm);
    JovTensorSet_release(out);
}

TEST(DecodeDetections, ThreeOutputsThatDoNotMatch)
{
    // All scores are at least 0.5, so a null result here comes from the mismatched row counts and
    // not from a lack of detections.
    auto score = [](int, int x, int) { return 0.5f + float(x) * 0.01f; };
    {
        Detector d({cnnMatrix(1, 6, 4, boxValue), cnnMatrix(1, 5, 2, boxValue), cnnMatrix(1, 5, 1, score)});
        size_t mark = cnnLogMark();
        EXPECT_EQ(d.decode(), nullptr);
        EXPECT_NE(cnnLogSince(mark).find("got 5 scores but 6 boxes"), std::string::npos);
    }
    {
        // class-score rows that do not match the scores are not copied
        Detector d({cnnMatrix(1, 6, 4, boxValue), cnnMatrix(1, 4, 2, boxValue), cnnMatrix(1, 6, 1, score)});
        size_t mark = cnnLogMark();
        EXPECT_EQ(d.decode(), nullptr);
        EXPECT_NE(cnnLogSince(mark).find("got 4 class score rows but 6 scores"), std::string::npos);
    }
    {
        // nothing above the threshold: no set
        auto low = [](int, int, int) { return 0.1f; };
        // Here all row counts agree; 0.1 lies below the 0.35 threshold, so no box is left and the
        // result is null rather than an empty set.
        Detector d({cnnMatrix(1, 6, 4, boxValue), cnnMatrix(1, 6, 2, boxValue), cnnMatrix(1, 6, 1, low)});
        EXPECT_EQ(d.decode(), nullptr);
    }
}

TEST(DecodeDetections, FourOutputsAreLogged)
{
    // The class index arrives as a float: row 1 holds 1.4 and is logged as class 1.
    auto cls = [](int, int x, int) { return float(x) + 0.4f; };
    auto score = [](int, int x, int) { return 0.9f - float(x) * 0.1f; };
    struct Row {
        float count;
        const char *detected;
        // Number of "Box #" lines expected, which is smaller than the announced count when that
        // exceeds the 5 rows.
        int boxLines;
    };
    // a count above the rows reads only the rows there are; NaN and
    // negative counts are none
    const Row rows[] = {{3.0f, "detector output: 3 detected", 3},
                        {2.6f, "detector output: 3 detected", 3},
                        {50.0f, "detector output: 50 detected", 5},
                        {-1.0f, "detector output: 0 detected", 0},
                        {NAN, "detector output: 0 detected", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.detected);
        // Copied to a local so that the lambda can capture the plain value for the 1 x 1 count
        // matrix.
        float count = r.count;
        Detector d({cnnMatrix(1, 5, 4, boxValue), cnnMatrix(1, 5, 1, cls), cnnMatrix(1, 5, 1, score),
                    cnnMatrix(1, 1, 1, [count](int, int, int) { return count; })});
        size_t mark = cnnLogMark();
        // Null is the normal answer for four outputs, even with valid detections, so the checks
        // below read the log.
        EXPECT_EQ(d.decode(), nullptr);
        std::string log = cnnLogSince(mark);
        EXPECT_NE(log.find(r.detected), std::string::npos) << log;
        size_t lines = 0;
        // Counts the occurrences, restarting one character after each hit until none is left.
        for (size_t at = log.find("Box #"); at != std::string::npos; at = log.find("Box #", at + 1)) {
            lines++;
        }
        EXPECT_EQ(lines, size_t(r.boxLines));
        if (r.boxLines > 0) {
            EXPECT_NE(
                log.find("Box #1: (0.050000, 0.050000, 1.050000, 1.050000) class: 1 ???  score: 0.800000"),
                std::string::npos)
                << log;
        }
    }
}

TEST(DecodeDetections, OneOutputIsAMaskOtherCountsAreRefused)
{
    {
        // A single output with several rows and channels is returned as one rank 3 tensor. The
        // values are mere filler; only the shape is checked.
        Detector d({cnnMatrix(4, 6, 2, boxValue)});
        size_t mark = cnnLogMark();
        JovTensorSet *out = d.decode();
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(JovTensorSet_getSize(out), 1u);
        EXPECT_EQ(JovTensor_rank(JovTensorSet_get(out, 0)), 3u);
        EXPECT_NE(cnnLogSince(mark).find("mask output: 4x6 2 layers"), std::string::npos);
        JovTensorSet_release(out);
    }
    {
        Detector d({cnnMatrix(1, 6, 1, boxValue)}); // a vector is no mask
        EXPECT_EQ(d.decode(), nullptr);
    }
    {
        // Two outputs match none of the supported forms (one, three or four), and the message
        // reports the count.
        Detector d({cnnMatrix(1, 6, 1, boxValue), cnnMatrix(1, 6, 1, boxValue)});
        size_t mark = cnnLogMark();
        EXPECT_EQ(d.decode(), nullptr);
        EXPECT_NE(cnnLogSince(mark).find("unsupported number of outputs for detector (2)"),
                  std::string::npos);
    }
    EXPECT_EQ(JovCNNRuntime_decodeDetections(nullptr, nullptr), nullptr);
}

} // namespace
