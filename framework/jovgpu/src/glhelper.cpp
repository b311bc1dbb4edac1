/*
 * glhelper.cpp -- GL helpers on the calling thread's current context:
 * extension search, GL error draining and reporting, shader and program info
 * logs, the engine's shader prelude with shader loading and compiling, and
 * texture storage. Context creation and the dispatch tables live elsewhere.
 */
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "jovgpu/context.h"
#include "gpuguard.h"

#include <jovsal/log.h>
#include <jovsal/mem.h>

#include <cstdio>
#include <cstring>

namespace {

const char kHelperTag[] = "jovgpu::glhelper";

bool isSeparator(char c)
{
    return c == ' ' || c == '\t';
}

// Feeds the log text in shaderFailed. An unknown stage yields "?" rather than null, so the result
// can go straight to a %s.
const char *stageName(unsigned int stage)
{
    switch (stage) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_GEOMETRY_SHADER: return "geometry";
    case GL_TESS_CONTROL_SHADER: return "tess control";
    case GL_TESS_EVALUATION_SHADER: return "tess evaluation";
    case GL_COMPUTE_SHADER: return "compute";
    default: return "?";
    }
}

} // namespace

/* ---- extensions ---- */

const char *JovGPU_findExtension(const char *list, const char *name)
{
    // An empty name has to be refused here: std::strstr matches it at every position, and stepping
    // on from the end of the list would read past the terminator.
    if (list == nullptr || name == nullptr || list[0] == '\0' || name[0] == '\0') {
        return nullptr;
    }
    size_t length = std::strlen(name);
    // A name containing a separator could otherwise match across two neighbouring entries and be
    // reported as one extension.
    for (size_t i = 0; i < length; ++i) {
        if (isSeparator(name[i])) {
            return nullptr;
        }
    }
    // A hit counts only as a whole word. Looking for GL_EXT_foo in "GL_EXT_foobar GL_EXT_foo", the
    // hit at offset 0 fails because p[10] is 'b'; the search resumes one character on and accepts
    // the hit at offset 14. Since name is not empty, p + 1 is at most the terminator.
    for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += 1) {
        bool startsWord = p == list || isSeparator(p[-1]);
        bool endsWord = p[length] == '\0' || isSeparator(p[length]);
        if (startsWord && endsWord) {
            return p;
        }
    }
    return nullptr;
}

// A null list gives 0, so the result of glGetString can be passed in unchecked, as
// JovGPU_hasExtensionGL does.
int JovGPU_hasExtension(const char *list, const char *name)
{
    return JovGPU_findExtension(list, name) != nullptr;
}

// Asks the current context in the form its version supports: one separated string below 3.0, one
// name per index from 3.0 on. Returns 1 when the name is found and 0 otherwise.
int JovGPU_hasExtensionGL(const char *name)
{
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    // Core profiles reject GL_EXTENSIONS in glGetString, hence the indexed query from 300 on. When
    // no API is recognised the string path is taken, and a null string ends as 0.
    if (api == 0 || version < 300) {
        return JovGPU_hasExtension(reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS)), name);
    }
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    if (glGetError() != GL_NO_ERROR) {
        return 0;
    }
    for (GLint i = 0; i < count; ++i) {
        const char *extension = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, i));
        // Each index yields one complete name, so a plain comparison is enough and no word
        // boundaries need checking.
        if (extension != nullptr && std::strcmp(extension, name) == 0) {
            return 1;
        }
    }
    return 0;
}

/* ---- errors and logs ---- */

int JovGPU_clearGLError(void)
{
    // GL can hold several error flags at once, and each glGetError call returns and resets just
    // one, so draining them takes a loop.
    int dropped = 0;
    while (glGetError() != GL_NO_ERROR) {
        ++dropped;
    }
    return dropped;
}

// Reads the pending errors, logs each one and returns how many it read. The caller's text, if
// given, is printed before each error's own line, so two pending errors print it twice.
int JovGPU_checkGLError(const char *format, ...)
{
    int seen = 0;
    for (GLenum error; (error = glGetError()) != GL_NO_ERROR;) {
        ++seen;
        if (format != nullptr && format[0] != '\0') {
            // The argument list is used up by one print, so it is started afresh for each error.
            va_list args;
            va_start(args, format);
            JovLog_vprint(JOVLOG_WARNING, kHelperTag, format, args);
            va_end(args);
        }
        const char *name = nullptr;
        switch (error) {
        case GL_INVALID_ENUM: name = "INVALID_ENUM"; break;
        case GL_INVALID_VALUE: name = "INVALID_VALUE"; break;
        case GL_INVALID_OPERATION: name = "INVALID_OPERATION"; break;
        case GL_OUT_OF_MEMORY: name = "OUT_OF_MEMORY"; break;
        case GL_INVALID_FRAMEBUFFER_OPERATION: name = "INVALID_FRAMEBUFFER_OPERATION"; break;
        default: break;
        }
        if (name != nullptr) {
            JovLog_print(JOVLOG_WARNING, kHelperTag, "[FAIL] OpenGL: 0x%x %s", error, name);
        } else {
            JovLog_print(JOVLOG_WARNING, kHelperTag, "[FAIL] OpenGL: 0x%x", error);
        }
        /* Without a context this error repeats for ever. */
        if (error == GL_INVALID_OPERATION) {
            break;
        }
    }
    return seen;
}

namespace {

using GetIv = void (*)(GLuint, GLenum, GLint *);
using GetLog = void (*)(GLuint, GLsizei, GLsizei *, GLchar *);

// Shared by the shader and program variants; the flag picks the matching GL calls. The label is
// used as the format string and must hold exactly one %s. Returns 0 once the log has been fetched,
// and -1 when it is empty or a query or the allocation fails.
int infoLog(GLuint object, bool shader, const char *label)
{
    // Older errors have to go first, or the checks below would blame them on these queries.
    JovGPU_clearGLError();
    GLint length = 0;
    if (shader) {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    if (glGetError() != GL_NO_ERROR) {
        JovLog_print(JOVLOG_WARNING, kHelperTag, "can't retrieve info length");
        return -1;
    }
    // The length includes the terminator, so 1 means an empty log and 0 means none at all.
    if (length <= 1) {
        return -1;
    }
    // The zeroed block is one byte longer than the limit given to GL, so a terminator remains even
    // if that limit is used in full.
    jovgpu::MemBlock<char> buffer(jovgpu::allocZeroed<char>(static_cast<size_t>(length) + 1));
    if (buffer.get() == nullptr) {
        return -1;
    }
    GLsizei written = 0;
    if (shader) {
        glGetShaderInfoLog(object, length, &written, buffer.get());
    } else {
        glGetProgramInfoLog(object, length, &written, buffer.get());
    }
    if (glGetError() != GL_NO_ERROR) {
        JovLog_print(JOVLOG_ERROR, kHelperTag, "can't retrieve info log");
        return -1;
    }
    // The written count excludes the terminator, so a complete log has its zero byte exactly at
    // that index. Otherwise nothing is printed, though the result is still 0.
    if (written >= 0 && written < length && buffer.get()[written] == '\0') {
        JovLog_print(JOVLOG_INFO, kHelperTag, label, buffer.get());
    }
    return 0;
}

} // namespace

int JovGPU_getShaderInfoLog(unsigned int shader)
{
    return infoLog(shader, true, "shader info: %s");
}

int JovGPU_getProgramInfoLog(unsigned int program)
{
    return infoLog(program, false, "program info: %s");
}

// Logs the pieces in the form glShaderSource takes them: a null lengths array or a negative entry
// means the piece is null-terminated. Null pieces are skipped. Returns the number of characters
// passed to the log.
int JovGPU_dumpSource(int count, const char *const *strings, const int *lengths)
{
    if (strings == nullptr || count <= 0) {
        return 0;
    }
    int total = 0;
    for (int i = 0; i < count; ++i) {
        if (strings[i] == nullptr) {
            continue;
        }
        size_t length = lengths != nullptr && lengths[i] >= 0 ? static_cast<size_t>(lengths[i])
                                                              : std::strlen(strings[i]);
        JovLog_write(JOVLOG_INFO, "glsl::src", strings[i], length);
        total += static_cast<int>(length);
    }
    return total;
}

/* ---- shaders ---- */

namespace {

// ES compilers define GL_ES themselves, and the guard avoids defining it twice.
const char kGlesGuard[] = "#ifndef GL_ES\n# define GL_ES 1\n#endif\n";
// ES fragment shaders have no default precision for float, so one must be declared. Where GL_ES is
// undefined the whole piece vanishes.
const char kPrecision[] = "#ifdef GL_ES\n# ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n"
                          "# else\nprecision mediump float;\n# endif\n#endif\n";
const char kFragmentDefine[] = "#define JOVGPU_SHADER_FRAGMENT 1\n";
const char kVertexDefine[] = "#define JOVGPU_SHADER_VERTEX 1\n";
// Lets one source serve old and new GLSL. At 130 or above, DECL_VARYING becomes out in a vertex
// shader and in elsewhere, and the fragment colour is a declared output; below that the attribute,
// varying and gl_FragColor forms are used. It tests the version and stage defines, so both must
// come earlier in the assembled source.
const char kDeclarations[] =
    "#if (JOVGPU_GLSL_VERSION >= 130)\n# define DECL_IN in\n# if defined(JOVGPU_SHADER_VERTEX)\n"
    "#   define DECL_VARYING out\n# else\n#   define DECL_VARYING in\n# endif\n#else\n"
    "# define DECL_IN attribute\n# define DECL_VARYING varying\n#endif\n\n"
    "#if defined(JOVGPU_SHADER_FRAGMENT)\n# if (JOVGPU_GLSL_VERSION >= 130)\n"
    "#   define FRAGMENTOUTPUT outFragmentColor\nout vec4 FRAGMENTOUTPUT;\n# else\n"
    "#   define FRAGMENTOUTPUT gl_FragColor\n# endif\n#endif\n";
const char kEnd[] = "/* END */\n";

// Common exit for the failures in JovGPU_loadShader: logs the reason, dumps the assembled source
// and drains GL errors so that they don't surface in a later check. The message needs one %s for
// the stage name.
int shaderFailed(const char *message, unsigned int stage, int count, const char **strings,
                 const int *lengths)
{
    JovLog_print(JOVLOG_ERROR, kHelperTag, message, stageName(stage));
    JovGPU_dumpSource(count, strings, lengths);
    JovGPU_clearGLError();
    return -1;
}

} // namespace

// Assembles the prelude, headers and sources into one list of strings, then loads and compiles it
// into the given shader object. Returns 0 on success and -1 on failure. The object is never
// deleted here, so the caller can still read its info log.
int JovGPU_loadShader(unsigned int shader, unsigned int stage, int headerCount,
                      const char *const *headers, const int *headerLengths, int sourceCount,
                      const char *const *sources, const int *sourceLengths)
{
    if (shader == 0 || sourceCount <= 0 || sources == nullptr) {
        return -1;
    }
    if (headerCount < 0 || headers == nullptr) {
        headerCount = 0;
    }
    // The error checks after the load and compile calls are only meaningful if nothing older is
    // pending.
    JovGPU_clearGLError();
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    int glsl = JovGPU_getGlslVersion();

    // At most seven pieces are added besides headers and sources: version line, ES guard, version
    // define, precision, stage define, declarations and end mark. The 16 spare slots cover them; a
    // new piece must stay within that.
    size_t capacity = static_cast<size_t>(headerCount) + static_cast<size_t>(sourceCount) + 16;
    jovgpu::MemBlock<const char *> strings(jovgpu::allocZeroed<const char *>(capacity));
    jovgpu::MemBlock<int> lengths(jovgpu::allocZeroed<int>(capacity));
    if (strings.get() == nullptr || lengths.get() == nullptr) {
        return -1;
    }
    // The string list stores pointers only, so both buffers must live until glShaderSource has
    // been called.
    char versionLine[64];
    char versionDefine[64];
    int n = 0;
    // A length of -1 tells GL that the piece is null-terminated.
    auto add = [&](const char *text, int length) {
        strings.get()[n] = text;
        lengths.get()[n] = length;
        ++n;
    };
    // The #version directive must precede everything but comments and white space, so it is added
    // first. Desktop 150 gives "#version 150 core", as profiles exist only from 150 on; ES 300
    // gives "#version 300 es"; 100 takes no suffix. With no known GLSL version the line is left
    // out.
    if (glsl >= 100) {
        if (api == 1 && glsl >= 150) {
            std::snprintf(versionLine, sizeof versionLine, "#version %d%s\n", glsl, " core");
        } else if (glsl == 100) {
            std::snprintf(versionLine, sizeof versionLine, "#version %d\n", 100);
        } else {
            std::snprintf(versionLine, sizeof versionLine, "#version %d%s\n", glsl, api == 2 ? " es" : "");
        }
        add(versionLine, -1);
    }
    if (api == 2) {
        add(kGlesGuard, -1);
    }
    if (glsl >= 100) {
        std::snprintf(versionDefine, sizeof versionDefine, "#define JOVGPU_GLSL_VERSION %d\n", glsl);
        add(versionDefine, -1);
    }
    // Headers go in before the precision statement because #extension directives must precede any
    // non-preprocessor code.
    for (int i = 0; i < headerCount; ++i) {
        add(headers[i], headerLengths != nullptr ? headerLengths[i] : -1);
    }
    add(kPrecision, -1);
    if (stage == GL_FRAGMENT_SHADER) {
        add(kFragmentDefine, -1);
    } else if (stage == GL_VERTEX_SHADER) {
        add(kVertexDefine, -1);
    }
    add(kDeclarations, -1);
    for (int i = 0; i < sourceCount; ++i) {
        add(sources[i], sourceLengths != nullptr ? sourceLengths[i] : -1);
    }
    add(kEnd, -1);

    // GL copies the strings during this call, so the local arrays are not needed by the shader
    // afterwards.
    glShaderSource(shader, n, strings.get(), lengths.get());
    if (glGetError() != GL_NO_ERROR) {
        return shaderFailed("load failed for %s shader", stage, n, strings.get(), lengths.get());
    }
    glCompileShader(shader);
    if (glGetError() != GL_NO_ERROR) {
        return shaderFailed("compilation failed for %s shader", stage, n, strings.get(), lengths.get());
    }
    // Source that doesn't compile raises no GL error; it shows only in the compile status, so both
    // are checked.
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (glGetError() != GL_NO_ERROR) {
        return shaderFailed("retrieve compile status failed for %s shader", stage, n, strings.get(),
                            lengths.get());
    }
    if (status != 1) {
        return shaderFailed("compile status failed for %s shader", stage, n, strings.get(), lengths.get());
    }
    return 0;
}

// Creates and compiles a vertex or fragment shader without extra headers. Returns a name the
// caller must delete, or 0 on failure.
unsigned int JovGPU_compileShader(unsigned int stage, int count, const char *const *sources,
                                  const int *lengths)
{
    if (stage != GL_FRAGMENT_SHADER && stage != GL_VERTEX_SHADER) {
        return 0;
    }
    GLuint shader = glCreateShader(stage);
    if (shader == 0) {
        return 0;
    }
    if (JovGPU_loadShader(shader, stage, 0, nullptr, nullptr, count, sources, lengths) != 0) {
        // The log belongs to the shader object, so it has to be read before the delete.
        JovGPU_getShaderInfoLog(shader);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

/* ---- textures ---- */

int JovGPU_computeTextureSize(int width, int height, int *paddedWidth, int *paddedHeight)
{
    // If either side is zero or negative, both padded sizes come out as 0, and the result is 1
    // only when the other side is positive.
    int w = 0, h = 0, rounded;
    if (width <= 0 || height <= 0) {
        rounded = width > 0 || height > 0;
    } else {
        // Rounds up to a multiple of 4: 13 becomes 16 & ~3 = 16, and 8 becomes 11 & ~3 = 8. A 13x8
        // request thus gives 16x8 and returns 1, meaning that the size changed.
        w = (width + 3) & ~3;
        h = (height + 3) & ~3;
        rounded = w != width || h != height;
    }
    if (paddedWidth != nullptr) {
        *paddedWidth = w;
    }
    if (paddedHeight != nullptr) {
        *paddedHeight = h;
    }
    return rounded;
}

// Allocates level 0 of the texture at the padded size, without pixel data, and leaves it bound to
// GL_TEXTURE_2D. Bad sizes, an unrecognised API and unknown types return -1 before any GL state is
// changed.
int JovGPU_configureTexture(unsigned int texture, int width, int height, int type)
{
    if (width <= 0 || height <= 0) {
        return -1;
    }
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    if (api != 1 && api != 2) {
        return -1;
    }
    GLint internal;
    GLenum format;
    GLenum pixelType = GL_UNSIGNED_BYTE;
    switch (type) {
    case 1: internal = GL_RGBA; format = GL_RGBA; break;
    case 2: internal = GL_RGB; format = GL_RGB; break;
    case 3:
        internal = GL_RGB;
        format = GL_RGB;
        // ES takes packed 16-bit pixels for this type, while desktop GL takes one byte per
        // channel.
        pixelType = api == 2 ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE;
        break;
    case 4: internal = GL_ALPHA; format = GL_ALPHA; break;
    case 5:
        if (version <= 200) {
            internal = GL_LUMINANCE;
        } else if (api == 2 && version <= 300) {
            internal = GL_R8;
        } else {
            internal = GL_RED;
        }
        // Both red internal formats take GL_RED pixels; only luminance needs its own pixel format.
        format = internal == GL_LUMINANCE ? GL_LUMINANCE : GL_RED;
        break;
    case 6:
        /* The pixel format matches the internal format, as GL requires. */
        internal = GL_LUMINANCE_ALPHA;
        format = GL_LUMINANCE_ALPHA;
        break;
    default: return -1;
    }
    int w = 0, h = 0;
    JovGPU_computeTextureSize(width, height, &w, &h);
    // No pixels are unpacked here, but the setting stays in the context, so later uploads read
    // rows without alignment padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    // With null data GL reserves the storage and leaves its contents undefined until something is
    // uploaded or rendered.
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, pixelType, nullptr);
    return 0;
}

// Generates a name and gives it storage through JovGPU_configureTexture. On failure the name is
// deleted again and the output is left untouched; on success the caller owns the texture.
int JovGPU_makeTexture(int width, int height, int type, unsigned int *texture)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    if (JovGPU_configureTexture(name, width, height, type) != 0) {
        glDeleteTextures(1, &name);
        return -1;
    }
    if (texture != nullptr) {
        *texture = name;
    }
    return 0;
}
