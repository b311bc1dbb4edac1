/*
 * htmltablecore.h -- the arithmetic of table layout: span attributes with
 * their caps, the placement of cells in the row/column grid, the spreading
 * of multi-column cells over their columns and the staged column-width
 * algorithm. Pure code: the table layout in htmltable.cpp walks the nodes and
 * lays the cells out, the unit tests drive these directly.
 */
#ifndef JOVHTML_HTMLTABLECORE_H
#define JOVHTML_HTMLTABLECORE_H

#include <string>
#include <vector>

/* Spans beyond these would let one attribute allocate without bound. */
constexpr int HTML_TABLE_MAX_COLSPAN = 1000;
constexpr int HTML_TABLE_MAX_ROWSPAN = 65534;
/* Columns of one table: cells beyond are dropped, spans are cut at it, so
 * that many wide cells cannot make the per-column arrays unbounded. */
constexpr int HTML_TABLE_MAX_COLUMNS = 100000;

enum class HtmlColumnWidthKind { Auto, Pixels, Percent };
struct HtmlColumnWidth {
    HtmlColumnWidthKind kind = HtmlColumnWidthKind::Auto;
    int pixels = 0;
    double percent = 0;
};

/* A colspan/rowspan attribute value: leading decimal digits, below 1 (or
 * missing) counts 1, capped at `cap`. */
int HtmlTableSpan(const char *value, int cap);

/* Places cells row by row: a cell goes to the first column at or after the
 * current one whose next colspan columns are free of row spans from above. */
struct HtmlTableGrid {
    std::vector<int> coveredUntil; /* per column: first row no longer covered by a span from above */
    int column = 0;
    int row = 0;
    int maxRow = -1; /* highest row reached by a cell (row + rowspan - 1) */
    /* Returns the cell's column and advances past it; *colspan is cut at
     * the column limit. -1 when no column is left (the cell is dropped). */
    int place(int *colspan, int rowspan);
    /* Ends the current row: the next row starts at column 0. */
    void endRow();
};

/* Spreads a cell spanning columns [col, col + n) whose min/max widths
 * already include its padding and borders. aReqWidth holds the single-column
 * requests; aReqFinal receives percentages shared out by a percent cell. */
void HtmlTableMultiSpan(int col, int n, int cellMin, int cellMax, const HtmlColumnWidth &cellReq,
                        std::vector<int> &aMinWidth, std::vector<int> &aMaxWidth,
                        const std::vector<HtmlColumnWidth> &aReqWidth, std::vector<HtmlColumnWidth> &aReqFinal);

/* The seven stages of the column widths for the available width W. When
 * `stages` is given it receives the widths after each stage (7 rows). */
void HtmlTableColumnWidths(int W, const std::vector<int> &aMinWidth, const std::vector<int> &aMaxWidth,
                           const std::vector<HtmlColumnWidth> &aReq, std::vector<int> &aWidth,
                           std::vector<std::vector<int>> *stages);

/* The width a table reports in the two test modes (min-content when
 * `minMode`), spacing S = border-spacing x (nCol + 1) included. tableWidth
 * is the table's `width` as a length, or negative. */
int HtmlTableTestWidth(bool minMode, int spacing, int available, int tableWidth, const std::vector<int> &aMinWidth,
                       const std::vector<int> &aMaxWidth, const std::vector<HtmlColumnWidth> &aReq);

#endif /* JOVHTML_HTMLTABLECORE_H */
