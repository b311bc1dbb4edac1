/*
 * test_font_text.cpp -- the font code's text decoding: the lenient UTF-8
 * reader (with the joined surrogate pairs Tcl hands over), the eight
 * encodings, character counting and the UTF-8 writer.
 */
#include <gtest/gtest.h>

#include "imvara.h"

#include <string>
#include <vector>

namespace {

// The __LINE__ kept in each row appears in the failure message and leads straight to the table
// entry.
struct Utf8Case {
    int line;
    std::vector<uint8_t> bytes; /* NUL added by the test */
    uint32_t codepoint;
    int32_t length;
    const char *why;
};

// In the joined pair, ED A0 BD is D83D and ED B8 80 is DE00. The low ten bits of each give 3D and
// 200, and 10000 + (3D << 10) + 200 is 1F600, all in hexadecimal. Both halves are consumed, hence
// length 6.
const Utf8Case utf8Cases[] = {
    {__LINE__, {0x41}, 0x41, 1, "ASCII"},
    {__LINE__, {0xC3, 0xA9}, 0xE9, 2, "two bytes"},
    {__LINE__, {0xC3, 0x41}, 0xC3, 1, "missing continuation: the lead stands for itself"},
    {__LINE__, {0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4, "four bytes"},
    {__LINE__, {0xFF}, 0xFF, 1, "no lead byte"},
    {__LINE__, {0xF8, 0x80, 0x80, 0x80}, 0xF8, 1, "five-byte leads are not decoded"},
    {__LINE__, {0x80}, 0x80, 1, "stray continuation byte"},
    {__LINE__, {0xE2, 0x82, 0xAC}, 0x20AC, 3, "three bytes"},
    {__LINE__, {0xE2, 0x82}, 0xE2, 1, "three-byte lead cut short"},
    {__LINE__, {0xC0, 0x80}, 0, 2, "overlong zero is accepted"},
    {__LINE__,
     {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80},
     0x1F600,
     6,
     "a high and a low surrogate joined into one code point"},
    {__LINE__, {0xED, 0xA0, 0xBD, 0x41}, 0xD83D, 3, "a lone high surrogate stays itself"},
    {__LINE__, {0xED, 0xB8, 0x80}, 0xDE00, 3, "a lone low surrogate stays itself"},
    {__LINE__, {0xED, 0xA0, 0xBD, 0xED, 0xA0, 0xBD}, 0xD83D, 3, "two high surrogates: no join"},
};

TEST(FontText, DecodeUtf8)
{
    for (const auto &c : utf8Cases) {
        std::vector<uint8_t> b = c.bytes;
        // The NUL is not a continuation byte, so it ends a sequence that is cut short: E2 82 00
        // decodes as E2 alone with length 1.
        b.push_back(0);
        // A start value that no row expects, so the row for overlong zero passes only if the
        // decoder really stores 0.
        uint32_t u = 12345;
        int32_t n = ImvFont_decodeUtf8(b.data(), &u);
        EXPECT_EQ(u, c.codepoint) << "line " << c.line << ": " << c.why;
        EXPECT_EQ(n, c.length) << "line " << c.line << ": " << c.why;
        int32_t n2 = 0;
        // The same decoder in its other form: here the code point is returned and the length
        // stored, the reverse of ImvFont_decodeUtf8.
        EXPECT_EQ(ImvFont_decodeUtf8Char(b.data(), &n2), c.codepoint) << "line " << c.line;
        EXPECT_EQ(n2, c.length) << "line " << c.line;
    }
    /* C3 41: after the lone lead byte comes the letter A. */
    const uint8_t t[] = {0xC3, 0x41, 0};
    int32_t n = 0;
    ImvFont_decodeChar(t, 1, &n);
    // Stepping by the reported length of 1 must land on the 41, which shows that the failed lead
    // byte did not swallow the letter.
    EXPECT_EQ(ImvFont_decodeChar(t + n, 1, &n), 0x41u);
}

struct EncodingCase {
    int line;
    int encoding;
    std::vector<uint8_t> bytes;
    uint32_t codepoint;
    int32_t length;
};

// Encoding 0 is one byte per character and 1 is UTF-8. 2 and 3 are 16-bit with the high byte
// first, 4 with the low byte first; 5 and 6 are 32-bit high byte first, 7 low byte first. Other
// numbers give code point 0 and length 0, so a loop that steps by the length must stop there.
const EncodingCase encodingCases[] = {
    {__LINE__, 0, {0xE9, 0}, 0xE9, 1},
    {__LINE__, 1, {0xC3, 0xA9}, 0xE9, 2},
    {__LINE__, 2, {0x20, 0xAC}, 0x20AC, 2},
    {__LINE__, 3, {0x20, 0xAC}, 0x20AC, 2},
    {__LINE__, 4, {0xAC, 0x20}, 0x20AC, 2},
    {__LINE__, 2, {0xD8, 0x3D}, 0xD83D, 2}, /* surrogates are not paired in 16-bit text */
    {__LINE__, 5, {0x00, 0x01, 0xF6, 0x00}, 0x1F600, 4},
    {__LINE__, 6, {0x00, 0x01, 0xF6, 0x00}, 0x1F600, 4},
    {__LINE__, 7, {0x00, 0xF6, 0x01, 0x00}, 0x1F600, 4},
    {__LINE__, 5, {0x80, 0x00, 0x00, 0x41}, 0x80000041u, 4}, /* all four bytes are used */
    {__LINE__, 8, {0x41, 0x41}, 0, 0},
    {__LINE__, -1, {0x41, 0x41}, 0, 0},
};

TEST(FontText, DecodeEncodings)
{
    for (const auto &c : encodingCases) {
        std::vector<uint8_t> b = c.bytes;
        // Zero padding keeps any look-ahead past a short character inside the vector.
        b.resize(b.size() + 4, 0);
        int32_t n = -7;
        EXPECT_EQ(ImvFont_decodeChar(b.data(), c.encoding, &n), c.codepoint) << "line " << c.line;
        EXPECT_EQ(n, c.length) << "line " << c.line;
    }
}

TEST(FontText, CountChars)
{
    const char *s = "h\xC3\xA9llo";
    // Six bytes but five characters, as C3 A9 is one letter; encoding 0 below counts each byte and
    // gets 6.
    EXPECT_EQ(ImvFont_countChars(s, 1, -1), 5);
    EXPECT_EQ(ImvFont_countChars(s, 1, 3), 3);
    EXPECT_EQ(ImvFont_countChars(s, 0, -1), 6);
    EXPECT_EQ(ImvFont_countChars(s, 9, -1), 0);
    const uint8_t be[] = {0, 'A', 0, 'B', 0, 0, 0, 'C'};
    EXPECT_EQ(ImvFont_countChars(be, 2, -1), 2) << "stops at code point 0";
    EXPECT_EQ(ImvFont_countChars(be, 2, 1), 1);
    /* A joined surrogate pair counts as one character. */
    EXPECT_EQ(ImvFont_countChars("a\xED\xA0\xBD\xED\xB8\x80"
                                 "b",
                                 1, -1),
              3);
}

struct EncodeCase {
    int line;
    int32_t codepoint;
    std::vector<uint8_t> bytes;
};

// Zero becomes C0 80, so the output never contains a NUL byte. Negative values and the one above
// FFFF become the replacement character U+FFFD, so three bytes is the longest result here.
const EncodeCase encodeCases[] = {
    {__LINE__, 0x41, {0x41}},
    {__LINE__, 0, {0xC0, 0x80}},
    {__LINE__, 0x80, {0xC2, 0x80}},
    {__LINE__, 0x7FF, {0xDF, 0xBF}},
    {__LINE__, 0x800, {0xE0, 0xA0, 0x80}},
    {__LINE__, 0xFFFF, {0xEF, 0xBF, 0xBF}},
    {__LINE__, 0x1F600, {0xEF, 0xBF, 0xBD}},
    {__LINE__, -5, {0xEF, 0xBF, 0xBD}},
};

TEST(FontText, EncodeUtf8)
{
    for (const auto &c : encodeCases) {
        uint8_t out[4] = {};
        int32_t n = ImvFont_encodeUtf8(c.codepoint, out);
        // Comparing a vector built from n bytes checks the length and the content together.
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << "line " << c.line;
    }
}

} // namespace
