/*
 * kitpack.h -- the kit wrapper's member writer, ::vorn::kit::Pack, created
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
 * 64 workers; fewer than one counts as one). The bytes
 * written do not depend on the number of workers. */
void vornCreateKitCommands(Tcl_Interp *interp);

#endif /* VORN_KITPACK_H */
