/*
 * objects.h -- the records behind the GPU layer's application, window,
 * view, layout, view back-end and input manager, shared by the files that
 * implement them (their guards are gpuguard.h's). Private to the module;
 * callers use the functions of the public headers.
 */
#ifndef JOVGPU_OBJECTS_H
#define JOVGPU_OBJECTS_H

#include "jovgpu/application.h"
#include "gpuguard.h"

#include <jovsal/hashmap.h>
#include <jovsal/list.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/mpmutex.h>
#include <jovsal/thread.h>

#include <atomic>
#include <cstring>

struct JovGPUViewBackend {
    JovGPUViewCallback onTerminate;
    JovGPUViewPointCallback resize;
    JovGPUViewPointCallback move;
    JovGPUViewRectCallback geometry;
    JovGPUViewCallback invalidate;
    JovGPUViewBlitCallback blit;
    JovGPUViewFillCallback fill;
    JovGPUViewCallback map;
    JovGPUViewCallback unmap;
    JovGPUViewIntCallback editable;
    JovGPUViewIntCallback focusable;
    JovGPUViewCallback raise;
    JovGPUViewCallback configure;
    JovGPUViewReparentCallback reparent;
    JovGPUViewCallback makeCurrent;
    JovGPUViewCallback clearCurrent;
    JovGPUViewCallback swapBuffers;
    JovGPUViewIntCallback swapInterval;
    /* Beyond the 18 slots: reading a surface back (tests, snapshots). */
    int (*readPixels)(JovGPUView *view, int x, int y, int width, int height, uint8_t *out);
};

struct JovGPUApplication {
    JovsalMutex objectLock;
    JovMPRMutex *lock;
    int32_t system;
    JovGPUAppCallback onTerminate;
    JovGPUAppListener listener;
    JovGPUAppCreateWindow createWindow;
    JovGPUAppCreateView createView;
    JovGPUAppStep step;
    JovGPUAppCallback run;
    JovGPUAppPermission permission;
    JovGPUViewBackend viewBackend;
    JovGPUPixelImage *icon;
    uint32_t mainThread;
    uint32_t systemThread;
    JovGPUCommandBuffer *commands;
    JovGPUEventQueue *events;
    JovGPUInputManager *input;
    JovGPUMonitorLayout *monitors;
    JovMPTls *currentView;
    JovRuntime *runtime;
    JovHashmap *properties;
    JovHashmap *windows;
    JovHashmap *nativeIds;
    std::atomic<int32_t> ids;
    JovGPUAppUserCallback start;
    void *startData;
    JovGPUAppUserCallback terminateCallback;
    void *terminateData;
    JovGPUEventHandlerCollection *handlers;
    JovGPUContext *context;
    void *data;
    void *driverData;
    std::atomic<int32_t> state;
    uint8_t kiosk;
    bool constructed;
    /* Set by a back-end with a connection to wait on (X11): its descriptor
     * and whether input is already queued on it. */
    int eventFd;
    int (*pendingInput)(JovGPUApplication *application);
};

struct JovGPUWindow {
    JovsalMutex objectLock;
    JovMPRMutex *lock;
    JovGPUApplication *application;
    void *data;
    void *driverData;
    uint32_t id;
    std::atomic<uint32_t> state;
    int32_t style;
    JovGPUView *content;
    JovGPUEventHandlerCollection *handlers;
    JovGPUEventHandlerCollection *listeners;
    JovGPUWindowCallback onTerminate;
    JovGPUWindowCallback driverOnTerminate;
    JovGPUWindowPointCallback resize;
    JovGPUWindowPointCallback move;
    JovGPUWindowRectCallback geometry;
    JovGPUWindowIntCallback style_;
    JovGPUWindowIntCallback capture;
    JovGPUWindowCallback focus;
    JovGPUWindowCallback close;
    JovGPUWindowCallback map;
    JovGPUWindowCallback unmap;
    JovGPUWindowIconCallback icon;
    JovGPUWindowRenameCallback rename;
    uint32_t pendingFlags;
    int32_t pendingX, pendingY, pendingWidth, pendingHeight;
    uint32_t requestedFlags;
    int32_t requestedX, requestedY, requestedWidth, requestedHeight;
    int32_t x, y, width, height;
    float scaleX, scaleY, densityX, densityY;
    bool constructed;
};

struct JovGPULayout {
    JovGPUView *owner;
    int32_t mode;
    JovList *children;
    int32_t width, height;
    uint8_t focus;
    /* Counts placements, so one that a nested change placed again stops. */
    uint32_t generation;
};

struct JovGPUView {
    JovMPRMutex *lock;
    /* The thread whose JovGPUView_lock holds the lock (0 when none) and its
     * depth: the same thread locking again only counts, so the layer's
     * nested locks of one redraw take the recursive mutex once. */
    std::atomic<JovsalThreadId> lockHolder;
    int32_t lockDepth;
    JovGPUApplication *application;
    JovGPUContext *context;
    JovGPULayout *layout;
    int32_t nesting;
    uint32_t owner;
    void *data;
    void *driverData;
    JovGPUView *mark;
    uint32_t id;
    std::atomic<int32_t> state;
    int32_t ready;
    JovHashmap *properties;
    uint16_t debugRequested, debugApplied;
    int32_t intervalRequested, intervalApplied;
    int32_t prepared, glApi, glVersion, coreProfile;
    uint8_t editable, focusable, ownVertexArray;
    uint32_t vertexArray;
    JovGPUWindow *window;
    JovGPUView *parent;
    int32_t x, y, width, height;
    int32_t surfaceWidth, surfaceHeight;
    uint32_t clearColor;
    int32_t engine, platform;
    JovGPURenderer *renderer;
    int32_t refreshFlag;
    std::atomic<int32_t> invalid;
    JovGPUEventHandlerCollection *handlers;
    JovGPUEventHandlerCollection *listeners;
    JovGPUViewCallback onTerminate;
    JovGPUViewCallback onUpdate;
    JovGPUViewCallback onRedraw;
    uint8_t updating, redrawing;
};

namespace jovgpu {

/* Queues an event of type for window and/or view on the application. */
int queueEvent(JovGPUApplication *application, int type, JovGPUWindow *window, JovGPUView *view, int x = 0,
               int y = 0);

/* The built-in back-end openers of places 2 (X11) and 4 (headless). */
int openX11(JovGPUApplication *application, const char *option);
int openHeadless(JovGPUApplication *application, const char *option);

/* Logs under the view tag. */
extern const char kViewTag[];

/* The locks are ordered application, window, view (the application's walks
 * lock each window they visit, a window's termination its content view,
 * a layout's walks parent before child), and callbacks run with a view's
 * or window's lock held. A window's or application's termination asked
 * for from such a callback would take a lock that comes earlier in that
 * order; it is recorded instead and carried out on the same thread once
 * that thread holds no view or window lock any more (deferred.cpp).
 *
 * noteObjectLocked and noteObjectUnlocked count each level of a view's or
 * window's lock the calling thread takes and gives back; the last one
 * given back runs what was recorded meanwhile. */
void noteObjectLocked();
void noteObjectUnlocked();
/* True when the calling thread holds a view's or window's lock and the
 * termination needs nothing now: it is under way already (underWay), or it
 * was recorded (with a reference of its own) to run later; false when it
 * is to run now: no such lock is held, or the record could not be made (no
 * memory, an object already being finalised). */
bool deferTermination(JovGPUApplication *application, bool underWay);
bool deferTermination(JovGPUWindow *window, bool underWay);
/* JovGPUWindow_terminate without the deferral, for the window's own
 * finalisation and the registry's removal of a live window. */
int terminateWindowNow(JovGPUWindow *window);

} // namespace jovgpu

#endif
