/*
 * module.cpp -- the module pattern of the command layers over the registry:
 * global init and fini around Tcl's exit handlers, pre-init and the
 * interpreter init with its finaliser.
 */
#include "vornpkg/module.h"

#include <string.h>

#include <condition_variable>

#include "vornpkg/guard.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"

namespace {

/* The values of VornModule.globalState. */
constexpr int StateNew = -1;      /* never initialised, or the last hook failed */
constexpr int StateFinished = 0;  /* Tcl's exit handlers ran */
constexpr int StateReady = 1;
constexpr int StateRunning = 2;   /* a thread runs the init hook */

/* Guards every layer's globalState and initThread; held only while they
 * change, never across a hook. A C++ mutex rather than a Tcl_Mutex: Tcl
 * creates its mutexes on first lock by double-checked locking, which
 * ThreadSanitizer rightly cannot prove when threads take a new one at once. */
vorn::Mutex stateMutex;
/* Signalled whenever a running hook finishes. Never destroyed: a Thread
 * worker may still load a package while the process runs its exit. */
std::condition_variable_any &hookFinished = *new std::condition_variable_any;

/* Tcl exit handler: the layer is finished for the rest of the process. The
 * state changes under the lock; the fini hook runs after, without it. */
void globalFini(ClientData clientData)
{
    auto *module = static_cast<VornModule *>(clientData);
    {
        vorn::Lock lock(stateMutex);
        module->globalState = StateFinished;
    }
    if (module->logWord != nullptr) {
        JovLog_print(JOVLOG_DEBUG, module->logTag, "%s global fini", module->logWord);
    }
    if (module->globalFiniHook != nullptr) {
        module->globalFiniHook();
    }
}

/* The state the caller goes on with: waits while another thread runs the
 * init hook, and claims a layer that needs its init for this thread
 * (*claimed true, state StateRunning). StateRunning without the claim means
 * the call comes from inside this thread's own hook. */
int claimInit(VornModule *module, bool *claimed)
{
    Tcl_ThreadId self = Tcl_GetCurrentThread();
    vorn::Lock lock(stateMutex);
    while (module->globalState == StateRunning && module->initThread != self) {
        hookFinished.wait(stateMutex);
    }
    *claimed = module->globalState == StateNew;
    if (*claimed) {
        module->globalState = StateRunning;
        module->initThread = self;
    }
    return module->globalState;
}

/* Runs the init hook claimed by claimInit without holding the lock (the
 * hook may call back into the engine, even into this layer), then publishes
 * the outcome and wakes the threads waiting for it. A failed hook leaves the
 * layer new, so a later call tries again. */
int runInit(VornModule *module, Tcl_Interp *interp)
{
    if (module->logWord != nullptr) {
        JovLog_print(JOVLOG_DEBUG, module->logTag, "%s global init", module->logWord);
    }
    bool ready = module->globalInitHook == nullptr || module->globalInitHook(interp) == 0;
    if (ready) {
        Tcl_CreateExitHandler(globalFini, module);
    }
    vorn::Lock lock(stateMutex);
    module->globalState = ready ? StateReady : StateNew;
    module->initThread = nullptr;
    hookFinished.notify_all();
    return module->globalState;
}

} // namespace

int VornModule_globalInit(VornModule *module, Tcl_Interp *interp)
{
    if (module == nullptr) {
        return 1;
    }
    bool claimed = false;
    int state = claimInit(module, &claimed);
    if (claimed) {
        state = runInit(module, interp);
    }
    if (state == StateReady) {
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
