/*
 * rowfill.h -- the row writers of the plain fills and copies: one four-byte
 * pixel repeated along a row, and a row of bytes copied (memmove). With the
 * fast paths on a fill stores whole SSE2 vectors (on a long row the
 * destination aligned to the vector after a first unaligned store);
 * otherwise, and for rows of fewer than four pixels, it writes as memcpy
 * does. Either way the bytes written are the same and nothing outside the
 * row is touched.
 */
#ifndef IMVARA_ROWFILL_H
#define IMVARA_ROWFILL_H

#include <stddef.h>
#include <stdint.h>

namespace imvara {

/* Writes count copies of the four bytes of pixel from d on (any alignment). */
void fillPixelRow(uint8_t *d, const uint8_t pixel[4], size_t count);

/* Copies n bytes from s to d; overlapping rows are moved as memmove does. */
void copyRowBytes(uint8_t *d, const uint8_t *s, size_t n);

} // namespace imvara

#endif
