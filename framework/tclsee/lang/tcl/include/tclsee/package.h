/*
 * package.h -- the Tcl package Tclsee: its name, version and init procedure, for
 * the engine's static package table (the package lives in the engine's
 * loadable JavaScript module). The package's API is tclsee_tcl.h.
 */
#ifndef TCLSEE_PACKAGE_H
#define TCLSEE_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define TCLSEE_PACKAGE_NAME "Tclsee"
#define TCLSEE_PACKAGE_VERSION "0.3"

/* Init of the package; there is no safe init. */
int Tclsee_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* TCLSEE_PACKAGE_H */
