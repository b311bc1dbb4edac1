/*
 * random_linux.cpp -- the strong generator over getrandom(2) and the rand()
 * seed from the process id and the clocks. There is deliberately no fallback
 * to a weaker source when getrandom fails.
 */
#include "random_platform.h"

#include <errno.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

/* Retries interruptions and short reads (getrandom may return fewer bytes
 * than asked for above 256 when a signal arrives). */
int JovsalP_randomFill(void *destination, size_t length)
{
    unsigned char *p = static_cast<unsigned char *>(destination);
    while (length > 0) {
        ssize_t got = getrandom(p, length, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        p += got;
        length -= (size_t)got;
    }
    return 0;
}

uint32_t JovsalP_randomSeed(void)
{
    struct timespec wall, mono;
    clock_gettime(CLOCK_REALTIME, &wall);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    uint32_t wallUs = (uint32_t)((uint64_t)wall.tv_sec * 1000000u + (uint64_t)wall.tv_nsec / 1000u);
    uint32_t monoUs = (uint32_t)((uint64_t)mono.tv_sec * 1000000u + (uint64_t)mono.tv_nsec / 1000u);
    uint32_t pid = (uint32_t)getpid();
    return (pid * 7321u) ^ (((wallUs * 2593u) ^ (monoUs * 4259u)) * 1597u);
}
