/*
 * js_platform.cpp -- the JavaScript layer's Linux layer: thread stack sizes
 * from pthread and getrlimit, file reads with open/read, writes to
 * descriptor 1, termios raw mode put back at exit, the exit hook that
 * learns the process's status (glibc's on_exit), the machine's memory and
 * the process's resident size, and the process-wide barrier of membarrier(2).
 * Retries (EINTR, short reads and writes) are kept here.
 */
#include "../jovscript_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <linux/membarrier.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <mutex>

size_t JovscriptP_threadStackSize(void)
{
    size_t size = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *address = nullptr;
        if (pthread_attr_getstack(&attr, &address, &size) != 0) {
            size = 0;
        }
        pthread_attr_destroy(&attr);
    }
    /* The main thread reports its current mapping; its limit is the rlimit. */
    if (getpid() == (pid_t)gettid()) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            size = (size_t)limit.rlim_cur;
        } else if (size == 0) {
            size = (size_t)8 << 20;
        }
    }
    return size;
}

int JovscriptP_readFile(const char *path, std::string &out)
{
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
    out.clear();
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0) {
            break;
        }
        out.append(chunk, (size_t)n);
    }
    close(fd);
    return 0;
}

void JovscriptP_writeStdout(const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = write(1, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes += n;
        length -= (size_t)n;
    }
}

namespace {

/* Terminal settings before the first ttySetRaw of each descriptor; put back
 * at exit (also on the quick exit below). */
std::mutex ttyMutex;
std::map<int, struct termios> savedTty;

void restoreTerminals()
{
    std::lock_guard<std::mutex> guard(ttyMutex);
    for (const auto &entry : savedTty) {
        tcsetattr(entry.first, TCSANOW, &entry.second);
    }
    savedTty.clear();
}

} // namespace

int JovscriptP_ttySetRaw(int fd)
{
    struct termios mode;
    if (tcgetattr(fd, &mode) != 0) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(ttyMutex);
        static bool registered = atexit(restoreTerminals) == 0;
        (void)registered;
        savedTty.emplace(fd, mode);
    }
    /* Raw input (no echo, no line editing, no CR/LF mapping, 8-bit bytes, one
     * byte at a time); output processing and the interrupt keys stay so
     * newlines still render and Ctrl-C still reaches the process. */
    mode.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    mode.c_oflag |= OPOST;
    mode.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | IEXTEN);
    mode.c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    mode.c_cflag |= CS8;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &mode) == 0 ? 0 : -1;
}

void JovscriptP_exitNow(int status)
{
    restoreTerminals();
    fflush(nullptr);
    _exit(status);
}

namespace {

void (*exitHandler)(int status) = nullptr;

void runExitHandler(int status, void *)
{
    exitHandler(status);
}

} // namespace

int JovscriptP_atExit(void (*handler)(int status))
{
    exitHandler = handler;
    return on_exit(runExitHandler, nullptr) == 0 ? 0 : -1;
}

size_t JovscriptP_physicalMemory(void)
{
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return (size_t)pages * (size_t)pageSize;
}

size_t JovscriptP_residentBytes(void)
{
    /* Opened once: each reading is then one pread. */
    static int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[128];
    ssize_t n;
    do {
        n = pread(fd, text, sizeof text - 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return 0;
    }
    text[n] = '\0';
    unsigned long size = 0;
    unsigned long resident = 0;
    if (sscanf(text, "%lu %lu", &size, &resident) != 2) {
        return 0;
    }
    long pageSize = sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? (size_t)resident * (size_t)pageSize : 0;
}

/* membarrier(2)'s private expedited command: an interrupt to each CPU that
 * runs a thread of the process, which orders that thread's memory accesses
 * as a full fence would. The process registers for it once. */
int JovscriptP_heavyBarrierInit(void)
{
    static const int status = [] {
        long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
        if (commands < 0 || !(commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) {
            return -1;
        }
        return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) == 0 ? 0 : -1;
    }();
    return status;
}

void JovscriptP_heavyBarrier(void)
{
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0);
}
