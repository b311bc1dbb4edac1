/*
 * records.h -- what travels with a bitmap besides its pixels: metadata
 * (named framework values), the XMP panorama record, vector media documents,
 * and the export of a bitmap as a float tensor.
 */
#ifndef IMVARA_RECORDS_H
#define IMVARA_RECORDS_H

#include "base.h"
#include "bitmap.h"
#include "rect.h"
#include <jovsal/object.h>
#include <jovsal/tensor.h>
#include <jovsal/value.h>

IMVARA_BEGIN_DECLS

/* ---- metadata ---- */

/* The reference-counted metadata class (_retain / _release): key / value pairs a decoder
 * collected (keys like "GIF.comment"). */
JOVSAL_CLASS_DECLARE(ImvaraMetadata);
/* An empty record, or null when out of memory. */
IMVARA_API ImvaraMetadata *ImvaraMetadata_create(void);
/* The value under the key with a new reference (drop it with
 * ImvaraMetadata_releaseValue), or null. */
IMVARA_API JovValue *ImvaraMetadata_get(ImvaraMetadata *metadata, const char *key);
/* JovValue_retain: adds a reference and returns value. */
IMVARA_API JovValue *ImvaraMetadata_retainValue(JovValue *value);
/* JovValue_release: drops one reference; null is ignored. */
IMVARA_API void ImvaraMetadata_releaseValue(JovValue *value);
/* 1 for a non-null integer value, else 0. */
IMVARA_API int ImvaraMetadata_isInteger(const JovValue *value);
/* 1 for a non-null float value, else 0. */
IMVARA_API int ImvaraMetadata_isFloat(const JovValue *value);
/* 1 for a non-null string value, else 0. */
IMVARA_API int ImvaraMetadata_isString(const JovValue *value);
/* The integer, or a float truncated toward zero; else 0 (also for null). */
IMVARA_API int32_t ImvaraMetadata_getInteger(const JovValue *value);
/* The float, or an integer converted; else 0 (also for null). */
IMVARA_API float ImvaraMetadata_getFloat(const JovValue *value);
/* The text of a string value (borrowed from the value), its byte length stored in length when
 * non-null; null and 0 for other values or null. */
IMVARA_API const char *ImvaraMetadata_getString(const JovValue *value, int32_t *length);

/* ---- XMP panorama record (-1: not given by the file) ---- */

struct ImvaraBitmapXmp {
    int32_t usePanoramaViewer;
    int32_t equirectangular;
    int32_t croppedWidth;
    int32_t croppedHeight;
    int32_t fullWidth;
    int32_t fullHeight;
    int32_t croppedLeft;
    int32_t croppedTop;
};

/* The reference-counted XMP record class (_retain / _release). */
JOVSAL_CLASS_DECLARE(ImvaraBitmapXmp);
/* A record with every field -1 (not given), or null when out of memory. */
IMVARA_API ImvaraBitmapXmp *ImvaraBitmapXmp_create(void);
/* 1 when object is a non-null ImvaraBitmapXmp, else 0. */
IMVARA_API int ImvaraBitmapXmp_isinstance(void *object);

/* ---- vector media ---- */

typedef struct ImvaraMedia ImvaraMedia;
typedef struct ImvaraDecoderState ImvaraDecoderState;
typedef int (*ImvaraMediaReleaseFunc)(ImvaraMedia *media);
typedef int (*ImvaraMediaRenderFunc)(ImvaraMedia *media, ImvaraBitmap *bitmap, ImvaraDecoderState *state);

/* The reference-counted vector document class (_retain / _release); the last release calls the
 * release hook, which frees the document. */
JOVSAL_CLASS_DECLARE(ImvaraMedia);
/* A media record with no document, hooks or size, or null when out of memory. */
IMVARA_API ImvaraMedia *ImvaraMedia_create(void);
/* Stores the format's document pointer (owned by the release hook, not by the record); 0, or -1
 * for null. */
IMVARA_API int ImvaraMedia_setDocument(ImvaraMedia *media, void *document);
/* The stored document pointer, or null. */
IMVARA_API void *ImvaraMedia_getDocument(ImvaraMedia *media);
/* Stores the hook called once when the record is freed (null clears it); 0, or -1 for null. */
IMVARA_API int ImvaraMedia_setRelease(ImvaraMedia *media, ImvaraMediaReleaseFunc release);
/* Stores the hook ImvaraMedia_render calls (null clears it); 0, or -1 for null. */
IMVARA_API int ImvaraMedia_setRender(ImvaraMedia *media, ImvaraMediaRenderFunc render);
/* The render callback's answer; 0 without one; -1 for a null media. */
IMVARA_API int ImvaraMedia_render(ImvaraMedia *media, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
/* The width of the record's size rectangle (0 when negative); 0 for null. The size is zeroed at
 * creation and no function sets it, so this answers 0 today. */
IMVARA_API float ImvaraMedia_getWidth(ImvaraMedia *media);
/* The height of the record's size rectangle; as ImvaraMedia_getWidth, 0 today. */
IMVARA_API float ImvaraMedia_getHeight(ImvaraMedia *media);

/* ---- tensor export ---- */

/* A height x width x channels float32 tensor of the clip area, each byte v
 * as v * (high - low) / 255 + low; owned by the caller; null on failure. */
IMVARA_API JovTensor *ImvaraBitmap_convertToTensor(ImvaraBitmap *bitmap, int32_t channels, float low,
                                                   float high);

IMVARA_END_DECLS

#endif /* IMVARA_RECORDS_H */
