/*
 * format.cpp -- the formatting engine behind every Jov_*printf entry: one walk
 * over the format, every finished piece handed to an output callback with its
 * position in the whole output. No heap use; all state lives on the caller's
 * stack. Floating-point conversions produce the exact decimal digits of the
 * double (correctly rounded, ties to even), with a 128-bit fast path and a
 * big-number path for long precisions and extreme exponents.
 */
#include "jovsal/format.h"
#include "format_internal.h"
#include "jovsal/text.h"
#include "jovsal/unicode.h"

#include <limits.h>
#include <math.h>
#include <string.h>

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kNoLimit = UINT64_MAX;
/* Widths and precisions are clamped here: anything larger cannot produce an
 * output whose length fits the result anyway. */
constexpr int64_t kMaxField = int64_t(1) << 40;

/* ---------------------------------------------------------------- output -- */

/* The output of the buffer entries: data is the buffer, position the offset. */
void copyOut(void *data, const char *bytes, size_t count, size_t position)
{
    memcpy(static_cast<char *>(data) + position, bytes, count);
}

struct Sink {
    JovFormatOutput output;
    void *data;
    uint64_t limit;
    uint64_t pos;

    bool live(uint64_t pending) const { return output != nullptr && pos + pending < limit; }

    void emit(const char *bytes, size_t count)
    {
        if (count == 0) {
            return;
        }
        if (output != nullptr && pos < limit) {
            uint64_t room = limit - pos;
            size_t kept = count < room ? count : size_t(room);
            if (output == copyOut) {
                /* The buffer entries' copy, without the call through a pointer. */
                memcpy(static_cast<char *>(data) + pos, bytes, kept);
            } else {
                output(data, bytes, kept, size_t(pos));
            }
        }
        pos += count;
    }
};

/* Collects the text of one directive so it usually reaches the callback as a
 * single piece; long strings and long paddings pass through in large pieces. */
struct Field {
    Sink &sink;
    size_t used = 0;
    char buf[128];

    explicit Field(Sink &s) : sink(s) {}

    void flush()
    {
        sink.emit(buf, used);
        used = 0;
    }
    void put(char c)
    {
        if (used == sizeof buf) {
            flush();
        }
        buf[used++] = c;
    }
    void put(const char *bytes, size_t count)
    {
        if (count > sizeof buf - used) {
            flush();
            if (count >= sizeof buf) {
                sink.emit(bytes, count);
                return;
            }
        }
        memcpy(buf + used, bytes, count);
        used += count;
    }
    /* Work is bounded by what the output can hold: once nothing more would
     * be delivered, the rest of the run is only counted. */
    void fill(char c, uint64_t count)
    {
        while (count > 0) {
            if (used == sizeof buf) {
                flush();
            }
            if (count > sizeof buf - used && !sink.live(used)) {
                flush();
                sink.pos += count;
                return;
            }
            size_t chunk = sizeof buf - used;
            if (chunk > count) {
                chunk = size_t(count);
            }
            memset(buf + used, c, chunk);
            used += chunk;
            count -= chunk;
        }
    }
};

/* ------------------------------------------------------------- arguments -- */

struct State {
    JovFormatProvider provider;
    void *providerData;
    va_list args;
    int32_t index;
};

void releaseArg(JovFormatArg &arg)
{
    if (arg.release == nullptr) {
        return;
    }
    void *value = nullptr;
    if (arg.tag == JOVFORMAT_TAG_STRING) {
        value = const_cast<char *>(arg.value.s);
    } else if (arg.tag == JOVFORMAT_TAG_POINTER) {
        value = arg.value.p;
    }
    JovFormatRelease release = arg.release;
    arg.release = nullptr;
    release(&arg, value, arg.releaseData);
}

/* Fills the record for the next argument; false fails the whole call. */
bool fetch(State &st, int kind, JovFormatArg &arg)
{
    arg.tag = JOVFORMAT_TAG_NONE;
    arg.value.u64 = 0;
    arg.limit = kNoLimit;
    arg.release = nullptr;
    arg.releaseData = nullptr;
    int32_t index = st.index++;
    if (st.provider != nullptr) {
        int32_t status = st.provider(st.providerData, &arg, index, kind);
        bool accepted = kind <= JOVFORMAT_KIND_UINT64 ? arg.tag != JOVFORMAT_TAG_NONE
                                                      : arg.tag == uint32_t(kind);
        if (status < 0 || !accepted) {
            releaseArg(arg);
            return false;
        }
        return true;
    }
    switch (kind) {
    case JOVFORMAT_KIND_INT32:
        arg.tag = JOVFORMAT_TAG_INT32;
        arg.value.i32 = va_arg(st.args, int);
        break;
    case JOVFORMAT_KIND_UINT32:
        arg.tag = JOVFORMAT_TAG_INT32;
        arg.value.u32 = va_arg(st.args, unsigned int);
        break;
    case JOVFORMAT_KIND_INT64:
        arg.tag = JOVFORMAT_TAG_INT64;
        arg.value.i64 = va_arg(st.args, long long);
        break;
    case JOVFORMAT_KIND_UINT64:
        arg.tag = JOVFORMAT_TAG_UINT64;
        arg.value.u64 = va_arg(st.args, unsigned long long);
        break;
    case JOVFORMAT_KIND_DOUBLE:
        arg.tag = JOVFORMAT_TAG_DOUBLE;
        arg.value.d = va_arg(st.args, double);
        break;
    case JOVFORMAT_KIND_POINTER:
        arg.tag = JOVFORMAT_TAG_POINTER;
        arg.value.p = va_arg(st.args, void *);
        break;
    case JOVFORMAT_KIND_CHAR: {
        /* A char promoted with its sign: -128..-1 stand for the bytes
         * 0x80..0xFF; anything further below is no character. */
        int c = va_arg(st.args, int);
        arg.tag = JOVFORMAT_TAG_CHAR;
        arg.value.codepoint = c >= 0 ? uint32_t(c) : c >= -128 ? uint32_t(c & 0xFF) : 0xFFFFFFFFu;
        break;
    }
    default:
        arg.tag = JOVFORMAT_TAG_STRING;
        arg.value.s = va_arg(st.args, const char *);
        break;
    }
    return true;
}

/* Reads any non-empty record as an integer; 64 bits, to be cut by the caller. */
uint64_t integerBits(const JovFormatArg &arg, bool isSigned)
{
    switch (arg.tag) {
    case JOVFORMAT_TAG_INT32:
        return isSigned ? uint64_t(int64_t(arg.value.i32)) : uint64_t(arg.value.u32);
    case JOVFORMAT_TAG_DOUBLE: {
        double d = arg.value.d;
        if (!(d == d)) {
            return 0;
        }
        if (isSigned || d < 0) {
            if (d <= -9223372036854775808.0) {
                return uint64_t(INT64_MIN);
            }
            if (d >= 9223372036854775808.0) {
                return uint64_t(INT64_MAX);
            }
            return uint64_t(int64_t(d));
        }
        return d >= 18446744073709551616.0 ? UINT64_MAX : uint64_t(d);
    }
    case JOVFORMAT_TAG_POINTER:
        return uint64_t(uintptr_t(arg.value.p));
    case JOVFORMAT_TAG_CHAR:
        return arg.value.codepoint;
    case JOVFORMAT_TAG_STRING:
        return uint64_t(uintptr_t(arg.value.s));
    default:
        return arg.value.u64;
    }
}

/* ------------------------------------------------------------ directives -- */

enum : unsigned {
    kLeft = 1,
    kPlus = 2,
    kSpace = 4,
    kAlt = 8,
    kZero = 16,
    kUpper = 32,
    kPrecision = 64,
};

struct Spec {
    unsigned flags = 0;
    int64_t width = 0;
    int64_t precision = 0;
};

/* Pads a finished text: spaces after it when left-justified, before it unless
 * zero-pad is set, and none at all with zero-pad. */
void padText(Field &f, const Spec &sp, const char *text, size_t count)
{
    uint64_t pad = uint64_t(sp.width) > count ? uint64_t(sp.width) - count : 0;
    if (sp.flags & kLeft) {
        f.put(text, count);
        f.fill(' ', pad);
    } else if (sp.flags & kZero) {
        f.put(text, count);
    } else {
        f.fill(' ', pad);
        f.put(text, count);
    }
}

/* The sign a number shows: '-', or '+' or ' ' from the flags; 0 for none. */
char signOf(const Spec &sp, bool negative)
{
    return negative ? '-' : (sp.flags & kPlus) ? '+' : (sp.flags & kSpace) ? ' ' : 0;
}

/* Starts a number field whose digits and suffix take length characters: the
 * padding before it, the sign, the prefix and the leading zeros (at least
 * minimumZeros; with the 0 flag and none of the stopping flags, as many more
 * as fill the width). Returns the spaces endNumber writes after a
 * left-justified field. */
uint64_t beginNumber(Field &f, const Spec &sp, char sign, const char *prefix, size_t prefixLength,
                     uint64_t minimumZeros, uint64_t length, unsigned stopping)
{
    uint64_t zeros = minimumZeros;
    uint64_t body = (sign ? 1 : 0) + prefixLength + zeros + length;
    if ((sp.flags & (kZero | stopping)) == kZero && uint64_t(sp.width) > body) {
        zeros += uint64_t(sp.width) - body;
        body = uint64_t(sp.width);
    }
    uint64_t pad = uint64_t(sp.width) > body ? uint64_t(sp.width) - body : 0;
    if (!(sp.flags & kLeft)) {
        f.fill(' ', pad);
    }
    if (sign) {
        f.put(sign);
    }
    f.put(prefix, prefixLength);
    f.fill('0', zeros);
    return (sp.flags & kLeft) ? pad : 0;
}

void endNumber(Field &f, uint64_t trailing)
{
    f.fill(' ', trailing);
}

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* Writes the decimal digits of v ending just before end; returns their start. */
char *decimalBackwards(uint64_t v, char *end)
{
    char *p = end;
    while (v >= 100) {
        unsigned pair = unsigned(v % 100) * 2;
        v /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (v >= 10) {
        *--p = kDigitPairs[v * 2 + 1];
        *--p = kDigitPairs[v * 2];
    } else {
        *--p = char('0' + v);
    }
    return p;
}

/* decimalBackwards with a '-' before the digits when negative. */
char *signedDecimalBackwards(uint64_t magnitude, bool negative, char *end)
{
    char *start = decimalBackwards(magnitude, end);
    if (negative) {
        *--start = '-';
    }
    return start;
}

void formatInteger(Field &f, Spec &sp, uint64_t magnitude, bool negative, unsigned base)
{
    char digits[72];
    char *end = digits + sizeof digits;
    char *start = end;
    /* A plain decimal (no flags, width or precision: the usual "%d") is its
     * sign and digits; the general layout below gives the same bytes. */
    if (base == 10 && sp.flags == 0 && sp.width == 0) {
        start = signedDecimalBackwards(magnitude, negative, end);
        f.put(start, size_t(end - start));
        return;
    }
    if (magnitude != 0 || !(sp.flags & kPrecision) || sp.precision != 0) {
        if (base == 10) {
            start = decimalBackwards(magnitude, end);
        } else {
            const char *alphabet = (sp.flags & kUpper) ? "0123456789ABCDEF" : "0123456789abcdef";
            unsigned shift = base == 16 ? 4 : base == 8 ? 3 : 1;
            do {
                *--start = alphabet[magnitude & (base - 1)];
                magnitude >>= shift;
            } while (magnitude != 0);
        }
    }
    uint64_t count = uint64_t(end - start);
    bool isZero = count == 0 || (count == 1 && *start == '0');

    uint64_t zeros = 0;
    if ((sp.flags & kPrecision) && uint64_t(sp.precision) > count) {
        zeros = uint64_t(sp.precision) - count;
    }
    const char *prefix = "";
    size_t prefixLength = 0;
    if (sp.flags & kAlt) {
        if (base == 16 && !isZero) {
            prefix = (sp.flags & kUpper) ? "0X" : "0x";
            prefixLength = 2;
        } else if (base == 2 && !isZero) {
            prefix = "0b";
            prefixLength = 2;
        } else if (base == 8 && zeros == 0 && (count == 0 || *start != '0')) {
            /* Octal's alternate form only makes sure the text starts with 0. */
            prefix = "0";
            prefixLength = 1;
        }
    }
    /* A precision turns the 0 flag off for integers. */
    uint64_t trailing = beginNumber(f, sp, signOf(sp, negative), prefix, prefixLength, zeros, count,
                                    kLeft | kPrecision);
    f.put(start, size_t(count));
    endNumber(f, trailing);
}

void formatString(Field &f, Spec &sp, const JovFormatArg &arg)
{
    const char *text = arg.value.s;
    uint64_t limit = arg.limit;
    if (text == nullptr) {
        text = "(null)";
        limit = kNoLimit;
    }
    size_t count;
    if (!(sp.flags & kPrecision)) {
        count = limit == kNoLimit ? strlen(text) : strnlen(text, size_t(limit));
    } else if (sp.flags & kAlt) {
        /* The bytes of the first precision characters, up to a bad sequence. */
        const char *end = text;
        ptrdiff_t budget = limit > uint64_t(PTRDIFF_MAX) ? -1 : ptrdiff_t(limit);
        JovUTF8_length(text, budget, 1, ptrdiff_t(sp.precision), &end);
        count = size_t(end - text);
    } else {
        uint64_t most = uint64_t(sp.precision) < limit ? uint64_t(sp.precision) : limit;
        count = strnlen(text, size_t(most));
    }
    padText(f, sp, text, count);
}

void formatChar(Field &f, Spec &sp, uint32_t c)
{
    char bytes[4];
    int count = JovUni_toUTF8(bytes, sizeof bytes, c);
    if (count == 0) {
        count = JovUni_toUTF8(bytes, sizeof bytes, 0xFFFD); /* surrogates and beyond U+10FFFF */
    }
    padText(f, sp, bytes, size_t(count));
}

/* Sixteen upper-case hex digits whatever the width; "0X" takes the place of
 * the two leading zeros under the alternate form (and is put in front when
 * those are not zeros, so no digit is lost). */
void formatPointer(Field &f, Spec &sp, const void *pointer)
{
    uint64_t v = uint64_t(uintptr_t(pointer));
    char text[18];
    for (int i = 17; i >= 2; i--) {
        text[i] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    }
    if (!(sp.flags & kAlt)) {
        f.put(text + 2, 16);
    } else if (text[2] == '0' && text[3] == '0') {
        text[2] = '0';
        text[3] = 'X';
        f.put(text + 2, 16);
    } else {
        text[0] = '0';
        text[1] = 'X';
        f.put(text, 18);
    }
}

/* ---------------------------------------------------- exact decimal digits -- */

/* Digits d[0..n) followed by tz zeros. */
struct Decimal {
    const char *d;
    int64_t n;
    int64_t tz;
};

constexpr int kPow10Count = 39;

struct Pow10Table {
    u128 v[kPow10Count];
    constexpr Pow10Table() : v()
    {
        u128 p = 1;
        for (int i = 0; i < kPow10Count; i++) {
            v[i] = p;
            p *= 10;
        }
    }
};
constexpr Pow10Table kPow10;

int bitLength(u128 v)
{
    uint64_t high = uint64_t(v >> 64);
    if (high != 0) {
        return 128 - __builtin_clzll(high);
    }
    uint64_t low = uint64_t(v);
    return low == 0 ? 0 : 64 - __builtin_clzll(low);
}

/* How the dropped part compares with one half unit: exact, below, tie, above. */
enum Rest { kExact, kBelow, kTie, kAbove };

Rest compareRest(u128 rest, u128 unit)
{
    if (rest == 0) {
        return kExact;
    }
    u128 other = unit - rest;
    return rest < other ? kBelow : rest == other ? kTie : kAbove;
}

/* floor(m x 2^e x 10^k) and the class of what is dropped, when 128 bits hold
 * every step; false otherwise. */
bool scaled(uint64_t m, int e, int k, u128 &q, Rest &rest)
{
    if (k >= 0) {
        if (k >= kPow10Count) {
            return false;
        }
        u128 factor = kPow10.v[k];
        if (bitLength(m) + bitLength(factor) > 127) {
            return false;
        }
        u128 num = u128(m) * factor;
        if (e >= 0) {
            if (bitLength(num) + e > 127) {
                return false;
            }
            q = num << e;
            rest = kExact;
            return true;
        }
        int s = -e;
        if (s >= 128) {
            q = 0;
            rest = num == 0 ? kExact : kBelow;
            return true;
        }
        q = num >> s;
        rest = compareRest(num - (q << s), u128(1) << s);
        return true;
    }
    if (-k >= kPow10Count) {
        return false;
    }
    u128 divisor = kPow10.v[-k];
    u128 num = m;
    if (e >= 0) {
        if (bitLength(m) + e > 127) {
            return false;
        }
        num <<= e;
    } else {
        if (bitLength(divisor) + (-e) > 127) {
            return false;
        }
        divisor <<= -e;
    }
    q = num / divisor;
    rest = compareRest(num % divisor, divisor);
    return true;
}

/* Decimal digits of v written at out; returns their count. */
int decimalDigits(u128 v, char *out)
{
    char temp[40];
    char *end = temp + sizeof temp;
    char *start;
    if ((v >> 64) == 0) {
        start = decimalBackwards(uint64_t(v), end);
    } else {
        const uint64_t e19 = 10000000000000000000ull;
        uint64_t low = uint64_t(v % e19);
        u128 high = v / e19;
        start = end;
        for (int i = 0; i < 19; i++) {
            *--start = char('0' + low % 10);
            low /= 10;
        }
        if ((high >> 64) == 0) {
            start = decimalBackwards(uint64_t(high), start);
        } else {
            uint64_t mid = uint64_t(high % e19);
            high /= e19;
            for (int i = 0; i < 19; i++) {
                *--start = char('0' + mid % 10);
                mid /= 10;
            }
            start = decimalBackwards(uint64_t(high), start);
        }
    }
    int count = int(end - start);
    memcpy(out, start, size_t(count));
    return count;
}

/* A positive finite double as m x 2^e with m odd. */
void decompose(double a, uint64_t &m, int &e)
{
    uint64_t bits;
    memcpy(&bits, &a, sizeof bits);
    int biased = int((bits >> 52) & 0x7FF);
    m = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0) {
        e = -1074;
    } else {
        m |= uint64_t(1) << 52;
        e = biased - 1075;
    }
    int zeros = __builtin_ctzll(m);
    m >>= zeros;
    e += zeros;
}

/* Big unsigned integer for the exact expansion (up to 2^1024 and 5^1074 x 2^53). */
struct Big {
    uint32_t w[84];
    int n;

    explicit Big(uint64_t v) : n(0)
    {
        while (v != 0) {
            w[n++] = uint32_t(v);
            v >>= 32;
        }
    }
    void multiply(uint32_t factor)
    {
        uint64_t carry = 0;
        for (int i = 0; i < n; i++) {
            uint64_t t = uint64_t(w[i]) * factor + carry;
            w[i] = uint32_t(t);
            carry = t >> 32;
        }
        if (carry != 0) {
            w[n++] = uint32_t(carry);
        }
    }
    void shiftLeft(int bits)
    {
        int words = bits / 32;
        int rest = bits % 32;
        if (n == 0) {
            return;
        }
        w[n] = 0;
        n++;
        for (int i = n - 1; i >= 0; i--) {
            uint32_t high = w[i] << rest;
            if (rest != 0 && i > 0) {
                high |= w[i - 1] >> (32 - rest);
            }
            w[i + words] = high;
        }
        for (int i = 0; i < words; i++) {
            w[i] = 0;
        }
        n += words;
        while (n > 0 && w[n - 1] == 0) {
            n--;
        }
    }
    uint32_t divide(uint32_t divisor)
    {
        uint64_t rest = 0;
        for (int i = n - 1; i >= 0; i--) {
            uint64_t t = (rest << 32) | w[i];
            w[i] = uint32_t(t / divisor);
            rest = t % divisor;
        }
        while (n > 0 && w[n - 1] == 0) {
            n--;
        }
        return uint32_t(rest);
    }
    /* Decimal digits at out; returns their count (0 for zero). */
    int toDecimal(char *out)
    {
        uint32_t groups[128];
        int count = 0;
        while (n > 0) {
            groups[count++] = divide(1000000000u);
        }
        if (count == 0) {
            return 0;
        }
        char *end = decimalBackwards(groups[count - 1], out + 10);
        int length = int(out + 10 - end);
        memmove(out, end, size_t(length));
        for (int g = count - 2; g >= 0; g--) {
            uint32_t v = groups[g];
            for (int i = 8; i >= 0; i--) {
                out[length + i] = char('0' + v % 10);
                v /= 10;
            }
            length += 9;
        }
        return length;
    }
};

/* The exact decimal expansion of a positive finite double:
 * d[0..intLength) before the point, d[intLength..n) after it. */
struct Expansion {
    char d[1120];
    int n;
    int intLength;

    explicit Expansion(double a)
    {
        uint64_t m;
        int e;
        decompose(a, m, e);
        if (e >= 0) {
            Big big(m);
            big.shiftLeft(e);
            n = intLength = big.toDecimal(d);
            return;
        }
        int s = -e;
        uint64_t whole = s >= 64 ? 0 : m >> s;
        uint64_t fraction = s >= 64 ? m : m & ((uint64_t(1) << s) - 1);
        intLength = 0;
        if (whole != 0) {
            char temp[24];
            char *start = decimalBackwards(whole, temp + sizeof temp);
            intLength = int(temp + sizeof temp - start);
            memcpy(d, start, size_t(intLength));
        }
        /* fraction / 2^s = fraction x 5^s / 10^s: s digits, the last one 5. */
        Big big(fraction);
        int left = s;
        while (left >= 13) {
            big.multiply(1220703125u);
            left -= 13;
        }
        uint32_t tail = 1;
        while (left-- > 0) {
            tail *= 5;
        }
        big.multiply(tail);
        char *digits = d + intLength;
        int length = big.toDecimal(digits);
        memmove(digits + (s - length), digits, size_t(length));
        memset(digits, '0', size_t(s - length));
        n = intLength + s;
    }
};

/* Whether the digits kept end up rounded up, given the dropped digits d[from..n). */
bool roundsUp(const Expansion &ex, int from, bool lastOdd)
{
    if (from >= ex.n || ex.d[from] < '5') {
        return false;
    }
    if (ex.d[from] > '5') {
        return true;
    }
    for (int i = from + 1; i < ex.n; i++) {
        if (ex.d[i] != '0') {
            return true;
        }
    }
    return lastOdd;
}

/* Adds one to the digits buf[1..1+count); buf[0] is spare. Returns the new
 * start (buf when the carry ran out of the front). */
char *increment(char *buf, int64_t count)
{
    for (int64_t i = count; i >= 1; i--) {
        if (buf[i] != '9') {
            buf[i]++;
            return buf + 1;
        }
        buf[i] = '0';
    }
    buf[0] = '1';
    return buf;
}

/* R = round(a x 10^p) as digits (a > 0). */
Decimal fixedDigits(const Expansion &ex, int64_t p, char *buf)
{
    int fractionLength = ex.n - ex.intLength;
    int64_t keep = ex.intLength + (p < fractionLength ? p : fractionLength);
    int64_t tz = p > fractionLength ? p - fractionLength : 0;
    memcpy(buf + 1, ex.d, size_t(keep));
    char *start = buf + 1;
    int64_t count = keep;
    bool lastOdd = keep > 0 && ((ex.d[keep - 1] - '0') & 1);
    if (roundsUp(ex, int(keep), lastOdd)) {
        start = increment(buf, keep);
        count = keep + (start == buf ? 1 : 0);
    }
    while (count > 0 && *start == '0') {
        start++;
        count--;
    }
    if (count == 0) {
        return Decimal{"0", 1, 0};
    }
    return Decimal{start, count, tz};
}

/* The first N significant digits of a (a > 0) and the decimal exponent of the first. */
Decimal significantDigits(const Expansion &ex, int64_t N, char *buf, int &X)
{
    int first = 0;
    while (ex.d[first] == '0') {
        first++;
    }
    X = ex.intLength - 1 - first;
    int64_t available = ex.n - first;
    int64_t keep = N < available ? N : available;
    memcpy(buf + 1, ex.d + first, size_t(keep));
    bool lastOdd = (ex.d[first + keep - 1] - '0') & 1;
    char *start = buf + 1;
    if (roundsUp(ex, int(first + keep), lastOdd)) {
        start = increment(buf, keep);
        if (start == buf) {
            X++;
        }
    }
    return Decimal{start, keep, N - keep};
}

bool fastFixedDigits(double a, int64_t p, char *buf, Decimal &out)
{
    if (p >= kPow10Count) {
        return false;
    }
    uint64_t m;
    int e;
    decompose(a, m, e);
    u128 q;
    Rest rest;
    if (!scaled(m, e, int(p), q, rest)) {
        return false;
    }
    if (rest == kAbove || (rest == kTie && (q & 1))) {
        q++;
    }
    out = Decimal{buf, decimalDigits(q, buf), 0};
    return true;
}

bool fastSignificantDigits(double a, int64_t N, char *buf, Decimal &out, int &X)
{
    if (N >= kPow10Count) {
        return false;
    }
    uint64_t m;
    int e;
    decompose(a, m, e);
    int log2 = e + 63 - __builtin_clzll(m);
    X = int((int64_t(log2) * 78913) >> 18); /* floor(log2 x log10(2)); may be 1 low */
    u128 q;
    Rest rest;
    for (int attempt = 0;; attempt++) {
        if (attempt == 4 || !scaled(m, e, int(N - 1 - X), q, rest)) {
            return false;
        }
        if (q >= kPow10.v[N]) {
            X++;
        } else if (q < kPow10.v[N - 1]) {
            X--;
        } else {
            break;
        }
    }
    if (rest == kAbove || (rest == kTie && (q & 1))) {
        q++;
        if (q == kPow10.v[N]) {
            q = kPow10.v[N - 1];
            X++;
        }
    }
    out = Decimal{buf, decimalDigits(q, buf), 0};
    return true;
}

/* ------------------------------------------------------- float layout -- */

/* Writes R / 10^p: integer digits, and the point with p fraction digits
 * (trailing zeros and a bare point dropped in strip mode). */
void layoutFixed(Field &f, const Spec &sp, bool negative, const Decimal &r, int64_t p, bool strip)
{
    int64_t total = r.n + r.tz;
    int64_t intLength = total > p ? total - p : 0;
    /* The fraction: lead zeros, then digits r.d[from..n), then tz zeros. */
    int64_t lead = total < p ? p - total : 0;
    int64_t from = intLength;
    int64_t digitsInFraction = r.n - from;
    int64_t tz = r.tz;
    if (strip) {
        tz = 0;
        while (digitsInFraction > 0 && r.d[from + digitsInFraction - 1] == '0') {
            digitsInFraction--;
        }
        if (digitsInFraction == 0) {
            lead = 0;
        }
    }
    int64_t fraction = lead + digitsInFraction + tz;
    uint64_t length = uint64_t(intLength > 0 ? intLength : 1) + uint64_t(fraction > 0 ? fraction + 1 : 0);
    uint64_t trailing = beginNumber(f, sp, signOf(sp, negative), "", 0, 0, length, kLeft);
    if (intLength > 0) {
        f.put(r.d, size_t(intLength));
    } else {
        f.put('0');
    }
    if (fraction > 0) {
        f.put('.');
        f.fill('0', uint64_t(lead));
        f.put(r.d + from, size_t(digitsInFraction));
        f.fill('0', uint64_t(tz));
    }
    endNumber(f, trailing);
}

/* Writes d.ddd followed by e, the exponent's sign and at least two digits. */
void layoutExponent(Field &f, const Spec &sp, bool negative, const Decimal &s, int X)
{
    int64_t fraction = s.n + s.tz - 1;
    char exponent[8];
    int exponentLength = 0;
    exponent[exponentLength++] = (sp.flags & kUpper) ? 'E' : 'e';
    exponent[exponentLength++] = X < 0 ? '-' : '+';
    unsigned magnitude = unsigned(X < 0 ? -X : X);
    if (magnitude >= 100) {
        exponent[exponentLength++] = char('0' + magnitude / 100);
    }
    exponent[exponentLength++] = char('0' + magnitude / 10 % 10);
    exponent[exponentLength++] = char('0' + magnitude % 10);

    uint64_t length = 1 + uint64_t(fraction > 0 ? fraction + 1 : 0) + uint64_t(exponentLength);
    uint64_t trailing = beginNumber(f, sp, signOf(sp, negative), "", 0, 0, length, kLeft);
    f.put(s.d[0]);
    if (fraction > 0) {
        f.put('.');
        f.put(s.d + 1, size_t(s.n - 1));
        f.fill('0', uint64_t(s.tz));
    }
    f.put(exponent, size_t(exponentLength));
    endNumber(f, trailing);
}

/*
 * Formats a finite a >= 0 (sign given separately). With ex null it uses the
 * 128-bit digits and returns false, before writing anything, when they do not
 * reach; with an expansion it always succeeds.
 */
bool formatFinite(Field &f, Spec &sp, char conversion, bool negative, double a, const Expansion *ex,
                  char *buf)
{
    int64_t precision = (sp.flags & kPrecision) ? sp.precision : 6;
    Decimal digits{"0", 1, 0};
    int X = 0;
    if (conversion == 'f' || conversion == 'F') {
        if (a <= 1e9) {
            if (a != 0) {
                if (ex != nullptr) {
                    digits = fixedDigits(*ex, precision, buf);
                } else if (!fastFixedDigits(a, precision, buf, digits)) {
                    return false;
                }
            }
            layoutFixed(f, sp, negative, digits, precision, false);
            return true;
        }
        /* Above 1e9 the fixed form turns into the exponent form. */
        if (conversion == 'F') {
            sp.flags |= kUpper;
        }
        conversion = 'e';
    }
    bool adaptive = conversion == 'g' || conversion == 'G';
    int64_t significant = adaptive ? (precision == 0 ? 1 : precision) : precision + 1;
    if (a == 0) {
        digits = Decimal{"0", 1, significant - 1};
    } else if (ex != nullptr) {
        digits = significantDigits(*ex, significant, buf, X);
    } else if (!fastSignificantDigits(a, significant, buf, digits, X)) {
        return false;
    }
    if (adaptive && X < significant && X >= -4) {
        layoutFixed(f, sp, negative, digits, significant - 1 - X, !(sp.flags & kAlt));
    } else {
        layoutExponent(f, sp, negative, digits, X);
    }
    return true;
}

__attribute__((noinline)) void formatFiniteExact(Field &f, Spec &sp, char conversion, bool negative,
                                                 double a)
{
    Expansion ex(a);
    char buf[1136];
    formatFinite(f, sp, conversion, negative, a, &ex, buf);
}

void formatDouble(Field &f, Spec &sp, char conversion, double v)
{
    /* 'F' stays apart: it only picks the exponent letter above 1e9. */
    if (conversion == 'E' || conversion == 'G') {
        sp.flags |= kUpper;
        conversion = conversion == 'E' ? 'e' : 'g';
    }
    if (v != v) {
        padText(f, sp, "nan", 3);
        return;
    }
    if (v == -HUGE_VAL) {
        padText(f, sp, "-inf", 4);
        return;
    }
    if (v == HUGE_VAL) {
        if (sp.flags & kPlus) {
            padText(f, sp, "+inf", 4);
        } else {
            padText(f, sp, "inf", 3);
        }
        return;
    }
    bool negative = signbit(v);
    double a = fabs(v);
    char buf[48];
    Spec saved = sp;
    if (!formatFinite(f, sp, conversion, negative, a, nullptr, buf)) {
        sp = saved;
        formatFiniteExact(f, sp, conversion, negative, a);
    }
}

/* Reads digits into a clamped non-negative number. */
int64_t readNumber(const char *&p)
{
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < kMaxField) {
            v = v * 10 + (*p - '0');
        }
        p++;
    }
    return v < kMaxField ? v : kMaxField;
}

/* Reads the flag characters of a directive into sp. */
void readFlags(Spec &sp, const char *&p)
{
    for (bool more = true; more; p++) {
        switch (*p) {
        case '-':
            sp.flags |= kLeft;
            break;
        case '+':
            sp.flags |= kPlus;
            break;
        case ' ':
            sp.flags |= kSpace;
            break;
        case '#':
            sp.flags |= kAlt;
            break;
        case '0':
            sp.flags |= kZero;
            break;
        default:
            more = false;
            p--;
            break;
        }
    }
}

/* Reads the width and the precision, each a number or '*' (an argument; a
 * negative width left-justifies, a negative precision counts as 0). False
 * when an argument failed. */
bool readWidthAndPrecision(State &st, Spec &sp, const char *&p)
{
    JovFormatArg arg;
    if (*p == '*') {
        p++;
        if (!fetch(st, JOVFORMAT_KIND_INT32, arg)) {
            return false;
        }
        int64_t w = int32_t(integerBits(arg, true));
        releaseArg(arg);
        if (w < 0) {
            sp.flags |= kLeft;
            w = -w;
        }
        sp.width = w;
    } else {
        sp.width = readNumber(p);
    }
    if (*p == '.') {
        p++;
        sp.flags |= kPrecision;
        if (*p == '*') {
            p++;
            if (!fetch(st, JOVFORMAT_KIND_INT32, arg)) {
                return false;
            }
            int64_t v = int32_t(integerBits(arg, true));
            releaseArg(arg);
            sp.precision = v < 0 ? 0 : v;
        } else {
            sp.precision = readNumber(p);
        }
    }
    return true;
}

/* Length: 8 or 16 bits, or 64 (l, ll, j, z, t); none means 32. */
int readLength(const char *&p)
{
    int bits = 32;
    if (*p == 'h') {
        bits = p[1] == 'h' ? 8 : 16;
        p += bits == 8 ? 2 : 1;
    } else if (*p == 'l') {
        bits = 64;
        p += p[1] == 'l' ? 2 : 1;
    } else if (*p == 'j' || *p == 'z' || *p == 't') {
        bits = 64;
        p++;
    }
    return bits;
}

/* The integer conversions d, i, u, x, X, o and b of an argument of the
 * length's bits. False when the argument failed. */
bool convertInteger(Field &f, State &st, Spec sp, char conversion, int bits)
{
    JovFormatArg arg;
    if (conversion == 'd' || conversion == 'i') {
        if (!fetch(st, bits == 64 ? JOVFORMAT_KIND_INT64 : JOVFORMAT_KIND_INT32, arg)) {
            return false;
        }
        int64_t v = int64_t(integerBits(arg, true));
        v = bits == 8 ? int8_t(v) : bits == 16 ? int16_t(v) : bits == 32 ? int32_t(v) : v;
        sp.flags &= ~kAlt;
        formatInteger(f, sp, v < 0 ? 0 - uint64_t(v) : uint64_t(v), v < 0, 10);
        f.flush();
        releaseArg(arg);
        return true;
    }
    if (!fetch(st, bits == 64 ? JOVFORMAT_KIND_UINT64 : JOVFORMAT_KIND_UINT32, arg)) {
        return false;
    }
    uint64_t v = integerBits(arg, false);
    v = bits == 8 ? uint8_t(v) : bits == 16 ? uint16_t(v) : bits == 32 ? uint32_t(v) : v;
    sp.flags &= ~(kPlus | kSpace);
    unsigned base = 10;
    if (conversion == 'u') {
        sp.flags &= ~kAlt;
    } else if (conversion == 'o') {
        base = 8;
    } else if (conversion == 'b') {
        base = 2;
    } else {
        base = 16;
        if (conversion == 'X') {
            sp.flags |= kUpper;
        }
    }
    formatInteger(f, sp, v, false, base);
    f.flush();
    releaseArg(arg);
    return true;
}

/* Handles one directive after its '%'; false when an argument failed. */
bool directive(Sink &sink, State &st, const char *&p)
{
    Spec sp;
    readFlags(sp, p);
    if (!readWidthAndPrecision(st, sp, p)) {
        return false;
    }
    int bits = readLength(p);
    char conversion = *p;
    if (conversion == 0) {
        return true; /* cut off by the end of the format: nothing is written */
    }
    p++;

    Field f(sink);
    JovFormatArg arg;
    switch (conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
    case 'o':
    case 'b':
        return convertInteger(f, st, sp, conversion, bits);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        if (!fetch(st, JOVFORMAT_KIND_DOUBLE, arg)) {
            return false;
        }
        formatDouble(f, sp, conversion, arg.value.d);
        break;
    case 'c':
        if (!fetch(st, JOVFORMAT_KIND_CHAR, arg)) {
            return false;
        }
        formatChar(f, sp, arg.value.codepoint);
        break;
    case 's':
        if (!fetch(st, JOVFORMAT_KIND_STRING, arg)) {
            return false;
        }
        formatString(f, sp, arg);
        break;
    case 'p':
        if (!fetch(st, JOVFORMAT_KIND_POINTER, arg)) {
            return false;
        }
        formatPointer(f, sp, arg.value.p);
        break;
    default:
        /* "%%" and unknown conversions: the character itself, no argument. */
        f.put(conversion);
        f.flush();
        return true;
    }
    f.flush();
    releaseArg(arg);
    return true;
}

/* "%d", "%i", "%u" and "%s" with nothing between the '%' and the
 * conversion, read from the argument list: the bytes directive gives them,
 * without its parsing and argument records (the most frequent directives by
 * far). False, having read nothing, for any other directive. */
bool plainDirective(Sink &sink, State &st, const char *&p)
{
    char digits[24];
    char *end = digits + sizeof digits;
    char *start;
    switch (*p) {
    case 'd':
    case 'i': {
        int v = va_arg(st.args, int);
        start = signedDecimalBackwards(v < 0 ? 0 - uint64_t(int64_t(v)) : uint64_t(v), v < 0, end);
        break;
    }
    case 'u':
        start = decimalBackwards(va_arg(st.args, unsigned int), end);
        break;
    case 's': {
        const char *text = va_arg(st.args, const char *);
        if (text == nullptr) {
            text = "(null)";
        }
        st.index++;
        p++;
        sink.emit(text, strlen(text));
        return true;
    }
    default:
        return false;
    }
    st.index++;
    p++;
    sink.emit(start, size_t(end - start));
    return true;
}

/* The walk; false on failure. *length gets the length of the whole output
 * (as far as it got). */
bool run(JovFormatOutput output, void *data, JovFormatProvider provider, void *providerData, uint64_t limit,
         const char *format, va_list args, uint64_t *length)
{
    Sink sink{output, data, limit, 0};
    bool ok = true;
    if (format == nullptr) {
        ok = false;
    } else {
        State st;
        st.provider = provider;
        st.providerData = providerData;
        st.index = 0;
        if (provider == nullptr) {
            va_copy(st.args, args); /* a provider's caller need not have a valid list */
        }
        const char *p = format;
        while (*p != 0) {
            const char *run = p;
            p = strchrnul(p, '%');
            sink.emit(run, size_t(p - run));
            if (*p == 0) {
                break;
            }
            p++;
            if (provider == nullptr && plainDirective(sink, st, p)) {
                continue;
            }
            if (!directive(sink, st, p)) {
                ok = false;
                break;
            }
        }
        if (provider == nullptr) {
            va_end(st.args);
        }
    }
    *length = sink.pos;
    return ok;
}

int result(bool ok, uint64_t length)
{
    return ok && length <= uint64_t(INT32_MAX) ? int(length) : -1;
}

} // namespace

int Jov_formatEngine(JovFormatOutput output, void *data, JovFormatProvider provider, void *providerData,
                     size_t limit, const char *format, va_list args)
{
    uint64_t length;
    bool ok = run(output, data, provider, providerData, limit, format, args, &length);
    return result(ok, length);
}

/* The body of every variadic entry: its arguments as a va_list, handed to
 * the call, whose result it returns. */
#define FORWARD_VARIADIC(call)                                                                     \
    va_list args;                                                                                  \
    va_start(args, format);                                                                        \
    int forwarded = (call);                                                                        \
    va_end(args);                                                                                  \
    return forwarded

int Jov_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
    uint64_t length;
    bool ok = run(buffer ? copyOut : nullptr, buffer, nullptr, nullptr, size, format, args, &length);
    int r = result(ok, length);
    if (buffer != nullptr && size != 0) {
        /* After a failure the text delivered so far is terminated as well. */
        buffer[length < size ? length : size - 1] = 0;
        if (r < 0) {
            buffer[size - 1] = 0;
        }
    }
    return r;
}

int Jov_snprintf(char *buffer, size_t size, const char *format, ...)
{
    FORWARD_VARIADIC(Jov_vsnprintf(buffer, size, format, args));
}

int Jov_vsprintf(char *buffer, const char *format, va_list args)
{
    uint64_t length;
    bool ok = run(buffer ? copyOut : nullptr, buffer, nullptr, nullptr, kNoLimit, format, args, &length);
    if (buffer != nullptr) {
        buffer[length] = 0;
    }
    return result(ok, length);
}

int Jov_sprintf(char *buffer, const char *format, ...)
{
    FORWARD_VARIADIC(Jov_vsprintf(buffer, format, args));
}

int Jov_vxprintf(JovFormatOutput output, void *data, const char *format, va_list args)
{
    return Jov_formatEngine(output, data, nullptr, nullptr, SIZE_MAX, format, args);
}

int Jov_xprintf(JovFormatOutput output, void *data, const char *format, ...)
{
    FORWARD_VARIADIC(Jov_vxprintf(output, data, format, args));
}

int jovsal_vformatInto(char *buffer, size_t room, const char *format, va_list args, size_t *made)
{
    uint64_t length;
    bool ok = run(buffer != nullptr ? copyOut : nullptr, buffer, nullptr, nullptr, room, format, args, &length);
    *made = buffer != nullptr ? size_t(length < room ? length : room) : 0;
    return result(ok, length);
}

int Jov_vxnprintf(JovFormatOutput output, void *data, size_t limit, const char *format, va_list args)
{
    return Jov_formatEngine(output, data, nullptr, nullptr, limit, format, args);
}

int Jov_xnprintf(JovFormatOutput output, void *data, size_t limit, const char *format, ...)
{
    FORWARD_VARIADIC(Jov_vxnprintf(output, data, limit, format, args));
}

int jovsal_znprintf(JovFormatOutput output, void *data, JovFormatProvider provider, void *providerData,
                    size_t limit, const char *format, ...)
{
    FORWARD_VARIADIC(Jov_formatEngine(output, data, provider, providerData, limit, format, args));
}

int Jov_znprintf(JovFormatOutput output, void *data, JovFormatProvider provider, void *providerData,
                 size_t limit, const char *format, ...)
{
    FORWARD_VARIADIC(Jov_formatEngine(output, data, provider, providerData, limit, format, args));
}

/* ------------------------------------------------------------ records -- */

void JovFormatArg_setInt(JovFormatArg *arg, int32_t value)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_INT32;
        arg->value.u64 = 0;
        arg->value.i32 = value;
    }
}

void JovFormatArg_setUInt(JovFormatArg *arg, uint32_t value)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_INT32;
        arg->value.u64 = 0;
        arg->value.u32 = value;
    }
}

void JovFormatArg_setInt64(JovFormatArg *arg, int64_t value)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_INT64;
        arg->value.i64 = value;
    }
}

void JovFormatArg_setUInt64(JovFormatArg *arg, uint64_t value)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_UINT64;
        arg->value.u64 = value;
    }
}

void JovFormatArg_setDouble(JovFormatArg *arg, double value)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_DOUBLE;
        arg->value.d = value;
    }
}

void JovFormatArg_setPointer(JovFormatArg *arg, void *value)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_POINTER;
        arg->value.u64 = 0;
        arg->value.p = value;
    }
}

void JovFormatArg_setChar(JovFormatArg *arg, uint32_t codepoint)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_CHAR;
        arg->value.u64 = 0;
        arg->value.codepoint = codepoint;
    }
}

void JovFormatArg_setString(JovFormatArg *arg, const char *text, uint64_t limit)
{
    if (arg != nullptr) {
        arg->tag = JOVFORMAT_TAG_STRING;
        arg->value.u64 = 0;
        arg->value.s = text;
        arg->limit = limit;
    }
}

void JovFormatArg_setRelease(JovFormatArg *arg, JovFormatRelease release, void *data)
{
    if (arg != nullptr) {
        arg->release = release;
        arg->releaseData = data;
    }
}

void JovFormatArg_clear(JovFormatArg *arg)
{
    if (arg != nullptr) {
        memset(arg, 0, sizeof *arg);
    }
}

int JovFormatArg_isEmpty(const JovFormatArg *arg)
{
    return arg == nullptr || arg->tag == JOVFORMAT_TAG_NONE ? 1 : 0;
}

/* ------------------------------------------------------------ frexp10 -- */

namespace {

/* The first 17 significant digits of a > 0 as an integer, and the exponent. */
__attribute__((noinline)) uint64_t leadingDigits(double a, int &X)
{
    char small[48];
    char buf[1136];
    Decimal digits;
    if (!fastSignificantDigits(a, 17, small, digits, X)) {
        Expansion ex(a);
        digits = significantDigits(ex, 17, buf, X);
    }
    uint64_t q = 0;
    for (int64_t i = 0; i < 17; i++) {
        q = q * 10 + uint64_t(i < digits.n ? digits.d[i] - '0' : 0);
    }
    return q;
}

} // namespace

/*
 * The exponent is the exact decimal exponent of x (taken from its correctly
 * rounded leading digits), so powers of ten and values just below them split
 * the way their decimal text does; the mantissa is within an ulp.
 */
double Jov_frexp10(double x, int *negative, int *exponent)
{
    int sign = signbit(x) ? 1 : 0;
    double a = fabs(x);
    double mantissa = a;
    int X = 0;
    if (a != 0 && isfinite(a)) {
        mantissa = double(leadingDigits(a, X)) / 1e16;
        if (mantissa >= 10) {
            mantissa = nextafter(10.0, 0.0);
        }
    }
    if (negative != nullptr) {
        *negative = sign;
    }
    if (exponent != nullptr) {
        *exponent = X;
    }
    return mantissa;
}
