/*
 * test_font_faces.cpp -- the FreeType library and face classes: memory and
 * stream faces (and the stream reference they hold), the size cache,
 * metrics against ftdump, the bitmap-only face and layout of known glyphs.
 */
#include <gtest/gtest.h>

#include "font_internal.h"
#include "font_test_util.h"

#include <sstream>

namespace {

// The counter and the saved pointer are at namespace scope because a plain FreeType function
// pointer has no room for context.
int setCharSizeCalls = 0;
FT_Error (*realSetCharSize)(FT_Face, FT_F26Dot6, FT_F26Dot6, FT_UInt, FT_UInt) = nullptr;

// Stands in for the table's Set_Char_Size entry. realSetCharSize must be saved before the entry is
// replaced, or the forwarded call goes through a null pointer.
FT_Error countingSetCharSize(FT_Face f, FT_F26Dot6 w, FT_F26Dot6 h, FT_UInt x, FT_UInt y)
{
    setCharSizeCalls++;
    return realSetCharSize(f, w, h, x, y);
}

TEST(FontFaces, TableAndLibrary)
{
    ImvFontFreeTypeTable *t = ImvFont_getFreeTypeTable();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, ImvFont_getFreeTypeTable()) << "one table for the process";
    // The entries start out as the FreeType functions linked into the test. Since the table is
    // shared and writable, a test can swap an entry and see the font code's calls.
    EXPECT_EQ((void *)t->Set_Char_Size, (void *)FT_Set_Char_Size);
    EXPECT_EQ((void *)t->Glyph_Stroke, (void *)FT_Glyph_Stroke);
    ImvFontLib *lib = ImvFontLib_create();
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(ImvFontLib_isinstance(lib));
    EXPECT_FALSE(ImvFont_isinstance(lib));
    ImvFontLib_release(lib);
}

TEST(FontFaces, MemoryFaces)
{
    std::vector<uint8_t> bytes = readFile(robotoRegular());
    ASSERT_FALSE(bytes.empty());
    ImvFontLib *lib = ImvFontLib_create();
    // Each of these calls spoils one argument: no library, no data, zero length, bytes in no font
    // format, and a face index past the last face.
    EXPECT_EQ(ImvFont_create(nullptr, bytes.data(), (int32_t)bytes.size(), 0, 0), nullptr);
    EXPECT_EQ(ImvFont_create(lib, nullptr, 10, 0, 0), nullptr);
    EXPECT_EQ(ImvFont_create(lib, bytes.data(), 0, 0, 0), nullptr);
    const char junk[] = "not a font";
    EXPECT_EQ(ImvFont_create(lib, junk, sizeof junk, 1, 0), nullptr);
    EXPECT_EQ(ImvFont_create(lib, bytes.data(), (int32_t)bytes.size(), 0, 1), nullptr)
        << "face index beyond the file";

    /* A copied face keeps working after the caller's bytes are gone. */
    auto *scratch = new std::vector<uint8_t>(bytes);
    ImvFont *f = ImvFont_create(lib, scratch->data(), (int32_t)scratch->size(), 1, -3);
    ASSERT_NE(f, nullptr) << "a negative index opens face 0";
    // The old bytes are zeroed before they are freed, so a face that still read them would fail
    // instead of finding intact data in freed memory.
    std::fill(scratch->begin(), scratch->end(), 0);
    delete scratch;
    // One reference belongs to this test and one to the face.
    EXPECT_EQ(JovClassObject_refcount(lib), 2) << "the face holds the library";
    int32_t adv = 0, asc = 0, desc = 0;
    ImvFont_measure(f, 640, "Ag", 1, -1, &adv, &asc, &desc);
    EXPECT_GT(adv, 0);
    ImvFontLib_release(lib); /* the face keeps it alive */
    // Reset so that the check below cannot pass on the value left by the first measurement.
    adv = 0;
    ImvFont_measure(f, 640, "Ag", 1, -1, &adv, &asc, &desc);
    EXPECT_GT(adv, 0);
    ImvFont_release(f);
}

TEST(FontFaces, SizeCache)
{
    FontFixture fx(readFile(robotoRegular()));
    ASSERT_NE(fx.font, nullptr);
    ImvFontFreeTypeTable *t = ImvFont_getFreeTypeTable();
    realSetCharSize = t->Set_Char_Size;
    // The table belongs to the whole process, so the real function must be put back before the
    // test ends. The checks in between are EXPECTs, which do not return early and so cannot skip
    // the restore.
    t->Set_Char_Size = countingSetCharSize;
    setCharSizeCalls = 0;
    EXPECT_EQ(ImvFont_setSize(fx.font, 640), 0);
    EXPECT_EQ(ImvFont_setSize(fx.font, 640), 0);
    // The repeated 640 is answered from the cache. Size 0 succeeds without a FreeType call but
    // forgets the size, so the next 640 costs a second call and the change to 800 a third.
    EXPECT_EQ(setCharSizeCalls, 1);
    EXPECT_EQ(ImvFont_setSize(fx.font, 0), 0) << "size 0 clears the cache";
    EXPECT_EQ(ImvFont_setSize(fx.font, 640), 0);
    EXPECT_EQ(setCharSizeCalls, 2);
    EXPECT_EQ(ImvFont_setSize(fx.font, 800), 0);
    EXPECT_EQ(setCharSizeCalls, 3);
    t->Set_Char_Size = realSetCharSize;
    EXPECT_EQ(ImvFont_setSize(nullptr, 640), -1);
}

/* Advance, bearing and height of one glyph at 640 (10 px). */
struct GlyphMetrics {
    long advance, ascent, descent;
};

// Loads at whatever size the face currently has, so the caller must have set 640 first. Each load
// overwrites the face's one glyph slot, which is why the numbers are returned by value.
GlyphMetrics glyphMetrics(FT_Face face, uint32_t u)
{
    FT_Load_Glyph(face, FT_Get_Char_Index(face, u), FT_LOAD_DEFAULT);
    const FT_Glyph_Metrics &m = face->glyph->metrics;
    long a = labs(m.horiBearingY);
    // Descent is the part of the height below the baseline: a height of 600 with a bearing of 450
    // gives 150, and a glyph standing on the baseline gives 0.
    return {face->glyph->advance.x, a, labs(m.height - a)};
}

TEST(FontFaces, LayoutOfKnownGlyphs)
{
    FontFixture fx(readFile(robotoRegular()));
    ASSERT_NE(fx.font, nullptr);
    int32_t adv = -1, asc = -1, desc = -1;
    // The result is 1 although the text has two characters, so it is not the character count that
    // ImvFont_layout returns.
    EXPECT_EQ(ImvFont_measure(fx.font, 640, "Ag", 1, -1, &adv, &asc, &desc), 1);
    auto face = (FT_Face)ImvFont_getFace(fx.font);
    GlyphMetrics a = glyphMetrics(face, 'A'), g = glyphMetrics(face, 'g');
    // The advance is the plain sum of the two glyph advances, with no kerning added, while ascent
    // is the larger of the two.
    EXPECT_EQ(adv, a.advance + g.advance);
    EXPECT_EQ(asc, std::max(a.ascent, g.ascent));
    EXPECT_EQ(desc, g.descent);
    EXPECT_GT(desc, 0);

    /* A character the face lacks is measured as glyph 0. */
    EXPECT_EQ(ImvFont_getCharIndex(fx.font, 0xE000), 0u);
    ImvFont_setSize(fx.font, 640);
    // FT_Get_Char_Index gives 0 for an unmapped character, so this loads glyph 0 itself.
    GlyphMetrics missing = glyphMetrics(face, 0xE000);
    // U+E000 in UTF-8: the low four bits of EE give E, and the two continuation bytes add twelve
    // zero bits.
    const uint8_t pua[] = {0xEE, 0x80, 0x80, 0};
    ImvFont_measure(fx.font, 640, pua, 1, -1, &adv, nullptr, nullptr);
    EXPECT_EQ(adv, missing.advance);

    /* Records: pen positions are the running advance sums. */
    ImvFontGlyph records[2] = {};
    // The limit of 2 keeps the layout within the two records. It takes the raw face, so it works
    // at the size set above.
    int32_t n = ImvFont_layout(face, "Ag", 1, 2, &adv, nullptr, nullptr, records);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(records[0].penX, 0);
    EXPECT_EQ(records[1].penX, a.advance);
    EXPECT_EQ(records[1].index, FT_Get_Char_Index(face, 'g'));
    for (auto &r : records) {
        EXPECT_NE(r.glyph, nullptr);
        // The caller owns the glyph in each record and must free it while the library, held by fx,
        // still exists.
        FT_Done_Glyph(r.glyph);
    }
    /* Count limits and encodings: three 16-bit characters, two taken. */
    const uint8_t be[] = {0, 'A', 0, 'g', 0, 'x', 0, 0};
    int32_t adv2 = 0;
    EXPECT_EQ(ImvFont_layout(face, be, 2, 2, &adv2, nullptr, nullptr, nullptr), 2);
    EXPECT_EQ(adv2, a.advance + g.advance);
    // With no limit the count runs to the zero character, so the x is included. All the output
    // pointers may be null.
    EXPECT_EQ(ImvFont_layout(face, be, 2, -1, nullptr, nullptr, nullptr, nullptr), 3);
}

/* ftdump's design values of a face, by label. */
long ftdumpValue(const std::string &file, const std::string &label)
{
    std::istringstream in(capture("ftdump '" + file + "'"));
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find(label + ":");
        // The label must be the first thing on the line after blanks. Without this, "height:"
        // would also match inside "max_advance_height:".
        if (p != std::string::npos && line.find_first_not_of(' ') == p) {
            return std::stol(line.substr(p + label.size() + 1));
        }
    }
    // A missing label returns a value that no real metric is likely to have, so the comparison
    // fails instead of passing by chance on something like 0.
    return 0x7FFFFFFF;
}

TEST(FontFaces, MetricsAgainstFtdump)
{
    struct Row {
        int which;
        const char *label;
    } rows[] = {{0, "ascender"},           {1, "descender"},          {2, "height"},
                {3, "max_advance_width"},  {4, "max_advance_height"}, {5, "underline_position"},
                {6, "underline_thickness"}};
    for (const std::string &file : {robotoRegular(), std::string(kSlabDir) + "RobotoSlab-Bold.otf",
                                    std::string(kCousineDir) + "Cousine-Regular.ttf"}) {
        FontFixture fx(readFile(file));
        ASSERT_NE(fx.font, nullptr) << file;
        for (const Row &r : rows) {
            int32_t v = 0;
            // Size 0 asks for the unscaled design values, which are what ftdump prints.
            EXPECT_EQ(ImvFont_getMetrics(fx.font, 0, r.which, &v), 0);
            EXPECT_EQ(v, ftdumpValue(file, r.label)) << file << " " << r.label;
        }
        int32_t asc = 0, desc = 0, other = 0;
        EXPECT_EQ(ImvFont_getMetrics(fx.font, 1024, 0, &asc), 0);
        EXPECT_EQ(ImvFont_getMetrics(fx.font, 1024, 1, &desc), 0);
        EXPECT_GT(asc, 0);
        // The descender keeps its sign and is negative below the baseline, unlike the descent from
        // ImvFont_measure, which is positive.
        EXPECT_LT(desc, 0);
        EXPECT_EQ(ImvFont_getMetrics(fx.font, 1024, 7, &other), -1);
        EXPECT_EQ(ImvFont_getMetrics(fx.font, 0, -1, &other), -1);
    }
}

/* An 8-pixel bitmap-only face with one glyph. */
const char tinyBdf[] = "STARTFONT 2.1\n"
                       "FONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                       "SIZE 8 75 75\n"
                       "FONTBOUNDINGBOX 8 8 0 0\n"
                       "STARTPROPERTIES 2\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\n"
                       "CHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\n"
                       "BBX 8 8 0 0\nBITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\n"
                       "ENDFONT\n";

TEST(FontFaces, BitmapOnlyFaceHasNoMetrics)
{
    // The minus 1 keeps the string's terminating NUL out of the font data.
    FontFixture fx(std::vector<uint8_t>(tinyBdf, tinyBdf + sizeof tinyBdf - 1));
    ASSERT_NE(fx.font, nullptr) << "FreeType reads BDF";
    for (int which = 0; which <= 6; which++) {
        int32_t v = 99;
        EXPECT_EQ(ImvFont_getMetrics(fx.font, 640, which, &v), -1);
        EXPECT_EQ(ImvFont_getMetrics(fx.font, 0, which, &v), -1);
    }
    EXPECT_EQ(ImvFont_getMetrics(nullptr, 640, 0, nullptr), -1);
}

TEST(FontFaces, StreamFaceReference)
{
    std::vector<uint8_t> bytes = readFile(robotoRegular());
    ImvFontLib *lib = ImvFontLib_create();
    Jstream *s = Jstream_createMemory(bytes.data(), bytes.size());
    ASSERT_NE(s, nullptr);
    ImvFont *f = ImvFont_openFace(lib, s, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(JovClassObject_refcount(s), 2) << "the face holds the stream";
    int32_t adv = 0, adv2 = 0;
    ImvFont_measure(f, 1280, "Hello", 1, -1, &adv, nullptr, nullptr);
    // A memory face over the same bytes is the reference: reading through the stream must not
    // change the advance.
    FontFixture mem(bytes);
    ImvFont_measure(mem.font, 1280, "Hello", 1, -1, &adv2, nullptr, nullptr);
    EXPECT_EQ(adv, adv2);
    EXPECT_GT(adv, 0);
    ImvFont_release(f);
    EXPECT_EQ(JovClassObject_refcount(s), 1) << "dropped with the face";
    Jstream_release(s);

    /* A failed open drops the reference it took exactly once. */
    const char junk[] = "this is no font at all, just some bytes";
    Jstream *bad = Jstream_createMemory(junk, sizeof junk);
    EXPECT_EQ(ImvFont_openFace(lib, bad, 0), nullptr);
    // Back to the test's own reference. A leaked one would leave 2 here, and one dropped twice
    // would destroy the stream before the release below.
    EXPECT_EQ(JovClassObject_refcount(bad), 1);
    Jstream *empty = Jstream_createMemory(junk, 0);
    EXPECT_EQ(ImvFont_openFace(lib, empty, 0), nullptr);
    EXPECT_EQ(JovClassObject_refcount(empty), 1);
    Jstream *good = Jstream_createMemory(bytes.data(), bytes.size());
    // The bytes are a valid font this time, so the open fails over the face index and not over the
    // format.
    EXPECT_EQ(ImvFont_openFace(lib, good, 5), nullptr) << "no face 5";
    EXPECT_EQ(JovClassObject_refcount(good), 1);
    Jstream_release(good);
    Jstream_release(empty);
    Jstream_release(bad);
    EXPECT_EQ(ImvFont_openFace(lib, nullptr, 0), nullptr);
    ImvFontLib_release(lib);
}

} // namespace
