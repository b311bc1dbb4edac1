/*
 * bench_scene_vg.cpp -- the vector kit against cairo: frames of 1,000
 * random filled and stroked paths (polylines, cubic curves, circles) at
 * 800 x 600, drawn by JovGPUVG on llvmpipe (an offscreen GL ES context
 * with a framebuffer object, glFinish per frame) and by cairo into an
 * image surface; and the kit's tessellation alone (paths to vertices, no
 * GL), reported as paths per second.
 */
#include <benchmark/benchmark.h>

#include <jovgpu.h>
#include <scene/vg.h>

#include "vgkit.h"

// glext.h declares the framebuffer and renderbuffer functions used below only when this macro is
// set before it is included.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <cairo.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kWidth = 800, kHeight = 600, kPaths = 1000;

// The twelve floats of p are read by kind: six points for a polyline; a start point, a cubic's
// three points and a quadratic's two for the closed shape; centre x, centre y and radius for a
// circle.
struct RandomPath {
    int kind;          /* 0 polyline (stroked), 1 closed cubic shape (filled and stroked), 2 circle (filled) */
    float p[12];
    float width;
    float fill[4], stroke[4];
};

// Built on the first call and shared by the benchmarks afterwards. The fixed seed gives the kit
// and cairo the same paths in the same order.
const std::vector<RandomPath> &paths()
{
    static std::vector<RandomPath> all = [] {
        std::mt19937 rng(12345);
        std::uniform_real_distribution<float> x(0, kWidth), y(0, kHeight), c(0, 1), w(1, 6), r(5, 60);
        std::vector<RandomPath> out(kPaths);
        for (int i = 0; i < kPaths; i++) {
            RandomPath &p = out[static_cast<size_t>(i)];
            // The kinds take turns, so expensive and cheap paths are mixed evenly: of 1,000 paths
            // 334 are polylines, 333 closed shapes and 333 circles.
            p.kind = i % 3;
            for (int k = 0; k < 12; k += 2) {
                p.p[k] = x(rng);
                p.p[k + 1] = y(rng);
            }
            // Replaces the x drawn in the loop above. A circle reads it as its radius; the other
            // kinds read it as the x of their second point, which therefore lies between 5 and 60.
            p.p[2] = r(rng);
            p.width = w(rng);
            for (int k = 0; k < 4; k++) {
                p.fill[k] = c(rng);
                p.stroke[k] = c(rng);
            }
            // Maps the random alpha to the upper half, so 0.4 becomes 0.7, and gives fill and
            // stroke the same value; the stroke alpha drawn above is dropped.
            p.fill[3] = p.stroke[3] = 0.5f + 0.5f * p.fill[3];
        }
        return out;
    }();
    return all;
}

// Needs a frame already open on ctx. It must issue the same shapes, colours and order as
// drawCairo, or the two frame rates no longer compare.
void drawKit(VgkContext *ctx)
{
    for (const RandomPath &p : paths()) {
        vgkBeginPath(ctx);
        if (p.kind == 2) {
            vgkCircle(ctx, p.p[0], p.p[1], p.p[2]);
            vgkFillColor(ctx, vgkRGBAf(p.fill[0], p.fill[1], p.fill[2], p.fill[3]));
            vgkFill(ctx);
            continue;
        }
        vgkMoveTo(ctx, p.p[0], p.p[1]);
        if (p.kind == 0) {
            for (int k = 2; k < 12; k += 2) {
                vgkLineTo(ctx, p.p[k], p.p[k + 1]);
            }
        } else {
            // The quadratic starts where the cubic ended, at (p[6], p[7]). The path is still
            // current after the fill, so the stroke below outlines the same shape.
            vgkBezierTo(ctx, p.p[2], p.p[3], p.p[4], p.p[5], p.p[6], p.p[7]);
            vgkQuadTo(ctx, p.p[8], p.p[9], p.p[10], p.p[11]);
            vgkClosePath(ctx);
            vgkFillColor(ctx, vgkRGBAf(p.fill[0], p.fill[1], p.fill[2], p.fill[3]));
            vgkFill(ctx);
        }
        vgkStrokeWidth(ctx, p.width);
        vgkStrokeColor(ctx, vgkRGBAf(p.stroke[0], p.stroke[1], p.stroke[2], p.stroke[3]));
        vgkStroke(ctx);
    }
}

void drawCairo(cairo_t *cr)
{
    for (const RandomPath &p : paths()) {
        cairo_new_path(cr);
        if (p.kind == 2) {
            // The new path has no current point, so the arc starts without a line leading to it.
            cairo_arc(cr, p.p[0], p.p[1], p.p[2], 0, 2 * M_PI);
            cairo_set_source_rgba(cr, p.fill[0], p.fill[1], p.fill[2], p.fill[3]);
            cairo_fill(cr);
            continue;
        }
        cairo_move_to(cr, p.p[0], p.p[1]);
        if (p.kind == 0) {
            for (int k = 2; k < 12; k += 2) {
                cairo_line_to(cr, p.p[k], p.p[k + 1]);
            }
        } else {
            cairo_curve_to(cr, p.p[2], p.p[3], p.p[4], p.p[5], p.p[6], p.p[7]);
            double x0 = p.p[6], y0 = p.p[7];
            // Cairo has no quadratic curve, so this raises it to the identical cubic: each control
            // point lies two thirds of the way from an end to the quadratic's control. With x
            // going from 0 to 90 and control 30, the cubic's controls are 20 and 50.
            cairo_curve_to(cr, x0 + 2.0 / 3 * (p.p[8] - x0), y0 + 2.0 / 3 * (p.p[9] - y0),
                           p.p[10] + 2.0 / 3 * (p.p[8] - p.p[10]), p.p[11] + 2.0 / 3 * (p.p[9] - p.p[11]), p.p[10],
                           p.p[11]);
            cairo_close_path(cr);
            cairo_set_source_rgba(cr, p.fill[0], p.fill[1], p.fill[2], p.fill[3]);
            // A plain cairo_fill would clear the path and leave the stroke below with nothing to
            // draw.
            cairo_fill_preserve(cr);
        }
        cairo_set_line_width(cr, p.width);
        cairo_set_source_rgba(cr, p.stroke[0], p.stroke[1], p.stroke[2], p.stroke[3]);
        cairo_stroke(cr);
    }
}

/* A renderer that keeps nothing: the kit's own work alone. */
VgkContext *nullKit()
{
    VgkParams params{};
    params.edgeAntiAlias = 1;
    params.renderCreate = [](void *) { return 1; };
    params.renderCreateTexture = [](void *, int, int, int, int, const unsigned char *) { return 1; };
    params.renderDeleteTexture = [](void *, int) { return 1; };
    params.renderUpdateTexture = [](void *, int, int, int, int, int, const unsigned char *) { return 1; };
    params.renderGetTextureSize = [](void *, int, int *, int *) { return 0; };
    params.renderViewport = [](void *, float, float, float) {};
    params.renderCancel = [](void *) {};
    params.renderFlush = [](void *) {};
    // Fills, strokes and triangles arrive here as finished geometry and are dropped, so the
    // measured time ends at the hand-over.
    params.renderFill = [](void *, VgkPaint *, VgkCompositeOpState, VgkScissor *, float, const float *,
                           const VgkPath *, int) {};
    params.renderStroke = [](void *, VgkPaint *, VgkCompositeOpState, VgkScissor *, float, float, const VgkPath *,
                             int) {};
    params.renderTriangles = [](void *, VgkPaint *, VgkCompositeOpState, VgkScissor *, const VgkVertex *, int,
                                float) {};
    params.renderDelete = [](void *) {};
    return vgkCreateInternal(&params);
}

void BM_KitTessellation(benchmark::State &state)
{
    VgkContext *ctx = nullKit();
    for (auto _ : state) {
        vgkBeginFrame(ctx, kWidth, kHeight, 1);
        drawKit(ctx);
        vgkEndFrame(ctx);
    }
    state.SetItemsProcessed(state.iterations() * kPaths);
    // A rate counter is divided by the elapsed time: 20 iterations make 20,000 paths, which over
    // 0.1 s reports 200,000 per second.
    state.counters["paths_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kPaths), benchmark::Counter::kIsRate);
    vgkDeleteInternal(ctx);
}
BENCHMARK(BM_KitTessellation)->Unit(benchmark::kMillisecond);

void BM_KitFrameLlvmpipe(benchmark::State &state)
{
    // Comes first because the GL calls and the renderer below work on the current context.
    JovGPUContext *context = JovGPUContext_createEGLOffscreen(nullptr);
    if (context == nullptr) {
        state.SkipWithError("no offscreen GL context");
        return;
    }
    GLuint fbo, color, stencil;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glGenRenderbuffers(1, &stencil);
    glBindRenderbuffer(GL_RENDERBUFFER, stencil);
    // A packed format, though only its stencil part is attached; the clear in the loop therefore
    // names colour and stencil but not depth.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, stencil);
    glViewport(0, 0, kWidth, kHeight);
    JovGPUVG *vg = JovGPUVG_create();
    /* One frame first: llvmpipe compiles a shader variant for each new
     * combination of blend and stencil state on first use. */
    JovGPUVG_beginFrame(vg, kWidth, kHeight, 1);
    drawKit(JovGPUVG_getNVGContext(vg));
    JovGPUVG_endFrame(vg);
    // Waits for the warm-up frame, so none of its rendering spills into the first timed one.
    glFinish();
    for (auto _ : state) {
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        JovGPUVG_beginFrame(vg, kWidth, kHeight, 1);
        drawKit(JovGPUVG_getNVGContext(vg));
        JovGPUVG_endFrame(vg);
        // GL may queue commands and return early; without this wait the loop would time submission
        // instead of drawing.
        glFinish();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The renderer goes first, while its GL context is still current, and the context last, after
    // the objects that live in it.
    JovGPUVG_release(vg);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &color);
    glDeleteRenderbuffers(1, &stencil);
    JovGPUContext_release(context);
}
// Wall-clock time, because llvmpipe rasterises on worker threads whose work the calling thread's
// CPU time would miss.
BENCHMARK(BM_KitFrameLlvmpipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CairoFrame(benchmark::State &state)
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t *cr = cairo_create(surface);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    for (auto _ : state) {
        // Set again for each frame because drawCairo leaves the last path's colour as the source.
        // Opaque white covers the previous frame, like the clear on the GL side.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        drawCairo(cr);
        cairo_surface_flush(surface);
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
