// The searches against the C library's on short and long texts: Jov_strlen
// against strlen and Jov_memchr against memchr (one byte, found at the end)
// from 1 byte to 1 MiB, with their ratios.
#include "jovsal.h"
#include "scan.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <string.h>
#include <string>

namespace {

std::string makeText(size_t length)
{
    std::string text(length, 'a');
    for (size_t i = 0; i < length; i++) {
        text[i] = static_cast<char>('a' + i % 23);
    }
    return text;
}

/*
 * Each pair runs one template, so both sides run the same loop code, called
 * directly; the loops start at the same place of a cache line (the function
 * is aligned and the code is the same), since where a loop of a few
 * instructions falls moves a search of a few nanoseconds by a third.
 */
template <auto Strlen>
__attribute__((noinline, aligned(64))) void strlenLoop(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const char *p = text.c_str();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(Strlen(p));
    }
}

/* One-byte search over the whole text, the byte found at its last place. */
template <auto Memchr>
__attribute__((noinline, aligned(64))) void memchrLoop(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    text.back() = '#';
    for (auto _ : state) {
        const char *p = text.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(Memchr(p, '#', text.size()));
    }
}

using LibcMemchr = const void *(*)(const void *, int, size_t);

void BM_JovStrlen(benchmark::State &state)
{
    strlenLoop<Jov_strlen>(state);
}

void BM_LibcStrlen(benchmark::State &state)
{
    strlenLoop<strlen>(state);
}

void BM_JovMemchr(benchmark::State &state)
{
    memchrLoop<Jov_memchr>(state);
}

void BM_LibcMemchr(benchmark::State &state)
{
    memchrLoop<static_cast<LibcMemchr>(memchr)>(state);
}

void BM_JovMemchr2(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Jov_memchr2(text.data(), '\r', '\n', text.size()));
    }
}

void BM_UTF8Length(benchmark::State &state)
{
    std::string text;
    while (text.size() < static_cast<size_t>(state.range(0))) {
        text += "gr\xc3\xbc\xc3\x9f \xe2\x82\xac ";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(JovUTF8_strlen(text.c_str()));
    }
}

} // namespace

/* Twenty-five short interleaved repetitions: the median stands for each size.
 * Single runs of a few-nanosecond search move by a fifth or more when the
 * machine is busy for part of the time; many short runs spread such bursts
 * over both sides of a pair alike. */
#define SIZES ->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20)->MinTime(0.05)->Repetitions(25)->ReportAggregatesOnly(true)
BENCHMARK(BM_JovStrlen) SIZES;
BENCHMARK(BM_LibcStrlen) SIZES;
BENCHMARK(BM_JovMemchr) SIZES;
BENCHMARK(BM_LibcMemchr) SIZES;
BENCHMARK(BM_JovMemchr2)->Arg(16)->Arg(4096);
BENCHMARK(BM_UTF8Length)->Arg(4096);

JOVBENCH_MAIN_WITH_RATIOS({"BM_JovStrlen", "BM_LibcStrlen", 1.0}, {"BM_JovMemchr", "BM_LibcMemchr", 1.0})
