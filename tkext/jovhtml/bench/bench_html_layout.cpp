// bench_html_layout.cpp -- the layout cores without the widget: placing
// 1,000 floats in one float list (each place walks the bands from the head,
// so growth must stay near linear per float), and building, joining and
// freeing display lists of nested ORIGIN blocks as the layout cache does.
#include <benchmark/benchmark.h>

#include <random>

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

} // namespace
