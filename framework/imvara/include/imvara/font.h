/*
 * font.h -- font faces over FreeType: one library instance per ImvFontLib
 * (allocating through the image allocator), faces opened from bytes or a
 * Jstream with a cached character size, metrics, layout and measure of text
 * in eight encodings, the ten built-in faces and text drawing into bitmaps.
 *
 * Sizes are 26.6 fixed point (1/64 pixel at 72 dpi). Faces are not locked:
 * one face is used by one thread at a time.
 */
#ifndef IMVARA_FONT_H
#define IMVARA_FONT_H

#include "base.h"
#include "bitmap.h"
#include <jovsal/object.h>
#include <jovsal/stream.h>

IMVARA_BEGIN_DECLS

typedef struct ImvFontLib ImvFontLib;
typedef struct ImvFont ImvFont;
/* The process-wide block of the 25 FreeType entry points the font code calls. */
typedef struct ImvFontFreeTypeTable ImvFontFreeTypeTable;

/* Text encodings of every text operation. */
enum {
    IMVFONT_ENCODING_BYTE = 0, /* each byte is its own code point */
    IMVFONT_ENCODING_UTF8 = 1, /* 1 to 4 bytes */
    IMVFONT_ENCODING_UTF16BE = 2, /* also 3; one unit per character */
    IMVFONT_ENCODING_UTF16LE = 4,
    IMVFONT_ENCODING_UTF32BE = 5, /* also 6 */
    IMVFONT_ENCODING_UTF32LE = 7
};

/* ImvFont_create flag: the face keeps its own copy of the bytes. */
#define IMVFONT_COPY_DATA 1

/* The entry table, made on first use and kept for the process; null when
 * its allocation failed. */
IMVARA_API ImvFontFreeTypeTable *ImvFont_getFreeTypeTable(void);

/* ---- the library class "ImvFontLib" ---- */
/* The reference-counted FreeType library class (_retain / _release); the last release closes
 * the library. FreeType libraries are not thread-safe: one thread uses a library and its faces
 * at a time. */
JOVSAL_CLASS_DECLARE(ImvFontLib);
/* 1 when object is a non-null ImvFontLib, else 0. */
IMVARA_API int ImvFontLib_isinstance(void *object);
/* A new FreeType library with the default modules and properties; null when
 * the table, memory or FreeType fails. */
IMVARA_API ImvFontLib *ImvFontLib_create(void);

/* ---- the face class "ImvFont" ---- */
/* The reference-counted face class (_retain / _release); a face holds a reference to its
 * library, and the last release closes the face and frees its copy of the bytes. */
JOVSAL_CLASS_DECLARE(ImvFont);
/* 1 when object is a non-null ImvFont, else 0. */
IMVARA_API int ImvFont_isinstance(void *object);
/* A memory face of face index max(index, 0); null for null library or data,
 * length <= 0, no memory or bytes FreeType refuses. Without
 * IMVFONT_COPY_DATA the caller keeps the bytes alive as long as the face. */
IMVARA_API ImvFont *ImvFont_create(ImvFontLib *library, const void *data, int32_t length, int flags,
                                   int32_t index);
/* A face read through the stream (which the face retains until it dies);
 * null when the stream is unreadable or FreeType refuses it. The reference
 * taken for the face is dropped exactly once, also when opening fails. */
IMVARA_API ImvFont *ImvFont_openFace(ImvFontLib *library, Jstream *stream, int32_t index);

/* Sets the character size (size <= 0 clears the cache); FreeType is asked
 * only when the size changes. 0, or -1 without face. */
IMVARA_API int ImvFont_setSize(ImvFont *font, int32_t size);
/* Advance sum, largest ascent and descent (26.6) of length characters
 * (negative: up to the first code point 0); outputs untouched when no size
 * could be set. Always 1. */
IMVARA_API int ImvFont_measure(ImvFont *font, int32_t size, const void *text, int encoding, int32_t length,
                               int32_t *advance, int32_t *ascent, int32_t *descent);
/* Metric `which` (0 ascender, 1 descender, 2 line height, 3 and 4 maximum
 * advance, 5 underline position, 6 underline thickness) at size (26.6) or,
 * for size <= 0, in design units. 0, or -1 (no face, not scalable, bad which). */
IMVARA_API int ImvFont_getMetrics(ImvFont *font, int32_t size, int which, int32_t *value);
/* The glyph index of a code point; 0 without face or glyph. */
IMVARA_API uint32_t ImvFont_getCharIndex(ImvFont *font, uint32_t codepoint);
/* Lays out count characters (negative: up to the first 0) on the FreeType
 * face (an FT_Face); records may be null, else one 24-byte ImvFontGlyph per
 * character whose glyphs the caller frees. The number of characters processed. */
IMVARA_API int32_t ImvFont_layout(void *face, const void *text, int encoding, int32_t count, int32_t *advance,
                                  int32_t *ascent, int32_t *descent, void *records);
/* The FreeType face (an FT_Face) of a font, or null. */
IMVARA_API void *ImvFont_getFace(ImvFont *font);

/* ---- text decoding ---- */
/* One code point; *length gets its byte count (0 for an unknown encoding). */
IMVARA_API uint32_t ImvFont_decodeChar(const void *text, int encoding, int32_t *length);
/* Characters up to limit (negative: no limit) or the first code point 0. */
IMVARA_API int32_t ImvFont_countChars(const void *text, int encoding, int32_t limit);
/* Decodes one UTF-8 sequence (a CESU-style surrogate pair joined into one
 * code point); the byte length. */
IMVARA_API int32_t ImvFont_decodeUtf8(const void *bytes, uint32_t *codepoint);
/* ImvFont_decodeUtf8 returning the code point; the byte length goes into length when non-null. */
IMVARA_API uint32_t ImvFont_decodeUtf8Char(const void *bytes, int32_t *length);
/* 1 to 3 bytes: 0 as C0 80, beyond U+FFFF as the replacement character. */
IMVARA_API int32_t ImvFont_encodeUtf8(int32_t codepoint, uint8_t *out);

/* ---- built-in faces (read-only data for the life of the process) ---- */
/* The face for a family/style name, or null with length 0 for no match;
 * null or empty names give the serif face. length may be null. */
IMVARA_API const uint8_t *ImvFontLib_findBuiltin(const char *name, int32_t *length);
/* The regular sans-serif face (the default for text); its byte length into length when non-null. */
IMVARA_API const uint8_t *ImvFontLib_getDefaultFont(int32_t *length);
/* The regular serif (slab) face; its byte length into length when non-null. */
IMVARA_API const uint8_t *ImvFontLib_getBuiltinSerif(int32_t *length);
/* The regular monospaced face; its byte length into length when non-null. */
IMVARA_API const uint8_t *ImvFontLib_getBuiltinMono(int32_t *length);
/* 1 when the text starts with word (ASCII case folded) followed by the end
 * or a blank; *rest gets the position after the blanks. Else 0. */
IMVARA_API int ImvFontLib_matchWord(const char *text, const char *word, const char **rest);

/* ---- drawing ---- */
/* Draws a line of text at (x, y) in whole pixels: a fill pass in colour fill
 * (RGBA bytes; null: none), then an outline pass of width outlineWidth (26.6)
 * in colour outline (null or width <= 0: none); horizontal alignment h (0
 * left, 1 right, 2 middle), vertical v (0 baseline, 1 bottom, 2 top, 3
 * middle), angle in radians, stretch factor (clamped to 1/1024 .. 1024).
 * Indexed bitmaps get 1-bit text in the palette entry nearest to white.
 * 0, or -1 when the glyph records cannot be allocated. */
IMVARA_API int ImvFont_drawText(ImvaraBitmap *bitmap, ImvFontLib *library, ImvFont *font, int32_t size,
                                int32_t outlineWidth, const uint8_t *fill, const uint8_t *outline, int32_t x,
                                int32_t y, int h, int v, double angle, double stretch, const void *text,
                                int encoding, int32_t length);

IMVARA_END_DECLS

#endif /* IMVARA_FONT_H */
