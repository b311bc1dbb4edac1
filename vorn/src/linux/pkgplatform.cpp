/*
 * pkgplatform.cpp -- the Linux answers to the packages' system questions:
 * process ids, dlopen/dlsym (also of a library held in memory, through a
 * memory file), the remote-session test.
 */
#include "../pkg_platform.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

long VornP_getUid(void) { return (long)getuid(); }
long VornP_getEuid(void) { return (long)geteuid(); }
long VornP_getGid(void) { return (long)getgid(); }
long VornP_getEgid(void) { return (long)getegid(); }

void *VornP_loadSymbol(const char *library, const char *symbol, const char **reason)
{
    /* RTLD_LOCAL: the library's own symbols stay private to it; it reaches
     * Tcl through the stubs table of the interpreter it is loaded into. */
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *reason = dlerror();
        return nullptr;
    }
    dlerror();
    void *address = dlsym(handle, symbol);
    if (!address) {
        const char *error = dlerror();
        *reason = error ? error : "symbol not found";
        return nullptr;
    }
    return address;
}

void *VornP_openLibrary(const char *path, const char **reason)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *reason = dlerror();
    }
    return handle;
}

namespace {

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

/* The same through a private temporary file, removed once loaded: for a
 * system without memory files or without /proc. */
void *openThroughTemporaryFile(const void *bytes, size_t length, const char **reason)
{
    const char *directory = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/vorn-module-XXXXXX",
             directory != nullptr && *directory != '\0' ? directory : "/tmp");
    int fd = mkstemp(path);
    if (fd < 0) {
        *reason = strerror(errno);
        return nullptr;
    }
    void *handle = nullptr;
    if (!writeAll(fd, bytes, length)) {
        *reason = strerror(errno);
    } else {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            *reason = dlerror();
        }
    }
    close(fd);
    unlink(path);
    return handle;
}

} // namespace

void *VornP_openLibraryImage(const char *name, const void *bytes, size_t length, const char **reason)
{
    /* The bytes go into an anonymous memory file that the dynamic loader
     * opens by its /proc name; the file goes away with its last mapping. */
    int fd = memfd_create(name, MFD_CLOEXEC);
    char path[64];
    if (fd >= 0) {
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (fd < 0 || access(path, R_OK) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return openThroughTemporaryFile(bytes, length, reason);
    }
    if (!writeAll(fd, bytes, length)) {
        *reason = strerror(errno);
        close(fd);
        return nullptr;
    }
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *reason = dlerror();
    }
    close(fd);
    return handle;
}

void *VornP_librarySymbol(void *library, const char *symbol, const char **reason)
{
    dlerror();
    void *address = dlsym(library, symbol);
    if (!address) {
        const char *error = dlerror();
        *reason = error ? error : "symbol not found";
    }
    return address;
}

namespace {
bool isSet(const char *name)
{
    const char *value = getenv(name);
    return value != nullptr && *value != '\0';
}
} // namespace

int VornP_isRemoteSession(void)
{
    if (isSet("SSH_CONNECTION") || isSet("SSH_CLIENT") || isSet("XRDP_SESSION")) {
        return 1;
    }
    /* An X display "host:n" names another machine; ":n" and "unix:n" are
     * local, as is a path to a socket. */
    const char *display = getenv("DISPLAY");
    if (display && *display && display[0] != '/') {
        const char *colon = strrchr(display, ':');
        size_t hostLength = colon ? (size_t)(colon - display) : strlen(display);
        if (hostLength > 0 && !(hostLength == 4 && strncmp(display, "unix", 4) == 0)) {
            return 1;
        }
    }
    return 0;
}
