/*
 * object.cpp -- the class system: the process-wide class database with its
 * id chunks, prototypes, the object lifecycle behind the hidden header, and
 * weak references. The atomic counter functions live in atomic.cpp, the
 * thread-layer classes in mpsync.cpp.
 */
#include "guard_internal.h"
#include "jovsal/log.h"
#include "jovsal/object.h"
#include "jovsal/mem.h"
#include "jovsal/text.h"

#include <atomic>
#include <new>
#include <string.h>

namespace {

const char *const LogTag = "jovsal::object";

struct Listener {
    JovClassListenerCallback callback;
    Listener *next;
};

struct ClassDatabase;

} // namespace

struct JovClassPrototype {
    char *name;
    ClassDatabase *database;
    uint32_t classId;
    uint32_t instanceSize;
    std::atomic<int32_t> refcount;
    int32_t debug;
    JovClassInit init;
    JovClassDestroy destroy;
    JovClassRecycle recycle;
    Listener *listeners;      /* under the class mutex */
    JovsalMutex *mutex;
};

struct JovClassWeakReference {
    /* All three under the JovClassWeakReference class mutex. */
    void *target;
    int32_t dying;
    JovsalThreadId destroyingThread;
};

namespace {

/* ---- the hidden header ---- */

enum : uint32_t { FlagHasPrototype = 2, FlagDying = 4 };

/* Sits directly in front of the instance and keeps it on the allocator's
 * 16-byte alignment. The first word is padding: no class has a super part. */
struct alignas(16) ObjectHeader {
    void *reserved;
    JovClassWeakReference *weak; /* under the object's class mutex; holds one reference */
    JovClassPrototype *prototype;
    std::atomic<int32_t> count;
    std::atomic<uint32_t> flags;
};
static_assert(sizeof(ObjectHeader) == 32, "header must keep instances 16-byte aligned");

ObjectHeader *headerOf(void *object)
{
    return reinterpret_cast<ObjectHeader *>(static_cast<unsigned char *>(object) - sizeof(ObjectHeader));
}

void *instanceOf(ObjectHeader *header)
{
    return reinterpret_cast<unsigned char *>(header) + sizeof(ObjectHeader);
}

/* The object's own prototype, null without the has-prototype flag. */
JovClassPrototype *prototypeOf(ObjectHeader *header)
{
    if ((header->flags.load(std::memory_order_relaxed) & FlagHasPrototype) == 0) {
        return nullptr;
    }
    return header->prototype;
}

/* Zeroes a fresh object block. Most objects are a header and a few words:
 * those get overlapping 16-byte stores inline instead of a call into the C
 * library's memset. `size` is at least the header's 32 bytes. */
void zeroBlock(void *block, size_t size)
{
    auto *bytes = static_cast<unsigned char *>(block);
    if (size > 64) {
        memset(bytes, 0, size);
        return;
    }
    const unsigned char zero[16] = {};
    memcpy(bytes, zero, 16);
    memcpy(bytes + 16, zero, 16);
    memcpy(bytes + size - 16, zero, 16);
    if (size > 48) {
        memcpy(bytes + 32, zero, 16);
    }
}

/* ---- the class database ---- */

const int32_t ChunkCapacity = 32;

struct Chunk {
    Chunk *older;
    std::atomic<Chunk *> newer;
    int32_t firstId;
    int32_t capacity;
    std::atomic<int32_t> used;
    std::atomic<JovClassPrototype *> *slots;
};

/* One per process, static. Id look-ups read the chunks without the mutex:
 * chunks are never moved or removed while the database is in use, and a slot
 * is filled before the used count that makes it visible is raised. */
struct ClassDatabase {
    JovsalMutex *mutex = nullptr;
    void (*release)(ClassDatabase *database) = nullptr;
    std::atomic<Chunk *> oldest{nullptr};
    Chunk *newest = nullptr;
    std::atomic<int32_t> uses{0};
    std::atomic<int32_t> classCount{0};
};

/* Initialised at compile time: classes registered by static constructors of
 * other files, before this file's own turn, must not be wiped by it. */
constinit ClassDatabase classDatabase;
JovsalOnce databaseOnce = JOVSAL_ONCE_INIT;
std::atomic<JovClassPrototype *> basePrototype{nullptr};
std::atomic<JovClassPrototype *> weakPrototype{nullptr};

/* Takes a use when the database still has one; false when it is unusable. */
bool useDatabase(ClassDatabase *database)
{
    int32_t uses = database->uses.load(std::memory_order_relaxed);
    while (uses > 0) {
        if (database->uses.compare_exchange_weak(uses, uses + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

/* Gives back a use; the last one frees the chunks and the mutex. */
void unuseDatabase(ClassDatabase *database)
{
    if (database->uses.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    Chunk *chunk = database->oldest.exchange(nullptr, std::memory_order_acquire);
    while (chunk != nullptr) {
        Chunk *next = chunk->newer.load(std::memory_order_relaxed);
        JovMem_free(chunk->slots);
        JovMem_free(chunk);
        chunk = next;
    }
    database->newest = nullptr;
    Jovsal_mutexRelease(database->mutex);
    database->mutex = nullptr;
    if (database->release != nullptr) {
        database->release(database);
    }
}

Chunk *newChunk(int32_t firstId)
{
    auto *chunk = static_cast<Chunk *>(JovMem_calloc(1, sizeof(Chunk)));
    if (chunk == nullptr) {
        return nullptr;
    }
    chunk->slots = static_cast<std::atomic<JovClassPrototype *> *>(
        JovMem_calloc(ChunkCapacity, sizeof(std::atomic<JovClassPrototype *>)));
    if (chunk->slots == nullptr) {
        JovMem_free(chunk);
        return nullptr;
    }
    chunk->firstId = firstId;
    chunk->capacity = ChunkCapacity;
    return chunk;
}

/* Gives a database use back when the scope ends; held() is false when the
 * database had no use left to take. */
class DatabaseUse {
public:
    explicit DatabaseUse(ClassDatabase *database) : database_(database), held_(useDatabase(database)) {}
    ~DatabaseUse()
    {
        if (held_) {
            unuseDatabase(database_);
        }
    }
    DatabaseUse(const DatabaseUse &) = delete;
    DatabaseUse &operator=(const DatabaseUse &) = delete;

    bool held() const { return held_; }

private:
    ClassDatabase *database_;
    bool held_;
};

/* The chunk with a free slot for the next id, chaining a new one when the
 * newest is full; null without memory. The caller holds the database mutex. */
Chunk *chunkWithRoom(ClassDatabase *database)
{
    JOV_ASSERT(jovsal_mutexHeld(database->mutex));
    if (database->newest == nullptr) {
        Chunk *first = newChunk(0);
        if (first != nullptr) {
            database->newest = first;
            database->oldest.store(first, std::memory_order_release);
        }
    } else if (database->newest->used.load(std::memory_order_relaxed) >= database->newest->capacity) {
        Chunk *previous = database->newest;
        Chunk *next = newChunk(previous->firstId + previous->capacity);
        if (next != nullptr) {
            next->older = previous;
            previous->newer.store(next, std::memory_order_release);
            database->newest = next;
        }
    }
    Chunk *chunk = database->newest;
    return chunk != nullptr && chunk->used.load(std::memory_order_relaxed) < chunk->capacity ? chunk
                                                                                            : nullptr;
}

/* Adds a prototype (null: an empty slot) and returns its id, or -1. */
int32_t databaseAdd(ClassDatabase *database, JovClassPrototype *prototype)
{
    DatabaseUse use(database);
    if (!use.held()) {
        return -1;
    }
    /* Declared after the use: the mutex goes before the last use may free it. */
    MutexGuard lock(database->mutex);
    if (!lock.held()) {
        return -1;
    }
    Chunk *chunk = chunkWithRoom(database);
    if (chunk == nullptr) {
        return -1;
    }
    JovClassPrototype *stored = JovClassPrototype_retain(prototype);
    int32_t slot = chunk->used.load(std::memory_order_relaxed);
    chunk->slots[slot].store(stored, std::memory_order_relaxed);
    chunk->used.store(slot + 1, std::memory_order_release);
    database->classCount.fetch_add(1, std::memory_order_relaxed);
    return chunk->firstId + slot;
}

/* A prototype with one reference, not yet in the database; null without
 * memory, with everything it had made freed. */
JovClassPrototype *newPrototype(const char *name, uint32_t instanceSize, JovClassInit init,
                                JovClassDestroy destroy, JovClassRecycle recycle)
{
    auto *prototype = static_cast<JovClassPrototype *>(JovMem_calloc(1, sizeof(JovClassPrototype)));
    if (prototype == nullptr) {
        return nullptr;
    }
    new (&prototype->refcount) std::atomic<int32_t>(0);
    prototype->instanceSize = instanceSize;
    prototype->init = init;
    prototype->destroy = destroy;
    prototype->recycle = recycle;
    bool named = name == nullptr || name[0] == '\0' || (prototype->name = JovMem_strdup(name)) != nullptr;
    if (named) {
        prototype->mutex = Jovsal_mutexCreate();
    }
    if (prototype->mutex == nullptr) {
        JovMem_free(prototype->name);
        JovMem_free(prototype);
        return nullptr;
    }
    prototype->refcount.store(1, std::memory_order_relaxed);
    return prototype;
}

JovClassPrototype *registerClass(const char *name, uint32_t instanceSize, JovClassInit init,
                                 JovClassDestroy destroy, JovClassRecycle recycle)
{
    ClassDatabase *database = &classDatabase;
    DatabaseUse use(database);
    if (!use.held()) {
        return nullptr;
    }
    JovClassPrototype *prototype = newPrototype(name, instanceSize, init, destroy, recycle);
    if (prototype == nullptr) {
        return nullptr;
    }
    int32_t id = databaseAdd(database, prototype);
    if (id < 0) {
        JovClassPrototype_release(prototype); /* frees it, dropping no database use */
        return nullptr;
    }
    prototype->database = useDatabase(database) ? database : nullptr;
    prototype->classId = static_cast<uint32_t>(id);
    JovClassPrototype_release(prototype); /* the database's reference remains */
    return prototype;
}

void *weakReferenceInit(void *object)
{
    auto *weak = static_cast<JovClassWeakReference *>(object);
    weak->target = nullptr;
    weak->dying = 0;
    return object;
}

void weakReferenceDestroy(void *) {}

/* Starts the database once per process. The database is never taken down at
 * exit: objects and other threads may still reach it then. */
int startDatabase(void)
{
    ClassDatabase *database = &classDatabase;
    database->uses.store(0, std::memory_order_relaxed);
    database->classCount.store(0, std::memory_order_relaxed);
    database->mutex = Jovsal_mutexCreate();
    if (database->mutex == nullptr) {
        JovLog_print(JOVLOG_WARNING, LogTag, "initialization of class database failed");
        return -1;
    }
    database->uses.store(1, std::memory_order_release);
    if (databaseAdd(database, nullptr) != 0) {
        JovLog_print(JOVLOG_WARNING, LogTag, "invalid class id for nil");
    }
    basePrototype.store(registerClass("JovClassBase", 0, nullptr, nullptr, nullptr),
                        std::memory_order_release);
    weakPrototype.store(registerClass("JovClassWeakReference", sizeof(JovClassWeakReference),
                                      weakReferenceInit, weakReferenceDestroy, nullptr),
                        std::memory_order_release);
    return 0;
}

void ensureDatabase()
{
    Jovsal_runOnce(&databaseOnce, startDatabase);
}

JovClassPrototype *weakClass()
{
    ensureDatabase();
    return weakPrototype.load(std::memory_order_acquire);
}

/* The mutex that guards every weak reference's state. */
JovsalMutex *weakMutex()
{
    JovClassPrototype *prototype = weakClass();
    return prototype != nullptr ? prototype->mutex : nullptr;
}

void traceListener(JovClassPrototype *prototype, int event, void *object, int32_t count)
{
    const char *name = prototype == nullptr ? "<ref>" : (prototype->name ? prototype->name : "");
    switch (event) {
    case JOVCLASS_EVENT_ALLOCATE:
        JovLog_print(JOVLOG_INFO, LogTag, "-> allocate %s::%p", name, object);
        break;
    case JOVCLASS_EVENT_DESTROY:
        JovLog_print(JOVLOG_INFO, LogTag, "-> destroy %s::%p", name, object);
        break;
    case JOVCLASS_EVENT_RETAIN:
        JovLog_print(JOVLOG_INFO, LogTag, "-> retain %s::%p (%d)", name, object, count);
        break;
    case JOVCLASS_EVENT_RELEASE:
        JovLog_print(JOVLOG_INFO, LogTag, "-> release %s::%p (%d)", name, object, count);
        break;
    case JOVCLASS_EVENT_RECYCLE:
        JovLog_print(JOVLOG_INFO, LogTag, "-> recycle %s::%p", name, object);
        break;
    case JOVCLASS_EVENT_NORECYCLE:
        JovLog_print(JOVLOG_INFO, LogTag, "-> norecycle %s::%p", name, object);
        break;
    default:
        break;
    }
}

} // namespace

/* ---- registration and prototypes ---- */

JovClassPrototype *JovClass_register(const char *name, uint32_t instanceSize, JovClassInit init,
                                     JovClassDestroy destroy, JovClassRecycle recycle)
{
    ensureDatabase();
    return registerClass(name, instanceSize, init, destroy, recycle);
}

JovClassPrototype *JovClass_getPrototypeFromId(int32_t id)
{
    ensureDatabase();
    if (id <= 0) {
        return nullptr;
    }
    ClassDatabase *database = &classDatabase;
    if (!useDatabase(database)) {
        return nullptr;
    }
    JovClassPrototype *found = nullptr;
    int32_t base = 0;
    for (Chunk *chunk = database->oldest.load(std::memory_order_acquire); chunk != nullptr;
         chunk = chunk->newer.load(std::memory_order_acquire)) {
        if (id < base + chunk->used.load(std::memory_order_acquire)) {
            found = chunk->slots[id - base].load(std::memory_order_relaxed);
            break;
        }
        base += chunk->capacity;
    }
    unuseDatabase(database);
    return found;
}

JovClassPrototype *JovClassPrototype_retain(JovClassPrototype *prototype)
{
    if (prototype == nullptr) {
        return nullptr;
    }
    int32_t count = prototype->refcount.load(std::memory_order_relaxed);
    while (count > 0) {
        if (prototype->refcount.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) {
            return prototype;
        }
    }
    return nullptr;
}

int32_t JovClassPrototype_release(JovClassPrototype *prototype)
{
    if (prototype == nullptr) {
        return 0;
    }
    int32_t remaining = prototype->refcount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining != 0) {
        return remaining;
    }
    ClassDatabase *database = prototype->database;
    JovMem_free(prototype->name);
    for (Listener *node = prototype->listeners; node != nullptr;) {
        Listener *next = node->next;
        JovMem_free(node);
        node = next;
    }
    Jovsal_mutexRelease(prototype->mutex);
    JovMem_free(prototype);
    if (database != nullptr) {
        unuseDatabase(database);
    }
    return 0;
}

int JovClassPrototype_listen(JovClassPrototype *prototype, JovClassListenerCallback callback)
{
    if (prototype == nullptr) {
        return -1;
    }
    auto *node = static_cast<Listener *>(JovMem_malloc(sizeof(Listener)));
    if (node == nullptr) {
        return -1;
    }
    node->callback = callback;
    MutexGuard lock(prototype->mutex);
    if (!lock.held()) {
        JovMem_free(node);
        return -1;
    }
    node->next = prototype->listeners;
    prototype->listeners = node;
    return 0;
}

int JovClassPrototype_debug(JovClassPrototype *prototype)
{
    return JovClassPrototype_listen(prototype, traceListener);
}

const char *JovClassPrototype_getName(JovClassPrototype *prototype)
{
    return prototype != nullptr ? prototype->name : nullptr;
}

uint32_t JovClassPrototype_getClassId(JovClassPrototype *prototype)
{
    return prototype != nullptr ? prototype->classId : 0;
}

/* ---- objects ---- */

void *JovClassObject_createas(JovClassPrototype *prototype, size_t extra)
{
    if (prototype == nullptr) {
        /* The base prototype is published complete (release store), so once
         * it is seen the database's start need not be asked again. */
        prototype = basePrototype.load(std::memory_order_acquire);
        if (prototype == nullptr) {
            ensureDatabase();
            prototype = basePrototype.load(std::memory_order_acquire);
            if (prototype == nullptr) {
                return nullptr;
            }
        }
    }
    size_t total;
    if (__builtin_add_overflow(sizeof(ObjectHeader) + prototype->instanceSize, extra, &total)) {
        return nullptr;
    }
    /* Zeroed: instances never show stale heap bytes, whatever init does.
     * malloc and memset rather than calloc, which skips the allocator's
     * per-thread cache and takes the arena lock. */
    auto *header = static_cast<ObjectHeader *>(JovMem_malloc(total));
    if (header == nullptr) {
        return nullptr;
    }
    zeroBlock(header, total);
    header->weak = nullptr;
    header->prototype = prototype;
    new (&header->count) std::atomic<int32_t>(1);
    new (&header->flags) std::atomic<uint32_t>(FlagHasPrototype);
    void *object = instanceOf(header);
    if (prototype->init != nullptr && prototype->init(object) == nullptr) {
        JovMem_free(header);
        return nullptr;
    }
    return object;
}

void *JovClassObject_retain(void *object)
{
    if (object != nullptr) {
        headerOf(object)->count.fetch_add(1, std::memory_order_relaxed);
    }
    return object;
}

void *JovClassObject_retainas(void *object, JovClassPrototype *)
{
    return JovClassObject_retain(object);
}

namespace {

/* The count reached zero: marks the object dying, runs its destroy hook and
 * frees it. Kept out of line so that a release that leaves references takes
 * no stack frame. */
[[gnu::noinline]] int32_t destroyObject(void *object, ObjectHeader *header, JovClassPrototype *own,
                                        JovClassPrototype *prototype)
{
    /* Only the destroying thread can get here again (through a reference
     * handed out inside the destroy hook), so a plain store marks it. */
    uint32_t flags = header->flags.load(std::memory_order_relaxed);
    if (flags & FlagDying) {
        /* Released again while being destroyed: nothing further. */
        return 0;
    }
    header->flags.store(flags | FlagDying, std::memory_order_relaxed);
    JovClassWeakReference *weak = header->weak;

    if (weak != nullptr) {
        MutexGuard lock(weakMutex());
        if (lock.held() && !weak->dying) {
            weak->dying = 1;
            weak->destroyingThread = Jovsal_threadId();
        }
    }

    JovClassDestroy destroy = prototype != nullptr ? prototype->destroy : own->destroy;
    if (destroy != nullptr) {
        destroy(object);
    }
    /* The weak reference lets go of the target before its block goes, so no
     * get can ever reach a freed header. */
    if (weak != nullptr) {
        JovClassWeakReference_clear(weak);
    }
    JovMem_free(header);
    if (weak != nullptr) {
        JovClassObject_releaseas(weak, weakClass());
    }
    return 0;
}

/*
 * Every release is one atomic decrement (none for the last reference of an
 * object without a weak reference: no other thread can reach its count);
 * no lock is taken, so objects of one class are released in parallel
 * without meeting. The thread that takes the count to zero marks the object
 * dying and destroys it. A weak reference can only take a reference while
 * the count is above zero (compare-and-swap), so it never revives an object
 * whose count reached zero. A release of a dying
 * object (a reference handed out inside its destroy hook) finds the dying
 * flag when the count reaches zero again and does nothing further.
 */
inline int32_t releaseObject(void *object, JovClassPrototype *prototype)
{
    if (object == nullptr) {
        return 0;
    }
    ObjectHeader *header = headerOf(object);
    JovClassPrototype *own = prototypeOf(header);
    if (own == nullptr || own->mutex == nullptr) {
        return 0;
    }
    int32_t remaining;
    if (header->count.load(std::memory_order_acquire) == 1 && header->weak == nullptr) {
        /* The only reference, and no weak one that could take another:
         * nobody else can reach the count, so no atomic update is needed
         * (the acquiring load orders every earlier release before it). */
        header->count.store(0, std::memory_order_relaxed);
        remaining = 0;
    } else {
        remaining = header->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    if (remaining > 0) {
        return remaining;
    }
    if (remaining < 0) {
        /* Released more often than retained while dying: keep it at zero. */
        header->count.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    return destroyObject(object, header, own, prototype);
}

} // namespace

int32_t JovClassObject_release(void *object)
{
    return releaseObject(object, nullptr);
}

int32_t JovClassObject_releaseas(void *object, JovClassPrototype *prototype)
{
    return releaseObject(object, prototype);
}

void *JovClassObject_recycle(void *object)
{
    return JovClassObject_recycleas(object, nullptr);
}

void *JovClassObject_recycleas(void *object, JovClassPrototype *prototype)
{
    if (object == nullptr) {
        return nullptr;
    }
    ObjectHeader *header = headerOf(object);
    if (header->count.load(std::memory_order_acquire) != 1) {
        return nullptr;
    }
    if (prototype == nullptr) {
        prototype = prototypeOf(header);
    }
    if (prototype == nullptr || prototype->recycle == nullptr) {
        return nullptr;
    }
    return prototype->recycle(object);
}

int JovClassObject_isshared(void *object)
{
    if (object == nullptr) {
        return 0;
    }
    return headerOf(object)->count.load(std::memory_order_relaxed) > 1 ? 1 : 0;
}

int JovClassObject_issharedas(void *object, JovClassPrototype *)
{
    return JovClassObject_isshared(object);
}

/* The weak slot is read without the class mutex, as the last release does:
 * a weak reference is only made by a holder of a reference, and the caller
 * holds the only one. */
int JovClassObject_isunique(void *object)
{
    if (object == nullptr) {
        return 0;
    }
    ObjectHeader *header = headerOf(object);
    return header->count.load(std::memory_order_acquire) == 1 && header->weak == nullptr ? 1 : 0;
}

int JovClassObject_isinstanceof(void *object, JovClassPrototype *prototype)
{
    if (object == nullptr || prototype == nullptr) {
        return 0;
    }
    JovClassPrototype *own = prototypeOf(headerOf(object));
    if (own == nullptr) {
        return 0;
    }
    return (own == prototype || own->classId == prototype->classId) ? 1 : 0;
}

JovClassPrototype *JovClassObject_getPrototype(void *object)
{
    return object != nullptr ? prototypeOf(headerOf(object)) : nullptr;
}

uint32_t JovClassObject_getClassId(void *object)
{
    JovClassPrototype *prototype = JovClassObject_getPrototype(object);
    return prototype != nullptr ? prototype->classId : 0;
}

/* No class registered through this library has a super part. */
void *JovClassObject_super(void *)
{
    return nullptr;
}

void *JovClassObject_superas(void *object)
{
    return JovClassObject_super(object);
}

int32_t JovClassObject_refcount(void *object)
{
    if (object == nullptr) {
        return 0;
    }
    int32_t count = headerOf(object)->count.load(std::memory_order_relaxed);
    return count < 0 ? 0 : count;
}

int JovClassObject_lock(void *object)
{
    JovClassPrototype *prototype = JovClassObject_getPrototype(object);
    if (prototype == nullptr || prototype->mutex == nullptr) {
        return -1;
    }
    return Jovsal_mutexLock(prototype->mutex);
}

int JovClassObject_unlock(void *object)
{
    JovClassPrototype *prototype = JovClassObject_getPrototype(object);
    if (prototype == nullptr || prototype->mutex == nullptr) {
        return -1;
    }
    return Jovsal_mutexUnlock(prototype->mutex);
}

int JovClassObject_set(void *slot, void *object)
{
    if (slot == nullptr) {
        return -1;
    }
    void **field = static_cast<void **>(slot);
    JovClassObject_retain(object);
    void *old = *field;
    *field = object;
    JovClassObject_release(old);
    return 0;
}

/* ---- weak references ---- */

namespace {

enum class WeakLookup { Fetch, Create };

/* The object's weak reference with a new reference; made on request. */
JovClassWeakReference *lookupWeak(void *object, WeakLookup mode)
{
    if (object == nullptr) {
        return nullptr;
    }
    ObjectHeader *header = headerOf(object);
    JovClassPrototype *own = prototypeOf(header);
    if (own == nullptr) {
        return nullptr;
    }
    JovClassWeakReference *weak;
    {
        MutexGuard lock(own->mutex);
        if (!lock.held()) {
            return nullptr;
        }
        weak = header->weak;
        JovClassObject_retain(weak);
    }
    if (weak != nullptr || mode == WeakLookup::Fetch) {
        return weak;
    }

    auto *made = static_cast<JovClassWeakReference *>(JovClassObject_createas(weakClass(), 0));
    if (made == nullptr) {
        return nullptr;
    }
    made->target = object;
    made->dying = 0;
    {
        MutexGuard lock(own->mutex);
        if (lock.held() && header->weak == nullptr) {
            header->weak = made;
            JovClassObject_retain(made); /* the header's reference */
            return made;
        }
        /* Another thread attached one first: everybody shares the winner. */
        weak = lock.held() ? static_cast<JovClassWeakReference *>(JovClassObject_retain(header->weak))
                           : nullptr;
    }
    JovClassObject_releaseas(made, weakClass());
    return weak;
}

} // namespace

JovClassWeakReference *JovClassWeakReference_create(void *object)
{
    return lookupWeak(object, WeakLookup::Create);
}

JovClassWeakReference *JovClassWeakReference_fetch(void *object)
{
    return lookupWeak(object, WeakLookup::Fetch);
}

/*
 * A live target gets a new reference only while its count is above zero, so
 * an object whose count just reached zero is never taken back by another
 * thread. Inside a destroy hook the destroying thread itself gets the dying
 * object (count 1); its release then finds the dying flag and does nothing.
 */
void *JovClassWeakReference_get(JovClassWeakReference *weak)
{
    if (weak == nullptr) {
        return nullptr;
    }
    MutexGuard lock(weakMutex());
    if (!lock.held()) {
        return nullptr;
    }
    void *target = weak->target;
    if (target != nullptr) {
        ObjectHeader *header = headerOf(target);
        bool taken = false;
        if (weak->dying) {
            if (Jovsal_threadMatch(weak->destroyingThread)) {
                header->count.fetch_add(1, std::memory_order_relaxed);
                taken = true;
            }
        } else if ((header->flags.load(std::memory_order_relaxed) & FlagDying) == 0) {
            int32_t count = header->count.load(std::memory_order_relaxed);
            while (count > 0 && !taken) {
                taken = header->count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed);
            }
        }
        if (!taken) {
            target = nullptr;
        }
    }
    return target;
}

int JovClassWeakReference_clear(JovClassWeakReference *weak)
{
    if (weak == nullptr) {
        return -1;
    }
    JovClassPrototype *own = prototypeOf(headerOf(weak));
    if (own == nullptr) {
        return -1;
    }
    MutexGuard lock(own->mutex);
    if (!lock.held()) {
        return -1;
    }
    weak->target = nullptr;
    weak->dying = 0;
    return 0;
}

int32_t JovClassWeakReference_terminate(void *object)
{
    JovClassWeakReference *weak = lookupWeak(object, WeakLookup::Fetch);
    if (weak == nullptr) {
        return 0;
    }
    JovClassWeakReference_clear(weak);
    return JovClassObject_releaseas(weak, weakClass());
}

/* ---- the built-in families ---- */

JovClassPrototype *JovClassBase_prototype(void)
{
    return basePrototype.load(std::memory_order_acquire);
}

void *JovClassBase_allocate(void)
{
    ensureDatabase();
    JovClassPrototype *prototype = JovClassBase_prototype();
    return prototype != nullptr ? JovClassObject_createas(prototype, 0) : nullptr;
}

void *JovClassBase_retain(void *object)
{
    return JovClassObject_retainas(object, JovClassBase_prototype());
}

int32_t JovClassBase_release(void *object)
{
    return JovClassObject_releaseas(object, JovClassBase_prototype());
}

void *JovClassBase_recycle(void *object)
{
    return JovClassObject_recycleas(object, JovClassBase_prototype());
}

int JovClassBase_isshared(void *object)
{
    return JovClassObject_issharedas(object, JovClassBase_prototype());
}

JovClassPrototype *JovClassWeakReference_prototype(void)
{
    return weakPrototype.load(std::memory_order_acquire);
}

JovClassWeakReference *JovClassWeakReference_allocate(void)
{
    JovClassPrototype *prototype = weakClass();
    return prototype != nullptr
               ? static_cast<JovClassWeakReference *>(JovClassObject_createas(prototype, 0))
               : nullptr;
}

JovClassWeakReference *JovClassWeakReference_retain(JovClassWeakReference *weak)
{
    return static_cast<JovClassWeakReference *>(
        JovClassObject_retainas(weak, JovClassWeakReference_prototype()));
}

int32_t JovClassWeakReference_release(JovClassWeakReference *weak)
{
    return JovClassObject_releaseas(weak, JovClassWeakReference_prototype());
}

JovClassWeakReference *JovClassWeakReference_recycle(JovClassWeakReference *weak)
{
    return static_cast<JovClassWeakReference *>(
        JovClassObject_recycleas(weak, JovClassWeakReference_prototype()));
}

int JovClassWeakReference_isshared(JovClassWeakReference *weak)
{
    return JovClassObject_issharedas(weak, JovClassWeakReference_prototype());
}
