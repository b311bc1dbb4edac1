/*
 * hash_cpu.cpp -- which instruction-set paths the hash cores may take: the
 * system-information layer's feature predicates (XGETBV-checked, honouring
 * the JOVSAL_CPU_MASK test mask and the valgrind check), plus the CPUID
 * registers for the extensions that layer does not track (BMI1/BMI2,
 * AVX-512VL/BW and PCLMULQDQ).
 */
#include "hash_cpu.h"

#include "jovsal/sys.h"

#if defined(__x86_64__) || defined(__i386__)
#include "jovsal/cpuregs.hpp"
#endif

namespace {
/* Bit `bit` of CPUID leaf `leaf` (sub-leaf 0), register EBX or ECX. */
bool cpuidBit(unsigned leaf, bool ebxRegister, int bit)
{
#if defined(__x86_64__) || defined(__i386__)
    return jovcpu::featureBit(leaf, ebxRegister ? jovcpu::EBX : jovcpu::ECX, bit);
#else
    (void)leaf;
    (void)ebxRegister;
    (void)bit;
    return false;
#endif
}
} // namespace

bool jhash_shaInstructionsUsable()
{
    static const bool usable = JovSys_hasSHA2() && JovSys_hasSSSE3() && JovSys_hasSSE41() && !JovSys_valgrind();
    return usable;
}

bool jhash_bmi2Usable()
{
    static const bool usable = cpuidBit(7, true, 3) && cpuidBit(7, true, 8) && JovSys_hasAVX2();
    return usable;
}

bool jhash_avx512Usable()
{
    static const bool usable = JovSys_hasAVX512F() && cpuidBit(7, true, 31) && !JovSys_valgrind();
    return usable;
}

bool jhash_avx512bwUsable()
{
    static const bool usable = cpuidBit(7, true, 30);
    return usable;
}

bool jhash_avx2Usable()
{
    static const bool usable = JovSys_hasAVX2();
    return usable;
}

bool jhash_sse41Usable()
{
    static const bool usable = JovSys_hasSSE41();
    return usable;
}

bool jhash_clmulUsable()
{
    static const bool usable = cpuidBit(1, false, 1) && JovSys_hasSSE41();
    return usable;
}
