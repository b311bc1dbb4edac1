/*
 * scene_platform.h -- the seam between the scene widget and the window
 * system's GL: one record per widget holding its native child window (or
 * off-screen pbuffer) and its GL context, made, bound, swapped and ended
 * through these calls. The Linux answer (GLX over the GPU layer's dispatch)
 * is src/linux/scene_glx.cpp. Nothing here knows Tcl or Tk.
 */
#ifndef SCENE_PLATFORM_H
#define SCENE_PLATFORM_H

#include <jovgpu.h>

/* A widget's native window and GL context; opaque. */
typedef struct ScenePlatformData ScenePlatformData;

/* What the widget asks the platform for. */
typedef struct ScenePlatformRequest {
    void *display;           /* the Tk window's Display * */
    int screen;              /* its screen number */
    unsigned long parent;    /* native id of the parent window */
    int x, y, width, height; /* initial geometry of the child window */
    long eventMask;          /* the X events Tk wants on the window */
    JovGPUConf *conf;        /* the pixel format and GL version asked for */
    int pbuffer;             /* 1: render into a pbuffer of width x height, make no window */
    JovGPUContext *share;    /* a GLX context to share objects with, or null */
} ScenePlatformRequest;

/* Makes the child window (unless pbuffer) with the visual of the GLX
 * framebuffer configuration chosen for the conf, its own colormap when that
 * visual is not the screen's default, and a GL context on it (compatibility
 * profile asked first). Null on failure (logged; nothing is left behind). */
ScenePlatformData *SceneP_create(JovGPUApplication *application, const ScenePlatformRequest *request);
/* The native window id, 0 in pbuffer mode. */
unsigned long SceneP_getWindow(ScenePlatformData *data);
/* The window's Visual *, depth and colormap for telling Tk (0 / null in
 * pbuffer mode). */
void SceneP_getVisual(ScenePlatformData *data, void **visual, int *depth, unsigned long *colormap);
/* From now on the window belongs to Tk, which destroys it: SceneP_destroy
 * leaves it alone. */
void SceneP_adoptWindow(ScenePlatformData *data);
/* 1 when the record holds a GL context. */
int SceneP_hasContext(ScenePlatformData *data);
/* Binds the context and drawable to the calling thread through the GPU
 * layer (releasing an EGL context first); 0, or -1. */
int SceneP_makeCurrent(ScenePlatformData *data);
/* 0 when the record's context was current and is now released, 1 when it
 * was not the current context. */
int SceneP_clearCurrent(ScenePlatformData *data);
/* The end of one use of the context: 0 when it was current (it stays
 * bound to the thread, so the next SceneP_makeCurrent costs nothing), 1 when
 * it was not the current context. SceneP_clearCurrent and SceneP_destroy
 * really release it. */
int SceneP_leaveCurrent(ScenePlatformData *data);
/* 1 when the record's context is still bound to the calling thread (see
 * SceneP_leaveCurrent) and renders directly, so that its GL calls reach
 * the X server only when they draw (the driver may then ask the window's
 * size) or show the frame; 0 otherwise. No GLX call. */
int SceneP_isBound(ScenePlatformData *data);
/* Shows the back buffer (a flush when single-buffered or pbuffer); 0, or
 * -1 without drawable. */
int SceneP_swapBuffers(ScenePlatformData *data, int doubleBuffered);
/* Reads what the window shows, top row first, into rgba (width x height x
 * 4 bytes); the window must be at least that large. 0, or -1 in
 * pbuffer mode, for a window whose visual is not 24-bit true colour, or when
 * the server gives no image. Waits for the server. */
int SceneP_readWindow(ScenePlatformData *data, int width, int height, unsigned char *rgba);
/* Sets the swap interval of the window, the context being current:
 * GLX_EXT_swap_control, else GLX_MESA_swap_control. 0, or -1 when neither
 * exists (nothing changes). */
int SceneP_swapInterval(ScenePlatformData *data, int interval);
/* Releases the context (cleared first when current), the pbuffer, the
 * colormap, and the window unless Tk adopted it; frees the record. Null is
 * ignored. */
void SceneP_destroy(ScenePlatformData *data);

#endif /* SCENE_PLATFORM_H */
