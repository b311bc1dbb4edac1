/*
 * scalekernel.cpp -- the vector kernels behind the whole-image scaling
 * path. Sums are integers throughout; the divisions go through floating
 * point only as an estimate that an integer remainder test corrects, so the
 * quotients are the truncated ones of the reference loops:
 *   - horizontal: the RGB row is widened to four 16-bit channels (the
 *     colour bytes, or their linear-light values), each destination pixel
 *     takes pmaddwd sums over its taps (weights <= 1024, values < 4096) and
 *     divides them by its total weight in double precision;
 *   - straight RGBA rows: each tap's colour premultiplied by its alpha and
 *     weighted in 32-bit lanes, the sums divided by the alpha-weighted total
 *     (and the alpha sum by the total) by one double division, which needs
 *     no correction: the quotient of integers below 2^52 rounds to a double
 *     that truncates to their integer quotient;
 *   - vertical: b S + a D stays below 2^24, so single precision holds it
 *     exactly and the quotient estimate is off by at most one.
 */
#include "scalekernel.h"

#include "imvara_internal.h"

#include <imvara/colormode.h>
#include <jovsal/mem.h>

#include <immintrin.h>
#include <string.h>

namespace imvara {

namespace {

/* The largest number of taps a plan may have, and of plan entries. */
constexpr int32_t kMaxTaps = 1 << 12;
constexpr uint64_t kMaxEntries = 1ull << 26;

/* The taps of destination pixel i as Imvara_resampleRow walks them: first
 * source pixel, count, first and last weight (middle ones weigh 1024). */
struct Span {
    int64_t first;
    int64_t count;
    uint32_t head, tail;
};

Span spanOf(const uint32_t *table, int32_t i, int32_t n, int32_t m)
{
    ResampleSpan r = resampleSpan(table, i, n, m);
    int64_t a = r.a, b = r.b;
    uint32_t fa = r.fa, fb = r.fb;
    if (b <= a) {
        return {a, 1, 1, 1};
    }
    if (fb == 0) {
        return {a, b - a, 1024 - fa, b - a > 1 ? 1024u : 1024 - fa};
    }
    return {a, b - a + 1, 1024 - fa, fb};
}

inline uint8_t fromLinear(int32_t w)
{
    return (uint8_t)(Imvara_fromLinearTable[w > 4095 ? 4095 : w] >> 4);
}

/* ---- widening the source row into four 16-bit channels ---- */

void widenPlain(uint16_t *out, const uint8_t *s, int32_t from, int32_t m)
{
    for (int32_t p = from; p < m; p++) {
        uint64_t v = (uint64_t)s[3 * p] | (uint64_t)s[3 * p + 1] << 16 | (uint64_t)s[3 * p + 2] << 32;
        memcpy(out + 4 * (size_t)p, &v, 8);
    }
}

/* L(v) of every byte, in the 16-bit lane of each of the three channels. */
struct LinearLanes {
    uint64_t lane[3][256];
    LinearLanes()
    {
        for (int v = 0; v < 256; v++) {
            for (int c = 0; c < 3; c++) {
                lane[c][v] = (uint64_t)Imvara_toLinearTable[v * 16] << (16 * c);
            }
        }
    }
};

const LinearLanes &linearLanes()
{
    static const LinearLanes lanes;
    return lanes;
}

void widenLinear(uint16_t *out, const uint8_t *s, int32_t m)
{
    const LinearLanes &L = linearLanes();
    for (int32_t p = 0; p < m; p++) {
        const uint8_t *q = s + 3 * (size_t)p;
        uint64_t v = L.lane[0][q[0]] | L.lane[1][q[1]] | L.lane[2][q[2]];
        memcpy(out + 4 * (size_t)p, &v, 8);
    }
}

/* Four RGB pixels (12 of 16 loaded bytes) into four 16-bit quads a step. */
__attribute__((target("avx2"))) void widenPlainAvx2(uint16_t *out, const uint8_t *s, int32_t m)
{
    const int8_t z = -1;
    const __m256i mask = _mm256_setr_epi8(0, z, 1, z, 2, z, z, z, 3, z, 4, z, 5, z, z, z, //
                                          6, z, 7, z, 8, z, z, z, 9, z, 10, z, 11, z, z, z);
    int32_t p = 0;
    for (; p + 6 <= m; p += 4) {
        __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)(s + 3 * (size_t)p)));
        _mm256_storeu_si256((__m256i *)(out + 4 * (size_t)p), _mm256_shuffle_epi8(v, mask));
    }
    widenPlain(out, s, p, m);
}

/* ---- the exact quotient of four non-negative 32-bit sums ---- */

/* floor(sum / total) per lane; total < 2^31, sums < 2^31. */
inline __m128i divideSSE2(__m128i sums, double total, double inverse)
{
    const __m128d W = _mm_set1_pd(total), R = _mm_set1_pd(inverse), one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    __m128i q[2];
    for (int half = 0; half < 2; half++) {
        __m128d d = _mm_cvtepi32_pd(half ? _mm_srli_si128(sums, 8) : sums);
        __m128d e = _mm_cvtepi32_pd(_mm_cvttpd_epi32(_mm_mul_pd(d, R)));
        __m128d r = _mm_sub_pd(d, _mm_mul_pd(e, W));
        e = _mm_add_pd(e, _mm_and_pd(_mm_cmpge_pd(r, W), one));
        e = _mm_sub_pd(e, _mm_and_pd(_mm_cmplt_pd(r, zero), one));
        q[half] = _mm_cvttpd_epi32(e);
    }
    return _mm_unpacklo_epi64(q[0], q[1]);
}

__attribute__((target("avx2"))) inline __m128i divideAvx2(__m128i sums, double total, double inverse)
{
    const __m256d W = _mm256_set1_pd(total), one = _mm256_set1_pd(1.0);
    __m256d d = _mm256_cvtepi32_pd(sums);
    __m256d e =
        _mm256_round_pd(_mm256_mul_pd(d, _mm256_set1_pd(inverse)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_sub_pd(d, _mm256_mul_pd(e, W));
    e = _mm256_add_pd(e, _mm256_and_pd(_mm256_cmp_pd(r, W, _CMP_GE_OQ), one));
    e = _mm256_sub_pd(e, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), one));
    return _mm256_cvttpd_epi32(e);
}

inline void storePixel(uint8_t *d, __m128i q, bool linear)
{
    alignas(16) int32_t v[4];
    _mm_store_si128((__m128i *)v, q);
    for (int c = 0; c < 3; c++) {
        d[c] = linear ? fromLinear(v[c]) : (uint8_t)v[c];
    }
}

/* ---- the weighted sums ---- */

void sumsSSE2(const ScalePlan &plan, const uint16_t *row, uint8_t *dst, bool linear)
{
    const int32_t half = plan.taps / 2;
    for (int32_t i = 0; i < plan.n; i++) {
        const uint16_t *p = row + 4 * (size_t)plan.start.get()[i];
        const uint32_t *w = plan.pairs.get() + (size_t)i * half;
        __m128i acc = _mm_setzero_si128();
        for (int32_t j = 0; j < half; j++, p += 8) {
            __m128i v = _mm_loadu_si128((const __m128i *)p);
            v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_set1_epi32((int)w[j])));
        }
        storePixel(dst + 3 * (size_t)i, divideSSE2(acc, plan.total.get()[i], 1.0 / plan.total.get()[i]),
                   linear);
    }
}

__attribute__((target("avx2"))) void sumsAvx2(const ScalePlan &plan, const uint16_t *row, uint8_t *dst,
                                              bool linear)
{
    const int32_t half = plan.taps / 2;
    const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, //
                                           0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    for (int32_t i = 0; i < plan.n; i++) {
        const uint16_t *p = row + 4 * (size_t)plan.start.get()[i];
        const uint32_t *w = plan.pairs.get() + (size_t)i * half;
        __m256i acc = _mm256_setzero_si256();
        for (int32_t j = 0; j < half; j += 2, p += 16) {
            __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i *)p), pairs);
            __m256i k = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64((const __m128i *)(w + j))), spread);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, k));
        }
        __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        double t = plan.total.get()[i];
        storePixel(dst + 3 * (size_t)i, divideAvx2(sums, t, 1.0 / t), linear);
    }
}

/* ---- straight RGBA rows ---- */

/* The largest weight total whose sums (255 * 255 per unit) stay below 2^31,
 * so that they convert to double as signed 32-bit lanes. */
constexpr uint64_t kRGBAMaxTotal = ((1ull << 31) - 1) / (255 * 255);

/* Alpha, alpha, alpha, 1 in each pixel's four 32-bit lanes, from the lanes
 * r, g, b, a: the factors that premultiply the colour lanes. */
__attribute__((target("avx2"))) inline __m256i alphaFactors(__m256i v)
{
    const int8_t z = -1;
    const __m256i spread = _mm256_setr_epi8(12, z, z, z, 12, z, z, z, 12, z, z, z, z, z, z, z, //
                                            12, z, z, z, 12, z, z, z, 12, z, z, z, z, z, z, z);
    return _mm256_or_si256(_mm256_shuffle_epi8(v, spread), _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 0, 1));
}

/* r a, g a, b a, a of the two pixels at q, one in each half. */
__attribute__((target("avx2"))) inline __m256i premultipliedPair(const uint8_t *q)
{
    __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)q));
    return _mm256_mullo_epi32(v, alphaFactors(v));
}

/* r a, g a, b a, a of the pixel at q. */
__attribute__((target("avx2"))) inline __m128i premultipliedOne(const uint8_t *q)
{
    uint32_t px;
    memcpy(&px, q, 4);
    __m128i v = _mm_cvtepu8_epi32(_mm_cvtsi32_si128((int)px));
    return _mm_mullo_epi32(v, _mm256_castsi256_si128(alphaFactors(_mm256_castsi128_si256(v))));
}

__attribute__((target("avx2"))) void resampleRGBAAvx2(uint8_t *D, int32_t n, const uint8_t *S, int32_t m,
                                                      const uint32_t *table)
{
    for (int32_t i = 0; i < n; i++) {
        ResampleSpan r = resampleSpan(table, i, n, m);
        uint8_t *d = D + 4 * (size_t)i;
        if (r.b <= r.a) {
            /* One tap of weight 1: the pixel itself, or nothing when it is
             * transparent. */
            const uint8_t *q = S + 4 * r.a;
            if (q[3]) {
                memcpy(d, q, 4);
            } else {
                memset(d, 0, 4);
            }
            continue;
        }
        /* Taps a .. last, consecutive: the first weighs 1024 - fa, the
         * last fb when fb is not 0, the others 1024. */
        const int64_t count = r.b - r.a + (r.fb ? 1 : 0);
        const uint64_t head = 1024 - r.fa;
        const uint64_t total = count == 1 ? head : head + 1024 * (uint64_t)(count - 2) + (r.fb ? r.fb : 1024);
        if (total > kRGBAMaxTotal) {
            /* The 64-bit sums of the plain loop. */
            resampleRGBAPixel(d, S, 1, r, false);
            continue;
        }
        /* 1024 times the sum of the taps, less fa times the first and
         * 1024 - fb times the last when fb is not 0. The lanes wrap at 2^32
         * alike, and the result is below 2^31. */
        const uint8_t *q = S + 4 * r.a;
        __m256i acc = _mm256_setzero_si256();
        int64_t k = 0;
        for (; k + 2 <= count; k += 2) {
            acc = _mm256_add_epi32(acc, premultipliedPair(q + 4 * k));
        }
        __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        if (k < count) {
            sums = _mm_add_epi32(sums, premultipliedOne(q + 4 * k));
        }
        sums = _mm_slli_epi32(sums, 10);
        if (r.fa) {
            sums = _mm_sub_epi32(sums, _mm_mullo_epi32(premultipliedOne(q), _mm_set1_epi32((int)r.fa)));
        }
        if (r.fb) {
            sums = _mm_sub_epi32(
                sums, _mm_mullo_epi32(premultipliedOne(S + 4 * r.b), _mm_set1_epi32((int)(1024 - r.fb))));
        }
        if (_mm_extract_epi32(sums, 3) == 0) {
            memset(d, 0, 4);
            continue;
        }
        /* Colour sums by the alpha sum, the alpha sum by the total. Exact:
         * the quotient of integers below 2^52 rounds to a double that
         * truncates to their integer quotient. */
        __m128i divisors = _mm_insert_epi32(_mm_shuffle_epi32(sums, 0xFF), (int)total, 3);
        __m128i q32 =
            _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(sums), _mm256_cvtepi32_pd(divisors)));
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q32, q32), _mm_setzero_si128());
        uint32_t out = (uint32_t)_mm_cvtsi128_si32(bytes);
        memcpy(d, &out, 4);
    }
}

/* ---- the row merger ---- */

inline uint8_t mergeOne(uint8_t d, uint64_t a, uint8_t s, uint64_t b)
{
    return (uint8_t)((b * s + a * d) / (a + b));
}

/* floor(num / h) for float lanes holding integers below 2^24. */
inline __m128 quotientSSE2(__m128 num, __m128 h, __m128 inverse)
{
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 e = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(num, inverse)));
    __m128 r = _mm_sub_ps(num, _mm_mul_ps(e, h));
    e = _mm_add_ps(e, _mm_and_ps(_mm_cmpge_ps(r, h), one));
    return _mm_sub_ps(e, _mm_and_ps(_mm_cmplt_ps(r, _mm_setzero_ps()), one));
}

void mergeSSE2(uint8_t *D, uint64_t a, const uint8_t *S, uint64_t b, size_t count)
{
    const __m128 A = _mm_set1_ps((float)a), B = _mm_set1_ps((float)b);
    const __m128 H = _mm_set1_ps((float)(a + b)), I = _mm_set1_ps(1.0f / (float)(a + b));
    const __m128i z = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i d = _mm_loadu_si128((const __m128i *)(D + i));
        __m128i s = _mm_loadu_si128((const __m128i *)(S + i));
        __m128i dw[2] = {_mm_unpacklo_epi8(d, z), _mm_unpackhi_epi8(d, z)};
        __m128i sw[2] = {_mm_unpacklo_epi8(s, z), _mm_unpackhi_epi8(s, z)};
        __m128i q[4];
        for (int k = 0; k < 4; k++) {
            __m128i dk = k & 1 ? _mm_unpackhi_epi16(dw[k / 2], z) : _mm_unpacklo_epi16(dw[k / 2], z);
            __m128i sk = k & 1 ? _mm_unpackhi_epi16(sw[k / 2], z) : _mm_unpacklo_epi16(sw[k / 2], z);
            __m128 num = _mm_add_ps(_mm_mul_ps(B, _mm_cvtepi32_ps(sk)), _mm_mul_ps(A, _mm_cvtepi32_ps(dk)));
            q[k] = _mm_cvttps_epi32(quotientSSE2(num, H, I));
        }
        __m128i lo = _mm_packs_epi32(q[0], q[1]), hi = _mm_packs_epi32(q[2], q[3]);
        _mm_storeu_si128((__m128i *)(D + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < count; i++) {
        D[i] = mergeOne(D[i], a, S[i], b);
    }
}

__attribute__((target("avx2"))) void mergeAvx2(uint8_t *D, uint64_t a, const uint8_t *S, uint64_t b,
                                               size_t count)
{
    const __m256 A = _mm256_set1_ps((float)a), B = _mm256_set1_ps((float)b);
    const __m256 H = _mm256_set1_ps((float)(a + b)), I = _mm256_set1_ps(1.0f / (float)(a + b));
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m256i q[2];
        for (int k = 0; k < 2; k++) {
            __m256i dk = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(D + i + 8 * k)));
            __m256i sk = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(S + i + 8 * k)));
            __m256 num = _mm256_add_ps(_mm256_mul_ps(B, _mm256_cvtepi32_ps(sk)),
                                       _mm256_mul_ps(A, _mm256_cvtepi32_ps(dk)));
            __m256 e = _mm256_round_ps(_mm256_mul_ps(num, I), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            __m256 r = _mm256_sub_ps(num, _mm256_mul_ps(e, H));
            e = _mm256_add_ps(e, _mm256_and_ps(_mm256_cmp_ps(r, H, _CMP_GE_OQ), one));
            e = _mm256_sub_ps(e, _mm256_and_ps(_mm256_cmp_ps(r, zero, _CMP_LT_OQ), one));
            q[k] = _mm256_cvttps_epi32(e);
        }
        /* In-lane packs interleave the halves; the permute puts them back. */
        __m256i w = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
        __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
        _mm_storeu_si128((__m128i *)(D + i), bytes);
    }
    for (; i < count; i++) {
        D[i] = mergeOne(D[i], a, S[i], b);
    }
}

} // namespace

bool ScalePlan::build(int32_t n_, int32_t m_, const uint32_t *table)
{
    n = n_;
    m = m_;
    if (n < 1 || m < 1 || n == m) {
        return false;
    }
    int64_t widest = 1;
    for (int32_t i = 0; i < n; i++) {
        Span s = spanOf(table, i, n, m);
        if (s.count > widest) {
            widest = s.count;
        }
        if (widest > kMaxTaps) {
            return false;
        }
    }
    taps = (int32_t)((widest + 3) & ~3);
    if ((uint64_t)n * (uint64_t)taps > kMaxEntries) {
        return false;
    }
    start.reset((int32_t *)JovMem_malloc((size_t)n * sizeof(int32_t)));
    pairs.reset((uint32_t *)JovMem_calloc((size_t)n * (size_t)taps / 2, sizeof(uint32_t)));
    total.reset((double *)JovMem_malloc((size_t)n * sizeof(double)));
    if (!start || !pairs || !total) {
        return false;
    }
    for (int32_t i = 0; i < n; i++) {
        Span s = spanOf(table, i, n, m);
        start.get()[i] = (int32_t)s.first;
        uint64_t sum = 0;
        uint16_t *w = (uint16_t *)(pairs.get() + (size_t)i * taps / 2);
        for (int64_t k = 0; k < s.count; k++) {
            uint32_t weight = k == 0 ? s.head : k == s.count - 1 ? s.tail : 1024;
            w[k] = (uint16_t)weight; /* little-endian: low half first */
            sum += weight;
        }
        /* Linear-light values reach 4095: their sums must stay in 31 bits. */
        if (sum * 4095 >= (1ull << 31)) {
            return false;
        }
        total.get()[i] = (double)sum;
    }
    return true;
}

bool ScaleScratch::reserve(const ScalePlan &plan)
{
    row_.reset((uint16_t *)JovMem_calloc(((size_t)plan.m + (size_t)plan.taps + 8) * 4, sizeof(uint16_t)));
    return (bool)row_;
}

void scaleRowRGB(const ScalePlan &plan, ScaleScratch &scratch, uint8_t *destination, const uint8_t *source,
                 bool linear, VectorLevel level)
{
    JOV_ASSERT(level != VectorLevel::Scalar);
    uint16_t *row = scratch.data();
    if (linear) {
        widenLinear(row, source, plan.m);
    } else if (level >= VectorLevel::AVX2) {
        widenPlainAvx2(row, source, plan.m);
    } else {
        widenPlain(row, source, 0, plan.m);
    }
    if (level >= VectorLevel::AVX2) {
        sumsAvx2(plan, row, destination, linear);
    } else {
        sumsSSE2(plan, row, destination, linear);
    }
}

bool resampleRGBAFits(VectorLevel level)
{
    return level >= VectorLevel::AVX2;
}

void resampleRowRGBA(uint8_t *destination, int32_t n, const uint8_t *source, int32_t m, const uint32_t *table,
                     VectorLevel level)
{
    JOV_ASSERT(resampleRGBAFits(level) && n > 0 && m > 0);
    (void)level;
    resampleRGBAAvx2(destination, n, source, m, table);
}

bool mergeBytesFits(uint64_t a, uint64_t b)
{
    return a >= 1 && b >= 1 && a + b < 65536;
}

void mergeBytes(uint8_t *D, uint64_t a, const uint8_t *S, uint64_t b, size_t count, VectorLevel level)
{
    JOV_ASSERT(mergeBytesFits(a, b));
    if (level >= VectorLevel::AVX2) {
        mergeAvx2(D, a, S, b, count);
    } else if (level >= VectorLevel::SSE2) {
        mergeSSE2(D, a, S, b, count);
    } else {
        for (size_t i = 0; i < count; i++) {
            D[i] = mergeOne(D[i], a, S[i], b);
        }
    }
}

void mergeBytesLinear(uint8_t *D, uint64_t a, const uint8_t *S, uint64_t b, size_t count)
{
    JOV_ASSERT(a >= 1 && b >= 1 && a + b < (1ull << 40));
    const uint64_t *L = linearLanes().lane[0];
    const Divider divide(a + b);
    for (size_t i = 0; i < count; i++) {
        D[i] = fromLinear((int32_t)divide(b * L[S[i]] + a * L[D[i]]));
    }
}

} // namespace imvara
