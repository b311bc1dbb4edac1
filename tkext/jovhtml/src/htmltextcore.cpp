/*
 * htmltextcore.cpp -- text node contents without Tcl or Tk: character
 * reference decoding, UTF-8 reading, and tokenizing text into words, blank
 * runs and newline runs with tab stops and ideograph splitting. The text
 * tags and the document-text map are in htmltext.cpp.
 */
#include "htmltextcore.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

/* The name is held in the entry (no pointer): the table then needs no
 * relocation when the executable starts. */
struct Entity {
    char name[12];
    unsigned code;
};

/* The character entities of HTML 4.01, plus "quote" and "apos", sorted by
 * name for binary search. */
const Entity entities[] = {
#include "htmlentities.inc"
};

unsigned lookupEntity(const char *name, size_t length)
{
    std::string_view key(name, length);
    if (key == "quote") return '"';
    if (key == "apos") return '\'';
    size_t lo = 0;
    size_t hi = sizeof entities / sizeof entities[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = std::string_view(entities[mid].name).compare(key);
        if (c == 0) return entities[mid].code;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

/* White space bytes: blank, tab, newline, return, form feed, vertical tab
 * (a table: the tokenizer asks for every byte). */
struct WhiteTable {
    bool white[256] = {};
    constexpr WhiteTable()
    {
        for (unsigned char c : {' ', '\t', '\n', '\r', '\f', '\v'}) white[c] = true;
    }
};
constexpr WhiteTable whiteTable;

inline bool isWhite(unsigned char c) { return whiteTable.white[c]; }

} // namespace

void HtmlUtf8_append(std::string &out, unsigned code)
{
    /* Characters outside the BMP cannot be held by this Tcl (TCL_UTF_MAX 3);
     * they, surrogates and NUL become U+FFFD. */
    if (code == 0 || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += (char)code;
    } else if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
        out += (char)(0x80 | (code & 0x3F));
    } else {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
        out += (char)(0x80 | (code & 0x3F));
    }
}

unsigned HtmlUtf8_decode(const char *start, const char *end, int *length)
{
    const unsigned char *p = (const unsigned char *)start;
    const unsigned char *e = (const unsigned char *)end;
    unsigned c = *p++;
    if (c >= 0xC0) {
        if (c < 0xE0) c &= 0x1F;
        else if (c < 0xF0) c &= 0x0F;
        else if (c < 0xF8) c &= 0x07;
        else if (c < 0xFC) c &= 0x03;
        else if (c < 0xFE) c &= 0x01;
        else c = 0;
        while (p < e && (*p & 0xC0) == 0x80) {
            c = (c << 6) | (*p++ & 0x3F);
        }
    }
    if (length != nullptr) {
        *length = (int)(p - (const unsigned char *)start);
    }
    return c;
}

std::string HtmlText_decodeReferences(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        /* The bytes up to the next "&" go over as they are. */
        const void *amp = memchr(in.data() + i, '&', n - i);
        size_t next = amp != nullptr ? (size_t)(static_cast<const char *>(amp) - in.data()) : n;
        out.append(in.data() + i, next - i);
        i = next;
        if (i == n) break;
        char c = in[i];
        /* "&" then 1 to 31 characters then ";" */
        size_t semi = std::string_view::npos;
        for (size_t k = i + 2; k < n && k <= i + 32; k++) {
            if (in[k] == ';') {
                semi = k;
                break;
            }
        }
        if (semi == std::string_view::npos) {
            out += c;
            i++;
            continue;
        }
        if (in[i + 1] == '#') {
            size_t k = i + 2;
            bool hex = k < n && (in[k] == 'x' || in[k] == 'X');
            if (hex) k++;
            size_t digitsStart = k;
            unsigned long long value = 0;
            while (k < n) {
                char d = in[k];
                int v = -1;
                if (d >= '0' && d <= '9') v = d - '0';
                else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
                if (v < 0) break;
                value = value * (hex ? 16 : 10) + (unsigned)v;
                if (value > 0x10FFFF) value = 0x110000; /* saturate */
                k++;
            }
            if (k > digitsStart) {
                HtmlUtf8_append(out, (unsigned)value);
                if (k < n && in[k] == ';') k++;
                i = k;
                continue;
            }
            out += c;
            i++;
            continue;
        }
        unsigned code = lookupEntity(in.data() + i + 1, semi - i - 1);
        if (code != 0) {
            HtmlUtf8_append(out, code);
            i = semi + 1;
            continue;
        }
        out += c;
        i++;
    }
    return out;
}

namespace {

/* A run of white space of one kind (blanks and tabs, or line breaks) from
 * s[i], at most 247 columns: moves i past it and the column with it, and
 * answers the run's count (a tab to the next multiple of 8 columns, CR LF
 * once). */
unsigned whiteRun(const unsigned char *s, size_t n, size_t &i, HtmlTokenKind kind, int &column)
{
    unsigned count = 0;
    while (i < n && count <= 246) {
        unsigned char d = s[i];
        if (!isWhite(d)) break;
        bool lineBreak = d == '\n' || d == '\r';
        if (kind == HtmlTokenKind::Space && lineBreak) break;
        if (kind == HtmlTokenKind::Newline && !lineBreak) break;
        if (d == '\r' && i + 1 < n && s[i + 1] == '\n') {
            i++; /* CR LF counts once */
        }
        if (lineBreak) {
            count++;
            column = 0;
        } else if (d == '\t') {
            int width = 8 - column % 8;
            count += (unsigned)width;
            column += width;
        } else {
            count++;
            column++;
        }
        i++;
    }
    return count;
}

/* A word's Text tokens, given to token(length): HTML_TOKEN_MAX_LENGTH
 * bytes each, the last one the rest. */
template <class Token> void wordTokens(size_t length, Token token)
{
    for (; length > HTML_TOKEN_MAX_LENGTH; length -= HTML_TOKEN_MAX_LENGTH) {
        token(HTML_TOKEN_MAX_LENGTH);
    }
    token((unsigned)length);
}

/* Appends a word's Text tokens to tokens. */
inline void pushWord(std::vector<HtmlTextToken> &tokens, size_t length)
{
    wordTokens(length, [&tokens](unsigned n) { tokens.push_back({HtmlTokenKind::Text, n}); });
}

/* The tokenizer's walk: calls token(kind, count) for each token and
 * word(start, length) for the bytes of each word. Kept in one place for the
 * counting pass and the filling pass of HtmlText_tokenize. */
template <class Token, class Word>
void walkTokens(std::string_view text, Token token, Word word)
{
    int column = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = (unsigned char)text[i];
        if (isWhite(c)) {
            /* A lone blank or line break before a word: the common case. */
            if ((c == ' ' || c == '\n') && (i + 1 == n || !isWhite((unsigned char)text[i + 1]))) {
                bool lineBreak = c == '\n';
                token(lineBreak ? HtmlTokenKind::Newline : HtmlTokenKind::Space, 1u);
                column = lineBreak ? 0 : column + 1;
                i++;
                continue;
            }
            HtmlTokenKind kind = (c == '\n' || c == '\r') ? HtmlTokenKind::Newline : HtmlTokenKind::Space;
            unsigned count = whiteRun((const unsigned char *)text.data(), n, i, kind, column);
            token(kind, count);
            continue;
        }
        /* A word: up to white space or an ideograph; an ideograph alone. */
        size_t start = i;
        int len = 1;
        unsigned code = c < 0x80 ? c : HtmlUtf8_decode(text.data() + i, text.data() + n, &len);
        i += (size_t)len;
        if (!(code >= 0x3000 && code <= 0x9FFF)) {
            while (i < n) {
                unsigned char d = (unsigned char)text[i];
                if (d < 0x80) {
                    if (isWhite(d)) break;
                    i++; /* ASCII: never an ideograph */
                    continue;
                }
                unsigned next = HtmlUtf8_decode(text.data() + i, text.data() + n, &len);
                if (next >= 0x3000 && next <= 0x9FFF) break;
                i += (size_t)len;
            }
        }
        word(start, i - start);
        wordTokens(i - start, [&token](unsigned n) { token(HtmlTokenKind::Text, n); });
        column += (int)(i - start);
    }
}


/* At least the number of tokens of text, and close to it (counted sixteen
 * bytes at a time when `wide`, with the same answer): one per change
 * between word, blank and line-break bytes, two per possible ideograph (a
 * lead byte E3..E9), and the splits of long blank runs (a tab counts at most
 * 8 of the 247 a run holds) and of words too long for one token. The array
 * is then made once at about its size: a large text would otherwise be
 * copied into ever larger blocks. */
size_t tokenBound(std::string_view text, bool wide = true)
{
    size_t changes = 0, ideographs = 0, blanks = 0;
    unsigned char previous = 3;
    size_t i = 0;
    const size_t n = text.size();
    const unsigned char *s = (const unsigned char *)text.data();
#if defined(__SSE2__)
    /* Sixteen bytes at a time from byte 1, each compared with the byte
     * before it (read unaligned one byte back): per-byte counters of
     * changes, blanks and lead bytes, summed across every 255 steps before
     * a counter could wrap. Byte 0 has no class before it: a change. */
    if (wide && n >= 17) {
        changes = 1;
        blanks = isWhite(s[0]) ? 1 : 0;
        ideographs = s[0] >= 0xE3 && s[0] <= 0xE9;
        i = 1;
        const __m128i space = _mm_set1_epi8(' '), eight = _mm_set1_epi8(8), fourteen = _mm_set1_epi8(14);
        const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        const __m128i e3 = _mm_set1_epi8((char)0xE3), six = _mm_set1_epi8(6), zero = _mm_setzero_si128();
        auto white = [&](__m128i v) {
            /* 9..13 as signed bytes (the bytes from 0x80 are negative) */
            __m128i control = _mm_and_si128(_mm_cmpgt_epi8(v, eight), _mm_cmplt_epi8(v, fourteen));
            return _mm_or_si128(control, _mm_cmpeq_epi8(v, space));
        };
        auto lineBreak = [&](__m128i v) { return _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)); };
        auto total = [&](__m128i counts) {
            __m128i sums = _mm_sad_epu8(counts, zero);
            return (size_t)_mm_cvtsi128_si32(sums) + (size_t)_mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
        };
        while (i + 16 <= n) {
            __m128i changeCount = zero, blankCount = zero, leadCount = zero;
            for (int step = 0; step < 255 && i + 16 <= n; step++, i += 16) {
                __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
                __m128i before = _mm_loadu_si128((const __m128i *)(s + i - 1));
                __m128i w = white(v);
                __m128i change = _mm_or_si128(_mm_xor_si128(w, white(before)),
                                              _mm_xor_si128(lineBreak(v), lineBreak(before)));
                __m128i d = _mm_sub_epi8(v, e3); /* E3..E9 -> 0..6 */
                changeCount = _mm_sub_epi8(changeCount, change);
                blankCount = _mm_sub_epi8(blankCount, w);
                leadCount = _mm_sub_epi8(leadCount, _mm_cmpeq_epi8(_mm_min_epu8(d, six), d));
            }
            changes += total(changeCount);
            blanks += total(blankCount);
            ideographs += total(leadCount);
        }
        unsigned char last = s[i - 1];
        previous = !isWhite(last) ? 0 : (last == '\n' || last == '\r') ? 2 : 1;
    }
#endif
    for (; i < n; i++) {
        unsigned char c = s[i];
        unsigned char cls = !isWhite(c) ? 0 : (c == '\n' || c == '\r') ? 2 : 1;
        changes += cls != previous;
        previous = cls;
        ideographs += c >= 0xE3 && c <= 0xE9;
        blanks += cls != 0;
    }
    return changes + 2 * ideographs + blanks * 8 / 247 + n / HTML_TOKEN_MAX_LENGTH + 1;
}

/* The index of the first byte from i on that is white space or not ASCII
 * (n when there is none). */
inline size_t skipAsciiWord(const unsigned char *s, size_t i, size_t n)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), eight = _mm_set1_epi8(8), fourteen = _mm_set1_epi8(14);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
        __m128i control = _mm_and_si128(_mm_cmpgt_epi8(v, eight), _mm_cmplt_epi8(v, fourteen));
        /* the sign bit marks the bytes from 0x80 */
        unsigned stop = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(control, _mm_cmpeq_epi8(v, space)), v));
        if (stop != 0) return i + (size_t)__builtin_ctz(stop);
    }
#endif
    while (i < n && s[i] < 0x80 && !isWhite(s[i])) i++;
    return i;
}

} // namespace

void HtmlText_tokenize(std::string_view text, std::vector<HtmlTextToken> &tokens, std::string &bytes)
{
    tokens.clear();
    tokens.reserve(tokenBound(text));
    /* Words and one blank after each are never more than the text: the
     * bytes are written in place and the string cut to their length. */
    bytes.resize(text.size());
    const unsigned char *s = (const unsigned char *)text.data();
    char *out = bytes.data();
    const size_t n = text.size();
    int column = 0;
    bool wordBefore = false;
    size_t i = 0;
    auto blankAfterWord = [&]() {
        if (wordBefore) {
            *out++ = ' ';
            wordBefore = false;
        }
    };
    while (i < n) {
#if defined(__SSE2__)
        /* Printable ASCII words between single blanks and line breaks, the
         * bulk of most text, sixteen bytes at a time from a token boundary:
         * each white byte ends the word before it and is a token of one,
         * and the bytes out are the bytes in with line breaks as blanks.
         * Any other byte, or two white bytes side by side, ends the step at
         * the start of the word it is in, which the byte loop below takes. */
        if (i + 17 <= n && (!isWhite(s[i]) || wordBefore)) {
            const size_t entry = i;
            size_t wordStart = i;        /* start of the word being read */
            size_t lineStart = SIZE_MAX; /* just past the last line break */
            const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n');
            const __m128i eight = _mm_set1_epi8(8), fourteen = _mm_set1_epi8(14);
            while (i + 17 <= n) {
                __m128i v = _mm_loadu_si128((const __m128i *)(s + i));
                __m128i isSpace = _mm_cmpeq_epi8(v, space), isBreak = _mm_cmpeq_epi8(v, lf);
                __m128i control = _mm_and_si128(_mm_cmpgt_epi8(v, eight), _mm_cmplt_epi8(v, fourteen));
                unsigned plain = (unsigned)_mm_movemask_epi8(_mm_or_si128(isSpace, isBreak));
                unsigned other = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(isBreak, control), v));
                unsigned white = plain | (isWhite(s[i + 16]) ? 0x10000u : 0u);
                if (other != 0 || (plain & (white >> 1)) != 0) break;
                _mm_storeu_si128((__m128i *)out, _mm_or_si128(_mm_andnot_si128(isBreak, v), _mm_and_si128(isBreak, space)));
                for (unsigned bits = plain; bits != 0; bits &= bits - 1) {
                    size_t at = i + (size_t)__builtin_ctz(bits);
                    if (at > wordStart) pushWord(tokens, at - wordStart);
                    bool lineBreak = s[at] == '\n';
                    tokens.push_back({lineBreak ? HtmlTokenKind::Newline : HtmlTokenKind::Space, 1u});
                    if (lineBreak) lineStart = at + 1;
                    wordStart = at + 1;
                }
                i += 16;
                out += 16;
            }
            /* Back to the start of the word being read: the last token made
             * was white space, after which no blank is owed. */
            out -= i - wordStart;
            i = wordStart;
            if (i != entry) {
                wordBefore = false;
                column = lineStart != SIZE_MAX ? (int)(i - lineStart) : column + (int)(i - entry);
            }
            if (i >= n) break;
        }
#endif
        unsigned char c = s[i];
        if (isWhite(c)) {
            blankAfterWord();
            /* A lone blank or line break before a word: the common case. */
            if ((c == ' ' || c == '\n') && (i + 1 == n || !isWhite(s[i + 1]))) {
                bool lineBreak = c == '\n';
                tokens.push_back({lineBreak ? HtmlTokenKind::Newline : HtmlTokenKind::Space, 1u});
                column = lineBreak ? 0 : column + 1;
                i++;
                continue;
            }
            HtmlTokenKind kind = (c == '\n' || c == '\r') ? HtmlTokenKind::Newline : HtmlTokenKind::Space;
            unsigned count = whiteRun(s, n, i, kind, column);
            tokens.push_back({kind, count});
            continue;
        }
        /* A word: up to white space or an ideograph; an ideograph alone.
         * ASCII letters are skipped sixteen at a time. */
        size_t start = i;
        bool ideograph = false;
        if (c < 0x80) {
            i = skipAsciiWord(s, i + 1, n);
        } else {
            int len = 1;
            unsigned code = HtmlUtf8_decode(text.data() + i, text.data() + n, &len);
            i += (size_t)len;
            ideograph = code >= 0x3000 && code <= 0x9FFF;
            if (!ideograph) i = skipAsciiWord(s, i, n);
        }
        while (!ideograph && i < n && s[i] >= 0x80) {
            int len = 1;
            unsigned next = HtmlUtf8_decode(text.data() + i, text.data() + n, &len);
            if (next >= 0x3000 && next <= 0x9FFF) break;
            i = skipAsciiWord(s, i + (size_t)len, n);
        }
        size_t length = i - start;
#if defined(__SSE2__)
        /* out is never past start (the bytes written are never more than
         * the bytes read), so sixteen bytes fit at both. */
        if (length <= 16 && start + 16 <= n) {
            _mm_storeu_si128((__m128i *)out, _mm_loadu_si128((const __m128i *)(s + start)));
        } else
#endif
        {
            memcpy(out, s + start, length);
        }
        out += length;
        wordBefore = true;
        pushWord(tokens, length);
        column += (int)length;
    }
    bytes.resize((size_t)(out - bytes.data()));
}

void HtmlText_tokenizePlain(std::string_view text, std::vector<HtmlTextToken> &tokens, std::string &bytes)
{
    tokens.clear();
    tokens.reserve(tokenBound(text, false));
    /* Words and one blank after each are never more than the text: the
     * bytes are written in place and the string cut to their length. */
    bytes.resize(text.size());
    char *out = bytes.data();
    bool wordBefore = false;
    walkTokens(
        text,
        [&](HtmlTokenKind kind, unsigned n) {
            if (kind != HtmlTokenKind::Text && wordBefore) {
                *out++ = ' ';
                wordBefore = false;
            }
            tokens.push_back({kind, n});
        },
        [&](size_t start, size_t length) {
            const char *from = text.data() + start;
            if (length <= 16) {
                for (size_t k = 0; k < length; k++) out[k] = from[k];
            } else {
                memcpy(out, from, length);
            }
            out += length;
            wordBefore = true;
        });
    bytes.resize((size_t)(out - bytes.data()));
}

void HtmlText_trim(std::vector<HtmlTextToken> &tokens, bool trimEnd, bool trimStart)
{
    if (trimEnd && !tokens.empty() && tokens.back().kind == HtmlTokenKind::Newline) {
        if (--tokens.back().length == 0) {
            tokens.pop_back();
        }
    }
    if (trimStart && !tokens.empty() && tokens.front().kind == HtmlTokenKind::Newline) {
        tokens.erase(tokens.begin());
    }
}

void HtmlTagRanges_add(std::vector<HtmlTaggedRange> &ranges, HtmlTextTag *tag, int from, int to)
{
    for (HtmlTaggedRange &r : ranges) {
        if (r.tag == tag && !(r.to < from || to < r.from)) {
            r.from = std::min(r.from, from);
            r.to = std::max(r.to, to);
            return;
        }
    }
    size_t at = ranges.size();
    for (size_t i = 0; i < ranges.size(); i++) {
        if (ranges[i].tag == tag) at = i + 1;
    }
    ranges.insert(ranges.begin() + (long)at, HtmlTaggedRange{tag, from, to});
}

bool HtmlTagRanges_remove(std::vector<HtmlTaggedRange> &ranges, HtmlTextTag *tag, int from, int to)
{
    bool changed = false;
    std::vector<HtmlTaggedRange> out;
    for (const HtmlTaggedRange &r : ranges) {
        if (r.tag != tag || r.to <= from || to <= r.from) {
            out.push_back(r);
            continue;
        }
        changed = true;
        if (r.from < from) out.push_back({tag, r.from, from});
        if (to < r.to) out.push_back({tag, to, r.to});
    }
    ranges = std::move(out);
    return changed;
}
