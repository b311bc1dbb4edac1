/*
 * sys_linux.cpp -- the system probe's Linux layer: processor topology from
 * sysfs (falling back to sysconf), memory from /proc/meminfo (falling back to
 * sysinfo), the kernel version from uname, valgrind detection and the
 * allocator's usable block size. The portable probe in sys.cpp decides what
 * to do with the answers.
 */
#include "sys_platform.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <malloc.h>
#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <valgrind/memcheck.h>
#include <valgrind/valgrind.h>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
/* The header's inline helpers return C's _Bool, which clang does not take
 * in C++. */
#ifndef _Bool
#define _Bool bool
#define JOVSAL_LINUX_BOOL 1
#endif
#include <sys/platform/x86.h>
#ifdef JOVSAL_LINUX_BOOL
#undef _Bool
#undef JOVSAL_LINUX_BOOL
#endif
#define JOVSAL_GLIBC_CPUID_COPY 1
#endif
#endif

namespace {

const char cpuRoot[] = "/sys/devices/system/cpu";
const char nodeRoot[] = "/sys/devices/system/node";

/* The first line of a small sysfs file without its newline; false when the
 * file cannot be read. */
bool readLine(const std::string &path, std::string &line)
{
    FILE *file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    char buffer[512];
    bool ok = fgets(buffer, sizeof buffer, file) != nullptr;
    fclose(file);
    if (!ok) {
        return false;
    }
    buffer[strcspn(buffer, "\n")] = '\0';
    line = buffer;
    return true;
}

/* Entries of dir named prefix followed by decimal digits only. */
std::set<long> numberedEntries(const char *dir, const char *prefix)
{
    std::set<long> numbers;
    DIR *handle = opendir(dir);
    if (handle == nullptr) {
        return numbers;
    }
    size_t prefixLength = strlen(prefix);
    while (struct dirent *entry = readdir(handle)) {
        const char *name = entry->d_name;
        if (strncmp(name, prefix, prefixLength) != 0 || name[prefixLength] == '\0') {
            continue;
        }
        const char *digits = name + prefixLength;
        if (strspn(digits, "0123456789") != strlen(digits)) {
            continue;
        }
        numbers.insert(strtol(digits, nullptr, 10));
    }
    closedir(handle);
    return numbers;
}

/* The fallback of machines without sysfs topology: every processor its own
 * core, one package, one node. */
void fallbackTopology(int32_t counts[7])
{
    long n = sysconf(_SC_NPROCESSORS_CONF);
    if (n < 1) {
        n = 1;
    }
    counts[0] = 1;
    counts[1] = 1;
    counts[2] = (int32_t)n;
    counts[3] = (int32_t)n;
    counts[4] = 1;
    counts[5] = (int32_t)n;
    counts[6] = (int32_t)n;
}

} // namespace

int32_t JovsalP_usableProcessors(void)
{
    /* The mask grows until it holds every processor the kernel knows of
     * (machines past CPU_SETSIZE). */
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr) {
            return 0;
        }
        size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            int32_t count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count;
        }
        CPU_FREE(set);
        if (errno != EINVAL) {
            return 0;
        }
    }
    return 0;
}

/*
 * Counts every processor sysfs lists (online or not, as nproc --all does).
 * A package is a distinct physical_package_id, a core a distinct set of
 * hardware threads, and a cache a distinct shared_cpu_list per level, so the
 * level-1 data and instruction caches of one core count once.
 */
void JovsalP_probeTopology(int32_t counts[7])
{
    for (int i = 0; i < 7; i++) {
        counts[i] = 0;
    }
    std::set<long> cpus = numberedEntries(cpuRoot, "cpu");
    if (cpus.empty()) {
        fallbackTopology(counts);
        return;
    }
    std::set<std::string> packages, cores, caches[3];
    for (long cpu : cpus) {
        std::string base = std::string(cpuRoot) + "/cpu" + std::to_string(cpu);
        std::string package, siblings;
        if (!readLine(base + "/topology/physical_package_id", package)) {
            package = "0";
        }
        if (!readLine(base + "/topology/thread_siblings_list", siblings)) {
            siblings = "cpu" + std::to_string(cpu);
        }
        packages.insert(package);
        cores.insert(package + ":" + siblings);
        for (long index : numberedEntries((base + "/cache").c_str(), "index")) {
            std::string cache = base + "/cache/index" + std::to_string(index);
            std::string level, shared;
            if (!readLine(cache + "/level", level) || !readLine(cache + "/shared_cpu_list", shared)) {
                continue;
            }
            long levelNumber = strtol(level.c_str(), nullptr, 10);
            if (levelNumber >= 1 && levelNumber <= 3) {
                caches[levelNumber - 1].insert(shared);
            }
        }
    }
    size_t nodes = numberedEntries(nodeRoot, "node").size();
    counts[0] = nodes == 0 ? 1 : (int32_t)nodes;
    counts[1] = (int32_t)packages.size();
    counts[2] = (int32_t)cores.size();
    counts[3] = (int32_t)cpus.size();
    for (int level = 0; level < 3; level++) {
        counts[4 + level] = (int32_t)caches[level].size();
    }
}

/*
 * Physical memory from /proc/meminfo (MemAvailable, or free plus caches on
 * kernels without it), else sysinfo. The virtual address space is the
 * RLIMIT_AS limit, or the x86-64 user address space when unlimited; what is
 * available of it is that minus the process's current mappings.
 */
size_t JovsalP_usableSize(void *block)
{
    return malloc_usable_size(block);
}

/* Transparent huge pages on request (madvise mode) or always; the answer
 * is ignored, the advice being only that. */
void JovsalP_adviseHugePages(void *block, size_t length)
{
#ifdef MADV_HUGEPAGE
    (void)madvise(block, length, MADV_HUGEPAGE);
#else
    (void)block;
    (void)length;
#endif
}

int JovsalP_memoryStatus(uint64_t values[4])
{
    for (int i = 0; i < 4; i++) {
        values[i] = 0;
    }
    uint64_t total = 0, available = 0, memFree = 0, buffers = 0, cached = 0;
    bool haveTotal = false, haveAvailable = false;
    if (FILE *file = fopen("/proc/meminfo", "re")) {
        char line[256];
        while (fgets(line, sizeof line, file) != nullptr) {
            unsigned long long kib;
            if (sscanf(line, "MemTotal: %llu kB", &kib) == 1) {
                total = kib * 1024;
                haveTotal = true;
            } else if (sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                available = kib * 1024;
                haveAvailable = true;
            } else if (sscanf(line, "MemFree: %llu kB", &kib) == 1) {
                memFree = kib * 1024;
            } else if (sscanf(line, "Buffers: %llu kB", &kib) == 1) {
                buffers = kib * 1024;
            } else if (sscanf(line, "Cached: %llu kB", &kib) == 1) {
                cached = kib * 1024;
            }
        }
        fclose(file);
        if (!haveAvailable) {
            available = memFree + buffers + cached;
        }
    }
    if (!haveTotal) {
        struct sysinfo info;
        if (sysinfo(&info) != 0) {
            return -1;
        }
        total = (uint64_t)info.totalram * info.mem_unit;
        available = ((uint64_t)info.freeram + info.bufferram) * info.mem_unit;
    }

    uint64_t virtualTotal = 0x7FFFFFFFF000ull;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < virtualTotal) {
        virtualTotal = limit.rlim_cur;
    }
    uint64_t mapped = 0;
    if (FILE *file = fopen("/proc/self/statm", "re")) {
        unsigned long long pages;
        if (fscanf(file, "%llu", &pages) == 1) {
            mapped = pages * (uint64_t)sysconf(_SC_PAGESIZE);
        }
        fclose(file);
    }
    values[0] = total;
    values[1] = available;
    values[2] = virtualTotal;
    values[3] = mapped < virtualTotal ? virtualTotal - mapped : 0;
    return 0;
}

int JovsalP_osVersion(char *release, size_t size, int *major, int *minor, int *build)
{
    *major = *minor = *build = 0;
    struct utsname names;
    if (uname(&names) != 0) {
        return -1;
    }
    snprintf(release, size, "%s", names.release);
    /* "6.1.0-18-amd64": the leading dotted numbers, missing ones 0. */
    int *numbers[3] = {major, minor, build};
    const char *p = names.release;
    for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; i++) {
        char *end;
        *numbers[i] = (int)strtol(p, &end, 10);
        p = end;
        if (*p != '.') {
            break;
        }
        p++;
    }
    return 0;
}

/* From the copy glibc's loader took (<sys/platform/x86.h>). */
int JovsalP_cpuFeatureRegisters(unsigned leaf, uint32_t regs[4])
{
#ifdef JOVSAL_GLIBC_CPUID_COPY
    if (leaf != 1 && leaf != 7) {
        return -1;
    }
    /* glibc's loader read the leaves it knows (these two among them) at
     * start-up, leaving a leaf above the processor's highest all zero. */
    const cpuid_feature *copy = __x86_get_cpuid_feature_leaf(leaf == 1 ? CPUID_INDEX_1 : CPUID_INDEX_7);
    for (int i = 0; i < 4; i++) {
        regs[i] = copy->cpuid_array[i];
    }
    return 0;
#else
    (void)leaf;
    (void)regs;
    return -1;
#endif
}

/* From the first processor of /proc/cpuinfo ("vendor_id", "model name"). */
void JovsalP_cpuNames(char *vendor, size_t vendorSize, char *brand, size_t brandSize)
{
    vendor[0] = '\0';
    brand[0] = '\0';
    FILE *file = fopen("/proc/cpuinfo", "re");
    if (file == nullptr) {
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, file) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == '\0') {
            break; /* end of the first processor's block */
        }
        char *colon = strchr(line, ':');
        if (colon == nullptr) {
            continue;
        }
        size_t keyLength = (size_t)(colon - line);
        while (keyLength > 0 && (line[keyLength - 1] == ' ' || line[keyLength - 1] == '\t')) {
            keyLength--;
        }
        const char *value = colon + 1 + strspn(colon + 1, " \t");
        if (keyLength == 9 && strncmp(line, "vendor_id", 9) == 0) {
            snprintf(vendor, vendorSize, "%s", value);
        } else if (keyLength == 10 && strncmp(line, "model name", 10) == 0) {
            snprintf(brand, brandSize, "%s", value);
        }
    }
    fclose(file);
}

int JovsalP_runningOnValgrind(void)
{
    return RUNNING_ON_VALGRIND ? 1 : 0;
}

void JovsalP_makeMemoryDefined(const void *address, size_t length, int ifAddressable)
{
    if (address == nullptr || length == 0) {
        return;
    }
    if (ifAddressable) {
        VALGRIND_MAKE_MEM_DEFINED_IF_ADDRESSABLE(address, length);
    } else {
        VALGRIND_MAKE_MEM_DEFINED(address, length);
    }
}
