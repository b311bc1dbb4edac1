/*
 * extensions.h -- init procedures for the Tcl extensions that exist on this
 * platform only as installed shared libraries (sqlite3, Thread, Memchan, tDOM, TclXML,
 * udp, and the Tk-based Tktable, treectrl and tkdnd). Each loads its library on first use and calls the library's own init;
 * the static package table registers them under the packages' names.
 */
#ifndef VORN_EXTENSIONS_H
#define VORN_EXTENSIONS_H

#include <tcl.h>

#include <string>

/* One installed extension: the package name, the version its index declares
 * (found at configure time; null for a name declared without one), its
 * library and the init and safe-init symbols in it (safe init null: refused
 * in a safe interpreter). */
struct VornExtension {
    const char *name;
    const char *version;
    const char *library;
    Tcl_PackageInitProc *init;
    Tcl_PackageInitProc *safeInit;
};

/* The installed extensions, ended by an entry with a null name. */
const VornExtension *vornInstalledExtensions(void);

/* The directory of the extension's scripts: beside its library in the core
 * archive when the program carries it, else where it is installed. */
std::string vornExtensionDirectory(const VornExtension *extension);

/* The installed extension of that name, or null when this build has none. */
const VornExtension *vornFindExtension(const char *name);

#endif /* VORN_EXTENSIONS_H */
