/*
 * jovscript_tcl.h -- package jovscript: JavaScript for Tcl scripts over
 * the framework's JavaScript layer. The module-pattern entry points (the
 * static package table registers Jovscript_InitStandAlone for init and safe
 * init) and the one-slot function table other layers use to reach the
 * context behind a handle.
 */
#ifndef JOVSCRIPT_JOVSCRIPT_TCL_H
#define JOVSCRIPT_JOVSCRIPT_TCL_H

#include "jovscript/jovscript.h"
#include "jovscript/package.h"
#include "vornpkg/module.h"

#ifdef __cplusplus
extern "C" {
#endif

VORN_MODULE_DECLARE(Jovscript)

/* The published function table of the package's environment. */
typedef struct JovScriptTclStub {
    int count; /* 1 */
    /* The context of a handle with a new reference, or null. */
    JovJSContext *(*contextFromHandle)(Tcl_Interp *interp, const char *handle);
} JovScriptTclStub;

/* Fills the table: 0, or -1 for a null table. */
int JovScriptTclStub_init(void *table);
JovJSContext *Jovscript_contextFromHandle(Tcl_Interp *interp, const char *handle);

#ifdef __cplusplus
}
#endif

#endif /* JOVSCRIPT_JOVSCRIPT_TCL_H */
