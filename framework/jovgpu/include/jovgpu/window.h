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

/* The class family of windows (jovsal/object.h): counted references,
 * released with JovGPUWindow_release. The application's registry holds one
 * until the window terminates. */
JOVSAL_CLASS_DECLARE(JovGPUWindow);
/* A window of the application (held by the window) with a new id and its
 * content view; one reference for the caller. Null for a null application
 * or when memory runs out. Back-ends call it; clients use
 * JovGPUApplication_createWindow. */
JOVGPU_API JovGPUWindow *JovGPUWindow_create(JovGPUApplication *application);
/* Borrowed application (null once terminated), id, content view and its
 * layout (made on first call); 0 or null for a null window. No lock. */
JOVGPU_API JovGPUApplication *JovGPUWindow_getApplication(JovGPUWindow *window);
JOVGPU_API uint32_t JovGPUWindow_getId(JovGPUWindow *window);
JOVGPU_API JovGPUView *JovGPUWindow_getContent(JovGPUWindow *window);
JOVGPU_API JovGPULayout *JovGPUWindow_getLayout(JovGPUWindow *window);
/* JOVGPU_WINDOW_*, read atomically; -1 for a null window. */
JOVGPU_API int JovGPUWindow_getState(JovGPUWindow *window);
/* One level of the window's recursive lock (blocking), and its release.
 * 0, or -1 for a null window or a failed lock. */
JOVGPU_API int JovGPUWindow_lock(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_unlock(JovGPUWindow *window);
/* The client's termination callback (main thread, window locked); null
 * clears. 0, or -1 for a null window. */
JOVGPU_API int JovGPUWindow_setOnTerminate(JovGPUWindow *window, JovGPUWindowCallback callback);
/* The client's and the back-end's pointers, never used or freed by the
 * layer (the back-end frees its own in its termination callback). Setters
 * answer 0 (nothing is stored for a null window), getters null. */
JOVGPU_API int JovGPUWindow_setData(JovGPUWindow *window, void *data);
JOVGPU_API void *JovGPUWindow_getData(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_setDriverData(JovGPUWindow *window, void *data);
JOVGPU_API void *JovGPUWindow_getDriverData(JovGPUWindow *window);
/* The back-end's slots, each storing one callback (null empties it: the
 * window then acts at once, as if the window system had answered). 0, or
 * -1 for a null window. The back-end sets them while it makes the
 * window. */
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
/* Sets the title (the caller keeps the string), resp. the icon (the
 * caller keeps the image), through the back-end. Its answer, 0 without a
 * slot, -1 for a null window (or image). */
JOVGPU_API int JovGPUWindow_rename(JovGPUWindow *window, const char *title);
JOVGPU_API int JovGPUWindow_icon(JovGPUWindow *window, JovGPUPixelImage *image);
/* Icon names are not supported by any back-end: does nothing, 0. */
JOVGPU_API int JovGPUWindow_iconname(JovGPUWindow *window, const char *name);
/* The decoration style (0 means 1): set passes a change to the back-end
 * and stores it when that accepts; its error, 0, or -1 for a null window.
 * get answers the style (1 by default), 0 for a null window. */
JOVGPU_API int JovGPUWindow_setStyle(JovGPUWindow *window, int style);
JOVGPU_API int JovGPUWindow_getStyle(JovGPUWindow *window);

/* Shows, resp. hides (iconify is unmap), the window through the back-end,
 * which answers with onMap/onUnmap (called at once without a slot). 0
 * when already in or going to that state, the back-end's answer, or -1 for
 * a null window or one terminating, closing or offscreen. Main thread. */
JOVGPU_API int JovGPUWindow_map(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_unmap(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_iconify(JovGPUWindow *window);
/* Back-end notifications: a mapping window becomes mapped (content view
 * mapped, map event, requested geometry applied, monitor and scale
 * updated, redraw), an unmapping one unmapped (content unmapped, event).
 * 0, or -1 for a null window. Main thread. */
JOVGPU_API int JovGPUWindow_onMap(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onUnmap(JovGPUWindow *window);
/* Marks a window that was never mapped as offscreen (drawn but never
 * shown). 0 when it is offscreen now, else -1. */
JOVGPU_API int JovGPUWindow_offscreen(JovGPUWindow *window);
/* Ends the window in two halves: at once (any thread) it is marked
 * terminating, its content view terminated and the event queued; the rest
 * (callbacks, the back-end's close unless it is closing, unregistered from
 * the application, handlers dropped) runs now on the main thread or is
 * scheduled there, holding a reference until done. Asked for while the
 * calling thread holds a view's or window's lock (from a redraw, update,
 * listener or onTerminate callback), both halves start on that thread once
 * it gave its last such lock back: the window's lock comes before those.
 * 0 (also when already terminating or recorded so), -1 for a null window,
 * a failed lock, no memory or a failed schedule. */
JOVGPU_API int JovGPUWindow_terminate(JovGPUWindow *window);
/* The window system asks to close: the window is terminated without
 * asking the back-end to close it. 0 (also while terminating), -1 for a
 * null or terminated window, else JovGPUWindow_terminate's answer. */
JOVGPU_API int JovGPUWindow_onClose(JovGPUWindow *window);
/* State queries, 1 or 0, atomic reads: mapped, offscreen, terminated
 * (also for a null window). */
JOVGPU_API int JovGPUWindow_isMapped(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isOffscreen(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isTerminated(JovGPUWindow *window);

/* Requests a size (at least 1 x 1), a position or both through the
 * back-end, which answers with the on* notifications; without a slot they
 * are applied as notifications at once. The back-end's answer, 0, or -1
 * for a null window. Main thread. */
JOVGPU_API int JovGPUWindow_resize(JovGPUWindow *window, int width, int height);
JOVGPU_API int JovGPUWindow_move(JovGPUWindow *window, int x, int y);
JOVGPU_API int JovGPUWindow_geometry(JovGPUWindow *window, int x, int y, int width, int height);
/* Back-end notifications of a new position and/or size: recorded under
 * the object lock and applied on the main thread once per frame (the
 * first of a frame schedules the task; later ones are coalesced). 0, or
 * -1 for a null window or a failed schedule. Any thread. */
JOVGPU_API int JovGPUWindow_onMove(JovGPUWindow *window, int x, int y);
JOVGPU_API int JovGPUWindow_onResize(JovGPUWindow *window, int width, int height);
JOVGPU_API int JovGPUWindow_onGeometry(JovGPUWindow *window, int x, int y, int width, int height);
/* The last applied {x, y, width, height} into out (null: nothing
 * written), read under the object lock. 0, -1 for a null window. */
JOVGPU_API int JovGPUWindow_getGeometry(JovGPUWindow *window, int32_t out[4]);
/* Position and size into the outputs (each may be null), resp. each
 * value alone (0 for a null window); no lock. The pair readers answer 0,
 * or -1 for a null window. */
JOVGPU_API int JovGPUWindow_getPosition(JovGPUWindow *window, int *x, int *y);
JOVGPU_API int JovGPUWindow_getSize(JovGPUWindow *window, int *width, int *height);
JOVGPU_API int JovGPUWindow_getX(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getY(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getWidth(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_getHeight(JovGPUWindow *window);
/* The geometry to apply when the window is next mapped: {x, y},
 * {width, height} or {x, y, width, height} (copied); null forgets it.
 * Under the object lock; 0, or -1 for a null window. */
JOVGPU_API int JovGPUWindow_setRequestedPosition(JovGPUWindow *window, const int32_t *xy);
JOVGPU_API int JovGPUWindow_setRequestedSize(JovGPUWindow *window, const int32_t *size);
JOVGPU_API int JovGPUWindow_setRequestedGeometry(JovGPUWindow *window, const int32_t *geometry);
/* Copies the requested parts into out (position into 0-1 when flag 1 is
 * set, size into 2-3 for flag 2; out may be null) and answers the flags;
 * 0 for a null window. */
JOVGPU_API int JovGPUWindow_getRequestedGeometry(JovGPUWindow *window, int32_t out[4]);
/* Requests the stored geometry (move, resize or both) and forgets it.
 * 0, -1 for a null window. Main thread. */
JOVGPU_API int JovGPUWindow_restoreRequestedGeometry(JovGPUWindow *window);
/* Stores the scale (logical units to pixels), resp. the density; the
 * content's layout is placed again. 0, or -1 for a null window or a
 * factor that is not positive. Main thread. */
JOVGPU_API int JovGPUWindow_updateScale(JovGPUWindow *window, float sx, float sy);
JOVGPU_API int JovGPUWindow_updateDensity(JovGPUWindow *window, float dx, float dy);
/* The stored factors; 1.0 for a null window. */
JOVGPU_API float JovGPUWindow_getScaleX(JovGPUWindow *window);
JOVGPU_API float JovGPUWindow_getScaleY(JovGPUWindow *window);
JOVGPU_API float JovGPUWindow_getDensityX(JovGPUWindow *window);
JOVGPU_API float JovGPUWindow_getDensityY(JovGPUWindow *window);
/* The monitor that shows most of the window (the first over half, else
 * the best, else the layout's master), borrowed from the application's
 * monitor layout; the window takes its scale. Null without a layout. */
JOVGPU_API JovGPUMonitor *JovGPUWindow_updateMonitor(JovGPUWindow *window);

/* Asks for the keyboard focus (the back-end's answer; without a slot the
 * content's focus view is focused, 0). -1 for a null window. */
JOVGPU_API int JovGPUWindow_focus(JovGPUWindow *window);
/* Back-end notifications: the content's focus view takes the focus, resp.
 * the focused view of this window loses it. The application's answer or
 * 0; -1 for a null window. Main thread. */
JOVGPU_API int JovGPUWindow_onFocusIn(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_onFocusOut(JovGPUWindow *window);
/* 1 when the focused view, resp. the active pointer's view, is in this
 * window; 0 otherwise (also for null or terminated windows). */
JOVGPU_API int JovGPUWindow_isFocus(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_isActive(JovGPUWindow *window);
/* Pointer over the window's content (on 1) or leaving it, through the
 * application; the application's answer, -1 for null. isHover: 1 when
 * the hovered view is in the content tree. */
JOVGPU_API int JovGPUWindow_hover(JovGPUWindow *window, int on);
JOVGPU_API int JovGPUWindow_isHover(JovGPUWindow *window);
/* Makes the content view the active one (on 1) or not, through the
 * application; its answer, -1 for a null window. */
JOVGPU_API int JovGPUWindow_active(JovGPUWindow *window, int on);
/* Grabs (on 1) or releases the pointer through the back-end; its answer,
 * 0 without a slot, -1 for a null window. */
JOVGPU_API int JovGPUWindow_capture(JovGPUWindow *window, int on);
/* Forwards a pointer position, resp. a button change, to the content
 * view (JovGPUView_mouse, JovGPUView_mouseButton). -1 for null. */
JOVGPU_API int JovGPUWindow_mouse(JovGPUWindow *window, int x, int y);
JOVGPU_API int JovGPUWindow_mouseButton(JovGPUWindow *window, int button, int state);
/* The pointer in the window (outputs may be null; 0, 0 on failure). 0,
 * or -1 for a null window or one without an input manager. */
JOVGPU_API int JovGPUWindow_getMouse(JovGPUWindow *window, int *x, int *y);
/* JovGPUView_invalidate, resp. JovGPUView_refresh, of the content view,
 * with the window held and locked; 0 for a null or terminated window or a
 * failed lock. Any thread. */
JOVGPU_API int JovGPUWindow_invalidate(JovGPUWindow *window);
JOVGPU_API int JovGPUWindow_refresh(JovGPUWindow *window);

/* Adds, resp. removes, a (callback, data) pair among the window's
 * handlers or listeners (data borrowed; termination drops them all). 0,
 * or -1 for a null window, no memory or no such pair. Main thread. */
JOVGPU_API int JovGPUWindow_registerHandler(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_unregisterHandler(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_registerListener(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUWindow_unregisterListener(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data);
/* Runs the window's handlers, resp. listeners, on the event: 1 when one
 * consumed it, else 0 (also for null or terminated windows). Main
 * thread. */
JOVGPU_API int JovGPUWindow_onEvent(JovGPUWindow *window, JovGPUEvent *event);
JOVGPU_API int JovGPUWindow_onListen(JovGPUWindow *window, JovGPUEvent *event);

/* ---- layouts ---- */

/* The class family of layouts (jovsal/object.h): counted references,
 * released with JovGPULayout_release; the last release terminates the
 * children. */
JOVSAL_CLASS_DECLARE(JovGPULayout);
/* An empty layout of owner (held; null for none), side by side (mode 6),
 * one reference for the caller; null when memory runs out. Views make
 * their own with JovGPUView_getLayout. */
JOVGPU_API JovGPULayout *JovGPULayout_create(JovGPUView *owner);
/* The owner's parent's layout, resp. the owner; borrowed, null when there
 * is none. */
JOVGPU_API JovGPULayout *JovGPULayout_getParent(JovGPULayout *layout);
JOVGPU_API JovGPUView *JovGPULayout_getOwner(JovGPULayout *layout);
/* 1 without children (also for null), resp. their number (0). */
JOVGPU_API int JovGPULayout_isEmpty(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_getCount(JovGPULayout *layout);
/* The child at index (borrowed), null out of range. */
JOVGPU_API JovGPUView *JovGPULayout_getChildView(JovGPULayout *layout, int index);
/* Calls visitor on each child still attached, over a held copy of the
 * children (a visitor may detach or terminate any view); the number of
 * visits that answered 0. 0 for a null layout or visitor. Main thread. */
JOVGPU_API int JovGPULayout_forEach(JovGPULayout *layout, JovGPULayoutVisitor visitor, void *data);
/* Inserts view (the layout takes a reference) before (where 1) or after
 * anchor, or first (1) or last without one, then places the children.
 * attach appends. 0, or -1 for a null argument, an anchor that is not a
 * child or no memory (logged). Does not set the view's parent (see
 * JovGPUView_setParent). Main thread. */
JOVGPU_API int JovGPULayout_attachAt(JovGPULayout *layout, JovGPUView *view, JovGPUView *anchor, int where);
JOVGPU_API int JovGPULayout_attach(JovGPULayout *layout, JovGPUView *view);
/* Removes view (its reference dropped) and places the rest. 0, or -1 when
 * it is not a child. Main thread. */
JOVGPU_API int JovGPULayout_detach(JovGPULayout *layout, JovGPUView *view);
/* The placement mode: 6 side by side, 7 stacked, 2 the first fills and
 * all are raised in order, 1 raised only, others leave the children
 * alone. set places the children on a change; 0, or -1 for null. get
 * answers 0 for null. */
JOVGPU_API int JovGPULayout_setMode(JovGPULayout *layout, int mode);
JOVGPU_API int JovGPULayout_getMode(JovGPULayout *layout);
/* Stores the area to place in (placing on a change), resp. places the
 * children again. 0, or -1 for a null layout. Main thread. */
JOVGPU_API int JovGPULayout_resize(JovGPULayout *layout, int width, int height);
JOVGPU_API int JovGPULayout_update(JovGPULayout *layout);
/* The first child whose rectangle holds (x, y), borrowed; null when none
 * does. */
JOVGPU_API JovGPUView *JovGPULayout_getChildViewAt(JovGPULayout *layout, int x, int y);
/* Invalidates every attached child, resp. updates and invalidates the
 * ones that need a redraw, over a held copy; the number visited (0 for
 * null). Main thread. */
JOVGPU_API int JovGPULayout_invalidate(JovGPULayout *layout);
JOVGPU_API int JovGPULayout_refresh(JovGPULayout *layout);
/* The deepest focusable view found by following the first focus
 * candidate down the tree (borrowed), or null. */
JOVGPU_API JovGPUView *JovGPULayout_getFocusNext(JovGPULayout *layout);
/* 1 when a focusable view is somewhere below, else 0. */
JOVGPU_API int JovGPULayout_hasFocus(JovGPULayout *layout);
/* Detaches and terminates every child, then drops the list and the
 * owner. 0, -1 for null. */
JOVGPU_API int JovGPULayout_terminate(JovGPULayout *layout);

JOVSAL_END_DECLS

#endif /* JOVGPU_WINDOW_H */
