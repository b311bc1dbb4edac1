/*
 * glyph_shader.cpp -- the text program of GPU text: its shader texts (the
 * vertex shader unpacks the glyph's corner, atlas position and bitmap size;
 * the fragment shader filters the signed-distance bitmap bilinearly from
 * the nearest-filtered atlas and shades by distance), compilation and
 * linking with the failure reported to the caller, and the program holder
 * with its atlas and stored uniform values. Needs the GL context to be
 * current. The renderer that uses it is glyph_render.cpp.
 */
#include "glyph_render.h"

// Needed ahead of the GL headers so that glext.h declares the shader and program functions.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovgpu.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

namespace {

const char kTag[] = "jovgpu::glyphy";

// GLES needs the derivatives extension switched on where it exists, and its fragment shaders have
// no default float precision, so one is declared. Without the extension the macro stays undefined
// and the fragment shader takes its constant fallback.
const char kHeaderGles[] = "#ifdef GL_OES_standard_derivatives\n"
                           "#extension GL_OES_standard_derivatives : enable\n"
                           "#define HAVE_STANDARD_DERIVATIVES 1\n"
                           "#endif\n"
                           "precision highp float;\n"
                           "precision highp int;\n";
// Desktop GL has dFdx and dFdy built in, so only the macro is needed.
const char kHeaderGl[] = "#define HAVE_STANDARD_DERIVATIVES 1\n";

// Each of z and w packs a corner bit, six bits of bitmap size and the atlas position above them.
// For example 425 = 1 + 2 * (20 + 64 * 3) is corner 1, size 20, position 3; it passes on 20 as the
// point and 212 * 4 = 848. Adding 0.25 before floor absorbs small float errors. u_translate is
// added after the matrix, so it is in clip space.
const char kVertexText[] =
    "uniform mat4 u_MVP;\n"
    "uniform vec3 u_translate;\n"
    "DECL_IN vec4 a_glyph_vertex;\n"
    "DECL_VARYING vec4 v_glyph;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = u_MVP * vec4(a_glyph_vertex.xy, 0.0, 1.0) + vec4(u_translate, 0.0);\n"
    "    vec2 g = floor(a_glyph_vertex.zw + 0.25);\n"
    "    vec2 corner = mod(g, 2.0);\n"
    "    g = floor(g / 2.0);\n"
    "    vec2 nominal = mod(g, 64.0);\n"
    "    v_glyph = vec4(corner * nominal, g * 4.0);\n"
    "}\n";

/* Texel (column, row) of the item at an atlas position, by the atlas's
 * item size, read at its centre. */
const char kAtlasText[] =
    "uniform sampler2D u_atlas_tex;\n"
    "uniform ivec4 u_atlas_info;\n"
    "#if JOVGPU_GLSL_VERSION >= 130\n"
    "# define GLYPH_TEXTURE texture\n"
    "#else\n"
    "# define GLYPH_TEXTURE texture2D\n"
    "#endif\n"
    "float glyph_texel(vec2 pos, vec2 offset)\n"
    "{\n"
    "    vec2 item = vec2(float(u_atlas_info.z), float(u_atlas_info.w));\n"
    "    vec2 size = vec2(float(u_atlas_info.x), float(u_atlas_info.y));\n"
    "    return GLYPH_TEXTURE(u_atlas_tex, (pos * item + offset + 0.5) / size).r;\n"
    "}\n";

/* The signed distance (bitmap pixels, negative inside) at p, a point in
 * bitmap pixels from the bitmap's lower left corner: bilinear between the
 * four nearest texels, clamped to the glyph's own bitmap. The bitmap holds
 * 128 on the outline and 128 / spread per pixel inward. */
const char kSdfText[] =
    "float glyph_sdf(vec2 p, vec2 nominal, vec2 pos)\n"
    "{\n"
    "    vec2 q = vec2(p.x, nominal.y - p.y) - 0.5;\n"
    "    vec2 b = floor(q);\n"
    "    vec2 f = q - b;\n"
    "    vec2 lo = clamp(b, vec2(0.0), nominal - 1.0);\n"
    "    vec2 hi = clamp(b + 1.0, vec2(0.0), nominal - 1.0);\n"
    "    float v00 = glyph_texel(pos, lo);\n"
    "    float v10 = glyph_texel(pos, vec2(hi.x, lo.y));\n"
    "    float v01 = glyph_texel(pos, vec2(lo.x, hi.y));\n"
    "    float v11 = glyph_texel(pos, hi);\n"
    "    float v = mix(mix(v00, v10, f.x), mix(v01, v11, f.x), f.y);\n"
    "    return (128.0 - v * 255.0) * GLYPH_SDF_SPREAD / 128.0;\n"
    "}\n";

// Undoes the packing: 848 gives (80 + 2) / 4, floored to size 20, and position 3; the factor 4 and
// the + 2 leave room for interpolation error. m is the bitmap pixels per screen pixel, since equal
// x and y derivatives s give s * sqrt(2) * 0.7071 = s, so sd is a screen distance times contrast.
// Alpha is 0.5 on the outline and reaches 0 at sd 0.75, before the discard at 1. Outline mode
// measures from the edge band instead.
const char kMainText[] =
    "DECL_VARYING vec4 v_glyph;\n"
    "uniform float u_contrast;\n"
    "uniform float u_gamma_adjust;\n"
    "uniform float u_outline_thickness;\n"
    "uniform float u_boldness;\n"
    "uniform float u_outline;\n"
    "uniform float u_debug;\n"
    "uniform vec4 u_color;\n"
    "void main()\n"
    "{\n"
    "    vec2 p = v_glyph.xy;\n"
    "    vec2 nominal = floor((mod(v_glyph.zw, 256.0) + 2.0) / 4.0);\n"
    "    vec2 pos = floor(v_glyph.zw / 256.0);\n"
    "#ifdef HAVE_STANDARD_DERIVATIVES\n"
    "    float m = length(vec2(length(dFdx(p)), length(dFdy(p)))) * 0.70710678118654752;\n"
    "#else\n"
    "    float m = 0.00001;\n"
    "#endif\n"
    "    float gd = glyph_sdf(p, nominal, pos);\n"
    "    float sd = gd / m * u_contrast;\n"
    "    vec4 color = vec4(0.0);\n"
    "    if (u_debug < 0.5) {\n"
    "        sd -= u_boldness * 10.0;\n"
    "        if (u_outline > 0.5)\n"
    "            sd = abs(sd) - u_outline_thickness * 0.5;\n"
    "        if (sd > 1.0)\n"
    "            discard;\n"
    "        float alpha = smoothstep(-0.75, 0.75, -sd);\n"
    "        if (u_gamma_adjust != 1.0)\n"
    "            alpha = pow(alpha, 1.0 / u_gamma_adjust);\n"
    "        color = vec4(u_color.rgb, u_color.a * alpha);\n"
    "    } else {\n"
    "        float ad = abs(sd);\n"
    "        color += vec4(0.5, 0.0, 0.0, 0.5) * smoothstep(1.0, -1.0, sd);\n"
    "        color += vec4(1.0, 0.0, 0.0, 1.0) * smoothstep(2.0, 1.0, ad);\n"
    "        if (ad < 1.0e30)\n"
    "            color += vec4(0.0, 0.4, 0.0, 0.4 - abs(gd) / max(nominal.x, nominal.y) * 4.0);\n"
    "    }\n"
    "    FRAGMENTOUTPUT = color;\n"
    "}\n";

// Only the pointer is kept, so the text must stay alive while programs are built from it.
std::atomic<const char *> gFragmentMain{nullptr};

// With any other API value no header is added, so the derivatives macro is not defined by it.
const char *apiHeader()
{
    int api = JovGPU_getGLApi(nullptr);
    return api == 2 ? kHeaderGles : api == 1 ? kHeaderGl : "";
}

/* A JovMem copy of the program's info log, or null when it is empty. */
char *programInfoLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    // The length reported by GL counts the terminator, so 1 also means an empty log.
    if (length <= 1) {
        return nullptr;
    }
    auto *text = static_cast<char *>(JovMem_malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        return nullptr;
    }
    GLsizei got = 0;
    glGetProgramInfoLog(program, length, &got, text);
    // got does not count the terminator. The block has length + 1 bytes, so even the clamp's upper
    // bound is a valid index.
    text[std::clamp<GLsizei>(got, 0, length)] = '\0';
    return text;
}

// Runs from the cell's last release and needs the GL context current. The program name is 0 when
// building failed, yet the atlas may exist.
void freeProgram(JovGPUGlyphProgram *program)
{
    if (program->program != 0) {
        glDeleteProgram(program->program);
    }
    JovGPUGlyphAtlas_release(program->atlas);
    delete program;
}

/* Logs an uniform value as the adjusters and setUniforms do. */
void logValue(const char *name, double value)
{
    JovLog_print(JOVLOG_INFO, kTag, "Setting %s to %g", name, value);
}

// Takes the name without its prefix: "contrast" sets u_contrast. The program is left current
// afterwards.
void setFloat(JovGPUGlyphProgram *program, const char *name, double value)
{
    GLuint p = program->program;
    if (p == 0) {
        return;
    }
    // glUniform1f writes to the current program, so this one has to be made current first.
    glUseProgram(p);
    std::string uniform = std::string("u_") + name;
    // A uniform the linker dropped has location -1, which GL ignores without an error.
    glUniform1f(glGetUniformLocation(p, uniform.c_str()), static_cast<float>(value));
    logValue(name, value);
}

} // namespace

namespace sceneglyph {

// Takes effect at the next buildTextProgram; programs already linked keep their shader.
void setFragmentMainForTest(const char *text)
{
    gFragmentMain.store(text);
}

// Compiles both shaders, links them and returns the program name, which the caller then owns.
// linkFailed must not be null, while infoLog may be.
unsigned int buildTextProgram(int *linkFailed, char **infoLog)
{
    *linkFailed = 0;
    const char *header = apiHeader();
    const char *vertexParts[] = {"", header, kVertexText};
    char spread[64];
    // The integer spread becomes a float literal, as GLSL ES does not mix int and float in
    // arithmetic: a spread of 8 would be written as 8.0.
    std::snprintf(spread, sizeof spread, "#define GLYPH_SDF_SPREAD %d.0\n", JOVGPU_GLYPH_SDF_SPREAD);
    const char *main = gFragmentMain.load() != nullptr ? gFragmentMain.load() : kMainText;
    // Order matters: glyph_sdf calls glyph_texel and uses the spread macro, and the main text
    // calls glyph_sdf, so each must follow what it needs. The part counts passed below must match
    // these arrays.
    const char *fragmentParts[] = {"", header, kAtlasText, spread, kSdfText, main};
    GLuint vertex = JovGPU_compileShader(GL_VERTEX_SHADER, 3, vertexParts, nullptr);
    GLuint fragment = JovGPU_compileShader(GL_FRAGMENT_SHADER, 6, fragmentParts, nullptr);
    GLuint program = glCreateProgram();
    // Stays 0 if a shader or the program is missing, so a compile failure takes the same path as a
    // link failure.
    GLint status = 0;
    if (vertex != 0 && fragment != 0 && program != 0) {
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glGetProgramiv(program, GL_LINK_STATUS, &status);
    }
    // An attached shader is only marked for deletion here; GL frees it along with the program.
    if (vertex != 0) {
        glDeleteShader(vertex);
    }
    if (fragment != 0) {
        glDeleteShader(fragment);
    }
    if (status == GL_TRUE) {
        return program;
    }
    /* No process exit here: the caller reports the failure and the widget
     * stays usable without a renderer. */
    JovLog_print(JOVLOG_WARNING, kTag, "Program (%d, %d) failed to link\n", static_cast<int>(vertex),
                 static_cast<int>(fragment));
    // Read before the program is deleted below. It can be null even on failure, for instance when
    // there is no program or its log is empty.
    char *log = program != 0 ? programInfoLog(program) : nullptr;
    if (log != nullptr) {
        JovLog_print(JOVLOG_WARNING, kTag, "ERROR MESSAGE:\n%s\n", log);
    }
    // Ownership of the log passes to the caller when it asked for one; otherwise it is freed here.
    if (infoLog != nullptr) {
        *infoLog = log;
    } else if (log != nullptr) {
        JovMem_free(log);
    }
    if (program != 0) {
        glDeleteProgram(program);
    }
    // Keeps errors raised by the failed attempt from showing up in a later, unrelated GL check.
    JovGPU_clearGLError();
    *linkFailed = 1;
    return 0;
}

// Null with *linkFailed still 0 means that an allocation or the atlas failed, not the link,
// provided the caller set it to 0 beforehand.
JovGPUGlyphProgram *createProgram(int *linkFailed, char **infoLog)
{
    auto *program = new (std::nothrow) JovGPUGlyphProgram;
    if (program == nullptr) {
        return nullptr;
    }
    // Made before any GL object, so one release can undo every later failure.
    program->cell = makeCell<JovGPUGlyphProgram, freeProgram>(program);
    if (program->cell == nullptr) {
        // No cell exists yet to run freeProgram, and the holder has no GL objects, so a plain
        // delete is enough.
        delete program;
        return nullptr;
    }
    program->program = buildTextProgram(linkFailed, infoLog);
    // Tried even when the link failed; the check below then releases whichever of the two was
    // made.
    program->atlas = JovGPUGlyphAtlas_create(2048, 1024, 64, 8);
    if (program->program == 0 || program->atlas == nullptr) {
        JovRef_release(program->cell);
        return nullptr;
    }
    return program;
}

void releaseProgram(JovGPUGlyphProgram *program)
{
    if (program != nullptr) {
        JovRef_release(program->cell);
    }
}

} // namespace sceneglyph

// A null holder gives 0, which in glUseProgram means no program.
unsigned int JovGPUGlyphProgram_getProgram(JovGPUGlyphProgram *program)
{
    return program != nullptr ? program->program : 0;
}

// Pushes every stored value to the linked program, needed once after linking because new uniforms
// start at zero. It leaves the program current.
void JovGPUGlyphProgram_setUniforms(JovGPUGlyphProgram *program)
{
    if (program == nullptr || program->program == 0) {
        return;
    }
    GLuint p = program->program;
    glUseProgram(p);
    // This call is given only the atlas, so the program must already be current.
    JovGPUGlyphAtlas_setUniforms(program->atlas);
    const struct {
        const char *name;
        double value;
    } floats[] = {{"debug", program->debug},         {"contrast", program->contrast},
                  {"gamma_adjust", program->gammaAdjust}, {"outline", program->outline},
                  {"outline_thickness", program->outlineThickness}, {"boldness", program->boldness}};
    for (const auto &f : floats) {
        setFloat(program, f.name, f.value);
    }
    const float *c = program->color;
    glUniform4f(glGetUniformLocation(p, "u_color"), c[0], c[1], c[2], c[3]);
    JovLog_print(JOVLOG_INFO, kTag, "Setting %s to (%g,%g,%g,%g)", "color", c[0], c[1], c[2], c[3]);
    const float *t = program->translate;
    glUniform3f(glGetUniformLocation(p, "u_translate"), t[0], t[1], t[2]);
    JovLog_print(JOVLOG_INFO, kTag, "Setting %s to (%g,%g,%g)", "translate", t[0], t[1], t[2]);
}

// Does not make the program current: the caller must, or the matrix goes to another program.
// GL_FALSE means the array is already in column order.
void JovGPUGlyphProgram_setMatrix(JovGPUGlyphProgram *program, const float matrix[16])
{
    if (program == nullptr || program->program == 0) {
        return;
    }
    glUniformMatrix4fv(glGetUniformLocation(program->program, "u_MVP"), 1, GL_FALSE, matrix);
}

// The clamped value is what gets stored, so steps past a limit do not pile up: at 10, a factor of
// 0.5 gives 5 at once. The lower limit keeps the shader's 1 / u_gamma_adjust finite.
void JovGPUGlyphProgram_adjustGamma(JovGPUGlyphProgram *program, double factor)
{
    if (program != nullptr) {
        program->gammaAdjust = std::clamp(program->gammaAdjust * factor, 0.1, 10.0);
        setFloat(program, "gamma_adjust", program->gammaAdjust);
    }
}

// Contrast scales the distance before shading: above 1 the soft edge narrows, below 1 it widens.
void JovGPUGlyphProgram_adjustContrast(JovGPUGlyphProgram *program, double factor)
{
    if (program != nullptr) {
        program->contrast = std::clamp(program->contrast * factor, 0.1, 10.0);
        setFloat(program, "contrast", program->contrast);
    }
}

void JovGPUGlyphProgram_toggleDebug(JovGPUGlyphProgram *program)
{
    if (program != nullptr) {
        // Flips between 0 and 1; the shader compares with 0.5.
        program->debug = 1 - program->debug;
        setFloat(program, "debug", program->debug);
    }
}

void JovGPUGlyphProgram_toggleOutline(JovGPUGlyphProgram *program)
{
    if (program != nullptr) {
        program->outline = 1 - program->outline;
        setFloat(program, "outline", program->outline);
    }
}

// The shader puts half of this on each side of the glyph edge, so it shows only in outline mode.
void JovGPUGlyphProgram_adjustOutlineThickness(JovGPUGlyphProgram *program, double factor)
{
    if (program != nullptr) {
        program->outlineThickness = std::clamp(program->outlineThickness * factor, 0.5, 3.0);
        setFloat(program, "outline_thickness", program->outlineThickness);
    }
}

// Adds instead of multiplying because the neutral value is 0, which no factor could move. The
// shader subtracts ten times the value, so the range shifts the edge from 2 units inward to 7
// outward.
void JovGPUGlyphProgram_adjustBoldness(JovGPUGlyphProgram *program, double amount)
{
    if (program != nullptr) {
        program->boldness = std::clamp(program->boldness + amount, -0.2, 0.7);
        setFloat(program, "boldness", program->boldness);
    }
}
