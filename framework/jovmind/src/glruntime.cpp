/*
 * glruntime.cpp -- the runtime's offscreen GL ES 3.1 context, made through
 * the GPU layer (EGL, loaded at run time): a machine without EGL or GL ES
 * leaves the record failed and the runtime on its CPU paths.
 */
#include "jovmind/glruntime.h"

#include <jovgpu/conf.h>
#include <jovgpu/context.h>
#include <jovsal/mem.h>

struct JovMindGLRuntime {
    int32_t state; /* 0 new, 1 ready, -1 failed */
    JovGPUContext *context;
};

JovMindGLRuntime *JovMindGLRuntime_create(void)
{
    return static_cast<JovMindGLRuntime *>(JovMem_calloc(1, sizeof(JovMindGLRuntime)));
}

int JovMindGLRuntime_prepare(JovMindGLRuntime *runtime)
{
    if (runtime == nullptr || runtime->state < 0) {
        return -1;
    }
    if (runtime->state == 1) {
        return 0;
    }
    if (runtime->context == nullptr) {
        JovGPUConf *conf = JovGPUConf_create();
        if (conf != nullptr) {
            JovGPUConf_setOffscreen(conf, 1);
            JovGPUConf_setGLAPI(conf, 2);
            JovGPUConf_setGLESVersion(conf, 3, 1);
            runtime->context = JovGPUContext_createEGLOffscreenConf(nullptr, conf);
            JovGPUConf_release(conf);
        }
    }
    if (runtime->context == nullptr) {
        runtime->state = -1;
        return -1;
    }
    /* The new context is current here; it is made current again only
     * around the delegate's work. */
    JovGPUContext_clearCurrent(runtime->context);
    runtime->state = 1;
    return 0;
}

int JovMindGLRuntime_isEnabled(JovMindGLRuntime *runtime)
{
    return runtime != nullptr && runtime->state == 1 ? 1 : 0;
}

int JovMindGLRuntime_makeCurrent(JovMindGLRuntime *runtime)
{
    if (!JovMindGLRuntime_isEnabled(runtime)) {
        return -1;
    }
    return JovGPUContext_makeCurrent(runtime->context) == 0 ? 0 : -1;
}

int JovMindGLRuntime_clearCurrent(JovMindGLRuntime *runtime)
{
    if (!JovMindGLRuntime_isEnabled(runtime)) {
        return -1;
    }
    return JovGPUContext_clearCurrent(runtime->context) == 0 ? 0 : -1;
}

int JovMindGLRuntime_release(JovMindGLRuntime *runtime)
{
    if (runtime == nullptr) {
        return 0;
    }
    if (runtime->context != nullptr) {
        JovGPUContext_makeCurrent(runtime->context);
        JovGPUContext_clearCurrent(runtime->context);
        JovGPUContext_release(runtime->context);
    }
    JovMem_free(runtime);
    return 0;
}
