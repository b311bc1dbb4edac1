/*
 * rowfill.cpp -- vector stores of the plain fills and copies. A row of
 * pixels is written by plain (cached) stores 16 bytes wide: an unaligned
 * store at the row's start, then stores aligned to the vector, and a last
 * unaligned store ending at the row's end; the overlapping stores write the
 * same bytes twice. An aligned store at byte offset k of the row takes the
 * pixel pattern rotated by k mod 4, loaded from a pattern of repeated
 * pixels, the destination prefetched ahead. Copies follow the same plan
 * with unaligned loads, the source and destination prefetched ahead. The plain path is a loop of four-byte memcpy and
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

/* The pixel repeated over a vector and one more pixel, so that a vector at
 * any rotation of the pixel is one unaligned load. */
template <size_t Width>
struct Pattern {
    alignas(64) uint8_t bytes[Width + 4];
    explicit Pattern(const uint8_t pixel[4])
    {
        for (size_t i = 0; i < Width + 4; i++) {
            bytes[i] = pixel[i & 3];
        }
    }
    const uint8_t *at(size_t offset) const { return bytes + (offset & 3); }
};

void fillSse2(uint8_t *d, const uint8_t pixel[4], size_t count)
{
    const Pattern<16> p(pixel);
    size_t n = count * 4;
    uint8_t *end = d + n;
    const __m128i first = _mm_loadu_si128((const __m128i *)p.at(0));
    _mm_storeu_si128((__m128i *)d, first);
    uint8_t *a = (uint8_t *)(((uintptr_t)d + 16) & ~(uintptr_t)15);
    const __m128i v = _mm_loadu_si128((const __m128i *)p.at((size_t)(a - d)));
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

/* Rows shorter than this go by the plain path: the vector loops pay off on
 * the long rows of large fills and copies. */
constexpr size_t kVectorBytes = 256;

} // namespace

void fillPixelRow(uint8_t *d, const uint8_t pixel[4], size_t count)
{
    if (count * 4 >= kVectorBytes && fastPathsEnabled()) {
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
