// Linear-light box blur of 4096 x 4096 RGBA beside libvips gaussblur
// (integer precision, cache off; "vips" on one thread, "vipsmt" on its
// default thread count, as ours uses the worker pool) and ImageMagick's
// BlurImage through MagickWand (one thread); "scalar" is our one-thread
// reference loop. "pil" is a box filter against our box filter: Pillow's
// box_blur with the same radius and the same number of box passes (1 to 4
// by radius, as ImvaraBitmap_blur picks), timed inside Debian's python3 on
// the same pixels; it blurs the stored bytes, so ours does more (the
// conversion to linear light and back) where the Gaussian peers do other
// work altogether. Also a 30 degree rotation of 2048 x 2048
// RGBA beside pixman's bilinear affine transform, on the same data.
#include "imvara.h"
#include "peer_ratio.h"
#include "pixelpath.h"

#include <wand/MagickWand.h>
#include <pixman.h>
#include <vips/vips.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBlur = 4096;
constexpr int kRotate = 2048;

// Smooth content with some noise, so that blurs and rotations see real
// gradients rather than white noise alone.
std::vector<uint8_t> picture(int side, uint32_t seed)
{
    std::vector<uint8_t> v((size_t)side * side * 4);
    std::mt19937 rng(seed);
    for (int y = 0; y < side; y++) {
        for (int x = 0; x < side; x++) {
            uint8_t *p = &v[((size_t)y * side + x) * 4];
            p[0] = (uint8_t)(x * 255 / side + (rng() & 15));
            p[1] = (uint8_t)(y * 255 / side + (rng() & 15));
            p[2] = (uint8_t)((x ^ y) & 255);
            p[3] = (uint8_t)(192 + (rng() & 63));
        }
    }
    return v;
}

const std::vector<uint8_t> &blurSource()
{
    static const std::vector<uint8_t> v = picture(kBlur, 8);
    return v;
}

// The peers take a Gaussian sigma; a blur of radius r is compared with
// sigma r / 2 (the Gaussian's support then about matches the box passes').
double sigmaOf(int radius)
{
    return radius / 2.0;
}

void oursBlur(benchmark::State &state, int radius, bool reference = false)
{
    imvara::setPixelPathLimits(-1, !reference, 0);
    std::vector<uint8_t> px = blurSource();
    ImvaraBitmap *b = ImvaraBitmap_createStatic(1, kBlur, kBlur, kBlur * 4, px.data());
    for (auto _ : state) {
        if (ImvaraBitmap_blur(b, radius) != 0) {
            state.SkipWithError("blur failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(px.data());
    ImvaraBitmap_release(b);
    imvara::setPixelPathLimits(-1, true, 0);
    state.SetItemsProcessed(state.iterations() * (int64_t)kBlur * kBlur);
}

void scalarBlur(benchmark::State &state, int radius)
{
    oursBlur(state, radius, true);
}

/* threads 0: libvips's default count. */
void vipsBlur(benchmark::State &state, int radius, int threads = 1)
{
    vips_concurrency_set(threads);
    const std::vector<uint8_t> &src = blurSource();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        VipsImage *in =
            vips_image_new_from_memory(src.data(), src.size(), kBlur, kBlur, 4, VIPS_FORMAT_UCHAR);
        VipsImage *out = nullptr;
        size_t n = 0;
        void *bytes = nullptr;
        if (vips_gaussblur(in, &out, sigmaOf(radius), "precision", VIPS_PRECISION_INTEGER, nullptr) != 0 ||
            !(bytes = vips_image_write_to_memory(out, &n)) || n != dst.size()) {
            state.SkipWithError(vips_error_buffer());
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
    vips_concurrency_set(1);
    state.SetItemsProcessed(state.iterations() * (int64_t)kBlur * kBlur);
}

void vipsThreadsBlur(benchmark::State &state, int radius)
{
    vipsBlur(state, radius, 0);
}

void magickBlur(benchmark::State &state, int radius)
{
    const std::vector<uint8_t> &src = blurSource();
    std::vector<uint8_t> dst(src.size());
    MagickWand *wand = NewMagickWand();
    if (MagickConstituteImage(wand, kBlur, kBlur, "RGBA", CharPixel, src.data()) == MagickFalse) {
        state.SkipWithError("MagickConstituteImage failed");
        DestroyMagickWand(wand);
        return;
    }
    for (auto _ : state) {
        // Blurs the wand's image in place (the cost does not depend on the
        // content); the last result is exported below.
        if (MagickBlurImage(wand, radius, sigmaOf(radius)) == MagickFalse) {
            state.SkipWithError("MagickBlurImage failed");
        }
        benchmark::ClobberMemory();
    }
    MagickExportImagePixels(wand, 0, 0, kBlur, kBlur, "RGBA", CharPixel, dst.data());
    benchmark::DoNotOptimize(dst.data());
    DestroyMagickWand(wand);
    state.SetItemsProcessed(state.iterations() * (int64_t)kBlur * kBlur);
}

// ---- rotation ----

const std::vector<uint8_t> &rotateSource()
{
    static const std::vector<uint8_t> v = picture(kRotate, 9);
    return v;
}

void oursRotate(benchmark::State &state)
{
    const std::vector<uint8_t> &src = rotateSource();
    std::vector<uint8_t> dst(src.size());
    ImvaraBitmap *s = ImvaraBitmap_createConstStatic(1, kRotate, kRotate, kRotate * 4, src.data());
    ImvaraBitmap *d = ImvaraBitmap_createStatic(1, kRotate, kRotate, kRotate * 4, dst.data());
    for (auto _ : state) {
        if (ImvaraBitmap_rotateInto(d, s, kRotate / 2, kRotate / 2, 30.0f) != 0) {
            state.SkipWithError("rotateInto failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    ImvaraBitmap_release(s);
    ImvaraBitmap_release(d);
    state.SetItemsProcessed(state.iterations() * (int64_t)kRotate * kRotate);
}

void pixmanRotate(benchmark::State &state)
{
    const std::vector<uint8_t> &src = rotateSource();
    std::vector<uint8_t> dst(src.size());
    pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8b8g8r8, kRotate, kRotate,
                                                 (uint32_t *)const_cast<uint8_t *>(src.data()), kRotate * 4);
    pixman_image_t *d =
        pixman_image_create_bits(PIXMAN_a8b8g8r8, kRotate, kRotate, (uint32_t *)dst.data(), kRotate * 4);
    // Destination to source: about the centre by 30 degrees.
    pixman_f_transform_t f;
    pixman_f_transform_init_translate(&f, -kRotate / 2.0, -kRotate / 2.0);
    pixman_f_transform_rotate(&f, nullptr, std::cos(M_PI / 6), std::sin(M_PI / 6));
    pixman_f_transform_translate(&f, nullptr, kRotate / 2.0, kRotate / 2.0);
    pixman_transform_t t;
    pixman_transform_from_pixman_f_transform(&t, &f);
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kRotate, kRotate);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    pixman_image_unref(s);
    pixman_image_unref(d);
    state.SetItemsProcessed(state.iterations() * (int64_t)kRotate * kRotate);
}

/* The blur's pixels in a raw file for the Python peer, removed at exit. */
struct RawSource {
    std::string path;
    RawSource()
    {
        char pattern[] = "/tmp/imvara-blur-XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) {
            return;
        }
        const std::vector<uint8_t> &v = blurSource();
        bool ok = write(fd, v.data(), v.size()) == (ssize_t)v.size();
        close(fd);
        if (ok) {
            path = pattern;
        } else {
            unlink(pattern);
        }
    }
    ~RawSource()
    {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
};

void pilBlur(benchmark::State &state, int radius)
{
    static RawSource raw;
    if (raw.path.empty()) {
        state.SkipWithError("the pixels could not be written for python");
        return;
    }
    int passes = radius < 5 ? 1 : radius < 10 ? 2 : radius <= 16 ? 3 : 4;
    std::string code = "import time\nfrom PIL import Image\n"
                       "im = Image.frombytes('RGBA', (" +
                       std::to_string(kBlur) + ", " + std::to_string(kBlur) + "), open('" + raw.path +
                       "', 'rb').read())\n"
                       "t = time.perf_counter()\n"
                       "out = im.im.box_blur(" +
                       std::to_string(radius) + ", " + std::to_string(passes) + ")\n";
    peer_ratio::manualSeconds(
        state, [&] { return peer_ratio::pythonSeconds(code); }, "python3-pil did not answer");
}

} // namespace

BENCHMARK_CAPTURE(oursBlur, r2, 2)->Name("ours/blur_r2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsBlur, r2, 2)->Name("vips/blur_r2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsThreadsBlur, r2, 2)->Name("vipsmt/blur_r2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scalarBlur, r2, 2)->Name("scalar/blur_r2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(magickBlur, r2, 2)->Name("magick/blur_r2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pilBlur, r2, 2)
    ->Name("pil/blur_r2")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursBlur, r8, 8)->Name("ours/blur_r8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsBlur, r8, 8)->Name("vips/blur_r8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsThreadsBlur, r8, 8)->Name("vipsmt/blur_r8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scalarBlur, r8, 8)->Name("scalar/blur_r8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(magickBlur, r8, 8)->Name("magick/blur_r8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pilBlur, r8, 8)
    ->Name("pil/blur_r8")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursBlur, r32, 32)->Name("ours/blur_r32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsBlur, r32, 32)->Name("vips/blur_r32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsThreadsBlur, r32, 32)->Name("vipsmt/blur_r32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scalarBlur, r32, 32)->Name("scalar/blur_r32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(magickBlur, r32, 32)->Name("magick/blur_r32")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pilBlur, r32, 32)
    ->Name("pil/blur_r32")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(oursRotate)->Name("ours/rotate_30")->Unit(benchmark::kMillisecond);
BENCHMARK(pixmanRotate)->Name("pixman/rotate_30")->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (VIPS_INIT(argv[0]) != 0) {
        return 1;
    }
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    MagickWandGenesis();
    SetMagickResourceLimit(ThreadResource, 1);
    int rc = peer_ratio::run(argc, argv);
    MagickWandTerminus();
    return rc;
}
