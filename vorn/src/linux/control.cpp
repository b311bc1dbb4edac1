/*
 * control.cpp -- the control endpoint: the process's single-instance
 * rendezvous. While the process has an application id, it listens on an
 * abstract Unix socket named after the user and the id, served from the Tcl
 * event loop without ever waiting on a peer. A peer asks with the one-line
 * request "1031 <flags>" and gets the registered main window (a number, 0
 * for none) as a one-line answer. Both sides check the other's user id
 * (SO_PEERCRED), so no other user can ask or answer. Abstract names have no
 * owner: when another user has taken ours first, that is logged and the
 * endpoint moves to a socket file in a directory only this user can write
 * to, where clients look next. The endpoint never raises windows itself:
 * the main window's owner registers a raise procedure.
 */
#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vornpkg/guard.h"
#include "../engine_internal.h"
#include "jovsal/log.h"

namespace {

constexpr int ACTIVATE_MESSAGE = 1031;
constexpr int CLIENT_TIMEOUT_MS = 1000; /* a peer that does not answer in time counts as absent */
constexpr int SERVER_TIMEOUT_MS = 200;  /* a client gets this long to send its request */
constexpr size_t LINE_MAX_BYTES = 64;
constexpr size_t MAX_CLIENTS = 64;      /* requests being read at once; more are turned away */

/* A peer whose request is still being read: served from its own file
 * handler, dropped at its time-out. Lives on the thread that serves. */
struct Client {
    int fd = -1;
    std::string line;
    Tcl_TimerToken timer = nullptr;
};

struct Endpoint {
    vorn::Mutex mutex;
    bool created = false;  /* the socket layer works */
    int listener = -1;     /* bound and listening, or -1 */
    std::string socketFile; /* the listener's socket file to remove, or "" (abstract) */
    std::vector<Client *> clients;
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

/* A directory only this user can write to, for the socket file: a
 * "vorn" directory in $XDG_RUNTIME_DIR, else /tmp/vorn-<uid>. Each is made
 * 0700 when missing (with `create`) and used only when it is a real
 * directory (no link), owned by this user, with no group or other
 * permission bits. Empty when neither is (logged when one exists but fails
 * the test: someone may have planted it). */
std::string privateDirectory(bool create)
{
    std::vector<std::string> candidates;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        candidates.push_back(std::string(runtime) + "/vorn");
    }
    candidates.push_back("/tmp/vorn-" + std::to_string((unsigned long)geteuid()));
    for (const std::string &dir : candidates) {
        if (create) {
            mkdir(dir.c_str(), 0700);
        }
        struct stat info;
        if (lstat(dir.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0) {
            return dir;
        }
        JovLog_print(JOVLOG_WARNING, nullptr, "control endpoint: %s is not a private directory of this user",
                     dir.c_str());
    }
    return std::string();
}

/* The socket file address of an id for this user (the directory made when
 * missing with `create`); false when there is no private directory or the
 * path does not fit. */
bool privateAddress(const std::string &id, struct sockaddr_un *address, socklen_t *length, std::string *path,
                    bool create)
{
    std::string dir = privateDirectory(create);
    if (dir.empty()) {
        return false;
    }
    char name[40];
    snprintf(name, sizeof name, "/id.%016llx", (unsigned long long)hashId(id));
    *path = dir + name;
    if (path->size() > sizeof address->sun_path - 1) {
        return false;
    }
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, path->c_str(), path->size() + 1);
    *length = socklen_t(offsetof(struct sockaddr_un, sun_path) + path->size() + 1);
    return true;
}

/* The user id of the peer of a connected socket; false when it cannot be
 * told. */
bool peerUser(int fd, uid_t *uid)
{
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
        return false;
    }
    *uid = credentials.uid;
    return true;
}

bool peerIsSameUser(int fd)
{
    uid_t uid;
    return peerUser(fd, &uid) && uid == geteuid();
}

/* Who listens at an address. */
enum class Holder {
    None,  /* nobody (or a bound socket that does not listen) */
    Mine,  /* a process of this user */
    Other, /* another user: *uid says who */
};

Holder probeHolder(const struct sockaddr_un *address, socklen_t length, uid_t *uid)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return Holder::None;
    }
    Holder holder = Holder::None;
    if (connect(fd, (const struct sockaddr *)address, length) == 0 && peerUser(fd, uid)) {
        holder = *uid == geteuid() ? Holder::Mine : Holder::Other;
    }
    close(fd);
    return holder;
}

void logSquatter(const std::string &id, uid_t uid)
{
    JovLog_print(JOVLOG_WARNING, nullptr,
                 "single instance: the name of id \"%s\" is held by another user (uid %lu); "
                 "using this user's private socket instead",
                 id.c_str(), (unsigned long)uid);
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

void clientReadable(ClientData data, int);
void clientTimeout(ClientData data);

/* Ends a client's conversation. On the serving thread. */
void dropClient(Endpoint &state, Client *client)
{
    for (auto it = state.clients.begin(); it != state.clients.end(); ++it) {
        if (*it == client) {
            state.clients.erase(it);
            break;
        }
    }
    Tcl_DeleteFileHandler(client->fd);
    Tcl_DeleteTimerHandler(client->timer);
    close(client->fd);
    delete client;
}

/* Answers a complete request: "1031 <flags>" gets the main window; bit 0
 * of the flags asks for the window to be raised, which happens after the
 * client is let go (the raise procedure may run a script). */
void answerClient(Endpoint &state, Client *client)
{
    unsigned flags = 0;
    bool valid = vornParseControlRequest(client->line.data(), client->line.size(), &flags);
    VornWindow window = 0;
    VornRaiseProc *raise = nullptr;
    void *raiseData = nullptr;
    if (valid) {
        vorn::Lock guard(state.mutex);
        window = state.mainWindow;
        raise = state.raiseProc;
        raiseData = state.raiseData;
        /* A few bytes into a fresh socket's empty buffer: never blocks. */
        writeLine(client->fd, std::to_string((unsigned long long)window));
    }
    dropClient(state, client);
    if (valid && (flags & 1) && window != 0 && raise != nullptr) {
        raise(raiseData, window);
    }
}

/* Reads what a client has sent so far, without waiting for more. */
void clientReadable(ClientData data, int)
{
    auto *client = static_cast<Client *>(data);
    Endpoint &state = endpoint();
    for (;;) {
        char buffer[LINE_MAX_BYTES];
        ssize_t got = read(client->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (got <= 0) {
            dropClient(state, client);
            return;
        }
        client->line.append(buffer, size_t(got));
        size_t newline = client->line.find('\n');
        if (newline != std::string::npos) {
            client->line.resize(newline);
            answerClient(state, client);
            return;
        }
        if (client->line.size() > LINE_MAX_BYTES) {
            dropClient(state, client);
            return;
        }
    }
}

/* A client that has not sent its request in time is let go. */
void clientTimeout(ClientData data)
{
    auto *client = static_cast<Client *>(data);
    client->timer = nullptr;
    dropClient(endpoint(), client);
}

/* Takes every waiting connection from this user and reads its request as
 * it arrives: nothing here waits on a peer, so idle connections cannot hold
 * up the event loop. */
void acceptProc(ClientData data, int)
{
    int listener = int(intptr_t(data));
    Endpoint &state = endpoint();
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; /* EAGAIN: nothing more waiting */
        }
        if (!peerIsSameUser(fd) || state.clients.size() >= MAX_CLIENTS) {
            close(fd);
            continue;
        }
        auto *client = new Client;
        client->fd = fd;
        state.clients.push_back(client);
        Tcl_CreateFileHandler(fd, TCL_READABLE, clientReadable, client);
        client->timer = Tcl_CreateTimerHandler(SERVER_TIMEOUT_MS, clientTimeout, client);
    }
}

/* Stops serving and lets every client go: the caller holds the lock. */
void closeListenerLocked(Endpoint &state)
{
    VORN_ASSERT(state.mutex.heldByThisThread());
    while (!state.clients.empty()) {
        Client *client = state.clients.back();
        state.clients.pop_back();
        Tcl_DeleteFileHandler(client->fd);
        Tcl_DeleteTimerHandler(client->timer);
        close(client->fd);
        delete client;
    }
    if (state.listener >= 0) {
        Tcl_DeleteFileHandler(state.listener);
        close(state.listener);
        state.listener = -1;
    }
    if (!state.socketFile.empty()) {
        unlink(state.socketFile.c_str());
        state.socketFile.clear();
    }
}

/* Binds and listens at an address; the descriptor, or -1 with errno. */
int listenAt(const struct sockaddr_un *address, socklen_t length)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, (const struct sockaddr *)address, length) != 0 || listen(fd, 32) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

/* Serves an id at this user's socket file after another user took its
 * abstract name. The listener, or -1 when a process of this user already
 * serves it there (*mine set) or it cannot be served. */
int listenPrivately(const std::string &id, std::string *path, bool *mine)
{
    struct sockaddr_un address;
    socklen_t length;
    *mine = false;
    if (!privateAddress(id, &address, &length, path, true)) {
        return -1;
    }
    int fd = listenAt(&address, length);
    if (fd >= 0 || errno != EADDRINUSE) {
        return fd;
    }
    uid_t uid;
    if (probeHolder(&address, length, &uid) != Holder::None) {
        *mine = true;
        return -1;
    }
    /* Left behind by a holder that ended without removing it. */
    unlink(path->c_str());
    return listenAt(&address, length);
}

/* Sends a request to the holder at an address and reads its answer (1
 * when it has a main window). False when no process of this user answers
 * there; a holder of another user is logged. Non-blocking connect: a
 * holder whose queue is full counts as absent. */
bool askHolder(const struct sockaddr_un *address, socklen_t length, const std::string &id, unsigned request,
               int *answer)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    bool answered = false;
    std::string reply;
    uid_t uid = 0;
    if (connect(fd, (const struct sockaddr *)address, length) == 0 && peerUser(fd, &uid)) {
        if (uid != geteuid()) {
            logSquatter(id, uid);
        } else if (writeLine(fd, std::to_string(ACTIVATE_MESSAGE) + " " + std::to_string(request)) &&
                   readLine(fd, CLIENT_TIMEOUT_MS, &reply)) {
            unsigned long long window = strtoull(reply.c_str(), nullptr, 10);
            *answer = window != 0 ? 1 : 0;
            answered = true;
        }
    }
    close(fd);
    return answered;
}

} // namespace

int controlWindowCreate(void)
{
    Endpoint &state = endpoint();
    vorn::Lock guard(state.mutex);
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
    vorn::Lock guard(state.mutex);
    if (!state.created) {
        return 1;
    }
    if (id == nullptr || *id == '\0') {
        closeListenerLocked(state);
        state.title.clear();
        return 0;
    }
    std::string title(id);
    struct sockaddr_un address;
    socklen_t length = endpointAddress(title, &address);
    std::string socketFile;
    int fd = listenAt(&address, length);
    if (fd < 0) {
        if (errno != EADDRINUSE) {
            return 1;
        }
        uid_t uid = 0;
        Holder holder = probeHolder(&address, length, &uid);
        bool mine = holder == Holder::Mine;
        if (!mine) {
            /* Not one of ours: another user took the name first (or binds
             * it without listening). */
            logSquatter(title, uid);
            fd = listenPrivately(title, &socketFile, &mine);
        }
        if (fd < 0) {
            /* Another process of this user serves the id: it stays the
             * holder; this process records the id without serving it. */
            closeListenerLocked(state);
            state.title = title;
            return mine ? 0 : 1;
        }
    }
    closeListenerLocked(state);
    state.listener = fd;
    state.socketFile = socketFile;
    state.title = title;
    Tcl_CreateFileHandler(fd, TCL_READABLE, acceptProc, (ClientData)intptr_t(fd));
    return 0;
}

char *controlWindowGetTitle(void)
{
    Endpoint &state = endpoint();
    vorn::Lock guard(state.mutex);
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
        vorn::Lock guard(state.mutex);
        if (!state.created) {
            return 0;
        }
    }
    std::string title(id);
    /* Only the holder can raise its own window: a request to raise here
     * (bit 1) becomes a request to the holder (bit 0). */
    unsigned request = unsigned(flags) | ((flags & 2) ? 1u : 0u);
    struct sockaddr_un address;
    socklen_t length = endpointAddress(title, &address);
    int answer = 0;
    bool answered = askHolder(&address, length, title, request, &answer);
    if (!answered) {
        /* Nobody of this user at the abstract name: the holder may have
         * moved to its socket file. */
        std::string path;
        struct stat info;
        if (privateAddress(title, &address, &length, &path, false) && stat(path.c_str(), &info) == 0) {
            askHolder(&address, length, title, request, &answer);
        }
    }
    return answer;
}

void controlWindowSetMain(VornWindow window, VornRaiseProc *raiseProc, void *clientData)
{
    Endpoint &state = endpoint();
    {
        vorn::Lock guard(state.mutex);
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
    vorn::Lock guard(state.mutex);
    closeListenerLocked(state);
    state.title.clear();
    state.title.shrink_to_fit();
}
