/*
 * mpmutex.cpp -- mutex objects. The recursive JovMPRMutex keeps its owner and
 * count under a short guard and makes waiters block on a separate ownership
 * lock, which its owner holds for as long as it owns the mutex.
 */
#include "guard_internal.h"
#include "jovsal/log.h"
#include "jovsal/mpmutex.h"

#include <atomic>
#include <new>

struct JovMPMutex {
    JovsalMutex mutex;
};

struct JovMPRMutex {
    JovsalMutex guard;     /* guards owner and count for short moments */
    JovsalMutex ownership; /* held by the owning thread while it owns */
    JovsalThreadId owner;  /* 0 when free */
    std::atomic<int32_t> count;
};

namespace {

const char *const RMutexTag = "jovsal::rmutex";

void *mutexInit(void *object)
{
    return Jovsal_mutexSetup(&static_cast<JovMPMutex *>(object)->mutex) == 0 ? object : nullptr;
}

void mutexDestroy(void *object)
{
    Jovsal_mutexCleanup(&static_cast<JovMPMutex *>(object)->mutex);
}

void *rmutexInit(void *object)
{
    auto *mutex = new (object) JovMPRMutex{};
    if (Jovsal_mutexSetup(&mutex->guard) != 0) {
        return nullptr;
    }
    if (Jovsal_mutexSetup(&mutex->ownership) != 0) {
        Jovsal_mutexCleanup(&mutex->guard);
        return nullptr;
    }
    mutex->owner = 0;
    mutex->count.store(0, std::memory_order_relaxed);
    return object;
}

void rmutexDestroy(void *object)
{
    auto *mutex = static_cast<JovMPRMutex *>(object);
    Jovsal_mutexCleanup(&mutex->ownership);
    Jovsal_mutexCleanup(&mutex->guard);
    mutex->~JovMPRMutex();
}

/* One level more: the new count, 0 on failure or (try) when another thread
 * owns the mutex. */
int32_t acquire(JovMPRMutex *mutex, bool wait)
{
    if (mutex == nullptr) {
        return 0;
    }
    JovsalThreadId self = Jovsal_threadId();
    {
        MutexGuard lock(&mutex->guard);
        if (!lock.held()) {
            return 0;
        }
        if (mutex->owner == self) {
            return mutex->count.fetch_add(1, std::memory_order_relaxed) + 1;
        }
    }
    int rc = wait ? Jovsal_mutexLock(&mutex->ownership) : Jovsal_mutexTryLock(&mutex->ownership);
    if (rc != 0) {
        return 0;
    }
    MutexGuard lock(&mutex->guard);
    mutex->owner = self;
    mutex->count.store(1, std::memory_order_relaxed);
    return 1;
}

enum class ReleaseResult { Error, StillHeld, Free };

/* Releases one level, or every level with all; the count before the release
 * goes to *before. Misuse is logged and leaves the mutex as it was. */
ReleaseResult release(JovMPRMutex *mutex, bool all, int32_t *before)
{
    if (mutex == nullptr) {
        return ReleaseResult::Error;
    }
    MutexGuard lock(&mutex->guard);
    if (!lock.held()) {
        JovLog_print(JOVLOG_WARNING, RMutexTag, "internal error trying to unlock recursive mutex");
        return ReleaseResult::Error;
    }
    int32_t count = mutex->count.load(std::memory_order_relaxed);
    if (count <= 0) {
        lock.unlock(); /* the log line is written without the guard */
        JovLog_print(JOVLOG_WARNING, RMutexTag, "requested to unlock non locked recursive mutex");
        return ReleaseResult::Error;
    }
    if (mutex->owner != Jovsal_threadId()) {
        lock.unlock();
        JovLog_print(JOVLOG_WARNING, RMutexTag,
                     "trying to unlock recursive mutex from non owning thread");
        return ReleaseResult::Error;
    }
    *before = count;
    int32_t after = all ? 0 : count - 1;
    mutex->count.store(after, std::memory_order_relaxed);
    if (after > 0) {
        return ReleaseResult::StillHeld;
    }
    /* The owner holds the ownership lock for as long as it owns the mutex. */
    JOV_ASSERT(jovsal_mutexHeld(&mutex->ownership));
    mutex->owner = 0;
    Jovsal_mutexUnlock(&mutex->ownership);
    return ReleaseResult::Free;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovMPMutex, "JovMPMutex", sizeof(JovMPMutex), mutexInit, mutexDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovMPRMutex, "JovMPRMutex", sizeof(JovMPRMutex), rmutexInit, rmutexDestroy,
                    nullptr)

JovMPMutex *JovMPMutex_create(void)
{
    return JovMPMutex_allocate();
}

int JovMPMutex_lock(JovMPMutex *mutex)
{
    return mutex != nullptr ? Jovsal_mutexLock(&mutex->mutex) : -1;
}

int JovMPMutex_trylock(JovMPMutex *mutex)
{
    return mutex != nullptr ? Jovsal_mutexTryLock(&mutex->mutex) : -1;
}

int JovMPMutex_unlock(JovMPMutex *mutex)
{
    return mutex != nullptr ? Jovsal_mutexUnlock(&mutex->mutex) : -1;
}

JovMPRMutex *JovMPRMutex_create(void)
{
    return JovMPRMutex_allocate();
}

int32_t JovMPRMutex_lockn(JovMPRMutex *mutex)
{
    return acquire(mutex, true);
}

int32_t JovMPRMutex_trylockn(JovMPRMutex *mutex)
{
    return acquire(mutex, false);
}

int32_t JovMPRMutex_unlockn(JovMPRMutex *mutex)
{
    int32_t before = 0;
    return release(mutex, false, &before) == ReleaseResult::Error ? 0 : before;
}

int JovMPRMutex_lock(JovMPRMutex *mutex)
{
    return acquire(mutex, true) > 0 ? 0 : -1;
}

int JovMPRMutex_trylock(JovMPRMutex *mutex)
{
    return acquire(mutex, false) > 0 ? 0 : -1;
}

int JovMPRMutex_unlock(JovMPRMutex *mutex)
{
    int32_t before = 0;
    switch (release(mutex, false, &before)) {
    case ReleaseResult::Free:
        return 0;
    case ReleaseResult::StillHeld:
        return 2;
    default:
        return -1;
    }
}

int JovMPRMutex_unlockAll(JovMPRMutex *mutex)
{
    int32_t before = 0;
    return release(mutex, true, &before) == ReleaseResult::Error ? -1 : 0;
}

int32_t JovMPRMutex_getCount(JovMPRMutex *mutex)
{
    return mutex != nullptr ? mutex->count.load(std::memory_order_relaxed) : 0;
}

int32_t JovMPRMutex_getLocalCount(JovMPRMutex *mutex)
{
    if (mutex == nullptr) {
        return 0;
    }
    MutexGuard lock(&mutex->guard);
    if (!lock.held()) {
        return 0;
    }
    return mutex->owner == Jovsal_threadId() ? mutex->count.load(std::memory_order_relaxed) : 0;
}

int JovMPRMutex_isLocked(JovMPRMutex *mutex)
{
    return JovMPRMutex_getCount(mutex) != 0 ? 1 : 0;
}

int JovMPRMutex_isLocalLocked(JovMPRMutex *mutex)
{
    return JovMPRMutex_getLocalCount(mutex) > 0 ? 1 : 0;
}
