// Jov_strlen and Jov_memchr against the C library on texts that end right
// before an inaccessible page, at every alignment and length up to 300, and
// on long runs (up to 1 MiB). The vector kernels read whole aligned vectors:
// a read past the page would fault here. check_text_paths.sh runs this
// program again with AVX-512, AVX2 and SSE2 hidden, so every kernel is
// covered.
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

/* Two pages, the second one inaccessible. */
struct GuardedPage {
    uint8_t *base = nullptr;
    size_t page = 0;
    GuardedPage()
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *m = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) {
            abort();
        }
        base = static_cast<uint8_t *>(m);
        mprotect(base + page, page, PROT_NONE);
    }
    ~GuardedPage() { munmap(base, 2 * page); }
    uint8_t *end() const { return base + page; }
};

TEST(TextPageEnd, StrlenAndMemchrStopBeforeTheGuardPage)
{
    SCOPED_TRACE(JovSimd_scanPath());
    GuardedPage guard;
    std::mt19937 rng(31);
    for (size_t length = 0; length <= 300; length++) {
        // The text and its NUL fill the last length + 1 bytes of the page.
        uint8_t *text = guard.end() - length - 1;
        for (size_t i = 0; i < length; i++) {
            text[i] = static_cast<uint8_t>(1 + rng() % 12);
        }
        text[length] = 0;
        ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(text)), length);
        // memchr over exactly the bytes up to the page's end, for present,
        // absent and terminator needles.
        for (int c : {1, 5, 12, 0, 200}) {
            ASSERT_EQ(Jov_memchr(text, c, length + 1), memchr(text, c, length + 1)) << length << " " << c;
            ASSERT_EQ(Jov_memchr(text, c, length), memchr(text, c, length)) << length << " " << c;
        }
        // A range that runs on past the page with the terminator inside it,
        // as strnlen asks: the search stops there and reads nothing beyond.
        for (size_t extra : {1, 31, 64, 129, 5000}) {
            ASSERT_EQ(Jov_memchr(text, 0, length + 1 + extra), text + length) << length << " " << extra;
            ASSERT_EQ(Jov_strnlen(reinterpret_cast<const char *>(text), length + 1 + extra), length);
        }
    }
    // Length 0 reads nothing, even at the start of the inaccessible page.
    ASSERT_EQ(Jov_memchr(guard.end(), 'a', 0), nullptr);
    ASSERT_EQ(Jov_memchrSimd(guard.end(), 'a', 0), nullptr);
    // Starting at every offset of the last 256 bytes, bounded by the page.
    for (size_t offset = 1; offset <= 256; offset++) {
        uint8_t *p = guard.end() - offset;
        memset(p, 'a', offset);
        ASSERT_EQ(Jov_memchr(p, 'b', offset), nullptr);
        p[offset - 1] = 'b';
        ASSERT_EQ(Jov_memchr(p, 'b', offset), p + offset - 1);
        p[offset - 1] = 0;
        ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(p)), offset - 1);
    }
}

// Ranges and texts that start near a page's end and run on into the next
// (readable) page: the first vector then covers only the rest of the page and
// the search must go on past it. The page after those two is a guard.
TEST(TextPageEnd, SearchesThatCrossIntoTheNextPage)
{
    SCOPED_TRACE(JovSimd_scanPath());
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *m = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    uint8_t *base = static_cast<uint8_t *>(m);
    mprotect(base + 2 * page, page, PROT_NONE);
    uint8_t *boundary = base + page;
    uint8_t *window = boundary - 256;  // every byte a search below reads or writes
    for (size_t before = 1; before <= 130; before++) {
        uint8_t *p = boundary - before;
        for (size_t length = 1; length <= before + 200; length++) {
            memset(window, 'a', 1024);
            ASSERT_EQ(Jov_memchr(p, 'b', length), nullptr) << before << " " << length;
            // The match at the last place, and at the first byte of the next
            // page when the range reaches it.
            p[length - 1] = 'b';
            ASSERT_EQ(Jov_memchr(p, 'b', length), p + length - 1) << before << " " << length;
            if (length > before) {
                boundary[0] = 'b';
                ASSERT_EQ(Jov_memchr(p, 'b', length), boundary) << before << " " << length;
            }
            // A match just past the range is not one.
            memset(window, 'a', 1024);
            p[length] = 'b';
            ASSERT_EQ(Jov_memchr(p, 'b', length), nullptr) << before << " " << length;
            p[length] = 0;
            ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(p)), length) << before << " " << length;
        }
    }
    munmap(base, 3 * page);
    // A null start gives null whatever the length.
    for (size_t length : {1, 31, 32, 33, 64, 65, 200}) {
        EXPECT_EQ(Jov_memchr(nullptr, 'a', length), nullptr) << length;
    }
}

// A single match at the range's last byte and one just past it, for every
// length to 700 and several starts: each kernel's switch points (the first
// vector, the single vectors, the groups, the vector cut to the end) on both
// sides.
TEST(TextPageEnd, MatchAtTheLastByteAndJustPastIt)
{
    SCOPED_TRACE(JovSimd_scanPath());
    std::vector<uint8_t> block(800, 'x');
    for (size_t start : {0, 1, 15, 16, 31, 33, 63, 97}) {
        for (size_t length = 1; length <= 700; length++) {
            uint8_t *p = block.data() + start;
            p[length - 1] = 'y';
            ASSERT_EQ(Jov_memchr(p, 'y', length), p + length - 1) << start << " " << length;
            p[length - 1] = 'x';
            p[length] = 'y';
            ASSERT_EQ(Jov_memchr(p, 'y', length), nullptr) << start << " " << length;
            p[length] = 'x';
        }
    }
}

// Every start alignment against every length up to 300, the text ending
// 0 to 63 bytes before the inaccessible page (so each length meets all 64
// alignments), with the searched byte at the end or absent.
TEST(TextPageEnd, EveryAlignmentNearTheGuardPage)
{
    SCOPED_TRACE(JovSimd_scanPath());
    GuardedPage guard;
    memset(guard.base, 'x', guard.page);
    for (size_t gap = 0; gap < 64; gap++) {
        for (size_t length = 0; length <= 300; length++) {
            uint8_t *text = guard.end() - gap - length - 1;
            text[length] = 0;
            ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(text)), length) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 0, length + 1), text + length) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 0, length), nullptr) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 'y', length + gap + 1), nullptr) << gap << " " << length;
            text[length] = 'x';
        }
    }
}

// The first match at every place of the first 1100 bytes from every start
// in a 256-byte span: the head, the vectors one by one, each vector of the
// groups and the tail, for ranges that end at the match, after it and far
// past it.
TEST(TextPageEnd, FirstMatchAtEveryPlace)
{
    SCOPED_TRACE(JovSimd_scanPath());
    std::vector<uint8_t> block(1600 + 256, 'x');
    uint8_t *base = block.data() + (256 - reinterpret_cast<uintptr_t>(block.data()) % 256) % 256;
    for (size_t start = 0; start < 256; start += 3) {
        uint8_t *p = base + start;
        for (size_t hit = 0; hit < 1100; hit++) {
            p[hit] = 'y';
            p[hit + 1 + hit % 7] = 'y';
            ASSERT_EQ(Jov_memchr(p, 'y', hit + 1), p + hit) << start << " " << hit;
            ASSERT_EQ(Jov_memchr(p, 'y', hit + 40), p + hit) << start << " " << hit;
            ASSERT_EQ(Jov_memchr(p, 'y', hit), nullptr) << start << " " << hit;
            p[hit] = 0;
            ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(p)), hit) << start << " " << hit;
            p[hit] = 'x';
            p[hit + 1 + hit % 7] = 'x';
        }
    }
}

// Past its first 32 KiB the AVX-512 strlen reads its groups as 32-byte
// halves, and from 288 KiB on as 64-byte vectors again: the terminator (and
// a match for memchr) at every place of a window around each switch, from
// several starts, with ranges that end at the match, after it and before
// it; and texts of that size that end right before an inaccessible page at
// every alignment.
TEST(TextPageEnd, MatchAroundTheSwitchesOfTheLoads)
{
    SCOPED_TRACE(JovSimd_scanPath());
    std::vector<uint8_t> block(40000 + 512, 'x');
    uint8_t *base = block.data() + (256 - reinterpret_cast<uintptr_t>(block.data()) % 256) % 256;
    for (size_t start : {0, 1, 63, 64, 200, 255}) {
        uint8_t *p = base + start;
        for (size_t hit = 32768 - 1300; hit < 32768 + 1500; hit++) {
            p[hit] = 'y';
            ASSERT_EQ(Jov_memchr(p, 'y', hit + 1), p + hit) << start << " " << hit;
            ASSERT_EQ(Jov_memchr(p, 'y', hit + 300), p + hit) << start << " " << hit;
            ASSERT_EQ(Jov_memchr(p, 'y', hit), nullptr) << start << " " << hit;
            p[hit] = 0;
            ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(p)), hit) << start << " " << hit;
            p[hit] = 'x';
        }
    }
    std::vector<uint8_t> large(294912 + 2048, 'x');
    for (size_t start : {0, 200}) {
        char *p = reinterpret_cast<char *>(large.data()) + start;
        for (size_t hit = 294912 - 100; hit < 294912 + 900; hit++) {
            p[hit] = 0;
            ASSERT_EQ(Jov_strlen(p), hit) << start << " " << hit;
            p[hit] = 'x';
        }
    }
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t span = (40000 / page + 2) * page;
    void *m = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    uint8_t *area = static_cast<uint8_t *>(m);
    mprotect(area + span, page, PROT_NONE);
    memset(area, 'x', span);
    uint8_t *end = area + span;
    for (size_t length : {33000, 33025, 33279, 39999}) {
        for (size_t gap = 0; gap < 64; gap++) {
            uint8_t *text = end - gap - length - 1;
            text[length] = 0;
            ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(text)), length) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 0, length + 1), text + length) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 0, length + gap + 5000), text + length) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 0, length), nullptr) << gap << " " << length;
            ASSERT_EQ(Jov_memchr(text, 'y', length + gap + 1), nullptr) << gap << " " << length;
            text[length] = 'x';
        }
    }
    munmap(m, span + page);
}

TEST(TextPageEnd, LongRunsAgreeWithTheCLibrary)
{
    SCOPED_TRACE(JovSimd_scanPath());
    std::vector<uint8_t> block((1 << 20) + 64, 'x');
    std::mt19937 rng(5);
    for (int round = 0; round < 200; round++) {
        size_t start = rng() % 64;
        size_t length = rng() % (block.size() - start - 1);
        uint8_t *p = block.data() + start;
        size_t hit = rng() % (length + 1);
        std::fill(block.begin(), block.end(), 'x');
        p[hit] = 0;
        ASSERT_EQ(Jov_strlen(reinterpret_cast<const char *>(p)), strlen(reinterpret_cast<const char *>(p)));
        p[hit] = 'y';
        ASSERT_EQ(Jov_memchr(p, 'y', length), memchr(p, 'y', length));
        ASSERT_EQ(Jov_memchr(p, 'z', length), nullptr);
    }
    EXPECT_EQ(Jov_memchr(nullptr, 'a', 10), nullptr);
    EXPECT_EQ(Jov_memchr(block.data(), 'x', 0), nullptr);
    EXPECT_EQ(Jov_strlen(nullptr), 0u);
    // A huge length with a hit: the end is cut at the end of the address space.
    block[100] = 'q';
    EXPECT_EQ(Jov_memchr(block.data(), 'q', SIZE_MAX), block.data() + 100);
}

} // namespace
