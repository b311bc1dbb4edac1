// bench_html_layout.cpp -- the layout cores without the widget: placing
// 100 and 1,000 floats in one float list (each query finds its band by
// binary search, so the time per float grows as log n), and building, joining and
// freeing display lists of nested ORIGIN blocks as the layout cache does;
// and the same 1,000 floats as a page in the widget against headless
// Chromium (relayout after a width change), printed as a ratio line.
// The page rows need an X display (DISPLAY) and chromium: a case that could
// not be measured fails the program.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench_ratio.h"
#include "html_bench_util.h"

#include "htmldraw.h"
#include "htmlfloat.h"

namespace {

void BM_FloatListPlace(benchmark::State &state)
{
    const int n = (int)state.range(0);
    std::mt19937 rng(11);
    std::vector<int> widths(n), heights(n);
    for (int i = 0; i < n; i++) {
        widths[i] = 20 + (int)(rng() % 200);
        heights[i] = 5 + (int)(rng() % 60);
    }
    for (auto _ : state) {
        HtmlFloatList *list = HtmlFloatListNew();
        int y = 0;
        for (int i = 0; i < n; i++) {
            y = HtmlFloatListPlace(list, 800, widths[i], heights[i], y);
            int left = 0, right = 800;
            HtmlFloatListMargins(list, y, y + heights[i], &left, &right);
            if (i % 2 == 0) HtmlFloatListAdd(list, HtmlFloatSide::Left, left + widths[i], y, y + heights[i]);
            else HtmlFloatListAdd(list, HtmlFloatSide::Right, right - widths[i], y, y + heights[i]);
            y = HtmlFloatListClearTop(list, y);
        }
        benchmark::DoNotOptimize(HtmlFloatListCount(list));
        HtmlFloatListDelete(list);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FloatListPlace)->Arg(100)->Arg(1000);

/* depth levels of blocks, each wrapping `fan` children in ORIGIN blocks and
 * keeping a shared copy, like cached layouts joined into the document. */
void build(HtmlCanvas *out, std::vector<HtmlCanvas> &caches, int depth, int fan)
{
    HtmlDrawBox(out, 0, 0, 100, 10, nullptr, 0, 0, nullptr);
    if (depth == 0) return;
    for (int i = 0; i < fan; i++) {
        HtmlCanvas child;
        build(&child, caches, depth - 1, fan);
        HtmlDrawOrigin(&child);
        caches.emplace_back();
        HtmlDrawCopyCanvas(&caches.back(), &child);
        HtmlDrawCanvas(out, &child, 5, 10 * i);
    }
}

void BM_CanvasSpliceCleanup(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<HtmlCanvas> caches;
        caches.reserve(6000);
        HtmlCanvas doc;
        build(&doc, caches, 4, 8); // 4681 blocks
        for (HtmlCanvas &c : caches) HtmlDrawCleanup(nullptr, &c);
        HtmlDrawCleanup(nullptr, &doc);
    }
}
BENCHMARK(BM_CanvasSpliceCleanup);

/* The floats of BM_FloatListPlace as a page: n divs of those widths and
 * heights, floated left and right in turn. */
std::string floatPage(int n)
{
    std::mt19937 rng(11);
    std::string body;
    for (int i = 0; i < n; i++) {
        int w = 20 + (int)(rng() % 200);
        int h = 5 + (int)(rng() % 60);
        body += std::string("<div style=\"float:") + (i % 2 == 0 ? "left" : "right") + ";width:" + std::to_string(w) +
                "px;height:" + std::to_string(h) + "px\"></div>";
    }
    return "<!DOCTYPE html><html><head><style>body{margin:0}</style></head><body>" + body + "</body></html>";
}

void BM_JovhtmlFloatPage(benchmark::State &state)
{
    html_bench::widgetRelayout(state, ".floats", floatPage((int)state.range(0)));
}
BENCHMARK(BM_JovhtmlFloatPage)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumFloatPage(benchmark::State &state)
{
    html_bench::chromiumRelayout(state, floatPage((int)state.range(0)), 20);
}
BENCHMARK(BM_ChromiumFloatPage)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return jovbench::runWithRatios(argc, argv, {{"BM_JovhtmlFloatPage", "BM_ChromiumFloatPage", 1.0}});
}
