/*
 * term_internal.h -- hooks of the console terminal for the module's own
 * tests: a terminal over chosen descriptors (pipes, a pty) and forced output
 * capabilities. Not part of the public API.
 */
#ifndef JOVSAL_TERM_INTERNAL_H
#define JOVSAL_TERM_INTERNAL_H

#include "jovsal/term.h"

/* A terminal whose input, output and error are the given descriptors (-1:
 * none); the descriptors stay the caller's. */
JovTerm *jovterm_createWith(int inputFd, int outputFd, int errorFd);
/* Overrides the capability bits of the output and error streams (31 all). */
void jovterm_setCapabilities(JovTerm *term, int output, int error);

/* Appends bytes to the input queue as if read from the input; returns how
 * many fitted (the rest must wait until events are read). */
size_t jovterm_feed(JovTerm *term, const void *bytes, size_t length);

/* Writes the bytes to the standard output or error stream as one piece
 * under the terminal's lock, with one blocking write (no other writer of the
 * terminal comes between its bytes). The count written, -1 on failure, or
 * -2 (nothing written) when the calling thread has a styled write open: its
 * bytes then go through a styled write of their own. */
int jovterm_writeWhole(JovTerm *term, int stream, const char *bytes, size_t length);

/* Capability bits. */
enum {
    JOVTERM_CAP_COLOR = 1,
    JOVTERM_CAP_WEIGHT = 2,
    JOVTERM_CAP_ATTRIBUTES = 4,
    JOVTERM_CAP_CURSOR = 16,
    JOVTERM_CAP_ALL = 31
};

#endif /* JOVSAL_TERM_INTERNAL_H */
