/*
 * test_scene_glyphtcl.cpp -- glyphprepare's failure path in a plain Tcl
 * interpreter on a headless GL context: a text program forced not to link
 * is the Tcl error "glyph program failed to link" with the info log in
 * errorInfo, no process exit, and the next prepare works.
 */
#include <gtest/gtest.h>

#include "glyph_internal.h"
#include "../lang/tcl/src/glyph_tcl.h"

#include <jovgpu.h>
#include <jovsal/log.h>

#include <string>

namespace {

TEST(GlyphTcl, LinkFailureIsATclError)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_NE((Tcl_InitStubs)(interp, "8.6", 0), nullptr);
    unsetenv("DISPLAY");
    JovLog_setPriority(JOVLOG_ERROR);
    JovGPUApplication *app = JovGPUApplication_create();
    ASSERT_EQ(JovGPUApplication_open(app, "offscreen"), 0);
    JovGPUWindow *window = JovGPUApplication_createWindow(app, nullptr, nullptr);
    JovGPUView *view = JovGPUWindow_createView(window, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(JovGPUView_enterCurrent(view), 0);

    sceneglyph::setFragmentMainForTest("float glyph_missing(float x);\n"
                                       "void main() { FRAGMENTOUTPUT = vec4(glyph_missing(1.0)); }\n");
    JovGPUGlyph *renderer = nullptr;
    EXPECT_EQ(SceneGlyph_prepare(interp, &renderer), TCL_ERROR);
    EXPECT_EQ(renderer, nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp), "glyph program failed to link");
    const char *info = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(std::string(info).find("info log of the glyph program:"), std::string::npos) << info;
    EXPECT_NE(std::string(info).find("glyph_missing"), std::string::npos) << info;

    sceneglyph::setFragmentMainForTest(nullptr);
    Tcl_ResetResult(interp);
    EXPECT_EQ(SceneGlyph_prepare(interp, &renderer), TCL_OK);
    EXPECT_NE(renderer, nullptr);
    size_t count = 99;
    JovGPUGlyphBuffer_vertices(JovGPUGlyph_getBuffer(renderer), &count);
    EXPECT_EQ(count, 0u);  // the starting text is gone
    JovGPUGlyph_release(renderer);
    EXPECT_EQ(JovGPU_clearGLError(), 0);

    JovGPUView_leaveCurrent(view);
    JovGPUView_terminate(view);
    JovGPUView_release(view);
    JovGPUWindow_release(window);
    JovGPUApplication_terminate(app);
    JovGPUApplication_release(app);
    Tcl_DeleteInterp(interp);
}

} // namespace
