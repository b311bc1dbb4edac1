/*
 * htmllayout.cpp -- normal-flow block layout: widths with min/max limits,
 * auto-margin centring, padding and borders, heights, and vertical margins
 * collapsed through a pending-margin record carried down the tree. Each
 * block's border box becomes a BOX item of the document display list, which
 * `bbox` and `_primitives` read.
 */
#include <algorithm>
#include <climits>
#include <vector>

#include "htmlcomputed.h"
#include "htmlengine.h"
#include "htmllayout.h"

namespace {

// Turns computed styles into a list of border boxes and answers geometry queries from that list.
// HtmlLayout_run empties the list and starts at the root; layoutBlock sizes a node, reserves its
// item, recurses through layoutChildren and layoutNode, then fills the item in. One Flow record
// travels through the whole walk and holds the margins not yet turned into distance. Queries go
// through currentList, which first runs deferred work and lays out again if the list was dropped.
constexpr int SENTINEL_AUTO = (int)0x80000002;
constexpr int SENTINEL_NONE = (int)0x80000003;
// Both sentinels lie far below -1e8, so a clamped length can never be mistaken for auto or none.
constexpr int LIMIT = 100000000; /* every length and offset stays within +-1e8 px */

/* Percent bits of the length properties (same bits as the computed record). */
enum : unsigned {
    P_WIDTH = 0x1, P_MIN_WIDTH = 0x2, P_MAX_WIDTH = 0x4, P_HEIGHT = 0x8, P_MIN_HEIGHT = 0x10,
    P_MAX_HEIGHT = 0x20, P_MARGIN_TOP = 0x40, P_MARGIN_RIGHT = 0x80, P_MARGIN_BOTTOM = 0x100,
    P_MARGIN_LEFT = 0x200, P_PADDING_TOP = 0x400, P_PADDING_RIGHT = 0x800, P_PADDING_BOTTOM = 0x1000,
    P_PADDING_LEFT = 0x2000
};

// Callers add and multiply in long long and clamp afterwards, so intermediate results do not
// overflow int.
int clampInt(long long v) { return (int)std::max<long long>(-LIMIT, std::min<long long>(LIMIT, v)); }
int addc(int a, int b) { return clampInt((long long)a + b); }

} // namespace

struct HtmlDisplayItem {
    int x, y, width, height;
    HtmlNode *node;
};

struct HtmlDisplayList {
    // Items are in tree order, a parent before its descendants, because layoutBlock appends its
    // item before it recurses.
    std::vector<HtmlDisplayItem> items;
    // Tells an empty but current list from a dropped one; currentList lays out again only when
    // this is false.
    bool valid = false;
};

namespace {

// Pending vertical margins. The largest positive and the most negative margin are kept apart
// because collapsing adds the two: 20, 10 and -5 give 20 - 5 = 15. Each callback points at a
// yBorderOffset local in a layoutBlock call still in progress and receives the collapsed value.
struct Flow {
    int maxMargin = 0;
    int minMargin = 0;
    bool isValid = true;
    bool nonegative = false;
    std::vector<int *> callbacks;
};

struct Ctx {
    HtmlWidget *w;
    HtmlDisplayList *list;
};

const HtmlComputed *computedOf(HtmlNode *node)
{
    return node != nullptr ? static_cast<const HtmlComputed *>(node->computed) : nullptr;
}

/* A length against the containing size: percentages in hundredths of a
 * percent, auto (and none) as the given fallback. */
int resolve(const HtmlComputed *c, int property, unsigned bit, int containing, int fallback)
{
    int v = c->value[property];
    // The sentinel test must come before the percent arithmetic, which would treat the sentinel as
    // a number. For a percentage, 5000 means 50%, so against 800 the result is 800 * 5000 / 10000
    // = 400.
    if (v == SENTINEL_AUTO || v == SENTINEL_NONE) return fallback;
    if (c->percent & bit) return clampInt((long long)containing * v / 10000);
    return clampInt(v);
}

int borderWidth(const HtmlComputed *c, int style, int width)
{
    // A border with style none takes no room whatever its width says.
    return c->value[style] == CSS_CONST_NONE ? 0 : clampInt(std::max(0, c->value[width]));
}

void marginAdd(Flow &f, int m)
{
    if (!f.isValid) return;
    if (!f.nonegative || m >= 0) {
        f.maxMargin = std::max(f.maxMargin, m);
        f.minMargin = std::min(f.minMargin, m);
    }
}

void marginCollapse(Flow &f, int *y)
{
    // Settles the pending margins: their sum goes to each waiting callback and is added to *y,
    // then the record is reset so that the next margin starts a new group.
    int v = addc(f.maxMargin, f.minMargin);
    if (f.nonegative && v < 0) v = 0;
    for (int *target : f.callbacks) *target = v;
    f.callbacks.clear();
    *y = addc(*y, v);
    f.maxMargin = f.minMargin = 0;
    f.isValid = true;
    f.nonegative = false;
}

void removeCallback(Flow &f, int *target)
{
    // Does nothing if a collapse has already cleared the list, so the caller need not know whether
    // its offset was delivered.
    f.callbacks.erase(std::remove(f.callbacks.begin(), f.callbacks.end(), target), f.callbacks.end());
}

int clampWidth(const HtmlComputed *c, int containing, int width)
{
    int maxw = resolve(c, CSS_PROPERTY_MAX_WIDTH, P_MAX_WIDTH, containing, INT_MAX);
    int minw = resolve(c, CSS_PROPERTY_MIN_WIDTH, P_MIN_WIDTH, containing, 0);
    // The minimum is applied last and so wins a conflict: width 500 with maximum 300 and minimum
    // 400 gives 400.
    return std::max(std::min(width, maxw), minw);
}

int clampHeight(const HtmlComputed *c, int containingHeight, int height)
{
    bool known = containingHeight != SENTINEL_AUTO;
    int maxh = INT_MAX, minh = 0;
    // A percentage limit is ignored while the containing height is unknown; a plain length still
    // applies.
    if (c->value[CSS_PROPERTY_MAX_HEIGHT] != SENTINEL_NONE && (known || !(c->percent & P_MAX_HEIGHT)))
        maxh = resolve(c, CSS_PROPERTY_MAX_HEIGHT, P_MAX_HEIGHT, known ? containingHeight : 0, INT_MAX);
    if (known || !(c->percent & P_MIN_HEIGHT))
        minh = resolve(c, CSS_PROPERTY_MIN_HEIGHT, P_MIN_HEIGHT, known ? containingHeight : 0, 0);
    return std::max(std::min(height, maxh), minh);
}

/* The used height: auto gives the content height, a percentage needs a
 * known containing height. */
int resolveHeight(const HtmlComputed *c, int contentHeight, int containingHeight)
{
    int v = c->value[CSS_PROPERTY_HEIGHT];
    int h;
    if (v == SENTINEL_AUTO) {
        h = contentHeight;
    } else if (c->percent & P_HEIGHT) {
        // With an unknown containing height a percentage behaves like auto. A containing height of
        // zero gives zero.
        if (containingHeight == SENTINEL_AUTO) h = contentHeight;
        else if (containingHeight > 0) h = clampInt((long long)containingHeight * v / 10000);
        else h = containingHeight;
    } else {
        h = clampInt(v);
    }
    return clampHeight(c, containingHeight, h);
}

void layoutChildren(Ctx &ctx, HtmlNode *node, int cw, int ch, int ox, int oy, int *y, Flow &flow, int *boxW,
                    int *boxH);

/* Lays out one block at *y of its parent's content box, whose top-left
 * corner is (ox, oy) in document coordinates. */
void layoutBlock(Ctx &ctx, HtmlNode *node, int cw, int ch, int ox, int oy, int *y, Flow &flow, int *boxW,
                 int *boxH)
{
    const HtmlComputed *c = computedOf(node);
    if (c == nullptr) return;
    // Vertical margins and padding also take their percentages from the containing width cw, not
    // the height. Auto margins count as 0 here and are dealt with by the shift below.
    int mt = resolve(c, CSS_PROPERTY_MARGIN_TOP, P_MARGIN_TOP, cw, 0);
    int mb = resolve(c, CSS_PROPERTY_MARGIN_BOTTOM, P_MARGIN_BOTTOM, cw, 0);
    int ml = resolve(c, CSS_PROPERTY_MARGIN_LEFT, P_MARGIN_LEFT, cw, 0);
    int mr = resolve(c, CSS_PROPERTY_MARGIN_RIGHT, P_MARGIN_RIGHT, cw, 0);
    bool leftAuto = c->value[CSS_PROPERTY_MARGIN_LEFT] == SENTINEL_AUTO;
    bool rightAuto = c->value[CSS_PROPERTY_MARGIN_RIGHT] == SENTINEL_AUTO;
    // From here on pt, pb, pl and pr each mean padding plus border on that side.
    int pt = addc(resolve(c, CSS_PROPERTY_PADDING_TOP, P_PADDING_TOP, cw, 0),
                  borderWidth(c, CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_TOP_WIDTH));
    int pb = addc(resolve(c, CSS_PROPERTY_PADDING_BOTTOM, P_PADDING_BOTTOM, cw, 0),
                  borderWidth(c, CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_BOTTOM_WIDTH));
    int pl = addc(resolve(c, CSS_PROPERTY_PADDING_LEFT, P_PADDING_LEFT, cw, 0),
                  borderWidth(c, CSS_PROPERTY_BORDER_LEFT_STYLE, CSS_PROPERTY_BORDER_LEFT_WIDTH));
    int pr = addc(resolve(c, CSS_PROPERTY_PADDING_RIGHT, P_PADDING_RIGHT, cw, 0),
                  borderWidth(c, CSS_PROPERTY_BORDER_RIGHT_STYLE, CSS_PROPERTY_BORDER_RIGHT_WIDTH));
    int extra = clampInt((long long)ml + mr + pl + pr);

    int width;
    int wv = c->value[CSS_PROPERTY_WIDTH];
    // An auto width fills what margins, padding and borders leave: cw 800 with 10 of margin and 5
    // of padding on each side gives extra 30 and width 770.
    if (wv == SENTINEL_AUTO) width = addc(cw, -extra);
    else if (c->percent & P_WIDTH) width = clampInt((long long)cw * wv / 10000);
    else width = clampInt(wv);
    width = clampWidth(c, cw, width);

    int shift = 0;
    // Computed after the min/max clamp, so an auto width leaves room over only when a maximum cut
    // it down. With cw 800, auto side margins, 5 of padding on each side and a maximum of 600,
    // leftover is 190 and the shift 95. A box too wide for its container gives a negative leftover
    // and is not shifted.
    int leftover = clampInt((long long)cw - width - extra);
    if (leftover > 0) {
        if (leftAuto) {
            shift = rightAuto ? leftover / 2 : leftover;
        } else if (!rightAuto) {
            // With neither side margin auto, the parent's text-align can still move the block, but
            // only for the two special values tested here.
            const HtmlComputed *pc = computedOf(node->parent);
            int align = pc != nullptr ? pc->value[CSS_PROPERTY_TEXT_ALIGN] : 0;
            if (align == CSS_CONST_JOVHTML_CENTER) shift = leftover / 2;
            else if (align == CSS_CONST_JOVHTML_RIGHT) shift = leftover;
        }
    }

    /* Top margin: collapses now above a border or padding, else it may
     * collapse with the first child's, and the part of that collapse that
     * lands above this box's border edge comes back through the callback. */
    int yBorderOffset = 0;
    marginAdd(flow, mt);
    bool pushed = false;
    // Padding or a border separates this margin from the children's, and the root has nothing
    // above it to share with, so the margin settles at once. Otherwise it stays pending, and
    // yBorderOffset learns its final size once something below settles it.
    if (pt > 0 || node == ctx.w->root) {
        marginCollapse(flow, y);
    } else {
        flow.callbacks.push_back(&yBorderOffset);
        pushed = true;
    }
    int y0 = *y;
    int contentX = clampInt((long long)ox + shift + ml + pl);
    // Leaves out yBorderOffset, which is not known yet. Children that settle the shared margin
    // include it in their own y, so their positions are right without a later correction.
    int contentY = clampInt((long long)oy + y0 + pt);

    // The height children resolve percentages against. It stays unknown for an auto height, and
    // for a percentage whose own containing height is unknown or zero.
    int containingHeight = SENTINEL_AUTO;
    int hv = c->value[CSS_PROPERTY_HEIGHT];
    if (hv != SENTINEL_AUTO) {
        if (!(c->percent & P_HEIGHT)) containingHeight = clampInt(hv);
        else if (ch != SENTINEL_AUTO && ch > 0) containingHeight = clampInt((long long)ch * hv / 10000);
    }
    // Kept as an index because descendants append to the same vector and may reallocate it, which
    // would leave a pointer or reference dangling.
    size_t boxIndex = ctx.list->items.size();
    ctx.list->items.push_back({0, 0, 0, 0, node});
    int contentW = 0, contentH = 0, cy = 0;
    layoutChildren(ctx, node, width, containingHeight, contentX, contentY, &cy, flow, &contentW, &contentH);

    /* An empty box with a height of its own stops the pending margins:
     * they collapse above it. */
    if (contentH == 0 && resolveHeight(c, 0, ch) > 0) {
        int v = 0;
        marginCollapse(flow, &v);
        // Setting contentH to the same value as the offset makes the subtraction below give 0, so
        // the margin above the box is not counted as content.
        if (pushed) {
            yBorderOffset = v;
            contentH = v;
        }
    }
    // The callback holds the address of a local, so it must leave the shared record before this
    // call returns.
    if (pushed) removeCallback(flow, &yBorderOffset);

    // The content height includes the margin that ended up above this box and has to lose it. Say
    // this box has a 10 margin and no padding, and its first child a 20 margin and a 30 tall
    // bordered box: they collapse to 20, contentH is 50, and used is 50 - 20 = 30.
    int used = resolveHeight(c, std::max(0, addc(contentH, -yBorderOffset)), ch);
    if (pb > 0) {
        // Bottom padding or border keeps the children's last margins inside the box. The flag
        // stops a negative total from shrinking it, and the distance adds to the height only when
        // that is auto.
        flow.nonegative = true;
        int v = 0;
        marginCollapse(flow, &v);
        if (hv == SENTINEL_AUTO) used = clampHeight(c, ch, addc(used, v));
    }
    if (ctx.w->options.logcmd != nullptr) {
        Tcl_Obj *name = HtmlNode_command(ctx.w, node);
        HtmlWidget_log(ctx.w, "LAYOUTENGINE", "%s normalFlowLayoutBlock() -> content size: %dx%d (y-border-offset: %d)",
                       name != nullptr ? Tcl_GetString(name) : "", width, used, yBorderOffset);
    }

    HtmlDisplayItem &box = ctx.list->items[boxIndex];
    // The border box starts after the margin, so ml and shift count but pl does not.
    box.x = clampInt((long long)ox + shift + ml);
    box.y = clampInt((long long)oy + y0 + yBorderOffset);
    box.width = clampInt((long long)width + pl + pr);
    box.height = clampInt((long long)used + pt + pb);

    *y = clampInt((long long)y0 + pt + yBorderOffset + used + pb);
    *boxW = std::max(*boxW, clampInt((long long)shift + ml + pl + width + pr + mr));
    *boxH = std::max(*boxH, *y);
    // Left pending, so it collapses with the next sibling's top margin or passes out through a
    // parent that has no bottom padding or border.
    marginAdd(flow, mb);
}

void layoutNode(Ctx &ctx, HtmlNode *node, int cw, int ch, int ox, int oy, int *y, Flow &flow, int *boxW, int *boxH)
{
    if (node == nullptr || node->tag == Html_Text) return; /* inline content: not laid out yet */
    const HtmlComputed *c = computedOf(node);
    if (c == nullptr) return;
    int display = c->value[CSS_PROPERTY_DISPLAY];
    if (display == CSS_CONST_NONE) return;
    // The root is exempt: skipping it would leave the whole document without a box.
    if (c->value[CSS_PROPERTY_FLOAT] != CSS_CONST_NONE && node != ctx.w->root) return; /* floats: not yet */
    if (display == CSS_CONST_INLINE) {
        /* An inline element's block-level descendants still take part. */
        layoutChildren(ctx, node, cw, ch, ox, oy, y, flow, boxW, boxH);
        return;
    }
    layoutBlock(ctx, node, cw, ch, ox, oy, y, flow, boxW, boxH);
}

void layoutChildren(Ctx &ctx, HtmlNode *node, int cw, int ch, int ox, int oy, int *y, Flow &flow, int *boxW,
                    int *boxH)
{
    // The generated before and after nodes go through the same path as real children; layoutNode
    // ignores the null ones.
    layoutNode(ctx, node->before, cw, ch, ox, oy, y, flow, boxW, boxH);
    for (HtmlNode *child : node->children) layoutNode(ctx, child, cw, ch, ox, oy, y, flow, boxW, boxH);
    layoutNode(ctx, node->after, cw, ch, ox, oy, y, flow, boxW, boxH);
}

HtmlDisplayList *listOf(HtmlWidget *w)
{
    if (w->display == nullptr) w->display = new HtmlDisplayList;
    return w->display;
}

/* Queries read a current list: pending work first, then a fresh layout
 * when the list was dropped since. */
HtmlDisplayList *currentList(HtmlWidget *w)
{
    // Deferred work has to run before the list is looked at, since it may drop or rebuild the
    // list.
    HtmlWidget_forceDeferred(w);
    HtmlDisplayList *list = listOf(w);
    if (!list->valid && w->options.enablelayout && w->root != nullptr) HtmlLayout_run(w);
    return list;
}

} // namespace

void HtmlLayout_run(HtmlWidget *w)
{
    HtmlDisplayList *list = listOf(w);
    list->items.clear();
    list->valid = true;
    w->nodeBoxesValid = false;
    int width = Tk_Width(w->tkwin);
    int height = Tk_Height(w->tkwin);
    // Records the real window size, before the substitutions below replace it for this layout.
    w->layoutWidth = width;
    w->layoutHeight = height;
    // Tk reports a window that has not been sized yet as 1x1, so a tiny width gives way to the
    // configured one and a tiny height counts as unknown.
    if (width < 5 || w->options.forcewidth) width = w->options.width;
    int containingHeight = height < 5 ? SENTINEL_AUTO : height;
    HtmlWidget_log(w, "LAYOUTENGINE", "START");
    int docW = 0, docH = 0;
    if (w->root != nullptr) {
        Ctx ctx{w, list};
        Flow flow;
        int y = 0;
        layoutBlock(ctx, w->root, width, containingHeight, 0, 0, &y, flow, &docW, &docH);
        // Margins still pending after the root, such as its bottom margin, become part of the
        // document height here.
        marginCollapse(flow, &y);
        docH = std::max(docH, y);
    }
    // A descendant may stick out of its ancestors, for example by a fixed width larger than
    // theirs, so the canvas grows to cover each box.
    for (const HtmlDisplayItem &it : list->items) {
        docW = std::max(docW, clampInt((long long)it.x + it.width));
        docH = std::max(docH, clampInt((long long)it.y + it.height));
    }
    w->canvasWidth = std::max(0, docW);
    w->canvasHeight = std::max(0, docH);
    if (w->options.shrink) {
        Tk_GeometryRequest(w->tkwin, w->canvasWidth, w->canvasHeight);
        Tk_SetMinimumRequestSize(w->tkwin, w->canvasWidth, w->canvasHeight);
    }
}

void HtmlLayout_drop(HtmlWidget *w)
{
    // A widget that was never laid out has no list to clear. The list object itself is kept for
    // reuse.
    if (w->display == nullptr) return;
    w->display->items.clear();
    w->display->valid = false;
    w->nodeBoxesValid = false;
}

void HtmlLayout_free(HtmlWidget *w)
{
    delete w->display;
    // Cleared so that a second call is harmless and listOf makes a new list if one is needed
    // again.
    w->display = nullptr;
}

bool HtmlLayout_nodeBox(HtmlWidget *w, HtmlNode *node, int *x, int *y, int *width, int *height)
{
    HtmlDisplayList *list = currentList(w);
    bool found = false;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    for (const HtmlDisplayItem &it : list->items) {
        // A node may own several items, so the answer is the smallest rectangle around them.
        // Without any, the outputs are left untouched and false is returned.
        if (it.node != node) continue;
        int ix2 = clampInt((long long)it.x + it.width), iy2 = clampInt((long long)it.y + it.height);
        if (!found) {
            x1 = it.x, y1 = it.y, x2 = ix2, y2 = iy2;
            found = true;
        } else {
            x1 = std::min(x1, it.x), y1 = std::min(y1, it.y), x2 = std::max(x2, ix2), y2 = std::max(y2, iy2);
        }
    }
    if (!found) return false;
    *x = x1, *y = y1, *width = x2 - x1, *height = y2 - y1;
    return true;
}

int HtmlWidget_cmdBbox(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2 && objc != 3) {
        Tcl_WrongNumArgs(w->interp, 2, objv, "?NODE-HANDLE?");
        return TCL_ERROR;
    }
    if (objc == 2) {
        // Called for its effect alone: it brings the canvas size up to date before the size is
        // read.
        currentList(w);
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("0 0 %d %d", w->canvasWidth, w->canvasHeight));
        return TCL_OK;
    }
    HtmlNode *node = HtmlWidget_nodeFromName(w, objv[2]);
    if (node == nullptr) return TCL_ERROR;
    int x, y, width, height;
    Tcl_ResetResult(w->interp);
    // A node without a box is not an error: the result stays reset and the command returns TCL_OK.
    if (HtmlLayout_nodeBox(w, node, &x, &y, &width, &height) && width >= 0)
        Tcl_SetObjResult(w->interp, Tcl_ObjPrintf("%d %d %d %d", x, y, x + width, y + height));
    return TCL_OK;
}

int HtmlWidget_cmdPrimitives(HtmlWidget *w, int, Tcl_Obj *const[])
{
    HtmlDisplayList *list = currentList(w);
    Tcl_Obj *result = Tcl_NewListObj(0, nullptr);
    for (const HtmlDisplayItem &it : list->items) {
        Tcl_Obj *name = HtmlNode_command(w, it.node);
        Tcl_Obj *e[6] = {Tcl_NewStringObj("draw_box", -1), Tcl_NewIntObj(it.x), Tcl_NewIntObj(it.y),
                         Tcl_NewIntObj(it.width), Tcl_NewIntObj(it.height),
                         name != nullptr ? name : Tcl_NewObj()};
        Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(6, e));
    }
    Tcl_SetObjResult(w->interp, result);
    return TCL_OK;
}
