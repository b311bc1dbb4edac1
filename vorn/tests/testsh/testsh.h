/* testsh.h -- the test shell's hook for registering the built packages. */
#ifndef VORN_TESTSH_H
#define VORN_TESTSH_H

#include <tcl.h>

/* Registers every package built so far with Tcl_StaticPackage; TCL_OK. */
int VornTestsh_registerPackages(Tcl_Interp *interp);

/* Init of the test-only package "Vorntest" (commands for the checks). */
int VornTestsh_testInit(Tcl_Interp *interp);

#endif
