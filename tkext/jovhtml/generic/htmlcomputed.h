/*
 * htmlcomputed.h -- computed values of an element: the record the cascade
 * fills, the per-widget font and colour caches, and the calls of the style
 * pass. Layout and drawing read these records.
 */
#ifndef JOVHTML_HTMLCOMPUTED_H
#define JOVHTML_HTMLCOMPUTED_H

#include <map>
#include <string>
#include <vector>

#include "html.h"
#include "htmlcssparse.h"

struct HtmlComputed {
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
    HtmlNode *stackingOwner = nullptr; /* node owning this node's stacking record */
};

struct HtmlComputedState {
    bool fixedContent = false;
    HtmlComputed *defaults = nullptr;
    std::map<std::string, XColor *> colours;
    std::map<std::string, Tk_Font> fonts;
};

HtmlComputedState *HtmlComputed_state(HtmlWidget *w);
void HtmlComputed_freeState(HtmlWidget *w);
void HtmlComputed_free(HtmlNode *node);
Tk_Font HtmlComputed_font(HtmlWidget *w, const HtmlComputed *c);
std::string HtmlComputed_text(const HtmlComputed *c, int property);
/* Precedence of two rules: <0, 0 or >0. */
int HtmlCssRule_compare(const HtmlCssRule *a, const HtmlCssRule *b);

#endif /* JOVHTML_HTMLCOMPUTED_H */
