/*
 * imvara_internal.h -- helpers shared by the sources of the imvara library:
 * the log tags, exact division by 255, luma, flattening and the source
 * span of a resampled pixel. Not public.
 */
#ifndef IMVARA_INTERNAL_H
#define IMVARA_INTERNAL_H

#include "imvara.h"

#include <jovsal/log.h>

namespace imvara {

inline constexpr const char *kTagColorspace = "imvara::colorspace";
inline constexpr const char *kTagColor = "imvara::color";

/* x / 255 for every 32-bit x, by multiply and shift. */
inline uint32_t div255(uint32_t x)
{
    return (uint32_t)(((uint64_t)x * 0x80808081u) >> 39);
}

/* Luma of R, G, B; the weights add up to 1024 and the shift truncates. */
inline int luma(int r, int g, int b)
{
    return (307 * r + 604 * g + 113 * b) >> 10;
}

/* The grey of a luma with straight alpha a, flattened onto white in linear
 * light: alpha 0 gives white, alpha 255 the luma itself. */
inline int flattenLumaOnWhite(int y, int a)
{
    if (a == 0) {
        return 255;
    }
    if (a == 255) {
        return y;
    }
    uint32_t l = Imvara_toLinearTable[y * 16];
    uint32_t w = Imvara_toLinearTable[4080];
    uint32_t d = ((255u - (uint32_t)a) * w + (uint32_t)a * l) / 255u;
    if (d > 4095) {
        d = 4095;
    }
    return Imvara_fromLinearTable[d] >> 4;
}

/* A colour byte c with alpha a over the background byte bg, on encoded values
 * and rounded to nearest. */
inline uint8_t flattenByte(uint32_t c, uint32_t a, uint32_t bg)
{
    return (uint8_t)div255(c * a + bg * (255u - a) + 127u);
}

/* The source pixels that destination pixel i of n covers in a row of m, as
 * the row resampler walks them. The end of destination pixel i lies at E(i)
 * in 1/1024 source pixels, from the position table or computed when table is
 * null; a and b are the source pixels at E(i - 1) and E(i), clamped to the
 * row, and fa and fb the fractions there (fb is 1024 when E(i) passes the
 * row's last pixel). */
struct ResampleSpan {
    int64_t a, b;
    uint32_t fa, fb;
};

inline uint64_t resampleEnd(const uint32_t *table, int i, int n, int m)
{
    if (i < 0) {
        return 0;
    }
    if (table) {
        return table[i];
    }
    return (uint64_t)(i + 1) * (uint64_t)m * 1024 / (uint64_t)n;
}

inline ResampleSpan resampleSpan(const uint32_t *table, int i, int n, int m)
{
    uint64_t e0 = resampleEnd(table, i - 1, n, m), e1 = resampleEnd(table, i, n, m);
    ResampleSpan s = {(int64_t)(e0 / 1024), (int64_t)(e1 / 1024), (uint32_t)(e0 % 1024),
                      (uint32_t)(e1 % 1024)};
    if (s.a >= m) {
        s.a = m - 1;
    }
    if (s.b >= m) {
        s.b = m - 1;
        s.fb = 1024;
    }
    return s;
}

/* Calls add(source pixel, weight) for the taps of a span in order: one tap
 * of weight 1 when the span lies inside one source pixel, else the first
 * pixel's part, the whole middle pixels at 1024 and the last pixel's part. */
template <class Add>
inline void forEachTap(const ResampleSpan &s, Add &&add)
{
    if (s.b <= s.a) {
        add(s.a, 1);
        return;
    }
    add(s.a, 1024 - s.fa);
    for (int64_t p = s.a + 1; p < s.b; p++) {
        add(p, 1024);
    }
    if (s.fb) {
        add(s.b, s.fb);
    }
}

/* Destination pixel of straight RGBA over a span of source pixels S of
 * mode smode (one of the modes that turn into straight RGBA), as the row
 * resampler averages it: colours weighted by coverage times alpha, in
 * linear light when linear, alpha by coverage, in 64-bit sums. */
void resampleRGBAPixel(uint8_t out[4], const uint8_t *S, int smode, const ResampleSpan &span, bool linear);

} // namespace imvara

#endif
