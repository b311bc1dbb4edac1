/*
 * hashmap.cpp -- JovHashmap, one allocation per entry holding its key and
 * value inline and the key's bytes after them. Exact byte keys hash eight
 * bytes at a time (bytesHash), keys under a case policy by JovValue_hash,
 * pointer and object keys by a mix of their address. Every entry
 * also sits in a list in creation order: walks without an order list,
 * re-chaining and reset follow it, so they visit memory about in the order
 * it was allocated instead of jumping to wherever the hash put each entry.
 *
 * The entries are found through one of two tables of the same bucket count
 * (a power of two, 16 at first, doubled when the entries pass three quarters
 * of it). While every key is a pointer key, an open-addressed index of (key
 * address, newest entry of the key) pairs with linear probing: a look-up
 * reads one slot, usually one cache line, and no entry at all, where a chain
 * walk waits for the bucket and then for each entry in turn. The first key
 * that is not a pointer key turns the index, in place, into chained buckets,
 * the general form for every kind of key. Shadowed entries of one key hang
 * from their newest entry (the index) or stay adjacent in their chain, newest
 * first, also across growth.
 */
#include "guard_internal.h"
#include "value_internal.h"

#include "jovsal/hashmap.h"
#include "jovsal/list.h"
#include "jovsal/mem.h"
#include "jovsal/thread.h"

#include <stddef.h>
#include <string.h>

/* What a chain walk reads comes last, right before the key's bytes: the
 * successor, the hash and the key's length, then the bytes themselves, so
 * that a look-up of a short key usually reads one cache line of the entry
 * (the walk compares hash and length in one step, then the bytes). Nothing
 * else is kept: 88 bytes before the key, so the common allocation sizes do
 * not all fall on one offset in their cache lines. An entry has a value once
 * its value is not nil (no setter stores nil). */
struct JovHashmapEntry {
    JovValue key; /* byte keys: a static borrow of the bytes after the entry */
    JovValue value; /* nil until the first set */
    void *clientData;
    JovHashmap *owner;
    JovListNode *orderNode;
    JovHashmapEntry *older; /* creation-order neighbours */
    JovHashmapEntry *newer;
    JovHashmapEntry *next; /* chain successor; the older peer in the index */
    uint32_t hash;
    int32_t keyLength; /* bytes of a byte key; -1 for pointer and object keys */
};
static_assert(offsetof(JovHashmapEntry, keyLength) == offsetof(JovHashmapEntry, hash) + 4,
              "hash and key length are compared as one word");
static_assert(sizeof(JovHashmapEntry) == 88, "the key follows at 88 bytes");

/* A slot of the pointer-key index: the key's address beside its newest
 * entry, so a look-up compares keys without reading the entry. Empty while
 * `entry` is null (a null key address is a valid key). */
struct JovHashmapSlot {
    JovHashmapEntry *entry;
    const void *key;
};

struct JovHashmap {
    JovsalMutex mutex;
    /* Exactly one of the two tables, each of bucketCount elements: the
     * index while every key is a pointer (or object) key of the tag probes
     * get now, else the chain heads. */
    JovHashmapSlot *slots;
    JovHashmapEntry **heads;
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
    // must reach them: aligned addresses have constant low bits, and the low
    // bits of a product depend on the low bits of its factors only. So the
    // address is multiplied to its full 128-bit product with 2^64 / golden
    // ratio, whose high half carries every address bit, and both halves and
    // then both quarters are folded onto the low 32 bits: evenly spaced
    // addresses (heap blocks, array elements, any stride) spread like random
    // ones. One multiply on the look-up's path, where a 64-bit finaliser
    // took two in a row and three shift rounds.
    unsigned __int128 product =
        static_cast<unsigned __int128>(reinterpret_cast<uintptr_t>(pointer)) * 0x9E3779B97F4A7C15ull;
    uint64_t x = static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    uint32_t h = static_cast<uint32_t>(x ^ (x >> 32));
    return h == 0 ? 1 : h;
}

/* The high and low halves of the 128-bit product of a and b, folded. */
inline uint64_t foldedProduct(uint64_t a, uint64_t b)
{
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

inline uint64_t load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

/* The hash of an exact byte key of n bytes (never 0). Eight bytes at a
 * time: a key of up to 16 bytes is two overlapping words (four bytes, or
 * three single bytes, when shorter), a longer one 16 bytes per round and
 * then its last 16, each round one 64 x 64 -> 128-bit multiply whose halves
 * are folded; the length enters the seed. Every read stays inside the n
 * bytes. A byte at a time, as FNV-1a goes, a 13-byte key waited for 13
 * multiplications in a row. */
inline uint32_t bytesHash(const void *key, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(key);
    uint64_t seed = 0xA0761D6478BD642Full ^ n, a, b;
    if (n > 16) {
        const uint8_t *last = p + n - 16;
        for (; p < last; p += 16) {
            seed = foldedProduct(load64(p) ^ 0xE7037ED1A0B428DBull, load64(p + 8) ^ seed);
        }
        a = load64(last);
        b = load64(last + 8);
    } else if (n >= 8) {
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else if (n > 0) {
        a = p[0] | uint64_t(p[n / 2]) << 8 | uint64_t(p[n - 1]) << 16;
        b = 0;
    } else {
        a = b = 0;
    }
    uint64_t x = foldedProduct(a ^ 0x8EBC6AF09C88C6E3ull, b ^ seed);
    uint32_t h = static_cast<uint32_t>(x ^ (x >> 32));
    return h == 0 ? 1 : h;
}

inline Probe makeProbe(const JovHashmap *map, const void *key, int32_t length)
{
    Probe probe;
    if (length != 0) {
        size_t n = 0;
        uint32_t h = 1;
        if (length > 0) {
            n = static_cast<size_t>(length);
            h = bytesHash(key, n);
        } else if (key != nullptr) {
            n = strlen(static_cast<const char *>(key));
            h = bytesHash(key, n);
        }
        probe.key.tag = JOVVALUE_STRING_VOLATILE;
        probe.key.payload.raw = 0;
        probe.key.payload.bytes = n > 0 ? key : nullptr;
        probe.key.length = static_cast<int32_t>(n);
        if (map->policy != nullptr) {
            probe.hash = JovValue_hash(&probe.key, map->policy);
        } else {
            h = n > 0 ? h : 1;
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

/* The n bytes at a and b are equal. Keys up to 16 bytes, the common case,
 * are compared inline with two overlapping words (no call, no loop); every
 * read stays inside the n bytes. */
inline bool sameBytes(const void *a, const void *b, size_t n)
{
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    if (n >= 8) {
        if (n > 16) {
            return memcmp(x, y, n) == 0;
        }
        uint64_t x0, x1, y0, y1;
        memcpy(&x0, x, 8);
        memcpy(&y0, y, 8);
        memcpy(&x1, x + n - 8, 8);
        memcpy(&y1, y + n - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 4) {
        uint32_t x0, x1, y0, y1;
        memcpy(&x0, x, 4);
        memcpy(&y0, y, 4);
        memcpy(&x1, x + n - 4, 4);
        memcpy(&y1, y + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    /* 0 to 3 bytes: the first, middle and last cover them all. */
    return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

inline bool sameKey(const JovHashmap *map, const JovValue *stored, const JovValue *probe)
{
    if (map->policy == nullptr) {
        if (jvalue_isBytes(probe->tag)) {
            return jvalue_isBytes(stored->tag) && stored->length == probe->length &&
                   sameBytes(stored->payload.bytes, probe->payload.bytes, static_cast<size_t>(probe->length));
        }
        return stored->tag == probe->tag && stored->payload.pointer == probe->payload.pointer;
    }
    return JovValue_equalUni(stored, probe, map->policy) != 0;
}

/* Bucket counts are powers of two. */
inline uint32_t bucketIn(uint32_t n, uint32_t hash)
{
    return hash & (n - 1);
}

inline bool indexed(const JovHashmap *map)
{
    return map->slots != nullptr;
}

/* The slot holding the key, or the empty slot where its probe sequence
 * ends. The index always has an empty slot (see grow()). */
inline JovHashmapSlot *slotOf(JovHashmapSlot *slots, uint32_t count, const void *key, uint32_t hash)
{
    uint32_t mask = count - 1;
    /* The first two slots apart from the loop: most keys end there, and a
     * branch of their own each predicts better than one loop exit. */
    uint32_t i = hash & mask;
    JovHashmapSlot *slot = &slots[i];
    if (slot->entry == nullptr || slot->key == key) {
        return slot;
    }
    i = (i + 1) & mask;
    slot = &slots[i];
    if (slot->entry == nullptr || slot->key == key) {
        return slot;
    }
    for (i = (i + 1) & mask;; i = (i + 1) & mask) {
        slot = &slots[i];
        if (slot->entry == nullptr || slot->key == key) {
            return slot;
        }
    }
}

/* Empties a slot of the index by moving later slots of its probe run back,
 * so no look-up meets a hole before its key (no tombstones). */
void clearSlot(JovHashmapSlot *slots, uint32_t count, JovHashmapSlot *slot)
{
    uint32_t mask = count - 1;
    uint32_t hole = static_cast<uint32_t>(slot - slots);
    for (uint32_t i = (hole + 1) & mask; slots[i].entry != nullptr; i = (i + 1) & mask) {
        uint32_t home = addressHash(slots[i].key) & mask;
        // The slot stays when its home lies cyclically in (hole, i].
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (!stays) {
            slots[hole] = slots[i];
            hole = i;
        }
    }
    slots[hole].entry = nullptr;
    slots[hole].key = nullptr;
}

/* Puts an entry at the head of its chain, or right before the newest of its
 * peers already chained when it shadows an older entry: re-chaining in
 * creation order so keeps peers adjacent, newest first. */
void chainEntry(const JovHashmap *map, JovHashmapEntry **heads, uint32_t count, JovHashmapEntry *e)
{
    JovHashmapEntry **link = &heads[bucketIn(count, e->hash)];
    for (JovHashmapEntry **at = link; *at != nullptr; at = &(*at)->next) {
        if ((*at)->hash == e->hash && sameKey(map, &(*at)->key, &e->key)) {
            link = at;
            break;
        }
    }
    e->next = *link;
    *link = e;
}

/* Turns the index into chained buckets in its own memory (a slot holds two
 * chain heads), so the change cannot fail. */
void chainAll(JovHashmap *map)
{
    if (!indexed(map)) {
        return;
    }
    auto *heads = reinterpret_cast<JovHashmapEntry **>(map->slots);
    memset(static_cast<void *>(map->slots), 0, sizeof(JovHashmapSlot) * map->bucketCount);
    map->slots = nullptr;
    map->heads = heads;
    for (JovHashmapEntry *e = map->oldest; e != nullptr; e = e->newer) {
        chainEntry(map, heads, map->bucketCount, e);
    }
}

/* The newest entry of the key, or null; for chains, *slot gets the link
 * that points at it. */
inline JovHashmapEntry *lookup(const JovHashmap *map, const Probe &probe, JovHashmapEntry ***slot)
{
    if (indexed(map)) {
        // Every key is a pointer key with the probe's tag: equal addresses
        // are equal keys, and a byte key is in no slot.
        if (jvalue_isBytes(probe.key.tag)) {
            return nullptr;
        }
        return slotOf(map->slots, map->bucketCount, probe.key.payload.pointer, probe.hash)->entry;
    }
    JovHashmapEntry **link = &map->heads[bucketIn(map->bucketCount, probe.hash)];
    if (map->policy == nullptr && jvalue_isBytes(probe.key.tag)) {
        // Exact byte keys: hash and length in one comparison, then the bytes
        // that follow the entry.
        const uint64_t want = uint64_t(probe.hash) | uint64_t(uint32_t(probe.key.length)) << 32;
        const size_t n = static_cast<size_t>(probe.key.length);
        for (JovHashmapEntry *e = *link; e != nullptr; link = &e->next, e = e->next) {
            uint64_t have;
            memcpy(&have, &e->hash, sizeof have);
            if (have == want && sameBytes(e + 1, probe.key.payload.bytes, n)) {
                if (slot != nullptr) {
                    *slot = link;
                }
                return e;
            }
        }
        return nullptr;
    }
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
    // Field by field: a memset of the whole entry compiles to a string
    // store whose start-up cost shows in every insert.
    entry->next = nullptr;
    entry->hash = probe.hash;
    entry->keyLength = bytes ? probe.key.length : -1;
    entry->value.tag = JOVVALUE_NIL;
    entry->value.length = 0;
    entry->value.payload.raw = 0;
    entry->clientData = nullptr;
    entry->owner = map;
    entry->orderNode = nullptr;
    entry->older = nullptr;
    entry->newer = nullptr;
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

/* Frees an entry out of its table and of the creation list: order link,
 * value, key. */
void releaseEntry(JovHashmap *map, JovHashmapEntry *entry)
{
    if (entry->orderNode != nullptr && map->order != nullptr) {
        JovList_remove(map->order, entry->orderNode);
    }
    jvalue_clear(&entry->value);
    if (entry->key.tag == JOVVALUE_OBJECT && entry->key.payload.pointer != nullptr) {
        JovClassObject_releaseas(entry->key.payload.pointer, map->keyClass);
    }
    JovMem_free(entry);
}

/* Frees an entry already out of its table. */
void freeEntry(JovHashmap *map, JovHashmapEntry *entry)
{
    removeCreated(map, entry);
    releaseEntry(map, entry);
}

/* Doubles the buckets when the load passes three quarters. The index moves
 * its slots over without reading an entry; chains are rebuilt in creation
 * order (chainEntry()), which reads the entries about in allocation order.
 * A failed allocation keeps the old table; an index that cannot grow and is
 * seven eighths full turns into chains, so it never runs out of empty
 * slots. */
void grow(JovHashmap *map)
{
    if (map->entryCount <= map->bucketCount / 4 * 3) {
        return;
    }
    uint32_t newCount = map->bucketCount * 2;
    if (indexed(map)) {
        auto *slots = map->bucketCount < map->maxBucketCount
                          ? static_cast<JovHashmapSlot *>(JovMem_calloc(newCount, sizeof(JovHashmapSlot)))
                          : nullptr;
        if (slots == nullptr) {
            if (map->entryCount > map->bucketCount / 8 * 7) {
                chainAll(map);
            }
            return;
        }
        const JovHashmapSlot *end = map->slots + map->bucketCount;
        for (const JovHashmapSlot *s = map->slots; s != end; s++) {
            if (s->entry != nullptr) {
                *slotOf(slots, newCount, s->key, addressHash(s->key)) = *s;
            }
        }
        JovMem_free(map->slots);
        map->slots = slots;
        map->bucketCount = newCount;
        return;
    }
    if (map->bucketCount >= map->maxBucketCount) {
        return;
    }
    auto *heads = static_cast<JovHashmapEntry **>(JovMem_calloc(newCount, sizeof(JovHashmapEntry *)));
    if (heads == nullptr) {
        return;
    }
    for (JovHashmapEntry *e = map->oldest; e != nullptr; e = e->newer) {
        chainEntry(map, heads, newCount, e);
    }
    JovMem_free(map->heads);
    map->heads = heads;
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
    if (indexed(map) && jvalue_isBytes(probe.key.tag)) {
        // Only chains hold keys of every kind.
        chainAll(map);
    }
    JovHashmapEntry *match;
    JovHashmapSlot *slot = nullptr;
    JovHashmapEntry **link = nullptr;
    if (indexed(map)) {
        slot = slotOf(map->slots, map->bucketCount, probe.key.payload.pointer, probe.hash);
        match = slot->entry;
    } else {
        match = lookup(map, probe, &link);
    }
    if (match != nullptr && mode == Mode::Put) {
        return match;
    }
    JovHashmapEntry *entry = makeEntry(map, probe);
    if (entry == nullptr) {
        return nullptr;
    }
    if (match != nullptr) {
        // Shadow: right before the older entry of the same key.
        entry->next = match;
        if (slot != nullptr) {
            slot->entry = entry;
        } else {
            *link = entry;
        }
    } else {
        if (slot != nullptr) {
            slot->entry = entry;
            slot->key = probe.key.payload.pointer;
        } else {
            JovHashmapEntry **head = &map->heads[bucketIn(map->bucketCount, probe.hash)];
            entry->next = *head;
            *head = entry;
        }
        if (inserted != nullptr) {
            *inserted = 1;
        }
    }
    addCreated(map, entry);
    map->entryCount++;
    grow(map);
    return entry;
}

/* Takes the entry out of its table; false when it is not there. */
bool unchain(JovHashmap *map, JovHashmapEntry *entry)
{
    JovHashmapEntry **link;
    JovHashmapSlot *slot = nullptr;
    if (indexed(map)) {
        slot = slotOf(map->slots, map->bucketCount, entry->key.payload.pointer, entry->hash);
        link = &slot->entry;
    } else {
        link = &map->heads[bucketIn(map->bucketCount, entry->hash)];
    }
    for (; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            if (slot != nullptr && link == &slot->entry && entry->next == nullptr) {
                clearSlot(map->slots, map->bucketCount, slot); // the key's last entry
            } else {
                *link = entry->next;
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

/* Newest first, the reverse of creation; each entry leaves its table
 * before its callback runs, so the callback sees a consistent map. Without
 * a callback the map lets go of all its entries at once instead of taking
 * them out of the table one by one (a cache miss each): whatever runs when
 * a value is released sees an empty map. */
void resetEntries(JovHashmap *map)
{
    if (map->elementRelease == nullptr) {
        JovHashmapEntry *entry = map->newest;
        map->oldest = map->newest = nullptr;
        map->entryCount = 0;
        size_t element = indexed(map) ? sizeof(JovHashmapSlot) : sizeof(JovHashmapEntry *);
        memset(indexed(map) ? static_cast<void *>(map->slots) : static_cast<void *>(map->heads), 0,
               element * map->bucketCount);
        while (entry != nullptr) {
            JovHashmapEntry *older = entry->older;
            releaseEntry(map, entry);
            entry = older;
        }
    }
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
    map->slots = static_cast<JovHashmapSlot *>(JovMem_calloc(InitialBuckets, sizeof(JovHashmapSlot)));
    if (map->slots == nullptr) {
        Jovsal_mutexCleanup(&map->mutex);
        return nullptr;
    }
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
    JovMem_free(map->slots);
    map->slots = nullptr;
    JovMem_free(map->heads);
    map->heads = nullptr;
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
    if (entry->value.tag != JOVVALUE_NIL && map != nullptr && map->elementUpdate != nullptr) {
        map->elementUpdate(entry, map->updateData);
    }
    if (entry->value.tag != JOVVALUE_NIL) {
        jvalue_clear(&entry->value);
    }
    entry->value = fresh;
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
    if (!indexed(map)) {
        for (uint32_t i = 0; i < map->bucketCount; i++) {
            used += map->heads[i] != nullptr ? 1 : 0;
        }
        return map->entryCount - used;
    }
    // The buckets chains would use: the distinct home slots of the keys.
    // Without room for that count, the distinct keys.
    uint32_t words = (map->bucketCount + 63) / 64;
    auto *homes = static_cast<uint64_t *>(JovMem_calloc(words, sizeof(uint64_t)));
    for (uint32_t i = 0; i < map->bucketCount; i++) {
        const JovHashmapSlot &slot = map->slots[i];
        if (slot.entry == nullptr) {
            continue;
        }
        uint32_t home = homes != nullptr ? bucketIn(map->bucketCount, addressHash(slot.key)) : i;
        uint64_t bit = uint64_t(1) << (home % 64);
        if (homes == nullptr || (homes[home / 64] & bit) == 0) {
            used++;
            if (homes != nullptr) {
                homes[home / 64] |= bit;
            }
        }
    }
    JovMem_free(homes);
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

namespace {

/* JovHashmap_find() for every key its fast paths leave (policies, integer
 * and blob keys, byte keys in the index); apart, so that those paths save no
 * registers for it. */
__attribute__((noinline)) JovHashmapEntry *findByProbe(JovHashmap *map, const void *key, int32_t length)
{
    Probe probe = makeProbe(map, key, length);
    return lookup(map, probe, nullptr);
}

/* The rest of an exact text look-up from e, whose hash and length match,
 * for keys longer than the inline comparison takes (memcmp, a call). */
__attribute__((noinline)) JovHashmapEntry *findLong(JovHashmapEntry *e, const void *key, size_t n,
                                                    uint64_t want)
{
    for (; e != nullptr; e = e->next) {
        uint64_t have;
        memcpy(&have, &e->hash, sizeof have);
        if (have == want && memcmp(e + 1, key, n) == 0) {
            return e;
        }
    }
    return nullptr;
}

} // namespace

JovHashmapEntry *JovHashmap_find(JovHashmap *map, const void *key, int32_t length)
{
    if (map == nullptr) {
        return nullptr;
    }
    if (length == 0 && indexed(map)) {
        // A pointer or object key while every key is one: its address picks
        // the slot, no probe record to build.
        return slotOf(map->slots, map->bucketCount, key, addressHash(key))->entry;
    }
    if (length < 0 && key != nullptr && map->policy == nullptr && !indexed(map)) {
        // Exact text: its length (the C library's word-wide search), its
        // hash, then the chain walk of lookup() for exact byte keys, without
        // a probe record.
        size_t n = strlen(static_cast<const char *>(key));
        uint32_t h = n > 0 ? bytesHash(key, n) : 1;
        const uint64_t want = uint64_t(h) | uint64_t(uint32_t(static_cast<int32_t>(n))) << 32;
        for (JovHashmapEntry *e = map->heads[bucketIn(map->bucketCount, h)]; e != nullptr; e = e->next) {
            uint64_t have;
            memcpy(&have, &e->hash, sizeof have);
            if (have == want) {
                if (n > 16) {
                    return findLong(e, key, n, want);
                }
                if (sameBytes(e + 1, key, n)) {
                    return e;
                }
            }
        }
        return nullptr;
    }
    return findByProbe(map, key, length);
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
    // An integer value, built here rather than by two calls per entry.
    JovValue fresh;
    fresh.tag = JOVVALUE_INTEGER;
    fresh.length = 0;
    fresh.payload.raw = 0;
    fresh.payload.integer = value;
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
        return static_cast<JovHashmapEntry *>(
            JovList_getValue(JovList_getNext(map->order, entry->orderNode)));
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
    // Only an empty map changes its key class, so the index never holds
    // keys of two tags.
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
    if (map != nullptr && indexed(map)) {
        // JovHashmap_find's index path, without its dispatch on the length.
        return slotOf(map->slots, map->bucketCount, key, addressHash(key))->entry;
    }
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
