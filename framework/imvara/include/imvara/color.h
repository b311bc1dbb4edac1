/*
 * color.h -- the two 32-bit colour forms (colour bytes R G B A in memory and
 * the packed word A << 24 | R << 16 | G << 8 | B), the wide 16-bit-per-channel
 * form, HSV/HSL words, black-body colours and the colour parser with its
 * basic, web and X11 name tables.
 *
 * Every parser answers 0 and writes its output, or -1 leaving the output
 * untouched; outputs may be null.
 */
#ifndef IMVARA_COLOR_H
#define IMVARA_COLOR_H

#include "base.h"

IMVARA_BEGIN_DECLS

/* One entry of a colour-name table; a table ends with an entry whose name is
 * empty. The name is held in the entry (no pointer): the tables then need no
 * relocation when the executable starts. */
typedef struct ImvaraColorName {
    char name[24];
    uint8_t red, green, blue;
} ImvaraColorName;

/* The name tables, sorted by ASCII case-insensitive comparison. */
IMVARA_API extern const ImvaraColorName Imvara_basicColorNames[];  /* 19 */
IMVARA_API extern const int Imvara_basicColorNamesCount;
IMVARA_API extern const ImvaraColorName Imvara_webColorNames[];    /* 147 */
IMVARA_API extern const int Imvara_webColorNamesCount;
IMVARA_API extern const ImvaraColorName Imvara_x11ColorNames[];    /* 782 */
IMVARA_API extern const int Imvara_x11ColorNamesCount;

IMVARA_API uint32_t Imvara_packColor(int red, int green, int blue, int alpha);
IMVARA_API uint32_t Imvara_packColorOpaque(int red, int green, int blue);
IMVARA_API int Imvara_colorRed(uint32_t color);
IMVARA_API int Imvara_colorGreen(uint32_t color);
IMVARA_API int Imvara_colorBlue(uint32_t color);
IMVARA_API int Imvara_colorAlpha(uint32_t color);
/* Writes the four colour bytes of a packed word. */
IMVARA_API void Imvara_unpackColor(uint32_t color, uint8_t *output);
IMVARA_API uint8_t *Imvara_unpackColorTo(uint8_t *output, uint32_t color);
/* Each channel clamped to 0..255. */
IMVARA_API uint8_t *Imvara_setRGBA(uint8_t *output, int red, int green, int blue, int alpha);
/* Each 16-bit channel: 0 when not above 0, 255 from 65280, else value >> 8. */
IMVARA_API uint8_t *Imvara_setRGBA16(uint8_t *output, int red, int green, int blue, int alpha);
IMVARA_API uint64_t Imvara_colorToWide(uint32_t color);
IMVARA_API uint32_t Imvara_colorFromWide(uint64_t wide);

/* HSV/HSL words: hue (0..255 a turn) in bits 16-23, saturation 8-15, value
 * or lightness 0-7, alpha kept in 24-31. */
IMVARA_API uint32_t Imvara_rgbToHsv(uint32_t color);
IMVARA_API uint32_t Imvara_hsvToRgb(uint32_t hsv);
IMVARA_API uint32_t Imvara_hslToHsv(uint32_t hsl);
IMVARA_API uint32_t Imvara_hslToRgb(uint32_t hsl);
/* The colour of a black body at that many kelvin, alpha 255. */
IMVARA_API uint32_t Imvara_colorTemperature(int kelvin);

/* The core grammar: "#" hex forms, rgb()/rgba()/hsl()/hsla()/hsv()/hsva(),
 * "none", "transparent" and the basic names. */
IMVARA_API int Imvara_parseColorSpec(uint8_t *output, const char *text);
/* The core grammar, then the web names. */
IMVARA_API int Imvara_parseColor(uint8_t *output, const char *text);
IMVARA_API int Imvara_parseColorInto(uint8_t *output, const char *text);
IMVARA_API int Imvara_parseColorToWord(const char *text, uint32_t *output);
IMVARA_API int Imvara_parseColorToWide(const char *text, uint64_t *output);
/* As Imvara_parseColor, then also the X11 names. */
IMVARA_API int Imvara_parseColorExtended(uint8_t *output, const char *text);
/* 1 and the colour (alpha 255) when the name is in the table; else 0 and
 * opaque black in the output. */
IMVARA_API int Imvara_lookupColorName(const ImvaraColorName *table, int count, const char *name,
                                      uint8_t *output);

IMVARA_END_DECLS

#endif /* IMVARA_COLOR_H */
