/*
 * mem.cpp -- the JovMem_ heap functions over the C library's heap, with the
 * framework's rules for size 0, small reallocations and zeroing overflow;
 * aligned blocks handed out as reference cells, and the alignment arithmetic.
 * The exit-handler list lives in exit.cpp. The test hook that makes the next
 * allocations fail (mem_internal.h) is checked at the top of each allocator.
 */
#include "jovsal/mem.h"
#include "jovsal/ref.h"
#include "mem_internal.h"
#include "sys_platform.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

namespace {

std::atomic<int> failingAllocations{0};

} // namespace

void jovmem_failAllocations(int count)
{
    failingAllocations.store(count < 0 ? 0 : count);
}

bool jovmem_injectFailure()
{
    int left = failingAllocations.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failingAllocations.compare_exchange_weak(left, left - 1)) {
            return true;
        }
    }
    return false;
}

void *JovMem_malloc(size_t size)
{
    if (size == 0 || jovmem_injectFailure()) {
        return nullptr;
    }
    return malloc(size);
}

namespace {

/* A block from the C library's aligned allocator (alignment a power of two,
 * raised to the pointer size), or null. */
void *alignedBlock(size_t alignment, size_t size)
{
    void *block = nullptr;
    return posix_memalign(&block, alignment < sizeof(void *) ? sizeof(void *) : alignment, size) == 0 ? block
                                                                                                       : nullptr;
}

} // namespace

void *jovmem_mallocAligned(size_t alignment, size_t size)
{
    if (size == 0 || alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0 || jovmem_injectFailure()) {
        return nullptr;
    }
    return alignedBlock(alignment, size);
}

void *JovMem_calloc(size_t count, size_t size)
{
    if (count == 0 || size == 0 || jovmem_injectFailure()) {
        return nullptr;
    }
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        return nullptr;
    }
    return calloc(1, total);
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
    if (jovmem_injectFailure()) {
        return nullptr; // the old block stays valid, as for a real failure
    }
    if (block == nullptr) {
        return malloc(size);
    }
    size_t usable = JovsalP_usableSize(block);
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
    return block == nullptr ? 0 : JovsalP_usableSize(block);
}

namespace {

bool isPowerOfTwo(size_t value)
{
    return (value & (value - 1)) == 0;
}

/* Release callback of an aligned cell: data is the underlying block. */
void freeUnderlying(JovRef *, void *block)
{
    free(block);
}

} // namespace

/*
 * Power-of-two alignments come straight from the C library's aligned
 * allocator; any other alignment (or a failure there) takes a plain block,
 * over-allocated by alignment - 1 when it is not aligned already.
 */
JovRef *JovMem_malloc_aligned(size_t alignment, size_t size)
{
    if (size == 0 || jovmem_injectFailure()) {
        return nullptr;
    }
    if (alignment > 1 && isPowerOfTwo(alignment)) {
        if (void *block = alignedBlock(alignment, size)) {
            JovRef *cell = JovRef_create2(block, freeUnderlying, block);
            if (cell != nullptr) {
                return cell;
            }
            free(block);
        }
    }
    void *block = malloc(size);
    if (block == nullptr) {
        return nullptr;
    }
    void *aligned = block;
    if (!Jov_isaligned(block, alignment)) {
        size_t need;
        if (__builtin_add_overflow(size, alignment - 1, &need)) {
            free(block);
            return nullptr;
        }
        if (JovsalP_usableSize(block) < need) {
            free(block);
            block = malloc(need);
            if (block == nullptr) {
                return nullptr;
            }
        }
        aligned = Jov_align(block, alignment);
        if (aligned == nullptr) {
            free(block);
            return nullptr;
        }
    }
    JovRef *cell = JovRef_create2(aligned, freeUnderlying, block);
    if (cell == nullptr) {
        free(block);
    }
    return cell;
}

void *Jov_align(const void *pointer, size_t alignment)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    if (address == 0 || alignment <= 1) {
        return const_cast<void *>(pointer);
    }
    uintptr_t raised;
    if (isPowerOfTwo(alignment)) {
        if (__builtin_add_overflow(address, alignment - 1, &raised)) {
            return nullptr;
        }
        raised &= ~uintptr_t(alignment - 1);
    } else {
        uintptr_t rest = address % alignment;
        if (rest == 0) {
            return const_cast<void *>(pointer);
        }
        if (__builtin_add_overflow(address, alignment - rest, &raised)) {
            return nullptr;
        }
    }
    return reinterpret_cast<void *>(raised);
}

int Jov_isaligned(const void *pointer, size_t alignment)
{
    return Jov_alignOffset(reinterpret_cast<uintptr_t>(pointer), alignment) == 0 ? 1 : 0;
}

size_t Jov_alignOffset(size_t value, size_t alignment)
{
    if (value == 0 || alignment < 2) {
        return 0;
    }
    return isPowerOfTwo(alignment) ? value & (alignment - 1) : value % alignment;
}

size_t Jov_alignPad(size_t value, size_t alignment)
{
    size_t rest = Jov_alignOffset(value, alignment);
    return rest == 0 ? 0 : alignment - rest;
}

void *Jov_alignBlock(void *address, size_t *length, size_t alignment, size_t minimum)
{
    if (length == nullptr) {
        return nullptr;
    }
    if (address == nullptr || alignment < 2) {
        return *length >= minimum ? address : nullptr;
    }
    size_t move = Jov_alignPad(reinterpret_cast<uintptr_t>(address), alignment);
    if (move > *length || *length - move < minimum) {
        return nullptr;
    }
    *length -= move;
    return static_cast<char *>(address) + move;
}
