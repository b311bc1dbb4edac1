/*
 * stream.cpp -- JovMediaStream, one opened video source: the request state
 * machine, frame preparation for the capture thread, publication of frames
 * by refresh (which also feeds the stream's processors), close, and the
 * entry points of host-driven back-ends. Back-ends reach it through a hook
 * record; the V4L2 one lives in linux/.
 */
#include "media_internal.h"

#include <jovsal/assert.h>

// The lock serialises whole operations and stays held while back-end hooks run. The mutex covers
// only short accesses to the state and the back-end data, so the state can be read while another
// thread is inside a hook. Where both are needed, the lock comes first. requestPending remembers a
// request made while the stream was still opening.
struct JovMediaStream {
    JovsalMutex mutex;
    int32_t state;
    uint8_t requestPending;
    JovMPRMutex *lock;
    JovMediaDevice *device;
    uint64_t frameCounter;
    JovMediaFrame *current;
    void *userData;
    void *dataObject;
    JovHashmap *properties;
    JovMediaStreamReleaseFunc releaseCallback;
    void *releaseData;
    JovHashmap *processors;
    JovMediaStreamHooks hooks;
    /* The frame published before the current one: handed out again by
     * prepareFrame once nobody holds it, so a reader's frame is never
     * refilled under it. */
    JovMediaFrame *spare;
};

namespace {


void *streamInit(void *object)
{
    auto *stream = static_cast<JovMediaStream *>(object);
    if (Jovsal_mutexSetup(&stream->mutex) != 0)
        return nullptr;
    stream->lock = JovMPRMutex_create();
    if (!stream->lock) {
        // Undoes the setup above, so a failed init leaves no mutex behind.
        Jovsal_mutexCleanup(&stream->mutex);
        return nullptr;
    }
    return stream;
}

void streamDestroy(void *object);

void warnInvalid()
{
    JovLog_print(JOVLOG_WARNING, jovmedia::kTagVideo, "request on media stream in invalid state");
}

/* Sets the state under the in-place mutex, which back-ends read from their
 * own threads. */
void storeState(JovMediaStream *stream, int32_t state)
{
    MutexGuard guard(&stream->mutex);
    stream->state = state;
}

int32_t loadState(JovMediaStream *stream)
{
    MutexGuard guard(&stream->mutex);
    return stream->state;
}

/* The request machine; the caller holds the lock. */
int requestLocked(JovMediaStream *stream)
{
    JOV_ASSERT(JovMPRMutex_isLocalLocked(stream->lock));
    // Works on a copy of the state, which has to be loaded again after a hook has run, as the hook
    // may change it through JovMediaStream_setStatus.
    int32_t state = loadState(stream);
    if (state == JOVMEDIA_STREAM_CREATED) {
        if (stream->hooks.open) {
            // A failed open is final for requests: the state becomes FAILED, and later requests
            // only log the warning and answer -1.
            if (stream->hooks.open(stream) != 0) {
                storeState(stream, JOVMEDIA_STREAM_FAILED);
                return -1;
            }
            state = loadState(stream);
            if (state == JOVMEDIA_STREAM_OPENING)
                return -1;
            if (state == JOVMEDIA_STREAM_REQUESTED)
                return 0;
            if (state != JOVMEDIA_STREAM_OPEN) {
                warnInvalid();
                return -1;
            }
        } else {
            // Without an open hook there is nothing to wait for, so the stream counts as open at
            // once and falls through to the request below.
            storeState(stream, JOVMEDIA_STREAM_OPEN);
            state = JOVMEDIA_STREAM_OPEN;
        }
    }
    switch (state) {
    case JOVMEDIA_STREAM_OPEN: {
        if (!stream->hooks.request)
            return -1;
        int answer = stream->hooks.request(stream);
        // The hook's own answer is passed on and the state stays OPEN, so the client may simply
        // ask again.
        if (answer != 0)
            return answer;
        storeState(stream, JOVMEDIA_STREAM_REQUESTED);
        return 0;
    }
    // A request is already under way, so the hook is not called a second time. The next one can go
    // out after refresh has put the state back to OPEN.
    case JOVMEDIA_STREAM_REQUESTED: return 0;
    // Only noted here. JovMediaStream_setStatus sends the request when the back-end reports the
    // stream open.
    case JOVMEDIA_STREAM_OPENING: stream->requestPending = 1; return 0;
    default: warnInvalid(); return -1;
    }
}

/* Closes the stream (the hook first) and drops its frames; the caller
 * holds the lock. */
int closeLocked(JovMediaStream *stream)
{
    JOV_ASSERT(JovMPRMutex_isLocalLocked(stream->lock));
    // A second close succeeds without calling the hook again.
    if (loadState(stream) == JOVMEDIA_STREAM_CLOSED) {
        stream->requestPending = 0;
        return 0;
    }
    if (stream->hooks.close) {
        // If the hook fails, the stream keeps its state and its frames, and the caller gets the
        // hook's answer and may try again.
        int answer = stream->hooks.close(stream);
        if (answer != 0)
            return answer;
    }
    // A hook that has set CLOSED itself skips this block; the frames then stay until streamDestroy
    // releases them.
    if (loadState(stream) != JOVMEDIA_STREAM_CLOSED) {
        JovMediaFrame_release(stream->current);
        stream->current = nullptr;
        JovMediaFrame_release(stream->spare);
        stream->spare = nullptr;
        storeState(stream, JOVMEDIA_STREAM_CLOSED);
    }
    stream->requestPending = 0;
    return 0;
}

void streamDestroy(void *object)
{
    auto *stream = static_cast<JovMediaStream *>(object);
    // Closing comes first because it needs the lock, the hooks and the device, all of which are
    // still whole here. The client's release callback follows, before the destroy hook, so it
    // still finds the back-end's data as the close left it.
    JovMediaStream_close(stream);
    if (stream->releaseCallback)
        stream->releaseCallback(stream, stream->releaseData);
    if (stream->hooks.destroy)
        stream->hooks.destroy(stream);
    JovHashmap_release(stream->processors);
    JovMediaFrame_release(stream->current);
    JovMediaFrame_release(stream->spare);
    JovHashmap_release(stream->properties);
    JovClassObject_release(stream->dataObject);
    JovMPRMutex_release(stream->lock);
    // Released after the hooks have run, since the stream's reference keeps the device alive for
    // them.
    JovMediaDevice_release(stream->device);
    Jovsal_mutexCleanup(&stream->mutex);
}

} // namespace

extern "C" {

JOVSAL_CLASS_DEFINE(JovMediaStream, "JovMediaStream", sizeof(JovMediaStream), streamInit,
                    streamDestroy, nullptr)

JovMediaStream *JovMediaStream_create(JovMediaDevice *device)
{
    // A stream can't exist without its device and holds a reference to it until it is destroyed.
    if (!device)
        return nullptr;
    JovMediaStream *stream = JovMediaStream_allocate();
    if (stream)
        stream->device = JovMediaDevice_retain(device);
    return stream;
}

// The result is borrowed: no reference is added, so it is good only as long as something else,
// such as the stream, keeps the device.
JovMediaDevice *JovMediaStream_getDevice(JovMediaStream *stream)
{
    return stream ? stream->device : nullptr;
}

// Asks for one frame, not for a running series. Each frame that refresh publishes uses the request
// up, and the client has to ask again for the next.
int JovMediaStream_request(JovMediaStream *stream)
{
    if (!stream)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    return requestLocked(stream);
}

JovMediaFrame *JovMediaStream_prepareFrame(JovMediaStream *stream)
{
    if (!stream)
        return nullptr;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return nullptr;
    JovMediaFrame *frame = nullptr;
    /* Reuse only a frame that is no longer current and that nobody else
     * holds; the current frame may be in a reader's hands at any moment. */
    if (stream->spare && JovMediaFrame_recycle(stream->spare)) {
        frame = stream->spare;
        // The stream's reference passes to the caller, so the field is cleared to keep the same
        // frame from being handed out twice.
        stream->spare = nullptr;
    } else {
        frame = JovMediaFrame_create();
        if (!frame)
            return nullptr;
    }
    // The counter grows for each frame prepared, starting with id 1, whether or not the frame is
    // ever published. Clients may therefore see gaps, such as 4 followed by 6.
    stream->frameCounter++;
    JovMediaFrame_setId(frame, stream->frameCounter);
    return frame;
}

// The caller gets its own reference. That reference also keeps prepareFrame from refilling the
// frame while it is being read.
JovMediaFrame *JovMediaStream_getFrame(JovMediaStream *stream)
{
    if (!stream)
        return nullptr;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return nullptr;
    return JovMediaFrame_retain(stream->current);
}

// Publishes a frame if one was requested and the back-end has it ready. Returns 1 for a new frame
// and 0 otherwise.
int JovMediaStream_refresh(JovMediaStream *stream)
{
    if (!stream)
        return 0;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return 0;
    if (loadState(stream) != JOVMEDIA_STREAM_REQUESTED || !stream->hooks.fetch)
        return 0;
    jovmedia::FrameRef frame(stream->hooks.fetch(stream));
    // No frame yet: the state stays REQUESTED, so the next refresh asks the back-end again.
    if (!frame)
        return 0;
    // The frames move down one place. With frame 5 current and 4 spare, a new frame 6 becomes
    // current, 5 becomes the spare and the stream's reference to 4 is dropped.
    JovMediaFrame *previous = stream->current;
    stream->current = JovMediaFrame_retain(frame.get());
    JovMediaFrame_release(stream->spare);
    stream->spare = previous;
    storeState(stream, JOVMEDIA_STREAM_OPEN);
    // Other threads may take the lock at this point and close the stream or publish a newer frame.
    // The code below therefore uses its own frame reference and not the current one.
    lock.unlock();
    // The frame has been published already, so the answer is still 1; only the processors miss it.
    if (!lock.relock())
        return 1;
    if (stream->processors) {
        for (JovHashmapEntry *e = JovHashmap_getFirst(stream->processors); e;
             e = JovHashmap_getNext(stream->processors, e)) {
            auto *processor = static_cast<JovMediaProcessor *>(JovHashmap_valueV(e));
            // Starts the callback on the first refresh and does nothing on later ones. With a
            // worker, a processor is often not ready yet when it is tested below and so misses
            // this first frame; without one, prepare has finished by then and the frame is run at
            // once.
            JovMediaProcessor_prepare(processor);
            if (JovMediaProcessor_isReady(processor))
                JovMediaProcessor_run(processor, frame.get());
        }
    }
    return 1;
}

int JovMediaStream_terminate(JovMediaStream *stream)
{
    if (!stream)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    int32_t state = loadState(stream);
    // Ends the processors but leaves the stream itself open. They stay in the map, where later
    // refreshes pass over them because a terminated processor is no longer ready.
    if ((state == JOVMEDIA_STREAM_OPEN || state == JOVMEDIA_STREAM_REQUESTED) && stream->processors) {
        for (JovHashmapEntry *e = JovHashmap_getFirst(stream->processors); e;
             e = JovHashmap_getNext(stream->processors, e))
            JovMediaProcessor_terminate(static_cast<JovMediaProcessor *>(JovHashmap_valueV(e)));
    }
    return 0;
}

// Does not end the processors; that is the work of JovMediaStream_terminate.
int JovMediaStream_close(JovMediaStream *stream)
{
    if (!stream)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    return closeLocked(stream);
}

int JovMediaStream_setData(JovMediaStream *stream, void *data)
{
    if (!stream)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    stream->userData = data;
    return 0;
}

void *JovMediaStream_getData(JovMediaStream *stream)
{
    if (!stream)
        return nullptr;
    RMutexGuard lock(stream->lock);
    return lock.held() ? stream->userData : nullptr;
}

int JovMediaStream_setDataObject(JovMediaStream *stream, void *object)
{
    if (!stream)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    return JovClassObject_set(&stream->dataObject, object);
}

void *JovMediaStream_getDataObject(JovMediaStream *stream)
{
    if (!stream)
        return nullptr;
    RMutexGuard lock(stream->lock);
    return lock.held() ? JovClassObject_retain(stream->dataObject) : nullptr;
}

int JovMediaStream_setProperty(JovMediaStream *stream, const char *key, JovValue *value)
{
    if (!stream || !key)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    if (!stream->properties) {
        JovHashmap *map = JovHashmap_create();
        // Unlike a processor's properties, which take any class object, these are limited to
        // JovValue.
        if (!map || JovHashmap_setType(map, JovValue_prototype()) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        stream->properties = map;
    }
    JovHashmapEntry *entry = JovHashmap_put(stream->properties, key, -1, nullptr);
    if (!entry)
        return -1;
    return JovHashmap_setValue(stream->properties, entry, value, 0);
}

JovValue *JovMediaStream_getProperty(JovMediaStream *stream, const char *key)
{
    if (!stream || !key)
        return nullptr;
    RMutexGuard lock(stream->lock);
    if (!lock.held() || !stream->properties)
        return nullptr;
    JovHashmapEntry *entry = JovHashmap_find(stream->properties, key, -1);
    return entry ? static_cast<JovValue *>(JovHashmap_valueV(entry)) : nullptr;
}

int JovMediaStream_registerProcessor(JovMediaStream *stream, JovMediaProcessor *processor)
{
    if (!stream || !processor)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    // getStream returns a reference, which the wrapper drops again. A processor of another stream
    // is refused, and so is a terminated one, since terminate clears its stream pointer.
    jovmedia::StreamRef owner(JovMediaProcessor_getStream(processor));
    if (owner.get() != stream)
        return -1;
    if (!stream->processors) {
        JovHashmap *map = JovHashmap_create();
        if (!map || JovHashmap_setType(map, JovMediaProcessor_prototype()) != 0 ||
            JovHashmap_link(map) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        stream->processors = map;
    }
    // The processor is its own key, so registering it again doesn't make refresh feed it twice.
    return JovHashmap_putVV(stream->processors, processor, processor) ? 0 : -1;
}

int JovMediaStream_setRelease(JovMediaStream *stream, JovMediaStreamReleaseFunc callback, void *data)
{
    if (!stream)
        return -1;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return -1;
    stream->releaseCallback = callback;
    stream->releaseData = data;
    return 0;
}

// The pointer leads into the stream itself and dies with it. The mutex covers only this call, not
// what the back-end then writes, so the hooks should be filled in before other threads use the
// stream.
JovMediaStreamHooks *JovMediaStream_getHooks(JovMediaStream *stream)
{
    if (!stream)
        return nullptr;
    MutexGuard guard(&stream->mutex);
    return &stream->hooks;
}

// The pointer is kept in the hook record and not freed here. The host-driven entry points at the
// end read it as a JovMediaHostFrame, so a back-end using them must store that type.
int JovMediaStream_setBackendData(JovMediaStream *stream, void *data)
{
    if (!stream)
        return -1;
    MutexGuard guard(&stream->mutex);
    stream->hooks.data = data;
    return 0;
}

void *JovMediaStream_getBackendData(JovMediaStream *stream)
{
    if (!stream)
        return nullptr;
    MutexGuard guard(&stream->mutex);
    return stream->hooks.data;
}

// Takes only the mutex, so it doesn't wait for a hook that is running under the lock. A null
// stream reads as FAILED.
int JovMediaStream_getStatus(JovMediaStream *stream)
{
    return stream ? loadState(stream) : JOVMEDIA_STREAM_FAILED;
}

int JovMediaStream_setStatus(JovMediaStream *stream, int state)
{
    if (!stream)
        return JOVMEDIA_STREAM_FAILED;
    RMutexGuard lock(stream->lock);
    if (!lock.held())
        return JOVMEDIA_STREAM_FAILED;
    // Any state but OPEN is stored as given, without a check of the present one.
    if (state != JOVMEDIA_STREAM_OPEN) {
        storeState(stream, state);
        return state;
    }
    int32_t current = loadState(stream);
    if (current == JOVMEDIA_STREAM_CREATED || current == JOVMEDIA_STREAM_OPENING) {
        storeState(stream, JOVMEDIA_STREAM_OPEN);
        if (stream->requestPending) {
            // Cleared before the request is sent, so the one remembered request goes out once.
            stream->requestPending = 0;
            requestLocked(stream);
        }
        // Loaded again because the deferred request may have moved the state on. An OPENING stream
        // with a pending request passes through OPEN and, if the hook accepts, returns REQUESTED
        // here.
        return loadState(stream);
    }
    JovLog_print(JOVLOG_WARNING, jovmedia::kTagVideo, "trying to set status on already opened stream");
    // Reporting OPEN is valid only while the stream is CREATED or OPENING. From any other state it
    // makes the stream FAILED.
    storeState(stream, JOVMEDIA_STREAM_FAILED);
    return JOVMEDIA_STREAM_FAILED;
}

/* ---- host-driven back-ends ---- */

uint8_t *JovMedia_javascript_onFrame(JovMediaStream *stream, int width, int height)
{
    auto *record = static_cast<JovMediaHostFrame *>(JovMediaStream_getBackendData(stream));
    if (!record)
        return nullptr;
    // If either side is not positive both become 0, so 640 by -1 is treated as 0 by 0.
    if (width <= 0 || height <= 0)
        width = height = 0;
    MutexGuard guard(&record->mutex);
    // Counts each offer, including those refused below.
    record->offered++;
    if (record->state != 1)
        return nullptr;
    // Marks the buffer as handed out. The host fills it after the mutex has been dropped, and this
    // state is what stops a second call from getting the same buffer meanwhile.
    record->state = 2;
    if (width != record->width || height != record->height) {
        // Four bytes per pixel: 640 by 480 needs 1228800 bytes. The factors are widened first
        // because 32768 by 32768 already comes to 4294967296, one more than 32 bits can hold.
        uint64_t size = (uint64_t)width * (uint64_t)height * 4;
        // Only the byte count decides on a new buffer. A turn from 640 by 480 to 480 by 640 keeps
        // the memory and just changes the recorded sides.
        if (size != record->size) {
            JovMem_free(record->buffer);
            record->buffer = static_cast<uint8_t *>(JovMem_malloc(size));
            if (!record->buffer) {
                // The old buffer is gone, so the size and both sides go to 0 with it and don't
                // describe memory that no longer exists.
                record->size = 0;
                record->width = record->height = 0;
                return nullptr;
            }
            record->size = size;
        }
        record->width = width;
        record->height = height;
    }
    return record->buffer;
}

int JovMedia_javascript_onFrameReady(JovMediaStream *stream)
{
    auto *record = static_cast<JovMediaHostFrame *>(JovMediaStream_getBackendData(stream));
    if (!record)
        return -1;
    MutexGuard guard(&record->mutex);
    // Only a buffer that onFrame has handed out can become ready. A stray or repeated call changes
    // nothing and still answers 0.
    if (record->state == 2)
        record->state = 3;
    return 0;
}

void JovMedia_javascript_onOpenCompleted(JovMediaStream *stream, int ok)
{
    // A late or repeated report is ignored. Passed on to setStatus, a second OPEN would turn a
    // working stream into a FAILED one.
    if (JovMediaStream_getStatus(stream) == JOVMEDIA_STREAM_OPENING)
        JovMediaStream_setStatus(stream, ok > 0 ? JOVMEDIA_STREAM_OPEN : JOVMEDIA_STREAM_FAILED);
}

} // extern "C"
