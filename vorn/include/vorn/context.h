/*
 * context.h -- VornContext, the engine's application state for one Tcl
 * interpreter: the interactive loop's state, the start-up and exit state
 * codes, the process runtime, and the clean-up that runs exactly once when
 * the interpreter is deleted, Tcl is finalised or the owning thread ends.
 * It is a class of the framework's class system, kept as the interpreter data
 * "__vorncontext" and, while the main loop runs, as the thread's current
 * context. The main loop itself lives elsewhere; it works on the fields here.
 *
 * References: the interpreter data, each registered handler and the current
 * slot each hold one; code that uses a context beyond one call holds its own.
 */
#ifndef VORN_CONTEXT_H
#define VORN_CONTEXT_H

#include <stdint.h>

#include "jovsal/object.h"
#include "jovsal/runtime.h"
#include "jovsal/thread.h"
#include "vornpkg/tclcompat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interpreter data key of an interpreter's context. */
#define VORNCONTEXT_ASSOC_KEY "__vorncontext"

/* State codes. */
#define VORNCONTEXT_IDLE 0
#define VORNCONTEXT_STARTUP 3     /* startup script running */
#define VORNCONTEXT_EXITING 4     /* exit being evaluated */
#define VORNCONTEXT_EXIT_RETURNED 5

typedef struct VornContext {
    JovsalMutex mutex;        /* guards clean-up and the counters */
    Tcl_Interp *interp;       /* borrowed; null once detached */
    Tcl_ThreadId owner;       /* the thread that created the context */
    JovRuntime *runtime;      /* one reference */
    void *terminal;           /* a console terminal object: never filled by the engine */
    void *editor;             /* a line editor object: never filled by the engine */
    Tcl_Channel stdinChannel; /* borrowed */
    int32_t interactive;      /* linked to tcl_interactive */
    Tcl_Obj *command;         /* one reference: the text typed so far */
    int32_t promptState;      /* 0 none, 1 first line, 2 continuation */
    Tcl_Obj *pendingExit;     /* one reference while {exit code} is evaluated */
    int32_t state;            /* VORNCONTEXT_* */
    int32_t fullFinalize;     /* Tcl's full finalisation was requested */
    int32_t holdCount;        /* clean-up waits while above 0 */
    int32_t useCount;
    Tcl_ExitProc *exitHandler;       /* set while registered; holds a reference */
    Tcl_ExitProc *threadExitHandler; /* set while registered; holds a reference */
} VornContext;

JOVSAL_CLASS_DECLARE(VornContext);
int VornContext_isinstanceof(void *object);

/* The interpreter's context with a new reference, created and registered on
 * first use; null when it cannot be created. */
VornContext *VornContext_getForInterp(Tcl_Interp *interp);
/* The interpreter's context with a new reference, or null; never creates. */
VornContext *VornContext_findForInterp(Tcl_Interp *interp);
/* Makes context (or none) the calling thread's current one, retaining it and
 * releasing the previous one: 0, or 1 when the slot cannot be had. */
int VornContext_setCurrent(VornContext *context);
/* The calling thread's current context with a new reference, or null. */
VornContext *VornContext_getCurrent(void);
/* Replaces the runtime (may be null): the new one is retained first, then
 * the one held before is released; the caller keeps its own reference.
 * 0, or 1 for a null context or a failed retain (nothing changes). */
int VornContext_attachRuntime(VornContext *context, JovRuntime *runtime);
/* The runtime with a new reference for the caller, or null. */
JovRuntime *VornContext_getRuntime(VornContext *context);
/* Tcl's exit procedure: finalises Tcl, which cleans up the contexts through
 * their exit handlers, and ends the process with the status. */
void VornContext_exitHandler(ClientData status);
/* Forgets the interpreter in its context and removes the interpreter data. */
void VornContext_detach(Tcl_Interp *interp);
/* Removes the handlers and cleans up. */
void VornContext_dispose(VornContext *context);

/* Counters (0 for a null context or a failed lock). */
int32_t VornContext_incrUse(VornContext *context);
int32_t VornContext_decrUse(VornContext *context);
int32_t VornContext_getUse(VornContext *context);
int VornContext_isHeld(VornContext *context);

#ifdef __cplusplus
}
#endif

#endif /* VORN_CONTEXT_H */
