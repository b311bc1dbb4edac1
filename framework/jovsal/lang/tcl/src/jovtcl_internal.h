/*
 * jovtcl_internal.h -- what the package's source files share beyond the
 * public header. Private to the library.
 */
#ifndef JOVTCL_INTERNAL_H
#define JOVTCL_INTERNAL_H

/* Registers the "JovTensor" value type with Tcl once per process (Tcl's own
 * type of that name is used when one exists). */
void jovtclRegisterTensorType(void);

#endif
