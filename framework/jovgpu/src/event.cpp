/*
 * event.cpp -- the event record, the event queue and handler collections.
 * Events hold one reference per object they name from the moment a setter
 * stores it, so every path that ends an event (dispatch, failed push, orphan
 * dispose, queue destruction) gives back exactly what was taken. Dispatch
 * through views and windows is the application's business, not this file's.
 */
#include "jovgpu/event.h"

#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/unicode.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

/* The queue's lock: held for a few stores (and a ring's growth), so a
 * waiter spins briefly and then yields; taking it is one atomic exchange,
 * giving it back one plain store. */
class QueueLock {
    static void spinPause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

public:
    void lock()
    {
        for (int spins = 0; held_.exchange(true, std::memory_order_acquire);) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    spinPause();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

/* Events in order of their push, in a ring of pointers under that lock: a
 * push or a pop takes no allocation of its own (the ring grows by doubling;
 * once drained, a large ring goes unless the burst just drained filled more
 * than a quarter of it, so repeated bursts reuse it) and wakes nobody, since
 * nothing waits on the queue. Producers on other threads push while the
 * frame pops.
 *
 * Events disposed of through the queue while nobody else can reach them
 * (one reference, no weak one) wait in a stack of spares, under the same
 * lock, for the queue's next new event: a burst then costs no allocation
 * and no free. An event somebody still holds is released as usual and
 * never becomes a spare. The spares are at most the ring's capacity or
 * kKeptSpares, whichever is more, so a queue keeps about as many events as
 * it recently held at once; when a large ring goes, its spares go too. */
struct JovGPUEventQueue {
    QueueLock lock;
    JovGPUEvent **slots;
    size_t capacity; /* a power of two, or 0 before the first push */
    size_t head;     /* index of the oldest event */
    size_t count;
    size_t peak;     /* the largest count since the queue was last empty */
    JovGPUEvent **spares;   /* cleared of their objects; the newest last */
    size_t spareCount;
    size_t spareCapacity;
    std::atomic<int32_t> serial;
};

/* Handlers in registration order, linked through themselves: a walk
 * follows plain pointers. The collection holds one reference on each. */
struct JovGPUEventHandler {
    JovGPUEventHandlerCallback callback;
    void *data;
    JovGPUEventHandler *next;
    JovGPUEventHandler *previous;
    /* Unregistered while its collection was being processed: skipped, and
     * unlinked once the outermost processing ends. */
    bool removed;
};

struct JovGPUEventHandlerCollection {
    void *owner;
    JovGPUEventHandler *first;
    JovGPUEventHandler *last;
    /* Processings under way (nested when a handler dispatches again); while
     * any runs, no handler leaves the list. */
    int32_t walking;
    bool pendingRemovals;
};

namespace {

const char kEventTag[] = "jovgpu::event";

/* Drops the object references an event holds and clears its slots. */
void releaseEventObjects(JovGPUEvent *event)
{
    void *view = event->view;
    void *window = event->window;
    void *device = event->device;
    event->view = nullptr;
    event->window = nullptr;
    event->device = nullptr;
    if (view != nullptr) {
        JovClassObject_release(view);
    }
    if (window != nullptr) {
        JovClassObject_release(window);
    }
    if (device != nullptr) {
        JovClassObject_release(device);
    }
}

void *eventInit(void *object)
{
    std::memset(object, 0, sizeof(JovGPUEvent));
    return object;
}

void eventDestroy(void *object)
{
    releaseEventObjects(static_cast<JovGPUEvent *>(object));
}

void *eventRecycle(void *object)
{
    releaseEventObjects(static_cast<JovGPUEvent *>(object));
    return eventInit(object);
}

/* Stores object in a slot with a reference of its own; the old one goes. */
int setObjectSlot(void **slot, void *object)
{
    if (object != nullptr && JovClassObject_retain(object) == nullptr) {
        return -1;
    }
    void *old = *slot;
    *slot = object;
    if (old != nullptr) {
        JovClassObject_release(old);
    }
    return 0;
}

/* A drained ring keeps at most this many slots. */
const size_t kKeptSlots = 4096;
/* The spares a queue may keep whatever its ring. */
const size_t kKeptSpares = 64;
/* How many spares ahead a new event fetches the block of. */
const size_t kSparePrefetchDistance = 8;
/* How many events ahead a pop fetches the block of. */
const size_t kPrefetchDistance = 8;

void *queueInit(void *object)
{
    auto *queue = static_cast<JovGPUEventQueue *>(object);
    new (&queue->lock) QueueLock();
    queue->slots = nullptr;
    queue->capacity = queue->head = queue->count = queue->peak = 0;
    queue->spares = nullptr;
    queue->spareCount = queue->spareCapacity = 0;
    new (&queue->serial) std::atomic<int32_t>(0);
    return object;
}

/* Releases a stack of spares (their last references) and the stack. */
void releaseSpares(JovGPUEvent **spares, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        JovGPUEvent_release(spares[i]);
    }
    JovMem_free(spares);
}

void queueDestroy(void *object)
{
    auto *queue = static_cast<JovGPUEventQueue *>(object);
    for (size_t i = 0; i < queue->count; ++i) {
        JovGPUEvent_release(queue->slots[(queue->head + i) & (queue->capacity - 1)]);
    }
    JovMem_free(queue->slots);
    queue->slots = nullptr;
    queue->capacity = queue->head = queue->count = 0;
    releaseSpares(queue->spares, queue->spareCount);
    queue->spares = nullptr;
    queue->spareCount = queue->spareCapacity = 0;
    queue->lock.~QueueLock();
}

/* Room for one more event (lock held); false when memory runs out. */
bool reserveSlot(JovGPUEventQueue *queue)
{
    if (queue->count < queue->capacity) {
        return true;
    }
    size_t capacity = queue->capacity != 0 ? queue->capacity * 2 : 64;
    if (capacity < queue->capacity || capacity > SIZE_MAX / sizeof(JovGPUEvent *)) {
        return false;
    }
    auto *slots = static_cast<JovGPUEvent **>(JovMem_malloc(capacity * sizeof(JovGPUEvent *)));
    if (slots == nullptr) {
        return false;
    }
    for (size_t i = 0; i < queue->count; ++i) {
        slots[i] = queue->slots[(queue->head + i) & (queue->capacity - 1)];
    }
    JovMem_free(queue->slots);
    queue->slots = slots;
    queue->capacity = capacity;
    queue->head = 0;
    return true;
}

/* Takes a spare event as the queue's next (lock held), or null. */
JovGPUEvent *takeSpare(JovGPUEventQueue *queue)
{
    if (queue->spareCount == 0) {
        return nullptr;
    }
    JovGPUEvent *event = queue->spares[--queue->spareCount];
    if (queue->spareCount >= kSparePrefetchDistance) {
        /* The block of a spare a few events on: a burst's spares have
         * left the cache by the time they are taken. */
        const char *later =
            reinterpret_cast<const char *>(queue->spares[queue->spareCount - kSparePrefetchDistance]);
        __builtin_prefetch(later, 1);
        __builtin_prefetch(later + sizeof(JovGPUEvent) - 1, 1);
    }
    return event;
}

/* Keeps an event cleared of its objects as a spare (lock held); false when
 * the queue has as many as it may keep, or no room for one more. */
bool keepSpare(JovGPUEventQueue *queue, JovGPUEvent *event)
{
    size_t limit = queue->capacity > kKeptSpares ? queue->capacity : kKeptSpares;
    if (queue->spareCount >= limit) {
        return false;
    }
    if (queue->spareCount == queue->spareCapacity) {
        size_t capacity = queue->spareCapacity != 0 ? queue->spareCapacity * 2 : kKeptSpares;
        if (capacity > SIZE_MAX / sizeof(JovGPUEvent *)) {
            return false;
        }
        auto *spares = static_cast<JovGPUEvent **>(
            JovMem_realloc(queue->spares, capacity * sizeof(JovGPUEvent *)));
        if (spares == nullptr) {
            return false;
        }
        queue->spares = spares;
        queue->spareCapacity = capacity;
    }
    queue->spares[queue->spareCount++] = event;
    return true;
}

void collectionDestroy(void *object)
{
    auto *collection = static_cast<JovGPUEventHandlerCollection *>(object);
    JovGPUEventHandler *handler = collection->first;
    collection->first = collection->last = nullptr;
    while (handler != nullptr) {
        JovGPUEventHandler *next = handler->next;
        JovClassObject_release(handler);
        handler = next;
    }
    if (collection->owner != nullptr) {
        JovClassObject_release(collection->owner);
        collection->owner = nullptr;
    }
}

} // namespace

/* The handler class is private to this file; declare its family here. */
JOVSAL_CLASS_DECLARE(JovGPUEventHandler);

/* No init hook: new objects come zeroed, which is what eventInit makes. */
JOVSAL_CLASS_DEFINE(JovGPUEvent, "JovGPUEvent", sizeof(JovGPUEvent), nullptr, eventDestroy,
                    eventRecycle)
JOVSAL_CLASS_DEFINE(JovGPUEventQueue, "JovGPUEventQueue", sizeof(JovGPUEventQueue), queueInit,
                    queueDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUEventHandler, "JovGPUEventHandler", sizeof(JovGPUEventHandler),
                    nullptr, nullptr, nullptr)
JOVSAL_CLASS_DEFINE(JovGPUEventHandlerCollection, "JovGPUEventHandlerCollection",
                    sizeof(JovGPUEventHandlerCollection), nullptr, collectionDestroy, nullptr)

/* ---- events ---- */

JovGPUEvent *JovGPUEvent_create(void)
{
    return JovGPUEvent_allocate();
}

int JovGPUEvent_setWindow(JovGPUEvent *event, JovGPUWindow *window)
{
    return event != nullptr ? setObjectSlot(reinterpret_cast<void **>(&event->window), window) : -1;
}

int JovGPUEvent_setView(JovGPUEvent *event, JovGPUView *view)
{
    return event != nullptr ? setObjectSlot(reinterpret_cast<void **>(&event->view), view) : -1;
}

int JovGPUEvent_setDevice(JovGPUEvent *event, JovGPUInputDevice *device)
{
    return event != nullptr ? setObjectSlot(reinterpret_cast<void **>(&event->device), device) : -1;
}

int JovGPUEvent_isKey(JovGPUEvent *event)
{
    return event != nullptr && event->type >= JOVGPU_EVENT_KEY_PRESS &&
           event->type <= JOVGPU_EVENT_KEY_RELEASE;
}

int JovGPUEvent_isGamepad(JovGPUEvent *event)
{
    return event != nullptr && event->type >= JOVGPU_EVENT_JOYSTICK &&
           event->type <= JOVGPU_EVENT_JOYSTICK_BUTTON;
}

uint32_t JovGPUEvent_getKeycode(JovGPUEvent *event)
{
    return JovGPUEvent_isKey(event) ? event->code : 0;
}

uint32_t JovGPUEvent_getScancode(JovGPUEvent *event)
{
    return JovGPUEvent_isKey(event) ? event->scancode : 0;
}

uint32_t JovGPUEvent_getCodepoint(JovGPUEvent *event)
{
    if (!JovGPUEvent_isKey(event)) {
        return 0;
    }
    uint32_t code = event->code;
    if (code == 0 || !JovUni_isValidCodepoint(code) || JovUni_isPrivate(code)) {
        return 0;
    }
    return code;
}

/* ---- event queue ---- */

JovGPUEventQueue *JovGPUEventQueue_create(void)
{
    return JovGPUEventQueue_allocate();
}

JovGPUEvent *JovGPUEventQueue_newEvent(JovGPUEventQueue *queue)
{
    if (queue == nullptr) {
        return nullptr;
    }
    JovGPUEvent *event;
    {
        std::lock_guard<QueueLock> guard(queue->lock);
        event = takeSpare(queue);
    }
    if (event != nullptr) {
        /* A spare's objects went when it was disposed of; the rest of the
         * record is cleared here, as a new event comes. */
        std::memset(static_cast<void *>(event), 0, sizeof(JovGPUEvent));
    } else {
        event = JovGPUEvent_create();
    }
    if (event != nullptr) {
        event->serial = static_cast<uint32_t>(queue->serial.fetch_add(1) + 1);
    }
    return event;
}

namespace {

/* Puts the event in the ring with a reference the caller gives the queue;
 * false when memory runs out. */
bool enqueue(JovGPUEventQueue *queue, JovGPUEvent *event)
{
    std::lock_guard<QueueLock> guard(queue->lock);
    if (!reserveSlot(queue)) {
        return false;
    }
    queue->slots[(queue->head + queue->count) & (queue->capacity - 1)] = event;
    queue->count++;
    queue->peak = queue->count > queue->peak ? queue->count : queue->peak;
    return true;
}

} // namespace

int JovGPUEventQueue_push(JovGPUEventQueue *queue, JovGPUEvent *event)
{
    if (event == nullptr) {
        return 0;
    }
    if (queue == nullptr) {
        return -1;
    }
    /* The objects the event names already carry the event's own references;
     * the queue only needs one on the event itself. */
    if (JovGPUEvent_retain(event) == nullptr) {
        return -1;
    }
    if (enqueue(queue, event)) {
        return 0;
    }
    JovGPUEvent_release(event);
    return -1;
}

int JovGPUEventQueue_pushOwned(JovGPUEventQueue *queue, JovGPUEvent *event)
{
    if (event == nullptr) {
        return 0;
    }
    /* The caller's reference becomes the queue's: no count changes. */
    return queue != nullptr && enqueue(queue, event) ? 0 : -1;
}

JovGPUEvent *JovGPUEventQueue_pop(JovGPUEventQueue *queue)
{
    if (queue == nullptr) {
        return nullptr;
    }
    JovGPUEvent **drained = nullptr;
    JovGPUEvent **spares = nullptr;
    size_t spareCount = 0;
    JovGPUEvent *event = nullptr;
    {
        std::lock_guard<QueueLock> guard(queue->lock);
        if (queue->count == 0) {
            return nullptr;
        }
        event = queue->slots[queue->head];
        queue->head = (queue->head + 1) & (queue->capacity - 1);
        queue->count--;
        if (queue->count > kPrefetchDistance) {
            /* A later event's block: a burst's events have left the cache
             * by the time they are taken. The block starts before the
             * record (the object's header, the allocator's own) and the
             * release and the free touch those bytes too. */
            const char *later = reinterpret_cast<const char *>(
                queue->slots[(queue->head + kPrefetchDistance) & (queue->capacity - 1)]);
            __builtin_prefetch(later - 48, 1);
            __builtin_prefetch(later + 16, 1);
        }
        if (queue->count == 0) {
            queue->head = 0;
            /* A large ring goes once drained, unless the burst filled more
             * than a quarter of it. */
            if (queue->capacity > kKeptSlots && queue->peak <= queue->capacity / 4) {
                drained = queue->slots;
                queue->slots = nullptr;
                queue->capacity = 0;
                /* The spares kept for bursts that size go with it. */
                spares = queue->spares;
                spareCount = queue->spareCount;
                queue->spares = nullptr;
                queue->spareCount = queue->spareCapacity = 0;
            }
            queue->peak = 0;
        }
    }
    JovMem_free(drained);
    if (spares != nullptr) {
        releaseSpares(spares, spareCount);
    }
    return event;
}

uint64_t JovGPUEventQueue_getSize(JovGPUEventQueue *queue)
{
    if (queue == nullptr) {
        return 0;
    }
    std::lock_guard<QueueLock> guard(queue->lock);
    return queue->count;
}

int JovGPUEventQueue_disposeEvent(JovGPUEventQueue *queue, JovGPUEvent *event)
{
    if (event == nullptr) {
        return -1;
    }
    if (queue == nullptr) {
        JovLog_print(JOVLOG_DEBUG, kEventTag, "dispose of orphan event");
    } else if (JovClassObject_isunique(event)) {
        /* Nobody else can reach the event: its objects go now (outside the
         * lock, their release may run anything) and it waits for the
         * queue's next new event. */
        releaseEventObjects(event);
        bool kept;
        {
            std::lock_guard<QueueLock> guard(queue->lock);
            kept = keepSpare(queue, event);
        }
        if (kept) {
            return 0;
        }
    }
    JovGPUEvent_release(event);
    return 0;
}

/* ---- handler collections ---- */

JovGPUEventHandlerCollection *JovGPUEventHandlerCollection_new(void *owner)
{
    JovGPUEventHandlerCollection *collection = JovGPUEventHandlerCollection_allocate();
    if (collection == nullptr) {
        return nullptr;
    }
    if (owner != nullptr && JovClassObject_retain(owner) == nullptr) {
        JovGPUEventHandlerCollection_release(collection);
        return nullptr;
    }
    collection->owner = owner;
    return collection;
}

JovGPUEventHandler *JovGPUEventHandlerCollection_register(JovGPUEventHandlerCollection *collection,
                                                          JovGPUEventHandlerCallback callback,
                                                          void *data)
{
    if (collection == nullptr) {
        return nullptr;
    }
    /* The new handler's one reference is the collection's. */
    JovGPUEventHandler *handler = JovGPUEventHandler_allocate();
    if (handler == nullptr) {
        return nullptr;
    }
    handler->callback = callback;
    handler->data = data;
    handler->previous = collection->last;
    if (collection->last != nullptr) {
        collection->last->next = handler;
    } else {
        collection->first = handler;
    }
    collection->last = handler;
    return handler;
}

namespace {

JovGPUEventHandler *findHandler(JovGPUEventHandlerCollection *collection, JovGPUEventHandlerCallback callback,
                                void *data)
{
    if (collection == nullptr) {
        return nullptr;
    }
    for (JovGPUEventHandler *handler = collection->first; handler != nullptr; handler = handler->next) {
        if (!handler->removed && handler->callback == callback && handler->data == data) {
            return handler;
        }
    }
    return nullptr;
}

/* Unlinks a handler and drops the collection's reference on it. */
void unlinkHandler(JovGPUEventHandlerCollection *collection, JovGPUEventHandler *handler)
{
    if (handler->previous != nullptr) {
        handler->previous->next = handler->next;
    } else {
        collection->first = handler->next;
    }
    if (handler->next != nullptr) {
        handler->next->previous = handler->previous;
    } else {
        collection->last = handler->previous;
    }
    handler->next = handler->previous = nullptr;
    JovGPUEventHandler_release(handler);
}

/* Unlinks the handlers unregistered during processing. */
void purgeRemoved(JovGPUEventHandlerCollection *collection)
{
    collection->pendingRemovals = false;
    JovGPUEventHandler *handler = collection->first;
    while (handler != nullptr) {
        JovGPUEventHandler *next = handler->next;
        if (handler->removed) {
            unlinkHandler(collection, handler);
        }
        handler = next;
    }
}

} // namespace

int JovGPUEventHandlerCollection_unregister(JovGPUEventHandlerCollection *collection,
                                            JovGPUEventHandlerCallback callback, void *data)
{
    JovGPUEventHandler *handler = findHandler(collection, callback, data);
    if (handler == nullptr) {
        return -1;
    }
    if (collection->walking > 0) {
        /* A processing holds this handler or the one after it. */
        handler->removed = true;
        collection->pendingRemovals = true;
        return 0;
    }
    unlinkHandler(collection, handler);
    return 0;
}

JovGPUEventHandler *JovGPUEventHandlerCollection_find(JovGPUEventHandlerCollection *collection,
                                                      JovGPUEventHandlerCallback callback,
                                                      void *data)
{
    return findHandler(collection, callback, data);
}

int JovGPUEventHandlerCollection_isEmpty(JovGPUEventHandlerCollection *collection)
{
    if (collection == nullptr) {
        return 1;
    }
    for (JovGPUEventHandler *handler = collection->first; handler != nullptr; handler = handler->next) {
        if (!handler->removed) {
            return 0;
        }
    }
    return 1;
}

int JovGPUEventHandlerCollection_process(JovGPUEventHandlerCollection *collection,
                                         JovGPUEvent *event)
{
    if (collection == nullptr || event == nullptr) {
        return 0;
    }
    /* A handler may unregister any handler, or terminate the owner, which
     * then lets the collection go: the collection is held and its handlers
     * stay linked until the outermost processing ends. The owner is read
     * once, before anything runs; a handler registered meanwhile runs too. */
    if (JovGPUEventHandlerCollection_retain(collection) == nullptr) {
        return 0;
    }
    void *owner = collection->owner;
    collection->walking++;
    int result = 0;
    for (JovGPUEventHandler *handler = collection->first; handler != nullptr; handler = handler->next) {
        if (!handler->removed && handler->callback != nullptr && handler->callback(owner, event, handler->data) == 1) {
            result = 1;
            break;
        }
    }
    if (--collection->walking == 0 && collection->pendingRemovals) {
        purgeRemoved(collection);
    }
    JovGPUEventHandlerCollection_release(collection);
    return result;
}

void *JovGPUEventHandlerCollection_getOwner(JovGPUEventHandlerCollection *collection)
{
    return collection != nullptr ? collection->owner : nullptr;
}
