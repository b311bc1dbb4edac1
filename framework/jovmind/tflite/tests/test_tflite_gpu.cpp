/*
 * test_tflite_gpu.cpp -- the GPU delegate in an offscreen GL ES 3.1 context
 * (Mesa's llvmpipe through EGL, no display server): every generated model
 * it takes gives the CPU interpreter's outputs within 1e-4, models with an
 * operator it cannot run are refused (and run on the CPU with fallback),
 * the MediaPipe face detectors run through it equal to the CPU within 1e-4
 * and to LiteRT.js within 1e-3 x (1 + |value|), and every compute shader it
 * writes passes glslangValidator. Skips when no GL ES 3.1 context can be
 * made or the model writer (python3-flatbuffers) is missing.
 */
#include "tflite_test_util.h"

#include "../src/tfl_internal.h"

#include <jovgpu/conf.h>
#include <jovgpu/context.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace tfltest;

namespace {

// The interpreter on the CPU and through the delegate, over one model.
struct Pair {
    ModelRun cpu;
    TfLiteInterpreter *gpu = nullptr;
    TfLiteDelegate *delegate = nullptr;
    ~Pair()
    {
        TfLiteInterpreterDelete(gpu);
        TfLiteGpuDelegateV2Delete(delegate);
    }
    // Opens both; false when the delegate refuses the model (fallback off).
    bool open(const std::string &path)
    {
        if (!cpu.open(path, 1)) {
            return false;
        }
        delegate = TfLiteGpuDelegateV2Create(nullptr);
        TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
        TfLiteInterpreterOptionsAddDelegate(o, delegate);
        TfLiteInterpreterOptionsSetEnableDelegateFallback(o, false);
        gpu = TfLiteInterpreterCreate(cpu.model, o);
        TfLiteInterpreterOptionsDelete(o);
        return gpu && TfLiteInterpreterAllocateTensors(gpu) == kTfLiteOk;
    }
    bool setInput(int i, const std::vector<uint8_t> &data)
    {
        TfLiteTensor *t = TfLiteInterpreterGetInputTensor(gpu, i);
        if (!t || ModelRun::byteSize(t) != data.size()) {
            return false;
        }
        std::memcpy(TfLiteTensorData(t), data.data(), data.size());
        return cpu.setInput(i, data);
    }
    std::vector<float> gpuOutput(int i) const
    {
        const TfLiteTensor *t = TfLiteInterpreterGetOutputTensor(gpu, i);
        std::vector<float> v(ModelRun::byteSize(t) / 4);
        std::memcpy(v.data(), TfLiteTensorData(t), v.size() * 4);
        return v;
    }
};

class GpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        JovGPUConf *conf = JovGPUConf_create();
        JovGPUConf_setOffscreen(conf, 1);
        JovGPUConf_setGLAPI(conf, 2);
        JovGPUConf_setGLESVersion(conf, 3, 1);
        context_ = JovGPUContext_createEGLOffscreenConf(nullptr, conf);
        JovGPUConf_release(conf);
        if (std::system("/usr/bin/python3 -c 'import flatbuffers, numpy' > /dev/null 2>&1") != 0) {
            return;
        }
        dir_ = makeTempDir();
        const std::string gen =
            "/usr/bin/python3 '" + toolsDir() + "/gen_tflite_models.py' '" + dir_ + "' > /dev/null";
        generated_ = std::system(gen.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (context_) {
            JovGPUContext_release(context_);
        }
        context_ = nullptr;
    }
    void SetUp() override
    {
        if (!context_) {
            GTEST_SKIP() << "no GL ES 3.1 context";
        }
        ASSERT_EQ(JovGPUContext_makeCurrent(context_), 0);
    }
    static JovGPUContext *context_;
    static std::string dir_;
    static bool generated_;
};

JovGPUContext *GpuTest::context_ = nullptr;
std::string GpuTest::dir_;
bool GpuTest::generated_ = false;

// Runs both sides on the inputs and compares every output within tol.
void expectSame(Pair &p, const std::vector<std::vector<uint8_t>> &inputs, double tol, double *worst)
{
    for (size_t i = 0; i < inputs.size(); i++) {
        ASSERT_TRUE(p.setInput(int(i), inputs[i]));
    }
    ASSERT_EQ(TfLiteInterpreterInvoke(p.cpu.interp), kTfLiteOk);
    ASSERT_EQ(TfLiteInterpreterInvoke(p.gpu), kTfLiteOk);
    for (int o = 0; o < TfLiteInterpreterGetOutputTensorCount(p.gpu); o++) {
        const std::vector<float> want = p.cpu.output(o), got = p.gpuOutput(o);
        ASSERT_EQ(want.size(), got.size());
        for (size_t k = 0; k < got.size(); k++) {
            const double d = std::fabs(double(got[k]) - want[k]);
            *worst = std::max(*worst, d);
            ASSERT_LE(d, tol) << "output " << o << " element " << k << ": " << got[k] << " vs " << want[k];
        }
    }
}

// Every shader passes glslangValidator as a compute shader.
void validateShaders(const std::set<std::string> &sources, const std::string &dir)
{
    if (std::system("glslangValidator --version > /dev/null 2>&1") != 0) {
        std::printf("glslangValidator is missing (glslang-tools): shaders not checked\n");
        return;
    }
    int n = 0;
    for (const std::string &src : sources) {
        const std::string path = dir + "/shader" + std::to_string(n++) + ".comp";
        std::ofstream(path) << src;
        const std::string cmd = "glslangValidator '" + path + "' > '" + path + ".log' 2>&1";
        std::vector<uint8_t> log;
        if (std::system(cmd.c_str()) != 0) {
            log = readFile(path + ".log");
        }
        log.push_back(0);
        EXPECT_EQ(log.size(), 1u) << src << reinterpret_cast<const char *>(log.data());
    }
    std::printf("glslangValidator accepted %d distinct shaders\n", n);
}

// Whether a shader reads its first input from the storage buffer (a[j]),
// not through a buffer texture.
bool readsInputBuffer(const std::string &src)
{
    for (size_t at = src.find("a["); at != std::string::npos; at = src.find("a[", at + 2)) {
        if (src.compare(at, 3, "a[]") != 0) {
            return true;
        }
    }
    return false;
}

// Every generated model the delegate takes equals the CPU; the ones ending
// in the detection post-processing are refused, and run on the CPU when
// fallback is allowed.
TEST_F(GpuTest, TakenModelsEqualTheCpu)
{
    if (!generated_) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    std::ifstream f(dir_ + "/manifest.txt");
    std::string line;
    std::set<std::string> taken, sources;
    int refused = 0;
    double worst = 0;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        std::string name, kind;
        if (!(s >> name >> kind)) {
            continue;
        }
        SCOPED_TRACE(name);
        std::vector<std::vector<uint8_t>> inputs;
        for (std::string in; s >> in;) {
            inputs.push_back(readFile(in));
        }
        Pair p;
        if (!p.open(dir_ + "/" + name + ".tflite")) {
            ASSERT_NE(p.cpu.interp, nullptr);
            EXPECT_EQ(p.gpu, nullptr);
            refused++;
            if (kind == "detect") {
                // With fallback the interpreter is made and runs on the CPU.
                TfLiteInterpreterOptions *o = TfLiteInterpreterOptionsCreate();
                TfLiteInterpreterOptionsAddDelegate(o, p.delegate);
                TfLiteInterpreter *in = TfLiteInterpreterCreate(p.cpu.model, o);
                TfLiteInterpreterOptionsDelete(o);
                EXPECT_NE(in, nullptr);
                EXPECT_TRUE(JovTFLite_gpuSourcesOf(in).empty());
                TfLiteInterpreterDelete(in);
            }
            continue;
        }
        EXPECT_TRUE(kind.rfind("detect", 0) != 0) << "a detection model was taken";
        expectSame(p, inputs, 1e-4, &worst);
        if (HasFailure()) {
            return;
        }
        taken.insert(name);
        const std::vector<std::string> shaders = JovTFLite_gpuSourcesOf(p.gpu);
        // The folded graphs: one dispatch per convolution (and one copy of
        // the graph input into its concatenation).
        static const std::map<std::string, size_t> fused = {
            {"fuse_conv_add_relu6", 1}, {"fuse_pad_conv", 1},        {"fuse_block_pool_pad_add", 2},
            {"fuse_concat", 4},         {"fuse_pad_maxpool", 1},     {"fuse_pad_avgpool", 1},
            {"reshape_squeeze_pad", 1}, {"fuse_relu_resize_add", 1}, {"fuse_conv_resize_add", 2}};
        if (fused.count(name)) {
            EXPECT_EQ(shaders.size(), fused.at(name)) << name;
        }
        // In a GL ES 3.2 context (buffer textures) filters larger than a
        // uniform block are split over several, and depthwise rows of
        // fours share their input columns.
        const bool es32 = !shaders.empty() && shaders[0].rfind("#version 320 es", 0) == 0;
        if (es32 && name.find("_wide_chunks") != std::string::npos) {
            EXPECT_NE(shaders[0].find("} wb["), std::string::npos) << shaders[0];
            EXPECT_EQ(shaders[0].find("b[w"), std::string::npos) << shaders[0];
        }
        if (es32 && name.rfind("dw_row_", 0) == 0) {
            EXPECT_NE(shaders[0].find("rowIn"), std::string::npos) << shaders[0];
        }
        // A three-channel graph input is sent padded to four channels: the
        // convolution reads each pixel in one texel fetch.
        if (es32 && name.rfind("conv_same_s1_act", 0) == 0) {
            EXPECT_NE(shaders[0].find("#define IC 4\n"), std::string::npos) << shaders[0];
            EXPECT_NE(shaders[0].find("texelFetch(tin, (i) >> 2)"), std::string::npos) << shaders[0];
        }
        if (es32 && (name.rfind("resize_", 0) == 0 || name.find("pool_") != std::string::npos)) {
            EXPECT_FALSE(readsInputBuffer(shaders[0])) << shaders[0];
        }
        sources.insert(shaders.begin(), shaders.end());
    }
    for (const char *name : {"fuse_conv_add_relu6",
                             "fuse_pad_conv",
                             "fuse_block_pool_pad_add",
                             "fuse_concat",
                             "fuse_pad_maxpool",
                             "fuse_pad_avgpool",
                             "conv_valid_s2",
                             "conv_same_s2_dil2",
                             "dw_mult2_s2_same",
                             "add_bcast_channel",
                             "mul_bcast",
                             "sub_n1",
                             "concat_axis3",
                             "resize_half",
                             "resize_align",
                             "reshape_squeeze_pad",
                             "avgpool_same_s2",
                             "maxpool_valid",
                             "conv_1x1_wide_chunks",
                             "conv_3x3_s2_wide_chunks",
                             "dw_row_s1_same",
                             "dw_row_s2_same",
                             "dw_row_valid_dil2",
                             "fuse_relu_resize_add",
                             "fuse_conv_resize_add",
                             "relu6_groups",
                             "add_groups"}) {
        EXPECT_TRUE(taken.count(name)) << name << " was not taken";
    }
    EXPECT_GE(taken.size(), 15u);
    EXPECT_GE(refused, 3);
    std::printf("delegate took %zu models, refused %d; largest difference %g\n", taken.size(), refused,
                worst);
    validateShaders(sources, dir_);
}

// Writes count floats of a seeded image in [0, 1].
std::vector<uint8_t> imageInput(size_t count)
{
    std::vector<uint8_t> bytes(count * 4);
    uint32_t s = 76;
    for (size_t i = 0; i < count; i++) {
        s = s * 1664525u + 1013904223u;
        const float x = float((s >> 24) & 0xff) / 255.0f;
        std::memcpy(bytes.data() + 4 * i, &x, 4);
    }
    return bytes;
}

// The face detectors through the delegate: the CPU within 1e-4, LiteRT.js
// within 1e-3 x (1 + |value|), and every shader valid for glslangValidator.
TEST_F(GpuTest, FaceDetectorsEqualCpuAndLiteRT)
{
    if (!exists(faceModel("face_detection_short_range.tflite"))) {
        GTEST_SKIP() << "the face models are not in " << npmCache();
    }
    const std::string dir = makeTempDir();
    const std::string oracle = oracleMissing();
    std::ofstream manifest(dir + "/manifest.txt");
    struct Face {
        const char *name;
        size_t side;
    } faces[] = {{"face_detection_short_range", 128}, {"face_detection_full_range", 192}};
    for (const Face &face : faces) {
        const std::vector<uint8_t> in = imageInput(face.side * face.side * 3);
        std::ofstream(dir + "/" + face.name + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char *>(in.data()), std::streamsize(in.size()));
        manifest << faceModel((std::string(face.name) + ".tflite").c_str()) << " face " << dir << "/"
                 << face.name << ".bin\n";
    }
    manifest.close();
    std::set<std::string> ok;
    if (oracle.empty()) {
        for (const std::string &l : runOracle(dir + "/manifest.txt", dir + "/oracle")) {
            if (l.size() > 3 && l.compare(l.size() - 3, 3, " ok") == 0) {
                ok.insert(l.substr(0, l.size() - 3));
            }
        }
    }
    std::set<std::string> sources;
    for (const Face &face : faces) {
        SCOPED_TRACE(face.name);
        Pair p;
        ASSERT_TRUE(p.open(faceModel((std::string(face.name) + ".tflite").c_str())))
            << "the delegate refused it";
        double worst = 0;
        expectSame(p, {readFile(dir + "/" + face.name + ".bin")}, 1e-4, &worst);
        if (HasFailure()) {
            return;
        }
        // A second run on the same inputs gives the same outputs.
        const std::vector<float> first = p.gpuOutput(0);
        ASSERT_EQ(TfLiteInterpreterInvoke(p.gpu), kTfLiteOk);
        EXPECT_EQ(p.gpuOutput(0), first);
        double worstOracle = 0;
        if (oracle.empty()) {
            ASSERT_TRUE(ok.count(face.name)) << "LiteRT.js could not run the model";
            for (int o = 0; o < TfLiteInterpreterGetOutputTensorCount(p.gpu); o++) {
                const std::vector<float> got = p.gpuOutput(o);
                const std::vector<uint8_t> raw =
                    readFile(dir + "/oracle/" + face.name + ".out" + std::to_string(o) + ".bin");
                ASSERT_EQ(raw.size(), got.size() * 4);
                for (size_t k = 0; k < got.size(); k++) {
                    float want;
                    std::memcpy(&want, raw.data() + 4 * k, 4);
                    const double d = std::fabs(double(got[k]) - want);
                    worstOracle = std::max(worstOracle, d / (1.0 + std::fabs(want)));
                    ASSERT_LE(d, 1e-3 * (1.0 + std::fabs(want))) << "output " << o << " element " << k;
                }
            }
        }
        const std::vector<std::string> shaders = JovTFLite_gpuSourcesOf(p.gpu);
        EXPECT_GT(shaders.size(), 20u);
        // In a GL ES 3.2 context no convolution reads its weights from a
        // storage buffer (llvmpipe reads those lane by lane) and every
        // input and residual is read through a buffer texture.
        for (const std::string &src : shaders) {
            if (src.rfind("#version 320 es", 0) == 0) {
                EXPECT_FALSE(readsInputBuffer(src)) << src;
                EXPECT_EQ(src.find("b[w"), std::string::npos) << src;
                EXPECT_EQ(src.find("buffer Res"), std::string::npos) << src;
            }
        }
        // Each residual block of the short-range detector is its depthwise
        // and its pointwise convolution; the heads write the outputs.
        if (std::string(face.name) == "face_detection_short_range") {
            EXPECT_EQ(shaders.size(), 37u);
        }
        // The full-range one's feature pyramid applies its activations
        // where its resizes and additions read them, and each upsampling
        // with its addition is read in the store of the convolution
        // computing the addition's other operand.
        if (std::string(face.name) == "face_detection_full_range") {
            EXPECT_EQ(shaders.size(), 89u);
            // Its 6 x 6 convolutions compute 5 pixels per invocation: 8
            // invocations, one pass of llvmpipe's 8 lanes.
            size_t five = 0;
            for (const std::string &src : shaders) {
                five += src.find("#define IH 6\n") != std::string::npos &&
                        src.find("#define NP 5\n") != std::string::npos;
            }
            EXPECT_GT(five, 10u);
        }
        sources.insert(shaders.begin(), shaders.end());
        std::printf("%s: %zu dispatches, CPU difference %g, LiteRT.js relative difference %g%s\n", face.name,
                    shaders.size(), worst, worstOracle, oracle.empty() ? "" : " (LiteRT.js missing)");
    }
    validateShaders(sources, dir);
}

// Without a current GL context the delegate refuses every model.
TEST_F(GpuTest, NoContextRefuses)
{
    if (!generated_) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    ASSERT_EQ(JovGPUContext_clearCurrent(context_), 0);
    Pair p;
    EXPECT_FALSE(p.open(dir_ + "/relu.tflite"));
    EXPECT_NE(p.cpu.interp, nullptr);
    EXPECT_EQ(p.gpu, nullptr);
}

// An interpreter used or deleted without its context current neither
// crashes nor touches GL: the run fails, the deletion leaves the objects to
// the context.
TEST_F(GpuTest, ContextNotCurrentFailsTheRun)
{
    if (!generated_) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    Pair p;
    ASSERT_TRUE(p.open(dir_ + "/relu.tflite"));
    ASSERT_EQ(JovGPUContext_clearCurrent(context_), 0);
    EXPECT_EQ(TfLiteInterpreterInvoke(p.gpu), kTfLiteDelegateError);
    TfLiteInterpreterDelete(p.gpu);
    p.gpu = nullptr;
}

} // namespace
