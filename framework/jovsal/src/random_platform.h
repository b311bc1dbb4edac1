/*
 * random_platform.h -- the platform layer of the random functions
 * (src/linux/random_linux.cpp): the strong generator and the seed of rand().
 * Private to the library.
 */
#ifndef JOVSAL_RANDOM_PLATFORM_H
#define JOVSAL_RANDOM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* Fills length bytes from the system's strong generator; 0, or -1 with
 * errno set when it fails. Never substitutes weaker bytes. */
int JovsalP_randomFill(void *destination, size_t length);

/* The seed of rand(): (process id x 7321) XOR (((wall-clock microseconds x
 * 2593) XOR (monotonic microseconds x 4259)) x 1597), in 32-bit arithmetic. */
uint32_t JovsalP_randomSeed(void);

#endif
