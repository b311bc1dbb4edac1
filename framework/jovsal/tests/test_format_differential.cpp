// The formatter against the C library's snprintf on random directives.
//
// Integers, strings and ASCII characters must match byte for byte, with these
// exclusions where our dialect documents another rule:
//   - zero-pad ('0') is not drawn for %s and %c: our strings and characters
//     stay unpadded under it, the C library pads with spaces;
//   - no negative '*' precision: ours counts as 0, the C library's as none.
//
// Floating point must give the same digits, after mapping the reference
// through the documented rules of our dialect:
//   - %f / %F of a magnitude above 1e9 is written in exponent form (%e / %E);
//   - the alternate form never forces a point, so '#' is dropped from the
//     reference whenever no fraction digit is written (precision 0 of %e and
//     %f, and a %g whose fixed or exponent style has no fraction digit);
//   - the exponent style of %g keeps its trailing zeros: the reference is
//     %e with precision P - 1 wherever the C library's %g takes that style.
#include "jovsal/format.h"

#include <gtest/gtest.h>
#include <math.h>
#include <random>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

struct Directive {
    std::string flags;
    int width = -1;     /* -1 none */
    bool starWidth = false;
    int precision = -1; /* -1 none */
    bool starPrecision = false;
    std::string length;
    char conversion = 'd';

    std::string text(bool keepAlt = true) const
    {
        std::string s = "%";
        for (char c : flags) {
            if (c != '#' || keepAlt) {
                s += c;
            }
        }
        if (starWidth) {
            s += '*';
        } else if (width >= 0) {
            s += std::to_string(width);
        }
        if (starPrecision) {
            s += ".*";
        } else if (precision >= 0) {
            s.append(".").append(std::to_string(precision));
        }
        return s + length + conversion;
    }
};

struct Pair {
    char ours[512];
    char theirs[512];
    int r1;
    int r2;

    bool same() const { return r1 == r2 && r1 >= 0 && r1 < 512 && memcmp(ours, theirs, size_t(r1)) == 0; }
};

/* Calls both formatters with the '*' arguments (when used) in front of the value. */
template <typename T>
Pair callBoth(const Directive &d, const std::string &reference, T value)
{
    Pair p;
    std::string f = d.text();
    const char *fmt = f.c_str();
    const char *ref = reference.c_str();
    int w = d.width, q = d.precision;
    if (d.starWidth && d.starPrecision) {
        p.r1 = Jov_snprintf(p.ours, sizeof p.ours, fmt, w, q, value);
        p.r2 = snprintf(p.theirs, sizeof p.theirs, ref, w, q, value);
    } else if (d.starWidth) {
        p.r1 = Jov_snprintf(p.ours, sizeof p.ours, fmt, w, value);
        p.r2 = snprintf(p.theirs, sizeof p.theirs, ref, w, value);
    } else if (d.starPrecision) {
        p.r1 = Jov_snprintf(p.ours, sizeof p.ours, fmt, q, value);
        p.r2 = snprintf(p.theirs, sizeof p.theirs, ref, q, value);
    } else {
        p.r1 = Jov_snprintf(p.ours, sizeof p.ours, fmt, value);
        p.r2 = snprintf(p.theirs, sizeof p.theirs, ref, value);
    }
    return p;
}

std::string describe(const std::string &format, const Pair &p)
{
    return format + " -> ours [" + std::string(p.ours, p.r1 > 0 ? size_t(p.r1) : 0) + "] " +
           std::to_string(p.r1) + ", C [" + std::string(p.theirs, p.r2 > 0 ? size_t(p.r2) : 0) + "] " +
           std::to_string(p.r2);
}

class Random {
public:
    explicit Random(uint64_t seed) : engine(seed) {}
    uint64_t bits() { return engine(); }
    int below(int n) { return int(engine() % uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }

    std::string flags(const char *allowed)
    {
        std::string s;
        for (const char *c = allowed; *c; c++) {
            if (chance(25)) {
                s += *c;
            }
        }
        for (size_t i = s.size(); i > 1; i--) {
            std::swap(s[i - 1], s[size_t(below(int(i)))]);
        }
        return s;
    }

    /* A width that never starts with a '0' digit; or '*' with either sign. */
    void width(Directive &d)
    {
        int k = below(10);
        if (k < 4) {
            return;
        }
        if (k < 6) {
            d.starWidth = true;
            d.width = below(63) - 31;
        } else {
            d.width = 1 + below(31);
        }
    }

    void precision(Directive &d, int most)
    {
        int k = below(10);
        if (k < 4) {
            return;
        }
        d.precision = below(most + 1);
        d.starPrecision = k < 6;
    }

    int64_t integer()
    {
        static const int64_t edges[] = {0, 1, -1, 127, -128, 255, 256, 32767, -32768, 65535, 65536,
                                        INT32_MAX, INT32_MIN, UINT32_MAX, INT64_MAX, INT64_MIN};
        switch (below(4)) {
        case 0:
            return edges[below(int(sizeof edges / sizeof edges[0]))];
        case 1:
            return int64_t(below(2001)) - 1000;
        case 2:
            return int64_t(bits() >> below(64));
        default:
            return int64_t(bits());
        }
    }

    double finite()
    {
        switch (below(6)) {
        case 0: {
            uint64_t b;
            double d;
            do {
                b = bits();
                memcpy(&d, &b, sizeof d);
            } while (!isfinite(d));
            return d;
        }
        case 1:
            /* a short decimal number times a power of ten */
            return double(int64_t(bits() % 20000001) - 10000000) * pow(10.0, below(41) - 20);
        case 2:
            /* exact halves and quarters: the ties of rounding */
            return double(int64_t(bits() % 2001) - 1000) / double(1 << below(6));
        case 3:
            return double(int64_t(bits() % 2000001) - 1000000);
        case 4:
            /* around the 1e9 switch of %f */
            return 1e9 + double(int64_t(bits() % 2001) - 1000) * 0.5;
        default:
            return ldexp(double(bits() >> 11), below(200) - 150);
        }
    }

private:
    std::mt19937_64 engine;
};

} // namespace

TEST(FormatDifferential, IntegersStringsAndCharactersMatchTheCLibrary)
{
    Random rnd(0x5eed1234);
    const char *integerConversions = "diuxXob";
    const char *lengths[] = {"", "hh", "h", "l", "ll", "z"};
    int mismatches = 0;
    for (int i = 0; i < 200000; i++) {
        Directive d;
        int pick = rnd.below(9);
        Pair p;
        if (pick < 7) {
            d.conversion = integerConversions[pick];
            d.flags = rnd.flags("-+ #0");
            rnd.width(d);
            rnd.precision(d, 9);
            d.length = lengths[rnd.below(6)];
            int64_t v = rnd.integer();
            std::string ref = d.text();
            if (d.length == "l" || d.length == "z") {
                p = callBoth(d, ref, long(v));
            } else if (d.length == "ll") {
                p = callBoth(d, ref, (long long)v);
            } else {
                p = callBoth(d, ref, int(v));
            }
        } else if (pick == 7) {
            d.conversion = 's';
            d.flags = rnd.flags("-+ #");
            rnd.width(d);
            rnd.precision(d, 9);
            char text[24];
            int n = rnd.below(21);
            for (int k = 0; k < n; k++) {
                text[k] = char(' ' + rnd.below(95));
            }
            text[n] = 0;
            p = callBoth(d, d.text(), (const char *)text);
        } else {
            d.conversion = 'c';
            d.flags = rnd.flags("-+ #");
            rnd.width(d);
            rnd.precision(d, 9);
            p = callBoth(d, d.text(), 1 + rnd.below(127));
        }
        if (!p.same()) {
            if (++mismatches <= 10) {
                ADD_FAILURE() << describe(d.text(), p);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

namespace {

/* The C library's decimal exponent of |v| rounded to the given significant digits. */
int exponentOf(double v, int significant)
{
    char text[512];
    snprintf(text, sizeof text, "%.*e", significant - 1, fabs(v));
    return atoi(strchr(text, 'e') + 1);
}

/* The reference format for our directive, per the rules in the file comment. */
std::string referenceFor(const Directive &d, double v)
{
    char conversion = d.conversion;
    int P = d.precision >= 0 ? d.precision : 6;
    Directive r = d;
    r.starPrecision = false;
    if ((conversion == 'f' || conversion == 'F') && fabs(v) > 1e9) {
        r.conversion = conversion == 'F' ? 'E' : 'e';
        return r.text(P != 0);
    }
    if (conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'E') {
        return r.text(P != 0);
    }
    int Q = P == 0 ? 1 : P;
    int X = exponentOf(v, Q);
    if (X < -4 || X >= Q) {
        r.conversion = conversion == 'G' ? 'E' : 'e';
        r.precision = Q - 1;
        return r.text(Q - 1 != 0);
    }
    return r.text(Q - 1 - X != 0);
}

int floatMismatches(Random &rnd, int count, int minPrecision, int maxPrecision)
{
    const char conversions[] = "eEfFgG";
    int mismatches = 0;
    for (int i = 0; i < count; i++) {
        Directive d;
        d.conversion = conversions[rnd.below(6)];
        d.flags = rnd.flags("-+ #0");
        if (rnd.chance(60)) {
            d.width = 1 + rnd.below(31);
        }
        if (minPrecision > 0 || rnd.chance(70)) {
            d.precision = minPrecision + rnd.below(maxPrecision - minPrecision + 1);
        }
        double v = rnd.finite();
        std::string reference = referenceFor(d, v);
        Pair p = callBoth(d, reference, v);
        if (!p.same()) {
            if (++mismatches <= 10) {
                char value[40];
                snprintf(value, sizeof value, "%a", v);
                ADD_FAILURE() << describe(d.text(), p) << " value " << value << " reference "
                              << reference;
            }
        }
    }
    return mismatches;
}

} // namespace

TEST(FormatDifferential, FloatingPointDigitsMatchTheCLibrary)
{
    Random rnd(0xf10a7);
    EXPECT_EQ(floatMismatches(rnd, 100000, 0, 9), 0);
}

TEST(FormatDifferential, LongPrecisionsGiveTheExactDigits)
{
    Random rnd(0xd161);
    EXPECT_EQ(floatMismatches(rnd, 20000, 10, 60), 0);
}
