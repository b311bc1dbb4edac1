/*
 * jtime.cpp -- the framework's clocks: the monotonic clock scaled from the
 * platform counter, the wall clock in several units, and the sleeps with
 * their rounding. The counter and the system clocks themselves come from the
 * Linux layer (io_platform.h).
 */
#include "jovsal/jtime.h"

#include "jovsal/thread.h"
#include "jtime_internal.h"
#include "io_platform.h"

namespace {

JovsalOnce frequencyOnce = JOVSAL_ONCE_INIT;
uint64_t counterFrequency;

int readFrequency(void)
{
    uint64_t counter;
    JovsalP_monotonicCounter(&counter, &counterFrequency);
    return 0;
}

uint64_t frequency()
{
    Jovsal_runOnce(&frequencyOnce, readFrequency);
    return counterFrequency;
}

} // namespace

int64_t jtime_counterToNanos(uint64_t counter, uint64_t frequency)
{
    if (frequency == 0) {
        return (int64_t)(counter * 1000000u);
    }
    /* A nanosecond counter (Linux's clock) is its own value: no divisions. */
    if (frequency == 1000000000u) {
        return (int64_t)counter;
    }
    /* Split so that neither product overflows for any counter value. */
    uint64_t whole = counter / frequency;
    uint64_t part = counter % frequency;
    return (int64_t)(whole * 1000000000u + part * 1000000000u / frequency);
}

int64_t jtime_resolutionFor(uint64_t frequency)
{
    if (frequency == 0) {
        return 1000000;
    }
    if (frequency >= 1000000000u) {
        return 1;
    }
    return (int64_t)(1000000000u / frequency);
}

int64_t jtime_wallNanos(int64_t seconds, int64_t nanoseconds)
{
    return seconds * 1000000000 + nanoseconds;
}

int64_t jtime_sleepRoundUs(int64_t microseconds)
{
    if (microseconds < 500) {
        return 0;
    }
    return (microseconds + 500) / 1000;
}

void *Jtime_init(void)
{
    frequency();
    return nullptr;
}

int64_t Jtime(int kind)
{
    if (kind == JTIME_MONOTONIC) {
        uint64_t counter;
        uint64_t unused;
        uint64_t hz = frequency();
        JovsalP_monotonicCounter(&counter, &unused);
        return jtime_counterToNanos(counter, hz);
    }
    int64_t seconds;
    int64_t nanoseconds;
    JovsalP_wallClock(&seconds, &nanoseconds);
    return jtime_wallNanos(seconds, nanoseconds);
}

int64_t Jtime_resolution(int kind)
{
    return kind == JTIME_MONOTONIC ? jtime_resolutionFor(frequency()) : 0;
}

int64_t Jtime_ticks(void)
{
    return Jtime(JTIME_MONOTONIC);
}

int64_t Jtime_ticksus(void)
{
    return Jtime(JTIME_MONOTONIC) / 1000;
}

int64_t Jtime_ticksms(void)
{
    return Jtime(JTIME_MONOTONIC) / 1000000;
}

int64_t Jtime_epoch(void)
{
    return Jtime(JTIME_WALL) / 1000000000;
}

int64_t Jtime_epochms(void)
{
    return Jtime(JTIME_WALL) / 1000000;
}

int64_t Jtime_epochus(void)
{
    return Jtime(JTIME_WALL) / 1000;
}

int Jtime_sleepus(int64_t microseconds)
{
    int64_t milliseconds = jtime_sleepRoundUs(microseconds);
    if (milliseconds > 0) {
        JovsalP_sleepms(milliseconds);
    }
    return 0;
}

int Jtime_sleepms(int64_t milliseconds)
{
    if (milliseconds > 0) {
        JovsalP_sleepms(milliseconds);
    }
    return 0;
}
