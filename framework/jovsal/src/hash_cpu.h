/*
 * hash_cpu.h -- whether the hash cores may take their instruction-set paths,
 * decided once per process from the system-information layer's CPU features.
 */
#ifndef JOVSAL_HASH_CPU_H
#define JOVSAL_HASH_CPU_H

/* True when the system layer reports the SHA extensions, SSSE3 and SSE4.1
 * (so JOVSAL_CPU_MASK bits 12, 3 and 6 switch the path off) and the process
 * does not run under valgrind, which does not emulate these instructions. */
bool jhash_shaInstructionsUsable();

/* True when the processor has BMI1 and BMI2 and the system layer reports
 * AVX2 (they came with it and have no feature bit of their own; mask bit 11). */
bool jhash_bmi2Usable();

/* True when the system layer reports AVX-512F (mask bit 14), the processor
 * has AVX-512VL and the process does not run under valgrind, which does not
 * emulate AVX-512. */
bool jhash_avx512Usable();

/* True when the processor has AVX-512BW (byte and word compares into mask
 * registers); callers also ask jhash_avx512Usable(). */
bool jhash_avx512bwUsable();

/* True when the system layer reports AVX2 (mask bit 11). */
bool jhash_avx2Usable();

/* True when the system layer reports SSE4.1 (mask bit 6). */
bool jhash_sse41Usable();

/* True when the processor has the carry-less multiply (PCLMULQDQ) and the
 * system layer reports SSE4.1 (mask bit 6). */
bool jhash_clmulUsable();

#endif /* JOVSAL_HASH_CPU_H */
