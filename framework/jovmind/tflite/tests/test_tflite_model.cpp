/*
 * test_tflite_model.cpp -- the model reader on bytes it must refuse: every
 * truncation, flipped bytes, a buffer index out of range, a buffer whose
 * size does not match its shape, an unsupported operator; each refusal
 * reaches the error reporter with its reason. Models come from the test
 * writer (python3-flatbuffers); the tests skip without it.
 */
#include "tflite_test_util.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

using namespace tfltest;

namespace {

std::vector<std::string> gMessages;

void collect(void *, const char *format, va_list args)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, format, args);
    gMessages.push_back(buf);
}

class ModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::system("/usr/bin/python3 -c 'import flatbuffers, numpy' > /dev/null 2>&1") != 0) {
            return;
        }
        dir_ = makeTempDir();
        const std::string gen =
            "/usr/bin/python3 '" + toolsDir() + "/gen_tflite_models.py' '" + dir_ + "' > /dev/null";
        ready_ = std::system(gen.c_str()) == 0;
    }
    void SetUp() override
    {
        if (!ready_) {
            GTEST_SKIP() << "python3-flatbuffers is missing (tools/install-deps installs it)";
        }
        JovTFLite_setDefaultErrorReporter(collect, nullptr);
        gMessages.clear();
    }
    void TearDown() override { JovTFLite_setDefaultErrorReporter(nullptr, nullptr); }
    static std::vector<uint8_t> model(const char *name) { return readFile(dir_ + "/" + name + ".tflite"); }
    static std::string dir_;
    static bool ready_;
};

std::string ModelTest::dir_;
bool ModelTest::ready_ = false;

TEST_F(ModelTest, EveryTruncationIsRefused)
{
    std::vector<uint8_t> bytes = model("conv_same_s1_act1");
    ASSERT_GT(bytes.size(), 100u);
    for (size_t n = 0; n < bytes.size(); n++) {
        // A copy of exactly n bytes, so reading past it is caught by ASan.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
        TfLiteModel *m = TfLiteModelCreate(cut.data(), cut.size());
        EXPECT_EQ(m, nullptr) << "accepted " << n << " of " << bytes.size() << " bytes";
        TfLiteModelDelete(m);
    }
    EXPECT_EQ(gMessages.size(), bytes.size());
    EXPECT_NE(gMessages.back().find("not a valid TensorFlow Lite flatbuffer"), std::string::npos)
        << gMessages.back();
}

// Every single flipped byte either is refused or gives a model whose
// interpreter runs (reading nothing outside the bytes).
TEST_F(ModelTest, FlippedBytesNeverReadOutside)
{
    const std::vector<uint8_t> bytes = model("dw_mult2_s2_same");
    int refused = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        std::vector<uint8_t> bad = bytes;
        bad[i] ^= 0xff;
        TfLiteModel *m = TfLiteModelCreate(bad.data(), bad.size());
        if (!m) {
            refused++;
            continue;
        }
        TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsSetNumThreads(o, 1);
        TfLiteInterpreter *in = TfLiteInterpreterCreate(m, o);
        TfLiteInterpreterOptionsDelete(o);
        // Run what stays small (a flipped dimension can ask for a huge
        // convolution, which is allowed but slow).
        if (in && TfLiteInterpreterAllocateTensors(in) == kTfLiteOk &&
            ModelRun::byteSize(TfLiteInterpreterGetOutputTensor(in, 0)) < (1u << 20) &&
            ModelRun::byteSize(TfLiteInterpreterGetInputTensor(in, 0)) < (1u << 20)) {
            TfLiteInterpreterInvoke(in);
        }
        TfLiteInterpreterDelete(in);
        TfLiteModelDelete(m);
    }
    EXPECT_GT(refused, 0);
}

// Each refused model gives a null model or interpreter and its reason.
TEST_F(ModelTest, SemanticChecksReportTheReason)
{
    const struct {
        const char *model, *message;
    } table[] = {
        {"bad_buffer_index", "refers to buffer 40 of"},
        {"bad_buffer_size", "buffer of 16 bytes does not match its shape"},
        {"bad_unsupported", "unsupported operator TANH (version 1) at node 0"},
        {"bad_broadcast", "do not broadcast"},
        // 16 GiB declared: refused before any allocation
        {"bad_huge_tensor", "needs 17179869184 bytes, more than the limit"},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.model);
        gMessages.clear();
        std::vector<uint8_t> bytes = model(c.model);
        TfLiteModel *m = TfLiteModelCreate(bytes.data(), bytes.size());
        TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsSetErrorReporter(o, collect, nullptr);
        TfLiteInterpreter *in = m ? TfLiteInterpreterCreate(m, o) : nullptr;
        TfLiteInterpreterOptionsDelete(o);
        EXPECT_EQ(in, nullptr);
        TfLiteInterpreterDelete(in);
        TfLiteModelDelete(m);
        ASSERT_EQ(gMessages.size(), 1u);
        EXPECT_NE(gMessages.back().find(c.message), std::string::npos) << gMessages.back();
    }
}

// Valid flatbuffers with hostile contents: an options table left out
// (read as the schema's defaults: zero strides and filters are refused
// naming the operator, the others run), another operator's table, an
// operator or a sparse tensor the interpreter does not run, scales that
// ask for a shift of about 300, biases that could overflow the sums. Each
// is refused with its reason or runs; none crashes.
TEST_F(ModelTest, HostileContentsAreRefusedWithTheirReasonOrRun)
{
    const struct {
        const char *model, *message; // message "": the model runs
    } table[] = {
        {"absent_conv", "CONV_2D at node 0: strides and dilations must be positive"},
        {"absent_dw", "DEPTHWISE_CONV_2D at node 0: strides and dilations must be positive"},
        {"absent_maxpool", "MAX_POOL_2D at node 0: strides and filter sizes must be positive"},
        {"absent_avgpool", "AVERAGE_POOL_2D at node 0: strides and filter sizes must be positive"},
        {"absent_fc", ""},
        {"absent_softmax", ""},
        {"absent_concat", ""},
        {"absent_add", ""},
        {"absent_mul", ""},
        {"absent_sub", ""},
        {"absent_resize", ""},
        {"absent_mean", ""},
        {"options_of_another",
         "invalid model: the options of CONV_2D at node 0 are those of another operator"},
        {"prelu", "unsupported operator PRELU (version 1) at node 0"},
        {"densify", "unsupported operator DENSIFY (version 1) at node 0"},
        {"quant_huge_multiplier", ""},
        {"quant_min_bias", "CONV_2D at node 0: the 32-bit sums of output channel 0 can overflow"},
        {"quant_fc_max_bias", "FULLY_CONNECTED at node 0: the 32-bit sums of output channel 0 can overflow"},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.model);
        gMessages.clear();
        std::vector<uint8_t> bytes = model(c.model);
        ASSERT_FALSE(bytes.empty());
        TfLiteModel *m = TfLiteModelCreate(bytes.data(), bytes.size());
        TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsSetErrorReporter(o, collect, nullptr);
        TfLiteInterpreterOptionsSetNumThreads(o, 1);
        TfLiteInterpreter *in = m ? TfLiteInterpreterCreate(m, o) : nullptr;
        TfLiteInterpreterOptionsDelete(o);
        if (c.message[0] == '\0') {
            EXPECT_TRUE(gMessages.empty()) << gMessages.front();
            ASSERT_NE(in, nullptr);
            ASSERT_EQ(TfLiteInterpreterAllocateTensors(in), kTfLiteOk);
            TfLiteTensor *x = TfLiteInterpreterGetInputTensor(in, 0);
            if (TfLiteTensorType(x) == kTfLiteUInt8) {
                // sums +1, 0 and -1 times 1e90: saturated, the zero point, 0
                const uint8_t values[3] = {129, 128, 127};
                std::memcpy(TfLiteTensorData(x), values, 3);
            }
            EXPECT_EQ(TfLiteInterpreterInvoke(in), kTfLiteOk);
            const TfLiteTensor *y = TfLiteInterpreterGetOutputTensor(in, 0);
            if (std::string(c.model) == "absent_softmax") {
                // beta 0 (the schema's default): every class alike
                for (int i = 0; i < 4; i++) {
                    EXPECT_FLOAT_EQ(static_cast<const float *>(TfLiteTensorData(y))[i], 0.25f);
                }
            }
            if (TfLiteTensorType(y) == kTfLiteUInt8) {
                const uint8_t *q = static_cast<const uint8_t *>(TfLiteTensorData(y));
                EXPECT_EQ(std::vector<int>(q, q + 3), (std::vector<int>{255, 100, 0}));
            }
        } else {
            EXPECT_EQ(in, nullptr);
            ASSERT_EQ(gMessages.size(), 1u);
            EXPECT_NE(gMessages.back().find(c.message), std::string::npos) << gMessages.back();
            // a valid file is never called an invalid one
            if (std::string(c.message).rfind("invalid model", 0) != 0) {
                EXPECT_EQ(gMessages.back().find("invalid model"), std::string::npos) << gMessages.back();
            }
        }
        TfLiteInterpreterDelete(in);
        TfLiteModelDelete(m);
    }
}

// Tensors with no elements whose other dimensions are huge: each model
// runs at once (the kernels' loops over those dimensions ran for minutes or
// hours) and gives what it asks for. The first output's values, or none
// for an output that is itself empty.
TEST_F(ModelTest, EmptyTensorsCostNothingAndKeepTheirResults)
{
    const struct {
        const char *model;
        std::vector<float> pixel; // repeated over the first output
    } table[] = {
        // [1, 4096, 2^24, 0] pooled: nothing to write
        {"empty_avgpool", {}},
        {"empty_u8_maxpool", {}},
        // no input channels under a 2^15 x 2^15 window: the bias (0.5, -2)
        // through the fused RELU
        {"empty_conv_bias", {0.5f, 0.0f}},
        // biases +-1000 times 0.02 x 0.01 / 0.05 around the zero point 100
        {"empty_u8_conv_bias", {104.0f, 96.0f}},
        // no anchors, 2^30 classes named: no detection, zero boxes
        {"empty_detection_regular", {0.0f}},
        {"empty_detection_fast", {0.0f}},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.model);
        gMessages.clear();
        ModelRun run;
        ASSERT_TRUE(run.open(dir_ + "/" + c.model + ".tflite", 1));
        EXPECT_EQ(TfLiteInterpreterInvoke(run.interp), kTfLiteOk);
        EXPECT_TRUE(gMessages.empty()) << gMessages.front();
        const std::vector<float> got = run.output(0);
        ASSERT_EQ(got.empty(), c.pixel.empty());
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got[i], c.pixel[i % c.pixel.size()]) << "value " << i;
        }
        if (std::string(c.model).rfind("empty_detection", 0) == 0) {
            const std::vector<float> count = run.output(3);
            EXPECT_EQ(count, std::vector<float>{0.0f});
        }
    }
}

TEST_F(ModelTest, ApiEdges)
{
    EXPECT_EQ(TfLiteModelCreate(nullptr, 0), nullptr);
    EXPECT_EQ(TfLiteInterpreterCreate(nullptr, nullptr), nullptr);
    EXPECT_EQ(TfLiteTensorType(nullptr), kTfLiteNoType);
    EXPECT_EQ(TfLiteTensorNumDims(nullptr), 0);
    EXPECT_EQ(TfLiteTensorData(nullptr), nullptr);
    TfLiteDelegate *gpu = TfLiteGpuDelegateV2Create(nullptr); // the default options
    EXPECT_NE(gpu, nullptr);
    TfLiteGpuDelegateV2Delete(gpu);
    EXPECT_EQ(TfLiteInterpreterInvoke(nullptr), kTfLiteError);

    std::vector<uint8_t> bytes = model("relu");
    TfLiteModel *m = TfLiteModelCreate(bytes.data(), bytes.size());
    ASSERT_NE(m, nullptr);
    TfLiteInterpreter *in = TfLiteInterpreterCreate(m, nullptr);
    ASSERT_NE(in, nullptr);
    // Invoking before AllocateTensors is an error, reported.
    EXPECT_EQ(TfLiteInterpreterInvoke(in), kTfLiteError);
    EXPECT_EQ(TfLiteInterpreterAllocateTensors(in), kTfLiteOk);
    EXPECT_EQ(TfLiteInterpreterInvoke(in), kTfLiteOk);
    EXPECT_EQ(TfLiteInterpreterGetInputTensor(in, 1), nullptr);
    EXPECT_EQ(TfLiteInterpreterGetOutputTensor(in, -1), nullptr);
    const TfLiteTensor *t = TfLiteInterpreterGetInputTensor(in, 0);
    EXPECT_EQ(TfLiteTensorType(t), kTfLiteFloat32);
    EXPECT_EQ(TfLiteTensorNumDims(t), 4);
    EXPECT_EQ(TfLiteTensorDim(t, 3), 5);
    EXPECT_EQ(TfLiteTensorDim(t, 4), 0);
    // A delegate that cannot take the graph, without fallback: no interpreter.
    TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
    TfLiteInterpreterOptionsAddDelegate(o, reinterpret_cast<TfLiteDelegate *>(o));
    TfLiteInterpreterOptionsSetEnableDelegateFallback(o, false);
    EXPECT_EQ(TfLiteInterpreterCreate(m, o), nullptr);
    TfLiteInterpreterOptionsDelete(o);
    TfLiteInterpreterDelete(in);
    TfLiteModelDelete(m);
}

} // namespace

// Back-to-back invocations on eight threads, whose layers split into
// different chunk counts, all finish (a worker late from one loop must not
// claim a chunk of the next) and give the one-thread outputs every time.
TEST(PoolTest, ManyInvokesOnEightThreadsFinishAndAgree)
{
    const std::string path = faceModel("face_detection_short_range.tflite");
    if (!exists(path)) {
        GTEST_SKIP() << "the face model is not in " << npmCache();
    }
    std::vector<float> image(128 * 128 * 3);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = float((i * 2654435761u) >> 24 & 0xff) / 255.0f;
    }
    std::vector<uint8_t> bytes(image.size() * 4);
    std::memcpy(bytes.data(), image.data(), bytes.size());
    ModelRun one, eight;
    ASSERT_TRUE(one.open(path, 1) && one.setInput(0, bytes));
    ASSERT_TRUE(eight.open(path, 8) && eight.setInput(0, bytes));
    ASSERT_EQ(TfLiteInterpreterInvoke(one.interp), kTfLiteOk);
    const std::vector<float> want0 = one.output(0), want1 = one.output(1);
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(TfLiteInterpreterInvoke(eight.interp), kTfLiteOk);
        ASSERT_EQ(eight.output(0), want0) << "invocation " << i;
        ASSERT_EQ(eight.output(1), want1) << "invocation " << i;
    }
}

// An interpreter made with one thread and given four afterwards (as the
// loader's interpreter is handed to a runtime) runs to the one-thread
// bits, and back to one thread again; null is refused.
TEST(PoolTest, ThreadCountChangedAfterCreationKeepsTheBits)
{
    const std::string path = faceModel("face_detection_short_range.tflite");
    if (!exists(path)) {
        GTEST_SKIP() << "the face model is not in " << npmCache();
    }
    std::vector<float> image(128 * 128 * 3);
    for (size_t i = 0; i < image.size(); i++) {
        image[i] = float((i * 40503u) >> 8 & 0xff) / 255.0f;
    }
    std::vector<uint8_t> bytes(image.size() * 4);
    std::memcpy(bytes.data(), image.data(), bytes.size());
    ModelRun run;
    ASSERT_TRUE(run.open(path, 1) && run.setInput(0, bytes));
    ASSERT_EQ(TfLiteInterpreterInvoke(run.interp), kTfLiteOk);
    const std::vector<float> want0 = run.output(0), want1 = run.output(1);
    for (int threads : {4, -1, 0, 4}) {
        ASSERT_EQ(JovTFLite_setNumThreads(run.interp, threads, nullptr, nullptr), kTfLiteOk);
        ASSERT_EQ(TfLiteInterpreterInvoke(run.interp), kTfLiteOk);
        EXPECT_EQ(run.output(0), want0) << threads << " threads";
        EXPECT_EQ(run.output(1), want1) << threads << " threads";
    }
    EXPECT_EQ(JovTFLite_setNumThreads(nullptr, 2, nullptr, nullptr), kTfLiteError);
}
