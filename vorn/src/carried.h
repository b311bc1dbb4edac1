/*
 * carried.h -- the shared objects the engine carries in its core archive
 * (Tk, Debian's Tcl extensions, vornjs.so): their table, made at build
 * time with each object's size and SHA-256, and the loader that checks a
 * carried object against it and opens it from memory. It also names the
 * system library (and the Debian package giving it) that a failed open
 * misses. The archive itself is assembled by vorn/CMakeLists.txt.
 */
#ifndef VORN_CARRIED_H
#define VORN_CARRIED_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <tcl.h>

/* One carried object: its path under the core archive's library directory,
 * its size in bytes and the SHA-256 of its bytes, as recorded at build time.
 * A table ends with an entry whose member is null. */
struct VornCarriedObject {
    const char *member;
    uint64_t size;
    unsigned char sha256[32];
};

/* The table of the program (main.cpp hands it over with the core archive);
 * null in a program without a core archive (the test shell). */
const VornCarriedObject *vornCarriedTable(void);

/* The carried object of that member path, or null when the program does
 * not carry it. */
const VornCarriedObject *vornFindCarried(const char *member);

/* Reads a carried object from the core archive, checks its size and digest
 * and opens it from memory (flags: JOVSTUB_ ones of jovsal/stub.h). The
 * handle (open for the life of the process), or null with the reason in
 * *reason (a missing system library named with its Debian package). */
void *vornOpenCarried(const VornCarriedObject *object, int flags, std::string *reason);

/* The core archive member "carried/<dir>/<file>" of an installed extension
 * library given by its installed path (the build copies each extension's
 * directory there). */
std::string vornCarriedMember(const char *installedPath);

/* The loader's reason made into one line that names the missing system
 * library and the Debian package providing it, when the reason is a
 * library that could not be found; otherwise the reason as it is. */
std::string vornExplainLoadFailure(const char *reason);

/* Checks that one of the system libraries named (a null-ended list of file
 * names, the first one the preferred) can be opened, as the package that
 * needs it will at its first use: TCL_OK, or TCL_ERROR with one line in the
 * interpreter's result naming the first library and its Debian package. */
int vornRequireSystemLibrary(Tcl_Interp *interp, const char *const *libraries);

#endif /* VORN_CARRIED_H */
