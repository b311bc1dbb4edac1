/*
 * console.cpp -- the Linux side of the engine's console questions: whether
 * standard input, output or error can be used, raw writes to standard
 * error, the immediate end of the process, and the stop (Ctrl-Z) handling
 * that keeps the terminal usable around the line console.
 */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "../engine_platform.h"
#include "vorn/engine.h"

namespace {

/* A descriptor is usable when it is open and is a terminal, a pipe, a
 * socket or a regular file; /dev/null and other devices are not. */
bool usable(int fd)
{
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return false;
    }
    if (S_ISCHR(info.st_mode)) {
        return isatty(fd) == 1;
    }
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISREG(info.st_mode);
}

} // namespace

int vornHasConsole(void)
{
    /* Asked by the main loop and again by application init while the
     * engine starts, before any script can change the standard channels:
     * the first answer is kept (up to two system calls a stream). */
    static const int answer = (usable(STDIN_FILENO) || usable(STDOUT_FILENO)) ? 1 : 0;
    return answer;
}

void VornP_writeError(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= size_t(written);
    }
}

void VornP_terminate(int status)
{
    _exit(status);
}

int VornP_stdinIsTerminal(void)
{
    return isatty(STDIN_FILENO) == 1 ? 1 : 0;
}

int VornP_stderrIsUsable(void)
{
    return usable(STDERR_FILENO) ? 1 : 0;
}

/* ---- stop and continue around the line console ---- */

namespace {

struct termios watchSettings; /* the terminal when the watch began */
volatile sig_atomic_t watchHave = 0;
volatile sig_atomic_t inStopHandler = 0;
void (*volatile continueHook)(void) = nullptr;
struct sigaction previousStop;
struct sigaction previousContinue;

/* A continue after a stop the handler below never saw (SIGSTOP): the hook
 * sets the terminal up again. */
void onContinueSignal(int)
{
    int saved = errno;
    void (*hook)(void) = continueHook;
    if (!inStopHandler && hook != nullptr) {
        hook();
    }
    errno = saved;
}

void onStop(int)
{
    int saved = errno;
    struct termios now;
    bool have = tcgetattr(STDIN_FILENO, &now) == 0;
    if (watchHave) {
        tcsetattr(STDIN_FILENO, TCSANOW, &watchSettings);
    }
    /* Stop with the default action, right here; the process resumes after
     * raise once continued. */
    signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    inStopHandler = 1;
    raise(SIGTSTP);
    inStopHandler = 0;
    sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
    if (have) {
        tcsetattr(STDIN_FILENO, TCSANOW, &now);
    }
    void (*hook)(void) = continueHook;
    if (hook != nullptr) {
        hook();
    }
    errno = saved;
}

} // namespace

void VornP_watchStop(void (*onContinue)(void))
{
    watchHave = tcgetattr(STDIN_FILENO, &watchSettings) == 0 ? 1 : 0;
    continueHook = onContinue;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, &previousStop);
    action.sa_handler = onContinueSignal;
    sigaction(SIGCONT, &action, &previousContinue);
}

void VornP_unwatchStop(void)
{
    sigaction(SIGTSTP, &previousStop, nullptr);
    sigaction(SIGCONT, &previousContinue, nullptr);
    continueHook = nullptr;
    watchHave = 0;
}

void VornP_stopSelf(void)
{
    raise(SIGTSTP);
}

void VornP_interruptSelf(void)
{
    raise(SIGINT);
}

int VornP_stdinHungUp(void)
{
    struct pollfd entry;
    entry.fd = STDIN_FILENO;
    entry.events = POLLIN;
    entry.revents = 0;
    if (poll(&entry, 1, 0) < 0) {
        return 0;
    }
    return (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? 1 : 0;
}
