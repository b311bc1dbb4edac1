/*
 * font_draw.cpp -- drawing a line of text into a bitmap: layout with glyph
 * records, alignment, stretch and rotation through one matrix, a fill pass
 * and a stroked outline pass per glyph, composited as 8-bit coverage (or
 * 1-bit palette indexes on indexed bitmaps). Layout itself is in font.cpp.
 */
#include "font_internal.h"

#include <imvara/guard.hpp>
#include "imvara/draw.h"
#include "imvara/palette.h"
#include "imvara/shapes.h"

#include <math.h>
#include <string.h>

namespace {

/* Whole pixels of a 26.6 quantity, a half counting as a whole pixel. */
inline int32_t px(long q)
{
    return (int32_t)((q >> 6) + ((q >> 5) & 1));
}

/* The glyph records of one call; frees every glyph it still holds. */
struct GlyphRecords {
    ImvFontGlyph *r = nullptr;
    int32_t n = 0;
    ~GlyphRecords()
    {
        if (!r) {
            return;
        }
        ImvFontFreeTypeTable *t = ImvFont_getFreeTypeTable();
        for (int32_t i = 0; i < n; i++) {
            if (r[i].glyph) {
                t->Done_Glyph(r[i].glyph);
            }
        }
        Imvara_free(r);
    }
};

void strokerDone(FT_Stroker stroker)
{
    ImvFont_getFreeTypeTable()->Stroker_Done(stroker);
}

/* A FreeType stroker, done when the guard goes. */
using Stroker = imvara::Owned<FT_StrokerRec_, strokerDone>;

enum class Pass { Fill, Outline };

struct DrawState {
    ImvaraBitmap *bitmap;
    ImvFontFreeTypeTable *t;
    bool indexed;
    uint8_t index; /* palette entry of 1-bit text */
    int32_t x, y; /* the origin after alignment */
    int32_t width, height;
    FT_Stroker stroker;
};

/* Draws one pass of one glyph (which it consumes). */
void drawGlyph(const DrawState &st, FT_Glyph glyph, Pass pass, const uint8_t *color)
{
    const ImvFontFreeTypeTable *t = st.t;
    if (pass == Pass::Outline) {
        if (!st.stroker || t->Glyph_Stroke(&glyph, st.stroker, 1) != 0) {
            t->Done_Glyph(glyph);
            return;
        }
    }
    FT_BBox box;
    t->Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
    /* Glyphs wholly outside the bitmap are rejected before rendering. */
    if (!(st.x + box.xMin < st.width && st.y - box.yMax < st.height && st.y - box.yMin >= 0 &&
          st.x + box.xMax >= 0)) {
        t->Done_Glyph(glyph);
        return;
    }
    FT_Render_Mode mode = st.indexed ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    if (t->Glyph_To_Bitmap(&glyph, mode, nullptr, 1) != 0) {
        t->Done_Glyph(glyph);
        return;
    }
    auto *bg = (FT_BitmapGlyph)glyph;
    FT_Bitmap &bm = bg->bitmap;
    int32_t ox = st.x + bg->left, oy = st.y - bg->top;
    if (st.indexed) {
        for (unsigned r = 0; r < bm.rows; r++) {
            const uint8_t *row = bm.buffer + (ptrdiff_t)r * bm.pitch;
            for (unsigned j = 0; j < bm.width; j++) {
                if (row[j >> 3] & (0x80 >> (j & 7))) {
                    ImvaraBitmap_writeIndexBlock(st.bitmap, &st.index, ox + (int32_t)j, oy + (int32_t)r, 1,
                                                 1);
                }
            }
        }
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer) {
        /* The colour's alpha and the grey levels are folded into the
         * coverage; the colour itself then goes over opaque, so its alpha
         * is applied once. */
        unsigned g = bm.num_grays, alpha = color[3];
        if ((g < 256 || alpha != 255) && g != alpha + 1 && g > 0) {
            unsigned f = ((alpha + 1) << 8) / g;
            for (unsigned r = 0; r < bm.rows; r++) {
                uint8_t *row = bm.buffer + (ptrdiff_t)r * bm.pitch;
                for (unsigned j = 0; j < bm.width; j++) {
                    row[j] = (uint8_t)((f * row[j]) >> 8);
                }
            }
        }
        uint8_t opaque[4] = {color[0], color[1], color[2], 255};
        ImvaraBitmap_writeMaskTo(st.bitmap, bm.buffer, opaque, ox, oy, (int32_t)bm.width, (int32_t)bm.rows,
                                 bm.pitch, 13, 2);
    }
    t->Done_Glyph(glyph);
}

} // namespace

extern "C" {

int ImvFont_drawText(ImvaraBitmap *B, ImvFontLib *L, ImvFont *F, int32_t s, int32_t w, const uint8_t *P,
                     const uint8_t *Q, int32_t x, int32_t y, int h, int v, double a, double k,
                     const void *text, int encoding, int32_t length)
{
    if (!Q || w <= 0) {
        w = 0;
        Q = nullptr;
    }
    ImvFontFreeTypeTable *t = ImvFont_getFreeTypeTable();
    if (!text || !t) {
        return 0;
    }
    int32_t n = ImvFont_countChars(text, encoding, length);
    if (n <= 0) {
        return 0;
    }
    GlyphRecords records;
    records.r = (ImvFontGlyph *)Imvara_calloc((size_t)n, sizeof(ImvFontGlyph));
    if (!records.r) {
        return -1;
    }
    int32_t A = 0, U = 0, D = 0;
    if (ImvFont_setSize(F, s) != 0 || F->charWidth <= 0 || F->charHeight <= 0) {
        return 0;
    }
    records.n = ImvFont_layout(F->face, text, encoding, n, &A, &U, &D, records.r);
    if (!B || records.n <= 0 || (!P && !Q)) {
        return 0;
    }

    DrawState st{};
    st.bitmap = B;
    st.t = t;
    st.indexed = ImvaraBitmap_isIndexed(B) != 0;
    if (st.indexed) {
        int K = ImvaraPalette_findNearest(ImvaraBitmap_getPalette(B), 255, 255, 255);
        if (K < 0) {
            return 0;
        }
        st.index = (uint8_t)K;
    }
    st.width = ImvaraBitmap_getWidth(B);
    st.height = ImvaraBitmap_getHeight(B);

    long dx = 0, dy = 0;
    if (h == 1) {
        dx = -px(A);
    } else if (h == 2) {
        long q = (long)A + (A < 0 ? 1 : 0);
        dx = -((q >> 7) + ((q >> 6) & 1));
    }
    if (v == 2) {
        dy = -px(U);
    } else if (v == 3) {
        long u = (long)D - U + (D < U ? 1 : 0);
        dy = (u >> 7) + ((u >> 6) & 1);
    } else if (v == 1) {
        dy = px(D);
    }

    /* The stretch is clamped so that its 16.16 form cannot overflow. */
    FT_Matrix M = {0x10000, 0, 0, 0x10000};
    if (k > 0 && k != 1) {
        double kk = k < 1.0 / 1024 ? 1.0 / 1024 : (k > 1024 ? 1024 : k);
        M.xx = (FT_Fixed)trunc(kk * 65536);
    }
    if (a != 0) {
        FT_Fixed c = (FT_Fixed)trunc(Imvara_cos(a) * 65536);
        FT_Fixed sn = (FT_Fixed)trunc(Imvara_sin(a) * 65536);
        FT_Matrix R = {c, sn, -sn, c};
        FT_Matrix_Multiply(&R, &M); /* M = R x S */
    }
    if (dx != 0 || dy != 0) {
        FT_Vector d = {dx, dy};
        t->Vector_Transform(&d, &M);
        x += (int32_t)d.x;
        y -= (int32_t)d.y;
    }
    st.x = x;
    st.y = y;

    FT_Stroker made = nullptr;
    if (w > 0 && L && L->library && t->Stroker_New(L->library, &made) == 0) {
        t->Stroker_Set(made, w, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    } else {
        made = nullptr;
    }
    Stroker stroker(made);
    st.stroker = stroker.get();

    for (int32_t i = 0; i < records.n; i++) {
        if (!records.r[i].glyph) {
            continue;
        }
        FT_Glyph copy = nullptr;
        if (t->Glyph_Copy(records.r[i].glyph, &copy) != 0) {
            continue;
        }
        FT_Vector pos = {records.r[i].penX, records.r[i].penY};
        t->Vector_Transform(&pos, &M);
        if (t->Glyph_Transform(copy, &M, &pos) != 0) {
            t->Done_Glyph(copy);
            continue;
        }
        if (P && Q) {
            FT_Glyph second = nullptr;
            if (t->Glyph_Copy(copy, &second) != 0) {
                t->Done_Glyph(copy);
                continue;
            }
            drawGlyph(st, copy, Pass::Fill, P);
            drawGlyph(st, second, Pass::Outline, Q);
        } else if (Q) {
            drawGlyph(st, copy, Pass::Outline, Q);
        } else {
            drawGlyph(st, copy, Pass::Fill, P);
        }
    }
    return 0;
}

} /* extern "C" */
