/*
 * hash_cores.h -- the algorithm cores behind the hash-algorithm table: state
 * layouts and the plain routines that compute each hash. The descriptors and
 * the exported per-row entry points that bind them live in hash_table.cpp;
 * nothing here knows about output records.
 */
#ifndef JOVSAL_HASH_CORES_H
#define JOVSAL_HASH_CORES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "hash_cpu.h"

namespace jovhash {

/* ---- small helpers shared by the cores ---- */

inline uint32_t rotl32(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
inline uint32_t rotr32(uint32_t x, int k) { return (x >> k) | (x << (32 - k)); }
inline uint64_t rotl64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
inline uint64_t rotr64(uint64_t x, int k) { return (x >> k) | (x << (64 - k)); }

inline uint32_t load32le(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint64_t load64le(const uint8_t *p) { uint64_t v; memcpy(&v, p, 8); return v; }
inline uint32_t load32be(const uint8_t *p) { return __builtin_bswap32(load32le(p)); }
inline uint64_t load64be(const uint8_t *p) { return __builtin_bswap64(load64le(p)); }
inline void store32le(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
inline void store64le(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }
inline void store32be(uint8_t *p, uint32_t v) { store32le(p, __builtin_bswap32(v)); }
inline void store64be(uint8_t *p, uint64_t v) { store64le(p, __builtin_bswap64(v)); }

/* ---- CRC engine and Adler-32 ---- */

struct CrcContext {
    uint32_t reg;
    uint32_t poly;     /* reflected and right-aligned for a reflected CRC */
    uint32_t init;
    uint32_t xorout;
    const void *table; /* caller's (or a preset's static) 256-entry table */
    uint8_t entryBits; /* 0, 8, 16 or 32 */
    uint8_t width;
    uint8_t reflected;
};
static_assert(sizeof(CrcContext) <= 32, "CRC context must fit its 32 state bytes");

/* Preset numbers for crcPresetInit. */
enum CrcPreset { CRC_PRESET_CRC32, CRC_PRESET_CRC32C, CRC_PRESET_CRC16, CRC_PRESET_CCITT, CRC_PRESET_XMODEM };
/* Sets up ctx for a preset with its prepared static table attached. */
void crcPresetInit(CrcContext *ctx, CrcPreset preset);
void crcUpdate(CrcContext *ctx, const uint8_t *data, size_t length);
uint32_t crcFinal(const CrcContext *ctx);

/* Carry-less multiply folding for reflected 32-bit CRCs (hash_clmul.cpp). */
void crcFold(uint32_t crc, const uint8_t *p, size_t n, const uint64_t k[4], uint8_t out[16]);
/* The CRC-32 and CRC-32C presets over the sliced tables, optionally with
 * the folding path (for tests comparing the two). */
uint32_t crc32Reflected(bool castagnoli, uint32_t reg, const uint8_t *p, size_t n, bool fold);

uint32_t adler32Update(uint32_t adler, const uint8_t *data, size_t length);

/* ---- message digests ---- */

/* Block buffering of the Merkle-Damgard digests (MD4, MD5, SHA-1, SHA-2).
 * compress(data, count) compresses count whole blocks of Block bytes. */

/* Feeds n bytes to a digest whose partial block of `have` bytes sits in buf:
 * completes and compresses that block, compresses the whole blocks straight
 * from the input and keeps the rest in buf. Returns the bytes now buffered. */
template <size_t Block, typename Compress>
inline size_t bufferBlocks(uint8_t *buf, size_t have, const uint8_t *p, size_t n, Compress compress)
{
    if (have) {
        size_t take = Block - have < n ? Block - have : n;
        memcpy(buf + have, p, take);
        p += take;
        n -= take;
        have += take;
        if (have < Block) {
            return have;
        }
        compress(buf, 1);
    }
    if (n >= Block) {
        compress(p, n / Block);
        p += n - n % Block;
        n %= Block;
    }
    memcpy(buf, p, n);
    return n;
}

/* Pads the partial block of `have` bytes: the 0x80 byte, then zeros up to
 * the last LengthBytes bytes of a block (compressing a block that has no
 * room left for the length). The caller stores the length there and
 * compresses the last block. */
template <size_t Block, size_t LengthBytes, typename Compress>
inline void padBlock(uint8_t *buf, size_t have, Compress compress)
{
    buf[have++] = 0x80;
    if (have > Block - LengthBytes) {
        memset(buf + have, 0, Block - have);
        compress(buf, 1);
        have = 0;
    }
    memset(buf + have, 0, Block - LengthBytes - have);
}

struct Sha1State {
    uint32_t h[5];
    uint64_t bits;
    uint8_t buf[64];
    uint8_t count;
    uint8_t accel; /* compress with the SHA instructions */
};
static_assert(sizeof(Sha1State) <= 104, "SHA-1 state size");

struct Sha256State {
    uint32_t h[8];
    uint64_t bytes;
    uint8_t buf[64];
    uint8_t accel;
};
static_assert(sizeof(Sha256State) <= 112, "SHA-256 state size");

struct Sha512State {
    uint64_t h[8];
    uint64_t bytesLow;
    uint64_t bytesHigh;
    uint8_t buf[128];
    uint8_t accel;
};
static_assert(sizeof(Sha512State) <= 216, "SHA-512 state size");

struct Sha3State {
    uint64_t partial;
    uint64_t lanes[25];
    uint32_t byteIndex;
    uint32_t wordIndex;
    uint32_t capacity; /* in 64-bit words; bit 31 marks Keccak padding */
};
static_assert(sizeof(Sha3State) <= 224, "SHA-3 state size");

struct Md5State {
    uint32_t a, b, c, d;
    uint64_t bits;
    uint32_t count;
    uint8_t buf[64];
};
static_assert(sizeof(Md5State) <= 96, "MD5 state size");

struct Md4State {
    uint32_t low;  /* byte count, 29 bits */
    uint32_t high; /* carries and the bits above 29 */
    uint32_t a, b, c, d;
    uint8_t buf[64];
    uint8_t scratch[64];
};
static_assert(sizeof(Md4State) <= 152, "MD4 state size");

void sha1Init(Sha1State *s);
void sha1Update(Sha1State *s, const uint8_t *data, size_t length);
void sha1Final(Sha1State *s, uint8_t out[20]);
/* The portable block routine (count blocks of 64 bytes into h). */
void sha1Blocks(uint32_t h[5], const uint8_t *data, size_t count);

/* bits: 224 or 256. */
void sha256Init(Sha256State *s, int bits);
void sha256Update(Sha256State *s, const uint8_t *data, size_t length);
/* Writes 28 or 32 bytes and zeroes the state. */
void sha256Final(Sha256State *s, uint8_t *out, size_t outLength);
void sha256Blocks(uint32_t h[8], const uint8_t *data, size_t count);

/* bits: 224, 256 (SHA-512/t), 384 or 512. */
void sha512Init(Sha512State *s, int bits);
void sha512Update(Sha512State *s, const uint8_t *data, size_t length);
void sha512Final(Sha512State *s, uint8_t *out, size_t outLength);

/* bits: 224, 256, 384, 512; keccak selects the pre-standard padding.
 * Answers 1 for any other size, 0 on success. */
int sha3Init(Sha3State *s, int bits, bool keccak);
void sha3Update(Sha3State *s, const uint8_t *data, size_t length);
void sha3Final(Sha3State *s, uint8_t *out, size_t outLength);

void md5Init(Md5State *s);
void md5Update(Md5State *s, const uint8_t *data, size_t length);
void md5Final(Md5State *s, uint8_t out[16]);

void md4Init(Md4State *s);
void md4Update(Md4State *s, const uint8_t *data, size_t length);
void md4Final(Md4State *s, uint8_t out[16]);

/* The SHA-256 round constants (hash_sha256.cpp), 16-byte aligned. */
alignas(16) extern const uint32_t kSha256Rounds[64];

/* SHA-instruction block routines (hash_shani.cpp); run only when the
 * processor has the SHA extensions. */
void sha1NiBlocks(uint32_t h[5], const uint8_t *data, size_t count);
void sha256NiBlocks(uint32_t h[8], const uint8_t *data, size_t count);

/* ---- non-cryptographic hashes ---- */

struct SpookyState {
    uint64_t data[24];  /* two 96-byte blocks */
    uint64_t state[12]; /* words 0 and 1 hold the seeds until 192 bytes */
    uint64_t length;
    uint8_t remainder;
};
static_assert(sizeof(SpookyState) <= 304, "Spooky state size");

void spookyInit(SpookyState *s, uint64_t seed1, uint64_t seed2);
void spookyUpdate(SpookyState *s, const uint8_t *data, size_t length);
void spookyFinal(SpookyState *s, uint64_t *hash1, uint64_t *hash2);
void spookyHash128(const uint8_t *data, size_t length, uint64_t *hash1, uint64_t *hash2);

struct Lookup3State {
    uint32_t a, b, c;
    uint32_t count;
    uint8_t buf[12];
};
static_assert(sizeof(Lookup3State) <= 28, "lookup3 state size");

void lookup3Init(Lookup3State *s);
void lookup3Update(Lookup3State *s, const uint8_t *data, size_t length);
/* Finishes into the state (its words are written back); c then b. */
void lookup3Final(Lookup3State *s, uint32_t *c, uint32_t *b);
/* The published hashlittle2 with both initial values 0. */
void lookup3Hash(const uint8_t *data, size_t length, uint32_t *c, uint32_t *b);

struct JenkinsState {
    uint8_t buf[12];
    uint32_t count;
    uint32_t total;
    uint32_t a, b, c;
};
static_assert(sizeof(JenkinsState) <= 32, "lookup2 state size");

void jenkinsInit(JenkinsState *s);
void jenkinsUpdate(JenkinsState *s, const uint8_t *data, size_t length);
uint32_t jenkinsFinal(const JenkinsState *s);

uint32_t oneAtATimeUpdate(uint32_t h, const uint8_t *data, size_t length);
uint32_t oneAtATimeFinal(uint32_t h);
uint32_t tclUpdate(uint32_t h, const uint8_t *data, size_t length);
uint16_t sysvUpdate(uint16_t s, const uint8_t *data, size_t length);
uint16_t bsdUpdate(uint16_t s, const uint8_t *data, size_t length);

/* Overwrites a buffer in a way the compiler may not drop. */
void wipe(void *p, size_t n);

} // namespace jovhash

#endif /* JOVSAL_HASH_CORES_H */
