// The formatter's documented cases, one row each: format, arguments, exact
// bytes and return value. Then the argument provider and its record setters.
#include "jovsal/format.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace {

/* Formats through Jov_vsnprintf into a roomy buffer and compares bytes and result. */
void expectFormat(int line, const std::string &expected, const char *format, ...)
{
    SCOPED_TRACE(testing::Message() << "row at line " << line << ": " << format);
    std::vector<char> buffer(expected.size() + 64, '\x7f');
    va_list args;
    va_start(args, format);
    int r = Jov_vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    ASSERT_EQ(r, int(expected.size()));
    EXPECT_EQ(std::string(buffer.data(), size_t(r)), expected);
    EXPECT_EQ(buffer[size_t(r)], '\0');
}

#define ROW(expected, ...) expectFormat(__LINE__, expected, __VA_ARGS__)

} // namespace

TEST(FormatTable, StringsAndPadding)
{
    ROW("   ab", "%5s", "ab");
    ROW("ab   ", "%-5s", "ab");
    ROW("ab", "%05s", "ab");   // zero-pad leaves strings unpadded
    ROW("ab   ", "%-05s", "ab"); // left-justify wins over zero-pad
    ROW("(null)", "%s", (const char *)nullptr);
    ROW("abc", "%.3s", "abcdef");
    ROW("", "%.0s", "abcdef");
    ROW("\xC3\xA9" "a", "%#.2s", "\xC3\xA9" "ab"); // two characters, three bytes
    ROW("\xC3\xA9", "%.2s", "\xC3\xA9" "ab");      // without '#', two bytes
    ROW("", "%#.2s", "\xFF" "ab");                   // invalid sequence at the start
    ROW("a", "%#.3s", "a\xE2\x82");                  // stops at a cut sequence
    ROW(std::string(299, ' ') + "x", "%300s", "x");  // wide fields are kept whole
}

TEST(FormatTable, Integers)
{
    // Plain decimals, each digit count around the digit-pair steps.
    ROW("0", "%d", 0);
    ROW("9|10|99|100|-1|-10|-100", "%d|%d|%d|%d|%d|%d|%d", 9, 10, 99, 100, -1, -10, -100);
    ROW("-2147483648|2147483647", "%d|%d", INT32_MIN, INT32_MAX);
    ROW("0|4294967295", "%u|%u", 0, UINT32_MAX);
    ROW("a 12345 b", "a %d b", 12345);
    ROW("0", "%#x", 0);
    ROW("0xff", "%#x", 255);
    ROW("0x000000ff", "%#010x", 255);
    ROW("0XFF", "%#X", 255);
    ROW("010", "%#o", 8);
    ROW("0b101", "%#b", 5);
    ROW("+5", "%+d", 5);
    ROW(" 5", "% d", 5);
    ROW("5", "%+u", 5);
    ROW("", "%.0d", 0);
    ROW("007", "%.3d", 7);
    ROW("007  ", "%-5.3d", 7);
    ROW("44", "%hhd", 300);
    ROW("4464", "%hd", 70000);
    ROW("-42", "%i", -42);
    ROW("4294967295", "%u", -1);
    // 'l' is the C long: 64 bits here.
    ROW("1099511627776", "%ld", 1L << 40);
    ROW("-1", "%ld", -1L);
    ROW("18446744073709551615", "%llu", ~0ULL);
    ROW("-9223372036854775808", "%lld", INT64_MIN);
    ROW("ffffffffffffffff", "%zx", SIZE_MAX);
    // Widths are honoured in full, also past 32 characters.
    ROW(std::string(39, '0') + "1", "%040d", 1);
    ROW("-" + std::string(38, '0') + "1", "%040d", -1);
    ROW(std::string(64, '1'), "%llb", ~0ULL); // all 64 binary digits
    ROW("0b" + std::string(64, '1'), "%#llb", ~0ULL);
    ROW("5    |", "%-*d|", 5, 5);
    ROW("5    |", "%*d|", -5, 5); // negative '*' width left-justifies
    ROW("+0005", "%+05d", 5);
    ROW("  0x1f", "%#6x", 31);
    ROW("0x1f  ", "%-#6x", 31);
    ROW("0", "%#.0o", 0);
}

TEST(FormatTable, Floats)
{
    ROW("2 4 0", "%.0f %.0f %.0f", 2.5, 3.5, 0.5);
    ROW("0.2 0.8", "%.1f %.1f", 0.25, 0.75);
    ROW("1.000000e+10", "%f", 1e10);
    ROW("1.000000E+10", "%F", 1e10);
    ROW("-1.000000e+10", "%f", -1e10);
    ROW("1000000000.000000", "%f", 1e9);
    // Precision above 9 prints the right digits.
    ROW("0.500000000000", "%.12f", 0.5);
    ROW("0.123456789123", "%.12f", 0.1234567891234);
    ROW("0.1000000000000000055511151231257827", "%.34f", 0.1);
    ROW("0.000000e+00", "%e", 0.0);
    ROW("1.000000e+100", "%e", 1e100);
    ROW("1.000e+01", "%.3e", 9.9996);
    ROW("4.940656e-324", "%e", 5e-324);
    ROW("1.797693e+308", "%e", 1.7976931348623157e308);
    ROW("1.00000e+06", "%g", 1e6); // the exponent style of g keeps its zeros
    ROW("100000", "%g", 100000.0);
    ROW("0.5", "%g", 0.5);
    ROW("0.500000", "%#g", 0.5);
    ROW("0", "%g", 0.0);
    ROW("0.0001", "%g", 0.0001);
    ROW("1.00000e-05", "%g", 0.00001);
    ROW("1.00000E-05", "%G", 0.00001);
    ROW("1e+02", "%.0g", 100.0);
    ROW("3.14159", "%g", 3.14159265);
    ROW("-0.000000", "%f", -0.0);
    ROW("3", "%#.0f", 3.0); // the alternate form never forces a point
    ROW("3e+00", "%#.0e", 3.0);
    ROW("3", "%.*f", -1, 3.0); // a negative '*' precision counts as 0
    ROW("-0003.142", "%09.3f", -3.14159);
    ROW("1.23e+04    |", "%-12.2e|", 12345.678);
    ROW("00001.5e+00", "%011.1e", 1.5);
    ROW("nan", "%f", NAN);
    ROW("-inf", "%f", -INFINITY);
    ROW("+inf", "%+f", INFINITY);
    ROW("inf", "%05f", INFINITY); // no padding at all under zero-pad
    ROW("  inf", "%5f", INFINITY);
    ROW("inf  ", "%-5E", INFINITY); // no upper-case forms
    ROW("nan", "%G", NAN);
}

TEST(FormatTable, CharactersPointersAndOthers)
{
    ROW("\xE2\x82\xAC", "%c", 0x20AC);
    ROW("\xEF\xBF\xBD", "%c", 0xD800);
    ROW("\xEF\xBF\xBD", "%c", 0x110000);
    ROW("\xF0\x9F\x98\x80", "%c", 0x1F600);
    ROW("  A", "%3c", 'A');
    ROW("A", "%03c", 'A');
    ROW("\xC3\xBF", "%c", -1);   // a signed char 0xFF
    ROW("\xC2\x80", "%c", -128); // a signed char 0x80
    ROW("\xEF\xBF\xBD", "%c", -129);
    ROW("0000000000001234", "%p", (void *)0x1234);
    ROW("0000000000001234", "%20p", (void *)0x1234);
    ROW("0X00000000001234", "%#p", (void *)0x1234);
    ROW("0XFF00000000001234", "%#p", (void *)0xFF00000000001234); // no digit lost
    ROW("y", "%y", 1);
    ROW("y", "%5y");
    ROW("%", "%%");
    ROW("%", "%5%");
    ROW("100%", "%d%%", 100);
    ROW("abc", "abc%");  // a directive cut off by the end writes nothing
    ROW("abc", "abc%-5");
    ROW("abc", "abc%.3l");
    ROW("", "");
}

TEST(FormatTable, EntryPoints)
{
    char buffer[16];
    // A cut output keeps a NUL in the last byte and returns the full length.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Jov_snprintf(buffer, 4, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "123");
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Jov_snprintf(buffer, 0, "%d", 12345), 5);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(Jov_snprintf(nullptr, 100, "%d", 12345), 5);
    EXPECT_EQ(Jov_snprintf(buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');

    EXPECT_EQ(Jov_sprintf(buffer, "%s-%d", "ab", 7), 4);
    EXPECT_STREQ(buffer, "ab-7");
    EXPECT_EQ(Jov_sprintf(nullptr, "%s-%d", "ab", 7), 4);

    std::string out;
    auto append = [](void *data, const char *bytes, size_t count, size_t) {
        static_cast<std::string *>(data)->append(bytes, count);
    };
    EXPECT_EQ(Jov_xprintf(append, &out, "%05.1f|%s", 2.25, "x"), 7);
    EXPECT_EQ(out, "002.2|x");
    out.clear();
    EXPECT_EQ(Jov_xnprintf(append, &out, 3, "%s", "abcdef"), 6);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(Jov_xprintf(nullptr, nullptr, "%d", 123), 3);
    EXPECT_EQ(Jov_xprintf(append, &out, nullptr), -1);

    // A length beyond the signed 32-bit range fails.
    EXPECT_EQ(Jov_xprintf(nullptr, nullptr, "%*d%*d", INT32_MAX, 1, 10, 1), -1);
    EXPECT_EQ(Jov_xprintf(nullptr, nullptr, "%*d", INT32_MAX, 1), INT32_MAX);
}

TEST(FormatTable, Frexp10)
{
    struct Case {
        double x;
        int negative, exponent;
        double mantissa;
    } cases[] = {
        {0.0, 0, 0, 0.0},     {1.0, 0, 0, 1.0},     {-2.5, 1, 0, 2.5},      {1e6, 0, 6, 1.0},
        {999.0, 0, 2, 9.99},  {9.9999999999999999e22, 0, 22, 9.9999999999999999}, {1e23, 0, 22, 9.9999999999999999},  {0.05, 0, -2, 5.0},   {1e-300, 0, -300, 1.0}, {1.5e308, 0, 308, 1.5},
        {5e-324, 0, -324, 4.94065645841246544}, {2.2250738585072014e-308, 0, -308, 2.2250738585072014},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        int negative = -1, exponent = 12345;
        double mantissa = Jov_frexp10(c.x, &negative, &exponent);
        EXPECT_EQ(negative, c.negative);
        EXPECT_EQ(exponent, c.exponent);
        EXPECT_NEAR(mantissa, c.mantissa, 1e-15 * c.mantissa);
    }
    EXPECT_EQ(Jov_frexp10(12.0, nullptr, nullptr), 1.2);
    // Every exponent across the range lands the mantissa in [1, 10).
    for (int e = -320; e <= 307; e++) {
        double x = 3.7 * pow(10.0, e);
        int exponent;
        double mantissa = Jov_frexp10(x, nullptr, &exponent);
        ASSERT_GE(mantissa, 1.0) << x;
        ASSERT_LT(mantissa, 10.0) << x;
    }
}

namespace {

/* A provider that answers from a list of prepared records and notes the
 * kinds and indexes it was asked for. */
struct Answers {
    std::vector<JovFormatArg> records;
    std::vector<std::pair<int, int>> asked; /* (index, kind) */
    int32_t status = 0;
    int released = 0;
    void *releasedValue = nullptr;
};

int32_t answer(void *data, JovFormatArg *arg, int32_t index, int32_t kind)
{
    auto *answers = static_cast<Answers *>(data);
    answers->asked.push_back({index, kind});
    if (size_t(index) < answers->records.size()) {
        *arg = answers->records[size_t(index)];
    }
    return answers->status;
}

void noteRelease(JovFormatArg *, void *value, void *data)
{
    auto *answers = static_cast<Answers *>(data);
    answers->released++;
    answers->releasedValue = value;
}

int provide(Answers &answers, std::string &out, const char *format, size_t limit = SIZE_MAX)
{
    out.clear();
    auto append = [](void *data, const char *bytes, size_t count, size_t) {
        static_cast<std::string *>(data)->append(bytes, count);
    };
    return jovsal_znprintf(append, &out, answer, &answers, limit, format);
}

} // namespace

TEST(FormatProvider, KindsIndexesAndValues)
{
    Answers a;
    a.records.resize(9);
    JovFormatArg_setInt(&a.records[0], 6);
    JovFormatArg_setInt(&a.records[1], -42);
    JovFormatArg_setString(&a.records[2], "abcdef", 3); // byte limit
    JovFormatArg_setInt(&a.records[3], 2);
    JovFormatArg_setDouble(&a.records[4], 3.14159);
    JovFormatArg_setChar(&a.records[5], 0x20AC);
    JovFormatArg_setPointer(&a.records[6], (void *)0xabc);
    JovFormatArg_setUInt64(&a.records[7], 0xfedcba9876543210ull);
    JovFormatArg_setUInt(&a.records[8], 0xffffffffu);
    std::string out;
    int r = provide(a, out, "%*d|%s|%.*f|%c|%p|%llx|%u%%");
    EXPECT_EQ(out, "   -42|abc|3.14|\xE2\x82\xAC|0000000000000ABC|fedcba9876543210|4294967295%");
    EXPECT_EQ(r, int(out.size()));
    std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 1}, {2, 8}, {3, 1}, {4, 5},
                                                 {5, 7}, {6, 6}, {7, 4}, {8, 2}};
    EXPECT_EQ(a.asked, expected);
}

TEST(FormatProvider, IntegerKindsAcceptAnyTag)
{
    Answers a;
    a.records.resize(3);
    JovFormatArg_setInt64(&a.records[0], 1LL << 33 | 7); // read as 32 bits for %d
    JovFormatArg_setDouble(&a.records[1], -3.9);          // converted
    JovFormatArg_setInt(&a.records[2], -1);               // sign-extended for %lld
    std::string out;
    EXPECT_EQ(provide(a, out, "%d %d %lld"), 7);
    EXPECT_EQ(out, "7 -3 -1");
}

TEST(FormatProvider, Failures)
{
    std::string out;
    {
        // A double asked for, an integer answered.
        Answers a;
        a.records.resize(1);
        JovFormatArg_setInt(&a.records[0], 1);
        EXPECT_EQ(provide(a, out, "ab%f"), -1);
        EXPECT_EQ(out, "ab"); // text already delivered stays delivered
    }
    {
        Answers a;
        a.records.resize(1); // tag 0
        JovFormatArg_clear(&a.records[0]);
        EXPECT_EQ(provide(a, out, "%d"), -1);
    }
    {
        Answers a;
        a.records.resize(1);
        JovFormatArg_setInt(&a.records[0], 1);
        a.status = -5;
        EXPECT_EQ(provide(a, out, "x%dy"), -1);
        EXPECT_EQ(out, "x");
    }
    {
        // Without a provider the variable arguments are used.
        auto append = [](void *data, const char *bytes, size_t count, size_t) {
            static_cast<std::string *>(data)->append(bytes, count);
        };
        out.clear();
        EXPECT_EQ(Jov_znprintf(append, &out, nullptr, nullptr, SIZE_MAX, "%d-%s", 5, "z"), 3);
        EXPECT_EQ(out, "5-z");
    }
}

TEST(FormatProvider, ReleaseRunsOnceAfterTheArgumentIsWritten)
{
    Answers a;
    a.records.resize(2);
    static const char text[] = "hello";
    JovFormatArg_setString(&a.records[0], text, UINT64_MAX);
    JovFormatArg_setRelease(&a.records[0], noteRelease, &a);
    EXPECT_EQ(a.records[0].tag, uint32_t(JOVFORMAT_TAG_STRING));
    JovFormatArg_setInt(&a.records[1], 1);
    JovFormatArg_setRelease(&a.records[1], noteRelease, &a);
    std::string out;
    EXPECT_EQ(provide(a, out, "%s"), 5);
    EXPECT_EQ(a.released, 1);
    EXPECT_EQ(a.releasedValue, (void *)text);
    // A record refused for its tag is released too, with a null value for integers.
    EXPECT_EQ(provide(a, out, "%s%c"), -1);
    EXPECT_EQ(a.released, 3);
    EXPECT_EQ(a.releasedValue, nullptr);
}

TEST(FormatProvider, RecordSetters)
{
    JovFormatArg arg;
    JovFormatArg_clear(&arg);
    EXPECT_EQ(JovFormatArg_isEmpty(&arg), 1);
    EXPECT_EQ(JovFormatArg_isEmpty(nullptr), 1);
    JovFormatArg_setUInt(&arg, 7);
    EXPECT_EQ(arg.tag, 2u);
    EXPECT_EQ(JovFormatArg_isEmpty(&arg), 0);
    JovFormatArg_setInt64(&arg, -7);
    EXPECT_EQ(arg.tag, 3u);
    JovFormatArg_setUInt64(&arg, 7);
    EXPECT_EQ(arg.tag, 4u);
    JovFormatArg_setChar(&arg, 'x');
    EXPECT_EQ(arg.tag, 7u);
    JovFormatArg_setRelease(&arg, noteRelease, &arg);
    EXPECT_EQ(arg.tag, 7u);
    EXPECT_EQ(arg.releaseData, &arg);
    // Null records are ignored.
    JovFormatArg_setInt(nullptr, 1);
    JovFormatArg_setString(nullptr, "x", 1);
    JovFormatArg_setRelease(nullptr, nullptr, nullptr);
    JovFormatArg_clear(nullptr);
}
