/*
 * test_scene_tables.cpp -- the portable tables of the scene module: the GL
 * enumerant table is sorted, complete and answers the edge cases of its
 * prefix rule; the colour parser's forms, each row with its reason.
 */
#include <gtest/gtest.h>

#include <scene.h>

#include <cstring>

namespace {

TEST(SceneGles, SortedCompleteAndPrefixRule)
{
    int count = 0;
    for (int i = 0; Scene_nameOfGLES(i) != nullptr; ++i) {
        if (i > 0) {
            EXPECT_LE(std::strcmp(Scene_nameOfGLES(i - 1), Scene_nameOfGLES(i)), 0) << i;
        }
        int64_t value = -1;
        EXPECT_EQ(Scene_lookupGLES(Scene_nameOfGLES(i), &value), 0) << Scene_nameOfGLES(i);
        ++count;
    }
    EXPECT_EQ(count, SCENE_GLES_COUNT);
    struct Case {
        int line;
        const char *name;
        int result;
        int64_t value;
    } cases[] = {
        {__LINE__, "GL_TEXTURE_2D", 0, 3553},
        {__LINE__, "TEXTURE_2D", 0, 3553},
        {__LINE__, "GLTEXTURE_2D", -1, 0},   // only "GL_" is dropped
        {__LINE__, "gl_TEXTURE_2D", -1, 0},  // case-sensitive
        {__LINE__, "ACTIVE_ATTRIBUTES", 0, 0x8B89},  // first row
        {__LINE__, "ZERO", 0, 0},                    // last row
        {__LINE__, "TEXTURE10", 0, 0x84CA},
        {__LINE__, "BGRA_EXT", 0, 0x80E1},  // listed twice
        {__LINE__, "", -1, 0},
    };
    for (const Case &c : cases) {
        int64_t value = 0;
        EXPECT_EQ(Scene_lookupGLES(c.name, &value), c.result) << c.line;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
    EXPECT_EQ(Scene_lookupGLES(nullptr, nullptr), -1);
}

TEST(SceneColor, Forms)
{
    struct Case {
        int line;
        const char *text;
        int result;
        uint8_t rgba[4];
    } cases[] = {
        {__LINE__, "white", 0, {255, 255, 255, 255}},
        {__LINE__, "#fff", 0, {255, 255, 255, 255}},  // same as "white"
        {__LINE__, "none", 0, {0, 0, 0, 0}},
        {__LINE__, "#1234", 0, {0x11, 0x22, 0x33, 0x44}},  // fourth digit is alpha
        {__LINE__, "#336699", 0, {51, 102, 153, 255}},
        {__LINE__, "#33669980", 0, {51, 102, 153, 128}},
        {__LINE__, "#123456789", 0, {0x12, 0x45, 0x78, 255}},  // three digits, shifted by 4
        {__LINE__, "#112233445566", 0, {0x11, 0x33, 0x55, 255}},
        {__LINE__, "#1122334455667788", 0, {0x11, 0x33, 0x55, 0x77}},
        {__LINE__, "#12345", -1, {}},  // no such length
        {__LINE__, "#ggg", -1, {}},    // not hex
        {__LINE__, "White", -1, {}},   // names are case-sensitive
    };
    for (const Case &c : cases) {
        uint8_t rgba[4] = {9, 9, 9, 9};
        EXPECT_EQ(Scene_parseColor(c.text, rgba), c.result) << c.line;
        if (c.result == 0) {
            EXPECT_EQ(std::memcmp(rgba, c.rgba, 4), 0) << c.line;
        } else {
            EXPECT_EQ(rgba[0], 9) << c.line;
        }
    }
}

} // namespace
