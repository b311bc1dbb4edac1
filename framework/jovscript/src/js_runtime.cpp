/*
 * js_runtime.cpp -- JovJSRuntime and JovJSContext: logical runtimes over the
 * thread's engine host (one compartment each, with their own jobs, modules,
 * classes and pending exception), contexts as realms of that compartment,
 * memory accounting, the feature dispatcher, the scheduler pass and loop,
 * and the exception report. Evaluation is in js_eval.cpp, values in
 * js_value.cpp, extensions and timers in js_extension.cpp.
 */
#include <js/Realm.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Array.h>
#include <js/ValueArray.h>
#include <js/CallAndConstruct.h>
#include <jsfriendapi.h>

#include <stdarg.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "js_internal.h"
#include "jovscript_platform.h"
#include "jovsal/assert.h"
#include "jovsal/jtime.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/ptr.h"
#include "jovsal/term.h"
#include "jovsal/text.h"

/* The "system" feature (js_system.cpp). */

namespace {

using namespace jovjs;

// Every context's global is made from this one class; the default ops supply the hooks that let
// the engine trace a global and resolve standard names on it.
const JSClass globalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// Placement new only builds the object in storage it is given, so runtimeDestroy ends with an
// explicit destructor call and frees no storage itself. Contexts follow the same pattern.
void *runtimeInit(void *object)
{
    return new (object) JovJSRuntime();
}

// Drops everything in the runtime that holds engine roots. It must run on the host's thread, while
// the engine is still usable. Pointers are nulled so that the destructor, which runs later, finds
// nothing left to release.
void releaseJobs(JovJSRuntime *runtime)
{
    runtime->system.reset();
    runtime->jobs.clear();
    runtime->modules.clear();
    delete runtime->exception;
    runtime->exception = nullptr;
    delete runtime->anchor;
    runtime->anchor = nullptr;
    delete runtime->memoryInfo;
    runtime->memoryInfo = nullptr;
}

void classRecordRelease(JovHashmapEntry *entry, void *)
{
    JovJSClass_release(static_cast<JovJSClass *>(JovHashmap_valueV(entry)));
}

// Takes one of two paths. When runtimeContext gives an engine, the roots are released normally;
// when the runtime has a host but no usable engine on this thread, they are moved out of reach of
// the destructor. The class table and the C++ members go last in both cases.
void runtimeDestroy(void *object)
{
    auto *runtime = static_cast<JovJSRuntime *>(object);
    {
        std::lock_guard<std::mutex> guard(runtime->poolMutex);
        if (runtime->pool != nullptr) {
            JovMP_release(runtime->pool);
            runtime->pool = nullptr;
        }
    }
    /* Rooted engine things must go on the host's thread; a runtime released
     * elsewhere leaks them rather than corrupting the engine. */
    if (runtimeContext(runtime) != nullptr) {
        // The zone is reached through the anchor object, so its size has to be read before
        // releaseJobs deletes the anchor. Without an anchor no context was ever made and the
        // figure is 0.
        uint64_t zoneBytes = runtime->anchor != nullptr ? js::GetGCHeapUsageForObjectZone(runtime->anchor->get()) : 0;
        releaseJobs(runtime);
        hostRemoveRuntime(runtime, zoneBytes);
    } else if (runtime->host != nullptr) {
        hostRemoveRuntime(runtime, 0);
        JovLog_print(JOVLOG_WARNING, JOVJS_LOG_TAG, "runtime released off its thread");
        // Moving the containers to the heap leaves the members empty, so ~JovJSRuntime has no
        // rooted entries to destroy on the wrong thread.
        auto *leaked = new std::deque<RootedJob>(std::move(runtime->jobs));
        auto *leakedModules = new decltype(runtime->modules)(std::move(runtime->modules));
        (void)leaked;
        (void)leakedModules;
        // The pointers are dropped without delete, since deleting a PersistentRooted would unlink
        // it from the engine's root lists from a foreign thread.
        runtime->exception = nullptr;
        runtime->anchor = nullptr;
        runtime->memoryInfo = nullptr;
        // The heap copy keeps one reference forever, so the shared object's deleter never runs
        // here.
        new std::shared_ptr<void>(std::move(runtime->system));
    }
    JovHashmap_reset(runtime->classes);
    JovHashmap_release(runtime->classes);
    runtime->~JovJSRuntime();
}

void *contextInit(void *object)
{
    return new (object) JovJSContext();
}

// Teardown order matters: registries, name keys, cached scripts and the spare value go while the
// realm and the runtime still exist, and the reference to the runtime is given up only at the end,
// because the url is freed through its accounting.
void contextDestroy(void *object)
{
    auto *context = static_cast<JovJSContext *>(object);
    releaseRegistries(context);
    JovJSRuntime *runtime = context->runtime;
    releaseNameKeys(context, runtimeContext(runtime) != nullptr);
    releaseScriptCache(context, runtimeContext(runtime) != nullptr);
    /* The spare record has no context: its release frees it. */
    unpoisonSpare(context->spareValue);
    JovJSValue_release(context->spareValue);
    context->spareValue = nullptr;
    if (context->global != nullptr) {
        // Off the engine's thread the global's root is left allocated and only the pointer is
        // cleared, in line with how runtimeDestroy treats its own roots.
        if (runtimeContext(runtime) != nullptr) {
            hostReleaseRealm(context);
            // The global can outlive its context, for instance as the runtime's anchor or through
            // a queued job. Clearing the realm's private pointer keeps later lookups from reaching
            // a freed context.
            JS::SetRealmPrivate(JS::GetObjectRealmOrNull(*context->global), nullptr);
            delete context->global;
        }
        context->global = nullptr;
    }
    if (context->url != nullptr) {
        // The url came from JovJSRuntime_strdup, so it has to go back through the same runtime to
        // keep the block and byte counts balanced.
        JovJSRuntime_free(runtime, context->url);
        context->url = nullptr;
    }
    JovJSWorker_release(context->worker);
    context->worker = nullptr;
    JovJSRuntime_release(runtime);
    context->~JovJSContext();
}

// Binds the new runtime to the calling thread's host. The time origin is passed in so that a child
// runtime can share its parent's clock. Returns null if the host, the object or the class table
// cannot be made.
JovJSRuntime *makeRuntime(int64_t timeOrigin)
{
    Host *host = hostForThread();
    if (host == nullptr) {
        return nullptr;
    }
    JovJSRuntime *runtime = JovJSRuntime_allocate();
    if (runtime == nullptr) {
        return nullptr;
    }
    runtime->host = host;
    runtime->hostCore = hostCoreOf(host);
    runtime->thread = std::this_thread::get_id();
    runtime->timeOrigin = timeOrigin;
    runtime->memoryLimit = JovJSRuntime_defaultMemoryLimit();
    runtime->classes = JovHashmap_create();
    if (runtime->classes == nullptr) {
        JovJSRuntime_release(runtime);
        return nullptr;
    }
    hostAddRuntime(runtime);
    JovHashmap_setElementReleaseFunc(runtime->classes, classRecordRelease, nullptr);
    return runtime;
}

/* Number in the performance form: milliseconds with microsecond fraction. */
} // namespace

JOVSAL_CLASS_DEFINE(JovJSRuntime, "JovJSRuntime", sizeof(JovJSRuntime), runtimeInit, runtimeDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovJSContext, "JovJSContext", sizeof(JovJSContext), contextInit, contextDestroy, nullptr)

namespace jovjs {

// The common gate for context functions that touch the engine. It yields null for a null context,
// for one whose global was never created, and whenever runtimeContext refuses the runtime, so
// callers need only one check.
JSContext *contextEngine(JovJSContext *context)
{
    if (context == nullptr || context->global == nullptr) {
        return nullptr;
    }
    return runtimeContext(context->runtime);
}

// Moves the engine's pending exception into the runtime's single slot and leaves the engine with
// none pending. A newer exception replaces an unreported older one, and with a null runtime the
// exception is simply discarded.
void stashException(JSContext *cx, JovJSRuntime *runtime)
{
    if (!JS_IsExceptionPending(cx)) {
        return;
    }
    JS::RootedValue thrown(cx);
    // Fetching the value can itself fail; undefined is then stored, so the fact that something was
    // thrown is still recorded.
    if (!JS_GetPendingException(cx, &thrown)) {
        thrown.setUndefined();
    }
    JS_ClearPendingException(cx);
    if (runtime == nullptr) {
        return;
    }
    if (runtime->exception == nullptr) {
        runtime->exception = new JS::PersistentRooted<JS::Value>(cx, thrown);
    } else {
        runtime->exception->set(thrown);
    }
    // A separate flag is needed because script may legally throw undefined, so the slot's value
    // alone cannot tell whether an exception is waiting.
    runtime->hasException = true;
}

// Looks the constructor up by name on the current global, builds an error from the message and
// leaves it pending in the engine; moving it to the runtime is left to stashException. The caller
// must already be in a realm.
void throwError(JSContext *cx, const char *constructor, const char *message)
{
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JSString *text = JS_NewStringCopyZ(cx, message);
    // Script can delete or overwrite a global such as TypeError. If no object is found under the
    // name, a plain engine error with the same message is raised instead, so the caller still ends
    // with an exception pending.
    if (global == nullptr || text == nullptr || !JS_GetProperty(cx, global, constructor, &ctor) ||
        !ctor.isObject()) {
        JS_ReportErrorASCII(cx, "%s", message);
        return;
    }
    JS::RootedValueArray<1> args(cx);
    args[0].setString(text);
    JS::RootedObject error(cx);
    // If construction fails, the exception raised by the constructor stays pending in place of the
    // requested one.
    if (!JS::Construct(cx, ctor, JS::HandleValueArray(args), &error)) {
        return;
    }
    JS::RootedValue thrown(cx, JS::ObjectValue(*error));
    JS_SetPendingException(cx, thrown);
}

} // namespace jovjs

/* ---- runtimes ---------------------------------------------------------- */

JovJSRuntime *JovJSRuntime_create(void)
{
    return makeRuntime(Jtime_ticksus());
}

JovJSRuntime *jovjs::createRuntimeWithOrigin(int64_t origin)
{
    return makeRuntime(origin);
}

// Taking over the parent's origin makes times read from the two runtimes directly comparable. With
// no parent it behaves like JovJSRuntime_create.
JovJSRuntime *JovJSRuntime_createAs(JovJSRuntime *parent)
{
    return makeRuntime(parent != nullptr ? parent->timeOrigin : Jtime_ticksus());
}

void *JovJSRuntime_toNative(JovJSRuntime *runtime)
{
    return runtimeContext(runtime);
}

// The answer depends on the realm the engine is in at the moment of the call, as it goes through
// the current context. The returned runtime is not retained.
JovJSRuntime *JovJSRuntime_fromNative(void *native)
{
    if (native == nullptr) {
        return nullptr;
    }
    JovJSContext *context = currentContext(static_cast<JSContext *>(native));
    return context != nullptr ? context->runtime : nullptr;
}

// Microseconds since the runtime's origin; a null runtime gives the raw tick count instead, which
// is not comparable with the other results.
int64_t JovJSRuntime_timeus(JovJSRuntime *runtime)
{
    int64_t now = Jtime_ticksus();
    return runtime != nullptr ? now - runtime->timeOrigin : now;
}

uint64_t JovJSRuntime_timems(JovJSRuntime *runtime)
{
    return (uint64_t)JovJSRuntime_timeus(runtime) / 1000u;
}

// Starts fn on the runtime's pool without waiting for it. A result of 0 means only that the work
// was accepted; fn's own return value is not passed on.
int JovJSRuntime_runAsync(JovJSRuntime *runtime, int (*fn)(JovMPWorker *, void *), void *data)
{
    if (runtime == nullptr || fn == nullptr) {
        return -1;
    }
    JovMP *pool;
    {
        // The pool is created on first use. The lock keeps two simultaneous first calls from each
        // making one, and runtimeDestroy takes the same lock to release it.
        std::lock_guard<std::mutex> guard(runtime->poolMutex);
        if (runtime->pool == nullptr) {
            runtime->pool = JovMP_create();
        }
        pool = runtime->pool;
    }
    if (pool == nullptr) {
        return -1;
    }
    JovMPWorker *worker = JovMP_run(pool, fn, data);
    if (worker == nullptr) {
        return -1;
    }
    // Nobody will ask for this worker's result, so the handle is dropped at once.
    JovMPWorker_release(worker);
    return 0;
}

// Returns zeroed memory counted against the runtime, or null for size 0. The charge is the
// allocator's real block size plus 8, not the requested size: a request for 100 that yields a
// 112-byte block adds 120.
void *JovJSRuntime_malloc(JovJSRuntime *runtime, size_t size)
{
    if (runtime == nullptr || size == 0) {
        return nullptr;
    }
    void *block = JovMem_calloc(1, size);
    if (block != nullptr) {
        runtime->blocks.fetch_add(1);
        runtime->bytes.fetch_add((int64_t)JovMem_msize(block) + 8);
    }
    return block;
}

void JovJSRuntime_free(JovJSRuntime *runtime, void *block)
{
    if (runtime == nullptr || block == nullptr) {
        return;
    }
    // The size must be read while the block is still allocated, and the charge taken off has to
    // equal the one added by malloc or adjusted by realloc, including the 8 per block.
    int64_t blocksBefore = runtime->blocks.fetch_sub(1);
    int64_t bytesBefore = runtime->bytes.fetch_sub((int64_t)JovMem_msize(block) + 8);
    /* Only blocks this runtime counted in are freed through it. */
    JOV_ASSERT(blocksBefore > 0 && bytesBefore >= (int64_t)JovMem_msize(block) + 8);
    JovMem_free(block);
}

// A null block makes this an allocation and size 0 makes it a free that returns null. Otherwise
// the block count stays the same and only the size difference is booked.
void *JovJSRuntime_realloc(JovJSRuntime *runtime, void *block, size_t size)
{
    if (runtime == nullptr) {
        return nullptr;
    }
    if (block == nullptr) {
        return JovJSRuntime_malloc(runtime, size);
    }
    if (size == 0) {
        JovJSRuntime_free(runtime, block);
        return nullptr;
    }
    // The old size is read first because the block may no longer exist after the call. Growing
    // from 64 to 160 real bytes adds 96. If the call fails, the accounting is left as it was.
    size_t old = JovMem_msize(block);
    void *moved = JovMem_realloc(block, size);
    if (moved != nullptr) {
        runtime->bytes.fetch_add((int64_t)JovMem_msize(moved) - (int64_t)old);
    }
    return moved;
}

char *JovJSRuntime_strdup(JovJSRuntime *runtime, const char *text)
{
    if (runtime == nullptr || text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    auto *copy = static_cast<char *>(JovJSRuntime_malloc(runtime, length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

int64_t JovJSRuntime_memoryBlocks(JovJSRuntime *runtime)
{
    return runtime != nullptr ? runtime->blocks.load() : 0;
}

int64_t JovJSRuntime_memoryBytes(JovJSRuntime *runtime)
{
    return runtime != nullptr ? runtime->bytes.load() : 0;
}

// The collection covers the whole engine context, so zones of other runtimes sharing this thread's
// host are collected too, and the cost is not limited to this runtime.
int JovJSRuntime_gc(JovJSRuntime *runtime)
{
    JSContext *cx = runtimeContext(runtime);
    if (cx == nullptr) {
        return -1;
    }
    JS_GC(cx);
    return 0;
}

size_t JovJSRuntime_getStackSize(JovJSRuntime *runtime)
{
    return runtime != nullptr && runtime->host != nullptr ? runtime->stackSize : 0;
}

// Only records the value; stepPass puts it into force through applyStackLimit at the start of each
// pass.
int JovJSRuntime_setStackSize(JovJSRuntime *runtime, size_t bytes)
{
    if (runtimeContext(runtime) == nullptr) {
        return -1;
    }
    runtime->stackSize = bytes;
    return 0;
}

// Shared blocks are reference counted by JovPtr and stay outside the runtime's block and byte
// counters. The runtime argument merely has to be non-null here and is ignored by the free and dup
// calls.
void *JovJSRuntime_sharedAlloc(JovJSRuntime *runtime, size_t size)
{
    return runtime != nullptr ? JovPtr_create(size) : nullptr;
}

void JovJSRuntime_sharedFree(JovJSRuntime *runtime, void *block)
{
    (void)runtime;
    if (block != nullptr) {
        JovPtr_release(block);
    }
}

void JovJSRuntime_sharedDup(JovJSRuntime *runtime, void *block)
{
    (void)runtime;
    if (block == nullptr || JovPtr_retain(block) == nullptr) {
        JovLog_print(JOVLOG_WARNING, JOVJS_LOG_TAG, "shared memory dup failed");
    }
}

int JovJSRuntime_setNoFiles(JovJSRuntime *runtime, int noFiles)
{
    if (runtime == nullptr) {
        return -1;
    }
    runtime->noFiles = noFiles != 0;
    return 0;
}

int JovJSRuntime_getNoFiles(JovJSRuntime *runtime)
{
    return runtime != nullptr && runtime->noFiles ? 1 : 0;
}

// A quarter of physical memory, capped at 1 GiB and computed once per process. With 2 GiB of
// memory the limit is 512 MiB; with 8 GiB the quarter is 2 GiB, so the cap applies. A size
// reported as 0 also gives 1 GiB.
size_t JovJSRuntime_defaultMemoryLimit(void)
{
    constexpr size_t kDefault = (size_t)1 << 30;
    static const size_t limit = [] {
        size_t quarter = JovscriptP_physicalMemory() / 4;
        return quarter != 0 && quarter < kDefault ? quarter : kDefault;
    }();
    return limit;
}

int JovJSRuntime_setMemoryLimit(JovJSRuntime *runtime, size_t bytes)
{
    if (runtimeContext(runtime) == nullptr) {
        return -1;
    }
    runtime->memoryLimit = bytes;
    // The limit is stored per runtime but the engine belongs to the host, so the host is told
    // after the new value is in place.
    hostLimitsChanged(runtime->host);
    return 0;
}

size_t JovJSRuntime_getMemoryLimit(JovJSRuntime *runtime)
{
    return runtime != nullptr ? runtime->memoryLimit : 0;
}

// Reading the flag also clears it: one out-of-memory event yields 1 once, and then 0 until the
// flag is set again.
int JovJSRuntime_takeOutOfMemory(JovJSRuntime *runtime)
{
    if (runtime == nullptr || !runtime->outOfMemory) {
        return 0;
    }
    runtime->outOfMemory = false;
    return 1;
}

// The record must carry a callback, and the call needs a usable engine on this thread. The same
// record is what JovJSRuntime_endInterruptCheck expects back.
int JovJSRuntime_beginInterruptCheck(JovJSRuntime *runtime, JovJSInterruptCheck *check)
{
    if (runtimeContext(runtime) == nullptr || check == nullptr || check->check == nullptr) {
        return -1;
    }
    return hostBeginCheck(runtime->host, check);
}

int JovJSRuntime_endInterruptCheck(JovJSRuntime *runtime, JovJSInterruptCheck *check)
{
    if (runtimeContext(runtime) == nullptr || check == nullptr) {
        return -1;
    }
    return hostEndCheck(runtime->host, check);
}

/* ---- contexts ---------------------------------------------------------- */

JovJSContext *JovJSContext_create(JovJSRuntime *runtime, const char *url)
{
    JSContext *cx = runtimeContext(runtime);
    if (cx == nullptr) {
        return nullptr;
    }
    JovJSContext *context = JovJSContext_allocate();
    if (context == nullptr) {
        return nullptr;
    }
    JS::RealmOptions options;
    options.creationOptions().setSharedMemoryAndAtomicsEnabled(true);
    // The first context opens a new compartment and zone, and later ones join it through the
    // anchor. Objects can therefore pass between the contexts of one runtime without
    // cross-compartment wrappers.
    if (runtime->anchor != nullptr) {
        options.creationOptions().setExistingCompartment(runtime->anchor->get());
    } else {
        options.creationOptions().setNewCompartmentAndZone();
    }
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &globalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (global == nullptr) {
        JS_ClearPendingException(cx);
        JovJSContext_release(context);
        return nullptr;
    }
    // Setting up the standard classes, and the registrations further down, act on the current
    // realm, so the new one must be entered first.
    JSAutoRealm realm(cx, global);
    if (!JS::InitRealmStandardClasses(cx)) {
        JS_ClearPendingException(cx);
        JovJSContext_release(context);
        return nullptr;
    }
    context->realm = JS::GetObjectRealmOrNull(global);
    // This back pointer is how a context is found again from a realm. It holds no reference, which
    // is why contextDestroy has to clear it.
    JS::SetRealmPrivate(context->realm, context);
    context->global = new JS::PersistentRooted<JSObject *>(cx, global);
    // The first global is rooted a second time for the runtime itself, so the compartment stays
    // available to later contexts even after the first context is gone.
    if (runtime->anchor == nullptr) {
        runtime->anchor = new JS::PersistentRooted<JSObject *>(cx, global);
    }
    context->runtime = JovJSRuntime_retain(runtime);
    // Stored relative to the runtime's origin, not as an absolute tick. If the runtime began at
    // tick 5,000,000 and the context is made at 5,200,000, this holds 200,000.
    context->timeOrigin = (uint64_t)JovJSRuntime_timeus(runtime);
    if (url != nullptr) {
        context->url = JovJSRuntime_strdup(runtime, url);
    }
    JovJSContext_registerConsole(context);
    JovJSContext_registerLoadScript(context);
    return context;
}

void *JovJSContext_toNative(JovJSContext *context)
{
    return contextEngine(context);
}

JovJSContext *JovJSContext_fromNative(void *native)
{
    return native != nullptr ? currentContext(static_cast<JSContext *>(native)) : nullptr;
}

JovJSRuntime *JovJSContext_getRuntime(JovJSContext *context)
{
    return context != nullptr ? context->runtime : nullptr;
}

const char *JovJSContext_getUrl(JovJSContext *context)
{
    return context != nullptr ? context->url : nullptr;
}

// Passing null detaches the current worker. If the new worker cannot be retained, the old one
// stays in place.
int JovJSContext_setWorker(JovJSContext *context, JovJSWorker *worker)
{
    if (context == nullptr) {
        return -1;
    }
    // The new reference is taken before the old one is released; otherwise setting the same worker
    // again could free it in between.
    if (worker != nullptr && JovJSWorker_retain(worker) == nullptr) {
        return -1;
    }
    JovJSWorker *previous = context->worker;
    context->worker = worker;
    JovJSWorker_release(previous);
    return 0;
}

// Hands out a new reference that the caller must release, unlike JovJSContext_getRuntime, which
// returns a borrowed pointer.
JovJSWorker *JovJSContext_getWorker(JovJSContext *context)
{
    if (context == nullptr || context->worker == nullptr) {
        return nullptr;
    }
    return JovJSWorker_retain(context->worker);
}

uint64_t JovJSContext_timeoriginus(JovJSContext *context)
{
    return context != nullptr ? context->timeOrigin : 0;
}

// Both times are relative to the runtime's origin, so their difference is the context's age: with
// a time origin of 200,000 and a runtime time of 450,000 the result is 250,000. It is clamped at 0
// and never negative.
int64_t JovJSContext_timeus(JovJSContext *context)
{
    if (context == nullptr) {
        return 0;
    }
    int64_t now = JovJSRuntime_timeus(context->runtime);
    return now > (int64_t)context->timeOrigin ? now - (int64_t)context->timeOrigin : 0;
}

int64_t JovJSContext_timems(JovJSContext *context)
{
    return JovJSContext_timeus(context) / 1000;
}

void *JovJSContext_malloc(JovJSContext *context, size_t size)
{
    return JovJSRuntime_malloc(JovJSContext_getRuntime(context), size);
}

void *JovJSContext_realloc(JovJSContext *context, void *block, size_t size)
{
    return JovJSRuntime_realloc(JovJSContext_getRuntime(context), block, size);
}

void JovJSContext_free(JovJSContext *context, void *block)
{
    JovJSRuntime_free(JovJSContext_getRuntime(context), block);
}

char *JovJSContext_strdup(JovJSContext *context, const char *text)
{
    return JovJSRuntime_strdup(JovJSContext_getRuntime(context), text);
}

// Lets go of the context's registries but not of the context, which remains valid until its last
// reference is released. contextDestroy releases the registries again, so a repeated release has
// to stay harmless.
int JovJSContext_terminate(JovJSContext *context)
{
    if (context == nullptr) {
        return -1;
    }
    releaseRegistries(context);
    return 0;
}

// Stops at the first feature that fails and returns its status; features registered before it stay
// registered.
int JovJSContext_registerWeb(JovJSContext *context)
{
    int status = JovJSContext_register(context, "worker");
    if (status == 0) {
        status = JovJSContext_register(context, "timer");
    }
    if (status == 0) {
        status = JovJSContext_registerDOM(context);
    }
    return status;
}

// Names are matched without regard to case, and an empty or unknown name gives -1. The name "web"
// leads to JovJSContext_registerWeb, which calls back in here for "worker" and "timer", so neither
// of those may ever map to "web".
int JovJSContext_register(JovJSContext *context, const char *feature)
{
    if (context == nullptr || feature == nullptr || *feature == '\0') {
        return -1;
    }
    if (Jov_strcasecmp(feature, "worker") == 0) {
        return JovJSContext_registerWorker(context);
    }
    if (Jov_strcasecmp(feature, "system") == 0) {
        int status = JovJSSystem_register(context);
        // The flag records a successful registration only, so a failed attempt does not mark the
        // context as having the feature.
        if (status == 0) {
            context->systemFeature = true;
        }
        return status;
    }
    if (Jov_strcasecmp(feature, "timer") == 0) {
        return JovJSContext_registerTimer(context);
    }
    if (Jov_strcasecmp(feature, "DOM") == 0) {
        return JovJSContext_registerDOM(context);
    }
    if (Jov_strcasecmp(feature, "web") == 0) {
        return JovJSContext_registerWeb(context);
    }
    return -1;
}

// Publishes the host's command line to script as the globals scriptPath and scriptArgs. Engine
// failures are stashed in the runtime and reported as -1; a global defined before the failure
// remains.
int JovJSContext_loadSystem(JovJSContext *context, const char *scriptPath, int argc, const char **argv)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return -1;
    }
    JovJSContext_registerTimer(context);
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    // Without a path the scriptPath global is not defined at all, while scriptArgs always is, as
    // an empty array if argc is 0.
    if (scriptPath != nullptr && *scriptPath != '\0') {
        std::u16string text = decodeHostText(scriptPath, strlen(scriptPath));
        JS::RootedString path(cx, JS_NewUCStringCopyN(cx, text.data(), text.size()));
        if (path == nullptr || !JS_DefineProperty(cx, global, "scriptPath", path, JSPROP_ENUMERATE)) {
            stashException(cx, context->runtime);
            return -1;
        }
    }
    JS::RootedObject args(cx, JS::NewArrayObject(cx, 0));
    if (args == nullptr) {
        stashException(cx, context->runtime);
        return -1;
    }
    for (int i = 0; i < argc; i++) {
        // A null entry, or a null argv, becomes an empty string so that array indices still match
        // the argument positions.
        const char *arg = argv != nullptr && argv[i] != nullptr ? argv[i] : "";
        std::u16string text = decodeHostText(arg, strlen(arg));
        JS::RootedString item(cx, JS_NewUCStringCopyN(cx, text.data(), text.size()));
        if (item == nullptr || !JS_SetElement(cx, args, (uint32_t)i, item)) {
            stashException(cx, context->runtime);
            return -1;
        }
    }
    if (!JS_DefineProperty(cx, global, "scriptArgs", args, JSPROP_ENUMERATE)) {
        stashException(cx, context->runtime);
        return -1;
    }
    return 0;
}

/* ---- exceptions -------------------------------------------------------- */

int JovJSContext_hasException(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return 0;
    }
    stashException(cx, context->runtime);
    return context->runtime->hasException ? 1 : 0;
}

int JovJSContext_clearException(JovJSContext *context)
{
    if (!JovJSContext_hasException(context)) {
        return -1;
    }
    context->runtime->hasException = false;
    // The slot exists by now, because stashException allocates it before raising the flag.
    // Resetting it to undefined lets the collector reclaim the thrown value.
    context->runtime->exception->setUndefined();
    return 0;
}

namespace {

/* Takes the frames of the host's callers (js_eval.cpp) out of a stack
 * text, one frame a line ("name@file:line:column"): they are how a host
 * call enters the function, not part of the script. */
void dropCallerFrames(std::string &text)
{
    std::string marker = std::string("@") + kCallerFile + ":";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        size_t found = text.find(marker, at);
        // The search runs to the end of the text, so a hit counts only if it lies before the next
        // line's start. With lines at 0, 12 and 30 and the marker at 15, the first line is kept;
        // at 12 the 18 characters up to 30 are erased.
        if (found != std::string::npos && found < next) {
            // The position is not advanced, because the following line has just moved into this
            // place and still has to be examined.
            text.erase(at, next - at);
        } else {
            at = next;
        }
    }
}

} // namespace

// Consumes the exception and prints it: the value's text, prefixed with "Throw: " unless it is an
// Error, and for an Error the stack as well. Returns -1 if there was nothing to report.
int JovJSContext_reportException(JovJSContext *context)
{
    if (!JovJSContext_hasException(context)) {
        return -1;
    }
    JSContext *cx = contextEngine(context);
    JovJSRuntime *runtime = context->runtime;
    JSAutoRealm realm(cx, *context->global);
    JS::RootedValue thrown(cx, runtime->exception->get());
    // The slot is emptied before any text is made, since converting a value or reading its stack
    // can run script that throws anew. The local root keeps the value alive meanwhile.
    runtime->hasException = false;
    runtime->exception->setUndefined();
    JS_WrapValue(cx, &thrown);

    bool isError = false;
    if (thrown.isObject()) {
        JS::RootedObject object(cx, &thrown.toObject());
        js::ESClass cls;
        // GetBuiltinClass also recognises an Error behind a wrapper. If it fails, the value is
        // treated as an ordinary one and the failure's own exception is cleared.
        isError = JS::GetBuiltinClass(cx, object, &cls) && cls == js::ESClass::Error;
        JS_ClearPendingException(cx);
    }
    std::string line;
    if (valueToCesu8(cx, thrown, line)) {
        // The text goes in as an argument, not as the format, because script controls it and it
        // may contain percent signs.
        JovJSContext_println(context, "%s%s", isError ? "" : "Throw: ", line.c_str());
    } else {
        JS_ClearPendingException(cx);
    }
    if (isError) {
        JS::RootedObject object(cx, &thrown.toObject());
        JS::RootedValue stack(cx);
        if (JS_GetProperty(cx, object, "stack", &stack) && !stack.isUndefined()) {
            std::string text;
            if (valueToCesu8(cx, stack, text)) {
                dropCallerFrames(text);
                /* The engine ends the stack text with a newline. */
                while (!text.empty() && text.back() == '\n') {
                    text.pop_back();
                }
                if (!text.empty()) {
                    JovJSContext_println(context, "%s", text.c_str());
                }
            }
        }
        JS_ClearPendingException(cx);
    }
    return 0;
}

int JovJSContext_println(JovJSContext *context, const char *format, ...)
{
    (void)context;
    JovTerm *term = JovTerm_default();
    if (term == nullptr || format == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int status = JovTerm_vprintlnf(term, format, args);
    va_end(args);
    return status;
}

/* ---- scheduler --------------------------------------------------------- */

namespace {

/* Runs the runtime's due promise jobs; the count that completed. A failing
 * job's exception is reported on the context that queued it, and the rest
 * wait for the next pass. */
int runJobs(JSContext *cx, JovJSRuntime *runtime)
{
    /* Jobs run on the engine of the runtime's own host, on its thread. */
    JOV_ASSERT(runtimeContext(runtime) == cx);
    int done = 0;
    // The count is fixed at the start, so jobs queued by other jobs wait for the next pass and a
    // self-renewing chain cannot hold up providers and timers. With three queued and the first
    // adding one, three run and one remains. The emptiness test covers a queue that shrinks while
    // a job runs.
    size_t pending = runtime->jobs.size();
    while (pending-- > 0 && !runtime->jobs.empty()) {
        RootedJob job = std::move(runtime->jobs.front());
        runtime->jobs.pop_front();
        // The function is rooted locally before the queue's root is dropped, leaving no moment at
        // which the collector could take it.
        JS::RootedObject function(cx, job->get());
        job.reset();
        JSAutoRealm realm(cx, function);
        JS::RootedValue result(cx);
        if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray::empty(), &result)) {
            // The function's realm is current here, so this finds the context that the job belongs
            // to. It may be null if that context has been destroyed, and the exception then stays
            // in the runtime's slot.
            JovJSContext *owner = currentContext(cx);
            stashException(cx, runtime);
            if (owner != nullptr) {
                JovJSContext_reportException(owner);
            }
            break;
        }
        done++;
    }
    return done;
}

} // namespace

namespace {

/* One pass; *worked tells whether anything ran (jobs, a provider or an
 * extension reporting work), which the pass's result cannot say: an
 * extension with pending timers counts even when nothing fired. */
int stepPass(JovJSContext *context, bool *worked)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return -1;
    }
    // Script run by the pass may drop the last outside reference to the context; this one keeps it
    // alive until the results have been read.
    JovJSContext_retain(context);
    applyStackLimit(context->runtime);
    HostBusy busy(context->runtime);
    // Cleared before the work, not after it: a wake-up arriving during the pass then stays set and
    // the loop does not sleep over it.
    context->waker->clear();
    int n = runJobs(cx, context->runtime);
    int p = JovJSContext_stepProviders(context);
    int e = JovJSContext_stepExtensions(context);
    *worked = n > 0 || p > 0 || context->extensionWork > 0;
    JovJSContext_release(context);
    // A pass fails only if no job completed and both steps returned negative. With n = 0, p = -1
    // and e = 0 the result is 0 and the loop goes on; with n = 2 and both negative it is 2.
    if (n == 0 && p < 0 && e < 0) {
        return -1;
    }
    return n + std::max(p, 0) + std::max(e, 0);
}

} // namespace

int JovJSContext_step(JovJSContext *context)
{
    bool worked = false;
    return stepPass(context, &worked);
}

// Tells a host with its own event loop how long it may sleep before the next JovJSContext_step.
// Queued jobs or an unhandled wake-up give 0; an unusable context gives -1.
int64_t JovJSContext_nextDueMs(JovJSContext *context)
{
    if (contextEngine(context) == nullptr) {
        return -1;
    }
    if (!context->runtime->jobs.empty() || context->waker->pending()) {
        return 0;
    }
    return timerNextDueMs(context);
}

// Needs no engine access, only the waker, so unlike most calls here it does not check
// contextEngine.
int JovJSContext_wake(JovJSContext *context)
{
    if (context == nullptr) {
        return -1;
    }
    context->waker->wake();
    return 0;
}

int JovJSContext_setWakeHook(JovJSContext *context, void (*hook)(void *data), void *data)
{
    if (context == nullptr) {
        return -1;
    }
    // Hook and data are replaced together under the waker's lock, so a reader holding it cannot
    // see a new hook with old data. The data pointer is stored as given and must stay valid while
    // the hook is set.
    std::lock_guard<std::mutex> guard(context->waker->mutex);
    context->waker->hook = hook;
    context->waker->hookData = data;
    return 0;
}

// Runs passes until the worker is no longer alive or a pass returns a negative status, then
// terminates the context. It returns 0 in both cases and -1 only if the context was unusable from
// the start.
int JovJSContext_loop(JovJSContext *context)
{
    if (contextEngine(context) == nullptr) {
        return -1;
    }
    for (;;) {
        /* A terminated worker runs nothing more (pending timers included). */
        if (context->worker != nullptr && !JovJSWorker_isAlive(context->worker)) {
            break;
        }
        bool worked = false;
        int status = stepPass(context, &worked);
        if (status < 0) {
            break;
        }
        // Jobs left over, for example those queued during the pass, must run at once, so the wait
        // is skipped even if the pass reported no work.
        if (worked || !context->runtime->jobs.empty()) {
            continue;
        }
        /* Nothing ran: wait for the next due timer or a wake-up (a message,
         * a termination) instead of spinning; idle providers are polled
         * again at least once a second. */
        int64_t due = timerNextDueMs(context);
        // A due time of 250 waits 250 ms, 0 does not wait, and 4000 or a negative value waits
        // 1000.
        int64_t wait = due < 0 || due > 1000 ? 1000 : due;
        // The local shared pointer keeps the mutex and condition alive for the whole wait,
        // independently of the context.
        std::shared_ptr<Waker> waker = context->waker;
        std::unique_lock<std::mutex> lock(waker->mutex);
        // The predicate returns at once if a wake-up came before the wait began, and it ignores
        // spurious wake-ups. The flag itself is reset by the next pass.
        waker->cond.wait_for(lock, std::chrono::milliseconds(wait), [&waker] { return waker->woken; });
    }
    JovJSContext_terminate(context);
    return 0;
}
