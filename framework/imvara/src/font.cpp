/*
 * font.cpp -- the FreeType entry table, the ImvFontLib and ImvFont classes,
 * the cached character size, metrics and the layout that measures text.
 * Text decoding lives in font_text.cpp, drawing in font_draw.cpp and the
 * built-in faces in font_builtin.cpp.
 */
#include "font_internal.h"

#include <imvara/guard.hpp>

#include <jovsal/thread.h>

#include <stdlib.h>
#include <string.h>

namespace {

JovsalOnce tableOnce = JOVSAL_ONCE_INIT;
// Filled once through ImvFont_getFreeTypeTable. Functions that use it directly rely on an existing
// library or face, which cannot have been made before the table was filled.
ImvFontFreeTypeTable *table = nullptr;

// Builds the table completely before publishing it. The initialiser is positional, so its entries
// must keep the order of the fields in ImvFontFreeTypeTable.
int tableFill(void)
{
    auto *t = (ImvFontFreeTypeTable *)Imvara_malloc(sizeof(ImvFontFreeTypeTable));
    if (!t) {
        return -1;
    }
    *t = ImvFontFreeTypeTable{
        FT_Init_FreeType,
        FT_Done_FreeType,
        FT_New_Library,
        FT_Done_Library,
        FT_Add_Module,
        FT_Add_Default_Modules,
        FT_Set_Default_Properties,
        FT_Set_Char_Size,
        FT_Done_Face,
        FT_Done_Glyph,
        FT_Get_Char_Index,
        FT_Get_Kerning,
        FT_Load_Glyph,
        FT_Get_Glyph,
        FT_Glyph_Copy,
        FT_Glyph_Transform,
        FT_Vector_Transform,
        FT_Glyph_Get_CBox,
        FT_Glyph_To_Bitmap,
        FT_New_Face,
        FT_New_Memory_Face,
        FT_Stroker_New,
        FT_Stroker_Set,
        FT_Stroker_Done,
        FT_Glyph_Stroke,
        FT_Outline_Translate,
        FT_Outline_Get_CBox,
        FT_Render_Glyph,
    };
    // The release store pairs with the acquire load in ImvFont_getFreeTypeTable: a thread that
    // sees the pointer also sees the entries behind it.
    __atomic_store_n(&table, t, __ATOMIC_RELEASE);
    return 0;
}

/* FreeType's allocator hooks over the image allocator; negative sizes count
 * as 0 and the old size of a reallocation is not needed. */
void *ftAlloc(FT_Memory, long size)
{
    return Imvara_malloc(size < 0 ? 0 : (size_t)size);
}

void ftFree(FT_Memory, void *block)
{
    Imvara_free(block);
}

void *ftRealloc(FT_Memory, long, long size, void *block)
{
    return Imvara_realloc(block, size < 0 ? 0 : (size_t)size);
}

// Creates a FreeType library whose allocations go through the hooks above. FreeType keeps the
// pointer to the memory record, so the record has to live as long as the library.
void *libInit(void *object)
{
    auto *lib = (ImvFontLib *)object;
    ImvFontFreeTypeTable *t = ImvFont_getFreeTypeTable();
    if (!t) {
        return nullptr;
    }
    auto *memory = (FT_Memory)Imvara_malloc(sizeof(*lib->memory));
    if (!memory) {
        return nullptr;
    }
    memory->user = lib;
    memory->alloc = ftAlloc;
    memory->free = ftFree;
    memory->realloc = ftRealloc;
    if (t->New_Library(memory, &lib->library) != 0) {
        Imvara_free(memory);
        return nullptr;
    }
    // Stored only once the library exists; on the failure path above the record is freed at once
    // and lib holds no pointer to it.
    lib->memory = memory;
    // FT_New_Library starts without modules, so the font drivers and renderers are added here. The
    // default properties come second because they are set on modules already present.
    t->Add_Default_Modules(lib->library);
    t->Set_Default_Properties(lib->library);
    return object;
}

void libDestroy(void *object)
{
    auto *lib = (ImvFontLib *)object;
    // Done_Library frees its memory through the hooks in lib->memory, so the record must be freed
    // after it.
    if (lib->library) {
        table->Done_Library(lib->library);
    }
    Imvara_free(lib->memory);
}

void *fontInit(void *object)
{
    return object;
}

// The order matters: closing the face may still use the font data and the library, so the copied
// data and the library reference go after it.
void fontDestroy(void *object)
{
    auto *f = (ImvFont *)object;
    if (f->face) {
        table->Done_Face(f->face); /* runs a stream face's close callback */
    }
    Imvara_free(f->ownedCopy);
    ImvFontLib_release(f->library);
}

/* Stream callbacks: FreeType reads count bytes at offset (count 0 is a seek,
 * where a non-zero result is the error). */
unsigned long streamRead(FT_Stream st, unsigned long offset, unsigned char *buffer, unsigned long count)
{
    auto *s = (Jstream *)st->descriptor.pointer;
    if (!s || Jstream_seek(s, offset) != 0) {
        return count == 0 ? 1 : 0;
    }
    if (count == 0) {
        return 0;
    }
    // A short read counts as a failure: FreeType gets either the full count or 0.
    return Jstream_readBlock(s, buffer, count) == (int64_t)count ? count : 0;
}

void streamClose(FT_Stream st)
{
    auto *s = (Jstream *)st->descriptor.pointer;
    st->descriptor.pointer = nullptr; /* so the reference is dropped once */
    if (s) {
        Jstream_release(s);
    }
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(ImvFontLib, "ImvFontLib", sizeof(ImvFontLib), libInit, libDestroy, nullptr)
JOVSAL_CLASS_DEFINE(ImvFont, "ImvFont", sizeof(ImvFont), fontInit, fontDestroy, nullptr)

ImvFontFreeTypeTable *ImvFont_getFreeTypeTable(void)
{
    // The result is null when the table could not be allocated, which is why callers test it
    // before using table.
    Jovsal_runOnce(&tableOnce, tableFill);
    return __atomic_load_n(&table, __ATOMIC_ACQUIRE);
}

int ImvFontLib_isinstance(void *object)
{
    return JovClassObject_isinstanceof(object, ImvFontLib_prototype());
}

int ImvFont_isinstance(void *object)
{
    return JovClassObject_isinstanceof(object, ImvFont_prototype());
}

ImvFontLib *ImvFontLib_create(void)
{
    return ImvFontLib_allocate();
}

/* A face object holding a reference to the library; null on failure. */
static ImvFont *newFace(ImvFontLib *lib)
{
    ImvFont *f = ImvFont_allocate();
    if (!f) {
        return nullptr;
    }
    // Each font holds its own reference, so the library outlives the faces opened from it even if
    // the caller releases the library first.
    f->library = ImvFontLib_retain(lib);
    if (!f->library) {
        ImvFont_release(f);
        return nullptr;
    }
    return f;
}

// Opens a face from font data in memory. FreeType goes on reading that data while the face is
// open, so without IMVFONT_COPY_DATA the caller must keep the buffer unchanged for the life of the
// font; with the flag, the font owns a copy.
ImvFont *ImvFont_create(ImvFontLib *lib, const void *data, int32_t n, int flags, int32_t index)
{
    if (!lib || !data || n <= 0 || !ImvFont_getFreeTypeTable()) {
        return nullptr;
    }
    // The owner releases the half-built font on each early return, and take() hands the reference
    // to the caller at the end.
    imvara::Owned<ImvFont, ImvFont_release> font(newFace(lib));
    ImvFont *f = font.get();
    if (!f) {
        return nullptr;
    }
    f->data = (const uint8_t *)data;
    f->length = n;
    if (flags & IMVFONT_COPY_DATA) {
        f->ownedCopy = (uint8_t *)Imvara_malloc((size_t)n);
        if (!f->ownedCopy) {
            return nullptr;
        }
        memcpy(f->ownedCopy, data, (size_t)n);
        f->data = f->ownedCopy;
    }
    // A negative index has a special meaning to FreeType, a mere check of the font format, so it
    // is replaced by face 0.
    if (table->New_Memory_Face(lib->library, f->data, n, index < 0 ? 0 : index, &f->face) != 0) {
        f->face = nullptr;
        return nullptr;
    }
    return font.take();
}

// Opens a face that reads from a stream on demand. The stream record is a field of the font
// because FreeType keeps using it until the face is closed.
ImvFont *ImvFont_openFace(ImvFontLib *lib, Jstream *s, int32_t index)
{
    if (!lib || !s || !Jstream_isReadable(s) || !ImvFont_getFreeTypeTable()) {
        return nullptr;
    }
    ImvFont *f = newFace(lib);
    if (!f) {
        return nullptr;
    }
    FT_StreamRec &st = f->stream;
    memset(&st, 0, sizeof st);
    uint64_t length = Jstream_getLength(s);
    // FreeType's size field is an unsigned long, which has 32 bits on some platforms, so longer
    // streams are capped: a length of 5 GiB is given as 0xFFFFFFFF.
    st.size = length > 0xFFFFFFFFull ? 0xFFFFFFFFul : (unsigned long)length;
    st.pos = 0;
    // This reference belongs to the FreeType stream and is dropped by streamClose, normally when
    // fontDestroy closes the face.
    st.descriptor.pointer = Jstream_retain(s);
    st.read = streamRead;
    st.close = streamClose;
    FT_Open_Args args;
    memset(&args, 0, sizeof args);
    args.flags = FT_OPEN_STREAM;
    args.stream = &st;
    if (FT_Open_Face(lib->library, &args, index < 0 ? 0 : index, &f->face) != 0) {
        f->face = nullptr;
        /* FreeType closes the stream on most failures; drop the reference
         * here only when it did not. */
        streamClose(&st);
        ImvFont_release(f);
        return nullptr;
    }
    return f;
}

// The face is lent, not handed over: it is closed with the font, so callers must not close it
// themselves.
void *ImvFont_getFace(ImvFont *f)
{
    return f ? f->face : nullptr;
}

// Sets the size in 1/64 points at 72 dpi, where a point is a pixel: s = 640 gives 10 pixels per
// em. The last size is remembered to skip repeated calls, which holds only while nobody changes
// the face's size by another way.
int ImvFont_setSize(ImvFont *f, int32_t s)
{
    if (!f || !f->face) {
        return -1;
    }
    // Forgets the remembered size without touching the face, so the next positive size is set
    // anew.
    if (s <= 0) {
        f->charWidth = f->charHeight = 0;
        return 0;
    }
    if (s != f->charWidth || s != f->charHeight) {
        bool ok = table->Set_Char_Size(f->face, s, s, 72, 72) == 0;
        // A size FreeType refuses is remembered as 0 while the result is still 0, so callers that
        // need a valid size test charWidth and charHeight, as ImvFont_measure does.
        f->charWidth = f->charHeight = ok ? s : 0;
    }
    return 0;
}

// Returns 1 in every case. When no size could be set, the outputs keep the values the caller gave
// them.
int ImvFont_measure(ImvFont *f, int32_t s, const void *text, int encoding, int32_t n, int32_t *advance,
                    int32_t *ascent, int32_t *descent)
{
    if (ImvFont_setSize(f, s) == 0 && f->charWidth > 0 && f->charHeight > 0) {
        ImvFont_layout(f->face, text, encoding, n, advance, ascent, descent, nullptr);
    }
    return 1;
}

int ImvFont_getMetrics(ImvFont *f, int32_t s, int which, int32_t *value)
{
    // Bitmap-only faces are refused, since the design measurements read below have a meaning just
    // for scalable ones.
    if (!f || !f->face || !FT_IS_SCALABLE(f->face)) {
        return -1;
    }
    FT_Face face = f->face;
    // With a positive size, the ascender, descender, height and advance come from the scaled
    // metrics in 1/64 pixels; without one, they are in the font's design units.
    if (s > 0) {
        ImvFont_setSize(f, s);
        const FT_Size_Metrics &m = face->size->metrics;
        long v;
        switch (which) {
        case 0:
            v = m.ascender;
            break;
        case 1:
            v = m.descender;
            break;
        case 2:
            v = m.height;
            break;
        // The scaled metrics have a single maximum advance, so 3 and 4 share it; the design units
        // below tell width from height.
        case 3:
        case 4:
            v = m.max_advance;
            break;
        case 5:
            v = face->underline_position;
            break;
        case 6:
            v = face->underline_thickness;
            break;
        default:
            return -1;
        }
        if (value) {
            *value = (int32_t)v;
        }
        return 0;
    }
    long v;
    switch (which) {
    case 0:
        v = face->ascender;
        break;
    case 1:
        v = face->descender;
        break;
    case 2:
        v = face->height;
        break;
    case 3:
        v = face->max_advance_width;
        break;
    case 4:
        v = face->max_advance_height;
        break;
    case 5:
        v = face->underline_position;
        break;
    case 6:
        v = face->underline_thickness;
        break;
    default:
        return -1;
    }
    if (value) {
        *value = (int32_t)v;
    }
    return 0;
}

// Glyph index 0 is FreeType's missing glyph, so a result of 0 means either an unmapped character
// or an unusable font.
uint32_t ImvFont_getCharIndex(ImvFont *f, uint32_t u)
{
    if (!f || !f->face || !ImvFont_getFreeTypeTable()) {
        return 0;
    }
    return table->Get_Char_Index(f->face, u);
}

// Walks the text once, summing advances and keeping the largest ascent and descent, all in 1/64
// pixels at the face's current size. count is in characters, not bytes; a negative count runs to
// the terminating zero. With records, the caller provides one entry per character and must release
// the glyph objects stored there. Kerning is not applied.
int32_t ImvFont_layout(void *facePtr, const void *text, int encoding, int32_t count, int32_t *advance,
                       int32_t *ascent, int32_t *descent, void *records)
{
    auto face = (FT_Face)facePtr;
    auto *R = (ImvFontGlyph *)records;
    long sum = 0, maxAscent = 0, maxDescent = 0;
    int32_t done = 0;
    if (face && text && ImvFont_getFreeTypeTable()) {
        auto *p = (const uint8_t *)text;
        while (count < 0 || done < count) {
            /* Single bytes of Latin-1 and ASCII in UTF-8 are their own
             * characters: no call to decode them. */
            int32_t len = 1;
            uint32_t u = *p;
            if (encoding != 0 && !(encoding == 1 && u < 0x80)) {
                u = ImvFont_decodeChar(p, encoding, &len);
            }
            // A decoded length of 0 would leave p in place, so it ends the walk. A zero character
            // ends it just for a negative count; with a given count it is laid out like the
            // others.
            if (len == 0 || (u == 0 && count < 0)) {
                break;
            }
            FT_UInt g = table->Get_Char_Index(face, u);
            FT_Glyph glyph = nullptr;
            bool ok = table->Load_Glyph(face, g, FT_LOAD_DEFAULT) == 0;
            /* Measuring reads the slot's metrics only, so the glyph object
             * is taken just for records. */
            if (ok && R && table->Get_Glyph(face->glyph, &glyph) != 0) {
                glyph = nullptr;
                ok = false;
            }
            // The record is written before the advance is added, so penX is where this glyph
            // starts: advances of 640 and 512 give penX 0 and 640 and a total of 1152, or 18
            // pixels. A glyph that failed to load still gets its record, with a null glyph, and
            // takes no width.
            if (R) {
                R[done].index = g;
                R[done].penX = (int32_t)sum;
                R[done].penY = 0;
                R[done].glyph = glyph;
            }
            if (ok) {
                const FT_Glyph_Metrics &m = face->glyph->metrics;
                sum += face->glyph->advance.x;
                // The descent is what remains of the height below the baseline: a bearing of 448
                // and a height of 576 give 128. Faces with vertical metrics use the vertical
                // advance as the height.
                long a = labs(m.horiBearingY);
                long h = FT_HAS_VERTICAL(face) ? m.vertAdvance : m.height;
                long d = labs(h - a);
                if (a > maxAscent) {
                    maxAscent = a;
                }
                if (d > maxDescent) {
                    maxDescent = d;
                }
            }
            p += len;
            done++;
        }
    }
    // Each output is optional. Without a face or text they are set to 0, and the result is 0
    // characters.
    if (advance) {
        *advance = (int32_t)sum;
    }
    if (ascent) {
        *ascent = (int32_t)maxAscent;
    }
    if (descent) {
        *descent = (int32_t)maxDescent;
    }
    return done;
}

} /* extern "C" */
