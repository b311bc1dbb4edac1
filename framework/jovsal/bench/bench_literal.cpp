// Jov_strtod against the C library's strtod and std::from_chars: 10^7
// conversions of random decimal strings (1 to 17 significant digits,
// exponents -300 to 300), drawn from a pool of 2^20 strings. Each runs
// five interleaved repetitions; the ratio of the medians to from_chars
// (given the end, found by strlen, as its callers must) closes the report.
#include "jovsal.h"

#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <charconv>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

constexpr size_t PoolSize = size_t{1} << 20;
constexpr size_t Conversions = 10000000;

/* The strings back to back, each NUL-terminated, and where each starts. */
struct Pool {
    std::vector<char> bytes;
    std::vector<uint32_t> starts;
};

const Pool &pool()
{
    static Pool p = [] {
        Pool made;
        std::mt19937_64 random(12345);
        char text[48];
        for (size_t i = 0; i < PoolSize; ++i) {
            int digits = 1 + static_cast<int>(random() % 17);
            int point = static_cast<int>(random() % static_cast<uint64_t>(digits + 1));
            char *q = text;
            if (random() & 1) {
                *q++ = '-';
            }
            for (int d = 0; d < digits; ++d) {
                if (d == point) {
                    *q++ = '.';
                }
                *q++ = static_cast<char>('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
            }
            q += snprintf(q, 8, "e%d", static_cast<int>(random() % 601) - 300);
            made.starts.push_back(static_cast<uint32_t>(made.bytes.size()));
            made.bytes.insert(made.bytes.end(), text, q + 1);
        }
        return made;
    }();
    return p;
}

template <typename Convert>
void run(benchmark::State &state, Convert convert)
{
    const Pool &p = pool();
    const char *base = p.bytes.data();
    for (auto _ : state) {
        double sum = 0;
        for (size_t i = 0; i < Conversions; ++i) {
            sum += convert(base + p.starts[i & (PoolSize - 1)]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Conversions));
}

void BM_JovStrtod(benchmark::State &state)
{
    run(state, [](const char *text) { return Jov_strtod(text, nullptr); });
}

void BM_LibcStrtod(benchmark::State &state)
{
    run(state, [](const char *text) { return strtod(text, nullptr); });
}

void BM_FromChars(benchmark::State &state)
{
    run(state, [](const char *text) {
        double value = 0;
        /* from_chars takes no sign of "+" and needs the end: as a caller
         * of it would do. */
        std::from_chars(text, text + strlen(text), value);
        return value;
    });
}

} // namespace

#define PAIRED ->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_JovStrtod) PAIRED;
BENCHMARK(BM_LibcStrtod) PAIRED;
BENCHMARK(BM_FromChars) PAIRED;

JOVBENCH_MAIN_WITH_RATIOS({"BM_JovStrtod", "BM_FromChars", 1.0}, {"BM_JovStrtod", "BM_LibcStrtod", 1.0})
