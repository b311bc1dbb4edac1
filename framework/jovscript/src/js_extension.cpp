/*
 * js_extension.cpp -- what a context carries besides the engine: named
 * extensions and anonymous event providers that the scheduler walks, the
 * console functions and print, __loadScript, the "timer" feature (timers on
 * the framework's task queue, performance.timeOrigin and now) and the "DOM"
 * feature. Removals asked for during a walk (by the walked callbacks or by
 * JavaScript they run) happen when the walk ends, so a walk never touches a
 * freed entry.
 */
#include <js/CallAndConstruct.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Conversions.h>

#include <string.h>

#include <new>
#include <set>

#include "js_internal.h"
#include "js_system.h"
#include "jovscript_platform.h"
#include "jovsal/jtime.h"
#include "jovsal/task.h"

using namespace jovjs;

/* Extensions and timers live inside their context (its extension map, the
 * timer extension's queue), so they borrow it: a reference back would be a
 * cycle that keeps the context alive for ever. */
struct JovJSExtension {
    // Borrowed, for the reason given above the struct.
    JovJSContext *context = nullptr;
    // The extension's own slot in the context's map, kept so that unregistering can remove it
    // without a second lookup by name.
    JovHashmapEntry *entry = nullptr;
    // Opaque to the extension code. Nothing here frees it, so an owner that needs cleanup has to
    // install a release callback.
    void *data = nullptr;
    JovJSExtensionReleaseFunc release = nullptr;
    void *releaseData = nullptr;
    JovJSExtensionStepFunc step = nullptr;
    void *stepData = nullptr;
    // Set when the extension is unregistered during a walk. Lookups then treat it as absent, while
    // the map entry stays until endWalk removes it.
    bool removed = false;
};

// A provider has no name: its own address is the key in the context's provider map, and the
// entry's value is unused. The map entry owns one reference.
struct JovJSEventHandler {
    JovHashmapEntry *entry = nullptr;
    JovJSProviderFunc callback = nullptr;
    void *data = nullptr;
    bool removed = false;
    void (*release)(void *data) = nullptr;
};

namespace {

// Shared by the native timer functions and timerStep, and owned by the "timer" extension through
// its data pointer. A waiting timer appears in ids, queue and due together, so code that queues,
// fires or cancels one has to keep the three in step.
struct TimerState {
    int64_t nextId = 1;
    JovHashmap *ids = nullptr;      /* id (8 bytes) -> JovJSTimer, no reference */
    JovMPTaskQueue *queue = nullptr; /* holds one reference per queued timer */
    /* (due time in ms, id) of every queued timer, for the next-due query. */
    std::set<std::pair<int64_t, int64_t>> due;
};

} // namespace

// While it waits, a timer is kept alive by the queue; while its callback runs, by the reference
// timerStep fetched. A null handle means it is not queued, and a null entry means its id is no
// longer in the map, or not yet.
struct JovJSTimer {
    int64_t id = 0;
    int32_t delay = 0;
    int32_t repeat = 0; /* 0 once, -1 for ever, n > 0 n more times */
    TimerState *state = nullptr;
    JovTaskQueueEntry *handle = nullptr;
    JovHashmapEntry *entry = nullptr;
    JovJSContext *context = nullptr;
    // Keeps the JavaScript function from being collected while the timer exists. It is held
    // through a pointer so that timerDestroy can decide whether the root may still be deleted.
    JS::PersistentRooted<JSObject *> *function = nullptr;
    // Half of the key in TimerState::due. It must not change while the timer is queued, or the
    // later erase would miss its pair.
    int64_t dueMs = 0;
};

/* Walk bookkeeping per context, kept beside the maps. */
namespace {

// depth counts nested walks over either map of the context. terminate records that both maps are
// to be dropped when the outermost walk ends.
struct WalkState {
    int depth = 0;
    bool terminate = false;
};

} // namespace

static void extensionDestroy(void *object)
{
    auto *extension = static_cast<JovJSExtension *>(object);
    // The callback runs before the destructor, while the extension's fields are still readable.
    // freeTimerState depends on this to find its state in data.
    if (extension->release != nullptr) {
        extension->release(extension, extension->releaseData);
    }
    extension->releaseData = nullptr;
    // Called by hand because extensionInit built the object with placement new; the storage itself
    // is not freed here.
    extension->~JovJSExtension();
}

static void *extensionInit(void *object)
{
    // Runs the default member initialisers in storage that already exists, so a new extension
    // starts with null pointers and removed false.
    return new (object) JovJSExtension();
}

static void *handlerInit(void *object)
{
    return new (object) JovJSEventHandler();
}

static void handlerDestroy(void *object)
{
    auto *provider = static_cast<JovJSEventHandler *>(object);
    // Unlike an extension's release callback, this one receives only the provider's data, not the
    // provider.
    if (provider->release != nullptr) {
        provider->release(provider->data);
    }
    provider->~JovJSEventHandler();
}

static void *timerInit(void *object)
{
    return new (object) JovJSTimer();
}

static void timerDestroy(void *object)
{
    auto *timer = static_cast<JovJSTimer *>(object);
    // A timer that still has an entry takes its id out of the map, so clearTimeout cannot find a
    // destroyed timer. The step is skipped when clearTimerNative has already removed the id, when
    // registration failed before entry was set, and when freeTimerState has detached the map.
    if (timer->state != nullptr && timer->entry != nullptr && timer->state->ids != nullptr) {
        JovHashmap_remove(timer->state->ids, timer->entry);
        timer->entry = nullptr;
    }
    // The root belongs to the engine, so it is deleted only while the context still has one.
    if (timer->function != nullptr && contextEngine(timer->context) != nullptr) {
        delete timer->function;
    }
    timer->function = nullptr;
    timer->~JovJSTimer();
}

JOVSAL_CLASS_DEFINE(JovJSExtension, "JovJSExtension", sizeof(JovJSExtension), extensionInit, extensionDestroy,
                    nullptr)
JOVSAL_CLASS_DEFINE(JovJSEventHandler, "JovJSEventHandler", sizeof(JovJSEventHandler), handlerInit,
                    handlerDestroy, nullptr)
JOVSAL_CLASS_DEFINE(JovJSTimer, "JovJSTimer", sizeof(JovJSTimer), timerInit, timerDestroy, nullptr)

namespace {

/* Walk depth per context: contexts are few, the map is keyed by address. */
thread_local std::map<JovJSContext *, WalkState> walks;

void extensionEntryRelease(JovHashmapEntry *entry, void *)
{
    // The map's value carries the reference made at registration; removing the entry gives it up.
    JovJSExtension_release(static_cast<JovJSExtension *>(JovHashmap_valueV(entry)));
}

void providerEntryRelease(JovHashmapEntry *entry, void *)
{
    // For providers the object is the key, not the value, so the reference is released through the
    // key.
    JovJSEventHandler_release(static_cast<JovJSEventHandler *>(JovHashmap_keyV(entry)));
}

/* Drops the maps now. */
void dropRegistries(JovJSContext *context)
{
    // Both fields are cleared before either map is emptied. Release callbacks that run meanwhile
    // find no registry on the context instead of one that is half torn down.
    JovHashmap *providers = context->providers;
    JovHashmap *extensions = context->extensions;
    context->providers = nullptr;
    context->extensions = nullptr;
    if (providers != nullptr) {
        JovHashmap_reset(providers);
        JovHashmap_release(providers);
    }
    if (extensions != nullptr) {
        JovHashmap_reset(extensions);
        JovHashmap_release(extensions);
    }
}

/* Removes what was marked during the walks once the outermost one ends. */
void endWalk(JovJSContext *context)
{
    WalkState &walk = walks[context];
    // Only the outermost walk cleans up. If a step starts a second walk, depth goes 1, 2, and the
    // inner end brings it back to 1 and returns, leaving the entries the outer loop still uses.
    if (--walk.depth > 0) {
        return;
    }
    // Copied first because the erase on the next line destroys the state that walk refers to.
    bool terminate = walk.terminate;
    walks.erase(context);
    if (terminate) {
        dropRegistries(context);
        return;
    }
    for (JovHashmap *map : {context->providers, context->extensions}) {
        if (map == nullptr) {
            continue;
        }
        JovHashmapEntry *entry = JovHashmap_getFirst(map);
        while (entry != nullptr) {
            // Fetched before a possible removal, since the current entry cannot be used to advance
            // once it is gone.
            JovHashmapEntry *next = JovHashmap_getNext(map, entry);
            // The two maps keep their object in different places: providers in the key, extensions
            // in the value.
            bool removed = map == context->providers
                               ? static_cast<JovJSEventHandler *>(JovHashmap_keyV(entry))->removed
                               : static_cast<JovJSExtension *>(JovHashmap_valueV(entry))->removed;
            if (removed) {
                JovHashmap_remove(map, entry);
            }
            entry = next;
        }
    }
}

bool walking(JovJSContext *context)
{
    // Uses find rather than the index operator, so that asking the question does not create an
    // entry for a context that is not being walked.
    auto found = walks.find(context);
    return found != walks.end() && found->second.depth > 0;
}

} // namespace

namespace jovjs {

// Sets the function that handlerDestroy calls with the provider's data when the last reference
// goes. It is separate from JovJSContext_addProvider, which leaves release null.
void setProviderRelease(JovJSEventHandler *provider, void (*release)(void *data))
{
    if (provider != nullptr) {
        provider->release = release;
    }
}

void releaseRegistries(JovJSContext *context)
{
    // During a walk the maps are still being iterated, so only a flag is set. Both step functions
    // check it before each callback and start no more of them, and the outermost endWalk then
    // drops the maps.
    if (walking(context)) {
        walks[context].terminate = true;
        return;
    }
    dropRegistries(context);
}

} // namespace jovjs

/* ---- extensions -------------------------------------------------------- */

JovJSExtension *JovJSContext_registerExtension(JovJSContext *context, const char *name)
{
    if (context == nullptr || name == nullptr || *name == '\0') {
        return nullptr;
    }
    if (context->extensions == nullptr) {
        context->extensions = JovHashmap_create();
        if (context->extensions == nullptr) {
            return nullptr;
        }
        JovHashmap_link(context->extensions);
        JovHashmap_setElementReleaseFunc(context->extensions, extensionEntryRelease, nullptr);
    }
    // Names are unique within a context. An extension that was unregistered during the current
    // walk still occupies its name here, although JovJSContext_getExtension no longer returns it,
    // so the name can be registered again only after the walk has ended.
    if (JovHashmap_find(context->extensions, name, -1) != nullptr) {
        return nullptr;
    }
    // Allocated before the map entry is made, so a failed allocation leaves no entry without an
    // extension behind.
    JovJSExtension *extension = JovJSExtension_allocate();
    if (extension == nullptr) {
        return nullptr;
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(context->extensions, name, -1, &inserted);
    if (entry == nullptr) {
        JovJSExtension_release(extension);
        return nullptr;
    }
    extension->context = context;
    extension->entry = entry;
    // The map takes over the reference from the allocation. The pointer returned to the caller is
    // therefore borrowed and lasts only as long as the registration, unless the caller retains it.
    JovHashmap_setvalue(entry, extension, 0);
    return extension;
}

JovJSExtension *JovJSContext_getExtension(JovJSContext *context, const char *name)
{
    if (context == nullptr || context->extensions == nullptr || name == nullptr) {
        return nullptr;
    }
    auto *extension = static_cast<JovJSExtension *>(JovHashmap_getstr(context->extensions, name));
    // An extension marked during a walk is reported as missing at once, even though its entry is
    // still in the map.
    return extension != nullptr && !extension->removed ? extension : nullptr;
}

int JovJSContext_unregisterExtension(JovJSContext *context, const char *name)
{
    JovJSExtension *extension = JovJSContext_getExtension(context, name);
    if (extension == nullptr) {
        return -1;
    }
    // Within a walk the entry may be the current one or the saved next one, so it is only marked
    // and endWalk removes it. Unregistering the same name again before then returns -1, because
    // the lookup above already hides it.
    if (walking(context)) {
        extension->removed = true;
        return 0;
    }
    return JovHashmap_remove(context->extensions, extension->entry);
}

JovJSContext *JovJSExtension_getContext(JovJSExtension *extension)
{
    return extension != nullptr ? extension->context : nullptr;
}

void *JovJSExtension_getData(JovJSExtension *extension)
{
    return extension != nullptr ? extension->data : nullptr;
}

int JovJSExtension_setData(JovJSExtension *extension, void *data)
{
    if (extension == nullptr) {
        return -1;
    }
    // Replaces the pointer without releasing the previous value; that stays the caller's business.
    extension->data = data;
    return 0;
}

int JovJSExtension_setRelease(JovJSExtension *extension, JovJSExtensionReleaseFunc release, void *data)
{
    if (extension == nullptr) {
        return -1;
    }
    // The data given here is passed to the release callback as its second argument and is
    // independent of the extension's own data pointer. A later call replaces both.
    extension->release = release;
    extension->releaseData = data;
    return 0;
}

int JovJSExtension_setStep(JovJSExtension *extension, JovJSExtensionStepFunc step, void *data)
{
    if (extension == nullptr) {
        return -1;
    }
    extension->step = step;
    extension->stepData = data;
    return 0;
}

// Runs the step of each extension and returns how many reported a status of 0 or more, or -1 if
// none did. extensionWork counts separately those that did work (status above 0). With steps
// returning -1, 0 and 2, the result is 2 and extensionWork is 1.
int JovJSContext_stepExtensions(JovJSContext *context)
{
    if (context != nullptr) {
        // Reset before the early return, so a context without extensions does not keep the count
        // from an earlier pass.
        context->extensionWork = 0;
    }
    if (context == nullptr || context->extensions == nullptr || JovHashmap_isEmpty(context->extensions)) {
        return -1;
    }
    // From here until endWalk, unregistering only marks entries, which keeps both entry and next
    // valid across the callbacks below.
    walks[context].depth++;
    JovHashmap *map = context->extensions;
    int count = 0;
    bool any = false;
    context->extensionWork = 0;
    for (JovHashmapEntry *entry = JovHashmap_getFirst(map); entry != nullptr;) {
        JovHashmapEntry *next = JovHashmap_getNext(map, entry);
        // Held for the length of its own step, so the callback can drop other references to the
        // extension without destroying it while it runs.
        auto *extension = JovJSExtension_retain(static_cast<JovJSExtension *>(JovHashmap_valueV(entry)));
        // Checked for each entry, because an earlier step in this pass may have unregistered this
        // extension or asked for the registries to be released.
        if (extension != nullptr && !extension->removed && extension->step != nullptr &&
            !walks[context].terminate) {
            int status = extension->step(extension, extension->stepData);
            if (status >= 0) {
                count++;
                any = true;
            }
            if (status > 0) {
                context->extensionWork++;
            }
        }
        JovJSExtension_release(extension);
        entry = next;
    }
    // May remove entries or drop the whole map, so map must not be used after this call.
    endWalk(context);
    return any ? count : -1;
}

/* ---- providers --------------------------------------------------------- */

JovJSEventHandler *JovJSContext_addProvider(JovJSContext *context, JovJSProviderFunc callback, void *data)
{
    // Each call makes a separate provider, even for the same callback and data, since the map is
    // keyed by the new object's address. The returned pointer is borrowed from the map. A null
    // callback is accepted here, but JovJSContext_stepProviders treats it as a failure and retires
    // the provider on its next walk.
    if (context == nullptr) {
        return nullptr;
    }
    if (context->providers == nullptr) {
        context->providers = JovHashmap_create();
        if (context->providers == nullptr) {
            return nullptr;
        }
        JovHashmap_link(context->providers);
        JovHashmap_setElementReleaseFunc(context->providers, providerEntryRelease, nullptr);
    }
    JovJSEventHandler *provider = JovJSEventHandler_allocate();
    if (provider == nullptr) {
        return nullptr;
    }
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_putV(context->providers, provider, &inserted);
    if (entry == nullptr) {
        JovJSEventHandler_release(provider);
        return nullptr;
    }
    provider->entry = entry;
    provider->callback = callback;
    provider->data = data;
    return provider;
}

int JovJSContext_removeProvider(JovJSContext *context, JovJSEventHandler *provider)
{
    // The map lookup comes before provider->removed is read. A pointer that is no longer
    // registered is thus refused without being dereferenced. A provider already marked in this
    // walk also gives -1.
    if (context == nullptr || provider == nullptr || context->providers == nullptr ||
        JovHashmap_findV(context->providers, provider) == nullptr || provider->removed) {
        return -1;
    }
    if (walking(context)) {
        provider->removed = true;
        return 0;
    }
    return JovHashmap_remove(context->providers, provider->entry);
}

// Calls each provider once. A negative status retires the provider, 0 keeps it with nothing done,
// and a positive one counts as work. Unlike JovJSContext_stepExtensions, the result counts only
// the positive ones: statuses -1, 0 and 2 give 1, a single 0 gives 0, and -1 means that no
// provider reported itself alive.
int JovJSContext_stepProviders(JovJSContext *context)
{
    if (context == nullptr || context->providers == nullptr || JovHashmap_isEmpty(context->providers)) {
        return -1;
    }
    walks[context].depth++;
    JovHashmap *map = context->providers;
    int count = 0;
    bool alive = false;
    for (JovHashmapEntry *entry = JovHashmap_getFirst(map); entry != nullptr;) {
        JovHashmapEntry *next = JovHashmap_getNext(map, entry);
        auto *provider = static_cast<JovJSEventHandler *>(JovHashmap_keyV(entry));
        if (!provider->removed && !walks[context].terminate) {
            // The extra reference keeps the provider and its data in place while its callback
            // runs.
            JovJSEventHandler *held = JovJSEventHandler_retain(provider);
            int status = held != nullptr && held->callback != nullptr ? held->callback(context, held->data) : -1;
            if (status >= 0) {
                alive = true;
                if (status > 0) {
                    count++;
                }
            } else {
                // Marked rather than removed, because the walk is still going on; endWalk takes
                // the entry out.
                provider->removed = true;
            }
            JovJSEventHandler_release(held);
        }
        entry = next;
    }
    endWalk(context);
    return alive ? count : -1;
}

/* ---- console, print, __loadScript --------------------------------------- */

namespace {

// Serves print and the four console methods alike, so they all write to standard output with no
// difference by level. Arguments are joined by single spaces: log("a", 1) writes "a 1" and a
// newline, and a call without arguments writes just the newline.
bool consoleWrite(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string line;
    std::string piece;
    for (unsigned i = 0; i < args.length(); i++) {
        // Converting an argument can fail. The pieces joined so far are still written, without a
        // newline, and the false return passes the failure on to the calling script.
        if (!valueToCesu8(cx, args[i], piece)) {
            JovscriptP_writeStdout(line.data(), line.size());
            return false;
        }
        if (i > 0) {
            line.push_back(' ');
        }
        line += piece;
    }
    line.push_back('\n');
    JovscriptP_writeStdout(line.data(), line.size());
    args.rval().setUndefined();
    return true;
}

bool loadScript(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JovJSContext *context = currentContext(cx);
    std::string path;
    // A failed conversion may have left its own exception pending, so it is cleared and replaced
    // by one uniform ReferenceError. The length test has to come before args[0] is used.
    if (context == nullptr || args.length() < 1 || !valueToCesu8(cx, args[0], path)) {
        JS_ClearPendingException(cx);
        throwError(cx, "ReferenceError", "could not load null");
        return false;
    }
    std::string source;
    // A context whose runtime forbids files gets the same "could not load" message as a file that
    // cannot be read.
    if (context->runtime->noFiles || path.empty() || JovscriptP_readFile(path.c_str(), source) != 0) {
        std::string message = path.empty() ? "invalid empty file name" : "could not load '" + path + "'";
        throwError(cx, "ReferenceError", message.c_str());
        return false;
    }
    // The source text below borrows this buffer instead of copying it, so units has to stay alive
    // and unchanged until the evaluation is over.
    std::u16string units = decodeHostText(source.data(), source.size());
    JS::CompileOptions options(cx);
    // Makes errors and stack traces from the loaded script name its path and count lines from 1.
    options.setFileAndLine(path.c_str(), 1);
    JS::SourceText<char16_t> text;
    JS::RootedValue rval(cx);
    if (!text.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, options, text, &rval)) {
        /* The loaded script threw: its error is printed here and handed to
         * the caller as the result. */
        JS::RootedValue thrown(cx);
        // Failure without a pending exception means there is no value to hand back, as when
        // execution is being terminated, so the failure itself is propagated.
        if (!JS_GetPendingException(cx, &thrown)) {
            return false;
        }
        // The thrown value was read and rooted before this call, so it can still be returned after
        // the exception has been stashed and reported. Returning true means the calling script
        // goes on running.
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
        args.rval().set(thrown);
        return true;
    }
    args.rval().set(rval);
    return true;
}

bool defineFunction(JSContext *cx, JS::HandleObject target, const char *name, JSNative native, unsigned length)
{
    return JS_DefineFunction(cx, target, name, native, length, JSPROP_ENUMERATE) != nullptr;
}

} // namespace

int JovJSContext_registerConsole(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return -1;
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    bool has = false;
    if (!JS_HasProperty(cx, global, "console", &has)) {
        stashException(cx, context->runtime);
        return -1;
    }
    // An existing console object is kept and only gains the functions below. A new one is defined
    // with no attributes, which leaves it out of enumeration of the global object.
    if (!has) {
        JS::RootedObject console(cx, JS_NewPlainObject(cx));
        if (console == nullptr || !JS_DefineProperty(cx, global, "console", console, 0)) {
            stashException(cx, context->runtime);
            return -1;
        }
    }
    JS::RootedValue console(cx);
    if (!JS_GetProperty(cx, global, "console", &console)) {
        stashException(cx, context->runtime);
        return -1;
    }
    // If a script has replaced console with something that is not an object, its methods are
    // skipped, but print is still defined.
    if (console.isObject()) {
        JS::RootedObject object(cx, &console.toObject());
        for (const char *method : {"log", "info", "warn", "error"}) {
            if (!defineFunction(cx, object, method, consoleWrite, 1)) {
                stashException(cx, context->runtime);
                return -1;
            }
        }
    }
    if (!defineFunction(cx, global, "print", consoleWrite, 1)) {
        stashException(cx, context->runtime);
        return -1;
    }
    return 0;
}

int JovJSContext_registerLoadScript(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return -1;
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    if (!defineFunction(cx, global, "__loadScript", loadScript, 1)) {
        stashException(cx, context->runtime);
        return -1;
    }
    return 0;
}

/* ---- timers ------------------------------------------------------------ */

namespace {

JS::Value millisecondsValue(int64_t us)
{
    // Turns microseconds into milliseconds and keeps the fraction: 1234567 becomes 0.567 + 1234 =
    // 1234.567.
    double ms = (double)(us % 1000) / 1000.0 + (double)(us / 1000);
    return JS::NumberValue(ms);
}

TimerState *timerState(JovJSContext *context)
{
    // Gives null for a null context, when the timer feature is not registered and once its
    // extension is marked as removed. Callers use this as their test for whether timers are
    // available.
    JovJSExtension *extension = JovJSContext_getExtension(context, "timer");
    return extension != nullptr ? static_cast<TimerState *>(extension->data) : nullptr;
}

int freeTimerState(JovJSExtension *extension, void *)
{
    auto *state = static_cast<TimerState *>(extension->data);
    if (state == nullptr) {
        return 0;
    }
    // Cleared first, so that code looking at the extension again, such as the check after a
    // callback in timerStep, sees that the state is gone.
    extension->data = nullptr;
    JovHashmap *ids = state->ids;
    // Detached before the queue is released. Timers destroyed along with the queue then skip the
    // id removal in timerDestroy and do not touch a released map. The state itself is deleted last
    // because those timers still read it.
    state->ids = nullptr;
    JovHashmap_release(ids);
    if (state->queue != nullptr) {
        JovMPTaskQueue_terminate(state->queue);
        JovMPTaskQueue_release(state->queue);
    }
    delete state;
    return 0;
}

bool queueTimer(TimerState *state, JovJSTimer *timer)
{
    timer->handle = JovMPTaskQueue_pushTimeout(state->queue, timer, timer->delay);
    if (timer->handle == nullptr) {
        return false;
    }
    // Uses the same clock as timerNextDueMs. A delay of 50 queued at tick 1000 gives 1050. The id
    // in the pair keeps two timers due in the same millisecond apart.
    timer->dueMs = Jtime_ticksms() + timer->delay;
    state->due.insert({timer->dueMs, timer->id});
    return true;
}

// Fires the timers that are due and tells the walk how it went: a positive number of fired timers,
// 0 if some are still waiting, or -1 if the queue is empty or there is no state or engine.
int timerStep(JovJSExtension *extension, void *)
{
    auto *state = static_cast<TimerState *>(extension->data);
    JovJSContext *context = extension->context;
    JSContext *cx = contextEngine(context);
    if (state == nullptr || cx == nullptr) {
        return -1;
    }
    /* Each timer fires at most once per pass, so a zero-delay interval
     * cannot hold the pass for ever. */
    uint32_t budget = JovHashmap_getSize(state->ids);
    int fired = 0;
    while (budget-- > 0) {
        // The fetched timer comes with the reference the queue held; the release at the end of the
        // loop body gives it up.
        auto *timer = static_cast<JovJSTimer *>(JovMPTaskQueue_fetch(state->queue, 0));
        if (timer == nullptr) {
            break;
        }
        // Marks the timer as no longer queued. If its own callback clears it, clearTimerNative
        // sees the null handle, cancels nothing and just sets repeat to 0.
        timer->handle = nullptr;
        state->due.erase({timer->dueMs, timer->id});
        if (timer->function != nullptr) {
            JS::RootedObject function(cx, timer->function->get());
            JSAutoRealm realm(cx, function);
            applyStackLimit(context->runtime);
            JS::RootedValue rval(cx);
            // A callback that throws has its error reported and does not stop the pass. An
            // interval stays scheduled after such an error.
            if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray::empty(), &rval)) {
                stashException(cx, context->runtime);
                JovJSContext_reportException(context);
            }
        }
        // Evaluated after the callback, which may have cleared this timer or brought the state or
        // queue to an end.
        if (timer->repeat != 0 && extension->data == state && !JovMPTaskQueue_isTerminated(state->queue)) {
            if (timer->repeat > 0) {
                timer->repeat--;
            }
            // The delay is counted from the end of the callback, so an interval of 100 ms whose
            // callback takes 30 ms starts about every 130 ms. The queue takes its new reference
            // here, before the one from the fetch is released.
            queueTimer(state, timer);
        }
        fired++;
        // For a timer that was not queued again this is normally the last reference, and
        // timerDestroy then takes its id out of the map.
        JovJSTimer_release(timer);
    }
    if (fired > 0) {
        return fired;
    }
    return JovMPTaskQueue_isEmpty(state->queue) ? -1 : 0;
}

bool timerAdd(JSContext *cx, unsigned argc, JS::Value *vp, int32_t repeat)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The delay is required: setTimeout(f) alone throws here instead of using 0.
    if (args.length() < 2) {
        throwError(cx, "SyntaxError", "wrong number of arguments");
        return false;
    }
    if (!args[0].isObject() || !JS::IsCallable(&args[0].toObject())) {
        throwError(cx, "TypeError", "not a function");
        return false;
    }
    int64_t delay = 0;
    double d = 0;
    // Conversion can run script code, such as a valueOf method, so the timer state is looked up
    // only afterwards.
    if (!JS::ToNumber(cx, args[1], &d)) {
        return false;
    }
    // NaN and negative values become 0, larger values are capped to what the 32-bit delay field
    // holds, and fractions are cut: -5 gives 0, 1.9 gives 1 and 3e9 gives 2147483647.
    delay = d != d ? 0 : d > 2147483647.0 ? 2147483647 : d < 0 ? 0 : (int64_t)d;
    JovJSContext *context = currentContext(cx);
    TimerState *state = context != nullptr ? timerState(context) : nullptr;
    if (state == nullptr) {
        throwError(cx, "InternalError", "invalid timer state");
        return false;
    }
    JovJSTimer *timer = JovJSTimer_allocate();
    if (timer == nullptr) {
        throwError(cx, "InternalError", "timer registration failed");
        return false;
    }
    timer->state = state;
    timer->context = context;
    timer->function = new JS::PersistentRooted<JSObject *>(cx, &args[0].toObject());
    timer->delay = (int32_t)delay;
    timer->repeat = repeat;
    timer->id = state->nextId++;
    int inserted = 0;
    JovHashmapEntry *entry = JovHashmap_put(state->ids, &timer->id, 8, &inserted);
    // timer->entry is still null at this point, so timerDestroy would leave the id in the map. The
    // failure path therefore removes the entry itself before releasing the timer.
    if (entry == nullptr || !queueTimer(state, timer)) {
        if (entry != nullptr) {
            JovHashmap_remove(state->ids, entry);
        }
        JovJSTimer_release(timer);
        throwError(cx, "InternalError", "timer registration failed");
        return false;
    }
    JovHashmap_setvalue(entry, timer, 0);
    timer->entry = entry;
    // Copied while this function still holds its own reference, so the return value does not
    // depend on the timer after the release.
    int64_t id = timer->id;
    JovJSTimer_release(timer); /* the queue keeps it */
    args.rval().set(JS::NumberValue((double)id));
    return true;
}

bool setTimeoutNative(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return timerAdd(cx, argc, vp, 0);
}

bool setIntervalNative(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return timerAdd(cx, argc, vp, -1);
}

// Backs both clearTimeout and clearInterval, so either one can cancel either kind of timer. An
// unknown id, an already finished timer, NaN or a missing timer feature is ignored and gives
// undefined.
bool clearTimerNative(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (args.length() != 1) {
        throwError(cx, "SyntaxError", "wrong number of arguments");
        return false;
    }
    double d = 0;
    if (!JS::ToNumber(cx, args[0], &d)) {
        return false;
    }
    args.rval().setUndefined();
    JovJSContext *context = currentContext(cx);
    TimerState *state = context != nullptr ? timerState(context) : nullptr;
    if (state == nullptr || d != d) {
        return true;
    }
    // A fraction is cut off, so 3.7 looks up id 3.
    int64_t id = (int64_t)d;
    JovHashmapEntry *entry = JovHashmap_find(state->ids, &id, 8);
    if (entry == nullptr) {
        return true;
    }
    auto *timer = static_cast<JovJSTimer *>(JovHashmap_valueV(entry));
    // The handle is saved and the timer's fields are updated before the cancel below, which can
    // drop the last reference. With entry null, timerDestroy does not try to remove the id a
    // second time.
    JovTaskQueueEntry *handle = timer->handle;
    timer->handle = nullptr;
    timer->entry = nullptr;
    timer->repeat = 0;
    JovHashmap_remove(state->ids, entry);
    // A null handle means the timer is running its callback right now. It is in neither the queue
    // nor due, and the zero repeat set above is what keeps timerStep from queuing it again.
    if (handle != nullptr) {
        state->due.erase({timer->dueMs, timer->id});
        JovMPTaskQueue_cancel(state->queue, handle);
    }
    return true;
}

bool performanceNow(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().set(millisecondsValue(JovJSContext_timeus(currentContext(cx))));
    return true;
}

} // namespace

int JovJSContext_registerTimer(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr) {
        return -1;
    }
    // Calling this again keeps the existing state and its pending timers and only defines the
    // global functions anew.
    if (JovJSContext_getExtension(context, "timer") == nullptr) {
        auto *state = new (std::nothrow) TimerState;
        if (state == nullptr) {
            return -1;
        }
        state->ids = JovHashmap_create();
        state->queue = JovMPTaskQueue_createTyped(JovJSTimer_prototype());
        JovJSExtension *extension = state->ids != nullptr && state->queue != nullptr
                                        ? JovJSContext_registerExtension(context, "timer")
                                        : nullptr;
        // Until registration succeeds, this function owns the map, the queue and the state and has
        // to undo them itself. It also ends up here if a "timer" extension was unregistered
        // earlier in the same walk, because the name is still taken.
        if (extension == nullptr) {
            JovHashmap_release(state->ids);
            JovMPTaskQueue_release(state->queue);
            delete state;
            return -1;
        }
        extension->data = state;
        // From here on the state belongs to the extension and is freed by freeTimerState when the
        // extension is destroyed.
        JovJSExtension_setRelease(extension, freeTimerState, nullptr);
        JovJSExtension_setStep(extension, timerStep, nullptr);
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    bool has = false;
    if (!JS_HasProperty(cx, global, "performance", &has)) {
        stashException(cx, context->runtime);
        return -1;
    }
    // An existing performance object is extended, not replaced.
    if (!has) {
        JS::RootedObject performance(cx, JS_NewPlainObject(cx));
        if (performance == nullptr || !JS_DefineProperty(cx, global, "performance", performance, JSPROP_ENUMERATE)) {
            stashException(cx, context->runtime);
            return -1;
        }
    }
    JS::RootedValue performance(cx);
    if (!JS_GetProperty(cx, global, "performance", &performance)) {
        stashException(cx, context->runtime);
        return -1;
    }
    if (performance.isObject()) {
        JS::RootedObject object(cx, &performance.toObject());
        JS::RootedValue origin(cx, millisecondsValue((int64_t)context->timeOrigin));
        if (!JS_DefineProperty(cx, object, "timeOrigin", origin, JSPROP_ENUMERATE) ||
            !JS_DefineFunction(cx, object, "now", performanceNow, 0, JSPROP_ENUMERATE)) {
            stashException(cx, context->runtime);
            return -1;
        }
    }
    if (!defineFunction(cx, global, "setTimeout", setTimeoutNative, 2) ||
        !defineFunction(cx, global, "setInterval", setIntervalNative, 2) ||
        !defineFunction(cx, global, "clearTimeout", clearTimerNative, 1) ||
        !defineFunction(cx, global, "clearInterval", clearTimerNative, 1)) {
        stashException(cx, context->runtime);
        return -1;
    }
    return 0;
}

int JovJSContext_registerDOM(JovJSContext *context)
{
    JSContext *cx = contextEngine(context);
    // The "DOM" extension must already have been registered by someone else; this function does
    // not create it and returns -1 without it.
    if (cx == nullptr || JovJSContext_getExtension(context, "DOM") == nullptr) {
        return -1;
    }
    JSAutoRealm realm(cx, *context->global);
    JS::RootedObject global(cx, *context->global);
    bool has = false;
    // window is the global object itself, so a property set on window is also a global variable.
    // The definition is attempted only when no window exists yet.
    if (!JS_HasProperty(cx, global, "window", &has) ||
        (!has && !JS_DefineProperty(cx, global, "window", global, 0))) {
        stashException(cx, context->runtime);
        return -1;
    }
    if (!JS_HasProperty(cx, global, "document", &has)) {
        stashException(cx, context->runtime);
        return -1;
    }
    // The document made here is a plain empty object; one that is already there is left as it is.
    if (!has) {
        JS::RootedObject document(cx, JS_NewPlainObject(cx));
        if (document == nullptr || !JS_DefineProperty(cx, global, "document", document, JSPROP_ENUMERATE)) {
            stashException(cx, context->runtime);
            return -1;
        }
    }
    return 0;
}

namespace jovjs {

// Returns the milliseconds until the next timer or system event is due, with 0 for one that is
// overdue. A negative result means that neither source has anything waiting.
int64_t timerNextDueMs(JovJSContext *context)
{
    int64_t system = context != nullptr ? systemNextDueMs(context->runtime) : -1;
    TimerState *state = timerState(context);
    if (state == nullptr || state->due.empty()) {
        return system;
    }
    // The set is ordered by due time first, so its first element is the earliest timer. If it is
    // due at 1050 and the tick is 1020, the wait is 30.
    int64_t wait = state->due.begin()->first - Jtime_ticksms();
    wait = wait > 0 ? wait : 0;
    // The earlier of the two wins, and a negative system value does not count: with a wait of 30,
    // a system value of 10 gives 10 and -1 gives 30.
    return system >= 0 && system < wait ? system : wait;
}

} // namespace jovjs
