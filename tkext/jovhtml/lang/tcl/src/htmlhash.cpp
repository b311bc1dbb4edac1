/*
 * htmlhash.cpp -- the three custom Tcl hash-key types of the widget's
 * interning tables: case-insensitive strings (colours, font-family aliases,
 * interned names), font keys and computed-value records. The tables
 * themselves belong to the style code.
 */
#include <stdlib.h>
#include <string.h>

#include "html.h"

namespace {

// Supplies the callbacks through which Tcl hash tables hash, compare, store and free three kinds
// of key. Tcl hashes a key, compares it with stored entries and, when it is new, has the alloc
// callback copy it into a fresh entry, so the caller's key need not outlive the call. Each hash
// and compare pair must ignore the same differences, or equal keys would land in different buckets
// and be stored twice. Folding covers ASCII letters only; other bytes pass unchanged.
unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

/* Entries keep the key after the Tcl_HashEntry header in one allocation. */
Tcl_HashEntry *allocEntry(size_t keyBytes)
{
    // The key starts at the union inside the header, so adding the full header size leaves a few
    // bytes to spare.
    size_t size = sizeof(Tcl_HashEntry) + keyBytes;
    if (size < sizeof(Tcl_HashEntry)) {
        size = sizeof(Tcl_HashEntry);
    }
    return (Tcl_HashEntry *)ckalloc((unsigned)size);
}

void freeEntry(Tcl_HashEntry *entry)
{
    // Header and key, a font's family text included, are one block, so one call frees them.
    // Nothing that clientData points to is released.
    ckfree((char *)entry);
}

/* ---- case-insensitive strings ---- */

unsigned int caseHash(Tcl_HashTable *, void *key)
{
    unsigned int h = 0;
    for (const unsigned char *p = (const unsigned char *)key; *p; p++) {
        // Folding before mixing gives "Ab" and "aB" the same value: 97 * 9 + 98 = 971. Overflow
        // wraps, as the arithmetic is unsigned.
        h = h * 9 + lower(*p);
    }
    return h;
}

int caseCompare(void *key, Tcl_HashEntry *entry)
{
    const char *stored = entry->key.string;
    if ((const char *)key == stored) {
        return 1;
    }
    const unsigned char *a = (const unsigned char *)key;
    const unsigned char *b = (const unsigned char *)stored;
    // Only the caller's key is folded, since caseAlloc stored its copy in lower case. "red"
    // against "redo" stops at the key's end with 'o' left over, so they differ.
    for (; *a && lower(*a) == *b; a++, b++) {
    }
    return *a == 0 && *b == 0;
}

Tcl_HashEntry *caseAlloc(Tcl_HashTable *, void *key)
{
    size_t length = strlen((const char *)key);
    Tcl_HashEntry *entry = allocEntry(length + 1);
    char *copy = entry->key.string;
    // The bound takes in the terminating zero, which folding leaves alone.
    for (size_t i = 0; i <= length; i++) {
        copy[i] = (char)lower(((const unsigned char *)key)[i]);
    }
    // Tcl leaves this field to a custom alloc callback, so it must be cleared here.
    entry->clientData = nullptr;
    return entry;
}

/* ---- font keys: the entry holds the record, then the family text ---- */

unsigned int fontHash(Tcl_HashTable *, void *keyPtr)
{
    const HtmlFontKey *key = (const HtmlFontKey *)keyPtr;
    unsigned int a = 0;
    // A null family hashes as an empty one does, matching fontCompare.
    if (key->family != nullptr) {
        for (const unsigned char *p = (const unsigned char *)key->family; *p; p++) {
            a = a * 9 + *p;
        }
    }
    // This comes to (9a + size) * 9, plus 1 for flag2 and 3 for flag1. Family "a" at size 12 gives
    // 885 * 9 = 7965, or 7969 with both flags set.
    unsigned int h = (a + 8 * a + (unsigned)key->size) * 9 + (key->flag2 ? 1 : 0) - (key->flag1 ? 0 : 3) + 3;
    return h;
}

int fontCompare(void *keyPtr, Tcl_HashEntry *entry)
{
    const HtmlFontKey *a = (const HtmlFontKey *)keyPtr;
    const HtmlFontKey *b = (const HtmlFontKey *)entry->key.string;
    if (a == b) {
        return 1;
    }
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Flags match by being zero or not, as in the hash; the family below is compared
    // case-sensitively.
    if (a->size != b->size || (a->flag1 != 0) != (b->flag1 != 0) || (a->flag2 != 0) != (b->flag2 != 0)) {
        return 0;
    }
    const char *fa = a->family != nullptr ? a->family : "";
    const char *fb = b->family != nullptr ? b->family : "";
    return strcmp(fa, fb) == 0;
}

Tcl_HashEntry *fontAlloc(Tcl_HashTable *, void *keyPtr)
{
    const HtmlFontKey *key = (const HtmlFontKey *)keyPtr;
    size_t familyBytes = key->family != nullptr ? strlen(key->family) + 1 : 1;
    Tcl_HashEntry *entry = allocEntry(sizeof(HtmlFontKey) + familyBytes);
    HtmlFontKey *copy = (HtmlFontKey *)entry->key.string;
    char *family = (char *)(copy + 1);
    memcpy(family, key->family != nullptr ? key->family : "", familyBytes);
    copy->size = key->size;
    // The copy must point at its own text behind the record, not at the caller's string, which may
    // go away.
    copy->family = family;
    copy->flag1 = key->flag1 ? 1 : 0;
    copy->flag2 = key->flag2 ? 1 : 0;
    entry->clientData = nullptr;
    return entry;
}

/* ---- computed-value records: bytes 12..319 are the key ---- */

unsigned int valuesHash(Tcl_HashTable *, void *keyPtr)
{
    const unsigned char *p = (const unsigned char *)keyPtr;
    unsigned int h = 0;
    for (int i = HTML_COMPUTED_VALUES_KEY_OFFSET; i < HTML_COMPUTED_VALUES_SIZE; i++) {
        // Every byte in the range counts, any padding included, so records must be filled
        // consistently there for equal values to meet.
        h = h * 9 + p[i];
    }
    return h;
}

int valuesCompare(void *keyPtr, Tcl_HashEntry *entry)
{
    const unsigned char *a = (const unsigned char *)keyPtr;
    const unsigned char *b = (const unsigned char *)entry->key.string;
    return memcmp(a + HTML_COMPUTED_VALUES_KEY_OFFSET, b + HTML_COMPUTED_VALUES_KEY_OFFSET,
                  HTML_COMPUTED_VALUES_SIZE - HTML_COMPUTED_VALUES_KEY_OFFSET) == 0;
}

Tcl_HashEntry *valuesAlloc(Tcl_HashTable *, void *keyPtr)
{
    Tcl_HashEntry *entry = allocEntry(HTML_COMPUTED_VALUES_SIZE);
    // The bytes before the key are copied too, so the entry keeps those of the first record
    // stored; a later equal key does not update them.
    memcpy(entry->key.string, keyPtr, HTML_COMPUTED_VALUES_SIZE);
    entry->clientData = nullptr;
    return entry;
}

} // namespace

// The members run hash, compare, alloc, free. With flags 0 Tcl picks the bucket straight from the
// low bits of the hash.
const Tcl_HashKeyType htmlCaseInsensitiveKeyType = {TCL_HASH_KEY_TYPE_VERSION, 0, caseHash, caseCompare,
                                                    caseAlloc, freeEntry};
const Tcl_HashKeyType htmlFontKeyType = {TCL_HASH_KEY_TYPE_VERSION, 0, fontHash, fontCompare, fontAlloc,
                                         freeEntry};
const Tcl_HashKeyType htmlComputedValuesKeyType = {TCL_HASH_KEY_TYPE_VERSION, 0, valuesHash, valuesCompare,
                                                   valuesAlloc, freeEntry};
