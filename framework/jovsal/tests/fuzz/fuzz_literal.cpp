// The number, character and string readers on arbitrary bytes given as a
// bounded text (no NUL after it, so ASan sees any read past the end): they
// must stay inside the text, consume what they say, a plain decimal number
// must read as the C library reads the same bytes in the C locale, and the
// readings of a number by words, by bytes and by the scanner alone agree.
#include "jovsal.h"
#include "number_internal.h"

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    // A copy of exactly size bytes: a heap block with nothing after it.
    char *text = static_cast<char *>(malloc(size == 0 ? 1 : size));
    memcpy(text, data, size);
    const char *end = text + size;

    const char *stop = nullptr;
    double value = JovParser_parseDouble(text, end, &stop);
    if (stop < text || stop > end) {
        abort();
    }
    // On the bytes before the first NUL, a decimal number that the literal
    // scanner takes (no letters but an exponent's e, no octal leading zero)
    // is read by the C library the same way.
    std::string terminated(text, strnlen(text, size));
    size_t lead = terminated.find_first_not_of(" \t+-");
    bool octal = lead != std::string::npos && terminated[lead] == '0' && lead + 1 < terminated.size() &&
                 terminated[lead + 1] >= '0' && terminated[lead + 1] <= '9';
    bool letters = false;
    for (char c : terminated) {
        letters = letters || (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && (c | 0x20) != 'e');
    }
    char *gotEnd;
    double got = Jov_strtod(terminated.c_str(), &gotEnd);
    if (!octal && !letters && gotEnd != terminated.c_str() &&
        terminated.find_first_of("\n\v\f\r") == std::string::npos) {
        char *wantEnd;
        double want = strtod_l(terminated.c_str(), &wantEnd, c);
        if (memcmp(&want, &got, sizeof want) != 0 || wantEnd != gotEnd) {
            abort();
        }
    }
    // The common decimal form read by words (as above), by bytes and by
    // the literal scanner alone: the same bits and the same end, on the
    // bounded text and on the NUL-terminated copy.
    const char *wordsStop = nullptr;
    double words = jnumber_parseDoubleReading(terminated.c_str(), nullptr, &wordsStop, 0);
    for (int reading = 1; reading <= 2; ++reading) {
        const char *otherStop = nullptr;
        double other = jnumber_parseDoubleReading(text, end, &otherStop, reading);
        if (memcmp(&other, &value, sizeof other) != 0 || otherStop != stop) {
            abort();
        }
        other = jnumber_parseDoubleReading(terminated.c_str(), nullptr, &otherStop, reading);
        if (memcmp(&other, &words, sizeof other) != 0 || otherStop != wordsStop) {
            abort();
        }
    }

    JovLiteral *literal = JovLiteral_create();
    int n = JovLiteral_parseNumber(literal, text, end);
    if (n < -1 || n > static_cast<int>(size)) {
        abort();
    }
    JovLiteral_getFloat(literal);
    JovLiteral_release(literal);

    for (const char *p = text; p < end;) {
        const char *next = p;
        int32_t code = JovParser_parseChar(p, end, &next);
        if (code == JOVPARSER_BADCHAR) {
            p++;
            continue;
        }
        if (next <= p || next > end) {
            abort();
        }
        p = next;
    }
    Jbuffer *buffer = Jbuffer_create();
    int consumed = JovParser_parseString(text, end, buffer);
    if (consumed < 0 || consumed > static_cast<int>(size)) {
        abort();
    }
    Jbuffer_release(buffer);
    int slots[4];
    if (Jov_parseVersion(text, end, slots, 4) > 4) {
        abort();
    }
    free(text);
    return 0;
}
