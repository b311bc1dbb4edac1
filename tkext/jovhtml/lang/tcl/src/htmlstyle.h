/*
 * htmlstyle.h -- the widget's style state: its style-sheet set, the cache of
 * search results and parsed style attributes, and the calls that add sheets
 * and report on them.
 */
#ifndef JOVHTML_HTMLSTYLE_H
#define JOVHTML_HTMLSTYLE_H

#include <map>
#include <memory>

#include "html.h"
#include "htmlcssparse.h"
#include "htmlstylefilter.h"

struct HtmlStyleState {
    HtmlStyleSheet *sheet = nullptr;
    /* The sheet's rules filed with their keys: made by the first style pass
     * after the sheet changed (HtmlStyle_ruleIndex), dropped on a change. */
    std::unique_ptr<HtmlRuleIndex> index;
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
/* The rule index of the widget's sheet (made when missing); null when the
 * widget has no sheet. Valid until the sheet changes. */
const HtmlRuleIndex *HtmlStyle_ruleIndex(HtmlWidget *w);
/* The parsed style attribute of an element (parsed on first use). */
HtmlCssPropertySet *HtmlStyle_inlineStyle(HtmlWidget *w, HtmlNode *node);

#endif /* JOVHTML_HTMLSTYLE_H */
