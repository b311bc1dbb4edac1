/*
 * js_internal.h -- the JavaScript layer's private records and the helpers its
 * source files share: the per-thread engine host, the runtime, context and
 * value records, exception stashing and string conversion. Only the layer's
 * own sources include this (and with it SpiderMonkey's headers, which must
 * never see DEBUG defined); the public API is jovscript/jovscript.h.
 */
#ifndef JOVSCRIPT_JS_INTERNAL_H
#define JOVSCRIPT_JS_INTERNAL_H

#include <jsapi.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Promise.h>
#include <js/SourceText.h>
#include <mozilla/Maybe.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "jovscript/jovscript.h"
#include "jovsal/assert.h"
#include "jovsal/hashmap.h"
#include "jovsal/mp.h"

#define JOVJS_LOG_TAG "jovscript"

namespace jovjs {

struct Host;

/* What an entry from the host reads and marks of its thread's host (the
 * rest of the host is js_host.cpp's), here so that an entry is made in
 * place at every call (HostEntry). */
struct HostCore {
    JSContext *cx = nullptr;
    /* Busy scopes and interrupt checks open on the host's thread, and
     * whether the host is on the watchdog's list (js_host.cpp). */
    std::atomic<int> busy{0};
    std::atomic<bool> watched{false};
    /* The runtime stack size the engine's stack quota was set for last. */
    size_t appliedFor = (size_t)-1;
};

/* The live runtimes of one thread's host. Shared by the host and its
 * runtimes, so that a runtime released after its thread ended still finds
 * the lock; the list is read on the host's thread only. */
struct RuntimeList {
    std::mutex mutex;
    std::vector<JovJSRuntime *> runtimes;
};

/* A job of the promise queue, rooted until it runs. */
using RootedJob = std::unique_ptr<JS::PersistentRooted<JSObject *>>;

} // namespace jovjs

namespace jovjs {

/* Wakes a context's waiting loop or its host's event loop; shared with the
 * threads that post to the context, so it outlives the context. */
struct Waker {
    std::mutex mutex;
    std::condition_variable cond;
    bool woken = false;
    void (*hook)(void *data) = nullptr;
    void *hookData = nullptr;
    void wake()
    {
        void (*call)(void *) = nullptr;
        void *data = nullptr;
        {
            std::lock_guard<std::mutex> guard(mutex);
            woken = true;
            call = hook;
            data = hookData;
        }
        cond.notify_all();
        if (call != nullptr) {
            call(data);
        }
    }
    bool pending()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return woken;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        woken = false;
    }
};

} // namespace jovjs

/* A logical runtime: one compartment of the thread's engine, with its own
 * job list, module registry, class registry and pending exception. */
struct JovJSRuntime {
    jovjs::Host *host = nullptr;
    jovjs::HostCore *hostCore = nullptr; /* the same host */
    std::thread::id thread;
    JovHashmap *classes = nullptr;
    std::mutex poolMutex;
    JovMP *pool = nullptr;
    int64_t timeOrigin = 0;
    size_t stackSize = 0;
    bool noFiles = false;
    /* The first realm's global: later contexts join its compartment. */
    JS::PersistentRooted<JSObject *> *anchor = nullptr;
    std::deque<jovjs::RootedJob> jobs;
    /* The exception taken from the engine after an operation failed. */
    JS::PersistentRooted<JS::Value> *exception = nullptr;
    bool hasException = false;
    std::map<std::string, std::unique_ptr<JS::PersistentRooted<JSObject *>>> modules;
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> bytes{0};
    /* State of the "system" feature (open FILEs, os timers), or null. */
    std::shared_ptr<void> system;
    /* The memory the runtime's JavaScript may hold (0: no limit), and
     * whether an operation failed for memory since it was last asked. */
    size_t memoryLimit = 0;
    bool outOfMemory = false;
    /* The process's resident size when the runtime's memory was last
     * measured exactly (the lowest seen since), and the room then left
     * under the limit: growth beyond it calls for an exact measure. */
    size_t residentBase = 0;
    size_t residentRoom = 0;
    /* The engine's memory counters of the runtime's zone, made on first
     * use (js_host.cpp). */
    JS::PersistentRooted<JSObject *> *memoryInfo = nullptr;
    /* The host's list this runtime is on, or null. */
    std::shared_ptr<jovjs::RuntimeList> hostList;
};

struct JovJSContext {
    JovJSRuntime *runtime = nullptr;
    JS::PersistentRooted<JSObject *> *global = nullptr;
    JS::Realm *realm = nullptr; /* the global's */
    JovJSWorker *worker = nullptr;
    JovHashmap *providers = nullptr;
    JovHashmap *extensions = nullptr;
    char *url = nullptr;
    uint64_t timeOrigin = 0;
    /* Walks in progress and removals deferred until they end. */
    int providerWalks = 0;
    /* Extension steps of the last walk that reported work (> 0). */
    int extensionWork = 0;
    std::vector<JovJSEventHandler *> removedProviders;
    /* Wake-ups of JovJSContext_loop and of the host's event loop. */
    std::shared_ptr<jovjs::Waker> waker = std::make_shared<jovjs::Waker>();
    /* Set once the "system" feature is registered (workers inherit it). */
    bool systemFeature = false;
    /* Property keys of the global names called from the host, one per
     * slot of a small table indexed by the name's hash (js_eval.cpp):
     * the name is converted and interned once, not at every call. */
    struct NameKey {
        std::string name;
        JS::PersistentRooted<JS::PropertyKey> *key = nullptr;
    };
    static constexpr size_t kNameKeys = 16;
    NameKey nameKeys[kNameKeys];
    /* Callers of global functions from the host (js_eval.cpp): for a name
     * and an argument count, a small JavaScript function made once that
     * reads the global and calls it with the arguments, so that a call is
     * one entry into the engine whose look-up the engine's own property
     * cache serves (and invalidates when the global is redefined or
     * deleted). One per slot of a table indexed by name and count; the
     * makers are compiled once per count. */
    struct Caller {
        std::string name;
        int argc = -1;
        /* The caller as a value, so that a call passes it as it is. */
        JS::PersistentRooted<JS::Value> *function = nullptr;
    };
    static constexpr size_t kCallers = 16;
    static constexpr int kCallerArgs = 8;
    Caller callers[kCallers];
    uint32_t lastCaller = 0; /* the slot found or made last */
    JS::PersistentRooted<JSObject *> *callerMakers[kCallerArgs + 1] = {};
    JS::PersistentRooted<JSObject *> *callerBox = nullptr;
    /* Compiled global scripts of the short texts evaluated last
     * (js_eval.cpp): a text evaluated again under the same file name runs
     * its compiled script instead of being parsed and compiled anew. At
     * most kCachedScripts entries of at most kCachedScriptBytes of source
     * and file name; the least recently used entry makes room for a new
     * one. */
    struct CachedScript {
        uint64_t hash = 0;
        uint64_t lastUse = 0;  /* 0: the slot is free */
        std::string key;       /* file name, NUL, source bytes */
        size_t fileLength = 0; /* of the name in the key */
        JS::PersistentRooted<JSScript *> *script = nullptr;
    };
    static constexpr size_t kCachedScripts = 64;
    static constexpr size_t kCachedScriptBytes = 4096;
    CachedScript cachedScripts[kCachedScripts];
    uint64_t scriptUses = 0;
    uint32_t lastScript = 0; /* the entry found or made last */
    /* Every text compiled anew, nothing kept (the tests' plain path). */
    bool scriptCacheOff = false;
    /* A released value record kept for the next value made on the
     * context's thread (js_value.cpp); it holds nothing, not even the
     * context, and goes with the context. */
    JovJSValue *spareValue = nullptr;
};

/* What a value record holds. */
enum class JsValueKind : uint8_t {
    Plain,     /* a JS::Value */
    Module,    /* a module record (kind 0) */
    Script,    /* a compiled global script (kind 0) */
    Exception, /* the exception marker (kind 5) */
    Empty      /* detached or never set (kind 0) */
};

struct JovJSValue {
    JovJSContext *context = nullptr;
    JsValueKind kind = JsValueKind::Empty;
    /* A plain value that is a GC thing (object, string, symbol, BigInt) is
     * held through a root; numbers, booleans, null and undefined need none
     * and are kept in `scalar` with `value` null. */
    JS::PersistentRooted<JS::Value> *value = nullptr;
    JS::Value scalar = JS::UndefinedValue();
    JS::PersistentRooted<JSScript *> *script = nullptr;
    void *user = nullptr;
    std::string *text = nullptr; /* cached CESU-8 string form */
};

namespace jovjs {
/* A context's spare value record is poisoned for AddressSanitizer while it
 * waits for reuse, so a use of a record after its last release is still
 * reported (no-ops in other builds). */
inline void poisonSpare(JovJSValue *value)
{
    ASAN_POISON_MEMORY_REGION(value, sizeof *value);
}
inline void unpoisonSpare(JovJSValue *value)
{
    if (value != nullptr) {
        ASAN_UNPOISON_MEMORY_REGION(value, sizeof *value);
    }
}

/* The engine value of a plain value record (rooted or scalar). */
inline const JS::Value &plainOf(const JovJSValue *value)
{
    return value->value != nullptr ? value->value->get() : value->scalar;
}

/* An engine class definition: kept until the thread's host ends, since
 * objects of the class may be finalised after their runtime is gone. */
struct ClassDef {
    char *name = nullptr;
    JSClassOps ops{};
    JSClass clasp{};
};
} // namespace jovjs

struct JovJSClass {
    uint32_t id = 0;
    jovjs::ClassDef *def = nullptr;
};

namespace jovjs {

/* The thread's engine host (JS_Init on first use in the process); null when
 * the engine cannot be started. */
Host *hostForThread();
/* A runtime joins its thread's host (memory limits, the heap cap of the
 * thread's engine): on its own thread. Leaving is
 * possible from any thread; on its own thread zoneBytes are the bytes of
 * the runtime's zone, taken before its roots were dropped, which is then
 * garbage (0: no zone of its own to collect), and the thread's heap is
 * collected once garbage of such zones is a quarter of it, and with the
 * thread's last runtime, when everything the engine can give back goes. */
void hostAddRuntime(JovJSRuntime *runtime);
void hostRemoveRuntime(JovJSRuntime *runtime, uint64_t zoneBytes);
/* Recomputes the thread engine's heap cap after a limit changed. */
void hostLimitsChanged(Host *host);
/* Makes the host's running JavaScript call the interrupt callback soon
 * (any thread; the host must be alive). */
void interruptHost(Host *host);
/* Marks the scope as running JavaScript of the runtime (on its thread):
 * the watchdog then has the engine look at the runtime's memory limit and
 * the host's interrupt check every 10 ms. Scopes nest. */
class HostBusy {
public:
    explicit HostBusy(JovJSRuntime *runtime);
    ~HostBusy();
    HostBusy(const HostBusy &) = delete;
    HostBusy &operator=(const HostBusy &) = delete;

private:
    Host *host_;
};
/* The calling thread's host while it lives (null before and after). */
extern thread_local constinit HostCore *threadHost;
HostCore *hostCoreOf(Host *host);
/* Whether the watchdog orders a host's busy mark with a process-wide
 * barrier (see watchHost); set before the first host exists. */
extern bool hostHeavyWatchdog;
/* Puts a host that went busy on the watchdog's list (js_host.cpp). */
void enlistHost(HostCore *host);

/* Busy marks nest (on the host's thread). Only the host's thread changes
 * busy, so a nested scope counts with plain stores; the outermost one
 * orders its store before it reads watched (the watchdog clears watched,
 * then reads busy, and one of the two must see the other's store). Where
 * the watchdog can make every thread pass a barrier between its store and
 * its load (a tick that finds the host idle, rarely), the host's side
 * needs only the compiler's ordering: no fence on the path of every
 * call. */
inline void watchHost(HostCore *host)
{
    int busy = host->busy.load(std::memory_order_relaxed);
    if (busy > 0) {
        host->busy.store(busy + 1, std::memory_order_relaxed);
        return;
    }
    if (hostHeavyWatchdog) {
        host->busy.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
        host->busy.store(1);
    }
    if (!host->watched.load()) {
        enlistHost(host);
    }
}

inline void unwatchHost(HostCore *host)
{
    /* Every unwatch closes a watch: a negative count would hide a busy
     * host from the watchdog. */
    JOV_ASSERT(host->busy.load(std::memory_order_relaxed) > 0);
    host->busy.store(host->busy.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

/* One entry from the host into a context, all of it in one place and in
 * place (a call passes here every time): the context's engine context,
 * found as contextEngine finds it (null on another thread or for a
 * context without a global, and then nothing else is done); the runtime
 * busy for the scope, as HostBusy marks it; the context's realm, as
 * hostEnterRealm enters it; the runtime's stack limit, as applyStackLimit
 * applies it. */
class HostEntry {
public:
    explicit HostEntry(JovJSContext *context);
    ~HostEntry()
    {
        if (host_ != nullptr) {
            unwatchHost(host_);
        }
    }
    HostEntry(const HostEntry &) = delete;
    HostEntry &operator=(const HostEntry &) = delete;
    JSContext *engine() const { return cx_; }

private:
    JSContext *cx_ = nullptr;
    HostCore *host_ = nullptr;
    mozilla::Maybe<JSAutoRealm> realm_; /* left after the busy mark goes */
};
/* The interrupt checks of a host (the runtime's thread only). */
int hostBeginCheck(Host *host, JovJSInterruptCheck *check);
int hostEndCheck(Host *host, JovJSInterruptCheck *check);
JSContext *hostContext(Host *host);
/* The runtime's engine context when called on its own thread, else null. */
JSContext *runtimeContext(JovJSRuntime *runtime);
/* Puts the engine context into the context's realm for an entry from the
 * host (on the context's thread): nothing when it is there already; when
 * it is in no realm, the realm is entered and stays entered after the
 * entry, so that the next entries into it skip the realm change (and its
 * atomic update of the zone's counters); else the realm is entered for
 * the scope of `scoped`. */
void hostEnterRealm(JSContext *cx, JovJSContext *context, mozilla::Maybe<JSAutoRealm> &scoped);
/* A context goes (on its thread): the realm kept entered for it is left,
 * at once when nothing is entered above it, else at the next entry or
 * runtime release that finds it bare, or when the host ends. */
void hostReleaseRealm(JovJSContext *context);
/* Applies the runtime's stack limit to the thread's engine. */
void applyStackLimit(JovJSRuntime *runtime);

inline HostEntry::HostEntry(JovJSContext *context)
{
    if (context == nullptr || context->global == nullptr) {
        return;
    }
    /* runtimeContext's checks (the thread's host is the runtime's and
     * alive), and the checks that let hostEnterRealm and applyStackLimit
     * return at once, made here without the calls. */
    JovJSRuntime *runtime = context->runtime;
    HostCore *host = runtime != nullptr ? runtime->hostCore : nullptr;
    if (host == nullptr || threadHost != host || runtime->thread != std::this_thread::get_id()) {
        return;
    }
    cx_ = host->cx;
    host_ = host;
    watchHost(host);
    if (js::GetContextRealm(cx_) != context->realm) {
        hostEnterRealm(cx_, context, realm_);
    }
    if (runtime->stackSize != host->appliedFor) {
        applyStackLimit(runtime);
    }
}
/* Keeps a class definition until the host ends (objects may outlive it). */
void retireClass(Host *host, ClassDef *def);

/* Context of the engine's current realm, or null. */
JovJSContext *currentContext(JSContext *cx);
/* The engine context of a context, entered into nothing; null when the
 * context is unusable on this thread. */
JSContext *contextEngine(JovJSContext *context);

/* Moves the engine's pending exception into the runtime's slot. */
void stashException(JSContext *cx, JovJSRuntime *runtime);
/* Throws a new error of the named global constructor (ReferenceError,
 * TypeError, SyntaxError, InternalError, RangeError) with the message. */
void throwError(JSContext *cx, const char *constructor, const char *message);

/* Host text (Tcl's internal UTF-8) to UTF-16, and UTF-16 to CESU-8. */
std::u16string decodeHostText(const char *bytes, size_t length);
/* The same units into out, which has room for length units (no sequence
 * gives more units than it has bytes); their count. */
size_t decodeHostTextTo(const char *bytes, size_t length, char16_t *out);
void encodeCesu8(const char16_t *units, size_t count, std::string &out);
/* The same form into out, which has room for 3 bytes a unit; its length. */
size_t encodeCesu8To(const char16_t *units, size_t count, char *out);
/* The string form of a value as CESU-8; false with an exception pending. */
bool valueToCesu8(JSContext *cx, JS::HandleValue value, std::string &out);

/* Value records. */
JovJSValue *newValue(JovJSContext *context, JS::HandleValue value);
/* The same for a caller that has the context's engine context already. */
JovJSValue *newValue(JSContext *cx, JovJSContext *context, JS::HandleValue value);
JovJSValue *newModuleValue(JovJSContext *context, JS::HandleObject module);
JovJSValue *newScriptValue(JovJSContext *context, JS::HandleScript script);
JovJSValue *newExceptionValue(JovJSContext *context);
/* Hands the engine value over (the record keeps nothing). */
JS::Value detachValue(JovJSValue *value);
/* The class definition of an id in the runtime, or null. */
const JSClass *findClass(JovJSRuntime *runtime, uint32_t id);

/* Module registry and module hooks (installed on every host). */
void installModuleHooks(JSContext *cx);
/* Sets import.meta data of a module: url and main. */
bool setModuleMeta(JSContext *cx, JS::HandleObject module, const std::string &url, bool isMain);
/* Instantiates and evaluates a module; false with an exception pending. */
bool runModule(JSContext *cx, JS::HandleObject module, JS::MutableHandleValue result);
/* Compiles source as a module named name and records its name. */
JSObject *compileModule(JSContext *cx, const std::u16string &source, const char *name);

/* A function called with the provider's data when the provider goes. */
void setProviderRelease(JovJSEventHandler *provider, void (*release)(void *data));
/* A runtime of the calling thread with the given time origin. */
JovJSRuntime *createRuntimeWithOrigin(int64_t origin);

/* Console output: the whole line in one write to standard output. */
void writeStdout(const std::string &line);

/* Drops the context's cached name keys and callers (on the context's
 * thread; off it they are left to the engine's end, like the context's
 * global). */
void releaseNameKeys(JovJSContext *context, bool onThread);
/* The file name of the callers' code: its frames are left out of the
 * stack texts of reported exceptions. */
constexpr const char *kCallerFile = "<host call>";
/* Drops the context's compiled scripts kept for repeated texts (on the
 * context's thread; off it they are left to the engine's end). */
void releaseScriptCache(JovJSContext *context, bool onThread);
/* The number of texts whose compiled script the context keeps, and
 * whether it keeps the one of this source under this file name. */
size_t cachedScriptCount(const JovJSContext *context);
bool isScriptCached(const JovJSContext *context, const char *source, size_t length, const char *name);
/* Extension state released with its context. */
void releaseRegistries(JovJSContext *context);
/* Milliseconds until the timer extension has a due timer (-1 none). */
int64_t timerNextDueMs(JovJSContext *context);

} // namespace jovjs

/* The value's engine reference passed to the caller; the wrapper keeps an
 * uninitialised value and drops its cached string. */
JS::Value JovJSValue_detach(JovJSValue *value);

#endif /* JOVSCRIPT_JS_INTERNAL_H */
