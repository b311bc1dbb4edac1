/*
 * libinit.h -- the library initialisation command ::vorn::InitLibrary,
 * created with the vorn package's commands and run by the library's
 * init.tcl at start-up.
 */
#ifndef VORN_LIBINIT_H
#define VORN_LIBINIT_H

#include <tcl.h>

/* Creates ::vorn::InitLibrary in interp. */
void vornCreateLibraryCommands(Tcl_Interp *interp);

#endif /* VORN_LIBINIT_H */
