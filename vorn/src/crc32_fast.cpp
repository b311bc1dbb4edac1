/*
 * crc32_fast.cpp -- CRC-32 by folding 64-byte blocks with PCLMULQDQ, then a
 * Barrett reduction (the reflected-polynomial method of Intel's "Fast CRC
 * Computation for Generic Polynomials Using PCLMULQDQ"). Short inputs and
 * the tail under 16 bytes go through zlib. The kernel is chosen once, from
 * what the processor reports.
 */
#include "crc32_fast.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define VORN_CRC_HAVE_CLMUL 1
#else
#define VORN_CRC_HAVE_CLMUL 0
#endif

namespace {

#if VORN_CRC_HAVE_CLMUL

// _mm_load_si128 requires 16-byte aligned addresses, so the alignas on these tables must stay.
// Element 0 of a pair is the low half of the register and element 1 the high half, which is what
// the selector in each multiplication picks.
alignas(16) const uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
alignas(16) const uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124, 0x0000000000};
alignas(16) const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

/* Folds n bytes (n >= 64, a multiple of 16) into the working CRC (the
 * complemented form zlib keeps internally). */
__attribute__((target("pclmul,sse4.1"))) uint32_t foldClmul(uint32_t crc, const uint8_t *p, size_t n)
{
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x30));
    // CRC is linear over XOR, so the running value is mixed into the first four message bytes and
    // needs no step of its own.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold4));
    p += 64;
    n -= 64;
    // Each turn moves all four lanes 64 bytes forward. With n = 208 the loads above take 64, two
    // turns take 128, and the last 16 go to the single-lane loop.
    while (n >= 64) {
        // The low-half products must be saved before the high-half products overwrite x1 to x4.
        __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
        __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 0x30)));
        p += 64;
        n -= 64;
    }
    /* Four lanes into one. */
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold1));
    // Lanes merge in message order, x2, x3, then x4, each 16 bytes after the one before. Another
    // order would give a different CRC.
    __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x2), x5);
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x3), x5);
    x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x4), x5);
    while (n >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), x2), x5);
        p += 16;
        n -= 16;
    }
    /* 128 bits to 64. */
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kFold64));
    // The part above the low 32 bits has to be saved before the mask clears it.
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x00), x2);
    /* Barrett reduction to 32 bits. */
    k = _mm_load_si128(reinterpret_cast<const __m128i *>(kBarrett));
    x2 = _mm_and_si128(x1, mask);
    x2 = _mm_clmulepi64_si128(x2, k, 0x10);
    x2 = _mm_and_si128(x2, mask);
    x2 = _mm_clmulepi64_si128(x2, k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // The reduced remainder ends up in bits 32 to 63, hence lane 1.
    return uint32_t(_mm_extract_epi32(x1, 1));
}

// Until this initializer has run the flag reads false, so an earlier call from another static
// initializer takes the zlib path and gets the same value.
const bool haveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

#endif

} // namespace

// The folded part must be a multiple of 16: for n = 100, 96 bytes are folded and 4 go to zlib.
// foldClmul works on the complemented CRC, hence the ~ on both sides. With n = 0 crc comes back
// unchanged and data is not read.
uint32_t vornCrc32(uint32_t crc, const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
#if VORN_CRC_HAVE_CLMUL
    if (haveClmul && n >= 64) {
        size_t bulk = n & ~size_t(15);
        crc = ~foldClmul(~crc, p, bulk);
        p += bulk;
        n -= bulk;
    }
#endif
    // zlib takes its length as uInt, which can be narrower than size_t, so long inputs are passed
    // in steps of at most 1 GiB.
    while (n > 0) {
        uInt step = n > 0x40000000u ? 0x40000000u : uInt(n);
        crc = uint32_t(crc32(crc, p, step));
        p += step;
        n -= step;
    }
    return crc;
}
