/*
 * runtime_standin.h -- the process runtime as the engine uses it: the
 * framework's JovRuntime when the framework has it, else a small private
 * stand-in with the same names (arguments, executable path, console flag)
 * that goes away once the framework's runtime is built in.
 */
#ifndef VORN_RUNTIME_STANDIN_H
#define VORN_RUNTIME_STANDIN_H

#if __has_include("jovsal/runtime.h")
#include "jovsal/runtime.h"
#else
#define VORN_RUNTIME_STANDIN 1

extern "C" {
typedef struct JovRuntime JovRuntime;

/* An empty runtime with one reference, or null. */
JovRuntime *JovRuntime_create(void);
/* The process's default runtime (borrowed), its arguments replaced by
 * copies of main's and its executable read from /proc/self/exe. */
JovRuntime *JovRuntime_setDefaultPosix(int argc, char **argv);
JovRuntime *JovRuntime_retain(JovRuntime *runtime);
void JovRuntime_release(JovRuntime *runtime);
int JovRuntime_setArguments(JovRuntime *runtime, int argc, char **argv);
int JovRuntime_getArgumentsCount(JovRuntime *runtime);
char **JovRuntime_getArguments(JovRuntime *runtime);
int JovRuntime_setExecutable(JovRuntime *runtime, const char *path);
const char *JovRuntime_getExecutable(JovRuntime *runtime);
int JovRuntime_isLocalized(JovRuntime *runtime);
}
#endif

#endif /* VORN_RUNTIME_STANDIN_H */
