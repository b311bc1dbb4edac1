/*
 * jovwasm.h -- the framework's WebAssembly layer over wabt's interpreter:
 * modules (validated on load), instances with host imports resolved through
 * JovWasmImport tables, execution wrappers with program arguments, WASI
 * preview 1 host functions and the engine's log bridge. Usable from C.
 *
 * Every operation accepts null handles and answers null, 0 or -1 for them.
 * Objects are used on one thread at a time. A trap is a failure (-1) whose
 * text stays in the instance's error slot until cleared.
 *
 * Each instance has a memory limit (its linear memory, and each of its
 * tables, never holds more bytes). Before the first pointer into a memory is
 * handed out (a '*' or '$' argument of a host function, appToNative) its
 * whole limit is reserved as address space: from then on its base never
 * moves, so such pointers stay valid while it grows. Running code
 * is checked against an interrupt callback between slices of instructions.
 * Calls nest (host functions may call back into instances) up to
 * JOVWASM_MAX_CALL_DEPTH deep on one thread.
 */
#ifndef JOVWASM_JOVWASM_H
#define JOVWASM_JOVWASM_H

#include <stddef.h>
#include <stdint.h>

#include "jovsal/object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JovWasm JovWasm;
typedef struct JovWasmInstance JovWasmInstance;
typedef struct JovWasmExec JovWasmExec;
typedef struct JovWasmImport JovWasmImport;
typedef struct JovWasmWasiRuntime JovWasmWasiRuntime;
/* An exported function of an instance (borrowed from the instance). */
typedef struct JovWasmFunction JovWasmFunction;

JOVSAL_CLASS_DECLARE(JovWasm);
JOVSAL_CLASS_DECLARE(JovWasmInstance);
JOVSAL_CLASS_DECLARE(JovWasmExec);
JOVSAL_CLASS_DECLARE(JovWasmImport);
JOVSAL_CLASS_DECLARE(JovWasmWasiRuntime);

/* The deepest nesting of calls on one thread (a host function calling back
 * into an instance adds one); a call beyond it fails with the trap "call
 * depth limit exceeded (64 nested calls)". Each level costs a host function
 * a few kilobytes of native stack (about 2 KB through a Tcl procedure, 5 KB
 * under ASan), so the whole depth stays far inside a thread's stack whatever
 * the caller's own recursion limit. */
#define JOVWASM_MAX_CALL_DEPTH 64
/* Instructions run between two interrupt checks. */
#define JOVWASM_SLICE_STEPS 100000
/* The bytes of one WebAssembly page, and the largest 32-bit memory. */
#define JOVWASM_PAGE_SIZE 65536u
#define JOVWASM_MAX_MEMORY_LIMIT 4294967296ull

/* Asked between slices of a running call: 0 to go on; anything else stops
 * the call with the trap "execution interrupted". */
typedef int (*JovWasmInterruptCheck)(void *data);

/* Value-type bytes of function types. */
enum { JOVWASM_I32 = 0x7F, JOVWASM_I64 = 0x7E, JOVWASM_F32 = 0x7D, JOVWASM_F64 = 0x7C };

/* A function type: the parameter types then the result types. */
typedef struct JovWasmFuncType {
    uint32_t paramCount;
    uint32_t resultCount;
    const uint8_t *types;
} JovWasmFuncType;

/* A function of an import table: called with the call's environment and
 * one 64-bit cell per parameter ('*' and '$' parameters already native
 * pointers, which stay valid while the function calls back into the
 * instance and the memory grows); the result goes into cell 0. To fail the
 * call it uses JovWasmExec_setException on its exec (JovWasmImport_envExec). */
typedef void (*JovWasmNativeFunc)(void *environment, uint64_t *cells);
/* A host function as the WASI rows are: the calling execution wrapper. */
typedef void (*JovWasmHostFunc)(JovWasmExec *exec, uint64_t *cells);
typedef JovWasmNativeFunc (*JovWasmResolver)(JovWasmImport *table, JovWasm *wasm, const char *moduleName,
                                             const char *fieldName, const JovWasmFuncType *type,
                                             const char **signatureOut, void **attachmentOut, int *rawOut);

/* ---- modules ---- */

JovWasm *JovWasm_create(void);
/* Validates and loads a module (once): 0, or -1 for bad magic, a second
 * load, a module that does not validate, uses a feature outside the
 * supported set, or imports from a module name other than "env",
 * "wasi_unstable", "wasi_snapshot_preview1" and "". */
int JovWasm_load(JovWasm *wasm, const unsigned char *bytes, size_t length);
/* Instantiates with imports resolved through the table (may be null); the
 * start function runs, and a trap in it fails the instantiation. The sizes
 * are the engine's own (accepted and ignored). The instance takes the
 * module's memory limit and interrupt check as they are now. Null on failure,
 * with the reason in JovWasm_getError: a memory or table whose initial size
 * exceeds the limit, an import that is not a function, a trap in the start
 * function. */
JovWasmInstance *JovWasm_instantiate(JovWasm *wasm, JovWasmImport *table, uint32_t stackSize, uint32_t heapSize);
/* Why the last load or instantiation of the module failed (borrowed, until
 * the next one), or null when it succeeded. */
const char *JovWasm_getError(JovWasm *wasm);
/* The memory limit of instances made from now on, in bytes: rounded down to
 * whole pages and capped at JOVWASM_MAX_MEMORY_LIMIT; 0 or -1 for a null
 * module or a limit below one page. memory.grow beyond it answers -1. */
int JovWasm_setMemoryLimit(JovWasm *wasm, uint64_t bytes);
/* The module's memory limit (JovWasm_defaultMemoryLimit until set; 0 for
 * null). */
uint64_t JovWasm_getMemoryLimit(JovWasm *wasm);
/* The limit a new module starts with: 1 GiB, or half the machine's physical
 * memory when that is less (at least 16 MiB). */
uint64_t JovWasm_defaultMemoryLimit(void);
/* The interrupt check of instances made from now on (null: none); data must
 * stay valid while they live. 0, or -1 for a null module. */
int JovWasm_setInterrupt(JovWasm *wasm, JovWasmInterruptCheck check, void *data);
int JovWasm_setImport(JovWasm *wasm, JovWasmImport *table);
JovWasmImport *JovWasm_getImport(JovWasm *wasm);
/* The process-wide map from engine records to wrappers (with a lock). */
void *JovWasm_findWrapper(const void *engine);
int JovWasm_setWrapper(const void *engine, void *wrapper);
int JovWasm_removeWrapper(const void *engine);

/* ---- instances ---- */

/* Runs "_start" with the arguments: 0 when it returns or exits with 0;
 * -1 for a trap (text in the error slot), a non-zero exit status or no
 * "_start" (see getExitStatus and hasStart). */
int JovWasmInstance_runMain(JovWasmInstance *instance, int argc, const char **argv);
/* The status of the last run's proc_exit, or -1 when it did not exit. */
int JovWasmInstance_getExitStatus(JovWasmInstance *instance);
int JovWasmInstance_hasStart(JovWasmInstance *instance);
/* Calls an export with arguments as text (integers and floats by the
 * parameter types): 0 / -1 (trap text in the error slot). */
int JovWasmInstance_executeFunction(JovWasmInstance *instance, const char *name, int argc, const char **argv);
JovWasmFunction *JovWasmInstance_findFunction(JovWasmInstance *instance, const char *name, const char *signature);
/* Exported functions in export order. */
uint32_t JovWasmInstance_getExportCount(JovWasmInstance *instance);
const char *JovWasmInstance_getExportName(JovWasmInstance *instance, uint32_t index);
JovWasmFunction *JovWasmInstance_getExportFunction(JovWasmInstance *instance, uint32_t index);
/* Linear-memory checks (1 / 0) and conversions (memory 0). */
int JovWasmInstance_validateNativeAddr(JovWasmInstance *instance, const void *pointer, uint64_t size);
int JovWasmInstance_validateAppAddr(JovWasmInstance *instance, uint64_t offset, uint64_t size);
int JovWasmInstance_validateAppString(JovWasmInstance *instance, uint64_t offset);
/* The pointer of an offset (null outside the memory, or when the limit's
 * address space cannot be reserved); valid while the instance lives. */
void *JovWasmInstance_appToNative(JovWasmInstance *instance, uint64_t offset);
uint64_t JovWasmInstance_nativeToApp(JovWasmInstance *instance, const void *pointer);
/* The error slot: the last trap's text until cleared. */
void JovWasmInstance_setException(JovWasmInstance *instance, const char *message);
const char *JovWasmInstance_getException(JovWasmInstance *instance);
void JovWasmInstance_clearException(JovWasmInstance *instance);

/* ---- execution wrappers ---- */

JovWasmExec *JovWasmExec_create(JovWasmInstance *instance, uint32_t stackSize);
int JovWasmExec_setArgs(JovWasmExec *exec, int count, const char **argv);
int JovWasmExec_getArgCount(JovWasmExec *exec);
uint64_t JovWasmExec_getArgLength(JovWasmExec *exec, int index);
const char *JovWasmExec_getArg(JovWasmExec *exec, int index);
/* Calls a function with 32-bit argument cells (i64 and f64 take two); the
 * results are written back into the cells. 0, or -1 for a trap or exit.
 * The call holds a reference to exec (and so to its instance) while it
 * runs: a host function may release them. */
int JovWasmExec_call(JovWasmExec *exec, JovWasmFunction *function, int argc, uint32_t *cells);
JovWasmExec *JovWasmExec_fromEnv(const void *environment);
JovWasmInstance *JovWasmExec_moduleInstance(JovWasmExec *exec);
JovWasmWasiRuntime *JovWasmExec_getWasiRuntime(JovWasmExec *exec);
/* Fails the host function that is running on exec: once it returns, its
 * call traps with the message (which also goes to the instance's error
 * slot); a null message withdraws a failure not yet taken. Outside a host
 * function only the error slot is set. */
void JovWasmExec_setException(JovWasmExec *exec, const char *message);
/* The instance's error slot. */
const char *JovWasmExec_getException(JovWasmExec *exec);
void JovWasmExec_clearException(JovWasmExec *exec);
int JovWasmExec_hasInstance(JovWasmExec *exec);
/* Ends the running program with a status (proc_exit): the call unwinds. */
void JovWasmExec_exit(JovWasmExec *exec, int status);

/* ---- import tables ---- */

JovWasmImport *JovWasmImport_create(void);
int JovWasmImport_setResolver(JovWasmImport *table, JovWasmResolver resolver);
/* 0, or -1 for a null table or module name, or a name already registered
 * (the first stays). */
int JovWasmImport_register(JovWasmImport *table, const char *moduleName, const char *fieldName,
                           JovWasmNativeFunc function, int raw, const char *signature, void *attachment);
JovWasmNativeFunc JovWasmImport_resolve(JovWasmImport *table, JovWasm *wasm, const char *moduleName,
                                        const char *fieldName, const JovWasmFuncType *type,
                                        const char **signatureOut, void **attachmentOut, int *rawOut);
/* 1 when the signature string fits the function type. */
int JovWasmImport_checkSignature(const char *signature, const JovWasmFuncType *type);
/* The native function of every WASI row: calls the host function kept as
 * the entry's attachment with the calling execution wrapper. */
void JovWasmImport_trampoline(void *environment, uint64_t *cells);
/* The execution wrapper and attachment of a call's environment. */
JovWasmExec *JovWasmImport_envExec(void *environment);
void *JovWasmImport_envAttachment(void *environment);

/* ---- WASI ---- */

JovWasmWasiRuntime *JovWasmWasiRuntime_create(void);
/* Registers the 45 rows under "wasi_unstable" and "wasi_snapshot_preview1". */
int JovWasmWasiRuntime_register(JovWasmImport *table);
/* Refuses every path_open (answers 76) when set: for safe interpreters. */
void JovWasmWasiRuntime_setConfined(JovWasmImport *table, int noFiles);
int JovWasmWasi_openFd(JovWasmWasiRuntime *runtime, const char *path, size_t length);
int JovWasmWasi_closeFd(JovWasmWasiRuntime *runtime, int descriptor);

#ifdef __cplusplus
}
#endif

#endif /* JOVWASM_JOVWASM_H */
