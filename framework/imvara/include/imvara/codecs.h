/*
 * codecs.h -- the PNG (libpng), WebP (libwebp), GIF and BMP codecs of the
 * built-in format set: probes, decoders under a decoder state and encoders.
 * The JPEG codec has its own header (jpeg.h); SVG and BPG live in the SVG
 * layer. Every decode returns a non-negative count on success and -1 on
 * failure; every encode 0 or -1.
 */
#ifndef IMVARA_CODECS_H
#define IMVARA_CODECS_H

#include "format.h"

IMVARA_BEGIN_DECLS

/* ---- registration (each returns the record, or null) ---- */

/* Registers the reserved "sjpeg" name with no functions (the JPEG codec is "jpeg"); the record,
 * or null. Like every registration, call it before other threads use the registry. */
IMVARA_API ImvaraFormat *ImvaraSjpeg_registerFormat(ImvaraFormatRegistry *registry);
/* Registers "webp" with its probe, decoder and encoder; the record, or null. */
IMVARA_API ImvaraFormat *ImvaraWebp_registerFormat(ImvaraFormatRegistry *registry);
/* Registers "png" with its probe, decoder and encoder; the record, or null. */
IMVARA_API ImvaraFormat *ImvaraPng_registerFormat(ImvaraFormatRegistry *registry);
/* Registers the reserved "spng" name with only ImvaraSpng_probe (which claims nothing); the
 * record, or null. */
IMVARA_API ImvaraFormat *ImvaraSpng_registerFormat(ImvaraFormatRegistry *registry);
/* Registers "bmp" with its probe, decoder and encoder; the record, or null. */
IMVARA_API ImvaraFormat *ImvaraBmp_registerFormat(ImvaraFormatRegistry *registry);
/* Registers "gif" with its probe and decoder (no encoder); the record, or null. */
IMVARA_API ImvaraFormat *ImvaraGif_registerFormat(ImvaraFormatRegistry *registry);

/* ---- PNG ---- */

/* 1 when the stream starts with the PNG signature and an IHDR of non-zero
 * size (the bytes stay in the stream), else 0. */
IMVARA_API int32_t ImvaraPng_probe(Jstream *stream);
/* Signature, "IHDR" at 12 and a non-zero width and height (returned in host
 * order) in the first 29 bytes: 1, else 0. */
IMVARA_API int32_t ImvaraPng_checkSignature(const uint8_t *bytes, uint32_t *width, uint32_t *height);
/* The image height, the bitmap height for a size-only decode, or -1. */
IMVARA_API int32_t ImvaraPng_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
/* Grey, grey+alpha, RGB or RGBA by the bitmap's colour mode; Adam7 when the
 * options' progressive flag is set and the rows need no conversion. 0, the
 * lock's result when the bitmap cannot be locked, or -1. */
IMVARA_API int32_t ImvaraPng_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);
/* The reserved "spng" name claims nothing: 0. */
IMVARA_API int32_t ImvaraSpng_probe(Jstream *stream);

/* ---- WebP ---- */

/* 1 when the first 16 bytes pass ImvaraWebp_checkRiffHeader (the bytes stay in the stream), else
 * 0 (also for an unreadable or short stream). */
IMVARA_API int32_t ImvaraWebp_probe(Jstream *stream);
/* The total file size (RIFF size + 8) of a "RIFF" ... "WEBPVP8" header whose
 * chunk kind is " ", "L" or "X" and whose RIFF size is 8 to 2,147,483,639;
 * else 0. */
IMVARA_API uint32_t ImvaraWebp_checkRiffHeader(const uint8_t *bytes);
/* The image height, the bitmap height for a size-only decode, or -1. Crops
 * and scales inside libwebp, straight into rgba, argb, their premultiplied
 * forms or rgb bitmaps. */
IMVARA_API int32_t ImvaraWebp_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
/* RGB and RGBA bitmaps only; 0 or -1. */
IMVARA_API int32_t ImvaraWebp_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);

/* ---- GIF (decoder only) ---- */

typedef struct ImvaraGifDecoder ImvaraGifDecoder;

/* 1 when the stream starts with "GIF87a" or "GIF89a" (the bytes stay in the stream), else 0. */
IMVARA_API int32_t ImvaraGif_probe(Jstream *stream);
/* The screen height (the bitmap gets the logical screen size), or -1. Only
 * the first image is decoded; size options do not apply. */
IMVARA_API int32_t ImvaraGif_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
/* Reads (and consumes) the 10-byte header; 1 with the screen size, else 0. */
IMVARA_API int32_t ImvaraGif_readSignature(Jstream *stream, int32_t *width, int32_t *height);
/* A zero-filled record over the borrowed stream, or null. */
IMVARA_API ImvaraGifDecoder *ImvaraGif_createDecoder(Jstream *stream);
/* Frees the record and its colour tables and row buffer (not the stream); null is ignored. */
IMVARA_API void ImvaraGif_destroyDecoder(ImvaraGifDecoder *decoder);
/* The rest of the screen descriptor and the global table; 0 or -1. */
IMVARA_API int32_t ImvaraGif_readScreenDescriptor(ImvaraGifDecoder *decoder, Jstream *stream, int32_t width,
                                                  int32_t height);
/* 1 after an image (decoded into the bitmap when index is negative or equals
 * the images seen, else skipped), 0 at the trailer, -1 on failure. */
IMVARA_API int32_t ImvaraGif_decodeImage(ImvaraGifDecoder *decoder, ImvaraBitmap *bitmap, int32_t index,
                                         int32_t first);
/* One sub-block into buffer (256 bytes): its count, 0 for the terminator,
 * -1 on a short read. */
IMVARA_API int32_t ImvaraGif_readSubBlock(ImvaraGifDecoder *decoder, uint8_t *buffer);
/* count RGB entries into table as RGBA (alpha 255); the entries read. */
IMVARA_API int32_t ImvaraGif_readColorTable(Jstream *stream, int32_t count, uint8_t *table);

/* ---- BMP ---- */

/* 1 when the first 14 bytes are a BMP file header ("BM", zero reserved words, a data offset
 * below 65536; the bytes stay in the stream), else 0. */
IMVARA_API int32_t ImvaraBmp_probe(Jstream *stream);
/* The bitmap's height (also for a size-only decode), or -1. */
IMVARA_API int32_t ImvaraBmp_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
/* 8-bit grey with a ramp palette for grey bitmaps, else 24-bit; 0, or -1
 * when the bitmap cannot be read or a write or the flush fails. */
IMVARA_API int32_t ImvaraBmp_encode(ImvaraBitmap *bitmap, Jstream *stream);

IMVARA_END_DECLS

#endif /* IMVARA_CODECS_H */
