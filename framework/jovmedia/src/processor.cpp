/*
 * processor.cpp -- JovMediaProcessor: client code run on a stream's frames
 * on a worker pool of exactly one worker, with a prepare step, skipping the
 * frames that arrive while it is busy. The stream feeds processors from its
 * refresh (stream.cpp); nothing else in the system creates them.
 */
#include "media_internal.h"

// Two locks divide the fields. The mutex guards what a worker task touches (state, pool, frame,
// output and the prepare and frame callbacks) and is not held while a callback runs. The lock
// serialises client calls on the stream, data, property and terminate fields, and terminate holds
// it for its whole length. Where both are needed, the lock is taken first.
struct JovMediaProcessor {
    JovsalMutex mutex;
    int32_t state;
    JovMPRMutex *lock;
    JovMediaStream *stream;
    int32_t threadId;
    JovMP *pool;
    void *userData;
    void *dataObject;
    JovHashmap *properties;
    JovMediaProcessorPrepareFunc onPrepare;
    void *prepareData;
    JovMediaProcessorFrameFunc onFrame;
    void *frameData;
    JovMediaProcessorTerminateFunc onTerminate;
    void *terminateData;
    JovMediaFrame *frame;
    JovTensorSet *output;
};

namespace {


void *processorInit(void *object)
{
    auto *processor = static_cast<JovMediaProcessor *>(object);
    if (Jovsal_mutexSetup(&processor->mutex) != 0)
        return nullptr;
    processor->lock = JovMPRMutex_create();
    if (!processor->lock) {
        // Undoes the setup above, so a failed init leaves no mutex behind.
        Jovsal_mutexCleanup(&processor->mutex);
        return nullptr;
    }
    return processor;
}

/* Ends the processor; the caller holds the lock (or is the destructor,
 * which may run on the pool's own worker and so must not wait for it). */
void terminateLocked(JovMediaProcessor *processor, bool waitForWorker = true)
{
    // The destructor passes false and skips this check, because it comes here without taking the
    // lock.
    JOV_ASSERT(!waitForWorker || JovMPRMutex_isLocalLocked(processor->lock));
    JovMP *pool = nullptr;
    {
        MutexGuard guard(&processor->mutex);
        // A task still queued sees this state and returns without calling its callback. A task
        // already inside its callback finds it afterwards and leaves it alone, so TERMINATED is
        // not overwritten by READY or FAILED.
        processor->state = JOVMEDIA_PROCESSOR_TERMINATED;
        pool = processor->pool;
        // Detaching the pool under the mutex means only one caller gets to shut it down. A second
        // pass, such as the destructor after an explicit terminate, finds null here.
        processor->pool = nullptr;
    }
    // The wait must happen without the mutex: a worker coming back from its callback needs the
    // mutex to finish its task.
    if (pool) {
        JovMP_terminate(pool);
        /* A worker still inside a callback gets 200 ms, then the pool is
         * released anyway (it finishes its task on its own). */
        if (waitForWorker && JovMP_getConcurrency(pool) > 0)
            JovMP_waitEndFor(pool, 200);
        JovMP_release(pool);
    }
    // The processor holds a strong reference to its stream and gives it up here, not only at
    // destruction. Each pointer is cleared after its release, because the destructor runs this
    // function again after an explicit terminate.
    JovMediaStream_release(processor->stream);
    processor->stream = nullptr;
    JovHashmap_release(processor->properties);
    processor->properties = nullptr;
    JovClassObject_release(processor->dataObject);
    processor->dataObject = nullptr;
    // The frame and output are reached by other functions under the mutex alone, so the lock is
    // not enough here. A callback that outlived the wait still has its frame, since runTask took a
    // reference of its own.
    MutexGuard guard(&processor->mutex);
    JovMediaFrame_release(processor->frame);
    processor->frame = nullptr;
    JovClassObject_release(processor->output);
    processor->output = nullptr;
}

void processorDestroy(void *object)
{
    auto *processor = static_cast<JovMediaProcessor *>(object);
    terminateLocked(processor, false);
    // The locks go last because terminateLocked still uses the mutex.
    JovMPRMutex_release(processor->lock);
    Jovsal_mutexCleanup(&processor->mutex);
}

// Takes the processor from PREPARING to READY or FAILED. An answer of 0 gives READY, as does a
// missing callback, and any other answer, say 3, gives FAILED.
void prepareTask(JovMediaProcessor *processor)
{
    MutexGuard guard(&processor->mutex);
    if (processor->state != JOVMEDIA_PROCESSOR_PREPARING)
        return;
    JovMediaProcessorPrepareFunc fn = processor->onPrepare;
    void *data = processor->prepareData;
    // The callback runs without the mutex so that it can call functions that take it, such as
    // JovMediaProcessor_setOutputTensor or JovMediaProcessor_getState.
    guard.unlock();
    int answer = fn ? fn(processor, data) : 0;
    guard.relock();
    // The state is tested again because a terminate may have come in while the callback ran.
    if (processor->state == JOVMEDIA_PROCESSOR_PREPARING)
        processor->state = answer != 0 ? JOVMEDIA_PROCESSOR_FAILED : JOVMEDIA_PROCESSOR_READY;
}

// Runs the frame callback for the frame that JovMediaProcessor_run stored. The state stays RUNNING
// throughout, which makes run turn away newer frames and keeps the stored frame from being
// replaced under the callback.
void runTask(JovMediaProcessor *processor)
{
    MutexGuard guard(&processor->mutex);
    if (processor->state != JOVMEDIA_PROCESSOR_RUNNING)
        return;
    JovMediaProcessorFrameFunc fn = processor->onFrame;
    void *data = processor->frameData;
    // A separate reference keeps the frame alive for the callback even if terminateLocked drops
    // the processor's own one meanwhile.
    jovmedia::FrameRef frame(JovMediaFrame_retain(processor->frame));
    guard.unlock();
    int answer = fn ? fn(processor, data, frame.get()) : 0;
    guard.relock();
    JovMediaFrame_release(processor->frame);
    processor->frame = nullptr;
    if (processor->state == JOVMEDIA_PROCESSOR_RUNNING)
        processor->state = answer != 0 ? JOVMEDIA_PROCESSOR_FAILED : JOVMEDIA_PROCESSOR_READY;
    // Unlocked by hand because locals are destroyed in reverse order: the frame reference would
    // otherwise be dropped, and the frame perhaps destroyed, with the mutex still held.
    guard.unlock();
}

void prepareTaskRun(JovTask *, void *data) { prepareTask(static_cast<JovMediaProcessor *>(data)); }
void runTaskRun(JovTask *, void *data) { runTask(static_cast<JovMediaProcessor *>(data)); }

/* Queues work with a processor reference held by the task (dropped when the
 * task ends, also when the pool discards it); runs it at once without pool. */
int dispatch(JovMediaProcessor *processor, JovMP *pool, JovTaskFunction run)
{
    // Without a pool the callback runs on the calling thread and has finished when this returns,
    // so a prepare can leave the processor READY at once.
    if (!pool) {
        run(nullptr, processor);
        return 0;
    }
    JovTask *task = JovTask_create();
    if (!task)
        return -1;
    JovTask_setObject(task, processor);
    JovTask_setRun(task, run, processor);
    int answer = JovMP_addTask(pool, task);
    JovTask_release(task);
    return answer;
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(JovMediaProcessor, "JovMediaProcessor", sizeof(JovMediaProcessor),
                    processorInit, processorDestroy, nullptr)

JovMediaProcessor *JovMediaProcessor_create(JovMediaStream *stream)
{
    // A processor belongs to one stream from the start. No worker exists yet; the pool is made by
    // the first prepare.
    if (!stream)
        return nullptr;
    JovMediaProcessor *processor = JovMediaProcessor_allocate();
    if (processor)
        processor->stream = JovMediaStream_retain(stream);
    return processor;
}

// Expands to several statements and declares a local named lock that holds until the function
// returns. Use it once, at the top level of a function body, not as the single statement of an if.
// A null processor and a lock that can't be taken give the same failure value.
#define WITH_LOCK(processor, failure)                                                              \
    if (!(processor))                                                                              \
        return failure;                                                                            \
    RMutexGuard lock((processor)->lock);                                                                 \
    if (!lock.held())                                                                                \
    return failure

int JovMediaProcessor_setOnPrepare(JovMediaProcessor *processor, JovMediaProcessorPrepareFunc fn,
                                   void *data)
{
    WITH_LOCK(processor, -1);
    // prepareTask reads this pair under the mutex, not the lock. Setting both fields in one go
    // keeps it from seeing a new function with old data.
    MutexGuard guard(&processor->mutex);
    processor->onPrepare = fn;
    processor->prepareData = data;
    return 0;
}

int JovMediaProcessor_setOnFrame(JovMediaProcessor *processor, JovMediaProcessorFrameFunc fn,
                                 void *data)
{
    WITH_LOCK(processor, -1);
    /* The run task reads the callback under the mutex. */
    MutexGuard guard(&processor->mutex);
    processor->onFrame = fn;
    processor->frameData = data;
    return 0;
}

int JovMediaProcessor_setOnTerminate(JovMediaProcessor *processor,
                                     JovMediaProcessorTerminateFunc fn, void *data)
{
    WITH_LOCK(processor, -1);
    processor->onTerminate = fn;
    processor->terminateData = data;
    return 0;
}

// The pointer is only stored: nothing here releases it, so its lifetime is the client's business.
int JovMediaProcessor_setData(JovMediaProcessor *processor, void *data)
{
    WITH_LOCK(processor, -1);
    processor->userData = data;
    return 0;
}

void *JovMediaProcessor_getData(JovMediaProcessor *processor)
{
    WITH_LOCK(processor, nullptr);
    return processor->userData;
}

int JovMediaProcessor_setDataObject(JovMediaProcessor *processor, void *object)
{
    WITH_LOCK(processor, -1);
    return JovClassObject_set(&processor->dataObject, object);
}

// The caller gets a reference of its own and must release it. Terminate drops the stored object.
void *JovMediaProcessor_getDataObject(JovMediaProcessor *processor)
{
    WITH_LOCK(processor, nullptr);
    return JovClassObject_retain(processor->dataObject);
}

int JovMediaProcessor_setProperty(JovMediaProcessor *processor, const char *key, void *object)
{
    WITH_LOCK(processor, -1);
    if (!key)
        return -1;
    // The map is made on first use. Terminate releases it, so a later call builds a new one, which
    // the destructor then releases.
    if (!processor->properties) {
        JovHashmap *map = JovHashmap_create();
        if (!map || JovHashmap_setType(map, JovClassBase_prototype()) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        processor->properties = map;
    }
    JovHashmapEntry *entry = JovHashmap_put(processor->properties, key, -1, nullptr);
    if (!entry)
        return -1;
    return JovHashmap_setValue(processor->properties, entry, object, 0);
}

// The result is a reference that the caller must release, as getPropertyValue does with an object
// it turns down.
void *JovMediaProcessor_getProperty(JovMediaProcessor *processor, const char *key)
{
    WITH_LOCK(processor, nullptr);
    if (!key || !processor->properties)
        return nullptr;
    JovHashmapEntry *entry = JovHashmap_find(processor->properties, key, -1);
    return entry ? JovHashmap_valueObject(entry) : nullptr;
}

int JovMediaProcessor_setPropertyValue(JovMediaProcessor *processor, const char *key, void *object)
{
    return JovMediaProcessor_setProperty(processor, key, object);
}

JovValue *JovMediaProcessor_getPropertyValue(JovMediaProcessor *processor, const char *key)
{
    void *object = JovMediaProcessor_getProperty(processor, key);
    // An object of another class is released and reported as null, so the caller can't tell it
    // from a missing key.
    if (object && !JovClassObject_isinstanceof(object, JovValue_prototype())) {
        JovClassObject_release(object);
        return nullptr;
    }
    return static_cast<JovValue *>(object);
}

// This is a snapshot: the state may change as soon as the mutex is dropped, which is why run
// checks it again itself.
int JovMediaProcessor_isReady(JovMediaProcessor *processor)
{
    if (!processor)
        return 0;
    MutexGuard guard(&processor->mutex);
    return processor->state == JOVMEDIA_PROCESSOR_READY ? 1 : 0;
}

int JovMediaProcessor_isIdle(JovMediaProcessor *processor) { return JovMediaProcessor_isReady(processor); }

int JovMediaProcessor_getState(JovMediaProcessor *processor)
{
    if (!processor)
        return -1;
    MutexGuard guard(&processor->mutex);
    return processor->state;
}

// Can be called again at will, and the stream does so on each refresh that delivers a frame. Only
// the first call, in state NEW, starts work; FAILED and TERMINATED answer -1, so a failed prepare
// is not retried.
int JovMediaProcessor_prepare(JovMediaProcessor *processor)
{
    if (!processor)
        return -1;
    MutexGuard guard(&processor->mutex);
    switch (processor->state) {
    case JOVMEDIA_PROCESSOR_NEW: break;
    case JOVMEDIA_PROCESSOR_PREPARING:
    case JOVMEDIA_PROCESSOR_READY:
    case JOVMEDIA_PROCESSOR_RUNNING: return 0;
    default: return -1;
    }
    if (!processor->pool) {
        JovMP *pool = JovMP_create();
        if (pool) {
            JovMP_setConcurrency(pool, 1);
            // A pool that reports no worker after one was asked for is thrown away. The pool
            // pointer then stays null and dispatch runs the work on the caller's thread.
            if (JovMP_getConcurrency(pool) > 0) {
                processor->pool = pool;
            } else {
                JovMP_terminate(pool);
                JovMP_release(pool);
            }
        }
    }
    // Set before the mutex is dropped, so a second prepare at the same moment returns 0 and
    // doesn't queue the callback twice.
    processor->state = JOVMEDIA_PROCESSOR_PREPARING;
    // Once the mutex is dropped a terminate may detach and release the pool, so dispatch works on
    // a reference of its own.
    JovMP *pool = processor->pool ? JovMP_retain(processor->pool) : nullptr;
    // Must come before dispatch, which without a pool runs the task right here, and the task takes
    // the same mutex.
    guard.unlock();
    dispatch(processor, pool, prepareTaskRun);
    JovMP_release(pool);
    return 0;
}

// Returns 0 both for a frame taken and for one skipped. If frame 2 arrives while frame 1 is in its
// callback, it is dropped rather than queued, and frame 3 is taken if the processor is READY again
// by then.
int JovMediaProcessor_run(JovMediaProcessor *processor, JovMediaFrame *frame)
{
    if (!processor)
        return -1;
    MutexGuard guard(&processor->mutex);
    if (processor->state == JOVMEDIA_PROCESSOR_RUNNING)
        return 0; /* busy: this frame is skipped */
    if (processor->state != JOVMEDIA_PROCESSOR_READY)
        return -1;
    processor->state = JOVMEDIA_PROCESSOR_RUNNING;
    JovMediaFrame *previous = processor->frame;
    processor->frame = JovMediaFrame_retain(frame);
    JovMediaFrame_release(previous);
    JovMP *pool = processor->pool ? JovMP_retain(processor->pool) : nullptr;
    guard.unlock();
    dispatch(processor, pool, runTaskRun);
    JovMP_release(pool);
    return 0;
}

// The lock stays held during the wait for the worker. A callback that calls a function using
// WITH_LOCK from the worker blocks until the wait runs out, so the time limit is what keeps the
// two from waiting on each other for good.
int JovMediaProcessor_terminate(JovMediaProcessor *processor)
{
    WITH_LOCK(processor, -1);
    terminateLocked(processor);
    return 0;
}

int JovMediaProcessor_setThread(JovMediaProcessor *processor)
{
    WITH_LOCK(processor, -1);
    processor->threadId = (int32_t)Jovsal_threadId();
    return 0;
}

JovMediaStream *JovMediaProcessor_getStream(JovMediaProcessor *processor)
{
    WITH_LOCK(processor, nullptr);
    return JovMediaStream_retain(processor->stream);
}

// The processor has a frame only from run until its callback has ended or a terminate drops it, so
// this is chiefly of use inside the frame callback.
JovMediaFrame *JovMediaProcessor_getFrame(JovMediaProcessor *processor)
{
    if (!processor)
        return nullptr;
    MutexGuard guard(&processor->mutex);
    return JovMediaFrame_retain(processor->frame);
}

// Takes only the mutex, so a frame callback can store its result even while another thread holds
// the lock in terminate.
int JovMediaProcessor_setOutputTensor(JovMediaProcessor *processor, JovTensorSet *set)
{
    if (!processor)
        return -1;
    MutexGuard guard(&processor->mutex);
    return JovClassObject_set(&processor->output, set);
}

JovTensorSet *JovMediaProcessor_getOutputTensor(JovMediaProcessor *processor)
{
    if (!processor)
        return nullptr;
    MutexGuard guard(&processor->mutex);
    return static_cast<JovTensorSet *>(JovClassObject_retain(processor->output));
}

} // extern "C"
