/*
 * packages.cpp -- the packages the test shell registers, one line each, so
 * that `load {} <name>` and `package require <name>` find them.
 */
#include "testsh.h"

int VornTestsh_registerPackages(Tcl_Interp *interp)
{
    (void)interp;
    return TCL_OK;
}
