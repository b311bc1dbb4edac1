// bench_html_table.cpp -- the column-width arithmetic of table layout for a
// 100-column table: the staged widths, and multi-column cells spreading
// their widths; and a 100-column table as a page in the widget against
// headless Chromium (relayout after a width change), printed as a ratio
// line. The page rows need an X display (DISPLAY) and chromium: a case that
// could not be measured fails the program.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_ratio.h"
#include "html_bench_util.h"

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

/* 100 columns like Columns': every fifth column from the second a pixel
 * width, from the fourth a percentage, the others auto with words of
 * several lengths; 20 rows, the last row's cells spanning four columns. The
 * table is as wide as the body and its minimum is narrower, so a change of
 * the body's width changes every column (no side can keep its old layout). */
std::string tablePage()
{
    std::string rows;
    for (int r = 0; r < 20; r++) {
        rows += "<tr>";
        for (int j = 0; j < 100; j++) {
            std::string attr;
            if (r == 0 && j % 5 == 1) attr = " style=\"width:" + std::to_string(4 + j % 6) + "px\"";
            else if (r == 0 && j % 5 == 3) attr = " style=\"width:" + std::to_string(1 + j % 3) + "%\"";
            std::string text = std::string(1 + j % 2, 'w') + " " + std::string(1 + (j * 13) % 3, 'x');
            if (r == 19) {
                if (j % 4 != 0) continue;
                attr = " colspan=4";
            }
            rows += "<td" + attr + ">" + text + "</td>";
        }
        rows += "</tr>";
    }
    return "<!DOCTYPE html><html><head><style>body{margin:0;font:4px sans-serif}table{width:100%;border-spacing:0}td{padding:0}</style></head><body><table>" +
           rows + "</table></body></html>";
}

void BM_JovhtmlTablePage(benchmark::State &state) { html_bench::widgetRelayout(state, ".table", tablePage()); }
BENCHMARK(BM_JovhtmlTablePage)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ChromiumTablePage(benchmark::State &state) { html_bench::chromiumRelayout(state, tablePage(), 20); }
BENCHMARK(BM_ChromiumTablePage)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return jovbench::runWithRatios(argc, argv, {{"BM_JovhtmlTablePage", "BM_ChromiumTablePage", 1.0}});
}
