/*
 * runtime_linux.cpp -- what the process runtime learns from Linux: the
 * executable from /proc/self/exe, the command line from /proc/self/cmdline
 * and the console flag from the kind of the standard streams. There is no
 * executable-type header to read on Linux; the streams decide.
 */
#include "runtime_platform.h"

#include "jovsal/mem.h"
#include "jovsal/text.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

char *JovsalP_executablePath(void)
{
    /* readlink does not say how long the target is: grow until it fits. */
    size_t size = 256;
    for (int tries = 0; tries < 8; ++tries, size *= 2) {
        char *buffer = static_cast<char *>(JovMem_malloc(size));
        if (buffer == nullptr) {
            return nullptr;
        }
        ssize_t n = readlink("/proc/self/exe", buffer, size);
        if (n <= 0) {
            JovMem_free(buffer);
            return nullptr;
        }
        if (static_cast<size_t>(n) < size) {
            buffer[n] = '\0';
            return buffer;
        }
        JovMem_free(buffer);
    }
    return nullptr;
}

void JovsalP_freeArguments(char **arguments, int count)
{
    if (arguments == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        JovMem_free(arguments[i]);
    }
    JovMem_free(arguments);
}

namespace {

/* The whole of a /proc file, which reports no size; a JovMem block the
 * caller frees, or null. */
char *readProcFile(const char *path, size_t *length)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    size_t size = 4096, used = 0;
    char *buffer = static_cast<char *>(JovMem_malloc(size));
    while (buffer != nullptr) {
        if (used == size) {
            char *grown = static_cast<char *>(JovMem_realloc(buffer, size * 2));
            if (grown == nullptr) {
                JovMem_free(buffer);
                buffer = nullptr;
                break;
            }
            buffer = grown;
            size *= 2;
        }
        ssize_t n = read(fd, buffer + used, size - used);
        if (n < 0) {
            JovMem_free(buffer);
            buffer = nullptr;
        } else if (n == 0) {
            break;
        } else {
            used += static_cast<size_t>(n);
        }
    }
    close(fd);
    *length = used;
    return buffer;
}

/* 1 when the descriptor is open and leads somewhere a console program can
 * talk to. */
int usableStream(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return 0;
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISREG(st.st_mode)) {
        return 1;
    }
    return S_ISCHR(st.st_mode) && isatty(fd) ? 1 : 0;
}

} // namespace

char **JovsalP_commandLine(int *count)
{
    *count = 0;
    size_t length = 0;
    char *text = readProcFile("/proc/self/cmdline", &length);
    if (text == nullptr) {
        return nullptr;
    }
    /* Every argument ends in a NUL, the empty ones included. */
    int n = 0;
    for (size_t i = 0; i < length; ++i) {
        n += text[i] == '\0';
    }
    if (length > 0 && text[length - 1] != '\0') {
        n++; /* a process that rewrote its arguments may drop the last NUL */
    }
    char **arguments = static_cast<char **>(JovMem_calloc(static_cast<size_t>(n) + 1, sizeof(char *)));
    if (arguments == nullptr) {
        JovMem_free(text);
        return nullptr;
    }
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        size_t end = start;
        while (end < length && text[end] != '\0') {
            end++;
        }
        arguments[i] = JovMem_strndup(text + start, end - start);
        if (arguments[i] == nullptr) {
            JovsalP_freeArguments(arguments, i);
            JovMem_free(text);
            return nullptr;
        }
        start = end + 1;
    }
    JovMem_free(text);
    *count = n;
    return arguments;
}

unsigned JovsalP_programType(void)
{
    return usableStream(STDIN_FILENO) || usableStream(STDOUT_FILENO) ? 1u : 0u;
}
