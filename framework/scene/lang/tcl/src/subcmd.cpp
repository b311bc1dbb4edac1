/*
 * subcmd.cpp -- the widget command of a scene widget: the 82-entry
 * subcommand table (unique prefixes), dispatch (entries 0-9 without GL,
 * the rest with the widget's context current and followed by the GL error
 * check "SceneCommand: %s"), and the query and single-state subcommands.
 * Rows whose subsystems are not built yet answer that they are not
 * available.
 */
#include "scenetcl_int.h"

// Must come before glext.h is included: that header declares the later entry points used here,
// such as glGetStringi and glBindVertexArray, as callable functions only when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <jovsal/assert.h>
#include <jovsal/log.h>

#include <jovsal/texttable.hpp>

#include <array>
#include <cstring>
#include <string_view>

#include "rowcall.hpp"

namespace {

const char kTag[] = "scene";

using Subcommand = int (*)(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

/* "none": exactly no further word. */
bool noArgs(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // objv[0] is the widget's command and objv[1] the subcommand, so two words mean nothing
    // follows. The null message makes the usage text show just those two words.
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return false;
    }
    return true;
}

/* A row whose subsystem is not built yet; the dispatcher names it. */
int notAvailable(Scene *, Tcl_Interp *, int, Tcl_Obj *const[])
{
    // Leaves no message of its own: SceneTk_widgetCmd has already put one naming the subcommand
    // into the result when it calls this. The function also serves as the mark by which kMissing
    // recognises such rows.
    return TCL_ERROR;
}

int setInt(Tcl_Interp *interp, Tcl_WideInt value)
{
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
    return TCL_OK;
}

// Tk looks the option up in the widget's option table and leaves its own message in the
// interpreter when the name is unknown, so the null branch only passes the failure on.
int cmdCget(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?option?");
        return TCL_ERROR;
    }
    Tcl_Obj *value = Tk_GetOptionValue(interp, reinterpret_cast<char *>(scene), scene->state->optionTable, objv[2],
                                       scene->tkwin);
    if (value == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

int cmdConfigure(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // From four words on there is at least one option with its value. For `.s configure -width
    // 100` objc is 4, and the two words from objv[2] are handed over. Fewer words only ask: three
    // describe one option, two describe the whole table, which Tk does when given a null name.
    if (objc >= 4) {
        return SceneTk_configure(interp, scene, objc - 2, objv + 2);
    }
    Tcl_Obj *info = Tk_GetOptionInfo(interp, reinterpret_cast<char *>(scene), scene->state->optionTable,
                                     objc == 3 ? objv[2] : nullptr, scene->tkwin);
    if (info == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, info);
    return TCL_OK;
}

int cmdWidth(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    // Until a view exists the answer comes from the widget's own field, so a script may ask for
    // the size before any GL setup. The four size queries share this fallback.
    return setInt(interp, scene->view ? JovGPUView_getWidth(scene->view) : scene->width);
}

int cmdHeight(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return setInt(interp, scene->view ? JovGPUView_getHeight(scene->view) : scene->height);
}

int cmdSurfaceWidth(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    // Without a view there is no separate surface size to ask for, so this gives the same value as
    // `width` does then.
    return setInt(interp, scene->view ? JovGPUView_getSurfaceWidth(scene->view) : scene->width);
}

int cmdSurfaceHeight(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return setInt(interp, scene->view ? JovGPUView_getSurfaceHeight(scene->view) : scene->height);
}

int cmdEngine(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    static const char *const engines[] = {"none", "user", "2d", "opengl", "vulkan", "metal"};
    // No view counts as engine 0 and reads "none". The names are indexed by the engine number, so
    // their order must match it; a number outside 0 to 5 gives an empty string instead of reading
    // past the array.
    int engine = scene->view ? JovGPUView_getDriverEngine(scene->view) : 0;
    Tcl_SetObjResult(interp, Tcl_NewStringObj(engine >= 0 && engine <= 5 ? engines[engine] : "", -1));
    return TCL_OK;
}

int cmdDebug(Scene *scene, Tcl_Interp *, int, Tcl_Obj *const[])
{
    JovGPUView_setDebug(scene->view, 2);
    return TCL_OK;
}

int cmdRender(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (!noArgs(interp, objc, objv)) {
        return TCL_ERROR;
    }
    // Draws nothing here, it only asks for a redraw. `render` and `postredisplay` both lead to
    // this handler.
    Scene_requestRedraw(scene);
    return TCL_OK;
}

int cmdContext3d(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("not yet implemented", -1));
    return TCL_ERROR;
}

int cmdError(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    // glGetError clears the flag it returns, so an error fetched by the script is not reported
    // again by the dispatcher's check after the row.
    return setInt(interp, glGetError());
}

int glString(Tcl_Interp *interp, GLenum name)
{
    const GLubyte *text = glGetString(name);
    if (text == nullptr) {
        // A null string means that GL refused the name. Reading the error here takes it away from
        // the dispatcher's check, and the command succeeds with the empty result that the
        // dispatcher set up before the call.
        glGetError();
        return TCL_OK;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reinterpret_cast<const char *>(text), -1));
    return TCL_OK;
}

int cmdVersion(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) { return glString(interp, GL_VERSION); }
int cmdVendor(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) { return glString(interp, GL_VENDOR); }
int cmdRenderer(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[]) { return glString(interp, GL_RENDERER); }
int cmdShading(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return glString(interp, GL_SHADING_LANGUAGE_VERSION);
}

int cmdGlslVersion(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return setInt(interp, JovGPU_getGlslVersion());
}

int cmdGlapi(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    // The view returns the kind of API as a number, 1 for desktop GL and 2 for GLES; anything else
    // becomes an empty string. The version is not wanted here, hence the null pointer.
    int api = JovGPUView_getGLApi(scene->view, nullptr);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(api == 1 ? "gl" : api == 2 ? "gles" : "", -1));
    return TCL_OK;
}

int cmdGlversion(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    // Starts at 0 so that the script gets a defined number even if the view has no version to
    // store.
    int version = 0;
    JovGPUView_getGLApi(scene->view, &version);
    return setInt(interp, version);
}

int cmdHasExtension(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "name");
        return TCL_ERROR;
    }
    return setInt(interp, JovGPU_hasExtensionGL(Tcl_GetString(objv[2])) ? 1 : 0);
}

int cmdExtensions(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    int version = 0;
    int api = JovGPUView_getGLApi(scene->view, &version);
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    if (api == 1 || api == 2) {
        // glGetStringi came with version 3.0 of both GL and GLES, and core profiles no longer
        // accept GL_EXTENSIONS in glGetString. Older contexts therefore return one string to
        // split, newer ones a name per index.
        if (version < 300) {
            const char *text = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
            while (text != nullptr && *text != '\0') {
                // Each turn skips blanks, then measures a word. For "GL_A  GL_B " it appends 4
                // characters, skips 2 blanks, appends 4 more, then skips the last blank and
                // measures 0, which adds nothing and leaves text on the closing null, ending the
                // loop.
                size_t skip = std::strspn(text, " \t");
                text += skip;
                size_t length = std::strcspn(text, " \t");
                if (length > 0) {
                    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(text, static_cast<int>(length)));
                }
                text += length;
            }
        } else {
            GLint count = 0;
            glGetIntegerv(GL_NUM_EXTENSIONS, &count);
            // The names are read only if the count was accepted. Otherwise the error is used up
            // here and the script gets an empty list, not a failure.
            if (glGetError() == GL_NO_ERROR) {
                for (GLint i = 0; i < count; ++i) {
                    const char *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, i));
                    if (name != nullptr && *name != '\0') {
                        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name, -1));
                    }
                }
            }
        }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int glInteger(Tcl_Interp *interp, GLenum name)
{
    // glGetIntegerv leaves its target alone when it rejects a name, so the preset 0 is what the
    // script then sees.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return setInt(interp, value);
}

int cmdMaxTextureSize(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return glInteger(interp, GL_MAX_TEXTURE_SIZE);
}

int cmdMaxTextureUnits(Scene *, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return glInteger(interp, GL_MAX_TEXTURE_IMAGE_UNITS);
}

/* The flags of enable and disable, in the order of their capabilities. */
constexpr auto kFlagNames = jov::makeTextTable([] {
    return std::to_array<std::string_view>({"fog", "lighting", "light0", "light1", "light2", "light3", "light4",
                                            "light5", "light6", "light7", "normalize", "alpha_test",
                                            "color_material", "offset", "cull_face", "dither", "depth_test",
                                            "blend", "texture_2d"});
});

int toggleFlags(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool on)
{
    const char *const *names = jov::nameList<kFlagNames>();
    // The index found in kFlagNames picks the entry here: "light0" is index 2 and so GL_LIGHT0.
    // The assertion below compares only the lengths, so when a flag is added both lists must be
    // changed at the same position.
    static const GLenum caps[] = {GL_FOG, GL_LIGHTING, GL_LIGHT0, GL_LIGHT1, GL_LIGHT2, GL_LIGHT3, GL_LIGHT4,
                                  GL_LIGHT5, GL_LIGHT6, GL_LIGHT7, GL_NORMALIZE, GL_ALPHA_TEST,
                                  GL_COLOR_MATERIAL, GL_POLYGON_OFFSET_FILL, GL_CULL_FACE, GL_DITHER,
                                  GL_DEPTH_TEST, GL_BLEND, GL_TEXTURE_2D};
    static_assert(sizeof caps / sizeof caps[0] == kFlagNames.size(), "one capability per flag");
    // Flags take effect one by one as they are read. `enable fog bogus blend` switches fog on,
    // fails at the second word and never reaches blend. With no flags the loop does not run and
    // the command succeeds.
    for (int i = 2; i < objc; ++i) {
        int index = 0;
        // With flags 0 Tcl accepts unique prefixes: "fo" finds fog, while "light" is ambiguous
        // between lighting and the numbered lights and is refused.
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "flag", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (on) {
            glEnable(caps[index]);
        } else {
            glDisable(caps[index]);
        }
    }
    return TCL_OK;
}

int cmdEnable(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return toggleFlags(interp, objc, objv, true);
}

int cmdDisable(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return toggleFlags(interp, objc, objv, false);
}

int cmdClearColor(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?color?");
        return TCL_ERROR;
    }
    // Two forms share the row: without a value the colour buffer is cleared at once, with one only
    // the colour for later clears is set. The dispatcher relies on this split when it treats the
    // form with a value as a state row.
    if (objc == 2) {
        glClear(GL_COLOR_BUFFER_BIT);
        scene->frameShown = 0; /* the back buffer is a new frame, as after `clear` */
        return TCL_OK;
    }
    float rgba[4];
    if (Scene_getColorf(interp, objv[2], rgba, nullptr) != TCL_OK) {
        return TCL_ERROR;
    }
    glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    return TCL_OK;
}

int cmdClearDepth(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?depth?");
        return TCL_ERROR;
    }
    if (objc == 2) {
        glClear(GL_DEPTH_BUFFER_BIT);
        scene->frameShown = 0; /* the back buffer is a new frame, as after `clear` */
        return TCL_OK;
    }
    double depth = 0;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &depth) != TCL_OK) {
        return TCL_ERROR;
    }
    // GL clamps the value to the range 0 to 1, so no range check is made here. The depth buffer
    // itself stays untouched until the next clear.
    glClearDepth(depth);
    return TCL_OK;
}

int cmdSwapBuffers(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (!noArgs(interp, objc, objv)) {
        return TCL_ERROR;
    }
    if (scene->view != nullptr) {
        // The flag is lowered just for this swap and then put back, so a script's explicit swap is
        // made with it off while a redraw in progress finds its own setting unchanged afterwards.
        bool skip = scene->redraw.skipLayerSwap;
        scene->redraw.skipLayerSwap = false;
        JovGPUView_swapBuffers(scene->view);
        scene->redraw.skipLayerSwap = skip;
    } else {
        glFlush();
    }
    return TCL_OK;
}

int cmdNothing(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Used for `makecurrent`: the dispatcher has already made the context current before a row of
    // this range runs, so only the word count is left to check.
    return noArgs(interp, objc, objv) ? TCL_OK : TCL_ERROR;
}

int cmdRestore(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (!noArgs(interp, objc, objv)) {
        return TCL_ERROR;
    }
    // The dispatcher has entered the view already, so this is a nested entry, and it is paired
    // with its own leave below. Zero means success; only then may GL be touched and the view be
    // left again.
    if (JovGPUView_enterCurrent(scene->view) == 0) {
        JovGPUView_restore(scene->view);
        // Comes after the view's restore so that the widget's own vertex array is the one bound
        // for the drawing that follows. Zero means the widget has none.
        if (scene->vertexArray != 0) {
            glBindVertexArray(scene->vertexArray);
        }
        JovGPUView_leaveCurrent(scene->view);
    }
    return TCL_OK;
}

/* One GL call without arguments, "none" checked. */
template <void (*Call)()>
int plainCall(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (!noArgs(interp, objc, objv)) {
        return TCL_ERROR;
    }
    // The call is a template argument, so each instantiation is a separate function with the
    // Subcommand signature and can stand in the table directly.
    Call();
    return TCL_OK;
}

// These wrappers give the GL calls the plain shape without arguments that plainCall takes;
// glPushAttrib, for one, needs a mask.
void doFlush() { glFlush(); }
void doFinish() { glFinish(); }
void doPush() { glPushMatrix(); }
void doPop() { glPopMatrix(); }
// Only the lighting group is saved, such as lights, materials and shade model. Changes to blending
// or the depth test made after `pushattrib` therefore survive `popattrib`.
void doPushAttrib() { glPushAttrib(GL_LIGHTING_BIT); }
void doPopAttrib() { glPopAttrib(); }

int cmdNavigate(Scene *, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

int cmdDrawBuffer(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "mode");
        return TCL_ERROR;
    }
    int mode = 0;
    if (Tcl_GetIntFromObj(interp, objv[2], &mode) != TCL_OK) {
        return TCL_ERROR;
    }
    GLenum buffer = static_cast<GLenum>(mode);
    // Stereo buffers are folded onto the plain ones, because a context without stereo has no right
    // buffers. GL_BACK_LEFT, 1026, becomes GL_BACK, 1029; GL_LEFT and GL_RIGHT, which span front
    // and back, become GL_FRONT. Other values pass unchanged and are left for GL to judge.
    if (buffer == GL_FRONT_LEFT || buffer == GL_FRONT_RIGHT || buffer == GL_LEFT || buffer == GL_RIGHT) {
        buffer = GL_FRONT;
    } else if (buffer == GL_BACK_LEFT || buffer == GL_BACK_RIGHT) {
        buffer = GL_BACK;
    }
    glDrawBuffer(buffer);
    return TCL_OK;
}

int cmdClear(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, "?mask?");
        return TCL_ERROR;
    }
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Marks the back buffer as holding a new frame not yet shown, the same step that the immediate
    // forms of `clearcolor` and `cleardepth` take.
    scene->frameShown = 0;
    return TCL_OK;
}

int cmdLoadIdentity(Scene *, Tcl_Interp *, int, Tcl_Obj *const[])
{
    // Acts on whichever matrix stack is selected at that moment, so a script has to choose with
    // `matrixmode` first.
    glLoadIdentity();
    return TCL_OK;
}

int cmdContextTag(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (!noArgs(interp, objc, objv)) {
        return TCL_ERROR;
    }
    return setInt(interp, scene->serial);
}

// One subcommand: the full word that scripts may shorten and the handler that runs it. Keeping
// both in one row lets the lists below be derived from a single table without their indices
// drifting apart.
struct Row {
    std::string_view name;
    Subcommand run;
};

constexpr Subcommand NA = notAvailable;

/* The table, read only while compiling; its order is the index. */
constexpr auto kRows = [] {
    return std::to_array<Row>({
    {"cget", cmdCget}, {"configure", cmdConfigure}, {"width", cmdWidth}, {"height", cmdHeight},
    {"surfacewidth", cmdSurfaceWidth}, {"surfaceheight", cmdSurfaceHeight}, {"engine", cmdEngine},
    {"debug", cmdDebug}, {"render", cmdRender}, {"postredisplay", cmdRender},
    /* 10: with the context current */
    {"context2d", SceneCmd_context2d}, {"context3d", cmdContext3d}, {"error", cmdError}, {"version", cmdVersion},
    {"vendor", cmdVendor}, {"renderer", cmdRenderer}, {"shading_language_version", cmdShading},
    {"glsl_version", cmdGlslVersion}, {"glapi", cmdGlapi}, {"glversion", cmdGlversion},
    {"hasextension", cmdHasExtension}, {"extensions", cmdExtensions}, {"max_texture_size", cmdMaxTextureSize},
    {"max_texture_units", cmdMaxTextureUnits}, {"enable", cmdEnable}, {"disable", cmdDisable},
    {"clearcolor", cmdClearColor}, {"cleardepth", cmdClearDepth}, {"program", SceneCmd_program},
    {"swapbuffers", cmdSwapBuffers}, {"makecurrent", cmdNothing}, {"restore", cmdRestore},
    {"flush", plainCall<doFlush>}, {"finish", plainCall<doFinish>},
    /* 34 */
    {"element", Scene_elementCmd}, {"blendfunc", SceneCmd_blendfunc}, {"begin", SceneCmd_begin}, {"end", SceneCmd_end}, {"lbegin", SceneCmd_lbegin}, {"lend", SceneCmd_lend},
    {"ldelete", SceneCmd_ldelete}, {"lcall", SceneCmd_lcall}, {"vertex", SceneCmd_vertex}, {"normal", SceneCmd_normal}, {"texcoords", SceneCmd_texcoords}, {"color", SceneCmd_color},
    {"texcolor", SceneCmd_texcolor}, {"material", SceneCmd_material}, {"light", SceneCmd_light}, {"fog", SceneCmd_fog}, {"texmode", SceneCmd_texmode}, {"texture", Scene_textureCmd},
    {"texparameter", Scene_texParameterCmd}, {"translate", SceneCmd_translate}, {"scale", SceneCmd_scale}, {"rotate", SceneCmd_rotate},
    /* 56 */
    {"push", plainCall<doPush>}, {"pop", plainCall<doPop>}, {"pushattrib", plainCall<doPushAttrib>},
    {"popattrib", plainCall<doPopAttrib>}, {"navigate", cmdNavigate}, {"cameramove", SceneCmd_cameramove},
    {"camerarotate", SceneCmd_camerarotate}, {"camerareset", SceneCmd_camerareset}, {"drawbuffer", cmdDrawBuffer}, {"clear", cmdClear},
    {"frustum", SceneCmd_frustum}, {"ortho", SceneCmd_ortho}, {"viewport", SceneCmd_viewport}, {"matrixmode", SceneCmd_matrixmode}, {"loadidentity", cmdLoadIdentity},
    {"bindattribute", Scene_bindAttributeCmd}, {"binduniform", Scene_bindUniformCmd}, {"activetexture", SceneCmd_activetexture}, {"bindtexture", SceneCmd_bindtexture},
    {"contexttag", cmdContextTag},
    /* 76 */
    {"glyphprepare", SceneCmd_glyphprepare}, {"glyphtext", SceneCmd_glyphtext}, {"glyphuse", SceneCmd_glyphuse},
    {"glyphdraw", SceneCmd_glyphdraw}, {"glyphrelease", SceneCmd_glyphrelease},
    {"takephoto", SceneCmd_takephoto},
    });
};
// Built from kRows in the same order, so an index found among the names is also the index of the
// handler and of the entries in kMissing, kBound and kPlain.
constexpr auto kNames = jov::makeTextTable(kRows, [](const Row &row) { return row.name; });
constexpr auto kMissing = jov::mapRows(kRows, [](const Row &row) { return row.run == NA; });
constexpr int kRowCount = kNames.size();
static_assert(kRowCount == 82, "the widget command has 82 subcommands");
// Index of `context2d`. The dispatcher compares against it to decide whether a context is needed,
// so a row added before or moved across that point must change this number as well.
constexpr int kFirstWithContext = 10;

/* Rows that only make GL calls on the widget's context (besides reading
 * their words and setting the widget's own drawing fields): no script, no
 * view state. While that context is still bound to the thread (it stays
 * bound between subcommands and during a redraw), renders directly and
 * the view is settled, they run without entering the view or preserving
 * the widget: the queries and the immediate-mode drawing of display
 * scripts. State rows make no X request at all, so they also skip the X
 * error trap; drawing rows keep it, since a draw may have the driver
 * validate the drawable with the X server (its size after a swap). */
constexpr std::string_view kStateRows[] = {
    "error", "version", "vendor", "renderer", "shading_language_version", "glsl_version",
    "max_texture_size", "max_texture_units", "enable", "disable", "blendfunc", "ldelete", "normal",
    "texcoords", "color", "texcolor", "texmode", "translate", "scale", "rotate", "push", "pop", "pushattrib",
    "popattrib", "frustum", "ortho", "viewport", "matrixmode", "loadidentity", "contexttag"};
/* clearcolor and cleardepth clear the buffer when given no value. */
constexpr std::string_view kDrawingRows[] = {"clearcolor", "cleardepth", "clear", "begin", "end", "vertex",
                                             "lbegin", "lend", "lcall", "drawbuffer"};
/* swapbuffers shows the frame of a display script and runs no script; the
 * rasteriser puts its image with the X server inside the trap the swap
 * hook opens itself (glxSwapBuffers), so the row needs no second one. */
constexpr std::string_view kOwnTrapRows[] = {"swapbuffers"};

/* Rows before the context rows that neither run scripts nor can delete
 * the widget: they run without preserving it (`render` once a frame). */
constexpr std::string_view kPlainRows[] = {"width", "height", "surfacewidth", "surfaceheight", "engine",
                                           "debug", "render", "postredisplay"};

/* Drawing rows that only set state when given their value (`clearcolor
 * blue`): then they run as state rows, without the X error trap. */
constexpr std::string_view kStateWithValueRows[] = {"clearcolor", "cleardepth"};

// No sends a row through the full path that enters the view. The others may run directly on a
// bound context: State without an X error trap, Drawing inside one, and OwnTrap without one
// because the swap opens its own.
enum class Bound : uint8_t { No, State, Drawing, OwnTrap };

constexpr bool listed(std::string_view name, const std::string_view *rows, size_t count)
{
    // A plain search for the exact name is enough, since it is evaluated by the compiler while the
    // tables below are built and costs nothing when a command runs.
    for (size_t i = 0; i < count; ++i) {
        if (rows[i] == name) {
            return true;
        }
    }
    return false;
}

/* How a row may run on the bound context. */
constexpr auto kBound = jov::mapRows(kRows, [](const Row &row) {
    // The first list holding the name decides, and a name in none of them becomes No, so a new row
    // takes the full path until someone lists it.
    return listed(row.name, kStateRows, std::size(kStateRows))       ? Bound::State
           : listed(row.name, kDrawingRows, std::size(kDrawingRows)) ? Bound::Drawing
           : listed(row.name, kOwnTrapRows, std::size(kOwnTrapRows)) ? Bound::OwnTrap
                                                                     : Bound::No;
});
constexpr auto kPlain = jov::mapRows(kRows, [](const Row &row) {
    return listed(row.name, kPlainRows, std::size(kPlainRows));
});
constexpr auto kStateWithValue = jov::mapRows(kRows, [](const Row &row) {
    return listed(row.name, kStateWithValueRows, std::size(kStateWithValueRows));
});
// Catches a misspelt or misplaced name at compile time: it would match no suitable row, and the
// count would fall short of the list's length. At present 8 plain rows and 2 rows with a value
// have to be found.
static_assert([] {
    size_t plain = 0, withValue = 0;
    for (int i = 0; i < kRowCount; ++i) {
        plain += kPlain[i] && i < kFirstWithContext && !kMissing[i] ? 1 : 0;
        withValue += kStateWithValue[i] && kBound[i] == Bound::Drawing ? 1 : 0;
    }
    return plain == std::size(kPlainRows) && withValue == std::size(kStateWithValueRows);
}(), "plain rows run without the context, state-with-value rows are drawing rows");
// Counts table rows against list entries: 30 state, 10 drawing and 1 with its own trap make 41.
// Entering `clear` in the state list as well would raise the right side to 42 while the rows stay
// at 41, and the build would stop.
static_assert([] {
    size_t count = 0;
    for (int i = 0; i < kRowCount; ++i) {
        count += kBound[i] != Bound::No && i >= kFirstWithContext && !kMissing[i] ? 1 : 0;
    }
    return count == std::size(kStateRows) + std::size(kDrawingRows) + std::size(kOwnTrapRows);
}(), "every row that may run on the bound context is a row with the context, listed once");

/* The names, closed by null, for Tcl's index lookup (which keeps the pointer). */
const char *const *subcommandNames()
{
    return jov::nameList<kNames>();
}

int runRow(int index, Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The index must come from the lookup in kNames, which keeps it inside the table.
    return scenetcl::callRow(kRows, [](const Row &row) { return row.run; }, size_t(index), scene, interp, objc, objv);
}

} // namespace

// Picks the cheapest path that a row allows. Plain rows run at once, listed rows run directly if
// the context is bound and the view settled, and the rest run with the widget preserved and, from
// row 10 on, with the view entered. The first two paths skip preserving the widget, so a handler
// that starts running scripts or can delete the widget must be taken off their lists.
int SceneTk_widgetCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *scene = static_cast<Scene *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "command ?arg arg ...?");
        return TCL_ERROR;
    }
    if (scene == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid null context", -1));
        return TCL_ERROR;
    }
    int index = 0;
    // An exact name wins over longer ones, so "clear" is found although `clearcolor` and
    // `cleardepth` begin with it, while "cle" is ambiguous. On failure Tcl leaves a message
    // listing the choices.
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommandNames(), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    if (kPlain[index]) {
        // Handlers such as `render` set no result, so whatever an earlier command left must be
        // removed first or the script would receive it.
        Tcl_ResetResult(interp);
        return runRow(index, scene, interp, objc, objv);
    }
    // `clearcolor blue` has three words and only sets state, so it runs without the trap.
    // `clearcolor` alone has two, really clears, and keeps its Drawing entry.
    Bound bound = kStateWithValue[index] && objc == 3 ? Bound::State : kBound[index];
    if (bound != Bound::No && SceneP_isBound(scene->platform) && JovGPUView_isSettled(scene->view)) {
        /* Entering and leaving the view would only bind what is bound. */
        Tcl_ResetResult(interp);
        int status;
        if (bound == Bound::Drawing) {
            // The trap lives only for this block, so it covers the row itself and has ended before
            // the GL check below.
            SceneXTrap trap(scene->display);
            status = runRow(index, scene, interp, objc, objv);
        } else {
            status = runRow(index, scene, interp, objc, objv);
        }
        // Tested after the row has run, so that a change the row itself makes to the field already
        // counts.
        if (!scene->insideBegin) {
            JovGPU_checkGLError("SceneCommand: %s", Tcl_GetString(objv[1]));
        }
        return status;
    }
    // A row on this path may run a script that destroys the widget. Preserving delays the freeing
    // of its memory until the matching Tcl_Release, so the fields of scene can still be read after
    // the row returns.
    Tcl_Preserve(scene);
    Tcl_ResetResult(interp);
    int status;
    // Tested before the context is entered, so a missing row gives its answer even when no view
    // exists.
    if (kMissing[index]) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("subcommand \"%s\" is not available yet", kNames[index]));
        status = NA(scene, interp, objc, objv);
    } else if (index < kFirstWithContext) {
        // Only `cget` and `configure` get this far, since the other eight rows below index 10 are
        // plain and have already returned.
        status = runRow(index, scene, interp, objc, objv);
    } else if (scene->view == nullptr || JovGPUView_enterCurrent(scene->view) != 0) {
        // The entry failed or there was no view, so nothing may be left here; the widget is still
        // released at the end.
        JovLog_print(JOVLOG_WARNING, kTag, "Scene makeCurrent failed");
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to make context current", -1));
        status = TCL_ERROR;
    } else {
        /* Swaps, flushes and reads reach the X server (the rasteriser puts
         * and gets images): an error there is logged, never fatal. */
        SceneXTrap trap(scene->display);
        // The row may destroy the widget and change scene->view, so the pointer is copied and
        // given a reference of its own. The trap was declared earlier in this block and therefore
        // lasts until the view has been left and released.
        JovGPUView *view = scene->view;
        JovGPUView_retain(view);
        status = runRow(index, scene, interp, objc, objv);
        /* Inside begin/end glGetError is itself an error: checked at end. */
        if (!scene->insideBegin) {
            JovGPU_checkGLError("SceneCommand: %s", Tcl_GetString(objv[1]));
        }
        // A view that was terminated while the row ran must not be left any more; the reference
        // taken above still makes it valid to ask.
        if (!JovGPUView_isTerminated(view)) {
            JovGPUView_leaveCurrent(view);
        }
        JovGPUView_release(view);
    }
    // The widget's memory may be freed at this point, so nothing after it may touch scene; the
    // status is held in a local variable for that reason.
    Tcl_Release(scene);
    return status;
}
