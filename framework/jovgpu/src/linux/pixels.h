/*
 * pixels.h -- premultiplied RGBA pixel rows for the software surfaces of
 * the back-ends: copy (mode 1) and OVER (mode 2) of straight-alpha source
 * pixels, and row flipping for GL read-back. Plain loops, no allocation.
 */
#ifndef JOVGPU_LINUX_PIXELS_H
#define JOVGPU_LINUX_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h> /* SSE2: part of the x86-64 baseline */
#include <immintrin.h> /* AVX2, used only after the run-time check */

#include <jovsal/sys.h>

namespace jovgpu {

/* x * a / 255 rounded, as pixman does. */
inline uint8_t mulDiv255(unsigned x, unsigned a)
{
    unsigned t = x * a + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

/* One straight-alpha source pixel onto a premultiplied destination pixel. */
inline void compositePixel(uint8_t *dst, const uint8_t *src, int mode)
{
    unsigned a = src[3];
    uint8_t r = mulDiv255(src[0], a), g = mulDiv255(src[1], a), b = mulDiv255(src[2], a);
    if (mode != 2 || a == 255) {
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        dst[3] = static_cast<uint8_t>(a);
        return;
    }
    unsigned inverse = 255 - a;
    dst[0] = static_cast<uint8_t>(r + mulDiv255(dst[0], inverse));
    dst[1] = static_cast<uint8_t>(g + mulDiv255(dst[1], inverse));
    dst[2] = static_cast<uint8_t>(b + mulDiv255(dst[2], inverse));
    dst[3] = static_cast<uint8_t>(a + mulDiv255(dst[3], inverse));
}

/* x / 255 rounded for 16-bit lanes holding x <= 255 * 255, as mulDiv255. */
inline __m128i div255(__m128i x)
{
    __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

/* Two pixels in 16-bit lanes: premultiplied source over (or replacing) the
 * destination; the same arithmetic as compositePixel. */
inline __m128i compositeTwo(__m128i s, __m128i d, bool blend)
{
    __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    __m128i premultiplied = div255(_mm_mullo_epi16(s, alpha));
    premultiplied = _mm_or_si128(_mm_andnot_si128(alphaLanes, premultiplied), _mm_and_si128(alphaLanes, alpha));
    if (!blend) {
        return premultiplied;
    }
    __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    return _mm_add_epi16(premultiplied, div255(_mm_mullo_epi16(d, inverse)));
}

/* compositeTwo on four pixels in the 16-bit lanes of a 256-bit register. */
__attribute__((target("avx2"))) inline __m256i compositeFour(__m256i s, __m256i d, bool blend)
{
    __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);
    const __m256i alphaLanes = _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0);
    const __m256i half = _mm256_set1_epi16(128);
    __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(s, alpha), half);
    __m256i premultiplied = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
    premultiplied = _mm256_blendv_epi8(premultiplied, alpha, alphaLanes);
    if (!blend) {
        return premultiplied;
    }
    __m256i inverse = _mm256_sub_epi16(_mm256_set1_epi16(255), alpha);
    __m256i u = _mm256_add_epi16(_mm256_mullo_epi16(d, inverse), half);
    return _mm256_add_epi16(premultiplied, _mm256_srli_epi16(_mm256_add_epi16(u, _mm256_srli_epi16(u, 8)), 8));
}

/* The first count - count % 8 pixels of a row, eight at a time with AVX2
 * (the unpacks work within 128-bit halves, so the pack puts every pixel
 * back in its place). Returns the pixels done. */
__attribute__((target("avx2"))) inline int compositeRowAvx2(uint8_t *dst, const uint8_t *src, int count, bool blend)
{
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + i * 4));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dst + i * 4));
        __m256i low = compositeFour(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero), blend);
        __m256i high = compositeFour(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero), blend);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i * 4), _mm256_packus_epi16(low, high));
    }
    return i;
}

/* A row of straight-alpha source pixels onto premultiplied destination
 * pixels (mode 2 blends, any other mode copies), exactly as compositePixel
 * does each; avx2 lets the eight-pixel body run (the caller has checked the
 * processor). */
inline void compositeRowWith(uint8_t *dst, const uint8_t *src, int count, int mode, bool avx2)
{
    bool blend = mode == 2;
    const __m128i zero = _mm_setzero_si128();
    int i = avx2 ? compositeRowAvx2(dst, src, count, blend) : 0;
    for (; i + 4 <= count; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i * 4));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(dst + i * 4));
        __m128i low = compositeTwo(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), blend);
        __m128i high = compositeTwo(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), blend);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * 4), _mm_packus_epi16(low, high));
    }
    for (; i < count; ++i) {
        compositePixel(dst + i * 4, src + i * 4, mode);
    }
}

/* compositeRowWith on the widest vectors this processor has. */
inline void compositeRow(uint8_t *dst, const uint8_t *src, int count, int mode)
{
    static const bool avx2 = JovSys_hasAVX2() != 0;
    compositeRowWith(dst, src, count, mode, avx2);
}

inline void compositeSolid(uint8_t *dst, const uint8_t *pixel, int count, int mode)
{
    for (int i = 0; i < count; ++i) {
        compositePixel(dst + i * 4, pixel, mode);
    }
}

/* Copy a width x height region at (x, y) out of a top-down RGBA surface of
 * surfaceWidth pixels per row into out, packed rows. */
inline void copyRegion(uint8_t *out, const uint8_t *pixels, int surfaceWidth, int x, int y, int width, int height)
{
    for (int r = 0; r < height; ++r) {
        std::memcpy(out + static_cast<size_t>(r) * width * 4,
                    pixels + (static_cast<size_t>(y + r) * surfaceWidth + x) * 4, static_cast<size_t>(width) * 4);
    }
}

inline void flipRows(uint8_t *pixels, size_t row, int height)
{
    uint8_t line[4096];
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t *a = pixels + row * top;
        uint8_t *b = pixels + row * bottom;
        for (size_t done = 0; done < row; done += sizeof line) {
            size_t n = row - done < sizeof line ? row - done : sizeof line;
            std::memcpy(line, a + done, n);
            std::memcpy(a + done, b + done, n);
            std::memcpy(b + done, line, n);
        }
    }
}

} // namespace jovgpu

#endif
