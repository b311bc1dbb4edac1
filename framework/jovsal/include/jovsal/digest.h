/*
 * digest.h -- the digest object: a reference-counted running hash over one
 * row of the hash-algorithm table, plain or keyed as an HMAC, that finishes
 * once into its own buffer; and PBKDF2 key derivation on top of it.
 */
#ifndef JOVSAL_DIGEST_H
#define JOVSAL_DIGEST_H

#include "base.h"
#include "hash.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovDigest JovDigest;

/* The class family: JovDigest_prototype, _allocate, _retain, _release,
 * _recycle, _isshared. */
JOVSAL_CLASS_DECLARE(JovDigest);
/* 1 when object is a JovDigest. */
JOVSAL_API int JovDigest_isinstance(void *object);

/* A plain digest; null for a null algorithm, one without digest length, or
 * when memory runs out. Release with JovDigest_release. */
JOVSAL_API JovDigest *JovDigest_create(const JovHashAlgorithm *algorithm);
/* An HMAC (RFC 2104) when key is not null (an empty key is allowed), else a
 * plain digest. Null also when a key is given for a row without block length
 * (the non-cryptographic and Keccak rows). The key is not kept: the buffers
 * that held it are wiped. */
JOVSAL_API JovDigest *JovDigest_createHMAC(const JovHashAlgorithm *algorithm, const void *key, size_t keyLength);
/* A copy with the same algorithm, states, bytes hashed, status and buffer. */
JOVSAL_API JovDigest *JovDigest_clone(JovDigest *digest);

/* Feeds bytes: 0, or -1 for a null digest or one not accepting data
 * (finalized or failed). */
JOVSAL_API int JovDigest_update(JovDigest *digest, const void *data, size_t length);
/* Feeds a text without its NUL; a null or empty text is a no-op answering 0. */
JOVSAL_API int JovDigest_update_string(JovDigest *digest, const char *text);
/* Starts a new message (an HMAC keeps its key); 0, or -1 for null. */
JOVSAL_API int JovDigest_reset(JovDigest *digest);

/* Finishes once: 0 (also when already finished), -1 on failure. */
JOVSAL_API int JovDigest_final(JovDigest *digest);
JOVSAL_API int JovDigest_isFinalized(JovDigest *digest);
/* The digest bytes when finalized, else null. Borrowed. */
JOVSAL_API const uint8_t *JovDigest_getBuffer(JovDigest *digest);
/* Finishes when needed and copies min(size, L) bytes; returns that count.
 * With out null: returns L without finishing. */
JOVSAL_API size_t JovDigest_digest(JovDigest *digest, void *out, size_t size);
/* Finishes when needed and writes lower-case hex (at most size - 1 digits and
 * a NUL); returns 2L. With buf null: returns 2L + 1 without finishing. */
JOVSAL_API size_t JovDigest_hex(JovDigest *digest, char *buf, size_t size);
/* Bytes fed since creation or reset. */
JOVSAL_API uint64_t JovDigest_getOffset(JovDigest *digest);
JOVSAL_API const JovHashAlgorithm *JovDigest_getAlgorithm(JovDigest *digest);
JOVSAL_API size_t JovDigest_getDigestLength(JovDigest *digest);
/* No row has a mode name: always null. */
JOVSAL_API const char *JovDigest_getModeName(const JovHashAlgorithm *algorithm);

/* PBKDF2 (RFC 8018) with the HMAC digest prf, keyed with the password and
 * still accepting data, as pseudo-random function; prf itself is not
 * advanced. Returns length, or 0 when length or iterations is 0, out is
 * null, prf is null, finished or failed, or memory runs out. */
JOVSAL_API size_t JovDigest_PBKDF2(JovDigest *prf, void *out, size_t length, const void *salt, size_t saltLength,
                                   uint32_t iterations);
/* PBKDF2 with HMAC over algorithm keyed with password (null counts as
 * empty); 0 for rows that cannot key an HMAC. */
JOVSAL_API size_t JovCrypt_PBKDF2(const JovHashAlgorithm *algorithm, void *out, size_t length,
                                  const void *password, size_t passwordLength, const void *salt, size_t saltLength,
                                  uint32_t iterations);

JOVSAL_END_DECLS

#endif /* JOVSAL_DIGEST_H */
