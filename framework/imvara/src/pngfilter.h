/*
 * pngfilter.h -- the row filter libpng's writer picks when every filter is
 * allowed (the least sum of the filtered bytes taken as signed magnitudes,
 * ties to the lower filter number), computed with vector instructions so
 * the encoder can hand libpng the answer instead of letting it try all five
 * filters one byte at a time. The choice equals libpng's for every row.
 */
#ifndef IMVARA_PNGFILTER_H
#define IMVARA_PNGFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "pixelpath.h"

namespace imvara {

/* The PNG filter type (0 none, 1 sub, 2 up, 3 average, 4 Paeth) libpng's
 * adaptive heuristic chooses for the raw row `row` of rowBytes bytes after
 * the raw row `prev`, with bpp bytes per pixel (1 to 8). level picks the
 * kernel (every level gives the same answer). */
int pngChooseFilter(const uint8_t *row, const uint8_t *prev, size_t rowBytes, int bpp, VectorLevel level);

/* The five sums themselves (none, sub, up, average, Paeth), for the check of
 * the vector kernels against the byte loop. */
void pngFilterSums(const uint8_t *row, const uint8_t *prev, size_t rowBytes, int bpp, VectorLevel level,
                   uint64_t sums[5]);

} // namespace imvara

#endif
