/*
 * view.h -- JovGPUView, a node of a window's view tree (geometry, mapping,
 * focus, coordinates, termination, rendering and the current context), and
 * JovGPUViewBackend, the 18 callbacks through which views reach the window
 * system. The back-ends themselves live in src/linux.
 */
#ifndef JOVGPU_VIEW_H
#define JOVGPU_VIEW_H

#include "base.h"
#include "event.h"
#include "renderer.h"

JOVSAL_BEGIN_DECLS

typedef struct JovGPULayout JovGPULayout;
typedef struct JovGPUViewBackend JovGPUViewBackend;

typedef int (*JovGPUViewCallback)(JovGPUView *view);
typedef int (*JovGPUViewIntCallback)(JovGPUView *view, int value);
typedef int (*JovGPUViewPointCallback)(JovGPUView *view, int a, int b);
typedef int (*JovGPUViewRectCallback)(JovGPUView *view, int x, int y, int width, int height);
typedef int (*JovGPUViewBlitCallback)(JovGPUView *view, int mode, int x, int y, int width, int height,
                                      int stride, const uint8_t *pixels);
typedef int (*JovGPUViewFillCallback)(JovGPUView *view, int mode, int x, int y, int width, int height,
                                      uint32_t colour);
typedef int (*JovGPUViewReparentCallback)(JovGPUView *view, JovGPUView *parent);

/* ---- the view back-end (18 slots) ---- */

/* The class family of view back-ends (jovsal/object.h): counted
 * references, released with JovGPUViewBackend_release. */
JOVSAL_CLASS_DECLARE(JovGPUViewBackend);
/* A back-end with every slot empty, one reference for the caller; null when
 * memory runs out. */
JOVGPU_API JovGPUViewBackend *JovGPUViewBackend_create(void);
/* Empties every slot. 0, or -1 for a null back-end. */
JOVGPU_API int JovGPUViewBackend_reset(JovGPUViewBackend *backend);
/* The slot setters store one callback (null empties the slot; views then
 * fall back to the portable behaviour). 0, or -1 for a null back-end. No
 * lock: fill a back-end before the application hands it to views. */
JOVGPU_API int JovGPUViewBackend_setOnTerminate(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setResize(JovGPUViewBackend *b, JovGPUViewPointCallback callback);
JOVGPU_API int JovGPUViewBackend_setMove(JovGPUViewBackend *b, JovGPUViewPointCallback callback);
JOVGPU_API int JovGPUViewBackend_setGeometry(JovGPUViewBackend *b, JovGPUViewRectCallback callback);
JOVGPU_API int JovGPUViewBackend_setInvalidate(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setBlit(JovGPUViewBackend *b, JovGPUViewBlitCallback callback);
JOVGPU_API int JovGPUViewBackend_setFill(JovGPUViewBackend *b, JovGPUViewFillCallback callback);
JOVGPU_API int JovGPUViewBackend_setMap(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setUnmap(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setEditable(JovGPUViewBackend *b, JovGPUViewIntCallback callback);
JOVGPU_API int JovGPUViewBackend_setFocusable(JovGPUViewBackend *b, JovGPUViewIntCallback callback);
JOVGPU_API int JovGPUViewBackend_setRaise(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setConfigure(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setReparent(JovGPUViewBackend *b, JovGPUViewReparentCallback callback);
JOVGPU_API int JovGPUViewBackend_setMakeCurrent(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setClearCurrent(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setSwapBuffers(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVGPU_API int JovGPUViewBackend_setSwapInterval(JovGPUViewBackend *b, JovGPUViewIntCallback callback);

/* ---- creation and identity ---- */

/* The class family of views (jovsal/object.h): counted references,
 * released with JovGPUView_release; the last release frees the view's
 * layout, renderer, context and handlers. */
JOVSAL_CLASS_DECLARE(JovGPUView);
/* A detached, focusable view of the application (which it holds a
 * reference on) with a new id; one reference for the caller. Null for a
 * null application or when memory runs out. Back-ends call it; clients
 * create views through JovGPUApplication_createView. */
JOVGPU_API JovGPUView *JovGPUView_create(JovGPUApplication *application);
/* JovGPUView_create for the content view of window (borrowed, not held:
 * the window owns its content view), not focusable. */
JOVGPU_API JovGPUView *JovGPUView_createTop(JovGPUApplication *application, JovGPUWindow *window);
/* Borrowed application, id (0) and GL context (null) of the view; the
 * values in brackets answer a null view. No lock. */
JOVGPU_API JovGPUApplication *JovGPUView_getApplication(JovGPUView *view);
JOVGPU_API uint32_t JovGPUView_getId(JovGPUView *view);
JOVGPU_API JovGPUContext *JovGPUView_getContext(JovGPUView *view);
/* Makes context (null for none) the view's, with a reference of its own;
 * the old one's is dropped. Answers view (unchanged when the context could
 * not be retained). No lock: the thread that owns the view calls it. */
JOVGPU_API JovGPUView *JovGPUView_setContext(JovGPUView *view, JovGPUContext *context);
/* The back-end's record of how the view draws: engine (JOVGPU_ENGINE_*),
 * platform (JOVGPU_PLATFORM_*) and its private data (not owned by the view:
 * the back-end frees it when the view terminates). Getters answer 0 or
 * null, setters do nothing, for a null view; the int setters answer 0. No
 * lock: the back-end sets them while it makes the view. */
JOVGPU_API int JovGPUView_getDriverEngine(JovGPUView *view);
JOVGPU_API int JovGPUView_getDriverPlatform(JovGPUView *view);
JOVGPU_API void JovGPUView_setDriverEngine(JovGPUView *view, int engine);
JOVGPU_API void JovGPUView_setDriverPlatform(JovGPUView *view, int platform);
JOVGPU_API int JovGPUView_setDriverData(JovGPUView *view, void *data);
JOVGPU_API void *JovGPUView_getDriverData(JovGPUView *view);
/* The client's pointer (never used or freed by the layer); set answers 0,
 * get null for a null view. */
JOVGPU_API int JovGPUView_setData(JovGPUView *view, void *data);
JOVGPU_API void *JovGPUView_getData(JovGPUView *view);
/* Client callbacks: on termination (main thread, view locked), before a
 * redraw (JovGPUView_update, inside the current context) and to draw (with
 * the context current). Null clears. 0, or -1 for a null view. */
JOVGPU_API int JovGPUView_setOnTerminate(JovGPUView *view, JovGPUViewCallback callback);
JOVGPU_API int JovGPUView_setOnUpdate(JovGPUView *view, JovGPUViewCallback callback);
JOVGPU_API int JovGPUView_setOnRedraw(JovGPUView *view, JovGPUViewCallback callback);
/* String properties: set stores a copy of value under a copy of key; a
 * null value removes the key. 0, or -1 for a null view, a null or empty
 * key, a key to remove that is not there, or no memory. get answers the
 * stored string, owned by the view and valid until the key is set again,
 * or null. No lock. */
JOVGPU_API int JovGPUView_setProperty(JovGPUView *view, const char *key, const char *value);
JOVGPU_API const char *JovGPUView_getProperty(JovGPUView *view, const char *key);
/* One level of the view's recursive lock (blocking), and its release; a
 * failure is logged. 0, or -1 for a null view or a failed lock. */
JOVGPU_API int JovGPUView_lock(JovGPUView *view);
JOVGPU_API int JovGPUView_unlock(JovGPUView *view);
/* State queries, 1 or 0, read without a lock: terminated (also for a null
 * view), mapped and running (both: state 2), ready (a surface attached), 2D
 * engine, OpenGL engine. */
JOVGPU_API int JovGPUView_isTerminated(JovGPUView *view);
JOVGPU_API int JovGPUView_isMapped(JovGPUView *view);
JOVGPU_API int JovGPUView_isRunning(JovGPUView *view);
JOVGPU_API int JovGPUView_isReady(JovGPUView *view);
JOVGPU_API int JovGPUView_is2D(JovGPUView *view);
JOVGPU_API int JovGPUView_isGL(JovGPUView *view);
/* The state: 0 created, 1 mapping, 2 mapped, 3 unmapping, 4 unmapped, 5
 * terminating, 6 terminated; -1 for a null view. */
JOVGPU_API int JovGPUView_getState(JovGPUView *view);
/* The view's renderer tree, made on first call (borrowed: the view owns
 * it); null for a null view or when memory runs out. Main thread. */
JOVGPU_API JovGPURenderer *JovGPUView_getRenderer(JovGPUView *view);

/* ---- tree ---- */

/* The layout of the view's children, made on first call unless the view
 * is terminating (borrowed: the view owns it); null then, for a null view
 * or when memory runs out. Main thread. */
JOVGPU_API JovGPULayout *JovGPUView_getLayout(JovGPUView *view);
/* 1 when the view has children, else 0. */
JOVGPU_API int JovGPUView_isContainer(JovGPUView *view);
/* Detaches the view from its parent and attaches it to parent (null only
 * detaches); the view then holds a reference on its parent and the
 * parent's layout one on the view. 0 (also when parent is already the
 * parent), -1 for a null view or when the detach or attach fails (logged;
 * the view is then detached). Main thread. */
JOVGPU_API int JovGPUView_setParent(JovGPUView *view, JovGPUView *parent);
/* JovGPUView_setParent(view, null). */
JOVGPU_API int JovGPUView_detach(JovGPUView *view);
/* Moves the view under parent through the back-end (or setParent plus a
 * reparent event for content views and back-ends without the slot). -1
 * for a null argument, a parent of another application, the view itself
 * or one of its descendants (logged), else the back-end's answer or 0.
 * Main thread. */
JOVGPU_API int JovGPUView_reparent(JovGPUView *view, JovGPUView *parent);
/* Borrowed parent; null for a top-level or null view. */
JOVGPU_API JovGPUView *JovGPUView_getParent(JovGPUView *view);
/* 1 for a view without parent, resp. a window's content view, else 0. */
JOVGPU_API int JovGPUView_isToplevel(JovGPUView *view);
JOVGPU_API int JovGPUView_isContent(JovGPUView *view);
/* The window whose content view this is (borrowed), else null. */
JOVGPU_API JovGPUWindow *JovGPUView_getContentWindow(JovGPUView *view);
/* The root of the view's tree (the view itself when it has no parent),
 * resp. that root's window; borrowed, null for a null view or a detached
 * tree. No lock: main thread. */
JOVGPU_API JovGPUView *JovGPUView_getToplevel(JovGPUView *view);
JOVGPU_API JovGPUWindow *JovGPUView_getWindow(JovGPUView *view);
/* 1 when view is other or one of its ancestors, else 0. */
JOVGPU_API int JovGPUView_isAncestor(JovGPUView *view, JovGPUView *other);
/* The nearest view that is an ancestor of (or equal to) both, borrowed;
 * null for a null view or views of different trees. Locks the root for the
 * walk. */
JOVGPU_API JovGPUView *JovGPUView_commonAncestor(JovGPUView *a, JovGPUView *b);

/* ---- geometry ---- */

/* Requests a position, a size (at least 1 x 1) or both, in the parent's
 * coordinates: through the back-end's slot for child views (which answers
 * later with the on* notifications), else applied at once. The back-end's
 * answer, 0, or -1 for a null view. Main thread. */
JOVGPU_API int JovGPUView_move(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_resize(JovGPUView *view, int width, int height);
JOVGPU_API int JovGPUView_geometry(JovGPUView *view, int x, int y, int width, int height);
/* Notifications from the back-end: store the new position and/or size,
 * queue the move and resize events (a move only when it changed), resize
 * the children's layout and invalidate the view. 0, or -1 for a null
 * view. */
JOVGPU_API int JovGPUView_onMove(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_onResize(JovGPUView *view, int width, int height);
JOVGPU_API int JovGPUView_onGeometry(JovGPUView *view, int x, int y, int width, int height);
/* Position and size in the parent (logical units), and the surface's size
 * in pixels; 0 for a null view. No lock. */
JOVGPU_API int JovGPUView_getX(JovGPUView *view);
JOVGPU_API int JovGPUView_getY(JovGPUView *view);
JOVGPU_API int JovGPUView_getWidth(JovGPUView *view);
JOVGPU_API int JovGPUView_getHeight(JovGPUView *view);
JOVGPU_API int JovGPUView_getSurfaceWidth(JovGPUView *view);
JOVGPU_API int JovGPUView_getSurfaceHeight(JovGPUView *view);
/* The scale of the view's window; 1.0 without a window. */
JOVGPU_API float JovGPUView_getScaleX(JovGPUView *view);
JOVGPU_API float JovGPUView_getScaleY(JovGPUView *view);
/* Places the children again by the layout's mode, under the view lock. 0,
 * or -1 for a null or terminated view or a failed lock. Main thread. */
JOVGPU_API int JovGPUView_refreshLayout(JovGPUView *view);

/* ---- coordinates and hit tests ---- */

/* The view's root (borrowed, null for a null view) and, in *x and *y (each
 * may be null), the view's offset from it. */
JOVGPU_API JovGPUView *JovGPUView_getToplevelPosition(JovGPUView *view, int *x, int *y);
/* The view's window (borrowed, or null) and the view's offset in it (0, 0
 * without a window). */
JOVGPU_API JovGPUWindow *JovGPUView_getWindowPosition(JovGPUView *view, int *x, int *y);
/* Converts (x, y) from from's coordinates to to's (either null: the
 * screen), through the screen when they lie in different windows; the
 * outputs may be null. 0. */
JOVGPU_API int JovGPUView_pointFrom(JovGPUView *from, int x, int y, JovGPUView *to, int *outX, int *outY);
/* The direct child under (x, y) of the view's own coordinates, the view
 * itself when no child is there; null outside the view or for null.
 * Borrowed. */
JOVGPU_API JovGPUView *JovGPUView_getChildAt(JovGPUView *view, int x, int y);
/* The deepest view under (x, y), borrowed (null outside the view), and in
 * *dx, *dy (may be null) its offset from view. */
JOVGPU_API JovGPUView *JovGPUView_getViewAtPosition(JovGPUView *view, int x, int y, int *dx, int *dy);
/* JovGPUView_getViewAtPosition without the offset. */
JOVGPU_API JovGPUView *JovGPUView_getViewAt(JovGPUView *view, int x, int y);
/* The pointer in the view's coordinates, resp. its surface pixels (the
 * outputs may be null; 0, 0 on failure). 0, or -1 when the view has no
 * window or the window system cannot tell. */
JOVGPU_API int JovGPUView_getMouse(JovGPUView *view, int *x, int *y);
JOVGPU_API int JovGPUView_getSurfaceMouse(JovGPUView *view, int *x, int *y);

/* ---- mapping, stacking, focus, input ---- */

/* Shows the view: through the back-end for child views (state 1 until it
 * answers with JovGPUView_onMap), else at once (map event, parent
 * invalidated). 0 when mapped or mapping, -1 for a null, detached
 * (logged), unmapping or terminating view, else the back-end's answer.
 * Main thread. */
JOVGPU_API int JovGPUView_map(JovGPUView *view);
/* Hides the view, the same way (state 3, then JovGPUView_onUnmap). 0 when
 * already unmapped, -1 for a null view or one that is unmapping or
 * terminating. Main thread. */
JOVGPU_API int JovGPUView_unmap(JovGPUView *view);
/* Back-end notifications: the view is mapped, resp. unmapped (event
 * queued, parent invalidated); nothing for a terminated view. 0, or -1 for
 * a null view. */
JOVGPU_API int JovGPUView_onMap(JovGPUView *view);
JOVGPU_API int JovGPUView_onUnmap(JovGPUView *view);
/* Brings the view to the top of its siblings through the back-end, else
 * as JovGPUView_onRaise. The back-end's answer, 0, or -1 for null. */
JOVGPU_API int JovGPUView_raise(JovGPUView *view);
/* Back-end notifications: queue the raise, resp. reparent event (none for
 * a terminated view). 0, or -1 for a null view. */
JOVGPU_API int JovGPUView_onRaise(JovGPUView *view);
JOVGPU_API int JovGPUView_onReparent(JovGPUView *view);
/* Asks the back-end to apply the view's settings; its answer, 0 without a
 * slot or for a content view, -1 for null. */
JOVGPU_API int JovGPUView_configure(JovGPUView *view);
/* Flag operations: operation 1 sets, 0 clears, 2 toggles, anything else
 * reads; a change is passed to the back-end's slot (child views). The
 * resulting flag (1 or 0), -1 for a null view. */
JOVGPU_API int JovGPUView_editable(JovGPUView *view, int operation);
JOVGPU_API int JovGPUView_focusable(JovGPUView *view, int operation);
/* The flags read; 0 for a null view. */
JOVGPU_API int JovGPUView_isEditable(JovGPUView *view);
JOVGPU_API int JovGPUView_isFocusable(JovGPUView *view);
/* The view that takes the focus for this one: the layout's next focusable
 * child, else the view when focusable, else null. Borrowed. */
JOVGPU_API JovGPUView *JovGPUView_getFocus(JovGPUView *view);
/* Focus notifications: queue the focus event and set (in), resp. clear
 * (out) the editable flag. 0, or -1 for a null view. */
JOVGPU_API int JovGPUView_onFocusIn(JovGPUView *view);
JOVGPU_API int JovGPUView_onFocusOut(JovGPUView *view);
/* Marks the pointer as over the view (on 1) or leaving it, through the
 * application (enter and leave events). The application's answer, -1 for
 * null. Main thread. */
JOVGPU_API int JovGPUView_hover(JovGPUView *view, int on);
/* 1 when the hovered view is this view or one of its descendants, else 0
 * (also for a null or terminated view). */
JOVGPU_API int JovGPUView_isHover(JovGPUView *view);
/* Forwards a pointer position (view coordinates), resp. a button change
 * (the view becomes the active one), to the application's input manager.
 * The manager's answer, -1 for a null view or no manager. Main thread. */
JOVGPU_API int JovGPUView_mouse(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_mouseButton(JovGPUView *view, int button, int state);
/* Activation notification; views do nothing with it yet. 0. */
JOVGPU_API int JovGPUView_onActive(JovGPUView *view, int on);

/* ---- events ---- */

/* Adds, resp. removes, a (callback, data) pair among the view's handlers
 * (which may consume events) or listeners (which see them after). data is
 * borrowed. 0, or -1 for a null view, no memory or no such pair. Main
 * thread. */
JOVGPU_API int JovGPUView_registerHandler(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_unregisterHandler(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_registerListener(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_unregisterListener(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
/* Runs the view's handlers and renderer on the event; key and joystick
 * events bubble to the parents until one consumes them. Each view is held
 * while its handlers run. 1 when consumed, else 0; -1 for a null
 * argument. Main thread. */
JOVGPU_API int JovGPUView_onEvent(JovGPUView *view, JovGPUEvent *event);
/* Runs the view's listeners on the event: 1 when one consumed it, else 0;
 * -1 for a null or terminated view. Main thread. */
JOVGPU_API int JovGPUView_onListen(JovGPUView *view, JovGPUEvent *event);

/* ---- termination ---- */

/* Ends the view in two halves: at once (any thread) it is marked
 * terminating, its children are terminated and the terminate event
 * queued; the rest (surface detached, renderer and GL objects freed,
 * callbacks run, detached from its parent) runs now on the main thread or
 * is scheduled there, holding a reference until done. 0 (also when already
 * terminating), -1 for a null view, a failed lock or a failed schedule. */
JOVGPU_API int JovGPUView_terminate(JovGPUView *view);

/* ---- rendering and the current context ---- */

/* Makes the view's context current on the calling thread (binding it the
 * first time: GL API, version, vertex array), nestable by the same
 * thread; makeCurrent also when nested (forced). 0, or -1 for a null view,
 * a failed lock or bind, or a view current in another thread (logged). */
JOVGPU_API int JovGPUView_enterCurrent(JovGPUView *view);
JOVGPU_API int JovGPUView_makeCurrent(JovGPUView *view);
/* Leaves one nesting level, resp. all of them (clear); the last releases
 * the context from the thread. 0, the back-end's error, or -1 for a null
 * view, a failed lock or a view not current in this thread (logged). */
JOVGPU_API int JovGPUView_leaveCurrent(JovGPUView *view);
JOVGPU_API int JovGPUView_clearCurrent(JovGPUView *view);
/* 1 when entering the view would change nothing that GL calls see beyond
 * binding its context: the view is not terminated, its first binding is
 * done and no swap interval or debug change waits for the next enter; 0
 * otherwise (also for null). Read without the view's lock, so for the
 * thread that requests those changes. A caller that finds the view's
 * context already bound to its thread may then issue plain GL calls
 * without entering the view. */
JOVGPU_API int JovGPUView_isSettled(JovGPUView *view);
/* Requests a swap interval (negative: 1), applied now when the view is
 * current in this thread, else at the next enter. 0, -1 for null. */
JOVGPU_API int JovGPUView_swapInterval(JovGPUView *view, int interval);
/* Requests GL debug output (flag 1 or 2), applied at the next enter. 0,
 * or -1 for a null view or another flag. */
JOVGPU_API int JovGPUView_setDebug(JovGPUView *view, int flag);
/* Debug flag operation (1 sets, 0 clears, 2 toggles, else reads); the
 * resulting flag, 0 for a null view or another flag. */
JOVGPU_API int JovGPUView_debug(JovGPUView *view, int flag, int operation);
/* Logs the view's system, platform, engine and GL strings at info
 * priority (the GL strings from the context current on this thread). 0,
 * or -1 for a null view. */
JOVGPU_API int JovGPUView_dumpInfo(JovGPUView *view);
/* The GL API (1 GL, 2 GLES) of a ready OpenGL view and its version in
 * *version (may be null), resp. 1 for a core profile; 0 otherwise. */
JOVGPU_API int JovGPUView_getGLApi(JovGPUView *view, int *version);
JOVGPU_API int JovGPUView_isCoreProfile(JovGPUView *view);
/* Binds the view's own vertex array again (after client GL code changed
 * it), entering and leaving the context. 0, or -1 when it cannot enter. */
JOVGPU_API int JovGPUView_restore(JovGPUView *view);
/* The vertex array the view made, or 0. */
JOVGPU_API uint32_t JovGPUView_getVertexArray(JovGPUView *view);
/* Schedules a redraw (invalidate) or an update plus redraw when needed
 * and a layout refresh (refresh) on the main thread, at once when called
 * there; the view is held until the task runs. 0, or -1 for a null view,
 * a failed lock or a failed schedule. Any thread. */
JOVGPU_API int JovGPUView_invalidate(JovGPUView *view);
JOVGPU_API int JovGPUView_refresh(JovGPUView *view);
/* Redraws a mapped view that needs it: renderer, onRedraw or a clear,
 * then a buffer swap, in its current context. 0 drawn, 1 already
 * drawing (re-entered), 2 nothing to do, -1 for a null view or a failed
 * lock or enter. Main thread. */
JOVGPU_API int JovGPUView_onDriverRedrawIfNeeded(JovGPUView *view);
/* Runs onUpdate in the view's context (not re-entrant: 1 when already
 * updating). Its answer, 0 without one, -1 for a null view or a failed
 * lock or enter. Main thread. */
JOVGPU_API int JovGPUView_update(JovGPUView *view);
/* 1 when a mapped view is invalid or refreshes every frame, else 0. */
JOVGPU_API int JovGPUView_needRedraw(JovGPUView *view);
/* Turns redraw on every frame on (on > 0) or off (0); negative keeps it.
 * 0, -1 for null. */
JOVGPU_API int JovGPUView_setRefresh(JovGPUView *view, int on);
/* Forgets pending invalidations. 0, -1 for null. */
JOVGPU_API int JovGPUView_resetRedraw(JovGPUView *view);
/* 1 while invalidations are pending, resp. their count; 0 for null.
 * Atomic reads, any thread. */
JOVGPU_API int JovGPUView_isInvalid(JovGPUView *view);
JOVGPU_API int32_t JovGPUView_getInvalidCount(JovGPUView *view);
/* The back-end's surface is ready: the view becomes ready (attach event,
 * first bind, redraw); nothing when it already is. 0, or -1 for a null
 * view or a failed lock. surfaceAttach is the same, always 0. */
JOVGPU_API int JovGPUView_onSurfaceAttach(JovGPUView *view);
JOVGPU_API int JovGPUView_surfaceAttach(JovGPUView *view);
/* The surface goes away: the renderer's GL objects are reset and the view
 * is no longer ready (detach event). 0, or -1 for a null view or a failed
 * lock. surfaceDetach is the same, always 0. */
JOVGPU_API int JovGPUView_onSurfaceDetach(JovGPUView *view);
JOVGPU_API int JovGPUView_surfaceDetach(JovGPUView *view);
/* The surface's size in pixels changed (0 x 0 when either is 0 or less):
 * stored, the renderer resized, the event queued, the view invalidated.
 * 0, -1 for null. */
JOVGPU_API int JovGPUView_onSurfaceResize(JovGPUView *view, int width, int height);
/* Paints the whole surface, resp. the rectangle {x, y, width, height}
 * (clipped), in the clear colour: by fill on 2D views, by GL on OpenGL
 * views. 0 (also when nothing is left or the context cannot be entered),
 * -1 for a null view, a view not ready or another engine. */
JOVGPU_API int JovGPUView_clear(JovGPUView *view);
JOVGPU_API int JovGPUView_clearRect(JovGPUView *view, const int32_t rectangle[4]);
/* Sets the clear colour, 0xRRGGBBAA. 0, -1 for null. */
JOVGPU_API int JovGPUView_setClearColor(JovGPUView *view, uint32_t rgba);
/* Fills the rectangle (clipped at the top and left here, at the surface
 * by the back-end) with colour 0xRRGGBBAA: mode 1 copies, 2 blends (0
 * picks 1 for opaque colours, else 2). Through the back-end's fill, else
 * through its blit in bands. 0 for nothing to do, the back-end's answer,
 * or -1 for a null or content view, no back-end or no memory. */
JOVGPU_API int JovGPUView_fill(JovGPUView *view, int mode, int x, int y, int width, int height, uint32_t colour);
/* Composites premultiplied RGBA pixels (stride bytes a row; the caller
 * keeps them) onto the surface at (x, y): mode 1 copies, 2 (and 0)
 * blends. Clipped like fill. 0 for nothing to do, the back-end's answer,
 * or -1 for a null argument, a content view or no blit slot. */
JOVGPU_API int JovGPUView_blit(JovGPUView *view, int mode, int x, int y, int width, int height, int stride,
                               const uint8_t *pixels);
/* Presents the surface through the back-end: its answer, or -1 for a
 * null or content view or no slot. */
JOVGPU_API int JovGPUView_swapBuffers(JovGPUView *view);
/* Reads the view's surface, top row first, as premultiplied RGBA (4 bytes a
 * pixel, rows of width x 4). 0, or -1 for a content view or no surface. */
JOVGPU_API int JovGPUView_readPixels(JovGPUView *view, int x, int y, int width, int height, uint8_t *out);

JOVSAL_END_DECLS

#endif /* JOVGPU_VIEW_H */
