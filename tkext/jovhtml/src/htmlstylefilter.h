/*
 * htmlstylefilter.h -- what lets a restyle skip most of the work: the keys
 * (tag, class, id) that a rule needs on the ancestors of the element it
 * styles, a counting Bloom filter of the keys of the elements open during
 * the tree walk (so most rules are rejected without walking ancestors),
 * the rules filed by the key of their rightmost compound with those keys
 * beside them, and which attribute changes reach past the element that
 * changed (to its descendants or its later siblings). Pure code over the
 * style sheet; the style pass (htmlcomputed.cpp) feeds it the nodes.
 */
#ifndef JOVHTML_HTMLSTYLEFILTER_H
#define JOVHTML_HTMLSTYLEFILTER_H

#include <ctype.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "htmlcss.h"
#include "htmlcssparse.h"

/* Kinds of key: they hash apart, so a class "p" is not the tag p. */
enum class HtmlStyleKeyKind : uint32_t { Tag = 1, Class = 2, Id = 3 };

/* The hash of a key, never 0. Tags are hashed as written (type selectors
 * compare names exactly); classes and ids folded to ASCII lower case (their
 * selectors compare without case). */
uint32_t HtmlStyleKey_hash(HtmlStyleKeyKind kind, std::string_view text);

/* A rule keeps at most this many ancestor keys; more would reject little. */
constexpr int HTML_RULE_KEYS = 4;

/* Fills keys with up to HTML_RULE_KEYS keys that every element the
 * selector matches has on some ancestor (ids and classes first, then
 * tags), 0 in the unused slots. Only compounds left of a descendant or
 * child combinator are ancestors; one left of `+` is a sibling. */
void HtmlStyleKey_ancestorKeys(const HtmlCssSelector *selector, uint32_t keys[HTML_RULE_KEYS]);

/* Calls fn(word) for each word of a class attribute exactly as the class
 * selector splits it (blank-separated names, else CSS value components);
 * stops early when fn returns true, and then returns true. */
template <class F>
bool HtmlStyle_forEachClassWord(std::string_view list, F &&fn)
{
    bool simple = true;
    for (char ch : list) {
        unsigned char u = (unsigned char)ch;
        if (!(isalnum(u) || ch == '-' || ch == '_' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' ||
              ch == '\f')) {
            simple = false;
            break;
        }
    }
    if (simple) {
        size_t i = 0;
        while (i < list.size()) {
            while (i < list.size() && isspace((unsigned char)list[i])) i++;
            size_t j = i;
            while (j < list.size() && !isspace((unsigned char)list[j])) j++;
            if (j > i && fn(list.substr(i, j - i))) return true;
            i = j;
        }
        return false;
    }
    int start = 0, length = 0;
    size_t offset = 0;
    while (offset < list.size() && HtmlCss_nextValueComponent(list.substr(offset), &start, &length)) {
        if (fn(list.substr(offset + (size_t)start, (size_t)length))) return true;
        offset += (size_t)(start + length);
    }
    return false;
}

/* A counting Bloom filter of the keys of the open elements: one level per
 * element, pushed on the way down and popped on the way up. Counts that
 * reach 255 stay there (false positives only). */
class HtmlAncestorFilter {
public:
    HtmlAncestorFilter();
    /* Opens a level holding keys[0..n) (zeros are skipped). */
    void push(const uint32_t *keys, size_t n);
    /* Closes the last level; a call without an open level does nothing. */
    void pop();
    /* False when no open element has the key; true when one may have it. */
    bool mayContain(uint32_t key) const
    {
        return counts_[key & MASK] != 0 && counts_[(key >> 12) & MASK] != 0;
    }
    /* False when some of a rule's keys (0-terminated, HTML_RULE_KEYS at
     * most) is surely missing: the rule cannot match. */
    bool mayMatch(const uint32_t keys[HTML_RULE_KEYS]) const
    {
        for (int i = 0; i < HTML_RULE_KEYS && keys[i] != 0; i++) {
            if (!mayContain(keys[i])) return false;
        }
        return true;
    }
    size_t depth() const { return levels_.size(); }
    /* The keys of the open elements (with repeats), outermost first. */
    const std::vector<uint32_t> &keys() const { return keys_; }

private:
    static constexpr uint32_t MASK = 4095;
    unsigned char counts_[MASK + 1];
    std::vector<uint32_t> keys_;
    std::vector<size_t> levels_;
};

/* A rule with its ancestor keys and whether its values read the element or
 * a script (tcl(), attr()): such values are never shared between elements. */
struct HtmlRuleRef {
    const HtmlCssRule *rule;
    uint32_t keys[HTML_RULE_KEYS];
    bool nodeDependent;
};

/* One list of rules in the sheet's order. A long list also files its rules
 * by their first ancestor key, so that an element with few open ancestors
 * looks up the rules their keys name instead of testing every rule. */
class HtmlRuleList {
public:
    size_t size() const { return refs_.size(); }
    const HtmlRuleRef &operator[](size_t i) const { return refs_[i]; }
    void add(const HtmlRuleRef &ref) { refs_.push_back(ref); }
    /* Files the rules by key once the list is complete. */
    void finish();
    /* Calls fn(ref) in list order for each rule whose ancestor keys the
     * filter may hold (and only for those); scratch is working space. */
    template <class F>
    void forEachCandidate(const HtmlAncestorFilter &filter, std::vector<uint32_t> &scratch, F &&fn) const
    {
        const std::vector<uint32_t> &open = filter.keys();
        if (byKey_.empty() || open.size() * 4 > refs_.size()) {
            for (const HtmlRuleRef &ref : refs_) {
                if (filter.mayMatch(ref.keys)) fn(ref);
            }
            return;
        }
        scratch.clear();
        for (uint32_t key : open) {
            auto it = byKey_.find(key);
            if (it != byKey_.end()) scratch.insert(scratch.end(), it->second.begin(), it->second.end());
        }
        std::sort(scratch.begin(), scratch.end());
        scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
        /* Merge with the rules that have no ancestor key, in list order. */
        size_t a = 0, b = 0;
        while (a < scratch.size() || b < unkeyed_.size()) {
            uint32_t i = b >= unkeyed_.size() || (a < scratch.size() && scratch[a] < unkeyed_[b]) ? scratch[a++]
                                                                                               : unkeyed_[b++];
            if (filter.mayMatch(refs_[i].keys)) fn(refs_[i]);
        }
    }

private:
    std::vector<HtmlRuleRef> refs_;
    std::unordered_map<uint32_t, std::vector<uint32_t>> byKey_; /* positions by keys[0] */
    std::vector<uint32_t> unkeyed_;                              /* positions with no key */
};

/* What an attribute change asks beyond restyling the element itself. */
enum : unsigned {
    HTML_ATTRIBUTE_DESCENDANTS = 1, /* a rule tests it on an ancestor */
    HTML_ATTRIBUTE_SIBLINGS = 2,    /* a rule tests it on an earlier sibling */
};

/* The rules of a sheet filed as the sheet files them (universal, by tag,
 * by class, by id, :before, :after), each list in the sheet's order, with
 * the keys of every rule, and the classes, ids and attribute names that
 * rules test on elements other than the one they style. Built once per
 * version of the sheet; holds pointers into it. */
class HtmlRuleIndex {
public:
    explicit HtmlRuleIndex(const HtmlStyleSheet &sheet);
    const HtmlRuleList &universal() const { return universal_; }
    const HtmlRuleList &before() const { return before_; }
    const HtmlRuleList &after() const { return after_; }
    /* The list for a key (tag as written, class and id in lower case), or
     * null when no rule has it. */
    const HtmlRuleList *byTag(std::string_view tag) const { return find(byTag_, tag); }
    const HtmlRuleList *byClass(std::string_view lowered) const { return find(byClass_, lowered); }
    const HtmlRuleList *byId(std::string_view lowered) const { return find(byId_, lowered); }
    /* HTML_ATTRIBUTE_* bits for attribute name changing from oldValue to
     * newValue (null: absent). For class only the words that differ count,
     * for id the old and new values. */
    unsigned attributeChange(std::string_view name, const std::string *oldValue, const std::string *newValue) const;

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    using Table = std::unordered_map<std::string, HtmlRuleList, Hash, std::equal_to<>>;
    using Words = std::unordered_set<std::string, Hash, std::equal_to<>>;
    static const HtmlRuleList *find(const Table &t, std::string_view key)
    {
        auto it = t.find(key);
        return it == t.end() ? nullptr : &it->second;
    }
    void add(HtmlRuleList &list, const HtmlCssRule *rule);
    void finish();
    void noteDependencies(const HtmlCssSelector *selector);
    unsigned wordBits(const Words &ancestors, const Words &siblings, std::string_view word) const;

    HtmlRuleList universal_, before_, after_;
    Table byTag_, byClass_, byId_;
    Words ancestorClasses_, siblingClasses_, ancestorIds_, siblingIds_, ancestorAttributes_, siblingAttributes_;
};

#endif /* JOVHTML_HTMLSTYLEFILTER_H */
