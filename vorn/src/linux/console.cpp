/*
 * console.cpp -- the Linux side of the engine's console questions: whether
 * standard input, output or error can be used, raw writes to standard
 * error, and the immediate end of the process.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "../engineplatform.h"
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
    return (usable(STDIN_FILENO) || usable(STDOUT_FILENO)) ? 1 : 0;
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
