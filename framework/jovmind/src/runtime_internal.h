/*
 * runtime_internal.h -- the record of JovCNNRuntime, shared by the runtime's
 * source files (settings and state in runtime.cpp, runs in runtime_run.cpp).
 */
#ifndef JOVMIND_RUNTIME_INTERNAL_H
#define JOVMIND_RUNTIME_INTERNAL_H

#include "mind_internal.h"

#include <jovsal/hashmap.h>

#include "jovmind/opencl.h"
#include "jovmind/glruntime.h"

struct JovCNNRuntime {
    int32_t prepared;
    JovCNN *network; /* one reference */
    JovCNNFlow *flow; /* made by the first run */
    JovHashmap *config; /* key -> JovValue (retained), made on first setting */
    JovHashmap *outputs; /* (node, child) -> JovMatrixSet (retained) */
    JovHashmap *layerData; /* (owner, slot) -> LayerData */
    JovHashmap *profile; /* key -> int64 microseconds, insertion order */
    int32_t sse2, sse3, sse4, neon;
    JovMP *pool;
    struct JovCNNRowTeam *rowTeam; /* the row dispatch's state, made with the pool */
    int32_t poolConcurrency; /* -1 until made, 0 when making it failed */
    int32_t hardwareThreads;
    int32_t concurrency, concurrencyIntra, concurrencyInter;
    JovCLContext *opencl; /* made by the preparation when "opencl" > 0 */
    int32_t openclFlag; /* 1 when the device record came out ready */
    JovMindGLRuntime *gl; /* made by the preparation when "gpu" > 0 */
    int32_t glFlag; /* 1 when the GL runtime came out ready */
};

/* Makes the runtime's row dispatch state for a pool of workers (nothing
 * below 2 workers, or without memory: the dispatch then runs on the
 * caller); called once the pool is made, before any dispatch (rows.cpp). */
void jovmind_makeRowTeam(JovCNNRuntime *runtime, int32_t workers);

/* Frees the runtime's row dispatch state once its helper tasks have left
 * the pool (rows.cpp); nothing without one. */
void jovmind_releaseRowTeam(JovCNNRuntime *runtime);

#endif /* JOVMIND_RUNTIME_INTERNAL_H */
