/*
 * colorkernel.h -- vector kernels of the colour-mode row converters in
 * colormode.cpp: premultiplying R G B A, the luma of four-byte pixels and
 * four-byte pixels into three-byte R G B or B G R.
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
 * overlapping): c * a / 255 truncated, alpha kept. AVX2, 16 pixels a step and
 * a last one of 8. With stream the stores bypass the cache (non-temporal,
 * fenced before the return) and d must be 32-byte aligned. */
size_t premultiplyRowAvx2(uint8_t *d, const uint8_t *s, size_t n, bool stream);

/* One luma byte per four-byte pixel, (307 R + 604 G + 113 B) >> 10 with the
 * channels at byte offsets ro, go, bo. With ao >= 0 a step whose pixels are
 * not all opaque (alpha byte ao of 255) ends the run, so that the caller's
 * loop flattens it. Forward, each step read before it is written, so d == s
 * works. AVX2 32 pixels a step, SSE2 16. The AVX2 kernel's stream is as
 * premultiplyRowAvx2's. */
size_t greyRowAvx2(uint8_t *d, const uint8_t *s, size_t n, int ro, int go, int bo, int ao, bool stream);
size_t greyRowSse2(uint8_t *d, const uint8_t *s, size_t n, int ro, int go, int bo, int ao);

/* Four-byte pixels with R, G, B at byte offsets src[0..2] into three-byte
 * pixels whose bytes 0, 1, 2 take the source bytes at offsets order[0..2].
 * With an alpha byte (src[3] >= 0) each colour is flattened onto the
 * background, div255(c a + bg (255 - a) + 127), which keeps an opaque colour
 * as it is. Forward, every step read before it is written, so d == s works.
 * AVX-512 (VBMI) 64 pixels a step, AVX2 32 (the AVX2 kernel stops while
 * fewer than 3 pixels would follow its last step: its stores run 8 bytes
 * past each step's 96). */
size_t rgbRowAvx512(uint8_t *d, const uint8_t *s, size_t n, const int src[4], const int order[3],
                    const uint8_t bg[3]);
size_t rgbRowAvx2(uint8_t *d, const uint8_t *s, size_t n, const int src[4], const int order[3],
                  const uint8_t bg[3]);

/* Three-byte pixels into opaque R G B A: the bytes at offsets r, 1, 2 - r
 * of each source pixel become R, G, B, alpha 255. d and s must not overlap.
 * AVX2 16 pixels a step (each step reads 4 bytes past its 48, so the kernel
 * stops while fewer than 2 pixels would follow its last step). */
size_t rgbaRowFromRgbAvx2(uint8_t *d, const uint8_t *s, size_t n, int r);

} // namespace imvara

#endif
