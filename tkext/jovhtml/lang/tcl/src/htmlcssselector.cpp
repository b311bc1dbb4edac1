/*
 * htmlcssselector.cpp -- selector chains: matching against document nodes,
 * specificity, text forms, and the search subcommand with its cache.
 */
#include <ctype.h>
#include <string.h>

#include "html.h"
#include "htmlcss.h"
#include "htmlcssparse.h"
#include "htmlstyle.h"
#include "htmlstylefilter.h"

namespace {

// Tests selector chains against document nodes and answers the widget's search command. A chain is
// read from its rightmost part through the left links: simple parts test the current node,
// combinators first move to another node. The search wraps the selector text in a dummy rule,
// parses it into a temporary sheet, walks the tree in document order and collects the nodes that
// match. Whole-document results are stored in the widget's style state by selector text, so asking
// for the count and then for single indexes costs one walk.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Names are compared exactly, and the first pair with the name wins. Null means the attribute is
// absent; an attribute with an empty value still gives a pointer. The pointer leads into the
// node's own list, so it must not be kept across a change of the attributes.
const std::string *attributeOf(const HtmlNode *node, const std::string &name)
{
    for (const auto &pair : node->attributes) {
        if (pair.first == name) return &pair.second;
    }
    return nullptr;
}

// Serves both class selectors and list-valued attribute selectors, so both ignore ASCII case.
bool hasWord(std::string_view list, std::string_view word)
{
    return HtmlStyle_forEachClassWord(list, [word](std::string_view w) { return equalNoCase(w, word); });
}

// True for a text node without a Text token, such as one holding just white space. The sibling
// tests look through these nodes, so line breaks between tags do not separate elements.
bool isEmptyText(const HtmlNode *n)
{
    if (!n->isText()) return false;
    for (const HtmlTextToken &t : n->tokens) {
        if (t.kind == HtmlTokenKind::Text) return false;
    }
    return true;
}

bool isGenerated(const HtmlNode *node)
{
    const HtmlNode *p = node->parent;
    return p != nullptr && (p->before == node || p->after == node);
}

// Each pass of the loop handles one part; `continue` goes on to the part at its left, and running
// out of parts is a match. For `ul > li` the node is tested as li, CHILD moves to its parent, and
// that is tested as ul. With dynamicTrue the :active, :hover and :focus parts count as met.
bool matchFrom(const HtmlCssSelector *s, const HtmlNode *node, bool dynamicTrue)
{
    for (; s != nullptr; s = s->left) {
        if (node == nullptr) return false;
        bool text = node->isText();
        switch (s->code) {
        case CSS_SELECTORCHAIN_DESCENDANT:
            // Every ancestor is tried with the whole rest of the chain, since the nearest fit may
            // fail further left. For `div > p b`, a b inside two nested p elements needs the outer
            // p, whose parent is the div. The recursive call settles the rest, so the loop over
            // parts ends here either way.
            for (const HtmlNode *a = node->parent; a != nullptr; a = a->parent) {
                if (matchFrom(s->left, a, dynamicTrue)) return true;
            }
            return false;
        case CSS_SELECTORCHAIN_CHILD:
            node = node->parent;
            if (node == nullptr) return false;
            continue;
        case CSS_SELECTORCHAIN_ADJACENT: {
            const HtmlNode *p = node->parent;
            // A :before or :after node has a parent but need not be among its children; the loop
            // below would then run to the end and take the last child as the previous sibling.
            if (p == nullptr || isGenerated(node)) return false;
            const HtmlNode *prev = nullptr;
            for (const HtmlNode *c : p->children) {
                if (c == node) break;
                // Text with content does become the previous sibling, so `h1 + p` fails when words
                // stand between the two, while white space there does no harm.
                if (!isEmptyText(c)) prev = c;
            }
            if (prev == nullptr) return false;
            node = prev;
            continue;
        }
        case CSS_SELECTOR_UNIVERSAL:
        case CSS_PSEUDOELEMENT_FIRSTLINE:
        case CSS_PSEUDOELEMENT_FIRSTLETTER:
        case CSS_PSEUDOELEMENT_BEFORE:
        case CSS_PSEUDOELEMENT_AFTER:
            if (text && (s->code == CSS_PSEUDOELEMENT_FIRSTLINE || s->code == CSS_PSEUDOELEMENT_FIRSTLETTER)) {
                return false;
            }
            continue;
        case CSS_SELECTOR_TYPE:
            // Unlike attribute, class and id values, the type name is compared with its case.
            if (text || node->name == nullptr || s->value != node->name) return false;
            continue;
        case CSS_SELECTOR_ATTR:
        case CSS_SELECTOR_ATTRVALUE:
        case CSS_SELECTOR_ATTRLISTVALUE:
        case CSS_SELECTOR_ATTRHYPHEN: {
            if (text) return false;
            const std::string *v = attributeOf(node, s->attribute);
            // A plain attribute test needs no more than presence, so an empty value passes it.
            if (v == nullptr) return false;
            if (s->code == CSS_SELECTOR_ATTRVALUE && !equalNoCase(*v, s->value)) return false;
            if (s->code == CSS_SELECTOR_ATTRLISTVALUE && !hasWord(*v, s->value)) return false;
            if (s->code == CSS_SELECTOR_ATTRHYPHEN) {
                // Accepts the value itself or the value followed by a hyphen. With `en`, "en-US"
                // passes because its character 2 is '-' and its first two characters are equal;
                // "english" has 'g' there and fails. The size test comes first and keeps the index
                // in range.
                bool ok = equalNoCase(*v, s->value) ||
                          (v->size() > s->value.size() && (*v)[s->value.size()] == '-' &&
                           equalNoCase(std::string_view(*v).substr(0, s->value.size()), s->value));
                if (!ok) return false;
            }
            continue;
        }
        case CSS_PSEUDOCLASS_FIRSTCHILD:
        case CSS_PSEUDOCLASS_LASTCHILD: {
            const HtmlNode *p = node->parent;
            if (p == nullptr) return false;
            const auto &c = p->children;
            size_t i = 0;
            while (i < c.size() && c[i] != node) i++;
            // The node is not in its parent's child list, so it has no position to judge.
            if (i == c.size()) return false;
            if (s->code == CSS_PSEUDOCLASS_FIRSTCHILD) {
                for (size_t k = 0; k < i; k++) {
                    if (!isEmptyText(c[k])) return false;
                }
            } else {
                for (size_t k = i + 1; k < c.size(); k++) {
                    if (!isEmptyText(c[k])) return false;
                }
            }
            continue;
        }
        case CSS_PSEUDOCLASS_LINK:
            if (text || !(node->dynamicFlags & HTML_DYNAMIC_LINK)) return false;
            continue;
        case CSS_PSEUDOCLASS_VISITED:
            if (text || !(node->dynamicFlags & HTML_DYNAMIC_VISITED)) return false;
            continue;
        case CSS_PSEUDOCLASS_ACTIVE:
        case CSS_PSEUDOCLASS_HOVER:
        case CSS_PSEUDOCLASS_FOCUS: {
            // This precedes the text test, so text nodes pass too; :link and :visited still depend
            // on the node's flags.
            if (dynamicTrue) continue;
            unsigned char bit = s->code == CSS_PSEUDOCLASS_ACTIVE ? HTML_DYNAMIC_ACTIVE
                                : s->code == CSS_PSEUDOCLASS_HOVER ? HTML_DYNAMIC_HOVER
                                                                   : HTML_DYNAMIC_FOCUS;
            if (text || !(node->dynamicFlags & bit)) return false;
            continue;
        }
        case CSS_SELECTOR_CLASS: {
            if (text) return false;
            const std::string *v = attributeOf(node, "class");
            if (v == nullptr || !hasWord(*v, s->value)) return false;
            continue;
        }
        case CSS_SELECTOR_ID: {
            if (text) return false;
            const std::string *v = attributeOf(node, "id");
            if (v == nullptr || !equalNoCase(*v, s->value)) return false;
            continue;
        }
        default:
            return false;
        }
    }
    return true;
}

} // namespace

bool HtmlCssSelector_matches(const HtmlCssSelector *selector, const HtmlNode *node, bool dynamicTrue)
{
    return matchFrom(selector, node, dynamicTrue);
}

/* ---- search ---- */

namespace {

// Visits in preorder, which gives document order. The skipped node is left out of the result, but
// its descendants are searched.
void collectMatches(HtmlNode *node, HtmlNode *skip, const std::vector<HtmlCssRule *> &rules,
                    std::vector<HtmlNode *> &out)
{
    if (node->isText()) return;
    if (node != skip) {
        for (const HtmlCssRule *r : rules) {
            if (HtmlCssSelector_matches(r->selector, node, false)) {
                out.push_back(node);
                // A node fitting several rules, as with `h1, .title`, is listed once.
                break;
            }
        }
    }
    for (HtmlNode *c : node->children) collectMatches(c, skip, rules, out);
}

} // namespace

int HtmlWidget_cmdSearch(HtmlWidget *w, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *interp = w->interp;
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "CSS-SELECTOR ?OPTIONS?");
        return TCL_ERROR;
    }
    HtmlNode *root = nullptr;
    bool useRoot = false;
    bool length = false;
    bool haveIndex = false;
    int index = 0;
    for (int i = 3; i < objc; i++) {
        const char *opt = Tcl_GetString(objv[i]);
        if (strcmp(opt, "-length") == 0) {
            length = true;
            continue;
        }
        if (strcmp(opt, "-root") == 0 || strcmp(opt, "-index") == 0) {
            if (i + 1 >= objc) {
                Tcl_SetObjResult(interp, Tcl_ObjPrintf("option requires an argument: %s", opt));
                return TCL_ERROR;
            }
            // Just -root and -index get here, so the second character tells them apart.
            if (opt[1] == 'r') {
                useRoot = true;
                /* An empty root is the whole document; a name that is no
                 * node is an error, not a search of the whole document. */
                if (Tcl_GetCharLength(objv[i + 1]) > 0) {
                    root = HtmlWidget_nodeFromName(w, objv[i + 1]);
                    if (root == nullptr) return TCL_ERROR;
                }
            } else {
                if (Tcl_GetIntFromObj(interp, objv[i + 1], &index) != TCL_OK) return TCL_ERROR;
                haveIndex = true;
            }
            i++;
            continue;
        }
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("bad option \"%s\": must be -index, -length or -root", opt));
        return TCL_ERROR;
    }
    if (length && haveIndex) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("options -length and -index are mutually exclusive", -1));
        return TCL_ERROR;
    }
    std::string selectorText = Tcl_GetString(objv[2]);
    std::vector<HtmlNode *> matches;
    HtmlStyleState *state = HtmlStyle_state(w);
    auto cached = state->searchCache.find(selectorText);
    // Any use of -root, even with an empty name, neither reads nor fills the cache. Entries hold
    // plain node pointers and must not outlive the nodes.
    if (!useRoot && cached != state->searchCache.end()) {
        matches = cached->second;
    } else {
        HtmlStyleSheet sheet;
        // The parser reads rules, not bare selectors: `h1` becomes `h1 {width:0}`. The declaration
        // is never applied; no resulting rule means a bad selector.
        std::string text = selectorText + " {width:0}";
        HtmlCssParseRequest request;
        request.text = text;
        request.sheet = &sheet;
        request.quirks = w->options.mode == 0;
        HtmlCss_parseText(request);
        std::vector<HtmlCssRule *> rules = sheet.allRules();
        if (rules.empty()) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("Bad css selector: \"%s\"", selectorText.c_str()));
            return TCL_ERROR;
        }
        // Counts tree walks; cache hits and rejected selectors leave it alone.
        state->searchRuns++;
        HtmlNode *start = useRoot && root != nullptr ? root : w->root;
        if (start != nullptr) {
            // A given root is passed as the node to skip, so just its descendants are reported.
            collectMatches(start, useRoot && root != nullptr ? root : nullptr, rules, matches);
        }
        if (!useRoot) state->searchCache[selectorText] = matches;
    }
    if (length) {
        Tcl_SetObjResult(interp, Tcl_NewIntObj((int)matches.size()));
        return TCL_OK;
    }
    if (haveIndex) {
        if (index >= 0 && index < (int)matches.size()) {
            Tcl_Obj *cmd = HtmlNode_command(w, matches[(size_t)index]);
            if (cmd != nullptr) Tcl_SetObjResult(interp, cmd);
        } else {
            // An index out of range is no error: with three matches, 3 or -1 gives an empty
            // result.
            Tcl_ResetResult(interp);
        }
        return TCL_OK;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (HtmlNode *n : matches) {
        Tcl_Obj *cmd = HtmlNode_command(w, n);
        // Nodes without a command are passed over, so the list can be shorter than the count from
        // -length.
        if (cmd != nullptr) Tcl_ListObjAppendElement(nullptr, list, cmd);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}
