// test_html_inline.cpp -- line boxes over a fake font (every glyph one em,
// a space one em): fitting and breaking, white space, alignment and
// justification, vertical alignment, inline borders and decorations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "htmlinline.h"

namespace {

int fakeMeasure(void *, const void *font, const char *text, int length)
{
    int n = 0;
    for (int i = 0; i < length; i++) n += ((unsigned char)text[i] & 0xC0) != 0x80;
    return n * *static_cast<const int *>(font);
}

void fakeMetrics(void *, const void *font, HtmlFontMetrics *out)
{
    int em = *static_cast<const int *>(font);
    out->ascent = em * 8 / 10;
    out->descent = em - out->ascent;
    out->size = em;
    out->ex = em;
    out->space = em;
}

const int kFont = 10; // em of the fake font
int nodeA, nodeB, nodeC;  // addresses used as node identities

struct Inline {
    HtmlInlineContext ctx;
    HtmlInlineBorder *root = nullptr;
    std::string text; // the current text node's bytes

    explicit Inline(HtmlTextAlign align = HtmlTextAlign::Left, HtmlWhiteSpace ws = HtmlWhiteSpace::Normal,
                    int indent = 0)
    {
        HtmlFontSeam seam{fakeMeasure, fakeMetrics, nullptr};
        HtmlInline_init(&ctx, seam, &nodeA, false, align, ws, indent);
        root = border(&nodeA, ws);
        root->drawBox = false;
        HtmlInline_pushBorder(&ctx, root, 0);
    }
    ~Inline() { HtmlInline_clear(&ctx); }

    HtmlInlineBorder *border(void *node, HtmlWhiteSpace ws = HtmlWhiteSpace::Normal)
    {
        HtmlFontMetrics fm;
        fakeMetrics(nullptr, &kFont, &fm);
        HtmlInlineBorder *b = HtmlInline_newBorder(&ctx, node, HtmlInline_lineHeight(0, 0, kFont), fm);
        b->whiteSpace = ws;
        return b;
    }

    // Adds a text node: words separated by runs of blanks or newlines, as the
    // tokenizer stores them (words joined by single blanks in `text`).
    void add(void *node, const std::string &src, HtmlWhiteSpace ws = HtmlWhiteSpace::Normal,
             const std::function<void()> &afterToken = {})
    {
        text.clear();
        size_t i = 0;
        while (i < src.size()) {
            size_t j = i;
            if (src[i] == ' ' || src[i] == '\n') {
                bool nl = src[i] == '\n';
                while (j < src.size() && src[j] == src[i]) j++;
                HtmlInline_addSpace(&ctx, node, (int)text.size(), &kFont, (int)(j - i), nl, j == src.size(), ws);
                if (!text.empty() && text.back() != ' ') text += ' ';
            } else {
                while (j < src.size() && src[j] != ' ' && src[j] != '\n') j++;
                int offset = (int)text.size();
                text += src.substr(i, j - i);
                HtmlInline_addWord(&ctx, node, &kFont, text.data() + offset, offset, (int)(j - i), ws);
            }
            i = j;
            if (afterToken) afterToken();
        }
    }

    // Lines of at most `width`, as the flow makes them: unforced first, then
    // forced at the end of the block.
    std::vector<HtmlLineBox> lines(int width, bool end = true)
    {
        std::vector<HtmlLineBox> out;
        if (end) HtmlInline_popBorder(&ctx, root);
        for (int force = 0; force < (end ? 2 : 1); force++) {
            for (;;) {
                int w = width;
                HtmlLineBox line;
                if (!HtmlInline_getLineBox(&ctx, (force ? HTML_LINE_FORCE : 0) | HTML_LINE_FULLWIDTH, &w, &line))
                    break;
                out.push_back(line);
            }
        }
        return out;
    }
};

std::vector<const HtmlLineItem *> itemsOf(const HtmlLineBox &line, HtmlLineItemKind kind)
{
    std::vector<const HtmlLineItem *> out;
    for (const HtmlLineItem &it : line.items)
        if (it.kind == kind) out.push_back(&it);
    return out;
}

TEST(HtmlInline, LineHeightForms)
{
    struct Case {
        int line, kind;
        double value;
        int size, want;
    } cases[] = {
        {__LINE__, 0, 0, 10, 12},     // normal: 1.2 em
        {__LINE__, 0, 0, 13, 16},     // 15.6 + 0.49 truncates to 16
        {__LINE__, 1, 1.5, 10, 15},   // a number
        {__LINE__, 2, 150, 12, 18},   // a percentage
        {__LINE__, 3, 20, 12, 20},    // a length
    };
    for (const Case &c : cases) EXPECT_EQ(HtmlInline_lineHeight(c.kind, c.value, c.size), c.want) << c.line;
}

TEST(HtmlInline, GreedyFillMergesWordsOfOneNode)
{
    Inline in;
    in.add(&nodeB, "aa bbb cccc d eeeee ff");
    // Widths: 20 30 40 10 50 20, a space 10. In 100: "aa bbb cccc" = 20+10+30+10+40 = 110 > 100.
    std::vector<HtmlLineBox> lines = in.lines(100);
    ASSERT_EQ(lines.size(), 3u);
    const char *want[] = {"aa bbb", "cccc d", "eeeee ff"};
    int y = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        auto texts = itemsOf(lines[i], HtmlLineItemKind::Text);
        ASSERT_EQ(texts.size(), 1u) << i;
        EXPECT_EQ(in.text.substr(texts[0]->textOffset, texts[0]->textLength), want[i]) << i;
        EXPECT_EQ(texts[0]->width, fakeMeasure(nullptr, &kFont, want[i], (int)strlen(want[i]))) << i;
        EXPECT_EQ(texts[0]->x, 0);
        EXPECT_EQ(lines[i].height, 12);
        y += lines[i].height;
    }
    // The next line's first word would not have fitted: 60 + 10 + 40 > 100.
    EXPECT_GT(lines[0].width + kFont + 40, 100);
}

TEST(HtmlInline, NoLineUntilForcedWhenEverythingFits)
{
    Inline in;
    in.add(&nodeB, "aa bb");
    int w = 100;
    HtmlLineBox line;
    EXPECT_FALSE(HtmlInline_getLineBox(&in.ctx, HTML_LINE_FULLWIDTH, &w, &line));
    EXPECT_EQ(w, 0); // nothing due yet
    EXPECT_EQ(in.lines(100).size(), 1u);
}

TEST(HtmlInline, WhiteSpaceRuns)
{
    {
        Inline in;
        in.add(&nodeB, "ab   cd"); // normal: the run collapses to one space
        auto lines = in.lines(500);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].width, 20 + 10 + 20);
    }
    {
        Inline in(HtmlTextAlign::Left, HtmlWhiteSpace::Pre);
        in.add(&nodeB, "ab   cd", HtmlWhiteSpace::Pre); // pre: three spaces keep their width
        auto lines = in.lines(500);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].width, 20 + 30 + 20);
        auto texts = itemsOf(lines[0], HtmlLineItemKind::Text);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1]->x, 50);
    }
}

TEST(HtmlInline, PreNewlines)
{
    using T = HtmlInlineBoxType;
    {
        Inline in(HtmlTextAlign::Left, HtmlWhiteSpace::Pre);
        in.add(&nodeB, "ab\n\n", HtmlWhiteSpace::Pre); // ends the node: one NEWLINE per newline
        ASSERT_EQ(in.ctx.boxes.size(), 3u);
        EXPECT_EQ(in.ctx.boxes[1].type, T::Newline);
        EXPECT_EQ(in.ctx.boxes[2].type, T::Newline);
    }
    {
        Inline in(HtmlTextAlign::Left, HtmlWhiteSpace::Pre);
        in.add(&nodeB, "ab\n\ncd", HtmlWhiteSpace::Pre);
        std::vector<T> want = {T::Text, T::Newline, T::Spacer, T::Newline, T::Spacer, T::Text};
        ASSERT_EQ(in.ctx.boxes.size(), want.size());
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(in.ctx.boxes[i].type, want[i]) << i;
        auto lines = in.lines(500);
        ASSERT_EQ(lines.size(), 3u); // "ab", an empty line, "cd"
    }
}

TEST(HtmlInline, UnbreakableWordBesideAFloat)
{
    Inline in;
    in.add(&nodeB, "aaaaaaaaaaaaaaaaaaaaaaaaa"); // 250 px
    HtmlInline_popBorder(&in.ctx, in.root);
    int w = 200; // a float narrows the line: no full-width flag
    HtmlLineBox line;
    EXPECT_FALSE(HtmlInline_getLineBox(&in.ctx, HTML_LINE_FORCE, &w, &line));
    EXPECT_EQ(w, 250); // the width the word needs
    w = 200;            // at full width it goes out and overflows
    ASSERT_TRUE(HtmlInline_getLineBox(&in.ctx, HTML_LINE_FORCE | HTML_LINE_FULLWIDTH, &w, &line));
    EXPECT_EQ(line.width, 250);
}

TEST(HtmlInline, TextAlign)
{
    struct Case {
        int line;
        HtmlTextAlign align;
        int indent, wantX;
    } cases[] = {
        {__LINE__, HtmlTextAlign::Left, 0, 0},
        {__LINE__, HtmlTextAlign::Center, 0, (300 - 50) / 2},
        {__LINE__, HtmlTextAlign::Right, 0, 300 - 50},
        {__LINE__, HtmlTextAlign::Left, 30, 30},  // text-indent on the first line
        {__LINE__, HtmlTextAlign::Right, 30, 300 - 50}, // indent shrinks the line; right edge stays
    };
    for (const Case &c : cases) {
        Inline in(c.align, HtmlWhiteSpace::Normal, c.indent);
        in.add(&nodeB, "ab cd");
        auto lines = in.lines(300);
        ASSERT_EQ(lines.size(), 1u) << c.line;
        auto texts = itemsOf(lines[0], HtmlLineItemKind::Text);
        ASSERT_FALSE(texts.empty()) << c.line;
        EXPECT_EQ(texts[0]->x, c.wantX) << c.line;
    }
}

TEST(HtmlInline, JustifyStretchesAllButTheLastLine)
{
    Inline in(HtmlTextAlign::Justify);
    in.add(&nodeB, "aa bbb cccc d eeeee ff");
    auto lines = in.lines(100);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        auto texts = itemsOf(lines[i], HtmlLineItemKind::Text);
        ASSERT_EQ(texts.size(), 2u) << i; // justified lines are not merged
        EXPECT_EQ(texts.back()->x + texts.back()->width, 100) << i;
    }
    EXPECT_EQ(lines.back().width, 80); // the last line keeps its natural width
    // white-space other than normal turns justify off.
    Inline pre(HtmlTextAlign::Justify, HtmlWhiteSpace::Pre);
    EXPECT_EQ(pre.ctx.textAlign, HtmlTextAlign::Left);
}

TEST(HtmlInline, VerticalAlignOffsets)
{
    // Parent: line-height 12, font 8+2 -> iFontBottom 11, iFontTop 1, iBaseline 9.
    // Child with a 20 px font: line-height 24 -> bottom 22, top 2, baseline 18, ex 20.
    struct Case {
        int line;
        HtmlVerticalAlign va;
        int length, want, align;
    } cases[] = {
        {__LINE__, HtmlVerticalAlign::Baseline, 0, 9 - 18, 0},
        {__LINE__, HtmlVerticalAlign::Length, 4, 9 - 18 - 4, 0},
        {__LINE__, HtmlVerticalAlign::Middle, 0, 9 - 24 / 2 - 10 / 2, 0},
        {__LINE__, HtmlVerticalAlign::Sub, 0, 9 - 18 + 10, 0},
        {__LINE__, HtmlVerticalAlign::Super, 0, 9 - 18 - 20, 0},
        {__LINE__, HtmlVerticalAlign::TextBottom, 0, 11 - 24, 0},
        {__LINE__, HtmlVerticalAlign::TextTop, 0, 1, 0},
        {__LINE__, HtmlVerticalAlign::Top, 0, 0, 2},
        {__LINE__, HtmlVerticalAlign::Bottom, 0, 0, 1},
    };
    for (const Case &c : cases) {
        Inline in;
        static const int big = 20;
        HtmlFontMetrics fm;
        fakeMetrics(nullptr, &big, &fm);
        HtmlInlineBorder *b = HtmlInline_newBorder(&in.ctx, &nodeB, HtmlInline_lineHeight(0, 0, big), fm);
        b->verticalAlign = c.va;
        b->verticalAlignLength = c.length;
        HtmlInline_pushBorder(&in.ctx, b, kFont);
        EXPECT_EQ(b->iVerticalOffset, c.want) << c.line;
        EXPECT_EQ(b->lineBoxAlign, c.align) << c.line;
    }
}

TEST(HtmlInline, AscentIsThreeQuartersOfTheBottom)
{
    Inline in;
    HtmlFontMetrics fm;
    fakeMetrics(nullptr, &kFont, &fm);
    in.root->iLogical = 20; // a line whose bottom is at 20
    in.add(&nodeB, "ab");
    auto lines = in.lines(100);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].height, 20);
    EXPECT_EQ(lines[0].ascent, 15);
}

TEST(HtmlInline, BorderBrokenOverTwoLines)
{
    Inline in;
    HtmlInlineBorder *span = in.border(&nodeC);
    span->boxLeft = span->boxRight = 3;
    in.add(&nodeB, "aa ");
    HtmlInline_pushBorder(&in.ctx, span, kFont);
    in.add(&nodeC, "bbbb cccc");
    HtmlInline_popBorder(&in.ctx, span);
    in.add(&nodeB, " dd");
    auto lines = in.lines(90);
    ASSERT_EQ(lines.size(), 2u);
    auto first = itemsOf(lines[0], HtmlLineItemKind::Box);
    auto second = itemsOf(lines[1], HtmlLineItemKind::Box);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0]->flags, 2);  // right side open: continues
    EXPECT_EQ(first[0]->x, 30);     // "aa" and a space
    EXPECT_EQ(second[0]->flags, 1); // left side open: began earlier
    EXPECT_EQ(second[0]->x, 0);
    EXPECT_EQ(second[0]->width, 40 + 3); // "cccc" and the right border
    // The box covers the font's height plus its padding and border.
    EXPECT_EQ(first[0]->height, 10 + 0);
}

TEST(HtmlInline, QuirksImageOnlyLineIsAsHighAsTheImage)
{
    Inline in;
    in.ctx.quirks = true;
    int image;
    ASSERT_TRUE(HtmlInline_addBox(&in.ctx, &nodeB, &image, 40, 30, 0, HtmlVerticalAlign::Baseline, 0, kFont,
                                        HtmlWhiteSpace::Normal));
    auto lines = in.lines(100);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].height, 30);
    auto content = itemsOf(lines[0], HtmlLineItemKind::Content);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0]->content, &image);
    EXPECT_EQ(content[0]->y, 0);
    // In standards mode the strut of the block's font counts too: the image
    // sits on the baseline (9) and the font reaches 3 px below it.
    Inline std;
    ASSERT_TRUE(HtmlInline_addBox(&std.ctx, &nodeB, &image, 40, 30, 0, HtmlVerticalAlign::Baseline, 0, kFont,
                                        HtmlWhiteSpace::Normal));
    lines = std.lines(100);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].height, 30 + 3);
    // A zero-width box is dropped.
    EXPECT_FALSE(HtmlInline_addBox(&std.ctx, &nodeB, &image, 0, 30, 0, HtmlVerticalAlign::Baseline, 0, kFont,
                                         HtmlWhiteSpace::Normal));
}

TEST(HtmlInline, UnderlineSkipsAnImage)
{
    Inline in;
    HtmlInlineBorder *u = in.border(&nodeC);
    u->decorated = true;
    HtmlInline_pushBorder(&in.ctx, u, kFont);
    in.add(&nodeC, "ab ");
    int image;
    HtmlInline_addBox(&in.ctx, &nodeB, &image, 40, 10, 0, HtmlVerticalAlign::Baseline, 0, kFont,
                            HtmlWhiteSpace::Normal);
    in.add(&nodeC, " cd");
    HtmlInline_popBorder(&in.ctx, u);
    auto lines = in.lines(500);
    ASSERT_EQ(lines.size(), 1u);
    auto decor = itemsOf(lines[0], HtmlLineItemKind::Line);
    ASSERT_EQ(decor.size(), 2u);
    // Two stretches, either side of the image at [30, 70).
    int a = std::min(decor[0]->x, decor[1]->x), b = std::max(decor[0]->x, decor[1]->x);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 70);
}

// Random paragraphs against the greedy rule: every word appears once, in
// order; a line holds more than one word only when it fits; and the first
// word of the next line would not have fitted on the line before.
TEST(HtmlInline, RandomParagraphsAreGreedy)
{
    std::mt19937 rng(53);
    for (int round = 0; round < 200; round++) {
        Inline in;
        int width = 30 + (int)(rng() % 300);
        int n = 1 + (int)(rng() % 60);
        std::string src;
        std::vector<int> lengths;
        for (int i = 0; i < n; i++) {
            int len = 1 + (int)(rng() % 12);
            lengths.push_back(len);
            if (i > 0) src += std::string(1 + rng() % 3, ' ');
            src += std::string((size_t)len, (char)('a' + i % 26));
        }
        in.add(&nodeB, src);
        auto lines = in.lines(width);
        size_t next = 0;
        std::vector<int> firstOfLine, widths;
        for (const HtmlLineBox &line : lines) {
            auto texts = itemsOf(line, HtmlLineItemKind::Text);
            ASSERT_EQ(texts.size(), 1u) << round;
            std::string t = in.text.substr(texts[0]->textOffset, texts[0]->textLength);
            firstOfLine.push_back((int)next);
            size_t words = 1 + std::count(t.begin(), t.end(), ' ');
            int w = 0;
            for (size_t k = 0; k < words; k++) w += lengths[next + k] * kFont + (k > 0 ? kFont : 0);
            EXPECT_EQ(texts[0]->width, w) << round;
            if (words > 1) {
                EXPECT_LE(w, width) << round;
            }
            widths.push_back(w);
            next += words;
        }
        EXPECT_EQ(next, (size_t)n) << round;
        for (size_t l = 0; l + 1 < lines.size(); l++) {
            int following = lengths[firstOfLine[l + 1]] * kFont;
            EXPECT_GT(widths[l] + kFont + following, width) << round << " line " << l;
        }
    }
}

std::string describeLine(const HtmlLineBox &l)
{
    std::string s = std::string("w").append(std::to_string(l.width)) + " h" + std::to_string(l.height) + " a" + std::to_string(l.ascent) +
                    " n" + std::to_string(l.boxCount) + " t" + std::to_string(l.iTop) + "/" + std::to_string(l.iBottom) + ":";
    for (const HtmlLineItem &it : l.items)
        s += std::string(" [").append(std::to_string((int)it.kind)) + " " + std::to_string(it.x) + "," + std::to_string(it.y) + " " +
             std::to_string(it.width) + "x" + std::to_string(it.height) + " f" + std::to_string(it.flags) + " o" +
             std::to_string(it.textOffset) + "+" + std::to_string(it.textLength) + "]";
    return s;
}

bool sameItem(const HtmlLineItem &a, const HtmlLineItem &b)
{
    return a.kind == b.kind && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.flags == b.flags && a.node == b.node && a.textOffset == b.textOffset && a.textLength == b.textLength &&
           a.font == b.font && a.content == b.content && a.lineThrough == b.lineThrough && a.underline == b.underline;
}

bool sameLine(const HtmlLineBox &a, const HtmlLineBox &b)
{
    if (a.width != b.width || a.height != b.height || a.ascent != b.ascent || a.boxCount != b.boxCount ||
        a.types != b.types || a.iTop != b.iTop || a.iBottom != b.iBottom || a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.items.size(); i++)
        if (!sameItem(a.items[i], b.items[i])) return false;
    return true;
}

// The layout takes the finished lines of a long text node while its words are
// still being added: a line made from the pending boxes must be the same as
// the one made once the whole node (and what follows it) is there. Random
// inline content in normal, nowrap and pre white space, with bordered and
// vertically aligned inline elements between the text nodes: lines taken
// after every token equal the lines taken after every node only.
TEST(HtmlInline, LinesTakenEarlyAreTheSame)
{
    std::mt19937 rng(7);
    const HtmlWhiteSpace spaces[] = {HtmlWhiteSpace::Normal, HtmlWhiteSpace::Nowrap, HtmlWhiteSpace::Pre};
    const HtmlTextAlign aligns[] = {HtmlTextAlign::Left, HtmlTextAlign::Center, HtmlTextAlign::Justify};
    for (int round = 0; round < 300; round++) {
        HtmlWhiteSpace blockWs = spaces[rng() % 3];
        HtmlTextAlign align = aligns[rng() % 3];
        int width = 20 + (int)(rng() % 250);
        int indent = (int)(rng() % 3) * 10;
        Inline early(align, blockWs, indent), late(align, blockWs, indent);
        std::vector<HtmlLineBox> earlyLines, lateLines;
        auto take = [&](Inline &in, std::vector<HtmlLineBox> &out) {
            for (;;) {
                int w = width;
                HtmlLineBox line;
                if (!HtmlInline_getLineBox(&in.ctx, HTML_LINE_FULLWIDTH, &w, &line)) break;
                out.push_back(line);
            }
        };
        std::vector<std::pair<HtmlInlineBorder *, HtmlInlineBorder *>> open; // early's, late's
        int nodes = 1 + (int)(rng() % 8);
        for (int k = 0; k < nodes; k++) {
            int op = (int)(rng() % 4);
            if (op == 0) { // an inline element opens
                HtmlInlineBorder *e = early.border(&nodeC), *l = late.border(&nodeC);
                int margin = (int)(rng() % 3) * 5, box = (int)(rng() % 3) * 2;
                bool decorated = rng() % 2 == 0;
                const HtmlVerticalAlign vas[] = {HtmlVerticalAlign::Baseline, HtmlVerticalAlign::Middle,
                                                 HtmlVerticalAlign::Sub,      HtmlVerticalAlign::Super,
                                                 HtmlVerticalAlign::Top,      HtmlVerticalAlign::Bottom,
                                                 HtmlVerticalAlign::TextTop};
                HtmlVerticalAlign va = rng() % 2 == 0 ? HtmlVerticalAlign::Baseline : vas[rng() % 7];
                for (HtmlInlineBorder *b : {e, l}) {
                    b->verticalAlign = va;
                    b->marginLeft = b->marginRight = margin;
                    b->boxLeft = b->boxRight = b->boxTop = b->boxBottom = box;
                    b->decorated = decorated;
                }
                HtmlInline_pushBorder(&early.ctx, e, kFont);
                HtmlInline_pushBorder(&late.ctx, l, kFont);
                open.emplace_back(e, l);
            } else if (op == 1 && !open.empty()) { // the innermost closes
                HtmlInline_popBorder(&early.ctx, open.back().first);
                HtmlInline_popBorder(&late.ctx, open.back().second);
                open.pop_back();
            } else { // a text node
                HtmlWhiteSpace ws = rng() % 4 == 0 ? spaces[rng() % 3] : blockWs;
                std::string src;
                int words = 1 + (int)(rng() % 40);
                for (int i = 0; i < words; i++) {
                    if (i > 0 || rng() % 3 == 0) {
                        int gap = (int)(rng() % 6);
                        src += gap == 0 ? std::string("\n") : std::string((size_t)(1 + gap % 3), gap > 3 ? '\n' : ' ');
                    }
                    src += std::string((size_t)(1 + rng() % 15), (char)('a' + i % 26));
                }
                early.add(&nodeB, src, ws, [&] { take(early, earlyLines); });
                late.add(&nodeB, src, ws);
            }
            take(early, earlyLines); // the flow takes lines after every node
            take(late, lateLines);
        }
        while (!open.empty()) {
            HtmlInline_popBorder(&early.ctx, open.back().first);
            HtmlInline_popBorder(&late.ctx, open.back().second);
            open.pop_back();
        }
        for (HtmlLineBox &line : early.lines(width)) earlyLines.push_back(line);
        for (HtmlLineBox &line : late.lines(width)) lateLines.push_back(line);
        ASSERT_EQ(earlyLines.size(), lateLines.size()) << round;
        for (size_t i = 0; i < earlyLines.size(); i++) {
            EXPECT_TRUE(sameLine(earlyLines[i], lateLines[i])) << round << " line " << i << "\n"
                                                               << describeLine(earlyLines[i]) << "\n"
                                                               << describeLine(lateLines[i]);
        }
    }
}

// The pending boxes: taken from the front in any amounts (the array drops
// the taken ones as it goes), the rest stay in order.
TEST(HtmlInline, BoxQueueKeepsOrder)
{
    HtmlInlineBoxQueue q;
    size_t next = 0, front = 0;
    std::mt19937 rng(11);
    for (int step = 0; step < 2000; step++) {
        if (rng() % 3 != 0) {
            HtmlInlineBox b;
            b.width = (int)next++;
            q.push_back(std::move(b));
        } else {
            size_t n = rng() % 40;
            q.popFront(n);
            front = std::min(front + n, next);
        }
        ASSERT_EQ(q.size(), next - front);
        for (size_t i = 0; i < q.size(); i++) ASSERT_EQ(q[i].width, (int)(front + i)) << step;
    }
    q.clear();
    EXPECT_TRUE(q.empty());
}

} // namespace
