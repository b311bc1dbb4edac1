/*
 * buffer_internal.h -- test hook of the byte buffer: makes the next storage
 * allocations fail, so the sticky failure state can be reached without
 * exhausting memory. Not part of the public API.
 */
#ifndef JOVSAL_BUFFER_INTERNAL_H
#define JOVSAL_BUFFER_INTERNAL_H

/* The next count allocation attempts of any Jbuffer fail (0 stops it). */
void jbuffer_failAllocations(int count);

#endif /* JOVSAL_BUFFER_INTERNAL_H */
