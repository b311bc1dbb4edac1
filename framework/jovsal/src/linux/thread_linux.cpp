/*
 * thread_linux.cpp -- the thread and synchronisation primitives over POSIX
 * threads: thread ids (kernel tids), recursive mutexes, once-flags,
 * thread-local keys, monotonic-clock condition variables, the per-thread
 * error cells and thread names. What needs no system call (mutex objects,
 * thread-id comparison, the error value's access, the name cut) is in
 * thread.cpp; the object wrappers live in mpsync.cpp.
 */
#include "jovsal/mem.h"
#include "jovsal/thread.h"
#include "thread_platform.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(JovsalMutex) >= sizeof(pthread_mutex_t), "mutex storage too small");
static_assert(alignof(JovsalMutex) >= alignof(pthread_mutex_t), "mutex storage misaligned");
static_assert(sizeof(JovsalCond) >= sizeof(pthread_cond_t), "condition storage too small");
static_assert(alignof(JovsalCond) >= alignof(pthread_cond_t), "condition storage misaligned");
static_assert(sizeof(JovsalTls) >= sizeof(pthread_key_t), "slot index too small");

namespace {

pthread_mutex_t *nativeMutex(JovsalMutex *mutex)
{
    return reinterpret_cast<pthread_mutex_t *>(mutex);
}

pthread_cond_t *nativeCond(JovsalCond *cond)
{
    return reinterpret_cast<pthread_cond_t *>(cond);
}

/* The kernel tid of the calling thread, cached per thread. A forked child
 * keeps the parent's cache in its only thread, so the fork hook drops it. */
thread_local JovsalThreadId cachedThreadId = 0;

void forgetThreadIdInChild()
{
    cachedThreadId = 0;
}

struct ForkHook {
    ForkHook() { pthread_atfork(nullptr, nullptr, forgetThreadIdInChild); }
} forkHook;

} // namespace

JovsalThreadId Jovsal_threadId(void)
{
    if (cachedThreadId == 0) {
        cachedThreadId = static_cast<JovsalThreadId>(gettid());
    }
    return cachedThreadId;
}

JovsalThreadHandle Jovsal_threadHandle(void)
{
    return static_cast<JovsalThreadHandle>(pthread_self());
}

/* ---- mutexes ---- */

int Jovsal_mutexSetup(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return -1;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(nativeMutex(mutex), &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int JovsalP_mutexSetupShort(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return -1;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    int rc = pthread_mutex_init(nativeMutex(mutex), &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int Jovsal_mutexCleanup(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return -1;
    }
    pthread_mutex_destroy(nativeMutex(mutex));
    return 0;
}

int Jovsal_mutexLock(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return -1;
    }
    return pthread_mutex_lock(nativeMutex(mutex)) == 0 ? 0 : -1;
}

int Jovsal_mutexTryLock(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return -1;
    }
    return pthread_mutex_trylock(nativeMutex(mutex)) == 0 ? 0 : -1;
}

int Jovsal_mutexUnlock(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return -1;
    }
    return pthread_mutex_unlock(nativeMutex(mutex)) == 0 ? 0 : -1;
}

/* glibc records the kernel tid of the owner in every mutex kind the library
 * sets up (recursive, adaptive), and clears it on the last unlock. */
int JovsalP_mutexHeld(JovsalMutex *mutex)
{
    if (mutex == nullptr) {
        return 0;
    }
    return nativeMutex(mutex)->__data.__owner == static_cast<int>(Jovsal_threadId()) ? 1 : 0;
}

/* ---- one-time initialisation ---- */

namespace {
enum : uintptr_t { OnceNotRun = 0, OnceRunning = 1, OnceDone = 2 };

/* Callers that find a flag running wait here. Waiting is rare (only during
 * the first run), so one process-wide pair serves every flag. Both are
 * statically initialised and never destroyed, so flags work during exit. */
pthread_mutex_t onceMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t onceCond = PTHREAD_COND_INITIALIZER;
} // namespace

int Jovsal_runOnce(JovsalOnce *flag, JovsalOnceCallback callback)
{
    if (flag == nullptr) {
        return -1;
    }
    if (__atomic_load_n(&flag->state, __ATOMIC_ACQUIRE) == OnceDone) {
        return 0;
    }
    uintptr_t expected = OnceNotRun;
    if (__atomic_compare_exchange_n(&flag->state, &expected, OnceRunning, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        if (callback != nullptr) {
            callback();
        }
        pthread_mutex_lock(&onceMutex);
        __atomic_store_n(&flag->state, OnceDone, __ATOMIC_RELEASE);
        pthread_cond_broadcast(&onceCond);
        pthread_mutex_unlock(&onceMutex);
        return 0;
    }
    pthread_mutex_lock(&onceMutex);
    while (__atomic_load_n(&flag->state, __ATOMIC_ACQUIRE) != OnceDone) {
        pthread_cond_wait(&onceCond, &onceMutex);
    }
    pthread_mutex_unlock(&onceMutex);
    return 0;
}

/* ---- thread-local slots ---- */

int Jovsal_tlsSetup(JovsalTls *index)
{
    if (index == nullptr) {
        return -1;
    }
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) {
        return -1;
    }
    *index = static_cast<JovsalTls>(key);
    return 0;
}

int Jovsal_tlsCleanup(JovsalTls *index)
{
    if (index == nullptr) {
        return -1;
    }
    return pthread_key_delete(static_cast<pthread_key_t>(*index)) == 0 ? 0 : -1;
}

int Jovsal_tlsSet(JovsalTls *index, void *value)
{
    if (index == nullptr) {
        return -1;
    }
    return pthread_setspecific(static_cast<pthread_key_t>(*index), value) == 0 ? 0 : -1;
}

void *Jovsal_tlsGet(JovsalTls *index)
{
    if (index == nullptr) {
        return nullptr;
    }
    return pthread_getspecific(static_cast<pthread_key_t>(*index));
}

/* ---- condition variables ---- */

int Jovsal_condCreate(JovsalCond *cond)
{
    if (cond == nullptr) {
        return -1;
    }
    /* Timed waits measure on the monotonic clock, immune to clock changes. */
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(nativeCond(cond), &attr);
    pthread_condattr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int Jovsal_condRelease(JovsalCond *cond)
{
    if (cond == nullptr) {
        return -1;
    }
    pthread_cond_destroy(nativeCond(cond));
    return 0;
}

int Jovsal_condWait(JovsalCond *cond, JovsalMutex *mutex)
{
    if (cond == nullptr || mutex == nullptr) {
        return -1;
    }
    return pthread_cond_wait(nativeCond(cond), nativeMutex(mutex)) == 0 ? 0 : -1;
}

int Jovsal_condWaitFor(JovsalCond *cond, JovsalMutex *mutex, uint32_t milliseconds)
{
    if (cond == nullptr || mutex == nullptr) {
        return -1;
    }
    if (milliseconds == 0xFFFFFFFFu) {
        return Jovsal_condWait(cond, mutex);
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(nativeCond(cond), nativeMutex(mutex), &deadline) == 0 ? 0 : -1;
}

int Jovsal_condNotify(JovsalCond *cond)
{
    if (cond == nullptr) {
        return -1;
    }
    pthread_cond_signal(nativeCond(cond));
    return 0;
}

int Jovsal_condNotifyAll(JovsalCond *cond)
{
    if (cond == nullptr) {
        return -1;
    }
    pthread_cond_broadcast(nativeCond(cond));
    return 0;
}

/* ---- per-thread error value ---- */

namespace {
/* How the error cells are stored, chosen once per process: a key whose
 * destructor frees a thread's cell when the thread ends, else a plain key
 * (cells freed by Jovsal_releaseError), else the one shared cell. */
enum ErrorMode { ErrorCellFreedAtThreadEnd = 1, ErrorCellFreedByCaller = 2, ErrorCellShared = 3 };

JovsalOnce errorOnce = JOVSAL_ONCE_INIT;
ErrorMode errorMode = ErrorCellShared;
pthread_key_t errorKey;
/* An 8-byte cell, as every thread's own. */
int64_t sharedErrorCell = 0;

void freeErrorCell(void *cell)
{
    JovMem_free(cell);
}

int chooseErrorMode(void)
{
    __atomic_store_n(&sharedErrorCell, 0, __ATOMIC_RELAXED);
    if (pthread_key_create(&errorKey, freeErrorCell) == 0) {
        errorMode = ErrorCellFreedAtThreadEnd;
    } else if (pthread_key_create(&errorKey, nullptr) == 0) {
        errorMode = ErrorCellFreedByCaller;
    } else {
        errorMode = ErrorCellShared;
    }
    return 0;
}

int32_t *sharedCell()
{
    return reinterpret_cast<int32_t *>(&sharedErrorCell);
}
} // namespace

int32_t *Jovsal_getErrorReference(void)
{
    Jovsal_runOnce(&errorOnce, chooseErrorMode);
    if (errorMode == ErrorCellShared) {
        return sharedCell();
    }
    void *cell = pthread_getspecific(errorKey);
    if (cell != nullptr) {
        return static_cast<int32_t *>(cell);
    }
    cell = JovMem_calloc(1, sizeof(int64_t));
    if (cell == nullptr) {
        return sharedCell();
    }
    if (pthread_setspecific(errorKey, cell) != 0) {
        JovMem_free(cell);
        return sharedCell();
    }
    return static_cast<int32_t *>(cell);
}

void Jovsal_releaseError(void)
{
    Jovsal_runOnce(&errorOnce, chooseErrorMode);
    if (errorMode != ErrorCellFreedByCaller) {
        return;
    }
    void *cell = pthread_getspecific(errorKey);
    if (cell != nullptr && pthread_setspecific(errorKey, nullptr) == 0) {
        JovMem_free(cell);
    }
}

/* ---- thread names ---- */

int JovsalP_setThreadName(JovsalThreadHandle thread, const char *name)
{
    pthread_t target = thread == 0 ? pthread_self() : static_cast<pthread_t>(thread);
    return pthread_setname_np(target, name) == 0 ? 0 : -1;
}
