/*
 * test_cnn_tflite.cpp -- the "tflite" layer class and loader: the probe,
 * loading, the network a model file gives (data layers for rank-4 inputs
 * with first dimension 1), a run through the runtime, the matrix <-> tensor
 * conversions with their size guard, the size helpers and the delegate
 * entry points. Models come from the interpreter's test writer
 * (python3-flatbuffers); those tests skip without it.
 */
#include "jovmind.h"
#include "mind_internal.h"

#include <jovsal/stream.h>
#include <jovtflite/c_api.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the tflite glue at three levels: direct calls on short byte strings and dimension arrays,
// matrix conversions against the tensors of a bare interpreter, and networks read from a stream
// and run through a runtime. Tests that need a model call models() first, which generates the
// files once per process into the shared gDir. readModel then loads a file from that directory,
// and readNetwork and modelNode turn it into a network and find its model layer. gDir is empty
// until models() has run, so that call must come before any read.
std::string gDir;

// The generator runs on the first call and its outcome is kept in ready: -1 means not tried, 0
// failed, 1 succeeded. Later calls return the kept answer, so a failed generation makes the
// remaining model tests skip without starting Python again.
bool models()
{
    static int ready = -1;
    if (ready < 0) {
        char tmpl[] = "/tmp/cnn_tflite_XXXXXX";
        // If mkdtemp fails, the models go straight into /tmp. The test below then leaves the
        // remover out, because removing gDir would delete /tmp itself.
        gDir = mkdtemp(tmpl) ? tmpl : "/tmp";
        if (gDir != "/tmp") {
            /* The models go when the program ends. */
            static struct Remover {
                // gDir is constructed before main and this static later, on the first call of
                // models(), so this destructor runs first at exit and can still read gDir.
                ~Remover()
                {
                    std::error_code ec;
                    std::filesystem::remove_all(gDir, ec);
                }
            } remover;
        }
        const char *src = std::getenv("SOURCE_DIR");
        // Both paths stand in single quotes so that spaces in them survive the shell. Without
        // SOURCE_DIR the script is looked up relative to the working directory. Output is
        // discarded, so the exit status alone tells whether the models were written.
        const std::string cmd = std::string("/usr/bin/python3 '") + (src ? src : ".") +
                                "/framework/jovmind/tflite/tests/tools/gen_tflite_models.py' '" + gDir +
                                "' > /dev/null 2>&1";
        ready = std::system(cmd.c_str()) == 0;
    }
    return ready == 1;
}

// A file that cannot be opened gives an empty vector, not an error, so the caller notices a
// missing model when it parses the bytes.
std::vector<uint8_t> readModel(const char *name)
{
    std::ifstream f(gDir + "/" + name + ".tflite", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Returns the probe's answer and puts into *after what the stream still delivers from its current
// position, at most 16 bytes. If the probe consumed bytes without pushing them back, *after would
// start later than the input does.
int probeBytes(const std::string &bytes, std::string *after)
{
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    int r = JovMindTFLite_probe(nullptr, s, nullptr, nullptr);
    char buf[16] = {0};
    int64_t n = Jstream_read(s, buf, sizeof buf);
    *after = std::string(buf, n > 0 ? size_t(n) : 0);
    Jstream_release(s);
    return r;
}

TEST(CnnTflite, ProbeTakesTFL3AtOffset4AndPushesBack)
{
    const struct {
        std::string bytes;
        int want;
    } table[] = {
        {"xxxxTFL3", 1},
        {"\x1c\x01\x02\x03TFL3 more bytes", 1},
        {"CNWB\x02\x01\x01\x01rest", 0}, // the engine's own network files
        {"xxxTFL3", 0}, // 7 bytes
        {"xxxxTFL2", 0},
        {"", 0},
    };
    for (const auto &c : table) {
        std::string after;
        EXPECT_EQ(probeBytes(c.bytes, &after), c.want) << c.bytes;
        // The expectation is cut to the 16 bytes that probeBytes can read. The second row has 19
        // bytes, so its last three are not compared; shorter rows are compared whole.
        EXPECT_EQ(after, c.bytes.substr(0, 16)) << "the probe must push back what it read";
    }
}

TEST(CnnTflite, InitRegistersClassAndLoaderOnce)
{
    EXPECT_EQ(JovMindTFLite_init(), 0);
    EXPECT_EQ(JovMindTFLite_init(), 0);
    EXPECT_NE(JovCNNLayerClass_find("tflite"), nullptr);
    JovCNNLoaderDB *db = JovCNNLoaderDB_getDefault();
    int found = 0;
    for (int32_t i = 0; i < JovCNNLoaderDB_count(db); i++) {
        // The comparison adds 1 for each entry of that name, so a second registration by the
        // repeated init would make the total 2.
        found += std::strcmp(JovCNNLoaderDB_name(db, i), "tflite") == 0;
    }
    EXPECT_EQ(found, 1);
}

// These eight bytes satisfy the probe, as the first row of the probe table shows, but hold no
// model. The load has to fail without leaving a node named "m" in the network.
TEST(CnnTflite, EightBytesLoadNothing)
{
    JovCNN *net = JovCNN_create();
    Jstream *s = Jstream_createMemory("xxxxTFL3", 8);
    EXPECT_EQ(JovMindTFLite_load(net, "m", s), nullptr);
    EXPECT_EQ(JovCNN_getNode(net, "m"), nullptr);
    Jstream_release(s);
    JovCNN_release(net);
}

TEST(CnnTflite, NetworkOfAModelRunsThroughTheRuntime)
{
    if (!models()) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    std::vector<uint8_t> bytes = readModel("relu"); // input [1, 3, 4, 5]
    JovCNN *net = JovCNN_create();
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ASSERT_EQ(JovCNN_read(net, s, nullptr), 0);
    Jstream_release(s);
    EXPECT_EQ(JovCNN_getHeight(net), 3);
    EXPECT_EQ(JovCNN_getWidth(net), 4);
    EXPECT_EQ(JovCNN_getChannels(net), 5);
    int classes[2] = {0, 0}, nodes = 0;
    // The isClass answers are added up as numbers, so the sums are node counts as long as a match
    // answers 1. The model contributes one tflite node and its single input one data node.
    for (JovCNNNode *n = JovCNN_getFirst(net); n; n = JovCNN_getNext(net, n), nodes++) {
        classes[0] += JovCNNLayer_isClass(JovCNN_getLayer(net, n), "tflite");
        classes[1] += JovCNNLayer_isClass(JovCNN_getLayer(net, n), "data");
    }
    EXPECT_EQ(nodes, 3); // root, model, data
    EXPECT_EQ(classes[0], 1);
    EXPECT_EQ(classes[1], 1);

    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setConcurrency(rt, 1);
    JovMatrix *m = JovMatrix_create(3, 4, 5);
    std::vector<float> values(60);
    for (size_t i = 0; i < values.size(); i++) {
        // The cast to int comes before the subtraction because i % 7 is unsigned and 0 - 3 would
        // wrap. The values run from -1.5 (i = 0) to 1.5 (i = 6) in steps of 0.5, which float holds
        // exactly, so the results can be compared without a tolerance.
        values[i] = float(int(i % 7) - 3) * 0.5f;
    }
    JovMatrix_put(m, values.data(), 0);
    JovMatrixSet *in = JovMatrixSet_create();
    JovMatrixSet_append(in, m);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, in);
    ASSERT_NE(out, nullptr);
    JovMatrix *r = JovMatrixSet_get(out, 0);
    // Stops the test before the copy below if the output is not 3 x 4 x 5 = 60 values, since got
    // has room for exactly 60.
    ASSERT_EQ(JovMatrix_getRows(r) * JovMatrix_getValuesPerRow(r), 60);
    std::vector<float> got(60);
    JovMatrix_get(r, got.data(), 0);
    for (size_t i = 0; i < values.size(); i++) {
        EXPECT_EQ(got[i], values[i] > 0 ? values[i] : 0.0f) << i;
    }
    // r was taken from out and is not released separately, so it must not be used after this line.
    // m was created here and gets its own release besides that of the set it was appended to.
    JovMatrixSet_release(out);
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnTflite, ConversionsCopyOnlyWhatFits)
{
    if (!models()) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    const struct {
        const char *model;
        int rows, width, channels, want;
    } table[] = {
        {"relu", 3, 4, 5, 0}, // [1,3,4,5]: rows of 4 x 5
        {"relu", 2, 4, 5, 0}, // fewer rows fit
        {"relu", 4, 4, 5, -1}, // one row too many: refused, nothing written past the tensor
        {"relu", 3, 5, 5, -1}, // rows longer than the tensor's
        {"u8_relu", 3, 4, 5, 0}, // uint8: [0, 1] to bytes
        {"fc_relu", 3, 10, 1, 0}, // rank 2 [3, 10]
    };
    for (const auto &c : table) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.rows));
        std::vector<uint8_t> bytes = readModel(c.model);
        TfLiteModel *model = TfLiteModelCreate(bytes.data(), bytes.size());
        TfLiteInterpreter *in = TfLiteInterpreterCreate(model, nullptr);
        ASSERT_NE(in, nullptr);
        // Tensors have no memory to write to until they are allocated, so this comes before the
        // conversion into t.
        TfLiteInterpreterAllocateTensors(in);
        TfLiteTensor *t = TfLiteInterpreterGetInputTensor(in, 0);
        JovMatrix *m = JovMatrix_create(c.rows, c.width, c.channels);
        // 1.0 is the top of the [0, 1] range of the uint8 row, so it must come back from a byte as
        // exactly 1.0, just as it does from the float tensors.
        JovMatrix_set(m, 1.0f);
        EXPECT_EQ(JovMatrix_toTFLiteTensor(m, t), c.want);
        // The way back is tried for refused rows too, but there just for a non-null matrix:
        // nothing was stored in the tensor, so its values say nothing.
        JovMatrix *back = JovMatrix_fromTFLiteTensor(t);
        ASSERT_NE(back, nullptr);
        if (c.want == 0) {
            std::vector<float> v(size_t(JovMatrix_getRows(back)) * JovMatrix_getValuesPerRow(back));
            JovMatrix_get(back, v.data(), 0);
            EXPECT_EQ(v[0], 1.0f);
        }
        JovMatrix_release(back);
        JovMatrix_release(m);
        TfLiteInterpreterDelete(in);
        // bytes lives until the end of the iteration, so the buffer the model was created from is
        // still there when the model is deleted.
        TfLiteModelDelete(model);
    }
    EXPECT_EQ(JovMatrix_fromTFLiteTensor(nullptr), nullptr);
    EXPECT_EQ(JovMatrix_toTFLiteTensor(nullptr, nullptr), -1);
}

TEST(CnnTflite, SizeHelpersAndDelegates)
{
    const int32_t dims[] = {1, 224, 224, 3};
    // 1 x 224 x 224 x 3 = 150528 elements. The byte sizes below follow from it: times 4 for
    // float32 is 602112, times 2 for half is 301056, and uint8 keeps the count.
    EXPECT_EQ(JovMindTFLite_shapeCount(dims, 4), 150528);
    EXPECT_EQ(JovMindTFLite_shapeCount(nullptr, 4), 0);
    // Rank 0 gives 0, not the 1 that an empty product would give.
    EXPECT_EQ(JovMindTFLite_shapeCount(dims, 0), 0);
    EXPECT_EQ(JovMindTFLite_shapeBytes(dims, 4, JOVMIND_TFLITE_KIND_FLOAT32), 602112);
    EXPECT_EQ(JovMindTFLite_shapeBytes(dims, 4, JOVMIND_TFLITE_KIND_UINT8), 150528);
    EXPECT_EQ(JovMindTFLite_shapeBytes(dims, 4, JOVMIND_TFLITE_KIND_HALF), 301056);
    EXPECT_EQ(JovMindTFLite_shapeBytes(dims, 4, 4), 0);
    EXPECT_EQ(JovMindTFLite_XNNPackCreate(), nullptr);
    EXPECT_EQ(JovMindTFLite_XNNPackDelete(nullptr), -1);
    TfLiteDelegate *gpu = JovMindTFLite_GPUCreate();
    EXPECT_NE(gpu, nullptr);
    EXPECT_EQ(JovMindTFLite_GPUDelete(gpu), 0);
    EXPECT_EQ(JovMindTFLite_GPUDelete(nullptr), -1);
    EXPECT_EQ(JovMindTFLite_loadOpenCL(), 0);
}

} // namespace

namespace {

/* A network read from one of the writer's models. */
JovCNN *readNetwork(const char *name)
{
    std::vector<uint8_t> bytes = readModel(name);
    JovCNN *net = JovCNN_create();
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    // The stream is released on both paths, and bytes is gone once this function returns. Callers
    // go on to run the network, so it must not keep pointers into either.
    const int rc = JovCNN_read(net, s, nullptr);
    Jstream_release(s);
    if (rc != 0) {
        JovCNN_release(net);
        return nullptr;
    }
    return net;
}

// Gives the first node whose layer is of the tflite class, or null when the network has none.
JovCNNNode *modelNode(JovCNN *net)
{
    for (JovCNNNode *n = JovCNN_getFirst(net); n; n = JovCNN_getNext(net, n)) {
        if (JovCNNLayer_isClass(JovCNN_getLayer(net, n), "tflite")) {
            return n;
        }
    }
    return nullptr;
}

} // namespace

// Every refusal of the glue answers -1 or null and keeps its reason as the
// thread's reason, the module's one error form.
TEST(CnnTflite, FailuresKeepTheirReason)
{
    if (!models()) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    JovCNN *net = readNetwork("relu"); // input [1, 3, 4, 5]
    ASSERT_NE(net, nullptr);
    JovCNNLayer *layer = JovCNN_getLayer(net, modelNode(net));
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setConcurrency(rt, 1);
    // forward is called directly below instead of through executeMatrix, so the runtime has to be
    // prepared by hand first.
    ASSERT_EQ(JovCNNRuntime_prepare(rt), 0);

    // Clearing before each call makes sure the text compared afterwards comes from that call and
    // is not left over from an earlier one.
    jovmind_clearReason();
    JovMatrixSet *none = JovMatrixSet_create();
    EXPECT_EQ(JovMindTFLite_forward(rt, layer, none), nullptr);
    EXPECT_STREQ(jovmind_reason(), "the model takes 1 inputs, 0 given");

    jovmind_clearReason();
    // Four rows of 4 x 5 = 20 values against a tensor of three such rows. The set now holds one
    // matrix, so the input count passes and the size check is what refuses.
    JovMatrix *big = JovMatrix_create(4, 4, 5);
    JovMatrixSet_append(none, big);
    EXPECT_EQ(JovMindTFLite_forward(rt, layer, none), nullptr);
    EXPECT_STREQ(jovmind_reason(), "matrix of 4 x 20 values does not fit the tensor");
    jovmind_clearReason();

    JovMatrix_release(big);
    JovMatrixSet_release(none);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

// The interpreter the load made serves the first runtime; a second runtime
// on the same network makes its own, and both give the same bits whatever
// their thread counts. A network never prepared frees the load's one.
TEST(CnnTflite, RuntimesOfOneNetworkRunApart)
{
    if (!models()) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    JovCNN *unused = readNetwork("relu");
    ASSERT_NE(unused, nullptr);
    // Released without a runtime ever being created, which covers freeing the interpreter that the
    // load made and nobody took over.
    JovCNN_release(unused);

    JovCNN *net = readNetwork("relu");
    ASSERT_NE(net, nullptr);
    JovCNNRuntime *rts[3] = {JovCNNRuntime_create(net), JovCNNRuntime_create(net), JovCNNRuntime_create(net)};
    JovCNNRuntime_setConcurrency(rts[0], 4);
    JovCNNRuntime_setConcurrency(rts[1], 1);
    JovCNNRuntime_setConcurrency(rts[2], -1);
    JovMatrix *m = JovMatrix_create(3, 4, 5);
    std::vector<float> values(60);
    for (size_t i = 0; i < values.size(); i++) {
        values[i] = float(int(i % 11) - 5) * 0.25f;
    }
    JovMatrix_put(m, values.data(), 0);
    JovMatrixSet *in = JovMatrixSet_create();
    JovMatrixSet_append(in, m);
    // In the second round each runtime runs again after the other two have run, so state shared
    // between their interpreters would show up as wrong values.
    for (int round = 0; round < 2; round++) {
        for (JovCNNRuntime *rt : rts) {
            JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, in);
            ASSERT_NE(out, nullptr);
            std::vector<float> got(60);
            JovMatrix_get(JovMatrixSet_get(out, 0), got.data(), 0);
            for (size_t i = 0; i < values.size(); i++) {
                ASSERT_EQ(got[i], values[i] > 0 ? values[i] : 0.0f) << i;
            }
            JovMatrixSet_release(out);
        }
    }
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    // The runtimes were created on net, so they are released before it.
    for (JovCNNRuntime *rt : rts) {
        JovCNNRuntime_release(rt);
    }
    JovCNN_release(net);
}
