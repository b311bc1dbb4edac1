/*
 * test_gpu_glx.cpp -- the GLX dispatch functions under Xvfb: a pbuffer
 * context made through glXChooseFBConfig / glXCreateNewContext /
 * glXMakeContextCurrent answers GL through the GL dispatch, and releasing
 * it clears the thread's table.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glx.h>

#include <jovgpu.h>

#include "xvfb.h"

#include <EGL/egl.h>
#include <cstdio>
#include <string>

namespace {

TEST(GpuGlx, PbufferContextThroughDispatch)
{
    XvfbServer server;
    ASSERT_TRUE(server.ok());
    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    // Attribute and value pairs, ended by None. GLX_PBUFFER_BIT has to be named because
    // glXChooseFBConfig otherwise looks for configs that can draw to windows. The colour sizes are
    // minimums, not exact values.
    const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
    ASSERT_NE(configs, nullptr);
    ASSERT_GT(count, 0);
    GLXContext context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    ASSERT_NE(context, nullptr);
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, 16, GLX_PBUFFER_HEIGHT, 16, None};
    GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], pbufferAttributes);
    // XFree gives back only the array that glXChooseFBConfig allocated. It comes after the last
    // use of configs[0], which both the context and the pbuffer are made from.
    XFree(configs);
    // Counted after the context is created but before it is bound, so the difference of one
    // checked below belongs to the make-current alone.
    int before = JovGPU_countContextTables();
    ASSERT_TRUE(glXMakeContextCurrent(display, pbuffer, pbuffer, context));
    ASSERT_NE(JovGPU_getCurrentTableGL(), nullptr);
    EXPECT_EQ(JovGPU_countContextTables(), before + 1);
    std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    // rfind with position 0 can match only at index 0, so this is a prefix test: a string starting
    // with "4.5" gives 0, any other gives npos.
    EXPECT_EQ(version.rfind("4.5", 0), 0u) << version;
    EXPECT_NE(JovGPU_getFunctionGLX(JovGPU_indexGLX("glXSwapBuffers")), nullptr);
    EXPECT_NE(JovGPU_resolveGLX(JovGPU_getTableGLX(), "glXSwapIntervalMESA"), nullptr);

    // The context is let go before it is destroyed. GLX puts off the destruction of a context that
    // is still current, so the other order would leave it alive past glXDestroyContext.
    glXMakeCurrent(display, None, nullptr);
    EXPECT_EQ(JovGPU_getCurrentTableGL(), nullptr);
    // No table is current here, yet a GL call through the dispatch must still return, and with 0,
    // instead of jumping through a null table.
    EXPECT_EQ(glGetError(), 0u);
    glXDestroyPbuffer(display, pbuffer);
    glXDestroyContext(display, context);
    EXPECT_EQ(JovGPU_countContextTables(), before);
    XCloseDisplay(display);
}

// Returns what the command writes to standard output. Each block is appended with its length, and
// the loop ends when fread gives 0. The exit status is dropped, so a command that fails shows up
// only as text the caller does not find.
std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

TEST(GpuGlx, ConfContextsAndAlternatingApis)
{
    XvfbServer server;
    ASSERT_TRUE(server.ok());
    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    JovGPUConf *conf = JovGPUConf_create();
    JovGPUConf_setGLAPI(conf, 1);
    // Asks for more than the test expects to get: with 4.6 requested, creation must still succeed,
    // and the version string checked below reads 4.5 core.
    JovGPUConf_setGLVersion(conf, 4, 6);
    void *config = nullptr;
    void *glx = JovGPU_createContextGLX(conf, display, DefaultScreen(display), nullptr, &config);
    ASSERT_NE(glx, nullptr);
    // The pbuffer uses the config that the context creation chose and wrote back, because GLX
    // refuses to bind a context to a drawable that does not match it.
    unsigned long pbuffer = JovGPU_createPbufferGLX(display, config, 16, 16);
    JovGPUContext *glxContext = JovGPUContext_createGLX(nullptr, display, glx, config, pbuffer);
    ASSERT_EQ(JovGPUContext_makeCurrent(glxContext), 0);
    std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    EXPECT_EQ(version.rfind("4.5 (Core Profile)", 0), 0u) << version;

    // The same extension answers as glxinfo gives for a core profile.
    std::string info = run("glxinfo 2>/dev/null");
    // glxinfo is given no display argument and so follows DISPLAY, which is why that variable is
    // unset only further down.
    size_t core = info.find("OpenGL core profile extensions:");
    // Searching from core finds the first version line after the core list. If there is none, end
    // is npos and substr runs to the end of the text. If core itself is npos, the assertion below
    // stops the test before substr could throw.
    size_t end = info.find("OpenGL version string:", core);
    ASSERT_NE(core, std::string::npos);
    std::string coreList = info.substr(core, end - core);
    for (const char *name : {"GL_KHR_debug", "GL_ARB_vertex_array_object", "GL_ARB_texture_storage",
                             "GL_ARB_compute_shader", "GL_ARB_direct_state_access", "GL_EXT_texture_sRGB_decode",
                             "GL_NV_fence", "GL_ARB_bindless_texture", "GL_AMD_shader_ballot", "GL_ARB_sparse_buffer"}) {
        // The name must be followed by a comma or a line end. A bare search for
        // GL_ARB_texture_storage would also match inside GL_ARB_texture_storage_multisample and
        // report an extension that is not listed.
        bool listed = coreList.find(std::string(name) + ",") != std::string::npos ||
                      coreList.find(std::string(name) + "\n") != std::string::npos;
        EXPECT_EQ(JovGPU_hasExtensionGL(name), listed ? 1 : 0) << name;
    }
    EXPECT_NE(info.find("Max GLES[23] profile version: 3.2"), std::string::npos);
    EXPECT_EQ(JovGPU_hasExtensionGLX(display, DefaultScreen(display), "GLX_ARB_create_context"), 1);

    // Alternate with an EGL context on the same thread: each make-current
    // first lets the other API's context go.
    unsetenv("DISPLAY");
    JovGPUContext *egl = JovGPUContext_createEGLOffscreen(nullptr);
    ASSERT_NE(egl, nullptr);
    // No make-current call stands between the creation and these checks: creating the offscreen
    // EGL context is itself expected to bind it and to displace the GLX one.
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(glGetString(GL_VERSION))).rfind("OpenGL ES", 0), 0u);
    // Several rounds show that a context can be bound again after the other API has displaced it,
    // and that the GL dispatch follows each switch.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(JovGPUContext_makeCurrent(glxContext), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(glGetString(GL_VERSION))).rfind("4.5", 0), 0u);
        ASSERT_EQ(JovGPUContext_makeCurrent(egl), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(glGetString(GL_VERSION))).rfind("OpenGL ES", 0), 0u);
    }
    // Both contexts go before the pbuffer and the display connection that the GLX one uses. The
    // EGL context is the current one at this point, so the second release covers a context that is
    // not current.
    JovGPUContext_release(egl);
    JovGPUContext_release(glxContext);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    JovGPU_destroyPbufferGLX(display, pbuffer);
    JovGPUConf_release(conf);
    XCloseDisplay(display);
}

// A config carries the depth and stencil bits asked for and no more than
// it must: GLX lists the deepest buffers first, and a widget that asked for
// none would otherwise clear a 24/8 depth-stencil buffer on every frame.
TEST(GpuGlx, ConfigsCarryNoUnaskedDepthOrStencil)
{
    XvfbServer server;
    ASSERT_TRUE(server.ok());
    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    // The value starts at -1, so a query that writes nothing fails even the 0/0 row, where the
    // least allowed depth and stencil are 0.
    auto bits = [&](GLXFBConfig config, int attribute) {
        int value = -1;
        glXGetFBConfigAttrib(display, config, attribute, &value);
        return value;
    };
    struct Row {
        int depth, stencil;       /* the conf's request */
        int minDepth, minStencil; /* what the config must have at least */
    };
    // The third row shows why request and minimum are kept apart: 16 depth bits are asked for, but
    // the config must have at least 24.
    const Row rows[] = {{0, 0, 0, 0}, {0, 8, 0, 8}, {16, 0, 24, 0}, {24, 8, 24, 8}};
    for (const Row &row : rows) {
        JovGPUConf *conf = JovGPUConf_create();
        JovGPUConf_setGLAPI(conf, 1);
        JovGPUConf_setDepth(conf, row.depth);
        JovGPUConf_setStencil(conf, row.stencil);
        void *config = nullptr;
        void *glx = JovGPU_createContextGLX(conf, display, DefaultScreen(display), nullptr, &config);
        ASSERT_NE(glx, nullptr) << row.depth << "/" << row.stencil;
        auto chosen = static_cast<GLXFBConfig>(config);
        int depth = bits(chosen, GLX_DEPTH_SIZE), stencil = bits(chosen, GLX_STENCIL_SIZE);
        EXPECT_GE(depth, row.minDepth) << row.depth << "/" << row.stencil;
        EXPECT_GE(stencil, row.minStencil) << row.depth << "/" << row.stencil;
        // With both minimums at 0 the two checks above accept every valid config, so this row
        // needs its own test that the sum is exactly 0.
        if (row.depth == 0 && row.stencil == 0) {
            EXPECT_EQ(depth + stencil, 0);
        }
        // No RGBA8 config that meets the request has fewer of those bits.
        const int attributes[] = {GLX_X_RENDERABLE, True, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                                  GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                                  GLX_DEPTH_SIZE, row.minDepth, GLX_STENCIL_SIZE, row.minStencil, None};
        int count = 0;
        GLXFBConfig *all = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        // The sizes in the list are minimums, so configs with deeper colour can appear too. Only
        // those with exactly 8 bits a channel and the same double buffering as the chosen one are
        // compared. A chosen 24/8 config sums to 32 and fails in the 16/0 row if a 24/0 one,
        // summing to 24, exists.
        for (int i = 0; i < count; ++i) {
            if (bits(all[i], GLX_RED_SIZE) == 8 && bits(all[i], GLX_GREEN_SIZE) == 8 &&
                bits(all[i], GLX_BLUE_SIZE) == 8 && bits(all[i], GLX_ALPHA_SIZE) == 8 &&
                bits(all[i], GLX_DOUBLEBUFFER) == bits(chosen, GLX_DOUBLEBUFFER)) {
                EXPECT_GE(bits(all[i], GLX_DEPTH_SIZE) + bits(all[i], GLX_STENCIL_SIZE), depth + stencil)
                    << row.depth << "/" << row.stencil;
            }
        }
        if (all != nullptr) {
            XFree(all);
        }
        // No JovGPUContext was made around this raw context, so the test destroys it itself.
        glXDestroyContext(display, static_cast<GLXContext>(glx));
        JovGPUConf_release(conf);
    }
    XCloseDisplay(display);
}

// A conf asking for the compatibility profile gets it, with or without a
// version; the default stays core.
TEST(GpuGlx, CompatibilityProfileChoice)
{
    XvfbServer server;
    ASSERT_TRUE(server.ok());
    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    // The line number of each row is printed with a failure, since all rows share the same
    // assertions. A major of 0 means that no version is set on the conf.
    struct Case {
        int line, profile, major, minor;
        const char *prefix;
    } cases[] = {
        {__LINE__, JOVGPU_PROFILE_COMPATIBILITY, 0, 0, "4.5 (Compatibility Profile)"},
        // An asked version is a minimum: Mesa answers with its newest
        // compatibility version, which runs everything older.
        {__LINE__, JOVGPU_PROFILE_COMPATIBILITY, 3, 3, "4.5 (Compatibility Profile)"},
        {__LINE__, JOVGPU_PROFILE_COMPATIBILITY, 2, 1, "4.5 (Compatibility Profile)"},
        {__LINE__, JOVGPU_PROFILE_ANY, 0, 0, "4.5 (Core Profile)"},
    };
    for (const Case &c : cases) {
        JovGPUConf *conf = JovGPUConf_create();
        ASSERT_EQ(JovGPUConf_setGLProfile(conf, c.profile), 0);
        EXPECT_EQ(JovGPUConf_getGLProfile(conf), c.profile);
        // Skipping the call leaves the conf without an asked version, so the profile alone has to
        // decide which context is made.
        if (c.major > 0) {
            JovGPUConf_setGLVersion(conf, c.major, c.minor);
        }
        void *config = nullptr;
        void *glx = JovGPU_createContextGLX(conf, display, DefaultScreen(display), nullptr, &config);
        ASSERT_NE(glx, nullptr) << c.line;
        unsigned long pbuffer = JovGPU_createPbufferGLX(display, config, 8, 8);
        JovGPUContext *context = JovGPUContext_createGLX(nullptr, display, glx, config, pbuffer);
        ASSERT_EQ(JovGPUContext_makeCurrent(context), 0) << c.line;
        std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
        EXPECT_EQ(version.rfind(c.prefix, 0), 0u) << c.line << ": " << version;
        JovGPUContext_release(context);
        JovGPU_destroyPbufferGLX(display, pbuffer);
        JovGPUConf_release(conf);
    }
    JovGPUConf *conf = JovGPUConf_create();
    // A refused profile must leave the conf as it was: after 7 is turned down the getter still
    // gives JOVGPU_PROFILE_ANY. A null conf is refused with the same -1.
    EXPECT_EQ(JovGPUConf_setGLProfile(conf, 7), -1);
    EXPECT_EQ(JovGPUConf_getGLProfile(conf), JOVGPU_PROFILE_ANY);
    EXPECT_EQ(JovGPUConf_setGLProfile(nullptr, 1), -1);
    JovGPUConf_release(conf);
    XCloseDisplay(display);
}

} // namespace
