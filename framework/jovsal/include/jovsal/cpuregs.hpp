/*
 * cpuregs.hpp -- the registers of the processor's feature leaves 1 and 7
 * (sub-leaf 0) as the CPUID instruction returns them. Where the system keeps
 * a copy (glibc's dynamic loader takes one before the program starts) they
 * are read from it: in a virtual machine each CPUID is trapped by the
 * hypervisor and costs several microseconds, and the feature checks of a
 * start of the engine asked it some thirty times. Elsewhere the instruction
 * itself is asked. x86 only, C++ only.
 */
#ifndef JOVSAL_CPUREGS_HPP
#define JOVSAL_CPUREGS_HPP

#if defined(__x86_64__) || defined(__i386__)
#include <stdint.h>

#include "jovsal/base.h"

namespace jovcpu {

enum Register { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

/* Register reg of CPUID leaf 1 or 7 (sub-leaf 0); 0 for another leaf and
 * for a leaf above the processor's highest one. */
JOVSAL_API uint32_t featureRegister(unsigned leaf, Register reg);

/* Bit bit of that register. */
inline bool featureBit(unsigned leaf, Register reg, int bit)
{
    return ((featureRegister(leaf, reg) >> bit) & 1) != 0;
}

} // namespace jovcpu

#endif
#endif /* JOVSAL_CPUREGS_HPP */
