/*
 * hash_sha3.cpp -- SHA3-224/256/384/512 (FIPS 202) and the Keccak digests with
 * the pre-standard padding byte: the Keccak-f[1600] permutation (lanes in
 * locals, a BMI build chosen at run time) and the sponge that absorbs whole
 * blocks, then bytes a 64-bit word at a time.
 */
#include "hash_cores.h"
#include "hash_cpu.h"

namespace {
// One constant for each of the 24 rounds, XORed into lane 0 only. Without them all rounds would be
// identical.
constexpr uint64_t RC[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808AULL, 0x8000000080008000ULL,
    0x000000000000808BULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008AULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000AULL,
    0x000000008000808BULL, 0x800000000000008BULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800AULL, 0x800000008000000AULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// The top bit of the capacity field records the padding choice. The capacity itself is at most 16
// words, so the two never overlap, but the flag must be masked off before any arithmetic.
constexpr uint32_t KECCAK_FLAG = 0x80000000u;

/* Keccak-f[1600] on the lanes held in locals, two rounds per step with the
 * roles of the two lane sets swapped (no copying back), theta's parities and
 * rho/pi folded into chi's inputs. Generated from the rotation table.
 * With input (p not null) it absorbs `blocks` whole blocks of `rate` words
 * (9 to 18), each XORed into the lanes before its permutation, so the lanes
 * stay in locals from one block to the next; without, it permutes once. */
inline __attribute__((always_inline)) void permuteBody(uint64_t st[25], const uint8_t *p, size_t blocks,
                                                       uint32_t rate)
{
    // Lane x + 5y holds column x of row y, so a0, a5, a10, a15 and a20 form one column and a0 to
    // a4 one row.
    uint64_t a0 = st[0], a1 = st[1], a2 = st[2], a3 = st[3], a4 = st[4], a5 = st[5], a6 = st[6], a7 = st[7], a8 = st[8], a9 = st[9], a10 = st[10], a11 = st[11], a12 = st[12], a13 = st[13], a14 = st[14], a15 = st[15], a16 = st[16], a17 = st[17], a18 = st[18], a19 = st[19], a20 = st[20], a21 = st[21], a22 = st[22], a23 = st[23], a24 = st[24];
    uint64_t e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18, e19, e20, e21, e22, e23, e24;
    uint64_t c0, c1, c2, c3, c4, d0, d1, d2, d3, d4, b0, b1, b2, b3, b4;
    // The test comes at the end, so blocks must be at least 1; a count of 0 would wrap around and
    // keep looping.
    do {
        if (p != nullptr) {
            a0 ^= jhash_load64le(p);
            a1 ^= jhash_load64le(p + 8);
            a2 ^= jhash_load64le(p + 16);
            a3 ^= jhash_load64le(p + 24);
            a4 ^= jhash_load64le(p + 32);
            a5 ^= jhash_load64le(p + 40);
            a6 ^= jhash_load64le(p + 48);
            a7 ^= jhash_load64le(p + 56);
            a8 ^= jhash_load64le(p + 64);
            // The four digest sizes give rates of 9, 13, 17 and 18 words, so these nested tests
            // cover every rate in use: each level adds just the lanes that separate one rate from
            // the next. A rate between those values would load too many words.
            if (rate > 9) {
                a9 ^= jhash_load64le(p + 72);
                a10 ^= jhash_load64le(p + 80);
                a11 ^= jhash_load64le(p + 88);
                a12 ^= jhash_load64le(p + 96);
                if (rate > 13) {
                    a13 ^= jhash_load64le(p + 104);
                    a14 ^= jhash_load64le(p + 112);
                    a15 ^= jhash_load64le(p + 120);
                    a16 ^= jhash_load64le(p + 128);
                    if (rate > 17) {
                        a17 ^= jhash_load64le(p + 136);
                    }
                }
            }
            p += 8 * size_t(rate);
        }
        // The odd half reads the a lanes and writes the e lanes, the even half does the reverse.
        // As 24 is even, the result is back in the a lanes when the loop ends.
        for (int round = 0; round < 24; round += 2) {
            // Theta, first part: the parity of each of the five columns.
            c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20;
            c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21;
            c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22;
            c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23;
            c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24;
            // Each column is changed by the parity of the column to its left and the rotated
            // parity of the column to its right. The d values are XORed in as each lane is read
            // below, so the input lanes are never rewritten within a round.
            d0 = c4 ^ jhash_rotl64(c1, 1);
            d1 = c0 ^ jhash_rotl64(c2, 1);
            d2 = c1 ^ jhash_rotl64(c3, 1);
            d3 = c2 ^ jhash_rotl64(c4, 1);
            d4 = c3 ^ jhash_rotl64(c0, 1);
            // Each group of five b values collects the lanes that rho and pi move into one output
            // row, already rotated. Row 0 takes lanes 0, 6, 12, 18 and 24; lane 0 has a rotation
            // of zero.
            b0 = a0 ^ d0;
            b1 = jhash_rotl64(a6 ^ d1, 44);
            b2 = jhash_rotl64(a12 ^ d2, 43);
            b3 = jhash_rotl64(a18 ^ d3, 21);
            b4 = jhash_rotl64(a24 ^ d4, 14);
            // Chi mixes each lane with the next two of its row, so all five b values must be ready
            // before the first output is formed. The round constant enters here, in lane 0 alone.
            e0 = b0 ^ (~b1 & b2) ^ RC[round];
            e1 = b1 ^ (~b2 & b3);
            e2 = b2 ^ (~b3 & b4);
            e3 = b3 ^ (~b4 & b0);
            e4 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(a3 ^ d3, 28);
            b1 = jhash_rotl64(a9 ^ d4, 20);
            b2 = jhash_rotl64(a10 ^ d0, 3);
            b3 = jhash_rotl64(a16 ^ d1, 45);
            b4 = jhash_rotl64(a22 ^ d2, 61);
            e5 = b0 ^ (~b1 & b2);
            e6 = b1 ^ (~b2 & b3);
            e7 = b2 ^ (~b3 & b4);
            e8 = b3 ^ (~b4 & b0);
            e9 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(a1 ^ d1, 1);
            b1 = jhash_rotl64(a7 ^ d2, 6);
            b2 = jhash_rotl64(a13 ^ d3, 25);
            b3 = jhash_rotl64(a19 ^ d4, 8);
            b4 = jhash_rotl64(a20 ^ d0, 18);
            e10 = b0 ^ (~b1 & b2);
            e11 = b1 ^ (~b2 & b3);
            e12 = b2 ^ (~b3 & b4);
            e13 = b3 ^ (~b4 & b0);
            e14 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(a4 ^ d4, 27);
            b1 = jhash_rotl64(a5 ^ d0, 36);
            b2 = jhash_rotl64(a11 ^ d1, 10);
            b3 = jhash_rotl64(a17 ^ d2, 15);
            b4 = jhash_rotl64(a23 ^ d3, 56);
            e15 = b0 ^ (~b1 & b2);
            e16 = b1 ^ (~b2 & b3);
            e17 = b2 ^ (~b3 & b4);
            e18 = b3 ^ (~b4 & b0);
            e19 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(a2 ^ d2, 62);
            b1 = jhash_rotl64(a8 ^ d3, 55);
            b2 = jhash_rotl64(a14 ^ d4, 39);
            b3 = jhash_rotl64(a15 ^ d0, 41);
            b4 = jhash_rotl64(a21 ^ d1, 2);
            e20 = b0 ^ (~b1 & b2);
            e21 = b1 ^ (~b2 & b3);
            e22 = b2 ^ (~b3 & b4);
            e23 = b3 ^ (~b4 & b0);
            e24 = b4 ^ (~b0 & b1);
            // Second round of the pair: the same steps and rotations with the e lanes as input. It
            // must take RC[round + 1], as the loop advances by two.
            c0 = e0 ^ e5 ^ e10 ^ e15 ^ e20;
            c1 = e1 ^ e6 ^ e11 ^ e16 ^ e21;
            c2 = e2 ^ e7 ^ e12 ^ e17 ^ e22;
            c3 = e3 ^ e8 ^ e13 ^ e18 ^ e23;
            c4 = e4 ^ e9 ^ e14 ^ e19 ^ e24;
            d0 = c4 ^ jhash_rotl64(c1, 1);
            d1 = c0 ^ jhash_rotl64(c2, 1);
            d2 = c1 ^ jhash_rotl64(c3, 1);
            d3 = c2 ^ jhash_rotl64(c4, 1);
            d4 = c3 ^ jhash_rotl64(c0, 1);
            b0 = e0 ^ d0;
            b1 = jhash_rotl64(e6 ^ d1, 44);
            b2 = jhash_rotl64(e12 ^ d2, 43);
            b3 = jhash_rotl64(e18 ^ d3, 21);
            b4 = jhash_rotl64(e24 ^ d4, 14);
            a0 = b0 ^ (~b1 & b2) ^ RC[round + 1];
            a1 = b1 ^ (~b2 & b3);
            a2 = b2 ^ (~b3 & b4);
            a3 = b3 ^ (~b4 & b0);
            a4 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(e3 ^ d3, 28);
            b1 = jhash_rotl64(e9 ^ d4, 20);
            b2 = jhash_rotl64(e10 ^ d0, 3);
            b3 = jhash_rotl64(e16 ^ d1, 45);
            b4 = jhash_rotl64(e22 ^ d2, 61);
            a5 = b0 ^ (~b1 & b2);
            a6 = b1 ^ (~b2 & b3);
            a7 = b2 ^ (~b3 & b4);
            a8 = b3 ^ (~b4 & b0);
            a9 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(e1 ^ d1, 1);
            b1 = jhash_rotl64(e7 ^ d2, 6);
            b2 = jhash_rotl64(e13 ^ d3, 25);
            b3 = jhash_rotl64(e19 ^ d4, 8);
            b4 = jhash_rotl64(e20 ^ d0, 18);
            a10 = b0 ^ (~b1 & b2);
            a11 = b1 ^ (~b2 & b3);
            a12 = b2 ^ (~b3 & b4);
            a13 = b3 ^ (~b4 & b0);
            a14 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(e4 ^ d4, 27);
            b1 = jhash_rotl64(e5 ^ d0, 36);
            b2 = jhash_rotl64(e11 ^ d1, 10);
            b3 = jhash_rotl64(e17 ^ d2, 15);
            b4 = jhash_rotl64(e23 ^ d3, 56);
            a15 = b0 ^ (~b1 & b2);
            a16 = b1 ^ (~b2 & b3);
            a17 = b2 ^ (~b3 & b4);
            a18 = b3 ^ (~b4 & b0);
            a19 = b4 ^ (~b0 & b1);
            b0 = jhash_rotl64(e2 ^ d2, 62);
            b1 = jhash_rotl64(e8 ^ d3, 55);
            b2 = jhash_rotl64(e14 ^ d4, 39);
            b3 = jhash_rotl64(e15 ^ d0, 41);
            b4 = jhash_rotl64(e21 ^ d1, 2);
            a20 = b0 ^ (~b1 & b2);
            a21 = b1 ^ (~b2 & b3);
            a22 = b2 ^ (~b3 & b4);
            a23 = b3 ^ (~b4 & b0);
            a24 = b4 ^ (~b0 & b1);
        }
    } while (--blocks != 0);
    // The state in memory is stale until this point; it is written once, after the last block.
    st[0] = a0;
    st[1] = a1;
    st[2] = a2;
    st[3] = a3;
    st[4] = a4;
    st[5] = a5;
    st[6] = a6;
    st[7] = a7;
    st[8] = a8;
    st[9] = a9;
    st[10] = a10;
    st[11] = a11;
    st[12] = a12;
    st[13] = a13;
    st[14] = a14;
    st[15] = a15;
    st[16] = a16;
    st[17] = a17;
    st[18] = a18;
    st[19] = a19;
    st[20] = a20;
    st[21] = a21;
    st[22] = a22;
    st[23] = a23;
    st[24] = a24;
}

void permutePortable(uint64_t st[25], const uint8_t *p, size_t blocks, uint32_t rate)
{
    permuteBody(st, p, blocks, rate);
}

#if defined(__x86_64__)
/* The same built for BMI1/BMI2: ANDN for chi and RORX for the rotations. */
__attribute__((target("bmi,bmi2"))) void permuteBmi(uint64_t st[25], const uint8_t *p, size_t blocks, uint32_t rate)
{
    // Because the body is always inlined, it is compiled under this function's target attribute.
    // The function may therefore run only after the processor check in absorb.
    permuteBody(st, p, blocks, rate);
}
#endif

/* Absorbs `blocks` (at least one) whole blocks of `rate` words from p, or
 * permutes once when p is null. */
void absorb(uint64_t st[25], const uint8_t *p, size_t blocks, uint32_t rate)
{
#if defined(__x86_64__)
    // The processor is queried on the first call only; later calls reuse the stored answer.
    static const bool bmi = jhash_bmi2Usable();
    if (bmi) {
        permuteBmi(st, p, blocks, rate);
        return;
    }
#endif
    permutePortable(st, p, blocks, rate);
}

void permute(uint64_t st[25])
{
    // With a null input the rate is never read, so 0 will do, and a block count of 1 gives exactly
    // one permutation.
    absorb(st, nullptr, 1, 0);
}

inline uint32_t rateWords(const JhashSha3State *s)
{
    // The state has 25 words, and those not held back as capacity take input. For 256 bits the
    // capacity is 8, leaving 17 words or 136 bytes per block.
    return 25 - (s->capacity & ~KECCAK_FLAG);
}
} // namespace

// Returns 0 on success and 1 for an unsupported digest size, in which case the state is left
// untouched.
int jhash_sha3Init(JhashSha3State *s, int bits, bool keccak)
{
    if (bits != 224 && bits != 256 && bits != 384 && bits != 512) {
        return 1;
    }
    memset(s, 0, sizeof(*s));
    // The capacity is twice the digest size, counted in 64-bit words, hence bits / 32: 7, 8, 12 or
    // 16.
    s->capacity = uint32_t(bits / 32) | (keccak ? KECCAK_FLAG : 0);
    return 0;
}

void jhash_sha3Update(JhashSha3State *s, const uint8_t *p, size_t n)
{
    uint32_t rate = rateWords(s);
    uint32_t word = s->wordIndex;
    // Whole blocks can be absorbed directly only when the state stands at a block boundary.
    // Otherwise the input must first continue at the current word and byte, which the loop below
    // does.
    if (s->byteIndex == 0 && word == 0) {
        /* Whole blocks: each one's words, then the permutation, with the
         * lanes kept in locals across blocks. */
        size_t blocks = n / (8 * size_t(rate));
        // absorb needs at least one block, so short input has to skip it.
        if (blocks > 0) {
            absorb(s->lanes, p, blocks, rate);
            p += 8 * size_t(rate) * blocks;
            n -= 8 * size_t(rate) * blocks;
        }
    }
    // Bytes fill an open word first, then whole words go in, then the rest waits in partial. With
    // byteIndex 3 and 20 bytes of input, 5 bytes complete the word, 8 go in as one word and 7
    // remain pending.
    while (n > 0) {
        if (s->byteIndex == 0 && n >= 8) {
            /* Whole words straight from the input. */
            while (n >= 8) {
                s->lanes[word++] ^= jhash_load64le(p);
                p += 8;
                n -= 8;
                // Permuting as soon as the block is full keeps word below rate on exit, so
                // jhash_sha3Final always has room for its padding.
                if (word == rate) {
                    permute(s->lanes);
                    word = 0;
                }
            }
            continue;
        }
        // Bytes fill the word from the low end, matching the little-endian loads. The cast must
        // come before the shift, which reaches 56 bits.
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
    // Only the word position was kept in a local; byteIndex and partial were updated in place.
    s->wordIndex = word;
}

/* Pads (0x06 for SHA-3, 0x01 for Keccak), permutes and writes outLength
 * bytes of the lanes; the state keeps the finished values. */
void jhash_sha3Final(JhashSha3State *s, uint8_t *out, size_t outLength)
{
    uint32_t rate = rateWords(s);
    uint64_t pad = (s->capacity & KECCAK_FLAG) ? 0x01 : 0x06;
    // The pending bytes and the padding byte go in together. The padding lands just after the last
    // message byte: with byteIndex 3, 0x06 is shifted by 24 bits. When no bytes are pending,
    // partial is 0 and the padding starts the word.
    s->lanes[s->wordIndex] ^= s->partial ^ (pad << (8 * s->byteIndex));
    // The closing padding bit is the top bit of the block's last byte. If the message leaves only
    // that byte free, both padding parts share it, giving 0x86 for SHA-3; XOR lets them combine.
    s->lanes[rate - 1] ^= 0x8000000000000000ULL;
    permute(s->lanes);
    // There is a single permutation before output, so outLength must not exceed the rate in bytes.
    // Going byte by byte allows a digest to end inside a lane: 28 bytes take three lanes and the
    // low half of the fourth.
    for (size_t i = 0; i < outLength; i++) {
        out[i] = uint8_t(s->lanes[i / 8] >> (8 * (i % 8)));
    }
}
