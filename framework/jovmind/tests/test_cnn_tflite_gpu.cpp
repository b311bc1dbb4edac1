/*
 * test_cnn_tflite_gpu.cpp -- the "tflite" layer on a runtime with the "gpu"
 * setting: the short-range face detector runs through the interpreter's GPU
 * delegate in the runtime's offscreen GL ES context with the CPU runtime's
 * outputs (within 1e-4); a model ending in the detection post-processing is
 * refused by the delegate and runs on the CPU with the outputs of a runtime
 * without "gpu"; with a stand-in libEGL first on the library path the GL
 * context cannot be made, "GPU acceleration could not be prepared" is
 * logged and the CPU runs.
 */
#include "cnn_test_util.h"

#include <jovsal/stream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Runs the same network once on the CPU and once with the GPU setting, then compares the flattened
// outputs and searches the log for the path taken. loadModel builds the network, run makes a fresh
// runtime for each pass, and cnnLogMark and cnnLogSince cut out the lines of the GPU pass. The log
// matters because a silent fallback to the CPU would give matching numbers too. The case without a
// GL context runs in a child process, which reports back through its standard output.
CnnLogCapture gLog;

// The cache root is XDG_CACHE_HOME if set, otherwise .cache under HOME, and /root/.cache when
// neither is set.
std::string npmFaceModel()
{
    const char *x = std::getenv("XDG_CACHE_HOME");
    const char *h = std::getenv("HOME");
    return (x ? std::string(x) : std::string(h ? h : "/root") + "/.cache") +
           "/vorn-npm/tflite/node_modules/@mediapipe/face_detection/face_detection_short_range.tflite";
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

JovCNN *loadModel(const std::string &path)
{
    // The loader has to be registered before JovCNN_read can recognise the format. Repeating the
    // call for each model is harmless, as a second init also answers 0.
    JovMindTFLite_init();
    std::ifstream f(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        return nullptr;
    }
    JovCNN *net = JovCNN_create();
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    const int r = JovCNN_read(net, s, nullptr);
    Jstream_release(s);
    if (r != 0) {
        JovCNN_release(net);
        return nullptr;
    }
    return net;
}

// Every output of one run, flattened; empty when the run fails.
std::vector<float> run(JovCNN *net, int gpu)
{
    JovMatrix *in =
        cnnMatrix(JovCNN_getHeight(net), JovCNN_getWidth(net), JovCNN_getChannels(net),
                  [](int y, int x, int c) { return float((y * 7 + x * 5 + c * 3) % 17) / 16.0f; });
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setConcurrency(rt, 1);
    JovCNNRuntime_setGPU(rt, gpu);
    JovMatrixSet *set = cnnSetOf(in);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, set);
    std::vector<float> values;
    // A failed execution leaves out null, the loop does not start, and the caller gets the empty
    // vector. Otherwise the outputs are appended in set order, so two passes line up value by
    // value.
    for (size_t i = 0; out != nullptr && i < JovMatrixSet_getSize(out); i++) {
        JovMatrix *m = JovMatrixSet_get(out, i);
        std::vector<float> v(size_t(JovMatrix_getRows(m)) * size_t(JovMatrix_getValuesPerRow(m)));
        JovMatrix_get(m, v.data(), 0);
        values.insert(values.end(), v.begin(), v.end());
    }
    JovMatrixSet_release(out);
    JovMatrixSet_release(set);
    JovCNNRuntime_release(rt);
    JovMatrix_release(in);
    return values;
}

double largestDifference(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size() || a.empty()) {
        // Sizes that differ, or two empty results from failed runs, count as a huge difference.
        // Returning 0 there would let a failed run meet the tolerance.
        return 1e30;
    }
    double d = 0;
    for (size_t i = 0; i < a.size(); i++) {
        d = std::max(d, std::fabs(double(a[i]) - b[i]));
    }
    return d;
}

TEST(CnnTfliteGpu, FaceDetectorRunsThroughTheDelegate)
{
    if (!exists(npmFaceModel())) {
        GTEST_SKIP() << "the face model is not in the npm cache (tools/install-deps)";
    }
    JovCNN *net = loadModel(npmFaceModel());
    ASSERT_NE(net, nullptr);
    const std::vector<float> cpu = run(net, 0);
    // 896 x 17 = 15232 values over all outputs together. Checking the CPU pass first means the GPU
    // pass is compared with a complete result.
    ASSERT_EQ(cpu.size(), 896u * 17u);
    // Taken after the CPU pass, so the searches below see only what the GPU pass logged.
    size_t mark = cnnLogMark();
    const std::vector<float> gpu = run(net, 1);
    const std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("GPU acceleration enabled for runtime"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot run"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime not supporting GPU"), std::string::npos) << log;
    const double d = largestDifference(cpu, gpu);
    EXPECT_LE(d, 1e-4);
    std::printf("face detector: GPU delegate vs CPU largest difference %g\n", d);
    JovCNN_release(net);
}

TEST(CnnTfliteGpu, DetectionPostProcessFallsBackToTheCpu)
{
    char tmpl[] = "/tmp/cnn_tflite_gpu_XXXXXX";
    const std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    /* The models go with the test. */
    struct Remover {
        std::string path;
        // Being a local object, this also cleans up when the test leaves early through the skip or
        // a failed assertion. The check on path spares /tmp itself when mkdtemp failed.
        ~Remover()
        {
            std::error_code ec;
            if (path != "/tmp") {
                std::filesystem::remove_all(path, ec);
            }
        }
    } remover{dir};
    const char *src = std::getenv("SOURCE_DIR");
    const std::string cmd = std::string("/usr/bin/python3 '") + (src ? src : ".") +
                            "/framework/jovmind/tflite/tests/tools/gen_tflite_models.py' '" + dir +
                            "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        GTEST_SKIP() << "python3-flatbuffers is missing";
    }
    JovCNN *net = loadModel(dir + "/ssd_fast_nms.tflite");
    ASSERT_NE(net, nullptr);
    const std::vector<float> cpu = run(net, 0);
    // Without this, two failed runs would both be empty and pass the equality check at the end.
    ASSERT_FALSE(cpu.empty());
    size_t mark = cnnLogMark();
    const std::vector<float> gpu = run(net, 1);
    const std::string log = cnnLogSince(mark);
    // Both messages are expected: the runtime does get its GPU setup, and the refusal comes later,
    // from the delegate, for this one model.
    EXPECT_NE(log.find("GPU acceleration enabled for runtime"), std::string::npos) << log;
    EXPECT_NE(log.find("the delegate cannot run this model"), std::string::npos) << log;
    // Exact equality, unlike the face detector's tolerance, because both passes end up computing
    // on the CPU.
    EXPECT_EQ(gpu, cpu);
    JovCNN_release(net);
}

#ifdef FAKE_EGL_DIR
// Starts this same test binary again with one test selected and returns its standard output plus a
// final exit= line. A new process is needed because the dynamic linker reads LD_LIBRARY_PATH at
// program start. The path uses the parent's process id, since /proc/self would refer to the shell
// or whatever it runs.
std::string runChild(const std::string &environment, const char *test)
{
    std::string command = environment + " JOVMIND_GPU_CHILD=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=" + test + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    // If popen failed, status is -1, which WIFEXITED does not take for a normal exit, so the last
    // line reads exit=-1.
    int status = pipe != nullptr ? pclose(pipe) : -1;
    out += "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
    return out;
}

/* Child: the stand-in libEGL comes first; the face model runs on the CPU. */
TEST(CnnTfliteGpu, NoEGLChild)
{
    // In an ordinary run of the whole suite the variable is not set and the test skips; runChild
    // sets it.
    if (getenv("JOVMIND_GPU_CHILD") == nullptr) {
        GTEST_SKIP() << "runs as a child of NoEGLRunsOnTheCpu";
    }
    JovCNN *net = loadModel(npmFaceModel());
    ASSERT_NE(net, nullptr);
    const std::vector<float> cpu = run(net, 0);
    size_t mark = cnnLogMark();
    const std::vector<float> gpu = run(net, 1);
    const std::string log = cnnLogSince(mark);
    // This line is the child's message to its parent, which looks for "gl:refused cpu:same". The
    // check for an empty result keeps two failed runs from being reported as the same.
    printf("gl:%s cpu:%s\n",
           log.find("GPU acceleration could not be prepared") != std::string::npos ? "refused" : "?",
           !cpu.empty() && gpu == cpu ? "same" : "different");
    JovCNN_release(net);
}

TEST(CnnTfliteGpu, NoEGLRunsOnTheCpu)
{
    if (!exists(npmFaceModel())) {
        GTEST_SKIP() << "the face model is not in the npm cache (tools/install-deps)";
    }
    // The macro has to expand to a string literal, because it is joined to the text before it at
    // compile time.
    std::string out = runChild("LD_LIBRARY_PATH=" FAKE_EGL_DIR, "CnnTfliteGpu.NoEGLChild");
    // A child that skipped its test would also exit with 0, so the printed line is what proves
    // that the fallback ran.
    EXPECT_NE(out.find("gl:refused cpu:same"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}
#endif

} // namespace
