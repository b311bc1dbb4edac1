/*
 * scene_glx.cpp -- the GLX side of scene_platform.h: a child X window with
 * the visual of the chosen GLXFBConfig (or a GLX pbuffer for off-screen
 * widgets) and its GLX context, all GLX and GL calls going through the GPU
 * layer's dispatch, Xlib through jovsal's shared table. Tk adopts the
 * window; Tcl and Tk themselves are not seen here.
 */
#include "../scene_platform.h"
#include "../scene_guard.hpp"

#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>

#include <jovsal/assert.h>
#include <jovsal/linux/xlib.hpp>
#include <jovsal/log.h>

#include <new>

namespace {

const char kTag[] = "scene";

} // namespace

struct ScenePlatformData {
    Display *display = nullptr;
    int screen = 0;
    Window window = 0;          /* the child window, 0 in pbuffer mode */
    bool adopted = false;       /* Tk destroys the window */
    Colormap colormap = 0;      /* our own colormap, or 0 */
    Visual *visual = nullptr;
    int depth = 0;
    GLXPbuffer pbuffer = 0;
    GLXContext glx = nullptr;
    JovGPUContext *context = nullptr;
    JovStub *table = nullptr; /* the context's GL table, known after the first binding */
    bool direct = false;      /* rendered in this process: GL state calls make no X requests */
};

namespace {

/* The visual of the config; fills data's visual, depth and colormap. */
bool chooseVisual(const JovXlib *x, ScenePlatformData *data, GLXFBConfig config)
{
    XVisualInfo *info = glXGetVisualFromFBConfig(data->display, config);
    if (info == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "GLX config has no visual");
        return false;
    }
    data->visual = info->visual;
    data->depth = info->depth;
    x->XFree(info);
    if (data->visual != DefaultVisual(data->display, data->screen)) {
        data->colormap = x->XCreateColormap(data->display, RootWindow(data->display, data->screen),
                                            data->visual, AllocNone);
    }
    return true;
}

bool createWindow(const JovXlib *x, ScenePlatformData *data, const ScenePlatformRequest *request)
{
    XSetWindowAttributes attributes{};
    attributes.border_pixel = 0;
    attributes.event_mask = request->eventMask;
    attributes.colormap = data->colormap != 0 ? data->colormap : DefaultColormap(data->display, data->screen);
    unsigned long mask = CWBorderPixel | CWEventMask | CWColormap;
    data->window = x->XCreateWindow(data->display, request->parent, request->x, request->y,
                                    request->width > 0 ? request->width : 1,
                                    request->height > 0 ? request->height : 1, 0, data->depth, InputOutput,
                                    data->visual, mask, &attributes);
    return data->window != 0;
}

} // namespace

ScenePlatformData *SceneP_create(JovGPUApplication *application, const ScenePlatformRequest *request)
{
    const JovXlib *x = JovXlib_get(JovXlibOpen::inProcess, nullptr);
    if (request == nullptr || request->display == nullptr || x == nullptr) {
        return nullptr;
    }
    scene::PlatformRef guard(new (std::nothrow) ScenePlatformData);
    ScenePlatformData *data = guard.get();
    if (data == nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to allocate memory for Scene private data");
        return nullptr;
    }
    data->display = static_cast<Display *>(request->display);
    data->screen = request->screen;
    void *share = request->share != nullptr ? JovGPUContext_getGLXContext(request->share) : nullptr;
    void *config = nullptr;
    data->glx = static_cast<GLXContext>(
        JovGPU_createContextGLX(request->conf, data->display, data->screen, share, &config));
    bool ok = data->glx != nullptr;
    if (ok && request->pbuffer) {
        data->pbuffer = JovGPU_createPbufferGLX(data->display, config, request->width, request->height);
        ok = data->pbuffer != 0;
    } else if (ok) {
        ok = chooseVisual(x, data, static_cast<GLXFBConfig>(config)) && createWindow(x, data, request);
    }
    if (ok) {
        data->direct = glXIsDirect(data->display, data->glx) == True;
        GLXDrawable drawable = request->pbuffer ? data->pbuffer : data->window;
        data->context = JovGPUContext_createGLX(application, data->display, data->glx, config, drawable);
        ok = data->context != nullptr;
    }
    if (!ok) {
        JovLog_print(JOVLOG_WARNING, kTag, "failed to create the GLX window and context");
        return nullptr;
    }
    return guard.take();
}

unsigned long SceneP_getWindow(ScenePlatformData *data)
{
    return data != nullptr ? data->window : 0;
}

void SceneP_getVisual(ScenePlatformData *data, void **visual, int *depth, unsigned long *colormap)
{
    *visual = data != nullptr ? data->visual : nullptr;
    *depth = data != nullptr ? data->depth : 0;
    *colormap = data != nullptr ? data->colormap : 0;
}

void SceneP_adoptWindow(ScenePlatformData *data)
{
    if (data != nullptr) {
        data->adopted = true;
    }
}

int SceneP_hasContext(ScenePlatformData *data)
{
    return data != nullptr && data->context != nullptr ? 1 : 0;
}

/* True when the record's context is the calling thread's current one. The
 * GPU layer's per-thread GL table tells without a GLX call (each GLX call
 * costs libglvnd a fork check, a system call). */
static bool isCurrent(ScenePlatformData *data)
{
    return data->table != nullptr && JovGPU_getCurrentTableGL() == data->table;
}

int SceneP_makeCurrent(ScenePlatformData *data)
{
    if (data == nullptr || data->context == nullptr) {
        return -1;
    }
    /* Still bound from the last use (see SceneP_leaveCurrent): binding
     * again would cost the X server round trips of a make-current. */
    if (isCurrent(data)) {
        return 0;
    }
    if (JovGPUContext_makeCurrent(data->context) != 0) {
        return -1;
    }
    data->table = JovGPU_getCurrentTableGL();
    return 0;
}

int SceneP_isBound(ScenePlatformData *data)
{
    return data != nullptr && data->direct && isCurrent(data) ? 1 : 0;
}

int SceneP_leaveCurrent(ScenePlatformData *data)
{
    /* The context stays bound to the thread until another context is made
     * current there or the widget ends: the next make-current is free. */
    return data != nullptr && isCurrent(data) ? 0 : 1;
}

int SceneP_clearCurrent(ScenePlatformData *data)
{
    if (data == nullptr || data->glx == nullptr || glXGetCurrentContext() != data->glx) {
        return 1;
    }
    return JovGPUContext_clearCurrent(data->context) == 0 ? 0 : 1;
}

int SceneP_swapBuffers(ScenePlatformData *data, int doubleBuffered)
{
    if (data == nullptr || (data->window == 0 && data->pbuffer == 0)) {
        return -1;
    }
    if (!doubleBuffered || data->window == 0) {
        glFlush();
        return 0;
    }
    glXSwapBuffers(data->display, data->window);
    return 0;
}

int SceneP_readWindow(ScenePlatformData *data, int width, int height, unsigned char *rgba)
{
    if (data == nullptr || data->window == 0 || data->visual == nullptr || data->visual->c_class != TrueColor ||
        data->visual->red_mask != 0xff0000 || data->visual->green_mask != 0xff00 ||
        data->visual->blue_mask != 0xff) {
        return -1;
    }
    const JovXlib *x = JovXlib_get(JovXlibOpen::inProcess, nullptr);
    if (x == nullptr) {
        return -1;
    }
    int w = width;
    int h = height;
    if (w <= 0 || h <= 0) {
        return -1;
    }
    XImage *image = x->XGetImage(data->display, data->window, 0, 0, static_cast<unsigned>(w),
                                 static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return -1;
    }
    for (int row = 0; row < h; ++row) {
        unsigned char *out = rgba + static_cast<size_t>(row) * width * 4;
        for (int column = 0; column < w; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            out[4 * column] = static_cast<unsigned char>(pixel >> 16);
            out[4 * column + 1] = static_cast<unsigned char>(pixel >> 8);
            out[4 * column + 2] = static_cast<unsigned char>(pixel);
            out[4 * column + 3] = 255;
        }
    }
    XDestroyImage(image);
    return 0;
}

int SceneP_swapInterval(ScenePlatformData *data, int interval)
{
    if (data == nullptr || data->window == 0) {
        return -1;
    }
    if (JovGPU_hasExtensionGLX(data->display, data->screen, "GLX_EXT_swap_control")) {
        auto ext = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
            JovGPU_resolveGLX(JovGPU_getTableGLX(), "glXSwapIntervalEXT"));
        if (ext != nullptr) {
            ext(data->display, data->window, interval);
            return 0;
        }
    }
    if (JovGPU_hasExtensionGLX(data->display, data->screen, "GLX_MESA_swap_control")) {
        return JovGPU_setSwapIntervalGLX(interval);
    }
    return -1;
}

void SceneP_destroy(ScenePlatformData *data)
{
    if (data == nullptr) {
        return;
    }
    const JovXlib *x = JovXlib_get(JovXlibOpen::inProcess, nullptr);
    if (data->context != nullptr) {
        SceneP_clearCurrent(data);
        JovGPUContext_release(data->context); /* destroys the GLX context */
    } else if (data->glx != nullptr) {
        glXDestroyContext(data->display, data->glx);
    }
    if (data->pbuffer != 0) {
        JovGPU_destroyPbufferGLX(data->display, data->pbuffer);
    }
    JOV_ASSERT(x != nullptr || (data->window == 0 && data->colormap == 0));
    if (x != nullptr && data->window != 0 && !data->adopted) {
        x->XDestroyWindow(data->display, data->window);
    }
    if (x != nullptr && data->colormap != 0) {
        x->XFreeColormap(data->display, data->colormap);
    }
    delete data;
}
