/*
 * gpu_counting.h -- a small counted test class standing for the windows,
 * views and devices that events and renderers name, so tests can check that
 * every reference taken is given back.
 */
#ifndef JOVGPU_TESTS_GPU_COUNTING_H
#define JOVGPU_TESTS_GPU_COUNTING_H

#include <jovsal/object.h>

struct Counted {
    int tag;
};

inline JovClassPrototype *countedPrototype()
{
    static JovClassPrototype *prototype =
        JovClass_register("GpuTestCounted", sizeof(Counted), nullptr, nullptr, nullptr);
    return prototype;
}

inline void *newCounted()
{
    return JovClassObject_createas(countedPrototype(), 0);
}

#endif
