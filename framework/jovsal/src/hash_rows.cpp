/*
 * hash_rows.cpp -- the descriptors of the CRC, Adler-32, non-cryptographic
 * and message-digest rows, and each row's six exported entry points. The
 * routines here only adapt the cores (hash_*.cpp) to the descriptor
 * interface; the name table is in hash_names.cpp.
 */
#include "hash_cores.h"

#include "jovsal/hash.h"
#include "jovsal/hashalg.h"

/* The xxHash routines compiled into this file (the library's header-only
 * form): the one-shot entries then run XXH32/XXH64 without a call into the
 * library, and the streaming rows inline its update loop. XXH3 is unused. */
#define XXH_INLINE_ALL
#define XXH_NO_XXH3
#include <xxhash.h>

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

template <typename T>
inline T loadState(const void *state)
{
    T v;
    memcpy(&v, state, sizeof v);
    return v;
}

template <typename T>
inline void storeState(void *state, T v)
{
    memcpy(state, &v, sizeof v);
}

inline const uint8_t *bytes(const void *p)
{
    return static_cast<const uint8_t *>(p);
}

/* ---- small sums over one running word ---- */

template <typename Word, Word Start, Word (*Update)(Word, const uint8_t *, size_t), Word (*Finish)(Word)>
struct WordRow {
    static void reset(const JovHashAlgorithm *, void *state) { storeState<Word>(state, Start); }
    static void update(const JovHashAlgorithm *, void *state, const void *data, size_t length)
    {
        if (data != nullptr && length > 0) {
            storeState<Word>(state, Update(loadState<Word>(state), bytes(data), length));
        }
    }
};

uint16_t identity16(uint16_t v) { return v; }
uint32_t identity32(uint32_t v) { return v; }

size_t setWord(JovHashDigest *out, uint16_t v) { return JovHashDigest_setU16(out, v); }
size_t setWord(JovHashDigest *out, uint32_t v) { return JovHashDigest_setU32(out, v); }

/* Final of a word row: the finished value, or the row's no-state value. */
template <typename Word, Word NoState, Word (*Finish)(Word)>
size_t wordFinal(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    Word v = state == nullptr ? NoState : Finish(loadState<Word>(state));
    return setWord(out, v);
}

using SysV = WordRow<uint16_t, 0, jhash_sysvUpdate, identity16>;
using BSD = WordRow<uint16_t, 0, jhash_bsdUpdate, identity16>;
using Adler = WordRow<uint32_t, 1, jhash_adler32Update, identity32>;
using Tcl = WordRow<uint32_t, 0, jhash_tclUpdate, identity32>;
using OneAtATime = WordRow<uint32_t, 0, jhash_oneAtATimeUpdate, jhash_oneAtATimeFinal>;

/* ---- lookup2 and lookup3 ---- */

void jenkinsReset(const JovHashAlgorithm *, void *state) { jhash_jenkinsInit(static_cast<JhashJenkinsState *>(state)); }
void jenkinsUpdateRow(const JovHashAlgorithm *, void *state, const void *data, size_t length)
{
    if (data != nullptr && length > 0) jhash_jenkinsUpdate(static_cast<JhashJenkinsState *>(state), bytes(data), length);
}
size_t jenkinsFinalRow(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    return JovHashDigest_setU32(out, state == nullptr ? 0 : jhash_jenkinsFinal(static_cast<JhashJenkinsState *>(state)));
}

void lookup3Reset(const JovHashAlgorithm *, void *state) { jhash_lookup3Init(static_cast<JhashLookup3State *>(state)); }
void lookup3UpdateRow(const JovHashAlgorithm *, void *state, const void *data, size_t length)
{
    if (data != nullptr && length > 0) jhash_lookup3Update(static_cast<JhashLookup3State *>(state), bytes(data), length);
}
size_t lookup3FinalRow(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    uint32_t c = 0, b = 0;
    if (state != nullptr) jhash_lookup3Final(static_cast<JhashLookup3State *>(state), &c, &b);
    return JovHashDigest_setU32(out, c);
}
size_t lookup3x2FinalRow(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    uint32_t c = 0, b = 0;
    if (state != nullptr) jhash_lookup3Final(static_cast<JhashLookup3State *>(state), &c, &b);
    return JovHashDigest_setU32x2(out, c, b);
}
size_t lookup3DigestRow(const JovHashAlgorithm *, const void *data, size_t length, JovHashDigest *out)
{
    uint32_t c, b;
    jhash_lookup3Hash(bytes(data), data == nullptr ? 0 : length, &c, &b);
    return JovHashDigest_setU32(out, c);
}
size_t lookup3x2DigestRow(const JovHashAlgorithm *, const void *data, size_t length, JovHashDigest *out)
{
    uint32_t c, b;
    jhash_lookup3Hash(bytes(data), data == nullptr ? 0 : length, &c, &b);
    return JovHashDigest_setU32x2(out, c, b);
}

/* ---- SpookyHash: one routine set, three result shapes ---- */

enum SpookyShape { SPOOKY_128, SPOOKY_64, SPOOKY_32 };

size_t spookyWrite(SpookyShape shape, JovHashDigest *out, uint64_t h1, uint64_t h2)
{
    switch (shape) {
    case SPOOKY_128: return JovHashDigest_setU64x2(out, h1, h2);
    case SPOOKY_64: return JovHashDigest_setU64(out, h1);
    default: return JovHashDigest_setU32(out, uint32_t(h1));
    }
}

void spookyReset(const JovHashAlgorithm *, void *state) { jhash_spookyInit(static_cast<JhashSpookyState *>(state), 0, 0); }
void spookyUpdateRow(const JovHashAlgorithm *, void *state, const void *data, size_t length)
{
    if (data != nullptr && length > 0) jhash_spookyUpdate(static_cast<JhashSpookyState *>(state), bytes(data), length);
}
template <SpookyShape Shape>
size_t spookyFinalRow(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    uint64_t h1 = 0, h2 = 0;
    if (state != nullptr) jhash_spookyFinal(static_cast<JhashSpookyState *>(state), &h1, &h2);
    return spookyWrite(Shape, out, h1, h2);
}
template <SpookyShape Shape>
size_t spookyDigestRow(const JovHashAlgorithm *, const void *data, size_t length, JovHashDigest *out)
{
    uint64_t h1 = 0, h2 = 0;
    jhash_spookyHash128(bytes(data), data == nullptr ? 0 : length, &h1, &h2);
    return spookyWrite(Shape, out, h1, h2);
}

/* ---- CRC presets ---- */

template <JhashCrcPreset Preset>
void *crcInitRow(const JovHashAlgorithm *, void *state, size_t capacity)
{
    if (state == nullptr || capacity < 32) {
        return nullptr;
    }
    jhash_crcPresetInit(static_cast<JhashCrcContext *>(state), Preset);
    return state;
}
void crcResetRow(const JovHashAlgorithm *, void *state) { JovHashCRC_reset(state); }
void crcUpdateRow(const JovHashAlgorithm *, void *state, const void *data, size_t length)
{
    JovHashCRC_append(state, data, length);
}
size_t crcFinalRow(const JovHashAlgorithm *alg, void *state, JovHashDigest *out)
{
    uint32_t v = state == nullptr ? 0 : JovHashCRC_final(state);
    return alg->resultBits == 16 ? JovHashDigest_setU16(out, uint16_t(v)) : JovHashDigest_setU32(out, v);
}

/* ---- xxHash through the system library: its state record, then the seed ---- */

constexpr size_t XXH32_RECORD = 48;
constexpr size_t XXH64_RECORD = 88;
static_assert(sizeof(XXH32_state_t) <= XXH32_RECORD, "xxHash 32-bit state record");
static_assert(sizeof(XXH64_state_t) <= XXH64_RECORD, "xxHash 64-bit state record");

/* The condition the library's reset leaves a state in, written in place:
 * the library's reset builds it in a local record and copies that over,
 * and the copy's wide loads of the local's narrow stores stall store
 * forwarding, which made the reset a third of a short digest's time. */
void xxh32Start(XXH32_state_t *s, uint32_t seed)
{
    memset(s, 0, sizeof *s - sizeof s->reserved); /* the reserved word is left alone, as the library does */
    /* The lanes in one store, which the vector update's wide load of them
     * can take straight from the store queue. */
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(s->v),
                     _mm_setr_epi32(int(seed + XXH_PRIME32_1 + XXH_PRIME32_2), int(seed + XXH_PRIME32_2), int(seed),
                                    int(seed - XXH_PRIME32_1)));
#else
    s->v[0] = seed + XXH_PRIME32_1 + XXH_PRIME32_2;
    s->v[1] = seed + XXH_PRIME32_2;
    s->v[2] = seed;
    s->v[3] = seed - XXH_PRIME32_1;
#endif
}

void xxh64Start(XXH64_state_t *s, uint64_t seed)
{
    memset(s, 0, sizeof *s - sizeof s->reserved64);
    s->v[0] = seed + XXH_PRIME64_1 + XXH_PRIME64_2;
    s->v[1] = seed + XXH_PRIME64_2;
    s->v[2] = seed;
    s->v[3] = seed - XXH_PRIME64_1;
}

void *xxh32InitRow(const JovHashAlgorithm *, void *state, size_t capacity)
{
    if (state == nullptr || capacity < XXH32_RECORD + 4) {
        return nullptr;
    }
    storeState<uint32_t>(static_cast<uint8_t *>(state) + XXH32_RECORD, 0);
    xxh32Start(static_cast<XXH32_state_t *>(state), 0);
    return state;
}
void xxh32ResetRow(const JovHashAlgorithm *, void *state)
{
    xxh32Start(static_cast<XXH32_state_t *>(state), loadState<uint32_t>(static_cast<uint8_t *>(state) + XXH32_RECORD));
}
/* The stripe loops of the streaming updates, with the four lanes in
 * locals: the library's own loop stores every lane after every round (its
 * input pointer is a char pointer that could alias the state), which costs
 * a quarter of the speed of its one-shot routine. The partial buffer, the
 * lengths and the final steps stay the library's. */
inline uint32_t xxh32Lane(uint32_t acc, const uint8_t *p)
{
    uint32_t input;
    memcpy(&input, p, 4);
    acc += input * XXH_PRIME32_2;
    acc = (acc << 13) | (acc >> 19);
    acc *= XXH_PRIME32_1;
    /* Each lane stays in a register of its own: where SSE4.1 is enabled
     * (the vector update below inlines this loop) the compiler would
     * otherwise pack the four lanes into one vector, the slow chain the
     * scalar loop is there to avoid. */
    __asm__("" : "+r"(acc));
    return acc;
}

inline XXH64_hash_t xxh64Lane(XXH64_hash_t acc, const uint8_t *p)
{
    XXH64_hash_t input;
    memcpy(&input, p, 8);
    acc += input * XXH_PRIME64_2;
    acc = (acc << 31) | (acc >> 33);
    return acc * XXH_PRIME64_1;
}

/* The whole stripes from p to end over the four lanes v, in locals. */
template <typename Word, Word (*Lane)(Word, const uint8_t *)>
inline void xxhStripesScalar(Word v[4], const uint8_t *p, const uint8_t *end)
{
    Word v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
    constexpr size_t w = sizeof(Word);
    for (; p < end; p += 4 * w) {
        v0 = Lane(v0, p);
        v1 = Lane(v1, p + w);
        v2 = Lane(v2, p + 2 * w);
        v3 = Lane(v3, p + 3 * w);
    }
    v[0] = v0, v[1] = v1, v[2] = v2, v[3] = v3;
}

/* xxHash-32's lanes are four 32-bit words whose rounds are the same
 * operations on each: one SSE4.1 vector (PMULLD) holds them all, two
 * multiplications a stripe where the integer unit takes eight, one after the
 * other on its single multiplier. Integer arithmetic modulo 2^32 lane by
 * lane: the same words as the scalar rounds. But the vector's rounds are
 * one chain of two dependent multiplications a stripe, where the scalar
 * lanes are four chains side by side: as measured, the vector is ahead on
 * short inputs (to a few hundred bytes, where hashes of separate inputs
 * overlap) and well behind on long ones, which the chain's latency bounds
 * (5.5 against 9 GB/s on 1 MiB); runs of kXxh32VectorLimit bytes and more
 * take the scalar lanes. */
constexpr size_t kXxh32VectorLimit = 512;
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.1"), always_inline)) inline __m128i xxh32StripesVector(__m128i v, const uint8_t *p,
                                                                                 const uint8_t *end)
{
    const __m128i prime1 = _mm_set1_epi32(int(XXH_PRIME32_1)), prime2 = _mm_set1_epi32(int(XXH_PRIME32_2));
    for (; p < end; p += 16) {
        __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        v = _mm_add_epi32(v, _mm_mullo_epi32(input, prime2));
        v = _mm_or_si128(_mm_slli_epi32(v, 13), _mm_srli_epi32(v, 19));
        v = _mm_mullo_epi32(v, prime1);
    }
    return v;
}
#endif

/* xxHash-32's last steps after the lanes' sum and the length: the 4-byte
 * and single-byte rounds of the n < 16 bytes left, then the avalanche. */
inline uint32_t xxh32Finish(uint32_t h, const uint8_t *p, size_t n)
{
    for (; n >= 4; n -= 4, p += 4) {
        uint32_t input;
        memcpy(&input, p, 4);
        h += input * XXH_PRIME32_3;
        h = ((h << 17) | (h >> 15)) * XXH_PRIME32_4;
    }
    for (; n > 0; n--, p++) {
        h += uint32_t(*p) * XXH_PRIME32_5;
        h = ((h << 11) | (h >> 21)) * XXH_PRIME32_1;
    }
    h ^= h >> 15;
    h *= XXH_PRIME32_2;
    h ^= h >> 13;
    h *= XXH_PRIME32_3;
    h ^= h >> 16;
    return h;
}

inline uint32_t rotateLeft32(uint32_t v, int r)
{
    return (v << r) | (v >> (32 - r));
}

#if defined(__x86_64__) || defined(__i386__)
/* The one-shot xxHash-32 with the stripes in the vector: the library's
 * XXH32 word for word. */
__attribute__((target("sse4.1"))) XXH32_hash_t xxh32Sse41(const void *data, size_t length, XXH32_hash_t seed)
{
    if (length >= kXxh32VectorLimit) {
        return XXH32(data, length, seed);
    }
    const uint8_t *p = bytes(data);
    size_t bulk = length & ~size_t(15);
    uint32_t h;
    if (bulk != 0) {
        __m128i v = _mm_setr_epi32(int(seed + XXH_PRIME32_1 + XXH_PRIME32_2), int(seed + XXH_PRIME32_2), int(seed),
                                   int(seed - XXH_PRIME32_1));
        uint32_t lane[4];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lane), xxh32StripesVector(v, p, p + bulk));
        h = rotateLeft32(lane[0], 1) + rotateLeft32(lane[1], 7) + rotateLeft32(lane[2], 12) + rotateLeft32(lane[3], 18);
    } else {
        h = seed + XXH_PRIME32_5;
    }
    return xxh32Finish(h + uint32_t(length), p + bulk, length & 15);
}
#endif

/* The one-shot xxHash-32: the library's XXH32, or the vector one above when
 * SSE4.1 is usable, picked on the first call and stored. */
using Xxh32Proc = XXH32_hash_t (*)(const void *, size_t, XXH32_hash_t);
XXH32_hash_t xxh32First(const void *data, size_t length, XXH32_hash_t seed);
std::atomic<Xxh32Proc> xxh32Entry{xxh32First};

XXH32_hash_t xxh32First(const void *data, size_t length, XXH32_hash_t seed)
{
    Xxh32Proc proc = XXH32;
#if defined(__x86_64__) || defined(__i386__)
    if (jhash_sse41Usable()) {
        proc = xxh32Sse41;
    }
#endif
    xxh32Entry.store(proc, std::memory_order_relaxed);
    return proc(data, length, seed);
}

/* Input shorter than a stripe has only the last steps: here, without the
 * call through the entry. */
XXH32_hash_t xxh32Oneshot(const void *data, size_t length, XXH32_hash_t seed)
{
    if (length < 16) {
        return xxh32Finish(seed + XXH_PRIME32_5 + uint32_t(length), bytes(data), length);
    }
    return xxh32Entry.load(std::memory_order_relaxed)(data, length, seed);
}

/* The first step of a streaming update of either width: the library
 * completes a buffered stripe. The length of the whole stripes that follow
 * at p (0 when the buffer still holds bytes). */
template <typename State, size_t Stripe, XXH_errorcode (*Update)(State *, const void *, size_t)>
inline size_t xxhLead(State *s, const uint8_t *&p, size_t &length)
{
    if (s->memsize != 0) {
        size_t take = length < Stripe - s->memsize ? length : Stripe - s->memsize;
        Update(s, p, take);
        p += take;
        length -= take;
    }
    return length >= Stripe && s->memsize == 0 ? length & ~(Stripe - 1) : 0;
}

/* The streaming update of either width: xxhLead, the loop above over the
 * whole stripes with the lanes in locals (Account adds their length to the
 * state's totals), then the library buffers the rest. */
template <typename State, typename Word, size_t Stripe, Word (*Lane)(Word, const uint8_t *),
          XXH_errorcode (*Update)(State *, const void *, size_t), void (*Account)(State *, size_t)>
void xxhUpdate(void *state, const void *data, size_t length)
{
    if (data == nullptr || length == 0) {
        return;
    }
    auto *s = static_cast<State *>(state);
    const auto *p = static_cast<const uint8_t *>(data);
    if (size_t bulk = xxhLead<State, Stripe, Update>(s, p, length)) {
        xxhStripesScalar<Word, Lane>(s->v, p, p + bulk);
        p += bulk;
        Account(s, bulk);
        length -= bulk;
    }
    if (length > 0) {
        Update(s, p, length);
    }
}

void xxh32Account(XXH32_state_t *s, size_t bulk)
{
    s->total_len_32 += static_cast<XXH32_hash_t>(bulk);
    s->large_len = 1;
}

void xxh64Account(XXH64_state_t *s, size_t bulk)
{
    s->total_len += bulk;
}

#if defined(__x86_64__) || defined(__i386__)
/* xxhUpdate with the stripes in the vector. */
__attribute__((target("sse4.1"))) void xxh32UpdateSse41(void *state, const void *data, size_t length)
{
    if (data == nullptr || length == 0) {
        return;
    }
    auto *s = static_cast<XXH32_state_t *>(state);
    const auto *p = static_cast<const uint8_t *>(data);
    if (size_t bulk = xxhLead<XXH32_state_t, 16, XXH32_update>(s, p, length)) {
        if (bulk >= kXxh32VectorLimit) {
            xxhStripesScalar<XXH32_hash_t, xxh32Lane>(s->v, p, p + bulk);
        } else {
            __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s->v));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(s->v), xxh32StripesVector(lanes, p, p + bulk));
        }
        p += bulk;
        xxh32Account(s, bulk);
        length -= bulk;
    }
    if (length > 0) {
        XXH32_update(s, p, length);
    }
}
#endif

/* The 32-bit streaming update, picked on the first call (the vector one when
 * SSE4.1 is usable) and stored. */
using UpdateProc = void (*)(void *, const void *, size_t);
void xxh32UpdateFirst(void *state, const void *data, size_t length);
std::atomic<UpdateProc> xxh32UpdateEntry{xxh32UpdateFirst};

void xxh32UpdateFirst(void *state, const void *data, size_t length)
{
    UpdateProc proc = xxhUpdate<XXH32_state_t, XXH32_hash_t, 16, xxh32Lane, XXH32_update, xxh32Account>;
#if defined(__x86_64__) || defined(__i386__)
    if (jhash_sse41Usable()) {
        proc = xxh32UpdateSse41;
    }
#endif
    xxh32UpdateEntry.store(proc, std::memory_order_relaxed);
    proc(state, data, length);
}

void xxh32UpdateRow(const JovHashAlgorithm *, void *state, const void *data, size_t length)
{
    xxh32UpdateEntry.load(std::memory_order_relaxed)(state, data, length);
}
size_t xxh32FinalRow(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    return JovHashDigest_setU32(out, state == nullptr ? 0 : XXH32_digest(static_cast<XXH32_state_t *>(state)));
}

void *xxh64InitRow(const JovHashAlgorithm *, void *state, size_t capacity)
{
    if (state == nullptr || capacity < XXH64_RECORD + 8) {
        return nullptr;
    }
    storeState<uint64_t>(static_cast<uint8_t *>(state) + XXH64_RECORD, 0);
    xxh64Start(static_cast<XXH64_state_t *>(state), 0);
    return state;
}
void xxh64ResetRow(const JovHashAlgorithm *, void *state)
{
    xxh64Start(static_cast<XXH64_state_t *>(state), loadState<uint64_t>(static_cast<uint8_t *>(state) + XXH64_RECORD));
}
void xxh64UpdateRow(const JovHashAlgorithm *, void *state, const void *data, size_t length)
{
    xxhUpdate<XXH64_state_t, XXH64_hash_t, 32, xxh64Lane, XXH64_update, xxh64Account>(state, data, length);
}
size_t xxh64FinalRow(const JovHashAlgorithm *, void *state, JovHashDigest *out)
{
    return JovHashDigest_setU64(out, state == nullptr ? 0 : XXH64_digest(static_cast<XXH64_state_t *>(state)));
}

/* ---- message digests ----
 * A digest row's final writes only into a byte record with room for the
 * whole digest; otherwise it writes nothing and leaves the state. With no
 * state it writes the digest of the empty message. */

template <typename State, void (*Reset)(const JovHashAlgorithm *, void *),
          void (*Update)(State *, const uint8_t *, size_t), void (*Finish)(const JovHashAlgorithm *, State *, uint8_t *)>
struct DigestRow {
    static void reset(const JovHashAlgorithm *alg, void *state) { Reset(alg, state); }
    static void update(const JovHashAlgorithm *, void *state, const void *data, size_t length)
    {
        if (data != nullptr && length > 0) Update(static_cast<State *>(state), bytes(data), length);
    }
    static size_t final(const JovHashAlgorithm *alg, void *state, JovHashDigest *out)
    {
        size_t length = JovHashAlgorithm_getDigestLength(alg);
        uint8_t *dst = JovHashDigest_getU8(out, length);
        if (dst == nullptr) {
            return 0;
        }
        if (state == nullptr) {
            State empty;
            Reset(alg, &empty);
            Finish(alg, &empty, dst);
            jhash_wipe(&empty, sizeof empty);
        } else {
            Finish(alg, static_cast<State *>(state), dst);
        }
        return length;
    }
};

void md4Reset(const JovHashAlgorithm *, void *s) { jhash_md4Init(static_cast<JhashMd4State *>(s)); }
void md4Finish(const JovHashAlgorithm *, JhashMd4State *s, uint8_t *out) { jhash_md4Final(s, out); }
void md5Reset(const JovHashAlgorithm *, void *s) { jhash_md5Init(static_cast<JhashMd5State *>(s)); }
void md5Finish(const JovHashAlgorithm *, JhashMd5State *s, uint8_t *out) { jhash_md5Final(s, out); }
void sha1Reset(const JovHashAlgorithm *, void *s) { jhash_sha1Init(static_cast<JhashSha1State *>(s)); }
void sha1Finish(const JovHashAlgorithm *, JhashSha1State *s, uint8_t *out) { jhash_sha1Final(s, out); }
void sha256Reset(const JovHashAlgorithm *alg, void *s) { jhash_sha256Init(static_cast<JhashSha256State *>(s), alg->digestBits); }
void sha256Finish(const JovHashAlgorithm *alg, JhashSha256State *s, uint8_t *out)
{
    jhash_sha256Final(s, out, alg->digestBits / 8);
}
/* One reset for sha512, sha512-224 and sha512-256 (chosen by the digest
 * bits); SHA-384 has its own initial values. */
void sha512Reset(const JovHashAlgorithm *alg, void *s)
{
    jhash_sha512Init(static_cast<JhashSha512State *>(s), alg->digestBits == 384 ? 512 : alg->digestBits);
}
void sha384Reset(const JovHashAlgorithm *, void *s) { jhash_sha512Init(static_cast<JhashSha512State *>(s), 384); }
void sha512Finish(const JovHashAlgorithm *alg, JhashSha512State *s, uint8_t *out)
{
    jhash_sha512Final(s, out, alg->digestBits / 8);
}
void sha3Reset(const JovHashAlgorithm *alg, void *s) { jhash_sha3Init(static_cast<JhashSha3State *>(s), alg->digestBits, false); }
void keccakReset(const JovHashAlgorithm *alg, void *s) { jhash_sha3Init(static_cast<JhashSha3State *>(s), alg->digestBits, true); }
void sha3Finish(const JovHashAlgorithm *alg, JhashSha3State *s, uint8_t *out) { jhash_sha3Final(s, out, alg->digestBits / 8); }

using MD4 = DigestRow<JhashMd4State, md4Reset, jhash_md4Update, md4Finish>;
using MD5 = DigestRow<JhashMd5State, md5Reset, jhash_md5Update, md5Finish>;
using SHA1 = DigestRow<JhashSha1State, sha1Reset, jhash_sha1Update, sha1Finish>;
using SHA256 = DigestRow<JhashSha256State, sha256Reset, jhash_sha256Update, sha256Finish>;
using SHA512 = DigestRow<JhashSha512State, sha512Reset, jhash_sha512Update, sha512Finish>;
using SHA384 = DigestRow<JhashSha512State, sha384Reset, jhash_sha512Update, sha512Finish>;
using SHA3 = DigestRow<JhashSha3State, sha3Reset, jhash_sha3Update, sha3Finish>;
using Keccak = DigestRow<JhashSha3State, keccakReset, jhash_sha3Update, sha3Finish>;

#define WORD_ROW(R, FINAL, RB, DB, SB)                                                            \
    {nullptr, R::reset, R::update, FINAL, nullptr, nullptr, RB, DB, 0, SB}
#define DIGEST_ROW(R, DB, BB, SB) {nullptr, R::reset, R::update, R::final, nullptr, nullptr, 0, DB, BB, SB}

const JovHashAlgorithm kSysV = WORD_ROW(SysV, (wordFinal<uint16_t, 0, identity16>), 16, 16, 2);
const JovHashAlgorithm kBSD = WORD_ROW(BSD, (wordFinal<uint16_t, 0, identity16>), 16, 16, 2);
const JovHashAlgorithm kAdler32 = WORD_ROW(Adler, (wordFinal<uint32_t, 1, identity32>), 32, 32, 4);
const JovHashAlgorithm kTcl = WORD_ROW(Tcl, (wordFinal<uint32_t, 0, identity32>), 32, 32, 4);
const JovHashAlgorithm kOneAtATime = WORD_ROW(OneAtATime, (wordFinal<uint32_t, 0, jhash_oneAtATimeFinal>), 32, 32, 4);
const JovHashAlgorithm kJenkins = {nullptr, jenkinsReset, jenkinsUpdateRow, jenkinsFinalRow, nullptr, nullptr, 32, 32, 0, 32};
const JovHashAlgorithm kLookup3 = {nullptr, lookup3Reset, lookup3UpdateRow, lookup3FinalRow, lookup3DigestRow, nullptr, 32, 32, 0, 28};
const JovHashAlgorithm kLookup3x2 = {nullptr, lookup3Reset, lookup3UpdateRow, lookup3x2FinalRow, lookup3x2DigestRow, nullptr, 32, 64, 0, 28};
const JovHashAlgorithm kSpooky = {nullptr, spookyReset, spookyUpdateRow, spookyFinalRow<SPOOKY_128>, spookyDigestRow<SPOOKY_128>, nullptr, 64, 128, 0, 304};
const JovHashAlgorithm kSpooky64 = {nullptr, spookyReset, spookyUpdateRow, spookyFinalRow<SPOOKY_64>, spookyDigestRow<SPOOKY_64>, nullptr, 64, 64, 0, 304};
const JovHashAlgorithm kSpooky32 = {nullptr, spookyReset, spookyUpdateRow, spookyFinalRow<SPOOKY_32>, spookyDigestRow<SPOOKY_32>, nullptr, 32, 32, 0, 304};
const JovHashAlgorithm kCRC32 = {crcInitRow<JhashCrcPreset::Crc32>, crcResetRow, crcUpdateRow, crcFinalRow, nullptr, nullptr, 32, 32, 0, 32};
const JovHashAlgorithm kCRC32C = {crcInitRow<JhashCrcPreset::Crc32c>, crcResetRow, crcUpdateRow, crcFinalRow, nullptr, nullptr, 32, 32, 0, 32};
const JovHashAlgorithm kCRC16 = {crcInitRow<JhashCrcPreset::Crc16>, crcResetRow, crcUpdateRow, crcFinalRow, nullptr, nullptr, 16, 16, 0, 32};
const JovHashAlgorithm kCCITT = {crcInitRow<JhashCrcPreset::Ccitt>, crcResetRow, crcUpdateRow, crcFinalRow, nullptr, nullptr, 16, 16, 0, 32};
const JovHashAlgorithm kXModem = {crcInitRow<JhashCrcPreset::Xmodem>, crcResetRow, crcUpdateRow, crcFinalRow, nullptr, nullptr, 16, 16, 0, 32};
const JovHashAlgorithm kXXHash32 = {xxh32InitRow, xxh32ResetRow, xxh32UpdateRow, xxh32FinalRow, nullptr, nullptr, 32, 32, 0, 52};
const JovHashAlgorithm kXXHash64 = {xxh64InitRow, xxh64ResetRow, xxh64UpdateRow, xxh64FinalRow, nullptr, nullptr, 64, 64, 0, 96};
const JovHashAlgorithm kMD4 = DIGEST_ROW(MD4, 128, 512, 152);
const JovHashAlgorithm kMD5 = DIGEST_ROW(MD5, 128, 512, 96);
const JovHashAlgorithm kSHA1 = DIGEST_ROW(SHA1, 160, 512, 104);
const JovHashAlgorithm kSHA224 = DIGEST_ROW(SHA256, 224, 512, 112);
const JovHashAlgorithm kSHA256 = DIGEST_ROW(SHA256, 256, 512, 112);
const JovHashAlgorithm kSHA384 = DIGEST_ROW(SHA384, 384, 1024, 216);
const JovHashAlgorithm kSHA512 = DIGEST_ROW(SHA512, 512, 1024, 216);
const JovHashAlgorithm kSHA512p224 = DIGEST_ROW(SHA512, 224, 1024, 216);
const JovHashAlgorithm kSHA512p256 = DIGEST_ROW(SHA512, 256, 1024, 216);
const JovHashAlgorithm kSHA3p224 = DIGEST_ROW(SHA3, 224, 1152, 224);
const JovHashAlgorithm kSHA3p256 = DIGEST_ROW(SHA3, 256, 1088, 224);
const JovHashAlgorithm kSHA3p384 = DIGEST_ROW(SHA3, 384, 832, 224);
const JovHashAlgorithm kSHA3p512 = DIGEST_ROW(SHA3, 512, 576, 224);
const JovHashAlgorithm kKeccak224 = DIGEST_ROW(Keccak, 224, 0, 224);
const JovHashAlgorithm kKeccak256 = DIGEST_ROW(Keccak, 256, 0, 224);
const JovHashAlgorithm kKeccak384 = DIGEST_ROW(Keccak, 384, 0, 224);
const JovHashAlgorithm kKeccak512 = DIGEST_ROW(Keccak, 512, 0, 224);

} // namespace

/* ---- the exported families ----
 * Digest entries of rows without a one-shot routine hash through a fresh
 * state on the stack (sized for the row); the one-shot rows pass no state. */

#define FAMILY_COMMON(X, DESC)                                                                     \
    const JovHashAlgorithm *X##_algorithm(void) { return &DESC; }                                  \
    void *X##_init(void *state, size_t capacity) { return JovHashAlgorithm_init(&DESC, state, capacity); } \
    void *X##_reset(void *state)                                                                   \
    {                                                                                              \
        JovHashAlgorithm_reset(&DESC, state);                                                      \
        return state;                                                                              \
    }                                                                                              \
    void X##_append(void *state, const void *data, size_t length)                                  \
    {                                                                                              \
        JovHashAlgorithm_update(&DESC, state, data, length);                                       \
    }

#define FAMILY_INT(X, DESC, T, W, STATE)                                                           \
    FAMILY_COMMON(X, DESC)                                                                         \
    T X##_final(void *state) { return JovHashAlgorithm_final##W(&DESC, state); }                   \
    T X##_digest(const void *data, size_t length)                                                  \
    {                                                                                              \
        alignas(16) uint8_t state[STATE];                                                          \
        JovHashAlgorithm_init(&DESC, state, sizeof state);                                         \
        return JovHashAlgorithm_digest##W(&DESC, state, data, length);                             \
    }

#define FAMILY_ONESHOT(X, DESC, T, W)                                                              \
    FAMILY_COMMON(X, DESC)                                                                         \
    T X##_final(void *state) { return JovHashAlgorithm_final##W(&DESC, state); }                   \
    T X##_digest(const void *data, size_t length) { return JovHashAlgorithm_digest##W(&DESC, nullptr, data, length); }

#define FAMILY_BYTES(X, DESC, STATE)                                                               \
    FAMILY_COMMON(X, DESC)                                                                         \
    size_t X##_final(void *state, void *out, size_t n) { return JovHashAlgorithm_finaln(&DESC, state, out, n); } \
    size_t X##_digest(const void *data, size_t length, void *out, size_t n)                        \
    {                                                                                              \
        alignas(16) uint8_t state[STATE];                                                          \
        JovHashAlgorithm_init(&DESC, state, sizeof state);                                         \
        size_t result = JovHashAlgorithm_digestn(&DESC, state, data, length, out, n);              \
        jhash_wipe(state, sizeof state);                                                                 \
        return result;                                                                             \
    }

extern "C" {

FAMILY_INT(JovHashSysV, kSysV, uint16_t, 16, 4)
FAMILY_INT(JovHashBSD, kBSD, uint16_t, 16, 4)
FAMILY_INT(JovHashAdler32, kAdler32, uint32_t, 32, 4)
FAMILY_INT(JovHashTcl, kTcl, uint32_t, 32, 4)
FAMILY_INT(JovHashOneAtATime, kOneAtATime, uint32_t, 32, 4)
FAMILY_INT(JovHashJenkins, kJenkins, uint32_t, 32, 32)
FAMILY_ONESHOT(JovHashLookup3, kLookup3, uint32_t, 32)
FAMILY_COMMON(JovHashLookup3x2, kLookup3x2)
uint32_t JovHashLookup3x2_final(void *state, uint32_t *second)
{
    return JovHashAlgorithm_final32x(&kLookup3x2, state, second);
}
uint32_t JovHashLookup3x2_digest(const void *data, size_t length, uint32_t *second)
{
    return JovHashAlgorithm_digest32x(&kLookup3x2, nullptr, data, length, second);
}
FAMILY_COMMON(JovHashSpooky, kSpooky)
uint64_t JovHashSpooky_final(void *state, uint64_t *first, uint64_t *second)
{
    return JovHashAlgorithm_final128(&kSpooky, state, first, second);
}
uint64_t JovHashSpooky_digest(const void *data, size_t length, uint64_t *first, uint64_t *second)
{
    return JovHashAlgorithm_digest128(&kSpooky, nullptr, data, length, first, second);
}
FAMILY_ONESHOT(JovHashSpooky64, kSpooky64, uint64_t, 64)
FAMILY_ONESHOT(JovHashSpooky32, kSpooky32, uint32_t, 32)
FAMILY_INT(JovHashCRC32, kCRC32, uint32_t, 32, 32)
FAMILY_INT(JovHashCRC32C, kCRC32C, uint32_t, 32, 32)
FAMILY_INT(JovHashCRC16, kCRC16, uint16_t, 16, 32)
FAMILY_INT(JovHashCCITT, kCCITT, uint16_t, 16, 32)
FAMILY_INT(JovHashXModem, kXModem, uint16_t, 16, 32)
/* The xxHash one-shot entries (seed 0, as a fresh state) call a single-call
 * routine (the library's, or for xxHash-32 the vector one): the same value
 * without the streaming record's reset, buffering and digest steps. The rows
 * keep no one-shot routine. */
#define FAMILY_XXHASH(X, DESC, T, W, ONESHOT)                                                     \
    FAMILY_COMMON(X, DESC)                                                                         \
    T X##_final(void *state) { return JovHashAlgorithm_final##W(&DESC, state); }                   \
    T X##_digest(const void *data, size_t length) { return ONESHOT(data, data != nullptr ? length : 0, 0); }
FAMILY_XXHASH(JovHashXXHash32, kXXHash32, uint32_t, 32, xxh32Oneshot)
FAMILY_XXHASH(JovHashXXHash64, kXXHash64, uint64_t, 64, XXH64)
FAMILY_BYTES(JovHashMD4, kMD4, 152)
FAMILY_BYTES(JovHashMD5, kMD5, 96)
FAMILY_BYTES(JovHashSHA1, kSHA1, 104)
FAMILY_BYTES(JovHashSHA224, kSHA224, 112)
FAMILY_BYTES(JovHashSHA256, kSHA256, 112)
FAMILY_BYTES(JovHashSHA384, kSHA384, 216)
FAMILY_BYTES(JovHashSHA512, kSHA512, 216)
FAMILY_BYTES(JovHashSHA512p224, kSHA512p224, 216)
FAMILY_BYTES(JovHashSHA512p256, kSHA512p256, 216)
FAMILY_BYTES(JovHashSHA3p224, kSHA3p224, 224)
FAMILY_BYTES(JovHashSHA3p256, kSHA3p256, 224)
FAMILY_BYTES(JovHashSHA3p384, kSHA3p384, 224)
FAMILY_BYTES(JovHashSHA3p512, kSHA3p512, 224)
FAMILY_BYTES(JovHashKeccak224, kKeccak224, 224)
FAMILY_BYTES(JovHashKeccak256, kKeccak256, 224)
FAMILY_BYTES(JovHashKeccak384, kKeccak384, 224)
FAMILY_BYTES(JovHashKeccak512, kKeccak512, 224)

/* ---- extra Spooky entries ---- */

void JovHashSpooky_seed(void *state, uint64_t seed1, uint64_t seed2)
{
    if (state != nullptr) {
        JhashSpookyState *s = static_cast<JhashSpookyState *>(state);
        s->state[0] = seed1;
        s->state[1] = seed2;
        s->length = 0;
        s->remainder = 0;
    }
}

void JovHashSpooky_hash(const void *data, size_t length, uint64_t seed1, uint64_t seed2, uint64_t *hash1,
                        uint64_t *hash2)
{
    uint64_t h1 = seed1, h2 = seed2;
    jhash_spookyHash128(bytes(data), data == nullptr ? 0 : length, &h1, &h2);
    if (hash1 != nullptr) *hash1 = h1;
    if (hash2 != nullptr) *hash2 = h2;
}

/* ---- the SHA-instruction dispatch layer ---- */

int JovHashSHA1_acceleratorBuilt(void)
{
#if defined(__x86_64__) || defined(__i386__)
    return 1;
#else
    return 0;
#endif
}

int JovHashSHA256_acceleratorBuilt(void)
{
    return JovHashSHA1_acceleratorBuilt();
}

int JovHashSHA512_acceleratorBuilt(void)
{
    return 0;
}

/* The block entries compress into the chaining value at the start of a
 * SHA-1 or SHA-256 state. On a processor without the SHA extensions they
 * take the portable routine (same result) instead of faulting. */
int JovHashSHA1_niBlocks(void *state, const void *data, size_t byteCount)
{
    if (state == nullptr || data == nullptr) return 0;
    uint32_t *h = static_cast<uint32_t *>(state);
    if (jhash_shaInstructionsUsable()) {
        jhash_sha1NiBlocks(h, bytes(data), byteCount / 64);
    } else {
        jhash_sha1Blocks(h, bytes(data), byteCount / 64);
    }
    return int(byteCount / 64);
}

int JovHashSHA256_niBlocks(void *state, const void *data, size_t byteCount)
{
    if (state == nullptr || data == nullptr) return 0;
    uint32_t *h = static_cast<uint32_t *>(state);
    if (jhash_shaInstructionsUsable()) {
        jhash_sha256NiBlocks(h, bytes(data), byteCount / 64);
    } else {
        jhash_sha256Blocks(h, bytes(data), byteCount / 64);
    }
    return int(byteCount / 64);
}

int JovHashSHA1_acceleratedBlocks(void *state, const void *data, size_t length)
{
    return length < 64 ? 0 : JovHashSHA1_niBlocks(state, data, length & ~size_t(63));
}

int JovHashSHA256_acceleratedBlocks(void *state, const void *data, size_t length)
{
    return length < 64 ? 0 : JovHashSHA256_niBlocks(state, data, length & ~size_t(63));
}

int JovHashSHA512_acceleratedBlocks(void *, const void *, size_t)
{
    return 0;
}

} // extern "C"
