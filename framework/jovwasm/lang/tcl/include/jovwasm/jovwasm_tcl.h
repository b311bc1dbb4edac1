/*
 * jovwasm_tcl.h -- package jovwasm: WebAssembly modules, instances and
 * execution wrappers as Tcl handles. The module-pattern entry points (the
 * static package table registers Jovwasm_InitStandAlone for init and safe
 * init) and the one-slot function table of the package's environment.
 */
#ifndef JOVWASM_JOVWASM_TCL_H
#define JOVWASM_JOVWASM_TCL_H

#include "jovwasm/jovwasm.h"
#include "jovwasm/package.h"
#include "vornpkg/module.h"

#ifdef __cplusplus
extern "C" {
#endif

VORN_MODULE_DECLARE(Jovwasm)

typedef struct JovWasmTclStub {
    int count; /* 1 */
    /* The module of a "jovwasm::module" handle with a new reference, or null. */
    JovWasm *(*getModule)(Tcl_Interp *interp, const char *name);
} JovWasmTclStub;

int JovWasmTclStub_init(void *table);
JovWasm *Jovwasm_getModule(Tcl_Interp *interp, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* JOVWASM_JOVWASM_TCL_H */
