/*
 * js_host.cpp -- the per-thread engine host under every JavaScript runtime:
 * SpiderMonkey is started once per process, and each thread that makes a
 * runtime gets one engine context (the engine allows no second one on a
 * thread) with a large GC limit, our own promise-job queue that hands jobs
 * to the runtime whose realm queued them, the build id stencil encoding
 * needs, and the module hooks. The host lives until its thread ends.
 * Runtimes, contexts and values are in js_runtime.cpp and js_value.cpp.
 */
#include <js/BuildId.h>
#include <js/Modules.h>
#include <js/Realm.h>
#include <js/Stack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "js_internal.h"
#include "jovscript_platform.h"
#include "jovsal/log.h"

namespace jovjs {

namespace {

/* The room kept between the engine's recursion limit and the end of the
 * real stack, for native frames below the limit check. */
constexpr size_t kStackMargin = (size_t)1 << 20;

std::once_flag engineOnce;
bool engineStarted = false;
std::atomic<int> liveHosts{0};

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

/* The status std.exit asked for, used when the engine cannot be shut down. */
std::atomic<int> requestedStatus{-1};

void shutDownEngine()
{
    /* The engine's static destructors expect JS_ShutDown, which itself
     * needs every engine context gone: worker threads told to end at exit
     * get a moment to take their hosts down. A host still alive after that
     * keeps the engine up. */
    for (int i = 0; i < 2000 && liveHosts.load() > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (liveHosts.load() == 0) {
        JS_ShutDown();
        return;
    }
    /* An engine context is still alive on a thread that did not end (a
     * worker in an endless loop, or the thread that called std.exit): the
     * engine's static destructors would abort. End the process here. */
    JovLog_print(JOVLOG_ERROR, JOVJS_LOG_TAG, "JavaScript threads still running at exit");
    int status = requestedStatus.load();
    JsPlatform_exitNow(status >= 0 ? status : 1);
}

void startEngine()
{
    JS::SetProcessBuildIdOp(buildIdOp);
    if (!JS_Init()) {
        JovLog_print(JOVLOG_ERROR, JOVJS_LOG_TAG, "JavaScript engine initialisation failed");
        return;
    }
    engineStarted = true;
    atexit(shutDownEngine);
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

struct Host {
    JSContext *cx = nullptr;
    HostJobQueue queue;
    std::vector<ClassDef *> retired;
    size_t appliedQuota = (size_t)-1;
};

namespace {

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
        JS_DestroyContext(host->cx);
        for (ClassDef *def : host->retired) {
            free(def->name);
            delete def;
        }
        delete host;
        host = nullptr;
        liveHosts.fetch_sub(1);
    }
};

thread_local HostHolder holder;

Host *makeHost()
{
    std::call_once(engineOnce, startEngine);
    if (!engineStarted) {
        return nullptr;
    }
    auto *host = new (std::nothrow) Host;
    if (host == nullptr) {
        return nullptr;
    }
    host->cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (host->cx == nullptr) {
        delete host;
        return nullptr;
    }
    JSContext *cx = host->cx;
    /* The default caps the heap at 32 MiB. */
    JS_SetGCParameter(cx, JSGC_MAX_BYTES, 0xffffffffu);
    /* The job queue must be in place before the self-hosted code starts. */
    JS::SetJobQueue(cx, &host->queue);
    if (!JS::InitSelfHostedCode(cx)) {
        JS_DestroyContext(cx);
        delete host;
        return nullptr;
    }
    installModuleHooks(cx);
    liveHosts.fetch_add(1);
    return host;
}

} // namespace

void noteExitStatus(int status)
{
    requestedStatus.store(status & 0xff);
}

Host *hostForThread()
{
    if (holder.host == nullptr && !holder.failed) {
        holder.host = makeHost();
        holder.failed = holder.host == nullptr;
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
    /* Reading the real size can mean parsing /proc: once per thread. */
    static thread_local size_t real = JsPlatform_threadStackSize();
    size_t limit = runtime->stackSize;
    if (real != 0 && (limit == 0 || limit > real)) {
        limit = real;
    }
    size_t quota = limit > 2 * kStackMargin ? limit - kStackMargin : limit / 2;
    if (quota != host->appliedQuota) {
        JS_SetNativeStackQuota(host->cx, quota);
        host->appliedQuota = quota;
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
