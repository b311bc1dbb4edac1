/*
 * htmlreplace.cpp -- list markers and their text forms. The roman numerals
 * use the subtractive digits 999 "im", 990 "xm", 499 "id" ... in a fixed
 * table, so 999 is "im" and 49 is "il"; numbers outside 1..4999 fall back to
 * decimal.
 */
#include "htmlreplace.h"

#include <cctype>
#include <cstdio>

namespace {

// Builds the text of a list marker from its type name and item number. HtmlListMarkerText picks
// the form by name, and roman numerals are built greedily from romanTable. Numbers an alphabetic
// or roman form cannot express go through decimal.
struct RomanDigit {
    int value;
    const char *text;
};
// Must stay in descending order, since the conversion takes the first entry that fits.
const RomanDigit romanTable[] = {
    {1000, "m"}, {999, "im"}, {990, "xm"}, {900, "cm"}, {500, "d"}, {499, "id"}, {490, "xd"},
    {400, "cd"}, {100, "c"}, {99, "ic"}, {90, "xc"}, {50, "l"}, {49, "il"}, {40, "xl"},
    {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
};

std::string decimal(int n)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%d", n);
    return buf;
}

} // namespace

std::string HtmlListMarkerText(const std::string &type, int n, bool withDot)
{
    // The three symbols ignore both n and withDot.
    if (type == "disc") return "\xE2\x80\xA2";
    if (type == "circle") return "\xE2\x97\x8B";
    if (type == "square") return "\xE2\x96\xA1";
    std::string out;
    if (type == "decimal") {
        out = decimal(n);
    } else if (type == "decimal-leading-zero") {
        char buf[16];
        // Pads to two digits: 7 gives "07" and 100 stays "100".
        snprintf(buf, sizeof buf, "%.2d", n);
        out = buf;
    } else if (type == "lower-alpha" || type == "lower-latin" || type == "upper-alpha" || type == "upper-latin") {
        // 3 gives 'a' + 2 = "c"; 0 and 27 are written as numbers.
        if (n >= 1 && n <= 26) out = std::string(1, (char)((type[0] == 'l' ? 'a' : 'A') + n - 1));
        else out = decimal(n);
    } else if (type == "lower-roman" || type == "upper-roman") {
        if (n >= 1 && n <= 4999) {
            int rest = n;
            for (const RomanDigit &d : romanTable) {
                // Repeats an entry while it fits: 1999 takes "m", leaving 999, then "im", giving
                // "mim".
                while (rest >= d.value) {
                    out += d.text;
                    rest -= d.value;
                }
            }
            if (type[0] == 'u')
                for (char &ch : out) ch = (char)std::toupper((unsigned char)ch);
        } else {
            out = decimal(n);
        }
    } else {
        // An unknown type gives an empty string, without even the dot.
        return std::string();
    }
    if (withDot) out += '.';
    return out;
}
