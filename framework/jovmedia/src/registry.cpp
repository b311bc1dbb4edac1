/*
 * registry.cpp -- the platform-neutral front of capture: the process-wide
 * list of back-ends, JovMedia (one client's view: its back-end, device
 * requests and device ids, default-device scoring) and JovMediaDevice.
 * Streams live in stream.cpp, the V4L2 back-end in linux/.
 */
#include "media_internal.h"

#include <cstring>

// One back-end can serve several media objects. Its attach function fills the hook record of the
// media it is given, and later calls go through those hooks.
struct JovMediaBackend {
    JovMediaAttachFunc attach;
    void *reserved;
};

// The state starts as New, and requestDevices moves it to Started or Failed; after Failed that
// function answers only -1. At most one device request is pending at a time, with its callback
// kept in completion and data. Only getWaiter takes the mutex, so callers must keep other calls on
// the same object from overlapping.
struct JovMedia {
    JovsalMutex mutex;
    int32_t state;
    JovHashmap *devices;
    int32_t nextId;
    JovMediaBackend *backend;
    JovMediaHooks hooks;
    int32_t pending;
    JovMediaCompletion completion;
    void *data;
};

// The back-end supplies the two hooks and backendData, while the three strings are copies owned by
// the device.
struct JovMediaDevice {
    /* A weak link: the media object's device map holds its devices, so a
     * strong one would make a cycle that keeps both alive for good. */
    JovClassWeakReference *media;
    int32_t type;
    int32_t contentType;
    char *id;
    char *groupId;
    char *label;
    JovMediaDeviceReleaseFunc release;
    JovMediaOpenVideoFunc openVideo;
    void *backendData;
};

namespace {

// New has to be 0 because mediaInit does not set the state. JovMedia_getState hands these numbers
// to callers, so changing one changes what they see.
enum class MediaState : int32_t { New = 0, Started = 1, Terminated = 2, Failed = 3 };

void *zeroInit(void *object) { return object; }

void mediaDestroy(void *object);
void *mediaInit(void *object)
{
    auto *media = static_cast<JovMedia *>(object);
    if (Jovsal_mutexSetup(&media->mutex) != 0)
        return nullptr;
    // Ids count up from 1, which keeps them apart from the -1 that reports failure.
    media->nextId = 1;
    return media;
}

void deviceDestroy(void *object);

} // namespace

extern "C" {
JOVSAL_CLASS_DEFINE(JovMediaBackend, "JovMediaBackend", sizeof(JovMediaBackend), zeroInit, nullptr,
                    nullptr)
JOVSAL_CLASS_DEFINE(JovMedia, "JovMedia", sizeof(JovMedia), mediaInit, mediaDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovMediaDevice, "JovMediaDevice", sizeof(JovMediaDevice), zeroInit,
                    deviceDestroy, nullptr)
}

namespace {

// The list order is the order in which requestDevices tries the back-ends. Read it through
// backendList, which makes sure it has been built.
JovList *backends = nullptr;
JovsalOnce backendsOnce = JOVSAL_ONCE_INIT;

void releaseBackends(void *)
{
    JovList_release(backends);
    backends = nullptr;
}

// Runs once per process. On failure the list pointer stays null, and the users of backendList
// check for that.
int createBackends(void)
{
    JovList *list = JovList_create();
    if (!list)
        return -1;
    JovList_setType(list, JovMediaBackend_prototype());
    /* The platform's own back-end is the last one tried. */
    JovMediaBackend *platform = JovMediaV4l2_createBackend();
    // Having no platform back-end is not an error: the list is then valid but empty until a client
    // registers one.
    if (platform) {
        JovList_append(list, platform);
        // The list keeps the back-end for later use, so only the creation reference is given up
        // here.
        JovMediaBackend_release(platform);
    }
    backends = list;
    Jovsal_atexit(releaseBackends, nullptr);
    return 0;
}

JovList *backendList()
{
    Jovsal_runOnce(&backendsOnce, createBackends);
    return backends;
}

// Removes what a back-end that failed to attach or start has filled in, so the next one, which may
// set only some hooks, doesn't inherit the rest.
void clearHooks(JovMedia *media)
{
    media->hooks.requestDevices = nullptr;
    media->hooks.start = nullptr;
    media->hooks.terminate = nullptr;
    media->hooks.waiter = nullptr;
}

void dropBackend(JovMedia *media)
{
    if (media->backend) {
        JovMediaBackend_release(media->backend);
        media->backend = nullptr;
    }
}

void mediaDestroy(void *object)
{
    auto *media = static_cast<JovMedia *>(object);
    // Only a media object that reached Started gets the terminate hook. One that was never
    // started, or whose start failed, goes straight to the releases.
    if (media->state == (int32_t)MediaState::Started) {
        if (media->hooks.terminate)
            media->hooks.terminate(media);
        media->state = (int32_t)MediaState::Terminated;
    }
    // The devices go before the back-end, as a device destroyed here may still call a release hook
    // that the back-end gave it.
    JovHashmap_release(media->devices);
    media->devices = nullptr;
    dropBackend(media);
    memset(&media->hooks, 0, sizeof media->hooks);
    Jovsal_mutexCleanup(&media->mutex);
}

void deviceDestroy(void *object)
{
    auto *device = static_cast<JovMediaDevice *>(object);
    // The hook runs first, while the id, the label and the back-end data can still be read from
    // the device.
    if (device->release)
        device->release(device);
    JovMem_free(device->id);
    JovMem_free(device->groupId);
    JovMem_free(device->label);
    device->id = device->groupId = device->label = nullptr;
    JovClassWeakReference_release(device->media);
    device->media = nullptr;
}

/* Stores a copy of text (bounded to 255 bytes for a negative length) in a
 * field; -1 keeps the old value when memory runs out. */
int setText(char **field, const char *text, int length)
{
    // Null text clears the field and counts as success.
    if (!text) {
        JovMem_free(*field);
        *field = nullptr;
        return 0;
    }
    // With a negative length, text of 300 characters is cut to 255. A length given by the caller
    // is not capped and must not exceed the readable bytes.
    size_t n = length < 0 ? strnlen(text, 255) : (size_t)length;
    auto *copy = static_cast<char *>(JovMem_malloc(n + 1));
    if (!copy)
        return -1;
    // The copy is complete before the old string is freed, so text may point into the very field
    // being replaced.
    memcpy(copy, text, n);
    copy[n] = '\0';
    JovMem_free(*field);
    *field = copy;
    return 0;
}

// Ranks devices for getDefaultDevice, higher being better. A device that is not a video input gets
// 10, below each video kind listed, so a request for any type prefers a camera: depth with 30
// still beats a microphone with 10.
int scoreOf(JovMediaDevice *device)
{
    if (device->type != JOVMEDIA_DEVICE_VIDEOINPUT)
        return 10;
    switch (device->contentType) {
    case JOVMEDIA_CONTENT_UNSPECIFIED: return 80;
    case JOVMEDIA_CONTENT_COLOR: return 100;
    case JOVMEDIA_CONTENT_GRAYSCALE: return 50;
    case JOVMEDIA_CONTENT_INFRARED: return 40;
    case JOVMEDIA_CONTENT_DEPTH: return 30;
    // Never beats the starting score of -1 in getDefaultDevice, so an unlisted content type is not
    // chosen even when it is the only device.
    default: return -1; /* skipped */
    }
}

} // namespace

extern "C" {

// The attach function may be null here and set later. Until then requestDevices passes over the
// back-end and createAs refuses it.
JovMediaBackend *JovMediaBackend_create(JovMediaAttachFunc attach)
{
    JovMediaBackend *backend = JovMediaBackend_allocate();
    if (backend)
        backend->attach = attach;
    return backend;
}

int JovMediaBackend_setAttach(JovMediaBackend *backend, JovMediaAttachFunc attach)
{
    if (!backend)
        return -1;
    backend->attach = attach;
    return 0;
}

// Fetching the list first puts the platform back-end in it before anything is added. Each new one
// goes to the front: registering A and then B gives the order B, A, platform. Media objects that
// already have a back-end are not affected.
int JovMedia_registerBackend(JovMediaBackend *backend)
{
    JovList *list = backendList();
    if (!backend || !list)
        return -1;
    return JovList_prepend(list, backend) ? 0 : -1;
}

JovMedia *JovMedia_create(void) { return JovMedia_allocate(); }

// Binds the media to one back-end at once. requestDevices then uses only that one and does not
// fall back to the list.
JovMedia *JovMedia_createAs(JovMediaBackend *backend)
{
    if (!backend || !backend->attach)
        return nullptr;
    JovMedia *media = JovMedia_allocate();
    if (!media)
        return nullptr;
    media->backend = JovMediaBackend_retain(backend);
    if (backend->attach(backend, media, &media->hooks) != 0) {
        JovMedia_release(media);
        return nullptr;
    }
    return media;
}

// The result is borrowed: no reference is added, so it is good only while the media keeps this
// back-end.
JovMediaBackend *JovMedia_getBackend(JovMedia *media) { return media ? media->backend : nullptr; }
int JovMedia_getState(JovMedia *media) { return media ? media->state : -1; }

// Starts the media on first use and then asks the back-end for devices. With a back-end from
// createAs only its start hook runs; otherwise the list is walked. A media that is already Started
// goes directly to the request.
int JovMedia_requestDevices(JovMedia *media, JovMediaCompletion callback, void *data)
{
    if (!media)
        return -1;
    if (media->state == (int32_t)MediaState::New && media->backend) {
        if (media->hooks.start) {
            int answer = media->hooks.start(media);
            if (answer != 0) {
                // The start hook may have changed the state while it ran. A failure marks the
                // media Failed only if it is still New; if it has become Started by then, the
                // request goes on in spite of the answer.
                if (media->state == (int32_t)MediaState::New) {
                    media->state = (int32_t)MediaState::Failed;
                    return -1;
                }
                if (media->state != (int32_t)MediaState::Started)
                    return -1;
            }
        }
        media->state = (int32_t)MediaState::Started;
    } else if (media->state == (int32_t)MediaState::New) {
        JovList *list = backendList();
        bool started = false;
        for (JovListNode *node = list ? JovList_getFirst(list) : nullptr; node && !started;
             node = JovList_getNext(list, node)) {
            auto *backend = static_cast<JovMediaBackend *>(JovList_getValue(node));
            if (!backend || !backend->attach)
                continue;
            dropBackend(media);
            clearHooks(media);
            media->backend = JovMediaBackend_retain(backend);
            // Start is tried only after a successful attach, and a back-end without a start hook
            // counts as started. The first one to pass both steps ends the walk.
            if (backend->attach(backend, media, &media->hooks) == 0 &&
                (!media->hooks.start || media->hooks.start(media) == 0)) {
                media->state = (int32_t)MediaState::Started;
                started = true;
            } else {
                dropBackend(media);
                clearHooks(media);
            }
        }
        if (!started) {
            // Failed is final: registering a working back-end afterwards doesn't help this object,
            // and a new media has to be created.
            media->state = (int32_t)MediaState::Failed;
            return -1;
        }
    }
    if (media->state != (int32_t)MediaState::Started)
        return -1;
    // A second request is refused while one is open, which leaves the first one's callback and
    // data untouched.
    if (media->pending)
        return -1;
    // The callback, its data and the pending mark must be in place before the hook is called,
    // because the hook may complete the request before it returns.
    media->completion = callback;
    media->data = data;
    media->pending = 1;
    // A new request starts from an empty device map, but nextId runs on. If the last round gave
    // ids 1 and 2, the next device gets 3, so an old id does not come to mean a different device.
    JovHashmap_release(media->devices);
    media->devices = nullptr;
    if (!media->hooks.requestDevices || media->hooks.requestDevices(media) != 0) {
        /* The back-end may already have completed the request itself. */
        if (media->pending) {
            // Cleared before the callback, so the callback can itself make a new request.
            media->pending = 0;
            if (callback)
                callback(media, data);
        }
    }
    // The answer is 0 even when the hook failed. The client learns of the end through its callback
    // and then looks at the devices that were added.
    return 0;
}

int JovMedia_requestDevicesCompleted(JovMedia *media)
{
    if (!media || !media->pending)
        return -1;
    // Both values are copied out before the pending mark is cleared, since a new request made by
    // the callback overwrites them. A second completion of the same request finds nothing pending
    // and gets -1.
    JovMediaCompletion callback = media->completion;
    void *data = media->data;
    media->pending = 0;
    if (callback)
        callback(media, data);
    return 0;
}

int JovMedia_addDevice(JovMedia *media, JovMediaDevice *device)
{
    if (!media || !device)
        return -1;
    // The id is used up even if adding the device fails below, so ids can have gaps.
    int32_t id = media->nextId++;
    if (!media->devices) {
        JovHashmap *map = JovHashmap_create();
        if (!map)
            return -1;
        if (JovHashmap_setType(map, JovMediaDevice_prototype()) != 0 || JovHashmap_link(map) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        // The map is stored only when fully set up, so a failure above leaves the media without a
        // map and not with a half-made one.
        media->devices = map;
    }
    return JovHashmap_putIV(media->devices, id, device) ? id : -1;
}

// The caller receives its own reference and must release it.
JovMediaDevice *JovMedia_getDevice(JovMedia *media, int id)
{
    if (!media || !media->devices)
        return nullptr;
    return JovMediaDevice_retain(static_cast<JovMediaDevice *>(JovHashmap_getIV(media->devices, id)));
}

// Turns a position into an id by walking the map. If the walk meets ids 3, 4 and 7, index 1 gives
// 4 and index 3 gives -1. Valid positions run from 0 to one less than JovMedia_devices.
int JovMedia_getDeviceIdAt(JovMedia *media, int index)
{
    if (!media || !media->devices || index < 0)
        return -1;
    int i = 0;
    for (JovHashmapEntry *e = JovHashmap_getFirst(media->devices); e;
         e = JovHashmap_getNext(media->devices, e), i++) {
        if (i == index)
            return JovHashmap_keyI(e);
    }
    return -1;
}

JovMediaDevice *JovMedia_getDefaultDevice(JovMedia *media, int type)
{
    if (!media || !media->devices)
        return nullptr;
    JovMediaDevice *best = nullptr;
    int bestScore = -1;
    for (JovHashmapEntry *e = JovHashmap_getFirst(media->devices); e;
         e = JovHashmap_getNext(media->devices, e)) {
        auto *device = static_cast<JovMediaDevice *>(JovHashmap_valueV(e));
        // Type 0 accepts devices of any type.
        if (!device || (type != 0 && device->type != type))
            continue;
        int score = scoreOf(device);
        // The comparison is strict, so among equal scores the first device met wins. With depth
        // (30), unspecified (80) and infrared (40), the unspecified one is returned.
        if (score > bestScore) {
            best = device;
            bestScore = score;
        }
    }
    return JovMediaDevice_retain(best);
}

int JovMedia_devices(JovMedia *media)
{
    return media && media->devices ? (int)JovHashmap_getSize(media->devices) : 0;
}

// Only the map is dropped. The id counter goes on, and a pending request stays pending.
int JovMedia_resetDevice(JovMedia *media)
{
    if (!media)
        return -1;
    JovHashmap_release(media->devices);
    media->devices = nullptr;
    return 0;
}

JovMediaWaiter *JovMedia_getWaiter(JovMedia *media)
{
    if (!media)
        return nullptr;
    MutexGuard guard(&media->mutex);
    return guard.held() ? media->hooks.waiter : nullptr;
}

// Flag 0 completes the request, and so calls the client's callback, on the calling thread. Any
// other value only wakes the thread waiting on the monitor and leaves the completion to it.
int JovMedia_javascript_onRequestDevicesCompleted(JovMedia *media, int flag)
{
    if (!media)
        return -1;
    if (flag == 0)
        return JovMedia_requestDevicesCompleted(media);
    JovMediaWaiter *waiter = JovMedia_getWaiter(media);
    if (!waiter)
        return 0;
    JovMPMonitor_lock(waiter->monitor);
    // Set while the monitor is held, so a waiter that tests the mark under the same monitor can't
    // miss the wake-up between its test and its wait.
    waiter->done = 1;
    JovMPMonitor_notifyAll(waiter->monitor);
    JovMPMonitor_unlock(waiter->monitor);
    return 0;
}

/* ---- devices ---- */

JovMediaDevice *JovMediaDevice_create(JovMedia *media, int type)
{
    JovMediaDevice *device = JovMediaDevice_allocate();
    if (!device)
        return nullptr;
    // A device may be made without a media and then has no context. Creating it does not list it
    // either; that takes JovMedia_addDevice.
    device->media = media ? JovClassWeakReference_create(media) : nullptr;
    device->type = type;
    device->contentType = type == JOVMEDIA_DEVICE_VIDEOINPUT ? JOVMEDIA_CONTENT_UNSPECIFIED : 0;
    return device;
}

JovMedia *JovMediaDevice_getContext(JovMediaDevice *device)
{
    if (!device || !device->media)
        return nullptr;
    /* Borrowed, as the API promises: the caller's own references (the
     * media handle) keep the object alive while it uses it. */
    auto *media = static_cast<JovMedia *>(JovClassWeakReference_get(device->media));
    JovMedia_release(media);
    return media;
}
int JovMediaDevice_getType(JovMediaDevice *device) { return device ? device->type : 0; }
int JovMediaDevice_getContentType(JovMediaDevice *device) { return device ? device->contentType : 0; }

int JovMediaDevice_setContentType(JovMediaDevice *device, int value)
{
    if (!device)
        return -1;
    device->contentType = value;
    return 0;
}

int JovMediaDevice_setId(JovMediaDevice *device, const char *text, int length)
{
    return device ? setText(&device->id, text, length) : -1;
}
int JovMediaDevice_setGroupId(JovMediaDevice *device, const char *text, int length)
{
    return device ? setText(&device->groupId, text, length) : -1;
}
int JovMediaDevice_setLabel(JovMediaDevice *device, const char *text, int length)
{
    return device ? setText(&device->label, text, length) : -1;
}
// An id that was never set is null, while the group id and the label come back as an empty string.
// All three point into the device and stay good only until that text is set again or the device is
// destroyed.
const char *JovMediaDevice_getId(JovMediaDevice *device) { return device ? device->id : nullptr; }
const char *JovMediaDevice_getGroupId(JovMediaDevice *device)
{
    return device && device->groupId ? device->groupId : "";
}
const char *JovMediaDevice_getLabel(JovMediaDevice *device)
{
    return device && device->label ? device->label : "";
}

// Replaces both hooks, so passing null for one removes it. The release hook is called when the
// device is destroyed.
int JovMediaDevice_setHooks(JovMediaDevice *device, JovMediaDeviceReleaseFunc release,
                            JovMediaOpenVideoFunc openVideo)
{
    if (!device)
        return -1;
    device->release = release;
    device->openVideo = openVideo;
    return 0;
}

// The device only stores the pointer and does not free it; a back-end that needs to clean it up
// can do so in its release hook.
int JovMediaDevice_setBackendData(JovMediaDevice *device, void *data)
{
    if (!device)
        return -1;
    device->backendData = data;
    return 0;
}

void *JovMediaDevice_getBackendData(JovMediaDevice *device)
{
    return device ? device->backendData : nullptr;
}

JovMediaStream *JovMediaDevice_openVideo(JovMediaDevice *device, void *reserved, int width, int height)
{
    if (!device || !device->openVideo)
        return nullptr;
    return device->openVideo(device, reserved, width, height);
}

} // extern "C"
