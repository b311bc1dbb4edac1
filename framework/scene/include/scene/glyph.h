/*
 * glyph.h -- GPU text of the scene widget: the FreeType glue over the
 * framework's byte streams with the two built-in fonts, the glyph atlas
 * texture, the glyph cache of one face (glyphs as 8-bit signed-distance
 * bitmaps), the draw buffer that lays UTF-8 text out into glyph quads, and
 * the text renderer (program, uniforms, spinning view fitted to the
 * viewport). Everything but the FreeType glue needs the GL context of the
 * calling thread to be current; the Tcl subcommands live in lang/tcl.
 */
#ifndef SCENE_GLYPH_H
#define SCENE_GLYPH_H

#include <stddef.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <jovsal/stream.h>

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef struct JovGPUGlyphAtlas JovGPUGlyphAtlas;
typedef struct JovGPUGlyphFont JovGPUGlyphFont;
typedef struct JovGPUGlyphBuffer JovGPUGlyphBuffer;
typedef struct JovGPUGlyphProgram JovGPUGlyphProgram;
typedef struct JovGPUGlyph JovGPUGlyph;

/* Pixels per em and spread (pixels) of the signed-distance bitmaps: at this
 * size every glyph of the built-in fonts, padded by the spread on each
 * side, is below 64 texels wide and high. */
#define JOVGPU_GLYPH_SDF_PIXELS 26
#define JOVGPU_GLYPH_SDF_SPREAD 4

/* A box in em units (design units / units per em); empty when min > max. */
typedef struct JovGPUGlyphExtents {
    double minX, minY, maxX, maxY;
} JovGPUGlyphExtents;

/* One cached glyph, 64 bytes: extents of its bitmap and advance in em
 * units; empty glyphs (no ink) draw no quad; nominal size is the bitmap's
 * size in texels (each below 64); atlas x is the column index, atlas y the
 * row index in height quanta, both valid only when placed is 1. */
typedef struct JovGPUGlyphRecord {
    JovGPUGlyphExtents extents;
    double advance;
    int32_t isEmpty;
    int32_t nominalWidth, nominalHeight;
    int32_t atlasX, atlasY;
    int32_t placed;
} JovGPUGlyphRecord;

/* One vertex of a glyph quad: position (x, y) and the packed corner, atlas
 * position and nominal size (z, w). */
typedef struct JovGPUGlyphVertex {
    float x, y, z, w;
} JovGPUGlyphVertex;

/* ---- FreeType glue (any thread) ---- */

/* The bytes of a built-in font (static, never freed): null, "" and "sans"
 * give Roboto Regular, "sans-bold" and "bold" Roboto Bold; any other name
 * null with size 0. The size goes to sizeOut when it is not null. */
SCENE_API const unsigned char *JovFT_builtinFont(const char *name, size_t *sizeOut);
/* A face read through the stream (which must be readable; the face keeps a
 * reference until FT_Done_Face); null when FreeType refuses it, with
 * nothing of the call left behind. The caller keeps its own reference. */
SCENE_API FT_Face JovFT_openFace(FT_Library library, Jstream *stream, int faceIndex);
/* FreeType's stream read callback over the record's Jstream: with count 0
 * 0 after a successful seek and 1 on failure; else count when exactly count
 * bytes came, otherwise 0. */
SCENE_API unsigned long JovFT_streamRead(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                                         unsigned long count);
/* FreeType's close callback: drops the Jstream and frees the record. */
SCENE_API void JovFT_streamClose(FT_Stream stream);
/* Fills a FreeType memory record with allocators over JovMem. */
SCENE_API void JovFT_initMemory(FT_Memory memory);

/* ---- atlas (GL context current) ---- */

/* An RGBA atlas texture of width x height texels, nearest filtering,
 * packed in columns itemWidth wide with item heights rounded to quantum;
 * bound to the texture unit active now. Null for bad sizes or no memory. */
SCENE_API JovGPUGlyphAtlas *JovGPUGlyphAtlas_create(int width, int height, int itemWidth,
                                                    int itemHeightQuantum);
/* Reference counting; the last release deletes the texture. Null is ignored. */
SCENE_API JovGPUGlyphAtlas *JovGPUGlyphAtlas_retain(JovGPUGlyphAtlas *atlas);
SCENE_API void JovGPUGlyphAtlas_release(JovGPUGlyphAtlas *atlas);
/* Activates the atlas's texture unit and binds its texture. */
SCENE_API void JovGPUGlyphAtlas_bind(JovGPUGlyphAtlas *atlas);
/* Sets "u_atlas_info" and "u_atlas_tex" on the current program. */
SCENE_API void JovGPUGlyphAtlas_setUniforms(JovGPUGlyphAtlas *atlas);
/* Places count RGBA texels (4 bytes each) at the column cursor and uploads
 * them; count, or 0 when the atlas is full ("out of memory in atlas" is
 * logged) or the upload failed (logged). xOut: column index, yOut: row
 * index in quanta. */
SCENE_API int JovGPUGlyphAtlas_alloc(JovGPUGlyphAtlas *atlas, const uint8_t *texels, int count, int *xOut,
                                     int *yOut);
/* The column cursor in texels (for tests and statistics). */
SCENE_API void JovGPUGlyphAtlas_cursor(JovGPUGlyphAtlas *atlas, int *xOut, int *yOut);

/* ---- glyph cache (GL context current) ---- */

/* A cache of the face's glyphs placing bitmaps in the atlas (retained);
 * the face stays the caller's. Null when memory runs out. */
SCENE_API JovGPUGlyphFont *JovGPUGlyphFont_create(FT_Face face, JovGPUGlyphAtlas *atlas);
SCENE_API JovGPUGlyphFont *JovGPUGlyphFont_retain(JovGPUGlyphFont *font);
SCENE_API void JovGPUGlyphFont_release(JovGPUGlyphFont *font);
/* The glyph's record, loaded and cached on first use. A glyph FreeType
 * cannot load or render is logged and comes back empty with its advance. */
SCENE_API void JovGPUGlyphFont_getGlyph(JovGPUGlyphFont *font, unsigned int glyphIndex,
                                        JovGPUGlyphRecord *recordOut);
/* Loads the glyph (no caching): outline, signed-distance bitmap, atlas
 * placement and statistics. */
SCENE_API void JovGPUGlyph_loadGlyph(JovGPUGlyphFont *font, unsigned int glyphIndex,
                                     JovGPUGlyphRecord *recordOut);
/* Logs the cache statistics line at info priority (tag "jovgpu::glyph"). */
SCENE_API void JovGPUGlyphFont_printStats(JovGPUGlyphFont *font);
/* The font's face (borrowed). */
SCENE_API FT_Face JovGPUGlyphFont_getFace(JovGPUGlyphFont *font);

/* ---- draw buffer (GL context current) ---- */

/* An empty buffer with its GL array buffer (and vertex array object when
 * the context has them); null when memory runs out. */
SCENE_API JovGPUGlyphBuffer *JovGPUGlyphBuffer_create(void);
SCENE_API JovGPUGlyphBuffer *JovGPUGlyphBuffer_retain(JovGPUGlyphBuffer *buffer);
SCENE_API void JovGPUGlyphBuffer_release(JovGPUGlyphBuffer *buffer);
/* Drops the vertices and both extents; the pen stays. */
SCENE_API void JovGPUGlyphBuffer_clear(JovGPUGlyphBuffer *buffer);
SCENE_API void JovGPUGlyphBuffer_moveTo(JovGPUGlyphBuffer *buffer, double x, double y);
SCENE_API void JovGPUGlyphBuffer_currentPoint(JovGPUGlyphBuffer *buffer, double *xOut, double *yOut);
/* Copies the ink and/or logical extents (either may be null). */
SCENE_API void JovGPUGlyphBuffer_extents(JovGPUGlyphBuffer *buffer, JovGPUGlyphExtents *inkOut,
                                         JovGPUGlyphExtents *logicalOut);
/* Lays the UTF-8 text out at the pen (one line lower first) with the font
 * at size em per unit; the new pen x. A glyph without room in memory is
 * dropped (logged). */
SCENE_API double JovGPUGlyphBuffer_addText(JovGPUGlyphBuffer *buffer, const char *utf8, JovGPUGlyphFont *font,
                                           double size);
/* The vertices (borrowed until the next change) and their count. */
SCENE_API const JovGPUGlyphVertex *JovGPUGlyphBuffer_vertices(JovGPUGlyphBuffer *buffer, size_t *countOut);
/* Uploads when changed and draws the triangles with the current program. */
SCENE_API void JovGPUGlyphBuffer_draw(JovGPUGlyphBuffer *buffer);

/* ---- text renderer (GL context current) ---- */

/* A renderer over the built-in regular font; null when the program does
 * not link, FreeType or the face cannot be made, or memory runs out. */
SCENE_API JovGPUGlyph *JovGPUGlyph_create(void);
/* As create; *linkFailed is 1 when the text program did not link, and
 * *infoLog (when not null) then receives its info log (JovMem_free it;
 * null when there is none). */
SCENE_API JovGPUGlyph *JovGPUGlyph_createReport(int *linkFailed, char **infoLog);
SCENE_API JovGPUGlyph *JovGPUGlyph_retain(JovGPUGlyph *renderer);
/* The last release frees the buffer, font, program, face and FreeType. */
SCENE_API void JovGPUGlyph_release(JovGPUGlyph *renderer);
/* With text: appends it at the pen at the size; null text: empties the
 * buffer and puts the pen at (0, 0). 0. */
SCENE_API int JovGPUGlyph_setText(JovGPUGlyph *renderer, const char *text, double size);
/* Uses the text program (GL check "glyph use program"). 0. */
SCENE_API int JovGPUGlyph_useProgram(JovGPUGlyph *renderer);
/* Advances the spin, fits the text to the viewport and draws it blended. 0. */
SCENE_API int JovGPUGlyph_draw(JovGPUGlyph *renderer);
/* Puts the view state back to its start (the animate flag stays). */
SCENE_API void JovGPUGlyph_resetView(JovGPUGlyph *renderer);
/* The renderer's parts (borrowed; the buffer may be null before use). */
SCENE_API JovGPUGlyphProgram *JovGPUGlyph_getProgram(JovGPUGlyph *renderer);
SCENE_API JovGPUGlyphFont *JovGPUGlyph_getFont(JovGPUGlyph *renderer);
SCENE_API JovGPUGlyphBuffer *JovGPUGlyph_getBuffer(JovGPUGlyph *renderer);
/* Spin state: the rotation quaternion (x, y, z, w) and frames counted. */
SCENE_API void JovGPUGlyph_getRotation(JovGPUGlyph *renderer, float quaternion[4], int *framesOut);
/* The clock of the spin in milliseconds: Jtime_ticksms, or the given
 * function (null restores it). Process-wide; for tests. */
SCENE_API void JovGPUGlyph_setClock(int64_t (*clock)(void));

/* Uniform setters of the program (its GL program is made current). */
SCENE_API void JovGPUGlyphProgram_setUniforms(JovGPUGlyphProgram *program);
SCENE_API void JovGPUGlyphProgram_setMatrix(JovGPUGlyphProgram *program, const float matrix[16]);
/* The GL program name. */
SCENE_API unsigned int JovGPUGlyphProgram_getProgram(JovGPUGlyphProgram *program);
/* Adjusters of the stored uniforms (each sets and logs the new value):
 * gamma and contrast multiplied and clamped to [0.1, 10], debug and outline
 * toggled, outline thickness multiplied and clamped to [0.5, 3], boldness
 * increased and clamped to [-0.2, 0.7]. */
SCENE_API void JovGPUGlyphProgram_adjustGamma(JovGPUGlyphProgram *program, double factor);
SCENE_API void JovGPUGlyphProgram_adjustContrast(JovGPUGlyphProgram *program, double factor);
SCENE_API void JovGPUGlyphProgram_toggleDebug(JovGPUGlyphProgram *program);
SCENE_API void JovGPUGlyphProgram_toggleOutline(JovGPUGlyphProgram *program);
SCENE_API void JovGPUGlyphProgram_adjustOutlineThickness(JovGPUGlyphProgram *program, double factor);
SCENE_API void JovGPUGlyphProgram_adjustBoldness(JovGPUGlyphProgram *program, double amount);

JOVSAL_END_DECLS

#endif /* SCENE_GLYPH_H */
