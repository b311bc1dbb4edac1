// Whole-bitmap size changes of a 4000 x 3000 RGB picture (to 1000 x 750,
// 1280 x 960 and 400 x 300, plain and in linear light) and the enlargement
// 1000 x 750 -> 4000 x 3000, beside libvips shrink/resize (one thread,
// cache off) and libswscale SWS_AREA on the same data.
#include "imvara.h"
#include "peer_ratio.h"

extern "C" {
#include <libswscale/swscale.h>
}
#include <vips/vips.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Width and height in pixels; callers multiply by 3 for the bytes of an RGB row.
struct Size {
    int w, h;
};

// Smooth content with some noise (the cost does not depend on it).
std::vector<uint8_t> picture(Size s, uint32_t seed)
{
    // Rows are packed without padding, which the strides of w * 3 further down rely on. The large
    // picture takes 36000000 bytes.
    std::vector<uint8_t> v((size_t)s.w * s.h * 3);
    std::mt19937 rng(seed);
    for (int y = 0; y < s.h; y++) {
        for (int x = 0; x < s.w; x++) {
            uint8_t *p = &v[((size_t)y * s.w + x) * 3];
            // The ramp ends at 254 and the noise adds up to 15, so a sum near the right edge can
            // pass 255 and wrap: 269 is stored as 13.
            p[0] = (uint8_t)(x * 255 / s.w + (rng() & 15));
            p[1] = (uint8_t)(y * 255 / s.h + (rng() & 15));
            p[2] = (uint8_t)((x ^ y) & 255);
        }
    }
    return v;
}

const std::vector<uint8_t> &pictureOf(Size s)
{
    // Both pictures are made on the first call and then shared by all the cases, so each library
    // gets the same bytes.
    static const std::vector<uint8_t> large = picture({4000, 3000}, 10);
    static const std::vector<uint8_t> small = picture({1000, 750}, 11);
    // Only the width is looked at, and anything but 4000 gets the 1000 x 750 picture. A case with
    // another source size needs its own picture here, or its readers would run past the end of the
    // data.
    return s.w == 4000 ? large : small;
}

void items(benchmark::State &state, Size to)
{
    // Counts output pixels. A shrink by 4 reads 12000000 pixels but counts 750000, so rates
    // compare libraries within a case, not one case with another.
    state.SetItemsProcessed(state.iterations() * (int64_t)to.w * to.h);
}

void ours(benchmark::State &state, Size from, Size to, bool linear)
{
    const std::vector<uint8_t> &src = pictureOf(from);
    // Format 11 goes with three bytes per pixel, as the stride of w * 3 shows.
    ImvaraBitmap *s = ImvaraBitmap_createConstStatic(11, from.w, from.h, from.w * 3, src.data());
    ImvaraBitmap *d = ImvaraBitmap_createRGB();
    ImvaraFormatOptions *o = ImvaraFormatOptions_create();
    ImvaraFormatOptions_setScaleMode(o, IMVARA_SCALE_STRETCH);
    ImvaraFormatOptions_setSize(o, to.w, to.h);
    ImvaraFormatOptions_setSmoothing(o, linear ? 1 : 0);
    for (auto _ : state) {
        // Failure is a negative result here, unlike the calls in the other benchmarks that are
        // tested against 0.
        if (ImvaraBitmap_transform(d, s, o) < 0) {
            state.SkipWithError("transform failed");
        }
        benchmark::ClobberMemory();
    }
    // The target starts without a size and gets one from the transform, so a run that made another
    // size than the peers' is turned into an error instead of a ratio.
    if (ImvaraBitmap_getWidth(d) != to.w || ImvaraBitmap_getHeight(d) != to.h) {
        state.SkipWithError("wrong output size");
    }
    ImvaraFormatOptions_release(o);
    ImvaraBitmap_release(s);
    ImvaraBitmap_release(d);
    items(state, to);
}

// Box shrink for reductions; resize (linear kernel) for the enlargement.
void vips(benchmark::State &state, Size from, Size to, bool linear)
{
    (void)linear;
    const std::vector<uint8_t> &src = pictureOf(from);
    std::vector<uint8_t> dst((size_t)to.w * to.h * 3);
    for (auto _ : state) {
        VipsImage *in =
            vips_image_new_from_memory(src.data(), src.size(), from.w, from.h, 3, VIPS_FORMAT_UCHAR);
        VipsImage *out = nullptr;
        int rc;
        // Only widths are compared, so a case must shrink or enlarge in both directions.
        if (to.w < from.w) {
            // vips_shrink takes how many source pixels make one output pixel. The cast matters:
            // 4000 / 1280 is 3.125, but whole-number division would give 3.
            rc = vips_shrink(in, &out, (double)from.w / to.w, (double)from.h / to.h, nullptr);
        } else {
            // vips_resize takes the opposite ratio, output over source: 4000 / 1000 = 4. With no
            // "vscale" the same factor is used for the height, so 750 becomes 3000.
            rc = vips_resize(in, &out, (double)to.w / from.w, "kernel", VIPS_KERNEL_LINEAR, nullptr);
        }
        size_t n = 0;
        void *bytes = nullptr;
        // The pixels are computed during the write to memory, so it has to be timed. The length
        // test guards the copy into dst, which is sized for exactly to.w x to.h.
        if (rc != 0 || !(bytes = vips_image_write_to_memory(out, &n)) || n != dst.size()) {
            state.SkipWithError(rc != 0 || !bytes ? vips_error_buffer() : "wrong output size");
        } else {
            std::memcpy(dst.data(), bytes, n);
        }
        g_free(bytes);
        if (out) {
            g_object_unref(out);
        }
        g_object_unref(in);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    items(state, to);
}

// vips_resize with its default kernel (lanczos3) for the reductions.
void vipsResize(benchmark::State &state, Size from, Size to)
{
    const std::vector<uint8_t> &src = pictureOf(from);
    std::vector<uint8_t> dst((size_t)to.w * to.h * 3);
    for (auto _ : state) {
        VipsImage *in =
            vips_image_new_from_memory(src.data(), src.size(), from.w, from.h, 3, VIPS_FORMAT_UCHAR);
        VipsImage *out = nullptr;
        size_t n = 0;
        void *bytes = nullptr;
        // Factors are output over source, so 4000 to 400 is 0.1, where vips_shrink would be given
        // 10.
        if (vips_resize(in, &out, (double)to.w / from.w, "vscale", (double)to.h / from.h, nullptr) != 0 ||
            !(bytes = vips_image_write_to_memory(out, &n)) || n != dst.size()) {
            state.SkipWithError("vips_resize failed");
        } else {
            std::memcpy(dst.data(), bytes, n);
        }
        g_free(bytes);
        if (out) {
            g_object_unref(out);
        }
        g_object_unref(in);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    items(state, to);
}

void swscale(benchmark::State &state, Size from, Size to)
{
    const std::vector<uint8_t> &src = pictureOf(from);
    std::vector<uint8_t> dst((size_t)to.w * to.h * 3);
    // The context with its filter tables is made once, ahead of the loop, so the timing covers
    // scaling alone.
    SwsContext *c = sws_getContext(from.w, from.h, AV_PIX_FMT_RGB24, to.w, to.h, AV_PIX_FMT_RGB24, SWS_AREA,
                                   nullptr, nullptr, nullptr);
    if (!c) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    // Packed RGB is a single plane, hence arrays of one; the strides are in bytes.
    const uint8_t *srcPlanes[1] = {src.data()};
    uint8_t *dstPlanes[1] = {dst.data()};
    int srcStride[1] = {from.w * 3}, dstStride[1] = {to.w * 3};
    for (auto _ : state) {
        // Returns the number of output rows written. The whole source goes in as one slice, so
        // anything but to.h is a failure.
        if (sws_scale(c, srcPlanes, srcStride, 0, from.h, dstPlanes, dstStride) != to.h) {
            state.SkipWithError("sws_scale failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    sws_freeContext(c);
    items(state, to);
}

// Each pair used below keeps the 4:3 shape; against the large picture the factors are 4, 3.125 and
// 10.
constexpr Size kLarge{4000, 3000}, kQuarter{1000, 750}, kThird{1280, 960}, kTenth{400, 300};

} // namespace

// No Name is given, so each row is called "function/label", as in "ours/shrink_4". The function
// names therefore serve as the peer names in the report, and renaming one breaks the pairing.
#define CASE(label, from, to)                                                                                \
    BENCHMARK_CAPTURE(ours, label, from, to, false)->Unit(benchmark::kMillisecond);                          \
    BENCHMARK_CAPTURE(vips, label, from, to, false)->Unit(benchmark::kMillisecond);                          \
    BENCHMARK_CAPTURE(swscale, label, from, to)->Unit(benchmark::kMillisecond);

CASE(shrink_4, kLarge, kQuarter)
CASE(shrink_3_125, kLarge, kThird)
CASE(shrink_10, kLarge, kTenth)
CASE(enlarge_4, kQuarter, kLarge)
BENCHMARK_CAPTURE(vipsResize, shrink_4, kLarge, kQuarter)
    ->Name("vips_resize/shrink_4")
    ->Unit(benchmark::kMillisecond);
// Named by hand so that the peer appears as "vips_resize", apart from the box shrink that runs as
// "vips" under the same label.
BENCHMARK_CAPTURE(vipsResize, shrink_3_125, kLarge, kThird)
    ->Name("vips_resize/shrink_3_125")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsResize, shrink_10, kLarge, kTenth)
    ->Name("vips_resize/shrink_10")
    ->Unit(benchmark::kMillisecond);
// Linear light: our own cost beside the same peers' (they stay in sRGB).
BENCHMARK_CAPTURE(ours, shrink_4_linear, kLarge, kQuarter, true)->Unit(benchmark::kMillisecond);
// The vips function ignores its linear flag, so this repeats the plain work under the linear
// label. The row is needed all the same: without a peer time the reporter would fail our linear
// case.
BENCHMARK_CAPTURE(vips, shrink_4_linear, kLarge, kQuarter, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, shrink_3_125_linear, kLarge, kThird, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vips, shrink_3_125_linear, kLarge, kThird, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, shrink_10_linear, kLarge, kTenth, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vips, shrink_10_linear, kLarge, kTenth, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, enlarge_4_linear, kQuarter, kLarge, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vips, enlarge_4_linear, kQuarter, kLarge, true)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must come before the first vips call; on failure the program ends before any case runs.
    if (VIPS_INIT(argv[0]) != 0) {
        return 1;
    }
    // Set once for the whole run, as no case in these size changes alters it.
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    return peer_ratio::run(argc, argv);
}
