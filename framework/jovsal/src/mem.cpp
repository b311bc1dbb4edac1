/*
 * mem.cpp -- the JovMem_ heap functions over the C library's heap, with the
 * framework's rules for size 0, small reallocations and zeroing overflow.
 */
#include "jovsal/mem.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

void *JovMem_malloc(size_t size)
{
    if (size == 0) {
        return nullptr;
    }
    return malloc(size);
}

void *JovMem_calloc(size_t count, size_t size)
{
    if (count == 0 || size == 0) {
        return nullptr;
    }
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        return nullptr;
    }
    void *block = malloc(total);
    if (block != nullptr) {
        memset(block, 0, total);
    }
    return block;
}

/*
 * Keeps the block when it already holds the size and the slack is at most 15
 * bytes or at most an eighth of its usable size, so small shrinks cost nothing.
 */
void *JovMem_realloc(void *block, size_t size)
{
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (block == nullptr) {
        return malloc(size);
    }
    size_t usable = malloc_usable_size(block);
    if (usable != 0 && usable >= size) {
        size_t slack = usable - size;
        if (slack <= 15 || slack <= usable / 8) {
            return block;
        }
    }
    return realloc(block, size);
}

void JovMem_free(void *block)
{
    free(block);
}

size_t JovMem_msize(void *block)
{
    return block == nullptr ? 0 : malloc_usable_size(block);
}
