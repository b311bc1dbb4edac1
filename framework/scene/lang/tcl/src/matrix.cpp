/*
 * matrix.cpp -- `::scene::matrix`: 4 x 4 float matrices and matrix-vector
 * products on tensor values, with no GL context (the arithmetic is
 * JovLinear's), and the shape-checked readers of matrices and vectors that
 * the widget's matrix and camera subcommands share. Tensor values come and
 * go through the `jov` package's function table, found through its
 * environment; the package is required on first use when absent.
 */
#include "scenetcl_int.h"

#include <jovsal/assert.h>
#include <jovsal/linear.h>
#include <jovsal/tensor.h>

#include <cstring>
#include <memory>

namespace {

/* Drops the reference a tensor call handed out at the end of the scope. */
struct TensorRelease {
    // unique_ptr skips its deleter when empty, so a TensorRef made from a failed call releases
    // nothing.
    void operator()(JovTensor *tensor) const { JovTensor_release(tensor); }
};
using TensorRef = std::unique_ptr<JovTensor, TensorRelease>;

/* The jov table of the interpreter, filled at the first call; null (with a
 * message) when the package cannot be had. */
const JovTclStub *jovTable(Tcl_Interp *interp, ScenePackageState *state)
{
    // The flag is set after a successful fill, so a failed attempt is tried afresh at the next
    // call instead of being remembered.
    if (state->jovReady) {
        return &state->jov;
    }
    VornUtilsEnv *env = VornUtils_getEnv(interp, JOVTCL_PACKAGE_NAME);
    if (env == nullptr) {
        // With a null version any version of the package will do. On failure Tcl's own message is
        // left as the result, so none is set here.
        if (Tcl_PkgRequire(interp, JOVTCL_PACKAGE_NAME, nullptr, 0) == nullptr) {
            return nullptr;
        }
        env = VornUtils_getEnv(interp, JOVTCL_PACKAGE_NAME);
    }
    VornUtilsStubInitProc *init = env != nullptr ? VornUtils_getStubInit(env) : nullptr;
    if (init == nullptr || init(&state->jov) != 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("the jov package gives no tensor functions", -1));
        return nullptr;
    }
    state->jovReady = 1;
    return &state->jov;
}

/* A float tensor of the value, or null with either the conversion's own
 * message (a bad number) or the shape message. */
TensorRef readTensor(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value, const char *shapeMessage)
{
    const JovTclStub *jov = jovTable(interp, state);
    if (jov == nullptr) {
        return nullptr;
    }
    // Clears what an earlier command left behind: below, an empty result after a failed conversion
    // is the sign that the conversion gave no message and the shape message is due.
    Tcl_ResetResult(interp);
    TensorRef tensor(jov->getTensorFromObj(interp, value, JOVTENSOR_FLOAT));
    if (tensor == nullptr && Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(shapeMessage, -1));
    }
    return tensor;
}

/* One element as a float; tensor values of other number types are read too. */
float elementAt(JovTensor *tensor, int32_t n, const int32_t *indices)
{
    const void *address = JovTensor_data(tensor, n, indices);
    switch (JovTensor_type(tensor)) {
    case JOVTENSOR_FLOAT:
        return *static_cast<const float *>(address);
    case JOVTENSOR_DOUBLE:
        return static_cast<float>(*static_cast<const double *>(address));
    case JOVTENSOR_INT:
    case JOVTENSOR_LONG:
        return static_cast<float>(*static_cast<const int32_t *>(address));
    default:
        return 0.0f;
    }
}

// Asking for a float tensor does not ensure one, as a value may already hold a tensor of another
// type. The types accepted here must stay the ones elementAt has cases for.
bool numericType(JovTensor *tensor)
{
    int32_t type = JovTensor_type(tensor);
    return type == JOVTENSOR_FLOAT || type == JOVTENSOR_DOUBLE || type == JOVTENSOR_INT || type == JOVTENSOR_LONG;
}

/* A new value holding a new float tensor of the dimensions filled from
 * values (row-major); null with "invalid tensor constructor" or
 * "internal error". */
Tcl_Obj *newTensorValue(Tcl_Interp *interp, ScenePackageState *state, const float *values, int rank, int rows,
                        int columns)
{
    TensorRef tensor(rank == 2 ? JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 2, rows, columns)
                               : JovTensor_xcreate(JOVTENSOR_FLOAT, 0, 1, columns));
    if (tensor == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("invalid tensor constructor", -1));
        return nullptr;
    }
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            void *address = rank == 2 ? JovTensor_data2(tensor.get(), i, j) : JovTensor_data1(tensor.get(), j);
            *static_cast<float *>(address) = values[i * columns + j];
        }
    }
    Tcl_Obj *value = state->jov.newTensorObj(tensor.get());
    if (value == nullptr) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
    }
    return value;
}

// Sets the result on success; on failure the message from newTensorValue stays in place.
int setMatrixResult(Tcl_Interp *interp, ScenePackageState *state, const float m[16])
{
    Tcl_Obj *value = newTensorValue(interp, state, m, 2, 4, 4);
    if (value == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

// Narrows Tcl's double to float, so digits beyond float precision are lost: 0.1 becomes the
// nearest float.
int getFloat(Tcl_Interp *interp, Tcl_Obj *value, float *out)
{
    double number = 0;
    if (Tcl_GetDoubleFromObj(interp, value, &number) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = static_cast<float>(number);
    return TCL_OK;
}

/* The six bounds of frustum and ortho (words 2..7). */
int getBounds(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], float bounds[6])
{
    // Eight words are the command, the mode and six bounds, so bounds[0] comes from word 2 and
    // bounds[5] from word 7.
    if (objc != 8) {
        Tcl_WrongNumArgs(interp, 2, objv, "left right bottom top near far");
        return TCL_ERROR;
    }
    for (int i = 0; i < 6; ++i) {
        if (getFloat(interp, objv[2 + i], &bounds[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// matrixCmd casts an index into its modes table straight to this type, so both lists must keep the
// same order and grow together.
enum class Mode { Identity, Quaternion, Frustum, Ortho, Translate, Scale, Rotate, Apply };

// Serves two modes, and any mode other than Frustum is taken as Ortho. The bounds go on in the
// order they were typed: left, right, bottom, top, near, far.
int matrixProjection(ScenePackageState *state, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Mode mode)
{
    float b[6];
    if (getBounds(interp, objc, objv, b) != TCL_OK) {
        return TCL_ERROR;
    }
    float m[16];
    if (mode == Mode::Frustum) {
        JovLinear_mat4x4_frustum(m, nullptr, b[0], b[1], b[2], b[3], b[4], b[5]);
    } else {
        JovLinear_mat4x4_ortho(m, nullptr, b[0], b[1], b[2], b[3], b[4], b[5]);
    }
    return setMatrixResult(interp, state, m);
}

/* translate, scale and rotate: a matrix and its transform. */
int matrixTransform(ScenePackageState *state, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Mode mode)
{
    bool rotate = mode == Mode::Rotate;
    // Four words are the command, the mode, the matrix and one operand; rotate alone may have a
    // fifth, the axis.
    if (rotate ? (objc != 4 && objc != 5) : objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, rotate ? "matrix angle ?axis?" : "matrix t");
        return TCL_ERROR;
    }
    // A working copy: the transforms below read and write it in place, and the caller's tensor
    // value is not changed.
    float m[16];
    if (SceneTcl_getMatrix(interp, state, objv[2], m) != TCL_OK) {
        return TCL_ERROR;
    }
    if (!rotate) {
        float t[3];
        if (SceneTcl_getVector(interp, state, objv[3], 3, t) != TCL_OK) {
            return TCL_ERROR;
        }
        if (mode == Mode::Translate) {
            JovLinear_mat4x4_translate(m, m, t[0], t[1], t[2]);
        } else {
            JovLinear_mat4x4_scale(m, m, t[0], t[1], t[2]);
        }
        return setMatrixResult(interp, state, m);
    }
    float angle = 0;
    // The z axis applies when no axis is given, so "rotate $m 90" turns about z.
    // SceneTcl_getVector overwrites all three numbers or, on failure, none.
    float axis[3] = {0.0f, 0.0f, 1.0f};
    if (getFloat(interp, objv[3], &angle) != TCL_OK ||
        (objc == 5 && SceneTcl_getVector(interp, state, objv[4], 3, axis) != TCL_OK)) {
        return TCL_ERROR;
    }
    // The angle is typed in degrees and converted here.
    JovLinear_mat4x4_rotate(m, m, axis, JovLinear_angledegrees(angle));
    return setMatrixResult(interp, state, m);
}

// The result has as many numbers as the vector given. Unlike the other operands the length may be
// 3 or 4, so this reads the tensor itself instead of calling SceneTcl_getVector.
int matrixApply(ScenePackageState *state, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
        Tcl_WrongNumArgs(interp, 2, objv, "matrix vector");
        return TCL_ERROR;
    }
    float m[16];
    if (SceneTcl_getMatrix(interp, state, objv[2], m) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *shape = "expected a vector of 3 or 4 numbers";
    TensorRef tensor = readTensor(interp, state, objv[3], shape);
    if (tensor == nullptr) {
        return TCL_ERROR;
    }
    // A tensor that is not of rank 1 counts as length 0 and so fails the test below; its dimension
    // is not asked for, since a scalar has none.
    uint32_t count = JovTensor_rank(tensor.get()) == 1 ? JovTensor_dimension(tensor.get(), 0) : 0;
    if ((count != 3 && count != 4) || !numericType(tensor.get())) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(shape, -1));
        return TCL_ERROR;
    }
    // A vector of 3 keeps this fourth component of 1 and is treated as a point, so translation
    // acts on it: {1 2 3} under a move by {10 0 0} gives {11 2 3}. A vector of 4 replaces it, and
    // with a 0 there translation has no effect.
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        v[i] = elementAt(tensor.get(), 1, &i);
    }
    float out[4];
    JovLinear_mat4x4_apply(out, m, v);
    // For a vector of 3 the fourth product is left out of the result, with no division by it here.
    Tcl_Obj *value = newTensorValue(interp, state, out, 1, 1, static_cast<int>(count));
    if (value == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, value);
    return TCL_OK;
}

// Checks the mode word and the jov table, then leaves the word count to each mode, since they
// differ.
int matrixCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const modes[] = {"identity", "quaternion", "frustum", "ortho", "translate",
                                        "scale",    "rotate",     "apply",   nullptr};
    auto *state = static_cast<ScenePackageState *>(clientData);
    JOV_ASSERT(state != nullptr);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "mode");
        return TCL_ERROR;
    }
    int index = 0;
    // Flags of 0 let Tcl accept unique abbreviations: "t" means translate. A new mode sharing a
    // first letter with an old one would make such short forms ambiguous.
    if (Tcl_GetIndexFromObj(interp, objv[1], modes, "mode", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // Needed before the switch because identity, frustum and ortho read no tensor, yet
    // newTensorValue uses the table without filling it.
    if (jovTable(interp, state) == nullptr) {
        return TCL_ERROR;
    }
    auto mode = static_cast<Mode>(index);
    float m[16];
    switch (mode) {
    case Mode::Identity:
        if (objc != 2) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        JovLinear_mat4x4_identity(m);
        return setMatrixResult(interp, state, m);
    case Mode::Quaternion: {
        float q[4];
        if (objc != 3) {
            Tcl_WrongNumArgs(interp, 2, objv, nullptr);
            return TCL_ERROR;
        }
        if (SceneTcl_getVector(interp, state, objv[2], 4, q) != TCL_OK) {
            return TCL_ERROR;
        }
        JovLinear_mat4x4_quaternion(m, q);
        return setMatrixResult(interp, state, m);
    }
    case Mode::Frustum:
    case Mode::Ortho:
        return matrixProjection(state, interp, objc, objv, mode);
    case Mode::Apply:
        return matrixApply(state, interp, objc, objv);
    // Translate, Scale and Rotate arrive here, and so would a new mode without its own case.
    default:
        return matrixTransform(state, interp, objc, objv, mode);
    }
}

} // namespace

// Writes out only when the whole value fits, so a caller's defaults survive a failure. The count
// must be 1 to 4 and the tensor must have exactly that many numbers.
int SceneTcl_getVector(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value, int count, float *out)
{
    JOV_ASSERT(state != nullptr && count >= 1 && count <= 4);
    Tcl_Obj *shape = Tcl_ObjPrintf("expected a vector of %d numbers", count);
    // A new Tcl object starts with no references. Holding one keeps its string valid through
    // readTensor, which may reset the result, and lets the object itself become the result further
    // down.
    Tcl_IncrRefCount(shape);
    TensorRef tensor = readTensor(interp, state, value, Tcl_GetString(shape));
    bool ok = tensor != nullptr && JovTensor_rank(tensor.get()) == 1 &&
              JovTensor_dimension(tensor.get(), 0) == static_cast<uint32_t>(count) && numericType(tensor.get());
    if (ok) {
        for (int32_t i = 0; i < count; ++i) {
            out[i] = elementAt(tensor.get(), 1, &i);
        }
    } else if (tensor != nullptr) {
        Tcl_SetObjResult(interp, shape);
    }
    Tcl_DecrRefCount(shape);
    return ok ? TCL_OK : TCL_ERROR;
}

// Fills m only after rank, both dimensions and number type have passed, so a failure leaves it
// untouched.
int SceneTcl_getMatrix(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value, float m[16])
{
    const char *shape = "expected a 4x4 matrix";
    TensorRef tensor = readTensor(interp, state, value, shape);
    if (tensor == nullptr) {
        return TCL_ERROR;
    }
    // The rank is tested first so that dimension 1 is asked for only when there is one.
    if (JovTensor_rank(tensor.get()) != 2 || JovTensor_dimension(tensor.get(), 0) != 4 ||
        JovTensor_dimension(tensor.get(), 1) != 4 || !numericType(tensor.get())) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(shape, -1));
        return TCL_ERROR;
    }
    /* Tensor row i is the matrix's i-th 4-float vector (column i). */
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t j = 0; j < 4; ++j) {
            int32_t at[2] = {i, j};
            // Element {1 2} of the tensor goes to m[6]; newTensorValue writes with the same
            // layout, so a matrix read and returned keeps its order.
            m[4 * i + j] = elementAt(tensor.get(), 2, at);
        }
    }
    return TCL_OK;
}

// The state becomes the command's client data, so it must outlive the command.
int SceneTcl_createMatrixCmd(Tcl_Interp *interp, ScenePackageState *state)
{
    return Tcl_CreateObjCommand(interp, "::scene::matrix", matrixCmd, state, nullptr) != nullptr ? TCL_OK
                                                                                                : TCL_ERROR;
}

// Returns a reference that the caller must drop with JovTensor_release, or null. It checks neither
// shape nor number type and adds no message of its own, so both are left to the caller.
JovTensor *SceneTcl_getTensor(Tcl_Interp *interp, ScenePackageState *state, Tcl_Obj *value)
{
    const JovTclStub *jov = jovTable(interp, state);
    if (jov == nullptr) {
        return nullptr;
    }
    Tcl_ResetResult(interp);
    /* A list used again and again (vertex data drawn every frame) keeps
     * its tensor as its internal form, as any Tcl value caches its parse;
     * the string form stays. */
    const Tcl_ObjType *type = Tcl_GetObjType("JovTensor");
    // The conversion is only an attempt to cache: a null interpreter keeps its failure silent, and
    // the call below then decides and reports. If Tcl knows no type of that name the step is
    // skipped.
    if (type != nullptr && value->typePtr != type && Tcl_ConvertToType(nullptr, value, type) != TCL_OK) {
        Tcl_ResetResult(interp);
    }
    return jov->getTensorFromObj(interp, value, JOVTENSOR_FLOAT);
}
