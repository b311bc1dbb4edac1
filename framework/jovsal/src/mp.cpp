/*
 * mp.cpp -- the worker pool and its workers. The pool object users hold is a
 * thin handle on a shared core (queue, monitor, workers, counters); workers
 * keep the core alive, never the handle, so releasing the last outside
 * reference terminates the pool and lets idle workers leave. The queue
 * counts every task from the moment it is accepted until a worker reports
 * it run (when the worker comes back for the next one, in the same locked
 * step), so JovMP_wait never misses a task between the queue and a worker
 * and a task costs one lock on each side.
 */
#include "array_internal.h"
#include "guard_internal.h"
#include "jovsal/jtime.h"
#include "jovsal/log.h"
#include "jovsal/mp.h"
#include "jovsal/mpthread.h"
#include "jovsal/sys.h"
#include "taskqueue_internal.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

const char *const PoolTag = "jovsal::parallel";

/* How long an idle worker sleeps before it looks for termination again. */
const int32_t IdleFetchMs = 1000;

enum : int32_t { PoolWorker = 1, ExtraWorker = 2 };

struct PoolCore {
    /* Changed by every JovMP_add (a reference for the call): on its own
     * cache line, away from the fields the workers read. */
    alignas(64) std::atomic<int32_t> refs{1};
    alignas(64) JovMPTaskQueue *queue = nullptr;
    /* Guards probed, requested and the lazy start. Taken before any worker
     * monitor, which is taken before the pool monitor. */
    JovsalMutex startLock;
    bool startLockReady = false;
    JovMPMonitor *monitor = nullptr; /* guards workers */
    CheckedArray<JovMPWorker *> workers; /* each holds a reference */
    int32_t probed = -1;
    int32_t requested = -1;
    std::atomic<int32_t> started{-1};
    std::atomic<int32_t> nextId{0};
};

PoolCore *coreRetain(PoolCore *core)
{
    if (core != nullptr) {
        core->refs.fetch_add(1, std::memory_order_relaxed);
    }
    return core;
}

void coreRelease(PoolCore *core)
{
    if (core == nullptr || core->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    JovMPTaskQueue_release(core->queue);
    JovMPMonitor_release(core->monitor);
    if (core->startLockReady) {
        Jovsal_mutexCleanup(&core->startLock);
    }
    delete core;
}

/* A reference to the core for one call: a task may release the pool's last
 * reference as soon as it is queued, while the adding thread still wakes a
 * worker through the queue. */
class CoreHold {
public:
    explicit CoreHold(PoolCore *core) : core_(coreRetain(core)) {}
    ~CoreHold() { coreRelease(core_); }
    CoreHold(const CoreHold &) = delete;
    CoreHold &operator=(const CoreHold &) = delete;

private:
    PoolCore *core_;
};

/* Terminates the queue (the tasks it discards count as done there). */
int terminateCore(PoolCore *core)
{
    if (JovMPTaskQueue_terminate(core->queue) != 0) {
        return -1;
    }
    MonitorGuard lock(core->monitor);
    JovMPMonitor_notifyAll(core->monitor);
    return 0;
}

} // namespace

struct JovMP {
    PoolCore *core;
};

struct JovMPWorker {
    JovMPMonitor *monitor;         /* guards every field below */
    PoolCore *core;                /* while attached, with a reference */
    JovClassWeakReference *parent; /* the pool handle, while attached */
    int32_t started;
    JovMPThread *thread; /* until the worker's thread begins */
    int32_t kind;
    JovMPWorkerEntry entry;
    void *entryData;
    int32_t id;
};

namespace {

void *poolInit(void *object)
{
    auto *pool = static_cast<JovMP *>(object);
    auto *core = new (std::nothrow) PoolCore;
    if (core == nullptr) {
        return nullptr;
    }
    core->startLockReady = Jovsal_mutexSetup(&core->startLock) == 0;
    core->monitor = JovMPMonitor_create();
    core->queue = JovMPTaskQueue_create();
    if (!core->startLockReady || core->monitor == nullptr || core->queue == nullptr ||
        JovMPTaskQueue_setCounting(core->queue) != 0) {
        coreRelease(core);
        return nullptr;
    }
    pool->core = core;
    return object;
}

void poolDestroy(void *object)
{
    auto *pool = static_cast<JovMP *>(object);
    terminateCore(pool->core);
    coreRelease(pool->core);
    pool->core = nullptr;
}

void *workerInit(void *object)
{
    auto *worker = static_cast<JovMPWorker *>(object);
    worker->monitor = JovMPMonitor_create();
    return worker->monitor != nullptr ? object : nullptr;
}

void workerDestroy(void *object)
{
    auto *worker = static_cast<JovMPWorker *>(object);
    {
        MonitorGuard lock(worker->monitor);
        JovMPThread_release(worker->thread);
        worker->thread = nullptr;
        JovClassWeakReference_release(worker->parent);
        worker->parent = nullptr;
        coreRelease(worker->core);
        worker->core = nullptr;
    }
    JovMPMonitor_release(worker->monitor);
}

/* The core of the worker's pool with a new reference, or null. */
PoolCore *workerCore(JovMPWorker *worker)
{
    MonitorGuard lock(worker->monitor);
    return coreRetain(worker->core);
}

/* The entry of pool workers: fetch, run, repeat until the queue ends. */
int JovMP_workerLoop(JovMPWorker *worker, void *)
{
    PoolCore *core = workerCore(worker);
    if (core == nullptr) {
        JovLog_print(JOVLOG_FATAL, PoolTag, "missing reference to parent pool");
        return 0;
    }
    JovMPTaskQueue *queue = core->queue;
    int32_t done = 0; /* run, reported with the next fetch */
    for (;;) {
        JovMPWork work;
        if (!JovMPTaskQueue_fetchWork(queue, IdleFetchMs, &work, &done)) {
            if (JovMPTaskQueue_isTerminated(queue) && done == 0) {
                break;
            }
            continue;
        }
        /* Work taken before termination still runs: it was accepted. */
        if (work.payload != nullptr) {
            auto *task = static_cast<JovTask *>(work.payload);
            JovTask_run(task);
            JovTask_release(task);
        } else {
            work.callback(work.callbackData);
        }
        done = 1;
    }
    coreRelease(core);
    return 0;
}

/* The body of every worker thread. It arrives holding a reference to the
 * worker, and leaves the pool when the worker's entry returns. */
void JovMPWorker_threadMain(JovMPThread *, void *data)
{
    auto *worker = static_cast<JovMPWorker *>(data);
    PoolCore *core;
    JovMPThread *thread;
    {
        MonitorGuard lock(worker->monitor);
        core = coreRetain(worker->core);
        thread = worker->thread;
        worker->thread = nullptr;
    }

    /* The worker thread carries no thread object from here on. */
    JovMPThread_release(thread);
    JovMPThread_detach();

    {
        MonitorGuard lock(worker->monitor);
        worker->started = 1;
        JovMPMonitor_notifyAll(worker->monitor);
    }

    if (core == nullptr) {
        JovLog_print(JOVLOG_FATAL, PoolTag, "invalid worker state");
    } else {
        JovMPWorker_invoke(worker);
        JovMPWorker_detach(worker);
        coreRelease(core);
    }
    JovMPWorker_release(worker);
}

/* Creates a worker of the kind, attaches it to the pool and starts its
 * thread; returns once the thread runs, with the caller's reference, or null
 * with everything undone. */
JovMPWorker *JovMPWorker_start(JovMP *pool, int32_t kind, JovMPWorkerEntry entry, void *data)
{
    JovMPWorker *worker = JovMPWorker_allocate();
    if (worker == nullptr) {
        return nullptr;
    }
    worker->kind = kind;
    worker->entry = entry;
    worker->entryData = data;
    JovMPWorker_retain(worker); /* the thread's reference */
    JovMPThread *thread = JovMPThread_create();
    bool attached = false;
    if (thread != nullptr) {
        {
            MonitorGuard lock(worker->monitor);
            worker->thread = JovMPThread_retain(thread);
        }
        attached = JovMPWorker_attach(worker, pool) == 0;
    }
    if (!attached || JovMPThread_setEntry(thread, JovMPWorker_threadMain, worker) != 0 ||
        JovMPThread_start(thread) != 0) {
        if (attached) {
            JovMPWorker_detach(worker);
        }
        {
            MonitorGuard lock(worker->monitor);
            JovMPThread_release(worker->thread);
            worker->thread = nullptr;
        }
        JovMPThread_release(thread);
        JovMPWorker_release(worker);
        JovMPWorker_release(worker);
        return nullptr;
    }
    JovMPThread_release(thread);
    MonitorGuard lock(worker->monitor);
    while (worker->started == 0) {
        JovMPMonitor_wait(worker->monitor);
    }
    return worker;
}

/* The number of workers an automatic pool starts for a probed count; the
 * probe is capped at 256. */
int32_t automaticSize(int32_t *probed)
{
    if (*probed <= 0) {
        return 0;
    }
    if (*probed > 256) {
        *probed = 256;
    }
    return *probed <= 3 ? *probed : *probed * 12 / 10;
}

/* Sizes the pool and starts its workers, with the start lock held. */
void JovMP_startWorkers(JovMP *pool)
{
    PoolCore *core = pool->core;
    JOV_ASSERT(jovsal_mutexHeld(&core->startLock));
    int32_t target = core->requested;
    if (target < 0) {
        if (core->probed < 0) {
            core->probed = JovSys_getUsableThreads();
        }
        target = automaticSize(&core->probed);
    }
    int32_t count = 0;
    while (count < target) {
        JovMPWorker *worker = JovMPWorker_start(pool, PoolWorker, JovMP_workerLoop, nullptr);
        if (worker == nullptr) {
            break;
        }
        JovMPWorker_release(worker);
        count++;
    }
    if (count > 0 && count < target) {
        JovLog_print(JOVLOG_WARNING, PoolTag, "reduced poolsize to %d workers instead of %d", count,
                     target);
    }
    core->started.store(count, std::memory_order_release);
}

/* The number of workers in effect, starting them on first use. */
int32_t ensureStarted(JovMP *pool)
{
    int32_t started = pool->core->started.load(std::memory_order_acquire);
    if (started >= 0) {
        return started;
    }
    MutexGuard lock(&pool->core->startLock);
    if (pool->core->started.load(std::memory_order_acquire) < 0) {
        JovMP_startWorkers(pool);
    }
    return pool->core->started.load(std::memory_order_acquire);
}

void runNothing(void *) {}

void runCallback(JovTaskCallback function, void *data)
{
    if (function != nullptr) {
        function(data);
    }
}

} // namespace

JOVSAL_CLASS_DEFINE(JovMP, "JovMP", sizeof(JovMP), poolInit, poolDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovMPWorker, "JovMPWorker", sizeof(JovMPWorker), workerInit, workerDestroy,
                    nullptr)

JovMP *JovMP_create(void)
{
    return JovMP_allocate();
}

int32_t JovMP_setConcurrency(JovMP *pool, int32_t count)
{
    if (pool == nullptr) {
        return 0;
    }
    MutexGuard lock(&pool->core->startLock);
    if (pool->core->requested < 0 && count >= 0) {
        pool->core->requested = count;
    }
    return pool->core->requested;
}

int JovMP_setHardwareThreads(JovMP *pool, int32_t threads)
{
    if (pool == nullptr) {
        return -1;
    }
    MutexGuard lock(&pool->core->startLock);
    if (pool->core->started.load(std::memory_order_acquire) >= 0) {
        return -1;
    }
    pool->core->probed = threads > 0 ? threads : 0;
    return 0;
}

int32_t JovMP_getConcurrency(JovMP *pool)
{
    return pool != nullptr ? ensureStarted(pool) : 0;
}

int JovMP_addTask(JovMP *pool, JovTask *task)
{
    if (task == nullptr) {
        return 0;
    }
    if (pool == nullptr || ensureStarted(pool) == 0) {
        JovTask_run(task);
        return 0;
    }
    PoolCore *core = pool->core;
    CoreHold hold(core);
    return JovMPTaskQueue_push(core->queue, task) != nullptr ? 0 : -1;
}

int JovMP_add(JovMP *pool, JovTaskCallback function, void *data)
{
    if (pool == nullptr || ensureStarted(pool) == 0) {
        runCallback(function, data);
        return 0;
    }
    if (function == nullptr) {
        function = runNothing; /* still queued and counted, as a task would be */
    }
    /* A bare callback entry: no task object to make and free per call. */
    PoolCore *core = pool->core;
    CoreHold hold(core);
    return JovMPTaskQueue_pushCallback(core->queue, function, data);
}

int JovMP_wait(JovMP *pool)
{
    if (pool == nullptr) {
        return 0;
    }
    JovMPTaskQueue_waitDone(pool->core->queue);
    return 0;
}

int JovMP_terminate(JovMP *pool)
{
    return pool != nullptr ? terminateCore(pool->core) : -1;
}

int JovMP_waitEndFor(JovMP *pool, int32_t timeoutMs)
{
    if (pool == nullptr || terminateCore(pool->core) != 0) {
        return -1;
    }
    PoolCore *core = pool->core;
    const int64_t start = Jtime_ticksus();
    MonitorGuard lock(core->monitor);
    if (!lock.held()) {
        return -1;
    }
    while (!core->workers.empty()) {
        if (timeoutMs == 0) {
            return 1;
        }
        uint32_t slice = 100;
        if (timeoutMs > 0) {
            int64_t now = Jtime_ticksus();
            if (now < start) {
                return -1;
            }
            int64_t remaining = start + static_cast<int64_t>(timeoutMs) * 1000 - now;
            if (remaining <= 0) {
                return 1;
            }
            if (remaining < 100000) {
                slice = static_cast<uint32_t>(remaining / 1000) + 1;
            }
        }
        JovMPMonitor_waitFor(core->monitor, slice);
    }
    lock.unlock();
    if (timeoutMs < 0) {
        /* The leaving threads still have a few instructions to run. */
        Jtime_sleepms(10);
    }
    return 0;
}

int JovMP_waitEnd(JovMP *pool)
{
    return JovMP_waitEndFor(pool, -1);
}

int32_t JovMP_getActive(JovMP *pool)
{
    return pool != nullptr ? JovMPTaskQueue_running(pool->core->queue) : 0;
}

int JovMP_signalAll(void)
{
    return 0;
}

JovMPWorker *JovMP_run(JovMP *pool, JovMPWorkerEntry function, void *data)
{
    if (pool == nullptr) {
        return nullptr;
    }
    return JovMPWorker_start(pool, ExtraWorker, function, data);
}

int32_t JovMPWorker_getId(JovMPWorker *worker)
{
    if (worker == nullptr) {
        return 0;
    }
    MonitorGuard lock(worker->monitor);
    return worker->id;
}

JovMP *JovMPWorker_getParent(JovMPWorker *worker)
{
    if (worker == nullptr) {
        return nullptr;
    }
    JovClassWeakReference *parent;
    {
        MonitorGuard lock(worker->monitor);
        parent = JovClassWeakReference_retain(worker->parent);
    }
    auto *pool = static_cast<JovMP *>(JovClassWeakReference_get(parent));
    JovClassWeakReference_release(parent);
    return pool;
}

int JovMPWorker_invoke(JovMPWorker *worker)
{
    if (worker == nullptr || worker->entry == nullptr) {
        return 0;
    }
    return worker->entry(worker, worker->entryData);
}

int JovMPWorker_attach(JovMPWorker *worker, JovMP *pool)
{
    if (worker == nullptr || pool == nullptr) {
        return -1;
    }
    PoolCore *core = pool->core;
    MonitorGuard workerLock(worker->monitor);
    if (!workerLock.held() || worker->core != nullptr) {
        return -1;
    }
    JovClassWeakReference *parent = JovClassWeakReference_create(pool);
    if (parent == nullptr) {
        return -1;
    }
    MonitorGuard poolLock(core->monitor);
    if (!poolLock.held()) {
        JovClassWeakReference_release(parent);
        return -1;
    }
    if (!core->workers.push(worker)) {
        JovClassWeakReference_release(parent);
        return -1;
    }
    JovMPWorker_retain(worker); /* the list's reference */
    worker->core = coreRetain(core);
    worker->parent = parent;
    worker->id = core->nextId.fetch_add(1, std::memory_order_relaxed) + 1;
    JovMPMonitor_notifyAll(core->monitor);
    return 0;
}

int JovMPWorker_detach(JovMPWorker *worker)
{
    if (worker == nullptr) {
        return -1;
    }
    MonitorGuard workerLock(worker->monitor);
    PoolCore *core = worker->core;
    if (!workerLock.held() || core == nullptr) {
        return -1;
    }
    bool listed = false;
    {
        MonitorGuard poolLock(core->monitor);
        auto found = std::find(core->workers.begin(), core->workers.end(), worker);
        if (found != core->workers.end()) {
            core->workers.erase(found);
            listed = true;
        }
        JovMPMonitor_notifyAll(core->monitor);
    }
    JovClassWeakReference *parent = worker->parent;
    worker->parent = nullptr;
    worker->core = nullptr;
    workerLock.unlock();
    JovClassWeakReference_release(parent);
    coreRelease(core);
    if (listed) {
        JovMPWorker_release(worker);
    }
    return 0;
}
