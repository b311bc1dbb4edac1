/*
 * memory_linux.cpp -- Linux answers of imvara_platform.h for pixel memory:
 * transparent huge page advice for large buffers.
 */
#include "../imvara_platform.h"

#include <stdint.h>
#include <sys/mman.h>

int ImvaraP_adviseLargeBuffer(void *buffer, size_t bytes)
{
    const uintptr_t huge = (uintptr_t)2 << 20;
    uintptr_t start = ((uintptr_t)buffer + huge - 1) & ~(huge - 1);
    uintptr_t end = ((uintptr_t)buffer + bytes) & ~(huge - 1);
    if (!buffer || end <= start) {
        return -1;
    }
    return madvise((void *)start, end - start, MADV_HUGEPAGE) == 0 ? 0 : -1;
}
