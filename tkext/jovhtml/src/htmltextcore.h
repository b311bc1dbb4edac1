/*
 * htmltextcore.h -- text node contents as pure functions: reference
 * decoding, UTF-8 reading and writing, tokenizing. No Tcl or Tk.
 */
#ifndef JOVHTML_HTMLTEXTCORE_H
#define JOVHTML_HTMLTEXTCORE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <string_view>
#include <vector>

enum class HtmlTokenKind : unsigned char { Text, Space, Newline };
/* Most bytes one Text token counts: a longer word is several tokens. */
constexpr unsigned HTML_TOKEN_MAX_LENGTH = (1u << 30) - 1;
/* Four bytes, so that a paragraph's tokens, which every relayout reads,
 * fill few cache lines. */
struct HtmlTextToken {
    HtmlTokenKind kind : 2;
    unsigned length : 30; /* bytes of a word, or the count of blanks/newlines */
    HtmlTextToken() = default;
    /* Both fields are made in a register and stored as one word: set one
     * at a time, g++ reads the word back between the two stores (a narrow
     * store it cannot forward, and the fresh memory of a growing token
     * array read before it is written), which cost a tokenizer most of its
     * time. The first field is the word's low bits on the compilers this
     * is built with (a test checks both fields). */
    HtmlTextToken(HtmlTokenKind k, unsigned n)
    {
        uint32_t word = ((uint32_t)k & 3u) | (n << 2);
        memcpy(static_cast<void *>(this), &word, sizeof word);
    }
};
static_assert(sizeof(HtmlTextToken) == 4, "a token is one word");

/* A tagged range of a text node: byte offsets, end exclusive. */
struct HtmlTextTag;
struct HtmlTaggedRange {
    HtmlTextTag *tag;
    int from;
    int to;
};
/* Adds [from, to) for tag: the first range of the tag that overlaps or
 * touches it is widened, else a new range follows the tag's ranges. */
void HtmlTagRanges_add(std::vector<HtmlTaggedRange> &ranges, HtmlTextTag *tag, int from, int to);
/* Removes [from, to) of tag, splitting or shortening ranges; true when
 * anything changed. */
bool HtmlTagRanges_remove(std::vector<HtmlTaggedRange> &ranges, HtmlTextTag *tag, int from, int to);

/* Decodes numeric and named character references (HTML 4.01 names). */
std::string HtmlText_decodeReferences(std::string_view in);
/* One character from start (bounded by end); *length gets its bytes. */
unsigned HtmlUtf8_decode(const char *start, const char *end, int *length);
/* Appends a character in UTF-8 (non-BMP, surrogates and 0 as U+FFFD). */
void HtmlUtf8_append(std::string &out, unsigned code);
/* Splits text into tokens; bytes gets the words, each followed by a blank
 * when white space follows it (a word of more than HTML_TOKEN_MAX_LENGTH
 * bytes is that many bytes a token, the last token the rest). */
void HtmlText_tokenize(std::string_view text, std::vector<HtmlTextToken> &tokens, std::string &bytes);
/* The same, a byte at a time: what HtmlText_tokenize (which skips ASCII
 * words many bytes at a time) must equal (tests). */
void HtmlText_tokenizePlain(std::string_view text, std::vector<HtmlTextToken> &tokens, std::string &bytes);
/* Drops one line break of a trailing newline run, and a leading newline run. */
void HtmlText_trim(std::vector<HtmlTextToken> &tokens, bool trimEnd, bool trimStart);

#endif /* JOVHTML_HTMLTEXTCORE_H */
