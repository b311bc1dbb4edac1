/*
 * sys.cpp -- the system record and the processor feature record, each filled
 * once per process and read without locks afterwards, and the getters over
 * them. The operating-system facts come from the platform layer
 * (sys_platform.h); the processor features from the CPUID registers
 * (jovsal/cpuregs.hpp).
 */
#include "jovsal/sys.h"
#include "jovsal/random.h"
#include "jovsal/thread.h"

#include "sys_platform.h"

#include <initializer_list>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include "jovsal/cpuregs.hpp"
#define JOVSYS_X86 1
#endif

namespace {

#if defined(__x86_64__)
constexpr int thisFamily = JOVSYS_CPU_X86_64;
#elif defined(__i386__)
constexpr int thisFamily = JOVSYS_CPU_X86;
#elif defined(__aarch64__)
constexpr int thisFamily = JOVSYS_CPU_AARCH64;
#elif defined(__arm__)
constexpr int thisFamily = JOVSYS_CPU_ARM;
#else
constexpr int thisFamily = JOVSYS_CPU_GENERIC;
#endif

struct SystemRecord {
    char platform[16];
    char platformVersion[16];
    char os[16];
    char osVersion[65];
    int32_t osMajor, osMinor, osBuild;
    int32_t platformMajor, platformMinor, platformPatch;
    uint8_t memoryChecker;
    uint8_t wine;
    uint8_t node;
    uint8_t mcu;
    int32_t counts[7];
};

struct CpuRecord {
    uint64_t features;
    char vendor[16];
    char brand[64];
};

SystemRecord systemRecord;
JovsalOnce systemOnce = JOVSAL_ONCE_INIT;
CpuRecord cpuRecord;
JovsalOnce cpuOnce = JOVSAL_ONCE_INIT;
JovsalOnce cpuNamesOnce = JOVSAL_ONCE_INIT;

void probeSystem()
{
    SystemRecord &r = systemRecord;
    memset(&r, 0, sizeof r);
    JovsalP_probeTopology(r.counts);
    if (r.counts[3] < 1) {
        r.counts[3] = 1;
    }
    JovsalP_osVersion(r.osVersion, sizeof r.osVersion, &r.osMajor, &r.osMinor, &r.osBuild);
    r.memoryChecker = (uint8_t)JovSys_valgrind();
    snprintf(r.platform, sizeof r.platform, "%s", "linux");
    snprintf(r.os, sizeof r.os, "%s", "Linux");
}

const SystemRecord &sys()
{
    Jovsal_runOnce(&systemOnce, [] { return probeSystem(), 0; });
    return systemRecord;
}

void setFeature(uint64_t *set, unsigned bit, bool on)
{
    if (set == nullptr || bit >= 64) {
        return;
    }
    if (on) {
        *set |= (uint64_t)1 << bit;
    } else {
        *set &= ~((uint64_t)1 << bit);
    }
}

bool testFeature(uint64_t set, unsigned bit)
{
    return bit < 64 && ((set >> bit) & 1) != 0;
}

/* Cuts leading and trailing spaces (processors pad their brand text). */
void trim(char *text)
{
    size_t start = strspn(text, " ");
    size_t length = strlen(text + start);
    while (length > 0 && text[start + length - 1] == ' ') {
        length--;
    }
    memmove(text, text + start, length);
    text[length] = '\0';
}

#ifdef JOVSYS_X86
/* The XCR0 register: which register states the system saves on a switch. */
uint64_t readXcr0()
{
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return ((uint64_t)high << 32) | low;
}

/* The vendor (leaf 0) and brand (leaves 0x80000002-4) texts the instruction
 * gives; only asked for with the names, as each CPUID is slow in a virtual
 * machine. */
void probeCpuNamesX86(CpuRecord &r)
{
    unsigned a, b, c, d;
    __cpuid(0, a, b, c, d);
    memcpy(r.vendor + 0, &b, 4);
    memcpy(r.vendor + 4, &d, 4);
    memcpy(r.vendor + 8, &c, 4);
    r.vendor[12] = '\0';

    __cpuid(0x80000000u, a, b, c, d);
    if (a > 0x80000003u) {
        unsigned words[12];
        for (unsigned i = 0; i < 3; i++) {
            __cpuid(0x80000002u + i, words[4 * i], words[4 * i + 1], words[4 * i + 2], words[4 * i + 3]);
        }
        memcpy(r.brand, words, 48);
        r.brand[48] = '\0';
        trim(r.brand);
    }
}

/*
 * Reads the feature leaves (jovsal/cpuregs.hpp: with glibc no CPUID is
 * executed), then keeps the AVX family (AVX, AVX2, F16C, AVX-512) only when
 * the system has enabled the wide register state (OSXSAVE and XCR0): without
 * it those instructions fault even though CPUID lists them. A processor
 * without leaf 1 reports no features (its registers read as zero).
 */
void probeCpuX86(CpuRecord &r)
{
    uint64_t *set = &r.features;
    uint32_t c = jovcpu::featureRegister(1, jovcpu::ECX);
    uint32_t d = jovcpu::featureRegister(1, jovcpu::EDX);
    setFeature(set, JOVSYS_FEATURE_SSE2, (d >> 26) & 1);
    setFeature(set, JOVSYS_FEATURE_SSE3, (c >> 0) & 1);
    setFeature(set, JOVSYS_FEATURE_SSSE3, (c >> 9) & 1);
    setFeature(set, JOVSYS_FEATURE_POPCNT, (c >> 23) & 1);
    setFeature(set, JOVSYS_FEATURE_MOVBE, (c >> 22) & 1);
    setFeature(set, JOVSYS_FEATURE_SSE41, (c >> 19) & 1);
    setFeature(set, JOVSYS_FEATURE_SSE42, (c >> 20) & 1);
    setFeature(set, JOVSYS_FEATURE_AES, (c >> 25) & 1);
    setFeature(set, JOVSYS_FEATURE_AVX, (c >> 28) & 1);
    setFeature(set, JOVSYS_FEATURE_RDRAND, (c >> 30) & 1);
    setFeature(set, JOVSYS_FEATURE_F16C, (c >> 29) & 1);
    bool osxsave = (c >> 27) & 1;

    uint32_t b = jovcpu::featureRegister(7, jovcpu::EBX);
    setFeature(set, JOVSYS_FEATURE_SHA, (b >> 29) & 1);
    if ((b >> 5) & 1) {
        /* AVX-512 is only recorded together with AVX2. */
        setFeature(set, JOVSYS_FEATURE_AVX2, true);
        setFeature(set, JOVSYS_FEATURE_AVX512F, (b >> 16) & 1);
        setFeature(set, JOVSYS_FEATURE_AVX512PF, (b >> 26) & 1);
        setFeature(set, JOVSYS_FEATURE_AVX512ER, (b >> 27) & 1);
        setFeature(set, JOVSYS_FEATURE_AVX512CD, (b >> 28) & 1);
    }

    uint64_t xcr0 = osxsave ? readXcr0() : 0;
    bool avxState = (xcr0 & 0x6) == 0x6;          /* SSE and AVX registers */
    bool avx512State = (xcr0 & 0xE6) == 0xE6;     /* plus opmask and upper ZMM */
    if (!avxState) {
        for (unsigned bit : {JOVSYS_FEATURE_AVX, JOVSYS_FEATURE_AVX2, JOVSYS_FEATURE_F16C}) {
            setFeature(set, bit, false);
        }
    }
    if (!avxState || !avx512State) {
        for (unsigned bit : {JOVSYS_FEATURE_AVX512F, JOVSYS_FEATURE_AVX512PF,
                             JOVSYS_FEATURE_AVX512ER, JOVSYS_FEATURE_AVX512CD}) {
            setFeature(set, bit, false);
        }
    }
}
#endif

/* The feature bits (the CPUID registers only, without the texts: asked for
 * by every dispatching kernel on its first call, so also at start-up). */
void probeCpu()
{
    CpuRecord &r = cpuRecord;
    memset(&r, 0, sizeof r);
#ifdef JOVSYS_X86
    probeCpuX86(r);
#endif
    /* The test hook: bits set in JOVSAL_CPU_MASK hide those features. */
    if (const char *mask = getenv("JOVSAL_CPU_MASK")) {
        r.features &= ~(uint64_t)strtoull(mask, nullptr, 0);
    }
}

const CpuRecord &cpu()
{
    Jovsal_runOnce(&cpuOnce, [] { return probeCpu(), 0; });
    return cpuRecord;
}

/* The names, read from the system only when asked for: the system's names
 * win over the instruction's, as they are what the system's tools report and
 * a paravirtualised kernel may override them. */
void probeCpuNames()
{
    CpuRecord &r = const_cast<CpuRecord &>(cpu());
#ifdef JOVSYS_X86
    probeCpuNamesX86(r);
#endif
    char vendor[sizeof r.vendor], brand[sizeof r.brand];
    JovsalP_cpuNames(vendor, sizeof vendor, brand, sizeof brand);
    trim(brand);
    if (vendor[0] != '\0') {
        memcpy(r.vendor, vendor, sizeof vendor);
    }
    if (brand[0] != '\0') {
        memcpy(r.brand, brand, sizeof brand);
    }
}

const CpuRecord &cpuWithNames()
{
    Jovsal_runOnce(&cpuNamesOnce, [] { return probeCpuNames(), 0; });
    return cpuRecord;
}

int x86Feature(unsigned bit)
{
    if (thisFamily != JOVSYS_CPU_X86_64 && thisFamily != JOVSYS_CPU_X86) {
        return 0;
    }
    return testFeature(cpu().features, bit) ? 1 : 0;
}

const char *textOrEmpty(const char *text)
{
    return text != nullptr ? text : "";
}

JovsalOnce initOnce = JOVSAL_ONCE_INIT;

} // namespace

#ifdef JOVSYS_X86
uint32_t jovcpu::featureRegister(unsigned leaf, Register reg)
{
    if (leaf != 1 && leaf != 7) {
        return 0;
    }
    uint32_t regs[4];
    if (JovsalP_cpuFeatureRegisters(leaf, regs) != 0) {
        if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < leaf) {
            return 0;
        }
        __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
    }
    return regs[reg];
}
#endif

int Jovsal_init(void)
{
    Jovsal_runOnce(&initOnce, [] {
        JovRandom_init();
        JovSys_init();
        return 0;
    });
    return 0;
}

int JovSys_init(void)
{
    sys();
    cpu();
    return 0;
}

int JovSys_getCpuFamily(void)
{
    return thisFamily;
}

const char *JovSys_getCpuFamilyStr(int code)
{
    static const char *const names[] = {"generic", "x86_64", "x86", "aarch64", "arm",
                                        "mips64", "mips", "wasm64", "wasm32"};
    if (code < 0 || code >= (int)(sizeof names / sizeof names[0])) {
        return names[0];
    }
    return names[code];
}

int JovSys_getCpuCores(void)
{
    return sys().counts[JOVSYS_LOGICAL_PROCESSORS];
}

int JovSys_getThreads(void)
{
    return sys().counts[JOVSYS_LOGICAL_PROCESSORS];
}

int JovSys_getUsableThreads(void)
{
    int32_t all = sys().counts[JOVSYS_LOGICAL_PROCESSORS];
    int32_t usable = JovsalP_usableProcessors();
    if (usable < 1 || usable > all) {
        usable = all;
    }
    return usable < 1 ? 1 : usable;
}

int JovSys_getProcessorInfo(int kind)
{
    if (kind < 0 || kind > JOVSYS_L3_CACHES) {
        return 0;
    }
    return sys().counts[kind];
}

int JovSys_getMemoryInfov(int count, const int *kinds, uint64_t *values)
{
    if (count <= 0 || kinds == nullptr || values == nullptr) {
        return 0;
    }
    sys();
    uint64_t status[4];
    if (JovsalP_memoryStatus(status) != 0) {
        memset(status, 0, sizeof status);
    }
    const uint64_t physTotal = status[0], physAvail = status[1];
    const uint64_t virtTotal = status[2], virtAvail = status[3];
    for (int i = 0; i < count; i++) {
        uint64_t v = 0;
        switch (kinds[i]) {
        case JOVSYS_MEMORY_TOTAL: v = physTotal + virtTotal; break;
        case JOVSYS_MEMORY_AVAILABLE: v = physAvail + virtAvail; break;
        case JOVSYS_MEMORY_PHYSICAL_TOTAL: v = physTotal; break;
        case JOVSYS_MEMORY_PHYSICAL_AVAILABLE: v = physAvail; break;
        case JOVSYS_MEMORY_PHYSICAL_FREE: v = physAvail; break;
        case JOVSYS_MEMORY_VIRTUAL_TOTAL: v = virtTotal; break;
        case JOVSYS_MEMORY_VIRTUAL_AVAILABLE: v = virtAvail; break;
        default: v = 0; break;
        }
        values[i] = v;
    }
    return count;
}

uint64_t JovSys_getMemoryInfo(int kind)
{
    uint64_t value = 0;
    return JovSys_getMemoryInfov(1, &kind, &value) == 1 ? value : 0;
}

uint64_t JovSys_getMemoryTotal(void)
{
    return JovSys_getMemoryInfo(JOVSYS_MEMORY_TOTAL);
}

uint64_t JovSys_getMemoryAvailable(void)
{
    return JovSys_getMemoryInfo(JOVSYS_MEMORY_AVAILABLE);
}

const char *JovSys_platform(void)
{
    return textOrEmpty(sys().platform);
}

const char *JovSys_platformVersion(void)
{
    return textOrEmpty(sys().platformVersion);
}

const char *JovSys_os(void)
{
    return textOrEmpty(sys().os);
}

const char *JovSys_osVersion(void)
{
    return textOrEmpty(sys().osVersion);
}

const char *JovSys_platformVersionInfo(int *major, int *minor, int *patch)
{
    const SystemRecord &r = sys();
    if (major != nullptr) *major = r.platformMajor;
    if (minor != nullptr) *minor = r.platformMinor;
    if (patch != nullptr) *patch = r.platformPatch;
    return textOrEmpty(r.platformVersion);
}

const char *JovSys_osVersionInfo(int *major, int *minor, int *build)
{
    const SystemRecord &r = sys();
    if (major != nullptr) *major = r.osMajor;
    if (minor != nullptr) *minor = r.osMinor;
    if (build != nullptr) *build = r.osBuild;
    return textOrEmpty(r.osVersion);
}

int JovSys_wine(void)
{
    return sys().wine;
}

int JovSys_node(void)
{
    return sys().node;
}

int JovSys_mcu(void)
{
    return sys().mcu;
}

/* Asked by every dispatching kernel: one client request, without the
 * system probe (topology, memory, version files). */
int JovSys_valgrind(void)
{
    static const int underValgrind = JovsalP_runningOnValgrind();
    return underValgrind;
}

void JovSys_makeMemoryDefined(const void *address, size_t length)
{
    JovsalP_makeMemoryDefined(address, length, 0);
}

void JovSys_makeMemoryDefinedIfAddressable(const void *address, size_t length)
{
    JovsalP_makeMemoryDefined(address, length, 1);
}

int JovSys_hasSSE2(void) { return x86Feature(JOVSYS_FEATURE_SSE2); }
int JovSys_hasSSE3(void) { return x86Feature(JOVSYS_FEATURE_SSE3); }
int JovSys_hasSSSE3(void) { return x86Feature(JOVSYS_FEATURE_SSSE3); }
int JovSys_hasSSE41(void) { return x86Feature(JOVSYS_FEATURE_SSE41); }
int JovSys_hasSSE42(void) { return x86Feature(JOVSYS_FEATURE_SSE42); }
int JovSys_hasAVX(void) { return x86Feature(JOVSYS_FEATURE_AVX); }
int JovSys_hasAVX2(void) { return x86Feature(JOVSYS_FEATURE_AVX2); }
int JovSys_hasAVX512F(void) { return x86Feature(JOVSYS_FEATURE_AVX512F); }
int JovSys_hasAVX512PF(void) { return x86Feature(JOVSYS_FEATURE_AVX512PF); }
int JovSys_hasAVX512ER(void) { return x86Feature(JOVSYS_FEATURE_AVX512ER); }
int JovSys_hasAVX512CD(void) { return x86Feature(JOVSYS_FEATURE_AVX512CD); }
int JovSys_hasSHA1(void) { return x86Feature(JOVSYS_FEATURE_SHA); }
int JovSys_hasSHA2(void) { return x86Feature(JOVSYS_FEATURE_SHA); }

int JovSys_hasSSE4(void)
{
    return JovSys_hasSSE41() && JovSys_hasSSE42();
}

int JovSys_hasF16C(void)
{
    return x86Feature(JOVSYS_FEATURE_F16C) && !JovSys_valgrind();
}

int JovSys_hasHalfFloat(void)
{
    return JovSys_hasFP16() || JovSys_hasF16C();
}

/* The Arm features are not probed on the processors this build runs on. */
int JovSys_hasNeon(void) { return thisFamily == JOVSYS_CPU_AARCH64; }
int JovSys_hasVFPv3(void) { return thisFamily == JOVSYS_CPU_AARCH64; }
int JovSys_hasVFPv4(void) { return thisFamily == JOVSYS_CPU_AARCH64; }
int JovSys_hasFP16(void) { return thisFamily == JOVSYS_CPU_AARCH64; }
int JovSys_hasCRC32(void) { return 0; }
int JovSys_hasCRC32C(void) { return 0; }
int JovSys_hasWasmSimd(void) { return 0; }

const char *JovSys_getCpuVendor(void)
{
    return cpuWithNames().vendor;
}

const char *JovSys_getCpuBrand(void)
{
    return cpuWithNames().brand;
}
