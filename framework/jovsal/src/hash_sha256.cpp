/*
 * hash_sha256.cpp -- SHA-224 and SHA-256 (FIPS 180-4): the round constants,
 * the portable block routine (the SHA-2 template of hash_sha2.h) and the
 * streaming state, which sends every block to the
 * SHA-instruction routine when the state was set up on a processor that has
 * it (identical results).
 */
#include "hash_sha2.h"

/* The round constants, shared with the SHA-instruction routine (which loads
 * them four at a time, hence the alignment). */
alignas(16) extern constexpr uint32_t jhash_sha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {
constexpr uint32_t kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint32_t kInit224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                  0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

inline void compress(const JhashSha256State *s, uint32_t h[8], const uint8_t *data, size_t count)
{
    if (s->accel) {
        jhash_sha256NiBlocks(h, data, count);
    } else {
        jhash_sha256Blocks(h, data, count);
    }
}
} // namespace

void jhash_sha256Blocks(uint32_t h[8], const uint8_t *data, size_t count)
{
    jhash_sha2Blocks<JhashSha256Traits>(h, data, count, jhash_sha256Rounds);
}

void jhash_sha256Init(JhashSha256State *s, int bits)
{
    memset(s, 0, sizeof(*s));
    memcpy(s->h, bits == 224 ? kInit224 : kInit256, sizeof(kInit256));
    s->accel = jhash_shaInstructionsUsable() ? 1 : 0;
}

void jhash_sha256Update(JhashSha256State *s, const uint8_t *p, size_t n)
{
    if (n == 0) {
        return;
    }
    size_t have = size_t(s->bytes & 63);
    s->bytes += n;
    jhash_bufferBlocks<64>(s->buf, have, p, n, [s](const uint8_t *d, size_t c) { compress(s, s->h, d, c); });
}

void jhash_sha256Final(JhashSha256State *s, uint8_t *out, size_t outLength)
{
    jhash_padBlock<64, 8>(s->buf, size_t(s->bytes & 63), [s](const uint8_t *d, size_t c) { compress(s, s->h, d, c); });
    jhash_store64be(s->buf + 56, s->bytes * 8);
    compress(s, s->h, s->buf, 1);
    for (size_t i = 0; i < outLength / 4; i++) {
        jhash_store32be(out + 4 * i, s->h[i]);
    }
    memset(s, 0, sizeof(*s));
}
