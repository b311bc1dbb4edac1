/*
 * number_internal.h -- the character steps shared by the number readers
 * (number.cpp) and the literal scanner (literal.cpp). Private to the library.
 */
#ifndef JOVSAL_NUMBER_INTERNAL_H
#define JOVSAL_NUMBER_INTERNAL_H

#include <stdint.h>

/* The byte at p, or 0 at the end of a bounded text (a NUL ends every text;
 * a null end means the text is NUL-terminated). */
inline unsigned char jnumber_peek(const char *p, const char *end)
{
    return end != nullptr && p >= end ? 0 : static_cast<unsigned char>(*p);
}

/* The value of a digit in any radix up to 36 (letters in either case);
 * 99 for a byte that is no digit. */
inline int jnumber_digitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    return 99;
}

/* What the literal scanner accepted: the literal's fields, where its digits
 * start (after a 0x or 0b prefix; at the leading 0 of an octal or decimal
 * number) and where the value ends (before any type suffix). */
struct NumberLiteralScan {
    int type = 0;
    int radix = 10;          /* 2 also for a hexadecimal number with a p exponent */
    int32_t exponent = 0;    /* in powers of the radix */
    uint64_t significand = 0;
    const char *digits = nullptr;
    const char *valueEnd = nullptr;
    bool hexadecimal = false; /* written after 0x */
    bool exact = false;       /* every digit is in the significand */
};

/* The literal scan of JovLiteral_parseNumber: the bytes consumed, 0 when the
 * text does not start with a number, -1 for a number followed by letters
 * that are no valid suffix (out is then left alone). */
int jnumber_scanLiteral(const char *text, const char *end, NumberLiteralScan &out);

/* JovParser_parseDouble with a chosen reading, for the tests that hold the
 * readings to one another: 0 the common decimal form by words (as
 * JovParser_parseDouble), 1 the same by bytes, 2 the literal scanner
 * alone. */
double jnumber_parseDoubleReading(const char *text, const char *end, const char **outEnd, int reading);

#endif
