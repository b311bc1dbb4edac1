/*
 * stub_linux.cpp -- the run-time loader over dlopen and dlsym: the function
 * tables' library calls and the loader family with reasons, including a
 * library held in memory (through a memory file). Libraries load with
 * RTLD_NOW (a missing dependency fails at open, not at the first call) and
 * RTLD_LOCAL (their symbols do not leak into the global scope and clash with
 * the engine's own) unless the caller asks otherwise.
 */
#include "stub_platform.h"

#include "jovsal/stub.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>

namespace {

/* The reason of the calling thread's last failure: dlerror's text is only
 * good until the next dl call, so it is copied here. */
thread_local char reasonText[1024];

void setReason(const char **reason, const char *text)
{
    if (reason == nullptr) {
        return;
    }
    snprintf(reasonText, sizeof reasonText, "%s", text != nullptr ? text : "unknown failure");
    *reason = reasonText;
}

int dlFlags(int flags)
{
    int mode = (flags & JOVSTUB_LAZY) != 0 ? RTLD_LAZY : RTLD_NOW;
    mode |= (flags & JOVSTUB_GLOBAL) != 0 ? RTLD_GLOBAL : RTLD_LOCAL;
    if ((flags & JOVSTUB_NOLOAD) != 0) {
        mode |= RTLD_NOLOAD;
    }
    if ((flags & JOVSTUB_NODELETE) != 0) {
        mode |= RTLD_NODELETE;
    }
    return mode;
}

void *openPath(const char *path, int flags, const char **reason)
{
    void *handle = dlopen(path, dlFlags(flags));
    if (handle == nullptr) {
        const char *error = dlerror();
        if (error == nullptr && (flags & JOVSTUB_NOLOAD) != 0) {
            error = "not loaded in the process";
        }
        setReason(reason, error);
    }
    return handle;
}

bool writeAll(int fd, const void *bytes, size_t length)
{
    const char *next = static_cast<const char *>(bytes);
    size_t left = length;
    while (left > 0) {
        ssize_t written = write(fd, next, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        next += written;
        left -= size_t(written);
    }
    return true;
}

/* The image through a private temporary file, removed once loaded: for a
 * system without memory files or without /proc. */
void *openThroughTemporaryFile(const void *bytes, size_t length, int flags, const char **reason)
{
    const char *directory = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/vorn-module-XXXXXX",
             directory != nullptr && *directory != '\0' ? directory : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0) {
        setReason(reason, strerror(errno));
        return nullptr;
    }
    void *handle = nullptr;
    if (!writeAll(fd, bytes, length)) {
        setReason(reason, strerror(errno));
    } else {
        handle = openPath(path, flags, reason);
    }
    close(fd);
    unlink(path);
    return handle;
}

} // namespace

void *JovsalP_libraryOpen(const char *fileName)
{
    return openPath(fileName, 0, nullptr);
}

int JovsalP_libraryClose(void *handle)
{
    return dlclose(handle) == 0 ? 0 : -1;
}

void *JovsalP_librarySelf(void)
{
    static void *self;
    static std::once_flag once;
    std::call_once(once, [] { self = dlopen(nullptr, RTLD_NOW); });
    return self;
}

void *JovsalP_librarySymbol(void *handle, const char *name)
{
    return dlsym(handle, name);
}

void *JovsalP_libraryOpenWith(const char *fileName, int flags, const char **reason)
{
    return openPath(fileName, flags, reason);
}

void *JovsalP_libraryOpenImage(const char *name, const void *bytes, size_t length, int flags,
                               const char **reason)
{
    /* The bytes go into an anonymous memory file that the dynamic loader
     * opens by its /proc name; the file lives as long as the library. */
    int fd = memfd_create(name, MFD_CLOEXEC);
    char path[64];
    if (fd >= 0) {
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (fd < 0 || access(path, R_OK) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return openThroughTemporaryFile(bytes, length, flags, reason);
    }
    if (!writeAll(fd, bytes, length)) {
        setReason(reason, strerror(errno));
        close(fd);
        return nullptr;
    }
    void *handle = openPath(path, flags, reason);
    /* A loaded library keeps its memory file open: the loader knows the
     * library by its /proc name, and a later image given the same
     * descriptor number would otherwise be taken for this one. */
    if (handle == nullptr) {
        close(fd);
    }
    return handle;
}

void *JovsalP_libraryFind(void *handle, const char *name, const char **reason)
{
    dlerror();
    void *address = dlsym(handle, name);
    if (address == nullptr) {
        const char *error = dlerror();
        setReason(reason, error != nullptr ? error : "symbol not found");
    }
    return address;
}
