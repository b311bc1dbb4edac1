/*
 * bench_scene_glyph.cpp -- GPU text against its peers, on a headless GL
 * context (Mesa llvmpipe): preparing the 191 printable Latin-1 glyphs
 * (load, distance field, atlas upload) against FreeType rendering the
 * same glyphs as distance fields in a plain loop, and drawing 10,000
 * glyphs per 1920 x 1080 frame against cairo drawing the same text with
 * the same font into an image surface.
 */
#include <benchmark/benchmark.h>

#include <scene/glyph.h>

// Must come before glext.h, which declares prototypes such as glGenFramebuffers only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cairo-ft.h>
#include <cairo.h>

#include <jovgpu.h>
#include <jovsal/log.h>

#include FT_MODULE_H

#include <cstdlib>
#include <string>
#include <vector>

namespace {

/* The printable Latin-1 characters: 0x20-0x7E and 0xA0-0xFF. */
std::vector<unsigned> latin1()
{
    // 95 codes up to 0x7E plus 96 from 0xA0 make the 191 glyphs; the gap between them holds
    // control characters.
    std::vector<unsigned> codes;
    for (unsigned c = 0x20; c <= 0xFF; ++c) {
        if (c <= 0x7E || c >= 0xA0) {
            codes.push_back(c);
        }
    }
    return codes;
}

/* One headless GL context for the whole program, current on this thread. */
struct Context {
    JovGPUApplication *app = nullptr;
    JovGPUView *view = nullptr;
    Context()
    {
        // Removed before the application is created, so that opening it cannot pick up an X
        // display from the environment.
        unsetenv("DISPLAY");
        JovLog_setPriority(JOVLOG_ERROR);
        app = JovGPUApplication_create();
        JovGPUApplication_open(app, "offscreen");
        JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
        view = JovGPUWindow_createView(window, nullptr, nullptr);
        // Entered and not left again: the GL calls in the benchmarks rely on this context staying
        // current on the thread.
        JovGPUView_enterCurrent(view);
    }
};

Context &context()
{
    // Built on the first call, so a GPU benchmark must call context() before its first GL call;
    // the FreeType and cairo peers do without it.
    static Context c;
    return c;
}

/* 10,000 glyphs of running text in 100 lines (spaces included). */
std::string pageText()
{
    // The phrase has 75 characters and each row starts 7 further on, so row 1 begins at "of black"
    // and row 11, at 77 modulo 75, at "hinx". The minus 1 keeps the terminating NUL out of the
    // text.
    static const char kWords[] = "Sphinx of black quartz judge my vow while five boxing wizards jump quickly ";
    std::string line, page;
    for (int row = 0; row < 100; ++row) {
        line.clear();
        for (size_t i = 0; line.size() < 100; ++i) {
            line += kWords[(i + static_cast<size_t>(row) * 7) % (sizeof kWords - 1)];
        }
        // The last row gets its newline too; the cairo benchmark splits at newlines and would lose
        // a row without one.
        page += line;
        page += '\n';
    }
    return page;
}

void BM_GlyphPrepareLatin1(benchmark::State &state)
{
    context();
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    size_t size = 0;
    const unsigned char *bytes = JovFT_builtinFont("sans", &size);
    Jstream *stream = Jstream_createMemory(bytes, size);
    FT_Face face = JovFT_openFace(library, stream, 0);
    const std::vector<unsigned> codes = latin1();
    for (auto _ : state) {
        // A fresh atlas and cache per round, made outside the timing: the
        // measure is the glyphs' preparation, not the texture's allocation.
        state.PauseTiming();
        JovGPUGlyphAtlas *atlas = JovGPUGlyphAtlas_create(2048, 1024, 64, 8);
        JovGPUGlyphFont *font = JovGPUGlyphFont_create(face, atlas);
        // Waits for the GL work of creating the atlas, which would otherwise spill into the timed
        // part.
        glFinish();
        state.ResumeTiming();
        JovGPUGlyphRecord record;
        for (unsigned c : codes) {
            // The record is not read; the call is made for the work it causes. The codes are
            // distinct and the font is new in each round.
            JovGPUGlyphFont_getGlyph(font, FT_Get_Char_Index(face, c), &record);
        }
        // Stays inside the timing so that the uploads are finished, not merely queued, when the
        // clock stops.
        glFinish();
        state.PauseTiming();
        JovGPUGlyphFont_release(font);
        JovGPUGlyphAtlas_release(atlas);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
    // The face reads from the stream and belongs to the library, so it goes first.
    FT_Done_Face(face);
    Jstream_release(stream);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_GlyphPrepareLatin1)->Unit(benchmark::kMillisecond);

void BM_FreeTypeSdfLatin1(benchmark::State &state)
{
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    // Spread and pixel size come from the glyph header's constants, which ties this peer's
    // settings to the GPU side's. The property has to be set before the first glyph is rendered.
    FT_Int spread = JOVGPU_GLYPH_SDF_SPREAD;
    FT_Property_Set(library, "sdf", "spread", &spread);
    size_t size = 0;
    const unsigned char *bytes = JovFT_builtinFont("sans", &size);
    FT_Face face = nullptr;
    FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size), 0, &face);
    FT_Set_Pixel_Sizes(face, 0, JOVGPU_GLYPH_SDF_PIXELS);
    const std::vector<unsigned> codes = latin1();
    for (auto _ : state) {
        for (unsigned c : codes) {
            // Without embedded bitmaps the slot holds an outline, which the "sdf" renderer
            // configured above handles; a bitmap would go to a different renderer.
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeSdfLatin1)->Unit(benchmark::kMillisecond);

constexpr int kWidth = 1920, kHeight = 1080;

void BM_GlyphDraw10000(benchmark::State &state)
{
    context();
    // Drawing goes to an offscreen buffer of the full frame size, so the size of the context's own
    // view does not matter.
    GLuint fbo = 0, color = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glViewport(0, 0, kWidth, kHeight);
    JovGPUGlyph *renderer = JovGPUGlyph_create();
    JovGPUGlyph_setText(renderer, nullptr, 0);
    // The text is set once before the loop, so a timed frame consists of clear, draw and finish.
    JovGPUGlyph_setText(renderer, pageText().c_str(), 1);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        JovGPUGlyph_useProgram(renderer);
        JovGPUGlyph_draw(renderer);
        glFinish();
    }
    // A rate counter is divided by the elapsed time: 300 frames in 2 s show as 150. UseRealTime
    // makes that wall-clock time, which includes work done on the GL driver's own threads.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    JovGPUGlyph_release(renderer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &color);
}
BENCHMARK(BM_GlyphDraw10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CairoDraw10000(benchmark::State &state)
{
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    size_t size = 0;
    const unsigned char *bytes = JovFT_builtinFont("sans", &size);
    FT_Face face = nullptr;
    FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size), 0, &face);
    // The cairo face refers to the FreeType face without owning it, so the FreeType face must
    // outlive it; the teardown below keeps that order.
    cairo_font_face_t *fontFace = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t *cr = cairo_create(surface);
    cairo_set_font_face(cr, fontFace);
    // The same fit as the GPU renderer: 100 lines of one em in 90 % of the height.
    const double em = 0.9 * kHeight / 100.0;
    cairo_set_font_size(cr, em);
    std::vector<std::string> lines;
    std::string page = pageText();
    // cairo_show_text() does not break lines, so the page is split beforehand, outside the timing.
    // The search ends after the final newline, which adds no empty line.
    for (size_t start = 0, end; (end = page.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(page.substr(start, end - start));
    }
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
        for (size_t i = 0; i < lines.size(); ++i) {
            // cairo places text by its baseline. With an em of 9.72 pixels the first baseline is
            // at 54 + 9.72 = 63.72 and the last at 1026, with x at 96.
            cairo_move_to(cr, 0.05 * kWidth, 0.05 * kHeight + em * static_cast<double>(i + 1));
            cairo_show_text(cr, lines[i].c_str());
        }
        cairo_surface_flush(surface);
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(fontFace);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_CairoDraw10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
