/*
 * hash_md.cpp -- MD4 (RFC 1320) and MD5 (RFC 1321): block routines and
 * streaming states. Kept for compatibility with formats that still name
 * them; neither is fit for new security uses.
 */
#include "hash_cores.h"

namespace {
constexpr uint32_t kMdInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

constexpr uint32_t T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

void md5Blocks(JhashMd5State *s, const uint8_t *data, size_t count)
{
    static constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    while (count--) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) {
            x[i] = jhash_load32le(data + 4 * i);
        }
        uint32_t a = s->a, b = s->b, c = s->c, d = s->d;
        /* Each step's chain runs through b: the terms that do not depend
         * on b (a, the message word, the constant and, in the second round,
         * c & ~d, which adds instead of or-ing as the two terms share no
         * bit) are summed first, so only the few operations on b wait for
         * the previous step. */
#pragma GCC unroll 64
        for (int i = 0; i < 64; i++) {
            int k;
            uint32_t t, f;
            switch (i / 16) {
            case 0: k = i; t = a + x[k] + T[i]; f = d ^ (b & (c ^ d)); break;
            case 1: k = (5 * i + 1) & 15; t = a + x[k] + T[i] + (c & ~d); f = b & d; break;
            case 2: k = (3 * i + 5) & 15; t = a + x[k] + T[i]; f = b ^ (c ^ d); break;
            default: k = (7 * i) & 15; t = a + x[k] + T[i]; f = c ^ (b | ~d); break;
            }
            uint32_t prev = d;
            d = c;
            c = b;
            b = b + jhash_rotl32(t + f, S[i / 16][i & 3]);
            a = prev;
        }
        s->a += a;
        s->b += b;
        s->c += c;
        s->d += d;
        data += 64;
    }
}

void md4Blocks(JhashMd4State *s, const uint8_t *data, size_t count)
{
    static constexpr int K2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static constexpr int K3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    static constexpr int S1[4] = {3, 7, 11, 19}, S2[4] = {3, 5, 9, 13}, S3[4] = {3, 9, 11, 15};
    while (count--) {
        /* Words are loaded through the state's scratch block. */
        memcpy(s->scratch, data, 64);
        uint32_t x[16];
        for (int i = 0; i < 16; i++) {
            x[i] = jhash_load32le(s->scratch + 4 * i);
        }
        uint32_t v[4] = {s->a, s->b, s->c, s->d};
        /* Step i updates word (-i mod 4) of a, b, c, d with the other three. */
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            uint32_t &a = v[(4 - i % 4) % 4];
            uint32_t b = v[(5 - i % 4) % 4], c = v[(6 - i % 4) % 4], d = v[(7 - i % 4) % 4];
            a = jhash_rotl32(a + ((b & c) | (~b & d)) + x[i], S1[i % 4]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            uint32_t &a = v[(4 - i % 4) % 4];
            uint32_t b = v[(5 - i % 4) % 4], c = v[(6 - i % 4) % 4], d = v[(7 - i % 4) % 4];
            a = jhash_rotl32(a + ((b & c) | (b & d) | (c & d)) + x[K2[i]] + 0x5A827999u, S2[i % 4]);
        }
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            uint32_t &a = v[(4 - i % 4) % 4];
            uint32_t b = v[(5 - i % 4) % 4], c = v[(6 - i % 4) % 4], d = v[(7 - i % 4) % 4];
            a = jhash_rotl32(a + (b ^ c ^ d) + x[K3[i]] + 0x6ED9EBA1u, S3[i % 4]);
        }
        s->a += v[0];
        s->b += v[1];
        s->c += v[2];
        s->d += v[3];
        data += 64;
    }
}
/* MD4 and MD5 share the chaining words' start values and the digest layout
 * (the four words, little-endian). */
template <typename State> void startState(State *s)
{
    memset(s, 0, sizeof(*s));
    s->a = kMdInit[0];
    s->b = kMdInit[1];
    s->c = kMdInit[2];
    s->d = kMdInit[3];
}

template <typename State> void storeDigest(const State *s, uint8_t out[16])
{
    jhash_store32le(out, s->a);
    jhash_store32le(out + 4, s->b);
    jhash_store32le(out + 8, s->c);
    jhash_store32le(out + 12, s->d);
}

} // namespace

void jhash_md5Init(JhashMd5State *s)
{
    startState(s);
}

void jhash_md5Update(JhashMd5State *s, const uint8_t *p, size_t n)
{
    if (n == 0) {
        return;
    }
    s->bits += uint64_t(n) * 8;
    s->count = uint32_t(jhash_bufferBlocks<64>(s->buf, s->count, p, n,
                                         [s](const uint8_t *d, size_t c) { md5Blocks(s, d, c); }));
}

/* The state keeps the finished values. */
void jhash_md5Final(JhashMd5State *s, uint8_t out[16])
{
    jhash_padBlock<64, 8>(s->buf, s->count, [s](const uint8_t *d, size_t c) { md5Blocks(s, d, c); });
    jhash_store64le(s->buf + 56, s->bits);
    md5Blocks(s, s->buf, 1);
    s->count = 0;
    storeDigest(s, out);
}

void jhash_md4Init(JhashMd4State *s)
{
    startState(s);
}

void jhash_md4Update(JhashMd4State *s, const uint8_t *p, size_t n)
{
    if (n == 0) {
        return;
    }
    size_t have = s->low & 63;
    /* Byte count: 29 bits in low, carries and the rest in high, so that
     * low x 8 and high together form the 64-bit bit length. */
    uint32_t low = s->low + (uint32_t(n) & 0x1FFFFFFFu);
    if (low > 0x1FFFFFFFu) {
        s->high++;
        low &= 0x1FFFFFFFu;
    }
    s->high += uint32_t(uint64_t(n) >> 29);
    s->low = low;
    jhash_bufferBlocks<64>(s->buf, have, p, n, [s](const uint8_t *d, size_t c) { md4Blocks(s, d, c); });
}

/* Writes the digest and zeroes the whole state. */
void jhash_md4Final(JhashMd4State *s, uint8_t out[16])
{
    jhash_padBlock<64, 8>(s->buf, s->low & 63, [s](const uint8_t *d, size_t c) { md4Blocks(s, d, c); });
    jhash_store32le(s->buf + 56, s->low << 3);
    jhash_store32le(s->buf + 60, s->high);
    md4Blocks(s, s->buf, 1);
    storeDigest(s, out);
    memset(s, 0, sizeof(*s));
}
