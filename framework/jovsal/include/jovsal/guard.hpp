/*
 * guard.hpp -- the framework's one way to hold a lock in C++ code: a scope
 * guard over a framework mutex, monitor, recursive mutex or class lock, with
 * held() for a lock that could not be taken, unlock() for letting go before
 * the scope ends and relock() for taking it again. C++ only.
 */
#ifndef JOVSAL_GUARD_HPP
#define JOVSAL_GUARD_HPP

#include "jovsal/mpmutex.h"
#include "jovsal/object.h"
#include "jovsal/thread.h"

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
    /* Takes the lock again after unlock(); true when it is held. */
    bool relock()
    {
        if (!held_)
            held_ = resource_ != nullptr && Lock(resource_) == 0;
        return held_;
    }

private:
    Resource *resource_;
    bool held_;
};

/* A framework mutex (JovsalMutex). */
using MutexGuard = LockGuard<JovsalMutex, Jovsal_mutexLock, Jovsal_mutexUnlock>;
/* The mutex of a monitor (JovMPMonitor); waits go through the monitor. */
using MonitorGuard = LockGuard<JovMPMonitor, JovMPMonitor_lock, JovMPMonitor_unlock>;
/* A framework object mutex (JovMPMutex). */
using MPMutexGuard = LockGuard<JovMPMutex, JovMPMutex_lock, JovMPMutex_unlock>;
/* One level of a recursive mutex (JovMPRMutex). */
using RMutexGuard = LockGuard<JovMPRMutex, JovMPRMutex_lock, JovMPRMutex_unlock>;
/* The class lock of an object (JovClassObject_lock): one per class. */
using ClassLockGuard = LockGuard<void, JovClassObject_lock, JovClassObject_unlock>;

#endif /* JOVSAL_GUARD_HPP */
