/*
 * runtime_internal.h -- the record of JovCNNRuntime, shared by the runtime's
 * source files (settings and state in runtime.cpp, runs in runtime_run.cpp).
 */
#ifndef JOVMIND_RUNTIME_INTERNAL_H
#define JOVMIND_RUNTIME_INTERNAL_H

#include "mind_internal.h"

#include <jovsal/hashmap.h>

struct JovCNNRuntime {
    int32_t prepared;
    JovCNN *network;      /* one reference */
    JovCNNFlow *flow;     /* made by the first run */
    JovHashmap *config;   /* key -> JovValue (retained), made on first setting */
    JovHashmap *outputs;  /* (node, child) -> JovMatrixSet (retained) */
    JovHashmap *layerData; /* (owner, slot) -> LayerData */
    JovHashmap *profile;  /* key -> int64 microseconds, insertion order */
    int32_t sse2, sse3, sse4, neon;
    JovMP *pool;
    int32_t poolConcurrency; /* -1 until made, 0 when making it failed */
    int32_t hardwareThreads;
    int32_t concurrency, concurrencyIntra, concurrencyInter;
    int32_t openclFlag;
    int32_t glFlag;
};

#endif /* JOVMIND_RUNTIME_INTERNAL_H */
