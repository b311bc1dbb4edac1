/*
 * rotate.cpp -- whole-bitmap filters run after decoding: rotation about a
 * centre with bilinear taps in 1/16 pixel, and the box blur in linear light
 * (running window sums, cost flat in the radius). Right angles move pixels
 * without blending; straight-alpha colours are averaged weighted by alpha.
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

inline int32_t truncFloat(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)v;
}

inline uint32_t L(uint32_t v)
{
    return Imvara_toLinearTable[v * 16];
}

inline uint8_t G(uint64_t w)
{
    return (uint8_t)(Imvara_fromLinearTable[w > 4095 ? 4095 : w] >> 4);
}

/* Layout of a blurrable mode: colour offsets, alpha offset (-1: none),
 * whether the alpha is straight (colours weighted by it). */
struct BlurLayout {
    int bpp;
    int colours;
    int colour[3];
    int alpha;
    bool straight;
};

bool blurLayout(int mode, BlurLayout &l)
{
    switch (mode) {
    case 1: l = {4, 3, {0, 1, 2}, 3, true}; return true;
    case 3: l = {4, 3, {1, 2, 3}, 0, true}; return true;
    case 9: l = {4, 3, {0, 1, 2}, 3, false}; return true;
    case 10: l = {4, 3, {1, 2, 3}, 0, false}; return true;
    case 11: l = {3, 3, {0, 1, 2}, -1, false}; return true;
    case 13: l = {1, 1, {0, 0, 0}, -1, false}; return true;
    default: return false;
    }
}

constexpr uint32_t kOpaqueFlag = 1u << 15;

} // namespace

extern "C" {

int ImvaraBitmap_rotateInto(ImvaraBitmap *D, ImvaraBitmap *S, int32_t cx, int32_t cy, float angle)
{
    if (!S || !D)
        return -1;
    if (!isfinite(angle))
        angle = 0; /* a non-finite angle is no rotation */
    imvara::BitmapLockGuard ls(S);
    if (!ls.held())
        return -1;
    const uint8_t *src = (const uint8_t *)ImvaraBitmap_getReadBuffer(S);
    int32_t Ws = ImvaraBitmap_getWidth(S), Hs = ImvaraBitmap_getHeight(S);
    int32_t spitch = S->pitch;
    int bpp = S->bytesPerPixel;
    imvara::BitmapLockGuard ld(D);
    if (!ld.held())
        return -1;
    uint8_t *dst = (uint8_t *)ImvaraBitmap_getBuffer(D);
    int32_t W = ImvaraBitmap_getWidth(D), H = ImvaraBitmap_getHeight(D);
    if (D->bytesPerPixel != bpp || bpp > 4)
        return -1;
    if (W <= 0 || H <= 0)
        return 0;
    if (!dst)
        return -1;
    float s16, c16;
    sinCos16(angle, s16, c16);
    const uint8_t zero[4] = {0, 0, 0, 0};
    auto tap = [&](int64_t x, int64_t y) -> const uint8_t * {
        if (!src || x < 0 || y < 0 || x >= Ws || y >= Hs)
            return zero;
        return src + y * spitch + x * bpp;
    };
    for (int32_t r = 0; r < H; r++) {
        int32_t yq = H / 2 - r;
        uint8_t *out = dst + (int64_t)r * D->pitch;
        for (int32_t k = 0; k < W; k++, out += bpp) {
            int32_t j = k - W / 2;
            int32_t u = truncFloat((float)j * c16 - (float)yq * s16);
            int32_t v = truncFloat((float)(-j) * s16 + (float)(-yq) * c16);
            int64_t sx = (int64_t)cx + (u >> 4), sy = (int64_t)cy + (v >> 4);
            uint32_t fx = (uint32_t)u & 15, fy = (uint32_t)v & 15;
            const uint8_t *b00 = tap(sx, sy), *b10 = tap(sx + 1, sy);
            const uint8_t *b01 = tap(sx, sy + 1), *b11 = tap(sx + 1, sy + 1);
            for (int c = 0; c < bpp; c++)
                out[c] = (uint8_t)(((16 - fx) * (16 - fy) * b00[c] + fx * (16 - fy) * b10[c] +
                                    (16 - fx) * fy * b01[c] + fx * fy * b11[c] + 128) >> 8);
        }
    }
    return 0;
}

int ImvaraBitmap_blur(ImvaraBitmap *b, int32_t radius)
{
    imvara::BitmapLockGuard lock(b);
    if (!lock.held())
        return -1;
    if (radius <= 0)
        return 0;
    int passes = radius < 5 ? 1 : radius < 10 ? 2 : radius <= 16 ? 3 : 4;
    return Imvara_boxBlur(ImvaraBitmap_getBuffer(b), ImvaraBitmap_getWidth(b),
                          ImvaraBitmap_getHeight(b), b->pitch, b->colormode, radius, passes);
}

int Imvara_boxBlur(void *pixels, int32_t w, int32_t h, int32_t pitch, int mode, int32_t r,
                   int32_t n)
{
    if (r < 1 || n < 1 || w < 1 || h < 1)
        return 0;
    BlurLayout lay;
    if (!blurLayout(mode, lay) || !pixels)
        return -1;
    int planes = lay.colours + (lay.alpha >= 0 ? 1 : 0);
    uint64_t count = (uint64_t)w * (uint64_t)h * (uint64_t)planes;
    if (count * sizeof(uint32_t) > Imvara_getBitmapByteLimit())
        return -1;
    uint32_t *plane = (uint32_t *)JovMem_malloc((size_t)count * sizeof(uint32_t));
    if (!plane)
        return -1;
    uint8_t *P = (uint8_t *)pixels;
    const uint64_t d = 2 * (uint64_t)r + 1;
    auto at = [&](int32_t x, int32_t y) { return P + (int64_t)y * pitch + (int64_t)x * lay.bpp; };
    auto cell = [&](int32_t x, int32_t y, int k) -> uint32_t & {
        return plane[((size_t)y * w + x) * planes + k];
    };
    int ai = lay.colours; /* the alpha plane */

    for (int32_t pass = 0; pass < n; pass++) {
        /* Horizontal: window sums of L(c) (and of alpha x L(c) for straight
         * alpha); a window of opaque pixels keeps the plain sum so that an
         * opaque image blurs exactly like its alpha-free form. */
        for (int32_t y = 0; y < h; y++) {
            uint64_t sumL[3] = {0, 0, 0}, sumAL[3] = {0, 0, 0}, sumA = 0;
            int64_t nonOpaque = 0;
            auto add = [&](int32_t x, int64_t times) {
                const uint8_t *p = at(x, y);
                uint32_t a = lay.alpha >= 0 ? p[lay.alpha] : 255;
                for (int c = 0; c < lay.colours; c++) {
                    uint32_t l = L(p[lay.colour[c]]);
                    sumL[c] += (uint64_t)times * l;
                    sumAL[c] += (uint64_t)times * a * l;
                }
                sumA += (uint64_t)times * a;
                if (a != 255)
                    nonOpaque += times;
            };
            auto sub = [&](int32_t x) {
                const uint8_t *p = at(x, y);
                uint32_t a = lay.alpha >= 0 ? p[lay.alpha] : 255;
                for (int c = 0; c < lay.colours; c++) {
                    uint32_t l = L(p[lay.colour[c]]);
                    sumL[c] -= l;
                    sumAL[c] -= (uint64_t)a * l;
                }
                sumA -= a;
                if (a != 255)
                    nonOpaque--;
            };
            /* Window of x = 0: r copies of pixel 0 on the left, pixels
             * 0 .. min(r, w - 1), and copies of the last pixel beyond. */
            add(0, r);
            int32_t last = (int64_t)r < w - 1 ? r : w - 1;
            for (int32_t i = 0; i <= last; i++)
                add(i, 1);
            if ((int64_t)r > w - 1)
                add(w - 1, (int64_t)r - (w - 1));
            for (int32_t x = 0; x < w; x++) {
                bool opaque = nonOpaque == 0 || !lay.straight;
                for (int c = 0; c < lay.colours; c++)
                    cell(x, y, c) = (uint32_t)((opaque ? sumL[c] : sumAL[c]) / d);
                if (lay.alpha >= 0)
                    cell(x, y, ai) = (uint32_t)(sumA / d) | (opaque ? kOpaqueFlag : 0);
                int64_t enter = (int64_t)x + r + 1, leave = (int64_t)x - r;
                add((int32_t)(enter < w ? enter : w - 1), 1);
                sub((int32_t)(leave > 0 ? leave : 0));
            }
        }
        /* Vertical: back to bytes. */
        for (int32_t x = 0; x < w; x++) {
            uint64_t sumP[3] = {0, 0, 0}, sumW[3] = {0, 0, 0}, sumA = 0;
            int64_t weighted = 0;
            auto add = [&](int32_t y, int64_t times) {
                uint32_t a = lay.alpha >= 0 ? cell(x, y, ai) : (255 | kOpaqueFlag);
                bool flag = (a & kOpaqueFlag) != 0;
                uint32_t av = a & 0x7FFF;
                for (int c = 0; c < lay.colours; c++) {
                    uint64_t v = cell(x, y, c);
                    sumP[c] += (uint64_t)times * v;
                    sumW[c] += (uint64_t)times * (flag ? v * 255 : v);
                }
                sumA += (uint64_t)times * av;
                if (!flag)
                    weighted += times;
            };
            auto sub = [&](int32_t y) {
                uint32_t a = lay.alpha >= 0 ? cell(x, y, ai) : (255 | kOpaqueFlag);
                bool flag = (a & kOpaqueFlag) != 0;
                for (int c = 0; c < lay.colours; c++) {
                    uint64_t v = cell(x, y, c);
                    sumP[c] -= v;
                    sumW[c] -= flag ? v * 255 : v;
                }
                sumA -= a & 0x7FFF;
                if (!flag)
                    weighted--;
            };
            add(0, r);
            int32_t last = (int64_t)r < h - 1 ? r : h - 1;
            for (int32_t i = 0; i <= last; i++)
                add(i, 1);
            if ((int64_t)r > h - 1)
                add(h - 1, (int64_t)r - (h - 1));
            for (int32_t y = 0; y < h; y++) {
                uint8_t *p = at(x, y);
                for (int c = 0; c < lay.colours; c++) {
                    if (weighted == 0)
                        p[lay.colour[c]] = G(sumP[c] / d);
                    else
                        p[lay.colour[c]] = sumA ? G(sumW[c] / sumA) : 0;
                }
                if (lay.alpha >= 0)
                    p[lay.alpha] = (uint8_t)(sumA / d);
                int64_t enter = (int64_t)y + r + 1, leave = (int64_t)y - r;
                add((int32_t)(enter < h ? enter : h - 1), 1);
                sub((int32_t)(leave > 0 ? leave : 0));
            }
        }
    }
    JovMem_free(plane);
    return 0;
}

} // extern "C"
