/*
 * rowfill.cpp -- vector stores of the plain fills and copies. A row of
 * pixels is written by plain (cached) stores 16 bytes wide: an unaligned
 * store at the row's start, then stores aligned to the vector, and a last
 * unaligned store ending at the row's end; the overlapping stores write the
 * same bytes twice. An aligned store at byte offset k of the row takes the
 * pixel's word rotated by k mod 4 bytes, repeated, the destination
 * prefetched ahead. A short row (four pixels up to 256 bytes, such as the
 * spans of a polygon) is unaligned stores only, each starting on a pixel.
 * Copies follow the same plan with unaligned loads, the source and
 * destination prefetched ahead. The plain path is a loop of four-byte memcpy and
 * memmove itself.
 *
 * The stores are SSE2 even where AVX2 runs: on large areas, which are
 * bound by memory, 32-byte stores measured slower than 16-byte ones
 * (about 5 to 10% on a 64 MiB fill or copy, AMD EPYC), and no faster
 * in cache.
 */
#include "rowfill.h"

#include "pixelpath.h"

#include <immintrin.h>
#include <string.h>

namespace imvara {

namespace {

/* How far ahead of the copy the source and the destination are fetched:
 * rows are read once, and the hardware's own prefetch starts late on each
 * new row. Fetching the destination's lines ahead of their stores measured
 * about 10% faster on a 64 MiB copy; fills fetch theirs the same way. 512
 * bytes ahead of the stores measured faster than 1024 on a 64 MiB copy
 * (about 5%) and than none on a 64 MiB fill (5 to 10%), and ahead of 256
 * and 2048 (AMD EPYC). */
constexpr size_t kPrefetch = 2048, kPrefetchDestination = 512;

/* The four bytes of pixel as one word, and that word as the bytes from
 * byte offset (offset mod 4) of the repeated pixel on. */
inline uint32_t pixelWord(const uint8_t pixel[4])
{
    uint32_t v;
    memcpy(&v, pixel, 4);
    return v;
}

inline uint32_t rotatedWord(uint32_t v, size_t offset)
{
    unsigned s = (unsigned)(offset & 3) * 8;
    return s ? (v >> s) | (v << (32 - s)) : v;
}

/* Rows shorter than this are written by unaligned stores alone: the
 * aligned loop pays off on the long rows of large fills. */
constexpr size_t kAlignedBytes = 256;

/* count >= 4. */
void fillSse2(uint8_t *d, const uint8_t pixel[4], size_t count)
{
    const uint32_t word = pixelWord(pixel);
    const __m128i first = _mm_set1_epi32((int)word);
    size_t n = count * 4;
    uint8_t *end = d + n;
    if (n < kAlignedBytes) {
        /* Every store starts on a pixel, the last one ending at the row's
         * end. */
        for (uint8_t *p = d; p + 16 < end; p += 16) {
            _mm_storeu_si128((__m128i *)p, first);
        }
        _mm_storeu_si128((__m128i *)(end - 16), first);
        return;
    }
    _mm_storeu_si128((__m128i *)d, first);
    uint8_t *a = (uint8_t *)(((uintptr_t)d + 16) & ~(uintptr_t)15);
    const __m128i v = _mm_set1_epi32((int)rotatedWord(word, (size_t)(a - d)));
    for (; a + 64 <= end; a += 64) {
        _mm_prefetch((const char *)(a + kPrefetchDestination), _MM_HINT_T0);
        _mm_store_si128((__m128i *)a, v);
        _mm_store_si128((__m128i *)(a + 16), v);
        _mm_store_si128((__m128i *)(a + 32), v);
        _mm_store_si128((__m128i *)(a + 48), v);
    }
    for (; a + 16 <= end; a += 16) {
        _mm_store_si128((__m128i *)a, v);
    }
    _mm_storeu_si128((__m128i *)(end - 16), first);
}

void copySse2(uint8_t *d, const uint8_t *s, size_t n)
{
    const __m128i last = _mm_loadu_si128((const __m128i *)(s + n - 16));
    _mm_storeu_si128((__m128i *)d, _mm_loadu_si128((const __m128i *)s));
    size_t i = (size_t)((((uintptr_t)d + 16) & ~(uintptr_t)15) - (uintptr_t)d);
    for (; i + 64 <= n; i += 64) {
        _mm_prefetch((const char *)(s + i + kPrefetch), _MM_HINT_T0);
        _mm_prefetch((const char *)(d + i + kPrefetchDestination), _MM_HINT_T0);
        for (size_t k = 0; k < 64; k += 16) {
            _mm_store_si128((__m128i *)(d + i + k), _mm_loadu_si128((const __m128i *)(s + i + k)));
        }
    }
    for (; i + 16 <= n; i += 16) {
        _mm_store_si128((__m128i *)(d + i), _mm_loadu_si128((const __m128i *)(s + i)));
    }
    _mm_storeu_si128((__m128i *)(d + n - 16), last);
}

/* Copies shorter than this go by the plain path: the vector loop pays off
 * on the long rows of large copies. */
constexpr size_t kVectorBytes = 256;

} // namespace

void fillPixelRow(uint8_t *d, const uint8_t pixel[4], size_t count)
{
    if (count >= 4 && fastPathsEnabled()) {
        if (vectorLevel() >= VectorLevel::SSE2) {
            fillSse2(d, pixel, count);
            return;
        }
    }
    for (size_t i = 0; i < count; i++) {
        memcpy(d + i * 4, pixel, 4);
    }
}

void copyRowBytes(uint8_t *d, const uint8_t *s, size_t n)
{
    uintptr_t D = (uintptr_t)d, S = (uintptr_t)s;
    bool apart = D + n <= S || S + n <= D;
    if (apart && n >= kVectorBytes && fastPathsEnabled()) {
        if (vectorLevel() >= VectorLevel::SSE2) {
            copySse2(d, s, n);
            return;
        }
    }
    if (n && d != s) {
        memmove(d, s, n);
    }
}

} // namespace imvara
