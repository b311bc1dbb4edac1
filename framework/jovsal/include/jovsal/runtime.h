/*
 * runtime.h -- the description of the running process that the engine hands
 * down from its entry point: arguments in UTF-8, executable and container
 * paths, the console flag, string properties, platform data and a permission
 * callback. A process-wide default runtime is made on first request.
 *
 * Status results are 0 for success and -1 for failure.
 */
#ifndef JOVSAL_RUNTIME_H
#define JOVSAL_RUNTIME_H

#include "base.h"
#include "object.h"

JOVSAL_BEGIN_DECLS

typedef struct JovRuntime JovRuntime;

/* Releases the platform data when it is replaced or the runtime goes. */
typedef void (*JovRuntimeReleaseFunc)(JovRuntime *runtime, void *data);
/* Answers a permission query; the codes belong to whoever installs it. */
typedef int (*JovRuntimePermissionFunc)(JovRuntime *runtime, const char *name, int mode);
/* The main function run by JovRuntime_run. */
typedef int (*JovRuntimeMainFunc)(JovRuntime *runtime, void *data);

/* Kinds of runtime. */
enum {
    JOVRUNTIME_EMPTY = 0,     /* made by JovRuntime_create */
    JOVRUNTIME_PROCESS = 1,   /* filled from the process: the default runtime */
    JOVRUNTIME_LOCALIZED = 2
};

/* Program-type flags. */
enum {
    JOVRUNTIME_CONSOLE = 1,
    JOVRUNTIME_WINDOWED = 2
};

JOVSAL_CLASS_DECLARE(JovRuntime);

/* An empty runtime (kind 0) with one reference for the caller, or null. */
JOVSAL_API JovRuntime *JovRuntime_create(void);

/* The default runtime, made once per process from the executable's path
 * (/proc/self/exe), the process's command line and its standard streams; it
 * is released at process exit. Borrowed: the caller gets no reference. Null
 * only when it cannot be made. */
JOVSAL_API JovRuntime *JovRuntime_getDefault(void);
/* The default runtime; both arguments are ignored (it reads the process). */
JOVSAL_API JovRuntime *JovRuntime_setDefaultWindows(void *instance, const char *commandLine);
JOVSAL_API JovRuntime *JovRuntime_setDefaultWindowsA(void);
/* The default runtime, its arguments replaced by copies of main's. */
JOVSAL_API JovRuntime *JovRuntime_setDefaultPosix(int argc, char **argv);

/* Replaces the arguments by copies. A count of 0 or less clears them (0).
 * -1 for a null runtime, a null vector or a failed copy: nothing changes.
 * A null string in the vector is copied as an empty one. */
JOVSAL_API int JovRuntime_setArguments(JovRuntime *runtime, int argc, char **argv);
JOVSAL_API int JovRuntime_getArgumentsCount(JovRuntime *runtime);
/* The argument array (borrowed, argc entries, followed by a null). */
JOVSAL_API char **JovRuntime_getArguments(JovRuntime *runtime);
/* The argument at the index (borrowed), null when out of range. */
JOVSAL_API const char *JovRuntime_getArgument(JovRuntime *runtime, int index);

/* Store a copy of the path; a null or empty path clears it. 0, or -1 for a
 * null runtime or a failed copy. */
JOVSAL_API int JovRuntime_setExecutable(JovRuntime *runtime, const char *path);
JOVSAL_API int JovRuntime_setContainer(JovRuntime *runtime, const char *path);
/* The stored path (borrowed) or null. */
JOVSAL_API const char *JovRuntime_getExecutable(JovRuntime *runtime);
JOVSAL_API const char *JovRuntime_getContainer(JovRuntime *runtime);

/* 1 when the console flag is set; 0 otherwise and for null. */
JOVSAL_API int JovRuntime_isConsole(JovRuntime *runtime);
/* 1 when the kind is JOVRUNTIME_LOCALIZED. */
JOVSAL_API int JovRuntime_isLocalized(JovRuntime *runtime);

/* Stores a copy of the value under a copy of the key (a null value stores
 * the empty text). -1 for a null runtime, a null or empty key or a failure;
 * 0 otherwise. */
JOVSAL_API int JovRuntime_setProperty(JovRuntime *runtime, const char *key, const char *value);
/* The value (borrowed, valid until the key is set again) or null. */
JOVSAL_API const char *JovRuntime_getProperty(JovRuntime *runtime, const char *key);

/* Calls the old release function (when set) with the old data, then stores
 * the new pair. 0, or -1 for a null runtime. */
JOVSAL_API int JovRuntime_setPlatformData(JovRuntime *runtime, void *data, JovRuntimeReleaseFunc release);
JOVSAL_API void *JovRuntime_getPlatformData(JovRuntime *runtime);

/* Stores the permission callback (null removes it); 0, or -1 for null. */
JOVSAL_API int JovRuntime_setPlatformPermission(JovRuntime *runtime, JovRuntimePermissionFunc permission);
/* The callback's answer for (runtime, name, mode); 1 when the runtime is
 * null or has no callback. */
JOVSAL_API int JovRuntime_getPermission(JovRuntime *runtime, const char *name, int mode);

/* Calls main (runtime, data) while holding a reference to the runtime and
 * returns its result; -1 for a null runtime or a null main. */
JOVSAL_API int JovRuntime_run(JovRuntime *runtime, JovRuntimeMainFunc main, void *data);
/* Sets the default runtime's arguments and runs main on it; -1 when there
 * is no default runtime or the arguments cannot be copied. */
JOVSAL_API int JovRuntime_runDefault(JovRuntimeMainFunc main, void *data, int argc, char **argv);

JOVSAL_END_DECLS

#endif /* JOVSAL_RUNTIME_H */
