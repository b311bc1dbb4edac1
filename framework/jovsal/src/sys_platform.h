/*
 * sys_platform.h -- the calls by which the portable system probe reaches the
 * platform layer (src/linux/sys_linux.cpp): topology, memory status, kernel
 * version and the memory checker, and the allocator's usable size of a
 * block for the memory functions. Private to the library.
 */
#ifndef JOVSAL_SYS_PLATFORM_H
#define JOVSAL_SYS_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

/* Fills the seven processor counts (NUMA nodes, packages, cores, logical
 * processors, level-1, level-2, level-3 caches). Counts it cannot learn are
 * left 0; the logical processor count is at least 1. */
void JovsalP_probeTopology(int32_t counts[7]);

/* The processors the calling thread may run on (its affinity mask); 0 when
 * the system does not say. */
int32_t JovsalP_usableProcessors(void);

/* Physical total, physical available, virtual total, virtual available, in
 * bytes. 0 on success; -1 (values zeroed) when the status cannot be read. */
int JovsalP_memoryStatus(uint64_t values[4]);

/* The bytes usable in a block from malloc, calloc, realloc or
 * posix_memalign (at least the size asked for); block is not null. */
size_t JovsalP_usableSize(void *block);

/* Asks the system to back [block, block + length) with huge pages, before
 * it is touched; only advice (nothing happens where there are none).
 * block starts on a huge page's boundary and length is whole huge pages. */
void JovsalP_adviseHugePages(void *block, size_t length);

/* The kernel release text into release (NUL-terminated, cut to size) and its
 * first three numbers; 0, or -1 when it is unknown. */
int JovsalP_osVersion(char *release, size_t size, int *major, int *minor, int *build);

/* The processor vendor and brand texts as the system names them; each left
 * empty when the system does not say. Under a paravirtualised kernel these
 * can differ from what the CPUID instruction answers in user space, and they
 * are what the system's own tools show. */
void JovsalP_cpuNames(char *vendor, size_t vendorSize, char *brand, size_t brandSize);

/* The four registers of CPUID leaf 1 or 7 (sub-leaf 0) from the copy the
 * system took at the program's start (all zero for a leaf the processor
 * lacks): 0, or -1 (regs untouched) when there is no such copy. x86 only. */
int JovsalP_cpuFeatureRegisters(unsigned leaf, uint32_t regs[4]);

/* 1 when the process runs under valgrind. */
int JovsalP_runningOnValgrind(void);
void JovsalP_makeMemoryDefined(const void *address, size_t length, int ifAddressable);

#endif
