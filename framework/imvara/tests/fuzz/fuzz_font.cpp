// libFuzzer target: font bytes as a face (measured and drawn) and as text in
// every encoding, and font names through the built-in resolution.
#include "imvara.h"

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* As text: NUL-terminated with room for the widest unit. */
    std::vector<uint8_t> text(data, data + size);
    text.resize(size + 8, 0);
    for (int encoding = 0; encoding <= 8; encoding++) {
        ImvFont_countChars(text.data(), encoding, -1);
    }
    std::string name((const char *)data, size);
    ImvFontLib_findBuiltin(name.c_str(), nullptr);

    static ImvFontLib *lib = ImvFontLib_create();
    static ImvaraBitmap *canvas = [] {
        ImvaraBitmap *b = ImvaraBitmap_createRGBA();
        ImvaraBitmap_resize(b, 64, 32);
        return b;
    }();
    ImvFont *font = ImvFont_create(lib, data, (int32_t)size, 0, 0);
    if (font) {
        int32_t a = 0, u = 0, d = 0, v = 0;
        ImvFont_measure(font, 640, "Ag\xC3\xA9", 1, -1, &a, &u, &d);
        ImvFont_getMetrics(font, 0, 0, &v);
        const uint8_t white[4] = {255, 255, 255, 255};
        ImvFont_drawText(canvas, lib, font, 640, 64, white, white, 2, 20, 0, 0, 0.3, 1.5, "Ag", 1, -1);
        ImvFont_release(font);
    }
    return 0;
}
