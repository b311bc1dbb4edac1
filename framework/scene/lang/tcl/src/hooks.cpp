/*
 * hooks.cpp -- the GLX hook set of the scene application: the widget's Tk
 * side (display, parent, geometry, event mask, options) turned into the
 * platform requests of scene_platform.h, and the answers recorded in the
 * widget. Tk keeps its window and event loop; these hooks only make the
 * window Tk adopts and its context.
 */
#include "scenetcl_int.h"

#include <GL/gl.h>

#include <jovsal/assert.h>
#include <jovsal/log.h>

namespace {

const char kTag[] = "scene";

/* The client data is null: a deleted trap still sees late errors. */
int trapError(void *, XErrorEvent *event)
{
    JovLog_print(JOVLOG_WARNING, kTag, "X error %d (request %d.%d) caught for the scene widget",
                 static_cast<int>(event->error_code), static_cast<int>(event->request_code),
                 static_cast<int>(event->minor_code));
    return 0;
}

} // namespace

SceneXTrap::SceneXTrap(Display *display)
{
    if (display != nullptr) {
        handler_ = Tk_CreateErrorHandler(display, -1, -1, -1, trapError, nullptr);
    }
}

SceneXTrap::~SceneXTrap()
{
    if (handler_ != nullptr) {
        Tk_DeleteErrorHandler(handler_);
    }
}

namespace {

unsigned long glxAlternateCreate(Scene *scene)
{
    if (scene->creationFailed || scene->tkwin == nullptr) {
        return 0;
    }
    Tk_Window tkwin = scene->tkwin;
    SceneXTrap trap(Tk_Display(tkwin));
    ScenePlatformRequest request{};
    request.display = Tk_Display(tkwin);
    request.screen = Tk_ScreenNumber(tkwin);
    request.parent = scene->parentWindow;
    request.x = Tk_X(tkwin);
    request.y = Tk_Y(tkwin);
    request.width = scene->pbuffer ? scene->width : Tk_Width(tkwin);
    request.height = scene->pbuffer ? scene->height : Tk_Height(tkwin);
    request.eventMask = Tk_Attributes(tkwin)->event_mask;
    request.conf = scene->conf;
    request.pbuffer = scene->pbuffer;
    ScenePlatformData *data = SceneP_create(scene->state->application, &request);
    if (data == nullptr) {
        return 0;
    }
    scene->platform = data;
    scene->hasContext = SceneP_hasContext(data);
    if (scene->pbuffer) {
        /* Off-screen: Tk keeps an ordinary window for geometry and events. */
        Tk_MakeWindowExist(tkwin);
        unsigned long id = Tk_WindowId(tkwin);
        JovLog_print(JOVLOG_DEBUG, kTag, "GLX pbuffer created (Id %lu)", id);
        return id;
    }
    void *visual = nullptr;
    int depth = 0;
    unsigned long colormap = 0;
    SceneP_getVisual(data, &visual, &depth, &colormap);
    if (colormap != 0) {
        Tk_SetWindowVisual(tkwin, static_cast<Visual *>(visual), depth, colormap);
    }
    unsigned long id = SceneP_getWindow(data);
    JovLog_print(JOVLOG_DEBUG, kTag, "GLX window created (Id %lu)", id);
    return id;
}

void glxDestroy(Scene *scene)
{
    SceneXTrap trap(scene->display);
    ScenePlatformData *data = scene->platform;
    scene->platform = nullptr;
    scene->hasContext = 0;
    SceneP_destroy(data);
}

int glxMakeCurrent(Scene *scene)
{
    if (SceneP_leaveCurrent(scene->platform) == 0) {
        return 0; /* still bound: no request */
    }
    SceneXTrap trap(scene->display);
    return SceneP_makeCurrent(scene->platform);
}

/* Leaving the view after a subcommand or redraw keeps the context bound
 * (SceneP_leaveCurrent); the destroy hook releases it for good. */
int glxClearCurrent(Scene *scene)
{
    return SceneP_leaveCurrent(scene->platform);
}

int glxHasContext(Scene *scene)
{
    return SceneP_hasContext(scene->platform);
}

int glxSwapBuffers(Scene *scene)
{
    SceneXTrap trap(scene->display);
    int status = SceneP_swapBuffers(scene->platform, scene->doubleBuffer);
    scene->frameShown = status == 0 ? 1 : scene->frameShown;
    scene->swapped = status == 0 && scene->doubleBuffer ? 1 : scene->swapped;
    return status;
}

int glxSwapInterval(Scene *scene)
{
    SceneXTrap trap(scene->display);
    return SceneP_swapInterval(scene->platform, scene->swapInterval);
}

/* The software rasteriser reads a window's size only at a swap (and when
 * the window is first bound): a window resized before its first swap keeps
 * the buffers of its first size, and the frame drawn into them is lost. A
 * resize is therefore followed by one swap of a frame cleared to the
 * widget's background, which renews the buffers: until the first swap on a
 * double-buffered window (each later swap renews them), at every resize on
 * a single-buffered one (where `swapbuffers` only flushes; GLX ignores a
 * swap of such a window, the rasteriser still renews its buffers). */
void renewBuffers(Scene *scene)
{
    if ((scene->doubleBuffer && scene->swapped) || scene->pbuffer || scene->platform == nullptr ||
        SceneP_makeCurrent(scene->platform) != 0) {
        return;
    }
    SceneXTrap trap(scene->display);
    GLfloat saved[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, saved);
    float rgb[3];
    Scene_backgroundRGB(scene, 0.0f, rgb);
    glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(saved[0], saved[1], saved[2], saved[3]);
    if (SceneP_swapBuffers(scene->platform, 1) == 0) {
        scene->swapped = 1;
        scene->frameShown = scene->doubleBuffer; /* the back buffer holds nothing yet */
    }
    SceneP_leaveCurrent(scene->platform);
}

int glxReshape(Scene *scene)
{
    if (scene->reshapeWidth != 0 || scene->reshapeHeight != 0) {
        renewBuffers(scene); /* not at the first reshape: the window was made at that size */
    }
    if (scene->view != nullptr) {
        JovGPUView_onResize(scene->view, scene->width, scene->height);
        JovGPUView_onSurfaceResize(scene->view, scene->width, scene->height);
    }
    return 0;
}

} // namespace

int SceneGLX_initHooks(ScenePlatformHooks *hooks)
{
    JOV_ASSERT(hooks != nullptr);
    *hooks = ScenePlatformHooks{};
    hooks->alternateCreate = glxAlternateCreate;
    hooks->destroy = glxDestroy;
    hooks->makeCurrent = glxMakeCurrent;
    hooks->clearCurrent = glxClearCurrent;
    hooks->hasContext = glxHasContext;
    hooks->swapBuffers = glxSwapBuffers;
    hooks->swapInterval = glxSwapInterval;
    hooks->reshape = glxReshape;
    return 0;
}
