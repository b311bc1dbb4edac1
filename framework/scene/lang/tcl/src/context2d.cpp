/*
 * context2d.cpp -- the widget's 2-D context: `pathName context2d` makes the
 * widget's JovGPUVG and the handle command "::scene::context::ctx<N>",
 * whose 31 subcommands draw paths, rectangles and ellipses with fill and
 * stroke colours through it. Each handle subcommand runs with the widget's
 * context current. The vector drawing itself is JovGPUVG's (src/).
 */
#include "scenetcl_int.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <scene/vg.h>
#include <vgkit.h>
#include <vornpkg/registry.h>

#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/texttable.hpp>

#include <array>
#include <string_view>

#include "rowcall.hpp"

namespace {

const char kTag[] = "scene";

using Op = int (*)(Scene *scene, JovGPUVG *vg, const float *a);

/* One handle subcommand: its name, the numbers it needs, their names for
 * the usage message, and the operation (none for the colour rows, whose
 * count is -1: they read a colour, not numbers). */
struct Row {
    std::string_view name;
    int count;
    std::string_view usage;
    Op run;
};

int opBeginFrame(Scene *scene, JovGPUVG *vg, const float *)
{
    int w = scene->view ? JovGPUView_getWidth(scene->view) : scene->width;
    int h = scene->view ? JovGPUView_getHeight(scene->view) : scene->height;
    int sw = scene->view ? JovGPUView_getSurfaceWidth(scene->view) : scene->width;
    int sh = scene->view ? JovGPUView_getSurfaceHeight(scene->view) : scene->height;
    float ratio = w > 0 && h > 0 && sw > 0 && sh > 0 ? static_cast<float>(sw) / static_cast<float>(w) : 1.0f;
    return JovGPUVG_beginFrame(vg, static_cast<float>(w), static_cast<float>(h), ratio);
}

/* The rectangle shortcuts: the current path becomes the rectangle. */
int rectangle(JovGPUVG *vg, const float *a, int mode)
{
    JovGPUVG_save(vg);
    JovGPUVG_beginPath(vg);
    JovGPUVG_rect(vg, a[0], a[1], a[2], a[3]);
    JovGPUVG_closePath(vg);
    if (mode == 0) {
        JovGPUVG_stroke(vg);
    } else if (mode == 1) {
        JovGPUVG_fill(vg);
    } else {
        /* Clearing copies transparent black (source over would change nothing). */
        vgkGlobalCompositeBlendFuncSeparate(JovGPUVG_getNVGContext(vg), VGK_ONE, VGK_ZERO, VGK_ONE, VGK_ZERO);
        JovGPUVG_fillColor(vg, 0x00000000u);
        JovGPUVG_fill(vg);
    }
    JovGPUVG_restore(vg);
    return 0;
}

/* The table, read only while compiling; its order is the index. */
constexpr auto kRows = [] {
    return std::to_array<Row>({
    {"beginframe", 0, "", opBeginFrame},
    {"cancelframe", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_cancelFrame(vg); }},
    {"endframe", 0, "",
     [](Scene *scene, JovGPUVG *vg, const float *) {
         scene->frameShown = 0; /* the back buffer now differs from the shown frame */
         return JovGPUVG_endFrame(vg);
     }},
    {"resettransform", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_resetTransform(vg); }},
    {"scale", 2, "sx sy", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_scale(vg, a[0], a[1]); }},
    {"translate", 2, "x y", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_translate(vg, a[0], a[1]); }},
    {"rotate", 1, "angle", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_rotate(vg, a[0]); }},
    {"setfill", -1, "color", nullptr},
    {"setstroke", -1, "color", nullptr},
    {"setstrokewidth", 1, "width", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_strokeWidth(vg, a[0]); }},
    {"linecap", 0, "", [](Scene *, JovGPUVG *, const float *) { return 0; }},
    {"linejoin", 0, "", [](Scene *, JovGPUVG *, const float *) { return 0; }},
    {"push", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_save(vg); }},
    {"pop", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_restore(vg); }},
    {"beginPath", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_beginPath(vg); }},
    {"closePath", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_closePath(vg); }},
    {"moveTo", 2, "x y", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_moveTo(vg, a[0], a[1]); }},
    {"lineTo", 2, "x y", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_lineTo(vg, a[0], a[1]); }},
    {"bezierTo", 6, "c1x c1y c2x c2y x y",
     [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_bezierTo(vg, a[0], a[1], a[2], a[3], a[4], a[5]); }},
    {"quadTo", 4, "cx cy x y",
     [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_quadTo(vg, a[0], a[1], a[2], a[3]); }},
    {"arcTo", 5, "x1 y1 x2 y2 radius",
     [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_arcTo(vg, a[0], a[1], a[2], a[3], a[4]); }},
    {"pathwinding", 0, "", [](Scene *, JovGPUVG *, const float *) { return 0; }},
    {"arc", 0, "", [](Scene *, JovGPUVG *, const float *) { return 0; }},
    {"rect", 4, "x y w h", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_rect(vg, a[0], a[1], a[2], a[3]); }},
    {"ellipse", 4, "cx cy rx ry",
     [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_ellipse(vg, a[0], a[1], a[2], a[3]); }},
    {"circle", 3, "cx cy r", [](Scene *, JovGPUVG *vg, const float *a) { return JovGPUVG_circle(vg, a[0], a[1], a[2]); }},
    {"fill", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_fill(vg); }},
    {"stroke", 0, "", [](Scene *, JovGPUVG *vg, const float *) { return JovGPUVG_stroke(vg); }},
    {"strokeRect", 4, "x y w h", [](Scene *, JovGPUVG *vg, const float *a) { return rectangle(vg, a, 0); }},
    {"fillRect", 4, "x y w h", [](Scene *, JovGPUVG *vg, const float *a) { return rectangle(vg, a, 1); }},
    {"clearRect", 4, "x y w h", [](Scene *, JovGPUVG *vg, const float *a) { return rectangle(vg, a, 2); }},
    });
};
constexpr auto kNames = jov::makeTextTable(kRows, [](const Row &row) { return row.name; });
constexpr auto kUsages = jov::makeTextTable(kRows, [](const Row &row) { return row.usage; });
constexpr auto kCounts = jov::mapRows(kRows, [](const Row &row) { return row.count; });
static_assert(kNames.size() == 31, "the handle command has 31 subcommands");
static_assert(
    [] {
        for (const Row &row : kRows()) {
            if ((row.count < 0) != (row.run == nullptr)) {
                return false;
            }
        }
        return true;
    }(),
    "exactly the colour rows have no operation");

/* The names, closed by null, for Tcl's index lookup (which keeps the pointer). */
const char *const *subcommandNames()
{
    return jov::nameList<kNames>();
}

int opNone(Scene *, JovGPUVG *, const float *)
{
    return 0;
}

/* Runs the operation of row `index`; the colour rows have none. */
int runOp(size_t index, Scene *scene, JovGPUVG *vg, const float *a)
{
    return scenetcl::callRow(
        kRows, [](const Row &row) { return row.run != nullptr ? row.run : opNone; }, index, scene, vg, a);
}

/* setfill / setstroke: the colour's components times 256, truncated and packed. */
int setColor(Tcl_Interp *interp, JovGPUVG *vg, Tcl_Obj *value, bool fill)
{
    float rgba[4];
    int rgba16[4];
    if (Scene_getColorf(interp, value, rgba, rgba16) != TCL_OK) {
        return TCL_ERROR;
    }
    uint32_t packed = JovGPUVG_color(static_cast<int>(rgba[0] * 256.0f), static_cast<int>(rgba[1] * 256.0f),
                                     static_cast<int>(rgba[2] * 256.0f), static_cast<int>(rgba[3] * 256.0f));
    if (fill) {
        JovGPUVG_fillColor(vg, packed);
    } else {
        JovGPUVG_strokeColor(vg, packed);
    }
    return TCL_OK;
}

/* Runs one row with the context current: its arguments read as doubles. */
int runRow(Scene *scene, Tcl_Interp *interp, int index, int objc, Tcl_Obj *const objv[])
{
    int count = kCounts[index];
    if (count != 0 && objc < 2 + (count < 0 ? 1 : count)) {
        Tcl_WrongNumArgs(interp, 2, objv, kUsages[index]);
        return TCL_ERROR;
    }
    float a[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < count; i++) {
        double number = 0;
        if (Tcl_GetDoubleFromObj(interp, objv[2 + i], &number) != TCL_OK) {
            return TCL_ERROR;
        }
        a[i] = static_cast<float>(number);
    }
    if (scene->view == nullptr || JovGPUView_enterCurrent(scene->view) != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("failed to make context current", -1));
        return TCL_ERROR;
    }
    JovGPUView *view = scene->view;
    JovGPUView_retain(view);
    int status = TCL_OK;
    if (count < 0) {
        status = setColor(interp, scene->vg, objv[2], kNames[index][3] == 'f');
    } else {
        runOp(size_t(index), scene, scene->vg, a);
    }
    if (!JovGPUView_isTerminated(view)) {
        JovGPUView_leaveCurrent(view);
    }
    JovGPUView_release(view);
    return status;
}

} // namespace

/* The handle command; client data: the widget. */
int SceneContext2D_handleCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    auto *scene = static_cast<Scene *>(clientData);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "command ?arg arg ...?");
        return TCL_ERROR;
    }
    if (scene == nullptr || scene->vg == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid null context", -1));
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], subcommandNames(), "option", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Preserve(scene);
    Tcl_ResetResult(interp);
    int status = runRow(scene, interp, index, objc, objv);
    Tcl_Release(scene);
    return status;
}

/* The handle command goes: its vector object is released with the
 * widget's context current (kept, and logged, when that fails). */
void SceneContext2D_deleteProc(void *clientData)
{
    auto *scene = static_cast<Scene *>(clientData);
    scene->context2dCommand = nullptr;
    if (scene->vg == nullptr) {
        return;
    }
    if (scene->view == nullptr || JovGPUView_enterCurrent(scene->view) != 0) {
        JovLog_print(JOVLOG_WARNING, kTag, "TODO: asynchronous deletion of VG context");
        return;
    }
    JovGPUVG_release(scene->vg);
    scene->vg = nullptr;
    JovGPUView_leaveCurrent(scene->view);
}

namespace {

/* The stencil bits the vector kit's fills count windings in. */
const int kStencilBitsNeeded = 8;

/* The stencil bits of the current context's window (the default
 * framebuffer): GL 3.0 and GL ES 3.0 ask the framebuffer (core profiles
 * know no GL_STENCIL_BITS), older versions the context. */
int stencilBits()
{
    int version = 0;
    int api = JovGPU_getGLApi(&version);
    GLint bits = 0;
    if ((api == 1 || api == 2) && version >= 300) {
        /* A missing buffer answers only its type (NONE): asking its size
         * would be a GL error. */
        GLint type = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                              &type);
        if (type != GL_NONE) {
            glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_STENCIL,
                                                  GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &bits);
        }
    } else {
        glGetIntegerv(GL_STENCIL_BITS, &bits);
    }
    return bits;
}

} // namespace

int SceneCmd_context2d(Scene *scene, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    if (scene->context2dCommand == nullptr && stencilBits() < kStencilBitsNeeded) {
        /* Without them every concave or self-crossing fill would cover its
         * whole bounding box. */
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("context2d needs %d stencil bits: create the widget with -stencil 1 "
                                               "(and -stencilsize %d or more)",
                                               kStencilBitsNeeded, kStencilBitsNeeded));
        return TCL_ERROR;
    }
    if (scene->context2dCommand == nullptr) {
        bool made = false;
        if (scene->vg == nullptr) {
            scene->vg = JovGPUVG_create();
            made = scene->vg != nullptr;
        }
        if (scene->vg != nullptr) {
            scene->context2dCommand = VornUtils_createUniqueCommand(
                interp, "::scene::context::ctx", SceneContext2D_handleCmd, scene, SceneContext2D_deleteProc);
        }
        if (scene->context2dCommand == nullptr) {
            if (made) {
                JovGPUVG_release(scene->vg);
                scene->vg = nullptr;
            }
            Tcl_SetObjResult(interp, Tcl_NewStringObj("can't create 2D context", -1));
            return TCL_ERROR;
        }
    }
    Tcl_Obj *name = Tcl_NewObj();
    Tcl_GetCommandFullName(interp, scene->context2dCommand, name);
    Tcl_SetObjResult(interp, name);
    return TCL_OK;
}

void SceneContext2D_freeResources(Scene *scene)
{
    if (scene->vg != nullptr) {
        JovGPUVG_release(scene->vg);
        scene->vg = nullptr;
    }
    if (scene->context2dCommand != nullptr) {
        Tcl_DeleteCommandFromToken(scene->interp, scene->context2dCommand);
        scene->context2dCommand = nullptr;
    }
}
