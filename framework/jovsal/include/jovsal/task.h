/*
 * task.h -- tasks and the scheduled task queue. A JovTask is a unit of work:
 * a callback with its data, an optional run function and release function,
 * and integer, pointer and object slots that its creator and its callback
 * share. A JovMPTaskQueue is a thread-safe queue of payloads (normally tasks)
 * that are due now or scheduled for later; consumers wait for the first due
 * one. Not a priority queue: due payloads leave in the order they became due.
 *
 * Status results are 0 for success and -1 for failure; time-outs are in
 * milliseconds.
 */
#ifndef JOVSAL_TASK_H
#define JOVSAL_TASK_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovTask JovTask;
typedef struct JovMPTaskQueue JovMPTaskQueue;
/* The handle of a queued entry, given by the push operations. It stays valid
 * while its entry is queued; afterwards the queue recognises it as stale
 * (JovMPTaskQueue_cancel gives -1) and never reads freed memory through it. */
typedef struct JovTaskQueueEntry JovTaskQueueEntry;

/* The callback of a task, called with its callback data. */
typedef void (*JovTaskCallback)(void *data);
/* The run and release functions of a task, called with the task and their
 * own data. */
typedef void (*JovTaskFunction)(JovTask *task, void *data);
/* Called by an untyped queue for each raw payload it discards without handing
 * it to a consumer (cancel, empty, terminate, destruction). */
typedef void (*JovMPTaskQueueReleaseFunc)(void *payload, void *data);

JOVSAL_CLASS_DECLARE(JovTask);
JOVSAL_CLASS_DECLARE(JovMPTaskQueue);

/* ---- tasks (every operation gives -1 or null for a null task) ---- */

/* A new, empty task, or null. */
JOVSAL_API JovTask *JovTask_create(void);
JOVSAL_API int JovTask_setCallback(JovTask *task, JovTaskCallback callback, void *data);
JOVSAL_API int JovTask_setRun(JovTask *task, JovTaskFunction run, void *data);
/* The release function runs when the task is destroyed, before its object
 * is released. */
JOVSAL_API int JovTask_setRelease(JovTask *task, JovTaskFunction release, void *data);
/* Holding a reference, calls the run function (task, run data) when set, then
 * the callback (callback data) when set; 0. */
JOVSAL_API int JovTask_run(JovTask *task);
/* The integer, pointer and object slots, under the class lock of JovTask
 * (shared by all tasks), so creator and worker may exchange values. */
JOVSAL_API int JovTask_setInt(JovTask *task, int32_t value);
/* 0 for null or when the lock fails. */
JOVSAL_API int32_t JovTask_getInt(JovTask *task);
JOVSAL_API int JovTask_setData(JovTask *task, void *data);
JOVSAL_API void *JovTask_getData(JovTask *task);
/* Retains the new object and releases the old one. */
JOVSAL_API int JovTask_setObject(JovTask *task, void *object);
/* The object with a new reference, or null. */
JOVSAL_API void *JovTask_getObject(JovTask *task);

/* ---- the scheduled task queue ---- */

/* A queue of tasks (payload class JovTask), or null. */
JOVSAL_API JovMPTaskQueue *JovMPTaskQueue_create(void);
/* A queue of objects of the class (retained), or of raw pointers for null. */
JOVSAL_API JovMPTaskQueue *JovMPTaskQueue_createTyped(JovClassPrototype *prototype);
/* Changes the payload class while the queue is empty: 0 when unchanged or
 * changed, -1 when it holds entries (the old class stays) or for null. */
JOVSAL_API int JovMPTaskQueue_setType(JovMPTaskQueue *queue, JovClassPrototype *prototype);
/* Stores the function an untyped queue calls for payloads it discards. */
JOVSAL_API int JovMPTaskQueue_setElementReleaseFunc(JovMPTaskQueue *queue,
                                                    JovMPTaskQueueReleaseFunc function, void *data);

/* Queues the payload (retained with the payload class) as due now, after all
 * payloads already due and before every scheduled one. The entry handle, or
 * null for a null payload, a terminated queue or no memory. */
JOVSAL_API JovTaskQueueEntry *JovMPTaskQueue_push(JovMPTaskQueue *queue, void *payload);
/* Queues the payload due after the delay (negative counts as 0; 0 is a push).
 * Payloads with equal due times leave in push order. */
JOVSAL_API JovTaskQueueEntry *JovMPTaskQueue_pushTimeout(JovMPTaskQueue *queue, void *payload,
                                                         int32_t delayMs);
/* As pushTimeout, marked as an interval. The queue does not re-queue it: a
 * consumer that wants repetition pushes the payload again. */
JOVSAL_API JovTaskQueueEntry *JovMPTaskQueue_pushInterval(JovMPTaskQueue *queue, void *payload,
                                                          int32_t delayMs);
/* Removes a queued entry and releases its payload; 0, or -1 for a handle whose
 * entry was already fetched, cancelled or discarded. */
JOVSAL_API int JovMPTaskQueue_cancel(JovMPTaskQueue *queue, JovTaskQueueEntry *entry);
/* Waits for the first due entry (time-out 0: do not wait; negative: no
 * limit), removes it and returns its payload with a reference for the caller
 * (the raw pointer for an untyped queue). Null on time-out, termination or
 * failure. Exactly one consumer gets each payload. */
JOVSAL_API void *JovMPTaskQueue_fetch(JovMPTaskQueue *queue, int32_t timeoutMs);
/* Waits like fetch but leaves the entry queued; the payload is borrowed and
 * may be fetched and released by another consumer at any time. */
JOVSAL_API void *JovMPTaskQueue_peek(JovMPTaskQueue *queue, int32_t timeoutMs);
/* Waits until the queue holds no entry or is terminated: 0; 1 when the
 * time-out (0: none, negative: no limit) passed first; -1 when the lock
 * fails; 0 for null. */
JOVSAL_API int JovMPTaskQueue_waitEmpty(JovMPTaskQueue *queue, int32_t timeoutMs);
/* 1 when the queue holds no entry (due or scheduled), or for null. */
JOVSAL_API int JovMPTaskQueue_isEmpty(JovMPTaskQueue *queue);
/* 1 once terminated, or for null. */
JOVSAL_API int JovMPTaskQueue_isTerminated(JovMPTaskQueue *queue);
/* Removes every entry (payloads released) and wakes all waiters; 0, or -1
 * (nothing removed) for null, a failed lock or no memory. */
JOVSAL_API int JovMPTaskQueue_empty(JovMPTaskQueue *queue);
/* The first call marks the queue terminated for good, removes every entry and
 * wakes all waiters; later calls change nothing. 0, or -1 (nothing changed)
 * for null, a failed lock or no memory. Pushes fail and waits end from then
 * on. */
JOVSAL_API int JovMPTaskQueue_terminate(JovMPTaskQueue *queue);
/* Wakes every waiter; 0, or -1. */
JOVSAL_API int JovMPTaskQueue_notifyAll(JovMPTaskQueue *queue);

JOVSAL_END_DECLS

#endif /* JOVSAL_TASK_H */
