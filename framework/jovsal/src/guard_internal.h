/*
 * guard_internal.h -- the library's one way to hold a lock: a scope guard
 * over a framework mutex, a monitor or a class lock, with held() for a lock
 * that could not be taken and unlock() for letting go before the scope ends.
 * Also the "held by this thread" queries that JOV_ASSERT checks. Private.
 */
#ifndef JOVSAL_GUARD_INTERNAL_H
#define JOVSAL_GUARD_INTERNAL_H

#include "assert_internal.h"
#include "jovsal/object.h"
#include "jovsal/thread.h"

/* True when the calling thread holds the framework mutex (any kind the
 * library sets up); false for null. For assertions only. */
bool jovsal_mutexHeld(JovsalMutex *mutex);
/* True when the calling thread holds the monitor's mutex; false for null. */
bool jovsal_monitorHeld(JovMPMonitor *monitor);

/* Locks the resource for the scope. A null resource or a failed lock leaves
 * held() false and the destructor does nothing. */
template <class Resource, int (*Lock)(Resource *), int (*Unlock)(Resource *)>
class LockGuard {
public:
    explicit LockGuard(Resource *resource)
        : resource_(resource), held_(resource != nullptr && Lock(resource) == 0)
    {
    }
    ~LockGuard() { unlock(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

    bool held() const { return held_; }
    /* Lets go early; the destructor then does nothing. */
    void unlock()
    {
        if (held_) {
            held_ = false;
            Unlock(resource_);
        }
    }

private:
    Resource *resource_;
    bool held_;
};

/* A framework mutex (JovsalMutex). */
using MutexGuard = LockGuard<JovsalMutex, Jovsal_mutexLock, Jovsal_mutexUnlock>;
/* The mutex of a monitor (JovMPMonitor); waits go through the monitor. */
using MonitorGuard = LockGuard<JovMPMonitor, JovMPMonitor_lock, JovMPMonitor_unlock>;
/* The class lock of an object (JovClassObject_lock): one per class. */
using ClassLockGuard = LockGuard<void, JovClassObject_lock, JovClassObject_unlock>;

#endif /* JOVSAL_GUARD_INTERNAL_H */
