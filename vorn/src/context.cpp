/*
 * context.cpp -- VornContext: creation and registration with an interpreter,
 * the thread's current context, and the three ways a context ends (the
 * interpreter is deleted, Tcl is finalised, the owning thread exits). Each
 * way removes the others' registrations, so the clean-up runs once, and each
 * reference is dropped only by the holder that owns it.
 */
#include "vorn/context.h"

#include <stdlib.h>
#include <string.h>

#include "vornpkg/guard.h"
#include "engine_internal.h"
#include "engine_platform.h"
#include "jovsal/log.h"
#include "jovsal/mem.h"
#include "vornpkg/tclcompat.h"
#include "zvfs_internal.h"

/* Builds under a sanitizer (GCC says so with macros, Clang with features). */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORN_SANITIZED 1
#endif
#endif

namespace {

void cleanup(VornContext *context);

/* The main interpreter when the process ends without deleting it (see
 * VornContext_exitHandler); null otherwise. */
Tcl_Interp *keptAtExit = nullptr;

/* Deletes the interpreter unless the process ends keeping it. */
void deleteUnlessKept(Tcl_Interp *interp)
{
    if (interp != keptAtExit && !Tcl_InterpDeleted(interp)) {
        Tcl_DeleteInterp(interp);
    }
}

void *contextInit(void *object)
{
    auto *context = static_cast<VornContext *>(object);
    if (Jovsal_mutexSetup(&context->mutex) != 0) {
        return nullptr;
    }
    context->command = Tcl_NewObj();
    Tcl_IncrRefCount(context->command);
    context->promptState = 1;
    context->state = VORNCONTEXT_IDLE;
    context->owner = Tcl_GetCurrentThread();
    return context;
}

void contextDestroy(void *object)
{
    auto *context = static_cast<VornContext *>(object);
    cleanup(context);
    Jovsal_mutexCleanup(&context->mutex);
}

} // namespace

JOVSAL_CLASS_DEFINE(VornContext, "VornContext", sizeof(VornContext), contextInit, contextDestroy, nullptr)

namespace {

void exitProc(ClientData clientData);
void threadExitProc(ClientData clientData);

/*
 * The clean-up: drops what the context holds and lets go of its interpreter,
 * deleting it unless already deleted. The interpreter data entry is emptied
 * before the deletion so that its delete procedure does not run for this
 * context again, and its reference is dropped here. Skipped while held.
 */
void cleanup(VornContext *context)
{
    vorn::Lock lock(context->mutex);
    if (!lock.held() || context->holdCount > 0) {
        return;
    }
    Tcl_SetStartupScript(nullptr, nullptr);
    if (context->state == VORNCONTEXT_EXITING && context->pendingExit != nullptr) {
        /* Only the context's own reference: the one held by an evaluation of
         * exit still on the stack belongs to that evaluation. */
        Tcl_DecrRefCount(context->pendingExit);
        context->pendingExit = nullptr;
        context->state = VORNCONTEXT_IDLE;
    }
    if (context->command != nullptr) {
        Tcl_DecrRefCount(context->command);
        context->command = nullptr;
    }
    if (context->editor != nullptr) {
        JovClassObject_release(context->editor);
        context->editor = nullptr;
    }
    if (context->terminal != nullptr) {
        JovClassObject_release(context->terminal);
        context->terminal = nullptr;
    }
    if (context->runtime != nullptr) {
        JovRuntime *runtime = context->runtime;
        context->runtime = nullptr;
        JovRuntime_release(runtime);
    }
    Tcl_Interp *interp = context->interp;
    if (interp != nullptr) {
        context->interp = nullptr;
        Tcl_SetAssocData(interp, VORNCONTEXT_ASSOC_KEY, nullptr, nullptr);
        deleteUnlessKept(interp);
        /* Let go before the release, which may free the context and its
         * mutex with it. */
        lock.unlock();
        VornContext_release(context); /* the interpreter data's reference */
    }
}

/* Unregisters the handlers and drops their references. A thread-exit handler
 * can only be unregistered on its own thread; elsewhere it stays and drops
 * its reference when it runs. */
void removeHandlers(VornContext *context)
{
    if (context->threadExitHandler != nullptr && context->owner == Tcl_GetCurrentThread()) {
        context->threadExitHandler = nullptr;
        Tcl_DeleteThreadExitHandler(threadExitProc, context);
        VornContext_release(context);
    }
    if (context->exitHandler != nullptr) {
        context->exitHandler = nullptr;
        Tcl_DeleteExitHandler(exitProc, context);
        VornContext_release(context);
    }
}

/* The delete procedure of "__vorncontext": the interpreter is being deleted
 * (or the entry removed). The entry's reference goes with it. */
void interpDeleteProc(ClientData clientData, Tcl_Interp *interp)
{
    auto *context = static_cast<VornContext *>(clientData);
    VornContext_retain(context); /* keeps it alive through the steps below */
    removeHandlers(context);
    if (context->interp != nullptr && context->interp != interp) {
        JovLog_print(JOVLOG_ERROR, nullptr, "inconsistent interpreter for Vorn context");
        VornContext_release(context);
        return;
    }
    if (context->interp != nullptr) {
        context->interp = nullptr;
        Tcl_Preserve(interp);
        if (!Tcl_InterpDeleted(interp)) {
            Tcl_DeleteInterp(interp);
        }
        Tcl_Release(interp);
        cleanup(context);
    }
    VornContext_release(context); /* the interpreter data's reference */
    VornContext_release(context);
}

/* Tcl exit handler, run by Tcl_Finalize. */
void exitProc(ClientData clientData)
{
    auto *context = static_cast<VornContext *>(clientData);
    context->exitHandler = nullptr; /* Tcl has taken it off its list */
    removeHandlers(context);
    if (context->owner == Tcl_GetCurrentThread()) {
        if (context->state == VORNCONTEXT_STARTUP && context->interp != nullptr) {
            deleteUnlessKept(context->interp);
        }
        cleanup(context);
    }
    VornContext_release(context); /* the exit handler's reference */
}

/* Thread-exit handler of the owning thread: the context ends with its thread,
 * its interpreter deleted there (the only thread that may delete it). */
void threadExitProc(ClientData clientData)
{
    auto *context = static_cast<VornContext *>(clientData);
    context->threadExitHandler = nullptr;
    if (context->exitHandler != nullptr) {
        context->exitHandler = nullptr;
        Tcl_DeleteExitHandler(exitProc, context);
        VornContext_release(context);
    }
    cleanup(context);
    VornContext_release(context); /* the thread-exit handler's reference */
}

#ifndef VORN_SANITIZED
/* The answer of a command given as words, or null when it fails. */
Tcl_Obj *answer(Tcl_Interp *interp, const char *first, const char *second, const char *third)
{
    Tcl_Obj *words[] = {Tcl_NewStringObj(first, -1), Tcl_NewStringObj(second, -1),
                        third != nullptr ? Tcl_NewStringObj(third, -1) : nullptr};
    Tcl_Obj *command = Tcl_NewListObj(third != nullptr ? 3 : 2, words);
    Tcl_IncrRefCount(command);
    int code = Tcl_EvalObjEx(interp, command, TCL_EVAL_GLOBAL);
    Tcl_DecrRefCount(command);
    return code == TCL_OK ? Tcl_GetObjResult(interp) : nullptr;
}

/* Whether the C code a package has in an interpreter does nothing at its
 * deletion but free memory: the archive package, and tDOM, whose documents,
 * node commands and parsers give their memory back and write nothing (a
 * parsed document's tree is most of what a DOM script leaves, and freeing
 * it node by node was the larger part of such a script's exit). */
bool deletionFreesOnly(const char *package)
{
    return strcmp(package, "zvfs") == 0 || strcmp(package, "Tdom") == 0;
}
#endif

/*
 * Whether deleting the main interpreter at exit would change nothing that
 * can be seen, so that it may be left to the end of the process (as tclsh
 * leaves its own): deleting an interpreter runs no script (traces,
 * destructors), so only C code of packages or open channels could act.
 * It is left only when nothing but packages whose deletion only frees
 * memory (deletionFreesOnly) was loaded into it, it has no child
 * interpreters and no channels beyond the standard ones
 * (whose closing at exit is the same either way). Memory checkers get the
 * full deletion: under valgrind (TCL_FINALIZE_ON_EXIT) and the sanitizers.
 */
bool deletionUnseen(Tcl_Interp *interp)
{
#ifdef VORN_SANITIZED
    (void)interp;
    return false;
#else
    const char *finalize = getenv("TCL_FINALIZE_ON_EXIT");
    if (interp == nullptr || Tcl_InterpDeleted(interp) ||
        (finalize != nullptr && *finalize != '\0' && strcmp(finalize, "0") != 0)) {
        return false;
    }
    Tcl_Obj *children = answer(interp, "interp", "slaves", nullptr);
    Tcl_Size count = 0;
    if (children == nullptr || Tcl_ListObjLength(nullptr, children, &count) != TCL_OK || count != 0) {
        return false;
    }
    Tcl_Obj *loaded = answer(interp, "info", "loaded", "");
    Tcl_Obj **entries = nullptr;
    if (loaded == nullptr || Tcl_ListObjGetElements(nullptr, loaded, &count, &entries) != TCL_OK) {
        return false;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        Tcl_Obj *name = nullptr;
        if (Tcl_ListObjIndex(nullptr, entries[i], 1, &name) != TCL_OK || name == nullptr ||
            !deletionFreesOnly(Tcl_GetString(name))) {
            return false;
        }
    }
    /* An interpreter that never used a channel has no channel table (Tcl
     * makes it, registering the standard channels, on first use): nothing to
     * list, and asking would open the standard channels only to close them. */
    if (Tcl_GetAssocData(interp, "tclIO", nullptr) == nullptr) {
        return true;
    }
    /* `chan names`, through the call the command makes. */
    Tcl_Obj *channels = Tcl_GetChannelNames(interp) == TCL_OK ? Tcl_GetObjResult(interp) : nullptr;
    if (channels == nullptr || Tcl_ListObjGetElements(nullptr, channels, &count, &entries) != TCL_OK) {
        return false;
    }
    for (Tcl_Size i = 0; i < count; i++) {
        const char *channel = Tcl_GetString(entries[i]);
        if (strcmp(channel, "stdin") != 0 && strcmp(channel, "stdout") != 0 && strcmp(channel, "stderr") != 0) {
            return false;
        }
    }
    return true;
#endif
}

/* The current-context slot, made once per process. */
JovsalOnce currentOnce = JOVSAL_ONCE_INIT;
JovMPTls *currentSlot = nullptr;

void releaseCurrentSlot(void *)
{
    JovMPTls_release(currentSlot);
    currentSlot = nullptr;
}

int makeCurrentSlot()
{
    currentSlot = JovMPTls_create();
    if (currentSlot != nullptr) {
        Jovsal_atexit(releaseCurrentSlot, nullptr);
    }
    return 0;
}

JovMPTls *current()
{
    Jovsal_runOnce(&currentOnce, makeCurrentSlot);
    return currentSlot;
}

} // namespace

int VornContext_isinstanceof(void *object)
{
    return JovClassObject_isinstanceof(object, VornContext_prototype());
}

VornContext *VornContext_findForInterp(Tcl_Interp *interp)
{
    if (interp == nullptr) {
        return nullptr;
    }
    auto *context = static_cast<VornContext *>(Tcl_GetAssocData(interp, VORNCONTEXT_ASSOC_KEY, nullptr));
    return context ? VornContext_retain(context) : nullptr;
}

VornContext *VornContext_getForInterp(Tcl_Interp *interp)
{
    if (interp == nullptr) {
        return nullptr;
    }
    VornContext *context = VornContext_findForInterp(interp);
    if (context != nullptr) {
        return context;
    }
    context = VornContext_allocate(); /* the caller's reference */
    if (context == nullptr) {
        return nullptr;
    }
    Tcl_SetAssocData(interp, VORNCONTEXT_ASSOC_KEY, interpDeleteProc, VornContext_retain(context));
    context->interp = interp;
    context->exitHandler = exitProc;
    Tcl_CreateExitHandler(exitProc, VornContext_retain(context));
    context->threadExitHandler = threadExitProc;
    Tcl_CreateThreadExitHandler(threadExitProc, VornContext_retain(context));
    Tcl_SetExitProc(VornContext_exitHandler);
    return context;
}

int VornContext_setCurrent(VornContext *context)
{
    JovMPTls *slot = current();
    if (slot == nullptr) {
        return 1;
    }
    if (context != nullptr && VornContext_retain(context) == nullptr) {
        return 1;
    }
    auto *previous = static_cast<VornContext *>(JovMPTls_get(slot));
    if (JovMPTls_set(slot, context) != 0) {
        VornContext_release(context);
        return 1;
    }
    VornContext_release(previous);
    return 0;
}

VornContext *VornContext_getCurrent(void)
{
    JovMPTls *slot = current();
    auto *context = slot ? static_cast<VornContext *>(JovMPTls_get(slot)) : nullptr;
    return context ? VornContext_retain(context) : nullptr;
}

int VornContext_attachRuntime(VornContext *context, JovRuntime *runtime)
{
    if (context == nullptr) {
        return 1;
    }
    if (runtime != nullptr && JovRuntime_retain(runtime) == nullptr) {
        return 1;
    }
    JovRuntime *old = context->runtime;
    context->runtime = runtime;
    JovRuntime_release(old);
    return 0;
}

JovRuntime *VornContext_getRuntime(VornContext *context)
{
    if (context == nullptr || context->runtime == nullptr) {
        return nullptr;
    }
    return JovRuntime_retain(context->runtime);
}

void VornContext_exitHandler(ClientData status)
{
    int code = static_cast<int>(reinterpret_cast<intptr_t>(status));
    if (VornP_threadCount() != 1) {
        /* Other threads (Thread workers, say) may be inside Tcl: finalising
         * its encodings, tables and allocator under them crashes. Take
         * Tcl's own quick exit instead, as tclsh does: the exit handlers
         * run and this thread's channels are flushed and closed, but the
         * shared subsystems are left to the end of the process. */
        unsetenv("TCL_FINALIZE_ON_EXIT");
        Tcl_SetExitProc(nullptr);
        Tcl_Exit(code);
    }
    Tcl_Interp *main = vornMainInterp();
    if (deletionUnseen(main)) {
        /* Nor are the archives' trees worth freeing then. */
        keptAtExit = main;
        zvfsLeaveArchivesAtExit();
    }
    Tcl_Finalize();
    exit(code);
}

void VornContext_detach(Tcl_Interp *interp)
{
    if (interp == nullptr) {
        return;
    }
    auto *context = static_cast<VornContext *>(Tcl_GetAssocData(interp, VORNCONTEXT_ASSOC_KEY, nullptr));
    if (context == nullptr) {
        return;
    }
    context->interp = nullptr;
    /* Runs the entry's delete procedure, which finds no interpreter to delete
     * and drops the entry's reference. */
    Tcl_DeleteAssocData(interp, VORNCONTEXT_ASSOC_KEY);
}

void VornContext_dispose(VornContext *context)
{
    if (context == nullptr) {
        return;
    }
    VornContext_retain(context);
    removeHandlers(context);
    cleanup(context);
    VornContext_release(context);
}

int32_t VornContext_incrUse(VornContext *context)
{
    if (context == nullptr) {
        return 0;
    }
    vorn::Lock lock(context->mutex);
    return lock.held() ? ++context->useCount : 0;
}

int32_t VornContext_decrUse(VornContext *context)
{
    if (context == nullptr) {
        return 0;
    }
    vorn::Lock lock(context->mutex);
    if (!lock.held()) {
        return 0;
    }
    if (context->useCount > 0) {
        context->useCount--;
    }
    return context->useCount;
}

int32_t VornContext_getUse(VornContext *context)
{
    if (context == nullptr) {
        return 0;
    }
    vorn::Lock lock(context->mutex);
    return lock.held() ? context->useCount : 0;
}

int VornContext_isHeld(VornContext *context)
{
    if (context == nullptr) {
        return 0;
    }
    vorn::Lock lock(context->mutex);
    return lock.held() && context->holdCount > 0;
}
