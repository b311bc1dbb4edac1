// Row conversion of 4096 x 4096 pixels between colour modes, beside
// pixman's PIXMAN_OP_SRC composite between the same memory layouts, and
// libyuv for the two pixman has no operation for: premultiplying
// (ARGBAttenuate; the alpha byte is the fourth in both layouts) and luma
// (ABGRToJ400, full-range BT.601 weights from R G B A bytes into one byte
// per pixel, as ours). ABGRToJ400 ignores alpha while ours flattens a
// translucent pixel onto white in linear light, so that pair converts an
// opaque copy of the picture on both sides (the same work: luma alone);
// the translucent picture is timed on our side alone. Both sides convert
// row by row into the same buffer.
#include "imvara.h"

#include "bench_ratio.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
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
        for (auto &b : v) {
            b = (uint8_t)rng();
        }
        return v;
    }();
    return px;
}

// The same picture with every alpha byte 255.
std::vector<uint8_t> &opaqueSource()
{
    static std::vector<uint8_t> px = [] {
        std::vector<uint8_t> v = source();
        for (size_t i = 3; i < v.size(); i += 4) {
            v[i] = 255;
        }
        return v;
    }();
    return px;
}

void ours(benchmark::State &state, int from, int to, bool opaque = false)
{
    std::vector<uint8_t> &src = opaque ? opaqueSource() : source();
    std::vector<uint8_t> dst((size_t)kSide * kSide * 4);
    int sb = ImvaraColormode_getBytesPerPixel(from), db = ImvaraColormode_getBytesPerPixel(to);
    for (auto _ : state) {
        for (int y = 0; y < kSide; y++) {
            Imvara_convertColor(dst.data() + (size_t)y * kSide * db, to, src.data() + (size_t)y * kSide * sb,
                                from, kSide, nullptr);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

void pixmanSrc(benchmark::State &state, pixman_format_code_t from, int fromBytes, pixman_format_code_t to,
               int toBytes)
{
    std::vector<uint8_t> &src = source();
    std::vector<uint8_t> dst((size_t)kSide * kSide * 4);
    pixman_image_t *s = pixman_image_create_bits(from, kSide, kSide, (uint32_t *)src.data(),
                                                 ((kSide * fromBytes + 3) / 4) * 4);
    pixman_image_t *d =
        pixman_image_create_bits(to, kSide, kSide, (uint32_t *)dst.data(), ((kSide * toBytes + 3) / 4) * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
    state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

enum class Yuv { Attenuate, Grey };

void libyuvRows(benchmark::State &state, Yuv what)
{
    std::vector<uint8_t> &src = what == Yuv::Grey ? opaqueSource() : source();
    std::vector<uint8_t> dst((size_t)kSide * kSide * 4);
    for (auto _ : state) {
        for (int y = 0; y < kSide; y++) {
            const uint8_t *from = src.data() + (size_t)y * kSide * 4;
            if (what == Yuv::Attenuate) {
                libyuv::ARGBAttenuate(from, kSide * 4, dst.data() + (size_t)y * kSide * 4, kSide * 4, kSide,
                                      1);
            } else {
                libyuv::ABGRToJ400(from, kSide * 4, dst.data() + (size_t)y * kSide, kSide, kSide, 1);
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

} // namespace

// Memory layouts: RGBA bytes are pixman's a8b8g8r8, BGRA a8r8g8b8, ARGB
// b8g8r8a8, RGB b8g8r8. Every pair runs as nine short repetitions, randomly
// interleaved with the other rows by the main (bench_ratio.h), and the
// ratios use the medians: single runs of these memory-bound rows spread by
// 20 percent on the shared machine.
#define REPEATED ->Repetitions(9)->MinTime(0.05)->ReportAggregatesOnly(true)
BENCHMARK_CAPTURE(ours, rgba_to_bgra, 1, 2)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(pixmanSrc, rgba_to_bgra, PIXMAN_a8b8g8r8, 4, PIXMAN_a8r8g8b8, 4)
    ->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(ours, rgba_to_argb, 1, 3)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(pixmanSrc, rgba_to_argb, PIXMAN_a8b8g8r8, 4, PIXMAN_b8g8r8a8, 4)
    ->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(ours, rgba_to_premultiplied, 1, 9)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(libyuvRows, rgba_to_premultiplied, Yuv::Attenuate)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(ours, rgba_to_rgb, 1, 11)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(pixmanSrc, rgba_to_rgb, PIXMAN_a8b8g8r8, 4, PIXMAN_b8g8r8, 3)
    ->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(ours, rgb_to_rgba, 11, 1)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(pixmanSrc, rgb_to_rgba, PIXMAN_b8g8r8, 3, PIXMAN_a8b8g8r8, 4)
    ->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(ours, rgba_to_grey, 1, 13, true)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(ours, translucent_rgba_to_grey, 1, 13)->Unit(benchmark::kMillisecond) REPEATED;
BENCHMARK_CAPTURE(libyuvRows, rgba_to_grey, Yuv::Grey)->Unit(benchmark::kMillisecond) REPEATED;

static void parseColors(benchmark::State &state)
{
    const char *texts[] = {
        "#abc", "rgb(10, 20, 30)", "hsl(120, 100%, 50%)", "aliceblue", "rgba(0 0 0 / 50%)", "#11223344",
        "red",  "nosuch"};
    uint8_t out[4];
    for (auto _ : state) {
        for (int i = 0; i < 1000000; i++) {
            benchmark::DoNotOptimize(Imvara_parseColor(out, texts[i & 7]));
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(parseColors)->Unit(benchmark::kMillisecond);

/* Colour parsing and the translucent luma have no peer here and print no
 * ratio. */
JOVBENCH_MAIN_WITH_RATIOS({"ours/rgba_to_bgra", "pixmanSrc/rgba_to_bgra", 1.0},
                          {"ours/rgba_to_argb", "pixmanSrc/rgba_to_argb", 1.0},
                          {"ours/rgba_to_rgb", "pixmanSrc/rgba_to_rgb", 1.0},
                          {"ours/rgb_to_rgba", "pixmanSrc/rgb_to_rgba", 1.0},
                          {"ours/rgba_to_premultiplied", "libyuvRows/rgba_to_premultiplied", 1.0},
                          {"ours/rgba_to_grey", "libyuvRows/rgba_to_grey", 1.0})
