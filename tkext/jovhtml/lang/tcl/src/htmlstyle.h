/*
 * htmlstyle.h -- the widget's style state: its style-sheet set, the cache of
 * search results and parsed style attributes, and the calls that add sheets
 * and report on them.
 */
#ifndef JOVHTML_HTMLSTYLE_H
#define JOVHTML_HTMLSTYLE_H

#include <map>

#include "html.h"
#include "htmlcssparse.h"

struct HtmlStyleState {
    HtmlStyleSheet *sheet = nullptr;
    std::map<std::string, std::vector<HtmlNode *>> searchCache;
    int searchRuns = 0;
    /* A parse runs scripts (-urlcmd, -importcmd) that may reset or destroy
     * the widget: sheets dropped meanwhile wait here until it ends. */
    int busy = 0;
    bool destroyPending = false;
    std::vector<HtmlStyleSheet *> retired;
    /* Installed font families (lower case) and the generic substitutes. */
    bool familiesLoaded = false;
    std::map<std::string, std::string> families;
};

HtmlStyleState *HtmlStyle_state(HtmlWidget *w);
void HtmlStyle_init(HtmlWidget *w);
void HtmlStyle_destroy(HtmlWidget *w);
bool HtmlCssSelector_matches(const HtmlCssSelector *selector, const HtmlNode *node, bool dynamicTrue);
/* One family for a CSS family list: the first installed or generic one,
 * else Helvetica. */
std::string HtmlStyle_chooseFamily(HtmlWidget *w, const std::string &list);
/* The parsed style attribute of an element (parsed on first use). */
HtmlCssPropertySet *HtmlStyle_inlineStyle(HtmlWidget *w, HtmlNode *node);

#endif /* JOVHTML_HTMLSTYLE_H */
