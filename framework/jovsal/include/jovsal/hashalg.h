/*
 * hashalg.h -- the framework's hash-algorithm table: the rows by name and
 * index, each row's entry points, the parametrised CRC engine, Adler-32 and
 * the bit-reflection helpers. The descriptor and output-record interface the
 * rows plug into is in hash.h; the digest object (HMAC, PBKDF2) in digest.h.
 */
#ifndef JOVSAL_HASHALG_H
#define JOVSAL_HASHALG_H

#include "base.h"
#include "hash.h"

JOVSAL_BEGIN_DECLS

/* ---- the algorithm table ---- */

#define JOVHASH_ROW_COUNT 39

/* One row of the table: its name as scripts type it and its descriptor. */
typedef struct JovHashName {
    const char *name;
    const JovHashAlgorithm *(*accessor)(void);
} JovHashName;

/* The 39 rows in their fixed order (index = position), closed by an entry
 * whose name and accessor are both null. */
JOVSAL_API extern const JovHashName jovHashNames[JOVHASH_ROW_COUNT + 1];

/* The row index of a name, or -1 (null or empty name included). Aliases
 * "spooky128", "fnv1_32", "fnv1a_32", "sha512/224" and "sha512/256" map to
 * their rows; all names compare ASCII case-insensitively. */
JOVSAL_API int JovHash_indexOfName(const char *name);
/* The descriptor of the named row, or null. */
JOVSAL_API const JovHashAlgorithm *JovHash_algorithmByName(const char *name);
/* The descriptor and name of row 0 to 38; null for any other index. */
JOVSAL_API const JovHashAlgorithm *JovHash_algorithmAt(int index);
JOVSAL_API const char *JovHash_nameAt(int index);

/* ---- the rows' entry points ----
 * Each row has the descriptor accessor, init (state, capacity), reset and
 * append, and final and digest entries shaped by its result: an integer
 * (16, 32 or 64 bits); two 32-bit values (lookup3x2: the primary returned,
 * the second stored); two 64-bit halves (spooky: both stored, the first
 * returned); or digest bytes (final writes the digest into out when n is at
 * least the digest length and returns that length, else 0). Digest entries
 * use a fresh state on the stack, or the one-shot routine for lookup3,
 * lookup3x2 and the Spooky rows. The FNV rows are declared in hash.h. */

/* "sysv" */
JOVSAL_API const JovHashAlgorithm *JovHashSysV_algorithm(void);
JOVSAL_API void *JovHashSysV_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSysV_reset(void *state);
JOVSAL_API void JovHashSysV_append(void *state, const void *data, size_t length);
JOVSAL_API uint16_t JovHashSysV_final(void *state);
JOVSAL_API uint16_t JovHashSysV_digest(const void *data, size_t length);

/* "bsd" */
JOVSAL_API const JovHashAlgorithm *JovHashBSD_algorithm(void);
JOVSAL_API void *JovHashBSD_init(void *state, size_t capacity);
JOVSAL_API void *JovHashBSD_reset(void *state);
JOVSAL_API void JovHashBSD_append(void *state, const void *data, size_t length);
JOVSAL_API uint16_t JovHashBSD_final(void *state);
JOVSAL_API uint16_t JovHashBSD_digest(const void *data, size_t length);

/* "adler32" */
JOVSAL_API const JovHashAlgorithm *JovHashAdler32_algorithm(void);
JOVSAL_API void *JovHashAdler32_init(void *state, size_t capacity);
JOVSAL_API void *JovHashAdler32_reset(void *state);
JOVSAL_API void JovHashAdler32_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashAdler32_final(void *state);
JOVSAL_API uint32_t JovHashAdler32_digest(const void *data, size_t length);

/* "tcl" */
JOVSAL_API const JovHashAlgorithm *JovHashTcl_algorithm(void);
JOVSAL_API void *JovHashTcl_init(void *state, size_t capacity);
JOVSAL_API void *JovHashTcl_reset(void *state);
JOVSAL_API void JovHashTcl_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashTcl_final(void *state);
JOVSAL_API uint32_t JovHashTcl_digest(const void *data, size_t length);

/* "oneatatime" */
JOVSAL_API const JovHashAlgorithm *JovHashOneAtATime_algorithm(void);
JOVSAL_API void *JovHashOneAtATime_init(void *state, size_t capacity);
JOVSAL_API void *JovHashOneAtATime_reset(void *state);
JOVSAL_API void JovHashOneAtATime_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashOneAtATime_final(void *state);
JOVSAL_API uint32_t JovHashOneAtATime_digest(const void *data, size_t length);

/* "jenkins" */
JOVSAL_API const JovHashAlgorithm *JovHashJenkins_algorithm(void);
JOVSAL_API void *JovHashJenkins_init(void *state, size_t capacity);
JOVSAL_API void *JovHashJenkins_reset(void *state);
JOVSAL_API void JovHashJenkins_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashJenkins_final(void *state);
JOVSAL_API uint32_t JovHashJenkins_digest(const void *data, size_t length);

/* "lookup3" */
JOVSAL_API const JovHashAlgorithm *JovHashLookup3_algorithm(void);
JOVSAL_API void *JovHashLookup3_init(void *state, size_t capacity);
JOVSAL_API void *JovHashLookup3_reset(void *state);
JOVSAL_API void JovHashLookup3_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashLookup3_final(void *state);
JOVSAL_API uint32_t JovHashLookup3_digest(const void *data, size_t length);

/* "lookup3x2" */
JOVSAL_API const JovHashAlgorithm *JovHashLookup3x2_algorithm(void);
JOVSAL_API void *JovHashLookup3x2_init(void *state, size_t capacity);
JOVSAL_API void *JovHashLookup3x2_reset(void *state);
JOVSAL_API void JovHashLookup3x2_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashLookup3x2_final(void *state, uint32_t *second);
JOVSAL_API uint32_t JovHashLookup3x2_digest(const void *data, size_t length, uint32_t *second);

/* "spooky" */
JOVSAL_API const JovHashAlgorithm *JovHashSpooky_algorithm(void);
JOVSAL_API void *JovHashSpooky_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSpooky_reset(void *state);
JOVSAL_API void JovHashSpooky_append(void *state, const void *data, size_t length);
JOVSAL_API uint64_t JovHashSpooky_final(void *state, uint64_t *first, uint64_t *second);
JOVSAL_API uint64_t JovHashSpooky_digest(const void *data, size_t length, uint64_t *first, uint64_t *second);

/* "spooky64" */
JOVSAL_API const JovHashAlgorithm *JovHashSpooky64_algorithm(void);
JOVSAL_API void *JovHashSpooky64_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSpooky64_reset(void *state);
JOVSAL_API void JovHashSpooky64_append(void *state, const void *data, size_t length);
JOVSAL_API uint64_t JovHashSpooky64_final(void *state);
JOVSAL_API uint64_t JovHashSpooky64_digest(const void *data, size_t length);

/* "spooky32" */
JOVSAL_API const JovHashAlgorithm *JovHashSpooky32_algorithm(void);
JOVSAL_API void *JovHashSpooky32_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSpooky32_reset(void *state);
JOVSAL_API void JovHashSpooky32_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashSpooky32_final(void *state);
JOVSAL_API uint32_t JovHashSpooky32_digest(const void *data, size_t length);

/* "crc32" */
JOVSAL_API const JovHashAlgorithm *JovHashCRC32_algorithm(void);
JOVSAL_API void *JovHashCRC32_init(void *state, size_t capacity);
JOVSAL_API void *JovHashCRC32_reset(void *state);
JOVSAL_API void JovHashCRC32_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashCRC32_final(void *state);
JOVSAL_API uint32_t JovHashCRC32_digest(const void *data, size_t length);

/* "crc32c" */
JOVSAL_API const JovHashAlgorithm *JovHashCRC32C_algorithm(void);
JOVSAL_API void *JovHashCRC32C_init(void *state, size_t capacity);
JOVSAL_API void *JovHashCRC32C_reset(void *state);
JOVSAL_API void JovHashCRC32C_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashCRC32C_final(void *state);
JOVSAL_API uint32_t JovHashCRC32C_digest(const void *data, size_t length);

/* "crc16" */
JOVSAL_API const JovHashAlgorithm *JovHashCRC16_algorithm(void);
JOVSAL_API void *JovHashCRC16_init(void *state, size_t capacity);
JOVSAL_API void *JovHashCRC16_reset(void *state);
JOVSAL_API void JovHashCRC16_append(void *state, const void *data, size_t length);
JOVSAL_API uint16_t JovHashCRC16_final(void *state);
JOVSAL_API uint16_t JovHashCRC16_digest(const void *data, size_t length);

/* "ccitt" */
JOVSAL_API const JovHashAlgorithm *JovHashCCITT_algorithm(void);
JOVSAL_API void *JovHashCCITT_init(void *state, size_t capacity);
JOVSAL_API void *JovHashCCITT_reset(void *state);
JOVSAL_API void JovHashCCITT_append(void *state, const void *data, size_t length);
JOVSAL_API uint16_t JovHashCCITT_final(void *state);
JOVSAL_API uint16_t JovHashCCITT_digest(const void *data, size_t length);

/* "xmodem" */
JOVSAL_API const JovHashAlgorithm *JovHashXModem_algorithm(void);
JOVSAL_API void *JovHashXModem_init(void *state, size_t capacity);
JOVSAL_API void *JovHashXModem_reset(void *state);
JOVSAL_API void JovHashXModem_append(void *state, const void *data, size_t length);
JOVSAL_API uint16_t JovHashXModem_final(void *state);
JOVSAL_API uint16_t JovHashXModem_digest(const void *data, size_t length);

/* "xxhash32" */
JOVSAL_API const JovHashAlgorithm *JovHashXXHash32_algorithm(void);
JOVSAL_API void *JovHashXXHash32_init(void *state, size_t capacity);
JOVSAL_API void *JovHashXXHash32_reset(void *state);
JOVSAL_API void JovHashXXHash32_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashXXHash32_final(void *state);
JOVSAL_API uint32_t JovHashXXHash32_digest(const void *data, size_t length);

/* "xxhash64" */
JOVSAL_API const JovHashAlgorithm *JovHashXXHash64_algorithm(void);
JOVSAL_API void *JovHashXXHash64_init(void *state, size_t capacity);
JOVSAL_API void *JovHashXXHash64_reset(void *state);
JOVSAL_API void JovHashXXHash64_append(void *state, const void *data, size_t length);
JOVSAL_API uint64_t JovHashXXHash64_final(void *state);
JOVSAL_API uint64_t JovHashXXHash64_digest(const void *data, size_t length);

/* "md4" */
JOVSAL_API const JovHashAlgorithm *JovHashMD4_algorithm(void);
JOVSAL_API void *JovHashMD4_init(void *state, size_t capacity);
JOVSAL_API void *JovHashMD4_reset(void *state);
JOVSAL_API void JovHashMD4_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashMD4_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashMD4_digest(const void *data, size_t length, void *out, size_t n);

/* "md5" */
JOVSAL_API const JovHashAlgorithm *JovHashMD5_algorithm(void);
JOVSAL_API void *JovHashMD5_init(void *state, size_t capacity);
JOVSAL_API void *JovHashMD5_reset(void *state);
JOVSAL_API void JovHashMD5_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashMD5_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashMD5_digest(const void *data, size_t length, void *out, size_t n);

/* "sha1" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA1_algorithm(void);
JOVSAL_API void *JovHashSHA1_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA1_reset(void *state);
JOVSAL_API void JovHashSHA1_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA1_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA1_digest(const void *data, size_t length, void *out, size_t n);

/* "sha224" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA224_algorithm(void);
JOVSAL_API void *JovHashSHA224_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA224_reset(void *state);
JOVSAL_API void JovHashSHA224_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA224_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA224_digest(const void *data, size_t length, void *out, size_t n);

/* "sha256" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA256_algorithm(void);
JOVSAL_API void *JovHashSHA256_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA256_reset(void *state);
JOVSAL_API void JovHashSHA256_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA256_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA256_digest(const void *data, size_t length, void *out, size_t n);

/* "sha384" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA384_algorithm(void);
JOVSAL_API void *JovHashSHA384_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA384_reset(void *state);
JOVSAL_API void JovHashSHA384_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA384_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA384_digest(const void *data, size_t length, void *out, size_t n);

/* "sha512" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA512_algorithm(void);
JOVSAL_API void *JovHashSHA512_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA512_reset(void *state);
JOVSAL_API void JovHashSHA512_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA512_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA512_digest(const void *data, size_t length, void *out, size_t n);

/* "sha512-224" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA512p224_algorithm(void);
JOVSAL_API void *JovHashSHA512p224_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA512p224_reset(void *state);
JOVSAL_API void JovHashSHA512p224_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA512p224_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA512p224_digest(const void *data, size_t length, void *out, size_t n);

/* "sha512-256" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA512p256_algorithm(void);
JOVSAL_API void *JovHashSHA512p256_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA512p256_reset(void *state);
JOVSAL_API void JovHashSHA512p256_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA512p256_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA512p256_digest(const void *data, size_t length, void *out, size_t n);

/* "sha3-224" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA3p224_algorithm(void);
JOVSAL_API void *JovHashSHA3p224_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA3p224_reset(void *state);
JOVSAL_API void JovHashSHA3p224_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA3p224_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA3p224_digest(const void *data, size_t length, void *out, size_t n);

/* "sha3-256" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA3p256_algorithm(void);
JOVSAL_API void *JovHashSHA3p256_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA3p256_reset(void *state);
JOVSAL_API void JovHashSHA3p256_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA3p256_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA3p256_digest(const void *data, size_t length, void *out, size_t n);

/* "sha3-384" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA3p384_algorithm(void);
JOVSAL_API void *JovHashSHA3p384_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA3p384_reset(void *state);
JOVSAL_API void JovHashSHA3p384_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA3p384_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA3p384_digest(const void *data, size_t length, void *out, size_t n);

/* "sha3-512" */
JOVSAL_API const JovHashAlgorithm *JovHashSHA3p512_algorithm(void);
JOVSAL_API void *JovHashSHA3p512_init(void *state, size_t capacity);
JOVSAL_API void *JovHashSHA3p512_reset(void *state);
JOVSAL_API void JovHashSHA3p512_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashSHA3p512_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashSHA3p512_digest(const void *data, size_t length, void *out, size_t n);

/* "keccak-224" */
JOVSAL_API const JovHashAlgorithm *JovHashKeccak224_algorithm(void);
JOVSAL_API void *JovHashKeccak224_init(void *state, size_t capacity);
JOVSAL_API void *JovHashKeccak224_reset(void *state);
JOVSAL_API void JovHashKeccak224_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashKeccak224_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashKeccak224_digest(const void *data, size_t length, void *out, size_t n);

/* "keccak-256" */
JOVSAL_API const JovHashAlgorithm *JovHashKeccak256_algorithm(void);
JOVSAL_API void *JovHashKeccak256_init(void *state, size_t capacity);
JOVSAL_API void *JovHashKeccak256_reset(void *state);
JOVSAL_API void JovHashKeccak256_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashKeccak256_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashKeccak256_digest(const void *data, size_t length, void *out, size_t n);

/* "keccak-384" */
JOVSAL_API const JovHashAlgorithm *JovHashKeccak384_algorithm(void);
JOVSAL_API void *JovHashKeccak384_init(void *state, size_t capacity);
JOVSAL_API void *JovHashKeccak384_reset(void *state);
JOVSAL_API void JovHashKeccak384_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashKeccak384_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashKeccak384_digest(const void *data, size_t length, void *out, size_t n);

/* "keccak-512" */
JOVSAL_API const JovHashAlgorithm *JovHashKeccak512_algorithm(void);
JOVSAL_API void *JovHashKeccak512_init(void *state, size_t capacity);
JOVSAL_API void *JovHashKeccak512_reset(void *state);
JOVSAL_API void JovHashKeccak512_append(void *state, const void *data, size_t length);
JOVSAL_API size_t JovHashKeccak512_final(void *state, void *out, size_t n);
JOVSAL_API size_t JovHashKeccak512_digest(const void *data, size_t length, void *out, size_t n);
/* SpookyHash with seeds: sets both seeds on a state and restarts its
 * message (nothing for a null state); and the one-shot 128-bit hash with
 * seeds, storing each half whose pointer is not null. */
JOVSAL_API void JovHashSpooky_seed(void *state, uint64_t seed1, uint64_t seed2);
JOVSAL_API void JovHashSpooky_hash(const void *data, size_t length, uint64_t seed1, uint64_t seed2,
                                   uint64_t *hash1, uint64_t *hash2);

/* ---- SHA-instruction dispatch ----
 * The built predicates say whether a SHA-instruction block routine exists in
 * this build (SHA-1 and SHA-256 on x86; never SHA-512). The block entries
 * compress byte count / 64 blocks into the chaining value at the start of a
 * SHA-1 or SHA-256 state; on a processor without the extensions they run
 * the portable routine. The accelerated entries do nothing under 64 bytes and
 * otherwise compress the whole blocks. */
JOVSAL_API int JovHashSHA1_acceleratorBuilt(void);
JOVSAL_API int JovHashSHA256_acceleratorBuilt(void);
JOVSAL_API int JovHashSHA512_acceleratorBuilt(void);
JOVSAL_API int JovHashSHA1_niBlocks(void *state, const void *data, size_t byteCount);
JOVSAL_API int JovHashSHA256_niBlocks(void *state, const void *data, size_t byteCount);
JOVSAL_API int JovHashSHA1_acceleratedBlocks(void *state, const void *data, size_t length);
JOVSAL_API int JovHashSHA256_acceleratedBlocks(void *state, const void *data, size_t length);
JOVSAL_API int JovHashSHA512_acceleratedBlocks(void *state, const void *data, size_t length);

/* ---- bit reflection ---- */

JOVSAL_API uint8_t Jov_bitreflect8(uint8_t value);
JOVSAL_API uint16_t Jov_bitreflect16(uint16_t value);
JOVSAL_API uint32_t Jov_bitreflect32(uint32_t value);
/* Reversed copies of count elements; overlapping ranges give the result of
 * transforming a copy of the source. Count 0 does nothing. */
JOVSAL_API void Jov_bitreflect8move(void *destination, const void *source, size_t count);
JOVSAL_API void Jov_bitreflect16move(void *destination, const void *source, size_t count);
JOVSAL_API void Jov_bitreflect32move(void *destination, const void *source, size_t count);
/* In place. */
JOVSAL_API void Jov_bitreflect8v(void *buffer, size_t count);
JOVSAL_API void Jov_bitreflect16v(void *buffer, size_t count);
JOVSAL_API void Jov_bitreflect32v(void *buffer, size_t count);

/* ---- the CRC engine ----
 * A CRC context is a caller-owned buffer of at least 32 bytes. A reflected
 * CRC takes its polynomial, initial value and final XOR in normal form; they
 * are stored bit-reversed and right-aligned. */

/* Null when context is null, capacity is below 32 or width is not 1 to 32.
 * Attaches no table; loads the register with the initial value. */
JOVSAL_API void *JovHashCRC_init(void *context, size_t capacity, int width, uint32_t polynomial,
                                 uint32_t initial, uint32_t finalXor, int reflected);
/* Reloads the initial value; returns context. */
JOVSAL_API void *JovHashCRC_reset(void *context);
JOVSAL_API void JovHashCRC_append(void *context, const void *data, size_t length);
/* The register XOR the final value, masked to the width; the register stays,
 * so more bytes may follow. 0 for a null context. */
JOVSAL_API uint32_t JovHashCRC_final(const void *context);
/* Builds a 256-entry lookup table for the context's parameters into table
 * (32-bit entries for widths 17-32: 1024 bytes; 16-bit for 9-16: 512; 8-bit
 * otherwise: 256) and attaches it. The caller keeps the table alive while the
 * context uses it. A null or short buffer detaches any table and gives null;
 * the CRC then computes bit by bit with the same result. */
JOVSAL_API void *JovHashCRC_prepare(void *context, void *table, size_t tableBytes);
JOVSAL_API void *JovHashCRC32_prepare(void *context, void *table, size_t tableBytes);
JOVSAL_API void *JovHashCRC32C_prepare(void *context, void *table, size_t tableBytes);
JOVSAL_API void *JovHashCRC16_prepare(void *context, void *table, size_t tableBytes);
JOVSAL_API void *JovHashCcITT_prepare(void *context, void *table, size_t tableBytes);
JOVSAL_API void *JovHashXModem_prepare(void *context, void *table, size_t tableBytes);

JOVSAL_END_DECLS

#endif /* JOVSAL_HASHALG_H */
