/*
 * io_linux.cpp -- the Linux side of the clocks and the terminal:
 * clock_gettime, nanosleep, the tracer check and its breakpoint trap,
 * termios raw mode (restored at exit and on fatal signals), poll, TIOCGWINSZ
 * and SIGWINCH. The portable callers are jtime.cpp, term.cpp and log.cpp.
 */
#include "io_platform.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static_assert(sizeof(((JovsalPTermState *)nullptr)->opaque) >= sizeof(struct termios),
              "terminal state storage too small");

void JovsalP_monotonicCounter(uint64_t *counter, uint64_t *frequency)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    *counter = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
    *frequency = 1000000000u;
}

void JovsalP_wallClock(int64_t *seconds, int64_t *nanoseconds)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    *seconds = (int64_t)now.tv_sec;
    *nanoseconds = (int64_t)now.tv_nsec;
}

void JovsalP_sleepms(int64_t milliseconds)
{
    struct timespec request;
    request.tv_sec = (time_t)(milliseconds / 1000);
    request.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

int JovsalP_debuggerAttached(void)
{
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    const char *tracer = strstr(text, "TracerPid:");
    return tracer != nullptr && atoi(tracer + 10) != 0 ? 1 : 0;
}

void JovsalP_debugBreak(void)
{
    raise(SIGTRAP);
}

/* ---- raw mode and its safety net ---- */

namespace {

/* The one descriptor in raw mode and its saved settings, kept where signal
 * handlers and the exit handler can reach them without locks. */
volatile sig_atomic_t rawActive = 0;
int rawFd = -1;
struct termios rawSaved;

const int fatalSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS };

void restoreRaw()
{
    if (rawActive) {
        tcsetattr(rawFd, TCSANOW, &rawSaved);
        rawActive = 0;
    }
}

/* Puts the terminal back and lets the signal do what it would have done. */
void onFatalSignal(int sig)
{
    int saved = errno;
    restoreRaw();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved;
}

std::atomic<int> safetyNetArmed{0};

/* Arms the exit handler and the signal handlers once; a signal that the
 * program handles itself keeps its handler. */
void armSafetyNet()
{
    if (safetyNetArmed.exchange(1) != 0) {
        return;
    }
    atexit(restoreRaw);
    for (int sig : fatalSignals) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            !(current.sa_flags & SA_SIGINFO)) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = onFatalSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            sigaction(sig, &action, nullptr);
        }
    }
}

std::atomic<int> resizeCount{0};
int resizeSeen = 0;
std::atomic<int> resizeWatched{0};
void (*previousWinch)(int) = nullptr;

void onWinch(int sig)
{
    resizeCount.fetch_add(1, std::memory_order_relaxed);
    if (previousWinch != nullptr && previousWinch != SIG_DFL && previousWinch != SIG_IGN) {
        previousWinch(sig);
    }
}

} // namespace

int JovsalP_termSetRaw(int fd, JovsalPTermState *state)
{
    struct termios saved;
    if (fd < 0 || state == nullptr || tcgetattr(fd, &saved) != 0) {
        return -1;
    }
    struct termios raw = saved;
    raw.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    memcpy(state->opaque, &saved, sizeof saved);
    state->saved = 1;
    rawFd = fd;
    rawSaved = saved;
    rawActive = 1;
    armSafetyNet();
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
        rawActive = 0;
        state->saved = 0;
        return -1;
    }
    return 0;
}

int JovsalP_termRestore(int fd, JovsalPTermState *state)
{
    if (state == nullptr || !state->saved) {
        return 0;
    }
    struct termios saved;
    memcpy(&saved, state->opaque, sizeof saved);
    state->saved = 0;
    if (fd == rawFd) {
        rawActive = 0;
    }
    return fd >= 0 && tcsetattr(fd, TCSANOW, &saved) == 0 ? 0 : -1;
}

int JovsalP_termSize(int fd, int32_t *width, int32_t *height)
{
    struct winsize size;
    if (fd < 0 || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return -1;
    }
    *width = size.ws_col;
    *height = size.ws_row;
    return 0;
}

int JovsalP_termPoll(int fd, int32_t milliseconds)
{
    struct pollfd entry;
    entry.fd = fd;
    entry.events = POLLIN;
    entry.revents = 0;
    int n = poll(&entry, 1, milliseconds < 0 ? -1 : milliseconds);
    if (n < 0) {
        return -1;
    }
    return n > 0 ? 1 : 0;
}

void JovsalP_termWatchResize(void)
{
    if (resizeWatched.exchange(1) != 0) {
        return;
    }
    struct sigaction action;
    struct sigaction previous;
    memset(&action, 0, sizeof action);
    action.sa_handler = onWinch;
    sigemptyset(&action.sa_mask);
    /* No SA_RESTART: a resize must wake a reader waiting in poll. */
    action.sa_flags = 0;
    if (sigaction(SIGWINCH, &action, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO)) {
        previousWinch = previous.sa_handler;
    }
}

int JovsalP_termResized(void)
{
    int now = resizeCount.load(std::memory_order_relaxed);
    if (now != resizeSeen) {
        resizeSeen = now;
        return 1;
    }
    return 0;
}
