// Object retain/release against std::shared_ptr copies, on 1, 4 and 8
// threads: one object shared by every thread (contended count), and one
// object per thread (uncontended). Each iteration is one retain and one
// release, or one shared_ptr copy and its destruction.
#include "jovsal.h"

#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <array>
#include <memory>

namespace {

void *sharedObject = nullptr;
std::shared_ptr<int> sharedPointer;

void RetainReleaseShared(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        sharedObject = JovClassObject_createas(nullptr, 8);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(JovClassObject_retain(sharedObject));
        benchmark::DoNotOptimize(JovClassObject_release(sharedObject));
    }
    if (state.thread_index() == 0) {
        JovClassObject_release(sharedObject);
    }
}

void SharedPtrCopyShared(benchmark::State &state)
{
    if (state.thread_index() == 0) {
        sharedPointer = std::make_shared<int>(1);
    }
    for (auto _ : state) {
        std::shared_ptr<int> copy = sharedPointer;
        benchmark::DoNotOptimize(copy);
    }
    if (state.thread_index() == 0) {
        sharedPointer.reset();
    }
}

void RetainReleaseOwn(benchmark::State &state)
{
    void *object = JovClassObject_createas(nullptr, 8);
    for (auto _ : state) {
        benchmark::DoNotOptimize(JovClassObject_retain(object));
        benchmark::DoNotOptimize(JovClassObject_release(object));
    }
    JovClassObject_release(object);
}

void SharedPtrCopyOwn(benchmark::State &state)
{
    auto pointer = std::make_shared<int>(1);
    for (auto _ : state) {
        std::shared_ptr<int> copy = pointer;
        benchmark::DoNotOptimize(copy);
    }
}

/* The last release of each object: create, retain, release twice. */
void CreateRetainReleaseDestroy(benchmark::State &state)
{
    for (auto _ : state) {
        void *object = JovClassObject_createas(nullptr, 16);
        JovClassObject_retain(object);
        JovClassObject_release(object);
        benchmark::DoNotOptimize(JovClassObject_release(object));
    }
}

void MakeSharedCopyDestroy(benchmark::State &state)
{
    for (auto _ : state) {
        auto pointer = std::make_shared<std::array<char, 16>>();
        std::shared_ptr<std::array<char, 16>> copy = pointer;
        benchmark::DoNotOptimize(copy);
    }
}

} // namespace

/* Nine short interleaved repetitions of each; the medians are compared (a
 * single run of a few-nanosecond loop moved by half or more when the machine
 * was busy during it). */
#define THREADS ->Threads(1)->Threads(4)->Threads(8)->UseRealTime()->MinTime(0.05)->Repetitions(9)->ReportAggregatesOnly(true)
BENCHMARK(RetainReleaseShared) THREADS;
BENCHMARK(SharedPtrCopyShared) THREADS;
BENCHMARK(RetainReleaseOwn) THREADS;
BENCHMARK(SharedPtrCopyOwn) THREADS;
BENCHMARK(CreateRetainReleaseDestroy) THREADS;
BENCHMARK(MakeSharedCopyDestroy) THREADS;

JOVBENCH_MAIN_WITH_RATIOS({"CreateRetainReleaseDestroy", "MakeSharedCopyDestroy", 1.5},
                          {"RetainReleaseOwn", "SharedPtrCopyOwn", 1.5})
