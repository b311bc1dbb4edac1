/*
 * packages.cpp -- the packages the test shell registers, one line each, so
 * that `load {} <name>` and `package require <name>` find them.
 */
#include "testsh.h"

#include "vorn/packages.h"

int VornTestsh_registerPackages(Tcl_Interp *interp)
{
    (void)interp;
    Tcl_StaticPackage(nullptr, "Zlib", zlibInit, zlibInit);
    Tcl_StaticPackage(nullptr, "System", syscallSystemInit, nullptr);
    Tcl_StaticPackage(nullptr, "W32kit", w32kitInit, nullptr);
    Tcl_StaticPackage(nullptr, "Vorntest", VornTestsh_testInit, nullptr);
    return TCL_OK;
}
