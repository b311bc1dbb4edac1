/*
 * hash.h -- the one interface every hash, checksum and message digest of the
 * framework goes through: a constant descriptor per algorithm, a caller-owned
 * state buffer, and an output record that says where the result goes and in
 * which unit width. Also the hexadecimal formatting of results and the four
 * FNV algorithms. The table of all algorithms and their names lives elsewhere.
 */
#ifndef JOVSAL_HASH_H
#define JOVSAL_HASH_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef struct JovHashAlgorithm JovHashAlgorithm;

/*
 * Output record, filled by the caller before a final call. unitKind: 1 bytes,
 * 2 16-bit units, 3 32-bit units, 4 64-bit units, 0 empty record. unitCount is
 * the number of units available at data (at most 65535).
 */
typedef struct JovHashDigest {
    void *data;
    uint16_t unitKind;
    uint16_t unitCount;
} JovHashDigest;

#define JOVHASH_UNIT_NONE 0
#define JOVHASH_UNIT_U8 1
#define JOVHASH_UNIT_U16 2
#define JOVHASH_UNIT_U32 3
#define JOVHASH_UNIT_U64 4

/* Full initialisation of a state of capacity bytes; returns the state or null. */
typedef void *(*JovHashInitProc)(const JovHashAlgorithm *alg, void *state, size_t capacity);
/* Puts the state back to the start of a message. */
typedef void (*JovHashResetProc)(const JovHashAlgorithm *alg, void *state);
/* Feeds length bytes. */
typedef void (*JovHashUpdateProc)(const JovHashAlgorithm *alg, void *state, const void *data, size_t length);
/* Writes the result into the record; a null state writes the row's absent-state
 * result. The returned count is informative only. */
typedef size_t (*JovHashFinalProc)(const JovHashAlgorithm *alg, void *state, JovHashDigest *out);
/* One-shot hash without a state. */
typedef size_t (*JovHashDigestProc)(const JovHashAlgorithm *alg, const void *data, size_t length, JovHashDigest *out);

/*
 * The constant descriptor of one algorithm, in read-only data and shared by
 * all threads. init and digest are optional, spare is always null.
 */
struct JovHashAlgorithm {
    JovHashInitProc init;
    JovHashResetProc reset;
    JovHashUpdateProc update;
    JovHashFinalProc final;
    JovHashDigestProc digest;
    void (*spare)(void);
    uint16_t resultBits; /* 16, 32 or 64 for integer rows; 0 for message digests */
    uint16_t digestBits;
    uint16_t blockBits;  /* block size used by HMAC; 0 when the row has none */
    uint16_t stateBytes; /* bytes of state the caller provides */
};

/* ---- Descriptor queries (0 for a null descriptor) ---- */

/* Digest bits rounded up to whole bytes. */
JOVSAL_API size_t JovHashAlgorithm_getDigestLength(const JovHashAlgorithm *alg);
/* Block bits / 8 when they are a multiple of 8, else 0. */
JOVSAL_API size_t JovHashAlgorithm_getBlockLength(const JovHashAlgorithm *alg);
JOVSAL_API size_t JovHashAlgorithm_getContextSize(const JovHashAlgorithm *alg);
JOVSAL_API unsigned JovHashAlgorithm_getDigestBits(const JovHashAlgorithm *alg);
JOVSAL_API unsigned JovHashAlgorithm_getResultBits(const JovHashAlgorithm *alg);

/* ---- State calls ---- */

/* Null when alg or state is null or capacity is below the state bytes;
 * otherwise the row's init result, or state after a reset. */
JOVSAL_API void *JovHashAlgorithm_init(const JovHashAlgorithm *alg, void *state, size_t capacity);
JOVSAL_API void JovHashAlgorithm_reset(const JovHashAlgorithm *alg, void *state);
JOVSAL_API void JovHashAlgorithm_update(const JovHashAlgorithm *alg, void *state, const void *data, size_t length);
/* Runs the row's final routine (state may be null); clears the record when
 * alg or its final routine is absent. */
JOVSAL_API size_t JovHashAlgorithm_final(const JovHashAlgorithm *alg, void *state, JovHashDigest *out);

/*
 * Final calls with a result of fixed shape. The result units start at zero,
 * so a row that writes nothing into that shape yields 0.
 *
 * finaln writes the digest bytes at out and returns the digest length; when n
 * is smaller than the digest length it writes nothing and returns 0.
 */
JOVSAL_API size_t JovHashAlgorithm_finaln(const JovHashAlgorithm *alg, void *state, void *out, size_t n);
JOVSAL_API uint64_t JovHashAlgorithm_final128(const JovHashAlgorithm *alg, void *state, uint64_t *first,
                                              uint64_t *second);
JOVSAL_API uint64_t JovHashAlgorithm_final64(const JovHashAlgorithm *alg, void *state);
JOVSAL_API uint32_t JovHashAlgorithm_final32x(const JovHashAlgorithm *alg, void *state, uint32_t *second);
JOVSAL_API uint32_t JovHashAlgorithm_final32(const JovHashAlgorithm *alg, void *state);
JOVSAL_API uint16_t JovHashAlgorithm_final16(const JovHashAlgorithm *alg, void *state);

/*
 * One-shot calls. With a state: update, then final into the record. With a
 * null state: the row's one-shot routine, or a cleared record when it has
 * none. A null alg clears the record.
 */
JOVSAL_API size_t JovHashAlgorithm_digest(const JovHashAlgorithm *alg, void *state, const void *data, size_t length,
                                          JovHashDigest *out);
/* As digest into n bytes at out; returns the digest length, or 0 (nothing fed,
 * nothing written) when n is smaller than the digest length. */
JOVSAL_API size_t JovHashAlgorithm_digestn(const JovHashAlgorithm *alg, void *state, const void *data, size_t length,
                                           void *out, size_t n);
JOVSAL_API uint64_t JovHashAlgorithm_digest128(const JovHashAlgorithm *alg, void *state, const void *data,
                                               size_t length, uint64_t *first, uint64_t *second);
JOVSAL_API uint64_t JovHashAlgorithm_digest64(const JovHashAlgorithm *alg, void *state, const void *data,
                                              size_t length);
JOVSAL_API uint32_t JovHashAlgorithm_digest32x(const JovHashAlgorithm *alg, void *state, const void *data,
                                               size_t length, uint32_t *second);
JOVSAL_API uint32_t JovHashAlgorithm_digest32(const JovHashAlgorithm *alg, void *state, const void *data,
                                              size_t length);
JOVSAL_API uint16_t JovHashAlgorithm_digest16(const JovHashAlgorithm *alg, void *state, const void *data,
                                              size_t length);

/* ---- Output records ---- */

JOVSAL_API void JovHashDigest_prepare(JovHashDigest *out);
JOVSAL_API void JovHashDigest_prepareU8(JovHashDigest *out, void *data, size_t count);
JOVSAL_API void JovHashDigest_prepareU16(JovHashDigest *out, void *data, size_t count);
JOVSAL_API void JovHashDigest_prepareU32(JovHashDigest *out, void *data, size_t count);
JOVSAL_API void JovHashDigest_prepareU64(JovHashDigest *out, void *data, size_t count);

/* The data pointer when the record is of the named kind and holds at least
 * n > 0 units; else null. */
JOVSAL_API uint8_t *JovHashDigest_getU8(const JovHashDigest *out, size_t n);
JOVSAL_API uint16_t *JovHashDigest_getU16(const JovHashDigest *out, size_t n);
JOVSAL_API uint32_t *JovHashDigest_getU32(const JovHashDigest *out, size_t n);
JOVSAL_API uint64_t *JovHashDigest_getU64(const JovHashDigest *out, size_t n);

/*
 * Integer results: into a byte record most significant byte first, cut to the
 * unit count; into a unit record of the matching width in host byte order;
 * into any other record nothing. Return the bytes stored (meaningless when
 * nothing was stored).
 */
JOVSAL_API size_t JovHashDigest_setU16(JovHashDigest *out, uint16_t value);
JOVSAL_API size_t JovHashDigest_setU32(JovHashDigest *out, uint32_t value);
JOVSAL_API size_t JovHashDigest_setU64(JovHashDigest *out, uint64_t value);
JOVSAL_API size_t JovHashDigest_setU32x2(JovHashDigest *out, uint32_t first, uint32_t second);
JOVSAL_API size_t JovHashDigest_setU64x2(JovHashDigest *out, uint64_t first, uint64_t second);
/* Zeroes the record's units. */
JOVSAL_API void JovHashDigest_setNull(JovHashDigest *out);

/* ---- Hexadecimal formatting (lower case; a NUL ends whatever is written) ---- */

/* The number in words (word 0 least significant) as exactly ceil(bits / 4)
 * digits, leading zeros kept, at most size - 1 of them written. Returns the
 * full digit count; 0 for bits <= 0. */
JOVSAL_API int JovHash_formatHexa32v(char *buf, size_t size, int bits, const uint32_t *words);
JOVSAL_API int JovHash_formatHexa32(char *buf, size_t size, int bits, uint32_t value);
JOVSAL_API int JovHash_formatHexa64(char *buf, size_t size, int bits, uint64_t value);
/* low holds bits 0-63, high bits 64-127. */
JOVSAL_API int JovHash_formatHexa128(char *buf, size_t size, int bits, uint64_t low, uint64_t high);
/* Splits 64-bit words into out_count 32-bit words (low half first, missing
 * words 0); returns ceil(bits / 32). */
JOVSAL_API int JovHash_from64v(int bits, uint32_t *out, size_t out_count, const uint64_t *in, size_t in_count);
/* n bytes as 2n digits, high nibble first; returns 2n. */
JOVSAL_API size_t JovHash_formatHexaBytes(char *buf, size_t size, const void *bytes, size_t n);

/* ---- FNV-1 and FNV-1a, 32 and 64 bits ---- */

JOVSAL_API const JovHashAlgorithm *JovHashFNV1_algorithm(void);
JOVSAL_API void *JovHashFNV1_init(void *state, size_t capacity);
JOVSAL_API void *JovHashFNV1_reset(void *state);
JOVSAL_API void JovHashFNV1_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashFNV1_final(void *state);
JOVSAL_API uint32_t JovHashFNV1_digest(const void *data, size_t length);

JOVSAL_API const JovHashAlgorithm *JovHashFNV1a_algorithm(void);
JOVSAL_API void *JovHashFNV1a_init(void *state, size_t capacity);
JOVSAL_API void *JovHashFNV1a_reset(void *state);
JOVSAL_API void JovHashFNV1a_append(void *state, const void *data, size_t length);
JOVSAL_API uint32_t JovHashFNV1a_final(void *state);
JOVSAL_API uint32_t JovHashFNV1a_digest(const void *data, size_t length);

JOVSAL_API const JovHashAlgorithm *JovHashFNV1_64_algorithm(void);
JOVSAL_API void *JovHashFNV1_64_init(void *state, size_t capacity);
JOVSAL_API void *JovHashFNV1_64_reset(void *state);
JOVSAL_API void JovHashFNV1_64_append(void *state, const void *data, size_t length);
JOVSAL_API uint64_t JovHashFNV1_64_final(void *state);
JOVSAL_API uint64_t JovHashFNV1_64_digest(const void *data, size_t length);

JOVSAL_API const JovHashAlgorithm *JovHashFNV1a_64_algorithm(void);
JOVSAL_API void *JovHashFNV1a_64_init(void *state, size_t capacity);
JOVSAL_API void *JovHashFNV1a_64_reset(void *state);
JOVSAL_API void JovHashFNV1a_64_append(void *state, const void *data, size_t length);
JOVSAL_API uint64_t JovHashFNV1a_64_final(void *state);
JOVSAL_API uint64_t JovHashFNV1a_64_digest(const void *data, size_t length);

JOVSAL_END_DECLS

#endif /* JOVSAL_HASH_H */
