/*
 * svgformat.h -- the "svg" and "bpg" entries of the built-in format set: SVG
 * documents loaded by the SVG engine (jovsvg) into vector media and rendered
 * at the requested size and angle, and BPG files recognised and sized from
 * their header only (there is no BPG pixel decoder). The other codecs are in
 * codecs.h and jpeg.h.
 */
#ifndef IMVARA_SVGFORMAT_H
#define IMVARA_SVGFORMAT_H

#include "format.h"

IMVARA_BEGIN_DECLS

/* ---- registration (each returns the record, or null) ---- */

/* Registers "svg" with its probe, decode and create-media operations and
 * capabilities 1 and 2. */
IMVARA_API ImvaraFormat *ImvaraSvg_registerFormat(ImvaraFormatRegistry *registry);
/* Registers "bpg" with its header probe and size-only decode. */
IMVARA_API ImvaraFormat *ImvaraBpg_registerFormat(ImvaraFormatRegistry *registry);

/* ---- SVG ---- */

/* 1 when the first non-blank bytes of the first 512 are "<?xml" or "<svg"
 * (the bytes stay in the stream), else 0. */
IMVARA_API int32_t ImvaraSvg_probe(Jstream *stream);
/* A new media object holding the loaded document, or null when the stream
 * is no SVG document (or on allocation failure). */
IMVARA_API ImvaraMedia *ImvaraSvg_createMedia(Jstream *stream);
/* 1 when the document was loaded and rendered into the bitmap, else -1. */
IMVARA_API int32_t ImvaraSvg_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);

/* ---- BPG (header only) ---- */

/* 1 when the stream starts with a valid BPG header (the bytes stay), else 0. */
IMVARA_API int32_t ImvaraBpg_probe(Jstream *stream);
/* The bitmap height for a size-only decode; -1 otherwise (no pixel decoder). */
IMVARA_API int32_t ImvaraBpg_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);

IMVARA_END_DECLS

#endif /* IMVARA_SVGFORMAT_H */
