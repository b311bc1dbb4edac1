/*
 * utf8.cpp -- navigation over UTF-8 text: character steps forwards and
 * backwards, character counts, the word motions of the line editor and the
 * tokenizer. Every function takes a byte budget; below 0 is unlimited.
 */
#include "jovsal/text.h"
#include "jovsal/unicode.h"

namespace {

inline size_t available(ptrdiff_t budget)
{
    return budget < 0 ? SIZE_MAX : static_cast<size_t>(budget);
}

inline ptrdiff_t asBudget(size_t avail)
{
    return avail == SIZE_MAX ? -1 : static_cast<ptrdiff_t>(avail);
}

/* ASCII letters and digits, and everything above 127 that is not a space
 * (decoder status codes included). */
bool isWordChar(uint32_t cp)
{
    if (cp < 0x80) {
        return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
    }
    return JovUni_isSpace(cp) == 0;
}

/* One character forward within avail bytes: its code point (or status) and
 * its length in bytes; length 0 at the end (budget spent, or NUL when asked). */
uint32_t stepForward(const char *p, size_t avail, bool stopAtNul, size_t *length)
{
    const char *next = p;
    uint32_t cp = JovUni_fromUTF8(p, asBudget(avail), stopAtNul, &next);
    *length = cp == JOVUNI_STATUS_END ? 0 : static_cast<size_t>(next - p);
    return cp;
}

/* One character back from p within avail bytes: its code point and length.
 * A byte that does not end a well-formed character is stepped over alone and
 * classified as the status it decodes to. */
uint32_t stepBack(const char *p, size_t avail, size_t *length)
{
    const char *start = JovUTF8_previous(p, asBudget(avail < 4 ? avail : 4));
    if (start == nullptr) {
        *length = 1;
        return JOVUNI_STATUS_INVALID;
    }
    *length = static_cast<size_t>(p - start);
    return JovUni_fromUTF8(start, static_cast<ptrdiff_t>(*length), 0, nullptr);
}

/* Walks forward from text a character at a time while take(cp, count so
 * far) accepts the next one, within the budget and up to a NUL when asked;
 * the characters taken, and *end (when not null) where the walk stopped. */
template <typename Take>
ptrdiff_t walkForward(const char *text, ptrdiff_t budget, bool stopAtNul, const char **end, Take take)
{
    const char *pos = text;
    ptrdiff_t count = 0;
    if (text != nullptr) {
        size_t avail = available(budget);
        while (avail > 0) {
            size_t length;
            uint32_t cp = stepForward(pos, avail, stopAtNul, &length);
            if (length == 0 || !take(cp, count)) {
                break;
            }
            pos += length;
            if (avail != SIZE_MAX) {
                avail -= length;
            }
            count++;
        }
    }
    if (end != nullptr) {
        *end = pos;
    }
    return count;
}

} // namespace

const char *JovUTF8_next(const char *p, ptrdiff_t budget)
{
    if (p == nullptr || budget == 0) {
        return nullptr;
    }
    const char *next = p;
    uint32_t cp = JovUni_fromUTF8(p, budget, 0, &next);
    return JovUni_isStatus(cp) ? nullptr : next;
}

const char *JovUTF8_previous(const char *p, ptrdiff_t budget)
{
    if (p == nullptr || budget == 0) {
        return nullptr;
    }
    size_t limit = budget < 0 || budget > 4 ? 4 : static_cast<size_t>(budget);
    for (size_t back = 1; back <= limit; back++) {
        auto byte = static_cast<uint8_t>(p[-static_cast<ptrdiff_t>(back)]);
        if ((byte & 0xC0) != 0x80) {
            const char *start = p - back;
            return JovUTF8_next(start, static_cast<ptrdiff_t>(back)) == p ? start : nullptr;
        }
    }
    return nullptr;
}

ptrdiff_t JovUTF8_length(const char *text, ptrdiff_t budget, int stopAtNul, ptrdiff_t maxChars, const char **end)
{
    return walkForward(text, budget, stopAtNul != 0, end, [maxChars](uint32_t cp, ptrdiff_t count) {
        return (maxChars < 0 || count < maxChars) && !JovUni_isStatus(cp);
    });
}

ptrdiff_t JovUTF8_strnlen(const char *text, ptrdiff_t budget)
{
    return JovUTF8_length(text, budget, 1, -1, nullptr);
}

ptrdiff_t JovUTF8_strlen(const char *text)
{
    return JovUTF8_strnlen(text, -1);
}

/*
 * Back over separators, then back over the word before them; the result is
 * the word's start. The budget bounds the bytes moved over.
 */
ptrdiff_t JovUTF8_searchBefore(const char *p, ptrdiff_t budget, const char **out)
{
    ptrdiff_t count = 0;
    const char *pos = p;
    if (p != nullptr) {
        size_t avail = available(budget);
        bool inWord = false;
        while (avail > 0) {
            size_t length;
            uint32_t cp = stepBack(pos, avail, &length);
            bool word = isWordChar(cp);
            if (inWord && !word) {
                break;
            }
            inWord = inWord || word;
            pos -= length;
            avail -= length;
            count++;
        }
    }
    if (out != nullptr) {
        *out = pos;
    }
    return count;
}

/*
 * Forward over separators, then over the next word; the result is the word's
 * end. Each character is classified by decoding it with the bytes that remain,
 * so a longer character after a shorter one is still recognised.
 */
ptrdiff_t JovUTF8_searchAfter(const char *p, ptrdiff_t budget, int stopAtNul, const char **out)
{
    bool inWord = false;
    return walkForward(p, budget, stopAtNul != 0, out, [&inWord](uint32_t cp, ptrdiff_t) {
        bool word = isWordChar(cp);
        if (inWord && !word) {
            return false;
        }
        inWord = inWord || word;
        return true;
    });
}

/*
 * Walks the text a character at a time; an ill-formed sequence counts as one
 * ordinary character of the bytes the decoder consumed.
 */
ptrdiff_t JovUTF8_tokenize(const char *text, ptrdiff_t budget, int stopAtNul, uint32_t delimiter,
                           JovUTF8TokenProc callback, void *userData, const char **end)
{
    if (text == nullptr || budget == 0 || (stopAtNul && *text == '\0')) {
        if (end != nullptr) {
            *end = text;
        }
        return 0;
    }
    size_t avail = available(budget);
    const char *pos = text;
    const char *tokenStart = text;
    ptrdiff_t count = 0;
    for (;;) {
        size_t length;
        uint32_t cp = stepForward(pos, avail, stopAtNul != 0, &length);
        bool atEnd = length == 0;
        if (atEnd || cp == delimiter) {
            if (callback == nullptr) {
                count++;
            } else if (callback(pos, static_cast<size_t>(pos - tokenStart), userData) == 1) {
                if (end != nullptr) {
                    *end = pos;
                }
                return count;
            } else {
                count++;
            }
            if (atEnd) {
                break;
            }
            tokenStart = pos + length;
        }
        pos += length;
        if (avail != SIZE_MAX) {
            avail -= length;
        }
    }
    if (end != nullptr) {
        *end = pos;
    }
    return count;
}
