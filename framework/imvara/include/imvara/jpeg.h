/*
 * jpeg.h -- the JPEG codec's entry points (over libjpeg-turbo): probe,
 * decode under a decoder state, encode with alpha flattened onto the
 * options' background, transcode, and the Exif orientation reader.
 */
#ifndef IMVARA_JPEG_H
#define IMVARA_JPEG_H

#include "format.h"
#include "records.h"

IMVARA_BEGIN_DECLS

/* Registers "jpeg" with its operations; the record or null. */
IMVARA_API ImvaraFormat *ImvaraJpeg_registerFormat(ImvaraFormatRegistry *registry);
/* 1 when the stream begins FF D8 FF (the bytes stay in the stream), else 0. */
IMVARA_API int32_t ImvaraJpeg_probe(Jstream *stream);
/* Rows delivered, the bitmap height for a size-only decode, or -1. */
IMVARA_API int32_t ImvaraJpeg_decode(Jstream *stream, ImvaraBitmap *bitmap, ImvaraDecoderState *state);
/* Encodes the bitmap's clip area as JPEG at the options' quality and sampling (progressive when
 * Progressive is set): grey (mode 13) as one channel, mode 22 as YCbCr, RGB as is; alpha modes
 * are flattened onto the options' background (black without options), other modes converted
 * (indexed through the palette). 0, or -1 for a null bitmap, an unwritable stream, a failed
 * lock, an empty bitmap, no memory or a libjpeg error (a failed write or flush included). The
 * bitmap is locked for the call; the stream is flushed at the end. */
IMVARA_API int32_t ImvaraJpeg_encode(ImvaraBitmap *bitmap, Jstream *stream, ImvaraFormatOptions *options);
/* Decodes the input JPEG and re-encodes it into output at the options' quality and sampling
 * (progressive when Progressive is set, or unset and the input is progressive; grey, RGB and
 * YCbCr as RGB; CMYK and YCCK kept as four channels), copying the source's markers unless
 * EncoderMode is 0; a rotation angle or blur of the state's options is applied through a work
 * bitmap. 0, or -1 for unreadable / unwritable streams, a failing prepare hook, no memory or a
 * libjpeg error. */
IMVARA_API int32_t ImvaraJpeg_transcode(Jstream *input, Jstream *output, ImvaraDecoderState *state);
/* The orientation (0 to 8) of a TIFF block (the Exif payload after its
 * six-byte header); 0 when absent or malformed. */
IMVARA_API int32_t ImvaraJpeg_readExifOrientation(const uint8_t *block, int64_t length);

/* ---- XMP packets ---- */

/* Parses the packet into the record (reset first); 0 when it parsed and all
 * six panorama numbers were found, else -1. */
IMVARA_API int ImvaraXmp_parse(ImvaraBitmapXmp *record, const char *packet, int32_t length);
/* The expat handlers; the user data is the record. */
IMVARA_API void ImvaraXmp_startElement(void *record, const char *name, const char **attributes);
/* The expat end handler; does nothing (all values are read from attributes). */
IMVARA_API void ImvaraXmp_endElement(void *record, const char *name);
/* The expat character handler; does nothing. */
IMVARA_API void ImvaraXmp_characterData(void *record, const char *text, int length);
/* An expat parser for XMP (UTF-8, the library's allocator, no namespaces),
 * or null; freeParser frees it when given and returns 0. */
IMVARA_API void *ImvaraXmp_createParser(void);
/* Frees a parser from ImvaraXmp_createParser; null is ignored. Always 0. */
IMVARA_API int ImvaraXmp_freeParser(void *parser);

IMVARA_END_DECLS

#endif /* IMVARA_JPEG_H */
