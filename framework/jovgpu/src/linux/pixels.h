/*
 * pixels.h -- premultiplied RGBA pixel rows for the software surfaces of
 * the back-ends: copy (mode 1) and OVER (mode 2) of straight-alpha source
 * pixels, and row flipping for GL read-back. Plain loops, no allocation.
 */
#ifndef JOVGPU_LINUX_PIXELS_H
#define JOVGPU_LINUX_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace jovgpu {

/* x * a / 255 rounded, as pixman does. */
inline uint8_t mulDiv255(unsigned x, unsigned a)
{
    unsigned t = x * a + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

/* One straight-alpha source pixel onto a premultiplied destination pixel. */
inline void compositePixel(uint8_t *dst, const uint8_t *src, int mode)
{
    unsigned a = src[3];
    uint8_t r = mulDiv255(src[0], a), g = mulDiv255(src[1], a), b = mulDiv255(src[2], a);
    if (mode != 2 || a == 255) {
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        dst[3] = static_cast<uint8_t>(a);
        return;
    }
    unsigned inverse = 255 - a;
    dst[0] = static_cast<uint8_t>(r + mulDiv255(dst[0], inverse));
    dst[1] = static_cast<uint8_t>(g + mulDiv255(dst[1], inverse));
    dst[2] = static_cast<uint8_t>(b + mulDiv255(dst[2], inverse));
    dst[3] = static_cast<uint8_t>(a + mulDiv255(dst[3], inverse));
}

inline void compositeRow(uint8_t *dst, const uint8_t *src, int count, int mode)
{
    for (int i = 0; i < count; ++i) {
        compositePixel(dst + i * 4, src + i * 4, mode);
    }
}

inline void compositeSolid(uint8_t *dst, const uint8_t *pixel, int count, int mode)
{
    for (int i = 0; i < count; ++i) {
        compositePixel(dst + i * 4, pixel, mode);
    }
}

inline void flipRows(uint8_t *pixels, size_t row, int height)
{
    uint8_t line[4096];
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        uint8_t *a = pixels + row * top;
        uint8_t *b = pixels + row * bottom;
        for (size_t done = 0; done < row; done += sizeof line) {
            size_t n = row - done < sizeof line ? row - done : sizeof line;
            std::memcpy(line, a + done, n);
            std::memcpy(a + done, b + done, n);
            std::memcpy(b + done, line, n);
        }
    }
}

} // namespace jovgpu

#endif
