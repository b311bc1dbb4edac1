/*
 * engineplatform.h -- what the engine's start-up asks of the operating
 * system besides the control endpoint and the console test (declared in
 * vorn/engine.h): raw writes to standard error and the immediate end of the
 * process. The Linux answers live in src/linux/.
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

/* The number of threads the process runs now (1 when only the caller), or
 * -1 when it cannot be told. */
int VornP_threadCount(void);

#endif /* VORN_ENGINEPLATFORM_H */
