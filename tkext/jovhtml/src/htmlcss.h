/*
 * htmlcss.h -- the widget's CSS engine as far as parsing goes: property and
 * keyword ids, the two tokenizers and CSS values, style-sheet parsing into
 * rules, selectors with matching, and the style-sheet set. The cascade into
 * computed values belongs to the style code.
 */
#ifndef JOVHTML_HTMLCSS_H
#define JOVHTML_HTMLCSS_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "htmlcssids.inc"

/* ---- property and keyword tables ---- */
int HtmlCss_lookupProperty(const char *text, int length);
int HtmlCss_lookupKeyword(const char *text, int length);
const char *HtmlCss_propertyName(int id);
const char *HtmlCss_keywordName(int id);
/* Keyword set of a property, initial value first, 0-terminated. */
const unsigned char *HtmlStyle_enumKeywords(int property);

/* ---- tokens ---- */
enum : int {
    CT_SPACE = 0, CT_LP = 1, CT_RP = 2, CT_RRP = 3, CT_LSP = 4, CT_RSP = 5, CT_SEMICOLON = 6, CT_COMMA = 7,
    CT_COLON = 8, CT_PLUS = 9, CT_DOT = 10, CT_HASH = 11, CT_EQUALS = 12, CT_TILDE = 13, CT_PIPE = 14,
    CT_AT = 15, CT_BANG = 16, CT_STRING = 17, CT_LRP = 18, CT_GT = 19, CT_STAR = 20, CT_SLASH = 21,
    CT_IDENT = 22, CT_FUNCTION = 23, CT_SGML_OPEN = 24, CT_SGML_CLOSE = 25, CT_BAD = 26, CT_EOF = 27,
};

struct HtmlCssToken {
    int code;
    int start;
    int length;
};

struct HtmlCssTokenizer {
    std::string_view text;
    int offset = 0;
    HtmlCssToken token{CT_EOF, 0, 0};
    /* Returns 1 at the end of input (token CT_EOF), else 0. */
    int next();
};

/* Next component of a value: start and length, false at the end. */
bool HtmlCss_nextValueComponent(std::string_view text, int *start, int *length);
/* Next comma-separated argument (one leading comma skipped). */
bool HtmlCss_nextArgument(std::string_view text, int *start, int *length);
/* Trims, drops quotes and resolves escapes. */
std::string HtmlCss_dequote(std::string_view text);

/* ---- values ---- */
enum : int {
    CSS_TYPE_EM = 1, CSS_TYPE_PX = 2, CSS_TYPE_PT = 3, CSS_TYPE_PC = 4, CSS_TYPE_EX = 5, CSS_TYPE_CENTIMETER = 6,
    CSS_TYPE_INCH = 7, CSS_TYPE_MILLIMETER = 8, CSS_TYPE_PERCENT = 9, CSS_TYPE_FLOAT = 10, CSS_TYPE_STRING = 11,
    CSS_TYPE_TCL = 12, CSS_TYPE_URL = 13, CSS_TYPE_ATTR = 14, CSS_TYPE_COUNTER = 15, CSS_TYPE_COUNTERS = 16,
    CSS_TYPE_RGB = 17, CSS_TYPE_RGBA = 18, CSS_TYPE_CALC = 31, CSS_TYPE_OTHER = 32, CSS_TYPE_LIST = 33,
};

struct HtmlCssValue {
    int type = CSS_TYPE_OTHER;
    double number = 0.0;
    std::string text;
    std::vector<HtmlCssValue *> list;
};

/* What the value tokenizer needs of a parse: -urlcmd and the origin. */
struct HtmlCssValueContext {
    bool agent = false;                                   /* tcl() allowed */
    std::function<bool(const std::string &, std::string *)> url; /* false: drop */
    bool quirks = false;
    /* Chooses one installed family from a CSS family list (empty: none). */
    std::function<std::string(const std::string &)> family;
};

/* A value, or null for a rejected one (tcl() outside the agent sheet, a
 * failing -urlcmd, a non-finite or out-of-range number). */
HtmlCssValue *HtmlCss_tokenizeValue(const HtmlCssValueContext *context, std::string_view text);
HtmlCssValue *HtmlCss_copyValue(const HtmlCssValue *value);
void HtmlCss_freeValue(HtmlCssValue *value);
/* Printable text of a value for the reports. */
std::string HtmlCss_valueText(const HtmlCssValue *value);
bool HtmlCss_isKeyword(const HtmlCssValue *value);
bool HtmlCss_isLength(const HtmlCssValue *value);

/* ---- property sets ---- */
struct HtmlCssProperty {
    int id;
    HtmlCssValue *value; /* may be null: set without a value */
};
struct HtmlCssPropertySet {
    std::vector<HtmlCssProperty> entries;
    ~HtmlCssPropertySet();
};

/* ---- selectors ---- */
enum : int {
    CSS_SELECTORCHAIN_DESCENDANT = 1, CSS_SELECTORCHAIN_CHILD = 2, CSS_SELECTORCHAIN_ADJACENT = 3,
    CSS_SELECTOR_UNIVERSAL = 4, CSS_SELECTOR_TYPE = 5, CSS_SELECTOR_ATTR = 7, CSS_SELECTOR_ATTRVALUE = 8,
    CSS_SELECTOR_ATTRLISTVALUE = 9, CSS_SELECTOR_ATTRHYPHEN = 10, CSS_PSEUDOCLASS_LANG = 11,
    CSS_PSEUDOCLASS_FIRSTCHILD = 12, CSS_PSEUDOCLASS_LASTCHILD = 13, CSS_PSEUDOCLASS_LINK = 14,
    CSS_PSEUDOCLASS_VISITED = 15, CSS_PSEUDOCLASS_ACTIVE = 16, CSS_PSEUDOCLASS_HOVER = 17,
    CSS_PSEUDOCLASS_FOCUS = 18, CSS_PSEUDOELEMENT_FIRSTLINE = 19, CSS_PSEUDOELEMENT_FIRSTLETTER = 20,
    CSS_PSEUDOELEMENT_BEFORE = 21, CSS_PSEUDOELEMENT_AFTER = 22, CSS_SELECTOR_CLASS = 34, CSS_SELECTOR_ID = 35,
};

struct HtmlCssSelector {
    bool dynamic = false;
    int code = 0;
    std::string attribute;
    std::string value;
    HtmlCssSelector *left = nullptr;
};

void HtmlCssSelector_free(HtmlCssSelector *selector);
int HtmlCssSelector_specificity(const HtmlCssSelector *selector);
std::string HtmlCssSelector_toString(const HtmlCssSelector *selector);

#endif /* JOVHTML_HTMLCSS_H */
