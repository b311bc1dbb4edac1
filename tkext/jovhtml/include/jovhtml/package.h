/*
 * package.h -- the Tk package Jovhtml: its name, version and init procedures,
 * for the engine's static package table. The widget's API is jovhtml.h.
 */
#ifndef JOVHTML_PACKAGE_H
#define JOVHTML_PACKAGE_H

#include <tcl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The package's name and version: the one definition that `package
 * provide`, the engine's static package table and the tests all use. */
#define JOVHTML_PACKAGE_NAME "Jovhtml"
#define JOVHTML_PACKAGE_VERSION "3.1"

/* Init and safe init of the package. */
int Jovhtml_Init(Tcl_Interp *interp);
int Jovhtml_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVHTML_PACKAGE_H */
