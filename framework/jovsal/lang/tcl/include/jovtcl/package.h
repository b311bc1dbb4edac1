/*
 * package.h -- the Tcl package jov: its name, version and init procedure, for the
 * engine's static package table. The package's API is jovtcl.h.
 */
#ifndef JOVTCL_PACKAGE_H
#define JOVTCL_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define JOVTCL_PACKAGE_NAME "jov"
#define JOVTCL_PACKAGE_VERSION "0.2"

/* Init and safe init of the package (the module pattern's entry point). */
int Jovtcl_InitStandAlone(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVTCL_PACKAGE_H */
