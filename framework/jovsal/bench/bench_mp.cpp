// The worker pool against a plain std::thread + condition-variable pool and
// OpenMP tasks (omp task inside single: the same work of one producer and a
// team of workers): throughput of a million empty tasks on 2 and 8 workers,
// and the latency of one fork-join round (8 chunks of 50 us, then wait).
// The pool's range batch (JovMP_addRange: one call for the million indices)
// runs against OpenMP's `parallel for` over the same indices.
// Every task-at-a-time side does the same work: one producer thread adds each task as a
// function pointer and its data (an empty function that is not inlined)
// to the same number of workers, then waits for all of them. Each
// throughput benchmark runs seven times, interleaved at random with its
// peer, and the median stands for it; the ratios to the std::thread pool
// and to OpenMP close the report. Worker counts are capped at the CPUs the
// process may use (its affinity mask): on two cores the rows named 8 run two
// workers on every side, so no side is measured waiting for a CPU.
#include "jovsal.h"

#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <omp.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

const int ThroughputTasks = 1000000;
const int ForkJoinChunks = 8;
const int ChunkMicroseconds = 50;

/* Empty, and kept out of line so every side calls it through a pointer. */
__attribute__((noinline)) void emptyTask(void *data)
{
    benchmark::DoNotOptimize(data);
}

/* The body of the range rows: empty, out of line, called per index. */
__attribute__((noinline)) void emptyIndex(void *data, int64_t index)
{
    benchmark::DoNotOptimize(data);
    benchmark::DoNotOptimize(index);
}

// Busy work of a fixed length, as a row kernel would do.
void chunkTask(void *)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(ChunkMicroseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

// The peer: a textbook pool of std::threads around one mutex, a deque and
// two condition variables (work available, all done).
class StdPool {
public:
    explicit StdPool(int workers)
    {
        for (int i = 0; i < workers; i++) {
            threads_.emplace_back([this] { loop(); });
        }
    }
    ~StdPool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto &thread : threads_) {
            thread.join();
        }
    }
    void add(void (*function)(void *), void *data)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back({function, data});
            pending_++;
        }
        work_.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    struct Item {
        void (*function)(void *);
        void *data;
    };
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;
            }
            Item item = queue_.front();
            queue_.pop_front();
            lock.unlock();
            item.function(item.data);
            lock.lock();
            if (--pending_ == 0) {
                done_.notify_all();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Item> queue_;
    long pending_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

/* The worker count of a row: its argument, at most the usable CPUs. */
int workersOf(const benchmark::State &state)
{
    static const int cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return n > 0 ? n : 1;
    }();
    int wanted = static_cast<int>(state.range(0));
    return wanted < cpus ? wanted : cpus;
}

JovMP *makePool(int workers)
{
    JovMP *pool = JovMP_create();
    JovMP_setConcurrency(pool, workers);
    JovMP_getConcurrency(pool); // start the workers outside the timing
    return pool;
}

void EmptyTasks1M_JovMP(benchmark::State &state)
{
    JovMP *pool = makePool(workersOf(state));
    for (auto _ : state) {
        for (int i = 0; i < ThroughputTasks; i++) {
            int status = JovMP_add(pool, emptyTask, nullptr);
            benchmark::DoNotOptimize(status);
        }
        JovMP_wait(pool);
    }
    state.SetItemsProcessed(state.iterations() * ThroughputTasks);
    JovMP_release(pool);
}

void EmptyTasks1M_StdThreadQueuePool(benchmark::State &state)
{
    StdPool pool(workersOf(state));
    for (auto _ : state) {
        for (int i = 0; i < ThroughputTasks; i++) {
            pool.add(emptyTask, nullptr);
        }
        pool.wait();
    }
    state.SetItemsProcessed(state.iterations() * ThroughputTasks);
}

/* The same work for OpenMP: one thread makes every task (omp task inside
 * single), the team runs them, taskwait is the wait. */
void EmptyTasks1M_OpenMPTasks(benchmark::State &state)
{
    int workers = workersOf(state);
    for (auto _ : state) {
#pragma omp parallel num_threads(workers)
#pragma omp single
        {
            for (int i = 0; i < ThroughputTasks; i++) {
#pragma omp task
                emptyTask(nullptr);
            }
#pragma omp taskwait
        }
    }
    state.SetItemsProcessed(state.iterations() * ThroughputTasks);
}

/* A million indices as one batch: shares per worker, stolen in halves. */
void EmptyTasks1M_JovMPRange(benchmark::State &state)
{
    JovMP *pool = makePool(workersOf(state));
    for (auto _ : state) {
        int status = JovMP_addRange(pool, emptyIndex, nullptr, ThroughputTasks);
        benchmark::DoNotOptimize(status);
        JovMP_wait(pool);
    }
    state.SetItemsProcessed(state.iterations() * ThroughputTasks);
    JovMP_release(pool);
}

/* The same indices through OpenMP's parallel for (its default schedule). */
void EmptyTasks1M_OpenMPParallelFor(benchmark::State &state)
{
    int workers = workersOf(state);
    for (auto _ : state) {
#pragma omp parallel for num_threads(workers)
        for (int i = 0; i < ThroughputTasks; i++) {
            emptyIndex(nullptr, i);
        }
    }
    state.SetItemsProcessed(state.iterations() * ThroughputTasks);
}

void ForkJoin8x50us_JovMP(benchmark::State &state)
{
    JovMP *pool = makePool(workersOf(state));
    for (auto _ : state) {
        for (int i = 0; i < ForkJoinChunks; i++) {
            JovMP_add(pool, chunkTask, nullptr);
        }
        JovMP_wait(pool);
    }
    JovMP_release(pool);
}

void ForkJoin8x50us_StdThreadQueuePool(benchmark::State &state)
{
    StdPool pool(workersOf(state));
    for (auto _ : state) {
        for (int i = 0; i < ForkJoinChunks; i++) {
            pool.add(chunkTask, nullptr);
        }
        pool.wait();
    }
}

void ForkJoin8x50us_OpenMPTasks(benchmark::State &state)
{
    int workers = workersOf(state);
    for (auto _ : state) {
#pragma omp parallel num_threads(workers)
#pragma omp single
        {
            for (int i = 0; i < ForkJoinChunks; i++) {
#pragma omp task
                chunkTask(nullptr);
            }
#pragma omp taskwait
        }
    }
}

} // namespace

/* The throughput runs are short and the machine may be shared: the median
 * of seven runs stands for each. */
#define THROUGHPUT ->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true)
BENCHMARK(EmptyTasks1M_JovMP) THROUGHPUT;
BENCHMARK(EmptyTasks1M_StdThreadQueuePool) THROUGHPUT;
BENCHMARK(EmptyTasks1M_OpenMPTasks) THROUGHPUT;
BENCHMARK(EmptyTasks1M_JovMPRange) THROUGHPUT;
BENCHMARK(EmptyTasks1M_OpenMPParallelFor) THROUGHPUT;
/* Fork-join rounds: five interleaved runs of 2,000 rounds each, medians
 * compared, so a burst of load lands on every side alike. */
#define FORKJOIN ->Arg(2)->Arg(8)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(ForkJoin8x50us_JovMP) FORKJOIN;
BENCHMARK(ForkJoin8x50us_StdThreadQueuePool) FORKJOIN;
BENCHMARK(ForkJoin8x50us_OpenMPTasks) FORKJOIN;

JOVBENCH_MAIN_WITH_RATIOS({"EmptyTasks1M_JovMP", "EmptyTasks1M_StdThreadQueuePool", 1.0},
                          {"EmptyTasks1M_JovMPRange", "EmptyTasks1M_OpenMPParallelFor", 2.0}, {"ForkJoin8x50us_JovMP", "ForkJoin8x50us_StdThreadQueuePool", 1.2})
