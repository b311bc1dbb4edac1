/*
 * hashmap.cpp -- JovHashmap: chained buckets (a power of two, 16 at first,
 * doubled when the entries pass three quarters of the buckets), one
 * allocation per entry holding its key and value inline and the key's bytes
 * after them. Byte keys hash with 32-bit FNV-1a, pointer and object keys by
 * a mix of their address. Shadowed entries of one key stay adjacent in their
 * chain, newest first, also across growth. Every entry also sits in a list
 * in creation order: walks without an order list, growth and reset follow
 * it, so they visit memory about in the order it was allocated instead of
 * jumping to wherever the hash put each entry. Each bucket keeps its first
 * two entries and their key addresses, so a pointer-key look-up whose entry
 * is one of them reads the bucket array only: a look-up that had to load the
 * head entry to reach the next one waited for two cache misses in a row, and
 * with large maps that chase cost more than all the rest of the look-up.
 */
#include "guard_internal.h"
#include "value_internal.h"

#include "jovsal/hashmap.h"
#include "jovsal/list.h"
#include "jovsal/mem.h"
#include "jovsal/thread.h"

#include <string.h>

/* What a chain walk reads comes first, so a look-up touches one cache line. */
struct JovHashmapEntry {
    JovHashmapEntry *next;
    uint32_t hash;
    bool hasValue;
    bool shadows;   /* inserted over an older entry of its key */
    JovValue key;   /* bytes live after the entry (a static borrow of them) */
    JovValue value; /* nil until the first set */
    void *clientData;
    JovHashmap *owner;
    JovListNode *orderNode;
    JovHashmapEntry *older; /* creation-order neighbours */
    JovHashmapEntry *newer;
};

/* A chain head with its key's address beside it: a pointer-key look-up that
 * hits the head answers from the bucket array alone. */
struct JovHashmapBucket {
    JovHashmapEntry *head;
    const void *headKey; /* the head's key pointer (pointer and object keys) */
};

/* The second entry of a chain and its key's address, in an array beside the
 * buckets kept only while every key is a pointer key (text-key maps do not
 * pay for it). `entry` is `head->next`, or staleSecond() after a removal
 * made the head's successor unknown without reading it (the look-up then
 * walks from the head); pushHead() and recache() make it exact again. */
struct JovHashmapSecond {
    JovHashmapEntry *entry;
    const void *key;
};

struct JovHashmap {
    JovsalMutex mutex;
    JovHashmapBucket *buckets;
    JovHashmapSecond *seconds; /* null once a key is not a pointer key */
    uint32_t bucketCount;
    uint32_t maxBucketCount;
    uint32_t entryCount;
    JovHashmapEntry *oldest; /* the creation-order list */
    JovHashmapEntry *newest;
    JovHashmapReleaseFunc release;
    void *releaseData;
    JovHashmapElementFunc elementRelease;
    void *elementData;
    JovHashmapElementFunc elementUpdate;
    void *updateData;
    JovClassPrototype *keyClass;
    JovClassPrototype *valueClass;
    const JovCasePolicy *policy;
    JovList *order;
    int reverse;
    /* Every key so far was a pointer (or object) key of the tag probes get
     * now, so equal key addresses alone tell a match. */
    bool pointerKeysOnly;
};

namespace {

constexpr uint32_t InitialBuckets = 16;
constexpr uint32_t MaximumBuckets = 1u << 30;

/* A key as given by the caller, borrowed for one look-up. */
struct Probe {
    JovValue key;
    uint32_t hash;
};

uint32_t addressHash(const void *pointer)
{
    // Buckets are picked by the low bits of the hash, so every address bit
    // must reach them: aligned addresses have constant low bits, and a single
    // multiplication would leave the bits that pick the bucket depending on
    // a few low address bits only. A full 64-bit finaliser (two multiply and
    // shift rounds) spreads each bit over the whole word.
    uint64_t x = reinterpret_cast<uintptr_t>(pointer);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    uint32_t h = static_cast<uint32_t>(x);
    return h == 0 ? 1 : h;
}

inline Probe makeProbe(const JovHashmap *map, const void *key, int32_t length)
{
    Probe probe;
    if (length != 0) {
        size_t n = length > 0 ? static_cast<size_t>(length) : (key != nullptr ? strlen(static_cast<const char *>(key)) : 0);
        probe.key.tag = JOVVALUE_STRING_VOLATILE;
        probe.key.payload.raw = 0;
        probe.key.payload.bytes = n > 0 ? key : nullptr;
        probe.key.length = static_cast<int32_t>(n);
        if (map->policy != nullptr) {
            probe.hash = JovValue_hash(&probe.key, map->policy);
        } else {
            uint32_t h = n > 0 ? jvalue_fnv1a(key, n) : 1;
            probe.hash = h == 0 ? 1 : h;
        }
    } else {
        probe.key.tag = map->keyClass != nullptr ? JOVVALUE_OBJECT : JOVVALUE_POINTER;
        probe.key.payload.raw = 0;
        probe.key.payload.pointer = const_cast<void *>(key);
        probe.key.length = 0;
        probe.hash = addressHash(key);
    }
    return probe;
}

inline bool sameKey(const JovHashmap *map, const JovValue *stored, const JovValue *probe)
{
    if (map->policy == nullptr) {
        if (jvalue_isBytes(probe->tag)) {
            return jvalue_isBytes(stored->tag) && stored->length == probe->length &&
                   (probe->length == 0 ||
                    memcmp(stored->payload.bytes, probe->payload.bytes, static_cast<size_t>(probe->length)) == 0);
        }
        return stored->tag == probe->tag && stored->payload.pointer == probe->payload.pointer;
    }
    return JovValue_equalUni(stored, probe, map->policy) != 0;
}

inline uint32_t bucketIn(uint32_t n, uint32_t hash)
{
    return (n & (n - 1)) == 0 ? hash & (n - 1) : hash % n;
}

inline uint32_t bucketOf(const JovHashmap *map, uint32_t hash)
{
    return bucketIn(map->bucketCount, hash);
}

/* Marks a bucket's `second` as not known: never a real entry. */
JovHashmapEntry staleMark;

inline JovHashmapEntry *staleSecond()
{
    return &staleMark;
}

/* Records a new chain head pushed in front of the old one: the old head
 * becomes the second entry, its key address already known from the bucket.
 * `second` is null when the map keeps no second entries. */
inline void pushHead(JovHashmapBucket *bucket, JovHashmapSecond *second, JovHashmapEntry *head)
{
    if (second != nullptr) {
        second->entry = bucket->head;
        second->key = bucket->headKey;
    }
    bucket->head = head;
    bucket->headKey = head->key.payload.pointer;
}

/* Reads the first two entries of a bucket's chain again after its links
 * changed anywhere but by pushHead(). */
inline void recache(JovHashmapBucket *bucket, JovHashmapSecond *second)
{
    JovHashmapEntry *head = bucket->head;
    bucket->headKey = head != nullptr ? head->key.payload.pointer : nullptr;
    if (second != nullptr) {
        second->entry = head != nullptr ? head->next : nullptr;
        second->key = second->entry != nullptr ? second->entry->key.payload.pointer : nullptr;
    }
}

/* Drops the second entries once a key that is not a pointer key arrives. */
inline void dropSeconds(JovHashmap *map)
{
    map->pointerKeysOnly = false;
    JovMem_free(map->seconds);
    map->seconds = nullptr;
}

inline JovHashmapEntry *lookup(const JovHashmap *map, const Probe &probe, JovHashmapEntry ***slot)
{
    uint32_t index = bucketOf(map, probe.hash);
    JovHashmapBucket *bucket = &map->buckets[index];
    if (map->pointerKeysOnly && !jvalue_isBytes(probe.key.tag)) {
        // Every key has the probe's tag: equal addresses are equal keys, and
        // the first match in chain order is the newest entry of the key.
        const void *key = probe.key.payload.pointer;
        const JovHashmapSecond *second = map->seconds != nullptr ? &map->seconds[index] : nullptr;
        if (second != nullptr) {
            // Its miss then overlaps the bucket's instead of following it
            // when the head is not the entry.
            __builtin_prefetch(second);
        }
        JovHashmapEntry *head = bucket->head;
        if (head == nullptr) {
            return nullptr;
        }
        if (bucket->headKey == key) {
            if (slot != nullptr) {
                *slot = &bucket->head;
            }
            return head;
        }
        JovHashmapEntry **link = &head->next;
        JovHashmapEntry *e = second != nullptr ? second->entry : staleSecond();
        if (e == staleSecond()) {
            e = head->next;
        } else if (e != nullptr && second->key != key) {
            link = &e->next;
            e = e->next;
        } else {
            if (e != nullptr && slot != nullptr) {
                *slot = link;
            }
            return e;
        }
        while (e != nullptr && e->key.payload.pointer != key) {
            link = &e->next;
            e = e->next;
        }
        if (e != nullptr && slot != nullptr) {
            *slot = link;
        }
        return e;
    }
    JovHashmapEntry **link = &bucket->head;
    for (JovHashmapEntry *e = *link; e != nullptr; link = &e->next, e = e->next) {
        if (e->hash == probe.hash && sameKey(map, &e->key, &probe.key)) {
            if (slot != nullptr) {
                *slot = link;
            }
            return e;
        }
    }
    return nullptr;
}

/* A new entry for the probe's key: byte keys are copied after the entry,
 * object keys retained. Linked into the order list; null on failure. */
JovHashmapEntry *makeEntry(JovHashmap *map, const Probe &probe)
{
    bool bytes = jvalue_isBytes(probe.key.tag);
    size_t keyBytes = bytes ? static_cast<size_t>(probe.key.length) + 1 : 0;
    auto *entry = static_cast<JovHashmapEntry *>(JovMem_malloc(sizeof(JovHashmapEntry) + keyBytes));
    if (entry == nullptr) {
        Jovsal_setLastError(1);
        return nullptr;
    }
    memset(entry, 0, sizeof *entry);
    entry->owner = map;
    entry->hash = probe.hash;
    if (bytes) {
        char *copy = reinterpret_cast<char *>(entry + 1);
        if (probe.key.length > 0) {
            memcpy(copy, probe.key.payload.bytes, static_cast<size_t>(probe.key.length));
        }
        copy[probe.key.length] = '\0';
        entry->key.tag = JOVVALUE_STRING_STATIC;
        entry->key.payload.bytes = copy;
        entry->key.length = probe.key.length;
    } else {
        entry->key = probe.key;
        if (probe.key.tag == JOVVALUE_OBJECT && probe.key.payload.pointer != nullptr &&
            JovClassObject_retainas(probe.key.payload.pointer, map->keyClass) == nullptr) {
            JovMem_free(entry);
            return nullptr;
        }
    }
    if (map->order != nullptr) {
        entry->orderNode =
            map->reverse ? JovList_prepend(map->order, entry) : JovList_append(map->order, entry);
        if (entry->orderNode == nullptr) {
            if (entry->key.tag == JOVVALUE_OBJECT && entry->key.payload.pointer != nullptr) {
                JovClassObject_releaseas(entry->key.payload.pointer, map->keyClass);
            }
            JovMem_free(entry);
            return nullptr;
        }
    }
    return entry;
}

/* Puts a new entry at the young end of the creation-order list. */
void addCreated(JovHashmap *map, JovHashmapEntry *entry)
{
    entry->older = map->newest;
    entry->newer = nullptr;
    if (map->newest != nullptr) {
        map->newest->newer = entry;
    } else {
        map->oldest = entry;
    }
    map->newest = entry;
}

void removeCreated(JovHashmap *map, JovHashmapEntry *entry)
{
    (entry->older != nullptr ? entry->older->newer : map->oldest) = entry->newer;
    (entry->newer != nullptr ? entry->newer->older : map->newest) = entry->older;
    entry->older = entry->newer = nullptr;
}

/* Frees an entry already out of its chain: creation and order links, value,
 * key. */
void freeEntry(JovHashmap *map, JovHashmapEntry *entry)
{
    removeCreated(map, entry);
    if (entry->orderNode != nullptr && map->order != nullptr) {
        JovList_remove(map->order, entry->orderNode);
    }
    jvalue_clear(&entry->value);
    if (entry->key.tag == JOVVALUE_OBJECT && entry->key.payload.pointer != nullptr) {
        JovClassObject_releaseas(entry->key.payload.pointer, map->keyClass);
    }
    JovMem_free(entry);
}

/* Doubles the buckets when the load passes three quarters. The entries
 * are rechained in creation order, each at the head of its new chain, so
 * the walk reads them about in allocation order. An entry that shadowed an
 * older one of its key goes right before the newest of its peers already
 * placed, which keeps peers adjacent, newest first. A failed allocation
 * keeps the old buckets. */
void grow(JovHashmap *map)
{
    if (map->bucketCount >= map->maxBucketCount || map->entryCount <= map->bucketCount / 4 * 3) {
        return;
    }
    uint32_t newCount = map->bucketCount * 2;
    auto *buckets = static_cast<JovHashmapBucket *>(JovMem_calloc(newCount, sizeof(JovHashmapBucket)));
    if (buckets == nullptr) {
        return;
    }
    JovHashmapSecond *seconds = nullptr;
    if (map->seconds != nullptr) {
        // Without room for them the map only loses the second-entry shortcut.
        seconds = static_cast<JovHashmapSecond *>(JovMem_calloc(newCount, sizeof(JovHashmapSecond)));
    }
    for (JovHashmapEntry *e = map->oldest; e != nullptr; e = e->newer) {
        uint32_t index = bucketIn(newCount, e->hash);
        JovHashmapBucket *bucket = &buckets[index];
        JovHashmapSecond *second = seconds != nullptr ? &seconds[index] : nullptr;
        JovHashmapEntry **link = &bucket->head;
        if (e->shadows) {
            for (JovHashmapEntry **at = link; *at != nullptr; at = &(*at)->next) {
                if ((*at)->hash == e->hash && sameKey(map, &(*at)->key, &e->key)) {
                    link = at;
                    break;
                }
            }
        }
        e->next = *link;
        if (link == &bucket->head) {
            pushHead(bucket, second, e);
        } else {
            *link = e;
            recache(bucket, second);
        }
    }
    JovMem_free(map->buckets);
    map->buckets = buckets;
    JovMem_free(map->seconds);
    map->seconds = seconds;
    map->bucketCount = newCount;
}

enum class Mode { Put, Insert };

JovHashmapEntry *store(JovHashmap *map, const void *key, int32_t length, int *inserted, Mode mode)
{
    if (inserted != nullptr) {
        *inserted = 0;
    }
    if (map == nullptr) {
        return nullptr;
    }
    Probe probe = makeProbe(map, key, length);
    JovHashmapEntry **slot = nullptr;
    JovHashmapEntry *match = lookup(map, probe, &slot);
    if (match != nullptr && mode == Mode::Put) {
        return match;
    }
    JovHashmapEntry *entry = makeEntry(map, probe);
    if (entry == nullptr) {
        return nullptr;
    }
    if (map->pointerKeysOnly &&
        (jvalue_isBytes(probe.key.tag) || probe.key.tag != (map->keyClass != nullptr ? JOVVALUE_OBJECT : JOVVALUE_POINTER))) {
        dropSeconds(map);
    }
    uint32_t index = bucketOf(map, probe.hash);
    JovHashmapBucket *bucket = &map->buckets[index];
    JovHashmapSecond *second = map->seconds != nullptr ? &map->seconds[index] : nullptr;
    if (match != nullptr) {
        // Shadow: right before the older entry of the same key.
        entry->shadows = true;
        entry->next = match;
        if (slot == &bucket->head) {
            pushHead(bucket, second, entry);
        } else {
            *slot = entry;
            if (second != nullptr && match == second->entry) {
                second->entry = entry;
                second->key = entry->key.payload.pointer;
            }
        }
    } else {
        entry->next = bucket->head;
        pushHead(bucket, second, entry);
        if (inserted != nullptr) {
            *inserted = 1;
        }
    }
    addCreated(map, entry);
    map->entryCount++;
    grow(map);
    return entry;
}

/* Unlinks the entry from its chain; false when it is not there. */
bool unchain(JovHashmap *map, JovHashmapEntry *entry)
{
    uint32_t index = bucketOf(map, entry->hash);
    JovHashmapBucket *bucket = &map->buckets[index];
    JovHashmapSecond *second = map->seconds != nullptr ? &map->seconds[index] : nullptr;
    for (JovHashmapEntry **link = &bucket->head; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            // Only the entry itself is read: the successor's key is known
            // when the head leaves, and the head's new successor is left
            // to the next look-up to find.
            JovHashmapEntry *next = entry->next;
            if (link == &bucket->head) {
                bool known = second != nullptr && second->entry != staleSecond();
                bucket->head = next;
                bucket->headKey = next == nullptr ? nullptr : known ? second->key : next->key.payload.pointer;
                if (second != nullptr) {
                    second->entry = next != nullptr ? staleSecond() : nullptr;
                }
            } else {
                *link = next;
                if (second != nullptr && entry == second->entry) {
                    second->entry = staleSecond();
                }
            }
            entry->next = nullptr;
            map->entryCount--;
            return true;
        }
    }
    return false;
}

int removeEntry(JovHashmap *map, JovHashmapEntry *entry, bool detach)
{
    if (map == nullptr || entry == nullptr || entry->owner != map) {
        return -1;
    }
    if (detach) {
        JovValue_init(&entry->value);
    } else if (map->elementRelease != nullptr) {
        map->elementRelease(entry, map->elementData);
    }
    if (!unchain(map, entry)) {
        return -1;
    }
    freeEntry(map, entry);
    return 0;
}

/* Newest first, the reverse of creation; each entry leaves its chain
 * before its callback runs, so the callback sees a consistent map. */
void resetEntries(JovHashmap *map)
{
    while (map->newest != nullptr) {
        JovHashmapEntry *entry = map->newest;
        unchain(map, entry);
        if (map->elementRelease != nullptr) {
            map->elementRelease(entry, map->elementData);
        }
        freeEntry(map, entry);
    }
    map->entryCount = 0;
}

void *mapInit(void *object)
{
    auto *map = static_cast<JovHashmap *>(object);
    if (Jovsal_mutexSetup(&map->mutex) != 0) {
        return nullptr;
    }
    map->buckets = static_cast<JovHashmapBucket *>(JovMem_calloc(InitialBuckets, sizeof(JovHashmapBucket)));
    map->pointerKeysOnly = true;
    if (map->buckets == nullptr) {
        Jovsal_mutexCleanup(&map->mutex);
        return nullptr;
    }
    // Without room for them the map only loses the second-entry shortcut.
    map->seconds = static_cast<JovHashmapSecond *>(JovMem_calloc(InitialBuckets, sizeof(JovHashmapSecond)));
    map->bucketCount = InitialBuckets;
    map->maxBucketCount = MaximumBuckets;
    return object;
}

void mapDestroy(void *object)
{
    auto *map = static_cast<JovHashmap *>(object);
    resetEntries(map);
    if (map->release != nullptr) {
        map->release(map, map->releaseData);
    }
    if (map->order != nullptr) {
        JovList_release(map->order);
        map->order = nullptr;
    }
    JovMem_free(map->buckets);
    map->buckets = nullptr;
    JovMem_free(map->seconds);
    map->seconds = nullptr;
    if (map->keyClass != nullptr) {
        JovClassPrototype_release(map->keyClass);
    }
    if (map->valueClass != nullptr) {
        JovClassPrototype_release(map->valueClass);
    }
    Jovsal_mutexCleanup(&map->mutex);
}

/* Builds a value from (data, length) into a fresh inline value. */
int buildValue(const JovHashmap *map, JovValue *value, const void *data, int32_t length)
{
    JovValue_init(value);
    if (length == 0) {
        if (map->valueClass != nullptr) {
            return JovValue_setObject(value, const_cast<void *>(data));
        }
        return JovValue_setPointer(value, const_cast<void *>(data));
    }
    if (length < 0) {
        return JovValue_setString(value, static_cast<const char *>(data), -1, JOVVALUE_OWNED);
    }
    return JovValue_setBlob(value, data, length, JOVVALUE_OWNED);
}

/* Replaces the entry's value by a prepared one (the update callback first). */
void replaceValue(JovHashmap *map, JovHashmapEntry *entry, const JovValue &fresh)
{
    if (entry->hasValue && map != nullptr && map->elementUpdate != nullptr) {
        map->elementUpdate(entry, map->updateData);
    }
    jvalue_clear(&entry->value);
    entry->value = fresh;
    entry->hasValue = true;
}

int attachOrder(JovHashmap *map, int reverse)
{
    if (map == nullptr || map->order != nullptr) {
        return 0;
    }
    JovList *order = JovList_create();
    if (order == nullptr) {
        return -1;
    }
    for (JovHashmapEntry *e = map->oldest; e != nullptr; e = e->newer) {
        e->orderNode = reverse ? JovList_prepend(order, e) : JovList_append(order, e);
        if (e->orderNode == nullptr) {
            JovList_release(order);
            for (JovHashmapEntry *x = map->oldest; x != nullptr; x = x->newer) {
                x->orderNode = nullptr;
            }
            return -1;
        }
    }
    map->order = order;
    map->reverse = reverse;
    return 0;
}

int setClass(JovHashmap *map, JovClassPrototype **field, JovClassPrototype *prototype)
{
    if (map == nullptr) {
        return -1;
    }
    MutexGuard lock(&map->mutex);
    int result = 0;
    if (*field != prototype) {
        if (map->entryCount > 0) {
            result = -1;
        } else if (prototype != nullptr && JovClassPrototype_retain(prototype) == nullptr) {
            result = -1;
        } else {
            if (*field != nullptr) {
                JovClassPrototype_release(*field);
            }
            *field = prototype;
        }
    }
    return result;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovHashmap, "JovHashmap", sizeof(JovHashmap), mapInit, mapDestroy, nullptr)

JovHashmap *JovHashmap_create(void)
{
    return JovHashmap_allocate();
}

uint32_t JovHashmap_getSize(JovHashmap *map)
{
    return map != nullptr ? map->entryCount : 0;
}

int JovHashmap_isEmpty(JovHashmap *map)
{
    return map == nullptr || map->entryCount == 0;
}

uint32_t JovHashmap_capacity(JovHashmap *map)
{
    return map != nullptr ? map->bucketCount / 4 * 3 : 0;
}

uint32_t JovHashmap_bucketCount(JovHashmap *map)
{
    return map != nullptr ? map->bucketCount : 0;
}

uint32_t JovHashmap_collisions(JovHashmap *map)
{
    if (map == nullptr) {
        return 0;
    }
    uint32_t used = 0;
    for (uint32_t i = 0; i < map->bucketCount; i++) {
        used += map->buckets[i].head != nullptr ? 1 : 0;
    }
    return map->entryCount - used;
}

int JovHashmap_lock(JovHashmap *map)
{
    return map != nullptr ? Jovsal_mutexLock(&map->mutex) : 0;
}

int JovHashmap_unlock(JovHashmap *map)
{
    return map != nullptr ? Jovsal_mutexUnlock(&map->mutex) : 0;
}

JovHashmapEntry *JovHashmap_put(JovHashmap *map, const void *key, int32_t length, int *inserted)
{
    return store(map, key, length, inserted, Mode::Put);
}

JovHashmapEntry *JovHashmap_insert(JovHashmap *map, const void *key, int32_t length, int *inserted)
{
    return store(map, key, length, inserted, Mode::Insert);
}

JovHashmapEntry *JovHashmap_find(JovHashmap *map, const void *key, int32_t length)
{
    if (map == nullptr) {
        return nullptr;
    }
    Probe probe = makeProbe(map, key, length);
    return lookup(map, probe, nullptr);
}

int JovHashmap_contain(JovHashmap *map, const void *key, int32_t length)
{
    return JovHashmap_find(map, key, length) != nullptr;
}

int JovHashmap_remove(JovHashmap *map, JovHashmapEntry *entry)
{
    return removeEntry(map, entry, false);
}

int JovHashmap_detach(JovHashmap *map, JovHashmapEntry *entry)
{
    return removeEntry(map, entry, true);
}

void *JovHashmap_removekey(JovHashmap *map, const void *key, int32_t length)
{
    JovHashmapEntry *entry = JovHashmap_find(map, key, length);
    if (entry == nullptr) {
        return nullptr;
    }
    // Anything but a plain pointer is freed with the entry.
    void *result = entry->value.tag == JOVVALUE_POINTER ? entry->value.payload.pointer : nullptr;
    removeEntry(map, entry, false);
    return result;
}

void *Jovhashmap_detachkey(JovHashmap *map, const void *key, int32_t length)
{
    JovHashmapEntry *entry = JovHashmap_find(map, key, length);
    if (entry == nullptr) {
        return nullptr;
    }
    // Integers and floats live inside the entry: nothing to hand over.
    uint8_t tag = entry->value.tag;
    void *result = tag == JOVVALUE_INTEGER || tag == JOVVALUE_FLOAT
                       ? nullptr
                       : const_cast<void *>(JovValue_getValue(&entry->value, nullptr));
    removeEntry(map, entry, true);
    return result;
}

void *JovHashmap_detachkey(JovHashmap *map, const void *key, int32_t length)
{
    return Jovhashmap_detachkey(map, key, length);
}

int JovHashmap_reset(JovHashmap *map)
{
    if (map == nullptr) {
        return -1;
    }
    resetEntries(map);
    return 0;
}

const void *JovHashmap_key(JovHashmapEntry *entry, int32_t *length)
{
    return JovValue_getValue(entry != nullptr ? &entry->key : nullptr, length);
}

int32_t JovHashmap_keyI(JovHashmapEntry *entry)
{
    if (entry == nullptr || !jvalue_isBytes(entry->key.tag) || entry->key.length != 4) {
        return 0;
    }
    int32_t key;
    memcpy(&key, entry->key.payload.bytes, sizeof key);
    return key;
}

void *JovHashmap_keyV(JovHashmapEntry *entry)
{
    return entry != nullptr ? JovValue_getPointer(&entry->key) : nullptr;
}

void *JovHashmap_keyObject(JovHashmapEntry *entry)
{
    return entry != nullptr ? JovValue_getObject(&entry->key) : nullptr;
}

const void *JovHashmap_value(JovHashmapEntry *entry, int32_t *length)
{
    return JovValue_getValue(entry != nullptr ? &entry->value : nullptr, length);
}

void *JovHashmap_valueV(JovHashmapEntry *entry)
{
    if (entry == nullptr || (entry->value.tag != JOVVALUE_POINTER && entry->value.tag != JOVVALUE_OBJECT)) {
        return nullptr;
    }
    return entry->value.payload.pointer;
}

void *JovHashmap_valueObject(JovHashmapEntry *entry)
{
    return entry != nullptr ? JovValue_getObject(&entry->value) : nullptr;
}

int32_t JovHashmap_valueI(JovHashmapEntry *entry, int32_t fallback)
{
    return entry != nullptr && entry->value.tag == JOVVALUE_INTEGER ? entry->value.payload.integer : fallback;
}

int JovHashmap_setValue(JovHashmap *map, JovHashmapEntry *entry, const void *data, int32_t length)
{
    if (entry == nullptr) {
        return -1;
    }
    if (map == nullptr) {
        map = entry->owner;
    }
    JovValue fresh;
    if (buildValue(map, &fresh, data, length) != 0) {
        return -1;
    }
    replaceValue(map, entry, fresh);
    return 0;
}

int JovHashmap_setValueI(JovHashmap *map, JovHashmapEntry *entry, int32_t value)
{
    if (entry == nullptr) {
        return -1;
    }
    if (map == nullptr) {
        map = entry->owner;
    }
    JovValue fresh;
    JovValue_init(&fresh);
    JovValue_setInteger(&fresh, value);
    replaceValue(map, entry, fresh);
    return 0;
}

int JovHashmap_setvalue(JovHashmapEntry *entry, const void *data, int32_t length)
{
    return JovHashmap_setValue(entry != nullptr ? entry->owner : nullptr, entry, data, length);
}

int JovHashmap_setvalueI(JovHashmapEntry *entry, int32_t value)
{
    return JovHashmap_setValueI(entry != nullptr ? entry->owner : nullptr, entry, value);
}

void *JovHashmap_getClientdata(JovHashmapEntry *entry)
{
    return entry != nullptr ? entry->clientData : nullptr;
}

void JovHashmap_setClientdata(JovHashmapEntry *entry, void *data)
{
    if (entry != nullptr) {
        entry->clientData = data;
    }
}

JovHashmapEntry *JovHashmap_getPeer(JovHashmap *map, JovHashmapEntry *entry)
{
    if (map == nullptr || entry == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *next = entry->next;
    if (next != nullptr && next->hash == entry->hash && sameKey(map, &next->key, &entry->key)) {
        return next;
    }
    return nullptr;
}

JovHashmapEntry *JovHashmap_getFirst(JovHashmap *map)
{
    if (map == nullptr) {
        return nullptr;
    }
    if (map->order != nullptr) {
        return static_cast<JovHashmapEntry *>(JovList_getValue(JovList_getFirst(map->order)));
    }
    return map->oldest;
}

JovHashmapEntry *JovHashmap_getNext(JovHashmap *map, JovHashmapEntry *entry)
{
    if (map == nullptr) {
        return nullptr;
    }
    if (entry == nullptr) {
        return JovHashmap_getFirst(map);
    }
    if (map->order != nullptr) {
        return static_cast<JovHashmapEntry *>(JovList_getValue(JovList_getNext(map->order, entry->orderNode)));
    }
    return entry->newer;
}

int JovHashmap_link(JovHashmap *map)
{
    return attachOrder(map, 0);
}

int JovHashmap_rlink(JovHashmap *map)
{
    return attachOrder(map, 1);
}

uint32_t JovHashmap_forEach(JovHashmap *map, JovHashmapForEachFunc function, void *data)
{
    if (map == nullptr) {
        return 0;
    }
    if (function == nullptr) {
        return map->entryCount;
    }
    JovHashmap_retain(map);
    uint32_t counted = 0;
    for (JovHashmapEntry *entry = JovHashmap_getFirst(map); entry != nullptr;) {
        // Fetch the successor first: the function may remove its entry.
        JovHashmapEntry *next = JovHashmap_getNext(map, entry);
        int r = function(map, entry, data);
        if (r == 0) {
            counted++;
        } else if (r == 1) {
            break;
        }
        entry = next;
    }
    JovHashmap_release(map);
    return counted;
}

int JovHashmap_setReleaseFunc(JovHashmap *map, JovHashmapReleaseFunc callback, void *data)
{
    if (map == nullptr) {
        return -1;
    }
    map->release = callback;
    map->releaseData = data;
    return 0;
}

int JovHashmap_setElementReleaseFunc(JovHashmap *map, JovHashmapElementFunc callback, void *data)
{
    if (map == nullptr) {
        return -1;
    }
    map->elementRelease = callback;
    map->elementData = data;
    return 0;
}

int JovHashmap_setElementUpdateFunc(JovHashmap *map, JovHashmapElementFunc callback, void *data)
{
    if (map == nullptr) {
        return -1;
    }
    map->elementUpdate = callback;
    map->updateData = data;
    return 0;
}

int JovHashmap_setKeyType(JovHashmap *map, JovClassPrototype *prototype)
{
    if (map != nullptr && map->entryCount > 0) {
        dropSeconds(map); /* the tag of later pointer keys changes */
    }
    return setClass(map, map != nullptr ? &map->keyClass : nullptr, prototype);
}

int JovHashmap_setType(JovHashmap *map, JovClassPrototype *prototype)
{
    return setClass(map, map != nullptr ? &map->valueClass : nullptr, prototype);
}

JovHashmapEntry *JovHashmap_putI(JovHashmap *map, int32_t key, int *inserted)
{
    return JovHashmap_put(map, &key, sizeof key, inserted);
}

JovHashmapEntry *JovHashmap_insertI(JovHashmap *map, int32_t key, int *inserted)
{
    return JovHashmap_insert(map, &key, sizeof key, inserted);
}

JovHashmapEntry *JovHashmap_findI(JovHashmap *map, int32_t key)
{
    return JovHashmap_find(map, &key, sizeof key);
}

int JovHashmap_removeI(JovHashmap *map, int32_t key)
{
    JovHashmapEntry *entry = JovHashmap_findI(map, key);
    return entry != nullptr ? JovHashmap_remove(map, entry) : -1;
}

JovHashmapEntry *JovHashmap_putV(JovHashmap *map, const void *key, int *inserted)
{
    return JovHashmap_put(map, key, 0, inserted);
}

JovHashmapEntry *JovHashmap_findV(JovHashmap *map, const void *key)
{
    return JovHashmap_find(map, key, 0);
}

int JovHashmap_removeV(JovHashmap *map, const void *key)
{
    JovHashmapEntry *entry = JovHashmap_findV(map, key);
    return entry != nullptr ? JovHashmap_remove(map, entry) : -1;
}

JovHashmapEntry *JovHashmap_putIV(JovHashmap *map, int32_t key, void *value)
{
    JovHashmapEntry *entry = JovHashmap_putI(map, key, nullptr);
    return entry != nullptr && JovHashmap_setValue(map, entry, value, 0) == 0 ? entry : nullptr;
}

void *JovHashmap_getIV(JovHashmap *map, int32_t key)
{
    return JovHashmap_valueV(JovHashmap_findI(map, key));
}

JovHashmapEntry *JovHashmap_putVV(JovHashmap *map, const void *key, void *value)
{
    JovHashmapEntry *entry = JovHashmap_putV(map, key, nullptr);
    return entry != nullptr && JovHashmap_setValue(map, entry, value, 0) == 0 ? entry : nullptr;
}

void *JovHashmap_getVV(JovHashmap *map, const void *key)
{
    return JovHashmap_valueV(JovHashmap_findV(map, key));
}

JovHashmapEntry *JovHashmap_putVI(JovHashmap *map, const void *key, int32_t value)
{
    JovHashmapEntry *entry = JovHashmap_putV(map, key, nullptr);
    return entry != nullptr && JovHashmap_setValueI(map, entry, value) == 0 ? entry : nullptr;
}

int32_t JovHashmap_getVI(JovHashmap *map, const void *key, int32_t fallback)
{
    return JovHashmap_valueI(JovHashmap_findV(map, key), fallback);
}

JovHashmapEntry *JovHashmap_putstr(JovHashmap *map, const char *key, void *value)
{
    JovHashmapEntry *entry = JovHashmap_put(map, key, -1, nullptr);
    return entry != nullptr && JovHashmap_setValue(map, entry, value, 0) == 0 ? entry : nullptr;
}

void *JovHashmap_getstr(JovHashmap *map, const char *key)
{
    return JovHashmap_valueV(JovHashmap_find(map, key, -1));
}

void *JovHashmap_removestr(JovHashmap *map, const char *key)
{
    return JovHashmap_removekey(map, key, -1);
}
