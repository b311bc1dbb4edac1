/*
 * pkgplatform.cpp -- the Linux answers to the packages' system questions:
 * process ids, libraries and their symbols (also a library held in memory)
 * through jovsal's loader, the remote-session test.
 */
#include "../pkg_platform.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "jovsal/stub.h"

long VornP_getUid(void) { return (long)getuid(); }
long VornP_getEuid(void) { return (long)geteuid(); }
long VornP_getGid(void) { return (long)getgid(); }
long VornP_getEgid(void) { return (long)getegid(); }

void *VornP_loadSymbol(const char *library, const char *symbol, const char **reason)
{
    /* Local binding: the library's own symbols stay private to it; it
     * reaches Tcl through the stubs table of the interpreter it is loaded
     * into. */
    void *handle = JovStub_openLibraryWith(library, 0, reason);
    return handle != nullptr ? JovStub_findSymbol(handle, symbol, reason) : nullptr;
}

void *VornP_openLibrary(const char *path, const char **reason)
{
    return JovStub_openLibraryWith(path, 0, reason);
}

void *VornP_openLibraryImage(const char *name, const void *bytes, size_t length, const char **reason)
{
    return JovStub_openLibraryImage(name, bytes, length, reason);
}

void *VornP_librarySymbol(void *library, const char *symbol, const char **reason)
{
    return JovStub_findSymbol(library, symbol, reason);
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
