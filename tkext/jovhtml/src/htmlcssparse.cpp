/*
 * htmlcssparse.cpp -- style-sheet parsing: the style-sheet and declaration
 * grammars with CSS error recovery, @import/@media/@charset, selectors built
 * component by component, declarations with shorthand expansion, and the
 * filing of rules into the widget's style-sheet set. Matching selectors and
 * the cascade are elsewhere.
 */
#include <string.h>

#include <array>
#include <string_view>

#include "jovsal/texttable.hpp"

#include "htmlcssparse.h"
#include "htmlguard.h"

namespace {

// Folds ASCII letters only and ignores the locale, so bytes of multi-byte characters pass through
// unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

// Compares lengths first, so the loop can index both views with one counter; two empty views are
// equal.
bool equalNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Ranks a declaration's origin for the cascade. For origins 2 and 3 importance reverses the order:
// normal gives 2 < 3, important gives 5 > 4. Origin 1 ignores the important flag, and an unlisted
// origin gets 0, below the rest.
int priorityNumber(int origin, bool important)
{
    switch (origin) {
    case 1: return 1;
    case 2: return important ? 5 : 2;
    case 3: return important ? 4 : 3;
    default: return 0;
    }
}

/* Larger first: priority number, specificity, sheet id, sequence. */
int compareRules(const HtmlCssRule *a, const HtmlCssRule *b)
{
    // A rule without a priority record, as filed by a parse whose request has no id, counts as
    // number 0 here and as an empty sheet id below.
    int pa = a->priority != nullptr ? a->priority->number : 0;
    int pb = b->priority != nullptr ? b->priority->number : 0;
    if (pa != pb) return pa < pb ? -1 : 1;
    if (a->specificity != b->specificity) return a->specificity < b->specificity ? -1 : 1;
    const char *ia = a->priority != nullptr ? a->priority->id.c_str() : "";
    const char *ib = b->priority != nullptr ? b->priority->id.c_str() : "";
    // Sheet ids are ordered bytewise, so their spelling decides which of two sheets wins when
    // priority number and specificity tie. With ids "a.1" and "a.2" the rules of "a.2" count as
    // larger.
    int c = strcmp(ia, ib);
    if (c != 0) return c < 0 ? -1 : 1;
    // Sequence numbers restart at 0 for each parser, so they are meaningful only after the sheet
    // ids have compared equal.
    if (a->sequence != b->sequence) return a->sequence < b->sequence ? -1 : 1;
    return 0;
}

// Keeps each list sorted with the strongest rule first. The scan passes the entries that are
// strictly larger than the new rule, so a rule that compares equal to an existing one lands in
// front of it.
void insertRule(std::vector<HtmlCssRule *> &list, HtmlCssRule *rule)
{
    size_t i = 0;
    while (i < list.size() && compareRules(rule, list[i]) < 0) i++;
    list.insert(list.begin() + (long)i, rule);
}

// One lexical unit, stored as a byte offset and length into the parser's text rather than as a
// copy of the characters.
struct Token {
    int code;
    int start;
    int length;
};

} // namespace

// Rules share selectors and property sets, so each is freed only through the rule whose own flag
// is set. This works because file() puts a rule in exactly one list, and so allRules() yields it
// once.
HtmlStyleSheet::~HtmlStyleSheet()
{
    std::vector<HtmlCssRule *> all = allRules();
    for (HtmlCssRule *r : all) {
        // The other rules sharing this selector keep a stale pointer to it until they are deleted
        // themselves; this loop must not start reading selectors of rules whose flag is clear.
        if (r->ownSelector) HtmlCssSelector_free(r->selector);
        if (r->ownSet) delete r->set;
        delete r;
    }
    // Priority records are shared by many rules and belong to the sheet, so they go once, after
    // the rules.
    for (HtmlCssPriority *p : priorities) delete p;
}

// Gathers the rules list by list. Each list is sorted within itself, but the joined result is not
// in cascade order.
std::vector<HtmlCssRule *> HtmlStyleSheet::allRules() const
{
    std::vector<HtmlCssRule *> out(universal);
    out.insert(out.end(), before.begin(), before.end());
    out.insert(out.end(), after.begin(), after.end());
    for (const auto *table : {&byTag, &byClass, &byId}) {
        for (const auto &[key, list] : *table) out.insert(out.end(), list.begin(), list.end());
    }
    return out;
}

// Chooses the one list a rule belongs to, from the rightmost compound of its selector, so that a
// lookup by id, class or tag needs to examine few rules. Unkeyed rules go to the universal list
// whatever their selector says.
void HtmlStyleSheet::file(HtmlCssRule *rule, bool keyed)
{
    if (!keyed) {
        insertRule(universal, rule);
        return;
    }
    const HtmlCssSelector *s = rule->selector;
    const HtmlCssSelector *id = nullptr, *cls = nullptr, *type = nullptr;
    // The chain runs from right to left, so the walk starts at the subject of the selector and
    // ends at the first combinator. The comparison depends on the numbering of the codes: those up
    // to CSS_SELECTORCHAIN_ADJACENT stop it.
    for (; s != nullptr && s->code > CSS_SELECTORCHAIN_ADJACENT; s = s->left) {
        // A before or after pseudo-element decides at once, even when an id or class of the same
        // compound has already been seen.
        if (s->code == CSS_PSEUDOELEMENT_AFTER) {
            insertRule(after, rule);
            return;
        }
        if (s->code == CSS_PSEUDOELEMENT_BEFORE) {
            insertRule(before, rule);
            return;
        }
        // The null checks keep the rightmost candidate of each kind: for ".a.b" the rule is filed
        // under "b" alone, and matching still has to test ".a".
        if (s->code == CSS_SELECTOR_ID && id == nullptr) id = s;
        if (s->code == CSS_SELECTOR_CLASS && cls == nullptr) cls = s;
        if (s->code == CSS_SELECTOR_TYPE && type == nullptr) type = s;
    }
    // Id and class keys are folded to lower case while the selector keeps its spelling, so ".Nav"
    // is filed under "nav". A lookup must fold its key the same way.
    auto key = [](const std::string &v) {
        std::string k = v;
        for (char &c : k) c = lower(c);
        return k;
    };
    // The order is id, class, type: "div.note#top" goes to byId under "top". The type needs no
    // folding because addSimple() has already lowered it.
    if (id != nullptr) insertRule(byId[key(id->value)], rule);
    else if (cls != nullptr) insertRule(byClass[key(cls->value)], rule);
    else if (type != nullptr) insertRule(byTag[type->value], rule);
    else insertRule(universal, rule);
}

/* ---- selector records ---- */

void HtmlCssSelector_free(HtmlCssSelector *selector)
{
    // Walks the chain with a loop, so a long selector costs no stack depth; left has to be read
    // before its node is deleted.
    while (selector != nullptr) {
        HtmlCssSelector *left = selector->left;
        delete selector;
        selector = left;
    }
}

// Sums weights over the whole chain, combinators included at 0. For "div#nav a.ext" the total is 1
// + 10000 + 1 + 100 = 10102.
int HtmlCssSelector_specificity(const HtmlCssSelector *s)
{
    int total = 0;
    for (; s != nullptr; s = s->left) {
        switch (s->code) {
        case CSS_SELECTOR_TYPE: total += 1; break;
        case CSS_SELECTOR_ID: total += 10000; break;
        case CSS_SELECTOR_ATTR: case CSS_SELECTOR_ATTRVALUE: case CSS_SELECTOR_ATTRLISTVALUE:
        case CSS_SELECTOR_ATTRHYPHEN: case CSS_PSEUDOCLASS_FIRSTCHILD: case CSS_PSEUDOCLASS_LASTCHILD:
        case CSS_PSEUDOCLASS_LINK: case CSS_PSEUDOCLASS_VISITED: case CSS_PSEUDOCLASS_ACTIVE:
        case CSS_PSEUDOCLASS_HOVER: case CSS_PSEUDOCLASS_FOCUS: case CSS_SELECTOR_CLASS:
            total += 100;
            break;
        // Universal selectors, combinators and pseudo-elements end up here and add nothing, so
        // "p:before" weighs the same as "p".
        default: break;
        }
    }
    return total;
}

// Recurses to the left end first, because the pointer handed in is the rightmost component, then
// appends one component per level on the way back.
std::string HtmlCssSelector_toString(const HtmlCssSelector *s)
{
    if (s == nullptr) return "";
    std::string left = HtmlCssSelector_toString(s->left);
    switch (s->code) {
    case CSS_SELECTORCHAIN_DESCENDANT: return left + " ";
    case CSS_SELECTORCHAIN_CHILD: return left + " > ";
    case CSS_SELECTORCHAIN_ADJACENT: return left + " + ";
    case CSS_SELECTOR_UNIVERSAL: return left + "*";
    case CSS_SELECTOR_TYPE: return left + s->value;
    case CSS_SELECTOR_ATTR: return left + "[" + s->attribute + "]";
    case CSS_SELECTOR_ATTRVALUE: return left + "[" + s->attribute + "=\"" + s->value + "\"]";
    case CSS_SELECTOR_ATTRLISTVALUE: return left + "[" + s->attribute + "~=\"" + s->value + "\"]";
    case CSS_SELECTOR_ATTRHYPHEN: return left + "[" + s->attribute + "|=\"" + s->value + "\"]";
    case CSS_PSEUDOCLASS_FIRSTCHILD: return left + ":first-child";
    case CSS_PSEUDOCLASS_LASTCHILD: return left + ":last-child";
    case CSS_PSEUDOCLASS_LINK: return left + ":link";
    case CSS_PSEUDOCLASS_VISITED: return left + ":visited";
    case CSS_PSEUDOCLASS_ACTIVE: return left + ":active";
    case CSS_PSEUDOCLASS_HOVER: return left + ":hover";
    case CSS_PSEUDOCLASS_FOCUS: return left + ":focus";
    case CSS_PSEUDOELEMENT_FIRSTLINE: return left + ":first-line";
    case CSS_PSEUDOELEMENT_FIRSTLETTER: return left + ":first-letter";
    case CSS_PSEUDOELEMENT_BEFORE: return left + ":before";
    case CSS_PSEUDOELEMENT_AFTER: return left + ":after";
    case CSS_SELECTOR_CLASS: return left + "." + s->value;
    case CSS_SELECTOR_ID: return left + "#" + s->value;
    default: return left;
    }
}

/* ---- the parser ---- */

struct HtmlCssParser {
    HtmlCssParseRequest &req;
    std::string_view text;
    // The whole text is tokenized before parsing starts. The vector does not change afterwards, so
    // references returned by cur() and peek() stay valid while pos moves.
    std::vector<Token> tokens;
    size_t pos = 0;

    // Rightmost component of the selector being built; the earlier ones hang off its left
    // pointers. Null means that nothing has been read since the last comma or rule set.
    HtmlCssSelector *selector = nullptr;
    // Finished selectors of the current rule set. They belong to the parser until endRuleset()
    // hands them to rules.
    std::vector<HtmlCssSelector *> group;
    HtmlCssPropertySet *normal = nullptr;
    HtmlCssPropertySet *important = nullptr;
    // Both priorities stay null when the request has no id; rules then carry a null priority.
    HtmlCssPriority *normalPriority = nullptr;
    HtmlCssPriority *importantPriority = nullptr;
    int sequence = 0;
    // Set by the first rule set or by an at-rule other than @import and @charset. From then on
    // @import is skipped as an error.
    bool noImport = false;
    // Full context with the agent flag and base URL, used for single values, counter and content
    // lists and @import targets. The other one, plain, carries only quirks mode and the family
    // callback and serves the shorthands.
    HtmlCssValueContext context;
    HtmlCssValueContext plain;

    explicit HtmlCssParser(HtmlCssParseRequest &r) : req(r), text(r.text)
    {
        HtmlCssTokenizer t;
        t.text = text;
        while (!t.next()) tokens.push_back({t.token.code, t.token.start, t.token.length});
        // The end marker lets cur() be read without a bounds check. No parsing step moves past it,
        // and new code must keep to that.
        tokens.push_back({CT_EOF, (int)text.size(), 0});
        context.agent = req.origin == 1;
        context.url = req.url;
        context.quirks = req.quirks;
        plain.quirks = req.quirks;
        context.family = req.family;
        plain.family = req.family;
        if (req.hasId) {
            normalPriority = newPriority(false);
            importantPriority = newPriority(true);
        }
    }

    // Frees whatever an unfinished rule set still holds; after a completed endRuleset() there is
    // nothing left to free.
    ~HtmlCssParser()
    {
        discard();
    }

    // The record is appended to the sheet at once, so the sheet frees it even if no rule ever
    // refers to it.
    HtmlCssPriority *newPriority(bool isImportant)
    {
        HtmlCssPriority *p = new HtmlCssPriority;
        p->origin = req.origin;
        p->important = isImportant;
        p->id = req.sheetId;
        p->number = priorityNumber(req.origin, isImportant);
        req.sheet->priorities.push_back(p);
        return p;
    }

    const Token &cur() const { return tokens[pos]; }
    // Clamped to the last token, so looking ahead near the end of the text yields CT_EOF.
    const Token &peek(size_t k = 1) const { return tokens[std::min(pos + k, tokens.size() - 1)]; }
    std::string_view textOf(const Token &t) const { return text.substr((size_t)t.start, (size_t)t.length); }
    void skipSpace()
    {
        while (cur().code == CT_SPACE) pos++;
    }

    // Errors are stored as a flat list of pairs, start offset then length. Empty ranges are
    // dropped, and a null list turns recording off.
    void recordError(int from, int to)
    {
        if (req.errors != nullptr && to > from) {
            req.errors->push_back(from);
            req.errors->push_back(to - from);
        }
    }

    /* Skips to the end of the statement: the "}" closing a block opened
     * here, or (when semicolonEnds) a ";" at depth 0. */
    void skipStatement(int from, bool semicolonEnds, int depth = 0)
    {
        // CT_LP and CT_RP are the braces "{" and "}". For "@x { a { } b }" the depth goes 1, 2, 1,
        // 0 and the last "}" ends the skip; without semicolonEnds a ";" is passed over.
        while (cur().code != CT_EOF) {
            int code = cur().code;
            // Advancing before the tests means the closing "}" or ";" is consumed, and the caller
            // resumes at the token after it.
            pos++;
            if (code == CT_LP) depth++;
            else if (code == CT_RP) {
                // The test is <= 0 so that an unopened "}" met at depth 0 ends the skip as well.
                if (--depth <= 0) break;
            } else if (code == CT_SEMICOLON && semicolonEnds && depth == 0) {
                break;
            }
        }
        recordError(from, cur().start);
    }

    // Releases everything held for the current rule set and resets the pointers, so a second call,
    // such as the destructor's, frees nothing twice.
    void discard()
    {
        HtmlCssSelector_free(selector);
        selector = nullptr;
        for (HtmlCssSelector *s : group) HtmlCssSelector_free(s);
        group.clear();
        delete normal;
        delete important;
        normal = important = nullptr;
    }

    // Puts a new component at the right end of the selector in progress. Values arrive as written
    // in the text and are dequoted here; only type names are lowered, while ids, classes and
    // attribute values keep their case.
    void addSimple(int code, std::string attribute, std::string value)
    {
        HtmlCssSelector *s = new HtmlCssSelector;
        s->code = code;
        s->attribute = std::move(attribute);
        s->value = HtmlCss_dequote(value);
        if (code == CSS_SELECTOR_TYPE) {
            for (char &c : s->value) c = lower(c);
        }
        s->left = selector;
        // The flag is inherited from the left neighbour, so the rightmost component answers for
        // the whole selector: in "a:hover b" the node for "b" is dynamic too.
        s->dynamic = code == CSS_PSEUDOCLASS_ACTIVE || code == CSS_PSEUDOCLASS_HOVER ||
                     code == CSS_PSEUDOCLASS_FOCUS || (selector != nullptr && selector->dynamic);
        selector = s;
    }

    // Moves the finished selector to the group and clears the slot, which is how a following ","
    // or "{" with no selector before it is noticed.
    void endSelector()
    {
        group.push_back(selector);
        selector = nullptr;
    }

    // Turns the group and the one or two property sets into rules, one per selector and non-empty
    // set. Without commit, or without selectors, everything collected is thrown away.
    void endRuleset(bool commit)
    {
        if (!commit || group.empty()) {
            discard();
            return;
        }
        HtmlCssPropertySet *sets[2] = {normal, important};
        HtmlCssPriority *prios[2] = {normalPriority, importantPriority};
        // Tracks whether an earlier set has already given the selectors an owner. If the normal
        // set is empty, the rules of the important set become the owners instead.
        bool selectorsOwned = false;
        for (int k = 0; k < 2; k++) {
            HtmlCssPropertySet *set = sets[k];
            // An empty set stays in its slot and is deleted by discard() at the end.
            if (set == nullptr || set->entries.empty()) continue;
            // Selectors are filed from last to first. For "h1, h2" with both sets filled, h2 and
            // h1 get sequences 0 and 1 for normal and 2 and 3 for important; the first two own
            // their selectors, while 0 and 2 own the sets.
            for (size_t g = group.size(); g-- > 0;) {
                HtmlCssRule *rule = new HtmlCssRule;
                rule->priority = prios[k];
                rule->selector = group[g];
                rule->set = set;
                rule->specificity = HtmlCssSelector_specificity(group[g]);
                rule->sequence = sequence++;
                rule->ownSelector = !selectorsOwned;
                rule->ownSet = g == group.size() - 1;
                req.sheet->file(rule, req.hasId);
            }
            selectorsOwned = true;
            // An emptied slot marks the set as handed over, which the two lines after the loop use
            // to clear the matching member.
            sets[k] = nullptr;
        }
        if (normal != nullptr && sets[0] == nullptr) normal = nullptr;
        if (important != nullptr && sets[1] == nullptr) important = nullptr;
        // The group is cleared without freeing because the rules now own the selectors. If no rule
        // was made, the group is left for discard() to free.
        if (selectorsOwned) group.clear();
        discard();
    }

    /* ---- selectors ---- */

    static bool badIdent(std::string_view s)
    {
        // A class or id name may not start with a digit, nor with a hyphen followed by one: "2col"
        // and "-2x" are refused, "-x" is accepted.
        if (s.empty()) return true;
        if (s[0] >= '0' && s[0] <= '9') return true;
        if (s[0] == '-' && s.size() > 1 && s[1] >= '0' && s[1] <= '9') return true;
        return false;
    }

    // Reads a comma-separated selector list. On true the current token is the "{", not yet
    // consumed. On false the partial selector and group remain, and the caller must drop them with
    // endRuleset(false); the "{" is not consumed then either, so skipStatement() can count it.
    bool parseSelectors()
    {
        for (;;) {
            const Token &t = cur();
            switch (t.code) {
            case CT_SPACE: {
                int next = peek().code;
                pos++;
                // White space is a combinator only between two compounds. Before "{", ",", "+" or
                // ">" and at the start of a selector it means nothing, so "a , b {" yields no
                // descendant nodes.
                if (next != CT_LP && next != CT_COMMA && next != CT_PLUS && next != CT_GT && selector != nullptr) {
                    addSimple(CSS_SELECTORCHAIN_DESCENDANT, "", "");
                }
                break;
            }
            case CT_IDENT:
                addSimple(CSS_SELECTOR_TYPE, "", std::string(textOf(t)));
                pos++;
                break;
            case CT_STAR:
                addSimple(CSS_SELECTOR_UNIVERSAL, "", "");
                pos++;
                break;
            case CT_GT:
            case CT_PLUS:
                // A combinator needs something on its left, so a selector cannot begin with ">" or
                // "+".
                if (selector == nullptr) return false;
                // If a descendant node was already added for preceding space, the explicit
                // combinator replaces it. Its left pointer is cleared first, since
                // HtmlCssSelector_free() would otherwise delete the rest of the selector along
                // with it.
                if (selector->code == CSS_SELECTORCHAIN_DESCENDANT) {
                    HtmlCssSelector *d = selector;
                    selector = d->left;
                    d->left = nullptr;
                    HtmlCssSelector_free(d);
                }
                addSimple(t.code == CT_GT ? CSS_SELECTORCHAIN_CHILD : CSS_SELECTORCHAIN_ADJACENT, "", "");
                pos++;
                // Space after the combinator is consumed here, or it would be read as a further
                // descendant combinator.
                skipSpace();
                break;
            case CT_DOT:
            case CT_HASH: {
                const Token &n = peek();
                // The name must be the very next token; ". note" with a space fails.
                if (n.code != CT_IDENT || badIdent(textOf(n))) return false;
                addSimple(t.code == CT_DOT ? CSS_SELECTOR_CLASS : CSS_SELECTOR_ID, "", std::string(textOf(n)));
                pos += 2;
                break;
            }
            case CT_LSP: {
                pos++;
                skipSpace();
                if (cur().code != CT_IDENT) return false;
                std::string name(textOf(cur()));
                // Attribute names are folded to lower case, values are not.
                for (char &c : name) c = lower(c);
                pos++;
                skipSpace();
                if (cur().code == CT_RSP) {
                    addSimple(CSS_SELECTOR_ATTR, name, "");
                    pos++;
                    break;
                }
                int code;
                if (cur().code == CT_EQUALS) {
                    code = CSS_SELECTOR_ATTRVALUE;
                    pos++;
                } else if ((cur().code == CT_TILDE || cur().code == CT_PIPE) && peek().code == CT_EQUALS) {
                    // The operators "~=" and "|=" arrive as two tokens, and the peek() in the
                    // condition demands that they touch.
                    code = cur().code == CT_TILDE ? CSS_SELECTOR_ATTRLISTVALUE : CSS_SELECTOR_ATTRHYPHEN;
                    pos += 2;
                } else {
                    return false;
                }
                skipSpace();
                if (cur().code != CT_IDENT && cur().code != CT_STRING) return false;
                // A quoted value still has its quotes here; addSimple() removes them.
                std::string value(textOf(cur()));
                pos++;
                skipSpace();
                if (cur().code != CT_RSP) return false;
                pos++;
                addSimple(code, name, value);
                break;
            }
            case CT_COLON: {
                // Two colons are accepted for pseudo-elements only, one colon for both kinds:
                // ":before" and "::before" work, "::hover" fails.
                bool dbl = peek().code == CT_COLON;
                pos += dbl ? 2 : 1;
                if (cur().code != CT_IDENT) return false;
                /* Names apart from codes: no addresses for the loader to rewrite. */
                struct Pseudo {
                    std::string_view name;
                    int code;
                    bool element;
                };
                // The numbers are stored as selector codes, so they must stay equal to the
                // CSS_PSEUDOCLASS and CSS_PSEUDOELEMENT constants that specificity, filing and
                // printing switch on.
                static constexpr auto rows = [] {
                    return std::to_array<Pseudo>(
                        {{"first-child", 12, false}, {"last-child", 13, false}, {"link", 14, false},
                         {"visited", 15, false},     {"active", 16, false},     {"hover", 17, false},
                         {"focus", 18, false},       {"after", 22, true},       {"before", 21, true},
                         {"first-line", 19, true},   {"first-letter", 20, true}});
                };
                static constexpr auto names = jov::makeTextTable(rows, [](const Pseudo &p) { return p.name; });
                static constexpr auto codes = jov::mapRows(rows, [](const Pseudo &p) { return p.code; });
                static constexpr auto elements = jov::mapRows(rows, [](const Pseudo &p) { return p.element; });
                std::string_view name = textOf(cur());
                int code = -1;
                for (size_t i = 0; i < names.size(); i++) {
                    if (name == names.view(i) && (!dbl || elements[i])) code = codes[i];
                }
                // One unknown pseudo name fails the whole list, so the rule set is dropped for the
                // valid selectors beside it too.
                if (code < 0) return false;
                addSimple(code, "", "");
                pos++;
                break;
            }
            case CT_COMMA:
                // Refuses an empty member, as in ", a" or "a,, b"; the same test at "{" refuses a
                // trailing comma.
                if (selector == nullptr) return false;
                endSelector();
                pos++;
                skipSpace();
                break;
            case CT_LP:
                if (selector == nullptr) return false;
                endSelector();
                return true;
            default:
                return false;
            }
        }
    }

    /* ---- declarations ---- */

    /* Parses declarations up to "}" (consumed) or the end. */
    void parseDeclarations()
    {
        // Each round handles one declaration. A malformed one costs only itself, because the
        // recovery below finds the next place where a declaration can begin.
        for (;;) {
            skipSpace();
            if (cur().code == CT_RP) {
                pos++;
                return;
            }
            if (cur().code == CT_EOF) return;
            int from = cur().start;
            if (!parseOneDeclaration()) {
                /* skip to ";" at depth 0 (consumed) or the closing "}" */
                int depth = 0;
                while (cur().code != CT_EOF) {
                    int code = cur().code;
                    if (code == CT_LP) depth++;
                    if (code == CT_RP) {
                        // The "}" that closes the rule set is left in place, so that the outer
                        // loop sees it, consumes it and returns.
                        if (depth == 0) break;
                        depth--;
                    }
                    pos++;
                    // A ";" inside a nested block does not end the skip: in "x: {a;b}; color: red"
                    // reading resumes at "color".
                    if (code == CT_SEMICOLON && depth == 0) break;
                }
                recordError(from, cur().start);
            }
        }
    }

    // Reads one "name: value" with an optional "!important" and its terminator. Nothing is stored
    // until the whole form has been checked, so a false return leaves the property sets untouched.
    bool parseOneDeclaration()
    {
        if (cur().code != CT_IDENT) return false;
        std::string name(textOf(cur()));
        pos++;
        skipSpace();
        if (cur().code != CT_COLON) return false;
        pos++;
        skipSpace();
        // The value is kept as one slice of the source, from the first value token to the last.
        // Spaces advance pos but not vEnd, so "red  !important" gives the value "red".
        int vStart = -1, vEnd = -1;
        for (;;) {
            int code = cur().code;
            if (code == CT_COMMA || code == CT_PLUS || code == CT_DOT || code == CT_HASH || code == CT_STRING ||
                code == CT_SLASH || code == CT_IDENT || code == CT_FUNCTION) {
                if (vStart < 0) vStart = cur().start;
                vEnd = cur().start + cur().length;
                pos++;
            } else if (code == CT_SPACE && vStart >= 0) {
                pos++;
            } else {
                break;
            }
        }
        if (vStart < 0) return false;
        bool isImportant = false;
        if (cur().code == CT_BANG) {
            pos++;
            skipSpace();
            // Space between "!" and the word is allowed, and the word is matched without regard to
            // case.
            if (cur().code != CT_IDENT || !equalNoCase(textOf(cur()), "important")) return false;
            isImportant = true;
            pos++;
            skipSpace();
        }
        // The ";" is consumed here, while "}" and the end of the text are left for
        // parseDeclarations(), which makes the last ";" of a block optional.
        if (cur().code == CT_SEMICOLON) {
            pos++;
        } else if (cur().code != CT_RP && cur().code != CT_EOF) {
            return false;
        }
        addProperty(name, text.substr((size_t)vStart, (size_t)(vEnd - vStart)), isImportant);
        // Also reached when addProperty() ignored the property; an unknown name or a value that
        // does not expand is not recorded as an error.
        return true;
    }

    // Only a request with an id separates important declarations. Without one they join the normal
    // set in source order. Sets are created on first use, so a rule set with no accepted
    // declaration makes no rules.
    HtmlCssPropertySet *targetSet(bool isImportant)
    {
        HtmlCssPropertySet *&set = (isImportant && req.hasId) ? important : normal;
        if (set == nullptr) set = new HtmlCssPropertySet;
        return set;
    }

    // Looks the name up, expands the value and appends the results. Names are cut to 127 bytes
    // before the lookup.
    void addProperty(std::string name, std::string_view value, bool isImportant)
    {
        if (name.size() > 127) name.resize(127);
        name = HtmlCss_dequote(name);
        int id = HtmlCss_lookupProperty(name.c_str(), (int)name.size());
        if (id < 0) return;
        std::vector<HtmlCssProperty> entries;
        // Expansion goes into a local list first, so a shorthand that fails part of the way adds
        // none of its longhands.
        if (!HtmlCss_expandDeclaration(&context, &plain, id, value, entries)) {
            return;
        }
        HtmlCssPropertySet *set = targetSet(isImportant);
        // Repeated properties are appended rather than replaced, so the set keeps the order of the
        // source; the values now belong to the set.
        for (auto &e : entries) set->entries.push_back(e);
    }

    /* ---- statements ---- */

    std::vector<std::string> parseMediaList(bool *ok)
    {
        // Collects names separated by commas and stops at the first token that does not fit. The
        // callers judge validity by that token: "{" for @media, ";" or the end for @import.
        std::vector<std::string> list;
        *ok = true;
        for (;;) {
            skipSpace();
            if (cur().code != CT_IDENT) {
                *ok = !list.empty() || true;
                return list;
            }
            list.emplace_back(textOf(cur()));
            pos++;
            skipSpace();
            if (cur().code != CT_COMMA) return list;
            pos++;
        }
    }

    // Matches if one of the names is "all" or "screen", in whatever case. An empty list does not
    // match, which is why an @import without media is accepted by its own branch.
    static bool mediaMatches(const std::vector<std::string> &list)
    {
        for (const std::string &m : list) {
            if (equalNoCase(m, "all") || equalNoCase(m, "screen")) return true;
        }
        return false;
    }

    // Handles a statement starting with "@". The start offset is taken before the sign is
    // consumed, so that a recorded error covers the whole statement.
    void atRule()
    {
        int from = cur().start;
        pos++; /* "@" */
        if (cur().code != CT_IDENT) {
            noImport = true;
            skipStatement(from, true);
            return;
        }
        std::string_view keyword = textOf(cur());
        pos++;
        if (equalNoCase(keyword, "import")) {
            // An @import after other content is skipped and recorded. An accepted one therefore
            // calls req.import before this parser has filed its first rule.
            if (noImport) {
                skipStatement(from, true);
                return;
            }
            skipSpace();
            if (cur().code != CT_STRING && cur().code != CT_FUNCTION) {
                skipStatement(from, true);
                return;
            }
            Token target = cur();
            pos++;
            skipSpace();
            bool import = false;
            if (cur().code == CT_SEMICOLON || cur().code == CT_EOF) {
                import = true;
            } else {
                bool ok;
                std::vector<std::string> media = parseMediaList(&ok);
                skipSpace();
                if (cur().code != CT_SEMICOLON && cur().code != CT_EOF) {
                    skipStatement(from, true);
                    return;
                }
                import = mediaMatches(media);
            }
            // The statement is consumed whether or not its media match; a mismatch is not an
            // error.
            if (cur().code == CT_SEMICOLON) pos++;
            if (import && req.import) {
                HtmlCssValue *v = HtmlCss_tokenizeValue(&context, textOf(target));
                if (v != nullptr) {
                    std::string url;
                    bool have = false;
                    // A url() value is passed on as tokenized with the full context. A plain
                    // string goes through the req.url callback when there is one, which writes the
                    // address to use and may decline the import by returning false.
                    if (v->type == CSS_TYPE_URL) {
                        url = v->text;
                        have = true;
                    } else if (v->type == CSS_TYPE_STRING || v->type == CSS_TYPE_OTHER) {
                        url = v->text;
                        have = true;
                        if (req.url) have = req.url(v->text, &url);
                    }
                    // url is a separate string, so the value can be freed before the import
                    // callback runs.
                    HtmlCss_freeValue(v);
                    if (have) req.import(url);
                }
            }
            return;
        }
        // The rule is read over without effect and leaves noImport alone, so @import may still
        // follow it.
        if (equalNoCase(keyword, "charset")) {
            while (cur().code != CT_SEMICOLON && cur().code != CT_EOF) pos++;
            if (cur().code == CT_SEMICOLON) pos++;
            return;
        }
        noImport = true;
        if (equalNoCase(keyword, "media")) {
            bool ok;
            std::vector<std::string> media = parseMediaList(&ok);
            skipSpace();
            if (cur().code != CT_LP) {
                skipStatement(from, true);
                return;
            }
            // A block for other media is skipped by counting braces, starting at 1 for the one
            // just passed, and is not recorded as an error.
            if (!mediaMatches(media)) {
                pos++;
                int depth = 1;
                while (cur().code != CT_EOF && depth > 0) {
                    if (cur().code == CT_LP) depth++;
                    if (cur().code == CT_RP) depth--;
                    pos++;
                }
                return;
            }
            // The matching "}" is not tracked; styleSheet() later meets it as a lone "}" and steps
            // over it.
            pos++; /* "{": the block's rules are read as top-level rules */
            return;
        }
        // An unknown at-rule ends at its ";" or at the close of its block, whichever comes first
        // at depth 0.
        skipStatement(from, true);
    }

    // Top-level loop that tells at-rules from rule sets. Each round consumes at least one token or
    // stops at the end, which is what guarantees progress through malformed text.
    void styleSheet()
    {
        for (;;) {
            skipSpace();
            int code = cur().code;
            if (code == CT_EOF) return;
            // Besides the SGML comment marks this passes over a "}" at top level, such as the one
            // closing an accepted @media block.
            if (code == CT_SGML_OPEN || code == CT_SGML_CLOSE || code == CT_RP) {
                pos++;
                continue;
            }
            if (code == CT_AT) {
                atRule();
                continue;
            }
            noImport = true;
            int from = cur().start;
            if (!parseSelectors()) {
                // The half-built selector has to go before the next rule set, or its components
                // would be joined to the next selector.
                endRuleset(false);
                // A ";" does not end a bad rule set: the skip runs through its block, so the
                // declarations inside are not taken for selectors.
                skipStatement(from, false);
                continue;
            }
            pos++; /* "{" */
            parseDeclarations();
            endRuleset(true);
        }
    }

    // Reads bare declarations as though they stood in a rule for "*", which has specificity 0. An
    // unmatched "}" ends the list, and text after it is not read.
    void declarationList()
    {
        addSimple(CSS_SELECTOR_UNIVERSAL, "", "");
        endSelector();
        parseDeclarations();
        endRuleset(true);
    }
};

// Results reach the caller through the request: rules and priorities in its sheet, error ranges in
// its list, imports through its callback. The parser's destructor cleans up the rest on return.
void HtmlCss_parseText(HtmlCssParseRequest &request)
{
    HtmlCssParser parser(request);
    if (request.declarationList) {
        parser.declarationList();
    } else {
        parser.styleSheet();
    }
}

/* ---- shorthands ---- */

namespace {

struct Components {
    std::vector<std::string> items;
};

// Cuts a value into its components. The start reported by each call is relative to the remaining
// text, hence the added offset: a component found 2 bytes in and 5 long, with the offset at 3,
// begins at 5 and moves the offset to 10.
Components splitComponents(std::string_view value)
{
    Components c;
    int start = 0, length = 0;
    size_t offset = 0;
    while (offset < value.size() && HtmlCss_nextValueComponent(value.substr(offset), &start, &length)) {
        c.items.emplace_back(value.substr(offset + (size_t)start, (size_t)length));
        offset += (size_t)(start + length);
    }
    return c;
}

/* A CSS value owned until it is handed to the declaration list. */
using ValuePtr = HtmlOwned<HtmlCssValue, HtmlCss_freeValue>;

// Stores the raw pointer, so ownership of the value moves to the list that receives the entry.
HtmlCssProperty entry(int id, HtmlCssValue *v)
{
    return HtmlCssProperty{id, v};
}

// Decides whether a number without a unit may stand for a length: 0 may in either mode, others
// such as 5 only in quirks mode.
bool isQuirksNumber(const HtmlCssValueContext *plain, const HtmlCssValue *v)
{
    return v != nullptr && v->type == CSS_TYPE_FLOAT && (v->number == 0.0 || plain->quirks);
}

// A keyword value is identified by its type field, which holds the keyword's constant. A null
// value matches nothing.
bool isKeywordIn(const HtmlCssValue *v, std::initializer_list<int> ids)
{
    if (v == nullptr) return false;
    for (int id : ids) {
        if (v->type == id) return true;
    }
    return false;
}

// Frees the values and also empties the list, so that the caller is not left with dangling
// pointers.
void freeEntries(std::vector<HtmlCssProperty> &entries)
{
    for (auto &e : entries) HtmlCss_freeValue(e.value);
    entries.clear();
}

// Expands margin, padding and the border width, color and style shorthands in the order top,
// right, bottom, left. An empty value succeeds without adding entries, and components after the
// fourth are ignored.
bool fourSides(const HtmlCssValueContext *plain, std::string_view value, int top, int right, int bottom, int left,
               std::vector<HtmlCssProperty> &out)
{
    Components c = splitComponents(value);
    if (c.items.empty()) return true;
    if (c.items.size() > 4) c.items.resize(4);
    HtmlCssValue *v[4] = {nullptr, nullptr, nullptr, nullptr};
    for (size_t i = 0; i < c.items.size(); i++) {
        v[i] = HtmlCss_tokenizeValue(plain, c.items[i]);
        if (v[i] == nullptr) {
            // The array starts as nulls, so the cleanup can run over all four slots however many
            // were filled.
            for (auto *x : v) HtmlCss_freeValue(x);
            return false;
        }
    }
    // Missing sides copy the opposite one, or the top if only one was given: "1px 2px" becomes 1,
    // 2, 1, 2 and "1px 2px 3px" becomes 1, 2, 3, 2. Real copies are needed because each entry's
    // value is freed separately.
    if (c.items.size() == 1) {
        v[1] = HtmlCss_copyValue(v[0]);
        v[2] = HtmlCss_copyValue(v[0]);
        v[3] = HtmlCss_copyValue(v[0]);
    } else if (c.items.size() == 2) {
        v[2] = HtmlCss_copyValue(v[0]);
        v[3] = HtmlCss_copyValue(v[1]);
    } else if (c.items.size() == 3) {
        v[3] = HtmlCss_copyValue(v[1]);
    }
    out.push_back(entry(top, v[0]));
    out.push_back(entry(right, v[1]));
    out.push_back(entry(bottom, v[2]));
    out.push_back(entry(left, v[3]));
    return true;
}

// Sorts the components by kind, so they may come in whichever order, then writes color, width and
// style for each requested side.
bool borderShorthand(const HtmlCssValueContext *plain, std::string_view value, std::vector<int> sides,
                     std::vector<HtmlCssProperty> &out)
{
    Components c = splitComponents(value);
    ValuePtr width, style, color;
    for (const std::string &item : c.items) {
        ValuePtr v(HtmlCss_tokenizeValue(plain, item));
        if (!v) return false;
        ValuePtr *slot;
        if (HtmlCss_isLength(v.get()) || isQuirksNumber(plain, v.get()) ||
            isKeywordIn(v.get(), {CSS_CONST_THIN, CSS_CONST_MEDIUM, CSS_CONST_THICK})) {
            slot = &width;
        } else if (isKeywordIn(v.get(), {CSS_CONST_NONE, CSS_CONST_DASHED, CSS_CONST_DOTTED, CSS_CONST_DOUBLE,
                                         CSS_CONST_GROOVE, CSS_CONST_HIDDEN, CSS_CONST_INSET, CSS_CONST_OUTSET,
                                         CSS_CONST_RIDGE, CSS_CONST_SOLID})) {
            slot = &style;
        } else {
            // What is neither a width nor a style is taken as the color without a further check.
            slot = &color;
        }
        // Two components of one kind reject the declaration, as in "1px 2px solid"; the values
        // gathered so far are freed by their holders.
        if (*slot) return false;
        *slot = std::move(v);
    }
    // Omitted parts receive explicit defaults, so the shorthand also overrides colors, widths and
    // styles set earlier.
    if (!color) color.reset(HtmlCss_tokenizeValue(nullptr, "-jovhtml-no-color"));
    if (!width) width.reset(HtmlCss_tokenizeValue(nullptr, "medium"));
    if (!style) style.reset(HtmlCss_tokenizeValue(nullptr, "none"));
    bool first = true;
    for (int side : sides) {
        /* side: 0 top, 1 right, 2 bottom, 3 left */
        static const int colors[] = {CSS_PROPERTY_BORDER_TOP_COLOR, CSS_PROPERTY_BORDER_RIGHT_COLOR,
                                     CSS_PROPERTY_BORDER_BOTTOM_COLOR, CSS_PROPERTY_BORDER_LEFT_COLOR};
        static const int widths[] = {CSS_PROPERTY_BORDER_TOP_WIDTH, CSS_PROPERTY_BORDER_RIGHT_WIDTH,
                                     CSS_PROPERTY_BORDER_BOTTOM_WIDTH, CSS_PROPERTY_BORDER_LEFT_WIDTH};
        static const int styles[] = {CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_RIGHT_STYLE,
                                     CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_LEFT_STYLE};
        /* The first side takes the values themselves, the others copies. */
        out.push_back(entry(colors[side], first ? color.get() : HtmlCss_copyValue(color.get())));
        out.push_back(entry(widths[side], first ? width.get() : HtmlCss_copyValue(width.get())));
        out.push_back(entry(styles[side], first ? style.get() : HtmlCss_copyValue(style.get())));
        first = false;
    }
    // The holders give up their values only after the loop, since the copies for later sides are
    // made from them. Without the release the first side's entries would point to freed values.
    if (!first) {
        (void)color.release();
        (void)width.release();
        (void)style.release();
    }
    return true;
}

bool listStyle(const HtmlCssValueContext *plain, std::string_view value, std::vector<HtmlCssProperty> &out)
{
    Components c = splitComponents(value);
    ValuePtr type, position, image;
    for (size_t i = 0; i < c.items.size(); i++) {
        ValuePtr v(HtmlCss_tokenizeValue(plain, c.items[i]));
        if (!v) return false;
        // The keyword inherit is accepted only as the sole component and then applies to all three
        // properties; next to others it falls through to the rejection below.
        if (v->type == CSS_CONST_INHERIT && i == 0 && c.items.size() == 1) {
            position.reset(HtmlCss_copyValue(v.get()));
            image.reset(HtmlCss_copyValue(v.get()));
            type = std::move(v);
            break;
        }
        ValuePtr *slot;
        // The keyword none is taken as the marker type, not as the image.
        if (isKeywordIn(v.get(), {CSS_CONST_NONE, CSS_CONST_SQUARE, CSS_CONST_UPPER_ALPHA, CSS_CONST_UPPER_ROMAN,
                                  CSS_CONST_CIRCLE, CSS_CONST_DECIMAL, CSS_CONST_DISC, CSS_CONST_LOWER_ALPHA,
                                  CSS_CONST_LOWER_ROMAN})) {
            slot = &type;
        } else if (isKeywordIn(v.get(), {CSS_CONST_INSIDE, CSS_CONST_OUTSIDE})) {
            slot = &position;
        } else if (v->type == CSS_TYPE_STRING || v->type == CSS_TYPE_URL || v->type == CSS_TYPE_OTHER) {
            slot = &image;
        } else {
            return false;
        }
        if (*slot) return false;
        *slot = std::move(v);
    }
    // A part that was not given goes out as a null value, not a default as in borderShorthand(),
    // so consumers of these entries must allow for null.
    out.push_back(entry(CSS_PROPERTY_LIST_STYLE_TYPE, type.release()));
    out.push_back(entry(CSS_PROPERTY_LIST_STYLE_POSITION, position.release()));
    out.push_back(entry(CSS_PROPERTY_LIST_STYLE_IMAGE, image.release()));
    return true;
}

// Reads in two stages: components up to and including the size, then the rest of the text as line
// height and families. Size and family are required; "bold italic" alone fails.
bool fontShorthand(const HtmlCssValueContext *plain, std::string_view value, std::vector<HtmlCssProperty> &out)
{
    ValuePtr style, variant, weight, size, lineHeight;
    std::string family;
    size_t offset = 0;
    int start = 0, length = 0;
    bool first = true;
    while (!size && offset < value.size() && HtmlCss_nextValueComponent(value.substr(offset), &start, &length)) {
        std::string item(value.substr(offset + (size_t)start, (size_t)length));
        offset += (size_t)(start + length);
        ValuePtr v(HtmlCss_tokenizeValue(plain, item));
        if (!v) return false;
        // A leading inherit fills all six properties with copies and ends the parse, whatever
        // follows it.
        if (v->type == CSS_CONST_INHERIT && first) {
            for (int id : {CSS_PROPERTY_FONT_STYLE, CSS_PROPERTY_FONT_VARIANT, CSS_PROPERTY_FONT_WEIGHT,
                           CSS_PROPERTY_FONT_SIZE, CSS_PROPERTY_FONT_FAMILY, CSS_PROPERTY_LINE_HEIGHT}) {
                out.push_back(entry(id, HtmlCss_copyValue(v.get())));
            }
            return true;
        }
        first = false;
        ValuePtr *slot = nullptr;
        // Italic and oblique go to the style, small-caps to the variant, and bold words or a bare
        // number such as 700 to the weight. The word normal is skipped, since omitted parts become
        // normal anyway.
        if (isKeywordIn(v.get(), {CSS_CONST_ITALIC, CSS_CONST_OBLIQUE})) slot = &style;
        else if (isKeywordIn(v.get(), {CSS_CONST_SMALL_CAPS})) slot = &variant;
        else if (isKeywordIn(v.get(), {CSS_CONST_BOLD, CSS_CONST_BOLDER, CSS_CONST_LIGHTER}) ||
                 v->type == CSS_TYPE_FLOAT)
            slot = &weight;
        else if (v->type == CSS_CONST_NORMAL) continue;
        if (slot != nullptr) {
            if (*slot) return false;
            *slot = std::move(v);
            continue;
        }
        /* The size, possibly written as size/line-height in one component. */
        if ((v->type == CSS_TYPE_STRING || v->type == CSS_TYPE_OTHER)) {
            // For "12px/1.5" the slash is at index 4, giving the size "12px" and the line height
            // "1.5". A string or other word without a slash cannot be a size.
            size_t slash = item.find('/');
            v.reset();
            if (slash == std::string::npos) return false;
            size.reset(HtmlCss_tokenizeValue(plain, item.substr(0, slash)));
            lineHeight.reset(HtmlCss_tokenizeValue(plain, item.substr(slash + 1)));
            if (!size || !lineHeight) return false;
        } else {
            size = std::move(v);
        }
    }
    if (!size) return false;
    /* After the size: "/" announces the line height; the rest is families. */
    std::string_view rest = value.substr(std::min(offset, value.size()));
    // The slash may also stand apart from the size: with " / 1.5 serif" left over, this loop notes
    // the slash and stops at "1.5", which becomes the line height, leaving " serif" for the
    // family.
    size_t i = 0;
    bool slashSeen = false;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '/')) {
        if (rest[i] == '/') slashSeen = true;
        i++;
    }
    rest = rest.substr(i);
    if (slashSeen && !lineHeight) {
        if (!HtmlCss_nextValueComponent(rest, &start, &length)) return false;
        lineHeight.reset(HtmlCss_tokenizeValue(plain, rest.substr((size_t)start, (size_t)length)));
        if (!lineHeight) return false;
        rest = rest.substr((size_t)(start + length));
    }
    // The family list is kept as raw text, because names may contain spaces and commas separate
    // them; only the ends are trimmed.
    family = std::string(rest);
    while (!family.empty() && isspace((unsigned char)family.back())) family.pop_back();
    while (!family.empty() && isspace((unsigned char)family.front())) family.erase(0, 1);
    if (family.empty()) return false;
    if (!style) style.reset(HtmlCss_tokenizeValue(nullptr, "normal"));
    if (!variant) variant.reset(HtmlCss_tokenizeValue(nullptr, "normal"));
    if (!weight) weight.reset(HtmlCss_tokenizeValue(nullptr, "normal"));
    if (!lineHeight) lineHeight.reset(HtmlCss_tokenizeValue(nullptr, "normal"));
    // Entries are written only now, when no check can fail any more, so a rejected value leaves
    // the list as it was.
    out.push_back(entry(CSS_PROPERTY_FONT_STYLE, style.release()));
    out.push_back(entry(CSS_PROPERTY_FONT_VARIANT, variant.release()));
    out.push_back(entry(CSS_PROPERTY_FONT_WEIGHT, weight.release()));
    out.push_back(entry(CSS_PROPERTY_FONT_SIZE, size.release()));
    out.push_back(entry(CSS_PROPERTY_FONT_FAMILY, HtmlStyle_familyValue(plain, family)));
    out.push_back(entry(CSS_PROPERTY_LINE_HEIGHT, lineHeight.release()));
    return true;
}

// The caller owns the new value.
HtmlCssValue *percentValue(double n)
{
    HtmlCssValue *v = new HtmlCssValue;
    v->type = CSS_TYPE_PERCENT;
    v->number = n;
    return v;
}

// Accepts what may stand as one background coordinate: a length, a percentage, a permitted bare
// number or one of the five position words.
bool isPosition(const HtmlCssValueContext *plain, const HtmlCssValue *v)
{
    return HtmlCss_isLength(v) || (v != nullptr && v->type == CSS_TYPE_PERCENT) || isQuirksNumber(plain, v) ||
           isKeywordIn(v, {CSS_CONST_LEFT, CSS_CONST_CENTER, CSS_CONST_RIGHT, CSS_CONST_TOP, CSS_CONST_BOTTOM});
}

// Takes over the value and returns either the same pointer or a percentage replacing it, so the
// caller must go on with the result only. Left and top give 0, center 50, right and bottom 100.
HtmlCssValue *keywordToPercent(HtmlCssValue *v)
{
    double p = -1;
    switch (v->type) {
    case CSS_CONST_LEFT: case CSS_CONST_TOP: p = 0; break;
    case CSS_CONST_CENTER: p = 50; break;
    case CSS_CONST_RIGHT: case CSS_CONST_BOTTOM: p = 100; break;
    default: return v;
    }
    HtmlCss_freeValue(v);
    return percentValue(p);
}

// Together with isHorizontal() this settles which axis a word belongs to. Center is in neither, so
// it can fill either axis.
bool isVertical(const HtmlCssValue *v)
{
    return isKeywordIn(v, {CSS_CONST_TOP, CSS_CONST_BOTTOM});
}

bool isHorizontal(const HtmlCssValue *v)
{
    return isKeywordIn(v, {CSS_CONST_LEFT, CSS_CONST_RIGHT});
}

/* Pairs positions as the background shorthand does. */
bool pairBackground(std::vector<ValuePtr> &pos, ValuePtr *x, ValuePtr *y)
{
    // Expects one or two positions. The axis not named is centered: "top" gives x 50% and y 0%,
    // "20px" gives x 20px and y 50%.
    if (pos.size() == 1) {
        if (isVertical(pos[0].get())) {
            *y = std::move(pos[0]);
            x->reset(percentValue(50));
        } else {
            *x = std::move(pos[0]);
            y->reset(percentValue(50));
        }
    } else {
        const HtmlCssValue *a = pos[0].get(), *b = pos[1].get();
        // Two words for the same axis, such as "left right", cannot be paired.
        if ((isVertical(a) && isVertical(b)) || (isHorizontal(a) && isHorizontal(b))) return false;
        // Swaps when the words show that the vertical part came first: "top left" and "center
        // left" both put left on x. Otherwise the first is x and the second y.
        if (isVertical(a) || isHorizontal(b)) {
            *x = std::move(pos[1]);
            *y = std::move(pos[0]);
        } else {
            *x = std::move(pos[0]);
            *y = std::move(pos[1]);
        }
    }
    // The words become percentages only after pairing, since a percentage no longer tells its
    // axis.
    x->reset(keywordToPercent(x->release()));
    y->reset(keywordToPercent(y->release()));
    return true;
}

// Sorts the components by kind like borderShorthand(), except that up to two positions are
// collected in order and paired at the end. Components after the sixth are ignored.
bool backgroundShorthand(const HtmlCssValueContext *plain, std::string_view value, std::vector<HtmlCssProperty> &out)
{
    Components c = splitComponents(value);
    if (c.items.size() > 6) c.items.resize(6);
    ValuePtr image, attachment, color, repeat;
    std::vector<ValuePtr> positions;
    for (const std::string &item : c.items) {
        ValuePtr v(HtmlCss_tokenizeValue(plain, item));
        if (!v) return false;
        ValuePtr *slot;
        // Positions are tested first, so a bare 0 is a coordinate and cannot reach the color
        // branch, which takes whatever is left.
        if (isPosition(plain, v.get())) {
            if (positions.size() >= 2) return false;
            positions.push_back(std::move(v));
            continue;
        } else if (isKeywordIn(v.get(), {CSS_CONST_FIXED, CSS_CONST_SCROLL})) {
            slot = &attachment;
        } else if (isKeywordIn(v.get(),
                               {CSS_CONST_REPEAT, CSS_CONST_REPEAT_X, CSS_CONST_REPEAT_Y, CSS_CONST_NO_REPEAT})) {
            slot = &repeat;
        } else if (v->type == CSS_TYPE_URL || v->type == CSS_CONST_NONE) {
            slot = &image;
        } else {
            slot = &color;
        }
        if (*slot) return false;
        *slot = std::move(v);
    }
    ValuePtr x, y;
    // Without a position the background starts at 0% 0%; the 50% default applies only when one
    // coordinate was given.
    if (positions.empty()) {
        x.reset(percentValue(0));
        y.reset(percentValue(0));
    } else if (!pairBackground(positions, &x, &y)) {
        return false;
    }
    // Omitted parts get defaults, so the shorthand resets all six properties.
    if (!image) image.reset(HtmlCss_tokenizeValue(nullptr, "none"));
    if (!attachment) attachment.reset(HtmlCss_tokenizeValue(nullptr, "scroll"));
    if (!color) color.reset(HtmlCss_tokenizeValue(nullptr, "transparent"));
    if (!repeat) repeat.reset(HtmlCss_tokenizeValue(nullptr, "repeat"));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_IMAGE, image.release()));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_ATTACHMENT, attachment.release()));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_COLOR, color.release()));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_REPEAT, repeat.release()));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_POSITION_X, x.release()));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_POSITION_Y, y.release()));
    return true;
}

// Takes one or two coordinates with stricter pairing than pairBackground(): after a vertical word
// only left, center or right may follow.
bool backgroundPosition(const HtmlCssValueContext *plain, std::string_view value, std::vector<HtmlCssProperty> &out)
{
    Components c = splitComponents(value);
    if (c.items.empty() || c.items.size() > 2) return false;
    std::vector<ValuePtr> v;
    for (const std::string &item : c.items) {
        ValuePtr p(HtmlCss_tokenizeValue(plain, item));
        if (!p) return false;
        v.push_back(std::move(p));
    }
    ValuePtr x, y;
    if (v.size() == 1) {
        if (!isPosition(plain, v[0].get())) return false;
        if (isVertical(v[0].get())) {
            y = std::move(v[0]);
            x.reset(percentValue(50));
        } else {
            x = std::move(v[0]);
            y.reset(percentValue(50));
        }
    } else {
        const HtmlCssValue *a = v[0].get(), *b = v[1].get();
        if (!isPosition(plain, a) || !isPosition(plain, b)) return false;
        // "top center" becomes x 50%, y 0%, while "top 20px" is refused here although the
        // background shorthand accepts it.
        if (isVertical(a)) {
            if (!isKeywordIn(b, {CSS_CONST_CENTER, CSS_CONST_LEFT, CSS_CONST_RIGHT})) return false;
            x = std::move(v[1]);
            y = std::move(v[0]);
        } else if (a->type == CSS_CONST_CENTER && isHorizontal(b)) {
            x = std::move(v[1]);
            y = std::move(v[0]);
        } else {
            // A horizontal word in second place is refused after a length or another horizontal
            // word, so "20px left" fails.
            if (isHorizontal(b)) return false;
            x = std::move(v[0]);
            y = std::move(v[1]);
        }
    }
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_POSITION_X, keywordToPercent(x.release())));
    out.push_back(entry(CSS_PROPERTY_BACKGROUND_POSITION_Y, keywordToPercent(y.release())));
    return true;
}

} // namespace

// Reduces a family list to one value. With a family callback the whole list is handed over and its
// answer used; the result is tokenized without a context either way.
HtmlCssValue *HtmlStyle_familyValue(const HtmlCssValueContext *context, const std::string &families)
{
    std::string chosen;
    if (context != nullptr && context->family) {
        chosen = context->family(families);
    } else {
        /* Without a widget: the first family of the list. */
        size_t comma = families.find(',');
        chosen = HtmlCss_dequote(comma == std::string::npos ? families : families.substr(0, comma));
    }
    return HtmlCss_tokenizeValue(nullptr, chosen);
}

// Expands one declaration into longhand entries whose values the caller then owns. Pass an empty
// list: when a shorthand fails, everything in it is freed, not only what this call added.
bool HtmlCss_expandDeclaration(const HtmlCssValueContext *context, const HtmlCssValueContext *plain, int id,
                               std::string_view value, std::vector<HtmlCssProperty> &out)
{
    bool ok = true;
    switch (id) {
    case CSS_PROPERTY_CONTENT:
    case CSS_PROPERTY_COUNTER_INCREMENT:
    case CSS_PROPERTY_COUNTER_RESET: {
        // These properties hold a sequence of components in one list value. Components that cannot
        // be tokenized are left out and the others kept, so this branch succeeds even for an empty
        // value.
        HtmlCssValue *list = new HtmlCssValue;
        list->type = CSS_TYPE_LIST;
        Components c = splitComponents(value);
        for (const std::string &item : c.items) {
            HtmlCssValue *v = HtmlCss_tokenizeValue(context, item);
            if (v != nullptr) list->list.push_back(v);
        }
        out.push_back(entry(id, list));
        return true;
    }
    case CSS_PROPERTY_FONT_FAMILY:
        out.push_back(entry(id, HtmlStyle_familyValue(context, std::string(value))));
        return true;
    // Shorthands are numbered by offset from CSS_SHORTHAND_FIRST, so these cases must follow the
    // order in which the header lists them. Offsets 10 and 14 have no case and are treated as
    // single values.
    case CSS_SHORTHAND_FIRST + 13: /* margin */
        ok = fourSides(plain, value, CSS_PROPERTY_MARGIN_TOP, CSS_PROPERTY_MARGIN_RIGHT, CSS_PROPERTY_MARGIN_BOTTOM,
                       CSS_PROPERTY_MARGIN_LEFT, out);
        break;
    case CSS_SHORTHAND_FIRST + 15: /* padding */
        ok = fourSides(plain, value, CSS_PROPERTY_PADDING_TOP, CSS_PROPERTY_PADDING_RIGHT,
                       CSS_PROPERTY_PADDING_BOTTOM, CSS_PROPERTY_PADDING_LEFT, out);
        break;
    case CSS_SHORTHAND_FIRST + 9: /* border-width */
        ok = fourSides(plain, value, CSS_PROPERTY_BORDER_TOP_WIDTH, CSS_PROPERTY_BORDER_RIGHT_WIDTH,
                       CSS_PROPERTY_BORDER_BOTTOM_WIDTH, CSS_PROPERTY_BORDER_LEFT_WIDTH, out);
        break;
    case CSS_SHORTHAND_FIRST + 4: /* border-color */
        ok = fourSides(plain, value, CSS_PROPERTY_BORDER_TOP_COLOR, CSS_PROPERTY_BORDER_RIGHT_COLOR,
                       CSS_PROPERTY_BORDER_BOTTOM_COLOR, CSS_PROPERTY_BORDER_LEFT_COLOR, out);
        break;
    case CSS_SHORTHAND_FIRST + 7: /* border-style */
        ok = fourSides(plain, value, CSS_PROPERTY_BORDER_TOP_STYLE, CSS_PROPERTY_BORDER_RIGHT_STYLE,
                       CSS_PROPERTY_BORDER_BOTTOM_STYLE, CSS_PROPERTY_BORDER_LEFT_STYLE, out);
        break;
    // The numbers in braces are the sides as borderShorthand() indexes them: 0 top, 1 right, 2
    // bottom, 3 left.
    case CSS_SHORTHAND_FIRST + 2: ok = borderShorthand(plain, value, {0, 1, 2, 3}, out); break; /* border */
    case CSS_SHORTHAND_FIRST + 8: ok = borderShorthand(plain, value, {0}, out); break;          /* border-top */
    case CSS_SHORTHAND_FIRST + 6: ok = borderShorthand(plain, value, {1}, out); break;          /* border-right */
    case CSS_SHORTHAND_FIRST + 3: ok = borderShorthand(plain, value, {2}, out); break;          /* border-bottom */
    case CSS_SHORTHAND_FIRST + 5: ok = borderShorthand(plain, value, {3}, out); break;          /* border-left */
    case CSS_SHORTHAND_FIRST + 12: ok = listStyle(plain, value, out); break;
    case CSS_SHORTHAND_FIRST + 11: ok = fontShorthand(plain, value, out); break;
    case CSS_SHORTHAND_FIRST + 0: ok = backgroundShorthand(plain, value, out); break;
    case CSS_SHORTHAND_FIRST + 1: ok = backgroundPosition(plain, value, out); break;
    default: {
        /* cue and outline keep their own ids; everything else is one value */
        HtmlCssValue *v = HtmlCss_tokenizeValue(context, value);
        // A single value that cannot be tokenized fails the declaration without touching the list.
        if (v == nullptr) return false;
        out.push_back(entry(id, v));
        return true;
    }
    }
    if (!ok) freeEntries(out);
    return ok;
}
