/*
 * compose_internal.h -- the composition rules shared inside the library:
 * the row composer's per-mode loops, reused by fills and block writers.
 */
#ifndef IMVARA_COMPOSE_INTERNAL_H
#define IMVARA_COMPOSE_INTERNAL_H

#include "imvara_internal.h"

#include <jovsal/assert.h>

namespace imvara {

inline constexpr const char *kTagCompose = "imvara::compose";

/* Composes m straight-RGBA source pixels onto n destination pixels (equal
 * counts pair up; otherwise resampled by index); false for a mode outside
 * 1..17 (nothing changed, nothing logged). */
bool composePixels(int mode, uint8_t *destination, int n, const uint8_t *source, int m);

/* The mode a box of colour bytes composes with (ImvaraBitmap_drawBox and
 * the shapes drawn as its rows): 0 is the bitmap's own mode, and over (2)
 * is the linear-light over of mode 3. */
inline int boxComposeMode(ImvaraBitmap *b, int mode)
{
    if (mode == 0) {
        mode = ImvaraBitmap_getComposeMode(b);
    }
    return mode == 2 ? 3 : mode;
}

/* Reciprocals for the division by the result alpha A (1..255) of OVER:
 * x / A == (x * r[A]) >> 32 for every x < 65536, and OVER's numerators are
 * at most 255 * A. A multiply instead of three divisions per blended pixel,
 * with the same quotients. */
struct OverReciprocals {
    uint64_t r[256];
    constexpr OverReciprocals() : r()
    {
        for (uint64_t a = 1; a < 256; a++) {
            r[a] = ((uint64_t)1 << 32) / a + 1;
        }
    }
};
inline constexpr OverReciprocals kOverReciprocal{};

/* The quotient x / A the OVER rule computes for a result alpha A in 1..255
 * and x < 65536 (equal to the plain division; the tests check every pair). */
inline uint32_t overQuotient(uint32_t x, uint32_t A)
{
    return (uint32_t)(((uint64_t)x * kOverReciprocal.r[A]) >> 32);
}

/* The OVER rule (mode 2) for one straight-alpha RGBA pixel with the source
 * alpha sa given apart; what composePixels does for mode 2, inlined for
 * drawers that blend one pixel at a time. */
inline void overPixel(uint8_t *d, const uint8_t *s, uint32_t sa)
{
    if (sa == 0) {
        return;
    }
    if (sa == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
        return;
    }
    if (d[3] == 0) {
        /* Over nothing: t is 0 and A is sa, so each colour is s * sa / sa,
         * the source's own; the common case of a drawing's edge on a
         * cleared image. */
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = (uint8_t)sa;
        return;
    }
    uint32_t t = div255((255 - sa) * d[3]);
    uint32_t A = sa + t;
    JOV_ASSERT(A >= 1 && A <= 255);
    for (int c = 0; c < 3; c++) {
        uint32_t v = overQuotient(s[c] * sa + d[c] * t, A);
        d[c] = (uint8_t)(v > 255 ? 255 : v);
    }
    d[3] = (uint8_t)A;
}

} // namespace imvara

#endif
