// Every kernel the choice behind Jov_strlen and Jov_memchr can make on some
// processor (AVX-512, AVX2 with and without BMI2, SSE2, the word search),
// each called directly on this one, against the C library: texts and ranges
// that end right before an inaccessible page at every alignment, the first
// match at every place from every start alignment, the places where a kernel
// changes how it reads, and long random runs. A kernel this processor
// cannot run is reported and left out.
#include "jovsal.h"
#include "scan.h"
#include "simd.h"

#include <gtest/gtest.h>
#include <random>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using StrlenProc = size_t (*)(const char *);
using MemchrProc = void *(*)(const void *, int, size_t);

struct Kernel {
    const char *name;
    StrlenProc strlenProc;
    MemchrProc memchrProc;
};

std::vector<Kernel> kernels()
{
    std::vector<Kernel> all;
    for (const char *name : {"avx512", "avx2-bmi2", "avx2", "sse2", "word"}) {
        Kernel k = {name, nullptr, nullptr};
        if (JovSimd_scanKernel(name, &k.strlenProc, &k.memchrProc)) {
            all.push_back(k);
        } else {
            printf("kernel %s: not run on this processor\n", name);
        }
    }
    return all;
}

/* Pages with an inaccessible one after them. */
struct Guarded {
    uint8_t *base = nullptr;
    size_t size = 0;
    size_t page = 0;
    explicit Guarded(size_t pages)
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size = pages * page;
        void *m = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            abort();
        }
        base = static_cast<uint8_t *>(m);
        mprotect(base + size, page, PROT_NONE);
    }
    ~Guarded() { munmap(base, size + page); }
    uint8_t *end() const { return base + size; }
};

TEST(TextKernels, EveryKernelIsThereOrReported)
{
    std::vector<Kernel> all = kernels();
    ASSERT_FALSE(all.empty());
    EXPECT_STREQ(all.back().name, "word");
    // The one Jov_strlen and Jov_memchr run here is among them.
    std::string chosen = JovSimd_scanPath();
    bool found = false;
    for (const Kernel &k : all) {
        found = found || chosen == k.name || (chosen == "avx2" && strcmp(k.name, "avx2-bmi2") == 0);
    }
    EXPECT_TRUE(found) << chosen;
}

// Every length to 1100, ending 0 to 63 bytes before the inaccessible page,
// so each length meets every alignment (and the loops over 256-byte rounds
// end at every place before the page): the terminator at the end, the byte
// absent, and ranges that run on past the page with the terminator inside.
TEST(TextKernels, NearTheGuardPage)
{
    Guarded guard(2);
    for (const Kernel &k : kernels()) {
        SCOPED_TRACE(k.name);
        memset(guard.base, 'x', guard.size);
        for (size_t gap = 0; gap < 64; gap++) {
            for (size_t length = 0; length <= 1100; length++) {
                uint8_t *text = guard.end() - gap - length - 1;
                text[length] = 0;
                ASSERT_EQ(k.strlenProc(reinterpret_cast<const char *>(text)), length) << gap << " " << length;
                ASSERT_EQ(k.memchrProc(text, 0, length + 1), text + length) << gap << " " << length;
                ASSERT_EQ(k.memchrProc(text, 0, length), nullptr) << gap << " " << length;
                ASSERT_EQ(k.memchrProc(text, 'y', length + gap + 1), nullptr) << gap << " " << length;
                for (size_t extra : {1, 63, 200, 5000}) {
                    ASSERT_EQ(k.memchrProc(text, 0, length + gap + 1 + extra), text + length)
                        << gap << " " << length << " " << extra;
                }
                text[length] = 'x';
            }
        }
        // A range that starts at the last bytes of a page and runs into the
        // next, and one that starts where the page ends with no bytes.
        for (size_t before = 1; before <= 130; before++) {
            uint8_t *p = guard.base + guard.page - before;
            for (size_t length : {before, before + 1, before + 64, before + 300}) {
                p[length - 1] = 'b';
                ASSERT_EQ(k.memchrProc(p, 'b', length), p + length - 1) << before << " " << length;
                p[length - 1] = 0;
                ASSERT_EQ(k.strlenProc(reinterpret_cast<const char *>(p)), length - 1) << before << " " << length;
                p[length - 1] = 'x';
            }
        }
        ASSERT_EQ(k.memchrProc(guard.end(), 'x', 0), nullptr);
    }
}

// The first match at every place of the first 1100 bytes, from every start
// alignment to a 64-byte vector and a few to a 256-byte group, with a second
// match after it: ranges that end at the match, after it and before it.
TEST(TextKernels, FirstMatchAtEveryPlace)
{
    std::vector<uint8_t> block(1200 + 512, 'x');
    uint8_t *base = block.data() + (256 - reinterpret_cast<uintptr_t>(block.data()) % 256) % 256;
    std::vector<size_t> starts;
    for (size_t start = 0; start < 64; start++) {
        starts.push_back(start);
    }
    for (size_t start : {64, 100, 128, 150, 191, 200, 255}) {
        starts.push_back(start);
    }
    for (const Kernel &k : kernels()) {
        SCOPED_TRACE(k.name);
        for (size_t start : starts) {
            uint8_t *p = base + start;
            for (size_t hit = 0; hit < 1100; hit++) {
                p[hit] = 'y';
                p[hit + 1 + hit % 7] = 'y';
                ASSERT_EQ(k.memchrProc(p, 'y', hit + 1), p + hit) << start << " " << hit;
                ASSERT_EQ(k.memchrProc(p, 'y', hit + 40), p + hit) << start << " " << hit;
                ASSERT_EQ(k.memchrProc(p, 'y', hit), nullptr) << start << " " << hit;
                p[hit] = 0;
                ASSERT_EQ(k.strlenProc(reinterpret_cast<const char *>(p)), hit) << start << " " << hit;
                p[hit] = 'x';
                p[hit + 1 + hit % 7] = 'x';
            }
        }
    }
}

// A later terminator (or match) in the same vector, pair, group or round as
// the first one, at each distance that puts it in another of those: the
// first one is the answer, at every place of the first 1100 bytes (where the
// kernels go from single vectors to groups and rounds) from every start
// alignment to a 32-byte vector.
TEST(TextKernels, ALaterOneDoesNotCount)
{
    std::vector<uint8_t> block(1200 + 512, 'x');
    uint8_t *base = block.data() + (256 - reinterpret_cast<uintptr_t>(block.data()) % 256) % 256;
    const size_t distances[] = {1, 31, 32, 33, 63, 64, 65, 96, 127, 128, 129, 192, 255};
    for (const Kernel &k : kernels()) {
        SCOPED_TRACE(k.name);
        for (size_t start = 0; start < 32; start++) {
            uint8_t *p = base + start;
            for (size_t hit = 0; hit < 1100; hit++) {
                for (size_t distance : distances) {
                    p[hit] = 0;
                    p[hit + distance] = 0;
                    ASSERT_EQ(k.strlenProc(reinterpret_cast<const char *>(p)), hit)
                        << start << " " << hit << " " << distance;
                    ASSERT_EQ(k.memchrProc(p, 0, hit + distance + 1), p + hit) << start << " " << hit << " " << distance;
                    p[hit] = 'x';
                    p[hit + distance] = 'x';
                }
            }
        }
    }
}

// Where the AVX-512 strlen changes its loads (after 32 KiB and at 288 KiB),
// run through every kernel: the terminator and a match at every place of a
// window around each.
TEST(TextKernels, AroundTheSwitchesOfTheLoads)
{
    std::vector<uint8_t> block(294912 + 4096, 'x');
    uint8_t *base = block.data() + (256 - reinterpret_cast<uintptr_t>(block.data()) % 256) % 256;
    for (const Kernel &k : kernels()) {
        SCOPED_TRACE(k.name);
        for (size_t start : {0, 1, 63, 200}) {
            uint8_t *p = base + start;
            for (size_t hit = 32768 - 600; hit < 32768 + 900; hit++) {
                p[hit] = 'y';
                ASSERT_EQ(k.memchrProc(p, 'y', hit + 1), p + hit) << start << " " << hit;
                ASSERT_EQ(k.memchrProc(p, 'y', hit), nullptr) << start << " " << hit;
                p[hit] = 0;
                ASSERT_EQ(k.strlenProc(reinterpret_cast<const char *>(p)), hit) << start << " " << hit;
                p[hit] = 'x';
            }
        }
        for (size_t start : {0, 200}) {
            char *p = reinterpret_cast<char *>(base) + start;
            for (size_t hit = 294912 - 100; hit < 294912 + 700; hit += 1 + hit % 3) {
                p[hit] = 0;
                ASSERT_EQ(k.strlenProc(p), hit) << start << " " << hit;
                p[hit] = 'x';
            }
        }
    }
}

TEST(TextKernels, LongRunsAgreeWithTheCLibrary)
{
    std::vector<uint8_t> block((1 << 20) + 64, 'x');
    for (const Kernel &k : kernels()) {
        SCOPED_TRACE(k.name);
        std::mt19937 rng(77);
        for (int round = 0; round < 60; round++) {
            size_t start = rng() % 64;
            size_t length = rng() % (block.size() - start - 1);
            uint8_t *p = block.data() + start;
            size_t hit = rng() % (length + 1);
            p[hit] = 0;
            ASSERT_EQ(k.strlenProc(reinterpret_cast<const char *>(p)), strlen(reinterpret_cast<const char *>(p)));
            p[hit] = 'y';
            ASSERT_EQ(k.memchrProc(p, 'y', length), memchr(p, 'y', length));
            ASSERT_EQ(k.memchrProc(p, 'z', length), nullptr);
            p[hit] = 'x';
        }
        block[100] = 'q';
        EXPECT_EQ(k.memchrProc(block.data(), 'q', SIZE_MAX), block.data() + 100);
        block[100] = 'x';
    }
}

} // namespace
