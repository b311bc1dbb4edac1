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

void BM_JovStrlen(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const char *p = text.c_str();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(Jov_strlen(p));
    }
}

void BM_LibcStrlen(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const char *p = text.c_str();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(strlen(p));
    }
}

/* One-byte search over the whole text, the byte found at its last place. */
void BM_JovMemchr(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    text.back() = '#';
    for (auto _ : state) {
        const char *p = text.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(Jov_memchr(p, '#', text.size()));
    }
}

void BM_LibcMemchr(benchmark::State &state)
{
    std::string text = makeText(static_cast<size_t>(state.range(0)));
    text.back() = '#';
    for (auto _ : state) {
        const char *p = text.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(memchr(p, '#', text.size()));
    }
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

/* Five interleaved repetitions: the median stands for each size. */
#define SIZES ->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(BM_JovStrlen) SIZES;
BENCHMARK(BM_LibcStrlen) SIZES;
BENCHMARK(BM_JovMemchr) SIZES;
BENCHMARK(BM_LibcMemchr) SIZES;
BENCHMARK(BM_JovMemchr2)->Arg(16)->Arg(4096);
BENCHMARK(BM_UTF8Length)->Arg(4096);

JOVBENCH_MAIN_WITH_RATIOS({"BM_JovStrlen", "BM_LibcStrlen", 1.2}, {"BM_JovMemchr", "BM_LibcMemchr", 1.2})
