/*
 * hashmap.h -- JovHashmap, the framework's general map: a hash table of
 * entries whose keys are byte runs, NUL-terminated text, 32-bit integers,
 * raw pointers or objects of a declared key class, and whose values are
 * pointers, objects, integers or owned copies of bytes. An insert of a key
 * already present shadows the older entry (JovHashmap_getPeer reaches it);
 * entries can be listed in insertion order; the map grows with its load.
 *
 * Keys and values are given as (pointer, length): a positive length is a
 * byte count, a negative one means NUL-terminated text, 0 means the pointer
 * itself (an object when the map has a key or value class). Text and byte
 * keys with the same bytes are the same key.
 *
 * No operation locks the map except the two class setters: callers that
 * share a map between threads bracket their operations (iteration included)
 * with JovHashmap_lock and JovHashmap_unlock.
 */
#ifndef JOVSAL_HASHMAP_H
#define JOVSAL_HASHMAP_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovHashmap JovHashmap;
typedef struct JovHashmapEntry JovHashmapEntry;

/* Called when the map is destroyed, after its entries are gone. */
typedef void (*JovHashmapReleaseFunc)(JovHashmap *map, void *data);
/* Called for an entry removed by remove or reset (before it is freed), or
 * for an entry whose value is about to be replaced. */
typedef void (*JovHashmapElementFunc)(JovHashmapEntry *entry, void *data);
/* JovHashmap_forEach: 0 counts the entry, 1 stops, anything else goes on
 * without counting. The function may remove the entry it is given. */
typedef int (*JovHashmapForEachFunc)(JovHashmap *map, JovHashmapEntry *entry, void *data);

JOVSAL_CLASS_DECLARE(JovHashmap);

/* An empty map with 16 buckets. */
JOVSAL_API JovHashmap *JovHashmap_create(void);

JOVSAL_API uint32_t JovHashmap_getSize(JovHashmap *map);
JOVSAL_API int JovHashmap_isEmpty(JovHashmap *map);
/* Bucket count x 3 / 4: the entry count past which the map grows. */
JOVSAL_API uint32_t JovHashmap_capacity(JovHashmap *map);
JOVSAL_API uint32_t JovHashmap_bucketCount(JovHashmap *map);
/* Entries minus non-empty buckets (buckets as chaining would fill them:
 * the distinct bucket indexes of the keys' hashes). */
JOVSAL_API uint32_t JovHashmap_collisions(JovHashmap *map);
/* The map's recursive mutex; 0 for a null map. */
JOVSAL_API int JovHashmap_lock(JovHashmap *map);
JOVSAL_API int JovHashmap_unlock(JovHashmap *map);

/* The entry of the key, inserted when absent (*inserted 1) or found (0).
 * Null on failure (the map unchanged). */
JOVSAL_API JovHashmapEntry *JovHashmap_put(JovHashmap *map, const void *key, int32_t length, int *inserted);
/* Always a new entry; an existing key is shadowed (*inserted 0). */
JOVSAL_API JovHashmapEntry *JovHashmap_insert(JovHashmap *map, const void *key, int32_t length, int *inserted);
/* The newest entry of the key, or null. */
JOVSAL_API JovHashmapEntry *JovHashmap_find(JovHashmap *map, const void *key, int32_t length);
JOVSAL_API int JovHashmap_contain(JovHashmap *map, const void *key, int32_t length);
/* Removes and frees the entry (element release callback, value released).
 * 0, or -1 for a null entry or an entry not in the map. */
JOVSAL_API int JovHashmap_remove(JovHashmap *map, JovHashmapEntry *entry);
/* As remove, without the callback and without releasing the value: owned
 * bytes or an object reference pass to whoever read the value. */
JOVSAL_API int JovHashmap_detach(JovHashmap *map, JovHashmapEntry *entry);
/* Removes the newest entry of the key. Returns the value when it is a plain
 * pointer; null for values the map frees itself (bytes, objects, integers)
 * and when the key is absent. */
JOVSAL_API void *JovHashmap_removekey(JovHashmap *map, const void *key, int32_t length);
/* Detaches the newest entry of the key and hands its value over: a pointer,
 * owned bytes (free with JovMem_free) or an object reference. Null for
 * integer values and when the key is absent. */
JOVSAL_API void *Jovhashmap_detachkey(JovHashmap *map, const void *key, int32_t length);
JOVSAL_API void *JovHashmap_detachkey(JovHashmap *map, const void *key, int32_t length);
/* Removes every entry (with the element release callback). 0, or -1. */
JOVSAL_API int JovHashmap_reset(JovHashmap *map);

/* Entry access. Byte pointers are borrowed from the entry. */
JOVSAL_API const void *JovHashmap_key(JovHashmapEntry *entry, int32_t *length);
JOVSAL_API int32_t JovHashmap_keyI(JovHashmapEntry *entry);
JOVSAL_API void *JovHashmap_keyV(JovHashmapEntry *entry);
/* The key object with a new reference (the caller releases it). */
JOVSAL_API void *JovHashmap_keyObject(JovHashmapEntry *entry);
JOVSAL_API const void *JovHashmap_value(JovHashmapEntry *entry, int32_t *length);
/* The pointer of a pointer or object value, else null (borrowed). */
JOVSAL_API void *JovHashmap_valueV(JovHashmapEntry *entry);
/* The value object with a new reference (the caller releases it). */
JOVSAL_API void *JovHashmap_valueObject(JovHashmapEntry *entry);
JOVSAL_API int32_t JovHashmap_valueI(JovHashmapEntry *entry, int32_t fallback);
/* Sets the value (length as for keys; bytes and text are copied). The update
 * callback runs first when the entry had a value. 0, or -1 (the entry keeps
 * its former value). */
JOVSAL_API int JovHashmap_setValue(JovHashmap *map, JovHashmapEntry *entry, const void *data, int32_t length);
JOVSAL_API int JovHashmap_setValueI(JovHashmap *map, JovHashmapEntry *entry, int32_t value);
JOVSAL_API int JovHashmap_setvalue(JovHashmapEntry *entry, const void *data, int32_t length);
JOVSAL_API int JovHashmap_setvalueI(JovHashmapEntry *entry, int32_t value);
JOVSAL_API void *JovHashmap_getClientdata(JovHashmapEntry *entry);
JOVSAL_API void JovHashmap_setClientdata(JovHashmapEntry *entry, void *data);
/* The older entry of the same key that this one shadows, or null. */
JOVSAL_API JovHashmapEntry *JovHashmap_getPeer(JovHashmap *map, JovHashmapEntry *entry);

/* Iteration: insertion order (or newest first after rlink) when the map has
 * an order list, else an order the map chooses (today oldest entry first;
 * callers must not depend on it). */
JOVSAL_API JovHashmapEntry *JovHashmap_getFirst(JovHashmap *map);
/* The entry after this one; a null entry gives the first. */
JOVSAL_API JovHashmapEntry *JovHashmap_getNext(JovHashmap *map, JovHashmapEntry *entry);
/* Attaches the order list: present entries in walk order, then every new
 * entry appended (link) or prepended (rlink). 0 (also when a list is already
 * attached), or -1. */
JOVSAL_API int JovHashmap_link(JovHashmap *map);
JOVSAL_API int JovHashmap_rlink(JovHashmap *map);
/* Without a function the entry count; otherwise the number of calls that
 * gave 0. */
JOVSAL_API uint32_t JovHashmap_forEach(JovHashmap *map, JovHashmapForEachFunc function, void *data);

/* Callbacks (0, or -1 for a null map). */
JOVSAL_API int JovHashmap_setReleaseFunc(JovHashmap *map, JovHashmapReleaseFunc callback, void *data);
JOVSAL_API int JovHashmap_setElementReleaseFunc(JovHashmap *map, JovHashmapElementFunc callback, void *data);
JOVSAL_API int JovHashmap_setElementUpdateFunc(JovHashmap *map, JovHashmapElementFunc callback, void *data);
/* Key and value classes, set only while the map is empty (the same class
 * again gives 0; null clears). 0, or -1. */
JOVSAL_API int JovHashmap_setKeyType(JovHashmap *map, JovClassPrototype *prototype);
JOVSAL_API int JovHashmap_setType(JovHashmap *map, JovClassPrototype *prototype);

/* Typed shortcuts: integer keys are the integer's 4 bytes in memory order,
 * pointer keys have length 0, string keys are NUL-terminated text. The put
 * shortcuts return the entry (null on failure). */
JOVSAL_API JovHashmapEntry *JovHashmap_putI(JovHashmap *map, int32_t key, int *inserted);
JOVSAL_API JovHashmapEntry *JovHashmap_insertI(JovHashmap *map, int32_t key, int *inserted);
JOVSAL_API JovHashmapEntry *JovHashmap_findI(JovHashmap *map, int32_t key);
JOVSAL_API int JovHashmap_removeI(JovHashmap *map, int32_t key);
JOVSAL_API JovHashmapEntry *JovHashmap_putV(JovHashmap *map, const void *key, int *inserted);
JOVSAL_API JovHashmapEntry *JovHashmap_findV(JovHashmap *map, const void *key);
JOVSAL_API int JovHashmap_removeV(JovHashmap *map, const void *key);
JOVSAL_API JovHashmapEntry *JovHashmap_putIV(JovHashmap *map, int32_t key, void *value);
JOVSAL_API void *JovHashmap_getIV(JovHashmap *map, int32_t key);
JOVSAL_API JovHashmapEntry *JovHashmap_putVV(JovHashmap *map, const void *key, void *value);
JOVSAL_API void *JovHashmap_getVV(JovHashmap *map, const void *key);
JOVSAL_API JovHashmapEntry *JovHashmap_putVI(JovHashmap *map, const void *key, int32_t value);
JOVSAL_API int32_t JovHashmap_getVI(JovHashmap *map, const void *key, int32_t fallback);
/* The text is copied; the value is stored as the pointer itself. */
JOVSAL_API JovHashmapEntry *JovHashmap_putstr(JovHashmap *map, const char *key, void *value);
JOVSAL_API void *JovHashmap_getstr(JovHashmap *map, const char *key);
/* Removes the key's entry; its value when a plain pointer, else null. */
JOVSAL_API void *JovHashmap_removestr(JovHashmap *map, const char *key);

JOVSAL_END_DECLS

#endif /* JOVSAL_HASHMAP_H */
