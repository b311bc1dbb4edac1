/*
 * literal.cpp -- JovLiteral: the record of a scanned source-code numeric
 * literal (type, sign, radix, exponent, significand) and the scanner that
 * fills it. The strtod family in number.cpp reads numbers through the
 * same scanner and converts the digits it accepted.
 */
#include "jovsal/literal.h"
#include "number_internal.h"

#include "jovsal/log.h"

#include <charconv>
#include <math.h>
#include <stdio.h>
#include <string_view>
#include <system_error>

struct JovLiteral {
    uint16_t type;
    uint8_t sign;
    uint8_t radix;
    int32_t exponent;
    uint64_t significand;
};

namespace {

void *literalRecycle(void *object)
{
    auto *literal = static_cast<JovLiteral *>(object);
    *literal = JovLiteral{};
    return object;
}

inline bool isLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/* What the digit scan learnt. */
struct DigitScan {
    uint64_t value = 0;
    int32_t overflow = 0;  /* digits that no longer fitted, each one power up */
    int32_t shift = 0;     /* minus one per digit after the point */
    int32_t digits = 0;
    bool point = false;
};

/* The radix prefix: given the requested radix (0 automatic), the radix to
 * read and the position after the prefix. */
const char *radixPrefix(const char *p, const char *end, int requested, int *radix)
{
    *radix = requested == 0 ? 10 : requested;
    if (jnumber_peek(p, end) != '0' || jnumber_peek(p + 1, end) == 0) {
        return p;
    }
    unsigned char c = jnumber_peek(p + 1, end);
    if ((c == 'x' || c == 'X') && (requested == 0 || requested == 16)) {
        *radix = 16;
        return p + 2;
    }
    if ((c == 'b' || c == 'B') && (requested == 0 || requested == 2)) {
        *radix = 2;
        return p + 2;
    }
    if (c >= '0' && c <= '7' && (requested == 0 || requested == 8)) {
        *radix = 8;
        return p + 1;
    }
    return p;
}

/* Reads digits of the radix, one point when allowed. Once a digit has not
 * fitted, no later digit is accumulated either, so the significand keeps
 * the leading digits and the exponent counts the rest. */
const char *scanDigits(const char *p, const char *end, int radix, bool pointAllowed, DigitScan &scan)
{
    const uint64_t limit = radix == 2 ? (UINT64_C(1) << 63) - 1
                           : radix == 8 ? (UINT64_C(1) << 61) - 1
                           : radix == 16 ? (UINT64_C(1) << 60) - 1
                                         : UINT64_MAX;
    bool full = false;
    if (radix == 10) {
        /* Decimal, the common case: one test per digit while ten times the
         * value plus a digit surely fits, the exact test beyond. The state
         * stays in locals until the end: counters kept in the record would
         * chain each digit to the store of the one before. */
        uint64_t value = scan.value;
        int32_t digits = scan.digits, shift = scan.shift, overflow = scan.overflow;
        bool point = scan.point;
        for (;; ++p) {
            unsigned char c = jnumber_peek(p, end);
            unsigned d = static_cast<unsigned>(c) - '0';
            if (d > 9) {
                if (c == '.' && pointAllowed && !point) {
                    point = true;
                    continue;
                }
                break;
            }
            digits++;
            shift -= point ? 1 : 0;
            if (!full) {
                uint64_t next;
                if (value < UINT64_C(1844674407370955161)) {
                    value = value * 10 + d;
                    continue;
                }
                if (!__builtin_mul_overflow(value, 10u, &next) && !__builtin_add_overflow(next, uint64_t{d}, &next)) {
                    value = next;
                    continue;
                }
                full = true;
            }
            if (overflow < INT32_MAX / 2) {
                overflow++;
            }
        }
        scan.value = value;
        scan.digits = digits;
        scan.shift = shift;
        scan.overflow = overflow;
        scan.point = point;
        return p;
    }
    for (;; ++p) {
        unsigned char c = jnumber_peek(p, end);
        if (c == '.') {
            if (!pointAllowed || scan.point) {
                break;
            }
            scan.point = true;
            continue;
        }
        int d = jnumber_digitValue(c);
        if (d >= radix) {
            break;
        }
        scan.digits++;
        if (scan.point) {
            scan.shift--;
        }
        if (d == 0 && scan.value == 0 && !full) {
            continue; /* leading zeros */
        }
        if (!full) {
            if (radix == 10) {
                uint64_t next;
                if (!__builtin_mul_overflow(scan.value, 10u, &next) &&
                    !__builtin_add_overflow(next, static_cast<uint64_t>(d), &next)) {
                    scan.value = next;
                    continue;
                }
            } else if (scan.value <= limit) {
                scan.value = scan.value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
                continue;
            }
            full = true;
        }
        if (scan.overflow < INT32_MAX / 2) {
            scan.overflow++;
        }
    }
    return p;
}

/* A run of decimal exponent digits, saturated well beyond any double. */
const char *scanExponent(const char *p, const char *end, int32_t *value)
{
    bool negative = false;
    if (jnumber_peek(p, end) == '+' || jnumber_peek(p, end) == '-') {
        negative = jnumber_peek(p, end) == '-';
        p++;
    }
    if (jnumber_digitValue(jnumber_peek(p, end)) > 9) {
        return nullptr;
    }
    int32_t v = 0;
    for (unsigned d; (d = static_cast<unsigned>(jnumber_peek(p, end)) - '0') <= 9; ++p) {
        v = v >= 1000000 ? 1000000 : v * 10 + static_cast<int32_t>(d);
    }
    *value = negative ? -v : v;
    return p;
}

int32_t addExponents(int64_t a, int64_t b)
{
    int64_t sum = a + b;
    return static_cast<int32_t>(sum > 10000000 ? 10000000 : sum < -10000000 ? -10000000 : sum);
}

/* The suffix's type for a number of the given kind; 0 for no valid suffix. */
int suffixType(const char *s, size_t n, bool floating)
{
    char lower[4] = {0, 0, 0, 0};
    if (n > 3) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        lower[i] = static_cast<char>(s[i] | 0x20);
    }
    std::string_view v(lower, n);
    if (floating) {
        return v == "f" ? JOVLITERAL_FLOAT : v == "l" ? JOVLITERAL_LONGDOUBLE : 0;
    }
    if (v == "l") return JOVLITERAL_LONG;
    if (v == "u") return JOVLITERAL_UINT;
    if (v == "ul" || v == "lu") return JOVLITERAL_ULONG;
    if (v == "ll") return JOVLITERAL_LONGLONG;
    if (v == "ull" || v == "llu") return JOVLITERAL_ULONGLONG;
    return 0;
}

} // namespace

JOVSAL_CLASS_DEFINE(JovLiteral, "JovLiteral", sizeof(JovLiteral), nullptr, nullptr, literalRecycle)

JovLiteral *JovLiteral_create(void)
{
    return JovLiteral_allocate();
}

JovLiteral *JovLiteral_dup(JovLiteral *literal)
{
    if (literal == nullptr) {
        return nullptr;
    }
    JovLiteral *copy = JovLiteral_create();
    if (copy != nullptr) {
        *copy = *literal;
    }
    return copy;
}

int jnumber_scanLiteral(const char *text, const char *end, NumberLiteralScan &out)
{
    if (text == nullptr || jnumber_peek(text, end) == 0) {
        return 0;
    }
    int radix;
    const char *p = radixPrefix(text, end, 0, &radix);
    const char *digits = radix == 8 ? text : p;
    DigitScan scan;
    const char *q = scanDigits(p, end, radix, true, scan);
    if (radix == 8) {
        /* A leading zero makes an integer octal, but a number with a point
         * or an exponent is decimal: 012.5 is 12.5 and 017e2 is 1700. */
        unsigned char c = jnumber_peek(q, end);
        if (scan.point || c == 'e' || c == 'E' || c == '8' || c == '9') {
            DigitScan decimal;
            const char *r = scanDigits(text, end, 10, true, decimal);
            unsigned char after = jnumber_peek(r, end);
            int32_t unused;
            if (decimal.point || ((after == 'e' || after == 'E') && scanExponent(r + 1, end, &unused))) {
                radix = 10;
                scan = decimal;
                q = r;
            }
        }
    }
    if (scan.digits == 0) {
        return 0;
    }
    int type = scan.point ? JOVLITERAL_DOUBLE : JOVLITERAL_INT;
    int32_t exponent = addExponents(scan.overflow, scan.shift);
    bool hexadecimal = radix == 16;
    unsigned char c = jnumber_peek(q, end);
    if ((radix == 10 && (c == 'e' || c == 'E')) || (radix == 16 && (c == 'p' || c == 'P'))) {
        int32_t value;
        const char *r = scanExponent(q + 1, end, &value);
        if (r == nullptr) {
            return 0; /* an exponent marker without digits */
        }
        if (radix == 16) {
            /* p counts powers of two: keep the number in radix 2. */
            exponent = addExponents(static_cast<int64_t>(exponent) * 4, value);
            radix = 2;
        } else {
            exponent = addExponents(exponent, value);
        }
        type = JOVLITERAL_DOUBLE;
        q = r;
    } else if (radix == 16 && scan.point) {
        return 0; /* a hexadecimal fraction needs its p exponent */
    }
    const char *valueEnd = q;
    while (isLetter(jnumber_peek(q, end))) {
        q++;
    }
    if (q != valueEnd) {
        int suffixed = suffixType(valueEnd, static_cast<size_t>(q - valueEnd), type == JOVLITERAL_DOUBLE);
        if (suffixed == 0) {
            return -1;
        }
        type = suffixed;
    }
    out.type = type;
    out.radix = radix;
    out.exponent = exponent;
    out.significand = scan.value;
    out.digits = digits;
    out.valueEnd = valueEnd;
    out.hexadecimal = hexadecimal;
    out.exact = scan.overflow == 0;
    return static_cast<int>(q - text);
}

int JovLiteral_parseNumber(JovLiteral *literal, const char *text, const char *end)
{
    if (literal == nullptr) {
        return 0;
    }
    NumberLiteralScan scan;
    int n = jnumber_scanLiteral(text, end, scan);
    if (n <= 0) {
        return n;
    }
    literal->type = static_cast<uint16_t>(scan.type);
    literal->sign = 0;
    literal->radix = static_cast<uint8_t>(scan.radix);
    literal->exponent = scan.exponent;
    literal->significand = scan.significand;
    return n;
}

int JovLiteral_getType(JovLiteral *literal)
{
    return literal != nullptr ? literal->type : 0;
}

uint64_t JovLiteral_getSignificand(JovLiteral *literal)
{
    return literal != nullptr ? literal->significand : 0;
}

int JovLiteral_getRadix(JovLiteral *literal)
{
    return literal != nullptr ? literal->radix : 0;
}

int32_t JovLiteral_getExponent(JovLiteral *literal)
{
    return literal != nullptr ? literal->exponent : 0;
}

int JovLiteral_getSign(JovLiteral *literal)
{
    return literal != nullptr ? literal->sign : 0;
}

JovLiteral *JovLiteral_changeSign(JovLiteral *literal)
{
    if (literal != nullptr) {
        literal->sign ^= 1;
    }
    return literal;
}

JovLiteral *JovLiteral_setBool(JovLiteral *literal, int flag)
{
    if (literal != nullptr) {
        *literal = JovLiteral{JOVLITERAL_BOOL, 0, 2, 0, flag ? 1u : 0u};
    }
    return literal;
}

JovLiteral *JovLiteral_setInt(JovLiteral *literal, uint64_t value)
{
    if (literal != nullptr) {
        *literal = JovLiteral{JOVLITERAL_INT, 0, 10, 0, value};
    }
    return literal;
}

int64_t JovLiteral_getInt(JovLiteral *literal)
{
    if (literal == nullptr) {
        return 0;
    }
    int64_t value = static_cast<int64_t>(literal->significand);
    return literal->sign ? static_cast<int64_t>(0 - static_cast<uint64_t>(value)) : value;
}

double JovLiteral_getFloat(JovLiteral *literal)
{
    if (literal == nullptr || literal->significand == 0) {
        return literal != nullptr && literal->sign ? -0.0 : 0.0;
    }
    double value;
    if (literal->radix == 10) {
        /* Decimal: let the correctly rounded conversion do the scaling. */
        char text[48];
        int n = snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(literal->significand),
                         literal->exponent);
        auto result = std::from_chars(text, text + n, value);
        if (result.ec == std::errc::result_out_of_range) {
            value = literal->exponent > 0 ? HUGE_VAL : 0.0;
        }
    } else {
        /* Radix 2, 8, 16: a power of two, exact unless the significand has
         * more than 53 bits or the result is subnormal. */
        int bits = literal->radix == 2 ? 1 : literal->radix == 8 ? 3 : 4;
        int64_t scale = static_cast<int64_t>(literal->exponent) * bits;
        if (scale > 100000) {
            scale = 100000;
        } else if (scale < -100000) {
            scale = -100000;
        }
        value = ldexp(static_cast<double>(literal->significand), static_cast<int>(scale));
    }
    return literal->sign ? -value : value;
}

int JovLiteral_log(JovLiteral *literal)
{
    static const char *const names[] = {"NIL",      "BOOL",      "INT",   "UINT",   "LONG",      "ULONG",
                                        "LONGLONG", "ULONGLONG", "FLOAT", "DOUBLE", "LONGDOUBLE"};
    int type = JovLiteral_getType(literal);
    if (type == JOVLITERAL_NIL) {
        JovLog_print(JOVLOG_INFO, "jovsal::scan", "literal is %s", names[0]);
    } else if (type <= JOVLITERAL_ULONGLONG) {
        JovLog_print(JOVLOG_INFO, "jovsal::scan", "literal is %s: %lld", names[type],
                     static_cast<long long>(JovLiteral_getInt(literal)));
    } else if (type <= JOVLITERAL_LONGDOUBLE) {
        JovLog_print(JOVLOG_INFO, "jovsal::scan", "literal is %s: %g", names[type], JovLiteral_getFloat(literal));
    } else {
        JovLog_print(JOVLOG_INFO, "jovsal::scan", "unsupported literal type");
    }
    return 0;
}
