/*
 * see_format.cpp -- the JavaScript pretty-printer of the Tclsee binding: one
 * pass over the tokens of see_lexer.cpp that keeps a current line, an indent
 * level and the current word, and decides per token where line breaks and
 * spaces go (braces, semicolons, operators). Tokens are copied whole, and a
 * space is kept wherever dropping it would join two tokens into one, so the
 * output reads as the same token sequence as the input. It is a layout tool,
 * not a parser: it never fails.
 */
#include "tclsee/seeformat.h"

#include <string.h>

#include <string_view>
#include <vector>

#include "see_lexer.h"

namespace {

/* Indentation grows with nesting up to this many levels (256 columns) and
 * stays there: each nesting level would otherwise cost four bytes on every
 * line inside it, so a run of opening braces made output quadratic in the
 * input (100 KB of '{' asked for 20 GB). Past it the output stays within a
 * fixed multiple of the input. */
constexpr int kMaxIndentLevels = 64;

const char *const kKeywords[] = {
    "abstract", "boolean",   "break",      "byte",       "case",     "catch",     "char",     "class",
    "const",    "continue",  "default",    "delete",     "do",       "double",    "else",     "extends",
    "false",    "final",     "finally",    "float",      "for",      "function",  "goto",     "if",
    "implements", "import",  "in",         "instanceof", "int",      "interface", "long",     "native",
    "new",      "null",      "package",    "private",    "protected", "public",   "return",   "short",
    "static",   "super",     "switch",     "synchronized", "this",   "throw",     "throws",   "transient",
    "true",     "try",       "typeof",     "var",        "void",     "while",     "with",
};
static_assert(sizeof kKeywords / sizeof *kKeywords == 55, "55 keywords");

/* The operator characters that suppress the space around an operator. */
const char kOperators[] = "-+*%<=>?:&|/!";

bool isOperatorNeighbour(int c)
{
    return c > 0 && strchr(kOperators, c) != nullptr;
}

/* Bytes that can continue a word, a number or a regular expression's flags
 * (a backslash may start a \u escape). */
bool isWordByte(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '\\' || c >= 0x80;
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

/* True when `before` followed directly by `after` (the end of the output so
 * far, then the start of the next token) would scan differently from the two
 * tokens apart. `kind` is the kind of the token `before` ends with; `tail`
 * is up to the last three bytes of the current line. */
bool wouldJoin(SeeTokenKind kind, std::string_view before, std::string_view after, std::string_view tail)
{
    int last = (unsigned char)before.back(), first = (unsigned char)after.front();
    bool wordEnd = kind == SeeTokenKind::Word || kind == SeeTokenKind::Number || kind == SeeTokenKind::Regex ||
                   kind == SeeTokenKind::PrivateName || isWordByte(last);
    /* Two words, a number and a word, a regex and its would-be flags. */
    if (wordEnd && isWordByte(first)) {
        return true;
    }
    /* '#' before a word is a private name. */
    if (last == '#' && isWordByte(first)) {
        return true;
    }
    /* 1 .x would become the number 1. and 1e -1 the number 1e-1. */
    if (kind == SeeTokenKind::Number) {
        if (first == '.' && before.find_first_of(".eExXoObBn") == std::string_view::npos) {
            return true;
        }
        if ((last == 'e' || last == 'E') && (first == '+' || first == '-')) {
            return true;
        }
    }
    /* a. 5 would become a.5. */
    if (last == '.' && isDigit(first)) {
        return true;
    }
    /* A division or regex before a '/' or '*' would open a comment. */
    if (last == '/' && (first == '/' || first == '*')) {
        return true;
    }
    /* Two punctuators that would make another (+ +, = =, ?. 5). */
    if (kind == SeeTokenKind::Punct && SeeLexer_punctuatorLength(after, 0) > 0) {
        char joined[12];
        size_t n = 0;
        for (size_t i = 0; i < before.size() && n < 4; i++) {
            joined[n++] = before[i];
        }
        for (size_t i = 0; i < after.size() && i < 5; i++) {
            joined[n++] = after[i];
        }
        if (SeeLexer_punctuatorLength(std::string_view(joined, n), 0) != before.size()) {
            return true;
        }
    }
    /* <!-- and --> are comments and ... a punctuator, even when made of
     * more than two tokens. */
    std::string_view head = after.substr(0, 3);
    char window[6];
    size_t n = 0;
    for (char c : tail) {
        window[n++] = c;
    }
    for (char c : head) {
        window[n++] = c;
    }
    std::string_view joined(window, n);
    for (std::string_view piece : {std::string_view("<!--"), std::string_view("-->"), std::string_view("...")}) {
        for (size_t at = joined.find(piece); at != std::string_view::npos; at = joined.find(piece, at + 1)) {
            if (at < tail.size() && at + piece.size() > tail.size()) {
                return true;
            }
        }
    }
    return false;
}

class Formatter {
public:
    Formatter(const char *code, size_t length) : text_(code, length) {}

    std::string run()
    {
        SeeLexer lexer(text_);
        SeeToken token;
        while (lexer.next(&token)) {
            if (token.start < skipTo_) {
                continue;
            }
            step(token);
        }
        if (hasLine_) {
            endLine();
        }
        std::string out;
        for (size_t i = 0; i < lines_.size(); i++) {
            if (i > 0) {
                out.push_back('\n');
            }
            out += lines_[i];
        }
        return out;
    }

private:
    std::string_view text_;
    std::vector<std::string> lines_;
    std::string line_;
    bool hasLine_ = false;
    long long indent_ = 0; /* nesting depth; a 2 GB run of braces fits */
    std::string_view word_;   /* the current word: the last word token, with only dropped blanks since */
    SeeTokenKind lastKind_{}; /* the token the current line ends with, when it ends with one */
    std::string_view last_;
    size_t skipTo_ = 0; /* tokens before this offset were already written */

    int at(size_t p) const { return p < text_.size() ? (unsigned char)text_[p] : -1; }

    void output(std::string_view piece)
    {
        if (!hasLine_) {
            hasLine_ = true;
            int levels = indent_ < kMaxIndentLevels ? (int)indent_ : kMaxIndentLevels;
            line_.assign(levels > 0 ? (size_t)levels * 4 : 0, ' ');
        }
        line_ += piece;
        last_ = std::string_view();
    }

    void endLine()
    {
        lines_.push_back(hasLine_ ? line_ : std::string());
        line_.clear();
        hasLine_ = false;
        last_ = std::string_view();
    }

    bool endsWithSpace() const { return !line_.empty() && line_.back() == ' '; }

    bool wordIsKeyword() const
    {
        for (const char *keyword : kKeywords) {
            if (word_ == keyword) {
                return true;
            }
        }
        return false;
    }

    bool lineStartsWith(const char *word) const
    {
        if (!hasLine_) {
            return false;
        }
        size_t i = 0;
        while (i < line_.size() && line_[i] == ' ') {
            i++;
        }
        return line_.compare(i, strlen(word), word) == 0;
    }

    /* Writes a token: a space first when asked for, or when the token would
     * otherwise join the one the line ends with, then the token, then a
     * space when asked for. */
    void put(const SeeToken &token, bool spaceBefore, bool spaceAfter)
    {
        std::string_view text = text_.substr(token.start, token.length);
        if (spaceBefore) {
            output(" ");
        } else if (hasLine_ && !endsWithSpace() && !last_.empty()) {
            std::string_view tail = std::string_view(line_).substr(line_.size() >= 3 ? line_.size() - 3 : 0);
            bool join = wouldJoin(lastKind_, last_, text, tail);
            /* #! at the very start of the output would be a comment. */
            join = join || (lines_.empty() && line_ == "#" && text.front() == '!');
            if (join) {
                output(" ");
            }
        }
        output(text);
        lastKind_ = token.kind;
        last_ = text;
        if (spaceAfter) {
            output(" ");
        }
    }

    void putOperator(const SeeToken &token)
    {
        std::string_view text = text_.substr(token.start, token.length);
        int prev = token.start > 0 ? at(token.start - 1) : -1;
        int next = at(token.start + token.length);
        bool before = !(token.start == 0 || isOperatorNeighbour(prev));
        bool after = !(next < 0 || isOperatorNeighbour(next));
        if (text == "!" || text == "^" || text == "~") {
            before = after = false;
        } else if (text == "++" || text == "--") {
            before = false;
        } else if (text == "/" || text == "/=") {
            /* A division is spaced on both sides; the space before it is
             * already there after ++ or -- and not wanted at a line start. */
            before = hasLine_ && !endsWithSpace();
            after = after || text == "/";
        }
        put(token, before, after);
    }

    /* A line comment ends its line; the line end after it is consumed
     * (a \r before \n stays with the comment, as it was in the text). */
    void lineComment(const SeeToken &token)
    {
        put(token, false, false);
        size_t end = token.start + token.length;
        if (at(end) == '\r' && at(end + 1) == '\n') {
            output("\r");
            end += 2;
        } else if (at(end) == '\n') {
            end += 1;
        } else if (end < text_.size()) {
            /* A lone \r, U+2028 or U+2029: kept as it is. */
            size_t n = at(end) == '\r' ? 1 : 3;
            output(text_.substr(end, n));
            end += n;
        }
        endLine();
        skipTo_ = end;
    }

    void step(const SeeToken &token)
    {
        std::string_view text = text_.substr(token.start, token.length);
        size_t after = token.start + token.length;
        switch (token.kind) {
        case SeeTokenKind::Blank:
            /* Kept after keywords and before "in" and "new"; dropped otherwise,
             * unless the tokens on both sides would join (put adds it then). */
            if (wordIsKeyword() || text_.compare(after, 2, "in") == 0 || text_.compare(after, 3, "new") == 0) {
                output(" ");
                word_ = std::string_view();
            }
            return;
        case SeeTokenKind::LineEnd:
            if (text == "\n") {
                if (hasLine_) {
                    endLine();
                }
            } else {
                output(text); /* \r, U+2028, U+2029 are copied */
            }
            break;
        case SeeTokenKind::OtherBlank:
            output(text);
            break;
        case SeeTokenKind::LineComment:
            lineComment(token);
            break;
        case SeeTokenKind::Word:
            put(token, false, false);
            word_ = text;
            return;
        case SeeTokenKind::Regex: {
            int prev = token.start > 0 ? at(token.start - 1) : -1;
            put(token, wordIsKeyword() || prev == '=', false);
            break;
        }
        case SeeTokenKind::Punct:
            punctuator(token, text);
            break;
        default:
            /* Comments, numbers, strings, templates, private names, unknown bytes. */
            put(token, false, false);
            break;
        }
        word_ = std::string_view();
    }

    void punctuator(const SeeToken &token, std::string_view text)
    {
        int prev = token.start > 0 ? at(token.start - 1) : -1;
        if (text == "(") {
            put(token, wordIsKeyword() && (token.start == 0 || (prev != ' ' && prev != '\t')), false);
        } else if (text == ")" || text == "." || text == "?." || text == "..." || text == "[" || text == "]") {
            put(token, false, false);
        } else if (text == ",") {
            put(token, false, true);
        } else if (text == "{") {
            put(token, hasLine_ && !endsWithSpace(), false);
            endLine();
            indent_++;
        } else if (text == "}") {
            if (hasLine_) {
                endLine();
            }
            indent_--;
            put(token, false, false);
            endLine();
        } else if (text == ";") {
            put(token, false, false);
            if (lineStartsWith("for")) {
                output(" ");
            } else {
                endLine();
            }
        } else if (text == ":" && lineStartsWith("case")) {
            put(token, false, false);
            endLine();
        } else {
            putOperator(token);
        }
    }
};

} // namespace

std::string SeeFormat_format(const char *code, size_t length)
{
    if (code == nullptr) {
        return std::string();
    }
    return Formatter(code, length).run();
}
