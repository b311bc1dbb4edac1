/*
 * bitmap.cpp -- the bitmap class over a renderer: creation through a setup
 * callback, nested locking, resizing, the clip-region stack, accessors and
 * the library's allocation and text forwarders. Pixel storage itself lives
 * in the renderers (memory.cpp for the library's own).
 */
#include "bitmap_internal.h"

#include <imvara/guard.hpp>

#include <jovsal/mem.h>
#include <jovsal/text.h>

#include <new>
#include <string.h>

using namespace imvara;

namespace {

// Sets only the fields that do not start at zero. ops, regions, lockCount and the attached objects
// are read later without being set here, so the class relies on getting zeroed memory.
void *bitmapInit(void *object)
{
    ImvaraBitmap *b = (ImvaraBitmap *)object;
    // These two must agree from the start, because setMode looks the pixel size up only when the
    // mode changes.
    b->colormode = 1;
    b->bytesPerPixel = 4;
    memset(b->foreground, 255, 4);
    b->composeMode = 2;
    return b;
}

// The renderer's destroy hook runs first, while its data and the geometry are still in place, and
// its table is freed after it. A failing hook is logged only: the rest is released all the same.
void bitmapDestroy(void *object)
{
    ImvaraBitmap *b = (ImvaraBitmap *)object;
    if (b->ops) {
        if (b->ops->destroy && b->ops->destroy(b) != 0) {
            JovLog_print(JOVLOG_ERROR, kTagBitmap, "unexpected error in bitmap destructor");
        }
        ImvaraRendererOps_free(b->ops);
        b->ops = nullptr;
    }
    if (b->regions) {
        JovArray_release(b->regions);
        b->regions = nullptr;
    }
    if (b->metadata) {
        ImvaraMetadata_release(b->metadata);
        b->metadata = nullptr;
    }
    if (b->xmp) {
        ImvaraBitmapXmp_release(b->xmp);
        b->xmp = nullptr;
    }
    ImvaraPalette_destroy(b->palette);
    b->palette = nullptr;
}

// The hooks work on this copy, and takeGeometry writes it back after they succeed. A lock, resize
// or setup that fails halfway thus leaves the bitmap's own fields as they were.
ImvaraRendererGeometry geometryOf(const ImvaraBitmap *b)
{
    return ImvaraRendererGeometry{b->width, b->height, b->colormode, b->buffer, b->pitch};
}

// Keeps bytesPerPixel in step with the mode; ImvaraBitmap_getBuffer counts on it for the offset of
// a column.
void setMode(ImvaraBitmap *b, int32_t mode)
{
    if (mode != b->colormode) {
        b->colormode = mode;
        b->bytesPerPixel = ImvaraColormode_getBytesPerPixel(mode);
    }
}

// Stores what a hook answered. A negative side becomes 0, so -3 x 5 is kept as 0 x 5 and later
// code never meets a negative size.
void takeGeometry(ImvaraBitmap *b, const ImvaraRendererGeometry &g)
{
    b->width = g.width < 0 ? 0 : g.width;
    b->height = g.height < 0 ? 0 : g.height;
    b->buffer = (uint8_t *)g.buffer;
    setMode(b, g.colormode);
    b->pitch = g.pitch;
}

// The pointer leads into the array's storage, so it must not be kept across a push or pop.
const ImvaraRectI *topRegion(const ImvaraBitmap *b)
{
    if (!b->regions || JovArray_getLength(b->regions) == 0) {
        return nullptr;
    }
    return (const ImvaraRectI *)JovArray_getBack(b->regions);
}

/* The region pushing (x, y, width, height) puts on the stack: the
 * rectangle moved into the current region and cut to it. */
ImvaraRectI regionWithin(const ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width < 0) {
        width = 0;
    }
    if (height < 0) {
        height = 0;
    }
    ImvaraRectI region;
    const ImvaraRectI *top = topRegion(b);
    if (top) {
        ImvaraRectI moved;
        // The sum is made in 64 bits and then limited to the int32_t range. With x = 2147483647
        // inside a region at left = 10, it stays 2147483647, where a 32-bit sum would overflow.
        int64_t nx = (int64_t)x + top->left, ny = (int64_t)y + top->top;
        ImvaraRectI_set(&moved,
                        (int32_t)(nx < INT32_MIN   ? INT32_MIN
                                  : nx > INT32_MAX ? INT32_MAX
                                                   : nx),
                        (int32_t)(ny < INT32_MIN   ? INT32_MIN
                                  : ny > INT32_MAX ? INT32_MAX
                                                   : ny),
                        width, height);
        // Inside a region at (10, 10) of 20 x 20, a push of (5, 5, 30, 30) moves to (15, 15) and
        // is cut to 15 x 15. A nested region therefore never reaches beyond the one around it.
        ImvaraRectI_computeIntersection(&region, &moved, top);
    } else {
        // The first region is not cut to the bitmap. That happens in bitmapClipArea at each query,
        // so the region still fits when the bitmap is resized later.
        ImvaraRectI_set(&region, x, y, width, height);
    }
    return region;
}

} // namespace

namespace imvara {

// The bitmap takes over the palette and destroys the one it held. The caller must not pass the
// palette already attached, which would be destroyed before being stored again.
void bitmapAdoptPalette(ImvaraBitmap *bitmap, ImvaraPalette *palette)
{
    ImvaraPalette_destroy(bitmap->palette);
    bitmap->palette = palette;
}

// Answers the area that pushing this rectangle would leave to draw in, without touching the region
// stack. The result is in coordinates of the whole bitmap.
ImvaraRectI bitmapClipAreaWithin(const ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height)
{
    ImvaraRectI region = regionWithin(b, x, y, width, height);
    ImvaraRectI whole;
    ImvaraRectI_set(&whole, 0, 0, b->width, b->height);
    ImvaraRectI out;
    ImvaraRectI_computeIntersection(&out, &whole, &region);
    return out;
}

// The origin is the region's own corner, not cut to the bitmap. After a first push at (-5, 0) it
// answers -5, while the area from bitmapClipArea begins at 0.
void bitmapRegionOrigin(const ImvaraBitmap *b, int32_t *x, int32_t *y)
{
    const ImvaraRectI *top = topRegion(b);
    *x = top ? top->left : 0;
    *y = top ? top->top : 0;
}

ImvaraRectI bitmapClipArea(const ImvaraBitmap *b)
{
    const ImvaraRectI *top = topRegion(b);
    if (!top) {
        return ImvaraRectI{0, 0, b->width, b->height}; /* a 0 x 10 bitmap stays 0 x 10 */
    }
    ImvaraRectI whole;
    ImvaraRectI_set(&whole, 0, 0, b->width, b->height);
    ImvaraRectI out;
    ImvaraRectI_computeIntersection(&out, &whole, top);
    return out;
}

} // namespace imvara

extern "C" {

JOVSAL_CLASS_DEFINE(ImvaraBitmap, "ImvaraBitmap", sizeof(ImvaraBitmap), bitmapInit, bitmapDestroy, nullptr)

/* ---- renderer tables ---- */

ImvaraRendererOps *ImvaraRendererOps_create(void)
{
    // The zeroed table has no hooks, and each hook may stay unset: the bitmap functions test for
    // it before the call. The flag makes a renderer writable unless its setup says otherwise.
    ImvaraRendererOps *ops = (ImvaraRendererOps *)JovMem_calloc(1, sizeof(ImvaraRendererOps));
    if (ops) {
        ops->flags = IMVARA_RENDERER_WRITABLE;
    }
    return ops;
}

void ImvaraRendererOps_free(ImvaraRendererOps *ops)
{
    JovMem_free(ops);
}

// As in the other setters, a null function is accepted and takes the hook away; only a missing
// table is an error.
int ImvaraRendererOps_setDestroy(ImvaraRendererOps *ops, ImvaraRendererDestroyFunc f)
{
    if (!ops) {
        return -1;
    }
    ops->destroy = f;
    return 0;
}

int ImvaraRendererOps_setLock(ImvaraRendererOps *ops, ImvaraRendererLockFunc f)
{
    if (!ops) {
        return -1;
    }
    ops->lock = f;
    return 0;
}

int ImvaraRendererOps_setUnlock(ImvaraRendererOps *ops, ImvaraRendererUnlockFunc f)
{
    if (!ops) {
        return -1;
    }
    ops->unlock = f;
    return 0;
}

int ImvaraRendererOps_setResize(ImvaraRendererOps *ops, ImvaraRendererResizeFunc f)
{
    if (!ops) {
        return -1;
    }
    ops->resize = f;
    return 0;
}

int ImvaraRendererOps_setFlags(ImvaraRendererOps *ops, uint32_t flags)
{
    if (!ops) {
        return -1;
    }
    // The flags are replaced, not added to, so a caller that sets others must include
    // IMVARA_RENDERER_WRITABLE again to keep it.
    ops->flags = flags;
    return 0;
}

ImvaraRendererDestroyFunc ImvaraRendererOps_getDestroy(const ImvaraRendererOps *ops)
{
    return ops ? ops->destroy : nullptr;
}

ImvaraRendererLockFunc ImvaraRendererOps_getLock(const ImvaraRendererOps *ops)
{
    return ops ? ops->lock : nullptr;
}

ImvaraRendererUnlockFunc ImvaraRendererOps_getUnlock(const ImvaraRendererOps *ops)
{
    return ops ? ops->unlock : nullptr;
}

ImvaraRendererResizeFunc ImvaraRendererOps_getResize(const ImvaraRendererOps *ops)
{
    return ops ? ops->resize : nullptr;
}

uint32_t ImvaraRendererOps_getFlags(const ImvaraRendererOps *ops)
{
    return ops ? ops->flags : 1;
}

int ImvaraRendererOps_isReadOnly(const ImvaraRendererOps *ops)
{
    if (!ops) {
        return 1;
    }
    // Bit 1 forces read-only, and without bit 2 or bit 4 there is no way to write. So 0, 1 and 3
    // are read-only, while 2, 4 and 6 are writable.
    return (ops->flags & 1) || !(ops->flags & 6);
}

/* ---- creation, locking, resizing ---- */

ImvaraBitmap *ImvaraBitmap_create(void)
{
    return ImvaraBitmap_allocate();
}

// Setup receives the bitmap with its table and data already attached, fills in the hooks and
// describes the pixels in g. If it fails, the destroy hook does not run, so whatever data points
// to is still the caller's to free.
ImvaraBitmap *ImvaraBitmap_createRenderer(ImvaraRendererSetupFunc setup, void *data)
{
    imvara::BitmapRef bitmap(ImvaraBitmap_allocate());
    ImvaraBitmap *b = bitmap.get();
    if (!b) {
        return nullptr;
    }
    imvara::Owned<ImvaraRendererOps, ImvaraRendererOps_free> ops(ImvaraRendererOps_create());
    if (!ops) {
        return nullptr;
    }
    b->ops = ops.get();
    b->rendererData = data;
    ImvaraRendererGeometry g = geometryOf(b);
    if (!setup || setup(b, ops.get(), &g) != 0) {
        /* The destroy hook must find no table: the renderer never started
         * (ops, declared after the bitmap, is freed before it). */
        b->ops = nullptr;
        return nullptr;
    }
    ops.take(); /* the bitmap owns its table from here */
    takeGeometry(b, g);
    return bitmap.take();
}

void *ImvaraBitmap_getRendererData(ImvaraBitmap *b)
{
    return b ? b->rendererData : nullptr;
}

void *ImvaraBitmap_setRendererData(ImvaraBitmap *b, void *data)
{
    if (!b) {
        return nullptr;
    }
    // The old pointer goes back to the caller and is not freed here, as only the renderer knows
    // what it is.
    void *old = b->rendererData;
    b->rendererData = data;
    return old;
}

int ImvaraBitmap_resize(ImvaraBitmap *b, int32_t width, int32_t height)
{
    if (!b) {
        return -1;
    }
    // A holder of the lock may still use the buffer pointer and pitch it was given, and a resize
    // could move the pixels away from under it.
    if (b->lockCount > 0) {
        JovLog_print(JOVLOG_WARNING, kTagBitmap, "trying to resize locked bitmap");
        return -1;
    }
    ImvaraRendererGeometry g = geometryOf(b);
    g.width = width;
    g.height = height;
    // The hook may change the geometry it is asked for, and what it leaves in g counts. The frame
    // bitmap accepts 0 x 0 and still measures 8 x 6 afterwards. Without a hook the requested size
    // is simply recorded.
    if (b->ops && b->ops->resize && b->ops->resize(b, &g) != 0) {
        return -1;
    }
    takeGeometry(b, g);
    return 0;
}

int ImvaraBitmap_lock(ImvaraBitmap *b)
{
    if (!b) {
        return -1;
    }
    // Only the outermost lock asks the renderer. Inner locks just count, so the buffer and pitch
    // already handed out stay as they are.
    if (b->lockCount > 0) {
        b->lockCount++;
        return 0;
    }
    if (b->ops && b->ops->lock) {
        ImvaraRendererGeometry g = geometryOf(b);
        if (b->ops->lock(b, &g) != 0) {
            JovLog_print(JOVLOG_WARNING, kTagBitmap, "lockfn(%p) failed", (void *)b);
            return -1;
        }
        // Locking may bring a new buffer, pitch, size or mode, so callers should read these after
        // the lock, not before. When the hook fails, the count stays 0 and the old geometry
        // remains.
        takeGeometry(b, g);
    }
    b->lockCount = 1;
    return 0;
}

int ImvaraBitmap_unlock(ImvaraBitmap *b)
{
    if (!b) {
        return -1;
    }
    if (b->lockCount == 0) {
        JovLog_print(JOVLOG_WARNING, kTagBitmap, "trying to unlock bitmap %p which is not locked", (void *)b);
        return -1;
    }
    if (b->ops && b->ops->unlock && b->ops->unlock(b) != 0) {
        JovLog_print(JOVLOG_WARNING, kTagBitmap, "unlockfn(%p) failed", (void *)b);
        return -1;
    }
    b->lockCount--;
    return 0;
}

int ImvaraBitmap_isLocked(ImvaraBitmap *b)
{
    return b && b->lockCount != 0;
}

int ImvaraBitmap_isReadOnly(ImvaraBitmap *b)
{
    // A bitmap without a renderer table, as ImvaraBitmap_create gives, also counts as read-only.
    return b ? ImvaraRendererOps_isReadOnly(b->ops) : 1;
}

/* ---- getters ---- */

int ImvaraBitmap_getColormode(ImvaraBitmap *b)
{
    return b ? b->colormode : 1;
}
int ImvaraBitmap_getBytesPerPixel(ImvaraBitmap *b)
{
    return b ? b->bytesPerPixel : 0;
}
int ImvaraBitmap_getBitsPerPixel(ImvaraBitmap *b)
{
    return b ? ImvaraColormode_getBitsPerPixel(b->colormode) : 0;
}
// The raw size ignores the region stack, unlike ImvaraBitmap_getWidth and ImvaraBitmap_getHeight.
int32_t ImvaraBitmap_getRawWidth(ImvaraBitmap *b)
{
    return b ? b->width : 0;
}
int32_t ImvaraBitmap_getRawHeight(ImvaraBitmap *b)
{
    return b ? b->height : 0;
}

int32_t ImvaraBitmap_getWidth(ImvaraBitmap *b)
{
    // The width is that of the current clip area and changes with each push and pop. In a bitmap
    // 100 wide, a region from x = 90 with width 20 gives 10.
    return b ? bitmapClipArea(b).width : 0;
}

int32_t ImvaraBitmap_getHeight(ImvaraBitmap *b)
{
    return b ? bitmapClipArea(b).height : 0;
}

int32_t ImvaraBitmap_getPitch(ImvaraBitmap *b)
{
    if (!b) {
        return 0;
    }
    // The pitch is only settled by the lock, which may replace it, so an unlocked bitmap answers 0
    // and logs an error.
    if (b->lockCount == 0) {
        JovLog_print(JOVLOG_ERROR, kTagBitmap, "can't get pitch on unlocked bitmap");
        return 0;
    }
    return b->pitch;
}

int32_t ImvaraBitmap_getRawPitch(ImvaraBitmap *b)
{
    // A region shifts the start of the pixels but not the step from row to row, so both pitches
    // are the same.
    return ImvaraBitmap_getPitch(b);
}

void *ImvaraBitmap_getRawBuffer(ImvaraBitmap *b)
{
    if (!b) {
        return nullptr;
    }
    if (b->lockCount == 0) {
        JovLog_print(JOVLOG_ERROR, kTagBitmap, "can't get buffer on unlocked bitmap");
        return nullptr;
    }
    return b->buffer;
}

void *ImvaraBitmap_getBuffer(ImvaraBitmap *b)
{
    uint8_t *raw = (uint8_t *)ImvaraBitmap_getRawBuffer(b);
    if (!raw) {
        return nullptr;
    }
    ImvaraRectI area = bitmapClipArea(b);
    // Points at the first pixel of the clip area. For an area at (3, 2) with a pitch of 32 and 4
    // bytes per pixel, that is 2 * 32 + 3 * 4 = 76 bytes in. The factors are widened first because
    // top * pitch can exceed 32 bits in a large bitmap.
    return raw + (ptrdiff_t)area.top * b->pitch + (ptrdiff_t)area.left * b->bytesPerPixel;
}

const void *ImvaraBitmap_getReadBuffer(ImvaraBitmap *b)
{
    return ImvaraBitmap_getBuffer(b);
}

/* ---- clip regions ---- */

int ImvaraBitmap_pushRegion(ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!b) {
        return -1;
    }
    if (!b->regions) {
        b->regions = JovArray_createFixed(sizeof(ImvaraRectI));
        if (!b->regions) {
            return -1;
        }
        JovArray_resize(b->regions, 2);
    }
    // The region is worked out into a local before the append, since the current top lies in the
    // array that the append may move.
    ImvaraRectI region = regionWithin(b, x, y, width, height);
    return JovArray_append(b->regions, &region) == 0 ? 0 : -1;
}

int ImvaraBitmap_popRegion(ImvaraBitmap *b)
{
    if (!b || !b->regions || JovArray_getLength(b->regions) == 0) {
        return -1;
    }
    return JovArray_pop(b->regions) == 0 ? 0 : -1;
}

int ImvaraBitmap_resetRegion(ImvaraBitmap *b)
{
    if (!b) {
        return -1;
    }
    // The array itself is kept for later pushes. Having no region to drop is a success here, while
    // ImvaraBitmap_popRegion answers -1 for it.
    if (b->regions) {
        JovArray_reset(b->regions);
    }
    return 0;
}

/* ---- attached data and defaults ---- */

int ImvaraBitmap_setMetadata(ImvaraBitmap *b, ImvaraMetadata *metadata)
{
    if (!b) {
        return -1;
    }
    // The new object is retained before the old one is released, so setting the same metadata
    // again cannot free it in between. Null detaches the present metadata.
    if (metadata && !ImvaraMetadata_retain(metadata)) {
        return -1;
    }
    if (b->metadata) {
        ImvaraMetadata_release(b->metadata);
    }
    b->metadata = metadata;
    return 0;
}

// The caller gets no reference of its own and must retain the metadata to use it beyond the
// bitmap's life or the next set.
ImvaraMetadata *ImvaraBitmap_getMetadata(ImvaraBitmap *b)
{
    return b ? b->metadata : nullptr;
}

int ImvaraBitmap_setXMP(ImvaraBitmap *b, ImvaraBitmapXmp *xmp)
{
    if (!b) {
        return -1;
    }
    // The order is the same as for the metadata: retain first, then release, and a failed retain
    // leaves the old packet attached.
    if (xmp && !ImvaraBitmapXmp_retain(xmp)) {
        return -1;
    }
    if (b->xmp) {
        ImvaraBitmapXmp_release(b->xmp);
    }
    b->xmp = xmp;
    return 0;
}

ImvaraBitmapXmp *ImvaraBitmap_getXMP(ImvaraBitmap *b)
{
    return b ? b->xmp : nullptr;
}

// The palette stays the bitmap's property and ends with it or with the next bitmapAdoptPalette.
ImvaraPalette *ImvaraBitmap_getPalette(ImvaraBitmap *b)
{
    return b ? b->palette : nullptr;
}

int ImvaraBitmap_setOrientation(ImvaraBitmap *b, int32_t orientation)
{
    if (!b) {
        return -1;
    }
    // The value is only stored; the pixels are not turned and width and height stay as they are.
    b->orientation = orientation;
    return 0;
}

int32_t ImvaraBitmap_getOrientation(ImvaraBitmap *b)
{
    return b ? b->orientation : 0;
}

int ImvaraBitmap_setForeground(ImvaraBitmap *b, uint32_t color)
{
    if (!b) {
        return -1;
    }
    // The four bytes are copied in memory order, not by shifting. On a little-endian machine
    // 0x04030201 is stored as 1, 2, 3, 4, and ImvaraBitmap_getForeground gives the same number
    // back.
    memcpy(b->foreground, &color, 4);
    return 0;
}

uint32_t ImvaraBitmap_getForeground(ImvaraBitmap *b)
{
    uint32_t c = 0;
    if (b) {
        memcpy(&c, b->foreground, 4);
    }
    return c;
}

int ImvaraBitmap_setBackground(ImvaraBitmap *b, uint32_t color)
{
    if (!b) {
        return -1;
    }
    memcpy(b->background, &color, 4);
    return 0;
}

uint32_t ImvaraBitmap_getBackground(ImvaraBitmap *b)
{
    uint32_t c = 0;
    if (b) {
        memcpy(&c, b->background, 4);
    }
    return c;
}

int ImvaraBitmap_setComposeMode(ImvaraBitmap *b, int mode)
{
    // Mode 0 is ignored, so the mode in force stays, which is 2 in a new bitmap.
    if (b && mode != 0) {
        b->composeMode = mode;
    }
    return 0;
}

int ImvaraBitmap_getComposeMode(ImvaraBitmap *b)
{
    return (b && b->composeMode != 0) ? b->composeMode : 1;
}

/* ---- forwarders ---- */

void *Imvara_malloc(size_t size)
{
    return JovMem_malloc(size);
}
void *Imvara_calloc(size_t count, size_t size)
{
    return JovMem_calloc(count, size);
}
void *Imvara_realloc(void *block, size_t size)
{
    return JovMem_realloc(block, size);
}
void Imvara_free(void *block)
{
    JovMem_free(block);
}
char *Imvara_strdup(const char *text)
{
    return JovMem_strdup(text);
}
size_t Imvara_strlen(const char *text)
{
    return Jov_strlen(text);
}
int Imvara_strcmp(const char *a, const char *b)
{
    return Jov_strcmp(a, b);
}
int Imvara_strncmp(const char *a, const char *b, size_t n)
{
    return Jov_strncmp(a, b, n);
}
int Imvara_strcasecmp(const char *a, const char *b)
{
    return Jov_strcasecmp(a, b);
}
int Imvara_strncasecmp(const char *a, const char *b, size_t n)
{
    return Jov_strncasecmp(a, b, n);
}
int Imvara_streq(const char *a, const char *b)
{
    return Jov_streq(a, b);
}
int Imvara_strneq(const char *a, const char *b, size_t n)
{
    return Jov_strneq(a, b, n);
}
int Imvara_strcaseeq(const char *a, const char *b)
{
    return Jov_strcaseeq(a, b);
}
int Imvara_strncaseeq(const char *a, const char *b, size_t n)
{
    return Jov_strncaseeq(a, b, n);
}
void *Imvara_align(const void *pointer, size_t alignment)
{
    return Jov_align(pointer, alignment);
}
int Imvara_isaligned(const void *pointer, size_t alignment)
{
    return Jov_isaligned(pointer, alignment);
}
int Imvara_version(void)
{
    return 0;
}

} // extern "C"
