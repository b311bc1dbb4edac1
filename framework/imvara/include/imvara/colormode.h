/*
 * colormode.h -- the 28 colour modes of bitmaps, their sizes and alpha flags,
 * the two light-linearisation tables and the pixel-row converters.
 *
 * Every converter works on caller buffers, keeps no state and allocates
 * nothing; 0 is success and -1 failure (warnings go to "imvara::colorspace").
 */
#ifndef IMVARA_COLORMODE_H
#define IMVARA_COLORMODE_H

#include "base.h"

IMVARA_BEGIN_DECLS

/* Colour mode ids (memory byte order in the comments). */
typedef enum ImvaraColormode {
    IMVARA_COLORMODE_RGBA = 1, /* R G B A, straight alpha */
    IMVARA_COLORMODE_BGRA = 2, /* B G R A */
    IMVARA_COLORMODE_ARGB = 3, /* A R G B */
    IMVARA_COLORMODE_ABGR = 4, /* A B G R */
    IMVARA_COLORMODE_RGBX = 5, /* R G B X */
    IMVARA_COLORMODE_BGRX = 6, /* B G R X */
    IMVARA_COLORMODE_XRGB = 7, /* X R G B */
    IMVARA_COLORMODE_XBGR = 8, /* X B G R */
    IMVARA_COLORMODE_RGBA_PRE = 9, /* R G B A, colour premultiplied */
    IMVARA_COLORMODE_ARGB_PRE = 10, /* A R G B, colour premultiplied */
    IMVARA_COLORMODE_RGB = 11, /* R G B */
    IMVARA_COLORMODE_BGR = 12, /* B G R */
    IMVARA_COLORMODE_GRAY = 13, /* luma */
    IMVARA_COLORMODE_GRAYALPHA = 14, /* luma, alpha */
    IMVARA_COLORMODE_RGB565 = 15,
    IMVARA_COLORMODE_BGR565 = 16,
    IMVARA_COLORMODE_RGB555 = 17,
    IMVARA_COLORMODE_BGR555 = 18,
    IMVARA_COLORMODE_RGB444 = 19,
    IMVARA_COLORMODE_BGR444 = 20,
    IMVARA_COLORMODE_YUV422 = 21,
    IMVARA_COLORMODE_YUV444 = 22,
    IMVARA_COLORMODE_YUV411 = 23,
    IMVARA_COLORMODE_YUV420 = 24,
    IMVARA_COLORMODE_YUV12 = 25,
    IMVARA_COLORMODE_RESERVED24 = 26,
    IMVARA_COLORMODE_RESERVED32 = 27,
    IMVARA_COLORMODE_INDEXED = 28 /* palette index */
} ImvaraColormode;

/* 12-bit gamma-encoded value to 12-bit linear light, and back (an 8-bit
 * channel v is looked up at v * 16 and read back as entry >> 4). */
IMVARA_API extern const uint16_t Imvara_toLinearTable[4096];
/* See Imvara_toLinearTable: 12-bit linear light back to 12-bit gamma-encoded. */
IMVARA_API extern const uint16_t Imvara_fromLinearTable[4096];

/* 1 for modes 1, 2, 3, 4, 9, 10, 14; else 0. */
IMVARA_API int ImvaraColormode_hasAlpha(int mode);
/* Bits per pixel; 0 for the YUV modes without a fixed size and outside 1..28. */
IMVARA_API int ImvaraColormode_getBitsPerPixel(int mode);
/* (bits + 7) / 8; 0 when bits is 0. */
IMVARA_API int ImvaraColormode_getBytesPerPixel(int mode);
/* The script name of a mode ("rgba", ...), or null for modes without one. */
IMVARA_API const char *ImvaraColormode_getName(int mode);
/* The mode of an exactly matching script name, or 0. */
IMVARA_API int ImvaraColormode_fromName(const char *name);
/* The 21 script names in id order, ended by null. */
IMVARA_API const char *const *ImvaraColormode_getNames(void);
/* Bytes per pixel of the packed pixel-buffer formats: 4 for 1-8, 3 for 11
 * and 12, 2 for 15-20, 0 for every other mode. */
IMVARA_API int Imvara_pixelFormatBytes(int mode);

/* count pixels of the source mode become straight RGBA; destination and
 * source may be the same buffer (a 3-, 2- or 1-byte source is expanded from
 * the end, so the buffer must hold count * 4 bytes). */
IMVARA_API int Imvara_convertToRGBA(void *destination, const void *source, int sourceMode, int count);
/* count straight-RGBA pixels become pixels of the destination mode; the
 * buffers may be the same. */
IMVARA_API int Imvara_convertFromRGBA(void *destination, int destinationMode, const void *source, int count);
/* count pixels between any two modes; background is three bytes R, G, B
 * (null: white) that pixels with alpha are flattened onto when the
 * destination has none. -1 when a step refuses a mode (nothing of the
 * refused part is written). The buffers may be the same. */
IMVARA_API int Imvara_convertColor(void *destination, int destinationMode, const void *source, int sourceMode,
                                   int count, const uint8_t *background);
/* width x height pixels between the packed pixel-buffer formats; a pitch of 0
 * means width * bytes. -1 (nothing written) for pairs without a conversion.
 * coefficients: four 256-entry YUV tables, unused (no YUV source is read). */
IMVARA_API int Imvara_convertPixels(const void *source, int sourceMode, int sourcePitch, void *destination,
                                    int destinationMode, int destinationPitch, int width, int height,
                                    const int16_t *coefficients);

IMVARA_END_DECLS

#endif /* IMVARA_COLORMODE_H */
