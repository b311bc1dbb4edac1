/*
 * random.cpp -- JovRandom: strong values from the platform generator, fast
 * values from rand() in 15-bit draws, and the float and text forms over them.
 */
#include "jovsal/random.h"
#include "jovsal/log.h"

#include "random_platform.h"

#include <errno.h>
#include <mutex>
#include <stdlib.h>
#include <string.h>

namespace {
// Produces random integers, floats, bytes and hex digits from two sources: the platform generator,
// and rand() for the functions named Fast. The drawing functions seed rand() on first use through
// one shared flag, so calling the init function beforehand is optional. Failure of the platform
// generator ends the process where a bare integer is returned, but comes back as -1 from the
// buffer functions.
std::once_flag seedOnce;

void seedRand()
{
    std::call_once(seedOnce, [] { srand(JovsalP_randomSeed()); });
}

/* One 15-bit draw: glibc's rand() gives 31 bits, the layouts below expect
 * the classic 15. */
uint32_t draw15()
{
    return (uint32_t)rand() & 0x7FFF;
}
} // namespace

int JovRandom_init(void)
{
    seedRand();
    return 0;
}

uint32_t JovRandom_getUInt32(void)
{
    seedRand();
    uint32_t value;
    if (JovsalP_randomFill(&value, sizeof value) != 0) {
        // Saved first, because the logging call may change errno. The return value has no room for
        // an error, hence the abort.
        int error = errno;
        JovLog_print(6, "jovsal::random", "the system random generator failed (%s)", strerror(error));
        abort();
    }
    return value;
}

uint16_t JovRandom_getUInt16(void)
{
    return (uint16_t)(JovRandom_getUInt32() >> 7);
}

float JovRandom_getFloat(void)
{
    return JovRandom_getFloatFromUint32(JovRandom_getUInt32());
}

uint32_t JovRandom_getUInt32Fast(void)
{
    seedRand();
    uint32_t a = draw15(), b = draw15(), c = draw15(), d = draw15();
    // Each half takes the lowest bit of one draw above all 15 bits of the next: a = 1 and b = 0
    // give 0x8000 as the upper half.
    return (((a << 15) + b) << 16) | (((c << 15) + d) & 0xFFFF);
}

uint16_t JovRandom_getUInt16Fast(void)
{
    seedRand();
    uint32_t a = draw15(), b = draw15();
    return (uint16_t)(((a << 15) + b) & 0xFFFF);
}

float JovRandom_getFloatFast(void)
{
    // A float holds any 16-bit integer exactly, so the result runs from 0 to 65535/65536 and never
    // reaches 1.
    return (float)JovRandom_getUInt16Fast() * (1.0f / 65536.0f);
}

float JovRandom_getFloatFromUint16(uint32_t v)
{
    return (float)(v & 0xFFFF) / 65536.0f;
}

float JovRandom_getFloatFromUint32(uint32_t v)
{
    return (float)(v >> 16) / 65536.0f + (float)(v & 0xFFFF) / 65536.0f / 65536.0f;
}

int64_t JovRandom_getBuffer(void *destination, size_t length)
{
    if (destination == nullptr) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    seedRand();
    if (JovsalP_randomFill(destination, length) != 0) {
        int error = errno;
        JovLog_print(5, "jovsal::random", "the system random generator failed (%s)", strerror(error));
        return -1;
    }
    return (int64_t)length;
}

// Writes exactly length digits and no terminator; a caller wanting a C string must add it. After a
// failure, digits from earlier rounds remain in the destination.
int JovRandom_getBufferHexa(char *destination, size_t length)
{
    if (length == 0) {
        return 0;
    }
    if (destination == nullptr) {
        return -1;
    }
    static const char digits[] = "0123456789abcdef";
    uint32_t words[64];
    size_t done = 0;
    while (done < length) {
        // Eight digits per word, rounded up: 10 digits need 2 words, the second giving only two.
        // The cap of 64 words makes 512 digits a round.
        size_t wordCount = (length - done + 7) / 8;
        if (wordCount > 64) {
            wordCount = 64;
        }
        if (JovRandom_getBuffer(words, wordCount * sizeof words[0]) < 0) {
            return -1;
        }
        for (size_t w = 0; w < wordCount && done < length; w++) {
            uint32_t v = words[w];
            // The lowest nibble goes first, so 0x1234abcd is written as "dcba4321".
            for (int nibble = 0; nibble < 8 && done < length; nibble++, v >>= 4) {
                destination[done++] = digits[v & 0xF];
            }
        }
    }
    return 0;
}
