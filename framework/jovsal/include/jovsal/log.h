/*
 * log.h -- the engine's one diagnostic channel: prioritised, tagged log lines
 * on standard error (coloured when it is a terminal), a process-wide
 * threshold, the fatal stop and the assertion.
 *
 * A line reads "[seconds.milliseconds] L tag message": the wall-clock time,
 * the priority letter (V D I W E F, ? out of range) and the tag padded to 23
 * columns ("-" for none). Lines of different threads never interleave.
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

/* Thresholds beside the priorities: everything, nothing. */
#define JOVLOG_ALL (-2)
#define JOVLOG_NONE (-3)

/* Sets the log up once (every other call does it first); 0, or -1 when there
 * is no usable output, in which case nothing is ever written. */
JOVSAL_API int JovLog_setup(void);

/* Formats with the framework formatter and writes one log line when the
 * priority passes the threshold. 0 when filtered out, -1 when there is no
 * output or it failed, else the count reported by the output. */
JOVSAL_API int JovLog_print(int priority, const char *tag, const char *format, ...);
JOVSAL_API int JovLog_vprint(int priority, const char *tag, const char *format, va_list args);

/* Writes a byte range as one log line per text line (CR, LF or CR LF end a
 * line; a trailing break adds no empty line); returns the lines written. */
JOVSAL_API int JovLog_write(int priority, const char *tag, const char *bytes, size_t length);
/* JovLog_write over a NUL-terminated text (null: one empty line). */
JOVSAL_API int JovLog_puts(int priority, const char *tag, const char *text);

/* The threshold: a positive value writes every priority at or above it, -2
 * writes everything, -3 nothing. Setting 0 sets 3; -1 and other negative
 * values change nothing. Both return the threshold in effect. */
JOVSAL_API int JovLog_getPriority(void);
JOVSAL_API int JovLog_setPriority(int priority);
/* Steps a positive threshold: up by a positive step, down by a negative one
 * only while the result stays at least 1; -2 and -3 are never stepped.
 * Returns the threshold in effect. */
JOVSAL_API int JovLog_incrPriority(int step);

/* Stops the process: a break for an attached debugger, then abort. */
JOVSAL_API void JovLog_fatal(void) __attribute__((noreturn));
/* Writes the message and "fatal condition: <condition>" at fatal priority,
 * then JovLog_fatal. */
JOVSAL_API void JovLog_assert(const char *condition, const char *tag, const char *format, ...)
    __attribute__((noreturn));

JOVSAL_END_DECLS

#endif /* JOVSAL_LOG_H */
