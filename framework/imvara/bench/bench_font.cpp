// Text drawing and measuring: 10,000 lines of "The quick brown fox" at 12 pt
// into a 1024 x 1024 RGBA image, beside PIL's ImageDraw.text and getlength on
// the same TTF (timed inside Debian's python3 and reported as manual time),
// and beside FreeType called directly (the peer whose ratio is printed; our
// font engine rasterises with FreeType too). Ours keeps no glyph cache, so
// neither does the FreeType side: for every character of every line it
// loads the glyph (FT_LOAD_DEFAULT, 12 pixels, the built-in face's TTF
// file), renders it in the glyph slot, lays it out by advance and kerning
// and composites its coverage in black over the RGBA canvas; measuring
// loads each glyph (no rendering) and sums advances and kerning. Our layout
// goes by advances alone; this face has no kerning table (FT_HAS_KERNING is
// false), so the FreeType side's kerning adds nothing and both place every
// glyph alike. Both blend by straight-alpha OVER with truncating integer
// steps (the colour channels divided by the resulting alpha, as the image
// library's pixels are not premultiplied), the FreeType side in a plain
// per-pixel loop. The rounded shortcut "(d * (255 - a) + 127) / 255" on
// every channel is the premultiplied rule: other colours over anything
// but a cleared or opaque canvas, and here other alphas where lines
// overlap, so it is not the same work. Before timing, both sides draw one
// round of lines into cleared canvases and must give the same bytes.
#include "imvara.h"

#include "bench_ratio.h"
#include "peer_ratio.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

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
    for (auto _ : state) {
        for (int i = 0; i < kLines; i++) {
            ImvFont_drawText(s.canvas, s.lib, s.font, 12 * 64, 0, black, nullptr, (i * 37) % 900,
                             12 + (i * 13) % 1000, 0, 0, 0, 1, kText, 1, -1);
        }
    }
}

void oursMeasure(benchmark::State &state)
{
    Setup &s = setup();
    for (auto _ : state) {
        for (int i = 0; i < kLines; i++) {
            int32_t a = 0;
            ImvFont_measure(s.font, 12 * 64, kText, 1, -1, &a, nullptr, nullptr);
            benchmark::DoNotOptimize(a);
        }
    }
}

/* Seconds PIL takes for one round of the same work (-1 when python fails). */
double pilSeconds(const char *what)
{
    std::string code = std::string("import time\nfrom PIL import Image, ImageDraw, ImageFont\n"
                                   "f = ImageFont.truetype('") +
                       kFont +
                       "', 12, layout_engine=ImageFont.Layout.BASIC)\n"
                       "im = Image.new('RGBA', (1024, 1024)); d = ImageDraw.Draw(im)\n"
                       "t = time.perf_counter()\n"
                       "for i in range(" +
                       std::to_string(kLines) + "):\n";
    if (std::string(what) == "draw") {
        code += "    d.text(((i * 37) % 900, 12 + (i * 13) % 1000), '" + std::string(kText) +
                "', font=f, fill=(0, 0, 0, 255), anchor='ls')\n";
    } else {
        code += "    f.getlength('" + std::string(kText) + "')\n";
    }
    return peer_ratio::pythonSeconds(code);
}

void pil(benchmark::State &state, const char *what)
{
    peer_ratio::manualSeconds(
        state, [&] { return pilSeconds(what); }, "python3-pil did not answer");
}

/* A glyph as FreeType loaded (and rendered) it. */
struct CachedGlyph {
    unsigned index = 0;
    int left = 0, top = 0, width = 0, rows = 0, pitch = 0;
    long advance = 0; /* 26.6 */
    std::vector<uint8_t> coverage;
};

struct FreeTypeSide {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    CachedGlyph scratch;
    std::vector<uint8_t> canvas = std::vector<uint8_t>(1024 * 1024 * 4);
    bool ok = false;
    FreeTypeSide()
    {
        ok = FT_Init_FreeType(&lib) == 0 && FT_New_Face(lib, kFont, 0, &face) == 0 &&
             FT_Set_Pixel_Sizes(face, 0, 12) == 0;
    }
    /* Loads the glyph of c, rendered when asked; kept until the next call. */
    const CachedGlyph &glyph(char c, bool render)
    {
        CachedGlyph &g = scratch;
        g.index = FT_Get_Char_Index(face, (unsigned char)c);
        g.advance = 0;
        g.width = g.rows = 0;
        if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT) != 0) {
            return g;
        }
        g.advance = face->glyph->advance.x;
        if (render && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap &b = face->glyph->bitmap;
            g.left = face->glyph->bitmap_left;
            g.top = face->glyph->bitmap_top;
            g.width = (int)b.width;
            g.rows = (int)b.rows;
            g.pitch = b.pitch;
            g.coverage.assign(b.buffer,
                              b.buffer + (size_t)b.rows * (size_t)(b.pitch < 0 ? -b.pitch : b.pitch));
        }
        return g;
    }
    long kerning(unsigned left, unsigned right)
    {
        FT_Vector k{0, 0};
        if (left != 0 && FT_HAS_KERNING(face)) {
            FT_Get_Kerning(face, left, right, FT_KERNING_DEFAULT, &k);
        }
        return k.x;
    }
    /* Black straight-alpha source-over of one glyph's coverage at pen (x,
     * baseline y). */
    void blend(const CachedGlyph &g, int x, int y)
    {
        for (int r = 0; r < g.rows; r++) {
            int py = y - g.top + r;
            if (py < 0 || py >= 1024) {
                continue;
            }
            const uint8_t *cov = g.coverage.data() + (size_t)r * (size_t)g.pitch;
            for (int c = 0; c < g.width; c++) {
                int px = x + g.left + c;
                unsigned a = cov[c];
                if (a == 0 || px < 0 || px >= 1024) {
                    continue;
                }
                uint8_t *d = canvas.data() + ((size_t)py * 1024 + (size_t)px) * 4;
                unsigned t = d[3] * (255 - a) / 255, A = a + t;
                for (int k = 0; k < 3; k++) {
                    d[k] = (uint8_t)(d[k] * t / A);
                }
                d[3] = (uint8_t)A;
            }
        }
    }
};

FreeTypeSide &freetype()
{
    static FreeTypeSide side;
    return side;
}

/* The FreeType side's lines first to last into its canvas. */
void freetypeLines(FreeTypeSide &f, int lines)
{
    for (int i = 0; i < lines; i++) {
        long pen = (long)((i * 37) % 900) * 64;
        int baseline = 12 + (i * 13) % 1000;
        unsigned previous = 0;
        for (const char *p = kText; *p; p++) {
            const CachedGlyph &g = f.glyph(*p, true);
            pen += f.kerning(previous, g.index);
            f.blend(g, (int)((pen + 32) >> 6), baseline);
            pen += g.advance;
            previous = g.index;
        }
    }
}

/* Whether both sides draw the same bytes: one round of lines (which
 * overlap, so that partly covered pixels are drawn over) into cleared
 * canvases. */
bool sameBytes(FreeTypeSide &f)
{
    const int lines = kLines;
    const uint8_t black[4] = {0, 0, 0, 255};
    Setup &s = setup();
    ImvaraBitmap *ours = ImvaraBitmap_createRGBA();
    ImvaraBitmap_resize(ours, 1024, 1024);
    for (int i = 0; i < lines; i++) {
        ImvFont_drawText(ours, s.lib, s.font, 12 * 64, 0, black, nullptr, (i * 37) % 900,
                         12 + (i * 13) % 1000, 0, 0, 0, 1, kText, 1, -1);
    }
    std::vector<uint8_t> saved = f.canvas;
    std::fill(f.canvas.begin(), f.canvas.end(), 0);
    freetypeLines(f, lines);
    bool same = ImvaraBitmap_lock(ours) == 0;
    if (same) {
        auto *p = (const uint8_t *)ImvaraBitmap_getReadBuffer(ours);
        int32_t pitch = ImvaraBitmap_getPitch(ours);
        for (int y = 0; y < 1024 && same; y++) {
            same = memcmp(p + (ptrdiff_t)y * pitch, f.canvas.data() + (size_t)y * 4096, 4096) == 0;
        }
        ImvaraBitmap_unlock(ours);
    }
    ImvaraBitmap_release(ours);
    f.canvas = saved;
    return same;
}

void freetypeDraw(benchmark::State &state)
{
    FreeTypeSide &f = freetype();
    if (!f.ok) {
        state.SkipWithError("FreeType could not open the font");
        return;
    }
    static const bool same = sameBytes(f);
    if (!same) {
        state.SkipWithError("the FreeType side's pixels differ from ours");
        return;
    }
    for (auto _ : state) {
        freetypeLines(f, kLines);
    }
    benchmark::DoNotOptimize(f.canvas.data());
}

void freetypeMeasure(benchmark::State &state)
{
    FreeTypeSide &f = freetype();
    if (!f.ok) {
        state.SkipWithError("FreeType could not open the font");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kLines; i++) {
            long width = 0;
            unsigned previous = 0;
            for (const char *p = kText; *p; p++) {
                const CachedGlyph &g = f.glyph(*p, false);
                width += f.kerning(previous, g.index) + g.advance;
                previous = g.index;
            }
            benchmark::DoNotOptimize(width);
        }
    }
}

/* The rows compared with FreeType run seven repetitions each, interleaved
 * in random order, and their medians are compared: one run a side moved
 * the ratio by a sixth on a loaded machine. PIL's rows (a python process
 * per run) run once. */
void repeated(benchmark::internal::Benchmark *b)
{
    b->Repetitions(7)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(oursDraw)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK(freetypeDraw)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK(freetypeMeasure)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(pil, draw, "draw")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(oursMeasure)->Unit(benchmark::kMillisecond)->Apply(repeated);
BENCHMARK_CAPTURE(pil, measure, "measure")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

JOVBENCH_MAIN_WITH_RATIOS({"oursDraw", "freetypeDraw", 1.0}, {"oursMeasure", "freetypeMeasure", 1.0})
