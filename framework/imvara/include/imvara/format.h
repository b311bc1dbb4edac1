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
typedef int32_t (*ImvaraFormatDecodeFunc)(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
typedef int32_t (*ImvaraFormatEncodeFunc)(ImvaraBitmap *bitmap, Jstream *stream,
                                          ImvaraFormatOptions *options);
typedef int32_t (*ImvaraFormatTranscodeFunc)(Jstream *input, Jstream *output, ImvaraDecoderState *state);
typedef ImvaraMedia *(*ImvaraFormatCreateMediaFunc)(Jstream *stream);

/* ---- format records (null records are ignored) ---- */

/* The setters store one function (null clears it) and return f, so calls
 * chain; a null f is returned unchanged. The record belongs to its registry:
 * callers never free it. They take no lock: set a format up right after
 * registering it, before other threads probe with it. */
IMVARA_API ImvaraFormat *ImvaraFormat_setProbe(ImvaraFormat *f, ImvaraFormatProbeFunc probe);
/* Stores the decoder (see the setters above); returns f. */
IMVARA_API ImvaraFormat *ImvaraFormat_setDecode(ImvaraFormat *f, ImvaraFormatDecodeFunc decode);
/* Stores the encoder; returns f. */
IMVARA_API ImvaraFormat *ImvaraFormat_setEncode(ImvaraFormat *f, ImvaraFormatEncodeFunc encode);
/* Stores the stream-to-stream transcoder Imvara_transcode prefers; returns f. */
IMVARA_API ImvaraFormat *ImvaraFormat_setTranscode(ImvaraFormat *f, ImvaraFormatTranscodeFunc transcode);
/* Stores the constructor of a vector document (ImvaraMedia) from a stream; returns f. */
IMVARA_API ImvaraFormat *ImvaraFormat_setCreateMedia(ImvaraFormat *f,
                                                     ImvaraFormatCreateMediaFunc createMedia);
/* Sets capability 1 or 2 (2: the decoder applies the rotation angle
 * itself); other values are ignored. Returns f; never blocks. */
IMVARA_API ImvaraFormat *ImvaraFormat_setFlag(ImvaraFormat *f, int capability);
/* 1 when f has the capability (1 or 2), else 0 (also for a null f). */
IMVARA_API int ImvaraFormat_hasFlag(ImvaraFormat *f, int capability);
/* The registered name, owned by the registry and valid while the format is
 * registered; null for a null f. */
IMVARA_API const char *ImvaraFormat_getName(ImvaraFormat *f);
/* The getters return the stored function, or null when none is set or f is
 * null. They take no lock. */
IMVARA_API ImvaraFormatProbeFunc ImvaraFormat_getProbe(ImvaraFormat *f);
/* The stored decoder, or null. */
IMVARA_API ImvaraFormatDecodeFunc ImvaraFormat_getDecode(ImvaraFormat *f);
/* The stored encoder, or null. */
IMVARA_API ImvaraFormatEncodeFunc ImvaraFormat_getEncode(ImvaraFormat *f);
/* The stored transcoder, or null. */
IMVARA_API ImvaraFormatTranscodeFunc ImvaraFormat_getTranscode(ImvaraFormat *f);
/* The stored media constructor, or null. */
IMVARA_API ImvaraFormatCreateMediaFunc ImvaraFormat_getCreateMedia(ImvaraFormat *f);

/* ---- registries ---- */

/* An empty registry owned by the caller (free it with
 * ImvaraFormatRegistry_destroy); null when out of memory. */
IMVARA_API ImvaraFormatRegistry *ImvaraFormatRegistry_create(void);
/* Frees the registry and every format record in it (records and names
 * handed out before become invalid); 0, also for null. The caller makes
 * sure no other thread still uses the registry. */
IMVARA_API int ImvaraFormatRegistry_destroy(ImvaraFormatRegistry *registry);
/* The record of the name, made on first registration (the same record on
 * later ones); null for a null registry or an empty name. Takes the mutex. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_register(ImvaraFormatRegistry *registry, const char *name);
/* The record registered under the exact name; null when there is none, or
 * for a null registry or an empty name. The record belongs to the registry.
 * Takes no lock. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_lookup(ImvaraFormatRegistry *registry, const char *name);
/* The first format, in registration order, whose probe claims the stream;
 * null when none does, the stream is not readable, or the mutex cannot be
 * taken. Holds the registry mutex while the probes read the stream, so it
 * may block on the stream's reads. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_probe(ImvaraFormatRegistry *registry, Jstream *stream);
/* By the path's extension (case-insensitive); anything else (and a null
 * path) gives "jpeg". Null when that format is not registered. Takes no
 * lock. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_findByExtension(ImvaraFormatRegistry *registry,
                                                              const char *path);
/* The number of registered formats; 0 for a null registry. */
IMVARA_API int ImvaraFormatRegistry_count(ImvaraFormatRegistry *registry);
/* The walk in registration order: first gives the first record, next the
 * one after format (the first for a null format); null at the end or for a
 * null registry. Records belong to the registry. Hold the registry lock
 * around a walk that may race with registrations. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_first(ImvaraFormatRegistry *registry);
/* The record after format in registration order (see first); null after the last one or for a
 * null registry. format must be a record of this registry. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_next(ImvaraFormatRegistry *registry, ImvaraFormat *format);
/* Takes and lets go of the registry mutex (the one register and probe take;
 * not recursive, so do not call those while holding it). 0 on success, -1
 * for a null registry or a failed lock. lock blocks until the mutex is
 * free. */
IMVARA_API int ImvaraFormatRegistry_lock(ImvaraFormatRegistry *registry);
/* Lets go of the mutex taken by ImvaraFormatRegistry_lock; 0, or -1 for a null registry or a
 * failed unlock. */
IMVARA_API int ImvaraFormatRegistry_unlock(ImvaraFormatRegistry *registry);

/* The process-wide registry, created once with the built-in formats (the
 * first call may wait for another thread creating it); null when it could
 * not be created. The process owns it: never destroy it. */
IMVARA_API ImvaraFormatRegistry *ImvaraFormatRegistry_get(void);
/* ImvaraFormatRegistry_register on the process-wide registry. */
IMVARA_API ImvaraFormat *Imvara_registerFormat(const char *name);
/* The process-wide registry's record of the exact name; "jpg" also finds
 * "jpeg". Null when not registered. Takes no lock. */
IMVARA_API ImvaraFormat *ImvaraFormatRegistry_findByName(const char *name);
/* ImvaraFormatRegistry_probe on the process-wide registry. */
IMVARA_API ImvaraFormat *Imvara_probeFormat(Jstream *stream);
/* ImvaraFormatRegistry_findByExtension on the process-wide registry. */
IMVARA_API ImvaraFormat *Imvara_findFormatForPath(const char *path);
/* Registers the built-in formats in their fixed order; 0. */
IMVARA_API int Imvara_registerBuiltinFormats(ImvaraFormatRegistry *registry);

/* ---- the driver ---- */

/* Decodes the stream (its format found by probing) into bitmap under the
 * options (null for none): crop, scale, rotation (done here through a work
 * bitmap when the format cannot rotate) and blur last. A null stream
 * transforms the bitmap in place by the options. 0 on success; -1 when the
 * stream is not readable, no format claims it, memory runs out or the
 * decode fails; bitmap may then
 * hold part of the picture. Nothing is handed to the caller: bitmap and
 * options stay the caller's. Blocks on the stream's reads. */
IMVARA_API int Imvara_decode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);
/* Why the calling thread's last Imvara_decode failed, as its format told
 * (one line, such as "XML does not have <svg> root: the root element is
 * <html>"); "" when the format gave no reason or the decode succeeded.
 * Valid until the thread's next decode. */
IMVARA_API const char *Imvara_getDecodeError(void);
/* Keeps the reason for a decode's failure on the calling thread, for a
 * format's decoder to give (text longer than 255 bytes is cut). */
IMVARA_API void Imvara_setDecodeError(const char *reason);
/* Imvara_decode resizing bitmap to the picture scaled (by scalemode) to fit
 * maxWidth x maxHeight. Same results, ownership and blocking. */
IMVARA_API int Imvara_decodeResize(ImvaraBitmap *bitmap, Jstream *stream, int32_t maxWidth, int32_t maxHeight,
                                   int scalemode);
/* Imvara_decode into bitmap's present size (scaled by scalemode, the rest
 * letterboxed). Same results, ownership and blocking. */
IMVARA_API int Imvara_decodeIntoSize(ImvaraBitmap *bitmap, Jstream *stream, int scalemode);
/* Encodes bitmap to the stream in the options' format (JPEG when options
 * are null or name no format) and flushes the stream. The encoder's status;
 * -1 when the format cannot encode, memory runs out, or the stream cannot
 * be flushed. Hands nothing to the caller. Blocks on the stream's writes. */
IMVARA_API int Imvara_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);
/* Copies input to output: through the input format's own transcoder when it
 * has one and the options name no other format, else by decoding into a
 * memory bitmap and encoding (in the options' format, else the input's).
 * The transcoder's or encoder's status; -1 for a null stream, an unknown
 * input format or no memory. Hands nothing to the caller. Blocks on both
 * streams. */
IMVARA_API int Imvara_transcode(Jstream *input, Jstream *output, ImvaraFormatOptions *options);

/* ---- rotation and blur ---- */

/* Turns the source about (cx, cy) by the angle (clockwise as displayed) into
 * the whole destination, bilinear in 1/16 pixel; outside pixels are zero.
 * 0 on success (also for an empty destination); -1 for a null bitmap, a
 * failed lock, pixel sizes that differ or exceed 4 bytes, or a destination
 * without pixels. Locks both bitmaps for the call; allocates nothing the caller
 * owns. */
IMVARA_API int ImvaraBitmap_rotateInto(ImvaraBitmap *destination, ImvaraBitmap *source, int32_t cx,
                                       int32_t cy, float angle);
/* Box passes in linear light (1 to 4 by radius), in place. 0 on success;
 * -1 for a null bitmap, a failed lock, or when Imvara_boxBlur fails.
 * Locks the bitmap for the call. */
IMVARA_API int ImvaraBitmap_blur(ImvaraBitmap *bitmap, int32_t radius);
/* The same on raw pixels of colour mode `mode` (pitch bytes a row), passes
 * box passes of the radius; 0 for nothing to do or success, -1 for a mode
 * it cannot blur, null pixels, work planes over the bitmap byte limit or no
 * memory. The pixels stay the caller's; no lock. */
IMVARA_API int Imvara_boxBlur(void *pixels, int32_t width, int32_t height, int32_t pitch, int mode,
                              int32_t radius, int32_t passes);

IMVARA_END_DECLS

#endif /* IMVARA_FORMAT_H */
