// Byte searches (word, SSE2/AVX2 dispatch, glibc) from 16 bytes to 1 MiB,
// string length against glibc, and half-float conversion of 10^8 elements
// both ways on the portable and the F16C path.
#include "jovsal.h"

#include "scan.h"

#include "bench_ratio.h"
#include <string.h>
#include <vector>

namespace {

/* A buffer of 'a' with the searched byte (and a NUL) at the very end. */
std::vector<char> haystack(size_t length)
{
    std::vector<char> bytes(length + 1, 'a');
    bytes[length - 1] = '\n';
    bytes[length] = '\0';
    return bytes;
}

/* Every search row runs this loop (one instance per search, each aligned to
 * a cache line and kept out of line, so both sides of a pair run the same
 * loop code from the same place of a line). */
template <typename F>
__attribute__((noinline, aligned(64))) void searchBench(benchmark::State &state, F search)
{
    size_t length = (size_t)state.range(0);
    std::vector<char> bytes = haystack(length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(search(bytes.data(), length));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)length);
}

void memchr2Word(benchmark::State &state)
{
    searchBench(state, [](const char *p, size_t n) { return Jov_memchr2(p, '\r', '\n', n); });
}
void memchr2Simd(benchmark::State &state)
{
    searchBench(state, [](const char *p, size_t n) { return Jov_memchr2Simd(p, '\r', '\n', n); });
}
void memchrGlibc(benchmark::State &state)
{
    searchBench(state, [](const char *p, size_t n) { return memchr(p, '\n', n); });
}
void memchrSimd(benchmark::State &state)
{
    searchBench(state, [](const char *p, size_t n) { return Jov_memchrSimd(p, '\n', n); });
}
void strlenJov(benchmark::State &state)
{
    searchBench(state, [](const char *p, size_t) { return Jov_strlen(p); });
}
void strlenGlibc(benchmark::State &state)
{
    searchBench(state, [](const char *p, size_t) { return strlen(p); });
}

/* The rows with a ratio run as fifteen short interleaved repetitions and
 * report their median: a single run of a search of a few nanoseconds moves by
 * a third when the machine is busy for part of it. */
#define COMPARED ->RangeMultiplier(8)->Range(16, 1 << 20)->MinTime(0.05)->Repetitions(15)->ReportAggregatesOnly(true)
BENCHMARK(memchr2Word)->RangeMultiplier(8)->Range(16, 1 << 20);
BENCHMARK(memchr2Simd)->RangeMultiplier(8)->Range(16, 1 << 20);
BENCHMARK(memchrSimd) COMPARED;
BENCHMARK(memchrGlibc) COMPARED;
BENCHMARK(strlenJov) COMPARED;
BENCHMARK(strlenGlibc) COMPARED;

constexpr int64_t kHalfCount = 100000000;

std::vector<float> &floats()
{
    static std::vector<float> values = [] {
        std::vector<float> v((size_t)kHalfCount);
        for (int64_t i = 0; i < kHalfCount; i++) {
            v[(size_t)i] = (float)(i % 131071) * 0.37f - 20000.0f;
        }
        return v;
    }();
    return values;
}

std::vector<uint16_t> &halves()
{
    static std::vector<uint16_t> values((size_t)kHalfCount);
    return values;
}

void toHalf(benchmark::State &state, int64_t (*convert)(uint16_t *, const float *, int64_t))
{
    std::vector<float> &in = floats();
    std::vector<uint16_t> &out = halves();
    for (auto _ : state) {
        if (convert(out.data(), in.data(), kHalfCount) != kHalfCount) {
            state.SkipWithError("no usable kernel");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHalfCount);
}

void toFloat(benchmark::State &state, int64_t (*convert)(float *, const uint16_t *, int64_t))
{
    std::vector<float> &out = floats();
    std::vector<uint16_t> &in = halves();
    Jov_getHalfFromFloat(in.data(), out.data(), kHalfCount);
    for (auto _ : state) {
        if (convert(out.data(), in.data(), kHalfCount) != kHalfCount) {
            state.SkipWithError("no usable kernel");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHalfCount);
}

BENCHMARK_CAPTURE(toHalf, portable, Jov_getHalfFromFloat_generic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(toHalf, f16c, JovSimd_getHalfFromFloat)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(toFloat, portable, Jov_getFloatFromHalf_generic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(toFloat, f16c, JovSimd_getFloatFromHalf)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

/* memchr and strlen against glibc's; the two-byte search and the half
 * floats have no peer here and print no ratio. */
JOVBENCH_MAIN_WITH_RATIOS({"memchrSimd", "memchrGlibc", 1.0}, {"strlenJov", "strlenGlibc", 1.0})
