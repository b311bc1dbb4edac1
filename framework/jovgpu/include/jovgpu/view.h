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
JOVGPU_API JovGPUViewBackend *JovGPUViewBackend_create(void);
JOVGPU_API int JovGPUViewBackend_reset(JovGPUViewBackend *backend);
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

JOVSAL_CLASS_DECLARE(JovGPUView);
JOVGPU_API JovGPUView *JovGPUView_create(JovGPUApplication *application);
JOVGPU_API JovGPUView *JovGPUView_createTop(JovGPUApplication *application, JovGPUWindow *window);
JOVGPU_API JovGPUApplication *JovGPUView_getApplication(JovGPUView *view);
JOVGPU_API uint32_t JovGPUView_getId(JovGPUView *view);
JOVGPU_API JovGPUContext *JovGPUView_getContext(JovGPUView *view);
JOVGPU_API JovGPUView *JovGPUView_setContext(JovGPUView *view, JovGPUContext *context);
JOVGPU_API int JovGPUView_getDriverEngine(JovGPUView *view);
JOVGPU_API int JovGPUView_getDriverPlatform(JovGPUView *view);
JOVGPU_API void JovGPUView_setDriverEngine(JovGPUView *view, int engine);
JOVGPU_API void JovGPUView_setDriverPlatform(JovGPUView *view, int platform);
JOVGPU_API int JovGPUView_setDriverData(JovGPUView *view, void *data);
JOVGPU_API void *JovGPUView_getDriverData(JovGPUView *view);
JOVGPU_API int JovGPUView_setData(JovGPUView *view, void *data);
JOVGPU_API void *JovGPUView_getData(JovGPUView *view);
JOVGPU_API int JovGPUView_setOnTerminate(JovGPUView *view, JovGPUViewCallback callback);
JOVGPU_API int JovGPUView_setOnUpdate(JovGPUView *view, JovGPUViewCallback callback);
JOVGPU_API int JovGPUView_setOnRedraw(JovGPUView *view, JovGPUViewCallback callback);
JOVGPU_API int JovGPUView_setProperty(JovGPUView *view, const char *key, const char *value);
JOVGPU_API const char *JovGPUView_getProperty(JovGPUView *view, const char *key);
JOVGPU_API int JovGPUView_lock(JovGPUView *view);
JOVGPU_API int JovGPUView_unlock(JovGPUView *view);
JOVGPU_API int JovGPUView_isTerminated(JovGPUView *view);
JOVGPU_API int JovGPUView_isMapped(JovGPUView *view);
JOVGPU_API int JovGPUView_isRunning(JovGPUView *view);
JOVGPU_API int JovGPUView_isReady(JovGPUView *view);
JOVGPU_API int JovGPUView_is2D(JovGPUView *view);
JOVGPU_API int JovGPUView_isGL(JovGPUView *view);
JOVGPU_API int JovGPUView_getState(JovGPUView *view);
JOVGPU_API JovGPURenderer *JovGPUView_getRenderer(JovGPUView *view);

/* ---- tree ---- */

JOVGPU_API JovGPULayout *JovGPUView_getLayout(JovGPUView *view);
JOVGPU_API int JovGPUView_isContainer(JovGPUView *view);
JOVGPU_API int JovGPUView_setParent(JovGPUView *view, JovGPUView *parent);
JOVGPU_API int JovGPUView_detach(JovGPUView *view);
JOVGPU_API int JovGPUView_reparent(JovGPUView *view, JovGPUView *parent);
JOVGPU_API JovGPUView *JovGPUView_getParent(JovGPUView *view);
JOVGPU_API int JovGPUView_isToplevel(JovGPUView *view);
JOVGPU_API int JovGPUView_isContent(JovGPUView *view);
JOVGPU_API JovGPUWindow *JovGPUView_getContentWindow(JovGPUView *view);
JOVGPU_API JovGPUView *JovGPUView_getToplevel(JovGPUView *view);
JOVGPU_API JovGPUWindow *JovGPUView_getWindow(JovGPUView *view);
JOVGPU_API int JovGPUView_isAncestor(JovGPUView *view, JovGPUView *other);
JOVGPU_API JovGPUView *JovGPUView_commonAncestor(JovGPUView *a, JovGPUView *b);

/* ---- geometry ---- */

JOVGPU_API int JovGPUView_move(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_resize(JovGPUView *view, int width, int height);
JOVGPU_API int JovGPUView_geometry(JovGPUView *view, int x, int y, int width, int height);
JOVGPU_API int JovGPUView_onMove(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_onResize(JovGPUView *view, int width, int height);
JOVGPU_API int JovGPUView_onGeometry(JovGPUView *view, int x, int y, int width, int height);
JOVGPU_API int JovGPUView_getX(JovGPUView *view);
JOVGPU_API int JovGPUView_getY(JovGPUView *view);
JOVGPU_API int JovGPUView_getWidth(JovGPUView *view);
JOVGPU_API int JovGPUView_getHeight(JovGPUView *view);
JOVGPU_API int JovGPUView_getSurfaceWidth(JovGPUView *view);
JOVGPU_API int JovGPUView_getSurfaceHeight(JovGPUView *view);
JOVGPU_API float JovGPUView_getScaleX(JovGPUView *view);
JOVGPU_API float JovGPUView_getScaleY(JovGPUView *view);
JOVGPU_API int JovGPUView_refreshLayout(JovGPUView *view);

/* ---- coordinates and hit tests ---- */

JOVGPU_API JovGPUView *JovGPUView_getToplevelPosition(JovGPUView *view, int *x, int *y);
JOVGPU_API JovGPUWindow *JovGPUView_getWindowPosition(JovGPUView *view, int *x, int *y);
JOVGPU_API int JovGPUView_pointFrom(JovGPUView *from, int x, int y, JovGPUView *to, int *outX, int *outY);
JOVGPU_API JovGPUView *JovGPUView_getChildAt(JovGPUView *view, int x, int y);
JOVGPU_API JovGPUView *JovGPUView_getViewAtPosition(JovGPUView *view, int x, int y, int *dx, int *dy);
JOVGPU_API JovGPUView *JovGPUView_getViewAt(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_getMouse(JovGPUView *view, int *x, int *y);
JOVGPU_API int JovGPUView_getSurfaceMouse(JovGPUView *view, int *x, int *y);

/* ---- mapping, stacking, focus, input ---- */

JOVGPU_API int JovGPUView_map(JovGPUView *view);
JOVGPU_API int JovGPUView_unmap(JovGPUView *view);
JOVGPU_API int JovGPUView_onMap(JovGPUView *view);
JOVGPU_API int JovGPUView_onUnmap(JovGPUView *view);
JOVGPU_API int JovGPUView_raise(JovGPUView *view);
JOVGPU_API int JovGPUView_onRaise(JovGPUView *view);
JOVGPU_API int JovGPUView_onReparent(JovGPUView *view);
JOVGPU_API int JovGPUView_configure(JovGPUView *view);
JOVGPU_API int JovGPUView_editable(JovGPUView *view, int operation);
JOVGPU_API int JovGPUView_focusable(JovGPUView *view, int operation);
JOVGPU_API int JovGPUView_isEditable(JovGPUView *view);
JOVGPU_API int JovGPUView_isFocusable(JovGPUView *view);
JOVGPU_API JovGPUView *JovGPUView_getFocus(JovGPUView *view);
JOVGPU_API int JovGPUView_onFocusIn(JovGPUView *view);
JOVGPU_API int JovGPUView_onFocusOut(JovGPUView *view);
JOVGPU_API int JovGPUView_hover(JovGPUView *view, int on);
JOVGPU_API int JovGPUView_isHover(JovGPUView *view);
JOVGPU_API int JovGPUView_mouse(JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUView_mouseButton(JovGPUView *view, int button, int state);
JOVGPU_API int JovGPUView_onActive(JovGPUView *view, int on);

/* ---- events ---- */

JOVGPU_API int JovGPUView_registerHandler(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_unregisterHandler(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_registerListener(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_unregisterListener(JovGPUView *view, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUView_onEvent(JovGPUView *view, JovGPUEvent *event);
JOVGPU_API int JovGPUView_onListen(JovGPUView *view, JovGPUEvent *event);

/* ---- termination ---- */

JOVGPU_API int JovGPUView_terminate(JovGPUView *view);

/* ---- rendering and the current context ---- */

JOVGPU_API int JovGPUView_enterCurrent(JovGPUView *view);
JOVGPU_API int JovGPUView_makeCurrent(JovGPUView *view);
JOVGPU_API int JovGPUView_leaveCurrent(JovGPUView *view);
JOVGPU_API int JovGPUView_clearCurrent(JovGPUView *view);
JOVGPU_API int JovGPUView_swapInterval(JovGPUView *view, int interval);
JOVGPU_API int JovGPUView_setDebug(JovGPUView *view, int flag);
JOVGPU_API int JovGPUView_debug(JovGPUView *view, int flag, int operation);
JOVGPU_API int JovGPUView_dumpInfo(JovGPUView *view);
JOVGPU_API int JovGPUView_getGLApi(JovGPUView *view, int *version);
JOVGPU_API int JovGPUView_isCoreProfile(JovGPUView *view);
JOVGPU_API int JovGPUView_restore(JovGPUView *view);
JOVGPU_API uint32_t JovGPUView_getVertexArray(JovGPUView *view);
JOVGPU_API int JovGPUView_invalidate(JovGPUView *view);
JOVGPU_API int JovGPUView_refresh(JovGPUView *view);
JOVGPU_API int JovGPUView_onDriverRedrawIfNeeded(JovGPUView *view);
JOVGPU_API int JovGPUView_update(JovGPUView *view);
JOVGPU_API int JovGPUView_needRedraw(JovGPUView *view);
JOVGPU_API int JovGPUView_setRefresh(JovGPUView *view, int on);
JOVGPU_API int JovGPUView_resetRedraw(JovGPUView *view);
JOVGPU_API int JovGPUView_isInvalid(JovGPUView *view);
JOVGPU_API int32_t JovGPUView_getInvalidCount(JovGPUView *view);
JOVGPU_API int JovGPUView_onSurfaceAttach(JovGPUView *view);
JOVGPU_API int JovGPUView_surfaceAttach(JovGPUView *view);
JOVGPU_API int JovGPUView_onSurfaceDetach(JovGPUView *view);
JOVGPU_API int JovGPUView_surfaceDetach(JovGPUView *view);
JOVGPU_API int JovGPUView_onSurfaceResize(JovGPUView *view, int width, int height);
JOVGPU_API int JovGPUView_clear(JovGPUView *view);
JOVGPU_API int JovGPUView_clearRect(JovGPUView *view, const int32_t rectangle[4]);
JOVGPU_API int JovGPUView_setClearColor(JovGPUView *view, uint32_t rgba);
JOVGPU_API int JovGPUView_fill(JovGPUView *view, int mode, int x, int y, int width, int height, uint32_t colour);
JOVGPU_API int JovGPUView_blit(JovGPUView *view, int mode, int x, int y, int width, int height, int stride,
                               const uint8_t *pixels);
JOVGPU_API int JovGPUView_swapBuffers(JovGPUView *view);
/* Reads the view's surface, top row first, as premultiplied RGBA (4 bytes a
 * pixel, rows of width x 4). 0, or -1 for a content view or no surface. */
JOVGPU_API int JovGPUView_readPixels(JovGPUView *view, int x, int y, int width, int height, uint8_t *out);

JOVSAL_END_DECLS

#endif /* JOVGPU_VIEW_H */
