/*
 * htmlhit.cpp -- hit-testing and node geometry over the document display
 * list: `node X Y` (every node under a point, ordered by stacking), `node
 * -index X Y` (the text position nearest a point), `bbox` with its per-node
 * cache, node boxes for damage, text-range boxes and their damage, node tops
 * for `yview NODE` and overflow rectangles. Painting is elsewhere; nothing
 * here changes the list.
 *
 * One walk serves every query: the display list's shared walk (ORIGIN
 * offsets, the fixed marker, a vertical window that skips whole ORIGIN
 * blocks) with the full stack of open overflow regions, so an item inside
 * nested regions is moved by every region's scroll offset and clipped by
 * every region's visible rectangle, as it appears on screen.
 */
#include "htmlhit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "htmlcomputed.h"
#include "htmldraw.h"
#include "htmllayout.h"
#include "htmlstacking.h"

namespace {

constexpr int LIMIT = 100000000;
int clampInt(long long v) { return (int)std::max<long long>(-LIMIT, std::min<long long>(LIMIT, v)); }

/* A rectangle, right and bottom exclusive. */
struct Rect {
    long long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool contains(long long x, long long y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
    bool empty() const { return x2 <= x1 || y2 <= y1; }
    Rect intersect(const Rect &o) const
    {
        return Rect{std::max(x1, o.x1), std::max(y1, o.y1), std::min(x2, o.x2), std::min(y2, o.y2)};
    }
};

/* An open overflow region as the walk sees it. */
struct Clip {
    HtmlDisplayItem *item;
    long long scrollX, scrollY; /* this region's and every enclosing region's scroll offsets */
    Rect visible;               /* on screen: moved by the enclosing offsets, clipped by them */
};

/* One item of the walk: its origin, its rectangle on screen (the list's
 * rectangle moved by the scroll offsets of the regions it lies in) and the
 * innermost open region (null outside any). For an OVERFLOW item the region
 * is its own. */
struct Visit {
    HtmlDisplayItem *item;
    int originX, originY;
    Rect rect;
    const Clip *clip;
};

using Step = HtmlWalkStep;

/* Pending style and layout first; a list dropped since (node edits) is laid
 * out again, so queries always read a current list. */
void currentList(HtmlWidget *w)
{
    HtmlWidget_forceDeferred(w);
    /* A query from a callback of the layout reads the list as it stands
     * (HtmlLayout does not nest). */
    if (w->deleted) return;
    if (!w->canvasValid && w->options.enablelayout && w->root != nullptr) HtmlLayout_run(w);
}

/* currentList with every line of the list made: what the queries that
 * read items ask for. */
void completeList(HtmlWidget *w)
{
    currentList(w);
    if (!w->deleted) {
        HtmlLazy_need(w, LLONG_MAX);
    }
}

/*
 * Walks the document list. With ymin and ymax both negative every item is
 * visited; otherwise only items whose on-screen rectangle meets [ymin, ymax),
 * and ORIGIN blocks outside it are skipped whole (not inside a vertically
 * scrolled region, where the stored block box is not where it shows). The
 * visitor returns Stop to end the walk, SkipRegion (for an OVERFLOW item)
 * to pass over the region's items.
 */
template <typename F> void walkList(HtmlWidget *w, int ymin, int ymax, F &&visit)
{
    HtmlCanvas *canvas = w->canvas;
    if (canvas == nullptr || canvas->first == nullptr) return;
    struct Visitor {
        F &visit;
        const bool window;
        const long long ymin, ymax;
        std::vector<Clip> clips;

        bool skipBlock(long long top, long long bottom, long long sy) const
        {
            return window && sy == 0 && (bottom < ymin || top >= ymax);
        }
        Step openRegion(HtmlDisplayItem *item, const HtmlWalkAt &at)
        {
            HtmlNodeScroll *s = item->node != nullptr ? item->node->scroll : nullptr;
            Clip c{item, at.scrollX + (s != nullptr ? s->x : 0), at.scrollY + (s != nullptr ? s->y : 0), {}};
            long long x = at.originX + item->x - at.scrollX, y = at.originY + item->y - at.scrollY;
            c.visible = Rect{x, y, x + item->v.width, y + item->v.height};
            if (!clips.empty()) c.visible = c.visible.intersect(clips.back().visible);
            clips.push_back(c);
            Visit v{item, clampInt(at.originX), clampInt(at.originY), Rect{x, y, x + item->v.width, y + item->v.height},
                    &clips.back()};
            return visit(v);
        }
        void closeRegion(HtmlDisplayItem *) { clips.pop_back(); }
        Step item(HtmlDisplayItem *item, const HtmlWalkAt &at)
        {
            if (item->type < HTML_ITEM_TEXT || item->type > HTML_ITEM_WINDOW) return Step::Next;
            int ox = clampInt(at.originX), oy = clampInt(at.originY);
            int x, y, iw, ih;
            HtmlDrawItemGeometry(item, ox, oy, &x, &y, &iw, &ih);
            const long long sx = at.scrollX, sy = at.scrollY;
            Rect r{x - sx, y - sy, (long long)x + iw - sx, (long long)y + ih - sy};
            if (window && (r.y2 < ymin || r.y1 >= ymax)) return Step::Next;
            Visit v{item, ox, oy, r, clips.empty() ? nullptr : &clips.back()};
            return visit(v);
        }
    } visitor{visit, !(ymin < 0 && ymax < 0), ymin, ymax, {}};
    HtmlDrawWalk(canvas, w->scrollX, w->scrollY, visitor);
}

bool isAncestorOrSelf(const HtmlNode *ancestor, const HtmlNode *node)
{
    for (const HtmlNode *n = node; n != nullptr; n = n->parent) {
        if (n == ancestor) return true;
    }
    return false;
}

/* Generated content (:before, :after and their text) answers for the element
 * that owns it: scripts have no handles for it. */
HtmlNode *ownerNode(HtmlNode *node)
{
    while (node != nullptr && node->parent != nullptr &&
           (node->parent->before == node || node->parent->after == node || node->index == -1)) {
        node = node->parent;
    }
    return node;
}

bool inDocument(HtmlWidget *w, const HtmlNode *node)
{
    if (node == nullptr || w->root == nullptr) return false;
    const HtmlNode *n = node;
    while (n->parent != nullptr) n = n->parent;
    return n == w->root;
}

HtmlComputed *computedOf(HtmlNode *node)
{
    HtmlNode *e = node != nullptr && node->isText() ? node->parent : node;
    return e != nullptr ? static_cast<HtmlComputed *>(e->computed) : nullptr;
}

bool isVisible(HtmlNode *node)
{
    HtmlComputed *c = computedOf(node);
    return c != nullptr && c->value[CSS_PROPERTY_VISIBILITY] == CSS_CONST_VISIBLE;
}

/* Block paint-order number of the node's stacking context. */
int paintOrder(HtmlNode *node)
{
    HtmlNode *e = node != nullptr && node->isText() ? node->parent : node;
    HtmlStackingContext *s = e != nullptr ? HtmlStacking_of(e) : nullptr;
    return s != nullptr ? s->iBlock : 0;
}

/* The nearest ancestor-or-self element (a text node's parent for text) that
 * is a table cell, floats or is positioned; null for the document flow. */
HtmlNode *containingBlock(HtmlNode *node)
{
    for (HtmlNode *n = node != nullptr && node->isText() ? node->parent : node; n != nullptr; n = n->parent) {
        auto *c = static_cast<HtmlComputed *>(n->computed);
        if (c == nullptr) continue;
        if (c->value[CSS_PROPERTY_DISPLAY] == CSS_CONST_TABLE_CELL || c->value[CSS_PROPERTY_FLOAT] != CSS_CONST_NONE ||
            c->value[CSS_PROPERTY_POSITION] != CSS_CONST_STATIC) {
            return n;
        }
    }
    return nullptr;
}

Tk_Font tkFontOf(const HtmlDisplayItem *item)
{
    return item->t.font != nullptr ? item->t.font->tkfont : nullptr;
}

int textWidth(const HtmlDisplayItem *item, const char *text, int bytes)
{
    Tk_Font font = tkFontOf(item);
    if (font == nullptr || bytes <= 0) return 0;
    return Tk_TextWidth(font, text, bytes);
}

int clampIndex(const HtmlNode *node, int index)
{
    int n = node != nullptr ? (int)node->text.size() : 0;
    return std::max(0, std::min(index, n));
}

/* ---- node X Y ---- */

/* The innermost nodes under the point: an ancestor of a member adds
 * nothing, a descendant replaces its ancestors. */
struct HitSet {
    std::vector<HtmlNode *> nodes;
    void offer(HtmlNode *node)
    {
        for (HtmlNode *n : nodes) {
            if (isAncestorOrSelf(node, n)) return;
        }
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [&](HtmlNode *n) { return isAncestorOrSelf(n, node); }),
                    nodes.end());
        nodes.push_back(node);
    }
};

int nodesAtPoint(HtmlWidget *w, Tcl_Interp *interp, int x, int y)
{
    HitSet set;
    walkList(w, y - 1 < 0 ? 0 : y - 1, y + 1, [&](const Visit &v) {
        if (v.item->type == HTML_ITEM_OVERFLOW) return Step::Next;
        if (!v.rect.contains(x, y)) return Step::Next;
        if (v.clip != nullptr && !v.clip->visible.contains(x, y)) return Step::Next;
        HtmlNode *node = ownerNode(v.item->node);
        if (!inDocument(w, node) || !isVisible(node)) return Step::Next;
        set.offer(node);
        return Step::Next;
    });
    std::stable_sort(set.nodes.begin(), set.nodes.end(),
                     [](HtmlNode *a, HtmlNode *b) { return paintOrder(a) < paintOrder(b); });
    if (set.nodes.size() == 1) {
        Tcl_SetObjResult(interp, HtmlNode_command(w, set.nodes[0]));
    } else {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (HtmlNode *n : set.nodes) Tcl_ListObjAppendElement(nullptr, list, HtmlNode_command(w, n));
        Tcl_SetObjResult(interp, list);
    }
    return TCL_OK;
}

/* ---- node -index X Y ---- */

struct IndexQuery {
    HtmlWidget *w;
    long long x, y;
    HtmlDisplayItem *candidate = nullptr;
    long long candidateX = 0;
    HtmlNode *candidateBlock = nullptr;
    bool hit = false;
    long long hitX = 0; /* left edge of the hit item on screen */
};

Step indexVisit(IndexQuery &q, const Visit &v)
{
    HtmlDisplayItem *item = v.item;
    if (item->type != HTML_ITEM_TEXT || item->t.iIndex < 0) return Step::Next;
    HtmlNode *node = item->node;
    if (node == nullptr || !node->isText() || !inDocument(q.w, node) || node->index < 0) return Step::Next;
    const Rect &r = v.rect;
    if (v.clip != nullptr && r.intersect(v.clip->visible).empty()) return Step::Next;
    if (r.y1 > q.y) return Step::Next; /* below the point */
    bool inClip = v.clip == nullptr || v.clip->visible.contains(q.x, q.y);
    if (r.contains(q.x, q.y) && inClip) {
        q.candidate = item;
        q.hit = true;
        q.hitX = r.x1;
        return Step::Stop;
    }
    HtmlNode *block = containingBlock(node);
    if (q.x >= r.x1 && q.x < r.x2 && q.y >= r.y2) {
        q.candidate = item;
        q.candidateX = r.x1;
        q.candidateBlock = block;
    } else if (r.x2 <= q.x && q.y >= r.y1 && q.y < r.y2) {
        if (q.candidate == nullptr || r.x1 > q.candidateX) {
            q.candidate = item;
            q.candidateX = r.x1;
            q.candidateBlock = block;
        }
    } else if (q.candidate != nullptr && block == q.candidateBlock) {
        q.candidate = item;
        q.candidateX = r.x1;
    }
    return Step::Next;
}

int indexAtPoint(HtmlWidget *w, Tcl_Interp *interp, int x, int y)
{
    IndexQuery q{w, x, y};
    /* Near the point first, then from the viewport's top, then from the
     * document's top. */
    const int tops[3] = {std::max(0, y - 100), std::max(0, std::min(y, w->scrollY)), 0};
    for (int top : tops) {
        walkList(w, top, y + 1, [&](const Visit &v) { return indexVisit(q, v); });
        if (q.candidate != nullptr) break;
    }
    Tcl_ResetResult(interp);
    if (q.candidate == nullptr) return TCL_OK;
    HtmlDisplayItem *item = q.candidate;
    int length = 0;
    const char *text = HtmlDrawItemText(item, &length);
    int index = item->t.iIndex;
    if (q.hit) {
        int fits = 0;
        Tk_Font font = tkFontOf(item);
        if (font != nullptr && length > 0) {
            int pixels = (int)std::min<long long>(INT_MAX, q.x - q.hitX);
            fits = Tk_MeasureChars(font, text, length, pixels, 0, &pixels);
        }
        index += std::max(0, std::min(fits, length));
    } else {
        index += length;
    }
    index = clampIndex(item->node, index);
    Tcl_Obj *pair[2] = {HtmlNode_command(w, item->node), Tcl_NewIntObj(index)};
    Tcl_SetObjResult(interp, Tcl_NewListObj(2, pair));
    return TCL_OK;
}

/* ---- bbox cache ---- */

void fillNodeBoxes(HtmlWidget *w)
{
    if (w->nodeBoxesValid) return;
    if (w->root != nullptr) {
        HtmlWalkTree(w, w->root, [](HtmlWidget *, HtmlNode *n, void *) {
            n->bboxX1 = n->bboxY1 = 0;
            n->bboxX2 = n->bboxY2 = -1;
            return (int)HTML_WALK_DESCEND;
        }, nullptr);
    }
    walkList(w, -1, -1, [&](const Visit &v) {
        if (v.item->type != HTML_ITEM_TEXT && v.item->type != HTML_ITEM_BOX) return Step::Next;
        HtmlNode *n = v.item->node;
        if (n == nullptr) return Step::Next;
        const Rect &r = v.rect;
        if (n->bboxX2 < n->bboxX1) {
            n->bboxX1 = clampInt(r.x1), n->bboxY1 = clampInt(r.y1);
            n->bboxX2 = clampInt(r.x2), n->bboxY2 = clampInt(r.y2);
        } else {
            n->bboxX1 = std::min(n->bboxX1, clampInt(r.x1)), n->bboxY1 = std::min(n->bboxY1, clampInt(r.y1));
            n->bboxX2 = std::max(n->bboxX2, clampInt(r.x2)), n->bboxY2 = std::max(n->bboxY2, clampInt(r.y2));
        }
        return Step::Next;
    });
    w->nodeBoxesValid = true;
}

/* ---- text ranges ---- */

struct RangeBox {
    bool found = false;
    Rect box;
    void add(const Rect &r)
    {
        if (!found) {
            box = r;
            found = true;
        } else {
            box = Rect{std::min(box.x1, r.x1), std::min(box.y1, r.y1), std::max(box.x2, r.x2), std::max(box.y2, r.y2)};
        }
    }
};

/* Union of the text items between two positions; ymin/ymax as walkList. */
RangeBox textRange(HtmlWidget *w, HtmlNode *from, int fromIndex, HtmlNode *to, int toIndex, int ymin, int ymax)
{
    RangeBox out;
    if (from == nullptr || to == nullptr || !inDocument(w, from) || !inDocument(w, to)) return out;
    HtmlWidget_assignIndices(w);
    fromIndex = clampIndex(from, fromIndex);
    toIndex = clampIndex(to, toIndex);
    if (from->index > to->index || (from == to && fromIndex > toIndex)) {
        std::swap(from, to);
        std::swap(fromIndex, toIndex);
    }
    walkList(w, ymin, ymax, [&](const Visit &v) {
        HtmlDisplayItem *item = v.item;
        if (item->type != HTML_ITEM_TEXT || item->t.iIndex < 0 || item->node == nullptr) return Step::Next;
        HtmlNode *node = item->node;
        if (node->index < from->index || node->index > to->index || node->index < 0) return Step::Next;
        int length = 0;
        const char *text = HtmlDrawItemText(item, &length);
        const int start = item->t.iIndex, end = start + length;
        if (node == from && end < fromIndex) return Step::Next;
        if (node == to && start > toIndex) return Step::Next;
        Rect r = v.rect;
        const long long left = r.x1;
        if (node == from && fromIndex > start) r.x1 = left + textWidth(item, text, std::min(fromIndex - start, length));
        if (node == to && toIndex < end) {
            /* Up to and including the character at the last offset. */
            int upTo = (int)(Tcl_UtfNext(text + (toIndex - start)) - text);
            if (upTo < length) r.x2 = left + textWidth(item, text, upTo);
        }
        out.add(r);
        return Step::Next;
    });
    return out;
}

} // namespace

int HtmlDrawNodeAt(HtmlWidget *w, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc == 2) {
        Tcl_SetObjResult(interp, w->root != nullptr ? HtmlNode_command(w, w->root) : Tcl_NewObj());
        return TCL_OK;
    }
    bool index = objc == 5 && strcmp(Tcl_GetString(objv[2]), "-index") == 0;
    if (objc != 4 && !index) {
        Tcl_WrongNumArgs(interp, 2, objv, "?-index ?X Y??");
        return TCL_ERROR;
    }
    int x, y;
    if (Tcl_GetIntFromObj(interp, objv[objc - 2], &x) != TCL_OK || Tcl_GetIntFromObj(interp, objv[objc - 1], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    completeList(w);
    Tcl_ResetResult(interp);
    if (w->deleted) return TCL_OK;
    x = clampInt((long long)x + w->scrollX);
    y = clampInt((long long)y + w->scrollY);
    return index ? indexAtPoint(w, interp, x, y) : nodesAtPoint(w, interp, x, y);
}

int HtmlDrawBboxCmd(HtmlWidget *w, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?NODE-HANDLE?");
        return TCL_ERROR;
    }
    HtmlNode *node = nullptr;
    if (objc == 3) {
        Tcl_ResetResult(interp);
        node = HtmlWidget_nodeFromName(w, objv[2]);
        if (node == nullptr) return TCL_ERROR;
    }
    /* The document's extent is right with deferred lines too. */
    if (node == nullptr) {
        currentList(w);
    } else {
        completeList(w);
    }
    Tcl_ResetResult(interp);
    if (w->deleted) return TCL_OK;
    if (node == nullptr) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("0 0 %d %d", w->canvasWidth, w->canvasHeight));
        return TCL_OK;
    }
    if (!inDocument(w, node)) return TCL_OK;
    fillNodeBoxes(w);
    if (node->bboxX2 >= node->bboxX1) {
        Tcl_SetObjResult(interp,
                         Tcl_ObjPrintf("%d %d %d %d", node->bboxX1, node->bboxY1, node->bboxX2, node->bboxY2));
    }
    return TCL_OK;
}

void HtmlDrawNodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height)
{
    *x = *y = *width = *height = 0;
    completeList(w);
    if (w->deleted || node == nullptr) return;
    RangeBox box;
    walkList(w, -1, -1, [&](const Visit &v) {
        HtmlNode *n = v.item->node;
        if (v.item->type == HTML_ITEM_OVERFLOW) {
            if (n == nullptr || !isAncestorOrSelf(node, n)) return Step::Next;
            box.add(v.clip->visible);
            return Step::SkipRegion;
        }
        if (n == nullptr || !isAncestorOrSelf(node, n)) return Step::Next;
        if (v.item->type == HTML_ITEM_WINDOW) return Step::Next; /* geometry has no node for windows */
        Rect r = v.rect;
        if (v.clip != nullptr) r = r.intersect(v.clip->visible);
        if (!r.empty()) box.add(r);
        return Step::Next;
    });
    if (!box.found || box.box.empty()) return;
    *x = clampInt(box.box.x1);
    *y = clampInt(box.box.y1);
    *width = clampInt(box.box.x2 - box.box.x1);
    *height = clampInt(box.box.y2 - box.box.y1);
}

bool HtmlDrawTextRangeBox(HtmlWidget *w, HtmlNode *fromNode, int fromIndex, HtmlNode *toNode, int toIndex, int *x1,
                          int *y1, int *x2, int *y2)
{
    completeList(w);
    if (w->deleted) return false;
    RangeBox r = textRange(w, fromNode, fromIndex, toNode, toIndex, -1, -1);
    if (!r.found) return false;
    *x1 = clampInt(r.box.x1), *y1 = clampInt(r.box.y1), *x2 = clampInt(r.box.x2), *y2 = clampInt(r.box.y2);
    return true;
}

void HtmlDrawDamageTextRange(HtmlWidget *w, HtmlNode *fromNode, int fromIndex, HtmlNode *toNode, int toIndex)
{
    completeList(w);
    if (w->deleted) return;
    int top = std::max(0, w->scrollY);
    RangeBox r = textRange(w, fromNode, fromIndex, toNode, toIndex, top, clampInt((long long)top + Tk_Height(w->tkwin)));
    if (!r.found || r.box.empty()) return;
    HtmlWidget_damageArea(w, clampInt(r.box.x1 - w->scrollX), clampInt(r.box.y1 - w->scrollY),
                          clampInt(r.box.x2 - r.box.x1), clampInt(r.box.y2 - r.box.y1));
}

int HtmlDrawNodeTop(HtmlWidget *w, HtmlNode *node)
{
    completeList(w);
    if (w->deleted || node == nullptr) return 0;
    HtmlWidget_assignIndices(w);
    int top = 0, best = INT_MIN;
    walkList(w, -1, -1, [&](const Visit &v) {
        HtmlNode *n = v.item->node;
        if (v.item->type == HTML_ITEM_OVERFLOW || n == nullptr) return Step::Next;
        if (n == node && v.item->type == HTML_ITEM_BOX) {
            top = clampInt(v.rect.y1);
            return Step::Stop;
        }
        if (n->index >= 0 && n->index <= node->index && n->index >= best) {
            best = n->index;
            top = clampInt(v.rect.y1);
        }
        return Step::Next;
    });
    return top;
}

void HtmlDrawOverflowRect(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height)
{
    completeList(w);
    if (w->deleted || node == nullptr) return;
    walkList(w, -1, -1, [&](const Visit &v) {
        if (v.item->type != HTML_ITEM_OVERFLOW || v.item->node != node) return Step::Next;
        const Rect &r = v.clip->visible;
        *x = clampInt(r.x1);
        *y = clampInt(r.y1);
        *width = clampInt(std::max(0LL, r.x2 - r.x1));
        *height = clampInt(std::max(0LL, r.y2 - r.y1));
        return Step::Stop;
    });
}

int HtmlWidget_cmdBbox(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    return HtmlDrawBboxCmd(w, w->interp, objc, objv);
}
