/*
 * records.cpp -- the records that travel with bitmaps (metadata, the XMP
 * panorama record), the vector media holder, and the export of a bitmap's
 * clip area as a height x width x channels float tensor.
 */
#include "bitmap_internal.h"

#include <imvara/guard.hpp>

#include <jovsal/hashmap.h>

#include <string.h>

namespace {

// Backs three small record classes with init, destroy and recycle hooks given to the class macro,
// and turns a bitmap's pixels into a float tensor. The public handles for metadata and media are
// cast to the private structs here, so their layout stays inside this code. Metadata lookups go
// through a hash map, media rendering through callbacks set by the caller, and the tensor export
// through a table of 256 scaled values.
struct MetadataRecord {
    // Null in a fresh record, which lookups treat as having no entries.
    JovHashmap *map;
};

void *metadataInit(void *object)
{
    ((MetadataRecord *)object)->map = nullptr;
    return object;
}

void metadataDestroy(void *object)
{
    MetadataRecord *m = (MetadataRecord *)object;
    if (m->map) {
        JovHashmap_release(m->map);
    }
    // Clearing the pointer lets the recycle hook reuse this function and leave the record as init
    // does, without a second release of the same map.
    m->map = nullptr;
}

void *metadataRecycle(void *object)
{
    metadataDestroy(object);
    return object;
}

// Starting values of every XMP record. The same function serves as init and recycle hook, so a
// reused record begins with these too.
const ImvaraBitmapXmp kXmpInitial = {1, 0, -1, -1, -1, -1, -1, -1};

void *xmpInit(void *object)
{
    memcpy(object, &kXmpInitial, sizeof kXmpInitial);
    return object;
}

void xmpDestroy(void *) {}

struct MediaRecord {
    void *document;
    ImvaraRect size;
    ImvaraMediaReleaseFunc release;
    ImvaraMediaRenderFunc render;
};

void *mediaInit(void *object)
{
    memset(object, 0, sizeof(MediaRecord));
    return object;
}

// The callback gets the media object itself and can still fetch the document from it, since no
// field is cleared beforehand. Without a callback the document pointer is simply dropped.
void mediaDestroy(void *object)
{
    MediaRecord *m = (MediaRecord *)object;
    if (m->release) {
        m->release((ImvaraMedia *)object);
    }
}

} // namespace

extern "C" {

/* ---- metadata ---- */

JOVSAL_CLASS_DEFINE(ImvaraMetadata, "ImvaraMetadata", sizeof(MetadataRecord), metadataInit, metadataDestroy,
                    metadataRecycle)

ImvaraMetadata *ImvaraMetadata_create(void)
{
    return ImvaraMetadata_allocate();
}

JovValue *ImvaraMetadata_get(ImvaraMetadata *metadata, const char *key)
{
    if (!metadata || !key || !*key) {
        return nullptr;
    }
    JovHashmap *map = ((MetadataRecord *)metadata)->map;
    if (!map) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(map, key, -1);
    return entry ? (JovValue *)JovHashmap_valueObject(entry) : nullptr;
}

JovValue *ImvaraMetadata_retainValue(JovValue *value)
{
    return JovValue_retain(value);
}
void ImvaraMetadata_releaseValue(JovValue *value)
{
    JovValue_release(value);
}
int ImvaraMetadata_isInteger(const JovValue *value)
{
    return JovValue_isInteger(value);
}
int ImvaraMetadata_isFloat(const JovValue *value)
{
    return JovValue_isFloat(value);
}
int ImvaraMetadata_isString(const JovValue *value)
{
    return JovValue_isString(value);
}
int32_t ImvaraMetadata_getInteger(const JovValue *value)
{
    return JovValue_getInteger(value);
}
float ImvaraMetadata_getFloat(const JovValue *value)
{
    return JovValue_getFloat(value);
}

const char *ImvaraMetadata_getString(const JovValue *value, int32_t *length)
{
    int32_t n = 0;
    const char *text = JovValue_getString(value, &n);
    // The length pointer is optional; when there is no string it receives 0.
    if (length) {
        *length = text ? n : 0;
    }
    return text;
}

/* ---- XMP record ---- */

JOVSAL_CLASS_DEFINE(ImvaraBitmapXmp, "ImvaraBitmapXmp", sizeof(ImvaraBitmapXmp), xmpInit, xmpDestroy, xmpInit)

ImvaraBitmapXmp *ImvaraBitmapXmp_create(void)
{
    return ImvaraBitmapXmp_allocate();
}

int ImvaraBitmapXmp_isinstance(void *object)
{
    return object && JovClassObject_isinstanceof(object, ImvaraBitmapXmp_prototype());
}

/* ---- vector media ---- */

JOVSAL_CLASS_DEFINE(ImvaraMedia, "ImvaraMedia", sizeof(MediaRecord), mediaInit, mediaDestroy, nullptr)

ImvaraMedia *ImvaraMedia_create(void)
{
    return ImvaraMedia_allocate();
}

// Only stores the pointer. Replacing a document does not run the release callback for the old one,
// which is called on destruction alone.
int ImvaraMedia_setDocument(ImvaraMedia *media, void *document)
{
    if (!media) {
        return -1;
    }
    ((MediaRecord *)media)->document = document;
    return 0;
}

void *ImvaraMedia_getDocument(ImvaraMedia *media)
{
    return media ? ((MediaRecord *)media)->document : nullptr;
}

int ImvaraMedia_setRelease(ImvaraMedia *media, ImvaraMediaReleaseFunc release)
{
    if (!media) {
        return -1;
    }
    ((MediaRecord *)media)->release = release;
    return 0;
}

int ImvaraMedia_setRender(ImvaraMedia *media, ImvaraMediaRenderFunc render)
{
    if (!media) {
        return -1;
    }
    ((MediaRecord *)media)->render = render;
    return 0;
}

int ImvaraMedia_render(ImvaraMedia *media, ImvaraBitmap *bitmap, ImvaraDecoderState *state)
{
    if (!media) {
        return -1;
    }
    MediaRecord *m = (MediaRecord *)media;
    // Media without a render callback draws nothing and still reports 0, while a null media gives
    // -1.
    return m->render ? m->render(media, bitmap, state) : 0;
}

float ImvaraMedia_getWidth(ImvaraMedia *media)
{
    return media ? ImvaraRect_getWidth(&((MediaRecord *)media)->size) : 0.0f;
}

float ImvaraMedia_getHeight(ImvaraMedia *media)
{
    return media ? ImvaraRect_getHeight(&((MediaRecord *)media)->size) : 0.0f;
}

/* ---- tensor export ---- */

JovTensor *ImvaraBitmap_convertToTensor(ImvaraBitmap *bitmap, int32_t n, float lo, float hi)
{
    // Held as a local so that its scope covers every pixel read below, including the early
    // returns.
    imvara::BitmapLockGuard lock(bitmap);
    if (!lock.held()) {
        return nullptr;
    }
    int32_t w = ImvaraBitmap_getWidth(bitmap), h = ImvaraBitmap_getHeight(bitmap);
    int32_t pitch = ImvaraBitmap_getPitch(bitmap);
    int p = ImvaraBitmap_getBytesPerPixel(bitmap);
    const uint8_t *buffer = (const uint8_t *)ImvaraBitmap_getReadBuffer(bitmap);
    // Channel counts 1, 3 and 4 have their own conversions from other pixel sizes. Any other count
    // needs at least that many bytes per pixel: n = 2 works on 4-byte pixels, taking the first
    // two, but is refused on 1-byte ones.
    bool known = n == 1 || n == 3 || n == 4;
    if (w <= 0 || h <= 0 || !buffer || n <= 0 || p <= 0 || (!known && p < n)) {
        return nullptr;
    }
    JovTensor *t = JovTensor_xcreate(-1, 0, 3, h, w, n);
    if (!t) {
        return nullptr;
    }
    float scale[256];
    for (int v = 0; v < 256; v++) {
        // Maps byte 0 to lo and byte 255 to hi. With lo = -1 and hi = 1, byte 51 gives 102 / 255 -
        // 1 = -0.6. The table spares the pixel loop a division per sample.
        scale[v] = (float)((double)((float)v * (hi - lo)) / 255.0 + lo);
    }
    // The pitch is divided down to floats because out is a float pointer advanced by this step for
    // each pixel.
    size_t xstep = JovTensor_pitch(t, 1) / sizeof(float);
    int copy = n < p ? n : p;
    for (int32_t y = 0; y < h; y++) {
        // Widened before multiplying so that the row offset of a large bitmap does not overflow 32
        // bits.
        const uint8_t *row = buffer + (ptrdiff_t)y * pitch;
        float *out = (float *)JovTensor_xdata(t, 1, y);
        for (int32_t x = 0; x < w; x++, row += p, out += xstep) {
            if (n == 1 && (p == 3 || p == 4)) {
                // Integer luma: the weights 3, 12 and 1 add up to 16, so the shift brings the sum
                // back to 0..255 and the table index stays in range. Bytes 100, 200, 50 give 2750
                // >> 4 = 171. A fourth byte is ignored.
                out[0] = scale[(3 * row[0] + 12 * row[1] + row[2]) >> 4];
            } else if ((n == 3 || n == 4) && p == 1) {
                // A single-byte pixel is repeated over the three colour channels; a fourth
                // channel, if requested, gets hi, the value a full byte would map to.
                out[0] = out[1] = out[2] = scale[row[0]];
                if (n == 4) {
                    out[3] = hi;
                }
            } else {
                // Channels keep the bitmap's byte order, and pixel bytes past the requested count
                // are skipped.
                for (int c = 0; c < copy; c++) {
                    out[c] = scale[row[c]];
                }
            }
        }
    }
    return t;
}

} // extern "C"
