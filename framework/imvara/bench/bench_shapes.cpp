// Anti-aliased thick lines and even-odd polygons on a 1024 x 1024 RGBA
// bitmap beside cairo, region union/intersection beside pixman_region32,
// and integer convolution of 2048 x 2048 RGBA beside libvips conv (one
// thread, cache off), all on the same data. Our polygon fill is the
// aliased even-odd scan fill (with its outline in the fill's colour, so one
// colour); cairo's fill of the same path is anti-aliased, so it also works
// out partial coverage along the edges: the area filled is the same up to
// the pixels the edges cross.
#include "imvara.h"
#include "peer_ratio.h"
#include "pixelpath.h"

#include <cairo.h>
#include <pixman.h>
#include <vips/vips.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kCanvas = 1024;
constexpr int kLines = 10000;
constexpr int kPolygons = 1000;
constexpr int kPolygonPoints = 8;
constexpr int kBoxes = 1000;
constexpr int kConv = 2048;

// Must stay equal to the 200, 80, 40 opaque source set in the cairo cases, so that both sides
// paint the same colour.
const uint8_t kColor[4] = {200, 80, 40, 255};

// The ends are pixel indices, not corner coordinates; cairoLines adds the half pixel that cairo
// needs.
struct Line {
    int32_t x0, y0, x1, y1;
    double width;
};

const std::vector<Line> &lines()
{
    // Made once and shared by both line cases. The fixed seed gives the same lines on each run,
    // and the braces below draw the five numbers from left to right, so their order is settled.
    static const std::vector<Line> v = [] {
        std::vector<Line> out(kLines);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> pos(0, kCanvas - 1);
        std::uniform_real_distribution<double> width(1.0, 8.0);
        for (Line &l : out) {
            l = {pos(rng), pos(rng), pos(rng), pos(rng), width(rng)};
        }
        return out;
    }();
    return v;
}

// kPolygons polygons of kPolygonPoints points each, x y pairs, kept small
// (within 200 pixels) like the shapes a script draws.
const std::vector<int32_t> &polygons()
{
    static const std::vector<int32_t> v = [] {
        std::vector<int32_t> out((size_t)kPolygons * kPolygonPoints * 2);
        std::mt19937 rng(4);
        // The largest corner is 824 and the largest offset 199, so a coordinate reaches at most
        // 1023 and each polygon stays on the canvas.
        std::uniform_int_distribution<int> base(0, kCanvas - 200), off(0, 199);
        for (int p = 0; p < kPolygons; p++) {
            int bx = base(rng), by = base(rng);
            for (int i = 0; i < kPolygonPoints; i++) {
                // Flat layout: point 2 of polygon 1 is at (8 + 2) * 2 = 20 for x and 21 for y.
                out[((size_t)p * kPolygonPoints + i) * 2] = bx + off(rng);
                out[((size_t)p * kPolygonPoints + i) * 2 + 1] = by + off(rng);
            }
        }
        return out;
    }();
    return v;
}

void oursLines(benchmark::State &state)
{
    std::vector<uint8_t> px((size_t)kCanvas * kCanvas * 4, 255);
    ImvaraBitmap *b = ImvaraBitmap_createStatic(1, kCanvas, kCanvas, kCanvas * 4, px.data());
    for (auto _ : state) {
        // The canvas is not cleared between iterations, here or in cairoLines, so later iterations
        // draw over the finished picture of earlier ones.
        for (const Line &l : lines()) {
            if (ImvaraBitmap_drawThickLine(b, kColor, 2, nullptr, l.x0, l.y0, l.x1, l.y1, l.width) != 0) {
                state.SkipWithError("drawThickLine failed");
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(px.data());
    ImvaraBitmap_release(b);
    state.SetItemsProcessed(state.iterations() * kLines);
}

void cairoLines(benchmark::State &state)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCanvas, kCanvas);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgba(cr, 200 / 255.0, 80 / 255.0, 40 / 255.0, 1.0);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    for (auto _ : state) {
        for (const Line &l : lines()) {
            cairo_set_line_width(cr, l.width);
            // Whole numbers are pixel corners in cairo, so the centre of pixel 10 is 10.5. Without
            // the half, the line would lie half a pixel away from the one asked of our code.
            cairo_move_to(cr, l.x0 + 0.5, l.y0 + 0.5);
            cairo_line_to(cr, l.x1 + 0.5, l.y1 + 0.5);
            // Stroking also clears the path, so the next line starts afresh with its own width.
            cairo_stroke(cr);
        }
        // Completes any pending drawing inside the timed loop, so that its cost counts.
        cairo_surface_flush(s);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.SetItemsProcessed(state.iterations() * kLines);
}

void oursPolygons(benchmark::State &state)
{
    std::vector<uint8_t> px((size_t)kCanvas * kCanvas * 4, 255);
    ImvaraBitmap *b = ImvaraBitmap_createStatic(1, kCanvas, kCanvas, kCanvas * 4, px.data());
    const std::vector<int32_t> &pts = polygons();
    for (auto _ : state) {
        for (int p = 0; p < kPolygons; p++) {
            // Each polygon takes 16 numbers, so polygon 3 starts at index 48. The outline and the
            // fill get the same colour.
            if (ImvaraBitmap_fillPolygon(b, kColor, kColor, 2, &pts[(size_t)p * kPolygonPoints * 2],
                                         kPolygonPoints) != 0) {
                state.SkipWithError("fillPolygon failed");
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(px.data());
    ImvaraBitmap_release(b);
    state.SetItemsProcessed(state.iterations() * kPolygons);
}

void cairoPolygons(benchmark::State &state)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCanvas, kCanvas);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgba(cr, 200 / 255.0, 80 / 255.0, 40 / 255.0, 1.0);
    // cairo's default is the winding rule. Random points make outlines that cross themselves, and
    // there the two rules fill different areas.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    const std::vector<int32_t> &pts = polygons();
    for (auto _ : state) {
        for (int p = 0; p < kPolygons; p++) {
            const int32_t *q = &pts[(size_t)p * kPolygonPoints * 2];
            cairo_move_to(cr, q[0], q[1]);
            for (int i = 1; i < kPolygonPoints; i++) {
                cairo_line_to(cr, q[2 * i], q[2 * i + 1]);
            }
            // Adds the edge from the last point back to the first. The fill then clears the path,
            // so polygons do not run together under the even-odd rule.
            cairo_close_path(cr);
            cairo_fill(cr);
        }
        cairo_surface_flush(s);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    state.SetItemsProcessed(state.iterations() * kPolygons);
}

// ---- regions of kBoxes random boxes ----

struct Box {
    // Position and size, not two corners. Sizes are at least 1, so no box is empty.
    int32_t x, y, w, h;
};

std::vector<Box> randomBoxes(uint32_t seed)
{
    // A new list per call, but the same seed gives the same boxes, which is how our region and
    // pixman's come to cover the same area.
    std::vector<Box> out(kBoxes);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pos(0, 3999), size(1, 100);
    for (Box &b : out) {
        b = {pos(rng), pos(rng), size(rng), size(rng)};
    }
    return out;
}

ImvaraRegion *oursRegion(uint32_t seed)
{
    ImvaraRegion *r = ImvaraRegion_create();
    for (const Box &b : randomBoxes(seed)) {
        // The region is both source and target, so it grows by one box at a time. The caller owns
        // the result and must destroy it.
        ImvaraRegion_unionRect(r, r, b.x, b.y, b.w, b.h);
    }
    return r;
}

void pixmanRegion(pixman_region32_t *r, uint32_t seed)
{
    // Initialises the caller's struct, so it must not already hold a region; the caller ends it
    // with pixman_region32_fini.
    pixman_region32_init(r);
    for (const Box &b : randomBoxes(seed)) {
        pixman_region32_union_rect(r, r, b.x, b.y, (unsigned)b.w, (unsigned)b.h);
    }
}

void oursRegionOp(benchmark::State &state, bool unite)
{
    // Seeds 5 and 6 must match those in pixmanRegionOp. Both inputs are built before the loop, so
    // only the union or intersection is timed.
    ImvaraRegion *a = oursRegion(5), *b = oursRegion(6), *out = ImvaraRegion_create();
    for (auto _ : state) {
        if (unite) {
            ImvaraRegion_union(out, a, b);
        } else {
            ImvaraRegion_intersect(out, a, b);
        }
        // Reading the count keeps the result in use, so that the work cannot be dropped as dead.
        benchmark::DoNotOptimize(out->count);
    }
    // The number of rectangles in the result, shown so that it can be held against pixman's for
    // the same operation.
    state.counters["boxes"] = out->count;
    ImvaraRegion_destroy(a);
    ImvaraRegion_destroy(b);
    ImvaraRegion_destroy(out);
}

void pixmanRegionOp(benchmark::State &state, bool unite)
{
    pixman_region32_t a, b, out;
    pixmanRegion(&a, 5);
    pixmanRegion(&b, 6);
    // Initialised once and then overwritten by each iteration, as a pixman target must be a valid
    // region beforehand.
    pixman_region32_init(&out);
    for (auto _ : state) {
        if (unite) {
            pixman_region32_union(&out, &a, &b);
        } else {
            pixman_region32_intersect(&out, &a, &b);
        }
        benchmark::DoNotOptimize(pixman_region32_n_rects(&out));
    }
    state.counters["boxes"] = pixman_region32_n_rects(&out);
    pixman_region32_fini(&a);
    pixman_region32_fini(&b);
    pixman_region32_fini(&out);
}

// ---- integer convolution ----

std::vector<int32_t> kernel(int size)
{
    std::vector<int32_t> k((size_t)size * size);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // One plus the distance to the nearest edge in x and in y. Size 3 gives rows 1 2 1, 2
            // 3 2, 1 2 1 with sum 15; size 9 peaks at 9 with sum 369. The kernel is symmetric, so
            // it makes no difference whether a library flips it. It is not a column times a row,
            // so it cannot be split exactly into two one-way passes.
            k[(size_t)y * size + x] =
                1 + (x < size - x - 1 ? x : size - x - 1) + (y < size - y - 1 ? y : size - y - 1);
        }
    }
    return k;
}

const std::vector<uint8_t> &convSource()
{
    static const std::vector<uint8_t> v = [] {
        // Four random channels, alpha included: 2048 * 2048 * 4 = 16777216 bytes.
        std::vector<uint8_t> out((size_t)kConv * kConv * 4);
        std::mt19937 rng(7);
        for (auto &b : out) {
            b = (uint8_t)rng();
        }
        return out;
    }();
    return v;
}

void oursConvolve(benchmark::State &state, int size, bool reference = false)
{
    // Stays in force after this function, so it is put back below before another case runs.
    imvara::setPixelPathLimits(-1, !reference, 0);
    // A private copy, because the convolution gets just this one bitmap to work on, while the
    // shared source must stay unchanged for the vips cases.
    std::vector<uint8_t> px = convSource();
    std::vector<int32_t> k = kernel(size);
    ImvaraBitmap *b = ImvaraBitmap_createStatic(1, kConv, kConv, kConv * 4, px.data());
    for (auto _ : state) {
        // size / 2 names the middle cell: 1 for a 3 x 3 kernel, 4 for 9 x 9.
        if (ImvaraBitmap_convolve(b, k.data(), 0, size, size, size / 2, size / 2, IMVARA_CONVOLVE_EXTEND) !=
            0) {
            state.SkipWithError("convolve failed");
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(px.data());
    ImvaraBitmap_release(b);
    imvara::setPixelPathLimits(-1, true, 0);
    state.SetItemsProcessed(state.iterations() * (int64_t)kConv * kConv);
}

/* Our one-thread reference loop. */
void scalarConvolve(benchmark::State &state, int size)
{
    oursConvolve(state, size, true);
}

/* threads 0: libvips's default count. */
void vipsConv(benchmark::State &state, int size, int threads = 1)
{
    // The count is global to the process, so the end of this function sets it back to the 1 chosen
    // in main; otherwise later one-thread rows would run on more threads.
    vips_concurrency_set(threads);
    const std::vector<uint8_t> &src = convSource();
    std::vector<uint8_t> dst(src.size());
    std::vector<int32_t> k = kernel(size);
    VipsImage *mask = vips_image_new_matrix(size, size);
    double sum = 0;
    for (int y = 0; y < size; y++) {
        // VIPS_MATRIX takes x before y, while the vector is stored row by row.
        for (int x = 0; x < size; x++) {
            *VIPS_MATRIX(mask, x, y) = k[(size_t)y * size + x];
            sum += k[(size_t)y * size + x];
        }
    }
    // vips_conv divides each sum by "scale" and then adds "offset". With the 3 x 3 sum of 15, a
    // flat area of 100 gives 1500 / 15 = 100, so brightness is kept.
    vips_image_set_double(mask, "scale", sum);
    vips_image_set_double(mask, "offset", 0);
    for (auto _ : state) {
        // Wraps the source bytes without copying them, so src must outlive the image.
        VipsImage *in =
            vips_image_new_from_memory(src.data(), src.size(), kConv, kConv, 4, VIPS_FORMAT_UCHAR);
        VipsImage *out = nullptr;
        size_t n = 0;
        void *bytes = nullptr;
        // vips_conv only sets up the operation; the pixels are computed when the image is written
        // to memory, so both calls belong in the timed loop. If the first fails, bytes stays null.
        // The length is checked before the copy into dst.
        if (vips_conv(in, &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr) != 0 ||
            !(bytes = vips_image_write_to_memory(out, &n)) || n != dst.size()) {
            state.SkipWithError(vips_error_buffer());
        } else {
            std::memcpy(dst.data(), bytes, n);
        }
        // The buffer belongs to the caller and comes from GLib's allocator. g_free accepts null,
        // so the failure path passes here as well.
        g_free(bytes);
        // Stays null when vips_conv fails, and g_object_unref does not take null.
        if (out) {
            g_object_unref(out);
        }
        g_object_unref(in);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(dst.data());
    g_object_unref(mask);
    vips_concurrency_set(1);
    state.SetItemsProcessed(state.iterations() * (int64_t)kConv * kConv);
}

void vipsThreadsConv(benchmark::State &state, int size)
{
    vipsConv(state, size, 0);
}

} // namespace

// The reporter pairs rows by the text after the slash, so it must be spelled the same for ours and
// for the peer.
BENCHMARK(oursLines)->Name("ours/lines_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoLines)->Name("cairo/lines_10000")->Unit(benchmark::kMillisecond);
BENCHMARK(oursPolygons)->Name("ours/polygons_1000")->Unit(benchmark::kMillisecond);
BENCHMARK(cairoPolygons)->Name("cairo/polygons_1000")->Unit(benchmark::kMillisecond);
// The label is only turned into text, so the keyword union can stand here.
BENCHMARK_CAPTURE(oursRegionOp, union, true)->Name("ours/region_union")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pixmanRegionOp, union, true)->Name("pixman/region_union")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oursRegionOp, intersect, false)
    ->Name("ours/region_intersect")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pixmanRegionOp, intersect, false)
    ->Name("pixman/region_intersect")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(oursConvolve, c3, 3)->Name("ours/convolve_3x3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsConv, c3, 3)->Name("vips/convolve_3x3")->Unit(benchmark::kMillisecond);
// Being neither "ours" nor "scalar", "vipsmt" counts as a second peer and gets its own ratio line
// beside the one-thread row.
BENCHMARK_CAPTURE(vipsThreadsConv, c3, 3)->Name("vipsmt/convolve_3x3")->Unit(benchmark::kMillisecond);
// Rows with the "scalar" prefix are printed as a note without a goal, and do not count as a peer.
BENCHMARK_CAPTURE(scalarConvolve, c3, 3)->Name("scalar/convolve_3x3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(oursConvolve, c9, 9)->Name("ours/convolve_9x9")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsConv, c9, 9)->Name("vips/convolve_9x9")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(vipsThreadsConv, c9, 9)->Name("vipsmt/convolve_9x9")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scalarConvolve, c9, 9)->Name("scalar/convolve_9x9")->Unit(benchmark::kMillisecond);

// Written out in place of PEER_RATIO_MAIN, because libvips must be started before a case uses it.
int main(int argc, char **argv)
{
    if (VIPS_INIT(argv[0]) != 0) {
        return 1;
    }
    vips_concurrency_set(1);
    // With the operation cache on, libvips may answer a repeated operation with an earlier result,
    // and the loop would time a lookup.
    vips_cache_set_max(0);
    return peer_ratio::run(argc, argv);
}
