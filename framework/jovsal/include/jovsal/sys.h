/*
 * sys.h -- what the framework knows about the machine: processor family and
 * topology counts, memory totals, platform and operating-system names and
 * versions, and the instruction-set extensions the processor can run. Probed
 * once per process, then read without locking. Not a general hardware query
 * interface: only what the framework's own code paths and packages ask for.
 */
#ifndef JOVSAL_SYS_H
#define JOVSAL_SYS_H

#include "base.h"

JOVSAL_BEGIN_DECLS

/* Processor family codes (JovSys_getCpuFamily). */
enum {
    JOVSYS_CPU_GENERIC = 0,
    JOVSYS_CPU_X86_64 = 1,
    JOVSYS_CPU_X86 = 2,
    JOVSYS_CPU_AARCH64 = 3,
    JOVSYS_CPU_ARM = 4,
    JOVSYS_CPU_MIPS64 = 5,
    JOVSYS_CPU_MIPS = 6,
    JOVSYS_CPU_WASM64 = 7,
    JOVSYS_CPU_WASM32 = 8
};

/* Kinds of JovSys_getProcessorInfo. */
enum {
    JOVSYS_NUMA_NODES = 0,
    JOVSYS_PACKAGES = 1,
    JOVSYS_CORES = 2,
    JOVSYS_LOGICAL_PROCESSORS = 3,
    JOVSYS_L1_CACHES = 4,
    JOVSYS_L2_CACHES = 5,
    JOVSYS_L3_CACHES = 6
};

/* Kinds of JovSys_getMemoryInfo, all in bytes. "Virtual" is the process's
 * virtual address space: its limit, and what of it is not yet mapped. */
enum {
    JOVSYS_MEMORY_TOTAL = 0,              /* physical total + virtual total */
    JOVSYS_MEMORY_AVAILABLE = 1,          /* physical available + virtual available */
    JOVSYS_MEMORY_PHYSICAL_TOTAL = 2,
    JOVSYS_MEMORY_PHYSICAL_AVAILABLE = 3,
    JOVSYS_MEMORY_PHYSICAL_FREE = 4,      /* the same as kind 3 */
    JOVSYS_MEMORY_VIRTUAL_TOTAL = 5,
    JOVSYS_MEMORY_VIRTUAL_AVAILABLE = 6
};

/*
 * Feature bits of the processor feature set. These are also the bits of the
 * JOVSAL_CPU_MASK environment variable, read once when the features are first
 * probed: every bit set in the mask clears that feature, so tests can force
 * the portable and SSE2 code paths on any processor. The value is read with
 * C number syntax (decimal, 0x hexadecimal or 0 octal); for example
 * JOVSAL_CPU_MASK=0x800 hides AVX2, 0x2 hides SSE2 (and so every vector path).
 */
enum {
    JOVSYS_FEATURE_SSE2 = 1,      /* 0x2 */
    JOVSYS_FEATURE_SSE3 = 2,      /* 0x4 */
    JOVSYS_FEATURE_SSSE3 = 3,     /* 0x8 */
    JOVSYS_FEATURE_POPCNT = 4,    /* 0x10 */
    JOVSYS_FEATURE_MOVBE = 5,     /* 0x20 */
    JOVSYS_FEATURE_SSE41 = 6,     /* 0x40 */
    JOVSYS_FEATURE_SSE42 = 7,     /* 0x80 */
    JOVSYS_FEATURE_AES = 8,       /* 0x100 */
    JOVSYS_FEATURE_AVX = 9,       /* 0x200 */
    JOVSYS_FEATURE_RDRAND = 10,   /* 0x400 */
    JOVSYS_FEATURE_AVX2 = 11,     /* 0x800 */
    JOVSYS_FEATURE_SHA = 12,      /* 0x1000 */
    JOVSYS_FEATURE_F16C = 13,     /* 0x2000 */
    JOVSYS_FEATURE_AVX512F = 14,  /* 0x4000 */
    JOVSYS_FEATURE_AVX512PF = 15, /* 0x8000 */
    JOVSYS_FEATURE_AVX512ER = 16, /* 0x10000 */
    JOVSYS_FEATURE_AVX512CD = 17  /* 0x20000 */
};

/* The framework's one-time start: random seed, then the system probe.
 * Safe to call from any thread, any number of times; 0. */
JOVSAL_API int Jovsal_init(void);

/* Runs the system probe once; 0. Every getter below does this itself. */
JOVSAL_API int JovSys_init(void);

JOVSAL_API int JovSys_getCpuFamily(void);
/* The name of a family code; "generic" for codes it does not know. */
JOVSAL_API const char *JovSys_getCpuFamilyStr(int code);
/* Both give the logical processor count (not the core count). */
JOVSAL_API int JovSys_getCpuCores(void);
JOVSAL_API int JovSys_getThreads(void);
/* The processors the calling thread may run on now (its CPU affinity mask,
 * as taskset or a container's cpuset set it), never more than
 * JovSys_getThreads and at least 1: the count to size worker threads by.
 * Asks the system at every call (the mask can change). */
JOVSAL_API int JovSys_getUsableThreads(void);
/* The count of one JOVSYS_NUMA_NODES ... JOVSYS_L3_CACHES kind; 0 for an
 * unknown kind (and for cache levels the system does not describe). */
JOVSAL_API int JovSys_getProcessorInfo(int kind);

/* Fills count values for count memory kinds (unknown kinds give 0; all give
 * 0 when the system's memory status cannot be read). Returns count, or 0
 * when count is not positive or an array is null. */
JOVSAL_API int JovSys_getMemoryInfov(int count, const int *kinds, uint64_t *values);
/* One memory kind; 0 on failure. */
JOVSAL_API uint64_t JovSys_getMemoryInfo(int kind);
JOVSAL_API uint64_t JovSys_getMemoryTotal(void);
JOVSAL_API uint64_t JovSys_getMemoryAvailable(void);

/* Names and version texts; never null (an empty text when unknown). The
 * texts live as long as the process. */
JOVSAL_API const char *JovSys_platform(void);
JOVSAL_API const char *JovSys_platformVersion(void);
JOVSAL_API const char *JovSys_os(void);
JOVSAL_API const char *JovSys_osVersion(void);
/* Fill the version numbers (each out may be null) and return the version
 * text, or an empty text. */
JOVSAL_API const char *JovSys_platformVersionInfo(int *major, int *minor, int *patch);
JOVSAL_API const char *JovSys_osVersionInfo(int *major, int *minor, int *build);

/* Flags: running under a compatibility layer, on a server-side script host,
 * on a microcontroller, under the valgrind memory checker. */
JOVSAL_API int JovSys_wine(void);
JOVSAL_API int JovSys_node(void);
JOVSAL_API int JovSys_mcu(void);
JOVSAL_API int JovSys_valgrind(void);
/* Memory-checker hints: mark bytes as defined (no effect outside valgrind). */
JOVSAL_API void JovSys_makeMemoryDefined(const void *address, size_t length);
JOVSAL_API void JovSys_makeMemoryDefinedIfAddressable(const void *address, size_t length);

/* Feature predicates: 1 when the processor has the extension and the system
 * has enabled its register state (AVX, AVX2, F16C and AVX-512 need the OS to
 * save the wide registers), and JOVSAL_CPU_MASK does not hide it. */
JOVSAL_API int JovSys_hasSSE2(void);
JOVSAL_API int JovSys_hasSSE3(void);
JOVSAL_API int JovSys_hasSSSE3(void);
JOVSAL_API int JovSys_hasSSE41(void);
JOVSAL_API int JovSys_hasSSE42(void);
JOVSAL_API int JovSys_hasSSE4(void);
JOVSAL_API int JovSys_hasAVX(void);
JOVSAL_API int JovSys_hasAVX2(void);
JOVSAL_API int JovSys_hasAVX512F(void);
JOVSAL_API int JovSys_hasAVX512PF(void);
JOVSAL_API int JovSys_hasAVX512ER(void);
JOVSAL_API int JovSys_hasAVX512CD(void);
JOVSAL_API int JovSys_hasSHA1(void);
JOVSAL_API int JovSys_hasSHA2(void);
/* F16C while not running under valgrind. */
JOVSAL_API int JovSys_hasF16C(void);
JOVSAL_API int JovSys_hasHalfFloat(void);
JOVSAL_API int JovSys_hasNeon(void);
JOVSAL_API int JovSys_hasVFPv3(void);
JOVSAL_API int JovSys_hasVFPv4(void);
JOVSAL_API int JovSys_hasFP16(void);
JOVSAL_API int JovSys_hasCRC32(void);
JOVSAL_API int JovSys_hasCRC32C(void);
JOVSAL_API int JovSys_hasWasmSimd(void);
/* The processor's vendor (e.g. "GenuineIntel") and brand texts; empty when
 * the processor does not report them. */
JOVSAL_API const char *JovSys_getCpuVendor(void);
JOVSAL_API const char *JovSys_getCpuBrand(void);

JOVSAL_END_DECLS

#endif /* JOVSAL_SYS_H */
