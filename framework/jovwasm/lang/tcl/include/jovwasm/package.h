/*
 * package.h -- the Tcl package jovwasm: its name, version and init procedure,
 * for the engine's static package table. The package's API is jovwasm_tcl.h.
 */
#ifndef JOVWASM_PACKAGE_H
#define JOVWASM_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define JOVWASM_PACKAGE_NAME "jovwasm"
#define JOVWASM_PACKAGE_VERSION "0.1"

/* Init and safe init of the package (the module pattern's entry point). */
int Jovwasm_InitStandAlone(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVWASM_PACKAGE_H */
