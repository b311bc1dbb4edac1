/*
 * headless.cpp -- the back-end for machines without a display (opener
 * place 4, system HEADLESS): windows without native ids, GL views on EGL
 * pbuffers from the offscreen display, software views on premultiplied
 * RGBA memory surfaces, pixel transfer (copy and premultiplied OVER), read
 * back, and a run loop paced by the frame deadline.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "../objects.h"
#include "pixels.h"
#include "surface.h"

#include <jovsal/jtime.h>
#include <jovsal/mem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

using namespace jovgpu;

namespace {

const char kTag[] = "jovgpu::headless";
const int kDefaultWidth = 480;
const int kDefaultHeight = 320;

/* Per-view surface: a pbuffer of a GL view or the memory of a software one. */
struct HeadlessView {
    bool gl;
    int width, height;
    uint8_t *pixels; /* software: premultiplied RGBA, top row first */
    EGLDisplay display;
    EGLConfig config;
    EGLSurface pbuffer;
};

HeadlessView *surfaceOf(JovGPUView *view)
{
    return static_cast<HeadlessView *>(JovGPUView_getDriverData(view));
}

EGLDisplay offscreenDisplay()
{
    static EGLDisplay display = EGL_NO_DISPLAY;
    static JovsalOnce once = JOVSAL_ONCE_INIT;
    Jovsal_runOnce(&once, [] {
        display = JovGPU_findOffscreenDisplayEGL();
        if (display != EGL_NO_DISPLAY) {
            EGLint major = 0, minor = 0;
            eglInitialize(display, &major, &minor);
        }
        return 0;
    });
    return display;
}

/* Makes or replaces the memory surface; starts opaque black. */
bool resizeMemory(HeadlessView *s, int width, int height)
{
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    auto *pixels = static_cast<uint8_t *>(JovMem_malloc(bytes > 0 ? bytes : 4));
    if (pixels == nullptr) {
        return false;
    }
    for (size_t i = 0; i < bytes; i += 4) {
        pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
        pixels[i + 3] = 255;
    }
    JovMem_free(s->pixels);
    s->pixels = pixels;
    s->width = width;
    s->height = height;
    return true;
}

bool resizePbuffer(JovGPUView *view, HeadlessView *s, int width, int height)
{
    EGLSurface surface = static_cast<EGLSurface>(JovGPU_createPbufferEGL(s->display, s->config, width, height));
    if (surface == EGL_NO_SURFACE) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create pbuffer %dx%d (0x%x)", width, height, eglGetError());
        return false;
    }
    EGLSurface old = s->pbuffer;
    s->pbuffer = surface;
    s->width = width;
    s->height = height;
    JovGPUContext *context = JovGPUView_getContext(view);
    JovGPUContext_setEGLSurface(context, surface);
    if (old != EGL_NO_SURFACE) {
        if (eglGetCurrentSurface(EGL_DRAW) == old) {
            eglMakeCurrent(s->display, surface, surface, eglGetCurrentContext());
        }
        eglDestroySurface(s->display, old);
    }
    return true;
}

/* ---- GL pixel access (current context required) ---- */

void writeRegionGL(HeadlessView *s, int x, int y, int width, int height, uint8_t *topDown)
{
    size_t row = static_cast<size_t>(width) * 4;
    flipRows(topDown, row, height);
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, topDown);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    int bottom = s->height - y - height;
    glBlitFramebuffer(0, 0, width, height, x, bottom, x + width, bottom + height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
    flipRows(topDown, row, height);
}

/* ---- view slots ---- */

int slotMakeCurrent(JovGPUView *view)
{
    HeadlessView *s = surfaceOf(view);
    if (s == nullptr || !s->gl) {
        return 0;
    }
    return JovGPUContext_makeCurrent(JovGPUView_getContext(view));
}

int slotClearCurrent(JovGPUView *view)
{
    HeadlessView *s = surfaceOf(view);
    if (s == nullptr || !s->gl) {
        return 0;
    }
    return JovGPUContext_clearCurrent(JovGPUView_getContext(view));
}

int slotSwapBuffers(JovGPUView *view)
{
    HeadlessView *s = surfaceOf(view);
    if (s == nullptr) {
        return -1;
    }
    if (s->gl) {
        glFlush();
    }
    return 0;
}

int slotSwapInterval(JovGPUView *view, int interval)
{
    HeadlessView *s = surfaceOf(view);
    if (s != nullptr && s->gl) {
        eglSwapInterval(s->display, interval);
    }
    return 0;
}

/* Clips a rectangle to the surface; false when nothing is left. */
bool clip(HeadlessView *s, int &x, int &y, int &width, int &height, int &skipX, int &skipY)
{
    skipX = skipY = 0;
    if (x < 0) {
        skipX = -x;
        width += x;
        x = 0;
    }
    if (y < 0) {
        skipY = -y;
        height += y;
        y = 0;
    }
    width = std::min(width, s->width - x);
    height = std::min(height, s->height - y);
    return width > 0 && height > 0;
}

/* The compositing is shared with x11.cpp (surface.h). Apart: this one
 * clips every edge itself, and composites GL surfaces too, reading the
 * region back and writing it again through a texture. */
int transfer(JovGPUView *view, int mode, int x, int y, int width, int height, int stride, const uint8_t *pixels,
             bool solid, uint32_t colour)
{
    HeadlessView *s = surfaceOf(view);
    if (s == nullptr) {
        return -1;
    }
    int skipX, skipY;
    if (!clip(s, x, y, width, height, skipX, skipY)) {
        return 0;
    }
    JOV_ASSERT(x >= 0 && y >= 0 && x + width <= s->width && y + height <= s->height);
    uint8_t fillPixel[4];
    colourPixel(colour, fillPixel);
    const uint8_t *fill = solid ? fillPixel : nullptr;
    const uint8_t *source =
        solid ? nullptr : pixels + static_cast<int64_t>(skipY) * stride + static_cast<int64_t>(skipX) * 4;
    if (!s->gl) {
        compositeRect(s->pixels + (static_cast<size_t>(y) * s->width + x) * 4, static_cast<size_t>(s->width), source,
                      stride, width, height, fill, mode);
        return 0;
    }
    /* GL: read the region, composite on the CPU, write it back. */
    size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    MemBlock<uint8_t> block(static_cast<uint8_t *>(JovMem_malloc(bytes)));
    uint8_t *region = block.get();
    if (region == nullptr || JovGPUView_enterCurrent(view) != 0) {
        return -1;
    }
    readRegionGL(s->height, x, y, width, height, region);
    compositeRect(region, static_cast<size_t>(width), source, stride, width, height, fill, mode);
    writeRegionGL(s, x, y, width, height, region);
    JovGPUView_leaveCurrent(view);
    return 0;
}

int slotGeometry(JovGPUView *view, int x, int y, int width, int height)
{
    HeadlessView *s = surfaceOf(view);
    if (s == nullptr) {
        return -1;
    }
    if (width != s->width || height != s->height) {
        bool ok = s->gl ? resizePbuffer(view, s, width, height) : resizeMemory(s, width, height);
        if (!ok) {
            return -1;
        }
    }
    return reportGeometry(view, x, y, width, height);
}

int slotViewTerminate(JovGPUView *view)
{
    HeadlessView *s = surfaceOf(view);
    if (s == nullptr) {
        return 0;
    }
    JovGPUView_setDriverData(view, nullptr);
    if (s->pbuffer != EGL_NO_SURFACE) {
        destroyViewSurfaceEGL(view, s->display, s->pbuffer);
    }
    JovMem_free(s->pixels);
    JovMem_free(s);
    return 0;
}

/* ---- application callbacks ---- */

JovGPUWindow *createWindow(JovGPUApplication *application, JovGPUConf *, void *)
{
    JovGPUWindow *window = JovGPUWindow_create(application);
    if (window == nullptr) {
        return nullptr;
    }
    /* The back-end reports the initial size at once, as a window system
     * would before the first frame. */
    window->width = kDefaultWidth;
    window->height = kDefaultHeight;
    JovGPUView_onResize(JovGPUWindow_getContent(window), kDefaultWidth, kDefaultHeight);
    return window;
}

/* The application's shared context when its config is the one chosen. */
EGLContext shareFor(JovGPUApplication *application, EGLDisplay display, EGLConfig config)
{
    JovGPUContext *shared = JovGPUApplication_getSharedContext(application);
    if (shared == nullptr || JovGPUContext_getEGLDisplay(shared) != display ||
        JovGPUContext_getEGLConfig(shared) != config) {
        return EGL_NO_CONTEXT;
    }
    return JovGPUContext_getEGLContext(shared);
}

/* Gives the view an offscreen GL context on the headless EGL display
 * (shared with the application's context when the configs match, and
 * becoming the application's when it has none). False when no context
 * could be made; the view is left without one. */
bool attachContext(JovGPUApplication *application, JovGPUView *view, HeadlessView *s, JovGPUConf *conf)
{
    s->gl = true;
    s->display = offscreenDisplay();
    EGLContext context = EGL_NO_CONTEXT;
    if (s->display != EGL_NO_DISPLAY) {
        /* The config does not depend on the share context: choose it
         * first, then share with the application's context when equal. */
        EGLConfig config = nullptr;
        EGLContext probe = JovGPU_createContextEGL(conf, s->display, EGL_PBUFFER_BIT, nullptr, &config);
        EGLContext share = probe != EGL_NO_CONTEXT ? shareFor(application, s->display, config) : EGL_NO_CONTEXT;
        if (share != EGL_NO_CONTEXT) {
            eglDestroyContext(s->display, probe);
            context = JovGPU_createContextEGL(conf, s->display, EGL_PBUFFER_BIT, share, &config);
        } else {
            context = probe;
        }
        s->config = config;
    }
    JovGPUContext *handle = context != EGL_NO_CONTEXT
                                ? JovGPUContext_createEGL(application, s->display, context, s->config)
                                : nullptr;
    if (handle == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create GL context");
        if (context != EGL_NO_CONTEXT) {
            eglDestroyContext(s->display, context);
        }
        return false;
    }
    JovGPUView_setContext(view, handle);
    if (JovGPUApplication_getSharedContext(application) == nullptr) {
        JovGPUApplication_setContext(application, handle);
    }
    JovGPUContext_release(handle);
    JovGPUView_setDriverEngine(view, JOVGPU_ENGINE_OPENGL);
    JovGPUView_setDriverPlatform(view, JOVGPU_PLATFORM_EGL);
    return true;
}

JovGPUView *createView(JovGPUApplication *application, JovGPUWindow *window, JovGPUConf *conf, void *)
{
    MemBlock<HeadlessView> state(allocZeroed<HeadlessView>(1));
    HeadlessView *s = state.get();
    if (s == nullptr) {
        return nullptr;
    }
    int width = JovGPUWindow_getWidth(window) > 0 ? JovGPUWindow_getWidth(window) : kDefaultWidth;
    int height = JovGPUWindow_getHeight(window) > 0 ? JovGPUWindow_getHeight(window) : kDefaultHeight;
    /* Declared after the state: a view that fails is terminated before the
     * state it never owned is freed. */
    NewViewRef made(JovGPUView_create(application));
    JovGPUView *view = made.get();
    if (view == nullptr) {
        return nullptr;
    }
    if (JovGPUConf_getMode(conf) == 1) {
        JovGPUView_setDriverEngine(view, JOVGPU_ENGINE_2D);
        JovGPUView_setDriverPlatform(view, JOVGPU_PLATFORM_NONE);
        if (!resizeMemory(s, width, height)) {
            return nullptr;
        }
    } else {
        if (!attachContext(application, view, s, conf)) {
            return nullptr;
        }
        /* From here the view owns the state: its termination frees it. */
        JovGPUView_setDriverData(view, state.take());
        if (!resizePbuffer(view, s, width, height)) {
            return nullptr;
        }
    }
    state.take();
    JovGPUView_setDriverData(view, s);
    JovGPUView_onSurfaceResize(view, width, height);
    JovGPUView_onSurfaceAttach(view);
    /* Child surfaces are visible from the start, as child windows are. */
    JovGPUView_setParent(view, JovGPUWindow_getContent(window));
    JovGPUView_map(view);
    return made.take();
}

void step(JovGPUApplication *, int32_t)
{
    /* Nothing native to pump: queued work runs in the frame itself. */
}

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void run(JovGPUApplication *application)
{
    /* Frames start on a fixed 60 Hz grid; a frame that overran by more than
     * a period starts the grid again instead of catching up in a burst. */
    const int64_t period = 16666 * 1000;
    int64_t deadline = monotonicNs();
    while (JovGPUApplication_running(application)) {
        JovGPUApplication_runonce(application);
        deadline += period;
        int64_t now = monotonicNs();
        if (deadline < now - period) {
            deadline = now;
        }
        if (deadline > now) {
            timespec until{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
            }
        }
    }
    /* A terminate begun on another thread finishes in one more frame. */
    if (JovGPUApplication_getState(application) == JOVGPU_APP_TERMINATING) {
        JovGPUApplication_runonce(application);
    }
}

void terminate(JovGPUApplication *application)
{
    JovGPUApplication_setDriverData(application, nullptr);
}

} // namespace

int jovgpu::openHeadless(JovGPUApplication *application, const char *)
{
    JovGPUViewBackend *backend = JovGPUApplication_getViewDriver(application);
    if (backend == nullptr) {
        return -1;
    }
    /* The same slots as x11.cpp's, each with this back-end's function: alike
     * by the shape of the table, not by what they do. */
    JovGPUApplication_setDriverCreateWindow(application, createWindow);
    JovGPUApplication_setDriverCreateView(application, createView);
    JovGPUApplication_setDriverStep(application, step);
    JovGPUApplication_setDriverRun(application, run);
    JovGPUApplication_setDriverOnTerminate(application, terminate);
    JovGPUViewBackend_setMakeCurrent(backend, slotMakeCurrent);
    JovGPUViewBackend_setClearCurrent(backend, slotClearCurrent);
    JovGPUViewBackend_setSwapBuffers(backend, slotSwapBuffers);
    JovGPUViewBackend_setSwapInterval(backend, slotSwapInterval);
    JovGPUViewBackend_setBlit(backend, blitSlot<transfer>);
    JovGPUViewBackend_setFill(backend, fillSlot<transfer>);
    JovGPUViewBackend_setGeometry(backend, slotGeometry);
    JovGPUViewBackend_setOnTerminate(backend, slotViewTerminate);
    backend->readPixels = readPixelsSlot<HeadlessView, surfaceOf>;
    JovGPUApplication_setDriverSystem(application, JOVGPU_SYSTEM_HEADLESS);
    return 0;
}
