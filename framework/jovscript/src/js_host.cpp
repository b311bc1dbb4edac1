/*
 * js_host.cpp -- the per-thread engine host under every JavaScript runtime:
 * SpiderMonkey is started once per process, and each thread that makes a
 * runtime gets one engine context (the engine allows no second one on a
 * thread), our own promise-job queue that hands jobs to the runtime whose
 * realm queued them, the build id stencil encoding needs, the module hooks,
 * the memory limits of the thread's runtimes (the engine's heap cap, checks
 * after collections), the interrupt callback (terminated workers, memory
 * limits, the caller's interrupt checks with the watchdog timer that drives
 * them) and the engine's end at process exit. The host lives until its
 * thread ends. Runtimes, contexts and values are in js_runtime.cpp and
 * js_value.cpp.
 */
#include <js/BuildId.h>
#include <js/GCAPI.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/Modules.h>
#include <js/Realm.h>
#include <js/Stack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "js_internal.h"
#include "jovscript_platform.h"
#include "jovsal/assert.h"
#include "jovsal/log.h"

namespace jovjs {

bool hostHeavyWatchdog = false;
/* HostHolder's host, in a plain variable that every entry reads in place
 * (one load, no check that the holder was constructed). */
thread_local constinit HostCore *threadHost = nullptr;

namespace {

/* The room kept between the engine's recursion limit and the end of the
 * real stack, for native frames below the limit check. */
constexpr size_t kStackMargin = (size_t)1 << 20;

std::once_flag engineOnce;
bool engineStarted = false;
std::atomic<int> liveHosts{0};
/* Orders the count of hosts against the engine's end: a host counts from
 * before its engine context is made, and none is made once the engine
 * ends. */
std::mutex liveHostsMutex;
bool engineEnding = false;

/* The build id in encoded bytecode: the engine's version and this layer's
 * encoding generation, so bytecode of another engine build is refused. */
const char *buildIdText()
{
    static std::string id = std::string("vorn-jovscript-1/") + JS_GetImplementationVersion();
    return id.c_str();
}

bool buildIdOp(JS::BuildIdCharVector *buildId)
{
    const char *id = buildIdText();
    return buildId->append(id, strlen(id));
}

/* At process exit, with the process's status: the engine's static
 * destructors expect JS_ShutDown, which itself needs every engine context
 * gone. Worker threads have been told to end and were waited for by then
 * (js_worker.cpp); a host still alive belongs to a thread that will not end
 * (a Tcl thread waiting for events, a worker that would not stop), and the
 * process ends at once with the status it was given instead, also when a
 * thread is still making its host (its engine context is not safe to shut
 * down under it). Nothing the JavaScript threads hold is needed to end the
 * process. */
void shutDownEngine(int status)
{
    {
        std::lock_guard<std::mutex> guard(liveHostsMutex);
        if (liveHosts.load() != 0) {
            JovscriptP_exitNow(status);
        }
        engineEnding = true;
    }
    JS_ShutDown();
}

/* A host is counted before its engine context exists; false once the
 * engine ends. */
bool countHost()
{
    std::lock_guard<std::mutex> guard(liveHostsMutex);
    if (engineEnding) {
        return false;
    }
    liveHosts.fetch_add(1);
    return true;
}

void startEngine()
{
    JS::SetProcessBuildIdOp(buildIdOp);
    if (!JS_Init()) {
        JovLog_print(JOVLOG_ERROR, JOVJS_LOG_TAG, "JavaScript engine initialisation failed");
        return;
    }
    engineStarted = true;
    hostHeavyWatchdog = JovscriptP_heavyBarrierInit() == 0;
    JovscriptP_atExit(shutDownEngine);
}

/* Hands each promise job to the runtime of the realm that queued it. */
class HostJobQueue final : public JS::JobQueue {
public:
    JSObject *getIncumbentGlobal(JSContext *cx) override { return JS::CurrentGlobalOrNull(cx); }

    bool enqueuePromiseJob(JSContext *cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override
    {
        JovJSContext *context = currentContext(cx);
        if (context == nullptr || context->runtime == nullptr) {
            JS_ReportOutOfMemory(cx);
            return false;
        }
        auto rooted = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, job);
        context->runtime->jobs.push_back(std::move(rooted));
        return true;
    }

    /* Jobs run only through JovJSContext_step. */
    void runJobs(JSContext *) override {}

    bool empty() const override { return true; }

private:
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext *) override
    {
        return js::MakeUnique<SavedJobQueue>();
    }
};

} // namespace

struct Host : HostCore {
    HostJobQueue queue;
    std::vector<ClassDef *> retired;
    size_t appliedQuota = (size_t)-1;
    /* Bytes of the thread's stack (0: unknown), read once: it can mean
     * parsing /proc. */
    size_t threadStack = 0;
    /* The thread's live runtimes, for their memory limits. */
    std::shared_ptr<RuntimeList> list = std::make_shared<RuntimeList>();
    /* The heap cap last given to the engine (JSGC_MAX_BYTES). */
    uint32_t appliedCap = 0;
    /* The innermost interrupt check, or null (no watchdog then). */
    JovJSInterruptCheck *check = nullptr;
    /* The realm the engine context stays in between entries from the host
     * (hostEnterRealm), its global held while it is, and whether its
     * context has gone (the realm is then left at the next chance). */
    JS::Realm *keptRealm = nullptr;
    JS::PersistentRooted<JSObject *> *keptGlobal = nullptr;
    bool keptGone = false;
    /* Bytes of the zones of removed runtimes not yet collected. */
    uint64_t deadZoneBytes = 0;
};

namespace {

void forget(Host *host);

/* The thread's host, destroyed when the thread ends (or at exit for the
 * main thread, before the engine shuts down). */
struct HostHolder {
    Host *host = nullptr;
    bool failed = false;
    ~HostHolder()
    {
        if (host == nullptr) {
            return;
        }
        forget(host);
        if (host->keptRealm != nullptr && JS::GetCurrentRealmOrNull(host->cx) == host->keptRealm) {
            JS::LeaveRealm(host->cx, nullptr);
        }
        delete host->keptGlobal;
        host->keptGlobal = nullptr;
        host->keptRealm = nullptr;
        JS_DestroyContext(host->cx);
        for (ClassDef *def : host->retired) {
            free(def->name);
            delete def;
        }
        delete host;
        host = nullptr;
        threadHost = nullptr;
        liveHosts.fetch_sub(1);
    }
};

thread_local HostHolder holder;

/* ---- the watchdog ----
 * One thread for the process, started on first use: every 10 ms it asks
 * the engine of each busy host to call the interrupt callback, which then
 * looks at the memory limit of the running runtime and runs the host's
 * interrupt check on the host's own thread. A host is busy while it runs
 * JavaScript through this layer or has an interrupt check. Marking a host
 * busy is one store once it is on the watchdog's list; a tick
 * that finds it idle takes it off, and nothing ticks for idle threads. */

constexpr auto kWatchdogTick = std::chrono::milliseconds(10);

struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Host *> hosts;
    bool started = false;
};

Watchdog &watchdog()
{
    static Watchdog *dog = new Watchdog; /* used until the process ends */
    return *dog;
}

/* One tick for the listed hosts (the watchdog's lock held): busy ones are
 * interrupted, idle ones leave the list. The second look at busy closes
 * the race with a host that became busy while it saw itself listed; the
 * hosts that looked idle are all marked unwatched before it, so that one
 * process-wide barrier serves them all. Only the watchdog clears watched,
 * and a host sets it only under the lock held here. */
void tick(Watchdog &dog)
{
    auto &hosts = dog.hosts;
    bool idle = false;
    for (Host *host : hosts) {
        if (host->busy.load() == 0) {
            host->watched.store(false);
            idle = true;
        }
    }
    if (idle && hostHeavyWatchdog) {
        JovscriptP_heavyBarrier();
    }
    for (size_t i = 0; i < hosts.size();) {
        Host *host = hosts[i];
        if (!host->watched.load()) {
            if (host->busy.load() == 0) {
                hosts[i] = hosts.back();
                hosts.pop_back();
                continue;
            }
            host->watched.store(true);
        }
        JS_RequestInterruptCallback(host->cx);
        i++;
    }
}

void watchdogMain()
{
    Watchdog &dog = watchdog();
    std::unique_lock<std::mutex> lock(dog.mutex);
    for (;;) {
        dog.wake.wait(lock, [&dog] { return !dog.hosts.empty(); });
        /* A full tick, whatever wakes the thread meanwhile. */
        auto due = std::chrono::steady_clock::now() + kWatchdogTick;
        while (dog.wake.wait_until(lock, due) != std::cv_status::timeout) {
        }
        /* Under the lock: a host leaves the list before its engine goes. */
        tick(dog);
    }
}

/* Puts a host that went busy on the watchdog's list (its first entry, or
 * the first since the watchdog took it off), starting the watchdog thread
 * the first time. Kept out of watch, which every call passes. */
[[gnu::noinline]] void enlist(Host *host)
{
    Watchdog &dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    if (!dog.started) {
        std::thread(watchdogMain).detach();
        dog.started = true;
    }
    if (!host->watched.load()) {
        dog.hosts.push_back(host);
        host->watched.store(true);
        if (dog.hosts.size() == 1) {
            dog.wake.notify_all();
        }
    }
}

/* Busy marks (watchHost, unwatchHost in js_internal.h) nest; forget takes
 * the host off the list whatever its count (its end). */
void watch(Host *host)
{
    watchHost(host);
}

void unwatch(Host *host)
{
    unwatchHost(host);
}

void forget(Host *host)
{
    Watchdog &dog = watchdog();
    std::lock_guard<std::mutex> guard(dog.mutex);
    dog.hosts.erase(std::remove(dog.hosts.begin(), dog.hosts.end(), host), dog.hosts.end());
    host->watched.store(false);
}

} // namespace

void enlistHost(HostCore *host)
{
    enlist(static_cast<Host *>(host));
}

HostCore *hostCoreOf(Host *host)
{
    return host;
}

namespace {

/* ---- memory limits ---- */

/* A number property of the engine's memory-information object. */
bool memoryField(JSContext *cx, JS::HandleObject info, const char *name, double *out)
{
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, info, name, &v) || !v.isNumber()) {
        return false;
    }
    *out = v.toNumber();
    return true;
}

/* Bytes the runtime's zone holds: its engine heap and the memory its
 * things own (array elements, string characters, buffer contents), as the
 * engine's zone counters tell them; the getters answer for the zone of the
 * realm they belong to, the runtime's. False before the runtime's first
 * context or when the counters cannot be read. */
bool runtimeUsage(JSContext *cx, JovJSRuntime *runtime, size_t *bytes)
{
    if (runtime->anchor == nullptr) {
        return false;
    }
    JS::AutoSaveExceptionState saved(cx);
    JSAutoRealm realm(cx, runtime->anchor->get());
    if (runtime->memoryInfo == nullptr) {
        JS::RootedObject info(cx, js::gc::NewMemoryInfoObject(cx));
        JS::RootedValue zone(cx);
        if (info == nullptr || !JS_GetProperty(cx, info, "zone", &zone) || !zone.isObject()) {
            JS_ClearPendingException(cx);
            return false;
        }
        runtime->memoryInfo = new JS::PersistentRooted<JSObject *>(cx, &zone.toObject());
    }
    JS::RootedObject zone(cx, runtime->memoryInfo->get());
    double gcBytes = 0;
    double mallocBytes = 0;
    if (!memoryField(cx, zone, "gcBytes", &gcBytes) || !memoryField(cx, zone, "mallocBytes", &mallocBytes)) {
        JS_ClearPendingException(cx);
        return false;
    }
    *bytes = (size_t)(gcBytes + mallocBytes);
    return true;
}

/* After every collection (which allocation keeps bringing about) the
 * running JavaScript looks at its memory at its next interrupt check. */
void gcCallback(JSContext *cx, JSGCStatus status, JS::GCReason, void *)
{
    if (status == JSGC_END) {
        JS_RequestInterruptCallback(cx);
    }
}

void nurseryCallback(JSContext *cx, JS::GCNurseryProgress progress, JS::GCReason)
{
    if (progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_END) {
        JS_RequestInterruptCallback(cx);
    }
}

/* Collects the runtime's zone (which first empties the young generation
 * into it) and measures what is left; false when it cannot be measured. */
bool exactUsage(JSContext *cx, JovJSRuntime *runtime, size_t *used)
{
    JS::PrepareZoneForGC(cx, JS::GetObjectZone(runtime->anchor->get()));
    JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
    if (!runtimeUsage(cx, runtime, used)) {
        return false;
    }
    runtime->residentBase = JovscriptP_residentBytes();
    runtime->residentRoom = *used < runtime->memoryLimit ? runtime->memoryLimit - *used : 0;
    return true;
}

/*
 * True when the running runtime holds more than its limit even after its
 * garbage is collected: it is then marked out of memory and the engine's
 * out-of-memory error is pending. The zone's counters miss what young
 * objects own (a growing array that no collection has moved yet), so the
 * process's resident size stands guard too: growth beyond the room the
 * last exact measure left calls for another one.
 */
bool memoryExhausted(JSContext *cx, JovJSRuntime *runtime)
{
    size_t used = 0;
    if (runtime->memoryLimit == 0 || !runtimeUsage(cx, runtime, &used)) {
        return false;
    }
    size_t resident = JovscriptP_residentBytes();
    if (runtime->residentBase == 0 || resident < runtime->residentBase) {
        if (runtime->residentBase == 0) {
            runtime->residentRoom = used < runtime->memoryLimit ? runtime->memoryLimit - used : 0;
        }
        runtime->residentBase = resident;
    }
    bool grown = resident > runtime->residentBase + runtime->residentRoom;
    if (used <= runtime->memoryLimit && !grown) {
        return false;
    }
    if (!exactUsage(cx, runtime, &used) || used <= runtime->memoryLimit) {
        return false;
    }
    runtime->outOfMemory = true;
    JS_ReportOutOfMemory(cx);
    return true;
}

/* The engine ran out of memory (its heap cap, or the system): the runtime
 * being run learns that its operation failed for memory. */
void outOfMemoryCallback(JSContext *cx, void *)
{
    JovJSContext *context = currentContext(cx);
    if (context != nullptr && context->runtime != nullptr) {
        context->runtime->outOfMemory = true;
    }
}

/* Runs on the host's thread when JavaScript reaches an interrupt check
 * after a request: false stops the running JavaScript. */
bool interruptCallback(JSContext *cx)
{
    Host *host = holder.host;
    JovJSContext *context = currentContext(cx);
    if (context != nullptr && context->worker != nullptr && !JovJSWorker_isAlive(context->worker)) {
        return false; /* a terminated worker ends whatever it was running */
    }
    if (context != nullptr && context->runtime != nullptr && memoryExhausted(cx, context->runtime)) {
        return false;
    }
    if (host != nullptr && host->check != nullptr) {
        /* The check may run Tcl code (limit handlers) and through it
         * JavaScript again: no interrupt callback inside it. */
        JovJSInterruptCheck *check = host->check;
        bool wasDisabled = JS_DisableInterruptCallback(cx);
        int stop = check->check(check->data);
        JS_ResetInterruptCallback(cx, wasDisabled);
        if (stop != 0) {
            return false;
        }
    }
    return true;
}

/* The heap cap of the thread's engine: the sum of its runtimes' limits
 * (the exact limit of each is checked per runtime) and room for the
 * engine's own shared things; no cap while any runtime has no limit. */
uint32_t heapCap(Host *host)
{
    constexpr size_t kEngineRoom = (size_t)32 << 20;
    size_t sum = kEngineRoom;
    std::lock_guard<std::mutex> guard(host->list->mutex);
    for (JovJSRuntime *runtime : host->list->runtimes) {
        if (runtime->memoryLimit == 0) {
            return 0xffffffffu;
        }
        sum += runtime->memoryLimit;
    }
    return sum >= 0xffffffffu ? 0xffffffffu : (uint32_t)sum;
}

} // namespace

namespace {

Host *makeHost()
{
    std::call_once(engineOnce, startEngine);
    if (!engineStarted) {
        return nullptr;
    }
    if (!countHost()) {
        return nullptr;
    }
    auto *host = new (std::nothrow) Host;
    if (host == nullptr) {
        liveHosts.fetch_sub(1);
        return nullptr;
    }
    host->threadStack = JovscriptP_threadStackSize();
    host->cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (host->cx == nullptr) {
        delete host;
        liveHosts.fetch_sub(1);
        return nullptr;
    }
    JSContext *cx = host->cx;
    /* The default caps the heap at 32 MiB; the runtimes' limits set the
     * cap as they come and go (hostAddRuntime). */
    host->appliedCap = 0xffffffffu;
    JS_SetGCParameter(cx, JSGC_MAX_BYTES, host->appliedCap);
    /* The job queue must be in place before the self-hosted code starts. */
    JS::SetJobQueue(cx, &host->queue);
    if (!JS::InitSelfHostedCode(cx)) {
        JS_DestroyContext(cx);
        delete host;
        liveHosts.fetch_sub(1);
        return nullptr;
    }
    installModuleHooks(cx);
    if (!JS_AddInterruptCallback(cx, interruptCallback)) {
        JS_DestroyContext(cx);
        delete host;
        liveHosts.fetch_sub(1);
        return nullptr;
    }
    JS_SetGCCallback(cx, gcCallback, nullptr);
    JS::SetGCNurseryCollectionCallback(cx, nurseryCallback);
    JS::SetOutOfMemoryCallback(cx, outOfMemoryCallback, nullptr);
    return host;
}

} // namespace

Host *hostForThread()
{
    if (holder.host == nullptr && !holder.failed) {
        holder.host = makeHost();
        holder.failed = holder.host == nullptr;
        threadHost = holder.host;
    }
    return holder.host;
}

JSContext *hostContext(Host *host)
{
    return host != nullptr ? host->cx : nullptr;
}

JSContext *runtimeContext(JovJSRuntime *runtime)
{
    if (runtime == nullptr || runtime->host == nullptr || runtime->thread != std::this_thread::get_id() ||
        holder.host != runtime->host) {
        return nullptr;
    }
    return runtime->host->cx;
}

void applyStackLimit(JovJSRuntime *runtime)
{
    Host *host = runtime != nullptr ? runtime->host : nullptr;
    if (host == nullptr) {
        return;
    }
    /* Every entry passes here: nothing to do for the size last applied. */
    if (runtime->stackSize == host->appliedFor) {
        return;
    }
    size_t real = host->threadStack;
    size_t limit = runtime->stackSize;
    if (real != 0 && (limit == 0 || limit > real)) {
        limit = real;
    }
    size_t quota = limit > 2 * kStackMargin ? limit - kStackMargin : limit / 2;
    /* A quota of 0 is the engine's "no limit": a limit of one byte must
     * stop recursion at once, not let it run off the end of the stack. */
    if (quota == 0 && limit != 0) {
        quota = 1;
    }
    if (quota != host->appliedQuota) {
        JS_SetNativeStackQuota(host->cx, quota);
        host->appliedQuota = quota;
    }
    host->appliedFor = runtime->stackSize;
}

void hostAddRuntime(JovJSRuntime *runtime)
{
    Host *host = runtime->host;
    {
        std::lock_guard<std::mutex> guard(host->list->mutex);
        host->list->runtimes.push_back(runtime);
    }
    runtime->hostList = host->list;
    hostLimitsChanged(host);
}

namespace {

/* Leaves the kept realm: the engine context is in it and nothing else is
 * entered above it. */
void leaveKept(Host *host)
{
    JS::LeaveRealm(host->cx, nullptr);
    delete host->keptGlobal;
    host->keptGlobal = nullptr;
    host->keptRealm = nullptr;
    host->keptGone = false;
}

/* The kept realm of a context that has gone, left when nothing is entered
 * above it: no operation can be running in that realm any more, so the
 * engine context being in it means it is there from the kept entry. */
void leaveGoneKept(Host *host)
{
    if (host->keptGone && JS::GetCurrentRealmOrNull(host->cx) == host->keptRealm) {
        leaveKept(host);
    }
}

} // namespace

void hostEnterRealm(JSContext *cx, JovJSContext *context, mozilla::Maybe<JSAutoRealm> &scoped)
{
    Host *host = context->runtime->host;
    JSObject *global = *context->global;
    JS::Realm *current = js::GetContextRealm(cx); /* JS::GetCurrentRealmOrNull, inline */
    JS::Realm *target = context->realm;
    if (current == target) {
        return;
    }
    if (host->keptGone && current == host->keptRealm) {
        leaveKept(host);
        current = nullptr;
    }
    if (current != nullptr) {
        scoped.emplace(cx, global);
        return;
    }
    JS::EnterRealm(cx, global);
    delete host->keptGlobal;
    host->keptRealm = target;
    host->keptGlobal = new JS::PersistentRooted<JSObject *>(cx, global);
    host->keptGone = false;
}

void hostReleaseRealm(JovJSContext *context)
{
    Host *host = context->runtime->host;
    if (host == nullptr || host->keptRealm == nullptr || context->realm != host->keptRealm) {
        return;
    }
    host->keptGone = true;
    leaveGoneKept(host);
}

void hostRemoveRuntime(JovJSRuntime *runtime, uint64_t zoneBytes)
{
    std::shared_ptr<RuntimeList> list = std::move(runtime->hostList);
    if (list == nullptr) {
        return;
    }
    bool last;
    {
        std::lock_guard<std::mutex> guard(list->mutex);
        auto &runtimes = list->runtimes;
        runtimes.erase(std::remove(runtimes.begin(), runtimes.end(), runtime), runtimes.end());
        last = runtimes.empty();
    }
    JSContext *cx = runtimeContext(runtime);
    if (cx == nullptr) {
        return;
    }
    Host *host = runtime->host;
    hostLimitsChanged(host);
    leaveGoneKept(host);
    /* The runtime's zone is garbage now, but nothing would collect it soon:
     * the engine starts a collection when a zone grows, and a dead zone
     * never grows. A collection costs as much as the thread's whole heap,
     * the live runtimes' zones too, so one per removed runtime made
     * removing n runtimes cost n heaps (a thousand contexts took most of a
     * minute to delete, at exit too). The heap is collected instead once
     * dead zones are a quarter of it (the engine's heap size, read as 32
     * bits, only ever reads small and collects sooner), and with the
     * thread's last runtime: the time stays in proportion to the memory
     * given back, which stays under a third of the live heap. Not from
     * inside a collection (a finalizer). */
    host->deadZoneBytes += zoneBytes;
    if (JS::RuntimeHeapIsBusy()) {
        return;
    }
    /* The engine keeps emptied chunks for reuse: with no runtime left on
     * the thread, a large pool of them goes back to the system. */
    constexpr uint32_t kKeptChunks = 8;
    if (host->deadZoneBytes != 0 && (last || host->deadZoneBytes >= JS_GetGCParameter(cx, JSGC_BYTES) / 4)) {
        host->deadZoneBytes = 0;
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
    }
    if (last && JS_GetGCParameter(cx, JSGC_UNUSED_CHUNKS) > kKeptChunks) {
        JS::PrepareForFullGC(cx);
        JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
    }
}

void hostLimitsChanged(Host *host)
{
    uint32_t cap = heapCap(host);
    if (cap != host->appliedCap) {
        JS_SetGCParameter(host->cx, JSGC_MAX_BYTES, cap);
        host->appliedCap = cap;
    }
}

void interruptHost(Host *host)
{
    JS_RequestInterruptCallback(host->cx);
}

int hostBeginCheck(Host *host, JovJSInterruptCheck *check)
{
    check->outer = host->check;
    host->check = check;
    watch(host);
    return 0;
}

int hostEndCheck(Host *host, JovJSInterruptCheck *check)
{
    if (host->check != check) {
        return -1;
    }
    host->check = check->outer;
    check->outer = nullptr;
    unwatch(host);
    return 0;
}

HostBusy::HostBusy(JovJSRuntime *runtime) : host_(runtime != nullptr ? runtime->host : nullptr)
{
    if (host_ != nullptr) {
        watch(host_);
    }
}

HostBusy::~HostBusy()
{
    if (host_ != nullptr) {
        unwatch(host_);
    }
}

void retireClass(Host *host, ClassDef *def)
{
    if (host != nullptr) {
        host->retired.push_back(def);
    } else {
        free(def->name);
        delete def;
    }
}

JovJSContext *currentContext(JSContext *cx)
{
    JS::Realm *realm = JS::GetCurrentRealmOrNull(cx);
    return realm != nullptr ? static_cast<JovJSContext *>(JS::GetRealmPrivate(realm)) : nullptr;
}

} // namespace jovjs
