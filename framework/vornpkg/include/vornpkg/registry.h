/*
 * registry.h -- the command-layer registry: every command layer of the engine
 * keeps its per-interpreter state here as a named environment (client data,
 * published function-table initialiser, finaliser, handle types). A handle
 * type maps handle names such as digest3 to native objects, releases an object
 * when its handle goes, can give a handle a Tcl command of its own, and moves
 * objects between interpreters through process-wide environments.
 *
 * Per-interpreter registries are used only on the thread that owns the
 * interpreter; the process-wide environments only between
 * VornUtils_lockGlobalEnv and VornUtils_unlockGlobalEnv. Nothing here sets a
 * Tcl error message: creators answer null and status operations 1, and the
 * layers word their own errors.
 */
#ifndef VORN_REGISTRY_H
#define VORN_REGISTRY_H

#include <stddef.h>
#include <stdint.h>

#include "vornpkg/tclcompat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornUtilsRegistry VornUtilsRegistry;
typedef struct VornUtilsEnv VornUtilsEnv;
typedef struct VornUtilsHandleType VornUtilsHandleType;
typedef struct VornUtilsHandle VornUtilsHandle;

/* The interpreter data key of an interpreter's registry. */
#define VORNUTILS_ASSOC_KEY "__vornutils"
/* The log tag of the registry and its module pattern. */
#define VORNUTILS_LOG_TAG "vornutils"

/* Flags of a handle record. */
#define VORNUTILS_HANDLE_DETACHED 1
#define VORNUTILS_HANDLE_RELEASED 2

/* Called with (interpreter or null for a process-wide environment, env) when
 * the environment's last reference goes, before its handle types are freed. */
typedef void VornUtilsFinalizer(Tcl_Interp *interp, VornUtilsEnv *env);
/* A layer's published function-table fill procedure: 0 on success. */
typedef int VornUtilsStubInitProc(void *table);
/* Releases the object of a handle that goes (deleted, replaced, its command
 * deleted, its type freed); not called for a handle that is detached. */
typedef void VornUtilsReleaseProc(VornUtilsHandleType *type, const char *name, void *object,
                                  VornUtilsHandle *handle);
/* The object procedure of a handle's own command. */
typedef int VornUtilsHandleCmdProc(VornUtilsHandleType *type, Tcl_HashEntry *entry, const char *name,
                                   void *object, void *clientData, Tcl_Interp *interp, int objc,
                                   Tcl_Obj *const objv[]);
/* Called when a handle's command is deleted while the handle still exists. */
typedef void VornUtilsHandleCmdDeleteProc(VornUtilsHandleType *type, const char *name, void *object,
                                          void *clientData);

/* Environments and registries. */
VornUtilsEnv *VornUtils_getEnv(Tcl_Interp *interp, const char *name);
VornUtilsEnv *VornUtils_createEnv(Tcl_Interp *interp, const char *name);
void VornUtils_setClientData(VornUtilsEnv *env, void *clientData);
void *VornUtils_getClientData(VornUtilsEnv *env);
void VornUtils_setStubInit(VornUtilsEnv *env, VornUtilsStubInitProc *stubInit);
VornUtilsStubInitProc *VornUtils_getStubInit(VornUtilsEnv *env);
void VornUtils_setFinalizer(VornUtilsEnv *env, VornUtilsFinalizer *finalizer);
/* The interpreter an environment belongs to; null for a process-wide one. */
Tcl_Interp *VornUtils_getEnvInterp(VornUtilsEnv *env);
/* The process-wide environment of that name, created when missing, returned
 * with the module mutex held; null (mutex not held) for an empty name, before
 * any interpreter registry exists or on failure. */
VornUtilsEnv *VornUtils_lockGlobalEnv(const char *name);
void VornUtils_unlockGlobalEnv(VornUtilsEnv *env);

/* Handle types. */
VornUtilsHandleType *VornUtils_getHandleType(VornUtilsEnv *env, const char *typeName);
void VornUtils_retainHandleType(VornUtilsHandleType *type);
void VornUtils_releaseHandleType(VornUtilsHandleType *type);
int VornUtils_setReleaseProc(VornUtilsHandleType *type, VornUtilsReleaseProc *releaseProc);
/* The interpreter of a type (the registry's); null for a process-wide type. */
Tcl_Interp *VornUtils_getHandleTypeInterp(VornUtilsHandleType *type);

/* Handles. The returned name is the table's own copy, valid while the handle
 * exists. With a name, a handle of that name is released and replaced;
 * without one a name is generated. Null on failure. */
const char *VornUtils_registerHandle(VornUtilsHandleType *type, const char *name, void *object);
/* The same, checking generated names against the commands of interp (the
 * type's interpreter when null). */
const char *VornUtils_registerHandleIn(VornUtilsHandleType *type, Tcl_Interp *interp, const char *name,
                                       void *object);
void *VornUtils_getHandle(VornUtilsHandleType *type, const char *name);
Tcl_HashEntry *VornUtils_findEntry(VornUtilsHandleType *type, const char *name);
void *VornUtils_getEntryObject(VornUtilsHandleType *type, Tcl_HashEntry *entry);
/* Releases and removes a handle (its command goes too): 0, or 1 when unknown. */
int VornUtils_deleteHandle(VornUtilsHandleType *type, const char *name);
/* Removes a handle without releasing its object (its command goes) and
 * answers the object; null when unknown. */
void *VornUtils_detachHandle(VornUtilsHandleType *type, const char *name);
void *VornUtils_detachEntry(VornUtilsHandleType *type, Tcl_HashEntry *entry);

/* A Tcl command named after an existing handle without one; null on failure.
 * Deleting the command removes the handle, deleting the handle its command. */
Tcl_Command VornUtils_createHandleCommand(VornUtilsHandleType *type, const char *name,
                                          VornUtilsHandleCmdProc *proc, void *clientData,
                                          VornUtilsHandleCmdDeleteProc *deleteProc);
/* Creates the command "<prefix>N" for the first N from 1 that names no command
 * of the global namespace; null on failure. */
Tcl_Command VornUtils_createUniqueCommand(Tcl_Interp *interp, const char *prefix, Tcl_ObjCmdProc *proc,
                                          void *clientData, Tcl_CmdDeleteProc *deleteProc);

/* Moves between an interpreter's type and the process-wide type (layer,
 * typeName): the new name (a generated one) or null. No release happens. */
const char *VornUtils_attachGlobalHandle(VornUtilsHandleType *type, const char *layer, const char *typeName,
                                         const char *name);
const char *VornUtils_detachGlobalHandle(VornUtilsHandleType *type, const char *layer, const char *typeName,
                                         const char *name);
/* Releases and removes a process-wide handle: 0, or 1 when not found. */
int VornUtils_disposeGlobalHandle(VornUtilsHandleType *ignored, const char *layer, const char *typeName,
                                  const char *name);

void *VornUtils_alloc(size_t size);
void VornUtils_free(void *block);

#ifdef __cplusplus
}
#endif

#endif /* VORN_REGISTRY_H */
