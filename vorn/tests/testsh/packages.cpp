/*
 * packages.cpp -- the packages the test shell registers, one line each, so
 * that `load {} <name>` and `package require <name>` find them.
 */
#include "testsh.h"

#include "vorn/crypto.h"
#include "vorn/tclcompat.h"
#include "vorn/zvfs.h"

int VornTestsh_registerPackages(Tcl_Interp *interp)
{
    (void)interp;
    Tcl_StaticLibrary(nullptr, "Zvfs", zvfsPackageInit, nullptr);
    Tcl_StaticLibrary(nullptr, "Vorncrypto", vornCryptoInit, vornCryptoInit);
    return TCL_OK;
}
