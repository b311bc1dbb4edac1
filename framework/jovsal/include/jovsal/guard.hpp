/*
 * guard.hpp -- the framework's one way to hold a lock in C++ code: a scope
 * guard over a framework mutex, monitor, recursive mutex or class lock, with
 * held() for a lock that could not be taken, unlock() for letting go before
 * the scope ends and relock() for taking it again. C++ only.
 */
#ifndef JOVSAL_GUARD_HPP
#define JOVSAL_GUARD_HPP

#include "jovsal/mem.h"
#include "jovsal/mpmutex.h"
#include "jovsal/object.h"
#include "jovsal/thread.h"

#include <utility>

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

/* Owns one reference (or none) and drops it with Release when the scope
 * ends. Release is any function taking T* (its result is ignored); it is
 * never called with null. take() hands the reference on. The modules name
 * their counted objects' references with it (using BitmapRef =
 * Owned<ImvaraBitmap, ImvaraBitmap_release>, ...). */
template <class T, auto Release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *object) : object_(object) {}
    ~Owned() { reset(); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    /* The held pointer (still owned by the guard), or null. */
    T *get() const { return object_; }
    /* True while the guard holds a pointer. */
    explicit operator bool() const { return object_ != nullptr; }
    /* Hands the reference to the caller; the guard then holds none. */
    T *take() { return std::exchange(object_, nullptr); }
    /* Drops the held reference and holds object instead. */
    void reset(T *object = nullptr)
    {
        T *old = std::exchange(object_, object);
        if (old != nullptr) {
            Release(old);
        }
    }

private:
    T *object_ = nullptr;
};

/* A block from JovMem_malloc or JovMem_calloc, freed at the end of the scope. */
template <class T>
using MemBlock = Owned<T, JovMem_free>;


#endif /* JOVSAL_GUARD_HPP */
