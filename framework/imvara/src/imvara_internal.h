/*
 * imvara_internal.h -- helpers shared by the sources of the imvara library:
 * the log tags, exact division by 255, luma and flattening. Not public.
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
    if (a == 0)
        return 255;
    if (a == 255)
        return y;
    uint32_t l = Imvara_toLinearTable[y * 16];
    uint32_t w = Imvara_toLinearTable[4080];
    uint32_t d = ((255u - (uint32_t)a) * w + (uint32_t)a * l) / 255u;
    if (d > 4095)
        d = 4095;
    return Imvara_fromLinearTable[d] >> 4;
}

/* A colour byte c with alpha a over the background byte bg, on encoded values
 * and rounded to nearest. */
inline uint8_t flattenByte(uint32_t c, uint32_t a, uint32_t bg)
{
    return (uint8_t)div255(c * a + bg * (255u - a) + 127u);
}

} // namespace imvara

#endif
