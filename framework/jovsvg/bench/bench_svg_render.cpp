// Rendering throughput against librsvg. In-process: 20 Adwaita scalable icons
// (every 32nd of the sorted list), each loaded from memory and rendered at
// 512 x 512 by us (bands handed to a callback) and by librsvg's C library
// into a new cairo image surface; the per-icon time ratios, their median and
// the ratio of the summed times are printed, and the program fails when
// librsvg did not render every icon.
//
// How the in-process rows time, the same way for both renderers:
//  - Each timed render follows an untimed render of another icon (the next
//    one of the 20) by the same renderer, as when an application draws a
//    set of different icons. Rendering one document thousands of times in a
//    row measures something else: librsvg then runs up to 1.6x faster on an
//    icon than right after a different icon (171 against 269 us on
//    action-unavailable), and writing 8 MB between its renders to empty the
//    caches takes little of that back (180 us), so what the repetition
//    warms is not cached data but state trained on the one document (branch
//    history); ours changes little (207 against 188 us).
//  - The time is the thread's CPU time over the timed render alone (so a
//    shared, loaded machine does not add other processes' time); the CPU
//    column also counts the untimed render before it.
//  - Each side makes its pixels the way its users get them: ours delivers
//    straight-alpha RGBA bands from the band it keeps between renders
//    (cleared after each render only where drawn), librsvg draws into a
//    surface it allocates zeroed per render and leaves premultiplied.
//    Neither output is copied. Ours alone converts to straight alpha and
//    gives transparent pixels their drawn neighbours' colour; librsvg alone
//    clears a whole 512 x 512 surface per render. librsvg's own route to
//    straight alpha at a chosen size (rsvg_handle_get_pixbuf with a size
//    callback) takes 9-18 ms per icon, so it is not the comparison.
// Beside them, as users convert SVGs: rsvg-convert as a process per file
// writing a PNG (start-up and PNG encoding included) on all the icons at 64
// and 1024 pixels and on a generated document of 5,000 paths at 4096 x 4096.
// And one path of many segments, loaded and rendered at its size of 100 x
// 100 against rsvg-convert on the same file, in real time: a zigzag of
// 200,000 and one of 2,000,000 segments, drawn left to right (the document
// the loader's long-token test makes) and right to left (every edge
// arriving in front of the others); rsvg-convert refuses the 2,000,000
// (its attribute is over libxml2's limit: the time of its error message is
// no peer's time), so it runs the 200,000 only, and both sizes are timed
// against librsvg in process with its limits lifted. A "refused" counter of
// 1 shows a renderer that gave an error. Their ratios are printed as
// bench_ratio.h prints them.
#include "jovsvg/svg.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

const char *kIconRoot = "/usr/share/icons/Adwaita/scalable";
constexpr int kInProcessSize = 512;
constexpr int kInProcessIcons = 20;

std::string readFile(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

/* Every icon under the root, sorted by path. */
const std::vector<std::string> &icons()
{
    static std::vector<std::string> files = [] {
        std::vector<std::string> out;
        std::string root = kIconRoot;
        if (DIR *top = opendir(root.c_str())) {
            while (dirent *c = readdir(top)) {
                if (c->d_name[0] == '.')
                    continue;
                std::string dir = root + "/" + c->d_name;
                if (DIR *sub = opendir(dir.c_str())) {
                    while (dirent *e = readdir(sub))
                        if (strstr(e->d_name, ".svg"))
                            out.push_back(dir + "/" + e->d_name);
                    closedir(sub);
                }
            }
            closedir(top);
        }
        std::sort(out.begin(), out.end());
        return out;
    }();
    return files;
}

const std::string &largeDocumentPath()
{
    static std::string path = [] {
        std::string p = "/tmp/jovsvg-bench-5000.svg";
        FILE *f = fopen(p.c_str(), "wb");
        fprintf(f, "<svg xmlns='http://www.w3.org/2000/svg' width='4096' height='4096'>");
        srand(1);
        for (int i = 0; i < 5000; i++) {
            int x = rand() % 4000, y = rand() % 4000;
            fprintf(f, "<path d='M%d %d c40 -60 80 60 120 0 s40 80 0 100 z' fill='#%06x' "
                       "stroke='#000' stroke-width='2'/>",
                    x, y, rand() & 0xffffff);
        }
        fprintf(f, "</svg>");
        fclose(f);
        return p;
    }();
    return path;
}

/* ---- in process: ours against librsvg ---- */

/* Takes each band as a caller would, without copying: the rendered pixels
 * are left where the renderer put them, as librsvg leaves them in its cairo
 * surface. */
int takeBand(JovSVG *, void *data, int32_t, int32_t width, int32_t rows, int32_t stride,
             uint8_t *pixels)
{
    auto *sum = (uint32_t *)data;
    for (int32_t y = 0; y < rows; y++)
        *sum += pixels[(size_t)y * (size_t)stride + (size_t)(width - 1) * 4 + 3];
    return 0;
}

/* Loads the text and renders it; false when either fails. */
bool renderOursInto(const std::string &text, int size)
{
    JovSVG *d = JovSVG_create();
    uint32_t sum = 0;
    bool ok = JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0 &&
              JovSVG_rasterize(d, takeBand, &sum, 0, 0, JovSVG_getWidth(d), JovSVG_getHeight(d),
                               0, size, size) == 0;
    benchmark::DoNotOptimize(sum);
    JovSVG_release(d);
    return ok;
}

/* The same with librsvg: a handle from the bytes and the whole document
 * rendered into a new cairo image surface of the size. */
bool renderLibrsvg(const std::string &text, int size)
{
    GError *error = nullptr;
    RsvgHandle *h = rsvg_handle_new_from_data((const guint8 *)text.data(), text.size(), &error);
    if (!h) {
        if (error)
            g_error_free(error);
        return false;
    }
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t *cr = cairo_create(surface);
    RsvgRectangle viewport = {0, 0, (double)size, (double)size};
    bool ok = rsvg_handle_render_document(h, cr, &viewport, &error);
    cairo_surface_flush(surface);
    ok = ok && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(h);
    if (error)
        g_error_free(error);
    return ok;
}

std::vector<std::string> inProcessIcons()
{
    std::vector<std::string> out;
    const std::vector<std::string> &all = icons();
    for (size_t i = 0; i < all.size() && (int)out.size() < kInProcessIcons; i += 32)
        out.push_back(all[i]);
    return out;
}

std::string baseName(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash + 1);
    return name.substr(0, name.size() - 4);
}

/* The calling thread's CPU time in seconds. */
double threadSeconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* Times render on text, each time right after an untimed render of other
 * by the same renderer; the iteration time is the thread's CPU time of the
 * timed render. */
void timeAfterAnother(benchmark::State &state, bool (*render)(const std::string &, int),
                      const std::string &text, const std::string &other, const char *failure)
{
    for (auto _ : state) {
        bool ok = render(other, kInProcessSize);
        double start = threadSeconds();
        ok = render(text, kInProcessSize) && ok;
        state.SetIterationTime(threadSeconds() - start);
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
    }
}

void registerInProcess()
{
    std::vector<std::string> paths = inProcessIcons();
    for (size_t i = 0; i < paths.size(); i++) {
        std::string text = readFile(paths[i]);
        std::string other = readFile(paths[(i + 1) % paths.size()]);
        std::string name = baseName(paths[i]);
        benchmark::RegisterBenchmark(("ours/" + name).c_str(), [text, other](benchmark::State &state) {
            timeAfterAnother(state, renderOursInto, text, other, "jovsvg failed to render");
        })->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("librsvg/" + name).c_str(), [text, other](benchmark::State &state) {
            timeAfterAnother(state, renderLibrsvg, text, other, "librsvg failed to render");
        })->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
}

/* ---- as processes: rsvg-convert ---- */

void renderOurs(const std::string &text, int size)
{
    JovSVG *d = JovSVG_create();
    if (JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0)
        JovSVG_rasterize(d, nullptr, nullptr, 0, 0, JovSVG_getWidth(d), JovSVG_getHeight(d), 0,
                         size, size);
    JovSVG_release(d);
}

void renderRsvg(const std::string &path, int size)
{
    std::string cmd = "rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) +
                      " -o /tmp/jovsvg-bench-out.png '" + path + "' 2>/dev/null";
    benchmark::DoNotOptimize(system(cmd.c_str()));
}

void BM_Icons_Jovsvg(benchmark::State &state)
{
    std::vector<std::string> texts;
    for (const std::string &p : icons())
        texts.push_back(readFile(p));
    for (auto _ : state)
        for (const std::string &t : texts)
            renderOurs(t, (int)state.range(0));
    state.SetItemsProcessed(state.iterations() * (int64_t)texts.size());
}

void BM_Icons_Rsvg(benchmark::State &state)
{
    for (auto _ : state)
        for (const std::string &p : icons())
            renderRsvg(p, (int)state.range(0));
    state.SetItemsProcessed(state.iterations() * (int64_t)icons().size());
}

void BM_Large_Jovsvg(benchmark::State &state)
{
    std::string text = readFile(largeDocumentPath());
    for (auto _ : state)
        renderOurs(text, 4096);
}

void BM_Large_Rsvg(benchmark::State &state)
{
    for (auto _ : state)
        renderRsvg(largeDocumentPath(), 4096);
}

/* One path of segments zigzagging 7 units high, left to right from x 0 or
 * right to left to x 0, in a 100 x 100 document. */
const std::string &zigzagPath(int64_t segments, bool leftward)
{
    static std::map<std::pair<int64_t, bool>, std::string> paths;
    std::string &path = paths[{segments, leftward}];
    if (!path.empty())
        return path;
    path = "/tmp/jovsvg-bench-zigzag-" + std::to_string(segments) + (leftward ? "-left" : "-right") + ".svg";
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><path d='M";
    text += leftward ? std::to_string(segments / 2 * 3 / 4) + " 0" : "0 0";
    for (int64_t i = 0; i < segments; i++)
        text += leftward ? ((i & 1) ? " l-0.25 -7" : " l-0.5 7") : ((i & 1) ? " l0.25 -7" : " l0.5 7");
    text += "z'/></svg>";
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    return path;
}

void BM_Zigzag_Jovsvg(benchmark::State &state)
{
    std::string text = readFile(zigzagPath(state.range(0), state.range(1) != 0));
    bool ok = true;
    for (auto _ : state) {
        JovSVG *d = JovSVG_create();
        ok = JovSVG_loadData(d, text.data(), (int32_t)text.size()) == 0 &&
             JovSVG_rasterize(d, nullptr, nullptr, 0, 0, JovSVG_getWidth(d), JovSVG_getHeight(d), 0,
                              100, 100) == 0;
        JovSVG_release(d);
    }
    state.counters["refused"] = ok ? 0 : 1;
}

void BM_Zigzag_Rsvg(benchmark::State &state)
{
    const std::string &path = zigzagPath(state.range(0), state.range(1) != 0);
    std::string cmd = "rsvg-convert -w 100 -h 100 -o /tmp/jovsvg-bench-out.png '" + path + "' 2>/dev/null";
    int status = 0;
    for (auto _ : state)
        status = system(cmd.c_str());
    state.counters["refused"] = status == 0 ? 0 : 1;
}

/* The same in process through librsvg's C library, its size limits lifted
 * (RSVG_HANDLE_FLAG_UNLIMITED) so that it renders the 2,000,000 too: the
 * file read, parsed from memory and rendered into a new 100 x 100 cairo
 * surface. */
void BM_Zigzag_Librsvg(benchmark::State &state)
{
    const std::string &path = zigzagPath(state.range(0), state.range(1) != 0);
    bool ok = true;
    for (auto _ : state) {
        std::string text = readFile(path);
        GInputStream *in = g_memory_input_stream_new_from_data(text.data(), (gssize)text.size(), nullptr);
        GError *error = nullptr;
        RsvgHandle *h = rsvg_handle_new_from_stream_sync(in, nullptr, RSVG_HANDLE_FLAG_UNLIMITED, nullptr,
                                                         &error);
        g_object_unref(in);
        ok = h != nullptr;
        if (ok) {
            cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
            cairo_t *cr = cairo_create(surface);
            RsvgRectangle viewport = {0, 0, 100, 100};
            ok = rsvg_handle_render_document(h, cr, &viewport, &error);
            cairo_surface_flush(surface);
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
        if (error)
            g_error_free(error);
        if (h)
            g_object_unref(h);
    }
    state.counters["refused"] = ok ? 0 : 1;
}

/* The console report and the ratios of bench_ratio.h, then per icon our
 * time over librsvg's, their median, and the ratio of the summed times.
 * Any icon librsvg did not render (or that we did not) makes the program
 * fail. */
class RatioReporter : public jovbench::RatioReporter {
public:
    RatioReporter()
        : jovbench::RatioReporter({{"BM_Zigzag_Jovsvg/200000", "BM_Zigzag_Rsvg/200000", 1.0},
                                   {"BM_Zigzag_Jovsvg", "BM_Zigzag_Librsvg", 1.0}})
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        jovbench::RatioReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            std::string name = r.benchmark_name();
            size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            std::string who = name.substr(0, slash);
            if (who != "ours" && who != "librsvg")
                continue;
            std::string icon = name.substr(slash + 1);
            icon = icon.substr(0, icon.find('/'));
            if (r.error_occurred) {
                failed_.push_back(name);
                continue;
            }
            times_[icon][who] = r.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        jovbench::RatioReporter::Finalize();
        std::vector<double> ratios;
        double ours = 0, theirs = 0;
        printf("\nours / librsvg in process, %d x %d (below 1: ours faster)\n", kInProcessSize,
               kInProcessSize);
        for (const auto &[icon, byWho] : times_) {
            auto a = byWho.find("ours"), b = byWho.find("librsvg");
            if (a == byWho.end() || b == byWho.end() || !(b->second > 0)) {
                failed_.push_back(icon);
                continue;
            }
            double ratio = a->second / b->second;
            printf("  %-48s %6.2f\n", icon.c_str(), ratio);
            ratios.push_back(ratio);
            ours += a->second;
            theirs += b->second;
        }
        if (!ratios.empty()) {
            std::sort(ratios.begin(), ratios.end());
            size_t n = ratios.size();
            double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
            printf("  median of %zu per-icon ratios: %.2f; summed times: %.2f\n", n, median,
                   ours / theirs);
        }
        complete_ = failed_.empty() && (filtered_ || (int)ratios.size() == kInProcessIcons);
        if (!complete_) {
            fprintf(stderr, "bench_svg_render: the librsvg comparison is incomplete (%zu of %d "
                            "icons compared)\n", ratios.size(), kInProcessIcons);
            for (const std::string &f : failed_)
                fprintf(stderr, "  failed: %s\n", f.c_str());
        }
    }

    bool complete() const { return complete_; }
    /* A run limited by --benchmark_filter compares the icons it selects. */
    void setFiltered(bool filtered) { filtered_ = filtered; }
    bool ranAnyComparison() const { return !times_.empty() || !failed_.empty(); }

private:
    std::map<std::string, std::map<std::string, double>> times_;
    std::vector<std::string> failed_;
    bool complete_ = false;
    bool filtered_ = false;
};

} // namespace

BENCHMARK(BM_Icons_Jovsvg)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Icons_Rsvg)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Large_Jovsvg)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Large_Rsvg)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Zigzag_Jovsvg)->ArgsProduct({{200000, 2000000}, {0, 1}})->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Zigzag_Rsvg)->ArgsProduct({{200000}, {0, 1}})->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Zigzag_Librsvg)->ArgsProduct({{200000, 2000000}, {0, 1}})->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    registerInProcess();
    bool filtered = false;
    for (int i = 1; i < argc; i++)
        filtered = filtered || strncmp(argv[i], "--benchmark_filter", 18) == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    reporter.setFiltered(filtered);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    /* Every icon selected must have been rendered by both; a run without
     * a filter must compare all of them; every zigzag run needs its peer. */
    bool icons = reporter.complete() || (filtered && !reporter.ranAnyComparison());
    return icons && reporter.status() == 0 ? 0 : 1;
}
