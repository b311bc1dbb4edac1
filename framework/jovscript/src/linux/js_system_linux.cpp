/*
 * js_system_linux.cpp -- the native functions of the modules "std" and "os"
 * on Linux: C streams (files, pipes, temporary files) behind FILE handles,
 * printf-style formatting of JavaScript values, errno texts, environment,
 * descriptor I/O, stat/readdir/utimes/getcwd/realpath, tty queries, and the
 * os timers the system provider fires. Failures are negative errno values
 * (the module text turns FILE failures into std.Error).
 */
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/PropertyAndElement.h>
#include <js/Array.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

#include "../js_system.h"
#include "jovsal/jtime.h"

namespace jovjs {

namespace {

struct Stream {
    FILE *file = nullptr;
    bool pipe = false;
};

struct OsTimer {
    int64_t id;
    int64_t due;
    std::unique_ptr<JS::PersistentRooted<JSObject *>> function;
};

struct SystemState {
    std::map<int, Stream> streams;
    int nextHandle = 1;
    std::map<int64_t, OsTimer> timers; /* by id */
    int64_t nextTimer = 1;
    /* Contexts whose system provider is registered: it stays while os
     * timers are pending and leaves when none are, so an idle context's
     * loop can end. */
    std::set<JovJSContext *> polled;
    /* os.signal handlers of this runtime by signal number. */
    std::map<int, std::unique_ptr<JS::PersistentRooted<JSObject *>>> signals;
    int evalDepth = 0;
    ~SystemState()
    {
        for (auto &entry : streams) {
            if (entry.second.pipe) {
                pclose(entry.second.file);
            } else {
                fclose(entry.second.file);
            }
        }
    }
};

/* Signals that arrived and wait for their handler (bit per number). */
std::atomic<uint64_t> pendingSignals{0};
/* The engine context inside std.evalScript, for SIGINT to interrupt. */
std::atomic<JSContext *> evaluating{nullptr};

void onSignal(int number)
{
    pendingSignals.fetch_or(uint64_t(1) << number);
    JSContext *cx = evaluating.load();
    if (number == SIGINT && cx != nullptr) {
        JS_RequestInterruptCallback(cx);
    }
}

/* Turns a SIGINT that arrived during std.evalScript into a catchable
 * InternalError "interrupted". */
bool interruptCallback(JSContext *cx)
{
    uint64_t bit = uint64_t(1) << SIGINT;
    if (evaluating.load() == cx && (pendingSignals.fetch_and(~bit) & bit) != 0) {
        throwError(cx, "InternalError", "interrupted");
        return false;
    }
    return true;
}

struct PollLink {
    std::weak_ptr<void> state;
    JovJSContext *context;
};

void releasePollLink(void *data)
{
    auto *link = static_cast<PollLink *>(data);
    if (std::shared_ptr<void> alive = link->state.lock()) {
        static_cast<SystemState *>(alive.get())->polled.erase(link->context);
    }
    delete link;
}

SystemState &state(JSContext *cx)
{
    JovJSContext *context = currentContext(cx);
    JovJSRuntime *runtime = context->runtime;
    if (!runtime->system) {
        runtime->system = std::make_shared<SystemState>();
    }
    return *static_cast<SystemState *>(runtime->system.get());
}

/* Registers the system provider on the calling context once. */
void pollContext(JSContext *cx);

bool toText(JSContext *cx, JS::HandleValue value, std::string &out)
{
    return valueToCesu8(cx, value, out);
}

bool setString(JSContext *cx, JS::MutableHandleValue rval, const std::string &text)
{
    std::u16string units = decodeHostText(text.data(), text.size());
    JSString *s = JS_NewUCStringCopyN(cx, units.data(), units.size());
    if (s == nullptr) {
        return false;
    }
    rval.setString(s);
    return true;
}

bool fail(JS::CallArgs &args, int error)
{
    args.rval().setInt32(-error);
    return true;
}

/* ---- formatting ---- */

bool formatValues(JSContext *cx, const JS::CallArgs &args, unsigned first, std::string &out)
{
    std::string format;
    if (args.length() <= first || !toText(cx, args[first], format)) {
        throwError(cx, "RangeError", "invalid arguments");
        return false;
    }
    unsigned next = first + 1;
    out.clear();
    for (size_t i = 0; i < format.size(); i++) {
        char c = format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out.push_back('%');
            continue;
        }
        std::string spec = "%";
        while (i < format.size() && strchr("-+ #0", format[i])) {
            spec.push_back(format[i++]);
        }
        while (i < format.size() && (isdigit((unsigned char)format[i]) || format[i] == '.')) {
            spec.push_back(format[i++]);
        }
        while (i < format.size() && strchr("hlLqjzt", format[i])) {
            i++; /* lengths are the value's own */
        }
        if (i >= format.size()) {
            out.append(format, start, std::string::npos);
            break;
        }
        char conv = format[i];
        if (!strchr("diouxXcsfFeEgGaA", conv)) {
            out.append(format, start, i - start + 1);
            continue;
        }
        if (next >= args.length()) {
            throwError(cx, "RangeError", "invalid arguments");
            return false;
        }
        JS::HandleValue value = args[next++];
        char buffer[512];
        if (conv == 's') {
            std::string text;
            if (!toText(cx, value, text)) {
                return false;
            }
            spec.push_back('s');
            int n = snprintf(nullptr, 0, spec.c_str(), text.c_str());
            std::string piece((size_t)n, '\0');
            snprintf(piece.data(), (size_t)n + 1, spec.c_str(), text.c_str());
            out += piece;
            continue;
        }
        if (conv == 'c') {
            int code = 0;
            if (value.isString()) {
                std::string text;
                if (!toText(cx, value, text)) {
                    return false;
                }
                code = text.empty() ? 0 : (unsigned char)text[0];
            } else {
                double d;
                if (!JS::ToNumber(cx, value, &d)) {
                    return false;
                }
                if (d < 0) {
                    throwError(cx, "RangeError", "invalid arguments");
                    return false;
                }
                code = (int)d;
            }
            spec.push_back('c');
            snprintf(buffer, sizeof buffer, spec.c_str(), code);
            out += buffer;
            continue;
        }
        double d;
        if (!JS::ToNumber(cx, value, &d)) {
            return false;
        }
        if (strchr("diouxX", conv)) {
            long long v = d != d ? 0 : d >= 9.2e18 ? LLONG_MAX : d <= -9.2e18 ? LLONG_MIN : (long long)d;
            spec += "ll";
            spec.push_back(conv);
            snprintf(buffer, sizeof buffer, spec.c_str(), v);
        } else {
            spec.push_back(conv);
            snprintf(buffer, sizeof buffer, spec.c_str(), d);
        }
        out += buffer;
    }
    return true;
}

bool stdSprintf(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    return formatValues(cx, args, 0, out) && setString(cx, args.rval(), out);
}

bool stdPrintf(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    if (!formatValues(cx, args, 0, out)) {
        return false;
    }
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
    args.rval().setInt32((int)out.size());
    return true;
}

bool stdPuts(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    for (unsigned i = 0; i < args.length(); i++) {
        std::string text;
        if (!toText(cx, args[i], text)) {
            return false;
        }
        fwrite(text.data(), 1, text.size(), stdout);
    }
    fflush(stdout);
    args.rval().setUndefined();
    return true;
}

bool stdStrerror(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t error = 0;
    if (!JS::ToInt32(cx, args.get(0), &error)) {
        return false;
    }
    return setString(cx, args.rval(), strerror(error));
}

bool stdGetenv(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string name;
    if (!toText(cx, args.get(0), name)) {
        return false;
    }
    const char *value = getenv(name.c_str());
    if (value == nullptr) {
        args.rval().setUndefined();
        return true;
    }
    return setString(cx, args.rval(), value);
}

bool stdExit(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t status = 0;
    if (!JS::ToInt32(cx, args.get(0), &status)) {
        return false;
    }
    fflush(stdout);
    noteExitStatus(status);
    exit(status);
}

bool stdGc(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS_GC(cx);
    args.rval().setUndefined();
    return true;
}

bool stdEvalScript(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string source;
    if (!toText(cx, args.get(0), source)) {
        return false;
    }
    std::u16string units = decodeHostText(source.data(), source.size());
    JS::CompileOptions options(cx);
    options.setFileAndLine("<evalScript>", 1);
    JS::SourceText<char16_t> text;
    if (!text.init(cx, units.data(), units.size(), JS::SourceOwnership::Borrowed)) {
        return false;
    }
    static thread_local bool callbackAdded = false;
    if (!callbackAdded) {
        callbackAdded = JS_AddInterruptCallback(cx, interruptCallback);
    }
    SystemState &s = state(cx);
    JSContext *outer = evaluating.exchange(cx);
    s.evalDepth++;
    bool ok = JS::Evaluate(cx, options, text, args.rval());
    s.evalDepth--;
    evaluating.store(outer);
    return ok;
}

bool stdLoadFile(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        args.rval().setNull();
        return true;
    }
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
        data.append(buffer, n);
    }
    fclose(f);
    return setString(cx, args.rval(), data);
}

/* ---- FILE handles ---- */

Stream *stream(JSContext *cx, JS::HandleValue handle)
{
    int32_t h = 0;
    if (!JS::ToInt32(cx, handle, &h)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    SystemState &s = state(cx);
    auto found = s.streams.find(h);
    return found != s.streams.end() ? &found->second : nullptr;
}

bool addStream(JSContext *cx, JS::CallArgs &args, FILE *file, bool pipe)
{
    if (file == nullptr) {
        return fail(args, errno);
    }
    SystemState &s = state(cx);
    int h = s.nextHandle++;
    s.streams[h] = Stream{file, pipe};
    args.rval().setInt32(h);
    return true;
}

bool validMode(const std::string &mode)
{
    size_t i = 0;
    if (mode.empty() || !strchr("rwa", mode[0])) {
        return false;
    }
    for (i = 1; i < mode.size(); i++) {
        if (mode[i] != '+' && mode[i] != 'b') {
            return false;
        }
    }
    return true;
}

bool stdFopen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path, mode;
    if (!toText(cx, args.get(0), path) || !toText(cx, args.get(1), mode)) {
        return false;
    }
    if (!validMode(mode)) {
        return fail(args, EINVAL);
    }
    return addStream(cx, args, fopen(path.c_str(), mode.c_str()), false);
}

bool stdPopen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string command, mode;
    if (!toText(cx, args.get(0), command) || !toText(cx, args.get(1), mode)) {
        return false;
    }
    if (mode != "r" && mode != "w") {
        return fail(args, EINVAL);
    }
    return addStream(cx, args, popen(command.c_str(), mode.c_str()), true);
}

bool stdTmpfile(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    return addStream(cx, args, tmpfile(), false);
}

bool stdFdopen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0;
    std::string mode;
    if (!JS::ToInt32(cx, args.get(0), &fd) || !toText(cx, args.get(1), mode)) {
        return false;
    }
    if (!validMode(mode)) {
        return fail(args, EINVAL);
    }
    return addStream(cx, args, fdopen(fd, mode.c_str()), false);
}

bool stdFclose(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t h = 0;
    if (!JS::ToInt32(cx, args.get(0), &h)) {
        return false;
    }
    SystemState &s = state(cx);
    auto found = s.streams.find(h);
    if (found == s.streams.end()) {
        return fail(args, EBADF);
    }
    int status = found->second.pipe ? pclose(found->second.file) : fclose(found->second.file);
    s.streams.erase(found);
    args.rval().setInt32(status == -1 ? -errno : 0);
    return true;
}

bool stdFputs(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    std::string text;
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    if (!toText(cx, args.get(1), text)) {
        return false;
    }
    if (fwrite(text.data(), 1, text.size(), s->file) != text.size()) {
        return fail(args, errno ? errno : EIO);
    }
    args.rval().setInt32((int)text.size());
    return true;
}

bool stdFgetline(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    std::string line;
    int c;
    bool any = false;
    while ((c = fgetc(s->file)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back((char)c);
    }
    if (!any) {
        args.rval().setNull();
        return true;
    }
    return setString(cx, args.rval(), line);
}

bool stdFreadstr(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    double max = -1;
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    if (!JS::ToNumber(cx, args.get(1), &max)) {
        return false;
    }
    std::string data;
    char buffer[65536];
    while (max < 0 || data.size() < (size_t)max) {
        size_t want = sizeof buffer;
        if (max >= 0 && (size_t)max - data.size() < want) {
            want = (size_t)max - data.size();
        }
        size_t n = fread(buffer, 1, want, s->file);
        if (n == 0) {
            break;
        }
        data.append(buffer, n);
    }
    return setString(cx, args.rval(), data);
}

bool bufferRange(JSContext *cx, const JS::CallArgs &args, uint8_t **data, size_t *length)
{
    if (!args.get(1).isObject()) {
        throwError(cx, "TypeError", "not an ArrayBuffer");
        return false;
    }
    JSObject *buffer = &args.get(1).toObject();
    bool shared = false;
    size_t size = 0;
    uint8_t *bytes = nullptr;
    JS::GetArrayBufferLengthAndData(buffer, &size, &shared, &bytes);
    if (bytes == nullptr && size != 0) {
        throwError(cx, "TypeError", "not an ArrayBuffer");
        return false;
    }
    double pos = 0, len = 0;
    if (!JS::ToNumber(cx, args.get(2), &pos) || !JS::ToNumber(cx, args.get(3), &len)) {
        return false;
    }
    if (pos < 0 || len < 0 || pos + len > (double)size) {
        throwError(cx, "RangeError", "read/write array buffer overflow");
        return false;
    }
    *data = bytes + (size_t)pos;
    *length = (size_t)len;
    return true;
}

/* read/write(stream, buffer, position, length): the bytes moved. */
bool streamTransfer(JSContext *cx, unsigned argc, JS::Value *vp, bool write)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    uint8_t *data;
    size_t length;
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    if (!bufferRange(cx, args, &data, &length)) {
        return false;
    }
    size_t moved = write ? fwrite(data, 1, length, s->file) : fread(data, 1, length, s->file);
    args.rval().setNumber((double)moved);
    return true;
}

bool stdFread(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return streamTransfer(cx, argc, vp, false);
}

bool stdFwrite(JSContext *cx, unsigned argc, JS::Value *vp)
{
    return streamTransfer(cx, argc, vp, true);
}

bool stdFseek(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    double offset = 0;
    int32_t whence = 0;
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    if (!JS::ToNumber(cx, args.get(1), &offset) || !JS::ToInt32(cx, args.get(2), &whence)) {
        return false;
    }
    /* 64-bit offsets: positions past 2 GiB stay exact. */
    if (fseeko(s->file, (off_t)offset, whence) != 0) {
        return fail(args, errno);
    }
    args.rval().setInt32(0);
    return true;
}

bool stdFtell(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    off_t at = ftello(s->file);
    if (at < 0) {
        return fail(args, errno);
    }
    args.rval().setNumber((double)at);
    return true;
}

bool stdSimple(JSContext *cx, unsigned argc, JS::Value *vp, int (*op)(FILE *))
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    args.rval().setInt32(op(s->file));
    return true;
}

bool stdFeof(JSContext *cx, unsigned argc, JS::Value *vp) { return stdSimple(cx, argc, vp, feof); }
bool stdFflush(JSContext *cx, unsigned argc, JS::Value *vp) { return stdSimple(cx, argc, vp, fflush); }
bool stdFgetc(JSContext *cx, unsigned argc, JS::Value *vp) { return stdSimple(cx, argc, vp, fgetc); }
bool stdFfileno(JSContext *cx, unsigned argc, JS::Value *vp) { return stdSimple(cx, argc, vp, fileno); }

bool stdFputc(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Stream *s = stream(cx, args.get(0));
    int32_t c = 0;
    if (s == nullptr) {
        return fail(args, EBADF);
    }
    if (!JS::ToInt32(cx, args.get(1), &c)) {
        return false;
    }
    args.rval().setInt32(fputc(c, s->file));
    return true;
}

/* ---- os ---- */

bool osOpen(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    int32_t flags = 0, mode = 0666;
    if (!toText(cx, args.get(0), path) || !JS::ToInt32(cx, args.get(1), &flags) ||
        (args.length() > 2 && !JS::ToInt32(cx, args[2], &mode))) {
        return false;
    }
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
    do {
        n = writing ? write(fd, data, length) : read(fd, data, length);
    } while (n < 0 && errno == EINTR);
    args.rval().setNumber(n < 0 ? -(double)errno : (double)n);
    return true;
}

bool osRead(JSContext *cx, unsigned argc, JS::Value *vp) { return osReadWrite(cx, argc, vp, false); }
bool osWrite(JSContext *cx, unsigned argc, JS::Value *vp) { return osReadWrite(cx, argc, vp, true); }

bool osSeek(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t fd = 0, whence = 0;
    double offset = 0;
    if (!JS::ToInt32(cx, args.get(0), &fd) || !JS::ToNumber(cx, args.get(1), &offset) ||
        !JS::ToInt32(cx, args.get(2), &whence)) {
        return false;
    }
    off_t at = lseek(fd, (off_t)offset, whence);
    args.rval().setNumber(at < 0 ? -(double)errno : (double)at);
    return true;
}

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
    struct Field {
        const char *name;
        double value;
    } fields[] = {
        {"dev", (double)info.st_dev},
        {"ino", (double)info.st_ino},
        {"mode", (double)info.st_mode},
        {"nlink", (double)info.st_nlink},
        {"uid", (double)info.st_uid},
        {"gid", (double)info.st_gid},
        {"rdev", (double)info.st_rdev},
        {"size", (double)info.st_size},
        {"blocks", (double)info.st_blocks},
        {"atime", (double)info.st_atim.tv_sec * 1000 + info.st_atim.tv_nsec / 1000000},
        {"mtime", (double)info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000},
        {"ctime", (double)info.st_ctim.tv_sec * 1000 + info.st_ctim.tv_nsec / 1000000},
    };
    for (const Field &field : fields) {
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
    std::set<std::string> names;
    if (dir != nullptr) {
        while (struct dirent *entry = readdir(dir)) {
            names.insert(entry->d_name);
        }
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
    double atime = 0, mtime = 0;
    if (!toText(cx, args.get(0), path) || !JS::ToNumber(cx, args.get(1), &atime) ||
        !JS::ToNumber(cx, args.get(2), &mtime)) {
        return false;
    }
    /* Milliseconds as 64-bit times: dates after 2038 stay exact. */
    struct timespec times[2];
    for (int i = 0; i < 2; i++) {
        int64_t ms = (int64_t)(i == 0 ? atime : mtime);
        times[i].tv_sec = (time_t)(ms / 1000);
        times[i].tv_nsec = (long)(ms % 1000) * 1000000;
    }
    args.rval().setInt32(utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 ? -errno : 0);
    return true;
}

bool osGetcwd(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    char buffer[PATH_MAX];
    JS::RootedValue value(cx);
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        return pair(cx, args, JS::NullHandleValue, -errno);
    }
    return setString(cx, &value, buffer) && pair(cx, args, value, 0);
}

bool osRealpath(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string path;
    if (!toText(cx, args.get(0), path)) {
        return false;
    }
    char buffer[PATH_MAX];
    JS::RootedValue value(cx);
    if (realpath(path.c_str(), buffer) == nullptr) {
        return pair(cx, args, JS::NullHandleValue, -errno);
    }
    return setString(cx, &value, buffer) && pair(cx, args, value, 0);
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

bool osSignal(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t number = 0;
    if (!JS::ToInt32(cx, args.get(0), &number)) {
        return false;
    }
    if (number < 0 || number >= 64) {
        throwError(cx, "RangeError", "invalid signal number");
        return false;
    }
    SystemState &s = state(cx);
    JS::HandleValue function = args.get(1);
    /* Faults keep the engine's own disposition: a handler that returned
     * would run the faulting instruction again for ever. */
    bool fault = number == SIGSEGV || number == SIGBUS || number == SIGILL || number == SIGFPE;
    if (function.isNullOrUndefined()) {
        s.signals.erase(number);
        if (!fault && number > 0) {
            signal(number, SIG_DFL);
        }
    } else {
        if (!function.isObject() || !JS::IsCallable(&function.toObject())) {
            throwError(cx, "TypeError", "not a function");
            return false;
        }
        s.signals[number] = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, &function.toObject());
        if (!fault && number > 0) {
            struct sigaction action = {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(number, &action, nullptr);
        }
        pollContext(cx);
    }
    args.rval().setUndefined();
    return true;
}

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
        return pair(cx, args, JS::NullHandleValue, -errno);
    }
    return setString(cx, &value, std::string(buffer, (size_t)n)) && pair(cx, args, value, 0);
}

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
    args.rval().setNumber((double)Jtime_ticksus() / 1000.0);
    return true;
}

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

bool osSetTimeout(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.get(0).isObject() || !JS::IsCallable(&args.get(0).toObject())) {
        throwError(cx, "TypeError", "not a function");
        return false;
    }
    double delay = 0;
    if (!JS::ToNumber(cx, args.get(1), &delay)) {
        return false;
    }
    SystemState &s = state(cx);
    int64_t id = s.nextTimer++;
    OsTimer &timer = s.timers[id];
    timer.id = id;
    timer.due = Jtime_ticksms() + (int64_t)(delay > 0 ? delay : 0);
    timer.function = std::make_unique<JS::PersistentRooted<JSObject *>>(cx, &args.get(0).toObject());
    pollContext(cx);
    args.rval().setNumber((double)id);
    return true;
}

/* Registers the system provider on the calling context once. */
void pollContext(JSContext *cx)
{
    SystemState &s = state(cx);
    JovJSContext *context = currentContext(cx);
    if (s.polled.insert(context).second) {
        /* The provider's release forgets the context again (also when the
         * context goes), through a weak reference to the runtime's state. */
        auto *link = new PollLink{context->runtime->system, context};
        JovJSEventHandler *provider = JovJSContext_addProvider(context, systemProvider, link);
        if (provider == nullptr) {
            releasePollLink(link);
        } else {
            setProviderRelease(provider, releasePollLink);
        }
    }
    context->waker->wake();
}

bool osClearTimeout(JSContext *cx, unsigned argc, JS::Value *vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    double id = 0;
    if (!JS::ToNumber(cx, args.get(0), &id)) {
        return false;
    }
    state(cx).timers.erase((int64_t)id);
    args.rval().setUndefined();
    return true;
}

bool defineFunctions(JSContext *cx, JS::HandleObject object, const JSFunctionSpec *specs)
{
    return JS_DefineFunctions(cx, object, specs);
}

bool defineInts(JSContext *cx, JS::HandleObject object, const std::pair<const char *, int> *items, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (!JS_DefineProperty(cx, object, items[i].first, items[i].second, JSPROP_ENUMERATE)) {
            return false;
        }
    }
    return true;
}

const JSFunctionSpec stdFunctions[] = {
    JS_FN("sprintf", stdSprintf, 1, 0),   JS_FN("printf", stdPrintf, 1, 0),   JS_FN("puts", stdPuts, 1, 0),
    JS_FN("strerror", stdStrerror, 1, 0), JS_FN("getenv", stdGetenv, 1, 0),   JS_FN("exit", stdExit, 1, 0),
    JS_FN("gc", stdGc, 0, 0),             JS_FN("evalScript", stdEvalScript, 1, 0),
    JS_FN("loadFile", stdLoadFile, 1, 0), JS_FN("fopen", stdFopen, 2, 0),     JS_FN("popen", stdPopen, 2, 0),
    JS_FN("tmpfile", stdTmpfile, 0, 0),   JS_FN("fdopen", stdFdopen, 2, 0),   JS_FN("fclose", stdFclose, 1, 0),
    JS_FN("fputs", stdFputs, 2, 0),       JS_FN("fgetline", stdFgetline, 1, 0),
    JS_FN("freadstr", stdFreadstr, 2, 0), JS_FN("fread", stdFread, 4, 0),     JS_FN("fwrite", stdFwrite, 4, 0),
    JS_FN("fseek", stdFseek, 3, 0),       JS_FN("ftell", stdFtell, 1, 0),     JS_FN("feof", stdFeof, 1, 0),
    JS_FN("fflush", stdFflush, 1, 0),     JS_FN("fgetc", stdFgetc, 1, 0),     JS_FN("fputc", stdFputc, 2, 0),
    JS_FN("ffileno", stdFfileno, 1, 0),   JS_FS_END,
};

const JSFunctionSpec osFunctions[] = {
    JS_FN("open", osOpen, 3, 0),         JS_FN("close", osClose, 1, 0),       JS_FN("read", osRead, 4, 0),
    JS_FN("write", osWrite, 4, 0),       JS_FN("seek", osSeek, 3, 0),         JS_FN("stat", osStat, 1, 0),
    JS_FN("lstat", osLstat, 1, 0),       JS_FN("readdir", osReaddir, 1, 0),   JS_FN("utimes", osUtimes, 3, 0),
    JS_FN("getcwd", osGetcwd, 0, 0),     JS_FN("realpath", osRealpath, 1, 0), JS_FN("isatty", osIsatty, 1, 0),
    JS_FN("ttyGetWinSize", osTtyGetWinSize, 1, 0), JS_FN("signal", osSignal, 2, 0),
    JS_FN("sleep", osSleep, 1, 0),       JS_FN("setTimeout", osSetTimeout, 2, 0),
    JS_FN("clearTimeout", osClearTimeout, 1, 0), JS_FN("mkdir", osMkdir, 2, 0),
    JS_FN("remove", osRemove, 1, 0),     JS_FN("rename", osRename, 2, 0),     JS_FN("symlink", osSymlink, 2, 0),
    JS_FN("readlink", osReadlink, 1, 0), JS_FN("kill", osKill, 2, 0),         JS_FN("pipe", osPipe, 0, 0),
    JS_FN("dup", osDup, 1, 0),           JS_FN("dup2", osDup, 2, 0),          JS_FN("now", osNow, 0, 0),
    JS_FS_END,
};

const char *const kOsExports[] = {"open",   "close",    "read",   "write",  "seek",          "stat",
                                  "lstat",  "readdir",  "utimes", "getcwd", "realpath",      "isatty",
                                  "ttyGetWinSize", "signal", "sleep", "setTimeout", "clearTimeout",
                                  "mkdir",  "remove",   "rename", "symlink", "readlink", "kill", "pipe",
                                  "dup",    "dup2",     "now"};

const std::pair<const char *, int> kOsConstants[] = {
    {"O_RDONLY", O_RDONLY}, {"O_WRONLY", O_WRONLY}, {"O_RDWR", O_RDWR},     {"O_APPEND", O_APPEND},
    {"O_CREAT", O_CREAT},   {"O_EXCL", O_EXCL},     {"O_TRUNC", O_TRUNC},   {"O_BINARY", 0},
    {"O_TEXT", 0},          {"S_IFMT", S_IFMT},     {"S_IFIFO", S_IFIFO},   {"S_IFCHR", S_IFCHR},
    {"S_IFDIR", S_IFDIR},   {"S_IFBLK", S_IFBLK},   {"S_IFREG", S_IFREG},   {"S_IFSOCK", S_IFSOCK},
    {"S_IFLNK", S_IFLNK},   {"SIGINT", SIGINT},     {"SIGABRT", SIGABRT},   {"SIGFPE", SIGFPE},
    {"SIGILL", SIGILL},     {"SIGSEGV", SIGSEGV},   {"SIGTERM", SIGTERM},   {"SIGQUIT", SIGQUIT},
    {"SIGPIPE", SIGPIPE},   {"SIGALRM", SIGALRM},   {"SIGUSR1", SIGUSR1},   {"SIGUSR2", SIGUSR2},
    {"SIGCHLD", SIGCHLD},   {"SIGSTOP", SIGSTOP},   {"SIGTSTP", SIGTSTP},   {"SIGTTIN", SIGTTIN},
    {"SIGTTOU", SIGTTOU},   {"SEEK_SET", SEEK_SET},
    {"SEEK_CUR", SEEK_CUR}, {"SEEK_END", SEEK_END},
};

const std::pair<const char *, int> kErrnos[] = {
    {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},       {"EBADF", EBADF},
    {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EEXIST", EEXIST}, {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"EMFILE", EMFILE}, {"ENOSPC", ENOSPC}, {"ESPIPE", ESPIPE},
    {"EPIPE", EPIPE},   {"ERANGE", ERANGE}, {"ENOSYS", ENOSYS},
};

} // namespace

JSObject *makeStdObject(JSContext *cx)
{
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    JS::RootedObject errnos(cx, JS_NewPlainObject(cx));
    if (object == nullptr || errnos == nullptr || !defineFunctions(cx, object, stdFunctions) ||
        !defineInts(cx, errnos, kErrnos, sizeof kErrnos / sizeof *kErrnos) ||
        !JS_DefineProperty(cx, object, "errnos", errnos, 0)) {
        return nullptr;
    }
    return object;
}

JSObject *makeOsObject(JSContext *cx)
{
    JS::RootedObject object(cx, JS_NewPlainObject(cx));
    JS::RootedString platform(cx, JS_NewStringCopyZ(cx, "linux"));
    if (object == nullptr || platform == nullptr || !defineFunctions(cx, object, osFunctions) ||
        !defineInts(cx, object, kOsConstants, sizeof kOsConstants / sizeof *kOsConstants) ||
        !JS_DefineProperty(cx, object, "platform", platform, JSPROP_ENUMERATE)) {
        return nullptr;
    }
    return object;
}

std::string osModuleText()
{
    std::string text = "const o = globalThis[Symbol.for('jovscript.system.os')];\n"
                       "delete globalThis[Symbol.for('jovscript.system.os')];\n";
    for (const char *name : kOsExports) {
        text += std::string("export const ") + name + " = o." + name + ";\n";
    }
    for (const auto &constant : kOsConstants) {
        text += std::string("export const ") + constant.first + " = o." + constant.first + ";\n";
    }
    text += "export const platform = o.platform;\n";
    return text;
}

int64_t systemNextDueMs(JovJSRuntime *runtime)
{
    if (runtime == nullptr || !runtime->system) {
        return -1;
    }
    auto *s = static_cast<SystemState *>(runtime->system.get());
    for (const auto &entry : s->signals) {
        if ((pendingSignals.load() & (uint64_t(1) << entry.first)) != 0) {
            return 0;
        }
    }
    int64_t first = -1;
    for (const auto &entry : s->timers) {
        if (first < 0 || entry.second.due < first) {
            first = entry.second.due;
        }
    }
    if (first < 0) {
        return -1;
    }
    int64_t wait = first - Jtime_ticksms();
    return wait > 0 ? wait : 0;
}

int systemProvider(JovJSContext *context, void *)
{
    JovJSRuntime *runtime = context->runtime;
    JSContext *cx = contextEngine(context);
    if (cx == nullptr || !runtime->system) {
        return -1;
    }
    auto *s = static_cast<SystemState *>(runtime->system.get());
    /* A pending signal with a handler of this runtime runs first. */
    for (auto &entry : s->signals) {
        uint64_t bit = uint64_t(1) << entry.first;
        if ((pendingSignals.load() & bit) != 0 && (pendingSignals.fetch_and(~bit) & bit) != 0) {
            JS::RootedObject handler(cx, entry.second->get());
            JSAutoRealm realm(cx, handler);
            JS::RootedValue rval(cx);
            if (!JS::Call(cx, JS::UndefinedHandleValue, handler, JS::HandleValueArray::empty(), &rval)) {
                stashException(cx, runtime);
                JovJSContext_reportException(context);
            }
            return 1;
        }
    }
    if (s->timers.empty()) {
        /* Signal handlers keep the provider (and the loop) alive. */
        return s->signals.empty() ? -1 : 0;
    }
    /* The earliest due timer fires; one per call. */
    int64_t now = Jtime_ticksms();
    auto best = s->timers.end();
    for (auto it = s->timers.begin(); it != s->timers.end(); ++it) {
        if (it->second.due <= now && (best == s->timers.end() || it->second.due < best->second.due)) {
            best = it;
        }
    }
    if (best == s->timers.end()) {
        return 0;
    }
    std::unique_ptr<JS::PersistentRooted<JSObject *>> function = std::move(best->second.function);
    s->timers.erase(best);
    JS::RootedObject callee(cx, function->get());
    JSAutoRealm realm(cx, callee);
    JS::RootedValue rval(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, callee, JS::HandleValueArray::empty(), &rval)) {
        stashException(cx, runtime);
        JovJSContext_reportException(context);
    }
    return 1;
}

} // namespace jovjs
