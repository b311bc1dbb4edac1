/*
 * shapes.h -- anti-aliased thick lines, even-odd polygons and ovals, the
 * library's numeric approximations, and whole-bitmap filters: integer
 * convolution, box, Gaussian and motion kernels, gradients and noise.
 */
#ifndef IMVARA_SHAPES_H
#define IMVARA_SHAPES_H

#include "base.h"
#include "bitmap.h"
#include "region.h"

IMVARA_BEGIN_DECLS

/* An anti-aliased line of the thickness (inside the region when one is
 * given); 0, or -1 for a mode the bitmap cannot compose in. */
IMVARA_API int ImvaraBitmap_drawThickLine(ImvaraBitmap *bitmap, const uint8_t *color, int mode,
                                          const ImvaraRegion *region, int32_t x0, int32_t y0, int32_t x1,
                                          int32_t y1, double thickness);
/* Even-odd scan fill of count points (x, y pairs), with an outline colour. */
IMVARA_API int ImvaraBitmap_fillPolygon(ImvaraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                                        int mode, const int32_t *points, int32_t count);
/* ImvaraBitmap_fillPolygon over the three corners. */
IMVARA_API int ImvaraBitmap_fillTriangle(ImvaraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                                         int mode, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                         int32_t y2);
/* An anti-aliased oval in the inclusive box; an extent inside (-360, 360)
 * cuts a sector (flags bit 0, or 0) or a chord (bit 1); width > 0 rings it. */
IMVARA_API int ImvaraBitmap_drawOval(ImvaraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                                     int32_t x0, int32_t y0, int32_t x1, int32_t y1, double start,
                                     double extent, int32_t width, int32_t flags);
/* ImvaraBitmap_drawOval over the box (cx - r, cy - r) .. (cx + r, cy + r), a full turn; width >
 * 0 rings it. -1, nothing drawn, when an edge of that box passes the int32 range. */
IMVARA_API int ImvaraBitmap_drawCircle(ImvaraBitmap *bitmap, const uint8_t *outline, const uint8_t *fill,
                                       int32_t cx, int32_t cy, int32_t r, int32_t width);

/* Convolution flags. */
#define IMVARA_CONVOLVE_WRAP 1
#define IMVARA_CONVOLVE_EXTEND 2
#define IMVARA_CONVOLVE_ABSOLUTE 0x20

/* kw x kh weights in rows, centre (cx, cy); divisor 0 divides by the sum of
 * the weights used. 0; -1 for a centre outside the kernel. */
IMVARA_API int ImvaraBitmap_convolve(ImvaraBitmap *bitmap, const int32_t *kernel, int32_t divisor, int32_t kw,
                                     int32_t kh, int32_t cx, int32_t cy, uint32_t flags);
/* Replaces each pixel by the mean of the (2 radius + 1)^2 window, counting only pixels inside
 * the clip area; 0 (also for null, a negative radius or an empty bitmap), or -1 when memory runs
 * out or passes the byte limit. */
IMVARA_API int ImvaraBitmap_boxFilter(ImvaraBitmap *bitmap, int32_t radius);
/* Convolves with Imvara_gaussianKernel(radius, radius / 3.4), divided by the weights used; 0 for
 * radius <= 0, else as ImvaraBitmap_convolve (-1 when the kernel passes the byte limit or memory
 * runs out). */
IMVARA_API int ImvaraBitmap_gaussianBlur(ImvaraBitmap *bitmap, int32_t radius);
/* Smears along the vector (dx, dy): convolves with a kernel drawn as a line of that length; 0
 * for a null bitmap or a zero vector, -1 when memory runs out, else as ImvaraBitmap_convolve. */
IMVARA_API int ImvaraBitmap_motionBlur(ImvaraBitmap *bitmap, int32_t dx, int32_t dy);
/* Fills the clip area with a linear gradient between (x0, y0) and (x1, y1) (c0 null: the
 * background colour, c1 null: the foreground). When x0 == x1 only the rows between y0 and y1 are
 * drawn, by the bitmap's compose mode; otherwise every pixel is written by that mode: before the
 * start c0's colour with alpha 0, past the end c1's with alpha 0, and between a dithered blend
 * that runs from c1 at the start to c0 at the end (so under "over" the pixels outside the band
 * stay as they were). 0, or -1 for a null bitmap or no memory. */
IMVARA_API int ImvaraBitmap_drawGradient(ImvaraBitmap *bitmap, int32_t x0, int32_t y0, const uint8_t *c0,
                                         int32_t x1, int32_t y1, const uint8_t *c1);
/* Replaces the clip area with random pixels from the process-wide generator: grey for bits <= 8
 * (0 or less reads as 8), random colours above 8, random alpha too from 25; opaque otherwise. 0
 * (also for null or an empty bitmap), or -1 when memory runs out. */
IMVARA_API int ImvaraBitmap_noise(ImvaraBitmap *bitmap, int32_t bits);
/* (2r + 1)^2 weights into output; returns output. */
IMVARA_API int32_t *Imvara_gaussianKernel(int32_t *output, int32_t radius, double sigma);
/* Writes the first n + 1 binomial coefficients C(2n + 1, i), i = 0 .. n, into output (room for n
 * + 1 entries); returns n + 1, or 0 for a null output or negative n. */
IMVARA_API int32_t Imvara_binomialRow(int32_t n, int64_t *output);
/* Blurs width x height pixels in place (rows pitch bytes apart, colour mode 1, 3, 9, 10, 11 or
 * 13) by passes box passes of the radius, which approach a Gaussian; alpha modes 1 and 3 blur
 * premultiplied. 0 when there is nothing to do (radius, passes or a size below 1), -1 for
 * another mode, null pixels, no memory or the byte limit. */
IMVARA_API int Imvara_boxBlurPasses(void *pixels, int32_t width, int32_t height, int32_t pitch, int mode,
                                    int32_t radius, int32_t passes);
/* Imvara_boxBlurPasses with the passes chosen from the radius (1 below 5, 2 below 10, 3 up to
 * 16, else 4); 0 for radius <= 0. */
IMVARA_API int Imvara_boxBlurRadius(void *pixels, int32_t width, int32_t height, int32_t pitch, int mode,
                                    int32_t radius);

/* Square root by the library's own iteration (no libm, so results do not vary with the C
 * library); 0 for x <= 0 or NaN. */
IMVARA_API double Imvara_sqrt(double x);
/* e to the x by the library's own series (no libm, so results do not vary with the C library); 0
 * when |x| >= 90 or x is NaN, also for large positive x. */
IMVARA_API double Imvara_exp(double x);
/* Natural logarithm by the library's own series (no libm, so results do not vary with the C
 * library); 0 for x <= 0 or NaN, +-709 for infinite arguments. */
IMVARA_API double Imvara_log(double x);
/* Cosine of x radians by the library's own series and doubling (no libm, so results do not
 * vary with the C library); 1 for a non-finite x. */
IMVARA_API double Imvara_cos(double x);
/* Sine as Imvara_cos(pi / 2 - x), pi / 2 rounded to float. */
IMVARA_API double Imvara_sin(double x);

IMVARA_END_DECLS

#endif /* IMVARA_SHAPES_H */
