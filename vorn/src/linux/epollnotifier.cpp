/*
 * epollnotifier.cpp -- the engine's event notifier on Linux: Tcl's notifier
 * procedures (file handlers, waiting, alerts from other threads) over one
 * epoll instance and one eventfd per thread, installed with Tcl_SetNotifier
 * before Tcl starts. Tcl's own threaded notifier funnels every thread's file
 * handlers through one helper thread that select()s over all of them, so each
 * event costs in proportion to the open descriptors and a descriptor past
 * FD_SETSIZE cannot be watched at all; here a wait costs in proportion to the
 * descriptors that are ready. Level-triggered, so a descriptor is reported
 * ready exactly when select() would report it. The environment variable
 * VORN_NOTIFIER=select keeps Tcl's own notifier. Timers and the event queue
 * stay Tcl's; only the waiting is replaced.
 */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <new>

#include <tcl.h>

#include "../engine_platform.h"
#include "jovsal/thread.h"
#include "vornpkg/guard.h"

namespace {

/* One file handler: what Tcl_CreateFileHandler asked for on a descriptor. */
struct FileHandler {
    int fd;
    int mask;               /* TCL_READABLE | TCL_WRITABLE | TCL_EXCEPTION wanted */
    int readyMask;          /* seen ready since the handler last ran; nonzero
                             * while an event for it is queued */
    Tcl_FileProc *proc;
    ClientData clientData;
    /* How the descriptor is watched. */
    enum class Watch {
        NONE,     /* not in the epoll set: empty mask, or hung up with
                   * nothing wanted that a hang-up could satisfy */
        EPOLL,    /* in the epoll set with the events of mask */
        ALWAYS    /* epoll refuses it (a regular file, a directory): select()
                   * reports such descriptors always ready, and so do we */
    } watch;
};

/* The notifier of one thread: created by the thread's first use of the
 * notifier, ended by Tcl_FinalizeNotifier on that thread. Only the thread
 * itself touches it, except the wake-up descriptor, which other threads
 * write through Tcl_AlertNotifier (under Tcl's notifier list lock, so never
 * after the thread's finalisation). */
struct ThreadNotifier {
    int epollFd = -1;
    int wakeFd = -1;
    /* Handlers indexed by descriptor (descriptors are small numbers); the
     * table and the handlers come from Tcl's allocator, which ends the
     * process with a message when memory runs out, as Tcl's own notifier
     * does. */
    FileHandler **handlers = nullptr;
    size_t handlerSlots = 0;
    /* Descriptors whose handler is always ready (Watch::ALWAYS). */
    int *alwaysReady = nullptr;
    size_t alwaysCount = 0;
    size_t alwaysSlots = 0;
    /* The fork generation its descriptors belong to (see ownNotifier). */
    unsigned generation = 0;

    /* The handler of a descriptor, or null. */
    FileHandler *find(int fd) const
    {
        return fd >= 0 && size_t(fd) < handlerSlots ? handlers[fd] : nullptr;
    }
};

/* The queued event of a ready descriptor. It names the descriptor, not the
 * handler: the handler may be deleted or replaced while the event waits in
 * the queue, and the event then finds what is there at the time. */
struct FileHandlerEvent {
    Tcl_Event header; /* must be first: Tcl frees the event through it */
    int fd;
};

/* The wake-up descriptor's key in the epoll set (no real descriptor is
 * negative). */
constexpr int WAKE_KEY = -1;
/* Events taken from the kernel per wait; more ready descriptors are
 * reported by the next wait (level-triggered). */
constexpr int EVENTS_PER_WAIT = 256;

thread_local ThreadNotifier *current = nullptr;
/* Counts the fork() calls this process is the child of (set in the child
 * only, where no other thread runs). */
unsigned forkGeneration = 0;

/* The epoll events that serve a Tcl mask. */
uint32_t epollEvents(int mask)
{
    uint32_t events = 0;
    if (mask & TCL_READABLE) {
        events |= EPOLLIN;
    }
    if (mask & TCL_WRITABLE) {
        events |= EPOLLOUT;
    }
    if (mask & TCL_EXCEPTION) {
        events |= EPOLLPRI;
    }
    return events;
}

/* The Tcl mask that select() would report for what epoll reported: an error
 * or a hang-up makes a descriptor readable and writable there. */
int readyMaskOf(uint32_t events, int wanted)
{
    int mask = 0;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        mask |= TCL_READABLE;
    }
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {
        mask |= TCL_WRITABLE;
    }
    if (events & EPOLLPRI) {
        mask |= TCL_EXCEPTION;
    }
    return mask & wanted;
}

/* Creates the epoll instance and the wake-up eventfd of a notifier; 0, or
 * -1 with both closed. Both are closed on exec: a child program never
 * inherits them. */
int openDescriptors(ThreadNotifier *notifier)
{
    notifier->epollFd = epoll_create1(EPOLL_CLOEXEC);
    notifier->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    struct epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = WAKE_KEY;
    if (notifier->epollFd < 0 || notifier->wakeFd < 0 ||
        epoll_ctl(notifier->epollFd, EPOLL_CTL_ADD, notifier->wakeFd, &event) != 0) {
        if (notifier->epollFd >= 0) {
            close(notifier->epollFd);
        }
        if (notifier->wakeFd >= 0) {
            close(notifier->wakeFd);
        }
        notifier->epollFd = notifier->wakeFd = -1;
        return -1;
    }
    return 0;
}

void addAlwaysReady(ThreadNotifier *notifier, int fd)
{
    if (notifier->alwaysCount == notifier->alwaysSlots) {
        notifier->alwaysSlots = notifier->alwaysSlots == 0 ? 8 : 2 * notifier->alwaysSlots;
        notifier->alwaysReady = reinterpret_cast<int *>(
            ckrealloc(reinterpret_cast<char *>(notifier->alwaysReady), notifier->alwaysSlots * sizeof(int)));
    }
    notifier->alwaysReady[notifier->alwaysCount++] = fd;
}

void removeAlwaysReady(ThreadNotifier *notifier, int fd)
{
    for (size_t i = 0; i < notifier->alwaysCount; i++) {
        if (notifier->alwaysReady[i] == fd) {
            notifier->alwaysReady[i] = notifier->alwaysReady[--notifier->alwaysCount];
            return;
        }
    }
}

/* The slot of a descriptor, the table grown to hold it. */
FileHandler *&slotOf(ThreadNotifier *notifier, int fd)
{
    if (size_t(fd) >= notifier->handlerSlots) {
        size_t slots = notifier->handlerSlots == 0 ? 64 : notifier->handlerSlots;
        while (slots <= size_t(fd)) {
            slots *= 2;
        }
        notifier->handlers = reinterpret_cast<FileHandler **>(
            ckrealloc(reinterpret_cast<char *>(notifier->handlers), slots * sizeof(FileHandler *)));
        for (size_t i = notifier->handlerSlots; i < slots; i++) {
            notifier->handlers[i] = nullptr;
        }
        notifier->handlerSlots = slots;
    }
    return notifier->handlers[fd];
}

/* Puts the handler's descriptor into the epoll set with its mask (or takes
 * it out for an empty mask). A descriptor that was closed and opened again
 * under the same number has left the set by itself, so "not there" and
 * "already there" each retry the other way. */
void applyWatch(ThreadNotifier *notifier, FileHandler *handler)
{
    int fd = handler->fd;
    if (handler->watch == FileHandler::Watch::ALWAYS) {
        removeAlwaysReady(notifier, fd);
        handler->watch = FileHandler::Watch::NONE;
    }
    if (handler->mask == 0) {
        if (handler->watch == FileHandler::Watch::EPOLL) {
            epoll_ctl(notifier->epollFd, EPOLL_CTL_DEL, fd, nullptr);
        }
        handler->watch = FileHandler::Watch::NONE;
        return;
    }
    struct epoll_event event {};
    event.events = epollEvents(handler->mask);
    event.data.fd = fd;
    int op = handler->watch == FileHandler::Watch::EPOLL ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    int result = epoll_ctl(notifier->epollFd, op, fd, &event);
    if (result != 0 && errno == ENOENT && op == EPOLL_CTL_MOD) {
        result = epoll_ctl(notifier->epollFd, EPOLL_CTL_ADD, fd, &event);
    } else if (result != 0 && errno == EEXIST && op == EPOLL_CTL_ADD) {
        result = epoll_ctl(notifier->epollFd, EPOLL_CTL_MOD, fd, &event);
    }
    if (result == 0) {
        handler->watch = FileHandler::Watch::EPOLL;
    } else if (errno == EPERM && (handler->mask & (TCL_READABLE | TCL_WRITABLE))) {
        handler->watch = FileHandler::Watch::ALWAYS;
        addAlwaysReady(notifier, fd);
    } else {
        /* A descriptor that is not open, or a file watched for exceptions
         * only, which select() never reports: never reported here. */
        handler->watch = FileHandler::Watch::NONE;
    }
}

ThreadNotifier *createNotifier()
{
    ThreadNotifier *notifier = new (std::nothrow) ThreadNotifier;
    if (notifier == nullptr || openDescriptors(notifier) != 0) {
        delete notifier;
        Tcl_Panic("cannot create the event notifier: %s", strerror(errno));
    }
    notifier->generation = forkGeneration;
    return notifier;
}

/* After fork() the child's epoll instance and eventfd are still the
 * parent's: a change made through them would change the parent's set. The
 * child takes instances of its own with the same handlers, on its first
 * use of the notifier, so that a child that only runs exec() pays nothing.
 * The other threads' notifiers stay as they are (their threads do not
 * exist in the child). */
void takeOwnInstances(ThreadNotifier *notifier)
{
    notifier->generation = forkGeneration;
    close(notifier->epollFd);
    close(notifier->wakeFd);
    if (openDescriptors(notifier) != 0) {
        Tcl_Panic("cannot create the event notifier: %s", strerror(errno));
    }
    for (size_t i = 0; i < notifier->handlerSlots; i++) {
        FileHandler *handler = notifier->handlers[i];
        if (handler != nullptr && handler->watch == FileHandler::Watch::EPOLL) {
            struct epoll_event event {};
            event.events = epollEvents(handler->mask);
            event.data.fd = handler->fd;
            epoll_ctl(notifier->epollFd, EPOLL_CTL_ADD, handler->fd, &event);
        }
    }
}

/* The calling thread's notifier, or null when it has none; in the child
 * of a fork() with instances of its own. */
ThreadNotifier *ownNotifier()
{
    ThreadNotifier *notifier = current;
    if (notifier != nullptr && notifier->generation != forkGeneration) {
        takeOwnInstances(notifier);
    }
    return notifier;
}

/* The calling thread's notifier, created when Tcl did not initialise it
 * first (a thread that touches file handlers before any interpreter). */
ThreadNotifier *threadNotifier()
{
    if (current == nullptr) {
        current = createNotifier();
    }
    return ownNotifier();
}

/* ---- the notifier procedures ---- */

ClientData initNotifier()
{
    return threadNotifier();
}

void finalizeNotifier(ClientData clientData)
{
    ThreadNotifier *notifier = static_cast<ThreadNotifier *>(clientData);
    if (notifier == nullptr) {
        return;
    }
    close(notifier->epollFd);
    close(notifier->wakeFd);
    for (size_t i = 0; i < notifier->handlerSlots; i++) {
        ckfree(reinterpret_cast<char *>(notifier->handlers[i]));
    }
    ckfree(reinterpret_cast<char *>(notifier->handlers));
    ckfree(reinterpret_cast<char *>(notifier->alwaysReady));
    if (current == notifier) {
        current = nullptr;
    }
    delete notifier;
}

/* Called from any thread with the target thread's notifier; the eventfd's
 * counter keeps an alert given before the thread waits. */
void alertNotifier(ClientData clientData)
{
    ThreadNotifier *notifier = static_cast<ThreadNotifier *>(clientData);
    if (notifier == nullptr) {
        return;
    }
    uint64_t one = 1;
    /* EAGAIN only when the counter is full: the thread is woken anyway. */
    while (write(notifier->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

/* The waiting is bounded by the time Tcl_WaitForEvent gets; no interval
 * timer exists to set (as in Tcl's threaded notifier). */
void setTimer(const Tcl_Time *)
{
}

/* Tcl's notifier starts its helper thread here; this one has none. */
void serviceModeHook(int)
{
}

void createFileHandler(int fd, int mask, Tcl_FileProc *proc, ClientData clientData)
{
    if (fd < 0) {
        return;
    }
    ThreadNotifier *notifier = threadNotifier();
    FileHandler *&slot = slotOf(notifier, fd);
    if (slot == nullptr) {
        /* A new handler starts with nothing ready, even when an event of an
         * earlier handler of this descriptor is still queued. */
        slot = reinterpret_cast<FileHandler *>(ckalloc(sizeof(FileHandler)));
        *slot = FileHandler{fd, 0, 0, nullptr, nullptr, FileHandler::Watch::NONE};
    }
    FileHandler *handler = slot;
    handler->proc = proc;
    handler->clientData = clientData;
    bool changed = handler->mask != mask || handler->watch == FileHandler::Watch::NONE;
    handler->mask = mask;
    if (changed) {
        applyWatch(notifier, handler);
    }
}

void deleteFileHandler(int fd)
{
    ThreadNotifier *notifier = ownNotifier();
    FileHandler *handler = notifier != nullptr ? notifier->find(fd) : nullptr;
    if (handler == nullptr) {
        return;
    }
    if (handler->watch == FileHandler::Watch::EPOLL) {
        /* Fails harmlessly when the descriptor was closed first. */
        epoll_ctl(notifier->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    } else if (handler->watch == FileHandler::Watch::ALWAYS) {
        removeAlwaysReady(notifier, fd);
    }
    notifier->handlers[fd] = nullptr;
    ckfree(reinterpret_cast<char *>(handler));
}

/* Runs the handler of a ready descriptor with what is ready and still
 * wanted. The handler may have been deleted (nothing to do) or replaced
 * (its new mask counts) since the event was queued. */
int fileHandlerEventProc(Tcl_Event *event, int flags)
{
    if (!(flags & TCL_FILE_EVENTS)) {
        return 0;
    }
    int fd = reinterpret_cast<FileHandlerEvent *>(event)->fd;
    ThreadNotifier *notifier = current;
    FileHandler *handler = notifier != nullptr ? notifier->find(fd) : nullptr;
    if (handler == nullptr) {
        return 1;
    }
    int mask = handler->readyMask & handler->mask;
    handler->readyMask = 0;
    if (mask != 0) {
        /* The handler may delete itself or others: nothing of it is used
         * after the call. */
        handler->proc(handler->clientData, mask);
    }
    return 1;
}

/* Marks the handler ready and queues its event, unless one is queued
 * already (its ready mask is then nonzero and only grows). */
void markReady(FileHandler *handler, int mask)
{
    if (mask == 0) {
        return;
    }
    if (handler->readyMask == 0) {
        FileHandlerEvent *event = reinterpret_cast<FileHandlerEvent *>(ckalloc(sizeof(FileHandlerEvent)));
        event->header.proc = fileHandlerEventProc;
        event->header.nextPtr = nullptr;
        event->fd = handler->fd;
        Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
    }
    handler->readyMask = mask;
}

/* Milliseconds for epoll_wait: -1 blocks, partial milliseconds round up so
 * a timer is never woken for too early. */
int timeoutMilliseconds(const Tcl_Time *timePtr)
{
    if (timePtr == nullptr) {
        return -1;
    }
    if (timePtr->sec < 0 || (timePtr->sec == 0 && timePtr->usec <= 0)) {
        return 0;
    }
    long long ms = (long long)timePtr->sec * 1000 + (timePtr->usec + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : int(ms);
}

/* One epoll event: the wake-up descriptor is drained; a descriptor's
 * handler is marked ready. */
void takeEvent(ThreadNotifier *notifier, const struct epoll_event &event)
{
    int fd = event.data.fd;
    if (fd == WAKE_KEY) {
        uint64_t count;
        while (read(notifier->wakeFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
        return;
    }
    FileHandler *handler = notifier->find(fd);
    if (handler == nullptr) {
        return;
    }
    int mask = readyMaskOf(event.events, handler->mask);
    if (mask == 0 && (event.events & (EPOLLHUP | EPOLLERR))) {
        /* A hang-up the handler does not want (only exceptions asked):
         * epoll reports it on every wait, select() never would. Out of the
         * set until the handler changes. */
        epoll_ctl(notifier->epollFd, EPOLL_CTL_DEL, fd, nullptr);
        handler->watch = FileHandler::Watch::NONE;
        return;
    }
    markReady(handler, mask);
}

/* Waits until a descriptor is ready, another thread alerts this one or
 * the time passes (null: no limit; zero: only a look). Queues an event per
 * ready handler; 0, or -1 when the notifier cannot wait at all. */
int waitForEvent(const Tcl_Time *timePtr)
{
    ThreadNotifier *notifier = threadNotifier();
    int timeout = notifier->alwaysCount == 0 ? timeoutMilliseconds(timePtr) : 0;
    struct epoll_event events[EVENTS_PER_WAIT];
    int count = epoll_wait(notifier->epollFd, events, EVENTS_PER_WAIT, timeout);
    if (count < 0) {
        /* A signal: back to Tcl, which looks at its queue and waits again. */
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < count; i++) {
        takeEvent(notifier, events[i]);
    }
    for (size_t i = 0; i < notifier->alwaysCount; i++) {
        FileHandler *handler = notifier->find(notifier->alwaysReady[i]);
        VORN_ASSERT(handler != nullptr);
        markReady(handler, handler->mask & (TCL_READABLE | TCL_WRITABLE));
    }
    return 0;
}

/* In the child of fork() only the forking thread lives on. */
void atForkChild()
{
    forkGeneration++;
}

void install()
{
    const char *choice = getenv("VORN_NOTIFIER");
    if (choice != nullptr && strcmp(choice, "select") == 0) {
        return;
    }
    static Tcl_NotifierProcs procs = {setTimer,     waitForEvent,     createFileHandler, deleteFileHandler,
                                      initNotifier, finalizeNotifier, alertNotifier,     serviceModeHook};
    Tcl_SetNotifier(&procs);
    pthread_atfork(nullptr, nullptr, atForkChild);
}

} // namespace

void VornP_installNotifier(void)
{
    static JovsalOnce once = JOVSAL_ONCE_INIT;
    Jovsal_runOnce(&once, [] { return install(), 0; });
}
