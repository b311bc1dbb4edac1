/*
 * input.h -- the input manager of a GPU application (focus, hover, grab,
 * the mouse pointer with its buttons, keys, touches) turning the back-end's
 * raw input into events, and input pointers, providers and devices.
 */
#ifndef JOVGPU_INPUT_H
#define JOVGPU_INPUT_H

#include "base.h"
#include "event.h"

JOVSAL_BEGIN_DECLS

typedef struct JovGPUInputManager JovGPUInputManager;
typedef struct JovGPUInputPointer JovGPUInputPointer;
typedef struct JovGPUInputProvider JovGPUInputProvider;

typedef void (*JovGPUInputProviderRelease)(JovGPUInputProvider *provider);
typedef int (*JovGPUInputProviderStep)(JovGPUInputProvider *provider, int argument);
typedef void (*JovGPUInputDeviceRelease)(JovGPUInputDevice *device);

/* The class families (jovsal/object.h) of managers, pointers, providers
 * and devices: counted references, each released with its _release. A
 * manager holds its application, pointers their manager and view, and
 * providers their manager only weakly; a device holds its provider. */
JOVSAL_CLASS_DECLARE(JovGPUInputManager);
JOVSAL_CLASS_DECLARE(JovGPUInputPointer);
JOVSAL_CLASS_DECLARE(JovGPUInputProvider);
JOVSAL_CLASS_DECLARE(JovGPUInputDevice);

/* A manager for the application (held weakly) with its mouse pointer
 * active; one reference for the caller. Null for null or no memory. The
 * application makes its own. */
JOVGPU_API JovGPUInputManager *JovGPUInputManager_create(JovGPUApplication *application);
/* Drops the pointers, touches and the focused, hovered and grabbing
 * views. 0 (also when already done), -1 for null or a failed lock. */
JOVGPU_API int JovGPUInputManager_terminate(JovGPUInputManager *manager);
/* 1 once terminated (also for null), else 0. */
JOVGPU_API int JovGPUInputManager_isTerminated(JovGPUInputManager *manager);
/* Ends every touch point. 0, -1 for null or a failed lock. */
JOVGPU_API int JovGPUInputManager_clearState(JovGPUInputManager *manager);
/* The application with a new reference (release it), or null once it is
 * gone. */
JOVGPU_API JovGPUApplication *JovGPUInputManager_getApplication(JovGPUInputManager *manager);
/* The active pointer, the mouse pointer and the focused view, each with a
 * new reference (release it), read under the manager's mutex; null when
 * none. */
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_getActivePointer(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_getMousePointer(JovGPUInputManager *manager);
JOVGPU_API JovGPUView *JovGPUInputManager_getFocus(JovGPUInputManager *manager);
/* The hovered and the grabbing view, borrowed; null when none. Main
 * thread. */
JOVGPU_API JovGPUView *JovGPUInputManager_getHover(JovGPUInputManager *manager);
JOVGPU_API JovGPUView *JovGPUInputManager_getGrab(JovGPUInputManager *manager);
/* JovGPUApplication_prepareEvent, resp. JovGPUApplication_pushEvent
 * (which takes over the event's reference; disposed of here when the
 * application is gone, -1), on the manager's application. */
JOVGPU_API JovGPUEvent *JovGPUInputManager_prepareEvent(JovGPUInputManager *manager);
JOVGPU_API int JovGPUInputManager_pushEvent(JovGPUInputManager *manager, JovGPUEvent *event);
/* Steps the manager's provider, if any, with argument. 0. Main thread. */
JOVGPU_API int JovGPUInputManager_step(JovGPUInputManager *manager, JovGPUApplication *application, int argument);
/* Focus: mode 1 gives view the focus (held; focus out then in), 0 takes
 * it from view when it has it, other modes only ask. 1 when view has the
 * focus afterwards, else 0 (also for null). setFocus is mode 1. Main
 * thread. */
JOVGPU_API int JovGPUInputManager_focus(JovGPUInputManager *manager, JovGPUView *view, int mode);
JOVGPU_API int JovGPUInputManager_setFocus(JovGPUInputManager *manager, JovGPUView *view);
/* Grab: mode 1 makes view (null: none) the grabbing view (held) and
 * answers 1; 0 releases view's grab (0); other modes answer 1 when view
 * grabs. 0 for a null manager. Main thread. */
JOVGPU_API int JovGPUInputManager_grab(JovGPUInputManager *manager, JovGPUView *view, int mode);
/* The active pointer's view: mode 1 binds it to view (its position
 * converted) and answers 1, 0 or 2 unbind it from view (position made
 * window-relative), 3 asks (1 when bound to view). 0 otherwise and for a
 * manager without pointer. Main thread. */
JOVGPU_API int JovGPUInputManager_active(JovGPUInputManager *manager, JovGPUView *view, int mode);
/* Forgets a view that is going away: unbound, unfocused, unhovered
 * (leave events up to its parent) and ungrabbed. 0. Main thread. */
JOVGPU_API int JovGPUInputManager_unregister(JovGPUInputManager *manager, JovGPUView *view);
/* Hover: mode 1 moves it to view (leave events up to the common ancestor,
 * then enter events down to view), 0 moves it from view's subtree to its
 * parent. A null view clears the hover and answers -1. 0, or -1 for a
 * null manager or a failed retain. Main thread. */
JOVGPU_API int JovGPUInputManager_hover(JovGPUInputManager *manager, JovGPUView *view, int mode);
/* The active pointer moved to (x, y) of view: it stays bound to its view
 * (position converted) or binds to the deepest view there, and a motion
 * event is queued; setMouseTree also moves the hover there. 0, -1 for a
 * null manager or no active pointer. Main thread. */
JOVGPU_API int JovGPUInputManager_setMouse(JovGPUInputManager *manager, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_setMouseTree(JovGPUInputManager *manager, JovGPUView *view, int x, int y);
/* The active pointer's position in view's coordinates (outputs may be
 * null; 0, 0 on failure). 0, or -1 when the pointer is not bound. */
JOVGPU_API int JovGPUInputManager_getMouse(JovGPUInputManager *manager, JovGPUView *view, int *x, int *y);
/* Records button 1..16 as pressed (pressed > 0) or released (0) and, on a
 * change, queues the press or release event at view (or the pointer's
 * view). 0 (also for other buttons or no change). Main thread. */
JOVGPU_API int JovGPUInputManager_setMouseButton(JovGPUInputManager *manager, JovGPUView *view, int button,
                                                 int pressed);
/* 1 while button 1..16 is down, else 0. */
JOVGPU_API int JovGPUInputManager_getMouseButton(JovGPUInputManager *manager, int button);
/* Queues a key event (type 16..18) at the focused view, else at view.
 * The queue's answer, -1 for a null manager or another type. keySend
 * queues a press and a release. Takes the manager's mutex. */
JOVGPU_API int JovGPUInputManager_key(JovGPUInputManager *manager, JovGPUView *view, int type, int scanCode,
                                      uint32_t code, uint32_t modifiers);
JOVGPU_API int JovGPUInputManager_keySend(JovGPUInputManager *manager, JovGPUView *view, int scanCode,
                                          uint32_t code, uint32_t modifiers);
/* Touch points by id (length bytes; negative: a C string): register
 * makes (or finds) the active point, find finds it, each with a new
 * reference for the caller; unregister removes it from the manager and
 * hands over the manager's reference. Null for a null argument, an
 * unknown id or no memory. Main thread. */
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_touchRegister(JovGPUInputManager *m, const void *id, int length);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_touchUnregister(JovGPUInputManager *m, const void *id, int length);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_touchFind(JovGPUInputManager *m, const void *id, int length);
/* The number of touch points (0 for null); the one at index with a new
 * reference (null out of range). */
JOVGPU_API int JovGPUInputManager_getTouchCount(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_getTouch(JovGPUInputManager *manager, int index);
/* Fills out (may be null: count only) with up to max active points, each
 * with a new reference; the number found. Takes the manager's mutex. */
JOVGPU_API int JovGPUInputManager_getTouches(JovGPUInputManager *manager, int max, JovGPUInputPointer **out);
/* A touch begins at (x, y) of view (the deepest view there; null: screen
 * coordinates on the point's view), moves, ends (the point is dropped
 * from the manager) or is cancelled; the event is queued at the point's
 * view. 0, -1 for a null manager or point. Main thread. */
JOVGPU_API int JovGPUInputManager_touchBegin(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_touchUpdate(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_touchEnd(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_touchCancel(JovGPUInputManager *m, JovGPUInputPointer *p);

/* The pointer's manager and view, each with a new reference (release it),
 * or null once gone; its id (0 for null). */
JOVGPU_API JovGPUInputManager *JovGPUInputPointer_getManager(JovGPUInputPointer *pointer);
JOVGPU_API JovGPUView *JovGPUInputPointer_getView(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_getId(JovGPUInputPointer *pointer);
/* The position in its view (outputs may be null) and, as the result, the
 * pressure (255 while a touch is down, else 0). */
JOVGPU_API int JovGPUInputPointer_getPosition(JovGPUInputPointer *pointer, int *x, int *y);
/* Marks the pointer ended. 0, -1 for null. isTerminated: 1 when ended;
 * isActive: 1 while a registered touch point is live. */
JOVGPU_API int JovGPUInputPointer_terminate(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_isTerminated(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_isActive(JovGPUInputPointer *pointer);

/* A provider of input devices for the manager (held weakly); one
 * reference for the caller, null for null or no memory. getManager
 * answers the manager with a new reference, or null once gone. */
JOVGPU_API JovGPUInputProvider *JovGPUInputProvider_create(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputManager *JovGPUInputProvider_getManager(JovGPUInputProvider *provider);
/* The back-end's release callback (run when the provider is freed), step
 * callback and data (never freed here). Setters 0, -1 for null; get null
 * for null. */
JOVGPU_API int JovGPUInputProvider_setDriverRelease(JovGPUInputProvider *p, JovGPUInputProviderRelease callback);
JOVGPU_API int JovGPUInputProvider_setDriverStep(JovGPUInputProvider *p, JovGPUInputProviderStep callback);
JOVGPU_API int JovGPUInputProvider_setDriverData(JovGPUInputProvider *p, void *data);
JOVGPU_API void *JovGPUInputProvider_getDriverData(JovGPUInputProvider *p);
/* Runs the step callback with argument, if any. 0. */
JOVGPU_API int JovGPUInputProvider_step(JovGPUInputProvider *p, JovGPUView *view, int argument);

/* A device of the provider (held); one reference for the caller, null for
 * null or no memory. getProvider borrows. */
JOVGPU_API JovGPUInputDevice *JovGPUInputDevice_create(JovGPUInputProvider *provider);
JOVGPU_API JovGPUInputProvider *JovGPUInputDevice_getProvider(JovGPUInputDevice *device);
/* The back-end's release callback (run when the device is freed) and
 * data (never freed here). Setters 0, -1 for null; get null for null. */
JOVGPU_API int JovGPUInputDevice_setDriverRelease(JovGPUInputDevice *d, JovGPUInputDeviceRelease callback);
JOVGPU_API int JovGPUInputDevice_setDriverData(JovGPUInputDevice *d, void *data);
JOVGPU_API void *JovGPUInputDevice_getDriverData(JovGPUInputDevice *d);
/* Queues a joystick event, an axis value or a button value from the
 * device (which the event holds). The queue's answer, -1 when the
 * device, its provider's manager or the application is gone. Any
 * thread. */
JOVGPU_API int JovGPUInputDevice_pushJoystick(JovGPUInputDevice *device);
JOVGPU_API int JovGPUInputDevice_pushJoystickAxis(JovGPUInputDevice *device, int axis, int value);
JOVGPU_API int JovGPUInputDevice_pushJoystickButton(JovGPUInputDevice *device, int button, int value);

JOVSAL_END_DECLS

#endif /* JOVGPU_INPUT_H */
