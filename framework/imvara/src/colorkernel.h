/*
 * colorkernel.h -- vector kernels of the colour-mode row converters in
 * colormode.cpp: premultiplying R G B A and the luma of four-byte pixels.
 * Each converts a leading part of the row with the same bytes as the
 * converter's word loop and returns how many pixels it did; the caller
 * converts the rest. The caller has checked the processor's vector level.
 */
#ifndef IMVARA_COLORKERNEL_H
#define IMVARA_COLORKERNEL_H

#include <stddef.h>
#include <stdint.h>

namespace imvara {

/* Premultiplies the R G B A pixels of s into d (d == s, or not
 * overlapping): c * a / 255 truncated, alpha kept. AVX2, 8 pixels a step. */
size_t premultiplyRowAvx2(uint8_t *d, const uint8_t *s, size_t n);

/* One luma byte per four-byte pixel, (307 R + 604 G + 113 B) >> 10 with the
 * channels at byte offsets ro, go, bo. With ao >= 0 a step whose pixels are
 * not all opaque (alpha byte ao of 255) ends the run, so that the caller's
 * loop flattens it. Forward, each step read before it is written, so d == s
 * works. AVX2 32 pixels a step, SSE2 16. */
size_t greyRowAvx2(uint8_t *d, const uint8_t *s, size_t n, int ro, int go, int bo, int ao);
size_t greyRowSse2(uint8_t *d, const uint8_t *s, size_t n, int ro, int go, int bo, int ao);

} // namespace imvara

#endif
