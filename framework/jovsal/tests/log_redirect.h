/*
 * log_redirect.h -- for the log tests: standard error sent to a temporary
 * file for the whole program, so the lines the log writes can be read back.
 */
#ifndef JOVSAL_TESTS_LOG_REDIRECT_H
#define JOVSAL_TESTS_LOG_REDIRECT_H

#include <stdlib.h>
#include <string>
#include <unistd.h>

/* Define one at namespace scope: it runs before main, so the log's first use
 * finds the file on descriptor 2 (the log keeps the descriptor it finds at
 * set-up). The pattern is a mkstemp template; the file goes at exit. */
struct RedirectStderr {
    std::string path;

    explicit RedirectStderr(const char *pattern) : path(pattern)
    {
        int fd = mkstemp(path.data());
        dup2(fd, 2);
        close(fd);
    }
    ~RedirectStderr() { unlink(path.c_str()); }
};

#endif
