/*
 * htmlcomputed.cpp -- computed values and the cascade: the property
 * descriptors, the builder that takes values from the cascade (lengths with
 * zoom and quirks rules, colours, fonts, tcl() and attr()), the finish step
 * with the CSS 2.1 display fix-ups, the text forms of `$node property`, the
 * style pass over the document and the dynamic-selector re-checks. Fonts
 * and colours are cached per widget here as well.
 */
#include <math.h>
#include <string.h>

#include <functional>

#include <algorithm>
#include <map>
#include <memory>
#include <stdint.h>
#include <unordered_map>

#include "htmlcomputed.h"
#include "htmlreplace.h"
#include "htmlengine.h"
#include "htmlrestyle.h"
#include "htmlstyle.h"
#include "htmlstylefilter.h"
#include "htmltags.h"

#include <jovsal/text.h>

namespace {

// The sentinels lie far below the plus or minus 10,000,000 that roundHalf lets through, so a
// length from a sheet cannot be taken for one. SENTINEL_AUTO has the same value as HTML_AUTO in
// html.h, -2147483646, and the two have to stay equal because that marker is shared with the
// computed values.
constexpr int SENTINEL_AUTO = (int)0x80000002;
constexpr int SENTINEL_NONE = (int)0x80000003;
constexpr int SENTINEL_NORMAL = (int)0x80000004;

// The kind picks the setter in setProperty and the text form in HtmlComputed_text. Colours, images
// and counters are kept in members of their own outside value[], which is why compareValues passes
// over these kinds in its loop and compares them separately.
enum class Kind { Keyword, Colour, Length, Image, BorderWidth, Counter, Custom, Integer };

/* Accepted extras of length properties. */
enum : unsigned { F_AUTO = 1, F_NONE = 2, F_NORMAL = 4, F_PERCENT = 8, F_NEGATIVE = 16, F_INHERIT = 32 };

// The mask is one bit that stands for the property in three words: percent in the record, emWord
// and exWord in the builder. Two rows must therefore not share a bit. repaintOnly is what lets
// compareValues answer with a repaint instead of a new layout.
struct Descriptor {
    Kind kind;
    int property;
    unsigned mask;   /* percent/em bit, 0 when none */
    int initial;     /* lengths and integers; keywords take their set's first */
    unsigned flags;  /* lengths */
    bool inherited;
    bool repaintOnly;
};

// The order of the rows is also the order in which HtmlEngine_computedProperty lists the
// properties. A property without a row is rejected by setProperty, and a new length needs an
// unused mask bit before it can take em, ex or percentages.
const Descriptor descriptors[] = {
    /* keywords */
    {Kind::Keyword, CSS_PROPERTY_BACKGROUND_ATTACHMENT, 0, 0, 0, false, true},
    {Kind::Keyword, CSS_PROPERTY_BACKGROUND_REPEAT, 0, 0, 0, false, true},
    {Kind::Keyword, CSS_PROPERTY_BORDER_TOP_STYLE, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_BORDER_RIGHT_STYLE, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_BORDER_BOTTOM_STYLE, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_BORDER_LEFT_STYLE, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_OUTLINE_STYLE, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_BORDER_COLLAPSE, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_CAPTION_SIDE, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_CLEAR, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_CURSOR, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_DIRECTION, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_DISPLAY, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_EMPTY_CELLS, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_FLOAT, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_FONT_VARIANT, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_LIST_STYLE_POSITION, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_LIST_STYLE_TYPE, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_OVERFLOW, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_POSITION, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_TABLE_LAYOUT, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_TEXT_ALIGN, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_TEXT_DECORATION, 0, 0, 0, false, true},
    {Kind::Keyword, CSS_PROPERTY_TEXT_TRANSFORM, 0, 0, 0, true, false},
    {Kind::Keyword, CSS_PROPERTY_UNICODE_BIDI, 0, 0, 0, false, false},
    {Kind::Keyword, CSS_PROPERTY_VISIBILITY, 0, 0, 0, true, true},
    {Kind::Keyword, CSS_PROPERTY_WHITE_SPACE, 0, 0, 0, true, false},
    /* colours */
    {Kind::Colour, CSS_PROPERTY_BACKGROUND_COLOR, 0, 0, 0, false, false},
    {Kind::Colour, CSS_PROPERTY_COLOR, 0, 0, 0, true, false},
    {Kind::Colour, CSS_PROPERTY_BORDER_TOP_COLOR, 0, 0, 0, false, false},
    {Kind::Colour, CSS_PROPERTY_BORDER_RIGHT_COLOR, 0, 0, 0, false, false},
    {Kind::Colour, CSS_PROPERTY_BORDER_BOTTOM_COLOR, 0, 0, 0, false, false},
    {Kind::Colour, CSS_PROPERTY_BORDER_LEFT_COLOR, 0, 0, 0, false, false},
    {Kind::Colour, CSS_PROPERTY_OUTLINE_COLOR, 0, 0, 0, false, false},
    /* lengths */
    {Kind::Length, CSS_PROPERTY_WIDTH, 0x1, SENTINEL_AUTO, F_AUTO | F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_MIN_WIDTH, 0x2, 0, F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_MAX_WIDTH, 0x4, SENTINEL_NONE, F_NONE | F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_HEIGHT, 0x8, SENTINEL_AUTO, F_AUTO | F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_MIN_HEIGHT, 0x10, 0, F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_MAX_HEIGHT, 0x20, SENTINEL_NONE, F_NONE | F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_MARGIN_TOP, 0x40, 0, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false, false},
    {Kind::Length, CSS_PROPERTY_MARGIN_RIGHT, 0x80, 0, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false, false},
    {Kind::Length, CSS_PROPERTY_MARGIN_BOTTOM, 0x100, 0, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false, false},
    {Kind::Length, CSS_PROPERTY_MARGIN_LEFT, 0x200, 0, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false, false},
    {Kind::Length, CSS_PROPERTY_PADDING_TOP, 0x400, 0, F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_PADDING_RIGHT, 0x800, 0, F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_PADDING_BOTTOM, 0x1000, 0, F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_PADDING_LEFT, 0x2000, 0, F_INHERIT | F_PERCENT, false, false},
    {Kind::Length, CSS_PROPERTY_TOP, 0x1000000, SENTINEL_AUTO, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false, false},
    {Kind::Length, CSS_PROPERTY_BOTTOM, 0x2000000, SENTINEL_AUTO, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false,
     false},
    {Kind::Length, CSS_PROPERTY_RIGHT, 0x4000000, SENTINEL_AUTO, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false,
     false},
    {Kind::Length, CSS_PROPERTY_LEFT, 0x8000000, SENTINEL_AUTO, F_AUTO | F_INHERIT | F_PERCENT | F_NEGATIVE, false,
     false},
    {Kind::Length, CSS_PROPERTY_TEXT_INDENT, 0x10000000, 0, F_INHERIT | F_PERCENT | F_NEGATIVE, true, false},
    {Kind::Length, CSS_PROPERTY_BORDER_SPACING, 0x400000, 0, 0, true, false},
    {Kind::Length, CSS_PROPERTY_BACKGROUND_POSITION_X, 0x100000, 0, F_INHERIT | F_PERCENT | F_NEGATIVE, false, true},
    {Kind::Length, CSS_PROPERTY_BACKGROUND_POSITION_Y, 0x200000, 0, F_INHERIT | F_PERCENT | F_NEGATIVE, false, true},
    {Kind::Length, CSS_PROPERTY_WORD_SPACING, 0x20000000, SENTINEL_NORMAL, F_NORMAL | F_INHERIT | F_NEGATIVE, true,
     false},
    {Kind::Length, CSS_PROPERTY_LETTER_SPACING, 0x40000000, SENTINEL_NORMAL, F_NORMAL | F_INHERIT | F_NEGATIVE, true,
     false},
    /* images */
    {Kind::Image, CSS_PROPERTY_BACKGROUND_IMAGE, 0, 0, 0, false, false},
    {Kind::Image, CSS_PROPERTY_LIST_STYLE_IMAGE, 0, 0, 0, true, false},
    {Kind::Image, CSS_PROPERTY_JOVHTML_REPLACEMENT_IMAGE, 0, 0, 0, false, false},
    /* border widths */
    {Kind::BorderWidth, CSS_PROPERTY_BORDER_TOP_WIDTH, 0x8000, 2, 0, false, false},
    {Kind::BorderWidth, CSS_PROPERTY_BORDER_RIGHT_WIDTH, 0x10000, 2, 0, false, false},
    {Kind::BorderWidth, CSS_PROPERTY_BORDER_BOTTOM_WIDTH, 0x20000, 2, 0, false, false},
    {Kind::BorderWidth, CSS_PROPERTY_BORDER_LEFT_WIDTH, 0x40000, 2, 0, false, false},
    {Kind::BorderWidth, CSS_PROPERTY_OUTLINE_WIDTH, 0x800000, 2, 0, false, false},
    /* counters */
    {Kind::Counter, CSS_PROPERTY_COUNTER_INCREMENT, 0, 0, 0, false, false},
    {Kind::Counter, CSS_PROPERTY_COUNTER_RESET, 0, 0, 0, false, false},
    /* custom */
    {Kind::Custom, CSS_PROPERTY_VERTICAL_ALIGN, 0x4000, 0, 0, false, false},
    {Kind::Custom, CSS_PROPERTY_LINE_HEIGHT, 0x80000, SENTINEL_NORMAL, 0, true, false},
    {Kind::Custom, CSS_PROPERTY_FONT_SIZE, 0, 0, 0, true, false},
    {Kind::Custom, CSS_PROPERTY_FONT_WEIGHT, 0, 0, 0, true, false},
    {Kind::Custom, CSS_PROPERTY_FONT_STYLE, 0, 0, 0, true, false},
    {Kind::Custom, CSS_PROPERTY_FONT_FAMILY, 0, 0, 0, true, false},
    {Kind::Custom, CSS_PROPERTY_CONTENT, 0, 0, 0, false, false},
    /* integers */
    {Kind::Integer, CSS_PROPERTY_Z_INDEX, 0, SENTINEL_AUTO, 0, false, false},
    {Kind::Integer, CSS_PROPERTY_JOVHTML_ORDERED_LIST_START, 0, SENTINEL_AUTO, 0, false, false},
    {Kind::Integer, CSS_PROPERTY_JOVHTML_ORDERED_LIST_VALUE, 0, SENTINEL_AUTO, 0, false, false},
};
static_assert(sizeof descriptors / sizeof descriptors[0] == 78, "78 computed properties");

// The index is filled on the first call and then turns a property id into its row without a
// search. Null is returned both for ids out of range and for ids that have no row, so callers have
// to test for it.
const Descriptor *descriptorOf(int property)
{
    static const Descriptor *index[CSS_PROPERTY_COUNT] = {};
    static bool built = false;
    if (!built) {
        for (const Descriptor &d : descriptors) index[d.property] = &d;
        built = true;
    }
    return property >= 0 && property < CSS_PROPERTY_COUNT ? index[property] : nullptr;
}

/* Lengths and sizes from sheets are clamped before conversion. */
constexpr double LENGTH_LIMIT = 1e7;

// NaN and the infinities become 0, not the limit. The conversion to int that usually follows would
// be undefined for them, and also for numbers beyond the range of int.
double clampDouble(double v, double limit)
{
    if (!std::isfinite(v)) return 0;
    return v < -limit ? -limit : (v > limit ? limit : v);
}

// Moves the value 0.49 away from zero and truncates, so exact halves go towards zero: 2.5 becomes
// 2.99 and then 2, 2.6 becomes 3.09 and then 3, and -2.5 gives -2.
int roundHalf(double v)
{
    v = clampDouble(v, LENGTH_LIMIT);
    return (int)(v < 0 ? v - 0.49 : v + 0.49);
}

// Builds the record of initial values that begin copies for each new style. It contains a size
// from the widget's font table, so it goes stale when that table changes;
// HtmlEngine_fontTableChanged then drops it.
HtmlComputed *defaults(HtmlWidget *w)
{
    HtmlComputed *d = new HtmlComputed;
    for (const Descriptor &desc : descriptors) {
        switch (desc.kind) {
        case Kind::Keyword: d->value[desc.property] = HtmlStyle_enumKeywords(desc.property)[0]; break;
        case Kind::Length:
        case Kind::BorderWidth:
        case Kind::Integer: d->value[desc.property] = desc.initial; break;
        default: break;
        }
    }
    // Custom properties end in the default branch of the switch above, so those with a slot in
    // value[] get their initial value by hand.
    d->value[CSS_PROPERTY_VERTICAL_ALIGN] = CSS_CONST_BASELINE;
    d->value[CSS_PROPERTY_LINE_HEIGHT] = SENTINEL_NORMAL;
    d->color = "black";
    d->backgroundColor = "transparent";
    // Font sizes are in thousandths, positive for points and negative for pixels. With the initial
    // font table entry 3 is 11, which gives 11000, that is 11 points.
    d->fontSize = w->fontTable[3] * 1000;
    d->fontFamily = "Helvetica";
    return d;
}


} // namespace

/* ---- colours ---- */

namespace {

/* The colour's text as stored: names as written (lower case), resolved
 * through Tk once per widget; empty for a rejected name. */
bool resolveColour(HtmlWidget *w, const std::string &name, std::string *stored)
{
    // The cache is keyed by the lower-case name as written and holds the colour Tk returned, which
    // HtmlComputed_freeState gives back. When Tk knows no such colour, nothing is cached and
    // stored keeps its old value.
    HtmlComputedState *s = HtmlComputed_state(w);
    std::string key = name;
    for (char &c : key) c = (char)tolower((unsigned char)c);
    auto found = s->colours.find(key);
    if (found != s->colours.end()) {
        *stored = key;
        // A null colour in the cache belongs to "transparent", which has no Tk colour but is still
        // a valid name.
        return found->second != nullptr || key == "transparent";
    }
    if (key == "transparent") {
        s->colours[key] = nullptr;
        *stored = key;
        return true;
    }
    std::string tkName = key;
    // CSS doubles each digit of the short form, so "#f80" is written out as "#ff8800" before Tk
    // sees it. The cache key stays "#f80".
    if (tkName.size() == 4 && tkName[0] == '#' && isxdigit((unsigned char)tkName[1]) &&
        isxdigit((unsigned char)tkName[2]) && isxdigit((unsigned char)tkName[3])) {
        tkName = std::string("#") + tkName[1] + tkName[1] + tkName[2] + tkName[2] + tkName[3] + tkName[3];
    }
    XColor *colour = Tk_GetColor(nullptr, w->tkwin, Tk_GetUid(tkName.c_str()));
    // Takes hex digits without the leading "#" as well: "ff8800" is tried as "#ff8800", and "f80"
    // is doubled to the same colour. Twelve digits, four for each channel, are the longest form of
    // X colour strings, hence the bound of 13.
    if (colour == nullptr && key.size() < 13) {
        std::string retry = "#" + key;
        if (retry.size() == 4) {
            retry = std::string("#") + key[0] + key[0] + key[1] + key[1] + key[2] + key[2];
        }
        colour = Tk_GetColor(nullptr, w->tkwin, Tk_GetUid(retry.c_str()));
    }
    if (colour == nullptr) {
        return false;
    }
    s->colours[key] = colour;
    *stored = key;
    return true;
}

} // namespace

HtmlComputedState *HtmlComputed_state(HtmlWidget *w)
{
    // After HtmlComputed_freeState the next call makes a new, empty state. Code that runs scripts
    // must fetch the pointer again instead of keeping it, as HtmlEngine_stylePass does.
    if (w->computed == nullptr) w->computed = new HtmlComputedState;
    return w->computed;
}

namespace {

void freeFont(HtmlFont *font)
{
    if (font->tkfont != nullptr) Tk_FreeFont(font->tkfont);
    delete font;
}

// Does nothing for a font that is in use, which lets HtmlComputed_lookupFont call it on each hit.
// A font at either end of the list has no neighbour there, so the head or tail pointer is moved
// instead.
void idleUnlink(HtmlComputedState *s, HtmlFont *f)
{
    if (!f->idle) return;
    if (f->idlePrev != nullptr) f->idlePrev->idleNext = f->idleNext;
    else s->idleHead = f->idleNext;
    if (f->idleNext != nullptr) f->idleNext->idlePrev = f->idlePrev;
    else s->idleTail = f->idlePrev;
    f->idlePrev = f->idleNext = nullptr;
    f->idle = false;
    s->idleCount--;
}

/* Forgets every font: idle ones are freed, fonts still in use are freed by
 * their last release. */
void dropFontTable(HtmlComputedState *s)
{
    for (auto &[key, font] : s->fonts) {
        if (font->idle || font->refCount <= 0) {
            freeFont(font);
        } else {
            // Without an owner the last HtmlFont_release frees the font at once. If the pointer
            // stayed, that release would link the font into the idle list of a state whose table
            // no longer lists it, or which is already deleted.
            font->owner = nullptr;
            font->idle = false;
            font->idlePrev = font->idleNext = nullptr;
        }
    }
    s->fonts.clear();
    s->idleHead = s->idleTail = nullptr;
    s->idleCount = 0;
}

} // namespace

void HtmlFont_retain(HtmlFont *font)
{
    if (font != nullptr) font->refCount++;
}

int HtmlFont_textWidth(const HtmlFont *font, const char *text, int length)
{
    if (font == nullptr || font->tkfont == nullptr || length <= 0) return 0;
    Tk_Font tkfont = font->tkfont;
    return font->widths.width(text, length, [tkfont](const char *t, int n) { return Tk_TextWidth(tkfont, t, n); });
}

void HtmlFont_release(HtmlFont *font)
{
    if (font == nullptr || --font->refCount > 0) return;
    HtmlComputedState *s = font->owner;
    // No owner means that the font table was dropped while this font was in use, so there is no
    // idle list to put it in.
    if (s == nullptr) {
        freeFont(font);
        return;
    }
    /* Idle: kept for reuse, the oldest goes when there are too many. */
    font->idle = true;
    font->idleNext = nullptr;
    // Fonts join at the tail, so the head is the one that has been idle longest and is the first
    // to go.
    font->idlePrev = s->idleTail;
    if (s->idleTail != nullptr) s->idleTail->idleNext = font;
    else s->idleHead = font;
    s->idleTail = font;
    s->idleCount++;
    while (s->idleCount > HTML_IDLE_FONTS) {
        // The order matters: the font leaves the list, then the table, and is freed last, because
        // erase reads the key stored in the font itself.
        HtmlFont *oldest = s->idleHead;
        idleUnlink(s, oldest);
        s->fonts.erase(oldest->key);
        freeFont(oldest);
    }
}

HtmlFont *HtmlComputed_lookupFont(HtmlComputedState *s, const std::string &key)
{
    // A hit gives the caller a reference and takes the font off the idle list, so it cannot be
    // evicted while it is used. Each hit needs a matching HtmlFont_release; a miss returns null
    // and adds nothing.
    auto found = s->fonts.find(key);
    if (found == s->fonts.end()) return nullptr;
    HtmlFont *f = found->second;
    idleUnlink(s, f);
    f->refCount++;
    return f;
}

int HtmlComputed_idleFonts(HtmlWidget *w) { return w->computed != nullptr ? w->computed->idleCount : 0; }

void HtmlComputed_freeState(HtmlWidget *w)
{
    // Nodes may still hold fonts and records when the state goes. Both are cut loose here, fonts
    // by dropFontTable and interned records by the loop below, so that their later release does
    // not reach into the deleted state.
    HtmlComputedState *s = w->computed;
    if (s == nullptr) return;
    for (auto &[name, colour] : s->colours) {
        if (colour != nullptr) Tk_FreeColor(colour);
    }
    dropFontTable(s);
    HtmlComputed_release(s->defaults);
    HtmlStacking_clear(&s->stacking);
    for (auto &[h, c] : s->interned) {
        c->interned = false;
        c->owner = nullptr;
    }
    delete s;
    w->computed = nullptr;
}

void HtmlEngine_dropFonts(HtmlWidget *w)
{
    // Records made earlier keep their old fonts until they are released, while new styles get new
    // fonts. HtmlComputed_equal compares fonts by address, so an old record is not shared with an
    // element styled after this call.
    HtmlComputedState *s = w->computed;
    if (s == nullptr) return;
    dropFontTable(s);
}

void HtmlEngine_fontTableChanged(HtmlWidget *w)
{
    // Only the defaults depend directly on the font table; the next begin builds them again.
    // Elements that are already styled keep their sizes until they are restyled.
    HtmlComputedState *s = w->computed;
    if (s != nullptr) {
        HtmlComputed_release(s->defaults);
        s->defaults = nullptr;
    }
}

/* The shared font of a computed style: "{family} size ?italic? ?bold?" with
 * the documented fall-backs, and its metrics. */
HtmlFont *HtmlComputed_getFont(HtmlWidget *w, const HtmlComputed *c)
{
    HtmlComputedState *s = HtmlComputed_state(w);
    // The stored size is in thousandths: 11000 with a zoom of 1.5 and a font scale of 1 gives 16.5
    // points, which the rounding below turns into 16. The sign is carried along, since Tk reads
    // negative font sizes as pixels too.
    double size = c->fontSize / 1000.0 * w->options.fontscale * w->options.zoom;
    /* Sizes that grow through nesting (or by -zoom and -fontscale) may reach
     * any value, and X servers refuse glyphs some thousands of pixels tall:
     * fonts are made at most HTML_FONT_MAX_PIXELS pixels (or the same in
     * points at 96 dots per inch) in size. Layout still measures lengths in
     * em from the computed size. */
    constexpr double HTML_FONT_MAX_PIXELS = 1000.0;
    // 1000 * 72 / 96 is 750, so the clamp below lets sizes run from -1000, in pixels, to 750, in
    // points.
    constexpr double HTML_FONT_MAX_POINTS = HTML_FONT_MAX_PIXELS * 72 / 96;
    size = std::max(-HTML_FONT_MAX_PIXELS, std::min(HTML_FONT_MAX_POINTS, size));
    int isize = (int)(size < 0 ? size - 0.49 : size + 0.49);
    /* "{family} size[ italic][ bold]", at most 511 bytes (built by hand:
     * every element's style asks for its font). */
    std::string key;
    // The key is both the name in the font table and the first description given to Tk. The braces
    // keep a family name with blanks together as one list element.
    key.reserve(c->fontFamily.size() + 24);
    key += '{';
    key += c->fontFamily;
    key += "} ";
    key += std::to_string(isize);
    if (c->italic) key += " italic";
    if (c->bold) key += " bold";
    if (key.size() > 511) key.resize(511);
    if (HtmlFont *f = HtmlComputed_lookupFont(s, key)) return f;
    Tk_Font tkfont = nullptr;
    // The fall-backs in order are the full description, the same without italic (only if both
    // italic and bold are wanted), the plain family, Helvetica in the same size and Helvetica 10.
    // Entries that do not apply stay empty and are skipped. Each entry is a copy, so buffer can be
    // used again.
    std::string tries[] = {key, "", "", "", ""};
    char buffer[512];
    snprintf(buffer, sizeof buffer, "{%s} %d bold", c->fontFamily.c_str(), isize);
    tries[1] = c->italic && c->bold ? buffer : "";
    snprintf(buffer, sizeof buffer, "{%s} %d", c->fontFamily.c_str(), isize);
    tries[2] = buffer;
    snprintf(buffer, sizeof buffer, "Helvetica %d", isize);
    tries[3] = buffer;
    tries[4] = "Helvetica 10";
    for (const std::string &t : tries) {
        if (t.empty()) continue;
        tkfont = Tk_GetFont(nullptr, w->tkwin, t.c_str());
        if (tkfont != nullptr) break;
    }
    auto *f = new HtmlFont;
    f->key = key;
    f->tkfont = tkfont;
    f->owner = s;
    f->refCount = 1;
    // These two values remain only if none of the descriptions gave a font. tkfont is then null,
    // and HtmlFont_textWidth answers 0.
    f->em = 16;
    f->ex = 8;
    if (tkfont != nullptr) {
        Tk_FontMetrics m;
        Tk_GetFontMetrics(tkfont, &m);
        f->ascent = m.ascent;
        f->descent = m.descent;
        f->lineSpacing = m.linespace;
        f->spaceWidth = Tk_TextWidth(tkfont, " ", 1);
        f->widths.enableAscii();
        f->ex = Tk_TextWidth(tkfont, "x", 1);
        // An em is the font's ascent plus descent here, not the size asked for; only
        // -forcefontmetrics replaces it by that size.
        f->em = m.ascent + m.descent;
        // Makes the em the requested size in pixels and squeezes a taller font to it in
        // proportion. With ascent 15, descent 4 and em 16, the ascent becomes 16 * 15 / 19 + 0.5,
        // cut to 13, the descent 3 and the line spacing 16. Giving the descent the remainder keeps
        // the sum exactly at em.
        if (w->options.forcefontmetrics) {
            int em;
            if (size < 0) {
                em = (int)(-size + 0.49);
            } else {
                char spec[64];
                snprintf(spec, sizeof spec, "%.3fp", size);
                // Set beforehand, so that em has a usable value if Tk_GetPixels fails.
                em = f->em;
                Tk_GetPixels(nullptr, w->tkwin, spec, &em);
            }
            f->lineSpacing = f->ascent + f->descent;
            if (em < f->lineSpacing && f->lineSpacing > 0) {
                int a = (int)((double)em * f->ascent / f->lineSpacing + 0.5);
                f->ascent = a;
                f->descent = em - a;
                f->lineSpacing = em;
            }
            f->em = em;
        }
        // The x of the Ahem test font is a full em wide although its x-height is 0.8 em, so the
        // glyph width that serves for other fonts would give too large an ex.
        if (Jov_strcasecmp(c->fontFamily.c_str(), "ahem") == 0) f->ex = f->em * 4 / 5;
    }
    // The font is filed under the description that was asked for, even if a fall-back supplied it,
    // so the next request finds it without repeating the failed tries. The count of 1 set above
    // belongs to the caller.
    s->fonts[key] = f;
    return f;
}

Tk_Font HtmlComputed_font(HtmlWidget *w, const HtmlComputed *c)
{
    if (c->font != nullptr) return c->font->tkfont;
    /* A record without its own font: the shared one, which stays in the
     * table (idle) after this use. */
    HtmlFont *f = HtmlComputed_getFont(w, c);
    // After the release the font may be idle, and the handle then lives only until the font is
    // evicted or the table dropped. It is meant for use at once, not for keeping.
    Tk_Font tkfont = f->tkfont;
    HtmlFont_release(f);
    return tkfont;
}

void HtmlComputed_retain(HtmlComputed *c)
{
    if (c != nullptr) c->refCount++;
}

void HtmlComputed_release(HtmlComputed *c)
{
    if (c == nullptr || --c->refCount > 0) return;
    // The intern table holds no reference of its own, so the last holder has to take the record
    // out before it is deleted. Different records can share a hash, hence the search for this very
    // pointer.
    if (c->interned && c->owner != nullptr) {
        auto range = c->owner->interned.equal_range(c->hash);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == c) {
                c->owner->interned.erase(it);
                break;
            }
        }
    }
    HtmlFont_release(c->font);
    delete c;
}

namespace {

size_t hashValues(const HtmlComputed *c)
{
    // Mixes the fields in the manner of FNV. A field may be hashed here only if HtmlComputed_equal
    // compares it too; otherwise two equal records could get different hashes and would not be
    // found as one.
    size_t h = 1469598103934665603ull;
    auto mix = [&](size_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int v : c->value) mix((size_t)(unsigned)v);
    mix(c->percent);
    mix((size_t)(unsigned)c->verticalAlignLength);
    mix(std::hash<std::string>()(c->color));
    mix(std::hash<std::string>()(c->backgroundColor));
    for (const auto &[k, v] : c->borderColor) mix((size_t)k), mix(std::hash<std::string>()(v));
    for (const auto &[k, v] : c->image) mix((size_t)k), mix(std::hash<std::string>()(v));
    mix((size_t)(unsigned)c->fontSize);
    mix(std::hash<std::string>()(c->fontFamily));
    mix((size_t)c->bold * 2 + (size_t)c->italic);
    mix((size_t)(unsigned)c->emPixels);
    mix(std::hash<std::string>()(c->content));
    mix(reinterpret_cast<size_t>(c->font));
    return h;
}

} // namespace

bool HtmlComputed_equal(const HtmlComputed *a, const HtmlComputed *b)
{
    // Records with counters count as unequal even if their lists agree. Fonts are compared by
    // address, which works because the font table gives the same font for the same description
    // until it is dropped.
    return std::equal(std::begin(a->value), std::end(a->value), std::begin(b->value)) && a->percent == b->percent &&
           a->verticalAlignLength == b->verticalAlignLength && a->color == b->color &&
           a->backgroundColor == b->backgroundColor && a->borderColor == b->borderColor && a->image == b->image &&
           a->counters.empty() && b->counters.empty() && a->fontSize == b->fontSize &&
           a->fontFamily == b->fontFamily && a->bold == b->bold && a->italic == b->italic &&
           a->emPixels == b->emPixels && a->content == b->content && a->font == b->font;
}

HtmlComputed *HtmlComputed_intern(HtmlComputedState *s, HtmlComputed *c)
{
    // Takes over the caller's reference to c and returns a record on which the caller holds one: c
    // itself, or an equal older record after c has been released. An interned record is shared and
    // filed under its hash, so it must not be changed any more.
    if (c == nullptr || c->interned || !c->counters.empty()) return c;
    size_t h = hashValues(c);
    auto range = s->interned.equal_range(h);
    for (auto it = range.first; it != range.second; ++it) {
        if (HtmlComputed_equal(it->second, c)) {
            HtmlComputed *shared = it->second;
            shared->refCount++;
            HtmlComputed_release(c);
            return shared;
        }
    }
    c->interned = true;
    c->hash = h;
    c->owner = s;
    s->interned.emplace(h, c);
    return c;
}

size_t HtmlComputed_internedCount(HtmlComputedState *s) { return s != nullptr ? s->interned.size() : 0; }

/* ---- the builder ---- */

namespace {

// Working state for one style record. Declarations are applied from the strongest to the weakest
// through setProperty, and finish then settles what depends on the whole set. parent is null for
// an element without a styled parent, in which case the defaults stand.
struct Builder {
    HtmlWidget *w;
    HtmlNode *node;
    const HtmlComputed *parent;
    HtmlComputed *c;
    // Bits of the properties whose value is still in hundredths of an em; exWord does the same for
    // ex. The font size may be set after a length is read, so finish converts these once the font
    // is known.
    unsigned emWord = 0;
    unsigned exWord = 0;
    // True once a declaration for the property has been taken. Because stronger declarations come
    // first, a weaker one that finds the entry set is skipped.
    bool set[CSS_PROPERTY_COUNT] = {};
    // Non-null only while pseudoElement builds a record; this is what makes setCustomProperty
    // remember the content value. The value is borrowed from its declaration, not owned.
    std::string *content = nullptr;
    const HtmlCssValue *contentValue = nullptr;
};

bool logging(HtmlWidget *w)
{
    return HtmlWidget_logging(w);
}

std::string nodeName(HtmlWidget *w, HtmlNode *node)
{
    // Generated nodes have index -1 and get no Tcl command, so their name is empty in the log.
    Tcl_Obj *cmd = node != nullptr && node->index != -1 ? HtmlNode_command(w, node) : nullptr;
    return cmd != nullptr ? Tcl_GetString(cmd) : "";
}

bool setLength(Builder &b, int property, unsigned mask, const HtmlCssValue *v, bool negatives, int *out)
{
    // Writes out only when the value is taken. Absolute units end as zoomed pixels, but em and ex
    // stay in hundredths with their bit set: 1.5em gives 150, which finish turns into 24 for an em
    // of 16. Zoom is left out for these two because the font that measures them is already zoomed.
    double zoom = b.w->options.zoom;
    double number = clampDouble(v->number, LENGTH_LIMIT);
    int result;
    switch (v->type) {
    case CSS_TYPE_EM:
    case CSS_TYPE_EX:
        // Without a mask bit there is no way to tell finish that the number is not in pixels, so
        // the value has to be refused.
        if (mask == 0) return false;
        result = roundHalf(number * 100);
        if (!negatives && result < 0) return false;
        *out = result;
        if (v->type == CSS_TYPE_EM) b.emWord |= mask;
        else b.exWord |= mask;
        return true;
    case CSS_TYPE_PX:
        result = roundHalf(zoom * number);
        break;
    case CSS_TYPE_PT:
    case CSS_TYPE_PC:
    case CSS_TYPE_CENTIMETER:
    case CSS_TYPE_INCH:
    case CSS_TYPE_MILLIMETER: {
        // The letters are Tk's suffixes for points, centimetres, inches and millimetres. A pica is
        // 12 points, so 2pc at zoom 1 is passed as "24.000000p". The number is clamped to 100,000
        // before Tk converts it to an int of pixels.
        char unit = v->type == CSS_TYPE_PT ? 'p' : v->type == CSS_TYPE_PC ? 'p' : v->type == CSS_TYPE_CENTIMETER ? 'c'
                                                 : v->type == CSS_TYPE_INCH ? 'i' : 'm';
        double c = zoom * number * (v->type == CSS_TYPE_PC ? 12 : 1);
        char spec[64];
        snprintf(spec, sizeof spec, "%f%c", clampDouble(c, LENGTH_LIMIT / 100), unit);
        if (Tk_GetPixels(nullptr, b.w->tkwin, spec, &result) != TCL_OK) return false;
        break;
    }
    case CSS_TYPE_FLOAT: {
        // A number without a unit counts as pixels in quirks mode (mode 0); in the other modes
        // only zero passes. The test comes after the rounding, so 0.3 passes as 0.
        int px = roundHalf(zoom * number);
        if (px != 0 && b.w->options.mode != 0) return false;
        result = px;
        break;
    }
    default:
        return false;
    }
    (void)property;
    if (!negatives && result < 0) return false;
    *out = result;
    return true;
}

bool setFontSize(Builder &b, const HtmlCssValue *v)
{
    const HtmlComputed *p = b.parent;
    // Relative sizes start from the parent's size, or, without a parent, from the default size
    // that begin put into the record.
    int parentSize = p != nullptr ? p->fontSize : b.c->fontSize;
    auto parentPoints = [&]() -> double {
        if (parentSize >= 0) return parentSize / 1000.0;
        // A parent of -16000 is 16 pixels, which at 96 pixels per inch makes 12 points.
        double px = -parentSize / 1000.0;
        /* pixels to points at the screen's resolution */
        int perInch = 96;
        Tk_GetPixels(nullptr, b.w->tkwin, "1i", &perInch);
        return px * 72.0 / (perInch > 0 ? perInch : 96);
    };
    double number = clampDouble(v->number, 1e7);
    int size = 0;
    switch (v->type) {
    case CSS_TYPE_EM:
    case CSS_TYPE_PERCENT:
    case CSS_TYPE_EX:
        if (number <= 0) return false;
        // The product keeps the sign of the parent's size and with it the unit: 1.5em under -16000
        // is -24000, or 24 pixels, and 150% under 12000 is 18000, or 18 points.
        size = (int)clampDouble(parentSize * (v->type == CSS_TYPE_PERCENT ? number / 100 : number), 1e7 * 1000 / 1000);
        // An ex is taken as half an em here; the x-height of the parent's font is not consulted.
        if (v->type == CSS_TYPE_EX) size = size / 2;
        break;
    case CSS_TYPE_PX: {
        // Pixel sizes are stored negative and without zoom, which HtmlComputed_getFont applies
        // later: 16px becomes -16000. The lower bound of one pixel matters because a size of 0 is
        // treated as a rejection below.
        int px = roundHalf(number);
        if (px < 1) px = 1;
        if (px > 10000) px = 10000;
        size = -px * 1000;
        break;
    }
    // Capped at 7500 points, so that the number in thousandths, 7,500,000, stays below the limit
    // at which roundHalf would cut it.
    case CSS_TYPE_PT: size = roundHalf(std::min(number, 7500.0) * 1000); break;
    case CSS_TYPE_PC: size = roundHalf(std::min(number * 12, 7500.0) * 1000); break;
    case CSS_TYPE_CENTIMETER:
    case CSS_TYPE_INCH:
    case CSS_TYPE_MILLIMETER: {
        char spec[64];
        char unit = v->type == CSS_TYPE_CENTIMETER ? 'c' : v->type == CSS_TYPE_INCH ? 'i' : 'm';
        snprintf(spec, sizeof spec, "%f%c", clampDouble(number, 1e4), unit);
        int px;
        if (Tk_GetPixels(nullptr, b.w->tkwin, spec, &px) != TCL_OK) return false;
        px = std::max(1, std::min(px, 10000));
        size = -px * 1000;
        break;
    }
    default: {
        static const int keywords[] = {CSS_CONST_XX_SMALL, CSS_CONST_X_SMALL, CSS_CONST_SMALL, CSS_CONST_MEDIUM,
                                       CSS_CONST_LARGE, CSS_CONST_X_LARGE, CSS_CONST_XX_LARGE};
        for (int i = 0; i < 7; i++) {
            // The seven keywords map to the seven table entries in order; with the initial table
            // medium is entry 3 and gives 11000.
            if (v->type == keywords[i]) size = b.w->fontTable[i] * 1000;
        }
        if (v->type == CSS_CONST_INHERIT) size = parentSize;
        if (v->type == CSS_CONST_LARGER || v->type == CSS_CONST_SMALLER) {
            const int *t = b.w->fontTable;
            if (p == nullptr) {
                size = t[2] * 1000;
            } else {
                // Moves by the gap to the neighbouring table size. With the initial table 8, 9,
                // 10, 11, 13, 15, 17 and a parent of 11 points, larger adds 13 - 11 and gives 13,
                // and smaller takes off 11 - 10 and gives 10. Above the table the last gap is used
                // again, so larger than 17 is 19. The result is in points even if the parent's
                // size was in pixels.
                int points = (int)parentPoints();
                if (v->type == CSS_CONST_LARGER) {
                    int step = t[6] - t[5];
                    for (int i = 0; i <= 5; i++) {
                        if (t[i] >= points) {
                            step = t[i + 1] - t[i];
                            break;
                        }
                    }
                    size = (points + step) * 1000;
                } else {
                    int step = t[6] - t[5];
                    for (int i = 1; i <= 6; i++) {
                        if (t[i] >= points) {
                            step = t[i] - t[i - 1];
                            break;
                        }
                    }
                    size = (points - step) * 1000;
                }
            }
        }
        break;
    }
    }
    // A size still at 0 means that the type was not known here, so the value is rejected and the
    // record keeps its size. The upper bound of 10,000 points concerns positive sizes only.
    if (size == 0 || (size > 0 && size > 10000 * 1000)) return false;
    b.c->fontSize = size;
    return true;
}

// Declared ahead because evalTcl and evalAttr hand the value they obtain back to it. depth counts
// these rounds and is 0 for a value that comes straight from a declaration.
int setProperty(Builder &b, int property, const HtmlCssValue *v, int depth = 0);

int evalTcl(Builder &b, int property, const HtmlCssValue *v, int depth)
{
    HtmlWidget *w = b.w;
    Tcl_Interp *interp = w->interp;
    Tcl_Obj *cmd = HtmlNode_command(w, b.node);
    // Beyond four nested rounds, or for a node without a command, the value is rejected and the
    // script does not run.
    if (cmd == nullptr || depth > 4) return 1;
    // The script finds its node in the global variable N, which stays set afterwards. The result
    // is copied before Tcl_ResetResult, which discards it.
    Tcl_SetVar2Ex(interp, "N", nullptr, cmd, TCL_GLOBAL_ONLY);
    int status = Tcl_EvalEx(interp, v->text.c_str(), -1, TCL_EVAL_GLOBAL);
    std::string result = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    if (status != TCL_OK) {
        if (!result.empty()) HtmlWidget_log(w, "STYLEENGINE", "%s tcl() script error: %s", Tcl_GetString(cmd), result.c_str());
        return 1;
    }
    // The result is handled like text in a sheet: a script that returns 10px for width acts as a
    // width of 10px would. If it is rejected, a weaker declaration of the same property still gets
    // its turn.
    HtmlCssValue *r = HtmlCss_tokenizeValue(nullptr, result);
    int rejected = r == nullptr ? 1 : setProperty(b, property, r, depth + 1);
    HtmlCss_freeValue(r);
    if (rejected) {
        HtmlWidget_log(w, "STYLEENGINE", "%s tcl() script result is type mismatch for property '%s'",
                       Tcl_GetString(cmd), HtmlCss_propertyName(property));
    }
    return rejected;
}

int evalAttr(Builder &b, int property, const HtmlCssValue *v, int depth)
{
    // The parts go by position: the attribute's name, a type, the name of the element to read it
    // from, and a replacement text. Once three parts are read, the rest of the text is kept in one
    // piece as the fourth, blanks included.
    std::vector<std::string> parts;
    int start = 0, length = 0;
    size_t offset = 0;
    std::string_view args = v->text;
    while (offset < args.size() && HtmlCss_nextValueComponent(args.substr(offset), &start, &length)) {
        parts.emplace_back(args.substr(offset + (size_t)start, (size_t)length));
        offset += (size_t)(start + length);
        if (parts.size() == 3) {
            std::string rest(args.substr(offset));
            size_t a = rest.find_first_not_of(" \t\n");
            if (a != std::string::npos) parts.push_back(rest.substr(a));
            break;
        }
    }
    if (parts.empty()) return 1;
    const HtmlNode *element = b.node;
    if (parts.size() >= 3) {
        // The search begins with the element itself and climbs through its ancestors, so the
        // nearest one of that name supplies the attribute. If there is none, the value is
        // rejected.
        element = nullptr;
        for (const HtmlNode *n = b.node; n != nullptr; n = n->parent) {
            if (!n->isText() && n->name != nullptr && Jov_strcasecmp(n->name, parts[2].c_str()) == 0) {
                element = n;
                break;
            }
        }
        if (element == nullptr) return 1;
    }
    const std::string *value = nullptr;
    for (const auto &pair : element->attributes) {
        if (pair.first == parts[0]) value = &pair.second;
    }
    if (value == nullptr) return 1;
    // The fourth part is used in place of the attribute's value, but only if the attribute exists;
    // a missing one was rejected just above.
    std::string textValue = parts.size() >= 4 ? parts[3] : *value;
    /* Attribute text is tokenized without the agent context: tcl() in a
     * document attribute never runs. */
    HtmlCssValue *r = HtmlCss_tokenizeValue(nullptr, textValue);
    if (r == nullptr) return 1;
    // A second part that begins with l turns a bare number into pixels. An attribute value of 50
    // then works in all modes, whereas setLength would refuse the unitless number outside quirks
    // mode.
    if (parts.size() >= 2 && !parts[1].empty() && parts[1][0] == 'l' && r->type == CSS_TYPE_FLOAT) {
        r->type = CSS_TYPE_PX;
    }
    int rejected = setProperty(b, property, r, depth + 1);
    HtmlCss_freeValue(r);
    return rejected;
}

/* A keyword property: one of the property's keywords or inherit.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setKeywordProperty(Builder &b, int property, const HtmlCssValue *v, bool inherit)
{
    // The property's keyword list ends with 0, and a value's type is at the same time its keyword
    // id, so a match can be stored as it is. The parent may be read without a test because
    // setProperty returns early for inherit without one.
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    if (inherit) {
        c->value[property] = p->value[property];
        return 0;
    }
    for (const unsigned char *k = HtmlStyle_enumKeywords(property); *k; k++) {
        if (*k == v->type) {
            c->value[property] = v->type;
            return 0;
        }
    }
    return 1;
}

/* A colour property (color, background-color, a border colour).
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setColourProperty(Builder &b, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    std::string *slot = property == CSS_PROPERTY_COLOR ? &c->color
                        : property == CSS_PROPERTY_BACKGROUND_COLOR ? &c->backgroundColor
                                                                    : &c->borderColor[property];
    if (inherit) {
        *slot = property == CSS_PROPERTY_COLOR ? p->color
                : property == CSS_PROPERTY_BACKGROUND_COLOR ? p->backgroundColor
                                                            : p->borderColor.count(property) ? p->borderColor.at(property) : "";
        return 0;
    }
    // Empty text stands for no colour. For border and outline colours it does not last, since
    // finish replaces an empty one with the element's text colour.
    if (v->type == CSS_CONST_JOVHTML_NO_COLOR) {
        *slot = "";
        return 0;
    }
    if (v->type == CSS_TYPE_STRING || v->text.empty()) return 1;
    std::string stored;
    if (!resolveColour(b.w, v->text, &stored)) return 1;
    *slot = stored;
    return 0;
}

/* A length property: a length, a percentage or one of the sentinel keywords
 * the property allows.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setLengthProperty(Builder &b, const Descriptor *d, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    unsigned mask = d->mask;
    // The unit bits are cleared first, so that a bit from another value cannot make finish or
    // layout read the new number in the wrong unit.
    c->percent &= ~mask;
    b.emWord &= ~mask;
    b.exWord &= ~mask;
    if (v->type == CSS_TYPE_PERCENT) {
        if (!(d->flags & F_PERCENT)) return 1;
        if (v->number < 0 && !(d->flags & F_NEGATIVE)) return 1;
        // Percentages are stored in hundredths and left for layout to resolve: 33.5% becomes 3350
        // with the percent bit set.
        c->value[property] = roundHalf(v->number * 100);
        c->percent |= mask;
        return 0;
    }
    if (v->type == CSS_CONST_AUTO) {
        if (!(d->flags & F_AUTO)) return 1;
        c->value[property] = SENTINEL_AUTO;
        return 0;
    }
    if (v->type == CSS_CONST_NONE) {
        if (!(d->flags & F_NONE)) return 1;
        c->value[property] = SENTINEL_NONE;
        return 0;
    }
    if (v->type == CSS_CONST_NORMAL) {
        if (!(d->flags & F_NORMAL)) return 1;
        c->value[property] = SENTINEL_NORMAL;
        return 0;
    }
    if (inherit) {
        if (!(d->flags & F_INHERIT)) return 1;
        // The parent's record has been through finish, so its lengths are pixels already and no em
        // or ex bit is needed. A percentage is not resolved there, so its bit has to come along
        // with the number.
        c->value[property] = p->value[property];
        c->percent |= p->percent & mask;
        return 0;
    }
    int out;
    if (!setLength(b, property, mask, v, (d->flags & F_NEGATIVE) != 0, &out)) return 1;
    c->value[property] = out;
    return 0;
}

/* An image property: a URL or text naming the image, or none.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setImageProperty(Builder &b, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    if (inherit) {
        c->image[property] = p->image.count(property) ? p->image.at(property) : "";
        return 0;
    }
    // None is stored as empty text, which HtmlComputed_text shows as none, the same as for a
    // property without an entry.
    if (v->type == CSS_CONST_NONE) {
        c->image[property] = "";
        return 0;
    }
    if (v->type == CSS_TYPE_STRING || v->type == CSS_TYPE_URL || v->type == CSS_TYPE_OTHER) {
        c->image[property] = v->text;
        return 0;
    }
    return 1;
}

/* A border width: a number of pixels, thin, medium, thick or a length.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setBorderWidthProperty(Builder &b, const Descriptor *d, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    double zoom = b.w->options.zoom;
    b.emWord &= ~d->mask;
    b.exWord &= ~d->mask;
    if (inherit) {
        c->value[property] = p->value[property];
        return 0;
    }
    // Unlike setLength, this takes a bare number as pixels in every mode, not only in quirks mode.
    if (v->type == CSS_TYPE_FLOAT) {
        c->value[property] = roundHalf(clampDouble(v->number, LENGTH_LIMIT) * zoom);
        return 0;
    }
    if (v->type == CSS_CONST_THIN || v->type == CSS_CONST_MEDIUM || v->type == CSS_CONST_THICK) {
        // The keywords are 1, 2 and 4 pixels before zoom, so medium at a zoom of 1.5 gives 3.
        int px = v->type == CSS_CONST_THIN ? 1 : v->type == CSS_CONST_MEDIUM ? 2 : 4;
        c->value[property] = roundHalf(px * zoom);
        return 0;
    }
    int out;
    if (!setLength(b, property, d->mask, v, false, &out)) return 1;
    c->value[property] = out;
    return 0;
}

/* counter-increment or counter-reset: a list of names, each with an
 * optional count.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setCounterProperty(Builder &b, int property, const HtmlCssValue *v)
{
    HtmlComputed *c = b.c;
    if (v->type != CSS_TYPE_LIST) return 1;
    std::vector<std::pair<std::string, int>> list;
    // A name without a number counts 1 for counter-increment and 0 for counter-reset. For an
    // increment the list "a 2 b" becomes a with 2 and b with 1. The list is stored only after all
    // items have passed, so a bad item leaves the record as it was.
    int def = property == CSS_PROPERTY_COUNTER_INCREMENT ? 1 : 0;
    for (size_t i = 0; i < v->list.size(); i++) {
        const HtmlCssValue *item = v->list[i];
        if (item->type != CSS_TYPE_OTHER) return 1;
        int n = def;
        if (i + 1 < v->list.size() && v->list[i + 1]->type == CSS_TYPE_FLOAT) {
            n = roundHalf(v->list[i + 1]->number);
            i++;
        }
        list.emplace_back(item->text, n);
    }
    c->counters[property] = list;
    return 0;
}

/* An integer property (z-index): a number or auto.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setIntegerProperty(Builder &b, int property, const HtmlCssValue *v)
{
    HtmlComputed *c = b.c;
    if (v->type == CSS_TYPE_FLOAT) {
        // The fraction is cut off, not rounded: 2.7 gives 2.
        c->value[property] = (int)clampDouble(v->number, LENGTH_LIMIT);
        return 0;
    }
    if (v->type == CSS_CONST_AUTO) {
        c->value[property] = SENTINEL_AUTO;
        return 0;
    }
    return 1;
}

/* line-height: a factor, a percentage, normal or a length.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setLineHeight(Builder &b, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    // One int holds three forms. A factor is stored negative in hundredths, 1.2 as -120, and stays
    // relative, so a child that inherits it applies it to its own font. A percentage is stored as
    // if it were hundredths of an em: 120% with an em of 16 becomes 19 pixels in finish, and
    // children inherit those pixels. Other lengths are pixels from the start.
    unsigned mask = 0x80000;
    b.emWord &= ~mask;
    b.exWord &= ~mask;
    c->percent &= ~mask;
    if (v->type == CSS_TYPE_PERCENT) {
        int n = roundHalf(v->number);
        if (n <= 0) return 1;
        c->value[property] = n;
        b.emWord |= mask;
        return 0;
    }
    if (v->type == CSS_TYPE_FLOAT) {
        if (v->number <= 0) return 1;
        c->value[property] = -roundHalf(v->number * 100);
        return 0;
    }
    if (v->type == CSS_CONST_NORMAL) {
        c->value[property] = SENTINEL_NORMAL;
        return 0;
    }
    if (inherit) {
        c->value[property] = p->value[property];
        return 0;
    }
    int out;
    if (!setLength(b, property, mask, v, false, &out)) return 1;
    c->value[property] = out;
    return 0;
}

/* vertical-align: a keyword, a percentage or a length.
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setVerticalAlign(Builder &b, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    // value[] holds a keyword, or 0 to say that verticalAlignLength applies. Because the number
    // lives in that second field, finish and compareValues each need a special case for this
    // property.
    unsigned mask = 0x4000;
    b.emWord &= ~mask;
    b.exWord &= ~mask;
    c->percent &= ~mask;
    if (v->type == CSS_TYPE_PERCENT) {
        c->verticalAlignLength = roundHalf(v->number * 100);
        c->percent |= mask;
        c->value[property] = 0;
        return 0;
    }
    static const int keywords[] = {CSS_CONST_BASELINE, CSS_CONST_BOTTOM, CSS_CONST_MIDDLE, CSS_CONST_SUB,
                                   CSS_CONST_SUPER, CSS_CONST_TEXT_BOTTOM, CSS_CONST_TEXT_TOP, CSS_CONST_TOP};
    for (int k : keywords) {
        if (v->type == k) {
            c->value[property] = k;
            return 0;
        }
    }
    if (inherit) {
        c->value[property] = p->value[property];
        c->verticalAlignLength = p->verticalAlignLength;
        return 0;
    }
    int out;
    if (!setLength(b, property, mask, v, true, &out)) return 1;
    c->value[property] = 0;
    c->verticalAlignLength = out;
    return 0;
}

/* The properties with rules of their own (font-*, line-height,
 * vertical-align, content).
 * Returns 0 when the value is taken, 1 when it is rejected. */
int setCustomProperty(Builder &b, int property, const HtmlCssValue *v, bool inherit)
{
    HtmlComputed *c = b.c;
    const HtmlComputed *p = b.parent;
    switch (property) {
    case CSS_PROPERTY_FONT_SIZE: return setFontSize(b, v) ? 0 : 1;
    // Weights are reduced to bold or not. Numbers above 550 are bold, so 600 is and 500 is not,
    // while exactly 550 is rejected. bolder and lighter do not look at the parent's weight.
    case CSS_PROPERTY_FONT_WEIGHT:
        if (inherit) c->bold = p->bold;
        else if (v->type == CSS_CONST_BOLD || v->type == CSS_CONST_BOLDER) c->bold = true;
        else if (v->type == CSS_CONST_NORMAL || v->type == CSS_CONST_LIGHTER) c->bold = false;
        else if (v->type == CSS_TYPE_FLOAT && v->number != 550) c->bold = v->number > 550;
        else return 1;
        return 0;
    case CSS_PROPERTY_FONT_STYLE:
        if (inherit) c->italic = p->italic;
        else if (v->type == CSS_CONST_ITALIC || v->type == CSS_CONST_OBLIQUE) c->italic = true;
        else if (v->type == CSS_CONST_NORMAL) c->italic = false;
        else return 1;
        return 0;
    // A family name may happen to be spelled like a CSS keyword, so keywords are accepted here and
    // stored by their text.
    case CSS_PROPERTY_FONT_FAMILY:
        if (inherit) c->fontFamily = p->fontFamily;
        else if (v->type == CSS_TYPE_STRING || v->type == CSS_TYPE_OTHER || HtmlCss_isKeyword(v)) c->fontFamily = v->text;
        else return 1;
        return 0;
    case CSS_PROPERTY_LINE_HEIGHT: return setLineHeight(b, property, v, inherit);
    case CSS_PROPERTY_VERTICAL_ALIGN: return setVerticalAlign(b, property, v, inherit);
    // On an ordinary element the value is accepted and has no effect. For :before and :after it is
    // only remembered, because its text can depend on counters that are applied after the cascade.
    case CSS_PROPERTY_CONTENT:
        if (b.content != nullptr) b.contentValue = v;
        return 0;
    }
    return 1;
}

int setProperty(Builder &b, int property, const HtmlCssValue *v, int depth)
{
    // Returns 0 when the value is taken and 1 when it is rejected, and the callers mark the
    // property as set only on 0. Thus a value that cannot be used does not block a weaker
    // declaration behind it.
    if (v == nullptr) return 0;
    if (logging(b.w)) {
        HtmlWidget_log(b.w, "STYLEENGINE", "%s %s -> %s", nodeName(b.w, b.node).c_str(),
                       HtmlCss_propertyName(property), HtmlCss_valueText(v).c_str());
    }
    // tcl() and attr() are resolved before the kind is looked up, since the value they give comes
    // back through here with its real type.
    if (v->type == CSS_TYPE_TCL) return evalTcl(b, property, v, depth);
    if (v->type == CSS_TYPE_ATTR) return evalAttr(b, property, v, depth);
    const Descriptor *d = descriptorOf(property);
    if (d == nullptr) return 1;
    bool inherit = v->type == CSS_CONST_INHERIT;
    // Without a parent, inherit leaves the initial value in place and counts as taken. The setters
    // rely on this: they read the parent without testing it.
    if (inherit && b.parent == nullptr) return 0;
    switch (d->kind) {
    case Kind::Keyword: return setKeywordProperty(b, property, v, inherit);
    case Kind::Colour: return setColourProperty(b, property, v, inherit);
    case Kind::Length: return setLengthProperty(b, d, property, v, inherit);
    case Kind::Image: return setImageProperty(b, property, v, inherit);
    case Kind::BorderWidth: return setBorderWidthProperty(b, d, property, v, inherit);
    case Kind::Counter: return setCounterProperty(b, property, v);
    case Kind::Integer: return setIntegerProperty(b, property, v);
    case Kind::Custom: return setCustomProperty(b, property, v, inherit);
    }
    return 1;
}

void applySet(Builder &b, const HtmlCssPropertySet *set)
{
    if (set == nullptr) return;
    // Entries are read from last to first, because within one block the later declaration wins.
    // With a width of 10px followed by a width that is rejected, the second leaves the property
    // unset and the 10px is then taken.
    for (size_t i = set->entries.size(); i-- > 0;) {
        const HtmlCssProperty &p = set->entries[i];
        if (p.id > 110 || b.set[p.id]) continue;
        if (p.value == nullptr || setProperty(b, p.id, p.value) == 0) {
            b.set[p.id] = true;
        }
    }
}

void finish(Builder &b)
{
    HtmlComputed *c = b.c;
    // Must run after the last declaration, and begins with the font, because em and ex lengths are
    // measured by it. Percentages are left alone here, except for line-height, which is stored as
    // an em value.
    HtmlFont_release(c->font);
    c->font = HtmlComputed_getFont(b.w, c);
    int ex = c->font->ex;
    int em = c->font->em;
    c->emPixels = em;
    for (const Descriptor &d : descriptors) {
        if (d.mask == 0) continue;
        int *field = d.property == CSS_PROPERTY_VERTICAL_ALIGN ? &c->verticalAlignLength : &c->value[d.property];
        auto scale = [&](int size) {
            // Rounds to the nearest pixel, halves away from zero: 150 hundredths with an em of 16
            // are 2400, plus 50, divided by 100, which is 24. The product is computed in 64 bits
            // because a clamped length times a large font would not fit an int.
            long long v = (long long)*field * size;
            *field = (int)((v + (v < 0 ? -50 : 50)) / 100);
        };
        if (b.emWord & d.mask) scale(em);
        if (b.exWord & d.mask) scale(ex);
    }
    for (int prop : {CSS_PROPERTY_BORDER_TOP_COLOR, CSS_PROPERTY_BORDER_RIGHT_COLOR, CSS_PROPERTY_BORDER_BOTTOM_COLOR,
                     CSS_PROPERTY_BORDER_LEFT_COLOR, CSS_PROPERTY_OUTLINE_COLOR}) {
        // A border or outline without a colour takes the element's text colour. This has to wait
        // until the cascade is over, as color may be set by a weaker rule than the border.
        if (c->borderColor[prop].empty()) c->borderColor[prop] = c->color;
    }
    /* CSS 2.1 section 9.7 */
    int &display = c->value[CSS_PROPERTY_DISPLAY];
    int &floatv = c->value[CSS_PROPERTY_FLOAT];
    int position = c->value[CSS_PROPERTY_POSITION];
    // A table cell knows only top, middle, bottom and baseline; any other keyword or a length
    // turns into baseline. The test comes before the display changes below, so it sees the value
    // that the cascade gave.
    if (display == CSS_CONST_TABLE_CELL) {
        int va = c->value[CSS_PROPERTY_VERTICAL_ALIGN];
        if (va != CSS_CONST_TOP && va != CSS_CONST_MIDDLE && va != CSS_CONST_BOTTOM) {
            c->value[CSS_PROPERTY_VERTICAL_ALIGN] = CSS_CONST_BASELINE;
            c->percent &= ~0x4000u;
            c->verticalAlignLength = 0;
        }
    }
    // Turns inline and inner table displays into block, and inline-table into table. block,
    // list-item, table and none are not named and stay as they are.
    auto blockify = [&]() {
        if (display == CSS_CONST_INLINE_TABLE) display = CSS_CONST_TABLE;
        else if (display == CSS_CONST_INLINE || display == CSS_CONST_INLINE_BLOCK || display == CSS_CONST_RUN_IN ||
                 display == CSS_CONST_TABLE_ROW_GROUP || display == CSS_CONST_TABLE_COLUMN ||
                 display == CSS_CONST_TABLE_COLUMN_GROUP || display == CSS_CONST_TABLE_HEADER_GROUP ||
                 display == CSS_CONST_TABLE_FOOTER_GROUP || display == CSS_CONST_TABLE_ROW ||
                 display == CSS_CONST_TABLE_CELL || display == CSS_CONST_TABLE_CAPTION)
            display = CSS_CONST_BLOCK;
    };
    // An absolutely positioned or fixed box cannot float, so float is reset. Floats and the root
    // element get the same change of display in the next branch.
    if (position == CSS_CONST_ABSOLUTE || position == CSS_CONST_FIXED) {
        floatv = CSS_CONST_NONE;
        blockify();
    } else if (floatv != CSS_CONST_NONE || b.node == b.w->root) {
        blockify();
    } else if (display == CSS_CONST_TABLE_CAPTION || display == CSS_CONST_RUN_IN) {
        display = CSS_CONST_BLOCK;
    }
    if (position == CSS_CONST_RELATIVE) {
        // Makes opposite offsets mirror each other, with left winning over right and top over
        // bottom. left 10 makes right -10; left auto with right 5 makes left -5; two autos become
        // 0. The percent bit moves with the number, or 50% would be copied as 5000 pixels. This
        // relies on em and ex being converted already.
        auto pair = [&](int a, int bprop, unsigned maskA, unsigned maskB) {
            int &va = c->value[a];
            int &vb = c->value[bprop];
            if (va == SENTINEL_AUTO) {
                if (vb == SENTINEL_AUTO) {
                    va = vb = 0;
                    c->percent &= ~(maskA | maskB);
                } else {
                    va = -vb;
                    c->percent = (c->percent & ~maskA) | ((c->percent & maskB) ? maskA : 0);
                }
            } else {
                vb = -va;
                c->percent = (c->percent & ~maskB) | ((c->percent & maskA) ? maskB : 0);
            }
        };
        pair(CSS_PROPERTY_LEFT, CSS_PROPERTY_RIGHT, 0x8000000, 0x4000000);
        pair(CSS_PROPERTY_TOP, CSS_PROPERTY_BOTTOM, 0x1000000, 0x2000000);
    }
}

/* Starts a builder from the defaults and the parent's inherited values. */
void begin(Builder &b, HtmlWidget *w, HtmlNode *node, const HtmlComputed *parent, HtmlComputed *out)
{
    HtmlComputedState *s = HtmlComputed_state(w);
    if (s->defaults == nullptr) s->defaults = defaults(w);
    *out = *s->defaults;
    // The copy above takes over every field of the defaults, so the count and the font have to be
    // set for the new record.
    out->refCount = 1;
    out->font = nullptr;
    b.w = w;
    b.node = node;
    b.parent = parent;
    b.c = out;
    if (parent != nullptr) {
        for (const Descriptor &d : descriptors) {
            // Colours and images are left out because they are not kept in value[]. The inherited
            // ones, like the font fields, are copied one by one below; without that, the defaults
            // would show through.
            if (d.inherited && d.kind != Kind::Colour && d.kind != Kind::Image) {
                out->value[d.property] = parent->value[d.property];
            }
        }
        out->color = parent->color;
        out->backgroundColor = parent->backgroundColor;
        out->fontSize = parent->fontSize;
        out->fontFamily = parent->fontFamily;
        out->bold = parent->bold;
        out->italic = parent->italic;
        if (parent->image.count(CSS_PROPERTY_LIST_STYLE_IMAGE)) {
            out->image[CSS_PROPERTY_LIST_STYLE_IMAGE] = parent->image.at(CSS_PROPERTY_LIST_STYLE_IMAGE);
        }
    }
}

/* Computed records shared, for one style pass, by elements with the same
 * parent style and the same matched rules (and nothing of their own: no
 * style attribute, override, tcl() or attr() value). Holds a reference on
 * every parent and result it keys, so no address is reused meanwhile. */
class StyleShareCache {
public:
    StyleShareCache() = default;
    // The cache counts references by hand, so a copy would release the same records a second time.
    StyleShareCache(const StyleShareCache &) = delete;
    StyleShareCache &operator=(const StyleShareCache &) = delete;
    ~StyleShareCache() { clear(); }

    /* The shared record (no reference added), or null. */
    HtmlComputed *find(const HtmlComputed *parent, const std::vector<const HtmlCssRule *> &rules) const
    {
        auto range = entries_.equal_range(hashOf(parent, rules));
        for (auto it = range.first; it != range.second; ++it) {
            // The hash only narrows the search. The rule lists are compared in full and in order,
            // which works because they are built in precedence order.
            if (it->second.parent == parent && it->second.rules == rules) return it->second.result;
        }
        return nullptr;
    }
    void add(const HtmlComputed *parent, const std::vector<const HtmlCssRule *> &rules, HtmlComputed *result)
    {
        // The count is changed through a const pointer, hence the cast; the style itself is not
        // touched. clear gives both references back.
        HtmlComputed_retain(const_cast<HtmlComputed *>(parent));
        HtmlComputed_retain(result);
        entries_.emplace(hashOf(parent, rules), Entry{parent, rules, result});
    }
    void clear()
    {
        for (auto &[h, e] : entries_) {
            HtmlComputed_release(const_cast<HtmlComputed *>(e.parent));
            HtmlComputed_release(e.result);
        }
        entries_.clear();
    }

private:
    struct Entry {
        const HtmlComputed *parent;
        std::vector<const HtmlCssRule *> rules;
        HtmlComputed *result;
    };
    static size_t hashOf(const HtmlComputed *parent, const std::vector<const HtmlCssRule *> &rules)
    {
        // The parent's address goes in first and then each rule's address in turn, so the order of
        // the rules counts as well.
        size_t h = reinterpret_cast<size_t>(parent) * 0x9e3779b97f4a7c15ull;
        for (const HtmlCssRule *r : rules) h = (h ^ reinterpret_cast<size_t>(r)) * 1099511628211ull;
        return h;
    }
    std::unordered_multimap<size_t, Entry> entries_;
};

/* What the cascade of one style pass keeps between elements: the rule
 * index, the keys of the open elements, the shared records, and scratch
 * lists reused for every element. */
struct MatchContext {
    // lists, matched and dynamic hold pointers into this index, so the rules must not be rebuilt
    // while a pass is using them.
    const HtmlRuleIndex *index = nullptr;
    HtmlAncestorFilter filter;
    StyleShareCache shared;
    std::vector<const HtmlRuleList *> lists;
    std::vector<const HtmlRuleRef *> matched;
    std::vector<std::pair<const HtmlRuleRef *, bool>> dynamic;
    std::vector<const HtmlCssRule *> ruleKey;
    std::vector<uint32_t> positions;
};

const HtmlComputed *computedOf(const HtmlNode *node)
{
    return node != nullptr ? static_cast<const HtmlComputed *>(node->computed) : nullptr;
}

/* The rule lists that may hold rules for node, in the order the cascade
 * merges them: universal, the tag's, then those of its ids and classes as
 * its attributes list them (each list once, at most 128). */
void candidateLists(const HtmlRuleIndex *index, const HtmlNode *node, std::vector<const HtmlRuleList *> &lists)
{
    // The order of the lists matters: matchFiltered sorts stably and cascadeLogged prefers the
    // earlier list on a tie, so rules that compare equal keep this order in both.
    lists.clear();
    if (index == nullptr) return;
    lists.push_back(&index->universal());
    if (node->name != nullptr) {
        if (const HtmlRuleList *t = index->byTag(node->name)) lists.push_back(t);
    }
    std::string key;
    for (const auto &pair : node->attributes) {
        if (pair.first == "id") {
            key = pair.second;
            // The keys are folded to lower case before the lookup, here and for classes below.
            // This only finds candidates; whether a rule applies is decided later by
            // HtmlCssSelector_matches.
            for (char &ch : key) ch = (char)tolower((unsigned char)ch);
            if (const HtmlRuleList *t = index->byId(key)) lists.push_back(t);
        } else if (pair.first == "class") {
            int start = 0, length = 0;
            size_t offset = 0;
            std::string_view cls = pair.second;
            while (offset < cls.size() && lists.size() < 128 &&
                   HtmlCss_nextValueComponent(cls.substr(offset), &start, &length)) {
                key.assign(cls.substr(offset + (size_t)start, (size_t)length));
                offset += (size_t)(start + length);
                // A class name of 128 bytes or more is passed over, so rules filed under it are
                // not found for the element.
                if (key.size() >= 128) continue;
                for (char &ch : key) ch = (char)tolower((unsigned char)ch);
                const HtmlRuleList *t = index->byClass(key);
                // A class named twice in the attribute would otherwise add its list twice, and its
                // rules would be matched and applied a second time.
                if (t != nullptr && std::find(lists.begin(), lists.end(), t) == lists.end()) lists.push_back(t);
            }
        }
    }
}

bool precedesRef(const HtmlRuleRef *a, const HtmlRuleRef *b)
{
    // Puts the stronger rule first, the order in which the cascade applies rules.
    return HtmlCssRule_compare(a->rule, b->rule) > 0;
}

/* The cascade as the log reports it: every candidate rule examined in
 * precedence order (no filter), each applied when it matches (the style
 * attribute before the first rule that is not !important) and logged.
 * Fills m.matched and m.dynamic in precedence order. */
void cascadeLogged(Builder &b, HtmlNode *node, HtmlCssPropertySet *inlineSet, MatchContext &m)
{
    HtmlWidget *w = b.w;
    // Merges the lists with one read position each: every round takes the strongest of the rules
    // at the heads. This needs each list to be sorted from strong to weak already. The strict
    // comparison leaves ties with the earlier list.
    std::vector<size_t> heads(m.lists.size(), 0);
    bool inlineDone = false;
    int examined = 0, matched = 0;
    for (;;) {
        int best = -1;
        for (size_t i = 0; i < m.lists.size(); i++) {
            if (heads[i] >= m.lists[i]->size()) continue;
            if (best < 0 || HtmlCssRule_compare((*m.lists[i])[heads[i]].rule,
                                                (*m.lists[(size_t)best])[heads[(size_t)best]].rule) > 0) {
                best = (int)i;
            }
        }
        if (best < 0) break;
        const HtmlRuleRef *ref = &(*m.lists[(size_t)best])[heads[(size_t)best]++];
        const HtmlCssRule *rule = ref->rule;
        if (!inlineDone && (rule->priority == nullptr || !rule->priority->important)) {
            applySet(b, inlineSet);
            inlineDone = true;
        }
        examined++;
        bool match = HtmlCssSelector_matches(rule->selector, node, false);
        if (match) {
            matched++;
            m.matched.push_back(ref);
            applySet(b, rule->set);
        }
        static const char *const origins[] = {"user", "agent", "user", "author"};
        int o = rule->priority ? rule->priority->origin : 0;
        HtmlWidget_log(w, "STYLEENGINE", "%s %s (%s) from \"%s%s\"", nodeName(w, node).c_str(),
                       match ? "matches" : "nomatch", HtmlCssSelector_toString(rule->selector).c_str(),
                       origins[o >= 0 && o <= 3 ? o : 0], rule->priority ? rule->priority->id.c_str() : "");
        // For a selector with dynamic parts a second test decides whether it is recorded for this
        // element. The result stored with it is the present one, which HtmlEngine_dynamic later
        // compares with a new test to see whether the element needs a restyle.
        if (rule->selector->dynamic && HtmlCssSelector_matches(rule->selector, node, true)) {
            m.dynamic.emplace_back(ref, match);
        }
    }
    if (!inlineDone) applySet(b, inlineSet);
    HtmlWidget_log(w, "STYLEENGINE", "%s matched %d/%d selectors", nodeName(w, node).c_str(), matched, examined);
}

/* The cascade's matching: rules whose ancestor keys the filter lacks are
 * skipped unread; the rest are matched and sorted into precedence order
 * (ties keep the list order, as the merge of the lists would). */
void matchFiltered(HtmlNode *node, MatchContext &m)
{
    for (const HtmlRuleList *list : m.lists) {
        // The filter holds the keys of the open ancestors, so this must be called while styleTree
        // has exactly those pushed. A selector that does not match now is still recorded if it is
        // dynamic and passes the second test.
        list->forEachCandidate(m.filter, m.positions, [&](const HtmlRuleRef &ref) {
            const HtmlCssSelector *selector = ref.rule->selector;
            bool match = HtmlCssSelector_matches(selector, node, false);
            if (match) m.matched.push_back(&ref);
            if (selector->dynamic && HtmlCssSelector_matches(selector, node, true)) m.dynamic.emplace_back(&ref, match);
        });
    }
    // The lists were read one after the other, not merged, so the matches have to be sorted before
    // applyMatched can take them from strong to weak.
    std::stable_sort(m.matched.begin(), m.matched.end(), precedesRef);
    std::stable_sort(m.dynamic.begin(), m.dynamic.end(),
                     [](const auto &a, const auto &b) { return precedesRef(a.first, b.first); });
}

bool readsElement(const HtmlCssPropertySet *set)
{
    // True if a value must be worked out for the element itself. Such a style cannot be shared
    // between elements that match the same rules.
    for (const HtmlCssProperty &p : set->entries) {
        if (p.value != nullptr && (p.value->type == CSS_TYPE_TCL || p.value->type == CSS_TYPE_ATTR)) return true;
    }
    return false;
}

/* Applies the override list (first: it wins over everything). */
void applyOverride(Builder &b, HtmlNode *node)
{
    int n = 0;
    Tcl_Obj **items = nullptr;
    if (node->overrideValue == nullptr ||
        Tcl_ListObjGetElements(nullptr, node->overrideValue, &n, &items) != TCL_OK) {
        return;
    }
    // The list holds property and value in turn, and a last word without a partner is ignored. If
    // a property occurs twice the first usable value wins, in contrast to a declaration block,
    // where the last one does.
    for (int i = 0; i + 1 < n; i += 2) {
        int id = HtmlCss_lookupProperty(Tcl_GetString(items[i]), -1);
        if (id < 0 || id > 110 || b.set[id]) continue;
        HtmlCssValue *v = HtmlCss_tokenizeValue(nullptr, Tcl_GetString(items[i + 1]));
        if (v != nullptr && setProperty(b, id, v) == 0) b.set[id] = true;
        HtmlCss_freeValue(v);
    }
}

/* Applies the matched rules in precedence order, the style attribute
 * before the first rule that is not !important. */
void applyMatched(Builder &b, HtmlCssPropertySet *inlineSet, const std::vector<const HtmlRuleRef *> &matched)
{
    bool inlineDone = false;
    for (const HtmlRuleRef *ref : matched) {
        const HtmlCssRule *rule = ref->rule;
        if (!inlineDone && (rule->priority == nullptr || !rule->priority->important)) {
            applySet(b, inlineSet);
            inlineDone = true;
        }
        applySet(b, rule->set);
    }
    // Reached when nothing matched or when all matched rules were !important; the style attribute
    // still has to be applied then.
    if (!inlineDone) applySet(b, inlineSet);
}

/* Whether the element's style reads something of its own beyond its rules
 * (override list, tcl() or attr() values): kept as HTML_STYLE_SCRIPTED. */
bool noteScripted(HtmlWidget *w, HtmlNode *node, const HtmlCssPropertySet *inlineSet, const MatchContext &m)
{
    // The widget-wide flag is only ever raised here. HtmlEngine_stylePass lowers it again, and
    // only after a pass that left no subtree out.
    bool own = node->overrideValue != nullptr || (inlineSet != nullptr && readsElement(inlineSet));
    for (const HtmlRuleRef *ref : m.matched) own |= ref->nodeDependent;
    if (own) {
        node->styleFlags |= HTML_STYLE_SCRIPTED;
        HtmlComputed_state(w)->scriptedStyles = true;
    } else {
        node->styleFlags &= (unsigned char)~HTML_STYLE_SCRIPTED;
    }
    return own;
}

/* The cascade for one element: the override list, then the matched rules.
 * The element's style comes from the pass's shared records when nothing of
 * its own takes part (and the log is off). */
void computeNode(HtmlWidget *w, HtmlNode *node, MatchContext &m)
{
    // The parent's record must be up to date, because values are inherited from it and it is part
    // of the key for sharing. styleTree provides for this by working from the root down.
    const HtmlComputed *parent = computedOf(node->parent);
    node->dynamicSelectors.clear();
    candidateLists(m.index, node, m.lists);
    m.matched.clear();
    m.dynamic.clear();
    HtmlCssPropertySet *inlineSet = HtmlStyle_inlineStyle(w, node);
    bool log = logging(w);
    HtmlComputed *c = nullptr;
    bool shareable = false;
    if (!log) {
        matchFiltered(node, m);
        bool own = noteScripted(w, node, inlineSet, m);
        // The root is left out because finish treats its display differently, so the same rules
        // could give it another style. An override, tcl(), attr() or a non-empty style attribute
        // also makes the style the element's own.
        shareable = !own && node != w->root && (inlineSet == nullptr || inlineSet->entries.empty());
        if (shareable) {
            m.ruleKey.clear();
            for (const HtmlRuleRef *ref : m.matched) m.ruleKey.push_back(ref->rule);
            c = m.shared.find(parent, m.ruleKey);
            // find adds no reference, so the element takes its own here. A newly built record
            // already comes with one.
            if (c != nullptr) HtmlComputed_retain(c);
        }
    }
    if (c == nullptr) {
        c = new HtmlComputed;
        Builder b;
        begin(b, w, node, parent, c);
        applyOverride(b, node);
        if (log) {
            cascadeLogged(b, node, inlineSet, m);
            noteScripted(w, node, inlineSet, m);
        } else {
            applyMatched(b, inlineSet, m.matched);
        }
        finish(b);
        // May return an older, equal record in place of c. This is what lets a restyle that
        // changed nothing give back the same pointer, so that restyleElement can tell by address
        // and need not restyle the children.
        c = HtmlComputed_intern(HtmlComputed_state(w), c);
        if (shareable && c->counters.empty()) m.shared.add(parent, m.ruleKey, c);
    }
    for (const auto &[ref, match] : m.dynamic) {
        bool known = false;
        // Several rules can share a selector, and one rule can be reached through more than one
        // list. One entry for each selector is enough for the later check.
        for (auto &ds : node->dynamicSelectors) known |= ds.first == ref->rule->selector;
        if (!known) node->dynamicSelectors.emplace_back(ref->rule->selector, match);
    }
    /* The style the node had before: the caller compares and frees it. */
    node->previousComputed = node->computed;
    // The old record was moved to previousComputed just above without being released.
    // restyleElement empties that field beforehand, as its reference would otherwise be lost.
    node->computed = c;
}

/* Change class of a restyle: 0 identical, 1 repaint only, 2 relayout,
 * 3 relayout with counters involved. */
int compareValues(const HtmlComputed *n, const HtmlComputed *o)
{
    if (n == o) return 0; /* the same shared record: nothing changed */
    // There is nothing to compare with, so a first style asks for a layout, with the counter class
    // if it carries counters.
    if (o == nullptr) return n->counters.empty() ? 2 : 3;
    // This test comes before the others because class 3 is the strongest answer: it makes
    // styleTree rebuild the generated content of the elements that follow.
    if (!n->counters.empty() || !o->counters.empty()) {
        if (n->counters != o->counters) return 3;
    }
    if (n->fontSize != o->fontSize || n->fontFamily != o->fontFamily || n->bold != o->bold ||
        n->italic != o->italic || n->verticalAlignLength != o->verticalAlignLength || n->content != o->content) {
        return 2;
    }
    auto imageOf = [](const HtmlComputed *c, int p) {
        // A missing entry and an empty one both mean no image, so they must compare as equal.
        auto it = c->image.find(p);
        return it == c->image.end() ? std::string() : it->second;
    };
    if (imageOf(n, CSS_PROPERTY_LIST_STYLE_IMAGE) != imageOf(o, CSS_PROPERTY_LIST_STYLE_IMAGE) ||
        imageOf(n, CSS_PROPERTY_JOVHTML_REPLACEMENT_IMAGE) != imageOf(o, CSS_PROPERTY_JOVHTML_REPLACEMENT_IMAGE)) {
        return 2;
    }
    bool repaint = false;
    for (const Descriptor &d : descriptors) {
        if (d.kind == Kind::Colour || d.kind == Kind::Image || d.kind == Kind::Counter) continue;
        int p = d.property;
        // The unit is compared along with the number, since 5000 can be 5000 pixels or, with the
        // percent bit, 50%.
        bool differs = n->value[p] != o->value[p] || (d.mask && ((n->percent ^ o->percent) & d.mask));
        if (!differs) continue;
        if (d.repaintOnly) repaint = true;
        else return 2;
    }
    // Colours and the background image do not affect the geometry, so a change in them asks for a
    // repaint only.
    if (n->color != o->color || n->backgroundColor != o->backgroundColor || n->borderColor != o->borderColor ||
        imageOf(n, CSS_PROPERTY_BACKGROUND_IMAGE) != imageOf(o, CSS_PROPERTY_BACKGROUND_IMAGE)) {
        repaint = true;
    }
    return repaint ? 1 : 0;
}

} // namespace

int HtmlCssRule_compare(const HtmlCssRule *a, const HtmlCssRule *b)
{
    // A positive result means that a is the stronger rule. The priority number decides first, then
    // the specificity, then the text order of the sheet ids, and last the position; a later rule
    // wins over an earlier one. A missing priority counts as number 0 with an empty id.
    int pa = a->priority != nullptr ? a->priority->number : 0;
    int pb = b->priority != nullptr ? b->priority->number : 0;
    if (pa != pb) return pa < pb ? -1 : 1;
    if (a->specificity != b->specificity) return a->specificity < b->specificity ? -1 : 1;
    int c = strcmp(a->priority ? a->priority->id.c_str() : "", b->priority ? b->priority->id.c_str() : "");
    if (c != 0) return c < 0 ? -1 : 1;
    if (a->sequence != b->sequence) return a->sequence < b->sequence ? -1 : 1;
    return 0;
}

void HtmlComputed_free(HtmlNode *node)
{
    // The node gives up both records, the current style and the one kept for comparison, and its
    // stacking record. computed is null afterwards, which styleTree takes as a reason to style the
    // element again.
    HtmlComputed_release(static_cast<HtmlComputed *>(node->computed));
    node->computed = nullptr;
    HtmlStacking_set(node, nullptr);
    HtmlComputed_release(static_cast<HtmlComputed *>(node->previousComputed));
    node->previousComputed = nullptr;
    node->dynamicSelectors.clear();
}

/* ---- the style pass ---- */

namespace {

// Counters in use, outermost first; one name can occur several times, once for each nesting level.
// Entries from scope onwards were made at the present level.
struct CounterStack {
    std::vector<std::pair<std::string, int>> entries;
    size_t scope = 0;
};

void applyCounters(CounterStack &stack, const HtmlComputed *c)
{
    // An element that is not displayed neither resets nor increments counters.
    if (c == nullptr || c->value[CSS_PROPERTY_DISPLAY] == CSS_CONST_NONE) return;
    auto reset = c->counters.find(CSS_PROPERTY_COUNTER_RESET);
    if (reset != c->counters.end()) {
        for (const auto &[name, value] : reset->second) {
            bool found = false;
            // Looks only at the present level. If a sibling made the counter there it is set
            // again; otherwise a new entry hides the outer one. A nested list that resets item
            // while the outer item is 2 leaves the stack with item 2 and item 0.
            for (size_t i = stack.scope; i < stack.entries.size(); i++) {
                if (stack.entries[i].first == name) {
                    stack.entries[i].second = value;
                    found = true;
                    break;
                }
            }
            if (!found) stack.entries.emplace_back(name, value);
        }
    }
    // Increments come after resets, so an element that does both starts from the reset value:
    // reset to 0 and increment by 1 gives 1.
    auto inc = c->counters.find(CSS_PROPERTY_COUNTER_INCREMENT);
    if (inc != c->counters.end()) {
        for (const auto &[name, amount] : inc->second) {
            bool found = false;
            // Searches from the innermost entry outwards through all levels. With item 2 and item
            // 0 on the stack, the nested list's first item makes it 2 and 1.
            for (size_t i = stack.entries.size(); i-- > 0;) {
                if (stack.entries[i].first == name) {
                    long long v = (long long)stack.entries[i].second + amount;
                    // The sum is held at the limits of int, where a plain addition would overflow.
                    stack.entries[i].second = (int)std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v));
                    found = true;
                    break;
                }
            }
            if (!found) stack.entries.emplace_back(name, amount);
        }
    }
}

/* The text of a counter value as a list marker of the given style. */
std::string markerText(int value, int style)
{
    switch (style) {
    case CSS_CONST_LOWER_ALPHA: case CSS_CONST_LOWER_LATIN: case CSS_CONST_UPPER_ALPHA: case CSS_CONST_UPPER_LATIN:
        // There are letters for 1 to 26 only: 3 in lower-alpha is c, while 27 and values below 1
        // are written as plain numbers.
        if (value >= 1 && value <= 26) {
            char c = (char)((style == CSS_CONST_LOWER_ALPHA || style == CSS_CONST_LOWER_LATIN ? 'a' : 'A') + value - 1);
            return std::string(1, c);
        }
        return std::to_string(value);
    case CSS_CONST_LOWER_ROMAN: return HtmlListMarkerText("lower-roman", value, false);
    case CSS_CONST_UPPER_ROMAN: return HtmlListMarkerText("upper-roman", value, false);
    case CSS_CONST_DECIMAL_LEADING_ZERO: {
        char buffer[32];
        // Pads to two digits, so 7 becomes 07 and 12 stays 12.
        snprintf(buffer, sizeof buffer, "%.2d", value);
        return buffer;
    }
    case CSS_CONST_NONE: return "";
    default: return std::to_string(value);
    }
}

std::string contentString(HtmlWidget *w, HtmlNode *element, const HtmlComputed *parentStyle, const HtmlCssValue *list,
                          const CounterStack &stack)
{
    std::string out;
    // Only a list gives text; null or a plain keyword yields an empty string, and the generated
    // box then has no text node. An item that cannot be used adds nothing, and the rest of the
    // list still counts.
    if (list == nullptr || list->type != CSS_TYPE_LIST) return out;
    for (const HtmlCssValue *item : list->list) {
        switch (item->type) {
        case CSS_TYPE_STRING: out += item->text; break;
        case CSS_TYPE_ATTR:
            for (const auto &pair : element->attributes) {
                if (pair.first == HtmlCss_dequote(item->text)) {
                    out += pair.second;
                    break;
                }
            }
            break;
        case CSS_TYPE_COUNTER:
        case CSS_TYPE_COUNTERS: {
            std::vector<std::string> args;
            int start = 0, length = 0;
            size_t offset = 0;
            std::string_view text = item->text;
            // Splits the arguments at commas and strips blanks behind them. The offset moves past
            // the text just taken, and HtmlCss_nextArgument finds where the next argument begins.
            while (offset < text.size() && HtmlCss_nextArgument(text.substr(offset), &start, &length)) {
                std::string a(text.substr(offset + (size_t)start));
                size_t comma = a.find(',');
                if (comma != std::string::npos) a = a.substr(0, comma);
                while (!a.empty() && isspace((unsigned char)a.back())) a.pop_back();
                args.push_back(a);
                offset += (size_t)start + a.size();
            }
            if (args.empty()) break;
            std::string name = args[0];
            bool multi = item->type == CSS_TYPE_COUNTERS;
            std::string separator;
            size_t styleArg = 1;
            if (multi) {
                // counters() needs a separator, which has to be a string. The breaks in this block
                // leave the switch, so a malformed item is dropped as a whole.
                if (args.size() < 2) break;
                HtmlCssValue *sep = HtmlCss_tokenizeValue(nullptr, args[1]);
                bool ok = sep != nullptr && sep->type == CSS_TYPE_STRING;
                if (ok) separator = sep->text;
                HtmlCss_freeValue(sep);
                if (!ok) break;
                styleArg = 2;
            }
            int style = CSS_CONST_DECIMAL;
            if (args.size() > styleArg) {
                // The style must be one of the list-style-type keywords. inherit is replaced by
                // the list-style-type of the element that carries the generated content.
                int k = HtmlCss_lookupKeyword(args[styleArg].c_str(), -1);
                if (k == CSS_CONST_INHERIT && parentStyle != nullptr) k = parentStyle->value[CSS_PROPERTY_LIST_STYLE_TYPE];
                bool valid = false;
                for (const unsigned char *p = HtmlStyle_enumKeywords(CSS_PROPERTY_LIST_STYLE_TYPE); *p; p++) valid |= *p == k;
                if (!valid) break;
                style = k;
            }
            std::vector<int> values;
            for (const auto &[n, v] : stack.entries) {
                if (n == name) values.push_back(v);
            }
            // A counter that was never set or incremented shows as 0.
            if (values.empty()) values.push_back(0);
            // counter() shows the innermost value only, while counters() joins all of them from
            // the outside in: with item 2 and item 1 and the separator "." the result is 2.1.
            if (!multi) {
                out += markerText(values.back(), style);
            } else {
                for (size_t i = 0; i < values.size(); i++) {
                    if (i) out += separator;
                    out += markerText(values[i], style);
                }
            }
            break;
        }
        default: break;
        }
    }
    (void)w;
    return out;
}

/* Makes the node's :before or :after node from the matching rules. */
HtmlNode *pseudoElement(HtmlWidget *w, HtmlNode *node, bool before, const CounterStack &stack, const MatchContext &m)
{
    if (m.index == nullptr) return nullptr;
    const HtmlRuleList &rules = before ? m.index->before() : m.index->after();
    HtmlComputed *c = nullptr;
    Builder b;
    std::string content;
    // The rules are applied in list order, and the first to set a property wins, as in the cascade
    // for elements. The record is made only when a rule matches, so an element without such rules
    // costs no allocation.
    for (size_t i = 0; i < rules.size(); i++) {
        const HtmlRuleRef &ref = rules[i];
        if (!m.filter.mayMatch(ref.keys) || !HtmlCssSelector_matches(ref.rule->selector, node, false)) continue;
        if (c == nullptr) {
            c = new HtmlComputed;
            // The generated box inherits from the element, while the selectors are tested against
            // the element itself.
            begin(b, w, node, computedOf(node), c);
            b.content = &content;
        }
        if (ref.nodeDependent) {
            node->styleFlags |= HTML_STYLE_SCRIPTED;
            HtmlComputed_state(w)->scriptedStyles = true;
        }
        applySet(b, ref.rule->set);
    }
    if (c == nullptr) return nullptr;
    finish(b);
    HtmlNode *pseudo = new HtmlNode;
    pseudo->tag = HtmlTag_lookup("span")->id;
    pseudo->name = before ? ":before" : ":after";
    // The index -1 keeps the generated nodes out of the numbered document; nodeName, for one,
    // makes no Tcl command for them.
    pseudo->index = -1;
    pseudo->parent = node;
    // The box's own counters go first, because its content may show them. The cast is there
    // because this changes the counter stack of the running pass, which callers rely on for what
    // follows.
    applyCounters(const_cast<CounterStack &>(stack), c);
    c->content = contentString(w, node, computedOf(node), b.contentValue, stack);
    HtmlStacking_set(pseudo, node->stacking);
    // Interning waits until content is filled in, since content is part of the hash and a shared
    // record must not change afterwards.
    c = HtmlComputed_intern(HtmlComputed_state(w), c);
    pseudo->computed = c;
    // A box whose content is empty is still returned, but without a text child.
    if (!c->content.empty()) {
        HtmlNode *text = new HtmlNode;
        text->tag = Html_Text;
        text->name = "";
        text->index = -1;
        text->parent = pseudo;
        HtmlText_tokenize(c->content, text->tokens, text->text);
        pseudo->children.push_back(text);
    }
    return pseudo;
}

// State of one pass. countersChanged is raised during the walk and then affects what comes later
// in document order, whereas walkAll is fixed before the walk from what the last pass found. The
// saw and fixed members are gathered for HtmlEngine_stylePass to store.
struct Pass {
    HtmlWidget *w = nullptr;
    bool countersChanged = false;
    bool fixed = false;
    bool walkAll = false;     /* visit every element: counters or fixed boxes are in use */
    bool skipped = false;     /* some subtree was left unvisited */
    bool sawCounters = false; /* a visited style (or :before, :after) has counters */
    bool sawScripted = false; /* a visited element is HTML_STYLE_SCRIPTED */
    CounterStack stack;
    // Each script is held with a reference until HtmlEngine_stylePass has run it, so it survives
    // even if its replacement is removed in between.
    std::vector<Tcl_Obj *> styleScripts;
    MatchContext match;
    std::vector<uint32_t> keys;
};

bool ownsStacking(const HtmlNode *node)
{
    // Elements without a record of their own point to an ancestor's, so a non-null pointer alone
    // says nothing.
    return node->stacking != nullptr && node->stacking->node == node;
}

/* Points a restyled element at its stacking record: its own for the root,
 * positioned elements and floats (the one it had while kind and z-index
 * stay), else its parent's. */
void placeStacking(HtmlWidget *w, HtmlNode *node, const HtmlComputed *c, HtmlStackingContext *old)
{
    int position = c->value[CSS_PROPERTY_POSITION];
    int z = c->value[CSS_PROPERTY_Z_INDEX];
    HtmlStackingList *list = &HtmlComputed_state(w)->stacking;
    auto own = [&](int kind, int zIndex) {
        // Keeping the old record matters beyond saving work: the pointer stays the same, so
        // restyleElement reports no move and the descendants need not be visited on that account.
        if (old != nullptr && old->node == node && old->kind == kind && old->zIndex == zIndex) {
            list->needSort = true; /* the tree around it may have changed */
            return old;
        }
        return HtmlStacking_new(list, node, kind, zIndex);
    };
    HtmlStackingContext *record;
    if (node == w->root) {
        // The root starts the outermost stacking context, so auto counts as 0 for it. Other
        // positioned elements keep auto apart from 0 through the kind of the record.
        record = own(HTML_STACKING_Z, z == SENTINEL_AUTO ? 0 : z);
    } else if (position != CSS_CONST_STATIC) {
        record = own(z == SENTINEL_AUTO ? HTML_STACKING_AUTO : HTML_STACKING_Z, z == SENTINEL_AUTO ? 0 : z);
    } else if (c->value[CSS_PROPERTY_FLOAT] != CSS_CONST_NONE) {
        record = own(HTML_STACKING_FLOAT, 0);
    } else {
        // Relies on the parent's record being settled first, which the walk from the top provides.
        record = node->parent != nullptr ? node->parent->stacking : nullptr;
    }
    HtmlStacking_set(node, record);
}

/* Computes an element's style again. Returns the change class (see
 * compareValues); *changed tells whether the record differs (its children
 * inherit from it), *moved whether its stacking record did. */
int restyleElement(Pass &pass, HtmlNode *node, bool *changed, bool *moved)
{
    HtmlWidget *w = pass.w;
    HtmlStackingContext *oldRecord = node->stacking;
    // The record kept since the last restyle is dropped first, because computeNode puts the
    // current one in its place. The stacking pointer is noted for the same reason: placeStacking
    // replaces it.
    HtmlComputed_release(static_cast<HtmlComputed *>(node->previousComputed));
    node->previousComputed = nullptr;
    computeNode(w, node, pass.match);
    HtmlComputed *c = static_cast<HtmlComputed *>(node->computed);
    const HtmlComputed *previous = static_cast<const HtmlComputed *>(node->previousComputed);
    int changeClass = compareValues(c, previous);
    placeStacking(w, node, c, oldRecord);
    *changed = c != previous;
    *moved = node->stacking != oldRecord;
    if (node->replacement != nullptr && node->replacement->styleCmd != nullptr) {
        /* Run after the walk: a script may edit the tree under it. */
        Tcl_IncrRefCount(node->replacement->styleCmd);
        pass.styleScripts.push_back(node->replacement->styleCmd);
    }
    return changeClass;
}

/* An element whose style stays but whose parent's stacking record moved:
 * unless it has a record of its own it (and its :before and :after) takes
 * the parent's. True when its record changed. */
bool followStacking(HtmlNode *node)
{
    // An element with a record of its own stays as it is, and returning false stops the change
    // from spreading below it, as its descendants refer to that record.
    if (ownsStacking(node)) return false;
    HtmlStackingContext *record = node->parent != nullptr ? node->parent->stacking : nullptr;
    if (record == node->stacking) return false;
    HtmlStacking_set(node, record);
    if (node->before != nullptr) HtmlStacking_set(node->before, record);
    if (node->after != nullptr) HtmlStacking_set(node->after, record);
    return true;
}

/* The style pass over one element and what lies below it. inSubtree: an
 * ancestor is marked HTML_STYLE_SUBTREE; parentChanged: the parent's style
 * record changed (its children inherit anew); parentMoved: the parent's
 * stacking record changed. Subtrees with nothing to do are not entered
 * unless the counter stack or the fixed-box check needs every element. */
void styleTree(Pass &pass, HtmlNode *node, bool inSubtree, bool parentChanged, bool parentMoved)
{
    if (node->isText()) return;
    HtmlWidget *w = pass.w;
    unsigned char marks = node->styleFlags;
    // The marks are cleared before the work starts, so a mark that is set on the element meanwhile
    // survives for the next pass. The scripted flag describes the style and is not a request, so
    // it is kept.
    node->styleFlags &= HTML_STYLE_SCRIPTED;
    // A restyle is due if the element or an ancestor's whole subtree is marked, if the parent's
    // record changed and inherited values may differ, or if there is no style yet.
    bool restyled = inSubtree || parentChanged || node->computed == nullptr ||
                    (marks & (HTML_STYLE_SELF | HTML_STYLE_SUBTREE));
    int changeClass = 0;
    bool changed = false, moved = false;
    if (restyled) {
        changeClass = restyleElement(pass, node, &changed, &moved);
    } else if (parentMoved) {
        moved = followStacking(node);
    }
    if (node->styleFlags & HTML_STYLE_SCRIPTED) pass.sawScripted = true;
    const HtmlComputed *c = computedOf(node);
    if (c != nullptr && !c->counters.empty()) pass.sawCounters = true;
    // Counters are applied even when the style stays as it was, because the elements behind this
    // one depend on the running values.
    applyCounters(pass.stack, c);
    size_t scope = pass.stack.scope;
    // Taken after the element's own counters were applied. What its children add lies above this
    // mark and is cut off at the end, while the element's own resets stay visible to its following
    // siblings.
    size_t count = pass.stack.entries.size();
    pass.stack.scope = count;
    if (c != nullptr && c->value[CSS_PROPERTY_DISPLAY] != CSS_CONST_NONE &&
        (c->value[CSS_PROPERTY_POSITION] == CSS_CONST_FIXED ||
         c->value[CSS_PROPERTY_BACKGROUND_ATTACHMENT] == CSS_CONST_FIXED)) {
        pass.fixed = true;
    }
    // Generated content is made anew when the style was computed again or when counters changed
    // earlier in the document, since its text may show them. Removing an old box alone is reason
    // enough for a layout.
    if (restyled || pass.countersChanged) {
        if (node->before != nullptr || node->after != nullptr) changeClass = std::max(changeClass, 2);
        HtmlNode_free(w, node->before);
        HtmlNode_free(w, node->after);
        node->before = node->after = nullptr;
        node->before = pseudoElement(w, node, true, pass.stack, pass.match);
    } else if (node->before != nullptr) {
        // The box is kept, but its counters still have to be counted for the elements behind it.
        applyCounters(pass.stack, computedOf(node->before));
    }
    if (node->before != nullptr && !computedOf(node->before)->counters.empty()) pass.sawCounters = true;
    bool childSubtree = inSubtree || (marks & HTML_STYLE_SUBTREE);
    // Decides whether all children are entered or only marked ones. A changed record reaches them
    // by inheritance, a moved stacking record by reference, and counters or fixed boxes need the
    // complete walk.
    bool every = childSubtree || changed || moved || pass.walkAll || pass.countersChanged;
    if (every || (marks & HTML_STYLE_DESCENDANT)) {
        HtmlRestyle_nodeKeys(node, pass.keys);
        // The element's keys are in the filter only while its children are visited. The :before
        // rules above and the :after rules below are tested without them, since there the element
        // is the subject and not an ancestor.
        pass.match.filter.push(pass.keys.data(), pass.keys.size());
        /* A copy: freeing generated content must not disturb the loop. */
        std::vector<HtmlNode *> children = node->children;
        // countersChanged is read again for each child, because one child may raise it and its
        // later siblings must then be entered even without a mark.
        for (HtmlNode *child : children) {
            /* Only marked children when nothing else asks for all: the
             * others are not even entered (one read of their marks). */
            if (!every && !pass.countersChanged &&
                !(child->styleFlags & (HTML_STYLE_SELF | HTML_STYLE_SUBTREE | HTML_STYLE_DESCENDANT))) {
                pass.skipped = true;
                continue;
            }
            styleTree(pass, child, childSubtree, changed, moved);
        }
        pass.match.filter.pop();
    } else if (!node->children.empty()) {
        // Noted so that HtmlEngine_stylePass does not conclude from a partial walk that no
        // scripted styles are left.
        pass.skipped = true;
    }
    if (restyled || pass.countersChanged) {
        // :after is made behind the children, so its text sees the increments they made.
        node->after = pseudoElement(w, node, false, pass.stack, pass.match);
        if (node->after != nullptr || node->before != nullptr) changeClass = std::max(changeClass, 2);
    } else if (node->after != nullptr) {
        applyCounters(pass.stack, computedOf(node->after));
    }
    if (node->after != nullptr && !computedOf(node->after)->counters.empty()) pass.sawCounters = true;
    // Drops the counters that belonged to the children and returns to the parent's level.
    // Increments made to outer counters remain, as they changed entries below the mark.
    pass.stack.entries.resize(count);
    pass.stack.scope = scope;
    // Raised only after this subtree is done, so it concerns the elements that follow in document
    // order.
    if (changeClass == 3) pass.countersChanged = true;
    if (changeClass >= 2) {
        HtmlWidget_requestLayout(w, node);
        HtmlWidget_damageNode(w, node);
    } else if (changeClass == 1) {
        HtmlWidget_damageNode(w, node);
    }
    // CSS spreads the background of the root or the body over the whole canvas, so damaging the
    // element's own boxes would not do. The second child of the root is the body where a head
    // comes first. The huge rectangle stands for everything.
    if (changeClass != 0 && (node == w->root || (w->root->children.size() > 1 && node == w->root->children[1]))) {
        HtmlWidget_damageArea(w, 0, 0, 1000000, 1000000);
    }
}

} // namespace

void HtmlEngine_stylePass(HtmlWidget *w, HtmlNode *node)
{
    if (w->root == nullptr) return;
    /* No start node: the elements edits marked; the whole document when
     * none is marked (the start node went before the pass). */
    if (node == nullptr ? !HtmlRestyle_pending(w->root) : HtmlNode_isOrphan(node)) node = w->root;
    // The walk below starts at the root in any case; the start node only determines where marks
    // are set and so which parts are entered.
    if (node != nullptr) HtmlRestyle_markFrom(node);
    HtmlComputedState *state = HtmlComputed_state(w);
    auto pass = std::make_unique<Pass>();
    pass->w = w;
    // If counters or fixed boxes were found last time, every element is visited: counter values
    // depend on all elements before, and the two flags are recomputed from what this pass sees.
    pass->walkAll = state->countersInUse || state->fixedContent;
    pass->match.index = HtmlStyle_ruleIndex(w);
    // Log scripts could edit the tree during the walk, so log lines are held until
    // HtmlWidget_logFlush below. The increment and decrement have to stay paired.
    w->logHold++;
    HtmlWidget_log(w, "STYLEENGINE", "START");
    styleTree(*pass, w->root, false, false, false);
    // The shared records give back their references before any script runs, because scripts may
    // change or destroy the document.
    pass->match.shared.clear();
    w->logHold--;
    for (Tcl_Obj *script : pass->styleScripts) {
        // A script may destroy the widget. The remaining scripts are then not run, but their
        // references are still dropped so that none is lost.
        if (!w->deleted && Tcl_EvalObjEx(w->interp, script, TCL_EVAL_GLOBAL) != TCL_OK) {
            Tcl_BackgroundException(w->interp, TCL_ERROR);
        }
        Tcl_DecrRefCount(script);
    }
    HtmlWidget_logFlush(w);
    // The scripts and the log delivery above may have removed the widget or its document, so both
    // are tested again before the state is touched.
    if (w->deleted || w->root == nullptr) return;
    /* A subtree is skipped only while no counters or fixed boxes are in use,
     * so what the pass saw is the whole answer for those two. */
    state = HtmlComputed_state(w);
    state->fixedContent = pass->fixed;
    state->countersInUse = pass->sawCounters;
    // The flag is replaced only after a complete walk. After a partial one, an unvisited element
    // may still have a scripted style, and the old value stands.
    if (!pass->skipped) state->scriptedStyles = pass->sawScripted;
    HtmlEngine_dropTextMap(w);
    // Restyled elements may have gained, lost or moved stacking records, so the stacking order is
    // marked for rebuilding.
    w->flags |= HTML_STACK;
}

void HtmlEngine_dynamic(HtmlWidget *w, HtmlNode *node)
{
    if (node == nullptr || HtmlNode_isOrphan(node)) return;
    std::vector<HtmlNode *> roots;
    // Later siblings are checked along with the node, because a sibling selector such as a:hover +
    // b changes an element next to the one whose condition changed. Earlier siblings cannot depend
    // on it in this way.
    if (node->parent != nullptr) {
        bool after = false;
        for (HtmlNode *c : node->parent->children) {
            if (c == node) after = true;
            if (after) roots.push_back(c);
        }
    } else {
        roots.push_back(node);
    }
    std::function<void(HtmlNode *)> walk = [&](HtmlNode *n) {
        for (auto &ds : n->dynamicSelectors) {
            // Only a selector whose result flips asks for a restyle. The new result is stored at
            // once, so a second check before the restyle does not ask again.
            bool m = HtmlCssSelector_matches(static_cast<const HtmlCssSelector *>(ds.first), n, false);
            if (m != ds.second) {
                ds.second = m;
                HtmlWidget_requestRestyle(w, n);
            }
        }
        for (HtmlNode *c : n->children) walk(c);
    };
    for (HtmlNode *r : roots) walk(r);
}

int HtmlEngine_dynamicConditions(HtmlWidget *w, HtmlNode *node)
{
    // Lists the selectors recorded for the element whether they match at present or not.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (auto &ds : node->dynamicSelectors) {
        std::string s = HtmlCssSelector_toString(static_cast<const HtmlCssSelector *>(ds.first));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
    }
    Tcl_SetObjResult(w->interp, list);
    return TCL_OK;
}

/* ---- text forms ---- */

namespace {

std::string lengthText(const HtmlComputed *c, const Descriptor *d)
{
    int v = c->value[d->property];
    // The percent bit is tested first, because the number then counts hundredths: 3350 is shown as
    // 33.5%. Without the bit it is a sentinel or pixels.
    if (d->mask && (c->percent & d->mask) && (d->flags & F_PERCENT)) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%g%%", v / 100.0);
        return buffer;
    }
    if (v == SENTINEL_AUTO) return "auto";
    if (v == SENTINEL_NONE) return "none";
    if (v == SENTINEL_NORMAL) return "normal";
    return std::to_string(v) + "px";
}

} // namespace

std::string HtmlComputed_text(const HtmlComputed *c, int property)
{
    // Gives the value after finish, so a length written in em is shown in pixels. The result is
    // empty for a property that has no descriptor.
    const Descriptor *d = descriptorOf(property);
    if (d == nullptr) return "";
    char buffer[64];
    switch (d->kind) {
    case Kind::Keyword: return HtmlCss_keywordName(c->value[property]) ? HtmlCss_keywordName(c->value[property]) : "";
    case Kind::Colour:
        if (property == CSS_PROPERTY_COLOR) return c->color;
        if (property == CSS_PROPERTY_BACKGROUND_COLOR) return c->backgroundColor;
        return c->borderColor.count(property) ? c->borderColor.at(property) : "";
    case Kind::Length: return lengthText(c, d);
    case Kind::Image: {
        auto it = c->image.find(property);
        if (it == c->image.end() || it->second.empty()) return "none";
        return "url('" + it->second + "')";
    }
    case Kind::BorderWidth: return std::to_string(c->value[property]) + "px";
    case Kind::Counter: {
        auto it = c->counters.find(property);
        if (it == c->counters.end() || it->second.empty()) return "none";
        std::string out;
        for (const auto &[name, n] : it->second) {
            if (!out.empty()) out += " ";
            out += name + " " + std::to_string(n);
        }
        return out;
    }
    case Kind::Integer: {
        int v = c->value[property];
        return v == SENTINEL_AUTO ? "auto" : std::to_string(v);
    }
    case Kind::Custom:
        switch (property) {
        case CSS_PROPERTY_FONT_SIZE:
            // -16000 is shown as 16px and 11000 as 11.000pts. Zoom and font scale are not
            // included, since they are applied only when the font is made.
            if (c->fontSize < 0) {
                return std::to_string(-c->fontSize / 1000) + "px";
            }
            snprintf(buffer, sizeof buffer, "%.3fpts", c->fontSize / 1000.0);
            return buffer;
        case CSS_PROPERTY_FONT_WEIGHT: return c->bold ? "bold" : "normal";
        case CSS_PROPERTY_FONT_STYLE: return c->italic ? "italic" : "normal";
        case CSS_PROPERTY_FONT_FAMILY: return c->fontFamily;
        case CSS_PROPERTY_LINE_HEIGHT: {
            int v = c->value[property];
            if (v == SENTINEL_NORMAL) return "normal";
            // Negative numbers are factors in hundredths, so -120 is shown as 1.20; positive ones
            // are pixels.
            if (v < 0) {
                snprintf(buffer, sizeof buffer, "%.2f", -v / 100.0);
                return buffer;
            }
            return std::to_string(v) + "px";
        }
        case CSS_PROPERTY_VERTICAL_ALIGN: {
            // 0 is no keyword here; it says that the length is in verticalAlignLength.
            int k = c->value[property];
            if (k != 0 && HtmlCss_keywordName(k)) return HtmlCss_keywordName(k);
            return std::to_string(c->verticalAlignLength) + "px";
        }
        case CSS_PROPERTY_CONTENT: return c->content;
        default: return "";
        }
    }
    return "";
}

int HtmlEngine_computedProperty(HtmlWidget *w, HtmlNode *node, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    // A text node has no style of its own and answers with its parent's.
    HtmlNode *element = node->isText() ? node->parent : node;
    int first = 2;
    if (objc > 2) {
        const char *opt = Tcl_GetString(objv[2]);
        if (strcmp(opt, "-before") == 0 || strcmp(opt, "-after") == 0) {
            element = element != nullptr ? (opt[1] == 'b' ? element->before : element->after) : nullptr;
            first = 3;
        }
    }
    const HtmlComputed *c = computedOf(element);
    // No style, or no :before or :after box, is no error: the result is empty.
    if (c == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    if (first < objc) {
        const char *name = Tcl_GetString(objv[first]);
        // font is not a computed property, so it is answered ahead of the lookup with the name of
        // the Tk font in use.
        if (strcmp(name, "font") == 0) {
            Tk_Font font = HtmlComputed_font(w, c);
            Tcl_SetObjResult(interp, Tcl_NewStringObj(font != nullptr ? Tk_NameOfFont(font) : "", -1));
            return TCL_OK;
        }
        int id = HtmlCss_lookupProperty(name, -1);
        if (id < 0 || descriptorOf(id) == nullptr) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("no such property: %s", name));
            return TCL_ERROR;
        }
        std::string t = HtmlComputed_text(c, id);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(t.c_str(), (int)t.size()));
        return TCL_OK;
    }
    // Without a property name the result is a flat list of names and values in descriptor order,
    // with font as the last pair.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const Descriptor &d : descriptors) {
        std::string t = HtmlComputed_text(c, d.property);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(HtmlCss_propertyName(d.property), -1));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(t.c_str(), (int)t.size()));
    }
    Tk_Font font = HtmlComputed_font(w, c);
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("font", -1));
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(font != nullptr ? Tk_NameOfFont(font) : "", -1));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

/* Display and white-space for the text map, from computed values when the
 * node has them. */
HtmlDisplay HtmlEngine_display(HtmlWidget *, HtmlNode *node)
{
    const HtmlComputed *c = computedOf(node);
    if (c != nullptr) {
        int d = c->value[CSS_PROPERTY_DISPLAY];
        if (d == CSS_CONST_NONE) return HtmlDisplay::Hidden;
        // The text map only needs three classes, so displays other than none and inline,
        // inline-block among them, count as block.
        return d == CSS_CONST_INLINE ? HtmlDisplay::Inline : HtmlDisplay::Block;
    }
    // Before the first style pass the tag decides: elements of the document head are hidden, and
    // the tag database tells inline from block.
    switch (node->tag) {
    case Html_HEAD: case Html_SCRIPT: case Html_STYLE: case Html_TITLE: case Html_META: case Html_LINK:
    case Html_BASE:
        return HtmlDisplay::Hidden;
    default:
        break;
    }
    return (HtmlTag_flags(node->tag) & HTML_TAG_INLINE) ? HtmlDisplay::Inline : HtmlDisplay::Block;
}

bool HtmlEngine_whiteSpacePre(HtmlWidget *, HtmlNode *node)
{
    const HtmlComputed *c = computedOf(node);
    // Only the value pre counts; any other white-space keyword gives false. Without a style the
    // pre and textarea tags stand in for it, and a null node gives false.
    if (c != nullptr) return c->value[CSS_PROPERTY_WHITE_SPACE] == CSS_CONST_PRE;
    return node != nullptr && (node->tag == Html_PRE || node->tag == Html_TEXTAREA);
}
