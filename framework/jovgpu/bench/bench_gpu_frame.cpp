/*
 * bench_gpu_frame.cpp -- one frame of a headless GL view (enter current,
 * clear, swap, leave, as the redraw does it) against the same GL calls in a
 * plain EGL pbuffer loop of the same size on the same display, with the
 * ratio printed.
 */
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <jovgpu.h>

#include <cstdlib>

namespace {

const int kWidth = 480, kHeight = 320;

void BM_HeadlessViewFrame(benchmark::State &state)
{
    unsetenv("DISPLAY");
    JovGPUApplication *app = JovGPUApplication_create();
    JovGPUApplication_open(app, "offscreen");
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUView *view = JovGPUWindow_createView(window, nullptr, nullptr);
    if (view == nullptr || JovGPUView_geometry(view, 0, 0, kWidth, kHeight) != 0 ||
        JovGPUView_getDriverEngine(view) != JOVGPU_ENGINE_OPENGL) {
        state.SkipWithError("no headless GL view");
    } else {
        JovGPUView_setClearColor(view, 0x336699FFu);
        for (auto _ : state) {
            JovGPUView_enterCurrent(view);
            JovGPUView_clear(view);
            JovGPUView_swapBuffers(view);
            JovGPUView_leaveCurrent(view);
        }
    }
    JovGPUView_release(view);
    JovGPUWindow_release(window);
    JovGPUApplication_terminate(app);
    JovGPUApplication_release(app);
}
BENCHMARK(BM_HeadlessViewFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainEGLFrame(benchmark::State &state)
{
    EGLDisplay display = JovGPU_findOffscreenDisplayEGL();
    EGLint major = 0, minor = 0;
    eglInitialize(display, &major, &minor);
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT_KHR,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    eglBindAPI(EGL_OPENGL_ES_API);
    if (!eglChooseConfig(display, configAttributes, &config, 1, &found) || found < 1) {
        state.SkipWithError("no pbuffer config");
        return;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    const EGLint size[] = {EGL_WIDTH, kWidth, EGL_HEIGHT, kHeight, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, size);
    if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE ||
        !eglMakeCurrent(display, surface, surface, context)) {
        state.SkipWithError("no pbuffer context");
        return;
    }
    /* Straight from the driver, past the engine's dispatch. */
    auto clearColor = reinterpret_cast<void (*)(float, float, float, float)>(eglGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(GLbitfield)>(eglGetProcAddress("glClear"));
    auto flush = reinterpret_cast<void (*)()>(eglGetProcAddress("glFlush"));
    for (auto _ : state) {
        clearColor(0.2f, 0.4f, 0.6f, 1.0f);
        clear(GL_COLOR_BUFFER_BIT);
        flush();
        eglSwapBuffers(display, surface);
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
}
BENCHMARK(BM_PlainEGLFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_HeadlessViewFrame", "BM_PlainEGLFrame", 1.5})
