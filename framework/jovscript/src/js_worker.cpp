/*
 * js_worker.cpp -- the "worker" feature: the Worker class, a worker thread of
 * its own per Worker (own engine host, runtime and context), and the message
 * channel between the two sides: two ports of structured-clone messages
 * (SpiderMonkey's same-process clone, so shared array buffers are shared).
 * Messages are self-contained and may die on either thread; values of the
 * parent's runtime (the handlers, kept in the Worker object's slots) are
 * only touched on the parent's thread. A post wakes the receiving side.
 */
#include <js/CallAndConstruct.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/StructuredClone.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <thread>

#include "js_internal.h"
#include "jovsal/log.h"

namespace {

using namespace jovjs;

using Message = std::unique_ptr<JSAutoStructuredCloneBuffer>;

/* One direction of the channel: a queue of messages, closed for good by
 * the first terminate. */
struct Port {
    std::mutex mutex;
    std::deque<Message> queue;
    bool closed = false;

    bool push(Message message)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed) {
            return false;
        }
        queue.push_back(std::move(message));
        return true;
    }
    Message pop()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (queue.empty()) {
            return nullptr;
        }
        Message message = std::move(queue.front());
        queue.pop_front();
        return message;
    }
    void close()
    {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
    }
};

JS::CloneDataPolicy clonePolicy()
{
    JS::CloneDataPolicy policy;
    policy.allowIntraClusterClonableSharedObjects();
    policy.allowSharedMemoryObjects();
    return policy;
}

/* Serialises a value in the sender's context; null with the engine's
 * exception pending when the value cannot be cloned. */
Message serialise(JSContext *cx, JS::HandleValue value)
{
    auto message = std::make_unique<JSAutoStructuredCloneBuffer>(JS::StructuredCloneScope::SameProcess, nullptr,
                                                                  nullptr);
    if (!message->write(cx, value, JS::UndefinedHandleValue, clonePolicy())) {
        return nullptr;
    }
    return message;
}

/* The event {data} of a message in the receiver's context, or false with an
 * exception pending. */
bool readEvent(JSContext *cx, JSAutoStructuredCloneBuffer &message, JS::MutableHandleValue event)
{
    JS::RootedValue data(cx);
    if (!message.read(cx, &data, clonePolicy())) {
        return false;
    }
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    if (object == nullptr || !JS_DefineProperty(cx, object, "data", data, JSPROP_ENUMERATE)) {
        return false;
    }
    event.setObject(*object);
    return true;
}

/* Live worker threads, so that the process can end them before the engine
 * shuts down at exit. */
struct ThreadRegistry {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<JovJSWorker *> running;
    bool exitHandler = false;
};

ThreadRegistry &threads()
{
    static ThreadRegistry *registry = new ThreadRegistry; /* used until exit */
    return *registry;
}

} // namespace

struct JovJSWorker {
    std::mutex mutex;
    std::atomic<int> terminated{0};
    Port toWorker;
    Port toParent;
    std::shared_ptr<Waker> parentWaker;
    std::shared_ptr<Waker> workerWaker;
    JovJSEventHandler *workerProvider = nullptr; /* worker thread only */
    std::string url;
    int64_t timeOrigin = 0;
    size_t memoryLimit = 0;
    bool system = false;
    bool noFiles = false;
    /* The worker thread's engine host while the thread may run JavaScript
     * (under mutex): a termination interrupts what it runs. */
    Host *host = nullptr;
};

namespace {

void *workerInit(void *object)
{
    return new (object) JovJSWorker();
}

void workerDestroy(void *object)
{
    static_cast<JovJSWorker *>(object)->~JovJSWorker();
}

} // namespace

JOVSAL_CLASS_DEFINE(JovJSWorker, "JovJSWorker", sizeof(JovJSWorker), workerInit, workerDestroy, nullptr)

namespace {

enum WorkerSlot { kRecordSlot = 0, kOnMessageSlot = 1, kOnErrorSlot = 2, kSlotCount = 3 };

void workerFinalize(JS::GCContext *, JSObject *object)
{
    JS::Value slot = JS::GetReservedSlot(object, kRecordSlot);
    if (slot.isUndefined()) {
        return;
    }
    auto *worker = static_cast<JovJSWorker *>(slot.toPrivate());
    JovJSWorker_terminate(worker);
    JovJSWorker_release(worker);
}

const JSClassOps workerOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, workerFinalize, nullptr, nullptr,
                              nullptr};
const JSClass workerClass = {"Worker", JSCLASS_HAS_RESERVED_SLOTS(kSlotCount) | JSCLASS_FOREGROUND_FINALIZE,
                             &workerOps, nullptr, nullptr, nullptr};

/* The parent side's provider data: the record and the Worker object, kept
 * alive (rooted) while the worker may still deliver messages. */
struct ParentLink {
    JovJSWorker *worker;
    JS::PersistentRooted<JSObject *> *object;
};

void releaseParentLink(void *data)
{
    auto *link = static_cast<ParentLink *>(data);
    delete link->object;
    JovJSWorker_release(link->worker);
    delete link;
}

void dispatch(JovJSContext *context, JS::HandleValue handler, JS::HandleValue event)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || !handler.isObject() || !JS::IsCallable(&handler.toObject())) {
        return;
    }
    JS::RootedValueArray<1> args(cx);
    args[0].set(event);
    JS::RootedValue rval(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, handler, JS::HandleValueArray(args), &rval)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
    }
}

/* Delivers one message from the worker to the Worker object's onmessage.
 * Messages posted before a termination are still delivered. */
int parentProvider(JovJSContext *context, void *data)
{
    auto *link = static_cast<ParentLink *>(data);
    JSContext *cx = contextEngine(context);
    if (link == nullptr || cx == nullptr) {
        return -1;
    }
    Message message = link->worker->toParent.pop();
    if (message == nullptr) {
        return link->worker->terminated.load() > 0 ? -1 : 0;
    }
    JS::RootedObject object(cx, link->object->get());
    JSAutoRealm realm(cx, object);
    JS::RootedValue event(cx);
    if (!readEvent(cx, *message, &event)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return 0;
    }
    JS::RootedValue handler(cx, JS::GetReservedSlot(object, kOnMessageSlot));
    dispatch(context, handler, event);
    return 1;
}

/* Delivers one message from the parent to the worker's global onmessage. */
int workerProvider(JovJSContext *context, void *data)
{
    auto *worker = static_cast<JovJSWorker *>(data);
    JSContext *cx = contextEngine(context);
    if (worker == nullptr || worker->terminated.load() > 0) {
        if (worker != nullptr) {
            worker->workerProvider = nullptr;
        }
        return -1;
    }
    if (cx == nullptr) {
        return -1;
    }
    Message message = worker->toWorker.pop();
    if (message == nullptr) {
        return 0;
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedValue event(cx);
    if (!readEvent(cx, *message, &event)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return 0;
    }
    JS::RootedObject global(cx, *context->global);
    JS::RootedValue handler(cx);
    if (!JS_GetProperty(cx, global, "onmessage", &handler)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        return 1;
    }
    dispatch(context, handler, event);
    return 1;
}

JovJSWorker *workerOf(JSContext *cx, const JS::CallArgs &args)
{
    if (!args.thisv().isObject() || JS::GetClass(&args.thisv().toObject()) != &workerClass) {
        throwError(cx, "InternalError", "invalid worker state");
        return nullptr;
    }
    JS::Value slot = JS::GetReservedSlot(&args.thisv().toObject(), kRecordSlot);
    if (slot.isUndefined()) {
        throwError(cx, "InternalError", "invalid worker state");
        return nullptr;
    }
    return static_cast<JovJSWorker *>(slot.toPrivate());
}

bool postTo(JSContext *cx, Port &port, const std::shared_ptr<Waker> &waker, JS::HandleValue value)
{
    Message message = serialise(cx, value);
    if (message == nullptr) {
        return false;
    }
    if (!port.push(std::move(message))) {
        throwError(cx, "InternalError", "failed to queue message");
        return false;
    }
    if (waker) {
        waker->wake();
    }
    return true;
}

bool postMessageMethod(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (args.length() < 1 || args.length() > 2) {
        throwError(cx, "SyntaxError", "wrong number of arguments");
        return false;
    }
    JovJSWorker *worker = workerOf(cx, args);
    if (worker == nullptr) {
        return false;
    }
    std::shared_ptr<Waker> waker;
    {
        std::lock_guard<std::mutex> guard(worker->mutex);
        waker = worker->workerWaker;
    }
    if (!postTo(cx, worker->toWorker, waker, args[0])) {
        return false;
    }
    args.rval().setUndefined();
    return true;
}

bool terminateMethod(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JovJSWorker *worker = workerOf(cx, args);
    if (worker == nullptr) {
        return false;
    }
    JovJSWorker_terminate(worker);
    args.rval().setUndefined();
    return true;
}

bool handlerGet(JSContext *cx, unsigned argc, JS::Value *vp, int slot)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (workerOf(cx, args) == nullptr) {
        return false;
    }
    args.rval().set(JS::GetReservedSlot(&args.thisv().toObject(), slot));
    return true;
}

bool handlerSet(JSContext *cx, unsigned argc, JS::Value *vp, int slot)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (workerOf(cx, args) == nullptr) {
        return false;
    }
    JS::HandleValue value = args.get(0);
    if (!value.isNull() && !(value.isObject() && JS::IsCallable(&value.toObject()))) {
        throwError(cx, "TypeError", "not a function");
        return false;
    }
    JS::SetReservedSlot(&args.thisv().toObject(), slot, value);
    args.rval().setUndefined();
    return true;
}

bool onmessageGet(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return handlerGet(cx, argc, vp, kOnMessageSlot);
}
bool onmessageSet(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return handlerSet(cx, argc, vp, kOnMessageSlot);
}
bool onerrorGet(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return handlerGet(cx, argc, vp, kOnErrorSlot);
}
bool onerrorSet(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return handlerSet(cx, argc, vp, kOnErrorSlot);
}

const JSPropertySpec workerProperties[] = {
    JS_PSGS("onmessage", onmessageGet, onmessageSet, 0),
    JS_PSGS("onerror", onerrorGet, onerrorSet, 0),
    JS_PS_END,
};

const JSFunctionSpec workerMethods[] = {
    JS_FN("postMessage", postMessageMethod, 1, 0),
    JS_FN("terminate", terminateMethod, 0, 0),
    JS_FS_END,
};

/* ---- the worker thread ---- */

void threadEnded(JovJSWorker *worker)
{
    ThreadRegistry &registry = threads();
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        auto &list = registry.running;
        list.erase(std::remove(list.begin(), list.end(), worker), list.end());
    }
    registry.ended.notify_all();
}

bool globalPostMessage(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (args.length() < 1 || args.length() > 2) {
        throwError(cx, "SyntaxError", "wrong number of arguments");
        return false;
    }
    JovJSWorker *worker = JovJSContext_getWorker(currentContext(cx));
    if (worker == nullptr || worker->terminated.load() > 0) {
        JovJSWorker_release(worker);
        throwError(cx, "InternalError", "worker not alive");
        return false;
    }
    JovLog_print(JOVLOG_INFO, nullptr, "postMessage (worker -> main)");
    bool ok = postTo(cx, worker->toParent, worker->parentWaker, args[0]);
    JovJSWorker_release(worker);
    if (ok) {
        args.rval().setUndefined();
    }
    return ok;
}

bool globalClose(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JovJSContext *context = currentContext(cx);
    JovJSWorker *worker = JovJSContext_getWorker(context);
    if (worker != nullptr) {
        if (worker->workerProvider != nullptr) {
            JovJSContext_removeProvider(context, worker->workerProvider);
            worker->workerProvider = nullptr;
        }
        JovJSWorker_terminate(worker);
        JovJSContext_setWorker(context, nullptr);
        JovLog_print(JOVLOG_INFO, nullptr, "CLOSE");
        JovJSWorker_release(worker);
    }
    args.rval().setUndefined();
    return true;
}

void threadMain(JovJSWorker *worker)
{
    JovJSRuntime *runtime = createRuntimeWithOrigin(worker->timeOrigin);
    JovJSContext *context = runtime != nullptr ? JovJSContext_create(runtime, worker->url.c_str()) : nullptr;
    JovJSRuntime_setNoFiles(runtime, worker->noFiles);
    JovJSRuntime_setMemoryLimit(runtime, worker->memoryLimit);
    JovJSRuntime_release(runtime);
    if (context != nullptr) {
        {
            std::lock_guard<std::mutex> guard(worker->mutex);
            worker->host = context->runtime->host;
        }
        /* A termination that came before the host was known. */
        if (worker->terminated.load() > 0) {
            interruptHost(context->runtime->host);
        }
        if (worker->system) {
            JovJSContext_register(context, "system");
        }
        JovJSContext_registerWorker(context);
        JovJSContext_setWorker(context, worker);
        JSContext *cx = contextEngine(context);
        {
            JSAutoRealm realm(cx, *context->global);
            JS::RootedObject global(cx, *context->global);
            /* onmessage exists (null) so that module code may assign it. */
            if (!JS_DefineFunction(cx, global, "postMessage", globalPostMessage, 1, JSPROP_ENUMERATE) ||
                !JS_DefineFunction(cx, global, "close", globalClose, 0, JSPROP_ENUMERATE) ||
                !JS_DefineProperty(cx, global, "onmessage", JS::NullHandleValue, JSPROP_ENUMERATE)) {
                JovLog_print(JOVLOG_ERROR, nullptr, "no global object in worker context");
                stashException(cx, context->runtime);
            }
        }
        {
            std::lock_guard<std::mutex> guard(worker->mutex);
            worker->workerWaker = context->waker;
        }
        worker->workerProvider = JovJSContext_addProvider(context, workerProvider, worker);
        if (!worker->url.empty()) {
            JovJSValue_release(JovJSContext_loadFile(context, worker->url.c_str(), 1));
            /* A file that could not be read is reported here. */
            if (JovJSContext_hasException(context)) {
                JovJSContext_reportException(context);
            }
        }
        JovJSContext_loop(context);
        JovJSContext_setWorker(context, nullptr);
        JovJSContext_release(context);
        std::lock_guard<std::mutex> guard(worker->mutex);
        worker->host = nullptr;
    }
    JovJSWorker_terminate(worker);
    JovLog_print(JOVLOG_INFO, nullptr, "Worker thread done");
    threadEnded(worker);
    JovJSWorker_release(worker);
}

/* At exit: ends every worker (interrupting the JavaScript it runs) and
 * waits a little for their threads, so that no engine context is alive
 * when the engine shuts down. A worker held up in a blocking call is left
 * to the end of the process. */
void endWorkersAtExit()
{
    ThreadRegistry &registry = threads();
    std::unique_lock<std::mutex> lock(registry.mutex);
    for (JovJSWorker *worker : registry.running) {
        JovJSWorker_terminate(worker);
    }
    registry.ended.wait_for(lock, std::chrono::milliseconds(500),
                            [&registry] { return registry.running.empty(); });
}

bool workerConstructor(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JovJSContext *context = currentContext(cx);
    if (context == nullptr) {
        throwError(cx, "InternalError", "invalid context state");
        return false;
    }
    if (args.length() < 1 || args.length() > 2) {
        throwError(cx, "SyntaxError", "wrong number of arguments");
        return false;
    }
    std::string url;
    if (!valueToCesu8(cx, args[0], url)) {
        JS_ClearPendingException(cx);
        throwError(cx, "TypeError", "invalid url");
        return false;
    }
    JovJSWorker *worker = JovJSWorker_create(context, url.c_str());
    if (worker == nullptr) {
        throwError(cx, "InternalError", "worker initialization failed");
        return false;
    }
    JS::RootedObject object(cx, JS_NewObjectForConstructor(cx, &workerClass, args));
    if (object == nullptr) {
        JovJSWorker_release(worker);
        return false;
    }
    /* The object owns the creation reference. */
    JS::SetReservedSlot(object, kRecordSlot, JS::PrivateValue(worker));
    JS::SetReservedSlot(object, kOnMessageSlot, JS::NullValue());
    JS::SetReservedSlot(object, kOnErrorSlot, JS::NullValue());
    auto *link = new ParentLink{JovJSWorker_retain(worker), new JS::PersistentRooted<JSObject *>(cx, object)};
    JovJSEventHandler *provider = JovJSContext_addProvider(context, parentProvider, link);
    if (provider == nullptr) {
        releaseParentLink(link);
        JovJSWorker_terminate(worker);
        throwError(cx, "InternalError", "worker initialization failed");
        return false;
    }
    setProviderRelease(provider, releaseParentLink);

    ThreadRegistry &registry = threads();
    {
        std::lock_guard<std::mutex> guard(registry.mutex);
        registry.running.push_back(worker);
        if (!registry.exitHandler) {
            registry.exitHandler = true;
            atexit(endWorkersAtExit);
        }
    }
    JovJSWorker_retain(worker); /* the thread's reference */
    std::thread thread(threadMain, worker);
    thread.detach();
    args.rval().setObject(*object);
    return true;
}

} // namespace

/* ---- C API ---- */

int JovJSContext_registerWorker(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || context->runtime->noFiles) {
        return -1;
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    JS::RootedObject proto(cx, JS_InitClass(cx, global, nullptr, &workerClass, workerConstructor, 1,
                                            workerProperties, workerMethods, nullptr, nullptr));
    if (proto == nullptr) {
        stashException(cx, context->runtime);
        return -1;
    }
    return 0;
}

JovJSWorker *JovJSWorker_create(JovJSContext *parent, const char *url)
{
    if (parent == nullptr || parent->runtime == nullptr) {
        return nullptr;
    }
    JovJSWorker *worker = JovJSWorker_allocate();
    if (worker == nullptr) {
        return nullptr;
    }
    worker->url = url != nullptr ? url : "";
    worker->parentWaker = parent->waker;
    worker->timeOrigin = parent->runtime->timeOrigin;
    worker->system = parent->systemFeature;
    worker->noFiles = parent->runtime->noFiles;
    worker->memoryLimit = parent->runtime->memoryLimit;
    return worker;
}

int JovJSWorker_start(JovJSWorker *worker)
{
    return worker != nullptr ? 0 : -1;
}

int JovJSWorker_isAlive(JovJSWorker *worker)
{
    return worker != nullptr && worker->terminated.load() <= 0 ? 1 : 0;
}

int JovJSWorker_terminate(JovJSWorker *worker)
{
    if (worker == nullptr) {
        return -1;
    }
    int expected = 0;
    if (!worker->terminated.compare_exchange_strong(expected, 1)) {
        return 0;
    }
    /* Both directions refuse new messages; each side is woken to notice. */
    worker->toWorker.close();
    worker->toParent.close();
    std::shared_ptr<Waker> parentWaker, workerWaker;
    {
        std::lock_guard<std::mutex> guard(worker->mutex);
        parentWaker = worker->parentWaker;
        workerWaker = worker->workerWaker;
        /* JavaScript running on the worker thread (an endless loop, say)
         * stops at its next interrupt check. */
        if (worker->host != nullptr) {
            interruptHost(worker->host);
        }
    }
    if (parentWaker) {
        parentWaker->wake();
    }
    if (workerWaker) {
        workerWaker->wake();
    }
    return 0;
}

int JovJSWorker_lock(JovJSWorker *worker)
{
    if (worker == nullptr) {
        return -1;
    }
    worker->mutex.lock();
    return 0;
}

int JovJSWorker_unlock(JovJSWorker *worker)
{
    if (worker == nullptr) {
        return -1;
    }
    worker->mutex.unlock();
    return 0;
}

int JovJSWorker_liveThreads(void)
{
    ThreadRegistry &registry = threads();
    std::lock_guard<std::mutex> guard(registry.mutex);
    return (int)registry.running.size();
}
