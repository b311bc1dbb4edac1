/*
 * htmlengine.cpp -- the widget's style, layout and drawing steps as the
 * deferred run sees them. Block layout fills the display list; nothing is
 * painted yet: a repair paints the window background only, and the viewport
 * moves the document window.
 */
#include "htmlengine.h"
#include "htmltags.h"
#include "htmlstyle.h"
#include "htmlcomputed.h"
#include "htmllayout.h"
#include "htmlreplace.h"
#include "htmlhit.h"

// Passes the widget core's calls on to the layout, style, computed-value and drawing code, mostly
// one call each, and keeps no state of its own: everything hangs off the widget. Detaching,
// freeing or editing a node drops the display list and then invalidates the cached layouts from
// that node upwards, so that the next layout starts from current data. Both a layout and a
// viewport change end by placing windows.
void HtmlEngine_init(HtmlWidget *w) { HtmlStyle_init(w); }
void HtmlEngine_destroy(HtmlWidget *w)
{
    HtmlLayout_free(w);
    HtmlStyle_destroy(w);
    HtmlComputed_freeState(w);
}

void HtmlEngine_restack(HtmlWidget *w)
{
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
     * cached lists of the node and its ancestors. */
    HtmlLayout_drop(w);
    HtmlLayout_invalidateUp(w, node);
    HtmlLayout_nodeFreed(w, node);
    HtmlEngine_dropInlineStyle(node);
    HtmlComputed_free(node);
}

void HtmlEngine_layout(HtmlWidget *w)
{
    HtmlLayout_run(w);
    HtmlLayout_placeWindows(w);
}
void HtmlEngine_clearCanvas(HtmlWidget *w)
{
    // Dropping the list does not touch the canvas size, so the size is zeroed separately.
    HtmlLayout_drop(w);
    w->canvasWidth = 0;
    w->canvasHeight = 0;
}

void HtmlEngine_takeSnapshot(HtmlWidget *w)
{
    // While a snapshot is held, further calls do nothing, so passNumber goes up once per held
    // snapshot however many changes ask for one.
    if (!w->snapshotHeld) {
        w->snapshotHeld = true;
        w->passNumber++;
    }
}

void HtmlEngine_emptySnapshot(HtmlWidget *w) { HtmlEngine_takeSnapshot(w); }
void HtmlEngine_compareSnapshot(HtmlWidget *) {}

bool HtmlEngine_nodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height)
{
    HtmlDrawNodeBox(w, node, x, y, width, height);
    // One positive dimension is enough: a 200x0 box counts, a 0x0 box is reported as none.
    return *width > 0 || *height > 0;
}

void HtmlEngine_repair(HtmlWidget *, int, int, int, int) {}

void HtmlEngine_setViewport(HtmlWidget *w, int x, int y)
{
    // The scroll offsets are stored before windows are placed again. The document window moves the
    // opposite way to the scroll: y = 120 puts it at -120.
    w->scrollX = x;
    w->scrollY = y;
    Tk_MoveWindow(w->docwin, -x, -y);
    HtmlLayout_placeWindows(w);
}

bool HtmlEngine_fixedContent(HtmlWidget *w) { return w->computed != nullptr && w->computed->fixedContent; }

void HtmlEngine_nodeDetached(HtmlWidget *w, HtmlNode *node)
{
    HtmlLayout_drop(w);
    HtmlLayout_invalidateUp(w, node);
}
void HtmlEngine_textChanged(HtmlWidget *w, HtmlNode *node)
{
    HtmlLayout_drop(w);
    HtmlLayout_invalidateUp(w, node);
}
void HtmlEngine_nodeScrolled(HtmlWidget *, HtmlNode *) {}

HtmlNode *HtmlEngine_stackingNode(HtmlWidget *w, HtmlNode *node)
{
    HtmlStackingContext *record = node != nullptr ? node->stacking : nullptr;
    // A node without a stacking record, or a null node, falls back to the root. The root itself
    // gets null, which ends an upward walk.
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
