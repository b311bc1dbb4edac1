// bench_html_table.cpp -- the column-width arithmetic of table layout for a
// 100-column table: the staged widths, and multi-column cells spreading
// their widths.
#include <benchmark/benchmark.h>

#include <vector>

#include "htmltablecore.h"

namespace {

struct Columns {
    std::vector<int> min, max;
    std::vector<HtmlColumnWidth> req;
    explicit Columns(int n)
    {
        for (int j = 0; j < n; j++) {
            min.push_back(10 + j % 7);
            max.push_back(40 + (j * 13) % 90);
            HtmlColumnWidth r;
            if (j % 5 == 1) r.kind = HtmlColumnWidthKind::Pixels, r.pixels = 30 + j % 20;
            else if (j % 5 == 3) r.kind = HtmlColumnWidthKind::Percent, r.percent = 1 + j % 3;
            req.push_back(r);
        }
    }
};

void BM_ColumnWidths100(benchmark::State &state)
{
    Columns c(100);
    std::vector<int> out;
    for (auto _ : state) {
        HtmlTableColumnWidths(8000, c.min, c.max, c.req, out, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ColumnWidths100);

void BM_MultiSpan100(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Columns c(100);
        std::vector<HtmlColumnWidth> fin = c.req;
        state.ResumeTiming();
        for (int j = 0; j + 4 <= 100; j += 4)
            HtmlTableMultiSpan(j, 4, 300, 600, HtmlColumnWidth{}, c.min, c.max, c.req, fin);
        benchmark::DoNotOptimize(c.min.data());
    }
}
BENCHMARK(BM_MultiSpan100);

} // namespace
