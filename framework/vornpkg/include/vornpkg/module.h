/*
 * module.h -- the module pattern every command layer follows around the
 * registry, in reusable form: a once-per-process global init that fails for
 * good after Tcl's exit handlers ran, the layer's environment, and the
 * interpreter init that stores the layer's client data and function-table
 * initialiser, creates its commands, provides the package and sets the
 * finaliser. A layer describes itself in one VornModule and gets its
 * <Pkg>_GlobalInit, <Pkg>_getEnv, <Pkg>_PreInit and <Pkg>_InitStandAlone from
 * VORN_MODULE_DEFINE.
 */
#ifndef VORN_MODULE_H
#define VORN_MODULE_H

#include "vornpkg/registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornModule VornModule;

/* The start of every layer's client data: layers with more state put this
 * record first in their own and give its size in VornModule.clientDataSize. */
typedef struct VornModuleData {
    Tcl_Interp *interp;
    VornModule *module;
} VornModuleData;

struct VornModule {
    /* Description, set by the layer. */
    const char *packageName;   /* provided, and named in "package '<pkg>' ..." */
    const char *version;       /* provided version */
    const char *envName;       /* the layer's environment in the registry */
    const char *logTag;        /* tag of the init and fini lines */
    const char *logWord;       /* "<word> global init" ...; null: no such lines */
    size_t clientDataSize;     /* 0 means sizeof(VornModuleData) */
    VornUtilsStubInitProc *stubInit;
    /* Optional: runs once per process inside the global init (0 ok). */
    int (*globalInitHook)(Tcl_Interp *interp);
    /* Optional: runs inside the global fini (Tcl exit handler). */
    void (*globalFiniHook)(void);
    /* Creates the layer's commands; TCL_OK or TCL_ERROR with a message. */
    int (*createCommands)(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data);
    /* Optional: runs in the finaliser before the client data is freed. */
    void (*interpFiniHook)(Tcl_Interp *interp, VornUtilsEnv *env, VornModuleData *data);

    /* State, kept by the module code under its own lock: initialise with
     * VORN_MODULE_STATE_INIT. The init hook runs without that lock held (it
     * may call back into the engine); other threads wait until it is done. */
    int globalState;         /* -1 not initialised, 2 hook running, 1 ready, 0 finalised */
    Tcl_ThreadId initThread; /* the thread running the hook (state 2) */
};

#define VORN_MODULE_STATE_INIT -1, NULL

/* 0 once the layer is initialised for the process; 1 with "package '<pkg>'
 * global initialization failed" in the result (when interp is given) after
 * Tcl's exit handlers ran, or when the init hook fails, or when called again
 * from inside the layer's own init hook. A thread that finds another thread
 * running the hook waits for it. */
int VornModule_globalInit(VornModule *module, Tcl_Interp *interp);
/* The layer's environment of interp, or null. */
VornUtilsEnv *VornModule_getEnv(VornModule *module, Tcl_Interp *interp);
/* The existing environment, else global init and a new environment; null on
 * failure (stubs, global init or allocation). */
VornUtilsEnv *VornModule_preInit(VornModule *module, Tcl_Interp *interp);
/* The interpreter init and safe init of the layer's package: TCL_OK or
 * TCL_ERROR with the message in the result. */
int VornModule_initStandAlone(VornModule *module, Tcl_Interp *interp);
/* The finaliser set on the layer's environment: logs "<word> interp fini",
 * runs the fini hook and frees the client data. */
void VornModule_interpFini(Tcl_Interp *interp, VornUtilsEnv *env);

#ifdef __cplusplus
}
#endif

/* Defines the four entry points of a layer <Pkg> over its VornModule. */
#define VORN_MODULE_DEFINE(Pkg, module)                                                                \
    int Pkg##_GlobalInit(Tcl_Interp *interp) { return VornModule_globalInit(&(module), interp); }      \
    VornUtilsEnv *Pkg##_getEnv(Tcl_Interp *interp) { return VornModule_getEnv(&(module), interp); }    \
    VornUtilsEnv *Pkg##_PreInit(Tcl_Interp *interp) { return VornModule_preInit(&(module), interp); }  \
    int Pkg##_InitStandAlone(Tcl_Interp *interp) { return VornModule_initStandAlone(&(module), interp); }

/* Declares them (for a layer's public header). */
#define VORN_MODULE_DECLARE(Pkg)                       \
    int Pkg##_GlobalInit(Tcl_Interp *interp);          \
    VornUtilsEnv *Pkg##_getEnv(Tcl_Interp *interp);    \
    VornUtilsEnv *Pkg##_PreInit(Tcl_Interp *interp);   \
    int Pkg##_InitStandAlone(Tcl_Interp *interp);

#endif /* VORN_MODULE_H */
