/*
 * htmltable.h -- table layout of a `display: table` box: the walk over row
 * groups, rows and cells (implicit ones included), and the layout that uses
 * the column-width arithmetic of htmltablecore.h.
 */
#ifndef JOVHTML_HTMLTABLE_H
#define JOVHTML_HTMLTABLE_H

#include <functional>

#include "html.h"

/* A cell of the walk: an element, or an implicit cell made of a run of
 * other children (node is then a temporary node with index -1, valid only
 * during the callback). */
using HtmlTableCellFn = std::function<void(HtmlNode *cell, int col, int colspan, int row, int rowspan)>;
using HtmlTableRowFn = std::function<void(HtmlNode *rowNode, int row)>;

/* Walks the table's rows and cells: header group first, footer group last,
 * implicit groups, rows and cells for runs of other children. The row
 * callback runs after each row, then with a null node for every row that
 * only row spans reach. */
void HtmlTableIterate(HtmlWidget *w, HtmlNode *table, const HtmlTableCellFn &cell, const HtmlTableRowFn &row);

#endif /* JOVHTML_HTMLTABLE_H */
