// The AlexNet-shaped network (227 x 227 x 3; convolutions 11 x 11 / 4 -> 96,
// 5 x 5 pad 2 -> 256 in 2 groups, 3 x 3 -> 384, 384 in 2 groups, 256 in 2
// groups, each with a rectifier, max pooling 3 x 3 / 2 after the first,
// second and fifth; fully connected 9216 -> 4096 -> 4096 -> 1000, softmax)
// with "opencl" 1 on the machine's OpenCL device (PoCL's CPU device here)
// beside OpenCV's dnn module with DNN_TARGET_OPENCL on the same device
// (python3-opencv running the same graph as ONNX, made with python3-onnx;
// OpenCV takes CPU devices only when told to by its environment settings,
// which the peer sets). Our CPU path (4 threads) and OpenCV's CPU target run
// beside them for scale. Weights are seeded; the times are per forward.
#include "jovmind.h"

#include <jovsal/log.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The generator state is passed by reference and carries on from one matrix to the next, so the
// order of calls decides every value: inserting a layer changes the weights of all layers seeded
// after it, while an unchanged sequence gives the same weights on each run.
void fillSeeded(JovMatrix *m, uint32_t &seed, float scale)
{
    // A null matrix ends the loop before it starts and leaves the seed untouched, which lets
    // chain() ask any layer for any attribute.
    for (int32_t y = 0; m != nullptr && y < JovMatrix_getRows(m); y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(m, y));
        for (int32_t i = 0; i < JovMatrix_getWidth(m) * JovMatrix_getChannels(m); i++) {
            seed = seed * 1103515245u + 12345u;
            // The remainder is 0 to 8000, so the value lies between -scale and +scale. Seed 7
            // steps to 3429651764; its upper half is 52332, the remainder 4326, and 4326 / 4000 -
            // 1 = 0.0815, or about 0.0016 at scale 0.02.
            row[i] = (static_cast<float>((seed >> 16) % 8001) / 4000.0f - 1.0f) * scale;
        }
    }
}

/* Appends a layer after the previous one and seeds its weights. */
JovCNNNode *chain(JovCNN *net, JovCNNNode *previous, JovCNNNode *node, uint32_t &seed)
{
    JovCNN_connect(net, previous, node);
    JovCNNLayer *layer = JovCNN_getLayer(net, node);
    // The same three names are tried on each kind of layer, pooling and softmax included; an
    // attribute that yields no matrix is skipped by fillSeeded().
    for (const char *attr : {"filter", "weights", "bias"}) {
        fillSeeded(JovCNNLayer_getMatrix(layer, attr), seed, 0.02f);
    }
    return node;
}

// Builds the graph as one line of nodes, each call to chain() returning the node the next one
// hangs from. The caller owns the net and releases it. Channel counts must agree by hand: the
// second number of each convolution is the output count of the one before.
JovCNN *alexNet()
{
    JovCNN *net = JovCNN_create();
    uint32_t seed = 7;
    JovCNNNode *n = JovCNN_addDataLayer(net, "data", 227, 227, 3);
    JovCNN_connect(net, JovCNN_getRoot(net), n);
    // (227 - 11) / 4 + 1 = 55, so conv1 gives 55 x 55, which pool1 reduces to (55 - 3) / 2 + 1 =
    // 27.
    n = chain(net, n, JovCNN_addConvolution(net, "conv1", 96, 3, 1, 11, 11, 4, 4, 0, 0, 1), seed);
    n = chain(net, n, JovCNN_addMaxPool(net, "pool1", 3, 3, 2, 2, 0, 0), seed);
    n = chain(net, n, JovCNN_addConvolution(net, "conv2", 256, 96, 2, 5, 5, 1, 1, 2, 2, 1), seed);
    n = chain(net, n, JovCNN_addMaxPool(net, "pool2", 3, 3, 2, 2, 0, 0), seed);
    n = chain(net, n, JovCNN_addConvolution(net, "conv3", 384, 256, 1, 3, 3, 1, 1, 1, 1, 1), seed);
    n = chain(net, n, JovCNN_addConvolution(net, "conv4", 384, 384, 2, 3, 3, 1, 1, 1, 1, 1), seed);
    n = chain(net, n, JovCNN_addConvolution(net, "conv5", 256, 384, 2, 3, 3, 1, 1, 1, 1, 1), seed);
    n = chain(net, n, JovCNN_addMaxPool(net, "pool5", 3, 3, 2, 2, 0, 0), seed);
    // The 9216 inputs follow from the layers above: 27 after pool1, kept by conv2's padding, 13
    // after pool2, kept by conv3 to conv5, 6 after pool5, and 6 x 6 x 256 = 9216. Changing the
    // input size, a stride or a padding means recomputing this number.
    n = chain(net, n, JovCNN_addFullConnect(net, "fc6", 9216, 4096, 1), seed);
    n = chain(net, n, JovCNN_addFullConnect(net, "fc7", 4096, 4096, 1), seed);
    // The last argument is 0 here because the class scores go to the softmax without a rectifier.
    n = chain(net, n, JovCNN_addFullConnect(net, "fc8", 4096, 1000, 0), seed);
    chain(net, n, JovCNN_addSoftmax(net, "prob"), seed);
    return net;
}

// The library may call this several times while it looks for a suitable iteration count, and each
// call builds and frees its own network. Only the loop over state is timed, so building, preparing
// and the first run stay out of the result.
void ours(benchmark::State &state, int opencl)
{
    JovCNN *net = alexNet();
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    JovCNNRuntime_setOpenCL(rt, opencl);
    if (!opencl) {
        JovCNNRuntime_setConcurrency(rt, 4);
        JovCNNRuntime_setConcurrencyInter(rt, 4);
    }
    JovMatrix *input = JovMatrix_create_align(227, 227, 3, 16);
    uint32_t seed = 1;
    fillSeeded(input, seed, 100.0f);
    JovMatrixSet *inputs = JovMatrixSet_create();
    JovMatrixSet_append(inputs, input);
    JovCNNRuntime_prepare(rt);
    // Asked only after prepare. The error makes the timed loop below run zero times, yet control
    // still reaches the releases at the end, and the reporter turns the error into a failing exit
    // status.
    if (opencl && !JovCNNRuntime_hasOpenCL(rt)) {
        state.SkipWithError("no OpenCL device");
    }
    /* The first run builds the device programs (cached by the driver). */
    JovMatrixSet_release(JovCNNRuntime_executeMatrix(rt, inputs));
    for (auto _ : state) {
        JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, inputs);
        if (out == nullptr) {
            state.SkipWithError("the network did not run");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
        JovMatrixSet_release(out);
    }
    JovMatrixSet_release(inputs);
    JovMatrix_release(input);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

// Builds the same layer shapes in ONNX, runs two untimed forwards, then prints the mean seconds of
// five more as its last output. Weights come from the same range as ours but are different
// numbers, so only times can be compared, not outputs. A change to alexNet() has to be repeated
// here.
const char *kPeerScript = R"PY(
import os, sys, tempfile, time
import numpy as np, cv2
from onnx import helper, TensorProto
target = sys.argv[1]
rs = np.random.RandomState(7)
inits, nodes = [], []
def conv(name, x, cin, cout, k, s, p, g):
    inits.append(helper.make_tensor(name + 'w', TensorProto.FLOAT, [cout, cin // g, k, k],
                                    rs.uniform(-0.02, 0.02, cout * cin // g * k * k).astype(np.float32)))
    inits.append(helper.make_tensor(name + 'b', TensorProto.FLOAT, [cout], rs.uniform(-0.02, 0.02, cout).astype(np.float32)))
    nodes.append(helper.make_node('Conv', [x, name + 'w', name + 'b'], [name + 'c'], kernel_shape=[k, k],
                                  strides=[s, s], pads=[p] * 4, group=g))
    nodes.append(helper.make_node('Relu', [name + 'c'], [name]))
    return name
def pool(name, x):
    nodes.append(helper.make_node('MaxPool', [x], [name], kernel_shape=[3, 3], strides=[2, 2]))
    return name
def fc(name, x, n, m, relu):
    inits.append(helper.make_tensor(name + 'w', TensorProto.FLOAT, [m, n], rs.uniform(-0.02, 0.02, n * m).astype(np.float32)))
    inits.append(helper.make_tensor(name + 'b', TensorProto.FLOAT, [m], rs.uniform(-0.02, 0.02, m).astype(np.float32)))
    nodes.append(helper.make_node('Gemm', [x, name + 'w', name + 'b'], [name + 'g' if relu else name], transB=1))
    if relu:
        nodes.append(helper.make_node('Relu', [name + 'g'], [name]))
    return name
x = conv('c1', 'x', 3, 96, 11, 4, 0, 1)
x = pool('p1', x)
x = conv('c2', x, 96, 256, 5, 1, 2, 2)
x = pool('p2', x)
x = conv('c3', x, 256, 384, 3, 1, 1, 1)
x = conv('c4', x, 384, 384, 3, 1, 1, 2)
x = conv('c5', x, 384, 256, 3, 1, 1, 2)
x = pool('p5', x)
nodes.append(helper.make_node('Flatten', [x], ['flat']))
x = fc('f6', 'flat', 9216, 4096, True)
x = fc('f7', x, 4096, 4096, True)
x = fc('f8', x, 4096, 1000, False)
nodes.append(helper.make_node('Softmax', [x], ['y'], axis=1))
graph = helper.make_graph(nodes, 'alexnet', [helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, 3, 227, 227])],
                          [helper.make_tensor_value_info('y', TensorProto.FLOAT, [1, 1000])], initializer=inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 12)])
f = tempfile.NamedTemporaryFile(suffix='.onnx', delete=False)
f.write(model.SerializeToString())
f.close()
net = cv2.dnn.readNetFromONNX(f.name)
os.unlink(f.name)
net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
if target == 'opencl':
    cv2.ocl.setUseOpenCL(True)
    net.setPreferableTarget(cv2.dnn.DNN_TARGET_OPENCL)
else:
    cv2.setNumThreads(4)
    net.setPreferableTarget(cv2.dnn.DNN_TARGET_CPU)
x = rs.uniform(0, 100, [1, 3, 227, 227]).astype(np.float32)
for i in range(2):
    net.setInput(x)
    net.forward()
n = 5
t = time.perf_counter()
for i in range(n):
    net.setInput(x)
    net.forward()
print((time.perf_counter() - t) / n)
)PY";

/* Seconds per forward of OpenCV, or -1 when python or its modules fail. */
double opencvSeconds(const char *target)
{
    // Kept across calls, so both peer benchmarks run the same script file.
    static std::string script;
    if (script.empty()) {
        char path[] = "/tmp/bench-cnn-opencl-peer-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || write(fd, kPeerScript, std::strlen(kPeerScript)) < 0) {
            return -1;
        }
        close(fd);
        // Set only once the write has succeeded; after a failure the string stays empty and the
        // next call tries again.
        script = path;
    }
    /* OpenCV's OpenCL target takes GPUs only unless these allow the CPU device. */
    std::string cmd = "OPENCV_OPENCL_DEVICE=:CPU: OPENCV_DNN_OPENCL_ALLOW_ALL_DEVICES=1 /usr/bin/python3 " +
                      script + " " + target + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    // Stays -1 when the command prints nothing, as when an import fails, since its error text is
    // discarded.
    double seconds = -1;
    char line[512];
    /* OpenCV prints its OpenCL build logs on standard output: the time is
     * the last line. */
    while (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) {
        double value = 0;
        char rest = 0;
        // Each line replaces the previous verdict. "0.25" with a newline gives 0.25, and so does a
        // last line without one, where rest stays 0. A log line such as "12 warnings" leaves a
        // space in rest and gives -1, so a number followed by further text output counts as
        // failure.
        seconds = std::sscanf(line, "%lf%c", &value, &rest) >= 1 && (rest == '\n' || rest == 0) ? value : -1;
    }
    if (p != nullptr) {
        pclose(p);
    }
    return seconds;
}

// Reports the time measured inside the script, which leaves out starting Python, importing modules
// and building the model.
void opencv(benchmark::State &state, const char *target)
{
    for (auto _ : state) {
        double s = opencvSeconds(target);
        if (s < 0) {
            state.SkipWithError("python3-opencv or python3-onnx did not answer");
            break;
        }
        state.SetIterationTime(s);
    }
}

// Prints the usual console table and collects the times on the way, since the two sides of a ratio
// arrive in separate reports and can only be divided at the end.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // Once set it stays set, so one failed benchmark marks the whole run.
            failed_ = failed_ || r.error_occurred;
            // Aggregates such as mean or median are left out; with repetitions, the last single
            // run is the one kept.
            if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
                /* "<side>/<case>" without the suffixes of the run options. */
                std::string name = r.benchmark_name();
                // Cuts at the second slash: "ours/alexnet_opencl/real_time" is stored as
                // "ours/alexnet_opencl". Without a second slash, find gives npos and the whole
                // name is kept. The time is in the benchmark's own unit, so both sides of a ratio
                // must be registered with the same one.
                times_[name.substr(0, name.find('/', name.find('/') + 1))] = r.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        /* goal 0: shown for scale only. */
        auto ratio = [&](const char *a, const char *b, const char *what, double goal) {
            // A side that was filtered out or failed has no entry, and its ratio is left out. With
            // 30 ms against 40 ms, r is 0.75 and meets a goal of 1.0. Missing a goal only adds the
            // mark and does not change the exit status.
            if (times_.count(a) && times_.count(b) && times_[b] > 0) {
                double r = times_[a] / times_[b];
                if (goal > 0) {
                    std::printf("ratio %-28s %6.2fx goal <= %.1fx%s\n", what, r, goal,
                                r <= goal ? "" : "  (over)");
                } else {
                    std::printf("ratio %-28s %6.2fx\n", what, r);
                }
            }
        };
        std::printf("\nours / peer time (below 1: ours faster)\n");
        // These keys must match the names registered in main(); a renamed benchmark would silently
        // lose its ratio.
        ratio("ours/alexnet_opencl", "opencv/alexnet_opencl", "alexnet OpenCL vs OpenCV", 1.0);
        ratio("ours/alexnet_opencl", "ours/alexnet_cpu_4t", "alexnet OpenCL vs our CPU", 0);
        ratio("ours/alexnet_cpu_4t", "opencv/alexnet_cpu_4t", "alexnet CPU vs OpenCV CPU", 0);
    }

    /* 1 when a run reported an error (no device, its peer missing). */
    int status() const { return failed_ ? 1 : 0; }

private:
    std::map<std::string, double> times_;
    bool failed_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    JovLog_setPriority(JOVLOG_WARNING);
    // The trailing 1 is handed to ours() as its opencl argument. Wall-clock time is used because
    // work done on the device or in other threads would not show in this thread's CPU time.
    benchmark::RegisterBenchmark("ours/alexnet_opencl", ours, 1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("opencv/alexnet_opencl", opencv, "opencl")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ours/alexnet_cpu_4t", ours, 0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("opencv/alexnet_cpu_4t", opencv, "cpu")
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows, so anything left is a mistyped or unsupported
    // argument and stops the program before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.status();
}
