/*
 * codec_support.h -- what the PNG, WebP, GIF and BMP codecs share: reading
 * exact byte counts from a stream that may deliver in pieces, the size limit
 * every decoder applies before allocating, and the decode sequence (source
 * size, prepare hook, fitting geometry, resize, size-only rule), and format
 * registration. Not public.
 */
#ifndef IMVARA_CODEC_SUPPORT_H
#define IMVARA_CODEC_SUPPORT_H

#include "imvara_internal.h"

namespace imvara {

/* Bitmaps (and work areas) above this many pixels are refused before any
 * allocation: a few header bytes can announce gigapixels. */
inline constexpr uint64_t kMaxDecodePixels = (uint64_t)1 << 28;

inline bool tooManyPixels(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && (uint64_t)width * (uint64_t)height > kMaxDecodePixels;
}

/* Whole-image work areas (an interlaced PNG, a run-length BMP) obey the
 * same limits as bitmaps: the pixel count and the per-bitmap byte limit. */
inline bool workAreaAllowed(int64_t width, int64_t height, uint64_t bytesPerPixel)
{
    if (tooManyPixels(width, height)) {
        return false;
    }
    return (uint64_t)width * (uint64_t)height * bytesPerPixel <= Imvara_getBitmapByteLimit();
}

/* Reads until count bytes came or the stream ended (a stream that has
 * nothing for now is asked again); the number of bytes read. */
int64_t readFully(Jstream *stream, void *buffer, size_t count);

/* Reads up to count bytes and puts them back; the number seen. */
int64_t peekBytes(Jstream *stream, void *buffer, size_t count);

/* A probe's first step: true when the stream is readable and its first
 * count bytes could be seen (they are put back). */
bool peekHeader(Jstream *stream, void *buffer, size_t count);

enum class DecodeStart {
    Decode, /* pixels are wanted: decode into source/destination */
    SizeOnly, /* stop with *result (the bitmap's height, or the image's) */
    Fail, /* the decode fails with -1 */
};

/* The decode sequence for an image of width x height: the state's source
 * size and prepare hook, the fitting geometry (source rectangle, destination
 * rectangle), the resize when the options ask for it (refused above the
 * pixel limit), and the size-only rule for read-only bitmaps. A null bitmap
 * is size-only with the image height. */
DecodeStart beginDecode(ImvaraDecoderState *state, ImvaraBitmap *bitmap, int32_t width, int32_t height,
                        ImvaraRectI *source, ImvaraRectI *destination, int32_t *result);

/* beginDecode for a decode that returns at once unless pixels are wanted:
 * true when it goes on into source/destination; false with *result set to
 * what the decode returns (-1 on failure, the size-only answer otherwise). */
bool decodeWanted(ImvaraDecoderState *state, ImvaraBitmap *bitmap, int32_t width, int32_t height,
                  ImvaraRectI *source, ImvaraRectI *destination, int32_t *result);

/* 1 when the rectangle lies inside the bitmap (rows written straight into
 * its buffer must not reach outside it). */
bool insideBitmap(ImvaraBitmap *bitmap, const ImvaraRectI &r);

/* Registers a codec under name with its probe, decode and (when it writes
 * the format) encode functions; the registered format, null on failure. */
ImvaraFormat *registerCodec(ImvaraFormatRegistry *registry, const char *name, ImvaraFormatProbeFunc probe,
                            ImvaraFormatDecodeFunc decode, ImvaraFormatEncodeFunc encode);

} // namespace imvara

#endif
