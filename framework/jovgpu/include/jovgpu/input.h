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

JOVSAL_CLASS_DECLARE(JovGPUInputManager);
JOVSAL_CLASS_DECLARE(JovGPUInputPointer);
JOVSAL_CLASS_DECLARE(JovGPUInputProvider);
JOVSAL_CLASS_DECLARE(JovGPUInputDevice);

JOVGPU_API JovGPUInputManager *JovGPUInputManager_create(JovGPUApplication *application);
JOVGPU_API int JovGPUInputManager_terminate(JovGPUInputManager *manager);
JOVGPU_API int JovGPUInputManager_isTerminated(JovGPUInputManager *manager);
JOVGPU_API int JovGPUInputManager_clearState(JovGPUInputManager *manager);
JOVGPU_API JovGPUApplication *JovGPUInputManager_getApplication(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_getActivePointer(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_getMousePointer(JovGPUInputManager *manager);
JOVGPU_API JovGPUView *JovGPUInputManager_getFocus(JovGPUInputManager *manager);
JOVGPU_API JovGPUView *JovGPUInputManager_getHover(JovGPUInputManager *manager);
JOVGPU_API JovGPUView *JovGPUInputManager_getGrab(JovGPUInputManager *manager);
JOVGPU_API JovGPUEvent *JovGPUInputManager_prepareEvent(JovGPUInputManager *manager);
JOVGPU_API int JovGPUInputManager_pushEvent(JovGPUInputManager *manager, JovGPUEvent *event);
JOVGPU_API int JovGPUInputManager_step(JovGPUInputManager *manager, JovGPUApplication *application, int argument);
JOVGPU_API int JovGPUInputManager_focus(JovGPUInputManager *manager, JovGPUView *view, int mode);
JOVGPU_API int JovGPUInputManager_setFocus(JovGPUInputManager *manager, JovGPUView *view);
JOVGPU_API int JovGPUInputManager_grab(JovGPUInputManager *manager, JovGPUView *view, int mode);
JOVGPU_API int JovGPUInputManager_active(JovGPUInputManager *manager, JovGPUView *view, int mode);
JOVGPU_API int JovGPUInputManager_unregister(JovGPUInputManager *manager, JovGPUView *view);
JOVGPU_API int JovGPUInputManager_hover(JovGPUInputManager *manager, JovGPUView *view, int mode);
JOVGPU_API int JovGPUInputManager_setMouse(JovGPUInputManager *manager, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_setMouseTree(JovGPUInputManager *manager, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_getMouse(JovGPUInputManager *manager, JovGPUView *view, int *x, int *y);
JOVGPU_API int JovGPUInputManager_setMouseButton(JovGPUInputManager *manager, JovGPUView *view, int button,
                                                 int pressed);
JOVGPU_API int JovGPUInputManager_getMouseButton(JovGPUInputManager *manager, int button);
JOVGPU_API int JovGPUInputManager_key(JovGPUInputManager *manager, JovGPUView *view, int type, int scanCode,
                                      uint32_t code, uint32_t modifiers);
JOVGPU_API int JovGPUInputManager_keySend(JovGPUInputManager *manager, JovGPUView *view, int scanCode,
                                          uint32_t code, uint32_t modifiers);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_touchRegister(JovGPUInputManager *m, const void *id, int length);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_touchUnregister(JovGPUInputManager *m, const void *id, int length);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_touchFind(JovGPUInputManager *m, const void *id, int length);
JOVGPU_API int JovGPUInputManager_getTouchCount(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputPointer *JovGPUInputManager_getTouch(JovGPUInputManager *manager, int index);
JOVGPU_API int JovGPUInputManager_getTouches(JovGPUInputManager *manager, int max, JovGPUInputPointer **out);
JOVGPU_API int JovGPUInputManager_touchBegin(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_touchUpdate(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_touchEnd(JovGPUInputManager *m, JovGPUInputPointer *p, JovGPUView *view, int x, int y);
JOVGPU_API int JovGPUInputManager_touchCancel(JovGPUInputManager *m, JovGPUInputPointer *p);

JOVGPU_API JovGPUInputManager *JovGPUInputPointer_getManager(JovGPUInputPointer *pointer);
JOVGPU_API JovGPUView *JovGPUInputPointer_getView(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_getId(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_getPosition(JovGPUInputPointer *pointer, int *x, int *y);
JOVGPU_API int JovGPUInputPointer_terminate(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_isTerminated(JovGPUInputPointer *pointer);
JOVGPU_API int JovGPUInputPointer_isActive(JovGPUInputPointer *pointer);

JOVGPU_API JovGPUInputProvider *JovGPUInputProvider_create(JovGPUInputManager *manager);
JOVGPU_API JovGPUInputManager *JovGPUInputProvider_getManager(JovGPUInputProvider *provider);
JOVGPU_API int JovGPUInputProvider_setDriverRelease(JovGPUInputProvider *p, JovGPUInputProviderRelease callback);
JOVGPU_API int JovGPUInputProvider_setDriverStep(JovGPUInputProvider *p, JovGPUInputProviderStep callback);
JOVGPU_API int JovGPUInputProvider_setDriverData(JovGPUInputProvider *p, void *data);
JOVGPU_API void *JovGPUInputProvider_getDriverData(JovGPUInputProvider *p);
JOVGPU_API int JovGPUInputProvider_step(JovGPUInputProvider *p, JovGPUView *view, int argument);

JOVGPU_API JovGPUInputDevice *JovGPUInputDevice_create(JovGPUInputProvider *provider);
JOVGPU_API JovGPUInputProvider *JovGPUInputDevice_getProvider(JovGPUInputDevice *device);
JOVGPU_API int JovGPUInputDevice_setDriverRelease(JovGPUInputDevice *d, JovGPUInputDeviceRelease callback);
JOVGPU_API int JovGPUInputDevice_setDriverData(JovGPUInputDevice *d, void *data);
JOVGPU_API void *JovGPUInputDevice_getDriverData(JovGPUInputDevice *d);
JOVGPU_API int JovGPUInputDevice_pushJoystick(JovGPUInputDevice *device);
JOVGPU_API int JovGPUInputDevice_pushJoystickAxis(JovGPUInputDevice *device, int axis, int value);
JOVGPU_API int JovGPUInputDevice_pushJoystickButton(JovGPUInputDevice *device, int button, int value);

JOVSAL_END_DECLS

#endif /* JOVGPU_INPUT_H */
