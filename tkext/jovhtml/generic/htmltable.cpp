/*
 * htmltable.cpp -- the table walk over the document tree. Runs of children
 * that are not rows or cells become implicit rows and cells; a temporary
 * node stands for an implicit cell while its callback runs.
 */
#include "htmltable.h"

#include <memory>
#include <vector>

#include "htmlcomputed.h"
#include "htmltablecore.h"

namespace {

// Gives 0 for null, for text and for an element that has no computed style. The walks compare the
// result with table keywords, so such nodes match none of them and go into the runs that become
// implicit rows and cells.
int displayOf(HtmlNode *node)
{
    if (node == nullptr || node->isText()) return 0;
    const HtmlComputed *c = static_cast<const HtmlComputed *>(node->computed);
    return c != nullptr ? c->value[CSS_PROPERTY_DISPLAY] : 0;
}

/* A text node holding only white space. */
bool isBlankText(HtmlNode *node)
{
    if (!node->isText()) return false;
    for (const HtmlTextToken &t : node->tokens)
        if (t.kind == HtmlTokenKind::Text && t.length > 0) return false;
    return true;
}

const char *attributeOf(HtmlNode *node, const char *name)
{
    for (const auto &a : node->attributes)
        if (a.first == name) return a.second.c_str();
    return nullptr;
}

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
        int c = grid.place(colspan, rowspan);
        cell(node, c, colspan, r, rowspan);
    }

    // The temporary node lives in this stack frame, so a callback must not keep its address. The
    // children still name their real parent as parent, not this node.
    void implicitCell(const std::vector<HtmlNode *> &run)
    {
        HtmlNode temp;
        temp.index = -1;
        temp.tag = Html_Unknown;
        temp.name = "";
        temp.parent = nullptr;
        temp.children = run;
        int r = grid.row;
        int c = grid.place(1, 1);
        cell(&temp, c, 1, r, 1);
        temp.children.clear(); /* the run stays owned by its real parent */
    }

    // The callback runs before grid.endRow, so it is told the number of the row just filled. A
    // null node stands for a row without an element.
    void endRow(HtmlNode *node)
    {
        row(node, grid.row);
        grid.endRow();
    }

    /* A row: cells, and runs of other children as implicit cells. */
    void rowNode(HtmlNode *node, const std::vector<HtmlNode *> &children)
    {
        // For children td, text, span, td the cells are the first td, one implicit cell with text
        // and span, then the last td. The run has to be flushed before the next real cell, or
        // columns would be placed out of order. Blank text and display:none children neither join
        // nor split a run.
        std::vector<HtmlNode *> run;
        for (HtmlNode *child : children) {
            if (displayOf(child) == CSS_CONST_TABLE_CELL) {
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
                if (!run.empty()) rowNode(nullptr, run), run.clear();
                rowNode(child, child->children);
            } else if (!(child->isText() && isBlankText(child))) {
                run.push_back(child);
            }
        }
        if (!run.empty()) rowNode(nullptr, run);
    }

    // The first loop picks the first header and the first footer group, the second walks the rest,
    // so the header's rows come first and the footer's last wherever they stand in the source. The
    // closing loop ends empty rows until the grid is past maxRow.
    void run()
    {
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

void HtmlTableIterate(HtmlWidget *w, HtmlNode *table, const HtmlTableCellFn &cell, const HtmlTableRowFn &row)
{
    // The walk holds only references to the callbacks, which is enough because it finishes before
    // this returns. The cell callbacks of a row come before its row callback.
    Walk walk{w, table, cell, row, {}};
    walk.run();
}
