/*
 * interpreter.cpp -- the C API's interpreter: options, creation (every
 * operator must have a kernel for its types and pass the kernel's checks;
 * operators whose inputs are all constant run once here), tensor storage,
 * invocation in model order (operators whose outputs have no elements
 * never run), the worker pool, the tensor accessors, error
 * reporting and the minimal log. The kernels live in kernels_*.cpp.
 */
#include "tfl_internal.h"

#include <jovsal/sys.h>
#include <jovsal/texttable.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace jovtflite {

namespace {

std::mutex gHookMutex;
TfLiteErrorReporterFunc gDefaultReporter = nullptr;
void *gDefaultReporterData = nullptr;
JovTFLiteLogSink gLogSink = nullptr;

/* The builtin operators' names by code, as one text table (no pointers
 * for the loader to relocate). */
constexpr auto kOpNames = jov::makeTextTable([] {
    return std::to_array<std::string_view>({"ADD",
                                            "AVERAGE_POOL_2D",
                                            "CONCATENATION",
                                            "CONV_2D",
                                            "DEPTHWISE_CONV_2D",
                                            "DEPTH_TO_SPACE",
                                            "DEQUANTIZE",
                                            "EMBEDDING_LOOKUP",
                                            "FLOOR",
                                            "FULLY_CONNECTED",
                                            "HASHTABLE_LOOKUP",
                                            "L2_NORMALIZATION",
                                            "L2_POOL_2D",
                                            "LOCAL_RESPONSE_NORMALIZATION",
                                            "LOGISTIC",
                                            "LSH_PROJECTION",
                                            "LSTM",
                                            "MAX_POOL_2D",
                                            "MUL",
                                            "RELU",
                                            "RELU_N1_TO_1",
                                            "RELU6",
                                            "RESHAPE",
                                            "RESIZE_BILINEAR",
                                            "RNN",
                                            "SOFTMAX",
                                            "SPACE_TO_DEPTH",
                                            "SVDF",
                                            "TANH",
                                            "CONCAT_EMBEDDINGS",
                                            "SKIP_GRAM",
                                            "CALL",
                                            "CUSTOM",
                                            "EMBEDDING_LOOKUP_SPARSE",
                                            "PAD",
                                            "UNIDIRECTIONAL_SEQUENCE_RNN",
                                            "GATHER",
                                            "BATCH_TO_SPACE_ND",
                                            "SPACE_TO_BATCH_ND",
                                            "TRANSPOSE",
                                            "MEAN",
                                            "SUB",
                                            "DIV",
                                            "SQUEEZE",
                                            "UNIDIRECTIONAL_SEQUENCE_LSTM",
                                            "STRIDED_SLICE",
                                            "BIDIRECTIONAL_SEQUENCE_RNN",
                                            "EXP",
                                            "TOPK_V2",
                                            "SPLIT",
                                            "LOG_SOFTMAX",
                                            "DELEGATE",
                                            "BIDIRECTIONAL_SEQUENCE_LSTM",
                                            "CAST",
                                            "PRELU",
                                            "MAXIMUM",
                                            "ARG_MAX",
                                            "MINIMUM",
                                            "LESS",
                                            "NEG",
                                            "PADV2",
                                            "GREATER",
                                            "GREATER_EQUAL",
                                            "LESS_EQUAL",
                                            "SELECT",
                                            "SLICE",
                                            "SIN",
                                            "TRANSPOSE_CONV",
                                            "SPARSE_TO_DENSE",
                                            "TILE",
                                            "EXPAND_DIMS",
                                            "EQUAL",
                                            "NOT_EQUAL",
                                            "LOG",
                                            "SUM",
                                            "SQRT",
                                            "RSQRT",
                                            "SHAPE",
                                            "POW",
                                            "ARG_MIN",
                                            "FAKE_QUANT",
                                            "REDUCE_PROD",
                                            "REDUCE_MAX",
                                            "PACK",
                                            "LOGICAL_OR",
                                            "ONE_HOT",
                                            "LOGICAL_AND",
                                            "LOGICAL_NOT",
                                            "UNPACK",
                                            "REDUCE_MIN",
                                            "FLOOR_DIV",
                                            "REDUCE_ANY",
                                            "SQUARE",
                                            "ZEROS_LIKE",
                                            "FILL",
                                            "FLOOR_MOD",
                                            "RANGE",
                                            "RESIZE_NEAREST_NEIGHBOR",
                                            "LEAKY_RELU",
                                            "SQUARED_DIFFERENCE",
                                            "MIRROR_PAD",
                                            "ABS",
                                            "SPLIT_V",
                                            "UNIQUE",
                                            "CEIL",
                                            "REVERSE_V2",
                                            "ADD_N",
                                            "GATHER_ND",
                                            "COS",
                                            "WHERE",
                                            "RANK",
                                            "ELU",
                                            "REVERSE_SEQUENCE",
                                            "MATRIX_DIAG",
                                            "QUANTIZE",
                                            "MATRIX_SET_DIAG",
                                            "ROUND",
                                            "HARD_SWISH",
                                            "IF",
                                            "WHILE",
                                            "NON_MAX_SUPPRESSION_V4",
                                            "NON_MAX_SUPPRESSION_V5",
                                            "SCATTER_ND",
                                            "SELECT_V2",
                                            "DENSIFY",
                                            "SEGMENT_SUM",
                                            "BATCH_MATMUL"});
});

void vreport(TfLiteErrorReporterFunc reporter, void *data, const char *format, va_list args)
{
    if (!reporter) {
        std::lock_guard<std::mutex> lock(gHookMutex);
        reporter = gDefaultReporter;
        data = gDefaultReporterData;
    }
    if (reporter) {
        reporter(data, format, args);
        return;
    }
    std::fputs("tflite: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// Zeroed storage aligned to 64 bytes for vector loads. calloc hands large
// blocks out as untouched zero pages, so a big tensor costs nothing until
// it is written. The raw block is kept just before the aligned pointer.
uint8_t *allocStorage(size_t bytes)
{
    if (bytes > (size_t(1) << 40)) {
        return nullptr;
    }
    auto *raw = static_cast<uint8_t *>(std::calloc(1, bytes + 64 + sizeof(void *)));
    if (!raw) {
        return nullptr;
    }
    uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void *) + 63) & ~uintptr_t(63);
    auto *p = reinterpret_cast<uint8_t *>(at);
    std::memcpy(p - sizeof(void *), &raw, sizeof(void *));
    return p;
}

void freeAligned(void *p)
{
    if (!p) {
        return;
    }
    void *raw;
    std::memcpy(&raw, static_cast<uint8_t *>(p) - sizeof(void *), sizeof(void *));
    std::free(raw);
}

} // namespace

void report(TfLiteErrorReporterFunc reporter, void *data, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(reporter, data, format, args);
    va_end(args);
}

void logLine(int severity, const char *format, ...)
{
    JovTFLiteLogSink sink;
    {
        std::lock_guard<std::mutex> lock(gHookMutex);
        sink = gLogSink;
    }
    if (!sink) {
        return;
    }
    va_list args;
    va_start(args, format);
    sink(severity, format, args);
    va_end(args);
}

std::string opName(const NodeDesc &node)
{
    if (node.op == kOpDetectionPostProcess) {
        return "TFLite_Detection_PostProcess";
    }
    if (node.op == kOpCustom) {
        return node.customName.empty() ? std::string("CUSTOM") : node.customName;
    }
    if (node.op >= 0 && static_cast<size_t>(node.op) < kOpNames.size()) {
        return kOpNames[node.op];
    }
    return "BUILTIN_" + std::to_string(node.op);
}

size_t elementSize(TfLiteType type)
{
    switch (type) {
    case kTfLiteFloat32:
    case kTfLiteInt32:
        return 4;
    case kTfLiteUInt8:
    case kTfLiteInt8:
    case kTfLiteBool:
        return 1;
    case kTfLiteInt64:
    case kTfLiteFloat64:
    case kTfLiteComplex64:
        return 8;
    case kTfLiteInt16:
    case kTfLiteFloat16:
        return 2;
    default:
        return 0;
    }
}

int64_t elementCount(const std::vector<int32_t> &dims)
{
    int64_t n = 1;
    for (int32_t d : dims) {
        if (d < 0 || (d > 0 && n > (int64_t(1) << 40) / d)) {
            return -1;
        }
        n *= d;
    }
    return n;
}

// A fixed set of worker threads that run the chunks of one parallel loop
// together with the calling thread. Chunks are claimed through an atomic
// counter; each output element is computed by one chunk in one order, so
// the results do not depend on the number of threads. The counter holds
// the loop's generation beside the chunk index: a worker late from an
// earlier loop cannot claim a chunk of the next one with a stale index
// (which ran that chunk twice and left the count of pending chunks below
// zero, so the caller waited for ever).
class Pool {
public:
    explicit Pool(int workers)
    {
        for (int i = 0; i < workers; i++) {
            threads_.emplace_back([this] { workerLoop(); });
        }
    }
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto &t : threads_) {
            t.join();
        }
    }
    int threads() const { return static_cast<int>(threads_.size()) + 1; }

    void run(int64_t total, const std::function<void(int64_t, int64_t)> &fn, int64_t maxChunks)
    {
        const int64_t chunks = std::min<int64_t>({total, threads() * 4, maxChunks});
        if (threads_.empty() || chunks <= 1) {
            fn(0, total);
            return;
        }
        Loop loop;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (++generation_ == 0) { // 0 is the workers' "none seen yet"
                generation_ = 1;
            }
            loop = Loop{&fn, total, chunks, generation_};
            loop_ = loop;
            next_.store(uint64_t(generation_) << 32);
            pending_ = chunks;
        }
        wake_.notify_all();
        work(loop);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        loop_.fn = nullptr;
    }

private:
    struct Loop {
        const std::function<void(int64_t, int64_t)> *fn = nullptr;
        int64_t total = 0, chunks = 0;
        uint32_t generation = 0;
    };

    // Claims and runs chunks of the loop until none is left.
    void work(const Loop &loop)
    {
        int64_t finished = 0;
        uint64_t seen = next_.load();
        for (;;) {
            if (uint32_t(seen >> 32) != loop.generation || int64_t(seen & 0xffffffffu) >= loop.chunks) {
                break;
            }
            if (!next_.compare_exchange_weak(seen, seen + 1)) {
                continue;
            }
            const int64_t c = int64_t(seen & 0xffffffffu);
            (*loop.fn)(loop.total * c / loop.chunks, loop.total * (c + 1) / loop.chunks);
            finished++;
            seen = next_.load();
        }
        if (finished) {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ -= finished;
            if (pending_ == 0) {
                done_.notify_all();
            }
        }
    }
    void workerLoop()
    {
        uint32_t seen = 0;
        for (;;) {
            Loop loop;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || (loop_.generation != seen && loop_.fn); });
                if (stop_) {
                    return;
                }
                loop = loop_;
                seen = loop.generation;
            }
            work(loop);
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Loop loop_; // the running loop (fn null between loops)
    int64_t pending_ = 0; // chunks not yet finished
    std::atomic<uint64_t> next_{0}; // generation << 32 | next chunk index
    uint32_t generation_ = 0;
    bool stop_ = false;
};

// Work below this many multiply-adds per chunk is not worth a thread.
constexpr int64_t kChunkCost = 1 << 17;

void Context::parallel(int64_t total, const std::function<void(int64_t, int64_t)> &fn, int64_t unitCost) const
{
    if (total <= 0) {
        return;
    }
    if (!pool) {
        fn(0, total);
        return;
    }
    const int64_t maxChunks = unitCost > 0 ? std::max<int64_t>(1, total * unitCost / kChunkCost) : total;
    pool->run(total, fn, maxChunks);
}

} // namespace jovtflite

using namespace jovtflite;

struct TfLiteInterpreter {
    const TfLiteModel *model = nullptr;
    TfLiteErrorReporterFunc reporter = nullptr;
    void *reporterData = nullptr;
    std::vector<TfLiteTensor> tensors;
    std::vector<PreparedNode> nodes;
    std::vector<bool> folded; // node ran at creation (constant inputs)
    std::vector<bool> idle; // node has outputs and none of them has an element
    std::unique_ptr<Pool> pool;
    std::unique_ptr<uint8_t, void (*)(void *)> arena{nullptr, nullptr};
    std::unique_ptr<GpuGraph, void (*)(GpuGraph *)> gpu{nullptr, gpuFree}; // the delegate runs the graph
    bool allocated = false;
};

namespace {

// The largest tensor an interpreter allocates: a model file may declare any
// shape, and a hostile one should not exhaust memory.
constexpr size_t kMaxTensorBytes = size_t(1) << 30;

// The storage of the tensors that are not constants. Outputs of nodes
// whose inputs are all constant (they run once, at creation) get storage
// of their own; the others share one arena, each placed at the lowest
// offset free over its lifetime (from the node that writes it to the last
// node that reads it; graph inputs throughout, graph outputs to the
// end), so tensors that are never alive together reuse the same bytes.
bool planTensors(TfLiteInterpreter &in)
{
    const TfLiteModel &m = *in.model;
    const int64_t n = int64_t(m.nodes.size());
    std::vector<bool> fixed(in.tensors.size(), false);
    for (size_t i = 0; i < in.tensors.size(); i++) {
        fixed[i] = in.tensors[i].data != nullptr;
    }
    std::vector<int64_t> first(in.tensors.size(), n), last(in.tensors.size(), -1);
    for (int64_t k = 0; k < n; k++) {
        const NodeDesc &node = m.nodes[size_t(k)];
        bool allConstant = !node.inputs.empty();
        for (int32_t t : node.inputs) {
            if (t >= 0) {
                allConstant = allConstant && fixed[t];
                last[t] = std::max(last[t], k);
            }
        }
        for (int32_t t : node.outputs) {
            if (allConstant && !fixed[t]) {
                uint8_t *p = allocStorage(in.tensors[t].bytes);
                if (!p) {
                    return false;
                }
                in.tensors[t].own = std::unique_ptr<uint8_t, void (*)(void *)>(p, freeAligned);
                in.tensors[t].data = p;
                fixed[t] = true;
            }
            first[t] = std::min(first[t], k);
            last[t] = std::max(last[t], k);
        }
    }
    // Inputs keep their values across invocations: alive throughout.
    for (int32_t t : m.inputs) {
        first[t] = -1;
        last[t] = n;
    }
    for (int32_t t : m.outputs) {
        last[t] = n;
    }
    struct Slot {
        size_t tensor, offset, size;
    };
    std::vector<size_t> order;
    for (size_t i = 0; i < in.tensors.size(); i++) {
        if (!fixed[i]) {
            first[i] = std::min(first[i], last[i] < 0 ? int64_t(0) : last[i]);
            last[i] = std::max(last[i], first[i]);
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return in.tensors[a].bytes > in.tensors[b].bytes; });
    std::vector<Slot> placed;
    size_t total = 0;
    for (size_t i : order) {
        const size_t size = (in.tensors[i].bytes + 63) / 64 * 64;
        // Candidate offsets: 0 and the end of every placed block alive at
        // the same time; the lowest that overlaps none of them wins.
        std::vector<const Slot *> alive;
        for (const Slot &p : placed) {
            if (first[p.tensor] <= last[i] && first[i] <= last[p.tensor]) {
                alive.push_back(&p);
            }
        }
        std::vector<size_t> candidates{0};
        for (const Slot *p : alive) {
            candidates.push_back(p->offset + p->size);
        }
        std::sort(candidates.begin(), candidates.end());
        size_t at = candidates.back();
        for (size_t c : candidates) {
            bool free = true;
            for (const Slot *p : alive) {
                if (c < p->offset + p->size && p->offset < c + size) {
                    free = false;
                    break;
                }
            }
            if (free) {
                at = c;
                break;
            }
        }
        placed.push_back({i, at, size});
        total = std::max(total, at + size);
    }
    if (total > 4 * kMaxTensorBytes) {
        report(in.reporter, in.reporterData, "the tensors need %zu bytes, more than the limit", total);
        return false;
    }
    uint8_t *arena = allocStorage(std::max<size_t>(total, 64));
    if (!arena) {
        return false;
    }
    in.arena = std::unique_ptr<uint8_t, void (*)(void *)>(arena, freeAligned);
    for (const Slot &p : placed) {
        in.tensors[p.tensor].data = arena + p.offset;
    }
    return true;
}

// Gives every tensor its type, shape and storage: constants point into the
// model (or an aligned copy), the others get zeroed storage of their size.
bool setUpTensors(TfLiteInterpreter &in)
{
    const TfLiteModel &m = *in.model;
    in.tensors.resize(m.tensors.size());
    for (size_t i = 0; i < m.tensors.size(); i++) {
        const TensorDesc &d = m.tensors[i];
        TfLiteTensor &t = in.tensors[i];
        t.desc = &d;
        t.type = d.type;
        t.dims = d.dims;
        const int64_t count = elementCount(d.dims);
        const size_t esize = elementSize(d.type);
        if (count < 0 || (esize == 0 && d.type != kTfLiteNoType)) {
            report(in.reporter, in.reporterData, "tensor %zu (%s) has an unsupported type or shape", i,
                   d.name.c_str());
            return false;
        }
        t.bytes = static_cast<size_t>(count) * esize;
        if (t.bytes > kMaxTensorBytes) {
            report(in.reporter, in.reporterData,
                   "tensor %zu (%s) needs %zu bytes, more than the limit of %zu", i, d.name.c_str(), t.bytes,
                   kMaxTensorBytes);
            return false;
        }
        if (d.constData && d.constAligned) {
            t.data = const_cast<uint8_t *>(d.constData);
            t.constant = true;
            continue;
        }
        if (!d.constData) {
            continue; // planned below
        }
        uint8_t *p = allocStorage(t.bytes);
        if (!p) {
            return false;
        }
        t.own = std::unique_ptr<uint8_t, void (*)(void *)>(p, freeAligned);
        t.data = p;
        std::memcpy(p, d.constData, t.bytes);
        t.constant = true;
    }
    return planTensors(in);
}

// Whether the node has outputs and every one of them has no elements: it
// has nothing to write, so it never runs. Its kernel's loops could still
// walk the other dimensions of an empty tensor, which a model may make
// huge (billions of passes that compute nothing). A node without outputs
// is not idle.
bool writesNothing(const NodeDesc &node, const std::vector<TfLiteTensor> &tensors)
{
    if (node.outputs.empty()) {
        return false;
    }
    for (int32_t t : node.outputs) {
        if (elementCount(tensors[size_t(t)].dims) != 0) {
            return false;
        }
    }
    return true;
}

// Finds and prepares the kernel of every node, running the nodes whose
// inputs are all constant right away (their outputs become constants).
// Idle nodes are prepared (their checks still apply) but never run.
bool prepareNodes(TfLiteInterpreter &in)
{
    const TfLiteModel &m = *in.model;
    Context ctx{&in.tensors, in.pool.get()};
    in.nodes.resize(m.nodes.size());
    in.folded.assign(m.nodes.size(), false);
    in.idle.assign(m.nodes.size(), false);
    for (size_t i = 0; i < m.nodes.size(); i++) {
        const NodeDesc &n = m.nodes[i];
        PreparedNode &p = in.nodes[i];
        p.desc = &n;
        const TfLiteType first =
            (!n.inputs.empty() && n.inputs[0] >= 0) ? in.tensors[n.inputs[0]].type : kTfLiteNoType;
        p.kernel = findKernel(n.op, first);
        if (!p.kernel) {
            report(in.reporter, in.reporterData, "unsupported operator %s (version %d) at node %zu",
                   opName(n).c_str(), n.version, i);
            return false;
        }
        for (int32_t t : n.inputs) {
            if (t >= 0 && m.tensors[size_t(t)].sparse) {
                report(in.reporter, in.reporterData,
                       "%s at node %zu: tensor %d (%s) is sparse, which is unsupported", opName(n).c_str(), i,
                       t, m.tensors[size_t(t)].name.c_str());
                return false;
            }
        }
        std::string why = p.kernel->prepare(ctx, p);
        if (!why.empty()) {
            report(in.reporter, in.reporterData, "%s at node %zu: %s", opName(n).c_str(), i, why.c_str());
            return false;
        }
        in.idle[i] = writesNothing(n, in.tensors);
        bool allConstant = !n.inputs.empty();
        for (int32_t t : n.inputs) {
            if (t >= 0 && !in.tensors[t].constant) {
                allConstant = false;
            }
        }
        for (int32_t t : n.outputs) {
            if (in.tensors[t].constant) {
                allConstant = false; // writing a constant is refused below
            }
        }
        if (!allConstant) {
            continue;
        }
        why = in.idle[i] ? std::string() : p.kernel->eval(ctx, p);
        if (!why.empty()) {
            report(in.reporter, in.reporterData, "%s at node %zu: %s", opName(n).c_str(), i, why.c_str());
            return false;
        }
        for (int32_t t : n.outputs) {
            in.tensors[t].constant = true;
        }
        in.folded[i] = true;
    }
    for (size_t i = 0; i < m.nodes.size(); i++) {
        for (int32_t t : m.nodes[i].outputs) {
            if (in.tensors[t].constant && !in.folded[i]) {
                report(in.reporter, in.reporterData, "node %zu writes the constant tensor %d", i, t);
                return false;
            }
        }
    }
    return true;
}

// Hands the graph to the first delegate of the options. A delegate takes
// the whole graph or nothing; when it takes nothing the interpreter runs on
// the CPU if fallback is allowed, else it cannot be made (false).
bool takeByDelegate(TfLiteInterpreter &in, const TfLiteInterpreterOptions &options)
{
    std::string why = "the delegate is not one of this library";
    if (gpuKnows(options.delegates.front())) {
        in.gpu.reset(gpuBuild(in.tensors, in.nodes, in.folded, in.model->inputs, in.model->outputs, why));
        if (in.gpu) {
            return true;
        }
    }
    if (options.delegateFallback) {
        logLine(1, "the GPU delegate left the graph to the CPU: %s", why.c_str());
        return true;
    }
    report(in.reporter, in.reporterData, "the delegate cannot run this model: %s", why.c_str());
    return false;
}

} // namespace

std::vector<std::string> JovTFLite_gpuSourcesOf(const TfLiteInterpreter *interpreter)
{
    return interpreter ? gpuSources(interpreter->gpu.get()) : std::vector<std::string>{};
}

extern "C" {

TfLiteInterpreterOptions *TfLiteInterpreterOptionsCreate(void)
{
    return new (std::nothrow) TfLiteInterpreterOptions;
}

void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions *options)
{
    delete options;
}

void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions *options, int32_t num_threads)
{
    if (options) {
        options->numThreads = num_threads;
    }
}

void TfLiteInterpreterOptionsAddDelegate(TfLiteInterpreterOptions *options, TfLiteDelegate *delegate)
{
    if (options && delegate) {
        options->delegates.push_back(delegate);
    }
}

void TfLiteInterpreterOptionsSetErrorReporter(TfLiteInterpreterOptions *options,
                                              TfLiteErrorReporterFunc reporter, void *user_data)
{
    if (options) {
        options->reporter = reporter;
        options->reporterData = user_data;
    }
}

void TfLiteInterpreterOptionsSetEnableDelegateFallback(TfLiteInterpreterOptions *options, bool enable)
{
    if (options) {
        options->delegateFallback = enable;
    }
}

namespace {

// The worker pool for a thread count (negative: the CPUs the process may
// use; 0 or 1: none, the calling thread runs every loop); false without
// memory, the old pool kept.
bool setThreads(TfLiteInterpreter &in, int32_t threads)
{
    if (threads < 0) {
        threads = JovSys_getUsableThreads();
    }
    threads = std::min(threads, 256);
    if (threads <= 1) {
        in.pool.reset();
        return true;
    }
    if (in.pool && in.pool->threads() == threads) {
        return true;
    }
    std::unique_ptr<Pool> pool(new (std::nothrow) Pool(threads - 1));
    if (!pool) {
        return false;
    }
    in.pool = std::move(pool);
    return true;
}

} // namespace

TfLiteInterpreter *TfLiteInterpreterCreate(const TfLiteModel *model, const TfLiteInterpreterOptions *options)
{
    if (!model) {
        return nullptr;
    }
    std::unique_ptr<TfLiteInterpreter> in(new (std::nothrow) TfLiteInterpreter);
    if (!in) {
        return nullptr;
    }
    in->model = model;
    int32_t threads = -1;
    if (options) {
        in->reporter = options->reporter;
        in->reporterData = options->reporterData;
        threads = options->numThreads;
    }
    if (!setThreads(*in, threads)) {
        return nullptr;
    }
    if (!setUpTensors(*in) || !prepareNodes(*in)) {
        return nullptr;
    }
    if (options && !options->delegates.empty() && !takeByDelegate(*in, *options)) {
        return nullptr;
    }
    return in.release();
}

void TfLiteInterpreterDelete(TfLiteInterpreter *interpreter)
{
    delete interpreter;
}

TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter *interpreter)
{
    if (!interpreter) {
        return kTfLiteError;
    }
    // Storage is laid out when the interpreter is made; shapes never change.
    interpreter->allocated = true;
    return kTfLiteOk;
}

TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter *interpreter)
{
    if (!interpreter) {
        return kTfLiteError;
    }
    if (!interpreter->allocated) {
        report(interpreter->reporter, interpreter->reporterData, "invoke before the tensors are allocated");
        return kTfLiteError;
    }
    if (interpreter->gpu) {
        std::string why;
        if (!gpuRun(interpreter->gpu.get(), interpreter->tensors, why)) {
            report(interpreter->reporter, interpreter->reporterData, "the GPU delegate failed: %s",
                   why.c_str());
            return kTfLiteDelegateError;
        }
        return kTfLiteOk;
    }
    Context ctx{&interpreter->tensors, interpreter->pool.get()};
    for (size_t i = 0; i < interpreter->nodes.size(); i++) {
        if (interpreter->folded[i] || interpreter->idle[i]) {
            continue;
        }
        const PreparedNode &p = interpreter->nodes[i];
        const std::string why = p.kernel->eval(ctx, p);
        if (!why.empty()) {
            report(interpreter->reporter, interpreter->reporterData, "%s at node %zu failed: %s",
                   opName(*p.desc).c_str(), i, why.c_str());
            return kTfLiteError;
        }
    }
    return kTfLiteOk;
}

int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter *interpreter)
{
    return interpreter ? static_cast<int32_t>(interpreter->model->inputs.size()) : 0;
}

TfLiteTensor *TfLiteInterpreterGetInputTensor(const TfLiteInterpreter *interpreter, int32_t input_index)
{
    if (!interpreter || input_index < 0 || input_index >= TfLiteInterpreterGetInputTensorCount(interpreter)) {
        return nullptr;
    }
    auto *in = const_cast<TfLiteInterpreter *>(interpreter);
    return &in->tensors[in->model->inputs[input_index]];
}

int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter *interpreter)
{
    return interpreter ? static_cast<int32_t>(interpreter->model->outputs.size()) : 0;
}

const TfLiteTensor *TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter *interpreter,
                                                     int32_t output_index)
{
    if (!interpreter || output_index < 0 ||
        output_index >= TfLiteInterpreterGetOutputTensorCount(interpreter)) {
        return nullptr;
    }
    return &interpreter->tensors[interpreter->model->outputs[output_index]];
}

TfLiteType TfLiteTensorType(const TfLiteTensor *tensor)
{
    return tensor ? tensor->type : kTfLiteNoType;
}

int32_t TfLiteTensorNumDims(const TfLiteTensor *tensor)
{
    return tensor ? static_cast<int32_t>(tensor->dims.size()) : 0;
}

int32_t TfLiteTensorDim(const TfLiteTensor *tensor, int32_t dim_index)
{
    if (!tensor || dim_index < 0 || static_cast<size_t>(dim_index) >= tensor->dims.size()) {
        return 0;
    }
    return tensor->dims[dim_index];
}

void *TfLiteTensorData(const TfLiteTensor *tensor)
{
    return tensor ? tensor->data : nullptr;
}

TfLiteStatus JovTFLite_setNumThreads(TfLiteInterpreter *interpreter, int32_t num_threads,
                                     TfLiteErrorReporterFunc reporter, void *user_data)
{
    if (!interpreter) {
        return kTfLiteError;
    }
    interpreter->reporter = reporter;
    interpreter->reporterData = user_data;
    return setThreads(*interpreter, num_threads) ? kTfLiteOk : kTfLiteError;
}

void JovTFLite_setDefaultErrorReporter(TfLiteErrorReporterFunc reporter, void *user_data)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    gDefaultReporter = reporter;
    gDefaultReporterData = user_data;
}

void JovTFLite_setLogSink(JovTFLiteLogSink sink)
{
    std::lock_guard<std::mutex> lock(gHookMutex);
    gLogSink = sink;
}

} // extern "C"
