/*
 * kitpack.h -- the kit wrapper's member writer, ::vorn::kit::Pack, and its
 * processor count, ::vorn::kit::Processors, created
 * with the vorn package's commands.
 */
#ifndef VORN_KITPACK_H
#define VORN_KITPACK_H

#include <tcl.h>

/* Creates ::vorn::kit::Pack in interp: `Pack channel members workers`
 * writes the members (five words each: name, path, DOS time, DOS date,
 * size; directory names end in "/") to the seekable binary channel as ZIP
 * local headers and data, deflated on a pool of `workers` threads, and
 * answers four values per member: crc, packed size, size, method (at most
 * 8 workers, as many as its window of pieces keeps busy; fewer than one
 * counts as one). The bytes
 * written do not depend on the number of workers, and the memory it holds
 * does not grow with them. Also creates ::vorn::kit::Processors, the
 * number of processors the process may run on (its CPU affinity). */
void vornCreateKitCommands(Tcl_Interp *interp);

#endif /* VORN_KITPACK_H */
