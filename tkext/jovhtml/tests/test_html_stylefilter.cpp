// test_html_stylefilter.cpp -- the ancestor keys of rules, the counting
// Bloom filter of open elements, the rule lists filed by key (against a
// plain scan) and which attribute changes reach descendants or later
// siblings. Sheets are parsed by the widget's own CSS parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "htmlcssparse.h"
#include "htmlstylefilter.h"

namespace {

std::unique_ptr<HtmlStyleSheet> parse(const std::string &text)
{
    auto sheet = std::make_unique<HtmlStyleSheet>();
    HtmlCssParseRequest request;
    request.text = text;
    request.origin = 3;
    request.hasId = true;
    request.sheet = sheet.get();
    HtmlCss_parseText(request);
    return sheet;
}

/* The ancestor keys of the one rule of a sheet, as a set. */
std::set<uint32_t> keysOf(const std::string &selector)
{
    auto sheet = parse(selector + " {color:red}");
    std::vector<HtmlCssRule *> rules = sheet->allRules();
    EXPECT_EQ(rules.size(), 1u) << selector;
    uint32_t keys[HTML_RULE_KEYS];
    HtmlStyleKey_ancestorKeys(rules.at(0)->selector, keys);
    std::set<uint32_t> out;
    for (uint32_t k : keys) {
        if (k != 0) out.insert(k);
    }
    return out;
}

uint32_t tag(const char *t) { return HtmlStyleKey_hash(HtmlStyleKeyKind::Tag, t); }
uint32_t cls(const char *t) { return HtmlStyleKey_hash(HtmlStyleKeyKind::Class, t); }
uint32_t id(const char *t) { return HtmlStyleKey_hash(HtmlStyleKeyKind::Id, t); }

TEST(HtmlStyleKey, AncestorKeysTable)
{
    struct Case {
        int line;
        const char *selector;
        std::set<uint32_t> keys;
    } cases[] = {
        {__LINE__, "span", {}},                                 // the subject gives no key
        {__LINE__, "div.x#y span", {tag("div"), cls("x"), id("y")}},
        {__LINE__, ".on .c7 span", {cls("on"), cls("c7")}},
        {__LINE__, "ul > li", {tag("ul")}},                     // child: the parent is an ancestor
        {__LINE__, "h2 + p", {}},                               // a sibling is no ancestor
        {__LINE__, "div h2 + p", {tag("div")}},                 // ... but the sibling's ancestor is
        {__LINE__, "div > h2 + p em", {tag("div"), tag("p")}},  // p is em's ancestor, h2 p's sibling
        {__LINE__, "[title] em", {}},                           // attributes give no key
        {__LINE__, ".A span", {cls("a")}},                      // classes fold case
        {__LINE__, "#Top span", {id("top")}},
        {__LINE__, "a b c d e f", {tag("b"), tag("c"), tag("d"), tag("e")}}, // the nearest four
        {__LINE__, "a b c .d .e f", {cls("d"), cls("e"), tag("b"), tag("c")}}, // classes first
    };
    for (const Case &c : cases) {
        EXPECT_EQ(keysOf(c.selector), c.keys) << "line " << c.line << ": " << c.selector;
    }
    EXPECT_NE(tag("Div"), tag("div")); // tags compare exactly
    EXPECT_NE(tag("x"), cls("x"));
    EXPECT_NE(cls("x"), id("x"));
    EXPECT_EQ(cls("X"), cls("x"));
}

TEST(HtmlStyleKey, ClassWordsAsTheSelectorSplitsThem)
{
    struct Case {
        int line;
        const char *list;
        std::vector<std::string> words;
    } cases[] = {
        {__LINE__, "", {}},
        {__LINE__, "  a  b\tc\n", {"a", "b", "c"}},
        {__LINE__, "on c-1 x_y", {"on", "c-1", "x_y"}},
        {__LINE__, "a.b c", {"a.b", "c"}}, // not a plain list: CSS value components
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        HtmlStyle_forEachClassWord(c.list, [&](std::string_view w) {
            got.emplace_back(w);
            return false;
        });
        EXPECT_EQ(got, c.words) << "line " << c.line;
    }
    int seen = 0;
    EXPECT_TRUE(HtmlStyle_forEachClassWord("a b c", [&](std::string_view w) {
        seen++;
        return w == "b";
    }));
    EXPECT_EQ(seen, 2);
}

TEST(HtmlAncestorFilter, PushPopAndSaturation)
{
    HtmlAncestorFilter f;
    uint32_t a = cls("a"), b = tag("div"), c = id("z");
    EXPECT_FALSE(f.mayContain(a));
    uint32_t level1[] = {a, 0, b};
    f.push(level1, 3);
    uint32_t level2[] = {c};
    f.push(level2, 1);
    EXPECT_TRUE(f.mayContain(a));
    EXPECT_TRUE(f.mayContain(c));
    uint32_t rule[HTML_RULE_KEYS] = {a, c, 0, 0};
    EXPECT_TRUE(f.mayMatch(rule));
    f.pop();
    EXPECT_FALSE(f.mayContain(c));
    EXPECT_FALSE(f.mayMatch(rule));
    EXPECT_TRUE(f.mayContain(b));
    f.pop();
    f.pop(); // nothing open: no effect
    EXPECT_FALSE(f.mayContain(a));
    EXPECT_EQ(f.depth(), 0u);

    // 300 levels of one key: the count saturates and the key stays "maybe"
    // after they close, never "surely not" while one is open.
    for (int i = 0; i < 300; i++) f.push(&a, 1);
    f.push(&c, 1);
    for (int i = 0; i < 300; i++) {
        f.pop();
        EXPECT_TRUE(f.mayContain(a));
    }
    EXPECT_TRUE(f.mayContain(a));
}

// Random rules over a few names and random open-element key sets: the
// candidates a filed list yields are the rules a plain scan with the
// filter keeps, in list order.
TEST(HtmlRuleList, FiledByKeyEqualsScan)
{
    std::mt19937 random(68);
    const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    std::string text;
    for (int i = 0; i < 300; i++) {
        int depth = (int)(random() % 3);
        std::string sel;
        for (int k = 0; k < depth; k++) sel += std::string(".") + names[random() % 8] + " ";
        text += sel + "span{padding-left:" + std::to_string(i) + "px}\n";
    }
    auto sheet = parse(text);
    HtmlRuleIndex index(*sheet);
    const HtmlRuleList *list = index.byTag("span");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 300u);
    std::vector<uint32_t> scratch;
    for (int trial = 0; trial < 200; trial++) {
        HtmlAncestorFilter f;
        int open = (int)(random() % 4);
        for (int k = 0; k < open; k++) {
            uint32_t key = cls(names[random() % 8]);
            f.push(&key, 1);
        }
        std::vector<const HtmlRuleRef *> filed, scanned;
        list->forEachCandidate(f, scratch, [&](const HtmlRuleRef &r) { filed.push_back(&r); });
        for (size_t i = 0; i < list->size(); i++) {
            if (f.mayMatch((*list)[i].keys)) scanned.push_back(&(*list)[i]);
        }
        EXPECT_EQ(filed, scanned) << "trial " << trial;
    }
}

TEST(HtmlRuleIndex, AttributeChangeTable)
{
    auto sheet = parse(".hot span{color:red} .mark + p{color:red} #top em{color:red} #nav + p{color:red}"
                       "[data-x] em{color:red} [data-y] + p{color:red} .self{color:red} p.Mixed em{color:red}"
                       "li[title]{color:red}");
    HtmlRuleIndex index(*sheet);
    const std::string none;
    struct Case {
        int line;
        const char *name;
        const char *before; // null: absent
        const char *after;
        unsigned bits;
    } cases[] = {
        {__LINE__, "class", nullptr, "hot", HTML_ATTRIBUTE_DESCENDANTS},
        {__LINE__, "class", "hot", "hot self", 0},                 // only changed words count
        {__LINE__, "class", "hot self", "self", HTML_ATTRIBUTE_DESCENDANTS},
        {__LINE__, "class", "a", "b", 0},
        {__LINE__, "class", "a", "a mark", HTML_ATTRIBUTE_SIBLINGS},
        {__LINE__, "class", "mark", "hot", HTML_ATTRIBUTE_DESCENDANTS | HTML_ATTRIBUTE_SIBLINGS},
        {__LINE__, "class", "", "MIXED", HTML_ATTRIBUTE_DESCENDANTS}, // classes compare without case
        {__LINE__, "id", "x", "top", HTML_ATTRIBUTE_DESCENDANTS},
        {__LINE__, "id", "TOP", nullptr, HTML_ATTRIBUTE_DESCENDANTS},
        {__LINE__, "id", "nav", "x", HTML_ATTRIBUTE_SIBLINGS},
        {__LINE__, "id", "x", "y", 0},
        {__LINE__, "data-x", nullptr, "1", HTML_ATTRIBUTE_DESCENDANTS},
        {__LINE__, "data-y", "1", "2", HTML_ATTRIBUTE_SIBLINGS},
        {__LINE__, "title", nullptr, "t", 0}, // tested on the styled element only
        {__LINE__, "style", nullptr, "color:red", 0},
    };
    for (const Case &c : cases) {
        std::string b = c.before ? c.before : "", a = c.after ? c.after : "";
        EXPECT_EQ(index.attributeChange(c.name, c.before ? &b : nullptr, c.after ? &a : nullptr), c.bits)
            << "line " << c.line;
    }
}

} // namespace
