/*
 * text.h -- the framework's byte and string layer: copies, fills and
 * comparisons, NUL-terminated string functions with word-at-a-time searches,
 * heap copies of strings, UTF-8 navigation (character steps, lengths, word
 * motions, tokenizing) and small numeric helpers (NaN and infinity tests, bit
 * scans, population counts). Code-point decoding and case folding are in
 * unicode.h.
 *
 * Strings are NUL-terminated UTF-8; comparisons treat bytes as unsigned. A
 * UTF-8 byte budget below 0 means unlimited.
 */
#ifndef JOVSAL_TEXT_H
#define JOVSAL_TEXT_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* ---- Memory. Each _generic variant behaves like its plain twin. ---- */

JOVSAL_API void *Jov_memcpy(void *dst, const void *src, size_t n);
JOVSAL_API void *Jov_memcpy_generic(void *dst, const void *src, size_t n);
/* Returns dst + n. */
JOVSAL_API void *Jov_mempcpy(void *dst, const void *src, size_t n);
JOVSAL_API void *Jov_mempcpy_generic(void *dst, const void *src, size_t n);
JOVSAL_API void *Jov_memmove(void *dst, const void *src, size_t n);
JOVSAL_API void *Jov_memmove_generic(void *dst, const void *src, size_t n);
/* Fills with the low byte of value. */
JOVSAL_API void *Jov_memset(void *dst, int value, size_t n);
JOVSAL_API void *Jov_memset_generic(void *dst, int value, size_t n);
JOVSAL_API void *Jov_bzero(void *dst, size_t n);
JOVSAL_API void *Jov_bzero_generic(void *dst, size_t n);
/* As Jov_memset and Jov_bzero, but never optimised away: for wiping keys and
 * pass phrases. */
JOVSAL_API void *Jov_memset_explicit(void *dst, int value, size_t n);
JOVSAL_API void *Jov_bzero_explicit(void *dst, size_t n);
/* -1, 0 or 1 by the first differing byte. */
JOVSAL_API int Jov_memcmp(const void *a, const void *b, size_t n);
JOVSAL_API int Jov_memcmp_generic(const void *a, const void *b, size_t n);
/* 1 when equal, else 0. */
JOVSAL_API int Jov_memeq(const void *a, const void *b, size_t n);
JOVSAL_API int Jov_memeq_generic(const void *a, const void *b, size_t n);
/* Number of leading equal bytes. */
JOVSAL_API size_t Jov_memmatch(const void *a, const void *b, size_t n);
JOVSAL_API size_t Jov_memmatch_generic(const void *a, const void *b, size_t n);

/* ---- Strings ---- */

/* A heap copy (JovMem_malloc) sized to the smallest multiple of 8 that holds
 * the text and its NUL, every byte after the text 0. Null for a null text or
 * no memory; release with JovMem_free. */
JOVSAL_API char *JovMem_strdup(const char *text);
/* The same for at most n bytes of text. */
JOVSAL_API char *JovMem_strndup(const char *text, size_t n);

/* The text must not be null. */
JOVSAL_API size_t Jov_strlen(const char *text);
JOVSAL_API size_t Jov_strlen_generic(const char *text);
JOVSAL_API size_t Jov_strnlen(const char *text, size_t n);
JOVSAL_API size_t Jov_strnlen_generic(const char *text, size_t n);
/* -1, 0 or 1; a null text sorts before any other. */
JOVSAL_API int Jov_strcmp(const char *a, const char *b);
JOVSAL_API int Jov_strncmp(const char *a, const char *b, size_t n);
/* Only 'A' to 'Z' are folded. */
JOVSAL_API int Jov_strcasecmp(const char *a, const char *b);
JOVSAL_API int Jov_strncasecmp(const char *a, const char *b, size_t n);
JOVSAL_API int Jov_streq(const char *a, const char *b);
JOVSAL_API int Jov_strneq(const char *a, const char *b, size_t n);
JOVSAL_API int Jov_strcaseeq(const char *a, const char *b);
JOVSAL_API int Jov_strncaseeq(const char *a, const char *b, size_t n);
/* c = 0 finds the terminating NUL. */
JOVSAL_API char *Jov_strchr(const char *text, int c);
JOVSAL_API char *Jov_strchrnul(const char *text, int c);
JOVSAL_API char *Jov_strrchr(const char *text, int c);
/* 0 when the text or the set is null or empty. */
JOVSAL_API size_t Jov_strspn(const char *text, const char *set);
JOVSAL_API size_t Jov_strcspn(const char *text, const char *set);
JOVSAL_API size_t Jov_strascii(const char *text);
JOVSAL_API int Jov_strisascii(const char *text);
JOVSAL_API char *Jov_strcpy(char *dst, const char *src);
/* Copies at most n bytes, stopping after the NUL; when fewer than n bytes
 * were copied one NUL follows them, nothing more is filled. */
JOVSAL_API char *Jov_strncpy(char *dst, const char *src, size_t n);
/* Copies at most n bytes up to the NUL, fills the rest of the n bytes with
 * NULs; returns the end of the copied text. */
JOVSAL_API char *Jov_stpncpy(char *dst, const char *src, size_t n);

/* ---- UTF-8 navigation ---- */

/* After the character at p (a NUL is a one-byte character); null when it is
 * ill-formed or needs more than budget bytes. */
JOVSAL_API const char *JovUTF8_next(const char *p, ptrdiff_t budget);
/* Start of the character ending just before p, looking back at most budget
 * bytes (at most 4); null when there is none. */
JOVSAL_API const char *JovUTF8_previous(const char *p, ptrdiff_t budget);
/* Characters from text, stopping at the budget, after maxChars (< 0 none), at
 * a NUL when stopAtNul, or at the first ill-formed or cut-off sequence. *end
 * receives the position after the last counted character. */
JOVSAL_API ptrdiff_t JovUTF8_length(const char *text, ptrdiff_t budget, int stopAtNul, ptrdiff_t maxChars,
                                    const char **end);
JOVSAL_API ptrdiff_t JovUTF8_strnlen(const char *text, ptrdiff_t budget);
JOVSAL_API ptrdiff_t JovUTF8_strlen(const char *text);
/* Word motions for the line editor. Word characters are ASCII letters and
 * digits and everything above 127 that is not a Unicode space. Return the
 * characters moved over and store the new position in *out. */
JOVSAL_API ptrdiff_t JovUTF8_searchBefore(const char *p, ptrdiff_t budget, const char **out);
JOVSAL_API ptrdiff_t JovUTF8_searchAfter(const char *p, ptrdiff_t budget, int stopAtNul, const char **out);

/* Called per token with the token's end, its byte length and the user data;
 * answering 1 stops the walk. */
typedef int (*JovUTF8TokenProc)(const char *tokenEnd, size_t tokenLength, void *userData);
/* Splits text at the delimiter code point. Without a callback returns the
 * delimiters met plus one; with one, the tokens it accepted. *end receives
 * where the walk stopped. */
JOVSAL_API ptrdiff_t JovUTF8_tokenize(const char *text, ptrdiff_t budget, int stopAtNul, uint32_t delimiter,
                                      JovUTF8TokenProc callback, void *userData, const char **end);

/* ---- Numbers ---- */

JOVSAL_API float Jov_nanf(void);
JOVSAL_API double Jov_nan(void);
JOVSAL_API float Jov_inff(void);
JOVSAL_API double Jov_inf(void);
JOVSAL_API int Jov_isnanf(float value);
JOVSAL_API int Jov_isnan(double value);
JOVSAL_API int Jov_isinff(float value);
JOVSAL_API int Jov_isinf(double value);
/* Leading and trailing zero bits; 32 or 64 for 0. */
JOVSAL_API int Jov_clz32(uint32_t value);
JOVSAL_API int Jov_clz64(uint64_t value);
JOVSAL_API int Jov_ctz32(uint32_t value);
JOVSAL_API int Jov_ctz64(uint64_t value);
/* 1 + index of the lowest set bit, 0 for 0. */
JOVSAL_API int Jov_ffs32(uint32_t value);
JOVSAL_API int Jov_ffs64(uint64_t value);
JOVSAL_API int Jov_popcount32(uint32_t value);
JOVSAL_API int Jov_popcount64(uint64_t value);

JOVSAL_END_DECLS

#endif /* JOVSAL_TEXT_H */
