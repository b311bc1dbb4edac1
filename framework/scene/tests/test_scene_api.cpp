/*
 * test_scene_api.cpp -- the scene widget's C interface (scene/widget.h)
 * against a real Tk on a private Xvfb display with Mesa: the scene::context
 * environment and its handle type, the lookups by path and by command, the
 * name maps, the subcommand functions, shader compilation, active
 * variables, uniform tensors, photos, the 2-D handle procedures and the
 * scene application's driver.
 */
#include <gtest/gtest.h>

#include "scene/package.h"
#include "scene/widget.h"
#include "xvfb.h"

#include <jovtcl/jovtcl.h>
#include <jovsal/log.h>
#include <jovsal/tensor.h>
#include <vornpkg/registry.h>

// Has to come before the GL headers: they declare entry points newer than OpenGL 1.1, such as
// glCreateProgram, glIsProgram and glDeleteShader, only when this macro is already defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

namespace {

// The comma expression runs Tcl_FindExecutable during static initialisation, before main and so
// before Tcl_CreateInterp, since Tcl wants it ahead of its other calls. The constant itself is
// always true.
const bool kTclReady = (Tcl_FindExecutable(nullptr), true);

// One X server, one interpreter and one widget, .s, serve the whole suite. GoogleTest makes a new
// fixture object for each test, but these statics persist, so a bound program, a photo or a 2-D
// handle left by one test is still there for the next.
class SceneApi : public ::testing::Test {
protected:
    static XvfbServer *xvfb;
    static Tcl_Interp *interp;
    // The order matters: Tk opens the display as it loads, so the server must be up first, and the
    // scene command exists only once its package is initialised. A failed ASSERT returns at once
    // and skips the later steps.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(kTclReady);
        JovLog_setPriority(JOVLOG_ERROR);
        xvfb = new XvfbServer("640x480x24");
        ASSERT_TRUE(xvfb->ok());
        interp = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Tcl_Eval(interp, "package require Tk; wm geometry . +0+0"), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Jovtcl_InitStandAlone(interp), TCL_OK) << Tcl_GetStringResult(interp);
        ASSERT_EQ(Scene_InitStandAlone(interp), TCL_OK) << Tcl_GetStringResult(interp);
        // Packing only schedules the layout; update runs the pending events, so .s is laid out
        // before the first test. The 64 by 48 size is relied on later, where the photo is expected
        // to be 64 wide.
        ASSERT_EQ(Tcl_Eval(interp, "scene .s -width 64 -height 48; pack .s; update"), TCL_OK)
            << Tcl_GetStringResult(interp);
    }
    static void TearDownTestSuite()
    {
        // Deleting the interpreter takes Tk's windows down, which still needs the display
        // connection, so the server goes last.
        Tcl_DeleteInterp(interp);
        delete xvfb;
    }
    /* Evaluates the script; its result ("ERROR: ..." on failure). */
    static std::string eval(const char *script)
    {
        int status = Tcl_Eval(interp, script);
        // Copied because the next evaluation overwrites the interpreter's result.
        std::string result = Tcl_GetStringResult(interp);
        return status == TCL_OK ? result : "ERROR: " + result;
    }
    /* Runs one of the subcommand functions on the words. */
    static int run(int (*proc)(Scene *, Tcl_Interp *, int, Tcl_Obj *const[]), Scene *scene,
                   std::vector<const char *> words)
    {
        std::vector<Tcl_Obj *> objv;
        for (const char *word : words) {
            objv.push_back(Tcl_NewStringObj(word, -1));
            // A new Tcl object starts with a count of zero. Holding a reference keeps the word
            // alive even if the procedure takes and drops one of its own; the loop after the call
            // gives it back.
            Tcl_IncrRefCount(objv.back());
        }
        // Clears what an earlier call left, so that result() afterwards shows only this
        // procedure's message.
        Tcl_ResetResult(interp);
        int status = proc(scene, interp, static_cast<int>(objv.size()), objv.data());
        for (Tcl_Obj *obj : objv) {
            Tcl_DecrRefCount(obj);
        }
        return status;
    }
    static std::string result() { return Tcl_GetStringResult(interp); }
    /* The widget, its GL context left current by a subcommand. */
    static Scene *current()
    {
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // The tests therefore check the returned pointer themselves where it matters.
        EXPECT_EQ(eval(".s makecurrent"), "");
        return Scene_fromCommandName(interp, ".s");
    }
};
XvfbServer *SceneApi::xvfb;
Tcl_Interp *SceneApi::interp;

TEST_F(SceneApi, ContextEnvironmentReleasesWindows)
{
    VornUtilsEnv *env = VornUtils_getEnv(interp, SCENE_CONTEXT_ENV);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(VornUtils_getClientData(env), nullptr);
    VornUtilsHandleType *type = VornUtils_getHandleType(env, SCENE_CONTEXT_HANDLE_TYPE);
    ASSERT_NE(type, nullptr);
    JovGPUApplication *app = JovGPUApplication_create();
    JovGPUWindow *window = JovGPUWindow_create(app);
    ASSERT_NE(window, nullptr);
    // Adds a second reference for the handle type to own. The count goes from 1 to 2, hence
    // shared, and falls back to 1 when the handle is deleted, leaving the window usable for the
    // terminate and release below.
    JovGPUWindow_retain(window);
    EXPECT_EQ(JovGPUWindow_isshared(window), 1);
    const char *name = VornUtils_registerHandle(type, nullptr, window);
    ASSERT_NE(name, nullptr);
    std::string kept = name;
    EXPECT_EQ(VornUtils_getHandle(type, kept.c_str()), window);
    EXPECT_EQ(VornUtils_deleteHandle(type, kept.c_str()), 0);
    EXPECT_EQ(JovGPUWindow_isshared(window), 0); /* the type's release hook dropped one */
    JovGPUWindow_terminate(window);
    JovGPUWindow_release(window);
    JovGPUApplication_terminate(app);
    JovGPUApplication_release(app);
}

TEST_F(SceneApi, LookupsByPathAndCommand)
{
    // This lookup hands over a reference, which the releases at the end of the test account for.
    // The lookups by command below are not matched by a release.
    Scene *found = Scene_findByPath(interp, ".s");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(Scene_getPathName(found), ".s");
    EXPECT_EQ(Scene_findByPath(interp, ".nosuch"), nullptr);
    EXPECT_EQ(Scene_findByPath(interp, "s"), nullptr);
    EXPECT_EQ(Scene_findByPath(interp, "."), nullptr); /* the main window is no scene */

    EXPECT_EQ(Scene_fromCommandName(interp, ".s"), found);
    Tcl_Obj *word = Tcl_NewStringObj(".s", -1);
    Tcl_IncrRefCount(word);
    EXPECT_EQ(Scene_fromCommandObj(interp, word), found);
    Tcl_DecrRefCount(word);
    // Two distinct failures: the first name is no command at all, while the other two are existing
    // commands that do not stand for a scene.
    struct {
        const char *name;
        const char *message;
    } failures[] = {
        {"nosuch_command", "expected command argument"},
        {"set", "expected handle command argument"},
        {"::scene::matrix", "expected handle command argument"},
    };
    for (const auto &c : failures) {
        Tcl_ResetResult(interp);
        EXPECT_EQ(Scene_fromCommandName(interp, c.name), nullptr) << c.name;
        EXPECT_EQ(result(), c.message) << c.name;
    }
    // The command of a 2-D context leads back to the widget that made it, not only the widget's
    // own command.
    std::string handle = eval(".s context2d");
    EXPECT_EQ(Scene_fromCommandName(interp, handle.c_str()), found);

    /* A second widget, destroyed: the reference keeps its memory, no path. */
    ASSERT_EQ(eval("scene .t -width 16 -height 16; pack .t; update; set x ok"), "ok");
    Scene *other = Scene_findByPath(interp, ".t");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, found);
    // The update lets any destruction deferred to idle time run before the checks. The reference
    // from the lookup above keeps the pointer valid for them.
    EXPECT_EQ(eval("destroy .t; update"), "");
    EXPECT_EQ(Scene_getPathName(other), nullptr);
    EXPECT_EQ(Scene_findByPath(interp, ".t"), nullptr);
    Scene_release(other);
    // One retain and two releases: the first release undoes the retain, the second returns the
    // reference obtained by the path lookup at the top.
    Scene_retain(found);
    Scene_release(found);
    Scene_release(found);
}

TEST_F(SceneApi, NameMapsAndTextures)
{
    Scene *scene = current();
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(run(Scene_textureCmd, scene, {".s", "texture", "create", "-width", "5", "-height", "3"}), TCL_OK)
        << result();
    std::string first = result();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first.rfind("tex", 0), 0u);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    const char *named = Scene_addNamed(scene, "tex", texture, 8, 2);
    ASSERT_NE(named, nullptr);
    std::string name = named;
    // Both ways of naming a texture draw on the same counter: if the subcommand returned tex4,
    // substr(3) gives "4" and the added texture must be tex5.
    EXPECT_EQ(name, "tex" + std::to_string(std::stoi(first.substr(3)) + 1));
    EXPECT_EQ(eval((".s texture width " + name).c_str()), "8");
    EXPECT_EQ(eval((".s texture id " + name).c_str()), std::to_string(texture));
    // A zero object id is refused even for a known prefix, and an unknown prefix is refused even
    // with a nonzero id.
    EXPECT_EQ(Scene_addNamed(scene, "tex", 0, 8, 2), nullptr);
    EXPECT_EQ(Scene_addNamed(scene, "other", 7, 8, 2), nullptr);
    GLuint program = glCreateProgram();
    const char *prog = Scene_addNamed(scene, "prog", program, 0, 0);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(std::string(prog).rfind("prog", 0), 0u);
    EXPECT_EQ(eval((".s program delete " + std::string(prog)).c_str()), "");
    // Deleting by name removes the GL object too, not just the map entry. The program was never
    // put in use, so GL does not postpone its deletion.
    EXPECT_EQ(glIsProgram(program), GL_FALSE);

    scene = current();
    EXPECT_EQ(run(Scene_texParameterCmd, scene, {".s", "texparameter", "-minfilter", "nearest"}), TCL_OK) << result();
    EXPECT_EQ(run(Scene_texParameterCmd, scene, {".s", "texparameter", "-wrap"}), TCL_ERROR);
    EXPECT_EQ(result(), "missing argument after -wrap option");
    EXPECT_EQ(run(Scene_textureCmd, scene, {".s", "texture", "width", "nosuch"}), TCL_ERROR);
    EXPECT_EQ(result(), "no texture \"nosuch\"");
}

TEST_F(SceneApi, ShadersUniformsAttributesElements)
{
    Scene *scene = current();
    ASSERT_NE(scene, nullptr);
    // Starts at a nonzero value so that the zero checked below must have been written by the call.
    // An empty source succeeds without creating a shader.
    unsigned int shader = 99;
    EXPECT_EQ(Scene_compileShader(interp, GL_VERTEX_SHADER, nullptr, "", &shader), TCL_OK);
    EXPECT_EQ(shader, 0u);
    // DECL_IN is not a GLSL word, so this compiles only because Scene_compileShader supplies a
    // meaning for it. The caller owns the resulting shader and deletes it.
    EXPECT_EQ(Scene_compileShader(interp, GL_VERTEX_SHADER, "",
                                  "DECL_IN vec3 position; void main() { gl_Position = vec4(position, 1.0); }",
                                  &shader),
              TCL_OK)
        << result();
    EXPECT_NE(shader, 0u);
    glDeleteShader(shader);
    EXPECT_EQ(Scene_compileShader(interp, GL_FRAGMENT_SHADER, nullptr, "void main() { undeclared(); }", &shader),
              TCL_ERROR);
    EXPECT_EQ(result(), "fragment shader compilation failed");
    EXPECT_EQ(shader, 0u);

    // The program stays in use after this script; the variable listings, binduniform and
    // bindattribute calls below all work on it.
    EXPECT_EQ(eval("set p [.s program create -vertex {DECL_IN vec3 position; void main() { gl_Position = "
                   "vec4(position, 1.0); }} -fragment {uniform vec4 u_color; void main() { FRAGMENTOUTPUT = "
                   "u_color; }}]; .s program use $p"),
              "");
    scene = current();
    ASSERT_EQ(Scene_listActiveVariables(interp, 1), TCL_OK) << result();
    EXPECT_EQ(result(), "{u_color vec4 1 0}");
    ASSERT_EQ(Scene_listActiveVariables(interp, 0), TCL_OK) << result();
    EXPECT_NE(result().find("position vec3 1"), std::string::npos) << result();

    // The type and count together decide the shape a value must have. Four numbers fit one vec4
    // either flat or as a single row, and three numbers fit a float array of 3, but "1 2" has rank
    // 1 where a mat2 needs rank 2.
    struct {
        const char *value;
        unsigned int type;
        int count;
        const char *error; /* null: accepted */
    } cases[] = {
        {"1 0 0 1", GL_FLOAT_VEC4, 1, nullptr},
        {"{1 0 0 1}", GL_FLOAT_VEC4, 1, nullptr},
        {"1 0 0", GL_FLOAT_VEC4, 1, "invalid dimension 0, expected 4 but got 3"},
        {"{1 0} {0 1}", GL_FLOAT_MAT2, 1, nullptr},
        {"1 2", GL_FLOAT_MAT2, 1, "invalid rank, expected 2 but got 1"},
        {"1 2 3", GL_FLOAT, 3, nullptr},
        {"1 2", GL_INT_VEC2, 1, nullptr},
        {"1 2", GL_SAMPLER_2D, 1, "uniform of unsupported type"},
        {"", GL_FLOAT_VEC4, 1, "expected a tensor value"},
    };
    for (const auto &c : cases) {
        Tcl_Obj *value = Tcl_NewStringObj(c.value, -1);
        Tcl_IncrRefCount(value);
        // Reset for each case, so a rejected value must leave it null. On success the caller
        // receives a reference and releases it below.
        JovTensor *tensor = nullptr;
        int status = Scene_uniformTensor(interp, scene, value, c.type, c.count, &tensor);
        if (c.error == nullptr) {
            EXPECT_EQ(status, TCL_OK) << c.value << ": " << result();
            EXPECT_NE(tensor, nullptr);
        } else {
            EXPECT_EQ(status, TCL_ERROR) << c.value;
            EXPECT_NE(result().find(c.error), std::string::npos) << c.value << ": " << result();
            EXPECT_EQ(tensor, nullptr);
        }
        if (tensor != nullptr) {
            JovTensor_release(tensor);
        }
        Tcl_DecrRefCount(value);
    }
    EXPECT_EQ(run(Scene_bindUniformCmd, scene, {".s", "binduniform", "u_color", "0 1 0 1"}), TCL_OK) << result();
    EXPECT_EQ(run(Scene_bindUniformCmd, scene, {".s", "binduniform", "u_nosuch", "1"}), TCL_ERROR);
    EXPECT_EQ(result(), "uniform \"u_nosuch\" not found");
    EXPECT_EQ(run(Scene_bindAttributeCmd, scene,
                  {".s", "bindattribute", "triangles", "position", "{-1 -1 0} {1 -1 0} {-1 1 0}"}),
              TCL_OK)
        << result();
    EXPECT_EQ(run(Scene_bindAttributeCmd, scene, {".s", "bindattribute", "triangles", "position"}), TCL_ERROR);
    // Without a program name this leaves none in use, so the element call that follows must draw
    // without the one created above.
    EXPECT_EQ(eval(".s program use"), "");
    scene = current();
    EXPECT_EQ(run(Scene_elementCmd, scene, {".s", "element", "triangles", "-vertices", "{-1 -1 0} {1 -1 0} {-1 1 0}", "-indices", "0 1 2"}),
              TCL_OK)
        << result();
    EXPECT_EQ(run(Scene_elementCmd, scene, {".s", "element", "nosuch"}), TCL_ERROR);
    EXPECT_NE(result().find("bad flag \"nosuch\""), std::string::npos) << result();
}

TEST_F(SceneApi, PhotoAndHandleProcedures)
{
    // The clear colour is pure blue, so a pixel read back as 0 0 255 shows that the photo really
    // came from the framebuffer.
    ASSERT_EQ(eval("image create photo ph; .s viewport 0 0 64 48; .s clearcolor {0 0 1}; .s clear; set x ok"), "ok");
    Scene *scene = current();
    ASSERT_EQ(Scene_takePhoto(scene, interp, "ph"), TCL_OK) << result();
    EXPECT_EQ(eval("ph get 10 10"), "0 0 255");
    EXPECT_EQ(eval("image width ph"), "64");
    EXPECT_EQ(Scene_takePhoto(scene, interp, "nosuch"), TCL_ERROR);

    std::string handle = eval(".s context2d");
    Tcl_CmdInfo info;
    // The command's own procedure and client data are fetched so the test can call them directly,
    // outside Tcl's dispatch.
    ASSERT_EQ(Tcl_GetCommandInfo(interp, handle.c_str(), &info), 1);
    EXPECT_EQ(info.objProc, SceneContext2D_handleCmd);
    Tcl_Obj *words[2] = {Tcl_NewStringObj(handle.c_str(), -1), Tcl_NewStringObj("beginframe", -1)};
    for (Tcl_Obj *word : words) {
        Tcl_IncrRefCount(word);
    }
    EXPECT_EQ(SceneContext2D_handleCmd(info.objClientData, interp, 1, words), TCL_ERROR);
    EXPECT_NE(result().find("wrong # args"), std::string::npos);
    EXPECT_EQ(SceneContext2D_handleCmd(info.objClientData, interp, 2, words), TCL_OK) << result();
    // Ends the frame begun by the direct call above, so none is open when the vector context is
    // deleted.
    EXPECT_EQ(eval((handle + " cancelframe").c_str()), "");
    SceneContext2D_deleteProc(info.objClientData); /* the vector context goes, the command stays */
    EXPECT_EQ(SceneContext2D_handleCmd(info.objClientData, interp, 2, words), TCL_ERROR);
    EXPECT_EQ(result(), "invalid null context");
    for (Tcl_Obj *word : words) {
        Tcl_DecrRefCount(word);
    }
    // Renaming to the empty string deletes a Tcl command, which frees its name for the next
    // context.
    EXPECT_EQ(eval(("rename " + handle + " {}").c_str()), "");
    EXPECT_EQ(eval(".s context2d"), handle); /* a new vector context under the first free name */
    EXPECT_EQ(eval(".s error"), "0");
}

TEST_F(SceneApi, ApplicationDriver)
{
    JovGPUApplication *app = SceneApp_create(interp);
    ASSERT_NE(app, nullptr);
    SceneApp_driverStep(app, 0);
    int data = 0;
    JovGPUWindow *window = SceneApp_driverCreateWindow(app, nullptr, &data);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SceneApp_driverCreateView(app, window, nullptr, nullptr), nullptr); /* no conf, no widget */
    JovGPUWindow_terminate(window); /* as the widget gives up a window without view */
    JovGPUWindow_release(window);
    SceneApp_driverTerminate(app);
    EXPECT_EQ(SceneApp_driverCreateWindow(app, nullptr, &data), nullptr); /* the driver is gone */
    JovGPUApplication_terminate(app);
    // Termination may still be in progress here; one pass of the run loop lets it proceed before
    // the last reference is dropped.
    if (JovGPUApplication_getState(app) == JOVGPU_APP_TERMINATING) {
        JovGPUApplication_runonce(app);
    }
    JovGPUApplication_release(app);
}

} // namespace
