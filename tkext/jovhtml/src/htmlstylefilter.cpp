/*
 * htmlstylefilter.cpp -- rule keys, the ancestor Bloom filter and the rule
 * index of a style sheet. Matching itself stays with the selector code;
 * this only answers "surely not" early and says which edits reach which
 * elements.
 */
#include "htmlstylefilter.h"

#include <string.h>

#include <algorithm>
#include <iterator>

namespace {

// Only A to Z change. Other bytes, including those of multibyte UTF-8 characters, pass through
// whatever the locale.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = lowerAscii(c);
    return out;
}

/* Where a compound stands relative to the element a rule styles. */
enum class Position { Subject, Ancestor, Sibling };

} // namespace

// The kind is mixed into the seed, so a class and an id of the same name get different keys. Ids
// and classes are folded to lower case, so "Nav" and "nav" share a key; at worst that lets through
// a rule that full matching then refuses. Tag names are hashed as given, so both sides must spell
// them in the same case.
uint32_t HtmlStyleKey_hash(HtmlStyleKeyKind kind, std::string_view text)
{
    bool fold = kind != HtmlStyleKeyKind::Tag;
    uint32_t h = 2166136261u ^ ((uint32_t)kind * 0x9e3779b9u);
    for (char c : text) {
        h ^= (unsigned char)(fold ? lowerAscii(c) : c);
        h *= 16777619u;
    }
    /* FNV alone leaves the low bits poorly mixed for short names; the two
     * filter probes take bits 0-11 and 12-23. */
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    // 0 is reserved for an unused key slot: push skips it and HtmlRuleList::finish reads it as "no
    // key".
    return h != 0 ? h : 1;
}

// Walks the chain from the subject leftwards and collects names that must occur on some ancestor.
// For "div.x p" the class x comes first and the tag div second, if there is room. Names beyond
// HTML_RULE_KEYS are dropped, which only makes the test less strict.
void HtmlStyleKey_ancestorKeys(const HtmlCssSelector *selector, uint32_t keys[HTML_RULE_KEYS])
{
    std::fill(keys, keys + HTML_RULE_KEYS, 0u);
    uint32_t strong[HTML_RULE_KEYS], tags[HTML_RULE_KEYS];
    int nStrong = 0, nTags = 0;
    bool ancestor = false; /* the compound being read is an ancestor */
    for (const HtmlCssSelector *s = selector; s != nullptr; s = s->left) {
        switch (s->code) {
        case CSS_SELECTORCHAIN_DESCENDANT:
        case CSS_SELECTORCHAIN_CHILD: ancestor = true; continue;
        // The compound left of an adjacent combinator is a sibling, so its names need not be on
        // any ancestor; requiring them would reject elements that match. In "div p + span" p is
        // skipped, but div counts again, since siblings share their ancestors.
        case CSS_SELECTORCHAIN_ADJACENT: ancestor = false; continue;
        default: break;
        }
        if (!ancestor) continue;
        if ((s->code == CSS_SELECTOR_ID || s->code == CSS_SELECTOR_CLASS) && nStrong < HTML_RULE_KEYS) {
            strong[nStrong++] = HtmlStyleKey_hash(
                s->code == CSS_SELECTOR_ID ? HtmlStyleKeyKind::Id : HtmlStyleKeyKind::Class, s->value);
        } else if (s->code == CSS_SELECTOR_TYPE && nTags < HTML_RULE_KEYS) {
            tags[nTags++] = HtmlStyleKey_hash(HtmlStyleKeyKind::Tag, s->value);
        }
    }
    // Ids and classes go before tags because finish files a rule under keys[0] alone, and a rarer
    // name makes a shorter list there.
    int n = 0;
    for (int i = 0; i < nStrong && n < HTML_RULE_KEYS; i++) keys[n++] = strong[i];
    for (int i = 0; i < nTags && n < HTML_RULE_KEYS; i++) keys[n++] = tags[i];
}

HtmlAncestorFilter::HtmlAncestorFilter()
{
    memset(counts_, 0, sizeof counts_);
}

// Opens a level even when no key is given, so every push needs exactly one pop, in reverse order.
void HtmlAncestorFilter::push(const uint32_t *keys, size_t n)
{
    levels_.push_back(keys_.size());
    for (size_t i = 0; i < n; i++) {
        uint32_t k = keys[i];
        if (k == 0) continue;
        keys_.push_back(k);
        for (uint32_t slot : {k & MASK, (k >> 12) & MASK}) {
            // A count that reaches 255 sticks there, and pop leaves it alone. The slot then stays
            // set, which can cost a needless match but cannot hide a key that is present.
            if (counts_[slot] != 255) counts_[slot]++;
        }
    }
}

// Takes back the keys recorded since the last push, visiting the same two slots for each. If both
// probes of a key fall on one slot, it was counted twice and is lowered twice.
void HtmlAncestorFilter::pop()
{
    if (levels_.empty()) return;
    size_t start = levels_.back();
    levels_.pop_back();
    for (size_t i = start; i < keys_.size(); i++) {
        uint32_t k = keys_[i];
        for (uint32_t slot : {k & MASK, (k >> 12) & MASK}) {
            /* A saturated count no longer knows how many keys it holds. */
            if (counts_[slot] != 255) counts_[slot]--;
        }
    }
    keys_.resize(start);
}

/* ---- the rule index ---- */

namespace {

// True when a declared value comes from a script or from an attribute of the element, so the
// rule's values can differ between elements it matches.
bool readsElementOrScript(const HtmlCssRule *rule)
{
    if (rule->set == nullptr) return false;
    for (const HtmlCssProperty &p : rule->set->entries) {
        if (p.value != nullptr && (p.value->type == CSS_TYPE_TCL || p.value->type == CSS_TYPE_ATTR)) return true;
    }
    return false;
}

} // namespace

void HtmlRuleIndex::add(HtmlRuleList &list, const HtmlCssRule *rule)
{
    HtmlRuleRef ref{};
    // The index keeps pointers to the sheet's rules, so the sheet must outlive it.
    ref.rule = rule;
    HtmlStyleKey_ancestorKeys(rule->selector, ref.keys);
    ref.nodeDependent = readsElementOrScript(rule);
    list.add(ref);
    noteDependencies(rule->selector);
}

// Records which names, when edited on one element, can change the match of another. The nearest
// combinator to the right decides the set: in ".a .b + .c" b is noted for siblings and a for
// descendants, while c, the subject, is not noted.
void HtmlRuleIndex::noteDependencies(const HtmlCssSelector *selector)
{
    Position position = Position::Subject;
    for (const HtmlCssSelector *s = selector; s != nullptr; s = s->left) {
        switch (s->code) {
        case CSS_SELECTORCHAIN_DESCENDANT:
        case CSS_SELECTORCHAIN_CHILD: position = Position::Ancestor; continue;
        case CSS_SELECTORCHAIN_ADJACENT: position = Position::Sibling; continue;
        default: break;
        }
        if (position == Position::Subject) continue;
        bool up = position == Position::Ancestor;
        switch (s->code) {
        case CSS_SELECTOR_CLASS: (up ? ancestorClasses_ : siblingClasses_).insert(lowered(s->value)); break;
        case CSS_SELECTOR_ID: (up ? ancestorIds_ : siblingIds_).insert(lowered(s->value)); break;
        case CSS_SELECTOR_ATTR:
        case CSS_SELECTOR_ATTRVALUE:
        case CSS_SELECTOR_ATTRLISTVALUE:
        // Only the attribute's name is kept, not the value tested, so any edit of that attribute
        // counts as a possible change.
        case CSS_SELECTOR_ATTRHYPHEN: (up ? ancestorAttributes_ : siblingAttributes_).insert(s->attribute); break;
        default: break;
        }
    }
}

HtmlRuleIndex::HtmlRuleIndex(const HtmlStyleSheet &sheet)
{
    for (const HtmlCssRule *r : sheet.universal) add(universal_, r);
    for (const HtmlCssRule *r : sheet.before) add(before_, r);
    for (const HtmlCssRule *r : sheet.after) add(after_, r);
    for (const auto &[key, list] : sheet.byTag) {
        for (const HtmlCssRule *r : list) add(byTag_[key], r);
    }
    for (const auto &[key, list] : sheet.byClass) {
        for (const HtmlCssRule *r : list) add(byClass_[key], r);
    }
    for (const auto &[key, list] : sheet.byId) {
        for (const HtmlCssRule *r : list) add(byId_[key], r);
    }
    // Must come after all the adds, since the key tables hold positions in the completed lists.
    finish();
}

void HtmlRuleIndex::finish()
{
    for (HtmlRuleList *list : {&universal_, &before_, &after_}) list->finish();
    for (Table *t : {&byTag_, &byClass_, &byId_}) {
        for (auto &[key, list] : *t) list.finish();
    }
}

void HtmlRuleList::finish()
{
    /* Short lists are cheaper to test rule by rule. */
    constexpr size_t FILE_BY_KEY = 32;
    byKey_.clear();
    unkeyed_.clear();
    // With 31 rules both tables stay empty, which means "not filed" and not "no rules"; with 32
    // every rule is in exactly one of them.
    if (refs_.size() < FILE_BY_KEY) return;
    for (size_t i = 0; i < refs_.size(); i++) {
        uint32_t key = refs_[i].keys[0];
        // Unkeyed rules name no id, class or tag on an ancestor, so the filter can't exclude them.
        // Positions are added in ascending order, which keeps the rules' order within each list.
        if (key == 0) unkeyed_.push_back((uint32_t)i);
        else byKey_[key].push_back((uint32_t)i);
    }
}

unsigned HtmlRuleIndex::wordBits(const Words &ancestors, const Words &siblings, std::string_view word) const
{
    // Saves building the lowered copy when no selector could be concerned.
    if (ancestors.empty() && siblings.empty()) return 0;
    std::string key = lowered(word);
    unsigned bits = 0;
    if (ancestors.count(key)) bits |= HTML_ATTRIBUTE_DESCENDANTS;
    if (siblings.count(key)) bits |= HTML_ATTRIBUTE_SIBLINGS;
    return bits;
}

// Tells whether an edit may restyle the element's descendants, its siblings or both; 0 means
// neither. The element itself is not covered by the bits. A null value stands for an absent
// attribute.
unsigned HtmlRuleIndex::attributeChange(std::string_view name, const std::string *oldValue,
                                        const std::string *newValue) const
{
    unsigned bits = 0;
    if (ancestorAttributes_.count(name)) bits |= HTML_ATTRIBUTE_DESCENDANTS;
    if (siblingAttributes_.count(name)) bits |= HTML_ATTRIBUTE_SIBLINGS;
    if (name == "id") {
        // Both ids matter: rules naming the old one may stop matching and rules naming the new one
        // may start.
        for (const std::string *v : {oldValue, newValue}) {
            if (v != nullptr) bits |= wordBits(ancestorIds_, siblingIds_, *v);
        }
    } else if (name == "class" && (!ancestorClasses_.empty() || !siblingClasses_.empty())) {
        /* Only the words in one list and not the other change a match. */
        std::vector<std::string> before, after;
        auto collect = [](const std::string *v, std::vector<std::string> &out) {
            if (v == nullptr) return;
            HtmlStyle_forEachClassWord(*v, [&](std::string_view w) {
                out.push_back(lowered(w));
                return false;
            });
            // set_symmetric_difference needs both lists sorted, and lowering first makes an edit
            // of case alone no change. From "a B" to "b c" the lists are {a, b} and {b, c}, so
            // only a and c are looked up.
            std::sort(out.begin(), out.end());
        };
        collect(oldValue, before);
        collect(newValue, after);
        std::vector<std::string> changed;
        std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                      std::back_inserter(changed));
        for (const std::string &w : changed) bits |= wordBits(ancestorClasses_, siblingClasses_, w);
    }
    return bits;
}
