/*
 * test_font_builtin.cpp -- the built-in faces and name resolution: each name
 * resolves to the face whose installed file draws the same pixels (and has
 * the same bytes); names that must not resolve give null.
 */
#include <gtest/gtest.h>

#include "font_test_util.h"

#include <map>

namespace {

/* Text drawn by a face, as RGBA pixels. */
std::vector<uint8_t> drawSample(const uint8_t *data, int32_t length)
{
    ImvFontLib *lib = ImvFontLib_create();
    ImvFont *f = ImvFont_create(lib, data, length, 0, 0);
    Canvas c(320, 48);
    const uint8_t black[4] = {0, 0, 0, 255};
    // A face that cannot be opened leaves the canvas as it was created. The checks that different
    // faces draw differently, at the end of NameResolution, rule out that every sample is such an
    // empty canvas.
    if (f) {
        ImvFont_drawText(c.b, lib, f, 24 * 64, 0, black, nullptr, 4, 34, 0, 0, 0, 1, "Hamburgefonts Qy", 1,
                         -1);
    }
    // The font goes before the library it was created with.
    ImvFont_release(f);
    ImvFontLib_release(lib);
    return c.pixels();
}

std::vector<uint8_t> drawFile(const std::string &path)
{
    // The bytes stay alive until drawSample has released the font made from them.
    std::vector<uint8_t> bytes = readFile(path);
    return drawSample(bytes.data(), (int32_t)bytes.size());
}

// The line number is printed on failure, so that a failing check leads straight to its table row.
struct NameCase {
    int line;
    const char *name;
    std::string file; /* empty: no font */
};

// These must stand before nameCases: globals of one source file are initialised in order of
// definition, and the table builds its paths from them.
const std::string R = kRobotoDir, S = kSlabDir, C = kCousineDir;

// Case is ignored, styles may come in any order, and several blanks may stand before a style. A
// family name of several words must match blank for blank, though, which is why "courier  new"
// with two blanks fails.
const NameCase nameCases[] = {
    {__LINE__, "Sans Bold Italic", R + "Roboto-BoldItalic.ttf"},
    {__LINE__, "sans italic bold", R + "Roboto-BoldItalic.ttf"},
    {__LINE__, "ARIAL  bold   italic", R + "Roboto-BoldItalic.ttf"},
    {__LINE__, "sans", R + "Roboto-Regular.ttf"},
    {__LINE__, "helvetica bold", R + "Roboto-Bold.ttf"},
    {__LINE__, "tahoma italic", R + "Roboto-Italic.ttf"},
    {__LINE__, "sans-serif", R + "Roboto-Regular.ttf"},
    {__LINE__, "SansSerif", R + "Roboto-Regular.ttf"},
    {__LINE__, "serif italic", S + "RobotoSlab-Regular.otf"}, /* no italic serif */
    {__LINE__, "times bold italic", S + "RobotoSlab-Bold.otf"},
    {__LINE__, "times new roman bold", S + "RobotoSlab-Bold.otf"},
    {__LINE__, "default", S + "RobotoSlab-Regular.otf"},
    {__LINE__, "", S + "RobotoSlab-Regular.otf"},
    {__LINE__, "courier new", C + "Cousine-Regular.ttf"},
    {__LINE__, "monospace", C + "Cousine-Regular.ttf"},
    {__LINE__, "fixed bold", C + "Cousine-Bold.ttf"},
    {__LINE__, "mono italic", C + "Cousine-Italic.ttf"},
    {__LINE__, "mono bold italic", C + "Cousine-BoldItalic.ttf"},
    {__LINE__, "courier  new", ""}, /* "courier" matches, "new" is no style */
    {__LINE__, "sans serif", ""}, /* "serif" is no style word */
    {__LINE__, "bold", ""}, /* no family */
    {__LINE__, "mono bold bold", ""}, /* a style twice */
    {__LINE__, "helvetica narrow", ""},
    {__LINE__, "sansa", ""}, /* a word must end at a blank */
    {__LINE__, "nosuch", ""},
};

TEST(FontBuiltin, NameResolution)
{
    std::map<std::string, std::vector<uint8_t>> drawn;
    for (const auto &c : nameCases) {
        // Starting at -1 shows that a failed lookup really sets the length to 0.
        int32_t n = -1;
        const uint8_t *data = ImvFontLib_findBuiltin(c.name, &n);
        if (c.file.empty()) {
            EXPECT_EQ(data, nullptr) << "line " << c.line;
            EXPECT_EQ(n, 0) << "line " << c.line;
            continue;
        }
        ASSERT_NE(data, nullptr) << "line " << c.line;
        std::vector<uint8_t> file = readFile(c.file);
        EXPECT_EQ(std::vector<uint8_t>(data, data + n), file) << "line " << c.line;
        // Many names share a face, so each file is drawn only once and its pixels are kept for
        // later rows.
        if (!drawn.count(c.file)) {
            drawn[c.file] = drawFile(c.file);
        }
        EXPECT_TRUE(drawSample(data, n) == drawn[c.file]) << "line " << c.line;
    }
    /* The comparison tells the faces apart. */
    EXPECT_NE(drawn[R + "Roboto-Regular.ttf"], drawn[R + "Roboto-Bold.ttf"]);
    EXPECT_NE(drawn[C + "Cousine-Italic.ttf"], drawn[C + "Cousine-Regular.ttf"]);
    // A null name means the serif face, and the length pointer may be null too. The pointers
    // themselves are compared, so both lookups must return the same memory.
    EXPECT_EQ(ImvFontLib_findBuiltin(nullptr, nullptr), ImvFontLib_findBuiltin("serif", nullptr));
}

TEST(FontBuiltin, NamedFaces)
{
    int32_t n = 0;
    // The default font is the regular sans face, whereas looking up the name "default" gives the
    // slab serif one, as the table above shows. The two are not interchangeable.
    const uint8_t *d = ImvFontLib_getDefaultFont(&n);
    EXPECT_EQ(drawSample(d, n), drawFile(R + "Roboto-Regular.ttf"));
    EXPECT_EQ(std::vector<uint8_t>(d, d + n), readFile(R + "Roboto-Regular.ttf"));
    d = ImvFontLib_getBuiltinSerif(&n);
    EXPECT_EQ(std::vector<uint8_t>(d, d + n), readFile(S + "RobotoSlab-Regular.otf"));
    d = ImvFontLib_getBuiltinMono(nullptr);
    EXPECT_EQ(d, ImvFontLib_findBuiltin("mono", &n));
}

// restOffset is the distance from the start of the text to the remainder, and is checked only when
// result is 1.
struct WordCase {
    int line;
    const char *text, *word;
    int result;
    int restOffset;
};

// A match also skips the blanks that follow, so the remainder starts at the next word: in "BOLD
// italic" 4 letters and 3 blanks give offset 7. "bolder" fails because the word goes on, "bol"
// because it ends too early.
const WordCase wordCases[] = {
    {__LINE__, "Bold", "bold", 1, 4},         {__LINE__, "BOLD   italic", "bold", 1, 7},
    {__LINE__, "bolder", "bold", 0, 0},       {__LINE__, "bol", "bold", 0, 0},
    {__LINE__, "bold\titalic", "bold", 0, 0}, /* only blanks separate words */
};

TEST(FontBuiltin, MatchWord)
{
    for (const auto &c : wordCases) {
        const char *rest = nullptr;
        EXPECT_EQ(ImvFontLib_matchWord(c.text, c.word, &rest), c.result) << "line " << c.line;
        if (c.result) {
            EXPECT_EQ(rest - c.text, c.restOffset) << "line " << c.line;
        }
    }
}

} // namespace
