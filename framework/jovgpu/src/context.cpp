/*
 * context.cpp -- JovGPUContext, the platform-neutral GL context handle: user
 * and driver data, the driver's platform code and its make-current and
 * release callbacks. Platform records and callbacks live in src/linux.
 */
#include "jovgpu/context.h"

// Keeps a counted reference on the application for the context's whole life, while both data
// pointers are stored as given and never released here. Driver code fills in the platform number
// and callbacks after creation; make-current and clear-current then forward to one callback, and
// destruction calls the other. Nothing here takes a lock.
struct JovGPUContext {
    JovGPUApplication *application;
    void *data;
    void *driverData;
    int32_t platform;
    JovGPUContextRelease release;
    JovGPUContextCurrent current;
};

namespace {

void contextDestroy(void *object)
{
    auto *context = static_cast<JovGPUContext *>(object);
    /* The platform context goes first, then the application it belonged to. */
    if (context->release != nullptr) {
        // The callback can still read the application and driver data through the getters, since
        // the application's reference is dropped only afterwards.
        context->release(context);
    }
    if (context->application != nullptr) {
        JovClassObject_release(context->application);
        context->application = nullptr;
    }
}

} // namespace

// Without an init hook, a new context relies on its zeroed memory: no callbacks, no application,
// platform 0.
JOVSAL_CLASS_DEFINE(JovGPUContext, "JovGPUContext", sizeof(JovGPUContext), nullptr, contextDestroy,
                    nullptr)

JovGPUContext *JovGPUContext_create(JovGPUApplication *application)
{
    JovGPUContext *context = JovGPUContext_allocate();
    if (context == nullptr) {
        return nullptr;
    }
    if (application != nullptr && JovClassObject_retain(application) == nullptr) {
        // The application field is still null here, so the destroy hook won't give back a
        // reference that was never taken.
        JovGPUContext_release(context);
        return nullptr;
    }
    context->application = application;
    return context;
}

JovGPUApplication *JovGPUContext_getApplication(JovGPUContext *context)
{
    return context ? context->application : nullptr;
}

int JovGPUContext_setData(JovGPUContext *context, void *data)
{
    // A null context is ignored yet still answers 0, so the result cannot reveal it.
    if (context != nullptr) {
        context->data = data;
    }
    return 0;
}

void *JovGPUContext_getData(JovGPUContext *context)
{
    return context ? context->data : nullptr;
}

int JovGPUContext_setDriverData(JovGPUContext *context, void *data)
{
    if (context != nullptr) {
        context->driverData = data;
    }
    return 0;
}

void *JovGPUContext_getDriverData(JovGPUContext *context)
{
    return context ? context->driverData : nullptr;
}

void JovGPUContext_setDriverPlatform(JovGPUContext *context, int platform)
{
    if (context != nullptr) {
        context->platform = platform;
    }
}

int JovGPUContext_getDriverPlatform(JovGPUContext *context)
{
    return context ? context->platform : 0;
}

int JovGPUContext_setDriverRelease(JovGPUContext *context, JovGPUContextRelease callback)
{
    if (context != nullptr) {
        // Replaces any earlier callback without running it; null means destruction skips that
        // step.
        context->release = callback;
    }
    return 0;
}

int JovGPUContext_setDriverCurrent(JovGPUContext *context, JovGPUContextCurrent callback)
{
    if (context != nullptr) {
        context->current = callback;
    }
    return 0;
}

int JovGPUContext_makeCurrent(JovGPUContext *context)
{
    if (context == nullptr) {
        return -1;
    }
    // The second argument is 1 to bind and 0 to unbind; with no callback set, the answer is 0, as
    // though it had worked.
    return context->current ? context->current(context, 1) : 0;
}

int JovGPUContext_clearCurrent(JovGPUContext *context)
{
    if (context == nullptr) {
        return -1;
    }
    return context->current ? context->current(context, 0) : 0;
}
