/*
 * htmltablecore.cpp -- span parsing and cell placement, multi-column cells
 * and the staged column-width algorithm of table layout. All arithmetic is in
 * 64 bits and every division checks its divisor, so hostile attribute values
 * neither overflow nor divide by zero.
 */
#include "htmltablecore.h"

#include "jovsal/assert.h"

#include <algorithm>
#include <cctype>

namespace {

// Places table cells in a grid and works out pixel widths for the columns. HtmlTableGrid keeps its
// state between calls: place is called for the cells of a row from left to right, then endRow.
// HtmlTableMultiSpan raises the per-column figures under a wide cell, and HtmlTableColumnWidths
// and HtmlTableTestWidth take vectors of the same form. The proportional shares mostly divide the
// space still left by the weights still left, so that rounding losses pass to a later column.
constexpr long long LIMIT = 100000000; /* widths stay within +-1e8 px */

int clampInt(long long v) { return (int)std::max(-LIMIT, std::min(LIMIT, v)); }

} // namespace

// Blanks and one sign may precede the digits and whatever follows them is ignored: "+3x" gives 3,
// while "-3", "0" and "x" give 1.
int HtmlTableSpan(const char *value, int cap)
{
    if (value == nullptr) return 1;
    while (*value == ' ' || *value == '\t' || *value == '\n' || *value == '\r') value++;
    bool negative = false;
    if (*value == '+' || *value == '-') negative = *value++ == '-';
    long long n = 0;
    for (; std::isdigit((unsigned char)*value); value++) {
        // With cap 1000, "5000" runs 5, 50, 500, 1001 and returns 1000; unbounded, a long digit
        // string would overflow n.
        n = n * 10 + (*value - '0');
        if (n > cap) n = (long long)cap + 1; /* saturate: only "above the cap" matters */
    }
    if (negative || n < 1) return 1;
    return (int)std::min<long long>(n, cap);
}

// Columns past the end of coveredUntil count as free, which ends the search. On -1 neither the
// grid nor *pColspan has changed.
int HtmlTableGrid::place(int *pColspan, int rowspan)
{
    int colspan = std::max(1, *pColspan);
    rowspan = std::max(1, rowspan);
    int c = column;
    for (;;) {
        bool free = true;
        for (int j = c; j < c + colspan && j < (int)coveredUntil.size(); j++) {
            // A cell with rowspan 2 in row 0 stores 2: the column is taken in row 1 (2 > 1) and
            // free in row 2. The search resumes right of j, because any range starting between c
            // and j would still contain j.
            if (coveredUntil[j] > row) {
                free = false;
                c = j + 1;
                break;
            }
        }
        if (free) break;
    }
    if (c >= HTML_TABLE_MAX_COLUMNS) return -1;
    colspan = std::min(colspan, HTML_TABLE_MAX_COLUMNS - c);
    *pColspan = colspan;
    if (rowspan != 1) {
        if ((int)coveredUntil.size() < c + colspan) coveredUntil.resize(c + colspan, 0);
        int until = (int)std::min<long long>(0x7fffffff, (long long)row + rowspan);
        for (int j = c; j < c + colspan; j++) coveredUntil[j] = until;
    }
    column = c + colspan;
    maxRow = (int)std::min<long long>(0x7ffffffe, std::max<long long>(maxRow, (long long)row + rowspan - 1));
    return c;
}

void HtmlTableGrid::endRow()
{
    // coveredUntil needs no reset: it holds absolute row numbers, which expire as row grows.
    row++;
    column = 0;
}

void HtmlTableMultiSpan(int col, int n, int cellMin, int cellMax, const HtmlColumnWidth &cellReq,
                        std::vector<int> &aMinWidth, std::vector<int> &aMaxWidth,
                        const std::vector<HtmlColumnWidth> &aReqWidth, std::vector<HtmlColumnWidth> &aReqFinal)
{
    /* The per-column vectors run in parallel. */
    JOV_ASSERT(aMaxWidth.size() == aMinWidth.size() && aReqWidth.size() == aMinWidth.size() &&
               aReqFinal.size() == aMinWidth.size());
    const int end = std::min<int>(col + n, (int)aMinWidth.size());
    if (col < 0 || col >= end) return;
    int nPx = 0, nPc = 0, nAuto = 0;
    long long sumPx = 0, sumMax = 0, sumMin = 0;
    double sumPc = 0;
    for (int j = col; j < end; j++) {
        const HtmlColumnWidth &r = aReqWidth[j];
        if (r.kind == HtmlColumnWidthKind::Pixels) nPx++, sumPx += r.pixels;
        else if (r.kind == HtmlColumnWidthKind::Percent) nPc++, sumPc += r.percent;
        else nAuto++;
        sumMax += aMaxWidth[j];
        sumMin += aMinWidth[j];
    }
    const int span = end - col;

    /* A percent cell shares what its columns do not already ask for. */
    if (cellReq.kind == HtmlColumnWidthKind::Percent && nPc < span && cellReq.percent > sumPc) {
        // The rest is split by maximum width: a 50% cell over two auto columns with maxima 100 and
        // 300 gives them 12.5% and 37.5%. Since nPc < span, others is at least 1 and can divide
        // the equal split used when the maxima are 0.
        double rem = cellReq.percent - sumPc;
        long long remMax = 0;
        int others = 0;
        for (int j = col; j < end; j++) {
            if (aReqWidth[j].kind != HtmlColumnWidthKind::Percent) remMax += aMaxWidth[j], others++;
        }
        for (int j = col; j < end; j++) {
            if (aReqWidth[j].kind == HtmlColumnWidthKind::Percent) continue;
            double share = remMax > 0 ? rem * aMaxWidth[j] / (double)remMax : rem / others;
            aReqFinal[j].kind = HtmlColumnWidthKind::Percent;
            aReqFinal[j].percent = share;
        }
    }

    /* Minimum widths. */
    if (sumMin < cellMin) {
        // If every column asks for pixels, those requests are the weights. A cellMin of 100 over
        // three requests of 10 gives 33, then 67 * 10 / 20 = 33, then 34, unless a column already
        // has a larger minimum.
        if (nPx == span && sumPx > 0) {
            long long cm = cellMin, spx = sumPx;
            for (int j = col; j < end; j++) {
                long long req = aReqWidth[j].pixels;
                long long v = spx > 0 ? cm * req / spx : cm;
                aMinWidth[j] = clampInt(std::max<long long>(v, aMinWidth[j]));
                cm -= aMinWidth[j];
                spx -= req;
            }
        } else {
            long long rem = cellMin;
            bool skipPixels = nAuto > 0;
            if (skipPixels) {
                for (int j = col; j < end; j++) {
                    if (aReqWidth[j].kind != HtmlColumnWidthKind::Pixels) continue;
                    // Pixel columns rise to their requests only if the cell has room for all of
                    // them. Either way their minima are taken off before the others share.
                    if (cellMin >= sumPx) aMinWidth[j] = std::max(aReqWidth[j].pixels, aMinWidth[j]);
                    rem -= aMinWidth[j];
                }
            }
            std::vector<int> part;
            long long remMax = 0, otherMin = 0;
            for (int j = col; j < end; j++) {
                if (skipPixels && aReqWidth[j].kind == HtmlColumnWidthKind::Pixels) continue;
                part.push_back(j);
                remMax += aMaxWidth[j];
                otherMin += aMinWidth[j];
            }
            // The loop ends once the minima of the columns still to come cover rem. With rem 150,
            // maxima 100 and 200 and minima of 20, the columns get 150 * 100 / 300 = 50, then 100
            // * 200 / 200 = 100.
            for (size_t i = 0; i < part.size() && otherMin < rem; i++) {
                int j = part[i];
                long long v;
                if (remMax > 0) v = rem * aMaxWidth[j] / remMax;
                else v = i + 1 == part.size() ? rem : 0; /* no max widths left: the last column takes the rest */
                otherMin -= aMinWidth[j];
                aMinWidth[j] = clampInt(std::max<long long>(v, aMinWidth[j]));
                rem -= aMinWidth[j];
                remMax -= aMaxWidth[j];
            }
        }
    }

    /* Maximum widths. */
    if (sumMax > 0 && sumMax < cellMax) {
        long long cm = cellMax, rm = sumMax;
        for (int j = col; j < end && cm > 0 && rm > 0; j++) {
            long long old = aMaxWidth[j];
            aMaxWidth[j] = clampInt(std::max(cm * old / rm, old));
            cm -= aMaxWidth[j];
            rm -= old;
        }
    }
    // A minimum raised above may have passed its maximum; this keeps the maximum at or above it.
    for (int j = col; j < end; j++) aMaxWidth[j] = std::max(aMaxWidth[j], aMinWidth[j]);
}

// L is the space not yet handed out: W less the minima, reduced as columns grow. If the minima
// already fill W, only stage 3 can still change a width.
void HtmlTableColumnWidths(int W, const std::vector<int> &aMinWidth, const std::vector<int> &aMaxWidth,
                           const std::vector<HtmlColumnWidth> &aReq, std::vector<int> &aWidth,
                           std::vector<std::vector<int>> *stages)
{
    const int nCol = (int)aMinWidth.size();
    /* The per-column vectors run in parallel. */
    JOV_ASSERT(aMaxWidth.size() == aMinWidth.size() && aReq.size() == aMinWidth.size());
    aWidth.assign(aMinWidth.begin(), aMinWidth.end());
    // Skipped stages record too, so a row's position tells its stage. Rows are appended to what
    // stages already holds.
    auto record = [&]() {
        if (stages != nullptr) stages->push_back(aWidth);
    };
    long long L = W;
    long long Spx = 0, Dauto = 0, Mauto = 0;
    double P = 0;
    for (int j = 0; j < nCol; j++) {
        L -= aMinWidth[j];
        switch (aReq[j].kind) {
        case HtmlColumnWidthKind::Pixels: Spx += aMaxWidth[j]; break;
        case HtmlColumnWidthKind::Percent: P += aReq[j].percent; break;
        default: Dauto += aMaxWidth[j], Mauto += aMinWidth[j]; break;
        }
    }
    record();

    /* 2: percent columns, taking back any excess over 100% from the last. */
    if (L >= 1) {
        for (int j = 0; j < nCol; j++) {
            if (aReq[j].kind != HtmlColumnWidthKind::Percent) continue;
            long long target = (long long)(((double)W * aReq[j].percent + 50) / 100);
            if (target > aWidth[j]) {
                L -= target - aWidth[j];
                aWidth[j] = clampInt(target);
            }
        }
        if (P > 100) {
            // For 80% and 60% in W = 200, the columns got 160 and 120; R is 80, so the last one
            // drops to 40 if its minimum allows.
            long long R = (long long)(((P - 100) * W + 50) / 100);
            for (int j = nCol - 1; j >= 0 && R > 0; j--) {
                if (aReq[j].kind != HtmlColumnWidthKind::Percent) continue;
                long long width = aWidth[j];
                long long give = std::max<long long>(0, std::min({R, width, width - aMinWidth[j]}));
                aWidth[j] = clampInt(width - give);
                L += give;
                R -= std::min(R, width);
            }
        }
    }
    record();

    /* 3: explicit pixel widths. */
    for (int j = 0; j < nCol; j++) {
        // This stage does not look at L: pixel requests are met even without space, and an L below
        // 1 then turns off the later stages.
        if (aReq[j].kind != HtmlColumnWidthKind::Pixels) continue;
        if (aReq[j].pixels > aWidth[j]) {
            L -= (long long)aReq[j].pixels - aWidth[j];
            aWidth[j] = aReq[j].pixels;
        }
    }
    record();

    /* 4: auto columns share the leftover in proportion to their max widths. */
    if (L >= 1) {
        // Auto widths are set anew, not added to, so their minima return to the pot first. With L
        // = 260 and two minima of 20, 300 is shared, and maxima 100 and 200 get 100 and 200. The
        // last auto column with a maximum above 0 takes what remains, leaving nothing for stages 5
        // to 7.
        L += Mauto;
        for (int j = 0; j < nCol && Dauto >= 1; j++) {
            if (aReq[j].kind != HtmlColumnWidthKind::Auto) continue;
            aWidth[j] = clampInt(std::max<long long>(L * aMaxWidth[j] / Dauto, aMinWidth[j]));
            Dauto -= aMaxWidth[j];
            L -= aWidth[j];
        }
    }
    record();

    /* 5: the rest into pixel columns. */
    if (L >= 1) {
        for (int j = 0; j < nCol && Spx > 0; j++) {
            if (aReq[j].kind != HtmlColumnWidthKind::Pixels) continue;
            long long add = L * aMaxWidth[j] / Spx;
            aWidth[j] = clampInt(aWidth[j] + add);
            L -= add;
            Spx -= aMaxWidth[j];
        }
    }
    record();

    /* 6: into percent columns. */
    if (L >= 1 && P < 100) {
        // P shrinks to the weight still to serve: 60 px over 20% and 40% adds 20, then 40 * 40 /
        // 40 = 40.
        for (int j = 0; j < nCol && P > 0; j++) {
            if (aReq[j].kind != HtmlColumnWidthKind::Percent) continue;
            long long add = (long long)(L * aReq[j].percent / P);
            aWidth[j] = clampInt(aWidth[j] + add);
            L -= add;
            P -= aReq[j].percent;
        }
    }
    record();

    /* 7: whatever is left, spread over every column. */
    if (L >= 1) {
        for (int j = 0; j < nCol; j++) {
            // Dividing by the columns still to come loses no pixel: 10 over three columns adds 3,
            // 3 and 4.
            long long add = L / (nCol - j);
            aWidth[j] = clampInt(aWidth[j] + add);
            L -= add;
        }
    }
    record();
}

// The minima outrank the available width: with available 100, S = 6 and minima totalling 120, the
// result is 126.
int HtmlTableTestWidth(bool minMode, int spacing, int available, int tableWidth, const std::vector<int> &aMinWidth,
                       const std::vector<int> &aMaxWidth, const std::vector<HtmlColumnWidth> &aReq)
{
    const int nCol = (int)aMinWidth.size();
    long long S = (long long)spacing * (nCol + 1);
    long long sumMin = 0;
    for (int v : aMinWidth) sumMin += v;
    if (minMode) return clampInt(S + sumMin);
    long long base = 0, N = 0, wanted = 0;
    double caps = 0;
    bool anyPercent = false;
    for (int j = 0; j < nCol; j++) {
        if (aReq[j].kind == HtmlColumnWidthKind::Pixels) base += std::max(aReq[j].pixels, aMinWidth[j]);
        else base += aMaxWidth[j];
        if (aReq[j].kind == HtmlColumnWidthKind::Percent) {
            anyPercent = true;
            double cap = std::min(aReq[j].percent, 100 - caps);
            // The width at which this column gets its maximum: 50 px at 25% needs 200. Once
            // earlier columns use up 100%, cap is 0, hence the divisor of at least 1.
            wanted = std::max(wanted, (long long)(aMaxWidth[j] * 100.0 / std::max(1.0, cap)));
            caps += cap;
        } else {
            N += aMaxWidth[j];
        }
    }
    wanted = std::max(wanted, base);
    if (anyPercent) {
        long long t;
        // The other columns must fit in the share left by the percentages: N = 150 beside 25%
        // needs 200. Above 99% the divisor nears 0, so a fixed width is used.
        if (caps <= 99) t = (long long)(N * 100.0 / (100 - caps));
        else t = N < 1 ? N : 10000;
        wanted = std::max(wanted, t);
    }
    if (tableWidth >= 0) wanted = std::max<long long>(wanted, tableWidth);
    wanted = std::min<long long>(wanted, (long long)available - S);
    return clampInt(S + std::max(wanted, sumMin));
}
