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
 * the work filled in, 0 on time-out, termination or failure. */
int JovMPTaskQueue_fetchWork(JovMPTaskQueue *queue, int32_t timeoutMs, JovMPWork *work);

#endif
