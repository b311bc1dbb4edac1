/*
 * see_lexer.cpp -- the JavaScript token scanner of ::see::format, written
 * from the lexical grammar of the language: numbers with exponents and
 * prefixes, strings with escapes, regular expressions with classes, template
 * literals with nested substitutions, and the few rules that tell a '/'
 * starting a regular expression from a division. Layout lives in
 * see_format.cpp; this file only says where tokens start and end.
 */
#include "see_lexer.h"

#include <string.h>

#include "jovsal/assert.h"

namespace {

const char kPunctuatorBytes[] = "{}()[];,<>+-*/%&|^!~?:=.";

/* Longest first within each length; '?.' is checked apart for its digit rule. */
const char *const kPunctuators4[] = {">>>="};
const char *const kPunctuators3[] = {"===", "!==", "**=", "<<=", ">>=", ">>>", "...", "&&=", "||=", "?\?="};
const char *const kPunctuators2[] = {"=>", "==", "!=", "<=", ">=", "&&", "||", "??", "++", "--", "+=", "-=",
                                     "*=", "/=", "%=", "&=", "|=", "^=", "**", "<<", ">>"};

/* Words after which a '/' starts an expression, hence a regular expression. */
const char *const kExpressionKeywords[] = {"return", "typeof", "instanceof", "in",   "new",   "delete", "void",
                                           "throw",  "case",   "do",         "else", "yield", "await"};

/* Words after which a '{' opens an object literal rather than a block. */
const char *const kValueKeywords[] = {"return", "typeof", "instanceof", "in",   "new",  "delete",
                                      "void",   "throw",  "case",       "yield", "await"};

template <size_t N> bool oneOf(std::string_view word, const char *const (&list)[N])
{
    for (const char *item : list) {
        if (word == item) {
            return true;
        }
    }
    return false;
}

int byteAt(std::string_view text, size_t p)
{
    return p < text.size() ? (unsigned char)text[p] : -1;
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool isAsciiIdentifierPart(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '$';
}

/* The byte length of the line terminator at p (\n, \r, U+2028, U+2029), or 0. */
size_t lineEndLength(std::string_view text, size_t p)
{
    int c = byteAt(text, p);
    if (c == '\n' || c == '\r') {
        return 1;
    }
    if (c == 0xE2 && byteAt(text, p + 1) == 0x80 && (byteAt(text, p + 2) == 0xA8 || byteAt(text, p + 2) == 0xA9)) {
        return 3;
    }
    return 0;
}

/* The byte length of the white space at p other than blanks and line ends
 * (\v, \f, U+00A0, U+1680, U+2000-U+200A, U+202F, U+205F, U+3000, U+FEFF),
 * or 0. */
size_t otherBlankLength(std::string_view text, size_t p)
{
    int c = byteAt(text, p), c1 = byteAt(text, p + 1), c2 = byteAt(text, p + 2);
    if (c == '\v' || c == '\f') {
        return 1;
    }
    if (c == 0xC2 && c1 == 0xA0) {
        return 2;
    }
    bool three = (c == 0xE1 && c1 == 0x9A && c2 == 0x80) || (c == 0xE2 && c1 == 0x80 && c2 >= 0x80 && c2 <= 0x8A) ||
                 (c == 0xE2 && c1 == 0x80 && c2 == 0xAF) || (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) ||
                 (c == 0xE3 && c1 == 0x80 && c2 == 0x80) || (c == 0xEF && c1 == 0xBB && c2 == 0xBF);
    return three ? 3 : 0;
}

/* A non-ASCII byte that is not the start of white space or a line end is
 * taken as part of a Unicode identifier character. */
bool isNonAsciiIdentifier(std::string_view text, size_t p)
{
    return byteAt(text, p) >= 0x80 && otherBlankLength(text, p) == 0 && lineEndLength(text, p) == 0;
}

bool startsIdentifier(std::string_view text, size_t p)
{
    int c = byteAt(text, p);
    if (c < 0) {
        return false;
    }
    return (isAsciiIdentifierPart(c) && !isDigit(c)) || (c == '\\' && byteAt(text, p + 1) == 'u') ||
           isNonAsciiIdentifier(text, p);
}

/* The end of the identifier starting at p (startsIdentifier holds there). */
size_t scanIdentifier(std::string_view text, size_t p)
{
    for (;;) {
        int c = byteAt(text, p);
        if (isAsciiIdentifierPart(c)) {
            p++;
        } else if (c == '\\' && byteAt(text, p + 1) == 'u') {
            p += 2;
            if (byteAt(text, p) == '{') {
                p++;
                while (isAsciiIdentifierPart(byteAt(text, p))) {
                    p++;
                }
                p += byteAt(text, p) == '}' ? 1 : 0;
            } else {
                for (int i = 0; i < 4 && isAsciiIdentifierPart(byteAt(text, p)); i++) {
                    p++;
                }
            }
        } else if (isNonAsciiIdentifier(text, p)) {
            p++;
        } else {
            return p;
        }
    }
}

/* The end of the numeric literal starting at p (a digit, or '.' before a
 * digit). A letter run glued to it belongs to it, as the language forbids an
 * identifier directly after a number. */
size_t scanNumber(std::string_view text, size_t p)
{
    int c1 = byteAt(text, p + 1) | 0x20;
    if (text[p] == '0' && (c1 == 'x' || c1 == 'o' || c1 == 'b')) {
        p += 2;
    } else {
        while (isDigit(byteAt(text, p)) || byteAt(text, p) == '_') {
            p++;
        }
        if (byteAt(text, p) == '.') {
            p++;
            while (isDigit(byteAt(text, p)) || byteAt(text, p) == '_') {
                p++;
            }
        }
        int e = byteAt(text, p);
        int sign = byteAt(text, p + 1);
        if ((e == 'e' || e == 'E') &&
            (isDigit(sign) || ((sign == '+' || sign == '-') && isDigit(byteAt(text, p + 2))))) {
            p += isDigit(sign) ? 1 : 2;
        }
    }
    while (isAsciiIdentifierPart(byteAt(text, p))) {
        p++;
    }
    return p;
}

/* The end of the quoted string starting at p: after its closing quote, or at
 * the line end (\n or \r) or text end when it is not closed. */
size_t scanString(std::string_view text, size_t p)
{
    char quote = text[p++];
    while (p < text.size()) {
        char c = text[p];
        if (c == quote) {
            return p + 1;
        }
        if (c == '\n' || c == '\r') {
            return p;
        }
        if (c == '\\') {
            /* An escaped \r\n continues the string on the next line. */
            p += byteAt(text, p + 1) == '\r' && byteAt(text, p + 2) == '\n' ? 3 : 2;
            continue;
        }
        p++;
    }
    return text.size();
}

/* The end of the regular-expression literal starting at p, flags included.
 * A '/' inside a class [...] or after a backslash does not end it; a line
 * end does (the literal is then unterminated and stops before it). */
size_t scanRegex(std::string_view text, size_t p)
{
    bool inClass = false;
    p++;
    while (p < text.size()) {
        if (lineEndLength(text, p) > 0) {
            return p;
        }
        char c = text[p];
        if (c == '\\') {
            p += lineEndLength(text, p + 1) > 0 ? 1 : 2;
            continue;
        }
        if (c == '[') {
            inClass = true;
        } else if (c == ']') {
            inClass = false;
        } else if (c == '/' && !inClass) {
            p++;
            while (isAsciiIdentifierPart(byteAt(text, p)) || isNonAsciiIdentifier(text, p)) {
                p++;
            }
            return p;
        }
        p++;
    }
    return text.size();
}

size_t lineEnd(std::string_view text, size_t p)
{
    while (p < text.size() && lineEndLength(text, p) == 0) {
        p++;
    }
    return p;
}

/* Scans one token at p that is not a template literal (the caller handles
 * '`'); returns its kind and sets *end. Updates nothing. */
SeeTokenKind scanToken(std::string_view text, size_t p, const SeeLexer::Context &context, bool lineStart,
                       size_t *end)
{
    int c = byteAt(text, p), next = byteAt(text, p + 1);
    size_t n;
    if (c == ' ' || c == '\t') {
        n = p;
        while (byteAt(text, n) == ' ' || byteAt(text, n) == '\t') {
            n++;
        }
        *end = n;
        return SeeTokenKind::Blank;
    }
    if ((n = lineEndLength(text, p)) > 0) {
        *end = p + n;
        return SeeTokenKind::LineEnd;
    }
    if ((n = otherBlankLength(text, p)) > 0) {
        *end = p + n;
        return SeeTokenKind::OtherBlank;
    }
    if ((c == '#' && next == '!' && p == 0) || (c == '/' && next == '/') || text.compare(p, 4, "<!--") == 0 ||
        (lineStart && text.compare(p, 3, "-->") == 0)) {
        *end = lineEnd(text, p);
        return SeeTokenKind::LineComment;
    }
    if (c == '/' && next == '*') {
        size_t close = text.find("*/", p + 2);
        *end = close == std::string_view::npos ? text.size() : close + 2;
        return SeeTokenKind::Comment;
    }
    if (c == '"' || c == '\'') {
        *end = scanString(text, p);
        return SeeTokenKind::String;
    }
    if (isDigit(c) || (c == '.' && isDigit(next))) {
        *end = scanNumber(text, p);
        return SeeTokenKind::Number;
    }
    if (c == '#' && startsIdentifier(text, p + 1)) {
        *end = scanIdentifier(text, p + 1);
        return SeeTokenKind::PrivateName;
    }
    if (startsIdentifier(text, p)) {
        *end = scanIdentifier(text, p);
        return SeeTokenKind::Word;
    }
    if (c == '/' && context.regexAllowed()) {
        *end = scanRegex(text, p);
        return SeeTokenKind::Regex;
    }
    if ((n = SeeLexer_punctuatorLength(text, p)) > 0) {
        *end = p + n;
        return SeeTokenKind::Punct;
    }
    *end = p + 1;
    return SeeTokenKind::Other;
}

/* The end of the template literal starting at p: after its closing '`', or
 * the text end. Substitutions are scanned as code, each with its own
 * context, on an explicit stack, so that braces, strings, comments, regular
 * expressions and templates inside them are skipped whole at any depth. */
size_t scanTemplate(std::string_view text, size_t p)
{
    std::vector<SeeLexer::Context> open; /* one per open ${ */
    bool inText = true;
    bool lineStart = false;
    p++;
    while (p < text.size()) {
        if (inText) {
            char c = text[p];
            if (c == '\\') {
                p += 2;
            } else if (c == '`') {
                p++;
                if (open.empty()) {
                    return p;
                }
                open.back().note(SeeTokenKind::Template, "`");
                inText = false;
            } else if (c == '$' && byteAt(text, p + 1) == '{') {
                p += 2;
                open.emplace_back();
                inText = false;
            } else {
                p++;
            }
            continue;
        }
        SeeLexer::Context &context = open.back();
        char c = text[p];
        if (c == '`') {
            p++;
            inText = true;
            continue;
        }
        if (c == '}' && context.braces.empty()) {
            p++;
            open.pop_back();
            inText = true;
            continue;
        }
        size_t end;
        SeeTokenKind kind = scanToken(text, p, context, lineStart, &end);
        /* Every token moves forward and stays in the text. */
        JOV_ASSERT(end > p && end <= text.size());
        if (kind == SeeTokenKind::LineEnd) {
            lineStart = true;
        } else if (!SeeToken_isSpace(kind) && kind != SeeTokenKind::Comment) {
            lineStart = false;
            if (kind != SeeTokenKind::LineComment) {
                context.note(kind, text.substr(p, end - p));
            }
        }
        p = end;
    }
    return text.size();
}

} // namespace

bool SeeToken_isSpace(SeeTokenKind kind)
{
    return kind == SeeTokenKind::Blank || kind == SeeTokenKind::LineEnd || kind == SeeTokenKind::OtherBlank;
}

size_t SeeLexer_punctuatorLength(std::string_view text, size_t p)
{
    int c = byteAt(text, p);
    if (c <= 0 || strchr(kPunctuatorBytes, c) == nullptr) {
        return 0;
    }
    std::string_view rest = text.substr(p);
    for (const char *item : kPunctuators4) {
        if (rest.substr(0, 4) == item) {
            return 4;
        }
    }
    for (const char *item : kPunctuators3) {
        if (rest.substr(0, 3) == item) {
            return 3;
        }
    }
    for (const char *item : kPunctuators2) {
        if (rest.substr(0, 2) == item) {
            return 2;
        }
    }
    /* '?.' is optional chaining except before a digit (a ? .5 : b). */
    if (rest.substr(0, 2) == "?." && !isDigit(byteAt(text, p + 2))) {
        return 2;
    }
    return 1;
}

bool SeeLexer::Context::regexAllowed() const
{
    if (!hasLast) {
        return true;
    }
    switch (lastKind) {
    case SeeTokenKind::Word:
        return !lastIsProperty && oneOf(last, kExpressionKeywords);
    case SeeTokenKind::Punct:
        if (last == ")") {
            return lastParenIsControl;
        }
        if (last == "}") {
            return lastBraceIsBlock;
        }
        return last != "]" && last != "++" && last != "--";
    case SeeTokenKind::Other:
        return true;
    default:
        /* After a value (number, string, template, regex, private name). */
        return false;
    }
}

void SeeLexer::Context::note(SeeTokenKind kind, std::string_view text)
{
    if (kind == SeeTokenKind::Punct) {
        if (text == "(") {
            parens.push_back(hasLast && lastKind == SeeTokenKind::Word && !lastIsProperty &&
                             (last == "if" || last == "while" || last == "for" || last == "with"));
        } else if (text == ")") {
            lastParenIsControl = !parens.empty() && parens.back();
            if (!parens.empty()) {
                parens.pop_back();
            }
        } else if (text == "{") {
            bool block = true;
            if (!hasLast) {
                block = true;
            } else if (lastKind == SeeTokenKind::Word) {
                block = lastIsProperty || !oneOf(last, kValueKeywords);
            } else if (lastKind == SeeTokenKind::Punct) {
                if (last == ":") {
                    block = braces.empty() || braces.back();
                } else {
                    block = last == ")" || last == "=>" || last == ";" || last == "{" || last == "}";
                }
            }
            braces.push_back(block);
        } else if (text == "}") {
            lastBraceIsBlock = braces.empty() || braces.back();
            if (!braces.empty()) {
                braces.pop_back();
            }
        }
    }
    lastIsProperty = kind == SeeTokenKind::Word && hasLast && lastKind == SeeTokenKind::Punct &&
                     (last == "." || last == "?.");
    hasLast = true;
    lastKind = kind;
    last = text;
}

bool SeeLexer::next(SeeToken *token)
{
    if (pos_ >= text_.size()) {
        return false;
    }
    size_t end;
    SeeTokenKind kind;
    if (text_[pos_] == '`') {
        end = scanTemplate(text_, pos_);
        kind = SeeTokenKind::Template;
    } else {
        kind = scanToken(text_, pos_, context_, lineStart_, &end);
    }
    JOV_ASSERT(end > pos_ && end <= text_.size());
    if (kind == SeeTokenKind::LineEnd) {
        lineStart_ = true;
    } else if (kind == SeeTokenKind::Comment) {
        /* A comment spanning lines counts as a line end. */
        for (size_t p = pos_; p < end; p++) {
            if (lineEndLength(text_, p) > 0) {
                lineStart_ = true;
                break;
            }
        }
    } else if (!SeeToken_isSpace(kind)) {
        lineStart_ = false;
        if (kind != SeeTokenKind::LineComment) {
            context_.note(kind, text_.substr(pos_, end - pos_));
        }
    }
    *token = SeeToken{kind, pos_, end - pos_};
    pos_ = end;
    return true;
}
