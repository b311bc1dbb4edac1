// The system record's fixed answers and the relations between its getters.
#include "jovsal.h"

#include "jovsal/cpuregs.hpp"

#include <cpuid.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <thread>
#include <vector>

TEST(Sys, ConcurrentFirstUseAgrees)
{
    // The first calls race on a fresh process; every thread sees the same record.
    std::vector<std::thread> threads;
    std::vector<int> seen(8);
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&seen, i] { seen[i] = JovSys_getThreads() * 2 + JovSys_hasSSE2(); });
    }
    for (auto &t : threads) {
        t.join();
    }
    for (int v : seen) {
        EXPECT_EQ(v, seen[0]);
    }
}

TEST(Sys, FamilyNames)
{
    // Codes outside the table, negative ones included, are "generic".
    const struct {
        int code;
        const char *name;
    } rows[] = {{0, "generic"}, {1, "x86_64"}, {2, "x86"}, {3, "aarch64"}, {4, "arm"},
                {5, "mips64"},  {6, "mips"},   {7, "wasm64"}, {8, "wasm32"}, {9, "generic"},
                {-1, "generic"}};
    for (const auto &row : rows) {
        EXPECT_STREQ(JovSys_getCpuFamilyStr(row.code), row.name) << row.code;
    }
    EXPECT_EQ(JovSys_getCpuFamily(), 1);
}

TEST(Sys, CountsAreConsistent)
{
    EXPECT_EQ(Jovsal_init(), 0);
    int logical = JovSys_getThreads();
    EXPECT_GE(logical, 1);
    EXPECT_EQ(JovSys_getCpuCores(), logical);
    EXPECT_EQ(JovSys_getProcessorInfo(JOVSYS_LOGICAL_PROCESSORS), logical);
    int cores = JovSys_getProcessorInfo(JOVSYS_CORES);
    EXPECT_GE(cores, 1);
    EXPECT_LE(cores, logical);
    EXPECT_GE(JovSys_getProcessorInfo(JOVSYS_PACKAGES), 1);
    EXPECT_GE(JovSys_getProcessorInfo(JOVSYS_NUMA_NODES), 1);
    EXPECT_EQ(JovSys_getProcessorInfo(7), 0);
    EXPECT_EQ(JovSys_getProcessorInfo(-1), 0);
}

TEST(Sys, UsableThreadsFollowTheAffinity)
{
    // The count to size workers by is the thread's affinity mask, as
    // taskset or a cpuset sets it, not the machine's processor count.
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(JovSys_getUsableThreads(), CPU_COUNT(&mask));
    EXPECT_LE(JovSys_getUsableThreads(), JovSys_getThreads());
    int first = 0;
    while (!CPU_ISSET(first, &mask)) {
        first++;
    }
    int pinned = 0, logical = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) {
            pinned = JovSys_getUsableThreads();
            logical = JovSys_getThreads();
        }
    }).join();
    EXPECT_EQ(pinned, 1);
    // The machine's count does not change with the mask.
    EXPECT_EQ(logical, JovSys_getThreads());
}

TEST(Sys, MemoryKinds)
{
    // Kind 9 is unknown: 0, while the count of filled values stays 2.
    int kinds[] = {JOVSYS_MEMORY_PHYSICAL_TOTAL, 9};
    uint64_t values[2] = {7, 7};
    EXPECT_EQ(JovSys_getMemoryInfov(2, kinds, values), 2);
    EXPECT_GT(values[0], 0u);
    EXPECT_EQ(values[1], 0u);
    EXPECT_EQ(JovSys_getMemoryInfov(0, kinds, values), 0);
    EXPECT_EQ(JovSys_getMemoryInfov(-1, kinds, values), 0);
    uint64_t total = JovSys_getMemoryTotal();
    EXPECT_EQ(total, values[0] + JovSys_getMemoryInfo(JOVSYS_MEMORY_VIRTUAL_TOTAL));
    EXPECT_LE(JovSys_getMemoryInfo(JOVSYS_MEMORY_PHYSICAL_AVAILABLE), values[0]);
    EXPECT_EQ(JovSys_getMemoryInfo(JOVSYS_MEMORY_PHYSICAL_FREE) > 0, true);
    EXPECT_GT(JovSys_getMemoryAvailable(), 0u);
}

TEST(Sys, NamesAndVersions)
{
    EXPECT_STREQ(JovSys_platform(), "linux");
    EXPECT_STREQ(JovSys_os(), "Linux");
    EXPECT_STREQ(JovSys_platformVersion(), "");
    int major = -1, minor = -1, patch = -1;
    EXPECT_STREQ(JovSys_platformVersionInfo(&major, &minor, &patch), "");
    EXPECT_EQ(major + minor + patch, 0);
    EXPECT_STRNE(JovSys_osVersionInfo(&major, nullptr, nullptr), "");
    EXPECT_GE(major, 2);
    EXPECT_EQ(JovSys_wine(), 0);
    EXPECT_EQ(JovSys_node(), 0);
    EXPECT_EQ(JovSys_mcu(), 0);
    EXPECT_EQ(JovSys_valgrind(), 0);
    EXPECT_GT(strlen(JovSys_getCpuVendor()), 0u);
}

TEST(Sys, FeatureRules)
{
    // AVX-512 is only recorded with AVX2, and AVX2 and F16C only with AVX state.
    if (JovSys_hasAVX512F()) {
        EXPECT_TRUE(JovSys_hasAVX2());
    }
    if (JovSys_hasAVX2() || JovSys_hasF16C()) {
        EXPECT_TRUE(JovSys_hasAVX());
    }
    EXPECT_EQ(JovSys_hasSSE4(), JovSys_hasSSE41() && JovSys_hasSSE42());
    EXPECT_EQ(JovSys_hasSHA1(), JovSys_hasSHA2());
    EXPECT_EQ(JovSys_hasHalfFloat(), JovSys_hasF16C());
    EXPECT_EQ(JovSys_hasNeon() + JovSys_hasVFPv3() + JovSys_hasVFPv4() + JovSys_hasFP16(), 0);
    EXPECT_EQ(JovSys_hasCRC32() + JovSys_hasCRC32C() + JovSys_hasWasmSimd(), 0);
}

TEST(Sys, FeatureRegistersMatchTheInstruction)
{
    // The registers the feature checks read (the loader's copy with glibc)
    // are the ones CPUID returns; leaf 1's EBX (the processor's own APIC
    // number) is not compared, and leaves other than 1 and 7 read as zero.
    unsigned maxLeaf = __get_cpuid_max(0, nullptr);
    for (unsigned leaf : {1u, 7u}) {
        unsigned r[4] = {0, 0, 0, 0};
        if (maxLeaf >= leaf) {
            __cpuid_count(leaf, 0, r[0], r[1], r[2], r[3]);
        }
        for (jovcpu::Register reg : {jovcpu::EAX, jovcpu::EBX, jovcpu::ECX, jovcpu::EDX}) {
            if (leaf == 1 && reg == jovcpu::EBX) {
                continue;
            }
            EXPECT_EQ(jovcpu::featureRegister(leaf, reg), r[reg]) << leaf << " " << reg;
            for (int bit : {0, 5, 30, 31}) {
                EXPECT_EQ(jovcpu::featureBit(leaf, reg, bit), ((r[reg] >> bit) & 1) != 0);
            }
        }
    }
    EXPECT_EQ(jovcpu::featureRegister(0, jovcpu::EBX), 0u);
    EXPECT_EQ(jovcpu::featureRegister(0x80000001u, jovcpu::ECX), 0u);
    // The record agrees with the registers (no features hidden by the mask).
    if (getenv("JOVSAL_CPU_MASK") != nullptr) {
        return;
    }
    EXPECT_EQ(JovSys_hasSSE2() != 0, jovcpu::featureBit(1, jovcpu::EDX, 26));
    EXPECT_EQ(JovSys_hasSSE41() != 0, jovcpu::featureBit(1, jovcpu::ECX, 19));
    EXPECT_EQ(JovSys_hasSHA2() != 0, jovcpu::featureBit(7, jovcpu::EBX, 29));
    if (JovSys_hasAVX2()) {
        EXPECT_TRUE(jovcpu::featureBit(7, jovcpu::EBX, 5));
    }
}
