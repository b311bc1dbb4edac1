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
/* Frees a table made by ImvaraRendererOps_create; null is ignored. Never free a table a bitmap
 * owns (the bitmap frees it on release). */
IMVARA_API void ImvaraRendererOps_free(ImvaraRendererOps *ops);
/* Stores the hook called once when the bitmap is released (null clears it); 0, or -1 for a null
 * table. */
IMVARA_API int ImvaraRendererOps_setDestroy(ImvaraRendererOps *ops, ImvaraRendererDestroyFunc f);
/* Stores the hook that fills in buffer and pitch on the outermost ImvaraBitmap_lock (null: the
 * geometry stays as it is); 0, or -1 for a null table. */
IMVARA_API int ImvaraRendererOps_setLock(ImvaraRendererOps *ops, ImvaraRendererLockFunc f);
/* Stores the hook called on every ImvaraBitmap_unlock (null clears it); 0, or -1 for a null
 * table. */
IMVARA_API int ImvaraRendererOps_setUnlock(ImvaraRendererOps *ops, ImvaraRendererUnlockFunc f);
/* Stores the hook that reallocates storage on ImvaraBitmap_resize (null: every size is taken as
 * is); 0, or -1 for a null table. */
IMVARA_API int ImvaraRendererOps_setResize(ImvaraRendererOps *ops, ImvaraRendererResizeFunc f);
/* Replaces the flag word (IMVARA_RENDERER_READONLY / _WRITABLE bits); 0, or -1 for a null table. */
IMVARA_API int ImvaraRendererOps_setFlags(ImvaraRendererOps *ops, uint32_t flags);
/* The stored destroy hook, or null when none is set or the table is null. */
IMVARA_API ImvaraRendererDestroyFunc ImvaraRendererOps_getDestroy(const ImvaraRendererOps *ops);
/* The stored lock hook, or null when none is set or the table is null. */
IMVARA_API ImvaraRendererLockFunc ImvaraRendererOps_getLock(const ImvaraRendererOps *ops);
/* The stored unlock hook, or null when none is set or the table is null. */
IMVARA_API ImvaraRendererUnlockFunc ImvaraRendererOps_getUnlock(const ImvaraRendererOps *ops);
/* The stored resize hook, or null when none is set or the table is null. */
IMVARA_API ImvaraRendererResizeFunc ImvaraRendererOps_getResize(const ImvaraRendererOps *ops);
/* The flags; 1 for a null table. */
IMVARA_API uint32_t ImvaraRendererOps_getFlags(const ImvaraRendererOps *ops);
/* 1 when bit 0 is set or neither bit 1 nor bit 2 is (1 for null). */
IMVARA_API int ImvaraRendererOps_isReadOnly(const ImvaraRendererOps *ops);

/* ---- the bitmap class ---- */

/* The reference-counted bitmap class (ImvaraBitmap_retain / _release; the last release runs the
 * renderer's destroy hook and drops the attached metadata, XMP and palette). */
JOVSAL_CLASS_DECLARE(ImvaraBitmap);
/* A bitmap without renderer (no pixels); see ImvaraBitmap_createRenderer. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_create(void);
/* A bitmap whose storage the setup callback describes; null when the setup
 * answers non-zero (the renderer data is then not freed) or memory runs out. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createRenderer(ImvaraRendererSetupFunc setup, void *data);
/* The renderer's private word given at creation, or null (also for a null bitmap). */
IMVARA_API void *ImvaraBitmap_getRendererData(ImvaraBitmap *bitmap);
/* Stores the word and returns the previous one. */
IMVARA_API void *ImvaraBitmap_setRendererData(ImvaraBitmap *bitmap, void *data);
/* -1 while locked or when the renderer refuses (bitmap unchanged). */
IMVARA_API int ImvaraBitmap_resize(ImvaraBitmap *bitmap, int32_t width, int32_t height);
/* Locks the bitmap so buffer and pitch are valid; nested calls only count. The outermost call
 * runs the renderer's lock hook and takes its geometry. 0, or -1 for a null bitmap or when the
 * hook fails (logged; the bitmap stays unlocked). Not thread-safe: one thread uses a bitmap at a
 * time. */
IMVARA_API int ImvaraBitmap_lock(ImvaraBitmap *bitmap);
/* Undoes one ImvaraBitmap_lock, calling the renderer's unlock hook each time; 0, or -1 for a null
 * or unlocked bitmap or when the hook fails (logged; the count is then not lowered). */
IMVARA_API int ImvaraBitmap_unlock(ImvaraBitmap *bitmap);
/* 1 while at least one lock is held, else 0 (also for null). */
IMVARA_API int ImvaraBitmap_isLocked(ImvaraBitmap *bitmap);
/* 1 when the renderer table is read-only (see ImvaraRendererOps_isReadOnly) or the bitmap is null,
 * else 0. */
IMVARA_API int ImvaraBitmap_isReadOnly(ImvaraBitmap *bitmap);

/* The colour mode of the pixels; 1 for a null bitmap. */
IMVARA_API int ImvaraBitmap_getColormode(ImvaraBitmap *bitmap);
/* Bytes of one pixel of the colour mode; 0 for a null bitmap. */
IMVARA_API int ImvaraBitmap_getBytesPerPixel(ImvaraBitmap *bitmap);
/* Bits of one pixel of the colour mode; 0 for a null bitmap. */
IMVARA_API int ImvaraBitmap_getBitsPerPixel(ImvaraBitmap *bitmap);
/* Width of the whole storage, ignoring clip regions; 0 for null. */
IMVARA_API int32_t ImvaraBitmap_getRawWidth(ImvaraBitmap *bitmap);
/* Height of the whole storage, ignoring clip regions; 0 for null. */
IMVARA_API int32_t ImvaraBitmap_getRawHeight(ImvaraBitmap *bitmap);
/* Size of the current clip area. */
IMVARA_API int32_t ImvaraBitmap_getWidth(ImvaraBitmap *bitmap);
/* Height of the current clip area (the whole bitmap without regions); 0 for null. */
IMVARA_API int32_t ImvaraBitmap_getHeight(ImvaraBitmap *bitmap);
/* Only while locked (else an error is logged and 0 / null answered). */
IMVARA_API int32_t ImvaraBitmap_getPitch(ImvaraBitmap *bitmap);
/* The same as ImvaraBitmap_getPitch: bytes from one storage row to the next. */
IMVARA_API int32_t ImvaraBitmap_getRawPitch(ImvaraBitmap *bitmap);
/* Address of the clip area's top-left pixel in the locked storage (owned by the renderer, valid
 * until the last unlock); null when unlocked (logged) or for null. */
IMVARA_API void *ImvaraBitmap_getBuffer(ImvaraBitmap *bitmap);
/* ImvaraBitmap_getBuffer for readers; the same address. */
IMVARA_API const void *ImvaraBitmap_getReadBuffer(ImvaraBitmap *bitmap);
/* Address of the storage's first pixel, ignoring clip regions; valid only while locked (null and
 * logged otherwise). */
IMVARA_API void *ImvaraBitmap_getRawBuffer(ImvaraBitmap *bitmap);

/* Clip regions, relative to the current one and never beyond it. */
IMVARA_API int ImvaraBitmap_pushRegion(ImvaraBitmap *bitmap, int32_t x, int32_t y, int32_t width,
                                       int32_t height);
/* Drops the innermost clip region; 0, or -1 when there is none or the bitmap is null. */
IMVARA_API int ImvaraBitmap_popRegion(ImvaraBitmap *bitmap);
/* Drops every clip region, so the whole bitmap is the clip area again; 0, or -1 for null. */
IMVARA_API int ImvaraBitmap_resetRegion(ImvaraBitmap *bitmap);

/* The bitmap holds one reference to its metadata and XMP records. */
IMVARA_API int ImvaraBitmap_setMetadata(ImvaraBitmap *bitmap, ImvaraMetadata *metadata);
/* The attached metadata record (borrowed; retain it to keep it), or null. */
IMVARA_API ImvaraMetadata *ImvaraBitmap_getMetadata(ImvaraBitmap *bitmap);
/* Attaches the XMP record (retained; null detaches), releasing the previous one; 0, or -1 for a
 * null bitmap or when the record cannot be retained. */
IMVARA_API int ImvaraBitmap_setXMP(ImvaraBitmap *bitmap, ImvaraBitmapXmp *xmp);
/* The attached XMP record (borrowed), or null. */
IMVARA_API ImvaraBitmapXmp *ImvaraBitmap_getXMP(ImvaraBitmap *bitmap);
/* The palette of an indexed bitmap (owned by the bitmap), or null. */
IMVARA_API ImvaraPalette *ImvaraBitmap_getPalette(ImvaraBitmap *bitmap);
/* Stores the orientation word (EXIF numbering as the decoders give it); nothing is turned. 0, or
 * -1 for null. */
IMVARA_API int ImvaraBitmap_setOrientation(ImvaraBitmap *bitmap, int32_t orientation);
/* The stored orientation word; 0 for null or none set. */
IMVARA_API int32_t ImvaraBitmap_getOrientation(ImvaraBitmap *bitmap);
/* Colours as colour bytes R, G, B, A read as one little-endian word. */
IMVARA_API int ImvaraBitmap_setForeground(ImvaraBitmap *bitmap, uint32_t color);
/* The drawing colour (default opaque white 0xffffffff); 0 for null. */
IMVARA_API uint32_t ImvaraBitmap_getForeground(ImvaraBitmap *bitmap);
/* Stores the background colour used by fills and letterboxing; 0, or -1 for null. */
IMVARA_API int ImvaraBitmap_setBackground(ImvaraBitmap *bitmap, uint32_t color);
/* The background colour (default 0, transparent black); 0 for null. */
IMVARA_API uint32_t ImvaraBitmap_getBackground(ImvaraBitmap *bitmap);
/* 0 and a null bitmap are ignored; always 0. */
IMVARA_API int ImvaraBitmap_setComposeMode(ImvaraBitmap *bitmap, int mode);
/* 1 for a null bitmap or a stored 0. */
IMVARA_API int ImvaraBitmap_getComposeMode(ImvaraBitmap *bitmap);

/* ---- memory and empty renderers ---- */

/* The largest pixel store one bitmap may allocate, in bytes (default 1 GiB);
 * larger sizes are refused with -1. Setting 0 restores the default. */
IMVARA_API void Imvara_setBitmapByteLimit(uint64_t bytes);
/* The current byte limit for one bitmap's pixel store; an atomic read, callable from any thread. */
IMVARA_API uint64_t Imvara_getBitmapByteLimit(void);

/* Colour modes 1, 5, 11, 13 and 28; null for any other. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createMemoryRenderer(int colormode, int32_t width, int32_t height,
                                                           int32_t pitch, void *buffer, uint32_t flags);
/* An empty (0 x 0) memory bitmap of the colour mode that allocates and owns its pixels on
 * ImvaraBitmap_resize; null for unsupported modes or no memory. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createMemory(int colormode);
/* An empty owned memory bitmap of colour mode 1 (RGBA, 4 bytes); null when out of memory. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createRGBA(void);
/* An empty owned memory bitmap of colour mode 11 (RGB, 3 bytes); null when out of memory. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createRGB(void);
/* An empty owned memory bitmap of colour mode 13 (grey, 1 byte); null when out of memory. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createGrayscale(void);
/* An empty owned memory bitmap of colour mode 28 (indices with an empty palette the bitmap owns);
 * null when out of memory. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createIndexed(void);
/* Over a caller's buffer, never freed and never grown past its size. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createStatic(int colormode, int32_t width, int32_t height,
                                                   int32_t pitch, void *buffer);
/* As ImvaraBitmap_createStatic over a buffer the library never writes to (flagged const); null for
 * a null buffer or an unsupported mode. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createConstStatic(int colormode, int32_t width, int32_t height,
                                                        int32_t pitch, const void *buffer);
/* A read-only size without pixels. */
IMVARA_API ImvaraBitmap *ImvaraBitmap_createNone(void);
/* The setup callback of the memory renderer: installs its hooks and hands out the storage of the
 * record passed as renderer data. -1 when the bitmap has no record. For
 * ImvaraBitmap_createRenderer; callers normally use the creators above. */
IMVARA_API int ImvaraMemoryRenderer_setup(ImvaraBitmap *bitmap, ImvaraRendererOps *ops,
                                          ImvaraRendererGeometry *geometry);
/* The setup callback of the empty renderer: a read-only table whose resize records a size but
 * keeps no pixels; always 0. */
IMVARA_API int ImvaraNoneRenderer_setup(ImvaraBitmap *bitmap, ImvaraRendererOps *ops,
                                        ImvaraRendererGeometry *geometry);

/* ---- NV21 camera frames ---- */

/* Converts the frame into the clip area at the bitmap's pitch (modes 1 and
 * 11); -1 when the output does not fit the clip area or the size is odd. */
IMVARA_API int ImvaraBitmap_writeNV21Buffer(ImvaraBitmap *bitmap, const void *data, int32_t width,
                                            int32_t height, int scalemode);
/* Packed output rows of the full (scale modes other than 129 and 130) or
 * half size at the destination address. */
IMVARA_API int Imvara_convertNV21(int32_t width, int32_t height, const void *data, void *destination,
                                  int colormode, int scalemode);
/* Five tables of 256 values (Y, VR, UG, VG, UB), built once; null when
 * memory runs out. */
IMVARA_API const int32_t *Imvara_yuvTables(void);

/* ---- library utilities (forwarders to the framework) ---- */

/* JovMem_malloc: size bytes owned by the caller (free with Imvara_free), or null. */
IMVARA_API void *Imvara_malloc(size_t size);
/* JovMem_calloc: count x size zeroed bytes owned by the caller, or null (also on overflow). */
IMVARA_API void *Imvara_calloc(size_t count, size_t size);
/* JovMem_realloc: the block grown or shrunk to size, or null with the old block untouched. */
IMVARA_API void *Imvara_realloc(void *block, size_t size);
/* JovMem_free: frees a block from the allocators above; null is ignored. */
IMVARA_API void Imvara_free(void *block);
/* JovMem_strdup: a copy of the text owned by the caller (Imvara_free), or null. */
IMVARA_API char *Imvara_strdup(const char *text);
/* Jov_strlen: the length of the text in bytes. */
IMVARA_API size_t Imvara_strlen(const char *text);
/* Jov_strcmp: <0, 0 or >0 as a sorts before, equal to or after b, bytewise. */
IMVARA_API int Imvara_strcmp(const char *a, const char *b);
/* Jov_strncmp: Imvara_strcmp over at most n bytes. */
IMVARA_API int Imvara_strncmp(const char *a, const char *b, size_t n);
/* Jov_strcasecmp: Imvara_strcmp with ASCII letters compared case-insensitively. */
IMVARA_API int Imvara_strcasecmp(const char *a, const char *b);
/* Jov_strncasecmp: Imvara_strcasecmp over at most n bytes. */
IMVARA_API int Imvara_strncasecmp(const char *a, const char *b, size_t n);
/* Jov_streq: 1 when the texts are equal, else 0. */
IMVARA_API int Imvara_streq(const char *a, const char *b);
/* Jov_strneq: 1 when the first n bytes are equal, else 0. */
IMVARA_API int Imvara_strneq(const char *a, const char *b, size_t n);
/* Jov_strcaseeq: 1 when the texts are equal ignoring ASCII case, else 0. */
IMVARA_API int Imvara_strcaseeq(const char *a, const char *b);
/* Jov_strncaseeq: Imvara_strcaseeq over at most n bytes. */
IMVARA_API int Imvara_strncaseeq(const char *a, const char *b, size_t n);
/* Jov_align: the pointer rounded up to the alignment (a power of two). */
IMVARA_API void *Imvara_align(const void *pointer, size_t alignment);
/* Jov_isaligned: 1 when the pointer is a multiple of the alignment, else 0. */
IMVARA_API int Imvara_isaligned(const void *pointer, size_t alignment);
/* The library's numeric version word; currently always 0. */
IMVARA_API int Imvara_version(void);

IMVARA_END_DECLS

#endif /* IMVARA_BITMAP_H */
