/*
 * rowfill.cpp -- vector stores of the plain fills, and the row copy. A row
 * of pixels is written by plain (cached) stores 16 bytes wide: an unaligned
 * store at the row's start, then stores aligned to the vector, and a last
 * unaligned store ending at the row's end; the overlapping stores write the
 * same bytes twice. An aligned store at byte offset k of the row takes the
 * pixel's word rotated by k mod 4 bytes, repeated. A short row (four pixels
 * up to 256 bytes, such as the spans of a polygon) is unaligned stores
 * only, each starting on a pixel. The plain path is a loop of four-byte
 * memcpy.
 *
 * Nothing is prefetched: fetching the destination's lines ahead of the
 * stores made the processor read every line it was about to overwrite, a
 * 64 MiB fill 2.2 times and a copy 1.2 times as slow as without (AMD EPYC,
 * steady state on pages already in place); the source's lines come in time
 * by the hardware's own prefetch. A row copy is memmove, which the C
 * library tunes per processor and which measured faster than 16- and
 * 32-byte vector loops on a 64 MiB copy.
 *
 * The fill's stores are SSE2 even where AVX2 runs: on large areas, which
 * are bound by memory, 32-byte stores measured no faster.
 */
#include "rowfill.h"

#include "pixelpath.h"

#include <immintrin.h>
#include <string.h>

namespace imvara {

namespace {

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
    if (n && d != s) {
        memmove(d, s, n);
    }
}

} // namespace imvara
