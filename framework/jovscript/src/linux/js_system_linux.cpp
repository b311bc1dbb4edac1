/*
 * js_system_linux.cpp -- the native object behind the module "os" on Linux
 * and the system poll: descriptor I/O, stat/readdir/utimes/getcwd/realpath,
 * tty queries and raw mode, signals, os timers (OSTimer objects) and
 * descriptor read/write handlers watched by a poll() thread. Failures are
 * negative errno values or [value, -errno] pairs. The std module lives in
 * js_std_linux.cpp.
 */
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../jovscript_platform.h"
#include "js_system_state.h"
#include "jovsal/jtime.h"

namespace jovjs {

// Runs script callbacks for signals, timers and descriptors from a single place, JovJSSystem_poll,
// which serves at most one of them per call. The signal handler, the pipe reader thread and the
// FdWatcher thread never call script functions; they set bits here or wake a context's scheduler,
// which then polls. Registering a callback stores a rooted function in the runtime's SystemState
// and adds the poll to the context as a provider, which leaves once timers, handlers and signals
// are all empty. Bit n of this mask stands for signal n, so several arrivals before a poll
// collapse into one call.
std::atomic<uint64_t> pendingSignals{0};
// While this is non-null, SIGINT also requests an interrupt on that context, because a busy script
// would otherwise keep the poll from ever seeing the pending bit.
std::atomic<JSContext *> evaluating{nullptr};

namespace {

/* Signal arrival wakes the schedulers of contexts with os.signal handlers:
 * the C handler writes a byte to a pipe, and one process-wide thread reads
 * it and wakes them (a scheduler may otherwise sleep with no timer due).
 * It lives for the process (a thread blocked in read). */
struct SignalWakeups {
    // Guards the list and the creation of the pipe. The signal handler reads the pipe's descriptor
    // without it, since a handler that waited for a lock held by the interrupted thread would
    // hang.
    std::mutex mutex;
    // Weak, so that a context which goes away is not kept alive by having once handled signals;
    // expired entries are dropped by the reader thread.
    std::vector<std::weak_ptr<Waker>> wakers;
    int pipe[2] = {-1, -1};
};

SignalWakeups &signalWakeups()
{
    // Never deleted, so the detached reader thread and the signal handler can still use it while
    // the process exits.
    static auto *wakeups = new SignalWakeups;
    return *wakeups;
}

// The bytes carry no signal number, they only say that something arrived; the number is in
// pendingSignals. Up to 64 queued bytes are therefore taken in one read and answered with one
// round of wakes. End of file or a real read error ends the thread.
void readSignalWakeups(SignalWakeups *wakeups)
{
    for (;;) {
        char bytes[64];
        ssize_t n = read(wakeups->pipe[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // Strong references are collected under the lock and woken after it is released, so a
        // waker cannot disappear in between and wake() never runs with the mutex held.
        std::vector<std::shared_ptr<Waker>> alive;
        {
            std::lock_guard<std::mutex> guard(wakeups->mutex);
            auto &list = wakeups->wakers;
            for (auto it = list.begin(); it != list.end();) {
                if (std::shared_ptr<Waker> waker = it->lock()) {
                    alive.push_back(std::move(waker));
                    ++it;
                } else {
                    it = list.erase(it);
                }
            }
        }
        for (const std::shared_ptr<Waker> &waker : alive) {
            waker->wake();
        }
    }
}

/* Adds the context's waker to those a signal wakes (once). */
void wakeOnSignals(const std::shared_ptr<Waker> &waker)
{
    SignalWakeups &wakeups = signalWakeups();
    std::lock_guard<std::mutex> guard(wakeups.mutex);
    // The first registration creates the pipe and its reader. If pipe2 fails the descriptors stay
    // -1, the handler skips its write, and the next registration tries again.
    if (wakeups.pipe[0] < 0) {
        if (pipe2(wakeups.pipe, O_CLOEXEC) != 0) {
            return;
        }
        // Only the write end is non-blocking: the signal handler must not stall on a full pipe,
        // while the reader thread has to sleep in read(). A byte lost to a full pipe costs
        // nothing, as the bytes already there wake the reader.
        fcntl(wakeups.pipe[1], F_SETFL, O_NONBLOCK);
        std::thread(readSignalWakeups, &wakeups).detach();
    }
    for (const std::weak_ptr<Waker> &known : wakeups.wakers) {
        if (known.lock() == waker) {
            return;
        }
    }
    wakeups.wakers.push_back(waker);
}

// Runs in signal context, on whichever thread the signal interrupted, so it does no more than set
// a bit, request an interrupt and write a byte. The script function runs later, from
// servePendingSignal.
void onSignal(int number)
{
    // The write below may change errno, and the interrupted code may be just about to read its own
    // value.
    int saved = errno;
    // The bit is set before the byte is written, so a scheduler woken by that byte finds the
    // signal pending. The shift needs number < 64, which osSignal enforces.
    pendingSignals.fetch_or(uint64_t(1) << number);
    JSContext *cx = evaluating.load();
    if (number == SIGINT && cx != nullptr) {
        JS_RequestInterruptCallback(cx);
    }
    int fd = signalWakeups().pipe[1];
    if (fd >= 0) {
        char byte = 0;
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

/* ---- the descriptor watcher ---- */

FdWatcher::~FdWatcher()
{
    {
        // The flag is set under the mutex so that run() cannot test its wait condition, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    cond.notify_all();
    // The thread may be in either of two sleeps: the notification above ends the wait on the
    // condition variable, and this write ends a poll() without timeout.
    if (event >= 0) {
        uint64_t one = 1;
        (void)!write(event, &one, sizeof one);
    }
    if (thread.joinable()) {
        thread.join();
    }
    // Closed only after the join, since the thread polls and reads this descriptor until it ends.
    if (event >= 0) {
        close(event);
    }
}

// Replaces the whole set of watched descriptors. The thread is started by the first set that is
// not empty and then stays until destruction; an empty set merely leaves it polling its own event
// descriptor.
void FdWatcher::update(std::vector<Watch> next)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        watches = std::move(next);
        // Tells run() that its copy of the set is stale. It also gives descriptors once found
        // invalid another chance, as the number may be open again by now.
        generation++;
        if (event < 0) {
            event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        }
        if (!thread.joinable() && event >= 0 && !watches.empty()) {
            thread = std::thread([this] { run(); });
        }
    }
    cond.notify_all();
    // Makes a poll() in progress return, so that the thread picks up the new set. Without this it
    // could sleep on the old descriptors indefinitely.
    if (event >= 0) {
        uint64_t one = 1;
        (void)!write(event, &one, sizeof one);
    }
}

// Called by serveReadyHandler after it has polled the descriptors itself. This lets the thread
// poll again; until then it holds back, because a descriptor that is still unread would make
// poll() return at once and wake the scheduler in a tight loop.
void FdWatcher::noteServed()
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        served++;
    }
    cond.notify_all();
}

// Each round copies the set under the lock, polls without it, wakes the owners of ready
// descriptors and then waits until the scheduler has looked. The mutex is held except during
// poll(), the wakes and the wait, so update() and noteServed() are not blocked by a sleeping
// thread.
void FdWatcher::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    /* Descriptors poll() calls invalid are left out until the set changes:
     * they would make every poll() return at once. */
    std::set<int> invalid;
    uint64_t invalidGeneration = generation;
    while (!stop) {
        if (invalidGeneration != generation) {
            invalid.clear();
            invalidGeneration = generation;
        }
        std::vector<Watch> current;
        for (const Watch &watch : watches) {
            if (invalid.count(watch.fd) == 0) {
                current.push_back(watch);
            }
        }
        // Both counters are read before polling. If the scheduler serves or the set changes during
        // poll(), they already differ at the wait below, which then does not sleep.
        uint64_t seen = generation;
        uint64_t servedBefore = served;
        lock.unlock();
        std::vector<struct pollfd> fds;
        for (const Watch &watch : current) {
            fds.push_back({watch.fd, watch.events, 0});
        }
        // The event descriptor goes last, so fds[i] and current[i] match for each index before it.
        fds.push_back({event, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), -1);
        std::vector<std::shared_ptr<Waker>> ready;
        if (n > 0) {
            // Reading resets the eventfd's counter to zero, so several updates are taken in one
            // go. Left unread, it would make each later poll() return immediately.
            if (fds.back().revents != 0) {
                uint64_t count;
                (void)!read(event, &count, sizeof count);
            }
            // The bound i + 1 < size leaves out the event descriptor in the last place, which has
            // no entry in current.
            for (size_t i = 0; i + 1 < fds.size(); i++) {
                if ((fds[i].revents & POLLNVAL) != 0) {
                    invalid.insert(fds[i].fd);
                } else if (fds[i].revents != 0) {
                    ready.push_back(current[i].waker);
                }
            }
        }
        for (const std::shared_ptr<Waker> &waker : ready) {
            waker->wake();
        }
        lock.lock();
        // With nothing ready, as after an update, an interrupted poll() or an invalid descriptor,
        // the loop goes straight back to polling instead of waiting for a serve that might not
        // come.
        if (!ready.empty()) {
            /* Poll again once the scheduler has looked (or the set changed). */
            cond.wait(lock, [&] { return stop || served != servedBefore || generation != seen; });
        }
    }
}

SystemState::~SystemState()
{
    /* The watcher goes first: it must not wake anyone while the handlers
     * it watches are released. */
    watcher.reset();
}

// The state belongs to the runtime, so its contexts share timers, handlers and signal functions.
// It is created on first use and held as shared_ptr<void>, which still destroys it as a
// SystemState.
SystemState &systemState(JSContext *cx)
{
    JovJSRuntime *runtime = currentContext(cx)->runtime;
    if (!runtime->system) {
        runtime->system = std::make_shared<SystemState>();
    }
    return *static_cast<SystemState *>(runtime->system.get());
}

// Must be called after each change to state.handlers, as the watcher works on its own copy of the
// list.
void watchHandlers(SystemState &state)
{
    std::vector<FdWatcher::Watch> watches;
    for (const FdHandler &handler : state.handlers) {
        // A descriptor with only a read function is watched for POLLIN, with both functions for
        // POLLIN | POLLOUT. Asking for POLLOUT without a write function would report most sockets
        // and pipes as ready all the time.
        short events = (short)((handler.functions[0] ? POLLIN : 0) | (handler.functions[1] ? POLLOUT : 0));
        watches.push_back({handler.fd, events, handler.waker});
    }
    if (!state.watcher) {
        // Clearing handlers when there never was a watcher should not create one.
        if (watches.empty()) {
            return;
        }
        state.watcher = std::make_unique<FdWatcher>();
    }
    state.watcher->update(std::move(watches));
}

namespace {

// Data of one provider registration. The context pointer serves only as the key in the state's
// polled set and is not dereferenced on release.
struct PollLink {
    std::weak_ptr<void> state;
    JovJSContext *context;
};

// Frees the link in either case, but touches the polled set only if the state still exists. Once
// the context is out of the set, the next pollContext adds a new provider.
void releasePollLink(void *data)
{
    auto *link = static_cast<PollLink *>(data);
    if (std::shared_ptr<void> alive = link->state.lock()) {
        static_cast<SystemState *>(alive.get())->polled.erase(link->context);
    }
    delete link;
}

} // namespace

void pollContext(JSContext *cx)
{
    SystemState &state = systemState(cx);
    JovJSContext *context = currentContext(cx);
    // The set allows one provider per context: a second timer or handler finds the context already
    // present and only wakes the scheduler.
    if (state.polled.insert(context).second) {
        /* The provider's release forgets the context again (also when the
         * context goes), through a weak reference to the runtime's state. */
        auto *link = new PollLink{context->runtime->system, context};
        JovJSEventHandler *provider = JovJSContext_addProvider(context, JovJSSystem_provider, link);
        if (provider == nullptr) {
            // Undoes the insertion above and frees the link, so that a later call can try to add
            // the provider again.
            releasePollLink(link);
        } else {
            setProviderRelease(provider, releasePollLink);
        }
    }
    // Wakes even when the provider was already there, because a scheduler that is asleep has
    // worked out its waiting time without the new timer or handler.
    context->waker->wake();
}

} // namespace jovjs

namespace {

using namespace jovjs;

// Sets the return value to [first, error], where error is 0 or a negative errno. A false result
// means the array could not be made, which is an engine failure and not a result for the script.
bool pair(JSContext *cx, JS::CallArgs &args, JS::HandleValue first, int error)
{
    JS::RootedValueArray<2> items(cx);
    items[0].set(first);
    items[1].setInt32(error);
    JSObject *array = JS::NewArrayObject(cx, JS::HandleValueArray(items));
    if (array == nullptr) {
        return false;
    }
    args.rval().setObject(*array);
    return true;
}

/* [text, error]: text on success, "" with -errno on failure. */
bool textPair(JSContext *cx, JS::CallArgs &args, const char *text, int error)
{
    JS::RootedValue value(cx);
    return setString(cx, &value, text, strlen(text)) && pair(cx, args, value, error);
}

/* The ArrayBuffer range (buffer, offset, length) of os.read/os.write. */
bool bufferRange(JSContext *cx, const JS::CallArgs &args, uint8_t **data, size_t *length)
{
    uint64_t position = 0, count = 0;
    // Both conversions, like that of the descriptor in osReadWrite, come before the buffer is
    // looked at. A conversion may run script code that detaches the buffer, which would leave a
    // pointer fetched earlier dangling.
    if (!toIndex(cx, args.get(2), &position) || !toIndex(cx, args.get(3), &count)) {
        return false;
    }
    JSObject *buffer = args.get(1).isObject() ? &args.get(1).toObject() : nullptr;
    if (buffer == nullptr || !JS::IsArrayBufferObject(buffer)) {
        throwError(cx, "TypeError", "ArrayBuffer expected");
        return false;
    }
    bool shared = false;
    size_t size = 0;
    uint8_t *bytes = nullptr;
    // The pointer is good only until the engine next allocates or runs script, so the caller goes
    // straight to the system call with it. A detached buffer has length 0, and a non-empty range
    // then fails the check below.
    JS::GetArrayBufferLengthAndData(buffer, &size, &shared, &bytes);
    // The first half catches 64-bit wrap-around, the second the end of the buffer. With a size of
    // 16, position 12 and length 4 pass, while position 12 and length 8 reach 20 and throw. An
    // empty range at the very end is allowed.
    if (position + count < position || position + count > size) {
        throwError(cx, "RangeError", "read/write array buffer overflow");
        return false;
    }
    *data = bytes + position;
    *length = (size_t)count;
    return true;
}

bool osOpen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    int32_t flags = 0, mode = 0666;
    if (!toText(cx, args.get(0), path) || !JS::ToInt32(cx, args.get(1), &flags) ||
        (args.length() > 2 && !args[2].isUndefined() && !JS::ToInt32(cx, args[2], &mode))) {
        return false;
    }
    // O_CLOEXEC is added whatever the script passes, so programs started later do not inherit the
    // descriptor. The mode matters only when the call creates a file, and the process umask still
    // applies to it.
    int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
    args.rval().setInt32(fd < 0 ? -errno : fd);
    return true;
}

bool osClose(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd)) {
        return false;
    }
    args.rval().setInt32(close(fd) < 0 ? -errno : 0);
    return true;
}

bool osReadWrite(JSContext *cx, unsigned argc, JS::Value *vp, bool writing)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    uint8_t *data;
    size_t length;
    if (!JS::ToInt32(cx, args.get(0), &fd) || !bufferRange(cx, args, &data, &length)) {
        return false;
    }
    ssize_t n;
    // An interrupted call is repeated, so scripts never see -EINTR. A short count is returned as
    // it is; the caller must loop if it needs the full length.
    do {
        n = writing ? write(fd, data, length) : read(fd, data, length);
    } while (n < 0 && errno == EINTR);
    // Set as a double because a count can be larger than 32 bits; end of file on reading gives 0.
    args.rval().setNumber(n < 0 ? -(double)errno : (double)n);
    return true;
}

bool osRead(JSContext *cx, unsigned argc, JS::Value *vp) { return osReadWrite(cx, argc, vp, false); }
bool osWrite(JSContext *cx, unsigned argc, JS::Value *vp) { return osReadWrite(cx, argc, vp, true); }

bool osSeek(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0, whence = 0;
    int64_t offset = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd) || !JS::ToInt64(cx, args.get(1), &offset) ||
        !JS::ToInt32(cx, args.get(2), &whence)) {
        return false;
    }
    off_t at = lseek(fd, (off_t)offset, whence);
    // Offsets beyond 2 GiB do not fit setInt32; a double holds them exactly up to 2^53.
    args.rval().setNumber(at < 0 ? -(double)errno : (double)at);
    return true;
}

// Returns [object, 0], or [null, -errno] when the call fails. With follow false, a symbolic link
// is described itself instead of its target.
bool statCommon(JSContext *cx, unsigned argc, JS::Value *vp, bool follow)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    struct stat info;
    if ((follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) {
        return pair(cx, args, JS::NullHandleValue, -errno);
    }
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    if (object == nullptr) {
        return false;
    }
    /* Times are whole seconds since 1970 (64-bit: after 2038 too). */
    const struct {
        const char *name;
        double value;
    } fields[] = {
        {"dev", (double)info.st_dev},     {"ino", (double)info.st_ino},       {"mode", (double)info.st_mode},
        {"nlink", (double)info.st_nlink}, {"uid", (double)info.st_uid},       {"gid", (double)info.st_gid},
        {"rdev", (double)info.st_rdev},   {"size", (double)info.st_size},     {"blocks", (double)info.st_blocks},
        {"atime", (double)info.st_atim.tv_sec}, {"mtime", (double)info.st_mtim.tv_sec},
        {"ctime", (double)info.st_ctim.tv_sec},
    };
    for (const auto &field : fields) {
        // Every field is passed as a double, so sizes and times beyond 32 bits keep their value.
        JS::RootedValue v(cx, JS::NumberValue(field.value));
        if (!JS_DefineProperty(cx, object, field.name, v, JSPROP_ENUMERATE)) {
            return false;
        }
    }
    JS::RootedValue value(cx, JS::ObjectValue(*object));
    return pair(cx, args, value, 0);
}

bool osStat(JSContext *cx, unsigned argc, JS::Value *vp) { return statCommon(cx, argc, vp, true); }
bool osLstat(JSContext *cx, unsigned argc, JS::Value *vp) { return statCommon(cx, argc, vp, false); }

// Returns [names, error]. When reading breaks off midway, the names found so far come along with
// the error; when the folder cannot be opened, the array is empty. The entries "." and ".." are
// not filtered out.
bool osReaddir(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (array == nullptr) {
        return false;
    }
    DIR *dir = opendir(path.c_str());
    int error = dir == nullptr ? -errno : 0;
    /* Sorted, so listings do not depend on the file system's order. */
    std::set<std::string> names;
    if (dir != nullptr) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is therefore cleared before each call, also after insert(), whose allocation may have
        // changed it.
        errno = 0;
        while (struct dirent *entry = readdir(dir)) {
            names.insert(entry->d_name);
            errno = 0;
        }
        // Taken before closedir, which could overwrite errno.
        error = -errno;
        closedir(dir);
    }
    uint32_t i = 0;
    for (const std::string &name : names) {
        JS::RootedValue v(cx);
        if (!setString(cx, &v, name) || !JS_SetElement(cx, array, i++, v)) {
            return false;
        }
    }
    JS::RootedValue value(cx, JS::ObjectValue(*array));
    return pair(cx, args, value, error);
}

bool osUtimes(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    int64_t ms[2] = {0, 0};
    if (!toText(cx, args.get(0), path) || !JS::ToInt64(cx, args.get(1), &ms[0]) ||
        !JS::ToInt64(cx, args.get(2), &ms[1])) {
        return false;
    }
    /* Milliseconds as 64-bit times: dates after 2038 stay exact. */
    struct timespec times[2];
    for (int i = 0; i < 2; i++) {
        // Division rounds toward zero, but tv_nsec must not be negative, so times before 1970
        // borrow a second. For -1500 ms this gives -1 and -500, adjusted to -2 seconds and 500 ms,
        // which is 500000000 ns.
        int64_t seconds = ms[i] / 1000, rest = ms[i] % 1000;
        if (rest < 0) {
            seconds--;
            rest += 1000;
        }
        times[i].tv_sec = (time_t)seconds;
        times[i].tv_nsec = (long)rest * 1000000;
    }
    // The first time is the access time, the second the modification time. Flags of 0 mean that a
    // symbolic link is followed and its target changed.
    args.rval().setInt32(utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 ? -errno : 0);
    return true;
}

bool osGetcwd(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return textPair(cx, args, "", -errno);
    }
    return textPair(cx, args, buffer, 0);
}

/* The absolute form of path with ".", ".." and repeated slashes resolved
 * by text alone (links are not looked at); empty when the working folder
 * cannot be read. */
std::string lexicalAbsolute(const std::string &path)
{
    std::string full = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return std::string();
        }
        full = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    size_t at = 0;
    // The <= lets the last part be handled when no slash follows it. With the working folder
    // "/home/u", the path "../a//b/." becomes "/home/u/../a//b/.", leaving the parts home, a and
    // b, thus "/home/a/b".
    while (at <= full.size()) {
        size_t end = full.find('/', at);
        if (end == std::string::npos) {
            end = full.size();
        }
        std::string part = full.substr(at, end - at);
        if (part == "..") {
            // At the root there is nothing to remove, so "/../x" gives "/x", as the kernel would
            // resolve it.
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const std::string &part : parts) {
        out += "/" + part;
    }
    // The root itself yields "/", which keeps the empty string free as the sign of failure that
    // osRealpath tests for.
    return out.empty() ? "/" : out;
}

bool osRealpath(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) != nullptr) {
        return textPair(cx, args, buffer, 0);
    }
    /* A path that does not exist (yet) still has a full form. */
    int error = errno;
    // Only a missing path falls back to the textual form, and that counts as success with error 0.
    // Others, such as EACCES or ELOOP, are reported.
    if (error == ENOENT) {
        std::string full = lexicalAbsolute(path);
        if (!full.empty()) {
            return textPair(cx, args, full.c_str(), 0);
        }
        error = errno;
    }
    return textPair(cx, args, "", -error);
}

bool osIsatty(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd)) {
        return false;
    }
    args.rval().setBoolean(isatty(fd) == 1);
    return true;
}

// Returns [columns, rows], or null when the descriptor is not a terminal or the size cannot be
// read.
bool osTtyGetWinSize(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd)) {
        return false;
    }
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
        args.rval().setNull();
        return true;
    }
    JS::RootedValueArray<2> items(cx);
    items[0].setInt32(size.ws_col);
    items[1].setInt32(size.ws_row);
    JSObject *array = JS::NewArrayObject(cx, JS::HandleValueArray(items));
    if (array == nullptr) {
        return false;
    }
    args.rval().setObject(*array);
    return true;
}

// The outcome is not passed on: the script gets undefined whether or not the mode was changed.
bool osTtySetRaw(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd)) {
        return false;
    }
    (void)JovscriptP_ttySetRaw(fd);
    args.rval().setUndefined();
    return true;
}

// A function installs a handler, null restores the default action and undefined ignores the
// signal. The function is stored per runtime, but the disposition is the whole process's, so the
// last call decides for all runtimes.
bool osSignal(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t number = 0;
    if (!JS::ToInt32(cx, args.get(0), &number)) {
        return false;
    }
    // The cast makes negative numbers huge, so a single comparison rejects both them and anything
    // above the 64 bits of pendingSignals.
    if ((uint32_t)number >= 64) {
        throwError(cx, "RangeError", "invalid signal number");
        return false;
    }
    SystemState &state = systemState(cx);
    JS::HandleValue function = args.get(1);
    /* Faults keep the engine's own disposition: a handler that returned
     * would run the faulting instruction again for ever. */
    bool fault = number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE;
    // For signals outside this set the function is still recorded below, but their disposition
    // stays as it is and onSignal is not installed.
    bool settable = !fault && number > 0 && number < NSIG && number != SIGKILL && number != SIGSTOP;
    if (function.isNullOrUndefined()) {
        state.signals.erase(number);
        if (settable) {
            signal(number, function.isNull() ? SIG_DFL : SIG_IGN);
        }
    } else {
        if (!function.isObject() || !JS::IsCallable(&function.toObject())) {
            throwError(cx, "TypeError", "not a function");
            return false;
        }
        // The persistent root keeps the function from being collected while only this map refers
        // to it. Assigning replaces an earlier function for the same signal.
        state.signals[number] = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, &function.toObject());
        if (settable) {
            // This must come before sigaction: it sets up the pipe and the shared object, so that
            // the handler finds them ready if a signal arrives at once.
            wakeOnSignals(currentContext(cx)->waker);
            struct sigaction action = {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            // Without SA_RESTART, an arriving signal would make many blocking system calls
            // elsewhere in the process fail with EINTR.
            action.sa_flags = SA_RESTART;
            sigaction(number, &action, nullptr);
        }
        pollContext(cx);
    }
    args.rval().setUndefined();
    return true;
}

// Shared body of the calls that take one or two paths and return 0 or -errno. Cases from 2 upward
// need the second path, so it is converted only for them.
bool pathCall(JSContext *cx, unsigned argc, JS::Value *vp, int which)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string a, b;
    if (!toText(cx, args.get(0), a) || (which >= 2 && !toText(cx, args.get(1), b))) {
        return false;
    }
    int status = -1;
    switch (which) {
    case 0: {
        int32_t mode = 0777;
        if (args.length() > 1 && !JS::ToInt32(cx, args[1], &mode)) {
            return false;
        }
        status = mkdir(a.c_str(), (mode_t)mode);
        break;
    }
    case 1:
        // The C library's remove() deletes files and also empty directories.
        status = remove(a.c_str());
        break;
    case 2:
        status = rename(a.c_str(), b.c_str());
        break;
    case 3: /* symlink(target, linkpath) */
        status = symlink(a.c_str(), b.c_str());
        break;
    }
    args.rval().setInt32(status != 0 ? -errno : 0);
    return true;
}

bool osMkdir(JSContext *cx, unsigned argc, JS::Value *vp) { return pathCall(cx, argc, vp, 0); }
bool osRemove(JSContext *cx, unsigned argc, JS::Value *vp) { return pathCall(cx, argc, vp, 1); }
bool osRename(JSContext *cx, unsigned argc, JS::Value *vp) { return pathCall(cx, argc, vp, 2); }
bool osSymlink(JSContext *cx, unsigned argc, JS::Value *vp) { return pathCall(cx, argc, vp, 3); }

bool osReadlink(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    char buffer[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    JS::RootedValue value(cx);
    if (n < 0) {
        return textPair(cx, args, "", -errno);
    }
    // readlink does not terminate its result, so the text is built from the returned length.
    return setString(cx, &value, std::string(buffer, (size_t)n)) && pair(cx, args, value, 0);
}

// The usual rules of kill() apply: signal 0 only checks that the target exists, and a pid of 0 or
// below addresses process groups.
bool osKill(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t pid = 0, number = 0;
    if (!JS::ToInt32(cx, args.get(0), &pid) || !JS::ToInt32(cx, args.get(1), &number)) {
        return false;
    }
    args.rval().setInt32(kill(pid, number) != 0 ? -errno : 0);
    return true;
}

// Returns [read end, write end], or null on failure; unlike most calls here it does not hand back
// the errno.
bool osPipe(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        args.rval().setNull();
        return true;
    }
    JS::RootedValueArray<2> items(cx);
    items[0].setInt32(fds[0]);
    items[1].setInt32(fds[1]);
    JSObject *array = JS::NewArrayObject(cx, JS::HandleValueArray(items));
    if (array == nullptr) {
        return false;
    }
    args.rval().setObject(*array);
    return true;
}

// Serves both os.dup and os.dup2; the number of arguments decides, not the name. The copy does not
// inherit close-on-exec, so unlike descriptors from os.open it stays open in programs started
// afterwards.
bool osDup(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0, target = -1;
    if (!JS::ToInt32(cx, args.get(0), &fd) || (args.length() > 1 && !JS::ToInt32(cx, args[1], &target))) {
        return false;
    }
    int result = args.length() > 1 ? dup2(fd, target) : dup(fd);
    args.rval().setInt32(result < 0 ? -errno : result);
    return true;
}

bool osNow(JSContext *, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Dividing by 1000 keeps the fraction: 1500 ticks become 1.5.
    args.rval().setNumber((double)Jtime_ticksus() / 1000.0);
    return true;
}

// Blocks the calling thread, so the timers, signals and handlers polled on it wait until the sleep
// is over.
bool osSleep(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    double ms = 0;
    if (!JS::ToNumber(cx, args.get(0), &ms)) {
        return false;
    }
    Jtime_sleepms((int64_t)ms);
    args.rval().setUndefined();
    return true;
}


/* ---- os timers ---- */

const JSClass osTimerClass = {"OSTimer", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

bool osSetTimeout(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.get(0).isObject() || !JS::IsCallable(&args.get(0).toObject())) {
        throwError(cx, "TypeError", "not a function");
        return false;
    }
    int64_t delay = 0;
    if (!JS::ToInt64(cx, args.get(1), &delay)) {
        return false;
    }
    // Created before the timer is entered in the list, so that a failed allocation leaves no timer
    // behind that the script could not clear.
    JS::RootedObject object(cx, JS_NewObject(cx, &osTimerClass));
    if (object == nullptr) {
        return false;
    }
    SystemState &state = systemState(cx);
    int64_t id = state.nextTimer++;
    OsTimer &timer = state.timers[id];
    // Stored as an absolute time, so the poll only has to compare it with the clock. A negative
    // delay counts as 0 and is due at the next poll.
    timer.due = Jtime_ticksms() + (delay > 0 ? delay : 0);
    timer.function = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, &args.get(0).toObject());
    // The object holds only the timer's number, and its class has no finalizer. If the script
    // drops the object, the timer still fires.
    JS::SetReservedSlot(object, 0, JS::NumberValue((double)id));
    pollContext(cx);
    args.rval().setObject(*object);
    return true;
}

bool osClearTimeout(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.get(0).isObject()) {
        throwError(cx, "TypeError", "OSTimer expected");
        return false;
    }
    JS::RootedObject object(cx, &args.get(0).toObject());
    // Given the args, JS_InstanceOf also reports the TypeError, so that false can be returned
    // directly. The check must precede reading the slot, which objects of other classes may not
    // have.
    if (!JS_InstanceOf(cx, object, &osTimerClass, &args)) {
        return false;
    }
    /* A fired or cleared timer is no longer in the list: nothing happens. */
    systemState(cx).timers.erase((int64_t)JS::GetReservedSlot(object, 0).toNumber());
    args.rval().setUndefined();
    return true;
}

/* ---- descriptor handlers ---- */

/* setReadHandler (slot 0) and setWriteHandler (slot 1): a function
 * replaces the slot's, null clears it; a descriptor without functions
 * leaves the list. */
bool setHandler(JSContext *cx, unsigned argc, JS::Value *vp, int slot)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd)) {
        return false;
    }
    JS::HandleValue function = args.get(1);
    // Only null clears; undefined is a TypeError here, unlike in os.signal, where it means ignore.
    bool clearing = function.isNull();
    if (!clearing && (!function.isObject() || !JS::IsCallable(&function.toObject()))) {
        throwError(cx, "TypeError", "not a function");
        return false;
    }
    SystemState &state = systemState(cx);
    auto found = state.handlers.begin();
    // A descriptor has one entry holding both functions, so setting a write function on a
    // descriptor already read from extends that entry.
    while (found != state.handlers.end() && found->fd != fd) {
        ++found;
    }
    if (clearing) {
        if (found != state.handlers.end()) {
            found->functions[slot].reset();
            if (!found->functions[0] && !found->functions[1]) {
                state.handlers.erase(found);
            }
            watchHandlers(state);
        }
        args.rval().setUndefined();
        return true;
    }
    if (found == state.handlers.end()) {
        state.handlers.emplace_back();
        // Adding an entry may move the list's storage, so the iterator is taken anew.
        found = state.handlers.end() - 1;
        found->fd = fd;
    }
    found->functions[slot] = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, &function.toObject());
    // The context that set a function last is the one woken, for both of the descriptor's
    // functions.
    found->waker = currentContext(cx)->waker;
    watchHandlers(state);
    pollContext(cx);
    args.rval().setUndefined();
    return true;
}

bool osSetReadHandler(JSContext *cx, unsigned argc, JS::Value *vp) { return setHandler(cx, argc, vp, 0); }
bool osSetWriteHandler(JSContext *cx, unsigned argc, JS::Value *vp) { return setHandler(cx, argc, vp, 1); }

/* ---- the module's tables ---- */

const JSFunctionSpec osFunctions[] = {
    JS_FN("open", osOpen, 2, 0),           JS_FN("close", osClose, 1, 0),
    JS_FN("read", osRead, 4, 0),           JS_FN("write", osWrite, 4, 0),
    JS_FN("seek", osSeek, 3, 0),           JS_FN("isatty", osIsatty, 1, 0),
    JS_FN("ttyGetWinSize", osTtyGetWinSize, 1, 0), JS_FN("ttySetRaw", osTtySetRaw, 1, 0),
    JS_FN("remove", osRemove, 1, 0),       JS_FN("rename", osRename, 2, 0),
    JS_FN("setReadHandler", osSetReadHandler, 2, 0), JS_FN("setWriteHandler", osSetWriteHandler, 2, 0),
    JS_FN("signal", osSignal, 2, 0),       JS_FN("setTimeout", osSetTimeout, 2, 0),
    JS_FN("clearTimeout", osClearTimeout, 1, 0), JS_FN("getcwd", osGetcwd, 0, 0),
    JS_FN("realpath", osRealpath, 1, 0),   JS_FN("mkdir", osMkdir, 1, 0),
    JS_FN("stat", osStat, 1, 0),           JS_FN("lstat", osLstat, 1, 0),
    JS_FN("symlink", osSymlink, 2, 0),     JS_FN("readlink", osReadlink, 1, 0),
    JS_FN("readdir", osReaddir, 1, 0),     JS_FN("utimes", osUtimes, 3, 0),
    JS_FN("sleep", osSleep, 1, 0),         JS_FN("kill", osKill, 2, 0),
    JS_FN("pipe", osPipe, 0, 0),           JS_FN("dup", osDup, 1, 0),
    JS_FN("dup2", osDup, 2, 0),            JS_FN("now", osNow, 0, 0),
    JS_FS_END,
};

// O_BINARY and O_TEXT are 0 because Linux makes no such distinction; scripts can still combine
// them into the flags without effect. Both makeOsObject and osModuleText read this table, so a new
// entry needs no other change.
const std::pair<const char *, int> kOsConstants[] = {
    {"O_RDONLY", O_RDONLY}, {"O_WRONLY", O_WRONLY}, {"O_RDWR", O_RDWR},     {"O_APPEND", O_APPEND},
    {"O_CREAT", O_CREAT},   {"O_EXCL", O_EXCL},     {"O_TRUNC", O_TRUNC},   {"O_BINARY", 0},
    {"O_TEXT", 0},          {"S_IFMT", S_IFMT},     {"S_IFIFO", S_IFIFO},   {"S_IFCHR", S_IFCHR},
    {"S_IFDIR", S_IFDIR},   {"S_IFBLK", S_IFBLK},   {"S_IFREG", S_IFREG},   {"S_IFSOCK", S_IFSOCK},
    {"S_IFLNK", S_IFLNK},   {"SIGINT", SIGINT},     {"SIGABRT", SIGABRT},   {"SIGFPE", SIGFPE},
    {"SIGILL", SIGILL},     {"SIGSEGV", SIGSEGV},   {"SIGTERM", SIGTERM},   {"SIGQUIT", SIGQUIT},
    {"SIGPIPE", SIGPIPE},   {"SIGALRM", SIGALRM},   {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
    {"SIGCHLD", SIGCHLD},   {"SIGSTOP", SIGSTOP},   {"SIGTSTP", SIGTSTP},   {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU},   {"SEEK_SET", SEEK_SET}, {"SEEK_CUR", SEEK_CUR}, {"SEEK_END", SEEK_END},
};

/* Calls a timer's or handler's function with this = undefined; its
 * exception is printed through the context and does not stop the poll. */
void callFunction(JSContext *cx, JovJSContext *context, JS::HandleObject function)
{
    // The function may come from another global of the runtime than the one being polled, and it
    // has to be called in its own realm.
    JSAutoRealm realm(cx, function);
    JS::RootedValue rval(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, function, JS::HandleValueArray::empty(), &rval)) {
        stashException(cx, context->runtime);
        JovJSContext_reportException(context);
    }
}

/* The first pending signal with a handler of this runtime: 1 when one ran. */
int servePendingSignal(JSContext *cx, JovJSContext *context, SystemState &state)
{
    for (auto &entry : state.signals) {
        uint64_t bit = uint64_t(1) << entry.first;
        // The plain load is a cheap first test; the old value from fetch_and decides who claims
        // the signal when several runtimes handle it. Clearing the bit before the call means that
        // a signal arriving while the handler runs is served again.
        if ((pendingSignals.load() & bit) != 0 && (pendingSignals.fetch_and(~bit) & bit) != 0) {
            // Rooted separately, since the handler may call os.signal and erase its own entry.
            // Returning right after the call also avoids using the loop's iterator after such a
            // change.
            JS::RootedObject handler(cx, entry.second->get());
            callFunction(cx, context, handler);
            return 1;
        }
    }
    return 0;
}

/* The earliest due timer fires (it leaves the list first): 1 when one did. */
int serveDueTimer(JSContext *cx, JovJSContext *context, SystemState &state)
{
    int64_t now = Jtime_ticksms();
    auto best = state.timers.end();
    for (auto it = state.timers.begin(); it != state.timers.end(); ++it) {
        // Picks the smallest due time that has passed. At 100, with timers due at 90, 80 and 120,
        // the one due at 80 fires now and the one due at 90 at the next poll. On a tie, the first
        // one met stays.
        if (it->second.due <= now && (best == state.timers.end() || it->second.due < best->second.due)) {
            best = it;
        }
    }
    if (best == state.timers.end()) {
        return 0;
    }
    // The function is moved out and rooted on the stack before the entry is erased. The callback
    // can then set or clear timers freely, and clearing its own timer finds nothing.
    RootedFunction function = std::move(best->second.function);
    state.timers.erase(best);
    JS::RootedObject callee(cx, function->get());
    function.reset();
    callFunction(cx, context, callee);
    return 1;
}

/* One ready descriptor handler runs, looking from where the last serve
 * stopped so that one busy descriptor cannot starve the others: 1 when
 * one ran. */
int serveReadyHandler(JSContext *cx, JovJSContext *context, SystemState &state)
{
    size_t count = state.handlers.size();
    if (count == 0) {
        return 0;
    }
    std::vector<struct pollfd> fds(count);
    for (size_t i = 0; i < count; i++) {
        const FdHandler &handler = state.handlers[i];
        fds[i] = {handler.fd, (short)((handler.functions[0] ? POLLIN : 0) | (handler.functions[1] ? POLLOUT : 0)), 0};
    }
    int n;
    do {
        // A timeout of 0 only looks at the current state; sleeping until something is ready is the
        // watcher thread's part.
        n = poll(fds.data(), fds.size(), 0);
    } while (n < 0 && errno == EINTR);
    // Reported even if nothing is ready, since the thread may be waiting for this look after
    // waking the scheduler.
    if (state.watcher) {
        state.watcher->noteServed();
    }
    if (n <= 0) {
        return 0;
    }
    for (size_t k = 0; k < count; k++) {
        // Starts at the cursor and wraps around. With three handlers and the cursor at 2, the
        // order is 2, 0, 1; the modulo also copes with a cursor left beyond a list that has become
        // shorter.
        size_t i = (state.handlerCursor + k) % count;
        short revents = fds[i].revents;
        // A closed descriptor reports POLLNVAL and is passed over; its functions stay in the list
        // until they are cleared.
        if (revents == 0 || (revents & POLLNVAL) != 0) {
            continue;
        }
        /* Hang-ups and errors go to the read function (its read sees the
         * end), else to the write function. */
        const FdHandler &handler = state.handlers[i];
        // When a descriptor is both readable and writable, the read function wins. With only a
        // write function set, a hang-up selects slot 1, so the writer learns of it too.
        int slot = (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && handler.functions[0] ? 0 : 1;
        if ((slot == 1 && (revents & (POLLOUT | POLLERR | POLLHUP)) == 0) || !handler.functions[slot]) {
            continue;
        }
        // Moved on before the call, because the function may change the list. The function itself
        // is rooted for the same reason: it may clear its own slot while running.
        state.handlerCursor = i + 1;
        JS::RootedObject function(cx, handler.functions[slot]->get());
        callFunction(cx, context, function);
        return 1;
    }
    return 0;
}

} // namespace

namespace jovjs {

// Builds the object from the two tables above. Returns null as soon as one definition fails.
JSObject *makeOsObject(JSContext *cx)
{
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    JS::RootedString platform(cx, JS_NewStringCopyZ(cx, "linux"));
    if (object == nullptr || platform == nullptr || !JS_DefineFunctions(cx, object, osFunctions) ||
        !JS_DefineProperty(cx, object, "platform", platform, JSPROP_ENUMERATE)) {
        return nullptr;
    }
    for (const auto &constant : kOsConstants) {
        if (!JS_DefineProperty(cx, object, constant.first, constant.second, JSPROP_ENUMERATE)) {
            return nullptr;
        }
    }
    return object;
}

// Generates the source of the module, with one line such as "export const open = o.open;" per
// table entry. The object from makeOsObject must be on the global under this symbol when the text
// is evaluated; the text then removes it. Names in the tables must be usable as names of
// constants.
std::string osModuleText()
{
    std::string text = "const o = globalThis[Symbol.for('jovscript.system.os')];\n"
                       "delete globalThis[Symbol.for('jovscript.system.os')];\n";
    for (const JSFunctionSpec *spec = osFunctions; spec->name.string() != nullptr; spec++) {
        std::string name = spec->name.string();
        text += "export const " + name + " = o." + name + ";\n";
    }
    for (const auto &constant : kOsConstants) {
        text += std::string("export const ") + constant.first + " = o." + constant.first + ";\n";
    }
    text += "export const platform = o.platform;\n";
    return text;
}

// Tells a scheduler how long it may sleep: -1 when no signal or timer calls for a wake-up, 0 when
// something is due now, else the milliseconds left. Descriptor handlers are not counted, as the
// watcher wakes the scheduler for them.
int64_t systemNextDueMs(JovJSRuntime *runtime)
{
    if (runtime == nullptr || !runtime->system) {
        return -1;
    }
    auto *state = static_cast<SystemState *>(runtime->system.get());
    for (const auto &entry : state->signals) {
        if ((pendingSignals.load() & (uint64_t(1) << entry.first)) != 0) {
            return 0;
        }
    }
    int64_t first = -1;
    for (const auto &entry : state->timers) {
        if (first < 0 || entry.second.due < first) {
            first = entry.second.due;
        }
    }
    if (first < 0) {
        return -1;
    }
    int64_t wait = first - Jtime_ticksms();
    // A timer due at 1500 gives 300 at time 1200 and 0 at time 1600, so an overdue timer is never
    // mistaken for the -1 that means none.
    return wait > 0 ? wait : 0;
}

} // namespace jovjs

/* Runs the poll in the context's realm (os.setTimeout, the handler setters
 * and os.signal add it again after it left). */
int JovJSSystem_provider(JovJSContext *context, void *)
{
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || !context->runtime->system) {
        return -1;
    }
    // JovJSSystem_poll gets only cx and finds its context through it, so the right realm has to be
    // entered first.
    JSAutoRealm realm(cx, *context->global);
    return JovJSSystem_poll(cx);
}

int JovJSSystem_poll(JSContext *cx)
{
    JovJSContext *context = currentContext(cx);
    if (context == nullptr || !context->runtime->system) {
        return -1;
    }
    /* Keep the state alive while a called function might drop it. */
    std::shared_ptr<void> keep = context->runtime->system;
    auto &state = *static_cast<SystemState *>(keep.get());
    // The order is signals, timers, descriptors, and the || stops at the first that ran something.
    // Returning after one callback gives the caller a chance to do other work between callbacks.
    if (servePendingSignal(cx, context, state) > 0 || serveDueTimer(cx, context, state) > 0 ||
        serveReadyHandler(cx, context, state) > 0) {
        return 1;
    }
    // With nothing left that could call back, -1 ends the polling, while 0 means idle but still
    // needed. A stored signal function alone is enough to keep the poll in place.
    if (state.timers.empty() && state.handlers.empty() && state.signals.empty()) {
        return -1;
    }
    return 0;
}

// Drops all the runtime's callbacks, and with them the persistent roots that keep the functions
// and what they refer to from being collected.
void JovJSSystem_freeHandlers(JSContext *cx)
{
    JovJSContext *context = currentContext(cx);
    if (context == nullptr || !context->runtime->system) {
        return;
    }
    auto &state = *static_cast<SystemState *>(context->runtime->system.get());
    state.timers.clear();
    state.handlers.clear();
    // Hands the watcher an empty set, so it no longer wakes contexts for descriptors whose
    // functions are gone. The thread itself runs on until the state is destroyed.
    watchHandlers(state);
    for (const auto &entry : state.signals) {
        int number = entry.first;
        // Leaves out the same signals as osSignal, so only dispositions it could have changed are
        // put back to the default.
        if (number > 0 && number < NSIG && number != SIGSEGV && number != SIGBUS && number != SIGILL &&
            number != SIGFPE && number != SIGKILL && number != SIGSTOP) {
            signal(number, SIG_DFL);
        }
    }
    // Cleared last, since the loop above needs the entries to know which signals to restore.
    state.signals.clear();
}
