/*
 * js_platform.cpp -- the JavaScript layer's Linux layer: thread stack sizes
 * from pthread and getrlimit, file reads with open/read, and writes to
 * descriptor 1. Retries (EINTR, short reads and writes) are kept here.
 */
#include "../jovscript_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

size_t JsPlatform_threadStackSize(void)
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

int JsPlatform_readFile(const char *path, std::string &out)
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

void JsPlatform_writeStdout(const char *bytes, size_t length)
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

void JsPlatform_exitNow(int status)
{
    fflush(nullptr);
    _exit(status);
}
