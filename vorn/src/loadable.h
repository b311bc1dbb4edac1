/*
 * loadable.h -- the packages carried in a loadable module of the engine
 * (the JavaScript ones: jovscript, Tclsee). Each init opens the module on
 * its first call and then calls the package's own init; the static package
 * table registers them under the packages' names.
 */
#ifndef VORN_LOADABLE_H
#define VORN_LOADABLE_H

#include <tcl.h>

/* One package of a loadable module: its name, version, and the init and
 * safe-init procedures that open the module (safe init null: refused in a
 * safe interpreter). */
struct VornLoadablePackage {
    const char *name;
    const char *version;
    Tcl_PackageInitProc *init;
    Tcl_PackageInitProc *safeInit;
};

/* The package of that name, or null when this build carries none. */
const VornLoadablePackage *vornFindLoadablePackage(const char *name);

#endif /* VORN_LOADABLE_H */
