/*
 * bench_capture.cpp -- frames per second of the capture conversions at
 * 1080p on one core: YUY2 and NV12 to RGB24, and Motion-JPEG through our
 * decoder against plain in-process libjpeg-turbo on the same picture.
 * The YUV peers are libyuv's converters on one thread: NV12ToRAW writes the
 * same R G B bytes as ours; libyuv has no one-pass YUY2 to three-byte RGB
 * (it goes through ARGB), so the YUY2 pair compares our four-byte R G B A
 * output with YUY2ToARGB's four bytes per pixel, one pass on either side.
 * Every row is repeated five times, the repetitions interleaved, and the
 * ratios are those of the medians.
 */
#include "bench_ratio.h"

#include <libyuv/convert_argb.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "jovmedia.h"

namespace {

const int W = 1920, H = 1080;

std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = (uint8_t)(i * 131 + (i >> 11));
    return bytes;
}

void BM_Yuy2ToRgb(benchmark::State &state)
{
    std::vector<uint8_t> src = pattern((size_t)W * H * 2), out((size_t)W * H * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(JovMedia_convertYUY2(W, H, src.data(), (int64_t)src.size(), out.data(), 1));
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Yuy2ToRgb)->Repetitions(5)->MinTime(0.1);

void BM_Yuy2ToRgbaOurs(benchmark::State &state)
{
    std::vector<uint8_t> src = pattern((size_t)W * H * 2), out((size_t)W * H * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(JovMedia_convertYUY2(W, H, src.data(), (int64_t)src.size(), out.data(), 2));
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Yuy2ToRgbaOurs)->Repetitions(5)->MinTime(0.1);

void BM_Yuy2ToArgbLibyuv(benchmark::State &state)
{
    std::vector<uint8_t> src = pattern((size_t)W * H * 2), out((size_t)W * H * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(libyuv::YUY2ToARGB(src.data(), W * 2, out.data(), W * 4, W, H));
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Yuy2ToArgbLibyuv)->Repetitions(5)->MinTime(0.1);

void BM_Nv12ToRgb(benchmark::State &state)
{
    std::vector<uint8_t> src = pattern((size_t)W * H * 3 / 2), out((size_t)W * H * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(JovMedia_convertNV12(W, H, src.data(), (int64_t)src.size(), out.data(), 1, 0));
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Nv12ToRgb)->Repetitions(5)->MinTime(0.1);

void BM_Nv12ToRawLibyuv(benchmark::State &state)
{
    std::vector<uint8_t> src = pattern((size_t)W * H * 3 / 2), out((size_t)W * H * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            libyuv::NV12ToRAW(src.data(), W, src.data() + (size_t)W * H, W, out.data(), W * 3, W, H));
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Nv12ToRawLibyuv)->Repetitions(5)->MinTime(0.1);

/* A 1080p JPEG made in memory with libjpeg. */
std::vector<uint8_t> makeJpeg()
{
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = W;
    c.image_height = H;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row((size_t)W * 3);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < W * 3; x++)
            row[(size_t)x] = (uint8_t)(x / 7 + c.next_scanline / 3);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    free(buffer);
    return bytes;
}

void BM_MjpegOurs(benchmark::State &state)
{
    std::vector<uint8_t> jpeg = makeJpeg(), out((size_t)W * H * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(JovMedia_decodeMJPEG(W, H, jpeg.data(), (int64_t)jpeg.size(), out.data()));
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MjpegOurs)->Repetitions(5)->MinTime(0.1);

void BM_MjpegLibjpeg(benchmark::State &state)
{
    std::vector<uint8_t> jpeg = makeJpeg(), out((size_t)W * H * 3);
    for (auto _ : state) {
        jpeg_decompress_struct d;
        jpeg_error_mgr e;
        d.err = jpeg_std_error(&e);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, jpeg.data(), jpeg.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW r = out.data() + (size_t)d.output_scanline * W * 3;
            jpeg_read_scanlines(&d, &r, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MjpegLibjpeg)->Repetitions(5)->MinTime(0.1);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_Yuy2ToRgbaOurs", "BM_Yuy2ToArgbLibyuv", 1.0}, {"BM_Nv12ToRgb", "BM_Nv12ToRawLibyuv", 1.0},
                          {"BM_MjpegOurs", "BM_MjpegLibjpeg", 1.0})
