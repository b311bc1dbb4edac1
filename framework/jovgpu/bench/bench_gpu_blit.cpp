/*
 * bench_gpu_blit.cpp -- a 1920 x 1080 blending blit onto a headless
 * software view per frame, against pixman_image_composite32(OVER) of the
 * same buffers, with the ratio printed.
 */
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <jovgpu.h>
#include <pixman.h>

#include <cstdlib>
#include <vector>

namespace {

// Times the same full-frame blend through two routes, a jovgpu view and a bare pixman call, so the
// view's overhead shows as a ratio. Both use these dimensions; setup and teardown stay outside the
// timed loops.
const int kWidth = 1920, kHeight = 1080;

void BM_SoftwareViewBlendBlit(benchmark::State &state)
{
    // Dropped before the application is created so that the run does not depend on an X display.
    unsetenv("DISPLAY");
    JovGPUApplication *app = JovGPUApplication_create();
    JovGPUApplication_open(app, "offscreen");
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUConf *conf = JovGPUConf_create();
    JovGPUConf_setMode(conf, 1);
    JovGPUView *view = JovGPUWindow_createView(window, conf, nullptr);
    JovGPUView_geometry(view, 0, 0, kWidth, kHeight);
    // Four bytes per pixel, all 128, which makes each pixel half transparent.
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4, 128);
    for (auto _ : state) {
        JovGPUView_blit(view, 2, 0, 0, kWidth, kHeight, kWidth * 4, pixels.data());
    }
    JovGPUView_release(view);
    JovGPUConf_release(conf);
    JovGPUWindow_release(window);
    JovGPUApplication_terminate(app);
    JovGPUApplication_release(app);
}
BENCHMARK(BM_SoftwareViewBlendBlit)->Unit(benchmark::kMillisecond);

void BM_PixmanOver(benchmark::State &state)
{
    // Premultiplied ARGB: alpha 0x80 with colours at 0x40, over opaque black. The destination is
    // not reset between iterations, so later ones blend onto earlier results.
    std::vector<uint32_t> src(static_cast<size_t>(kWidth) * kHeight, 0x80404040u);
    std::vector<uint32_t> dst(static_cast<size_t>(kWidth) * kHeight, 0xFF000000u);
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, src.data(), kWidth * 4);
    pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, dst.data(), kWidth * 4);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMillisecond);

} // namespace

// Benchmarks are paired by their registered names, so renaming a function means changing its
// string here.
JOVBENCH_MAIN_WITH_RATIOS({"BM_SoftwareViewBlendBlit", "BM_PixmanOver", 1.0})
