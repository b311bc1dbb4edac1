/*
 * bitmap.h -- ImvaraBitmap, the image of the framework, over a renderer that
 * provides its pixels; the renderer contract, locking, resizing, the clip
 * region stack, the memory and empty renderers, NV21 import, and the
 * library's allocation and text forwarders.
 *
 * Pitch and buffer exist only between ImvaraBitmap_lock and _unlock; locks
 * nest. Operations answer 0 or -1; getters of a null bitmap answer a
 * neutral value. Log lines go under "imvara::bitmap".
 */
#ifndef IMVARA_BITMAP_H
#define IMVARA_BITMAP_H

#include "base.h"
#include "palette.h"
#include <jovsal/object.h>

IMVARA_BEGIN_DECLS

typedef struct ImvaraBitmap ImvaraBitmap;
typedef struct ImvaraRendererOps ImvaraRendererOps;
typedef struct ImvaraMetadata ImvaraMetadata;
typedef struct ImvaraBitmapXmp ImvaraBitmapXmp;

/* The storage description exchanged between a bitmap and its renderer. */
typedef struct ImvaraRendererGeometry {
    int32_t width;
    int32_t height;
    int32_t colormode;
    void *buffer;
    int32_t pitch;
} ImvaraRendererGeometry;

typedef int (*ImvaraRendererSetupFunc)(ImvaraBitmap *bitmap, ImvaraRendererOps *ops,
                                       ImvaraRendererGeometry *geometry);
typedef int (*ImvaraRendererDestroyFunc)(ImvaraBitmap *bitmap);
typedef int (*ImvaraRendererLockFunc)(ImvaraBitmap *bitmap, ImvaraRendererGeometry *geometry);
typedef int (*ImvaraRendererUnlockFunc)(ImvaraBitmap *bitmap);
typedef int (*ImvaraRendererResizeFunc)(ImvaraBitmap *bitmap, ImvaraRendererGeometry *geometry);

/* Renderer table flags: bit 0 read-only, bits 1 and 2 writable. */
#define IMVARA_RENDERER_READONLY 1
#define IMVARA_RENDERER_WRITABLE 6

/* ---- renderer tables ---- */

/* A table with flags 6 and every slot empty, or null. */
IMVARA_API ImvaraRendererOps *ImvaraRendererOps_create(void);
IMVARA_API void ImvaraRendererOps_free(ImvaraRendererOps *ops);
IMVARA_API int ImvaraRendererOps_setDestroy(ImvaraRendererOps *ops, ImvaraRendererDestroyFunc f);
IMVARA_API int ImvaraRendererOps_setLock(ImvaraRendererOps *ops, ImvaraRendererLockFunc f);
IMVARA_API int ImvaraRendererOps_setUnlock(ImvaraRendererOps *ops, ImvaraRendererUnlockFunc f);
IMVARA_API int ImvaraRendererOps_setResize(ImvaraRendererOps *ops, ImvaraRendererResizeFunc f);
IMVARA_API int ImvaraRendererOps_setFlags(ImvaraRendererOps *ops, uint32_t flags);
IMVARA_API ImvaraRendererDestroyFunc ImvaraRendererOps_getDestroy(const ImvaraRendererOps *ops);
IMVARA_API ImvaraRendererLockFunc ImvaraRendererOps_getLock(const ImvaraRendererOps *ops);
IMVARA_API ImvaraRendererUnlockFunc ImvaraRendererOps_getUnlock(const ImvaraRendererOps *ops);
IMVARA_API ImvaraRendererResizeFunc ImvaraRendererOps_getResize(const ImvaraRendererOps *ops);
/* The flags; 1 for a null table. */
IMVARA_API uint32_t ImvaraRendererOps_getFlags(const ImvaraRendererOps *ops);
/* 1 when bit 0 is set or neither bit 1 nor bit 2 is (1 for null). */
IMVARA_API int ImvaraRendererOps_isReadOnly(const ImvaraRendererOps *ops);

/* ---- the bitmap class ---- */

JOVSAL_CLASS_DECLARE(ImvaraBitmap);
/* A bitmap without renderer (no pixels); see ImvaraBitmap_createRenderer. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_create(void);
/* A bitmap whose storage the setup callback describes; null when the setup
 * answers non-zero (the renderer data is then not freed) or memory runs out. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createRenderer(ImvaraRendererSetupFunc setup, void *data);
IMVARA_API void *ImvaraBitmap_getRendererData(ImvaraBitmap *bitmap);
/* Stores the word and returns the previous one. */
IMVARA_API void *ImvaraBitmap_setRendererData(ImvaraBitmap *bitmap, void *data);
/* -1 while locked or when the renderer refuses (bitmap unchanged). */
IMVARA_API int ImvaraBitmap_resize(ImvaraBitmap *bitmap, int32_t width, int32_t height);
IMVARA_API int ImvaraBitmap_lock(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_unlock(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_isLocked(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_isReadOnly(ImvaraBitmap *bitmap);

IMVARA_API int ImvaraBitmap_getColormode(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_getBytesPerPixel(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_getBitsPerPixel(ImvaraBitmap *bitmap);
IMVARA_API int32_t ImvaraBitmap_getRawWidth(ImvaraBitmap *bitmap);
IMVARA_API int32_t ImvaraBitmap_getRawHeight(ImvaraBitmap *bitmap);
/* Size of the current clip area. */
IMVARA_API int32_t ImvaraBitmap_getWidth(ImvaraBitmap *bitmap);
IMVARA_API int32_t ImvaraBitmap_getHeight(ImvaraBitmap *bitmap);
/* Only while locked (else an error is logged and 0 / null answered). */
IMVARA_API int32_t ImvaraBitmap_getPitch(ImvaraBitmap *bitmap);
IMVARA_API int32_t ImvaraBitmap_getRawPitch(ImvaraBitmap *bitmap);
IMVARA_API void *ImvaraBitmap_getBuffer(ImvaraBitmap *bitmap);
IMVARA_API const void *ImvaraBitmap_getReadBuffer(ImvaraBitmap *bitmap);
IMVARA_API void *ImvaraBitmap_getRawBuffer(ImvaraBitmap *bitmap);

/* Clip regions, relative to the current one and never beyond it. */
IMVARA_API int ImvaraBitmap_pushRegion(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                       int32_t height);
IMVARA_API int ImvaraBitmap_popRegion(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_resetRegion(ImvaraBitmap *bitmap);

/* The bitmap holds one reference to its metadata and XMP records. */
IMVARA_API int ImvaraBitmap_setMetadata(ImvaraBitmap *bitmap, ImvaraMetadata *metadata);
IMVARA_API ImvaraMetadata *ImvaraBitmap_getMetadata(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_setXMP(ImvaraBitmap *bitmap, ImvaraBitmapXmp *xmp);
IMVARA_API ImvaraBitmapXmp *ImvaraBitmap_getXMP(ImvaraBitmap *bitmap);
/* The palette of an indexed bitmap (owned by the bitmap), or null. */
IMVARA_API ImvaraPalette *ImvaraBitmap_getPalette(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_setOrientation(ImvaraBitmap *bitmap, int32_t orientation);
IMVARA_API int32_t ImvaraBitmap_getOrientation(ImvaraBitmap *bitmap);
/* Colours as colour bytes R, G, B, A read as one little-endian word. */
IMVARA_API int ImvaraBitmap_setForeground(ImvaraBitmap *bitmap, uint32_t color);
IMVARA_API uint32_t ImvaraBitmap_getForeground(ImvaraBitmap *bitmap);
IMVARA_API int ImvaraBitmap_setBackground(ImvaraBitmap *bitmap, uint32_t color);
IMVARA_API uint32_t ImvaraBitmap_getBackground(ImvaraBitmap *bitmap);
/* 0 and a null bitmap are ignored; always 0. */
IMVARA_API int ImvaraBitmap_setComposeMode(ImvaraBitmap *bitmap, int mode);
/* 1 for a null bitmap or a stored 0. */
IMVARA_API int ImvaraBitmap_getComposeMode(ImvaraBitmap *bitmap);

/* ---- memory and empty renderers ---- */

/* The largest pixel store one bitmap may allocate, in bytes (default 1 GiB);
 * larger sizes are refused with -1. Setting 0 restores the default. */
IMVARA_API void Imvara_setBitmapByteLimit(uint64_t bytes);
IMVARA_API uint64_t Imvara_getBitmapByteLimit(void);

/* Colour modes 1, 5, 11, 13 and 28; null for any other. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createMemoryRenderer(int colormode, int32_t width,
                                                           int32_t height, int32_t pitch,
                                                           void *buffer, uint32_t flags);
IMVARA_API ImvaraBitmap *ImvaraBitmap_createMemory(int colormode);
IMVARA_API ImvaraBitmap *ImvaraBitmap_createRGBA(void);
IMVARA_API ImvaraBitmap *ImvaraBitmap_createRGB(void);
IMVARA_API ImvaraBitmap *ImvaraBitmap_createGrayscale(void);
IMVARA_API ImvaraBitmap *ImvaraBitmap_createIndexed(void);
/* Over a caller's buffer, never freed and never grown past its size. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createStatic(int colormode, int32_t width, int32_t height,
                                                   int32_t pitch, void *buffer);
IMVARA_API ImvaraBitmap *ImvaraBitmap_createConstStatic(int colormode, int32_t width,
                                                        int32_t height, int32_t pitch,
                                                        const void *buffer);
/* A read-only size without pixels. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createNone(void);
IMVARA_API int ImvaraMemoryRenderer_setup(ImvaraBitmap *bitmap, ImvaraRendererOps *ops,
                                          ImvaraRendererGeometry *geometry);
IMVARA_API int ImvaraNoneRenderer_setup(ImvaraBitmap *bitmap, ImvaraRendererOps *ops,
                                        ImvaraRendererGeometry *geometry);

/* ---- NV21 camera frames ---- */

/* Converts the frame into the clip area at the bitmap's pitch (modes 1 and
 * 11); -1 when the output does not fit the clip area or the size is odd. */
IMVARA_API int ImvaraBitmap_writeNV21Buffer(ImvaraBitmap *bitmap, const void *data, int32_t width,
                                            int32_t height, int scalemode);
/* Packed output rows of the full (scale modes other than 129 and 130) or
 * half size at the destination address. */
IMVARA_API int Imvara_convertNV21(int32_t width, int32_t height, const void *data,
                                  void *destination, int colormode, int scalemode);
/* Five tables of 256 values (Y, VR, UG, VG, UB), built once; null when
 * memory runs out. */
IMVARA_API const int32_t *Imvara_yuvTables(void);

/* ---- library utilities (forwarders to the framework) ---- */

IMVARA_API void *Imvara_malloc(size_t size);
IMVARA_API void *Imvara_calloc(size_t count, size_t size);
IMVARA_API void *Imvara_realloc(void *block, size_t size);
IMVARA_API void Imvara_free(void *block);
IMVARA_API char *Imvara_strdup(const char *text);
IMVARA_API size_t Imvara_strlen(const char *text);
IMVARA_API int Imvara_strcmp(const char *a, const char *b);
IMVARA_API int Imvara_strncmp(const char *a, const char *b, size_t n);
IMVARA_API int Imvara_strcasecmp(const char *a, const char *b);
IMVARA_API int Imvara_strncasecmp(const char *a, const char *b, size_t n);
IMVARA_API int Imvara_streq(const char *a, const char *b);
IMVARA_API int Imvara_strneq(const char *a, const char *b, size_t n);
IMVARA_API int Imvara_strcaseeq(const char *a, const char *b);
IMVARA_API int Imvara_strncaseeq(const char *a, const char *b, size_t n);
IMVARA_API void *Imvara_align(const void *pointer, size_t alignment);
IMVARA_API int Imvara_isaligned(const void *pointer, size_t alignment);
IMVARA_API int Imvara_version(void);

IMVARA_END_DECLS

#endif /* IMVARA_BITMAP_H */
