// Composition, fills, copies and row shrinking over 4096 x 4096 straight
// RGBA pixels, beside pixman (OVER with its premultiply and un-premultiply,
// pixman_fill, SRC blits and box-filtered scaling) on the same data.
//
// The fills, copies and shrinks of both sides write into one output buffer,
// made and touched once for the whole program, and each case runs its
// operation once before the timed loop: both sides work on the same pages,
// and a case measures the steady state of its operation. Each repetition
// used to allocate (and fault in) its own 16 to 64 MiB, placed differently
// for each side, and a shrink that takes longer than the minimum time has
// a single timed pass per repetition, which then ran cold, just after
// another case had walked its own buffers.
//
// Both fills write the same bytes; ours splits a rectangle this large into
// bands of rows on the library's worker pool, pixman_fill runs on the
// calling thread.
#include "imvara.h"
#include "peer_ratio.h"

#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kSide = 4096;
constexpr int kPitch = kSide * 4;

std::vector<uint8_t> randomPixels(uint32_t seed)
{
    std::vector<uint8_t> v((size_t)kSide * kPitch);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < v.size(); i += 4) {
        uint32_t w = rng();
        std::memcpy(&v[i], &w, 4);
    }
    return v;
}

const std::vector<uint8_t> &source()
{
    static const std::vector<uint8_t> px = randomPixels(1);
    return px;
}

const std::vector<uint8_t> &background()
{
    static const std::vector<uint8_t> px = randomPixels(2);
    return px;
}

// The output of the fills, copies and shrinks: kSide x kSide pixels, its
// pages touched when first asked for.
uint8_t *output()
{
    static std::vector<uint8_t> px((size_t)kSide * kPitch, 0);
    return px.data();
}

void items(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations() * (int64_t)kSide * kSide);
}

// ---- straight-alpha "over" ----

void ours(benchmark::State &state, int mode, bool wholeBitmap)
{
    const std::vector<uint8_t> &src = source();
    std::vector<uint8_t> dst = background();
    ImvaraBitmap *s = ImvaraBitmap_createConstStatic(1, kSide, kSide, kPitch, src.data());
    ImvaraBitmap *d = ImvaraBitmap_createStatic(1, kSide, kSide, kPitch, dst.data());
    for (auto _ : state) {
        if (wholeBitmap) {
            if (ImvaraBitmap_drawBitmap(d, s, 0, 0, mode) != 0) {
                state.SkipWithError("drawBitmap failed");
            }
        } else {
            for (int y = 0; y < kSide; y++) {
                Imvara_composeRow(dst.data() + (size_t)y * kPitch, 1, kSide, src.data() + (size_t)y * kPitch,
                                  1, kSide, mode);
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    ImvaraBitmap_release(s);
    ImvaraBitmap_release(d);
    items(state);
}

// RGBA bytes are pixman's a8b8g8r8 word; pixman works premultiplied, so the
// straight source and destination are premultiplied first and the result
// turned back to straight alpha afterwards, as a caller with our data must.
void premultiply(uint8_t *out, const uint8_t *in, size_t pixels)
{
    for (size_t i = 0; i < pixels; i++, in += 4, out += 4) {
        unsigned a = in[3];
        for (int c = 0; c < 3; c++) {
            unsigned t = in[c] * a + 128;
            out[c] = (uint8_t)((t + (t >> 8)) >> 8);
        }
        out[3] = (uint8_t)a;
    }
}

void unpremultiply(uint8_t *out, const uint8_t *in, size_t pixels)
{
    static const std::vector<uint32_t> reciprocal = [] {
        std::vector<uint32_t> r(256, 0);
        for (int a = 1; a < 256; a++) {
            r[a] = (uint32_t)((255u << 16) + a / 2) / a;
        }
        return r;
    }();
    for (size_t i = 0; i < pixels; i++, in += 4, out += 4) {
        unsigned a = in[3];
        uint32_t r = reciprocal[a];
        for (int c = 0; c < 3; c++) {
            uint32_t v = (in[c] * r + 32768) >> 16;
            out[c] = (uint8_t)(v > 255 ? 255 : v);
        }
        out[3] = (uint8_t)a;
    }
}

void pixman(benchmark::State &state, bool conversions)
{
    const std::vector<uint8_t> &src = source();
    std::vector<uint8_t> dst = background();
    std::vector<uint8_t> ps(src.size()), pd(dst.size());
    premultiply(ps.data(), src.data(), (size_t)kSide * kSide);
    premultiply(pd.data(), dst.data(), (size_t)kSide * kSide);
    pixman_image_t *s =
        pixman_image_create_bits(PIXMAN_a8b8g8r8, kSide, kSide, (uint32_t *)ps.data(), kPitch);
    pixman_image_t *d =
        pixman_image_create_bits(PIXMAN_a8b8g8r8, kSide, kSide, (uint32_t *)pd.data(), kPitch);
    for (auto _ : state) {
        if (conversions) {
            premultiply(ps.data(), src.data(), (size_t)kSide * kSide);
            premultiply(pd.data(), dst.data(), (size_t)kSide * kSide);
        }
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
        if (conversions) {
            unpremultiply(dst.data(), pd.data(), (size_t)kSide * kSide);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    pixman_image_unref(s);
    pixman_image_unref(d);
    items(state);
}

// ---- fills and copies ----

void oursFill(benchmark::State &state)
{
    uint8_t *dst = output();
    ImvaraBitmap *d = ImvaraBitmap_createStatic(1, kSide, kSide, kPitch, dst);
    auto fill = [&] { return ImvaraBitmap_drawRect(d, 0, 0, kSide, kSide, 0xff336699u, 1) == 0; };
    fill();
    for (auto _ : state) {
        if (!fill()) {
            state.SkipWithError("drawRect failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst);
    ImvaraBitmap_release(d);
    items(state);
}

void pixmanFill(benchmark::State &state)
{
    uint8_t *dst = output();
    auto fill = [&] { pixman_fill((uint32_t *)dst, kPitch / 4, 32, 0, 0, kSide, kSide, 0xff996633u); };
    fill();
    for (auto _ : state) {
        fill();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst);
    items(state);
}

void oursCopy(benchmark::State &state)
{
    const std::vector<uint8_t> &src = source();
    uint8_t *dst = output();
    ImvaraBitmap *s = ImvaraBitmap_createConstStatic(1, kSide, kSide, kPitch, src.data());
    ImvaraBitmap *d = ImvaraBitmap_createStatic(1, kSide, kSide, kPitch, dst);
    auto copy = [&] { return ImvaraBitmap_copy(d, 0, 0, s, 0, 0, kSide, kSide, 1) == 0; };
    copy();
    for (auto _ : state) {
        if (!copy()) {
            state.SkipWithError("copy failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst);
    ImvaraBitmap_release(s);
    ImvaraBitmap_release(d);
    items(state);
}

void pixmanCopy(benchmark::State &state)
{
    const std::vector<uint8_t> &src = source();
    uint8_t *dst = output();
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8b8g8r8, kSide, kSide,
                                                 (uint32_t *)const_cast<uint8_t *>(src.data()), kPitch);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8b8g8r8, kSide, kSide, (uint32_t *)dst, kPitch);
    auto copy = [&] {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
    };
    copy();
    for (auto _ : state) {
        copy();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst);
    pixman_image_unref(s);
    pixman_image_unref(d);
    items(state);
}

// ---- row shrink: every row to 1/factor of its width ----

void oursShrink(benchmark::State &state, int factor)
{
    const std::vector<uint8_t> &src = source();
    int w = kSide / factor;
    uint8_t *dst = output();
    ImvaraResampler *r = ImvaraResampler_create(w, kSide);
    auto shrink = [&] {
        bool ok = true;
        for (int y = 0; y < kSide; y++) {
            ok &= ImvaraResampler_convertRow(r, dst + (size_t)y * w * 4, w, 1,
                                             src.data() + (size_t)y * kPitch, kSide, 1, 0) == 0;
        }
        return ok;
    };
    shrink();
    for (auto _ : state) {
        if (!shrink()) {
            state.SkipWithError("convertRow failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst);
    ImvaraResampler_destroy(r);
    items(state);
}

void pixmanShrink(benchmark::State &state, int factor)
{
    const std::vector<uint8_t> &src = source();
    int w = kSide / factor;
    uint8_t *dst = output();
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8b8g8r8, kSide, kSide,
                                                 (uint32_t *)const_cast<uint8_t *>(src.data()), kPitch);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8b8g8r8, w, kSide, (uint32_t *)dst, w * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_int_to_fixed(factor), pixman_int_to_fixed(1));
    pixman_image_set_transform(s, &t);
    int n = 0;
    // Point reconstruction sampled by a box of the scale: a plain area average
    // (pixman 0.42 reads past its kernel table for an impulse sample kernel).
    pixman_fixed_t *params = pixman_filter_create_separable_convolution(
        &n, pixman_int_to_fixed(factor), pixman_int_to_fixed(1), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
    pixman_image_set_filter(s, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    free(params);
    auto shrink = [&] { pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, kSide); };
    shrink();
    for (auto _ : state) {
        shrink();
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst);
    pixman_image_unref(s);
    pixman_image_unref(d);
    items(state);
}

// Every row runs seven repetitions, interleaved in random order with the
// others', and its median is compared: the fills and copies are bound by
// memory, whose share moves with the machine's load, so one run a side can
// land on a busy and a quiet moment.
void repeated(benchmark::internal::Benchmark *b)
{
    b->Repetitions(7)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK_CAPTURE(ours, over, 2, false)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(ours, over_drawBitmap, 2, true)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(pixman, over, true)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(pixman, over_drawBitmap, true)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(pixman, over_premultiplied_only, false)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(ours, over_linear, 3, false)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(pixman, over_linear, true)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK(oursFill)->Name("ours/fill")->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK(pixmanFill)->Name("pixman/fill")->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK(oursCopy)->Name("ours/copy")->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK(pixmanCopy)->Name("pixman/copy")->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(oursShrink, shrink2, 2)
    ->Name("ours/row_shrink_x2")
    ->Unit(benchmark::kMillisecond)
    ->Apply(repeated);
BENCHMARK_CAPTURE(pixmanShrink, shrink2, 2)
    ->Name("pixman/row_shrink_x2")
    ->Unit(benchmark::kMillisecond)
    ->Apply(repeated);
BENCHMARK_CAPTURE(oursShrink, shrink4, 4)
    ->Name("ours/row_shrink_x4")
    ->Unit(benchmark::kMillisecond)
    ->Apply(repeated);
BENCHMARK_CAPTURE(pixmanShrink, shrink4, 4)
    ->Name("pixman/row_shrink_x4")
    ->Unit(benchmark::kMillisecond)
    ->Apply(repeated);

PEER_RATIO_MAIN()
