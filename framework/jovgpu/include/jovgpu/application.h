/*
 * application.h -- JovGPUApplication, the root of the GPU windowing layer:
 * states, back-end openers and driver callbacks, the window registry and
 * native-id map, the frame (runonce) and its loop, two-phase termination,
 * main-thread scheduling, the per-thread current view, properties and
 * permissions. Windows, views and input have their own headers.
 */
#ifndef JOVGPU_APPLICATION_H
#define JOVGPU_APPLICATION_H

#include "base.h"
#include "conf.h"
#include "context.h"
#include "event.h"
#include "input.h"
#include "monitor.h"
#include "view.h"
#include "window.h"

#include <jovsal/runtime.h>

JOVSAL_BEGIN_DECLS

/* Application states. */
enum {
    JOVGPU_APP_CREATED = 0,
    JOVGPU_APP_PREPARED = 1,
    JOVGPU_APP_RUNNING = 2,
    JOVGPU_APP_TERMINATING = 3,
    JOVGPU_APP_TERMINATED = 4
};

/* System ids (JovGPUSystem); 10 is this engine's headless back-end. */
enum {
    JOVGPU_SYSTEM_NONE = 0,
    JOVGPU_SYSTEM_USER = 1,
    JOVGPU_SYSTEM_X11 = 2,
    JOVGPU_SYSTEM_XCB = 3,
    JOVGPU_SYSTEM_WAYLAND = 4,
    JOVGPU_SYSTEM_MSWIN = 5,
    JOVGPU_SYSTEM_GBM = 6,
    JOVGPU_SYSTEM_ANDROID = 7,
    JOVGPU_SYSTEM_COCOA = 8,
    JOVGPU_SYSTEM_JAVASCRIPT = 9,
    JOVGPU_SYSTEM_HEADLESS = 10
};

typedef void (*JovGPUAppCallback)(JovGPUApplication *application);
typedef void (*JovGPUAppListener)(JovGPUApplication *application, int kind, JovGPUWindow *window);
typedef JovGPUWindow *(*JovGPUAppCreateWindow)(JovGPUApplication *application, JovGPUConf *options, void *data);
typedef JovGPUView *(*JovGPUAppCreateView)(JovGPUApplication *application, JovGPUWindow *window,
                                           JovGPUConf *options, void *data);
typedef void (*JovGPUAppStep)(JovGPUApplication *application, int32_t budget);
typedef int (*JovGPUAppPermission)(JovGPUApplication *application, int permission, int mode, void *data);
typedef int (*JovGPUAppUserCallback)(JovGPUApplication *application, void *data);
/* A back-end opener: installs its callbacks and system id; 0, or -1. */
typedef int (*JovGPUAppOpener)(JovGPUApplication *application, const char *option);

JOVSAL_CLASS_DECLARE(JovGPUApplication);
JOVGPU_API JovGPUApplication *JovGPUApplication_create(void);
JOVGPU_API int JovGPUApplication_open(JovGPUApplication *application, const char *option);
JOVGPU_API int JovGPUApplication_registerSystem(JovGPUApplication *application, int system);
JOVGPU_API int JovGPUApplication_setDriverSystem(JovGPUApplication *application, int system);
JOVGPU_API int JovGPUApplication_getDriverSystem(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_register(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_isRegistered(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_getState(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_start(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_runonce(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_run(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_terminate(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_registerStart(JovGPUApplication *a, JovGPUAppUserCallback callback, void *data);
JOVGPU_API int JovGPUApplication_registerTerminate(JovGPUApplication *a, JovGPUAppUserCallback callback, void *data);
JOVGPU_API int JovGPUApplication_alive(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_ready(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_running(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_suspend(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_postUpdate(JovGPUApplication *application);

/* Back-end openers of the five places (Linux: 2 X11, 4 headless). A test or
 * host may replace a place's opener; null restores the built-in one. */
JOVGPU_API int JovGPUApplication_setOpener(int place, JovGPUAppOpener opener);

JOVGPU_API int JovGPUApplication_setDriverOnTerminate(JovGPUApplication *a, JovGPUAppCallback callback);
JOVGPU_API int JovGPUApplication_setDriverListener(JovGPUApplication *a, JovGPUAppListener callback);
JOVGPU_API int JovGPUApplication_setDriverCreateWindow(JovGPUApplication *a, JovGPUAppCreateWindow callback);
JOVGPU_API int JovGPUApplication_setDriverCreateView(JovGPUApplication *a, JovGPUAppCreateView callback);
JOVGPU_API int JovGPUApplication_setDriverStep(JovGPUApplication *a, JovGPUAppStep callback);
JOVGPU_API int JovGPUApplication_setDriverRun(JovGPUApplication *a, JovGPUAppCallback callback);
JOVGPU_API int JovGPUApplication_setDriverPermission(JovGPUApplication *a, JovGPUAppPermission callback);
JOVGPU_API int JovGPUApplication_setDriverData(JovGPUApplication *application, void *data);
JOVGPU_API void *JovGPUApplication_getDriverData(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_setDriverFeature(JovGPUApplication *application, int feature, int value);
JOVGPU_API int JovGPUApplication_isKiosk(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_resetDriver(JovGPUApplication *application);
JOVGPU_API JovGPUViewBackend *JovGPUApplication_getViewDriver(JovGPUApplication *application);

JOVGPU_API int JovGPUApplication_setMainThread(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_setSystemThread(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_isMainThread(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_isSystemThread(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_schedule(JovGPUApplication *a, JovGPUCommandCallback callback, void *data);
JOVGPU_API int JovGPUApplication_processMain(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_step(JovGPUApplication *application, int32_t budget);

JOVGPU_API JovGPUWindow *JovGPUApplication_createWindow(JovGPUApplication *a, JovGPUConf *options, void *data);
JOVGPU_API JovGPUView *JovGPUWindow_createView(JovGPUWindow *window, JovGPUConf *options, void *data);
JOVGPU_API JovGPUWindow *JovGPUApplication_createOffscreen(JovGPUApplication *a, void *unused1, void *unused2,
                                                          int width, int height);
JOVGPU_API int JovGPUApplication_registerWindow(JovGPUApplication *a, JovGPUWindow *window, const void *nativeId,
                                                int length);
JOVGPU_API int JovGPUApplication_unregisterWindow(JovGPUApplication *a, JovGPUWindow *window);
JOVGPU_API JovGPUWindow *JovGPUApplication_resolveWindow(JovGPUApplication *a, const void *nativeId, int length);
JOVGPU_API JovGPUWindow *JovGPUApplication_getWindow(JovGPUApplication *a, JovGPUWindow *previous);
JOVGPU_API int JovGPUApplication_getWindowCount(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_invalidateAll(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_redrawAll(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_walkWindows(JovGPUApplication *application, int flags);

JOVGPU_API JovGPUEvent *JovGPUApplication_prepareEvent(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_pushEvent(JovGPUApplication *application, JovGPUEvent *event);
JOVGPU_API int JovGPUApplication_processEvents(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_onEvent(JovGPUApplication *application, JovGPUEvent *event);
JOVGPU_API int JovGPUApplication_updateMonitors(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_registerHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb, void *data);
JOVGPU_API int JovGPUApplication_unregisterHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb, void *data);
JOVGPU_API JovGPUEventHandler *JovGPUApplication_findHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb,
                                                             void *data);
JOVGPU_API int JovGPUApplication_hasHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb, void *data);
JOVGPU_API uint32_t JovGPUApplication_assignWindowId(JovGPUApplication *application, JovGPUWindow *window);
JOVGPU_API uint32_t JovGPUApplication_assignViewId(JovGPUApplication *application, JovGPUView *view);

JOVGPU_API int JovGPUApplication_setCurrentView(JovGPUApplication *application, JovGPUView *view);
JOVGPU_API int JovGPUApplication_clearCurrentView(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getCurrentView(JovGPUApplication *application);

JOVGPU_API int JovGPUApplication_setData(JovGPUApplication *application, void *data);
JOVGPU_API void *JovGPUApplication_getData(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_setProperty(JovGPUApplication *a, const char *key, const char *value);
JOVGPU_API const char *JovGPUApplication_getProperty(JovGPUApplication *a, const char *key);
JOVGPU_API int JovGPUApplication_setRuntime(JovGPUApplication *application, JovRuntime *runtime);
JOVGPU_API JovRuntime *JovGPUApplication_getRuntime(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_getArgc(JovGPUApplication *application);
JOVGPU_API char **JovGPUApplication_getArgv(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_setMonitors(JovGPUApplication *application, JovGPUMonitorLayout *layout);
JOVGPU_API JovGPUMonitorLayout *JovGPUApplication_getMonitors(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_setContext(JovGPUApplication *application, JovGPUContext *context);
JOVGPU_API JovGPUContext *JovGPUApplication_getContext(JovGPUApplication *application, JovGPUConf *options);
JOVGPU_API JovGPUContext *JovGPUApplication_getSharedContext(JovGPUApplication *application);
JOVGPU_API JovGPUPixelImage *JovGPUApplication_getIcon(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_lock(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_unlock(JovGPUApplication *application);

JOVGPU_API JovGPUInputManager *JovGPUApplication_getInputManager(JovGPUApplication *application);
JOVGPU_API JovGPUInputPointer *JovGPUApplication_getActivePointer(JovGPUApplication *application);
JOVGPU_API JovGPUInputPointer *JovGPUApplication_getMousePointer(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getFocus(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getHover(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getGrab(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_active(JovGPUApplication *application, JovGPUView *view, int on);
JOVGPU_API int JovGPUApplication_focus(JovGPUApplication *application, JovGPUView *view, int on);
JOVGPU_API int JovGPUApplication_hover(JovGPUApplication *application, JovGPUView *view, int on);
JOVGPU_API int JovGPUApplication_grab(JovGPUApplication *application, JovGPUView *view, int on);

/* The descriptor a host loop waits on for window-system input (-1 when the
 * back-end has none), and 1 when input is already queued. */
JOVGPU_API int JovGPUApplication_getEventFd(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_hasPendingInput(JovGPUApplication *application);

JOVGPU_API int JovGPUApplication_checkPermission(JovGPUApplication *a, int permission, int unused, void *data);
JOVGPU_API int JovGPUApplication_requestPermission(JovGPUApplication *a, int permission, int unused, void *data);

JOVSAL_END_DECLS

#endif /* JOVGPU_APPLICATION_H */
