// NV21 camera frames of 1920 x 1080 into RGBA and RGB (full size and
// half-average), beside libyuv's NV21ToABGR / NV21ToRGB24 (one thread; ours
// uses the worker pool) and our one-thread reference loop ("scalar");
// lock/unlock pairs.
#include "imvara.h"
#include "peer_ratio.h"
#include "pixelpath.h"

#include <libyuv.h>

#include <random>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

// Built once, on first use, from a fixed seed, so our code and libyuv convert the same bytes.
const std::vector<uint8_t> &frame()
{
    static std::vector<uint8_t> f = [] {
        // NV21 holds one luma byte per pixel, then one V,U pair per 2 x 2 block: 2073600 + 1036800
        // = 3110400 bytes.
        std::vector<uint8_t> v((size_t)kW * kH * 3 / 2);
        std::mt19937 rng(2);
        for (auto &b : v) {
            b = (uint8_t)rng();
        }
        return v;
    }();
    return f;
}

void ours(benchmark::State &state, int mode, int scalemode, bool reference = false, int threads = 0)
{
    // This setting outlives the call, so it is made before the loop and put back after it.
    // Otherwise whichever case runs next, in random order, would inherit the reference loop or the
    // thread limit.
    imvara::setPixelPathLimits(-1, !reference, threads);
    // Four bytes per pixel is the largest output, so one size serves the RGB and half-size rows
    // too.
    std::vector<uint8_t> out((size_t)kW * kH * 4);
    for (auto _ : state) {
        if (Imvara_convertNV21(kW, kH, frame().data(), out.data(), mode, scalemode) != 0) {
            state.SkipWithError("convertNV21 failed");
        }
        benchmark::ClobberMemory();
    }
    imvara::setPixelPathLimits(-1, true, 0);
    // Counts source pixels, also for the half-size rows.
    state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
}

void scalar(benchmark::State &state, int mode, int scalemode)
{
    ours(state, mode, scalemode, true);
}

// The vector kernel on the calling thread alone (no pool).
void oneThread(benchmark::State &state, int mode, int scalemode)
{
    ours(state, mode, scalemode, false, 1);
}

void yuv(benchmark::State &state, bool rgba)
{
    std::vector<uint8_t> out((size_t)kW * kH * 4);
    // The V,U rows start right after the luma plane. Each has 960 pairs, 1920 bytes, so kW is the
    // stride of both planes.
    const uint8_t *y = frame().data(), *vu = y + (size_t)kW * kH;
    for (auto _ : state) {
        if (rgba) {
            // libyuv names formats by little-endian word, so its ABGR lies in memory as R, G, B,
            // A.
            libyuv::NV21ToABGR(y, kW, vu, kW, out.data(), kW * 4, kW, kH);
        } else {
            libyuv::NV21ToRGB24(y, kW, vu, kW, out.data(), kW * 3, kW, kH);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)kW * kH);
}

void lockPairs(benchmark::State &state)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, 64, 64);
    for (auto _ : state) {
        ImvaraBitmap_lock(b);
        benchmark::DoNotOptimize(ImvaraBitmap_getBuffer(b));
        ImvaraBitmap_unlock(b);
    }
    ImvaraBitmap_release(b);
}

} // namespace

BENCHMARK_CAPTURE(ours, rgba_full, 1, 0)->Name("ours/nv21_rgba")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(yuv, rgba_full, true)->Name("libyuv/nv21_rgba")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scalar, rgba_full, 1, 0)->Name("scalar/nv21_rgba")->Unit(benchmark::kMillisecond);
// The reporter singles out only "ours" and "scalar", so "onethread" is printed as a peer and its
// ratio shows what the pool gains.
BENCHMARK_CAPTURE(oneThread, rgba_full, 1, 0)->Name("onethread/nv21_rgba")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgb_full, 11, 0)->Name("ours/nv21_rgb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(yuv, rgb_full, false)->Name("libyuv/nv21_rgb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scalar, rgb_full, 11, 0)->Name("scalar/nv21_rgb")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oneThread, rgb_full, 11, 0)->Name("onethread/nv21_rgb")->Unit(benchmark::kMillisecond);
// libyuv has no half-size NV21 conversion: these rows have no peer.
BENCHMARK_CAPTURE(ours, rgba_halfaverage, 1, 130)
    ->Name("halfsize/rgba_average")
    ->Unit(benchmark::kMillisecond);
// The prefix is not "ours", because the reporter fails any "ours" case that has no peer time.
BENCHMARK_CAPTURE(ours, rgb_halfaverage, 11, 130)
    ->Name("halfsize/rgb_average")
    ->Unit(benchmark::kMillisecond);
// With no slash in its name this case is left out of the ratios.
BENCHMARK(lockPairs);

PEER_RATIO_MAIN()
