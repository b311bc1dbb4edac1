/*
 * see_lexer.h -- the JavaScript token scanner under ::see::format: splits
 * source bytes into tokens (blanks, line ends, comments, words, numbers,
 * strings, whole template literals, regular-expression literals,
 * punctuators, single unknown bytes) so that the printer moves only the
 * space between tokens and copies every token whole. It is not a parser: it
 * never fails, covers every byte, and keeps only the little state that tells
 * a regular expression from a division.
 */
#ifndef TCLSEE_SEE_LEXER_H
#define TCLSEE_SEE_LEXER_H

#include <stddef.h>

#include <string_view>
#include <vector>

enum class SeeTokenKind : unsigned char {
    Blank,       /* a run of spaces and tabs */
    LineEnd,     /* one line terminator: \n, \r, U+2028 or U+2029 */
    OtherBlank,  /* one other white-space character (\v, \f, no-break and Unicode spaces, BOM) */
    Comment,     /* a block comment, to the end of the text when not closed */
    LineComment, /* //, <!--, --> at a line start, #! at the text start: up to the line end */
    Word,        /* an identifier or keyword, with \u escapes and non-ASCII letters */
    PrivateName, /* # followed by an identifier */
    Number,      /* any numeric literal, with its exponent, prefix, separators and n */
    String,      /* a quoted string, up to its closing quote or the line end */
    Template,    /* a whole template literal, nested substitutions included */
    Regex,       /* a regular-expression literal with its flags */
    Punct,       /* a punctuator, longest match ('/' and '/=' only where a division is) */
    Other,       /* one byte that starts no token above */
};

struct SeeToken {
    SeeTokenKind kind;
    size_t start;  /* byte offset in the text */
    size_t length; /* at least 1 */
};

/* True for the kinds the language ignores between tokens: blanks, line
 * ends and the other white space (comments are not among them). */
bool SeeToken_isSpace(SeeTokenKind kind);

/* The length of the punctuator at p (longest match, '?.' not before a
 * digit, '/' and '/=' included), or 0 when none starts there. */
size_t SeeLexer_punctuatorLength(std::string_view text, size_t p);

/* Scans a text from its start. The text must outlive the scanner. */
class SeeLexer {
public:
    explicit SeeLexer(std::string_view text) : text_(text) {}

    /* The next token into *token; false once the text is used up. Every byte
     * belongs to exactly one token, and tokens come in text order. */
    bool next(SeeToken *token);

    /* What decides between a regular expression and a division: the last
     * significant token and the open parentheses and braces. One per level
     * of code (the text, and each open ${ } of a template). */
    struct Context {
        bool hasLast = false;
        SeeTokenKind lastKind = SeeTokenKind::Other;
        std::string_view last;
        bool lastIsProperty = false;     /* the last word follows '.' or '?.' */
        bool lastParenIsControl = false; /* the last ')' closed an if/while/for/with head */
        bool lastBraceIsBlock = true;    /* the last '}' closed a block, not an object literal */
        std::vector<bool> parens;        /* per open '(': it opens an if/while/for/with head */
        std::vector<bool> braces;        /* per open '{': it opens a block */

        bool regexAllowed() const;
        void note(SeeTokenKind kind, std::string_view text);
    };

private:
    std::string_view text_;
    size_t pos_ = 0;
    bool lineStart_ = true; /* only blanks and comments since the last line end */
    Context context_;
};

#endif /* TCLSEE_SEE_LEXER_H */
