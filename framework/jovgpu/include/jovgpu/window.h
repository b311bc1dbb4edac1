/*
 * window.h -- JovGPUWindow, a toplevel (or offscreen) window of a GPU
 * application with its content view, coalesced geometry notifications and
 * twelve driver callbacks, and JovGPULayout, the ordered children of a view
 * with their placement modes, focus flag and hit test.
 */
#ifndef JOVGPU_WINDOW_H
#define JOVGPU_WINDOW_H

#include "base.h"
#include "event.h"
#include "monitor.h"
#include "pixelimage.h"
#include "view.h"

JOVSAL_BEGIN_DECLS

typedef int (*JovGPUWindowCallback)(JovGPUWindow *window);
typedef int (*JovGPUWindowIntCallback)(JovGPUWindow *window, int value);
typedef int (*JovGPUWindowPointCallback)(JovGPUWindow *window, int a, int b);
typedef int (*JovGPUWindowRectCallback)(JovGPUWindow *window, int x, int y, int width, int height);
typedef int (*JovGPUWindowIconCallback)(JovGPUWindow *window, JovGPUPixelImage *image);
typedef int (*JovGPUWindowRenameCallback)(JovGPUWindow *window, const char *title);
/* Layout visitor: 0 counts and goes on, 1 stops, anything else goes on. */
typedef int (*JovGPULayoutVisitor)(JovGPUView *child, void *data);

/* Window states. */
enum {
    JOVGPU_WINDOW_CREATED = 0,
    JOVGPU_WINDOW_MAPPING = 1,
    JOVGPU_WINDOW_MAPPED = 2,
    JOVGPU_WINDOW_UNMAPPING = 3,
    JOVGPU_WINDOW_UNMAPPED = 4,
    JOVGPU_WINDOW_TERMINATING = 5,
    JOVGPU_WINDOW_TERMINATED = 6,
    JOVGPU_WINDOW_OFFSCREEN = 7,
    JOVGPU_WINDOW_CLOSING = 8
};

JOVSAL_CLASS_DECLARE(JovGPUWindow);
JOVGPU_API JovGPUWindow *JovGPUWindow_create(JovGPUApplication *application);
JOVGPU_API JovGPUApplication *JovGPUWindow_getApplication(JovGPUWindow *window);
JOVGPU_API uint32_t JovGPUWindow_getId(JovGPUWindow *window);
JOVGPU_API JovGPUView *JovGPUWindow_getContent(JovGPUWindow *window);
JOVGPU_API JovGPULayout *JovGPUWindow_getLayout(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getState(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_lock(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_unlock(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_setOnTerminate(JovGPUWindow *window, JovGPUWindowCallback callback);
JOVGPU_API int JovGPUWindow_setData(JovGPUWindow *window, void *data);
JOVGPU_API void *JovGPUWindow_getData(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_setDriverData(JovGPUWindow *window, void *data);
JOVGPU_API void *JovGPUWindow_getDriverData(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_setDriverOnTerminate(JovGPUWindow *w, JovGPUWindowCallback callback);
JOVGPU_API int JovGPUWindow_setDriverResize(JovGPUWindow *w, JovGPUWindowPointCallback callback);
JOVGPU_API int JovGPUWindow_setDriverMove(JovGPUWindow *w, JovGPUWindowPointCallback callback);
JOVGPU_API int JovGPUWindow_setDriverGeometry(JovGPUWindow *w, JovGPUWindowRectCallback callback);
JOVGPU_API int JovGPUWindow_setDriverStyle(JovGPUWindow *w, JovGPUWindowIntCallback callback);
JOVGPU_API int JovGPUWindow_setDriverCapture(JovGPUWindow *w, JovGPUWindowIntCallback callback);
JOVGPU_API int JovGPUWindow_setDriverFocus(JovGPUWindow *w, JovGPUWindowCallback callback);
JOVGPU_API int JovGPUWindow_setDriverClose(JovGPUWindow *w, JovGPUWindowCallback callback);
JOVGPU_API int JovGPUWindow_setDriverMap(JovGPUWindow *w, JovGPUWindowCallback callback);
JOVGPU_API int JovGPUWindow_setDriverUnmap(JovGPUWindow *w, JovGPUWindowCallback callback);
JOVGPU_API int JovGPUWindow_setDriverIcon(JovGPUWindow *w, JovGPUWindowIconCallback callback);
JOVGPU_API int JovGPUWindow_setDriverRename(JovGPUWindow *w, JovGPUWindowRenameCallback callback);
JOVGPU_API int JovGPUWindow_rename(JovGPUWindow *window, const char *title);
JOVGPU_API int JovGPUWindow_icon(JovGPUWindow *window, JovGPUPixelImage *image);
JOVGPU_API int JovGPUWindow_iconname(JovGPUWindow *window, const char *name);
JOVGPU_API int JovGPUWindow_setStyle(JovGPUWindow *window, int style);
JOVGPU_API int JovGPUWindow_getStyle(JovGPUWindow *window);

JOVGPU_API int JovGPUWindow_map(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_unmap(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_iconify(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onMap(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onUnmap(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_offscreen(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_terminate(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onClose(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isMapped(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isOffscreen(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isTerminated(JovGPUWindow *window);

JOVGPU_API int JovGPUWindow_resize(JovGPUWindow *window, int width, int height);
JOVGPU_API int JovGPUWindow_move(JovGPUWindow *window, int x, int y);
JOVGPU_API int JovGPUWindow_geometry(JovGPUWindow *window, int x, int y, int width, int height);
JOVGPU_API int JovGPUWindow_onMove(JovGPUWindow *window, int x, int y);
JOVGPU_API int JovGPUWindow_onResize(JovGPUWindow *window, int width, int height);
JOVGPU_API int JovGPUWindow_onGeometry(JovGPUWindow *window, int x, int y, int width, int height);
JOVGPU_API int JovGPUWindow_getGeometry(JovGPUWindow *window, int32_t out[4]);
JOVGPU_API int JovGPUWindow_getPosition(JovGPUWindow *window, int *x, int *y);
JOVGPU_API int JovGPUWindow_getSize(JovGPUWindow *window, int *width, int *height);
JOVGPU_API int JovGPUWindow_getX(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getY(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getWidth(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getHeight(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_setRequestedPosition(JovGPUWindow *window, const int32_t *xy);
JOVGPU_API int JovGPUWindow_setRequestedSize(JovGPUWindow *window, const int32_t *size);
JOVGPU_API int JovGPUWindow_setRequestedGeometry(JovGPUWindow *window, const int32_t *geometry);
JOVGPU_API int JovGPUWindow_getRequestedGeometry(JovGPUWindow *window, int32_t out[4]);
JOVGPU_API int JovGPUWindow_restoreRequestedGeometry(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_updateScale(JovGPUWindow *window, float sx, float sy);
JOVGPU_API int JovGPUWindow_updateDensity(JovGPUWindow *window, float dx, float dy);
JOVGPU_API float JovGPUWindow_getScaleX(JovGPUWindow *window);
JOVGPU_API float JovGPUWindow_getScaleY(JovGPUWindow *window);
JOVGPU_API float JovGPUWindow_getDensityX(JovGPUWindow *window);
JOVGPU_API float JovGPUWindow_getDensityY(JovGPUWindow *window);
JOVGPU_API JovGPUMonitor *JovGPUWindow_updateMonitor(JovGPUWindow *window);

JOVGPU_API int JovGPUWindow_focus(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onFocusIn(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onFocusOut(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isFocus(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isActive(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_hover(JovGPUWindow *window, int on);
JOVGPU_API int JovGPUWindow_isHover(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_active(JovGPUWindow *window, int on);
JOVGPU_API int JovGPUWindow_capture(JovGPUWindow *window, int on);
JOVGPU_API int JovGPUWindow_mouse(JovGPUWindow *window, int x, int y);
JOVGPU_API int JovGPUWindow_mouseButton(JovGPUWindow *window, int button, int state);
JOVGPU_API int JovGPUWindow_getMouse(JovGPUWindow *window, int *x, int *y);
JOVGPU_API int JovGPUWindow_invalidate(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_refresh(JovGPUWindow *window);

JOVGPU_API int JovGPUWindow_registerHandler(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_unregisterHandler(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_registerListener(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_unregisterListener(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_onEvent(JovGPUWindow *window, JovGPUEvent *event);
JOVGPU_API int JovGPUWindow_onListen(JovGPUWindow *window, JovGPUEvent *event);

/* ---- layouts ---- */

JOVSAL_CLASS_DECLARE(JovGPULayout);
JOVGPU_API JovGPULayout *JovGPULayout_create(JovGPUView *owner);
JOVGPU_API JovGPULayout *JovGPULayout_getParent(JovGPULayout *layout);
JOVGPU_API JovGPUView *JovGPULayout_getOwner(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_isEmpty(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_getCount(JovGPULayout *layout);
JOVGPU_API JovGPUView *JovGPULayout_getChildView(JovGPULayout *layout, int index);
JOVGPU_API int JovGPULayout_forEach(JovGPULayout *layout, JovGPULayoutVisitor visitor, void *data);
JOVGPU_API int JovGPULayout_attachAt(JovGPULayout *layout, JovGPUView *view, JovGPUView *anchor, int where);
JOVGPU_API int JovGPULayout_attach(JovGPULayout *layout, JovGPUView *view);
JOVGPU_API int JovGPULayout_detach(JovGPULayout *layout, JovGPUView *view);
JOVGPU_API int JovGPULayout_setMode(JovGPULayout *layout, int mode);
JOVGPU_API int JovGPULayout_getMode(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_resize(JovGPULayout *layout, int width, int height);
JOVGPU_API int JovGPULayout_update(JovGPULayout *layout);
JOVGPU_API JovGPUView *JovGPULayout_getChildViewAt(JovGPULayout *layout, int x, int y);
JOVGPU_API int JovGPULayout_invalidate(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_refresh(JovGPULayout *layout);
JOVGPU_API JovGPUView *JovGPULayout_getFocusNext(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_hasFocus(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_terminate(JovGPULayout *layout);

JOVSAL_END_DECLS

#endif /* JOVGPU_WINDOW_H */
