/*
 * deferred.cpp -- terminations of windows and applications asked for while
 * the calling thread holds a view's or window's lock (from a redraw, an
 * update, a renderer, a listener or an onTerminate callback): recorded and
 * carried out by that thread as soon as it gives back its last such lock,
 * so that no thread takes the application's or a window's lock while it
 * holds a lock that comes after it (objects.h gives the order).
 *
 * Why the order of what happens stays right: the termination itself runs
 * unchanged, on the thread that asked for it, with its own callbacks in
 * their usual order (views, then the window, then the application's). It
 * only starts later: after the rest of the redraw or termination that was
 * running the callback, which finishes on objects that are still alive, as
 * it would had the callback not asked. Terminations recorded together run
 * in the order they were asked for. A termination already under way (or
 * done) is not recorded again: it needs no lock and is answered at once.
 * The pending records hold references, so what they name cannot go away
 * before they run.
 */
#include "objects.h"

#include <jovsal/mem.h>

namespace {

struct Deferred {
    Deferred *next;
    JovGPUApplication *application; /* one of the two is set */
    JovGPUWindow *window;
};

/* Per thread: the view and window lock levels held, the records waiting
 * for the count to reach zero, and whether they are being run (a record's
 * own locks reach zero again inside it; the loop below takes the records
 * made meanwhile). */
thread_local int32_t heldLevels = 0;
thread_local Deferred *first = nullptr;
thread_local Deferred *last = nullptr;
thread_local bool running = false;

void runDeferred()
{
    if (running) {
        return;
    }
    running = true;
    while (heldLevels == 0 && first != nullptr) {
        Deferred *record = first;
        first = record->next;
        if (first == nullptr) {
            last = nullptr;
        }
        JovGPUApplication *application = record->application;
        JovGPUWindow *window = record->window;
        JovMem_free(record);
        if (window != nullptr) {
            JovGPUWindow_terminate(window);
            JovGPUWindow_release(window);
        } else {
            JovGPUApplication_terminate(application);
            JovGPUApplication_release(application);
        }
    }
    running = false;
}

/* Adds a record for the termination of one of the two; false when it
 * cannot be made. */
bool record(JovGPUApplication *application, JovGPUWindow *window)
{
    auto *made = static_cast<Deferred *>(JovMem_malloc(sizeof(Deferred)));
    if (made == nullptr) {
        return false;
    }
    bool held = window != nullptr ? JovGPUWindow_retain(window) != nullptr
                                  : JovGPUApplication_retain(application) != nullptr;
    if (!held) {
        JovMem_free(made);
        return false;
    }
    made->next = nullptr;
    made->application = window != nullptr ? nullptr : application;
    made->window = window;
    if (last != nullptr) {
        last->next = made;
    } else {
        first = made;
    }
    last = made;
    return true;
}

} // namespace

namespace jovgpu {

void noteObjectLocked()
{
    ++heldLevels;
}

void noteObjectUnlocked()
{
    JOV_ASSERT(heldLevels > 0);
    if (heldLevels > 0 && --heldLevels == 0 && first != nullptr) {
        runDeferred();
    }
}

bool deferTermination(JovGPUApplication *application, bool underWay)
{
    return heldLevels > 0 && application != nullptr && (underWay || record(application, nullptr));
}

bool deferTermination(JovGPUWindow *window, bool underWay)
{
    return heldLevels > 0 && window != nullptr && (underWay || record(nullptr, window));
}

} // namespace jovgpu
