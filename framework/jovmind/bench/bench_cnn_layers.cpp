// Pooling, local response normalisation and softmax beside OpenCV's dnn
// module (Debian's python3-opencv 4.6 running a one-node ONNX graph made
// with python3-onnx, timed inside python over many forwards): max pooling
// 3 x 3 stride 2 on 57 x 57 x 64 (57, not 56: this engine pools only
// inputs that fill whole strides), LRN of size 5 on 56 x 56 x 64, softmax
// over 1,000 values. Each case runs single-threaded (default runtime
// settings, cv2.setNumThreads(1)) and on 4 threads ("concurrency" 4,
// "concurrency_inter" 4, cv2.setNumThreads(4)). Ours go through a whole
// network run (root, data layer, the layer), as an application would.
// The layers with weights run the same way with seeded weights: convolution
// 3 x 3 pad 1 on 56 x 56 x 64 -> 64, convolution 1 x 1 on 28 x 28 x 256 ->
// 256, fully connected 4096 -> 1000, each also reported in GFLOP/s (two
// operations per multiply-add).
// Whole networks run the same way: an AlexNet-shaped network at 227 x 227
// (five convolutions, three max pools, three fully connected layers,
// softmax) and a network of mostly 1 x 1 convolutions at 224 x 224 (a 2 x 2
// stride 2 stem, where both engines agree on the output size). Ours is
// built through the API with seeded weights, which go to the peer in a file
// (filters turned from our HWC order to ONNX's CHW), so both run the same
// weights on the same input; the peer's output is compared with ours and a
// difference fails the run. The ratio lines use the medians of repeated
// runs, interleaved in random order; a run that failed or a case whose peer
// did not run makes the program exit 1.
// Reading the rows: ours run in this one process, mostly on its main thread,
// while every peer time comes from a new python process. Our convolution and
// fully connected kernels multiply and add separately (the same bits on every
// processor), about 1.5 times the instructions of the peer's fused
// multiply-adds for the same work: alone on a core both reach the core's
// arithmetic peak, but on this virtual machine a processor has stretches of
// running code at some half speed (processor time equal to wall time, no time
// stolen: a core shared at the host), in which ours slow down more (1 x 1 on
// 28 x 28 x 256, one thread: ours 1.26 -> 2.6 ms, the peer 1.36 -> 2.3 ms);
// a main thread that stays on such a processor carries every one-thread row
// of a run with it.
#include "jovmind.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class Case { MaxPool, Lrn, Softmax, Conv3x3, Conv1x1, FullConnect };

const char *caseName(Case c)
{
    switch (c) {
    case Case::MaxPool:
        return "maxpool";
    case Case::Lrn:
        return "lrn";
    case Case::Softmax:
        return "softmax";
    case Case::Conv3x3:
        return "conv3x3";
    case Case::Conv1x1:
        return "conv1x1";
    default:
        return "fc";
    }
}

/* Floating-point operations of one forward of the weighted cases. */
double flopsOf(Case c)
{
    switch (c) {
    case Case::Conv3x3:
        return 2.0 * 56 * 56 * 64 * 64 * 9;
    case Case::Conv1x1:
        return 2.0 * 28 * 28 * 256 * 256;
    case Case::FullConnect:
        return 2.0 * 4096 * 1000;
    default:
        return 0;
    }
}

/* Fills every value of the matrix from the generator. */
void fillSeeded(JovMatrix *m, uint32_t &seed, float scale)
{
    for (int32_t y = 0; m != nullptr && y < JovMatrix_getHeight(m); y++) {
        auto *row = static_cast<float *>(JovMatrix_getRow(m, y));
        for (int32_t i = 0; i < JovMatrix_getWidth(m) * JovMatrix_getChannels(m); i++) {
            seed = seed * 1103515245u + 12345u;
            row[i] = (static_cast<float>((seed >> 16) % 8001) / 4000.0f - 1.0f) * scale;
        }
    }
}

/* The layer of a case and its input shape. */
JovCNNNode *makeLayer(JovCNN *net, Case c, int32_t &h, int32_t &w, int32_t &ch)
{
    h = 1, w = 1000, ch = 1;
    JovCNNNode *layer = nullptr;
    if (c == Case::MaxPool) {
        h = w = 57, ch = 64;
        layer = JovCNN_addMaxPool(net, "pool", 3, 3, 2, 2, 0, 0);
    } else if (c == Case::Lrn) {
        h = w = 56, ch = 64;
        layer = JovCNN_addResponseNorm(net, "lrn", 1, 5, 1.0f, 1e-4f, 0.75f);
    } else if (c == Case::Conv3x3) {
        h = w = 56, ch = 64;
        layer = JovCNN_addConvolution(net, "conv", 64, 64, 1, 3, 3, 1, 1, 1, 1, 1);
    } else if (c == Case::Conv1x1) {
        h = w = 28, ch = 256;
        layer = JovCNN_addConvolution(net, "conv", 256, 256, 1, 1, 1, 1, 1, 0, 0, 1);
    } else if (c == Case::FullConnect) {
        h = 1, w = 4096, ch = 1;
        layer = JovCNN_addFullConnect(net, "fc", 4096, 1000, 0);
    } else {
        layer = JovCNN_addSoftmax(net, "softmax");
    }
    uint32_t seed = 7;
    JovCNNLayer *l = JovCNN_getLayer(net, layer);
    for (const char *attr : {"filter", "weights", "bias"}) {
        fillSeeded(JovCNNLayer_getMatrix(l, attr), seed, 0.05f);
    }
    return layer;
}

/* ---- ours ---- */

void ours(benchmark::State &state, Case c, int threads)
{
    JovCNN *net = JovCNN_create();
    int32_t h = 1, w = 1000, ch = 1;
    JovCNNNode *layer = makeLayer(net, c, h, w, ch);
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
    /* The first run prepares the runtime (packed filters, the pool), as
     * for the whole networks; the peer's setup is not timed either. */
    if (JovMatrixSet *first = JovCNNRuntime_executeMatrix(rt, inputs)) {
        JovMatrixSet_release(first);
    }
    for (auto _ : state) {
        JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, inputs);
        if (out == nullptr) {
            state.SkipWithError("the network did not run");
            break;
        }
        JovMatrixSet_release(out);
    }
    if (flopsOf(c) > 0) {
        state.counters["GFLOP/s"] =
            benchmark::Counter(flopsOf(c) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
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
inits, extra = [], []
if kind == 'maxpool':
    shape, out = [1, 64, 57, 57], [1, 64, 28, 28]
    node = helper.make_node('MaxPool', ['x'], ['y'], kernel_shape=[3, 3], strides=[2, 2])
elif kind == 'lrn':
    shape, out = [1, 64, 56, 56], [1, 64, 56, 56]
    node = helper.make_node('LRN', ['x'], ['y'], size=5, alpha=1e-4, beta=0.75, bias=1.0)
elif kind in ('conv3x3', 'conv1x1'):
    k, c, hw = (3, 64, 56) if kind == 'conv3x3' else (1, 256, 28)
    shape, out = [1, c, hw, hw], [1, c, hw, hw]
    rs = np.random.RandomState(7)
    inits.append(helper.make_tensor('w', TensorProto.FLOAT, [c, c, k, k],
                                    rs.uniform(-0.05, 0.05, c * c * k * k).astype(np.float32)))
    inits.append(helper.make_tensor('b', TensorProto.FLOAT, [c], rs.uniform(-0.05, 0.05, c).astype(np.float32)))
    node = helper.make_node('Conv', ['x', 'w', 'b'], ['y0'], kernel_shape=[k, k], pads=[k // 2] * 4)
    extra.append(helper.make_node('Relu', ['y0'], ['y']))
elif kind == 'fc':
    shape, out = [1, 4096], [1, 1000]
    rs = np.random.RandomState(7)
    inits.append(helper.make_tensor('w', TensorProto.FLOAT, [1000, 4096],
                                    rs.uniform(-0.05, 0.05, 4096000).astype(np.float32)))
    inits.append(helper.make_tensor('b', TensorProto.FLOAT, [1000], rs.uniform(-0.05, 0.05, 1000).astype(np.float32)))
    node = helper.make_node('Gemm', ['x', 'w', 'b'], ['y'], transB=1)
else:
    shape, out = [1, 1000], [1, 1000]
    node = helper.make_node('Softmax', ['x'], ['y'], axis=1)
graph = helper.make_graph([node] + extra, 'g', [helper.make_tensor_value_info('x', TensorProto.FLOAT, shape)],
                          [helper.make_tensor_value_info('y', TensorProto.FLOAT, out)], initializer=inits)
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
n = 2000 if kind == 'softmax' else 30 if kind == 'conv3x3' else 300
t = time.perf_counter()
for i in range(n):
    net.setInput(x)
    net.forward()
print((time.perf_counter() - t) / n)
)PY";

/* The temporary files this program made (the peer's script, network
 * descriptions, weights of up to 250 MB, outputs): removed when it ends. */
struct TempFiles {
    std::vector<std::string> paths;
    ~TempFiles()
    {
        for (const std::string &path : paths) {
            unlink(path.c_str());
        }
    }
};

TempFiles &tempFiles()
{
    static TempFiles files;
    return files;
}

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
        tempFiles().paths.push_back(script);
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

/* ---- whole networks ---- */

/* One layer of a benchmark network: 'c' convolution (out, kernel, stride,
 * pad, relu), 'm' max pool and 'a' average pool (kernel, stride), 'f' fully
 * connected (out, relu), 's' softmax. */
struct Step {
    char kind;
    int out, k, s, p, relu;
};

struct NetSpec {
    const char *name;
    int h, w, c;
    std::vector<Step> steps;
};

const NetSpec &netSpec(const std::string &name)
{
    static const NetSpec alexnet{"alexnet",
                                 227,
                                 227,
                                 3,
                                 {{'c', 96, 11, 4, 0, 1},
                                  {'m', 0, 3, 2, 0, 0},
                                  {'c', 256, 5, 1, 2, 1},
                                  {'m', 0, 3, 2, 0, 0},
                                  {'c', 384, 3, 1, 1, 1},
                                  {'c', 384, 3, 1, 1, 1},
                                  {'c', 256, 3, 1, 1, 1},
                                  {'m', 0, 3, 2, 0, 0},
                                  {'f', 4096, 0, 0, 0, 1},
                                  {'f', 4096, 0, 0, 0, 1},
                                  {'f', 1000, 0, 0, 0, 0},
                                  {'s', 0, 0, 0, 0, 0}}};
    static const NetSpec pointwise{"pointwise",
                                   224,
                                   224,
                                   3,
                                   {{'c', 32, 2, 2, 0, 1},
                                    {'c', 64, 1, 1, 0, 1},
                                    {'m', 0, 2, 2, 0, 0},
                                    {'c', 128, 1, 1, 0, 1},
                                    {'c', 128, 1, 1, 0, 1},
                                    {'m', 0, 2, 2, 0, 0},
                                    {'c', 256, 1, 1, 0, 1},
                                    {'c', 256, 1, 1, 0, 1},
                                    {'m', 0, 2, 2, 0, 0},
                                    {'c', 512, 1, 1, 0, 1},
                                    {'c', 512, 1, 1, 0, 1},
                                    {'a', 0, 14, 14, 0, 0},
                                    {'f', 1000, 0, 0, 0, 0},
                                    {'s', 0, 0, 0, 0, 0}}};
    return name == "alexnet" ? alexnet : pointwise;
}

/* A built network with its input, the files the peer reads, and our
 * output once ours has run. */
struct BuiltNet {
    JovCNN *net = nullptr;
    JovMatrix *input = nullptr;
    std::string desc, weights, output;
    std::vector<float> ours;
};

/* Appends the first values of every row of m to the file. */
void dumpRows(FILE *f, JovMatrix *m, int32_t rows, int64_t values)
{
    for (int32_t r = 0; r < rows; r++) {
        fwrite(JovMatrix_getRow(m, r), sizeof(float), static_cast<size_t>(values), f);
    }
}

std::string tempPath(const char *stem)
{
    std::string path = std::string("/tmp/bench-cnn-") + stem + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0) {
        close(fd);
        tempFiles().paths.push_back(path);
    }
    return path;
}

/* Builds the named network (once per name) with He-scaled seeded
 * weights and writes the description, weights and input for the peer. */
BuiltNet *builtNet(const std::string &name)
{
    static std::map<std::string, BuiltNet> nets;
    auto found = nets.find(name);
    if (found != nets.end()) {
        return found->second.net != nullptr ? &found->second : nullptr;
    }
    BuiltNet &b = nets[name];
    const NetSpec &spec = netSpec(name);
    b.desc = tempPath("desc"), b.weights = tempPath("weights"), b.output = tempPath("out");
    FILE *desc = fopen(b.desc.c_str(), "w"), *weights = fopen(b.weights.c_str(), "wb");
    if (desc == nullptr || weights == nullptr) {
        return nullptr;
    }
    b.net = JovCNN_create();
    JovCNNNode *prev = JovCNN_addDataLayer(b.net, "data", spec.h, spec.w, spec.c);
    JovCNN_connect(b.net, JovCNN_getRoot(b.net), prev);
    fprintf(desc, "%d %d %d\n", spec.h, spec.w, spec.c);
    int h = spec.h, w = spec.w, c = spec.c;
    uint32_t seed = 11;
    for (size_t i = 0; i < spec.steps.size(); i++) {
        const Step &st = spec.steps[i];
        char lname[32];
        std::snprintf(lname, sizeof lname, "%c%zu", st.kind, i);
        JovCNNNode *node = nullptr;
        if (st.kind == 'c') {
            node = JovCNN_addConvolution(b.net, lname, st.out, c, 1, st.k, st.k, st.s, st.s, st.p, st.p,
                                         st.relu);
            JovCNNLayer *l = JovCNN_getLayer(b.net, node);
            fillSeeded(JovCNNLayer_getMatrix(l, "filter"), seed,
                       std::sqrt(6.0f / static_cast<float>(st.k * st.k * c)));
            fillSeeded(JovCNNLayer_getMatrix(l, "bias"), seed, 0.01f);
            dumpRows(weights, JovCNNLayer_getMatrix(l, "filter"), st.out,
                     static_cast<int64_t>(st.k) * st.k * c);
            dumpRows(weights, JovCNNLayer_getMatrix(l, "bias"), 1, st.out);
            fprintf(desc, "conv %d %d %d %d %d %d\n", st.out, c, st.k, st.s, st.p, st.relu);
            h = (h + 2 * st.p - st.k) / st.s + 1, w = (w + 2 * st.p - st.k) / st.s + 1, c = st.out;
        } else if (st.kind == 'm' || st.kind == 'a') {
            node = st.kind == 'm' ? JovCNN_addMaxPool(b.net, lname, st.k, st.k, st.s, st.s, 0, 0)
                                  : JovCNN_addAveragePool(b.net, lname, st.k, st.k, st.s, st.s, 0, 0);
            fprintf(desc, "%s %d %d\n", st.kind == 'm' ? "maxpool" : "avgpool", st.k, st.s);
            h = (h - st.k) / st.s + 1, w = (w - st.k) / st.s + 1;
        } else if (st.kind == 'f') {
            int inputs = h * w * c;
            node = JovCNN_addFullConnect(b.net, lname, inputs, st.out, st.relu);
            JovCNNLayer *l = JovCNN_getLayer(b.net, node);
            fillSeeded(JovCNNLayer_getMatrix(l, "weights"), seed,
                       std::sqrt(6.0f / static_cast<float>(inputs)));
            fillSeeded(JovCNNLayer_getMatrix(l, "bias"), seed, 0.01f);
            dumpRows(weights, JovCNNLayer_getMatrix(l, "weights"), st.out, inputs);
            dumpRows(weights, JovCNNLayer_getMatrix(l, "bias"), 1, st.out);
            fprintf(desc, "fc %d %d %d\n", st.out, inputs, st.relu);
            h = w = 1, c = st.out;
        } else {
            node = JovCNN_addSoftmax(b.net, lname);
            fprintf(desc, "softmax\n");
        }
        JovCNN_connect(b.net, prev, node);
        prev = node;
    }
    b.input = JovMatrix_create_align(spec.h, spec.w, spec.c, 16);
    fillSeeded(b.input, seed, 1.0f);
    dumpRows(weights, b.input, spec.h, static_cast<int64_t>(spec.w) * spec.c);
    bool ok = ferror(weights) == 0;
    ok = fclose(weights) == 0 && ok;
    ok = fclose(desc) == 0 && ok;
    return ok ? &b : nullptr;
}

void oursNet(benchmark::State &state, std::string name, int threads)
{
    BuiltNet *b = builtNet(name);
    if (b == nullptr) {
        state.SkipWithError("the network could not be built");
        return;
    }
    JovCNNRuntime *rt = JovCNNRuntime_create(b->net);
    if (threads > 1) {
        JovCNNRuntime_setConcurrency(rt, threads);
        JovCNNRuntime_setConcurrencyInter(rt, threads);
    }
    JovMatrixSet *inputs = JovMatrixSet_create();
    JovMatrixSet_append(inputs, b->input);
    /* The first run prepares the runtime (packed filters); the peer's
     * setup is not timed either. */
    if (JovMatrixSet *first = JovCNNRuntime_executeMatrix(rt, inputs)) {
        JovMatrixSet_release(first);
    }
    for (auto _ : state) {
        JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, inputs);
        if (out == nullptr) {
            state.SkipWithError("the network did not run");
            break;
        }
        JovMatrix *m = JovMatrixSet_get(out, 0);
        const float *v = static_cast<const float *>(JovMatrix_getRow(m, 0));
        b->ours.assign(v, v + JovMatrix_getWidth(m) * JovMatrix_getChannels(m));
        JovMatrixSet_release(out);
    }
    JovMatrixSet_release(inputs);
    JovCNNRuntime_release(rt);
}

const char *kNetPeerScript = R"PY(
import os, sys, tempfile, time
import numpy as np, cv2
from onnx import helper, TensorProto
desc, wfile, ofile, threads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cv2.setNumThreads(threads)
data = np.fromfile(wfile, dtype=np.float32)
pos = 0
def take(n):
    global pos
    pos += n
    return data[pos - n:pos]
lines = open(desc).read().split('\n')
h, w, c = map(int, lines[0].split())
nodes, inits, cur = [], [], 'x'
for i, line in enumerate(l for l in lines[1:] if l):
    f = line.split()
    out = 't%d' % i
    if f[0] == 'conv':
        o, ci, k, s, p, relu = map(int, f[1:])
        wt = take(o * k * k * ci).reshape(o, k, k, ci).transpose(0, 3, 1, 2)
        inits.append(helper.make_tensor('w%d' % i, TensorProto.FLOAT, wt.shape, np.ascontiguousarray(wt).ravel()))
        inits.append(helper.make_tensor('b%d' % i, TensorProto.FLOAT, [o], take(o)))
        nodes.append(helper.make_node('Conv', [cur, 'w%d' % i, 'b%d' % i], [out + ('r' if relu else '')],
                                      kernel_shape=[k, k], strides=[s, s], pads=[p] * 4))
        if relu:
            nodes.append(helper.make_node('Relu', [out + 'r'], [out]))
    elif f[0] in ('maxpool', 'avgpool'):
        k, s = int(f[1]), int(f[2])
        nodes.append(helper.make_node('MaxPool' if f[0] == 'maxpool' else 'AveragePool', [cur], [out],
                                      kernel_shape=[k, k], strides=[s, s]))
    elif f[0] == 'fc':
        o, n, relu = map(int, f[1:])
        classes = o
        nodes.append(helper.make_node('Flatten', [cur], [out + 'f']))
        inits.append(helper.make_tensor('w%d' % i, TensorProto.FLOAT, [o, n], take(o * n)))
        inits.append(helper.make_tensor('b%d' % i, TensorProto.FLOAT, [o], take(o)))
        nodes.append(helper.make_node('Gemm', [out + 'f', 'w%d' % i, 'b%d' % i], [out + ('r' if relu else '')], transB=1))
        if relu:
            nodes.append(helper.make_node('Relu', [out + 'r'], [out]))
    else:
        nodes.append(helper.make_node('Softmax', [cur], [out], axis=1))
    cur = out
x = take(h * w * c).reshape(h, w, c).transpose(2, 0, 1)[None].copy()
graph = helper.make_graph(nodes, 'g', [helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, c, h, w])],
                          [helper.make_tensor_value_info(cur, TensorProto.FLOAT, [1, classes])], initializer=inits)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid('', 12)])
f = tempfile.NamedTemporaryFile(suffix='.onnx', delete=False)
f.write(model.SerializeToString())
f.close()
net = cv2.dnn.readNetFromONNX(f.name)
os.unlink(f.name)
for i in range(3):
    net.setInput(x)
    y = net.forward()
n = 10
t = time.perf_counter()
for i in range(n):
    net.setInput(x)
    net.forward()
y.astype(np.float32).ravel().tofile(ofile)
print((time.perf_counter() - t) / n)
)PY";

void opencvNet(benchmark::State &state, std::string name, int threads)
{
    BuiltNet *b = builtNet(name);
    std::string script = tempPath("netpeer");
    FILE *f = b != nullptr ? fopen(script.c_str(), "w") : nullptr;
    if (f == nullptr || fputs(kNetPeerScript, f) < 0 || fclose(f) != 0) {
        state.SkipWithError("the network or the peer script could not be written");
        return;
    }
    std::string cmd = "/usr/bin/python3 " + script + " " + b->desc + " " + b->weights + " " + b->output +
                      " " + std::to_string(threads);
    for (auto _ : state) {
        double seconds = -1;
        FILE *p = popen(cmd.c_str(), "r");
        if (p != nullptr) {
            if (std::fscanf(p, "%lf", &seconds) != 1) {
                seconds = -1;
            }
            pclose(p);
        }
        if (seconds < 0) {
            state.SkipWithError("python3-opencv or python3-onnx did not answer");
            break;
        }
        state.SetIterationTime(seconds);
    }
    unlink(script.c_str());
    /* Both sides must have computed the same network. */
    std::vector<float> peer(b->ours.size());
    FILE *o = fopen(b->output.c_str(), "rb");
    size_t got = o != nullptr ? fread(peer.data(), sizeof(float), peer.size(), o) : 0;
    if (o != nullptr) {
        fclose(o);
    }
    double worst = 0;
    for (size_t i = 0; i < got; i++) {
        worst = std::fmax(worst, std::fabs(peer[i] - b->ours[i]) / std::fmax(1e-3, std::fabs(b->ours[i])));
    }
    state.counters["rel_diff"] = worst;
    if (!b->ours.empty() && (got != b->ours.size() || !(worst < 1e-2))) {
        state.SkipWithError("OpenCV's output differs from ours");
    }
}

/* ---- report: ours / OpenCV per case, with the goal ---- */

class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) {
                failed_.push_back(r.benchmark_name() + ": " + r.error_message);
                continue;
            }
            /* With repetitions the median stands for the case. */
            bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && (r.run_type != Run::RT_Iteration || medians_ > 0)) {
                continue;
            }
            medians_ += median ? 1 : 0;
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
                failed_.push_back(what + ": one side did not run");
                continue;
            }
            double ratio = sides["ours"] / sides["opencv"];
            double goal = what.rfind("lrn", 0) == 0 ? 1.3 : 1.0;
            std::printf("ratio %-16s %6.2fx goal <= %.1fx%s\n", what.c_str(), ratio, goal,
                        ratio <= goal ? "" : "  (over)");
        }
        std::fflush(stdout);
        for (const std::string &line : failed_) {
            std::fprintf(stderr, "FAILED %s\n", line.c_str());
        }
    }
    /* 0, or 1 when a run failed or a case lacked a side. */
    int status() const { return failed_.empty() ? 0 : 1; }

private:
    std::map<std::string, std::map<std::string, double>> times_;
    std::vector<std::string> failed_;
    int medians_ = 0;
};

void registerCases()
{
    for (Case c :
         {Case::MaxPool, Case::Lrn, Case::Softmax, Case::Conv3x3, Case::Conv1x1, Case::FullConnect}) {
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
    for (const char *name : {"alexnet", "pointwise"}) {
        for (int threads : {1, 4}) {
            std::string what = std::string(name) + "_" + std::to_string(threads) + "t";
            benchmark::RegisterBenchmark(("ours/" + what).c_str(), oursNet, std::string(name), threads)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("opencv/" + what).c_str(), opencvNet, std::string(name), threads)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    registerCases();
    /* Repeated runs interleave in random order, so a change of the
     * machine's load falls on both sides alike. */
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&argc, args.data());
    if (benchmark::ReportUnrecognizedArguments(argc, args.data())) {
        return 1;
    }
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.status();
}
