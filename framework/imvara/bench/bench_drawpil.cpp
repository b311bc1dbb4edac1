// Thick lines and filled polygons on a 1024 x 1024 RGBA image, the same
// coordinates on both sides (one linear congruential sequence): 10,000
// anti-aliased lines 3 pixels wide composed over the image, beside cairo
// stroking the same lines anti-aliased with its over operator (PIL's
// ImageDraw draws lines only aliased, each pixel in or out with no coverage
// worked out and nothing blended, so it does less than ours and is no peer
// for them); 10,000 filled pentagons beside PIL's ImageDraw (Debian's
// python3-pil, timed inside python and reported as manual time), both
// aliased. And the 5 x 5 box filter
// (the image command's "median 2") of a 4000 x 3000 RGBA image beside PIL's
// BoxBlur(2), both exact means of the same window: time, and the growth of
// the peak resident memory during the call (the peak reset through
// /proc/self/clear_refs just before it, on both sides), as counters.
#include "imvara.h"
#include "peer_ratio.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

constexpr int kCount = 10000;
constexpr int kSide = 1024;

/* The shared coordinate sequence (also written out in python below). */
std::vector<int32_t> coordinates(int n)
{
    std::vector<int32_t> v((size_t)n);
    uint32_t s = 12345;
    for (auto &x : v) {
        s = s * 1103515245u + 12345u;
        x = (int32_t)((s >> 16) % kSide);
    }
    return v;
}

void oursLines(benchmark::State &state)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, kSide, kSide);
    std::vector<int32_t> c = coordinates(kCount * 4);
    const uint8_t colour[4] = {200, 30, 30, 255};
    for (auto _ : state) {
        for (int i = 0; i < kCount; i++) {
            ImvaraBitmap_drawThickLine(b, colour, 2, nullptr, c[i * 4], c[i * 4 + 1], c[i * 4 + 2],
                                       c[i * 4 + 3], 3);
        }
    }
    ImvaraBitmap_release(b);
}

/* The same lines stroked by cairo, anti-aliased, over a transparent image
 * (cairo's pixel centres are at halves, ours at whole numbers). */
void cairoLines(benchmark::State &state)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t *cr = cairo_create(s);
    std::vector<int32_t> c = coordinates(kCount * 4);
    cairo_set_source_rgba(cr, 200 / 255.0, 30 / 255.0, 30 / 255.0, 1.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_line_width(cr, 3);
    for (auto _ : state) {
        for (int i = 0; i < kCount; i++) {
            cairo_move_to(cr, c[i * 4] + 0.5, c[i * 4 + 1] + 0.5);
            cairo_line_to(cr, c[i * 4 + 2] + 0.5, c[i * 4 + 3] + 0.5);
            cairo_stroke(cr);
        }
        cairo_surface_flush(s);
    }
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

/* Pentagons of radius up to 40 around the sequence's points. */
std::vector<int32_t> pentagons()
{
    std::vector<int32_t> c = coordinates(kCount * 3);
    std::vector<int32_t> points;
    static const double dx[5] = {1, 0.309, -0.809, -0.809, 0.309};
    static const double dy[5] = {0, 0.951, 0.588, -0.588, -0.951};
    for (int i = 0; i < kCount; i++) {
        int32_t r = 5 + c[i * 3 + 2] % 36;
        for (int k = 0; k < 5; k++) {
            points.push_back(c[i * 3] + (int32_t)(r * dx[k]));
            points.push_back(c[i * 3 + 1] + (int32_t)(r * dy[k]));
        }
    }
    return points;
}

void oursPolygons(benchmark::State &state)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, kSide, kSide);
    std::vector<int32_t> p = pentagons();
    const uint8_t colour[4] = {30, 30, 200, 255};
    for (auto _ : state) {
        for (int i = 0; i < kCount; i++) {
            ImvaraBitmap_fillPolygon(b, nullptr, colour, 1, p.data() + i * 10, 5);
        }
    }
    ImvaraBitmap_release(b);
}

constexpr int kBoxWidth = 4000, kBoxHeight = 3000;

/* The process's resident size and its peak, in KiB, after resetting the
 * peak to the current size when reset is set. */
void residentKiB(bool reset, long &now, long &peak)
{
    if (reset) {
        if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
            fputs("5", f);
            fclose(f);
        }
    }
    now = peak = -1;
    if (FILE *f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, "VmHWM:", 6) == 0) {
                peak = atol(line + 6);
            } else if (strncmp(line, "VmRSS:", 6) == 0) {
                now = atol(line + 6);
            }
        }
        fclose(f);
    }
}

void oursBox(benchmark::State &state)
{
    ImvaraBitmap *b = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(b, kBoxWidth, kBoxHeight);
    std::vector<int32_t> c = coordinates(kBoxWidth * 4);
    std::vector<uint8_t> row((size_t)kBoxWidth * 4);
    for (int y = 0; y < kBoxHeight; y++) {
        for (size_t i = 0; i < row.size(); i++) {
            row[i] = (uint8_t)(c[(i + (size_t)y * 7) % c.size()] * 31 + y);
        }
        ImvaraBitmap_writeRGBABlock(b, row.data(), 0, y, kBoxWidth, 1, 1);
    }
    long grown = 0;
    for (auto _ : state) {
        long before, peak, now;
        residentKiB(true, before, peak);
        if (ImvaraBitmap_boxFilter(b, 2) != 0) {
            state.SkipWithError("the box filter failed");
            break;
        }
        residentKiB(false, now, peak);
        grown = std::max(grown, peak - before);
    }
    state.counters["peak_growth_MiB"] = (double)grown / 1024;
    ImvaraBitmap_release(b);
}

/* PIL's BoxBlur(2) of an image of the same size: seconds, and the growth
 * of python's peak resident size during the call in KiB; -1 seconds when
 * python did not answer. */
double pilBox(long &grownKiB)
{
    std::string code = "import os, time\nfrom PIL import Image, ImageFilter\n"
                       "def kib():\n"
                       "    s = dict(l.split(':', 1) for l in open('/proc/self/status'))\n"
                       "    return int(s['VmRSS'].split()[0]), int(s['VmHWM'].split()[0])\n"
                       "im = Image.frombytes('RGBA', (4000, 3000), os.urandom(4000 * 3000 * 4))\n"
                       "open('/proc/self/clear_refs', 'w').write('5')\n"
                       "before = kib()[0]\n"
                       "t = time.perf_counter()\n"
                       "out = im.filter(ImageFilter.BoxBlur(2))\n"
                       "print(time.perf_counter() - t, kib()[1] - before)\n";
    std::string cmd = "/usr/bin/python3 -c \"" + code + "\"";
    double seconds = -1;
    grownKiB = -1;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        if (fscanf(p, "%lf %ld", &seconds, &grownKiB) != 2) {
            seconds = -1;
        }
        pclose(p);
    }
    return seconds;
}

void pilBoxCase(benchmark::State &state)
{
    long grown = 0;
    peer_ratio::manualSeconds(
        state,
        [&] {
            long kib;
            double s = pilBox(kib);
            grown = std::max(grown, kib);
            return s;
        },
        "python3-pil did not answer");
    state.counters["peak_growth_MiB"] = (double)grown / 1024;
}

/* PIL filling the same pentagons. */
double pilPolygonSeconds()
{
    std::string code =
        "import time\nfrom PIL import Image, ImageDraw\n"
        "def seq(n):\n"
        "    s, out = 12345, []\n"
        "    for i in range(n):\n"
        "        s = (s * 1103515245 + 12345) & 0xFFFFFFFF\n"
        "        out.append((s >> 16) % 1024)\n"
        "    return out\n"
        "im = Image.new('RGBA', (1024, 1024)); d = ImageDraw.Draw(im)\n"
        "c = seq(30000)\n"
        "dx = (1, 0.309, -0.809, -0.809, 0.309); dy = (0, 0.951, 0.588, -0.588, -0.951)\n"
        "polys = []\n"
        "for i in range(10000):\n"
        "    r = 5 + c[i*3+2] % 36\n"
        "    polys.append([(c[i*3] + int(r * dx[k]), c[i*3+1] + int(r * dy[k])) for k in range(5)])\n"
        "t = time.perf_counter()\n"
        "for p in polys:\n"
        "    d.polygon(p, fill=(30, 30, 200, 255))\n";
    return peer_ratio::pythonSeconds(code);
}

void pilPolygons(benchmark::State &state)
{
    peer_ratio::manualSeconds(
        state, [] { return pilPolygonSeconds(); }, "python3-pil did not answer");
}

} // namespace

/* The lines run five interleaved repetitions a side and their medians are
 * compared: two or three iterations of a quarter second each moved the
 * ratio by half on a loaded machine. */
BENCHMARK(oursLines)
    ->Name("ours/lines")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(cairoLines)
    ->Name("cairo/lines")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(oursPolygons)->Name("ours/polygons")->Unit(benchmark::kMillisecond);
BENCHMARK(pilPolygons)->Name("pil/polygons")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK(oursBox)->Name("ours/box_r2")->Unit(benchmark::kMillisecond);
BENCHMARK(pilBoxCase)->Name("pil/box_r2")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

PEER_RATIO_MAIN()
