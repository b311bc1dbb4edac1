/*
 * hash_sha2.h -- the portable SHA-2 block routine (FIPS 180-4), one template
 * for both word sizes: SHA-224/256 (32-bit words, 64 rounds) and the SHA-384/
 * 512 family (64-bit words, 80 rounds). The instruction-set routines (SHA-NI
 * in hash_shani.cpp, AVX2 in hash_sha512.cpp) stay separate.
 */
#ifndef JOVSAL_HASH_SHA2_H
#define JOVSAL_HASH_SHA2_H

#include "hash_cores.h"

/* Traits give the word type, the round count, the round constants, the
 * rotate amounts of the four sigma functions (the last of the small ones is a
 * shift) and the big-endian word load. */
struct JhashSha256Traits {
    using Word = uint32_t;
    static constexpr int Rounds = 64;
    static constexpr int BigSigma0[3] = {2, 13, 22};
    static constexpr int BigSigma1[3] = {6, 11, 25};
    static constexpr int SmallSigma0[3] = {7, 18, 3};
    static constexpr int SmallSigma1[3] = {17, 19, 10};
    static Word rotr(Word x, int k) { return jhash_rotr32(x, k); }
    static Word load(const uint8_t *p) { return jhash_load32be(p); }
};

struct JhashSha512Traits {
    using Word = uint64_t;
    static constexpr int Rounds = 80;
    static constexpr int BigSigma0[3] = {28, 34, 39};
    static constexpr int BigSigma1[3] = {14, 18, 41};
    static constexpr int SmallSigma0[3] = {1, 8, 7};
    static constexpr int SmallSigma1[3] = {19, 61, 6};
    static Word rotr(Word x, int k) { return jhash_rotr64(x, k); }
    static Word load(const uint8_t *p) { return jhash_load64be(p); }
};

/* Adds a block's working variables into the state (every SHA-2 routine). */
template <class Word>
inline __attribute__((always_inline)) void jhash_sha2AddBlock(Word h[8], Word a, Word b, Word c, Word d, Word e,
                                                        Word f, Word g, Word hh)
{
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

/* Runs count blocks of 16 words through the compression with the round
 * constants k; always inlined, so each caller (and each target attribute of
 * a caller) gets its own fully unrolled copy. */
template <class Traits>
inline __attribute__((always_inline)) void jhash_sha2Blocks(typename Traits::Word h[8], const uint8_t *data,
                                                      size_t count, const typename Traits::Word *k)
{
    using Word = typename Traits::Word;
    constexpr auto &S0 = Traits::BigSigma0;
    constexpr auto &S1 = Traits::BigSigma1;
    constexpr auto &s0 = Traits::SmallSigma0;
    constexpr auto &s1 = Traits::SmallSigma1;
    Word w[16];
    while (count--) {
        Word a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        auto round = [&](Word kw) __attribute__((always_inline)) {
            Word t1 = hh + (Traits::rotr(e, S1[0]) ^ Traits::rotr(e, S1[1]) ^ Traits::rotr(e, S1[2])) +
                      ((e & f) ^ (~e & g)) + kw;
            Word t2 = (Traits::rotr(a, S0[0]) ^ Traits::rotr(a, S0[1]) ^ Traits::rotr(a, S0[2])) +
                      ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        };
        /* W[t] replaces W[t-16] in a ring of 16. */
        auto schedule = [&](int t) __attribute__((always_inline)) {
            Word w14 = w[(t + 14) & 15];
            Word w1 = w[(t + 1) & 15];
            return w[t & 15] += (Traits::rotr(w14, s1[0]) ^ Traits::rotr(w14, s1[1]) ^ (w14 >> s1[2])) +
                                w[(t + 9) & 15] +
                                (Traits::rotr(w1, s0[0]) ^ Traits::rotr(w1, s0[1]) ^ (w1 >> s0[2]));
        };
#pragma GCC unroll 16
        for (int t = 0; t < 16; t++) {
            w[t] = Traits::load(data + sizeof(Word) * t);
            round(k[t] + w[t]);
        }
#pragma GCC unroll 64
        for (int t = 16; t < Traits::Rounds; t++) {
            round(k[t] + schedule(t));
        }
        jhash_sha2AddBlock(h, a, b, c, d, e, f, g, hh);
        data += 16 * sizeof(Word);
    }
}

#endif /* JOVSAL_HASH_SHA2_H */
