/*
 * hash_sha3.cpp -- SHA3-224/256/384/512 (FIPS 202) and the Keccak digests with
 * the pre-standard padding byte: the Keccak-f[1600] permutation and the
 * sponge that absorbs bytes a 64-bit word at a time.
 */
#include "hash_cores.h"

namespace jovhash {

namespace {
constexpr uint64_t RC[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
/* rho rotations and pi lane order, walked along the pi cycle from lane 1. */
constexpr int kRot[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14, 27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
constexpr int kPi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4, 15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

constexpr uint32_t KECCAK_FLAG = 0x80000000u;

void permute(uint64_t st[25])
{
    for (int round = 0; round < 24; round++) {
        /* theta: the five column parities stay in locals */
        uint64_t bc[5];
#pragma GCC unroll 5
        for (int i = 0; i < 5; i++) {
            bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
        }
#pragma GCC unroll 5
        for (int i = 0; i < 5; i++) {
            uint64_t t = bc[(i + 4) % 5] ^ rotl64(bc[(i + 1) % 5], 1);
#pragma GCC unroll 5
            for (int j = 0; j < 25; j += 5) {
                st[j + i] ^= t;
            }
        }
        /* rho and pi in place along the permutation cycle */
        uint64_t t = st[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; i++) {
            int j = kPi[i];
            uint64_t next = st[j];
            st[j] = rotl64(t, kRot[i]);
            t = next;
        }
        /* chi */
#pragma GCC unroll 5
        for (int j = 0; j < 25; j += 5) {
            uint64_t r0 = st[j], r1 = st[j + 1], r2 = st[j + 2], r3 = st[j + 3], r4 = st[j + 4];
            st[j] = r0 ^ (~r1 & r2);
            st[j + 1] = r1 ^ (~r2 & r3);
            st[j + 2] = r2 ^ (~r3 & r4);
            st[j + 3] = r3 ^ (~r4 & r0);
            st[j + 4] = r4 ^ (~r0 & r1);
        }
        /* iota */
        st[0] ^= RC[round];
    }
}

inline uint32_t rateWords(const Sha3State *s)
{
    return 25 - (s->capacity & ~KECCAK_FLAG);
}
} // namespace

int sha3Init(Sha3State *s, int bits, bool keccak)
{
    if (bits != 224 && bits != 256 && bits != 384 && bits != 512) {
        return 1;
    }
    memset(s, 0, sizeof(*s));
    s->capacity = uint32_t(bits / 32) | (keccak ? KECCAK_FLAG : 0);
    return 0;
}

void sha3Update(Sha3State *s, const uint8_t *p, size_t n)
{
    uint32_t rate = rateWords(s);
    uint32_t word = s->wordIndex;
    while (n > 0) {
        if (s->byteIndex == 0 && n >= 8) {
            /* Whole words straight from the input. */
            while (n >= 8) {
                s->lanes[word++] ^= load64le(p);
                p += 8;
                n -= 8;
                if (word == rate) {
                    permute(s->lanes);
                    word = 0;
                }
            }
            continue;
        }
        s->partial |= uint64_t(*p++) << (8 * s->byteIndex);
        n--;
        if (++s->byteIndex == 8) {
            s->lanes[word++] ^= s->partial;
            s->partial = 0;
            s->byteIndex = 0;
            if (word == rate) {
                permute(s->lanes);
                word = 0;
            }
        }
    }
    s->wordIndex = word;
}

/* Pads (0x06 for SHA-3, 0x01 for Keccak), permutes and writes outLength
 * bytes of the lanes; the state keeps the finished values. */
void sha3Final(Sha3State *s, uint8_t *out, size_t outLength)
{
    uint32_t rate = rateWords(s);
    uint64_t pad = (s->capacity & KECCAK_FLAG) ? 0x01 : 0x06;
    s->lanes[s->wordIndex] ^= s->partial ^ (pad << (8 * s->byteIndex));
    s->lanes[rate - 1] ^= 0x8000000000000000ULL;
    permute(s->lanes);
    for (size_t i = 0; i < outLength; i++) {
        out[i] = uint8_t(s->lanes[i / 8] >> (8 * (i % 8)));
    }
}

} // namespace jovhash
