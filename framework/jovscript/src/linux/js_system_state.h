/*
 * js_system_state.h -- the per-runtime state of the "system" feature shared
 * by the std module (js_std_linux.cpp) and the os module with its poll
 * (js_system_linux.cpp): os timers, descriptor handlers and their watcher
 * thread, signal handlers, the FILE prototype and the evalScript depth.
 * Only these two files include it.
 */
#ifndef JOVSCRIPT_JS_SYSTEM_STATE_H
#define JOVSCRIPT_JS_SYSTEM_STATE_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../js_system.h"

namespace jovjs {

using RootedFunction = std::unique_ptr<JS::PersistentRooted<JSObject *>>;

/* One os.setTimeout: due on the wall clock's millisecond scale. */
struct OsTimer {
    int64_t due = 0;
    RootedFunction function;
};

/* os.setReadHandler / os.setWriteHandler of one descriptor; slot 0 reads,
 * slot 1 writes. The waker is the registering context's, so the watcher can
 * rouse the scheduler that serves it. */
struct FdHandler {
    int fd = -1;
    RootedFunction functions[2];
    std::shared_ptr<Waker> waker;
};

/* The thread that sleeps in poll() on the handlers' descriptors and wakes
 * their scheduler when one is ready; it then waits until the system poll
 * has looked at the handlers before polling again, so a descriptor that
 * stays ready wakes the scheduler once per pass, never in a spin. */
struct FdWatcher {
    std::mutex mutex;
    std::condition_variable cond;
    /* What to poll: descriptor, events, whose scheduler to wake. */
    struct Watch {
        int fd;
        short events;
        std::shared_ptr<Waker> waker;
    };
    std::vector<Watch> watches;
    uint64_t generation = 0; /* bumped when watches change */
    uint64_t served = 0;     /* bumped by every system poll */
    bool stop = false;
    int event = -1; /* eventfd that interrupts poll() */
    std::thread thread;
    ~FdWatcher();
    /* Replaces what is watched (starts the thread on first use). */
    void update(std::vector<Watch> next);
    /* Called by the system poll after it looked at the descriptors. */
    void noteServed();
    void run();
};

struct SystemState {
    std::map<int64_t, OsTimer> timers; /* by id, ids grow with creation */
    int64_t nextTimer = 1;
    std::vector<FdHandler> handlers; /* in creation order */
    size_t handlerCursor = 0;        /* where the next serve starts looking */
    std::unique_ptr<FdWatcher> watcher;
    /* os.signal handlers of this runtime by signal number. */
    std::map<int, RootedFunction> signals;
    /* Contexts whose system provider is registered: it stays while timers,
     * handlers or signal handlers exist and leaves when none are, so an
     * idle context's loop can end. */
    std::set<JovJSContext *> polled;
    /* Prototype of FILE objects (the std module's realm). */
    std::unique_ptr<JS::PersistentRooted<JSObject *>> fileProto;
    int evalDepth = 0;
    ~SystemState();
};

/* Signals that arrived and wait for their handler (bit per number). */
extern std::atomic<uint64_t> pendingSignals;
/* The engine context inside std.evalScript, for SIGINT to interrupt. */
extern std::atomic<JSContext *> evaluating;

/* The calling realm's runtime state (made on first use). */
SystemState &systemState(JSContext *cx);
/* Registers the system provider on the calling context once and wakes its
 * scheduler. */
void pollContext(JSContext *cx);
/* Re-reads the handler list into the watcher. */
void watchHandlers(SystemState &state);

/* The string form of a value as host text (CESU-8); false with an
 * exception pending. */
bool toText(JSContext *cx, JS::HandleValue value, std::string &out);
/* A string value of host text (ASCII without a copy through UTF-16). */
bool setString(JSContext *cx, JS::MutableHandleValue rval, const char *bytes, size_t length);
inline bool setString(JSContext *cx, JS::MutableHandleValue rval, const std::string &text)
{
    return setString(cx, rval, text.data(), text.size());
}
/* ECMAScript ToIndex: undefined is 0; a negative or too large integer
 * throws RangeError "invalid array index". */
bool toIndex(JSContext *cx, JS::HandleValue value, uint64_t *out);
/* Throws the errno Error of error (null when it cannot be built). */
bool throwErrno(JSContext *cx, int error);

} // namespace jovjs

#endif /* JOVSCRIPT_JS_SYSTEM_STATE_H */
