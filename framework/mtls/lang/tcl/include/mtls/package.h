/*
 * package.h -- the Tcl package mtls: its name, version and init procedure, for the
 * engine's static package table. The package's API is mtls.h.
 */
#ifndef MTLS_PACKAGE_H
#define MTLS_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define MTLS_PACKAGE_NAME "mtls"
#define MTLS_PACKAGE_VERSION "1.1.0"

/* Init of the package (refused in a safe interpreter); there is no safe
 * init. */
int Mtls_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* MTLS_PACKAGE_H */
