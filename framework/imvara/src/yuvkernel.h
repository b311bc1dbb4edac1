/*
 * yuvkernel.h -- the vector kernel of the NV21 conversion at full size. Its
 * per-pixel terms are the conversion tables' values computed by integer
 * formulas (truncating products by 1.164, 1.596, 0.391, 0.813 and 2.018
 * written as fractions), so it writes the same bytes as the table loop.
 */
#ifndef IMVARA_YUVKERNEL_H
#define IMVARA_YUVKERNEL_H

#include <stddef.h>
#include <stdint.h>

namespace imvara {

/* Converts the pixels [0, n) of one row pair, n a multiple of 16: luma rows
 * l0 and l1, the pair's interleaved V/U bytes c, output rows d0 and d1 of
 * bpp (3: RGB, 4: RGBA with alpha 255) bytes per pixel. level is the
 * vector level the processor runs (pixelpath.h's VectorLevel as a number,
 * at least 1): 3 runs R G B A through the AVX-512 kernel, 64 pixels a step;
 * 2 and R G B at 3 the AVX2 kernel, 32 pixels a step; 1 the SSE2 one, 16. */
void yuvRowPair(const uint8_t *l0, const uint8_t *l1, const uint8_t *c, uint8_t *d0, uint8_t *d1, int32_t n,
                int bpp, int level);

/* The integer formulas one term at a time, for the scalar check against
 * the tables: luma term of y, and the V-to-red, U-to-green, V-to-green and
 * U-to-blue terms of a chroma byte. */
int32_t yuvLumaTerm(int32_t y);
int32_t yuvRedTerm(int32_t v);
int32_t yuvGreenTermU(int32_t u);
int32_t yuvGreenTermV(int32_t v);
int32_t yuvBlueTerm(int32_t u);

} // namespace imvara

#endif
