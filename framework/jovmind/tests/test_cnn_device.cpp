/*
 * test_cnn_device.cpp -- the OpenCL device paths on PoCL's CPU device and
 * the runtime's GL context: device choice and its log (the device name as
 * clinfo lists it), the fixture network and a table of layer shapes giving
 * the CPU's results within 1e-4 (also shapes the kernels only serve padded,
 * and shapes the CPU refuses), build failures with their log, the error
 * texts, a machine without OpenCL platform or EGL keeping the CPU path.
 * The no-platform and no-EGL cases run in a child process started with the
 * environment they need.
 */
#include "cnn_netfile_fixtures.h"
#include "cnn_test_util.h"
#include "opencl_internal.h"

#include <jovsal/buffer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Compares network results computed with OpenCL switched on against the same network with it
// switched off, and reads the captured log to learn which path served a layer. The log check is
// essential, since a silent fallback to the CPU would give matching values as well. Tests take a
// log mark, act, then search only the text written since that mark, so the mark must come after
// the CPU run. Cases needing another environment start this program again and judge the single
// line that the child test prints.
CnnLogCapture g_log;

/* Occurrences of text in s. */
int count(const std::string &s, const std::string &text)
{
    int n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping
    // occurrences are counted too.
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) {
        n++;
    }
    return n;
}

/* Every value of a matrix's rows without padding; empty for null. */
std::vector<float> valuesOf(JovMatrix *m)
{
    std::vector<float> values;
    for (int y = 0; m != nullptr && y < JovMatrix_getRows(m); y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(m, y));
        // The copied length is width times channels, whatever the distance between rows in memory;
        // a 3 x 5 matrix with 3 channels gives 3 * 15 = 45 values.
        values.insert(values.end(), row, row + JovMatrix_getWidth(m) * JovMatrix_getChannels(m));
    }
    return values;
}

/* Runs the network once on the input with "opencl" set to opencl; the
 * values of the first output (empty when the run gave none). */
std::vector<float> run(JovCNN *net, JovMatrix *input, int opencl)
{
    // A new runtime for each call keeps the CPU and the device run apart: they share the network
    // and the input, but no runtime state.
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setOpenCL(rt, opencl);
    JovMatrixSet *set = cnnSetOf(input);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, set);
    std::vector<float> values;
    // Callers read an empty result as a refused run, so a null set and one without exactly one
    // matrix both end up as an empty vector.
    if (out != nullptr && JovMatrixSet_getSize(out) == 1) {
        values = valuesOf(JovMatrixSet_get(out, 0));
    }
    // The values were copied above, so nothing returned points into the released set.
    JovMatrixSet_release(out);
    JovMatrixSet_release(set);
    JovCNNRuntime_release(rt);
    return values;
}

// The assertions return from this helper only, and the calling test goes on. Two empty vectors
// pass, which the refused convolution shapes rely on; a test that needs output must check the size
// itself.
void expectClose(const std::vector<float> &device, const std::vector<float> &cpu, const std::string &what)
{
    ASSERT_EQ(device.size(), cpu.size()) << what;
    for (size_t i = 0; i < cpu.size(); i++) {
        // The tolerance is absolute near zero and relative for large values: 1e-4 for a CPU value
        // of 0, 1e-3 for a value of 9.
        ASSERT_NEAR(device[i], cpu[i], 1e-4 * (1.0 + std::fabs(cpu[i]))) << what << " value " << i;
    }
}

/* A deterministic value in [-0.5, 0.5) for index i of stream s. */
float mix(int s, int i)
{
    // Unsigned arithmetic wraps by definition, so s and i alone fix the value on any platform. The
    // remainder below runs from 0 to 9999, which maps to -0.5 up to 0.4999.
    uint32_t v = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(s) * 40503u + 12345u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return static_cast<float>(v % 10000) / 10000.0f - 0.5f;
}

void fillAttribute(JovCNNLayer *layer, const char *name, int stream)
{
    JovMatrix *m = JovCNNLayer_getMatrix(layer, name);
    // The index counts values across rows and ignores padding, so an attribute gets the same
    // numbers whatever its row stride.
    int i = 0;
    for (int y = 0; y < JovMatrix_getRows(m); y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(m, y));
        for (int k = 0; k < JovMatrix_getWidth(m) * JovMatrix_getChannels(m); k++) {
            row[k] = mix(stream, i++);
        }
    }
}

JovCNN *loadFixture()
{
    JovCNN *net = JovCNN_create();
    Jstream *stream = Jstream_createMemory(kNetV2, sizeof kNetV2);
    int rc = JovCNN_readRiff(net, stream);
    // Released before the result is looked at, so the failing and the successful path both free
    // the stream.
    Jstream_release(stream);
    if (rc != 0) {
        JovCNN_release(net);
        return nullptr;
    }
    return net;
}

/* The name of device #0 as clinfo lists it. */
std::string clinfoDeviceName()
{
    // The command goes through a shell, so a missing clinfo shows up as empty output rather than a
    // null pipe; the function then returns an empty name.
    FILE *pipe = popen("clinfo -l 2>/dev/null", "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    size_t at = out.find("Device #0: ");
    if (at == std::string::npos) {
        return std::string();
    }
    // 11 is the length of "Device #0: ", so at now points to the first character of the name.
    at += 11;
    // If no newline follows, find gives npos and substr cuts the oversized length down to the rest
    // of the text.
    return out.substr(at, out.find('\n', at) - at);
}

/* Runs this program again with the environment given and only the named
 * test; its standard output. */
std::string runChild(const std::string &environment, const char *test)
{
    // The parent's process id is written into the path because /proc/self/exe would name the shell
    // that resolves it. The assignments stand before the command and so apply to the child alone;
    // environment is not quoted and must be plain NAME=value words.
    std::string command = environment + " JOVMIND_DEVICE_CHILD=1 /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=" + test + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    int status = pipe != nullptr ? pclose(pipe) : -1;
    // A failed popen leaves status at -1, which does not count as a normal exit, so the text ends
    // in "exit=-1" and cannot match a caller's "exit=0".
    out += "exit=" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
    return out;
}

TEST(CnnDevice, PoclDeviceRunsTheFixtureNetworkAsTheCpu)
{
    std::string name = clinfoDeviceName();
    ASSERT_FALSE(name.empty()) << "clinfo lists no OpenCL device";
    JovCNN *net = loadFixture();
    ASSERT_NE(net, nullptr);
    JovMatrix *in = cnnMatrix(8, 8, 3, [](int y, int x, int c) {
        // The child tests build this same input, because all of them compare with kNetReference,
        // whose values belong to it.
        return static_cast<float>((y * 5 + x * 3 + c * 7) % 11) / 255.0f;
    });
    std::vector<float> cpu = run(net, in, 0);
    size_t mark = cnnLogMark();
    std::vector<float> device = run(net, in, 1);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("found 1 device(s) for platform #0"), std::string::npos) << log;
    EXPECT_NE(log.find("  DEVICE_NAME = " + name + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  TYPE = cpu"), std::string::npos);
    EXPECT_NE(log.find("using OpenCL device #0"), std::string::npos);
    EXPECT_EQ(count(log, "Convolution::OpenCL in "), 1) << log;
    EXPECT_EQ(count(log, "FullConnect::OpenCL in "), 1) << log;
    ASSERT_EQ(cpu.size(), 10u);
    expectClose(device, cpu, "fixture");
    for (int j = 0; j < 10; j++) {
        // The stored reference catches an error that shifts the CPU and the device results alike,
        // which the comparison above would let through.
        EXPECT_NEAR(device[j], kNetReference[j], 1e-4) << j;
    }
    JovMatrix_release(in);
    JovCNN_release(net);
}

// One row of the convolution table. The source line both labels a failure and seeds the filter and
// bias values, so moving a row changes its numbers. A row with device false must be refused by the
// CPU as well.
struct ConvCase {
    int line;
    int height, width, channels;
    int outputs, groups, kernelH, kernelW, strideH, strideW, padH, padW, relu;
    bool device; /* the device path serves the shape */
};

TEST(CnnDevice, ConvolutionShapesGiveTheCpuResults)
{
    // Outputs divided by groups decides between the two kinds of row here: the served ones give 8,
    // 12, 8, 4 and 8, multiples of four, while the last two give 6 and 2.
    const ConvCase cases[] = {
        {__LINE__, 7, 9, 3, 8, 1, 3, 3, 1, 1, 1, 1, 1, true},
        {__LINE__, 6, 5, 5, 12, 1, 3, 5, 2, 1, 1, 2, 0, true}, // cpg 5: 4 + 1 channels
        {__LINE__, 9, 9, 8, 16, 2, 3, 3, 2, 2, 0, 0, 1, true}, // groups
        {__LINE__, 4, 4, 1, 4, 1, 5, 5, 1, 1, 2, 2, 0, true}, // window wider than the input
        {__LINE__, 11, 3, 16, 8, 1, 1, 1, 1, 1, 0, 0, 1, true}, // 1x1
        {__LINE__, 5, 5, 3, 6, 1, 3, 3, 1, 1, 1, 1, 0, false}, // 6 outputs: refused by both
        {__LINE__, 5, 5, 4, 8, 4, 3, 3, 1, 1, 1, 1, 0, false}, // 2 outputs per group
    };
    for (const ConvCase &k : cases) {
        JovCNN *net = JovCNN_create();
        JovCNNNode *data = JovCNN_addDataLayer(net, "data", k.height, k.width, k.channels);
        JovCNNNode *conv = JovCNN_addConvolution(net, "conv", k.outputs, k.channels, k.groups, k.kernelH,
                                                 k.kernelW, k.strideH, k.strideW, k.padH, k.padW, k.relu);
        // This holds for the refused shapes too: building the network must succeed, and the
        // refusal is expected at execution as an empty result.
        ASSERT_NE(conv, nullptr) << k.line;
        JovCNN_connect(net, JovCNN_getRoot(net), data);
        JovCNN_connect(net, data, conv);
        fillAttribute(JovCNN_getLayer(net, conv), "filter", k.line);
        fillAttribute(JovCNN_getLayer(net, conv), "bias", k.line + 1);
        JovMatrix *in = cnnMatrix(k.height, k.width, k.channels, [&](int y, int x, int c) {
            // Gives each input element its own index; in the first row y = 1, x = 2, c = 1 becomes
            // (1 * 9 + 2) * 3 + 1 = 34.
            return mix(7, (y * k.width + x) * k.channels + c);
        });
        std::vector<float> cpu = run(net, in, 0);
        size_t mark = cnnLogMark();
        std::vector<float> device = run(net, in, 1);
        std::string log = cnnLogSince(mark);
        EXPECT_EQ(count(log, "Convolution::OpenCL in "), k.device ? 1 : 0) << "line " << k.line;
        // For a refused shape this check carries the weight, since the comparison below then sees
        // two empty vectors.
        EXPECT_EQ(cpu.empty(), !k.device) << "line " << k.line;
        expectClose(device, cpu, "line " + std::to_string(k.line));
        JovMatrix_release(in);
        JovCNN_release(net);
    }
}

struct FullCase {
    int line;
    int height, width, channels; /* the input; inputs = their product */
    int outputs, relu;
};

TEST(CnnDevice, FullyConnectedShapesGiveTheCpuResults)
{
    const FullCase cases[] = {
        {__LINE__, 1, 10, 1, 7, 0}, // 10 inputs: padded to 16 on the device
        {__LINE__, 1, 128, 1, 10, 1}, // whole vectors
        {__LINE__, 3, 5, 3, 33, 1}, // channel-major vector of 45
        {__LINE__, 1, 1, 1, 1, 0},    {__LINE__, 1, 1000, 1, 300, 1},
    };
    for (const FullCase &k : cases) {
        // The layer takes the whole input as one vector, so its input count must equal the
        // product; the third row gives 3 * 5 * 3 = 45.
        int inputs = k.height * k.width * k.channels;
        JovCNN *net = JovCNN_create();
        JovCNNNode *data = JovCNN_addDataLayer(net, "data", k.height, k.width, k.channels);
        JovCNNNode *fc = JovCNN_addFullConnect(net, "fc", inputs, k.outputs, k.relu);
        ASSERT_NE(fc, nullptr) << k.line;
        JovCNN_connect(net, JovCNN_getRoot(net), data);
        JovCNN_connect(net, data, fc);
        fillAttribute(JovCNN_getLayer(net, fc), "weights", k.line);
        fillAttribute(JovCNN_getLayer(net, fc), "bias", k.line + 1);
        JovMatrix *in = cnnMatrix(k.height, k.width, k.channels, [&](int y, int x, int c) {
            return mix(9, (y * k.width + x) * k.channels + c);
        });
        std::vector<float> cpu = run(net, in, 0);
        size_t mark = cnnLogMark();
        std::vector<float> device = run(net, in, 1);
        EXPECT_EQ(count(cnnLogSince(mark), "FullConnect::OpenCL in "), 1) << "line " << k.line;
        // Needed before the comparison, which would accept two empty results as equal.
        ASSERT_EQ(cpu.size(), static_cast<size_t>(k.outputs)) << k.line;
        expectClose(device, cpu, "line " + std::to_string(k.line));
        JovMatrix_release(in);
        JovCNN_release(net);
    }
}

TEST(CnnDevice, BuildFailureAndErrorTextsAreLoggedNotFatal)
{
    JovCLContext *context = JovCLContext_create();
    ASSERT_EQ(JovCNNRuntime_prepareOpenCL(context), 0);
    ASSERT_EQ(JovCLContext_isReady(context), 1);
    EXPECT_EQ(JovCNNRuntime_prepareOpenCL(context), 0); // ready: nothing again
    EXPECT_NE(JovCLContext_getQueue(context), nullptr);
    EXPECT_NE(JovCLContext_getDevice(context), nullptr);

    size_t mark = cnnLogMark();
    EXPECT_EQ(
        JovCL_buildProgram(context, "__kernel void broken(__global float *p) { p[0] = undeclared_name; }"),
        nullptr);
    std::string log = cnnLogSince(mark);
    EXPECT_NE(log.find("failed to build program executable"), std::string::npos) << log;
    EXPECT_NE(log.find("undeclared_name"), std::string::npos) << log; // the build log itself

    // The same context must still build a valid program after the failed one.
    void *program = JovCL_buildProgram(context, "__kernel void fine(__global float *p) { p[0] = 1.0f; }");
    EXPECT_NE(program, nullptr);
    // The program arrives as a void pointer owned by the caller, hence the cast and the direct
    // OpenCL release.
    clReleaseProgram(static_cast<cl_program>(program));

    struct {
        int code, site;
        const char *line;
    } texts[] = {
        {-9999, 7, "-- Error at 7:  Unknown with code -9999"},
        {-48, 3, "-- Error at 3:  Invalid kernel"},
        {-1, 12, "-- Error at 12:  Device not found."},
        {-1001, 1, "-- Error at 1:  Code -1001: no GPU available?"},
        {-1007, 2, "-- Error at 2:  *clBLAS* The memory object for Vector Y is too small"},
    };
    for (const auto &t : texts) {
        mark = cnnLogMark();
        EXPECT_EQ(JovCL_errorText(context, t.code, t.site), t.code);
        // The newline in the searched text makes sure that nothing follows the expected message on
        // its line.
        EXPECT_NE(cnnLogSince(mark).find(std::string(t.line) + "\n"), std::string::npos) << t.line;
    }
    mark = cnnLogMark();
    EXPECT_EQ(JovCL_errorText(context, 0, 5), 0);
    EXPECT_EQ(cnnLogSince(mark).find("-- Error"), std::string::npos);

    /* Buffers follow the flags; a round trip gives the values back. */
    JovMatrix *m =
        cnnMatrix(3, 5, 3, [](int y, int x, int c) { return static_cast<float>(y * 100 + x * 10 + c); });
    // Filled with -1, which m never contains, so a download that wrote nothing would fail the
    // comparison.
    JovMatrix *back = cnnMatrix(3, 5, 3, [](int, int, int) { return -1.0f; });
    // With both flags zero no buffer is made, and the result is null.
    EXPECT_EQ(JovCLContext_createBuffer(context, m, 0, 0), nullptr);
    void *buffer = JovCLContext_createBuffer(context, m, 1, 1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(JovCLContext_upload(context, buffer, m), 0);
    EXPECT_EQ(JovCL_waitEvents(context), 0);
    EXPECT_EQ(JovCL_waitEvents(context), 0); // nothing pending
    EXPECT_EQ(JovCLContext_download(context, buffer, back), 0);
    EXPECT_EQ(JovCL_waitEvents(context), 0);
    // Compared exactly, since a transfer does no arithmetic, and only after the wait, so the test
    // does not depend on download having finished when it returned. The values y * 100 + x * 10 +
    // c differ for each element, so swapped positions show up.
    EXPECT_EQ(valuesOf(back), valuesOf(m));
    clReleaseMemObject(static_cast<cl_mem>(buffer));
    JovMatrix_release(back);
    JovMatrix_release(m);
    JovCLContext_release(context);
}

/* Child: no OpenCL platform (OCL_ICD_VENDORS hides PoCL). */
TEST(CnnDevice, NoPlatformChild)
{
    // In an ordinary run of the whole suite the variable is unset and the test skips; runChild
    // sets it.
    if (getenv("JOVMIND_DEVICE_CHILD") == nullptr) {
        GTEST_SKIP() << "runs as a child of NoPlatformKeepsTheCpuPath";
    }
    JovCNN *net = loadFixture();
    JovMatrix *in = cnnMatrix(8, 8, 3, [](int y, int x, int c) {
        return static_cast<float>((y * 5 + x * 3 + c * 7) % 11) / 255.0f;
    });
    size_t mark = cnnLogMark();
    std::vector<float> out = run(net, in, 1);
    std::string log = cnnLogSince(mark);
    bool same = out.size() == 10;
    for (size_t j = 0; same && j < out.size(); j++) {
        same = std::fabs(out[j] - kNetReference[j]) <= 1e-4;
    }
    // The parent searches for this text literally, so its wording and the parent's expectation
    // must change together. The child asserts nothing about the results itself.
    printf("platform:%s cpu:%s device:%s\n",
           log.find("no OpenCL platform found") != std::string::npos ? "none" : "?",
           same ? "same" : "different", log.find("::OpenCL in") != std::string::npos ? "used" : "unused");
    JovMatrix_release(in);
    JovCNN_release(net);
}

TEST(CnnDevice, NoPlatformKeepsTheCpuPath)
{
    std::string out = runChild("OCL_ICD_VENDORS=/nonexistent", "CnnDevice.NoPlatformChild");
    EXPECT_NE(out.find("platform:none cpu:same device:unused"), std::string::npos) << out;
    // A skipped child would exit with 0 as well, so the printed line is the real proof; the exit
    // code adds that the child also got through its cleanup.
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}

#ifdef FAKE_EGL_DIR
/* Child: a stand-in libEGL without eglGetProcAddress comes first. */
TEST(CnnDevice, NoEGLChild)
{
    if (getenv("JOVMIND_DEVICE_CHILD") == nullptr) {
        GTEST_SKIP() << "runs as a child of NoEGLKeepsTheCpuPath";
    }
    JovCNN *net = loadFixture();
    JovMatrix *in = cnnMatrix(8, 8, 3, [](int y, int x, int c) {
        return static_cast<float>((y * 5 + x * 3 + c * 7) % 11) / 255.0f;
    });
    // The helper run is not used here because the runtime must outlive the execution to be asked
    // about its OpenGL state.
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setGPU(rt, 1);
    // Marked after the GPU is requested, so the refusal has to be logged by what follows and not
    // by the request.
    size_t mark = cnnLogMark();
    JovMatrixSet *set = cnnSetOf(in);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, set);
    std::string log = cnnLogSince(mark);
    std::vector<float> values = out != nullptr ? valuesOf(JovMatrixSet_get(out, 0)) : std::vector<float>();
    bool same = values.size() == 10;
    for (size_t j = 0; same && j < values.size(); j++) {
        same = std::fabs(values[j] - kNetReference[j]) <= 1e-4;
    }
    printf("gl:%s has:%d enter:%d cpu:%s\n",
           log.find("GPU acceleration could not be prepared") != std::string::npos ? "refused" : "?",
           JovCNNRuntime_hasOpenGL(rt), JovCNNRuntime_enterOpenGL(rt), same ? "same" : "different");
    JovMatrixSet_release(out);
    JovMatrixSet_release(set);
    JovCNNRuntime_release(rt);
    JovMatrix_release(in);
    JovCNN_release(net);
}

TEST(CnnDevice, NoEGLKeepsTheCpuPath)
{
    // FAKE_EGL_DIR must be a string literal, as it is joined to the text before it. The dynamic
    // loader reads the variable at program start, which is why a new process is needed.
    std::string out = runChild("LD_LIBRARY_PATH=" FAKE_EGL_DIR, "CnnDevice.NoEGLChild");
    EXPECT_NE(out.find("gl:refused has:0 enter:-1 cpu:same"), std::string::npos) << out;
    EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}
#endif

// Walks the runtime through its states: before prepare it is not enabled and cannot be made
// current; a second prepare succeeds without harm to the first; the context is cleared from the
// thread before the runtime is released. Releasing null reports success.
TEST(CnnDevice, GLRuntimeMakesAnOffscreenContext)
{
    JovMindGLRuntime *gl = JovMindGLRuntime_create();
    EXPECT_EQ(JovMindGLRuntime_isEnabled(gl), 0);
    EXPECT_EQ(JovMindGLRuntime_makeCurrent(gl), -1);
    ASSERT_EQ(JovMindGLRuntime_prepare(gl), 0);
    EXPECT_EQ(JovMindGLRuntime_prepare(gl), 0);
    EXPECT_EQ(JovMindGLRuntime_isEnabled(gl), 1);
    EXPECT_EQ(JovMindGLRuntime_makeCurrent(gl), 0);
    EXPECT_EQ(JovMindGLRuntime_clearCurrent(gl), 0);
    EXPECT_EQ(JovMindGLRuntime_release(gl), 0);
    EXPECT_EQ(JovMindGLRuntime_release(nullptr), 0);
}

} // namespace
