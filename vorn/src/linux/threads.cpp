/*
 * threads.cpp -- how many threads the process runs, told by /proc. The
 * exit path asks it before finalising Tcl, which must not run while other
 * threads may still be inside Tcl.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../engine_platform.h"

int VornP_threadCount(void)
{
    /* Every exit asks: procfs gives the task directory two links more than
     * the process has threads, one system call (listing /proc/self/task cost
     * a 32 KiB directory buffer from the heap and a read per thread). */
    struct stat tasks;
    if (stat("/proc/self/task", &tasks) == 0 && tasks.st_nlink >= 3) {
        return int(tasks.st_nlink - 2);
    }
    /* Otherwise the 20th field of /proc/self/stat, read into a buffer on the
     * stack. The fields before it are the process name in parentheses (which
     * may itself hold ")" or spaces: the last ")" ends it) and seventeen
     * numbers. */
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[1024];
    size_t length = 0;
    while (length < sizeof text - 1) {
        ssize_t n = read(fd, text + length, sizeof text - 1 - length);
        if (n <= 0) {
            break;
        }
        length += size_t(n);
    }
    close(fd);
    text[length] = '\0';
    const char *p = strrchr(text, ')');
    if (p == nullptr) {
        return -1;
    }
    p++;
    /* Fields 3 to 19 go by, then the count. */
    for (int field = 3; field < 20; field++) {
        p = strchr(p + 1, ' ');
        if (p == nullptr) {
            return -1;
        }
    }
    char *end = nullptr;
    long count = strtol(p + 1, &end, 10);
    if (end == p + 1 || count < 1) {
        return -1;
    }
    return int(count);
}
