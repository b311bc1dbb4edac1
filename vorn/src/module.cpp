/*
 * module.cpp -- the module pattern of the command layers over the registry:
 * global init and fini around Tcl's exit handlers, pre-init and the
 * interpreter init with its finaliser.
 */
#include "vorn/module.h"

#include <string.h>

#include "engine_guard.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"

namespace {

/* Tcl exit handler: the layer is finished for the rest of the process. */
void globalFini(ClientData clientData)
{
    auto *module = static_cast<VornModule *>(clientData);
    vorn::Lock lock(module->mutex);
    if (module->logWord != nullptr) {
        JovLog_print(JOVLOG_DEBUG, module->logTag, "%s global fini", module->logWord);
    }
    if (module->globalFiniHook != nullptr) {
        module->globalFiniHook();
    }
    // Zero is neither -1 nor 1, so a later VornModule_globalInit skips the hook and reports
    // failure: the layer cannot be started again in this process.
    module->globalState = 0;
}

} // namespace

// Runs the layer's global init once per process and answers 0 when the layer is usable, else 1. A
// globalState of -1 means not yet done, 1 means ready and 0 means finished. A hook that fails
// leaves -1 behind, so the next call tries it again.
int VornModule_globalInit(VornModule *module, Tcl_Interp *interp)
{
    if (module == nullptr) {
        return 1;
    }
    vorn::Lock lock(module->mutex);
    if (module->globalState == -1) {
        if (module->logWord != nullptr) {
            JovLog_print(JOVLOG_DEBUG, module->logTag, "%s global init", module->logWord);
        }
        // A missing hook counts as success. The exit handler is registered only after success, so
        // globalFini does not run for a layer whose hook failed.
        if (module->globalInitHook == nullptr || module->globalInitHook(interp) == 0) {
            Tcl_CreateExitHandler(globalFini, module);
            module->globalState = 1;
        }
    }
    // The state is copied while the lock is held, so the result is decided from one consistent
    // value after the unlock.
    int state = module->globalState;
    lock.unlock();
    if (state == 1) {
        return 0;
    }
    if (interp != nullptr) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "package '", module->packageName, "' global initialization failed",
                         (char *)nullptr);
    }
    return 1;
}

VornUtilsEnv *VornModule_getEnv(VornModule *module, Tcl_Interp *interp)
{
    return module ? VornUtils_getEnv(interp, module->envName) : nullptr;
}

// Stubs come first because the Tcl calls that follow may go through them. An environment that
// already exists is returned at once, without another global init.
VornUtilsEnv *VornModule_preInit(VornModule *module, Tcl_Interp *interp)
{
    if (module == nullptr || interp == nullptr || VornTcl_initStubs(interp) == nullptr) {
        return nullptr;
    }
    VornUtilsEnv *env = VornUtils_getEnv(interp, module->envName);
    if (env != nullptr) {
        return env;
    }
    if (VornModule_globalInit(module, interp) != 0) {
        return nullptr;
    }
    return VornUtils_createEnv(interp, module->envName);
}

// Does nothing when no data is attached. Otherwise the hook runs while the data is still attached
// and readable, and the data is detached before it is freed so that env keeps no dangling pointer.
void VornModule_interpFini(Tcl_Interp *interp, VornUtilsEnv *env)
{
    auto *data = static_cast<VornModuleData *>(VornUtils_getClientData(env));
    bool fresh = data == nullptr;
    if (fresh) {
        return;
    }
    VornModule *module = data->module;
    if (module->logWord != nullptr) {
        JovLog_print(JOVLOG_DEBUG, module->logTag, "%s interp fini", module->logWord);
    }
    if (module->interpFiniHook != nullptr) {
        module->interpFiniHook(interp, env, data);
    }
    VornUtils_setClientData(env, nullptr);
    JovMem_free(data);
}

int VornModule_initStandAlone(VornModule *module, Tcl_Interp *interp)
{
    VornUtilsEnv *env = VornModule_preInit(module, interp);
    if (env == nullptr) {
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    if (module->logWord != nullptr) {
        JovLog_print(JOVLOG_DEBUG, module->logTag, "%s interp init", module->logWord);
    }
    /* A second init of the same interpreter keeps the state it has. */
    auto *data = static_cast<VornModuleData *>(VornUtils_getClientData(env));
    bool fresh = data == nullptr;
    if (fresh) {
        // A layer may ask for a larger block that begins with VornModuleData. A clientDataSize of
        // 0 or any smaller size still yields room for the base struct, and calloc leaves the
        // layer's own fields zero.
        size_t size = module->clientDataSize > sizeof(VornModuleData) ? module->clientDataSize
                                                                       : sizeof(VornModuleData);
        data = static_cast<VornModuleData *>(JovMem_calloc(1, size));
        if (data == nullptr) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("out of memory", -1));
            return TCL_ERROR;
        }
        data->interp = interp;
        data->module = module;
        VornUtils_setClientData(env, data);
    }
    VornUtils_setStubInit(env, module->stubInit);
    int status = module->createCommands ? module->createCommands(interp, env, data) : TCL_OK;
    if (status == TCL_OK) {
        // Drops whatever createCommands left in the result. On failure the result is kept, so the
        // caller sees the message.
        Tcl_ResetResult(interp);
        status = Tcl_PkgProvideEx(interp, module->packageName, module->version, nullptr);
    }
    if (status != TCL_OK) {
        /* No finaliser is set yet: the state made here goes now. */
        if (fresh) {
            VornUtils_setClientData(env, nullptr);
            JovMem_free(data);
        }
        return TCL_ERROR;
    }
    VornUtils_setFinalizer(env, VornModule_interpFini);
    return TCL_OK;
}
