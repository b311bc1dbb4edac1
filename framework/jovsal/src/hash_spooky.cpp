/*
 * hash_spooky.cpp -- SpookyHash V2: the short hash for messages under 192
 * bytes, the long hash over 96-byte blocks, and the streaming state that
 * buffers until 192 bytes have arrived.
 */
#include "hash_cores.h"

namespace {
// Fills the state words that carry no seed, and is added to both tail words when the tail is
// empty. Its value is part of the hash, so changing it changes the digests.
constexpr uint64_t SC = 0xDEADBEEFDEADBEEFULL;
constexpr size_t NUM_VARS = 12;
constexpr size_t BLOCK = 96;
// Two blocks. The one-shot and streaming paths both switch from the short to the long hash at this
// length, so they must share it to agree.
constexpr size_t BUF = 192;

// Absorbs one block of twelve words. Row i adds d[i] and then stirs the neighbours of s[i], with
// indices wrapping modulo 12. Each row reads words the previous row has just changed, so the rows
// cannot be reordered.
inline void mix(const uint64_t *d, uint64_t *s)
{
    s[0] += d[0];   s[2] ^= s[10];  s[11] ^= s[0];  s[0] = jhash_rotl64(s[0], 11);   s[11] += s[1];
    s[1] += d[1];   s[3] ^= s[11];  s[0] ^= s[1];   s[1] = jhash_rotl64(s[1], 32);   s[0] += s[2];
    s[2] += d[2];   s[4] ^= s[0];   s[1] ^= s[2];   s[2] = jhash_rotl64(s[2], 43);   s[1] += s[3];
    s[3] += d[3];   s[5] ^= s[1];   s[2] ^= s[3];   s[3] = jhash_rotl64(s[3], 31);   s[2] += s[4];
    s[4] += d[4];   s[6] ^= s[2];   s[3] ^= s[4];   s[4] = jhash_rotl64(s[4], 17);   s[3] += s[5];
    s[5] += d[5];   s[7] ^= s[3];   s[4] ^= s[5];   s[5] = jhash_rotl64(s[5], 28);   s[4] += s[6];
    s[6] += d[6];   s[8] ^= s[4];   s[5] ^= s[6];   s[6] = jhash_rotl64(s[6], 39);   s[5] += s[7];
    s[7] += d[7];   s[9] ^= s[5];   s[6] ^= s[7];   s[7] = jhash_rotl64(s[7], 57);   s[6] += s[8];
    s[8] += d[8];   s[10] ^= s[6];  s[7] ^= s[8];   s[8] = jhash_rotl64(s[8], 55);   s[7] += s[9];
    s[9] += d[9];   s[11] ^= s[7];  s[8] ^= s[9];   s[9] = jhash_rotl64(s[9], 54);   s[8] += s[10];
    s[10] += d[10]; s[0] ^= s[8];   s[9] ^= s[10];  s[10] = jhash_rotl64(s[10], 22); s[9] += s[11];
    s[11] += d[11]; s[1] ^= s[9];   s[10] ^= s[11]; s[11] = jhash_rotl64(s[11], 46); s[10] += s[0];
}

inline void endPartial(uint64_t *h)
{
    h[11] += h[1];  h[2] ^= h[11];  h[1] = jhash_rotl64(h[1], 44);
    h[0] += h[2];   h[3] ^= h[0];   h[2] = jhash_rotl64(h[2], 15);
    h[1] += h[3];   h[4] ^= h[1];   h[3] = jhash_rotl64(h[3], 34);
    h[2] += h[4];   h[5] ^= h[2];   h[4] = jhash_rotl64(h[4], 21);
    h[3] += h[5];   h[6] ^= h[3];   h[5] = jhash_rotl64(h[5], 38);
    h[4] += h[6];   h[7] ^= h[4];   h[6] = jhash_rotl64(h[6], 33);
    h[5] += h[7];   h[8] ^= h[5];   h[7] = jhash_rotl64(h[7], 10);
    h[6] += h[8];   h[9] ^= h[6];   h[8] = jhash_rotl64(h[8], 13);
    h[7] += h[9];   h[10] ^= h[7];  h[9] = jhash_rotl64(h[9], 38);
    h[8] += h[10];  h[11] ^= h[8];  h[10] = jhash_rotl64(h[10], 53);
    h[9] += h[11];  h[0] ^= h[9];   h[11] = jhash_rotl64(h[11], 42);
    h[10] += h[0];  h[1] ^= h[10];  h[0] = jhash_rotl64(h[0], 54);
}

// Takes the last block, already padded and carrying its length byte, in place of mix(). The three
// passes spread its words through the state before the callers read h[0] and h[1] as the result.
inline void end(const uint64_t *d, uint64_t *h)
{
    for (size_t i = 0; i < NUM_VARS; i++) {
        h[i] += d[i];
    }
    endPartial(h);
    endPartial(h);
    endPartial(h);
}

// Each step is a rotate, an add or an xor that can be undone, so two different states never merge
// into one here.
inline void shortMix(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3)
{
    h2 = jhash_rotl64(h2, 50); h2 += h3; h0 ^= h2;
    h3 = jhash_rotl64(h3, 52); h3 += h0; h1 ^= h3;
    h0 = jhash_rotl64(h0, 30); h0 += h1; h2 ^= h0;
    h1 = jhash_rotl64(h1, 41); h1 += h2; h3 ^= h1;
    h2 = jhash_rotl64(h2, 54); h2 += h3; h0 ^= h2;
    h3 = jhash_rotl64(h3, 48); h3 += h0; h1 ^= h3;
    h0 = jhash_rotl64(h0, 38); h0 += h1; h2 ^= h0;
    h1 = jhash_rotl64(h1, 37); h1 += h2; h3 ^= h1;
    h2 = jhash_rotl64(h2, 62); h2 += h3; h0 ^= h2;
    h3 = jhash_rotl64(h3, 34); h3 += h0; h1 ^= h3;
    h0 = jhash_rotl64(h0, 5);  h0 += h1; h2 ^= h0;
    h1 = jhash_rotl64(h1, 36); h1 += h2; h3 ^= h1;
}

inline void shortEnd(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t &h3)
{
    h3 ^= h2; h2 = jhash_rotl64(h2, 15); h3 += h2;
    h0 ^= h3; h3 = jhash_rotl64(h3, 52); h0 += h3;
    h1 ^= h0; h0 = jhash_rotl64(h0, 26); h1 += h0;
    h2 ^= h1; h1 = jhash_rotl64(h1, 51); h2 += h1;
    h3 ^= h2; h2 = jhash_rotl64(h2, 28); h3 += h2;
    h0 ^= h3; h3 = jhash_rotl64(h3, 9);  h0 += h3;
    h1 ^= h0; h0 = jhash_rotl64(h0, 47); h1 += h0;
    h2 ^= h1; h1 = jhash_rotl64(h1, 54); h2 += h1;
    h3 ^= h2; h2 = jhash_rotl64(h2, 32); h3 += h2;
    h0 ^= h3; h3 = jhash_rotl64(h3, 25); h0 += h3;
    h1 ^= h0; h0 = jhash_rotl64(h0, 63); h1 += h0;
}

/* Messages under 192 bytes; hash1 and hash2 carry the seeds in and the
 * result out. Words are read little-endian from any alignment. */
void shortHash(const uint8_t *p, size_t length, uint64_t *hash1, uint64_t *hash2)
{
    size_t remainder = length % 32;
    uint64_t a = *hash1, b = *hash2, c = SC, d = SC;
    if (length > 15) {
        // With length 50, stop is p + 32: one round runs, the remaining 18 bytes give one 16-byte
        // half round, and the switch gets 2. For lengths 16 to 31 the loop does not run at all.
        const uint8_t *stop = p + (length / 32) * 32;
        for (; p < stop; p += 32) {
            c += jhash_load64le(p);
            d += jhash_load64le(p + 8);
            shortMix(a, b, c, d);
            // The second half of the round goes in after the mix; the next shortMix(), or
            // shortEnd() after the last round, stirs it.
            a += jhash_load64le(p + 16);
            b += jhash_load64le(p + 24);
        }
        if (remainder >= 16) {
            c += jhash_load64le(p);
            d += jhash_load64le(p + 8);
            shortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }
    // The length is below 192, so it fits the top byte of d, which the tail bytes below leave free
    // (p[14] ends at bit 55). It separates messages that differ just in trailing zero bytes, whose
    // tail sums would otherwise be equal.
    d += uint64_t(length) << 56;
    // The remainder is 0 to 15 here. Bytes 0 to 7 go into c and bytes 8 to 14 into d; the cases
    // fall through until a whole word can be loaded, so no read passes the end of the message.
    switch (remainder) {
    case 15: d += uint64_t(p[14]) << 48; [[fallthrough]];
    case 14: d += uint64_t(p[13]) << 40; [[fallthrough]];
    case 13: d += uint64_t(p[12]) << 32; [[fallthrough]];
    case 12:
        d += jhash_load32le(p + 8);
        c += jhash_load64le(p);
        break;
    case 11: d += uint64_t(p[10]) << 16; [[fallthrough]];
    case 10: d += uint64_t(p[9]) << 8; [[fallthrough]];
    case 9: d += uint64_t(p[8]); [[fallthrough]];
    case 8: c += jhash_load64le(p); break;
    case 7: c += uint64_t(p[6]) << 48; [[fallthrough]];
    case 6: c += uint64_t(p[5]) << 40; [[fallthrough]];
    case 5: c += uint64_t(p[4]) << 32; [[fallthrough]];
    case 4: c += jhash_load32le(p); break;
    case 3: c += uint64_t(p[2]) << 16; [[fallthrough]];
    case 2: c += uint64_t(p[1]) << 8; [[fallthrough]];
    case 1: c += uint64_t(p[0]); break;
    // Also the path of an empty message, for which p is not read.
    case 0:
        c += SC;
        d += SC;
        break;
    }
    shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

/* Mixes count whole blocks; 8-byte aligned input is read in place, other
 * input is copied block by block into an aligned buffer first. */
void mixBlocks(const uint8_t *p, size_t count, uint64_t *h)
{
    // Both branches hand mix() the same words, so alignment does not affect the hash. A count of 0
    // leaves h unchanged.
    if ((reinterpret_cast<uintptr_t>(p) & 7) == 0) {
        for (size_t i = 0; i < count; i++) {
            mix(reinterpret_cast<const uint64_t *>(p + i * BLOCK), h);
        }
    } else {
        uint64_t block[NUM_VARS];
        for (size_t i = 0; i < count; i++) {
            memcpy(block, p + i * BLOCK, BLOCK);
            mix(block, h);
        }
    }
}

inline void seedState(uint64_t *h, uint64_t seed1, uint64_t seed2)
{
    h[0] = h[3] = h[6] = h[9] = seed1;
    h[1] = h[4] = h[7] = h[10] = seed2;
    h[2] = h[5] = h[8] = h[11] = SC;
}
} // namespace

void jhash_spookyHash128(const uint8_t *p, size_t length, uint64_t *hash1, uint64_t *hash2)
{
    if (length < BUF) {
        shortHash(p, length, hash1, hash2);
        return;
    }
    uint64_t h[NUM_VARS];
    seedState(h, *hash1, *hash2);
    // Length 200 gives two blocks and a remainder of 8; length 192 gives two and a remainder of 0,
    // and the closing block is then all zeros.
    size_t blocks = length / BLOCK;
    mixBlocks(p, blocks, h);
    size_t remainder = length - blocks * BLOCK;
    uint64_t buf[NUM_VARS];
    memcpy(buf, p + blocks * BLOCK, remainder);
    memset(reinterpret_cast<uint8_t *>(buf) + remainder, 0, BLOCK - remainder);
    // The remainder is at most 95, so the last byte is free to hold it.
    reinterpret_cast<uint8_t *>(buf)[BLOCK - 1] = uint8_t(remainder);
    end(buf, h);
    *hash1 = h[0];
    *hash2 = h[1];
}

void jhash_spookyInit(JhashSpookyState *s, uint64_t seed1, uint64_t seed2)
{
    s->length = 0;
    s->remainder = 0;
    // The first two state words just hold the seeds until 192 bytes have arrived; seedState() then
    // expands them to twelve words.
    s->state[0] = seed1;
    s->state[1] = seed2;
}

void jhash_spookyUpdate(JhashSpookyState *s, const uint8_t *p, size_t length)
{
    size_t newLength = length + s->remainder;
    if (newLength < BUF) {
        memcpy(reinterpret_cast<uint8_t *>(s->data) + s->remainder, p, length);
        s->length += length;
        // At most 191, so it fits a byte.
        s->remainder = uint8_t(newLength);
        return;
    }
    uint64_t h[NUM_VARS];
    // The total before this call tells whether anything has been mixed: below 192 the state still
    // holds just the seeds. The test must therefore come before the length is raised.
    if (s->length < BUF) {
        seedState(h, s->state[0], s->state[1]);
    } else {
        memcpy(h, s->state, sizeof(h));
    }
    s->length += length;
    if (s->remainder) {
        // Tops the buffer up to two full blocks. With 150 bytes buffered and 100 arriving, 42
        // complete it and the other 58 are buffered afterwards. The input is long enough, since
        // newLength is at least 192.
        size_t prefix = BUF - s->remainder;
        memcpy(reinterpret_cast<uint8_t *>(s->data) + s->remainder, p, prefix);
        mix(s->data, h);
        mix(s->data + NUM_VARS, h);
        p += prefix;
        length -= prefix;
    }
    size_t blocks = length / BLOCK;
    mixBlocks(p, blocks, h);
    size_t remainder = length - blocks * BLOCK;
    memcpy(s->data, p + blocks * BLOCK, remainder);
    s->remainder = uint8_t(remainder);
    memcpy(s->state, h, sizeof(h));
}

/* Works on copies of the state words; pads the buffer in place, so the
 * state stays usable for more input only up to the buffered bytes. */
void jhash_spookyFinal(JhashSpookyState *s, uint64_t *hash1, uint64_t *hash2)
{
    // Nothing has been mixed yet, so the buffer holds the whole message and the first two state
    // words are the seeds.
    if (s->length < BUF) {
        *hash1 = s->state[0];
        *hash2 = s->state[1];
        shortHash(reinterpret_cast<const uint8_t *>(s->data), size_t(s->length), hash1, hash2);
        return;
    }
    uint64_t h[NUM_VARS];
    memcpy(h, s->state, sizeof(h));
    uint64_t *data = s->data;
    size_t remainder = s->remainder;
    // The buffer can hold up to 191 bytes, but end() takes one block. With 150 buffered, the first
    // 96 are mixed and the other 54 are padded, with 54 in the last byte, just as the one-shot
    // hash closes.
    if (remainder >= BLOCK) {
        mix(data, h);
        data += NUM_VARS;
        remainder -= BLOCK;
    }
    memset(reinterpret_cast<uint8_t *>(data) + remainder, 0, BLOCK - remainder);
    reinterpret_cast<uint8_t *>(data)[BLOCK - 1] = uint8_t(remainder);
    end(data, h);
    *hash1 = h[0];
    *hash2 = h[1];
}
