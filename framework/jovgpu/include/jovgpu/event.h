/*
 * event.h -- the GPU layer's event record and its type codes, the per-
 * application event queue, handler collections (dispatch order, consumption)
 * and the main-thread command buffer. Dispatch through views, windows and the
 * application lives with those objects; this header only has the pieces.
 */
#ifndef JOVGPU_EVENT_H
#define JOVGPU_EVENT_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Event type codes (19 and 26 are never produced). */
enum {
    JOVGPU_EVENT_MONITORS = 1,
    JOVGPU_EVENT_RESIZE = 2,
    JOVGPU_EVENT_MOVE = 3,
    JOVGPU_EVENT_MAP = 4,
    JOVGPU_EVENT_UNMAP = 5,
    JOVGPU_EVENT_TERMINATE = 6,
    JOVGPU_EVENT_RAISE = 7,
    JOVGPU_EVENT_FOCUS_IN = 8,
    JOVGPU_EVENT_FOCUS_OUT = 9,
    JOVGPU_EVENT_REPARENT = 10,
    JOVGPU_EVENT_SURFACE_ATTACH = 11,
    JOVGPU_EVENT_SURFACE_DETACH = 12,
    JOVGPU_EVENT_SURFACE_RESIZE = 13,
    JOVGPU_EVENT_POINTER_ENTER = 14,
    JOVGPU_EVENT_POINTER_LEAVE = 15,
    JOVGPU_EVENT_KEY_PRESS = 16,
    JOVGPU_EVENT_KEY_REPEAT = 17,
    JOVGPU_EVENT_KEY_RELEASE = 18,
    JOVGPU_EVENT_POINTER_MOTION = 20,
    JOVGPU_EVENT_BUTTON_PRESS = 21,
    JOVGPU_EVENT_BUTTON_RELEASE = 22,
    JOVGPU_EVENT_JOYSTICK = 23,
    JOVGPU_EVENT_JOYSTICK_AXIS = 24,
    JOVGPU_EVENT_JOYSTICK_BUTTON = 25,
    JOVGPU_EVENT_TOUCH_BEGIN = 27,
    JOVGPU_EVENT_TOUCH_UPDATE = 28,
    JOVGPU_EVENT_TOUCH_END = 29,
    JOVGPU_EVENT_TOUCH_CANCEL = 30
};

/*
 * One event. Handlers read the fields directly. The window, view and device
 * fields each hold one reference, taken by the setters below; the destroy
 * and recycle hooks give them back.
 */
typedef struct JovGPUEvent {
    uint32_t serial;     /* 1, 2, 3 ... per queue */
    uint16_t type;       /* JOVGPU_EVENT_* */
    uint16_t scancode;   /* keys: scan code; joystick: axis or button index */
    uint32_t code;       /* keys: key code; buttons: 1..16; touches: point; joystick: value */
    uint32_t modifiers;  /* keys: modifier bits */
    int32_t x, y;        /* position, size or surface size by type */
    int32_t pressure;    /* touches: 255 while down, 0 at the end */
    JovGPUWindow *window;
    JovGPUView *view;
    JovGPUInputDevice *device;
} JovGPUEvent;

typedef struct JovGPUEventQueue JovGPUEventQueue;
typedef struct JovGPUEventHandler JovGPUEventHandler;
typedef struct JovGPUEventHandlerCollection JovGPUEventHandlerCollection;
typedef struct JovGPUCommand JovGPUCommand;
typedef struct JovGPUCommandBuffer JovGPUCommandBuffer;

/* A handler: (owner, event, data); 1 consumes the event. */
typedef int (*JovGPUEventHandlerCallback)(void *owner, JovGPUEvent *event, void *data);
/* A command: (application, data); the result is ignored by the buffer. */
typedef int (*JovGPUCommandCallback)(JovGPUApplication *application, void *data);

/* ---- events ---- */

/* The class family of events (jovsal/object.h): counted references; the
 * last release (and a recycle) drops the window, view and device. */
JOVSAL_CLASS_DECLARE(JovGPUEvent);
/* A cleared event with one reference; null when memory runs out. */
JOVGPU_API JovGPUEvent *JovGPUEvent_create(void);
/* Retaining setters: take a reference on the new object (none allowed) and
 * drop the old one. 0, or -1 for a null event. */
JOVGPU_API int JovGPUEvent_setWindow(JovGPUEvent *event, JovGPUWindow *window);
JOVGPU_API int JovGPUEvent_setView(JovGPUEvent *event, JovGPUView *view);
JOVGPU_API int JovGPUEvent_setDevice(JovGPUEvent *event, JovGPUInputDevice *device);
/* 1 for key events (16..18), resp. joystick events (23..25); 0 otherwise
 * and for null. */
JOVGPU_API int JovGPUEvent_isKey(JovGPUEvent *event);
JOVGPU_API int JovGPUEvent_isGamepad(JovGPUEvent *event);
/* Code and scan code of a key event, else 0. */
JOVGPU_API uint32_t JovGPUEvent_getKeycode(JovGPUEvent *event);
JOVGPU_API uint32_t JovGPUEvent_getScancode(JovGPUEvent *event);
/* The key code when it is a valid, non-private code point; else 0. */
JOVGPU_API uint32_t JovGPUEvent_getCodepoint(JovGPUEvent *event);

/* ---- event queue ---- */

/* The class family of event queues (jovsal/object.h): counted
 * references; the last release drops the queued events. Every queue
 * operation takes the queue's lock: any thread. */
JOVSAL_CLASS_DECLARE(JovGPUEventQueue);
/* An empty queue, one reference for the caller; null when memory runs
 * out. */
JOVGPU_API JovGPUEventQueue *JovGPUEventQueue_create(void);
/* A new event (one reference for the caller) numbered by the queue's counter;
 * null for a null queue or a failed creation. */
JOVGPU_API JovGPUEvent *JovGPUEventQueue_newEvent(JovGPUEventQueue *queue);
/* Queues the event with a reference of its own; the caller keeps its own
 * reference. 0 (also for a null event), -1 on failure (nothing kept). */
JOVGPU_API int JovGPUEventQueue_push(JovGPUEventQueue *queue, JovGPUEvent *event);
/* Queues the event with the caller's reference handed over to the queue
 * (as a push followed by a dispose, without touching the count). 0 (also
 * for a null event); -1 on failure, the caller then keeping its reference. */
JOVGPU_API int JovGPUEventQueue_pushOwned(JovGPUEventQueue *queue, JovGPUEvent *event);
/* The first queued event with the queue's reference handed over, or null. */
JOVGPU_API JovGPUEvent *JovGPUEventQueue_pop(JovGPUEventQueue *queue);
/* Number of queued events (0 for null). */
JOVGPU_API uint64_t JovGPUEventQueue_getSize(JovGPUEventQueue *queue);
/* Drops the caller's reference on the event; without a queue it first logs
 * "dispose of orphan event". With a queue, an event nobody else can reach
 * (no other reference, no weak one) gives back its window, view and device
 * and is kept by the queue for a later new event instead of being freed.
 * 0, -1 for a null event. */
JOVGPU_API int JovGPUEventQueue_disposeEvent(JovGPUEventQueue *queue, JovGPUEvent *event);

/* ---- handler collections ---- */

/* The class family of handler collections (jovsal/object.h): counted
 * references. Collections are used on the main thread only. */
JOVSAL_CLASS_DECLARE(JovGPUEventHandlerCollection);
/* An empty collection holding a reference on owner (an object of the class
 * system, or null); null on failure. */
JOVGPU_API JovGPUEventHandlerCollection *JovGPUEventHandlerCollection_new(void *owner);
/* Appends a handler; the borrowed handler, or null on failure. */
JOVGPU_API JovGPUEventHandler *JovGPUEventHandlerCollection_register(
    JovGPUEventHandlerCollection *collection, JovGPUEventHandlerCallback callback, void *data);
/* Removes the first handler with this pair; 0, or -1 when there is none. */
JOVGPU_API int JovGPUEventHandlerCollection_unregister(JovGPUEventHandlerCollection *collection,
                                                       JovGPUEventHandlerCallback callback,
                                                       void *data);
/* The first handler with this pair (borrowed: the collection owns it),
 * resp. 1 when the collection has no handler (also for null). */
JOVGPU_API JovGPUEventHandler *JovGPUEventHandlerCollection_find(
    JovGPUEventHandlerCollection *collection, JovGPUEventHandlerCallback callback, void *data);
JOVGPU_API int JovGPUEventHandlerCollection_isEmpty(JovGPUEventHandlerCollection *collection);
/* Runs the handlers in registration order; 1 when one consumed the event,
 * else 0. A handler may unregister itself while it runs. */
JOVGPU_API int JovGPUEventHandlerCollection_process(JovGPUEventHandlerCollection *collection,
                                                    JovGPUEvent *event);
/* The owner given at creation (borrowed). */
JOVGPU_API void *JovGPUEventHandlerCollection_getOwner(JovGPUEventHandlerCollection *collection);

/* ---- commands ---- */

/* The class families of commands and command buffers (jovsal/object.h):
 * counted references. Buffers take their mutex: any thread may push, the
 * main thread executes. */
JOVSAL_CLASS_DECLARE(JovGPUCommand);
/* A command of (callback, data) (data stays the caller's), one reference
 * for the caller; null when memory runs out. */
JOVGPU_API JovGPUCommand *JovGPUCommand_create(JovGPUCommandCallback callback, void *data);
/* The callback's result for (application, data); -1 without command or callback. */
JOVGPU_API int JovGPUCommand_invoke(JovGPUApplication *application, JovGPUCommand *command);

/* (The buffers' class family, as above.) */
JOVSAL_CLASS_DECLARE(JovGPUCommandBuffer);
/* An empty buffer, one reference for the caller; null when memory runs
 * out. */
JOVGPU_API JovGPUCommandBuffer *JovGPUCommandBuffer_create(void);
/* The number of queued commands (0 for null). */
JOVGPU_API uint64_t JovGPUCommandBuffer_getSize(JovGPUCommandBuffer *buffer);
/* Queues the command (the buffer takes a reference); 0, or -1. */
JOVGPU_API int JovGPUCommandBuffer_push(JovGPUCommandBuffer *buffer, JovGPUCommand *command);
/* Queues a new command of (callback, data); 0 (nothing queued without a
 * callback), -1 for a null buffer or a failure. */
JOVGPU_API int JovGPUCommandBuffer_pushTask(JovGPUCommandBuffer *buffer,
                                            JovGPUCommandCallback callback, void *data);
/* The first command with the buffer's reference handed over, or null. */
JOVGPU_API JovGPUCommand *JovGPUCommandBuffer_pop(JovGPUCommandBuffer *buffer);
/* Runs the commands queued at entry, in order; the number run. Commands
 * queued by running commands wait for the next call. */
JOVGPU_API int JovGPUCommandBuffer_execute(JovGPUApplication *application,
                                           JovGPUCommandBuffer *buffer);

JOVSAL_END_DECLS

#endif /* JOVGPU_EVENT_H */
