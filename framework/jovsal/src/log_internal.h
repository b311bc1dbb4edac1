/*
 * log_internal.h -- the plain line's header as the logger builds it, exposed
 * to the module's own tests (the per-thread cache of the seconds' text is
 * only reachable through a chosen time stamp here). Not part of the public
 * API.
 */
#ifndef JOVSAL_LOG_INTERNAL_H
#define JOVSAL_LOG_INTERNAL_H

#include "jovsal/base.h"

/* Writes "[%10lu.%03d] %c %-23s " of the wall-clock milliseconds ms (not
 * negative), the priority's letter and the tag of tagLength bytes into line,
 * which has room for the tag and 64 bytes more (bytes past the header may be
 * overwritten); returns the bytes of the header. */
size_t jovlog_header(char *line, int64_t ms, int priority, const char *tag, size_t tagLength);

#endif /* JOVSAL_LOG_INTERNAL_H */
