/*
 * bench_gpu_dispatch.cpp -- the GL dispatch path on one llvmpipe context:
 * glIsEnabled through the engine's dispatch function against a raw
 * eglGetProcAddress pointer, and the first and repeated make-current of a
 * context (the first one loads the 3,287-entry table).
 */
#include "bench_ratio.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <jovgpu.h>

namespace {

struct Offscreen {
    JovGPUContext *context = JovGPUContext_createEGLOffscreen(nullptr);
    ~Offscreen() { JovGPUContext_release(context); }
};

void BM_DispatchIsEnabled(benchmark::State &state)
{
    Offscreen gl;
    for (auto _ : state) {
        benchmark::DoNotOptimize(glIsEnabled(GL_BLEND));
    }
}
/* The call rows are medians of 15 repetitions of 0.05 s, interleaved with
 * each other (bench_ratio.h's main asks for random interleaving): a single
 * run of each let the load of the shared machine fall on one side only. */
BENCHMARK(BM_DispatchIsEnabled)->Repetitions(15)->MinTime(0.05)->ReportAggregatesOnly(true);

void BM_RawPointerIsEnabled(benchmark::State &state)
{
    Offscreen gl;
    auto raw = reinterpret_cast<GLboolean (*)(GLenum)>(eglGetProcAddress("glIsEnabled"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw(GL_BLEND));
    }
}
BENCHMARK(BM_RawPointerIsEnabled)->Repetitions(15)->MinTime(0.05)->ReportAggregatesOnly(true);

void BM_FirstMakeCurrent(benchmark::State &state)
{
    EGLDisplay display = JovGPU_findOffscreenDisplayEGL();
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    eglBindAPI(EGL_OPENGL_ES_API);
    for (auto _ : state) {
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
}
BENCHMARK(BM_FirstMakeCurrent)->Unit(benchmark::kMillisecond);

void BM_RepeatMakeCurrent(benchmark::State &state)
{
    EGLDisplay display = JovGPU_findOffscreenDisplayEGL();
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    eglBindAPI(EGL_OPENGL_ES_API);
    EGLContext a = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    EGLContext b = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    for (auto _ : state) {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, a);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, b);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, a);
    eglDestroyContext(display, b);
}
BENCHMARK(BM_RepeatMakeCurrent)->Unit(benchmark::kMicrosecond);

} // namespace

/* The make-current rows have no peer here and print no ratio. */
JOVBENCH_MAIN_WITH_RATIOS({"BM_DispatchIsEnabled", "BM_RawPointerIsEnabled", 1.0})
