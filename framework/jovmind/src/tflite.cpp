/*
 * tflite.cpp -- the "tflite" layer class and loader: a model file becomes a
 * network of one "tflite" node (holding the model and its bytes) fed by one
 * "data" node per image-like input; each runtime makes its own interpreter
 * at preparation and runs it in the forward hook. A model the interpreter
 * cannot run (an unsupported operator, a shape it refuses) fails the load
 * with the interpreter's reason. The interpreter itself is
 * the jovtflite library; matrices and tensors are converted here.
 *
 * Errors take the module's one form: a failing call answers -1 or null
 * and keeps its reason as the thread's reason (jovmind_refuse logs it at
 * error priority, the interpreter's reporter keeps its messages the same
 * way), so a failed load reports why. The interpreter's own forms
 * (TfLiteStatus, null, its reporter) stop at this file.
 */
#include "mind_guard.hpp"
#include "mind_internal.h"

#include "jovmind/tflite.h"

#include <jovtflite/c_api.h>

#include <jovsal/log.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// Turns a TensorFlow Lite model into a network node and converts matrices to and from its tensors.
// Loading stores the bytes, the model and one trial interpreter in a record owned by the layer;
// preparation gives the runtime its own state record, with a GPU interpreter or else a CPU one,
// which may be the trial one. A forward run copies the inputs into the tensors, invokes, and
// builds new matrices from the outputs. Registration must come before a layer is created, and
// preparation before a forward run. Interpreters have to be deleted before the delegate, model and
// bytes they work on.
#define JOVMIND_TAG_TFLITE "jovmind::tflite"
#define JOVMIND_TAG_TFLITEUTILS "jovmind::tfliteutils"
#define JOVMIND_TAG_TENSORFLOW "tensorflow"

// Held as the layer's data, so runtimes that run the same network share it; the destroy hook frees
// it.
struct JovMindTFLiteModel {
    TfLiteModel *model = nullptr;
    std::vector<uint8_t> bytes; // must outlive the model
    // Set once the model exists; it stays 0 when the node was made without a stream.
    int32_t size = 0;
    // The interpreter the load made to check the model and read its input
    // shapes, until the first CPU runtime takes it over: a network builds
    // one interpreter, not one at load and another at preparation.
    std::atomic<TfLiteInterpreter *> spare{nullptr};
};

// What one runtime holds for one layer, in layer data slot 0: made by the prepare hook, used by
// forward, freed by the release hook.
struct JovMindTFLiteState {
    // Stays null when the preparation fails after storing the record; forward then answers null.
    TfLiteInterpreter *interpreter = nullptr;
    void *unused = nullptr;
    // Set on the GPU path and null on the CPU. The interpreter uses it, so it has to live longer.
    TfLiteDelegate *delegate = nullptr;
    // 1 when the interpreter was made inside the GL context; forward and release then enter that
    // context around their work.
    int32_t gl = 0;
};

using jovmind::LayerRef;
using jovmind::MatrixRef;
using jovmind::MatrixSetRef;

namespace {

/* Interpreter options released at scope end. */
using OptionsRef = std::unique_ptr<TfLiteInterpreterOptions, void (*)(TfLiteInterpreterOptions *)>;
using InterpreterRef = std::unique_ptr<TfLiteInterpreter, void (*)(TfLiteInterpreter *)>;

// The holder is empty when the creation fails, so callers test it before setting options.
OptionsRef makeOptions()
{
    return OptionsRef(TfLiteInterpreterOptionsCreate(), TfLiteInterpreterOptionsDelete);
}

// The class test guards the cast: another class's layer data is not this record. Callers must
// handle null.
JovMindTFLiteModel *modelOf(JovCNNLayer *layer)
{
    return JovCNNLayer_isClass(layer, "tflite")
               ? static_cast<JovMindTFLiteModel *>(JovCNNLayer_getData(layer))
               : nullptr;
}

/* The GPU branch of the preparation: 0 when the interpreter runs through
 * the delegate inside the runtime's GL context, else -1 (the caller goes
 * on with the CPU). */
int prepareGPU(JovCNNRuntime *runtime, JovMindTFLiteModel *model, JovMindTFLiteState *state)
{
    // Every path after this succeeds has to leave the context again, the failing one included.
    if (JovCNNRuntime_enterOpenGL(runtime) != 0) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_TFLITE, "runtime not supporting GPU / OpenGL");
        return -1;
    }
    OptionsRef options = makeOptions();
    TfLiteDelegate *delegate = JovMindTFLite_GPUCreate();
    TfLiteInterpreter *interp = nullptr;
    // If either is missing, interp stays null and the one cleanup branch below serves all
    // failures.
    if (options && delegate) {
        TfLiteInterpreterOptionsSetErrorReporter(options.get(), JovMindTFLite_errorReporter, state);
        // With fallback off, a delegate that fails makes the call fail instead of quietly moving
        // the work to the CPU.
        TfLiteInterpreterOptionsSetEnableDelegateFallback(options.get(), false);
        TfLiteInterpreterOptionsSetNumThreads(options.get(), 0);
        TfLiteInterpreterOptionsAddDelegate(options.get(), delegate);
        interp = TfLiteInterpreterCreate(model->model, options.get());
    }
    // The delegate may be null here, which the delete call answers with -1. The state is still
    // untouched, so the caller can use the same record for its CPU interpreter.
    if (interp == nullptr) {
        JovMindTFLite_GPUDelete(delegate);
        JovCNNRuntime_leaveOpenGL(runtime);
        return -1;
    }
    TfLiteInterpreterAllocateTensors(interp);
    // Filled in only now that the interpreter exists; setting gl earlier would make a CPU
    // interpreter run inside the GL context after a failed attempt.
    state->delegate = delegate;
    state->interpreter = interp;
    state->gl = 1;
    JovCNNRuntime_leaveOpenGL(runtime);
    return 0;
}

/* Row length of a tensor as the conversions lay it out, or 0 for ranks
 * outside 1 to 4. */
int64_t tensorRowLength(const TfLiteTensor *t)
{
    // A row is the last two dimensions together, and the ones before them count rows: 1x224x320x3
    // gives 320 * 3 = 960 values. Ranks 1 and 2 have no channel dimension, so their last dimension
    // is the row. The cast comes before the multiplication to keep the product in 64 bits.
    switch (TfLiteTensorNumDims(t)) {
    case 4:
        return int64_t(TfLiteTensorDim(t, 2)) * TfLiteTensorDim(t, 3);
    case 3:
        return int64_t(TfLiteTensorDim(t, 1)) * TfLiteTensorDim(t, 2);
    case 2:
        return TfLiteTensorDim(t, 1);
    case 1:
        return TfLiteTensorDim(t, 0);
    default:
        return 0;
    }
}

std::vector<int32_t> dimsOf(const TfLiteTensor *t)
{
    // A negative rank becomes an empty list; converted to size_t unclamped it would ask for an
    // enormous vector.
    std::vector<int32_t> d(static_cast<size_t>(std::max(0, TfLiteTensorNumDims(t))));
    for (size_t i = 0; i < d.size(); i++) {
        d[i] = TfLiteTensorDim(t, static_cast<int32_t>(i));
    }
    return d;
}

// Has to run before a model is created, since TfLiteModelCreate takes no options and so no
// reporter of its own.
void installHooks()
{
    JovTFLite_setDefaultErrorReporter(JovMindTFLite_errorReporter, nullptr);
    JovTFLite_setLogSink(JovMindTFLite_logSink);
}

} // namespace

extern "C" {

JovCNNLayerClass *JovMindTFLite_registerLayerClass(void)
{
    JovCNNLayerClass *cls = JovCNNLayerClass_register("tflite");
    if (cls == nullptr) {
        return nullptr;
    }
    // Destroy frees what the layer owns. What prepare makes belongs to the runtime and goes
    // through JovMindTFLite_release instead.
    JovCNNLayerClass_setDestroy(cls, JovMindTFLite_destroy);
    JovCNNLayerClass_setPrepare(cls, JovMindTFLite_prepare);
    JovCNNLayerClass_setForward(cls, JovMindTFLite_forward);
    return cls;
}

// Each load calls this again, so the class exists even when nobody initialized the module first;
// the steps must therefore bear repetition.
int JovMindTFLite_init(void)
{
    installHooks();
    JovMindTFLite_registerLayerClass();
    JovCNNLoader *loader = JovCNN_registerLoader("tflite");
    JovCNNLoader_setProbe(loader, JovMindTFLite_probe);
    JovCNNLoader_setRead(loader, JovMindTFLite_readNetwork);
    return 0;
}

// Answers 1 for a stream that looks like a model, else 0, and puts back the bytes it read so the
// next reader starts at the beginning.
int JovMindTFLite_probe(JovCNN *, Jstream *stream, const char *, JovValue *)
{
    uint8_t head[8];
    int64_t got = 0;
    // A read may deliver fewer bytes than asked for, so it repeats until 8 are there or the stream
    // gives none.
    while (got < 8) {
        int64_t n = Jstream_read(stream, head + got, static_cast<size_t>(8 - got));
        if (n <= 0) {
            break;
        }
        got += n;
    }
    // Pushes back just the bytes that came, which can be fewer than 8 for a short stream.
    if (got > 0) {
        Jstream_push(stream, head, static_cast<size_t>(got));
    }
    // A FlatBuffers file carries its identifier in bytes 4 to 7, after the 4-byte root offset. The
    // length is tested first, as a shorter read leaves part of head unset.
    return got == 8 && std::memcmp(head + 4, "TFL3", 4) == 0 ? 1 : 0;
}

// Adds one node holding the model read from the stream. Without a stream the node is still made,
// but has no model, and its preparation answers -1.
JovCNNNode *JovMindTFLite_load(JovCNN *network, const char *name, Jstream *stream)
{
    JovMindTFLite_init();
    LayerRef layer(JovCNNLayer_createByClass("tflite"));
    if (!layer) {
        return nullptr;
    }
    auto *record = new (std::nothrow) JovMindTFLiteModel;
    if (record == nullptr) {
        return nullptr;
    }
    // Attached before any reading, so each early return below frees the record along with the
    // layer.
    JovCNNLayer_setData(layer.get(), record);
    if (stream != nullptr) {
        uint8_t piece[1024];
        for (;;) {
            int64_t n = Jstream_read(stream, piece, sizeof piece);
            // Only a negative count ends the reading; a zero count asks again.
            if (n < 0) {
                break;
            }
            if (n == 0) {
                continue;
            }
            // Tested before the bytes are added. The total may reach INT32_MAX but not pass it,
            // because the record keeps the size as int32_t.
            if (record->bytes.size() + static_cast<size_t>(n) > INT32_MAX) {
                jovmind_refuse(JOVMIND_TAG_TFLITE, "the TensorFlow Lite model is larger than 2 GB");
                return nullptr; // the layer's destroy hook frees the record
            }
            record->bytes.insert(record->bytes.end(), piece, piece + n);
        }
        // Too short for a model; the load's error stays the bare "loading
        // of model failed" scripts know.
        if (record->bytes.size() < 9) {
            return nullptr;
        }
        JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_TFLITE, "loaded Tensorflow lite model (%d bytes)",
                     static_cast<int>(record->bytes.size()));
        // The model reads straight from this buffer, so the vector must not change from here on:
        // growing it could move the bytes.
        record->model = TfLiteModelCreate(record->bytes.data(), record->bytes.size());
        if (record->model == nullptr) {
            return nullptr;
        }
        record->size = static_cast<int32_t>(record->bytes.size());
    }
    JovCNNNode *node = JovCNN_addLayer(network, name, layer.get());
    if (node == nullptr) {
        return nullptr;
    }
    // The network holds the layer now; without this the guard would release it on return.
    layer.take();
    return node;
}

int JovMindTFLite_readNetwork(JovCNN *network, Jstream *stream, JovValue *)
{
    // Checked before loading, so a network without a root gets no node added.
    JovCNNNode *root = JovCNN_getRoot(network);
    if (root == nullptr) {
        return -1;
    }
    JovCNNNode *node = JovMindTFLite_load(network, nullptr, stream);
    if (node == nullptr) {
        return -1;
    }
    // The model pointer inside can be null, so it is tested again before the interpreter is made.
    JovMindTFLiteModel *model = modelOf(JovCNN_getLayer(network, node));
    OptionsRef options = makeOptions();
    if (options) {
        // One thread will do for reading shapes; a runtime that takes this interpreter over sets
        // its own count.
        TfLiteInterpreterOptionsSetNumThreads(options.get(), 1);
    }
    if (options) {
        TfLiteInterpreterOptionsSetErrorReporter(options.get(), JovMindTFLite_errorReporter, nullptr);
    }
    InterpreterRef interp(model && model->model ? TfLiteInterpreterCreate(model->model, options.get())
                                                : nullptr,
                          TfLiteInterpreterDelete);
    options.reset();
    // A model no interpreter can run (an unsupported operator, say) fails
    // the load: the reporter kept the interpreter's reason for the error.
    if (!interp) {
        return -1;
    }
    // The plain pointer stays usable in the loop below after the record takes ownership.
    TfLiteInterpreter *kept = interp.get();
    TfLiteInterpreterDelete(model->spare.exchange(interp.release()));
    // Only inputs of rank 4 with a batch of 1 get a data node: 1x224x320x3 makes one of 224, 320
    // and 3. Others are skipped, yet forward still demands one matrix per input tensor, so these
    // must be connected by other means.
    for (int32_t i = 0; i < TfLiteInterpreterGetInputTensorCount(kept); i++) {
        const TfLiteTensor *t = TfLiteInterpreterGetInputTensor(kept, i);
        if (TfLiteTensorNumDims(t) != 4 || TfLiteTensorDim(t, 0) != 1) {
            continue;
        }
        JovCNNNode *data = JovCNN_addDataLayer(network, nullptr, TfLiteTensorDim(t, 1), TfLiteTensorDim(t, 2),
                                               TfLiteTensorDim(t, 3));
        if (data == nullptr) {
            continue;
        }
        // The data node sits between root and model. The nodes are connected in tensor order, and
        // forward pairs matrix i with tensor i.
        JovCNN_connect(network, root, data);
        JovCNN_connect(network, data, node);
    }
    return 0;
}

// Gives the runtime its interpreter, trying the GPU first when the runtime asks for it and falling
// back to the CPU.
int JovMindTFLite_prepare(JovCNNRuntime *runtime, JovCNNNode *, JovCNNLayer *layer)
{
    JovMindTFLiteModel *model = modelOf(layer);
    if (model == nullptr || model->model == nullptr) {
        return -1;
    }
    auto *state = new (std::nothrow) JovMindTFLiteState;
    if (state == nullptr) {
        return -1;
    }
    // Once stored, the record belongs to the runtime and later failures leave it there for the
    // release hook. Only when storing fails is it deleted here.
    if (JovCNNRuntime_setLayerData(runtime, layer, 0, state, JovMindTFLite_release) == nullptr) {
        delete state;
        return -1;
    }
    if (JovCNNRuntime_getGPU(runtime) > 0 && prepareGPU(runtime, model, state) == 0) {
        return 0;
    }

    OptionsRef options = makeOptions();
    if (options) {
        TfLiteInterpreterOptionsSetErrorReporter(options.get(), JovMindTFLite_errorReporter, state);
        TfLiteInterpreterOptionsSetEnableDelegateFallback(options.get(), false);
        int32_t c = JovCNNRuntime_getConcurrency(runtime), threads = c;
        // Negative concurrency passes on as -1, 0 and 1 become 0, and larger values stay as they
        // are, so 4 gives 4 threads.
        if (c < 0) {
            threads = -1;
        } else if (c <= 1) {
            JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_TFLITE, "Tensorflow lite runtime single-threaded");
            threads = 0;
        } else {
            JovLog_print(JOVLOG_DEBUG, JOVMIND_TAG_TFLITE, "Tensorflow lite runtime uses %d threads", c);
        }
        TfLiteInterpreterOptionsSetNumThreads(options.get(), threads);
        // The atomic exchange hands the spare to one runtime at most, even if two prepare at once;
        // the other sees null and makes its own.
        TfLiteInterpreter *spare = model->spare.exchange(nullptr);
        // The spare was made with one thread and no reporter data, so both are set anew. If that
        // fails it is dropped and a fresh interpreter takes its place.
        if (spare != nullptr &&
            JovTFLite_setNumThreads(spare, threads, JovMindTFLite_errorReporter, state) == kTfLiteOk) {
            state->interpreter = spare;
        } else {
            TfLiteInterpreterDelete(spare);
            state->interpreter = TfLiteInterpreterCreate(model->model, options.get());
        }
    }
    if (state->interpreter != nullptr) {
        TfLiteInterpreterAllocateTensors(state->interpreter);
        return 0;
    }
    jovmind_refuse(JOVMIND_TAG_TFLITE, "failed to create interp");
    return -1;
}

// Runs the prepared interpreter on one matrix per input tensor and returns a new set with one
// matrix per output, or null on failure.
JovMatrixSet *JovMindTFLite_forward(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrixSet *inputs)
{
    JovMindTFLiteModel *model = modelOf(layer);
    auto *state = static_cast<JovMindTFLiteState *>(JovCNNRuntime_getLayerData(runtime, layer, 0));
    if (model == nullptr || model->model == nullptr || state == nullptr || state->interpreter == nullptr) {
        return nullptr;
    }
    TfLiteInterpreter *interp = state->interpreter;
    const int32_t count = TfLiteInterpreterGetInputTensorCount(interp);
    if (static_cast<int64_t>(JovMatrixSet_getSize(inputs)) != count) {
        jovmind_refuse(JOVMIND_TAG_TFLITE, "the model takes %d inputs, %zu given", count,
                       JovMatrixSet_getSize(inputs));
        return nullptr;
    }
    // Every input must convert before the invocation; one that does not fit ends the run, so no
    // half-filled set of inputs is computed.
    for (int32_t i = 0; i < count; i++) {
        if (JovMatrix_toTFLiteTensor(JovMatrixSet_get(inputs, static_cast<size_t>(i)),
                                     TfLiteInterpreterGetInputTensor(interp, i)) != 0) {
            return nullptr;
        }
    }
    if (state->gl) {
        JovCNNRuntime_enterOpenGL(runtime);
    }
    // A failed invocation fails the run: its outputs would be stale.
    TfLiteStatus status = TfLiteInterpreterInvoke(interp);
    // Left before the status is looked at, so that a failed invocation does not leave the context
    // entered.
    if (state->gl) {
        JovCNNRuntime_leaveOpenGL(runtime);
    }
    if (status != kTfLiteOk) {
        return nullptr;
    }
    const int32_t outputs = TfLiteInterpreterGetOutputTensorCount(interp);
    if (outputs <= 0) {
        jovmind_refuse(JOVMIND_TAG_TFLITE, "the model has no outputs");
        return nullptr;
    }
    MatrixSetRef set(JovMatrixSet_create());
    if (!set) {
        return nullptr;
    }
    for (int32_t i = 0; i < outputs; i++) {
        MatrixRef m(JovMatrix_fromTFLiteTensor(TfLiteInterpreterGetOutputTensor(interp, i)));
        // The holder m drops its reference at the end of each turn, and the set's own keeps the
        // matrix. On failure the set goes too, with the outputs gathered so far.
        if (!m || JovMatrixSet_append(set.get(), m.get()) != 0) {
            return nullptr;
        }
    }
    return set.take();
}

void JovMindTFLite_release(JovCNNRuntime *runtime, void *, int32_t slot, void *object)
{
    auto *state = static_cast<JovMindTFLiteState *>(object);
    // Slot 0 is the one prepare fills; an object from another slot is not this record and must not
    // be cast and freed.
    if (slot != 0 || state == nullptr) {
        return;
    }
    // The delegate's GL resources have to be freed with their context current.
    if (state->gl) {
        JovCNNRuntime_enterOpenGL(runtime);
    }
    // The interpreter goes first because it still refers to the delegate. On the CPU path the
    // delegate is null and the second call does nothing.
    TfLiteInterpreterDelete(state->interpreter);
    JovMindTFLite_GPUDelete(state->delegate);
    if (state->gl) {
        JovCNNRuntime_leaveOpenGL(runtime);
    }
    delete state;
}

void JovMindTFLite_destroy(JovCNNLayer *layer)
{
    auto *model = static_cast<JovMindTFLiteModel *>(JovCNNLayer_getData(layer));
    if (model == nullptr) {
        return;
    }
    // Order matters: the spare interpreter uses the model, and the model reads the bytes that go
    // with the record.
    TfLiteInterpreterDelete(model->spare.exchange(nullptr));
    TfLiteModelDelete(model->model);
    delete model;
    // Clears the dangling pointer, so a second call finds null and returns.
    JovCNNLayer_setData(layer, nullptr);
}

TfLiteDelegate *JovMindTFLite_GPUCreate(void)
{
    // Starts from the library's defaults, so fields not set below keep valid values.
    TfLiteGpuDelegateOptionsV2 options = TfLiteGpuDelegateOptionsV2Default();
    // Lets the GPU compute in lower precision such as 16-bit floats, so results can differ
    // slightly from the CPU's.
    options.is_precision_loss_allowed = 1;
    options.inference_preference = 1; // sustained speed
    options.inference_priority1 = 2; // minimum latency
    options.serialization_dir = nullptr;
    options.model_token = nullptr;
    return TfLiteGpuDelegateV2Create(&options);
}

// Answers -1 for null without touching anything, which lets the cleanup paths pass a delegate that
// was never made.
int JovMindTFLite_GPUDelete(TfLiteDelegate *delegate)
{
    if (delegate == nullptr) {
        return -1;
    }
    TfLiteGpuDelegateV2Delete(delegate);
    return 0;
}

int JovMindTFLite_loadOpenCL(void)
{
    return 0;
}

TfLiteDelegate *JovMindTFLite_XNNPackCreate(void)
{
    return nullptr;
}

int JovMindTFLite_XNNPackDelete(TfLiteDelegate *)
{
    // The create call above always gives null, so there is nothing to free; -1 matches the GPU
    // variant's answer for null.
    return -1;
}

// Copies a matrix into an input tensor's storage, as float32 or uint8; 0 on success, else -1
// before anything is written.
int JovMatrix_toTFLiteTensor(JovMatrix *matrix, TfLiteTensor *tensor)
{
    const int64_t rowLength = tensorRowLength(tensor);
    if (matrix == nullptr || rowLength <= 0) {
        return -1;
    }
    const TfLiteType type = TfLiteTensorType(tensor);
    const std::vector<int32_t> dims = dimsOf(tensor);
    // Any other type falls to the half kind here, but the two tests below turn those away before
    // kind is used.
    int32_t kind = type == kTfLiteFloat32 ? JOVMIND_TFLITE_KIND_FLOAT32
                   : type == kTfLiteUInt8 ? JOVMIND_TFLITE_KIND_UINT8
                                          : JOVMIND_TFLITE_KIND_HALF;
    if (type == kTfLiteFloat16) {
        // Logged as a warning and the reason kept separately, because jovmind_refuse would log it
        // as an error.
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_TFLITEUTILS,
                     "Convert matrix -> halffloat tensor not yet implemented");
        jovmind_keepReason("Convert matrix -> halffloat tensor not yet implemented");
        return -1;
    }
    if (type != kTfLiteFloat32 && type != kTfLiteUInt8) {
        jovmind_refuse(JOVMIND_TAG_TFLITEUTILS, "Convert matrix -> unsupported tensor");
        return -1;
    }
    // Only a matrix that fits the tensor is copied: rows of the tensor's
    // row length, no row longer than that.
    const int64_t bytes = JovMindTFLite_shapeBytes(dims.data(), static_cast<int32_t>(dims.size()), kind);
    const int64_t esize = kind == JOVMIND_TFLITE_KIND_FLOAT32 ? 4 : 1;
    const int64_t rows = JovMatrix_getRows(matrix);
    // For a 1x224x224x3 float tensor a row is 672 values and the storage 224 * 672 * 4 = 602112
    // bytes, so 224 rows fit and 225 are refused. A shape without a valid size counts 0 bytes and
    // refuses any rows. The last test protects the narrowing casts below.
    if (JovMatrix_getValuesPerRow(matrix) > rowLength || rows * rowLength * esize > bytes ||
        rowLength > INT32_MAX) {
        jovmind_refuse(JOVMIND_TAG_TFLITEUTILS, "matrix of %d x %d values does not fit the tensor",
                       JovMatrix_getRows(matrix), JovMatrix_getValuesPerRow(matrix));
        return -1;
    }
    // Null while the interpreter has not allocated its tensors.
    void *data = TfLiteTensorData(tensor);
    if (data == nullptr) {
        return -1;
    }
    if (type == kTfLiteUInt8) {
        JovMatrix_toUInt8(matrix, static_cast<uint8_t *>(data), static_cast<int32_t>(rowLength), 0.0f, 1.0f);
    } else {
        JovMatrix_toFloat(matrix, static_cast<float *>(data), static_cast<int32_t>(rowLength), 1.0f);
    }
    return 0;
}

// Makes a new matrix, owned by the caller, from a float32 or uint8 tensor; null for a tensor
// without dimensions, another type or missing data.
JovMatrix *JovMatrix_fromTFLiteTensor(const TfLiteTensor *tensor)
{
    const std::vector<int32_t> d = dimsOf(tensor);
    if (d.empty()) {
        return nullptr;
    }
    const TfLiteType type = TfLiteTensorType(tensor);
    if (type == kTfLiteFloat16) {
        JovLog_print(JOVLOG_WARNING, JOVMIND_TAG_TFLITEUTILS,
                     "Convert halffloat tensor -> matrix not yet implemented");
        jovmind_keepReason("Convert halffloat tensor -> matrix not yet implemented");
        return nullptr;
    }
    if (type != kTfLiteFloat32 && type != kTfLiteUInt8) {
        jovmind_refuse(JOVMIND_TAG_TFLITEUTILS, "Convert unsupported tensor -> matrix");
        return nullptr;
    }
    // Kept in 64 bits so that the sizes can be checked before they are narrowed for the matrix.
    int64_t rows, width, channels;
    switch (d.size()) {
    case 1:
        rows = 1;
        width = d[0];
        channels = 1;
        break;
    case 2:
        rows = d[0];
        width = d[1];
        channels = 1;
        break;
    case 3:
        rows = d[0];
        width = d[1];
        channels = d[2];
        break;
    default:
        // From rank 4 up, all dimensions before the last two multiply into rows: 2x10x20x3 gives
        // 20 rows of width 20 with 3 channels. The batches end up stacked below each other.
        rows = 1;
        for (size_t i = 0; i + 2 < d.size(); i++) {
            rows *= d[i];
        }
        width = d[d.size() - 2];
        channels = d.back();
        break;
    }
    if (rows > INT32_MAX || width > INT32_MAX || channels > INT32_MAX) {
        return nullptr;
    }
    JovMatrix *m = JovMatrix_create(static_cast<int32_t>(rows), static_cast<int32_t>(width),
                                    static_cast<int32_t>(channels));
    // The matrix may already exist when the data is missing, so it is released before returning.
    if (m == nullptr || TfLiteTensorData(tensor) == nullptr) {
        JovMatrix_release(m);
        return nullptr;
    }
    if (type == kTfLiteUInt8) {
        JovMatrix_fromUInt8(m, static_cast<const uint8_t *>(TfLiteTensorData(tensor)),
                            static_cast<int32_t>(width * channels), 0.0f, 1.0f);
    } else {
        JovMatrix_put(m, static_cast<const float *>(TfLiteTensorData(tensor)), 0);
    }
    return m;
}

// The number of elements of a shape, 24 for 2x3x4. The answer is 0 for a missing, negative or too
// large shape as well as for one with a zero dimension, so callers cannot tell these apart.
int64_t JovMindTFLite_shapeCount(const int32_t *dims, int32_t rank)
{
    if (dims == nullptr || rank <= 0) {
        return 0;
    }
    int64_t n = 1;
    for (int32_t i = 0; i < rank; i++) {
        // Divides instead of multiplying, so the test itself cannot overflow, and looks for a
        // positive dimension first to avoid dividing by zero. The factor 8 leaves room for the
        // element sizes of up to 4 bytes in JovMindTFLite_shapeBytes.
        if (dims[i] < 0 || (dims[i] > 0 && n > INT64_MAX / 8 / dims[i])) {
            return 0;
        }
        n *= dims[i];
    }
    return n;
}

int64_t JovMindTFLite_shapeBytes(const int32_t *dims, int32_t rank, int32_t kind)
{
    const int64_t n = JovMindTFLite_shapeCount(dims, rank);
    if (n <= 0) {
        return 0;
    }
    // The 24 elements of a 2x3x4 shape take 96 bytes as float32, 24 as uint8 and 48 as half. An
    // unknown kind gives 0, the same answer as a bad shape.
    switch (kind) {
    case JOVMIND_TFLITE_KIND_FLOAT32:
        return n * 4;
    case JOVMIND_TFLITE_KIND_UINT8:
        return n;
    case JOVMIND_TFLITE_KIND_HALF:
        return n * 2;
    default:
        return 0;
    }
}

// Ignores its user data, so it works with the null given at load as well as with the state given
// at preparation.
void JovMindTFLite_errorReporter(void *, const char *format, va_list args)
{
    // Kept as the thread's reason too: a load that fails reports it.
    va_list copy;
    // Formatting uses up an argument list, and the log call below still needs the original.
    va_copy(copy, args);
    char text[512];
    // Cuts the kept reason at 511 characters; the log gets the whole message.
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // Passed through "%s" because the finished text may contain percent signs.
    jovmind_keepReason("%s", text);
    JovLog_vprint(JOVLOG_ERROR, JOVMIND_TAG_TFLITE, format, args);
}

// Unlike the error reporter it keeps no reason, so library log lines never replace the one a
// failed load reports.
void JovMindTFLite_logSink(int severity, const char *format, va_list args)
{
    // Severity 2 becomes a warning and 3 an error; every other value, higher ones included, is
    // logged as debug.
    const int priority = severity == 2 ? JOVLOG_WARNING : severity == 3 ? JOVLOG_ERROR : JOVLOG_DEBUG;
    JovLog_vprint(priority, JOVMIND_TAG_TENSORFLOW, format, args);
}

} // extern "C"
