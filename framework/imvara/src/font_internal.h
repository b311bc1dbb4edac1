/*
 * font_internal.h -- what the font files share: the FreeType entry table,
 * the layout of the library and face objects and the glyph record. Only
 * the font sources (and their tests) include it.
 */
#ifndef IMVARA_FONT_INTERNAL_H
#define IMVARA_FONT_INTERNAL_H

#include "imvara/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

/* Every FreeType call of the font code goes through this block (in this
 * order), except FT_Open_Face and FT_Matrix_Multiply. */
struct ImvFontFreeTypeTable {
    FT_Error (*Init_FreeType)(FT_Library *);
    FT_Error (*Done_FreeType)(FT_Library);
    FT_Error (*New_Library)(FT_Memory, FT_Library *);
    FT_Error (*Done_Library)(FT_Library);
    FT_Error (*Add_Module)(FT_Library, const FT_Module_Class *);
    void (*Add_Default_Modules)(FT_Library);
    void (*Set_Default_Properties)(FT_Library);
    FT_Error (*Set_Char_Size)(FT_Face, FT_F26Dot6, FT_F26Dot6, FT_UInt, FT_UInt);
    FT_Error (*Done_Face)(FT_Face);
    void (*Done_Glyph)(FT_Glyph);
    FT_UInt (*Get_Char_Index)(FT_Face, FT_ULong);
    FT_Error (*Get_Kerning)(FT_Face, FT_UInt, FT_UInt, FT_UInt, FT_Vector *);
    FT_Error (*Load_Glyph)(FT_Face, FT_UInt, FT_Int32);
    FT_Error (*Get_Glyph)(FT_GlyphSlot, FT_Glyph *);
    FT_Error (*Glyph_Copy)(FT_Glyph, FT_Glyph *);
    FT_Error (*Glyph_Transform)(FT_Glyph, const FT_Matrix *, const FT_Vector *);
    void (*Vector_Transform)(FT_Vector *, const FT_Matrix *);
    void (*Glyph_Get_CBox)(FT_Glyph, FT_UInt, FT_BBox *);
    FT_Error (*Glyph_To_Bitmap)(FT_Glyph *, FT_Render_Mode, const FT_Vector *, FT_Bool);
    FT_Error (*New_Face)(FT_Library, const char *, FT_Long, FT_Face *);
    FT_Error (*New_Memory_Face)(FT_Library, const FT_Byte *, FT_Long, FT_Long, FT_Face *);
    FT_Error (*Stroker_New)(FT_Library, FT_Stroker *);
    void (*Stroker_Set)(FT_Stroker, FT_Fixed, FT_Stroker_LineCap, FT_Stroker_LineJoin, FT_Fixed);
    void (*Stroker_Done)(FT_Stroker);
    FT_Error (*Glyph_Stroke)(FT_Glyph *, FT_Stroker, FT_Bool);
    void (*Outline_Translate)(const FT_Outline *, FT_Pos, FT_Pos);
    void (*Outline_Get_CBox)(const FT_Outline *, FT_BBox *);
    FT_Error (*Render_Glyph)(FT_GlyphSlot, FT_Render_Mode);
};

struct ImvFontLib {
    FT_Memory memory; /* record allocated with Imvara_malloc; user = this object */
    FT_Library library;
};

struct ImvFont {
    ImvFontLib *library; /* retained */
    FT_Face face;
    int32_t charWidth; /* last size set (26.6), 0 when none */
    int32_t charHeight;
    const uint8_t *data; /* the bytes of a memory face (borrowed or ownedCopy) */
    int32_t length;
    uint8_t *ownedCopy; /* freed with the face; null when borrowed */
    FT_StreamRec stream; /* a stream face's record: lives as long as the face */
};

/* One laid-out character (24 bytes). */
struct ImvFontGlyph {
    uint32_t index;
    int32_t penX; /* 26.6 */
    int32_t penY; /* always 0 */
    FT_Glyph glyph; /* null when the glyph could not be loaded */
};
static_assert(sizeof(ImvFontGlyph) == 24, "glyph records are 24 bytes");

#endif /* IMVARA_FONT_INTERNAL_H */
