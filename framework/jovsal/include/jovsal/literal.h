/*
 * literal.h -- the framework's own number and character-literal reader,
 * independent of the C library's locale: the JovLiteral record of a scanned
 * source-code literal, the strtod/strtol family for numbers from outside
 * input (SVG attributes, colours, version strings), plain digit runs and
 * dotted versions, and backslash-escaped characters and quoted strings.
 *
 * Text arguments are a start and an end pointer; a null end means the text
 * ends at its NUL. Blanks are space and tab only. Nothing here logs except
 * JovLiteral_log.
 */
#ifndef JOVSAL_LITERAL_H
#define JOVSAL_LITERAL_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovLiteral JovLiteral;
typedef struct Jbuffer Jbuffer;

/* Literal types. */
enum {
    JOVLITERAL_NIL = 0,
    JOVLITERAL_BOOL = 1,
    JOVLITERAL_INT = 2,
    JOVLITERAL_UINT = 3,
    JOVLITERAL_LONG = 4,
    JOVLITERAL_ULONG = 5,
    JOVLITERAL_LONGLONG = 6,
    JOVLITERAL_ULONGLONG = 7,
    JOVLITERAL_FLOAT = 8,
    JOVLITERAL_DOUBLE = 9,
    JOVLITERAL_LONGDOUBLE = 10
};

/* What JovParser_parseChar returns at the end of the text or for a bad
 * escape. */
#define JOVPARSER_BADCHAR (-256)
/* The bit JovParser_parseChar sets on a raw byte (a \x escape). */
#define JOVPARSER_RAWBYTE ((int32_t)0x80000000)

JOVSAL_CLASS_DECLARE(JovLiteral);

/* ---- literal records ---- */

/* An empty literal (type NIL), or null. */
JOVSAL_API JovLiteral *JovLiteral_create(void);
/* A new literal with the same fields; null for null. */
JOVSAL_API JovLiteral *JovLiteral_dup(JovLiteral *literal);
/* Scans a source-code numeric literal: radix prefix (0x, 0b, a leading 0
 * for octal), digits with an optional point, an exponent (e for decimal, p
 * for hexadecimal, counted in powers of two) and a type suffix (u, l, ul,
 * ll, ull, f). Returns the bytes consumed; 0 when the text does not start
 * with a number; -1 when the number is followed by letters that are no
 * valid suffix (the literal is then unchanged). A number with a point or an
 * exponent is decimal even with leading zeros (012.5 is 12.5); a
 * hexadecimal number with a p exponent is stored in radix 2. */
JOVSAL_API int JovLiteral_parseNumber(JovLiteral *literal, const char *text, const char *end);
JOVSAL_API int JovLiteral_getType(JovLiteral *literal);
JOVSAL_API uint64_t JovLiteral_getSignificand(JovLiteral *literal);
JOVSAL_API int JovLiteral_getRadix(JovLiteral *literal);
/* The exponent, in powers of the radix. */
JOVSAL_API int32_t JovLiteral_getExponent(JovLiteral *literal);
/* 1 when the sign is set. */
JOVSAL_API int JovLiteral_getSign(JovLiteral *literal);
/* Toggles the sign; returns the literal. */
JOVSAL_API JovLiteral *JovLiteral_changeSign(JovLiteral *literal);
/* Type BOOL, radix 2, significand 0 or 1. Returns the literal. */
JOVSAL_API JovLiteral *JovLiteral_setBool(JovLiteral *literal, int flag);
/* Type INT, radix 10, significand the value. Returns the literal. */
JOVSAL_API JovLiteral *JovLiteral_setInt(JovLiteral *literal, uint64_t value);
/* The significand as a signed value, negated when the sign is set (the
 * exponent is not applied); 0 for null. */
JOVSAL_API int64_t JovLiteral_getInt(JovLiteral *literal);
/* significand x radix^exponent, negated when the sign is set, correctly
 * rounded from the stored significand; 0 for null. */
JOVSAL_API double JovLiteral_getFloat(JovLiteral *literal);
/* Logs the literal at info priority under "jovsal::scan"; 0. */
JOVSAL_API int JovLiteral_log(JovLiteral *literal);

/* ---- numbers from text ---- */

/* Skips blanks, takes one optional sign, then reads a numeric literal as
 * JovLiteral_parseNumber does (radix prefixes 0x, 0b and a leading 0 for
 * octal, fraction, exponent, type suffix): "10px" and "1e" are no number
 * (0.0), "017" is 15, "0b101" is 5, "0x1p3" is 8 (p counts powers of two),
 * "1.5f" is 1.5. Decimal and hexadecimal digits are correctly rounded; out
 * of range gives an infinity or a zero of the sign. *outEnd (when not null)
 * gets the end of what was consumed (suffix included); 0.0 and the start of
 * the text when no number is there. */
JOVSAL_API double JovParser_parseDouble(const char *text, const char *end, const char **outEnd);
/* As JovParser_parseDouble on NUL-terminated text. */
JOVSAL_API double Jov_strtod(const char *text, char **end);
/* As JovParser_parseDouble on the length bytes at text (0.0 for length 0). */
JOVSAL_API double Jov_strntod(const char *text, char **end, size_t length);
/* As Jov_strtod, correctly rounded to a float. */
JOVSAL_API float Jov_strtof(const char *text, char **end);
JOVSAL_API double Jov_atof(const char *text);
/* Skip blanks and one sign and read an integer in the radix (0: by prefix
 * 0x, 0b or a leading 0 for octal, else decimal; or 2, 8, 10, 16); the
 * value negated after "-". A value that does not fit 32 bits saturates
 * (INT32_MIN/INT32_MAX, UINT32_MAX) and sets the per-thread error
 * (Jovsal_setError) to ERANGE; the error is left alone otherwise. 0 and
 * the start of the text when no integer can be read or the radix is bad. */
JOVSAL_API int32_t Jov_strtol(const char *text, char **end, int radix);
JOVSAL_API uint32_t Jov_strtoul(const char *text, char **end, int radix);

/* Reads digits of the radix (2 to 36; letters of either case above 10)
 * until a non-digit, the end or a NUL, accumulating in 32 bits (wrapping).
 * Returns the position after the digits, or null when there was no digit or
 * the arguments are bad (value untouched then). */
JOVSAL_API const char *Jov_parseInteger(const char *text, const char *end, int radix, uint32_t *value);
JOVSAL_API const char *Jov_parseDecimal(const char *text, const char *end, uint32_t *value);
JOVSAL_API const char *Jov_parseHexadecimal(const char *text, const char *end, uint32_t *value);
/* Reads up to count decimal components separated by "." into values and
 * sets the remaining slots to 0; the number of components read. */
JOVSAL_API int Jov_parseVersion(const char *text, const char *end, int *values, int count);

/* ---- characters and strings ---- */

/* Reads one character, possibly a backslash escape: the C letters (\n, \t,
 * ...), \e, \xHH... (a raw byte: value with JOVPARSER_RAWBYTE set), \uHHHH,
 * \UHHHHHHHH (a code point, no surrogates), \ooo (octal, at most 255); any
 * other escaped letter is itself. Its code, or JOVPARSER_BADCHAR at the end
 * or on a bad escape. *next gets the position after it. */
JOVSAL_API int32_t JovParser_parseChar(const char *text, const char *end, const char **next);
/* Reads a string quoted with " or ' and appends its characters to the
 * buffer (when not null): escaped code points as UTF-8, raw bytes and
 * unescaped bytes as they are. Returns the bytes consumed including both
 * quotes; 0 when the text does not start with a quote, an escape is bad or
 * the buffer cannot grow; when the text ends before the closing quote, the
 * bytes consumed so far. */
JOVSAL_API int JovParser_parseString(const char *text, const char *end, Jbuffer *buffer);

JOVSAL_END_DECLS

#endif /* JOVSAL_LITERAL_H */
