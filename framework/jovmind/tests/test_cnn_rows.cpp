/*
 * test_cnn_rows.cpp -- the row-range dispatch: how a range is cut for a
 * given number of pool workers, that every index is computed once, and
 * that pooling and normalisation give the same bits on 0, 1 and 8 workers,
 * and that the helpers waiting between dispatches leave an idle runtime.
 */
#include "cnn_test_util.h"
#include "mind_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <mutex>
#include <utility>
#include <vector>

namespace {

CnnLogCapture g_log;

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

struct Recorder {
    std::mutex lock;
    Ranges ranges;
};

int32_t recordRange(JovCNNRuntime *, JovCNNLayer *, JovMatrix *, JovMatrix *, int32_t, int32_t start,
                    int32_t end, void *data)
{
    auto *recorder = static_cast<Recorder *>(data);
    std::lock_guard<std::mutex> hold(recorder->lock);
    recorder->ranges.emplace_back(start, end);
    return end;
}

/* A prepared runtime whose pool has the given number of workers. */
JovCNNRuntime *runtimeWithWorkers(JovCNN *net, int32_t workers)
{
    jovmind_setHardwareThreads(16);
    JovCNNRuntime *rt = JovCNNRuntime_create(net);
    if (workers > 0) {
        JovCNNRuntime_setConcurrency(rt, workers);
        JovCNNRuntime_setConcurrencyInter(rt, workers);
    }
    JovCNNRuntime_prepare(rt);
    jovmind_setHardwareThreads(-1);
    return rt;
}

struct ChunkCase {
    int line;
    int32_t total, step, workers;
    Ranges want;
};

TEST(CnnRows, ChunksOfWholeSteps)
{
    const ChunkCase cases[] = {
        // 16 blocks over 8 chunks (twice the workers): 2 blocks each.
        {__LINE__, 64, 4, 4, {{0, 8}, {8, 16}, {16, 24}, {24, 32}, {32, 40}, {40, 48}, {48, 56}, {56, 64}}},
        {__LINE__, 10, 4, 1, {{0, 10}}}, // one worker: one chunk
        {__LINE__, 10, 4, 2, {{0, 4}, {4, 8}, {8, 10}}}, // 4 wanted, 3 blocks
        {__LINE__, 0, 4, 2, {}}, // one empty chunk, no call
        {__LINE__, 5, 0, 2, {{0, 2}, {2, 3}, {3, 4}, {4, 5}}}, // step 0 counts as 1
        {__LINE__, 5, -3, 0, {{0, 5}}}, // no workers: the caller runs it
        {__LINE__, 9, 2, 2, {{0, 4}, {4, 6}, {6, 8}, {8, 9}}}, // extra blocks go to the first chunks
    };
    JovCNN *net = JovCNN_create();
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.line);
        JovCNNRuntime *rt = runtimeWithWorkers(net, c.workers);
        ASSERT_EQ(JovMP_getConcurrency(JovCNNRuntime_getPool(rt)), c.workers);
        Recorder recorder;
        EXPECT_EQ(JovCNNRuntime_parallelRows(rt, nullptr, nullptr, nullptr, recordRange, &recorder, c.total,
                                             c.step),
                  c.total);
        std::sort(recorder.ranges.begin(), recorder.ranges.end());
        EXPECT_EQ(recorder.ranges, c.want);
        JovCNNRuntime_release(rt);
    }
    // Without a runtime (no pool) chunks run in order on the caller.
    Recorder recorder;
    EXPECT_EQ(JovCNNRuntime_parallelRows(nullptr, nullptr, nullptr, nullptr, recordRange, &recorder, 7, 2),
              7);
    EXPECT_EQ(recorder.ranges, (Ranges{{0, 7}}));
    EXPECT_EQ(JovCNNRuntime_parallelRows(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 7, 2), 7);
    JovCNN_release(net);
}

/* Counts each index it is given; a dispatch from within a chunk when
 * nested is set. */
struct Counter {
    std::vector<std::atomic<int32_t>> hits;
    JovCNNRuntime *runtime = nullptr;
    bool nested = false;
    explicit Counter(size_t n) : hits(n) {}
};

int32_t countRange(JovCNNRuntime *, JovCNNLayer *, JovMatrix *, JovMatrix *, int32_t, int32_t start,
                   int32_t end, void *data)
{
    auto *counter = static_cast<Counter *>(data);
    for (int32_t i = start; i < end; i++) {
        counter->hits[static_cast<size_t>(i)].fetch_add(1);
    }
    if (counter->nested) {
        Counter inner(8);
        EXPECT_EQ(
            JovCNNRuntime_parallelRows(counter->runtime, nullptr, nullptr, nullptr, countRange, &inner, 8, 1),
            8);
        for (auto &h : inner.hits) {
            EXPECT_EQ(h.load(), 1);
        }
    }
    return end;
}

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(CnnRows, BackToBackDispatchesAndAnIdleRuntime)
{
    JovCNN *net = JovCNN_create();
    JovCNNRuntime *rt = runtimeWithWorkers(net, 4);
    // Many dispatches in a row (helpers join from the last one), every
    // index exactly once each time, also with a dispatch inside a chunk.
    for (int round = 0; round < 500; round++) {
        Counter counter(37);
        counter.runtime = rt;
        counter.nested = round % 50 == 7;
        ASSERT_EQ(JovCNNRuntime_parallelRows(rt, nullptr, nullptr, nullptr, countRange, &counter, 37,
                                             1 + round % 3),
                  37);
        for (size_t i = 0; i < counter.hits.size(); i++) {
            ASSERT_EQ(counter.hits[i].load(), 1) << round << " " << i;
        }
    }
    // Idle afterwards: the helpers went back to sleep in the pool.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double used = processCpuSeconds() - before;
    EXPECT_LT(used, 0.015) << "processor seconds used while idle";
    JovCNNRuntime_release(rt);
    JovCNN_release(net);
}

/* root -> data -> max pool -> response norm -> average pool. */
JovCNN *poolingNetwork()
{
    JovCNN *net = JovCNN_create();
    JovCNNNode *data = JovCNN_addDataLayer(net, "data", 57, 57, 16);
    JovCNNNode *maxPool = JovCNN_addMaxPool(net, "max", 3, 3, 2, 2, 0, 0);
    JovCNNNode *norm = JovCNN_addResponseNorm(net, "lrn", 1, 5, 1.0f, 0.0001f, 0.75f);
    JovCNNNode *avgPool = JovCNN_addAveragePool(net, "avg", 2, 2, 2, 2, 1, 1);
    JovCNN_connect(net, JovCNN_getRoot(net), data);
    JovCNN_connect(net, data, maxPool);
    JovCNN_connect(net, maxPool, norm);
    JovCNN_connect(net, norm, avgPool);
    return net;
}

std::vector<float> runWithWorkers(JovCNN *net, JovMatrix *input, int32_t workers)
{
    JovCNNRuntime *rt = runtimeWithWorkers(net, workers);
    EXPECT_EQ(JovMP_getConcurrency(JovCNNRuntime_getPool(rt)), workers);
    JovMatrixSet *in = cnnSetOf(input);
    JovMatrixSet *out = JovCNNRuntime_executeMatrix(rt, in);
    std::vector<float> values;
    JovMatrix *m = JovMatrixSet_get(out, 0);
    for (int32_t y = 0; y < JovMatrix_getHeight(m); y++) {
        const float *row = static_cast<const float *>(JovMatrix_getRow(m, y));
        values.insert(values.end(), row, row + JovMatrix_getValuesPerRow(m));
    }
    JovMatrixSet_release(out);
    JovMatrixSet_release(in);
    JovCNNRuntime_release(rt);
    return values;
}

TEST(CnnRows, SameBitsOnAnyNumberOfWorkers)
{
    JovCNN *net = poolingNetwork();
    JovMatrix *input = cnnMatrix(57, 57, 16, [](int y, int x, int c) {
        return static_cast<float>(((y * 131 + x * 71 + c * 37) % 211) - 105) * 0.0625f;
    });
    std::vector<float> none = runWithWorkers(net, input, 0);
    ASSERT_EQ(none.size(), 15u * 15u * 16u); // 57 -> 28 -> 15
    for (int32_t workers : {1, 8}) {
        std::vector<float> other = runWithWorkers(net, input, workers);
        ASSERT_EQ(other.size(), none.size()) << workers;
        EXPECT_EQ(std::memcmp(other.data(), none.data(), none.size() * sizeof(float)), 0) << workers;
    }
    JovMatrix_release(input);
    JovCNN_release(net);
}

} // namespace
