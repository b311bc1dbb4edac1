/*
 * pkg_platform.h -- what the engine's packages ask of the operating system:
 * process ids, loading a shared library, the remote-session test. The Linux
 * answers live in src/linux/; nothing else in the packages calls the system
 * directly.
 */
#ifndef VORN_PKG_PLATFORM_H
#define VORN_PKG_PLATFORM_H

/* The real and effective user and group ids of the process. */
long VornP_getUid(void);
long VornP_getEuid(void);
long VornP_getGid(void);
long VornP_getEgid(void);

/* Opens a shared library (kept open for the life of the process) and finds a
 * symbol in it. Null on failure, with the system's reason in *reason (a
 * static text, valid until the next call on this thread). */
void *VornP_loadSymbol(const char *library, const char *symbol, const char **reason);

/* 1 when the process runs in a remote session (an SSH or XRDP login, or an X
 * display on another host), else 0. */
int VornP_isRemoteSession(void);

#endif /* VORN_PKG_PLATFORM_H */
