/*
 * hash_sha512_vec.h -- the vector-schedule SHA-512 block routines, included
 * twice by hash_sha512.cpp: once built for AVX2 and once for AVX-512VL (whose
 * 64-bit rotate and three-way logic shorten the message schedule). The
 * includer defines S512_NS (the namespace), S512_TARGET (the function target
 * attribute), S512_EVEX (1 for the AVX-512VL build), the round macro
 * S512_ROUND, the constants K (and K2, each pair twice, for two-block
 * vectors) and the working-variable additions; nothing here is used outside
 * that file.
 */

namespace S512_NS {

#define S512_INLINE S512_TARGET inline __attribute__((always_inline))

/* The small sigmas of two message words per 128-bit lane. */
#if S512_EVEX
S512_INLINE __m128i sigma0(__m128i x)
{
    return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 1), _mm_ror_epi64(x, 8), _mm_srli_epi64(x, 7), 0x96);
}
S512_INLINE __m128i sigma1(__m128i x)
{
    return _mm_ternarylogic_epi64(_mm_ror_epi64(x, 19), _mm_ror_epi64(x, 61), _mm_srli_epi64(x, 6), 0x96);
}
S512_INLINE __m256i sigma0(__m256i x)
{
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8), _mm256_srli_epi64(x, 7), 0x96);
}
S512_INLINE __m256i sigma1(__m256i x)
{
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61), _mm256_srli_epi64(x, 6), 0x96);
}
#else
template <int N>
S512_INLINE __m128i rotr(__m128i x)
{
    return _mm_or_si128(_mm_srli_epi64(x, N), _mm_slli_epi64(x, 64 - N));
}
template <int N>
S512_INLINE __m256i rotr(__m256i x)
{
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}
/* The rotate by 8 is a byte shuffle: one instruction instead of three. */
S512_INLINE __m128i sigma0(__m128i x)
{
    const __m128i ror8 = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm_xor_si128(_mm_xor_si128(rotr<1>(x), _mm_shuffle_epi8(x, ror8)), _mm_srli_epi64(x, 7));
}
S512_INLINE __m128i sigma1(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(rotr<19>(x), rotr<61>(x)), _mm_srli_epi64(x, 6));
}
S512_INLINE __m256i sigma0(__m256i x)
{
    const __m256i ror8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7,
                                          0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_xor_si256(_mm256_xor_si256(rotr<1>(x), _mm256_shuffle_epi8(x, ror8)), _mm256_srli_epi64(x, 7));
}
S512_INLINE __m256i sigma1(__m256i x)
{
    return _mm256_xor_si256(_mm256_xor_si256(rotr<19>(x), rotr<61>(x)), _mm256_srli_epi64(x, 6));
}
#endif

/* One block per vector: two words per register, x[i] = W[2i], W[2i+1]. */
struct One {
    using V = __m128i;
    static constexpr int Blocks = 1;
    static S512_INLINE V load(const uint8_t *p, int i)
    {
        const __m128i swap = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), swap);
    }
    static S512_INLINE V plusK(V x, const uint64_t *k)
    {
        return _mm_add_epi64(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(k)));
    }
    static const uint64_t *constants() { return K; }
    static S512_INLINE void store(uint64_t *p, V v) { _mm_store_si128(reinterpret_cast<__m128i *>(p), v); }
    static S512_INLINE V next(V x0, V x1, V x4, V x5, V x7)
    {
        /* W[t+16..17] = W[t..t+1] + s0(W[t+1..t+2]) + W[t+9..t+10] + s1(W[t+14..t+15]),
         * s1 of the words just computed added last: the schedule's own
         * dependency chain, step to step, stays short. */
        __m128i early = _mm_add_epi64(_mm_add_epi64(x0, _mm_alignr_epi8(x5, x4, 8)), sigma0(_mm_alignr_epi8(x1, x0, 8)));
        return _mm_add_epi64(early, sigma1(x7));
    }
};

/* Two blocks per vector: the low lane holds the first block's pair of
 * words, the high lane the second block's. */
struct Two {
    using V = __m256i;
    static constexpr int Blocks = 2;
    static S512_INLINE V load(const uint8_t *p, int i)
    {
        const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                              1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 128 + 16 * i)), 1);
        return _mm256_shuffle_epi8(v, swap);
    }
    /* k points into K2, where each pair of constants stands twice. */
    static S512_INLINE V plusK(V x, const uint64_t *k)
    {
        return _mm256_add_epi64(x, _mm256_load_si256(reinterpret_cast<const __m256i *>(k)));
    }
    static const uint64_t *constants() { return K2.v; }
    static S512_INLINE void store(uint64_t *p, V v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }
    static S512_INLINE V next(V x0, V x1, V x4, V x5, V x7)
    {
        __m256i early =
            _mm256_add_epi64(_mm256_add_epi64(x0, _mm256_alignr_epi8(x5, x4, 8)), sigma0(_mm256_alignr_epi8(x1, x0, 8)));
        return _mm256_add_epi64(early, sigma1(x7));
    }
};

/* Rounds of the first block of a group (one or two blocks) with the whole
 * group's message schedule interleaved: the vector units compute W + K of
 * words fourteen or more rounds ahead of their use while the integer units
 * run the rounds. W + K of every
 * block of the group lands in wk, pair t/2 at wk + 2 * Blocks * (t/2), block
 * j's two words at offset 2j; the first block reads its own words from there.
 * The rounds run as loops of sixteen and eight with stepping pointers, not
 * unrolled: the code then stays in the decoded-instruction cache, which an
 * unrolled pair of blocks overflows (the decoders are the narrower path). */
template <class G>
S512_INLINE void firstBlock(uint64_t h[8], const uint8_t *data, uint64_t *wk)
{
    constexpr int B = G::Blocks;
    typename G::V x[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        x[i] = G::load(data, i);
        G::store(wk + 2 * B * i, G::plusK(x[i], G::constants() + 2 * B * i));
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    uint64_t bc = b ^ c, ab;
    uint64_t *w = wk;
    const uint64_t *k = G::constants() + 16 * B, *kEnd = G::constants() + 80 * B;
#define S512_W(t) w[((t) >> 1) * 2 * B + ((t) & 1)]
#define S512_NEXT(i, t)                                                                                          \
    do {                                                                                                          \
        x[i] = G::next(x[i], x[((i) + 1) & 7], x[((i) + 4) & 7], x[((i) + 5) & 7], x[((i) + 7) & 7]);              \
        G::store(w + B * ((t) + 16), G::plusK(x[i], k + B * (t)));                                                  \
    } while (0)
#pragma GCC unroll 1
    for (; k != kEnd; k += 16 * B, w += 16 * B) {
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(0), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(1), ab, bc);
        S512_NEXT(0, 0);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(2), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(3), ab, bc);
        S512_NEXT(1, 2);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(4), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(5), ab, bc);
        S512_NEXT(2, 4);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(6), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(7), ab, bc);
        S512_NEXT(3, 6);
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(8), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(9), ab, bc);
        S512_NEXT(4, 8);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(10), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(11), ab, bc);
        S512_NEXT(5, 10);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(12), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(13), ab, bc);
        S512_NEXT(6, 12);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(14), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(15), ab, bc);
        S512_NEXT(7, 14);
    }
#pragma GCC unroll 1
    for (; w != wk + 80 * B; w += 8 * B) {
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(0), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(1), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(2), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(3), ab, bc);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(4), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(5), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(6), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(7), ab, bc);
    }
#undef S512_NEXT
#undef S512_W
    jhash_sha2AddBlock(h, a, b, c, d, e, f, g, hh);
}

/* The 80 rounds of block J (0 or 1) of a pair whose W + K a pass before
 * stored: word t at wk[(t/2) * 4 + 2J + (t & 1)]. Eight rounds a turn (the
 * roles come back). */
template <int J>
S512_INLINE void laterBlock(uint64_t h[8], const uint64_t *wk)
{
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    uint64_t bc = b ^ c, ab;
    const uint64_t *w = wk, *end = wk + 160;
#define S512_W(t) w[((t) >> 1) * 4 + 2 * J + ((t) & 1)]
#pragma GCC unroll 1
    for (; w != end; w += 16) {
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(0), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(1), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(2), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(3), ab, bc);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(4), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(5), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(6), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(7), ab, bc);
    }
#undef S512_W
    jhash_sha2AddBlock(h, a, b, c, d, e, f, g, hh);
}

/* count blocks one at a time, each with its own 128-bit schedule. */
S512_TARGET __attribute__((noinline)) void singleBlocks(uint64_t h[8], const uint8_t *data, size_t count)
{
    alignas(16) uint64_t wk[80];
    for (; count; count--, data += 128) {
        firstBlock<One>(h, data, wk);
    }
}

#if S512_EVEX
/* With the one-instruction rotates the schedule of one block costs the
 * vector units little enough to run block by block (measured no slower for
 * long runs and faster for short ones than pairs). */
S512_TARGET void blocks(uint64_t h[8], const uint8_t *data, size_t count)
{
    singleBlocks(h, data, count);
}
#else
/* The rounds of one block of a pair whose W + K an earlier pass stored
 * (w points at the block's word 0; word t at w[(t/2) * 4 + (t & 1)]), with a
 * half of the next pair's message schedule computed on the side: half 0
 * loads the next pair's sixteen words (from load) and computes its words
 * 16-47, half 1 its words 48-79, one step (two words of each block) every
 * four rounds of the last 64, into next (the same layout). With the vector
 * work spread over both blocks of a pair, instead of all of it beside the
 * rounds of the first, long runs measured about 8 percent faster. The
 * schedule's eight registers stay in ring between the calls. Loops of
 * eight and 32 rounds keep the code in the decoded-instruction cache. */
S512_TARGET __attribute__((noinline)) void blockAhead(uint64_t h[8], const uint64_t *w, const uint8_t *load,
                                                      uint64_t *next, int half, __m256i ring[8])
{
    __m256i x[8];
    if (load) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            x[i] = Two::load(load, i);
            Two::store(next + 4 * i, Two::plusK(x[i], K2.v + 4 * i));
        }
    } else {
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            x[i] = ring[i];
        }
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    uint64_t bc = b ^ c, ab;
#define S512_W(t) w[((t) >> 1) * 4 + ((t) & 1)]
#define S512_STEP(i)                                                                                              \
    do {                                                                                                          \
        x[i] = Two::next(x[i], x[((i) + 1) & 7], x[((i) + 4) & 7], x[((i) + 5) & 7], x[((i) + 7) & 7]);            \
        Two::store(o + 4 * (i), Two::plusK(x[i], k + 4 * (i)));                                                   \
    } while (0)
    /* The ends hidden from the compiler, which would otherwise peel the
     * short loops and overflow the decoded-instruction cache. */
    const uint64_t *end = w + 32;
    __asm__("" : "+r"(end));
#pragma GCC unroll 1
    for (; w != end; w += 16) {
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(0), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(1), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(2), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(3), ab, bc);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(4), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(5), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(6), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(7), ab, bc);
    }
    /* Step s of the next pair computes its words 16 + 2s and 17 + 2s, at
     * next + 4 (8 + s). */
    uint64_t *o = next + 4 * (8 + 16 * half);
    const uint64_t *k = K2.v + 4 * (8 + 16 * half);
    end = w + 128;
    __asm__("" : "+r"(end));
#pragma GCC unroll 1
    for (; w != end; w += 64, o += 32, k += 32) {
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(0), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(1), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(2), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(3), ab, bc);
        S512_STEP(0);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(4), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(5), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(6), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(7), ab, bc);
        S512_STEP(1);
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(8), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(9), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(10), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(11), ab, bc);
        S512_STEP(2);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(12), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(13), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(14), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(15), ab, bc);
        S512_STEP(3);
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(16), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(17), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(18), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(19), ab, bc);
        S512_STEP(4);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(20), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(21), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(22), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(23), ab, bc);
        S512_STEP(5);
        S512_ROUND(a, b, c, d, e, f, g, hh, S512_W(24), bc, ab);
        S512_ROUND(hh, a, b, c, d, e, f, g, S512_W(25), ab, bc);
        S512_ROUND(g, hh, a, b, c, d, e, f, S512_W(26), bc, ab);
        S512_ROUND(f, g, hh, a, b, c, d, e, S512_W(27), ab, bc);
        S512_STEP(6);
        S512_ROUND(e, f, g, hh, a, b, c, d, S512_W(28), bc, ab);
        S512_ROUND(d, e, f, g, hh, a, b, c, S512_W(29), ab, bc);
        S512_ROUND(c, d, e, f, g, hh, a, b, S512_W(30), bc, ab);
        S512_ROUND(b, c, d, e, f, g, hh, a, S512_W(31), ab, bc);
        S512_STEP(7);
    }
#undef S512_STEP
#undef S512_W
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        ring[i] = x[i];
    }
    jhash_sha2AddBlock(h, a, b, c, d, e, f, g, hh);
}

/* The whole schedule of a pair into wk, no rounds: the start of a run of
 * pairs, whose later schedules the rounds of the pair before compute. */
S512_INLINE void schedulePair(const uint8_t *data, uint64_t *wk, __m256i x[8])
{
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
        x[i] = Two::load(data, i);
        Two::store(wk + 4 * i, Two::plusK(x[i], K2.v + 4 * i));
    }
    uint64_t *o = wk + 32;
    const uint64_t *k = K2.v + 32;
#pragma GCC unroll 1
    for (int s = 0; s < 32; s += 8, o += 32, k += 32) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; i++) {
            x[i] = Two::next(x[i], x[(i + 1) & 7], x[(i + 4) & 7], x[(i + 5) & 7], x[(i + 7) & 7]);
            Two::store(o + 4 * i, Two::plusK(x[i], k + 4 * i));
        }
    }
}

/* Pairs of blocks (count even, at least 2): the schedule of the first pair
 * alone, then each pair's rounds with the next pair's schedule beside them,
 * the last pair's rounds alone. */
S512_TARGET __attribute__((noinline)) void pairsAhead(uint64_t h[8], const uint8_t *data, size_t count)
{
    alignas(32) uint64_t wk[2][160];
    __m256i x[8];
    schedulePair(data, wk[0], x);
    int cur = 0;
    for (; count > 2; count -= 2, data += 256, cur ^= 1) {
        blockAhead(h, wk[cur], data + 256, wk[cur ^ 1], 0, x);
        blockAhead(h, wk[cur] + 2, nullptr, wk[cur ^ 1], 1, x);
    }
    laterBlock<0>(h, wk[cur]);
    laterBlock<1>(h, wk[cur]);
}

S512_TARGET __attribute__((noinline)) void pairOfBlocks(uint64_t h[8], const uint8_t *data, uint64_t *wk)
{
    firstBlock<Two>(h, data, wk);
}

/* Blocks two at a time (the schedule of both in 256-bit vectors), a last
 * odd block with the 128-bit schedule. Runs of sixteen blocks or more take
 * each pair's schedule from the rounds of the pair before; shorter ones
 * compute it in the rounds of the pair's first block (the rounds of the
 * second without vector work), leaving out the schedule pass before the
 * first rounds. */
S512_TARGET void blocks(uint64_t h[8], const uint8_t *data, size_t count)
{
    if (count >= 16) {
        pairsAhead(h, data, count & ~size_t(1));
        data += 128 * (count & ~size_t(1));
        count &= 1;
    }
    alignas(32) uint64_t wk[160];
    for (; count >= 2; count -= 2, data += 256) {
        pairOfBlocks(h, data, wk);
        laterBlock<1>(h, wk);
    }
    if (count) {
        singleBlocks(h, data, 1);
    }
}
#endif

#undef S512_INLINE

} // namespace S512_NS
