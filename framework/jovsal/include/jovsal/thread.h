/*
 * thread.h -- the framework's lowest concurrency layer: thread identity,
 * recursive mutexes, one-time initialisation, thread-local slots, condition
 * variables, the per-thread error value and thread names. Everything above
 * it locks, waits and initialises only through these functions.
 *
 * Status results are 0 for success and -1 for failure.
 */
#ifndef JOVSAL_THREAD_H
#define JOVSAL_THREAD_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* The operating system's 32-bit thread id; 0 never names a thread and means
 * "any thread" where an operation accepts it. */
typedef uint32_t JovsalThreadId;

/* A thread handle as the system knows it (a pthread_t here). 0 stands for the
 * calling thread where a handle is taken. */
typedef uintptr_t JovsalThreadHandle;

/* A recursive mutex in storage that the caller owns. Opaque: set it up with
 * Jovsal_mutexSetup (or JOVSAL_MUTEX_INITIALIZER for static storage) and
 * clean it up with Jovsal_mutexCleanup. */
typedef struct JovsalMutex {
    uint64_t opaque[5];
} JovsalMutex;

/* A ready recursive mutex for static storage, no set-up call needed. */
#define JOVSAL_MUTEX_INITIALIZER { { 0, 0, 1, 0, 0 } }

/* A condition variable used with a JovsalMutex. Opaque. */
typedef struct JovsalCond {
    uint64_t opaque[6];
} JovsalCond;

/* A once-flag: zero before first use, one per thing initialised once. */
typedef struct JovsalOnce {
    uintptr_t state;
} JovsalOnce;

#define JOVSAL_ONCE_INIT { 0 }

/* The callback of Jovsal_runOnce; its result is ignored. */
typedef int (*JovsalOnceCallback)(void);

/* A thread-local slot index. */
typedef uint32_t JovsalTls;

/* Thread identity. */
JOVSAL_API JovsalThreadId Jovsal_threadId(void);
JOVSAL_API int Jovsal_threadEqual(JovsalThreadId a, JovsalThreadId b);
/* 1 when the id is 0 or names the calling thread. */
JOVSAL_API int Jovsal_threadMatch(JovsalThreadId id);
/* The calling thread's handle, for Jovsal_setThreadName and thread objects. */
JOVSAL_API JovsalThreadHandle Jovsal_threadHandle(void);

/* Recursive mutexes. The holder may lock again and must unlock as often.
 * Every operation on a null mutex returns -1 (Release accepts null: 0). */
JOVSAL_API int Jovsal_mutexSetup(JovsalMutex *mutex);
JOVSAL_API int Jovsal_mutexCleanup(JovsalMutex *mutex);
/* A new heap mutex; null when memory runs out. */
JOVSAL_API JovsalMutex *Jovsal_mutexCreate(void);
JOVSAL_API int Jovsal_mutexRelease(JovsalMutex *mutex);
/* Blocks until held. */
JOVSAL_API int Jovsal_mutexLock(JovsalMutex *mutex);
/* 0 when now held (also when the calling thread already holds it), -1 at
 * once when another thread holds it. */
JOVSAL_API int Jovsal_mutexTryLock(JovsalMutex *mutex);
JOVSAL_API int Jovsal_mutexUnlock(JovsalMutex *mutex);

/* Runs the callback the first time any thread passes this flag; every other
 * caller waits until that run has finished. 0, or -1 for a null flag. A
 * callback that fails still counts as run. Calling it again on the same flag
 * from inside the callback deadlocks. */
JOVSAL_API int Jovsal_runOnce(JovsalOnce *flag, JovsalOnceCallback callback);

/* Thread-local slots: each thread sees its own pointer, null until set. */
JOVSAL_API int Jovsal_tlsSetup(JovsalTls *index);
JOVSAL_API int Jovsal_tlsCleanup(JovsalTls *index);
JOVSAL_API int Jovsal_tlsSet(JovsalTls *index, void *value);
JOVSAL_API void *Jovsal_tlsGet(JovsalTls *index);

/* Condition variables. A wait releases exactly one level of the mutex, so the
 * mutex must be held once when waiting. */
JOVSAL_API int Jovsal_condCreate(JovsalCond *cond);
JOVSAL_API int Jovsal_condRelease(JovsalCond *cond);
JOVSAL_API int Jovsal_condWait(JovsalCond *cond, JovsalMutex *mutex);
/* 0 when woken, -1 on time-out or failure. 0xFFFFFFFF waits without limit. */
JOVSAL_API int Jovsal_condWaitFor(JovsalCond *cond, JovsalMutex *mutex, uint32_t milliseconds);
JOVSAL_API int Jovsal_condNotify(JovsalCond *cond);
JOVSAL_API int Jovsal_condNotifyAll(JovsalCond *cond);

/* The per-thread error value: private to each thread, 0 when first read.
 * These never fail; when a thread's own cell cannot be made they fall back
 * to one process-wide cell. */
JOVSAL_API int32_t *Jovsal_getErrorReference(void);
JOVSAL_API int32_t Jovsal_getError(void);
JOVSAL_API int32_t *Jovsal_setError(int32_t value);
/* Frees the calling thread's cell when cells are not freed at thread end. */
JOVSAL_API void Jovsal_releaseError(void);

/* The module-wide last error code, never cleared. */
JOVSAL_API void Jovsal_setLastError(uint32_t code);
JOVSAL_API uint32_t Jovsal_getLastError(void);

/* Names a thread (0: the calling thread) for debuggers and /proc. The name is
 * UTF-8; the system keeps at most 15 bytes, cut before a partial character.
 * 0, or -1 for a null or empty name or when the system refuses. */
JOVSAL_API int Jovsal_setThreadName(JovsalThreadHandle thread, const char *name);

/* JovMPTls: one thread-local slot as a framework object; JovMPMonitor: a
 * mutex paired with a condition variable. Both are classes of object.h,
 * which declares their standard families (JovMPTls_prototype, ...). */
typedef struct JovMPTls JovMPTls;
typedef struct JovMPMonitor JovMPMonitor;

/* A new slot object; null when no index is left. */
JOVSAL_API JovMPTls *JovMPTls_create(void);
/* Sets the calling thread's value; 0, or -1 for null or failure. */
JOVSAL_API int JovMPTls_set(JovMPTls *tls, void *value);
/* The calling thread's value; null for null or when unset. */
JOVSAL_API void *JovMPTls_get(JovMPTls *tls);

/* A new monitor; null on failure. Every operation returns -1 for null; hold
 * the monitor once when waiting on it. */
JOVSAL_API JovMPMonitor *JovMPMonitor_create(void);
JOVSAL_API int JovMPMonitor_lock(JovMPMonitor *monitor);
JOVSAL_API int JovMPMonitor_tryLock(JovMPMonitor *monitor);
JOVSAL_API int JovMPMonitor_unlock(JovMPMonitor *monitor);
JOVSAL_API int JovMPMonitor_wait(JovMPMonitor *monitor);
JOVSAL_API int JovMPMonitor_waitFor(JovMPMonitor *monitor, uint32_t milliseconds);
JOVSAL_API int JovMPMonitor_notify(JovMPMonitor *monitor);
JOVSAL_API int JovMPMonitor_notifyAll(JovMPMonitor *monitor);

JOVSAL_END_DECLS

#endif /* JOVSAL_THREAD_H */
