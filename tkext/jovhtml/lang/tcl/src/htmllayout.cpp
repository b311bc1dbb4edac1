/*
 * htmllayout.cpp -- the normal-flow layout engine: kind dispatch, pending
 * margins with their callbacks, BLOCK and FLOAT layout, border boxes, the
 * min-/max-content measuring modes, the per-element layout cache, and the
 * top-level pass that fills the widget's document display list. `bbox` and
 * `_primitives` read that list.
 */
#include "htmllayout.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "htmlcomputed.h"
#include "htmlengine.h"
#include "htmlpaint.h"
#include "htmltags.h"
#include "jovsal/texttable.hpp"

namespace {

/* A list the cache keeps: settled (it owes no moves), so its box and its
 * chain are all there is to keep, and a cache entry per layout mode of
 * every block stays small. */
struct KeptList {
    // Six plain values stand in for a whole canvas. The two item pointers hold the entry's
    // reference to the list, so a filled KeptList must be given back through dropKept and not
    // simply overwritten.
    int left = 0, right = 0, top = 0, bottom = 0;
    HtmlDisplayItem *first = nullptr;
    HtmlDisplayItem *last = nullptr;

    // Rebuilds a working canvas around the kept pointers. It takes no new reference, so the result
    // is a view for one call: either copied by HtmlDrawCopyCanvas or handed to HtmlDrawCleanup.
    HtmlCanvas canvas() const
    {
        HtmlCanvas c;
        c.left = left, c.right = right, c.top = top, c.bottom = bottom;
        c.first = first, c.last = last;
        /* Where the block's start and end stand is not kept (the list
         * that drew it moved them): any move may clamp, until
         * HtmlDrawCopyCanvas puts the block back at 0. */
        c.lowX = c.lowY = INT_MIN;
        c.highX = c.highY = INT_MAX;
        return c;
    }
};

void dropKept(HtmlWidget *w, KeptList *kept)
{
    // The reset that follows the cleanup leaves null pointers behind, so dropping the same list
    // twice, or an entry that was never filled, only cleans up an empty canvas.
    HtmlCanvas c = kept->canvas();
    HtmlDrawCleanup(w, &c);
    *kept = KeptList{};
}

/* One cached result per layout mode. */
struct CacheEntry {
    // The four incoming values and the three below are the key that entryMatches compares. The
    // outgoing ones and the size are the result that a hit puts back into the flow and the box.
    int maxIn, minIn, validIn, nonegIn; /* incoming margin state */
    int containing;
    int floatLeft, floatRight;          /* float edges at the top of the box */
    int maxOut, minOut, validOut, nonegOut;
    int width, height;
    KeptList vc;
    int marginCollapse; /* value reported through the callbacks, or auto */
    bool unmarked;      /* laid out with no marker reader open: no line markers */
};

} // namespace

// One record per node, made by cacheOf and deleted by HtmlLayoutInvalidateCache. `entry` is
// indexed by the context's mode, so the modes use bits 1, 2 and 4 of `flags` and the two measured
// widths can take 8 and 16.
struct HtmlLayoutCache {
    int flags = 0; /* 1 << mode: entry valid; 8 min width, 16 max width valid */
    CacheEntry entry[3] = {};
    int minWidth = 0, maxWidth = 0;
};

namespace {

constexpr int CACHE_MIN_VALID = 8;
constexpr int CACHE_MAX_VALID = 16;

// Maps a property to its bit in HtmlComputed::percent. A property without a bit gives 0, so the
// callers' mask test fails and the value is read as a plain length. A percentage is stored in
// hundredths: 50% is 5000, and 400 * 5000 / 10000 gives 200.
unsigned percentBit(int property)
{
    switch (property) {
    case CSS_PROPERTY_WIDTH: return 0x1;
    case CSS_PROPERTY_MIN_WIDTH: return 0x2;
    case CSS_PROPERTY_MAX_WIDTH: return 0x4;
    case CSS_PROPERTY_HEIGHT: return 0x8;
    case CSS_PROPERTY_MIN_HEIGHT: return 0x10;
    case CSS_PROPERTY_MAX_HEIGHT: return 0x20;
    case CSS_PROPERTY_MARGIN_TOP: return 0x40;
    case CSS_PROPERTY_MARGIN_RIGHT: return 0x80;
    case CSS_PROPERTY_MARGIN_BOTTOM: return 0x100;
    case CSS_PROPERTY_MARGIN_LEFT: return 0x200;
    case CSS_PROPERTY_PADDING_TOP: return 0x400;
    case CSS_PROPERTY_PADDING_RIGHT: return 0x800;
    case CSS_PROPERTY_PADDING_BOTTOM: return 0x1000;
    case CSS_PROPERTY_PADDING_LEFT: return 0x2000;
    case CSS_PROPERTY_TOP: return 0x1000000;
    case CSS_PROPERTY_BOTTOM: return 0x2000000;
    case CSS_PROPERTY_RIGHT: return 0x4000000;
    case CSS_PROPERTY_LEFT: return 0x8000000;
    case CSS_PROPERTY_TEXT_INDENT: return 0x10000000;
    default: return 0;
    }
}

int clampInt(long long v) { return HtmlLayoutClamp(v); }
// Adds in long long before clamping, so two ints near the edge of their range cannot overflow on
// the way.
int addc(int a, int b) { return clampInt((long long)a + b); }

bool testMode(const HtmlLayoutContext *ctx) { return ctx->mode != HTML_LAYOUT_REGULAR; }

// A node without computed values gives 0, and a text node gives its parent's value, since
// HtmlLayoutComputed looks up the parent for text.
int value(HtmlNode *node, int property)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    return c != nullptr ? c->value[property] : 0;
}

HtmlLayoutCache *cacheOf(HtmlNode *node)
{
    // Creates the record on first use. Code that only wants to look should read node->layoutCache
    // itself, as normalFlowLayout does, so that no empty record is made.
    if (node->layoutCache == nullptr) node->layoutCache = new HtmlLayoutCache;
    return static_cast<HtmlLayoutCache *>(node->layoutCache);
}

std::string nodeHandle(HtmlLayoutContext *ctx, HtmlNode *node)
{
    Tcl_Obj *name = node != nullptr ? HtmlNode_command(ctx->w, node) : nullptr;
    return name != nullptr ? Tcl_GetString(name) : "";
}

// `collapse` means that open line boxes are flushed before a node of this kind is laid out, and
// `clearance` that its `clear` property is applied first. normalFlowLayoutNode indexes these rows
// by the enum value, so a new kind needs its row at the matching position.
struct KindRow {
    std::string_view name;
    bool collapse;
    bool clearance;
};

/* The kinds in HtmlLayoutKind order, as texts and flags (no addresses for
 * the loader to rewrite at start); kindOperation gives each its function. */
constexpr auto kKindRows = [] {
    return std::to_array<KindRow>({
        {"TABLE_COMPONENT", false, false},
        {"TABLE", true, true},
        {"OVERFLOW", true, true},
        {"BLOCK", true, true},
        {"BLOCK_REPLACED", true, true},
        {"FLOAT", false, false},
        {"FIXED", false, false},
        {"ABSOLUTE", false, false},
        {"INLINE_BLOCK", false, false},
        {"INLINE_REPLACED", false, false},
        {"INLINE", false, false},
        {"TEXT", false, false},
        {"NONE", false, false},
    });
};
constexpr auto kKindNames = jov::makeTextTable(kKindRows, [](const KindRow &row) { return row.name; });
constexpr auto kKindCollapse = jov::mapRows(kKindRows, [](const KindRow &row) { return row.collapse; });
constexpr auto kKindClearance = jov::mapRows(kKindRows, [](const KindRow &row) { return row.clearance; });

/* The operation of a kind; null for KindNone. */
HtmlLayoutOperation *kindOperation(HtmlLayoutKind kind)
{
    // Kept apart from the row table, so a new kind must be added in both places. The caller treats
    // null as nothing to lay out and nothing consumed.
    switch (kind) {
    case HtmlLayoutKind::KindTableComponent: return normalFlowLayoutTableComponent;
    case HtmlLayoutKind::KindTable: return normalFlowLayoutTable;
    case HtmlLayoutKind::KindOverflow: return normalFlowLayoutOverflow;
    case HtmlLayoutKind::KindBlock: return normalFlowLayoutBlock;
    case HtmlLayoutKind::KindBlockReplaced: return normalFlowLayoutReplaced;
    case HtmlLayoutKind::KindFloat: return normalFlowLayoutFloat;
    case HtmlLayoutKind::KindFixed: return normalFlowLayoutFixed;
    case HtmlLayoutKind::KindAbsolute: return normalFlowLayoutAbsolute;
    case HtmlLayoutKind::KindInlineBlock: return normalFlowLayoutInlineBlock;
    case HtmlLayoutKind::KindInlineReplaced: return normalFlowLayoutInlineReplaced;
    case HtmlLayoutKind::KindInline: return normalFlowLayoutInline;
    case HtmlLayoutKind::KindText: return normalFlowLayoutText;
    case HtmlLayoutKind::KindNone: return nullptr;
    }
    return nullptr;
}

} // namespace

/* ---- helpers shared by every kind ---- */

int HtmlLayoutClamp(long long v)
{
    // Takes a long long so that callers can form sums and products of several ints first and
    // narrow once. Results stay within HTML_LAYOUT_LIMIT on either side of zero.
    return (int)std::max<long long>(-HTML_LAYOUT_LIMIT, std::min<long long>(HTML_LAYOUT_LIMIT, v));
}

HtmlComputed *HtmlLayoutComputed(HtmlNode *node)
{
    if (node == nullptr) return nullptr;
    // Text has no style of its own here and borrows its parent's. Code that reads box properties
    // must therefore test isText() itself, or a text node would seem to have its parent's margins,
    // padding and borders.
    if (node->isText()) node = node->parent;
    return node != nullptr ? static_cast<HtmlComputed *>(node->computed) : nullptr;
}

bool HtmlLayoutIsAuto(HtmlNode *node, int property)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    return c != nullptr && c->value[property] == HTML_LAYOUT_AUTO;
}

bool HtmlLayoutIsPercent(HtmlNode *node, int property)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    return c != nullptr && (c->percent & percentBit(property)) != 0;
}

int HtmlLayoutLength(HtmlNode *node, int property, int containing, int fallback)
{
    // Resolves one length to pixels. The special values tested below, and a node without computed
    // values, give the caller's fallback, so INT_MAX can stand for no maximum and 0 for no
    // minimum. A percentage is taken of `containing`: 2500 (25%) of 640 gives 160.
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return fallback;
    int v = c->value[property];
    if (v == HTML_LAYOUT_AUTO || v == HTML_LAYOUT_NONE || v == (int)0x80000004) return fallback;
    if (c->percent & percentBit(property)) return clampInt((long long)containing * v / 10000);
    return clampInt(v);
}

bool HtmlLayoutIsReplaced(HtmlNode *node)
{
    if (node == nullptr || node->isText()) return false;
    // Either an embedded window or a non-empty replacement image makes a node replaced. A text
    // node is ruled out first, since it would otherwise pick up its parent's replacement image
    // through HtmlLayoutComputed.
    if (node->replacement != nullptr && node->replacement->win != nullptr) return true;
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return false;
    auto it = c->image.find(CSS_PROPERTY_JOVHTML_REPLACEMENT_IMAGE);
    return it != c->image.end() && !it->second.empty();
}

bool HtmlLayoutLogging(HtmlLayoutContext *ctx, HtmlNode *node)
{
    // The measuring modes stay silent, so the trace holds only the regular pass. Callers with
    // costly arguments ask this first and skip building strings when no log command is set.
    return ctx->w->options.logcmd != nullptr && ctx->mode == HTML_LAYOUT_REGULAR && node != nullptr &&
           node->index >= 0;
}

void HtmlLayoutLog(HtmlLayoutContext *ctx, HtmlNode *node, const char *format, ...)
{
    if (!HtmlLayoutLogging(ctx, node)) return;
    va_list ap;
    va_start(ap, format);
    char *text = nullptr;
    // vasprintf allocates the text, which is freed after logging. The result is tested before
    // `text` is used, because a failed call leaves nothing valid to print or free.
    int n = vasprintf(&text, format, ap);
    va_end(ap);
    if (n < 0 || text == nullptr) return;
    HtmlWidget_log(ctx->w, "LAYOUTENGINE", "%s %s", nodeHandle(ctx, node).c_str(), text);
    free(text);
}

void HtmlFloatListLog(HtmlLayoutContext *ctx, const char *message, HtmlNode *node, HtmlFloatList *list)
{
    if (!HtmlLayoutLogging(ctx, node) || list == nullptr) return;
    std::string t;
    char buffer[160];
    // The list stores coordinates relative to its own origin, which HtmlFloatListNormalize moves.
    // Subtracting the origin here shows the edges as the block being laid out sees them.
    snprintf(buffer, sizeof buffer, "<p>Origin point is (%lld, %lld).</p>", list->originX, list->originY);
    t += buffer;
    t += "<table><tr><th>Left<th>Top (y)<th>Right<th>isTop";
    for (size_t i = 0; i < list->count; i++) {
        const HtmlFloatListEntry *e = &list->entries[i];
        std::string l = e->hasLeft ? std::to_string(e->left - list->originX) : "N/A";
        std::string r = e->hasRight ? std::to_string(e->right - list->originX) : "N/A";
        snprintf(buffer, sizeof buffer, "<tr><td>%s<td>%lld<td>%s<td>%d", l.c_str(), e->y - list->originY, r.c_str(),
                 e->isTop ? 1 : 0);
        t += buffer;
    }
    snprintf(buffer, sizeof buffer, "<tr><td>N/A<td>%lld<td>N/A</table>", list->yEnd - list->originY);
    t += buffer;
    HtmlWidget_log(ctx->w, "LAYOUTENGINE", "%s %s %s", nodeHandle(ctx, node).c_str(), message, t.c_str());
}

void getMarginProperties(HtmlLayoutContext *ctx, HtmlNode *node, int containingWidth, HtmlMarginProperties *m)
{
    *m = HtmlMarginProperties{};
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr || node->isText()) return;
    // Table cells and rows have no margins, so the zeroed result stands for them, as it does for
    // text and for a node without computed values.
    int d = value(node, CSS_PROPERTY_DISPLAY);
    if (d == CSS_CONST_TABLE_CELL || d == CSS_CONST_TABLE_ROW) return;
    // An auto margin counts as 0 and sets its flag, which horizontalAlignOffset uses later.
    // Percentages, the vertical ones too, are taken of the containing width: 1000 (10%) of 500
    // gives 50. While measuring they count as 0, since the containing width is then only a probe
    // value. Negative margins pass through.
    auto one = [&](int property, int *out, int *isAuto) {
        int v = c->value[property];
        *isAuto = v == HTML_LAYOUT_AUTO;
        if (*isAuto) *out = 0;
        else if (c->percent & percentBit(property)) *out = testMode(ctx) ? 0 : clampInt((long long)containingWidth * v / 10000);
        else *out = clampInt(v);
    };
    one(CSS_PROPERTY_MARGIN_TOP, &m->margin_top, &m->topAuto);
    one(CSS_PROPERTY_MARGIN_LEFT, &m->margin_left, &m->leftAuto);
    one(CSS_PROPERTY_MARGIN_BOTTOM, &m->margin_bottom, &m->bottomAuto);
    one(CSS_PROPERTY_MARGIN_RIGHT, &m->margin_right, &m->rightAuto);
}

void getBoxProperties(HtmlLayoutContext *ctx, HtmlNode *node, int containingWidth, HtmlBoxProperties *b)
{
    *b = HtmlBoxProperties{};
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr || node->isText()) return;
    // Padding percentages refer to the containing width on all four sides and drop to 0 while
    // measuring, as margins do. A negative fixed padding is raised to 0.
    auto padding = [&](int property) {
        int v = c->value[property];
        if (c->percent & percentBit(property)) return testMode(ctx) ? 0 : clampInt((long long)containingWidth * v / 10000);
        return clampInt(std::max(0, v));
    };
    // A border takes up room only when its style is not `none`, so a width set without a style
    // adds nothing to the box.
    auto border = [&](int style, int width) {
        return c->value[style] == CSS_CONST_NONE ? 0 : clampInt(std::max(0, c->value[width]));
    };
    // Each of the four results is padding plus border for one side. Code that needs the padding
    // box, such as wrapContent for positioned children, has to take the border off again.
    b->iTop = addc(padding(CSS_PROPERTY_PADDING_TOP), border(CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_TOP_WIDTH));
    b->iRight = addc(padding(CSS_PROPERTY_PADDING_RIGHT),
                     border(CSS_PROPERTY_BORDER_RIGHT_STYLE, CSS_PROPERTY_BORDER_RIGHT_WIDTH));
    b->iBottom = addc(padding(CSS_PROPERTY_PADDING_BOTTOM),
                      border(CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_BOTTOM_WIDTH));
    b->iLeft = addc(padding(CSS_PROPERTY_PADDING_LEFT),
                    border(CSS_PROPERTY_BORDER_LEFT_STYLE, CSS_PROPERTY_BORDER_LEFT_WIDTH));
}

int horizontalAlignOffset(HtmlNode *node, int leftAuto, int rightAuto, int leftover)
{
    // Gives the extra left shift of a box narrower than its container. With 100 pixels left over,
    // two auto margins give 50, an auto left margin alone 100, an auto right margin alone 0. With
    // no auto margin, the parent's jovhtml center or right alignment gives 50 or 100. A box that
    // fills or overflows its container is not moved.
    if (leftover <= 0) return 0;
    if (leftAuto) return rightAuto ? leftover / 2 : leftover;
    if (rightAuto) return 0;
    int align = node != nullptr && node->parent != nullptr ? value(node->parent, CSS_PROPERTY_TEXT_ALIGN) : 0;
    if (align == CSS_CONST_JOVHTML_CENTER) return leftover / 2;
    if (align == CSS_CONST_JOVHTML_RIGHT) return leftover;
    return 0;
}

int HtmlNode_clampWidth(HtmlNode *node, int width, int containingWidth)
{
    // The minimum is applied last and so wins over a smaller maximum: width 300 with max 200 and
    // min 250 becomes 200, then 250.
    int maxw = HtmlLayoutLength(node, CSS_PROPERTY_MAX_WIDTH, containingWidth, INT_MAX);
    int minw = HtmlLayoutLength(node, CSS_PROPERTY_MIN_WIDTH, containingWidth, 0);
    return std::max(std::min(width, maxw), minw);
}

int HtmlNode_clampHeight(HtmlNode *node, int height, int containingHeight)
{
    // A percentage limit means nothing against an auto containing height, so it is skipped and the
    // open limits INT_MAX and 0 stay. Fixed limits apply either way. As with widths, the minimum
    // wins.
    bool known = containingHeight != HTML_LAYOUT_AUTO;
    int maxh = INT_MAX, minh = 0;
    if (known || !HtmlLayoutIsPercent(node, CSS_PROPERTY_MAX_HEIGHT))
        maxh = HtmlLayoutLength(node, CSS_PROPERTY_MAX_HEIGHT, known ? containingHeight : 0, INT_MAX);
    if (known || !HtmlLayoutIsPercent(node, CSS_PROPERTY_MIN_HEIGHT))
        minh = HtmlLayoutLength(node, CSS_PROPERTY_MIN_HEIGHT, known ? containingHeight : 0, 0);
    return std::max(std::min(height, maxh), minh);
}

int resolveHeight(HtmlNode *node, int contentHeight, int containingHeight)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return contentHeight;
    // Picks the used height: auto takes the content height, a fixed value itself, and a percentage
    // its share of the containing height, so 5000 (50%) of 300 gives 150. A percentage of an auto
    // height falls back to the content height. The min and max limits then apply to whichever was
    // chosen.
    int v = c->value[CSS_PROPERTY_HEIGHT];
    int h;
    if (v == HTML_LAYOUT_AUTO) {
        h = contentHeight;
    } else if (c->percent & percentBit(CSS_PROPERTY_HEIGHT)) {
        if (containingHeight == HTML_LAYOUT_AUTO) h = contentHeight;
        else if (containingHeight > 0) h = clampInt((long long)containingHeight * v / 10000);
        else h = containingHeight;
    } else {
        h = clampInt(v);
    }
    return HtmlNode_clampHeight(node, h, containingHeight);
}

/* ---- pending margins ---- */

void normalFlowCbAdd(HtmlNormalFlow *flow, HtmlMarginCallback *cb)
{
    // Pushes onto the front of a linked list threaded through the callbacks themselves.
    // normalFlowLayout and normalFlowLayoutBlock pass records from their own stack frames, so each
    // must unlink its record before it returns.
    cb->next = flow->callbacks;
    flow->callbacks = cb;
}

void normalFlowCbDelete(HtmlNormalFlow *flow, HtmlMarginCallback *cb)
{
    // Walks the links rather than the records, so removing the head needs no special case. A
    // record that is not in the list is left alone, which lets callers delete theirs without
    // knowing whether it has fired already.
    for (HtmlMarginCallback **p = &flow->callbacks; *p != nullptr; p = &(*p)->next) {
        if (*p == cb) {
            *p = cb->next;
            cb->next = nullptr;
            return;
        }
    }
}

void normalFlowMarginCallback(HtmlNormalFlow *flow, HtmlMarginCallback *cb, int v)
{
    *cb->target = v;
    // Unlinking itself makes the callback fire once: it reports the first collapse after it was
    // added and not the later ones.
    normalFlowCbDelete(flow, cb);
}

void normalFlowMarginAdd(HtmlLayoutContext *ctx, HtmlNode *node, HtmlNormalFlow *flow, int margin)
{
    // Only the largest and the smallest pending margin are kept, both starting at 0. Margins 20
    // and 30 thus give 30, and 20 with -5 gives 20 + -5 = 15. When isValid is 0 margins are
    // ignored, and when nonegative is set the negative ones are.
    if (!flow->isValid) return;
    if (!flow->nonegative || margin >= 0) {
        flow->iMaxMargin = std::max(flow->iMaxMargin, margin);
        flow->iMinMargin = std::min(flow->iMinMargin, margin);
    }
    HtmlLayoutLog(ctx, node,
                  "normalFlowMarginAdd()<p>Add margin of %dpx<ul><li>positive-margin = %dpx    <li>negative-margin = "
                  "%dpx    <li>is-valid = %s    <li>no-negative = %s",
                  margin, flow->iMaxMargin, flow->iMinMargin, flow->isValid ? "true" : "false",
                  flow->nonegative ? "true" : "false");
}

int normalFlowMarginQuery(HtmlNormalFlow *flow)
{
    // Reads the collapsed value without ending the run of margins. Floats use this to find their
    // position while the margins stay pending for the next block in the flow.
    int v = addc(flow->iMaxMargin, flow->iMinMargin);
    if (flow->nonegative && v < 0) v = 0;
    return v;
}

void normalFlowMarginCollapse(HtmlLayoutContext *ctx, HtmlNode *node, HtmlNormalFlow *flow, int *y)
{
    // Ends a run of adjoining margins: the value is reported to each waiting callback, *y moves by
    // it, and the flow starts again from its empty state. The value is read once, before the
    // callbacks run, so they receive the same number that is added to *y.
    int v = normalFlowMarginQuery(flow);
    while (flow->callbacks != nullptr) {
        HtmlMarginCallback *cb = flow->callbacks;
        cb->callback(flow, cb, v);
        // Without this a callback that does not unlink itself would stay at the head and the loop
        // would not end.
        if (flow->callbacks == cb) normalFlowCbDelete(flow, cb); /* a callback that stayed */
    }
    *y = addc(*y, v);
    flow->iMaxMargin = flow->iMinMargin = 0;
    flow->isValid = 1;
    flow->nonegative = 0;
    HtmlLayoutLog(ctx, node, "normalFlowMarginCollapse()<p>Margins collapse to: %dpx", v);
}

int HtmlNode_clearance(HtmlLayoutContext *, HtmlLayoutBox *box, HtmlNode *node, HtmlNormalFlow *flow, int y)
{
    int clear = value(node, CSS_PROPERTY_CLEAR);
    HtmlClear side;
    if (clear == CSS_CONST_LEFT) side = HtmlClear::Left;
    else if (clear == CSS_CONST_RIGHT) side = HtmlClear::Right;
    else if (clear == CSS_CONST_BOTH) side = HtmlClear::Both;
    else return y;
    // Moves y below the floats on the given side and takes the distance out of the pending
    // margins, so a top margin overlaps the clearance instead of adding to it. With nothing
    // pending, y 10 and floats ending at 40, iMinMargin becomes -30. A top margin of 50 then
    // collapses to 20, and the border edge lands at 60, which is 10 + 50.
    int y2 = HtmlFloatListClear(flow->floats, side, y);
    flow->nonegative = 1;
    flow->iMaxMargin = std::max(0, clampInt((long long)flow->iMaxMargin + y - y2));
    flow->iMinMargin = clampInt((long long)flow->iMinMargin + y - y2);
    if (box != nullptr) box->height = std::max(box->height, y2);
    return y2;
}

/* ---- kind dispatch ---- */

const char *HtmlLayoutKindName(HtmlLayoutKind kind) { return kKindNames[size_t(kind)]; }

HtmlLayoutKind HtmlLayoutKindOf(HtmlLayoutContext *, HtmlNode *node)
{
    // The order of the tests decides. Inline displays are settled before position and float are
    // looked at, so those count only for other displays. Absolute and fixed positions win over
    // float, and float wins over being replaced, which is why normalFlowLayoutFloat handles
    // replaced nodes itself.
    if (node->isText()) return HtmlLayoutKind::KindText;
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return HtmlLayoutKind::KindNone;
    int display = c->value[CSS_PROPERTY_DISPLAY];
    bool replaced = HtmlLayoutIsReplaced(node);
    if (display == CSS_CONST_NONE) return HtmlLayoutKind::KindNone;
    if (display == CSS_CONST_INLINE) return replaced ? HtmlLayoutKind::KindInlineReplaced : HtmlLayoutKind::KindInline;
    if (display == CSS_CONST_INLINE_BLOCK || display == CSS_CONST_JOVHTML_INLINE_BUTTON)
        return replaced ? HtmlLayoutKind::KindInlineReplaced : HtmlLayoutKind::KindInlineBlock;
    int position = c->value[CSS_PROPERTY_POSITION];
    if (position == CSS_CONST_ABSOLUTE) return HtmlLayoutKind::KindAbsolute;
    if (position == CSS_CONST_FIXED) return HtmlLayoutKind::KindFixed;
    if (c->value[CSS_PROPERTY_FLOAT] != CSS_CONST_NONE) return HtmlLayoutKind::KindFloat;
    if (replaced) return HtmlLayoutKind::KindBlockReplaced;
    if (display == CSS_CONST_BLOCK || display == CSS_CONST_LIST_ITEM)
        return c->value[CSS_PROPERTY_OVERFLOW] != CSS_CONST_VISIBLE ? HtmlLayoutKind::KindOverflow : HtmlLayoutKind::KindBlock;
    if (display == CSS_CONST_TABLE) return HtmlLayoutKind::KindTable;
    if (display == CSS_CONST_TABLE_CELL || display == CSS_CONST_TABLE_ROW) return HtmlLayoutKind::KindTableComponent;
    return HtmlLayoutKind::KindNone;
}

int normalFlowLayoutNode(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *y,
                         HtmlInlineContext *inlineContext, HtmlNormalFlow *flow)
{
    // Lays out one node at *y and returns how many of the following siblings it consumed as well,
    // which normalFlowLayoutChildren then skips. A node nested at the depth limit draws nothing
    // and returns 0, which bounds the recursion on the C stack.
    if (node == nullptr) return 0;
    if (ctx->depth >= HTML_LAYOUT_MAX_DEPTH) {
        HtmlLayoutLog(ctx, node, "normalFlowLayoutNode() nested too deeply: not laid out");
        return 0;
    }
    HtmlNesting nesting(ctx->depth);
    HtmlLayoutKind kind = HtmlLayoutKindOf(ctx, node);
    const size_t row = size_t(kind);
    if (HtmlLayoutLogging(ctx, node)) {
        HtmlLayoutLog(ctx, node,
                      "normalFlowLayoutNode() Before: <ul style=\"list-item-style:none\"><li>Layout as type: %s"
                      "<li>Current y-coordinate: %d<li>Containing width: %d<li>Vertical margins: min=%d max=%d "
                      "isValid=%d nonegative=%d</ul>",
                      kKindNames[row], *y, box->iContaining, flow->iMinMargin, flow->iMaxMargin, flow->isValid,
                      flow->nonegative);
        HtmlFloatListLog(ctx, "Float list Before:", node, flow->floats);
    }
    // Text gathered so far has to be set in lines before a block starts, so that the block lands
    // below it. Clearance comes second because it works on the *y those lines have moved.
    if (kKindCollapse[row] && inlineContext != nullptr) normalFlowLineBoxes(ctx, box, inlineContext, 1, y, flow);
    if (kKindClearance[row]) *y = HtmlNode_clearance(ctx, box, node, flow, *y);
    HtmlLayoutOperation *operation = kindOperation(kind);
    int consumed = operation != nullptr ? operation(ctx, box, node, y, inlineContext, flow) : 0;
    if (inlineContext != nullptr) normalFlowLineBoxes(ctx, box, inlineContext, 0, y, flow);
    // A `br` with `clear` acts after the break: the line it ends is flushed first, and only then
    // does *y move below the floats. Clearing earlier would push the text before the break down
    // too.
    if (!node->isText() && node->name != nullptr && strcmp(node->name, "br") == 0 &&
        value(node, CSS_PROPERTY_CLEAR) != CSS_CONST_NONE && value(node, CSS_PROPERTY_DISPLAY) == CSS_CONST_INLINE) {
        if (inlineContext != nullptr) normalFlowLineBoxes(ctx, box, inlineContext, 1, y, flow);
        *y = HtmlNode_clearance(ctx, box, node, flow, *y);
    }
    HtmlLayoutLog(ctx, node,
                  "normalFlowLayoutNode() After: <ul style=\"list-item-style:none\"><li>Current y-coordinate: %d"
                  "<li>Vertical margins: min=%d max=%d isValid=%d nonegative=%d</ul>",
                  *y, flow->iMinMargin, flow->iMaxMargin, flow->isValid, flow->nonegative);
    return consumed;
}

void normalFlowLayoutChildren(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *y,
                              HtmlInlineContext *inlineContext, HtmlNormalFlow *flow)
{
    // Generated content takes part in the same flow, inline context and margins as the real
    // children. It sits outside node->children, so the sibling counts returned for it are not
    // used.
    if (node->before != nullptr) normalFlowLayoutNode(ctx, box, node->before, y, inlineContext, flow);
    /* Index walk: a kind may consume the siblings that follow. */
    for (size_t i = 0; i < node->children.size(); i++) {
        /* The siblings of a long run (the paragraphs of a page) are laid
         * out one after the other, each mostly out of the caches: the lines
         * layout reads first of the node two on, and the children of the
         * next, are asked for while this one is laid out (hints only). */
        if (i + 2 < node->children.size()) {
            const char *ahead = reinterpret_cast<const char *>(node->children[i + 2]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        if (i + 1 < node->children.size()) __builtin_prefetch(node->children[i + 1]->children.data());
        // The skip comes on top of the loop's own step: a node at index 3 that consumed two
        // siblings makes index 6 the next one.
        int skip = normalFlowLayoutNode(ctx, box, node->children[i], y, inlineContext, flow);
        if (skip > 0) i += (size_t)skip;
    }
    if (node->after != nullptr) normalFlowLayoutNode(ctx, box, node->after, y, inlineContext, flow);
}

/* ---- block content with the cache ---- */

namespace {

// The stored result holds only for the same starting point: the same width, the same pending
// margins and the same float edges at the top. If one of them differs, lines may break elsewhere
// or the first child may land at another height.
bool entryMatches(const CacheEntry &e, const HtmlNormalFlow *flow, int containing, int left, int right)
{
    return e.containing == containing && e.maxIn == flow->iMaxMargin && e.minIn == flow->iMinMargin &&
           e.validIn == flow->isValid && e.nonegIn == flow->nonegative && e.floatLeft == left && e.floatRight == right;
}

/* A cached list may be replayed only while no other live list links it. */
bool replayable(const CacheEntry &e)
{
    // An empty list can be replayed at any time. Otherwise the list must start with the opening
    // ORIGIN item that normalFlowLayout put around it, and a share count of 1 means that only the
    // cache still holds it. A list still linked elsewhere cannot be placed a second time.
    HtmlDisplayItem *first = e.vc.first;
    return first == nullptr || (first->type == HTML_ITEM_ORIGIN && !first->o.isEnd && first->o.shareCount == 1);
}

} // namespace

void normalFlowLayout(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, HtmlNormalFlow *flow)
{
    // Lays out the content of a node into `box`, with y 0 at the top of the content, or replays a
    // kept result. The caller must have moved the float list to the same origin. Margins still
    // pending at the end stay in `flow` for the caller to collapse or pass on.
    HtmlWidget *w = ctx->w;
    int left = 0, right = box->iContaining;
    HtmlFloatListMargins(flow->floats, 0, 1, &left, &right);
    /* The node's cache record is made only when a result is kept: on a
     * long page most blocks have none to keep (floats end inside them),
     * and a relayout then reads no record of theirs at all. */
    HtmlLayoutCache *cache = static_cast<HtmlLayoutCache *>(node->layoutCache);
    const int bit = 1 << ctx->mode;
    CacheEntry *held = cache != nullptr && (cache->flags & bit) != 0 ? &cache->entry[ctx->mode] : nullptr;

    // Besides the key, the float edges must stay the same over the cached height, or a float
    // starting or ending further down would change the lines there. A list kept without line
    // markers is of no use while an enclosing list item is waiting to find its first line.
    if (held != nullptr && w->options.layoutcache && entryMatches(*held, flow, box->iContaining, left, right) &&
        HtmlFloatListIsConstant(flow->floats, 0, held->height) && replayable(*held) &&
        !(held->unmarked && ctx->markerReaders > 0)) {
        const CacheEntry &e = *held;
        // The first collapse inside the block also reported to callbacks of enclosing blocks. A
        // replay has to report the same value, or their border offset would stay 0. Auto means
        // that no collapse took place, so those callbacks remain pending as they did the first
        // time.
        if (e.marginCollapse != HTML_LAYOUT_AUTO) {
            while (flow->callbacks != nullptr) {
                HtmlMarginCallback *cb = flow->callbacks;
                cb->callback(flow, cb, e.marginCollapse);
                if (flow->callbacks == cb) normalFlowCbDelete(flow, cb);
            }
        }
        HtmlCanvas kept = e.vc.canvas(), copy;
        // The box receives a copy while the entry keeps its own reference. The list is then shared
        // again, so the entry cannot be replayed until the box's use of it has gone.
        HtmlDrawCopyCanvas(&copy, &kept);
        HtmlDrawCanvas(&box->vc, &copy, 0, 0);
        box->width = std::max(box->width, e.width);
        box->height = std::max(box->height, e.height);
        flow->iMaxMargin = e.maxOut;
        flow->iMinMargin = e.minOut;
        flow->isValid = e.validOut;
        flow->nonegative = e.nonegOut;
        HtmlLayoutLog(ctx, node, "normalFlowLayout() Cached layout for node:<ul><li>width = %d    <li>height = %d</ul>",
                      e.width, e.height);
        return;
    }

    /* An entry not held keeps no list (the bit and the list go together). */
    if (held != nullptr) {
        dropKept(w, &held->vc);
        cache->flags &= ~bit;
    }
    // The incoming state is saved now because the layout below changes the flow, and the new entry
    // must be keyed by what came in, not by what goes out.
    const int maxIn = flow->iMaxMargin, minIn = flow->iMinMargin, validIn = flow->isValid,
              nonegIn = flow->nonegative;
    int marginCollapse = HTML_LAYOUT_AUTO;
    // Records the value of the first margin collapse inside the content, for a later replay. If
    // none happens, marginCollapse stays auto.
    HtmlMarginCallback cb{normalFlowMarginCallback, &marginCollapse, nullptr};
    normalFlowCbAdd(flow, &cb);
    HtmlAbsolutePending *absoluteBefore = ctx->absolute, *fixedBefore = ctx->fixed;
    // These three snapshots tell afterwards whether the content queued positioned descendants or
    // deferred lines. Such side effects are not part of the display list, so a replay would lose
    // them, and the result is then not kept.
    const size_t cutsBefore = w->lazyMarkers.size(); /* a list with deferred lines is not kept */

    int textIndent = HtmlLayoutLength(node, CSS_PROPERTY_TEXT_INDENT, box->iContaining, 0);
    HtmlInlineContext *ic = HtmlInlineContextNew(ctx, node, testMode(ctx) ? 1 : 0, textIndent);
    HtmlInlineBorder *border = ic != nullptr ? inlineBoxMetrics(ctx, ic, node) : nullptr;
    if (ic != nullptr) HtmlInlineContextPushBorder(ic, border);
    bool listItem = value(node, CSS_PROPERTY_DISPLAY) == CSS_CONST_LIST_ITEM;
    int listPosition = value(node, CSS_PROPERTY_LIST_STYLE_POSITION);
    // An inside marker enters the inline context as the first box, ahead of the children, so it
    // takes up room on the first line and the text follows it.
    if (listItem && listPosition == CSS_CONST_INSIDE && ic != nullptr) {
        HtmlCanvas marker;
        int mw = layoutListMarker(ctx, node, &marker);
        HtmlInlineContextAddBox(ic, node, &marker, mw, marker.bottom - marker.top, marker.bottom);
    }
    int y = 0;
    {
        /* an outside marker goes beside the first line of the item */
        std::optional<HtmlNesting> reading;
        // Raises markerReaders for as long as the children are laid out. Blocks nested inside then
        // refuse unmarked cache entries, so the line marker looked for below can be found.
        if (listItem && listPosition != CSS_CONST_INSIDE) reading.emplace(ctx->markerReaders);
        normalFlowLayoutChildren(ctx, box, node, &y, ic, flow);
        if (ic != nullptr) {
            // The order matters: the node's own inline border is popped, the last unfinished line
            // is flushed with the final *y, and only then is the context freed.
            HtmlInlineContextPopBorder(ic, border);
            normalFlowLineBoxes(ctx, box, ic, 1, &y, flow);
            HtmlInlineContextCleanup(ic);
        }
    }
    box->height = std::max(box->height, y);
    if (listItem && listPosition != CSS_CONST_INSIDE) {
        int mx = 0, my = 0;
        // Without a line marker in the content no list marker is drawn. Otherwise it ends where
        // the line starts: a line at x 0 and a marker 18 wide put it at -18, outside the content
        // box. It does not change the width or height.
        if (HtmlDrawGetLineMarker(&box->vc, &mx, &my)) {
            HtmlCanvas marker;
            int mw = layoutListMarker(ctx, node, &marker);
            HtmlDrawCanvas(&box->vc, &marker, mx - mw, my);
        }
    }
    int bleft = 0, bright = box->iContaining;
    // Float edges along the last pixel row, to compare with those at the top. When they differ, a
    // float has begun or ended inside, and the result depends on more than the entry's key can
    // hold.
    HtmlFloatListMargins(flow->floats, box->height - 1, box->height, &bleft, &bright);
    // `cb` lives in this frame, so it must leave the flow here even when no collapse has fired it.
    normalFlowCbDelete(flow, &cb);

    bool constant = HtmlFloatListIsConstant(flow->floats, 0, box->height);
    if (w->options.layoutcache && bleft == left && bright == right && constant && node->before == nullptr &&
        node->after == nullptr && node->parent != nullptr && node->index >= 0 &&
        ctx->absolute == absoluteBefore && ctx->fixed == fixedBefore && w->lazyMarkers.size() == cutsBefore) {
        // Puts the list between a pair of ORIGIN items before it is copied. The opening one
        // carries the share count and is what replayable() looks for at the head.
        HtmlDrawOrigin(&box->vc);
        HtmlCanvas kept;
        HtmlDrawCopyCanvas(&kept, &box->vc);
        // The record may not have existed when this method started, so it is fetched or created
        // here, once there is a result to store.
        cache = cacheOf(node);
        CacheEntry &e = cache->entry[ctx->mode];
        e.maxIn = maxIn;
        e.minIn = minIn;
        e.validIn = validIn;
        e.nonegIn = nonegIn;
        e.containing = box->iContaining;
        e.floatLeft = left;
        e.floatRight = right;
        e.marginCollapse = marginCollapse;
        /* The box keeps the first reference; the entry's copy is the second. */
        e.vc = KeptList{box->vc.left, box->vc.right, box->vc.top, box->vc.bottom, kept.first, kept.last};
        e.width = box->width;
        e.height = box->height;
        e.maxOut = flow->iMaxMargin;
        e.minOut = flow->iMinMargin;
        e.validOut = flow->isValid;
        e.nonegOut = flow->nonegative;
        // Remembers whether line markers were wanted during this layout. An entry made without a
        // reader is turned down when a list item needs the markers later.
        e.unmarked = ctx->markerReaders == 0;
        cache->flags |= bit;
        HtmlLayoutLog(ctx, node, "normalFlowLayout() Cached layout for node:<ul><li>width = %d    <li>height = %d</ul>",
                      box->width, box->height);
    }
}

void layoutBlockContent(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node)
{
    int display = value(node, CSS_PROPERTY_DISPLAY);
    if (display == CSS_CONST_NONE) return;
    if (display == CSS_CONST_TABLE) {
        HtmlTableLayout(ctx, box, node);
        return;
    }
    // A fresh float list starts an independent context: floats outside do not narrow these lines,
    // and floats inside do not reach out. Tables take their own path above and use neither this
    // list nor this flow.
    HtmlFloatList *floats = HtmlFloatListNew();
    if (floats == nullptr) return;
    HtmlNormalFlow flow{0, 0, 1, 0, nullptr, floats};
    normalFlowLayout(ctx, box, node, &flow);
    int y = box->height;
    // No parent is there to take over the pending margins, so they are collapsed into the height.
    // A negative result can pull the height down, but not below 0.
    normalFlowMarginCollapse(ctx, node, &flow, &y);
    box->height = std::max(0, y);
    // Floats inside count towards the height: content 40 high next to a float ending at 90 gives a
    // height of 90.
    box->height = std::max(box->height, HtmlFloatListClear(floats, HtmlClear::Both, box->height));
    HtmlFloatListDelete(floats);
}

void blockMinMaxWidth(HtmlLayoutContext *ctx, HtmlNode *node, int *pMin, int *pMax)
{
    // Measures by laying the content out in a probe width and throwing the list away, keeping only
    // the width it came to. Each result stays in the node's record until that is invalidated.
    // Passing null for one of the two pointers skips that measurement.
    HtmlLayoutCache *cache = cacheOf(node);
    int saved = ctx->mode;
    if (pMin != nullptr && !(cache->flags & CACHE_MIN_VALID)) {
        ctx->mode = HTML_LAYOUT_MINTEST;
        // With no width available, lines break wherever they may, and the width that results is
        // the narrowest the content can take.
        HtmlLayoutBox box{0, HTML_LAYOUT_AUTO, 0, 0, {}};
        layoutBlockContent(ctx, &box, node);
        HtmlDrawCleanup(ctx->w, &box.vc);
        cache = cacheOf(node);
        cache->minWidth = box.width;
        cache->flags |= CACHE_MIN_VALID;
    }
    if (pMax != nullptr && !(cache->flags & CACHE_MAX_VALID)) {
        ctx->mode = HTML_LAYOUT_MAXTEST;
        // The wide probe leaves text room to run without breaking, so the box reports its
        // preferred width. Mode and probe go together: the mode also makes percentages and
        // alignment drop out, which would otherwise bring the 10000 into the result.
        HtmlLayoutBox box{10000, HTML_LAYOUT_AUTO, 0, 0, {}};
        layoutBlockContent(ctx, &box, node);
        HtmlDrawCleanup(ctx->w, &box.vc);
        cache = cacheOf(node);
        cache->maxWidth = box.width;
        cache->flags |= CACHE_MAX_VALID;
    }
    // The caller's mode comes back before anything else runs, since the measurement may have been
    // started in the middle of a regular pass.
    ctx->mode = saved;
    // Callers rely on min not exceeding max. A measured min of 120 with a max of 90 is stored as
    // 120 and 120.
    if ((cache->flags & CACHE_MIN_VALID) && (cache->flags & CACHE_MAX_VALID) && cache->maxWidth < cache->minWidth)
        cache->maxWidth = cache->minWidth;
    if (pMin != nullptr) *pMin = cache->minWidth;
    if (pMax != nullptr) *pMax = cache->maxWidth;
    if (HtmlLayoutLogging(ctx, node)) {
        std::string mn = pMin != nullptr ? std::to_string(*pMin) : "N/A";
        std::string mx = pMax != nullptr ? std::to_string(*pMax) : "N/A";
        HtmlLayoutLog(ctx, node, "blockMinMaxWidth() -> min=%s max=%s", mn.c_str(), mx.c_str());
    }
}

void wrapContent(HtmlLayoutContext *ctx, HtmlLayoutBox *wrapped, HtmlLayoutBox *content, HtmlNode *node)
{
    // A node with no parent that is not the document root gets no box: the content passes through
    // without margins, padding, borders or positioning.
    if (node->parent == nullptr && node != ctx->w->root) {
        HtmlDrawCanvas(&wrapped->vc, &content->vc, 0, 0);
        wrapped->width = std::max(wrapped->width, content->width);
        wrapped->height = std::max(wrapped->height, content->height);
        return;
    }
    HtmlMarginProperties m;
    HtmlBoxProperties b;
    getMarginProperties(ctx, node, wrapped->iContaining, &m);
    getBoxProperties(ctx, node, wrapped->iContaining, &b);
    int relLeft = 0, relTop = 0;
    int position = value(node, CSS_PROPERTY_POSITION);
    // A relative offset moves what is drawn but not the space taken, so it goes into x and y and
    // not into the wrapped width and height below. A percentage `top` counts as 0.
    if (position == CSS_CONST_RELATIVE) {
        relLeft = HtmlLayoutLength(node, CSS_PROPERTY_LEFT, wrapped->iContaining, 0);
        relTop = HtmlLayoutIsPercent(node, CSS_PROPERTY_TOP) ? 0 : HtmlLayoutLength(node, CSS_PROPERTY_TOP, 0, 0);
    }
    int x = addc(m.margin_left, relLeft);
    int y = relTop;
    int bw = clampInt((long long)content->width + b.iLeft + b.iRight);
    int bh = clampInt((long long)content->height + b.iTop + b.iBottom);
    // The box is added before the content so that its background and borders come earlier in the
    // display list than what lies on them.
    HtmlDrawBox(&wrapped->vc, x, y, bw, bh, node, 0, testMode(ctx) ? 1 : 0,
                static_cast<HtmlDisplayItem *>(node->boxItem));
    HtmlDrawCanvas(&wrapped->vc, &content->vc, addc(x, b.iLeft), addc(y, b.iTop));
    // The width includes the horizontal margins, while the height leaves the vertical ones to the
    // caller. Margins of 10, padding plus border of 5 a side and content 100 wide give a box 110
    // wide and a wrapped width of 130. With `left` 20 the box is drawn at x 30, and the width
    // remains 130.
    wrapped->width = std::max(wrapped->width, clampInt((long long)m.margin_left + b.iLeft + content->width + b.iRight +
                                                       m.margin_right));
    wrapped->height = std::max(wrapped->height, bh);
    HtmlLayoutLog(ctx, node,
                  "wrapContent() <ol><li>The content-block is the size of the content, as     determined by the "
                  "'width' and 'height' properties, or by    the intrinsic size of the block contents.<li>The "
                  "wrapped-block includes all space for padding and    borders, and horizontal (but not vertical) "
                  "margins.</ol><p>Size of content block: <b>%dx%d</b></p><p>Size of wrapped block: <b>%dx%d</b></p>",
                  content->width, content->height, wrapped->width, wrapped->height);
    // Absolute descendants wait in ctx->absolute until the walk comes back out to an element that
    // is positioned, or to the root, which takes whatever is left. Only here is the size they are
    // resolved against known.
    if ((position != CSS_CONST_STATIC || node == ctx->w->root) && ctx->absolute != nullptr) {
        int borderLeft = value(node, CSS_PROPERTY_BORDER_LEFT_STYLE) == CSS_CONST_NONE
                             ? 0
                             : std::max(0, value(node, CSS_PROPERTY_BORDER_LEFT_WIDTH));
        int borderTop = value(node, CSS_PROPERTY_BORDER_TOP_STYLE) == CSS_CONST_NONE
                            ? 0
                            : std::max(0, value(node, CSS_PROPERTY_BORDER_TOP_WIDTH));
        /* The containing block is the padding box: the content and padding, without borders. */
        int borderRight = value(node, CSS_PROPERTY_BORDER_RIGHT_STYLE) == CSS_CONST_NONE
                              ? 0
                              : std::max(0, value(node, CSS_PROPERTY_BORDER_RIGHT_WIDTH));
        int borderBottom = value(node, CSS_PROPERTY_BORDER_BOTTOM_STYLE) == CSS_CONST_NONE
                               ? 0
                               : std::max(0, value(node, CSS_PROPERTY_BORDER_BOTTOM_WIDTH));
        // For content 200 wide with padding 10 and border 2 on each side, iLeft and iRight are 12,
        // so 200 + 24 - 4 gives 220, the content with its padding.
        HtmlLayoutBox block{clampInt((long long)content->width + b.iLeft + b.iRight - borderLeft - borderRight),
                            clampInt((long long)content->height + b.iTop + b.iBottom - borderTop - borderBottom), 0, 0,
                            {}};
        // The offset is the top left corner of that padding box within the wrapped block,
        // including the relative shift, so positioned children move along with their container.
        // They are drawn after the content and follow it in the list.
        drawAbsolute(ctx, &block, &wrapped->vc, addc(addc(relLeft, borderLeft), m.margin_left), addc(relTop, borderTop));
        HtmlDrawCanvas(&wrapped->vc, &block.vc, 0, 0);
    }
}

/* ---- BLOCK ---- */

int normalFlowLayoutBlock(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                          HtmlInlineContext *, HtmlNormalFlow *flow)
{
    // Lays a block out in a space of its own and then fits it into the parent: width, top margin,
    // content, height, bottom margin. On return *pY is the bottom border edge, and the bottom
    // margin is still pending in `flow`, where it can meet the next sibling's.
    HtmlComputed *c = HtmlLayoutComputed(node);
    int cw = box->iContaining;
    HtmlMarginProperties margin;
    HtmlBoxProperties bp;
    getMarginProperties(ctx, node, cw, &margin);
    getBoxProperties(ctx, node, cw, &bp);
    int extra = clampInt((long long)bp.iLeft + bp.iRight + margin.margin_left + margin.margin_right);

    bool autoWidth = false;
    int width;
    if (c == nullptr) {
        width = 0;
    } else {
        int wv = c->value[CSS_PROPERTY_WIDTH];
        bool percent = (c->percent & percentBit(CSS_PROPERTY_WIDTH)) != 0;
        // A percentage width has no real base while measuring, so it is treated as auto.
        if (wv == HTML_LAYOUT_AUTO || (percent && testMode(ctx))) {
            width = addc(cw, -extra);
            autoWidth = true;
        } else if (percent) {
            width = clampInt((long long)cw * wv / 10000);
        } else {
            width = clampInt(wv);
        }
    }
    width = HtmlNode_clampWidth(node, width, cw);

    int shift = 0;
    if (!testMode(ctx)) {
        // Uses the width after clamping, so auto margins also center a box held back by max-width:
        // 800 available and a maximum of 600 leave 200, a shift of 100. While measuring there is
        // no shift, as it would count as width the content needs.
        int leftover = clampInt((long long)cw - width - extra);
        if (leftover > 0) shift = horizontalAlignOffset(node, margin.leftAuto, margin.rightAuto, leftover);
    }

    /* Top margin: collapses now above a border or padding, else it may
     * collapse with the first child's; the part of that collapse that lands
     * above this box's border edge comes back through the callback. */
    int yBorderOffset = 0;
    HtmlMarginCallback cb{normalFlowMarginCallback, &yBorderOffset, nullptr};
    normalFlowMarginAdd(ctx, node, flow, margin.margin_top);
    bool pushed = false;
    if (bp.iTop > 0 || node == ctx->w->root) {
        normalFlowMarginCollapse(ctx, node, flow, pY);
    } else {
        normalFlowCbAdd(flow, &cb);
        pushed = true;
    }
    int y0 = *pY;
    int contentTop = addc(y0, bp.iTop);
    int dx = clampInt((long long)bp.iLeft + margin.margin_left + shift);
    int dy = contentTop;
    // Moves the float list into the coordinates of the content box. The opposite call further down
    // restores it, so nothing between the two may return early.
    HtmlFloatListNormalize(flow->floats, -dx, -dy);

    HtmlLayoutBox content{width, HTML_LAYOUT_AUTO, 0, 0, {}};
    // Children can resolve percentage heights only against a height known in advance. An auto
    // height, or a percentage of an unknown one, leaves the content height auto.
    if (c != nullptr && c->value[CSS_PROPERTY_HEIGHT] != HTML_LAYOUT_AUTO) {
        if (!(c->percent & percentBit(CSS_PROPERTY_HEIGHT))) content.iContainingHeight = clampInt(c->value[CSS_PROPERTY_HEIGHT]);
        else if (box->iContainingHeight != HTML_LAYOUT_AUTO && box->iContainingHeight > 0)
            content.iContainingHeight = clampInt((long long)box->iContainingHeight * c->value[CSS_PROPERTY_HEIGHT] / 10000);
    }
    normalFlowLayout(ctx, &content, node, flow);
    // Harmless if the callback has fired, and needed if it has not: an empty block may reach this
    // point with its margins still pending.
    if (pushed) normalFlowCbDelete(flow, &cb);

    /* An empty box with a height of its own stops the pending margins: they
     * collapse above it. */
    if (content.height == 0 && resolveHeight(node, 0, box->iContainingHeight) > 0) {
        int v = 0;
        normalFlowMarginCollapse(ctx, node, flow, &v);
        // Sets offset and content height to the same value, so the subtraction below leaves a
        // content height of 0. The box then starts under the margins and takes its height from the
        // style alone.
        if (pushed) {
            yBorderOffset = v;
            content.height = v;
        }
    }
    // While measuring, an auto width started from the probe value. The width the content really
    // came to replaces it, or the caller would be told the probe.
    if (testMode(ctx) && autoWidth) width = HtmlNode_clampWidth(node, content.width, cw);

    // When the first child's margin collapsed through the top, the content height includes it.
    // With y0 at 100, a collapsed margin of 30 and a child 50 high, content.height is 80, the used
    // height 50, and *pY becomes 100 + 30 + 50 = 180.
    int used = resolveHeight(node, std::max(0, addc(content.height, -yBorderOffset)), box->iContainingHeight);
    HtmlLayoutLog(ctx, node, "normalFlowLayoutBlock() -> content size: %dx%d (y-border-offset: %d)", width, used,
                  yBorderOffset);
    HtmlFloatListNormalize(flow->floats, dx, dy);

    // A bottom padding or border separates the last child's margin from this block's own, so it is
    // collapsed inside. An auto height grows by it, 50 with a margin of 15 to 65, while a height
    // set in the style stays. Without such an edge the margin stays pending and joins the bottom
    // margin added at the end.
    if (bp.iBottom > 0) {
        flow->nonegative = 1;
        int v = 0;
        normalFlowMarginCollapse(ctx, node, flow, &v);
        if (c != nullptr && c->value[CSS_PROPERTY_HEIGHT] == HTML_LAYOUT_AUTO)
            used = HtmlNode_clampHeight(node, addc(used, v), box->iContainingHeight);
    }

    *pY = clampInt((long long)y0 + bp.iTop + yBorderOffset + used + bp.iBottom);
    HtmlLayoutBox shifted{width, content.iContainingHeight, used, width, {}};
    // Takes the collapsed margin out above the content, and the final draw puts it back by placing
    // the whole box that much lower. Background and border therefore start below the margin.
    HtmlDrawCanvas(&shifted.vc, &content.vc, 0, -yBorderOffset);
    shifted.width = width;
    shifted.height = used;
    HtmlLayoutBox wrapped{cw, box->iContainingHeight, 0, 0, {}};
    wrapContent(ctx, &wrapped, &shifted, node);
    HtmlDrawCanvas(&box->vc, &wrapped.vc, shift, addc(y0, yBorderOffset));
    box->width = std::max(box->width, addc(shift, wrapped.width));
    box->height = std::max(box->height, *pY);
    normalFlowMarginAdd(ctx, node, flow, margin.margin_bottom);
    return 0;
}

/* ---- FLOAT ---- */

int normalFlowLayoutFloat(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *,
                          HtmlNormalFlow *flow)
{
    // Places a box at the side of the flow. *pY and the pending margins are left as they were, so
    // the next block starts as if the float were not there, and only the float list makes its
    // lines give way.
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return 0;
    // While measuring, a right float is placed on the left. At the right edge of the probe width
    // it would report that whole width as needed.
    bool right = c->value[CSS_PROPERTY_FLOAT] == CSS_CONST_RIGHT && !testMode(ctx);
    int W = box->iContaining;
    box->height = std::max(box->height, *pY);

    HtmlClear clear = HtmlClear::Neither;
    int cv = c->value[CSS_PROPERTY_CLEAR];
    if (cv == CSS_CONST_LEFT) clear = HtmlClear::Left;
    else if (cv == CSS_CONST_RIGHT) clear = HtmlClear::Right;
    else if (cv == CSS_CONST_BOTH) clear = HtmlClear::Both;
    // The pending margins are only queried, not collapsed, because a float does not end a run of
    // margins between the blocks around it.
    int y0 = HtmlFloatListClear(flow->floats, clear, addc(*pY, normalFlowMarginQuery(flow)));
    y0 = HtmlFloatListClearTop(flow->floats, y0);

    HtmlMarginProperties m;
    HtmlBoxProperties b;
    getMarginProperties(ctx, node, W, &m);
    getBoxProperties(ctx, node, W, &b);

    HtmlLayoutBox wrapped{W, box->iContainingHeight, 0, 0, {}};
    if (HtmlLayoutIsReplaced(node)) {
        layoutReplacedBox(ctx, &wrapped, node, W, box->iContainingHeight);
    } else {
        int wv = c->value[CSS_PROPERTY_WIDTH];
        bool percent = (c->percent & percentBit(CSS_PROPERTY_WIDTH)) != 0;
        bool autoWidth = wv == HTML_LAYOUT_AUTO || (percent && testMode(ctx));
        int width = autoWidth ? 0 : percent ? clampInt((long long)W * wv / 10000) : clampInt(wv);
        int heightSpec = HTML_LAYOUT_AUTO;
        int hv = c->value[CSS_PROPERTY_HEIGHT];
        if (hv != HTML_LAYOUT_AUTO) {
            if (!(c->percent & percentBit(CSS_PROPERTY_HEIGHT))) heightSpec = clampInt(hv);
            else if (box->iContainingHeight != HTML_LAYOUT_AUTO && box->iContainingHeight > 0)
                heightSpec = clampInt((long long)box->iContainingHeight * hv / 10000);
        }
        // An auto width shrinks to fit: the preferred width if there is room, else the available
        // width, but not less than the minimum. With min 80 and max 400, 300 available gives 300
        // and 50 available gives 80.
        if (autoWidth) {
            int mn = 0, mx = 0;
            blockMinMaxWidth(ctx, node, &mn, &mx);
            int available = clampInt((long long)W - m.margin_left - m.margin_right - b.iLeft - b.iRight);
            width = std::min(mx, std::max(available, mn));
        }
        width = HtmlNode_clampWidth(node, width, W);
        HtmlLayoutBox content{width, heightSpec, 0, 0, {}};
        layoutBlockContent(ctx, &content, node);
        bool table = c->value[CSS_PROPERTY_DISPLAY] == CSS_CONST_TABLE;
        // A table treats its width and height as minimums and may come out larger, and so may the
        // content of an auto width float. The final width is clamped once more, since that growth
        // could pass max-width.
        int used = resolveHeight(node, content.height, box->iContainingHeight);
        if (table) used = std::max(used, content.height);
        int cwidth = autoWidth ? std::max(width, content.width) : table ? std::max(width, content.width) : width;
        cwidth = HtmlNode_clampWidth(node, cwidth, W);
        content.width = cwidth;
        content.height = used;
        wrapContent(ctx, &wrapped, &content, node);
    }

    // The outer height with both margins, which is the space reserved in the float list. Large
    // negative margins bring it to 0 at the lowest.
    int t = std::max(0, clampInt((long long)m.margin_top + wrapped.height + m.margin_bottom));
    int y = HtmlFloatListPlace(flow->floats, W, wrapped.width, t, y0);
    int leftEdge = 0, rightEdge = W;
    // The edges are read over the full height of the float, after its y is settled, so it rests
    // against the innermost earlier float on its side.
    HtmlFloatListMargins(flow->floats, y, addc(y, t), &leftEdge, &rightEdge);
    int x, outerRight;
    if (!right) {
        x = leftEdge;
        outerRight = addc(x, wrapped.width);
    } else {
        outerRight = rightEdge;
        x = addc(outerRight, -wrapped.width);
    }
    // wrapContent leaves vertical margins out, so the top margin is added here, while the left
    // margin is already part of the wrapped box.
    HtmlDrawCanvas(&box->vc, &wrapped.vc, x, addc(y, m.margin_top));
    box->width = std::max(box->width, outerRight);

    HtmlFloatListLog(ctx, "normalFlowLayoutFloat() Float list before:", node, flow->floats);
    // Only a float with an outer height narrows the lines beside it. The edge recorded is the one
    // facing the text: the right edge of a left float, the left edge of a right one.
    if (t > 0) {
        HtmlFloatListAdd(flow->floats, right ? HtmlFloatSide::Right : HtmlFloatSide::Left, right ? x : outerRight, y,
                         addc(y, t));
    }
    HtmlLayoutLog(ctx, node, "(Float) %dx%d (%d,%d)", wrapped.width, t, x, y);
    HtmlFloatListLog(ctx, "normalFlowLayoutFloat() Float list after:", node, flow->floats);
    return 0;
}

/* ---- the per-element cache ---- */

void HtmlLayoutInvalidateCache(HtmlWidget *w, HtmlNode *node)
{
    if (node == nullptr || node->layoutCache == nullptr) return;
    auto *cache = static_cast<HtmlLayoutCache *>(node->layoutCache);
    // Goes through the three entries without looking at `flags`: an entry that is not valid keeps
    // an empty list. The items must be released before the record that points to them is deleted.
    // The measured widths go with it and are taken again when needed.
    for (CacheEntry &e : cache->entry) dropKept(w, &e.vc);
    delete cache;
    node->layoutCache = nullptr;
}

void HtmlLayout_invalidateUp(HtmlWidget *w, HtmlNode *node)
{
    // An ancestor's entry contains the items and sizes of its descendants, so the whole chain has
    // to go. The walk does not stop at a node without a record, because a higher one may still
    // have one.
    for (HtmlNode *n = node; n != nullptr; n = n->parent) {
        if (n->layoutCache != nullptr) HtmlLayoutInvalidateCache(w, n);
    }
}

void HtmlLayout_nodeFreed(HtmlWidget *w, HtmlNode *node)
{
    HtmlLayoutInvalidateCache(w, node);
    // The node also holds a reference to its box item outside the cache, and this is where it is
    // given back.
    if (node->boxItem != nullptr) {
        HtmlDrawItemRelease(static_cast<HtmlDisplayItem *>(node->boxItem));
        node->boxItem = nullptr;
    }
}

/* ---- the top-level pass ---- */

void HtmlLayout(HtmlWidget *w)
{
    // A layout requested while one is running is refused here. Requests gathered in layoutRequests
    // are replayed at the end of the pass.
    if (w->layoutRunning || w->deleted) return;
    /* Callbacks (log, image, configure scripts) run inside the walk: the
     * widget stays held, their edits wait for the walk's end (HtmlWalk),
     * and layout requests wait for the end of this pass. */
    HtmlBusy hold(w);
    HtmlWalk walk(w);
    w->layoutRunning = true;
    HtmlLazy_forget(w);
    if (w->canvas == nullptr) w->canvas = new HtmlCanvas;
    HtmlDrawCleanup(w, w->canvas);
    HtmlPaint_listChanged(w);
    // Set at the start and not at the end, so that HtmlLayout_drop called from a callback during
    // the pass leaves it false and the next query lays out again.
    w->canvasValid = true;
    w->nodeBoxesValid = false;
    int width = Tk_Width(w->tkwin);
    int height = Tk_Height(w->tkwin);
    // Records the real window size, before options and shrinking replace the width used for the
    // layout.
    w->layoutWidth = width;
    w->layoutHeight = height;
    // A window narrower than 5 pixels has no usable size yet, so the configured width is taken. A
    // height below 5 becomes auto, and percentage heights then follow the content.
    if (width < 5 || w->options.forcewidth) width = w->options.width;
    int containingHeight = height < 5 ? HTML_LAYOUT_AUTO : height;
    HtmlWidget_log(w, "LAYOUTENGINE", "START");
    int docW = 0, docH = 0;
    HtmlLayoutContext ctx{w, w->interp, nullptr, HTML_LAYOUT_REGULAR, nullptr, nullptr, 0, 0};
    if (w->root != nullptr) {
        if (w->options.shrink) {
            int mx = 0;
            blockMinMaxWidth(&ctx, w->root, nullptr, &mx);
            // With `shrink` the page is laid out no wider than its preferred width: a window of
            // 800 and a preferred width of 350 give 350.
            width = std::min(width, mx);
        }
        HtmlFloatList *floats = HtmlFloatListNew();
        if (floats != nullptr) {
            HtmlNormalFlow flow{0, 0, 1, 0, nullptr, floats};
            HtmlLayoutBox box{width, containingHeight, 0, 0, {}};
            int y = 0;
            // The root goes straight to the block operation, whatever its display value. Margins
            // still pending afterwards have no parent to move into, so they are added to y and
            // count towards the document height.
            normalFlowLayoutBlock(&ctx, &box, w->root, &y, nullptr, &flow);
            normalFlowMarginCollapse(&ctx, w->root, &flow, &y);
            box.height = std::max(box.height, y);
            HtmlDrawCanvas(w->canvas, &box.vc, 0, 0);
            HtmlDrawAddMarker(w->canvas, 0, 0, HTML_MARKER_FIXED);
            int guard = 0;
            // Fixed elements are handed to drawAbsolute with the window as their containing block.
            // Laying them out may queue further fixed elements, so this repeats until none are
            // left, for at most 100 rounds.
            while (ctx.fixed != nullptr && guard++ < 100) {
                ctx.absolute = ctx.fixed;
                ctx.fixed = nullptr;
                HtmlLayoutBox viewport{Tk_Width(w->tkwin), Tk_Height(w->tkwin) > 4 ? Tk_Height(w->tkwin) : w->options.height,
                                       0, 0, {}};
                drawAbsolute(&ctx, &viewport, w->canvas, 0, 0);
                HtmlDrawCanvas(w->canvas, &viewport.vc, 0, 0);
            }
            docW = box.width;
            docH = box.height;
            HtmlFloatListDelete(floats);
        }
    }
    /* Entries no containing block took are dropped. */
    for (HtmlAbsolutePending **list : {&ctx.absolute, &ctx.fixed}) {
        while (*list != nullptr) {
            HtmlAbsolutePending *next = (*list)->next;
            delete *list;
            *list = next;
        }
    }
    HtmlComputed_release(ctx.implicitTable);
    // Items drawn beyond the root's box, such as overflowing or positioned content, still enlarge
    // the document.
    docW = std::max(docW, w->canvas->right);
    docH = std::max(docH, w->canvas->bottom);
    w->canvasWidth = std::max(0, docW);
    w->canvasHeight = std::max(0, docH);
    w->layoutRunning = false;
    HtmlLazy_layoutDone(w); /* takes the markers of deferred lines out of the list */
    HtmlPaint_listChanged(w);
    // `hold` keeps the widget's memory, but a callback may have destroyed the widget meanwhile,
    // and its window must then not be used.
    if (w->deleted) return;
    if (w->options.shrink) {
        Tk_GeometryRequest(w->tkwin, w->canvasWidth, w->canvasHeight);
        Tk_SetMinimumRequestSize(w->tkwin, w->canvasWidth, w->canvasHeight);
    }
    std::vector<HtmlNode *> requests;
    // Swapped into a local vector first, because a new request may be added to w->layoutRequests
    // while this loop is still going through the old ones.
    requests.swap(w->layoutRequests);
    for (HtmlNode *node : requests) HtmlWidget_requestLayout(w, node);
}

/* ---- widget side ---- */

namespace {

/* Queries read a current list: pending work first, then a fresh layout
 * when the list was dropped since. */
void currentList(HtmlWidget *w)
{
    // Runs first because deferred work may change the document or drop the list, which the
    // canvasValid test below has to see.
    HtmlWidget_forceDeferred(w);
    /* A query from a callback of the layout reads the list as it stands
     * (HtmlLayout does not nest). */
    if (w->deleted) return;
    if (!w->canvasValid && w->options.enablelayout && w->root != nullptr) HtmlLayout(w);
    // Asks for the deferred lines without a lower limit, since a query may touch any part of the
    // document and not only what is visible.
    HtmlLazy_need(w, LLONG_MAX);
}

} // namespace

void HtmlLayout_run(HtmlWidget *w) { HtmlLayout(w); }

void HtmlLayout_drop(HtmlWidget *w)
{
    // Deferred lines refer to the list, so they are forgotten before its items go. The caches of
    // the nodes are left alone, which lets the next layout replay the blocks that have not
    // changed.
    HtmlLazy_forget(w);
    if (w->canvas != nullptr) HtmlDrawCleanup(w, w->canvas);
    HtmlPaint_listChanged(w);
    w->canvasValid = false;
    w->nodeBoxesValid = false;
}

void HtmlLayout_free(HtmlWidget *w)
{
    // The drop releases the items before the canvas that links them is deleted. With the pointer
    // null, a later HtmlLayout would allocate a new canvas.
    HtmlLayout_drop(w);
    delete w->canvas;
    w->canvas = nullptr;
    HtmlPaint_listChanged(w);
}

int HtmlWidget_cmdPrimitives(HtmlWidget *w, int, Tcl_Obj *const[])
{
    // The dump reads the finished list, so pending work, layout and deferred lines are brought up
    // to date first.
    currentList(w);
    return HtmlDraw_dumpPrimitives(w, w->interp);
}
