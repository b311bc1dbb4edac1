/*
 * memory.cpp -- the library's own renderers and the constructors built on
 * them: the memory renderer (an owned heap buffer reallocated on resize, or
 * a caller's buffer never freed), the empty renderer of a size without
 * pixels, and the NV21 camera-frame importer.
 *
 * Every size computed from image dimensions is checked in 64 bits against
 * the per-bitmap byte limit before anything is allocated; new storage is
 * zero-filled, so no old heap bytes ever become pixels.
 */
#include "bitmap_internal.h"
#include "imvara_platform.h"
#include "pixelpath.h"
#include "yuvkernel.h"

#include <imvara/guard.hpp>

#include <jovsal/mem.h>
#include <jovsal/thread.h>

#include <atomic>
#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

constexpr uint64_t kDefaultByteLimit = 1ull << 30;
std::atomic<uint64_t> byteLimit{kDefaultByteLimit};

/* Record flags. */
constexpr uint16_t kOwnsBuffer = 1;
constexpr uint16_t kNotConst = 4;

struct MemoryRecord {
    uint8_t *buffer;
    int32_t colormode;
    int32_t width;
    int32_t height;
    int32_t pitch;
    uint16_t bytesPerPixel;
    uint16_t flags;
};

bool isMemoryMode(int mode)
{
    return mode == 1 || mode == 5 || mode == 11 || mode == 13 || mode == 28;
}

MemoryRecord *recordOf(ImvaraBitmap *b)
{
    return (MemoryRecord *)ImvaraBitmap_getRendererData(b);
}

int memoryLock(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    MemoryRecord *r = recordOf(b);
    if (!r) {
        return -1;
    }
    g->buffer = r->buffer;
    g->colormode = r->colormode;
    g->pitch = r->pitch;
    return 0;
}

int memoryUnlock(ImvaraBitmap *b)
{
    return recordOf(b) ? 0 : -1;
}

int memoryDestroy(ImvaraBitmap *b)
{
    MemoryRecord *r = recordOf(b);
    if (r) {
        if (r->flags & kOwnsBuffer) {
            JovMem_free(r->buffer);
        }
        JovMem_free(r);
    }
    ImvaraBitmap_setRendererData(b, nullptr);
    return 0;
}

int memoryResize(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    MemoryRecord *r = recordOf(b);
    if (!r) {
        return -1;
    }
    int32_t w = g->width, h = g->height;
    g->colormode = r->colormode;
    if (w == r->width && h == r->height) {
        return 0;
    }
    bool owned = r->flags & kOwnsBuffer;
    if (w <= 0 || h <= 0) {
        if (owned) {
            JovMem_free(r->buffer);
            r->buffer = nullptr;
            r->width = r->height = r->pitch = 0;
        }
        g->width = g->height = 0;
        g->buffer = owned ? nullptr : r->buffer;
        g->pitch = owned ? 0 : r->pitch;
        return 0;
    }
    if (!owned) {
        /* A view of the top-left part of the caller's buffer. */
        if (w > r->width || h > r->height) {
            return -1;
        }
        g->buffer = r->buffer;
        g->pitch = r->pitch;
        return 0;
    }
    uint64_t pitch = (uint64_t)r->bytesPerPixel * (uint64_t)w;
    uint64_t bytes = pitch * (uint64_t)h;
    if (pitch == 0 || pitch > INT32_MAX || bytes > Imvara_getBitmapByteLimit()) {
        return -1;
    }
    uint8_t *buffer = (uint8_t *)JovMem_calloc(1, (size_t)bytes);
    if (!buffer) {
        return -1; /* the old buffer, size and pixels stay */
    }
    /* Large pictures (a decoded photo is tens of megabytes) are written in
     * full right away: fewer, larger page faults. */
    if (bytes >= ((uint64_t)8 << 20)) {
        ImvaraP_adviseLargeBuffer(buffer, (size_t)bytes);
    }
    if (r->buffer) {
        int32_t cw = r->width < w ? r->width : w, ch = r->height < h ? r->height : h;
        for (int32_t y = 0; y < ch; y++) {
            memcpy(buffer + (size_t)y * pitch, r->buffer + (size_t)y * (size_t)r->pitch,
                   (size_t)cw * r->bytesPerPixel);
        }
        JovMem_free(r->buffer);
    }
    r->buffer = buffer;
    r->width = w;
    r->height = h;
    r->pitch = (int32_t)pitch;
    g->buffer = buffer;
    g->pitch = (int32_t)pitch;
    return 0;
}

int noneDestroy(ImvaraBitmap *)
{
    return 0;
}

int noneResize(ImvaraBitmap *b, ImvaraRendererGeometry *g)
{
    if (g->width <= 0) {
        g->width = ImvaraBitmap_getWidth(b);
    }
    if (g->height <= 0) {
        g->height = ImvaraBitmap_getHeight(b);
    }
    return 0;
}

/* ---- NV21 ---- */

JovsalOnce yuvOnce = JOVSAL_ONCE_INIT;
int32_t *yuvTables = nullptr;

int buildYuvTables(void)
{
    int32_t *t = (int32_t *)JovMem_malloc(5 * 256 * sizeof(int32_t));
    if (!t) {
        return -1;
    }
    for (int i = 0; i < 256; i++) {
        t[i] = (int32_t)trunc(1.164 * (i - 16));
        float c = (float)(i - 128);
        t[256 + i] = (int32_t)truncf(1.596f * c);
        t[512 + i] = (int32_t)truncf(-0.391f * c);
        t[768 + i] = (int32_t)truncf(-0.813f * c);
        t[1024 + i] = (int32_t)truncf(2.018f * c);
    }
    __atomic_store_n(&yuvTables, t, __ATOMIC_RELEASE);
    return 0;
}

inline uint8_t clampByte(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* Writes one output pixel from its luma and its block's chroma terms. */
inline void putPixel(uint8_t *d, int bpp, int32_t y, int32_t vr, int32_t g, int32_t ub)
{
    d[0] = clampByte(y + vr);
    d[1] = clampByte(y + g);
    d[2] = clampByte(y + ub);
    if (bpp == 4) {
        d[3] = 255;
    }
}

/* The row pairs [first, end) of the NV21 frame into rows of the given
 * pitch; sizes already checked. level above Scalar runs the full-size rows'
 * leading multiple of 16 pixels through the vector kernel (same bytes). */
void convertPairs(const int32_t *t, int32_t width, int32_t height, const uint8_t *src, uint8_t *dst,
                  ptrdiff_t pitch, int bpp, int scalemode, int32_t first, int32_t end,
                  VectorLevel level = VectorLevel::Scalar)
{
    const int32_t *Y = t, *VR = t + 256, *UG = t + 512, *VG = t + 768, *UB = t + 1024;
    const uint8_t *chroma = src + (size_t)width * (size_t)height;
    bool half = scalemode == 129 || scalemode == 130;
    for (int32_t j = first; j < end; j++) {
        const uint8_t *l0 = src + (size_t)(2 * j) * (size_t)width;
        const uint8_t *l1 = l0 + width;
        const uint8_t *c = chroma + (size_t)j * (size_t)width;
        if (half) {
            uint8_t *d = dst + (ptrdiff_t)j * pitch;
            for (int32_t x = 0; x < width / 2; x++, d += bpp) {
                int32_t v = c[2 * x], u = c[2 * x + 1];
                int32_t luma = scalemode == 130 ? (l0[2 * x] + l0[2 * x + 1] + l1[2 * x] + l1[2 * x + 1]) >> 2
                                                : l0[2 * x];
                putPixel(d, bpp, Y[luma], VR[v], UG[u] + VG[v], UB[u]);
            }
        } else {
            uint8_t *d0 = dst + (ptrdiff_t)(2 * j) * pitch;
            uint8_t *d1 = d0 + pitch;
            int32_t x = 0;
            if (level != VectorLevel::Scalar) {
                x = width & ~15;
                yuvRowPair(l0, l1, c, d0, d1, x, bpp, (int)level);
            }
            for (; x < width; x += 2) {
                int32_t v = c[x], u = c[x + 1];
                int32_t vr = VR[v], g = UG[u] + VG[v], ub = UB[u];
                putPixel(d0 + x * bpp, bpp, Y[l0[x]], vr, g, ub);
                putPixel(d0 + (x + 1) * bpp, bpp, Y[l0[x + 1]], vr, g, ub);
                putPixel(d1 + x * bpp, bpp, Y[l1[x]], vr, g, ub);
                putPixel(d1 + (x + 1) * bpp, bpp, Y[l1[x + 1]], vr, g, ub);
            }
        }
    }
}

/* The whole frame: bands of row pairs on the worker pool (each pair writes
 * its own output rows), or one band on this thread for the reference. */
void convertRows(const int32_t *t, int32_t width, int32_t height, const uint8_t *src, uint8_t *dst,
                 ptrdiff_t pitch, int bpp, int scalemode)
{
    int32_t pairs = height / 2;
    if (!imvara::fastPathsEnabled()) {
        convertPairs(t, width, height, src, dst, pitch, bpp, scalemode, 0, pairs);
        return;
    }
    VectorLevel level = imvara::vectorLevel();
    /* Bands of about 256 KiB of output, also for the vector kernel: the
     * threads draw bands from one counter, so a band costs one atomic
     * increment, and a camera frame then splits into enough bands for
     * every thread to take a share. (Bands eight times as large left a
     * 1080p frame in three bands: with a thread late to wake, the caller
     * converted two thirds of the frame itself.) */
    uint64_t rowCost = (uint64_t)width * 2 * (uint64_t)bpp;
    imvara::forBands(pairs, imvara::bandRows(rowCost), [&](int32_t first, int32_t end) {
        convertPairs(t, width, height, src, dst, pitch, bpp, scalemode, first, end, level);
    });
}

/* Checks a conversion request; the bytes per output pixel, or -1. */
int nv21Check(int32_t width, int32_t height, int colormode)
{
    if (colormode != 1 && colormode != 11) {
        JovLog_print(JOVLOG_ERROR, kTagColor, "unsupported pixel format");
        return -1;
    }
    /* Chroma pairs serve 2 x 2 blocks: odd sizes would read past a row. */
    if (width < 2 || height < 2 || (width & 1) || (height & 1)) {
        return -1;
    }
    if ((uint64_t)width * (uint64_t)height * 3 / 2 > ((uint64_t)1 << 40)) {
        return -1;
    }
    return colormode == 1 ? 4 : 3;
}

} // namespace

extern "C" {

void Imvara_setBitmapByteLimit(uint64_t bytes)
{
    byteLimit.store(bytes ? bytes : kDefaultByteLimit);
}

uint64_t Imvara_getBitmapByteLimit(void)
{
    return byteLimit.load();
}

int ImvaraMemoryRenderer_setup(ImvaraBitmap *b, ImvaraRendererOps *ops, ImvaraRendererGeometry *g)
{
    MemoryRecord *r = recordOf(b);
    if (!r) {
        return -1;
    }
    ImvaraRendererOps_setResize(ops, memoryResize);
    ImvaraRendererOps_setDestroy(ops, memoryDestroy);
    ImvaraRendererOps_setLock(ops, memoryLock);
    ImvaraRendererOps_setUnlock(ops, memoryUnlock);
    g->width = r->width;
    g->height = r->height;
    g->pitch = r->pitch;
    g->buffer = r->buffer;
    g->colormode = r->colormode;
    return 0;
}

int ImvaraNoneRenderer_setup(ImvaraBitmap *, ImvaraRendererOps *ops, ImvaraRendererGeometry *)
{
    ImvaraRendererOps_setDestroy(ops, noneDestroy);
    ImvaraRendererOps_setResize(ops, noneResize);
    ImvaraRendererOps_setFlags(ops, IMVARA_RENDERER_READONLY);
    return 0;
}

ImvaraBitmap *ImvaraBitmap_createMemoryRenderer(int colormode, int32_t width, int32_t height, int32_t pitch,
                                                void *buffer, uint32_t flags)
{
    if (!isMemoryMode(colormode)) {
        return nullptr;
    }
    MemoryRecord *r = (MemoryRecord *)JovMem_calloc(1, sizeof(MemoryRecord));
    if (!r) {
        return nullptr;
    }
    r->buffer = (uint8_t *)buffer;
    r->colormode = colormode;
    r->width = width > 0 ? width : 0;
    r->height = height > 0 ? height : 0;
    r->pitch = pitch;
    r->bytesPerPixel = (uint16_t)ImvaraColormode_getBytesPerPixel(colormode);
    r->flags = (uint16_t)flags;
    imvara::BitmapRef b(ImvaraBitmap_createRenderer(ImvaraMemoryRenderer_setup, r));
    if (!b) {
        JovMem_free(r); /* the renderer never took the record */
        return nullptr;
    }
    if (colormode == 28) {
        ImvaraPalette *palette = ImvaraPalette_create();
        if (!palette) {
            return nullptr;
        }
        bitmapAdoptPalette(b.get(), palette);
    }
    return b.take();
}

ImvaraBitmap *ImvaraBitmap_createMemory(int colormode)
{
    return ImvaraBitmap_createMemoryRenderer(colormode, 0, 0, 0, nullptr, kOwnsBuffer | kNotConst);
}

ImvaraBitmap *ImvaraBitmap_createRGBA(void)
{
    return ImvaraBitmap_createMemory(1);
}
ImvaraBitmap *ImvaraBitmap_createRGB(void)
{
    return ImvaraBitmap_createMemory(11);
}
ImvaraBitmap *ImvaraBitmap_createGrayscale(void)
{
    return ImvaraBitmap_createMemory(13);
}
ImvaraBitmap *ImvaraBitmap_createIndexed(void)
{
    return ImvaraBitmap_createMemory(28);
}

ImvaraBitmap *ImvaraBitmap_createStatic(int colormode, int32_t width, int32_t height, int32_t pitch,
                                        void *buffer)
{
    if (!buffer) {
        return nullptr;
    }
    return ImvaraBitmap_createMemoryRenderer(colormode, width, height, pitch, buffer, kNotConst);
}

ImvaraBitmap *ImvaraBitmap_createConstStatic(int colormode, int32_t width, int32_t height, int32_t pitch,
                                             const void *buffer)
{
    if (!buffer) {
        return nullptr;
    }
    return ImvaraBitmap_createMemoryRenderer(colormode, width, height, pitch, (void *)buffer, 0);
}

ImvaraBitmap *ImvaraBitmap_createNone(void)
{
    return ImvaraBitmap_createRenderer(ImvaraNoneRenderer_setup, nullptr);
}

const int32_t *Imvara_yuvTables(void)
{
    Jovsal_runOnce(&yuvOnce, buildYuvTables);
    return __atomic_load_n(&yuvTables, __ATOMIC_ACQUIRE);
}

int Imvara_convertNV21(int32_t width, int32_t height, const void *data, void *destination, int colormode,
                       int scalemode)
{
    int bpp = nv21Check(width, height, colormode);
    if (bpp < 0 || !data || !destination) {
        return -1;
    }
    const int32_t *t = Imvara_yuvTables();
    if (!t) {
        return -1;
    }
    bool half = scalemode == 129 || scalemode == 130;
    ptrdiff_t pitch = (ptrdiff_t)bpp * (half ? width / 2 : width);
    convertRows(t, width, height, (const uint8_t *)data, (uint8_t *)destination, pitch, bpp, scalemode);
    return 0;
}

int ImvaraBitmap_writeNV21Buffer(ImvaraBitmap *b, const void *data, int32_t width, int32_t height,
                                 int scalemode)
{
    if (!b) {
        JovLog_print(JOVLOG_ERROR, kTagBitmap, "attempting to write into uninitialized bitmap");
        return -1;
    }
    int bpp = nv21Check(width, height, b->colormode);
    if (bpp < 0 || !data) {
        return -1;
    }
    const int32_t *t = Imvara_yuvTables();
    if (!t || ImvaraBitmap_lock(b) < 0) {
        return -1;
    }
    int result = -1;
    uint8_t *buffer = (uint8_t *)ImvaraBitmap_getBuffer(b);
    bool half = scalemode == 129 || scalemode == 130;
    int32_t ow = half ? width / 2 : width, oh = half ? height / 2 : height;
    /* The output must fit the clip area; rows go at the bitmap's pitch. */
    if (buffer && ow <= ImvaraBitmap_getWidth(b) && oh <= ImvaraBitmap_getHeight(b)) {
        convertRows(t, width, height, (const uint8_t *)data, buffer, b->pitch, bpp, scalemode);
        result = 0;
    }
    ImvaraBitmap_unlock(b);
    return result;
}

} // extern "C"
