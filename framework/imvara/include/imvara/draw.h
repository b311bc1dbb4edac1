/*
 * draw.h -- moving pixels into and between bitmaps (row writes, masks,
 * copies, PSNR), rectangle, box, line and pattern fills, and pixel blocks
 * in any channel layout. Coordinates are relative to the bitmap's current
 * clip region; clipping everything away is success. 0 or -1 unless stated.
 */
#ifndef IMVARA_DRAW_H
#define IMVARA_DRAW_H

#include "base.h"
#include "bitmap.h"

IMVARA_BEGIN_DECLS

/* ---- transfers ---- */

/* Rows of the given mode (0: the bitmap's) written at (x, y), replaced
 * (mode 1) or composed; rows clipped away at a negative position are
 * skipped in the source as well. A pitch of 0 repeats the first row. */
IMVARA_API int ImvaraBitmap_writeTo(ImvaraBitmap *bitmap, const void *rows, int32_t x, int32_t y,
                                    int32_t width, int32_t height, int32_t pitch, int rowsMode,
                                    int composeMode);
/* 8-bit coverage rows (mode 13) as the colour's alpha (null: opaque black);
 * other modes draw the solid colour. */
IMVARA_API int ImvaraBitmap_writeMaskTo(ImvaraBitmap *bitmap, const void *mask, const uint8_t *color,
                                        int32_t x, int32_t y, int32_t width, int32_t height, int32_t pitch,
                                        int rowsMode, int composeMode);
/* ImvaraBitmap_writeTo at (0, 0), replacing the pixels (compose mode 1). */
IMVARA_API int ImvaraBitmap_write(ImvaraBitmap *bitmap, const void *rows, int32_t width, int32_t height,
                                  int32_t pitch, int rowsMode);
/* Copies a rectangle, growing the destination to hold it; within one bitmap
 * the rows are moved overlap-safe. */
IMVARA_API int ImvaraBitmap_copy(ImvaraBitmap *destination, int32_t dx, int32_t dy, ImvaraBitmap *source,
                                 int32_t sx, int32_t sy, int32_t width, int32_t height, int composeMode);
/* As ImvaraBitmap_copy; a grey source is a coverage mask of the colour. */
IMVARA_API int ImvaraBitmap_copyMask(ImvaraBitmap *destination, int32_t dx, int32_t dy, ImvaraBitmap *source,
                                     int32_t sx, int32_t sy, int32_t width, int32_t height, int composeMode,
                                     const uint8_t *color);
/* PSNR in dB of the two clip areas (100 when equal); -1 when they cannot be
 * compared (missing, different sizes, not lockable). */
IMVARA_API double ImvaraBitmap_computePSNR(ImvaraBitmap *a, ImvaraBitmap *b);

/* ---- fills ---- */

/* Fills a rectangle with a packed colour (A R G B word) by a composition
 * mode (0: the bitmap's default), through a tiled 1-byte pattern when one
 * is given. */
IMVARA_API int ImvaraBitmap_drawRectPattern(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                            int32_t height, uint32_t color, int mode, ImvaraBitmap *pattern,
                                            int32_t patternX, int32_t patternY);
/* ImvaraBitmap_drawRectPattern without a pattern. */
IMVARA_API int ImvaraBitmap_drawRect(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                     int32_t height, uint32_t color, int mode);
/* ImvaraBitmap_drawRect over the whole clip area. */
IMVARA_API int ImvaraBitmap_fill(ImvaraBitmap *bitmap, uint32_t color, int mode);
/* Boxes take colour bytes (null: the foreground); "over" blends in linear
 * light; negative sizes extend left or up. */
IMVARA_API int ImvaraBitmap_drawBoxPattern(ImvaraBitmap *bitmap, const uint8_t *color, int mode,
                                           ImvaraBitmap *pattern, int32_t patternX, int32_t patternY,
                                           int32_t x, int32_t y, int32_t width, int32_t height);
/* ImvaraBitmap_drawBoxPattern without a pattern. */
IMVARA_API int ImvaraBitmap_drawBox(ImvaraBitmap *bitmap, const uint8_t *color, int mode, int32_t x,
                                    int32_t y, int32_t width, int32_t height);
/* A box over the whole clip area in the bitmap's compose mode; color as for
 * ImvaraBitmap_drawBoxPattern. */
IMVARA_API int ImvaraBitmap_fillAll(ImvaraBitmap *bitmap, const uint8_t *color);
/* Every pixel 192, 192, 192, 0. */
IMVARA_API int ImvaraBitmap_blank(ImvaraBitmap *bitmap);
/* One pixel at (x, y) in the bitmap's compose mode; color as for ImvaraBitmap_drawBoxPattern. */
IMVARA_API int ImvaraBitmap_plot(ImvaraBitmap *bitmap, const uint8_t *color, int32_t x, int32_t y);
/* A box length x 1 at (x, y) in the bitmap's compose mode (a negative length extends left). */
IMVARA_API int ImvaraBitmap_drawHLine(ImvaraBitmap *bitmap, const uint8_t *color, int32_t x, int32_t y,
                                      int32_t length);
/* A box 1 x length at (x, y) in the bitmap's compose mode (a negative length extends up). */
IMVARA_API int ImvaraBitmap_drawVLine(ImvaraBitmap *bitmap, const uint8_t *color, int32_t x, int32_t y,
                                      int32_t length);
/* A one-pixel line covering both end points. */
IMVARA_API int ImvaraBitmap_drawLine(ImvaraBitmap *bitmap, const uint8_t *color, int32_t x0, int32_t y0,
                                     int32_t x1, int32_t y1);
/* Writes the source's clip area at (x, y) by the compose mode (see ImvaraBitmap_writeTo); the
 * source is locked for the call. -1 for a null or unlockable source, else writeTo's result. */
IMVARA_API int ImvaraBitmap_drawBitmap(ImvaraBitmap *bitmap, ImvaraBitmap *source, int32_t x, int32_t y,
                                       int mode);

/* ---- pixel blocks ---- */

/* Up to four channel planes, each with its own pixel step and row pitch
 * (step 0 repeats one sample); palette: indices in the red plane. */
typedef struct ImvaraPixelBlock {
    int32_t width, height;
    const uint8_t *red, *green, *blue, *alpha;
    int32_t redStep, greenStep, blueStep, alphaStep;
    int32_t redPitch, greenPitch, bluePitch, alphaPitch;
    ImvaraPalette *palette;
} ImvaraPixelBlock;

/* Writes the block at (x, y), clipped, by the compose mode (0: the bitmap's). An indexed bitmap
 * takes the red plane as indices and needs block->palette; other bitmaps need all four planes. 0
 * (also when clipped away), or -1 for null arguments, a missing plane or no memory. */
IMVARA_API int ImvaraBitmap_writeBlock(ImvaraBitmap *bitmap, const ImvaraPixelBlock *block, int32_t x,
                                       int32_t y, int mode);
/* ImvaraBitmap_writeBlock over four planes with their steps and pitches (4 entries each, red,
 * green, blue, alpha); an indexed bitmap given only red uses its own palette. -1 for null steps
 * or pitches. */
IMVARA_API int ImvaraBitmap_writePlanes(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                        int32_t height, const int32_t steps[4], const int32_t pitches[4],
                                        const uint8_t *red, const uint8_t *green, const uint8_t *blue,
                                        const uint8_t *alpha, int mode);
/* ImvaraBitmap_writePlanes with each pitch width x step (rows packed without padding). */
IMVARA_API int ImvaraBitmap_writePlanesStepped(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                               int32_t height, const int32_t steps[4], const uint8_t *red,
                                               const uint8_t *green, const uint8_t *blue,
                                               const uint8_t *alpha, int mode);
/* Packed 4-byte R, G, B, A pixels (width x height, rows without padding) written at (x, y) by
 * the compose mode; -1 for null data, else as ImvaraBitmap_writeBlock. */
IMVARA_API int ImvaraBitmap_writeRGBABlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                           int32_t width, int32_t height, int mode);
/* As ImvaraBitmap_writeRGBABlock with bytes B, G, R, A. */
IMVARA_API int ImvaraBitmap_writeBGRABlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                           int32_t width, int32_t height, int mode);
/* As ImvaraBitmap_writeRGBABlock with bytes A, B, G, R. */
IMVARA_API int ImvaraBitmap_writeABGRBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                           int32_t width, int32_t height, int mode);
/* Packed 3-byte R, G, B pixels written opaque, replacing (mode 1); -1 for null data, else as
 * ImvaraBitmap_writeBlock. */
IMVARA_API int ImvaraBitmap_writeRGBBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                          int32_t width, int32_t height);
/* As ImvaraBitmap_writeRGBBlock with bytes B, G, R. */
IMVARA_API int ImvaraBitmap_writeBGRBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                          int32_t width, int32_t height);
/* Packed 4-byte R, G, B, unused pixels written opaque, replacing. */
IMVARA_API int ImvaraBitmap_writeRGBXBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                           int32_t width, int32_t height);
/* Packed 4-byte B, G, R, unused pixels written opaque, replacing. */
IMVARA_API int ImvaraBitmap_writeBGRXBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                           int32_t width, int32_t height);
/* Packed 1-byte grey pixels written opaque, replacing. */
IMVARA_API int ImvaraBitmap_writeGrayBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                           int32_t width, int32_t height);
/* Indexed bitmaps only (else -1). */
IMVARA_API int ImvaraBitmap_writeIndexBlock(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                            int32_t width, int32_t height);
/* 16-bit pixels, most significant byte first: red in bits 0-4, green 5-10,
 * blue 11-15. */
IMVARA_API int ImvaraBitmap_write565Block(ImvaraBitmap *bitmap, const void *data, int32_t x, int32_t y,
                                          int32_t width, int32_t height);

/* Rows of the rectangle converted into the colour mode, packed one after
 * another; -1 when the rectangle reaches outside the bitmap. */
IMVARA_API int ImvaraBitmap_readRows(ImvaraBitmap *bitmap, void *output, int colormode, int32_t x, int32_t y,
                                     int32_t width, int32_t rows);
/* ImvaraBitmap_readRows into colour mode 1 (R, G, B, A). */
IMVARA_API int ImvaraBitmap_readRGBA(ImvaraBitmap *bitmap, void *output, int32_t x, int32_t y, int32_t width,
                                     int32_t rows);
/* ImvaraBitmap_readRows into colour mode 2 (B, G, R, A). */
IMVARA_API int ImvaraBitmap_readBGRA(ImvaraBitmap *bitmap, void *output, int32_t x, int32_t y, int32_t width,
                                     int32_t rows);
/* ImvaraBitmap_readRows into colour mode 4 (A, B, G, R). */
IMVARA_API int ImvaraBitmap_readABGR(ImvaraBitmap *bitmap, void *output, int32_t x, int32_t y, int32_t width,
                                     int32_t rows);
/* ImvaraBitmap_readRows into colour mode 11 (R, G, B). */
IMVARA_API int ImvaraBitmap_readRGB(ImvaraBitmap *bitmap, void *output, int32_t x, int32_t y, int32_t width,
                                    int32_t rows);
/* ImvaraBitmap_readRows into colour mode 12 (B, G, R). */
IMVARA_API int ImvaraBitmap_readBGR(ImvaraBitmap *bitmap, void *output, int32_t x, int32_t y, int32_t width,
                                    int32_t rows);
/* Bytes 0-3 of each pixel of the clipped rectangle into the given planes
 * (indexed bitmaps expand through the palette unless only red is given). */
IMVARA_API int ImvaraBitmap_readBlock(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                      int32_t height, const int32_t steps[4], uint8_t *red, uint8_t *green,
                                      uint8_t *blue, uint8_t *alpha);
/* The indices of an indexed bitmap's rectangle, packed, into output; -1 for a null bitmap or
 * output or a bitmap that is not indexed, else as ImvaraBitmap_readBlock. */
IMVARA_API int ImvaraBitmap_readIndexBlock(ImvaraBitmap *bitmap, uint8_t *output, int32_t x, int32_t y,
                                           int32_t width, int32_t height);
/* Pixels at (x + dx, y + dy) for count offset pairs, as RGBA; 0, 0, 0, 0
 * outside the bitmap. */
IMVARA_API int ImvaraBitmap_samplePoints(ImvaraBitmap *bitmap, uint8_t *output, int32_t x, int32_t y,
                                         const int32_t *offsets, int32_t count);
/* Each output pixel averages a grid of samples between neighbouring mesh
 * points ((width + 1) x height points of x, y). */
IMVARA_API int ImvaraBitmap_sampleMesh(ImvaraBitmap *bitmap, uint8_t *output, int32_t x, int32_t y,
                                       const int32_t *mesh, int32_t width, int32_t height,
                                       int32_t subdivisions, int32_t steps);
/* 1 for colour mode 13 (grey), else 0 (also for null). */
IMVARA_API int ImvaraBitmap_isGrayscale(ImvaraBitmap *bitmap);
/* 1 for colour mode 14 (grey with alpha), else 0 (also for null). */
IMVARA_API int ImvaraBitmap_isGrayAlpha(ImvaraBitmap *bitmap);
/* 1 for colour mode 28 (indexed), else 0 (also for null). */
IMVARA_API int ImvaraBitmap_isIndexed(ImvaraBitmap *bitmap);

IMVARA_END_DECLS

#endif /* IMVARA_DRAW_H */
