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

/* ---- small helpers shared by the cores ---- */

inline uint32_t jhash_rotl32(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
inline uint32_t jhash_rotr32(uint32_t x, int k) { return (x >> k) | (x << (32 - k)); }
inline uint64_t jhash_rotl64(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
inline uint64_t jhash_rotr64(uint64_t x, int k) { return (x >> k) | (x << (64 - k)); }

inline uint32_t jhash_load32le(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint64_t jhash_load64le(const uint8_t *p) { uint64_t v; memcpy(&v, p, 8); return v; }
inline uint32_t jhash_load32be(const uint8_t *p) { return __builtin_bswap32(jhash_load32le(p)); }
inline uint64_t jhash_load64be(const uint8_t *p) { return __builtin_bswap64(jhash_load64le(p)); }
inline void jhash_store32le(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
inline void jhash_store64le(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }
inline void jhash_store32be(uint8_t *p, uint32_t v) { jhash_store32le(p, __builtin_bswap32(v)); }
inline void jhash_store64be(uint8_t *p, uint64_t v) { jhash_store64le(p, __builtin_bswap64(v)); }

/* ---- CRC engine and Adler-32 ---- */

struct JhashCrcContext {
    uint32_t reg;
    uint32_t poly;     /* reflected and right-aligned for a reflected CRC */
    uint32_t init;
    uint32_t xorout;
    const void *table; /* caller's (or a preset's static) 256-entry table */
    uint8_t entryBits; /* 0, 8, 16 or 32 */
    uint8_t width;
    uint8_t reflected;
};
static_assert(sizeof(JhashCrcContext) <= 32, "CRC context must fit its 32 state bytes");

/* The CRC presets jhash_crcPresetInit sets up. */
enum class JhashCrcPreset {
    Crc32,  /* reflected 0x04C11DB7 (zlib, PNG) */
    Crc32c, /* reflected 0x1EDC6F41 (Castagnoli) */
    Crc16,  /* reflected 0x8005 (ARC) */
    Ccitt,  /* 0x1021 with initial 0xFFFF */
    Xmodem, /* 0x1021 with initial 0 */
};
/* Sets up ctx for a preset with its prepared static table attached. */
void jhash_crcPresetInit(JhashCrcContext *ctx, JhashCrcPreset preset);
void jhash_crcUpdate(JhashCrcContext *ctx, const uint8_t *data, size_t length);
uint32_t jhash_crcFinal(const JhashCrcContext *ctx);

/* Carry-less multiply folding for reflected 32-bit CRCs (hash_clmul.cpp). */
void jhash_crcFold(uint32_t crc, const uint8_t *p, size_t n, const uint64_t k[4], uint8_t out[16]);
/* The CRC-32 and CRC-32C presets over the sliced tables, optionally with
 * the folding path (for tests comparing the two). */
uint32_t jhash_crc32Reflected(bool castagnoli, uint32_t reg, const uint8_t *p, size_t n, bool fold);

uint32_t jhash_adler32Update(uint32_t adler, const uint8_t *data, size_t length);

/* ---- message digests ---- */

/* Block buffering of the Merkle-Damgard digests (MD4, MD5, SHA-1, SHA-2).
 * compress(data, count) compresses count whole blocks of Block bytes. */

/* Feeds n bytes to a digest whose partial block of `have` bytes sits in buf:
 * completes and compresses that block, compresses the whole blocks straight
 * from the input and keeps the rest in buf. Returns the bytes now buffered. */
template <size_t Block, typename Compress>
inline size_t jhash_bufferBlocks(uint8_t *buf, size_t have, const uint8_t *p, size_t n, Compress compress)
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
inline void jhash_padBlock(uint8_t *buf, size_t have, Compress compress)
{
    buf[have++] = 0x80;
    if (have > Block - LengthBytes) {
        memset(buf + have, 0, Block - have);
        compress(buf, 1);
        have = 0;
    }
    memset(buf + have, 0, Block - LengthBytes - have);
}

struct JhashSha1State {
    uint32_t h[5];
    uint64_t bits;
    uint8_t buf[64];
    uint8_t count;
    uint8_t accel; /* compress with the SHA instructions */
};
static_assert(sizeof(JhashSha1State) <= 104, "SHA-1 state size");

struct JhashSha256State {
    uint32_t h[8];
    uint64_t bytes;
    uint8_t buf[64];
    uint8_t accel;
};
static_assert(sizeof(JhashSha256State) <= 112, "SHA-256 state size");

struct JhashSha512State {
    uint64_t h[8];
    uint64_t bytesLow;
    uint64_t bytesHigh;
    uint8_t buf[128];
    uint8_t accel;
};
static_assert(sizeof(JhashSha512State) <= 216, "SHA-512 state size");

struct JhashSha3State {
    uint64_t partial;
    uint64_t lanes[25];
    uint32_t byteIndex;
    uint32_t wordIndex;
    uint32_t capacity; /* in 64-bit words; bit 31 marks Keccak padding */
};
static_assert(sizeof(JhashSha3State) <= 224, "SHA-3 state size");

struct JhashMd5State {
    uint32_t a, b, c, d;
    uint64_t bits;
    uint32_t count;
    uint8_t buf[64];
};
static_assert(sizeof(JhashMd5State) <= 96, "MD5 state size");

struct JhashMd4State {
    uint32_t low;  /* byte count, 29 bits */
    uint32_t high; /* carries and the bits above 29 */
    uint32_t a, b, c, d;
    uint8_t buf[64];
    uint8_t scratch[64];
};
static_assert(sizeof(JhashMd4State) <= 152, "MD4 state size");

void jhash_sha1Init(JhashSha1State *s);
void jhash_sha1Update(JhashSha1State *s, const uint8_t *data, size_t length);
void jhash_sha1Final(JhashSha1State *s, uint8_t out[20]);
/* The portable block routine (count blocks of 64 bytes into h). */
void jhash_sha1Blocks(uint32_t h[5], const uint8_t *data, size_t count);

/* bits: 224 or 256. */
void jhash_sha256Init(JhashSha256State *s, int bits);
void jhash_sha256Update(JhashSha256State *s, const uint8_t *data, size_t length);
/* Writes 28 or 32 bytes and zeroes the state. */
void jhash_sha256Final(JhashSha256State *s, uint8_t *out, size_t outLength);
void jhash_sha256Blocks(uint32_t h[8], const uint8_t *data, size_t count);

/* bits: 224, 256 (SHA-512/t), 384 or 512. */
void jhash_sha512Init(JhashSha512State *s, int bits);
void jhash_sha512Update(JhashSha512State *s, const uint8_t *data, size_t length);
void jhash_sha512Final(JhashSha512State *s, uint8_t *out, size_t outLength);
/* Compresses count blocks into h with one block routine: 0 portable, 1 the
 * BMI2 build, 2 AVX2 schedule, 3 AVX-512VL schedule (for tests comparing
 * them). Returns false, doing nothing, when the processor lacks the path. */
bool jhash_sha512BlocksPath(int path, uint64_t h[8], const uint8_t *data, size_t count);

/* bits: 224, 256, 384, 512; keccak selects the pre-standard padding.
 * Answers 1 for any other size, 0 on success. */
int jhash_sha3Init(JhashSha3State *s, int bits, bool keccak);
void jhash_sha3Update(JhashSha3State *s, const uint8_t *data, size_t length);
void jhash_sha3Final(JhashSha3State *s, uint8_t *out, size_t outLength);

void jhash_md5Init(JhashMd5State *s);
void jhash_md5Update(JhashMd5State *s, const uint8_t *data, size_t length);
void jhash_md5Final(JhashMd5State *s, uint8_t out[16]);

void jhash_md4Init(JhashMd4State *s);
void jhash_md4Update(JhashMd4State *s, const uint8_t *data, size_t length);
void jhash_md4Final(JhashMd4State *s, uint8_t out[16]);

/* The SHA-256 round constants (hash_sha256.cpp), 16-byte aligned. */
alignas(16) extern const uint32_t jhash_sha256Rounds[64];

/* SHA-instruction block routines (hash_shani.cpp); run only when the
 * processor has the SHA extensions. */
void jhash_sha1NiBlocks(uint32_t h[5], const uint8_t *data, size_t count);
void jhash_sha256NiBlocks(uint32_t h[8], const uint8_t *data, size_t count);

/* ---- non-cryptographic hashes ---- */

struct JhashSpookyState {
    uint64_t data[24];  /* two 96-byte blocks */
    uint64_t state[12]; /* words 0 and 1 hold the seeds until 192 bytes */
    uint64_t length;
    uint8_t remainder;
};
static_assert(sizeof(JhashSpookyState) <= 304, "Spooky state size");

void jhash_spookyInit(JhashSpookyState *s, uint64_t seed1, uint64_t seed2);
void jhash_spookyUpdate(JhashSpookyState *s, const uint8_t *data, size_t length);
void jhash_spookyFinal(JhashSpookyState *s, uint64_t *hash1, uint64_t *hash2);
void jhash_spookyHash128(const uint8_t *data, size_t length, uint64_t *hash1, uint64_t *hash2);

struct JhashLookup3State {
    uint32_t a, b, c;
    uint32_t count;
    uint8_t buf[12];
};
static_assert(sizeof(JhashLookup3State) <= 28, "lookup3 state size");

void jhash_lookup3Init(JhashLookup3State *s);
void jhash_lookup3Update(JhashLookup3State *s, const uint8_t *data, size_t length);
/* Finishes into the state (its words are written back); c then b. */
void jhash_lookup3Final(JhashLookup3State *s, uint32_t *c, uint32_t *b);
/* The published hashlittle2 with both initial values 0. */
void jhash_lookup3Hash(const uint8_t *data, size_t length, uint32_t *c, uint32_t *b);

struct JhashJenkinsState {
    uint8_t buf[12];
    uint32_t count;
    uint32_t total;
    uint32_t a, b, c;
};
static_assert(sizeof(JhashJenkinsState) <= 32, "lookup2 state size");

void jhash_jenkinsInit(JhashJenkinsState *s);
void jhash_jenkinsUpdate(JhashJenkinsState *s, const uint8_t *data, size_t length);
uint32_t jhash_jenkinsFinal(const JhashJenkinsState *s);

uint32_t jhash_oneAtATimeUpdate(uint32_t h, const uint8_t *data, size_t length);
uint32_t jhash_oneAtATimeFinal(uint32_t h);
uint32_t jhash_tclUpdate(uint32_t h, const uint8_t *data, size_t length);
uint16_t jhash_sysvUpdate(uint16_t s, const uint8_t *data, size_t length);
uint16_t jhash_bsdUpdate(uint16_t s, const uint8_t *data, size_t length);

/* Overwrites a buffer in a way the compiler may not drop. */
void jhash_wipe(void *p, size_t n);

#endif /* JOVSAL_HASH_CORES_H */
