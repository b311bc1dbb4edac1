/*
 * number.cpp -- numbers and characters from text: the strtod and strtol
 * family, digit runs and dotted versions, and backslash escapes. Floating
 * numbers are numeric literals as the literal scanner (literal.cpp) reads
 * them, converted with the correctly rounded std::from_chars, so no locale
 * is involved. Literal records are literal.cpp's concern.
 */
#include "jovsal/literal.h"
#include "number_internal.h"
#include "number_powers.h"
#include "scan.h"

#include "jovsal/thread.h"

#include <charconv>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <system_error>

namespace {

const char *skipBlanks(const char *p, const char *end)
{
    while (jnumber_peek(p, end) == ' ' || jnumber_peek(p, end) == '\t') {
        p++;
    }
    return p;
}

/* Powers of the radix the value's leading digit stands for, roughly: tells
 * an overflow from an underflow when the conversion is out of range. */
int64_t magnitude(const NumberLiteralScan &scan)
{
    int64_t digits = 0;
    uint64_t base = scan.radix == 10 ? 10 : 2;
    for (uint64_t v = scan.significand; v != 0; v /= base) {
        digits++;
    }
    return digits + scan.exponent;
}

/* ---- decimal to double without a second pass over the digits ----
 * The scan gives the significand w (every digit) and the power of ten q.
 * Small cases are exact in double arithmetic (w <= 2^53, |q| <= 22: one
 * correctly rounded multiplication or division of exact values). Others
 * follow Eisel and Lemire's method: the normalised w times the leading
 * bits of 5^q, the double's bits taken from the top of the product. The
 * table keeps 128 bits of each power and the truncation errs low only, so
 * the exact product lies in [P, P + e): with the first 64 bits of the
 * power e is one unit of the product's second word, which matters only
 * when the bits below the rounding bit are all ones (a carry could reach
 * it); then the second 64 bits bring e down to two units of the low word.
 * Whatever is still undecided (a carry still possible, or an exact tie
 * against a value just above it), a subnormal result and a significand
 * with more digits than it holds are left to from_chars. */

/* Tries the value of w x 10^q; false when from_chars must decide. */
inline __attribute__((always_inline)) bool fastDecimal(uint64_t w, int32_t q, double *out)
{
    if (w == 0) {
        *out = 0.0;
        return true;
    }
    if (w <= (UINT64_C(1) << 53) && q >= -22 && q <= 22) {
        static const double exact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        double v = static_cast<double>(w);
        *out = q >= 0 ? v * exact[q] : v / exact[-q];
        return true;
    }
    if (q > kJnumberLargestPower) {
        /* At least 1e309. */
        *out = HUGE_VAL;
        return true;
    }
    if (q < kJnumberSmallestPower) {
        /* Below 2^64 x 1e-343, under half the smallest subnormal. */
        *out = 0.0;
        return true;
    }
    const JnumberPower &power = kJnumberPowerOfFive[q - kJnumberSmallestPower];
    int lz = __builtin_clzll(w);
    w <<= lz;
    unsigned __int128 first = static_cast<unsigned __int128>(w) * power.high;
    uint64_t high = static_cast<uint64_t>(first >> 64);
    uint64_t low = static_cast<uint64_t>(first);
    /* The nine lowest bits of the high word lie below the rounding bit
     * whichever its top bit is; unless they are all ones, adding less than
     * one unit of it cannot carry into the bits kept. */
    constexpr uint64_t kNineBits = 0x1FF;
    bool refined = false;
    if ((high & kNineBits) == kNineBits) {
        unsigned __int128 second = static_cast<unsigned __int128>(w) * power.low;
        uint64_t carry = static_cast<uint64_t>(second >> 64);
        low += carry;
        high += low < carry ? 1 : 0;
        refined = true;
    }
    int upper = static_cast<int>(high >> 63);
    int shift = upper + 9; /* bits below the rounding bit */
    uint64_t belowMask = (UINT64_C(1) << shift) - 1;
    uint64_t below = high & belowMask;
    /* Refined, the exact product is below P + 2 units of the low word (one
     * for the third word dropped, one for the truncated power). */
    if (refined && below == belowMask && low >= UINT64_MAX - 1) {
        return false; /* a carry may still reach the rounding bit */
    }
    uint64_t mantissa = high >> shift; /* 54 bits: the double's 53 and the rounding bit */
    if (below == 0 && low == 0 && (mantissa & 1) != 0) {
        return false; /* an exact tie or just above one */
    }
    int32_t power2 = static_cast<int32_t>(((152170 + 65536) * static_cast<int64_t>(q)) >> 16) + 63 + upper - lz + 1023;
    if (power2 <= 0) {
        return false; /* subnormal or zero: from_chars rounds those */
    }
    mantissa += mantissa & 1;
    mantissa >>= 1;
    if (mantissa >= (UINT64_C(2) << 52)) {
        mantissa = UINT64_C(1) << 52;
        power2++;
    }
    if (power2 >= 0x7FF) {
        *out = HUGE_VAL;
        return true;
    }
    uint64_t bits = (mantissa & ~(UINT64_C(1) << 52)) | (static_cast<uint64_t>(power2) << 52);
    memcpy(out, &bits, sizeof bits);
    return true;
}

/* The value of an accepted literal, rounded to T. Decimal and hexadecimal
 * digits are converted as written (correctly rounded, every digit counted);
 * binary and octal ones from the literal's significand. */
template <typename T>
T literalValue(const NumberLiteralScan &scan)
{
    if constexpr (sizeof(T) == sizeof(double)) {
        double fast;
        if (scan.radix == 10 && scan.exact && fastDecimal(scan.significand, scan.exponent, &fast)) {
            return fast;
        }
    }
    if (scan.radix == 10 || scan.hexadecimal) {
        T value = 0;
        auto result = std::from_chars(scan.digits, scan.valueEnd, value,
                                      scan.hexadecimal ? std::chars_format::hex : std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range) {
            return magnitude(scan) > 0 ? static_cast<T>(HUGE_VAL) : 0;
        }
        if (result.ec == std::errc() && result.ptr == scan.valueEnd) {
            return value;
        }
    }
    int bits = scan.radix == 2 ? 1 : scan.radix == 8 ? 3 : scan.radix == 16 ? 4 : 0;
    if (bits == 0) {
        /* Not reached: from_chars takes every decimal literal. */
        return 0;
    }
    int64_t scale = static_cast<int64_t>(scan.exponent) * bits;
    scale = scale > 100000 ? 100000 : scale < -100000 ? -100000 : scale;
    return static_cast<T>(ldexp(static_cast<double>(scan.significand), static_cast<int>(scale)));
}

/* ---- the common decimal form in one pass ----
 * Digits, an optional point and digits, an optional exponent, no letter
 * after it and no leading 0 that could start a radix prefix or an octal
 * number: the literal scanner takes exactly this as a decimal number, and
 * with at most 19 digits in all the significand w is exact and the value
 * is w x 10^q. Anything else, and whatever fastDecimal leaves open, goes
 * the literal scanner's way. Digit runs are read eight bytes at a time:
 * text with an end only while eight bytes remain before it; NUL-terminated
 * text while the eight bytes lie in one page, so a load may take bytes past
 * the NUL (never from another page, so it cannot fault), which never count
 * as they follow a non-digit. The byte-at-a-time reading gives the same
 * results (tested). */

typedef uint64_t __attribute__((may_alias, aligned(1))) UnalignedWord64;

template <bool Bounded>
inline unsigned char peekAt(const char *p, const char *end)
{
    return Bounded && p >= end ? 0 : static_cast<unsigned char>(*p);
}

/* How many of the eight bytes (the first in the low byte) lead as digits.
 * A byte's "+ 6" can carry into the next byte only from a non-digit, and
 * no byte after the first non-digit counts. */
inline int leadingDigits(uint64_t chunk)
{
    constexpr uint64_t kHigh = UINT64_C(0xF0F0F0F0F0F0F0F0), kThrees = UINT64_C(0x3030303030303030);
    uint64_t bad = ((chunk & kHigh) ^ kThrees) | (((chunk + UINT64_C(0x0606060606060606)) & kHigh) ^ kThrees);
    return bad == 0 ? 8 : __builtin_ctzll(bad) >> 3;
}

/* Eight digits (the first in the low byte; 0x00 bytes count as zeros) as a
 * number: pairs, then groups of four, then all eight. */
inline uint64_t eightDigits(uint64_t chunk)
{
    chunk = ((chunk & UINT64_C(0x0F0F0F0F0F0F0F0F)) * 2561) >> 8;
    chunk = ((chunk & UINT64_C(0x00FF00FF00FF00FF)) * 6553601) >> 16;
    return ((chunk & UINT64_C(0x0000FFFF0000FFFF)) * UINT64_C(42949672960001)) >> 32;
}

/* The eight bytes from s of NUL-terminated text in one load, when they lie
 * in the page of s (false otherwise); bytes after the first non-digit may
 * lie past the text and are arbitrary. */
JOVSAL_SCAN_OVERREAD
inline bool textWord(const char *s, uint64_t *chunk)
{
    if ((reinterpret_cast<uintptr_t>(s) & 4095) > 4096 - 8) {
        return false;
    }
    *chunk = *reinterpret_cast<const UnalignedWord64 *>(s);
    return true;
}

/* Reads a run of decimal digits into w (wrapping beyond 19 digits); the
 * position after it. */
template <bool Bounded, bool Words>
inline const char *digitRun(const char *s, const char *end, uint64_t &w)
{
    if constexpr (Words) {
        static const uint64_t scale[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
        for (;;) {
            uint64_t chunk;
            if constexpr (Bounded) {
                if (end - s < 8) {
                    break;
                }
                memcpy(&chunk, s, sizeof chunk);
            } else if (!textWord(s, &chunk)) {
                break;
            }
            int n = leadingDigits(chunk);
            if (n == 8) {
                w = w * 100000000 + eightDigits(chunk);
                s += 8;
                continue;
            }
            if (n != 0) {
                w = w * scale[n] + eightDigits(chunk << (64 - 8 * n));
                s += n;
            }
            return s;
        }
    }
    for (unsigned d; (d = static_cast<unsigned>(peekAt<Bounded>(s, end)) - '0') <= 9; ++s) {
        w = w * 10 + d;
    }
    return s;
}

/* The common decimal form at p (after the sign): true with the value and
 * the end of the number, false for the literal scanner to decide. */
template <bool Bounded, bool Words>
bool commonDecimal(const char *p, const char *end, double *value, const char **stop)
{
    if (peekAt<Bounded>(p, end) == '0') {
        unsigned char c = peekAt<Bounded>(p + 1, end);
        if (static_cast<unsigned>(c) - '0' <= 9 || (c | 0x20) == 'x' || (c | 0x20) == 'b') {
            return false;
        }
    }
    uint64_t w = 0;
    const char *s = digitRun<Bounded, Words>(p, end, w);
    ptrdiff_t digits = s - p, fraction = 0;
    if (peekAt<Bounded>(s, end) == '.') {
        const char *f = s + 1;
        s = digitRun<Bounded, Words>(f, end, w);
        fraction = s - f;
    }
    if (digits + fraction == 0 || digits + fraction > 19) {
        return false;
    }
    int32_t exponent = 0;
    if ((peekAt<Bounded>(s, end) | 0x20) == 'e') {
        /* The sign's step and the negation without branches: either sign
         * is as likely as the other in numbers from outside. */
        const char *e = s + 1;
        unsigned char sign = peekAt<Bounded>(e, end);
        uint32_t minus = sign == '-';
        e += minus | static_cast<uint32_t>(sign == '+');
        unsigned d = static_cast<unsigned>(peekAt<Bounded>(e, end)) - '0';
        if (d > 9) {
            return false; /* no exponent digits: no number at all */
        }
        uint32_t magnitude = 0;
        do {
            magnitude = magnitude >= 1000000 ? 1000000 : magnitude * 10 + d;
            e++;
        } while ((d = static_cast<unsigned>(peekAt<Bounded>(e, end)) - '0') <= 9);
        exponent = static_cast<int32_t>((magnitude ^ (0u - minus)) + minus);
        s = e;
    }
    unsigned char after = peekAt<Bounded>(s, end) | 0x20;
    if (after >= 'a' && after <= 'z') {
        return false; /* a type suffix, or letters that make it no number */
    }
    if (!fastDecimal(w, exponent - static_cast<int32_t>(fraction), value)) {
        return false;
    }
    *stop = s;
    return true;
}

/* How parseSigned reads a double: the common form by words or by bytes
 * first, or the literal scanner alone. */
enum class DoubleReading { Words, Bytes, Scanner };

/* Skips blanks and one sign and reads a numeric literal (JovLiteral's
 * scan) right there; no literal, or one followed by letters that are no
 * suffix, gives 0 with the end at the start of the text. */
template <typename T, DoubleReading Reading = DoubleReading::Words>
T parseSigned(const char *text, const char *end, const char **outEnd)
{
    const char *p = skipBlanks(text, end);
    /* One sign stepped over without a branch: "-" and none are equally
     * likely in numbers from outside. */
    unsigned char lead = jnumber_peek(p, end);
    bool negative = lead == '-';
    p += static_cast<int>(negative) | static_cast<int>(lead == '+');
    if constexpr (sizeof(T) == sizeof(double) && Reading != DoubleReading::Scanner) {
        constexpr bool words = Reading == DoubleReading::Words;
        double value;
        const char *stop;
        if (end == nullptr ? commonDecimal<false, words>(p, nullptr, &value, &stop)
                           : commonDecimal<true, words>(p, end, &value, &stop)) {
            if (outEnd != nullptr) {
                *outEnd = stop;
            }
            /* The sign bit set without a branch (see the sign's step). */
            uint64_t bits;
            memcpy(&bits, &value, sizeof bits);
            bits |= static_cast<uint64_t>(negative) << 63;
            memcpy(&value, &bits, sizeof bits);
            return value;
        }
    }
    NumberLiteralScan scan;
    int consumed = jnumber_scanLiteral(p, end, scan);
    if (consumed <= 0) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0;
    }
    T value = literalValue<T>(scan);
    if (outEnd != nullptr) {
        *outEnd = p + consumed;
    }
    return negative ? -value : value;
}

/* Reads an integer (skipping blanks and one sign) for the strtol pair:
 * its magnitude capped at 2^32 and whether it was capped. */
struct IntegerRead {
    const char *stop = nullptr;
    uint64_t magnitude = 0;
    bool negative = false;
    bool capped = false;
};

IntegerRead readInteger(const char *text, int radix)
{
    IntegerRead read;
    if (text == nullptr || !(radix == 0 || radix == 2 || radix == 8 || radix == 10 || radix == 16)) {
        return read;
    }
    const char *p = skipBlanks(text, nullptr);
    read.negative = *p == '-';
    if (*p == '-' || *p == '+') {
        p++;
    }
    int base = radix == 0 ? 10 : radix;
    const char *digits = p;
    if (p[0] == '0' && p[1] != '\0') {
        char c = static_cast<char>(p[1] | 0x20);
        if (c == 'x' && (radix == 0 || radix == 16) && jnumber_digitValue(static_cast<unsigned char>(p[2])) < 16) {
            base = 16;
            digits = p + 2;
        } else if (c == 'b' && (radix == 0 || radix == 2) && jnumber_digitValue(static_cast<unsigned char>(p[2])) < 2) {
            base = 2;
            digits = p + 2;
        } else if (p[1] >= '0' && p[1] <= '7' && (radix == 0 || radix == 8)) {
            base = 8;
            digits = p + 1;
        }
        /* "0x" with no digit after it is the number 0 followed by "x". */
    }
    const char *q = digits;
    for (int d; (d = jnumber_digitValue(static_cast<unsigned char>(*q))) < base; ++q) {
        read.magnitude = read.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (read.magnitude > UINT32_MAX) {
            read.magnitude = UINT64_C(1) << 32;
            read.capped = true;
        }
    }
    if (q == digits) {
        return read;
    }
    read.stop = q;
    return read;
}

} // namespace

double JovParser_parseDouble(const char *text, const char *end, const char **outEnd)
{
    if (text == nullptr) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0.0;
    }
    return parseSigned<double>(text, end, outEnd);
}

double jnumber_parseDoubleReading(const char *text, const char *end, const char **outEnd, int reading)
{
    if (text == nullptr) {
        if (outEnd != nullptr) {
            *outEnd = text;
        }
        return 0.0;
    }
    switch (reading) {
    case 1:
        return parseSigned<double, DoubleReading::Bytes>(text, end, outEnd);
    case 2:
        return parseSigned<double, DoubleReading::Scanner>(text, end, outEnd);
    default:
        return parseSigned<double, DoubleReading::Words>(text, end, outEnd);
    }
}

double Jov_strtod(const char *text, char **end)
{
    const char *stop = text;
    double value = JovParser_parseDouble(text, nullptr, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

double Jov_strntod(const char *text, char **end, size_t length)
{
    const char *stop = text;
    double value = length == 0 ? 0.0 : JovParser_parseDouble(text, text + length, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

float Jov_strtof(const char *text, char **end)
{
    const char *stop = text;
    float value = text == nullptr ? 0.0f : parseSigned<float>(text, nullptr, &stop);
    if (end != nullptr) {
        *end = const_cast<char *>(stop);
    }
    return value;
}

double Jov_atof(const char *text)
{
    return JovParser_parseDouble(text, nullptr, nullptr);
}

int32_t Jov_strtol(const char *text, char **end, int radix)
{
    IntegerRead read = readInteger(text, radix);
    if (end != nullptr) {
        *end = const_cast<char *>(read.stop != nullptr ? read.stop : text);
    }
    if (read.stop == nullptr) {
        return 0;
    }
    uint64_t limit = read.negative ? UINT64_C(0x80000000) : UINT64_C(0x7FFFFFFF);
    if (read.capped || read.magnitude > limit) {
        Jovsal_setError(ERANGE);
        return read.negative ? INT32_MIN : INT32_MAX;
    }
    int64_t value = static_cast<int64_t>(read.magnitude);
    return static_cast<int32_t>(read.negative ? -value : value);
}

uint32_t Jov_strtoul(const char *text, char **end, int radix)
{
    IntegerRead read = readInteger(text, radix);
    if (end != nullptr) {
        *end = const_cast<char *>(read.stop != nullptr ? read.stop : text);
    }
    if (read.stop == nullptr) {
        return 0;
    }
    if (read.capped) {
        Jovsal_setError(ERANGE);
        return UINT32_MAX;
    }
    /* As the C library does, "-n" is the unsigned negation of n. */
    uint32_t value = static_cast<uint32_t>(read.magnitude);
    return read.negative ? 0u - value : value;
}

const char *Jov_parseInteger(const char *text, const char *end, int radix, uint32_t *value)
{
    if (text == nullptr || value == nullptr || radix < 2 || radix > 36) {
        return nullptr;
    }
    uint32_t accumulated = 0;
    const char *p = text;
    for (int d; (d = jnumber_digitValue(jnumber_peek(p, end))) < radix; ++p) {
        accumulated = accumulated * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
    }
    if (p == text) {
        return nullptr;
    }
    *value = accumulated;
    return p;
}

const char *Jov_parseDecimal(const char *text, const char *end, uint32_t *value)
{
    return Jov_parseInteger(text, end, 10, value);
}

const char *Jov_parseHexadecimal(const char *text, const char *end, uint32_t *value)
{
    return Jov_parseInteger(text, end, 16, value);
}

int Jov_parseVersion(const char *text, const char *end, int *values, int count)
{
    if (values == nullptr || count <= 0) {
        return 0;
    }
    int read = 0;
    const char *p = text;
    while (p != nullptr && read < count) {
        uint32_t component;
        const char *after = Jov_parseInteger(p, end, 10, &component);
        if (after == nullptr) {
            break;
        }
        values[read++] = static_cast<int>(component);
        if (jnumber_peek(after, end) != '.') {
            break;
        }
        p = after + 1;
    }
    for (int i = read; i < count; ++i) {
        values[i] = 0;
    }
    return read;
}

int32_t JovParser_parseChar(const char *text, const char *end, const char **next)
{
    if (next != nullptr) {
        *next = text;
    }
    if (text == nullptr || jnumber_peek(text, end) == 0) {
        /* At the end: a NUL ends unbounded text; inside bounded text a NUL
         * is an ordinary byte. */
        if (text == nullptr || end == nullptr || text >= end) {
            return JOVPARSER_BADCHAR;
        }
    }
    if (*text != '\\') {
        if (next != nullptr) {
            *next = text + 1;
        }
        return static_cast<unsigned char>(*text);
    }
    const char *p = text + 1;
    if ((end != nullptr && p >= end) || (end == nullptr && *p == '\0')) {
        return JOVPARSER_BADCHAR; /* a lone backslash at the end */
    }
    unsigned char letter = static_cast<unsigned char>(*p);
    int32_t code;
    switch (letter) {
    case 'a': code = 7; break;
    case 'b': code = 8; break;
    case 'e': code = 27; break;
    case 'f': code = 12; break;
    case 'n': code = 10; break;
    case 'r': code = 13; break;
    case 't': code = 9; break;
    case 'v': code = 11; break;
    case 'x': {
        uint32_t value = 0;
        const char *q = p + 1;
        for (int d; (d = jnumber_digitValue(jnumber_peek(q, end))) < 16; ++q) {
            value = value * 16 + static_cast<uint32_t>(d);
            if (value > 255) {
                return JOVPARSER_BADCHAR;
            }
        }
        if (q == p + 1) {
            return JOVPARSER_BADCHAR;
        }
        if (next != nullptr) {
            *next = q;
        }
        return static_cast<int32_t>(value | 0x80000000u);
    }
    case 'u':
    case 'U': {
        int width = letter == 'u' ? 4 : 8;
        uint32_t value = 0;
        const char *q = p + 1;
        for (int i = 0; i < width; ++i, ++q) {
            int d = jnumber_digitValue(jnumber_peek(q, end));
            if (d >= 16) {
                return JOVPARSER_BADCHAR;
            }
            value = value * 16 + static_cast<uint32_t>(d);
        }
        /* Surrogates have no UTF-8 encoding of their own. */
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return JOVPARSER_BADCHAR;
        }
        if (next != nullptr) {
            *next = q;
        }
        return static_cast<int32_t>(value);
    }
    default:
        if (letter >= '0' && letter <= '7') {
            uint32_t value = 0;
            const char *q = p;
            for (int i = 0; i < 3 && jnumber_peek(q, end) >= '0' && jnumber_peek(q, end) <= '7'; ++i, ++q) {
                value = value * 8 + static_cast<uint32_t>(jnumber_peek(q, end) - '0');
            }
            if (value > 255) {
                return JOVPARSER_BADCHAR;
            }
            if (next != nullptr) {
                *next = q;
            }
            return static_cast<int32_t>(value);
        }
        /* \\ \' \" \? and any other letter stand for themselves; a byte
         * beyond ASCII is no character on its own, so it stays a raw byte. */
        code = letter < 0x80 ? letter : static_cast<int32_t>(letter | 0x80000000u);
        break;
    }
    if (next != nullptr) {
        *next = p + 1;
    }
    return code;
}
