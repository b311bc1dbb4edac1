/*
 * io_platform.h -- the calls that the portable clock and terminal code makes
 * into the Linux layer (src/linux/). Every function here has the JovsalP_
 * prefix; nothing else in the portable code touches the system directly.
 */
#ifndef JOVSAL_IO_PLATFORM_H
#define JOVSAL_IO_PLATFORM_H

#include "jovsal/base.h"

/* ---- clocks ---- */

/* The monotonic counter and its ticks per second; a frequency of 0 means no
 * counter (the counter then holds milliseconds). */
void JovsalP_monotonicCounter(uint64_t *counter, uint64_t *frequency);
/* The wall clock since 1970: seconds (64-bit) and nanoseconds. */
void JovsalP_wallClock(int64_t *seconds, int64_t *nanoseconds);
/* Sleeps the whole count of milliseconds, resuming after signals. */
void JovsalP_sleepms(int64_t milliseconds);
/* 1 when a debugger traces the process. */
int JovsalP_debuggerAttached(void);
/* Stops in the attached debugger (a breakpoint trap); without a debugger the
 * process would end, so callers check JovsalP_debuggerAttached first. */
void JovsalP_debugBreak(void);

/* ---- terminals ---- */

/* Storage for a descriptor's saved terminal settings. */
typedef struct JovsalPTermState {
    uint64_t opaque[16];
    int32_t saved;
} JovsalPTermState;

/* Saves the settings of the input descriptor into state and switches it to
 * raw key input (no line editing, echo, signals or flow control; output
 * processing stays). 0, or -1 when it is not a terminal. Restoring at exit
 * and on fatal signals is armed with it. */
int JovsalP_termSetRaw(int fd, JovsalPTermState *state);
/* Puts saved settings back (nothing when none were saved); 0 or -1. */
int JovsalP_termRestore(int fd, JovsalPTermState *state);
/* Window size of the terminal on the descriptor; 0, or -1. */
int JovsalP_termSize(int fd, int32_t *width, int32_t *height);
/* Waits at most the time-out (ms; -1 without limit) for input on the
 * descriptor: 1 readable (or ended), 0 time-out, -1 interrupted by a signal. */
int JovsalP_termPoll(int fd, int32_t milliseconds);
/* Starts watching window-size changes; JovsalP_termResized answers 1 once per
 * change seen since the last call. */
void JovsalP_termWatchResize(void);
int JovsalP_termResized(void);

#endif /* JOVSAL_IO_PLATFORM_H */
