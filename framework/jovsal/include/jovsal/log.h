/*
 * log.h -- the engine's one diagnostic channel: prioritised, tagged log lines.
 */
#ifndef JOVSAL_LOG_H
#define JOVSAL_LOG_H

#include "base.h"

JOVSAL_BEGIN_DECLS

typedef enum JovLogPriority {
    JOVLOG_DEFAULT = 0,
    JOVLOG_VERBOSE = 1,
    JOVLOG_DEBUG = 2,
    JOVLOG_INFO = 3,
    JOVLOG_WARNING = 4,
    JOVLOG_ERROR = 5,
    JOVLOG_FATAL = 6
} JovLogPriority;

/* Formats with the framework formatter and writes one log line when the
 * priority passes the threshold. 0 when filtered out, -1 when there is no
 * output or it failed, else the count reported by the output. */
JOVSAL_API int JovLog_print(int priority, const char *tag, const char *format, ...);
JOVSAL_API int JovLog_vprint(int priority, const char *tag, const char *format, va_list args);

/* Writes a byte range as one log line per text line (CR, LF or CR LF end a
 * line; a trailing break adds no empty line); returns the lines written. */
JOVSAL_API int JovLog_write(int priority, const char *tag, const char *bytes, size_t length);

/* The threshold: a positive value writes every priority at or above it, -2
 * writes everything, -3 nothing. Setting 0 sets 3; -1 and other negative
 * values change nothing. Both return the threshold in effect. */
JOVSAL_API int JovLog_getPriority(void);
JOVSAL_API int JovLog_setPriority(int priority);

JOVSAL_END_DECLS

#endif /* JOVSAL_LOG_H */
