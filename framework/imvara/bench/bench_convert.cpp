// Row conversion of 4096 x 4096 pixels between colour modes, beside
// pixman's PIXMAN_OP_SRC composite between the same memory layouts.
#include "imvara.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <random>
#include <vector>

namespace {

constexpr int kSide = 4096;

std::vector<uint8_t> &source()
{
    static std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v((size_t)kSide * kSide * 4);
        std::mt19937 rng(1);
        for (auto &b : v)
            b = (uint8_t)rng();
        return v;
    }();
    return px;
}

void ours(benchmark::State &state, int from, int to)
{
    std::vector<uint8_t> &src = source();
    std::vector<uint8_t> dst((size_t)kSide * kSide * 4);
    int sb = ImvaraColormode_getBytesPerPixel(from), db = ImvaraColormode_getBytesPerPixel(to);
    for (auto _ : state) {
        for (int y = 0; y < kSide; y++)
            Imvara_convertColor(dst.data() + (size_t)y * kSide * db, to,
                                src.data() + (size_t)y * kSide * sb, from, kSide, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

void pixmanSrc(benchmark::State &state, pixman_format_code_t from, int fromBytes,
               pixman_format_code_t to, int toBytes)
{
    std::vector<uint8_t> &src = source();
    std::vector<uint8_t> dst((size_t)kSide * kSide * 4);
    pixman_image_t *s = pixman_image_create_bits(from, kSide, kSide, (uint32_t *)src.data(),
                                                 ((kSide * fromBytes + 3) / 4) * 4);
    pixman_image_t *d = pixman_image_create_bits(to, kSide, kSide, (uint32_t *)dst.data(),
                                                 ((kSide * toBytes + 3) / 4) * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

} // namespace

// Memory layouts: RGBA bytes are pixman's a8b8g8r8, BGRA a8r8g8b8, ARGB
// b8g8r8a8, RGB b8g8r8.
BENCHMARK_CAPTURE(ours, rgba_to_bgra, 1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pixmanSrc, rgba_to_bgra, PIXMAN_a8b8g8r8, 4, PIXMAN_a8r8g8b8, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgba_to_argb, 1, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pixmanSrc, rgba_to_argb, PIXMAN_a8b8g8r8, 4, PIXMAN_b8g8r8a8, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgba_to_premultiplied, 1, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgba_to_rgb, 1, 11)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pixmanSrc, rgba_to_rgb, PIXMAN_a8b8g8r8, 4, PIXMAN_b8g8r8, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgb_to_rgba, 11, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pixmanSrc, rgb_to_rgba, PIXMAN_b8g8r8, 3, PIXMAN_a8b8g8r8, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgba_to_grey, 1, 13)->Unit(benchmark::kMillisecond);

static void parseColors(benchmark::State &state)
{
    const char *texts[] = {"#abc", "rgb(10, 20, 30)", "hsl(120, 100%, 50%)", "aliceblue",
                           "rgba(0 0 0 / 50%)", "#11223344", "red", "nosuch"};
    uint8_t out[4];
    for (auto _ : state) {
        for (int i = 0; i < 1000000; i++)
            benchmark::DoNotOptimize(Imvara_parseColor(out, texts[i & 7]));
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(parseColors)->Unit(benchmark::kMillisecond);
