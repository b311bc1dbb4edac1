/*
 * unicode.h -- code-point level Unicode: decoding and encoding one code point
 * in UTF-8 and UTF-16 with precise status codes, whole-text conversion between
 * the two, the code-point classes the text functions need, and case folding
 * (Unicode 14.0, without the Turkic mappings). Navigation over UTF-8 text is
 * in text.h.
 */
#ifndef JOVSAL_UNICODE_H
#define JOVSAL_UNICODE_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Status codes of the decoders: values from 0xFFFFFF00 up, never characters. */
#define JOVUNI_STATUS_INVALID 0xFFFFFF00u   /* -256: bad lead byte, missing continuation, lone surrogate */
#define JOVUNI_STATUS_END 0xFFFFFF01u       /* -255: null input, empty budget, NUL when stopping at NUL */
#define JOVUNI_STATUS_TRUNCATED 0xFFFFFF02u /* -254: the budget ends inside a sequence */
#define JOVUNI_STATUS_NOT_SCALAR 0xFFFFFF03u /* -253: overlong form, surrogate or above U+10FFFF */

/* 1 below U+110000 and outside the surrogates. */
JOVSAL_API int JovUni_isValidCodepoint(uint32_t cp);
JOVSAL_API int JovUni_isStatus(uint32_t value);
/* 1 for the private-use areas. */
JOVSAL_API int JovUni_isPrivate(uint32_t cp);
/* 1 for Unicode white space, 2 for the invisible separators, else 0. */
JOVSAL_API int JovUni_isSpace(uint32_t cp);

/* One code point or a status from at most budget bytes (< 0 unlimited); *end
 * receives the position after the bytes consumed. */
JOVSAL_API uint32_t JovUni_fromUTF8(const char *bytes, ptrdiff_t budget, int stopAtNul, const char **end);
/* Bytes the encoding needs (1 to 4), 0 for a surrogate or a value above
 * U+10FFFF; writes only when size is at least that. */
JOVSAL_API int JovUni_toUTF8(char *buffer, size_t size, uint32_t cp);
/* One code point or a status from at most budget units (< 0 unlimited). */
JOVSAL_API uint32_t JovUni_fromUTF16(const uint16_t *units, ptrdiff_t budget, int stopAtNul, const uint16_t **end);
/* Units needed (1 or 2), 0 for an invalid code point; writes only when there is room. */
JOVSAL_API int JovUni_toUTF16(uint16_t *buffer, size_t size, uint32_t cp);

/*
 * Whole-text conversion up to the NUL and within the budget (< 0 unlimited);
 * ill-formed input becomes U+FFFD. Writes each character while it fits whole,
 * nothing after the first that does not, and a NUL when room remains. Returns
 * the size the whole conversion needs, NUL included (0 for budget 0). A null
 * destination or size 0 only counts.
 */
JOVSAL_API size_t JovUTF16_fromUTF8(const char *text, ptrdiff_t budget, uint16_t *dst, size_t dstUnits);
JOVSAL_API size_t JovUTF8_fromUTF16(const uint16_t *text, ptrdiff_t budget, char *dst, size_t dstBytes);

/* Simple case folding. */
JOVSAL_API uint32_t JovUni_foldCase(uint32_t cp);
/* Full case folding into out (room for 3); returns the number of code points. */
JOVSAL_API int JovUni_foldCaseFull(uint32_t cp, uint32_t *out);

JOVSAL_END_DECLS

#endif /* JOVSAL_UNICODE_H */
