/*
 * yuv_vector.h -- the SSE2, AVX2 and AVX-512 kernels of the YUV to RGB conversions
 * (yuv.cpp holds the table loops they stand in for). They compute the
 * table terms by integer formulas and write the same bytes as the loops;
 * the level is chosen once from the processor's features. Not part of the
 * public API.
 */
#ifndef JOVMEDIA_YUV_VECTOR_H
#define JOVMEDIA_YUV_VECTOR_H

#include <stdint.h>

namespace jovmedia {

/* The kernel level to use: 0 none (the table loops), 1 SSE2, 2 AVX2, 3
 * AVX-512 with VBMI (YUY2 to RGBA; the rest as 2); the processor's highest,
 * capped by setYuvVectorLimit. */
int yuvVectorLevel();

/* Test hook: caps the level (0 forces the table loops; -1 restores the
 * processor's own). */
void setYuvVectorLimit(int maxLevel);

/* One pair of rows of a semi-planar frame: luma rows y0 and y1, the pairs'
 * interleaved chroma bytes uv (U first, or V first when vFirst), output
 * rows o0 and o1 of bytes (3 or 4) per pixel. Converts a leading multiple
 * of the kernel's step of the width's pixels (reading no byte at or past
 * width of any row) and returns how many; the caller converts the rest. */
int yuvSemiPlanarRows(const uint8_t *y0, const uint8_t *y1, const uint8_t *uv, bool vFirst, uint8_t *o0,
                      uint8_t *o1, int width, int bytes, int level);

/* One YUY2 row (Y0 U Y1 V per pixel pair) into bytes (3 or 4) per pixel,
 * as yuvSemiPlanarRows: the pixels converted, a multiple of the step. */
int yuvPackedRow(const uint8_t *source, uint8_t *out, int width, int bytes, int level);

/* The integer formulas one term at a time, for the check against the
 * tables: the luma term of y and the four chroma terms of a byte (the
 * green ones as the tables hold them, negative for positive c). */
int32_t yuvLumaTerm(int32_t y);
int32_t yuvRedTerm(int32_t v);
int32_t yuvGreenTermU(int32_t u);
int32_t yuvGreenTermV(int32_t v);
int32_t yuvBlueTerm(int32_t u);

} // namespace jovmedia

#endif
