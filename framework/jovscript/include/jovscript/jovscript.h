/*
 * jovscript.h -- the framework's JavaScript layer: logical runtimes and
 * contexts over the per-thread SpiderMonkey engine, owning value handles,
 * per-runtime class records, context extensions and event providers, the
 * console, __loadScript and the timer feature. Usable from C and C++; the
 * engine's own headers are never needed by callers.
 *
 * Every operation accepts null handles and answers null, 0 or -1 for them.
 * A runtime, its contexts and its values are used on the thread that made
 * the runtime, and are destroyed there. Failures are values: evaluation
 * errors come back as exception values (kind 5), never as host exceptions.
 */
#ifndef JOVSCRIPT_JOVSCRIPT_H
#define JOVSCRIPT_JOVSCRIPT_H

#include <stddef.h>
#include <stdint.h>

#include "jovsal/object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JovJSRuntime JovJSRuntime;
typedef struct JovJSContext JovJSContext;
typedef struct JovJSValue JovJSValue;
typedef struct JovJSClass JovJSClass;
typedef struct JovJSExtension JovJSExtension;
typedef struct JovJSEventHandler JovJSEventHandler;
typedef struct JovJSTimer JovJSTimer;
typedef struct JovJSWorker JovJSWorker;
typedef struct JovMPWorker JovMPWorker;

JOVSAL_CLASS_DECLARE(JovJSRuntime);
JOVSAL_CLASS_DECLARE(JovJSContext);
JOVSAL_CLASS_DECLARE(JovJSValue);
JOVSAL_CLASS_DECLARE(JovJSClass);
JOVSAL_CLASS_DECLARE(JovJSExtension);
JOVSAL_CLASS_DECLARE(JovJSEventHandler);
JOVSAL_CLASS_DECLARE(JovJSTimer);
JOVSAL_CLASS_DECLARE(JovJSWorker);

/* Kind codes of JovJSValue_getTag (3 is never returned). */
enum {
    JOVJS_KIND_UNINITIALIZED = 0, /* also modules and compiled scripts */
    JOVJS_KIND_UNDEFINED = 1,
    JOVJS_KIND_NULL = 2,
    JOVJS_KIND_OBJECT = 4,
    JOVJS_KIND_EXCEPTION = 5,
    JOVJS_KIND_STRING = 6,
    JOVJS_KIND_SYMBOL = 7,
    JOVJS_KIND_INT = 8,
    JOVJS_KIND_BOOL = 9,
    JOVJS_KIND_FLOAT = 10,
    JOVJS_KIND_CATCH_OFFSET = 11,
    JOVJS_KIND_BIGINT = 12
};

/* ---- runtimes ---- */

/* A new runtime on the calling thread, time origin now; null on failure. */
JovJSRuntime *JovJSRuntime_create(void);
/* As create, with the parent's time origin (a null parent: as create). */
JovJSRuntime *JovJSRuntime_createAs(JovJSRuntime *parent);
/* The thread's engine context (JSContext *) / the runtime of the realm the
 * engine context is in; null-safe. */
void *JovJSRuntime_toNative(JovJSRuntime *runtime);
JovJSRuntime *JovJSRuntime_fromNative(void *native);
/* Microseconds since the runtime's time origin (a null runtime: the
 * absolute monotonic reading); timems divides by 1000. */
int64_t JovJSRuntime_timeus(JovJSRuntime *runtime);
uint64_t JovJSRuntime_timems(JovJSRuntime *runtime);
/* Runs fn(worker, data) on the runtime's pool (made on first use) without
 * waiting; 0, or -1 for null arguments or when the pool cannot be made. */
int JovJSRuntime_runAsync(JovJSRuntime *runtime, int (*fn)(JovMPWorker *worker, void *data), void *data);
/* Memory accounted to the runtime (block and byte counters). */
void *JovJSRuntime_malloc(JovJSRuntime *runtime, size_t size);
void *JovJSRuntime_realloc(JovJSRuntime *runtime, void *block, size_t size);
void JovJSRuntime_free(JovJSRuntime *runtime, void *block);
char *JovJSRuntime_strdup(JovJSRuntime *runtime, const char *text);
/* Blocks and bytes (usable size plus 8 per block) this layer holds. */
int64_t JovJSRuntime_memoryBlocks(JovJSRuntime *runtime);
int64_t JovJSRuntime_memoryBytes(JovJSRuntime *runtime);
/* A garbage collection of the thread's engine heap; 0 / -1. */
int JovJSRuntime_gc(JovJSRuntime *runtime);
/* The stored stack limit in bytes (0: none). The limit applied is the
 * smaller of it and the thread's real stack, minus a safety margin. */
size_t JovJSRuntime_getStackSize(JovJSRuntime *runtime);
int JovJSRuntime_setStackSize(JovJSRuntime *runtime, size_t bytes);
/* Reference-counted shared blocks (JovPtr) for shared array buffers. */
void *JovJSRuntime_sharedAlloc(JovJSRuntime *runtime, size_t size);
void JovJSRuntime_sharedFree(JovJSRuntime *runtime, void *block);
void JovJSRuntime_sharedDup(JovJSRuntime *runtime, void *block);
/* Refuses every file read of the runtime's contexts (__loadScript,
 * loadFile, module files) when set: for safe interpreters. 0 / -1. */
int JovJSRuntime_setNoFiles(JovJSRuntime *runtime, int noFiles);
int JovJSRuntime_getNoFiles(JovJSRuntime *runtime);
/* The memory the runtime's JavaScript may hold (engine heap and the memory
 * its objects own), in bytes; 0 means no limit. New runtimes start with
 * JovJSRuntime_defaultMemoryLimit. Beyond the limit, allocation fails with
 * the engine's out-of-memory error (an exception value) soon after the
 * limit is crossed; the runtime stays usable once the memory is garbage.
 * set: 0, or -1 for a null runtime or one used off its thread. */
int JovJSRuntime_setMemoryLimit(JovJSRuntime *runtime, size_t bytes);
size_t JovJSRuntime_getMemoryLimit(JovJSRuntime *runtime);
/* 1 GiB, or a quarter of the machine's memory when that is less. */
size_t JovJSRuntime_defaultMemoryLimit(void);
/* 1 when an operation failed for memory since the last call (the limit was
 * reached, or the engine ran out of memory), else 0; clears the mark. */
int JovJSRuntime_takeOutOfMemory(JovJSRuntime *runtime);

/* A check that runs on the runtime's thread about every 10 ms while
 * JavaScript of that thread runs: a non-zero answer stops the running
 * JavaScript at once (an exception value without an exception: nothing
 * can catch it). The record belongs to the caller and must stay in place
 * until the matching end call; checks nest, and only the innermost runs.
 * Without a check no timer runs. begin/end: 0, or -1 for null arguments,
 * a runtime off its thread, or an end that does not match. */
typedef struct JovJSInterruptCheck {
    int (*check)(void *data);
    void *data;
    struct JovJSInterruptCheck *outer; /* set by begin */
} JovJSInterruptCheck;
int JovJSRuntime_beginInterruptCheck(JovJSRuntime *runtime, JovJSInterruptCheck *check);
int JovJSRuntime_endInterruptCheck(JovJSRuntime *runtime, JovJSInterruptCheck *check);

/* ---- contexts ---- */

/* A new context (a realm of the runtime's compartment) with console, print
 * and __loadScript; the context retains the runtime. Null on failure. */
JovJSContext *JovJSContext_create(JovJSRuntime *runtime, const char *url);
void *JovJSContext_toNative(JovJSContext *context);
JovJSContext *JovJSContext_fromNative(void *native);
/* Borrowed. */
JovJSRuntime *JovJSContext_getRuntime(JovJSContext *context);
const char *JovJSContext_getUrl(JovJSContext *context);
int JovJSContext_setWorker(JovJSContext *context, JovJSWorker *worker);
/* A new reference; the caller releases it. */
JovJSWorker *JovJSContext_getWorker(JovJSContext *context);
uint64_t JovJSContext_timeoriginus(JovJSContext *context);
int64_t JovJSContext_timeus(JovJSContext *context);
int64_t JovJSContext_timems(JovJSContext *context);
void *JovJSContext_malloc(JovJSContext *context, size_t size);
void *JovJSContext_realloc(JovJSContext *context, void *block, size_t size);
void JovJSContext_free(JovJSContext *context, void *block);
char *JovJSContext_strdup(JovJSContext *context, const char *text);
/* Drops the providers and extensions (timers stop). 0 / -1. */
int JovJSContext_terminate(JovJSContext *context);
/* Feature dispatcher: "worker", "system", "timer", "DOM", "web" (any case).
 * 0, or -1 for unknown or failing features. */
int JovJSContext_register(JovJSContext *context, const char *feature);
int JovJSContext_registerWeb(JovJSContext *context);
/* The "system" feature: the modules "std" and "os" (refused, -1, for a
 * runtime without file access). 0 / -1. */
int JovJSSystem_register(JovJSContext *context);
/* The feature's event provider (added by os timers, descriptor handlers
 * and signal handlers): 1 when it ran a function, 0 while some are
 * pending, -1 when none is left (it is then removed). */
int JovJSSystem_provider(JovJSContext *context, void *data);
/* The timer feature, global scriptPath (when given) and scriptArgs. */
int JovJSContext_loadSystem(JovJSContext *context, const char *scriptPath, int argc, const char **argv);

/* Evaluation. A negative length means NUL-terminated source; a null name is
 * "<input>"; module selects module evaluation. Returned values are new
 * references the caller releases; exceptions come back as kind 5. */
JovJSValue *JovJSContext_compile(JovJSContext *context, const char *source, int64_t length, const char *name,
                                 int module);
/* Runs a compiled script or module (null for functions and foreign values).
 * A module gets import.meta.main = true and url "file://<name>" (a name
 * with ':' unchanged). */
JovJSValue *JovJSContext_call(JovJSContext *context, JovJSValue *compiled);
/* Evaluates and keeps no result: 0, or -1 for an exception (kept pending). */
int JovJSContext_exec(JovJSContext *context, const char *source, int64_t length, const char *name, int module);
/* Evaluates; an exception is printed (and taken) and a kind-5 value returned. */
JovJSValue *JovJSContext_eval(JovJSContext *context, const char *source, int64_t length, const char *name,
                              int module);
/* Compiles to bytecode inside the layer's own header (magic, kind, name,
 * engine build id, checksum). *outLength gets the size; the bytes are
 * JovMem memory the caller frees with JovMem_free. Null on failure (a
 * syntax error stays pending). */
unsigned char *JovJSContext_writeBinary(JovJSContext *context, const char *source, int64_t length,
                                        const char *name, int module, size_t *outLength);
/* Runs bytecode made by writeBinary; with loadOnly a module is only kept
 * in the runtime's module registry (url "builtin:<name>", main false).
 * 0, or -1 for anything malformed, foreign or failing (reported). */
int JovJSContext_evalBinary(JovJSContext *context, const unsigned char *bytes, int64_t length, int loadOnly);
/* Reads and evaluates a file (flags 0 script, 1 module). A missing file
 * gives a kind-5 value with a pending ReferenceError "could not load '<path>'"
 * and prints nothing; an evaluation error is reported. */
JovJSValue *JovJSContext_loadFile(JovJSContext *context, const char *path, int flags);
/* A global property (an exception is reported). */
JovJSValue *JovJSContext_getGlobal(JovJSContext *context, const char *name);
/* Calls a function value with this = the global object (not reported). */
JovJSValue *JovJSContext_callFunction(JovJSContext *context, JovJSValue *function, int argc, JovJSValue **argv);
/* One argument of JovJSContext_callGlobal, made from a host value without
 * an engine value of its own: kind JOVJS_KIND_INT (integer), JOVJS_KIND_FLOAT
 * (number) or JOVJS_KIND_STRING (length bytes of CESU-8 at bytes; length
 * below 0 for NUL-terminated). Any other kind passes undefined. */
typedef struct JovJSArgument {
    int kind;
    int64_t integer;
    double number;
    const char *bytes;
    int64_t length;
} JovJSArgument;
/* Looks up the global `name` and calls it with this = the global object, in
 * one entry into the engine and without a value object for the function or
 * the arguments (the fast path of calls from a host language). Answers the
 * result, a kind-5 value when the function threw (not reported), or null
 * with *failure (when given) set to 1 when the global is missing, undefined
 * or its look-up threw (that exception is reported), 2 when it is not a
 * function, 3 for an invalid context, name or argument array. */
JovJSValue *JovJSContext_callGlobal(JovJSContext *context, const char *name, int argc, const JovJSArgument *argv,
                                    int *failure);
/* Strings of at most this many UTF-16 units come back from
 * JovJSContext_callGlobalResult in the result itself; their CESU-8 form
 * takes at most three bytes a unit. */
#define JOVJS_RESULT_TEXT_UNITS 64
#define JOVJS_RESULT_TEXT_BYTES (3 * JOVJS_RESULT_TEXT_UNITS)
/* The result of JovJSContext_callGlobalResult: kind JOVJS_KIND_UNDEFINED,
 * JOVJS_KIND_NULL, JOVJS_KIND_INT (integer, 32-bit range), JOVJS_KIND_BOOL
 * (integer 0 or 1) or JOVJS_KIND_FLOAT (number) with value null; kind
 * JOVJS_KIND_STRING with value null for a string of at most
 * JOVJS_RESULT_TEXT_UNITS units, its CESU-8 form (as JovJSValue_toString
 * gives it) in text, integer bytes long, not NUL-terminated; or any other
 * kind (longer strings, objects, symbols, big integers, kind 5 for a thrown
 * exception) with the result in value, which the caller releases; kind
 * JOVJS_KIND_UNINITIALIZED with value null when the result's record could
 * not be made. */
typedef struct JovJSResult {
    int kind;
    int64_t integer;
    double number;
    JovJSValue *value;
    char text[JOVJS_RESULT_TEXT_BYTES];
} JovJSResult;
/* JovJSContext_callGlobal without a value object for a number, boolean,
 * null, undefined or short string result: 0 with *result filled in, or
 * the failure code of JovJSContext_callGlobal (1, 2, 3; result->value then
 * null). With up
 * to eight arguments the call runs through a small function the context
 * makes once per name and argument count, which reads the global and calls
 * it in one entry into the engine, the read served by the engine's
 * property cache; with more the global is read through a key the context
 * keeps per name. Either way the global is read at every call, so a
 * redefined or deleted global is seen at once; the frame of that function
 * is left out of the stack of a reported exception. */
int JovJSContext_callGlobalResult(JovJSContext *context, const char *name, int argc, const JovJSArgument *argv,
                                  JovJSResult *result);
/* The global object `name`, made (of the class *classId when given and
 * non-zero, else plain) when missing; null when it is not an object. */
JovJSValue *JovJSContext_newGlobalObject(JovJSContext *context, const char *name, uint32_t *classId);
/* One scheduler pass: promise jobs, providers, extensions. -1 when nothing
 * was there to do, else the count of work done. */
int JovJSContext_step(JovJSContext *context);
/* Passes until idle (waiting, not spinning, for timers and wake-ups), then
 * terminate; 0 / -1. */
int JovJSContext_loop(JovJSContext *context);
/* Milliseconds until the context has work: 0 now, -1 never (nothing
 * pending), else the time to the next due timer. */
int64_t JovJSContext_nextDueMs(JovJSContext *context);
/* Wakes a JovJSContext_loop wait (any thread); 0 / -1. */
int JovJSContext_wake(JovJSContext *context);
/* A function called (on the waking thread) whenever the context is woken,
 * e.g. to alert the host's event loop; null removes it. 0 / -1. */
int JovJSContext_setWakeHook(JovJSContext *context, void (*hook)(void *data), void *data);
/* Prints (and takes) the pending exception: 0, or -1 when none. */
int JovJSContext_reportException(JovJSContext *context);
/* Takes and drops the pending exception: 0, or -1 when none. */
int JovJSContext_clearException(JovJSContext *context);
/* 1 when an exception is pending for the context's runtime. */
int JovJSContext_hasException(JovJSContext *context);
/* One formatted line on the default terminal; -1 without a terminal. */
int JovJSContext_println(JovJSContext *context, const char *format, ...);

/* ---- values ---- */

JovJSValue *JovJSValue_newInt(JovJSContext *context, int32_t value);
JovJSValue *JovJSValue_newUInt(JovJSContext *context, uint32_t value);
JovJSValue *JovJSValue_newInt64(JovJSContext *context, int64_t value);
JovJSValue *JovJSValue_newFloat(JovJSContext *context, double value);
/* Bytes in Tcl's internal UTF-8 form (C0 80 is U+0000; surrogate halves
 * may be encoded separately); a negative length means NUL-terminated. */
JovJSValue *JovJSValue_newString(JovJSContext *context, const char *bytes, int64_t length);
int JovJSValue_getTag(JovJSValue *value);
int JovJSValue_isException(JovJSValue *value);
int JovJSValue_isModule(JovJSValue *value);
int JovJSValue_isFunction(JovJSValue *value);
int32_t JovJSValue_toInt(JovJSValue *value);
uint32_t JovJSValue_toUInt(JovJSValue *value);
int64_t JovJSValue_toInt64(JovJSValue *value);
double JovJSValue_toFloat(JovJSValue *value);
int JovJSValue_toBool(JovJSValue *value);
/* The value's string form in CESU-8 (a character outside the basic plane
 * as two 3-byte sequences; U+0000 as a 0 byte), cached: the same pointer
 * on every call, valid while the value lives. Null when it cannot be made. */
const char *JovJSValue_toString(JovJSValue *value, size_t *length);
/* The context of a value (borrowed). */
JovJSContext *JovJSValue_getContext(JovJSValue *value);

/* ---- classes ---- */

/* A new class record with a fresh id (also for a name used before), kept
 * by the runtime; borrowed. Null for null or empty arguments. */
JovJSClass *JovJSClass_create(JovJSRuntime *runtime, const char *name);
uint32_t JovJSClass_getId(JovJSClass *klass);
const char *JovJSClass_getName(JovJSClass *klass);

/* ---- extensions and providers ---- */

typedef int (*JovJSExtensionReleaseFunc)(JovJSExtension *extension, void *data);
typedef int (*JovJSExtensionStepFunc)(JovJSExtension *extension, void *data);
/* Negative: remove me; 0: alive and idle; positive: did work. */
typedef int (*JovJSProviderFunc)(JovJSContext *context, void *data);

/* A new extension (borrowed; the registry holds it); null when the name is
 * taken, empty or null. */
JovJSExtension *JovJSContext_registerExtension(JovJSContext *context, const char *name);
JovJSExtension *JovJSContext_getExtension(JovJSContext *context, const char *name);
int JovJSContext_unregisterExtension(JovJSContext *context, const char *name);
JovJSContext *JovJSExtension_getContext(JovJSExtension *extension);
void *JovJSExtension_getData(JovJSExtension *extension);
int JovJSExtension_setData(JovJSExtension *extension, void *data);
int JovJSExtension_setRelease(JovJSExtension *extension, JovJSExtensionReleaseFunc release, void *data);
int JovJSExtension_setStep(JovJSExtension *extension, JovJSExtensionStepFunc step, void *data);
/* Steps every extension in registration order: the count of steps that
 * returned 0 or more, or -1 when none did. */
int JovJSContext_stepExtensions(JovJSContext *context);
/* A new provider (borrowed; the registry holds it), or null. */
JovJSEventHandler *JovJSContext_addProvider(JovJSContext *context, JovJSProviderFunc callback, void *data);
/* Removes a provider; inside a walk the removal happens after the walk. */
int JovJSContext_removeProvider(JovJSContext *context, JovJSEventHandler *provider);
/* Calls every provider: the count of positive answers, or -1 when none
 * answered 0 or more; negative answers remove their provider. */
int JovJSContext_stepProviders(JovJSContext *context);
int JovJSContext_registerConsole(JovJSContext *context);
int JovJSContext_registerLoadScript(JovJSContext *context);
int JovJSContext_registerTimer(JovJSContext *context);
int JovJSContext_registerDOM(JovJSContext *context);

/* ---- workers ---- */

/* The "worker" feature: the Worker class (refused in a runtime without
 * file access). */
int JovJSContext_registerWorker(JovJSContext *context);
/* A worker record of the parent context for the script url (not started). */
JovJSWorker *JovJSWorker_create(JovJSContext *parent, const char *url);
int JovJSWorker_start(JovJSWorker *worker);
int JovJSWorker_isAlive(JovJSWorker *worker);
/* The first call ends the worker (both sides are woken); later ones do
 * nothing. 0 / -1. */
int JovJSWorker_terminate(JovJSWorker *worker);
int JovJSWorker_lock(JovJSWorker *worker);
int JovJSWorker_unlock(JovJSWorker *worker);
/* Worker threads still running (for tests and orderly exits). */
int JovJSWorker_liveThreads(void);

#ifdef __cplusplus
}
#endif

#endif /* JOVSCRIPT_JOVSCRIPT_H */
