/*
 * runtime.h -- JovCNNRuntime, one network's runner: its settings (thread
 * policy, "opencl", "gpu"), the worker pool the row kernels use, per-layer
 * objects kept for layer classes, the outputs in flight between nodes, a
 * profile of times per layer class; running on matrix or tensor sets,
 * classification, and the row-range dispatch of the CPU layers.
 *
 * A runtime serves one run at a time and locks nothing; only the row tasks
 * of one layer run in parallel, on its pool. Every function accepts a null
 * runtime and then returns -1, 0 or null. "opencl" above 0 makes the
 * preparation look for an OpenCL device (jovmind/opencl.h) on which the
 * convolution and fully connected layers then run; "gpu" above 0 makes an
 * offscreen GL ES 3.1 context (jovmind/glruntime.h) for the interpreter's
 * GPU delegate. A device that cannot be prepared only leaves its path off.
 */
#ifndef JOVMIND_RUNTIME_H
#define JOVMIND_RUNTIME_H

#include "jovmind/base.h"
#include "jovmind/network.h"

#include <jovsal/matrix.h>
#include <jovsal/mp.h>
#include <jovsal/tensor.h>
#include <jovsal/value.h>

JOVMIND_BEGIN_DECLS

/* Setting keys. */
#define JOVCNN_CONFIG_OPENCL "opencl"
#define JOVCNN_CONFIG_GPU "gpu"
#define JOVCNN_CONFIG_CONCURRENCY "concurrency"
#define JOVCNN_CONFIG_CONCURRENCY_MAX "concurrency_max"
#define JOVCNN_CONFIG_CONCURRENCY_INTRA "concurrency_intra"
#define JOVCNN_CONFIG_CONCURRENCY_INTER "concurrency_inter"

/* Profile key of the whole inference time. */
#define JOVCNN_PROFILE_INFERENCE "#inference"

/* Releases an object a layer kept in the runtime under (owner, slot). */
typedef void (*JovCNNLayerDataRelease)(JovCNNRuntime *runtime, void *owner, int32_t slot, void *object);

/* Computes indices start (inclusive) to end (exclusive) of a range of full
 * length total and returns the first index it did not compute. */
typedef int32_t (*JovCNNRowTask)(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *input,
                                 JovMatrix *output, int32_t total, int32_t start, int32_t end,
                                 void *userData);

/* Class "JovCNNRuntime": the last reference releases the flow, profile,
 * kept outputs, layer data (running each release function), settings, pool
 * and finally the network. */
JOVMIND_CLASS_DECLARE(JovCNNRuntime);

/* A runtime holding one reference of the network, or null (also for a null
 * network). Nothing is prepared yet. */
JOVMIND_API JovCNNRuntime *JovCNNRuntime_create(JovCNN *network);
/* The network (borrowed). */
JOVMIND_API JovCNN *JovCNNRuntime_getNetwork(JovCNNRuntime *runtime);

/* ---- settings (read only by the preparation) ---- */

/* Stores the value (retained) under a non-empty key; a null value removes
 * the key. 0, or -1. */
JOVMIND_API int JovCNNRuntime_setConfiguration(JovCNNRuntime *runtime, const char *key, JovValue *value);
JOVMIND_API int JovCNNRuntime_unsetConfiguration(JovCNNRuntime *runtime, const char *key);
/* The value with a new reference, or null. */
JOVMIND_API JovValue *JovCNNRuntime_getConfiguration(JovCNNRuntime *runtime, const char *key);
/* The integer (or the default when absent or not an integer). */
JOVMIND_API int32_t JovCNNRuntime_getConfigurationInt(JovCNNRuntime *runtime, const char *key,
                                                      int32_t fallback);
/* The float truncated toward zero (or the default when absent or not a
 * float). */
JOVMIND_API int32_t JovCNNRuntime_getConfigurationFloat(JovCNNRuntime *runtime, const char *key,
                                                        int32_t fallback);
/* Store an integer or float value; 0, or -1. */
JOVMIND_API int JovCNNRuntime_setConfigurationInt(JovCNNRuntime *runtime, const char *key, int32_t value);
JOVMIND_API int JovCNNRuntime_setConfigurationFloat(JovCNNRuntime *runtime, const char *key, float value);
/* Store integers under the named keys; 0, or -1. */
JOVMIND_API int JovCNNRuntime_setOpenCL(JovCNNRuntime *runtime, int32_t value);
JOVMIND_API int JovCNNRuntime_setGPU(JovCNNRuntime *runtime, int32_t value);
JOVMIND_API int JovCNNRuntime_setConcurrency(JovCNNRuntime *runtime, int32_t value);
JOVMIND_API int JovCNNRuntime_setConcurrencyMax(JovCNNRuntime *runtime, int32_t value);
JOVMIND_API int JovCNNRuntime_setConcurrencyIntra(JovCNNRuntime *runtime, int32_t value);
JOVMIND_API int JovCNNRuntime_setConcurrencyInter(JovCNNRuntime *runtime, int32_t value);
/* The stored integer of "opencl" or "gpu"; 0 when absent, not an integer or
 * negative. */
JOVMIND_API int32_t JovCNNRuntime_getOpenCL(JovCNNRuntime *runtime);
JOVMIND_API int32_t JovCNNRuntime_getGPU(JovCNNRuntime *runtime);

/* ---- preparation and its results ---- */

/* Prepares once (thread policy, pool, every layer's prepare hook); later
 * calls and later settings change nothing. 0, -1 only for null. */
JOVMIND_API int JovCNNRuntime_prepare(JovCNNRuntime *runtime);
/* The effective thread counts (-1 before preparation). */
JOVMIND_API int32_t JovCNNRuntime_getConcurrency(JovCNNRuntime *runtime);
JOVMIND_API int32_t JovCNNRuntime_getConcurrencyIntra(JovCNNRuntime *runtime);
JOVMIND_API int32_t JovCNNRuntime_getConcurrencyInter(JovCNNRuntime *runtime);
/* The hardware threads seen by the preparation (0 when unknown or before). */
JOVMIND_API int32_t JovCNNRuntime_getHardwareThreads(JovCNNRuntime *runtime);
/* The worker pool (borrowed), made with concurrency_inter workers on first
 * call after preparation; null before preparation or when making it failed
 * (not retried). */
JOVMIND_API JovMP *JovCNNRuntime_getPool(JovCNNRuntime *runtime);
/* Processor features noted at creation: 1 or 0. */
JOVMIND_API int JovCNNRuntime_hasSSE2(JovCNNRuntime *runtime);
JOVMIND_API int JovCNNRuntime_hasSSE3(JovCNNRuntime *runtime);
JOVMIND_API int JovCNNRuntime_hasSSE4(JovCNNRuntime *runtime);
JOVMIND_API int JovCNNRuntime_hasNeon(JovCNNRuntime *runtime);
/* 1 when the preparation made a ready OpenCL device record ("opencl" above
 * 0), else 0; the layers take their device paths only then. */
JOVMIND_API int JovCNNRuntime_hasOpenCL(JovCNNRuntime *runtime);
/* 1 when the preparation made a ready GL runtime ("gpu" above 0), else 0. */
JOVMIND_API int JovCNNRuntime_hasOpenGL(JovCNNRuntime *runtime);
/* Make the GL runtime's context current on the calling thread, resp.
 * release it; 0, or -1 when there is no ready GL runtime or the context
 * call fails. */
JOVMIND_API int JovCNNRuntime_enterOpenGL(JovCNNRuntime *runtime);
JOVMIND_API int JovCNNRuntime_leaveOpenGL(JovCNNRuntime *runtime);

/* ---- running ---- */

/* Runs the network on the first matrix of the set (its channels must match
 * the network's; logged otherwise). The output of the node last in flow
 * order with one reference for the caller, or null. */
JOVMIND_API JovMatrixSet *JovCNNRuntime_executeMatrix(JovCNNRuntime *runtime, JovMatrixSet *inputs);
/* The same on tensors (converted to matrices and back), or null. */
JOVMIND_API JovTensorSet *JovCNNRuntime_execute(JovCNNRuntime *runtime, JovTensorSet *inputs);
/* Runs the tensor and ranks its vector output: count entries of {index,
 * score} (score halved when halve is non-zero), best first, {-1, 0.0} once
 * no element >= 0 is left. Null when the output is not one vector or count
 * <= 0. */
JOVMIND_API JovCNNClassify *JovCNNRuntime_classify(JovCNNRuntime *runtime, JovTensor *tensor, int halve,
                                                   int32_t count);

/* ---- profile ---- */

/* Drops every profile total. */
JOVMIND_API void JovCNNRuntime_resetProfile(JovCNNRuntime *runtime);
/* Adds microseconds to the key's total and returns the new total (0 only
 * reads; a missing key counts 0). */
JOVMIND_API int64_t JovCNNRuntime_addProfile(JovCNNRuntime *runtime, const char *key, int64_t microseconds);
JOVMIND_API int64_t JovCNNRuntime_getProfile(JovCNNRuntime *runtime, const char *key);
/* Logs the inference time and every key not starting with "#" at info
 * priority; returns the "#inference" total (0 with a warning for null). */
JOVMIND_API int64_t JovCNNRuntime_dumpProfile(JovCNNRuntime *runtime);

/* ---- layer data, for layer classes ---- */

/* Stores {object, release} under (owner, slot), replacing a pair there
 * without releasing its object; a null object removes the entry (its release
 * runs). The object, or null when removing or on failure. */
JOVMIND_API void *JovCNNRuntime_setLayerData(JovCNNRuntime *runtime, void *owner, int32_t slot, void *object,
                                             JovCNNLayerDataRelease release);
/* The object under (owner, slot), or null. */
JOVMIND_API void *JovCNNRuntime_getLayerData(JovCNNRuntime *runtime, void *owner, int32_t slot);
/* Drops all layer data, running each release function. */
JOVMIND_API void JovCNNRuntime_clearLayerData(JovCNNRuntime *runtime);

/* ---- edge outputs, for the node walk ---- */

/* Keeps a new reference of the set for the edge node -> child (an earlier
 * one is released); 0, or -1. */
JOVMIND_API int JovCNNRuntime_storeOutput(JovCNNRuntime *runtime, JovCNNNode *node, JovCNNNode *child,
                                          JovMatrixSet *set);
/* Hands the kept set of the edge to the caller (who releases it), or null. */
JOVMIND_API JovMatrixSet *JovCNNRuntime_takeOutput(JovCNNRuntime *runtime, JovCNNNode *node,
                                                   JovCNNNode *child);
/* Drops every kept output and restarts the flow. */
JOVMIND_API void JovCNNRuntime_resetRun(JovCNNRuntime *runtime);

/* ---- row dispatch ---- */

/* Cuts 0 .. total into at most twice the pool's workers chunks of whole
 * steps (step < 1 counts as 1), runs task(start, end) on each through the
 * pool (on the calling thread without one, or when a chunk cannot be
 * queued) and returns total once every chunk is done. Blocks the caller. */
JOVMIND_API int32_t JovCNNRuntime_parallelRows(JovCNNRuntime *runtime, JovCNNLayer *layer, JovMatrix *input,
                                               JovMatrix *output, JovCNNRowTask task, void *userData,
                                               int32_t total, int32_t step);

JOVMIND_END_DECLS

#endif /* JOVMIND_RUNTIME_H */
