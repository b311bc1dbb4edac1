/*
 * package.h -- the Tcl package imvara: its name, version and init procedure, for
 * the engine's static package table. The package's API is imvaratcl.h.
 */
#ifndef IMVARA_PACKAGE_H
#define IMVARA_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define IMVARA_PACKAGE_NAME "imvara"
#define IMVARA_PACKAGE_VERSION "0.10"

/* Init and safe init of the package (the module pattern's entry point). */
int Imvara_InitStandAlone(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* IMVARA_PACKAGE_H */
