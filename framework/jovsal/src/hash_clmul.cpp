/*
 * hash_clmul.cpp -- folding of reflected 32-bit CRCs with the carry-less
 * multiply (PCLMULQDQ): 64 bytes per step in four lanes, then down to one
 * 128-bit remainder that the table engine finishes. Compiled for PCLMUL and
 * SSE4.1; runs only after hash_cpu.cpp found them. Includes nothing but the
 * intrinsics, so no shared inline code is built for these extensions.
 */
#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("pclmul,sse4.1"))), apply_to = function)
#else
#pragma GCC target("pclmul,sse4.1")
#endif
#include <immintrin.h>
#endif

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)

namespace {
inline __m128i fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}
} // namespace

/* k: x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32) modulo the
 * polynomial, bit-reflected over 33 bits. n is at least 64 and a multiple of
 * 16. Writes 16 bytes whose CRC from a zero register equals the CRC of the
 * n bytes from register crc. */
void jhash_crcFold(uint32_t crc, const uint8_t *p, size_t n, const uint64_t k[4], uint8_t out[16])
{
    const __m128i k4 = _mm_set_epi64x(int64_t(k[1]), int64_t(k[0]));
    const __m128i k1 = _mm_set_epi64x(int64_t(k[3]), int64_t(k[2]));
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = fold(x0, k4, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        x1 = fold(x1, k4, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)));
        x2 = fold(x2, k4, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32)));
        x3 = fold(x3, k4, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)));
        p += 64;
        n -= 64;
    }
    x1 = fold(x0, k1, x1);
    x2 = fold(x1, k1, x2);
    x3 = fold(x2, k1, x3);
    while (n >= 16) {
        x3 = fold(x3, k1, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        p += 16;
        n -= 16;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x3);
}

#else

void jhash_crcFold(uint32_t, const uint8_t *, size_t, const uint64_t *, uint8_t *) {}

#endif

#if defined(__clang__)
#pragma clang attribute pop
#endif
