/*
 * format_internal.h -- the formatter writing straight into a caller's
 * buffer, for the library's own callers that build a text in place (the
 * log's plain line). Not part of the public API.
 */
#ifndef JOVSAL_FORMAT_INTERNAL_H
#define JOVSAL_FORMAT_INTERNAL_H

#include "jovsal/base.h"

#include <stdarg.h>

/* Formats into buffer, keeping at most room bytes (no terminating NUL);
 * *made gets the bytes kept, also after a failure. Returns what
 * Jov_vxnprintf returns for the same call. */
int jovsal_vformatInto(char *buffer, size_t room, const char *format, va_list args, size_t *made);

#endif /* JOVSAL_FORMAT_INTERNAL_H */
