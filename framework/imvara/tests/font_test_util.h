/*
 * font_test_util.h -- helpers of the font tests: the installed font files,
 * a library and face guard, RGBA canvases and their ink boxes.
 */
#ifndef FONT_TEST_UTIL_H
#define FONT_TEST_UTIL_H

#include "imvara.h"
#include "imvara_test_util.h"

#include <string>
#include <vector>

constexpr const char *kRobotoDir = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";
constexpr const char *kSlabDir = "/usr/share/fonts/opentype/roboto/slab/";
constexpr const char *kCousineDir = "/usr/share/fonts/truetype/croscore/";

inline std::string robotoRegular()
{
    return std::string(kRobotoDir) + "Roboto-Regular.ttf";
}

/* A library and one face over a copy of the bytes. */
struct FontFixture {
    ImvFontLib *lib = ImvFontLib_create();
    ImvFont *font = nullptr;
    explicit FontFixture(const std::vector<uint8_t> &bytes, int32_t index = 0)
    {
        if (lib && !bytes.empty()) {
            font = ImvFont_create(lib, bytes.data(), (int32_t)bytes.size(), IMVFONT_COPY_DATA, index);
        }
    }
    ~FontFixture()
    {
        ImvFont_release(font);
        ImvFontLib_release(lib);
    }
};

/* A transparent RGBA canvas. */
struct Canvas {
    ImvaraBitmap *b;
    int32_t w, h;
    Canvas(int32_t width, int32_t height) : b(ImvaraBitmap_createRGBA()), w(width), h(height)
    {
        ImvaraBitmap_resize(b, w, h);
    }
    ~Canvas() { ImvaraBitmap_release(b); }
    /* All pixels, RGBA rows without padding. */
    std::vector<uint8_t> pixels() const
    {
        std::vector<uint8_t> out((size_t)w * h * 4);
        ImvaraBitmap_lock(b);
        auto *p = (const uint8_t *)ImvaraBitmap_getReadBuffer(b);
        int32_t pitch = ImvaraBitmap_getPitch(b);
        for (int32_t y = 0; y < h; y++) {
            memcpy(&out[(size_t)y * w * 4], p + (ptrdiff_t)y * pitch, (size_t)w * 4);
        }
        ImvaraBitmap_unlock(b);
        return out;
    }
};

/* Ink box of pixels whose alpha is non-zero, as PIL's getbbox: x0, y0, x1, y1
 * with the far edges exclusive; all 0 when there is no ink. */
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

inline Box inkBox(const std::vector<uint8_t> &px, int w, int h)
{
    Box b;
    bool any = false;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            if (px[((size_t)y * w + x) * 4 + 3]) {
                if (!any) {
                    b = {x, y, x + 1, y + 1};
                    any = true;
                }
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x + 1);
                b.y1 = std::max(b.y1, y + 1);
            }
        }
    }
    return b;
}

#endif
