/*
 * parser_string.cpp -- quoted strings with backslash escapes, appended to a
 * byte buffer. Kept apart from number.cpp because it needs the buffer
 * layer, which programs that only read numbers do not link.
 */
#include "jovsal/literal.h"

#include "jovsal/buffer.h"
#include "jovsal/unicode.h"

namespace {

inline bool atEnd(const char *p, const char *end)
{
    return end != nullptr ? p >= end : *p == '\0';
}

} // namespace

int JovParser_parseString(const char *text, const char *end, Jbuffer *buffer)
{
    if (text == nullptr || atEnd(text, end) || (*text != '"' && *text != '\'')) {
        return 0;
    }
    const char quote = *text;
    const char *p = text + 1;
    while (!atEnd(p, end)) {
        if (*p == quote) {
            return static_cast<int>(p + 1 - text);
        }
        if (*p != '\\') {
            /* Unescaped bytes go through as they are, so UTF-8 text keeps
             * its encoding. */
            if (buffer != nullptr && Jbuffer_append(buffer, p, 1) != 0) {
                return 0;
            }
            p++;
            continue;
        }
        const char *next;
        int32_t code = JovParser_parseChar(p, end, &next);
        if (code == JOVPARSER_BADCHAR) {
            return 0;
        }
        if (buffer != nullptr) {
            char bytes[4];
            size_t n = 1;
            if (code < 0) {
                bytes[0] = static_cast<char>(code & 0xFF);
            } else {
                n = static_cast<size_t>(JovUni_toUTF8(bytes, sizeof bytes, static_cast<uint32_t>(code)));
            }
            if (Jbuffer_append(buffer, bytes, n) != 0) {
                return 0; /* the buffer could not take the bytes */
            }
        }
        p = next;
    }
    /* The text ended before the closing quote. */
    return static_cast<int>(p - text);
}
