/*
 * engine_platform.h -- what the engine's start-up asks of the operating
 * system besides the control endpoint and the console test (declared in
 * vorn/engine.h): the start-up heap made resident, raw writes to standard
 * error, whether it reaches anyone, the immediate end of the process, and
 * the stop, interrupt and hang-up questions of the line console's
 * terminal, libcrypto's file and the file mode test of start-up. The Linux
 * answers live in src/linux/.
 */
#ifndef VORN_ENGINE_PLATFORM_H
#define VORN_ENGINE_PLATFORM_H

#include <stddef.h>

/* Makes the heap that every start-up uses resident in one request to the
 * kernel instead of a page fault per page; the memory stays free for the
 * allocator. Called first thing in main. */
void VornP_fillStartupHeap(void);

/* Writes the bytes to standard error without buffering; what cannot be
 * written is dropped. */
void VornP_writeError(const char *text, size_t length);

/* Ends the process at once with the status, running no exit handler. */
[[noreturn]] void VornP_terminate(int status);

/* 1 when standard input is a terminal, else 0. */
int VornP_stdinIsTerminal(void);

/* 1 when standard error can carry a message to someone: open and a
 * terminal, a pipe, a socket or a regular file (not closed, not /dev/null). */
int VornP_stderrIsUsable(void);

/* ---- the line console's terminal (standard input) ---- */

/* While the watch is on, a stop signal (SIGTSTP: Ctrl-Z, kill -TSTP) first
 * puts the terminal back to the settings it had when the watch began, then
 * stops; once continued it sets again the settings it found and calls the
 * hook. A continue after SIGSTOP (which cannot be caught) calls the hook
 * only. The hook runs in signal context: it may only mark work for later. */
void VornP_watchStop(void (*onContinue)(void));
void VornP_unwatchStop(void);

/* Stops the process as Ctrl-Z on a terminal in normal mode would; returns
 * once the process is continued. */
void VornP_stopSelf(void);

/* Sends the process SIGINT as Ctrl-C on a terminal in normal mode would
 * (with its usual status, unless a handler takes it). */
void VornP_interruptSelf(void);

/* 1 when standard input has hung up or is no longer valid. */
int VornP_stdinHungUp(void);

/* The number of threads the process runs now (1 when only the caller), or
 * -1 when it cannot be told. */
int VornP_threadCount(void);

/* Opens the system's libcrypto (the major version the engine is built
 * against) through jovsal's loader, on the first call that needs it. The
 * library stays loaded for the life of the process; it is local so that its
 * symbols do not take part in the resolution of libraries opened later.
 * The handle, or null with the reason in *reason (when not null). */
void *VornP_openCrypto(const char **reason);

/* Installs the engine's event notifier (Tcl_SetNotifier) unless the
 * environment variable VORN_NOTIFIER is "select", which keeps Tcl's own.
 * Must run before Tcl's first use of the notifier (Tcl_FindExecutable, the
 * first interpreter); later calls do nothing. */
void VornP_installNotifier(void);

/* True when a mode from Tcl_GetModeFromStat names a directory. */
bool VornP_isDirectoryMode(unsigned mode);

/* ---- plain files read from worker threads (the kit packer) ---- */

/* Opens the file for reading (not inherited by child processes): its
 * descriptor, or -1 with errno set. */
int VornP_openForReading(const char *path);

/* Reads up to length bytes at offset into buffer, retrying when a signal
 * interrupts the read: the count read (0 at the end of the file), or -1
 * with errno set. */
long long VornP_readAt(int fd, void *buffer, size_t length, long long offset);

/* Closes a descriptor VornP_openForReading returned. */
void VornP_closeFile(int fd);

#endif /* VORN_ENGINE_PLATFORM_H */
