/*
 * application.cpp -- the GPU application: construction and finalisation,
 * opening a back-end over the five opener places, driver callbacks, the
 * window registry with its native-id map, one frame (runonce) and the run
 * loop, two-phase termination, scheduling, events, the per-thread current
 * view, properties and permissions. Windows, views and input live in their
 * own files.
 */
#include "objects.h"

#include <jovsal/jtime.h>
#include <jovsal/mem.h>
#include <jovsal/text.h>

#include <cctype>
#include <cstring>

using namespace jovgpu;

namespace {

const char kAppTag[] = "jovgpu::application";
const int32_t kFrameBudget = 16666;

// Fills the places that have no back-end: the -1 makes open move on to the next place.
int failingOpener(JovGPUApplication *, const char *)
{
    return -1;
}

// Process-wide, so a change through setOpener affects every application opened later. Place n is
// index n - 1: place 2 holds openX11 and place 4 openHeadless.
JovGPUAppOpener openers[5] = {failingOpener, openX11, failingOpener, openHeadless, failingOpener};
// A constant copy of the initial table, from which setOpener restores a place when it is given
// null.
const JovGPUAppOpener builtinOpeners[5] = {failingOpener, openX11, failingOpener, openHeadless, failingOpener};

/* Window map callback: a window leaving the registry takes its native id
 * along and gives back the registry's reference. */
void windowEntryRemoved(JovHashmapEntry *entry, void *data)
{
    auto *application = static_cast<JovGPUApplication *>(data);
    // A window's registry entry keeps its native-id entry as client data, set by registerWindow.
    // Following it here keeps the two maps in step, so resolveWindow can't return a window that
    // has left the registry.
    auto *nativeEntry = static_cast<JovHashmapEntry *>(JovHashmap_getClientdata(entry));
    if (nativeEntry != nullptr && application->nativeIds != nullptr) {
        JovHashmap_remove(application->nativeIds, nativeEntry);
    }
    JovHashmap_setClientdata(entry, nullptr);
    void *window = JovHashmap_keyV(entry);
    if (window != nullptr) {
        JovClassObject_release(window);
    }
}

// The slot stores a bare pointer to a weak reference, so the weak reference has to be taken out
// and released separately, before the slot itself goes.
void releaseCurrentViewSlot(JovGPUApplication *application)
{
    if (application->currentView == nullptr) {
        return;
    }
    auto *weak = static_cast<JovClassWeakReference *>(JovMPTls_get(application->currentView));
    if (weak != nullptr) {
        JovMPTls_set(application->currentView, nullptr);
        JovClassWeakReference_release(weak);
    }
    JovMPTls_release(application->currentView);
    application->currentView = nullptr;
}

// Builds the parts in an order that the scope guards can undo. A null result means that all
// earlier steps were rolled back and constructed stayed unset, which is how applicationDestroy
// knows there is nothing left to clean up.
void *applicationInit(void *object)
{
    auto *a = static_cast<JovGPUApplication *>(object);
    if (Jovsal_mutexSetup(&a->objectLock) != 0) {
        return nullptr;
    }
    /* Each step is undone, in reverse, unless every step succeeds. */
    ScopeExit undoObjectLock([a] { Jovsal_mutexCleanup(&a->objectLock); });
    a->lock = JovMPRMutex_create();
    if (a->lock == nullptr) {
        return nullptr;
    }
    ScopeExit undoLock([a] { JovMPRMutex_release(a->lock); });
    // The object's memory was not set up by a C++ constructor, so the atomics are constructed in
    // place before their first use.
    new (&a->ids) std::atomic<int32_t>(0);
    new (&a->state) std::atomic<int32_t>(JOVGPU_APP_CREATED);
    a->currentView = JovMPTls_create();
    a->commands = JovGPUCommandBuffer_create();
    a->events = JovGPUEventQueue_create();
    a->windows = JovHashmap_create();
    a->nativeIds = JovHashmap_create();
    // Runs with whichever parts were created, so some of these pointers may be null.
    ScopeExit undoParts([a] {
        JovMPTls_release(a->currentView);
        JovGPUCommandBuffer_release(a->commands);
        JovGPUEventQueue_release(a->events);
        JovHashmap_release(a->windows);
        JovHashmap_release(a->nativeIds);
    });
    // The parts are checked together once all were tried. From here on, any entry removed from the
    // window map passes through windowEntryRemoved, which gives back the registry's reference.
    if (a->currentView == nullptr || a->commands == nullptr || a->events == nullptr || a->windows == nullptr ||
        a->nativeIds == nullptr || JovHashmap_link(a->windows) != 0 ||
        JovHashmap_setElementReleaseFunc(a->windows, windowEntryRemoved, a) != 0) {
        return nullptr;
    }
    // Nothing after this point can fail the construction; from here cleaning up is the job of
    // applicationDestroy.
    undoParts.dismiss();
    undoLock.dismiss();
    undoObjectLock.dismiss();
    a->constructed = true;
    a->eventFd = -1;
    // Made after construction counts as complete, because it needs a usable application. A missing
    // input manager does not fail the construction, hence the null test in applicationDestroy.
    a->input = JovGPUInputManager_create(a);
    a->icon = JovGPUPixelImage_create(128, 128);
    JovGPUPixelImage_drawDefaultIcon(a->icon);
    return object;
}

void applicationDestroy(void *object)
{
    auto *a = static_cast<JovGPUApplication *>(object);
    // Construction failed and its guards have already released everything; going on would release
    // it twice.
    if (!a->constructed) {
        return;
    }
    // This is reported, not refused: the steps below still release what the second half of
    // terminate would have released.
    if (a->state.load() != JOVGPU_APP_TERMINATED) {
        JovLog_print(JOVLOG_ERROR, kAppTag, "application finalized without being terminated");
    }
    // The windows go first, while nativeIds still exists, because windowEntryRemoved removes each
    // window's native id from that map.
    JovHashmap_reset(a->windows);
    JovHashmap_release(a->windows);
    JovHashmap_release(a->nativeIds);
    releaseCurrentViewSlot(a);
    if (a->input != nullptr) {
        JovGPUInputManager_terminate(a->input);
        JovGPUInputManager_release(a->input);
    }
    JovClassObject_release(a->runtime);
    JovHashmap_release(a->properties);
    /* What the second half of terminate releases, when it never ran. */
    JovGPUContext_release(a->context);
    // After a complete termination these pointers are already null, since finishTerminate clears
    // each one as it releases it. The two locks go last, after everything that was used under
    // them.
    JovGPUEventQueue_release(a->events);
    JovGPUCommandBuffer_release(a->commands);
    JovGPUPixelImage_free(a->icon);
    JovGPUMonitorLayout_release(a->monitors);
    JovGPUEventHandlerCollection_release(a->handlers);
    JovMPRMutex_release(a->lock);
    Jovsal_mutexCleanup(&a->objectLock);
}

int32_t readState(JovGPUApplication *a)
{
    return a->state.load();
}

} // namespace

JOVSAL_CLASS_DEFINE(JovGPUApplication, "JovGPUApplication", sizeof(JovGPUApplication), applicationInit,
                    applicationDestroy, nullptr)

JovGPUApplication *JovGPUApplication_create(void)
{
    return JovGPUApplication_allocate();
}

// Places count from 1 to 5, and anything else returns -1. A null opener brings the built-in one
// back: setOpener(2, nullptr) restores openX11.
int JovGPUApplication_setOpener(int place, JovGPUAppOpener opener)
{
    if (place < 1 || place > 5) {
        return -1;
    }
    openers[place - 1] = opener != nullptr ? opener : builtinOpeners[place - 1];
    return 0;
}

// Clears what a back-end installs, so that a failed opener leaves nothing behind for the next one.
// The state, the threads and the start and terminate callbacks are not touched. The driverData
// pointer is dropped without being freed, so an opener that fails has to free its own data.
int JovGPUApplication_resetDriver(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    MutexGuard guard(&a->objectLock);
    a->system = 0;
    a->eventFd = -1;
    a->pendingInput = nullptr;
    a->onTerminate = nullptr;
    a->listener = nullptr;
    a->createWindow = nullptr;
    a->createView = nullptr;
    a->step = nullptr;
    a->run = nullptr;
    a->permission = nullptr;
    a->kiosk = 0;
    a->driverData = nullptr;
    JovGPUViewBackend_reset(&a->viewBackend);
    return 0;
}

int JovGPUApplication_open(JovGPUApplication *a, const char *option)
{
    if (a == nullptr) {
        return -1;
    }
    RMutexGuard lock(a->lock);
    if (!lock.held()) {
        return -1;
    }
    // Back-ends are tried just in the CREATED state; in any later state the call does no more than
    // report whether the application is usable.
    if (readState(a) == JOVGPU_APP_CREATED) {
        bool offscreen = option != nullptr && Jov_strcasecmp(option, "offscreen") == 0;
        // Places 1 to 3 come first either way. By default the order ends 5, 4, which makes the
        // built-in headless opener the last resort; "offscreen", in any letter case, ends it 4, 5.
        const int order[5] = {1, 2, 3, offscreen ? 4 : 5, offscreen ? 5 : 4};
        bool opened = false;
        for (int place : order) {
            JovGPUApplication_resetDriver(a);
            if (openers[place - 1](a, option) == 0) {
                // An opener that returns 0 ends the search even if it set no system. In that case
                // its callbacks are cleared again, and if the state is still CREATED the function
                // returns -1.
                if (a->system != 0) {
                    a->state = JOVGPU_APP_PREPARED;
                } else {
                    JovGPUApplication_resetDriver(a);
                }
                opened = true;
                break;
            }
        }
        if (!opened) {
            JovGPUApplication_resetDriver(a);
        }
    }
    // The state is read afresh and decides the result, so opening twice returns 0 both times,
    // while a terminating or terminated application gives -1.
    int32_t state = readState(a);
    return state == JOVGPU_APP_PREPARED || state == JOVGPU_APP_RUNNING ? 0 : -1;
}

// Stores the system and, when it is not 0, prepares the application in the same call.
// setDriverSystem stores the value alone and leaves that step to register or open.
int JovGPUApplication_registerSystem(JovGPUApplication *a, int system)
{
    if (a == nullptr || readState(a) != JOVGPU_APP_CREATED) {
        return -1;
    }
    a->system = system;
    if (system != 0) {
        a->state = JOVGPU_APP_PREPARED;
    }
    return 0;
}

int JovGPUApplication_setDriverSystem(JovGPUApplication *a, int system)
{
    if (a == nullptr) {
        return -1;
    }
    a->system = system;
    return 0;
}

int JovGPUApplication_getDriverSystem(JovGPUApplication *a)
{
    return a ? a->system : 0;
}

// Second step after setDriverSystem: it moves CREATED to PREPARED and refuses while no system is
// set or when the state has already moved on.
int JovGPUApplication_register(JovGPUApplication *a)
{
    if (a == nullptr || readState(a) != JOVGPU_APP_CREATED || a->system == 0) {
        return -1;
    }
    a->state = JOVGPU_APP_PREPARED;
    return 0;
}

int JovGPUApplication_isRegistered(JovGPUApplication *a)
{
    return a != nullptr && readState(a) != 0 && a->system != 0;
}

int JovGPUApplication_getState(JovGPUApplication *a)
{
    return a ? readState(a) : -1;
}

// Moves PREPARED to RUNNING and calls the start callback once. In any other state it returns 0 at
// once, which is why runonce can call it on every frame.
int JovGPUApplication_start(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    RMutexGuard lock(a->lock);
    if (!lock.held()) {
        return -1;
    }
    if (readState(a) != JOVGPU_APP_PREPARED) {
        return 0;
    }
    a->state = JOVGPU_APP_RUNNING;
    {
        MutexGuard guard(&a->objectLock);
        // The thread that starts the application becomes its main thread unless setMainThread
        // chose one before. Terminate and pushEvent behave differently on that thread.
        if (a->mainThread == 0) {
            a->mainThread = Jovsal_threadId();
        }
    }
    // The callback runs without the application lock, so it can wait for other threads that need
    // it. The state is already RUNNING by then: if the callback fails, runonce returns 1 for this
    // frame, and the next one goes on without calling it again.
    lock.unlock();
    return a->start != nullptr ? a->start(a, a->startData) : 0;
}

// Flag 4 terminates each window and outranks the others; 1 invalidates, 1 and 2 together (3)
// invalidate and refresh, and anything else, such as the plain 2 of runonce, just refreshes.
// Returns the number of windows acted on.
int JovGPUApplication_walkWindows(JovGPUApplication *a, int flags)
{
    /* The caller holds one level of the application lock; released here.
     * The walk goes over the windows registered at its start, each held:
     * what it calls (redraws, callbacks, terminations) may unregister any
     * window, so no registry entry is followed across a call. */
    JOV_ASSERT(JovMPRMutex_isLocalLocked(a->lock));
    HeldObjects<JovGPUWindow, JovGPUWindow_retain, JovGPUWindow_release> windows;
    for (JovHashmapEntry *entry = JovHashmap_getFirst(a->windows); entry != nullptr;
         entry = JovHashmap_getNext(a->windows, entry)) {
        windows.add(static_cast<JovGPUWindow *>(JovHashmap_keyV(entry)));
    }
    int count = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        JovGPUWindow *window = windows[i];
        // An earlier turn of the loop may have closed this window. If there are three windows and
        // the first one's callback unregisters the third, the third is skipped and the result is
        // 2.
        if (!JovGPUWindow_isTerminated(window) && JovHashmap_findV(a->windows, window) != nullptr) {
            ++count;
            if (flags & 4) {
                JovGPUWindow_terminate(window);
            } else if (flags & 1) {
                JovGPUWindow_invalidate(window);
                if (flags & 2) {
                    JovGPUWindow_refresh(window);
                }
            } else {
                JovGPUWindow_refresh(window);
            }
        }
    }
    JovMPRMutex_unlock(a->lock);
    return count;
}

// One frame: refresh the windows, let the back-end step, step the input, run the queued commands,
// then dispatch the events. Returns 1 when the start callback failed, -1 for a null application or
// one that can't be retained, and 0 otherwise, even if the application is no longer alive.
int JovGPUApplication_runonce(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    if (JovGPUApplication_start(a) != 0) {
        return 1;
    }
    // Held for the whole frame, because a callback, command or event handler may drop the last
    // outside reference.
    if (JovGPUApplication_retain(a) == nullptr) {
        return -1;
    }
    int32_t state = readState(a);
    if (state != JOVGPU_APP_PREPARED && state != JOVGPU_APP_RUNNING) {
        if (state == JOVGPU_APP_TERMINATING) {
            /* A terminate begun off the main thread queued its second half;
             * run the queued commands (and nothing else) so it finishes. */
            JovGPUApplication_processMain(a);
        } else {
            JovLog_print(JOVLOG_WARNING, kAppTag, "not alive status=%d", state);
        }
        JovGPUApplication_release(a);
        return 0;
    }
    int64_t t0 = Jtime_ticksus();
    // This level of the lock is given back inside walkWindows, so there is no unlock here.
    if (JovMPRMutex_lock(a->lock) == 0) {
        JovGPUApplication_walkWindows(a, 2);
    }
    int64_t now = Jtime_ticksus();
    // What is left of the frame for the back-end. If the windows took 4000 us the budget is 12666;
    // from 16666 us on it is -1, meaning no time left.
    int32_t budget = now < t0 + kFrameBudget ? static_cast<int32_t>(t0 + kFrameBudget - now) : -1;
    if (a->step != nullptr) {
        a->step(a, budget);
    }
    // Read again because a redraw or the back-end's step may have begun the termination. Input is
    // then skipped, but the commands below still run, so a queued second half finishes in this
    // same frame.
    state = readState(a);
    if (state == JOVGPU_APP_PREPARED || state == JOVGPU_APP_RUNNING) {
        JovGPUInputManager_step(a->input, a, 0);
    } else {
        JovLog_print(JOVLOG_WARNING, kAppTag, "not alive status=%d", state);
    }
    JovGPUApplication_processMain(a);
    JovGPUApplication_processEvents(a);
    JovGPUApplication_release(a);
    return 0;
}

// Uses the back-end's own loop if it has one. The default loop lasts while the state is RUNNING
// and at least one window is registered, so closing the last window ends it, and without any
// window it does not turn once. Termination follows in both cases.
int JovGPUApplication_run(JovGPUApplication *a)
{
    if (a == nullptr || JovGPUApplication_start(a) != 0) {
        return -1;
    }
    if (a->run != nullptr) {
        a->run(a);
    } else {
        while (JovGPUApplication_running(a)) {
            JovGPUApplication_runonce(a);
        }
    }
    JovGPUApplication_terminate(a);
    return 0;
}

namespace {

// Second half of terminate, run on the main thread or from the command queue. It consumes the
// reference that terminate took, so each successful terminate must lead to exactly one call.
int finishTerminate(JovGPUApplication *a, void *)
{
    RMutexGuard lock(a->lock);
    if (!lock.held()) {
        JovLog_print(JOVLOG_ERROR, kAppTag, "failed to lock application to terminate it");
        return -1;
    }
    if (readState(a) == JOVGPU_APP_TERMINATING) {
        // Set before any callback runs, so a terminate called from one of them returns at once.
        a->state = JOVGPU_APP_TERMINATED;
        /* The commands still queued run now, while the back-end is open:
         * each carries a reference (a window's geometry, a view's redraw, a
         * termination begun on another thread) that only its run gives back.
         * Nothing can be scheduled from here on. */
        JovGPUCommandBuffer *commands = nullptr;
        {
            MutexGuard guard(&a->objectLock);
            commands = a->commands;
            // Taken out under the lock that schedule also holds: a command either got in before
            // this and runs below, or is refused with -1.
            a->commands = nullptr;
        }
        // Ends when the buffer is empty or a pass ran nothing, so commands that can't run do not
        // keep the loop spinning.
        while (JovGPUCommandBuffer_getSize(commands) > 0 && JovGPUCommandBuffer_execute(a, commands) > 0) {
        }
        // The user's callback comes before the back-end's onTerminate, so it still finds the
        // back-end and the shared context in place.
        if (a->terminateCallback != nullptr) {
            a->terminateCallback(a, a->terminateData);
        }
        if (a->onTerminate != nullptr) {
            a->onTerminate(a);
        }
        JovGPUContext_release(a->context);
        a->context = nullptr;
        JovGPUEventQueue *events = nullptr;
        {
            MutexGuard guard(&a->objectLock);
            events = a->events;
            // pushEvent tests this pointer under the same lock, and from now on disposes of events
            // instead of queueing them. The queue itself is released outside the lock.
            a->events = nullptr;
        }
        JovGPUEventQueue_release(events);
        JovGPUCommandBuffer_release(commands);
        JovGPUInputManager_terminate(a->input);
        JovGPUPixelImage_free(a->icon);
        // Cleared, like the fields below, so that applicationDestroy does not release them a
        // second time.
        a->icon = nullptr;
        JovGPUMonitorLayout_release(a->monitors);
        a->monitors = nullptr;
        JovGPUEventHandlerCollection_release(a->handlers);
        a->handlers = nullptr;
    }
    /* The lock goes before the reference, which may be the last one. */
    lock.unlock();
    JovGPUApplication_release(a);
    return 0;
}

// Adapter to the signature of a queued command; the application that is ending travels as the
// data.
int finishTerminateTask(JovGPUApplication *a, void *data)
{
    return finishTerminate(static_cast<JovGPUApplication *>(data), nullptr);
    (void)a;
}

} // namespace

int JovGPUApplication_terminate(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    /* Asked for under a view's or window's lock (a callback): the
     * application's lock comes before those, so the termination runs once
     * this thread let go of them; one already under way needs nothing. */
    int32_t begun = readState(a);
    if (deferTermination(a, begun == JOVGPU_APP_TERMINATING || begun == JOVGPU_APP_TERMINATED)) {
        return 0;
    }
    RMutexGuard lock(a->lock);
    if (!lock.held()) {
        return -1;
    }
    int32_t state = readState(a);
    // A second call succeeds without doing anything, so the reference below is taken once per
    // termination.
    if (state == JOVGPU_APP_TERMINATING || state == JOVGPU_APP_TERMINATED) {
        return 0;
    }
    // Keeps the application alive between the two halves, which may run on different threads.
    // finishTerminate gives it back.
    if (JovGPUApplication_retain(a) == nullptr) {
        return -1;
    }
    // Set before the windows are closed, so that callbacks run by their termination already see an
    // application that is no longer ready.
    a->state = JOVGPU_APP_TERMINATING;
    // A second level of the recursive lock, because walkWindows releases one; the level owned by
    // the guard stays held throughout the walk.
    if (JovMPRMutex_lock(a->lock) == 0) {
        JovGPUApplication_walkWindows(a, 4);
    }
    // On the main thread the second half runs right here, after the lock is let go. On any other
    // thread it is queued, and the next runonce executes it through processMain.
    if (JovGPUApplication_isMainThread(a)) {
        lock.unlock();
        finishTerminate(a, nullptr);
    } else if (JovGPUCommandBuffer_pushTask(a->commands, finishTerminateTask, a) != 0) {
        JovGPUApplication_release(a);
    }
    return 0;
}

// Replaces any earlier callback, and null removes it. It has to be set before the application
// starts, since start calls it just on the change from PREPARED to RUNNING.
int JovGPUApplication_registerStart(JovGPUApplication *a, JovGPUAppUserCallback callback, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    a->start = callback;
    a->startData = data;
    return 0;
}

// The callback runs in finishTerminate, after the queued commands and before the back-end closes.
// A new registration replaces the old one.
int JovGPUApplication_registerTerminate(JovGPUApplication *a, JovGPUAppUserCallback callback, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    a->terminateCallback = callback;
    a->terminateData = data;
    return 0;
}

// Same test as ready, but it logs a warning when the answer is no. Use ready where a dead
// application is an ordinary case.
int JovGPUApplication_alive(JovGPUApplication *a)
{
    if (a == nullptr) {
        return 0;
    }
    int32_t state = readState(a);
    if (state == JOVGPU_APP_PREPARED || state == JOVGPU_APP_RUNNING) {
        return 1;
    }
    JovLog_print(JOVLOG_WARNING, kAppTag, "not alive status=%d", state);
    return 0;
}

int JovGPUApplication_ready(JovGPUApplication *a)
{
    if (a == nullptr) {
        return 0;
    }
    int32_t state = readState(a);
    return state == JOVGPU_APP_PREPARED || state == JOVGPU_APP_RUNNING;
}

// The condition of the default run loop: a running application without windows counts as not
// running, although its state stays RUNNING.
int JovGPUApplication_running(JovGPUApplication *a)
{
    return a != nullptr && readState(a) == JOVGPU_APP_RUNNING && JovGPUApplication_getWindowCount(a) > 0;
}

int JovGPUApplication_suspend(JovGPUApplication *) { return 0; }
int JovGPUApplication_postUpdate(JovGPUApplication *) { return 0; }

/* ---- driver ---- */

#define APP_SETTER(Name, field, Type)                                                              \
    int JovGPUApplication_setDriver##Name(JovGPUApplication *a, Type callback)                     \
    {                                                                                              \
        if (a == nullptr) {                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        MutexGuard guard(&a->objectLock);                                                          \
        if (!guard.held()) {                                                                     \
            return -1;                                                                             \
        }                                                                                          \
        a->field = callback;                                                                       \
        return 0;                                                                                  \
    }

// Each generated setter writes one driver field under objectLock. Values set before open are lost,
// because open clears the driver ahead of each place it tries; they belong inside the opener or
// after it.
APP_SETTER(OnTerminate, onTerminate, JovGPUAppCallback)
APP_SETTER(Listener, listener, JovGPUAppListener)
APP_SETTER(CreateWindow, createWindow, JovGPUAppCreateWindow)
APP_SETTER(CreateView, createView, JovGPUAppCreateView)
APP_SETTER(Step, step, JovGPUAppStep)
APP_SETTER(Run, run, JovGPUAppCallback)
APP_SETTER(Permission, permission, JovGPUAppPermission)
APP_SETTER(Data, driverData, void *)

void *JovGPUApplication_getDriverData(JovGPUApplication *a)
{
    if (a == nullptr) {
        return nullptr;
    }
    MutexGuard guard(&a->objectLock);
    return a->driverData;
}

// Feature 1 switches kiosk mode, on for values above 0 and off for 0 or less. Other features are
// ignored and still return 0.
int JovGPUApplication_setDriverFeature(JovGPUApplication *a, int feature, int value)
{
    if (a == nullptr) {
        return -1;
    }
    if (feature == 1) {
        a->kiosk = value > 0;
    }
    return 0;
}

int JovGPUApplication_isKiosk(JovGPUApplication *a)
{
    return a != nullptr && a->kiosk;
}

// Points into the application itself: it is valid as long as the application lives, and
// resetDriver clears what it points to.
JovGPUViewBackend *JovGPUApplication_getViewDriver(JovGPUApplication *a)
{
    return a ? &a->viewBackend : nullptr;
}

/* ---- threads and scheduling ---- */

int JovGPUApplication_setMainThread(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    // Overwrites any earlier choice, whereas start fills the field in just when it is still 0.
    a->mainThread = Jovsal_threadId();
    return 0;
}

int JovGPUApplication_setSystemThread(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    a->systemThread = Jovsal_threadId();
    return 0;
}

int JovGPUApplication_isMainThread(JovGPUApplication *a)
{
    return a != nullptr && Jovsal_threadMatch(a->mainThread);
}

int JovGPUApplication_isSystemThread(JovGPUApplication *a)
{
    return a != nullptr && Jovsal_threadMatch(a->systemThread);
}

int JovGPUApplication_schedule(JovGPUApplication *a, JovGPUCommandCallback callback, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    // The lock covers both the test and the push, so finishTerminate can't take the buffer away
    // between them. When this returns -1 for a missing buffer, the callback will not run and the
    // caller keeps whatever the data refers to.
    MutexGuard guard(&a->objectLock);
    if (a->commands == nullptr) {
        return -1;
    }
    return JovGPUCommandBuffer_pushTask(a->commands, callback, data);
}

int JovGPUApplication_processMain(JovGPUApplication *a)
{
    if (a == nullptr || JovGPUApplication_retain(a) == nullptr) {
        return 0;
    }
    JovGPUCommandBuffer *commands = nullptr;
    {
        // The lock is held just long enough to take a reference. The commands run without it,
        // since they may call schedule, which takes the same lock.
        MutexGuard guard(&a->objectLock);
        commands = JovGPUCommandBuffer_retain(a->commands);
    }
    /* Our own reference: a command that finishes termination may drop the
     * application's while the buffer is still running. */
    int ran = JovGPUCommandBuffer_execute(a, commands);
    JovGPUCommandBuffer_release(commands);
    JovGPUApplication_release(a);
    return ran;
}

int JovGPUApplication_step(JovGPUApplication *a, int32_t budget)
{
    if (a == nullptr) {
        return -1;
    }
    if (a->step != nullptr) {
        a->step(a, budget);
    }
    return 0;
}

/* ---- windows ---- */

JovGPUWindow *JovGPUApplication_createWindow(JovGPUApplication *a, JovGPUConf *options, void *data)
{
    // There is no way to make a window until an opener has installed createWindow, so open has to
    // come first.
    if (a == nullptr || a->createWindow == nullptr) {
        return nullptr;
    }
    JovGPUWindow *window = a->createWindow(a, options, data);
    if (window == nullptr) {
        return nullptr;
    }
    // Registered without a native id. If the back-end already registered the window while creating
    // it, this changes nothing and adds no second reference. The caller's reference is separate
    // from the registry's.
    JovGPUApplication_registerWindow(a, window, nullptr, 0);
    JovGPUWindow_rename(window, "JovGPU");
    if (a->icon != nullptr) {
        JovGPUWindow_icon(window, a->icon);
    }
    // The listener is told last, when the window is registered and has its name and icon.
    if (a->listener != nullptr) {
        a->listener(a, 1, window);
    }
    return window;
}

JovGPUView *JovGPUWindow_createView(JovGPUWindow *window, JovGPUConf *options, void *data)
{
    JovGPUApplication *a = JovGPUWindow_getApplication(window);
    JovGPUView *view = nullptr;
    if (a != nullptr && a->createView != nullptr) {
        view = a->createView(a, window, options, data);
    }
    if (view == nullptr) {
        JovLog_print(JOVLOG_DEBUG, kAppTag, "failed to create view");
        return nullptr;
    }
    // Hangs the view under the window's content, whose tree then holds it as well; the caller
    // still has to release the reference it gets back.
    JovGPUView_setParent(view, JovGPUWindow_getContent(window));
    return view;
}

// Builds the window directly, without the back-end's createWindow or its listener, so it does not
// depend on a createWindow callback. The two unnamed parameters are ignored.
JovGPUWindow *JovGPUApplication_createOffscreen(JovGPUApplication *a, void *, void *, int width, int height)
{
    JovGPUWindow *window = JovGPUWindow_create(a);
    if (window == nullptr) {
        return nullptr;
    }
    JovGPUWindow_offscreen(window);
    JovGPUWindow_resize(window, width, height);
    return window;
}

// Puts the window in the registry and, when an id is given, makes it resolvable by that id. It may
// be called twice for one window, first without an id and later with it; the second call adds just
// the id.
int JovGPUApplication_registerWindow(JovGPUApplication *a, JovGPUWindow *window, const void *nativeId, int length)
{
    if (a == nullptr || window == nullptr || a->windows == nullptr || a->nativeIds == nullptr) {
        return -1;
    }
    RMutexGuard lock(a->lock);
    // Taken before the insertion, so the map does not hold a window without a reference. If the
    // window was there already, the extra reference is dropped again: one per registered window.
    if (JovGPUWindow_retain(window) == nullptr) {
        return -1;
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_putV(a->windows, window, &inserted);
    if (entry == nullptr) {
        JovGPUWindow_release(window);
        return -1;
    }
    if (!inserted) {
        JovGPUWindow_release(window);
    }
    if (nativeId == nullptr || length <= 0) {
        return 0;
    }
    int newId = 0;
    JovHashmapEntry *native = JovHashmap_put(a->nativeIds, nativeId, length, &newId);
    bool ok = native != nullptr;
    if (ok && !newId) {
        // The same id for the same window is a harmless repeat. An id that belongs to another
        // window is refused, and that window keeps it.
        if (JovHashmap_valueV(native) == window) {
            return 0;
        }
        JovLog_print(JOVLOG_ERROR, kAppTag, "trying to register different windows with same native id");
        ok = false;
    } else if (ok) {
        if (JovHashmap_setValue(a->nativeIds, native, window, 0) != 0) {
            JovHashmap_remove(a->nativeIds, native);
            ok = false;
        } else {
            // A window is found by one id at a time: if it was registered as A and now comes with
            // B, A is removed and B takes its place in the entry's client data.
            JovHashmapEntry *old = static_cast<JovHashmapEntry *>(JovHashmap_getClientdata(entry));
            if (old != nullptr && old != native) {
                JovHashmap_remove(a->nativeIds, old);
            }
            JovHashmap_setClientdata(entry, native);
        }
    }
    if (!ok) {
        // Undone just when this call inserted the window; one registered earlier stays. The
        // removal runs windowEntryRemoved, which releases the registry's reference.
        if (inserted) {
            JovHashmap_remove(a->windows, entry);
        }
        return -1;
    }
    return 0;
}

int JovGPUApplication_unregisterWindow(JovGPUApplication *a, JovGPUWindow *window)
{
    if (a == nullptr) {
        return -1;
    }
    if (window == nullptr || a->windows == nullptr) {
        return 0;
    }
    RMutexGuard lock(a->lock);
    JovHashmapEntry *entry = JovHashmap_findV(a->windows, window);
    if (entry == nullptr) {
        return 0;
    }
    /* Keep the window alive across its own termination. */
    JovGPUWindow_retain(window);
    terminateWindowNow(window);
    // Looked up again because the termination may have unregistered the window itself, which would
    // leave the earlier entry pointer dangling.
    entry = JovHashmap_findV(a->windows, window);
    if (entry != nullptr) {
        JovHashmap_remove(a->windows, entry);
    }
    // Our reference may be the last, so the window is released after the lock is let go.
    lock.unlock();
    JovGPUWindow_release(window);
    return 0;
}

// The result is borrowed, with no reference added. An unknown id, a null id or a length of 0 or
// less gives null.
JovGPUWindow *JovGPUApplication_resolveWindow(JovGPUApplication *a, const void *nativeId, int length)
{
    if (a == nullptr || nativeId == nullptr || length <= 0 || a->nativeIds == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(a->nativeIds, nativeId, length);
    return entry ? static_cast<JovGPUWindow *>(JovHashmap_valueV(entry)) : nullptr;
}

// Steps through the registry: null asks for the first window, and each result is passed back to
// get the next. Null marks the end, but also a previous window that has left the registry, so
// fetch the next one before unregistering the current. No reference is added.
JovGPUWindow *JovGPUApplication_getWindow(JovGPUApplication *a, JovGPUWindow *previous)
{
    if (a == nullptr || a->windows == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry;
    if (previous == nullptr) {
        entry = JovHashmap_getFirst(a->windows);
    } else {
        entry = JovHashmap_findV(a->windows, previous);
        if (entry == nullptr) {
            return nullptr;
        }
        entry = JovHashmap_getNext(a->windows, entry);
    }
    return entry ? static_cast<JovGPUWindow *>(JovHashmap_keyV(entry)) : nullptr;
}

int JovGPUApplication_getWindowCount(JovGPUApplication *a)
{
    return a && a->windows ? static_cast<int>(JovHashmap_getSize(a->windows)) : 0;
}

int JovGPUApplication_invalidateAll(JovGPUApplication *a)
{
    if (a == nullptr || JovMPRMutex_lock(a->lock) != 0) {
        return 0;
    }
    // The lock taken above is released by walkWindows, so neither this function nor redrawAll
    // unlocks it.
    return JovGPUApplication_walkWindows(a, 1);
}

int JovGPUApplication_redrawAll(JovGPUApplication *a)
{
    if (a == nullptr || JovMPRMutex_lock(a->lock) != 0) {
        return 0;
    }
    return JovGPUApplication_walkWindows(a, 2);
}

/* ---- events ---- */

JovGPUEvent *JovGPUApplication_prepareEvent(JovGPUApplication *a)
{
    if (a == nullptr) {
        return nullptr;
    }
    MutexGuard guard(&a->objectLock);
    return JovGPUEventQueue_newEvent(a->events);
}

// Takes over the event in every case: it is either queued or disposed of, and the caller must not
// use it afterwards, even when the result is -1.
int JovGPUApplication_pushEvent(JovGPUApplication *a, JovGPUEvent *event)
{
    if (event == nullptr) {
        return -1;
    }
    if (a == nullptr) {
        JovGPUEventQueue_disposeEvent(nullptr, event);
        return -1;
    }
    // On the main thread the view, or else the window, hears of the event at once, before it is
    // queued. Events from other threads reach their target later, through processEvents.
    if (JovGPUApplication_isMainThread(a)) {
        if (event->view != nullptr) {
            JovGPUView_onListen(event->view, event);
        } else if (event->window != nullptr) {
            JovGPUWindow_onListen(event->window, event);
        }
    }
    MutexGuard guard(&a->objectLock);
    if (!guard.held() || a->events == nullptr) {
        // The lock is let go first, so that disposing of the event, which may release its window
        // or view, does not run under it.
        guard.unlock();
        JovGPUEventQueue_disposeEvent(nullptr, event);
        return -1;
    }
    /* The caller's reference goes to the queue; on failure it is dropped
     * here, outside the lock. */
    JovGPUEventQueue *queue = a->events;
    int result = JovGPUEventQueue_pushOwned(queue, event);
    guard.unlock();
    if (result != 0) {
        JovGPUEventQueue_disposeEvent(queue, event);
    }
    return result;
}

int JovGPUApplication_processEvents(JovGPUApplication *a)
{
    if (a == nullptr || JovGPUApplication_retain(a) == nullptr) {
        return 0;
    }
    JovGPUEventQueue *queue = nullptr;
    {
        MutexGuard guard(&a->objectLock);
        queue = JovGPUEventQueue_retain(a->events);
    }
    int dispatched = 0;
    // The count is fixed at the start. With three events queued and a handler that pushes a
    // fourth, three are dispatched and the fourth waits for the next call, so handlers that push
    // events can't keep the loop going forever.
    uint64_t pending = JovGPUEventQueue_getSize(queue);
    for (uint64_t i = 0; i < pending; ++i) {
        JovGPUEvent *event = JovGPUEventQueue_pop(queue);
        if (event == nullptr) {
            break;
        }
        JovGPUApplication_onEvent(a, event);
        JovGPUEventQueue_disposeEvent(queue, event);
        ++dispatched;
    }
    JovGPUEventQueue_release(queue);
    JovGPUApplication_release(a);
    return dispatched;
}

// A result of 1 from the view or window means the event was consumed, and the handlers don't see
// it. An event with a view is not offered to its window here. Events for a terminated window skip
// that window but still reach the handlers.
int JovGPUApplication_onEvent(JovGPUApplication *a, JovGPUEvent *event)
{
    if (a == nullptr || event == nullptr) {
        return -1;
    }
    if (event->view != nullptr) {
        if (JovGPUView_onEvent(event->view, event) == 1) {
            return 1;
        }
    } else if (event->window != nullptr) {
        if (!JovGPUWindow_isTerminated(event->window) && JovGPUWindow_onEvent(event->window, event) == 1) {
            return 1;
        }
    }
    return JovGPUEventHandlerCollection_process(a->handlers, event);
}

int JovGPUApplication_updateMonitors(JovGPUApplication *a)
{
    return a ? queueEvent(a, JOVGPU_EVENT_MONITORS, nullptr, nullptr) : -1;
}

int JovGPUApplication_registerHandler(JovGPUApplication *a, JovGPUEventHandlerCallback callback, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    if (a->handlers == nullptr) {
        /* The collection holds no reference on the application (which owns it). */
        a->handlers = JovGPUEventHandlerCollection_new(nullptr);
    }
    return JovGPUEventHandlerCollection_register(a->handlers, callback, data) ? 0 : -1;
}

int JovGPUApplication_unregisterHandler(JovGPUApplication *a, JovGPUEventHandlerCallback callback, void *data)
{
    return a ? JovGPUEventHandlerCollection_unregister(a->handlers, callback, data) : -1;
}

JovGPUEventHandler *JovGPUApplication_findHandler(JovGPUApplication *a, JovGPUEventHandlerCallback callback,
                                                  void *data)
{
    return a ? JovGPUEventHandlerCollection_find(a->handlers, callback, data) : nullptr;
}

int JovGPUApplication_hasHandler(JovGPUApplication *a, JovGPUEventHandlerCallback callback, void *data)
{
    return JovGPUApplication_findHandler(a, callback, data) != nullptr;
}

// fetch_add returns the old value, so the first id is 1 and 0 can mean no id. Windows and views
// draw from the same counter: a first window gets 1 and a view made next gets 2.
uint32_t JovGPUApplication_assignWindowId(JovGPUApplication *a, JovGPUWindow *window)
{
    return a && window ? static_cast<uint32_t>(a->ids.fetch_add(1) + 1) : 0;
}

uint32_t JovGPUApplication_assignViewId(JovGPUApplication *a, JovGPUView *view)
{
    return a && view ? static_cast<uint32_t>(a->ids.fetch_add(1) + 1) : 0;
}

int jovgpu::queueEvent(JovGPUApplication *a, int type, JovGPUWindow *window, JovGPUView *view, int x, int y)
{
    JovGPUEvent *event = JovGPUApplication_prepareEvent(a);
    if (event == nullptr) {
        return -1;
    }
    event->type = static_cast<uint16_t>(type);
    event->x = x;
    event->y = y;
    JovGPUEvent_setWindow(event, window);
    JovGPUEvent_setView(event, view);
    // The event is given away here, so its window, view and position have to be filled in before
    // this call.
    return JovGPUApplication_pushEvent(a, event);
}

/* ---- current view ---- */

int JovGPUApplication_setCurrentView(JovGPUApplication *a, JovGPUView *view)
{
    if (a == nullptr || a->currentView == nullptr) {
        return -1;
    }
    JovClassWeakReference *weak = nullptr;
    if (view != nullptr) {
        // A weak reference, so that being current does not keep a view alive. It is made before
        // the old one is touched: if this fails, the thread's current view stays as it was.
        weak = JovClassWeakReference_create(view);
        if (weak == nullptr) {
            return -1;
        }
    }
    auto *old = static_cast<JovClassWeakReference *>(JovMPTls_get(a->currentView));
    JovMPTls_set(a->currentView, weak);
    if (old != nullptr) {
        JovClassWeakReference_release(old);
    }
    return 0;
}

int JovGPUApplication_clearCurrentView(JovGPUApplication *a)
{
    if (a == nullptr) {
        return -1;
    }
    JovGPUApplication_setCurrentView(a, nullptr);
    return 0;
}

JovGPUView *JovGPUApplication_getCurrentView(JovGPUApplication *a)
{
    if (a == nullptr || a->currentView == nullptr) {
        return nullptr;
    }
    // The slot is per thread, so a view made current on one thread is not seen on another; a
    // thread that set none gets null.
    auto *weak = static_cast<JovClassWeakReference *>(JovMPTls_get(a->currentView));
    return weak ? static_cast<JovGPUView *>(JovClassWeakReference_get(weak)) : nullptr;
}

/* ---- data ---- */

int JovGPUApplication_setData(JovGPUApplication *a, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    MutexGuard guard(&a->objectLock);
    a->data = data;
    return 0;
}

void *JovGPUApplication_getData(JovGPUApplication *a)
{
    if (a == nullptr) {
        return nullptr;
    }
    MutexGuard guard(&a->objectLock);
    return a->data;
}

namespace jovgpu {

/* String properties shared by applications and views. */
int setStringProperty(JovHashmap **map, const char *key, const char *value)
{
    if (key == nullptr || key[0] == '\0') {
        return -1;
    }
    // A null value deletes the key. That succeeds when there is no map yet, but returns -1 when
    // the map exists and lacks the key.
    if (value == nullptr) {
        if (*map == nullptr) {
            return 0;
        }
        JovHashmapEntry *entry = JovHashmap_find(*map, key, -1);
        if (entry == nullptr) {
            return -1;
        }
        JovHashmap_remove(*map, entry);
        return 0;
    }
    // The map is created with the first value, so objects without properties carry none.
    if (*map == nullptr) {
        *map = JovHashmap_create();
        if (*map == nullptr) {
            return -1;
        }
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(*map, key, -1, &inserted);
    if (entry == nullptr || JovHashmap_setValue(*map, entry, value, -1) != 0) {
        // A key added by this call is taken out again when its value can't be stored; a key that
        // was there before stays in the map.
        if (entry != nullptr && inserted) {
            JovHashmap_remove(*map, entry);
        }
        return -1;
    }
    return 0;
}

// The string is read straight from the map's entry, so callers should not rely on it after the key
// is set again or removed.
const char *getStringProperty(JovHashmap *map, const char *key)
{
    if (map == nullptr || key == nullptr || key[0] == '\0') {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(map, key, -1);
    return entry ? static_cast<const char *>(JovHashmap_value(entry, nullptr)) : nullptr;
}

} // namespace jovgpu

int JovGPUApplication_setProperty(JovGPUApplication *a, const char *key, const char *value)
{
    return a ? setStringProperty(&a->properties, key, value) : -1;
}

const char *JovGPUApplication_getProperty(JovGPUApplication *a, const char *key)
{
    return a ? getStringProperty(a->properties, key) : nullptr;
}

int JovGPUApplication_setRuntime(JovGPUApplication *a, JovRuntime *runtime)
{
    if (a == nullptr) {
        return -1;
    }
    // The new runtime is retained before the old one is released, so setting the same runtime
    // again can't drop its last reference in between.
    if (runtime != nullptr && JovClassObject_retain(runtime) == nullptr) {
        return -1;
    }
    JovRuntime *old = a->runtime;
    a->runtime = runtime;
    JovClassObject_release(old);
    return 0;
}

JovRuntime *JovGPUApplication_getRuntime(JovGPUApplication *a)
{
    return a ? a->runtime : nullptr;
}

int JovGPUApplication_getArgc(JovGPUApplication *a)
{
    return a && a->runtime ? JovRuntime_getArgumentsCount(a->runtime) : 0;
}

char **JovGPUApplication_getArgv(JovGPUApplication *a)
{
    return a && a->runtime ? JovRuntime_getArguments(a->runtime) : nullptr;
}

int JovGPUApplication_setMonitors(JovGPUApplication *a, JovGPUMonitorLayout *layout)
{
    if (a == nullptr) {
        return -1;
    }
    if (layout != nullptr && JovGPUMonitorLayout_retain(layout) == nullptr) {
        return 0;
    }
    JovGPUMonitorLayout *old = a->monitors;
    a->monitors = layout;
    JovGPUMonitorLayout_release(old);
    return 0;
}

JovGPUMonitorLayout *JovGPUApplication_getMonitors(JovGPUApplication *a)
{
    return a ? a->monitors : nullptr;
}

int JovGPUApplication_setContext(JovGPUApplication *a, JovGPUContext *context)
{
    if (a == nullptr) {
        return -1;
    }
    if (context != nullptr && JovGPUContext_retain(context) == nullptr) {
        return -1;
    }
    JovGPUContext *old = a->context;
    // Null clears the context. The result says whether a context is now set, so clearing it
    // returns -1.
    a->context = context;
    JovGPUContext_release(old);
    return context != nullptr ? 0 : -1;
}

JovGPUContext *JovGPUApplication_getContext(JovGPUApplication *, JovGPUConf *)
{
    return nullptr;
}

JovGPUContext *JovGPUApplication_getSharedContext(JovGPUApplication *a)
{
    return a ? a->context : nullptr;
}

JovGPUPixelImage *JovGPUApplication_getIcon(JovGPUApplication *a)
{
    return a ? a->icon : nullptr;
}

// The lock is recursive: each successful call needs its own unlock on the same thread. Take it
// before any window or view lock, the order that terminate relies on.
int JovGPUApplication_lock(JovGPUApplication *a)
{
    return a && JovMPRMutex_lock(a->lock) == 0 ? 0 : -1;
}

int JovGPUApplication_unlock(JovGPUApplication *a)
{
    return a != nullptr && JovMPRMutex_unlock(a->lock) == 0 ? 0 : -1;
}

/* ---- input ---- */

JovGPUInputManager *JovGPUApplication_getInputManager(JovGPUApplication *a)
{
    // Null before open and after termination has begun, although the manager itself exists from
    // construction on.
    return JovGPUApplication_ready(a) ? a->input : nullptr;
}

JovGPUInputPointer *JovGPUApplication_getActivePointer(JovGPUApplication *a)
{
    JovGPUInputPointer *p = a ? JovGPUInputManager_getActivePointer(a->input) : nullptr;
    JovGPUInputPointer_release(p);  // the manager's getter adds a reference; this one borrows
    return p;
}

JovGPUInputPointer *JovGPUApplication_getMousePointer(JovGPUApplication *a)
{
    JovGPUInputPointer *p = a ? JovGPUInputManager_getMousePointer(a->input) : nullptr;
    JovGPUInputPointer_release(p);
    return p;
}

JovGPUView *JovGPUApplication_getFocus(JovGPUApplication *a)
{
    JovGPUView *v = a ? JovGPUInputManager_getFocus(a->input) : nullptr;
    JovGPUView_release(v);
    return v;
}

JovGPUView *JovGPUApplication_getHover(JovGPUApplication *a)
{
    return a ? JovGPUInputManager_getHover(a->input) : nullptr;
}

JovGPUView *JovGPUApplication_getGrab(JovGPUApplication *a)
{
    return a ? JovGPUInputManager_getGrab(a->input) : nullptr;
}

int JovGPUApplication_active(JovGPUApplication *a, JovGPUView *view, int on)
{
    return a ? JovGPUInputManager_active(a->input, view, on) : -1;
}

int JovGPUApplication_focus(JovGPUApplication *a, JovGPUView *view, int on)
{
    return a ? JovGPUInputManager_focus(a->input, view, on) : -1;
}

int JovGPUApplication_hover(JovGPUApplication *a, JovGPUView *view, int on)
{
    return a ? JovGPUInputManager_hover(a->input, view, on) : -1;
}

int JovGPUApplication_grab(JovGPUApplication *a, JovGPUView *view, int on)
{
    return a ? JovGPUInputManager_grab(a->input, view, on) : -1;
}

/* ---- permissions ---- */

int JovGPUApplication_checkPermission(JovGPUApplication *a, int permission, int, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    // Without a permission callback from the back-end a check answers 1, while requestPermission
    // answers -1. The two share one callback and differ in its third argument, 3 here and 1 there;
    // the caller's own third parameter is ignored.
    return a->permission ? a->permission(a, permission, 3, data) : 1;
}

int JovGPUApplication_requestPermission(JovGPUApplication *a, int permission, int, void *data)
{
    if (a == nullptr) {
        return -1;
    }
    return a->permission ? a->permission(a, permission, 1, data) : -1;
}

// The value is -1 until a back-end sets a descriptor, and again after resetDriver, so callers must
// test it before watching it.
int JovGPUApplication_getEventFd(JovGPUApplication *a)
{
    return a ? a->eventFd : -1;
}

int JovGPUApplication_hasPendingInput(JovGPUApplication *a)
{
    // A back-end without this callback counts as having no pending input, so a caller that waits
    // must not depend on it alone.
    return a && a->pendingInput ? a->pendingInput(a) : 0;
}
