/*
 * taskqueue_internal.h -- what the worker pool (mp.cpp) needs of the task
 * queue beyond its public interface. Private to the library.
 */
#ifndef JOVSAL_TASKQUEUE_INTERNAL_H
#define JOVSAL_TASKQUEUE_INTERNAL_H

#include "jovsal/task.h"

/* As JovMPTaskQueue_terminate; *removed receives the number of payloads that
 * this call discarded (0 when the queue was terminated already). */
int JovMPTaskQueue_terminateCount(JovMPTaskQueue *queue, int32_t *removed);

/* One unit of work taken from the queue: a payload (with the queue's
 * reference), or a callback entry's function and data. */
struct JovMPWork {
    void *payload;
    JovTaskCallback callback;
    void *callbackData;
};

/* Queues a bare callback, due now, with no object behind it: the pool's
 * JovMP_add. 0, or -1 when terminated, for a null callback or on failure.
 * Termination discards it like a payload (counted, nothing to release). */
int JovMPTaskQueue_pushCallback(JovMPTaskQueue *queue, JovTaskCallback callback, void *data);

/* As JovMPTaskQueue_fetch, for payload and callback entries alike: 1 with
 * the work filled in, 0 on time-out, termination or failure. First, *done
 * entries the caller took earlier are reported run (counting queues) and
 * *done becomes 0. */
int JovMPTaskQueue_fetchWork(JovMPTaskQueue *queue, int32_t timeoutMs, JovMPWork *work, int32_t *done);

/* Makes an empty queue count for the pool: every accepted entry stays
 * outstanding until a consumer reports it run through fetchWork, or it is
 * cancelled or discarded. 0, or -1 when the queue is not empty. Entries of
 * a counting queue are taken with fetchWork only. Its bare callbacks pass
 * through a ring of cells without the lock while the ring has room and
 * nothing older waits in the due list; they need no memory then. */
int JovMPTaskQueue_setCounting(JovMPTaskQueue *queue);

/* The number of cells of a counting queue's callback ring. */
int32_t JovMPTaskQueue_ringCells(void);

/* Waits until a counting queue has nothing outstanding; 0, -1 when locking
 * fails. */
int JovMPTaskQueue_waitDone(JovMPTaskQueue *queue);

/* A counting queue's entries outstanding, and those handed out and not yet
 * reported run. */
int64_t JovMPTaskQueue_outstanding(JovMPTaskQueue *queue);
int32_t JovMPTaskQueue_running(JovMPTaskQueue *queue);

/* Sets how long a consumer waits at most before it looks at the queue
 * again by itself (500 ms unless set); 0 for never: a waiting consumer then
 * wakes only when an entry, termination or its own time-out wakes it, which
 * the tests use to see that no wake-up goes missing. 0, or -1. */
int JovMPTaskQueue_setConsumerSlice(JovMPTaskQueue *queue, int32_t milliseconds);

/* The consumers waiting on the queue's condition for an entry (fetch and
 * fetchWork, not peek) at this moment. */
int32_t JovMPTaskQueue_sleeping(JovMPTaskQueue *queue);

#endif
