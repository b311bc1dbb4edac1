/*
 * hash_sha1.cpp -- SHA-1 (FIPS 180-4): the portable block routine and the
 * streaming state. Whole blocks go to the SHA-instruction routine when the
 * state was set up on a processor that has it.
 */
#include "hash_cores.h"

namespace {
constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// The accel flag is set once in jhash_sha1Init, so a message stays on one routine from its first
// block to its last. The state is read only for that flag; the chaining value changes through h.
inline void compress(const JhashSha1State *s, uint32_t h[5], const uint8_t *data, size_t count)
{
    if (s->accel) {
        jhash_sha1NiBlocks(h, data, count);
    } else {
        jhash_sha1Blocks(h, data, count);
    }
}
} // namespace

void jhash_sha1Blocks(uint32_t h[5], const uint8_t *data, size_t count)
{
    // The 80 schedule words share 16 slots, because each new word depends on none older than 16
    // steps back.
    uint32_t w[16];
    while (count--) {
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 16; i++) {
            w[i] = jhash_load32be(data + 4 * i);
        }
// Modulo 16, the offsets 13, 8 and 2 mean 3, 8 and 14 steps back. For t = 16 this reads slots 13,
// 8, 2 and 0, then overwrites slot 0. Since it stores as it computes, SHA1_STEP must expand wt
// exactly once.
#define SHA1_W(t) (w[(t) & 15] = jhash_rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define SHA1_STEP(f, k, wt)                                   \
    do {                                                      \
        uint32_t tmp = jhash_rotl32(a, 5) + (f) + e + (k) + (wt);   \
        e = d;                                                \
        d = c;                                                \
        c = jhash_rotl32(b, 30);                                    \
        b = a;                                                \
        a = tmp;                                              \
    } while (0)
        for (int t = 0; t < 16; t++) SHA1_STEP((b & c) | (~b & d), 0x5A827999u, w[t]);
        for (int t = 16; t < 20; t++) SHA1_STEP((b & c) | (~b & d), 0x5A827999u, SHA1_W(t));
        for (int t = 20; t < 40; t++) SHA1_STEP(b ^ c ^ d, 0x6ED9EBA1u, SHA1_W(t));
        for (int t = 40; t < 60; t++) SHA1_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, SHA1_W(t));
        for (int t = 60; t < 80; t++) SHA1_STEP(b ^ c ^ d, 0xCA62C1D6u, SHA1_W(t));
#undef SHA1_STEP
#undef SHA1_W
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        data += 64;
    }
}

void jhash_sha1Init(JhashSha1State *s)
{
    memset(s, 0, sizeof(*s));
    memcpy(s->h, kSha1Init, sizeof(kSha1Init));
    s->accel = jhash_shaInstructionsUsable() ? 1 : 0;
}

void jhash_sha1Update(JhashSha1State *s, const uint8_t *p, size_t n)
{
    if (n == 0) {
        return;
    }
    // The length counts message bits only, so it is updated here and not during padding.
    s->bits += uint64_t(n) * 8;
    s->count = uint8_t(jhash_bufferBlocks<64>(s->buf, s->count, p, n,
                                        [s](const uint8_t *d, size_t c) { compress(s, s->h, d, c); }));
}

/* Pads and finishes; the state keeps the finished values. */
void jhash_sha1Final(JhashSha1State *s, uint8_t out[20])
{
    jhash_padBlock<64, 8>(s->buf, s->count, [s](const uint8_t *d, size_t c) { compress(s, s->h, d, c); });
    // The length goes in after the padding call, which may itself compress a block: with 60 bytes
    // held, the 0x80 byte and the 8 length bytes no longer fit in 64.
    jhash_store64be(s->buf + 56, s->bits);
    compress(s, s->h, s->buf, 1);
    memset(s->buf, 0, 64);
    s->count = 0;
    for (int i = 0; i < 5; i++) {
        jhash_store32be(out + 4 * i, s->h[i]);
    }
}
