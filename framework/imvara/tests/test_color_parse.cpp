// The colour parser and colour words: the grammar's edge cases as one table,
// the name tables against webcolors and Debian's rgb.txt, hsl() against
// Python's colorsys, HSV/temperature words, and random text.
#include "imvara.h"
#include "imvara_test_util.h"

#include <gtest/gtest.h>

#include <map>
#include <string.h>

namespace {

// One text with the return value and bytes it must give. line holds the __LINE__ of the row
// itself, so a failure names the table row instead of the shared loop. rgba counts only when
// result is 0; refused rows leave it as {}.
struct ParseCase {
    int line;
    const char *text;
    int result; /* of Imvara_parseColor */
    uint8_t rgba[4];
};

// Short hex forms repeat digits: "#8" gives 0x88 = 136 in three channels, "#12" gives 0x12 = 18 in
// three, and "#1234" doubles each digit, the last one becoming alpha 0x44. Numbers out of range
// are clamped, not refused: -5 becomes 0 and 300 becomes 255. Keep one row to a source line, or
// __LINE__ no longer tells them apart.
const ParseCase kCases[] = {
    {__LINE__, "#abc", 0, {170, 187, 204, 255}},
    {__LINE__, "#8", 0, {136, 136, 136, 255}},
    {__LINE__, "#12", 0, {18, 18, 18, 255}},
    {__LINE__, "#1234", 0, {17, 34, 51, 68}},
    {__LINE__, "#12345", -1, {}},
    {__LINE__, "# 12 34 56", 0, {18, 52, 86, 255}},
    {__LINE__, "#11223344", 0, {0x11, 0x22, 0x33, 0x44}},
    {__LINE__, "#123456789", 0, {0x12, 0x45, 0x78, 255}}, // 12-bit channels, top 8 bits
    {__LINE__, "#1234567890ab", 0, {0x12, 0x56, 0x90, 255}}, // 16-bit channels, high bytes
    {__LINE__, "#1234567890abcdef", 0, {0x12, 0x56, 0x90, 0xcd}},
    {__LINE__, "#12345678901234567", -1, {}}, // 17 digits
    {__LINE__, "#12g", -1, {}},
    {__LINE__, "#", -1, {}},
    {__LINE__, "  \t#fff", 0, {255, 255, 255, 255}}, // leading blanks skipped
    {__LINE__, "rgb(255, 0, 0)", 0, {255, 0, 0, 255}},
    {__LINE__, "rgb(255 0 0)", 0, {255, 0, 0, 255}},
    {__LINE__, "rgb(100%, 50%, 0%)", 0, {255, 128, 0, 255}},
    {__LINE__, "rgba(0,0,0,0.5)", 0, {0, 0, 0, 128}},
    {__LINE__, "rgb(0 0 0 / 50%)", 0, {0, 0, 0, 127}}, // 50 x 2.55 + 0.5 < 128
    {__LINE__, "rgb(0, 0 0)", -1, {}}, // mixed separators
    {__LINE__, "rgb(0 0 0 0.5)", -1, {}}, // alpha without "/"
    {__LINE__, "rgb(0 / 0 0)", -1, {}}, // "/" before the third value
    {__LINE__, "rgb(0, 0, 0 / 1)", -1, {}}, // "/" in comma form
    {__LINE__, "rgb (0,0,0)", -1, {}},
    {__LINE__, "rgb(1,2,3)junk", 0, {1, 2, 3, 255}},
    {__LINE__, "rgb(1,2)", -1, {}},
    {__LINE__, "rgb(1,2,3", -1, {}},
    {__LINE__, "rgb(1,2,3,4,5)", -1, {}},
    {__LINE__, "rgb(x,2,3)", -1, {}},
    {__LINE__, "rgb(-5, 300, 254.5)", 0, {0, 255, 255, 255}},
    {__LINE__, "hsl(120, 100%, 50%)", 0, {0, 254, 0, 255}},
    {__LINE__, "hsl(-240deg, 100%, 50%)", 0, {0, 254, 0, 255}},
    {__LINE__, "hsl(0.5turn, 100%, 50%)", 0, {0, 254, 254, 255}},
    {__LINE__, "hsl(120, 100, 50%)", -1, {}}, // saturation needs "%"
    {__LINE__, "hsla(0, 0%, 100%, 0)", 0, {255, 255, 255, 0}},
    {__LINE__, "hsv(0, 100%, 100%)", 0, {255, 0, 0, 255}},
    {__LINE__, "hwb(0, 0%, 0%)", -1, {}}, // no conversion: refused
    {__LINE__, "lab(50% 10 10)", -1, {}},
    {__LINE__, "lch(50 10 10)", -1, {}},
    {__LINE__, "gray(50)", -1, {}},
    {__LINE__, "foo(1,2,3)", -1, {}},
    {__LINE__, "TRANSPARENT", 0, {0, 0, 0, 0}},
    {__LINE__, "none", 0, {0, 0, 0, 0}},
    {__LINE__, "Red", 0, {255, 0, 0, 255}},
    {__LINE__, "gray", 0, {128, 128, 128, 255}},
    {__LINE__, "aliceblue", 0, {240, 248, 255, 255}},
    {__LINE__, "alice blue", -1, {}}, // only the extended parser
    {__LINE__, " aliceblue", -1, {}}, // web search keeps the blank
    {__LINE__, "rebeccapurple", -1, {}},
    {__LINE__, "", -1, {}},
    {__LINE__, "red ", -1, {}},
};

} // namespace

TEST(ColorParse, GrammarTable)
{
    for (const ParseCase &c : kCases) {
        SCOPED_TRACE(c.line);
        // The buffer starts with 1, 2, 3, 4 so that a refused text can be shown to have left it
        // alone.
        uint8_t out[4] = {1, 2, 3, 4};
        int r = Imvara_parseColor(out, c.text);
        EXPECT_EQ(r, c.result) << c.text;
        // Any other mix of results is already reported by the check above, and the zeros of a
        // refused row would only add false mismatches.
        if (r == 0 && c.result == 0) {
            EXPECT_EQ(out[0], c.rgba[0]) << c.text;
            EXPECT_EQ(out[1], c.rgba[1]) << c.text;
            EXPECT_EQ(out[2], c.rgba[2]) << c.text;
            EXPECT_EQ(out[3], c.rgba[3]) << c.text;
        }
        // Tests r rather than c.result, so a text refused by surprise is held to the no-write rule
        // as well.
        if (r < 0) {
            const uint8_t untouched[4] = {1, 2, 3, 4};
            EXPECT_EQ(memcmp(out, untouched, 4), 0) << c.text;
        }
        EXPECT_EQ(Imvara_parseColor(nullptr, c.text), c.result);
    }
    uint8_t out[4];
    EXPECT_EQ(Imvara_parseColorExtended(out, "alice blue"), 0);
    EXPECT_EQ(out[0], 240);
    EXPECT_EQ(Imvara_parseColorExtended(out, "rebecca purple"), 0);
    EXPECT_EQ(out[0], 102);
    EXPECT_EQ(Imvara_parseColorExtended(out, "WebGray"), 0);
    EXPECT_EQ(out[0], 128);
    EXPECT_EQ(Imvara_parseColor(nullptr, nullptr), -1);

    uint32_t word = 0;
    EXPECT_EQ(Imvara_parseColorToWord("#11223344", &word), 0);
    // The word holds alpha in its top byte, then red, green and blue, so the trailing 44 of the
    // text moves to the front.
    EXPECT_EQ(word, 0x44112233u);
    uint64_t wide = 0;
    EXPECT_EQ(Imvara_parseColorToWide("#ff0080", &wide), 0);
    // Each byte is repeated to fill 16 bits, 0x80 becoming 0x8080, and the absent alpha counts as
    // opaque, 0xFFFF.
    EXPECT_EQ(wide, 0xFFFFFFFF00008080ull);
    EXPECT_EQ(Imvara_parseColorToWord("nosuch", &word), -1);
    EXPECT_EQ(word, 0x44112233u);
}

// The counts leave out the closing entry with the empty name, here index 782. Lookups in this file
// pass 19, 147 and 782 as literals, so a table that grows needs those changed too.
TEST(ColorParse, TableSizesAndOrder)
{
    EXPECT_EQ(Imvara_basicColorNamesCount, 19);
    EXPECT_EQ(Imvara_webColorNamesCount, 147);
    EXPECT_EQ(Imvara_x11ColorNamesCount, 782);
    EXPECT_STREQ(Imvara_x11ColorNames[782].name, "");
    // Filled with 9 to show that a missed lookup does write its output, unlike a refused parse. It
    // also returns 1 for found and 0 for missed, against the parser's 0 and -1.
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(Imvara_lookupColorName(Imvara_basicColorNames, 19, "nosuch", out), 0);
    EXPECT_EQ(out[3], 255); // opaque black after a miss
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(Imvara_lookupColorName(Imvara_x11ColorNames, 782, "GRAY", out), 1);
    EXPECT_EQ(out[0], 190); // X11 gray differs from the other tables
}

// Each name Python prints must be in the table with equal bytes, and since both sides must count
// 147 names, the table can have no extra one. A duplicate would shrink the map and fail the last
// check.
TEST(ColorParse, WebTableMatchesWebcolors)
{
    // The newline after the import is needed because Python accepts no for statement after a
    // semicolon. The slices start at 1 to skip the "#".
    std::string out =
        capture(std::string(python()) +
                " -c 'import webcolors\nfor n,h in sorted(webcolors.CSS3_NAMES_TO_HEX.items()): "
                "print(n, int(h[1:3],16), int(h[3:5],16), int(h[5:7],16))'");
    std::istringstream lines(out);
    std::string name;
    int r, g, b, n = 0;
    std::map<std::string, int> ours;
    for (int i = 0; Imvara_webColorNames[i].name[0]; i++) {
        ours[Imvara_webColorNames[i].name] = i;
    }
    while (lines >> name >> r >> g >> b) {
        n++;
        // Must stop here on an unknown name: ours[name] below would insert it with index 0 and
        // compare the wrong colour.
        ASSERT_TRUE(ours.count(name)) << name;
        const ImvaraColorName &e = Imvara_webColorNames[ours[name]];
        EXPECT_EQ(e.red, r) << name;
        EXPECT_EQ(e.green, g) << name;
        EXPECT_EQ(e.blue, b) << name;
    }
    EXPECT_EQ(n, 147);
    EXPECT_EQ(ours.size(), 147u);
}

// Expects the colour of rgb.txt unless the basic or web table also has the name, since those take
// precedence. So "gray" must give 128 here, although its X11 entry says 190.
TEST(ColorParse, X11NamesMatchRgbTxt)
{
    std::ifstream in("/etc/X11/rgb.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '!') {
            continue;
        }
        std::istringstream f(line);
        int r, g, b;
        f >> r >> g >> b;
        std::string name, word;
        while (f >> word) {
            name += (name.empty() ? "" : " ") + word;
        }
        // Debian's own addition, not part of the X.Org database.
        if (name == "DebianRed") {
            continue;
        }
        uint8_t want[4] = {(uint8_t)r, (uint8_t)g, (uint8_t)b, 255};
        uint8_t basic[4];
        // The short circuit matters: a hit in the basic table must not be overwritten by the web
        // lookup. A double miss leaves opaque black in basic, so it is copied only after a hit.
        if (Imvara_lookupColorName(Imvara_basicColorNames, 19, name.c_str(), basic) ||
            Imvara_lookupColorName(Imvara_webColorNames, 147, name.c_str(), basic)) {
            memcpy(want, basic, 4);
        }
        uint8_t got[4];
        ASSERT_EQ(Imvara_parseColorExtended(got, name.c_str()), 0) << name;
        EXPECT_EQ(memcmp(got, want, 4), 0) << name;
        n++;
    }
    EXPECT_EQ(n, 752);
}

// Walks 24 hues, 6 saturations and 11 lightnesses. Hue 15 becomes int(15/360*256) = 10, and 50%
// becomes 127, as 50*2.55+0.5 lands just under 128. colorsys takes hue, lightness, saturation in
// that order, hence pct(l) before pct(s).
TEST(ColorParse, HslAgainstColorsys)
{
    // Python prints, for each grid point, the bytes of colorsys.hls_to_rgb of
    // the same hue, saturation and lightness bytes the parser reads (hue is
    // kept in 256 steps a turn, so colorsys gets that quantised hue).
    std::string script = "import colorsys\n"
                         "def pct(v): return 0 if v <= 0 else 255 if v >= 100 else int(v*2.55+0.5)\n"
                         "for h in range(0, 360, 15):\n"
                         "  for s in range(0, 101, 20):\n"
                         "    for l in range(0, 101, 10):\n"
                         "      hb = int(h/360.0*256)\n"
                         "      r,g,b = colorsys.hls_to_rgb(hb/256.0, pct(l)/255.0, pct(s)/255.0)\n"
                         "      print(h, s, l, round(r*255), round(g*255), round(b*255))\n";
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("hsl.py"), script.data(), script.size()));
    std::istringstream rows(capture(std::string(python()) + " " + dir.file("hsl.py")));
    // The hue circle is cut into 43-wide sectors of 256 (not 42.67) with
    // integer steps, so late in a sector a channel can lag by a few units:
    // every channel within 6, and all but a few percent within 2.
    int h, s, l, r, g, b, n = 0, beyond2 = 0;
    while (rows >> h >> s >> l >> r >> g >> b) {
        char text[64];
        snprintf(text, sizeof text, "hsl(%d, %d%%, %d%%)", h, s, l);
        uint8_t out[4];
        ASSERT_EQ(Imvara_parseColor(out, text), 0) << text;
        const int want[3] = {r, g, b};
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(out[c], want[c], 6) << text;
            // Adds 1 for each channel more than 2 off. With 1584 rows the limit below is 4752 / 20
            // = 237, about one channel in twenty.
            beyond2 += abs(out[c] - want[c]) > 2;
        }
        n++;
    }
    EXPECT_LT(beyond2, n * 3 / 20);
    EXPECT_EQ(n, 24 * 6 * 11);
}

TEST(ColorParse, Words)
{
    EXPECT_EQ(Imvara_packColor(1, 2, 3, 4), 0x04010203u);
    EXPECT_EQ(Imvara_colorRed(0x04010203u), 1);
    EXPECT_EQ(Imvara_colorAlpha(0x04010203u), 4);
    uint8_t c[4];
    Imvara_unpackColor(0x04010203u, c);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[3], 4);
    EXPECT_EQ(Imvara_setRGBA(c, -5, 300, 7, 255)[0], 0);
    EXPECT_EQ(c[1], 255);
    // Takes 16-bit channels and keeps the high byte after clamping: 65280 is 0xFF00 and gives 255,
    // 0x1234 gives 0x12, and -1 gives 0.
    Imvara_setRGBA16(c, 0, 65280, 0x1234, -1);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 255);
    EXPECT_EQ(c[2], 0x12);
    EXPECT_EQ(c[3], 0);
    EXPECT_EQ(Imvara_colorToWide(0x80FF0001u), 0x8080FFFF00000101ull);
    EXPECT_EQ(Imvara_colorFromWide(0x8080FFFF00000101ull), 0x80FF0001u);
    // HSV of pure colours and back.
    EXPECT_EQ(Imvara_rgbToHsv(0xFFFF0000u), 0xFF00FFFFu);
    // The layout is alpha, hue, saturation, value. Green lies a third of the way round: 256 / 3
    // cut to 85, or 0x55.
    EXPECT_EQ(Imvara_rgbToHsv(0xFF00FF00u), 0xFF55FFFFu);
    EXPECT_EQ(Imvara_hsvToRgb(0xFF00FFFFu), 0xFFFF0000u);
    EXPECT_EQ(Imvara_rgbToHsv(0x80404040u), 0x80000040u);
    // Black-body colours.
    EXPECT_EQ(Imvara_colorTemperature(6600), 0xFFFFFFFFu);
    uint32_t warm = Imvara_colorTemperature(1000);
    EXPECT_EQ(Imvara_colorRed(warm), 255);
    EXPECT_EQ(Imvara_colorBlue(warm), 0);
    uint32_t cold = Imvara_colorTemperature(20000);
    EXPECT_EQ(Imvara_colorBlue(cold), 255);
    EXPECT_LT(Imvara_colorRed(cold), 255);
}

// No result is checked for the random texts; the loop can only expose crashes and, under a
// sanitizer, bad reads. The fixed seed makes std::mt19937 repeat the same texts in each run.
TEST(ColorParse, RandomText)
{
    std::mt19937 rng(1234);
    const char alphabet[] = "#0123456789abcdefABCDEFrgbhslvaRGB(),/% .-+edgurnt\t\n";
    uint8_t out[4];
    for (int i = 0; i < 200000; i++) {
        size_t len = rng() % 40;
        std::string s;
        for (size_t k = 0; k < len; k++) {
            if (rng() % 8 == 0) {
                s += (char)(rng() % 255 + 1);
            } else {
                s += alphabet[rng() % (sizeof alphabet - 1)];
            }
        }
        // A third of the texts get "rgb(" and a third "#", so that they reach the number and digit
        // code instead of failing as unknown names.
        if (i % 3 == 0) {
            s = "rgb(" + s;
        } else if (i % 3 == 1) {
            s = "#" + s;
        }
        Imvara_parseColor(out, s.c_str());
        Imvara_parseColorExtended(out, s.c_str());
    }
    std::string longText(100000, '1');
    EXPECT_EQ(Imvara_parseColor(out, ("rgb(" + longText).c_str()), -1);
    EXPECT_EQ(Imvara_parseColor(out, ("#" + longText).c_str()), -1);
}
