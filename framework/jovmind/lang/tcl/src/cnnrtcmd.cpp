/*
 * cnnrtcmd.cpp -- the ::imvara::cnnrt command: inference runtimes as
 * "cnnrt" handles over a network, their thread settings, moving them between
 * interpreters, and running or classifying an image.
 */
#include "vision_int.h"

#include <imvaratcl.h>
#include <jovsal/assert.h>
#include <jovsal/log.h>
#include <jovsal/matrix.h>
#include <jovsal/tensor.h>

#include <algorithm>
#include <string>

using namespace vision;

namespace {

using jovmind::MatrixSetRef;
using jovmind::TensorRef;
using jovmind::TensorSetRef;
using ClassifyRef = Owned<JovCNNClassify, JovCNNClassify_release>;

int failQuoted(Tcl_Interp *interp, const char *prefix, const char *name)
{
    Tcl_ResetResult(interp);
    Tcl_AppendResult(interp, prefix, "\"", name, "\"", nullptr);
    return TCL_ERROR;
}

VornUtilsHandleType *networkType(Tcl_Interp *interp)
{
    VornUtilsEnv *handles = VornUtils_getEnv(interp, VISION_HANDLES_ENV);
    return handles ? VornUtils_getHandleType(handles, VISION_CNN_TYPE) : nullptr;
}

int createCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "cnn");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    VornUtilsHandleType *cnnType = networkType(interp);
    auto *network = cnnType ? static_cast<JovCNN *>(VornUtils_getHandle(cnnType, name)) : nullptr;
    if (network == nullptr) {
        return failQuoted(interp, "can not find cnn ", name);
    }
    RuntimeRef runtime(JovCNNRuntime_create(network));
    if (runtime.get() == nullptr) {
        return fail(interp, "failed to create cnn runtime");
    }
    const char *handle = VornUtils_registerHandleIn(type, interp, nullptr, runtime.get());
    if (handle == nullptr) {
        return fail(interp, "internal error : could not create a new entry for cnn runtime.");
    }
    runtime.take(); /* the handle owns it now */
    Tcl_SetObjResult(interp, Tcl_NewStringObj(handle, -1));
    return TCL_OK;
}

/* attach detachedname / detach name */
int moveCmd(VornUtilsHandleType *type, Tcl_Interp *interp, bool attach, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 2, objv, attach ? "detachedname" : "name");
        return TCL_ERROR;
    }
    /* Detached names are process-wide: a safe interpreter could take
     * another interpreter's runtime by guessing one. */
    if (attach && Tcl_IsSafe(interp)) {
        return fail(interp, "attach not permitted in safe mode");
    }
    const char *name = Tcl_GetString(objv[2]);
    const char *moved = attach
                            ? VornUtils_attachGlobalHandle(type, VISION_HANDLES_ENV, VISION_CNNRT_TYPE, name)
                            : VornUtils_detachGlobalHandle(type, VISION_HANDLES_ENV, VISION_CNNRT_TYPE, name);
    if (moved == nullptr) {
        Tcl_ResetResult(interp);
        return fail(interp, attach ? "invalid object to attach" : "invalid object to detach");
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(moved, -1));
    return TCL_OK;
}

/* dispose ?name ...? / delete ?name ...? */
int dropCmd(VornUtilsHandleType *type, Tcl_Interp *interp, bool dispose, int objc, Tcl_Obj *const objv[])
{
    if (dispose && Tcl_IsSafe(interp)) {
        return fail(interp, "dispose not permitted in safe mode");
    }
    for (int i = 2; i < objc; i++) {
        const char *name = Tcl_GetString(objv[i]);
        int status = dispose
                         ? VornUtils_disposeGlobalHandle(nullptr, VISION_HANDLES_ENV, VISION_CNNRT_TYPE, name)
                         : VornUtils_deleteHandle(type, name);
        if (status != 0) {
            return failQuoted(interp, dispose ? "invalid detached runtime " : "invalid runtime ", name);
        }
    }
    return TCL_OK;
}

int configureCmd(Tcl_Interp *interp, JovCNNRuntime *runtime, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"-threads", "-interthreads", "-intrathreads", "-opencl", nullptr};
    if (objc < 5) {
        return TCL_OK; /* nothing to set without an option and its value */
    }
    for (int i = 3; i < objc; i += 2) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "configure option", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        if (i + 1 >= objc) {
            std::string message = std::string("missing value after ") + names[index] + " option";
            return fail(interp, message.c_str());
        }
        int value = 0;
        if (index == 3) {
            if (Tcl_GetBooleanFromObj(interp, objv[i + 1], &value) != TCL_OK) {
                return TCL_ERROR;
            }
            JovCNNRuntime_setOpenCL(runtime, value ? 1 : 0);
            continue;
        }
        if (Tcl_GetIntFromObj(interp, objv[i + 1], &value) != TCL_OK) {
            return TCL_ERROR;
        }
        value = std::max(value, -1); /* any negative value means automatic */
        if (index == 0) {
            JovCNNRuntime_setConcurrency(runtime, value);
        } else if (index == 1) {
            JovCNNRuntime_setConcurrencyInter(runtime, value);
        } else {
            JovCNNRuntime_setConcurrencyIntra(runtime, value);
        }
    }
    return TCL_OK;
}

/* The image as the network's input tensor (prepares the runtime first);
 * null with the message in the result. */
JovTensor *imageTensor(Tcl_Interp *interp, JovCNNRuntime *runtime, Tcl_Obj *imageName)
{
    if (JovCNNRuntime_prepare(runtime) != 0) {
        fail(interp, "failed to prepare runtime");
        return nullptr;
    }
    const char *name = Tcl_GetString(imageName);
    const ImvaraTclStub *stub = ImvaraTclStub_get();
    ImvaraBitmap *bitmap = stub ? stub->getBitmap(interp, name) : nullptr;
    if (bitmap == nullptr) {
        failQuoted(interp, "can not find image ", name);
        return nullptr;
    }
    JovCNN *network = JovCNNRuntime_getNetwork(runtime);
    int32_t width = JovCNN_getWidth(network), height = JovCNN_getHeight(network);
    JovTensor *tensor = stub->toTensor(bitmap, width, height);
    stub->release(bitmap);
    if (tensor == nullptr) {
        JovLog_print(JOVLOG_DEBUG, VISION_IMAGE_LOG_TAG, "can't create scaled copy (%dx%d) of input", width,
                     height);
        failQuoted(interp, "failed to prepare scaled copy of input image ", name);
        return nullptr;
    }
    JovCNNRuntime_resetProfile(runtime);
    return tensor;
}

/* A pixel: its channel values at values(at) on, or the bare value for one
 * channel. */
template <class Values>
Tcl_Obj *pixelObj(const Values &values, int64_t at, int64_t channels)
{
    if (channels == 1) {
        return Tcl_NewDoubleObj(values(at));
    }
    Tcl_Obj *pixel = Tcl_NewListObj(0, nullptr);
    for (int64_t c = 0; c < channels; c++) {
        Tcl_ListObjAppendElement(nullptr, pixel, Tcl_NewDoubleObj(values(at + c)));
    }
    return pixel;
}

template <class Values>
Tcl_Obj *rowObj(const Values &values, int64_t at, int64_t width, int64_t channels)
{
    if (width == 1) {
        return pixelObj(values, at, channels);
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int64_t x = 0; x < width; x++) {
        Tcl_ListObjAppendElement(nullptr, list, pixelObj(values, at + x * channels, channels));
    }
    return list;
}

/* Values in row-major order nested as rows of pixels of channels, with a
 * single row, pixel or channel standing alone. The shape is a tensor's of
 * rank 0 to 3: rows x width x channels, a rank-1 shape one row; any other
 * shape gives an empty list. */
template <class Values>
Tcl_Obj *shapedObj(const Values &values, const int64_t *shape, int32_t rank)
{
    int64_t dims[3] = {1, 1, 1}; // rows, width, channels
    for (int32_t i = 0; i < rank && rank <= 3; i++) {
        dims[rank == 1 ? 1 : i] = shape[i];
    }
    const int64_t rows = dims[0], width = dims[1], channels = dims[2];
    if (rank > 3 || rows < 1 || width < 1 || channels < 1 || channels > JOVMATRIX_MAX_CHANNELS ||
        rows > INT32_MAX || width * channels * 4 > INT32_MAX) {
        return Tcl_NewListObj(0, nullptr);
    }
    if (rows == 1) {
        return rowObj(values, 0, width, channels);
    }
    Tcl_Obj *item = Tcl_NewListObj(0, nullptr);
    for (int64_t r = 0; r < rows; r++) {
        Tcl_ListObjAppendElement(nullptr, item, rowObj(values, r * width * channels, width, channels));
    }
    return item;
}

/* One output tensor as a nested list, its values read where they are (a
 * packed float tensor; others give an empty list). */
Tcl_Obj *tensorObj(JovTensor *tensor)
{
    const uint32_t rank = JovTensor_rank(tensor);
    const auto *data = static_cast<const float *>(JovTensor_data(tensor, 0, nullptr));
    if (tensor == nullptr || rank > 3 || JovTensor_type(tensor) != JOVTENSOR_FLOAT ||
        !JovTensor_isPacked(tensor) || data == nullptr) {
        return Tcl_NewListObj(0, nullptr);
    }
    int64_t shape[3] = {1, 1, 1};
    for (uint32_t i = 0; i < rank; i++) {
        shape[i] = JovTensor_dimension(tensor, static_cast<int32_t>(i));
    }
    return shapedObj([data](int64_t i) { return data[i]; }, shape, static_cast<int32_t>(rank));
}

/* One output matrix as the nested list of the tensor it would convert to
 * (its sizes [count, height, width, channels] without the sizes of 1 at
 * either end), read in place: each matrix row holds width x channels
 * values, rows of an item one after the other. A matrix of other elements
 * goes through that tensor. */
Tcl_Obj *matrixObj(JovMatrix *matrix)
{
    if (matrix == nullptr) {
        return Tcl_NewListObj(0, nullptr);
    }
    if (!JovMatrix_isFloat(matrix)) {
        MatrixSetRef one(JovMatrixSet_create());
        if (!one || JovMatrixSet_append(one.get(), matrix) != 0) {
            return Tcl_NewListObj(0, nullptr);
        }
        TensorSetRef tensors(JovTensorSet_fromMatrix(one.get()));
        return tensorObj(JovTensorSet_get(tensors.get(), 0));
    }
    const int64_t sizes[4] = {JovMatrix_getCount(matrix), JovMatrix_getHeight(matrix),
                              JovMatrix_getWidth(matrix), JovMatrix_getChannels(matrix)};
    int32_t last = 4, lead = 0;
    while (last > 0 && sizes[last - 1] == 1) {
        last--;
    }
    while (lead < last && sizes[lead] == 1) {
        lead++;
    }
    const int64_t height = sizes[1], rowLength = sizes[2] * sizes[3], rows = sizes[0] * height;
    if (height < 1 || rowLength < 1) {
        return Tcl_NewListObj(0, nullptr);
    }
    // Rows one after the other without gaps (the run's matrices are made
    // so) are read as one array; others row by row.
    const auto *first = static_cast<const float *>(JovMatrix_getRowOf(matrix, 0, 0));
    bool packed = first != nullptr;
    for (int64_t row = 1; packed && row < rows; row++) {
        packed = JovMatrix_getRowOf(matrix, static_cast<int32_t>(row / height),
                                    static_cast<int32_t>(row % height)) == first + row * rowLength;
    }
    if (packed) {
        return shapedObj([first](int64_t i) { return first[i]; }, sizes + lead, last - lead);
    }
    auto values = [matrix, height, rowLength](int64_t i) {
        const int64_t row = i / rowLength;
        const auto *p = static_cast<const float *>(JovMatrix_getRowOf(
            matrix, static_cast<int32_t>(row / height), static_cast<int32_t>(row % height)));
        return p[i % rowLength];
    };
    return shapedObj(values, sizes + lead, last - lead);
}

int runCmd(Tcl_Interp *interp, JovCNNRuntime *runtime, Tcl_Obj *image)
{
    TensorRef tensor(imageTensor(interp, runtime, image));
    if (tensor.get() == nullptr) {
        return TCL_ERROR;
    }
    TensorSetRef inputs(JovTensorSet_create());
    if (inputs.get() == nullptr || JovTensorSet_append(inputs.get(), tensor.get()) != 0) {
        return fail(interp, "failed to run network");
    }
    // The run's output matrices become the lists directly, without the
    // tensor copies JovCNNRuntime_execute would make of them.
    MatrixSetRef matrices(JovTensorSet_toMatrix(inputs.get()));
    if (matrices.get() == nullptr) {
        return fail(interp, "failed to run network");
    }
    MatrixSetRef outputs(JovCNNRuntime_executeMatrix(runtime, matrices.get()));
    if (outputs.get() == nullptr) {
        return fail(interp, "failed to run network");
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (size_t i = 0; i < JovMatrixSet_getSize(outputs.get()); i++) {
        Tcl_ListObjAppendElement(nullptr, list, matrixObj(JovMatrixSet_get(outputs.get(), i)));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int classifyCmd(Tcl_Interp *interp, JovCNNRuntime *runtime, Tcl_Obj *image)
{
    TensorRef tensor(imageTensor(interp, runtime, image));
    if (tensor.get() == nullptr) {
        return TCL_ERROR;
    }
    ClassifyRef result(JovCNNRuntime_classify(runtime, tensor.get(), 0, 5));
    if (result.get() == nullptr) {
        return fail(interp, "failed to run network");
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    int32_t length = std::min(JovCNNClassify_getLength(result.get()), int32_t(5));
    for (int32_t i = 0; i < length; i++) {
        Tcl_Obj *pair[2] = {Tcl_NewIntObj(JovCNNClassify_getLabel(result.get(), i)),
                            Tcl_NewDoubleObj(JovCNNClassify_getScore(result.get(), i))};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

enum RtOption { R_CREATE, R_ATTACH, R_DETACH, R_DISPOSE, R_DELETE, R_CONFIGURE, R_RUN, R_CLASSIFY, R_DETECT };

/* configure, run, classify and detect: the subcommands of one runtime. */
int runtimeCmd(VornUtilsHandleType *type, Tcl_Interp *interp, int option, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 2, objv, "runtime");
        return TCL_ERROR;
    }
    const char *name = Tcl_GetString(objv[2]);
    auto *runtime = static_cast<JovCNNRuntime *>(VornUtils_getHandle(type, name));
    if (runtime == nullptr) {
        return failQuoted(interp, "can not find runtime ", name);
    }
    if (option == R_CONFIGURE) {
        return configureCmd(interp, runtime, objc, objv);
    }
    if (objc < 4) {
        Tcl_WrongNumArgs(interp, 3, objv, "image");
        return TCL_ERROR;
    }
    return option == R_CLASSIFY ? classifyCmd(interp, runtime, objv[3]) : runCmd(interp, runtime, objv[3]);
}

} // namespace

extern "C" int VisionTcl_cnnrtObjCmd(void *clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const options[] = {"create",    "attach", "detach",   "dispose", "delete",
                                          "configure", "run",    "classify", "detect",  nullptr};
    auto *type = static_cast<VornUtilsHandleType *>(clientData);
    JOV_ASSERT(type != nullptr);
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?args?");
        return TCL_ERROR;
    }
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[1], options, "option", 0, &option) != TCL_OK) {
        return TCL_ERROR;
    }
    switch (option) {
    case R_CREATE:
        return createCmd(type, interp, objc, objv);
    case R_ATTACH:
        return moveCmd(type, interp, true, objc, objv);
    case R_DETACH:
        return moveCmd(type, interp, false, objc, objv);
    case R_DISPOSE:
        return dropCmd(type, interp, true, objc, objv);
    case R_DELETE:
        return dropCmd(type, interp, false, objc, objv);
    default:
        return runtimeCmd(type, interp, option, objc, objv);
    }
}
