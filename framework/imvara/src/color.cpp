/*
 * color.cpp -- colour words, HSV/HSL conversion, black-body colours and the
 * colour parser (hex, functional forms, names). The parser reads a
 * NUL-terminated text and never past its end; the name tables are generated
 * into tables_generated.cpp.
 */
#include "imvara_internal.h"

#include <jovsal/literal.h>

#include <charconv>
#include <math.h>
#include <string.h>

using namespace imvara;

namespace {

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The digit's value 0..15, or -1 for any other character, which parseHex turns into a failed
// parse.
inline int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

inline bool isAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Shifts ASCII letters only, independent of the locale. Callers pass unsigned char values, so
// bytes from 0x80 up stay positive and order after ASCII.
inline int lower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

/* ASCII case-insensitive comparison of two NUL-terminated texts. */
int compareNoCase(const char *a, const char *b)
{
    for (;; a++, b++) {
        int x = lower((unsigned char)*a), y = lower((unsigned char)*b);
        // The x == 0 test ends the loop when both texts finish together. If one ends first, its 0
        // differs from the other's byte, so neither text is read past its end.
        if (x != y || x == 0) {
            return x - y;
        }
    }
}

// Stores the low byte of each value in the order red, green, blue, alpha. It does not clamp, so
// callers bring the values into range first.
inline void setBytes(uint8_t *out, int r, int g, int b, int a)
{
    out[0] = (uint8_t)r;
    out[1] = (uint8_t)g;
    out[2] = (uint8_t)b;
    out[3] = (uint8_t)a;
}

/* "#" followed by hex digits, blanks between them skipped. */
int parseHex(uint8_t *out, const char *p)
{
    uint8_t d[16];
    int n = 0;
    for (; *p; p++) {
        if (isBlank(*p)) {
            continue;
        }
        int v = hexValue(*p);
        // The n == 16 test keeps d from overflowing: a 17th digit fails the whole text.
        if (v < 0 || n == 16) {
            return -1;
        }
        d[n++] = (uint8_t)v;
    }
    auto byte2 = [&](int i) { return d[i] << 4 | d[i + 1]; };
    // The digit count alone selects the layout. A single digit is widened by 17, so f gives 15 *
    // 17 = 255 and 8 gives 136. Longer channels keep their two leading digits. Counts not listed,
    // including zero for a bare "#", fail.
    switch (n) {
    case 1:
        setBytes(out, d[0] * 17, d[0] * 17, d[0] * 17, 255);
        return 0;
    case 2:
        setBytes(out, byte2(0), byte2(0), byte2(0), 255);
        return 0;
    case 3:
        setBytes(out, d[0] * 17, d[1] * 17, d[2] * 17, 255);
        return 0;
    case 4:
        setBytes(out, d[0] * 17, d[1] * 17, d[2] * 17, d[3] * 17);
        return 0;
    case 6:
        setBytes(out, byte2(0), byte2(2), byte2(4), 255);
        return 0;
    case 8:
        setBytes(out, byte2(0), byte2(2), byte2(4), byte2(6));
        return 0;
    case 9:
        // Three digits per channel, the third dropped: "#1a2b3c4d5" gives 0x1a, 0xb3 and 0x4d.
        setBytes(out, byte2(0), byte2(3), byte2(6), 255);
        return 0;
    case 12:
        setBytes(out, byte2(0), byte2(4), byte2(8), 255);
        return 0;
    case 16:
        setBytes(out, byte2(0), byte2(4), byte2(8), byte2(12));
        return 0;
    default:
        return -1;
    }
}

// Tells readValue how to scale a number to a byte and which suffix may follow it.
enum class ValueKind {
    Channel, /* plain 0..255 or a percentage */
    Percentage, /* "%" required */
    Hue, /* angle with an optional unit */
    Alpha /* plain 0..1 or a percentage */
};

// Maps 0..100 to 0..255 with rounding, so 20 gives 51. The negated comparison sends NaN to 0
// together with zero and negative values, and the upper test keeps infinity away from the integer
// cast.
int percentByte(double v)
{
    if (!(v > 0)) {
        return 0;
    }
    if (v >= 100) {
        return 255;
    }
    return (int)(v * 2.55 + 0.5);
}

/* A decimal number at p as colour texts write it (blanks, one sign, digits
 * with an optional fraction and exponent), read up to the first byte that
 * cannot continue it, so a unit or a percent sign may follow ("240deg",
 * "50%"). The framework's number readers take whole literals only, so this
 * reading is the parser's own. 0.0 with *end = p when no number is there. */
double readNumberPrefix(const char *p, const char *limit, const char **end)
{
    *end = p;
    const char *q = p;
    while (q < limit && (*q == ' ' || (*q >= '\t' && *q <= '\r'))) {
        q++;
    }
    bool negative = q < limit && *q == '-';
    // The sign is consumed here because from_chars does not accept a leading plus. A second sign
    // then fails the digit test below, so "--5" is no number.
    if (q < limit && (*q == '-' || *q == '+')) {
        q++;
    }
    /* from_chars would also take "inf" and "nan": a number starts with a
     * digit, or a point before a digit. */
    bool digit = q < limit && *q >= '0' && *q <= '9';
    bool point = q + 1 < limit && q[0] == '.' && q[1] >= '0' && q[1] <= '9';
    if (!digit && !point) {
        return 0.0;
    }
    double v = 0.0;
    auto result = std::from_chars(q, limit, v, std::chars_format::general);
    if (result.ptr == q) {
        return 0.0;
    }
    // from_chars leaves v unchanged when the value is out of range, so the result is chosen from
    // the text: "1e999" becomes HUGE_VAL and "1e-999" becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        /* Too large, or too small: a negative exponent means the latter. */
        const char *e = q;
        while (e < result.ptr && *e != 'e' && *e != 'E') {
            e++;
        }
        v = e + 1 < result.ptr && e[1] == '-' ? 0.0 : HUGE_VAL;
    }
    *end = result.ptr;
    return negative ? -v : v;
}

/* Reads one value of the kind at p; the byte, or -1. *next gets the end. */
int readValue(const char *p, ValueKind kind, const char **next)
{
    // Bounds the scan to the text's end or 64 characters, whichever comes first, which gives
    // readNumberPrefix the limit it needs.
    size_t avail = strnlen(p, 64);
    const char *end = nullptr;
    double v = readNumberPrefix(p, p + avail, &end);
    if (!end || end == p) {
        return -1;
    }
    if (!(v == v)) {
        return -1;
    }
    bool percent = *end == '%';
    switch (kind) {
    case ValueKind::Channel:
        *next = end + (percent ? 1 : 0);
        if (percent) {
            // Zero, negative values and minus zero all end here, so the cast below sees a value
            // strictly between 0 and 100.
            if (!(v > 0)) {
                return 0;
            }
            if (v >= 100) {
                return 255;
            }
            // Scales a percentage to 16 bits, then rounds to 8: 50% gives 32768, and (32768 + 128)
            // >> 8 is 128. From 65280 up the result is pinned to 255, as the rounding could
            // otherwise reach 256.
            int t = (int)(v * 655.36);
            return t < 65280 ? (t + 128) >> 8 : 255;
        }
        if (!(v > 0)) {
            return 0;
        }
        if (v >= 255) {
            return 255;
        }
        return (int)(v + 0.5);
    case ValueKind::Percentage:
        // Saturation, lightness and value need the percent sign, so "hsl(120, 50, 50)" fails at
        // its second value.
        if (!percent) {
            return -1;
        }
        *next = end + 1;
        return percentByte(v);
    case ValueKind::Alpha:
        *next = end + (percent ? 1 : 0);
        if (percent) {
            return percentByte(v);
        }
        if (!(v > 0)) {
            return 0;
        }
        if (v >= 1) {
            return 255;
        }
        // The range 0..1 is scaled with rounding, so 0.5 gives 127.5 + 0.5 = 128.
        return (int)(v * 255 + 0.5);
    case ValueKind::Hue: {
        // The number of units in a full circle, 360 when no unit is written. An unknown unit is
        // left unread, and parseFunction then rejects it because it follows the value without a
        // separator.
        double turn = 360;
        const char *q = end;
        if (strncmp(q, "deg", 3) == 0) {
            q += 3;
        } else if (strncmp(q, "rad", 3) == 0) {
            turn = 6.2831854820251465;
            q += 3;
        } else if (strncmp(q, "grad", 4) == 0) {
            turn = 400;
            q += 4;
        } else if (strncmp(q, "turn", 4) == 0) {
            turn = 1;
            q += 4;
        } else if (*q == '%') {
            turn = 100;
            q += 1;
        }
        *next = q;
        // An overflowing number arrives here as infinity, for which fmod has no usable result. The
        // other kinds clamp it instead.
        if (!isfinite(v)) {
            return -1;
        }
        // Wraps the angle into one turn: -120 becomes 240.
        v = fmod(v, turn);
        if (v < 0) {
            v += turn;
        }
        // Adding turn to a tiny negative remainder can round up to turn itself, which is the same
        // angle as 0.
        if (v >= turn) {
            v = 0;
        }
        // The circle is divided into 256 steps and truncated: 120 degrees gives 85 and 240 gives
        // 170.
        int h = (int)(v / turn * 256);
        return h > 255 ? 255 : h;
    }
    }
    return -1;
}

/* A functional form at p (just after "name("): three values and an optional
 * alpha, all separated by commas or all by blanks (alpha after "/"). */
int parseFunction(uint8_t *out, const char *p, const ValueKind kinds[3], bool hsl, bool hsv)
{
    // Alpha starts at 255, so a form with three values is opaque.
    int bytes[4] = {0, 0, 0, 255};
    while (isBlank(*p)) {
        p++;
    }
    const char *next = p;
    int count = 0;
    int commaForm = -1; /* unknown until the first separator */
    for (;;) {
        ValueKind kind = count < 3 ? kinds[count] : ValueKind::Alpha;
        int v = readValue(p, kind, &next);
        if (v < 0) {
            return -1;
        }
        bytes[count++] = v;
        p = next;
        const char *afterValue = p;
        while (isBlank(*p)) {
            p++;
        }
        // The closing parenthesis ends the loop after any value, so too few values are caught by
        // the count test after it. Text that ends early fails in the loop, since its NUL matches
        // no separator.
        if (*p == ')') {
            break;
        }
        if (count == 4) {
            return -1;
        }
        // The first separator fixes the form and a later one of the other form fails: "1, 2 3" and
        // "1 2, 3" are both rejected.
        if (*p == ',') {
            if (commaForm == 0) {
                return -1;
            }
            commaForm = 1;
            p++;
        } else if (*p == '/') {
            /* Alpha in the blank-separated form only, after the third value. */
            if (commaForm == 1 || count != 3) {
                return -1;
            }
            commaForm = 0;
            p++;
        } else {
            // Reached with no comma or slash. It passes only if blanks were skipped after the
            // value, the form is not the comma one, and a further colour value is due; a fourth
            // value needs the slash.
            if (commaForm == 1 || p == afterValue || count == 3) {
                return -1;
            }
            commaForm = 0;
        }
        while (isBlank(*p)) {
            p++;
        }
    }
    if (count < 3) {
        return -1;
    }
    if (hsl || hsv) {
        // The three bytes take the places of red, green and blue in a colour word, which is the
        // layout the HSL and HSV converters read. Both carry alpha through unchanged.
        uint32_t word = (uint32_t)bytes[3] << 24 | (uint32_t)bytes[0] << 16 | (uint32_t)bytes[1] << 8 |
                        (uint32_t)bytes[2];
        uint32_t rgb = hsl ? Imvara_hslToRgb(word) : Imvara_hsvToRgb(word);
        Imvara_unpackColor(rgb, out);
        return 0;
    }
    setBytes(out, bytes[0], bytes[1], bytes[2], bytes[3]);
    return 0;
}

// Chooses the form from the first characters: "#" means hex, letters or digits directly followed
// by "(" mean a function, and anything else is a name. Returns 0 or -1. A failed name lookup still
// writes to out, so callers pass a temporary.
int parseSpec(uint8_t *out, const char *text)
{
    const char *p = text;
    while (isBlank(*p)) {
        p++;
    }
    if (*p == '#') {
        return parseHex(out, p + 1);
    }
    size_t n = 0;
    // isAlnum is false for NUL, so the scan stops at the end of the text. The cap of 16 leaves
    // room for the terminator in name[17].
    while (n < 16 && isAlnum(p[n])) {
        n++;
    }
    if (n == 0 || p[n] != '(') {
        // The comparison runs to the end of the text, so "none" followed by a blank does not
        // match.
        if (compareNoCase(p, "none") == 0 || compareNoCase(p, "transparent") == 0) {
            setBytes(out, 0, 0, 0, 0);
            return 0;
        }
        return Imvara_lookupColorName(Imvara_basicColorNames, Imvara_basicColorNamesCount, p, out) ? 0 : -1;
    }
    char name[17];
    for (size_t i = 0; i < n; i++) {
        name[i] = (char)lower((unsigned char)p[i]);
    }
    name[n] = 0;
    static const ValueKind rgbKinds[3] = {ValueKind::Channel, ValueKind::Channel, ValueKind::Channel};
    static const ValueKind hueKinds[3] = {ValueKind::Hue, ValueKind::Percentage, ValueKind::Percentage};
    const char *args = p + n + 1;
    if (strcmp(name, "rgb") == 0 || strcmp(name, "rgba") == 0) {
        return parseFunction(out, args, rgbKinds, false, false);
    }
    if (strcmp(name, "hsl") == 0 || strcmp(name, "hsla") == 0) {
        return parseFunction(out, args, hueKinds, true, false);
    }
    if (strcmp(name, "hsv") == 0 || strcmp(name, "hsva") == 0) {
        return parseFunction(out, args, hueKinds, false, true);
    }
    /* hwb, lab, lch and gray have no conversion here: they fail like any
     * other unknown function rather than answer a made-up colour. */
    return -1;
}

/* The core grammar, then the web table, then (extended) the X11 table. */
int parseWithTables(uint8_t *output, const char *text, bool extended)
{
    if (!text) {
        return -1;
    }
    // Each failed table lookup writes opaque black to its output, so the attempts work on tmp and
    // the caller's bytes change only on success. A null output just checks the text.
    uint8_t tmp[4];
    // The alternatives are tried left to right and the first match wins, so a name found by
    // parseSpec hides the same name in the later tables.
    if (parseSpec(tmp, text) == 0 ||
        Imvara_lookupColorName(Imvara_webColorNames, Imvara_webColorNamesCount, text, tmp) ||
        (extended && Imvara_lookupColorName(Imvara_x11ColorNames, Imvara_x11ColorNamesCount, text, tmp))) {
        if (output) {
            memcpy(output, tmp, 4);
        }
        return 0;
    }
    return -1;
}

int clampByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Reduces a 16-bit channel to its high byte, so 0x8080 gives 0x80. Inputs outside the range are
// pinned to 0 or 255.
int clamp16(int v)
{
    if (v <= 0) {
        return 0;
    }
    if (v >= 65280) {
        return 255;
    }
    return v >> 8;
}

} // namespace

extern "C" {

// Builds a word with alpha in the top byte, then red, green and blue. Each argument is masked, not
// clamped, so 256 becomes 0; Imvara_setRGBA is the clamping counterpart.
uint32_t Imvara_packColor(int red, int green, int blue, int alpha)
{
    return ((uint32_t)alpha & 0xFF) << 24 | ((uint32_t)red & 0xFF) << 16 | ((uint32_t)green & 0xFF) << 8 |
           ((uint32_t)blue & 0xFF);
}

uint32_t Imvara_packColorOpaque(int red, int green, int blue)
{
    return Imvara_packColor(red, green, blue, 255);
}

int Imvara_colorRed(uint32_t c)
{
    return (c >> 16) & 0xFF;
}
int Imvara_colorGreen(uint32_t c)
{
    return (c >> 8) & 0xFF;
}
int Imvara_colorBlue(uint32_t c)
{
    return c & 0xFF;
}
int Imvara_colorAlpha(uint32_t c)
{
    return c >> 24;
}

// Writes the bytes as red, green, blue, alpha by shifting, so the order in memory does not depend
// on the machine's byte order. A null out is ignored.
void Imvara_unpackColor(uint32_t c, uint8_t *out)
{
    if (out) {
        setBytes(out, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
    }
}

uint8_t *Imvara_unpackColorTo(uint8_t *out, uint32_t c)
{
    Imvara_unpackColor(c, out);
    return out;
}

uint8_t *Imvara_setRGBA(uint8_t *out, int r, int g, int b, int a)
{
    if (out) {
        setBytes(out, clampByte(r), clampByte(g), clampByte(b), clampByte(a));
    }
    return out;
}

// Like Imvara_setRGBA, but takes channels on a 16-bit scale. Returns out, including when it is
// null.
uint8_t *Imvara_setRGBA16(uint8_t *out, int r, int g, int b, int a)
{
    if (out) {
        setBytes(out, clamp16(r), clamp16(g), clamp16(b), clamp16(a));
    }
    return out;
}

// Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255 becomes 65535,
// so full intensity stays full.
uint64_t Imvara_colorToWide(uint32_t c)
{
    uint64_t a = (c >> 24) * 257u, r = ((c >> 16) & 0xFF) * 257u;
    uint64_t g = ((c >> 8) & 0xFF) * 257u, b = (c & 0xFF) * 257u;
    return a << 48 | r << 32 | g << 16 | b;
}

// Takes the high byte of each 16-bit channel, which restores exactly any word widened by
// Imvara_colorToWide.
uint32_t Imvara_colorFromWide(uint64_t w)
{
    return (uint32_t)((w >> 56) & 0xFF) << 24 | (uint32_t)((w >> 40) & 0xFF) << 16 |
           (uint32_t)((w >> 24) & 0xFF) << 8 | (uint32_t)((w >> 8) & 0xFF);
}

// Integer conversion over six hue sectors, with hue, saturation and value in the red, green and
// blue places. In each sector one channel is v, one is p, and the third moves between them: t
// rises and q falls as f grows. For h 20, s 255, v 255, f is 20, p is 0 and t is 255 - 136 = 119,
// giving (255, 119, 0).
uint32_t Imvara_hsvToRgb(uint32_t hsv)
{
    int h = (hsv >> 16) & 0xFF, s = (hsv >> 8) & 0xFF, v = hsv & 0xFF;
    uint32_t alpha = hsv & 0xFF000000u;
    if (s == 0) {
        return alpha | (uint32_t)v << 16 | (uint32_t)v << 8 | (uint32_t)v;
    }
    // First hue of each sector. 256 does not divide by six, so sectors are 42 or 43 wide, f stays
    // within 0..42 and 43 serves as the divisor for all of them. The limits in the next line must
    // match these values.
    static const int starts[6] = {0, 43, 85, 128, 171, 214};
    int sector = h < 43 ? 0 : h < 85 ? 1 : h < 128 ? 2 : h < 171 ? 3 : h < 214 ? 4 : 5;
    int f = h - starts[sector];
    int p = (255 - s) * v / 255;
    int q = (255 - s * f / 43) * v / 255;
    int t = (255 - s * (43 - f) / 43) * v / 255;
    int r, g, b;
    switch (sector) {
    case 0:
        r = v;
        g = t;
        b = p;
        break;
    case 1:
        r = q;
        g = v;
        b = p;
        break;
    case 2:
        r = p;
        g = v;
        b = t;
        break;
    case 3:
        r = p;
        g = q;
        b = v;
        break;
    case 4:
        r = t;
        g = p;
        b = v;
        break;
    default:
        r = v;
        g = p;
        b = q;
        break;
    }
    return alpha | (uint32_t)clampByte(r) << 16 | (uint32_t)clampByte(g) << 8 | (uint32_t)clampByte(b);
}

uint32_t Imvara_rgbToHsv(uint32_t c)
{
    int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    uint32_t alpha = c & 0xFF000000u;
    int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    // Greys have no hue and get hue and saturation 0. Returning here also avoids dividing by d or
    // mx when they are zero.
    if (mx == mn) {
        return alpha | (uint32_t)mx;
    }
    int d = mx - mn;
    int s = d * 255 / mx;
    int h;
    // The largest channel selects the base hue, with red winning ties and then green. The bases 0,
    // 85 and 171 are sector starts in Imvara_hsvToRgb, so both directions must change together.
    if (mx == r) {
        h = 43 * (g - b) / d;
    } else if (mx == g) {
        h = 85 + 43 * (b - r) / d;
    } else {
        h = 171 + 43 * (r - g) / d;
    }
    // With red largest and blue above green, h is negative and the mask wraps it round the circle:
    // (255, 0, 255) gives -43, stored as 213.
    return alpha | ((uint32_t)h & 0xFF) << 16 | (uint32_t)s << 8 | (uint32_t)mx;
}

uint32_t Imvara_hslToHsv(uint32_t hsl)
{
    int h = (hsl >> 16) & 0xFF, s = (hsl >> 8) & 0xFF, l = hsl & 0xFF;
    uint32_t alpha = hsl & 0xFF000000u;
    // Value is lightness plus saturation times the distance to the nearer end of the range. With s
    // 255, l 128 gives 128 + 127 = 255.
    int v = l >= 128 ? l + s * (255 - l) / 255 : l + s * l / 255;
    // Black would divide by zero below; its hue is kept and its saturation becomes 0.
    if (v == 0) {
        return alpha | (uint32_t)h << 16;
    }
    // Integer division can overshoot by one, hence the clamp: s 255 and l 127 give v 254, then 127
    // * 255 / 254 = 127 and 510 - 254 = 256.
    int sat = clampByte(510 - 2 * (l * 255 / v));
    return alpha | (uint32_t)h << 16 | (uint32_t)sat << 8 | (uint32_t)clampByte(v);
}

uint32_t Imvara_hslToRgb(uint32_t hsl)
{
    return Imvara_hsvToRgb(Imvara_hslToHsv(hsl));
}

// Approximates a black-body colour by fitted curves over the temperature in hundreds of kelvin,
// clamped to 1000..40000. At 1000, t is 10, red is 255, green is 99.47 * ln(10) - 161.12, about
// 67.9 and cut to 67, and blue is 0.
uint32_t Imvara_colorTemperature(int kelvin)
{
    int k = kelvin < 1000 ? 1000 : (kelvin > 40000 ? 40000 : kelvin);
    int t = (k + 50) / 100;
    float r, g, b;
    // The limits keep the curve arguments positive: above 6649, t is at least 67, so t - 60 is at
    // least 7, and blue's logarithm is used from 1950 up, where t - 10 is at least 10.
    if (kelvin > 6649) {
        r = 329.698727446f * powf((float)(t - 60), -0.1332047592f);
        g = 288.1221695283f * powf((float)(t - 60), -0.0755148492f);
        b = 255.0f;
    } else {
        r = 255.0f;
        g = 99.4708025861f * logf((float)t) - 161.1195681661f;
        if (kelvin < 1950) {
            b = 0.0f;
        } else if (kelvin < 6550) {
            b = 138.5177312231f * logf((float)(t - 10)) - 305.0447927307f;
        } else {
            b = 255.0f;
        }
    }
    auto channel = [](float v) {
        if (!(v > 0.0f)) {
            return 0;
        }
        if (v >= 255.0f) {
            return 255;
        }
        return (int)v;
    };
    return Imvara_packColorOpaque(channel(r), channel(g), channel(b));
}

// Binary search that ignores ASCII case, so the table must be sorted by lower-case name. Returns 1
// when found and 0 otherwise, unlike the parsers' 0 and -1. Output is set to opaque black first
// and keeps that when nothing matches.
int Imvara_lookupColorName(const ImvaraColorName *table, int count, const char *name, uint8_t *output)
{
    if (output) {
        setBytes(output, 0, 0, 0, 255);
    }
    if (!table || !name || count <= 0) {
        return 0;
    }
    int lo = 0, hi = count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compareNoCase(name, table[mid].name);
        if (c == 0) {
            if (output) {
                setBytes(output, table[mid].red, table[mid].green, table[mid].blue, 255);
            }
            return 1;
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return 0;
}

// Accepts the core grammar and the basic names, without the web and X11 tables. Output is left
// untouched on failure and may be null.
int Imvara_parseColorSpec(uint8_t *output, const char *text)
{
    if (!text) {
        return -1;
    }
    uint8_t tmp[4];
    if (parseSpec(tmp, text) < 0) {
        return -1;
    }
    if (output) {
        memcpy(output, tmp, 4);
    }
    return 0;
}

int Imvara_parseColor(uint8_t *output, const char *text)
{
    return parseWithTables(output, text, false);
}

int Imvara_parseColorInto(uint8_t *output, const char *text)
{
    return parseWithTables(output, text, false);
}

int Imvara_parseColorExtended(uint8_t *output, const char *text)
{
    return parseWithTables(output, text, true);
}

// Parses like Imvara_parseColor, then packs the bytes into a word. Null text fails inside
// parseWithTables, and a null output just checks the text.
int Imvara_parseColorToWord(const char *text, uint32_t *output)
{
    uint8_t c[4];
    if (parseWithTables(c, text, false) < 0) {
        return -1;
    }
    if (output) {
        *output = Imvara_packColor(c[0], c[1], c[2], c[3]);
    }
    return 0;
}

// Goes through the 8-bit word, so each wide channel is a repeated byte and extra digits of a
// 16-digit hex colour do not survive.
int Imvara_parseColorToWide(const char *text, uint64_t *output)
{
    uint32_t word;
    if (Imvara_parseColorToWord(text, &word) < 0) {
        return -1;
    }
    if (output) {
        *output = Imvara_colorToWide(word);
    }
    return 0;
}

} // extern "C"
