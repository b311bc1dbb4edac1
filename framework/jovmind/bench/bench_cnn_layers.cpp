// Pooling, local response normalisation and softmax beside OpenCV's dnn
// module (Debian's python3-opencv 4.6 running a one-node ONNX graph made
// with python3-onnx, timed inside python over many forwards): max pooling
// 3 x 3 stride 2 on 57 x 57 x 64 (57, not 56: this engine pools only
// inputs that fill whole strides), LRN of size 5 on 56 x 56 x 64, softmax
// over 1,000 values. Each case runs single-threaded (default runtime
// settings, cv2.setNumThreads(1)) and on 4 threads ("concurrency" 4,
// "concurrency_inter" 4, cv2.setNumThreads(4)). Ours go through a whole
// network run (root, data layer, the layer), as an application would.
#include "jovmind.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Case { MaxPool, Lrn, Softmax };

const char *caseName(Case c)
{
    return c == Case::MaxPool ? "maxpool" : c == Case::Lrn ? "lrn" : "softmax";
}

/* ---- ours ---- */

void ours(benchmark::State &state, Case c, int threads)
{
    JovCNN *net = JovCNN_create();
    int32_t h = 1, w = 1000, ch = 1;
    JovCNNNode *layer = nullptr;
    if (c == Case::MaxPool) {
        h = w = 57, ch = 64;
        layer = JovCNN_addMaxPool(net, "pool", 3, 3, 2, 2, 0, 0);
    } else if (c == Case::Lrn) {
        h = w = 56, ch = 64;
        layer = JovCNN_addResponseNorm(net, "lrn", 1, 5, 1.0f, 1e-4f, 0.75f);
    } else {
        layer = JovCNN_addSoftmax(net, "softmax");
    }
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", h, w, ch);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_connect(net, data, layer);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    if (threads > 1) {
        JovCNNRuntime_setConcurrency(rt, threads);
        JovCNNRuntime_setConcurrencyInter(rt, threads);
    }
    JovMatrix *input = JovMatrix_create_align(h, w, ch, 16);
    uint32_t seed = 1;
    for (int32_t y = 0; y < h; y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(input, y));
        for (int32_t i = 0; i < w * ch; i++) {
            seed = seed * 1103515245u + 12345u;
            row[i] = static_cast<float>((seed >> 16) % 8001) / 1000.0f - 4.0f;
        }
    }
    JovMatrixSet *inputs = JovMatrixSet_create();
    JovMatrixSet_append(inputs, input);
    for (auto _ : state) {
        JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, inputs);
        if (out == nullptr) {
            state.SkipWithError("the network did not run");
            break;
        }
        JovMatrixSet_release(out);
    }
    JovMatrixSet_release(inputs);
    JovMatrix_release(input);
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

/* ---- OpenCV through python ---- */

const char *kPeerScript = R"PY(
import os, sys, tempfile, time
import numpy as np, cv2
from onnx import helper, TensorProto
kind, threads = sys.argv[1], int(sys.argv[2])
cv2.setNumThreads(threads)
if kind == 'maxpool':
    shape, out = [1, 64, 57, 57], [1, 64, 28, 28]
    node = helper.make_node('MaxPool', ['x'], ['y'], kernel_shape=[3, 3], strides=[2, 2])
elif kind == 'lrn':
    shape, out = [1, 64, 56, 56], [1, 64, 56, 56]
    node = helper.make_node('LRN', ['x'], ['y'], size=5, alpha=1e-4, beta=0.75, bias=1.0)
else:
    shape, out = [1, 1000], [1, 1000]
    node = helper.make_node('Softmax', ['x'], ['y'], axis=1)
graph = helper.make_graph([node], 'g', [helper.make_tensor_value_info('x', TensorProto.FLOAT, shape)],
                          [helper.make_tensor_value_info('y', TensorProto.FLOAT, out)])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 12)])
f = tempfile.NamedTemporaryFile(suffix='.onnx', delete=False)
f.write(model.SerializeToString())
f.close()
net = cv2.dnn.readNetFromONNX(f.name)
os.unlink(f.name)
x = np.random.RandomState(1).uniform(-4, 4, shape).astype(np.float32)
for i in range(10):
    net.setInput(x)
    net.forward()
n = 2000 if kind == 'softmax' else 300
t = time.perf_counter()
for i in range(n):
    net.setInput(x)
    net.forward()
print((time.perf_counter() - t) / n)
)PY";

/* Seconds per forward of OpenCV, or -1 when python or its modules fail. */
double opencvSeconds(Case c, int threads)
{
    static std::string script;
    if (script.empty()) {
        char path[] = "/tmp/bench-cnn-peer-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || write(fd, kPeerScript, std::strlen(kPeerScript)) < 0) {
            return -1;
        }
        close(fd);
        script = path;
    }
    std::string cmd = "/usr/bin/python3 " + script + " " + caseName(c) + " " + std::to_string(threads);
    FILE *p = popen(cmd.c_str(), "r");
    double seconds = -1;
    if (p != nullptr) {
        if (std::fscanf(p, "%lf", &seconds) != 1) {
            seconds = -1;
        }
        pclose(p);
    }
    return seconds;
}

void opencv(benchmark::State &state, Case c, int threads)
{
    for (auto _ : state) {
        double s = opencvSeconds(c, threads);
        if (s < 0) {
            state.SkipWithError("python3-opencv or python3-onnx did not answer");
            break;
        }
        state.SetIterationTime(s);
    }
}

/* ---- report: ours / OpenCV per case, with the goal ---- */

class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) {
                continue;
            }
            std::string name = r.benchmark_name(); // "<side>/<case>/..."
            size_t slash = name.find('/');
            std::string what = name.substr(slash + 1);
            times_[what.substr(0, what.find('/'))][name.substr(0, slash)] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nours / OpenCV time (below 1: ours faster)\n");
        for (auto &[what, sides] : times_) {
            if (sides.count("ours") == 0 || sides.count("opencv") == 0 || sides["opencv"] <= 0) {
                continue;
            }
            double ratio = sides["ours"] / sides["opencv"];
            double goal = what.rfind("lrn", 0) == 0 ? 1.3 : 1.0;
            std::printf("ratio %-16s %6.2fx goal <= %.1fx%s\n", what.c_str(), ratio, goal, ratio <= goal ? "" : "  (over)");
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

void registerCases()
{
    for (Case c : {Case::MaxPool, Case::Lrn, Case::Softmax}) {
        for (int threads : {1, 4}) {
            std::string what = std::string(caseName(c)) + "_" + std::to_string(threads) + "t";
            benchmark::RegisterBenchmark(("ours/" + what).c_str(), ours, c, threads)
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("opencv/" + what).c_str(), opencv, c, threads)
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
