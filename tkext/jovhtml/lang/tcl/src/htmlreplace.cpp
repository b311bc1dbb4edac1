/*
 * htmlreplace.cpp -- the layout kinds beyond blocks and lines: replaced
 * windows (with their configure scripts) and images, OVERFLOW boxes with
 * scrollbars and clipping, tables in the flow and implicit tables, the
 * ABSOLUTE and FIXED placeholders and the later placing of positioned boxes,
 * and list markers. The marker texts use the roman digits 999 "im", 990
 * "xm", 499 "id" ... of a fixed table, so 999 is "im" and 49 is "il";
 * numbers outside 1..4999 fall back to decimal.
 */
#include "htmlreplace.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "jovsal/texttable.hpp"

#include "htmlcomputed.h"
#include "htmlcss.h"
#include "htmllayout.h"

namespace {

/* Overflow scroll records alive in this thread (a widget lives in one). */
thread_local long scrollRecords = 0;

// Only feeds the two compile-time tables below; the marker loop never reads these rows directly.
struct RomanDigit {
    int value;
    std::string_view text;
};
/* Kept as texts and numbers: a table of text addresses would be rewritten
 * by the loader at every start of the program. */
constexpr auto kRomanRows = [] {
    // The rows must stay in strictly falling order of value, because HtmlListMarkerText takes each
    // value as often as it fits before moving on. Were 1 ahead of 4, the number 4 would come out
    // as "iiii" instead of "iv".
    return std::to_array<RomanDigit>({
        {1000, "m"}, {999, "im"}, {990, "xm"}, {900, "cm"}, {500, "d"}, {499, "id"}, {490, "xd"},
        {400, "cd"}, {100, "c"}, {99, "ic"}, {90, "xc"}, {50, "l"}, {49, "il"}, {40, "xl"},
        {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
    });
};
// Texts and values are both derived from kRomanRows, so index i means the same row in either
// table. Add or remove digits in the rows, not here.
constexpr auto kRomanTexts = jov::makeTextTable(kRomanRows, [](const RomanDigit &d) { return d.text; });
constexpr auto kRomanValues = jov::mapRows(kRomanRows, [](const RomanDigit &d) { return d.value; });

// The longest int, -2147483648, takes 11 characters and a terminator, so 16 bytes hold any value.
std::string decimal(int n)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", n);
    return buf;
}

} // namespace

// Returns the marker as UTF-8. The three glyph types return early and so never get a dot, whatever
// withDot says. A type that is not known gives an empty string, which layoutListMarker takes as
// "no marker".
std::string HtmlListMarkerText(const std::string &type, int n, bool withDot)
{
    if (type == "disc") return "\xE2\x80\xA2";
    if (type == "circle") return "\xE2\x97\x8B";
    if (type == "square") return "\xE2\x96\xA1";
    std::string out;
    if (type == "decimal") {
        out = decimal(n);
    } else if (type == "decimal-leading-zero") {
        char buf[16];
        // The precision pads the digits and not the sign: 7 gives "07", -7 gives "-07" and 123
        // stays "123".
        snprintf(buf, sizeof buf, "%.2d", n);
        out = buf;
    } else if (type == "lower-alpha" || type == "lower-latin" || type == "upper-alpha" || type == "upper-latin") {
        // There are no two-letter markers: 3 gives "c" or "C", while 0 and 27 fall back to "0" and
        // "27". The first letter of the type name, 'l' or 'u', picks the case.
        if (n >= 1 && n <= 26) out = std::string(1, (char)((type[0] == 'l' ? 'a' : 'A') + n - 1));
        else out = decimal(n);
    } else if (type == "lower-roman" || type == "upper-roman") {
        if (n >= 1 && n <= 4999) {
            int rest = n;
            // Greedy from the largest value down. For 1999, 1000 adds "m" and leaves 999, which
            // adds "im", so the result is "mim". The last row is 1, so rest always reaches 0.
            for (size_t i = 0; i < kRomanValues.size(); i++) {
                while (rest >= kRomanValues[i]) {
                    out += kRomanTexts[i];
                    rest -= kRomanValues[i];
                }
            }
            if (type[0] == 'u')
                for (char &ch : out) ch = (char)std::toupper((unsigned char)ch);
        } else {
            out = decimal(n);
        }
    } else {
        return std::string();
    }
    if (withDot) out += '.';
    return out;
}

/* ---- layout ---- */

namespace {

constexpr int SCROLLBAR = 15; /* scrollbar thickness */

// Coordinate sums in this code are formed in long long and narrowed here, so that very large CSS
// lengths do not overflow an int on the way.
int clampInt(long long v) { return HtmlLayoutClamp(v); }
// True for both the minimum and the maximum width test. Such passes only measure: they run no
// configure scripts, make no scrollbars and record no positioned boxes.
bool testMode(const HtmlLayoutContext *ctx) { return ctx->mode != HTML_LAYOUT_REGULAR; }

// A node without computed style yields 0, so callers can compare the result with a keyword without
// a null check.
int valueOf(HtmlNode *node, int property)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    return c != nullptr ? c->value[property] : 0;
}

/* A length that may be auto: the resolved pixels, or HTML_LAYOUT_AUTO.
 * Percentages of a size that is not positive (or auto) count as auto. */
int lengthOrAuto(HtmlNode *node, int property, int containing)
{
    if (HtmlLayoutIsAuto(node, property)) return HTML_LAYOUT_AUTO;
    // A height of 50% inside an auto-height box has nothing to refer to and becomes auto, as does
    // 50% of 0. Fixed lengths pass on, and for them the base of 0 used below for an auto container
    // does not matter.
    if (HtmlLayoutIsPercent(node, property) && (containing == HTML_LAYOUT_AUTO || containing <= 0))
        return HTML_LAYOUT_AUTO;
    return HtmlLayoutLength(node, property, containing == HTML_LAYOUT_AUTO ? 0 : containing, HTML_LAYOUT_AUTO);
}

// The text colour comes from the nearest node that has a computed style. The background search
// also climbs past empty and transparent ones, to find the colour seen behind the node. The
// pointer may lead into a style's own string, so copy it before that style can change or be
// released.
const char *colourOf(HtmlNode *node, bool background)
{
    for (HtmlNode *n = node; n != nullptr; n = n->parent) {
        HtmlComputed *c = HtmlLayoutComputed(n);
        if (c == nullptr) continue;
        if (!background) return c->color.c_str();
        if (!c->backgroundColor.empty() && c->backgroundColor != "transparent") return c->backgroundColor.c_str();
    }
    return background ? "transparent" : "black";
}

/* Runs the replacement's configure script with the style dictionary; its
 * result is the baseline descent. */
int configureWindow(HtmlLayoutContext *ctx, HtmlNode *node, int width, int height, bool explicitW, bool explicitH)
{
    HtmlReplacement *r = node->replacement;
    if (r == nullptr || r->configureCmd == nullptr || ctx->w->deleted) return 0;
    Tcl_Interp *interp = ctx->w->interp;
    Tcl_Obj *dict = Tcl_NewDictObj();
    // Tcl_DictObjPut needs an unshared dictionary. This one is new and is not passed to anything
    // else until all keys are in.
    auto put = [&](const char *key, Tcl_Obj *value) { Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value); };
    put("color", Tcl_NewStringObj(colourOf(node, false), -1));
    put("background-color", Tcl_NewStringObj(colourOf(node, true), -1));
    HtmlComputed *c = HtmlLayoutComputed(node);
    HtmlFont *font = c != nullptr ? c->font : nullptr;
    put("font", Tcl_NewStringObj(font != nullptr && font->tkfont != nullptr ? Tk_NameOfFont(font->tkfont) : "", -1));
    // The size keys are present only when the style gave a size, so the script can tell a demanded
    // size from a default one. They are never below 1.
    if (explicitW) put("width", Tcl_NewIntObj(std::max(1, width)));
    if (explicitH) put("height", Tcl_NewIntObj(std::max(1, height)));
    // Held across the evaluation and the check after it: the script is arbitrary Tcl and may
    // delete the widget, which is why `deleted` is read again before the result is used.
    HtmlBusy hold(ctx->w);
    int status = HtmlEvalWords(interp, r->configureCmd, {dict}, true);
    int descent = 0;
    if (status == TCL_OK && !ctx->w->deleted) {
        // The null interpreter keeps a result that is not an integer from leaving an error
        // message; such a result counts as a descent of 0.
        if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &descent) != TCL_OK) descent = 0;
    }
    // Keeps the script's result from showing up as the result of whatever command set off the
    // layout.
    Tcl_ResetResult(interp);
    return descent;
}

/* Evaluates a scrollbar maker; the window path, or null. */
Tcl_Obj *makeScrollbar(HtmlLayoutContext *ctx, HtmlNode *node, const char *maker)
{
    Tcl_Interp *interp = ctx->w->interp;
    if (ctx->w->deleted) return nullptr;
    Tcl_Obj *handle = HtmlNode_command(ctx->w, node);
    if (handle == nullptr) return nullptr;
    HtmlBusy hold(ctx->w);
    Tcl_Obj *prefix = Tcl_NewStringObj(maker, -1);
    Tcl_IncrRefCount(prefix);
    int status = HtmlEvalWords(interp, prefix, {Tcl_NewStringObj(Tk_PathName(ctx->w->tkwin), -1), handle}, true);
    Tcl_DecrRefCount(prefix);
    Tcl_Obj *result = nullptr;
    if (status == TCL_OK) {
        Tcl_Obj *name = Tcl_GetObjResult(interp);
        // The result is accepted only if it names an existing window of this application. A maker
        // that fails or returns something else leaves the box without that bar, and a later layout
        // tries again.
        if (Tk_NameToWindow(nullptr, Tcl_GetString(name), ctx->w->tkwin) != nullptr) {
            // The interpreter result is reset just below, so the name is kept as a separate
            // object.
            result = Tcl_DuplicateObj(name);
            Tcl_IncrRefCount(result);
        }
    }
    Tcl_ResetResult(interp);
    return result;
}

void placePending(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlNormalFlow *flow,
                  HtmlAbsolutePending **list, bool fixed)
{
    if (testMode(ctx)) return;
    // The vertical margin still waiting in the flow is added to the position but not consumed, and
    // *pY stays as it is: a positioned box takes no room in the flow.
    int y = clampInt((long long)*pY + normalFlowMarginQuery(flow));
    int x = 0;
    if (!fixed) {
        int right = box->iContaining;
        // Asks for the float edges on a one-pixel strip at y. Only the left edge is wanted;
        // `right` is there because the call needs both.
        HtmlFloatListMargins(flow->floats, y, y + 1, &x, &right);
    }
    // Records the static position as a marker in the canvas, so that it moves along when this
    // canvas is drawn into an outer one. New entries go to the front, so the list runs from the
    // latest box to the earliest.
    HtmlAbsolutePending *p = new HtmlAbsolutePending{node, HtmlDrawAddMarker(&box->vc, x, y, HTML_MARKER_STATIC), *list};
    *list = p;
}

} // namespace

// Builds the style of an anonymous box. It starts as a copy of the parent's style, which carries
// over font and text colour, and then resets the properties that must not apply twice, such as
// sizes, margins, padding, borders and position. The caller owns the one reference and gives it
// back with HtmlComputed_release.
HtmlComputed *HtmlLayoutImplicitComputed(HtmlWidget *, HtmlNode *parent, int display)
{
    HtmlComputed *from = HtmlLayoutComputed(parent);
    HtmlComputed *c = from != nullptr ? new HtmlComputed(*from) : new HtmlComputed;
    // The copy also took over the parent's reference count, which has nothing to do with the new
    // object.
    c->refCount = 1;
    // The copied pointer refers to the same font as the parent's style, so the new style needs its
    // own reference to it.
    if (c->font != nullptr) HtmlFont_retain(c->font);
    for (int p : {CSS_PROPERTY_WIDTH, CSS_PROPERTY_HEIGHT}) c->value[p] = HTML_LAYOUT_AUTO;
    for (int p : {CSS_PROPERTY_MAX_WIDTH, CSS_PROPERTY_MAX_HEIGHT}) c->value[p] = HTML_LAYOUT_NONE;
    for (int p : {CSS_PROPERTY_MIN_WIDTH, CSS_PROPERTY_MIN_HEIGHT, CSS_PROPERTY_MARGIN_TOP, CSS_PROPERTY_MARGIN_RIGHT,
                  CSS_PROPERTY_MARGIN_BOTTOM, CSS_PROPERTY_MARGIN_LEFT, CSS_PROPERTY_PADDING_TOP,
                  CSS_PROPERTY_PADDING_RIGHT, CSS_PROPERTY_PADDING_BOTTOM, CSS_PROPERTY_PADDING_LEFT,
                  CSS_PROPERTY_BORDER_SPACING, CSS_PROPERTY_BORDER_TOP_WIDTH, CSS_PROPERTY_BORDER_RIGHT_WIDTH,
                  CSS_PROPERTY_BORDER_BOTTOM_WIDTH, CSS_PROPERTY_BORDER_LEFT_WIDTH})
        c->value[p] = 0;
    for (int p : {CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_RIGHT_STYLE, CSS_PROPERTY_BORDER_BOTTOM_STYLE,
                  CSS_PROPERTY_BORDER_LEFT_STYLE, CSS_PROPERTY_FLOAT, CSS_PROPERTY_CLEAR})
        c->value[p] = CSS_CONST_NONE;
    for (int p : {CSS_PROPERTY_TOP, CSS_PROPERTY_RIGHT, CSS_PROPERTY_BOTTOM, CSS_PROPERTY_LEFT})
        c->value[p] = HTML_LAYOUT_AUTO;
    c->value[CSS_PROPERTY_POSITION] = CSS_CONST_STATIC;
    c->value[CSS_PROPERTY_OVERFLOW] = CSS_CONST_VISIBLE;
    c->value[CSS_PROPERTY_VERTICAL_ALIGN] = CSS_CONST_BASELINE;
    c->value[CSS_PROPERTY_DISPLAY] = display;
    c->verticalAlignLength = 0;
    c->percent = 0;
    c->backgroundColor = "transparent";
    // Without this the anonymous box would show the parent's images a second time.
    c->image.clear();
    c->content.clear();
    return c;
}

// Draws the window or image at the origin of the box's canvas and grows the box to its content
// size, without borders or padding. The descent is nonzero only for a window whose configure
// script reports one in a regular pass.
void drawReplacementContent(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *descent)
{
    *descent = 0;
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return;
    const int cw = box->iContaining;
    const bool sizeOnly = testMode(ctx);
    int width;
    if (HtmlLayoutIsAuto(node, CSS_PROPERTY_WIDTH)) width = HTML_LAYOUT_AUTO;
    else if (HtmlLayoutIsPercent(node, CSS_PROPERTY_WIDTH)) width = sizeOnly ? HTML_LAYOUT_AUTO : HtmlLayoutLength(node, CSS_PROPERTY_WIDTH, cw, 0);
    else width = HtmlLayoutLength(node, CSS_PROPERTY_WIDTH, cw, 0);
    int height = lengthOrAuto(node, CSS_PROPERTY_HEIGHT, box->iContainingHeight);
    if (height != HTML_LAYOUT_AUTO) height = std::max(1, height);
    // Taken before auto sizes are replaced by defaults below, since configureWindow must know
    // which sizes came from the style.
    const bool explicitW = width != HTML_LAYOUT_AUTO, explicitH = height != HTML_LAYOUT_AUTO;
    const char *modeName = ctx->mode == HTML_LAYOUT_MINTEST ? "mintest" : ctx->mode == HTML_LAYOUT_MAXTEST ? "maxtest" : "regular";

    if (node->replacement != nullptr && node->replacement->win != nullptr) {
        Tk_Window win = node->replacement->win;
        int reqW = Tk_ReqWidth(win), reqH = Tk_ReqHeight(win);
        int minW = Tk_MinReqWidth(win), minH = Tk_MinReqHeight(win);
        if (width == HTML_LAYOUT_AUTO) {
            if (ctx->mode == HTML_LAYOUT_MINTEST) {
                // The second half of the test matters because a percentage width has also become
                // auto in this pass. An inline window with a true auto width keeps its requested
                // width as its minimum; a percentage one may shrink to the window's minimum.
                bool inlineAuto = c->value[CSS_PROPERTY_DISPLAY] == CSS_CONST_INLINE &&
                                  HtmlLayoutIsAuto(node, CSS_PROPERTY_WIDTH);
                width = inlineAuto ? reqW : minW;
            } else {
                // The requested width is cut to the container but never below the window's
                // minimum. With 300 requested in a container of 200, a minimum of 50 gives 200 and
                // a minimum of 250 gives 250.
                width = std::max(minW, std::min(cw, reqW));
            }
        }
        if (height == HTML_LAYOUT_AUTO) height = std::max(reqH, minH);
        width = std::max(0, width);
        height = std::max(0, height);
        // The script runs once the size is settled and before the window is drawn, and only in
        // regular passes.
        if (!sizeOnly) *descent = configureWindow(ctx, node, width, height, explicitW, explicitH);
        HtmlDrawWindow(&box->vc, node, 0, 0, width, height, sizeOnly);
    } else {
        auto it = c->image.find(CSS_PROPERTY_JOVHTML_REPLACEMENT_IMAGE);
        HtmlImage *image = it != c->image.end() && !it->second.empty() && ctx->w->imageCache != nullptr
                               ? HtmlImage_get(ctx->w->imageCache, it->second.c_str())
                               : nullptr;
        int w = width, h = height;
        if (image != nullptr) {
            // With the last argument false the call serves only to fill in the sizes; its return
            // value is not used.
            HtmlImage_scale(image, &w, &h, false);
            int clamped = HtmlNode_clampWidth(node, w, cw);
            if (clamped != w) {
                w = clamped;
                // When a minimum or maximum width changed w, the height starts again from the
                // style's value, so that an auto height is worked out for the new width.
                h = height;
                HtmlImage_scale(image, &w, &h, false);
            }
        }
        // Sizes are still auto here when there is no image to supply them. The box then collapses
        // to 0 in that direction, while sizes given by the style are kept.
        if (w == HTML_LAYOUT_AUTO) w = 0;
        if (h == HTML_LAYOUT_AUTO) h = 0;
        w = std::max(0, w);
        h = std::max(0, h);
        HtmlImage *scaled = nullptr;
        if (!sizeOnly && image != nullptr && w > 0 && h > 0) {
            // Copies are passed so that the call cannot change the size settled above, which is
            // also the size the box reports.
            int sw = w, sh = h;
            scaled = HtmlImage_scale(image, &sw, &sh, true);
        }
        HtmlDrawImage(&box->vc, scaled != nullptr ? scaled : image, 0, 0, w, h, node, sizeOnly);
        // Both references taken here are dropped after the draw call. If no scaled image was made,
        // the unscaled one was passed in its place.
        if (scaled != nullptr) HtmlImage_release(scaled);
        if (image != nullptr) HtmlImage_release(image);
        width = w;
        height = h;
    }
    box->width = std::max(box->width, width);
    box->height = std::max(box->height, height);
    HtmlLayoutLog(ctx, node, "drawReplacementContent() (%s) %dx%d descent=%d", modeName, width, height, *descent);
}

void layoutReplacedBox(HtmlLayoutContext *ctx, HtmlLayoutBox *wrapped, HtmlNode *node, int containingWidth,
                       int containingHeight, int *descent)
{
    HtmlLayoutBox content{containingWidth, containingHeight, 0, 0, {}};
    drawReplacementContent(ctx, &content, node, descent);
    wrapped->iContaining = containingWidth;
    wrapContent(ctx, wrapped, &content, node);
}

// Places a replaced element as a block. The margins go through the flow so that they can collapse
// with the neighbours', and the element moves down until it fits beside the floats. The return
// value 0 means that no further siblings were used up.
int normalFlowLayoutReplaced(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *,
                             HtmlNormalFlow *flow)
{
    const int cw = box->iContaining;
    HtmlMarginProperties m;
    getMarginProperties(ctx, node, cw, &m);
    int descent = 0;
    HtmlLayoutBox wrapped{cw, HTML_LAYOUT_AUTO, 0, 0, {}};
    layoutReplacedBox(ctx, &wrapped, node, cw, HTML_LAYOUT_AUTO, &descent);
    // The top margin has to be in the flow before the collapse, which settles the pending margins
    // into *pY. The bottom margin is added only at the end and stays pending for the next box.
    normalFlowMarginAdd(ctx, node, flow, m.margin_top);
    normalFlowMarginCollapse(ctx, node, flow, pY);
    int y = HtmlFloatListPlace(flow->floats, cw, wrapped.width, wrapped.height, *pY);
    int left = 0, right = cw;
    HtmlFloatListMargins(flow->floats, y, clampInt((long long)y + wrapped.height), &left, &right);
    int x = left;
    // With left 0, right 500 and a width of 100, two auto margins give x = 200, an auto left
    // margin alone gives 400, and otherwise the box stays at 0.
    if (m.leftAuto) x = m.rightAuto ? left + (right - left - wrapped.width) / 2 : right - wrapped.width;
    HtmlDrawCanvas(&box->vc, &wrapped.vc, x, y);
    *pY = clampInt((long long)y + wrapped.height);
    box->width = std::max(box->width, clampInt((long long)x + wrapped.width));
    box->height = std::max(box->height, *pY);
    normalFlowMarginAdd(ctx, node, flow, m.margin_bottom);
    return 0;
}

// Lays out a box whose OVERFLOW is not visible, in this order: find the width beside the floats,
// decide on scrollbars, lay out the content, clip it, then wrap and place it. The width must come
// first since a vertical bar narrows the content, which can in turn call for a horizontal bar.
int normalFlowLayoutOverflow(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *,
                             HtmlNormalFlow *flow)
{
    const int cw = box->iContaining;
    HtmlMarginProperties m;
    HtmlBoxProperties b;
    getMarginProperties(ctx, node, cw, &m);
    getBoxProperties(ctx, node, cw, &b);
    normalFlowMarginAdd(ctx, node, flow, m.margin_top);
    normalFlowMarginCollapse(ctx, node, flow, pY);
    int minContent = 0;
    blockMinMaxWidth(ctx, node, &minContent, nullptr);
    const int extra = clampInt((long long)m.margin_left + m.margin_right + b.iLeft + b.iRight);

    int width;
    bool autoWidth = HtmlLayoutIsAuto(node, CSS_PROPERTY_WIDTH) ||
                     (HtmlLayoutIsPercent(node, CSS_PROPERTY_WIDTH) && testMode(ctx));
    int y, left = 0, right = cw;
    if (autoWidth) {
        // The height is not known yet, so the floats are probed with an assumed height of 1000
        // pixels. The minimum content width decides how far down the box must go to find room.
        y = HtmlFloatListPlace(flow->floats, cw, clampInt((long long)minContent + extra), 1000, *pY);
        HtmlFloatListMargins(flow->floats, y, clampInt((long long)y + 1000), &left, &right);
        // An auto width fills the gap between the floats. In a container of 600 with a left float
        // of 150 and an extra of 20, it is 430.
        width = clampInt((long long)right - left - extra);
    } else {
        width = HtmlLayoutLength(node, CSS_PROPERTY_WIDTH, cw, 0);
        y = HtmlFloatListPlace(flow->floats, cw, clampInt((long long)width + extra), 1000, *pY);
        HtmlFloatListMargins(flow->floats, y, clampInt((long long)y + 1000), &left, &right);
    }
    width = std::max(0, HtmlNode_clampWidth(node, width, cw));
    int d = lengthOrAuto(node, CSS_PROPERTY_HEIGHT, box->iContainingHeight);

    /* Scrollbars, and the size the content is laid out at. */
    int overflow = valueOf(node, CSS_PROPERTY_OVERFLOW);
    bool vsb = false, hsb = false;
    int contentWidth = width;
    HtmlLayoutBox content{contentWidth, HTML_LAYOUT_AUTO, 0, 0, {}};
    bool laidOut = false;
    if (overflow == CSS_CONST_SCROLL) {
        vsb = hsb = true;
        // SCROLL reserves both bars whether or not the content needs them: a width of 300 leaves
        // 285 for the content.
        contentWidth = std::max(0, width - SCROLLBAR);
    } else if (overflow == CSS_CONST_AUTO && d != HTML_LAYOUT_AUTO) {
        // AUTO with a set height first tries the full width without a bar. This result is kept if
        // the content is low enough.
        content = HtmlLayoutBox{width, HTML_LAYOUT_AUTO, 0, 0, {}};
        layoutBlockContent(ctx, &content, node);
        laidOut = true;
        // With a set height of 200, content of 185 gives 199 and needs no bar, while 186 reaches
        // 200 and gets one. The content is then laid out again 15 pixels narrower.
        if (content.height + 14 >= d) {
            vsb = true;
            contentWidth = std::max(0, width - SCROLLBAR);
            // The first attempt's canvas must be given back before `content` is overwritten below.
            HtmlDrawCleanup(ctx->w, &content.vc);
            laidOut = false;
        }
    }
    // Uses the width left after the vertical bar. With a width of 300 and a minimum content width
    // of 290 there is no horizontal bar, unless a vertical one has cut the room to 285.
    if (overflow == CSS_CONST_AUTO && contentWidth < minContent) hsb = true;
    if (!laidOut) {
        content = HtmlLayoutBox{contentWidth, HTML_LAYOUT_AUTO, 0, 0, {}};
        layoutBlockContent(ctx, &content, node);
    }
    int usedHeight = resolveHeight(node, content.height, box->iContainingHeight);
    // What can be seen of the content, as opposed to usedHeight, which the box occupies including
    // the horizontal bar. For SCROLL the bar comes off only when a height is set.
    int visibleHeight = usedHeight;
    if (overflow == CSS_CONST_SCROLL && d != HTML_LAYOUT_AUTO) visibleHeight = std::max(0, usedHeight - SCROLLBAR);
    else if (hsb && overflow == CSS_CONST_AUTO) visibleHeight = std::max(0, usedHeight - SCROLLBAR);

    if (!testMode(ctx)) {
        HtmlLayoutLog(ctx, node, "normalFlowLayoutOverflow()containing width for content = %dpx", contentWidth);
        if (vsb || hsb) {
            // The record outlives this layout: later passes find it on the node and reuse its bars
            // instead of making new windows. scrollRecords must go up here and down in
            // HtmlLayout_freeScroll, once for each record.
            if (node->scroll == nullptr) {
                node->scroll = new HtmlNodeScroll;
                scrollRecords++;
            }
            HtmlNodeScroll *s = node->scroll;
            if (vsb && s->vsb == nullptr) s->vsb = makeScrollbar(ctx, node, "::jovhtml::vscrollbar");
            if (hsb && s->hsb == nullptr) s->hsb = makeScrollbar(ctx, node, "::jovhtml::hscrollbar");
            if (node->scroll != s) return 0;
            s->visWidth = width;
            s->visHeight = usedHeight;
            // The canvas bounds are used, so content sticking out of its box can be scrolled to as
            // well. -1 marks a direction without a bar.
            s->contentHeight = vsb ? content.vc.bottom : -1;
            s->contentWidth = hsb ? content.vc.right : -1;
            // The visible sizes include the bars, so each bar hides 15 pixels along the other's
            // direction. Content 400 high gets a range of 415, which lets its last lines scroll
            // clear of the horizontal bar.
            if (vsb && hsb) {
                s->contentHeight += SCROLLBAR;
                s->contentWidth += SCROLLBAR;
            }
            HtmlNode_updateScrollbars(ctx->w, node);
        }
    }
    // Clipping is set up only if something sticks out. The canvas bounds and the box sizes are
    // both tested because drawn content can reach beyond its box.
    if (content.vc.right > contentWidth || content.vc.bottom > visibleHeight || content.width > contentWidth ||
        content.height > visibleHeight) {
        HtmlDrawOverflow(&content.vc, node, contentWidth, visibleHeight);
    }
    // From here on the box has its outer size again, bars included, so that the borders are
    // wrapped around the bars as well.
    content.width = width;
    content.height = usedHeight;
    HtmlLayoutBox wrapped{cw, box->iContainingHeight, 0, 0, {}};
    wrapContent(ctx, &wrapped, &content, node);
    int x = left;
    // Auto margins matter only when drawing; a width test leaves the box at the left float edge.
    if (!testMode(ctx)) {
        int leftover = clampInt((long long)right - left - wrapped.width);
        x = clampInt((long long)x + horizontalAlignOffset(node, m.leftAuto, m.rightAuto, leftover));
    }
    HtmlDrawCanvas(&box->vc, &wrapped.vc, x, y);
    *pY = clampInt((long long)y + wrapped.height);
    box->width = std::max(box->width, clampInt((long long)x + wrapped.width));
    box->height = std::max(box->height, *pY);
    normalFlowMarginAdd(ctx, node, flow, m.margin_bottom);
    return 0;
}

// Lays out a table as a block that shrinks to its content. It does not pass through the overflow
// code, and its set height is only a minimum.
int normalFlowLayoutTable(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *,
                          HtmlNormalFlow *flow)
{
    const int cw = box->iContaining;
    HtmlMarginProperties m;
    HtmlBoxProperties b;
    getMarginProperties(ctx, node, cw, &m);
    getBoxProperties(ctx, node, cw, &b);
    const int extra = clampInt((long long)b.iLeft + b.iRight + m.margin_left + m.margin_right);
    normalFlowMarginAdd(ctx, node, flow, m.margin_top);
    normalFlowMarginCollapse(ctx, node, flow, pY);

    int width;
    // Stays -1 for an auto width, so that the max with content.width further down has no effect
    // then.
    int requested = -1;
    bool autoWidth = HtmlLayoutIsAuto(node, CSS_PROPERTY_WIDTH) ||
                     (HtmlLayoutIsPercent(node, CSS_PROPERTY_WIDTH) && testMode(ctx));
    if (!autoWidth) {
        /* The `width` of a table is its border box. */
        requested = std::max(0, clampInt((long long)HtmlLayoutLength(node, CSS_PROPERTY_WIDTH, cw, 0) - b.iLeft - b.iRight));
        width = requested;
    } else {
        // Shrink to fit: the preferred width, limited by the room at the first place where the
        // minimum width fits. With a preferred width of 400, room of 300 gives 300 and room of 500
        // gives 400. The y found here serves only to measure that room, assuming a height of
        // 10000; the final one is found after the layout.
        int mn = 0, mx = 0;
        blockMinMaxWidth(ctx, node, &mn, &mx);
        int y = HtmlFloatListPlace(flow->floats, cw, clampInt((long long)mn + extra), 10000, *pY);
        int left = 0, right = cw;
        HtmlFloatListMargins(flow->floats, y, clampInt((long long)y + 10000), &left, &right);
        width = std::min(mx, clampInt((long long)right - left - extra));
    }
    width = std::max(0, width);
    HtmlLayoutBox content{width, HTML_LAYOUT_AUTO, 0, 0, {}};
    layoutBlockContent(ctx, &content, node);
    // Rows that need more than the set height make the table taller rather than being cut off.
    content.height = std::max(content.height, resolveHeight(node, content.height, box->iContainingHeight));
    // The layout may return a table wider or narrower than asked. It may grow past the requested
    // width but never ends up below it.
    content.width = std::max(requested, content.width);
    HtmlLayoutBox wrapped{cw, box->iContainingHeight, 0, 0, {}};
    wrapContent(ctx, &wrapped, &content, node);
    int y = HtmlFloatListPlace(flow->floats, cw, wrapped.width, wrapped.height, *pY);
    int left = 0, right = cw;
    HtmlFloatListMargins(flow->floats, y, clampInt((long long)y + wrapped.height), &left, &right);
    int x = left;
    if (!testMode(ctx)) {
        int leftover = clampInt((long long)right - left - wrapped.width);
        // A table too wide for its container would get a negative offset when centred or aligned
        // right; it starts at 0 instead.
        x = std::max(0, clampInt((long long)x + horizontalAlignOffset(node, m.leftAuto, m.rightAuto, leftover)));
    }
    HtmlDrawCanvas(&box->vc, &wrapped.vc, x, y);
    HtmlLayoutLog(ctx, node, "normalFlowLayoutTable() <p> Wrapped box coords in parent: (%d, %d)", x, y);
    *pY = clampInt((long long)y + wrapped.height);
    box->width = std::max(box->width, clampInt((long long)x + wrapped.width));
    box->height = std::max(box->height, *pY);
    normalFlowMarginAdd(ctx, node, flow, m.margin_bottom);
    return 0;
}

// Gathers a run of neighbouring cells and rows, starting at node, and lays them out as one
// anonymous table. Returns how many siblings after node went into it, so that they are not laid
// out a second time: a run of three children returns 2.
int normalFlowLayoutTableComponent(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                                   HtmlInlineContext *ic, HtmlNormalFlow *flow)
{
    HtmlNode *parent = node->parent;
    std::vector<HtmlNode *> run;
    size_t start = 0;
    if (parent != nullptr) {
        auto it = std::find(parent->children.begin(), parent->children.end(), node);
        // A node missing from its parent's children gives the list's size as start, which marks it
        // as generated content.
        start = it != parent->children.end() ? (size_t)(it - parent->children.begin()) : parent->children.size();
    }
    if (parent == nullptr || start == parent->children.size()) {
        run.push_back(node); /* generated content: a table of its own */
    } else {
        for (size_t i = start; i < parent->children.size(); i++) {
            HtmlNode *child = parent->children[i];
            // A text child is blank when none of its tokens is a text of positive length. Blank
            // ones between two cells do not end the run; real text or any other element does.
            bool blank = child->isText();
            for (const HtmlTextToken &t : child->tokens)
                if (t.kind == HtmlTokenKind::Text && t.length > 0) blank = false;
            int d = child->isText() ? 0 : valueOf(child, CSS_PROPERTY_DISPLAY);
            if (!blank && d != CSS_CONST_TABLE_CELL && d != CSS_CONST_TABLE_ROW) break;
            run.push_back(child);
        }
        while (!run.empty() && run.back()->isText()) run.pop_back(); /* trailing blanks stay outside */
    }
    for (size_t i = 0; i < run.size(); i++)
        HtmlLayoutLog(ctx, node, "normalFlowLayoutTableComponent() -> Child %d of implicit display:table", (int)i);
    HtmlNode temp;
    temp.index = -1;
    temp.tag = Html_Unknown;
    temp.name = "";
    temp.children = run;
    HtmlComputed *c = HtmlLayoutImplicitComputed(ctx->w, parent != nullptr ? parent : node, CSS_CONST_TABLE);
    temp.computed = c;
    normalFlowLayoutTable(ctx, box, &temp, pY, ic, flow);
    // Must happen while temp is still alive. A cached width left behind could be found again by a
    // later node at the same stack address.
    HtmlLayoutInvalidateCache(ctx->w, &temp);
    temp.computed = nullptr;
    // The borrowed children and the style are detached before temp goes out of scope, and only
    // then is the style released.
    temp.children.clear();
    HtmlComputed_release(c);
    return (int)run.size() - 1;
}

// Only notes where the box would have stood; drawAbsolute sizes and draws it once the containing
// block is known.
int normalFlowLayoutAbsolute(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                             HtmlInlineContext *, HtmlNormalFlow *flow)
{
    placePending(ctx, box, node, pY, flow, &ctx->absolute, false);
    return 0;
}

// Uses a list of its own, so drawAbsolute does not pick these boxes up. Their static x stays 0,
// with floats left out of account.
int normalFlowLayoutFixed(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *,
                          HtmlNormalFlow *flow)
{
    placePending(ctx, box, node, pY, flow, &ctx->fixed, true);
    return 0;
}

// Places the pending ABSOLUTE boxes whose markers lie in the given canvas; box supplies the size
// of the containing block and receives the drawing. Each axis solves offset + size + opposite
// offset = available space, filling in whichever values are auto.
void drawAbsolute(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlCanvas *canvas, int correctionX, int correctionY)
{
    const int cw = std::max(0, box->iContaining);
    const int ch = box->iContainingHeight;
    // Points at the link to the current entry rather than at the entry, so that an entry can be
    // taken out without tracking its predecessor.
    HtmlAbsolutePending **link = &ctx->absolute;
    while (*link != nullptr) {
        HtmlAbsolutePending *entry = *link;
        int sx = 0, sy = 0;
        if (HtmlDrawFindMarker(canvas, entry->marker, &sx, &sy) != 0) {
            link = &entry->next; /* an outer containing block places it */
            continue;
        }
        *link = entry->next;
        HtmlNode *node = entry->node;
        // The entry is already unlinked here, before the node's layout, which may itself add
        // entries to the same list.
        delete entry;
        // The marker is in canvas coordinates; taking off the correction makes it relative to the
        // containing block. The same correction is added back when the box is drawn.
        sx = clampInt((long long)sx - correctionX);
        sy = clampInt((long long)sy - correctionY);
        HtmlLayoutLog(ctx, node, "drawAbsolute() -> containing block is %dx%d", cw, ch);
        HtmlLayoutLog(ctx, node, "static position is (%d,%d) (includes correction of (%d,%d))", sx, sy, correctionX,
                      correctionY);
        HtmlMarginProperties m;
        HtmlBoxProperties b;
        getMarginProperties(ctx, node, cw, &m);
        getBoxProperties(ctx, node, cw, &b);
        int left = lengthOrAuto(node, CSS_PROPERTY_LEFT, cw);
        int right = lengthOrAuto(node, CSS_PROPERTY_RIGHT, cw);
        int top = lengthOrAuto(node, CSS_PROPERTY_TOP, ch);
        int bottom = lengthOrAuto(node, CSS_PROPERTY_BOTTOM, ch);
        const bool replaced = HtmlLayoutIsReplaced(node);
        const int A = HTML_LAYOUT_AUTO;

        /* Horizontal: N is what the box's margin box may take. */
        long long N = (long long)cw - b.iLeft - b.iRight - m.margin_left - m.margin_right;
        int width = lengthOrAuto(node, CSS_PROPERTY_WIDTH, cw);
        HtmlLayoutBox content{0, A, 0, 0, {}};
        int descent = 0;
        // A replaced element is drawn first because its size comes from the window or image. Its
        // width is then known, so the stretching and shrinking below do not apply to it.
        if (replaced) {
            content.iContaining = cw;
            content.iContainingHeight = ch;
            drawReplacementContent(ctx, &content, node, &descent);
            width = content.width;
        }
        // With neither side given, the box stays where the flow would have put it.
        if (left == A && right == A) left = sx;
        if (width == A) {
            if (left != A && right != A) {
                // Both sides are fixed, so the box is stretched between them: an N of 470 with
                // left 20 and right 50 gives a width of 400.
                width = clampInt(N - left - right);
            } else {
                int mn = 0, mx = 0;
                blockMinMaxWidth(ctx, node, &mn, &mx);
                int available = clampInt(N - (left != A ? left : right));
                // With a minimum of 80 and a maximum of 300, available room of 200 gives 200, room
                // of 50 gives 80 and room of 400 gives 300.
                width = std::min(std::max(mn, available), mx);
                HtmlLayoutLog(ctx, node,
                              "drawAbsolute() -> Box is under-constrained and width is auto. Using shrink-to-fit "
                              "width: %dpx (min=%dpx max=%dpx available=%dpx)",
                              width, mn, mx, available);
            }
        }
        width = std::max(0, HtmlNode_clampWidth(node, width, cw));
        // Solved after the minimum and maximum width are applied, so that the box keeps its
        // distance from the right edge: N 470, right 50 and width 100 give left 320.
        if (left == A) left = clampInt(N - right - width);
        // The new value only goes to the log; the drawing position depends on left alone.
        right = clampInt(N - left - width); /* over-constrained: `right` gives way */

        if (!replaced) {
            content = HtmlLayoutBox{width, A, 0, 0, {}};
            int hs = lengthOrAuto(node, CSS_PROPERTY_HEIGHT, ch);
            // Lets percentage heights inside the box refer to its own set height; otherwise they
            // count as auto.
            if (hs != A) content.iContainingHeight = hs;
            layoutBlockContent(ctx, &content, node);
            content.width = width;
        }

        /* Vertical. */
        long long V = (long long)(ch == A ? 0 : ch) - b.iTop - b.iBottom - m.margin_top - m.margin_bottom;
        // V is the vertical counterpart of N and takes an auto containing height as 0.
        int height = replaced ? content.height : lengthOrAuto(node, CSS_PROPERTY_HEIGHT, ch);
        if (top == A && bottom == A) top = sy;
        // Given both top and bottom, the box is stretched: a V of 300 with top 20 and bottom 30
        // gives 250. Otherwise the content decides, which is why the layout had to come first.
        if (height == A) height = (top != A && bottom != A) ? clampInt(V - top - bottom) : content.height;
        height = std::max(0, HtmlNode_clampHeight(node, height, ch));
        // Must follow the height limits, as a box held by its bottom edge moves when its height
        // changes.
        if (top == A) top = clampInt(V - bottom - height);
        bottom = clampInt(V - top - height);
        content.height = height;

        if (valueOf(node, CSS_PROPERTY_OVERFLOW) == CSS_CONST_HIDDEN) HtmlDrawOverflow(&content.vc, node, width, height);
        HtmlLayoutBox wrapped{cw, ch, 0, 0, {}};
        wrapContent(ctx, &wrapped, &content, node);
        HtmlLayoutLog(ctx, node, "Calculated values: left=%d right=%d top=%d bottom=%d width=%d height=%d", left, right,
                      top, bottom, width, height);
        // The vertical margins are added by hand here and in the height below. In the flow
        // functions normalFlowMarginAdd takes care of them.
        int drawY = clampInt((long long)top + m.margin_top);
        HtmlDrawCanvas(&box->vc, &wrapped.vc, clampInt((long long)left + correctionX),
                       clampInt((long long)drawY + correctionY));
        // The containing box grows to enclose the placed box, measured without the correction. Its
        // width is left alone.
        box->height = std::max(box->height, clampInt((long long)drawY + wrapped.height + m.margin_bottom));
    }
}

// Draws the marker of a list item into a fresh canvas and returns the width it needs: the marker
// plus one ex of the font as a gap. 0 means that there is no marker. An image is tried first; if
// none can be had, the list style type decides.
int layoutListMarker(HtmlLayoutContext *ctx, HtmlNode *node, HtmlCanvas *canvas)
{
    *canvas = HtmlCanvas{};
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return 0;
    const int sizeOnly = testMode(ctx) ? 1 : 0;
    HtmlFont *font = c->font;
    int ex = font != nullptr ? font->ex : 0;
    auto img = c->image.find(CSS_PROPERTY_LIST_STYLE_IMAGE);
    if (img != c->image.end() && !img->second.empty() && ctx->w->imageCache != nullptr) {
        HtmlImage *image = HtmlImage_get(ctx->w->imageCache, img->second.c_str());
        if (image != nullptr) {
            int w = HTML_LAYOUT_AUTO, h = HTML_LAYOUT_AUTO;
            HtmlImage_scale(image, &w, &h, false);
            w = std::max(0, w), h = std::max(0, h);
            // Drawn from -h to 0, so the image stands with its bottom edge on the y at which a
            // text marker is drawn.
            HtmlDrawImage(canvas, image, 0, -h, w, h, node, sizeOnly);
            HtmlImage_release(image);
            return clampInt((long long)w + ex);
        }
    }
    int type = c->value[CSS_PROPERTY_LIST_STYLE_TYPE];
    if (type == CSS_CONST_NONE) return 0;

    /* The ordinal: the list's start, counted through the preceding items. */
    long long n = 1;
    HtmlNode *parent = node->parent;
    if (parent != nullptr) {
        HtmlComputed *pc = HtmlLayoutComputed(parent);
        int start = pc != nullptr ? pc->value[CSS_PROPERTY_JOVHTML_ORDERED_LIST_START] : HTML_LAYOUT_AUTO;
        n = start == HTML_LAYOUT_AUTO ? 1 : start;
        // Only list items count; texts and other children are passed over. With a start of 5 and a
        // second item whose value is 10, n goes from 5 to 6 after the first item and to 11 after
        // the second, so the third shows 11.
        for (HtmlNode *sibling : parent->children) {
            if (sibling == node) break;
            if (sibling->isText() || valueOf(sibling, CSS_PROPERTY_DISPLAY) != CSS_CONST_LIST_ITEM) continue;
            int v = valueOf(sibling, CSS_PROPERTY_JOVHTML_ORDERED_LIST_VALUE);
            n = (v != HTML_LAYOUT_AUTO ? v : n) + 1;
        }
    }
    int own = c->value[CSS_PROPERTY_JOVHTML_ORDERED_LIST_VALUE];
    if (own != HTML_LAYOUT_AUTO) n = own;
    // The counting is done in long long because a value near the int limit may be followed by
    // further items; the result is held at the limit.
    n = std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, n));
    const char *typeName = HtmlCss_keywordName(type);
    std::string text = HtmlListMarkerText(typeName != nullptr ? typeName : "disc", (int)n, true);
    if (text.empty()) return 0;
    // Without a usable font the text has width 0, and the marker still gets drawn.
    int tw = font != nullptr && font->tkfont != nullptr ? Tk_TextWidth(font->tkfont, text.data(), (int)text.size()) : 0;
    HtmlDrawText(canvas, text.data(), (int)text.size(), 0, 0, tw, sizeOnly, node, -1);
    return clampInt((long long)tw + ex);
}

// For callers that have no use for the baseline descent.
void layoutReplacedBox(HtmlLayoutContext *ctx, HtmlLayoutBox *wrapped, HtmlNode *node, int containingWidth,
                       int containingHeight)
{
    int descent = 0;
    layoutReplacedBox(ctx, wrapped, node, containingWidth, containingHeight, &descent);
}

namespace {

// Keeps the window's path and not its Tk_Window, because the window may be gone by the time the
// idle handler runs.
struct PendingDestroy {
    Tcl_Interp *interp;
    std::string path;
};

void destroyWhenIdle(ClientData data)
{
    auto *p = static_cast<PendingDestroy *>(data);
    // The interpreter's memory is held by Tcl_Preserve, but it may have been deleted meanwhile, so
    // this is checked before any window is looked up.
    if (!Tcl_InterpDeleted(p->interp)) {
        Tk_Window main = Tk_MainWindow(p->interp);
        Tk_Window win = main != nullptr ? Tk_NameToWindow(nullptr, p->path.c_str(), main) : nullptr;
        if (win != nullptr) Tk_DestroyWindow(win);
    }
    // Pairs with the Tcl_Preserve in HtmlLayout_freeScroll and must come after the last use of the
    // interpreter.
    Tcl_Release(p->interp);
    delete p;
}

} // namespace

// Counts for the calling thread only.
long HtmlLayout_liveScrollRecords() { return scrollRecords; }

// Takes the scroll record off the node and frees it; calling it for a node without one does
// nothing. The bar windows are not destroyed here but later from the event loop, so no destroy
// handlers run inside the caller.
void HtmlLayout_freeScroll(HtmlWidget *w, HtmlNode *node)
{
    HtmlNodeScroll *s = node->scroll;
    if (s == nullptr) return;
    node->scroll = nullptr;
    scrollRecords--;
    for (Tcl_Obj *bar : {s->vsb, s->hsb}) {
        if (bar == nullptr) continue;
        // The path is copied into the record, so the name object can be released at once.
        auto *p = new PendingDestroy{w->interp, Tcl_GetString(bar)};
        Tcl_Preserve(p->interp);
        Tcl_DoWhenIdle(destroyWhenIdle, p);
        Tcl_DecrRefCount(bar);
    }
    delete s;
}
