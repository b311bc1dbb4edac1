/*
 * htmlengine.cpp -- the widget's style, layout and drawing steps as the
 * deferred run sees them. Block layout fills the display list; painting,
 * snapshots, repairs and the viewport are the painter's (htmlpaint.cpp).
 */
#include "htmlengine.h"
#include "htmltags.h"
#include "htmlstyle.h"
#include "htmlcomputed.h"
#include "htmllayout.h"
#include "htmlreplace.h"
#include "htmlhit.h"
#include "htmlpaint.h"

// Passes the widget core's requests on to the style, layout, drawing and painting layers, mostly
// as single calls, and fixes the order where one request needs several. Tree edits share one path:
// snapshot the picture, drop the document list, then invalidate cached layout from the node
// upwards, so the next layout rebuilds what the edit touched. Nothing is kept here; all state
// lives in the widget and its nodes.
void HtmlEngine_init(HtmlWidget *w) { HtmlStyle_init(w); }
void HtmlEngine_destroy(HtmlWidget *w)
{
    // Lists go first because their items hold counted references to fonts and computed values,
    // which the style and computed layers must still be able to take back.
    HtmlLayout_free(w);
    HtmlDraw_destroy(w);
    HtmlStyle_destroy(w);
    HtmlComputed_freeState(w);
}

void HtmlEngine_restack(HtmlWidget *w)
{
    // The computed state may be absent, in which case there is no stacking order to sort.
    if (w->computed != nullptr) HtmlStacking_sort(&w->computed->stacking);
}
void HtmlEngine_dropTextMap(HtmlWidget *w) { HtmlText_dropMap(w); }

void HtmlEngine_clearNodeCaches(HtmlWidget *w, HtmlNode *node)
{
    HtmlLayoutInvalidateCache(w, node);
    HtmlComputed_free(node);
}
void HtmlEngine_clearLayoutCache(HtmlWidget *w, HtmlNode *node) { HtmlLayoutInvalidateCache(w, node); }
void HtmlEngine_freeNodeData(HtmlWidget *w, HtmlNode *node)
{
    /* Lists that may hold items of the node go: the document list and the
     * cached lists of the node and its ancestors (the snapshot keeps what
     * was on screen). */
    HtmlPaint_takeSnapshot(w);
    HtmlLayout_drop(w);
    HtmlLayout_invalidateUp(w, node);
    HtmlLayout_nodeFreed(w, node);
    HtmlEngine_dropInlineStyle(node);
    HtmlComputed_free(node);
}

void HtmlEngine_layout(HtmlWidget *w)
{
    HtmlLayout_run(w);
}
void HtmlEngine_clearCanvas(HtmlWidget *w)
{
    // Unlike the edit paths, this drops the snapshot as well, so no earlier picture is left to
    // compare with, and the canvas size returns to 0 by 0.
    HtmlLayout_drop(w);
    HtmlPaint_dropSnapshot(w);
    w->canvasWidth = 0;
    w->canvasHeight = 0;
}

void HtmlEngine_takeSnapshot(HtmlWidget *w) { HtmlPaint_takeSnapshot(w); }
void HtmlEngine_emptySnapshot(HtmlWidget *w) { HtmlPaint_emptySnapshot(w); }
void HtmlEngine_compareSnapshot(HtmlWidget *w) { HtmlPaint_compareSnapshot(w); }

bool HtmlEngine_nodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height)
{
    HtmlDrawNodeBox(w, node, x, y, width, height);
    // One positive side is enough: a box 100 wide and 0 high counts, 0 by 0 does not. The outputs
    // are read back here, so width and height must not be null.
    return *width > 0 || *height > 0;
}

void HtmlEngine_repair(HtmlWidget *w, int x, int y, int width, int height)
{
    HtmlDrawRepair(w, x, y, width, height, true);
}

void HtmlEngine_setViewport(HtmlWidget *w, int x, int y) { HtmlDrawSetViewport(w, x, y); }

bool HtmlEngine_fixedContent(HtmlWidget *w) { return w->computed != nullptr && w->computed->fixedContent; }

void HtmlEngine_nodeDetached(HtmlWidget *w, HtmlNode *node)
{
    // The snapshot has to come before the drop, which discards the list it is taken from.
    HtmlPaint_takeSnapshot(w);
    HtmlLayout_drop(w);
    HtmlLayout_invalidateUp(w, node);
}
void HtmlEngine_textChanged(HtmlWidget *w, HtmlNode *node)
{
    HtmlPaint_takeSnapshot(w);
    HtmlLayout_drop(w);
    HtmlLayout_invalidateUp(w, node);
}
void HtmlEngine_nodeScrolled(HtmlWidget *w, HtmlNode *node) { HtmlDrawDamageNodeBoxes(w, node); }

HtmlNode *HtmlEngine_stackingNode(HtmlWidget *w, HtmlNode *node)
{
    HtmlStackingContext *record = node != nullptr ? node->stacking : nullptr;
    // A null node or one without a record falls back to the root, while the root itself answers
    // null on both paths.
    if (record == nullptr) return node == w->root ? nullptr : w->root;
    return node == w->root ? nullptr : record->node;
}


bool HtmlEngine_textBox(HtmlWidget *w, HtmlNode *from, int fromIndex, HtmlNode *to, int toIndex, int *x1, int *y1,
                        int *x2, int *y2)
{
    return HtmlDrawTextRangeBox(w, from, fromIndex, to, toIndex, x1, y1, x2, y2);
}

void HtmlEngine_damageTextRange(HtmlWidget *w, HtmlNode *from, int fromIndex, HtmlNode *to, int toIndex)
{
    HtmlDrawDamageTextRange(w, from, fromIndex, to, toIndex);
}

int HtmlEngine_nodeTop(HtmlWidget *w, HtmlNode *node) { return HtmlDrawNodeTop(w, node); }

int HtmlEngine_nodesAt(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    return HtmlDrawNodeAt(w, w->interp, objc, objv);
}
