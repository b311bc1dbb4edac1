/*
 * mpsync.cpp -- the thread layer's two classes: JovMPTls (one thread-local
 * slot as an object) and JovMPMonitor (a mutex paired with a condition
 * variable, on which the framework's waiting objects are built), and the
 * "held by this thread" queries of guard_internal.h.
 */
#include "guard_internal.h"
#include "jovsal/object.h"
#include "thread_platform.h"

// One thread-local slot wrapped as an object, so that its lifetime follows the object's
// references; mpthread.cpp keeps such a slot to find the calling thread's own object.
struct JovMPTls {
    JovsalTls index;
};

// Both wait functions pass this mutex along with this condition, so the state a waiter checks
// belongs under the same monitor's lock.
struct JovMPMonitor {
    JovsalMutex mutex;
    JovsalCond cond;
};

namespace {

void *tlsInit(void *object)
{
    auto *tls = static_cast<JovMPTls *>(object);
    if (Jovsal_tlsSetup(&tls->index) != 0) {
        return nullptr;
    }
    // Setting a slot reaches the calling thread's value only, so this clears it for the creating
    // thread alone.
    Jovsal_tlsSet(&tls->index, nullptr);
    return object;
}

void tlsDestroy(void *object)
{
    Jovsal_tlsCleanup(&static_cast<JovMPTls *>(object)->index);
}

void *monitorInit(void *object)
{
    auto *monitor = static_cast<JovMPMonitor *>(object);
    if (Jovsal_mutexSetup(&monitor->mutex) != 0) {
        return nullptr;
    }
    if (Jovsal_condCreate(&monitor->cond) != 0) {
        // The mutex is already set up here, so it is undone before failing and a failed init
        // leaves neither half behind.
        Jovsal_mutexCleanup(&monitor->mutex);
        return nullptr;
    }
    return object;
}

void monitorDestroy(void *object)
{
    auto *monitor = static_cast<JovMPMonitor *>(object);
    Jovsal_condRelease(&monitor->cond);
    Jovsal_mutexCleanup(&monitor->mutex);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovMPTls, "JovMPTls", sizeof(JovMPTls), tlsInit, tlsDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovMPMonitor, "JovMPMonitor", sizeof(JovMPMonitor), monitorInit, monitorDestroy,
                    nullptr)

JovMPTls *JovMPTls_create(void)
{
    return JovMPTls_allocate();
}

int JovMPTls_set(JovMPTls *tls, void *value)
{
    return tls != nullptr ? Jovsal_tlsSet(&tls->index, value) : -1;
}

void *JovMPTls_get(JovMPTls *tls)
{
    // Null has two meanings here: no object was given, or this thread's value is null.
    return tls != nullptr ? Jovsal_tlsGet(&tls->index) : nullptr;
}

JovMPMonitor *JovMPMonitor_create(void)
{
    return JovMPMonitor_allocate();
}

int JovMPMonitor_lock(JovMPMonitor *monitor)
{
    return monitor != nullptr ? Jovsal_mutexLock(&monitor->mutex) : -1;
}

int JovMPMonitor_tryLock(JovMPMonitor *monitor)
{
    return monitor != nullptr ? Jovsal_mutexTryLock(&monitor->mutex) : -1;
}

int JovMPMonitor_unlock(JovMPMonitor *monitor)
{
    return monitor != nullptr ? Jovsal_mutexUnlock(&monitor->mutex) : -1;
}

// The caller must hold the monitor: the wait gives up the mutex while asleep and takes it back
// before returning. Wakeups can be spurious, so recheck the awaited state in a loop.
int JovMPMonitor_wait(JovMPMonitor *monitor)
{
    return monitor != nullptr ? Jovsal_condWait(&monitor->cond, &monitor->mutex) : -1;
}

int JovMPMonitor_waitFor(JovMPMonitor *monitor, uint32_t milliseconds)
{
    return monitor != nullptr ? Jovsal_condWaitFor(&monitor->cond, &monitor->mutex, milliseconds) : -1;
}

// Does not take the mutex itself. Change the awaited state under the lock, or a waiter between its
// check and its sleep can miss the wakeup.
int JovMPMonitor_notify(JovMPMonitor *monitor)
{
    return monitor != nullptr ? Jovsal_condNotify(&monitor->cond) : -1;
}

int JovMPMonitor_notifyAll(JovMPMonitor *monitor)
{
    return monitor != nullptr ? Jovsal_condNotifyAll(&monitor->cond) : -1;
}

bool jovsal_mutexHeld(JovsalMutex *mutex)
{
    return JovsalP_mutexHeld(mutex) != 0;
}

// A null monitor counts as not held, whereas jovsal_mutexHeld passes its pointer on unchecked.
bool jovsal_monitorHeld(JovMPMonitor *monitor)
{
    return monitor != nullptr && jovsal_mutexHeld(&monitor->mutex);
}
