// The formatter against the C library's snprintf into a 64-byte buffer, one
// pair of benchmarks per directive. Goal: within 1.5x of the C library.
#include "jovsal/format.h"

#include "bench_ratio.h"

#include <stdio.h>

namespace {

// T is deduced from the source function and passed through the variadic call, so its type has to
// match the directive. The call to next is timed too, at the same cost in runC.
template <typename T>
void runOurs(benchmark::State &state, const char *format, T (*next)(int))
{
    char buffer[64];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Jov_snprintf(buffer, sizeof buffer, format, next(i++)));
        benchmark::ClobberMemory();
    }
}

template <typename T>
void runC(benchmark::State &state, const char *format, T (*next)(int))
{
    char buffer[64];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(snprintf(buffer, sizeof buffer, format, next(i++)));
        benchmark::ClobberMemory();
    }
}

int integer(int i)
{
    return i * 7919 - 1000000;
}
// Unsigned arithmetic wraps modulo 2^32, so i = 2 gives 1013904226, printed as 3c6ef362.
unsigned hex(int i)
{
    return unsigned(i) * 2654435761u;
}
double real(int i)
{
    return (i % 100000) * 3.14159 - 5000.0;
}
// Bit 2 of i scales the value by 1e8, so %g meets both notations: i = 0 prints 0.0012345, i = 12
// prints 1.60485e+06.
double general(int i)
{
    return (i % 1000 + 1) * 1.2345e-3 * ((i & 4) ? 1e8 : 1.0);
}
// Every string is shorter than 20 characters, so %20s always pads; "gamma delta" gets 9 spaces.
const char *text(int i)
{
    static const char *texts[] = {"alpha", "be", "gamma delta", "", "epsilon"};
    return texts[i % 5];
}

} // namespace

// The prefixes before the slash must match the names given to the ratio main below.
#define PAIR(name, format, source)                                                                 \
    static void name##_jov(benchmark::State &s) { runOurs(s, format, source); }                    \
    static void name##_libc(benchmark::State &s) { runC(s, format, source); }                      \
    BENCHMARK(name##_jov)->Name("ours/" #name);                                                    \
    BENCHMARK(name##_libc)->Name("snprintf/" #name)

PAIR(int_d, "%d", integer);
PAIR(hex_08x, "%08x", hex);
PAIR(fixed_6f, "%.6f", real);
PAIR(general_g, "%g", general);
PAIR(string_20s, "%20s", text);

JOVBENCH_MAIN_WITH_RATIOS({"ours", "snprintf", 1.5})
