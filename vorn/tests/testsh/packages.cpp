/*
 * packages.cpp -- the packages the test shell registers: the engine's static
 * package table (its three batches and the vorn package, declared as the
 * engine's start-up does),
 * plus the test shell's own package, so that `load {} <name>` and
 * `package require <name>` find them.
 */
#include "testsh.h"

#include "vorn/statictable.h"
#include "vorn/vorn.h"

int VornTestsh_registerPackages(Tcl_Interp *interp)
{
    registerStaticBatch1(interp);
    registerStaticBatch2(interp);
    registerStaticBatch3(interp);
    vornRegisterSelf(interp);
    Tcl_StaticPackage(nullptr, "Vorntest", VornTestsh_testInit, nullptr);
    declareStaticPackages(interp);
    return TCL_OK;
}
