/*
 * window.cpp -- GPU windows: creation with a content view, the twelve
 * driver callbacks, map/unmap/offscreen states, coalesced geometry
 * notifications applied on the main thread, requested geometry, the monitor
 * pick, focus and input forwarding, two-phase termination and close.
 */
#include "objects.h"

#include <jovsal/mem.h>

using namespace jovgpu;

namespace {

const char kWindowTag[] = "jovgpu::window";

// Sets up an object in memory supplied by the class allocator and returns it, or returns null on
// failure with whatever it had created already undone. Two locks are made: objectLock, a short
// lock around the pending and requested geometry, and lock, the one that JovGPUWindow_lock takes
// and that covers termination.
void *windowInit(void *object)
{
    auto *w = static_cast<JovGPUWindow *>(object);
    if (Jovsal_mutexSetup(&w->objectLock) != 0) {
        return nullptr;
    }
    w->lock = JovMPRMutex_create();
    if (w->lock == nullptr) {
        Jovsal_mutexCleanup(&w->objectLock);
        return nullptr;
    }
    // Placement new starts the atomic's lifetime in memory that no C++ constructor has run over;
    // the state may be loaded and stored only after this.
    new (&w->state) std::atomic<uint32_t>(JOVGPU_WINDOW_CREATED);
    w->scaleX = w->scaleY = w->densityX = w->densityY = 1.0f;
    // Set last, so windowDestroy returns early for an object whose init failed and does not clean
    // up the same mutex a second time.
    w->constructed = true;
    return object;
}

void windowDestroy(void *object)
{
    auto *w = static_cast<JovGPUWindow *>(object);
    if (!w->constructed) {
        return;
    }
    // Returns at once if the window is already TERMINATING or TERMINATED. It has to come before
    // the content is released, because the termination still works on the content view.
    terminateWindowNow(w);
    JovGPUView_release(w->content);
    w->content = nullptr;
    /* A termination queued off the main thread holds its own reference, so
     * none can be pending here; drop what a never-terminated window kept. */
    JovGPUEventHandlerCollection_release(w->handlers);
    JovGPUEventHandlerCollection_release(w->listeners);
    // finishTerminate clears this field when it takes over the reference, so a pointer still set
    // here means the window's reference to the application has not been given back yet.
    if (w->application != nullptr) {
        JovGPUApplication_release(w->application);
        w->application = nullptr;
    }
    JovMPRMutex_release(w->lock);
    Jovsal_mutexCleanup(&w->objectLock);
}

int applyGeometry(JovGPUApplication *, void *data);

/* Records a geometry notification; the first one of a frame queues the task. */
int notifyGeometry(JovGPUWindow *w, uint32_t mask, int x, int y, int width, int height)
{
    MutexGuard guard(&w->objectLock);
    if (!guard.held()) {
        return -1;
    }
    // Bit 1 of the mask stands for the position and bit 2 for the size, so 3 carries both. Values
    // whose bit is missing are ignored, which is why callers can pass zeros for them.
    if (mask & 1) {
        w->pendingX = x;
        w->pendingY = y;
    }
    if (mask & 2) {
        // A size with either side not positive collapses to empty as a whole: 640 by 0 is kept as
        // 0 by 0.
        if (width <= 0 || height <= 0) {
            width = height = 0;
        }
        w->pendingWidth = width;
        w->pendingHeight = height;
    }
    // Nonzero flags mean a task is already queued, so the news is merged into it. A move to 10,20
    // followed by a resize to 640 by 480 before the task runs leaves flags 1 | 2 = 3 and one task;
    // a second move just overwrites the first, so the latest values win.
    if (w->pendingFlags != 0) {
        w->pendingFlags |= mask;
        return 0;
    }
    // This reference belongs to the queued task and keeps the window alive until applyGeometry
    // releases it.
    if (JovGPUWindow_retain(w) == nullptr) {
        return -1;
    }
    w->pendingFlags = mask;
    if (JovGPUApplication_schedule(w->application, applyGeometry, w) != 0) {
        // Without this reset, later notifications would take the merge path above and wait for a
        // task that was never queued.
        w->pendingFlags = 0;
        // The mutex lives inside the window, so it must be given back before a release that could
        // destroy the window along with it.
        guard.unlock();
        JovGPUWindow_release(w);
        return -1;
    }
    return 0;
}

// Runs as the scheduled task: takes a snapshot of the pending geometry, stores it in the window,
// picks the monitor again, resizes the content and queues the events. It owns the reference taken
// by notifyGeometry.
int applyGeometry(JovGPUApplication *, void *data)
{
    auto *w = static_cast<JovGPUWindow *>(data);
    uint32_t flags;
    int x, y, width, height;
    {
        // Copying the values and clearing the flags under one lock means a notification arriving
        // afterwards sees zero flags and queues a fresh task, so its values are not lost.
        MutexGuard guard(&w->objectLock);
        flags = w->pendingFlags;
        x = w->pendingX;
        y = w->pendingY;
        width = w->pendingWidth;
        height = w->pendingHeight;
        w->pendingFlags = 0;
    }
    if (flags & 2) {
        if (width <= 0 || height <= 0) {
            width = height = 0;
        }
        // The position is stored before the monitor is picked, because the pick scores the whole
        // rectangle made of x, y, width and height.
        if (flags & 1) {
            w->x = x;
            w->y = y;
        }
        w->width = width;
        w->height = height;
        // Comes before the content is resized: a new monitor can change the scale, and the content
        // should be laid out at its new size with that scale already in place.
        JovGPUWindow_updateMonitor(w);
        JovGPUView_onResize(w->content, width, height);
        if (flags & 1) {
            queueEvent(w->application, JOVGPU_EVENT_MOVE, w, nullptr, x, y);
        }
        queueEvent(w->application, JOVGPU_EVENT_RESIZE, w, nullptr, width, height);
    } else if (flags & 1) {
        w->x = x;
        w->y = y;
        JovGPUWindow_updateMonitor(w);
        queueEvent(w->application, JOVGPU_EVENT_MOVE, w, nullptr, x, y);
    }
    // Gives back the reference held for the task. It may be the last one, so the window must not
    // be used after this.
    JovGPUWindow_release(w);
    return 0;
}

// Carries a termination over to the main thread. The window pointer comes with a counted reference
// that finishTerminate drops, and close tells whether the driver's close callback is to be called.
// The block is allocated with JovMem_malloc and freed by finishTerminateTask.
struct FinishArgs {
    JovGPUWindow *window;
    bool close;
};

int finishTerminate(JovGPUWindow *w, bool close)
{
    /* The reference JovGPUWindow_terminate took; dropped last, after the
     * lock: it may be the window's final one. */
    WindowRef held(w);
    WindowLockGuard lock(w);
    if (!lock.held()) {
        JovLog_print(JOVLOG_ERROR, kWindowTag, "failed to lock view to terminate it");
        return -1;
    }
    // Only the move from TERMINATING to TERMINATED does the work, so a second call would find the
    // state changed and merely drop its reference.
    if (w->state.load() == JOVGPU_WINDOW_TERMINATING) {
        w->state = JOVGPU_WINDOW_TERMINATED;
        // The callbacks run in a fixed order, onTerminate, then close, then driverOnTerminate,
        // with the window locked and its application still set, so each of them can still reach
        // the application through the window.
        if (w->onTerminate != nullptr) {
            w->onTerminate(w);
        }
        // close is false when JovGPUWindow_onClose started the termination; the driver is then not
        // asked to close a window whose closing has already been reported.
        if (close && w->close != nullptr) {
            w->close(w);
        }
        if (w->driverOnTerminate != nullptr) {
            w->driverOnTerminate(w);
        }
        // The pointers are moved into locals and cleared under the lock, so this function alone
        // owns those references and can release them once the lock is gone.
        JovGPUApplication *application = w->application;
        w->application = nullptr;
        JovGPUEventHandlerCollection *handlers = w->handlers;
        JovGPUEventHandlerCollection *listeners = w->listeners;
        w->handlers = w->listeners = nullptr;
        lock.unlock();
        /* The application's lock is taken before a window's (its walks lock
         * each window they visit), so the registry entry goes once this
         * window's lock is given back; the walks skip a terminated window
         * meanwhile. */
        JovGPUApplication_unregisterWindow(application, w);
        JovGPUEventHandlerCollection_release(handlers);
        JovGPUEventHandlerCollection_release(listeners);
        JovGPUApplication_release(application);
    }
    return 0;
}

// Copies both fields out before freeing the block, then passes the window's reference on to
// finishTerminate.
int finishTerminateTask(JovGPUApplication *, void *data)
{
    auto *args = static_cast<FinishArgs *>(data);
    JovGPUWindow *w = args->window;
    bool close = args->close;
    JovMem_free(args);
    return finishTerminate(w, close);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUWindow, "JovGPUWindow", sizeof(JovGPUWindow), windowInit, windowDestroy, nullptr)

JovGPUWindow *JovGPUWindow_create(JovGPUApplication *application)
{
    if (application == nullptr) {
        return nullptr;
    }
    // Until take() hands the window to the caller, each early return releases it through this
    // holder, and windowDestroy then cleans up what had been set so far.
    WindowRef made(JovGPUWindow_allocate());
    JovGPUWindow *w = made.get();
    if (w == nullptr) {
        return nullptr;
    }
    // The window keeps its own reference to the application, given back by finishTerminate or, if
    // that never got to it, by windowDestroy.
    if (JovGPUApplication_retain(application) == nullptr) {
        return nullptr;
    }
    w->application = application;
    w->id = JovGPUApplication_assignWindowId(application, w);
    w->content = JovGPUView_createTop(application, w);
    if (w->content == nullptr) {
        // With no content view there is nothing to terminate. Marking the window TERMINATED makes
        // terminateWindowNow return early when the holder's release destroys the window, instead
        // of working on a null content.
        w->state = JOVGPU_WINDOW_TERMINATED;
        return nullptr;
    }
    JovGPUView_onGeometry(w->content, 0, 0, 0, 0);
    return made.take();
}

JovGPUApplication *JovGPUWindow_getApplication(JovGPUWindow *w) { return w ? w->application : nullptr; }
uint32_t JovGPUWindow_getId(JovGPUWindow *w) { return w ? w->id : 0; }
JovGPUView *JovGPUWindow_getContent(JovGPUWindow *w) { return w ? w->content : nullptr; }
JovGPULayout *JovGPUWindow_getLayout(JovGPUWindow *w) { return w ? JovGPUView_getLayout(w->content) : nullptr; }
int JovGPUWindow_getState(JovGPUWindow *w) { return w ? static_cast<int>(w->state.load()) : -1; }

/* Each level taken and given back is counted for the thread
 * (noteObjectLocked, objects.h): the last one given back runs the
 * terminations its callbacks asked for. */
int JovGPUWindow_lock(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    // A window without a lock counts as locked but is not noted for the thread;
    // JovGPUWindow_unlock has the same test, which keeps the count balanced.
    if (w->lock == nullptr) {
        return 0;
    }
    if (JovMPRMutex_lock(w->lock) != 0) {
        return -1;
    }
    noteObjectLocked();
    return 0;
}

int JovGPUWindow_unlock(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    if (w->lock == nullptr) {
        return 0;
    }
    if (JovMPRMutex_unlock(w->lock) != 0) {
        return -1;
    }
    // Called only after the mutex is really released, since it may run postponed terminations, and
    // those take window locks of their own.
    noteObjectUnlocked();
    return 0;
}

// Generates the callback setters: WINDOW_SETTER(DriverMap, map, ...) defines
// JovGPUWindow_setDriverMap, which writes w->map. Passing null removes a callback, and the code
// that calls these fields tests them for null first. The store takes no lock.
#define WINDOW_SETTER(Name, field, Type)                                                           \
    int JovGPUWindow_set##Name(JovGPUWindow *w, Type value)                                        \
    {                                                                                              \
        if (w == nullptr) {                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        w->field = value;                                                                          \
        return 0;                                                                                  \
    }

WINDOW_SETTER(OnTerminate, onTerminate, JovGPUWindowCallback)
WINDOW_SETTER(DriverOnTerminate, driverOnTerminate, JovGPUWindowCallback)
WINDOW_SETTER(DriverResize, resize, JovGPUWindowPointCallback)
WINDOW_SETTER(DriverMove, move, JovGPUWindowPointCallback)
WINDOW_SETTER(DriverGeometry, geometry, JovGPUWindowRectCallback)
WINDOW_SETTER(DriverStyle, style_, JovGPUWindowIntCallback)
WINDOW_SETTER(DriverCapture, capture, JovGPUWindowIntCallback)
WINDOW_SETTER(DriverFocus, focus, JovGPUWindowCallback)
WINDOW_SETTER(DriverClose, close, JovGPUWindowCallback)
WINDOW_SETTER(DriverMap, map, JovGPUWindowCallback)
WINDOW_SETTER(DriverUnmap, unmap, JovGPUWindowCallback)
WINDOW_SETTER(DriverIcon, icon, JovGPUWindowIconCallback)
WINDOW_SETTER(DriverRename, rename, JovGPUWindowRenameCallback)

int JovGPUWindow_setData(JovGPUWindow *w, void *data)
{
    // Unlike the generated setters above, a null window is ignored and 0 is still returned.
    if (w != nullptr) {
        w->data = data;
    }
    return 0;
}

void *JovGPUWindow_getData(JovGPUWindow *w) { return w ? w->data : nullptr; }

int JovGPUWindow_setDriverData(JovGPUWindow *w, void *data)
{
    if (w != nullptr) {
        w->driverData = data;
    }
    return 0;
}

void *JovGPUWindow_getDriverData(JovGPUWindow *w) { return w ? w->driverData : nullptr; }

int JovGPUWindow_rename(JovGPUWindow *w, const char *title)
{
    if (w == nullptr) {
        return -1;
    }
    // With no driver callback the title is dropped and the call still succeeds; the window itself
    // keeps no copy.
    return w->rename ? w->rename(w, title) : 0;
}

int JovGPUWindow_icon(JovGPUWindow *w, JovGPUPixelImage *image)
{
    if (w == nullptr || image == nullptr) {
        return -1;
    }
    return w->icon ? w->icon(w, image) : 0;
}

int JovGPUWindow_iconname(JovGPUWindow *, const char *) { return 0; }

int JovGPUWindow_setStyle(JovGPUWindow *w, int style)
{
    if (w == nullptr) {
        return -1;
    }
    // Style 0 is an alias for style 1, and JovGPUWindow_getStyle reads a stored 0 the same way.
    // Setting 0 while the stored style is 0 therefore compares 1 with 1 and returns without
    // calling the driver.
    if (style == 0) {
        style = 1;
    }
    if (style == JovGPUWindow_getStyle(w)) {
        return 0;
    }
    // style_ is the driver's callback, while style is the stored value. When the driver returns
    // nonzero the stored value stays as it was, so the same request can be tried again.
    if (w->style_ != nullptr) {
        int result = w->style_(w, style);
        if (result != 0) {
            return result;
        }
    }
    w->style = style;
    return 0;
}

int JovGPUWindow_getStyle(JovGPUWindow *w)
{
    if (w == nullptr) {
        return 0;
    }
    return w->style == 0 ? 1 : w->style;
}

/* ---- states ---- */

int JovGPUWindow_map(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    uint32_t state = w->state.load();
    if (state == JOVGPU_WINDOW_MAPPING || state == JOVGPU_WINDOW_MAPPED) {
        return 0;
    }
    // Relies on the numeric order of the state constants: TERMINATING and whatever is numbered
    // above it can no longer be mapped. JovGPUWindow_unmap uses the same test.
    if (state >= JOVGPU_WINDOW_TERMINATING) {
        return -1;
    }
    // Must be stored before the callback, because JovGPUWindow_onMap completes the mapping only
    // from MAPPING and a driver may call it from inside map().
    w->state = JOVGPU_WINDOW_MAPPING;
    if (w->map != nullptr) {
        return w->map(w);
    }
    /* Without a back-end the window is mapped at once, as if it said so. */
    return JovGPUWindow_onMap(w);
}

int JovGPUWindow_onMap(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    /* Listeners and redraws run from here and may terminate the window,
     * which then drops the registry's reference. */
    WindowRef hold(JovGPUWindow_retain(w));
    if (!hold) {
        return -1;
    }
    // Only a mapping that was asked for changes the state, maps the content and queues the event.
    // A repeated report skips this and just picks the monitor again and redraws.
    if (w->state.load() == JOVGPU_WINDOW_MAPPING) {
        w->state = JOVGPU_WINDOW_MAPPED;
        JovGPUView_map(w->content);
        queueEvent(w->application, JOVGPU_EVENT_MAP, w, nullptr);
        // Geometry requested before the window was mapped is applied now, once; the requests are
        // cleared as they are read.
        JovGPUWindow_restoreRequestedGeometry(w);
    }
    // Asked again because the steps above may have terminated the window; the reference held here
    // keeps it valid memory to ask.
    if (!JovGPUWindow_isTerminated(w)) {
        JovGPUWindow_updateMonitor(w);
        JovGPUWindow_invalidate(w);
    }
    return 0;
}

int JovGPUWindow_unmap(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    uint32_t state = w->state.load();
    if (state == JOVGPU_WINDOW_UNMAPPING || state == JOVGPU_WINDOW_UNMAPPED) {
        return 0;
    }
    if (state >= JOVGPU_WINDOW_TERMINATING) {
        return -1;
    }
    // As with mapping, the state goes first, so that a driver reporting back from within unmap()
    // finds UNMAPPING in JovGPUWindow_onUnmap.
    w->state = JOVGPU_WINDOW_UNMAPPING;
    if (w->unmap != nullptr) {
        return w->unmap(w);
    }
    return JovGPUWindow_onUnmap(w);
}

int JovGPUWindow_iconify(JovGPUWindow *w)
{
    return JovGPUWindow_unmap(w);
}

int JovGPUWindow_onUnmap(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    // A report that arrives in another state is ignored, so the unmap event is queued once for
    // each accepted request.
    if (w->state.load() == JOVGPU_WINDOW_UNMAPPING) {
        w->state = JOVGPU_WINDOW_UNMAPPED;
        JovGPUView_unmap(w->content);
        queueEvent(w->application, JOVGPU_EVENT_UNMAP, w, nullptr);
    }
    return 0;
}

int JovGPUWindow_offscreen(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    uint32_t state = w->state.load();
    // Only a window that was never mapped can go offscreen. Asking again is harmless and returns
    // 0; any other state gives -1.
    if (state == JOVGPU_WINDOW_CREATED) {
        w->state = JOVGPU_WINDOW_OFFSCREEN;
        return 0;
    }
    return state == JOVGPU_WINDOW_OFFSCREEN ? 0 : -1;
}

int JovGPUWindow_terminate(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    /* Asked for under a view's or window's lock (a callback): the window's
     * lock comes before those, so the termination runs once this thread
     * let go of them; one already under way needs nothing. */
    uint32_t state = w->state.load();
    if (deferTermination(w, state == JOVGPU_WINDOW_TERMINATING || state == JOVGPU_WINDOW_TERMINATED)) {
        return 0;
    }
    return terminateWindowNow(w);
}

// First half of the termination: marks the window, terminates its content and queues the event
// under the lock. The second half, finishTerminate, runs directly on the main thread or as a
// scheduled task from any other thread.
int jovgpu::terminateWindowNow(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    /* The termination's own reference, handed to its second half; declared
     * before the lock so that a failure drops it after unlocking. */
    WindowRef hold;
    WindowLockGuard lock(w);
    if (!lock.held()) {
        return -1;
    }
    uint32_t state = w->state.load();
    // Tested with the lock held, so of two threads terminating the same window only one gets past
    // this point; the other returns 0.
    if (state == JOVGPU_WINDOW_TERMINATING || state == JOVGPU_WINDOW_TERMINATED) {
        return 0;
    }
    hold.reset(JovGPUWindow_retain(w));
    if (!hold) {
        return -1;
    }
    w->state = JOVGPU_WINDOW_TERMINATING;
    JovGPUView_terminate(w->content);
    queueEvent(w->application, JOVGPU_EVENT_TERMINATE, w, nullptr);
    // state still holds the value from before TERMINATING was stored. After JovGPUWindow_onClose
    // it is CLOSING, so close becomes false and the driver's close callback is skipped; from
    // MAPPED it is true.
    bool close = state != JOVGPU_WINDOW_CLOSING;
    if (JovGPUApplication_isMainThread(w->application)) {
        // finishTerminate takes the lock itself and needs it fully released before it turns to the
        // application's registry. A level still held here would reverse the order application
        // first, window second.
        lock.unlock();
        finishTerminate(hold.take(), close);
        return 0;
    }
    // The holder frees the block on an early return. Ownership is given up only after scheduling
    // has succeeded, when finishTerminateTask becomes responsible for freeing it.
    MemBlock<FinishArgs> args(static_cast<FinishArgs *>(JovMem_malloc(sizeof(FinishArgs))));
    if (!args) {
        return -1;
    }
    args.get()->window = w;
    args.get()->close = close;
    if (JovGPUApplication_schedule(w->application, finishTerminateTask, args.get()) != 0) {
        return -1;
    }
    args.take();
    hold.take(); /* both belong to the scheduled task now */
    return 0;
}

int JovGPUWindow_onClose(JovGPUWindow *w)
{
    if (w == nullptr || JovGPUWindow_isTerminated(w)) {
        return -1;
    }
    uint32_t state = w->state.load();
    if (state == JOVGPU_WINDOW_TERMINATING) {
        return 0;
    }
    // Leaves a mark for terminateWindowNow, which reads the state before overwriting it and so
    // knows not to call the driver's close callback.
    w->state = JOVGPU_WINDOW_CLOSING;
    return JovGPUWindow_terminate(w);
}

int JovGPUWindow_isMapped(JovGPUWindow *w) { return w != nullptr && w->state.load() == JOVGPU_WINDOW_MAPPED; }
int JovGPUWindow_isOffscreen(JovGPUWindow *w) { return w != nullptr && w->state.load() == JOVGPU_WINDOW_OFFSCREEN; }
// A null window counts as terminated, so callers can use this as a combined test. A window that is
// still TERMINATING does not count.
int JovGPUWindow_isTerminated(JovGPUWindow *w) { return w == nullptr || w->state.load() == JOVGPU_WINDOW_TERMINATED; }

/* ---- geometry ---- */

int JovGPUWindow_resize(JovGPUWindow *w, int width, int height)
{
    if (w == nullptr) {
        return -1;
    }
    // Both sides are raised to at least 1, so resize(0, 480) asks for 1 by 480 and is not turned
    // into an empty window by notifyGeometry.
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    // With a driver nothing is recorded here; the window's own size changes only when a geometry
    // notification is applied.
    if (w->resize != nullptr) {
        return w->resize(w, width, height);
    }
    notifyGeometry(w, 2, 0, 0, width, height);
    return 0;
}

int JovGPUWindow_move(JovGPUWindow *w, int x, int y)
{
    if (w == nullptr) {
        return -1;
    }
    if (w->move != nullptr) {
        return w->move(w, x, y);
    }
    notifyGeometry(w, 1, x, y, 0, 0);
    return 0;
}

int JovGPUWindow_geometry(JovGPUWindow *w, int x, int y, int width, int height)
{
    if (w == nullptr) {
        return -1;
    }
    if (w->geometry != nullptr) {
        return w->geometry(w, x, y, width, height);
    }
    // Without a driver negative sides become 0 rather than 1, and notifyGeometry then empties the
    // whole size: a request for -1 by 300 becomes 0 by 300 and ends as 0 by 0. A driver gets the
    // values unchanged.
    notifyGeometry(w, 3, x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
    return 0;
}

int JovGPUWindow_onMove(JovGPUWindow *w, int x, int y)
{
    return w ? notifyGeometry(w, 1, x, y, 0, 0) : -1;
}

int JovGPUWindow_onResize(JovGPUWindow *w, int width, int height)
{
    return w ? notifyGeometry(w, 2, 0, 0, width, height) : -1;
}

int JovGPUWindow_onGeometry(JovGPUWindow *w, int x, int y, int width, int height)
{
    return w ? notifyGeometry(w, 3, x, y, width, height) : -1;
}

int JovGPUWindow_getGeometry(JovGPUWindow *w, int32_t out[4])
{
    if (w == nullptr) {
        return -1;
    }
    if (out != nullptr) {
        MutexGuard guard(&w->objectLock);
        out[0] = w->x;
        out[1] = w->y;
        out[2] = w->width;
        out[3] = w->height;
    }
    return 0;
}

// Gives the last applied position; one that is still pending shows up only after applyGeometry has
// run. Either pointer may be null.
int JovGPUWindow_getPosition(JovGPUWindow *w, int *x, int *y)
{
    if (w == nullptr) {
        return -1;
    }
    if (x) *x = w->x;
    if (y) *y = w->y;
    return 0;
}

int JovGPUWindow_getSize(JovGPUWindow *w, int *width, int *height)
{
    if (w == nullptr) {
        return -1;
    }
    if (width) *width = w->width;
    if (height) *height = w->height;
    return 0;
}

int JovGPUWindow_getX(JovGPUWindow *w) { return w ? w->x : 0; }
int JovGPUWindow_getY(JovGPUWindow *w) { return w ? w->y : 0; }
int JovGPUWindow_getWidth(JovGPUWindow *w) { return w ? w->width : 0; }
int JovGPUWindow_getHeight(JovGPUWindow *w) { return w ? w->height : 0; }

namespace {

/* Store a requested pair under its flag bit, or clear the bit when pair is null. */
int setRequestedPair(JovGPUWindow *w, const int32_t *pair, uint32_t flag, int32_t JovGPUWindow::*first,
                     int32_t JovGPUWindow::*second)
{
    if (w == nullptr) {
        return -1;
    }
    MutexGuard guard(&w->objectLock);
    // The two member pointers select which fields receive the pair. Clearing drops only the flag;
    // the old numbers stay behind, and readers go by the flag to know whether they count.
    if (pair) {
        w->requestedFlags |= flag;
        w->*first = pair[0];
        w->*second = pair[1];
    } else {
        w->requestedFlags &= ~flag;
    }
    return 0;
}

} // namespace

int JovGPUWindow_setRequestedPosition(JovGPUWindow *w, const int32_t *xy)
{
    return setRequestedPair(w, xy, 1u, &JovGPUWindow::requestedX, &JovGPUWindow::requestedY);
}

int JovGPUWindow_setRequestedSize(JovGPUWindow *w, const int32_t *size)
{
    return setRequestedPair(w, size, 2u, &JovGPUWindow::requestedWidth, &JovGPUWindow::requestedHeight);
}

// Takes x, y, width, height in that order: {10, 20, 640, 480} requests position 10,20 and size 640
// by 480. A null pointer clears both requests.
int JovGPUWindow_setRequestedGeometry(JovGPUWindow *w, const int32_t *g)
{
    if (w == nullptr) {
        return -1;
    }
    JovGPUWindow_setRequestedPosition(w, g);
    return JovGPUWindow_setRequestedSize(w, g ? g + 2 : nullptr);
}

// The return value tells which entries of out were written: 1 for the position, 2 for the size, 3
// for both. With 2, out[0] and out[1] are left as the caller had them.
int JovGPUWindow_getRequestedGeometry(JovGPUWindow *w, int32_t out[4])
{
    if (w == nullptr) {
        return 0;
    }
    MutexGuard guard(&w->objectLock);
    if (out != nullptr) {
        if (w->requestedFlags & 1) {
            out[0] = w->requestedX;
            out[1] = w->requestedY;
        }
        if (w->requestedFlags & 2) {
            out[2] = w->requestedWidth;
            out[3] = w->requestedHeight;
        }
    }
    return static_cast<int>(w->requestedFlags);
}

int JovGPUWindow_restoreRequestedGeometry(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    uint32_t flags;
    int32_t x, y, width, height;
    {
        // The requests are taken and cleared in one step, so they are applied once. The lock is
        // let go before the calls below, since these can reach notifyGeometry, which takes
        // objectLock itself.
        MutexGuard guard(&w->objectLock);
        flags = w->requestedFlags;
        x = w->requestedX;
        y = w->requestedY;
        width = w->requestedWidth;
        height = w->requestedHeight;
        w->requestedFlags = 0;
    }
    // When both were requested they go out as a single geometry call, so the driver sees one
    // change instead of a move and a resize.
    if ((flags & 3) == 3) {
        JovGPUWindow_geometry(w, x, y, width, height);
    } else if (flags & 1) {
        JovGPUWindow_move(w, x, y);
    } else if (flags & 2) {
        JovGPUWindow_resize(w, width, height);
    }
    return 0;
}

int JovGPUWindow_updateScale(JovGPUWindow *w, float sx, float sy)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (w == nullptr || !(sx > 0.0f) || !(sy > 0.0f)) {
        return -1;
    }
    // JovGPUWindow_updateMonitor comes through here on each geometry change, so an unchanged scale
    // must not cost a layout refresh.
    if (sx == w->scaleX && sy == w->scaleY) {
        return 0;
    }
    w->scaleX = sx;
    w->scaleY = sy;
    JovGPUView_refreshLayout(w->content);
    return 0;
}

int JovGPUWindow_updateDensity(JovGPUWindow *w, float dx, float dy)
{
    if (w == nullptr || !(dx > 0.0f) || !(dy > 0.0f)) {
        return -1;
    }
    w->densityX = dx;
    w->densityY = dy;
    JovGPUView_refreshLayout(w->content);
    return 0;
}

float JovGPUWindow_getScaleX(JovGPUWindow *w) { return w ? w->scaleX : 1.0f; }
float JovGPUWindow_getScaleY(JovGPUWindow *w) { return w ? w->scaleY : 1.0f; }
float JovGPUWindow_getDensityX(JovGPUWindow *w) { return w ? w->densityX : 1.0f; }
float JovGPUWindow_getDensityY(JovGPUWindow *w) { return w ? w->densityY : 1.0f; }

JovGPUMonitor *JovGPUWindow_updateMonitor(JovGPUWindow *w)
{
    JovGPUMonitorLayout *layout = JovGPUApplication_getMonitors(JovGPUWindow_getApplication(w));
    if (layout == nullptr) {
        return nullptr;
    }
    JovGPUMonitor *chosen = nullptr;
    // Starts below zero so that a monitor scoring 0 can still be chosen.
    double best = -1.0;
    int count = JovGPUMonitorLayout_getMonitorCount(layout);
    for (int i = 0; i < count; ++i) {
        JovGPUMonitor *monitor = JovGPUMonitorLayout_getMonitor(layout, i);
        double score = JovGPUMonitor_getOverlapScore(monitor, w->x, w->y, w->x + w->width, w->y + w->height);
        // A score above one half ends the search at once, without looking at the monitors after
        // it.
        if (score > 0.5) {
            chosen = monitor;
            break;
        }
        // On a tie the later monitor wins: scores of 0.3 and 0.3 choose the second, and if each
        // one scores 0 the last is taken.
        if (score >= best) {
            best = score;
            chosen = monitor;
        }
    }
    // Reached when the loop chose nothing, as with an empty monitor list.
    if (chosen == nullptr) {
        chosen = JovGPUMonitorLayout_getMaster(layout);
    }
    if (chosen != nullptr) {
        // The monitor's one scale is used for both axes, and a change refreshes the content's
        // layout through JovGPUWindow_updateScale.
        float scale = JovGPUMonitor_getScale(chosen);
        JovGPUWindow_updateScale(w, scale, scale);
    }
    return chosen;
}

/* ---- focus, pointer, input ---- */

namespace {

bool viewInWindow(JovGPUView *view, JovGPUWindow *w)
{
    return view != nullptr && JovGPUView_getWindow(view) == w;
}

} // namespace

int JovGPUWindow_focus(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    if (w->focus != nullptr) {
        return w->focus(w);
    }
    // Without a driver the focus goes straight to the view that the content reports as its focus;
    // if there is none, nothing changes and the call still returns 0.
    JovGPUView *candidate = JovGPUView_getFocus(w->content);
    if (candidate != nullptr) {
        JovGPUApplication_focus(w->application, candidate, 1);
    }
    return 0;
}

int JovGPUWindow_onFocusIn(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    JovGPUView *candidate = JovGPUView_getFocus(w->content);
    return candidate ? JovGPUApplication_focus(w->application, candidate, 1) : 0;
}

int JovGPUWindow_onFocusOut(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    JovGPUView *focus = JovGPUApplication_getFocus(w->application);
    // The focus is dropped only if it is in this window. It may already have moved to another one,
    // and a late focus-out must not take it away from there.
    return viewInWindow(focus, w) ? JovGPUApplication_focus(w->application, focus, 0) : 0;
}

int JovGPUWindow_isFocus(JovGPUWindow *w)
{
    return w != nullptr && viewInWindow(JovGPUApplication_getFocus(w->application), w);
}

int JovGPUWindow_isActive(JovGPUWindow *w)
{
    if (w == nullptr || JovGPUWindow_isTerminated(w)) {
        return 0;
    }
    JovGPUView *view = JovGPUInputPointer_getView(JovGPUApplication_getActivePointer(w->application));
    int active = viewInWindow(view, w);
    // The pointer's view comes with a reference that has to be given back, so the comparison is
    // made before the release.
    JovGPUView_release(view);
    return active;
}

int JovGPUWindow_hover(JovGPUWindow *w, int on)
{
    return w ? JovGPUApplication_hover(w->application, w->content, on) : -1;
}

int JovGPUWindow_isHover(JovGPUWindow *w)
{
    return w ? JovGPUView_isHover(w->content) : 0;
}

int JovGPUWindow_active(JovGPUWindow *w, int on)
{
    return w ? JovGPUApplication_active(w->application, w->content, on) : -1;
}

int JovGPUWindow_capture(JovGPUWindow *w, int on)
{
    if (w == nullptr) {
        return -1;
    }
    return w->capture ? w->capture(w, on) : 0;
}

int JovGPUWindow_mouse(JovGPUWindow *w, int x, int y)
{
    return w ? JovGPUView_mouse(w->content, x, y) : -1;
}

int JovGPUWindow_mouseButton(JovGPUWindow *w, int button, int state)
{
    return w ? JovGPUView_mouseButton(w->content, button, state) : -1;
}

int JovGPUWindow_getMouse(JovGPUWindow *w, int *x, int *y)
{
    // Cleared first, so the caller reads 0,0 instead of leftover values when one of the checks
    // below returns -1.
    if (x) *x = 0;
    if (y) *y = 0;
    if (w == nullptr || w->application == nullptr) {
        return -1;
    }
    JovGPUInputManager *input = JovGPUApplication_getInputManager(w->application);
    if (input == nullptr) {
        return -1;
    }
    return JovGPUInputManager_getMouse(input, w->content, x, y);
}

int JovGPUWindow_invalidate(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    /* The redraw may terminate the window: the lock is let go before the
     * reference. */
    WindowRef hold(JovGPUWindow_retain(w));
    WindowLockGuard lock(w);
    // The state is tested under the lock, so the termination cannot finish between the test and
    // the redraw. A window that is already gone is not an error and returns 0.
    if (!hold || !lock.held() || JovGPUWindow_isTerminated(w)) {
        return 0;
    }
    return JovGPUView_invalidate(w->content);
}

int JovGPUWindow_refresh(JovGPUWindow *w)
{
    if (w == nullptr) {
        return -1;
    }
    // The order of these two declarations matters: locals are destroyed in reverse, so the lock is
    // released while the reference still keeps the window alive.
    WindowRef hold(JovGPUWindow_retain(w));
    WindowLockGuard lock(w);
    if (!hold || !lock.held() || JovGPUWindow_isTerminated(w)) {
        return 0;
    }
    return JovGPUView_refresh(w->content);
}

/* ---- events ---- */

namespace {

// Takes the address of the window's field so that the collection can be created on the first
// registration; a window nobody registers with never gets one.
int registerIn(JovGPUEventHandlerCollection **collection, void *owner, JovGPUEventHandlerCallback callback,
               void *data)
{
    if (*collection == nullptr) {
        *collection = JovGPUEventHandlerCollection_new(owner);
    }
    return JovGPUEventHandlerCollection_register(*collection, callback, data) ? 0 : -1;
}

} // namespace

int JovGPUWindow_registerHandler(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data)
{
    /* The collection would hold the window alive through a cycle; the window
     * releases its collections at termination, which breaks it. */
    return w ? registerIn(&w->handlers, w, callback, data) : -1;
}

int JovGPUWindow_unregisterHandler(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data)
{
    return w ? JovGPUEventHandlerCollection_unregister(w->handlers, callback, data) : -1;
}

int JovGPUWindow_registerListener(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data)
{
    return w ? registerIn(&w->listeners, w, callback, data) : -1;
}

int JovGPUWindow_unregisterListener(JovGPUWindow *w, JovGPUEventHandlerCallback callback, void *data)
{
    return w ? JovGPUEventHandlerCollection_unregister(w->listeners, callback, data) : -1;
}

int JovGPUWindow_onEvent(JovGPUWindow *w, JovGPUEvent *event)
{
    // finishTerminate stores TERMINATED before it takes the collections away, so this test keeps
    // late events from being handed to handlers that are gone. The event then counts as not
    // handled and 0 is returned.
    if (w == nullptr || JovGPUWindow_isTerminated(w)) {
        return 0;
    }
    return JovGPUEventHandlerCollection_process(w->handlers, event);
}

// Same gate as JovGPUWindow_onEvent, but the event goes to the listeners, a separate collection
// with its own registrations.
int JovGPUWindow_onListen(JovGPUWindow *w, JovGPUEvent *event)
{
    if (w == nullptr || JovGPUWindow_isTerminated(w)) {
        return 0;
    }
    return JovGPUEventHandlerCollection_process(w->listeners, event);
}
