/*
 * tflite.h -- TensorFlow Lite models inside the network machinery: the
 * "tflite" layer class (one layer holds a whole model and runs it through
 * the TensorFlow Lite C API on the CPU with the runtime's thread count),
 * the "tflite" loader (a network of the model node fed by one "data" node
 * per image-like input), matrix <-> tensor conversions, and the glue that
 * sends the interpreter's errors and log lines to the engine's log.
 *
 * With the runtime's "gpu" setting the model runs through the interpreter's
 * GPU delegate (GL ES 3.1 compute shaders in the runtime's offscreen
 * context) when the delegate can run every operator, else on the CPU. There
 * is no XNNPACK delegate: its entry points answer null and -1.
 *
 * Failures take the module's one form: -1 or null, the reason logged at
 * error priority (the interpreter's messages through its reporter) and
 * kept as the thread's reason, which a failed load hands to the network
 * (JovCNN_getReadError) and so to the Tcl error.
 */
#ifndef JOVMIND_TFLITE_H
#define JOVMIND_TFLITE_H

#include "jovmind/base.h"
#include "jovmind/loader.h"
#include <jovsal/matrix.h>
#include <jovsal/stream.h>
#include <jovsal/value.h>

#include <stdarg.h>

JOVMIND_BEGIN_DECLS

/* The C API's opaque types (jovtflite/c_api.h declares them the same way). */
typedef struct TfLiteTensor TfLiteTensor;
typedef struct TfLiteDelegate TfLiteDelegate;

/* The layer's data pointer: the model, its bytes and their count. */
typedef struct JovMindTFLiteModel JovMindTFLiteModel;
/* The per-runtime state kept under (layer, slot 0): the interpreter and
 * the GPU delegate. */
typedef struct JovMindTFLiteState JovMindTFLiteState;

/* Element kinds of the size helper. */
enum {
    JOVMIND_TFLITE_KIND_FLOAT32 = 1, /* 4 bytes */
    JOVMIND_TFLITE_KIND_UINT8 = 2, /* 1 byte */
    JOVMIND_TFLITE_KIND_HALF = 3 /* 2 bytes */
};

/* Registers the layer class "tflite" (destroy, prepare, forward) and the
 * loader "tflite" (probe, read) in the process-wide registries; a second
 * call keeps the class and replaces the loader in its place. Always 0. */
JOVMIND_API int JovMindTFLite_init(void);
/* The layer class alone: the class record, or null when it exists already
 * or cannot be made. */
JOVMIND_API JovCNNLayerClass *JovMindTFLite_registerLayerClass(void);

/* Reads the stream to its end into a new "tflite" layer and adds it to the
 * network under the name (null: an automatic name). The node, or null when
 * fewer than 9 bytes (no reason kept) or more than 2 GB arrive, the model is refused (reported through the
 * error reporter) or the node cannot be added. */
JOVMIND_API JovCNNNode *JovMindTFLite_load(JovCNN *network, const char *name, Jstream *stream);

/* Loader hooks: 1 when bytes 4 to 7 of the stream are "TFL3" (the 8 bytes
 * peeked are pushed back); building the network: 0, or -1. */
JOVMIND_API int JovMindTFLite_probe(JovCNN *network, Jstream *stream, const char *path, JovValue *options);
JOVMIND_API int JovMindTFLite_readNetwork(JovCNN *network, Jstream *stream, JovValue *options);

/* Layer hooks. Prepare gives the runtime its interpreter: the first CPU
 * runtime takes over the one the loader made to check the model, later
 * ones and GPU runtimes make their own (0, or -1 with "failed to create
 * interp" logged); forward copies the inputs in, invokes
 * and converts every output (a new set, or null on any failure, a failed
 * invocation included); destroy frees the model and its bytes. */
JOVMIND_API int JovMindTFLite_prepare(JovCNNRuntime *runtime, JovCNNNode *node, JovCNNLayer *layer);
JOVMIND_API JovMatrixSet *JovMindTFLite_forward(JovCNNRuntime *runtime, JovCNNLayer *layer,
                                                JovMatrixSet *inputs);
JOVMIND_API void JovMindTFLite_destroy(JovCNNLayer *layer);
/* Frees the per-runtime state of slot 0 (other slots and null are ignored). */
JOVMIND_API void JovMindTFLite_release(JovCNNRuntime *runtime, void *owner, int32_t slot, void *state);

/* A new GPU delegate (the delegate's defaults with precision loss allowed,
 * sustained speed, minimum latency first), or null without memory;
 * deleting: 0, or -1 for null. */
JOVMIND_API TfLiteDelegate *JovMindTFLite_GPUCreate(void);
JOVMIND_API int JovMindTFLite_GPUDelete(TfLiteDelegate *delegate);
/* The OpenCL loading step of the GPU delegate: this delegate works through
 * GL only and opens no OpenCL library, so nothing is bound. Always 0
 * (success). */
JOVMIND_API int JovMindTFLite_loadOpenCL(void);
/* There is no XNNPACK delegate: always null and always -1. */
JOVMIND_API TfLiteDelegate *JovMindTFLite_XNNPackCreate(void);
JOVMIND_API int JovMindTFLite_XNNPackDelete(TfLiteDelegate *delegate);

/* Copies the matrix into a float32 or uint8 tensor of rank 1 to 4 (uint8:
 * [0, 1] mapped to the bytes); 0, or -1 for other types (logged), other
 * ranks or a matrix larger than the tensor. */
JOVMIND_API int JovMatrix_toTFLiteTensor(JovMatrix *matrix, TfLiteTensor *tensor);
/* A new matrix of a float32 or uint8 tensor (bytes mapped to [0, 1]), or
 * null (rank below 1, other types, no memory). */
JOVMIND_API JovMatrix *JovMatrix_fromTFLiteTensor(const TfLiteTensor *tensor);

/* Element count of a shape (0 for a null or empty shape or on overflow)
 * and its byte size for an element kind (0 for other kinds). */
JOVMIND_API int64_t JovMindTFLite_shapeCount(const int32_t *dims, int32_t rank);
JOVMIND_API int64_t JovMindTFLite_shapeBytes(const int32_t *dims, int32_t rank, int32_t kind);

/* The interpreter's error reporter: the message at error priority, tag
 * "jovmind::tflite". */
JOVMIND_API void JovMindTFLite_errorReporter(void *data, const char *format, va_list args);
/* The interpreter's log lines, tag "tensorflow": severity 2 at warning,
 * 3 at error, others at debug priority. */
JOVMIND_API void JovMindTFLite_logSink(int severity, const char *format, va_list args);

JOVMIND_END_DECLS

#endif /* JOVMIND_TFLITE_H */
