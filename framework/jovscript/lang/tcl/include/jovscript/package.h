/*
 * package.h -- the Tcl package jovscript: its name, version and init procedure,
 * for the engine's static package table (the package lives in the engine's
 * loadable JavaScript module). The package's API is jovscript_tcl.h.
 */
#ifndef JOVSCRIPT_PACKAGE_H
#define JOVSCRIPT_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define JOVSCRIPT_PACKAGE_NAME "jovscript"
#define JOVSCRIPT_PACKAGE_VERSION "0.3"

/* Init and safe init of the package (the module pattern's entry point). */
int Jovscript_InitStandAlone(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVSCRIPT_PACKAGE_H */
