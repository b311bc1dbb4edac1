/*
 * camera.cpp -- the widget subcommands that move the GL fixed-function
 * matrix stack and viewport (translate, scale, rotate, matrixmode,
 * viewport), and those that set the widget's own projection matrix and
 * camera (frustum, ortho, cameramove, camerarotate, camerareset), which
 * leave GL state alone. All run with the widget's context current; the
 * matrix arithmetic is JovLinear's and `::scene::matrix` lives in
 * matrix.cpp.
 */
#include "scenetcl_int.h"

#include <GL/gl.h>

#include <jovsal/assert.h>
#include <jovsal/linear.h>

#include <cmath>
#include <cstring>

namespace {

// Reads through a double, Tcl's own floating type, and narrows afterwards. On failure *out is left
// as it was and the interpreter holds Tcl's message.
int getFloat(Tcl_Interp *interp, Tcl_Obj *value, float *out)
{
    double number = 0;
    if (Tcl_GetDoubleFromObj(interp, value, &number) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = static_cast<float>(number);
    return TCL_OK;
}

/* x y z as three words or one 3-vector (words 2..). */
int getXyz(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage, float v[3])
{
    // Three words in all means one value holding the vector, five means three separate numbers in
    // words 2 to 4. Any other count ends in the usage error.
    if (objc == 3) {
        return SceneTcl_getVector(interp, scene->state, objv[2], 3, v);
    }
    if (objc != 5 || usage == nullptr) {
        Tcl_WrongNumArgs(interp, 2, objv, usage != nullptr ? usage : "x y z");
        return TCL_ERROR;
    }
    for (int i = 0; i < 3; ++i) {
        if (getFloat(interp, objv[2 + i], &v[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* "angle ?-axis vector?": the angle reduced by fmod 360 and the axis (the
 * default unless the next word is exactly "-axis"). */
int getAngleAxis(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], float *angle, float axis[3])
{
    const char *usage = "angle ?-axis vector?";
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    // The reduction is done in double, before narrowing, so large angles keep their precision.
    // fmod keeps the sign of its input: 725 becomes 5 and -450 becomes -90.
    double degrees = 0;
    if (Tcl_GetDoubleFromObj(interp, objv[2], &degrees) != TCL_OK) {
        return TCL_ERROR;
    }
    *angle = static_cast<float>(std::fmod(degrees, 360.0));
    if (objc == 3 || std::strcmp(Tcl_GetString(objv[3]), "-axis") != 0) {
        return TCL_OK;
    }
    // With -axis in word 3, five words mean a single vector in word 4, and seven mean three
    // numbers in words 4 to 6. A bare -axis gives four words and so the usage error. On failure
    // the axis may be partly overwritten, so callers must drop it.
    if (objc == 5) {
        return SceneTcl_getVector(interp, scene->state, objv[4], 3, axis);
    }
    if (objc != 7) {
        Tcl_WrongNumArgs(interp, 2, objv, usage);
        return TCL_ERROR;
    }
    for (int i = 0; i < 3; ++i) {
        if (getFloat(interp, objv[4 + i], &axis[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Words 2 to 7 go to b[0] to b[5] in the order of the usage text, which is also the argument order
// of the JovLinear frustum and ortho calls.
int getBounds(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], float b[6])
{
    if (objc != 8) {
        Tcl_WrongNumArgs(interp, 2, objv, "left right bottom top near far");
        return TCL_ERROR;
    }
    for (int i = 0; i < 6; ++i) {
        if (getFloat(interp, objv[2 + i], &b[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* 16.16 fixed point, truncated toward zero; saturated at the 32-bit range
 * and NaN as 0, since the cast alone is undefined out of range. */
int32_t toFixed(float value)
{
    // Scaling in double keeps the product and the limits below exact; as a float, 2147483647 would
    // round up to 2147483648. So 1.5 gives 98304, -0.25 gives -16384, and 40000 gives 2621440000,
    // which saturates to INT32_MAX.
    double scaled = static_cast<double>(value) * 65536.0;
    // NaN has to be caught first: it compares false with both limits and would otherwise reach the
    // cast.
    if (std::isnan(scaled)) {
        return 0;
    }
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    if (scaled <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(scaled);
}

} // namespace

// Multiplies the translation onto whichever GL matrix stack matrixmode last selected, so the
// effect depends on earlier commands. All numbers are read before the GL call, so a bad word
// leaves the matrix unchanged; scale and rotate work the same way.
int SceneCmd_translate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float v[3];
    if (objc != 3 && objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "vector");
        return TCL_ERROR;
    }
    if (getXyz(scene, interp, objc, objv, "vector", v) != TCL_OK) {
        return TCL_ERROR;
    }
    glTranslatef(v[0], v[1], v[2]);
    return TCL_OK;
}

int SceneCmd_scale(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float v[3];
    if (objc != 3 && objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "vector");
        return TCL_ERROR;
    }
    if (getXyz(scene, interp, objc, objv, "vector", v) != TCL_OK) {
        return TCL_ERROR;
    }
    glScalef(v[0], v[1], v[2]);
    return TCL_OK;
}

int SceneCmd_rotate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float angle = 0;
    // Without -axis the turn is about +Y, whereas camerarotate defaults to -Z.
    float axis[3] = {0.0f, 1.0f, 0.0f};
    if (getAngleAxis(scene, interp, objc, objv, &angle, axis) != TCL_OK) {
        return TCL_ERROR;
    }
    glRotatef(angle, axis[0], axis[1], axis[2]);
    return TCL_OK;
}

int SceneCmd_matrixmode(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // The two arrays run in parallel: the index found in names picks the GL constant in modes, so
    // entries must be added to both at the same place. The names are static because Tcl caches the
    // table's address in the word object, and the null ends the lookup.
    static const char *const names[] = {"modelview", "projection", "texture", nullptr};
    static const GLenum modes[] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
    if (objc > 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "?mode?");
        return TCL_ERROR;
    }
    // With no mode word the index stays 0, so a bare matrixmode selects modelview; it does not
    // report the current mode.
    int index = 0;
    if (objc == 3 && Tcl_GetIndexFromObj(interp, objv[2], names, "matrix mode", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    glMatrixMode(modes[index]);
    return TCL_OK;
}

int SceneCmd_viewport(Scene *, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // A bare viewport is the query form and returns x, y, width and height as a list. The appends
    // pass no interpreter because the list is new and unshared, so they have no error to report.
    if (objc == 2) {
        GLint box[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, box);
        Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
        for (GLint value : box) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(value));
        }
        Tcl_SetObjResult(interp, list);
        return TCL_OK;
    }
    if (objc != 6) {
        Tcl_WrongNumArgs(interp, 2, objv, "x y width height");
        return TCL_ERROR;
    }
    // All four integers are parsed before glViewport runs, so an error in a later word leaves the
    // viewport as it was.
    int box[4];
    for (int i = 0; i < 4; ++i) {
        if (Tcl_GetIntFromObj(interp, objv[2 + i], &box[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    glViewport(box[0], box[1], box[2], box[3]);
    return TCL_OK;
}

// Replaces the widget's stored projection, so repeated calls do not accumulate. Unlike the camera
// commands, this and ortho request no redraw.
int SceneCmd_frustum(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float b[6];
    if (getBounds(interp, objc, objv, b) != TCL_OK) {
        return TCL_ERROR;
    }
    JovLinear_mat4x4_frustum(scene->projection, nullptr, b[0], b[1], b[2], b[3], b[4], b[5]);
    return TCL_OK;
}

int SceneCmd_ortho(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float b[6];
    if (getBounds(interp, objc, objv, b) != TCL_OK) {
        return TCL_ERROR;
    }
    JovLinear_mat4x4_ortho(scene->projection, nullptr, b[0], b[1], b[2], b[3], b[4], b[5]);
    return TCL_OK;
}

int SceneCmd_cameramove(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float v[3];
    // Demanding five words here shuts out the single-vector form that getXyz would accept.
    if (objc != 5) {
        Tcl_WrongNumArgs(interp, 2, objv, "x y z");
        return TCL_ERROR;
    }
    if (getXyz(scene, interp, objc, objv, "x y z", v) != TCL_OK) {
        return TCL_ERROR;
    }
    // The position is absolute: it replaces the old one and is not added to it. The float and
    // 16.16 copies are written together and must stay in step, so x = 1.5 is stored as 1.5 and
    // 98304.
    for (int i = 0; i < 3; ++i) {
        scene->cameraPosition[i] = v[i];
        scene->cameraPositionFixed[i] = toFixed(v[i]);
    }
    Scene_requestRedraw(scene);
    return TCL_OK;
}

int SceneCmd_camerarotate(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    float angle = 0;
    float axis[3] = {0.0f, 0.0f, -1.0f};
    if (getAngleAxis(scene, interp, objc, objv, &angle, axis) != TCL_OK) {
        return TCL_ERROR;
    }
    // The rotation is applied to the current matrix and stored back, so calls accumulate: two
    // turns of 30 degrees about one axis make 60. The fixed-point copy is then rebuilt from the
    // float matrix, which keeps its own rounding from building up.
    JovLinear_mat4x4_rotate(scene->cameraRotation, scene->cameraRotation, axis, JovLinear_angledegrees(angle));
    JovLinear_xmat4x4_copyf(scene->cameraRotationFixed, scene->cameraRotation);
    Scene_requestRedraw(scene);
    return TCL_OK;
}

// Puts position and rotation back in both their float and fixed-point forms. The projection set by
// frustum or ortho is kept.
int SceneCmd_camerareset(Scene *scene, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    for (int i = 0; i < 3; ++i) {
        scene->cameraPosition[i] = 0.0f;
        scene->cameraPositionFixed[i] = 0;
    }
    JovLinear_mat4x4_identity(scene->cameraRotation);
    JovLinear_xmat4x4_identity(scene->cameraRotationFixed);
    Scene_requestRedraw(scene);
    return TCL_OK;
}
