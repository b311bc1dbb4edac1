/*
 * parser_string.cpp -- quoted strings with backslash escapes, appended to a
 * byte buffer. Kept apart from number.cpp because it needs the buffer
 * layer, which programs that only read numbers do not link.
 */
#include "jovsal/literal.h"

#if __has_include("jovsal/buffer.h")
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
            if (buffer != nullptr) {
                Jbuffer_append(buffer, p, 1);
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
            if (code < 0) {
                char byte = static_cast<char>(code & 0xFF);
                Jbuffer_append(buffer, &byte, 1);
            } else {
                char bytes[4];
                int n = JovUni_toUTF8(bytes, sizeof bytes, static_cast<uint32_t>(code));
                Jbuffer_append(buffer, bytes, static_cast<size_t>(n));
            }
        }
        p = next;
    }
    /* The text ended before the closing quote. */
    return static_cast<int>(p - text);
}
#endif
