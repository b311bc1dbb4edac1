/*
 * resample.cpp -- horizontal row resampling by area averaging in 1/1024 of
 * a source pixel (optionally in linear light), the position tables, the
 * vertical row merger, and the pixel-format helpers of the image package.
 *
 * Colours are averaged weighted by coverage times alpha and divided by the
 * alpha-weighted coverage, so transparent pixels add no dark fringe; alpha
 * itself is the coverage-weighted average. Straight RGBA rows without
 * linear light take the vector kernel of scalekernel.cpp where the
 * processor has it, which gives the same bytes.
 */
#include "imvara_internal.h"
#include "pixelpath.h"
#include "scalekernel.h"

#include <jovsal/mem.h>

#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

// v is a byte value; the table has sixteen entries per byte step, so 255 reads entry 4080.
inline uint32_t L(uint32_t v)
{
    return Imvara_toLinearTable[v * 16];
}

// Takes a linear value back to a byte; the clamp keeps the index within the table's 4096 entries,
// and the shift drops the four extra bits of the result.
inline uint8_t G(uint64_t w)
{
    return (uint8_t)(Imvara_fromLinearTable[w > 4095 ? 4095 : w] >> 4);
}

// The modes a row may be written in when source and destination modes differ.
bool inDestinationSet(int mode)
{
    return mode == 1 || mode == 3 || mode == 9 || mode == 10 || mode == 11;
}

// Mode 27 can be read into another mode, but is written only when the source has mode 27 too.
bool inSourceSet(int mode)
{
    return inDestinationSet(mode) || mode == 27;
}

/* Modes whose pixels turn into straight RGBA and back one at a time. */
bool viaRGBA(int mode)
{
    // Wider than the two sets above, because a row that keeps its mode, such as 5 to 5, may also
    // be averaged through RGBA.
    return (mode >= 1 && mode <= 14) || mode == 27;
}

/* One source pixel as straight RGBA; mode 27 (c, m, y, k) becomes the opaque
 * colour c k / 255, m k / 255, y k / 255. */
inline void pixelToRGBA(int mode, const uint8_t *p, uint8_t out[4])
{
    if (mode == 27) {
        uint32_t k = p[3];
        out[0] = (uint8_t)(p[0] * k / 255);
        out[1] = (uint8_t)(p[1] * k / 255);
        out[2] = (uint8_t)(p[2] * k / 255);
        out[3] = 255;
        return;
    }
    if (mode == 1) {
        memcpy(out, p, 4);
        return;
    }
    if (mode == 11) {
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out[3] = 255;
        return;
    }
    Imvara_convertToRGBA(out, p, mode, 1);
}

inline void pixelFromRGBA(int mode, const uint8_t rgba[4], uint8_t *p)
{
    if (mode == 1) {
        memcpy(p, rgba, 4);
        return;
    }
    if (mode == 11) {
        memcpy(p, rgba, 3);
        return;
    }
    // The colour is already multiplied by k, and the opaque alpha of 255 is stored as the new k,
    // so reading it back changes nothing: c = 200 with k = 128 averages as 100 and is stored as
    // 100 with k = 255.
    if (mode == 27) {
        memcpy(p, rgba, 4);
        return;
    }
    Imvara_convertFromRGBA(p, mode, rgba, 1);
}

/* Averages through straight RGBA. */
void resampleRGBA(uint8_t *D, int n, int dmode, const uint8_t *S, int m, int smode, const uint32_t *table,
                  bool linear)
{
    int db = ImvaraColormode_getBytesPerPixel(dmode);
    for (int i = 0; i < n; i++) {
        uint8_t out[4];
        resampleRGBAPixel(out, S, smode, resampleSpan(table, i, n, m), linear);
        pixelFromRGBA(dmode, out, D + (size_t)i * db);
    }
}

/* Averages every byte of pixels of equal modes that have no RGBA form. */
void resampleBytes(uint8_t *D, int n, const uint8_t *S, int m, int bpp, const uint32_t *table)
{
    for (int i = 0; i < n; i++) {
        uint64_t sum[4] = {0, 0, 0, 0}, weight = 0;
        auto add = [&](int64_t p, uint64_t w) {
            for (int c = 0; c < bpp && c < 4; c++) {
                sum[c] += w * S[p * bpp + c];
            }
            weight += w;
        };
        forEachTap(resampleSpan(table, i, n, m), add);
        for (int c = 0; c < bpp && c < 4; c++) {
            // A weighted mean of bytes can't exceed 255, so the cast loses only the fraction: 10
            // at weight 1024 and 20 at weight 512 give 20480 / 1536, stored as 13.
            D[(size_t)i * bpp + c] = (uint8_t)(sum[c] / weight);
        }
    }
}

} // namespace

// Two taps of weight 1024, one opaque with red 200 and one transparent, give red 200 and alpha
// 1024 * 255 / 2048 = 127: the transparent tap lowers the alpha but leaves the colour alone.
void imvara::resampleRGBAPixel(uint8_t out[4], const uint8_t *S, int smode, const ResampleSpan &span, bool linear)
{
    int sb = ImvaraColormode_getBytesPerPixel(smode);
    uint64_t sum[3] = {0, 0, 0}, alphaWeight = 0, weight = 0;
    forEachTap(span, [&](int64_t p, uint64_t w) {
        uint8_t px[4];
        pixelToRGBA(smode, S + p * sb, px);
        uint64_t aw = w * px[3];
        for (int c = 0; c < 3; c++) {
            sum[c] += aw * (linear ? L(px[c]) : px[c]);
        }
        alphaWeight += aw;
        weight += w;
    });
    memset(out, 0, 4);
    // With no alpha at all the pixel stays four zero bytes, which also avoids dividing by zero.
    if (alphaWeight > 0) {
        for (int c = 0; c < 3; c++) {
            uint64_t v = sum[c] / alphaWeight;
            out[c] = linear ? G(v) : (uint8_t)(v > 255 ? 255 : v);
        }
        out[3] = (uint8_t)(alphaWeight / weight);
    }
}

extern "C" {

int Imvara_resampleRow(void *destination, int n, int dmode, const void *source, int m, int smode,
                       const uint32_t *table, int linear)
{
    // An empty row succeeds before the pointers are looked at, so they may be null here.
    if (n <= 0) {
        return 0;
    }
    if (m < 1 || !destination || !source) {
        return -1;
    }
    // Equal widths need no averaging: this is a plain conversion that ignores table and linear,
    // and the mode check below doesn't apply to it.
    if (n == m) {
        return Imvara_convertColor(destination, dmode, source, smode, n, nullptr);
    }
    if (dmode != smode && (!inDestinationSet(dmode) || !inSourceSet(smode))) {
        return -1;
    }
    uint8_t *D = (uint8_t *)destination;
    const uint8_t *S = (const uint8_t *)source;
    // The kernel has no linear-light form and handles only mode 1 on both sides.
    if (smode == 1 && dmode == 1 && !linear && fastPathsEnabled() && resampleRGBAFits(vectorLevel())) {
        resampleRowRGBA(D, n, S, m, table, vectorLevel());
        return 0;
    }
    if (viaRGBA(smode) && viaRGBA(dmode)) {
        resampleRGBA(D, n, dmode, S, m, smode, table, linear != 0);
        return 0;
    }
    // Only equal modes get here, since every pair of differing modes that passed the check above
    // goes through RGBA; one pixel size therefore serves both rows.
    int bpp = ImvaraColormode_getBytesPerPixel(smode);
    if (bpp == 0) {
        return -1;
    }
    resampleBytes(D, n, S, m, bpp, table);
    return 0;
}

int Imvara_convertRow(void *destination, int n, int dmode, const void *source, int m, int smode)
{
    return Imvara_resampleRow(destination, n, dmode, source, m, smode, nullptr, 1);
}

ImvaraResampler *ImvaraResampler_create(int32_t destinationWidth, int32_t sourceWidth)
{
    ImvaraResampler *r = (ImvaraResampler *)JovMem_calloc(1, sizeof(ImvaraResampler));
    if (!r) {
        return nullptr;
    }
    r->sourceWidth = sourceWidth;
    r->destinationWidth = destinationWidth;
    if (destinationWidth > 0 && sourceWidth != 0) {
        r->table = (uint32_t *)JovMem_malloc((size_t)destinationWidth * sizeof(uint32_t));
        if (r->table) {
            for (int32_t i = 0; i < destinationWidth; i++) {
                // Entry i is where destination pixel i ends, in 1/1024 of a source pixel. For 3
                // source and 2 destination pixels the entries are 1536 and 3072: the first pixel
                // covers one and a half source pixels. The product is formed in 64 bits before the
                // division.
                r->table[i] = sourceWidth <= 0 ? 0
                                               : (uint32_t)((uint64_t)(i + 1) * (uint64_t)sourceWidth * 1024 /
                                                            (uint64_t)destinationWidth);
            }
        }
    }
    return r;
}

int ImvaraResampler_destroy(ImvaraResampler *r)
{
    if (r) {
        JovMem_free(r->table);
        JovMem_free(r);
    }
    return 0;
}

int ImvaraResampler_convertRow(ImvaraResampler *r, void *destination, int n, int dmode, const void *source,
                               int m, int smode, int linear)
{
    // The table is valid only for the two widths it was built for. Other widths, a null resampler
    // or a table that could not be allocated lead to a null table, not to an error.
    const uint32_t *table = (r && r->sourceWidth == m && r->destinationWidth == n) ? r->table : nullptr;
    return Imvara_resampleRow(destination, n, dmode, source, m, smode, table, linear);
}

// Blends source into destination in place, with weight a for what the destination already holds
// and weight b for the new row.
int Imvara_mergeRow(void *destination, int dmode, int a, const void *source, int smode, int b, int count,
                    int linear)
{
    if (a < 0 || b < 0 || !destination || !source) {
        return -1;
    }
    if (dmode != smode) {
        JovLog_print(JOVLOG_WARNING, "imvara::merger", "merging between different colorspace not supported");
        return -1;
    }
    int bpp = ImvaraColormode_getBytesPerPixel(dmode);
    if (bpp == 0) {
        return -1;
    }
    // This test and the one for a == 0 below keep both weights positive in the loop, so h is never
    // zero.
    if (b == 0) {
        return 0;
    }
    uint8_t *D = (uint8_t *)destination;
    const uint8_t *S = (const uint8_t *)source;
    if (a == 0) {
        if (count > 0) {
            memmove(D, S, (size_t)count * bpp);
        }
        return 0;
    }
    if (count <= 0) {
        return 0;
    }
    uint64_t h = (uint64_t)a + (uint64_t)b;
    for (int i = 0; i < count; i++, D += bpp, S += bpp) {
        if (dmode == 1 || dmode == 3) {
            int ai = dmode == 1 ? 3 : 0;
            uint64_t l = (uint64_t)a * D[ai], r = (uint64_t)b * S[ai];
            if (l == 0) {
                memcpy(D, S, 4);
                continue;
            }
            if (r == 0) {
                continue;
            }
            // Colours are weighted by row weight times alpha. With a = b = 1, colour 100 at alpha
            // 255 and 200 at alpha 85 give (85 * 200 + 255 * 100) / 340 = 125, and the alpha
            // becomes 340 / 2 = 170.
            uint64_t o = l + r;
            for (int c = 0; c < 4; c++) {
                if (c == ai) {
                    continue;
                }
                D[c] = linear ? G((l * L(D[c]) + r * L(S[c])) / o) : (uint8_t)((r * S[c] + l * D[c]) / o);
            }
            D[ai] = (uint8_t)(o / h);
        } else if (dmode == 9 || dmode == 10) {
            int ai = dmode == 9 ? 3 : 0;
            for (int c = 0; c < 4; c++) {
                // These modes use the row weights alone, without alpha. The alpha byte stays out
                // of the linear tables because it is coverage, not light.
                if (linear && c != ai) {
                    D[c] = G(((uint64_t)b * L(S[c]) + (uint64_t)a * L(D[c])) / h);
                } else {
                    D[c] = (uint8_t)(((uint64_t)b * S[c] + (uint64_t)a * D[c]) / h);
                }
            }
        } else {
            for (int c = 0; c < bpp; c++) {
                D[c] = linear ? G(((uint64_t)b * L(S[c]) + (uint64_t)a * L(D[c])) / h)
                              : (uint8_t)(((uint64_t)b * S[c] + (uint64_t)a * D[c]) / h);
            }
        }
    }
    return 0;
}

int Imvara_isPackedRGBMode(int mode)
{
    return (mode >= 1 && mode <= 8) || mode == 11 || mode == 12 || (mode >= 15 && mode <= 20);
}

int Imvara_isYUVMode(int mode)
{
    return mode >= 21 && mode <= 25;
}

// Four runs of 256 entries hold the JPEG conversion terms in the order Cr to red, Cb to green, Cr
// to green, Cb to blue. The caller releases the table with Imvara_freeTable.
int16_t *Imvara_createYCbCrTable(void)
{
    int16_t *t = (int16_t *)JovMem_malloc(4 * 256 * sizeof(int16_t));
    if (!t) {
        return nullptr;
    }
    const double k[4] = {1.402, -0.34414, -0.71414, 1.772};
    for (int j = 0; j < 4; j++) {
        for (int v = 0; v < 256; v++) {
            // Centred on 128 and cut toward zero: the first run ends with 127 * 1.402, stored as
            // 178, and the last begins with -128 * 1.772, stored as -226.
            t[j * 256 + v] = (int16_t)trunc((v - 128) * k[j]);
        }
    }
    return t;
}

int Imvara_freeTable(void *table)
{
    JovMem_free(table);
    return 0;
}

} // extern "C"
