/*
 * wasm_clock.h -- the WebAssembly layer's Linux clocks, read in line: a
 * WASI clock_time_get is nothing but a clock read, and a guest may make a
 * million of them a second, so the host function reads the clock itself
 * (a vDSO call) instead of calling another translation unit to call it.
 * Included through jovwasm_platform.h only.
 */
#ifndef JOVWASM_LINUX_WASM_CLOCK_H
#define JOVWASM_LINUX_WASM_CLOCK_H

#include <stdint.h>
#include <time.h>

/* The nanoseconds of the monotonic clock (CLOCK_MONOTONIC) when monotonic,
 * of the wall clock (CLOCK_REALTIME, since 1970) otherwise. */
inline uint64_t JovwasmP_clockNanos(bool monotonic)
{
    struct timespec now;
    clock_gettime(monotonic ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

inline uint64_t JovwasmP_monotonicNanos(void)
{
    return JovwasmP_clockNanos(true);
}

inline uint64_t JovwasmP_wallNanos(void)
{
    return JovwasmP_clockNanos(false);
}

#endif /* JOVWASM_LINUX_WASM_CLOCK_H */
