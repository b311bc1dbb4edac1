/*
 * registry.cpp -- the command-layer registry: per-interpreter registries kept
 * as interpreter data and in a per-thread database, the process-wide registry
 * behind the module mutex, environments, handle types, handles and their
 * commands. Reference counts are plain integers: a per-interpreter registry is
 * used only on its interpreter's thread, the process-wide one under the mutex.
 */
#include "vornpkg/registry.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "vornpkg/guard.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "jovsal/thread.h"

struct VornUtilsRegistry {
    uint32_t refCount;
    Tcl_Interp *interp;        /* null for the process-wide registry */
    Tcl_HashEntry *threadSlot; /* its entry in the owning thread's database */
    Tcl_HashTable envs;        /* layer name -> VornUtilsEnv */
    int isInterpData;          /* still stored as "__vornutils" */
};

struct VornUtilsEnv {
    uint32_t refCount;
    VornUtilsRegistry *registry;
    Tcl_HashTable *types; /* type name -> VornUtilsHandleType, made on first use */
    void *clientData;
    VornUtilsStubInitProc *stubInit;
    VornUtilsFinalizer *finalizer;
};

struct VornUtilsHandleType {
    uint32_t refCount;
    Tcl_Interp *interp; /* null in the process-wide registry */
    VornUtilsReleaseProc *releaseProc;
    char *prefix;
    size_t prefixLength;
    uint64_t last;         /* last number issued */
    Tcl_HashTable handles; /* handle name -> VornUtilsHandle */
};

struct VornUtilsHandle {
    void *object;
    Tcl_Command command;
    int flags;
};

namespace {

/* The client data of a handle's own command. */
struct HandleCommand {
    VornUtilsHandleType *type;
    Tcl_HashEntry *entry;
    VornUtilsHandleCmdProc *proc;
    void *clientData;
    VornUtilsHandleCmdDeleteProc *deleteProc;
};

/* Per thread: registry -> registry of the interpreters created there. */
struct ThreadData {
    Tcl_HashTable *database;
};
Tcl_ThreadDataKey threadDataKey;

/* Recursive, so that a release procedure running under it (a process-wide
 * handle disposed of) may take it again. */
JovsalMutex moduleMutex = JOVSAL_MUTEX_INITIALIZER;
VornUtilsRegistry *globalRegistry = nullptr;
int globalState = -1; /* -1 not created, 1 created, 0 failed */

void logLine(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void logLine(int priority, const char *format, ...)
{
    if (priority < 1 || priority > 6) {
        priority = 0;
    }
    va_list args;
    va_start(args, format);
    JovLog_vprint(priority, VORNUTILS_LOG_TAG, format, args);
    va_end(args);
}

char *copyText(const char *text)
{
    size_t length = strlen(text);
    char *copy = static_cast<char *>(JovMem_malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length + 1);
    }
    return copy;
}

VornUtilsRegistry *newRegistry(Tcl_Interp *interp)
{
    auto *registry = static_cast<VornUtilsRegistry *>(JovMem_calloc(1, sizeof(VornUtilsRegistry)));
    if (registry == nullptr) {
        return nullptr;
    }
    registry->refCount = 1;
    registry->interp = interp;
    Tcl_InitHashTable(&registry->envs, TCL_STRING_KEYS);
    return registry;
}

const char *handleName(VornUtilsHandleType *type, Tcl_HashEntry *entry)
{
    return static_cast<const char *>(Tcl_GetHashKey(&type->handles, entry));
}

/*
 * Releases the record of one handle: the release procedure unless detached,
 * then its command. The record leaves its entry before the command goes, so
 * the command's delete procedure leaves the entry to the caller, who deletes
 * it. Nothing happens for a record already being released.
 */
void releaseRecord(VornUtilsHandleType *type, Tcl_HashEntry *entry)
{
    auto *record = static_cast<VornUtilsHandle *>(Tcl_GetHashValue(entry));
    if (record == nullptr || (record->flags & VORNUTILS_HANDLE_RELEASED)) {
        return;
    }
    record->flags |= VORNUTILS_HANDLE_RELEASED;
    if (!(record->flags & VORNUTILS_HANDLE_DETACHED) && type->releaseProc != nullptr) {
        type->releaseProc(type, handleName(type, entry), record->object, record);
    }
    Tcl_SetHashValue(entry, nullptr);
    if (record->command != nullptr && type->interp != nullptr) {
        Tcl_Command command = record->command;
        record->command = nullptr;
        Tcl_DeleteCommandFromToken(type->interp, command);
    }
    JovMem_free(record);
}

/* The live record of an entry: null when missing or already being released. */
VornUtilsHandle *liveRecord(Tcl_HashEntry *entry)
{
    auto *record = entry ? static_cast<VornUtilsHandle *>(Tcl_GetHashValue(entry)) : nullptr;
    return (record != nullptr && !(record->flags & VORNUTILS_HANDLE_RELEASED)) ? record : nullptr;
}

void freeHandleType(VornUtilsHandleType *type)
{
    Tcl_HashSearch search;
    /* Restart from the first entry each time: a release procedure may delete
     * other handles of the type. */
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&type->handles, &search); entry != nullptr;
         entry = Tcl_FirstHashEntry(&type->handles, &search)) {
        releaseRecord(type, entry);
        Tcl_DeleteHashEntry(entry);
    }
    Tcl_DeleteHashTable(&type->handles);
    JovMem_free(type->prefix);
    JovMem_free(type);
}

void releaseEnv(VornUtilsEnv *env)
{
    if (env->refCount > 1) {
        env->refCount--;
        return;
    }
    env->refCount = 0;
    if (env->finalizer != nullptr) {
        env->finalizer(env->registry->interp, env);
    }
    if (env->types != nullptr) {
        Tcl_HashSearch search;
        for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(env->types, &search); entry != nullptr;
             entry = Tcl_FirstHashEntry(env->types, &search)) {
            auto *type = static_cast<VornUtilsHandleType *>(Tcl_GetHashValue(entry));
            Tcl_DeleteHashEntry(entry);
            VornUtils_releaseHandleType(type);
        }
        Tcl_DeleteHashTable(env->types);
        JovMem_free(env->types);
    }
    JovMem_free(env);
}

void releaseRegistry(VornUtilsRegistry *registry)
{
    if (registry->refCount > 1) {
        registry->refCount--;
        return;
    }
    registry->refCount = 0;
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&registry->envs, &search); entry != nullptr;
         entry = Tcl_FirstHashEntry(&registry->envs, &search)) {
        auto *env = static_cast<VornUtilsEnv *>(Tcl_GetHashValue(entry));
        Tcl_DeleteHashEntry(entry);
        releaseEnv(env);
    }
    Tcl_DeleteHashTable(&registry->envs);
    JovMem_free(registry);
}

/* The environment of that name in a registry, created when create is set. */
VornUtilsEnv *findEnv(VornUtilsRegistry *registry, const char *name, bool create)
{
    if (!create) {
        Tcl_HashEntry *entry = Tcl_FindHashEntry(&registry->envs, name);
        return entry ? static_cast<VornUtilsEnv *>(Tcl_GetHashValue(entry)) : nullptr;
    }
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&registry->envs, name, &isNew);
    if (!isNew) {
        return static_cast<VornUtilsEnv *>(Tcl_GetHashValue(entry));
    }
    auto *env = static_cast<VornUtilsEnv *>(JovMem_calloc(1, sizeof(VornUtilsEnv)));
    if (env == nullptr) {
        Tcl_DeleteHashEntry(entry);
        return nullptr;
    }
    env->refCount = 1;
    env->registry = registry;
    Tcl_SetHashValue(entry, env);
    return env;
}

/* Process exit (a framework exit handler): the process-wide registry goes
 * with its environments, under the module mutex. The mutex is static storage
 * and is not torn down, so a thread still running during exit that asks for
 * a process-wide environment gets null rather than a destroyed lock. */
void releaseGlobalRegistry(void *)
{
    vorn::Lock guard(moduleMutex);
    if (globalRegistry != nullptr) {
        releaseRegistry(globalRegistry);
        globalRegistry = nullptr;
    }
}

bool ensureGlobalRegistry()
{
    vorn::Lock guard(moduleMutex);
    if (globalState == -1) {
        globalRegistry = newRegistry(nullptr);
        globalState = globalRegistry ? 1 : 0;
        if (globalRegistry != nullptr) {
            Jovsal_atexit(releaseGlobalRegistry, nullptr);
        }
    }
    return globalState == 1;
}

/* Thread exit: every registry still in the thread's database is released,
 * and its interpreter forgets it so that deleting the interpreter later
 * releases nothing twice. */
void threadExit(ClientData)
{
    auto *data = static_cast<ThreadData *>(Tcl_GetThreadData(&threadDataKey, sizeof(ThreadData)));
    Tcl_HashTable *database = data->database;
    if (database == nullptr) {
        return;
    }
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(database, &search); entry != nullptr;
         entry = Tcl_FirstHashEntry(database, &search)) {
        auto *registry = static_cast<VornUtilsRegistry *>(Tcl_GetHashValue(entry));
        Tcl_DeleteHashEntry(entry);
        registry->threadSlot = nullptr;
        if (registry->isInterpData) {
            registry->isInterpData = 0;
            Tcl_SetAssocData(registry->interp, VORNUTILS_ASSOC_KEY, nullptr, nullptr);
        }
        releaseRegistry(registry);
    }
    Tcl_DeleteHashTable(database);
    JovMem_free(database);
    data->database = nullptr;
}

void enterThreadDatabase(VornUtilsRegistry *registry)
{
    auto *data = static_cast<ThreadData *>(Tcl_GetThreadData(&threadDataKey, sizeof(ThreadData)));
    if (data == nullptr) {
        logLine(JOVLOG_WARNING, "failed to allocate VornUtils thread specific data");
        return;
    }
    if (data->database == nullptr) {
        auto *database = static_cast<Tcl_HashTable *>(JovMem_malloc(sizeof(Tcl_HashTable)));
        if (database == nullptr) {
            logLine(JOVLOG_WARNING, "failed to allocate VornUtils thread database");
            return;
        }
        Tcl_InitHashTable(database, TCL_ONE_WORD_KEYS);
        data->database = database;
        Tcl_CreateThreadExitHandler(threadExit, nullptr);
    }
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(data->database, reinterpret_cast<const char *>(registry), &isNew);
    if (!isNew) {
        logLine(JOVLOG_WARNING, "duplicate entry for context %p", static_cast<void *>(registry));
        return;
    }
    Tcl_SetHashValue(entry, registry);
    registry->threadSlot = entry;
}

/* The delete procedure of "__vornutils". */
void interpDeleted(ClientData clientData, Tcl_Interp *)
{
    auto *registry = static_cast<VornUtilsRegistry *>(clientData);
    if (registry->threadSlot != nullptr) {
        Tcl_DeleteHashEntry(registry->threadSlot);
        registry->threadSlot = nullptr;
    }
    registry->isInterpData = 0;
    releaseRegistry(registry);
}

VornUtilsRegistry *interpRegistry(Tcl_Interp *interp, bool create)
{
    auto *registry = static_cast<VornUtilsRegistry *>(Tcl_GetAssocData(interp, VORNUTILS_ASSOC_KEY, nullptr));
    if (registry != nullptr || !create) {
        return registry;
    }
    registry = newRegistry(interp);
    if (registry == nullptr) {
        return nullptr;
    }
    registry->isInterpData = 1;
    Tcl_SetAssocData(interp, VORNUTILS_ASSOC_KEY, interpDeleted, registry);
    if (ensureGlobalRegistry()) {
        enterThreadDatabase(registry);
    }
    return registry;
}

/*
 * Registers an object under a new entry of the type: the given name (an
 * existing handle of that name is released and replaced) or a generated one.
 * Generated names count up from the last number issued; a name taken by a
 * command of interp or by a handle advances the number by 2.
 */
Tcl_HashEntry *registerEntry(VornUtilsHandleType *type, Tcl_Interp *interp, const char *name, void *object)
{
    Tcl_HashEntry *entry = nullptr;
    int isNew = 0;
    uint64_t number = 0;
    if (name != nullptr) {
        entry = Tcl_CreateHashEntry(&type->handles, name, &isNew);
        if (!isNew) {
            if (Tcl_GetHashValue(entry) != nullptr && !liveRecord(entry)) {
                return nullptr; /* that handle is being released right now */
            }
            releaseRecord(type, entry);
        }
    } else {
        size_t size = type->prefixLength + 21;
        char *candidate = static_cast<char *>(JovMem_malloc(size));
        if (candidate == nullptr || type->last == UINT64_MAX) {
            JovMem_free(candidate);
            return nullptr;
        }
        number = type->last + 1;
        for (;;) {
            snprintf(candidate, size, "%s%" PRIu64, type->prefix, number);
            bool taken = (interp != nullptr && Tcl_FindCommand(interp, candidate, nullptr, 0) != nullptr) ||
                         Tcl_FindHashEntry(&type->handles, candidate) != nullptr;
            if (!taken) {
                break;
            }
            if (number > UINT64_MAX - 2) {
                JovMem_free(candidate);
                return nullptr;
            }
            number += 2;
        }
        entry = Tcl_CreateHashEntry(&type->handles, candidate, &isNew);
        JovMem_free(candidate);
    }
    auto *record = static_cast<VornUtilsHandle *>(JovMem_calloc(1, sizeof(VornUtilsHandle)));
    if (record == nullptr) {
        Tcl_DeleteHashEntry(entry);
        return nullptr;
    }
    record->object = object;
    Tcl_SetHashValue(entry, record);
    if (name == nullptr) {
        type->last = number;
    }
    return entry;
}

int handleCommandProc(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *command = static_cast<HandleCommand *>(clientData);
    VornUtilsHandle *record = liveRecord(command->entry);
    if (record == nullptr) {
        return TCL_ERROR;
    }
    return command->proc(command->type, command->entry, handleName(command->type, command->entry), record->object,
                         command->clientData, interp, objc, objv);
}

/* Runs when a handle's command is deleted: by rename or interpreter deletion
 * the handle goes with it; when the registry is releasing the handle (the
 * record is already out of its entry) only the command record is freed. */
void handleCommandDeleted(ClientData clientData)
{
    auto *command = static_cast<HandleCommand *>(clientData);
    VornUtilsHandleType *type = command->type;
    Tcl_HashEntry *entry = command->entry;
    auto *record = static_cast<VornUtilsHandle *>(Tcl_GetHashValue(entry));
    if (record != nullptr && !(record->flags & VORNUTILS_HANDLE_RELEASED) && command->proc != nullptr &&
        command->deleteProc != nullptr) {
        command->deleteProc(type, handleName(type, entry), record->object, command->clientData);
    }
    JovMem_free(command);
    if (record == nullptr) {
        return;
    }
    record->command = nullptr;
    if (record->flags & VORNUTILS_HANDLE_RELEASED) {
        return; /* its release procedure deleted the command; the releaser removes the entry */
    }
    releaseRecord(type, entry);
    Tcl_DeleteHashEntry(entry);
}

/* Moves the object of a handle from one type to another under a generated
 * name, without releasing it; the new name or null. */
const char *moveHandle(VornUtilsHandleType *from, VornUtilsHandleType *to, const char *name)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&from->handles, name);
    VornUtilsHandle *record = liveRecord(entry);
    if (record == nullptr) {
        return nullptr;
    }
    Tcl_HashEntry *target = registerEntry(to, to->interp, nullptr, record->object);
    if (target == nullptr) {
        return nullptr;
    }
    VornUtils_detachEntry(from, entry);
    return handleName(to, target);
}

/* Moves a handle between the interpreter's type and the process-wide type
 * of the same name in the layer's process-wide environment, under the
 * module mutex: into the interpreter's type when toGlobal is false. The new
 * name, or null. */
const char *moveThroughGlobal(VornUtilsHandleType *type, const char *layer, const char *typeName, const char *name,
                              bool toGlobal)
{
    if (type == nullptr || name == nullptr) {
        return nullptr;
    }
    VornUtilsEnv *env = VornUtils_lockGlobalEnv(layer);
    if (env == nullptr) {
        return nullptr;
    }
    VornUtilsHandleType *global = VornUtils_getHandleType(env, typeName);
    const char *result = nullptr;
    if (global != nullptr) {
        result = toGlobal ? moveHandle(type, global, name) : moveHandle(global, type, name);
    }
    VornUtils_unlockGlobalEnv(env);
    return result;
}

} // namespace

VornUtilsEnv *VornUtils_getEnv(Tcl_Interp *interp, const char *name)
{
    if (interp == nullptr || name == nullptr || *name == '\0') {
        return nullptr;
    }
    VornUtilsRegistry *registry = interpRegistry(interp, false);
    return registry ? findEnv(registry, name, false) : nullptr;
}

VornUtilsEnv *VornUtils_createEnv(Tcl_Interp *interp, const char *name)
{
    if (interp == nullptr || name == nullptr || *name == '\0') {
        return nullptr;
    }
    if (Tcl_InitStubs(interp, "8.5-", 0) == nullptr) {
        return nullptr;
    }
    VornUtilsRegistry *registry = interpRegistry(interp, true);
    return registry ? findEnv(registry, name, true) : nullptr;
}

void VornUtils_setClientData(VornUtilsEnv *env, void *clientData)
{
    if (env != nullptr) {
        env->clientData = clientData;
    }
}

void *VornUtils_getClientData(VornUtilsEnv *env)
{
    return env ? env->clientData : nullptr;
}

void VornUtils_setStubInit(VornUtilsEnv *env, VornUtilsStubInitProc *stubInit)
{
    if (env != nullptr) {
        env->stubInit = stubInit;
    }
}

VornUtilsStubInitProc *VornUtils_getStubInit(VornUtilsEnv *env)
{
    return env ? env->stubInit : nullptr;
}

void VornUtils_setFinalizer(VornUtilsEnv *env, VornUtilsFinalizer *finalizer)
{
    if (env != nullptr) {
        env->finalizer = finalizer;
    }
}

Tcl_Interp *VornUtils_getEnvInterp(VornUtilsEnv *env)
{
    return env ? env->registry->interp : nullptr;
}

VornUtilsEnv *VornUtils_lockGlobalEnv(const char *name)
{
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    vorn::Lock lock(moduleMutex);
    if (!lock.held()) {
        return nullptr;
    }
    VornUtilsEnv *env = (globalState == 1 && globalRegistry) ? findEnv(globalRegistry, name, true) : nullptr;
    if (env != nullptr) {
        lock.handOver(); /* held until VornUtils_unlockGlobalEnv */
    }
    return env;
}

void VornUtils_unlockGlobalEnv(VornUtilsEnv *env)
{
    if (env != nullptr) {
        Jovsal_mutexUnlock(&moduleMutex);
    }
}

VornUtilsHandleType *VornUtils_getHandleType(VornUtilsEnv *env, const char *typeName)
{
    if (env == nullptr || typeName == nullptr || *typeName == '\0') {
        return nullptr;
    }
    if (env->types == nullptr) {
        env->types = static_cast<Tcl_HashTable *>(JovMem_malloc(sizeof(Tcl_HashTable)));
        if (env->types == nullptr) {
            return nullptr;
        }
        Tcl_InitHashTable(env->types, TCL_STRING_KEYS);
    }
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(env->types, typeName, &isNew);
    if (!isNew) {
        return static_cast<VornUtilsHandleType *>(Tcl_GetHashValue(entry));
    }
    auto *type = static_cast<VornUtilsHandleType *>(JovMem_calloc(1, sizeof(VornUtilsHandleType)));
    char *prefix = copyText(typeName);
    if (type == nullptr || prefix == nullptr) {
        JovMem_free(type);
        JovMem_free(prefix);
        Tcl_DeleteHashEntry(entry);
        return nullptr;
    }
    type->refCount = 1;
    type->interp = env->registry->interp;
    type->prefix = prefix;
    type->prefixLength = strlen(prefix);
    Tcl_InitHashTable(&type->handles, TCL_STRING_KEYS);
    Tcl_SetHashValue(entry, type);
    return type;
}

void VornUtils_retainHandleType(VornUtilsHandleType *type)
{
    if (type != nullptr) {
        type->refCount++;
    }
}

void VornUtils_releaseHandleType(VornUtilsHandleType *type)
{
    if (type == nullptr) {
        return;
    }
    if (type->refCount > 1) {
        type->refCount--;
        return;
    }
    type->refCount = 0;
    freeHandleType(type);
}

int VornUtils_setReleaseProc(VornUtilsHandleType *type, VornUtilsReleaseProc *releaseProc)
{
    if (type == nullptr) {
        return 1;
    }
    type->releaseProc = releaseProc;
    return 0;
}

Tcl_Interp *VornUtils_getHandleTypeInterp(VornUtilsHandleType *type)
{
    return type ? type->interp : nullptr;
}

const char *VornUtils_registerHandle(VornUtilsHandleType *type, const char *name, void *object)
{
    return VornUtils_registerHandleIn(type, nullptr, name, object);
}

const char *VornUtils_registerHandleIn(VornUtilsHandleType *type, Tcl_Interp *interp, const char *name,
                                       void *object)
{
    if (type == nullptr || (name != nullptr && *name == '\0')) {
        return nullptr;
    }
    Tcl_HashEntry *entry = registerEntry(type, interp ? interp : type->interp, name, object);
    return entry ? handleName(type, entry) : nullptr;
}

void *VornUtils_getHandle(VornUtilsHandleType *type, const char *name)
{
    VornUtilsHandle *record = liveRecord(VornUtils_findEntry(type, name));
    return record ? record->object : nullptr;
}

Tcl_HashEntry *VornUtils_findEntry(VornUtilsHandleType *type, const char *name)
{
    if (type == nullptr || name == nullptr) {
        return nullptr;
    }
    return Tcl_FindHashEntry(&type->handles, name);
}

void *VornUtils_getEntryObject(VornUtilsHandleType *type, Tcl_HashEntry *entry)
{
    VornUtilsHandle *record = type ? liveRecord(entry) : nullptr;
    return record ? record->object : nullptr;
}

int VornUtils_deleteHandle(VornUtilsHandleType *type, const char *name)
{
    Tcl_HashEntry *entry = VornUtils_findEntry(type, name);
    if (entry == nullptr || (Tcl_GetHashValue(entry) != nullptr && liveRecord(entry) == nullptr)) {
        return 1;
    }
    releaseRecord(type, entry);
    Tcl_DeleteHashEntry(entry);
    return 0;
}

void *VornUtils_detachHandle(VornUtilsHandleType *type, const char *name)
{
    return VornUtils_detachEntry(type, VornUtils_findEntry(type, name));
}

void *VornUtils_detachEntry(VornUtilsHandleType *type, Tcl_HashEntry *entry)
{
    VornUtilsHandle *record = type ? liveRecord(entry) : nullptr;
    if (record == nullptr) {
        return nullptr;
    }
    void *object = record->object;
    record->flags |= VORNUTILS_HANDLE_DETACHED;
    releaseRecord(type, entry);
    Tcl_DeleteHashEntry(entry);
    return object;
}

Tcl_Command VornUtils_createHandleCommand(VornUtilsHandleType *type, const char *name, VornUtilsHandleCmdProc *proc,
                                          void *clientData, VornUtilsHandleCmdDeleteProc *deleteProc)
{
    if (type == nullptr || type->interp == nullptr || proc == nullptr) {
        return nullptr;
    }
    Tcl_HashEntry *entry = VornUtils_findEntry(type, name);
    VornUtilsHandle *record = liveRecord(entry);
    if (record == nullptr || record->command != nullptr) {
        return nullptr;
    }
    auto *command = static_cast<HandleCommand *>(JovMem_malloc(sizeof(HandleCommand)));
    if (command == nullptr) {
        return nullptr;
    }
    *command = HandleCommand{type, entry, proc, clientData, deleteProc};
    record->command = Tcl_CreateObjCommand(type->interp, handleName(type, entry), handleCommandProc, command,
                                           handleCommandDeleted);
    return record->command;
}

Tcl_Command VornUtils_createUniqueCommand(Tcl_Interp *interp, const char *prefix, Tcl_ObjCmdProc *proc,
                                          void *clientData, Tcl_CmdDeleteProc *deleteProc)
{
    if (interp == nullptr || prefix == nullptr || proc == nullptr) {
        return nullptr;
    }
    size_t size = strlen(prefix) + 21;
    char *name = static_cast<char *>(JovMem_malloc(size));
    if (name == nullptr) {
        return nullptr;
    }
    Tcl_Command token = nullptr;
    for (uint64_t number = 1; number != 0; number++) {
        snprintf(name, size, "%s%" PRIu64, prefix, number);
        if (Tcl_FindCommand(interp, name, nullptr, TCL_GLOBAL_ONLY) == nullptr) {
            token = Tcl_CreateObjCommand(interp, name, proc, clientData, deleteProc);
            break;
        }
    }
    JovMem_free(name);
    return token;
}

const char *VornUtils_attachGlobalHandle(VornUtilsHandleType *type, const char *layer, const char *typeName,
                                         const char *name)
{
    return moveThroughGlobal(type, layer, typeName, name, false);
}

const char *VornUtils_detachGlobalHandle(VornUtilsHandleType *type, const char *layer, const char *typeName,
                                         const char *name)
{
    return moveThroughGlobal(type, layer, typeName, name, true);
}

int VornUtils_disposeGlobalHandle(VornUtilsHandleType *, const char *layer, const char *typeName, const char *name)
{
    VornUtilsEnv *env = VornUtils_lockGlobalEnv(layer);
    if (env == nullptr) {
        return 1;
    }
    VornUtilsHandleType *global = VornUtils_getHandleType(env, typeName);
    int status = global ? VornUtils_deleteHandle(global, name) : 1;
    VornUtils_unlockGlobalEnv(env);
    return status;
}

void *VornUtils_alloc(size_t size)
{
    return JovMem_malloc(size);
}

void VornUtils_free(void *block)
{
    JovMem_free(block);
}
