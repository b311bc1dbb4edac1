/*
 * test_cnn_runtime.cpp -- the runtime: the thread policy table under a
 * given hardware-thread count, settings frozen by the first run, the
 * channel check of the input, classification, the profile and its dump,
 * and the objects layers keep in a runtime.
 */
#include "cnn_test_util.h"
#include "mind_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Takes a runtime from its settings through prepare to a run and reads back what it decided.
// Settings are stored under keys; a prepare or the first run turns them into thread counts and a
// worker pool, and what is set after that run is stored without changing either. The tests build
// on a small network from root to data, and each releases the runtime before the network it was
// made from. The hardware-thread override lies outside the runtime, so tests that need a known
// count hold it in a scope object.
CnnLogCapture g_log;

/* A network root -> data (1 x width x channels) [-> extra layers]. */
JovCNN *dataNetwork(int32_t width, int32_t channels)
{
    // The caller owns the network. Tests that need more layers look the data node up by its name
    // and connect to it.
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 1, width, channels);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    return net;
}

/* Removes the hardware-thread override when a test ends. */
struct ThreadOverride {
    // Tied to a scope so that the override also ends when a failed ASSERT leaves the test early.
    // It has to be in place before the runtime is prepared, as the thread counts are worked out
    // from it.
    explicit ThreadOverride(int32_t threads) { jovmind_setHardwareThreads(threads); }
    ~ThreadOverride() { jovmind_setHardwareThreads(-1); }
};

// It cannot be -1 or 0, since the table passes both as real settings: -1 asks for the automatic
// count and 0 for no parallel work.
constexpr int32_t kUnset = -100; // the setting is left absent

struct PolicyCase {
    int line;
    int32_t threads;
    int32_t concurrency, max, intra, inter; // settings, kUnset for none
    int32_t wantConcurrency, wantIntra, wantInter;
};

TEST(CnnRuntime, ThreadPolicy)
{
    // With no concurrency set, or -1, the count comes from the hardware threads by whole division:
    // 16 gives 16 / 3 = 5, 5 gives 5 / 2 = 2, and 2 stays 2. The maximum is applied next. Intra
    // then defaults to that count and inter to 0, and neither may exceed it: with concurrency 8,
    // intra 20 becomes 8 and inter 3 stays.
    const PolicyCase cases[] = {
        {__LINE__, 16, kUnset, kUnset, kUnset, kUnset, 5, 5, 0}, // a third of T above 7
        {__LINE__, 6, -1, 2, kUnset, kUnset, 2, 2, 0}, // half of 6, capped at 2
        {__LINE__, 2, kUnset, kUnset, kUnset, kUnset, 2, 2, 0}, // T itself up to 3
        {__LINE__, 5, kUnset, kUnset, kUnset, kUnset, 2, 2, 0}, // half of 4 to 7
        {__LINE__, 16, 0, kUnset, kUnset, kUnset, 0, 0, 0}, // no parallel work
        {__LINE__, 16, 8, kUnset, 20, 3, 8, 8, 3}, // intra above c becomes c
        {__LINE__, 16, kUnset, kUnset, 2, 9, 5, 2, 5}, // inter capped at c
        {__LINE__, 0, 4, kUnset, kUnset, 4, 0, 0, 0}, // unknown hardware: no threads
        {__LINE__, 16, 12, 6, 10, 10, 6, 6, 6}, // max lowers all three
    };
    for (const PolicyCase &c : cases) {
        // Puts the table row's source line into a failure message, since all rows share the checks
        // below.
        SCOPED_TRACE(c.line);
        ThreadOverride threads(c.threads);
        JovCNN *net = dataNetwork(3, 1);
        JovCNNRuntime *rt = JovCNNRuntime_create(net);
        // Reads -1 until prepare has worked out a count.
        EXPECT_EQ(JovCNNRuntime_getConcurrency(rt), -1);
        // The setter is left out rather than called with a marker value, so that the key is truly
        // absent and the default is what gets tested.
        if (c.concurrency != kUnset) {
            JovCNNRuntime_setConcurrency(rt, c.concurrency);
        }
        if (c.max != kUnset) {
            JovCNNRuntime_setConcurrencyMax(rt, c.max);
        }
        if (c.intra != kUnset) {
            JovCNNRuntime_setConcurrencyIntra(rt, c.intra);
        }
        if (c.inter != kUnset) {
            JovCNNRuntime_setConcurrencyInter(rt, c.inter);
        }
        // Prepare alone fixes the thread counts, with no run needed. From here on the getters give
        // the resolved numbers, not the stored settings.
        EXPECT_EQ(JovCNNRuntime_prepare(rt), 0);
        EXPECT_EQ(JovCNNRuntime_getHardwareThreads(rt), c.threads);
        EXPECT_EQ(JovCNNRuntime_getConcurrency(rt), c.wantConcurrency);
        EXPECT_EQ(JovCNNRuntime_getConcurrencyIntra(rt), c.wantIntra);
        EXPECT_EQ(JovCNNRuntime_getConcurrencyInter(rt), c.wantInter);
        // The pool exists even when it has no workers. Its size follows the inter count, not the
        // intra count: 16 threads with nothing set give 5 for intra but a pool of 0.
        ASSERT_NE(JovCNNRuntime_getPool(rt), nullptr);
        EXPECT_EQ(JovMP_getConcurrency(JovCNNRuntime_getPool(rt)), c.wantInter);
        JovCNNRuntime_release(rt);
        JovCNN_release(net);
    }
}

TEST(CnnRuntime, SettingsAfterTheFirstRunChangeNothing)
{
    // Fixes the count at 16, so the expected 5 does not depend on the machine that runs the test.
    ThreadOverride threads(16);
    JovCNN *net = dataNetwork(3, 1);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovMatrix *m = cnnMatrix(1, 3, 1, [](int, int x, int) { return float(x); });
    JovMatrixSet *in = cnnSetOf(m);
    // There is no prepare call before this: the first run prepares the runtime itself and so
    // freezes the settings.
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, in);
    ASSERT_NE(out, nullptr);
    JovMatrixSet_release(out);
    EXPECT_EQ(JovCNNRuntime_getConcurrency(rt), 5);
    JovMP *pool = JovCNNRuntime_getPool(rt);
    JovCNNRuntime_setConcurrency(rt, 2);
    JovCNNRuntime_setConcurrencyInter(rt, 2);
    out = JovCNNRuntime_executeMatrix(rt, in);
    JovMatrixSet_release(out);
    EXPECT_EQ(JovCNNRuntime_getConcurrency(rt), 5);
    // Nothing was set for inter before the first run, so it was frozen at its default of 0 and the
    // later 2 does not show. The pool pointer below proves that no second pool was made either.
    EXPECT_EQ(JovCNNRuntime_getConcurrencyInter(rt), 0);
    EXPECT_EQ(JovCNNRuntime_getPool(rt), pool);
    EXPECT_EQ(JovCNNRuntime_getConfigurationInt(rt, "concurrency", -1), 2); // stored all the same
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnRuntime, Settings)
{
    JovCNN *net = dataNetwork(3, 1);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    EXPECT_EQ(JovCNNRuntime_create(nullptr), nullptr);
    EXPECT_EQ(JovCNNRuntime_getNetwork(rt), net);
    EXPECT_EQ(JovCNNRuntime_getOpenCL(rt), 0);
    JovCNNRuntime_setOpenCL(rt, 1);
    JovCNNRuntime_setGPU(rt, -3);
    EXPECT_EQ(JovCNNRuntime_getOpenCL(rt), 1);
    EXPECT_EQ(JovCNNRuntime_getGPU(rt), 0); // negative reads as 0
    EXPECT_EQ(JovCNNRuntime_setConfigurationFloat(rt, "ratio", -2.75f), 0);
    // The float is cut towards zero, so -2.75 reads as -2 and not -3. The last argument comes back
    // only when the key is missing or holds another kind, as the next two reads show: neither
    // getter converts between int and float.
    EXPECT_EQ(JovCNNRuntime_getConfigurationFloat(rt, "ratio", 9), -2);
    EXPECT_EQ(JovCNNRuntime_getConfigurationInt(rt, "ratio", 9), 9); // not an integer
    EXPECT_EQ(JovCNNRuntime_getConfigurationFloat(rt, "opencl", 9), 9);
    // An empty key is refused.
    EXPECT_EQ(JovCNNRuntime_setConfiguration(rt, "", nullptr), -1);
    EXPECT_EQ(JovCNNRuntime_unsetConfiguration(rt, "opencl"), 0);
    EXPECT_EQ(JovCNNRuntime_getConfiguration(rt, "opencl"), nullptr);
    // "opencl" was removed: no device; "gpu" makes the offscreen GL context
    // (Mesa's llvmpipe here, no display server needed).
    JovCNNRuntime_setGPU(rt, 1);
    EXPECT_EQ(JovCNNRuntime_enterOpenGL(rt), -1); // not prepared yet
    size_t mark = cnnLogMark();
    JovCNNRuntime_prepare(rt);
    EXPECT_NE(cnnLogSince(mark).find("GPU acceleration enabled for runtime"), std::string::npos);
    EXPECT_EQ(JovCNNRuntime_hasOpenCL(rt), 0);
    EXPECT_EQ(JovCNNRuntime_hasOpenGL(rt), 1);
    // An enter that succeeds is paired with a leave before the runtime is released.
    EXPECT_EQ(JovCNNRuntime_enterOpenGL(rt), 0);
    EXPECT_EQ(JovCNNRuntime_leaveOpenGL(rt), 0);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnRuntime, InputWithWrongChannelsIsRefused)
{
    JovCNN *net = dataNetwork(4, 3);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    // Height 1 and width 4 match the data layer, so the single channel where 3 are expected is the
    // only reason for the refusal.
    JovMatrix *m = cnnMatrix(1, 4, 1, [](int, int, int) { return 1.0f; });
    JovMatrixSet *in = cnnSetOf(m);
    size_t mark = cnnLogMark();
    EXPECT_EQ(JovCNNRuntime_executeMatrix(rt, in), nullptr);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("input has 1 channels, 3 expected"), std::string::npos) << log;
    EXPECT_NE(log.find("jovmind::runtime"), std::string::npos) << log;
    EXPECT_EQ(JovCNNRuntime_executeMatrix(rt, nullptr), nullptr);
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

// Builds a tensor with one dimension, as long as the list, which the caller must release.
JovTensor *vectorTensor(std::initializer_list<float> values)
{
    JovTensor *t = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, static_cast<int32_t>(values.size()));
    int32_t i = 0;
    for (float v : values) {
        *static_cast<float *>(JovTensor_data1(t, i++)) = v;
    }
    return t;
}

TEST(CnnRuntime, Classify)
{
    JovCNN *net = dataNetwork(3, 1);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovTensor *t = vectorTensor({0.2f, -1.0f, 0.7f});
    // Halving scales the scores but not the ranking: 0.7 and 0.2 become 0.35 and 0.1, still with
    // labels 2 and 0.
    for (int halve : {0, 1}) {
        SCOPED_TRACE(halve);
        float f = halve ? 0.5f : 1.0f;
        JovCNNClassify *result = JovCNNRuntime_classify(rt, t, halve, 3);
        ASSERT_NE(result, nullptr);
        // The length is the count asked for, not the number of scores that qualified, so a reader
        // has to check for label -1.
        EXPECT_EQ(JovCNNClassify_getLength(result), 3);
        EXPECT_EQ(JovCNNClassify_getLabel(result, 0), 2);
        EXPECT_FLOAT_EQ(JovCNNClassify_getScore(result, 0), 0.7f * f);
        EXPECT_EQ(JovCNNClassify_getLabel(result, 1), 0);
        EXPECT_FLOAT_EQ(JovCNNClassify_getScore(result, 1), 0.2f * f);
        // The third value is -1.0, and negative scores are not picked, so the slot stays empty
        // with label -1 and score 0. A score of exactly 0 does qualify, as index 3 shows in the
        // ties below.
        EXPECT_EQ(JovCNNClassify_getLabel(result, 2), -1);
        EXPECT_EQ(JovCNNClassify_getScore(result, 2), 0.0f);
        JovCNNClassify_release(result);
    }
    // The input tensor is not changed by ranking; count 0 gives nothing.
    EXPECT_EQ(*static_cast<float *>(JovTensor_data1(t, 2)), 0.7f);
    EXPECT_EQ(JovCNNRuntime_classify(rt, t, 0, 0), nullptr);
    JovTensor_release(t);

    // Equal scores keep the earlier index; NaN is never picked.
    JovTensor *ties = vectorTensor({0.5f, NAN, 0.5f, 0.0f});
    JovCNNClassify *result = JovCNNRuntime_classify(rt, ties, 0, 4);
    // Released before the labels are read, so the result must not depend on the tensor.
    JovTensor_release(ties);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(JovCNNClassify_getLabel(result, 0), 0);
    // The two 0.5 scores come out as 0 and then 2, followed by the 0.0 at index 3. The NaN at
    // index 1 takes no slot, so the fourth stays at -1.
    EXPECT_EQ(JovCNNClassify_getLabel(result, 1), 2);
    EXPECT_EQ(JovCNNClassify_getLabel(result, 2), 3);
    EXPECT_EQ(JovCNNClassify_getLabel(result, 3), -1);
    JovCNNClassify_release(result);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnRuntime, ClassifyNeedsOneVector)
{
    JovCNN *net = dataNetwork(2, 1);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovTensor *t = JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, 3, 2); // 3 rows of 2: not a vector
    size_t mark = cnnLogMark();
    EXPECT_EQ(JovCNNRuntime_classify(rt, t, 0, 3), nullptr);
    EXPECT_NE(cnnLogSince(mark).find("classify output should be a vector"), std::string::npos);
    JovTensor_release(t);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

TEST(CnnRuntime, ProfileAndDump)
{
    JovCNN *net = dataNetwork(3, 1);
    JovCNNNode *relu = JovCNN_addRelu(net, "relu");
    JovCNNNode *soft = JovCNN_addSoftmax(net, "soft");
    JovCNN_connect(net, JovCNN_getNode(net, "data"), relu);
    JovCNN_connect(net, relu, soft);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovMatrix *m = cnnMatrix(1, 3, 1, [](int, int x, int) { return float(x) - 1.0f; });
    JovMatrixSet *in = cnnSetOf(m);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, in);
    ASSERT_NE(out, nullptr);
    JovMatrixSet_release(out);

    int keys = 0;
    std::string dumpWanted;
    // Layer times are kept by class name, not node name: the node "soft" is found under "softmax".
    // The time of the whole run has a key of its own, marked with #.
    for (const char *key : {"#inference", "data", "relu", "softmax"}) {
        EXPECT_GE(JovCNNRuntime_getProfile(rt, key), 0) << key;
        keys++;
    }
    EXPECT_EQ(keys, 4);
    // Marked just before the dump, so text logged by the run above cannot satisfy the searches.
    size_t mark = cnnLogMark();
    int64_t total = JovCNNRuntime_dumpProfile(rt);
    std::string log = cnnLogSince(mark);
    // The dump returns the time of the whole run, which it prints in its heading line; that key
    // must not turn up again among the layers.
    EXPECT_EQ(total, JovCNNRuntime_getProfile(rt, "#inference"));
    EXPECT_NE(log.find("Profile: inference in "), std::string::npos) << log;
    for (const char *key : {"data", "relu", "softmax"}) {
        EXPECT_NE(log.find(std::string("  -> ") + key + ": "), std::string::npos) << key << log;
    }
    EXPECT_EQ(log.find("  -> #inference"), std::string::npos) << log;

    // Each class shows once however many runs; reset drops everything.
    EXPECT_EQ(JovCNNRuntime_addProfile(rt, "extra", 7), 7);
    EXPECT_EQ(JovCNNRuntime_addProfile(rt, "extra", 5), 12);
    JovCNNRuntime_resetProfile(rt);
    // A key that is no longer there reads as 0.
    EXPECT_EQ(JovCNNRuntime_getProfile(rt, "extra"), 0);
    mark = cnnLogMark();
    EXPECT_EQ(JovCNNRuntime_dumpProfile(nullptr), 0);
    EXPECT_NE(cnnLogSince(mark).find("Profile requested on null runtime"), std::string::npos);
    JovMatrixSet_release(in);
    JovMatrix_release(m);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

/* Counts the releases of layer data. */
int g_released = 0;
void countRelease(JovCNNRuntime *, void *, int32_t, void *)
{
    g_released++;
}

TEST(CnnRuntime, LayerData)
{
    JovCNN *net = dataNetwork(3, 1);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    // The addresses of these locals serve only as identities, and the release hook counts without
    // freeing. They must stay in scope until the runtime is released.
    int owner = 0, a = 1, b = 2;
    g_released = 0;
    EXPECT_EQ(JovCNNRuntime_setLayerData(rt, &owner, 1, &a, countRelease), &a);
    EXPECT_EQ(JovCNNRuntime_getLayerData(rt, &owner, 1), &a);
    // Data is kept under the owner's address together with a number, so filling 1 leaves 2 empty.
    EXPECT_EQ(JovCNNRuntime_getLayerData(rt, &owner, 2), nullptr);
    // Replacing drops the old pointer without calling its hook, so a caller that swaps real data
    // has to free the old object itself.
    EXPECT_EQ(JovCNNRuntime_setLayerData(rt, &owner, 1, &b, countRelease), &b);
    EXPECT_EQ(g_released, 0); // replaced without release
    // Storing null removes the entry and calls the hook stored with it, even though the hook
    // passed here is null.
    EXPECT_EQ(JovCNNRuntime_setLayerData(rt, &owner, 1, nullptr, nullptr), nullptr);
    EXPECT_EQ(g_released, 1); // removed with release
    JovCNNRuntime_setLayerData(rt, &owner, 0, &a, countRelease);
    JovCNNRuntime_setLayerData(rt, &owner, 2, &b, countRelease);
    JovCNNRuntime_release(rt); // the runtime's end releases the rest
    // One release from the removal above plus one each for entries 0 and 2 makes 3; entry 1 was
    // already gone and is not counted twice.
    EXPECT_EQ(g_released, 3);
    JovCNN_release(net);
}

} // namespace
