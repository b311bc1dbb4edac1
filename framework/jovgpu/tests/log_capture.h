/*
 * log_capture.h -- for tests that read log lines: standard error goes to a
 * temporary file for the whole program, and tests read what was written
 * since a mark.
 */
#ifndef JOVGPU_TESTS_LOG_CAPTURE_H
#define JOVGPU_TESTS_LOG_CAPTURE_H

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <unistd.h>

struct RedirectStderr {
    std::string path;

    explicit RedirectStderr(const char *pattern) : path(pattern)
    {
        int fd = mkstemp(path.data());
        dup2(fd, 2);
        close(fd);
        current() = this;
    }
    ~RedirectStderr() { unlink(path.c_str()); }
    static RedirectStderr *&current()
    {
        static RedirectStderr *instance = nullptr;
        return instance;
    }
};

inline std::string captureAll()
{
    std::ifstream f(RedirectStderr::current()->path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline size_t captureMark()
{
    return captureAll().size();
}

inline std::string captureSince(size_t mark)
{
    std::string all = captureAll();
    return mark < all.size() ? all.substr(mark) : std::string();
}

#endif
