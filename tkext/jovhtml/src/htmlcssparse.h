/*
 * htmlcssparse.h -- the style-sheet set and the parse that fills it: rules
 * with their priorities, the parse request, and declaration expansion.
 * No Tcl: the widget passes its scripts in as callbacks.
 */
#ifndef JOVHTML_HTMLCSSPARSE_H
#define JOVHTML_HTMLCSSPARSE_H

#include <map>

#include "htmlcss.h"

struct HtmlCssPriority {
    int origin = 0; /* 1 agent, 2 user, 3 author */
    bool important = false;
    std::string id;
    int number = 0;
};

struct HtmlCssRule {
    HtmlCssPriority *priority = nullptr;
    int specificity = 0;
    int sequence = 0;
    HtmlCssSelector *selector = nullptr;
    HtmlCssPropertySet *set = nullptr;
    bool ownSelector = false;
    bool ownSet = false;
};

/* The rules of a widget (or of one search or style attribute), each list in
 * descending precedence. */
struct HtmlStyleSheet {
    std::vector<HtmlCssPriority *> priorities;
    std::vector<HtmlCssRule *> universal, before, after;
    std::map<std::string, std::vector<HtmlCssRule *>> byTag, byClass, byId;
    ~HtmlStyleSheet();
    std::vector<HtmlCssRule *> allRules() const;
    /* Files a rule by its key (keyed false: the universal list). */
    void file(HtmlCssRule *rule, bool keyed);
};

struct HtmlCssParseRequest {
    std::string_view text;
    bool declarationList = false;
    int origin = 0; /* 0: style attribute or search */
    bool hasId = false;
    std::string sheetId;
    bool quirks = false;
    HtmlStyleSheet *sheet = nullptr;
    /* -urlcmd: false drops the value; -importcmd: fetches a sheet. */
    std::function<bool(const std::string &, std::string *)> url;
    std::function<void(const std::string &)> import;
    std::vector<int> *errors = nullptr; /* skipped ranges: offset, length */
    std::function<std::string(const std::string &)> family;
};

void HtmlCss_parseText(HtmlCssParseRequest &request);

/* Expands one declaration into longhand entries; false drops it. */
bool HtmlCss_expandDeclaration(const HtmlCssValueContext *context, const HtmlCssValueContext *plain, int id,
                               std::string_view value, std::vector<HtmlCssProperty> &out);
HtmlCssValue *HtmlStyle_familyValue(const HtmlCssValueContext *context, const std::string &families);

#endif /* JOVHTML_HTMLCSSPARSE_H */
