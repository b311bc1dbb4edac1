/*
 * hash_cpu.cpp -- the processor probe behind shaInstructionsUsable(): CPUID
 * for the feature bits, XGETBV for the operating system's register-state
 * support, the test mask from the environment and the valgrind check.
 */
#include "hash_cpu.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define JOVHASH_HAVE_VALGRIND_H 1
#endif
#endif

namespace jovhash {

namespace {
/* Feature bit numbers of the framework's CPU feature set. */
constexpr int FEATURE_SSSE3 = 3;
constexpr int FEATURE_SSE41 = 6;
constexpr int FEATURE_AES = 8;
constexpr int FEATURE_AVX2 = 11;
constexpr int FEATURE_SHA = 12;

bool underValgrind()
{
#ifdef JOVHASH_HAVE_VALGRIND_H
    return RUNNING_ON_VALGRIND != 0;
#else
    const char *preload = getenv("LD_PRELOAD");
    return preload != nullptr && strstr(preload, "vgpreload") != nullptr;
#endif
}

uint64_t maskedFeatures()
{
    const char *text = getenv("JOVSAL_CPU_MASK");
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    return strtoull(text, nullptr, 0);
}

bool probe()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    bool ssse3 = (ecx >> 9) & 1;
    bool sse41 = (ecx >> 19) & 1;
    bool osxsave = (ecx >> 27) & 1;
    if (osxsave) {
        /* With XSAVE enabled, the OS must have switched on SSE state. */
        uint32_t lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 0x2) == 0) {
            return false;
        }
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    bool sha = (ebx >> 29) & 1;
    uint64_t mask = maskedFeatures();
    if (mask & (uint64_t(1) << FEATURE_SSSE3)) ssse3 = false;
    if (mask & (uint64_t(1) << FEATURE_SSE41)) sse41 = false;
    if (mask & (uint64_t(1) << FEATURE_SHA)) sha = false;
    return ssse3 && sse41 && sha && !underValgrind();
#else
    return false;
#endif
}
bool masked(int bit)
{
    return (maskedFeatures() >> bit) & 1;
}

bool probeBmi2()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 7) {
        return false;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return ((ebx >> 8) & 1) && !masked(FEATURE_AVX2);
#else
    return false;
#endif
}

bool probeClmul()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, nullptr) < 1) {
        return false;
    }
    __cpuid(1, eax, ebx, ecx, edx);
    bool clmul = (ecx >> 1) & 1;
    bool sse41 = (ecx >> 19) & 1;
    return clmul && sse41 && !masked(FEATURE_SSE41) && !masked(FEATURE_AES);
#else
    return false;
#endif
}
} // namespace

bool bmi2Usable()
{
    static const bool usable = probeBmi2();
    return usable;
}

bool clmulUsable()
{
    static const bool usable = probeClmul();
    return usable;
}

bool shaInstructionsUsable()
{
    static const bool usable = probe();
    return usable;
}

} // namespace jovhash
