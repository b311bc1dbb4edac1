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

/* The class family of applications (jovsal/object.h): counted
 * references, released with JovGPUApplication_release; terminate before
 * the last release (a live one logs an error when freed). */
JOVSAL_CLASS_DECLARE(JovGPUApplication);
/* A created application without back-end, one reference for the caller;
 * null when memory runs out. */
JOVGPU_API JovGPUApplication *JovGPUApplication_create(void);
/* Opens a back-end for a created application: the openers of places 1, 2,
 * 3, 5, 4 in turn (4 before 5 for the option "offscreen"; option is passed
 * to each), the first that installs a system wins and prepares the
 * application. 0 when prepared or running, else -1 (also for null or a
 * failed lock). Takes the application lock. */
JOVGPU_API int JovGPUApplication_open(JovGPUApplication *application, const char *option);
/* For openers and hosts: sets the system id of a created application and
 * prepares it when the id is not 0. 0, or -1 for null or an application
 * already past creation. */
JOVGPU_API int JovGPUApplication_registerSystem(JovGPUApplication *application, int system);
/* Stores, resp. reads, the system id (JOVGPU_SYSTEM_*) without changing
 * the state; set answers 0 (-1 for null), get 0 for null. */
JOVGPU_API int JovGPUApplication_setDriverSystem(JovGPUApplication *application, int system);
JOVGPU_API int JovGPUApplication_getDriverSystem(JovGPUApplication *application);
/* Prepares a created application that has a system id. 0, or -1 for null,
 * no system or another state. */
JOVGPU_API int JovGPUApplication_register(JovGPUApplication *application);
/* 1 when past creation with a system id, else 0. */
JOVGPU_API int JovGPUApplication_isRegistered(JovGPUApplication *application);
/* JOVGPU_APP_*, read atomically; -1 for null. */
JOVGPU_API int JovGPUApplication_getState(JovGPUApplication *application);
/* Makes a prepared application running (the calling thread becomes the
 * main thread unless one was set) and runs the start callback. Its
 * answer, 0 when not prepared (nothing done), -1 for null or a failed
 * lock. */
JOVGPU_API int JovGPUApplication_start(JovGPUApplication *application);
/* One frame on the main thread: start if needed, redraw the windows,
 * step the back-end with the rest of the frame's budget, the input
 * manager, the queued commands and the queued events. 0 (also when not
 * alive: logged, only queued commands run while terminating), 1 when the
 * start callback failed, -1 for null. */
JOVGPU_API int JovGPUApplication_runonce(JovGPUApplication *application);
/* Starts, runs frames (or the back-end's own loop) while running with a
 * window, then terminates. 0, or -1 for null or a failed start. Main
 * thread; blocks until the end. */
JOVGPU_API int JovGPUApplication_run(JovGPUApplication *application);
/* Ends the application in two halves: at once its windows are
 * terminated; the rest (queued commands run, callbacks, context, queues,
 * input, icon, monitors and handlers dropped) runs now on the main thread
 * or is queued for it, holding a reference until done. Asked for while
 * the calling thread holds a view's or window's lock (from a redraw,
 * update, listener or onTerminate callback), it starts on that thread once
 * it gave its last such lock back: the application's lock comes before
 * those. 0 (also when already terminating or recorded so), -1 for null or
 * a failed lock. */
JOVGPU_API int JovGPUApplication_terminate(JovGPUApplication *application);
/* The client's start and termination callbacks with their data
 * (borrowed); null clears. 0, or -1 for null. Set them before start. */
JOVGPU_API int JovGPUApplication_registerStart(JovGPUApplication *a, JovGPUAppUserCallback callback, void *data);
JOVGPU_API int JovGPUApplication_registerTerminate(JovGPUApplication *a, JovGPUAppUserCallback callback, void *data);
/* 1 when prepared or running, else 0 (alive logs the state then). */
JOVGPU_API int JovGPUApplication_alive(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_ready(JovGPUApplication *application);
/* 1 while running with at least one window, else 0. */
JOVGPU_API int JovGPUApplication_running(JovGPUApplication *application);
/* No back-end suspends or posts updates: nothing is done, 0. */
JOVGPU_API int JovGPUApplication_suspend(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_postUpdate(JovGPUApplication *application);

/* Back-end openers of the five places (Linux: 2 X11, 4 headless). A test or
 * host may replace a place's opener; null restores the built-in one. */
JOVGPU_API int JovGPUApplication_setOpener(int place, JovGPUAppOpener opener);

/* The back-end's slots and private data, stored under the object lock
 * (null empties a slot). 0, or -1 for null or a failed lock. Openers set
 * them; JovGPUApplication_resetDriver empties them all. */
JOVGPU_API int JovGPUApplication_setDriverOnTerminate(JovGPUApplication *a, JovGPUAppCallback callback);
JOVGPU_API int JovGPUApplication_setDriverListener(JovGPUApplication *a, JovGPUAppListener callback);
JOVGPU_API int JovGPUApplication_setDriverCreateWindow(JovGPUApplication *a, JovGPUAppCreateWindow callback);
JOVGPU_API int JovGPUApplication_setDriverCreateView(JovGPUApplication *a, JovGPUAppCreateView callback);
JOVGPU_API int JovGPUApplication_setDriverStep(JovGPUApplication *a, JovGPUAppStep callback);
JOVGPU_API int JovGPUApplication_setDriverRun(JovGPUApplication *a, JovGPUAppCallback callback);
JOVGPU_API int JovGPUApplication_setDriverPermission(JovGPUApplication *a, JovGPUAppPermission callback);
JOVGPU_API int JovGPUApplication_setDriverData(JovGPUApplication *application, void *data);
/* The back-end's data (null for null), read under the object lock. */
JOVGPU_API void *JovGPUApplication_getDriverData(JovGPUApplication *application);
/* Feature 1 is kiosk mode (value > 0 turns it on); others are ignored.
 * 0, -1 for null. isKiosk: 1 in kiosk mode. */
JOVGPU_API int JovGPUApplication_setDriverFeature(JovGPUApplication *application, int feature, int value);
JOVGPU_API int JovGPUApplication_isKiosk(JovGPUApplication *application);
/* Empties every back-end slot, the system id, the event descriptor and
 * the view back-end. 0, -1 for null. */
JOVGPU_API int JovGPUApplication_resetDriver(JovGPUApplication *application);
/* The application's view back-end, owned by it (never null for a
 * non-null application). */
JOVGPU_API JovGPUViewBackend *JovGPUApplication_getViewDriver(JovGPUApplication *application);

/* Makes the calling thread the main (resp. system) thread. 0, -1 for
 * null. */
JOVGPU_API int JovGPUApplication_setMainThread(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_setSystemThread(JovGPUApplication *application);
/* 1 when called on the main (resp. system) thread, else 0. */
JOVGPU_API int JovGPUApplication_isMainThread(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_isSystemThread(JovGPUApplication *application);
/* Queues callback(application, data) to run on the main thread in the
 * next frame; data stays the caller's until it runs. 0, or -1 for null,
 * no memory or a terminated application. Any thread. */
JOVGPU_API int JovGPUApplication_schedule(JovGPUApplication *a, JovGPUCommandCallback callback, void *data);
/* Runs the commands queued so far; the number run (0 for null). Main
 * thread. */
JOVGPU_API int JovGPUApplication_processMain(JovGPUApplication *application);
/* Lets the back-end pump the window system for up to budget
 * microseconds. 0, -1 for null. Main thread. */
JOVGPU_API int JovGPUApplication_step(JovGPUApplication *application, int32_t budget);

/* A new window from the back-end, registered, titled "JovGPU" with the
 * application's icon, announced to the back-end's listener; one reference
 * for the caller (the registry holds another). Null for null, without a
 * back-end or when it fails. Main thread. */
JOVGPU_API JovGPUWindow *JovGPUApplication_createWindow(JovGPUApplication *a, JovGPUConf *options, void *data);
/* A new view from the back-end, attached to the window's content view;
 * one reference for the caller. Null when the back-end cannot make one
 * (logged at debug). Main thread. */
JOVGPU_API JovGPUView *JovGPUWindow_createView(JovGPUWindow *window, JovGPUConf *options, void *data);
/* A window that is never shown, sized width x height; one reference for
 * the caller, not registered. Null for null or no memory. */
JOVGPU_API JovGPUWindow *JovGPUApplication_createOffscreen(JovGPUApplication *a, void *unused1, void *unused2,
                                                          int width, int height);
/* Adds the window to the registry (which holds a reference) and, when
 * nativeId is given (length bytes, copied), maps that id to it. 0, or -1
 * for a null argument, no memory or an id already mapped to another
 * window (logged; a new entry is then undone). Takes the application
 * lock. */
JOVGPU_API int JovGPUApplication_registerWindow(JovGPUApplication *a, JovGPUWindow *window, const void *nativeId,
                                                int length);
/* Terminates a registered window and drops the registry's reference and
 * native id. 0 (also when not registered), -1 for a null application. */
JOVGPU_API int JovGPUApplication_unregisterWindow(JovGPUApplication *a, JovGPUWindow *window);
/* The window mapped to the native id, borrowed; null when none. */
JOVGPU_API JovGPUWindow *JovGPUApplication_resolveWindow(JovGPUApplication *a, const void *nativeId, int length);
/* Walks the registry: the first window (previous null) or the one after
 * previous, borrowed; null at the end or for an unregistered previous. Do
 * not register or unregister windows during the walk. */
JOVGPU_API JovGPUWindow *JovGPUApplication_getWindow(JovGPUApplication *a, JovGPUWindow *previous);
/* The number of registered windows; 0 for null. */
JOVGPU_API int JovGPUApplication_getWindowCount(JovGPUApplication *application);
/* Invalidates, resp. redraws, every live window (takes the lock and has
 * JovGPUApplication_walkWindows release it); the number of windows, 0
 * for null or a failed lock. Main thread. */
JOVGPU_API int JovGPUApplication_invalidateAll(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_redrawAll(JovGPUApplication *application);
/* For callers holding one level of the application lock, which this
 * releases: visits the windows registered at entry (each held) that are
 * still live and registered, terminating them (flags & 4), invalidating
 * them (flags & 1, plus a refresh for flags & 2) or refreshing them. The
 * number visited. Main thread. */
JOVGPU_API int JovGPUApplication_walkWindows(JovGPUApplication *application, int flags);

/* A new event numbered by the application's queue, one reference for the
 * caller; null for null, after termination or when memory runs out. */
JOVGPU_API JovGPUEvent *JovGPUApplication_prepareEvent(JovGPUApplication *application);
/* Queues the event for the next frame; on the main thread the target's
 * listeners see it first. Takes over the caller's reference in every
 * case. The queue's answer, -1 for a null argument or a terminated
 * application. Any thread. */
JOVGPU_API int JovGPUApplication_pushEvent(JovGPUApplication *application, JovGPUEvent *event);
/* Dispatches the events queued at entry (JovGPUApplication_onEvent); the
 * number dispatched, 0 for null. Main thread. */
JOVGPU_API int JovGPUApplication_processEvents(JovGPUApplication *application);
/* Dispatches one event: to its view (bubbling), else its window, then to
 * the application's handlers unless consumed. 1 consumed, 0 not, -1 for
 * a null argument. Main thread. */
JOVGPU_API int JovGPUApplication_onEvent(JovGPUApplication *application, JovGPUEvent *event);
/* Queues the monitors event. 0, or -1 for null or a failed queue. */
JOVGPU_API int JovGPUApplication_updateMonitors(JovGPUApplication *application);
/* The application's own handlers, run on events no view or window
 * consumed: register (0, -1 for null or no memory), unregister (0, -1 for
 * null or no such pair), find (the borrowed handler or null) and has (1
 * or 0). data is borrowed. Main thread. */
JOVGPU_API int JovGPUApplication_registerHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb, void *data);
JOVGPU_API int JovGPUApplication_unregisterHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb, void *data);
JOVGPU_API JovGPUEventHandler *JovGPUApplication_findHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb,
                                                             void *data);
JOVGPU_API int JovGPUApplication_hasHandler(JovGPUApplication *a, JovGPUEventHandlerCallback cb, void *data);
/* The next id of the application's one counter (1, 2, ...; atomic); 0
 * for a null argument. */
JOVGPU_API uint32_t JovGPUApplication_assignWindowId(JovGPUApplication *application, JovGPUWindow *window);
JOVGPU_API uint32_t JovGPUApplication_assignViewId(JovGPUApplication *application, JovGPUView *view);

/* The calling thread's current view, kept as a weak reference: set (null
 * clears; 0, or -1 for null or no memory), clear (0, -1 for null) and get
 * (borrowed; null when none or freed). */
JOVGPU_API int JovGPUApplication_setCurrentView(JovGPUApplication *application, JovGPUView *view);
JOVGPU_API int JovGPUApplication_clearCurrentView(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getCurrentView(JovGPUApplication *application);

/* The client's pointer (never used or freed), under the object lock; set
 * answers 0 (-1 for null), get null for null. */
JOVGPU_API int JovGPUApplication_setData(JovGPUApplication *application, void *data);
JOVGPU_API void *JovGPUApplication_getData(JovGPUApplication *application);
/* String properties as for views (JovGPUView_setProperty): copies, a
 * null value removes, the stored string belongs to the application. No
 * lock. */
JOVGPU_API int JovGPUApplication_setProperty(JovGPUApplication *a, const char *key, const char *value);
JOVGPU_API const char *JovGPUApplication_getProperty(JovGPUApplication *a, const char *key);
/* The runtime whose arguments the application reports (held; null
 * clears): set answers 0, -1 for null or a failed retain; get borrows;
 * argc and argv are the runtime's (0 and null without one). */
JOVGPU_API int JovGPUApplication_setRuntime(JovGPUApplication *application, JovRuntime *runtime);
JOVGPU_API JovRuntime *JovGPUApplication_getRuntime(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_getArgc(JovGPUApplication *application);
JOVGPU_API char **JovGPUApplication_getArgv(JovGPUApplication *application);
/* The monitor layout the back-end filled (held; null clears): set answers
 * 0 (the old layout is kept when the new one cannot be retained), -1 for
 * null; get borrows. */
JOVGPU_API int JovGPUApplication_setMonitors(JovGPUApplication *application, JovGPUMonitorLayout *layout);
JOVGPU_API JovGPUMonitorLayout *JovGPUApplication_getMonitors(JovGPUApplication *application);
/* The context new views share (held; null clears): 0 when one is set,
 * -1 for null, a failed retain or a cleared context. */
JOVGPU_API int JovGPUApplication_setContext(JovGPUApplication *application, JovGPUContext *context);
/* No back-end makes contexts on request: null. */
JOVGPU_API JovGPUContext *JovGPUApplication_getContext(JovGPUApplication *application, JovGPUConf *options);
/* The shared context, resp. the window icon, borrowed; null when none. */
JOVGPU_API JovGPUContext *JovGPUApplication_getSharedContext(JovGPUApplication *application);
JOVGPU_API JovGPUPixelImage *JovGPUApplication_getIcon(JovGPUApplication *application);
/* One level of the application's recursive lock (blocking), and its
 * release. 0, or -1 for null or a failed lock. */
JOVGPU_API int JovGPUApplication_lock(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_unlock(JovGPUApplication *application);

/* The input manager of a prepared or running application, borrowed; null
 * otherwise. */
JOVGPU_API JovGPUInputManager *JovGPUApplication_getInputManager(JovGPUApplication *application);
/* The input manager's active and mouse pointers and its focused, hovered
 * and grabbing views, borrowed (valid while the manager keeps them); null
 * when none. Main thread. */
JOVGPU_API JovGPUInputPointer *JovGPUApplication_getActivePointer(JovGPUApplication *application);
JOVGPU_API JovGPUInputPointer *JovGPUApplication_getMousePointer(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getFocus(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getHover(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUApplication_getGrab(JovGPUApplication *application);
/* The input manager's operations on view (on 1 sets, 0 clears): active,
 * focus, hover and grab. The manager's answer, -1 for null. Main
 * thread. */
JOVGPU_API int JovGPUApplication_active(JovGPUApplication *application, JovGPUView *view, int on);
JOVGPU_API int JovGPUApplication_focus(JovGPUApplication *application, JovGPUView *view, int on);
JOVGPU_API int JovGPUApplication_hover(JovGPUApplication *application, JovGPUView *view, int on);
JOVGPU_API int JovGPUApplication_grab(JovGPUApplication *application, JovGPUView *view, int on);

/* The descriptor a host loop waits on for window-system input (-1 when the
 * back-end has none), and 1 when input is already queued. */
JOVGPU_API int JovGPUApplication_getEventFd(JovGPUApplication *application);
JOVGPU_API int JovGPUApplication_hasPendingInput(JovGPUApplication *application);

/* Asks the back-end's permission slot about (check) or for (request) a
 * permission; its answer. Without a slot check answers 1 (granted) and
 * request -1; -1 for null. */
JOVGPU_API int JovGPUApplication_checkPermission(JovGPUApplication *a, int permission, int unused, void *data);
JOVGPU_API int JovGPUApplication_requestPermission(JovGPUApplication *a, int permission, int unused, void *data);

JOVSAL_END_DECLS

#endif /* JOVGPU_APPLICATION_H */
