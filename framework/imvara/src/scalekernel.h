/*
 * scalekernel.h -- vector kernels of the row resampler and the row merger
 * for the whole-image scaling path: the horizontal area average of RGB rows
 * (plain or in linear light) over a precomputed weight plan, that of
 * straight RGBA rows (plain) from the pixel ends, and the running average
 * of two rows byte by byte. Each kernel gives exactly the bytes of
 * Imvara_resampleRow and Imvara_mergeRow for the cases it accepts.
 */
#ifndef IMVARA_SCALEKERNEL_H
#define IMVARA_SCALEKERNEL_H

#include "pixelpath.h"

#include <jovsal/guard.hpp>

#include <stdint.h>

namespace imvara {

/* The horizontal weights of one source width m to destination width n
 * (n != m), as Imvara_resampleRow derives them from the positions E(i):
 * destination pixel i averages taps source pixels from start[i] with the
 * weights of pairs[i * taps / 2 ...] (two 16-bit weights per word, low
 * first; unused taps weigh 0) divided by total[i]. */
struct ScalePlan {
    int32_t n = 0, m = 0;
    int32_t taps = 0; /* multiple of 4 */
    MemBlock<int32_t> start;
    MemBlock<uint32_t> pairs;
    MemBlock<double> total;

    /* Builds the plan from the resampler's position table (or the computed
     * positions when table is null); false when the sums of a 16-bit
     * channel could leave 31 bits or the plan would be too large. */
    bool build(int32_t n, int32_t m, const uint32_t *table);
};

/* Scratch of one band for scaleRowRGB: the source row widened to four
 * 16-bit channels, with room for the plan's unused taps past its end. */
class ScaleScratch {
public:
    /* False when the memory cannot be had. */
    bool reserve(const ScalePlan &plan);
    uint16_t *data() { return row_.get(); }

private:
    MemBlock<uint16_t> row_;
};

/* Resamples one row of RGB (mode 11) pixels as Imvara_resampleRow does for
 * an RGB source and destination: plan.m pixels from source into plan.n
 * pixels at destination, averaged in linear light when linear is set.
 * level is SSE2 or AVX2. */
void scaleRowRGB(const ScalePlan &plan, ScaleScratch &scratch, uint8_t *destination, const uint8_t *source,
                 bool linear, VectorLevel level);

/* Whether resampleRowRGBA has a kernel at this level (AVX2 and up). */
bool resampleRGBAFits(VectorLevel level);

/* Resamples one row of straight RGBA (mode 1) pixels into mode 1 exactly as
 * Imvara_resampleRow does without linear light: n destination pixels from m
 * source pixels (n != m, both positive), the pixel ends from table or
 * computed when it is null. Each pixel's sums go in 32-bit lanes (alpha
 * times colour times weight, summed over the taps) and are divided in
 * double precision, exact for sums below 2^31; a pixel whose weights add up
 * to more takes the 64-bit loop. Requires resampleRGBAFits(level). */
void resampleRowRGBA(uint8_t *destination, int32_t n, const uint8_t *source, int32_t m, const uint32_t *table,
                     VectorLevel level);

/* Whether mergeBytes computes a running average of weights a and b: both
 * positive and their sum small enough for exact single-precision sums. */
bool mergeBytesFits(uint64_t a, uint64_t b);

/* D[i] = (b S[i] + a D[i]) / (a + b), truncating, for count bytes (the
 * plain rule of Imvara_mergeRow for modes other than 1 and 3); requires
 * mergeBytesFits(a, b). level is SSE2 or AVX2. */
void mergeBytes(uint8_t *D, uint64_t a, const uint8_t *S, uint64_t b, size_t count, VectorLevel level);

/* D[i] = G((b L(S[i]) + a L(D[i])) / (a + b)), truncating, for count bytes
 * (the linear-light rule of Imvara_mergeRow for modes other than 1, 3, 9
 * and 10); a and b at least 1. One multiply per byte instead of a
 * division. */
void mergeBytesLinear(uint8_t *D, uint64_t a, const uint8_t *S, uint64_t b, size_t count);

} // namespace imvara

#endif
