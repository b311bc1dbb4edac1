/*
 * stub.cpp -- JovStub function tables (class "JovStub"): creation, the
 * pointer table, load callbacks and name resolution, and the library helpers
 * over the platform loader.
 */
#include "jovsal/stub.h"
#include "jovsal/mem.h"

#include "stub_platform.h"

#include <string.h>

// Holds a table of function pointers that is filled by name, and wraps the platform loader for
// opening libraries and finding symbols. A table is created with a borrowed name list, given its
// callbacks and symbol sources through the setters, and then filled by JovStub_load. Loading
// allocates the pointer array, lets the callbacks fill slots, and sends the names of slots still
// empty through JovStub_resolve. The functions that take a table accept null and answer with null,
// zero or an error code, or do nothing.
struct JovStub {
    char *libraryName;
    // Length of both names and functions. JovStub_load sizes the pointer array from it, so it must
    // not grow once that array exists.
    int32_t count;
    // Borrowed from the caller, array and strings alike, so it must outlive every use of the
    // table.
    const char *const *names;
    // Null until JovStub_load allocates it; a null slot means not resolved yet.
    void **functions;
    JovStubLoadCallback loadCallback;
    JovStubLoadCallback secondLoadCallback;
    void *library;
    // Only kept for the caller to fetch again; JovStub_resolve uses getProcAddress instead.
    JovStubGetProcAddress savedGetProcAddress;
    JovStubGetProcAddress getProcAddress;
    JovStubResolver resolver;
};

namespace {

// Null stands both for an empty name and for a failed allocation, so a caller that must tell them
// apart has to test the name first.
char *copyName(const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    size_t length = strlen(name) + 1;
    char *copy = static_cast<char *>(JovMem_malloc(length));
    if (copy != nullptr) {
        memcpy(copy, name, length);
    }
    return copy;
}

/* Frees what the table owns: the pointer table and the name copy. The
 * library stays loaded and the borrowed name table is not touched. */
void destroyTable(void *object)
{
    JovStub *table = static_cast<JovStub *>(object);
    JovMem_free(table->functions);
    JovMem_free(table->libraryName);
}

} // namespace

JOVSAL_CLASS_DEFINE(JovStub, "JovStub", sizeof(JovStub), nullptr, destroyTable, nullptr)

JovStub *JovStub_create(void)
{
    return JovStub_allocate();
}

JovStub *JovStub_createWithNames(const char *library, int count, const char *const *names)
{
    JovStub *table = JovStub_allocate();
    if (table == nullptr) {
        return nullptr;
    }
    // With an empty name ruled out here, a null copy can only mean that memory ran out, and the
    // half-built table is released.
    if (library != nullptr && library[0] != '\0') {
        table->libraryName = copyName(library);
        if (table->libraryName == nullptr) {
            JovStub_release(table);
            return nullptr;
        }
    }
    // The count is stored unchecked; zero or less makes JovStub_load succeed without doing
    // anything.
    table->count = count;
    table->names = names;
    return table;
}

// Like the other setters, hands the table back, null included, so calls can be chained straight
// onto a creation that may have failed.
JovStub *JovStub_setLoadCallback(JovStub *table, JovStubLoadCallback callback)
{
    if (table != nullptr) {
        table->loadCallback = callback;
    }
    return table;
}

JovStub *JovStub_setSecondLoadCallback(JovStub *table, JovStubLoadCallback callback)
{
    if (table != nullptr) {
        table->secondLoadCallback = callback;
    }
    return table;
}

JovStub *JovStub_setSavedGetProcAddress(JovStub *table, JovStubGetProcAddress function)
{
    if (table != nullptr) {
        table->savedGetProcAddress = function;
    }
    return table;
}

JovStub *JovStub_setGetProcAddress(JovStub *table, JovStubGetProcAddress function)
{
    if (table != nullptr) {
        table->getProcAddress = function;
    }
    return table;
}

JovStub *JovStub_setResolver(JovStub *table, JovStubResolver resolver)
{
    if (table != nullptr) {
        table->resolver = resolver;
    }
    return table;
}

// Only stores the handle: a handle set earlier is overwritten without being closed, and remains
// the caller's to close.
JovStub *JovStub_setLibrary(JovStub *table, void *handle)
{
    if (table != nullptr) {
        table->library = handle;
    }
    return table;
}

JovStubGetProcAddress JovStub_getSavedGetProcAddress(JovStub *table)
{
    return table != nullptr ? table->savedGetProcAddress : nullptr;
}

// Null until a load has allocated the array. The array belongs to the table and goes away with it.
void *const *JovStub_getFunctions(JovStub *table)
{
    return table != nullptr ? table->functions : nullptr;
}

JovStubGetProcAddress JovStub_getGetProcAddress(JovStub *table)
{
    return table != nullptr ? table->getProcAddress : nullptr;
}

JovStubResolver JovStub_getResolver(JovStub *table)
{
    return table != nullptr ? table->resolver : nullptr;
}

void *JovStub_getLibrary(JovStub *table)
{
    return table != nullptr ? table->library : nullptr;
}

const char *JovStub_getLibraryName(JovStub *table)
{
    return table != nullptr ? table->libraryName : nullptr;
}

int JovStub_getCount(JovStub *table)
{
    return table != nullptr ? table->count : 0;
}

const char *JovStub_getName(JovStub *table, int index)
{
    if (table == nullptr || table->names == nullptr || index < 0 || index >= table->count) {
        return nullptr;
    }
    return table->names[index];
}

void *JovStub_getFunction(JovStub *table, int index)
{
    // The unsigned cast folds both range checks into one: an index of -1 becomes 4294967295 and
    // fails the comparison.
    if (table == nullptr || table->functions == nullptr || (unsigned)index >= (unsigned)table->count) {
        return nullptr;
    }
    return table->functions[index];
}

// Works only once JovStub_load has allocated the array, which includes the time when its callbacks
// run.
int JovStub_setFunction(JovStub *table, int index, void *function)
{
    if (table == nullptr || table->functions == nullptr || index < 0 || index >= table->count) {
        return -1;
    }
    table->functions[index] = function;
    return 0;
}

// Keeps the array and empties its slots, so the next JovStub_load looks every name up again.
int JovStub_clearFunctions(JovStub *table)
{
    if (table != nullptr && table->functions != nullptr) {
        for (int32_t i = 0; i < table->count; i++) {
            table->functions[i] = nullptr;
        }
    }
    return 0;
}

// Returns -1 only for a null table, a failed allocation or a callback's refusal. Names that cannot
// be found still give 0, so callers must check the slots they need.
int JovStub_load(JovStub *table)
{
    if (table == nullptr) {
        return -1;
    }
    if (table->count <= 0) {
        return 0;
    }
    // A repeated load reuses the array and keeps the slots already filled. The zeroed allocation
    // matters, since null marks a slot as open.
    if (table->functions == nullptr) {
        table->functions = static_cast<void **>(JovMem_calloc((size_t)table->count, sizeof(void *)));
        if (table->functions == nullptr) {
            return -1;
        }
    }
    // Callbacks run after the allocation so that they can store pointers with JovStub_setFunction.
    // A negative result stops the load but leaves the array and its entries in place.
    if (table->loadCallback != nullptr && table->loadCallback(table) < 0) {
        return -1;
    }
    if (table->secondLoadCallback != nullptr && table->secondLoadCallback(table) < 0) {
        return -1;
    }
    for (int32_t i = 0; i < table->count; i++) {
        // Slots set by a callback or an earlier load win over the lookup: with three names and
        // slot 1 already set, only 0 and 2 are resolved.
        if (table->functions[i] != nullptr || table->names == nullptr) {
            continue;
        }
        void *function = JovStub_resolve(table, table->names[i]);
        if (function != nullptr) {
            table->functions[i] = function;
        }
    }
    return 0;
}

void *JovStub_resolve(JovStub *table, const char *name)
{
    if (table == nullptr || name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    // The first source that is set decides alone, in the order resolver, getProcAddress, library.
    // A null from the resolver is final and does not fall through to the others.
    if (table->resolver != nullptr) {
        return table->resolver(table, name);
    }
    if (table->getProcAddress != nullptr) {
        return table->getProcAddress(name);
    }
    if (table->library != nullptr) {
        return JovStub_lookupSymbol(table->library, name);
    }
    return nullptr;
}

void *JovStub_openLibrary(const char *fileName)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        return nullptr;
    }
    return JovsalP_libraryOpen(fileName);
}

// Tries the names in order up to the null that ends the list, and returns the first library that
// opens and has the symbol. The caller has to close the returned handle.
void *JovStub_openFirstLibrary(const char *const *fileNames, const char *symbol)
{
    if (fileNames == nullptr) {
        return nullptr;
    }
    for (const char *const *name = fileNames; *name != nullptr; name++) {
        void *handle = JovStub_openLibrary(*name);
        if (handle == nullptr) {
            continue;
        }
        // A null symbol accepts the first library that opens.
        if (symbol == nullptr || JovStub_lookupSymbol(handle, symbol) != nullptr) {
            return handle;
        }
        // A library lacking the symbol is closed before the next is tried, so only the returned
        // one stays open.
        JovStub_closeLibrary(handle);
    }
    return nullptr;
}

int JovStub_closeLibrary(void *handle)
{
    // JOVSTUB_SELF is a marker for the program itself, not a handle from the loader, so it must
    // not reach the platform's close.
    if (handle == nullptr || handle == JOVSTUB_SELF) {
        return -1;
    }
    return JovsalP_libraryClose(handle);
}

void *JovStub_lookupSymbol(void *handle, const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    // The marker is replaced before the null test because the program's own handle may be
    // unavailable.
    if (handle == JOVSTUB_SELF) {
        handle = JovsalP_librarySelf();
    }
    if (handle == nullptr) {
        return nullptr;
    }
    return JovsalP_librarySymbol(handle, name);
}

void *JovStub_openLibraryWith(const char *fileName, int flags, const char **reason)
{
    if (fileName == nullptr || fileName[0] == '\0') {
        // The reason is optional, and this text is a literal the caller must not free.
        if (reason != nullptr) {
            *reason = "no library name";
        }
        return nullptr;
    }
    return JovsalP_libraryOpenWith(fileName, flags, reason);
}

void *JovStub_openLibraryImage(const char *name, const void *bytes, size_t length, const char **reason)
{
    return JovStub_openLibraryImageWith(name, bytes, length, 0, reason);
}

void *JovStub_openLibraryImageWith(const char *name, const void *bytes, size_t length, int flags,
                                   const char **reason)
{
    if (bytes == nullptr || length == 0) {
        if (reason != nullptr) {
            *reason = "no library bytes";
        }
        return nullptr;
    }
    // Supplies "library" as the name when none is given, so the platform layer gets a non-empty
    // one.
    return JovsalP_libraryOpenImage(name != nullptr && name[0] != '\0' ? name : "library", bytes, length,
                                    flags, reason);
}

void *JovStub_findSymbol(void *handle, const char *name, const char **reason)
{
    if (handle == JOVSTUB_SELF) {
        handle = JovsalP_librarySelf();
    }
    if (handle == nullptr || name == nullptr || name[0] == '\0') {
        // When both are missing, the library is the one reported.
        if (reason != nullptr) {
            *reason = handle == nullptr ? "no library" : "no symbol name";
        }
        return nullptr;
    }
    return JovsalP_libraryFind(handle, name, reason);
}
