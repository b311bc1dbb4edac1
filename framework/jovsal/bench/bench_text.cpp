// The word-scanning searches against the C library's on short and long texts.
#include "jovsal.h"
#include "scan.h"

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

BENCHMARK(BM_JovStrlen)->Arg(16)->Arg(4096);
BENCHMARK(BM_LibcStrlen)->Arg(16)->Arg(4096);
BENCHMARK(BM_JovMemchr2)->Arg(16)->Arg(4096);
BENCHMARK(BM_UTF8Length)->Arg(4096);
