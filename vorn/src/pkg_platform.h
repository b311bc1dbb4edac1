/*
 * pkg_platform.h -- what the engine's packages ask of the operating system:
 * process ids, loading a shared library, the remote-session test. The Linux
 * answers live in src/linux/; nothing else in the packages calls the system
 * directly.
 */
#ifndef VORN_PKG_PLATFORM_H
#define VORN_PKG_PLATFORM_H

#include <stddef.h>

/* The real and effective user and group ids of the process. */
long VornP_getUid(void);
long VornP_getEuid(void);
long VornP_getGid(void);
long VornP_getEgid(void);

/* Opens a shared library (kept open for the life of the process) and finds a
 * symbol in it. Null on failure, with the system's reason in *reason (a
 * static text, valid until the next call on this thread). */
void *VornP_loadSymbol(const char *library, const char *symbol, const char **reason);

/* Opens the shared library at path (kept open for the life of the process)
 * with its own symbols private to it. Null on failure, with the system's
 * reason in *reason (valid until the next call on this thread). */
void *VornP_openLibrary(const char *path, const char **reason);

/* Opens a shared library from its bytes (a copy held in memory, never
 * written to disk; name labels it for the system). Null on failure, with
 * the reason in *reason (valid until the next call on this thread). */
void *VornP_openLibraryImage(const char *name, const void *bytes, size_t length, const char **reason);

/* The address of symbol in a library opened above, or null with the reason
 * in *reason. */
void *VornP_librarySymbol(void *library, const char *symbol, const char **reason);

/* 1 when the process runs in a remote session (an SSH or XRDP login, or an X
 * display on another host), else 0. */
int VornP_isRemoteSession(void);

#endif /* VORN_PKG_PLATFORM_H */
