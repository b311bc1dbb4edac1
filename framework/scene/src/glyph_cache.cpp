/*
 * glyph_cache.cpp -- the glyph cache of one face: each glyph index is
 * loaded once from its outline, rendered by FreeType as an 8-bit
 * signed-distance bitmap at a fixed pixel size, placed in the atlas (one
 * bitmap row per atlas row, the value in every channel) and kept as a
 * 64-byte record with its extents and advance in em units. Needs the GL
 * context to be current for the atlas upload. Layout is glyph_buffer.cpp.
 */
#include "glyph_internal.h"

#include <jovsal/assert.h>
#include <jovsal/hashmap.h>
#include <jovsal/log.h>

#include FT_MODULE_H
#include FT_OUTLINE_H

#include <cstring>
#include <new>

static_assert(sizeof(JovGPUGlyphRecord) == 64, "a cached glyph record is 64 bytes");

struct JovGPUGlyphFont {
    JovRef *cell = nullptr;
    FT_Face face = nullptr;
    JovHashmap *glyphs = nullptr;
    JovGPUGlyphAtlas *atlas = nullptr;
    /* Statistics: glyphs loaded, summed relative error (always 0 for
     * distance bitmaps), outline points, samples per fragment, bitmap bytes. */
    int32_t count = 0;
    double error = 0, endpoints = 0, fetches = 0, bytes = 0;
};

namespace {

const char kTag[] = "jovgpu::glyph";
/* No hinting, no embedded bitmaps, no transform, no auto-hinter, advances
 * in design units: the outline as drawn, scaled to the bitmap size. */
const FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM |
                            FT_LOAD_LINEAR_DESIGN | FT_LOAD_NO_AUTOHINT;
/* The fragment shader reads four texels per fragment (bilinear filter). */
const double kFetchesPerFragment = 4.0;
constexpr int kItemWidth = 64;

void freeFont(JovGPUGlyphFont *font)
{
    if (font->glyphs != nullptr) {
        JovHashmap_release(font->glyphs);
    }
    JovGPUGlyphAtlas_release(font->atlas);
    delete font;
}

/* An empty record advancing by the glyph slot's linear advance (0 when
 * nothing was loaded). */
void emptyRecord(JovGPUGlyphRecord *record, double advance)
{
    std::memset(record, 0, sizeof *record);
    record->extents = {0, 0, -1, -1};
    record->advance = advance;
    record->isEmpty = 1;
}

/* Copies the bitmap into 64-texel rows of RGBA and places it in the atlas;
 * true when it got a position. */
bool placeBitmap(JovGPUGlyphFont *font, const FT_Bitmap &bitmap, JovGPUGlyphRecord *record)
{
    uint8_t texels[kItemWidth * kItemWidth * 4];
    const int w = static_cast<int>(bitmap.width);
    const int h = static_cast<int>(bitmap.rows);
    std::memset(texels, 0, static_cast<size_t>(h) * kItemWidth * 4);
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        uint8_t *out = texels + static_cast<size_t>(y) * kItemWidth * 4;
        for (int x = 0; x < w; ++x) {
            std::memset(out + x * 4, row[x], 4);
        }
    }
    int ax = 0, ay = 0;
    if (JovGPUGlyphAtlas_alloc(font->atlas, texels, kItemWidth * h, &ax, &ay) == 0) {
        return false;
    }
    record->atlasX = ax;
    record->atlasY = ay;
    record->placed = 1;
    font->bytes += static_cast<double>(kItemWidth) * h * 4;
    return true;
}

} // namespace

JovGPUGlyphFont *JovGPUGlyphFont_create(FT_Face face, JovGPUGlyphAtlas *atlas)
{
    if (face == nullptr) {
        return nullptr;
    }
    auto *font = new (std::nothrow) JovGPUGlyphFont;
    if (font == nullptr) {
        return nullptr;
    }
    font->cell = sceneglyph::makeCell<JovGPUGlyphFont, freeFont>(font);
    font->glyphs = JovHashmap_create();
    if (font->cell == nullptr || font->glyphs == nullptr) {
        if (font->cell != nullptr) {
            JovRef_release(font->cell);
        } else {
            freeFont(font);
        }
        return nullptr;
    }
    font->face = face;
    font->atlas = JovGPUGlyphAtlas_retain(atlas);
    FT_Int spread = JOVGPU_GLYPH_SDF_SPREAD;
    FT_Property_Set(face->glyph->library, "sdf", "spread", &spread);
    FT_Set_Pixel_Sizes(face, 0, JOVGPU_GLYPH_SDF_PIXELS);
    return font;
}

JovGPUGlyphFont *JovGPUGlyphFont_retain(JovGPUGlyphFont *font)
{
    if (font != nullptr) {
        JovRef_retain(font->cell);
    }
    return font;
}

void JovGPUGlyphFont_release(JovGPUGlyphFont *font)
{
    if (font != nullptr) {
        JovRef_release(font->cell);
    }
}

FT_Face JovGPUGlyphFont_getFace(JovGPUGlyphFont *font)
{
    return font != nullptr ? font->face : nullptr;
}

void JovGPUGlyph_loadGlyph(JovGPUGlyphFont *font, unsigned int glyphIndex, JovGPUGlyphRecord *record)
{
    JOV_ASSERT(font != nullptr && record != nullptr);
    emptyRecord(record, 0);
    FT_Face face = font->face;
    if (FT_Load_Glyph(face, glyphIndex, kLoadFlags) != 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "Failed loading FreeType glyph %u: drawn empty", glyphIndex);
        return;
    }
    FT_GlyphSlot slot = face->glyph;
    const double upem = face->units_per_EM > 0 ? face->units_per_EM : 1.0;
    record->advance = static_cast<double>(slot->linearHoriAdvance) / upem;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
        JovLog_print(JOVLOG_WARNING, kTag, "FreeType loaded glyph format is not outline (glyph %u): drawn empty",
                     glyphIndex);
        return;
    }
    font->count += 1;
    font->endpoints += slot->outline.n_points;
    font->fetches += kFetchesPerFragment;
    if (slot->outline.n_points == 0 || slot->outline.n_contours == 0) {
        return;
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_SDF) != 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "Failed rendering glyph %u as a distance field: drawn empty",
                     glyphIndex);
        return;
    }
    const FT_Bitmap &bitmap = slot->bitmap;
    if (bitmap.width == 0 || bitmap.rows == 0) {
        return;
    }
    if (bitmap.width >= kItemWidth || bitmap.rows >= kItemWidth || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
        JovLog_print(JOVLOG_WARNING, kTag, "glyph %u does not fit a %d-texel column: drawn empty", glyphIndex,
                     kItemWidth);
        return;
    }
    const double px = JOVGPU_GLYPH_SDF_PIXELS;
    record->extents.minX = slot->bitmap_left / px;
    record->extents.maxX = (slot->bitmap_left + static_cast<int>(bitmap.width)) / px;
    record->extents.maxY = slot->bitmap_top / px;
    record->extents.minY = (slot->bitmap_top - static_cast<int>(bitmap.rows)) / px;
    record->nominalWidth = static_cast<int32_t>(bitmap.width);
    record->nominalHeight = static_cast<int32_t>(bitmap.rows);
    record->isEmpty = 0;
    placeBitmap(font, bitmap, record);
}

void JovGPUGlyphFont_getGlyph(JovGPUGlyphFont *font, unsigned int glyphIndex, JovGPUGlyphRecord *record)
{
    JOV_ASSERT(font != nullptr && record != nullptr);
    uint32_t key = glyphIndex;
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(font->glyphs, &key, sizeof key, &inserted);
    if (entry != nullptr && !inserted) {
        int32_t length = 0;
        const void *stored = JovHashmap_value(entry, &length);
        if (stored != nullptr && length == static_cast<int32_t>(sizeof *record)) {
            std::memcpy(record, stored, sizeof *record);
            return;
        }
        JovLog_print(JOVLOG_ERROR, kTag, "found invalid previous record for glyph %d (expected %lu, got %lu)",
                     static_cast<int>(glyphIndex), static_cast<unsigned long>(sizeof *record),
                     static_cast<unsigned long>(length));
        JovGPUGlyph_loadGlyph(font, glyphIndex, record);
        return;
    }
    JovLog_print(JOVLOG_DEBUG, kTag, "loading glyph for \\u%x", glyphIndex);
    JovGPUGlyph_loadGlyph(font, glyphIndex, record);
    if (entry != nullptr) {
        JovHashmap_setValue(font->glyphs, entry, record, sizeof *record);
    }
}

void JovGPUGlyphFont_printStats(JovGPUGlyphFont *font)
{
    if (font == nullptr) {
        return;
    }
    const double n = font->count > 0 ? font->count : 1;
    JovLog_print(JOVLOG_INFO, kTag,
                 "%3d glyphs; avg num endpoints%6.2f; avg error%5.1f%%; avg tex fetch%5.2f; avg %5.2fkb per glyph",
                 font->count, font->endpoints / n, 100.0 * font->error / n, font->fetches / n,
                 font->bytes / 1024.0 / n);
}
