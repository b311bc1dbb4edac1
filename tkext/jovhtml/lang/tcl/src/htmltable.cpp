/*
 * htmltable.cpp -- table layout over the document tree: the walk over row
 * groups, rows and cells (runs of other children become implicit rows and
 * cells; a temporary node stands for an implicit cell while its callback
 * runs), per-column widths from the cells' min-/max-content widths, and the
 * placing of cells and rows with border-spacing and vertical alignment.
 */
#include "htmltable.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "htmlcomputed.h"
#include "htmllayout.h"
#include "htmlreplace.h"
#include "htmltablecore.h"

namespace {

int displayOf(HtmlNode *node)
{
    // Null nodes, text nodes and elements without a computed style all give 0, so callers can
    // compare the result with a display constant without checking first.
    if (node == nullptr || node->isText()) return 0;
    const HtmlComputed *c = static_cast<const HtmlComputed *>(node->computed);
    return c != nullptr ? c->value[CSS_PROPERTY_DISPLAY] : 0;
}

/* A text node holding only white space. */
bool isBlankText(HtmlNode *node)
{
    if (!node->isText()) return false;
    // Only a Text token with a length counts as content; a node with no tokens, or with other
    // kinds alone, is blank.
    for (const HtmlTextToken &t : node->tokens)
        if (t.kind == HtmlTokenKind::Text && t.length > 0) return false;
    return true;
}

// Returns the first attribute whose name matches exactly, case included, or null when there is
// none. The pointer refers to the node's own string, so it must not outlive a change to the
// attributes.
const char *attributeOf(HtmlNode *node, const char *name)
{
    for (const auto &a : node->attributes)
        if (a.first == name) return a.second.c_str();
    return nullptr;
}

// One pass over a table. The grid starts fresh for each pass, so repeated passes over an unchanged
// tree give the cells the same rows and columns; the layout below relies on this when it measures
// in one pass and draws in another. The callbacks are held by reference and must outlive the walk.
struct Walk {
    HtmlWidget *w;
    HtmlNode *table;
    const HtmlTableCellFn &cell;
    const HtmlTableRowFn &row;
    HtmlTableGrid grid;

    void cellNode(HtmlNode *node)
    {
        int colspan = HtmlTableSpan(attributeOf(node, "colspan"), HTML_TABLE_MAX_COLSPAN);
        int rowspan = HtmlTableSpan(attributeOf(node, "rowspan"), HTML_TABLE_MAX_ROWSPAN);
        int r = grid.row;
        // place() gets colspan by pointer, so the callback must be given the value as it stands
        // after the call. A negative column means the cell got no place, and it is then skipped in
        // every pass.
        int c = grid.place(&colspan, rowspan);
        if (c >= 0) cell(node, c, colspan, r, rowspan);
    }

    void implicitCell(const std::vector<HtmlNode *> &run)
    {
        HtmlNode temp;
        temp.index = -1;
        temp.tag = Html_Unknown;
        temp.name = "";
        temp.parent = nullptr;
        temp.children = run;
        HtmlComputed *computed = HtmlLayoutImplicitComputed(w, run.front()->parent, CSS_CONST_TABLE_CELL);
        temp.computed = computed;
        int r = grid.row;
        int colspan = 1;
        int c = grid.place(&colspan, 1);
        if (c >= 0) cell(&temp, c, 1, r, 1);
        // The cache is invalidated while the node and its style are still whole, because the
        // node's address means nothing once this method returns.
        HtmlLayoutInvalidateCache(w, &temp);
        temp.computed = nullptr;
        HtmlComputed_release(computed);
        temp.children.clear(); /* the run stays owned by its real parent */
    }

    void endRow(HtmlNode *node)
    {
        // The callback runs before the grid moves on, so it gets the number of the row just
        // finished, after that row's cells have been reported. The node is null for an implicit
        // row.
        row(node, grid.row);
        grid.endRow();
    }

    /* A row: cells, and runs of other children as implicit cells. */
    void rowNode(HtmlNode *node, const std::vector<HtmlNode *> &children)
    {
        std::vector<HtmlNode *> run;
        for (HtmlNode *child : children) {
            if (displayOf(child) == CSS_CONST_TABLE_CELL) {
                // The run is flushed before the real cell is placed, to keep columns in document
                // order: text, td, text gives an implicit cell, the td and a second implicit cell.
                // Blank text is dropped without ending a run, so two inline elements with a space
                // between them share one cell.
                if (!run.empty()) implicitCell(run), run.clear();
                cellNode(child);
            } else if (!(child->isText() && isBlankText(child)) && displayOf(child) != CSS_CONST_NONE) {
                run.push_back(child);
            }
        }
        if (!run.empty()) implicitCell(run);
        endRow(node);
    }

    /* A row group: rows, and runs of other children as implicit rows. */
    void group(const std::vector<HtmlNode *> &children)
    {
        std::vector<HtmlNode *> run;
        for (HtmlNode *child : children) {
            if (displayOf(child) == CSS_CONST_TABLE_ROW) {
                // A null row node marks the row as implicit: it still takes a grid row, but
                // finishRow draws no box for it.
                if (!run.empty()) rowNode(nullptr, run), run.clear();
                rowNode(child, child->children);
            } else if (!(child->isText() && isBlankText(child))) {
                run.push_back(child);
            }
        }
        if (!run.empty()) rowNode(nullptr, run);
    }

    void run()
    {
        // Only the first header group and the first footer group are moved. A table written as
        // tfoot, tbody, thead is walked as thead, tbody, tfoot. At the end, rows that the grid
        // still counts up to maxRow are closed with a null node, so row callbacks also cover rows
        // reached by no row element.
        HtmlNode *header = nullptr, *footer = nullptr;
        for (HtmlNode *child : table->children) {
            int d = displayOf(child);
            if (d == CSS_CONST_TABLE_HEADER_GROUP && header == nullptr) header = child;
            if (d == CSS_CONST_TABLE_FOOTER_GROUP && footer == nullptr) footer = child;
        }
        if (header != nullptr) group(header->children);
        std::vector<HtmlNode *> run;
        for (HtmlNode *child : table->children) {
            if (child == header || child == footer) continue;
            int d = displayOf(child);
            if (d == CSS_CONST_TABLE_ROW_GROUP || d == CSS_CONST_TABLE_HEADER_GROUP ||
                d == CSS_CONST_TABLE_FOOTER_GROUP) {
                // Loose children met before this group form their own rows first; flushing later
                // would put them below the group.
                if (!run.empty()) group(run), run.clear();
                group(child->children); /* later header/footer groups stay in document order */
            } else if (!(child->isText() && isBlankText(child))) {
                run.push_back(child);
            }
        }
        if (!run.empty()) group(run);
        if (footer != nullptr) group(footer->children);
        while (grid.row <= grid.maxRow) endRow(nullptr);
    }
};

} // namespace

// Both callbacks run synchronously, and a row's cells are reported before the row itself. The
// function can be called repeatedly on one table, as the layout does.
void HtmlTableIterate(HtmlWidget *w, HtmlNode *table, const HtmlTableCellFn &cell, const HtmlTableRowFn &row)
{
    Walk walk{w, table, cell, row, {}};
    walk.run();
}

/* ---- layout ---- */

namespace {

// Sums of widths and heights are made in long long and narrowed here, so large CSS values or spans
// do not overflow int on the way.
int clampInt(long long v) { return HtmlLayoutClamp(v); }

/* A cell laid out and waiting for the row where its span ends. */
struct OpenCell {
    bool open = false;
    HtmlCanvas content;
    // endRow is exclusive: a cell starting in row 1 with a rowspan of 2 has endRow 3 and is drawn
    // when row 2 finishes.
    int startRow = 0, endRow = 0, colspan = 1;
    HtmlNode *node = nullptr; /* null for an implicit cell */
    HtmlBoxProperties box{};
    int verticalAlign = 0;
    int contentHeight = 0;
};

// The width the cell's own style asks of its column. An auto width, a missing style or a negative
// length leaves the default request, which asks for nothing.
HtmlColumnWidth cellRequest(HtmlNode *cell, const HtmlBoxProperties &bp)
{
    HtmlColumnWidth req;
    HtmlComputed *c = HtmlLayoutComputed(cell);
    if (c == nullptr || HtmlLayoutIsAuto(cell, CSS_PROPERTY_WIDTH)) return req;
    int v = c->value[CSS_PROPERTY_WIDTH];
    if (HtmlLayoutIsPercent(cell, CSS_PROPERTY_WIDTH)) {
        req.kind = HtmlColumnWidthKind::Percent;
        // Percentages are stored in hundredths and the division is on integers, so 3350 becomes
        // 33, not 33.5.
        req.percent = (double)(v / 100); /* whole percents */
    } else if (v >= 0) {
        req.kind = HtmlColumnWidthKind::Pixels;
        // The style gives the content width while columns are measured with the cell's edges: 100
        // with 5 on either side asks for 110.
        req.pixels = clampInt((long long)v + bp.iLeft + bp.iRight);
    }
    return req;
}

std::string widthText(const HtmlColumnWidth &r)
{
    char buffer[64];
    if (r.kind == HtmlColumnWidthKind::Pixels) snprintf(buffer, sizeof buffer, "%dpx", r.pixels);
    else if (r.kind == HtmlColumnWidthKind::Percent) snprintf(buffer, sizeof buffer, "%.2f%%", r.percent);
    else return "N/A";
    return buffer;
}

// Builds the log text as HTML, and returns at once when logging is off; the stages are collected
// only under the same condition.
void logColumnWidths(HtmlLayoutContext *ctx, HtmlNode *table, int W, const std::vector<int> &aMin,
                     const std::vector<int> &aMax, const std::vector<HtmlColumnWidth> &aReq,
                     const std::vector<std::vector<int>> &stages)
{
    if (!HtmlLayoutLogging(ctx, table)) return;
    std::string t = "Inputs to column width algorithm: <p>Available width is " + std::to_string(W) +
                    "  (width property was <b>" + (HtmlLayoutIsAuto(table, CSS_PROPERTY_WIDTH) ? "" : "not</b> auto") +
                    (HtmlLayoutIsAuto(table, CSS_PROPERTY_WIDTH) ? "auto</b>" : "") + ")</p>";
    t += "<table><tr>  <th>Col Number  <th>Min Content Width  <th>Max Content Width  <th>Explicit Width  "
         "<th>Percentage Width";
    for (size_t j = 0; j < aMin.size(); j++) {
        std::string px = aReq[j].kind == HtmlColumnWidthKind::Pixels ? widthText(aReq[j]) : "N/A";
        std::string pc = aReq[j].kind == HtmlColumnWidthKind::Percent ? widthText(aReq[j]) : "N/A";
        t += "<tr><td>" + std::to_string(j) + "<td>" + std::to_string(aMin[j]) + "px<td>" + std::to_string(aMax[j]) +
             "px<td>" + px + "<td>" + pc;
    }
    t += "</table><p>Summary of algorithm:</p><ol>  <li>Minimum content width allocation.  <li>Percent width "
         "allocation.  <li>Explicit pixel width allocation.  <li>Auto width allocation.  <li>Force pixels into "
         "explicit pixel width cols.  <li>Force pixels into percent width cols.  <li>Force pixels into auto width "
         "cols.  <li>Reduce auto width cols. (optional)  <li>Reduce explicit pixel width cols. (optional)  <li>Reduce "
         "percent width cols. (optional)</ol><p>Results of column width algorithm:</p><table><tr><th></th>";
    for (size_t j = 0; j < aMin.size(); j++) t += "<th>Col " + std::to_string(j);
    t += "</tr>";
    for (size_t s = 0; s < stages.size(); s++) {
        t += "<tr><td>Stage " + std::to_string(s + 1);
        for (int v : stages[s]) t += "<td>" + std::to_string(v);
    }
    t += "</table>";
    HtmlLayoutLog(ctx, table, "tableCalculateCellWidths() %s", t.c_str());
}

/* One table's layout: the grid's size and the width each column asks for,
 * built in steps (dimensions, single-column cells, spanning cells). */
struct TableGrid {
    TableGrid(HtmlLayoutContext *context, HtmlNode *node, int borderSpacing, int width)
        : ctx(context), table(node), spacing(borderSpacing), available(width)
    {
    }
    HtmlLayoutContext *ctx;
    HtmlNode *table;
    // available is the containing width, floored at 0 by the caller. Spacing is still included in
    // it and is taken off just before the column widths are computed.
    int spacing;
    int available;
    int nCol = 0, nRow = 0;
    std::vector<int> aMin, aMax;
    // aReq keeps the requests of single-column cells as they were found; aReqFinal starts as a
    // copy, is passed along with it when spans are spread, and is what the width calculation
    // reads.
    std::vector<HtmlColumnWidth> aReq, aReqFinal;
};

/* The number of columns and rows. */
void tableDimensions(TableGrid &g)
{
    // A cell at column 2 spanning 3 makes the table at least 5 columns wide. Rows are counted from
    // the row callback, not from cells, so empty rows and rows added at the end of the walk count
    // too. This must run first, since nCol sizes the column arrays.
    HtmlTableIterate(
        g.ctx->w, g.table, [&](HtmlNode *, int col, int colspan, int, int) { g.nCol = std::max(g.nCol, col + colspan); },
        [&](HtmlNode *, int row) { g.nRow = std::max(g.nRow, row + 1); });
    HtmlLayoutLog(g.ctx, g.table, "HtmlTableLayout() Dimensions are %dx%d", g.nCol, g.nRow);
}

/* The minimum, maximum and requested widths of the columns from the cells
 * that span one column. */
void singleColumnWidths(TableGrid &g)
{
    HtmlLayoutContext *ctx = g.ctx;
    g.aMin.assign(g.nCol, 0);
    g.aMax.assign(g.nCol, 0);
    g.aReq.assign(g.nCol, HtmlColumnWidth{});
    HtmlTableIterate(
        ctx->w, g.table,
        [&](HtmlNode *cell, int col, int colspan, int, int) {
            // This comes before the colspan test, so a column in which a spanning cell starts also
            // gets at least one pixel; the other columns of that span do not get it from this
            // cell.
            g.aMin[col] = std::max(g.aMin[col], 1);
            g.aMax[col] = std::max(g.aMax[col], 1);
            if (colspan != 1) return;
            HtmlBoxProperties bp;
            getBoxProperties(ctx, cell, g.available, &bp);
            int mn = 0, mx = 0;
            blockMinMaxWidth(ctx, cell, &mn, &mx);
            g.aMin[col] = std::max(g.aMin[col], clampInt((long long)mn + bp.iLeft + bp.iRight));
            g.aMax[col] = std::max(g.aMax[col], clampInt((long long)mx + bp.iLeft + bp.iRight));
            HtmlColumnWidth r = cellRequest(cell, bp);
            HtmlColumnWidth &req = g.aReq[col];
            // A percentage beats a pixel width whatever the order of the cells, and among equals
            // the largest wins: 100px, 20% and 30% in one column end as 30%.
            if (r.kind == HtmlColumnWidthKind::Percent) {
                if (req.kind == HtmlColumnWidthKind::Percent) req.percent = std::max(req.percent, r.percent);
                else req = r;
            } else if (r.kind == HtmlColumnWidthKind::Pixels && req.kind != HtmlColumnWidthKind::Percent) {
                req.pixels = req.kind == HtmlColumnWidthKind::Pixels ? std::max(req.pixels, r.pixels) : r.pixels;
                req.kind = HtmlColumnWidthKind::Pixels;
                // The maximum is raised to the requested pixels, so a column with little content
                // can still reach its explicit width.
                g.aMax[col] = std::max(g.aMax[col], req.pixels);
            }
        },
        [](HtmlNode *, int) {});
}

/* Spreads the widths of the cells that span several columns over those
 * columns. */
void multiColumnWidths(TableGrid &g)
{
    HtmlLayoutContext *ctx = g.ctx;
    HtmlNode *table = g.table;
    std::vector<int> &aMin = g.aMin, &aMax = g.aMax;
    const int nCol = g.nCol;
    // The copy is taken after the single-column pass is complete, so the spanning cells start from
    // the final single-column requests.
    g.aReqFinal = g.aReq;
    HtmlTableIterate(
        ctx->w, table,
        [&](HtmlNode *cell, int col, int colspan, int, int) {
            if (colspan <= 1) return;
            HtmlBoxProperties bp;
            getBoxProperties(ctx, cell, g.available, &bp);
            int mn = 0, mx = 0;
            blockMinMaxWidth(ctx, cell, &mn, &mx);
            // The spacing between spanned columns already lies inside the cell, so the columns
            // need not supply it, whereas the cell's edges must be added. With a span of 3,
            // spacing 2 and edges of 1 and 1, less is 4 - 2 = 2, and a content width of 50 leaves
            // 48 for the columns.
            long long less = (long long)(colspan - 1) * g.spacing - bp.iLeft - bp.iRight;
            HtmlColumnWidth r = cellRequest(cell, bp);
            // A pixel request no larger than the edges has no content width in it, as with width:
            // 0, and is treated as no request.
            if (r.kind == HtmlColumnWidthKind::Pixels && r.pixels <= bp.iLeft + bp.iRight) r = HtmlColumnWidth{};
            int cellMin = std::max(0, clampInt(mn - less)), cellMax = std::max(0, clampInt(mx - less));
            long long sumMin = 0, sumMax = 0;
            bool allPixels = true;
            for (int j = col; j < col + colspan && j < nCol; j++) {
                sumMin += aMin[j], sumMax += aMax[j];
                allPixels &= g.aReq[j].kind == HtmlColumnWidthKind::Pixels;
            }
            // Logged only if the columns are too narrow for the cell and at least one of them has
            // no pixel width. The test is made before the call, so the "before" and "after"
            // entries come as a pair.
            bool logging = HtmlLayoutLogging(ctx, table) && sumMin < cellMin && !allPixels;
            auto arrays = [&](const char *when) {
                std::string t = "<tr><th> aMinWidth";
                for (int j = col; j < col + colspan && j < nCol; j++) t += "<td>" + std::to_string(j) + ":" + std::to_string(aMin[j]);
                t += "<tr><th> aMaxWidths";
                for (int j = col; j < col + colspan && j < nCol; j++) t += "<td>" + std::to_string(j) + ":" + std::to_string(aMax[j]);
                HtmlLayoutLog(ctx, table, "tableColWidthMultiSpan() aMinWidth %s:<table> %s </table>", when, t.c_str());
            };
            if (logging) {
                HtmlLayoutLog(ctx, table, "tableColWidthMultiSpan() Distributing %d pixels. iMax=%d iMin=%d.", cellMin,
                              clampInt(sumMin), clampInt(sumMax));
                arrays("before");
            }
            // The column arrays are handed over by reference, so a later spanning cell works with
            // the widths left by earlier ones, and the order of the walk matters.
            HtmlTableMultiSpan(col, colspan, cellMin, cellMax, r, aMin, aMax, g.aReq, g.aReqFinal);
            if (logging) arrays("after");
        },
        [](HtmlNode *, int) {});
}

/* The cells and rows of a table whose column widths are known: each cell is
 * laid out when met, and drawn into the table's canvas when the row where
 * its span ends is done (then the heights of its rows are known). */
struct TableRows {
    // g and aWidth are references: both must outlive this object, and the widths must be final
    // before it is built, because colX is computed from them once.
    const TableGrid &g;
    HtmlLayoutBox *box;
    const std::vector<int> &aWidth;
    // aY[r] is the top of row r, and aY[r + 1] is the bottom of row r plus one spacing. The extra
    // last entry becomes the table's height.
    std::vector<int> aY;
    /* x of each column (and, last, of the right spacing) */
    std::vector<long long> colX;
    /* Cells waiting for the row where their span ends, by end row. */
    std::map<int, OpenCell> cells;  /* by column */
    std::multimap<int, int> ending; /* end row -> column */

    TableRows(const TableGrid &grid, HtmlLayoutBox *tableBox, const std::vector<int> &widths)
        : g(grid), box(tableBox), aWidth(widths), aY((size_t)grid.nRow + 1, 0), colX((size_t)grid.nCol + 1, 0)
    {
        // Widths 30 and 40 with spacing 2 first give 0, 32, 74; the next loop adds the left
        // spacing, giving 2, 34, 76.
        for (int j = 0; j < g.nCol; j++) colX[j + 1] = colX[j] + aWidth[j] + g.spacing;
        for (long long &x : colX) x += g.spacing;
    }

    // The width from the first column's left edge to the last one's right edge, inner spacing
    // included: 30 and 40 with spacing 2 give 72. A span past the last column is cut, and one with
    // no column left gives 0.
    int spanWidth(int col, int colspan) const
    {
        int last = std::min(g.nCol, col + colspan) - 1;
        if (last < col) return 0;
        return clampInt(colX[last] + aWidth[last] - colX[col]);
    }

    void layoutCell(HtmlNode *cell, int col, int colspan, int row, int rowspan)
    {
        HtmlLayoutContext *ctx = g.ctx;
        const int spacing = g.spacing;
        if (col >= g.nCol || row >= g.nRow) return;
        // The sum is made in long long and cut at the table's last row, so aY[endRow] stays within
        // the array.
        int endRow = (int)std::min<long long>(g.nRow, (long long)row + rowspan);
        // Zero means no earlier row has set this top. Row 0 then starts one spacing down, and a
        // row that follows only empty rows leaves one spacing for each of them.
        if (aY[row] == 0) aY[row] = clampInt((long long)(row + 1) * spacing);
        HtmlBoxProperties bp;
        getBoxProperties(ctx, cell, g.available, &bp);
        // The content gets the spanned width less the cell's edges; edges wider than the columns
        // leave 0 rather than a negative width.
        int cw = std::max(0, clampInt((long long)spanWidth(col, colspan) - bp.iLeft - bp.iRight));
        HtmlLayoutBox content{cw, HTML_LAYOUT_AUTO, 0, 0, {}};
        layoutBlockContent(ctx, &content, cell);
        HtmlLayoutLog(ctx, cell, "tableDrawCells() containing=%d actual=%d", cw, content.width);
        int height = 0;
        if (!HtmlLayoutIsAuto(cell, CSS_PROPERTY_HEIGHT) && !HtmlLayoutIsPercent(cell, CSS_PROPERTY_HEIGHT))
            height = HtmlLayoutLength(cell, CSS_PROPERTY_HEIGHT, 0, 0);
        // An explicit height is compared with the whole cell, edges included: height 50 against 1
        // + 40 + 1 gives 50. The need is applied to the end row alone, so a cell with a rowspan
        // pushes down the bottom of its last row and leaves the inner rows as they are.
        long long need = std::max<long long>(height, (long long)bp.iTop + content.height + bp.iBottom);
        /* Later rows catch up with this one as their row callbacks run. */
        aY[endRow] = std::max(aY[endRow], clampInt(aY[row] + need + spacing));
        auto old = cells.find(col);
        if (old != cells.end()) HtmlDrawCleanup(ctx->w, &old->second.content); /* the grid keeps spans apart */
        OpenCell &oc = cells[col];
        oc = OpenCell{};
        oc.open = true;
        // content is local to this call, so its drawing is put into the waiting cell's canvas, at
        // 0,0; the final offset is known only in drawCell.
        HtmlDrawCanvas(&oc.content, &content.vc, 0, 0);
        oc.startRow = row;
        oc.endRow = endRow;
        oc.colspan = colspan;
        // An implicit cell's node is gone by the time the cell is drawn, so no pointer to it is
        // kept, and drawCell then draws no box.
        oc.node = cell->index >= 0 ? cell : nullptr;
        oc.box = bp;
        oc.verticalAlign = HtmlLayoutComputed(cell) != nullptr
                               ? HtmlLayoutComputed(cell)->value[CSS_PROPERTY_VERTICAL_ALIGN]
                               : 0;
        oc.contentHeight = content.height;
        // Filed under the exclusive end row, which is why finishRow looks up r + 1.
        ending.emplace(endRow, col);
    }

    /* Draws the cell waiting in column j, whose span ends with row r. */
    void drawCell(int j, int r)
    {
        const int spacing = g.spacing;
        auto found = cells.find(j);
        if (found == cells.end()) return;
        OpenCell &oc = found->second;
        long long x = colX[j];
        int y0 = aY[oc.startRow];
        int width = spanWidth(j, oc.colspan);
        // aY[r + 1] includes the spacing below the row, so it is taken off: a top of 2, a next top
        // of 46 and spacing 2 give a height of 42.
        int height = std::max(0, aY[r + 1] - spacing - y0);
        if (oc.node != nullptr) {
            HtmlDrawBox(&box->vc, clampInt(x), y0, width, height, oc.node, 0, 0,
                        static_cast<HtmlDisplayItem *>(oc.node->boxItem));
        }
        long long cy;
        // Baseline is handled like top. Other values, a missing style included, centre the
        // content: with height 42, edges 1 and 1 and content 20, the 20 spare pixels are halved
        // and the content starts 11 below the cell's top. For bottom, the content ends just above
        // the lower edge.
        switch (oc.verticalAlign) {
        case CSS_CONST_TOP: case CSS_CONST_BASELINE: cy = (long long)y0 + oc.box.iTop; break;
        case CSS_CONST_BOTTOM: cy = (long long)aY[r + 1] - oc.contentHeight - oc.box.iBottom - spacing; break;
        default:
            cy = (long long)y0 + oc.box.iTop + ((long long)height - oc.box.iTop - oc.box.iBottom - oc.contentHeight) / 2;
            break;
        }
        HtmlDrawCanvas(&box->vc, &oc.content, clampInt(x + oc.box.iLeft), clampInt(cy));
        // Erasing marks the cell as drawn; entries still in the map after the walk are cleaned up
        // by HtmlTableLayout. oc refers into this entry and is invalid from here on.
        cells.erase(found);
    }

    void finishRow(HtmlNode *rowNode, int r)
    {
        const int spacing = g.spacing;
        if (r >= g.nRow) return;
        // A row in which no cell ends may have left the next top unset or too small; this keeps
        // the tops from decreasing and carries the position across empty rows.
        aY[r + 1] = std::max(aY[r + 1], aY[r]);
        if (rowNode != nullptr && rowNode->index >= 0 && HtmlLayoutComputed(rowNode) != nullptr) {
            int rowWidth = spanWidth(0, g.nCol);
            int rowHeight = aY[r + 1] - aY[r] - spacing;
            HtmlDrawBox(&box->vc, spacing, aY[r], rowWidth, std::max(0, rowHeight), rowNode, 0, 0,
                        static_cast<HtmlDisplayItem *>(rowNode->boxItem));
            // An explicit row height can only enlarge the row: top 2, spacing 2 and height 60 move
            // the next top to 64 if the cells needed less. Percent heights are ignored here.
            if (!HtmlLayoutIsAuto(rowNode, CSS_PROPERTY_HEIGHT) && !HtmlLayoutIsPercent(rowNode, CSS_PROPERTY_HEIGHT)) {
                int h = HtmlLayoutLength(rowNode, CSS_PROPERTY_HEIGHT, 0, 0);
                if (h > rowHeight) aY[r + 1] = clampInt((long long)aY[r] + spacing + h);
            }
        }
        // Cells are drawn last because aY[r + 1] may still have grown above, and their height and
        // vertical alignment depend on it. drawCell changes cells but not ending, so the range
        // stays valid until it is erased.
        auto range = ending.equal_range(r + 1);
        for (auto e = range.first; e != range.second; ++e) drawCell(e->second, r);
        ending.erase(range.first, range.second);
    }
};

} // namespace

// The measuring passes run in every mode and in a fixed order: dimensions size the arrays,
// single-column cells fill them, and spanning cells then widen what is there. Only regular mode
// goes on to lay out and draw cells. Results go into box, whose width and height are raised, never
// lowered.
void HtmlTableLayout(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *table)
{
    HtmlWidget *w = ctx->w;
    HtmlComputed *tc = HtmlLayoutComputed(table);
    TableGrid g(ctx, table, tc != nullptr ? std::max(0, clampInt(tc->value[CSS_PROPERTY_BORDER_SPACING])) : 0,
                std::max(0, box->iContaining));
    const int spacing = g.spacing;
    const bool regular = ctx->mode == HTML_LAYOUT_REGULAR;

    /* 1: dimensions; 2: single-column cells; 3: cells spanning several
     * columns. */
    tableDimensions(g);
    singleColumnWidths(g);
    multiColumnWidths(g);

    /* 4, 5: the test modes report a width only. */
    const long long S = (long long)spacing * (g.nCol + 1);
    if (!regular) {
        // -1 stands for no usable width. A percentage counts as none here.
        int tableWidth = -1;
        if (!HtmlLayoutIsAuto(table, CSS_PROPERTY_WIDTH) && !HtmlLayoutIsPercent(table, CSS_PROPERTY_WIDTH))
            tableWidth = HtmlLayoutLength(table, CSS_PROPERTY_WIDTH, 0, -1);
        int width = HtmlTableTestWidth(ctx->mode == HTML_LAYOUT_MINTEST, spacing, g.available, tableWidth, g.aMin,
                                       g.aMax, g.aReqFinal);
        box->width = std::max(box->width, width);
        return;
    }

    /* 6: column widths, then cells and rows. */
    const int W = clampInt((long long)g.available - S);
    std::vector<int> aWidth;
    std::vector<std::vector<int>> stages;
    // The stages are needed only for the log, so null is passed when logging is off.
    HtmlTableColumnWidths(W, g.aMin, g.aMax, g.aReqFinal, aWidth, HtmlLayoutLogging(ctx, table) ? &stages : nullptr);
    logColumnWidths(ctx, table, W, g.aMin, g.aMax, g.aReqFinal, stages);

    TableRows rows(g, box, aWidth);
    HtmlTableIterate(
        w, table,
        [&](HtmlNode *cell, int col, int colspan, int row, int rowspan) {
            rows.layoutCell(cell, col, colspan, row, rowspan);
        },
        [&](HtmlNode *rowNode, int r) { rows.finishRow(rowNode, r); });
    // Cells that no finished row has drawn still hold a canvas, which has to be released here.
    for (auto &entry : rows.cells) HtmlDrawCleanup(w, &entry.second.content);
    // S is one spacing per column plus one, so widths 30 and 40 with spacing 2 give 6 + 70 = 76,
    // the same as the last entry of colX.
    long long total = S;
    for (int v : aWidth) total += v;
    box->width = std::max(box->width, clampInt(total));
    // The last top already includes the spacing under the final row, so nothing is added; a table
    // without rows contributes no height.
    box->height = std::max(box->height, g.nRow > 0 ? rows.aY[g.nRow] : 0);
    HtmlLayoutLog(ctx, table, "HtmlTableLayout() Content size is %dx%d", box->width, box->height);
}
