/*
 * number.cpp -- numbers and characters from text: the strtod and strtol
 * family, digit runs and dotted versions, and backslash escapes. Floating
 * numbers are numeric literals as the literal scanner (literal.cpp) reads
 * them, converted with the correctly rounded std::from_chars, so no locale
 * is involved. Literal records are literal.cpp's concern.
 */
#include "jovsal/literal.h"
#include "number_internal.h"

#include "jovsal/thread.h"

#include <charconv>
#include <errno.h>
#include <math.h>
#include <system_error>

namespace {

const char *skipBlanks(const char *p, const char *end)
{
    while (jnumber_peek(p, end) == ' ' || jnumber_peek(p, end) == '\t') {
        p++;
    }
    return p;
}

/* Powers of the radix the value's leading digit stands for, roughly: tells
 * an overflow from an underflow when the conversion is out of range. */
int64_t magnitude(const NumberLiteralScan &scan)
{
    int64_t digits = 0;
    uint64_t base = scan.radix == 10 ? 10 : 2;
    for (uint64_t v = scan.significand; v != 0; v /= base) {
        digits++;
    }
    return digits + scan.exponent;
}

/* The value of an accepted literal, rounded to T. Decimal and hexadecimal
 * digits are converted as written (correctly rounded, every digit counted);
 * binary and octal ones from the literal's significand. */
template <typename T>
T literalValue(const NumberLiteralScan &scan)
{
    if (scan.radix == 10 || scan.hexadecimal) {
        T value = 0;
        auto result = std::from_chars(scan.digits, scan.valueEnd, value,
                                      scan.hexadecimal ? std::chars_format::hex : std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            return magnitude(scan) > 0 ? static_cast<T>(HUGE_VAL) : 0;
        }
        if (result.ec == std::errc() && result.ptr == scan.valueEnd) {
            return value;
        }
    }
    int bits = scan.radix == 2 ? 1 : scan.radix == 8 ? 3 : scan.radix == 16 ? 4 : 0;
    if (bits == 0) {
        /* Not reached: from_chars takes every decimal literal. */
        return 0;
    }
    int64_t scale = static_cast<int64_t>(scan.exponent) * bits;
    scale = scale > 100000 ? 100000 : scale < -100000 ? -100000 : scale;
    return static_cast<T>(ldexp(static_cast<double>(scan.significand), static_cast<int>(scale)));
}

/* Skips blanks and one sign and reads a numeric literal (JovLiteral's
 * scan) right there; no literal, or one followed by letters that are no
 * suffix, gives 0 with the end at the start of the text. */
template <typename T>
T parseSigned(const char *text, const char *end, const char **outEnd)
{
    const char *p = skipBlanks(text, end);
    bool negative = jnumber_peek(p, end) == '-';
    if (negative || jnumber_peek(p, end) == '+') {
        p++;
    }
    NumberLiteralScan scan;
    int consumed = jnumber_scanLiteral(p, end, scan);
    if (consumed <= 0) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0;
    }
    T value = literalValue<T>(scan);
    if (outEnd != nullptr) {
        *outEnd = p + consumed;
    }
    return negative ? -value : value;
}

/* Reads an integer (skipping blanks and one sign) for the strtol pair:
 * its magnitude capped at 2^32 and whether it was capped. */
struct IntegerRead {
    const char *stop = nullptr;
    uint64_t magnitude = 0;
    bool negative = false;
    bool capped = false;
};

IntegerRead readInteger(const char *text, int radix)
{
    IntegerRead read;
    if (text == nullptr || !(radix == 0 || radix == 2 || radix == 8 || radix == 10 || radix == 16)) {
        return read;
    }
    const char *p = skipBlanks(text, nullptr);
    read.negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    int base = radix == 0 ? 10 : radix;
    const char *digits = p;
    if (p[0] == '0' && p[1] != '\0') {
        char c = static_cast<char>(p[1] | 0x20);
        if (c == 'x' && (radix == 0 || radix == 16) && jnumber_digitValue(static_cast<unsigned char>(p[2])) < 16) {
            base = 16;
            digits = p + 2;
        } else if (c == 'b' && (radix == 0 || radix == 2) && jnumber_digitValue(static_cast<unsigned char>(p[2])) < 2) {
            base = 2;
            digits = p + 2;
        } else if (p[1] >= '0' && p[1] <= '7' && (radix == 0 || radix == 8)) {
            base = 8;
            digits = p + 1;
        }
        /* "0x" with no digit after it is the number 0 followed by "x". */
    }
    const char *q = digits;
    for (int d; (d = jnumber_digitValue(static_cast<unsigned char>(*q))) < base; ++q) {
        read.magnitude = read.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (read.magnitude > UINT32_MAX) {
            read.magnitude = UINT64_C(1) << 32;
            read.capped = true;
        }
    }
    if (q == digits) {
        return read;
    }
    read.stop = q;
    return read;
}

} // namespace

double JovParser_parseDouble(const char *text, const char *end, const char **outEnd)
{
    if (text == nullptr) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0.0;
    }
    return parseSigned<double>(text, end, outEnd);
}

double Jov_strtod(const char *text, char **end)
{
    const char *stop = text;
    double value = JovParser_parseDouble(text, nullptr, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

double Jov_strntod(const char *text, char **end, size_t length)
{
    const char *stop = text;
    double value = length == 0 ? 0.0 : JovParser_parseDouble(text, text + length, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

float Jov_strtof(const char *text, char **end)
{
    const char *stop = text;
    float value = text == nullptr ? 0.0f : parseSigned<float>(text, nullptr, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

double Jov_atof(const char *text)
{
    return JovParser_parseDouble(text, nullptr, nullptr);
}

int32_t Jov_strtol(const char *text, char **end, int radix)
{
    IntegerRead read = readInteger(text, radix);
    if (end != nullptr) {
        *end = const_cast<char *>(read.stop != nullptr ? read.stop : text);
    }
    if (read.stop == nullptr) {
        return 0;
    }
    uint64_t limit = read.negative ? UINT64_C(0x80000000) : UINT64_C(0x7FFFFFFF);
    if (read.capped || read.magnitude > limit) {
        Jovsal_setError(ERANGE);
        return read.negative ? INT32_MIN : INT32_MAX;
    }
    int64_t value = static_cast<int64_t>(read.magnitude);
    return static_cast<int32_t>(read.negative ? -value : value);
}

uint32_t Jov_strtoul(const char *text, char **end, int radix)
{
    IntegerRead read = readInteger(text, radix);
    if (end != nullptr) {
        *end = const_cast<char *>(read.stop != nullptr ? read.stop : text);
    }
    if (read.stop == nullptr) {
        return 0;
    }
    if (read.capped) {
        Jovsal_setError(ERANGE);
        return UINT32_MAX;
    }
    /* As the C library does, "-n" is the unsigned negation of n. */
    uint32_t value = static_cast<uint32_t>(read.magnitude);
    return read.negative ? 0u - value : value;
}

const char *Jov_parseInteger(const char *text, const char *end, int radix, uint32_t *value)
{
    if (text == nullptr || value == nullptr || radix < 2 || radix > 36) {
        return nullptr;
    }
    uint32_t accumulated = 0;
    const char *p = text;
    for (int d; (d = jnumber_digitValue(jnumber_peek(p, end))) < radix; ++p) {
        accumulated = accumulated * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    }
    if (p == text) {
        return nullptr;
    }
    *value = accumulated;
    return p;
}

const char *Jov_parseDecimal(const char *text, const char *end, uint32_t *value)
{
    return Jov_parseInteger(text, end, 10, value);
}

const char *Jov_parseHexadecimal(const char *text, const char *end, uint32_t *value)
{
    return Jov_parseInteger(text, end, 16, value);
}

int Jov_parseVersion(const char *text, const char *end, int *values, int count)
{
    if (values == nullptr || count <= 0) {
        return 0;
    }
    int read = 0;
    const char *p = text;
    while (p != nullptr && read < count) {
        uint32_t component;
        const char *after = Jov_parseInteger(p, end, 10, &component);
        if (after == nullptr) {
            break;
        }
        values[read++] = static_cast<int>(component);
        if (jnumber_peek(after, end) != '.') {
            break;
        }
        p = after + 1;
    }
    for (int i = read; i < count; ++i) {
        values[i] = 0;
    }
    return read;
}

int32_t JovParser_parseChar(const char *text, const char *end, const char **next)
{
    if (next != nullptr) {
        *next = text;
    }
    if (text == nullptr || jnumber_peek(text, end) == 0) {
        /* At the end: a NUL ends unbounded text; inside bounded text a NUL
         * is an ordinary byte. */
        if (text == nullptr || end == nullptr || text >= end) {
            return JOVPARSER_BADCHAR;
        }
    }
    if (*text != '\\') {
        if (next != nullptr) {
            *next = text + 1;
        }
        return static_cast<unsigned char>(*text);
    }
    const char *p = text + 1;
    if ((end != nullptr && p >= end) || (end == nullptr && *p == '\0')) {
        return JOVPARSER_BADCHAR; /* a lone backslash at the end */
    }
    unsigned char letter = static_cast<unsigned char>(*p);
    int32_t code;
    switch (letter) {
    case 'a': code = 7; break;
    case 'b': code = 8; break;
    case 'e': code = 27; break;
    case 'f': code = 12; break;
    case 'n': code = 10; break;
    case 'r': code = 13; break;
    case 't': code = 9; break;
    case 'v': code = 11; break;
    case 'x': {
        uint32_t value = 0;
        const char *q = p + 1;
        for (int d; (d = jnumber_digitValue(jnumber_peek(q, end))) < 16; ++q) {
            value = value * 16 + static_cast<uint32_t>(d);
            if (value > 255) {
                return JOVPARSER_BADCHAR;
            }
        }
        if (q == p + 1) {
            return JOVPARSER_BADCHAR;
        }
        if (next != nullptr) {
            *next = q;
        }
        return static_cast<int32_t>(value | 0x80000000u);
    }
    case 'u':
    case 'U': {
        int width = letter == 'u' ? 4 : 8;
        uint32_t value = 0;
        const char *q = p + 1;
        for (int i = 0; i < width; ++i, ++q) {
            int d = jnumber_digitValue(jnumber_peek(q, end));
            if (d >= 16) {
                return JOVPARSER_BADCHAR;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
        /* Surrogates have no UTF-8 encoding of their own. */
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return JOVPARSER_BADCHAR;
        }
        if (next != nullptr) {
            *next = q;
        }
        return static_cast<int32_t>(value);
    }
    default:
        if (letter >= '0' && letter <= '7') {
            uint32_t value = 0;
            const char *q = p;
            for (int i = 0; i < 3 && jnumber_peek(q, end) >= '0' && jnumber_peek(q, end) <= '7'; ++i, ++q) {
                value = value * 8 + static_cast<uint32_t>(jnumber_peek(q, end) - '0');
            }
            if (value > 255) {
                return JOVPARSER_BADCHAR;
            }
            if (next != nullptr) {
                *next = q;
            }
            return static_cast<int32_t>(value);
        }
        /* \\ \' \" \? and any other letter stand for themselves; a byte
         * beyond ASCII is no character on its own, so it stays a raw byte. */
        code = letter < 0x80 ? letter : static_cast<int32_t>(letter | 0x80000000u);
        break;
    }
    if (next != nullptr) {
        *next = p + 1;
    }
    return code;
}
