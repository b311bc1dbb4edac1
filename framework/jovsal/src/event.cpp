/*
 * event.cpp -- the event dispatcher, its providers and their handlers.
 * The dispatcher's providers live in an insertion-ordered hash map that
 * holds a reference to each; a step walks a snapshot of that order so that
 * step functions may change the registrations freely.
 */
#include "guard_internal.h"
#include "jovsal/event.h"

#include "jovsal/hashmap.h"
#include "jovsal/mem.h"

// Connects dispatchers, providers and handlers through counted references that run downwards and
// weak ones that run back up. The dispatcher's map holds its providers strongly, while a provider
// reaches its dispatcher, and a handler its provider, through a weak reference, so no cycle keeps
// them alive. JovEventDispatcher_step calls the step function of the registered providers;
// handlers are not run by it but through JovEventHandler_invoke or JovEventHandler_invokeWith.
// Creating an object links it upwards only: registering a provider and attaching a handler are
// separate calls. The data, object and handler fields go through small helpers that hold the
// owner's class mutex.
struct JovEventDispatcher {
    JovHashmap *providers; /* made on the first registration */
};

// The data, stepData and releaseData pointers are plain: nothing here retains or releases them.
// The object field is a counted reference, dropped in providerDestroy.
struct JovEventProvider {
    JovClassWeakReference *dispatcher;
    void *data;
    void *object;
    JovEventProviderStepFunc step;
    void *stepData;
    JovEventProviderReleaseFunc release;
    void *releaseData;
    // Made by the first attach. The handlers are the keys of this map, so the same handler cannot
    // be in it twice.
    JovHashmap *handlers;
};

// Here handler and object are both counted references and data is a plain pointer. The provider
// link is weak, so holding a handler does not keep its provider alive.
struct JovEventHandler {
    void *handler;
    void *data;
    void *object;
    JovClassWeakReference *provider;
    JovEventHandlerInvokeFunc invoke;
    void *invokeData;
    JovEventHandlerReleaseFunc release;
    void *releaseData;
};

namespace {

void dispatcherDestroy(void *object)
{
    auto *dispatcher = static_cast<JovEventDispatcher *>(object);
    // Still null if nothing was ever registered. Otherwise this gives up the dispatcher's hold on
    // the map and, with it, on the providers.
    JovHashmap_release(dispatcher->providers);
    dispatcher->providers = nullptr;
}

/* A dispatcher is never reused. */
void *dispatcherRecycle(void *)
{
    return nullptr;
}

void providerDestroy(void *object)
{
    auto *provider = static_cast<JovEventProvider *>(object);
    // The callback runs before the fields are dropped, so it can still read the provider's object,
    // data and dispatcher link.
    if (provider->release != nullptr) {
        provider->release(provider, provider->releaseData);
    }
    JovHashmap_release(provider->handlers);
    provider->handlers = nullptr;
    JovClassObject_release(provider->object);
    provider->object = nullptr;
    JovClassWeakReference_release(provider->dispatcher);
    provider->dispatcher = nullptr;
}

void handlerDestroy(void *object)
{
    auto *handler = static_cast<JovEventHandler *>(object);
    // Same order as in providerDestroy: the callback first, while the handler's references are
    // still in place.
    if (handler->release != nullptr) {
        handler->release(handler, handler->releaseData);
    }
    JovClassObject_release(handler->handler);
    handler->handler = nullptr;
    JovClassObject_release(handler->object);
    handler->object = nullptr;
    JovClassWeakReference_release(handler->provider);
    handler->provider = nullptr;
}

/* Reads a pointer field under the object's class mutex. */
void *lockedRead(void *owner, void **field)
{
    ClassLockGuard lock(owner);
    // A lock that could not be taken gives null, which the caller cannot tell from a stored null.
    return lock.held() ? *field : nullptr;
}

// Stores the bare pointer without taking a reference, so the caller keeps the value alive for as
// long as it may be read. On -1 the field is unchanged.
int lockedWrite(void *owner, void **field, void *value)
{
    ClassLockGuard lock(owner);
    if (!lock.held()) {
        return -1;
    }
    *field = value;
    return 0;
}

/* A retaining assignment under the class mutex. */
int lockedSetObject(void *owner, void **field, void *object)
{
    ClassLockGuard lock(owner);
    return lock.held() ? JovClassObject_set(field, object) : -1;
}

/* The object with a new reference, taken under the class mutex so that a
 * concurrent set cannot release it in between. */
void *lockedGetObject(void *owner, void **field)
{
    ClassLockGuard lock(owner);
    return lock.held() ? JovClassObject_retain(*field) : nullptr;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovEventDispatcher, "JovEventDispatcher", sizeof(JovEventDispatcher), nullptr,
                    dispatcherDestroy, dispatcherRecycle)
JOVSAL_CLASS_DEFINE(JovEventProvider, "JovEventProvider", sizeof(JovEventProvider), nullptr, providerDestroy,
                    nullptr)
JOVSAL_CLASS_DEFINE(JovEventHandler, "JovEventHandler", sizeof(JovEventHandler), nullptr, handlerDestroy,
                    nullptr)

/* ---- dispatcher ---- */

JovEventDispatcher *JovEventDispatcher_create(void)
{
    // No field is set here or by an init function, and registering tests providers against null,
    // so this relies on allocate giving zeroed fields.
    return JovEventDispatcher_allocate();
}

// Adds the provider under the key, or replaces the one already there. Null arguments and failures
// in the map give -1.
int JovEventDispatcher_register(JovEventDispatcher *dispatcher, const void *key, JovEventProvider *provider)
{
    if (dispatcher == nullptr || key == nullptr || provider == nullptr) {
        return -1;
    }
    if (dispatcher->providers == nullptr) {
        JovHashmap *map = JovHashmap_create();
        // The map is linked and typed before it is stored in the dispatcher. If any part of the
        // setup fails, providers stays null and the next registration starts afresh.
        if (map == nullptr || JovHashmap_link(map) != 0 ||
            JovHashmap_setType(map, JovEventProvider_prototype()) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        dispatcher->providers = map;
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(dispatcher->providers, key, 0, &inserted);
    if (entry == nullptr) {
        return -1;
    }
    /* The map retains the new provider and releases the one it replaces;
     * the entry keeps its place in the order. */
    if (JovHashmap_setValue(dispatcher->providers, entry, provider, 0) != 0) {
        // Only an entry made by this call is taken out again. When the key was there before,
        // inserted is 0 and its entry stays.
        if (inserted) {
            JovHashmap_remove(dispatcher->providers, entry);
        }
        return -1;
    }
    return 0;
}

int JovEventDispatcher_unregister(JovEventDispatcher *dispatcher, const void *key)
{
    if (dispatcher == nullptr || dispatcher->providers == nullptr) {
        return -1;
    }
    JovHashmapEntry *entry = JovHashmap_find(dispatcher->providers, key, 0);
    if (entry == nullptr) {
        return -1;
    }
    // This drops the map's reference, which may be the provider's last and so run providerDestroy.
    return JovHashmap_remove(dispatcher->providers, entry);
}

// The provider comes back with a reference of its own, which the caller must release, just as the
// step below releases what JovHashmap_valueObject gave it.
JovEventProvider *JovEventDispatcher_find(JovEventDispatcher *dispatcher, const void *key)
{
    if (dispatcher == nullptr || dispatcher->providers == nullptr) {
        return nullptr;
    }
    return static_cast<JovEventProvider *>(
        JovHashmap_valueObject(JovHashmap_find(dispatcher->providers, key, 0)));
}

namespace {

struct Registration {
    const void *key;
    JovEventProvider *provider; /* retained for the walk */
};

} // namespace

// Works in two passes: first it copies and retains the registrations, then it calls them. The
// results of the step functions are dropped, so 0 means the walk was done, not that each step
// succeeded.
int JovEventDispatcher_step(JovEventDispatcher *dispatcher, void *argument)
{
    if (dispatcher == nullptr) {
        return -1;
    }
    JovHashmap *map = dispatcher->providers;
    uint32_t count = map != nullptr ? JovHashmap_getSize(map) : 0;
    if (count == 0) {
        return 0;
    }
    /* Walk a snapshot of the registrations: a step function may unregister
     * any provider, which frees its map entry, so the walk never holds an
     * entry across a call. Each provider is kept alive by the snapshot. */
    Registration local[16];
    Registration *snapshot = local;
    // Up to 16 registrations fit on the stack; the 17th moves the whole snapshot to the heap. A
    // failed allocation returns before any provider has been retained, so there is nothing to
    // undo.
    if (count > 16) {
        snapshot = static_cast<Registration *>(JovMem_malloc(count * sizeof(Registration)));
        if (snapshot == nullptr) {
            return -1;
        }
    }
    uint32_t n = 0;
    // The bound on n keeps the writes within the space sized from count. Entries without a
    // provider are left out, so n can end up below count.
    for (JovHashmapEntry *entry = JovHashmap_getFirst(map); entry != nullptr && n < count;
         entry = JovHashmap_getNext(map, entry)) {
        auto *provider = static_cast<JovEventProvider *>(JovHashmap_valueObject(entry));
        if (provider != nullptr) {
            snapshot[n++] = Registration{JovHashmap_keyV(entry), provider};
        }
    }
    /* Hold the dispatcher too: a step function may drop the last outside
     * reference to it. */
    JovEventDispatcher_retain(dispatcher);
    for (uint32_t i = 0; i < n; ++i) {
        // Looks the key up again because an earlier step function may have changed the map. If A's
        // step puts C in place of B under B's key, the entry now holds C and not B, so neither
        // runs in this walk. Providers added under new keys wait for the next step, and one
        // registered under two keys is stepped twice.
        JovHashmapEntry *entry =
            dispatcher->providers != nullptr ? JovHashmap_find(dispatcher->providers, snapshot[i].key, 0) : nullptr;
        if (entry != nullptr && JovHashmap_valueV(entry) == snapshot[i].provider) {
            JovEventProvider_step(snapshot[i].provider, argument);
        }
        // Done for skipped providers too, since each snapshot slot holds a reference. It may be
        // the last one.
        JovEventProvider_release(snapshot[i].provider);
    }
    // Must come after the loop, which reads dispatcher->providers on every round; this release may
    // destroy the dispatcher.
    JovEventDispatcher_release(dispatcher);
    if (snapshot != local) {
        JovMem_free(snapshot);
    }
    return 0;
}

/* ---- provider ---- */

JovEventProvider *JovEventProvider_create(JovEventDispatcher *dispatcher)
{
    if (dispatcher == nullptr) {
        return nullptr;
    }
    JovEventProvider *provider = JovEventProvider_allocate();
    if (provider == nullptr) {
        return nullptr;
    }
    provider->dispatcher = JovClassWeakReference_create(dispatcher);
    if (provider->dispatcher == nullptr) {
        JovEventProvider_release(provider);
        return nullptr;
    }
    return provider;
}

// Turns the weak link into a real reference that the caller must release, or null once the
// dispatcher is gone.
JovEventDispatcher *JovEventProvider_getDispatcher(JovEventProvider *provider)
{
    if (provider == nullptr) {
        return nullptr;
    }
    return static_cast<JovEventDispatcher *>(JovClassWeakReference_get(provider->dispatcher));
}

int JovEventProvider_isMemberOf(JovEventProvider *provider, const void *key)
{
    JovEventDispatcher *dispatcher = JovEventProvider_getDispatcher(provider);
    if (dispatcher == nullptr) {
        return 0;
    }
    int member = 0;
    if (dispatcher->providers != nullptr) {
        JovHashmapEntry *entry = JovHashmap_find(dispatcher->providers, key, 0);
        // Finding the key is not enough: if another provider has taken it over, the answer is 0.
        member = entry != nullptr && JovHashmap_valueV(entry) == provider;
    }
    // Released only after the lookup, as the reference from getDispatcher is what keeps the map in
    // place.
    JovEventDispatcher_release(dispatcher);
    return member;
}

int JovEventProvider_setData(JovEventProvider *provider, void *data)
{
    return provider != nullptr ? lockedWrite(provider, &provider->data, data) : -1;
}

void *JovEventProvider_getData(JovEventProvider *provider)
{
    return provider != nullptr ? lockedRead(provider, &provider->data) : nullptr;
}

int JovEventProvider_setObject(JovEventProvider *provider, void *object)
{
    return provider != nullptr ? lockedSetObject(provider, &provider->object, object) : -1;
}

// The caller gets its own reference and must release it.
void *JovEventProvider_getObject(JovEventProvider *provider)
{
    return provider != nullptr ? lockedGetObject(provider, &provider->object) : nullptr;
}

int JovEventProvider_setStep(JovEventProvider *provider, JovEventProviderStepFunc step, void *data)
{
    if (provider == nullptr) {
        return -1;
    }
    provider->step = step;
    provider->stepData = data;
    return 0;
}

// Replaces an earlier callback without calling it; the one set last runs when the provider is
// destroyed.
int JovEventProvider_setRelease(JovEventProvider *provider, JovEventProviderReleaseFunc release, void *data)
{
    if (provider == nullptr) {
        return -1;
    }
    provider->release = release;
    provider->releaseData = data;
    return 0;
}

int JovEventProvider_step(JovEventProvider *provider, void *argument)
{
    if (provider == nullptr) {
        return -1;
    }
    // A provider without a step function counts as success, unlike a handler without an invoke
    // function, which gives -1.
    return provider->step != nullptr ? provider->step(provider, provider->stepData, argument) : 0;
}

int JovEventProvider_attach(JovEventProvider *provider, JovEventHandler *handler)
{
    if (provider == nullptr || handler == nullptr) {
        return -1;
    }
    if (provider->handlers == nullptr) {
        JovHashmap *map = JovHashmap_create();
        // The type is set for the keys, not the values as in the dispatcher's map, because the
        // handlers themselves are the keys.
        if (map == nullptr || JovHashmap_setKeyType(map, JovEventHandler_prototype()) != 0) {
            JovHashmap_release(map);
            return -1;
        }
        provider->handlers = map;
    }
    int inserted = 0;
    if (JovHashmap_put(provider->handlers, handler, 0, &inserted) == nullptr) {
        return -1;
    }
    // An existing key leaves inserted at 0, so attaching the same handler a second time gives -1
    // and changes nothing.
    return inserted ? 0 : -1;
}

/* ---- handler ---- */

JovEventHandler *JovEventHandler_create(JovEventProvider *provider)
{
    if (provider == nullptr) {
        return nullptr;
    }
    JovEventHandler *handler = JovEventHandler_allocate();
    if (handler == nullptr) {
        return nullptr;
    }
    handler->provider = JovClassWeakReference_create(provider);
    if (handler->provider == nullptr) {
        // The weak link is still null here, and no release callback has been set, so
        // handlerDestroy has no callback to run.
        JovEventHandler_release(handler);
        return nullptr;
    }
    return handler;
}

JovEventProvider *JovEventHandler_getProvider(JovEventHandler *handler)
{
    if (handler == nullptr) {
        return nullptr;
    }
    return static_cast<JovEventProvider *>(JovClassWeakReference_get(handler->provider));
}

JovEventDispatcher *JovEventHandler_getDispatcher(JovEventHandler *handler)
{
    JovEventProvider *provider = JovEventHandler_getProvider(handler);
    if (provider == nullptr) {
        return nullptr;
    }
    JovEventDispatcher *dispatcher = JovEventProvider_getDispatcher(provider);
    // The provider was needed only to reach the dispatcher, which has its own reference by now and
    // is the caller's to release.
    JovEventProvider_release(provider);
    return dispatcher;
}

int JovEventHandler_setInvoke(JovEventHandler *handler, JovEventHandlerInvokeFunc invoke, void *data)
{
    if (handler == nullptr) {
        return -1;
    }
    handler->invoke = invoke;
    handler->invokeData = data;
    return 0;
}

int JovEventHandler_setRelease(JovEventHandler *handler, JovEventHandlerReleaseFunc release, void *data)
{
    if (handler == nullptr) {
        return -1;
    }
    handler->release = release;
    handler->releaseData = data;
    return 0;
}

int JovEventHandler_setHandler(JovEventHandler *handler, void *object)
{
    return handler != nullptr ? lockedSetObject(handler, &handler->handler, object) : -1;
}

void *JovEventHandler_getHandler(JovEventHandler *handler)
{
    return handler != nullptr ? lockedGetObject(handler, &handler->handler) : nullptr;
}

int JovEventHandler_setData(JovEventHandler *handler, void *data)
{
    return handler != nullptr ? lockedWrite(handler, &handler->data, data) : -1;
}

void *JovEventHandler_getData(JovEventHandler *handler)
{
    return handler != nullptr ? lockedRead(handler, &handler->data) : nullptr;
}

int JovEventHandler_setObject(JovEventHandler *handler, void *object)
{
    return handler != nullptr ? lockedSetObject(handler, &handler->object, object) : -1;
}

void *JovEventHandler_getObject(JovEventHandler *handler)
{
    return handler != nullptr ? lockedGetObject(handler, &handler->object) : nullptr;
}

// Passes the data stored by setInvoke ahead of the two arguments. The callback's result is
// returned as it is, so a callback that returns -1 looks the same as a missing one.
int JovEventHandler_invoke(JovEventHandler *handler, void *a, void *b)
{
    if (handler == nullptr || handler->invoke == nullptr) {
        return -1;
    }
    return handler->invoke(handler, handler->invokeData, a, b);
}

// Calls the same function, but x takes the place of the stored invokeData for this one call.
int JovEventHandler_invokeWith(JovEventHandler *handler, void *x, void *y, void *z)
{
    if (handler == nullptr || handler->invoke == nullptr) {
        return -1;
    }
    return handler->invoke(handler, x, y, z);
}
