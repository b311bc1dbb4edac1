/*
 * pixelimage.cpp -- the RGBA pixel image used for window icons and the
 * procedural hexagon icon every application gets by default. Rows run top
 * to bottom; nothing here flips them.
 */
#include "jovgpu/pixelimage.h"
#include "gpuguard.h"

#include <jovsal/mem.h>

#include <cstdlib>
#include <new>

// Holds an image of four bytes per pixel in one block, and can paint a shaded hexagon into it
// using integer arithmetic alone. An image comes from create, is filled through its pixel pointer
// or by drawDefaultIcon, and goes back through free, which releases the pixels with the record. An
// empty image has zero sizes and null pixels.
struct JovGPUPixelImage {
    int width;
    int height;
    int stride;
    uint8_t *pixels;
};

// A width or height of zero or less gives a valid empty image, not null; null means that memory
// ran out or a row is too long. The guard frees the record on the early returns, and take() hands
// it to the caller.
JovGPUPixelImage *JovGPUPixelImage_create(int width, int height)
{
    jovgpu::Owned<JovGPUPixelImage, JovGPUPixelImage_free> made(
        jovgpu::allocZeroed<JovGPUPixelImage>(1));
    JovGPUPixelImage *image = made.get();
    if (image == nullptr || width <= 0 || height <= 0) {
        return made.take();
    }
    size_t stride = static_cast<size_t>(width) * 4;
    // The stride is kept in an int, so the widest row is 536870911 pixels, or 2147483644 bytes.
    if (stride > 0x7FFFFFFF) {
        return nullptr;
    }
    image->pixels = static_cast<uint8_t *>(JovMem_calloc(static_cast<size_t>(height), stride));
    if (image->pixels == nullptr) {
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->stride = static_cast<int>(stride);
    return made.take();
}

int JovGPUPixelImage_free(JovGPUPixelImage *image)
{
    if (image != nullptr) {
        JovMem_free(image->pixels);
        JovMem_free(image);
    }
    return 0;
}

int JovGPUPixelImage_getWidth(JovGPUPixelImage *image) { return image ? image->width : 0; }
int JovGPUPixelImage_getHeight(JovGPUPixelImage *image) { return image ? image->height : 0; }
int JovGPUPixelImage_getStride(JovGPUPixelImage *image) { return image ? image->stride : 0; }
uint8_t *JovGPUPixelImage_getPixels(JovGPUPixelImage *image) { return image ? image->pixels : nullptr; }

int JovGPUPixelImage_drawDefaultIcon(JovGPUPixelImage *image)
{
    if (image == nullptr) {
        return -1;
    }
    int w = image->width;
    int h = image->height;
    // Tested before the pixels, because an empty image has none and still counts as success.
    if (w <= 0 || h <= 0) {
        return 0;
    }
    if (image->pixels == nullptr) {
        return -1;
    }
    int hw = w >> 1;
    int hh = h >> 1;
    int m = (w < h ? w : h) >> 1;
    int d = m * 90;
    int R = 1, G = 0;
    unsigned E = 0, F = 0;
    // R is the hexagon's radius, 90% of half the shorter side, and G is half of it. E and F are
    // the squares of R/3 and 2R/3, the bounds of the inner ring. A 64 x 64 image gives d = 2880, R
    // = 28, G = 14, E = 87 and F = 348. With a shorter side below 4 the defaults stay, and just
    // the centre pixel is painted.
    if (d > 99) {
        R = d / 100;
        G = R >> 1;
        E = static_cast<unsigned>(R * R) / 9u;
        F = static_cast<unsigned>(4 * R * R) / 9u;
    }
    uint8_t *row = image->pixels;
    for (int i = -hh; i <= h - hh - 1; ++i, row += image->stride) {
        uint8_t *p = row;
        for (int k = -hw; k <= w - hw - 1; ++k, p += 4) {
            int a = std::abs(i);
            int b = std::abs(k);
            unsigned o = static_cast<unsigned>(i * i + k * k);
            // Rows nearer the centre than G have full width; beyond that each row loses two pixels
            // per side, ending in a point at top and bottom. With R = 28, row a = 20 keeps b < 28
            // - 2 * 6 = 16.
            bool inside = a < G ? b < R : 2 * (a - G) + b < R;
            bool lit = k < -2 * i;
            bool steep = (b >> 1) < a;
            uint8_t r, g, bl, al = 255;
            if (!inside) {
                r = g = bl = 255;
                al = 0;
            } else if (E <= o && o < F) {
                if (lit) {
                    r = g = 168, bl = 231;
                } else if (steep) {
                    r = g = 128, bl = 191;
                } else {
                    r = g = 128, bl = 207;
                }
            } else {
                if (lit) {
                    r = g = 128, bl = 208;
                } else if (steep) {
                    r = g = 48, bl = 128;
                } else {
                    r = g = 48, bl = 160;
                }
            }
            p[0] = r;
            p[1] = g;
            p[2] = bl;
            p[3] = al;
        }
    }
    return 0;
}
