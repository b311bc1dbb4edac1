/*
 * htmllayout.h -- the layout engine: the styled document is laid out node
 * by node, each by one of thirteen layout kinds, into the widget's document
 * display list (htmldraw.h). Vertical margins collapse through a pending-
 * margin record carried down the tree, floats live in one float list per
 * block formatting context, min-/max-content widths come from the same code
 * run in two measuring modes, and results are cached per element.
 *
 * The kinds for inline content, tables, replaced, overflow and positioned
 * boxes and list markers are declared here and built in their own files.
 */
#ifndef JOVHTML_HTMLLAYOUT_H
#define JOVHTML_HTMLLAYOUT_H

#include "html.h"
#include "htmldraw.h"
#include "htmlfloat.h"

struct HtmlComputed;
struct HtmlInlineContext; /* inline content of one block (line boxes) */

/* Sentinels of computed lengths. */
constexpr int HTML_LAYOUT_AUTO = (int)0x80000002;
constexpr int HTML_LAYOUT_NONE = (int)0x80000003;
/* Every layout length and offset stays within +-HTML_LAYOUT_LIMIT px. */
constexpr int HTML_LAYOUT_LIMIT = 100000000;

/* Layout modes. */
enum : int { HTML_LAYOUT_REGULAR = 0, HTML_LAYOUT_MINTEST = 1, HTML_LAYOUT_MAXTEST = 2 };

/* An absolute or fixed box waiting to be placed against its containing
 * block; the marker item holds its static position. */
struct HtmlAbsolutePending {
    HtmlNode *node;
    HtmlDisplayItem *marker;
    HtmlAbsolutePending *next;
};

struct HtmlLayoutContext {
    HtmlWidget *w;
    Tcl_Interp *interp;
    HtmlComputed *implicitTable; /* computed values of implicit tables (made on first need) */
    int mode;                    /* HTML_LAYOUT_REGULAR / MINTEST / MAXTEST */
    HtmlAbsolutePending *absolute; /* entries allocated with new */
    HtmlAbsolutePending *fixed;
    int depth; /* nesting of normalFlowLayoutNode calls */
    /* List items (marker outside) and inline blocks being laid out: they
     * read the first line marker of their lists, so line boxes mark their
     * first line only while one is open. */
    int markerReaders;
};

/* Nodes nested deeper than this are not laid out: the recursion would
 * otherwise exhaust the stack on pathological documents. */
constexpr int HTML_LAYOUT_MAX_DEPTH = 2000;

/* The box a node's content is laid out into. */
struct HtmlLayoutBox {
    int iContaining;       /* containing width */
    int iContainingHeight; /* containing height, or HTML_LAYOUT_AUTO */
    int height;            /* grown to the bottom of each child */
    int width;             /* grown to the right edge of each child */
    HtmlCanvas vc;
};

struct HtmlNormalFlow;
struct HtmlMarginCallback {
    void (*callback)(HtmlNormalFlow *flow, HtmlMarginCallback *cb, int value);
    int *target;
    HtmlMarginCallback *next;
};

/* Pending margins of one block formatting context. */
struct HtmlNormalFlow {
    int iMaxMargin;
    int iMinMargin;
    int isValid;
    int nonegative;
    HtmlMarginCallback *callbacks;
    HtmlFloatList *floats;
};

struct HtmlMarginProperties {
    int margin_top, margin_left, margin_bottom, margin_right;
    int leftAuto, rightAuto, topAuto, bottomAuto;
};

/* Padding plus border width per side. */
struct HtmlBoxProperties {
    int iTop, iRight, iBottom, iLeft;
};

/* ---- layout kinds ---- */

enum class HtmlLayoutKind : int {
    KindTableComponent, KindTable, KindOverflow, KindBlock, KindBlockReplaced, KindFloat, KindFixed,
    KindAbsolute, KindInlineBlock, KindInlineReplaced, KindInline, KindText, KindNone
};
const char *HtmlLayoutKindName(HtmlLayoutKind kind);
HtmlLayoutKind HtmlLayoutKindOf(HtmlLayoutContext *ctx, HtmlNode *node);

/* Every kind operation: (context, box, node, &y, inline context, flow);
 * returns the number of following siblings consumed. */
typedef int (HtmlLayoutOperation)(HtmlLayoutContext *, HtmlLayoutBox *, HtmlNode *, int *, HtmlInlineContext *,
                                  HtmlNormalFlow *);
HtmlLayoutOperation normalFlowLayoutBlock;
HtmlLayoutOperation normalFlowLayoutFloat;
/* Built by the inline, table, replaced and positioned layers. */
HtmlLayoutOperation normalFlowLayoutTableComponent;
HtmlLayoutOperation normalFlowLayoutTable;
HtmlLayoutOperation normalFlowLayoutOverflow;
HtmlLayoutOperation normalFlowLayoutReplaced;
HtmlLayoutOperation normalFlowLayoutFixed;
HtmlLayoutOperation normalFlowLayoutAbsolute;
HtmlLayoutOperation normalFlowLayoutInlineBlock;
HtmlLayoutOperation normalFlowLayoutInlineReplaced;
HtmlLayoutOperation normalFlowLayoutInline;
HtmlLayoutOperation normalFlowLayoutText;

/* ---- the engine ---- */

/* Lays the whole document out into the widget's document list. */
void HtmlLayout(HtmlWidget *w);
int normalFlowLayoutNode(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *y,
                         HtmlInlineContext *inlineContext, HtmlNormalFlow *flow);
void normalFlowLayoutChildren(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *y,
                              HtmlInlineContext *inlineContext, HtmlNormalFlow *flow);
/* A block's content (its children) with the layout cache. */
void normalFlowLayout(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, HtmlNormalFlow *flow);
/* A box's content in a fresh block formatting context. */
void layoutBlockContent(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node);
/* min-/max-content width (either pointer may be null). */
void blockMinMaxWidth(HtmlLayoutContext *ctx, HtmlNode *node, int *pMin, int *pMax);
/* Draws the node's border box into `wrapped` with `content` inside. */
void wrapContent(HtmlLayoutContext *ctx, HtmlLayoutBox *wrapped, HtmlLayoutBox *content, HtmlNode *node);

void getMarginProperties(HtmlLayoutContext *ctx, HtmlNode *node, int containingWidth, HtmlMarginProperties *m);
void getBoxProperties(HtmlLayoutContext *ctx, HtmlNode *node, int containingWidth, HtmlBoxProperties *b);
int horizontalAlignOffset(HtmlNode *node, int leftAuto, int rightAuto, int leftover);
int resolveHeight(HtmlNode *node, int contentHeight, int containingHeight);
int HtmlNode_clampWidth(HtmlNode *node, int width, int containingWidth);
int HtmlNode_clampHeight(HtmlNode *node, int height, int containingHeight);
/* Clearance: y moved below the floats the node's `clear` names; consumes
 * the pending margins (see the implementation). */
int HtmlNode_clearance(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, HtmlNormalFlow *flow, int y);

void normalFlowMarginAdd(HtmlLayoutContext *ctx, HtmlNode *node, HtmlNormalFlow *flow, int margin);
void normalFlowMarginCollapse(HtmlLayoutContext *ctx, HtmlNode *node, HtmlNormalFlow *flow, int *y);
/* The collapsed value of the pending margins without collapsing them. */
int normalFlowMarginQuery(HtmlNormalFlow *flow);
void normalFlowCbAdd(HtmlNormalFlow *flow, HtmlMarginCallback *cb);
void normalFlowCbDelete(HtmlNormalFlow *flow, HtmlMarginCallback *cb);
/* The standard callback: stores the value into *target and unlinks. */
void normalFlowMarginCallback(HtmlNormalFlow *flow, HtmlMarginCallback *cb, int value);

/* The node's computed values (a text node's are its parent's). */
HtmlComputed *HtmlLayoutComputed(HtmlNode *node);
/* A length of the computed values resolved against `containing`
 * (percentages in hundredths); auto/none give `fallback`. */
int HtmlLayoutLength(HtmlNode *node, int property, int containing, int fallback);
bool HtmlLayoutIsAuto(HtmlNode *node, int property);
bool HtmlLayoutIsPercent(HtmlNode *node, int property);
/* Clamps to +-HTML_LAYOUT_LIMIT. */
int HtmlLayoutClamp(long long v);
/* Replaced node: a replacement window or a replacement image. */
bool HtmlLayoutIsReplaced(HtmlNode *node);
/* Writes a LAYOUTENGINE log line when logging is on, the context is in
 * regular mode and the node is a document node (node handle prepended). */
void HtmlLayoutLog(HtmlLayoutContext *ctx, HtmlNode *node, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
bool HtmlLayoutLogging(HtmlLayoutContext *ctx, HtmlNode *node);
void HtmlFloatListLog(HtmlLayoutContext *ctx, const char *message, HtmlNode *node, HtmlFloatList *list);

/* Per-element cache. */
void HtmlLayoutInvalidateCache(HtmlWidget *w, HtmlNode *node);

/* ---- the inline, table, replaced and positioned layers ---- */

HtmlInlineContext *HtmlInlineContextNew(HtmlLayoutContext *ctx, HtmlNode *node, int isSizeOnly, int textIndent);
void HtmlInlineContextCleanup(HtmlInlineContext *ic);
int HtmlInlineContextIsEmpty(HtmlInlineContext *ic);
struct HtmlInlineBorder;
HtmlInlineBorder *inlineBoxMetrics(HtmlLayoutContext *ctx, HtmlInlineContext *ic, HtmlNode *node);
void HtmlInlineContextPushBorder(HtmlInlineContext *ic, HtmlInlineBorder *border);
void HtmlInlineContextPopBorder(HtmlInlineContext *ic, HtmlInlineBorder *border);
void HtmlInlineContextAddBox(HtmlInlineContext *ic, HtmlNode *node, HtmlCanvas *canvas, int width, int height,
                             int offset);
/* Emits the due line boxes into `box` at *y. */
void normalFlowLineBoxes(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlInlineContext *ic, int force, int *y,
                         HtmlNormalFlow *flow);
void HtmlTableLayout(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *table);
/* The replaced content of a node wrapped into its border box (drawn into
 * box->vc, box->width/height set to the wrapped size). */
void layoutReplacedBox(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int containingWidth,
                       int containingHeight);
/* Lays out the marker of a list item into `canvas`; returns its width. */
int layoutListMarker(HtmlLayoutContext *ctx, HtmlNode *node, HtmlCanvas *canvas);
void drawAbsolute(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlCanvas *canvas, int correctionX,
                  int correctionY);

/* ---- widget side ---- */

/* Lays the document out; the list and document size go to the widget. */
void HtmlLayout_run(HtmlWidget *w);
/* Forgets the list (its items name nodes that may be going away); the next
 * query lays the document out again. */
void HtmlLayout_drop(HtmlWidget *w);
void HtmlLayout_free(HtmlWidget *w);
/* A node is being freed: its cache and remembered box go. */
void HtmlLayout_nodeFreed(HtmlWidget *w, HtmlNode *node);
/* A node's layout changed: its cache and its ancestors' go. */
void HtmlLayout_invalidateUp(HtmlWidget *w, HtmlNode *node);

/* Deferred lines (see HtmlWidget::lazyPartial). HtmlLazy_cut records a
 * cut point drawn into a list by the running layout; HtmlLazy_layoutDone
 * turns the cut points into lazyTop once the document list is made. */
bool HtmlLazy_allowed(HtmlWidget *w);
void HtmlLazy_cut(HtmlWidget *w, HtmlCanvas *canvas, int y);
void HtmlLazy_layoutDone(HtmlWidget *w);
/* Completes the list when it lacks lines above document y `bottom`
 * (LLONG_MAX: anywhere). */
void HtmlLazy_need(HtmlWidget *w, long long bottom);
/* Forgets the deferred state (the list is going). */
void HtmlLazy_forget(HtmlWidget *w);

#endif /* JOVHTML_HTMLLAYOUT_H */
