/*
 * bitmap_internal.h -- the bitmap record and its renderer table, shared by
 * the sources of the imvara library (bitmap, memory renderers, transfers,
 * drawing). Outside the library these are opaque.
 */
#ifndef IMVARA_BITMAP_INTERNAL_H
#define IMVARA_BITMAP_INTERNAL_H

#include "imvara_internal.h"

#include <jovsal/array.h>

namespace imvara {
inline constexpr const char *kTagBitmap = "imvara::bitmap";

/* Transformer_pushRow for count rows that are all in memory, the first at
 * firstRow and each pitch bytes after the previous one: 0, or -1 at the
 * first refused row. When the transformer has not started and writes
 * straight into a locked bitmap, the rows are scaled in bands on the worker
 * pool (the same bytes as row by row). */
int transformerPushImage(Transformer *t, const void *firstRow, int64_t pitch, int32_t count);

/* Where a decoder may write its rows itself: when the transformer, not yet
 * fed, would copy every source row unchanged into its locked output bitmap
 * (no crop, scaling, mirror, flip, linear light, shader, sharpen, histogram,
 * row callback or cache; one colour mode throughout; every row inside the
 * bitmap), the address of output row 0 in the bitmap, with the bitmap's
 * pitch in *pitch. The transformer then takes no rows (later pushes are
 * ignored); the caller writes them and calls Transformer_finish. Otherwise,
 * and with the fast paths off, nullptr and the transformer is fed as usual.
 * The transformer is started either way. */
uint8_t *transformerDirectRows(Transformer *t, int64_t *pitch);
} // namespace imvara

/* A fast-path slot; nothing in the system fills one. */
typedef int (*ImvaraRendererFastFunc)(ImvaraBitmap *bitmap, ...);

struct ImvaraRendererOps {
    uint32_t flags;
    ImvaraRendererDestroyFunc destroy;
    ImvaraRendererLockFunc lock;
    ImvaraRendererUnlockFunc unlock;
    ImvaraRendererResizeFunc resize;
    ImvaraRendererFastFunc fast[6];
};

struct ImvaraBitmap {
    uint32_t lockCount;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t colormode;
    int32_t bytesPerPixel;
    ImvaraMetadata *metadata;
    ImvaraBitmapXmp *xmp;
    int32_t orientation;
    JovArray *regions;
    uint8_t *buffer;
    ImvaraRendererOps *ops;
    void *rendererData;
    ImvaraPalette *palette;
    uint8_t background[4];
    uint8_t foreground[4];
    int32_t composeMode;
};

namespace imvara {

/* Attaches a palette the bitmap then owns (the previous one is destroyed). */
void bitmapAdoptPalette(ImvaraBitmap *bitmap, ImvaraPalette *palette);

/* The current clip area in raw bitmap coordinates. */
ImvaraRectI bitmapClipArea(const ImvaraBitmap *bitmap);

/* The clip area a push of (x, y, width, height) would make current, without
 * pushing it. */
/* What ImvaraBitmap_writeMaskTo(bitmap, mask, color, x, y, width, height,
 * pitch, 13, 2) does (OVER of 8-bit coverage in a colour), for a bitmap in
 * mode 1 that the caller holds locked, with parent its current clip area
 * and the fast paths on: the same bytes, without the per-call set-up. */
int coverageOverLocked(ImvaraBitmap *bitmap, const ImvaraRectI &parent, const uint8_t *mask,
                       const uint8_t *color, int32_t x, int32_t y, int32_t width, int32_t height,
                       int32_t pitch);

ImvaraRectI bitmapClipAreaWithin(const ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                 int32_t height);

/* Where the current region puts a drawing's (0, 0), in raw bitmap
 * coordinates: the region's top-left corner, or (0, 0) without one. */
void bitmapRegionOrigin(const ImvaraBitmap *bitmap, int32_t *x, int32_t *y);

/* coverageOverLocked for many rectangles in one colour under one clip state
 * (the glyphs of a line): the clip state and the kernel are looked up once,
 * and a rectangle wholly inside the clip area goes straight to the kernel;
 * others take coverageOverLocked itself. The same bytes either way. The
 * bitmap stays locked and its clip regions unchanged while it is used. */
class CoverageOverLine {
public:
    CoverageOverLine(ImvaraBitmap *bitmap, const ImvaraRectI &parent, const uint8_t *color);
    int write(const uint8_t *mask, int32_t x, int32_t y, int32_t width, int32_t height, int32_t pitch) const;
    /* Asks the processor to fetch the pixels of a rectangle that a later
     * write is about to cover (only a hint: the rectangle may be rough). */
    void prefetch(int32_t x, int32_t y, int32_t width, int32_t height) const;

private:
    using Rows = void (*)(uint8_t *, int32_t, const uint8_t *, int32_t, int32_t, int32_t, const uint8_t *);
    ImvaraBitmap *bitmap_;
    ImvaraRectI parent_;
    ImvaraRectI clip_; /* the clip area now; empty when no rectangle may go straight */
    int32_t originX_, originY_;
    Rows rows_;
    uint8_t color_[4];
};

} // namespace imvara

#endif
