/*
 * jtime_internal.h -- the clock arithmetic behind jtime.h, exposed to the
 * module's own tests: counter scaling, resolution, wall-clock conversion and
 * the sleep rounding. Not part of the public API.
 */
#ifndef JOVSAL_JTIME_INTERNAL_H
#define JOVSAL_JTIME_INTERNAL_H

#include "jovsal/base.h"

/* counter / frequency in nanoseconds without overflow; frequency 0 means the
 * counter holds milliseconds. */
int64_t jtime_counterToNanos(uint64_t counter, uint64_t frequency);
/* Nanoseconds per tick of a counter of the frequency (0: milliseconds). */
int64_t jtime_resolutionFor(uint64_t frequency);
/* Seconds and nanoseconds since 1970 as 64-bit nanoseconds. */
int64_t jtime_wallNanos(int64_t seconds, int64_t nanoseconds);
/* Milliseconds that Jtime_sleepus sleeps for the microseconds given. */
int64_t jtime_sleepRoundUs(int64_t microseconds);

#endif /* JOVSAL_JTIME_INTERNAL_H */
