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

#endif
