// Text drawing and measuring: 10,000 lines of "The quick brown fox" at 12 pt
// into a 1024 x 1024 RGBA image, beside PIL's ImageDraw.text and getlength on
// the same TTF (timed inside Debian's python3 and reported as manual time).
#include "imvara.h"

#include <benchmark/benchmark.h>

#include "peer_ratio.h"

#include <stdio.h>
#include <string>

namespace {

constexpr int kLines = 10000;
constexpr const char *kText = "The quick brown fox";
constexpr const char *kFont = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";

struct Setup {
    ImvFontLib *lib = ImvFontLib_create();
    ImvFont *font = nullptr;
    ImvaraBitmap *canvas = ImvaraBitmap_createRGBA();
    Setup()
    {
        int32_t n = 0;
        const uint8_t *d = ImvFontLib_getDefaultFont(&n);
        font = ImvFont_create(lib, d, n, 0, 0);
        ImvaraBitmap_resize(canvas, 1024, 1024);
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void oursDraw(benchmark::State &state)
{
    Setup &s = setup();
    const uint8_t black[4] = {0, 0, 0, 255};
    for (auto _ : state)
        for (int i = 0; i < kLines; i++)
            ImvFont_drawText(s.canvas, s.lib, s.font, 12 * 64, 0, black, nullptr, (i * 37) % 900,
                             12 + (i * 13) % 1000, 0, 0, 0, 1, kText, 1, -1);
}

void oursMeasure(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state)
        for (int i = 0; i < kLines; i++) {
            int32_t a = 0;
            ImvFont_measure(s.font, 12 * 64, kText, 1, -1, &a, nullptr, nullptr);
            benchmark::DoNotOptimize(a);
        }
}

/* Seconds PIL takes for one round of the same work (-1 when python fails). */
double pilSeconds(const char *what)
{
    std::string code = std::string("import time\nfrom PIL import Image, ImageDraw, ImageFont\n"
                                   "f = ImageFont.truetype('") + kFont +
                       "', 12, layout_engine=ImageFont.Layout.BASIC)\n"
                       "im = Image.new('RGBA', (1024, 1024)); d = ImageDraw.Draw(im)\n"
                       "t = time.perf_counter()\n"
                       "for i in range(" + std::to_string(kLines) + "):\n";
    if (std::string(what) == "draw")
        code += "    d.text(((i * 37) % 900, 12 + (i * 13) % 1000), '" + std::string(kText) +
                "', font=f, fill=(0, 0, 0, 255), anchor='ls')\n";
    else
        code += "    f.getlength('" + std::string(kText) + "')\n";
    return peer_ratio::pythonSeconds(code);
}

void pil(benchmark::State &state, const char *what)
{
    peer_ratio::manualSeconds(state, [&] { return pilSeconds(what); }, "python3-pil did not answer");
}

} // namespace

BENCHMARK(oursDraw)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pil, draw, "draw")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(oursMeasure)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(pil, measure, "measure")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
