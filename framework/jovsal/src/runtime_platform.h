/*
 * runtime_platform.h -- the calls by which the process runtime reaches the
 * platform layer (src/linux/runtime_linux.cpp): the executable's path, the
 * process's own command line and whether it has a usable console. Private
 * to the library.
 */
#ifndef JOVSAL_RUNTIME_PLATFORM_H
#define JOVSAL_RUNTIME_PLATFORM_H

#include <stddef.h>

/* The executable's absolute path as a JovMem block the caller frees, or
 * null when the system does not say. */
char *JovsalP_executablePath(void);

/* The process's command line as a JovMem vector of JovMem strings with a
 * null after the last (free with JovsalP_freeArguments); *count gets
 * the number of strings. Null (count 0) when it cannot be read. */
char **JovsalP_commandLine(int *count);
void JovsalP_freeArguments(char **arguments, int count);

/* The program-type flags: 1 (console) when standard input or standard
 * output is a terminal, pipe, socket or regular file; 0 when both are
 * closed or lead nowhere (/dev/null and other devices), as for a program
 * started from a desktop launcher. */
unsigned JovsalP_programType(void);

#endif
