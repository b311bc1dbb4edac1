/*
 * htmlcssvalue.cpp -- the CSS property and keyword tables, the style-sheet
 * tokenizer, value components and arguments, dequoting, and the value
 * tokenizer that types one property value. No Tcl: the -urlcmd callback
 * comes in through the value context.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <memory>
#include <string_view>

#include "jovsal/texttable.hpp"

#include "htmlcss.h"
#include "htmltags.h"

namespace {

/* The names are held in fixed-width rows, not as pointers: the tables then
 * need no relocation when the executable starts. */
#include "htmlcsstables.inc"

// Counts come from the array sizes in htmlcsstables.inc, so adding a row there changes them and
// trips the assertion below until it is updated too.
constexpr int propertyCount = sizeof cssPropertyNames / sizeof cssPropertyNames[0];
constexpr int keywordCount = sizeof cssKeywordNames / sizeof cssKeywordNames[0];
// HtmlCss_isKeyword has the range 100 to 239 written out, which is 100 plus 140 rows less one. If
// the keyword count changes, that upper bound must change with this assertion.
static_assert(propertyCount == 127 && keywordCount == 140, "documented table sizes");

// A lookup index over one name table: the entries point into the static name rows and heads holds
// the bucket starts for HtmlLookupName. An entry's index equals its row, which is what lets a
// found index serve directly as a property id.
struct NameTable {
    std::vector<HtmlNameEntry> entries;
    int heads[128];
    template <size_t Width>
    NameTable(const char (*names)[Width], int count)
    {
        // Entries are pushed in row order and all of them before the build, which takes a pointer
        // into the vector; a later push_back could move the storage.
        for (int i = 0; i < count; i++) entries.push_back({names[i], -1});
        HtmlLookupName_build(count, entries.data(), heads);
    }
};

// The index is built on the first call and kept for the life of the process, so start-up pays
// nothing for it.
const NameTable &propertyTable()
{
    static const NameTable table(cssPropertyNames, propertyCount);
    return table;
}

const NameTable &keywordTable()
{
    static const NameTable table(cssKeywordNames, keywordCount);
    return table;
}

bool isIdentChar(unsigned char c)
{
    // Digits, the percent sign and the backslash count as name characters, so "50%" and "12px"
    // each scan as a single CT_IDENT. A dot does not count: "1.5em" gives three tokens, which
    // HtmlCss_nextValueComponent joins again. Bytes from 0x80 up keep UTF-8 sequences whole.
    return c == '%' || c == '-' || c == '_' || c == '\\' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c)
{
    // Folds ASCII letters only, so matching of unit and function names does not depend on the
    // locale.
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

/* Length of the token at `offset` (with its code), where a name followed
 * by "(" is a plain CT_IDENT and the "(" a CT_LRP of its own: the token
 * level below functions. Looks at no byte before `offset`. */
int scanFlatToken(std::string_view t, int offset, int *code)
{
    const int n = (int)t.size();
    int i = offset;
    if (i >= n) {
        *code = CT_EOF;
        // Length 0 is returned here alone; every other token covers at least one byte, which is
        // what makes the scanning loops end.
        return i - offset;
    }
    unsigned char c = (unsigned char)t[i];
    if (isWhite(c)) {
        int j = i;
        while (j < n && isWhite((unsigned char)t[j])) j++;
        *code = CT_SPACE;
        return j - offset;
    }
    if (c == '"' || c == '\'') {
        int j = i + 1;
        while (j < n && t[j] != (char)c) {
            if (t[j] == '\n') break;
            // The byte after a backslash is stepped over, so an escaped quote does not close the
            // string and an escaped newline does not break it. This can carry j past n, hence the
            // j >= n test after the loop.
            if (t[j] == '\\') j++;
            j++;
        }
        // An unclosed string costs only its quote character: CT_BAD covers one byte and scanning
        // resumes right behind it, so the following text is still tokenized.
        if (j >= n || t[j] != (char)c) {
            *code = CT_BAD;
            return i + 1 - offset;
        }
        *code = CT_STRING;
        return j + 1 - offset;
    }
    // This has to come before the name scan, because "-" is a name character and "--" would
    // otherwise be taken as the start of a CT_IDENT.
    if (c == '-' && i + 2 < n && t[i + 1] == '-' && t[i + 2] == '>') {
        *code = CT_SGML_CLOSE;
        return i + 3 - offset;
    }
    if (c == '<') {
        if (t.substr((size_t)i, 4) == "<!--") {
            *code = CT_SGML_OPEN;
            return i + 4 - offset;
        }
        *code = CT_BAD;
        return i + 1 - offset;
    }
    static const struct {
        char c;
        int code;
    } singles[] = {{'{', CT_LP}, {'}', CT_RP}, {')', CT_RRP}, {'[', CT_LSP}, {']', CT_RSP}, {';', CT_SEMICOLON},
                   {',', CT_COMMA}, {':', CT_COLON}, {'+', CT_PLUS}, {'.', CT_DOT}, {'#', CT_HASH},
                   {'=', CT_EQUALS}, {'~', CT_TILDE}, {'|', CT_PIPE}, {'@', CT_AT}, {'!', CT_BANG},
                   {'(', CT_LRP}, {'>', CT_GT}, {'*', CT_STAR}, {'/', CT_SLASH}};
    for (const auto &s : singles) {
        if (s.c == (char)c) {
            *code = s.code;
            return i + 1 - offset;
        }
    }
    if (!isIdentChar(c)) {
        *code = CT_BAD;
        return i + 1 - offset;
    }
    int j = i;
    while (j < n && isIdentChar((unsigned char)t[j])) {
        if (t[j] == '\\') {
            j++;
            // A hexadecimal escape takes up to six digits and then one white-space character as
            // its terminator. For example "\41 b" is a single five-byte name, which
            // HtmlCss_dequote turns into "Ab".
            if (j < n && isHex((unsigned char)t[j])) {
                int k = 0;
                while (j < n && k < 6 && isHex((unsigned char)t[j])) {
                    j++;
                    k++;
                }
                if (j < n && isWhite((unsigned char)t[j])) j++;
                continue;
            }
            // Any other escaped byte belongs to the name whatever it is, so "a\;b" does not end at
            // the semicolon.
            if (j < n) j++;
            continue;
        }
        j++;
    }
    *code = CT_IDENT;
    return j - offset;
}

/* Offset just past the ")" that closes the "(" ending at `from`, or -1
 * when the text ends first. One pass over flat tokens with a depth count,
 * comments skipped as the tokenizer skips them: a nested function is a
 * name and a "(" like any other, so the cost is linear in the bytes read
 * whatever the nesting. */
int matchParenthesis(std::string_view t, int from)
{
    // Example: for "a(b(c))" with from = 2, the inner "(" raises depth to 1, the first ")" lowers
    // it to 0 and the second one returns 7, the offset just past it. A ")" inside a quoted string
    // does not count, since the string is one flat token.
    const int n = (int)t.size();
    int depth = 0;
    int i = from;
    while (i < n) {
        if (i + 1 < n && t[i] == '/' && t[i + 1] == '*') {
            size_t end = t.find("*/", (size_t)i + 2);
            // An unclosed comment swallows the rest of the text, so no closing parenthesis can
            // follow.
            if (end == std::string_view::npos) return -1;
            i = (int)end + 2;
            continue;
        }
        int code;
        int length = scanFlatToken(t, i, &code);
        if (code == CT_LRP) {
            depth++;
        } else if (code == CT_RRP) {
            if (depth == 0) return i + 1;
            depth--;
        }
        i += length;
    }
    return -1;
}

/* Length of the token at `offset` (with its code), for the tokenizer. A
 * function runs from its name to the matching ")"; one whose ")" never
 * comes is a CT_BAD token to the end of the text (an open function takes
 * everything after it, and scanning the rest again from each of its bytes
 * would cost quadratic time). */
int scanToken(std::string_view t, int offset, int *code)
{
    int length = scanFlatToken(t, offset, code);
    const int end = offset + length;
    // Only a name directly followed by "(" starts a function; with a blank between them the name
    // stays a CT_IDENT and the "(" becomes a CT_LRP.
    if (*code != CT_IDENT || end >= (int)t.size() || t[(size_t)end] != '(') return length;
    int close = matchParenthesis(t, end + 1);
    if (close < 0) {
        *code = CT_BAD;
        return (int)t.size() - offset;
    }
    *code = CT_FUNCTION;
    return close - offset;
}

// Matches the text left after a number against the unit names, ignoring case. The empty unit is a
// row of its own, so a bare "12" is CSS_TYPE_FLOAT, while -1 means the text is not a number with a
// known unit.
int unitType(std::string_view unit)
{
    /* Names and types apart: no addresses for the loader to rewrite at start-up. */
    struct Unit {
        std::string_view name;
        int type;
    };
    static constexpr auto rows = [] {
        return std::to_array<Unit>({{"em", CSS_TYPE_EM}, {"ex", CSS_TYPE_EX}, {"px", CSS_TYPE_PX},
                                    {"pt", CSS_TYPE_PT}, {"%", CSS_TYPE_PERCENT}, {"", CSS_TYPE_FLOAT},
                                    {"cm", CSS_TYPE_CENTIMETER}, {"mm", CSS_TYPE_MILLIMETER},
                                    {"in", CSS_TYPE_INCH}, {"pc", CSS_TYPE_PC}});
    };
    static constexpr auto names = jov::makeTextTable(rows, [](const Unit &u) { return u.name; });
    static constexpr auto types = jov::mapRows(rows, [](const Unit &u) { return u.type; });
    for (size_t i = 0; i < names.size(); i++) {
        if (equalNoCase(unit, names[i])) return types[i];
    }
    return -1;
}

/* Pixels per unit, to keep numbers within the safe range after scaling. */
double unitScale(int type)
{
    switch (type) {
    // Font-relative units have no font to consult here, so both are taken as 16 pixels. The result
    // serves only the size limit in HtmlCss_tokenizeValue, not layout.
    case CSS_TYPE_EM: case CSS_TYPE_EX: return 16.0;
    case CSS_TYPE_PT: return 96.0 / 72.0;
    case CSS_TYPE_PC: return 16.0;
    case CSS_TYPE_CENTIMETER: return 96.0 / 2.54;
    case CSS_TYPE_MILLIMETER: return 96.0 / 25.4;
    case CSS_TYPE_INCH: return 96.0;
    // Pixels, percentages and bare numbers are compared with the limit unscaled.
    default: return 1.0;
    }
}

struct CssFunction {
    std::string_view name;
    int type;
};
/* The value functions and the types of their values, as texts and numbers
 * (no addresses for the loader to rewrite at start). */
constexpr auto kFunctionRows = [] {
    return std::to_array<CssFunction>({
        {"tcl", 12}, {"url", 13}, {"attr", 14}, {"counter", 15}, {"counters", 16}, {"rgb", 17}, {"rgba", 18},
        {"hsl", 19}, {"hsla", 20}, {"linear-gradient", 21}, {"radial-gradient", 22}, {"conic-gradient", 23},
        {"repeating-linear-gradient", 24}, {"repeating-radial-gradient", 25}, {"repeating-conic-gradient", 26},
        {"cubic-bezier", 27}, {"max", 28}, {"min", 29}, {"var", 30}, {"calc", 31},
    });
};
// Names and types are split from the same rows, so one index fits both arrays;
// HtmlCss_tokenizeValue goes from name to type and HtmlCss_valueText from type back to name.
constexpr auto kFunctionNames = jov::makeTextTable(kFunctionRows, [](const CssFunction &f) { return f.name; });
constexpr auto kFunctionTypes = jov::mapRows(kFunctionRows, [](const CssFunction &f) { return f.type; });

// Turns the arguments of rgb() into "#RRGGBB" text, so "255, 0, 128" gives "#FF0080". An empty,
// missing or unreadable component gives an empty string.
std::string rgbText(std::string_view args)
{
    std::string parts[3];
    size_t pos = 0;
    for (int k = 0; k < 3; k++) {
        // After the last component pos is set to size + 1, which tells "no more text" apart from
        // an empty part after a trailing comma. With "1,2" the third round finds pos 4 against
        // size 3 and stops.
        if (pos > args.size()) return "";
        size_t comma = args.find(',', pos);
        std::string_view a = args.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        while (!a.empty() && isWhite((unsigned char)a.front())) a.remove_prefix(1);
        while (!a.empty() && isWhite((unsigned char)a.back())) a.remove_suffix(1);
        if (a.empty()) return "";
        parts[k] = std::string(a);
        pos = comma == std::string_view::npos ? args.size() + 1 : comma + 1;
    }
    // The first component decides the form for all three. Mixed forms fail: a plain number among
    // percentages is refused by the suffix check, and a percentage among numbers leaves "%" unread
    // by strtol.
    bool percent = !parts[0].empty() && parts[0].back() == '%';
    std::string out = "#";
    for (const std::string &p : parts) {
        long value;
        if (percent) {
            if (p.size() < 2 || p.back() != '%') return "";
            char *end = nullptr;
            std::string number = p.substr(0, p.size() - 1);
            double d = strtod(number.c_str(), &end);
            if (end == number.c_str() || *end != '\0' || !std::isfinite(d)) return "";
            d = d * 255 / 100;
            // The double is limited before the cast because converting one outside the range of
            // long is undefined. The fraction is cut off: 50% is 127.5, becomes 127 and prints as
            // 7F.
            value = d < -1e6 ? -1000000 : (d > 1e6 ? 1000000 : (long)d);
        } else {
            char *end = nullptr;
            value = strtol(p.c_str(), &end, 0);
            if (p.empty() || *end != '\0') return "";
        }
        char hex[3];
        // Out-of-range components are clamped, not refused. This also keeps the output to two
        // digits, which is all hex[3] can hold.
        if (value < 1) snprintf(hex, sizeof hex, "00");
        else if (value >= 255) snprintf(hex, sizeof hex, "FF");
        else snprintf(hex, sizeof hex, "%02X", (unsigned)value);
        out += hex;
    }
    return out;
}

} // namespace

// Advances to the next token and returns 1 at the end of the text, 0 otherwise, so callers loop
// with while (!t.next()). The object carries the position in offset and the result in token, whose
// previous code is read before it is overwritten.
int HtmlCssTokenizer::next()
{
    /* Comments are skipped; after a white-space token the white space after
     * a comment is skipped too, so blanks around a comment give one token. */

    const int n = (int)text.size();
    while (offset + 1 < n && text[offset] == '/' && text[offset + 1] == '*') {
        size_t end = text.find("*/", (size_t)offset + 2);
        // A comment that never closes runs to the end of the text, and the scan below then reports
        // CT_EOF.
        offset = end == std::string_view::npos ? n : (int)end + 2;
        if (token.code == CT_SPACE) {
            while (offset < n && isWhite((unsigned char)text[offset])) offset++;
        }
    }
    int code;
    int length = scanToken(text, offset, &code);
    token.code = code;
    token.start = offset;
    token.length = length;
    offset += length;
    return code == CT_EOF ? 1 : 0;
}

// Returns the row of the name in cssPropertyNames as its id, the number HtmlCss_propertyName maps
// back to the name. The length is passed along, so text may be a piece of a longer string.
int HtmlCss_lookupProperty(const char *text, int length)
{
    const NameTable &t = propertyTable();
    return HtmlLookupName(length, text, t.heads, t.entries.data());
}

int HtmlCss_lookupKeyword(const char *text, int length)
{
    const NameTable &t = keywordTable();
    int i = HtmlLookupName(length, text, t.heads, t.entries.data());
    // Keyword ids are table rows moved up by 100, which keeps them clear of the value types below
    // 100. Both share HtmlCssValue::type, so a value's type alone tells whether it is a keyword.
    return i < 0 ? -1 : i + 100;
}

const char *HtmlCss_propertyName(int id)
{
    return id >= 0 && id < propertyCount ? cssPropertyNames[id] : nullptr;
}

const char *HtmlCss_keywordName(int id)
{
    // Undoes the offset from HtmlCss_lookupKeyword; ids outside the table give a null pointer,
    // which callers have to expect.
    return id >= 100 && id < 100 + keywordCount ? cssKeywordNames[id - 100] : nullptr;
}

// Gives the keyword ids listed for a property. One without a set gets a list holding just 0
// instead of a null pointer, so the result can be read without a check; ids up to 239 fit in an
// unsigned char.
const unsigned char *HtmlStyle_enumKeywords(int property)
{
    static const unsigned char empty[1] = {0};
    for (const auto &set : keywordSets) {
        if (set.property == property) return set.ids;
    }
    return empty;
}

bool HtmlCss_nextValueComponent(std::string_view text, int *start, int *length)
{
    HtmlCssTokenizer t;
    t.text = text;
    int first = -1;
    int end = -1;
    while (!t.next()) {
        int code = t.token.code;
        if (code == CT_SPACE) {
            if (first >= 0) break;
            continue;
        }
        if (first < 0) {
            first = t.token.start;
            end = t.token.start + t.token.length;
            // A leading string or function is complete at once, so text glued behind it starts the
            // next component.
            if (code == CT_STRING || code == CT_FUNCTION) break;
            continue;
        }
        // Here something was already collected: the loop stops without extending end, so a caller
        // resuming at start + length meets the string or function next.
        if (code == CT_STRING || code == CT_FUNCTION) {
            /* a string or function is a component by itself */
            break;
        }
        end = t.token.start + t.token.length;
    }
    if (first < 0) return false;
    *start = first;
    *length = end - first;
    return true;
}

// Finds the next comma-separated argument. Commas inside a nested function do not split, because
// the tokenizer delivers the function as one token: "rgb(1,2,3), b" yields the ten bytes of the
// rgb() call first.
bool HtmlCss_nextArgument(std::string_view text, int *start, int *length)
{
    HtmlCssTokenizer t;
    t.text = text;
    int first = -1;
    int sum = 0;
    bool commaSkipped = false;
    while (!t.next()) {
        int code = t.token.code;
        if (code == CT_SPACE) continue;
        if (code == CT_COMMA) {
            // One leading comma is allowed, so the text left behind the previous argument, such as
            // ", b", can be passed in as it is. A second comma before any token ends the search
            // with false.
            if (first < 0 && !commaSkipped) {
                commaSkipped = true;
                continue;
            }
            break;
        }
        if (first < 0) first = t.token.start;
        sum += t.token.length;
    }
    if (first < 0) return false;
    *start = first;
    *length = sum;
    return true;
}

// Trims the text, removes the surrounding quotes and resolves backslash escapes, writing code
// points as UTF-8. Unquoted text is accepted too and gets the same trimming and escape handling.
std::string HtmlCss_dequote(std::string_view text)
{
    size_t a = 0, b = text.size();
    while (a < b && isspace((unsigned char)text[a])) a++;
    while (b > a && isspace((unsigned char)text[b - 1])) b--;
    std::string_view t = text.substr(a, b - a);
    if (!t.empty() && (t[0] == '\'' || t[0] == '"')) {
        char q = t[0];
        t.remove_prefix(1);
        // The closing quote goes only if it matches the opening one and has no backslash in front.
        // A missing closing quote is tolerated, and the text is then kept to its end.
        if (!t.empty() && t.back() == q && (t.size() < 2 || t[t.size() - 2] != '\\')) {
            t.remove_suffix(1);
        }
    }
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] != '\\') {
            out += t[i];
            continue;
        }
        // A lone backslash at the very end has nothing to escape and is dropped.
        if (i + 1 >= t.size()) break;
        if (isHex((unsigned char)t[i + 1])) {
            unsigned code = 0;
            size_t k = i + 1;
            int digits = 0;
            while (k < t.size() && digits < 6 && isHex((unsigned char)t[k])) {
                char d = t[k];
                code = code * 16 + (unsigned)(d <= '9' ? d - '0' : lower(d) - 'a' + 10);
                k++;
                digits++;
            }
            // An escape for code 0 adds nothing, so it cannot put a NUL into the text.
            if (code != 0) {
                // Surrogates and codes above 0xFFFF become U+FFFD, so three bytes are enough for
                // every result. For example "\1F600" is written as EF BF BD.
                if (code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
                if (code < 0x80) out += (char)code;
                else if (code < 0x800) {
                    out += (char)(0xC0 | (code >> 6));
                    out += (char)(0x80 | (code & 0x3F));
                } else {
                    out += (char)(0xE0 | (code >> 12));
                    out += (char)(0x80 | ((code >> 6) & 0x3F));
                    out += (char)(0x80 | (code & 0x3F));
                }
            }
            // The white space that ends a hexadecimal escape belongs to it; i is then set one
            // short because the for loop advances it.
            if (k < t.size() && isspace((unsigned char)t[k])) k++;
            i = k - 1;
            continue;
        }
        // A backslash before a newline is a line continuation, and both characters vanish.
        if (t[i + 1] == '\n') {
            i++;
            continue;
        }
        out += t[i + 1];
        i++;
    }
    return out;
}

// Types one component by trying a number, then a function, then string, keyword or plain text. The
// caller owns the result and frees it with HtmlCss_freeValue; a null pointer means the value is
// refused, not that it is merely unknown. A null context is allowed: url() then keeps its address
// as written and tcl() is refused.
HtmlCssValue *HtmlCss_tokenizeValue(const HtmlCssValueContext *context, std::string_view t)
{
    const size_t n = t.size();
    /* 1: a number with a unit. Non-finite numbers and numbers beyond 1e9
     * pixels are rejected: they would reach integer conversions later. */
    if (n < 100 && !(n > 0 && t[0] == 'N') && !(n > 1 && t[0] == '-' && t[1] == 'N')) {
        // strtod needs a terminated string and a string_view has no terminator, hence the copy.
        // The n < 100 test leaves room for the final zero.
        char buffer[100];
        memcpy(buffer, t.data(), n);
        buffer[n] = '\0';
        char *end = nullptr;
        double d = strtod(buffer, &end);
        if (end != buffer) {
            // Whatever strtod did not read must be a unit as a whole. "1.5em" leaves "em", since
            // an "e" without digits is no exponent; "2x" leaves an unknown unit and goes on to the
            // later steps as text.
            int type = unitType(std::string_view(end, (size_t)(buffer + n - end)));
            if (type > 0) {
                // The limit applies after scaling: 1e8px passes, but 1e8em counts as 1.6e9 pixels
                // and is refused.
                if (!std::isfinite(d) || fabs(d * unitScale(type)) > 1e9) {
                    return nullptr;
                }
                HtmlCssValue *v = new HtmlCssValue;
                v->type = type;
                v->number = d;
                return v;
            }
        }
    }
    /* 2: a function. */
    if (n > 0 && t[n - 1] == ')') {
        size_t i = 0;
        if (i < n && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z'))) {
            while (i < n && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') ||
                             (t[i] >= '0' && t[i] <= '9') || t[i] == '-')) {
                i++;
            }
            if (i < n && t[i] == '(') {
                std::string_view name = t.substr(0, i);
                for (size_t fi = 0; fi < kFunctionNames.size(); fi++) {
                    // An unlisted function name is no error: the loop runs out and the whole text,
                    // parentheses included, is handled as text in step 4.
                    if (!equalNoCase(name, kFunctionNames[fi])) continue;
                    const int functionType = kFunctionTypes[fi];
                    // Takes what lies between the parentheses: for "url(a)" n is 6 and i is 3, so
                    // one byte is taken from offset 4.
                    std::string_view args = t.substr(i + 1, n - i - 2);
                    while (!args.empty() && args.front() == ' ') args.remove_prefix(1);
                    while (!args.empty() && args.back() == ' ') args.remove_suffix(1);
                    // The unique_ptr frees the value on the early returns below; release() hands
                    // it to the caller on success.
                    std::unique_ptr<HtmlCssValue> v(new HtmlCssValue);
                    v->type = functionType;
                    if (functionType == CSS_TYPE_TCL) {
                        /* 3: scripts only from the agent sheet */
                        if (context == nullptr || !context->agent) {
                            return nullptr;
                        }
                        v->text = std::string(args);
                    } else if (functionType == CSS_TYPE_URL) {
                        std::string url = HtmlCss_dequote(args);
                        if (context != nullptr && context->url) {
                            std::string result;
                            // The callback may replace the address or, by returning false, drop
                            // the whole value. Its reply may be quoted as well, which is why the
                            // text is dequoted once more below.
                            if (!context->url(url, &result)) {
                                return nullptr;
                            }
                            url = result;
                        }
                        v->text = HtmlCss_dequote(url);
                    } else if (functionType == CSS_TYPE_RGB) {
                        // rgb() does not keep its function type: it becomes plain text of the form
                        // "#RRGGBB", so HtmlCss_valueText returns it without a function name
                        // around it.
                        v->type = CSS_TYPE_OTHER;
                        v->text = rgbText(args);
                    } else {
                        v->text = std::string(args);
                    }
                    return v.release();
                }
            }
        }
    }
    /* 4: a string, a keyword or other text. */
    HtmlCssValue *v = new HtmlCssValue;
    std::string text = HtmlCss_dequote(t);
    size_t lead = 0;
    while (lead < n && isspace((unsigned char)t[lead])) lead++;
    // The original text is examined because dequoting has removed the quotes by now. This keeps a
    // quoted "none" a string while a bare none becomes the keyword.
    if (lead < n && (t[lead] == '"' || t[lead] == '\'')) {
        v->type = CSS_TYPE_STRING;
    } else {
        int keyword = HtmlCss_lookupKeyword(text.c_str(), (int)text.size());
        // A keyword's id is itself the value type, and the dequoted text is stored alongside it in
        // either case.
        v->type = keyword > 0 ? keyword : CSS_TYPE_OTHER;
    }
    v->text = std::move(text);
    return v;
}

HtmlCssValue *HtmlCss_copyValue(const HtmlCssValue *value)
{
    if (value == nullptr) return nullptr;
    HtmlCssValue *copy = new HtmlCssValue;
    copy->type = value->type;
    copy->number = value->number;
    copy->text = value->text;
    // List items are copied recursively, so the copy shares nothing with the original and each can
    // be freed on its own.
    for (const HtmlCssValue *item : value->list) copy->list.push_back(HtmlCss_copyValue(item));
    return copy;
}

// Frees a value together with its list items at every depth; null is accepted. Items must
// therefore belong to one list only.
void HtmlCss_freeValue(HtmlCssValue *value)
{
    if (value == nullptr) return;
    for (HtmlCssValue *item : value->list) HtmlCss_freeValue(item);
    delete value;
}

bool HtmlCss_isKeyword(const HtmlCssValue *value)
{
    return value != nullptr && value->type >= 100 && value->type <= 239;
}

bool HtmlCss_isLength(const HtmlCssValue *value)
{
    // Relies on the length types being numbered without gaps from EM to MILLIMETER; a new unit has
    // to be placed with this range in mind.
    return value != nullptr && value->type >= CSS_TYPE_EM && value->type <= CSS_TYPE_MILLIMETER;
}

// Writes a value back as text. Numbers are rounded to two decimals, so 1.5 em gives "1.50em",
// strings come back without their quotes, and a list gives just the word "List"; the result is not
// always parseable into the same value.
std::string HtmlCss_valueText(const HtmlCssValue *value)
{
    if (value == nullptr) return "";
    // Indexed directly by the value type, so the order here must follow the numeric values of the
    // CSS_TYPE_ unit constants.
    static const char *const units[] = {"", "em", "px", "pt", "pc", "ex", "cm", "in", "mm", "%", ""};
    char buffer[64];
    if (value->type >= 1 && value->type <= 10) {
        snprintf(buffer, sizeof buffer, "%.2f%s", value->number, units[value->type]);
        return buffer;
    }
    switch (value->type) {
    case CSS_TYPE_TCL: return "tcl(" + value->text + ")";
    case CSS_TYPE_URL: return "url(" + value->text + ")";
    case CSS_TYPE_ATTR: return "attr(" + value->text + ")";
    case CSS_TYPE_COUNTER: return "counter(" + value->text + ")";
    case CSS_TYPE_COUNTERS: return "counters(" + value->text + ")";
    case CSS_TYPE_LIST: return "List";
    default: break;
    }
    // The remaining functions get their name from the table by type. Keywords, strings and other
    // text are outside this range and fall through to the stored text.
    if (value->type >= CSS_TYPE_RGBA && value->type <= CSS_TYPE_CALC) {
        for (size_t fi = 0; fi < kFunctionTypes.size(); fi++) {
            if (kFunctionTypes[fi] == value->type) return std::string(kFunctionNames[fi]) + "(" + value->text + ")";
        }
    }
    return value->text;
}

HtmlCssPropertySet::~HtmlCssPropertySet()
{
    // The set owns the values of its entries. A value wanted in a second set must be copied with
    // HtmlCss_copyValue, or it would be freed twice.
    for (HtmlCssProperty &p : entries) HtmlCss_freeValue(p.value);
}
