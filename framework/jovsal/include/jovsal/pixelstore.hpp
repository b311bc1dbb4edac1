/*
 * pixelstore.hpp -- stores of 32 pixels from AVX2 registers that hold their
 * red, green and blue bytes (lane 0 pixels 0-15, lane 1 pixels 16-31), as the
 * 96 bytes of R G B or the 128 bytes of R G B A with an opaque alpha: the
 * last step of the vector colour conversions. x86-64 only, C++ only; the
 * functions are inlined into callers built for AVX2.
 */
#ifndef JOVSAL_PIXELSTORE_HPP
#define JOVSAL_PIXELSTORE_HPP

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <stdint.h>

#include "jovsal/cpuregs.hpp"
#include "jovsal/sys.h"

namespace jovpixels {

/* The widest vector level the pixel kernels may use: 3 for AVX-512 with its
 * byte and byte-permute extensions, 2 for AVX2, 1 for SSE2, else 0.
 * JOVSAL_CPU_MASK hides levels through the JovSys predicates (BW and VBMI
 * come with AVX-512F on the processors that have them). */
inline int vectorLevel()
{
    /* AVX-512BW (leaf 7 EBX bit 30) and VBMI (ECX bit 1): their register
     * state is the one JovSys_hasAVX512F() checks. */
    static const int level = JovSys_hasAVX2() && JovSys_hasAVX512F() && jovcpu::featureBit(7, jovcpu::EBX, 30) &&
                                     jovcpu::featureBit(7, jovcpu::ECX, 1)
                                 ? 3
                             : JovSys_hasAVX2() ? 2
                             : JovSys_hasSSE2() ? 1
                                                : 0;
    return level;
}

/* Byte k of an RGB block of 16 pixels comes from channel k % 3 of pixel
 * k / 3: the shuffle of each channel into each of the block's three 16-byte
 * parts (0x80 writes zero). */
struct RgbMasks {
    alignas(16) uint8_t m[3][3][16]; /* [part][channel][byte] */
};
constexpr RgbMasks makeRgbMasks()
{
    RgbMasks t{};
    for (int part = 0; part < 3; part++) {
        for (int ch = 0; ch < 3; ch++) {
            for (int j = 0; j < 16; j++) {
                int k = 16 * part + j;
                t.m[part][ch][j] = (uint8_t)(k % 3 == ch ? k / 3 : 0x80);
            }
        }
    }
    return t;
}
inline constexpr RgbMasks kRgbMasks = makeRgbMasks();

/* One 16-byte part of each lane's 48 RGB bytes. */
__attribute__((target("avx2"), always_inline)) inline __m256i rgbPart(int part, __m256i r, __m256i g, __m256i b)
{
    const __m256i mr = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)kRgbMasks.m[part][0]));
    const __m256i mg = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)kRgbMasks.m[part][1]));
    const __m256i mb = _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)kRgbMasks.m[part][2]));
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, mr), _mm256_shuffle_epi8(g, mg)),
                           _mm256_shuffle_epi8(b, mb));
}

/* Writes the 32 pixels at d, Bytes (3 or 4) bytes each, unaligned. */
template <int Bytes>
__attribute__((target("avx2"), always_inline)) inline void store32(uint8_t *d, __m256i r, __m256i g, __m256i b)
{
    static_assert(Bytes == 3 || Bytes == 4, "RGB or RGBA");
    if constexpr (Bytes == 4) {
        const __m256i opaque = _mm256_set1_epi8((char)-1);
        __m256i rgLo = _mm256_unpacklo_epi8(r, g), rgHi = _mm256_unpackhi_epi8(r, g);
        __m256i baLo = _mm256_unpacklo_epi8(b, opaque), baHi = _mm256_unpackhi_epi8(b, opaque);
        /* Pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31. */
        __m256i p0 = _mm256_unpacklo_epi16(rgLo, baLo), p1 = _mm256_unpackhi_epi16(rgLo, baLo);
        __m256i p2 = _mm256_unpacklo_epi16(rgHi, baHi), p3 = _mm256_unpackhi_epi16(rgHi, baHi);
        _mm256_storeu_si256((__m256i *)d, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256((__m256i *)(d + 32), _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256((__m256i *)(d + 64), _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256((__m256i *)(d + 96), _mm256_permute2x128_si256(p2, p3, 0x31));
    } else {
        /* Each lane makes the 48 bytes of its 16 pixels in three parts. */
        __m256i a = rgbPart(0, r, g, b), m = rgbPart(1, r, g, b), z = rgbPart(2, r, g, b);
        _mm256_storeu_si256((__m256i *)d, _mm256_permute2x128_si256(a, m, 0x20));
        _mm256_storeu_si256((__m256i *)(d + 32), _mm256_permute2x128_si256(z, a, 0x30));
        _mm256_storeu_si256((__m256i *)(d + 64), _mm256_permute2x128_si256(m, z, 0x31));
    }
}

} // namespace jovpixels

#endif
#endif /* JOVSAL_PIXELSTORE_HPP */
