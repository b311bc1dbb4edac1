/*
 * blocks.cpp -- pixel blocks: rectangles of up to four channel planes with
 * their own steps and pitches, written into bitmaps (fast paths for RGBA
 * bitmaps, a general per-pixel path for the rest), the layout entries over
 * them, and the readers that convert bitmap rectangles back out. Every read
 * stays inside the bitmap's pixels.
 */
#include "bitmap_internal.h"

#include <imvara/guard.hpp>
#include <jovsal/mem.h>

#include <string.h>

using namespace imvara;

namespace {

// Moves rectangles of pixels between caller memory and bitmaps. The write entries describe their
// data as a block, a pointer with a step and a pitch for each channel, and end in
// ImvaraBitmap_writeBlock, which clips it and either writes straight into an RGBA buffer or builds
// one row at a time with combine and hands it to ImvaraBitmap_writeTo. Of the readers, readRows
// converts whole rows and refuses a rectangle that leaves the bitmap, readBlock clips and fills
// separate planes, and the sampling calls give transparent black for points outside. Code that
// touches the pixel buffer holds the bitmap's lock.
const uint8_t kOpaque = 255;

// Describes tightly packed pixels: r, g, b and a are byte offsets inside a pixel of step bytes. A
// negative a points alpha at kOpaque and leaves its step and pitch at the zero set by the
// initializer, so the same 255 is read for every pixel. Equal offsets are allowed, which is how
// one grey byte feeds three channels.
ImvaraPixelBlock packedBlock(const uint8_t *data, int32_t width, int32_t height, int step, int r, int g,
                             int b, int a)
{
    ImvaraPixelBlock k{};
    k.width = width;
    k.height = height;
    k.red = data + r;
    k.green = data + g;
    k.blue = data + b;
    k.redStep = k.greenStep = k.blueStep = step;
    k.redPitch = k.greenPitch = k.bluePitch = width * step;
    if (a >= 0) {
        k.alpha = data + a;
        k.alphaStep = step;
        k.alphaPitch = width * step;
    } else {
        k.alpha = &kOpaque;
    }
    return k;
}

/* One pixel of the general path into destination bytes d (bpp bytes, the
 * alpha byte at ai or none when -1). */
void combine(uint8_t *d, int bpp, int ai, const uint8_t s[4], int mode)
{
    uint32_t w = s[3];
    // A destination without an alpha byte counts as fully opaque.
    uint32_t M = ai >= 0 ? d[ai] : 255;
    // The colour bytes are those before the alpha byte: 3 with alpha at 3, 1 with alpha at 1.
    // Without alpha, up to the first 3 bytes of the pixel count as colour.
    int colours = ai >= 0 ? (ai < 3 ? ai : 3) : (bpp < 3 ? bpp : 3);
    if (bpp == 2 && ai == 1) {
        colours = 1;
    }
    auto setAlpha = [&](uint32_t v) {
        if (ai >= 0) {
            d[ai] = (uint8_t)v;
        }
    };
    switch (mode) {
    case 1:
        for (int c = 0; c < colours; c++) {
            d[c] = s[c];
        }
        if (ai >= 0) {
            // A 4-byte pixel without an alpha position still gets its last byte set, or it would
            // keep whatever the row held.
            d[ai] = (uint8_t)w;
        } else if (bpp == 4) {
            d[3] = (uint8_t)w;
        }
        return;
    case 2:
    case 11: {
        if (w == 0) {
            return;
        }
        // Source over destination with straight alpha, N being the resulting alpha and 127 the
        // rounding term. With w 128 and M 255, N is 255, and a source of 200 over 100 gives
        // 9766627 / 65025 = 150. A fully opaque source is copied without the division.
        uint32_t N = ((255 - w) * M + w * 255 + 127) / 255;
        for (int c = 0; c < colours; c++) {
            d[c] = (w < 255 && N > 0)
                       ? (uint8_t)(((uint64_t)d[c] * M * (255 - w) + (uint64_t)s[c] * w * 255 + 127) /
                                   ((uint64_t)N * 255))
                       : s[c];
        }
        // Mode 11 blends the colours in the same way but keeps the destination's alpha.
        setAlpha(mode == 2 ? N : M);
        return;
    }
    case 4: {
        // The source goes underneath the destination. With M 255 the pixel stays as it is; with M
        // 0 it takes the source's colours and alpha w. If both alphas are 0, N is 0 and the
        // colours are skipped to avoid dividing by zero.
        uint32_t N = ((255 - M) * w + M * 255 + 127) / 255;
        if (N > 0) {
            for (int c = 0; c < colours; c++) {
                d[c] = (uint8_t)(((uint64_t)s[c] * w * (255 - M) + (uint64_t)d[c] * M * 255 + 127) /
                                 ((uint64_t)N * 255));
            }
        }
        setAlpha(N);
        return;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 13:
        // Channel arithmetic that takes no account of the source alpha and keeps the
        // destination's. For a destination of 50 and a source of 100, mode 7 stops at 0, mode 9
        // wraps to 206, mode 10 gives the distance 50 and mode 13 the mean 75. For 200 and 100,
        // mode 6 stops at 255 and mode 8 wraps to 44.
        for (int c = 0; c < colours; c++) {
            uint32_t x = d[c], v = s[c];
            switch (mode) {
            case 6:
                x = x + v > 255 ? 255 : x + v;
                break;
            case 8:
                x = (x + v) & 255;
                break;
            case 7:
                x = v > x ? 0 : x - v;
                break;
            case 9:
                x = (x - v) & 255;
                break;
            case 10:
                x = x > v ? x - v : v - x;
                break;
            default:
                x = (x + v) >> 1;
                break;
            }
            d[c] = (uint8_t)x;
        }
        setAlpha(M);
        return;
    case 12:
        // A source alpha of 0 leaves the whole pixel alone, alpha included, instead of clearing it
        // through the product below.
        if (w == 0) {
            return;
        }
        // The alphas multiply, 128 with 128 giving 64, while the colours are replaced without
        // blending.
        setAlpha(M * w / 255);
        for (int c = 0; c < colours; c++) {
            d[c] = s[c];
        }
        return;
    // An unknown mode leaves the destination pixel unchanged.
    default:
        return;
    }
}

/* Clipped placement of a block: the block's first column and row, the
 * bitmap position and the size; false when nothing is left. */
struct Placement {
    // bx and by count from the block's own corner, x and y from the bitmap's; w and h are at least
    // 1 once place has returned true.
    int32_t bx, by, x, y, w, h;
};

bool place(int32_t W, int32_t H, int32_t bw, int32_t bh, int32_t x, int32_t y, Placement &p)
{
    // Worked in 64 bits so that negating or adding extreme positions cannot overflow. A block 10
    // wide at x = -3 in a bitmap 5 wide first loses 3 columns (bx 3, w 7, X 0), then is cut to w
    // 5.
    int64_t bx = 0, by = 0, X = x, Y = y, w = bw, h = bh;
    if (X < 0) {
        bx = -X;
        w += X;
        X = 0;
    }
    if (Y < 0) {
        by = -Y;
        h += Y;
        Y = 0;
    }
    if (X >= W || Y >= H || w <= 0 || h <= 0) {
        return false;
    }
    if (X + w > W) {
        w = W - X;
    }
    if (Y + h > H) {
        h = H - Y;
    }
    p = Placement{(int32_t)bx, (int32_t)by, (int32_t)X, (int32_t)Y, (int32_t)w, (int32_t)h};
    return true;
}

// The row offset is computed in 64 bits because j is. A step and pitch of 0 give the same byte for
// every pixel.
inline const uint8_t *at(const uint8_t *plane, int32_t step, int32_t pitch, int64_t i, int64_t j)
{
    return plane + j * pitch + i * step;
}

/* Pixel of any mode as straight RGBA, indexed ones through the palette. */
void pixelRGBA(ImvaraBitmap *b, const uint8_t *p, uint8_t out[4])
{
    if (b->colormode == 28) {
        int idx = p[0];
        const uint8_t *e = ImvaraPalette_getEntries(b->palette);
        // An index past the palette's count becomes transparent black instead of being read from
        // beyond the entries. The entry's own alpha byte is not used: alpha is 0 for the
        // transparent index and 255 for the others.
        if (e && idx < ImvaraPalette_getCount(b->palette)) {
            memcpy(out, e + idx * 4, 3);
            out[3] = idx == ImvaraPalette_getTransparent(b->palette) ? 0 : 255;
        } else {
            memset(out, 0, 4);
        }
        return;
    }
    if (Imvara_convertToRGBA(out, p, b->colormode, 1) < 0) {
        memset(out, 0, 4);
    }
}

} // namespace

extern "C" {

int ImvaraBitmap_writeBlock(ImvaraBitmap *b, const ImvaraPixelBlock *k, int32_t x, int32_t y, int mode)
{
    if (!b || !k) {
        return -1;
    }
    Placement p;
    // A block wholly outside succeeds with nothing done, and this comes before the plane checks,
    // so missing planes go unreported in that case.
    if (!place(ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b), k->width, k->height, x, y, p)) {
        return 0;
    }
    // Mode 0 stands for the compose mode set on the bitmap, so it must be resolved before the
    // fast-path tests below compare modes.
    if (mode == 0) {
        mode = ImvaraBitmap_getComposeMode(b);
    }
    int bmode = b->colormode;
    if (bmode == 28) {
        // Into an indexed bitmap only the red plane is used, as palette indices. The block must
        // carry a palette, but it is only tested for presence: indices are not remapped, and the
        // compose mode plays no part.
        if (!k->palette || !k->red) {
            return -1;
        }
        uint8_t *row = (uint8_t *)JovMem_malloc((size_t)p.w);
        if (!row) {
            return -1;
        }
        int result = 0;
        for (int32_t j = 0; j < p.h && result == 0; j++) {
            for (int32_t i = 0; i < p.w; i++) {
                row[i] = *at(k->red, k->redStep, k->redPitch, p.bx + i, p.by + j);
            }
            result = ImvaraBitmap_writeTo(b, row, p.x, p.y + j, p.w, 1, 0, 28, 1);
        }
        JovMem_free(row);
        return result;
    }
    if (!k->red || !k->green || !k->blue || !k->alpha) {
        return -1;
    }

    if (bmode == 1 && b->bytesPerPixel == 4) {
        // Interleaved RGBA is recognised from the addresses alone: the four pointers lie next to
        // each other and share one step and one pitch. The pitch may be larger than a row.
        bool rgbaShape = k->green == k->red + 1 && k->blue == k->red + 2 && k->alpha == k->red + 3 &&
                         k->redStep == 4 && k->greenStep == 4 && k->blueStep == 4 && k->alphaStep == 4 &&
                         k->greenPitch == k->redPitch && k->bluePitch == k->redPitch &&
                         k->alphaPitch == k->redPitch;
        // Interleaved RGB with one fixed alpha of 255, which is how packedBlock describes data
        // without alpha.
        bool rgbShape = k->green == k->red + 1 && k->blue == k->red + 2 && k->redStep == 3 &&
                        k->greenStep == 3 && k->blueStep == 3 && k->greenPitch == k->redPitch &&
                        k->bluePitch == k->redPitch && k->alphaStep == 0 && k->alphaPitch == 0 &&
                        *k->alpha == 255;
        // With every step and pitch 0 the block is a single colour filling the rectangle.
        bool constant = !k->redStep && !k->greenStep && !k->blueStep && !k->alphaStep && !k->redPitch &&
                        !k->greenPitch && !k->bluePitch && !k->alphaPitch;
        // The single colour is taken in mode 2 only when opaque, because blending an opaque pixel
        // is the same as storing it. Other shapes and modes fall through to the general path.
        bool fast = (rgbaShape && (mode == 1 || mode == 2)) || (rgbShape && (mode == 1 || mode == 2)) ||
                    (constant && (mode == 1 || (mode == 2 && *k->alpha == 255)));
        if (fast) {
            imvara::BitmapLockGuard guard(b);
            if (!guard.held()) {
                return -1;
            }
            uint8_t *buffer = (uint8_t *)ImvaraBitmap_getBuffer(b);
            if (!buffer) {
                return -1;
            }
            int32_t pitch = b->pitch;
            for (int32_t j = 0; j < p.h; j++) {
                // Rows are addressed through the bitmap's own pitch, widened to 64 bits before
                // multiplying.
                uint8_t *d = buffer + (int64_t)(p.y + j) * pitch + (int64_t)p.x * 4;
                if (constant) {
                    const uint8_t px[4] = {*k->red, *k->green, *k->blue, *k->alpha};
                    for (int32_t i = 0; i < p.w; i++) {
                        memcpy(d + i * 4, px, 4);
                    }
                    continue;
                }
                const uint8_t *s = at(k->red, k->redStep, k->redPitch, p.bx, p.by + j);
                if (rgbShape) {
                    for (int32_t i = 0; i < p.w; i++, s += 3, d += 4) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                        d[3] = 255;
                    }
                } else if (mode == 1) {
                    memcpy(d, s, (size_t)p.w * 4);
                } else {
                    for (int32_t i = 0; i < p.w; i++, s += 4, d += 4) {
                        uint32_t sa = s[3], da = d[3];
                        if (sa == 255) {
                            memcpy(d, s, 4);
                        } else if (sa != 0) {
                            // t is the share of the destination that still shows and A the
                            // resulting alpha. With sa 128 and da 255, t is 127 and A 255, so 200
                            // over 100 becomes 150. A cannot be 0 here, since sa is not.
                            uint32_t t = (255 - sa) * da / 255, A = sa + t;
                            for (int c = 0; c < 3; c++) {
                                d[c] =
                                    (uint8_t)(((uint64_t)s[c] * sa * 255 + (uint64_t)d[c] * (255 - sa) * da) /
                                              ((uint64_t)A * 255));
                            }
                            d[3] = (uint8_t)A;
                        }
                    }
                }
            }
            return 0;
        }
    }

    /* The general path: fetch the row (unless replacing), combine, store. */
    int bpp = b->bytesPerPixel;
    if (bpp == 0) {
        return -1;
    }
    // Only modes 1 and 14 have an alpha byte that combine may use; the others are treated as
    // opaque.
    int ai = bmode == 1 ? 3 : (bmode == 14 ? 1 : -1);
    // Zeroed because replacing does not fetch the row, so a byte that combine leaves alone must
    // not be random memory.
    uint8_t *row = (uint8_t *)JovMem_calloc((size_t)p.w, (size_t)bpp);
    if (!row) {
        return -1;
    }
    int result = 0;
    for (int32_t j = 0; j < p.h && result == 0; j++) {
        // Blending needs the current pixels, read in the bitmap's own mode so that they can be
        // stored again without conversion.
        if (mode != 1 && ImvaraBitmap_readRows(b, row, bmode, p.x, p.y + j, p.w, 1) < 0) {
            result = -1;
            break;
        }
        for (int32_t i = 0; i < p.w; i++) {
            int64_t bi = p.bx + i, bj = p.by + j;
            const uint8_t s[4] = {*at(k->red, k->redStep, k->redPitch, bi, bj),
                                  *at(k->green, k->greenStep, k->greenPitch, bi, bj),
                                  *at(k->blue, k->blueStep, k->bluePitch, bi, bj),
                                  *at(k->alpha, k->alphaStep, k->alphaPitch, bi, bj)};
            combine(row + (size_t)i * bpp, bpp, ai, s, mode);
        }
        // Stored with mode 1, since combine has already blended the row and a second blend would
        // apply the source twice. A failure ends the loop, and rows written before it stay.
        result = ImvaraBitmap_writeTo(b, row, p.x, p.y + j, p.w, 1, 0, bmode, 1);
    }
    JovMem_free(row);
    return result;
}

int ImvaraBitmap_writePlanes(ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height,
                             const int32_t steps[4], const int32_t pitches[4], const uint8_t *red,
                             const uint8_t *green, const uint8_t *blue, const uint8_t *alpha, int mode)
{
    if (!steps || !pitches) {
        return -1;
    }
    ImvaraPixelBlock k{width,    height,   red,        green,      blue,       alpha,      steps[0], steps[1],
                       steps[2], steps[3], pitches[0], pitches[1], pitches[2], pitches[3], nullptr};
    // A lone red plane on an indexed bitmap is taken as indices, and the bitmap's own palette lets
    // it past the check in ImvaraBitmap_writeBlock. In other cases the palette stays null.
    if (b && b->colormode == 28 && red && !green && !blue && !alpha) {
        k.palette = b->palette;
    }
    return ImvaraBitmap_writeBlock(b, &k, x, y, mode);
}

int ImvaraBitmap_writePlanesStepped(ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height,
                                    const int32_t steps[4], const uint8_t *red, const uint8_t *green,
                                    const uint8_t *blue, const uint8_t *alpha, int mode)
{
    if (!steps) {
        return -1;
    }
    // Planes without padding: a step of 4 and a width of 10 give a pitch of 40. A step of 0 gives
    // a pitch of 0, so a constant plane stays constant across rows as well.
    const int32_t pitches[4] = {width * steps[0], width * steps[1], width * steps[2], width * steps[3]};
    return ImvaraBitmap_writePlanes(b, x, y, width, height, steps, pitches, red, green, blue, alpha, mode);
}

// Generates one entry per memory layout. The last argument is pasted onto MODE_PARAM_ and
// MODE_VALUE_ and so decides both the signature and the mode passed on.
#define LAYOUT_ENTRY(name, step, r, g, bl, a, modeExpr)                                                      \
    int name(ImvaraBitmap *b, const void *data, int32_t x, int32_t y, int32_t width,                         \
             int32_t height MODE_PARAM_##modeExpr)                                                           \
    {                                                                                                        \
        if (!data)                                                                                           \
            return -1;                                                                                       \
        ImvaraPixelBlock k = packedBlock((const uint8_t *)data, width, height, step, r, g, bl, a);           \
        return ImvaraBitmap_writeBlock(b, &k, x, y, MODE_VALUE_##modeExpr);                                  \
    }
// With caller the entry gains a trailing mode parameter. With replace the parameter text is empty
// and the mode is fixed at 1.
#define MODE_PARAM_caller , int mode
#define MODE_VALUE_caller mode
#define MODE_PARAM_replace
#define MODE_VALUE_replace 1

// The numbers are the pixel size and then the offsets of red, green, blue and alpha, with -1 for
// opaque. Only the RGBA and RGB layouts match the interleaved shapes in ImvaraBitmap_writeBlock;
// the others go pixel by pixel through combine.
LAYOUT_ENTRY(ImvaraBitmap_writeRGBABlock, 4, 0, 1, 2, 3, caller)
LAYOUT_ENTRY(ImvaraBitmap_writeBGRABlock, 4, 2, 1, 0, 3, caller)
LAYOUT_ENTRY(ImvaraBitmap_writeABGRBlock, 4, 3, 2, 1, 0, caller)
LAYOUT_ENTRY(ImvaraBitmap_writeRGBBlock, 3, 0, 1, 2, -1, replace)
LAYOUT_ENTRY(ImvaraBitmap_writeBGRBlock, 3, 2, 1, 0, -1, replace)
LAYOUT_ENTRY(ImvaraBitmap_writeRGBXBlock, 4, 0, 1, 2, -1, replace)
LAYOUT_ENTRY(ImvaraBitmap_writeBGRXBlock, 4, 2, 1, 0, -1, replace)
LAYOUT_ENTRY(ImvaraBitmap_writeGrayBlock, 1, 0, 0, 0, -1, replace)

int ImvaraBitmap_writeIndexBlock(ImvaraBitmap *b, const void *data, int32_t x, int32_t y, int32_t width,
                                 int32_t height)
{
    if (!b || !data || b->colormode != 28) {
        return -1;
    }
    ImvaraPixelBlock k{};
    k.width = width;
    k.height = height;
    k.red = (const uint8_t *)data;
    k.redStep = 1;
    k.redPitch = width;
    // If the bitmap has no palette this stays null, and ImvaraBitmap_writeBlock refuses a block
    // that would touch the bitmap.
    k.palette = b->palette;
    return ImvaraBitmap_writeBlock(b, &k, x, y, 1);
}

int ImvaraBitmap_write565Block(ImvaraBitmap *b, const void *data, int32_t x, int32_t y, int32_t width,
                               int32_t height)
{
    if (!b || !data) {
        return -1;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // Converts in bands to keep the temporary buffer near 256 KB: a width of 1000 gives 87 rows,
    // or 261000 bytes. Rows wider than 87381 pixels give 0 here, which is raised to one row, and a
    // short image allocates only its own height.
    int64_t chunk = 262144 / (3 * (int64_t)width);
    if (chunk < 1) {
        chunk = 1;
    }
    if (chunk > height) {
        chunk = height;
    }
    uint8_t *rgb = (uint8_t *)JovMem_malloc((size_t)chunk * (size_t)width * 3);
    if (!rgb) {
        return -1;
    }
    const uint8_t *s = (const uint8_t *)data;
    int result = 0;
    for (int64_t row = 0; row < height && result == 0; row += chunk) {
        int64_t rows = height - row < chunk ? height - row : chunk;
        // The source pointer runs on through all bands, so rows must follow each other without
        // padding.
        for (int64_t i = 0; i < rows * width; i++, s += 2) {
            uint32_t w = (uint32_t)s[0] << 8 | s[1];
            // Multiplying before dividing stretches each field to the full range: 31 of 31 and 63
            // of 63 both reach 255, and a 5-bit 16 becomes 131.
            rgb[i * 3] = (uint8_t)((w & 31) * 255 / 31);
            rgb[i * 3 + 1] = (uint8_t)(((w >> 5) & 63) * 255 / 63);
            rgb[i * 3 + 2] = (uint8_t)(((w >> 11) & 31) * 255 / 31);
        }
        // Each band is clipped on its own; one that lies outside returns 0 and the loop goes on to
        // the next.
        result = ImvaraBitmap_writeRGBBlock(b, rgb, x, (int32_t)(y + row), width, (int32_t)rows);
    }
    JovMem_free(rgb);
    return result;
}

/* Indexed pixels read as their palette colours (the transparent entry with
 * alpha 0), converted to the mode; -1 without a palette or for a mode the
 * colours cannot be written in. */
static int readIndexedRows(ImvaraBitmap *b, const uint8_t *buffer, uint8_t *out, int colormode, int ob,
                           int32_t x, int32_t y, int32_t width, int32_t rows)
{
    ImvaraPalette *palette = ImvaraBitmap_getPalette(b);
    const uint8_t *entries = palette ? ImvaraPalette_getEntries(palette) : nullptr;
    if (!entries) {
        return -1;
    }
    int transparent = ImvaraPalette_getTransparent(palette);
    uint8_t rgba[4 * 64];
    for (int32_t j = 0; j < rows; j++) {
        const uint8_t *src = buffer + (int64_t)(y + j) * b->pitch + x;
        uint8_t *dst = out + (size_t)j * width * ob;
        // Goes through a small stack buffer in pieces, so no allocation is needed: a width of 150
        // is done as 64, 64 and 22 pixels.
        for (int32_t done = 0; done < width; done += 64) {
            int32_t count = width - done < 64 ? width - done : 64;
            for (int32_t i = 0; i < count; i++) {
                int index = src[done + i];
                memcpy(rgba + i * 4, entries + index * 4, 4);
                if (index == transparent) {
                    rgba[i * 4 + 3] = 0;
                }
            }
            // The looked-up colours are RGBA, mode 1, whatever mode the caller wants.
            if (Imvara_convertRow(dst + (size_t)done * ob, count, colormode, rgba, count, 1) < 0) {
                return -1;
            }
        }
    }
    return 0;
}

int ImvaraBitmap_readRows(ImvaraBitmap *b, void *output, int colormode, int32_t x, int32_t y, int32_t width,
                          int32_t rows)
{
    // An empty request succeeds before the pointers are checked, so it may come with null ones.
    if (width <= 0 || rows <= 0) {
        return 0;
    }
    if (!b || !output) {
        return -1;
    }
    int ob = ImvaraColormode_getBytesPerPixel(colormode);
    if (ob == 0) {
        return -1;
    }
    imvara::BitmapLockGuard guard(b);
    if (!guard.held()) {
        return -1;
    }
    const uint8_t *buffer = (const uint8_t *)ImvaraBitmap_getReadBuffer(b);
    if (!buffer) {
        return -1;
    }
    /* The rectangle must lie inside the pixels. */
    int32_t W = ImvaraBitmap_getWidth(b), H = ImvaraBitmap_getHeight(b);
    // The sums are made in 64 bits so that a large x or y cannot wrap and pass. Unlike
    // ImvaraBitmap_readBlock this refuses instead of clipping, so a successful call has filled the
    // whole output.
    if (x < 0 || y < 0 || (int64_t)x + width > W || (int64_t)y + rows > H) {
        return -1;
    }
    uint8_t *out = (uint8_t *)output;
    int bpp = b->bytesPerPixel;
    // Indices need the palette to become colours. When indices are asked for as well, the loop
    // below handles them like other modes.
    if (b->colormode == 28 && colormode != 28) {
        return readIndexedRows(b, buffer, out, colormode, ob, x, y, width, rows);
    }
    for (int32_t j = 0; j < rows; j++) {
        const uint8_t *src = buffer + (int64_t)(y + j) * b->pitch + (int64_t)x * bpp;
        // Output rows are packed at width * ob bytes, whatever the bitmap's pitch.
        if (Imvara_convertRow(out + (size_t)j * width * ob, width, colormode, src, width, b->colormode) < 0) {
            return -1;
        }
    }
    return 0;
}

int ImvaraBitmap_readRGBA(ImvaraBitmap *b, void *o, int32_t x, int32_t y, int32_t w, int32_t r)
{
    return ImvaraBitmap_readRows(b, o, 1, x, y, w, r);
}
int ImvaraBitmap_readBGRA(ImvaraBitmap *b, void *o, int32_t x, int32_t y, int32_t w, int32_t r)
{
    return ImvaraBitmap_readRows(b, o, 2, x, y, w, r);
}
int ImvaraBitmap_readABGR(ImvaraBitmap *b, void *o, int32_t x, int32_t y, int32_t w, int32_t r)
{
    return ImvaraBitmap_readRows(b, o, 4, x, y, w, r);
}
int ImvaraBitmap_readRGB(ImvaraBitmap *b, void *o, int32_t x, int32_t y, int32_t w, int32_t r)
{
    return ImvaraBitmap_readRows(b, o, 11, x, y, w, r);
}
int ImvaraBitmap_readBGR(ImvaraBitmap *b, void *o, int32_t x, int32_t y, int32_t w, int32_t r)
{
    return ImvaraBitmap_readRows(b, o, 12, x, y, w, r);
}

int ImvaraBitmap_readBlock(ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height,
                           const int32_t steps[4], uint8_t *red, uint8_t *green, uint8_t *blue,
                           uint8_t *alpha)
{
    if (!b || !steps) {
        return -1;
    }
    Placement p;
    // Parts of the rectangle outside the bitmap are skipped, and their places in the output planes
    // keep what the caller had there.
    if (!place(ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b), width, height, x, y, p)) {
        return 0;
    }
    imvara::BitmapLockGuard guard(b);
    if (!guard.held()) {
        return -1;
    }
    const uint8_t *buffer = (const uint8_t *)ImvaraBitmap_getReadBuffer(b);
    if (!buffer) {
        return -1;
    }
    uint8_t *planes[4] = {red, green, blue, alpha};
    // Asking for the red plane alone yields the raw indices; asking for other planes yields
    // palette colours.
    bool indexOnly = b->colormode == 28 && red && !green && !blue && !alpha;
    bool expand = b->colormode == 28 && !indexOnly;
    int bpp = b->bytesPerPixel;
    /* Output planes are laid out over the requested rectangle. */
    for (int32_t j = 0; j < p.h; j++) {
        const uint8_t *s = buffer + (int64_t)(p.y + j) * b->pitch + (int64_t)p.x * bpp;
        for (int32_t i = 0; i < p.w; i++, s += bpp) {
            uint8_t px[4] = {0, 0, 0, 0};
            if (expand) {
                pixelRGBA(b, s, px);
            } else {
                // Stored bytes are taken without conversion, and channels beyond the pixel's size
                // stay 0.
                memcpy(px, s, bpp < 4 ? bpp : 4);
            }
            // Counted from the corner of the requested rectangle, not the clipped one. With a
            // width of 10, bx 3 and by 2, the first pixel has o = 23, which at a step of 4 is byte
            // 92 of its plane.
            int64_t o = (int64_t)(p.by + j) * width + (p.bx + i);
            for (int c = 0; c < 4; c++) {
                if (planes[c]) {
                    planes[c][o * steps[c]] = px[c];
                }
            }
        }
    }
    return 0;
}

int ImvaraBitmap_readIndexBlock(ImvaraBitmap *b, uint8_t *output, int32_t x, int32_t y, int32_t width,
                                int32_t height)
{
    if (!b || !output || b->colormode != 28) {
        return -1;
    }
    // The zero steps are not used, because their planes are null.
    const int32_t steps[4] = {1, 0, 0, 0};
    return ImvaraBitmap_readBlock(b, x, y, width, height, steps, output, nullptr, nullptr, nullptr);
}

int ImvaraBitmap_samplePoints(ImvaraBitmap *b, uint8_t *output, int32_t x, int32_t y, const int32_t *offsets,
                              int32_t count)
{
    // Offsets are pairs of x and y, added to the base point; they may be null only when no points
    // are asked for.
    if (!b || !output || (!offsets && count > 0)) {
        return -1;
    }
    if (count <= 0) {
        return 0;
    }
    imvara::BitmapLockGuard guard(b);
    if (!guard.held()) {
        return -1;
    }
    const uint8_t *buffer = (const uint8_t *)ImvaraBitmap_getReadBuffer(b);
    int32_t W = ImvaraBitmap_getWidth(b), H = ImvaraBitmap_getHeight(b);
    for (int32_t i = 0; i < count; i++) {
        int64_t px = (int64_t)x + offsets[2 * i], py = (int64_t)y + offsets[2 * i + 1];
        uint8_t *o = output + (size_t)i * 4;
        // A point outside, or a bitmap without readable pixels, gives transparent black and not an
        // error, so the output always has an entry for each point.
        if (!buffer || px < 0 || py < 0 || px >= W || py >= H) {
            memset(o, 0, 4);
        } else {
            pixelRGBA(b, buffer + py * b->pitch + px * b->bytesPerPixel, o);
        }
    }
    return 0;
}

int ImvaraBitmap_sampleMesh(ImvaraBitmap *b, uint8_t *output, int32_t x, int32_t y, const int32_t *mesh,
                            int32_t width, int32_t height, int32_t subdivisions, int32_t steps)
{
    if (!b || !output || !mesh) {
        return -1;
    }
    if (width <= 0 || height <= 0) {
        return 0;
    }
    // A negative count means one sample along that axis. Zero is kept and makes the cells
    // transparent black.
    int32_t s = subdivisions < 0 ? 1 : subdivisions, t = steps < 0 ? 1 : steps;
    for (int32_t r = 0; r < height; r++) {
        for (int32_t j = 0; j < width; j++) {
            uint8_t *o = output + ((size_t)r * width + j) * 4;
            if (s == 0 || t == 0) {
                memset(o, 0, 4);
                continue;
            }
            const int32_t *P = mesh + ((size_t)r * (width + 1) + j) * 2, *Q = P + 2;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int32_t l = 1; l <= t; l++) {
                for (int32_t k = 1; k <= s; k++) {
                    // Dividing by s + 1 spaces the samples between the two points: x from 0 to 30
                    // with s = 2 samples at 10 and 20, and s = 1 takes the middle.
                    const int32_t offset[2] = {(int32_t)(P[0] + (int64_t)(Q[0] - P[0]) * k / (s + 1)),
                                               (int32_t)(P[1] + (int64_t)(Q[1] - P[1]) * l / (t + 1))};
                    uint8_t px[4];
                    if (ImvaraBitmap_samplePoints(b, px, x, y, offset, 1) < 0) {
                        return -1;
                    }
                    for (int c = 0; c < 4; c++) {
                        sum[c] += px[c];
                    }
                }
            }
            // A plain mean for each channel, rounded down. Samples outside the bitmap add 0 but
            // still count, so one channel value of 255 and one outside sample average to 127.
            uint64_t n = (uint64_t)s * (uint64_t)t;
            for (int c = 0; c < 4; c++) {
                o[c] = (uint8_t)(sum[c] / n);
            }
        }
    }
    return 0;
}

// This and the two tests after it compare the colour mode number alone, and a null bitmap answers
// 0.
int ImvaraBitmap_isGrayscale(ImvaraBitmap *b)
{
    return b && b->colormode == 13;
}
int ImvaraBitmap_isGrayAlpha(ImvaraBitmap *b)
{
    return b && b->colormode == 14;
}
int ImvaraBitmap_isIndexed(ImvaraBitmap *b)
{
    return b && b->colormode == 28;
}

} // extern "C"
