/*
 * hash_jenkins.cpp -- Bob Jenkins' integer hashes: lookup3 (hashlittle2,
 * one-shot and streaming), lookup2 (row "jenkins", streaming) and the
 * one-at-a-time hash. Words are read little-endian from any alignment.
 */
#include "hash_cores.h"

namespace {
// Each line uses words the line before has just changed, so the order is part of the hash. Every
// step can be undone, so different inputs to the mix never merge into one result.
inline void mix3(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= c; a ^= jhash_rotl32(c, 4);  c += b;
    b -= a; b ^= jhash_rotl32(a, 6);  a += c;
    c -= b; c ^= jhash_rotl32(b, 8);  b += a;
    a -= c; a ^= jhash_rotl32(c, 16); c += b;
    b -= a; b ^= jhash_rotl32(a, 19); a += c;
    c -= b; c ^= jhash_rotl32(b, 4);  b += a;
}

// Run once, on the last block. Both b and c are used as results by the callers.
inline void final3(uint32_t &a, uint32_t &b, uint32_t &c)
{
    c ^= b; c -= jhash_rotl32(b, 14);
    a ^= c; a -= jhash_rotl32(c, 11);
    b ^= a; b -= jhash_rotl32(a, 25);
    c ^= b; c -= jhash_rotl32(b, 16);
    a ^= c; a -= jhash_rotl32(c, 4);
    b ^= a; b -= jhash_rotl32(a, 14);
    c ^= b; c -= jhash_rotl32(b, 24);
}

// Uses plain shifts where mix3 rotates. Each line changes one word from the other two, which keeps
// the mix reversible.
inline void mix2(uint32_t &a, uint32_t &b, uint32_t &c)
{
    a -= b; a -= c; a ^= (c >> 13);
    b -= c; b -= a; b ^= (a << 8);
    c -= a; c -= b; c ^= (b >> 13);
    a -= b; a -= c; a ^= (c >> 12);
    b -= c; b -= a; b ^= (a << 16);
    c -= a; c -= b; c ^= (b >> 5);
    a -= b; a -= c; a ^= (c >> 3);
    b -= c; b -= a; b ^= (a << 10);
    c -= a; c -= b; c ^= (b >> 15);
}

/* The 1 to 12 tail bytes, zero-padded, added as three little-endian words. */
inline void addTail(const uint8_t *p, size_t n, uint32_t &a, uint32_t &b, uint32_t &c)
{
    // n must not exceed 12, or the copy would run past this array.
    uint8_t tail[12] = {0};
    memcpy(tail, p, n);
    a += jhash_load32le(tail);
    b += jhash_load32le(tail + 4);
    c += jhash_load32le(tail + 8);
}
} // namespace

// pc and pb are outputs only; their earlier contents are not read as seeds.
void jhash_lookup3Hash(const uint8_t *p, size_t length, uint32_t *pc, uint32_t *pb)
{
    uint32_t a, b, c;
    // The length, cut to 32 bits, enters the start value. It tells apart inputs that zero padding
    // would make equal, such as one byte and the same byte followed by a zero.
    a = b = c = 0xDEADBEEFu + uint32_t(length);
    // Strictly greater, so a full last block is kept for final3: 24 bytes give one mix3 round and
    // a 12-byte tail.
    while (length > 12) {
        a += jhash_load32le(p);
        b += jhash_load32le(p + 4);
        c += jhash_load32le(p + 8);
        mix3(a, b, c);
        length -= 12;
        p += 12;
    }
    // Reached only for empty input, since the loop leaves 1 to 12 bytes otherwise. Both results
    // are then 0xDEADBEEF.
    if (length == 0) {
        *pc = c;
        *pb = b;
        return;
    }
    addTail(p, length, a, b, c);
    final3(a, b, c);
    *pc = c;
    *pb = b;
}

void jhash_lookup3Init(JhashLookup3State *s)
{
    // The total length is not known yet, so it is not part of the start value. Do not expect the
    // same results as from jhash_lookup3Hash.
    s->a = s->b = s->c = 0xDEADBEEFu;
    s->count = 0;
    memset(s->buf, 0, sizeof(s->buf));
}

/* Keeps the last 1 to 12 bytes buffered: a full block is mixed only once
 * more input follows, so the last block always reaches the final step. */
void jhash_lookup3Update(JhashLookup3State *s, const uint8_t *p, size_t n)
{
    while (n > 0) {
        if (s->count == 12) {
            s->a += jhash_load32le(s->buf);
            s->b += jhash_load32le(s->buf + 4);
            s->c += jhash_load32le(s->buf + 8);
            mix3(s->a, s->b, s->c);
            s->count = 0;
        }
        if (s->count == 0) {
            // With the buffer empty, blocks are mixed straight from the input. With 5 bytes
            // buffered and 20 arriving, 7 fill the buffer, that block is mixed, 12 are mixed here
            // and 1 is buffered.
            while (n > 12) {
                s->a += jhash_load32le(p);
                s->b += jhash_load32le(p + 4);
                s->c += jhash_load32le(p + 8);
                mix3(s->a, s->b, s->c);
                p += 12;
                n -= 12;
            }
        }
        size_t take = 12 - s->count < n ? 12 - s->count : n;
        memcpy(s->buf + s->count, p, take);
        s->count += uint32_t(take);
        p += take;
        n -= take;
    }
}

void jhash_lookup3Final(JhashLookup3State *s, uint32_t *c, uint32_t *b)
{
    if (s->count > 0) {
        addTail(s->buf, s->count, s->a, s->b, s->c);
        final3(s->a, s->b, s->c);
        // Marks the tail as used, so a second call returns the same pair instead of mixing it
        // again.
        s->count = 0;
    }
    *c = s->c;
    *b = s->b;
}

void jhash_jenkinsInit(JhashJenkinsState *s)
{
    memset(s->buf, 0, sizeof(s->buf));
    s->count = 0;
    s->total = 0;
    s->a = s->b = 0x9E3779B9u;
    s->c = 0;
}

void jhash_jenkinsUpdate(JhashJenkinsState *s, const uint8_t *p, size_t n)
{
    // Counts every byte modulo 2^32; jhash_jenkinsFinal adds this total to c.
    s->total += uint32_t(n);
    if (s->count > 0) {
        size_t take = 12 - s->count < n ? 12 - s->count : n;
        memcpy(s->buf + s->count, p, take);
        s->count += uint32_t(take);
        p += take;
        n -= take;
        // Still no full block: the bytes wait in the buffer for a later call.
        if (s->count < 12) {
            return;
        }
        s->a += jhash_load32le(s->buf);
        s->b += jhash_load32le(s->buf + 4);
        s->c += jhash_load32le(s->buf + 8);
        mix2(s->a, s->b, s->c);
        s->count = 0;
    }
    // Unlike lookup3, a full block is mixed at once, so 0 to 11 bytes remain and the final step
    // has room for the length.
    while (n >= 12) {
        s->a += jhash_load32le(p);
        s->b += jhash_load32le(p + 4);
        s->c += jhash_load32le(p + 8);
        mix2(s->a, s->b, s->c);
        p += 12;
        n -= 12;
    }
    memcpy(s->buf, p, n);
    s->count = uint32_t(n);
}

/* On copies: the state may take more input afterwards. */
uint32_t jhash_jenkinsFinal(const JhashJenkinsState *s)
{
    uint32_t a = s->a, b = s->b, c = s->c + s->total;
    uint8_t tail[12] = {0};
    memcpy(tail, s->buf, s->count);
    a += jhash_load32le(tail);
    b += jhash_load32le(tail + 4);
    /* The low byte of c carries the length; tail bytes 8-10 sit above it. */
    c += jhash_load32le(tail + 8) << 8;
    mix2(a, b, c);
    return c;
}

// The caller carries h from call to call, so splitting the input does not change the result.
// jhash_oneAtATimeFinal must follow once, after the last byte.
uint32_t jhash_oneAtATimeUpdate(uint32_t h, const uint8_t *p, size_t n)
{
    while (n--) {
        h += *p++;
        h += h << 10;
        h ^= h >> 6;
    }
    return h;
}

// For the single byte 0x61 the update gives 0x18270, and these three steps turn it into 0xD95F0,
// 0xD9442 and 0xCA2E9442.
uint32_t jhash_oneAtATimeFinal(uint32_t h)
{
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

uint32_t jhash_tclUpdate(uint32_t h, const uint8_t *p, size_t n)
{
    while (n--) {
        // This is h * 9 plus the byte, modulo 2^32: the bytes 97 and 98 from h = 0 give 97, then
        // 971.
        h += (h << 3) + *p++;
    }
    return h;
}

/* A plain 16-bit wrap-around byte sum, sixteen bytes per step. */
uint16_t jhash_sysvUpdate(uint16_t s, const uint8_t *p, size_t n)
{
    uint32_t sum = s;
    while (n >= 16) {
        uint32_t block = 0;
        for (int k = 0; k < 16; k++) {
            block += p[k];
        }
        sum += block;
        p += 16;
        n -= 16;
    }
    while (n--) {
        sum += *p++;
    }
    // Only the low 16 bits count, and carries above them never flow back, so one cut at the end is
    // enough: 0xFFFF plus 2 gives 1.
    return uint16_t(sum);
}

/* The BSD checksum: rotate right by one bit, then add the byte. */
uint16_t jhash_bsdUpdate(uint16_t s, const uint8_t *p, size_t n)
{
    uint32_t sum = s;
    while (n--) {
        sum = (sum >> 1) | ((sum & 1) << 15);
        // The mask is needed at each step, as a carry into bit 16 would be rotated back into the
        // sum. From 1, the byte 2 gives 0x8000 and then 0x8002.
        sum = (sum + *p++) & 0xFFFF;
    }
    return uint16_t(sum);
}
