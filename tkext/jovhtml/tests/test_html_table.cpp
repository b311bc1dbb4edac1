// test_html_table.cpp -- table arithmetic: span attributes and their caps,
// cell placement with row spans, multi-column cells (including the zero
// max-width case) and the staged column widths; and the list-marker texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "htmlreplace.h"
#include "htmltablecore.h"

namespace {

using K = HtmlColumnWidthKind;

HtmlColumnWidth px(int v) { return {K::Pixels, v, 0}; }
HtmlColumnWidth pc(double v) { return {K::Percent, 0, v}; }
HtmlColumnWidth au() { return {}; }

TEST(HtmlTable, SpanAttributes)
{
    struct Case {
        int line;
        const char *value;
        int cap, want;
    } cases[] = {
        {__LINE__, "2", 1000, 2},
        {__LINE__, "0", 1000, 1},          // below 1 counts 1
        {__LINE__, "-2", 65534, 1},
        {__LINE__, nullptr, 1000, 1},      // no attribute
        {__LINE__, "abc", 1000, 1},
        {__LINE__, " 3px", 1000, 3},       // leading digits only
        {__LINE__, "100000000", 1000, 1000},
        {__LINE__, "2000000000", 65534, 65534},
        {__LINE__, "99999999999999999999999", 65534, 65534}, // no overflow
    };
    for (const Case &c : cases) EXPECT_EQ(HtmlTableSpan(c.value, c.cap), c.want) << c.line;
}

TEST(HtmlTable, GridPlacesCellsAroundRowSpans)
{
    auto place = [](HtmlTableGrid &g, int colspan, int rowspan) { return g.place(&colspan, rowspan); };
    HtmlTableGrid g;
    EXPECT_EQ(place(g, 1, 2), 0); // row 0: a cell spanning two rows
    EXPECT_EQ(place(g, 1, 1), 1);
    g.endRow();
    EXPECT_EQ(place(g, 1, 1), 1); // row 1: column 0 is still covered
    g.endRow();
    EXPECT_EQ(place(g, 2, 1), 0); // row 2: free again
    EXPECT_EQ(g.maxRow, 2);
    // A span past the last row raises the highest row reached.
    HtmlTableGrid h;
    place(h, 1, 5);
    EXPECT_EQ(h.maxRow, 4);
    HtmlTableGrid big;
    place(big, HTML_TABLE_MAX_COLSPAN, HTML_TABLE_MAX_ROWSPAN);
    EXPECT_EQ(big.maxRow, HTML_TABLE_MAX_ROWSPAN - 1);
    EXPECT_EQ(big.column, HTML_TABLE_MAX_COLSPAN);
    // Columns stop at the table's limit: the span is cut, later cells dropped.
    HtmlTableGrid wide;
    for (int i = 0; i < HTML_TABLE_MAX_COLUMNS / HTML_TABLE_MAX_COLSPAN - 1; i++) place(wide, HTML_TABLE_MAX_COLSPAN, 1);
    int span = 5000;
    EXPECT_EQ(wide.place(&span, 1), HTML_TABLE_MAX_COLUMNS - HTML_TABLE_MAX_COLSPAN);
    EXPECT_EQ(span, HTML_TABLE_MAX_COLSPAN);
    EXPECT_EQ(place(wide, 1, 1), -1);
}

TEST(HtmlTable, ColumnWidthStages)
{
    struct Case {
        int line;
        int W;
        std::vector<int> min, max;
        std::vector<HtmlColumnWidth> req;
        std::vector<int> want;
    } cases[] = {
        // Stage 4 shares 400 + 100 in the ratio 100:300; nothing is left after.
        {__LINE__, 500, {50, 50}, {100, 300}, {au(), au()}, {125, 375}},
        // Percents summing to 120 in 500: 100 px taken back from the last first.
        {__LINE__, 500, {0, 0}, {10, 10}, {pc(60), pc(60)}, {300, 200}},
        // A pixel column gets its request, the auto one the rest.
        {__LINE__, 300, {10, 10}, {50, 50}, {px(100), au()}, {100, 200}},
        // Only pixel columns: the leftover goes in proportion to their max.
        {__LINE__, 300, {10, 10}, {50, 150}, {px(50), px(50)}, {100, 200}},
        // 50% of 400 and an auto column.
        {__LINE__, 400, {10, 10}, {50, 50}, {pc(50), au()}, {200, 200}},
        // Too narrow: columns keep their minimum widths.
        {__LINE__, 50, {40, 40}, {80, 80}, {au(), au()}, {40, 40}},
    };
    for (const Case &c : cases) {
        std::vector<int> out;
        std::vector<std::vector<int>> stages;
        HtmlTableColumnWidths(c.W, c.min, c.max, c.req, out, &stages);
        EXPECT_EQ(out, c.want) << c.line;
        EXPECT_EQ(stages.size(), 7u) << c.line;
    }
}

TEST(HtmlTable, TestModeWidths)
{
    // Min-content: spacing 2, three columns 10, 20, 30 -> 68.
    std::vector<int> min = {10, 20, 30}, max = {40, 50, 60};
    std::vector<HtmlColumnWidth> req = {au(), au(), au()};
    EXPECT_EQ(HtmlTableTestWidth(true, 2, 10000, -1, min, max, req), 68);
    EXPECT_EQ(HtmlTableTestWidth(false, 2, 10000, -1, min, max, req), 8 + 150);
    EXPECT_EQ(HtmlTableTestWidth(false, 2, 100, -1, min, max, req), 8 + 92); // at most the available width
    EXPECT_EQ(HtmlTableTestWidth(false, 2, 10000, 400, min, max, req), 8 + 400);
    // A 50% column of max 40 asks for 80; the other columns (110) want 220.
    std::vector<HtmlColumnWidth> pcreq = {pc(50), au(), au()};
    EXPECT_EQ(HtmlTableTestWidth(false, 0, 10000, -1, min, max, pcreq), 220);
}

TEST(HtmlTable, MultiSpanDistributesMinAndMax)
{
    // Two auto columns 10/20 and 10/60; a cell of min 100 and max 200 over both.
    std::vector<int> min = {10, 10}, max = {20, 60};
    std::vector<HtmlColumnWidth> req = {au(), au()}, fin = req;
    HtmlTableMultiSpan(0, 2, 100, 200, au(), min, max, req, fin);
    EXPECT_EQ(min[0] + min[1], 100);
    EXPECT_EQ(min[0], 25); // 100 * 20 / 80
    EXPECT_EQ(max[0] + max[1], 200);
    EXPECT_GE(max[0], min[0]);
    // All pixel columns: the minimum follows the requests.
    std::vector<int> pmin = {5, 5}, pmax = {5, 5};
    std::vector<HtmlColumnWidth> preq = {px(30), px(10)}, pfin = preq;
    HtmlTableMultiSpan(0, 2, 80, 80, au(), pmin, pmax, preq, pfin);
    EXPECT_EQ(pmin[0], 60);
    EXPECT_EQ(pmin[1], 20);
    // A percent cell shares its remaining percent among the other columns.
    std::vector<int> qmin = {10, 10}, qmax = {10, 30};
    std::vector<HtmlColumnWidth> qreq = {au(), au()}, qfin = qreq;
    HtmlTableMultiSpan(0, 2, 0, 0, pc(40), qmin, qmax, qreq, qfin);
    EXPECT_EQ(qfin[0].kind, K::Percent);
    EXPECT_DOUBLE_EQ(qfin[0].percent, 10);
    EXPECT_DOUBLE_EQ(qfin[1].percent, 30);
}

TEST(HtmlTable, MultiSpanWithZeroMaxWidthsDoesNotDivideByZero)
{
    // Columns nobody touched have zero widths; the remainder lands on the last.
    std::vector<int> min = {0, 0, 0}, max = {0, 0, 0};
    std::vector<HtmlColumnWidth> req = {au(), au(), au()}, fin = req;
    HtmlTableMultiSpan(0, 3, 90, 90, au(), min, max, req, fin);
    EXPECT_EQ(min[0] + min[1] + min[2], 90);
    EXPECT_EQ(min[2], 90);
    // Pixel requests of zero with an auto cell.
    std::vector<int> zmin = {0, 0}, zmax = {0, 0};
    std::vector<HtmlColumnWidth> zreq = {px(0), px(0)}, zfin = zreq;
    HtmlTableMultiSpan(0, 2, 50, 50, au(), zmin, zmax, zreq, zfin);
    EXPECT_EQ(zmin[0] + zmin[1], 50);
    // Spans reaching past the columns are cut at the last one.
    HtmlTableMultiSpan(1, 1000, 50, 50, au(), zmin, zmax, zreq, zfin);
}

// Random columns: no column ends below its minimum or a pixel column below
// its request; without pixel requests a table at least as wide as its
// minimum widths is filled. Random multi-column cells keep every
// max width at or above the min width and never go negative.
TEST(HtmlTable, RandomColumnsKeepTheirMinimaAndFillTheWidth)
{
    std::mt19937 rng(163);
    for (int round = 0; round < 500; round++) {
        int n = 1 + (int)(rng() % 12);
        bool pixels = round % 2 == 0;
        std::vector<int> min, max;
        std::vector<HtmlColumnWidth> req;
        long long sumMin = 0;
        for (int j = 0; j < n; j++) {
            int mn = (int)(rng() % 80);
            min.push_back(mn);
            max.push_back(mn + (int)(rng() % 200));
            sumMin += mn;
            switch (rng() % 3) {
            case 0: req.push_back(au()); break;
            case 1: req.push_back(pc(1 + rng() % 70)); break;
            default: req.push_back(pixels ? px((int)(rng() % 150)) : au()); break;
            }
        }
        int W = (int)(rng() % 1500);
        std::vector<int> out;
        HtmlTableColumnWidths(W, min, max, req, out, nullptr);
        ASSERT_EQ(out.size(), (size_t)n);
        long long sum = 0;
        for (int j = 0; j < n; j++) {
            EXPECT_GE(out[j], min[j]) << round << " col " << j;
            if (req[j].kind == K::Pixels) {
                EXPECT_GE(out[j], req[j].pixels) << round;
            }
            sum += out[j];
        }
        // Percent columns take their share of W first (stage 2), even past
        // the leftover; when their shares and the other minima fit, the
        // result fills W (stage 4 may overfill it: an auto column whose
        // proportional share is below its minimum still takes the minimum).
        long long need = 0;
        double percents = 0;
        for (int j = 0; j < n; j++) {
            if (req[j].kind == K::Percent) {
                need += std::max<long long>(min[j], (long long)((W * req[j].percent + 50) / 100));
                percents += req[j].percent;
            } else {
                need += min[j];
            }
        }
        if (!pixels && W >= sumMin && need <= W && percents <= 100) {
            EXPECT_GE(sum, W) << round;
        }

        std::vector<HtmlColumnWidth> fin = req;
        int col = (int)(rng() % n), span = 1 + (int)(rng() % n);
        HtmlTableMultiSpan(col, span, (int)(rng() % 400), (int)(rng() % 800), rng() % 2 ? pc(rng() % 100) : au(), min,
                           max, req, fin);
        for (int j = 0; j < n; j++) {
            EXPECT_GE(min[j], 0) << round;
            EXPECT_GE(max[j], min[j]) << round;
        }
    }
}

TEST(HtmlListMarker, Texts)
{
    struct Case {
        int line;
        const char *type;
        int n;
        bool dot;
        const char *want;
    } cases[] = {
        {__LINE__, "disc", 1, true, "\xE2\x80\xA2"}, // no dot on the bullets
        {__LINE__, "circle", 1, true, "\xE2\x97\x8B"},
        {__LINE__, "square", 1, true, "\xE2\x96\xA1"},
        {__LINE__, "decimal", 7, true, "7."},
        {__LINE__, "decimal", 7, false, "7"},
        {__LINE__, "decimal-leading-zero", 5, true, "05."},
        {__LINE__, "lower-alpha", 1, true, "a."},
        {__LINE__, "upper-latin", 26, true, "Z."},
        {__LINE__, "lower-alpha", 27, true, "27."}, // beyond z: decimal
        {__LINE__, "upper-roman", 998, true, "XMVIII."}, // 990 "xm" fits before 900 "cm"
        {__LINE__, "upper-roman", 999, true, "IM."}, // the table's subtractive digits
        {__LINE__, "lower-roman", 49, true, "il."},
        {__LINE__, "lower-roman", 99, false, "ic"},
        {__LINE__, "lower-roman", 4999, false, "mmmmim"},
        {__LINE__, "upper-roman", 5000, true, "5000."},
        {__LINE__, "upper-roman", 0, true, "0."},
        {__LINE__, "lower-greek", 3, true, ""},
        {__LINE__, "none", 3, true, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(HtmlListMarkerText(c.type, c.n, c.dot), c.want) << c.line;
}

// Standard roman numerals, except where the table's digits are shorter.
std::string standardRoman(int n)
{
    static const std::pair<int, const char *> t[] = {{100, "C"}, {90, "XC"}, {50, "L"}, {40, "XL"},
                                                     {10, "X"},  {9, "IX"},  {5, "V"},  {4, "IV"}, {1, "I"}};
    std::string out;
    for (auto &d : t)
        while (n >= d.first) out += d.second, n -= d.first;
    return out;
}

TEST(HtmlListMarker, UpperRomanOneToHundredTwenty)
{
    for (int n = 1; n <= 120; n++) {
        std::string want = standardRoman(n);
        if (n == 49) want = "IL";
        if (n == 99) want = "IC";
        if (n >= 100 && n % 100 == 49) want = "C" + std::string("IL");
        if (n >= 100 && n % 100 == 99) want = "CIC";
        EXPECT_EQ(HtmlListMarkerText("upper-roman", n, false), want) << n;
    }
}

} // namespace
