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

#include <string>

namespace {

TEST(GpuGlx, PbufferContextThroughDispatch)
{
    XvfbServer server;
    ASSERT_TRUE(server.ok());
    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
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
    XFree(configs);
    int before = JovGPU_countContextTables();
    ASSERT_TRUE(glXMakeContextCurrent(display, pbuffer, pbuffer, context));
    ASSERT_NE(JovGPU_getCurrentTableGL(), nullptr);
    EXPECT_EQ(JovGPU_countContextTables(), before + 1);
    std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    EXPECT_EQ(version.rfind("4.5", 0), 0u) << version;
    EXPECT_NE(JovGPU_getFunctionGLX(JovGPU_indexGLX("glXSwapBuffers")), nullptr);
    EXPECT_NE(JovGPU_resolveGLX(JovGPU_getTableGLX(), "glXSwapIntervalMESA"), nullptr);

    glXMakeCurrent(display, None, nullptr);
    EXPECT_EQ(JovGPU_getCurrentTableGL(), nullptr);
    EXPECT_EQ(glGetError(), 0u);
    glXDestroyPbuffer(display, pbuffer);
    glXDestroyContext(display, context);
    EXPECT_EQ(JovGPU_countContextTables(), before);
    XCloseDisplay(display);
}

} // namespace
