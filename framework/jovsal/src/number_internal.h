/*
 * number_internal.h -- the character steps shared by the number readers
 * (number.cpp) and the literal scanner (literal.cpp). Private to the library.
 */
#ifndef JOVSAL_NUMBER_INTERNAL_H
#define JOVSAL_NUMBER_INTERNAL_H

namespace jovsal_number {

/* The byte at p, or 0 at the end of a bounded text (a NUL ends every text;
 * a null end means the text is NUL-terminated). */
inline unsigned char peek(const char *p, const char *end)
{
    return end != nullptr && p >= end ? 0 : static_cast<unsigned char>(*p);
}

/* The value of a digit in any radix up to 36 (letters in either case);
 * 99 for a byte that is no digit. */
inline int digitValue(unsigned char c)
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

} // namespace jovsal_number

#endif
