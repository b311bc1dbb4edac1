/*
 * digest.cpp -- the JovDigest class (plain digests and HMAC over a row of the
 * hash-algorithm table) and PBKDF2. States live in heap blocks allocated at
 * creation; update, final and the PBKDF2 iterations allocate nothing.
 */
#include "jovsal/digest.h"

#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/text.h"
#include "jovsal/thread.h"

#include <string.h>

// Computes a plain digest or an HMAC through one hash-algorithm row, whose states sit in
// separately allocated blocks. A digest is created open, takes data through JovDigest_update, and
// is closed by JovDigest_final, which JovDigest_digest and JovDigest_hex call themselves when
// given an output buffer. A closed digest refuses data until JovDigest_reset. A non-null outer
// marks an HMAC, and finish then runs a second hash pass. PBKDF2 builds on this with clones whose
// contents are overwritten for each round. The row is held by pointer, so it must outlive the
// digest.
struct JovDigest {
    const JovHashAlgorithm *algorithm;
    uint8_t *inner;      /* running state; for an HMAC keyed with the inner pad */
    uint8_t *outer;      /* HMAC only: keyed with the outer pad, never advanced */
    uint8_t *buffer;     /* digest length bytes, filled at final */
    // Counts message bytes given to JovDigest_update; the key block of an HMAC is not included.
    uint64_t bytesHashed;
    int32_t status;      /* -1 not ready or failed, 0 accepting data, 1 finalized */
    uint8_t *innerStart; /* HMAC only: the inner state right after keying, for reset */
};

namespace {

enum { STATUS_FAILED = -1, STATUS_OPEN = 0, STATUS_FINAL = 1 };

void *digestInit(void *object)
{
    JovDigest *d = static_cast<JovDigest *>(object);
    memset(d, 0, sizeof *d);
    // Until creation has filled in the blocks, update and final refuse the object, since both test
    // the status.
    d->status = STATUS_FAILED;
    return d;
}

size_t stateSize(const JovDigest *d)
{
    return JovHashAlgorithm_getContextSize(d->algorithm);
}

/* Key-derived states are wiped before their blocks go back to the heap. */
void freeState(uint8_t *&block, size_t n)
{
    if (block != nullptr) {
        Jov_bzero_explicit(block, n);
        JovMem_free(block);
        block = nullptr;
    }
}

// Also runs on half-built digests released by a failed create or clone, so a block may still be
// null here, and the algorithm too.
void digestDestroy(void *object)
{
    JovDigest *d = static_cast<JovDigest *>(object);
    size_t n = d->algorithm != nullptr ? stateSize(d) : 0;
    size_t L = JovHashAlgorithm_getDigestLength(d->algorithm);
    freeState(d->buffer, L);
    freeState(d->outer, n);
    freeState(d->innerStart, n);
    freeState(d->inner, n);
}

/* A state block initialised for the row; null when memory runs out. */
uint8_t *newState(const JovHashAlgorithm *alg)
{
    size_t n = JovHashAlgorithm_getContextSize(alg);
    // At least one byte is requested, so that null can only mean failure.
    uint8_t *block = static_cast<uint8_t *>(JovMem_calloc(1, n < 1 ? 1 : n));
    if (block != nullptr && JovHashAlgorithm_init(alg, block, n) == nullptr) {
        JovMem_free(block);
        block = nullptr;
    }
    return block;
}

uint8_t *copyBlock(const uint8_t *src, size_t n)
{
    uint8_t *block = static_cast<uint8_t *>(JovMem_malloc(n < 1 ? 1 : n));
    if (block != nullptr) {
        memcpy(block, src, n);
    }
    return block;
}

/* Copies everything that changes while hashing (states, buffer, count,
 * status) from src to dst, two digests of the same row and kind. */
void copyContent(JovDigest *dst, const JovDigest *src)
{
    size_t n = stateSize(src);
    memcpy(dst->inner, src->inner, n);
    // innerStart is not copied: it stays as keying left it, and digests of the same key already
    // agree on it.
    if (src->outer != nullptr && dst->outer != nullptr) {
        memcpy(dst->outer, src->outer, n);
    }
    memcpy(dst->buffer, src->buffer, JovHashAlgorithm_getDigestLength(src->algorithm));
    dst->bytesHashed = src->bytesHashed;
    // Copying the status is what reopens a finalized dst when src is still open.
    dst->status = src->status;
}

/* Feeds (key block XOR pad) in slices of at most 16 bytes through a scratch
 * buffer that is wiped afterwards. */
void feedPadded(const JovHashAlgorithm *alg, void *state, const uint8_t *keyBlock, size_t B, uint8_t pad)
{
    uint8_t scratch[16];
    // A 64-byte block goes through in four slices; for a length that is not a multiple of 16 the
    // last slice is shorter.
    for (size_t off = 0; off < B; off += sizeof scratch) {
        size_t n = B - off < sizeof scratch ? B - off : sizeof scratch;
        for (size_t i = 0; i < n; i++) {
            scratch[i] = keyBlock[off + i] ^ pad;
        }
        JovHashAlgorithm_update(alg, state, scratch, n);
    }
    Jov_bzero_explicit(scratch, sizeof scratch);
}

// Writes the digest into buffer. For an HMAC that first result is the inner hash, which is then
// hashed again from the outer keyed state to give the final value.
int finish(JovDigest *d)
{
    const JovHashAlgorithm *alg = d->algorithm;
    size_t L = JovHashAlgorithm_getDigestLength(alg);
    bool ok = JovHashAlgorithm_finaln(alg, d->inner, d->buffer, L) == L;
    if (ok && d->outer != nullptr) {
        // inner serves as the working state for the second pass, so outer keeps its keyed value.
        // The inner state is lost here, which is why JovDigest_reset needs innerStart.
        memcpy(d->inner, d->outer, stateSize(d));
        JovHashAlgorithm_update(alg, d->inner, d->buffer, L);
        ok = JovHashAlgorithm_finaln(alg, d->inner, d->buffer, L) == L;
    }
    if (!ok) {
        JovLog_print(JOVLOG_WARNING, "jovsal::digest", "digest finalization error");
        d->status = STATUS_FAILED;
        return -1;
    }
    d->status = STATUS_FINAL;
    return 0;
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(JovDigest, "JovDigest", sizeof(JovDigest), digestInit, digestDestroy, nullptr)

int JovDigest_isinstance(void *object)
{
    return JovClassObject_isinstanceof(object, JovDigest_prototype());
}

JovDigest *JovDigest_create(const JovHashAlgorithm *algorithm)
{
    return JovDigest_createHMAC(algorithm, nullptr, 0);
}

// A null key asks for a plain digest, whatever keyLength says; a non-null key with length 0 gives
// an HMAC under an all-zero key block. Only the HMAC needs a block length from the row.
JovDigest *JovDigest_createHMAC(const JovHashAlgorithm *algorithm, const void *key, size_t keyLength)
{
    size_t L = JovHashAlgorithm_getDigestLength(algorithm);
    size_t B = JovHashAlgorithm_getBlockLength(algorithm);
    if (algorithm == nullptr || L == 0 || (key != nullptr && B == 0)) {
        return nullptr;
    }
    JovDigest *d = JovDigest_allocate();
    if (d == nullptr) {
        return nullptr;
    }
    d->algorithm = algorithm;
    d->buffer = static_cast<uint8_t *>(JovMem_calloc(1, L));
    d->inner = newState(algorithm);
    if (d->buffer == nullptr || d->inner == nullptr) {
        JovDigest_release(d);
        return nullptr;
    }
    d->status = STATUS_OPEN;
    if (key == nullptr) {
        return d;
    }
    size_t n = stateSize(d);
    d->outer = newState(algorithm);
    // Zeroed memory supplies the padding the HMAC key needs: with a 64-byte block, a 20-byte key
    // is followed by 44 zeros.
    uint8_t *keyBlock = static_cast<uint8_t *>(JovMem_calloc(1, B));
    d->innerStart = static_cast<uint8_t *>(JovMem_malloc(n));
    if (d->outer == nullptr || keyBlock == nullptr || d->innerStart == nullptr) {
        JovMem_free(keyBlock);
        JovDigest_release(d);
        return nullptr;
    }
    if (keyLength > B) {
        /* Long keys are replaced by their hash. */
        JovHashAlgorithm_update(algorithm, d->inner, key, keyLength);
        JovHashAlgorithm_finaln(algorithm, d->inner, keyBlock, B);
        // inner was borrowed to hash the long key and must be back at its start before the padded
        // key goes in.
        JovHashAlgorithm_reset(algorithm, d->inner);
    } else if (keyLength > 0) {
        memcpy(keyBlock, key, keyLength);
    }
    feedPadded(algorithm, d->inner, keyBlock, B, 0x36);
    feedPadded(algorithm, d->outer, keyBlock, B, 0x5C);
    Jov_bzero_explicit(keyBlock, B);
    JovMem_free(keyBlock);
    // The snapshot has to follow the inner pad and precede any message data.
    memcpy(d->innerStart, d->inner, n);
    return d;
}

// The copy has its own blocks and continues from the same point, so both can go on separately. A
// finalized digest can be cloned too, and its result comes along in buffer.
JovDigest *JovDigest_clone(JovDigest *digest)
{
    if (digest == nullptr || digest->algorithm == nullptr) {
        return nullptr;
    }
    JovDigest *d = JovDigest_allocate();
    if (d == nullptr) {
        return nullptr;
    }
    size_t n = stateSize(digest);
    d->algorithm = digest->algorithm;
    d->inner = copyBlock(digest->inner, n);
    d->buffer = copyBlock(digest->buffer, JovHashAlgorithm_getDigestLength(digest->algorithm));
    bool ok = d->inner != nullptr && d->buffer != nullptr;
    if (ok && digest->outer != nullptr) {
        d->outer = copyBlock(digest->outer, n);
        d->innerStart = copyBlock(digest->innerStart, n);
        ok = d->outer != nullptr && d->innerStart != nullptr;
    }
    if (!ok) {
        JovDigest_release(d);
        return nullptr;
    }
    d->bytesHashed = digest->bytesHashed;
    d->status = digest->status;
    return d;
}

// Returns -1 once the digest is finalized or failed. Null data is accepted and adds nothing, even
// with a non-zero length.
int JovDigest_update(JovDigest *digest, const void *data, size_t length)
{
    if (digest == nullptr || digest->status != STATUS_OPEN) {
        return -1;
    }
    if (length > 0 && data != nullptr) {
        JovHashAlgorithm_update(digest->algorithm, digest->inner, data, length);
        digest->bytesHashed += length;
    }
    return 0;
}

// The terminating NUL is not hashed. Empty or null text returns 0 before the status is looked at,
// even on a finalized digest.
int JovDigest_update_string(JovDigest *digest, const char *text)
{
    if (digest == nullptr) {
        return -1;
    }
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    return JovDigest_update(digest, text, strlen(text));
}

/* A plain digest restarts through the row's reset; an HMAC returns to the
 * inner state it had right after keying, so the key stays applied. */
int JovDigest_reset(JovDigest *digest)
{
    if (digest == nullptr || digest->algorithm == nullptr || digest->inner == nullptr) {
        return -1;
    }
    if (digest->innerStart != nullptr) {
        memcpy(digest->inner, digest->innerStart, stateSize(digest));
    } else {
        JovHashAlgorithm_reset(digest->algorithm, digest->inner);
    }
    digest->bytesHashed = 0;
    digest->status = STATUS_OPEN;
    return 0;
}

int JovDigest_final(JovDigest *digest)
{
    if (digest == nullptr || digest->algorithm == nullptr) {
        return -1;
    }
    // Repeating the call is harmless: the stored result stands and no state is hashed twice.
    if (digest->status == STATUS_FINAL) {
        return 0;
    }
    if (digest->status != STATUS_OPEN) {
        return -1;
    }
    return finish(digest);
}

int JovDigest_isFinalized(JovDigest *digest)
{
    return digest != nullptr && digest->status == STATUS_FINAL;
}

// The bytes belong to the digest. After JovDigest_reset this returns null again until the next
// final.
const uint8_t *JovDigest_getBuffer(JovDigest *digest)
{
    return JovDigest_isFinalized(digest) ? digest->buffer : nullptr;
}

size_t JovDigest_digest(JovDigest *digest, void *out, size_t size)
{
    if (digest == nullptr) {
        return 0;
    }
    size_t L = JovHashAlgorithm_getDigestLength(digest->algorithm);
    // With no output buffer this is a size query and leaves the digest open. Otherwise the call
    // finalizes it, and a smaller size cuts the result: 16 of a 32-byte digest copies the first 16
    // bytes.
    if (L == 0 || out == nullptr) {
        return L;
    }
    if (JovDigest_final(digest) != 0) {
        return 0;
    }
    size_t n = size < L ? size : L;
    memcpy(out, digest->buffer, n);
    return n;
}

size_t JovDigest_hex(JovDigest *digest, char *buf, size_t size)
{
    if (digest == nullptr) {
        return 0;
    }
    size_t L = JovHashAlgorithm_getDigestLength(digest->algorithm);
    if (L == 0) {
        return 0;
    }
    if (buf == nullptr) {
        // The size query includes the NUL while the later return value does not: a 32-byte digest
        // gives 65 here and 64 after formatting.
        return 2 * L + 1;
    }
    if (JovDigest_final(digest) != 0) {
        return 0;
    }
    JovHash_formatHexaBytes(buf, size, digest->buffer, L);
    return 2 * L;
}

uint64_t JovDigest_getOffset(JovDigest *digest)
{
    return digest == nullptr ? 0 : digest->bytesHashed;
}

const JovHashAlgorithm *JovDigest_getAlgorithm(JovDigest *digest)
{
    return digest == nullptr ? nullptr : digest->algorithm;
}

size_t JovDigest_getDigestLength(JovDigest *digest)
{
    return digest == nullptr ? 0 : JovHashAlgorithm_getDigestLength(digest->algorithm);
}

const char *JovDigest_getModeName(const JovHashAlgorithm *)
{
    return nullptr;
}

// Derives length bytes with prf as the keyed function; prf itself is only copied from, so it stays
// open and unchanged. Returns length, or 0 when nothing was derived.
size_t JovDigest_PBKDF2(JovDigest *prf, void *out, size_t length, const void *salt, size_t saltLength,
                        uint32_t iterations)
{
    if (prf == nullptr || out == nullptr || length == 0 || iterations == 0) {
        return 0;
    }
    size_t L = JovDigest_getDigestLength(prf);
    /* A finished or failed prf would feed nothing: refuse instead of
     * deriving a key that ignores salt and block index. */
    if (L == 0 || L > 64 || prf->status != STATUS_OPEN) {
        return 0;
    }
    // S is prf with the salt added, W the working copy for the first round of each block, and P
    // the one for later rounds. P stays null for a single iteration, where the round loop is not
    // entered.
    JovDigest *S = JovDigest_clone(prf);
    JovDigest *W = JovDigest_clone(prf);
    JovDigest *P = iterations != 1 ? JovDigest_clone(prf) : nullptr;
    if (S == nullptr || W == nullptr || (iterations != 1 && P == nullptr)) {
        JovDigest_release(S);
        JovDigest_release(W);
        JovDigest_release(P);
        return 0;
    }
    if (saltLength > 0) {
        JovDigest_update(S, salt, saltLength);
    }
    uint8_t U[64], T[64];
    uint8_t *dst = static_cast<uint8_t *>(out);
    size_t written = 0;
    // Blocks are numbered from 1. With length 50 and L 32, block 1 supplies 32 bytes and block 2
    // the remaining 18.
    for (uint32_t block = 1; written < length; block++) {
        // Starting each block from S means the salt is hashed only once, and it reopens W, which
        // the previous block finalized.
        copyContent(W, S);
        // The block number follows the salt as four bytes, most significant first; changing the
        // order would change every derived key.
        uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
        JovDigest_update(W, index, 4);
        JovDigest_digest(W, U, L);
        memcpy(T, U, L);
        // Round 1 is the digest above, so counting starts at 2. With iterations at 4294967295, j
        // wraps to 0 after the last round and would stay within the limit for ever; the test for 0
        // ends the loop.
        for (uint32_t j = 2; j <= iterations && j != 0; j++) {
            // Puts P back to the keyed, open state, as the digest call below finalizes it each
            // round.
            copyContent(P, prf);
            JovDigest_update(P, U, L);
            JovDigest_digest(P, U, L);
            for (size_t k = 0; k < L; k++) {
                // T gathers the XOR of the results of all rounds, while U carries the latest one
                // into the next.
                T[k] ^= U[k];
            }
        }
        size_t n = length - written < L ? length - written : L;
        memcpy(dst + written, T, n);
        written += n;
    }
    Jov_bzero_explicit(U, sizeof U);
    Jov_bzero_explicit(T, sizeof T);
    JovDigest_release(P);
    JovDigest_release(W);
    JovDigest_release(S);
    return length;
}

size_t JovCrypt_PBKDF2(const JovHashAlgorithm *algorithm, void *out, size_t length, const void *password,
                       size_t passwordLength, const void *salt, size_t saltLength, uint32_t iterations)
{
    if (algorithm == nullptr) {
        return 0;
    }
    static const uint8_t empty = 0;
    // A null key would make a plain digest, so a missing password is passed as a non-null pointer
    // with length 0, which keeps the HMAC.
    JovDigest *prf = JovDigest_createHMAC(algorithm, password != nullptr ? password : &empty,
                                          password != nullptr ? passwordLength : 0);
    if (prf == nullptr) {
        return 0;
    }
    size_t result = JovDigest_PBKDF2(prf, out, length, salt, saltLength, iterations);
    JovDigest_release(prf);
    return result;
}

} // extern "C"
