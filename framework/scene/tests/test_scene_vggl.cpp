/*
 * test_scene_vggl.cpp -- JovGPUVG and the kit's GL renderer on an offscreen
 * context (GL ES 3.1 unless VGTEST_API / VGTEST_VERSION say otherwise; the
 * version matrix check runs this program under Mesa's version overrides):
 * drawings against cairo, exact colours, the caller's GL state around
 * frames, the colour packers, gradients, holes, image slots, GL ES 2
 * texture limits and a flush without calls.
 */
#include "vg_gl_fixture.h"

#include <jovgpu/dispatch.h>

#include "vgkit.h"

namespace {

using vgtest::Comparison;
using vgtest::Target;

// Each test gets a new target and a new vg. Googletest still calls TearDown after a skip or a
// fatal failure in SetUp, and two tests release vg themselves, so both pointers start null and a
// null vg means there is nothing left to release.
class VgGL : public ::testing::Test {
protected:
    Target *target = nullptr;
    JovGPUVG *vg = nullptr;

    void SetUp() override
    {
        // The target comes first because JovGPUVG_create needs a current GL context. A skip here
        // leaves vg null and the test body does not run.
        target = new Target();
        if (!target->ok) {
            GTEST_SKIP() << "no offscreen GL context of the asked version";
        }
        vg = JovGPUVG_create();
        ASSERT_NE(vg, nullptr);
    }
    void TearDown() override
    {
        // A test that releases vg itself must set it to null, or the object would be released
        // twice here.
        if (vg != nullptr) {
            JovGPUVG_release(vg);
        }
        // The target goes after vg, so the renderer can still delete its GL objects while the
        // context exists.
        delete target;
    }

    // Draws ops in one 400 x 400 frame at pixel ratio 1, so a unit in ops is one pixel. The result
    // has four bytes per pixel in rows of 400, so pixel (x, y) starts at byte (y * 400 + x) * 4.
    // The GL error is read after endFrame, so it covers the clear, the drawing and the frame's end
    // together.
    std::vector<uint8_t> render(const std::string &ops)
    {
        target->clear();
        JovGPUVG_beginFrame(vg, 400, 400, 1);
        vgtest::draw(vg, ops);
        JovGPUVG_endFrame(vg);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return target->read();
    }

    // Renders ops twice, through vg and through cairo, and compares the two images. A failed
    // ASSERT leaves only this helper, so a caller that loops over drawings goes on to the next
    // one.
    void expectLikeCairo(const char *name, const std::string &ops)
    {
        std::vector<uint8_t> ours = render(ops);
        std::vector<uint8_t> ref = vgtest::cairoReference(ops, 400, 400);
        // compare reads both images as 400 x 400 pixels, so a reference of another size, such as
        // an empty one, has to stop here.
        ASSERT_EQ(ref.size(), ours.size()) << "cairo reference of " << name;
        Comparison c = vgtest::compare(ours, ref, 400, 400);
        RecordProperty(std::string(name) + "_meandiff", std::to_string(c.meanDiff));
        std::printf("%s: mean difference %.3f levels, area ratio %.4f, interior %ld pixels, %ld differ\n", name,
                    c.meanDiff, c.areaRatio, c.interiorPixels, c.interiorWrong);
        // Any value of the variable, even an empty one, saves both images for a look by eye.
        if (std::getenv("VGTEST_SAVE") != nullptr) {
            vgtest::savePPM(std::string("/tmp/vg_") + name + "_ours.ppm", ours, 400, 400);
            vgtest::savePPM(std::string("/tmp/vg_") + name + "_cairo.ppm", ref, 400, 400);
        }
        // The two rasterizers may shade edge pixels differently, so the mean may differ by 3
        // levels and the area by 2 percent, but no interior pixel may differ.
        EXPECT_LE(c.meanDiff, 3.0) << name;
        EXPECT_NEAR(c.areaRatio, 1.0, 0.02) << name;
        // Without this minimum a blank image would pass the next check, as it has no interior
        // pixels that could be wrong.
        EXPECT_GT(c.interiorPixels, 100) << name;
        EXPECT_EQ(c.interiorWrong, 0) << name;
    }
};

/* The drawings of vg_drawings.txt: name and operations. */
std::vector<std::pair<std::string, std::string>> drawings()
{
    // A file that cannot be opened gives an empty list instead of an error. DrawingsMatchCairo
    // catches that by its count of four.
    std::ifstream in(vgtest::env("SOURCE_DIR", ".") + "/framework/scene/tests/vg_drawings.txt");
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // A header "== star" followed by "begin" and "fill" gives the pair ("star",
        // "begin\nfill\n").
        if (line.rfind("== ", 0) == 0) {
            out.emplace_back(line.substr(3), "");
        } else if (!out.empty() && !line.empty() && line[0] != '#') {
            // Text before the first header has no drawing to belong to and is dropped, as are
            // blank lines and comments. The newline that getline removed is put back because the
            // operations are separated by it.
            out.back().second += line + "\n";
        }
    }
    return out;
}

TEST_F(VgGL, DrawingsMatchCairo)
{
    auto all = drawings();
    ASSERT_EQ(all.size(), 4u) << "vg_drawings.txt";
    for (const auto &d : all) {
        expectLikeCairo(d.first.c_str(), d.second);
    }
}

/* Runs a Python snippet (numpy, PIL, freetype available) and returns its output. */
std::string python(const std::string &code)
{
    // mkstemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/vgpy_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        return "";
    }
    if (write(fd, code.data(), code.size()) != static_cast<ssize_t>(code.size())) {
        close(fd);
        return "";
    }
    // The script is closed before the interpreter starts, so all of it is in the file by then.
    close(fd);
    std::string out;
    // popen passes on standard output only. The exit status is not looked at, so a script that
    // fails shows as short or empty output, which the caller has to check.
    FILE *pipe = popen((std::string("/usr/bin/python3 ") + name).c_str(), "r");
    char buffer[4096];
    size_t n;
    // A null pipe ends the loop before fread can touch it, and the function then returns an empty
    // string.
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    if (pipe != nullptr) {
        pclose(pipe);
    }
    std::remove(name);
    return out;
}

TEST_F(VgGL, GradientsAndImagePatternsMatchCairo)
{
    // The process id keeps test programs that run at the same time from writing to the same
    // picture.
    std::string png = "/tmp/vgtest_pattern_" + std::to_string(getpid()) + ".png";
    // Red rises with x up to 63 * 4 = 252 and green with y up to 47 * 5 = 235, so neither wraps,
    // and blue is a checkerboard of 8-pixel squares. A shifted, flipped or scaled pattern
    // therefore changes the colours.
    python("from PIL import Image\nim = Image.new('RGB', (64, 48))\n"
           "im.putdata([((x * 4) % 256, (y * 5) % 256, ((x // 8 + y // 8) % 2) * 255) for y in range(48) "
           "for x in range(64)])\nim.save('" + png + "')\n");
    // The four paints fill separate rectangles of one frame, so each is compared over black. The
    // image rectangle has the picture's own 64 x 48 size and starts at the pattern's origin, so
    // the picture is shown once.
    std::string ops = "radialgradient 100 100 10 80 1 1 0 1 0 0 1 1\nbegin\nrect 10 10 180 180\nfill\n"
                      "boxgradient 220 20 160 120 20 15 1 0.5 0 1 0.2 0.2 0.8 1\nbegin\nrect 200 0 200 160\nfill\n"
                      "imagepattern " + png + " 60 230\nbegin\nrect 60 230 64 48\nfill\n"
                      "lineargradient 220 220 380 380 0 0 0 1 1 1 1 1\nbegin\nrect 220 220 160 160\nfill\n";
    expectLikeCairo("paints", ops);
    // Both renderers open the picture by its path, so it is removed only after the comparison.
    std::remove(png.c_str());
}

TEST_F(VgGL, TextInkAndAdvanceMatchFreeType)
{
    const char *font = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
    // The font may be installed in either of two directories. If neither has it, the test fails at
    // the next ASSERT instead of skipping.
    if (access(font, R_OK) != 0) {
        font = "/usr/share/fonts/truetype/roboto/unhinted/Roboto-Regular.ttf";
    }
    ASSERT_EQ(access(font, R_OK), 0) << "fonts-roboto-unhinted";
    const std::string text = "Hamburgefonts";
    /* FreeType's own rendering: per glyph the pen position, the ink box (coverage >= 64) and the advance sum. */
    std::string out = python(std::string("import freetype\nface = freetype.Face('") + font +
                             "')\nface.set_char_size(32 * 64)\npen = 0.0\n"
                             "for ch in '" + text + "':\n"
                             "    face.load_char(ch, freetype.FT_LOAD_RENDER | freetype.FT_LOAD_NO_HINTING)\n"
                             "    g = face.glyph; b = g.bitmap\n"
                             "    rows = [r for r in range(b.rows) if max(b.buffer[r * b.pitch:r * b.pitch + b.width]) >= 64]\n"
                             "    cols = [c for c in range(b.width) if max(b.buffer[r * b.pitch + c] for r in range(b.rows)) >= 64]\n"
                             "    print(ch, pen, g.bitmap_left + cols[0], -g.bitmap_top + rows[0], g.bitmap_left + cols[-1], "
                             "-g.bitmap_top + rows[-1])\n"
                             "    pen += g.advance.x / 64.0\n"
                             "print('advance', pen)\n");
    // Each line holds a glyph, its pen position and its ink box x0 y0 x1 y1, measured from the pen
    // and the baseline. The script negates bitmap_top, so y grows downward as in the frame and ink
    // above the baseline has negative values. The last line holds the word "advance" and the sum.
    std::istringstream lines(out);
    int fontId = JovGPUVG_createFont(vg, "sans", font, nullptr, 0);
    // The first font of a new context gets handle 0, so 0 is a valid font and not a failure.
    ASSERT_EQ(fontId, 0);
    ASSERT_EQ(JovGPUVG_fontFace(vg, fontId), 0);
    EXPECT_EQ(JovGPUVG_fontFace(vg, 5), -1);
    int glyphs = 0;
    std::string ch;
    // If the script printed nothing, this loop never runs and the glyph count after it reports the
    // failure along with the script's output.
    while (lines >> ch) {
        if (ch == "advance") {
            float want = 0, advance = 0;
            float bounds[4];
            lines >> want;
            JovGPUVG_fontSize(vg, 32);
            ASSERT_EQ(JovGPUVG_textBounds(vg, 20, 100, text.c_str(), &advance, bounds), 0);
            // The advance must match FreeType's unhinted sum to a hundredth of a pixel, and the
            // width of the bounds must equal that same sum, not the narrower extent of the ink.
            EXPECT_NEAR(advance, want, 0.01);
            EXPECT_NEAR(bounds[2] - bounds[0], want, 0.01);
            break;
        }
        float pen = 0;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        lines >> pen >> x0 >> y0 >> x1 >> y1;
        /* The glyph alone, white on black, at its pen position on the baseline y = 100. */
        target->clear();
        JovGPUVG_beginFrame(vg, 400, 400, 1);
        JovGPUVG_fontSize(vg, 32);
        JovGPUVG_fillColor(vg, 0xFFFFFFFF);
        ASSERT_EQ(JovGPUVG_text(vg, 20 + pen, 100, ch.c_str()), 0);
        JovGPUVG_endFrame(vg);
        std::vector<uint8_t> px = target->read();
        // The box starts inside out. A glyph that draws nothing leaves 400 and -1 in it, which
        // fail the comparisons below instead of passing by chance.
        int ox0 = 400, oy0 = 400, ox1 = -1, oy1 = -1;
        for (int y = 0; y < 400; y++) {
            for (int x = 0; x < 400; x++) {
                // The glyph is white on black, so red alone gives its coverage. The limit of 64 is
                // the one the script uses for FreeType's ink, which makes the two boxes
                // comparable.
                if (px[(static_cast<size_t>(y) * 400 + x) * 4] >= 64) {
                    ox0 = std::min(ox0, x);
                    oy0 = std::min(oy0, y);
                    ox1 = std::max(ox1, x);
                    oy1 = std::max(oy1, y);
                }
            }
        }
        // The pen position can have a fraction, while FreeType's bitmap was rendered at a whole
        // pixel, so each side of the box may be off by one pixel.
        float fx = 20 + pen;
        EXPECT_NEAR(ox0, fx + x0, 1.0f) << ch;
        EXPECT_NEAR(ox1, fx + x1, 1.0f) << ch;
        EXPECT_NEAR(oy0, 100 + y0, 1.0f) << ch;
        EXPECT_NEAR(oy1, 100 + y1, 1.0f) << ch;
        glyphs++;
    }
    // Every letter must have been checked. A script that stopped halfway gives a smaller count.
    EXPECT_EQ(glyphs, static_cast<int>(text.size())) << out;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(VgGL, ColoursAreExact)
{
    // Fills are packed as 0xRRGGBBAA and drawn over black, so the expected channel is colour *
    // alpha / 255: for 0x00FF0080 green is 255 * 128 / 255 = 128.
    struct Case {
        int line;
        uint32_t fill;
        uint8_t r, g, b;
    } cases[] = {
        {__LINE__, 0xFF0000FF, 255, 0, 0},
        {__LINE__, 0x00FF0080, 0, 128, 0},  // half-transparent green over black
        {__LINE__, 0x336699FF, 0x33, 0x66, 0x99},
    };
    for (const Case &c : cases) {
        target->clear();
        JovGPUVG_beginFrame(vg, 400, 400, 1);
        JovGPUVG_beginPath(vg);
        JovGPUVG_rect(vg, 100, 100, 200, 200);
        JovGPUVG_fillColor(vg, c.fill);
        JovGPUVG_fill(vg);
        JovGPUVG_endFrame(vg);
        std::vector<uint8_t> px = target->read();
        // Pixel (200, 200) is the middle of the rectangle, far from its antialiased edges, so it
        // shows the plain colour.
        const uint8_t *p = &px[(200 * 400 + 200) * 4];
        EXPECT_NEAR(p[0], c.r, 1) << "line " << c.line;
        EXPECT_NEAR(p[1], c.g, 1) << "line " << c.line;
        EXPECT_NEAR(p[2], c.b, 1) << "line " << c.line;
        // Pixel (10, 10) is outside the rectangle and must still be black, so a fill that covered
        // the whole target would fail here.
        EXPECT_EQ(px[(10 * 400 + 10) * 4], 0) << "line " << c.line;
    }
}

// The part of the GL state that a frame must hand back as it found it. Values that the context's
// version cannot report stay 0 in both snapshots and so compare equal.
struct GLState {
    GLint program, vertexArray, arrayBuffer, elementBuffer, uniformBuffer;
    GLboolean blend, cull;
    bool operator==(const GLState &o) const
    {
        return program == o.program && vertexArray == o.vertexArray && arrayBuffer == o.arrayBuffer &&
               elementBuffer == o.elementBuffer && uniformBuffer == o.uniformBuffer && blend == o.blend &&
               cull == o.cull;
    }
};

GLState readState()
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    GLState s = {0, 0, 0, 0, 0, 0, 0};
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    // Versions are numbered as 300 for 3.0. Asking an older context for the vertex array binding
    // would raise a GL error, which the tests' glGetError checks would then report.
    if (version >= 300) {
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    }
    // Uniform buffers arrived with GL ES 3.0 (api 2) and desktop GL 3.1 (api 1), hence the two
    // limits.
    if ((api == 2 && version >= 300) || (api == 1 && version >= 310)) {
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &s.uniformBuffer);
    }
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    // This binding is stored in the vertex array object, so the value is right only if the
    // caller's vertex array has been bound again too.
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &s.elementBuffer);
    s.blend = glIsEnabled(GL_BLEND);
    s.cull = glIsEnabled(GL_CULL_FACE);
    return s;
}

TEST_F(VgGL, CallerStateSurvivesFrames)
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    /* The caller's state: blend off, culling on, a program, a vertex array and bound buffers. */
    const char *vs = api == 2 ? "attribute vec4 p; void main() { gl_Position = p; }"
                              : "#version 110\nattribute vec4 p; void main() { gl_Position = p; }";
    const char *fs = api == 2 ? "precision mediump float; void main() { gl_FragColor = vec4(1.0); }"
                              : "#version 110\nvoid main() { gl_FragColor = vec4(1.0); }";
    GLuint program = 0;
    // Where the program is not built it stays 0, and the test then checks that program 0 is
    // current again after each frame.
    if (!(api == 1 && version >= 320)) {  // the core profile has no GLSL 1.10
        GLuint v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(v, 1, &vs, nullptr);
        glShaderSource(f, 1, &fs, nullptr);
        glCompileShader(v);
        glCompileShader(f);
        program = glCreateProgram();
        glAttachShader(program, v);
        glAttachShader(program, f);
        glLinkProgram(program);
        glUseProgram(program);
    }
    GLuint vao = 0, buffers[3] = {0, 0, 0};
    // The vertex array is bound before the buffers because it records the element buffer binding.
    // In the other order that binding would land in the default vertex array.
    if (version >= 300) {
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
    }
    glGenBuffers(3, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    if ((api == 2 && version >= 300) || (api == 1 && version >= 310)) {
        glBindBuffer(GL_UNIFORM_BUFFER, buffers[2]);
    }
    // Culling is off by default in GL, so having it on tells a renderer that restores the caller's
    // value from one that just resets to the defaults.
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    // The two checks below make sure that the setup took effect, since comparing against a wrong
    // snapshot would prove little.
    GLState before = readState();
    EXPECT_EQ(before.blend, GL_FALSE);
    EXPECT_EQ(before.cull, GL_TRUE);

    // One shape is both filled and stroked, so the frame has real work for the renderer and its
    // end has to change GL state.
    auto drawSome = [&]() {
        JovGPUVG_beginPath(vg);
        JovGPUVG_circle(vg, 200, 200, 50);
        JovGPUVG_fill(vg);
        JovGPUVG_stroke(vg);
    };
    JovGPUVG_beginFrame(vg, 400, 400, 1);  // begin, draw, end
    drawSome();
    JovGPUVG_endFrame(vg);
    EXPECT_TRUE(readState() == before) << "begin/draw/end";

    JovGPUVG_beginFrame(vg, 400, 400, 1);  // begin, begin, end: one render
    drawSome();
    // The second begin comes while a frame is still open. What is compared at the end is the state
    // from before the first begin, not whatever was current at the second.
    JovGPUVG_beginFrame(vg, 400, 400, 1);
    drawSome();
    JovGPUVG_endFrame(vg);
    EXPECT_TRUE(readState() == before) << "begin/begin/end";

    JovGPUVG_beginFrame(vg, 400, 400, 1);  // begin, then release of the object
    drawSome();
    // Release without an end must give the state back as well. The pointer is cleared so that
    // TearDown does not release the object again.
    JovGPUVG_release(vg);
    vg = nullptr;
    EXPECT_TRUE(readState() == before) << "begin/release";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A program in use is only marked for deletion by glDeleteProgram, so it is taken out of use
    // first.
    glUseProgram(0);
    glDisable(GL_CULL_FACE);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Names that are 0 are ignored here, and deleting the uniform buffer while it is bound also
    // resets its binding.
    glDeleteBuffers(3, buffers);
    if (vao != 0) {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &vao);
    }
    if (program != 0) {
        glDeleteProgram(program);
    }
}

// Needs no GL context, so it is a plain TEST. Integers are clamped, 300 to 255 and -5 to 0. Floats
// are clamped to 0..1 and rounded: 0.5 * 255 = 127.5 becomes 0x80 and 0.2 * 255 = 51 becomes 0x33.
TEST(VgColor, PackersClampAndRound)
{
    EXPECT_EQ(JovGPUVG_color(300, -5, 128, 255), 0xFF0080FFu);
    EXPECT_EQ(JovGPUVG_colorf(1, 0, 0.5f, 1), 0xFF0080FFu);
    EXPECT_EQ(JovGPUVG_colorf(-1, 2, 0.2f, 0), 0x00FF3300u);
    EXPECT_EQ(JovGPUVG_colorHSLA(0, 1, 0.5f, 255), 0xFF0000FFu);
    EXPECT_FLOAT_EQ(JovGPUVG_degToRad(180), 3.1415927f);
    EXPECT_FLOAT_EQ(JovGPUVG_radToDeg(3.1415927f), 180);
}

// Values past an enumeration and null objects are answered with -1 and must leave no GL error. The
// limits differ: 2 is still a line cap, but it is already out of range for the path winding and
// the arc direction.
TEST_F(VgGL, EnumerationsAndMissingObjectsAnswerMinusOne)
{
    EXPECT_EQ(JovGPUVG_lineCap(vg, 3), -1);
    EXPECT_EQ(JovGPUVG_lineJoin(vg, 3), -1);
    EXPECT_EQ(JovGPUVG_lineCap(vg, 2), 0);
    EXPECT_EQ(JovGPUVG_pathWinding(vg, 2), -1);
    EXPECT_EQ(JovGPUVG_arc(vg, 0, 0, 1, 0, 1, 2), -1);
    EXPECT_EQ(JovGPUVG_moveTo(nullptr, 1, 2), -1);
    EXPECT_EQ(JovGPUVG_fill(nullptr), -1);
    EXPECT_EQ(JovGPUVG_fillPaint(vg, nullptr), -1);
    EXPECT_EQ(JovGPUVG_linearGradient(vg, nullptr, 0, 0, 1, 1, 0, 0), -1);
    EXPECT_EQ(JovGPUVG_endFrame(vg), 0);  // end without begin: nothing
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The gradient runs from black at 0 to white at 256, so a column's level is close to its own
// number: the centre of column 100 gives 100.5 / 256 * 255 = 100.1.
TEST_F(VgGL, LinearGradientFollowsTheColumns)
{
    JovGPUVGPaint *paint = JovGPUVGPaint_create();
    target->clear();
    JovGPUVG_beginFrame(vg, 400, 400, 1);
    ASSERT_EQ(JovGPUVG_linearGradient(vg, paint, 0, 0, 256, 0, 0x000000FF, 0xFFFFFFFF), 0);
    JovGPUVG_beginPath(vg);
    JovGPUVG_rect(vg, 0, 0, 256, 100);
    JovGPUVG_fillPaint(vg, paint);
    JovGPUVG_fill(vg);
    JovGPUVG_endFrame(vg);
    std::vector<uint8_t> px = target->read();
    int worst = 0;
    // Columns 0 and 255 hold the rectangle's antialiased edges and would not show the plain
    // gradient, so they are left out.
    for (int x = 1; x < 255; x++) {
        int v = px[(50 * 400 + x) * 4];
        worst = std::max(worst, std::abs(v - x));
    }
    EXPECT_LE(worst, 3);
    JovGPUVGPaint_release(paint);
}

// 12345 was never handed out as an image. The fill must still succeed without a GL error; what it
// paints is not checked.
TEST_F(VgGL, UnknownImageDrawsWithTheDummyTexture)
{
    JovGPUVGPaint *paint = JovGPUVGPaint_create();
    target->clear();
    JovGPUVG_beginFrame(vg, 400, 400, 1);
    JovGPUVG_imagePattern(vg, paint, 0, 0, 100, 100, 0, 12345, 1);
    JovGPUVG_beginPath(vg);
    JovGPUVG_rect(vg, 0, 0, 100, 100);
    JovGPUVG_fillPaint(vg, paint);
    EXPECT_EQ(JovGPUVG_fill(vg), 0);
    JovGPUVG_endFrame(vg);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    JovGPUVGPaint_release(paint);
}

// Shows who owns a texture: one registered plainly is deleted with the renderer, one registered
// with JOVGPUVG_IMAGE_NODELETE stays with the caller.
TEST_F(VgGL, RegisteredTexturesGoWithTheRendererUnlessKept)
{
    GLuint tex[2];
    glGenTextures(2, tex);
    for (GLuint t : tex) {
        // A generated name becomes a texture only when it is first bound. Without this glIsTexture
        // would answer false for both names at the end, whatever the renderer did.
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    VgkContext *ctx = JovGPUVG_getNVGContext(vg);
    int a = JovGPUVG_imageFromTexture(vg, tex[0], 4, 4);
    int b = JovGPUVG_createImageFromHandleGL(ctx, tex[1], 4, 4, JOVGPUVG_IMAGE_NODELETE);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(JovGPUVG_imageHandleGL(ctx, a), tex[0]);
    EXPECT_EQ(JovGPUVG_imageHandleGL(ctx, 999), 0u);
    // The handles are looked up before this point because ctx goes away with vg. TearDown then
    // finds a null pointer.
    JovGPUVG_release(vg);
    vg = nullptr;
    EXPECT_EQ(glIsTexture(tex[0]), GL_FALSE);
    EXPECT_EQ(glIsTexture(tex[1]), GL_TRUE);
    glDeleteTextures(1, &tex[1]);
}

/* Every GL entry of the fake table counts here. */
int gFakeCalls = 0;
// Sits in every slot of the table whatever that slot's real signature is, so it reads no arguments
// and gives no result that a caller could use.
extern "C" void countFakeCall() { ++gFakeCalls; }

TEST_F(VgGL, AFrameWithoutCallsIssuesNoGLCallAtFlush)
{
    JovStub *real = JovGPU_getCurrentTableGL();
    ASSERT_NE(real, nullptr);
    // The frame is begun with the real table still current, so the GL calls that begin makes are
    // real and are not counted.
    JovGPUVG_beginFrame(vg, 400, 400, 1);
    JovStub *fake = JovGPU_createTableGL();
    ASSERT_EQ(JovStub_load(fake), 0);
    for (int i = 0; i < JOVGPU_GL_NAMES; i++) {
        // All slots are overwritten after the load, so no call made through this table can reach
        // the driver unseen.
        JovStub_setFunction(fake, i, reinterpret_cast<void *>(&countFakeCall));
    }
    // Holds the real table while the fake one is current. The release after the switch back
    // balances it.
    JovStub_retain(real);
    JovGPU_setCurrentTableGL(fake);
    glFlush();  // the fake table is the one called
    // The count of 1 proves that GL calls go through the fake table, without which the unchanged
    // count after the flush would mean nothing. EXPECT is used and not ASSERT, so that the real
    // table is put back even on failure.
    EXPECT_EQ(gFakeCalls, 1);
    vgkEndFrame(JovGPUVG_getNVGContext(vg));  // the renderer's flush alone
    EXPECT_EQ(gFakeCalls, 1);
    JovGPU_setCurrentTableGL(real);
    JovStub_release(real);
    JovGPU_releaseTableGL(fake);
    // vgkEndFrame ended only the kit's frame, so the frame of vg is still open. It is closed after
    // the real table is back, because this may call GL.
    JovGPUVG_cancelFrame(vg);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Feeds in not-a-number, infinite, empty, negative and missing geometry, a second end and a frame
// of invalid size. Only the absence of a GL error is checked, once at the end, as GL keeps an
// error until it is read.
TEST_F(VgGL, BadInputGivesNoGLError)
{
    const float nan = std::nanf("");
    target->clear();
    JovGPUVG_beginFrame(vg, 400, 400, 1);
    JovGPUVG_beginPath(vg);
    JovGPUVG_moveTo(vg, nan, 1);
    JovGPUVG_lineTo(vg, INFINITY, 5);
    JovGPUVG_fill(vg);
    JovGPUVG_stroke(vg);
    JovGPUVG_beginPath(vg);
    JovGPUVG_rect(vg, 10, 10, 0, 0);
    JovGPUVG_fill(vg);
    // There is no beginPath before the circle, so it joins the empty rectangle in one path.
    JovGPUVG_circle(vg, 50, 50, -3);
    JovGPUVG_fill(vg);
    JovGPUVG_beginPath(vg);
    JovGPUVG_fill(vg);
    JovGPUVG_stroke(vg);
    JovGPUVG_endFrame(vg);
    JovGPUVG_endFrame(vg);
    JovGPUVG_beginFrame(vg, nan, -4, nan);
    JovGPUVG_endFrame(vg);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// GL ES 2 without extensions can sample a texture whose sides are not powers of two only with
// clamped edges and no mip-maps. Repeat and mip-maps asked for on a 100 x 60 image must therefore
// be dropped with a message, not passed on.
TEST_F(VgGL, NonPowerOfTwoRepeatOnGLES2)
{
    int version = 0;
    if (JovGPU_getGLApi(&version) != 2 || version >= 300) {
        GTEST_SKIP() << "GL ES 2 only";
    }
    VgkContext *ctx = JovGPUVG_getNVGContext(vg);
    std::vector<uint8_t> pixels(100 * 60 * 4, 255);
    // The messages are printed to standard output. It is given back right after the call, before
    // any ASSERT can leave the test with the output still captured.
    testing::internal::CaptureStdout();
    int image = vgkCreateImageRGBA(ctx, 100, 60,
                                   VGK_IMAGE_REPEATX | VGK_IMAGE_REPEATY | VGK_IMAGE_GENERATE_MIPMAPS,
                                   pixels.data());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_GT(image, 0);
    EXPECT_NE(out.find("Repeat X/Y is not supported for non power-of-two textures (100 x 60)\n"), std::string::npos);
    EXPECT_NE(out.find("Mip-maps is not support for non power-of-two textures (100 x 60)\n"), std::string::npos);
    // The wrap modes are read from the texture itself, which shows that the flags were really
    // dropped and not just reported.
    glBindTexture(GL_TEXTURE_2D, JovGPUVG_imageHandleGL(ctx, image));
    GLint wrapS = 0, wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
}

} // namespace
