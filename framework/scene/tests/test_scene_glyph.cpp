/*
 * test_scene_glyph.cpp -- GPU text without a window system: the built-in
 * fonts and the FreeType stream glue, the draw buffer's UTF-8 rule, the
 * atlas's packing and overflow, layout against FreeType's own advances,
 * every glyph of the built-in fonts fitting a 64-texel column, the spin
 * with a pinned clock measured on the drawn pixels, a program that does
 * not link, and hostile texts, on a headless GL context (Mesa).
 */
#include <gtest/gtest.h>

#include "glyph_internal.h"
#include "../../jovgpu/tests/log_capture.h"

// The macro must come before the GL headers: glext.h declares prototypes for the framebuffer calls
// used below, such as glGenFramebuffers, when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovgpu.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>
#include <jovsal/object.h>

#include FT_MODULE_H

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

static RedirectStderr redirect("/tmp/scene_glyph_XXXXXX");

namespace {

// The trailing slash is needed, because the file names are appended directly to this path.
const char kFontDir[] = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";

std::string readFile(const std::string &path)
{
    // Binary mode keeps the bytes exact for the comparison with the embedded fonts. A file that
    // cannot be opened yields an empty string, so a missing font package shows up as a failed
    // comparison and not as an exception.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* ---- FreeType glue and UTF-8 (no GL) ---- */

TEST(GlyphFont, BuiltinNames)
{
    // size starts at 99 so that the check after the unknown name proves the lookup wrote 0 and did
    // not merely leave the variable alone.
    size_t regular = 0, bold = 0, boldAlias = 0, size = 99;
    const unsigned char *r = JovFT_builtinFont("sans", &regular);
    const unsigned char *b = JovFT_builtinFont("bold", &bold);
    const unsigned char *ba = JovFT_builtinFont("sans-bold", &boldAlias);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, ba);
    EXPECT_EQ(bold, boldAlias);
    EXPECT_EQ(JovFT_builtinFont("Sans", &size), nullptr);  // names are case-sensitive
    EXPECT_EQ(size, 0u);
    // A null name selects the regular font, and a caller that does not want the size may pass null
    // for it.
    EXPECT_EQ(JovFT_builtinFont(nullptr, nullptr), r);
    EXPECT_EQ(JovFT_builtinFont("", &size), r);
    EXPECT_EQ(size, regular);
    // The embedded bytes are Debian's font files as they are.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r), regular), readFile(std::string(kFontDir) + "Roboto-Regular.ttf"));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), bold), readFile(std::string(kFontDir) + "Roboto-Bold.ttf"));
}

TEST(GlyphFont, FacesOpenOverStreams)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    struct Row {
        // The source line of the row is printed on failure, which tells the rows apart although
        // they share the same checks.
        int line;
        const char *name;
        const char *style;
    } rows[] = {{__LINE__, nullptr, "Regular"}, {__LINE__, "", "Regular"}, {__LINE__, "sans", "Regular"},
                {__LINE__, "bold", "Bold"}};
    for (const Row &row : rows) {
        size_t size = 0;
        const unsigned char *bytes = JovFT_builtinFont(row.name, &size);
        Jstream *stream = Jstream_createMemory(bytes, size);
        FT_Face face = JovFT_openFace(library, stream, 0);
        ASSERT_NE(face, nullptr) << row.line;
        EXPECT_EQ(JovClassObject_refcount(stream), 2) << row.line;  // the face holds one
        EXPECT_STREQ(face->family_name, "Roboto") << row.line;
        EXPECT_STREQ(face->style_name, row.style) << row.line;
        EXPECT_EQ(face->units_per_EM, 2048) << row.line;
        // Closing the face must give its stream reference back, taking the count from 2 to 1. The
        // release below then drops the test's own reference.
        FT_Done_Face(face);
        EXPECT_EQ(JovClassObject_refcount(stream), 1) << row.line;
        Jstream_release(stream);
    }
    // Bytes that are no font: refused, the stream's reference given back once.
    static const char junk[] = "this is not a font at all, just words";
    Jstream *stream = Jstream_createMemory(junk, sizeof junk);
    EXPECT_EQ(JovFT_openFace(library, stream, 0), nullptr);
    EXPECT_EQ(JovClassObject_refcount(stream), 1);
    Jstream_release(stream);
    EXPECT_EQ(JovFT_openFace(library, nullptr, 0), nullptr);
    FT_Done_FreeType(library);
}

TEST(GlyphFont, StreamRead)
{
    static const unsigned char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Jstream *js = Jstream_createMemory(ten, sizeof ten);
    // The callback is called directly, the way FreeType would, on a record in which just the
    // descriptor is filled in: that is where the glue finds its Jstream.
    FT_StreamRec record{};
    record.descriptor.pointer = js;
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(JovFT_streamRead(&record, 8, out, 4), 0u);  // only 2 bytes remain: a short read
    // Offsets are absolute, so the short read before this one does not matter: four bytes from
    // offset 2 are 2, 3, 4, 5.
    EXPECT_EQ(JovFT_streamRead(&record, 2, out, 4), 4u);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 5);
    EXPECT_EQ(JovFT_streamRead(&record, 6, out, 0), 0u);  // a seek
    // Offset 6 plus 4 bytes ends exactly at the last byte, so this is still a full read.
    EXPECT_EQ(JovFT_streamRead(&record, 6, out, 4), 4u);
    EXPECT_EQ(out[0], 6);
    record.descriptor.pointer = nullptr;  // no stream: failure for both kinds
    // The return value has two meanings in FreeType's stream contract. With a count of 0 it is an
    // error code, so 1 is failure; with a count above 0 it is the number of bytes read, so 0 is
    // failure.
    EXPECT_EQ(JovFT_streamRead(&record, 0, out, 0), 1u);
    EXPECT_EQ(JovFT_streamRead(&record, 0, out, 4), 0u);
    Jstream_release(js);
}

TEST(GlyphFont, MemoryRecord)
{
    FT_MemoryRec_ memory{};
    JovFT_initMemory(&memory);
    EXPECT_EQ(memory.user, nullptr);
    // Sizes of zero and below must give null; FreeType passes sizes as signed longs, so a negative
    // one can reach the callback.
    EXPECT_EQ(memory.alloc(&memory, 0), nullptr);
    EXPECT_EQ(memory.alloc(&memory, -5), nullptr);
    void *block = memory.alloc(&memory, 16);
    ASSERT_NE(block, nullptr);
    // The arguments are the current size, the new size and the block. The result replaces block
    // because the memory may have moved.
    block = memory.realloc(&memory, 16, 64, block);
    ASSERT_NE(block, nullptr);
    // A new size of 0 releases the block and returns null, so block is dangling from here on and
    // must not be freed again.
    EXPECT_EQ(memory.realloc(&memory, 64, 0, block), nullptr);  // freed
    EXPECT_EQ(memory.realloc(&memory, 0, 32, nullptr), nullptr);  // never allocates
    memory.free(&memory, nullptr);
}

std::vector<int> decodeAll(const std::string &bytes)
{
    // Collects codes until decodeUtf8 returns false at the terminator that c_str() supplies. Codes
    // are 16 bits wide and stored as int, so -1 cannot collide with a decoded value. A code of 0
    // is a valid result and does not end the loop, as the C0 80 row shows.
    std::vector<int> out;
    const auto *cursor = reinterpret_cast<const unsigned char *>(bytes.c_str());
    uint16_t code = 0;
    bool skipped = false;
    while (sceneglyph::decodeUtf8(&cursor, &code, &skipped)) {
        out.push_back(skipped ? -1 : code);
    }
    return out;
}

TEST(GlyphUtf8, DecodingTable)
{
    // -1 marks a byte skipped alone.
    struct Row {
        int line;
        std::string bytes;
        // Expected codes follow from the payload bits. E2 82 AC gives (0x2 << 12) | (0x02 << 6) |
        // 0x2C = 0x20AC. In F0 9F 98 80 the F0 is skipped, then 9F is taken as a two-byte lead:
        // (0x1F << 6) | 0x18 = 0x7D8, and the lone 80 that remains gives 0.
        std::vector<int> codes;
    } rows[] = {
        {__LINE__, "A", {0x41}},
        {__LINE__, "\xC3\xA9", {0xE9}},
        {__LINE__, "\xE2\x82\xAC", {0x20AC}},
        {__LINE__, "\xE2\x82", {0x82}},  // (0x2 << 6) | 0x02: cut by the terminator
        {__LINE__, "\xE2", {0x02}},
        {__LINE__, "\xC3", {0x03}},  // a lead byte alone keeps its low bits
        {__LINE__, "\xF0\x9F\x98\x80", {-1, 0x7D8, 0}},  // 4-byte forms are not understood
        {__LINE__, "\x80", {0}},
        {__LINE__, "\xC3\xA9x", {0xE9, 'x'}},
        {__LINE__, "a\nb", {'a', '\n', 'b'}},
        {__LINE__, "\xFF\xFE", {-1, -1}},
        {__LINE__, "\xC0\x80", {0}},  // Tcl's NUL
        {__LINE__, "", {}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(decodeAll(row.bytes), row.codes) << "line " << row.line;
    }
}

/* ---- with a GL context ---- */

class GlyphGL : public ::testing::Test {
protected:
    // The application, window and view are created once and shared by the tests of this suite; fbo
    // and color belong to a single test, since gtest builds a new fixture object for each one.
    static JovGPUApplication *app;
    static JovGPUWindow *window;
    static JovGPUView *view;
    GLuint fbo = 0, color = 0;

    static void SetUpTestSuite()
    {
        // Without DISPLAY no X server can be picked up from the environment, so the test runs the
        // same on a desktop and on a headless machine.
        unsetenv("DISPLAY");
        app = JovGPUApplication_create();
        ASSERT_EQ(JovGPUApplication_open(app, "offscreen"), 0);
        window = JovGPUApplication_createWindow(app, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        view = JovGPUWindow_createView(window, nullptr, nullptr);
        ASSERT_NE(view, nullptr);
    }
    static void TearDownTestSuite()
    {
        // Teardown runs in the reverse order of creation: view, window, application.
        JovGPUView_terminate(view);
        JovGPUView_release(view);
        JovGPUWindow_release(window);
        JovGPUApplication_terminate(app);
        JovGPUApplication_release(app);
    }
    void SetUp() override
    {
        // The context must be current before any GL call. Errors left over from earlier work are
        // then cleared, so that the glGetError check in TearDown blames the right test. The log
        // priority is opened fully because several tests search the captured log for messages.
        ASSERT_EQ(JovGPUView_enterCurrent(view), 0);
        JovGPU_clearGLError();
        JovLog_setPriority(JOVLOG_ALL);
    }
    void TearDown() override
    {
        // fbo is nonzero just for tests that called target().
        if (fbo != 0) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo);
            glDeleteRenderbuffers(1, &color);
        }
        // The GL checks and deletions need the context, so they come before leaveCurrent. The
        // clock and the shader hook outlive a test, and a failed ASSERT returns early from the
        // test body, so both are reset here to keep them from leaking into the next test.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        JovGPUView_leaveCurrent(view);
        JovGPUGlyph_setClock(nullptr);
        sceneglyph::setFragmentMainForTest(nullptr);
    }
    /* A w x h RGBA target cleared to black, with the viewport on it. */
    void target(int w, int h)
    {
        // Call this at most once per test: the two names are kept in the fixture and TearDown
        // deletes one pair.
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::vector<uint8_t> pixels(int w, int h)
    {
        // Rows come back bottom first, as GL orders them, which gives litAngle its y-up frame.
        // Four bytes per pixel also satisfy GL's default pack alignment of 4, so the rows have no
        // padding.
        std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
};

JovGPUApplication *GlyphGL::app = nullptr;
JovGPUWindow *GlyphGL::window = nullptr;
JovGPUView *GlyphGL::view = nullptr;

TEST_F(GlyphGL, AtlasPacksColumnsAndOverflows)
{
    // The atlas is 2048 x 1024 texels, divided into columns 64 texels wide, with heights rounded
    // up to multiples of 8.
    JovGPUGlyphAtlas *atlas = JovGPUGlyphAtlas_create(2048, 1024, 64, 8);
    ASSERT_NE(atlas, nullptr);
    std::vector<uint8_t> blob(64 * 64 * 4);
    for (size_t i = 0; i < blob.size(); ++i) {
        // Values run from 1 to 251 and are never 0, so a zero byte in the texture means that no
        // blob data was written there.
        blob[i] = static_cast<uint8_t>(1 + i % 251);
    }
    int x = -1, y = -1, cx = 0, cy = 0;
    // The size is counted in texels: 100 texels fill one row of 64 and 36 texels of a second.
    EXPECT_EQ(JovGPUGlyphAtlas_alloc(atlas, blob.data(), 100, &x, &y), 100);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    JovGPUGlyphAtlas_cursor(atlas, &cx, &cy);
    EXPECT_EQ(cx, 0);
    EXPECT_EQ(cy, 8);  // two rows, rounded up to the quantum
    // Rows 0 and 1 hold the blob: a full row, then 36 texels; the rest stays empty.
    std::vector<uint8_t> texture(2048 * 1024 * 4, 0xAA);
    JovGPUGlyphAtlas_bind(atlas);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texture.data());
    EXPECT_EQ(0, std::memcmp(texture.data(), blob.data(), 64 * 4));
    EXPECT_EQ(0, std::memcmp(texture.data() + 2048 * 4, blob.data() + 64 * 4, 36 * 4));
    // The buffer was filled with 0xAA before the read-back, so these zeros come from the texture
    // itself. They are the first texel after the blob's end in row 1 and the start of row 2.
    EXPECT_EQ(texture[2048 * 4 + 36 * 4], 0);
    EXPECT_EQ(texture[2 * 2048 * 4], 0);

    size_t mark = captureMark();
    int placed = 0;
    while (JovGPUGlyphAtlas_alloc(atlas, blob.data(), 64 * 64, &x, &y) != 0) {
        ++placed;
        // Stops the loop if alloc never reports a full atlas.
        ASSERT_LT(placed, 1000);
    }
    // Each blob takes 64 rows. Column 0 has 1024 - 8 = 1016 rows left, room for 15; the other 2048
    // / 64 - 1 = 31 columns hold 1024 / 64 = 16 each, 511 in total.
    EXPECT_EQ(placed, 15 + 31 * 16);  // column 0 began at row 8
    EXPECT_NE(captureSince(mark).find("out of memory in atlas"), std::string::npos);
    // The last column was filled to its end, so even a tiny request fails.
    EXPECT_EQ(JovGPUGlyphAtlas_alloc(atlas, blob.data(), 10, &x, &y), 0);
    JovGPUGlyphAtlas_release(atlas);
}

/* A face of the regular font with an atlas and a cache on it. */
struct Fixture {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    Jstream *stream = nullptr;
    JovGPUGlyphAtlas *atlas = nullptr;
    JovGPUGlyphFont *font = nullptr;
    // A constructor cannot use ASSERT, so failures here surface later, for example where a test
    // checks font for null.
    Fixture(const char *name = "sans")
    {
        FT_Init_FreeType(&library);
        size_t size = 0;
        const unsigned char *bytes = JovFT_builtinFont(name, &size);
        stream = Jstream_createMemory(bytes, size);
        face = JovFT_openFace(library, stream, 0);
        atlas = JovGPUGlyphAtlas_create(2048, 1024, 64, 8);
        font = JovGPUGlyphFont_create(face, atlas);
    }
    ~Fixture()
    {
        // Order matters: the font uses the face and the atlas, the face reads from the stream, and
        // the library owns its faces, so the library goes last.
        JovGPUGlyphFont_release(font);
        JovGPUGlyphAtlas_release(atlas);
        FT_Done_Face(face);
        Jstream_release(stream);
        FT_Done_FreeType(library);
    }
    /* FreeType's advance in em units, loaded unscaled on a face of its own. */
    double advance(unsigned code)
    {
        // A separate face keeps this load from overwriting the glyph slot and size state of the
        // face that the font under test uses.
        FT_Face own = nullptr;
        size_t size = 0;
        // The regular font is measured whatever name the fixture was built with, so the result
        // suits a "sans" fixture.
        const unsigned char *bytes = JovFT_builtinFont("sans", &size);
        FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size), 0, &own);
        FT_Load_Glyph(own, FT_Get_Char_Index(own, code), 0xA80B);
        // Dividing design units by units_per_EM gives ems: with 2048 units per em, an advance of
        // 1024 is 0.5.
        double a = static_cast<double>(own->glyph->linearHoriAdvance) / own->units_per_EM;
        FT_Done_Face(own);
        return a;
    }
};

TEST_F(GlyphGL, LayoutOfWordsAndLines)
{
    Fixture f;
    ASSERT_NE(f.font, nullptr);
    JovGPUGlyphBuffer *buffer = JovGPUGlyphBuffer_create();
    ASSERT_NE(buffer, nullptr);
    const double a = f.advance('a'), space = f.advance(' '), b = f.advance('b');
    // Makes sure the space really has width; with a zero advance the sums below could not show
    // whether addText counts it.
    EXPECT_GT(space, 0.2);

    double pen = JovGPUGlyphBuffer_addText(buffer, "a b", f.font, 1);
    size_t count = 0;
    const JovGPUGlyphVertex *v = JovGPUGlyphBuffer_vertices(buffer, &count);
    EXPECT_EQ(count, 12u);  // two quads, none for the space
    EXPECT_DOUBLE_EQ(pen, a + space + b);
    JovGPUGlyphExtents ink, logical;
    JovGPUGlyphBuffer_extents(buffer, &ink, &logical);
    EXPECT_DOUBLE_EQ(logical.minX, 0);
    EXPECT_DOUBLE_EQ(logical.maxX, a + space + b);
    EXPECT_DOUBLE_EQ(logical.minY, 0);
    EXPECT_DOUBLE_EQ(logical.maxY, 1);
    // b's quad starts at the pen after the space's advance.
    JovGPUGlyphRecord rb;
    JovGPUGlyphFont_getGlyph(f.font, FT_Get_Char_Index(f.face, 'b'), &rb);
    EXPECT_FLOAT_EQ(v[6].x, static_cast<float>(a + space + rb.extents.minX));
    // y grows downward here while glyph extents grow upward from the baseline. The text starts at
    // y 0 with size 1, so its baseline is at 1 and minY is subtracted from it.
    EXPECT_FLOAT_EQ(v[6].y, static_cast<float>(1 - rb.extents.minY));
    // The packed corner, atlas position and bitmap size, corner (0,0) (0,1) (1,0).
    EXPECT_EQ(v[6].z, 2.0f * (rb.atlasX * 64 + rb.nominalWidth));
    // Bit 0 holds the corner, the next six bits the bitmap size and the rest the atlas position.
    // With atlasY 8 and height 30 this is 1 + 2 * (8 * 64 + 30) = 1085. A size of 64 or more would
    // spill into the position, hence the limit in EveryGlyphFitsAColumn. The values stay far below
    // 2^24, so floats hold them exactly.
    EXPECT_EQ(v[7].w, 1.0f + 2.0f * (rb.atlasY * 64 + rb.nominalHeight));
    EXPECT_EQ(v[8].z, 1.0f + 2.0f * (rb.atlasX * 64 + rb.nominalWidth));
    EXPECT_TRUE(rb.placed);

    // A newline starts b at the line's start x, one size lower.
    JovGPUGlyphBuffer_clear(buffer);
    // A start x other than 0 shows that the newline goes back to the line's start and not to the
    // origin.
    JovGPUGlyphBuffer_moveTo(buffer, 0.5, 0);
    size_t mark = captureMark();
    JovGPUGlyphBuffer_addText(buffer, "a\nb", f.font, 2);
    v = JovGPUGlyphBuffer_vertices(buffer, &count);
    ASSERT_EQ(count, 12u);
    EXPECT_FLOAT_EQ(v[6].x, static_cast<float>(0.5 + 2 * rb.extents.minX));
    // At size 2 the baselines lie at 2 and 4, so b hangs from 4 and its extents are doubled.
    EXPECT_FLOAT_EQ(v[6].y, static_cast<float>(4 - 2 * rb.extents.minY));
    double x = 0, y = 0;
    JovGPUGlyphBuffer_currentPoint(buffer, &x, &y);
    EXPECT_DOUBLE_EQ(x, 0.5 + 2 * b);
    EXPECT_DOUBLE_EQ(y, 4);
    EXPECT_EQ(captureSince(mark).find("loading glyph"), std::string::npos);  // all cached by now
    mark = captureMark();
    // z has not been used yet, so the first one must load the glyph and the second must find it in
    // the cache.
    JovGPUGlyphBuffer_addText(buffer, "zz", f.font, 1);
    std::string logged = captureSince(mark);
    size_t first = logged.find("loading glyph for \\u");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(logged.find("loading glyph", first + 1), std::string::npos);  // once per glyph
    JovGPUGlyphBuffer_release(buffer);
}

TEST_F(GlyphGL, EveryGlyphFitsAColumn)
{
    for (const char *name : {"sans", "bold"}) {
        Fixture f(name);
        FT_Int spread = JOVGPU_GLYPH_SDF_SPREAD;
        // The spread widens the rendered bitmap on all sides, so it has to be set before rendering
        // for the measured sizes to mean anything.
        FT_Property_Set(f.library, "sdf", "spread", &spread);
        FT_Set_Pixel_Sizes(f.face, 0, JOVGPU_GLYPH_SDF_PIXELS);
        // Walking glyph indices and not characters also covers glyphs that no code point maps to.
        for (FT_Long g = 0; g < f.face->num_glyphs; ++g) {
            ASSERT_EQ(FT_Load_Glyph(f.face, static_cast<FT_UInt>(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
            // Glyphs without outline points, such as the space, have nothing to render.
            if (f.face->glyph->outline.n_points == 0) {
                continue;
            }
            ASSERT_EQ(FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_SDF), 0) << name << " glyph " << g;
            // The bound is strict: 63 is the largest size that fits the six bits of the packed
            // vertex.
            EXPECT_LT(f.face->glyph->bitmap.width, 64u) << name << " glyph " << g;
            EXPECT_LT(f.face->glyph->bitmap.rows, 64u) << name << " glyph " << g;
        }
    }
}

/* The orientation (radians) of the lit pixels' principal axis, in GL's
 * y-up frame, and their count. */
double litAngle(const std::vector<uint8_t> &p, int w, int h, int *count)
{
    // The first pass finds the centroid of pixels whose red exceeds 100, the second their spread
    // around it.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (p[(static_cast<size_t>(y) * w + x) * 4] > 100) {
                sx += x;
                sy += y;
                n += 1;
            }
        }
    }
    *count = static_cast<int>(n);
    // Avoids dividing by zero; callers tell this case from a true angle of 0 by the count.
    if (n == 0) {
        return 0;
    }
    const double mx = sx / n, my = sy / n;
    double xx = 0, yy = 0, xy = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (p[(static_cast<size_t>(y) * w + x) * 4] > 100) {
                xx += (x - mx) * (x - mx);
                yy += (y - my) * (y - my);
                xy += (x - mx) * (y - my);
            }
        }
    }
    // Gives half the angle of the second moments: a horizontal bar has yy = xy = 0 and yields 0, a
    // vertical one yields pi/2. An axis has no direction, so the result is known just modulo pi.
    return 0.5 * std::atan2(2 * xy, xx - yy);
}

int64_t gNow = 0;
int64_t pinnedClock() { return gNow; }

TEST_F(GlyphGL, SpinsByTheClockAndFits)
{
    gNow = 5000;
    // The clock must be pinned before the renderer is created, since the spin is measured from
    // creation. The spin is one radian per 1000 clock units.
    JovGPUGlyph_setClock(pinnedClock);
    JovGPUGlyph *r = JovGPUGlyph_create();
    ASSERT_NE(r, nullptr);
    target(400, 400);
    // An emptied buffer draws nothing but still advances the spin.
    JovGPUGlyph_setText(r, nullptr, 0);
    gNow += 250;
    JovGPUGlyph_draw(r);
    int frames = 0, lit = 0;
    float q[4];
    JovGPUGlyph_getRotation(r, q, &frames);
    EXPECT_EQ(frames, 1);
    // For a rotation about z by t the quaternion has z = sin(t/2) and w = cos(t/2), so twice their
    // atan2 gives t back: 250 units are 0.25 radian.
    EXPECT_NEAR(2 * std::atan2(q[2], q[3]), 0.25, 1e-5);
    litAngle(pixels(400, 400), 400, 400, &lit);
    EXPECT_EQ(lit, 0);

    JovGPUGlyph_setText(r, "Hello", 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gNow += 750;  // one radian since creation
    JovGPUGlyph_draw(r);
    std::vector<uint8_t> first = pixels(400, 400);
    double a1 = litAngle(first, 400, 400, &lit);
    EXPECT_GT(lit, 3000);
    // Without this clear the previous frame's pixels would be counted in the second measurement.
    glClear(GL_COLOR_BUFFER_BIT);
    gNow += 1000;
    JovGPUGlyph_draw(r);
    double a2 = litAngle(pixels(400, 400), 400, 400, &lit);
    // Both angles are known modulo pi, so the difference is folded. With a1 = 1.0 and a true
    // second angle of 2.0, litAngle reports 2.0 - pi = -1.14; the raw difference -2.14 folds to
    // 1.0. The sign, that is the sense of the turn, is not checked.
    double turn = std::remainder(a2 - a1, M_PI);
    EXPECT_NEAR(std::fabs(turn), 1.0, 0.06);
    JovGPUGlyph_release(r);
}

TEST_F(GlyphGL, AdjustersClampAndDebugShows)
{
    JovGPUGlyph *r = JovGPUGlyph_create();
    ASSERT_NE(r, nullptr);
    JovGPUGlyphProgram *program = JovGPUGlyph_getProgram(r);
    size_t mark = captureMark();
    // Each adjuster sets and logs the clamped value.
    struct Row {
        int line;
        void (*adjust)(JovGPUGlyphProgram *, double);
        double amount;
        const char *logged;
    } rows[] = {
        {__LINE__, JovGPUGlyphProgram_adjustGamma, 1000, "Setting gamma_adjust to 10"},
        {__LINE__, JovGPUGlyphProgram_adjustGamma, 1e-6, "Setting gamma_adjust to 0.1"},
        {__LINE__, JovGPUGlyphProgram_adjustContrast, 2, "Setting contrast to 2"},
        {__LINE__, JovGPUGlyphProgram_adjustOutlineThickness, 100, "Setting outline_thickness to 3"},
        {__LINE__, JovGPUGlyphProgram_adjustOutlineThickness, 0.01, "Setting outline_thickness to 0.5"},
        {__LINE__, JovGPUGlyphProgram_adjustBoldness, 5, "Setting boldness to 0.7"},
        {__LINE__, JovGPUGlyphProgram_adjustBoldness, -5, "Setting boldness to -0.2"},
    };
    // The rows share one program, so their order matters: each adjustment starts from the value
    // the previous row left.
    for (const Row &row : rows) {
        size_t before = captureMark();
        row.adjust(program, row.amount);
        EXPECT_NE(captureSince(before).find(row.logged), std::string::npos) << "line " << row.line;
    }
    JovGPUGlyphProgram_adjustBoldness(program, 0.2);  // back to 0
    // 0.5 and 10 are the reciprocals of the contrast 2 and gamma 0.1 that the rows left behind.
    JovGPUGlyphProgram_adjustContrast(program, 0.5);
    JovGPUGlyphProgram_adjustGamma(program, 10);
    // Two toggles cancel out, leaving the outline as it was.
    JovGPUGlyphProgram_toggleOutline(program);
    JovGPUGlyphProgram_toggleOutline(program);
    JovGPUGlyphProgram_toggleDebug(program);
    EXPECT_NE(captureSince(mark).find("Setting debug to 1"), std::string::npos);

    // Debug mode: the inside and outline show in red, the field in green.
    target(200, 100);
    // The null text first empties the buffer of the starting text, so that "O" is drawn alone.
    JovGPUGlyph_setText(r, nullptr, 0);
    JovGPUGlyph_setText(r, "O", 1);
    JovGPUGlyph_draw(r);
    std::vector<uint8_t> p = pixels(200, 100);
    int red = 0, green = 0;
    for (size_t i = 0; i < p.size(); i += 4) {
        // The margin of 20 keeps grey and nearly grey pixels out of both counts.
        red += p[i] > p[i + 1] + 20;
        green += p[i + 1] > p[i] + 20;
    }
    EXPECT_GT(red, 200);
    EXPECT_GT(green, 50);
    JovGPUGlyph_release(r);
}

TEST_F(GlyphGL, LinkFailureIsReported)
{
    // The function is declared but never defined, so the shader compiles and the failure comes at
    // the link step.
    sceneglyph::setFragmentMainForTest("float glyph_missing(float x);\n"
                                       "void main() { FRAGMENTOUTPUT = vec4(glyph_missing(1.0)); }\n");
    size_t mark = captureMark();
    int failed = 0;
    char *log = nullptr;
    EXPECT_EQ(JovGPUGlyph_createReport(&failed, &log), nullptr);
    EXPECT_EQ(failed, 1);
    ASSERT_NE(log, nullptr);
    EXPECT_GT(std::strlen(log), 0u);
    // The caller owns the returned log and frees it with JovMem_free.
    JovMem_free(log);
    std::string logged = captureSince(mark);
    EXPECT_NE(logged.find("failed to link"), std::string::npos) << logged;
    EXPECT_NE(logged.find("ERROR MESSAGE:"), std::string::npos) << logged;
    sceneglyph::setFragmentMainForTest(nullptr);
    mark = captureMark();
    JovGPUGlyph *r = JovGPUGlyph_createReport(&failed, &log);
    EXPECT_NE(r, nullptr);
    // The starting text "hello" has four distinct glyphs.
    logged = captureSince(mark);
    EXPECT_NE(logged.find("  4 glyphs; avg num endpoints"), std::string::npos) << logged;
    EXPECT_NE(logged.find("; avg error  0.0%; avg tex fetch 4.00; avg "), std::string::npos) << logged;
    EXPECT_EQ(failed, 0);
    // log still held the freed pointer and failed still held 1, so these checks prove that a
    // successful call writes both outputs.
    EXPECT_EQ(log, nullptr);
    JovGPUGlyph_release(r);
}

TEST_F(GlyphGL, HostileTexts)
{
    JovGPUGlyph *r = JovGPUGlyph_create();
    ASSERT_NE(r, nullptr);
    target(64, 64);
    JovGPUGlyph_setText(r, nullptr, 0);
    JovGPUGlyph_draw(r);  // nothing to draw
    // The fixed seed produces the same junk on every run, so a failure can be repeated.
    std::mt19937 random(72);
    std::string junk(4096, '\0');
    for (char &c : junk) {
        // Values run from 1 to 255: a zero byte would end the C string early.
        c = static_cast<char>(1 + random() % 255);
    }
    JovGPUGlyph_setText(r, junk.c_str(), 1);
    // One glyph repeated 100000 times strains the vertex data and not the atlas.
    JovGPUGlyph_setText(r, std::string(100000, 'x').c_str(), 1);
    JovGPUGlyph_draw(r);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Every code point the font maps: the atlas overflows; drawn, no GL error.
    std::string all;
    FT_Face face = JovGPUGlyphFont_getFace(JovGPUGlyph_getFont(r));
    FT_UInt index = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index)) {
        // Left out are 0, which would end the string, code points above 0xFFFF, whose 4-byte forms
        // the decoder does not understand, and the newline, which moves the pen and places no
        // glyph.
        if (c != 0 && c < 0x10000 && c != '\n') {
            char utf8[4];
            // Picks the UTF-8 length: 0xE9 takes two bytes, C3 A9, and 0x20AC takes three, E2 82
            // AC.
            int n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            if (n == 1) {
                utf8[0] = static_cast<char>(c);
            } else if (n == 2) {
                utf8[0] = static_cast<char>(0xC0 | (c >> 6));
                utf8[1] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                utf8[0] = static_cast<char>(0xE0 | (c >> 12));
                utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                utf8[2] = static_cast<char>(0x80 | (c & 0x3F));
            }
            // The length is passed because utf8 has no terminator.
            all.append(utf8, n);
        }
    }
    size_t mark = captureMark();
    JovGPUGlyph_setText(r, nullptr, 0);
    JovGPUGlyph_setText(r, all.c_str(), 1);
    JovGPUGlyph_draw(r);
    EXPECT_NE(captureSince(mark).find("out of memory in atlas"), std::string::npos);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    size_t count = 0;
    JovGPUGlyphBuffer_vertices(JovGPUGlyph_getBuffer(r), &count);
    // At six vertices per quad this means that more than 500 glyphs were laid out despite the
    // overflow.
    EXPECT_GT(count, 6u * 500);
    JovGPUGlyph_release(r);
}

} // namespace
