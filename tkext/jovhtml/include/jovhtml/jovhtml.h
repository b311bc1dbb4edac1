/*
 * jovhtml.h -- the public entry of the Jovhtml package: the HTML/CSS widget
 * for Tk. The engine's static package table registers these two procedures;
 * everything else of the package is reached through Tcl commands.
 */
#ifndef JOVHTML_JOVHTML_H
#define JOVHTML_JOVHTML_H

#include <tcl.h>

#include "jovhtml/package.h"

/* The package version that `package require Jovhtml` gives (package.h). */
#define JOVHTML_VERSION JOVHTML_PACKAGE_VERSION

#ifdef __cplusplus
extern "C" {
#endif

/* Jovhtml_Init and Jovhtml_SafeInit: jovhtml/package.h. */

/* The address of the script-object slot of the node behind COMMAND when
 * COMMAND is a node command of a widget in INTERP, else null. The slot is
 * the script binding's: when the node goes while the slot is set, the
 * binding is told (its hook "Tclsee_nodeDeleted", once loaded) and the slot is
 * cleared. */
void **Jovhtml_nodeScriptSlot(Tcl_Interp *interp, const char *command);
/* The name under which the package offers Jovhtml_nodeScriptSlot to the
 * script binding (vornpkg/hooks.h), set when the package initialises. */
#define JOVHTML_NODE_SLOT_HOOK "Jovhtml_nodeScriptSlot"

#ifdef __cplusplus
}
#endif

#endif /* JOVHTML_JOVHTML_H */
