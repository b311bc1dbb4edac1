// One-code-point UTF-8 and UTF-16 decoding and encoding with their status
// codes, whole-text conversion, the code-point classes and case-folding spot
// values. The full folding table and the random decoder run are compared with
// outside references by the shell checks.
#include "jovsal.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kEnd = JOVUNI_STATUS_END;
constexpr uint32_t kInvalid = JOVUNI_STATUS_INVALID;
constexpr uint32_t kTruncated = JOVUNI_STATUS_TRUNCATED;
constexpr uint32_t kNotScalar = JOVUNI_STATUS_NOT_SCALAR;

TEST(UnicodeUTF8, DecoderVectors)
{
    struct Case {
        const char *bytes;
        ptrdiff_t budget;
        int stopAtNul;
        uint32_t value;
        ptrdiff_t consumed;
    };
    const Case cases[] = {
        {"\xc0\x80", 2, 0, kNotScalar, 2},          // overlong NUL
        {"\xed\xa0\x80", 3, 0, kNotScalar, 3},      // encoded surrogate
        {"\xe2\x82", 2, 0, kTruncated, 2},          // budget ends in the sequence
        {"\xe2\x41", 2, 0, kInvalid, 1},            // missing continuation
        {"\xf4\x90\x80\x80", 4, 0, kNotScalar, 4},  // above U+10FFFF
        {"\xf0\x82\x82\xac", 4, 0, kNotScalar, 4},  // overlong euro sign
        {"\xe2\x82\xac", -1, 0, 0x20AC, 3},
        {"\xf0\x9f\x98\x80", -1, 0, 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", -1, 0, 0x10FFFF, 4},
        {"\x80", -1, 0, kInvalid, 1},               // a continuation cannot start
        {"\xff", -1, 0, kInvalid, 1},
        {"\xe2\x82\x41", -1, 0, kInvalid, 2},       // consumes the bytes before the bad one
        {"A", -1, 0, 'A', 1},
        {"", 1, 0, 0, 1},                           // NUL is a character unless asked
        {"", 1, 1, kEnd, 0},
        {"A", 0, 0, kEnd, 0},                       // empty budget
    };
    for (const auto &c : cases) {
        const char *end = nullptr;
        EXPECT_EQ(JovUni_fromUTF8(c.bytes, c.budget, c.stopAtNul, &end), c.value) << c.bytes;
        EXPECT_EQ(end - c.bytes, c.consumed) << c.bytes;
    }
    const char *end = reinterpret_cast<const char *>(1);
    EXPECT_EQ(JovUni_fromUTF8(nullptr, -1, 0, &end), kEnd);
    EXPECT_EQ(end, nullptr);
}

TEST(UnicodeUTF8, Encoder)
{
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(JovUni_toUTF8(buf, 4, 0xD800), 0);
    EXPECT_EQ(JovUni_toUTF8(buf, 4, 0x110000), 0);
    EXPECT_EQ(JovUni_toUTF8(buf, 3, 0x1F600), 4);  // no room: nothing written
    EXPECT_EQ(std::string(buf, 4), "xxxx");
    EXPECT_EQ(JovUni_toUTF8(buf, 4, 0x1F600), 4);
    EXPECT_EQ(std::string(buf, 4), "\xf0\x9f\x98\x80");
    EXPECT_EQ(JovUni_toUTF8(nullptr, 0, 0x7FF), 2);
}

TEST(UnicodeUTF16, EveryScalarRoundTrips)
{
    for (uint32_t cp = 1; cp < 0x110000; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        char utf8[5] = {};
        int n8 = JovUni_toUTF8(utf8, 4, cp);
        ASSERT_GT(n8, 0);
        uint16_t utf16[3];
        size_t units = JovUTF16_fromUTF8(utf8, n8, utf16, 3);
        ASSERT_EQ(units, cp < 0x10000 ? 2u : 3u) << cp;
        const uint16_t *end = nullptr;
        ASSERT_EQ(JovUni_fromUTF16(utf16, -1, 1, &end), cp);
        char back[5];
        size_t bytes = JovUTF8_fromUTF16(utf16, -1, back, sizeof back);
        ASSERT_EQ(bytes, static_cast<size_t>(n8) + 1) << cp;
        ASSERT_EQ(memcmp(back, utf8, n8 + 1), 0) << cp;
    }
}

TEST(UnicodeUTF16, DecoderAndEncoder)
{
    const uint16_t lone[] = {0xDC00, 'a'};
    const uint16_t *end = nullptr;
    EXPECT_EQ(JovUni_fromUTF16(lone, 2, 0, &end), kInvalid);
    EXPECT_EQ(end, lone + 1);
    const uint16_t high[] = {0xD83D, 'a'};
    EXPECT_EQ(JovUni_fromUTF16(high, 2, 0, &end), kInvalid);  // high surrogate, no low one
    EXPECT_EQ(end, high + 1);
    const uint16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(JovUni_fromUTF16(pair, 1, 0, &end), kInvalid);  // the pair is cut by the budget
    EXPECT_EQ(JovUni_fromUTF16(pair, 2, 0, &end), 0x1F600u);
    EXPECT_EQ(end, pair + 2);
    const uint16_t nul[] = {0};
    EXPECT_EQ(JovUni_fromUTF16(nul, 1, 1, &end), kEnd);
    EXPECT_EQ(JovUni_fromUTF16(nul, 1, 0, &end), 0u);
    EXPECT_EQ(JovUni_fromUTF16(nullptr, 1, 0, &end), kEnd);

    uint16_t out[2] = {7, 7};
    EXPECT_EQ(JovUni_toUTF16(out, 1, 0x1F600), 2);  // no room
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(JovUni_toUTF16(out, 2, 0xDC00), 0);
    EXPECT_EQ(JovUni_toUTF16(out, 2, 0x1F600), 2);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
}

TEST(UnicodeConvert, WholeText)
{
    // Three characters into two units: two written, no NUL, the full size returned.
    uint16_t dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(JovUTF16_fromUTF8("abc", -1, dst, 2), 4u);
    EXPECT_EQ(dst[0], 'a');
    EXPECT_EQ(dst[1], 'b');
    EXPECT_EQ(dst[2], 9);

    // A pair that does not fit stops the writing; the NUL still goes in.
    uint16_t two[3] = {9, 9, 9};
    EXPECT_EQ(JovUTF16_fromUTF8("a\xf0\x9f\x98\x80" "b", -1, two, 2), 5u);
    EXPECT_EQ(two[0], 'a');
    EXPECT_EQ(two[1], 0);

    // Ill-formed input becomes U+FFFD; counting only without a destination.
    uint16_t repl[8];
    EXPECT_EQ(JovUTF16_fromUTF8("a\xff\xe2\x82", -1, repl, 8), 4u);
    EXPECT_EQ(repl[1], 0xFFFD);
    EXPECT_EQ(repl[2], 0xFFFD);
    EXPECT_EQ(repl[3], 0);
    EXPECT_EQ(JovUTF16_fromUTF8("abc", -1, nullptr, 0), 4u);
    EXPECT_EQ(JovUTF16_fromUTF8("abc", 0, repl, 8), 0u);
    EXPECT_EQ(JovUTF16_fromUTF8("abc", 2, repl, 8), 3u);  // the budget cuts the text

    const uint16_t wide[] = {'h', 0xE9, 0xD83D, 0xDE00, 0xDC00, 0};
    char bytes[16];
    EXPECT_EQ(JovUTF8_fromUTF16(wide, -1, bytes, sizeof bytes), 1u + 2 + 4 + 3 + 1);
    EXPECT_STREQ(bytes, "h\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbd");
    char small[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(JovUTF8_fromUTF16(wide, -1, small, 4), 11u);
    EXPECT_EQ(std::string(small, 4), std::string("h\xc3\xa9\0", 4));
}

TEST(UnicodeClasses, Table)
{
    struct Case {
        uint32_t cp;
        int valid, priv, space;
    };
    const Case cases[] = {
        {0x41, 1, 0, 0},     {0x20, 1, 0, 1},     {0x09, 1, 0, 1},     {0x0D, 1, 0, 1},
        {0x85, 1, 0, 1},     {0xA0, 1, 0, 1},     {0x1680, 1, 0, 1},   {0x2000, 1, 0, 1},
        {0x200A, 1, 0, 1},   {0x200B, 1, 0, 2},   {0x2028, 1, 0, 1},   {0x202F, 1, 0, 1},
        {0x205F, 1, 0, 1},   {0x3000, 1, 0, 1},   {0x180E, 1, 0, 2},   {0x2060, 1, 0, 2},
        {0xFEFF, 1, 0, 2},   {0xD800, 0, 0, 0},   {0xDFFF, 0, 0, 0},   {0xE000, 1, 1, 0},
        {0xF8FF, 1, 1, 0},   {0xF0000, 1, 1, 0},  {0xFFFFD, 1, 1, 0},  {0xFFFFE, 1, 0, 0},
        {0x100000, 1, 1, 0}, {0x10FFFD, 1, 1, 0}, {0x10FFFF, 1, 0, 0}, {0x110000, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JovUni_isValidCodepoint(c.cp), c.valid) << std::hex << c.cp;
        EXPECT_EQ(JovUni_isPrivate(c.cp), c.priv) << std::hex << c.cp;
        EXPECT_EQ(JovUni_isSpace(c.cp), c.space) << std::hex << c.cp;
    }
    EXPECT_TRUE(JovUni_isStatus(kInvalid));
    EXPECT_TRUE(JovUni_isStatus(kNotScalar));
    EXPECT_TRUE(JovUni_isStatus(0xFFFFFFFFu));
    EXPECT_FALSE(JovUni_isStatus(0xFFFFFEFFu));
}

TEST(UnicodeFold, SpotValues)
{
    struct Case {
        uint32_t cp, simple;
        std::vector<uint32_t> full;
    };
    const std::vector<Case> cases = {
        {0x212A, 0x006B, {0x006B}},           // Kelvin sign
        {0x03C2, 0x03C3, {0x03C3}},           // final sigma
        {0x0130, 0x0130, {0x0069, 0x0307}},   // dotted capital I: full only
        {0x1E9E, 0x00DF, {0x0073, 0x0073}},   // capital sharp s: simple and full differ
        {0x00DF, 0x00DF, {0x0073, 0x0073}},
        {0xFB03, 0xFB03, {0x0066, 0x0066, 0x0069}},
        {0x1F88, 0x1F80, {0x1F00, 0x03B9}},
        {0x1FBC, 0x1FB3, {0x03B1, 0x03B9}},
        {0x10570, 0x10597, {0x10597}},        // Vithkuqi, new in 14.0
        {0x0049, 0x0069, {0x0069}},           // no Turkic dotless i
        {0x0041, 0x0061, {0x0061}},
        {0x0061, 0x0061, {0x0061}},
        {0x0100, 0x0101, {0x0101}},
        {0x0101, 0x0101, {0x0101}},           // between two members of a stride-2 run
        {0x1E921, 0x1E943, {0x1E943}},        // Adlam, the last block with folds
        {0x10FFFF, 0x10FFFF, {0x10FFFF}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(JovUni_foldCase(c.cp), c.simple) << std::hex << c.cp;
        uint32_t out[3] = {};
        int n = JovUni_foldCaseFull(c.cp, out);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.full) << std::hex << c.cp;
    }
}

} // namespace
