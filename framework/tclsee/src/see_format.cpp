/*
 * see_format.cpp -- the JavaScript pretty-printer of the Tclsee binding: a
 * single pass over the bytes that keeps a current line, an indent level and
 * the current word, and decides per character (quotes, comments, regular
 * expression literals, braces, semicolons, operators). It is a layout tool,
 * not a parser: it never fails and never looks back more than one byte.
 */
#include "tclsee/seeformat.h"

#include <string.h>

#include <string_view>
#include <vector>

namespace {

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

bool isWordChar(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isAlnumUnderscore(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class Formatter {
public:
    Formatter(const char *code, size_t length) : text_(code, length) {}

    std::string run()
    {
        size_t p = 0;
        while (p < text_.size()) {
            p = step(p);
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
    int indent_ = 0;
    bool hasWord_ = false;
    size_t wordStart_ = 0;
    size_t wordLength_ = 0;

    int at(size_t p) const { return p < text_.size() ? (unsigned char)text_[p] : -1; }

    void output(std::string_view piece)
    {
        if (!hasLine_) {
            hasLine_ = true;
            line_.assign(indent_ > 0 ? (size_t)indent_ * 4 : 0, ' ');
        }
        line_ += piece;
    }

    void endLine()
    {
        lines_.push_back(hasLine_ ? line_ : std::string());
        line_.clear();
        hasLine_ = false;
    }

    bool wordIsKeyword() const
    {
        if (!hasWord_) {
            return false;
        }
        std::string_view word = text_.substr(wordStart_, wordLength_);
        for (const char *keyword : kKeywords) {
            if (word == keyword) {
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

    /* Copies [from, to) unchanged. */
    void copy(size_t from, size_t to) { output(text_.substr(from, to - from)); }

    size_t lineEnd(size_t p) const
    {
        size_t end = text_.find('\n', p);
        return end == std::string_view::npos ? text_.size() : end;
    }

    /* Handles the character at p; the position of the next one. */
    size_t step(size_t p)
    {
        int c = at(p), prev = p > 0 ? at(p - 1) : -1, next = at(p + 1);
        switch (c) {
        case ' ':
        case '\t':
            /* Kept after keywords, before "in" and "new", and (so that
             * `let x` and `await foo` stay programs) between two word
             * characters; dropped otherwise. */
            if (wordIsKeyword() || text_.compare(p + 1, 2, "in") == 0 || text_.compare(p + 1, 3, "new") == 0 ||
                (isWordChar(prev) && isWordChar(next))) {
                output(" ");
                hasWord_ = false;
            }
            return p + 1;
        case '\n':
            if (hasLine_) {
                endLine();
            }
            break;
        case '"':
        case '\'': {
            size_t end = p + 1;
            while (end < text_.size() && !(at(end) == c && at(end - 1) != '\\')) {
                end++;
            }
            end = end < text_.size() ? end + 1 : text_.size();
            copy(p, end);
            hasWord_ = false;
            return end;
        }
        case '(':
            if (wordIsKeyword() && (p == 0 || (prev != ' ' && prev != '\t'))) {
                output(" ");
            }
            output("(");
            break;
        case ')':
            output(")");
            break;
        case ',':
            output(", ");
            break;
        case '.':
            output(".");
            break;
        case '[':
            output("[");
            break;
        case ']':
            output("]");
            break;
        case '{':
            if (hasLine_ && (line_.empty() || line_.back() != ' ')) {
                output(" ");
            }
            output("{");
            endLine();
            indent_++;
            break;
        case '}':
            if (hasLine_) {
                endLine();
            }
            indent_--;
            output("}");
            endLine();
            break;
        case ';':
            output(";");
            if (lineStartsWith("for")) {
                output(" ");
            } else {
                endLine();
            }
            break;
        case ':':
            if (lineStartsWith("case")) {
                output(":");
                endLine();
                break;
            }
            operatorChar(p, c, prev, next);
            break;
        case '<':
            if (text_.compare(p, 4, "<!--") == 0) {
                size_t end = lineEnd(p);
                copy(p, end);
                endLine();
                hasWord_ = false;
                return end < text_.size() ? end + 1 : end;
            }
            operatorChar(p, c, prev, next);
            break;
        case '/':
            return slash(p, prev, next);
        case '!':
        case '%':
        case '&':
        case '*':
        case '+':
        case '-':
        case '=':
        case '>':
        case '?':
        case '^':
        case '|':
        case '~':
            operatorChar(p, c, prev, next);
            break;
        default:
            output(text_.substr(p, 1));
            if (!hasWord_) {
                hasWord_ = true;
                wordStart_ = p;
                wordLength_ = 0;
            }
            wordLength_++;
            if (!isAlnumUnderscore(c)) {
                hasWord_ = false;
            }
            return p + 1;
        }
        hasWord_ = false;
        return p + 1;
    }

    void operatorChar(size_t p, int c, int prev, int next)
    {
        char self[2] = {(char)c, 0};
        if ((c == '!' && next != '=') || c == '^' || c == '~' || ((c == '+' || c == '-') && next == c)) {
            output(self);
            return;
        }
        if (!(p == 0 || isOperatorNeighbour(prev))) {
            output(" ");
        }
        output(self);
        if (!(next < 0 || isOperatorNeighbour(next))) {
            output(" ");
        }
    }

    size_t slash(size_t p, int prev, int next)
    {
        if (next == '*') {
            size_t end = text_.find("*/", p + 1);
            end = end == std::string_view::npos ? text_.size() : end + 2;
            copy(p, end);
            hasWord_ = false;
            return end;
        }
        if (next == '/') {
            size_t end = lineEnd(p);
            copy(p, end);
            endLine();
            hasWord_ = false;
            return end < text_.size() ? end + 1 : end;
        }
        if (p != 0) {
            if (hasWord_ && !wordIsKeyword()) {
                output(next == '=' ? " /" : " / ");
                hasWord_ = false;
                return p + 1;
            }
            if (prev == '*') {
                output("/ ");
                hasWord_ = false;
                return p + 1;
            }
            if (prev == ')') {
                output(" / ");
                hasWord_ = false;
                return p + 1;
            }
        }
        /* A regular-expression literal, copied with its escapes. */
        output(wordIsKeyword() || prev == '=' ? " /" : "/");
        size_t end = p + 1;
        while (end < text_.size() && at(end) != '/') {
            end += at(end) == '\\' ? 2 : 1;
        }
        end = end < text_.size() ? end + 1 : text_.size();
        copy(p + 1, end);
        hasWord_ = false;
        return end;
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
