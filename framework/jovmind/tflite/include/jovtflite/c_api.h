/*
 * c_api.h -- the engine's own TensorFlow Lite interpreter behind the
 * TensorFlow Lite C API's names, signatures and type codes: models read
 * from flatbuffer bytes (verified and checked before use), interpreters
 * that run subgraph 0 on the CPU, and tensors seen through accessors. Only
 * the operators and element types the interpreter implements are accepted;
 * anything else makes model or interpreter creation fail with a message
 * through the error reporter. The GPU delegate runs the float32 operators
 * as GL ES 3.1 compute shaders in the GL context current on the thread that
 * creates the interpreter; that context must be current around every
 * invocation and around TfLiteInterpreterDelete.
 *
 * A model and an interpreter are used by one thread at a time; an
 * interpreter runs its own worker threads inside TfLiteInterpreterInvoke.
 */
#ifndef JOVTFLITE_C_API_H
#define JOVTFLITE_C_API_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the functions this library exports. */
#define JOVTFLITE_API __attribute__((visibility("default")))

/* Results of the calls that can fail. */
typedef enum TfLiteStatus {
    kTfLiteOk = 0, /* success */
    kTfLiteError = 1, /* failure, reported through the error reporter */
    kTfLiteDelegateError = 2, /* a delegate failed */
    kTfLiteApplicationError = 3 /* the caller used the API wrongly */
} TfLiteStatus;

/* Element types of tensors, in the C API's numbering (the model files
 * number them differently). */
typedef enum TfLiteType {
    kTfLiteNoType = 0,
    kTfLiteFloat32 = 1,
    kTfLiteInt32 = 2,
    kTfLiteUInt8 = 3,
    kTfLiteInt64 = 4,
    kTfLiteString = 5,
    kTfLiteBool = 6,
    kTfLiteInt16 = 7,
    kTfLiteComplex64 = 8,
    kTfLiteInt8 = 9,
    kTfLiteFloat16 = 10,
    kTfLiteFloat64 = 11
} TfLiteType;

typedef struct TfLiteModel TfLiteModel;
typedef struct TfLiteInterpreterOptions TfLiteInterpreterOptions;
typedef struct TfLiteInterpreter TfLiteInterpreter;
typedef struct TfLiteTensor TfLiteTensor;
typedef struct TfLiteDelegate TfLiteDelegate;

/* Receives the interpreter's error messages (printf format). */
typedef void (*TfLiteErrorReporterFunc)(void *user_data, const char *format, va_list args);

/* Options of the GPU delegate, with the C API's fields. */
typedef struct TfLiteGpuDelegateOptionsV2 {
    int32_t is_precision_loss_allowed;
    int32_t inference_preference;
    int32_t inference_priority1;
    int32_t inference_priority2;
    int32_t inference_priority3;
    int64_t experimental_flags;
    int32_t max_delegated_partitions;
    const char *serialization_dir;
    const char *model_token;
} TfLiteGpuDelegateOptionsV2;

/* A model over the bytes (not copied: they must outlive the model), or
 * null when they fail the format's verifier or the semantic checks (index
 * ranges, buffer sizes, an operator carrying another operator's options
 * table); the reason goes to the default error reporter. An options table
 * the file leaves out reads as the schema's defaults. Sparse tensors are
 * read as such (their buffers are not checked against their shapes); the
 * DENSIFY operator that reads them, like any operator or type this
 * library does not run, makes TfLiteInterpreterCreate fail with
 * "unsupported operator <NAME> (version <v>) at node <i>". */
JOVTFLITE_API TfLiteModel *TfLiteModelCreate(const void *model_data, size_t model_size);
/* Frees a model (null is ignored); interpreters made from it must be gone. */
JOVTFLITE_API void TfLiteModelDelete(TfLiteModel *model);

/* New options: default thread count (-1), no reporter, no delegate; null
 * without memory. */
JOVTFLITE_API TfLiteInterpreterOptions *TfLiteInterpreterOptionsCreate(void);
/* Frees options (null is ignored). */
JOVTFLITE_API void TfLiteInterpreterOptionsDelete(TfLiteInterpreterOptions *options);
/* Threads of an invocation: -1 the hardware threads, 0 or 1 the calling
 * thread alone, n > 1 n threads. Results do not depend on the count. */
JOVTFLITE_API void TfLiteInterpreterOptionsSetNumThreads(TfLiteInterpreterOptions *options,
                                                         int32_t num_threads);
/* Adds a delegate (the first one added is used); interpreters of these
 * options fail to be made when the delegate cannot take the whole model and
 * fallback is off, and run on the CPU when fallback is on. */
JOVTFLITE_API void TfLiteInterpreterOptionsAddDelegate(TfLiteInterpreterOptions *options,
                                                       TfLiteDelegate *delegate);
/* The reporter that receives the interpreter's errors (null: the default). */
JOVTFLITE_API void TfLiteInterpreterOptionsSetErrorReporter(TfLiteInterpreterOptions *options,
                                                            TfLiteErrorReporterFunc reporter,
                                                            void *user_data);
/* Whether a failing delegate falls back to the CPU. */
JOVTFLITE_API void TfLiteInterpreterOptionsSetEnableDelegateFallback(TfLiteInterpreterOptions *options,
                                                                     bool enable);

/* An interpreter of subgraph 0 (options may be null), or null with the
 * reason reported (an unsupported operator, shapes or quantization the
 * kernels refuse: uint8 sums that could overflow 32 bits, for instance).
 * The model must outlive it. */
JOVTFLITE_API TfLiteInterpreter *TfLiteInterpreterCreate(const TfLiteModel *model,
                                                         const TfLiteInterpreterOptions *options);
/* Frees an interpreter and its tensors (null is ignored). */
JOVTFLITE_API void TfLiteInterpreterDelete(TfLiteInterpreter *interpreter);
/* Plans and allocates every tensor; kTfLiteOk or kTfLiteError. */
JOVTFLITE_API TfLiteStatus TfLiteInterpreterAllocateTensors(TfLiteInterpreter *interpreter);
/* Runs the graph once; kTfLiteError (reported) before allocation. */
JOVTFLITE_API TfLiteStatus TfLiteInterpreterInvoke(TfLiteInterpreter *interpreter);
/* Input and output tensors in the graph's order (borrowed; null outside). */
JOVTFLITE_API int32_t TfLiteInterpreterGetInputTensorCount(const TfLiteInterpreter *interpreter);
JOVTFLITE_API TfLiteTensor *TfLiteInterpreterGetInputTensor(const TfLiteInterpreter *interpreter,
                                                            int32_t input_index);
JOVTFLITE_API int32_t TfLiteInterpreterGetOutputTensorCount(const TfLiteInterpreter *interpreter);
JOVTFLITE_API const TfLiteTensor *TfLiteInterpreterGetOutputTensor(const TfLiteInterpreter *interpreter,
                                                                   int32_t output_index);

/* Tensor accessors: the type, the rank, one dimension (0 outside), the
 * data (null before allocation). Null tensors give kTfLiteNoType, 0, 0 and
 * null. */
JOVTFLITE_API TfLiteType TfLiteTensorType(const TfLiteTensor *tensor);
JOVTFLITE_API int32_t TfLiteTensorNumDims(const TfLiteTensor *tensor);
JOVTFLITE_API int32_t TfLiteTensorDim(const TfLiteTensor *tensor, int32_t dim_index);
JOVTFLITE_API void *TfLiteTensorData(const TfLiteTensor *tensor);

/* The GPU delegate's default options. */
JOVTFLITE_API TfLiteGpuDelegateOptionsV2 TfLiteGpuDelegateOptionsV2Default(void);
/* A GPU delegate with the options (null: the defaults), or null without
 * memory. It needs no GL context itself: an interpreter made with it builds
 * its shaders in the context current at that time, and refuses the model
 * (see TfLiteInterpreterOptionsAddDelegate) when an operator that is not
 * folded at creation is not one of CONV_2D, DEPTHWISE_CONV_2D, ADD, SUB,
 * MUL, RELU, RELU6, RELU_N1_TO_1, MAX_POOL_2D, AVERAGE_POOL_2D, PAD,
 * RESHAPE, SQUEEZE, CONCATENATION and RESIZE_BILINEAR over float32 tensors,
 * or when no GL ES 3.1 context is current. */
JOVTFLITE_API TfLiteDelegate *TfLiteGpuDelegateV2Create(const TfLiteGpuDelegateOptionsV2 *options);
/* Frees a delegate (null and unknown pointers are ignored); interpreters
 * made with it must be gone. */
JOVTFLITE_API void TfLiteGpuDelegateV2Delete(TfLiteDelegate *delegate);

/* ---- the library's hooks into its host (not part of the C API) ---- */

/* The reporter used where no interpreter reporter exists (model creation)
 * and by interpreters whose options set none; null restores stderr. */
JOVTFLITE_API void JovTFLite_setDefaultErrorReporter(TfLiteErrorReporterFunc reporter, void *user_data);
/* Gives a made interpreter (no GPU delegate) the thread count and error
 * reporter its options would have set, so one interpreter serves a new
 * owner: a negative count uses the CPUs the process may use, 0 or 1 the
 * calling thread alone. kTfLiteOk, or kTfLiteError for null or without
 * memory for the workers (the old ones stay). Not while Invoke runs. */
JOVTFLITE_API TfLiteStatus JovTFLite_setNumThreads(TfLiteInterpreter *interpreter, int32_t num_threads,
                                                   TfLiteErrorReporterFunc reporter, void *user_data);
/* Receives the library's minimal log lines: severity 0 verbose, 1 info,
 * 2 warning, 3 error; null drops them. */
typedef void (*JovTFLiteLogSink)(int severity, const char *format, va_list args);
JOVTFLITE_API void JovTFLite_setLogSink(JovTFLiteLogSink sink);

#ifdef __cplusplus
}
#endif

#endif /* JOVTFLITE_C_API_H */
