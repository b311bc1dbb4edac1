/*
 * htmlrestyle.cpp -- restyle marks: what an edit asks the next style pass
 * to compute again. A broad request (`_relayout`, parsing, tree edits)
 * covers an element, its later siblings and their subtrees; an attribute
 * change covers the element, and its subtree or later siblings only when
 * some rule tests that attribute (or class word, or id) on an ancestor or
 * an earlier sibling of the element it styles. Elements whose style read a
 * script or another element's attributes are restyled as a broad request
 * would have. The pass walks only into marked subtrees.
 */
#include "htmlrestyle.h"

#include <string.h>

#include "htmlcomputed.h"
#include "htmlengine.h"
#include "htmlstyle.h"
#include "htmlstylefilter.h"

void HtmlRestyle_mark(HtmlNode *node, unsigned char marks)
{
    if (node == nullptr || node->isText()) return;
    node->styleFlags |= marks;
    /* Always up to the root: a subtree moved under another parent may carry
     * a mark its new ancestors do not know of. */
    for (HtmlNode *p = node->parent; p != nullptr; p = p->parent) p->styleFlags |= HTML_STYLE_DESCENDANT;
}

void HtmlRestyle_markFrom(HtmlNode *start)
{
    if (start == nullptr || start->isText()) return;
    HtmlNode *parent = start->parent;
    if (parent == nullptr || parent->before == start || parent->after == start) {
        HtmlRestyle_mark(start, HTML_STYLE_SELF | HTML_STYLE_SUBTREE);
        return;
    }
    bool after = false;
    for (HtmlNode *c : parent->children) {
        if (c == start) after = true;
        if (after && !c->isText()) c->styleFlags |= HTML_STYLE_SELF | HTML_STYLE_SUBTREE;
    }
    HtmlRestyle_mark(parent, 0);
    parent->styleFlags |= HTML_STYLE_DESCENDANT;
}

bool HtmlRestyle_pending(const HtmlNode *root)
{
    return root != nullptr && (root->styleFlags & (HTML_STYLE_SELF | HTML_STYLE_SUBTREE | HTML_STYLE_DESCENDANT));
}

void HtmlRestyle_nodeKeys(const HtmlNode *node, std::vector<uint32_t> &keys)
{
    keys.clear();
    if (node->isText()) return;
    if (node->name != nullptr) keys.push_back(HtmlStyleKey_hash(HtmlStyleKeyKind::Tag, node->name));
    for (const auto &[name, value] : node->attributes) {
        if (name == "id") {
            keys.push_back(HtmlStyleKey_hash(HtmlStyleKeyKind::Id, value));
        } else if (name == "class") {
            HtmlStyle_forEachClassWord(value, [&keys](std::string_view word) {
                keys.push_back(HtmlStyleKey_hash(HtmlStyleKeyKind::Class, word));
                return false;
            });
        }
    }
}

namespace {

/* Marks the elements under node (node included) whose last style read a
 * script or another element's attributes. */
void markScripted(HtmlNode *node)
{
    if (node->isText()) return;
    if (node->styleFlags & HTML_STYLE_SCRIPTED) HtmlRestyle_mark(node, HTML_STYLE_SELF);
    for (HtmlNode *c : node->children) markScripted(c);
}

} // namespace

void HtmlEngine_attributeChanged(HtmlWidget *w, HtmlNode *node, const char *name, const std::string *oldValue)
{
    HtmlEngine_takeSnapshot(w);
    HtmlEngine_dropTextMap(w);
    HtmlEngine_dropSearchCache(w);
    if (node->isText() || HtmlNode_isOrphan(node)) return;
    const std::string *newValue = nullptr;
    for (const auto &pair : node->attributes) {
        if (pair.first == name) {
            newValue = &pair.second;
            break;
        }
    }
    const HtmlRuleIndex *index = HtmlStyle_ruleIndex(w);
    unsigned reach = index != nullptr ? index->attributeChange(name, oldValue, newValue) : 0;
    HtmlRestyle_mark(node, HTML_STYLE_SELF | ((reach & HTML_ATTRIBUTE_DESCENDANTS) ? HTML_STYLE_SUBTREE : 0));
    HtmlNode *parent = node->parent;
    bool scripted = w->computed != nullptr && w->computed->scriptedStyles;
    if (parent != nullptr && ((reach & HTML_ATTRIBUTE_SIBLINGS) || scripted)) {
        bool after = false;
        for (HtmlNode *c : parent->children) {
            if (after && (reach & HTML_ATTRIBUTE_SIBLINGS)) HtmlRestyle_mark(c, HTML_STYLE_SELF | HTML_STYLE_SUBTREE);
            if (after && scripted) markScripted(c);
            if (c == node) after = true;
        }
    }
    if (scripted) markScripted(node);
    HtmlWidget_setFlags(w, HTML_RESTYLE);
}
