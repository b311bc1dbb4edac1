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
IMVARA_API extern const ImvaraColorName Imvara_basicColorNames[]; /* 19 */
/* The number of named entries in Imvara_basicColorNames (the end entry not counted). */
IMVARA_API extern const int Imvara_basicColorNamesCount;
/* The web (CSS) colour names. */
IMVARA_API extern const ImvaraColorName Imvara_webColorNames[]; /* 147 */
/* The number of named entries in Imvara_webColorNames. */
IMVARA_API extern const int Imvara_webColorNamesCount;
/* The X11 colour names. */
IMVARA_API extern const ImvaraColorName Imvara_x11ColorNames[]; /* 782 */
/* The number of named entries in Imvara_x11ColorNames. */
IMVARA_API extern const int Imvara_x11ColorNamesCount;

/* The packed word A R G B (alpha in bits 24-31, red 16-23, green 8-15, blue 0-7); each argument
 * contributes its low 8 bits. */
IMVARA_API uint32_t Imvara_packColor(int red, int green, int blue, int alpha);
/* Imvara_packColor with alpha 255. */
IMVARA_API uint32_t Imvara_packColorOpaque(int red, int green, int blue);
/* Red (bits 16-23) of a packed A R G B word. */
IMVARA_API int Imvara_colorRed(uint32_t color);
/* Green (bits 8-15) of a packed A R G B word. */
IMVARA_API int Imvara_colorGreen(uint32_t color);
/* Blue (bits 0-7) of a packed A R G B word. */
IMVARA_API int Imvara_colorBlue(uint32_t color);
/* Alpha (bits 24-31) of a packed A R G B word. */
IMVARA_API int Imvara_colorAlpha(uint32_t color);
/* Writes the four colour bytes of a packed word. */
IMVARA_API void Imvara_unpackColor(uint32_t color, uint8_t *output);
/* Imvara_unpackColor returning output (a null output is left alone). */
IMVARA_API uint8_t *Imvara_unpackColorTo(uint8_t *output, uint32_t color);
/* Each channel clamped to 0..255. */
IMVARA_API uint8_t *Imvara_setRGBA(uint8_t *output, int red, int green, int blue, int alpha);
/* Each 16-bit channel: 0 when not above 0, 255 from 65280, else value >> 8. */
IMVARA_API uint8_t *Imvara_setRGBA16(uint8_t *output, int red, int green, int blue, int alpha);
/* The 16-bit-per-channel word (A, R, G, B from the top) of a packed colour, each byte v as
 * v * 257. */
IMVARA_API uint64_t Imvara_colorToWide(uint32_t color);
/* The packed colour of a 16-bit-per-channel word: the high byte of each channel. */
IMVARA_API uint32_t Imvara_colorFromWide(uint64_t wide);

/* HSV/HSL words: hue (0..255 a turn) in bits 16-23, saturation 8-15, value
 * or lightness 0-7, alpha kept in 24-31. */

/* The HSV word of a packed A R G B colour (grey: hue and saturation 0). */
IMVARA_API uint32_t Imvara_rgbToHsv(uint32_t color);
/* The packed A R G B colour of an HSV word. */
IMVARA_API uint32_t Imvara_hsvToRgb(uint32_t hsv);
/* The HSV word of an HSL word (hue and alpha kept). */
IMVARA_API uint32_t Imvara_hslToHsv(uint32_t hsl);
/* The packed A R G B colour of an HSL word. */
IMVARA_API uint32_t Imvara_hslToRgb(uint32_t hsl);
/* The colour of a black body at that many kelvin, alpha 255. */
IMVARA_API uint32_t Imvara_colorTemperature(int kelvin);

/* Parses the core grammar: "#" hex forms, rgb()/rgba()/hsl()/hsla()/hsv()/hsva(),
 * "none", "transparent" and the basic names. Writes the colour bytes R, G, B, A into output
 * when non-null; 0, or -1 for null text or no match (output untouched). */
IMVARA_API int Imvara_parseColorSpec(uint8_t *output, const char *text);
/* The core grammar, then the web names; output and answer as Imvara_parseColorSpec. */
IMVARA_API int Imvara_parseColor(uint8_t *output, const char *text);
/* The same as Imvara_parseColor. */
IMVARA_API int Imvara_parseColorInto(uint8_t *output, const char *text);
/* Imvara_parseColor packed into an A R G B word stored in output when non-null; 0, or -1 when
 * the text is null or not a colour (output untouched). */
IMVARA_API int Imvara_parseColorToWord(const char *text, uint32_t *output);
/* Imvara_parseColorToWord widened with Imvara_colorToWide; 0 or -1 likewise. */
IMVARA_API int Imvara_parseColorToWide(const char *text, uint64_t *output);
/* As Imvara_parseColor, then also the X11 names. */
IMVARA_API int Imvara_parseColorExtended(uint8_t *output, const char *text);
/* 1 and the colour (alpha 255) when the name is in the table; else 0 and
 * opaque black in the output. */
IMVARA_API int Imvara_lookupColorName(const ImvaraColorName *table, int count, const char *name,
                                      uint8_t *output);

IMVARA_END_DECLS

#endif /* IMVARA_COLOR_H */
