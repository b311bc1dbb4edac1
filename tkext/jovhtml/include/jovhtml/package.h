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

/* Binds to the Tcl and Tk stub tables (Tk is required first), provides the
 * package and creates its commands. TCL_ERROR with the message of the
 * failing step; then nothing is created. */
int Jovhtml_Init(Tcl_Interp *interp);
/* Jovhtml_Init for a safe interpreter: the same package and commands, the
 * same results. */
int Jovhtml_SafeInit(Tcl_Interp *interp);

#ifdef __cplusplus
}
#endif

#endif /* JOVHTML_PACKAGE_H */
