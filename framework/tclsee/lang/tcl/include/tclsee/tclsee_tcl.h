/*
 * tclsee_tcl.h -- package Tclsee: the Tcl binding of a JavaScript
 * interpreter for browser scripts of the HTML widget (::see::interp,
 * ::see::alloc, ::see::format, ::see::gc, ::see::class). The interpreter API
 * under it evaluates nothing; the command surface, value specifications and
 * object bookkeeping are complete.
 */
#ifndef TCLSEE_TCLSEE_TCL_H
#define TCLSEE_TCLSEE_TCL_H

#include <tcl.h>

#include "tclsee/package.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The package's init procedure (no safe init). */
int Tclsee_Init(Tcl_Interp *interp);

/* Exported by the HTML widget when it is built: the address of the
 * script-object slot of the node behind a node command, or null when the
 * command is not one of its node commands. The widget clears the slot's
 * back-link (through Tclsee_nodeDeleted) when it deletes the node. */
void **Jovhtml_nodeScriptSlot(Tcl_Interp *interp, const char *command);
/* Called by the HTML widget when a node whose slot holds an object goes. */
void Tclsee_nodeDeleted(void *object);

#ifdef __cplusplus
}
#endif

#endif /* TCLSEE_TCLSEE_TCL_H */
