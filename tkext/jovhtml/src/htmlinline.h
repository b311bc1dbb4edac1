/*
 * htmlinline.h -- inline formatting: inline boxes (words, replaced boxes,
 * line breaks, spacers) gathered in an inline context and broken into line
 * boxes with vertical alignment, text-align, justification and the inline
 * borders and decorations. Pure code over a font-metrics seam: the layout
 * engine turns the produced line items into display-list items, and the unit
 * tests drive it with a fake font.
 */
#ifndef JOVHTML_HTMLINLINE_H
#define JOVHTML_HTMLINLINE_H

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

/* Vertical metrics and widths of one font, in pixels. */
struct HtmlFontMetrics {
    int ascent = 0;
    int descent = 0;
    int size = 0;  /* font size (em) */
    int ex = 0;    /* width of "x" */
    int space = 0; /* width of " " */
};

/* The font seam: the widget measures with Tk's fonts, the tests with a fake
 * font. `font` is an opaque handle of the implementation. */
struct HtmlFontSeam {
    int (*measure)(void *data, const void *font, const char *text, int length);
    void (*metrics)(void *data, const void *font, HtmlFontMetrics *out);
    void *data;
};

enum class HtmlInlineBoxType { Text = 22, Replaced = 23, Newline = 24, Spacer = 25 };
enum class HtmlWhiteSpace { Normal, Pre, Nowrap };
enum class HtmlTextAlign { Left, Center, Right, Justify };

/* vertical-align of an inline element. */
enum class HtmlVerticalAlign { Baseline, Length, Middle, Sub, Super, TextBottom, TextTop, Top, Bottom, Other };

/* One inline element, replaced box or inline block, or the block itself. */
struct HtmlInlineBorder {
    int marginLeft = 0, marginRight = 0;
    int boxTop = 0, boxRight = 0, boxBottom = 0, boxLeft = 0; /* padding + border */
    int iFontTop = 0, iBaseline = 0, iFontBottom = 0, iLogical = 0;
    int iVerticalOffset = 0;
    int lineBoxAlign = 0; /* 0 none, 1 bottom, 2 top */
    int extent = 0;       /* height of the subtree aligned to the line's top or bottom */
    int iStartBox = -1;
    int iStartPixel = 0;
    int ex = 0;                /* ex of the element's own font */
    bool decorated = false;    /* text-decoration other than none */
    bool drawBox = true;       /* the block's own border draws no inline box */
    bool isReplaced = false;
    bool openedEarlier = false;
    HtmlVerticalAlign verticalAlign = HtmlVerticalAlign::Baseline;
    int verticalAlignLength = 0;
    HtmlWhiteSpace whiteSpace = HtmlWhiteSpace::Normal;
    void *node = nullptr;
    HtmlInlineBorder *parent = nullptr;
};

struct HtmlInlineBox {
    HtmlInlineBoxType type = HtmlInlineBoxType::Text;
    int nSpace = 0;
    std::vector<HtmlInlineBorder *> opening;
    int nBorderEnd = 0;
    int leftPixels = 0;
    int rightPixels = 0;
    int width = 0;
    HtmlWhiteSpace whiteSpace = HtmlWhiteSpace::Normal;
    void *node = nullptr;
    /* TEXT: the word's bytes in its node, font and baseline. */
    int textOffset = 0;
    int textLength = 0;
    const void *font = nullptr;
    int spaceWidth = 0;
    int y = 0;
    /* REPLACED: the content, owned by the caller until it is placed. */
    void *content = nullptr;
    int height = 0;
};

/* The pending boxes: appended at the back, taken by lines from the front.
 * One array with a moving start, so that indexing is plain and the storage
 * is reused line after line; the taken boxes are dropped once they are half
 * of it. A reference to a box stays valid until the next append or take. */
class HtmlInlineBoxQueue {
public:
    size_t size() const { return boxes_.size() - head_; }
    bool empty() const { return head_ == boxes_.size(); }
    HtmlInlineBox &operator[](size_t i) { return boxes_[head_ + i]; }
    const HtmlInlineBox &operator[](size_t i) const { return boxes_[head_ + i]; }
    HtmlInlineBox &back() { return boxes_.back(); }
    const HtmlInlineBox &back() const { return boxes_.back(); }
    std::vector<HtmlInlineBox>::iterator begin() { return boxes_.begin() + (long)head_; }
    std::vector<HtmlInlineBox>::iterator end() { return boxes_.end(); }
    void push_back(HtmlInlineBox &&box) { boxes_.push_back(std::move(box)); }
    HtmlInlineBox &emplaceBack() { return boxes_.emplace_back(); }
    /* Drops the first n boxes. */
    void popFront(size_t n)
    {
        head_ += std::min(n, size());
        if (head_ == boxes_.size()) {
            clear();
        } else if (head_ >= 64 && head_ * 2 >= boxes_.size()) {
            boxes_.erase(boxes_.begin(), boxes_.begin() + (long)head_);
            head_ = 0;
        }
    }
    void clear()
    {
        boxes_.clear();
        head_ = 0;
    }
    /* The storage of an emptied queue, to give to the next one (saves
     * growing a new array for every block). */
    std::vector<HtmlInlineBox> releaseStorage()
    {
        clear();
        return std::move(boxes_);
    }
    void adoptStorage(std::vector<HtmlInlineBox> &&storage)
    {
        boxes_ = std::move(storage);
        boxes_.clear();
        head_ = 0;
    }
    size_t capacity() const { return boxes_.capacity(); }

private:
    std::vector<HtmlInlineBox> boxes_;
    size_t head_ = 0;
};

/* What a line box holds, relative to the line's top-left corner. */
enum class HtmlLineItemKind { Text, Content, Box, Line };
struct HtmlLineItem {
    HtmlLineItemKind kind = HtmlLineItemKind::Text;
    int x = 0, y = 0, width = 0, height = 0;
    int flags = 0; /* Box: 1 left side open, 2 right side open */
    void *node = nullptr;
    int textOffset = 0, textLength = 0; /* Text: bytes of the node's text */
    const void *font = nullptr;
    void *content = nullptr;             /* Content: a replaced box's list */
    int lineThrough = 0, underline = 0;  /* Line: offsets below y (the overline) */
};

struct HtmlLineBox {
    std::vector<HtmlLineItem> items; /* decorations first, then content */
    int width = 0;                   /* right edge of the content */
    int height = 0;
    int ascent = 0;
    int boxCount = 0;
    std::vector<HtmlInlineBoxType> types; /* of the boxes used, for the log */
    int iTop = 0, iBottom = 0;            /* extent before the shift to y 0 */
};

enum : int { HTML_LINE_FORCE = 1, HTML_LINE_FULLWIDTH = 2 };

struct HtmlInlineContext {
    HtmlFontSeam seam{};
    void *node = nullptr;
    bool sizeOnly = false;
    bool quirks = false; /* a line without text counts only replaced boxes */
    HtmlTextAlign textAlign = HtmlTextAlign::Left;
    int textIndent = 0;
    HtmlInlineBoxQueue boxes; /* pending; lines take them from the front */
    std::vector<HtmlInlineBorder *> unattached;  /* opened, no box yet */
    std::vector<HtmlInlineBorder *> openAcross;  /* open across the current line */
    HtmlInlineBorder *root = nullptr;
    HtmlInlineBorder *current = nullptr;         /* innermost open border */
    std::vector<HtmlInlineBorder *> owned;       /* every border made, freed at cleanup */
    /* Releases a replaced box's content that never went out on a line. */
    void (*freeContent)(void *data, void *content) = nullptr;
    void *freeData = nullptr;
    void *layout = nullptr; /* the layout engine's own state */
    const void *marked = nullptr; /* the layout engine's: where its first line was marked */
    /* Scratch of HtmlInline_getLineBox, kept to reuse its storage. */
    std::vector<HtmlInlineBorder *> scratchAligned;
    std::vector<HtmlLineItem> scratchDecorations;
    std::vector<std::pair<int, int>> scratchReplaced;
    HtmlLineBox scratchLine; /* for the caller's line boxes */
    /* The metrics of the font asked for last (a font's metrics never change
     * while it lives, and a text node asks for every word). */
    const void *metricsFont = nullptr;
    bool metricsValid = false;
    HtmlFontMetrics metrics;
};

/* A new context; text-align justify becomes left unless white-space is normal. */
void HtmlInline_init(HtmlInlineContext *ctx, const HtmlFontSeam &seam, void *node, bool sizeOnly,
                           HtmlTextAlign align, HtmlWhiteSpace blockWhiteSpace, int textIndent);
void HtmlInline_clear(HtmlInlineContext *ctx);
bool HtmlInline_isEmpty(const HtmlInlineContext *ctx);

/* A border from line-height and the font: `lineHeight` is the used value in
 * pixels (see HtmlInline_lineHeight). The context owns it. */
HtmlInlineBorder *HtmlInline_newBorder(HtmlInlineContext *ctx, void *node, int lineHeight, const HtmlFontMetrics &fm);
/* line-height: normal (kind 0) 1.2 em, a number (1) x em, a percent (2), a length (3). */
int HtmlInline_lineHeight(int kind, double value, int fontSize);

/* Push and pop; a null border is ignored. `parentEx` is the ex of the parent
 * element's font (middle, sub). */
void HtmlInline_pushBorder(HtmlInlineContext *ctx, HtmlInlineBorder *border, int parentEx);
void HtmlInline_popBorder(HtmlInlineContext *ctx, HtmlInlineBorder *border);

/* One word; `text` points at the word's bytes (offset in the node's text). */
void HtmlInline_addWord(HtmlInlineContext *ctx, void *node, const void *font, const char *text,
                              int offset, int length, HtmlWhiteSpace ws);
/* A run of text already measured: `width` is the run's width in pixels (for
 * words joined by single blanks, the sum of the words' widths and of one
 * space width per blank), so that the box stands for the boxes addWord and
 * addSpace would make of it when no line can break inside it. */
void HtmlInline_addText(HtmlInlineContext *ctx, void *node, const void *font, int offset, int length, int width,
                        HtmlWhiteSpace ws);
/* A run of `count` blanks, or of newlines (`newline`), of the text node
 * `textNode` at byte `offset` of its text; `endsNode` when the run is the
 * last token of its text node. Preformatted blanks that start the
 * context's boxes make an empty text box of that node (an item of the
 * node, which lives as long as the document; the open element may be an
 * anonymous box that layout makes and drops). */
void HtmlInline_addSpace(HtmlInlineContext *ctx, void *textNode, int offset, const void *font, int count, bool newline,
                         bool endsNode, HtmlWhiteSpace ws);
/* A replaced box or inline block of the given size; `offset` is the distance
 * from its baseline to its bottom. A zero width drops it (returns false: the
 * caller keeps the content). */
bool HtmlInline_addBox(HtmlInlineContext *ctx, void *node, void *content, int width, int height, int offset,
                             HtmlVerticalAlign va, int vaLength, int parentEx, HtmlWhiteSpace ws);

/* Makes one line box of at most `*width`. Returns true with `line` filled;
 * false with *width set to the width the first unbreakable run needs (0
 * when nothing is due). */
bool HtmlInline_getLineBox(HtmlInlineContext *ctx, int flags, int *width, HtmlLineBox *line);

#endif /* JOVHTML_HTMLINLINE_H */
