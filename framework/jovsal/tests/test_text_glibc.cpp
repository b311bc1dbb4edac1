// The memory and string functions against the C library on random buffers at
// every alignment 0-63 and every length 0-300. Each buffer is its own heap
// block ending right after the text's NUL, so the word scanners' reads inside
// the last aligned word go past the block: a ctest check runs this program
// under valgrind to show those reads stay inside the word.
#include "jovsal.h"
#include "scan.h"

#include <gtest/gtest.h>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

namespace {

constexpr size_t kMaxAlign = 64;
constexpr size_t kMaxLength = 300;

int sign(int v)
{
    return (v > 0) - (v < 0);
}

/* A text of `length` bytes (no NUL inside when `text`) at offset `align` from
 * a 64-byte boundary, in a block that ends after the NUL. */
struct Buffer {
    uint8_t *block = nullptr;
    uint8_t *p = nullptr;
    Buffer(size_t align, size_t length, std::mt19937 &rng, bool text)
    {
        void *raw = nullptr;
        if (posix_memalign(&raw, kMaxAlign, align + length + 1) != 0) {
            abort();
        }
        block = static_cast<uint8_t *>(raw);
        p = block + align;
        // A small alphabet so searches hit at every distance.
        for (size_t i = 0; i < length; i++) {
            p[i] = static_cast<uint8_t>(text ? 1 + rng() % 12 : rng() % 12);
            if (rng() % 16 == 0) {
                p[i] = static_cast<uint8_t>(0x80 + rng() % 128);
            }
        }
        p[length] = 0;
    }
    ~Buffer() { free(block); }
    char *s() const { return reinterpret_cast<char *>(p); }
};

template <typename F>
void forEveryShape(F check)
{
    std::mt19937 rng(12345);
    for (size_t align = 0; align < kMaxAlign; align++) {
        for (size_t length = 0; length <= kMaxLength; length++) {
            check(align, length, rng);
        }
    }
}

TEST(TextGlibc, MemchrAndMemrchr)
{
    forEveryShape([](size_t align, size_t length, std::mt19937 &rng) {
        Buffer b(align, length, rng, false);
        int c = static_cast<int>(rng() % 14);  // 12 and 13 never occur
        ASSERT_EQ(Jov_memchr(b.p, c, length), memchr(b.p, c, length)) << align << " " << length;
        ASSERT_EQ(Jov_memrchr(b.p, c, length), memrchr(b.p, c, length)) << align << " " << length;
        int d = static_cast<int>(rng() % 14);
        const void *first = memchr(b.p, c, length);
        const void *second = memchr(b.p, d, length);
        const void *want = first == nullptr ? second : second == nullptr ? first : std::min(first, second);
        ASSERT_EQ(Jov_memchr2(b.p, c, d, length), want) << align << " " << length;
    });
}

TEST(TextGlibc, StrchrStrrchrStrlen)
{
    forEveryShape([](size_t align, size_t length, std::mt19937 &rng) {
        Buffer b(align, length, rng, true);
        int c = static_cast<int>(rng() % 14);
        if (rng() % 8 == 0) {
            c = 0;
        }
        ASSERT_EQ(Jov_strlen(b.s()), strlen(b.s()));
        ASSERT_EQ(Jov_strchr(b.s(), c), strchr(b.s(), c)) << align << " " << length << " " << c;
        ASSERT_EQ(Jov_strchrnul(b.s(), c), strchrnul(b.s(), c)) << align << " " << length;
        ASSERT_EQ(Jov_strrchr(b.s(), c), strrchr(b.s(), c)) << align << " " << length;
        ASSERT_EQ(Jov_rawmemchr(b.p, 0), rawmemchr(b.p, 0));
        size_t n = rng() % (kMaxLength + 20);
        ASSERT_EQ(Jov_strnlen(b.s(), n), strnlen(b.s(), n)) << align << " " << length << " " << n;
    });
}

TEST(TextGlibc, StrspnStrcspn)
{
    forEveryShape([](size_t align, size_t length, std::mt19937 &rng) {
        Buffer b(align, length, rng, true);
        char set[8];
        size_t setLength = 1 + rng() % 6;  // never empty: an empty set answers 0 here
        for (size_t i = 0; i < setLength; i++) {
            set[i] = static_cast<char>(1 + rng() % 12);
        }
        set[setLength] = '\0';
        ASSERT_EQ(Jov_strspn(b.s(), set), strspn(b.s(), set)) << align << " " << length;
        ASSERT_EQ(Jov_strcspn(b.s(), set), strcspn(b.s(), set)) << align << " " << length;
    });
}

TEST(TextGlibc, MemcmpAndMatch)
{
    forEveryShape([](size_t align, size_t length, std::mt19937 &rng) {
        Buffer a(align, length, rng, false);
        Buffer b((align * 7) % kMaxAlign, length, rng, false);
        memcpy(b.p, a.p, length);
        if (length > 0 && rng() % 4 != 0) {
            b.p[rng() % length] = static_cast<uint8_t>(rng());
        }
        ASSERT_EQ(Jov_memcmp(a.p, b.p, length), sign(memcmp(a.p, b.p, length)));
        ASSERT_EQ(Jov_memcmp_generic(a.p, b.p, length), sign(memcmp(a.p, b.p, length)));
        ASSERT_EQ(Jov_memeq(a.p, b.p, length), memcmp(a.p, b.p, length) == 0);
        size_t match = 0;
        while (match < length && a.p[match] == b.p[match]) {
            match++;
        }
        ASSERT_EQ(Jov_memmatch(a.p, b.p, length), match);
        ASSERT_EQ(Jov_memmatch_generic(a.p, b.p, length), match);
        ASSERT_EQ(sign(Jov_strcmp(a.s(), b.s())), sign(strcmp(a.s(), b.s())));
        size_t n = rng() % (length + 2);
        ASSERT_EQ(sign(Jov_strncmp(a.s(), b.s(), n)), sign(strncmp(a.s(), b.s(), n)));
        ASSERT_EQ(sign(Jov_strcasecmp(a.s(), b.s())), sign(strcasecmp(a.s(), b.s())));
    });
}

TEST(TextGlibc, StrncpyAndStpncpy)
{
    forEveryShape([](size_t align, size_t length, std::mt19937 &rng) {
        Buffer src(align, length, rng, true);
        size_t n = rng() % (length + 8);
        std::vector<char> ours(n + 1, 'x'), theirs(n + 1, 'x');
        // strncpy: the same text and return; we store one NUL where the C
        // library fills the rest of n with NULs.
        ASSERT_EQ(Jov_strncpy(ours.data(), src.s(), n), ours.data());
        strncpy(theirs.data(), src.s(), n);
        size_t copied = std::min(n, length);
        ASSERT_EQ(memcmp(ours.data(), theirs.data(), copied), 0);
        if (copied < n) {
            ASSERT_EQ(ours[copied], '\0');
            for (size_t i = copied + 1; i < n; i++) {
                ASSERT_EQ(ours[i], 'x');
            }
        }
        ASSERT_EQ(ours[n], 'x');
        std::fill(ours.begin(), ours.end(), 'x');
        std::fill(theirs.begin(), theirs.end(), 'x');
        char *end = Jov_stpncpy(ours.data(), src.s(), n);
        char *want = stpncpy(theirs.data(), src.s(), n);
        ASSERT_EQ(end - ours.data(), want - theirs.data());
        ASSERT_EQ(memcmp(ours.data(), theirs.data(), n + 1), 0);
    });
}

TEST(TextGlibc, HeapCopiesReadByWords)
{
    forEveryShape([](size_t align, size_t length, std::mt19937 &rng) {
        if (align != 0) {
            return;
        }
        Buffer b(0, length, rng, true);
        char *copy = JovMem_strdup(b.s());
        ASSERT_NE(copy, nullptr);
        ASSERT_STREQ(copy, b.s());
        size_t padded = (length + 8) & ~static_cast<size_t>(7);
        for (size_t i = length; i < padded; i++) {
            ASSERT_EQ(copy[i], 0);
        }
        ASSERT_EQ(Jov_strlen(copy), length);
        JovMem_free(copy);
        size_t n = rng() % (length + 4);
        char *part = JovMem_strndup(b.s(), n);
        ASSERT_EQ(Jov_strlen(part), std::min(n, length));
        ASSERT_EQ(strncmp(part, b.s(), n), 0);
        JovMem_free(part);
    });
}

} // namespace
