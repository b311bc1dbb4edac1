/*
 * runtime.cpp -- JovCNNRuntime's state: creation and destruction, settings,
 * the one-time preparation with its thread policy, the worker pool, the
 * objects layers keep per runtime, the outputs kept per edge during a run
 * and the profile. Running a network is in runtime_run.cpp, the row
 * dispatch in rows.cpp.
 */
#include "mind_guard.hpp"
#include "opencl_internal.h"
#include "runtime_internal.h"

#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/sys.h>

#include <atomic>
#include <cstring>

namespace {

/* A layer's object and its release, as stored (16 bytes). */
struct LayerData {
    // With a null release the entry is dropped without any call on the object.
    void *object;
    JovCNNLayerDataRelease release;
};

/* Keys of the edge outputs (16 bytes) and of the layer data (12 bytes). */
struct EdgeKey {
    // The map gets this struct as raw bytes, so both pointers must match for an edge to be found.
    JovCNNNode *node;
    JovCNNNode *child;
};
// An 8-byte pointer followed by a 4-byte slot.
constexpr int32_t kLayerKeySize = 12;

// Packs both parts back to back. A struct of the two would carry four padding bytes of undefined
// content, and equal pairs could then differ as raw keys.
void layerDataKey(uint8_t (&key)[kLayerKeySize], void *owner, int32_t slot)
{
    std::memcpy(key, &owner, sizeof(owner));
    std::memcpy(key + sizeof(owner), &slot, sizeof(slot));
}

// Shared by the whole process. Any value from 0 up replaces the system's count, and -1 asks the
// system.
std::atomic<int32_t> g_threadOverride{-1};

/* The layer-data map's element release: runs the object's release. */
void releaseLayerData(JovHashmapEntry *entry, void *data)
{
    int32_t length = 0;
    const void *value = JovHashmap_value(entry, &length);
    int32_t keyLength = 0;
    const void *key = JovHashmap_key(entry, &keyLength);
    // An entry without a complete LayerData and a full key has nothing that could be released.
    if (value == nullptr || length != static_cast<int32_t>(sizeof(LayerData)) || keyLength != kLayerKeySize) {
        return;
    }
    LayerData pair;
    // Copied out byte by byte, since the map's storage need not be aligned for a struct. The owner
    // below is read the same way.
    std::memcpy(&pair, value, sizeof(pair));
    void *owner = nullptr;
    int32_t slot = 0;
    std::memcpy(&owner, key, sizeof(owner));
    std::memcpy(&slot, static_cast<const uint8_t *>(key) + sizeof(owner), sizeof(slot));
    if (pair.release != nullptr && pair.object != nullptr) {
        // The release gets the owner and slot taken back out of the key, so one function can serve
        // several slots.
        pair.release(static_cast<JovCNNRuntime *>(data), owner, slot, pair.object);
    }
}

void *runtimeInit(void *object)
{
    auto *runtime = static_cast<JovCNNRuntime *>(object);
    // -1 means that no pool was attempted yet; JovCNNRuntime_getPool creates one only in that
    // state. The three counts below stay at -1 until the thread policy sets them.
    runtime->poolConcurrency = -1;
    runtime->concurrency = -1;
    runtime->concurrencyIntra = -1;
    runtime->concurrencyInter = -1;
    runtime->sse2 = JovSys_hasSSE2() ? 1 : 0;
    runtime->sse3 = JovSys_hasSSE3() ? 1 : 0;
    runtime->sse4 = JovSys_hasSSE4() ? 1 : 0;
    runtime->neon = JovSys_hasNeon() ? 1 : 0;
    runtime->outputs = JovHashmap_create();
    runtime->layerData = JovHashmap_create();
    // Either map may be the one that failed, so both are released before init reports failure with
    // null.
    if (runtime->outputs == nullptr || runtime->layerData == nullptr ||
        JovHashmap_setType(runtime->outputs, JovMatrixSet_prototype()) != 0) {
        JovHashmap_release(runtime->outputs);
        JovHashmap_release(runtime->layerData);
        return nullptr;
    }
    // The runtime is passed as the callback's data, which is how releaseLayerData can hand it to
    // each object's release.
    JovHashmap_setElementReleaseFunc(runtime->layerData, releaseLayerData, runtime);
    return object;
}

void runtimeDestroy(void *object)
{
    auto *runtime = static_cast<JovCNNRuntime *>(object);
    // Goes first because it waits on the pool for helper tasks that still use the team's memory,
    // so the pool must still exist.
    jovmind_releaseRowTeam(runtime);
    JovCNNFlow_release(runtime->flow);
    JovHashmap_release(runtime->profile);
    JovHashmap_release(runtime->outputs);
    /* Layer data goes while the runtime is still whole: releases get it. */
    JovHashmap_reset(runtime->layerData);
    JovHashmap_release(runtime->layerData);
    JovHashmap_release(runtime->config);
    // The pool, the devices and the network outlast the layer data, because a release function may
    // still reach them through the runtime.
    JovMP_release(runtime->pool);
    JovMindGLRuntime_release(runtime->gl);
    JovCLContext_release(runtime->opencl);
    JovCNN_release(runtime->network);
    std::memset(runtime, 0, sizeof(*runtime));
}

// Creates the settings map at the first setting. Until then config stays null and the getters
// answer with their fallbacks. The map is attached only once its value type is set, so a half-made
// one is never seen.
JovHashmap *configMap(JovCNNRuntime *runtime)
{
    if (runtime->config == nullptr) {
        JovHashmap *map = JovHashmap_create();
        if (map == nullptr || JovHashmap_setType(map, JovValue_prototype()) != 0) {
            JovHashmap_release(map);
            return nullptr;
        }
        runtime->config = map;
    }
    return runtime->config;
}

/* The stored integer of a key, or -1 when absent or not an integer. */
int32_t settingOrAuto(JovCNNRuntime *runtime, const char *key)
{
    return JovCNNRuntime_getConfigurationInt(runtime, key, -1);
}

int32_t nonNegativeSetting(JovCNNRuntime *runtime, const char *key)
{
    // Absent, non-integer and negative settings all come out as 0.
    int32_t value = JovCNNRuntime_getConfigurationInt(runtime, key, 0);
    return value > 0 ? value : 0;
}

/* The thread policy: the three effective counts from the settings and the
 * hardware threads T. */
void applyThreadPolicy(JovCNNRuntime *runtime, int32_t threads)
{
    // With 8 hardware threads and nothing set, all four values are -1: c becomes 8 / 3 = 2, intra
    // follows it to 2 and inter becomes 0, so the pool is asked for no workers.
    int32_t max = settingOrAuto(runtime, JOVCNN_CONFIG_CONCURRENCY_MAX);
    int32_t c = settingOrAuto(runtime, JOVCNN_CONFIG_CONCURRENCY);
    int32_t intra = settingOrAuto(runtime, JOVCNN_CONFIG_CONCURRENCY_INTRA);
    int32_t inter = settingOrAuto(runtime, JOVCNN_CONFIG_CONCURRENCY_INTER);
    // An unset value of -1 is below any cap and passes through unchanged, still meaning
    // "automatic" in the steps below.
    if (max >= 0) {
        c = c < max ? c : max;
        intra = intra < max ? intra : max;
        inter = inter < max ? inter : max;
    }
    // A c of 0, or no hardware threads, switches off all three counts, even if intra or inter was
    // set explicitly.
    if (c == 0 || threads == 0) {
        runtime->concurrency = runtime->concurrencyIntra = runtime->concurrencyInter = 0;
        return;
    }
    if (c < 0) {
        // The share does not grow steadily: 3 threads give 3, 4 give 2, 7 give 3, 8 give 2 and 16
        // give 5.
        c = threads > 7 ? threads / 3 : threads >= 4 ? threads / 2 : threads;
        // The first cap saw only -1, so the automatic count has to be capped here: 16 threads with
        // a maximum of 4 give 4, not 5.
        if (max >= 0 && max < c) {
            c = max;
        }
    }
    runtime->concurrency = c;
    /* intra is compared as unsigned: a negative one means "as c". */
    runtime->concurrencyIntra = static_cast<uint32_t>(intra) > static_cast<uint32_t>(c) ? c : intra;
    // Unlike intra, an unset inter means 0 and not c. A set one is limited to c, so 8 with a c of
    // 4 becomes 4.
    runtime->concurrencyInter = inter < 0 ? 0 : (inter < c ? inter : c);
}

/* The device steps of the preparation: the OpenCL record when "opencl" is
 * above 0 (the layers take their device paths only when it came out
 * ready), the GL runtime when "gpu" is above 0. A device that cannot be
 * prepared only leaves its path off. */
void prepareDevices(JovCNNRuntime *runtime)
{
    if (JovCNNRuntime_getConfigurationInt(runtime, JOVCNN_CONFIG_OPENCL, 0) > 0 &&
        runtime->opencl == nullptr) {
        runtime->opencl = JovCLContext_create();
        JovCNNRuntime_prepareOpenCL(runtime->opencl);
        // The flag comes from the context's state after preparation, not from the preparation
        // call's result.
        runtime->openclFlag = JovCLContext_isReady(runtime->opencl) ? 1 : 0;
    }
    if (JovCNNRuntime_getConfigurationInt(runtime, JOVCNN_CONFIG_GPU, 0) > 0 && runtime->gl == nullptr) {
        runtime->gl = JovMindGLRuntime_create();
        // On failure the GL object stays attached until the runtime is destroyed, but glFlag is
        // not set, so JovCNNRuntime_hasOpenGL keeps answering 0.
        if (JovMindGLRuntime_prepare(runtime->gl) == 0) {
            JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_RUNTIME, "GPU acceleration enabled for runtime");
            runtime->glFlag = 1;
        } else {
            JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "GPU acceleration could not be prepared");
        }
    }
}

} // namespace

JOVSAL_CLASS_DEFINE(JovCNNRuntime, "JovCNNRuntime", sizeof(JovCNNRuntime), runtimeInit, runtimeDestroy,
                    nullptr)

/* ---- hardware threads ---- */

int32_t jovmind_hardwareThreads(void)
{
    int32_t forced = g_threadOverride.load(std::memory_order_acquire);
    // 0 is a valid override, not "unset": it makes the thread policy turn all concurrency off.
    if (forced >= 0) {
        return forced;
    }
    return JovSys_getUsableThreads();
}

void jovmind_setHardwareThreads(int32_t threads)
{
    // Any negative number restores the system's count. A runtime that is already prepared keeps
    // the number it copied during its preparation.
    g_threadOverride.store(threads < 0 ? -1 : threads, std::memory_order_release);
}

/* ---- creation ---- */

JovCNNRuntime *JovCNNRuntime_create(JovCNN *network)
{
    if (network == nullptr) {
        return nullptr;
    }
    JovCNNRuntime *runtime = JovCNNRuntime_allocate();
    if (runtime != nullptr) {
        // The runtime holds its own reference to the network, given back in runtimeDestroy.
        runtime->network = JovCNN_retain(network);
    }
    return runtime;
}

JovCNN *JovCNNRuntime_getNetwork(JovCNNRuntime *runtime)
{
    // No reference is added, so the pointer is good only while the runtime or another holder keeps
    // the network.
    return runtime != nullptr ? runtime->network : nullptr;
}

/* ---- settings ---- */

int JovCNNRuntime_setConfiguration(JovCNNRuntime *runtime, const char *key, JovValue *value)
{
    if (runtime == nullptr || key == nullptr || key[0] == '\0') {
        return -1;
    }
    // Setting null removes the key, so it reads as absent again.
    if (value == nullptr) {
        return JovCNNRuntime_unsetConfiguration(runtime, key);
    }
    JovHashmap *map = configMap(runtime);
    JovHashmapEntry *entry = map != nullptr ? JovHashmap_put(map, key, -1, nullptr) : nullptr;
    if (entry == nullptr) {
        return -1;
    }
    return JovHashmap_setValue(map, entry, value, 0) == 0 ? 0 : -1;
}

int JovCNNRuntime_unsetConfiguration(JovCNNRuntime *runtime, const char *key)
{
    if (runtime == nullptr || key == nullptr) {
        return -1;
    }
    if (runtime->config != nullptr) {
        JovHashmapEntry *entry = JovHashmap_find(runtime->config, key, -1);
        if (entry != nullptr) {
            JovHashmap_remove(runtime->config, entry);
        }
    }
    // Removing a key that was never set also counts as success.
    return 0;
}

// A value that is found comes with a reference the caller must release, as the typed getters below
// do through Owned.
JovValue *JovCNNRuntime_getConfiguration(JovCNNRuntime *runtime, const char *key)
{
    if (runtime == nullptr || key == nullptr || runtime->config == nullptr) {
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_find(runtime->config, key, -1);
    return entry != nullptr ? static_cast<JovValue *>(JovHashmap_valueObject(entry)) : nullptr;
}

int32_t JovCNNRuntime_getConfigurationInt(JovCNNRuntime *runtime, const char *key, int32_t fallback)
{
    jovmind::Owned<JovValue, JovValue_release> value(JovCNNRuntime_getConfiguration(runtime, key));
    // There is no conversion: a number stored as a float gives the fallback here, even if it is
    // whole.
    return value && JovValue_isInteger(value.get()) ? JovValue_getInteger(value.get()) : fallback;
}

int32_t JovCNNRuntime_getConfigurationFloat(JovCNNRuntime *runtime, const char *key, int32_t fallback)
{
    jovmind::Owned<JovValue, JovValue_release> value(JovCNNRuntime_getConfiguration(runtime, key));
    return value && JovValue_isFloat(value.get()) ? JovValue_getInteger(value.get()) : fallback;
}

int JovCNNRuntime_setConfigurationInt(JovCNNRuntime *runtime, const char *key, int32_t number)
{
    if (runtime == nullptr) {
        return -1;
    }
    // The holder gives up its reference on return, so after a successful call the setting lives on
    // through the map alone.
    jovmind::Owned<JovValue, JovValue_release> value(JovValue_createInteger(number));
    return value ? JovCNNRuntime_setConfiguration(runtime, key, value.get()) : -1;
}

int JovCNNRuntime_setConfigurationFloat(JovCNNRuntime *runtime, const char *key, float number)
{
    if (runtime == nullptr) {
        return -1;
    }
    jovmind::Owned<JovValue, JovValue_release> value(JovValue_createFloat(number));
    return value ? JovCNNRuntime_setConfiguration(runtime, key, value.get()) : -1;
}

int JovCNNRuntime_setOpenCL(JovCNNRuntime *runtime, int32_t value)
{
    // Only records the wish. The device is created in JovCNNRuntime_prepare, so a change after
    // that has no effect on this runtime's device paths.
    return JovCNNRuntime_setConfigurationInt(runtime, JOVCNN_CONFIG_OPENCL, value);
}

int JovCNNRuntime_setGPU(JovCNNRuntime *runtime, int32_t value)
{
    return JovCNNRuntime_setConfigurationInt(runtime, JOVCNN_CONFIG_GPU, value);
}

int JovCNNRuntime_setConcurrency(JovCNNRuntime *runtime, int32_t value)
{
    // Like the three setters after it, this must come before JovCNNRuntime_prepare, which works
    // out the effective counts once.
    return JovCNNRuntime_setConfigurationInt(runtime, JOVCNN_CONFIG_CONCURRENCY, value);
}

int JovCNNRuntime_setConcurrencyMax(JovCNNRuntime *runtime, int32_t value)
{
    return JovCNNRuntime_setConfigurationInt(runtime, JOVCNN_CONFIG_CONCURRENCY_MAX, value);
}

int JovCNNRuntime_setConcurrencyIntra(JovCNNRuntime *runtime, int32_t value)
{
    return JovCNNRuntime_setConfigurationInt(runtime, JOVCNN_CONFIG_CONCURRENCY_INTRA, value);
}

int JovCNNRuntime_setConcurrencyInter(JovCNNRuntime *runtime, int32_t value)
{
    return JovCNNRuntime_setConfigurationInt(runtime, JOVCNN_CONFIG_CONCURRENCY_INTER, value);
}

int32_t JovCNNRuntime_getOpenCL(JovCNNRuntime *runtime)
{
    return nonNegativeSetting(runtime, JOVCNN_CONFIG_OPENCL);
}

int32_t JovCNNRuntime_getGPU(JovCNNRuntime *runtime)
{
    return nonNegativeSetting(runtime, JOVCNN_CONFIG_GPU);
}

/* ---- preparation ---- */

int JovCNNRuntime_prepare(JovCNNRuntime *runtime)
{
    if (runtime == nullptr) {
        return -1;
    }
    // Later calls return at once, so settings are evaluated a single time. Without a network the
    // runtime stays unprepared although the result is 0.
    if (runtime->prepared || runtime->network == nullptr) {
        return 0;
    }
    // Set before the work, because JovCNNRuntime_getPool below refuses to create a pool for an
    // unprepared runtime.
    runtime->prepared = 1;
    prepareDevices(runtime);
    runtime->hardwareThreads = jovmind_hardwareThreads();
    // Must precede the pool, whose worker count is taken from concurrencyInter.
    applyThreadPolicy(runtime, runtime->hardwareThreads);
    JovCNNRuntime_getPool(runtime);

    JovCNN *network = runtime->network;
    // Layers come last, so their prepare functions find the devices, the thread counts and the
    // pool already settled. Layer classes without such a function are passed over.
    for (JovCNNNode *node = JovCNN_getFirst(network); node != nullptr; node = JovCNN_getNext(network, node)) {
        JovCNNLayer *layer = JovCNN_getLayer(network, node);
        JovCNNLayerPrepareFunc prepare = JovCNNLayerClass_getPrepare(JovCNNLayer_classOf(layer));
        if (prepare != nullptr) {
            prepare(runtime, node, layer);
        }
    }
    return 0;
}

int32_t JovCNNRuntime_getConcurrency(JovCNNRuntime *runtime)
{
    // Holds the policy's result, not the setting, and is -1 before preparation. The intra and
    // inter getters behave the same.
    return runtime != nullptr ? runtime->concurrency : 0;
}

int32_t JovCNNRuntime_getConcurrencyIntra(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->concurrencyIntra : 0;
}

int32_t JovCNNRuntime_getConcurrencyInter(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->concurrencyInter : 0;
}

int32_t JovCNNRuntime_getHardwareThreads(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->hardwareThreads : 0;
}

JovMP *JovCNNRuntime_getPool(JovCNNRuntime *runtime)
{
    if (runtime == nullptr || !runtime->prepared) {
        return nullptr;
    }
    // Creation is tried once: after a failure poolConcurrency is 0, so later calls come back with
    // null instead of trying again. Since JovCNNRuntime_prepare makes the first successful attempt
    // possible and calls this itself, later callers just read the result.
    if (runtime->pool != nullptr || runtime->poolConcurrency >= 0) {
        return runtime->pool;
    }
    JovMP *pool = JovMP_create();
    if (pool == nullptr) {
        runtime->poolConcurrency = 0;
        return nullptr;
    }
    JovMP_setConcurrency(pool, runtime->concurrencyInter > 0 ? runtime->concurrencyInter : 0);
    runtime->pool = pool;
    // Reads the count back from the pool instead of assuming the requested one. The row team is
    // sized from it and is not made for fewer than 2 workers.
    runtime->poolConcurrency = JovMP_getConcurrency(pool);
    jovmind_makeRowTeam(runtime, runtime->poolConcurrency);
    return pool;
}

int JovCNNRuntime_hasSSE2(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->sse2 : 0;
}

int JovCNNRuntime_hasSSE3(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->sse3 : 0;
}

int JovCNNRuntime_hasSSE4(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->sse4 : 0;
}

int JovCNNRuntime_hasNeon(JovCNNRuntime *runtime)
{
    return runtime != nullptr ? runtime->neon : 0;
}

int JovCNNRuntime_hasOpenCL(JovCNNRuntime *runtime)
{
    // Needs both the flag set at preparation and a context that is still ready now, as the context
    // is asked on each call.
    return runtime != nullptr && runtime->openclFlag && JovCLContext_isReady(runtime->opencl) ? 1 : 0;
}

JovCLContext *jovmind_runtimeOpenCL(JovCNNRuntime *runtime)
{
    // Gives the context only when it can be used, so a null check is all a layer needs.
    return JovCNNRuntime_hasOpenCL(runtime) ? runtime->opencl : nullptr;
}

int JovCNNRuntime_hasOpenGL(JovCNNRuntime *runtime)
{
    return runtime != nullptr && runtime->glFlag && JovMindGLRuntime_isEnabled(runtime->gl) ? 1 : 0;
}

int JovCNNRuntime_enterOpenGL(JovCNNRuntime *runtime)
{
    // -1 stands for "no GL here" without touching any context. JovCNNRuntime_leaveOpenGL uses the
    // same test.
    return JovCNNRuntime_hasOpenGL(runtime) ? JovMindGLRuntime_makeCurrent(runtime->gl) : -1;
}

int JovCNNRuntime_leaveOpenGL(JovCNNRuntime *runtime)
{
    return JovCNNRuntime_hasOpenGL(runtime) ? JovMindGLRuntime_clearCurrent(runtime->gl) : -1;
}

/* ---- layer data ---- */

void *JovCNNRuntime_setLayerData(JovCNNRuntime *runtime, void *owner, int32_t slot, void *object,
                                 JovCNNLayerDataRelease release)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    uint8_t key[kLayerKeySize];
    layerDataKey(key, owner, slot);
    // A null object clears the slot. Removing the entry lets the map's element release run the
    // stored object's release.
    if (object == nullptr) {
        JovHashmapEntry *entry = JovHashmap_find(runtime->layerData, key, kLayerKeySize);
        if (entry != nullptr) {
            JovHashmap_remove(runtime->layerData, entry);
        }
        return nullptr;
    }
    JovHashmapEntry *entry = JovHashmap_put(runtime->layerData, key, kLayerKeySize, nullptr);
    LayerData pair{object, release};
    // For a non-null object, a null result means it was not stored.
    if (entry == nullptr || JovHashmap_setValue(runtime->layerData, entry, &pair, sizeof(pair)) != 0) {
        return nullptr;
    }
    return object;
}

void *JovCNNRuntime_getLayerData(JovCNNRuntime *runtime, void *owner, int32_t slot)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    uint8_t key[kLayerKeySize];
    layerDataKey(key, owner, slot);
    int32_t length = 0;
    const void *value = JovHashmap_value(JovHashmap_find(runtime->layerData, key, kLayerKeySize), &length);
    // A missing key and a value of another size both read as no object.
    if (value == nullptr || length != static_cast<int32_t>(sizeof(LayerData))) {
        return nullptr;
    }
    LayerData pair;
    std::memcpy(&pair, value, sizeof(pair));
    // The object stays with the map, so the caller must not release it, and it may be gone after
    // the slot is cleared or set again.
    return pair.object;
}

void JovCNNRuntime_clearLayerData(JovCNNRuntime *runtime)
{
    if (runtime != nullptr) {
        // Empties the map but keeps it, so layers can store new objects afterwards.
        JovHashmap_reset(runtime->layerData);
    }
}

/* ---- edge outputs ---- */

int JovCNNRuntime_storeOutput(JovCNNRuntime *runtime, JovCNNNode *node, JovCNNNode *child, JovMatrixSet *set)
{
    if (runtime == nullptr || set == nullptr) {
        return -1;
    }
    EdgeKey key{node, child};
    // The key is the pair, so a node with two children has a separate entry for each edge.
    JovHashmapEntry *entry = JovHashmap_put(runtime->outputs, &key, sizeof(key), nullptr);
    if (entry == nullptr) {
        return -1;
    }
    return JovHashmap_setValue(runtime->outputs, entry, set, 0) == 0 ? 0 : -1;
}

JovMatrixSet *JovCNNRuntime_takeOutput(JovCNNRuntime *runtime, JovCNNNode *node, JovCNNNode *child)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    EdgeKey key{node, child};
    JovHashmapEntry *entry = JovHashmap_find(runtime->outputs, &key, sizeof(key));
    if (entry == nullptr) {
        return nullptr;
    }
    // Must be read before the entry is removed. The caller receives its own reference to the set,
    // while the removal drops the map's, so each stored output can be taken once.
    auto *set = static_cast<JovMatrixSet *>(JovHashmap_valueObject(entry));
    JovHashmap_remove(runtime->outputs, entry);
    return set;
}

void JovCNNRuntime_resetRun(JovCNNRuntime *runtime)
{
    if (runtime == nullptr) {
        return;
    }
    // Drops the outputs that no child took, so that they cannot turn up in the next run.
    JovHashmap_reset(runtime->outputs);
    // A flow that cannot be restarted is discarded, and the null pointer left behind marks that
    // there is none to reuse.
    if (runtime->flow != nullptr && JovCNNFlow_restart(runtime->flow) == nullptr) {
        JovCNNFlow_release(runtime->flow);
        runtime->flow = nullptr;
    }
}

/* ---- profile ---- */

void JovCNNRuntime_resetProfile(JovCNNRuntime *runtime)
{
    if (runtime != nullptr) {
        JovHashmap_release(runtime->profile);
        // The next recorded time creates a new map, see profileAdd.
        runtime->profile = nullptr;
    }
}

namespace {

/* Adds to a key's total; with create unset a zero add only reads. */
int64_t profileAdd(JovCNNRuntime *runtime, const char *key, int64_t microseconds, bool create)
{
    if (runtime == nullptr || key == nullptr) {
        return 0;
    }
    if (runtime->profile == nullptr) {
        // Reading a profile that does not exist gives 0 and leaves the runtime without a map.
        if (!create) {
            return 0;
        }
        JovHashmap *map = JovHashmap_create();
        if (map == nullptr || JovHashmap_link(map) != 0) {
            JovHashmap_release(map);
            return 0;
        }
        runtime->profile = map;
    }
    int64_t total = 0;
    JovHashmapEntry *entry = JovHashmap_find(runtime->profile, key, -1);
    int32_t length = 0;
    const void *value = JovHashmap_value(entry, &length);
    // An absent key, or a value that is not eight bytes long, leaves the total at 0.
    if (value != nullptr && length == static_cast<int32_t>(sizeof(total))) {
        std::memcpy(&total, value, sizeof(total));
    }
    if (!create) {
        return total;
    }
    // Recording 300 and then 200 under one key returns 300 and then 500.
    total += microseconds;
    if (entry == nullptr) {
        entry = JovHashmap_put(runtime->profile, key, -1, nullptr);
    }
    if (entry != nullptr) {
        JovHashmap_setValue(runtime->profile, entry, &total, sizeof(total));
    }
    // This is the new sum even if the map could not store it, in which case the next call starts
    // from the old one.
    return total;
}

} // namespace

int64_t JovCNNRuntime_addProfile(JovCNNRuntime *runtime, const char *key, int64_t microseconds)
{
    // An add of 0 is a pure read and makes no entry, which is what JovCNNRuntime_getProfile builds
    // on.
    return profileAdd(runtime, key, microseconds, microseconds != 0);
}

int64_t jovmind_profileRecord(JovCNNRuntime *runtime, const char *key, int64_t microseconds)
{
    // Creates the entry even for 0 microseconds, so a step too quick to measure still appears in
    // the dump.
    return profileAdd(runtime, key, microseconds, true);
}

int64_t JovCNNRuntime_getProfile(JovCNNRuntime *runtime, const char *key)
{
    return JovCNNRuntime_addProfile(runtime, key, 0);
}

int64_t JovCNNRuntime_dumpProfile(JovCNNRuntime *runtime)
{
    if (runtime == nullptr) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_RUNTIME, "Profile requested on null runtime");
        return 0;
    }
    int64_t inference = JovCNNRuntime_getProfile(runtime, JOVCNN_PROFILE_INFERENCE);
    // Totals are in microseconds, so the factor 0.001 gives milliseconds: 12,500 prints as 12.50
    // ms.
    JovLog_print(JOVLOG_INFO, JOVMIND_TAG_RUNTIME, "Profile: inference in %.2f ms",
                 static_cast<double>(inference) * 0.001);
    for (JovHashmapEntry *entry = JovHashmap_getFirst(runtime->profile); entry != nullptr;
         entry = JovHashmap_getNext(runtime->profile, entry)) {
        const char *key = static_cast<const char *>(JovHashmap_key(entry, nullptr));
        int32_t length = 0;
        const void *value = JovHashmap_value(entry, &length);
        // Keys starting with '#' are left out of the listing but can still be read by name. The 8
        // is the size of the int64 totals that profileAdd stores.
        if (key == nullptr || key[0] == '#' || value == nullptr || length != 8) {
            continue;
        }
        int64_t total = 0;
        std::memcpy(&total, value, sizeof(total));
        JovLog_print(JOVLOG_INFO, JOVMIND_TAG_RUNTIME, "  -> %s: %.2f ms", key,
                     static_cast<double>(total) * 0.001);
    }
    return inference;
}
