/*
 * text.cpp -- the byte and string layer: copies and fills forwarded to the C
 * library (with portable twins), comparisons, heap string copies padded for
 * word readers, and the string searches built on the scanning driver.
 * UTF-8 navigation and the numeric helpers live in their own files.
 */
#include "jovsal/text.h"

#include "jovsal/mem.h"
#include "scan.h"

#include <string.h>

/* ---- Memory ---- */

void *Jov_memcpy(void *dst, const void *src, size_t n)
{
    return n == 0 ? dst : memcpy(dst, src, n);
}

void *Jov_memcpy_generic(void *dst, const void *src, size_t n)
{
    auto *d = static_cast<volatile uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    for (size_t i = 0; i < n; i++) {
        d[i] = s[i];
    }
    return dst;
}

void *Jov_mempcpy(void *dst, const void *src, size_t n)
{
    return static_cast<uint8_t *>(Jov_memcpy(dst, src, n)) + n;
}

void *Jov_mempcpy_generic(void *dst, const void *src, size_t n)
{
    return static_cast<uint8_t *>(Jov_memcpy_generic(dst, src, n)) + n;
}

void *Jov_memmove(void *dst, const void *src, size_t n)
{
    return n == 0 ? dst : memmove(dst, src, n);
}

void *Jov_memmove_generic(void *dst, const void *src, size_t n)
{
    auto *d = static_cast<volatile uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    if (d < s) {
        for (size_t i = 0; i < n; i++) {
            d[i] = s[i];
        }
    } else {
        for (size_t i = n; i > 0; i--) {
            d[i - 1] = s[i - 1];
        }
    }
    return dst;
}

void *Jov_memset(void *dst, int value, size_t n)
{
    return n == 0 ? dst : memset(dst, value, n);
}

/* The volatile stores keep the compiler from turning the loop back into a
 * library call; the portable twins exist to be independent of the library. */
void *Jov_memset_generic(void *dst, int value, size_t n)
{
    auto *d = static_cast<volatile uint8_t *>(dst);
    for (size_t i = 0; i < n; i++) {
        d[i] = static_cast<uint8_t>(value);
    }
    return dst;
}

void *Jov_bzero(void *dst, size_t n)
{
    return Jov_memset(dst, 0, n);
}

void *Jov_bzero_generic(void *dst, size_t n)
{
    return Jov_memset_generic(dst, 0, n);
}

/* The empty asm with a memory clobber tells the compiler the stores are read,
 * so they survive even when the buffer is freed right after. */
void *Jov_memset_explicit(void *dst, int value, size_t n)
{
    if (n > 0) {
        memset(dst, value, n);
        __asm__ __volatile__("" : : "r"(dst) : "memory");
    }
    return dst;
}

void *Jov_bzero_explicit(void *dst, size_t n)
{
    return Jov_memset_explicit(dst, 0, n);
}

int Jov_memcmp(const void *a, const void *b, size_t n)
{
    if (n == 0 || a == b) {
        return 0;
    }
    int r = memcmp(a, b, n);
    return (r > 0) - (r < 0);
}

int Jov_memcmp_generic(const void *a, const void *b, size_t n)
{
    if (n == 0 || a == b) {
        return 0;
    }
    const auto *x = static_cast<const uint8_t *>(a);
    const auto *y = static_cast<const uint8_t *>(b);
    for (size_t i = 0; i < n; i++) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

int Jov_memeq(const void *a, const void *b, size_t n)
{
    return n == 0 || a == b || memcmp(a, b, n) == 0;
}

int Jov_memeq_generic(const void *a, const void *b, size_t n)
{
    return Jov_memcmp_generic(a, b, n) == 0;
}

/* Compares 8 bytes at a time (unaligned loads by copy, all inside the
 * length), then finds the first difference in the differing word. */
size_t Jov_memmatch(const void *a, const void *b, size_t n)
{
    if (n == 0 || a == b) {
        return n;
    }
    const auto *x = static_cast<const uint8_t *>(a);
    const auto *y = static_cast<const uint8_t *>(b);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wx, wy;
        memcpy(&wx, x + i, 8);
        memcpy(&wy, y + i, 8);
        if (wx != wy) {
            return i + (__builtin_ctzll(wx ^ wy) >> 3);
        }
    }
    for (; i < n && x[i] == y[i]; i++) {
    }
    return i;
}

size_t Jov_memmatch_generic(const void *a, const void *b, size_t n)
{
    if (n == 0 || a == b) {
        return n;
    }
    const auto *x = static_cast<const uint8_t *>(a);
    const auto *y = static_cast<const uint8_t *>(b);
    size_t i = 0;
    for (; i < n && x[i] == y[i]; i++) {
    }
    return i;
}

/* ---- Heap copies ---- */

namespace {

/* Copies length bytes into a block rounded up to 8 with room for the NUL,
 * zeroing everything after the text. */
char *paddedCopy(const char *text, size_t length)
{
    if (length > SIZE_MAX - 8) {
        return nullptr;
    }
    size_t size = (length + 1 + 7) & ~static_cast<size_t>(7);
    auto *copy = static_cast<char *>(JovMem_malloc(size));
    if (copy == nullptr) {
        return nullptr;
    }
    memcpy(copy, text, length);
    memset(copy + length, 0, size - length);
    return copy;
}

} // namespace

char *JovMem_strdup(const char *text)
{
    return text == nullptr ? nullptr : paddedCopy(text, Jov_strlen(text));
}

char *JovMem_strndup(const char *text, size_t n)
{
    return text == nullptr ? nullptr : paddedCopy(text, Jov_strnlen(text, n));
}

/* ---- Lengths ---- */

size_t Jov_strlen_generic(const char *text)
{
    size_t n = 0;
    while (text[n] != '\0') {
        n++;
    }
    return n;
}

size_t Jov_strnlen(const char *text, size_t n)
{
    if (text == nullptr) {
        return 0;
    }
    const char *nul = static_cast<const char *>(Jov_memchr(text, 0, n));
    return nul == nullptr ? n : static_cast<size_t>(nul - text);
}

size_t Jov_strnlen_generic(const char *text, size_t n)
{
    if (text == nullptr) {
        return 0;
    }
    size_t i = 0;
    while (i < n && text[i] != '\0') {
        i++;
    }
    return i;
}

/* ---- Comparisons ---- */

namespace {

inline uint8_t asciiLower(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

/* The shared comparison: null sorts first, at most n bytes, optional ASCII
 * folding. */
template <bool Fold>
int compare(const char *a, const char *b, size_t n)
{
    if (a == b || n == 0) {
        return 0;
    }
    if (a == nullptr) {
        return -1;
    }
    if (b == nullptr) {
        return 1;
    }
    const auto *x = reinterpret_cast<const uint8_t *>(a);
    const auto *y = reinterpret_cast<const uint8_t *>(b);
    for (size_t i = 0; i < n; i++) {
        uint8_t cx = Fold ? asciiLower(x[i]) : x[i];
        uint8_t cy = Fold ? asciiLower(y[i]) : y[i];
        if (cx != cy) {
            return cx < cy ? -1 : 1;
        }
        if (cx == 0) {
            break;
        }
    }
    return 0;
}

} // namespace

int Jov_strcmp(const char *a, const char *b)
{
    return compare<false>(a, b, SIZE_MAX);
}

int Jov_strncmp(const char *a, const char *b, size_t n)
{
    return compare<false>(a, b, n);
}

int Jov_strcasecmp(const char *a, const char *b)
{
    return compare<true>(a, b, SIZE_MAX);
}

int Jov_strncasecmp(const char *a, const char *b, size_t n)
{
    return compare<true>(a, b, n);
}

int Jov_streq(const char *a, const char *b)
{
    return Jov_strcmp(a, b) == 0;
}

int Jov_strneq(const char *a, const char *b, size_t n)
{
    return Jov_strncmp(a, b, n) == 0;
}

int Jov_strcaseeq(const char *a, const char *b)
{
    return Jov_strcasecmp(a, b) == 0;
}

int Jov_strncaseeq(const char *a, const char *b, size_t n)
{
    return Jov_strncasecmp(a, b, n) == 0;
}

/* ---- Searches ---- */

char *Jov_strchrnul(const char *text, int c)
{
    return static_cast<char *>(Jov_rawmemchr2(text, c, 0));
}

char *Jov_strchr(const char *text, int c)
{
    char *hit = Jov_strchrnul(text, c);
    if (hit == nullptr || static_cast<uint8_t>(*hit) != static_cast<uint8_t>(c)) {
        return nullptr;
    }
    return hit;
}

char *Jov_strrchr(const char *text, int c)
{
    if (text == nullptr) {
        return nullptr;
    }
    return static_cast<char *>(Jov_memrchr(text, c, Jov_strlen(text) + 1));
}

namespace {

/* The leading run of text whose bytes are (InSet) or are not in set. */
template <bool InSet>
size_t span(const char *text, const char *set)
{
    if (text == nullptr || set == nullptr || *text == '\0' || *set == '\0') {
        return 0;
    }
    size_t setLength = Jov_strlen(set);
    size_t i = 0;
    for (; text[i] != '\0'; i++) {
        bool member = Jov_memchr(set, static_cast<uint8_t>(text[i]), setLength) != nullptr;
        if (member != InSet) {
            break;
        }
    }
    return i;
}

} // namespace

size_t Jov_strspn(const char *text, const char *set)
{
    return span<true>(text, set);
}

size_t Jov_strcspn(const char *text, const char *set)
{
    return span<false>(text, set);
}

size_t Jov_strascii(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    size_t i = 0;
    while (text[i] != '\0' && static_cast<uint8_t>(text[i]) < 0x80) {
        i++;
    }
    return i;
}

int Jov_strisascii(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    return text[Jov_strascii(text)] == '\0';
}

/* ---- Copies ---- */

char *Jov_strcpy(char *dst, const char *src)
{
    memcpy(dst, src, Jov_strlen(src) + 1);
    return dst;
}

char *Jov_strncpy(char *dst, const char *src, size_t n)
{
    size_t length = Jov_strnlen(src, n);
    Jov_memcpy(dst, src, length);
    if (length < n) {
        dst[length] = '\0';
    }
    return dst;
}

char *Jov_stpncpy(char *dst, const char *src, size_t n)
{
    size_t length = Jov_strnlen(src, n);
    Jov_memcpy(dst, src, length);
    Jov_memset(dst + length, 0, n - length);
    return dst + length;
}
