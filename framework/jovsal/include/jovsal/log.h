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

JOVSAL_END_DECLS

#endif /* JOVSAL_LOG_H */
