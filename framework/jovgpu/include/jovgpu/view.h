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

JOVSAL_CLASS_DECLARE(JovGPUViewBackend);
JOVSAL_API JovGPUViewBackend *JovGPUViewBackend_create(void);
JOVSAL_API int JovGPUViewBackend_reset(JovGPUViewBackend *backend);
JOVSAL_API int JovGPUViewBackend_setOnTerminate(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setResize(JovGPUViewBackend *b, JovGPUViewPointCallback callback);
JOVSAL_API int JovGPUViewBackend_setMove(JovGPUViewBackend *b, JovGPUViewPointCallback callback);
JOVSAL_API int JovGPUViewBackend_setGeometry(JovGPUViewBackend *b, JovGPUViewRectCallback callback);
JOVSAL_API int JovGPUViewBackend_setInvalidate(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setBlit(JovGPUViewBackend *b, JovGPUViewBlitCallback callback);
JOVSAL_API int JovGPUViewBackend_setFill(JovGPUViewBackend *b, JovGPUViewFillCallback callback);
JOVSAL_API int JovGPUViewBackend_setMap(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setUnmap(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setEditable(JovGPUViewBackend *b, JovGPUViewIntCallback callback);
JOVSAL_API int JovGPUViewBackend_setFocusable(JovGPUViewBackend *b, JovGPUViewIntCallback callback);
JOVSAL_API int JovGPUViewBackend_setRaise(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setConfigure(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setReparent(JovGPUViewBackend *b, JovGPUViewReparentCallback callback);
JOVSAL_API int JovGPUViewBackend_setMakeCurrent(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setClearCurrent(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setSwapBuffers(JovGPUViewBackend *b, JovGPUViewCallback callback);
JOVSAL_API int JovGPUViewBackend_setSwapInterval(JovGPUViewBackend *b, JovGPUViewIntCallback callback);

/* ---- creation and identity ---- */

JOVSAL_CLASS_DECLARE(JovGPUView);
JOVSAL_API JovGPUView *JovGPUView_create(JovGPUApplication *application);
JOVSAL_API JovGPUView *JovGPUView_createTop(JovGPUApplication *application, JovGPUWindow *window);
JOVSAL_API JovGPUApplication *JovGPUView_getApplication(JovGPUView *view);
JOVSAL_API uint32_t JovGPUView_getId(JovGPUView *view);
JOVSAL_API JovGPUContext *JovGPUView_getContext(JovGPUView *view);
JOVSAL_API JovGPUView *JovGPUView_setContext(JovGPUView *view, JovGPUContext *context);
JOVSAL_API int JovGPUView_getDriverEngine(JovGPUView *view);
JOVSAL_API int JovGPUView_getDriverPlatform(JovGPUView *view);
JOVSAL_API void JovGPUView_setDriverEngine(JovGPUView *view, int engine);
JOVSAL_API void JovGPUView_setDriverPlatform(JovGPUView *view, int platform);
JOVSAL_API int JovGPUView_setDriverData(JovGPUView *view, void *data);
JOVSAL_API void *JovGPUView_getDriverData(JovGPUView *view);
JOVSAL_API int JovGPUView_setData(JovGPUView *view, void *data);
JOVSAL_API void *JovGPUView_getData(JovGPUView *view);
JOVSAL_API int JovGPUView_setOnTerminate(JovGPUView *view, JovGPUViewCallback callback);
JOVSAL_API int JovGPUView_setOnUpdate(JovGPUView *view, JovGPUViewCallback callback);
JOVSAL_API int JovGPUView_setOnRedraw(JovGPUView *view, JovGPUViewCallback callback);
JOVSAL_API int JovGPUView_setProperty(JovGPUView *view, const char *key, const char *value);
JOVSAL_API const char *JovGPUView_getProperty(JovGPUView *view, const char *key);
JOVSAL_API int JovGPUView_lock(JovGPUView *view);
JOVSAL_API int JovGPUView_unlock(JovGPUView *view);
JOVSAL_API int JovGPUView_isTerminated(JovGPUView *view);
JOVSAL_API int JovGPUView_isMapped(JovGPUView *view);
JOVSAL_API int JovGPUView_isRunning(JovGPUView *view);
JOVSAL_API int JovGPUView_isReady(JovGPUView *view);
JOVSAL_API int JovGPUView_is2D(JovGPUView *view);
JOVSAL_API int JovGPUView_isGL(JovGPUView *view);
JOVSAL_API int JovGPUView_getState(JovGPUView *view);
JOVSAL_API JovGPURenderer *JovGPUView_getRenderer(JovGPUView *view);

/* ---- tree ---- */

JOVSAL_API JovGPULayout *JovGPUView_getLayout(JovGPUView *view);
JOVSAL_API int JovGPUView_isContainer(JovGPUView *view);
JOVSAL_API int JovGPUView_setParent(JovGPUView *view, JovGPUView *parent);
JOVSAL_API int JovGPUView_detach(JovGPUView *view);
JOVSAL_API int JovGPUView_reparent(JovGPUView *view, JovGPUView *parent);
JOVSAL_API JovGPUView *JovGPUView_getParent(JovGPUView *view);
JOVSAL_API int JovGPUView_isToplevel(JovGPUView *view);
JOVSAL_API int JovGPUView_isContent(JovGPUView *view);
JOVSAL_API JovGPUWindow *JovGPUView_getContentWindow(JovGPUView *view);
JOVSAL_API JovGPUView *JovGPUView_getToplevel(JovGPUView *view);
JOVSAL_API JovGPUWindow *JovGPUView_getWindow(JovGPUView *view);
JOVSAL_API int JovGPUView_isAncestor(JovGPUView *view, JovGPUView *other);
JOVSAL_API JovGPUView *JovGPUView_commonAncestor(JovGPUView *a, JovGPUView *b);

/* ---- geometry ---- */

JOVSAL_API int JovGPUView_move(JovGPUView *view, int x, int y);
JOVSAL_API int JovGPUView_resize(JovGPUView *view, int width, int height);
JOVSAL_API int JovGPUView_geometry(JovGPUView *view, int x, int y, int width, int height);
JOVSAL_API int JovGPUView_onMove(JovGPUView *view, int x, int y);
JOVSAL_API int JovGPUView_onResize(JovGPUView *view, int width, int height);
JOVSAL_API int JovGPUView_onGeometry(JovGPUView *view, int x, int y, int width, int height);
JOVSAL_API int JovGPUView_getX(JovGPUView *view);
JOVSAL_API int JovGPUView_getY(JovGPUView *view);
JOVSAL_API int JovGPUView_getWidth(JovGPUView *view);
JOVSAL_API int JovGPUView_getHeight(JovGPUView *view);
JOVSAL_API int JovGPUView_getSurfaceWidth(JovGPUView *view);
JOVSAL_API int JovGPUView_getSurfaceHeight(JovGPUView *view);
JOVSAL_API float JovGPUView_getScaleX(JovGPUView *view);
JOVSAL_API float JovGPUView_getScaleY(JovGPUView *view);
JOVSAL_API int JovGPUView_refreshLayout(JovGPUView *view);

/* ---- coordinates and hit tests ---- */

JOVSAL_API JovGPUView *JovGPUView_getToplevelPosition(JovGPUView *view, int *x, int *y);
JOVSAL_API JovGPUWindow *JovGPUView_getWindowPosition(JovGPUView *view, int *x, int *y);
JOVSAL_API int JovGPUView_pointFrom(JovGPUView *from, int x, int y, JovGPUView *to, int *outX, int *outY);
JOVSAL_API JovGPUView *JovGPUView_getChildAt(JovGPUView *view, int x, int y);
JOVSAL_API JovGPUView *JovGPUView_getViewAtPosition(JovGPUView *view, int x, int y, int *dx, int *dy);
JOVSAL_API JovGPUView *JovGPUView_getViewAt(JovGPUView *view, int x, int y);
JOVSAL_API int JovGPUView_getMouse(JovGPUView *view, int *x, int *y);
JOVSAL_API int JovGPUView_getSurfaceMouse(JovGPUView *view, int *x, int *y);

/* ---- mapping, stacking, focus, input ---- */

JOVSAL_API int JovGPUView_map(JovGPUView *view);
JOVSAL_API int JovGPUView_unmap(JovGPUView *view);
JOVSAL_API int JovGPUView_onMap(JovGPUView *view);
JOVSAL_API int JovGPUView_onUnmap(JovGPUView *view);
JOVSAL_API int JovGPUView_raise(JovGPUView *view);
JOVSAL_API int JovGPUView_onRaise(JovGPUView *view);
JOVSAL_API int JovGPUView_onReparent(JovGPUView *view);
JOVSAL_API int JovGPUView_configure(JovGPUView *view);
JOVSAL_API int JovGPUView_editable(JovGPUView *view, int operation);
JOVSAL_API int JovGPUView_focusable(JovGPUView *view, int operation);
JOVSAL_API int JovGPUView_isEditable(JovGPUView *view);
JOVSAL_API int JovGPUView_isFocusable(JovGPUView *view);
JOVSAL_API JovGPUView *JovGPUView_getFocus(JovGPUView *view);
JOVSAL_API int JovGPUView_onFocusIn(JovGPUView *view);
JOVSAL_API int JovGPUView_onFocusOut(JovGPUView *view);
JOVSAL_API int JovGPUView_hover(JovGPUView *view, int on);
JOVSAL_API int JovGPUView_isHover(JovGPUView *view);
JOVSAL_API int JovGPUView_mouse(JovGPUView *view, int x, int y);
JOVSAL_API int JovGPUView_mouseButton(JovGPUView *view, int button, int state);
JOVSAL_API int JovGPUView_onActive(JovGPUView *view, int on);

/* ---- events ---- */

JOVSAL_API int JovGPUView_registerHandler(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVSAL_API int JovGPUView_unregisterHandler(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVSAL_API int JovGPUView_registerListener(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVSAL_API int JovGPUView_unregisterListener(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVSAL_API int JovGPUView_onEvent(JovGPUView *view, JovGPUEvent *event);
JOVSAL_API int JovGPUView_onListen(JovGPUView *view, JovGPUEvent *event);

/* ---- termination ---- */

JOVSAL_API int JovGPUView_terminate(JovGPUView *view);

/* ---- rendering and the current context ---- */

JOVSAL_API int JovGPUView_enterCurrent(JovGPUView *view);
JOVSAL_API int JovGPUView_makeCurrent(JovGPUView *view);
JOVSAL_API int JovGPUView_leaveCurrent(JovGPUView *view);
JOVSAL_API int JovGPUView_clearCurrent(JovGPUView *view);
JOVSAL_API int JovGPUView_swapInterval(JovGPUView *view, int interval);
JOVSAL_API int JovGPUView_setDebug(JovGPUView *view, int flag);
JOVSAL_API int JovGPUView_debug(JovGPUView *view, int flag, int operation);
JOVSAL_API int JovGPUView_dumpInfo(JovGPUView *view);
JOVSAL_API int JovGPUView_getGLApi(JovGPUView *view, int *version);
JOVSAL_API int JovGPUView_isCoreProfile(JovGPUView *view);
JOVSAL_API int JovGPUView_restore(JovGPUView *view);
JOVSAL_API uint32_t JovGPUView_getVertexArray(JovGPUView *view);
JOVSAL_API int JovGPUView_invalidate(JovGPUView *view);
JOVSAL_API int JovGPUView_refresh(JovGPUView *view);
JOVSAL_API int JovGPUView_onDriverRedrawIfNeeded(JovGPUView *view);
JOVSAL_API int JovGPUView_update(JovGPUView *view);
JOVSAL_API int JovGPUView_needRedraw(JovGPUView *view);
JOVSAL_API int JovGPUView_setRefresh(JovGPUView *view, int on);
JOVSAL_API int JovGPUView_resetRedraw(JovGPUView *view);
JOVSAL_API int JovGPUView_isInvalid(JovGPUView *view);
JOVSAL_API int32_t JovGPUView_getInvalidCount(JovGPUView *view);
JOVSAL_API int JovGPUView_onSurfaceAttach(JovGPUView *view);
JOVSAL_API int JovGPUView_surfaceAttach(JovGPUView *view);
JOVSAL_API int JovGPUView_onSurfaceDetach(JovGPUView *view);
JOVSAL_API int JovGPUView_surfaceDetach(JovGPUView *view);
JOVSAL_API int JovGPUView_onSurfaceResize(JovGPUView *view, int width, int height);
JOVSAL_API int JovGPUView_clear(JovGPUView *view);
JOVSAL_API int JovGPUView_clearRect(JovGPUView *view, const int32_t rectangle[4]);
JOVSAL_API int JovGPUView_setClearColor(JovGPUView *view, uint32_t rgba);
JOVSAL_API int JovGPUView_fill(JovGPUView *view, int mode, int x, int y, int width, int height, uint32_t colour);
JOVSAL_API int JovGPUView_blit(JovGPUView *view, int mode, int x, int y, int width, int height, int stride,
                               const uint8_t *pixels);
JOVSAL_API int JovGPUView_swapBuffers(JovGPUView *view);
/* Reads the view's surface, top row first, as premultiplied RGBA (4 bytes a
 * pixel, rows of width x 4). 0, or -1 for a content view or no surface. */
JOVSAL_API int JovGPUView_readPixels(JovGPUView *view, int x, int y, int width, int height, uint8_t *out);

JOVSAL_END_DECLS

#endif /* JOVGPU_VIEW_H */
