/*
 * dispatch.cpp -- the GL module of the dispatch layer and the context map:
 * name search, GL table creation, the calling thread's current GL table
 * (which holds a reference, so a context destroyed on another thread cannot
 * free a table this thread still calls through) and the locked map from
 * context keys to GL tables. Loading EGL and GLX lives in src/linux.
 */
#include "dispatch_internal.h"
#include "gpuguard.h"

#include <jovsal/hashmap.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/thread.h>

#include <cstring>

namespace jovgpu {

void *noEntries[JOVGPU_GL_NAMES];

__thread JovStub *currentGL __attribute__((tls_model("initial-exec"))) = nullptr;
__thread void *const *currentEntries __attribute__((tls_model("initial-exec"))) = noEntries;

/* The entries a dispatch function reads for table: its own array when it
 * is a loaded table of every GL name. */
static void *const *entriesOf(JovStub *table)
{
    void *const *entries = JovStub_getCount(table) == JOVGPU_GL_NAMES ? JovStub_getFunctions(table) : nullptr;
    return entries != nullptr ? entries : noEntries;
}

void *glResolve(int32_t slot)
{
    JovStub *table = currentGL;
    if (currentEntries == noEntries && table != nullptr) {
        currentEntries = entriesOf(table); /* loaded since it was made current */
    }
    return JovStub_getFunction(table, slot);
}

void *glResolveOrStop(int32_t slot)
{
    void *entry = glResolve(slot);
    if (entry == nullptr) {
        JovGPU_fatalMissingGL(currentGL, slot);
    }
    return entry;
}

namespace {

/* Drops the thread's reference on its current table. */
void dropCurrentTable()
{
    JovStub *table = currentGL;
    currentGL = nullptr;
    currentEntries = noEntries;
    if (table != nullptr) {
        JovStub_release(table);
    }
}

/* Runs dropCurrentTable when the thread ends; made (and so registered) by
 * the first use in a thread. */
thread_local ScopeExit<void (*)()> currentGuard(dropCurrentTable);

void releaseAtExit(void *table)
{
    JovStub_release(static_cast<JovStub *>(table));
}

} // namespace

const char *const *splitNames(const char *text, int32_t count)
{
    /* Never freed: tables and look-ups use it until the process ends. */
    auto **names = new const char *[static_cast<size_t>(count)];
    for (int32_t i = 0; i < count; i++) {
        names[i] = text;
        text += std::strlen(text) + 1;
    }
    return names;
}

int32_t indexOf(const char *const *names, int32_t count, const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return -1;
    }
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (hi >= lo) {
        int32_t mid = lo + (hi - lo) / 2;
        int order = std::strcmp(name, names[mid]);  // strcmp compares bytes as unsigned
        if (order == 0) {
            return mid;
        }
        if (order < 0) {
            if (mid <= lo) {
                return -1;
            }
            hi = mid - 1;
        } else {
            if (mid >= hi) {
                return -1;
            }
            lo = mid + 1;
        }
    }
    return -1;
}

JovStub *makeProcessTable(JovStub *(*factory)(void))
{
    JovStub *table = factory();
    if (table == nullptr) {
        return nullptr;
    }
    if (JovStub_load(table) < 0) {
        JovStub_release(table);
        return nullptr;
    }
    Jovsal_atexit(releaseAtExit, table);
    return table;
}

} // namespace jovgpu

using namespace jovgpu;

/* ---- GL module ---- */

JovStub *JovGPU_createTableGL(void)
{
    JovStub *table = JovStub_createWithNames("gl", JOVGPU_GL_NAMES, jovgpuGLNames());
    return JovStub_setLoadCallback(table, JovGPU_glLoadHook);
}

int32_t JovGPU_releaseTableGL(JovStub *table)
{
    return JovStub_release(table);
}

namespace {

JovsalOnce glOnce = JOVSAL_ONCE_INIT;
JovStub *glProcessTable = nullptr;

int makeGLTable(void)
{
    __atomic_store_n(&glProcessTable, makeProcessTable(JovGPU_createTableGL), __ATOMIC_RELEASE);
    return 0;
}

} // namespace

JovStub *JovGPU_getTableGL(void)
{
    Jovsal_runOnce(&glOnce, makeGLTable);
    return __atomic_load_n(&glProcessTable, __ATOMIC_ACQUIRE);
}

int JovGPU_setCurrentTableGL(JovStub *table)
{
    JovStub *old = currentGL;
    if (old == table) {
        return 0;
    }
    if (table != nullptr && JovStub_retain(table) == nullptr) {
        return -1;
    }
    static_cast<void>(currentGuard.armed());  // registers the thread-exit release
    currentGL = table;
    currentEntries = table != nullptr ? entriesOf(table) : noEntries;
    if (old != nullptr) {
        JovStub_release(old);
    }
    return 0;
}

JovStub *JovGPU_getCurrentTableGL(void)
{
    return currentGL;
}

JovStub *JovGPU_ensureCurrentTableGL(void)
{
    if (currentGL != nullptr) {
        return currentGL;
    }
    JovStub *table = JovGPU_createTableGL();
    if (table == nullptr) {
        return nullptr;
    }
    if (JovGPU_setCurrentTableGL(table) != 0) {
        JovStub_release(table);
        return nullptr;
    }
    return table;
}

const char *JovGPU_nameOfGL(int32_t slot)
{
    return slot >= 0 && slot < JOVGPU_GL_NAMES ? jovgpuGLNames()[slot] : nullptr;
}

int32_t JovGPU_indexGL(const char *name)
{
    return indexOf(jovgpuGLNames(), JOVGPU_GL_NAMES, name);
}

void *JovGPU_getFunctionGL(int32_t slot)
{
    return slot >= 0 && slot < JOVGPU_GL_NAMES ? glLookup(slot) : nullptr;
}

void JovGPU_fatalMissingGL(JovStub *, int32_t)
{
    JovLog_fatal();
}

int JovGPU_glLoadHook(JovStub *table)
{
    if (table == nullptr) {
        return -1;
    }
    JovStubGetProcAddress saved = JovStub_getSavedGetProcAddress(table);
    if (saved != nullptr && JovStub_getResolver(table) == nullptr &&
        JovStub_getGetProcAddress(table) == nullptr) {
        JovStub_setGetProcAddress(table, saved);
    }
    return 0;
}

/* ---- the context map ---- */

namespace {

JovsalMutex mapMutex = JOVSAL_MUTEX_INITIALIZER;
JovHashmap *contextMap = nullptr;

/* The map, made on first use; the caller holds mapMutex. */
JovHashmap *lockedMap()
{
    if (contextMap == nullptr) {
        JovHashmap *map = JovHashmap_create();
        if (map == nullptr || JovHashmap_setType(map, JovStub_prototype()) != 0) {
            JovHashmap_release(map);
            return nullptr;
        }
        contextMap = map;
    }
    return contextMap;
}

} // namespace

JovStub *JovGPU_associateContextGL(const void *key, int32_t keyLength, int *created)
{
    if (key == nullptr || keyLength <= 0) {
        return nullptr;
    }
    if (created != nullptr) {
        *created = 0;
    }
    MutexGuard lock(&mapMutex);
    JovHashmap *map = lock.held() ? lockedMap() : nullptr;
    if (map == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(map, key, keyLength);
    if (entry != nullptr) {
        return static_cast<JovStub *>(JovHashmap_valueV(entry));
    }
    JovStub *table = JovGPU_createTableGL();
    if (table == nullptr) {
        return nullptr;
    }
    int inserted = 0;
    entry = JovHashmap_put(map, key, keyLength, &inserted);
    if (entry == nullptr || JovHashmap_setValue(map, entry, table, 0) != 0) {
        if (entry != nullptr) {
            JovHashmap_remove(map, entry);
        }
        JovStub_release(table);
        return nullptr;
    }
    JovStub_release(table);  // the map holds the one reference
    if (created != nullptr) {
        *created = 1;
    }
    return table;
}

int JovGPU_dissociateContextGL(const void *key, int32_t keyLength)
{
    if (key == nullptr || keyLength <= 0) {
        return 0;
    }
    MutexGuard lock(&mapMutex);
    if (!lock.held() || contextMap == nullptr) {
        return 0;
    }
    JovHashmapEntry *entry = JovHashmap_find(contextMap, key, keyLength);
    if (entry != nullptr) {
        JovHashmap_remove(contextMap, entry);
    }
    return 0;
}

int JovGPU_countContextTables(void)
{
    MutexGuard lock(&mapMutex);
    return lock.held() && contextMap != nullptr ? static_cast<int>(JovHashmap_getSize(contextMap)) : 0;
}
