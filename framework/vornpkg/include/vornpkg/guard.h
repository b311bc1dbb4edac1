/*
 * guard.h -- the package kit's one way to hold and release a resource, used
 * by the kit, the engine and the packages alike: a scoped lock over each kind
 * of mutex they use (the framework's recursive JovsalMutex, Tcl_Mutex, and
 * vorn::Mutex for plain process-wide tables), a counted Tcl_Obj reference,
 * a file channel held for one command, and VORN_ASSERT, the debug assertion the sanitizer builds turn on. C++
 * only; nothing here is part of the packages' C API.
 */
#ifndef VORN_ENGINE_GUARD_H
#define VORN_ENGINE_GUARD_H

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "jovsal/thread.h"
#include "vornpkg/tclcompat.h"

/* VORN_ASSERT(condition): in builds with VORN_DEBUG_ASSERTS (the sanitizer
 * builds) a false condition prints where and ends the process; elsewhere
 * the condition is compiled but never evaluated. */
#if defined(VORN_DEBUG_ASSERTS)
#define VORN_ASSERT(condition) \
    ((condition) ? (void)0 : vorn::assertionFailed(#condition, __FILE__, __LINE__))
#else
#define VORN_ASSERT(condition) ((void)sizeof(!(condition)))
#endif

namespace vorn {

[[noreturn]] inline void assertionFailed(const char *condition, const char *file, int line)
{
    fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    fflush(stderr);
    abort();
}

/* A plain (non-recursive) mutex that knows its holder, so that a function
 * whose contract is "the caller holds it" can assert so. */
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    void lock()
    {
        mutex_.lock();
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock()
    {
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    /* True when the calling thread holds the mutex (only it can have
     * stored its own id, so the relaxed load is exact for this question). */
    bool heldByThisThread() const
    {
        return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
};

/* How each kind of mutex is taken and given back. lock() answers whether
 * the mutex is now held: only a framework mutex can fail (a null or
 * destroyed one). */
template <typename M> struct LockOps;

template <> struct LockOps<JovsalMutex> {
    static bool lock(JovsalMutex &mutex) { return Jovsal_mutexLock(&mutex) == 0; }
    static void unlock(JovsalMutex &mutex) { Jovsal_mutexUnlock(&mutex); }
};

/* Tcl_MutexLock is a no-op macro unless TCL_THREADS is defined before
 * tcl.h; the build defines it for every file, and this stops one that
 * would lock nothing. A Tcl mutex is not recursive, and Tcl creates it on
 * first lock without a barrier ThreadSanitizer can see: prefer vorn::Mutex
 * for a lock that threads may take first at the same time. */
#ifndef TCL_THREADS
#error "TCL_THREADS must be defined: Tcl_MutexLock would lock nothing"
#endif
template <> struct LockOps<Tcl_Mutex> {
    static bool lock(Tcl_Mutex &mutex)
    {
        Tcl_MutexLock(&mutex);
        return true;
    }
    static void unlock(Tcl_Mutex &mutex) { Tcl_MutexUnlock(&mutex); }
};

template <> struct LockOps<Mutex> {
    static bool lock(Mutex &mutex)
    {
        mutex.lock();
        return true;
    }
    static void unlock(Mutex &mutex) { mutex.unlock(); }
};

/* Holds a mutex from construction to the end of the scope, or until
 * unlock(). held() is false when the mutex could not be taken; then nothing
 * is given back. */
template <typename M> class Lock {
public:
    explicit Lock(M &mutex) : mutex_(&mutex), held_(LockOps<M>::lock(mutex)) {}
    ~Lock() { unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    bool held() const { return held_; }
    /* The hold passes to the caller's caller (an API that returns with the
     * mutex held): nothing is given back here. */
    void handOver() { held_ = false; }
    void unlock()
    {
        if (held_) {
            held_ = false;
            LockOps<M>::unlock(*mutex_);
        }
    }

private:
    M *mutex_;
    bool held_;
};

/* One counted reference to a Tcl value (or none), dropped at the end of the
 * scope. */
class ObjRef {
public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj *value) : value_(value)
    {
        if (value_ != nullptr) {
            Tcl_IncrRefCount(value_);
        }
    }
    ~ObjRef() { reset(); }
    ObjRef(const ObjRef &) = delete;
    ObjRef &operator=(const ObjRef &) = delete;
    ObjRef(ObjRef &&other) noexcept : value_(other.value_) { other.value_ = nullptr; }

    /* Takes over a reference the caller already holds (it is not counted
     * again): the guard drops it. */
    static ObjRef adopt(Tcl_Obj *value)
    {
        ObjRef ref;
        ref.value_ = value;
        return ref;
    }

    Tcl_Obj *get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    /* Holds value instead (a reference taken first, so value may be the
     * one held now). */
    void reset(Tcl_Obj *value = nullptr)
    {
        if (value != nullptr) {
            Tcl_IncrRefCount(value);
        }
        if (value_ != nullptr) {
            Tcl_DecrRefCount(value_);
        }
        value_ = value;
    }

private:
    Tcl_Obj *value_ = nullptr;
};

/* A file channel opened for one command: registered without an interpreter
 * (no script sees it) and unregistered, which closes it, at the end of the
 * scope or at close(). */
class FileChannel {
public:
    FileChannel() = default;
    ~FileChannel() { close(); }
    FileChannel(const FileChannel &) = delete;
    FileChannel &operator=(const FileChannel &) = delete;

    /* Opens the file at path with the mode ("r", "w", ...) for raw bytes:
     * binary translation, iso8859-1, blocking. False with Tcl's message in
     * interp; nothing may be held yet. */
    bool open(Tcl_Interp *interp, Tcl_Obj *path, const char *mode)
    {
        VORN_ASSERT(channel_ == nullptr);
        channel_ = Tcl_FSOpenFileChannel(interp, path, mode, 0644);
        if (channel_ == nullptr) {
            return false;
        }
        Tcl_RegisterChannel(nullptr, channel_);
        Tcl_SetChannelOption(nullptr, channel_, "-translation", "binary");
        Tcl_SetChannelOption(nullptr, channel_, "-encoding", "iso8859-1");
        Tcl_SetChannelOption(nullptr, channel_, "-blocking", "1");
        return true;
    }
    /* The same for a path given as a string. */
    bool open(Tcl_Interp *interp, const char *path, const char *mode)
    {
        ObjRef name(Tcl_NewStringObj(path, -1));
        return open(interp, name.get(), mode);
    }
    /* The open channel, or null. */
    Tcl_Channel get() const { return channel_; }
    /* Unregisters (closes) the channel now; nothing held afterwards. */
    void close()
    {
        if (channel_ != nullptr) {
            Tcl_UnregisterChannel(nullptr, std::exchange(channel_, nullptr));
        }
    }

private:
    Tcl_Channel channel_ = nullptr;
};

} // namespace vorn

#endif /* VORN_ENGINE_GUARD_H */
