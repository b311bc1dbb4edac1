/*
 * glversion.cpp -- questions about the GL context current on the calling
 * thread: client API and version from GL_VERSION, feature bits, the GLSL
 * version, and switching GL debug output with its logging callback.
 */
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "jovgpu/context.h"

#include <jovsal/literal.h>
#include <jovsal/log.h>
#include <jovsal/sys.h>

#include <climits>
#include <cstring>

// Packs a version into one integer as major * 100 + minor * 10 + patch, so components 3, 2 and 1
// give 321. Null or unparsable text gives 0, which callers treat as no known version.
int JovGPU_parseVersion(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    int values[3] = {0, 0, 0};
    int count = Jov_parseVersion(text, nullptr, values, 3);
    if (count <= 0) {
        return 0;
    }
    // The components are read in 32 bits, wrapping (negative here when
    // large): a major part the result cannot hold gives no version, a minor
    // or patch part outside 0..9 is left out.
    if (values[0] < 0 || values[0] > INT_MAX / 100 - 1) {
        return 0;
    }
    // The bound on the major part leaves room for the at most 99 added below, so the sum can't
    // overflow.
    int version = values[0] * 100;
    if (count >= 2 && values[1] >= 0 && values[1] < 10) {
        version += values[1] * 10;
    }
    if (count >= 3 && values[2] >= 0 && values[2] < 10) {
        version += values[2];
    }
    return version;
}

namespace {

/* The rest of text after prefix, when text is longer than prefix. */
const char *afterPrefix(const char *text, const char *prefix)
{
    size_t n = std::strlen(prefix);
    return std::strncmp(text, prefix, n) == 0 && std::strlen(text) > n ? text + n : nullptr;
}

} // namespace

// Returns 1 for desktop GL, 2 for OpenGL ES and 0 when the version string is missing or
// unrecognised. Desktop strings start with the number, so "4.6.0" gives 1 and 460; ES strings
// carry a prefix, so "OpenGL ES 3.2" gives 2 and 320. Nothing is cached: each call asks the
// context current at that moment. A non-null version is written in every case, with 0 if unknown.
int JovGPU_getGLApi(int *version)
{
    const char *text = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    int api = 0, value = 0;
    if (text != nullptr && text[0] != '\0') {
        if (text[0] >= '1' && text[0] <= '9') {
            api = 1;
            value = JovGPU_parseVersion(text);
        } else {
            const char *rest = afterPrefix(text, "OpenGL ES-CM ");
            if (rest == nullptr) {
                rest = afterPrefix(text, "OpenGL ES ");
            }
            if (rest != nullptr) {
                api = 2;
                value = JovGPU_parseVersion(rest);
            }
        }
    }
    if (version != nullptr) {
        *version = value;
    }
    return api;
}

int JovGPU_queryGLVersion(int *version)
{
    return JovGPU_getGLApi(version);
}

int JovGPU_getGlVersion(void)
{
    int version = 0;
    JovGPU_getGLApi(&version);
    return version;
}

// Builds a bit mask that the four predicates below test: 1 for a usable context, 2 for GL 3, 4 for
// vertex array objects, 8 for core profile behaviour. ES 2 gives 1 and ES 3 gives 7, which is 1 +
// 2 + 4.
int JovGPU_getGLFeatures(void)
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    if (api == 2) {
        return version < 200 ? 0 : version < 300 ? 1 : 7;
    }
    if (api != 1) {
        return 0;
    }
    if (version < 300) {
        return 1;
    }
    // Desktop 3.0 has no profiles yet, so the forward-compatible flag decides the core bit: 13 is
    // 8 + 4 + 1, and 5 is the same without it. The GL 3 bit stays clear in both, so JovGPU_isGL3
    // needs 3.1 or later on desktop.
    if (version < 310) {
        GLint flags = 0;
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        return (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) ? 13 : 5;
    }
    if (version < 320) {
        return 15;
    }
    // The profile mask exists only from 3.2 on, which is why 3.1 is answered before it. Only a
    // mask with the compatibility bit alone clears the core bit; a mask left at 0 counts as core.
    GLint mask = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    return (mask & 3) == GL_CONTEXT_COMPATIBILITY_PROFILE_BIT ? 7 : 15;
}

int JovGPU_hasContextGL(void) { return (JovGPU_getGLFeatures() & 1) != 0; }
int JovGPU_isGL3(void) { return (JovGPU_getGLFeatures() & 2) != 0; }
int JovGPU_hasVAO(void) { return (JovGPU_getGLFeatures() & 4) != 0; }
int JovGPU_isGLCoreProfile(void) { return (JovGPU_getGLFeatures() & 8) != 0; }

// Returns the number for a #version line, or 0 if there is no GLSL. JovGPU_loadShader builds its
// version line and version define from it.
int JovGPU_getGlslVersion(void)
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    if (api == 2) {
        return version < 300 ? 100 : version;
    }
    if (api != 1) {
        return 0;
    }
    // From desktop 3.3 on, GLSL versions carry the same number as the GL version.
    if (version >= 330) {
        return version;
    }
    // Rows must stay in descending order because the first one not above the version wins: 210
    // skips the first three rows and gives 120.
    static const struct {
        int gl, glsl;
    } table[] = {{320, 150}, {310, 140}, {300, 130}, {210, 120}, {200, 110}};
    for (const auto &row : table) {
        if (version >= row.gl) {
            return row.glsl;
        }
    }
    // Only desktop contexts below 2.0 get here, where shading language support came as an
    // extension.
    if (JovGPU_hasExtensionGL("GL_ARB_shading_language_100")) {
        return 100;
    }
    const char *text = reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    // A context that doesn't know this enum raises GL_INVALID_ENUM, which is taken as having no
    // GLSL.
    if (glGetError() == GL_INVALID_ENUM || text == nullptr || text[0] == '\0') {
        return 0;
    }
    if (!(text[0] >= '1' && text[0] <= '9')) {
        text = afterPrefix(text, "OpenGL ES GLSL ES ");
        if (text == nullptr) {
            return 0;
        }
    }
    int parsed = JovGPU_parseVersion(text);
    return parsed < 0 ? 0 : parsed;
}

// Turns debug output on for a positive trace and off otherwise. Returns -1 without touching GL
// when the version is below desktop 4.3 or ES 3.2, where debug output became core, or when
// JovSys_wine reports true.
int JovGPU_setDebugTrace(int trace)
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    bool capable = (api == 1 && version >= 430) || (api == 2 && version >= 320);
    if (!capable || JovSys_wine()) {
        return -1;
    }
    if (trace <= 0) {
        glDisable(GL_DEBUG_OUTPUT);
    } else {
        glEnable(GL_DEBUG_OUTPUT);
        /* Messages arrive on the calling thread, in order. */
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        // The user pointer is null because the callback ignores its last parameter.
        glDebugMessageCallback(reinterpret_cast<GLDEBUGPROC>(JovGPU_debugOutputCallback), nullptr);
    }
    return 0;
}

void JovGPU_debugOutputCallback(unsigned int source, unsigned int type, unsigned int id,
                                unsigned int severity, int length, const char *message,
                                const void *)
{
    // Filtered before any formatting: a message of 1023 characters still passes, one of 1024 does
    // not, and the four listed ids are dropped whatever their severity.
    if (length >= 1024 || id == 131169 || id == 131185 || id == 131204 || id == 131218) {
        return;
    }
    const char *sourceName = "other";
    switch (source) {
    case GL_DEBUG_SOURCE_API: sourceName = "API"; break;
    case GL_DEBUG_SOURCE_WINDOW_SYSTEM: sourceName = "Winsys"; break;
    case GL_DEBUG_SOURCE_SHADER_COMPILER: sourceName = "compiler"; break;
    case GL_DEBUG_SOURCE_THIRD_PARTY: sourceName = "3rdparty"; break;
    case GL_DEBUG_SOURCE_APPLICATION: sourceName = "application"; break;
    default: break;
    }
    const char *typeName = "other";
    const char *tag = "jovgpu::gldebug";
    int priority;
    // Only the error type can reach warning or error priority, and it gets its own tag. Other
    // types stop at info even when severe: a high-severity performance message is logged as info,
    // a low one as debug.
    if (type == GL_DEBUG_TYPE_ERROR) {
        typeName = "error";
        tag = "jovgpu::GL";
        priority = severity == GL_DEBUG_SEVERITY_HIGH ? JOVLOG_ERROR : JOVLOG_WARNING;
    } else {
        switch (type) {
        case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: typeName = "deprecated"; break;
        case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: typeName = "undefined"; break;
        case GL_DEBUG_TYPE_PORTABILITY: typeName = "portability"; break;
        case GL_DEBUG_TYPE_PERFORMANCE: typeName = "performance"; break;
        case GL_DEBUG_TYPE_MARKER: typeName = "marker"; break;
        case GL_DEBUG_TYPE_PUSH_GROUP: typeName = "push"; break;
        case GL_DEBUG_TYPE_POP_GROUP: typeName = "pop"; break;
        default: break;
        }
        priority = severity == GL_DEBUG_SEVERITY_NOTIFICATION || severity == GL_DEBUG_SEVERITY_LOW
                       ? JOVLOG_DEBUG
                       : JOVLOG_INFO;
    }
    // The text is printed with an explicit precision, so at most length characters are read.
    // Without usable text the source, type and id are still logged.
    if (message != nullptr && length > 0 && message[0] != '\0') {
        JovLog_print(priority, tag, "src=%s type=%s id=%u %.*s", sourceName, typeName, id, length,
                     message);
    } else {
        JovLog_print(priority, tag, "src=%s type=%s id=%u", sourceName, typeName, id);
    }
}
