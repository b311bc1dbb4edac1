/*
 * engineplatform.h -- what the engine's start-up asks of the operating
 * system besides the control endpoint and the console test (declared in
 * vorn/engine.h): raw writes to standard error, whether it reaches anyone,
 * and the immediate end of the process. The Linux answers live in src/linux/.
 */
#ifndef VORN_ENGINEPLATFORM_H
#define VORN_ENGINEPLATFORM_H

#include <stddef.h>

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

#endif /* VORN_ENGINEPLATFORM_H */
