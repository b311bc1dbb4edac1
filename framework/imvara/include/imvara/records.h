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

JOVSAL_CLASS_DECLARE(ImvaraMetadata);
IMVARA_API ImvaraMetadata *ImvaraMetadata_create(void);
/* The value under the key with a new reference (drop it with
 * ImvaraMetadata_releaseValue), or null. */
IMVARA_API JovValue *ImvaraMetadata_get(ImvaraMetadata *metadata, const char *key);
IMVARA_API JovValue *ImvaraMetadata_retainValue(JovValue *value);
IMVARA_API void ImvaraMetadata_releaseValue(JovValue *value);
IMVARA_API int ImvaraMetadata_isInteger(const JovValue *value);
IMVARA_API int ImvaraMetadata_isFloat(const JovValue *value);
IMVARA_API int ImvaraMetadata_isString(const JovValue *value);
IMVARA_API int32_t ImvaraMetadata_getInteger(const JovValue *value);
IMVARA_API float ImvaraMetadata_getFloat(const JovValue *value);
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

JOVSAL_CLASS_DECLARE(ImvaraBitmapXmp);
IMVARA_API ImvaraBitmapXmp *ImvaraBitmapXmp_create(void);
IMVARA_API int ImvaraBitmapXmp_isinstance(void *object);

/* ---- vector media ---- */

typedef struct ImvaraMedia ImvaraMedia;
typedef struct ImvaraDecoderState ImvaraDecoderState;
typedef int (*ImvaraMediaReleaseFunc)(ImvaraMedia *media);
typedef int (*ImvaraMediaRenderFunc)(ImvaraMedia *media, ImvaraBitmap *bitmap,
                                     ImvaraDecoderState *state);

JOVSAL_CLASS_DECLARE(ImvaraMedia);
IMVARA_API ImvaraMedia *ImvaraMedia_create(void);
IMVARA_API int ImvaraMedia_setDocument(ImvaraMedia *media, void *document);
IMVARA_API void *ImvaraMedia_getDocument(ImvaraMedia *media);
IMVARA_API int ImvaraMedia_setRelease(ImvaraMedia *media, ImvaraMediaReleaseFunc release);
IMVARA_API int ImvaraMedia_setRender(ImvaraMedia *media, ImvaraMediaRenderFunc render);
/* The render callback's answer; 0 without one; -1 for a null media. */
IMVARA_API int ImvaraMedia_render(ImvaraMedia *media, ImvaraBitmap *bitmap,
                                  ImvaraDecoderState *state);
IMVARA_API float ImvaraMedia_getWidth(ImvaraMedia *media);
IMVARA_API float ImvaraMedia_getHeight(ImvaraMedia *media);

/* ---- tensor export ---- */

/* A height x width x channels float32 tensor of the clip area, each byte v
 * as v * (high - low) / 255 + low; owned by the caller; null on failure. */
IMVARA_API JovTensor *ImvaraBitmap_convertToTensor(ImvaraBitmap *bitmap, int32_t channels,
                                                   float low, float high);

IMVARA_END_DECLS

#endif /* IMVARA_RECORDS_H */
