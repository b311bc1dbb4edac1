/*
 * bench_gpu_frame.cpp -- one frame of a headless GL view against the same
 * GL work in a plain EGL pbuffer loop of the same size on the same display,
 * with the ratios printed:
 *   - the frame as the application runs it: `JovGPUApplication_runonce`
 *     with the view refreshing every frame (its redraw clears, its swap
 *     flushes);
 *   - the frame as a caller draws it by hand: enter current, clear, swap,
 *     leave.
 * The peer's context is made like the view's: the same client API (desktop
 * GL through EGL_OPENGL_API, or GLES), the same version and profile and the
 * same EGL config, read from the view's own context; it clears, flushes and
 * swaps its pbuffer, calling the driver straight, past the engine's dispatch.
 */
#include <benchmark/benchmark.h>

#include "bench_ratio.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <jovgpu.h>

#include <cstdlib>

#ifndef GL_CONTEXT_PROFILE_MASK
#define GL_CONTEXT_PROFILE_MASK 0x9126
#define GL_CONTEXT_CORE_PROFILE_BIT 0x00000001
#endif
#ifndef GL_MAJOR_VERSION
#define GL_MAJOR_VERSION 0x821B
#define GL_MINOR_VERSION 0x821C
#endif

namespace {

const int kWidth = 480, kHeight = 320;

/* What the peer copies from the view's context. */
struct ContextShape {
    bool known = false;
    EGLint api = EGL_OPENGL_API; /* EGL_OPENGL_API or EGL_OPENGL_ES_API */
    EGLint configId = 0;
    GLint major = 0, minor = 0;
    bool core = false;
};
ContextShape shape;

/* A headless application with one GL view of kWidth x kHeight. */
struct HeadlessView {
    JovGPUApplication *app = nullptr;
    JovGPUWindow *window = nullptr;
    JovGPUView *view = nullptr;

    HeadlessView()
    {
        unsetenv("DISPLAY");
        app = JovGPUApplication_create();
        JovGPUApplication_open(app, "offscreen");
        window = JovGPUApplication_createWindow(app, nullptr, nullptr);
        view = JovGPUWindow_createView(window, nullptr, nullptr);
        if (view != nullptr && (JovGPUView_geometry(view, 0, 0, kWidth, kHeight) != 0 ||
                                JovGPUView_getDriverEngine(view) != JOVGPU_ENGINE_OPENGL)) {
            JovGPUView_release(view);
            view = nullptr;
        }
        if (view != nullptr) {
            JovGPUView_setClearColor(view, 0x336699FFu);
            JovGPUWindow_map(window);
            JovGPUView_map(view);
            readShape();
        }
    }
    ~HeadlessView()
    {
        JovGPUView_release(view);
        JovGPUWindow_release(window);
        JovGPUApplication_terminate(app);
        JovGPUApplication_release(app);
    }

    void readShape()
    {
        if (shape.known || JovGPUView_enterCurrent(view) != 0) {
            return;
        }
        JovGPUContext *context = JovGPUView_getContext(view);
        EGLDisplay display = JovGPUContext_getEGLDisplay(context);
        EGLContext egl = JovGPUContext_getEGLContext(context);
        EGLint type = 0;
        eglQueryContext(display, egl, EGL_CONTEXT_CLIENT_TYPE, &type);
        eglQueryContext(display, egl, EGL_CONFIG_ID, &shape.configId);
        shape.api = type;
        auto getIntegerv = reinterpret_cast<void (*)(GLenum, GLint *)>(eglGetProcAddress("glGetIntegerv"));
        getIntegerv(GL_MAJOR_VERSION, &shape.major);
        getIntegerv(GL_MINOR_VERSION, &shape.minor);
        shape.core = JovGPUView_isCoreProfile(view) != 0;
        shape.known = true;
        JovGPUView_leaveCurrent(view);
    }
};

void BM_HeadlessViewRunonce(benchmark::State &state)
{
    HeadlessView headless;
    if (headless.view == nullptr) {
        state.SkipWithError("no headless GL view");
        return;
    }
    JovGPUView_setRefresh(headless.view, 1);
    JovGPUApplication_runonce(headless.app);
    for (auto _ : state) {
        JovGPUApplication_runonce(headless.app);
    }
}
BENCHMARK(BM_HeadlessViewRunonce)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

void BM_HeadlessViewFrame(benchmark::State &state)
{
    HeadlessView headless;
    if (headless.view == nullptr) {
        state.SkipWithError("no headless GL view");
        return;
    }
    JovGPUView *view = headless.view;
    for (auto _ : state) {
        JovGPUView_enterCurrent(view);
        JovGPUView_clear(view);
        JovGPUView_swapBuffers(view);
        JovGPUView_leaveCurrent(view);
    }
}
BENCHMARK(BM_HeadlessViewFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

void BM_PlainEGLFrame(benchmark::State &state)
{
    if (!shape.known) {
        HeadlessView headless; /* reads the view's context shape */
    }
    if (!shape.known) {
        state.SkipWithError("no headless GL view to copy");
        return;
    }
    EGLDisplay display = JovGPU_findOffscreenDisplayEGL();
    EGLint major = 0, minor = 0;
    eglInitialize(display, &major, &minor);
    const EGLint configAttributes[] = {EGL_CONFIG_ID, shape.configId, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &found) || found < 1) {
        state.SkipWithError("no pbuffer config");
        return;
    }
    eglBindAPI(static_cast<EGLenum>(shape.api));
    EGLint contextAttributes[8] = {EGL_CONTEXT_MAJOR_VERSION, shape.major, EGL_CONTEXT_MINOR_VERSION, shape.minor,
                                   EGL_NONE, EGL_NONE, EGL_NONE, EGL_NONE};
    if (shape.api == EGL_OPENGL_API) {
        contextAttributes[4] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
        contextAttributes[5] =
            shape.core ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
    }
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    const EGLint size[] = {EGL_WIDTH, kWidth, EGL_HEIGHT, kHeight, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, size);
    if (context == EGL_NO_CONTEXT || surface == EGL_NO_SURFACE ||
        !eglMakeCurrent(display, surface, surface, context)) {
        state.SkipWithError("no pbuffer context");
        return;
    }
    auto clearColor = reinterpret_cast<void (*)(float, float, float, float)>(eglGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(GLbitfield)>(eglGetProcAddress("glClear"));
    auto flush = reinterpret_cast<void (*)()>(eglGetProcAddress("glFlush"));
    auto getIntegerv = reinterpret_cast<void (*)(GLenum, GLint *)>(eglGetProcAddress("glGetIntegerv"));
    GLint gotMajor = 0, gotMinor = 0, profile = 0;
    getIntegerv(GL_MAJOR_VERSION, &gotMajor);
    getIntegerv(GL_MINOR_VERSION, &gotMinor);
    if (shape.api == EGL_OPENGL_API && gotMajor * 10 + gotMinor >= 32) {
        getIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    }
    if (gotMajor != shape.major || gotMinor != shape.minor ||
        (shape.api == EGL_OPENGL_API && gotMajor * 10 + gotMinor >= 32 &&
         ((profile & GL_CONTEXT_CORE_PROFILE_BIT) != 0) != shape.core)) {
        state.SkipWithError("the pbuffer context differs from the view's");
    } else {
        state.SetLabel(std::string(shape.api == EGL_OPENGL_API ? "GL " : "GLES ") + std::to_string(gotMajor) + "." +
                       std::to_string(gotMinor) + (shape.core ? " core" : ""));
        for (auto _ : state) {
            clearColor(0.2f, 0.4f, 0.6f, 1.0f);
            clear(GL_COLOR_BUFFER_BIT);
            flush();
            eglSwapBuffers(display, surface);
        }
    }
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(display, surface);
    eglDestroyContext(display, context);
}
BENCHMARK(BM_PlainEGLFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5);

} // namespace

JOVBENCH_MAIN_WITH_RATIOS({"BM_HeadlessViewRunonce", "BM_PlainEGLFrame", 1.5},
                          {"BM_HeadlessViewFrame", "BM_PlainEGLFrame", 1.5})
