/*
 * htmlinline.cpp -- the inline context: pending inline boxes with the
 * borders that open and close at them, line fitting and breaking, line
 * height with vertical alignment, text-align and justification, and the
 * decorations of inline elements. It knows fonts only through the font seam
 * and produces plain line items; the layout engine turns them into display
 * items and places the lines beside the floats.
 */
#include "htmlinline.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "jovsal/assert.h"

namespace {

constexpr int LIMIT = 100000000; /* every width and offset stays within +-1e8 px */

int clampInt(long long v) { return (int)std::max<long long>(-LIMIT, std::min<long long>(LIMIT, v)); }

/* std::lround of a position; whole numbers (every position of a line that
 * is not justified) skip the library call. */
inline long roundPixel(double x)
{
    if (x > -1e15 && x < 1e15) {
        long i = (long)x;
        if ((double)i == x) return i;
    }
    return std::lround(x);
}

bool breakAfter(const HtmlInlineBoxQueue &boxes, size_t k)
{
    if (boxes[k].whiteSpace == HtmlWhiteSpace::Normal) return true;
    if (k + 1 == boxes.size()) return true;
    return boxes[k + 1].whiteSpace == HtmlWhiteSpace::Normal;
}

/* Appends a box; the borders opened since the last box open at it. */
HtmlInlineBox &appendBox(HtmlInlineContext *ctx, HtmlInlineBoxType type, HtmlWhiteSpace ws, void *node)
{
    HtmlInlineBox &box = ctx->boxes.emplaceBack();
    box.type = type;
    box.whiteSpace = ws;
    box.node = node;
    if (!ctx->unattached.empty()) {
        long long left = 0;
        for (HtmlInlineBorder *b : ctx->unattached) left += (long long)b->marginLeft + b->boxLeft;
        box.leftPixels = clampInt(left);
        box.opening = std::move(ctx->unattached);
        ctx->unattached.clear();
    }
    return box;
}

const HtmlFontMetrics &fontMetrics(HtmlInlineContext *ctx, const void *font)
{
    if (!ctx->metricsValid || ctx->metricsFont != font) {
        ctx->seam.metrics(ctx->seam.data, font, &ctx->metrics);
        ctx->metricsFont = font;
        ctx->metricsValid = true;
    }
    return ctx->metrics;
}

void computeVerticalOffset(HtmlInlineBorder *b, const HtmlInlineBorder *p, int parentEx)
{
    b->lineBoxAlign = 0;
    switch (b->verticalAlign) {
    case HtmlVerticalAlign::Length: b->iVerticalOffset = p->iBaseline - b->iBaseline - b->verticalAlignLength; break;
    case HtmlVerticalAlign::Baseline: b->iVerticalOffset = p->iBaseline - b->iBaseline; break;
    case HtmlVerticalAlign::Middle: b->iVerticalOffset = p->iBaseline - b->iLogical / 2 - parentEx / 2; break;
    case HtmlVerticalAlign::Sub: b->iVerticalOffset = p->iBaseline - b->iBaseline + parentEx; break;
    case HtmlVerticalAlign::Super: b->iVerticalOffset = p->iBaseline - b->iBaseline - b->ex; break;
    case HtmlVerticalAlign::TextBottom: b->iVerticalOffset = p->iFontBottom - b->iLogical; break;
    case HtmlVerticalAlign::TextTop: b->iVerticalOffset = p->iFontTop; break;
    case HtmlVerticalAlign::Top: b->iVerticalOffset = 0; b->lineBoxAlign = 2; break;
    case HtmlVerticalAlign::Bottom: b->iVerticalOffset = 0; b->lineBoxAlign = 1; break;
    default: b->iVerticalOffset = 0; break;
    }
}

/* Position of a border's logical top relative to the line's root, through
 * every ancestor. */
long long absolutePosition(const HtmlInlineBorder *b)
{
    long long s = 0;
    for (; b != nullptr; b = b->parent) s += b->iVerticalOffset;
    return s;
}

struct Fit {
    size_t count = 0;
    int width = 0;
    int needed = 0;
};

/* Chooses the boxes of the next line; count 0 means no line (needed tells
 * the width the first unbreakable run wants, 0 when nothing is due). */
Fit fitBoxes(const HtmlInlineContext *ctx, int flags, int avail)
{
    const HtmlInlineBoxQueue &boxes = ctx->boxes;
    Fit fit;
    if (boxes.empty()) return fit;
    bool force = (flags & HTML_LINE_FORCE) != 0;
    bool full = (flags & HTML_LINE_FULLWIDTH) != 0;
    long long w = 0;
    long long breakWidth = 0;
    size_t breakCount = 0; /* boxes up to the last break opportunity */
    size_t k = 0;
    for (; k < boxes.size(); k++) {
        const HtmlInlineBox &b = boxes[k];
        long long add = (long long)b.leftPixels + b.width + b.rightPixels + (k > 0 ? boxes[k - 1].nSpace : 0);
        if (b.type == HtmlInlineBoxType::Newline) {
            if (!force && k + 1 == boxes.size()) return fit; /* more content may follow on this line */
            fit.count = k + 1;
            fit.width = clampInt(w + add);
            return fit;
        }
        if (w + add <= avail || (full && breakCount == 0)) {
            w += add;
            if (breakAfter(boxes, k)) {
                breakCount = k + 1;
                breakWidth = w;
            }
        } else {
            break;
        }
    }
    if (k == boxes.size()) {
        if (!force) return fit; /* everything fits: the next content may too */
        fit.count = boxes.size();
        fit.width = clampInt(w);
        return fit;
    }
    if (breakCount > 0) {
        fit.count = breakCount;
        fit.width = clampInt(breakWidth);
        return fit;
    }
    /* Nothing fits: report the first unbreakable run's width. */
    long long need = 0;
    for (size_t j = 0; j < boxes.size(); j++) {
        const HtmlInlineBox &b = boxes[j];
        need += (long long)b.leftPixels + b.width + b.rightPixels + (j > 0 ? boxes[j - 1].nSpace : 0);
        if (breakAfter(boxes, j)) break;
    }
    fit.needed = std::max(1, clampInt(need));
    return fit;
}

struct Extent {
    long long top = LLONG_MAX;
    long long bottom = LLONG_MIN;
};

/* Adds one border to the line's vertical extent, or to the extent of the
 * top- or bottom-aligned subtree it sits in. */
void measureBorder(HtmlInlineBorder *b, Extent &e, std::vector<HtmlInlineBorder *> &aligned)
{
    long long s = 0;
    HtmlInlineBorder *anchor = nullptr;
    for (HtmlInlineBorder *p = b; p != nullptr; p = p->parent) {
        if (p->lineBoxAlign != 0) {
            anchor = p;
            break;
        }
        s += p->iVerticalOffset;
    }
    if (anchor != nullptr) {
        if (std::find(aligned.begin(), aligned.end(), anchor) == aligned.end()) {
            anchor->extent = 0;
            aligned.push_back(anchor);
        }
        anchor->extent = clampInt(std::max<long long>(anchor->extent, s + b->iLogical));
        return;
    }
    e.top = std::min(e.top, s);
    e.bottom = std::max(e.bottom, s + b->iLogical);
}

/* Sets the line's height, ascent and vertical bounds from every border open
 * across the line or opening on its first n boxes, and places the borders
 * aligned to the line box's top or bottom. */
void measureLine(HtmlInlineContext *ctx, size_t n, bool replacedOnly, HtmlLineBox *line)
{
    HtmlInlineBoxQueue &boxes = ctx->boxes;
    Extent e;
    std::vector<HtmlInlineBorder *> &aligned = ctx->scratchAligned;
    aligned.clear();
    auto visit = [&](HtmlInlineBorder *b) {
        if (replacedOnly) {
            if (b->isReplaced) {
                e.top = std::min<long long>(e.top, 0);
                e.bottom = std::max<long long>(e.bottom, b->iLogical);
            }
            return;
        }
        measureBorder(b, e, aligned);
    };
    for (HtmlInlineBorder *b : ctx->openAcross) visit(b);
    for (size_t k = 0; k < n; k++)
        for (HtmlInlineBorder *b : boxes[k].opening) visit(b);
    if (e.top == LLONG_MAX) e.top = e.bottom = 0;
    for (HtmlInlineBorder *a : aligned) {
        if (a->lineBoxAlign == 2) e.bottom = std::max<long long>(e.bottom, e.top + a->extent);
        else e.top = std::min<long long>(e.top, e.bottom - a->extent);
    }
    for (HtmlInlineBorder *a : aligned) {
        long long parentPos = absolutePosition(a->parent);
        long long target = a->lineBoxAlign == 2 ? e.top : e.bottom - a->extent;
        a->iVerticalOffset = clampInt(target - parentPos);
    }
    int iTop = clampInt(e.top), iBottom = clampInt(e.bottom);
    line->items.clear();
    line->height = clampInt((long long)iBottom - iTop);
    line->ascent = clampInt((long long)iBottom * 75 / 100);
    line->boxCount = (int)n;
    line->iTop = iTop;
    line->iBottom = iBottom;
}

/* Where a line's first n boxes go across: `start` (text-align and the first
 * line's indent) and, for justified text, the `gap` added between boxes. */
struct LinePen {
    double start = 0;
    double gap = 0;
    bool justified = false;
    /* The pen: a double only when a justification gap is added between
     * boxes; otherwise every position is whole and it moves as an integer
     * (the same values, without a conversion per box). */
    double x = 0;
    long long xi = 0;
    bool whole = false;
    int lastText = -1; /* index in the line's items of the previous box's text item */
    int lineRight = 0;
};

LinePen startPen(const HtmlInlineContext *ctx, const Fit &fit, int avail, size_t n)
{
    const HtmlInlineBoxQueue &boxes = ctx->boxes;
    LinePen pen;
    bool lastOfContext = n == boxes.size();
    switch (ctx->textAlign) {
    case HtmlTextAlign::Center: pen.start = (avail - fit.width) / 2; break;
    case HtmlTextAlign::Right: pen.start = avail - fit.width; break;
    case HtmlTextAlign::Justify:
        if (n > 1 && !lastOfContext && fit.width < avail && boxes[n - 1].type != HtmlInlineBoxType::Newline)
            pen.gap = (double)(avail - fit.width) / (double)(n - 1);
        break;
    default: break;
    }
    pen.start += ctx->textIndent;
    pen.justified = pen.gap > 0;
    pen.x = pen.start;
    pen.xi = (long long)pen.start;
    pen.whole = pen.gap == 0 && (double)pen.xi == pen.start;
    pen.lineRight = (int)roundPixel(pen.start);
    return pen;
}

/* The box and the text decorations of border b on the line, from its start
 * to `right`, into the context's decoration list (which goes in front of
 * the content items at the end of the line). */
void drawBorder(HtmlInlineContext *ctx, double start, HtmlInlineBorder *b, int right, bool closes)
{
    if (ctx->sizeOnly) return;
    std::vector<HtmlLineItem> &decorations = ctx->scratchDecorations;
    long long pos = absolutePosition(b);
    int left = b->openedEarlier ? (int)roundPixel(start) : b->iStartPixel;
    if (b->drawBox) {
        HtmlLineItem it;
        it.kind = HtmlLineItemKind::Box;
        it.x = left;
        it.y = clampInt(pos + b->iFontTop - b->boxTop);
        it.width = std::max(0, right - left);
        it.height = clampInt((long long)b->iFontBottom - b->iFontTop + b->boxTop + b->boxBottom);
        it.flags = (b->openedEarlier ? 1 : 0) | (closes ? 0 : 2);
        it.node = b->node;
        decorations.push_back(it);
    }
    if (b->decorated) {
        int overline = clampInt(pos + b->iFontTop - 1);
        int underline = clampInt(pos + b->iBaseline + 1);
        int through = clampInt(pos + b->iBaseline - b->ex / 2 - 2);
        int from = left;
        auto emit = [&](int a, int z) {
            if (z <= a) return;
            HtmlLineItem it;
            it.kind = HtmlLineItemKind::Line;
            it.x = a;
            it.y = overline;
            it.width = z - a;
            it.underline = underline - overline;
            it.lineThrough = through - overline;
            it.node = b->node;
            decorations.push_back(it);
        };
        /* Decorations skip the replaced boxes. */
        for (const auto &r : ctx->scratchReplaced) {
            if (r.second <= from || r.first >= right) continue;
            emit(from, std::max(from, r.first));
            from = std::max(from, r.second);
        }
        emit(from, right);
    }
}

/* Offset of the innermost open border (walks its ancestors: asked only for
 * the boxes that start an item). */
long long innerPosition(const HtmlInlineContext *ctx)
{
    return absolutePosition(ctx->openAcross.empty() ? nullptr : ctx->openAcross.back());
}

/* The text box k at contentX: joined to the previous text item when it
 * continues the same run of text, else a new item. A box that is not text
 * ends the run (widening the previous item by the space before it). */
void placeText(HtmlInlineContext *ctx, HtmlLineBox *line, size_t k, int contentX, LinePen &pen)
{
    const HtmlInlineBoxQueue &boxes = ctx->boxes;
    std::vector<HtmlLineItem> &content = line->items;
    const HtmlInlineBox &box = boxes[k];
    if (box.type == HtmlInlineBoxType::Text && !ctx->sizeOnly) {
        const HtmlInlineBox *prev = k > 0 ? &boxes[k - 1] : nullptr;
        int lastText = pen.lastText;
        if (lastText >= 0 && prev != nullptr && prev->type == HtmlInlineBoxType::Text && prev->node == box.node &&
            !pen.justified && prev->nSpace == box.spaceWidth && prev->nBorderEnd == 0 && box.opening.empty() &&
            content[lastText].textOffset + content[lastText].textLength + 1 == box.textOffset) {
            HtmlLineItem &it = content[lastText];
            it.textLength += 1 + box.textLength;
            it.width = clampInt((long long)it.width + prev->nSpace + box.width);
        } else {
            if (lastText >= 0 && prev != nullptr && prev->nBorderEnd == 0 && box.leftPixels == 0) {
                content[lastText].width =
                    clampInt((long long)content[lastText].width + prev->nSpace + (long long)roundPixel(pen.gap));
            }
            HtmlLineItem it;
            it.kind = HtmlLineItemKind::Text;
            it.x = contentX;
            it.y = clampInt(innerPosition(ctx) + box.y);
            it.width = box.width;
            it.node = box.node;
            it.font = box.font;
            it.textOffset = box.textOffset;
            it.textLength = box.textLength;
            content.push_back(it);
            pen.lastText = (int)content.size() - 1;
        }
    } else if (box.type != HtmlInlineBoxType::Text) {
        if (pen.lastText >= 0 && k > 0 && boxes[k - 1].type == HtmlInlineBoxType::Text &&
            boxes[k - 1].nBorderEnd == 0 && box.leftPixels == 0 && !ctx->sizeOnly) {
            content[pen.lastText].width = clampInt((long long)content[pen.lastText].width + boxes[k - 1].nSpace +
                                                   (long long)roundPixel(pen.gap));
        }
        pen.lastText = -1;
    }
}

/* Box k of the line: its opening borders, its item, then the pen past it
 * and its closing borders. The last box of the line also draws the borders
 * still open, which go on to the next line. */
void placeBox(HtmlInlineContext *ctx, HtmlLineBox *line, size_t k, size_t n, int avail, bool replacedOnly,
              LinePen &pen)
{
    HtmlInlineBox &box = ctx->boxes[k];
    if (k == n - 1 && pen.justified)
        pen.x = pen.start + avail - ((double)box.leftPixels + box.width + box.rightPixels);
    int ix = pen.whole ? (int)pen.xi : (int)roundPixel(pen.x);

    /* Borders opening here start at their own margin edge. */
    long long acc = ix;
    for (HtmlInlineBorder *b : box.opening) {
        b->iStartBox = (int)k;
        b->iStartPixel = clampInt(acc + b->marginLeft);
        b->openedEarlier = false;
        acc += (long long)b->marginLeft + b->boxLeft;
        ctx->openAcross.push_back(b);
    }
    int contentX = clampInt((long long)ix + box.leftPixels);
    placeText(ctx, line, k, contentX, pen);
    if (box.type == HtmlInlineBoxType::Replaced) {
        HtmlLineItem it;
        it.kind = HtmlLineItemKind::Content;
        it.x = contentX;
        it.y = replacedOnly ? 0 : clampInt(innerPosition(ctx));
        it.width = box.width;
        it.height = box.height;
        it.node = box.node;
        it.content = box.content;
        box.content = nullptr;
        line->items.push_back(it);
        ctx->scratchReplaced.emplace_back(contentX, clampInt((long long)contentX + box.width));
    }

    /* Advance past the box and close its borders, innermost first. */
    long long right = (long long)contentX + box.width;
    if (pen.whole) pen.xi = (long long)contentX + box.width + box.rightPixels;
    else pen.x = (double)contentX + box.width + box.rightPixels;
    const long long at = pen.whole ? pen.xi : (long long)roundPixel(pen.x);
    pen.lineRight = std::max(pen.lineRight, clampInt(at));
    size_t nClose = std::min<size_t>(box.nBorderEnd, ctx->openAcross.size());
    for (size_t i = 0; i < nClose; i++) {
        HtmlInlineBorder *b = ctx->openAcross.back();
        right += b->boxRight;
        drawBorder(ctx, pen.start, b, clampInt(right), true);
        right += b->marginRight;
        ctx->openAcross.pop_back();
    }
    if (k == n - 1) {
        for (auto it = ctx->openAcross.rbegin(); it != ctx->openAcross.rend(); ++it) {
            drawBorder(ctx, pen.start, *it, clampInt(at), false);
        }
        for (HtmlInlineBorder *b : ctx->openAcross) {
            b->openedEarlier = true;
            b->iStartBox = -1;
        }
    }
    if (!(k == 0 && box.type == HtmlInlineBoxType::Spacer && box.whiteSpace != HtmlWhiteSpace::Pre)) {
        if (pen.whole) pen.xi += box.nSpace;
        else pen.x += box.nSpace + pen.gap;
    }
}

} // namespace

int HtmlInline_lineHeight(int kind, double value, int fontSize)
{
    double v;
    switch (kind) {
    case 0: v = fontSize * 120.0 / 100.0; break;
    case 1: v = fontSize * value; break;
    case 2: v = fontSize * value / 100.0; break;
    default: return clampInt((long long)value);
    }
    if (!std::isfinite(v)) return 0;
    return clampInt((long long)(v + 0.49));
}

void HtmlInline_init(HtmlInlineContext *ctx, const HtmlFontSeam &seam, void *node, bool sizeOnly,
                           HtmlTextAlign align, HtmlWhiteSpace blockWhiteSpace, int textIndent)
{
    ctx->seam = seam;
    ctx->metricsValid = false;
    ctx->node = node;
    ctx->sizeOnly = sizeOnly;
    if (sizeOnly) align = HtmlTextAlign::Left;
    if (align == HtmlTextAlign::Justify && blockWhiteSpace != HtmlWhiteSpace::Normal) align = HtmlTextAlign::Left;
    ctx->textAlign = align;
    ctx->textIndent = textIndent;
}

void HtmlInline_clear(HtmlInlineContext *ctx)
{
    for (HtmlInlineBorder *b : ctx->owned) delete b;
    ctx->owned.clear();
    for (HtmlInlineBox &box : ctx->boxes) {
        if (box.content != nullptr && ctx->freeContent != nullptr) ctx->freeContent(ctx->freeData, box.content);
        box.content = nullptr;
    }
    ctx->boxes.clear();
    ctx->unattached.clear();
    ctx->openAcross.clear();
    ctx->root = ctx->current = nullptr;
    ctx->metricsValid = false;
}

bool HtmlInline_isEmpty(const HtmlInlineContext *ctx) { return ctx->boxes.empty(); }

HtmlInlineBorder *HtmlInline_newBorder(HtmlInlineContext *ctx, void *node, int lineHeight, const HtmlFontMetrics &fm)
{
    HtmlInlineBorder *b = new HtmlInlineBorder;
    ctx->owned.push_back(b);
    b->node = node;
    int c = fm.ascent + fm.descent;
    int L = lineHeight;
    b->iFontBottom = L - (L - c) / 2;
    b->iFontTop = b->iFontBottom - c;
    b->iBaseline = b->iFontBottom - fm.descent;
    b->iLogical = L;
    b->ex = fm.ex;
    return b;
}

void HtmlInline_pushBorder(HtmlInlineContext *ctx, HtmlInlineBorder *border, int parentEx)
{
    if (border == nullptr) return;
    border->parent = ctx->current;
    if (ctx->current != nullptr) {
        computeVerticalOffset(border, ctx->current, parentEx);
    } else {
        border->iVerticalOffset = 0;
        border->lineBoxAlign = 0;
        ctx->root = border;
    }
    ctx->unattached.push_back(border);
    ctx->current = border;
    if (!ctx->boxes.empty() && !border->isReplaced &&
        (border->whiteSpace == HtmlWhiteSpace::Pre || ctx->boxes.back().nSpace == 0)) {
        appendBox(ctx, HtmlInlineBoxType::Spacer, border->whiteSpace, border->node);
    }
}

void HtmlInline_popBorder(HtmlInlineContext *ctx, HtmlInlineBorder *border)
{
    if (border == nullptr || ctx->current == nullptr) return;
    /* Borders close in the order they opened: the innermost first. */
    JOV_ASSERT(border == ctx->current);
    ctx->current = border->parent;
    auto un = std::find(ctx->unattached.begin(), ctx->unattached.end(), border);
    if (un != ctx->unattached.end()) {
        ctx->unattached.erase(un); /* nothing inside it: it opens nowhere */
    } else if (!ctx->boxes.empty()) {
        HtmlInlineBox &last = ctx->boxes.back();
        last.nBorderEnd++;
        last.rightPixels = clampInt((long long)last.rightPixels + border->marginRight + border->boxRight);
    } else {
        auto it = std::find(ctx->openAcross.begin(), ctx->openAcross.end(), border);
        if (it != ctx->openAcross.end()) ctx->openAcross.erase(it);
    }
    if (!ctx->boxes.empty() && ctx->current != nullptr) {
        HtmlWhiteSpace ws = ctx->current != nullptr ? ctx->current->whiteSpace : HtmlWhiteSpace::Normal;
        if (ctx->boxes.back().nSpace == 0 || ws == HtmlWhiteSpace::Pre) {
            appendBox(ctx, HtmlInlineBoxType::Spacer, ws, ctx->current != nullptr ? ctx->current->node : nullptr);
        }
    }
}

void HtmlInline_addWord(HtmlInlineContext *ctx, void *node, const void *font, const char *text, int offset,
                              int length, HtmlWhiteSpace ws)
{
    HtmlInline_addText(ctx, node, font, offset, length, ctx->seam.measure(ctx->seam.data, font, text, length), ws);
}

void HtmlInline_addText(HtmlInlineContext *ctx, void *node, const void *font, int offset, int length, int width,
                        HtmlWhiteSpace ws)
{
    const HtmlFontMetrics &fm = fontMetrics(ctx, font);
    HtmlInlineBox &box = appendBox(ctx, HtmlInlineBoxType::Text, ws, node);
    box.width = width;
    box.font = font;
    box.textOffset = offset;
    box.textLength = length;
    box.spaceWidth = fm.space;
    box.y = ctx->current != nullptr ? ctx->current->iBaseline : fm.ascent;
}

void HtmlInline_addSpace(HtmlInlineContext *ctx, void *textNode, int offset, const void *font, int count, bool newline,
                         bool endsNode, HtmlWhiteSpace ws)
{
    if (count <= 0) return;
    const HtmlFontMetrics fm = fontMetrics(ctx, font);
    void *node = ctx->current != nullptr ? ctx->current->node : nullptr;
    if (newline && ws == HtmlWhiteSpace::Pre) {
        for (int i = 0; i < count; i++) {
            appendBox(ctx, HtmlInlineBoxType::Newline, ws, node);
            if (!endsNode) appendBox(ctx, HtmlInlineBoxType::Spacer, HtmlWhiteSpace::Pre, node);
        }
        return;
    }
    if (ws == HtmlWhiteSpace::Pre && ctx->boxes.empty()) {
        HtmlInlineBox &box = appendBox(ctx, HtmlInlineBoxType::Text, ws, textNode);
        box.font = font;
        box.spaceWidth = fm.space;
        box.textOffset = offset;
        box.textLength = 0;
        box.y = ctx->current != nullptr ? ctx->current->iBaseline : fm.ascent;
    }
    if (ctx->boxes.empty()) return;
    HtmlInlineBox &last = ctx->boxes.back();
    if (ws == HtmlWhiteSpace::Pre) last.nSpace = clampInt((long long)last.nSpace + (long long)fm.space * count);
    else if (last.nSpace == 0) last.nSpace = fm.space;
}

bool HtmlInline_addBox(HtmlInlineContext *ctx, void *node, void *content, int width, int height, int offset,
                             HtmlVerticalAlign va, int vaLength, int parentEx, HtmlWhiteSpace ws)
{
    if (width == 0) return false;
    HtmlInlineBorder *b = new HtmlInlineBorder;
    ctx->owned.push_back(b);
    b->node = node;
    b->iLogical = height;
    b->iBaseline = height - offset;
    b->iFontBottom = height;
    b->iFontTop = 0;
    b->isReplaced = true;
    b->drawBox = false;
    b->verticalAlign = va;
    b->verticalAlignLength = vaLength;
    b->whiteSpace = ws;
    HtmlInline_pushBorder(ctx, b, parentEx);
    HtmlInlineBox &box = appendBox(ctx, HtmlInlineBoxType::Replaced, ws, node);
    box.width = width;
    box.height = height;
    box.content = content;
    HtmlInline_popBorder(ctx, b);
    return true;
}

bool HtmlInline_getLineBox(HtmlInlineContext *ctx, int flags, int *width, HtmlLineBox *line)
{
    int avail = std::max(0, *width - ctx->textIndent);
    Fit fit = fitBoxes(ctx, flags, avail);
    if (fit.count == 0) {
        *width = fit.needed;
        return false;
    }
    HtmlInlineBoxQueue &boxes = ctx->boxes;
    const size_t n = fit.count;
    bool hasText = false;
    line->types.resize(n);
    for (size_t k = 0; k < n; k++) {
        line->types[k] = boxes[k].type;
        hasText |= boxes[k].type == HtmlInlineBoxType::Text;
    }
    bool replacedOnly = !hasText && ctx->quirks;
    measureLine(ctx, n, replacedOnly, line);

    /* Content items go straight into the line; decorations wait aside and
     * go in front of them at the end, the last made first. */
    std::vector<HtmlLineItem> &decorations = ctx->scratchDecorations;
    decorations.clear();
    ctx->scratchReplaced.clear();
    LinePen pen = startPen(ctx, fit, avail, n);
    for (size_t k = 0; k < n; k++) placeBox(ctx, line, k, n, avail, replacedOnly, pen);

    line->width = pen.lineRight;
    if (!decorations.empty()) line->items.insert(line->items.begin(), decorations.rbegin(), decorations.rend());
    for (HtmlLineItem &it : line->items) it.y = clampInt((long long)it.y - line->iTop);
    boxes.popFront(n);
    ctx->textIndent = 0;
    return true;
}
