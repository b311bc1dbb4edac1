/*
 * jovwasm_tcl.cpp -- package jovwasm: `jovwasm create/delete/load/
 * instantiate`, module handles (load, instantiate with the WASI subset),
 * instance handles (exports, execute as a program, runtime) and runtime
 * handles. A program's exit status and traps are Tcl errors; in a safe
 * interpreter WASI opens no files. Each interpreter has a memory limit for
 * the instances it makes (`jovwasm::memorylimit`, set only from a trusted
 * interpreter), and running code obeys the interpreter's time and command
 * limits (`interp limit`).
 */
#include "jovwasm/jovwasm_tcl.h"

#include <string.h>

#include <string>

/* Tcl's own invocation of a hidden command (tclIntDecls.h, exported by
 * libtcl8.6): `interp invokehidden` without the interp command, which a
 * script could replace. It counts and checks limits as any command does. */
extern "C" int TclObjInvoke(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int flags);
#define JOVWASM_TCL_INVOKE_HIDDEN (1 << 0)

namespace {

constexpr const char *kModuleType = "jovwasm::module";
constexpr const char *kInstanceType = "jovwasm::instance";
constexpr const char *kRuntimeType = "jovwasm::runtime";
/* The interpreter's memory limit (a uint64_t), kept as associated data so
 * that a master can set it before the package is loaded in the slave. */
constexpr const char *kLimitKey = "jovwasm::memorylimit";
/* The limit of safe interpreters that nobody set. */
constexpr uint64_t kSafeMemoryLimit = 64ull << 20;
/* A hidden no-op command: one evaluation of it stands for each slice of
 * WebAssembly instructions under a command limit. Hidden, so that the
 * interpreter's own scripts cannot replace it. */
constexpr const char *kSliceCommand = "jovwasm_slice";

int createCommands(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data);

} // namespace

extern "C" {
VornModule jovwasmModule = {
    JOVWASM_PACKAGE_NAME, JOVWASM_PACKAGE_VERSION, "jovwasm", "jovwasm", "JovWasm", 0, JovWasmTclStub_init,
    nullptr, nullptr, createCommands, nullptr, VORN_MODULE_STATE_INIT,
};
VORN_MODULE_DEFINE(Jovwasm, jovwasmModule)
}

namespace {

void setError(Tcl_Interp *interp, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), (int)message.size()));
}

/* ---- the memory limit and the interpreter's limits ---- */

void freeLimit(ClientData clientData, Tcl_Interp *)
{
    ckfree(clientData);
}

uint64_t memoryLimitOf(Tcl_Interp *interp)
{
    auto *limit = static_cast<uint64_t *>(Tcl_GetAssocData(interp, kLimitKey, nullptr));
    if (limit != nullptr) {
        return *limit;
    }
    uint64_t fallback = JovWasm_defaultMemoryLimit();
    return Tcl_IsSafe(interp) && kSafeMemoryLimit < fallback ? kSafeMemoryLimit : fallback;
}

void setMemoryLimit(Tcl_Interp *interp, uint64_t bytes)
{
    auto *limit = static_cast<uint64_t *>(Tcl_GetAssocData(interp, kLimitKey, nullptr));
    if (limit == nullptr) {
        limit = reinterpret_cast<uint64_t *>(ckalloc(sizeof(uint64_t)));
        Tcl_SetAssocData(interp, kLimitKey, freeLimit, limit);
    }
    *limit = bytes;
}

/* The interrupt check of the interpreter's instances: under a time or
 * command limit each slice of instructions counts as one command, the
 * hidden no-op invoked as Tcl invokes its own (which is also when Tcl checks
 * its time limit, every granularity-th command); Tcl's error ("time limit
 * exceeded", ...) stays in the result. Non-zero stops the run. Without
 * limits it costs two flag reads. */
int checkLimits(void *data)
{
    auto *interp = static_cast<Tcl_Interp *>(data);
    if (Tcl_InterpDeleted(interp)) {
        return 1;
    }
    if (!Tcl_LimitTypeEnabled(interp, TCL_LIMIT_COMMANDS) && !Tcl_LimitTypeEnabled(interp, TCL_LIMIT_TIME)) {
        return 0;
    }
    Tcl_Obj *word = Tcl_NewStringObj(kSliceCommand, -1);
    Tcl_IncrRefCount(word);
    TclObjInvoke(interp, 1, &word, JOVWASM_TCL_INVOKE_HIDDEN);
    Tcl_DecrRefCount(word);
    return Tcl_LimitExceeded(interp) ? 1 : 0;
}

int sliceCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

void releaseModule(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovWasm_release(static_cast<JovWasm *>(object));
}

void releaseInstance(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovWasmInstance_release(static_cast<JovWasmInstance *>(object));
}

void releaseExec(VornUtilsHandleType *, const char *, void *object, VornUtilsHandle *)
{
    JovWasmExec_release(static_cast<JovWasmExec *>(object));
}

VornUtilsHandleType *typeOf(Tcl_Interp *interp, const char *name)
{
    VornUtilsEnv *env = Jovwasm_getEnv(interp);
    return env != nullptr ? VornUtils_getHandleType(env, name) : nullptr;
}

/* Registers object under a new handle with a command; the name, or empty
 * (the object released) on failure. */
std::string newHandle(Tcl_Interp *interp, const char *typeName, void *object, VornUtilsHandleCmdProc *proc)
{
    VornUtilsHandleType *type = typeOf(interp, typeName);
    const char *name = type != nullptr ? VornUtils_registerHandleIn(type, interp, nullptr, object) : nullptr;
    if (name == nullptr) {
        return "";
    }
    std::string handle = name;
    if (VornUtils_createHandleCommand(type, handle.c_str(), proc, nullptr, nullptr) == nullptr) {
        VornUtils_deleteHandle(type, handle.c_str());
        return "";
    }
    return handle;
}

int runtimeCmd(VornUtilsHandleType *, Tcl_HashEntry *, const char *, void *, void *, Tcl_Interp *interp, int objc,
               Tcl_Obj *const objv[])
{
    static const char *const options[] = {"call", nullptr};
    int index = 0;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int instanceCmd(VornUtilsHandleType *type, Tcl_HashEntry *, const char *name, void *object, void *,
                Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"delete", "exports", "execute", "runtime", nullptr};
    int index = 0;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    auto *instance = static_cast<JovWasmInstance *>(object);
    switch (index) {
    case 0: {
        std::string copy = name;
        JovWasmInstance_release(static_cast<JovWasmInstance *>(VornUtils_detachHandle(type, copy.c_str())));
        return TCL_OK;
    }
    case 1: {
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (uint32_t i = 0; i < JovWasmInstance_getExportCount(instance); i++) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(JovWasmInstance_getExportName(instance, i), -1));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    case 2: {
        if (!JovWasmInstance_hasStart(instance)) {
            setError(interp, "no _start function");
            return TCL_ERROR;
        }
        JovWasmInstance_retain(instance);
        const char *argv[] = {"jovwasm"};
        JovWasmInstance_clearException(instance);
        int status = JovWasmInstance_runMain(instance, 1, argv);
        int exitStatus = JovWasmInstance_getExitStatus(instance);
        std::string trap = JovWasmInstance_getException(instance) ? JovWasmInstance_getException(instance) : "";
        bool limited = status != 0 && Tcl_LimitExceeded(interp); /* Tcl's error is in the result */
        JovWasmInstance_release(instance);
        if (status == 0) {
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        if (limited) {
            return TCL_ERROR;
        }
        if (exitStatus > 0) {
            setError(interp, "program exited with status " + std::to_string(exitStatus));
            Tcl_SetErrorCode(interp, "JOVWASM", "EXIT", std::to_string(exitStatus).c_str(), (char *)nullptr);
            return TCL_ERROR;
        }
        setError(interp, "wasm trap: " + trap);
        return TCL_ERROR;
    }
    case 3: {
        JovWasmExec *exec = JovWasmExec_create(instance, 0x4000);
        if (exec == nullptr) {
            setError(interp, "runtime creation failed");
            return TCL_ERROR;
        }
        std::string handle = newHandle(interp, kRuntimeType, exec, runtimeCmd);
        if (handle.empty()) {
            setError(interp, "runtime registration failed");
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.c_str(), -1));
        return TCL_OK;
    }
    }
    setError(interp, "internal error (unsupported option)");
    return TCL_ERROR;
}

/* A byte string's bytes; false for a value with characters above U+00FF
 * (Tcl 8.6 has no Tcl_GetBytesFromObj). */
bool byteString(Tcl_Obj *value, std::string &out)
{
    int length = 0;
    Tcl_UniChar *chars = Tcl_GetUnicodeFromObj(value, &length);
    out.resize((size_t)length);
    for (int i = 0; i < length; i++) {
        if (chars[i] > 0xFF) {
            return false;
        }
        out[(size_t)i] = (char)chars[i];
    }
    return true;
}

enum class ModuleOp { Delete, Load, Instantiate };

int moduleOp(Tcl_Interp *interp, VornUtilsHandleType *type, const char *name, JovWasm *wasm, ModuleOp op, int objc,
             Tcl_Obj *const objv[], int usageSkip, Tcl_Obj *const usageObjv[])
{
    switch (op) {
    case ModuleOp::Delete: {
        std::string copy = name;
        JovWasm_release(static_cast<JovWasm *>(VornUtils_detachHandle(type, copy.c_str())));
        return TCL_OK;
    }
    case ModuleOp::Load: {
        if (objc != 1) {
            Tcl_WrongNumArgs(interp, usageSkip, usageObjv, "data");
            return TCL_ERROR;
        }
        std::string bytes;
        if (!byteString(objv[0], bytes) ||
            JovWasm_load(wasm, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()) != 0) {
            setError(interp, "invalid load data");
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    case ModuleOp::Instantiate: {
        JovWasmImport *table = JovWasmImport_create();
        if (table == nullptr) {
            setError(interp, "instantiation failed");
            return TCL_ERROR;
        }
        JovWasmWasiRuntime_register(table);
        JovWasmWasiRuntime_setConfined(table, Tcl_IsSafe(interp));
        JovWasm_setMemoryLimit(wasm, memoryLimitOf(interp));
        JovWasm_setInterrupt(wasm, checkLimits, interp);
        JovWasmInstance *instance = JovWasm_instantiate(wasm, table, 0x4000, 0x4000);
        JovWasmImport_release(table);
        if (instance == nullptr && Tcl_LimitExceeded(interp)) {
            return TCL_ERROR; /* the start function ran into a limit */
        }
        const char *reason = instance == nullptr ? JovWasm_getError(wasm) : nullptr;
        std::string handle = instance != nullptr ? newHandle(interp, kInstanceType, instance, instanceCmd) : "";
        if (handle.empty()) {
            setError(interp, reason != nullptr ? std::string("instantiation failed: ") + reason : "instantiation failed");
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.c_str(), -1));
        return TCL_OK;
    }
    }
    setError(interp, "internal error (unsupported option)");
    return TCL_ERROR;
}

int moduleCmd(VornUtilsHandleType *type, Tcl_HashEntry *, const char *name, void *object, void *, Tcl_Interp *interp,
              int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"delete", "load", "instantiate", nullptr};
    int index = 0;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    auto *wasm = JovWasm_retain(static_cast<JovWasm *>(object));
    int status = moduleOp(interp, type, name, wasm, static_cast<ModuleOp>(index), objc - 2, objv + 2, 2, objv);
    JovWasm_release(wasm);
    return status;
}

int wasmCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"create", "delete", "load", "instantiate", nullptr};
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    int index = 0;
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], options, sizeof(char *), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (index == 0) {
        JovWasm *wasm = JovWasm_create();
        std::string handle = wasm != nullptr ? newHandle(interp, kModuleType, wasm, moduleCmd) : "";
        if (handle.empty()) {
            setError(interp, "could not create instance.");
            return TCL_ERROR;
        }
        Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.c_str(), -1));
        return TCL_OK;
    }
    if (index == 1) {
        for (int i = 2; i < objc; i++) {
            const char *name = Tcl_GetString(objv[i]);
            void *object = VornUtils_detachHandle(type, name);
            if (object == nullptr) {
                setError(interp, std::string("can not find instance \"") + name + "\"");
                return TCL_ERROR;
            }
            JovWasm_release(static_cast<JovWasm *>(object));
        }
        return TCL_OK;
    }
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name ?args?");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    auto *wasm = static_cast<JovWasm *>(VornUtils_getHandle(type, name));
    if (wasm == nullptr) {
        setError(interp, std::string("instance \"") + name + "\" doesn't exist");
        return TCL_ERROR;
    }
    JovWasm_retain(wasm);
    int status = moduleOp(interp, type, name, wasm, index == 2 ? ModuleOp::Load : ModuleOp::Instantiate, objc - 3,
                          objv + 3, 3, objv);
    JovWasm_release(wasm);
    return status;
}

/* jovwasm::memorylimit ?-interp path? ?bytes?: the memory limit of the
 * instances an interpreter makes from now on (this one, or the one at path
 * below it); only a trusted interpreter may set it. */
int memorylimitCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Tcl_Interp *target = interp;
    int at = 1;
    if (objc >= 3 && strcmp(Tcl_GetString(objv[1]), "-interp") == 0) {
        target = Tcl_GetSlave(interp, Tcl_GetString(objv[2]));
        if (target == nullptr) {
            return TCL_ERROR;
        }
        at = 3;
    }
    if (objc > at + 1) {
        Tcl_WrongNumArgs(interp, 1, objv, "?-interp path? ?bytes?");
        return TCL_ERROR;
    }
    if (objc == at) {
        Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)memoryLimitOf(target)));
        return TCL_OK;
    }
    if (Tcl_IsSafe(interp)) {
        setError(interp, "permission denied: safe interpreters cannot change the WebAssembly memory limit");
        return TCL_ERROR;
    }
    Tcl_WideInt bytes = 0;
    if (Tcl_GetWideIntFromObj(nullptr, objv[at], &bytes) != TCL_OK || bytes < (Tcl_WideInt)JOVWASM_PAGE_SIZE ||
        (uint64_t)bytes > JOVWASM_MAX_MEMORY_LIMIT) {
        setError(interp, "invalid memory limit \"" + std::string(Tcl_GetString(objv[at])) +
                             "\": must be a byte count from 65536 to 4294967296");
        return TCL_ERROR;
    }
    setMemoryLimit(target, (uint64_t)bytes / JOVWASM_PAGE_SIZE * JOVWASM_PAGE_SIZE);
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj((Tcl_WideInt)memoryLimitOf(target)));
    return TCL_OK;
}

int createCommands(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *)
{
    VornUtilsHandleType *modules = VornUtils_getHandleType(env, kModuleType);
    VornUtilsHandleType *instances = VornUtils_getHandleType(env, kInstanceType);
    VornUtilsHandleType *runtimes = VornUtils_getHandleType(env, kRuntimeType);
    if (modules == nullptr || instances == nullptr || runtimes == nullptr) {
        setError(interp, "out of memory");
        return TCL_ERROR;
    }
    VornUtils_setReleaseProc(modules, releaseModule);
    VornUtils_setReleaseProc(instances, releaseInstance);
    VornUtils_setReleaseProc(runtimes, releaseExec);
    if (VornUtilsEnv *global = VornUtils_lockGlobalEnv("jovwasm")) {
        VornUtils_setReleaseProc(VornUtils_getHandleType(global, kModuleType), releaseModule);
        VornUtils_unlockGlobalEnv(global);
    }
    Tcl_CreateObjCommand(interp, "jovwasm", wasmCmd, modules, nullptr);
    Tcl_CreateObjCommand(interp, "jovwasm::memorylimit", memorylimitCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, kSliceCommand, sliceCmd, nullptr, nullptr);
    if (Tcl_HideCommand(interp, kSliceCommand, kSliceCommand) != TCL_OK) {
        /* Hidden already (the package loaded before): keep that one. */
        Tcl_DeleteCommand(interp, kSliceCommand);
        Tcl_ResetResult(interp);
    }
    return TCL_OK;
}

} // namespace

extern "C" int JovWasmTclStub_init(void *table)
{
    auto *stub = static_cast<JovWasmTclStub *>(table);
    if (stub == nullptr) {
        return -1;
    }
    stub->count = 1;
    stub->getModule = Jovwasm_getModule;
    return 0;
}

extern "C" JovWasm *Jovwasm_getModule(Tcl_Interp *interp, const char *name)
{
    VornUtilsHandleType *type = typeOf(interp, kModuleType);
    return type != nullptr ? JovWasm_retain(static_cast<JovWasm *>(VornUtils_getHandle(type, name))) : nullptr;
}
