/*
 * fills.cpp -- rectangle, box, pattern, point and line fills of one colour
 * combined with the pixels beneath by a composition mode. The rectangle
 * operations take packed words and blend "over" on encoded values; the box
 * operations take colour bytes and blend "over" in linear light.
 */
#include "bitmap_internal.h"
#include "compose_internal.h"
#include "pixelpath.h"
#include "rowfill.h"

#include <imvara/guard.hpp>

#include <string.h>

using namespace imvara;

extern "C" {

// Resolves the mode, clips the rectangle to the bitmap under its lock and then takes one of three
// routes: a usable pattern decides pixel by pixel, a plain overwrite (mode 1) writes whole rows,
// and the blending modes hand each row to composePixels. Having nothing to draw is a success: a
// negative size, a rectangle wholly outside the bitmap or a missing buffer returns 0.
int ImvaraBitmap_drawRectPattern(ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height,
                                 uint32_t color, int mode, ImvaraBitmap *pattern, int32_t patternX,
                                 int32_t patternY)
{
    if (!b) {
        return -1;
    }
    if (width < 0 || height < 0) {
        return 0;
    }
    // Mode 0 stands for the bitmap's own composition mode, so it has to be resolved before the
    // checks below compare the mode with 1.
    if (mode == 0) {
        mode = ImvaraBitmap_getComposeMode(b);
    }
    // Mode 1 replaces pixels without blending, so it is the one mode let through for colour modes
    // other than 1.
    if (b->colormode != 1 && mode != 1) {
        JovLog_print(JOVLOG_ERROR, kTagCompose, "Failed compose (bitmap must be RGBA but is %d)",
                     b->colormode);
        return -1;
    }
    // The lock is taken before the size, buffer and pitch are read, since the writes below depend
    // on all of them staying valid.
    BitmapLockGuard guard(b);
    if (!guard.held()) {
        return -1;
    }
    int32_t W = ImvaraBitmap_getWidth(b), H = ImvaraBitmap_getHeight(b);
    // The edges are kept in 64 bits because x + width can leave the int32 range: 2147483647 + 10
    // would wrap. Clipping x = -5, width = 20 to a bitmap 10 wide gives x0 = 0 and x1 = 10, so n
    // is 10.
    int64_t x0 = x, y0 = y, x1 = (int64_t)x + width, y1 = (int64_t)y + height;
    if (x0 < 0) {
        x0 = 0;
    }
    if (y0 < 0) {
        y0 = 0;
    }
    if (x1 > W) {
        x1 = W;
    }
    if (y1 > H) {
        y1 = H;
    }
    uint8_t *buffer = (uint8_t *)ImvaraBitmap_getBuffer(b);
    if (x1 <= x0 || y1 <= y0 || !buffer) {
        return 0;
    }
    int32_t n = (int32_t)(x1 - x0), rows = (int32_t)(y1 - y0);
    int bpp = b->bytesPerPixel;
    int32_t pitch = b->pitch;
    // The packed word has alpha in its top byte, then red, green and blue: 0x80FF4020 becomes
    // {255, 64, 32, 128}.
    uint8_t rgba[4] = {(uint8_t)(color >> 16), (uint8_t)(color >> 8), (uint8_t)color, (uint8_t)(color >> 24)};
    uint8_t pixel[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
    // An overwrite stores the colour in the bitmap's own format, so pixel is converted once here,
    // while rgba keeps the unconverted bytes that composePixels takes.
    if (mode == 1 && Imvara_convertColor(pixel, b->colormode, rgba, 1, 1, nullptr) < 0) {
        return -1;
    }
    uint8_t *start = buffer + y0 * pitch + x0 * bpp;

    if (pattern) {
        BitmapLockGuard patternLock(pattern);
        if (!patternLock.held()) {
            return -1;
        }
        int32_t pw = ImvaraBitmap_getWidth(pattern), ph = ImvaraBitmap_getHeight(pattern);
        const uint8_t *pbuf = (const uint8_t *)ImvaraBitmap_getReadBuffer(pattern);
        // A pattern must have one byte per pixel. It works as a stencil: a zero byte leaves the
        // pixel beneath alone, and a non-zero byte paints it.
        if (pw > 0 && ph > 0 && pattern->bytesPerPixel == 1 && pbuf) {
            int32_t ppitch = pattern->pitch;
            bool badMode = mode > 17;
            for (int32_t r = 0; r < rows; r++) {
                // The pattern repeats in both directions from its origin (patternX, patternY). The
                // remainder in C++ takes the sign of the dividend, hence the second step: for row
                // -3 of a pattern 8 high, -3 % 8 is -3, and (-3 + 8) % 8 gives row 5.
                int64_t py = ((y0 + r - patternY) % ph + ph) % ph;
                const uint8_t *prow = pbuf + py * ppitch;
                uint8_t *d = start + (int64_t)r * pitch;
                for (int32_t i = 0; i < n; i++, d += bpp) {
                    int64_t px = ((x0 + i - patternX) % pw + pw) % pw;
                    if (!prow[px] || bpp != 4) {
                        continue;
                    }
                    if (badMode) {
                        JovLog_print(JOVLOG_ERROR, kTagCompose, "unsupported composition mode %d", mode);
                    } else if (mode == 1) {
                        memcpy(d, pixel, 4);
                    } else {
                        composePixels(mode, d, 1, rgba, 1);
                    }
                }
            }
            return 0;
        }
        patternLock.unlock();
        /* An unusable pattern: fill as without one, through the general path. */
        if (bpp != 4) {
            return -1;
        }
    } else if (mode == 1) {
        if (bpp == 0) {
            return 0;
        }
        if (bpp == 4) {
            /* Every row by the row writer's stores: copying the first row
             * into the others would read it back for every row. A large
             * area is split into bands of rows on the worker pool: one
             * core's stores are bound by its own share of the memory
             * bandwidth (a 64 MiB fill took about 4 ms on one thread and
             * under 2 ms on the pool, AMD EPYC, 15 cores). Each band writes
             * its own rows, so the bytes are the same. */
            imvara::forBands(rows, imvara::bandRows((uint64_t)n * 4), [&](int32_t r0, int32_t r1) {
                for (int32_t r = r0; r < r1; r++) {
                    fillPixelRow(start + (int64_t)r * pitch, pixel, (size_t)n);
                }
            });
            return 0;
        }
        // Other pixel sizes build the first row pixel by pixel and then copy it whole into the
        // rows below.
        for (int32_t i = 0; i < n; i++) {
            memcpy(start + i * bpp, pixel, bpp);
        }
        for (int32_t r = 1; r < rows; r++) {
            memcpy(start + (int64_t)r * pitch, start, (size_t)n * bpp);
        }
        return 0;
    }
    // Reached by the blending modes, and by mode 1 when its pattern was unusable. The loop below
    // works on four-byte pixels.
    if (bpp != 4) {
        return -1;
    }
    if (mode > 17) {
        JovLog_print(JOVLOG_ERROR, kTagCompose, "unsupported composition mode %d", mode);
        return -1;
    }
    for (int32_t r = 0; r < rows; r++) {
        uint8_t *d = start + (int64_t)r * pitch;
        if (mode == 1) {
            fillPixelRow(d, pixel, (size_t)n);
        } else {
            composePixels(mode, d, n, rgba, 1);
        }
    }
    return 0;
}

int ImvaraBitmap_drawRect(ImvaraBitmap *b, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint32_t color, int mode)
{
    return ImvaraBitmap_drawRectPattern(b, x, y, width, height, color, mode, nullptr, 0, 0);
}

int ImvaraBitmap_fill(ImvaraBitmap *b, uint32_t color, int mode)
{
    return ImvaraBitmap_drawRect(b, 0, 0, ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b), color, mode);
}

// Turns a box into a rectangle with a non-negative size and a packed colour, then leaves clipping
// and drawing to ImvaraBitmap_drawRectPattern. A null colour means the bitmap's foreground.
int ImvaraBitmap_drawBoxPattern(ImvaraBitmap *b, const uint8_t *color, int mode, ImvaraBitmap *pattern,
                                int32_t patternX, int32_t patternY, int32_t x, int32_t y, int32_t width,
                                int32_t height)
{
    if (!b) {
        return -1;
    }
    uint8_t c[4];
    if (color) {
        memcpy(c, color, 4);
    } else {
        memcpy(c, b->foreground, 4);
    }
    // A negative size extends the box left or up from its corner: x = 10 with width = -4 becomes X
    // = 6, Wd = 4 and covers columns 6 to 9. This needs 64 bits, because negating INT32_MIN does
    // not fit in int32.
    int64_t X = x, Y = y, Wd = width, Ht = height;
    if (Wd < 0) {
        X += Wd;
        Wd = -Wd;
    }
    if (Ht < 0) {
        Y += Ht;
        Ht = -Ht;
    }
    mode = boxComposeMode(b, mode);
    // The result is -1 whatever the colour; the palette lookup decides just whether the warning is
    // logged.
    if (b->colormode == 28) {
        /* Boxes are not drawn into indexed bitmaps. */
        if (ImvaraPalette_findNearest(b->palette, c[0], c[1], c[2]) >= 0) {
            JovLog_print(JOVLOG_WARNING, nullptr, "ImvaraBitmap_drawBox() in indexed bitmap not supported");
        }
        return -1;
    }
    // Flipping a negative size can only lower X and Y, so they are checked against the lower limit
    // alone, and the sizes against the upper one.
    if (X < INT32_MIN || Y < INT32_MIN || Wd > INT32_MAX || Ht > INT32_MAX) {
        return -1;
    }
    return ImvaraBitmap_drawRectPattern(b, (int32_t)X, (int32_t)Y, (int32_t)Wd, (int32_t)Ht,
                                        Imvara_packColor(c[0], c[1], c[2], c[3]), mode, pattern, patternX,
                                        patternY);
}

int ImvaraBitmap_drawBox(ImvaraBitmap *b, const uint8_t *color, int mode, int32_t x, int32_t y, int32_t width,
                         int32_t height)
{
    return ImvaraBitmap_drawBoxPattern(b, color, mode, nullptr, 0, 0, x, y, width, height);
}

int ImvaraBitmap_fillAll(ImvaraBitmap *b, const uint8_t *color)
{
    return ImvaraBitmap_drawBox(b, color, 0, 0, 0, ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b));
}

// Passes mode 1 explicitly, where ImvaraBitmap_fillAll passes 0 and leaves the choice to the
// bitmap.
int ImvaraBitmap_blank(ImvaraBitmap *b)
{
    static const uint8_t grey[4] = {192, 192, 192, 0};
    return ImvaraBitmap_drawBox(b, grey, 1, 0, 0, ImvaraBitmap_getWidth(b), ImvaraBitmap_getHeight(b));
}

int ImvaraBitmap_plot(ImvaraBitmap *b, const uint8_t *color, int32_t x, int32_t y)
{
    return ImvaraBitmap_drawBox(b, color, 0, x, y, 1, 1);
}

// A negative length runs left from x and leaves out x itself: x = 10, length = -3 covers 7 to 9. A
// length of 0 draws nothing.
int ImvaraBitmap_drawHLine(ImvaraBitmap *b, const uint8_t *color, int32_t x, int32_t y, int32_t length)
{
    return ImvaraBitmap_drawBox(b, color, 0, x, y, length, 1);
}

int ImvaraBitmap_drawVLine(ImvaraBitmap *b, const uint8_t *color, int32_t x, int32_t y, int32_t length)
{
    return ImvaraBitmap_drawBox(b, color, 0, x, y, 1, length);
}

int ImvaraBitmap_drawLine(ImvaraBitmap *b, const uint8_t *color, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1)
{
    /* Both end points are covered, whichever way the line runs. */
    if (x0 == x1) {
        // The + 1 includes both ends: y0 = 7 and y1 = 3 give top = 3 and len = 5, rows 3 to 7. The
        // length can exceed int32 when the ends lie far apart, hence the check.
        int64_t top = y0 < y1 ? y0 : y1, len = (int64_t)(y0 < y1 ? y1 : y0) - top + 1;
        if (len > INT32_MAX) {
            return -1;
        }
        return ImvaraBitmap_drawBox(b, color, 0, x0, (int32_t)top, 1, (int32_t)len);
    }
    if (y0 == y1) {
        int64_t left = x0 < x1 ? x0 : x1, len = (int64_t)(x0 < x1 ? x1 : x0) - left + 1;
        if (len > INT32_MAX) {
            return -1;
        }
        return ImvaraBitmap_drawBox(b, color, 0, (int32_t)left, y0, (int32_t)len, 1);
    }
    // A sloping line takes one step per pixel of its longer axis, so no pixel is plotted twice,
    // which matters when the mode blends. From (0,0) to (5,2) there are 5 steps, and y runs 0, 0,
    // 0, 1, 1, 2 because the division truncates. steps cannot be 0, as equal end points were
    // handled above.
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    int64_t n = dx < 0 ? -dx : dx, m = dy < 0 ? -dy : dy;
    int64_t steps = n < m ? m : n;
    for (int64_t i = 0; i <= steps; i++) {
        ImvaraBitmap_plot(b, color, (int32_t)(x0 + i * dx / steps), (int32_t)(y0 + i * dy / steps));
    }
    return 0;
}

int ImvaraBitmap_drawBitmap(ImvaraBitmap *b, ImvaraBitmap *source, int32_t x, int32_t y, int mode)
{
    // The source stays locked until ImvaraBitmap_writeTo has finished, because its read buffer is
    // passed as a bare pointer. The unlock runs whether or not the write succeeded.
    if (!source || ImvaraBitmap_lock(source) < 0) {
        return -1;
    }
    int result =
        ImvaraBitmap_writeTo(b, ImvaraBitmap_getReadBuffer(source), x, y, ImvaraBitmap_getWidth(source),
                             ImvaraBitmap_getHeight(source), source->pitch, source->colormode, mode);
    ImvaraBitmap_unlock(source);
    return result;
}

} // extern "C"
