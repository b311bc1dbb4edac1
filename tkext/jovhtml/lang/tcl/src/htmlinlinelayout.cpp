/*
 * htmlinlinelayout.cpp -- the layout engine's side of inline formatting:
 * the inline context of a block over the widget's fonts (the Tk-backed font
 * seam), borders built from computed values, the INLINE, TEXT, INLINE_BLOCK
 * and INLINE_REPLACED kinds, and the emission of line boxes beside the
 * floats into the block's display list. The line-breaking itself lives in
 * htmlinline.cpp.
 */
#include <algorithm>
#include <climits>
#include <cmath>

#include "htmlcomputed.h"
#include "htmlinline.h"
#include "htmllayout.h"
#include "htmlreplace.h"

namespace {

/* ---- the Tk font seam: handles are HtmlFont records ---- */

int tkMeasure(void *, const void *font, const char *text, int length)
{
    return HtmlFont_textWidth(static_cast<const HtmlFont *>(font), text, length);
}

void tkMetrics(void *, const void *font, HtmlFontMetrics *out)
{
    const HtmlFont *f = static_cast<const HtmlFont *>(font);
    *out = HtmlFontMetrics{};
    if (f == nullptr) return;
    out->ascent = f->ascent;
    out->descent = f->descent;
    out->size = f->em;
    out->ex = f->ex;
    out->space = f->spaceWidth;
}

const HtmlFontSeam tkSeam = {tkMeasure, tkMetrics, nullptr};

void freeCanvas(void *data, void *content)
{
    HtmlCanvas *c = static_cast<HtmlCanvas *>(content);
    HtmlDrawCleanup(static_cast<HtmlWidget *>(data), c);
    delete c;
}

int valueOf(HtmlNode *node, int property)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    return c != nullptr ? c->value[property] : 0;
}

HtmlFont *fontOf(HtmlNode *node)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    return c != nullptr ? c->font : nullptr;
}

int exOf(HtmlNode *node)
{
    HtmlFont *f = fontOf(node);
    return f != nullptr ? f->ex : 0;
}

HtmlWhiteSpace whiteSpaceOf(HtmlNode *node)
{
    int v = valueOf(node, CSS_PROPERTY_WHITE_SPACE);
    if (v == CSS_CONST_PRE) return HtmlWhiteSpace::Pre;
    if (v == CSS_CONST_NOWRAP) return HtmlWhiteSpace::Nowrap;
    return HtmlWhiteSpace::Normal;
}

/* The font size in pixels that line-height multiplies. */
int fontPixels(HtmlLayoutContext *ctx, HtmlNode *node)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return 0;
    double size = c->fontSize / 1000.0 * ctx->w->options.fontscale * ctx->w->options.zoom;
    /* -zoom and -fontscale are any doubles (1e308, inf): the size is kept
     * where pixels, and line heights made of them, stay well inside int. */
    constexpr double FONT_SIZE_LIMIT = 1e6;
    if (std::isnan(size)) size = 0;
    size = std::max(-FONT_SIZE_LIMIT, std::min(FONT_SIZE_LIMIT, size));
    if (size < 0) return (int)(-size + 0.49);
    /* Formatting the size and Tk's parsing of it cost more than the rest of
     * an inline border: the last few answers are kept, keyed by the size and
     * by the screen's geometry, which is all the answer depends on. */
    struct Memo {
        double size;
        Screen *screen;
        int width, widthMM;
        int px;
    };
    static thread_local Memo memo[8];
    static thread_local unsigned memoCount = 0, memoNext = 0;
    Screen *screen = Tk_Screen(ctx->w->tkwin);
    int width = WidthOfScreen(screen), widthMM = WidthMMOfScreen(screen);
    for (unsigned i = 0; i < memoCount; i++) {
        const Memo &m = memo[i];
        if (m.size == size && m.screen == screen && m.width == width && m.widthMM == widthMM) return m.px;
    }
    int px = 0;
    char spec[64];
    snprintf(spec, sizeof spec, "%.3fp", size);
    if (Tk_GetPixels(nullptr, ctx->w->tkwin, spec, &px) != TCL_OK) return c->emPixels;
    memo[memoNext] = Memo{size, screen, width, widthMM, px};
    memoNext = (memoNext + 1) % 8;
    memoCount = std::min(memoCount + 1, 8u);
    return px;
}

HtmlVerticalAlign verticalAlignOf(HtmlNode *node, int lineHeight, int *length)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    *length = 0;
    if (c == nullptr) return HtmlVerticalAlign::Baseline;
    switch (c->value[CSS_PROPERTY_VERTICAL_ALIGN]) {
    case CSS_CONST_BASELINE: return HtmlVerticalAlign::Baseline;
    case CSS_CONST_MIDDLE: return HtmlVerticalAlign::Middle;
    case CSS_CONST_SUB: return HtmlVerticalAlign::Sub;
    case CSS_CONST_SUPER: return HtmlVerticalAlign::Super;
    case CSS_CONST_TEXT_BOTTOM: return HtmlVerticalAlign::TextBottom;
    case CSS_CONST_TEXT_TOP: return HtmlVerticalAlign::TextTop;
    case CSS_CONST_TOP: return HtmlVerticalAlign::Top;
    case CSS_CONST_BOTTOM: return HtmlVerticalAlign::Bottom;
    case 0:
        /* A length, or a percentage of the line height (hundredths). */
        *length = (c->percent & 0x4000u) ? HtmlLayoutClamp((long long)lineHeight * c->verticalAlignLength / 10000)
                                         : c->verticalAlignLength;
        return HtmlVerticalAlign::Length;
    default: return HtmlVerticalAlign::Other;
    }
}

int lineHeightOf(HtmlLayoutContext *ctx, HtmlNode *node)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    int size = fontPixels(ctx, node);
    if (c == nullptr) return size;
    int v = c->value[CSS_PROPERTY_LINE_HEIGHT];
    if (v == (int)0x80000004) return HtmlInline_lineHeight(0, 0, size);
    if (v < 0) return HtmlInline_lineHeight(1, -v / 100.0, size);
    return HtmlInline_lineHeight(3, v, size);
}

/* A border for `node` in `ic`: metrics of its font and line height, its
 * margins and padding+border against the containing width (both zero for
 * the block's own border). */
HtmlInlineBorder *borderFor(HtmlLayoutContext *ctx, HtmlInlineContext *ic, HtmlNode *node, int containing)
{
    HtmlFontMetrics fm;
    tkMetrics(nullptr, fontOf(node), &fm);
    int L = lineHeightOf(ctx, node);
    HtmlInlineBorder *b = HtmlInline_newBorder(ic, node, L, fm);
    b->whiteSpace = whiteSpaceOf(node);
    b->verticalAlign = verticalAlignOf(node, L, &b->verticalAlignLength);
    b->decorated = valueOf(node, CSS_PROPERTY_TEXT_DECORATION) != CSS_CONST_NONE &&
                   valueOf(node, CSS_PROPERTY_TEXT_DECORATION) != 0;
    if (node != ic->node) {
        HtmlMarginProperties m;
        HtmlBoxProperties p;
        getMarginProperties(ctx, node, containing, &m);
        getBoxProperties(ctx, node, containing, &p);
        b->marginLeft = m.margin_left;
        b->marginRight = m.margin_right;
        b->boxTop = p.iTop;
        b->boxRight = p.iRight;
        b->boxBottom = p.iBottom;
        b->boxLeft = p.iLeft;
    } else {
        b->drawBox = false;
    }
    if (HtmlLayoutLogging(ctx, node)) {
        HtmlLayoutLog(ctx, node,
                      "inlineBoxMetrics(): <table><tr><th colspan=2>Inline box metrics<tr><td>iFontTop<td>%d"
                      "<tr><td>iBaseline<td>%d<tr><td>iFontBottom<td>%d<tr><td>iLogical<td>%d</table>",
                      b->iFontTop, b->iBaseline, b->iFontBottom, b->iLogical);
    }
    return b;
}

int parentEx(HtmlNode *node) { return exOf(node != nullptr ? node->parent : nullptr); }

/* Adds a replaced box or inline block; the list moves into the context. */
void addBox(HtmlLayoutContext *ctx, HtmlInlineContext *ic, HtmlNode *node, HtmlCanvas *canvas, int width, int height,
            int offset)
{
    HtmlCanvas *held = new HtmlCanvas;
    HtmlDrawCanvas(held, canvas, 0, 0);
    *canvas = HtmlCanvas{};
    int vaLength = 0;
    HtmlVerticalAlign va = verticalAlignOf(node, height, &vaLength);
    if (ctx != nullptr)
        HtmlLayoutLog(ctx, node, "HtmlInlineContextAddBox iWidth=%d iHeight=%d iOffset=%d", width, height, offset);
    if (!HtmlInline_addBox(ic, node, held, width, height, offset, va, vaLength, parentEx(node), whiteSpaceOf(node)))
        freeCanvas(ic->freeData, held);
}

HtmlLayoutContext *layoutOf(HtmlInlineContext *ic) { return static_cast<HtmlLayoutContext *>(ic->layout); }

/* Draws one line's items into the box at (left, y). */
void drawLine(HtmlLayoutContext *ctx, HtmlLayoutBox *box, const HtmlLineBox &line, int left, int y)
{
    int sizeOnly = ctx->mode != HTML_LAYOUT_REGULAR;
    for (const HtmlLineItem &it : line.items) {
        int x = HtmlLayoutClamp((long long)left + it.x);
        int iy = HtmlLayoutClamp((long long)y + it.y);
        HtmlNode *node = static_cast<HtmlNode *>(it.node);
        switch (it.kind) {
        case HtmlLineItemKind::Text: {
            int start = std::min<int>(it.textOffset, (int)node->text.size());
            int length = std::min<int>(it.textLength, (int)node->text.size() - start);
            HtmlDrawText(&box->vc, node->text.data() + start, length, x, iy, it.width, sizeOnly, node, start);
            break;
        }
        case HtmlLineItemKind::Box:
            HtmlDrawBox(&box->vc, x, iy, it.width, it.height, node, it.flags, sizeOnly,
                        static_cast<HtmlDisplayItem *>(node->boxItem));
            break;
        case HtmlLineItemKind::Line:
            HtmlDrawLine(&box->vc, x, it.width, iy, HtmlLayoutClamp((long long)iy + it.lineThrough),
                         HtmlLayoutClamp((long long)iy + it.underline), node, sizeOnly);
            break;
        case HtmlLineItemKind::Content: {
            HtmlCanvas *c = static_cast<HtmlCanvas *>(it.content);
            if (c != nullptr) {
                HtmlDrawCanvas(&box->vc, c, x, iy);
                delete c;
            }
            break;
        }
        }
    }
}

const char *typeName(HtmlInlineBoxType t)
{
    switch (t) {
    case HtmlInlineBoxType::Text: return "TEXT";
    case HtmlInlineBoxType::Replaced: return "REPLACED";
    case HtmlInlineBoxType::Newline: return "NEWLINE";
    case HtmlInlineBoxType::Spacer: return "SPACER";
    }
    return "unknown";
}

void logLine(HtmlLayoutContext *ctx, HtmlNode *node, int width, const HtmlLineBox &line)
{
    if (!HtmlLayoutLogging(ctx, node)) return;
    std::string t = "<p>Creating line box with " + std::to_string(line.boxCount) + " boxes</p><p>";
    for (HtmlInlineBoxType type : line.types) t += std::string(typeName(type)) + " ";
    t += "</p>";
    HtmlLayoutLog(ctx, node, "HtmlInlineContextGetLineBox %s", t.c_str());
    HtmlLayoutLog(ctx, node, "calculateLineBoxHeight <ul><li>iTop = %d\n<li>iBottom = %d\n<li>iBottom-iTop = %d\n</ul>",
                  line.iTop, line.iBottom, line.iBottom - line.iTop);
    HtmlLayoutLog(ctx, node,
                  "HtmlInlineContextGetLineBox <ul><li>Requested line box width: %d<li>Generated a line box containing "
                  "%d boxes<li>line box height: %dpx<li>line box ascent: %dpx",
                  width, line.boxCount, line.height, line.ascent);
}

const char *alignName(HtmlTextAlign a)
{
    switch (a) {
    case HtmlTextAlign::Center: return "center";
    case HtmlTextAlign::Right: return "right";
    case HtmlTextAlign::Justify: return "justify";
    default: return "left";
    }
}

} // namespace

/* ---- the inline context ---- */

namespace {

/* The box array of the last inline context freed, for the next one made:
 * blocks come one after another, and each would otherwise grow an array of
 * its own from nothing. Arrays past MAX_SPARE boxes are not kept. */
constexpr size_t MAX_SPARE = 1024;
thread_local std::vector<HtmlInlineBox> spareBoxes;

} // namespace

HtmlInlineContext *HtmlInlineContextNew(HtmlLayoutContext *ctx, HtmlNode *node, int isSizeOnly, int textIndent)
{
    HtmlInlineContext *ic = new HtmlInlineContext;
    if (spareBoxes.capacity() > 0) ic->boxes.adoptStorage(std::move(spareBoxes));
    HtmlTextAlign align = HtmlTextAlign::Left;
    switch (valueOf(node, CSS_PROPERTY_TEXT_ALIGN)) {
    case CSS_CONST_CENTER: case CSS_CONST_JOVHTML_CENTER: align = HtmlTextAlign::Center; break;
    case CSS_CONST_RIGHT: case CSS_CONST_JOVHTML_RIGHT: align = HtmlTextAlign::Right; break;
    case CSS_CONST_JUSTIFY: align = HtmlTextAlign::Justify; break;
    default: break;
    }
    HtmlInline_init(ic, tkSeam, node, isSizeOnly != 0, align, whiteSpaceOf(node), textIndent);
    ic->quirks = ctx->w->options.mode != 2;
    ic->freeContent = freeCanvas;
    ic->freeData = ctx->w;
    ic->layout = ctx;
    if (!isSizeOnly && HtmlLayoutLogging(ctx, node)) {
        HtmlLayoutLog(ctx, node,
                      "HtmlInlineContextNew(): <p>Created a new inline context initialised with:</p><ul><li>'text-align': "
                      "%s    <li>'text-indent': %dpx",
                      alignName(ic->textAlign), textIndent);
    }
    return ic;
}

void HtmlInlineContextCleanup(HtmlInlineContext *ic)
{
    if (ic == nullptr) return;
    HtmlInline_clear(ic);
    if (ic->boxes.capacity() <= MAX_SPARE && ic->boxes.capacity() > spareBoxes.capacity())
        spareBoxes = ic->boxes.releaseStorage();
    delete ic;
}

int HtmlInlineContextIsEmpty(HtmlInlineContext *ic) { return ic == nullptr || HtmlInline_isEmpty(ic) ? 1 : 0; }

HtmlInlineBorder *inlineBoxMetrics(HtmlLayoutContext *ctx, HtmlInlineContext *ic, HtmlNode *node)
{
    return borderFor(ctx, ic, node, 0);
}

void HtmlInlineContextPushBorder(HtmlInlineContext *ic, HtmlInlineBorder *border)
{
    if (ic == nullptr || border == nullptr) return;
    HtmlNode *node = static_cast<HtmlNode *>(border->node);
    HtmlInline_pushBorder(ic, border, parentEx(node));
    if (ic->current == border && border->parent != nullptr && layoutOf(ic) != nullptr)
        HtmlLayoutLog(layoutOf(ic), node, "HtmlInlineContextPushBorder(): Vertical offset is %d pixels\n",
                      border->iVerticalOffset);
}

void HtmlInlineContextPopBorder(HtmlInlineContext *ic, HtmlInlineBorder *border)
{
    if (ic == nullptr || border == nullptr) return;
    HtmlInline_popBorder(ic, border);
}

void HtmlInlineContextAddBox(HtmlInlineContext *ic, HtmlNode *node, HtmlCanvas *canvas, int width, int height,
                             int offset)
{
    if (ic == nullptr) {
        HtmlDrawCleanup(nullptr, canvas);
        return;
    }
    /* A list whose content reaches above y 0 (a marker drawn on its
     * baseline at y 0) moves down so that its top is the box's top. */
    if (canvas->top < 0) {
        HtmlCanvas shifted;
        HtmlDrawCanvas(&shifted, canvas, 0, -canvas->top);
        *canvas = HtmlCanvas{};
        addBox(layoutOf(ic), ic, node, &shifted, width, height, offset);
        return;
    }
    addBox(layoutOf(ic), ic, node, canvas, width, height, offset);
}

namespace {

/* Emits the context's line boxes at *y beside the floats. With `readyOnly`
 * it stops at the first line that cannot be made yet, before looking for a
 * wider band: a line made from the pending boxes is the same whatever boxes
 * follow them, so lines can go out while a long text node is still being
 * added; only the decision to move below a float waits for all of them. */
void emitLineBoxes(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlInlineContext *ic, int force, int *y,
                   HtmlNormalFlow *flow, bool readyOnly)
{
    HtmlNode *icNode = static_cast<HtmlNode *>(ic->node);
    const int cw = std::max(0, box->iContaining);
    bool forceFull = false; /* no band wide enough anywhere: the run goes out at full width */
    HtmlLineBox &line = ic->scratchLine; /* reused: getLineBox refills it */
    for (;;) {
        if (HtmlInline_isEmpty(ic)) return;
        int left = 0, right = cw;
        normalFlowMarginCollapse(ctx, icNode, flow, y);
        HtmlFloatListMargins(flow->floats, *y, HtmlLayoutClamp((long long)*y + 10), &left, &right);
        int flags = force ? HTML_LINE_FORCE : 0;
        if ((left == 0 && right == cw) || forceFull) flags |= HTML_LINE_FULLWIDTH;
        int width = std::max(0, right - left);
        int requested = width;
        if (HtmlInline_getLineBox(ic, flags, &width, &line)) {
            logLine(ctx, icNode, requested, line);
            drawLine(ctx, box, line, left, *y);
            /* Only the first line marker of a list is ever read (the
             * baseline of a list item's marker, of an inline block): one
             * for the context's first line in each list it draws into,
             * and none where no list item or inline block around it
             * reads one. */
            if (ctx->mode == HTML_LAYOUT_REGULAR && ctx->markerReaders > 0 && ic->marked != &box->vc) {
                HtmlDrawAddLineMarker(&box->vc, left, HtmlLayoutClamp((long long)*y + line.ascent));
                ic->marked = &box->vc;
            }
            box->width = std::max(box->width, HtmlLayoutClamp((long long)left + line.width));
            *y = HtmlLayoutClamp((long long)*y + line.height);
            box->height = std::max(box->height, *y);
            forceFull = false;
            continue;
        }
        if (width == 0 || forceFull || readyOnly) return; /* nothing due (a forced full-width line always goes out) */
        int next = HtmlFloatListPlace(flow->floats, cw, width, 10, *y);
        if (next <= *y) {
            forceFull = true; /* the band at y is as wide as it gets */
        } else {
            *y = next;
        }
    }
}

} // namespace

void normalFlowLineBoxes(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlInlineContext *ic, int force, int *y,
                         HtmlNormalFlow *flow)
{
    if (ic == nullptr) return;
    emitLineBoxes(ctx, box, ic, force, y, flow, false);
}

/* ---- deferred lines ---- */

namespace {

/* A text node with fewer tokens is always laid out whole. */
constexpr size_t LAZY_MIN_TOKENS = 4096;

/* True when nothing from `node` up to the root scrolls, clips or moves its
 * content away from where the list places it. */
bool plainChain(HtmlNode *node)
{
    for (HtmlNode *n = node; n != nullptr; n = n->parent) {
        HtmlComputed *c = HtmlLayoutComputed(n);
        if (c == nullptr) {
            return false;
        }
        int overflow = c->value[CSS_PROPERTY_OVERFLOW], position = c->value[CSS_PROPERTY_POSITION];
        if ((overflow != 0 && overflow != CSS_CONST_VISIBLE) ||
            (position != 0 && position != CSS_CONST_STATIC))
            return false;
    }
    return true;
}

/* The geometry of lines of preformatted text: what laying them out would
 * add to the box and its list, found without making their boxes. */
struct PlainLines {
    long long height = 0; /* sum of the lines' heights */
    int width = 0; /* widest line */
    int textLeft = INT_MAX; /* left edge of the leftmost text item */
    int textRight = INT_MIN;
    long long firstText = -1, lastText = -1; /* line tops of the first and last line with text */
    int offset = 0; /* the text offset after the lines */
};

/* Measures tokens [from, to] (to a newline token) as lines that start in
 * the state after a line break: one pending spacer, only the block's own
 * border open. Each line is its blanks and words up to a newline; a line
 * with a word is `lineHeight` high, one without `emptyHeight`; its width
 * is where its newline sits. False when a line is not printable ASCII in
 * the font's summed advances, or wider than `avail`: such text is laid
 * out in full. */
bool measurePlainLines(const HtmlNode *node, const HtmlFont *font, size_t from, size_t to, int offset,
                       int avail, int lineHeight, int emptyHeight, PlainLines *out)
{
    const HtmlTextToken *tokens = node->tokens.data();
    const char *text = node->text.data();
    const long long size = (long long)node->text.size();
    const long long space = font->spaceWidth;
    long long y = 0;
    long long at = offset; /* the line's first byte in the node's text */
    size_t i = from;
    while (i <= to) {
        /* The line's tokens up to its newline, without a branch per kind:
         * its words' bytes, blanks, the blanks before its first word, and
         * whether two words meet with no blank between. */
        long long bytes = 0, blanks = 0, lead = 0;
        int words = 0;
        bool previous = false, joined = false; /* previous: the token before was a word */
        for (; tokens[i].kind != HtmlTokenKind::Newline; i++) {
            const bool isText = tokens[i].kind == HtmlTokenKind::Text;
            const long long length = tokens[i].length;
            joined |= previous & isText;
            previous = isText;
            bytes += isText ? length : 0;
            blanks += isText ? 0 : length;
            lead += (!isText && words == 0) ? length : 0;
            words += isText ? 1 : 0;
        }
        if (joined || i > to) {
            return false; /* two words with no blank between, or no newline (cannot be) */
        }
        long long width = blanks * space;
        if (words > 0) {
            /* the bytes hold the words with one blank after each */
            const long long span = bytes + words - 1;
            int summed = 0;
            if (at + span + 1 > size || !font->widths.asciiWidth(text + at, (int)span, &summed)) {
                return false;
            }
            width = summed + (blanks - (words - 1)) * space;
            at += span + 1;
        }
        if (width > avail) {
            return false;
        }
        if (words > 0) {
            /* the line's text items reach from its first word to its newline */
            out->textLeft = std::min(out->textLeft, (int)(lead * space));
            out->textRight = std::max(out->textRight, (int)width);
            if (out->firstText < 0) {
                out->firstText = y;
            }
            out->lastText = y;
        }
        out->width = std::max(out->width, (int)width);
        /* each further break of the run is an empty line */
        y += (words > 0 ? lineHeight : emptyHeight) + (long long)(tokens[i].length - 1) * emptyHeight;
        if (y > 50000000) {
            return false; /* far from any clamp */
        }
        i++;
    }
    out->height = y;
    out->offset = (int)at;
    return true;
}

void lazyTimerFired(ClientData data)
{
    HtmlWidget *w = static_cast<HtmlWidget *>(data);
    w->lazyTimer = nullptr;
    /* Pending style or layout work goes first (it may make a new list);
     * the list is looked at again after it. */
    if ((w->flags & (HTML_DYNAMIC | HTML_RESTYLE | HTML_LAYOUT)) != 0 || w->inDeferred || w->busy > 0) {
        if (w->lazyPartial) w->lazyTimer = Tcl_CreateTimerHandler(w->lazyDelay, lazyTimerFired, w);
        return;
    }
    HtmlBusy hold(w);
    HtmlLazy_need(w, LLONG_MAX);
}

} // namespace

bool HtmlLazy_allowed(HtmlWidget *w)
{
    return w->lazyEnabled && !w->lazySuppressed && w->layoutRunning;
}

void HtmlLazy_cut(HtmlWidget *w, HtmlCanvas *canvas, int y)
{
    HtmlDisplayItem *marker = HtmlDrawAddMarker(canvas, 0, y, HTML_MARKER_STATIC);
    HtmlDrawItemRetain(marker); /* held until the layout is done, found or not */
    w->lazyMarkers.push_back(marker);
}

void HtmlLazy_layoutDone(HtmlWidget *w)
{
    if (w->lazyMarkers.empty()) {
        return;
    }
    long long top = LLONG_MAX;
    for (HtmlDisplayItem *marker : w->lazyMarkers) {
        int x = 0, y = 0;
        /* A cut whose list was dropped (laid out again, say) is nowhere:
         * the list is completed before any reading. */
        if (w->canvas != nullptr && HtmlDrawFindMarker(w->canvas, marker, &x, &y) == 0) {
            top = std::min<long long>(top, y);
        } else {
            top = LLONG_MIN;
        }
        HtmlDrawItemRelease(marker);
    }
    w->lazyMarkers.clear();
    if (w->deleted) {
        return;
    }
    w->lazyPartial = true;
    w->lazyTop = top;
    if (w->lazyTimer == nullptr) {
        w->lazyTimer = Tcl_CreateTimerHandler(w->lazyDelay, lazyTimerFired, w);
    }
}

void HtmlLazy_need(HtmlWidget *w, long long bottom)
{
    if (!w->lazyPartial || bottom <= w->lazyTop || w->layoutRunning || w->deleted) {
        return;
    }
    HtmlLazy_forget(w);
    if (w->canvas == nullptr || !w->canvasValid) {
        return; /* the next reader lays out anyway */
    }
    w->lazySuppressed = true;
    HtmlLayout_run(w);
    w->lazySuppressed = false;
}

void HtmlLazy_forget(HtmlWidget *w)
{
    w->lazyPartial = false;
    if (w->lazyTimer != nullptr) {
        Tcl_DeleteTimerHandler(w->lazyTimer);
        w->lazyTimer = nullptr;
    }
}

/* ---- the inline kinds ---- */

int normalFlowLayoutInline(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY,
                           HtmlInlineContext *ic, HtmlNormalFlow *flow)
{
    HtmlInlineBorder *border = ic != nullptr ? borderFor(ctx, ic, node, box->iContaining) : nullptr;
    HtmlInlineContextPushBorder(ic, border);
    normalFlowLayoutChildren(ctx, box, node, pY, ic, flow);
    HtmlInlineContextPopBorder(ic, border);
    return 0;
}

int normalFlowLayoutText(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *pY, HtmlInlineContext *ic,
                         HtmlNormalFlow *flow)
{
    if (ic == nullptr || !node->isText()) return 0;
    /* A long text node sends out its finished lines as it goes, so that the
     * pending boxes stay few (not while logging: the log would gain margin
     * lines). After a try that made no line, the next waits until the
     * pending boxes have doubled. */
    constexpr size_t FLUSH_BOXES = 64;
    const bool stream = box != nullptr && pY != nullptr && flow != nullptr &&
                        !HtmlLayoutLogging(ctx, static_cast<HtmlNode *>(ic->node));
    size_t flushAt = FLUSH_BOXES;
    HtmlFont *font = fontOf(node);
    HtmlWhiteSpace ws = whiteSpaceOf(node);
    /* Preformatted text breaks only at its newlines, so words joined by
     * single blanks go in as one box of their summed width: the same lines
     * and items as a box per word and its blank (the line joins such boxes
     * into one text item anyway), for a fraction of the work. Not under
     * justification (its gaps go between boxes) nor while logging (the log
     * counts the boxes). A run ends before its width could reach the
     * clamp of the line code, so no sum is ever cut. */
    const bool runs = ws == HtmlWhiteSpace::Pre && ic->textAlign != HtmlTextAlign::Justify &&
                      !HtmlLayoutLogging(ctx, static_cast<HtmlNode *>(ic->node));
    constexpr long long RUN_WIDTH = 1 << 24;
    constexpr int RUN_BYTES = 1 << 16; /* a run summed in one pass stops here */
    const int space = font != nullptr ? font->spaceWidth : 0;
    int offset = 0;
    bool afterWord = false;
    const size_t n = node->tokens.size();
    const int size = (int)node->text.size();
    const HtmlTextToken *tokens = node->tokens.data();
    /* True when token i + 1 is one blank and i + 2 a word that lies whole in
     * the text after the blank at `end`. */
    auto joins = [&](size_t i, int end) {
        return i + 2 < n && tokens[i + 1].kind == HtmlTokenKind::Space && tokens[i + 1].length == 1 &&
               tokens[i + 2].kind == HtmlTokenKind::Text && (long long)end + 1 + tokens[i + 2].length <= size;
    };
    /* Deferred lines: a long preformatted text directly in a block that
     * nothing scrolls, clips or moves, in the regular layout, left-aligned,
     * beside no float: once its lines pass well below the view, the lines
     * up to its last line break add only their geometry (measurePlainLines)
     * and a cut point, and the list is completed later. */
    HtmlInlineBorder *root = ic->root;
    const int viewHeight =
        std::max(ctx->w->tkwin != nullptr ? Tk_Height(ctx->w->tkwin) : 0, ctx->w->options.height);
    const long long lazyFrom =
        (long long)std::max(ctx->w->scrollY, ctx->w->pendingScrollY) + 2LL * viewHeight;
    size_t lastBreak = 0; /* the last newline token with a token after it */
    bool lazy = runs && stream && n >= LAZY_MIN_TOKENS && ctx->mode == HTML_LAYOUT_REGULAR && !ic->sizeOnly &&
                HtmlLazy_allowed(ctx->w) && ic->textAlign == HtmlTextAlign::Left && font != nullptr &&
                node->parent == ic->node && root != nullptr && ic->current == root && !root->decorated &&
                root->lineBoxAlign == 0 && root->iVerticalOffset == 0 && plainChain(node->parent);
    if (lazy) {
        for (lastBreak = n - 1; lastBreak > 0 && tokens[lastBreak - 1].kind != HtmlTokenKind::Newline;) {
            lastBreak--;
        }
        lazy = lastBreak > 0;
        if (lazy) {
            lastBreak--;
        }
    }
    for (size_t i = 0; i < n; i++) {
        if (lazy && i > 0 && i <= lastBreak && tokens[i - 1].kind == HtmlTokenKind::Newline &&
            *pY >= lazyFrom) {
            emitLineBoxes(ctx, box, ic, 0, pY, flow, true);
            const HtmlInlineBox *spacer = ic->boxes.size() == 1 ? &ic->boxes[0] : nullptr;
            int left = 0, right = std::max(0, box->iContaining);
            HtmlFloatListMargins(flow->floats, *pY, HtmlLayoutClamp((long long)*pY + 10), &left, &right);
            PlainLines lines;
            /* The font's table (made once the font has been used a while)
             * sums a blank as the space width. */
            int blank = 0;
            if (font->widths.asciiWidth(" ", 1, &blank) && blank == space && spacer != nullptr &&
                spacer->type == HtmlInlineBoxType::Spacer && spacer->nSpace == 0 && spacer->opening.empty() &&
                spacer->nBorderEnd == 0 && ic->unattached.empty() && ic->openAcross.size() == 1 &&
                ic->openAcross[0] == root && ic->textIndent == 0 && left == 0 &&
                right == std::max(0, box->iContaining) && !afterWord &&
                measurePlainLines(node, font, i, lastBreak, offset, right, root->iLogical,
                                  ic->quirks ? 0 : root->iLogical, &lines) &&
                HtmlFloatListIsConstant(flow->floats, *pY,
                                        (int)std::min<long long>(lines.height + 10, INT_MAX))) {
                const long long top = *pY;
                HtmlLazy_cut(ctx->w, &box->vc, *pY);
                if (lines.firstText >= 0) {
                    /* The bounds the lines' text items would add: the
                     * first and last text line span them. */
                    const int width = lines.textRight - lines.textLeft;
                    HtmlDrawText(&box->vc, nullptr, 0, lines.textLeft,
                                 HtmlLayoutClamp(top + lines.firstText + root->iBaseline), width, 1, node, 0);
                    HtmlDrawText(&box->vc, nullptr, 0, lines.textLeft,
                                 HtmlLayoutClamp(top + lines.lastText + root->iBaseline), width, 1, node, 0);
                }
                box->width = std::max(box->width, lines.width);
                *pY = HtmlLayoutClamp(top + lines.height);
                box->height = std::max(box->height, *pY);
                offset = lines.offset;
                afterWord = false;
                i = lastBreak + 1;
            }
            lazy = false;
            if (i == n) {
                break;
            }
        }
        const HtmlTextToken &t = tokens[i];
        if (t.kind == HtmlTokenKind::Text) {
            int length = std::min<int>((int)t.length, std::max(0, size - offset));
            if (runs && joins(i, offset + length)) {
                const int start = offset;
                /* A font that sums ASCII advances measures the run in one
                 * pass, blanks and all (a blank's advance is the space
                 * width): the same sum as word by word. */
                size_t last = i;
                int end = offset + length;
                while (end - start < RUN_BYTES && joins(last, end)) {
                    end += 1 + (int)tokens[last + 2].length;
                    last += 2;
                }
                int summed = 0, blank = 0;
                if (font != nullptr && font->widths.asciiWidth(" ", 1, &blank) && blank == space &&
                    font->widths.asciiWidth(node->text.data() + start, end - start, &summed) && summed < RUN_WIDTH) {
                    HtmlInline_addText(ic, node, font, start, end - start, summed, ws);
                    offset = end;
                    i = last;
                } else {
                    long long width = HtmlFont_textWidth(font, node->text.data() + offset, length);
                    offset += length;
                    while (width < RUN_WIDTH && joins(i, offset)) {
                        offset++; /* the blank */
                        const int next = (int)tokens[i + 2].length;
                        width += space + HtmlFont_textWidth(font, node->text.data() + offset, next);
                        offset += next;
                        i += 2;
                    }
                    HtmlInline_addText(ic, node, font, start, offset - start, (int)width, ws);
                }
            } else {
                HtmlInline_addWord(ic, node, font, node->text.data() + offset, offset, length, ws);
                offset += length;
            }
            afterWord = true;
        } else {
            if (afterWord) offset = std::min(size, offset + 1); /* the blank after the word */
            afterWord = false;
            HtmlInline_addSpace(ic, node, offset, font, (int)t.length, t.kind == HtmlTokenKind::Newline, i + 1 == n,
                                ws);
        }
        if (stream && ic->boxes.size() >= flushAt) {
            size_t before = ic->boxes.size();
            emitLineBoxes(ctx, box, ic, 0, pY, flow, true);
            flushAt = ic->boxes.size() < before ? ic->boxes.size() + FLUSH_BOXES : 2 * ic->boxes.size();
        }
    }
    return 0;
}

int normalFlowLayoutInlineBlock(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *,
                                HtmlInlineContext *ic, HtmlNormalFlow *)
{
    HtmlComputed *c = HtmlLayoutComputed(node);
    if (c == nullptr) return 0;
    int cw = box->iContaining;
    HtmlMarginProperties m;
    HtmlBoxProperties b;
    getMarginProperties(ctx, node, cw, &m);
    getBoxProperties(ctx, node, cw, &b);
    int width;
    if (c->value[CSS_PROPERTY_DISPLAY] == CSS_CONST_JOVHTML_INLINE_BUTTON || HtmlLayoutIsAuto(node, CSS_PROPERTY_WIDTH) ||
        (HtmlLayoutIsPercent(node, CSS_PROPERTY_WIDTH) && cw <= 0)) {
        blockMinMaxWidth(ctx, node, &width, nullptr);
    } else {
        width = HtmlLayoutLength(node, CSS_PROPERTY_WIDTH, cw, 0);
    }
    width = HtmlNode_clampWidth(node, width, cw);
    HtmlLayoutBox content{width, HTML_LAYOUT_AUTO, 0, 0, {}};
    {
        /* the baseline is the first line's */
        HtmlNesting reading(ctx->markerReaders);
        layoutBlockContent(ctx, &content, node);
    }
    content.width = width;
    content.height = resolveHeight(node, content.height, HTML_LAYOUT_AUTO);
    HtmlLayoutBox wrapped{cw, HTML_LAYOUT_AUTO, 0, 0, {}};
    wrapContent(ctx, &wrapped, &content, node);
    HtmlCanvas list;
    HtmlDrawCanvas(&list, &wrapped.vc, 0, m.margin_top);
    int height = HtmlLayoutClamp((long long)m.margin_top + wrapped.height + m.margin_bottom);
    int mx = 0, baseline = height;
    if (!HtmlDrawGetLineMarker(&list, &mx, &baseline)) baseline = height;
    if (ic == nullptr) {
        HtmlDrawCleanup(ctx->w, &list);
        return 0;
    }
    addBox(ctx, ic, node, &list, wrapped.width, height, height - baseline);
    return 0;
}

int normalFlowLayoutInlineReplaced(HtmlLayoutContext *ctx, HtmlLayoutBox *box, HtmlNode *node, int *,
                                   HtmlInlineContext *ic, HtmlNormalFlow *)
{
    HtmlMarginProperties m;
    HtmlBoxProperties b;
    getMarginProperties(ctx, node, box->iContaining, &m);
    getBoxProperties(ctx, node, box->iContaining, &b);
    int descent = 0;
    HtmlLayoutBox wrapped{box->iContaining, HTML_LAYOUT_AUTO, 0, 0, {}};
    layoutReplacedBox(ctx, &wrapped, node, box->iContaining, HTML_LAYOUT_AUTO, &descent);
    HtmlCanvas list;
    HtmlDrawCanvas(&list, &wrapped.vc, 0, m.margin_top);
    int height = HtmlLayoutClamp((long long)m.margin_top + wrapped.height + m.margin_bottom);
    bool window = node->replacement != nullptr && node->replacement->win != nullptr;
    int offset = window ? HtmlLayoutClamp((long long)descent + b.iBottom) : 0;
    if (ic == nullptr) {
        HtmlDrawCleanup(ctx->w, &list);
        return 0;
    }
    addBox(ctx, ic, node, &list, wrapped.width, height, offset);
    return 0;
}
