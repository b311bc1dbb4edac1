// The string layer's own rules (null handling, ASCII-only folding, the
// strncpy variant, padded heap copies), UTF-8 navigation, word motions, the
// tokenizer and the numeric helpers.
#include "jovsal.h"
#include "scan.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Calls the string, memory, UTF-8, number and scan functions on short inputs and compares the
// results with answers worked out by hand. Returned pointers are checked as offsets into the
// buffer that was passed in, so a right byte at a wrong place still fails. The tests share no
// buffers and can run in any order. The tokenizer test passes a Tokens object through the user
// pointer to collect, which stores what it is handed and can end the walk. The scan test swaps in
// a block routine that notes its offsets and never reports a match, so hits there come from the
// byte routine.
TEST(TextStrings, HeapCopiesArePaddedToEightWithZeros)
{
    struct Case {
        const char *text;
        size_t padded;
    };
    // The padded size is the length plus its NUL, rounded up to a multiple of eight: 7 + 1 stays
    // 8, while 8 + 1 = 9 becomes 16.
    const Case cases[] = {{"", 8}, {"1234567", 8}, {"12345678", 16}, {"123456789abcdef", 16}};
    for (const auto &c : cases) {
        char *copy = JovMem_strdup(c.text);
        ASSERT_NE(copy, nullptr);
        // The allocator may report more than was asked for, so this is a lower bound.
        EXPECT_GE(JovMem_msize(copy), c.padded) << c.text;
        EXPECT_STREQ(copy, c.text);
        // Starts at the terminator itself, so for "12345678" it checks bytes 8 to 15.
        for (size_t i = strlen(c.text); i < c.padded; i++) {
            EXPECT_EQ(copy[i], 0) << c.text << " byte " << i;
        }
        JovMem_free(copy);
    }
    char *part = JovMem_strndup("abcdefghij", 3);
    EXPECT_STREQ(part, "abc");
    // Three letters and a NUL round up to eight bytes, and byte 7 is the last of the padding.
    EXPECT_EQ(part[7], 0);
    JovMem_free(part);
    EXPECT_EQ(JovMem_strdup(nullptr), nullptr);
    EXPECT_EQ(JovMem_strndup(nullptr, 4), nullptr);
}

TEST(TextStrings, StrncpyStoresOneNulAndStpncpyFills)
{
    // One byte more than the limit of 8 used below, so that byte 8 shows a write past the limit.
    char buf[9];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Jov_strncpy(buf, "abc", 8), buf);
    // Both strings are built with an explicit length because a NUL sits inside them. The x bytes
    // at 4 to 7 must survive, where the C library's strncpy would clear them.
    EXPECT_EQ(std::string(buf, 8), std::string("abc\0xxxx", 8));
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(Jov_stpncpy(buf, "abc", 8), buf + 3);
    // The fill covers bytes 3 to 7 and the x at byte 8 stays; the returned pointer is that of the
    // first NUL.
    EXPECT_EQ(std::string(buf, 9), std::string("abc\0\0\0\0\0x", 9));
    memset(buf, 'x', sizeof buf);
    Jov_strncpy(buf, "abcdefgh", 4);  // no room for a NUL: none written
    EXPECT_EQ(std::string(buf, 5), "abcdx");
    // Without a NUL in range the result is the end of the range, not a terminator.
    EXPECT_EQ(Jov_stpncpy(buf, "abcdefgh", 4), buf + 4);
    EXPECT_EQ(Jov_strcpy(buf, "hi"), buf);
    EXPECT_STREQ(buf, "hi");
}

TEST(TextStrings, ComparisonsAndNulls)
{
    struct Case {
        const char *a, *b;
        int cmp, casecmp;
    };
    // The expected results are exactly -1, 0 or 1, not just a sign, since they are compared for
    // equality below.
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"ABC", "abc", -1, 0},
        {"ab", "abc", -1, -1},
        {"\xe9", "\xc9", 1, 1},  // Latin-1 letters are not folded
        {"\x80", "a", 1, 1},     // bytes compare unsigned
        {nullptr, "", -1, -1},   // null sorts first
        {"", nullptr, 1, 1},
        {nullptr, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Jov_strcmp(c.a, c.b), c.cmp);
        EXPECT_EQ(Jov_strcasecmp(c.a, c.b), c.casecmp);
        // Equality must agree with the comparison on nulls too: two nulls are equal, but null and
        // "" are not.
        EXPECT_EQ(Jov_streq(c.a, c.b), c.cmp == 0);
        EXPECT_EQ(Jov_strcaseeq(c.a, c.b), c.casecmp == 0);
    }
    EXPECT_EQ(Jov_strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(Jov_strncmp("a", "b", 0), 0);
    EXPECT_EQ(Jov_strncasecmp("ABCx", "abcy", 3), 0);
    EXPECT_TRUE(Jov_strneq("abcX", "abcY", 3));
    EXPECT_TRUE(Jov_strncaseeq("FNV1a", "fnv1A", 5));
    EXPECT_EQ(Jov_memcmp("a", "b", 0), 0);
    // memeq answers 1 for equal where memcmp answers 0; with no bytes to compare, different
    // contents count as equal.
    EXPECT_EQ(Jov_memeq("a", "b", 0), 1);
    char ten[] = "0123456789";
    char other[] = "012x456789";
    EXPECT_EQ(Jov_memmatch(ten, ten, 10), 10u);
    // The result is the length of the common prefix: bytes 0 to 2 agree and byte 3 is 'x' against
    // '3', giving 3.
    EXPECT_EQ(Jov_memmatch(ten, other, 10), 3u);
    EXPECT_EQ(Jov_memmatch(ten, "0123456789", 10), 10u);
}

TEST(TextStrings, SearchesAndSpans)
{
    const char *text = "hello";
    EXPECT_EQ(Jov_strchr(text, 0), text + 5);
    EXPECT_EQ(Jov_strrchr(text, 0), text + 5);
    EXPECT_EQ(Jov_strchr(text, 'l'), text + 2);
    EXPECT_EQ(Jov_strrchr(text, 'l'), text + 3);
    EXPECT_EQ(Jov_strchr(text, 'z'), nullptr);
    // A miss gives the terminator here, where strchr gives null.
    EXPECT_EQ(Jov_strchrnul(text, 'z'), text + 5);
    EXPECT_EQ(Jov_strrchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(Jov_strchr(nullptr, 'a'), nullptr);
    EXPECT_EQ(Jov_strcspn("abc", ""), 0u);  // an empty set answers 0 both ways
    EXPECT_EQ(Jov_strspn("abc", ""), 0u);
    EXPECT_EQ(Jov_strspn(nullptr, "a"), 0u);
    EXPECT_EQ(Jov_strcspn("abc", nullptr), 0u);
    EXPECT_EQ(Jov_strspn("aabx", "ab"), 3u);
    EXPECT_EQ(Jov_strcspn("xyza", "ab"), 3u);
    // Counts the ASCII bytes before the first byte with its high bit set, here the 0xC3 at index
    // 2.
    EXPECT_EQ(Jov_strascii("ab\xc3\xa9"), 2u);
    EXPECT_EQ(Jov_strascii(nullptr), 0u);
    EXPECT_EQ(Jov_strisascii(""), 1);
    EXPECT_EQ(Jov_strisascii("ab\xc3\xa9"), 0);
    // Null is not ASCII although the empty text is, so the two can't be swapped in this call.
    EXPECT_EQ(Jov_strisascii(nullptr), 0);
    EXPECT_EQ(Jov_strnlen(nullptr, 3), 0u);
    EXPECT_EQ(Jov_strlen_generic("abc"), 3u);
    EXPECT_EQ(Jov_strnlen_generic("abc", 2), 2u);
    EXPECT_EQ(Jov_memchr(nullptr, 'a', 4), nullptr);
    const char letters[] = "abcdefghijkl";
    EXPECT_EQ(Jov_memchr2(letters, 'k', 'd', 12), letters + 3);  // the earlier of the two
    // No length is passed, so one of the two bytes has to be present: 'z' is absent and 'l' at
    // index 11 ends the search.
    EXPECT_EQ(Jov_rawmemchr2(letters, 'z', 'l'), letters + 11);
}

TEST(TextStrings, CopiesFillsAndTheirTwins)
{
    char a[32], b[32];
    for (int i = 0; i < 32; i++) {
        a[i] = static_cast<char>('a' + i % 26);
    }
    EXPECT_EQ(Jov_mempcpy(b, a, 10), b + 10);
    EXPECT_EQ(memcmp(a, b, 10), 0);
    // The source is shifted by one so that the bytes left in b by the copy above can't pass for
    // this result.
    EXPECT_EQ(Jov_mempcpy_generic(b, a + 1, 10), b + 10);
    EXPECT_EQ(memcmp(a + 1, b, 10), 0);
    memcpy(b, a, 32);
    // From here a goes through the generic versions and b through the plain ones, starting from
    // equal contents, so comparing the arrays compares the twins. The destination lies 2 above the
    // source, where a plain forward byte copy would overwrite bytes it has yet to read.
    Jov_memmove(b + 2, b, 20);
    Jov_memmove_generic(a + 2, a, 20);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    // The overlap now runs the other way, with the destination below the source, which breaks a
    // copy made from the end backwards.
    Jov_memmove_generic(a, a + 3, 20);
    Jov_memmove(b, b + 3, 20);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    Jov_memset(a, 0x141, 5);  // the low byte
    Jov_memset_generic(b, 0x41, 5);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    EXPECT_EQ(a[4], 'A');
    // One call clears the whole of a, while b is cleared in two halves, one by each bzero version.
    Jov_bzero_explicit(a, 32);
    Jov_bzero(b, 16);
    Jov_bzero_generic(b + 16, 16);
    EXPECT_EQ(memcmp(a, b, 32), 0);
    Jov_memset_explicit(a, 'z', 3);
    EXPECT_EQ(a[2], 'z');
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(Jov_memcpy_generic(b, "xyz", 3), b);
    EXPECT_EQ(Jov_memcmp_generic(b, "xyz", 3), 0);
    EXPECT_EQ(Jov_memeq_generic(b, "xya", 3), 0);
}

TEST(TextUTF8, NextPreviousLength)
{
    const char euro[] = "\xe2\x82\xac";
    // The second argument is a budget in bytes, and -1 sets none.
    EXPECT_EQ(JovUTF8_next("\xc3\xa9", 1), nullptr);  // needs two bytes
    EXPECT_EQ(JovUTF8_next(euro, -1), euro + 3);
    EXPECT_EQ(JovUTF8_next(euro, 3), euro + 3);
    const char nul[] = "";
    EXPECT_EQ(JovUTF8_next(nul, 1), nul + 1);  // a NUL is a character
    EXPECT_EQ(JovUTF8_next("\x80", -1), nullptr);
    EXPECT_EQ(JovUTF8_next("\xc0\x80", -1), nullptr);  // overlong is not well formed
    EXPECT_EQ(JovUTF8_next(nullptr, -1), nullptr);

    const char mixed[] = "a\xe2\x82\xac";  // an ASCII letter, then a three-byte character
    const char *end = mixed + 4;
    // Two bytes back reach only the continuation bytes; the lead byte 0xE2 is three back.
    EXPECT_EQ(JovUTF8_previous(end, 2), nullptr);
    EXPECT_EQ(JovUTF8_previous(end, 3), mixed + 1);
    EXPECT_EQ(JovUTF8_previous(end, -1), mixed + 1);
    EXPECT_EQ(JovUTF8_previous(mixed + 1, 1), mixed);
    // Two continuation bytes with a plain letter before them: going back finds no lead byte they
    // could belong to.
    const char broken[] = "a\x82\xac";
    EXPECT_EQ(JovUTF8_previous(broken + 3, -1), nullptr);

    const char three[] = "\xc3\xa9\xc3\xa8\xc3\xaa";
    const char *stop = nullptr;
    // At most two characters are asked for, and each takes two bytes, so the stop is at byte 4.
    EXPECT_EQ(JovUTF8_length(three, -1, 1, 2, &stop), 2);
    EXPECT_EQ(stop, three + 4);
    EXPECT_EQ(JovUTF8_length(three, 5, 1, -1, &stop), 2);  // the budget cuts the third
    EXPECT_EQ(stop, three + 4);
    EXPECT_EQ(JovUTF8_strlen(three), 3);
    // The literal is split because a hex escape would otherwise take in the following c and d.
    EXPECT_EQ(JovUTF8_strnlen("ab\xff" "cd", -1), 2);  // stops at the ill-formed byte
    const char withNul[] = "a\0b";
    // With the third argument 0 a NUL counts as a character and doesn't end the text, so the three
    // bytes give 3.
    EXPECT_EQ(JovUTF8_length(withNul, 3, 0, -1, &stop), 3);
    EXPECT_EQ(JovUTF8_length(nullptr, 3, 0, -1, &stop), 0);
}

TEST(TextUTF8, WordMotions)
{
    const char text[] = "hello world";
    const char *out = nullptr;
    EXPECT_EQ(JovUTF8_searchAfter(text, -1, 1, &out), 5);
    EXPECT_EQ(out, text + 5);
    // Starting on the space, the motion skips separators and then the word: 1 + 5 = 6 characters.
    // The return value counts characters, and out receives the place reached.
    EXPECT_EQ(JovUTF8_searchAfter(text + 5, -1, 1, &out), 6);
    EXPECT_EQ(out, text + 11);
    EXPECT_EQ(JovUTF8_searchBefore(text + 11, 11, &out), 5);
    EXPECT_EQ(out, text + 6);
    // Backwards it also skips separators first: the space and the five letters of "hello" make 6.
    EXPECT_EQ(JovUTF8_searchBefore(text + 6, 6, &out), 6);
    EXPECT_EQ(out, text);
    EXPECT_EQ(JovUTF8_searchAfter(text + 11, -1, 1, &out), 0);  // at the NUL
    EXPECT_EQ(out, text + 11);
    EXPECT_EQ(JovUTF8_searchAfter(text, 3, 1, &out), 3);  // the budget ends the motion
    EXPECT_EQ(out, text + 3);

    // A one-letter word is a word; non-ASCII letters are word characters and
    // a no-break space (U+00A0) separates.
    const char a[] = "a b";
    EXPECT_EQ(JovUTF8_searchAfter(a, -1, 1, &out), 1);
    EXPECT_EQ(out, a + 1);
    // The bytes are "caf" (3), é (2), the no-break space (2), "th" (2) and é (2), 11 in all.
    // Counts in characters and offsets in bytes therefore differ: the first word is 4 characters
    // but ends at byte 5.
    const char accents[] = "caf\xc3\xa9\xc2\xa0th\xc3\xa9";
    EXPECT_EQ(JovUTF8_searchAfter(accents, -1, 1, &out), 4);
    EXPECT_EQ(out, accents + 5);
    EXPECT_EQ(JovUTF8_searchAfter(accents + 5, -1, 1, &out), 4);
    EXPECT_EQ(out, accents + 11);
    EXPECT_EQ(JovUTF8_searchBefore(accents + 11, 11, &out), 3);
    EXPECT_EQ(out, accents + 7);
    // Back from the y at index 6 lie five separators, indices 5 to 1, and then the x, so 6
    // characters.
    const char spaces[] = "x  -- y";
    EXPECT_EQ(JovUTF8_searchBefore(spaces + 6, 6, &out), 6);
    EXPECT_EQ(out, spaces);
}

// The user data for collect. The default stopAt is never reached, so the walk then runs to the end
// of the text.
struct Tokens {
    std::vector<std::string> seen;
    size_t stopAt = SIZE_MAX;
};

// The callback is given the end of a token and its length, so the start is found by subtracting. A
// nonzero result stops the walk, and the check comes before the store, so a refused token is not
// kept.
int collect(const char *tokenEnd, size_t length, void *user)
{
    auto *t = static_cast<Tokens *>(user);
    if (t->seen.size() == t->stopAt) {
        return 1;
    }
    t->seen.emplace_back(tokenEnd - length, length);
    return 0;
}

TEST(TextUTF8, Tokenize)
{
    const char text[] = "a,b,,c";
    const char *end = nullptr;
    // Without a callback the tokens are just counted.
    EXPECT_EQ(JovUTF8_tokenize(text, -1, 1, ',', nullptr, nullptr, &end), 4);
    EXPECT_EQ(end, text + 6);

    Tokens all;
    EXPECT_EQ(JovUTF8_tokenize(text, -1, 1, ',', collect, &all, &end), 4);
    EXPECT_EQ(all.seen, (std::vector<std::string>{"a", "b", "", "c"}));

    Tokens stopped;
    stopped.stopAt = 2;  // refuse the third token
    EXPECT_EQ(JovUTF8_tokenize(text, -1, 1, ',', collect, &stopped, &end), 2);
    // The refused token is the empty one between the commas at 3 and 4, so the walk ends at index
    // 4 and only the two accepted tokens count.
    EXPECT_EQ(end, text + 4);

    const char wide[] = "x\xe2\x80\xa2y\xe2\x80\xa2";  // bullet-separated, trailing bullet
    Tokens bullets;
    EXPECT_EQ(JovUTF8_tokenize(wide, -1, 1, 0x2022, collect, &bullets, &end), 3);
    // A separator at the end leaves one more, empty token, whereas the empty text below has none.
    EXPECT_EQ(bullets.seen, (std::vector<std::string>{"x", "y", ""}));
    EXPECT_EQ(JovUTF8_tokenize(text, 3, 0, ',', nullptr, nullptr, &end), 2);  // "a,b" by budget
    EXPECT_EQ(end, text + 3);
    EXPECT_EQ(JovUTF8_tokenize("", -1, 1, ',', nullptr, nullptr, &end), 0);
    EXPECT_EQ(JovUTF8_tokenize(text, 0, 1, ',', nullptr, nullptr, &end), 0);
    EXPECT_EQ(JovUTF8_tokenize(nullptr, -1, 1, ',', nullptr, nullptr, &end), 0);
}

TEST(TextNumbers, NanInfAndBits)
{
    uint32_t fbits;
    float f = Jov_nanf();
    // The bits are copied out because a NaN compares unequal even to itself.
    memcpy(&fbits, &f, 4);
    EXPECT_EQ(fbits, 0x7FC00000u);
    uint64_t dbits;
    double d = Jov_nan();
    memcpy(&dbits, &d, 8);
    EXPECT_EQ(dbits, 0x7FF8000000000000ull);
    EXPECT_TRUE(Jov_isnanf(Jov_nanf()));
    EXPECT_TRUE(Jov_isnan(Jov_nan()));
    EXPECT_FALSE(Jov_isnan(Jov_inf()));
    EXPECT_TRUE(Jov_isinf(Jov_inf()));
    EXPECT_TRUE(Jov_isinf(-Jov_inf()));
    EXPECT_TRUE(Jov_isinff(-Jov_inff()));
    // The largest finite double, one step below infinity; the float line below does the same.
    EXPECT_FALSE(Jov_isinf(1.7976931348623157e308));
    EXPECT_FALSE(Jov_isinff(3.4028235e38f));
    EXPECT_FALSE(Jov_isnanf(0.0f));

    EXPECT_EQ(Jov_ffs32(0), 0);
    // Positions count from 1 so that 0 can mean no bit set: 8 has bit 3 set, giving 4.
    EXPECT_EQ(Jov_ffs32(8), 4);
    EXPECT_EQ(Jov_ffs64(1ull << 40), 41);
    // One bit on each side of the 32-bit boundary, so counting either half alone would give 1.
    EXPECT_EQ(Jov_popcount64((1ull << 31) | (1ull << 32)), 2);
    EXPECT_EQ(Jov_popcount32(0xF0F0F0F0u), 16);
    EXPECT_EQ(Jov_clz32(1), 31);
    EXPECT_EQ(Jov_clz64(1), 63);
    EXPECT_EQ(Jov_ctz32(0x80000000u), 31);
    EXPECT_EQ(Jov_ctz64(1ull << 63), 63);
    EXPECT_EQ(Jov_clz32(0), 32);
    EXPECT_EQ(Jov_ctz64(0), 64);
}

TEST(TextScan, DriverSplitsHeadBlocksAndTail)
{
    // A recording block routine shows which bytes went where.
    static std::vector<size_t> blockStarts;
    // The alignment fixes the split: data + 3 is 13 bytes short of the next multiple of 16. Both
    // this and blockStarts are static because the routine below captures nothing.
    alignas(64) static uint8_t data[64] = {};
    blockStarts.clear();
    JovScanNeedle needle = {0xEE, 0xEE};
    auto block = [](const uint8_t *p, size_t blocks, const JovScanNeedle *) -> const uint8_t * {
        for (size_t i = 0; i < blocks; i++) {
            blockStarts.push_back(static_cast<size_t>(p - data) + 16 * i);
        }
        return nullptr;
    };
    EXPECT_EQ(Jov_memscan(data + 3, 50, &needle, Jov_scanBytes2, block, 16, 16), nullptr);
    EXPECT_EQ(blockStarts, (std::vector<size_t>{16, 32}));  // head 3..15, tail 48..52
    data[50] = 0xEE;
    // Byte 50 lies in the tail of the range 3 to 52, so the byte routine has to find it after two
    // blocks without a match.
    EXPECT_EQ(Jov_memscan(data + 3, 50, &needle, Jov_scanBytes2, block, 16, 16), data + 50);
    blockStarts.clear();
    EXPECT_EQ(Jov_memscan(data + 3, 28, &needle, Jov_scanBytes2, block, 16, 16), nullptr);
    EXPECT_TRUE(blockStarts.empty());  // 13 head bytes + 15: no whole block, bytes only
    // The array is static and would carry the match into a repeated run of the test.
    data[50] = 0;
}

} // namespace
