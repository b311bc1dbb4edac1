// Byte searches: the word, SSE2 and AVX2 paths against glibc memchr over
// every length to 1024 and every alignment to 63, the argument rules, the
// path choice by length, and searches that end just before an unmapped page.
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

using Search = void *(*)(const void *, int, int, size_t);

struct NamedSearch {
    const char *name;
    Search search;
    bool usable;
};

std::vector<NamedSearch> paths()
{
    const char probe[64] = {1};
    return {
        {"word", Jov_memchr2, true},
        {"sse2", Jov_memchr2SSE2, Jov_memchr2SSE2(probe, 1, 1, 64) != nullptr},
        {"avx2", Jov_memchr2AVX2, Jov_memchr2AVX2(probe, 1, 1, 64) != nullptr},
        {"simd", Jov_memchr2Simd, true},
    };
}

const void *reference(const unsigned char *p, int c, int d, size_t length)
{
    const void *a = memchr(p, c, length);
    const void *b = memchr(p, d, length);
    if (a == nullptr) {
        return b;
    }
    return (b != nullptr && b < a) ? b : a;
}

} // namespace

TEST(Search, AllPathsAgreeWithMemchr)
{
    std::vector<NamedSearch> all = paths();
    for (const auto &path : all) {
        if (!path.usable) {
            printf("path %s not usable here\n", path.name);
        }
    }
    std::mt19937 rng(1166);
    // 64 bytes of slack on both sides, filled with the needle values, so a
    // search that strays outside its range finds them and fails.
    std::vector<unsigned char> storage(1024 + 64 * 3);
    unsigned char *base = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64 + 64;
    const int c = 'x', d = '\n';
    size_t failures = 0;
    for (size_t length = 0; length <= 1024; length++) {
        for (size_t align = 0; align < 64; align++) {
            unsigned char *p = base + align;
            memset(base - 64, c, 1024 + 64 * 2);
            for (size_t i = 0; i < length; i++) {
                unsigned char byte;
                do {
                    byte = (unsigned char)rng();
                } while (byte == c || byte == d);
                p[i] = byte;
            }
            // Three cases: no hit, one value, and both values with d first or not.
            for (int kind = 0; kind < 3; kind++) {
                if (kind >= 1 && length > 0) {
                    p[rng() % length] = (unsigned char)c;
                }
                if (kind == 2 && length > 0) {
                    p[rng() % length] = (unsigned char)d;
                }
                const void *want2 = reference(p, c, d, length);
                const void *want1 = memchr(p, c, length);
                for (const auto &path : all) {
                    if (!path.usable) {
                        continue;
                    }
                    const void *got2 = path.search(p, c, d, length);
                    const void *got1 = path.search(p, c, c, length);
                    if ((got2 != want2 || got1 != want1) && failures++ < 10) {
                        ADD_FAILURE() << path.name << " length " << length << " align " << align
                                      << " kind " << kind;
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

// The one-value searches (Jov_memchrSimd, Jov_rawmemchrSimd) against memchr
// and the word search: every length to 300 at every alignment to 63 with the
// byte at every place and absent, the range ending at a page's end before an
// unmapped page, and a second match after the first. check_vector_search.sh
// runs this program again with AVX-512, AVX2 and SSE2 hidden, so each kernel
// the processor could be given is compared.
TEST(Search, OneValueSearchesAgreeAtEveryPlace)
{
    SCOPED_TRACE(JovSimd_scanPath());
    long page = sysconf(_SC_PAGESIZE);
    auto *area = static_cast<unsigned char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    unsigned char *end = area + page;
    size_t failures = 0;
    for (size_t length = 0; length <= 300; length++) {
        for (size_t gap : {size_t(0), size_t(40)}) {
            for (size_t align = 0; align < 64; align++) {
                // The range ends gap bytes before the unmapped page (gap + align
                // before the end for the other alignments).
                unsigned char *p = end - gap - align - length;
                memset(area + page - 512, 'a', 512);
                for (size_t hit = 0; hit <= length; hit++) {
                    if (hit < length) {
                        p[hit] = 'z';
                        if (hit + 3 < length) {
                            p[hit + 3] = 'z';
                        }
                    }
                    const void *want = memchr(p, 'z', length);
                    const void *got = Jov_memchrSimd(p, 'z', length);
                    const void *word = Jov_memchr2(p, 'z', 'z', length);
                    if ((got != want || word != want) && failures++ < 10) {
                        ADD_FAILURE() << "length " << length << " gap " << gap << " align " << align << " hit "
                                      << hit;
                    }
                    if (hit < length && Jov_rawmemchrSimd(p, 'z') != p + hit && failures++ < 10) {
                        ADD_FAILURE() << "raw: length " << length << " gap " << gap << " align " << align
                                      << " hit " << hit;
                    }
                    if (hit < length) {
                        p[hit] = 'a';
                        if (hit + 3 < length) {
                            p[hit + 3] = 'a';
                        }
                    }
                }
                // Without a match the search runs to the range's end and
                // stops there; without a length, at the last byte of the page.
                end[-1] = 'z';
                if (p < end && Jov_rawmemchrSimd(p, 'z') != end - 1 && failures++ < 10) {
                    ADD_FAILURE() << "raw at the page end: length " << length << " align " << align;
                }
                end[-1] = 'a';
            }
        }
    }
    // From the first byte of a page (the short-range head sends these on).
    memset(area, 'a', 128);
    for (size_t length = 1; length <= 70; length++) {
        for (size_t hit = 0; hit < length; hit++) {
            area[hit] = 'z';
            if (Jov_memchrSimd(area, 'z', length) != area + hit && failures++ < 10) {
                ADD_FAILURE() << "page start: length " << length << " hit " << hit;
            }
            area[hit] = 'a';
        }
        if (Jov_memchrSimd(area, 'z', length) != nullptr && failures++ < 10) {
            ADD_FAILURE() << "page start: length " << length;
        }
    }
    EXPECT_EQ(Jov_memchrSimd(nullptr, 'z', 64), nullptr);
    EXPECT_EQ(failures, 0u);
    munmap(area, 2 * page);
}

TEST(Search, PathByLength)
{
    // The word routine below 16 bytes, SSE2 from 16, AVX2 from 32 (when usable).
    bool sse2 = JovSys_hasSSE2(), avx2 = JovSys_hasAVX2();
    EXPECT_STREQ(JovSimd_searchPath(15), "word");
    EXPECT_STREQ(JovSimd_searchPath(16), sse2 ? "sse2" : "word");
    EXPECT_STREQ(JovSimd_searchPath(31), sse2 ? "sse2" : "word");
    EXPECT_STREQ(JovSimd_searchPath(32), avx2 ? "avx2" : sse2 ? "sse2" : "word");
    alignas(64) char text[64];
    memset(text, 'a', sizeof text);
    for (size_t length : {15, 16, 32}) {
        text[length - 1] = 'z';
        EXPECT_EQ(Jov_memchrSimd(text, 'z', length), text + length - 1);
        text[length - 1] = 'a';
        EXPECT_EQ(Jov_memchrSimd(text, 'z', length), nullptr);
    }
}

TEST(Search, ArgumentRules)
{
    const char crlf[] = {'a', 'b', '\r', '\n'};
    EXPECT_EQ(Jov_memchr2Checked(crlf, 0x0D, 0x0A, 4), crlf + 2);
    EXPECT_EQ(Jov_memchr2Checked(crlf, 300, 0x0A, 4), crlf + 3); // 300 is left out
    EXPECT_EQ(Jov_memchr2Checked(crlf, 0x0A, -1, 4), crlf + 3);
    EXPECT_EQ(Jov_memchr2Checked(crlf, 300, 256, 4), nullptr);
    EXPECT_EQ(Jov_memchr2Checked(nullptr, 'a', 'b', 4), nullptr);
    EXPECT_EQ(Jov_memchr2Checked(crlf, 'a', 'b', 0), nullptr);
    EXPECT_EQ(Jov_memchrSimd(crlf, 256 + 'a', 4), nullptr);
    EXPECT_EQ(Jov_memchrSimd(nullptr, 'a', 4), nullptr);
    EXPECT_EQ(Jov_memchrSimd(crlf, 'a', 0), nullptr);
    EXPECT_EQ(Jov_memchr2SSE2(nullptr, 'a', 'a', 4), nullptr);
    EXPECT_EQ(Jov_memchr2AVX2(crlf, 'a', 'a', 0), nullptr);
    EXPECT_EQ(Jov_memchr2Neon(crlf, 'a', 'a', 4), nullptr);

    const char text[] = "one line\nand the next one\nend";
    EXPECT_EQ(Jov_memrchrChecked(text, 'n', sizeof text - 1), text + sizeof text - 3);
    EXPECT_EQ(Jov_memrchrChecked(text, 'n' + 256, sizeof text - 1), nullptr);
    EXPECT_EQ(Jov_memrchrChecked(text, 'n', 0), nullptr);
    EXPECT_EQ(Jov_rawmemchrSimd(text, '\n'), text + 8);
    EXPECT_EQ(Jov_rawmemchrSimd(text, 0), text + sizeof text - 1);
    EXPECT_EQ(Jov_rawmemchrSimd(text, 1000), nullptr);
    EXPECT_EQ(Jov_rawmemchr2Checked(text, 'x', '\n'), text + 8);
    EXPECT_EQ(Jov_rawmemchr2Checked(text, 999, 'd'), text + 11);
    EXPECT_EQ(Jov_rawmemchr2Checked(text, 999, 998), nullptr);
}

TEST(Search, NoSearchReadsPastTheMatchBlock)
{
    // A text that ends exactly at the last byte before an unmapped page:
    // searches without a length and with one stop there without a fault.
    long page = sysconf(_SC_PAGESIZE);
    auto *area = static_cast<unsigned char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
    memset(area, 'a', page);
    area[page - 1] = '\0';
    for (long offset : {0L, 1L, 17L, 33L, page - 200, page - 33, page - 16, page - 1}) {
        EXPECT_EQ(Jov_rawmemchrSimd(area + offset, 0), area + page - 1) << offset;
        EXPECT_EQ(Jov_rawmemchr2Checked(area + offset, 0, 'z'), area + page - 1) << offset;
        EXPECT_EQ(Jov_memchrSimd(area + offset, 0, page - offset), area + page - 1) << offset;
        EXPECT_EQ(Jov_memchr2Simd(area + offset, 'y', 'z', page - offset), nullptr) << offset;
    }
    // A match a little before the page's end: the blocks a search reads
    // together after it must not reach into the next page either.
    for (long before : {2L, 20L, 40L, 70L, 100L, 127L}) {
        unsigned char *match = area + page - before;
        *match = 'm';
        for (long offset : {0L, 1L, 17L, 31L, 33L, 95L, 100L}) {
            EXPECT_EQ(Jov_rawmemchrSimd(area + offset, 'm'), match) << before << " " << offset;
            EXPECT_EQ(Jov_rawmemchr2Checked(area + offset, 'm', 'z'), match) << before << " " << offset;
        }
        *match = 'a';
    }
    munmap(area, 2 * page);
}
