// Fuzzes the SVG loader and the rasteriser: any bytes are loaded, and a
// loaded picture is rendered small (with and without a rotation).
#include "jovsvg/svg.h"

#include <stddef.h>
#include <stdint.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    JovSVG *d = JovSVG_create();
    if (d && JovSVG_loadData(d, data, (int32_t)size) == 0) {
        float w = JovSVG_getWidth(d), h = JovSVG_getHeight(d);
        if (!(w > 0))
            w = 1;
        if (!(h > 0))
            h = 1;
        JovSVG_rasterize(d, nullptr, nullptr, 0, 0, w, h, 0, 32, 32);
        JovSVG_rasterize(d, nullptr, nullptr, 0, 0, w, h, 33, 17, 9);
    }
    JovSVG_release(d);
    return 0;
}
