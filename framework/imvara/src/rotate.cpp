/*
 * rotate.cpp -- rotation about a centre with bilinear taps in 1/16 pixel, a
 * whole-bitmap filter run after decoding. Right angles move pixels without
 * blending. The box blur lives in boxblur.cpp.
 */
#include "bitmap_internal.h"

#include <imvara/guard.hpp>
#include <jovsal/mem.h>

#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

/* sin and cos times 16 in single precision; exact for right angles. */
void sinCos16(float angle, float &s16, float &c16)
{
    double turnDegrees = fmod((double)angle, 360.0);
    if (fmod(turnDegrees, 90.0) == 0.0) {
        // The extra + 4 and % 4 bring negative turns into 0 to 3: -90 degrees gives -1, then 3, so
        // sine -16 and cosine 0.
        int quadrant = ((int)(turnDegrees / 90.0) % 4 + 4) % 4;
        static const float kSin[4] = {0, 16, 0, -16}, kCos[4] = {16, 0, -16, 0};
        s16 = kSin[quadrant];
        c16 = kCos[quadrant];
        return;
    }
    float theta = (float)((double)angle * M_PI / 180.0);
    s16 = (float)(sin((double)theta) * 16.0);
    c16 = (float)(cos((double)theta) * 16.0);
}

// Casting a NaN or an out-of-range float to an integer is undefined in C++, so NaN becomes 0 and
// large values saturate.
inline int32_t truncFloat(float v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483520.0f) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

} // namespace

extern "C" {

// Walks the destination and looks up where each pixel comes from, so no holes appear. Source point
// (cx, cy) lands on destination pixel (W / 2, H / 2).
int ImvaraBitmap_rotateInto(ImvaraBitmap *D, ImvaraBitmap *S, int32_t cx, int32_t cy, float angle)
{
    if (!S || !D) {
        return -1;
    }
    if (!isfinite(angle)) {
        angle = 0; /* a non-finite angle is no rotation */
    }
    imvara::BitmapLockGuard ls(S);
    if (!ls.held()) {
        return -1;
    }
    const uint8_t *src = (const uint8_t *)ImvaraBitmap_getReadBuffer(S);
    int32_t Ws = ImvaraBitmap_getWidth(S), Hs = ImvaraBitmap_getHeight(S);
    int32_t spitch = S->pitch;
    int bpp = S->bytesPerPixel;
    imvara::BitmapLockGuard ld(D);
    if (!ld.held()) {
        return -1;
    }
    uint8_t *dst = (uint8_t *)ImvaraBitmap_getBuffer(D);
    int32_t W = ImvaraBitmap_getWidth(D), H = ImvaraBitmap_getHeight(D);
    // The pixel sizes must match, and at most four bytes fit the zero pixel used outside the
    // source.
    if (D->bytesPerPixel != bpp || bpp > 4) {
        return -1;
    }
    if (W <= 0 || H <= 0) {
        return 0;
    }
    if (!dst) {
        return -1;
    }
    float s16, c16;
    sinCos16(angle, s16, c16);
    const uint8_t zero[4] = {0, 0, 0, 0};
    // Taps outside the source read as zero bytes, so its edges blend into zero.
    auto tap = [&](int64_t x, int64_t y) -> const uint8_t * {
        if (!src || x < 0 || y < 0 || x >= Ws || y >= Hs) {
            return zero;
        }
        return src + y * spitch + x * bpp;
    };
    for (int32_t r = 0; r < H; r++) {
        int32_t yq = H / 2 - r;
        uint8_t *out = dst + (int64_t)r * D->pitch;
        for (int32_t k = 0; k < W; k++, out += bpp) {
            int32_t j = k - W / 2;
            int32_t u = truncFloat((float)j * c16 - (float)yq * s16);
            int32_t v = truncFloat((float)(-j) * s16 + (float)(-yq) * c16);
            // The shift rounds down and the mask takes the matching remainder, also for negative
            // offsets: u = -5 gives -1 and 11, that is -1 + 11/16.
            int64_t sx = (int64_t)cx + (u >> 4), sy = (int64_t)cy + (v >> 4);
            uint32_t fx = (uint32_t)u & 15, fy = (uint32_t)v & 15;
            const uint8_t *b00 = tap(sx, sy), *b10 = tap(sx + 1, sy);
            const uint8_t *b01 = tap(sx, sy + 1), *b11 = tap(sx + 1, sy + 1);
            for (int c = 0; c < bpp; c++) {
                // The four weights add up to 256, and 128 rounds to nearest. At right angles fx
                // and fy are 0, so b00 has the whole weight and is copied unchanged.
                out[c] = (uint8_t)(((16 - fx) * (16 - fy) * b00[c] + fx * (16 - fy) * b10[c] +
                                    (16 - fx) * fy * b01[c] + fx * fy * b11[c] + 128) >>
                                   8);
            }
        }
    }
    return 0;
}

} // extern "C"
