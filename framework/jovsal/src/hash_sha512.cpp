/*
 * hash_sha512.cpp -- SHA-384, SHA-512, SHA-512/224 and SHA-512/256
 * (FIPS 180-4): the portable block routine (the SHA-2 template of
 * hash_sha2.h), a BMI2 build of it, an AVX2 path
 * that computes the message schedule two words at a time in vector registers
 * between the scalar rounds (chosen at run time), and the streaming state.
 */
#include "hash_sha2.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                  0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                  0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
constexpr uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                  0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                  0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t kInit512t224[8] = {0x8C3D37C819544DA2ULL, 0x73E1996689DCD4D6ULL, 0x1DFAB7AE32FF9C82ULL,
                                      0x679DD514582F9FCFULL, 0x0F6D2B697BD44DA8ULL, 0x77E36F7304C48942ULL,
                                      0x3F9D85A86A1D36C8ULL, 0x1112E6AD91D692A1ULL};
constexpr uint64_t kInit512t256[8] = {0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL,
                                      0x963877195940EABDULL, 0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL,
                                      0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL};

void blocksPortable(uint64_t h[8], const uint8_t *data, size_t count)
{
    jhash_sha2Blocks<JhashSha512Traits>(h, data, count, K);
}

#if defined(__x86_64__)
/* The same rounds built for BMI2, whose three-operand rotate (RORX) leaves
 * the flags alone and shortens the round's dependency chains. */
__attribute__((target("bmi2"))) void blocksBmi2(uint64_t h[8], const uint8_t *data, size_t count)
{
    jhash_sha2Blocks<JhashSha512Traits>(h, data, count, K);
}
#endif

#if defined(__x86_64__)
#define S512_AVX2 __attribute__((target("avx2,bmi,bmi2")))

template <int N>
S512_AVX2 inline __m128i rotrPair(__m128i x)
{
    return _mm_or_si128(_mm_srli_epi64(x, N), _mm_slli_epi64(x, 64 - N));
}

/* Two message words per vector: the schedule of W[t+16], W[t+17] is computed
 * with vector instructions while the scalar units run rounds t and t+1, so
 * the two interleave as in a hand-written kernel. W + K goes through a small
 * ring that the rounds read 16 words later. Rotates are BMI2's RORX. */
S512_AVX2 void blocksAvx2(uint64_t h[8], const uint8_t *data, size_t count)
{
    alignas(16) uint64_t wk[16];
    const __m128i swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    while (count--) {
        __m128i x[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * i)), swap);
            _mm_store_si128(reinterpret_cast<__m128i *>(wk + 2 * i),
                            _mm_add_epi64(x[i], _mm_loadu_si128(reinterpret_cast<const __m128i *>(K + 2 * i))));
        }
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        uint64_t bc = b ^ c;
        /* The variables change roles instead of values: no moves. Ch is
         * g ^ (e & (f ^ g)); Maj is ((a ^ b) & (b ^ c)) ^ b, where b ^ c is
         * the previous step's a ^ b. */
#define S512_STEP(a, b, c, d, e, f, g, h, t)                                                    \
    do {                                                                                       \
        h += wk[(t) & 15] + (g ^ (e & (f ^ g))) + (jhash_rotr64(e, 14) ^ jhash_rotr64(e, 18) ^ jhash_rotr64(e, 41)); \
        d += h;                                                                                \
        uint64_t ab = a ^ b;                                                                   \
        h += (jhash_rotr64(a, 28) ^ jhash_rotr64(a, 34) ^ jhash_rotr64(a, 39)) + ((ab & bc) ^ b);                \
        bc = ab;                                                                               \
    } while (0)
/* W[t+16], W[t+17] into x[i] (i = t/2 mod 8), and their W + K into the ring. */
#define S512_SCHEDULE(i, t)                                                                     \
    do {                                                                                       \
        __m128i w1 = _mm_alignr_epi8(x[((i) + 1) & 7], x[(i)], 8);      /* W[t+1], W[t+2] */   \
        __m128i w9 = _mm_alignr_epi8(x[((i) + 5) & 7], x[((i) + 4) & 7], 8); /* W[t+9..10] */ \
        __m128i w14 = x[((i) + 7) & 7];                                  /* W[t+14..15] */     \
        __m128i s0 = _mm_xor_si128(_mm_xor_si128(rotrPair<1>(w1), rotrPair<8>(w1)), _mm_srli_epi64(w1, 7)); \
        __m128i s1 = _mm_xor_si128(_mm_xor_si128(rotrPair<19>(w14), rotrPair<61>(w14)), _mm_srli_epi64(w14, 6)); \
        x[(i)] = _mm_add_epi64(_mm_add_epi64(x[(i)], s0), _mm_add_epi64(w9, s1));             \
        _mm_store_si128(reinterpret_cast<__m128i *>(wk + 2 * (i)),                            \
                        _mm_add_epi64(x[(i)], _mm_loadu_si128(reinterpret_cast<const __m128i *>(K + (t) + 16)))); \
    } while (0)
        for (int t = 0; t < 64; t += 16) {
            S512_STEP(a, b, c, d, e, f, g, hh, t);
            S512_STEP(hh, a, b, c, d, e, f, g, t + 1);
            S512_SCHEDULE(0, t);
            S512_STEP(g, hh, a, b, c, d, e, f, t + 2);
            S512_STEP(f, g, hh, a, b, c, d, e, t + 3);
            S512_SCHEDULE(1, t + 2);
            S512_STEP(e, f, g, hh, a, b, c, d, t + 4);
            S512_STEP(d, e, f, g, hh, a, b, c, t + 5);
            S512_SCHEDULE(2, t + 4);
            S512_STEP(c, d, e, f, g, hh, a, b, t + 6);
            S512_STEP(b, c, d, e, f, g, hh, a, t + 7);
            S512_SCHEDULE(3, t + 6);
            S512_STEP(a, b, c, d, e, f, g, hh, t + 8);
            S512_STEP(hh, a, b, c, d, e, f, g, t + 9);
            S512_SCHEDULE(4, t + 8);
            S512_STEP(g, hh, a, b, c, d, e, f, t + 10);
            S512_STEP(f, g, hh, a, b, c, d, e, t + 11);
            S512_SCHEDULE(5, t + 10);
            S512_STEP(e, f, g, hh, a, b, c, d, t + 12);
            S512_STEP(d, e, f, g, hh, a, b, c, t + 13);
            S512_SCHEDULE(6, t + 12);
            S512_STEP(c, d, e, f, g, hh, a, b, t + 14);
            S512_STEP(b, c, d, e, f, g, hh, a, t + 15);
            S512_SCHEDULE(7, t + 14);
        }
        for (int t = 64; t < 80; t += 8) {
            S512_STEP(a, b, c, d, e, f, g, hh, t);
            S512_STEP(hh, a, b, c, d, e, f, g, t + 1);
            S512_STEP(g, hh, a, b, c, d, e, f, t + 2);
            S512_STEP(f, g, hh, a, b, c, d, e, t + 3);
            S512_STEP(e, f, g, hh, a, b, c, d, t + 4);
            S512_STEP(d, e, f, g, hh, a, b, c, t + 5);
            S512_STEP(c, d, e, f, g, hh, a, b, t + 6);
            S512_STEP(b, c, d, e, f, g, hh, a, t + 7);
        }
#undef S512_SCHEDULE
#undef S512_STEP
        jhash_sha2AddBlock(h, a, b, c, d, e, f, g, hh);
        data += 128;
    }
}
#undef S512_AVX2
#endif

void blocks(uint64_t h[8], const uint8_t *data, size_t count)
{
#if defined(__x86_64__)
    static const int path = jhash_avx2Usable() && jhash_bmi2Usable() ? 2 : jhash_bmi2Usable() ? 1 : 0;
    if (path == 2) {
        blocksAvx2(h, data, count);
        return;
    }
    if (path >= 1) {
        blocksBmi2(h, data, count);
        return;
    }
#endif
    blocksPortable(h, data, count);
}
} // namespace

void jhash_sha512Init(JhashSha512State *s, int bits)
{
    memset(s, 0, sizeof(*s));
    const uint64_t *iv = bits == 224 ? kInit512t224 : bits == 256 ? kInit512t256 : bits == 384 ? kInit384 : kInit512;
    memcpy(s->h, iv, sizeof(kInit512));
    /* No instruction-set routine exists for this family: accel stays 0. */
}

void jhash_sha512Update(JhashSha512State *s, const uint8_t *p, size_t n)
{
    if (n == 0) {
        return;
    }
    size_t have = size_t(s->bytesLow & 127);
    uint64_t low = s->bytesLow + n;
    if (low < s->bytesLow) {
        s->bytesHigh++;
    }
    s->bytesLow = low;
    jhash_bufferBlocks<128>(s->buf, have, p, n, [s](const uint8_t *d, size_t c) { blocks(s->h, d, c); });
}

void jhash_sha512Final(JhashSha512State *s, uint8_t *out, size_t outLength)
{
    jhash_padBlock<128, 16>(s->buf, size_t(s->bytesLow & 127), [s](const uint8_t *d, size_t c) { blocks(s->h, d, c); });
    jhash_store64be(s->buf + 112, (s->bytesHigh << 3) | (s->bytesLow >> 61));
    jhash_store64be(s->buf + 120, s->bytesLow << 3);
    blocks(s->h, s->buf, 1);
    uint8_t full[64];
    for (int i = 0; i < 8; i++) {
        jhash_store64be(full + 8 * i, s->h[i]);
    }
    memcpy(out, full, outLength);
    jhash_wipe(full, sizeof(full));
    memset(s, 0, sizeof(*s));
}
