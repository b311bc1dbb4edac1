/*
 * font_draw.cpp -- drawing a line of text into a bitmap: layout with glyph
 * records, alignment, stretch and rotation through one matrix, a fill pass
 * and a stroked outline pass per glyph, composited as 8-bit coverage (or
 * 1-bit palette indexes on indexed bitmaps). Plain filled text (upright,
 * unaligned, no outline) skips the records and renders each glyph in the
 * face's slot, with the same bytes. Layout itself is in font.cpp.
 */
#include "bitmap_internal.h"
#include "font_internal.h"
#include "pixelpath.h"

#include <imvara/guard.hpp>
#include "imvara/draw.h"
#include "imvara/palette.h"
#include "imvara/shapes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <optional>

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

/* Pen positions (26.6) from which glyph records move by whole pixels apart
 * from the outline: 16384 pixels, well inside the renderer's reach. */
constexpr long kFar = 16384L * 64;

struct DrawState {
    ImvaraBitmap *bitmap;
    ImvFontFreeTypeTable *t;
    bool indexed;
    uint8_t index; /* palette entry of 1-bit text */
    int32_t x, y; /* the origin after alignment */
    int32_t width, height;
    FT_Stroker stroker;
    const imvara::CoverageOverLine *direct; /* locked RGBA: coverage goes straight to the pixels */
};

/* Composites one rendered glyph whose top-left pixel lands at (ox, oy):
 * 1-bit glyphs as the text's palette entry, grey coverage in the colour.
 * The coverage buffer is rescaled in place. */
void compositeGlyph(const DrawState &st, FT_Bitmap &bm, int32_t ox, int32_t oy, const uint8_t *color)
{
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
        if (st.direct) { /* in the line's colour, the same opaque one */
            st.direct->write(bm.buffer, ox, oy, (int32_t)bm.width, (int32_t)bm.rows, bm.pitch);
        } else {
            ImvaraBitmap_writeMaskTo(st.bitmap, bm.buffer, opaque, ox, oy, (int32_t)bm.width,
                                     (int32_t)bm.rows, bm.pitch, 13, 2);
        }
    }
}

/* Whether a glyph whose control box (in pixels, y up) is box, drawn at the
 * origin, misses the bitmap entirely; such glyphs are not rendered. */
bool outside(const DrawState &st, const FT_BBox &box)
{
    return !(st.x + box.xMin < st.width && st.y - box.yMax < st.height && st.y - box.yMin >= 0 &&
             st.x + box.xMax >= 0);
}

/* Draws one pass of one glyph (which it consumes), moved wx, wy whole
 * pixels (y up) beyond where its outline is. */
void drawGlyph(const DrawState &st, FT_Glyph glyph, Pass pass, const uint8_t *color, long wx, long wy)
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
    box.xMin += wx;
    box.xMax += wx;
    box.yMin += wy;
    box.yMax += wy;
    if (outside(st, box)) {
        t->Done_Glyph(glyph);
        return;
    }
    FT_Render_Mode mode = st.indexed ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
    if (t->Glyph_To_Bitmap(&glyph, mode, nullptr, 1) != 0) {
        t->Done_Glyph(glyph);
        return;
    }
    auto *bg = (FT_BitmapGlyph)glyph;
    compositeGlyph(st, bg->bitmap, (int32_t)(st.x + wx + bg->left), (int32_t)(st.y - wy - bg->top), color);
    t->Done_Glyph(glyph);
}

/* The stretch and rotation of a line as one 16.16 matrix (M = R x S); the
 * stretch is clamped so that its 16.16 form cannot overflow. */
FT_Matrix lineMatrix(double a, double k)
{
    FT_Matrix M = {0x10000, 0, 0, 0x10000};
    if (k > 0 && k != 1) {
        double kk = k < 1.0 / 1024 ? 1.0 / 1024 : (k > 1024 ? 1024 : k);
        M.xx = (FT_Fixed)trunc(kk * 65536);
    }
    if (a != 0) {
        FT_Fixed c = (FT_Fixed)trunc(Imvara_cos(a) * 65536);
        FT_Fixed sn = (FT_Fixed)trunc(Imvara_sin(a) * 65536);
        FT_Matrix R = {c, sn, -sn, c};
        FT_Matrix_Multiply(&R, &M);
    }
    return M;
}

/* A 26.6 control box in whole pixels, the far edges rounded up (what
 * FT_Glyph_Get_CBox gives in pixel mode). */
void pixelBox(FT_BBox &b)
{
    auto floor64 = [](FT_Pos v) { return (FT_Pos)((unsigned long)v & ~63ul) >> 6; };
    auto ceil64 = [](FT_Pos v) { return (FT_Pos)(((unsigned long)v + 63) & ~63ul) >> 6; };
    b.xMin = floor64(b.xMin);
    b.yMin = floor64(b.yMin);
    b.xMax = ceil64(b.xMax);
    b.yMax = ceil64(b.yMax);
}

/* Whether a glyph's metrics (26.6, y up), drawn shift pixels right of the
 * origin, put it at least a few pixels inside every edge of the bitmap. */
bool inside(const DrawState &st, int32_t shift, const FT_Glyph_Metrics &m)
{
    const long margin = 4;
    long left = st.x + (long)shift + (m.horiBearingX >> 6) - margin;
    long right = st.x + (long)shift + ((m.horiBearingX + m.width) >> 6) + 1 + margin;
    long top = st.y - (m.horiBearingY >> 6) - 1 - margin;
    long bottom = st.y - ((m.horiBearingY - m.height) >> 6) + 1 + margin;
    return left >= 0 && top >= 0 && right < st.width && bottom < st.height;
}

/* Fills n characters of upright, unstretched text at the origin, one glyph
 * at a time straight from the face's glyph slot: each outline is loaded,
 * rendered and composited before the next is loaded, so no glyph object is
 * taken, copied or transformed. The coverage and its place are those of the
 * glyph-record path (tested byte for byte). */
void fillFromSlot(const DrawState &st, FT_Face face, const void *text, int encoding, int32_t n,
                  const uint8_t *color)
{
    const ImvFontFreeTypeTable *t = st.t;
    auto *p = (const uint8_t *)text;
    long sum = 0;
    for (int32_t done = 0; done < n; done++) {
        int32_t len = 1;
        uint32_t u = *p;
        if (encoding != 0 && !(encoding == 1 && u < 0x80)) {
            u = ImvFont_decodeChar(p, encoding, &len); /* beyond single bytes */
        }
        p += len;
        if (t->Load_Glyph(face, t->Get_Char_Index(face, u), FT_LOAD_DEFAULT) != 0) {
            continue; /* neither drawn nor advanced over */
        }
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) {
            /* Glyph records take such glyphs as glyph objects (advancing
             * only when that works) and cannot place them: not drawn. */
            FT_Glyph glyph = nullptr;
            if (t->Get_Glyph(slot, &glyph) == 0) {
                t->Done_Glyph(glyph);
                sum += slot->advance.x;
            }
            continue;
        }
        long pen = (int32_t)sum;
        sum += slot->advance.x;
        /* The record path renders the outline moved by the pen (far along
         * the line by its fraction, placing it by whole pixels). A move by
         * whole pixels moves the coverage by as many pixels and changes
         * nothing else (the renderer works relative to the pixel grid), so
         * whole pixels of the pen go to the bitmap's place here. */
        int32_t shift = 0;
        if ((pen & 63) == 0 || labs(pen) >= kFar) {
            shift = (int32_t)(pen >> 6);
            if (pen & 63) {
                t->Outline_Translate(&slot->outline, pen & 63, 0);
            }
        } else {
            t->Outline_Translate(&slot->outline, pen, 0);
        }
        /* Glyphs wholly outside the bitmap are not rendered. The exact box
         * is only needed near the edges: well inside by the loaded metrics
         * (widened by a margin), the glyph is drawn; should the metrics be
         * off, drawing clips all the same. */
        bool within = inside(st, shift, slot->metrics);
        if (!within) {
            FT_BBox box;
            t->Outline_Get_CBox(&slot->outline, &box);
            pixelBox(box);
            box.xMin += shift;
            box.xMax += shift;
            if (outside(st, box)) {
                continue;
            }
        }
        if (st.direct && within) {
            /* The pixels under the glyph (by its metrics, grid-fitted as
             * its bitmap will be; well inside the bitmap, so the sums
             * stay small) are fetched while it renders. */
            const FT_Glyph_Metrics &m = slot->metrics;
            st.direct->prefetch(st.x + shift + (int32_t)(m.horiBearingX >> 6),
                                st.y - (int32_t)(m.horiBearingY >> 6), (int32_t)(m.width >> 6) + 1,
                                (int32_t)(m.height >> 6) + 1);
        }
        if (t->Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
            continue;
        }
        compositeGlyph(st, slot->bitmap, st.x + shift + slot->bitmap_left, st.y - slot->bitmap_top, color);
    }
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
    FT_Matrix M = lineMatrix(a, k);
    bool aligned = h == 1 || h == 2 || v == 1 || v == 2 || v == 3;
    bool upright = M.xx == 0x10000 && M.xy == 0 && M.yx == 0 && M.yy == 0x10000;
    /* Plain filled text needs no glyph records: no alignment reads the
     * line's extent before drawing, and no outline pass reuses a glyph. */
    bool fromSlot =
        imvara::fastPathsEnabled() && upright && !aligned && !Q && B && P && ImvaraBitmap_isIndexed(B) == 0;
    GlyphRecords records;
    if (!fromSlot) {
        records.r = (ImvFontGlyph *)Imvara_calloc((size_t)n, sizeof(ImvFontGlyph));
        if (!records.r) {
            return -1;
        }
    }
    int32_t A = 0, U = 0, D = 0;
    if (ImvFont_setSize(F, s) != 0 || F->charWidth <= 0 || F->charHeight <= 0) {
        return 0;
    }
    if (!fromSlot) {
        records.n = ImvFont_layout(F->face, text, encoding, n, &A, &U, &D, records.r);
        if (!B || records.n <= 0 || (!P && !Q)) {
            return 0;
        }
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
    if (fromSlot) {
        st.x = x;
        st.y = y;
        imvara::BitmapLockGuard lock(B); /* once for the line, not per glyph */
        if (lock.held()) {
            std::optional<imvara::CoverageOverLine> line;
            if (ImvaraBitmap_getColormode(B) == 1) {
                /* The colour goes over opaque (its alpha is folded into
                 * the coverage), as in compositeGlyph. */
                const uint8_t opaque[4] = {P[0], P[1], P[2], 255};
                st.direct = &line.emplace(B, imvara::bitmapClipArea(B), opaque);
            }
            fillFromSlot(st, F->face, text, encoding, n, P);
        }
        return 0;
    }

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
        /* The record's glyph is moved into place and drawn; the records
         * no longer hold it. */
        FT_Glyph glyph = records.r[i].glyph;
        records.r[i].glyph = nullptr;
        if (!glyph) {
            continue;
        }
        FT_Vector pos = {records.r[i].penX, records.r[i].penY};
        t->Vector_Transform(&pos, &M);
        /* The renderer takes outlines within 32767 pixels of the origin:
         * far along a line the outline moves by the fraction of a pixel
         * only and the coverage by the whole pixels (the same coverage). */
        long wx = 0, wy = 0;
        if (labs(pos.x) >= kFar || labs(pos.y) >= kFar) {
            wx = pos.x >> 6;
            wy = pos.y >> 6;
            pos.x &= 63;
            pos.y &= 63;
        }
        if (t->Glyph_Transform(glyph, &M, &pos) != 0) {
            t->Done_Glyph(glyph);
            continue;
        }
        if (P && Q) {
            FT_Glyph second = nullptr;
            if (t->Glyph_Copy(glyph, &second) != 0) {
                t->Done_Glyph(glyph);
                continue;
            }
            drawGlyph(st, glyph, Pass::Fill, P, wx, wy);
            drawGlyph(st, second, Pass::Outline, Q, wx, wy);
        } else if (Q) {
            drawGlyph(st, glyph, Pass::Outline, Q, wx, wy);
        } else {
            drawGlyph(st, glyph, Pass::Fill, P, wx, wy);
        }
    }
    return 0;
}

} /* extern "C" */
