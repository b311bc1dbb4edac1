/*
 * thread_platform.h -- the thread layer's seam. The public primitives of
 * thread.h that are one system call each (thread ids, mutex set-up, lock and
 * unlock, conditions, slots, once-flags, error cells) are implemented
 * straight over POSIX threads in src/linux/thread_linux.cpp; the calls below
 * are what the portable code (thread.cpp, mpthread.cpp, mpsync.cpp, the task
 * queue) needs beyond them, from thread_linux.cpp and mpthread_linux.cpp.
 * Private to the library.
 */
#ifndef JOVSAL_THREAD_PLATFORM_H
#define JOVSAL_THREAD_PLATFORM_H

#include "jovsal/thread.h"

#include <stdint.h>

/* Starts a detached system thread that calls body(argument) and ends when it
 * returns. stackSize is the exact stack size in bytes, 0 for the system
 * default. On success stores the thread's handle value (which must not be
 * joined or waited on) and returns 0; -1 when the thread cannot be made,
 * body then never runs. */
int JovsalP_threadStart(void (*body)(void *argument), void *argument, uint64_t stackSize,
                       uintptr_t *handle);

/* Sets up a mutex for short critical sections that is never locked twice by
 * one thread: waiters spin a little before sleeping (the task queue's lock,
 * taken for a few list operations per task). 0, or -1. Cleaned up with
 * Jovsal_mutexCleanup. */
int JovsalP_mutexSetupShort(JovsalMutex *mutex);

/* 1 when the calling thread holds the mutex, else 0 (also for null). */
int JovsalP_mutexHeld(JovsalMutex *mutex);

/* Gives the thread (0: the calling one) a name of at most 15 bytes; 0, or -1
 * when the system refuses. */
int JovsalP_setThreadName(JovsalThreadHandle thread, const char *name);

#endif
