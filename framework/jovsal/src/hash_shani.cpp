/*
 * hash_shani.cpp -- SHA-1 and SHA-256 block routines on the x86 SHA
 * extensions. This file is compiled for SHA, SSE4.1 and SSSE3; its routines
 * run only after hash_cpu.cpp found those on the processor, and it includes
 * nothing but the intrinsics so no shared inline code is built for them.
 */
#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sha,sse4.1,ssse3"))), apply_to = function)
#else
#pragma GCC target("sha,sse4.1,ssse3")
#endif
#include <immintrin.h>
#endif

#include <stddef.h>
#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)

/* The SHA-256 round constants (hash_sha256.cpp), 16-byte aligned. */
alignas(16) extern const uint32_t jhash_sha256Rounds[64];

namespace {
/* Four SHA-256 rounds of group g with the message schedule for later groups
 * (w holds four schedule vectors, rotating). */
template <int g>
inline __attribute__((always_inline)) void sha256Group(__m128i &state0, __m128i &state1, __m128i w[4],
                                                       const uint8_t *data, __m128i mask)
{
    if constexpr (g < 4) {
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), mask);
    }
    __m128i msg = _mm_add_epi32(w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(jhash_sha256Rounds + 4 * g)));
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
    if constexpr (g >= 3 && g <= 14) {
        __m128i tmp = _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4);
        w[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) % 4], tmp), w[g % 4]);
    }
    msg = _mm_shuffle_epi32(msg, 0x0E);
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    if constexpr (g >= 1 && g <= 12) {
        w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
}

/* Four SHA-1 rounds of group g (rounds 4g..4g+3); e0 and e1 alternate as
 * the register that carries E into the group. */
template <int g>
inline __attribute__((always_inline)) void sha1Group(__m128i &abcd, __m128i &e0, __m128i &e1, __m128i w[4],
                                                     const uint8_t *data, __m128i mask)
{
    if constexpr (g < 4) {
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), mask);
    }
    __m128i &ecur = (g % 2 == 0) ? e0 : e1;
    __m128i &enext = (g % 2 == 0) ? e1 : e0;
    if constexpr (g == 0) {
        ecur = _mm_add_epi32(ecur, w[0]);
    } else {
        ecur = _mm_sha1nexte_epu32(ecur, w[g % 4]);
    }
    enext = abcd;
    if constexpr (g >= 3 && g <= 18) {
        w[(g + 1) % 4] = _mm_sha1msg2_epu32(w[(g + 1) % 4], w[g % 4]);
    }
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, g / 5);
    if constexpr (g >= 1 && g <= 16) {
        w[(g + 3) % 4] = _mm_sha1msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
    if constexpr (g >= 2 && g <= 17) {
        w[(g + 2) % 4] = _mm_xor_si128(w[(g + 2) % 4], w[g % 4]);
    }
}
} // namespace

void jhash_sha256NiBlocks(uint32_t h[8], const uint8_t *data, size_t count)
{
    const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);          /* CDAB */
    state1 = _mm_shuffle_epi32(state1, 0x1B);    /* EFGH */
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); /* ABEF */
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);      /* CDGH */
    while (count--) {
        __m128i save0 = state0, save1 = state1;
        __m128i w[4];
        sha256Group<0>(state0, state1, w, data, mask);
        sha256Group<1>(state0, state1, w, data, mask);
        sha256Group<2>(state0, state1, w, data, mask);
        sha256Group<3>(state0, state1, w, data, mask);
        sha256Group<4>(state0, state1, w, data, mask);
        sha256Group<5>(state0, state1, w, data, mask);
        sha256Group<6>(state0, state1, w, data, mask);
        sha256Group<7>(state0, state1, w, data, mask);
        sha256Group<8>(state0, state1, w, data, mask);
        sha256Group<9>(state0, state1, w, data, mask);
        sha256Group<10>(state0, state1, w, data, mask);
        sha256Group<11>(state0, state1, w, data, mask);
        sha256Group<12>(state0, state1, w, data, mask);
        sha256Group<13>(state0, state1, w, data, mask);
        sha256Group<14>(state0, state1, w, data, mask);
        sha256Group<15>(state0, state1, w, data, mask);
        state0 = _mm_add_epi32(state0, save0);
        state1 = _mm_add_epi32(state1, save1);
        data += 64;
    }
    tmp = _mm_shuffle_epi32(state0, 0x1B);       /* FEBA */
    state1 = _mm_shuffle_epi32(state1, 0xB1);    /* DCHG */
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); /* DCBA */
    state1 = _mm_alignr_epi8(state1, tmp, 8);    /* HGFE */
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), state1);
}

void jhash_sha1NiBlocks(uint32_t h[5], const uint8_t *data, size_t count)
{
    const __m128i mask = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    while (count--) {
        __m128i abcdSave = abcd, e0Save = e0;
        __m128i e1 = _mm_setzero_si128();
        __m128i w[4];
        sha1Group<0>(abcd, e0, e1, w, data, mask);
        sha1Group<1>(abcd, e0, e1, w, data, mask);
        sha1Group<2>(abcd, e0, e1, w, data, mask);
        sha1Group<3>(abcd, e0, e1, w, data, mask);
        sha1Group<4>(abcd, e0, e1, w, data, mask);
        sha1Group<5>(abcd, e0, e1, w, data, mask);
        sha1Group<6>(abcd, e0, e1, w, data, mask);
        sha1Group<7>(abcd, e0, e1, w, data, mask);
        sha1Group<8>(abcd, e0, e1, w, data, mask);
        sha1Group<9>(abcd, e0, e1, w, data, mask);
        sha1Group<10>(abcd, e0, e1, w, data, mask);
        sha1Group<11>(abcd, e0, e1, w, data, mask);
        sha1Group<12>(abcd, e0, e1, w, data, mask);
        sha1Group<13>(abcd, e0, e1, w, data, mask);
        sha1Group<14>(abcd, e0, e1, w, data, mask);
        sha1Group<15>(abcd, e0, e1, w, data, mask);
        sha1Group<16>(abcd, e0, e1, w, data, mask);
        sha1Group<17>(abcd, e0, e1, w, data, mask);
        sha1Group<18>(abcd, e0, e1, w, data, mask);
        sha1Group<19>(abcd, e0, e1, w, data, mask);
        /* Group 19 left the state before its rounds in e0: its A gives E. */
        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
        data += 64;
    }
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), abcd);
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#else

/* Other processors never report the SHA extensions; these are not reached. */
void jhash_sha256NiBlocks(uint32_t *, const uint8_t *, size_t) {}
void jhash_sha1NiBlocks(uint32_t *, const uint8_t *, size_t) {}

#endif

#if defined(__clang__)
#pragma clang attribute pop
#endif
