/*
 * mp.h -- the worker pool: a task queue served by worker threads. A pool
 * starts its workers on first use, sizes itself from the machine's hardware
 * threads unless told otherwise, and runs work inline on the caller's thread
 * when it has no workers. Extra threads (JovMP_run) can be attached to a pool
 * to run one long function each.
 *
 * Lifetime: workers do not keep their pool alive. Releasing the last
 * reference to a pool terminates it: queued tasks are dropped, idle workers
 * leave and their threads end; a task still running finishes first.
 *
 * Status results are 0 for success and -1 for failure.
 */
#ifndef JOVSAL_MP_H
#define JOVSAL_MP_H

#include "base.h"
#include "object.h"
#include "task.h"

JOVSAL_BEGIN_DECLS

typedef struct JovMP JovMP;
typedef struct JovMPWorker JovMPWorker;

/* The entry of a worker: called on the worker's thread with the worker and
 * its entry data; its result is what JovMPWorker_invoke returns. */
typedef int (*JovMPWorkerEntry)(JovMPWorker *worker, void *data);

JOVSAL_CLASS_DECLARE(JovMP);
JOVSAL_CLASS_DECLARE(JovMPWorker);

/* A pool with automatic concurrency, workers not started; or null. */
JOVSAL_API JovMP *JovMP_create(void);
/* Sets the requested number of workers when none was set yet and returns it;
 * once one is set, returns that one unchanged. A negative count keeps the
 * automatic size. Effective only before the workers start. 0 for null. */
JOVSAL_API int32_t JovMP_setConcurrency(JovMP *pool, int32_t count);
/* Gives the hardware thread count that automatic sizing uses instead of
 * probing the machine (for tests and for hosts that want fewer workers); a
 * negative count is taken as 0 (no workers). 0, or -1 for null or once the workers have started. */
JOVSAL_API int JovMP_setHardwareThreads(JovMP *pool, int32_t threads);
/* The number of workers in effect, starting them first; 0 for null. The
 * automatic size is the hardware thread count for 1 to 3 threads, 12/10 of
 * it for 4 to 256, and 307 above. */
JOVSAL_API int32_t JovMP_getConcurrency(JovMP *pool);

/* Queues the task (the queue takes its own reference); 0, or -1 when it
 * cannot be queued (the pool is terminated). A null task does nothing. With
 * a null pool or a pool of 0 workers the task runs at once on the caller's
 * thread. */
JOVSAL_API int JovMP_addTask(JovMP *pool, JovTask *task);
/* Wraps function(data) in a new task and queues it as JovMP_addTask does;
 * -1 when the task cannot be made or queued (data untouched). With a null
 * pool or 0 workers calls function(data) before returning. */
JOVSAL_API int JovMP_add(JovMP *pool, JovTaskCallback function, void *data);
/* The body of a range batch: called once for each index of the batch. */
typedef void (*JovMPIndexCallback)(void *data, int64_t index);
/* Queues function(data, i) for every i in [0, count) as one batch for many
 * tiny tasks: the range is split into one share per worker, and a worker
 * that runs out takes half of the largest share left, so each index runs
 * exactly once, on any worker, in no fixed order. The batch is outstanding
 * for JovMP_wait until every index has run. 0, or -1 when it could not be
 * queued (the pool is terminated or memory ran out): then none of it runs,
 * except earlier parts of a count above 2^32 - 1, queued in parts of that
 * size. A batch dropped by termination may have run part of its indices. With a
 * null pool or 0 workers every index runs on the caller's thread before
 * this returns; count <= 0 or a null function does nothing (0). */
JOVSAL_API int JovMP_addRange(JovMP *pool, JovMPIndexCallback function, void *data, int64_t count);
/* Returns once no task given to the pool is queued or running (tasks added
 * meanwhile included). Every thread waiting here returns when the pool falls
 * idle. Must not be called from one of the pool's own tasks. 0. */
JOVSAL_API int JovMP_wait(JovMP *pool);
/* Terminates the task queue (queued tasks released, no more accepted) and
 * wakes every waiter of the pool; 0, or -1 for null or when the queue could
 * not be terminated (no memory). */
JOVSAL_API int JovMP_terminate(JovMP *pool);
/* Terminates the pool and waits until every worker (extra ones included)
 * has left it: 0; 1 when the time-out (0: none, negative: no limit) passed
 * first; -1 when termination or locking fails or the clock runs backwards.
 * Must not be called from a worker of the pool. */
JOVSAL_API int JovMP_waitEndFor(JovMP *pool, int32_t timeoutMs);
JOVSAL_API int JovMP_waitEnd(JovMP *pool);
/* The number of tasks being run at this moment; 0 for null. */
JOVSAL_API int32_t JovMP_getActive(JovMP *pool);
/* Nothing to do on this platform; 0. */
JOVSAL_API int JovMP_signalAll(void);
/* Starts an extra worker attached to the pool, whose thread calls
 * function(worker, data) and then leaves the pool. The worker with a
 * reference for the caller, or null. */
JOVSAL_API JovMPWorker *JovMP_run(JovMP *pool, JovMPWorkerEntry function, void *data);

/* The worker's id in its pool (from 1), 0 for null. */
JOVSAL_API int32_t JovMPWorker_getId(JovMPWorker *worker);
/* The worker's pool with a new reference; null when detached or when the
 * pool is gone. */
JOVSAL_API JovMP *JovMPWorker_getParent(JovMPWorker *worker);
/* Calls the worker's entry with (worker, entry data) and returns its result;
 * 0 when there is none. */
JOVSAL_API int JovMPWorker_invoke(JovMPWorker *worker);
/* Adds the worker to the pool (the pool keeps a reference), gives it the
 * next id and wakes every waiter; 0, or -1 (null, or already attached). */
JOVSAL_API int JovMPWorker_attach(JovMPWorker *worker, JovMP *pool);
/* Removes the worker from its pool and wakes every waiter; 0, or -1 when it
 * was not attached. */
JOVSAL_API int JovMPWorker_detach(JovMPWorker *worker);

JOVSAL_END_DECLS

#endif /* JOVSAL_MP_H */
