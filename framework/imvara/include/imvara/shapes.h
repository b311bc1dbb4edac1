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
                                          const ImvaraRegion *region, int32_t x0, int32_t y0,
                                          int32_t x1, int32_t y1, double thickness);
/* Even-odd scan fill of count points (x, y pairs), with an outline colour. */
IMVARA_API int ImvaraBitmap_fillPolygon(ImvaraBitmap *bitmap, const uint8_t *outline,
                                        const uint8_t *fill, int mode, const int32_t *points,
                                        int32_t count);
IMVARA_API int ImvaraBitmap_fillTriangle(ImvaraBitmap *bitmap, const uint8_t *outline,
                                         const uint8_t *fill, int mode, int32_t x0, int32_t y0,
                                         int32_t x1, int32_t y1, int32_t x2, int32_t y2);
/* An anti-aliased oval in the inclusive box; an extent inside (-360, 360)
 * cuts a sector (flags bit 0, or 0) or a chord (bit 1); width > 0 rings it. */
IMVARA_API int ImvaraBitmap_drawOval(ImvaraBitmap *bitmap, const uint8_t *outline,
                                     const uint8_t *fill, int32_t x0, int32_t y0, int32_t x1,
                                     int32_t y1, double start, double extent, int32_t width,
                                     int32_t flags);
IMVARA_API int ImvaraBitmap_drawCircle(ImvaraBitmap *bitmap, const uint8_t *outline,
                                       const uint8_t *fill, int32_t cx, int32_t cy, int32_t r,
                                       int32_t width);

/* Convolution flags. */
#define IMVARA_CONVOLVE_WRAP 1
#define IMVARA_CONVOLVE_EXTEND 2
#define IMVARA_CONVOLVE_ABSOLUTE 0x20

/* kw x kh weights in rows, centre (cx, cy); divisor 0 divides by the sum of
 * the weights used. 0; -1 for a centre outside the kernel. */
IMVARA_API int ImvaraBitmap_convolve(ImvaraBitmap *bitmap, const int32_t *kernel, int32_t divisor,
                                     int32_t kw, int32_t kh, int32_t cx, int32_t cy,
                                     uint32_t flags);
IMVARA_API int ImvaraBitmap_boxFilter(ImvaraBitmap *bitmap, int32_t radius);
IMVARA_API int ImvaraBitmap_gaussianBlur(ImvaraBitmap *bitmap, int32_t radius);
IMVARA_API int ImvaraBitmap_motionBlur(ImvaraBitmap *bitmap, int32_t dx, int32_t dy);
IMVARA_API int ImvaraBitmap_drawGradient(ImvaraBitmap *bitmap, int32_t x0, int32_t y0,
                                         const uint8_t *c0, int32_t x1, int32_t y1,
                                         const uint8_t *c1);
IMVARA_API int ImvaraBitmap_noise(ImvaraBitmap *bitmap, int32_t bits);
/* (2r + 1)^2 weights into output; returns output. */
IMVARA_API int32_t *Imvara_gaussianKernel(int32_t *output, int32_t radius, double sigma);
IMVARA_API int32_t Imvara_binomialRow(int32_t n, int64_t *output);
IMVARA_API int Imvara_boxBlurPasses(void *pixels, int32_t width, int32_t height, int32_t pitch,
                                    int mode, int32_t radius, int32_t passes);
IMVARA_API int Imvara_boxBlurRadius(void *pixels, int32_t width, int32_t height, int32_t pitch,
                                    int mode, int32_t radius);

IMVARA_API double Imvara_sqrt(double x);
IMVARA_API double Imvara_exp(double x);
IMVARA_API double Imvara_log(double x);
IMVARA_API double Imvara_cos(double x);
IMVARA_API double Imvara_sin(double x);

IMVARA_END_DECLS

#endif /* IMVARA_SHAPES_H */
