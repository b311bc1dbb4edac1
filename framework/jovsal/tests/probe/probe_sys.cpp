/*
 * probe_sys.cpp -- jovsal-probe subcommands for the machine-facing parts of
 * the framework: system information, processor features and the code paths
 * they select, random output, half floats, run-time symbol look-up and the
 * default network address.
 */
#include "probe.h"

#include "jovsal.h"

#include "simd.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

struct FeatureRow {
    const char *name; /* the /proc/cpuinfo flag name */
    int (*predicate)(void);
};

const FeatureRow featureRows[] = {
    {"sse2", JovSys_hasSSE2},       {"pni", JovSys_hasSSE3},
    {"ssse3", JovSys_hasSSSE3},     {"sse4_1", JovSys_hasSSE41},
    {"sse4_2", JovSys_hasSSE42},    {"avx", JovSys_hasAVX},
    {"avx2", JovSys_hasAVX2},       {"f16c", JovSys_hasF16C},
    {"sha_ni", JovSys_hasSHA2},     {"avx512f", JovSys_hasAVX512F},
    {"avx512cd", JovSys_hasAVX512CD},
};

/* One "key: value" line per fact, for the shell checks to compare with the
 * system's own tools. */
int sysinfo(int, char **)
{
    int major, minor, build;
    const char *release = JovSys_osVersionInfo(&major, &minor, &build);
    printf("platform: %s\n", JovSys_platform());
    printf("platform_version: %s\n", JovSys_platformVersion());
    printf("os: %s\n", JovSys_os());
    printf("os_release: %s\n", release);
    printf("os_version: %d.%d.%d\n", major, minor, build);
    printf("cpu_family: %s\n", JovSys_getCpuFamilyStr(JovSys_getCpuFamily()));
    printf("numa_nodes: %d\n", JovSys_getProcessorInfo(JOVSYS_NUMA_NODES));
    printf("packages: %d\n", JovSys_getProcessorInfo(JOVSYS_PACKAGES));
    printf("cores: %d\n", JovSys_getProcessorInfo(JOVSYS_CORES));
    printf("logical_processors: %d\n", JovSys_getProcessorInfo(JOVSYS_LOGICAL_PROCESSORS));
    printf("threads: %d\n", JovSys_getThreads());
    printf("l1_caches: %d\n", JovSys_getProcessorInfo(JOVSYS_L1_CACHES));
    printf("l2_caches: %d\n", JovSys_getProcessorInfo(JOVSYS_L2_CACHES));
    printf("l3_caches: %d\n", JovSys_getProcessorInfo(JOVSYS_L3_CACHES));
    printf("memory_physical_total: %" PRIu64 "\n", JovSys_getMemoryInfo(JOVSYS_MEMORY_PHYSICAL_TOTAL));
    printf("memory_physical_available: %" PRIu64 "\n",
           JovSys_getMemoryInfo(JOVSYS_MEMORY_PHYSICAL_AVAILABLE));
    printf("memory_virtual_total: %" PRIu64 "\n", JovSys_getMemoryInfo(JOVSYS_MEMORY_VIRTUAL_TOTAL));
    printf("wine: %d\n", JovSys_wine());
    printf("valgrind: %d\n", JovSys_valgrind());
    printf("vendor: %s\n", JovSys_getCpuVendor());
    printf("brand: %s\n", JovSys_getCpuBrand());
    return 0;
}
JOVSAL_PROBE_COMMAND("sysinfo", "", sysinfo);

/* The feature predicates as "name: 0|1" lines, named as /proc/cpuinfo names
 * them, then the code paths they select. */
int cpuReport(int, char **)
{
    for (const FeatureRow &row : featureRows) {
        printf("%s: %d\n", row.name, row.predicate());
    }
    uint16_t half;
    float one = 1.0f;
    printf("search path (15 bytes): %s\n", JovSimd_searchPath(15));
    printf("search path (16 bytes): %s\n", JovSimd_searchPath(16));
    printf("search path (64 bytes): %s\n", JovSimd_searchPath(64));
    printf("half path: %s\n", JovSimd_getHalfFromFloat(&half, &one, 1) == 1 ? "f16c" : "portable");
    return 0;
}
JOVSAL_PROBE_COMMAND("cpu", "", cpuReport);

int randomHex(int argc, char **argv)
{
    if (argc != 1) {
        return probe::usage("random-hex");
    }
    size_t length = strtoul(argv[0], nullptr, 10);
    char *text = static_cast<char *>(malloc(length + 1));
    if (JovRandom_getBufferHexa(text, length) != 0) {
        free(text);
        return 1;
    }
    text[length] = '\0';
    printf("%s\n", text);
    free(text);
    return 0;
}
JOVSAL_PROBE_COMMAND("random-hex", "LENGTH", randomHex);

/* Writes LENGTH strong random bytes to standard output. */
int randomBytes(int argc, char **argv)
{
    if (argc != 1) {
        return probe::usage("random-bytes");
    }
    size_t length = strtoul(argv[0], nullptr, 10);
    unsigned char buffer[65536];
    while (length > 0) {
        size_t n = length < sizeof buffer ? length : sizeof buffer;
        if (JovRandom_getBuffer(buffer, n) != (int64_t)n || fwrite(buffer, 1, n, stdout) != n) {
            return 1;
        }
        length -= n;
    }
    return 0;
}
JOVSAL_PROBE_COMMAND("random-bytes", "LENGTH", randomBytes);

} // namespace

/* A symbol of the program itself, for the function tables' self look-up. */
extern "C" JOVSAL_API int jovsalProbeOwnSymbol(void)
{
    return 7;
}

namespace {

/* Looks NAME (default: this program's own marker symbol) up in the program's
 * own module and reports whether it was found at the expected address. */
int stubSelf(int argc, char **argv)
{
    const char *name = argc > 0 ? argv[0] : "jovsalProbeOwnSymbol";
    void *address = JovStub_lookupSymbol(JOVSTUB_SELF, name);
    if (address == nullptr) {
        printf("not found: %s\n", name);
        return 1;
    }
    if (argc == 0 && address != reinterpret_cast<void *>(&jovsalProbeOwnSymbol)) {
        printf("wrong address: %s\n", name);
        return 1;
    }
    printf("found: %s\n", name);
    return 0;
}
JOVSAL_PROBE_COMMAND("stub-self", "?SYMBOL?", stubSelf);

/* Prints the default outgoing IPv4 address; with PROBE-ADDRESS, routes
 * towards that address instead. Exit status 1 when it cannot be found. */
int netIp(int argc, char **argv)
{
    if (argc > 1) {
        return probe::usage("netip");
    }
    if (argc == 1 && JovsalNet_setProbeAddress(argv[0]) != 0) {
        fprintf(stderr, "not an IPv4 address: %s\n", argv[0]);
        return 2;
    }
    char address[64];
    if (JovsalNet_getDefaultIP(JovsalNet_getInstance(), address, sizeof address) != 0) {
        fprintf(stderr, "no default IPv4 address\n");
        return 1;
    }
    printf("%s\n", address);
    return 0;
}
JOVSAL_PROBE_COMMAND("netip", "?PROBE-ADDRESS?", netIp);

/* Converts standard input to standard output: float2half reads 32-bit
 * floats and writes halves, half2float the reverse (both little-endian).
 * MODE picks the path: auto (the dispatcher), generic, or simd (exit 3 when
 * no vector kernel is usable). */
template <typename In, typename Out>
int convertStream(int argc, char **argv, const char *name,
                  int64_t (*autoPath)(Out *, const In *, int64_t),
                  int64_t (*genericPath)(Out *, const In *, int64_t),
                  int64_t (*simdPath)(Out *, const In *, int64_t))
{
    if (argc != 1) {
        return probe::usage(name);
    }
    auto path = strcmp(argv[0], "generic") == 0 ? genericPath
                : strcmp(argv[0], "simd") == 0  ? simdPath
                : strcmp(argv[0], "auto") == 0  ? autoPath
                                                : nullptr;
    if (path == nullptr) {
        return probe::usage(name);
    }
    static In in[65536];
    static Out out[65536];
    size_t n;
    while ((n = fread(in, sizeof(In), 65536, stdin)) > 0) {
        if (path(out, in, (int64_t)n) != (int64_t)n) {
            return 3;
        }
        if (fwrite(out, sizeof(Out), n, stdout) != n) {
            return 1;
        }
    }
    return 0;
}

int float2half(int argc, char **argv)
{
    return convertStream<float, uint16_t>(argc, argv, "float2half", Jov_getHalfFromFloat,
                                          Jov_getHalfFromFloat_generic, JovSimd_getHalfFromFloat);
}
JOVSAL_PROBE_COMMAND("float2half", "auto|generic|simd", float2half);

int half2float(int argc, char **argv)
{
    return convertStream<uint16_t, float>(argc, argv, "half2float", Jov_getFloatFromHalf,
                                          Jov_getFloatFromHalf_generic, JovSimd_getFloatFromHalf);
}
JOVSAL_PROBE_COMMAND("half2float", "auto|generic|simd", half2float);

/* Runs COUNT random two-value searches through the dispatcher against a
 * byte loop and prints the path taken for long searches and the result. */
int searchCheck(int argc, char **argv)
{
    size_t count = argc > 0 ? strtoul(argv[0], nullptr, 10) : 20000;
    static unsigned char buffer[4096 + 64];
    uint32_t state = 1166;
    auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
    size_t failures = 0;
    for (size_t i = 0; i < count; i++) {
        size_t align = next() % 64, length = next() % 4096;
        unsigned char *p = buffer + align;
        for (size_t j = 0; j < length; j++) {
            p[j] = (unsigned char)('a' + next() % 26);
        }
        int c = '0' + (int)(next() % 10), d = '0' + (int)(next() % 10);
        if (length > 0 && next() % 4 != 0) {
            p[next() % length] = (unsigned char)c;
        }
        const unsigned char *want = nullptr;
        for (size_t j = 0; j < length && want == nullptr; j++) {
            if (p[j] == c || p[j] == d) {
                want = p + j;
            }
        }
        if (Jov_memchr2Simd(p, c, d, length) != want) {
            failures++;
        }
    }
    printf("path: %s\nsearches: %zu\nfailures: %zu\n", JovSimd_searchPath(64), count, failures);
    return failures == 0 ? 0 : 1;
}
JOVSAL_PROBE_COMMAND("search-check", "?COUNT?", searchCheck);

} // namespace
