/*
 * jtime.h -- the framework's clocks and sleeps: a monotonic clock, the wall
 * clock since 1970 in several units, and millisecond sleeps. All values are
 * 64-bit, so nothing wraps in 2038. Clocks never fail.
 */
#ifndef JOVSAL_JTIME_H
#define JOVSAL_JTIME_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Clock kinds of Jtime and Jtime_resolution; any other value is the wall clock. */
#define JTIME_MONOTONIC 1
#define JTIME_WALL 2

/* Reads the monotonic counter's frequency once (idempotent); null. */
JOVSAL_API void *Jtime_init(void);
/* Kind 1: monotonic nanoseconds; else wall-clock nanoseconds since 1970. */
JOVSAL_API int64_t Jtime(int kind);
/* Kind 1: nanoseconds per counter tick; other kinds 0. */
JOVSAL_API int64_t Jtime_resolution(int kind);
/* Monotonic time in nanoseconds, microseconds, milliseconds. */
JOVSAL_API int64_t Jtime_ticks(void);
JOVSAL_API int64_t Jtime_ticksus(void);
JOVSAL_API int64_t Jtime_ticksms(void);
/* Wall-clock time since 1970 in seconds, milliseconds, microseconds. */
JOVSAL_API int64_t Jtime_epoch(void);
JOVSAL_API int64_t Jtime_epochms(void);
JOVSAL_API int64_t Jtime_epochus(void);
/* Sleeps the count rounded to the nearest millisecond (halves up): below
 * 500 microseconds it does not sleep. 0. */
JOVSAL_API int Jtime_sleepus(int64_t microseconds);
/* Sleeps that many milliseconds (0 or less: no call). 0. */
JOVSAL_API int Jtime_sleepms(int64_t milliseconds);

JOVSAL_END_DECLS

#endif /* JOVSAL_JTIME_H */
