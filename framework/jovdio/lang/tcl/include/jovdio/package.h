/*
 * package.h -- the Tcl package jovdio: its name, version and init procedure, for
 * the engine's static package table. The package's API is jovdio.h.
 */
#ifndef JOVDIO_PACKAGE_H
#define JOVDIO_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define JOVDIO_PACKAGE_NAME "jovdio"
#define JOVDIO_PACKAGE_VERSION "0.2"

/* Init of the package; there is no safe init. */
int Jovdio_Init(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVDIO_PACKAGE_H */
