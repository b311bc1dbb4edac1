/*
 * format.h -- image format plug-ins and the process-wide registry that
 * probes streams in registration order; the decode, encode and transcode
 * driver; rotation into another bitmap and the linear-light box blur.
 */
#ifndef IMVARA_FORMAT_H
#define IMVARA_FORMAT_H

#include "base.h"
#include "bitmap.h"
#include "transform.h"
#include <jovsal/stream.h>

IMVARA_BEGIN_DECLS

typedef struct ImvaraFormatRegistry ImvaraFormatRegistry;

typedef int32_t (*ImvaraFormatProbeFunc)(Jstream *stream);
typedef int32_t (*ImvaraFormatDecodeFunc)(Jstream *stream, ImvaraBitmap *bitmap,
                                          ImvaraDecoderState *state);
typedef int32_t (*ImvaraFormatEncodeFunc)(ImvaraBitmap *bitmap, Jstream *stream,
                                          ImvaraFormatOptions *options);
typedef int32_t (*ImvaraFormatTranscodeFunc)(Jstream *input, Jstream *output,
                                             ImvaraDecoderState *state);
typedef ImvaraMedia *(*ImvaraFormatCreateMediaFunc)(Jstream *stream);

/* ---- format records (null records are ignored) ---- */

IMVARA_API ImvaraFormat *ImvaraFormat_setProbe(ImvaraFormat *f, ImvaraFormatProbeFunc probe);
IMVARA_API ImvaraFormat *ImvaraFormat_setDecode(ImvaraFormat *f, ImvaraFormatDecodeFunc decode);
IMVARA_API ImvaraFormat *ImvaraFormat_setEncode(ImvaraFormat *f, ImvaraFormatEncodeFunc encode);
IMVARA_API ImvaraFormat *ImvaraFormat_setTranscode(ImvaraFormat *f,
                                                   ImvaraFormatTranscodeFunc transcode);
IMVARA_API ImvaraFormat *ImvaraFormat_setCreateMedia(ImvaraFormat *f,
                                                     ImvaraFormatCreateMediaFunc createMedia);
/* Capability 1 or 2 (2: the decoder applies the rotation angle itself). */
IMVARA_API ImvaraFormat *ImvaraFormat_setFlag(ImvaraFormat *f, int capability);
IMVARA_API int ImvaraFormat_hasFlag(ImvaraFormat *f, int capability);
IMVARA_API const char *ImvaraFormat_getName(ImvaraFormat *f);
IMVARA_API ImvaraFormatProbeFunc ImvaraFormat_getProbe(ImvaraFormat *f);
IMVARA_API ImvaraFormatDecodeFunc ImvaraFormat_getDecode(ImvaraFormat *f);
IMVARA_API ImvaraFormatEncodeFunc ImvaraFormat_getEncode(ImvaraFormat *f);
IMVARA_API ImvaraFormatTranscodeFunc ImvaraFormat_getTranscode(ImvaraFormat *f);
IMVARA_API ImvaraFormatCreateMediaFunc ImvaraFormat_getCreateMedia(ImvaraFormat *f);

/* ---- registries ---- */

IMVARA_API ImvaraFormatRegistry *ImvaraFormatRegistry_create(void);
IMVARA_API int ImvaraFormatRegistry_destroy(ImvaraFormatRegistry *registry);
/* The record of the name, made on first registration (the same record on
 * later ones); null for a null registry or an empty name. Takes the mutex. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_register(ImvaraFormatRegistry *registry,
                                                       const char *name);
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_lookup(ImvaraFormatRegistry *registry,
                                                     const char *name);
/* The first format, in registration order, whose probe claims the stream. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_probe(ImvaraFormatRegistry *registry,
                                                    Jstream *stream);
/* By the path's extension (case-insensitive); anything else gives "jpeg". */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_findByExtension(ImvaraFormatRegistry *registry,
                                                              const char *path);
IMVARA_API int ImvaraFormatRegistry_count(ImvaraFormatRegistry *registry);
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_first(ImvaraFormatRegistry *registry);
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_next(ImvaraFormatRegistry *registry,
                                                   ImvaraFormat *format);
IMVARA_API int ImvaraFormatRegistry_lock(ImvaraFormatRegistry *registry);
IMVARA_API int ImvaraFormatRegistry_unlock(ImvaraFormatRegistry *registry);

/* The process-wide registry, created once with the built-in formats. */
IMVARA_API ImvaraFormatRegistry *ImvaraFormatRegistry_get(void);
IMVARA_API ImvaraFormat *Imvara_registerFormat(const char *name);
/* Exact name; "jpg" also finds "jpeg". */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_findByName(const char *name);
IMVARA_API ImvaraFormat *Imvara_probeFormat(Jstream *stream);
IMVARA_API ImvaraFormat *Imvara_findFormatForPath(const char *path);
/* Registers the built-in formats in their fixed order; 0. */
IMVARA_API int Imvara_registerBuiltinFormats(ImvaraFormatRegistry *registry);

/* ---- the driver ---- */

IMVARA_API int Imvara_decode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);
IMVARA_API int Imvara_decodeResize(ImvaraBitmap *bitmap, Jstream *stream, int32_t maxWidth,
                                   int32_t maxHeight, int scalemode);
IMVARA_API int Imvara_decodeIntoSize(ImvaraBitmap *bitmap, Jstream *stream, int scalemode);
/* -1 also when the stream cannot be flushed. */
IMVARA_API int Imvara_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);
IMVARA_API int Imvara_transcode(Jstream *input, Jstream *output, ImvaraFormatOptions *options);

/* ---- rotation and blur ---- */

/* Turns the source about (cx, cy) by the angle (clockwise as displayed) into
 * the whole destination, bilinear in 1/16 pixel; outside pixels are zero. */
IMVARA_API int ImvaraBitmap_rotateInto(ImvaraBitmap *destination, ImvaraBitmap *source, int32_t cx,
                                       int32_t cy, float angle);
/* Box passes in linear light (1 to 4 by radius). */
IMVARA_API int ImvaraBitmap_blur(ImvaraBitmap *bitmap, int32_t radius);
IMVARA_API int Imvara_boxBlur(void *pixels, int32_t width, int32_t height, int32_t pitch,
                              int mode, int32_t radius, int32_t passes);

IMVARA_END_DECLS

#endif /* IMVARA_FORMAT_H */
