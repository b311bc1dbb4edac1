/*
 * vgkit_font.cpp -- the vector kit's font stash: fonts read by FreeType
 * from files or bytes, glyphs rasterised (unhinted, 8-bit coverage) into
 * one alpha atlas that lives as a renderer texture, and text drawn as
 * textured triangles with the fill paint. Kerning and shaping are not
 * done: glyphs follow each other by their advances.
 */
#include "vgkit_int.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>

namespace {

// Side of the square atlas in pixels. At one byte per pixel it is also the byte stride of an atlas
// row, and its inverse turns pixel positions into texture coordinates, so 256 becomes 0.25.
constexpr int kAtlasSize = 1024;

// Owns the name and the font bytes but not the face: whoever deletes a Font must first call
// FT_Done_Face, because the face still reads from the bytes that the destructor frees.
struct Font {
    char *name = nullptr;
    unsigned char *bytes = nullptr; /* FreeType reads the face from these */
    FT_Face face = nullptr;
    ~Font()
    {
        std::free(name);
        std::free(bytes);
    }
};

// A glyph without a bitmap, such as a space, has w or h of 0 and takes no room in the atlas; only
// its advance matters.
struct Glyph {
    int x, y, w, h;     /* place in the atlas */
    int left, top;      /* bitmap offset from the pen on the baseline */
    float advance;      /* pixels */
};

/* One slot of the glyph cache: (font, glyph index, size in 1/64 pixels). */
struct GlyphSlot {
    int font;  /* -1: empty */
    unsigned index;
    int size;
    Glyph glyph;
};

/* Decodes one UTF-8 sequence; bad bytes read as U+FFFD, one byte each. */
uint32_t nextCodepoint(const unsigned char *&s, const unsigned char *end)
{
    // The caller must make sure that s is before end, since the lead byte is read unchecked.
    uint32_t c = *s++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A continuation byte (0x80 to 0xBF) cannot start a sequence; it alone is consumed.
    if (c >= 0x80 && extra == 0) {
        return 0xFFFD;
    }
    // Strips the length marker from the lead byte. For E2 82 AC, E2 leaves 2, then the loop gives
    // 0x82 and finally 0x20AC.
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    for (int i = 0; i < extra; i++) {
        // The byte that breaks the sequence is not consumed, so it is decoded afresh on the next
        // call: E2 followed by 'A' yields U+FFFD and then 'A'.
        if (s >= end || (*s & 0xC0) != 0x80) {
            return 0xFFFD;
        }
        c = (c << 6) | (*s++ & 0x3F);
    }
    return c;
}

} // namespace

// Everything text needs for one context, made when the first font is added. A font id is an index
// into fonts. Measuring or drawing looks glyphs up in the table by font, glyph index and size; a
// miss rasterises into atlas, the CPU copy, and widens the dirty row range. Only vgkText sends
// that range to the texture, just before it draws. Glyphs are not evicted, so atlas places stay
// fixed once given.
struct VgkFontStash {
    FT_Library library = nullptr;
    vgk::Array<Font *> fonts;
    vgk::Array<GlyphSlot> glyphs; /* open addressing, a power of two long, at most half full */
    int glyphCount = 0;
    unsigned char *atlas = nullptr;
    int image = 0;
    // The shelf being filled: the next free x, its top row, and the height of its tallest box so
    // far.
    int shelfX = 0, shelfY = 0, shelfH = 0;
    bool dirty = false;
    // An empty range is stored inverted (top at the atlas height, bottom at 0), so the first min
    // and max take the new glyph's rows as they are.
    int dirtyY0 = kAtlasSize, dirtyY1 = 0;

    ~VgkFontStash()
    {
        // Faces go first: each reads from its Font's bytes and belongs to the library, so both
        // must outlive it.
        for (int i = 0; i < fonts.count; i++) {
            if (fonts.data[i]->face != nullptr) {
                FT_Done_Face(fonts.data[i]->face);
            }
            delete fonts.data[i];
        }
        std::free(atlas);
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }
};

namespace {

VgkFontStash *stashOf(VgkContext *ctx)
{
    VgkFontStash **slot = vgkInternalFontStash(ctx);
    if (*slot == nullptr) {
        VgkFontStash *stash = new (std::nothrow) VgkFontStash;
        // The slot in the context is set only after FreeType has started, so a failure leaves it
        // null and the next font added tries again.
        if (stash == nullptr || FT_Init_FreeType(&stash->library) != 0) {
            delete stash;
            return nullptr;
        }
        *slot = stash;
    }
    return *slot;
}

/* The atlas texture, made on first use; false when it cannot be. */
bool ensureAtlas(VgkContext *ctx, VgkFontStash *stash)
{
    // A non-zero image means that both the texture and its CPU copy exist.
    if (stash->image != 0) {
        return true;
    }
    stash->atlas = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(kAtlasSize) * kAtlasSize, 1));
    if (stash->atlas == nullptr) {
        return false;
    }
    VgkParams *p = vgkInternalParams(ctx);
    stash->image = p->renderCreateTexture(p->userPtr, VGK_TEXTURE_ALPHA, kAtlasSize, kAtlasSize, 0, stash->atlas);
    return stash->image != 0;
}

/* Places a w x h box on the shelves; false when the atlas is full. */
bool place(VgkFontStash *stash, int w, int h, int *x, int *y)
{
    // Each box takes one spare pixel to the right and below, which keeps neighbours apart when the
    // texture is filtered. The largest side that fits is therefore 1023.
    if (w + 1 > kAtlasSize || h + 1 > kAtlasSize) {
        return false;
    }
    // Starts a new shelf below the tallest box of this one. With shelfX at 1015, a box 10 wide
    // would need 1026 columns, so it goes to x 0 of the next shelf.
    if (stash->shelfX + w + 1 > kAtlasSize) {
        stash->shelfY += stash->shelfH;
        stash->shelfX = 0;
        stash->shelfH = 0;
    }
    // A shelf may grow taller as boxes are added, since nothing lies below it yet; only the atlas
    // height limits it.
    if (stash->shelfY + h + 1 > kAtlasSize) {
        return false;
    }
    *x = stash->shelfX;
    *y = stash->shelfY;
    stash->shelfX += w + 1;
    stash->shelfH = std::max(stash->shelfH, h + 1);
    return true;
}

// Linear probing that returns either the key's slot or the first empty one. The table must have a
// power-of-two length for the mask to work, and at least one empty slot for the loop to end;
// findSlot keeps both true.
GlyphSlot *probe(vgk::Array<GlyphSlot> &table, int font, unsigned index, int size)
{
    unsigned h = (static_cast<unsigned>(font) * 2654435761u) ^ (index * 40503u) ^ (static_cast<unsigned>(size) * 97u);
    unsigned mask = static_cast<unsigned>(table.count) - 1;
    for (unsigned i = h & mask;; i = (i + 1) & mask) {
        GlyphSlot *s = &table.data[i];
        if (s->font < 0 || (s->font == font && s->index == index && s->size == size)) {
            return s;
        }
    }
}

/* The cache slot of the key (found, or empty for it); grows the table to
 * stay at most half full. Null when memory runs out. */
GlyphSlot *findSlot(VgkFontStash *stash, int font, unsigned index, int size)
{
    // Counts the glyph that may be added, before knowing whether the key is already present. A
    // table of 256 takes 128 glyphs; the next lookup grows it to 512.
    if ((stash->glyphCount + 1) * 2 > stash->glyphs.count) {
        int n = stash->glyphs.count == 0 ? 256 : stash->glyphs.count * 2;
        vgk::Array<GlyphSlot> grown;
        if (!grown.reserve(n)) {
            return nullptr;
        }
        grown.count = n;
        // The reserved memory is uninitialised, so every slot must be marked empty before probe
        // reads it.
        for (int i = 0; i < n; i++) {
            grown.data[i].font = -1;
        }
        // Slots depend on the table length through the mask, so each entry is placed again by its
        // key instead of being copied in order.
        for (int i = 0; i < stash->glyphs.count; i++) {
            const GlyphSlot &old = stash->glyphs.data[i];
            if (old.font >= 0) {
                *probe(grown, old.font, old.index, old.size) = old;
            }
        }
        // Array cannot be copied, so its fields are swapped one by one; grown then holds the old
        // buffer and frees it on leaving the block.
        std::swap(stash->glyphs.data, grown.data);
        std::swap(stash->glyphs.count, grown.count);
        std::swap(stash->glyphs.capacity, grown.capacity);
    }
    return probe(stash->glyphs, font, index, size);
}

/* The cached glyph of a code point at the pixel size, rasterised on first
 * use; null when the font or the atlas cannot give it. */
const Glyph *glyphOf(VgkContext *ctx, VgkFontStash *stash, int fontId, uint32_t codepoint, float pixels)
{
    // fontId must already have passed validFont. The returned pointer lasts only until the next
    // call, because findSlot may move the table.
    Font *font = stash->fonts.data[fontId];
    // FreeType gives index 0 for a character the font lacks, so all such characters share one
    // cache entry, the font's missing-glyph shape.
    FT_UInt index = FT_Get_Char_Index(font->face, codepoint);
    // Sizes are told apart in steps of 1/64 pixel: 16.0 and 16.004 both round to 1024 and share a
    // glyph.
    int size = static_cast<int>(std::lround(pixels * 64));
    GlyphSlot *slot0 = findSlot(stash, fontId, index, size);
    if (slot0 == nullptr) {
        return nullptr;
    }
    if (slot0->font >= 0) {
        return &slot0->glyph;
    }
    // The face holds one size at a time and is shared by all sizes of the font, so the size is set
    // before each load. At 72 dpi a point equals a pixel; the 0 width means the same as the
    // height.
    if (FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72) != 0 ||
        FT_Load_Glyph(font->face, index, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) {
        return nullptr;
    }
    FT_GlyphSlot slot = font->face->glyph;
    Glyph g = {0, 0, static_cast<int>(slot->bitmap.width), static_cast<int>(slot->bitmap.rows), slot->bitmap_left,
               slot->bitmap_top, static_cast<float>(slot->advance.x) / 64.0f};
    // An empty bitmap skips the atlas but is still cached below, so that its advance is found next
    // time.
    if (g.w > 0 && g.h > 0) {
        if (!ensureAtlas(ctx, stash) || !place(stash, g.w, g.h, &g.x, &g.y)) {
            return nullptr;
        }
        for (int row = 0; row < g.h; row++) {
            // Bitmap rows are pitch bytes apart, which may differ from the width, so rows are
            // copied singly.
            const unsigned char *src = slot->bitmap.buffer + static_cast<ptrdiff_t>(row) * slot->bitmap.pitch;
            std::memcpy(stash->atlas + static_cast<size_t>(g.y + row) * kAtlasSize + g.x, src, static_cast<size_t>(g.w));
        }
        stash->dirty = true;
        stash->dirtyY0 = std::min(stash->dirtyY0, g.y);
        stash->dirtyY1 = std::max(stash->dirtyY1, g.y + g.h);
    }
    // The slot is filled only once everything has succeeded; a failure above leaves it empty and
    // the count unchanged. Nothing since findSlot has touched the table, so slot0 still points
    // into it.
    slot0->font = fontId;
    slot0->index = index;
    slot0->size = size;
    slot0->glyph = g;
    stash->glyphCount++;
    return &slot0->glyph;
}

/* Sends the rows of the atlas that changed to its texture. */
void flushAtlas(VgkContext *ctx, VgkFontStash *stash)
{
    if (!stash->dirty || stash->image == 0) {
        return;
    }
    VgkParams *p = vgkInternalParams(ctx);
    // Whole rows are sent, from x 0 over the full width. The pointer is to the start of the atlas,
    // not to the first changed row.
    p->renderUpdateTexture(p->userPtr, stash->image, 0, stash->dirtyY0, kAtlasSize, stash->dirtyY1 - stash->dirtyY0,
                           stash->atlas);
    stash->dirty = false;
    stash->dirtyY0 = kAtlasSize;
    stash->dirtyY1 = 0;
}

/* Adds a font over bytes (taken over: freed on failure too). */
int addFont(VgkContext *ctx, const char *name, unsigned char *bytes, size_t length)
{
    VgkFontStash *stash = stashOf(ctx);
    // Ownership of bytes passes to the Font only when one is made; until then they must be freed
    // by hand, as below.
    Font *font = stash != nullptr && bytes != nullptr && length > 0 ? new (std::nothrow) Font : nullptr;
    if (font == nullptr) {
        std::free(bytes);
        return -1;
    }
    font->bytes = bytes;
    font->name = strdup(name != nullptr ? name : "");
    // The length check comes before the cast because FT_Long has 32 bits on some platforms. The
    // push is last, so a failed font never gets an id.
    if (font->name == nullptr || length > 0x7fffffff ||
        FT_New_Memory_Face(stash->library, font->bytes, static_cast<FT_Long>(length), 0, &font->face) != 0 ||
        !stash->fonts.push(font)) {
        // The face is closed before the Font, whose destructor frees the bytes under it.
        if (font->face != nullptr) {
            FT_Done_Face(font->face);
        }
        delete font;
        return -1;
    }
    return stash->fonts.count - 1;
}

/* The advance of the text and the font's ascender and descender at the size. */
bool measure(VgkContext *ctx, VgkFontStash *stash, int fontId, float pixels, const char *string, const char *end,
             float *advance, float *ascender, float *descender)
{
    // All results are in device pixels, not user units, and the descender is negative below the
    // baseline. Every glyph is rasterised on the way, so the drawing loop of vgkText then finds
    // them cached.
    Font *font = stash->fonts.data[fontId];
    // The metrics read next belong to the face's current size, which a cache hit in glyphOf would
    // not set.
    if (FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72) != 0) {
        return false;
    }
    *ascender = static_cast<float>(font->face->size->metrics.ascender) / 64.0f;
    *descender = static_cast<float>(font->face->size->metrics.descender) / 64.0f;
    float x = 0;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
    const unsigned char *e = reinterpret_cast<const unsigned char *>(end);
    while (s < e) {
        const Glyph *g = glyphOf(ctx, stash, fontId, nextCodepoint(s, e), pixels);
        // A glyph that cannot be had adds no advance, matching vgkText, which skips it without
        // moving the pen.
        x += g != nullptr ? g->advance : 0.0f;
    }
    *advance = x;
    return true;
}

/* Where the text starts for the alignment: dx from x, dy from y. */
void alignOffsets(int align, float advance, float ascender, float descender, float *dx, float *dy)
{
    *dx = (align & VGK_ALIGN_CENTER) ? -advance * 0.5f : (align & VGK_ALIGN_RIGHT) ? -advance : 0.0f;
    *dy = (align & VGK_ALIGN_TOP)      ? ascender
          : (align & VGK_ALIGN_MIDDLE) ? (ascender + descender) * 0.5f
          : (align & VGK_ALIGN_BOTTOM) ? descender
                                       : 0.0f;
}

bool validFont(VgkContext *ctx, int font)
{
    // Reads the slot directly instead of through stashOf, so that asking about a font does not
    // start FreeType.
    VgkFontStash *stash = *vgkInternalFontStash(ctx);
    return stash != nullptr && font >= 0 && font < stash->fonts.count;
}

} // namespace

// The struct is defined only in this source file, so the delete has to happen here for its
// destructor to run.
void vgkFontStashDelete(VgkFontStash *stash) { delete stash; }

int vgkCreateFont(VgkContext *ctx, const char *name, const char *filename)
{
    FILE *file = filename != nullptr ? std::fopen(filename, "rb") : nullptr;
    if (file == nullptr) {
        return -1;
    }
    vgk::Array<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // The array's element limit applies to bytes here, so a file over 8388608 bytes is
        // refused.
        ok = bytes.reserve(static_cast<long long>(bytes.count) + static_cast<long long>(n));
        if (ok) {
            std::memcpy(bytes.data + bytes.count, chunk, n);
            bytes.count += static_cast<int>(n);
        }
    }
    std::fclose(file);
    if (!ok) {
        return -1;
    }
    // An empty file arrives as null data with length 0, which addFont turns into -1.
    size_t length = static_cast<size_t>(bytes.count);
    unsigned char *data = bytes.data;
    bytes.data = nullptr; /* handed to the font */
    return addFont(ctx, name, data, length);
}

int vgkCreateFontMem(VgkContext *ctx, const char *name, const unsigned char *data, int ndata)
{
    if (data == nullptr || ndata <= 0) {
        return -1;
    }
    // The font keeps its own copy, so the caller may release data after the call.
    unsigned char *copy = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(ndata)));
    if (copy == nullptr) {
        return -1;
    }
    std::memcpy(copy, data, static_cast<size_t>(ndata));
    return addFont(ctx, name, copy, static_cast<size_t>(ndata));
}

int vgkFontCount(VgkContext *ctx)
{
    VgkFontStash *stash = *vgkInternalFontStash(ctx);
    return stash != nullptr ? stash->fonts.count : 0;
}

int vgkFindFont(VgkContext *ctx, const char *name)
{
    VgkFontStash *stash = *vgkInternalFontStash(ctx);
    // When several fonts share a name, the one added first is found.
    for (int i = 0; stash != nullptr && name != nullptr && i < stash->fonts.count; i++) {
        if (std::strcmp(stash->fonts.data[i]->name, name) == 0) {
            return i;
        }
    }
    return -1;
}

float vgkTextBounds(VgkContext *ctx, float x, float y, const char *string, const char *end, float *bounds)
{
    int font, align;
    float size;
    vgkInternalFontState(ctx, &font, &size, &align);
    if (string == nullptr || !validFont(ctx, font)) {
        return 0.0f;
    }
    end = end != nullptr ? end : string + std::strlen(string);
    VgkPaint paint;
    VgkCompositeOpState op;
    VgkScissor scissor;
    float fringe, ratio;
    vgkInternalTextState(ctx, &paint, &op, &scissor, &fringe, &ratio);
    float advance = 0, ascender = 0, descender = 0;
    // Measures at the device pixel size so that the advances are those vgkText will use. New
    // glyphs may enter the atlas here; their rows stay marked as changed until the next flush.
    if (!measure(ctx, *vgkInternalFontStash(ctx), font, size * ratio, string, end, &advance, &ascender, &descender)) {
        return 0.0f;
    }
    advance /= ratio;
    float dx, dy;
    alignOffsets(align, advance, ascender / ratio, descender / ratio, &dx, &dy);
    // Left, top, right, bottom, from the font's line metrics and not the glyph shapes. With ratio
    // 2, y 100, middle alignment and metrics of 24 and -8 pixels, dy is 4, so the box runs from 92
    // to 108, centred on y.
    if (bounds != nullptr) {
        bounds[0] = x + dx;
        bounds[1] = y + dy - ascender / ratio;
        bounds[2] = x + dx + advance;
        bounds[3] = y + dy - descender / ratio;
    }
    return advance;
}

float vgkText(VgkContext *ctx, float x, float y, const char *string, const char *end)
{
    int font, align;
    float size;
    vgkInternalFontState(ctx, &font, &size, &align);
    if (string == nullptr || !validFont(ctx, font)) {
        return x;
    }
    end = end != nullptr ? end : string + std::strlen(string);
    VgkFontStash *stash = *vgkInternalFontStash(ctx);
    VgkPaint paint;
    VgkCompositeOpState op;
    VgkScissor scissor;
    float fringe, ratio;
    vgkInternalTextState(ctx, &paint, &op, &scissor, &fringe, &ratio);
    float pixels = size * ratio;
    float advance = 0, ascender = 0, descender = 0;
    // The full advance is needed before the first glyph can be placed, since centre and right
    // alignment shift the start by it.
    if (!measure(ctx, stash, font, pixels, string, end, &advance, &ascender, &descender)) {
        return x;
    }
    float dx, dy;
    alignOffsets(align, advance / ratio, ascender / ratio, descender / ratio, &dx, &dy);
    float xform[6];
    vgkCurrentTransform(ctx, xform);
    vgk::Array<VgkVertex> verts;
    float pen = 0; /* in device pixels from the start */
    const unsigned char *s = reinterpret_cast<const unsigned char *>(string);
    const unsigned char *e = reinterpret_cast<const unsigned char *>(end);
    const float inv = 1.0f / kAtlasSize;
    while (s < e) {
        const Glyph *g = glyphOf(ctx, stash, font, nextCodepoint(s, e), pixels);
        if (g == nullptr) {
            continue;
        }
        if (g->w > 0 && g->h > 0) {
            /* The glyph box in user space: the pen and the bitmap offsets are device pixels. */
            float x0 = x + dx + (pen + static_cast<float>(g->left)) / ratio;
            // The bitmap's top is counted upwards from the baseline while y runs down, hence the
            // minus: a top of 20 pixels at ratio 2 starts the box 10 units above the baseline.
            float y0 = y + dy - static_cast<float>(g->top) / ratio;
            float x1 = x0 + static_cast<float>(g->w) / ratio, y1 = y0 + static_cast<float>(g->h) / ratio;
            float u0 = g->x * inv, v0 = g->y * inv, u1 = (g->x + g->w) * inv, v1 = (g->y + g->h) * inv;
            // Two triangles, both counter-clockwise on screen in y-down coordinates, the same
            // direction as the solid paths of vgkit_tess.cpp.
            const float quad[6][4] = {{x0, y0, u0, v0}, {x1, y1, u1, v1}, {x1, y0, u1, v0},
                                      {x0, y0, u0, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
            for (const auto &q : quad) {
                VgkVertex v;
                // Corners are transformed one by one, so rotated or skewed text works without
                // rasterising again.
                vgkTransformPoint(&v.x, &v.y, xform, q[0], q[1]);
                v.u = q[2];
                v.v = q[3];
                if (!verts.push(v)) {
                    return x; /* out of memory: nothing is drawn */
                }
            }
        }
        pen += g->advance;
    }
    // Must come before the draw, which samples the glyphs just added.
    flushAtlas(ctx, stash);
    if (verts.count > 0) {
        // Changes only the local copy of the paint, which then takes its coverage from the atlas.
        paint.image = stash->image;
        VgkParams *p = vgkInternalParams(ctx);
        p->renderTriangles(p->userPtr, &paint, op, &scissor, verts.data, verts.count, fringe);
    }
    // The right end of the text as aligned, in user units; passing it as the next x continues the
    // line under left alignment.
    return x + dx + pen / ratio;
}
