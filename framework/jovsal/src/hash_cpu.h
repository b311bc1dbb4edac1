/*
 * hash_cpu.h -- whether the hash cores may take their SHA-instruction paths.
 * A private stand-in for the system-information layer's CPU feature
 * predicates, kept in this one place until the cores can ask that layer.
 */
#ifndef JOVSAL_HASH_CPU_H
#define JOVSAL_HASH_CPU_H

namespace jovhash {

/* True when the processor has the SHA extensions with SSSE3 and SSE4.1, the
 * operating system saves their register state, the feature mask in the
 * environment variable JOVSAL_CPU_MASK does not clear them (its bits clear
 * features: 3 SSSE3, 6 SSE4.1, 12 SHA) and the process does not run under
 * valgrind, which does not emulate these instructions. Probed once. */
bool shaInstructionsUsable();

/* True when the processor has BMI2 and the feature mask does not clear AVX2
 * (bit 11; BMI2 came with it and has no bit of its own). Probed once. */
bool bmi2Usable();

/* True when the processor has the carry-less multiply (PCLMULQDQ) with
 * SSE4.1 and the feature mask does not clear SSE4.1 (bit 6) or AES (bit 8,
 * the extension PCLMULQDQ came with). Probed once. */
bool clmulUsable();

} // namespace jovhash

#endif /* JOVSAL_HASH_CPU_H */
