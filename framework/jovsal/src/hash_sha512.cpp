/*
 * hash_sha512.cpp -- SHA-384, SHA-512, SHA-512/224 and SHA-512/256
 * (FIPS 180-4): the portable block routine (the SHA-2 template of
 * hash_sha2.h), a BMI2 build of it, the vector-schedule paths of
 * hash_sha512_vec.h (the message schedule in vector registers between
 * integer rounds written in assembly: an AVX-512VL build block by block and
 * an AVX2 build two blocks at a time, on long runs each pair's rounds
 * computing the next pair's schedule, chosen at run time) and the streaming
 * state.
 */
#include "hash_sha2.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

/* K with each pair of constants twice, for vectors holding a pair of words
 * of two blocks. */
struct PairedConstants {
    alignas(32) uint64_t v[160];
};
constexpr PairedConstants pairConstants()
{
    PairedConstants p{};
    for (int i = 0; i < 160; i++) {
        p.v[i] = K[(i / 4) * 2 + (i & 1)];
    }
    return p;
}
constexpr PairedConstants K2 = pairConstants();

constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                  0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                  0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
constexpr uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                  0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                  0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
constexpr uint64_t kInit512t224[8] = {0x8C3D37C819544DA2ULL, 0x73E1996689DCD4D6ULL, 0x1DFAB7AE32FF9C82ULL,
                                      0x679DD514582F9FCFULL, 0x0F6D2B697BD44DA8ULL, 0x77E36F7304C48942ULL,
                                      0x3F9D85A86A1D36C8ULL, 0x1112E6AD91D692A1ULL};
constexpr uint64_t kInit512t256[8] = {0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL,
                                      0x963877195940EABDULL, 0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL,
                                      0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL};

void blocksPortable(uint64_t h[8], const uint8_t *data, size_t count)
{
    jhash_sha2Blocks<JhashSha512Traits>(h, data, count, K);
}

#if defined(__x86_64__)
/* The same rounds built for BMI2, whose three-operand rotate (RORX) leaves
 * the flags alone and shortens the round's dependency chains. */
__attribute__((target("bmi2"))) void blocksBmi2(uint64_t h[8], const uint8_t *data, size_t count)
{
    jhash_sha2Blocks<JhashSha512Traits>(h, data, count, K);
}
#endif

#if defined(__x86_64__)
/* One round in the integer units, roles passed as arguments so the working
 * variables rotate without moves. X holds b ^ c on entry (and is used up); Y
 * receives a ^ b, the next round's b ^ c. The forms keep each of the round's
 * two dependency chains at four additions/logic steps per round:
 *   e' = d + h + W + (e & f) + (~e & g) + S1(e)   (Sigma1 added last)
 *   a' = e' - d + (b & c) + (a & (b ^ c)) + S0(a) (Maj as two disjoint terms)
 * where b & c is b & ~(b ^ c), one ANDN. W is the round's W + K in memory.
 * Needs BMI1 (ANDN) and BMI2 (RORX). */
#define S512_ROUND(a, b, c, d, e, f, g, h, W, X, Y)                                                                    \
    do {                                                                                                               \
        uint64_t t0, t1;                                                                                               \
        __asm__("andnq %[rb], %[rx], %[t1]\n\t"                                                                        \
                "subq %[rd], %[t1]\n\t"                                                                                \
                "andq %[ra], %[rx]\n\t"                                                                                \
                "addq %[rx], %[t1]\n\t"                                                                                \
                "movq %[ra], %[ry]\n\t"                                                                                \
                "xorq %[rb], %[ry]\n\t"                                                                                \
                "addq %[rh], %[rd]\n\t"                                                                                \
                "addq %[w], %[rd]\n\t"                                                                                 \
                "andnq %[rg], %[re], %[t0]\n\t"                                                                        \
                "addq %[t0], %[rd]\n\t"                                                                                \
                "movq %[rf], %[t0]\n\t"                                                                                \
                "andq %[re], %[t0]\n\t"                                                                                \
                "addq %[t0], %[rd]\n\t"                                                                                \
                "rorxq $14, %[re], %[t0]\n\t"                                                                          \
                "rorxq $18, %[re], %[rh]\n\t"                                                                          \
                "xorq %[rh], %[t0]\n\t"                                                                                \
                "rorxq $41, %[re], %[rh]\n\t"                                                                          \
                "xorq %[rh], %[t0]\n\t"                                                                                \
                "addq %[t0], %[rd]\n\t"                                                                                \
                "addq %[rd], %[t1]\n\t"                                                                                \
                "rorxq $28, %[ra], %[t0]\n\t"                                                                          \
                "rorxq $34, %[ra], %[rh]\n\t"                                                                          \
                "xorq %[rh], %[t0]\n\t"                                                                                \
                "rorxq $39, %[ra], %[rh]\n\t"                                                                          \
                "xorq %[t0], %[rh]\n\t"                                                                                \
                "addq %[t1], %[rh]"                                                                                    \
                : [rh] "+&r"(h), [rd] "+&r"(d), [rx] "+&r"(X), [ry] "=&r"(Y), [t0] "=&r"(t0), [t1] "=&r"(t1)           \
                : [ra] "r"(a), [rb] "r"(b), [re] "r"(e), [rf] "r"(f), [rg] "r"(g), [w] "m"(W)                          \
                : "cc");                                                                                               \
    } while (0)

/* The vector-schedule routines: an AVX2 build and an AVX-512VL build. */
#define S512_NS avx2
#define S512_TARGET __attribute__((target("avx2,bmi,bmi2")))
#define S512_EVEX 0
#include "hash_sha512_vec.h"
#undef S512_NS
#undef S512_TARGET
#undef S512_EVEX

#define S512_NS avx512
#define S512_TARGET __attribute__((target("avx2,bmi,bmi2,avx512f,avx512vl")))
#define S512_EVEX 1
#include "hash_sha512_vec.h"
#undef S512_NS
#undef S512_TARGET
#undef S512_EVEX
#undef S512_ROUND
#endif

/* The block routine of each path, best first; the portable one is always
 * usable. */
enum class Sha512Path { Portable, Bmi2, Avx2, Avx512 };

bool usable(Sha512Path path)
{
    switch (path) {
    case Sha512Path::Portable:
        return true;
#if defined(__x86_64__)
    case Sha512Path::Bmi2:
        return jhash_bmi2Usable();
    case Sha512Path::Avx2:
        return jhash_avx2Usable() && jhash_bmi2Usable();
    case Sha512Path::Avx512:
        return jhash_avx512Usable() && jhash_avx2Usable() && jhash_bmi2Usable();
#endif
    default:
        return false;
    }
}

void runPath(Sha512Path path, uint64_t h[8], const uint8_t *data, size_t count)
{
    switch (path) {
#if defined(__x86_64__)
    case Sha512Path::Avx512:
        avx512::blocks(h, data, count);
        return;
    case Sha512Path::Avx2:
        avx2::blocks(h, data, count);
        return;
    case Sha512Path::Bmi2:
        blocksBmi2(h, data, count);
        return;
#endif
    default:
        blocksPortable(h, data, count);
        return;
    }
}

Sha512Path bestPath()
{
    static constexpr Sha512Path order[] = {Sha512Path::Avx512, Sha512Path::Avx2, Sha512Path::Bmi2};
    for (Sha512Path p : order) {
        if (usable(p)) {
            return p;
        }
    }
    return Sha512Path::Portable;
}

void blocks(uint64_t h[8], const uint8_t *data, size_t count)
{
    static const Sha512Path path = bestPath();
    runPath(path, h, data, count);
}
} // namespace

bool jhash_sha512BlocksPath(int path, uint64_t h[8], const uint8_t *data, size_t count)
{
    if (path < 0 || path > int(Sha512Path::Avx512) || !usable(Sha512Path(path))) {
        return false;
    }
    runPath(Sha512Path(path), h, data, count);
    return true;
}

void jhash_sha512Init(JhashSha512State *s, int bits)
{
    memset(s, 0, sizeof(*s));
    const uint64_t *iv = bits == 224 ? kInit512t224 : bits == 256 ? kInit512t256 : bits == 384 ? kInit384 : kInit512;
    memcpy(s->h, iv, sizeof(kInit512));
    /* No instruction-set routine exists for this family: accel stays 0. */
}

void jhash_sha512Update(JhashSha512State *s, const uint8_t *p, size_t n)
{
    if (n == 0) {
        return;
    }
    size_t have = size_t(s->bytesLow & 127);
    uint64_t low = s->bytesLow + n;
    if (low < s->bytesLow) {
        s->bytesHigh++;
    }
    s->bytesLow = low;
    jhash_bufferBlocks<128>(s->buf, have, p, n, [s](const uint8_t *d, size_t c) { blocks(s->h, d, c); });
}

void jhash_sha512Final(JhashSha512State *s, uint8_t *out, size_t outLength)
{
    jhash_padBlock<128, 16>(s->buf, size_t(s->bytesLow & 127), [s](const uint8_t *d, size_t c) { blocks(s->h, d, c); });
    jhash_store64be(s->buf + 112, (s->bytesHigh << 3) | (s->bytesLow >> 61));
    jhash_store64be(s->buf + 120, s->bytesLow << 3);
    blocks(s->h, s->buf, 1);
    uint8_t full[64];
    for (int i = 0; i < 8; i++) {
        jhash_store64be(full + 8 * i, s->h[i]);
    }
    memcpy(out, full, outLength);
    jhash_wipe(full, sizeof(full));
    memset(s, 0, sizeof(*s));
}
