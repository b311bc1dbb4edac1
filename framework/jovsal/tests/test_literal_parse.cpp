/*
 * test_literal_parse.cpp -- the literal scanner and the number, character
 * and version readers: table rows for each rule, and a differential run of
 * Jov_strtod against the C library's strtod in the C locale on decimal
 * numbers with an exponent (which both read alike), and of the direct
 * decimal conversion against std::from_chars on hard cases, its readings
 * by words and by bytes held to the literal scanner's.
 */
#include "jovsal.h"

#include "number_internal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <errno.h>
#include <float.h>
#include <locale.h>
#include <math.h>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct LiteralRow {
    const char *text;
    int length; /* returned by JovLiteral_parseNumber */
    int type;
    int radix;
    uint64_t significand;
    int32_t exponent;
};

TEST(Literal, ParseNumberTable)
{
    const LiteralRow rows[] = {
        {"0x1Fu", 5, JOVLITERAL_UINT, 16, 31, 0},
        {"42", 2, JOVLITERAL_INT, 10, 42, 0},
        {"017", 3, JOVLITERAL_INT, 8, 15, 0},     /* a leading 0 makes an integer octal */
        {"0b101ll", 7, JOVLITERAL_LONGLONG, 2, 5, 0},
        {"10UL", 4, JOVLITERAL_ULONG, 10, 10, 0},
        {"7lU", 3, JOVLITERAL_ULONG, 10, 7, 0},
        {"5ull", 4, JOVLITERAL_ULONGLONG, 10, 5, 0},
        {"1.5e3", 5, JOVLITERAL_DOUBLE, 10, 15, 2},
        {"2.5f", 4, JOVLITERAL_FLOAT, 10, 25, -1},
        {"2.5L", 4, JOVLITERAL_LONGDOUBLE, 10, 25, -1},
        {"012.5", 5, JOVLITERAL_DOUBLE, 10, 125, -1}, /* decimal with a fraction, not 10.625 */
        {"017e2", 5, JOVLITERAL_DOUBLE, 10, 17, 2},    /* decimal with an exponent */
        {"00.5", 4, JOVLITERAL_DOUBLE, 10, 5, -1},
        {"0x1p3", 5, JOVLITERAL_DOUBLE, 2, 1, 3},      /* p counts powers of two */
        {"0x1.8p1", 7, JOVLITERAL_DOUBLE, 2, 0x18, -3},
        {"0.0001", 6, JOVLITERAL_DOUBLE, 10, 1, -4},
        {"1e+2)", 4, JOVLITERAL_DOUBLE, 10, 1, 2},
        /* 25 digits: the first 20 fit, the other 5 count into the exponent. */
        {"1234567890123456789012345", 25, JOVLITERAL_INT, 10, 12345678901234567890ull, 5},
    };
    JovLiteral *lit = JovLiteral_create();
    ASSERT_NE(lit, nullptr);
    for (const LiteralRow &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(JovLiteral_parseNumber(lit, row.text, nullptr), row.length);
        EXPECT_EQ(JovLiteral_getType(lit), row.type);
        EXPECT_EQ(JovLiteral_getRadix(lit), row.radix);
        EXPECT_EQ(JovLiteral_getSignificand(lit), row.significand);
        EXPECT_EQ(JovLiteral_getExponent(lit), row.exponent);
        EXPECT_EQ(JovLiteral_getSign(lit), 0);
    }
    JovLiteral_release(lit);
}

TEST(Literal, ParseNumberFailures)
{
    JovLiteral *lit = JovLiteral_create();
    JovLiteral_setInt(lit, 9);
    const struct {
        const char *text;
        int result;
    } rows[] = {
        {"10px", -1}, /* letters that are no suffix */
        {"1.5u", -1}, /* an integer suffix on a float */
        {"1e", 0},    /* exponent marker without digits */
        {"1e+", 0},
        {"0x1.8", 0}, /* hexadecimal fraction without p */
        {"", 0},
        {"x12", 0},
        {".", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(JovLiteral_parseNumber(lit, row.text, nullptr), row.result);
        EXPECT_EQ(JovLiteral_getType(lit), JOVLITERAL_INT); /* unchanged */
        EXPECT_EQ(JovLiteral_getSignificand(lit), 9u);
    }
    /* A bounded text ends where it is told to. */
    EXPECT_EQ(JovLiteral_parseNumber(lit, "12345", "12345" + 3), 3);
    EXPECT_EQ(JovLiteral_getSignificand(lit), 123u);
    EXPECT_EQ(JovLiteral_parseNumber(nullptr, "1", nullptr), 0);
    JovLiteral_release(lit);
}

TEST(Literal, RecordOperations)
{
    JovLiteral *lit = JovLiteral_create();
    EXPECT_EQ(JovLiteral_getType(lit), JOVLITERAL_NIL);
    JovLiteral_setInt(lit, 300);
    JovLiteral_changeSign(lit);
    EXPECT_EQ(JovLiteral_getInt(lit), -300);
    EXPECT_EQ(JovLiteral_getFloat(lit), -300.0);
    JovLiteral *copy = JovLiteral_dup(lit);
    EXPECT_EQ(JovLiteral_getInt(copy), -300);
    JovLiteral_setBool(copy, 5);
    EXPECT_EQ(JovLiteral_getType(copy), JOVLITERAL_BOOL);
    EXPECT_EQ(JovLiteral_getInt(copy), 1);
    EXPECT_EQ(JovLiteral_log(copy), 0);
    ASSERT_EQ(JovLiteral_parseNumber(lit, "0x1.8p1", nullptr), 7);
    EXPECT_EQ(JovLiteral_getFloat(lit), 3.0);
    ASSERT_EQ(JovLiteral_parseNumber(lit, "0.1", nullptr), 3);
    EXPECT_EQ(JovLiteral_getFloat(lit), 0.1); /* correctly rounded */
    ASSERT_GT(JovLiteral_parseNumber(lit, "1e-310", nullptr), 0);
    EXPECT_EQ(JovLiteral_getFloat(lit), strtod("1e-310", nullptr));
    ASSERT_GT(JovLiteral_parseNumber(lit, "1e999", nullptr), 0);
    EXPECT_TRUE(isinf(JovLiteral_getFloat(lit)));
    /* Recycling an unshared literal clears it. */
    EXPECT_EQ(JovLiteral_recycle(lit), lit);
    EXPECT_EQ(JovLiteral_getType(lit), JOVLITERAL_NIL);
    EXPECT_EQ(JovLiteral_dup(nullptr), nullptr);
    EXPECT_EQ(JovLiteral_getFloat(nullptr), 0.0);
    JovLiteral_release(copy);
    JovLiteral_release(lit);
}

struct DoubleRow {
    const char *text;
    double value;
    int consumed;
};

TEST(Number, StrtodTable)
{
    const DoubleRow rows[] = {
        {"1.5e3", 1500, 5},
        {"-0.25", -0.25, 5},
        {"  +7", 7, 4},
        {"\t-.5,", -0.5, 4},
        {"10px", 0, 0},       /* letters that are no suffix: no number */
        {"120deg", 0, 0},
        {"1e", 0, 0},         /* an exponent marker without digits: no number */
        {"1e+x", 0, 0},
        {"2E-2,", 0.02, 4},
        {"5.", 5, 2},
        {"1.5f", 1.5, 4},     /* a float suffix is consumed */
        {"2L;", 2, 2},
        {"7ull", 7, 4},
        {"012.5", 12.5, 5},   /* decimal: a point follows the leading zero */
        {"017", 15, 3},       /* a leading zero makes an integer octal */
        {"017e2", 1700, 5},   /* an exponent makes it decimal */
        {"010 ", 8, 3},
        {"0b101", 5, 5},
        {"0x1p3", 8, 5},      /* p counts powers of two */
        {"0x1.8P-1", 0.75, 8},
        {"0x1.8", 0, 0},      /* a hexadecimal fraction needs its exponent */
        {"0x1A", 26, 4},
        {"0x1A+", 26, 4},
        {"0xg", 0, 0},        /* a prefix without digits */
        {"1.2.3", 1.2, 3},
        {"1e-310", 1e-310, 6}, /* the subnormal, not 0 */
        {"1e999", HUGE_VAL, 5},
        {"-1e999", -HUGE_VAL, 6},
        {"1e-999", 0, 6},
        {"0.000000000000000000000000000001e330", 1e300, 36},
        {"9007199254740993.000000000000000000001", 9007199254740994.0, 38}, /* every digit counts */
        {"", 0, 0},
        {"abc", 0, 0},
        {"  -", 0, 0},        /* no number: the end stays at the start */
        {".", 0, 0},
        {"inf", 0, 0},
        {"-infinity", 0, 0},  /* nor are infinities and NaNs written as words */
        {"nan", 0, 0},
        {"+NaN", 0, 0},
        {"1e+5", 1e5, 4},
        {"-1e-5", -1e-5, 5},
        {"-4.9e-324", -4.9e-324, 9},
        {"-1.7976931348623159e308", -HUGE_VAL, 23},
        {"-2e-324", -0.0, 7},
        {"1e+-5", 0, 0},
        {"1e0000000000000000000000002", 100, 27},
    };
    for (const DoubleRow &row : rows) {
        SCOPED_TRACE(row.text);
        char *end = nullptr;
        double value = Jov_strtod(row.text, &end);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(end - row.text, row.consumed);
        EXPECT_EQ(Jov_atof(row.text), row.value);
        const char *stop = nullptr;
        EXPECT_EQ(JovParser_parseDouble(row.text, nullptr, &stop), row.value);
        EXPECT_EQ(stop - row.text, row.consumed);
    }
    EXPECT_TRUE(signbit(Jov_strtod("-0", nullptr)));
    EXPECT_TRUE(signbit(Jov_strtod("-1e-999", nullptr)));
    char *end;
    EXPECT_EQ(Jov_strntod("12345", &end, 2), 12.0);
    EXPECT_EQ(Jov_strntod("12345", &end, 0), 0.0);
    const char *stop;
    const char *bounded = "1.5e3";
    EXPECT_EQ(JovParser_parseDouble(bounded, bounded + 4, &stop), 0.0); /* "1.5e": no number */
    EXPECT_EQ(stop, bounded);
    EXPECT_EQ(JovParser_parseDouble(bounded, bounded + 3, &stop), 1.5);
    EXPECT_EQ(stop, bounded + 3);
    EXPECT_EQ(Jov_strtof("0.1", &end), 0.1f);
    EXPECT_EQ(Jov_strtof("1e-45", &end), strtof("1e-45", nullptr));
    /* A float rounded once: the double nearest to this text rounds to
     * another float than the text itself does. */
    const char *tie = "1.00000005960464477550";
    EXPECT_EQ(Jov_strtof(tie, nullptr), strtof(tie, nullptr));
    EXPECT_TRUE(isinf(Jov_strtof("1e39", nullptr)));
}

TEST(Number, StrtolTable)
{
    const struct {
        const char *text;
        int radix;
        int32_t value;
        int consumed;
    } rows[] = {
        {"0x10", 0, 16, 4},
        {"017", 0, 15, 3},
        {"0b101", 0, 5, 5},
        {"19", 8, 1, 1},       /* 9 is no octal digit */
        {"  -42z", 0, -42, 5},
        {"+12", 10, 12, 3},
        {"ff", 16, 255, 2},
        {"0x10", 16, 16, 4},
        {"0x10", 10, 0, 1},    /* the prefix belongs to radix 16 only */
        {"0x", 0, 0, 1},       /* 0 followed by x */
        {"09", 0, 9, 2},
        {"-2147483648", 10, INT32_MIN, 11},
        {"2147483647", 10, INT32_MAX, 10},
        {"", 0, 0, 0},
        {"-", 0, 0, 0},
        {"12", 7, 0, 0},       /* bad radix */
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        Jovsal_setError(0);
        char *end = nullptr;
        EXPECT_EQ(Jov_strtol(row.text, &end, row.radix), row.value);
        EXPECT_EQ(end - row.text, row.consumed);
        EXPECT_EQ(Jovsal_getError(), 0);
    }
}

TEST(Number, StrtolSaturates)
{
    const struct {
        const char *text;
        int32_t value;
        uint32_t uvalue;
        int uerror; /* what Jov_strtoul leaves in the per-thread error */
        int consumed;
    } rows[] = {
        {"2147483648", INT32_MAX, 2147483648u, 0, 10}, /* fits unsigned only */
        {"-2147483649", INT32_MIN, 2147483647u, 0, 11}, /* unsigned: the negation of a 32-bit value */
        {"4294967296", INT32_MAX, UINT32_MAX, ERANGE, 10},
        {"-4294967296", INT32_MIN, UINT32_MAX, ERANGE, 11},
        {"0xFFFFFFFF", INT32_MAX, UINT32_MAX, 0, 10},
        {"99999999999999999999999999", INT32_MAX, UINT32_MAX, ERANGE, 26}, /* beyond 64 bits */
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        char *end = nullptr;
        Jovsal_setError(0);
        EXPECT_EQ(Jov_strtol(row.text, &end, 0), row.value);
        EXPECT_EQ(end - row.text, row.consumed);
        EXPECT_EQ(Jovsal_getError(), ERANGE);
        Jovsal_setError(0);
        EXPECT_EQ(Jov_strtoul(row.text, &end, 0), row.uvalue);
        EXPECT_EQ(end - row.text, row.consumed);
        EXPECT_EQ(Jovsal_getError(), row.uerror);
    }
    EXPECT_EQ(Jov_strtoul("-1", nullptr, 10), UINT32_MAX); /* negation, as the C library does */
}

TEST(Number, IntegersAndVersions)
{
    uint32_t value = 7;
    const char *text = "ZZ!";
    EXPECT_EQ(Jov_parseInteger(text, nullptr, 36, &value), text + 2);
    EXPECT_EQ(value, 35u * 36 + 35);
    EXPECT_EQ(Jov_parseInteger("!", nullptr, 10, &value), nullptr);
    EXPECT_EQ(Jov_parseInteger("1", nullptr, 37, &value), nullptr);
    EXPECT_EQ(Jov_parseInteger("1", nullptr, 1, &value), nullptr);
    text = "4294967297";
    EXPECT_EQ(Jov_parseDecimal(text, nullptr, &value), text + 10);
    EXPECT_EQ(value, 1u); /* wraps in 32 bits */
    text = "fF0x";
    EXPECT_EQ(Jov_parseHexadecimal(text, text + 2, &value), text + 2);
    EXPECT_EQ(value, 255u);

    int slots[4] = {9, 9, 9, 9};
    EXPECT_EQ(Jov_parseVersion("4.6.0 Build", nullptr, slots, 4), 3);
    EXPECT_EQ(slots[0], 4);
    EXPECT_EQ(slots[1], 6);
    EXPECT_EQ(slots[2], 0);
    EXPECT_EQ(slots[3], 0);
    EXPECT_EQ(Jov_parseVersion("3.3", nullptr, slots, 2), 2);
    EXPECT_EQ(slots[0], 3);
    EXPECT_EQ(slots[1], 3);
    EXPECT_EQ(Jov_parseVersion("1.2.3.4", nullptr, slots, 2), 2);
    EXPECT_EQ(Jov_parseVersion("OpenGL ES 3.2", nullptr, slots, 2), 0);
    EXPECT_EQ(slots[0], 0);
    const char *bounded = "2.1.5";
    EXPECT_EQ(Jov_parseVersion(bounded, bounded + 3, slots, 3), 2);
    EXPECT_EQ(slots[2], 0);
}

TEST(Parser, CharTable)
{
    const struct {
        const char *text;
        int32_t code;
        int advance;
    } rows[] = {
        {"\\u0041", 65, 6},
        {"\\x41", static_cast<int32_t>(65 | 0x80000000u), 4},
        {"\\101", 65, 4},
        {"\\1014", 65, 4},    /* at most three octal digits */
        {"\\0", 0, 2},
        {"\\q", 'q', 2},
        {"\\n", 10, 2},
        {"\\e", 27, 2},
        {"\\?", 63, 2},
        {"\\\\", 92, 2},
        {"\\U0001F600", 0x1F600, 10},
        {"A", 65, 1},
        {"\xC3", 0xC3, 1},
        {"\\x", JOVPARSER_BADCHAR, 0},
        {"\\x100", JOVPARSER_BADCHAR, 0}, /* above 255 */
        {"\\u004", JOVPARSER_BADCHAR, 0}, /* exactly four digits */
        {"\\U00110000", JOVPARSER_BADCHAR, 0},
        {"\\uD800", JOVPARSER_BADCHAR, 0}, /* a surrogate has no encoding */
        {"\\400", JOVPARSER_BADCHAR, 0},
        {"\\", JOVPARSER_BADCHAR, 0},      /* a backslash before the NUL */
        {"", JOVPARSER_BADCHAR, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const char *next = nullptr;
        EXPECT_EQ(JovParser_parseChar(row.text, nullptr, &next), row.code);
        if (row.code != JOVPARSER_BADCHAR) {
            EXPECT_EQ(next - row.text, row.advance);
        }
    }
    const char *text = "\\n";
    EXPECT_EQ(JovParser_parseChar(text, text + 1, nullptr), JOVPARSER_BADCHAR);
    EXPECT_EQ(JovParser_parseChar(text, text, nullptr), JOVPARSER_BADCHAR);
    EXPECT_EQ(JovParser_parseChar(nullptr, nullptr, nullptr), JOVPARSER_BADCHAR);
    /* Inside a bounded text a NUL is an ordinary byte. */
    const char withNul[] = {'\0', 'x'};
    EXPECT_EQ(JovParser_parseChar(withNul, withNul + 2, nullptr), 0);
}

TEST(Parser, StringTable)
{
    const struct {
        const char *text;
        int consumed;
        const char *bytes; /* appended */
        size_t length;
    } rows[] = {
        {"\"a\\tb\" rest", 6, "a\tb", 3},
        {"'it\\'s'", 7, "it's", 4},
        {"\"say \\\"hi\\\"\"", 12, "say \"hi\"", 8},
        {"\"\\u00e9\\x41\\101\"", 16, "\xC3\xA9\x41\x41", 4}, /* code points as UTF-8, \x raw */
        {"\"\\351\"", 6, "\xC3\xA9", 2},               /* an octal escape is a code point */
        {"\"\xC3\xA9\"", 4, "\xC3\xA9", 2},            /* unescaped UTF-8 stays as it is */
        {"\"\\U0001F600\"", 12, "\xF0\x9F\x98\x80", 4},
        {"\"open", 5, "open", 4},                         /* ends before the closing quote */
        {"\"\\xZZ\"", 0, "", 0},                           /* a bad escape */
        {"plain", 0, "", 0},
        {"", 0, "", 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        Jbuffer *buffer = Jbuffer_create();
        EXPECT_EQ(JovParser_parseString(row.text, nullptr, buffer), row.consumed);
        size_t length = 0;
        const char *bytes = Jbuffer_get(buffer, &length);
        if (row.consumed > 0) {
            EXPECT_EQ(std::string(bytes, length), std::string(row.bytes, row.length));
        }
        Jbuffer_release(buffer);
    }
    /* A bounded text ends at its end; no buffer only measures. */
    const char *text = "\"abc\"";
    EXPECT_EQ(JovParser_parseString(text, text + 3, nullptr), 3);
    EXPECT_EQ(JovParser_parseString(text, nullptr, nullptr), 5);
}

/* strtod of the C library in the C locale, the reference for correct
 * rounding. */
class CLocale {
public:
    CLocale() : locale_(newlocale(LC_ALL_MASK, "C", (locale_t)0)) {}
    ~CLocale() { freelocale(locale_); }
    double strtod(const char *text, char **end) const { return strtod_l(text, end, locale_); }

private:
    locale_t locale_;
};

TEST(Number, StrtodMatchesTheCLibrary)
{
    CLocale c;
    std::mt19937_64 random(20240611);
    char text[64];
    const int count = 1000000;
    int mismatches = 0;
    for (int i = 0; i < count; ++i) {
        /* 1 to 17 significant digits, a point somewhere (or none), an
         * exponent from -300 to 300, sometimes a sign or leading zeros. */
        int digits = 1 + static_cast<int>(random() % 17);
        int point = static_cast<int>(random() % (digits + 2)) - 1;
        int exponent = static_cast<int>(random() % 601) - 300;
        char *p = text;
        uint64_t bits = random();
        if (bits & 1) {
            *p++ = (bits & 2) ? '-' : '+';
        }
        if ((bits & 12) == 0) {
            *p++ = '0';
        }
        for (int d = 0; d < digits; ++d) {
            if (d == point) {
                *p++ = '.';
            }
            *p++ = static_cast<char>('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
        }
        p += snprintf(p, 16, "%c%d", (bits & 16) ? 'e' : 'E', exponent);
        char *wantEnd, *gotEnd;
        double want = c.strtod(text, &wantEnd);
        double got = Jov_strtod(text, &gotEnd);
        if (memcmp(&want, &got, sizeof want) != 0 || wantEnd != gotEnd) {
            if (++mismatches <= 5) {
                ADD_FAILURE() << text << ": got " << got << ", the C library says " << want;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

/* The cases the direct conversion of decimal digits treats apart, each
 * against the C library: values near halfway between two doubles (2^53 + 1
 * and its neighbours, five-ended digit strings), 18 to 25 digits (more than
 * the significand holds), the exactly computed range (up to 2^53 times
 * 10^22), the subnormal and overflow ends, and random digits at every
 * exponent from -345 to 310. */
TEST(Number, StrtodDirectConversionEdges)
{
    CLocale c;
    std::vector<std::string> texts = {"9007199254740993", "9007199254740992", "9007199254740994",
                                      "9007199254740995", "9007199254740993e0", "90071992547409930e-1",
                                      "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9e-324",
                                      "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308",
                                      "1.7976931348623158e308", "1.7976931348623159e308", "1e23", "8.589973e9",
                                      "9007199254740992e22", "9007199254740993e22", "9007199254740992e-22",
                                      "123456789012345678", "1234567890123456789", "12345678901234567890",
                                      "98765432109876543210987e-3", "0.000000000000000000000000001",
                                      "1.00000000000000011102230246251565404236316680908203125",
                                      "1.00000000000000011102230246251565404236316680908203124",
                                      "1.00000000000000011102230246251565404236316680908203126", "0e999", "1e-400",
                                      "1e400", "18446744073709551615", "18446744073709551616", "5e-324", "3e-324"};
    std::mt19937_64 random(99);
    char text[80];
    for (int exponent = -345; exponent <= 310; ++exponent) {
        for (int k = 0; k < 40; ++k) {
            int digits = 1 + static_cast<int>(random() % 22);
            char *p = text;
            for (int d = 0; d < digits; ++d) {
                /* Often a run of nines or zeros, which ends near a boundary. */
                uint64_t r = random();
                *p++ = static_cast<char>(d == 0 ? '1' + r % 9 : (r & 24) == 0 ? '9' : (r & 24) == 8 ? '0' : '0' + r % 10);
            }
            snprintf(p, 16, "e%d", exponent);
            texts.push_back(text);
            texts.push_back(std::string(text, p) + "5e" + std::to_string(exponent - 1));
        }
    }
    for (const std::string &unsignedText : texts) {
        /* Each also with either sign: the sign's bit lands on the value
         * however it was rounded, an infinity and a zero included. */
        for (const std::string &t : {unsignedText, "-" + unsignedText, "+" + unsignedText}) {
            char *wantEnd, *gotEnd;
            double want = c.strtod(t.c_str(), &wantEnd);
            double got = Jov_strtod(t.c_str(), &gotEnd);
            ASSERT_EQ(memcmp(&want, &got, sizeof want), 0) << t << ": got " << got << ", the C library says " << want;
            ASSERT_EQ(gotEnd - t.c_str(), wantEnd - t.c_str()) << t;
        }
    }
}

/* The oracle for unsigned decimal text: std::from_chars, which leaves the
 * value alone when the result is out of range (then an infinity or a zero,
 * as the C library says). */
double fromChars(const std::string &t)
{
    double value = -1.0;
    auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    EXPECT_EQ(result.ptr, t.data() + t.size()) << t;
    if (result.ec == std::errc::result_out_of_range) {
        return strtod(t.c_str(), nullptr);
    }
    return value;
}

/* Decimal texts that are hard to round: the exact midpoints between random
 * neighbouring doubles (normal and subnormal) and those cut to 17, 19 and
 * 20 significant digits, each also one unit below and above in its last
 * digit; random 19 and 20 digit significands at every exponent from -350
 * to 320; long texts (hundreds of digits, leading zeros after the point,
 * trailing zeros); the ends of the range. */
std::vector<std::string> hardDecimals()
{
    std::vector<std::string> texts = {
        "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "2.2250738585072012e-308",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
        "179769313486231580793728971405301e276", "179769313486231580793728971405302e276",
        "9007199254740993", "9007199254740993e-5", "9007199254740993e7", "18014398509481989e10",
        "9999999999999999999", "99999999999999999999", "1000000000000000000000000",
        "123456789012345678e300", "123456789012345678e-330", "1e308", "1e309", "1e-324", "1e-342", "1e-343",
        "1e22", "1e23", "4503599627370497.5", "4503599627370496.5", "0.1", "0.3", "2.5e-1"};
    std::mt19937_64 random(31337);
    char text[1400];
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = random() & ((UINT64_C(1) << 63) - 1);
        if (i % 5 == 0) {
            bits &= (UINT64_C(1) << 52) - 1; /* subnormal */
        }
        double low;
        memcpy(&low, &bits, sizeof low);
        if (!isfinite(low) || low == DBL_MAX) {
            continue;
        }
        long double middle = (static_cast<long double>(low) + nextafter(low, HUGE_VAL)) / 2; /* exact */
        snprintf(text, sizeof text, "%.1100Le", middle);
        std::string exact = text;
        /* Without its trailing zeros. */
        size_t e = exact.find('e');
        size_t last = exact.find_last_not_of('0', e - 1);
        texts.push_back(exact.substr(0, last + 1) + exact.substr(e));
        for (int digits : {17, 19, 20}) {
            snprintf(text, sizeof text, "%.*Le", digits - 1, middle);
            std::string cut = text;
            texts.push_back(cut);
            /* One unit below and above in the last digit: the digit before
             * the 'e' moved, unless that would carry. */
            size_t at = cut.find('e') - 1;
            if (cut[at] > '0') {
                std::string below = cut;
                below[at]--;
                texts.push_back(below);
            }
            if (cut[at] < '9') {
                std::string above = cut;
                above[at]++;
                texts.push_back(above);
            }
        }
    }
    for (int exponent = -350; exponent <= 320; ++exponent) {
        for (int k = 0; k < 12; ++k) {
            int digits = k < 6 ? 19 : 20;
            char *p = text;
            for (int d = 0; d < digits; ++d) {
                *p++ = static_cast<char>('0' + (d == 0 ? 1 + random() % 9 : random() % 10));
            }
            if (digits == 20 && text[0] > '1') {
                text[0] = '1'; /* some of them above 2^64 still */
            }
            snprintf(p, 16, "e%d", exponent);
            texts.push_back(text);
        }
    }
    for (int i = 0; i < 200; ++i) {
        int zeros = static_cast<int>(random() % 400);
        int digits = 1 + static_cast<int>(random() % 800);
        std::string t = "0.";
        t.append(static_cast<size_t>(zeros), '0');
        for (int d = 0; d < digits; ++d) {
            t.push_back(static_cast<char>('0' + random() % 10));
        }
        t.append(static_cast<size_t>(random() % 50), '0');
        t += "e" + std::to_string(static_cast<int>(random() % 700) - 50);
        texts.push_back(t);
    }
    return texts;
}

TEST(Number, StrtodMatchesFromCharsOnHardCases)
{
    std::vector<std::string> texts = hardDecimals();
    ASSERT_GT(texts.size(), 100000u);
    int mismatches = 0;
    for (const std::string &t : texts) {
        double want = fromChars(t);
        for (const std::string &written : {t, "-" + t}) {
            char *end = nullptr;
            double got = Jov_strtod(written.c_str(), &end);
            double signedWant = written[0] == '-' ? -want : want;
            if (memcmp(&got, &signedWant, sizeof got) != 0 || end != written.c_str() + written.size()) {
                if (++mismatches <= 5) {
                    ADD_FAILURE() << written << ": got " << got << ", from_chars says " << signedWant;
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

/* What one reading gives: the value's bits and the bytes consumed. */
struct Reading {
    uint64_t bits;
    ptrdiff_t consumed;
    bool operator==(const Reading &) const = default;
};

Reading readWith(const char *text, const char *end, int reading)
{
    const char *stop = nullptr;
    double value = jnumber_parseDoubleReading(text, end, &stop, reading);
    Reading r;
    memcpy(&r.bits, &value, sizeof value);
    r.consumed = stop - text;
    return r;
}

/* The common decimal form read by words and by bytes gives what the
 * literal scanner alone gives, on NUL-terminated text and on every prefix
 * of bounded text: the hard cases with a sign and something after them,
 * and the forms next to the common one (radix prefixes, octal, suffixes,
 * exponent markers without digits, points, blanks). */
TEST(Number, StrtodReadingsAgree)
{
    std::vector<std::string> texts = {
        "0", "-0", "+0", "0.", ".5", "-.5e1", ".", "-.", ".e1", "0.e", "1e", "1e+", "1e-x", "1E5", "1e+05",
        "12.5.6", "1..2", "017", "08", "08.5", "09e1", "0x1p3", "0X1A", "0b101", "0B2", "00.5", "0e5", "0f",
        "1.5f", "1.5F", "2L", "7ull", "7u", "1.5u", "10px", "  \t 42", "\t-3", "1e99999999999", "1e-99999999999",
        "123456789012345678901234567890", "0.0000000000000000000001", "1234567890123456789", "12345678.12345678e-3",
        "12345678", "123456781234567812345678", "99999999", "1e5x", "1e5.", "1e5,", "5e-324", "1e-400",
        "1e400", "  ", "", "-", "+-1", "--1", "1 2", "3.14159265358979323846264338327950288",
        /* exponent signs and lengths */
        "1e+-5", "1e-+5", "1e--5", "1e++5", "-1e-0", "+1e+0", "-0e-0", "-0.0e+5", "1e-5", "1e+5", "-9e-9", "1e0308",
        "1e00000000000000000000308", "1e-00000000000000000000324", "1e0000000000000000001", "1e000000000000000001",
        "1e9999999999999999999", "1e-9999999999999999999", "0e99999999999999999999", "1e1000000", "1e-1000000",
        "1e999999", "-1e-999999", "1.5e+12345678", "-2.5e-12345678", "123456789e-00000008", "4.9e-0324",
        /* words named like numbers, which are none */
        "inf", "-inf", "+inf", "infinity", "nan", "-nan", "NaN", "INF", "nan(1)"};
    std::vector<std::string> hard = hardDecimals();
    for (size_t i = 0; i < hard.size(); i += 7) {
        texts.push_back((i & 8 ? "-" : "") + hard[i] + (i & 16 ? "," : i & 32 ? "e" : ""));
    }
    int mismatches = 0;
    auto check = [&](const char *text, const char *end) {
        Reading scanner = readWith(text, end, 2);
        for (int reading : {0, 1}) {
            if (!(readWith(text, end, reading) == scanner) && ++mismatches <= 5) {
                ADD_FAILURE() << std::string(text, end != nullptr ? end : text + strlen(text)) << ": reading "
                              << reading << " differs from the literal scanner's";
            }
        }
    };
    for (const std::string &t : texts) {
        check(t.c_str(), nullptr);
        for (size_t n = 0; n <= t.size(); ++n) {
            check(t.c_str(), t.c_str() + n);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

/* Digits that run up to the end of a page followed by an inaccessible one:
 * the reading by words stays in its page, with the NUL last in the page
 * and with bounded text that ends there. */
TEST(Number, StrtodStaysInItsPage)
{
    long page = sysconf(_SC_PAGESIZE);
    ASSERT_GT(page, 0);
    size_t size = static_cast<size_t>(page);
    char *map = static_cast<char *>(mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map + size, size, PROT_NONE), 0);
    const char *numbers[] = {"1", "12345678", "123456789", "1234567.1234567", "-1.5e300", "98765432101234567e-9"};
    for (const char *number : numbers) {
        size_t n = strlen(number);
        for (size_t pad = 0; pad < 10; ++pad) {
            /* NUL-terminated, the NUL in the page's last byte, pad bytes
             * of "x" before it (which end the number). */
            char *text = map + size - 1 - n - pad;
            memcpy(text, number, n);
            memset(text + n, 'x', pad);
            map[size - 1] = '\0';
            char *end = nullptr;
            double value = Jov_strtod(text, &end);
            if (pad == 0) {
                EXPECT_EQ(value, strtod(number, nullptr)) << number;
                EXPECT_EQ(end, text + n) << number;
            }
            /* Bounded, the text's last byte the page's last byte. */
            char *bounded = map + size - n;
            memcpy(bounded, number, n);
            EXPECT_EQ(Jov_strntod(bounded, &end, n), strtod(number, nullptr)) << number;
            EXPECT_EQ(end, bounded + n) << number;
        }
    }
    munmap(map, 2 * size);
}

} // namespace
