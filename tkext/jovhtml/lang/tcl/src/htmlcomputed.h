/*
 * htmlcomputed.h -- computed values of an element: the record the cascade
 * fills, the per-widget font and colour caches, and the calls of the style
 * pass. Layout and drawing read these records.
 */
#ifndef JOVHTML_HTMLCOMPUTED_H
#define JOVHTML_HTMLCOMPUTED_H

#include <map>
#include <unordered_map>
#include <string>
#include <vector>

#include "html.h"
#include "htmlcssparse.h"
#include "htmlstacking.h"
#include "htmlwidthcache.h"

/* A font shared per description: the Tk font and its metrics. Counted;
 * a font whose last reference goes waits on the widget's idle list (the 50
 * most recent are kept) so that restyles do not reopen it. */
struct HtmlFont {
    int refCount = 0;
    std::string key;
    Tk_Font tkfont = nullptr;
    int em = 0, ex = 0, spaceWidth = 0;
    int ascent = 0, descent = 0, lineSpacing = 0;
    struct HtmlComputedState *owner = nullptr; /* null once its table dropped it */
    HtmlFont *idlePrev = nullptr, *idleNext = nullptr;
    bool idle = false;
    mutable HtmlWidthCache widths; /* of words measured with tkfont */
};

constexpr int HTML_IDLE_FONTS = 50;

struct HtmlComputedState;

/* Computed values. Records with equal values are shared (interned) per
 * widget and reference counted; a record is never changed once interned. */
struct HtmlComputed {
    int refCount = 1; /* the owning nodes' references; items take more */
    bool interned = false;
    size_t hash = 0;
    HtmlComputedState *owner = nullptr; /* the table holding it when interned */
    HtmlFont *font = nullptr; /* counted; set by the finish step */
    int value[CSS_PROPERTY_COUNT] = {}; /* keywords, lengths, integers by property id */
    unsigned percent = 0;               /* percent bits of the length properties */
    int verticalAlignLength = 0;
    std::string color;
    std::string backgroundColor;
    std::map<int, std::string> borderColor; /* border and outline colours */
    std::map<int, std::string> image;
    std::map<int, std::vector<std::pair<std::string, int>>> counters;
    int fontSize = 0; /* points x 1000, or -(pixels x 1000) */
    std::string fontFamily;
    bool bold = false;
    bool italic = false;
    int emPixels = 0;
    std::string content;            /* generated text of a :before/:after node */
};

struct HtmlComputedState {
    bool fixedContent = false;
    /* Some element's style (or its :before or :after) has counters: every
     * style pass walks the whole tree to keep the counter stack. Cleared by
     * a pass that visited every element and met none. */
    bool countersInUse = false;
    /* Some element carries HTML_STYLE_SCRIPTED (attribute changes then look
     * for such elements); cleared like countersInUse. */
    bool scriptedStyles = false;
    HtmlComputed *defaults = nullptr;
    HtmlStackingList stacking;
    std::unordered_multimap<size_t, HtmlComputed *> interned;
    std::map<std::string, XColor *> colours;
    std::map<std::string, HtmlFont *> fonts;
    HtmlFont *idleHead = nullptr, *idleTail = nullptr;
    int idleCount = 0;
};

HtmlComputedState *HtmlComputed_state(HtmlWidget *w);
void HtmlComputed_freeState(HtmlWidget *w);
void HtmlComputed_free(HtmlNode *node);
Tk_Font HtmlComputed_font(HtmlWidget *w, const HtmlComputed *c);
/* The shared font of a computed style, with one reference for the caller. */
HtmlFont *HtmlComputed_getFont(HtmlWidget *w, const HtmlComputed *c);
void HtmlFont_retain(HtmlFont *font);
void HtmlFont_release(HtmlFont *font);
/* Tk's width of text[0..length) in the font (0 without a Tk font); short
 * strings come from the font's width cache after their first measure. */
int HtmlFont_textWidth(const HtmlFont *font, const char *text, int length);
/* Number of fonts on the idle list (tests). */
int HtmlComputed_idleFonts(HtmlWidget *w);
void HtmlComputed_retain(HtmlComputed *c);
/* Takes the caller's record (one reference) and returns the shared record
 * with equal values (one reference for the caller); records with counters
 * are compared by identity and never shared. */
HtmlComputed *HtmlComputed_intern(HtmlComputedState *s, HtmlComputed *c);
bool HtmlComputed_equal(const HtmlComputed *a, const HtmlComputed *b);
/* Number of records in the table (tests, benchmark). */
size_t HtmlComputed_internedCount(HtmlComputedState *s);
/* Looks a font up by key and takes it back from the idle list; null when
 * the table has none. */
HtmlFont *HtmlComputed_lookupFont(HtmlComputedState *s, const std::string &key);
void HtmlComputed_release(HtmlComputed *c);
std::string HtmlComputed_text(const HtmlComputed *c, int property);
/* Precedence of two rules: <0, 0 or >0. */
int HtmlCssRule_compare(const HtmlCssRule *a, const HtmlCssRule *b);

#endif /* JOVHTML_HTMLCOMPUTED_H */
