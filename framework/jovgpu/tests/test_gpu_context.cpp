/*
 * test_gpu_context.cpp -- GL contexts without a display: the offscreen EGL
 * context on Mesa, its branches against a scripted fake libEGL, contexts
 * from a JovGPUConf (version ladder, 8-bit configs), version and feature
 * parsing over a fake GL table, the shader prelude (text, glslangValidator,
 * compiling on llvmpipe), GL errors, debug output and texture helpers.
 */
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
// Has to precede the GL headers: glext.h declares prototypes for newer entry points such as
// glCreateProgram and glDebugMessageInsert only if this macro is defined when it is read.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovgpu.h>
#include <jovsal/log.h>

#include "log_capture.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Namespace-scope object, so it is constructed before main and is in place before gtest starts a
// test.
static RedirectStderr redirect("/tmp/gpu_context_XXXXXX");

namespace {

// Runs a shell command and returns its standard output. Standard error is not captured unless the
// command redirects it. The optional status is the raw value from pclose, not a decoded exit code;
// 0 still means a normal exit with code 0.
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    // fread does not terminate the buffer, so the count is passed to append. Reading to end of
    // file before pclose also keeps a talkative child from blocking on a full pipe.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    int s = pclose(pipe);
    if (status) {
        *status = s;
    }
    return out;
}

// Shared fixture for tests that create contexts. The aliases GpuOffscreen and GpuConfContext give
// it two suite names, and the child process below is selected by the first one, so renaming that
// alias means changing the filter string too.
class Quiet : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Changes the environment of the whole process and is not undone, so later tests and child
        // processes also run without an X display.
        unsetenv("DISPLAY");
        JovLog_setPriority(JOVLOG_ALL);
    }
};

using GpuOffscreen = Quiet;

TEST_F(GpuOffscreen, GLES31OnTheDeviceDisplay)
{
    // The variable is set just for the child process that runs against the fake libEGL. The
    // expectations here describe real Mesa, so the test steps aside there.
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    // The count is compared with this starting value rather than with fixed numbers, so tables
    // held elsewhere in the process do not matter.
    int tables = JovGPU_countContextTables();
    JovGPUContext *context = JovGPUContext_createEGLOffscreen(nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(JovGPUContext_getDriverPlatform(context), JOVGPU_PLATFORM_EGL);
    EXPECT_EQ(eglGetCurrentContext(), JovGPUContext_getEGLContext(context));
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), EGL_NO_SURFACE);  // surfaceless
    EXPECT_EQ(JovGPUContext_getEGLConfig(context), nullptr);    // no config
    int version = 0;
    EXPECT_EQ(JovGPU_getGLApi(&version), 2);
    // Versions are encoded as major * 100 + minor * 10 + patch, so ES 3.2 reads as 320.
    EXPECT_EQ(version, 320);
    EXPECT_EQ(JovGPU_getGlslVersion(), 320);
    EXPECT_EQ(JovGPU_getGLFeatures(), 7);
    EXPECT_EQ(JovGPU_hasVAO(), 1);
    EXPECT_EQ(JovGPU_isGLCoreProfile(), 0);
    EXPECT_EQ(JovGPU_countContextTables(), tables + 1);
    // Clearing must also drop the current function table, while the context itself survives and
    // can be made current again. The release that follows happens with the context current, and
    // has to leave no context bound and the table count back at its start.
    EXPECT_EQ(JovGPUContext_clearCurrent(context), 0);
    EXPECT_EQ(JovGPU_getCurrentTableGL(), nullptr);
    EXPECT_EQ(JovGPUContext_makeCurrent(context), 0);
    JovGPUContext_release(context);
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(JovGPU_countContextTables(), tables);
}

TEST_F(GpuOffscreen, ReleaseLeavesOtherContextCurrent)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    JovGPUContext *a = JovGPUContext_createEGLOffscreen(nullptr);
    JovGPUContext *b = JovGPUContext_createEGLOffscreen(nullptr);  // now current
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Context a is no longer current here, because creating b replaced it. Releasing a must
    // therefore not unbind b, which the live glGetString call confirms as well as the handle
    // comparison.
    JovGPUContext_release(a);
    EXPECT_EQ(eglGetCurrentContext(), JovGPUContext_getEGLContext(b));
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    // Passing b makes the new context use the display b already has. It is released before b.
    JovGPUContext *c = JovGPUContext_createEGLOffscreenConf(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(JovGPUContext_getEGLDisplay(c), JovGPUContext_getEGLDisplay(b));
    JovGPUContext_release(c);
    JovGPUContext_release(b);
}

// One scripted case. The line field identifies the row in failure messages, and a null devices
// leaves the fake's device variable unset.
struct Branch {
    int line;
    const char *extensions;
    const char *devices;
    std::vector<std::string> expected;  // lines the fake logs, in order
    std::vector<std::string> absent;
};

// Each row starts this same test binary again with the fake library's directory on the loader
// path, because the dynamic linker picks libEGL at process start and cannot swap it later. The
// child runs ScriptedChild, the fake logs the EGL calls it receives, and the parent compares that
// log with the row.
TEST_F(GpuOffscreen, BranchesOnAScriptedEGL)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    // The rows remove one capability at a time: with both extensions neither a config nor a
    // surface is needed, without the no-config one a config must be chosen, and with none a 32x32
    // pbuffer is created as well.
    const Branch rows[] = {
        {__LINE__, "EGL_KHR_surfaceless_context EGL_KHR_no_config_context", nullptr,
         {"createContext config=none", "makeCurrent surface=none context=yes"},
         {"chooseConfig", "createPbuffer"}},
        {__LINE__, "EGL_KHR_surfaceless_context", nullptr,
         {"chooseConfig 0x3040=0x40", "createContext config=yes", "makeCurrent surface=none context=yes"},
         {"createPbuffer"}},
        {__LINE__, "", nullptr,
         {"chooseConfig 0x3033=0x1 0x3039=0x1 0x3040=0x40", "createPbuffer 32x32",
          "makeCurrent surface=yes context=yes", "destroySurface"},
         {}},
        // 2,000 devices: only 1,024 are asked for and tried, then the default display.
        {__LINE__, "EGL_KHR_surfaceless_context EGL_KHR_no_config_context", "2000",
         {"queryDevices max=1024", "getPlatformDisplayEXT 0x313f 1024", "getDisplay"},
         {"getPlatformDisplayEXT 0x313f 1025"}},
    };
    for (const Branch &row : rows) {
        // The process id keeps parallel runs apart. The file is removed first because the child
        // appends its marker to it, and leftovers from an earlier row would mix with the new
        // calls.
        std::string log = "/tmp/gpu_fake_scripted_" + std::to_string(getpid());
        std::remove(log.c_str());
        std::string env = "FAKE_EGL_LOG=" + log + " FAKE_EGL_EXTS='" + row.extensions + "'";
        if (row.devices) {
            env += std::string(" FAKE_EGL_DEVICES=") + row.devices;
        }
        int status = 0;
        // The path uses the parent's own process id, since /proc/self would name whichever process
        // opens it. Standard error is discarded, so the output searched below is what the child
        // prints.
        std::string out = run(env + " LD_LIBRARY_PATH=" FAKE_EGL_SCRIPTED_DIR " /proc/" +
                                  std::to_string(getpid()) +
                                  "/exe --gtest_filter=GpuOffscreen.ScriptedChild 2>/dev/null",
                              &status);
        EXPECT_NE(out.find("context=ok"), std::string::npos) << "line " << row.line << "\n" << out;
        std::ifstream f(log);
        std::string calls((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Each search starts where the previous match was found, which enforces the order of the
        // expected lines. A missing line leaves the position alone, so the remaining ones are
        // still checked from the last good match.
        size_t at = 0;
        for (const std::string &expected : row.expected) {
            size_t found = calls.find(expected, at);
            EXPECT_NE(found, std::string::npos) << "line " << row.line << ": " << expected << "\n" << calls;
            if (found != std::string::npos) {
                at = found;
            }
        }
        for (const std::string &absent : row.absent) {
            EXPECT_EQ(calls.find(absent), std::string::npos) << "line " << row.line << ": " << absent;
        }
        // The callback refuses a record without a context before calling EGL.
        EXPECT_NE(calls.find("marker"), std::string::npos);
        // Looks only at the part of the log after the marker, because creating the context makes a
        // legitimate makeCurrent call before it. If the marker were missing this search would find
        // nothing and pass, which is why its presence is checked first.
        EXPECT_EQ(calls.find("makeCurrent", calls.find("marker")), std::string::npos) << calls;
        std::remove(log.c_str());
    }
}

// Child half of the scripted test. In an ordinary run the variable is unset and it is skipped. The
// parent requires the printed text context=ok, so that wording is part of the contract between the
// two.
TEST_F(GpuOffscreen, ScriptedChild)
{
    const char *log = std::getenv("FAKE_EGL_LOG");
    if (log == nullptr) {
        GTEST_SKIP() << "runs in a child process";
    }
    JovGPUContext *context = JovGPUContext_createEGLOffscreen(nullptr);
    std::printf("context=%s\n", context ? "ok" : "none");
    // Writes a dividing line into the log the fake uses: creation calls lie before it, the attempt
    // on the empty record after it. Closing the file flushes the marker before that attempt
    // starts.
    FILE *f = std::fopen(log, "a");
    std::fputs("marker\n", f);
    std::fclose(f);
    // The address is a made-up non-null handle and the other arguments are null, giving a record
    // that has no context to bind.
    JovGPUContext *empty = JovGPUContext_createEGL(nullptr, reinterpret_cast<void *>(0x1000), nullptr, nullptr);
    std::printf("empty=%d\n", JovGPUContext_makeCurrent(empty));
    JovGPUContext_release(empty);
}

TEST(GpuContextHandle, CallbacksAndNulls)
{
    // Static so that the lambda can reach it without a capture; a capturing lambda would not
    // convert to a plain function pointer.
    static int released = 0;
    JovGPUContext *context = JovGPUContext_create(nullptr);
    EXPECT_EQ(JovGPUContext_makeCurrent(context), 0);  // no callback: nothing
    EXPECT_EQ(JovGPUContext_clearCurrent(context), 0);
    JovGPUContext_setDriverRelease(context, [](JovGPUContext *) { ++released; });
    // The second argument is nonzero for makeCurrent and zero for clearCurrent. The distinct
    // results 5 and 6 show both that flag and that the callback's return value is passed through
    // unchanged.
    JovGPUContext_setDriverCurrent(context, [](JovGPUContext *, int on) { return on ? 5 : 6; });
    EXPECT_EQ(JovGPUContext_makeCurrent(context), 5);
    EXPECT_EQ(JovGPUContext_clearCurrent(context), 6);
    JovGPUContext_setData(context, &released);
    EXPECT_EQ(JovGPUContext_getData(context), &released);
    JovGPUContext_release(context);
    EXPECT_EQ(released, 1);
    // Null handles are accepted and give fixed answers: -1 for an action, 0 for the platform and
    // null for a handle.
    EXPECT_EQ(JovGPUContext_makeCurrent(nullptr), -1);
    EXPECT_EQ(JovGPUContext_getDriverPlatform(nullptr), 0);
    EXPECT_EQ(JovGPUContext_getEGLContext(nullptr), nullptr);
}

/* ---- a fake GL table for version parsing and the prelude ---- */

std::string fakeVersion;
// State the fake functions answer from. Tests change it between calls without rebuilding the
// table, so a result cached from one row would fail the next.
GLint fakeFlags = 0, fakeMask = 0;
std::vector<std::string> sourceSeen;

const GLubyte *APIENTRY fakeGetString(GLenum name)
{
    if (name == GL_VERSION) {
        // The pointer refers to the string's own storage, so it is valid only until fakeVersion is
        // next assigned.
        return reinterpret_cast<const GLubyte *>(fakeVersion.c_str());
    }
    return reinterpret_cast<const GLubyte *>("");
}
void APIENTRY fakeGetIntegerv(GLenum name, GLint *value)
{
    *value = name == GL_CONTEXT_FLAGS ? fakeFlags : name == GL_CONTEXT_PROFILE_MASK ? fakeMask : 0;
}
// Zero is GL_NO_ERROR, so a loop that drains pending errors ends at once.
GLenum APIENTRY fakeGetError() { return 0; }
// Records the strings of the latest call in place of handing them to a driver. As in GL, a missing
// length array or a negative length means the string is null-terminated; otherwise exactly that
// many characters are taken.
void APIENTRY fakeShaderSource(GLuint, GLsizei count, const GLchar *const *strings, const GLint *lengths)
{
    sourceSeen.clear();
    for (GLsizei i = 0; i < count; ++i) {
        sourceSeen.push_back(lengths && lengths[i] >= 0 ? std::string(strings[i], lengths[i]) : strings[i]);
    }
}
void APIENTRY fakeCompileShader(GLuint) {}
// Answers 1 to each query, so a check of the compile status sees success although nothing was
// compiled.
void APIENTRY fakeGetShaderiv(GLuint, GLenum, GLint *value) { *value = 1; }

// Stands in for the library's symbol lookup. Names outside the map resolve to null, so code tested
// through this table can rely on just these entry points; a test that reaches further needs
// another entry here.
void *fakeResolve(JovStub *, const char *name)
{
    static const std::map<std::string, void *> table = {
        {"glGetString", reinterpret_cast<void *>(fakeGetString)},
        {"glGetIntegerv", reinterpret_cast<void *>(fakeGetIntegerv)},
        {"glGetError", reinterpret_cast<void *>(fakeGetError)},
        {"glShaderSource", reinterpret_cast<void *>(fakeShaderSource)},
        {"glCompileShader", reinterpret_cast<void *>(fakeCompileShader)},
        {"glGetShaderiv", reinterpret_cast<void *>(fakeGetShaderiv)},
    };
    auto it = table.find(name);
    return it != table.end() ? it->second : nullptr;
}

class FakeGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_ = JovGPU_createTableGL();
        // The resolver has to be set before the load that looks the names up. The table becomes
        // current last, once its entries are filled.
        JovStub_setResolver(table_, fakeResolve);
        JovStub_load(table_);
        JovGPU_setCurrentTableGL(table_);
    }
    void TearDown() override
    {
        // Detached before it is released, so that the current table does not point to freed memory
        // between tests.
        JovGPU_setCurrentTableGL(nullptr);
        JovStub_release(table_);
    }
    JovStub *table_ = nullptr;
};

TEST_F(FakeGL, VersionTable)
{
    // Expected results per version string. api is 2 for ES, 1 for desktop and 0 when nothing was
    // recognised. In features, the value 8 separates core-like contexts: 3.3 gives 15 with mask 1
    // but 7 with mask 2, and 3.1 with no mask gives 15. glsl equals the version from 3.3 on, while
    // desktop 3.1, 3.0, 2.1 and 2.0 map to 140, 130, 120 and 110.
    struct Row {
        int line;
        const char *version;
        GLint flags, mask;
        int api, number, features, glsl;
    } rows[] = {
        {__LINE__, "OpenGL ES 3.2 Mesa 22.3.6", 0, 0, 2, 320, 7, 320},
        {__LINE__, "OpenGL ES-CM 1.1", 0, 0, 2, 110, 0, 100},
        {__LINE__, "OpenGL ES 2.0", 0, 0, 2, 200, 1, 100},
        {__LINE__, "OpenGL ES 3.0 V@1", 0, 0, 2, 300, 7, 300},
        {__LINE__, "OpenGL ES 3.1", 0, 0, 2, 310, 7, 310},
        {__LINE__, "4.6.0 NVIDIA 535", 0, 1, 1, 460, 15, 460},
        {__LINE__, "3.10", 0, 1, 1, 300, 5, 130},             // minor 10 is not counted
        {__LINE__, "0.9", 0, 0, 0, 0, 0, 0},                  // a leading 0 is no version
        {__LINE__, "3.3 compat", 0, 2, 1, 330, 7, 330},       // compatibility profile
        {__LINE__, "3.3.0 core", 0, 1, 1, 330, 15, 330},
        {__LINE__, "3.0 fc", 1, 0, 1, 300, 13, 130},          // forward compatible
        {__LINE__, "3.1", 0, 0, 1, 310, 15, 140},
        {__LINE__, "2.1.2", 0, 0, 1, 212, 1, 120},
        {__LINE__, "2.0", 0, 0, 1, 200, 1, 110},
        {__LINE__, "OpenGL ES ", 0, 0, 0, 0, 0, 0},           // prefix alone
        {__LINE__, "", 0, 0, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        fakeVersion = row.version;
        fakeFlags = row.flags;
        fakeMask = row.mask;
        // Starts at -1 so that the rows expecting 0 prove the function writes its output even when
        // no version is found.
        int version = -1;
        EXPECT_EQ(JovGPU_getGLApi(&version), row.api) << "line " << row.line;
        EXPECT_EQ(version, row.number) << "line " << row.line;
        EXPECT_EQ(JovGPU_getGLFeatures(), row.features) << "line " << row.line;
        EXPECT_EQ(JovGPU_getGlslVersion(), row.glsl) << "line " << row.line;
    }
    EXPECT_EQ(JovGPU_parseVersion("4.6.0 NVIDIA"), 460);
    EXPECT_EQ(JovGPU_parseVersion("x"), 0);
    EXPECT_EQ(JovGPU_parseVersion(nullptr), 0);
    // Components beyond 32 bits (read wrapping) or beyond the result.
    EXPECT_EQ(JovGPU_parseVersion("11199999999999"), 0);
    // 21474836 * 100 is 2147483600, which still fits an int, but minor and patch can add up to 99
    // and pass 2147483647. The major number is therefore refused as a whole.
    EXPECT_EQ(JovGPU_parseVersion("21474836.0"), 0);
    // The largest major accepted: 2147483500 + 1 * 10 + 2 = 2147483512.
    EXPECT_EQ(JovGPU_parseVersion("21474835.1.2"), 2147483512);
    // Wrapped to 32 signed bits these components would be -1 and -10, giving 400 - 10 - 10 = 380.
    // The expected 400 shows that both are ignored instead.
    EXPECT_EQ(JovGPU_parseVersion("4.4294967295.4294967286"), 400);
}

/* The prelude as the engine documents it, written out independently. */
std::vector<std::string> expectedPrelude(int api, int glsl, bool fragment)
{
    std::vector<std::string> out;
    if (glsl >= 100) {
        // Desktop gets core from 150 on and ES gets es except at 100, for example "#version 330
        // core", "#version 120", "#version 300 es" and "#version 100". GLSL wants this directive
        // ahead of other code, so it is the first string.
        std::string suffix = api == 1 && glsl >= 150 ? " core" : (api == 2 && glsl != 100 ? " es" : "");
        out.push_back("#version " + std::to_string(glsl) + suffix + "\n");
    }
    if (api == 2) {
        out.push_back("#ifndef GL_ES\n# define GL_ES 1\n#endif\n");
    }
    if (glsl >= 100) {
        out.push_back("#define JOVGPU_GLSL_VERSION " + std::to_string(glsl) + "\n");
    }
    // ES fragment shaders have no default precision for float, so one must be declared before the
    // source uses a float or vec type.
    out.push_back("#ifdef GL_ES\n# ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n# else\n"
                  "precision mediump float;\n# endif\n#endif\n");
    out.push_back(fragment ? "#define JOVGPU_SHADER_FRAGMENT 1\n" : "#define JOVGPU_SHADER_VERTEX 1\n");
    // GLSL 130 replaced attribute and varying by in and out, and the built-in fragment colour by a
    // declared output. These macros hide the difference, and they depend on the version and stage
    // macros defined above them.
    out.push_back("#if (JOVGPU_GLSL_VERSION >= 130)\n# define DECL_IN in\n# if defined(JOVGPU_SHADER_VERTEX)\n"
                  "#   define DECL_VARYING out\n# else\n#   define DECL_VARYING in\n# endif\n#else\n"
                  "# define DECL_IN attribute\n# define DECL_VARYING varying\n#endif\n\n"
                  "#if defined(JOVGPU_SHADER_FRAGMENT)\n# if (JOVGPU_GLSL_VERSION >= 130)\n"
                  "#   define FRAGMENTOUTPUT outFragmentColor\nout vec4 FRAGMENTOUTPUT;\n# else\n"
                  "#   define FRAGMENTOUTPUT gl_FragColor\n# endif\n#endif\n");
    return out;
}

// Written entirely with the prelude's macros, without a version line, so the same text can be
// compiled for each GLSL version tested.
const char kVertex[] = "DECL_IN vec2 position;\nDECL_VARYING vec2 uv;\n"
                       "void main() { uv = position; gl_Position = vec4(position, 0.0, 1.0); }\n";
const char kFragment[] = "DECL_VARYING vec2 uv;\nvoid main() { FRAGMENTOUTPUT = vec4(uv, 0.0, 1.0); }\n";

// Checks the prelude twice: string by string against the independent copy, then as a complete
// shader by an external compiler.
TEST_F(FakeGL, PreludeTextAndGlslang)
{
    struct Row {
        int line;
        const char *version;
        int api, glsl;
    } rows[] = {
        {__LINE__, "4.5 (Compatibility Profile) Mesa", 1, 450},
        {__LINE__, "3.3.0", 1, 330},
        {__LINE__, "2.1", 1, 120},
        {__LINE__, "OpenGL ES 2.0", 2, 100},
        {__LINE__, "OpenGL ES 3.0", 2, 300},
        {__LINE__, "OpenGL ES 3.2", 2, 320},
    };
    for (const Row &row : rows) {
        fakeVersion = row.version;
        // Reports a compatibility profile. The suffix does not depend on it: the 4.5 row still
        // expects "#version 450 core".
        fakeMask = 2;
        for (bool fragment : {false, true}) {
            const char *source = fragment ? kFragment : kVertex;
            const char *header = "#define HEADER 1\n";
            // Shader name 7 is arbitrary but must be nonzero, since 0 is refused at the end of
            // this test. The null length arrays mean null-terminated strings.
            ASSERT_EQ(JovGPU_loadShader(7, fragment ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, 1, &header, nullptr,
                                        1, &source, nullptr),
                      0);
            std::vector<std::string> expected = expectedPrelude(row.api, row.glsl, fragment);
            // The caller's header belongs right after the version macro and before the precision
            // block. ES has one string more in front, the GL_ES definition, hence position 3
            // instead of 2. Both positions assume a version line, which holds for these rows.
            expected.insert(expected.begin() + (row.api == 2 ? 3 : 2), header);
            expected.push_back(source);
            expected.push_back("/* END */\n");
            EXPECT_EQ(sourceSeen, expected) << "line " << row.line;

            std::string text;
            for (const std::string &s : sourceSeen) {
                text += s;
            }
            // glslangValidator takes the shader stage from the file extension.
            std::string path = "/tmp/gpu_prelude_" + std::to_string(getpid()) + (fragment ? ".frag" : ".vert");
            // The temporary stream is destroyed at the end of this statement, which flushes and
            // closes the file before the validator reads it.
            std::ofstream(path) << text;
            int status = 0;
            std::string out = run("glslangValidator " + path + " 2>&1", &status);
            EXPECT_EQ(status, 0) << "line " << row.line << "\n" << out << text;
            std::remove(path.c_str());
        }
    }
    EXPECT_EQ(JovGPU_loadShader(0, GL_VERTEX_SHADER, 0, nullptr, nullptr, 1, nullptr, nullptr), -1);
}

/* ---- real contexts from a configuration ---- */

struct Current {
    EGLDisplay display;
    EGLContext context;
    EGLSurface surface;
    // Takes ownership of the context, which the destructor destroys; the display stays with the
    // caller. The config must be the one the context was created with, so that surface and context
    // match.
    Current(EGLDisplay d, EGLContext c, EGLConfig config) : display(d), context(c)
    {
        surface = static_cast<EGLSurface>(JovGPU_createPbufferEGL(d, config, 16, 16));
        eglMakeCurrent(d, surface, surface, c);
    }
    ~Current()
    {
        // Unbinds first, because EGL postpones destroying a surface or context for as long as it
        // is current.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        eglDestroyContext(display, context);
    }
};

// glGetString returns null when it fails, and a std::string must not be built from null, so that
// case becomes an empty string.
std::string versionString()
{
    const GLubyte *text = glGetString(GL_VERSION);
    return text ? reinterpret_cast<const char *>(text) : "";
}

using GpuConfContext = Quiet;

TEST_F(GpuConfContext, LadderOnLlvmpipe)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    EGLDisplay display = JovGPU_findOffscreenDisplayEGL();
    ASSERT_NE(display, EGL_NO_DISPLAY);
    JovGPUConf *conf = JovGPUConf_create();
    JovGPUConf_setGLAPI(conf, 1);
    // Asks for more than this driver offers. Version 4.6 is refused and logged, then the next
    // lower version, 4.5, succeeds; the log is marked beforehand so that only this attempt is
    // searched.
    JovGPUConf_setGLVersion(conf, 4, 6);
    EGLConfig config = nullptr;
    size_t mark = captureMark();
    EGLContext context = JovGPU_createContextEGL(conf, display, EGL_PBUFFER_BIT, nullptr, &config);
    ASSERT_NE(context, EGL_NO_CONTEXT);
    EXPECT_NE(captureSince(mark).find("GL 4.6 core context refused (0x3009)"), std::string::npos);
    EGLint r, g, b, depth;
    eglGetConfigAttrib(display, config, EGL_RED_SIZE, &r);
    eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &g);
    eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &b);
    eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &depth);
    // Packs three sizes into one comparison: 8 * 10000 + 8 * 100 + 8 = 80808 holds for 8 bits per
    // channel.
    EXPECT_EQ(r * 10000 + g * 100 + b, 80808);
    EXPECT_EQ(depth, 24);
    {
        // The inner scope ends this context before the next one is created. The rfind call with
        // position 0 tests for a prefix, matching only at the start of the string.
        Current current(display, context, config);
        EXPECT_EQ(versionString().rfind("4.5 (Core Profile) Mesa", 0), 0u) << versionString();
        EXPECT_EQ(JovGPU_getGLFeatures(), 15);
    }

    JovGPUConf_release(conf);
    // A fresh configuration, so the API and version requested above do not carry over.
    conf = JovGPUConf_create();  // nothing requested: the 4.x ladder
    context = JovGPU_createContextEGL(conf, display, EGL_PBUFFER_BIT, nullptr, &config);
    {
        Current current(display, context, config);
        EXPECT_EQ(versionString().rfind("4.5 (Core Profile)", 0), 0u) << versionString();
    }
    JovGPUConf_setGLAPI(conf, 2);
    // The requested version is a minimum: the driver may return a later compatible one, and here
    // 3.1 yields 3.2.
    JovGPUConf_setGLESVersion(conf, 3, 1);
    context = JovGPU_createContextEGL(conf, display, EGL_PBUFFER_BIT, nullptr, &config);
    {
        Current current(display, context, config);
        EXPECT_EQ(versionString().rfind("OpenGL ES 3.2", 0), 0u) << versionString();
    }
    JovGPUConf_release(conf);
}

/* A desktop GL context (core or compatibility) made current on a pbuffer. */
struct DesktopGL {
    EGLDisplay display;
    EGLConfig config = nullptr;
    EGLContext context;
    EGLSurface surface;
    // Asks for 4.5 for a core context and 2.1 otherwise, which Mesa answers with a compatibility
    // context. The configuration is needed only during creation and is released straight after;
    // display, surface and context stay for the destructor.
    explicit DesktopGL(bool core)
    {
        display = JovGPU_findOffscreenDisplayEGL();
        JovGPUConf *conf = JovGPUConf_create();
        JovGPUConf_setGLAPI(conf, 1);
        JovGPUConf_setGLVersion(conf, core ? 4 : 2, core ? 5 : 1);
        context = JovGPU_createContextEGL(conf, display, EGL_PBUFFER_BIT, nullptr, &config);
        JovGPUConf_release(conf);
        surface = static_cast<EGLSurface>(JovGPU_createPbufferEGL(display, config, 16, 16));
        eglMakeCurrent(display, surface, surface, context);
    }
    ~DesktopGL()
    {
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroySurface(display, surface);
        eglDestroyContext(display, context);
    }
};

// Returns the link status, 1 or 0, and not a program name. The program is deleted here, which
// detaches the shaders; these still belong to the caller.
GLuint linkProgram(GLuint vertex, GLuint fragment)
{
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    glDeleteProgram(program);
    return linked;
}

TEST_F(GpuConfContext, ShadersCompileAndLinkOnLlvmpipe)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    // Runs the same sources on a compatibility context, a core context and an ES context, in that
    // order. One of the two pointers is set per pass, so the clean-up at the end hands null to the
    // other call.
    for (int kind = 0; kind < 3; ++kind) {
        DesktopGL *desktop = nullptr;
        JovGPUContext *gles = nullptr;
        if (kind < 2) {
            desktop = new DesktopGL(kind == 1);
        } else {
            gles = JovGPUContext_createEGLOffscreen(nullptr);
        }
        const char *v = kVertex, *f = kFragment;
        GLuint vertex = JovGPU_compileShader(GL_VERTEX_SHADER, 1, &v, nullptr);
        GLuint fragment = JovGPU_compileShader(GL_FRAGMENT_SHADER, 1, &f, nullptr);
        EXPECT_NE(vertex, 0u) << versionString();
        EXPECT_NE(fragment, 0u) << versionString();
        EXPECT_EQ(linkProgram(vertex, fragment), 1u) << versionString();
        glDeleteShader(vertex);
        glDeleteShader(fragment);

        // The semicolon before the closing brace is missing. The log must then name the failed
        // stage and also list the source, so that the faulty text can be found.
        const char *broken = "void main() { FRAGMENTOUTPUT = vec4(1.0) }\n";
        size_t mark = captureMark();
        EXPECT_EQ(JovGPU_compileShader(GL_FRAGMENT_SHADER, 1, &broken, nullptr), 0u);
        std::string logged = captureSince(mark);
        EXPECT_NE(logged.find("compile status failed for fragment shader"), std::string::npos);
        EXPECT_NE(logged.find("glsl::src"), std::string::npos);
        EXPECT_NE(logged.find("vec4(1.0) }"), std::string::npos);
        EXPECT_EQ(JovGPU_compileShader(GL_GEOMETRY_SHADER, 1, &v, nullptr), 0u);
        delete desktop;
        JovGPUContext_release(gles);
    }
}

TEST_F(GpuConfContext, ErrorsDebugOutputAndTextures)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    DesktopGL gl(true);
    // Drains earlier errors so that the check below counts exactly the one raised next; 0x1234 is
    // not a capability glEnable knows.
    EXPECT_EQ(JovGPU_clearGLError(), 0);
    glEnable(0x1234);
    size_t mark = captureMark();
    EXPECT_EQ(JovGPU_checkGLError("x"), 1);
    std::string logged = captureSince(mark);
    EXPECT_NE(logged.find("[FAIL] OpenGL: 0x500 INVALID_ENUM"), std::string::npos) << logged;

    EXPECT_EQ(JovGPU_setDebugTrace(1), 0);
    mark = captureMark();
    // Length -1 marks the text as null-terminated. This message and the error raised next must
    // appear in the log under different names. The log is read right after the calls, so the
    // callback has to have run by then.
    glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 42, GL_DEBUG_SEVERITY_NOTIFICATION, -1,
                         "hello");
    glEnable(0x1234);
    logged = captureSince(mark);
    EXPECT_NE(logged.find("jovgpu::gldebug"), std::string::npos) << logged;
    EXPECT_NE(logged.find("src=application type=marker id=42 hello"), std::string::npos) << logged;
    EXPECT_NE(logged.find("jovgpu::GL "), std::string::npos) << logged;
    EXPECT_NE(logged.find("src=API type=error id="), std::string::npos) << logged;
    // Debug output reports the error but does not clear the GL error flag, so it is drained here.
    JovGPU_clearGLError();

    // Checks the length limit from both sides by calling the callback directly: 1023 characters
    // are logged whole, while 1024 are dropped rather than shortened, as not even a run of four is
    // found.
    std::string long1023(1023, 'a'), long1024(1024, 'b');
    mark = captureMark();
    JovGPU_debugOutputCallback(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 1, GL_DEBUG_SEVERITY_MEDIUM, 1023,
                               long1023.c_str(), nullptr);
    JovGPU_debugOutputCallback(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_OTHER, 1, GL_DEBUG_SEVERITY_MEDIUM, 1024,
                               long1024.c_str(), nullptr);
    logged = captureSince(mark);
    EXPECT_NE(logged.find(long1023), std::string::npos);
    EXPECT_EQ(logged.find("bbbb"), std::string::npos);
    EXPECT_EQ(JovGPU_setDebugTrace(0), 0);

    EXPECT_EQ(JovGPU_hasExtensionGL("GL_KHR_debug"), 1);
    EXPECT_EQ(JovGPU_hasExtensionGL("GL_KHR_deb"), 0);
    EXPECT_EQ(JovGPU_hasExtensionGL(""), 0);
    GLuint texture = 0;
    // Width 5 is rounded up, so the texture really is 8x8, as the level queries confirm. A zero
    // width and a third argument of 9 are refused below.
    ASSERT_EQ(JovGPU_makeTexture(5, 8, 1, &texture), 0);
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    glDeleteTextures(1, &texture);
    EXPECT_EQ(JovGPU_makeTexture(0, 8, 1, &texture), -1);
    EXPECT_EQ(JovGPU_makeTexture(4, 4, 9, &texture), -1);
}

TEST_F(GpuConfContext, FeaturesOfRealProfiles)
{
    if (std::getenv("FAKE_EGL_LOG") != nullptr) {
        GTEST_SKIP();
    }
    {
        DesktopGL compat(false);
        // Position 5 follows from a string beginning like "4.5 (Compatibility": three characters
        // of version, a space and a bracket come first.
        EXPECT_EQ(versionString().find("Compatibility"), 5u) << versionString();
        EXPECT_EQ(JovGPU_getGLFeatures(), 7);
        EXPECT_EQ(JovGPU_setDebugTrace(1), 0);
    }
    {
        DesktopGL core(true);
        EXPECT_EQ(JovGPU_getGLFeatures(), 15);
    }
}

TEST(GpuHelpers, ExtensionSearchAndTextureSizes)
{
    // The longer name comes first on purpose. A plain substring search for GL_ARB_foo would stop
    // at offset 0, but a whole-word match lies at 14 characters plus one space, offset 15.
    const char *list = "GL_ARB_foo_bar GL_ARB_foo";
    EXPECT_EQ(JovGPU_findExtension(list, "GL_ARB_foo"), list + 15);
    const char *tabbed = "A\tB";
    EXPECT_EQ(JovGPU_findExtension(tabbed, "B"), tabbed + 2);
    EXPECT_EQ(JovGPU_findExtension(list, "GL_ARB"), nullptr);
    EXPECT_EQ(JovGPU_findExtension(list, "foo bar"), nullptr);
    EXPECT_EQ(JovGPU_findExtension(nullptr, "x"), nullptr);
    EXPECT_EQ(JovGPU_findExtension(list, ""), nullptr);
    EXPECT_EQ(JovGPU_hasExtension(list, "GL_ARB_foo_bar"), 1);
    // rounded is the return value and pw, ph are the outputs. A size of 0x8 becomes 0x0 and
    // reports 1 because the height was changed, whereas 0x0 and the negative pair also give 0x0
    // but report 0.
    struct Row {
        int line, w, h, pw, ph, rounded;
    } rows[] = {
        {__LINE__, 5, 8, 8, 8, 1}, {__LINE__, 8, 8, 8, 8, 0}, {__LINE__, 0, 8, 0, 0, 1},
        {__LINE__, 0, 0, 0, 0, 0}, {__LINE__, 1, 1, 4, 4, 1}, {__LINE__, -3, -1, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // Starting at -1 shows that both outputs are written, including the rows where the result
        // is 0.
        int pw = -1, ph = -1;
        EXPECT_EQ(JovGPU_computeTextureSize(row.w, row.h, &pw, &ph), row.rounded) << "line " << row.line;
        EXPECT_EQ(pw, row.pw) << "line " << row.line;
        EXPECT_EQ(ph, row.ph) << "line " << row.line;
    }
}

} // namespace
