/*
 * control.cpp -- the control endpoint: the process's single-instance
 * rendezvous. While the process has an application id, it listens on an
 * abstract Unix socket named after the user and the id, served from the Tcl
 * event loop. A peer asks with the one-line request "1031 <flags>" and gets
 * the registered main window (a number, 0 for none) as a one-line answer.
 * Both sides check the other's user id (SO_PEERCRED), so no other user can
 * ask or answer. The endpoint never raises windows itself: the main window's
 * owner registers a raise procedure.
 */
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "../engine_internal.h"
#include "jovsal/log.h"

namespace {

constexpr int ACTIVATE_MESSAGE = 1031;
constexpr int CLIENT_TIMEOUT_MS = 1000; /* a peer that does not answer in time counts as absent */
constexpr int SERVER_TIMEOUT_MS = 200;  /* a client gets this long to send its request */
constexpr size_t LINE_MAX_BYTES = 64;

struct Endpoint {
    std::mutex mutex;
    bool created = false;  /* the socket layer works */
    int listener = -1;     /* bound and listening, or -1 */
    std::string title;     /* the id, bound or merely recorded */
    VornWindow mainWindow = 0;
    VornRaiseProc *raiseProc = nullptr;
    void *raiseData = nullptr;
};

Endpoint &endpoint()
{
    static Endpoint *instance = new Endpoint; /* lives until exit: reached from exit handlers */
    return *instance;
}

/* FNV-1a over the id, for ids too long for a socket name. */
uint64_t hashId(const std::string &id)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : id) {
        hash = (hash ^ byte) * 0x100000001b3ull;
    }
    return hash;
}

/* The abstract socket address of an id for this user. */
socklen_t endpointAddress(const std::string &id, struct sockaddr_un *address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::string name = "vorn." + std::to_string((unsigned long)geteuid()) + "." + id;
    if (name.size() > sizeof address->sun_path - 1) {
        char digest[32];
        snprintf(digest, sizeof digest, "#%016llx", (unsigned long long)hashId(id));
        name = "vorn." + std::to_string((unsigned long)geteuid()) + "." + digest;
    }
    memcpy(address->sun_path + 1, name.data(), name.size());
    return socklen_t(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
}

bool peerIsSameUser(int fd)
{
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return false;
    }
    return credentials.uid == geteuid();
}

long long nowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Reads one line (without its newline) within the time-out. */
bool readLine(int fd, int timeoutMs, std::string *line)
{
    long long deadline = nowMs() + timeoutMs;
    line->clear();
    for (;;) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        struct pollfd poller = {fd, POLLIN, 0};
        int ready = poll(&poller, 1, int(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[LINE_MAX_BYTES];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        line->append(buffer, size_t(got));
        size_t newline = line->find('\n');
        if (newline != std::string::npos) {
            line->resize(newline);
            return true;
        }
        if (line->size() > LINE_MAX_BYTES) {
            return false;
        }
    }
}

bool writeLine(int fd, const std::string &line)
{
    std::string text = line + "\n";
    const char *bytes = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t written = send(fd, bytes, left, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        left -= size_t(written);
    }
    return true;
}

/* Answers one client: its request must come from this user and be
 * "1031 <flags>"; the answer is the main window. Bit 0 of the flags asks for
 * the window to be raised. */
void serveClient(int client)
{
    std::string request;
    if (!peerIsSameUser(client) || !readLine(client, SERVER_TIMEOUT_MS, &request)) {
        return;
    }
    int message = 0;
    unsigned flags = 0;
    if (sscanf(request.c_str(), "%d %u", &message, &flags) != 2 || message != ACTIVATE_MESSAGE) {
        return;
    }
    Endpoint &state = endpoint();
    VornWindow window;
    VornRaiseProc *raise;
    void *raiseData;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        window = state.mainWindow;
        raise = state.raiseProc;
        raiseData = state.raiseData;
    }
    writeLine(client, std::to_string((unsigned long long)window));
    if ((flags & 1) && window != 0 && raise != nullptr) {
        raise(raiseData, window);
    }
}

void acceptProc(ClientData data, int)
{
    int listener = int(intptr_t(data));
    for (;;) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; /* EAGAIN: nothing more waiting */
        }
        serveClient(client);
        close(client);
    }
}

/* Stops serving: the caller holds the lock. */
void closeListenerLocked(Endpoint &state)
{
    if (state.listener >= 0) {
        Tcl_DeleteFileHandler(state.listener);
        close(state.listener);
        state.listener = -1;
    }
}

void destroyHandler(ClientData)
{
    controlWindowDestroy();
}

} // namespace

int controlWindowCreate(void)
{
    Endpoint &state = endpoint();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.created) {
        return 0;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        JovLog_print(JOVLOG_WARNING, nullptr, "control endpoint: socket: %s", strerror(errno));
        return 1;
    }
    close(probe);
    state.created = true;
    return 0;
}

int controlWindowSetTitle(const char *id)
{
    Endpoint &state = endpoint();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!state.created) {
        return 1;
    }
    if (id == nullptr || *id == '\0') {
        closeListenerLocked(state);
        state.title.clear();
        return 0;
    }
    std::string title(id);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return 1;
    }
    struct sockaddr_un address;
    socklen_t length = endpointAddress(title, &address);
    if (bind(fd, (struct sockaddr *)&address, length) != 0) {
        int error = errno;
        close(fd);
        if (error != EADDRINUSE) {
            return 1;
        }
        /* Another process of this user serves the id: it stays the holder;
         * this process records the id without serving it. */
        closeListenerLocked(state);
        state.title = title;
        return 0;
    }
    if (listen(fd, 8) != 0) {
        close(fd);
        return 1;
    }
    closeListenerLocked(state);
    state.listener = fd;
    state.title = title;
    Tcl_CreateFileHandler(fd, TCL_READABLE, acceptProc, (ClientData)intptr_t(fd));
    return 0;
}

char *controlWindowGetTitle(void)
{
    Endpoint &state = endpoint();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.title.empty()) {
        return nullptr;
    }
    char *copy = static_cast<char *>(ckalloc(state.title.size() + 1));
    memcpy(copy, state.title.c_str(), state.title.size() + 1);
    return copy;
}

int controlWindowActivate(const char *id, int flags)
{
    if (id == nullptr || *id == '\0') {
        return 0;
    }
    {
        Endpoint &state = endpoint();
        std::lock_guard<std::mutex> guard(state.mutex);
        if (!state.created) {
            return 0;
        }
    }
    /* Non-blocking: a holder whose queue is full counts as absent. */
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return 0;
    }
    struct sockaddr_un address;
    socklen_t length = endpointAddress(id, &address);
    int answer = 0;
    std::string reply;
    /* Only the holder can raise its own window: a request to raise here
     * (bit 1) becomes a request to the holder (bit 0). */
    unsigned request = unsigned(flags) | ((flags & 2) ? 1u : 0u);
    if (connect(fd, (struct sockaddr *)&address, length) == 0 && peerIsSameUser(fd) &&
        writeLine(fd, std::to_string(ACTIVATE_MESSAGE) + " " + std::to_string(request)) &&
        readLine(fd, CLIENT_TIMEOUT_MS, &reply)) {
        unsigned long long window = strtoull(reply.c_str(), nullptr, 10);
        answer = window != 0 ? 1 : 0;
    }
    close(fd);
    return answer;
}

void controlWindowSetMain(VornWindow window, VornRaiseProc *raiseProc, void *clientData)
{
    Endpoint &state = endpoint();
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (window == 0 || state.mainWindow != 0) {
            return;
        }
        state.mainWindow = window;
        state.raiseProc = raiseProc;
        state.raiseData = clientData;
    }
    if (raiseProc != nullptr) {
        raiseProc(clientData, window);
    }
}

void controlWindowDestroy(void)
{
    Endpoint &state = endpoint();
    std::lock_guard<std::mutex> guard(state.mutex);
    closeListenerLocked(state);
    state.title.clear();
    state.title.shrink_to_fit();
}

void vornRegisterControlExitHandler(void)
{
    static std::once_flag once;
    std::call_once(once, [] { Tcl_CreateExitHandler(destroyHandler, nullptr); });
}
