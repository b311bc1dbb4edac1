/*
 * htmltags.cpp -- the tag database: the 101 element records (ids 5 to
 * 105), their flags and close rules, the hashed name lookup, and the
 * case-insensitive lookup over generated name tables.
 */
#include "htmltags.h"

#include <string.h>

#include <array>
#include <string_view>

#include "jovsal/texttable.hpp"

namespace {

// Answers questions about tags from constant tables made at compile time from one list of rows.
// HtmlTag_flags and HtmlTag_name read those tables directly, while HtmlTag_lookup and
// HtmlTag_record use a TagIndex built on first use, whose records also carry the close rules. A
// close rule answers, for an open tag and a new one, whether to close, look further or stop.
// HtmlLookupName does a similar search over tables its caller supplies, whose chains must be
// linked with the same hash as in HtmlLookupName_build.
bool isText(int tag)
{
    return tag == 1 || tag == 2;
}

int closeText(bool, int, int newTag)
{
    return isText(newTag) ? HTML_STOP : HTML_CLOSE;
}

int closeA(bool, int, int newTag)
{
    if (isText(newTag)) return HTML_STOP;
    return newTag == Html_A ? HTML_CLOSE : HTML_LOOK_FURTHER;
}

int closeListItem(bool, int, int newTag)
{
    if (isText(newTag)) return HTML_STOP;
    /* dd 21, dt 26, li 50 */
    return (newTag == 21 || newTag == 26 || newTag == Html_LI) ? HTML_CLOSE : HTML_LOOK_FURTHER;
}

// Stops at the li that closeListItem would close on. If open elements are asked from the innermost
// outwards, an li in a nested list thus leaves the outer item open.
int closeList(bool, int, int newTag)
{
    return (isText(newTag) || newTag == Html_LI) ? HTML_STOP : HTML_LOOK_FURTHER;
}

int closeDl(bool, int, int newTag)
{
    return (isText(newTag) || newTag == 21 || newTag == 26) ? HTML_STOP : HTML_LOOK_FURTHER;
}

int closeCell(bool, int, int newTag)
{
    return (newTag == Html_TD || newTag == Html_TH || newTag == Html_TR) ? HTML_CLOSE : HTML_LOOK_FURTHER;
}

int closeHead(bool, int, int newTag)
{
    /* frameset 32 */
    return (newTag == Html_BODY || newTag == 32) ? HTML_CLOSE : HTML_LOOK_FURTHER;
}

// Text is passed on, but any other new tag closes, not just another option.
int closeOption(bool, int, int newTag)
{
    return isText(newTag) ? HTML_LOOK_FURTHER : HTML_CLOSE;
}

// The quirks exception holds for an open p only, so other tags given this rule still close on a
// table. An id without flags, such as 3 for an unknown name, is not inline and closes too.
int closeP(bool quirks, int openTag, int newTag)
{
    if (isText(newTag)) return HTML_STOP;
    if (quirks && newTag == Html_TABLE && openTag == Html_P) return HTML_STOP;
    return (HtmlTag_flags(newTag) & HTML_TAG_INLINE) ? HTML_LOOK_FURTHER : HTML_CLOSE;
}

int closeTable(bool, int, int newTag)
{
    return newTag == Html_TABLE ? HTML_CLOSE : HTML_STOP;
}

int closeTr(bool, int, int newTag)
{
    return newTag == Html_TR ? HTML_CLOSE : HTML_STOP;
}

int closeSvg(bool, int, int newTag)
{
    return newTag == Html_SVG ? HTML_CLOSE : HTML_STOP;
}

/* The close rule of a tag as a number; the records get the function. */
enum class Rule : unsigned char { None, A, ListItem, List, Dl, Cell, Head, Option, P, Table, Tr, Svg };

struct TagRow {
    std::string_view name;
    int id;
    int flags;
    Rule close;
};

/* The tags in id order. Names, ids, flags and rules are kept as texts and
 * numbers: a constant table of name and function addresses would be
 * rewritten by the loader at every start of the program. */
constexpr auto kTagRows = [] {
    return std::to_array<TagRow>({
#include "htmltagtable.inc"
    });
};
constexpr auto kTagNames = jov::makeTextTable(kTagRows, [](const TagRow &row) { return row.name; });
constexpr auto kTagFlags = jov::mapRows(kTagRows, [](const TagRow &row) { return row.flags; });
constexpr auto kTagRules = jov::mapRows(kTagRows, [](const TagRow &row) { return row.close; });
constexpr int tagCount = int(kTagNames.size());
static_assert(tagCount == 101, "ids 5 to 105");
// Lookups by id index the tables with id - 5 and no search, so a row out of order must fail the
// build.
static_assert(
    [] {
        for (int i = 0; i < tagCount; i++) {
            if (kTagRows()[size_t(i)].id != i + 5) return false;
        }
        return true;
    }(),
    "the row of id n is row n - 5");

// A tag without a rule gets a null close pointer, which users of the record must test before
// calling.
HtmlCloseRule ruleFunction(Rule rule)
{
    switch (rule) {
    case Rule::None: return nullptr;
    case Rule::A: return closeA;
    case Rule::ListItem: return closeListItem;
    case Rule::List: return closeList;
    case Rule::Dl: return closeDl;
    case Rule::Cell: return closeCell;
    case Rule::Head: return closeHead;
    case Rule::Option: return closeOption;
    case Rule::P: return closeP;
    case Rule::Table: return closeTable;
    case Rule::Tr: return closeTr;
    case Rule::Svg: return closeSvg;
    }
    return nullptr;
}

unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

/* The records callers get pointers to, and the 117-bucket index of the
 * names; built once on first use (static initialisation is thread safe)
 * into zero-initialised storage. */
struct TagIndex {
    HtmlTagRecord records[tagCount];
    // Serves both id 1 and id 2, though its id field says 1. It is in no hash chain, so
    // HtmlTag_lookup does not return it.
    HtmlTagRecord text;
    int heads[117];
    int next[tagCount];
    TagIndex()
    {
        text = {"text", 1, 2, closeText};
        for (int &h : heads) h = -1;
        for (int i = 0; i < tagCount; i++) {
            records[i] = {kTagNames[size_t(i)], i + 5, kTagFlags[size_t(i)], ruleFunction(kTagRules[size_t(i)])};
            int b = bucket(records[i].name, (int)strlen(records[i].name));
            next[i] = heads[b];
            heads[b] = i;
        }
    }
    // "br" gives 98, then 98 ^ 3136 ^ 114 = 3152, which is bucket 110. The shift is done unsigned
    // to avoid signed overflow, and the sign is removed in 64 bits because the lowest int has no
    // positive counterpart.
    static int bucket(const char *name, int length)
    {
        int h = 0;
        for (int i = 0; i < length; i++) {
            h = (int)((unsigned)h ^ ((unsigned)h << 5) ^ lower((unsigned char)name[i]));
        }
        long long a = h < 0 ? -(long long)h : h;
        return (int)(a % 117);
    }
};

const TagIndex &tagIndex()
{
    static const TagIndex index;
    return index;
}

// Only a is folded, so b must already be in lower case to match. The final test rejects a longer
// b: "t" does not match "td".
bool equalNoCase(const char *a, const char *b, int length)
{
    for (int i = 0; i < length; i++) {
        if (lower((unsigned char)a[i]) != (unsigned char)b[i]) {
            return false;
        }
    }
    return b[length] == '\0';
}

} // namespace

const HtmlTagRecord *HtmlTag_lookup(const char *name, int length)
{
    if (length < 0) {
        length = (int)strlen(name);
    }
    const TagIndex &index = tagIndex();
    for (int i = index.heads[TagIndex::bucket(name, length)]; i >= 0; i = index.next[i]) {
        if (equalNoCase(name, index.records[i].name, length)) {
            return &index.records[i];
        }
    }
    return nullptr;
}

// The pointers refer to static storage and stay valid while the program runs normally.
const HtmlTagRecord *HtmlTag_record(int id)
{
    if (id == 1 || id == 2) return &tagIndex().text;
    if (id >= 5 && id <= Html_LAST) return &tagIndex().records[id - 5];
    return nullptr;
}

int HtmlTag_flags(int id)
{
    if (id == 1 || id == 2) return 2;
    if (id >= 5 && id <= Html_LAST) return kTagFlags[size_t(id - 5)];
    return 0;
}

const char *HtmlTag_name(int id)
{
    if (id >= 5 && id <= Html_LAST) return kTagNames[size_t(id - 5)];
    return "???";
}

int HtmlTag_id(const char *name)
{
    const HtmlTagRecord *r = HtmlTag_lookup(name);
    return r != nullptr ? r->id : 3;
}

namespace {
int nameHash(const char *name, int length)
{
    int h = 0;
    for (int i = 0; i < length; i++) {
        h = (lower((unsigned char)name[i]) + 9 * h) & 0xFF;
    }
    // Folds 0..255 onto the 128 heads: "td" hashes to 120 and stays, "tr" to 134 and becomes 121.
    return h < 128 ? h : 255 - h;
}
} // namespace

int HtmlLookupName(int length, const char *name, const int *heads, const HtmlNameEntry *entries)
{
    if (length < 0) {
        length = (int)strlen(name);
    }
    for (int i = heads[nameHash(name, length)]; i >= 0; i = entries[i].next) {
        if ((int)strlen(entries[i].name) == length && equalNoCase(name, entries[i].name, length)) {
            return i;
        }
    }
    return -1;
}

void HtmlLookupName_build(int count, HtmlNameEntry *entries, int *heads)
{
    for (int i = 0; i < 128; i++) heads[i] = -1;
    // Running backwards while inserting at the head leaves the chains in ascending order, so the
    // lowest index wins among equal names.
    for (int i = count - 1; i >= 0; i--) {
        int h = nameHash(entries[i].name, (int)strlen(entries[i].name));
        entries[i].next = heads[h];
        heads[h] = i;
    }
}
