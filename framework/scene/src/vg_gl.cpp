/*
 * vg_gl.cpp -- the vector kit's GL renderer: one back-end for desktop GL
 * 2.x-4.x and GL ES 2/3 that picks its GLSL header from the current
 * context's API and version, records the kit's fill, stroke and triangle
 * calls with one uniform block each, and at flush uploads every vertex in
 * one buffer and draws stencil-then-cover fills, fringes and stencil
 * strokes with a small GL state cache. GL is reached through the GPU
 * layer's per-context dispatch (plain gl* calls). The state saving around
 * frames is JovGPUVG's (jovgpuvg.cpp), not this file's.
 */
#include "scene/vg.h"
#include "vgkit_int.h"
#include "scene_guard.hpp"

#include <jovgpu.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>

// Must stand before the GL headers: glext.h declares the prototypes of the later entry points,
// such as glCreateShader and glGenVertexArrays, when this macro is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#ifndef GL_GENERATE_MIPMAP
#define GL_GENERATE_MIPMAP 0x8191
#endif
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif

namespace {

// None is zero, so a Call fresh from allocCall's memset draws nothing in renderFlush until its
// type is set.
enum class CallType { None = 0, Fill = 1, ConvexFill = 2, Stroke = 3, Triangles = 4 };
// The values are compared as numbers in the fragment shader: 0, 1 and 2 have their own branches
// and whatever else falls into the last one, used for kImage. Renumbering here means changing the
// shader text as well.
enum ShaderType { kFillGradient = 0, kFillImage = 1, kSimple = 2, kImage = 3 };

/* Bytes between two uniform blocks; a block itself is 11 vec4 = 176 bytes. */
constexpr int kUniformStride = 180;
// The shader declares its array with the literal 11 in compileStage's UNIFORMARRAY_SIZE, so the
// two numbers have to change together.
constexpr int kUniformVectors = 11;

// One slot of the texture table. An id of 0 marks a free slot, which allocTexture may hand out
// again; id is the number the kit sees, tex is the GL name.
struct Texture {
    int id;
    GLuint tex;
    int width, height;
    int type;
    int flags;
};

struct Blend {
    GLenum srcRGB, dstRGB, srcAlpha, dstAlpha;
};

// One recorded draw. It holds indices rather than pointers because the shared arrays may move
// while later calls are recorded. The path and triangle offsets count elements, while
// uniformOffset counts bytes.
struct Call {
    CallType type;
    int image;
    int pathOffset, pathCount;
    int triangleOffset, triangleCount;
    int uniformOffset;
    Blend blend;
};

// Ranges of one path in the shared vertex array, used directly as the first and count arguments of
// glDrawArrays. Zeroed entries have a count of 0 and draw nothing.
struct PathEntry {
    int fillOffset, fillCount;
    int strokeOffset, strokeCount;
};

// The field order is the shader's layout: each matrix fills three vec4 with one column each (the
// fourth float is padding), the colours are frag[6] and frag[7], and the last three vectors pack
// the rest as the #define lines unpack it. The types are stored as floats because the whole block
// goes up through glUniform4fv. Moving a field here without moving its #define makes the shader
// read another value, and the size assertion would not notice.
struct FragUniforms {
    float scissorMat[12];
    float paintMat[12];
    VgkColor innerCol;
    VgkColor outerCol;
    float scissorExt[2];
    float scissorScale[2];
    float extent[2];
    float radius;
    float feather;
    float strokeMult;
    float strokeThr;
    float texType;
    float type;
};
static_assert(sizeof(FragUniforms) == kUniformVectors * 16, "uniform block of 11 vectors");

} // namespace

/* The back-end record. */
struct VgGLBackend {
    int api;      /* 0 desktop GL, 1 GL ES */
    int version;  /* major*100 + minor*10 (GL ES clamped to 300) */
    bool useVAO;
    GLuint prog, vert, frag;
    GLint locViewSize, locTex, locFrag;
    GLuint vertBuf, vertArr;
    // Step in bytes from one uniform block to the next, set by renderCreate. A call with two
    // blocks finds its second at uniformOffset + fragSize.
    int fragSize;
    int flags;
    vgk::Array<Texture> textures;
    // The last id handed out. It only counts up, so a deleted image's id does not come to name the
    // texture that later reuses its slot.
    int textureId;
    float view[2];
    vgk::Array<Call> calls;
    vgk::Array<PathEntry> paths;
    vgk::Array<VgkVertex> verts;
    vgk::Array<unsigned char> uniforms;
    /* GL state cache */
    GLuint boundTexture;
    // The cached values are trusted without asking GL, so a direct GL call that changes one of
    // these states must also update its field, as setupFlushState does.
    GLuint stencilMask;
    GLenum stencilFunc;
    GLint stencilFuncRef;
    GLuint stencilFuncMask;
    Blend blend;
    // An id in the texture table, not a GL name; setUniforms looks it up when a call has no usable
    // image.
    int dummyTex;
};

namespace {

// Maps kit coordinates, with y running down, to clip space, where y runs up. With a view of 800 x
// 600, (0, 0) becomes (-1, 1) and (800, 600) becomes (1, -1). The flip also mirrors the winding,
// which matters for face culling. fpos passes the unmapped position on, since the scissor and
// paint matrices work in kit coordinates.
const char *const kVertexBody =
    "#ifdef NANOVG_GL3\n\tuniform vec2 viewSize;\n\tin vec2 vertex;\n\tin vec2 tcoord;\n\tout vec2 ftcoord;\n\tout "
    "vec2 fpos;\n#else\n\tuniform vec2 viewSize;\n\tattribute vec2 vertex;\n\tattribute vec2 tcoord;\n\tvarying vec2 "
    "ftcoord;\n\tvarying vec2 fpos;\n#endif\nvoid main(void) {\n\tftcoord = tcoord;\n\tfpos = vertex;\n\tgl_Position "
    "= vec4(2.0*vertex.x/viewSize.x - 1.0, 1.0 - 2.0*vertex.y/viewSize.y, 0, 1);\n}\n";

/* The fragment stage: the uniform block unpacked by name, the rounded-box
 * distance, the scissor and stroke masks, and one branch per shader type. */
const char *const kFragmentBody =
    "#ifdef GL_ES\n"
    "#if defined(GL_FRAGMENT_PRECISION_HIGH) || defined(NANOVG_GL3)\n"
    "precision highp float;\n"
    "#else\n"
    "precision mediump float;\n"
    "#endif\n"
    "#endif\n"
    "#ifdef NANOVG_GL3\n"
    "in vec2 ftcoord;\n"
    "in vec2 fpos;\n"
    "out vec4 outColor;\n"
    "#define SAMPLE texture\n"
    "#else\n"
    "varying vec2 ftcoord;\n"
    "varying vec2 fpos;\n"
    "#define SAMPLE texture2D\n"
    "#endif\n"
    "uniform vec4 frag[UNIFORMARRAY_SIZE];\n"
    "uniform sampler2D tex;\n"
    "#define scissorMat mat3(frag[0].xyz, frag[1].xyz, frag[2].xyz)\n"
    "#define paintMat mat3(frag[3].xyz, frag[4].xyz, frag[5].xyz)\n"
    "#define innerCol frag[6]\n"
    "#define outerCol frag[7]\n"
    "#define scissorExt frag[8].xy\n"
    "#define scissorScale frag[8].zw\n"
    "#define extent frag[9].xy\n"
    "#define radius frag[9].z\n"
    "#define feather frag[9].w\n"
    "#define strokeMult frag[10].x\n"
    "#define strokeThr frag[10].y\n"
    "#define texType int(frag[10].z)\n"
    "#define type int(frag[10].w)\n"
    "float sdroundrect(vec2 pt, vec2 ext, float rad) {\n"
    "  vec2 d = abs(pt) - (ext - vec2(rad, rad));\n"
    "  return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - rad;\n"
    "}\n"
    "float scissorMask(vec2 p) {\n"
    "  vec2 sc = abs((scissorMat * vec3(p, 1.0)).xy) - scissorExt;\n"
    "  sc = vec2(0.5, 0.5) - sc * scissorScale;\n"
    "  return clamp(sc.x, 0.0, 1.0) * clamp(sc.y, 0.0, 1.0);\n"
    "}\n"
    "#ifdef EDGE_AA\n"
    "float strokeMask() {\n"
    "  return min(1.0, (1.0 - abs(ftcoord.x * 2.0 - 1.0)) * strokeMult) * min(1.0, ftcoord.y);\n"
    "}\n"
    "#endif\n"
    "vec4 texel(vec2 at) {\n"
    "  vec4 c = SAMPLE(tex, at);\n"
    "  if (texType == 1) c = vec4(c.xyz * c.w, c.w);\n"
    "  if (texType == 2) c = vec4(c.x);\n"
    "  return c;\n"
    "}\n"
    "void main(void) {\n"
    "  vec4 result;\n"
    "  float scissor = scissorMask(fpos);\n"
    "#ifdef EDGE_AA\n"
    "  float strokeAlpha = strokeMask();\n"
    "  if (strokeAlpha < strokeThr) discard;\n"
    "#else\n"
    "  float strokeAlpha = 1.0;\n"
    "#endif\n"
    "  if (type == 0) {\n"
    "    vec2 pt = (paintMat * vec3(fpos, 1.0)).xy;\n"
    "    float d = clamp((sdroundrect(pt, extent, radius) + feather * 0.5) / feather, 0.0, 1.0);\n"
    "    result = mix(innerCol, outerCol, d) * (strokeAlpha * scissor);\n"
    "  } else if (type == 1) {\n"
    "    vec2 pt = (paintMat * vec3(fpos, 1.0)).xy / extent;\n"
    "    result = texel(pt) * innerCol * (strokeAlpha * scissor);\n"
    "  } else if (type == 2) {\n"
    "    result = vec4(1, 1, 1, 1);\n"
    "  } else {\n"
    "    result = texel(ftcoord) * scissor * innerCol;\n"
    "  }\n"
    "#ifdef NANOVG_GL3\n"
    "  outColor = result;\n"
    "#else\n"
    "  gl_FragColor = result;\n"
    "#endif\n"
    "}\n";

/* ---- textures ---- */

Texture *findTexture(VgGLBackend *gl, int id)
{
    // A linear search by id. The test for 0 is needed because free slots carry id 0 and would
    // otherwise match a request for "no image".
    for (int i = 0; i < gl->textures.count; i++) {
        if (id != 0 && gl->textures.data[i].id == id) {
            return &gl->textures.data[i];
        }
    }
    return nullptr;
}

// Takes the first free slot or appends one, then clears it and gives it a new id. Growing the
// table may move it, so Texture pointers obtained earlier must not be used after this call.
Texture *allocTexture(VgGLBackend *gl)
{
    Texture *tex = nullptr;
    for (int i = 0; i < gl->textures.count; i++) {
        if (gl->textures.data[i].id == 0) {
            tex = &gl->textures.data[i];
            break;
        }
    }
    if (tex == nullptr) {
        long long want = gl->textures.count + 1;
        // Grows by half the capacity beyond what is needed, with 4 as the minimum: a full table of
        // 8 asks for 4 + 9 = 13 slots, and the first texture asks for 4.
        long long grown = gl->textures.capacity / 2 + want;
        if (!gl->textures.reserve(grown < 4 ? 4 : grown)) {
            return nullptr;
        }
        tex = &gl->textures.data[gl->textures.count++];
    }
    std::memset(tex, 0, sizeof(*tex));
    tex->id = ++gl->textureId;
    return tex;
}

// The functions that bind a texture for upload put 0 back when done. The next bind of a real
// texture then differs from the cached 0 and reaches GL, even if other code has changed the
// binding in between.
void bindTexture(VgGLBackend *gl, GLuint tex)
{
    if (gl->boundTexture != tex) {
        gl->boundTexture = tex;
        glBindTexture(GL_TEXTURE_2D, tex);
    }
}

void stencilMask(VgGLBackend *gl, GLuint mask)
{
    if (gl->stencilMask != mask) {
        gl->stencilMask = mask;
        glStencilMask(mask);
    }
}

void stencilFunc(VgGLBackend *gl, GLenum func, GLint ref, GLuint mask)
{
    if (gl->stencilFunc != func || gl->stencilFuncRef != ref || gl->stencilFuncMask != mask) {
        gl->stencilFunc = func;
        gl->stencilFuncRef = ref;
        gl->stencilFuncMask = mask;
        glStencilFunc(func, ref, mask);
    }
}

// The four factors are compared as a set because GL takes them in one call. After setupFlushState
// the cache holds GL_INVALID_ENUM, which no recorded blend contains, so the first call of a flush
// sets the factors.
void blendFuncSeparate(VgGLBackend *gl, const Blend &b)
{
    if (gl->blend.srcRGB != b.srcRGB || gl->blend.dstRGB != b.dstRGB || gl->blend.srcAlpha != b.srcAlpha ||
        gl->blend.dstAlpha != b.dstAlpha) {
        gl->blend = b;
        glBlendFuncSeparate(b.srcRGB, b.dstRGB, b.srcAlpha, b.dstAlpha);
    }
}

// v & (v - 1) clears the lowest set bit, so the result is 0 just for a single bit: 64 & 63 is 0,
// while 48 & 47 is 32. The first test keeps out 0 and negative sizes.
bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

/* Desktop GL and GL ES 3 take row length and skips; GL ES 2 does not. */
bool hasUnpackRows(const VgGLBackend *gl) { return gl->api == 0 || gl->version >= 300; }

/* The format and internal format of the alpha textures by API and version. */
void alphaFormat(const VgGLBackend *gl, GLint *internal, GLenum *format)
{
    // Both formats deliver the byte in the x component, which is the one the shader's texel()
    // spreads over all four channels for texture type 2. renderUpdateTexture must use the same
    // format as the creation, hence the shared function.
    if (gl->version <= 200) {
        *internal = GL_LUMINANCE;
        *format = GL_LUMINANCE;
    } else if (gl->api == 1) {
        *internal = GL_R8;
        *format = GL_RED;
    } else {
        *internal = GL_RED;
        *format = GL_RED;
    }
}

// Acts on the texture currently bound to GL_TEXTURE_2D. The mipmap filters apply to minification
// alone, since magnification has no mipmap modes in GL.
void setTextureParameters(int flags)
{
    bool mip = (flags & VGK_IMAGE_GENERATE_MIPMAPS) != 0;
    bool nearest = (flags & VGK_IMAGE_NEAREST) != 0;
    GLint minFilter = mip ? (nearest ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR)
                          : (nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (flags & VGK_IMAGE_REPEATX) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (flags & VGK_IMAGE_REPEATY) ? GL_REPEAT : GL_CLAMP_TO_EDGE);
}

// Returns the new image id, or 0 for a bad size, an unknown type or a table that cannot grow. data
// may be null, in which case glTexImage2D allocates the storage without filling it. The flags are
// adjusted before they are stored, so later lookups see what the texture really supports.
int renderCreateTexture(void *uptr, int type, int w, int h, int imageFlags, const unsigned char *data)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    if (w <= 0 || h <= 0 || (type != VGK_TEXTURE_ALPHA && type != VGK_TEXTURE_RGBA)) {
        return 0;
    }
    Texture *tex = allocTexture(gl);
    if (tex == nullptr) {
        return 0;
    }
    if (gl->api == 1 && gl->version <= 200 && (!isPowerOfTwo(w) || !isPowerOfTwo(h))) {
        /* GL ES 2 samples non-power-of-two textures only clamped and without mipmaps. */
        if (imageFlags & (VGK_IMAGE_REPEATX | VGK_IMAGE_REPEATY)) {
            std::printf("Repeat X/Y is not supported for non power-of-two textures (%d x %d)\n", w, h);
            imageFlags &= ~(VGK_IMAGE_REPEATX | VGK_IMAGE_REPEATY);
        }
        if (imageFlags & VGK_IMAGE_GENERATE_MIPMAPS) {
            std::printf("Mip-maps is not support for non power-of-two textures (%d x %d)\n", w, h);
            imageFlags &= ~VGK_IMAGE_GENERATE_MIPMAPS;
        }
        std::fflush(stdout);
    }
    glGenTextures(1, &tex->tex);
    tex->width = w;
    tex->height = h;
    tex->type = type;
    tex->flags = imageFlags;
    bindTexture(gl, tex->tex);
    // Rows are tightly packed. With GL's default alignment of 4, an alpha image 5 pixels wide
    // would be read with 8 bytes a row instead of 5, which skews it. The default is put back after
    // the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (hasUnpackRows(gl)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, w);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    bool mip = (imageFlags & VGK_IMAGE_GENERATE_MIPMAPS) != 0;
    // Before GL 3.0 the mipmaps come from a texture parameter that acts when level 0 is uploaded,
    // so it has to be set before glTexImage2D. Other contexts build them after the upload with
    // glGenerateMipmap.
    if (gl->api == 0 && gl->version < 300 && mip) {
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    }
    if (type == VGK_TEXTURE_RGBA) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
    } else {
        GLint internal;
        GLenum format;
        alphaFormat(gl, &internal, &format);
        glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
    }
    setTextureParameters(imageFlags);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (hasUnpackRows(gl)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    if (mip && !(gl->api == 0 && gl->version < 300)) {
        glGenerateMipmap(GL_TEXTURE_2D);
    }
    bindTexture(gl, 0);
    return tex->id;
}

// Frees the slot whether or not the GL texture is deleted: with VGK_IMAGE_NODELETE the GL name
// belongs to someone else and survives. Returns 0 for an unknown id.
int renderDeleteTexture(void *uptr, int image)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    Texture *tex = findTexture(gl, image);
    if (tex == nullptr) {
        return 0;
    }
    if (tex->tex != 0 && (tex->flags & VGK_IMAGE_NODELETE) == 0) {
        // GL drops a deleted texture from its binding and may give the same name to a new one.
        // Without this reset, bindTexture could take that new texture for already bound and skip
        // the bind.
        if (gl->boundTexture == tex->tex) {
            gl->boundTexture = 0;
        }
        glDeleteTextures(1, &tex->tex);
    }
    std::memset(tex, 0, sizeof(*tex));
    return 1;
}

// data points to the whole image, not to the changed rectangle, and its rows are as wide as the
// texture. The rectangle must lie inside the texture, otherwise nothing is uploaded and 0 is
// returned. Mipmaps are not rebuilt here.
int renderUpdateTexture(void *uptr, int image, int x, int y, int w, int h, const unsigned char *data)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    Texture *tex = findTexture(gl, image);
    if (tex == nullptr || data == nullptr || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > tex->width ||
        y + h > tex->height) {
        return 0;
    }
    bindTexture(gl, tex->tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int bpp = tex->type == VGK_TEXTURE_RGBA ? 4 : 1;
    // With row length and skips, GL finds the rectangle inside the full image by itself. Without
    // them the pointer is moved to row y and full rows are sent: for y = 3 in an RGBA texture 64
    // wide it moves 3 * 64 * 4 = 768 bytes. Pixels left and right of the rectangle are then
    // overwritten from data too, so they must hold valid content.
    if (hasUnpackRows(gl)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, tex->width);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, x);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, y);
    } else {
        /* Whole rows from row y: GL ES 2 has no row length. */
        data += static_cast<size_t>(y) * tex->width * bpp;
        x = 0;
        w = tex->width;
    }
    if (tex->type == VGK_TEXTURE_RGBA) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, data);
    } else {
        GLint internal;
        GLenum format;
        alphaFormat(gl, &internal, &format);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, format, GL_UNSIGNED_BYTE, data);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (hasUnpackRows(gl)) {
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    }
    bindTexture(gl, 0);
    return 1;
}

int renderGetTextureSize(void *uptr, int image, int *w, int *h)
{
    // For an unknown image the function returns 0 and leaves *w and *h as they were, so callers
    // have to look at the result first.
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    Texture *tex = findTexture(gl, image);
    if (tex == nullptr) {
        return 0;
    }
    *w = tex->width;
    *h = tex->height;
    return 1;
}

/* ---- shaders ---- */

const char *glslHeader(const VgGLBackend *gl)
{
    // The header decides which half of both shader bodies is compiled: NANOVG_GL3 selects in/out
    // variables and texture(), its absence selects attribute/varying and texture2D(). Versions
    // between two steps take the lower one, so 330 gets the 150 core header.
    if (gl->api == 1) {
        return gl->version >= 300 ? "#version 300 es\n#define NANOVG_GL3 1\n" : "#version 100\n#define NANOVG_GL2 1\n";
    }
    if (gl->version >= 320) {
        return "#version 150 core\n#define NANOVG_GL3 1\n";
    }
    if (gl->version >= 310) {
        return "#version 140\n#define NANOVG_GL3 1\n";
    }
    if (gl->version >= 300) {
        return "#version 130\n#define NANOVG_GL3 1\n";
    }
    return "#define NANOVG_GL2 1\n";
}

/* Compiles one stage from the four sources; 0 with the log printed on failure. */
GLuint compileStage(const VgGLBackend *gl, GLenum stage, const char *body)
{
    // The header comes first because GLSL allows nothing but comments and blank space before
    // #version. EDGE_AA is fixed here at compile time from the flags, so antialiasing cannot be
    // switched on for an existing back-end.
    const char *sources[4] = {glslHeader(gl), "#define UNIFORMARRAY_SIZE 11\n",
                              (gl->flags & JOVGPUVG_ANTIALIAS) ? "#define EDGE_AA 1\n" : "", body};
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 4, sources, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        char log[513];
        GLsizei length = 0;
        glGetShaderInfoLog(shader, 512, &length, log);
        // Keeps the terminator inside the 513 bytes whatever length the driver reports.
        log[length < 0 ? 0 : (length > 512 ? 512 : length)] = '\0';
        std::printf("Shader %s/%s error:\n%s\n", "shader", stage == GL_VERTEX_SHADER ? "vert" : "frag", log);
        std::fflush(stdout);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// On failure the objects made so far stay in their fields and are released by renderDelete. A
// stage that did not compile leaves 0 there, which renderDelete skips.
bool createShader(VgGLBackend *gl)
{
    gl->vert = compileStage(gl, GL_VERTEX_SHADER, kVertexBody);
    if (gl->vert == 0) {
        return false;
    }
    gl->frag = compileStage(gl, GL_FRAGMENT_SHADER, kFragmentBody);
    if (gl->frag == 0) {
        return false;
    }
    gl->prog = glCreateProgram();
    glAttachShader(gl->prog, gl->vert);
    glAttachShader(gl->prog, gl->frag);
    // Attribute locations take effect at the next link, so they are bound before glLinkProgram.
    // renderFlush relies on 0 being the position and 1 the texture coordinate.
    glBindAttribLocation(gl->prog, 0, "vertex");
    glBindAttribLocation(gl->prog, 1, "tcoord");
    glLinkProgram(gl->prog);
    GLint status = 0;
    glGetProgramiv(gl->prog, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        char log[513];
        GLsizei length = 0;
        glGetProgramInfoLog(gl->prog, 512, &length, log);
        log[length < 0 ? 0 : (length > 512 ? 512 : length)] = '\0';
        std::printf("Program %s error:\n%s\n", "shader", log);
        std::fflush(stdout);
        return false;
    }
    return true;
}

// Needs the GL context to be current and runs once, before other callbacks use the program or
// fragSize. The uniform locations can be queried only after a successful link, so a shader failure
// returns 0 before anything else is created.
int renderCreate(void *uptr)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    if (!createShader(gl)) {
        return 0;
    }
    gl->locViewSize = glGetUniformLocation(gl->prog, "viewSize");
    gl->locTex = glGetUniformLocation(gl->prog, "tex");
    gl->locFrag = glGetUniformLocation(gl->prog, "frag");
    if (gl->useVAO) {
        glGenVertexArrays(1, &gl->vertArr);
    }
    glGenBuffers(1, &gl->vertBuf);
    gl->fragSize = kUniformStride;
    gl->dummyTex = renderCreateTexture(gl, VGK_TEXTURE_ALPHA, 1, 1, 0, nullptr);
    glFinish();
    return 1;
}

void renderViewport(void *uptr, float width, float height, float)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    // Stored and sent to the shader at flush. One size therefore applies to every call of a flush,
    // including those recorded before it was set.
    gl->view[0] = width;
    gl->view[1] = height;
}

void resetArrays(VgGLBackend *gl)
{
    gl->verts.clear();
    gl->paths.clear();
    gl->calls.clear();
    gl->uniforms.clear();
}

// Drops the recorded frame without touching GL; textures and their uploads are not part of the
// recording and stay.
void renderCancel(void *uptr) { resetArrays(static_cast<VgGLBackend *>(uptr)); }

/* ---- recording calls ---- */

GLenum convertBlendFactor(int factor)
{
    static const GLenum kFactors[] = {GL_ZERO,      GL_ONE,           GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                      GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                      GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
    // The kit's factors are single bits whose position is the index into the table: 1 << 6 = 64
    // gives GL_SRC_ALPHA. Zero or a combination of bits matches nothing and yields
    // GL_INVALID_ENUM.
    for (int bit = 0; bit < 11; bit++) {
        if (factor == (1 << bit)) {
            return kFactors[bit];
        }
    }
    return GL_INVALID_ENUM;
}

Blend blendCompositeOperation(VgkCompositeOpState op)
{
    Blend b = {convertBlendFactor(op.srcRGB), convertBlendFactor(op.dstRGB), convertBlendFactor(op.srcAlpha),
               convertBlendFactor(op.dstAlpha)};
    // One bad factor replaces all four by source-over for premultiplied colours, which fits what
    // the shader puts out. A mix of valid and default factors would be no meaningful operation.
    if (b.srcRGB == GL_INVALID_ENUM || b.dstRGB == GL_INVALID_ENUM || b.srcAlpha == GL_INVALID_ENUM ||
        b.dstAlpha == GL_INVALID_ENUM) {
        b = {GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA};
    }
    return b;
}

VgkColor premultiply(VgkColor c)
{
    c.r *= c.a;
    c.g *= c.a;
    c.b *= c.a;
    return c;
}

// Spreads a 2 x 3 transform over three vec4 columns: (t0, t1, 0), (t2, t3, 0) and (t4, t5, 1),
// each followed by a padding 0 that the shader leaves out with .xyz.
void xformToMat3x4(float *m3, const float *t)
{
    const float m[12] = {t[0], t[1], 0.0f, 0.0f, t[2], t[3], 0.0f, 0.0f, t[4], t[5], 1.0f, 0.0f};
    std::memcpy(m3, m, sizeof(m));
}

/* Converts a paint into a uniform block: colours, scissor, extent, stroke
 * factors and the shader and texture types. False for an image of another
 * back-end... never: an unknown image draws with the dummy texture. */
void convertPaint(VgGLBackend *gl, FragUniforms *frag, const VgkPaint *paint, const VgkScissor *scissor, float width,
                  float fringe, float strokeThr)
{
    std::memset(frag, 0, sizeof(*frag));
    frag->innerCol = premultiply(paint->innerColor);
    frag->outerCol = premultiply(paint->outerColor);
    // A negative extent means no scissor. The matrix stays zero from the memset, so the shader
    // computes |0| - 1 = -1 and then 0.5 + 1 = 1.5, clamped to 1: the mask is 1 at every position
    // without a separate branch.
    if (scissor->extent[0] < -0.5f || scissor->extent[1] < -0.5f) {
        frag->scissorExt[0] = frag->scissorExt[1] = 1.0f;
        frag->scissorScale[0] = frag->scissorScale[1] = 1.0f;
    } else {
        // The inverse takes a position into the scissor's own axes, where the box is centred on
        // the origin and extent is half its size.
        float inv[6];
        const float *t = scissor->xform;
        vgkTransformInverse(inv, t);
        xformToMat3x4(frag->scissorMat, inv);
        frag->scissorExt[0] = scissor->extent[0];
        frag->scissorExt[1] = scissor->extent[1];
        // Converts the distance to the edge into fringe widths so that the mask fades over one of
        // them. Unscaled and with a fringe of 1, a point on the edge gets 0.5, half a unit inside
        // gets 1 and half a unit outside gets 0.
        frag->scissorScale[0] = std::sqrt(t[0] * t[0] + t[2] * t[2]) / fringe;
        frag->scissorScale[1] = std::sqrt(t[1] * t[1] + t[3] * t[3]) / fringe;
    }
    frag->extent[0] = paint->extent[0];
    frag->extent[1] = paint->extent[1];
    // The slope of the edge ramp. A stroke of width 4 with fringe 1 gives 2.5: across the strip
    // the shader's value rises from 0 at the border to 2.5 in the middle and is cut at 1, so the
    // ramp is one fringe wide. Fills pass the fringe as width and get 1.
    frag->strokeMult = (width * 0.5f + fringe * 0.5f) / fringe;
    // With antialiasing on, the shader discards fragments whose coverage is below this. -1 turns
    // that off, since coverage does not go below 0.
    frag->strokeThr = strokeThr;
    float invxform[6];
    if (paint->image != 0) {
        // Only the flags and type are read here; the GL name is looked up again at flush. For an
        // unknown id the type is taken as alpha, matching the alpha texture that setUniforms then
        // binds.
        Texture *tex = findTexture(gl, paint->image);
        frag->type = kFillImage;
        int flags = tex != nullptr ? tex->flags : 0;
        int type = tex != nullptr ? tex->type : VGK_TEXTURE_ALPHA;
        // 0 uses the texel as it is, 1 multiplies its colour by its alpha in the shader, and 2
        // spreads the single channel over all four. Blending expects premultiplied colours, so
        // straight RGBA needs the 1.
        if (type == VGK_TEXTURE_RGBA) {
            frag->texType = (flags & VGK_IMAGE_PREMULTIPLIED) ? 0.0f : 1.0f;
        } else {
            frag->texType = 2.0f;
        }
        // Mirrors the image about its middle line instead of about y = 0, hence the shifts by half
        // the height on both sides of the -1 scale. In the paint's space y becomes height - y:
        // with a height of 100, 10 becomes 90.
        if (flags & VGK_IMAGE_FLIPY) {
            float m1[6], m2[6];
            vgkTransformIdentity(m1);
            m1[5] = frag->extent[1] * 0.5f;
            vgkTransformMultiply(m1, paint->xform);
            vgkTransformIdentity(m2);
            m2[3] = -1.0f;
            vgkTransformMultiply(m2, m1);
            vgkTransformIdentity(m1);
            m1[5] = -frag->extent[1] * 0.5f;
            vgkTransformMultiply(m1, m2);
            vgkTransformInverse(invxform, m1);
        } else {
            vgkTransformInverse(invxform, paint->xform);
        }
    } else {
        // The gradient is a blurred rounded box. The shader turns the distance to its edge into a
        // mix factor: half a feather inside gives innerCol, the edge itself gives an even mix,
        // half a feather outside gives outerCol. The shader divides by feather, so it must not be
        // 0.
        frag->type = kFillGradient;
        frag->radius = paint->radius;
        frag->feather = paint->feather;
        vgkTransformInverse(invxform, paint->xform);
    }
    xformToMat3x4(frag->paintMat, invxform);
}

/* Reserves n uniform blocks: the byte offset of the first, -1 when the
 * array cannot grow. */
int allocFragUniforms(VgGLBackend *gl, int n)
{
    // Counted in 64 bits so that a large n cannot wrap before reserve sees the size. The first
    // request reserves 128 blocks, 128 * 180 = 23040 bytes.
    long long bytes = static_cast<long long>(gl->uniforms.count) + static_cast<long long>(n) * gl->fragSize;
    if (!gl->uniforms.reserve(bytes < 128LL * kUniformStride ? 128LL * kUniformStride : bytes)) {
        return -1;
    }
    int offset = gl->uniforms.count;
    // The zeroing matters: renderFill sets just two fields of its stencil block and leaves the
    // others at this 0.
    std::memset(gl->uniforms.data + offset, 0, static_cast<size_t>(n) * gl->fragSize);
    gl->uniforms.count = static_cast<int>(bytes);
    return offset;
}

FragUniforms *fragAt(VgGLBackend *gl, int offset)
{
    // The pointer holds until the next allocFragUniforms, which may move the array. Reserve both
    // blocks of a call at once and fetch pointers afterwards, as renderFill and renderStroke do.
    return reinterpret_cast<FragUniforms *>(gl->uniforms.data + offset);
}

/* Appends n vertices: the offset of the first, -1 when the array cannot grow. */
int allocVerts(VgGLBackend *gl, long long n)
{
    long long want = gl->verts.count + n;
    if (!gl->verts.reserve(want < 4096 ? 4096 : want)) {
        return -1;
    }
    // The new vertices are not cleared, so the caller has to write the whole range it asked for;
    // renderFlush uploads the array up to count.
    int offset = gl->verts.count;
    gl->verts.count = static_cast<int>(want);
    return offset;
}

int allocPaths(VgGLBackend *gl, int n)
{
    long long want = static_cast<long long>(gl->paths.count) + n;
    if (!gl->paths.reserve(want < 128 ? 128 : want)) {
        return -1;
    }
    int offset = gl->paths.count;
    // Clearing gives a path without fill or stroke vertices the count 0, which copyPaths then
    // leaves alone.
    std::memset(gl->paths.data + offset, 0, sizeof(PathEntry) * n);
    gl->paths.count = static_cast<int>(want);
    return offset;
}

// The returned pointer stays valid while one call is recorded, because the other arrays grow
// separately and calls is touched again only by the next allocCall.
Call *allocCall(VgGLBackend *gl)
{
    if (!gl->calls.reserve(gl->calls.count + 1 < 128 ? 128 : gl->calls.count + 1)) {
        return nullptr;
    }
    Call *call = &gl->calls.data[gl->calls.count++];
    std::memset(call, 0, sizeof(*call));
    return call;
}

/* The state of the arrays before a call, to drop a call that cannot be recorded whole. */
struct Mark {
    int calls, paths, verts, uniforms;
};

Mark mark(const VgGLBackend *gl) { return {gl->calls.count, gl->paths.count, gl->verts.count, gl->uniforms.count}; }

// Recording only appends, so cutting the counts back removes exactly what the failed call added.
// The storage is kept. Nothing was sent to GL yet, so the earlier calls of the frame still draw.
void rollback(VgGLBackend *gl, const Mark &m)
{
    gl->calls.count = m.calls;
    gl->paths.count = m.paths;
    gl->verts.count = m.verts;
    gl->uniforms.count = m.uniforms;
}

/* Copies the paths' fill and stroke vertices; false when an array cannot grow. */
bool copyPaths(VgGLBackend *gl, Call *call, const VgkPath *paths, int npaths, bool withFill)
{
    // Counting first allows a single reservation, so the vertex array does not move while the
    // copies run. call->type must be set before this function, since it decides about the extra
    // vertices.
    long long total = 0;
    for (int i = 0; i < npaths; i++) {
        total += (withFill ? paths[i].nfill : 0) + paths[i].nstroke;
    }
    call->pathOffset = allocPaths(gl, npaths);
    if (call->pathOffset < 0) {
        return false;
    }
    call->pathCount = npaths;
    // A stencil fill needs 4 more vertices for its cover quad. Two paths with 6 and 8 fill and 14
    // and 18 stroke vertices take 46 + 4 = 50: path 0 lies at 0 and 6, path 1 at 20 and 28, and
    // the quad at 46, all counted from offset.
    int offset = allocVerts(gl, total + (call->type == CallType::Fill ? 4 : 0));
    if (offset < 0) {
        return false;
    }
    for (int i = 0; i < npaths; i++) {
        PathEntry *copy = &gl->paths.data[call->pathOffset + i];
        const VgkPath *path = &paths[i];
        if (withFill && path->nfill > 0) {
            copy->fillOffset = offset;
            copy->fillCount = path->nfill;
            std::memcpy(&gl->verts.data[offset], path->fill, sizeof(VgkVertex) * path->nfill);
            offset += path->nfill;
        }
        if (path->nstroke > 0) {
            copy->strokeOffset = offset;
            copy->strokeCount = path->nstroke;
            std::memcpy(&gl->verts.data[offset], path->stroke, sizeof(VgkVertex) * path->nstroke);
            offset += path->nstroke;
        }
    }
    // One past the last copied vertex, where renderFill writes the cover quad.
    call->triangleOffset = offset;
    return true;
}

void renderFill(void *uptr, VgkPaint *paint, VgkCompositeOpState op, VgkScissor *scissor, float fringe,
                const float *bounds, const VgkPath *paths, int npaths)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    Mark m = mark(gl);
    Call *call = allocCall(gl);
    if (call == nullptr) {
        return;
    }
    // Only a single convex path can skip the stencil: its triangle fan covers each pixel once.
    // Several paths may overlap or cut holes, even if each is convex, and need the winding count.
    call->type = npaths == 1 && paths[0].convex ? CallType::ConvexFill : CallType::Fill;
    call->image = paint->image;
    call->blend = blendCompositeOperation(op);
    if (!copyPaths(gl, call, paths, npaths, true)) {
        rollback(gl, m);
        return;
    }
    if (call->type == CallType::Fill) {
        /* The cover quad over the bounds. */
        VgkVertex *quad = &gl->verts.data[call->triangleOffset];
        call->triangleCount = 4;
        // The order gives front faces after the vertex shader's y flip, because drawFill draws
        // this quad with back-face culling on. The texture coordinate (0.5, 1) makes the
        // antialiasing mask exactly 1, so the cover has no soft edge.
        quad[0] = {bounds[2], bounds[3], 0.5f, 1.0f};
        quad[1] = {bounds[2], bounds[1], 0.5f, 1.0f};
        quad[2] = {bounds[0], bounds[3], 0.5f, 1.0f};
        quad[3] = {bounds[0], bounds[1], 0.5f, 1.0f};
        call->uniformOffset = allocFragUniforms(gl, 2);
        if (call->uniformOffset < 0) {
            rollback(gl, m);
            return;
        }
        // The first block serves the stencil pass, where colour writes are off, so a plain shader
        // without discard is enough. The second carries the real paint for the fringe and the
        // cover.
        FragUniforms *frag = fragAt(gl, call->uniformOffset);
        frag->strokeThr = -1.0f;
        frag->type = kSimple;
        convertPaint(gl, fragAt(gl, call->uniformOffset + gl->fragSize), paint, scissor, fringe, fringe, -1.0f);
    } else {
        call->uniformOffset = allocFragUniforms(gl, 1);
        if (call->uniformOffset < 0) {
            rollback(gl, m);
            return;
        }
        convertPaint(gl, fragAt(gl, call->uniformOffset), paint, scissor, fringe, fringe, -1.0f);
    }
}

void renderStroke(void *uptr, VgkPaint *paint, VgkCompositeOpState op, VgkScissor *scissor, float fringe,
                  float strokeWidth, const VgkPath *paths, int npaths)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    Mark m = mark(gl);
    Call *call = allocCall(gl);
    if (call == nullptr) {
        return;
    }
    call->type = CallType::Stroke;
    call->image = paint->image;
    call->blend = blendCompositeOperation(op);
    if (!copyPaths(gl, call, paths, npaths, false)) {
        rollback(gl, m);
        return;
    }
    // Stencil strokes take two blocks with the same paint. The first accepts every coverage; the
    // second raises the threshold to 1 - 0.5/255, about 0.998, so that only fully covered
    // fragments pass.
    bool stencil = (gl->flags & JOVGPUVG_STENCIL_STROKES) != 0;
    call->uniformOffset = allocFragUniforms(gl, stencil ? 2 : 1);
    if (call->uniformOffset < 0) {
        rollback(gl, m);
        return;
    }
    convertPaint(gl, fragAt(gl, call->uniformOffset), paint, scissor, strokeWidth, fringe, -1.0f);
    if (stencil) {
        convertPaint(gl, fragAt(gl, call->uniformOffset + gl->fragSize), paint, scissor, strokeWidth, fringe,
                     1.0f - 0.5f / 255.0f);
    }
}

void renderTriangles(void *uptr, VgkPaint *paint, VgkCompositeOpState op, VgkScissor *scissor,
                     const VgkVertex *verts, int nverts, float fringe)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    Mark m = mark(gl);
    Call *call = allocCall(gl);
    // Covers both failures with one rollback: if no call was added the counts still equal the
    // mark, and an empty list drops the call just recorded.
    if (call == nullptr || nverts <= 0) {
        rollback(gl, m);
        return;
    }
    call->type = CallType::Triangles;
    call->image = paint->image;
    call->blend = blendCompositeOperation(op);
    call->triangleOffset = allocVerts(gl, nverts);
    call->uniformOffset = call->triangleOffset < 0 ? -1 : allocFragUniforms(gl, 1);
    if (call->uniformOffset < 0) {
        rollback(gl, m);
        return;
    }
    call->triangleCount = nverts;
    std::memcpy(&gl->verts.data[call->triangleOffset], verts, sizeof(VgkVertex) * nverts);
    FragUniforms *frag = fragAt(gl, call->uniformOffset);
    convertPaint(gl, frag, paint, scissor, 1.0f, fringe, -1.0f);
    // Has to follow convertPaint, which sets the type for fills. kImage samples at the vertices'
    // own texture coordinates instead of passing the position through the paint matrix.
    frag->type = kImage;
}

/* ---- flush ---- */

void setUniforms(VgGLBackend *gl, int uniformOffset, int image)
{
    float block[kUniformVectors * 4];
    std::memcpy(block, gl->uniforms.data + uniformOffset, sizeof(block));
    glUniform4fv(gl->locFrag, kUniformVectors, block);
    // The lookup happens at draw time, so an image deleted after it was recorded falls back to the
    // dummy texture instead of using a dead GL name.
    Texture *tex = image != 0 ? findTexture(gl, image) : nullptr;
    if (tex == nullptr) {
        tex = findTexture(gl, gl->dummyTex);
    }
    bindTexture(gl, tex != nullptr ? tex->tex : 0);
}

// Draws in three steps: count the winding in the stencil, blend the fringe outside the shape, then
// cover the inside and clear the count. It expects a zero stencil at the start, and the final quad
// leaves it zero within the bounds, so the bounds must enclose the paths.
void drawFill(VgGLBackend *gl, const Call *call)
{
    const PathEntry *paths = &gl->paths.data[call->pathOffset];
    glEnable(GL_STENCIL_TEST);
    stencilMask(gl, 0xff);
    stencilFunc(gl, GL_ALWAYS, 0, 0xff);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    setUniforms(gl, call->uniformOffset, 0);
    // Front faces add 1 and back faces subtract 1, so a pixel ends with its winding number and a
    // path of opposite direction cuts a hole. Wrapping is essential: a back face before a front
    // face goes 0, 255, 0, while clamping would give 0, 0, 1 and fill the pixel wrongly. Culling
    // is off meanwhile because both directions count.
    glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_INCR_WRAP);
    glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_DECR_WRAP);
    glDisable(GL_CULL_FACE);
    for (int i = 0; i < call->pathCount; i++) {
        glDrawArrays(GL_TRIANGLE_FAN, paths[i].fillOffset, paths[i].fillCount);
    }
    glEnable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    setUniforms(gl, call->uniformOffset + gl->fragSize, call->image);
    if (gl->flags & JOVGPUVG_ANTIALIAS) {
        // The fringe is drawn where the count is 0, outside the inside area. Without this test its
        // inner part would be blended a second time under the cover.
        stencilFunc(gl, GL_EQUAL, 0x00, 0xff);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        for (int i = 0; i < call->pathCount; i++) {
            glDrawArrays(GL_TRIANGLE_STRIP, paths[i].strokeOffset, paths[i].strokeCount);
        }
    }
    // Paints where the winding is not 0. The stencil operation is zero for failing pixels as well,
    // so the whole quad is reset for the next call.
    stencilFunc(gl, GL_NOTEQUAL, 0x0, 0xff);
    glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
    glDrawArrays(GL_TRIANGLE_STRIP, call->triangleOffset, call->triangleCount);
    glDisable(GL_STENCIL_TEST);
}

// No stencil is needed here: the fan fills the inside directly and the strip adds the soft edge
// around it.
void drawConvexFill(VgGLBackend *gl, const Call *call)
{
    const PathEntry *paths = &gl->paths.data[call->pathOffset];
    setUniforms(gl, call->uniformOffset, call->image);
    for (int i = 0; i < call->pathCount; i++) {
        glDrawArrays(GL_TRIANGLE_FAN, paths[i].fillOffset, paths[i].fillCount);
        if (paths[i].strokeCount > 0) {
            glDrawArrays(GL_TRIANGLE_STRIP, paths[i].strokeOffset, paths[i].strokeCount);
        }
    }
}

void drawStrokes(const VgGLBackend *gl, const Call *call)
{
    const PathEntry *paths = &gl->paths.data[call->pathOffset];
    for (int i = 0; i < call->pathCount; i++) {
        glDrawArrays(GL_TRIANGLE_STRIP, paths[i].strokeOffset, paths[i].strokeCount);
    }
}

void drawStroke(VgGLBackend *gl, const Call *call)
{
    // The direct way blends each strip as it comes, so a translucent stroke that crosses itself is
    // darker at the crossing. The stencil way costs three passes and avoids that.
    if ((gl->flags & JOVGPUVG_STENCIL_STROKES) == 0) {
        setUniforms(gl, call->uniformOffset, call->image);
        drawStrokes(gl, call);
        return;
    }
    /* The solid middle marks the stencil, the fringe goes where nothing
     * was drawn, then the stencil is cleared: overlaps draw once. */
    glEnable(GL_STENCIL_TEST);
    stencilMask(gl, 0xff);
    // The first fragment on a pixel raises its stencil to 1, and later ones at the same place fail
    // the test. The second uniform block is used first because its threshold discards the soft
    // edge, which would otherwise mark pixels as finished.
    stencilFunc(gl, GL_EQUAL, 0x0, 0xff);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    setUniforms(gl, call->uniformOffset + gl->fragSize, call->image);
    drawStrokes(gl, call);
    setUniforms(gl, call->uniformOffset, call->image);
    stencilFunc(gl, GL_EQUAL, 0x00, 0xff);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    drawStrokes(gl, call);
    // The clearing pass repeats the same strips without colour. It keeps the first uniform block,
    // whose threshold of -1 discards nothing, so every pixel marked above is reached and the next
    // call finds a zero stencil.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    stencilFunc(gl, GL_ALWAYS, 0x0, 0xff);
    glStencilOp(GL_ZERO, GL_ZERO, GL_ZERO);
    drawStrokes(gl, call);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_STENCIL_TEST);
}

void drawTriangles(VgGLBackend *gl, const Call *call)
{
    setUniforms(gl, call->uniformOffset, call->image);
    glDrawArrays(GL_TRIANGLES, call->triangleOffset, call->triangleCount);
}

/* The fixed GL state every flush starts from, and the cache to match it. */
void setupFlushState(VgGLBackend *gl)
{
    // These calls go straight to GL, not through the cached wrappers, because other code may have
    // changed the state since the last flush and the cache would then hold back needed calls.
    glUseProgram(gl->prog);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glEnable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xffffffff);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilFunc(GL_ALWAYS, 0, 0xffffffff);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl->boundTexture = 0;
    gl->stencilMask = 0xffffffff;
    gl->stencilFunc = GL_ALWAYS;
    gl->stencilFuncRef = 0;
    gl->stencilFuncMask = 0xffffffff;
    // No real blend matches this value, so the first recorded call always sets its factors.
    gl->blend.srcRGB = gl->blend.dstRGB = gl->blend.srcAlpha = gl->blend.dstAlpha = GL_INVALID_ENUM;
}

// Uploads once and replays the calls in the order they were recorded, which blending depends on.
// Without calls GL is not touched, but the arrays are still reset.
void renderFlush(void *uptr)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    if (gl->calls.count > 0) {
        setupFlushState(gl);
        // Bound before the attribute setup, since the vertex array object is what records it.
        if (gl->useVAO) {
            glBindVertexArray(gl->vertArr);
        }
        glBindBuffer(GL_ARRAY_BUFFER, gl->vertBuf);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(gl->verts.count) * sizeof(VgkVertex), gl->verts.data,
                     GL_STREAM_DRAW);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        // The last argument is a byte offset into the buffer bound above, so that bind must come
        // first. Positions start at 0 and texture coordinates after two floats, at byte 8.
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(VgkVertex), reinterpret_cast<const void *>(0));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(VgkVertex),
                              reinterpret_cast<const void *>(2 * sizeof(float)));
        // Texture unit 0, the one setupFlushState made active and bindTexture works on.
        glUniform1i(gl->locTex, 0);
        glUniform2fv(gl->locViewSize, 1, gl->view);
        for (int i = 0; i < gl->calls.count; i++) {
            const Call *call = &gl->calls.data[i];
            blendFuncSeparate(gl, call->blend);
            switch (call->type) {
            case CallType::Fill: drawFill(gl, call); break;
            case CallType::ConvexFill: drawConvexFill(gl, call); break;
            case CallType::Stroke: drawStroke(gl, call); break;
            case CallType::Triangles: drawTriangles(gl, call); break;
            default: break;
            }
        }
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        if (gl->useVAO) {
            glBindVertexArray(0);
        }
        glDisable(GL_CULL_FACE);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glUseProgram(0);
        bindTexture(gl, 0);
    }
    resetArrays(gl);
}

// Also cleans up after a creation that stopped halfway: the record starts zeroed, so handles that
// were never made are 0 and skipped. The GL context must be current.
void renderDelete(void *uptr)
{
    VgGLBackend *gl = static_cast<VgGLBackend *>(uptr);
    if (gl == nullptr) {
        return;
    }
    if (gl->prog != 0) {
        glDeleteProgram(gl->prog);
    }
    if (gl->vert != 0) {
        glDeleteShader(gl->vert);
    }
    if (gl->frag != 0) {
        glDeleteShader(gl->frag);
    }
    if (gl->vertBuf != 0) {
        glDeleteBuffers(1, &gl->vertBuf);
    }
    if (gl->vertArr != 0) {
        glDeleteVertexArrays(1, &gl->vertArr);
    }
    for (int i = 0; i < gl->textures.count; i++) {
        Texture *tex = &gl->textures.data[i];
        // Textures flagged VGK_IMAGE_NODELETE belong to whoever supplied the handle and are left
        // alive.
        if (tex->id != 0 && tex->tex != 0 && (tex->flags & VGK_IMAGE_NODELETE) == 0) {
            glDeleteTextures(1, &tex->tex);
        }
    }
    delete gl;
}

} // namespace

VgkContext *JovGPUVG_createGLBackend(int flags)
{
    // Picks the API and version first, then fills the callback table and passes it to the kit. The
    // shaders are built later through renderCreate. Early returns happen while the guard still
    // holds the record.
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    // The parentheses after VgGLBackend zero the record, which renderDelete and the first texture
    // allocation count on; nothrow turns a lack of memory into a null result.
    scene::NewRef<VgGLBackend> guard(new (std::nothrow) VgGLBackend());
    if (!guard) {
        return nullptr;
    }
    VgGLBackend *gl = guard.get();
    /* The GPU layer reports major*100 + minor*10 + patch: the patch is dropped. */
    version -= version % 10;
    // For GL ES, 320 and 310 are both treated as 300, since the code tells only ES 2 and ES 3
    // apart. Desktop versions keep their value because glslHeader distinguishes them. Vertex array
    // objects are used from 3.0 on in both cases.
    if (api == 2 && version > 0) {
        gl->api = 1;
        gl->version = version >= 300 ? 300 : version;
        gl->useVAO = gl->version >= 300;
    } else if (api == 1 && version > 0) {
        gl->api = 0;
        gl->version = version;
        gl->useVAO = version >= 300;
    } else {
        if (api != 1 && api != 2) {
            JovLog_print(JOVLOG_WARNING, "", "invalid GL context");
        }
        return nullptr;
    }
    gl->flags = flags;
    VgkParams params;
    std::memset(&params, 0, sizeof(params));
    params.renderCreate = renderCreate;
    params.renderCreateTexture = renderCreateTexture;
    params.renderDeleteTexture = renderDeleteTexture;
    params.renderUpdateTexture = renderUpdateTexture;
    params.renderGetTextureSize = renderGetTextureSize;
    params.renderViewport = renderViewport;
    params.renderCancel = renderCancel;
    params.renderFlush = renderFlush;
    params.renderFill = renderFill;
    params.renderStroke = renderStroke;
    params.renderTriangles = renderTriangles;
    params.renderDelete = renderDelete;
    params.userPtr = gl;
    // Tells the kit whether to produce fringe geometry. It comes from the same flag that compiles
    // EDGE_AA into the shader, so the vertices and the coverage mask agree.
    params.edgeAntiAlias = (flags & JOVGPUVG_ANTIALIAS) ? 1 : 0;
    /* The context owns the back-end from here: its deletion, also that of
     * a creation whose renderCreate failed, deletes it through renderDelete. */
    guard.take();
    return vgkCreateInternal(&params);
}

int JovGPUVG_createImageFromHandleGL(VgkContext *ctx, unsigned int texture, int w, int h, int imageFlags)
{
    if (ctx == nullptr) {
        return 0;
    }
    // The cast holds only for a context made by JovGPUVG_createGLBackend, whose userPtr is this
    // record.
    VgGLBackend *gl = static_cast<VgGLBackend *>(vgkInternalParams(ctx)->userPtr);
    Texture *tex = allocTexture(gl);
    if (tex == nullptr) {
        return 0;
    }
    // Registers an existing GL texture without binding it or changing its filters. Its colours are
    // taken as straight alpha unless the flags say premultiplied. Without VGK_IMAGE_NODELETE the
    // back-end takes ownership and deletes the GL texture along with the image.
    tex->type = VGK_TEXTURE_RGBA;
    tex->tex = texture;
    tex->flags = imageFlags;
    tex->width = w;
    tex->height = h;
    return tex->id;
}

unsigned int JovGPUVG_imageHandleGL(VgkContext *ctx, int image)
{
    if (ctx == nullptr) {
        return 0;
    }
    VgGLBackend *gl = static_cast<VgGLBackend *>(vgkInternalParams(ctx)->userPtr);
    Texture *tex = findTexture(gl, image);
    // The handle stays owned as before, so it is valid only until the image is deleted. An unknown
    // image gives 0, GL's name for no texture.
    return tex != nullptr ? tex->tex : 0;
}
