/*
 * glx_module.cpp -- the GLX module of the dispatch layer (the Linux
 * counterpart of a WGL module): the process GLX table loaded from libGLX
 * (or libGL) at run time, glXGetProcAddressARB as resolver with the
 * library's exports as fallback, the association of a GLX context's GL
 * table after glXMakeCurrent, and the GLX extension and swap-interval
 * helpers. The dispatch functions are generated beside it.
 */
#include "../dispatch_internal.h"

#include <GL/glx.h>

#include <jovsal/log.h>

#include <cstring>

namespace {

JovsalOnce glxOnce = JOVSAL_ONCE_INIT;
JovStub *glxProcessTable = nullptr;

int makeGLXTable(void)
{
    __atomic_store_n(&glxProcessTable, jovgpu::makeProcessTable(JovGPU_createTableGLX),
                     __ATOMIC_RELEASE);
    return 0;
}

} // namespace

JovStub *JovGPU_createTableGLX(void)
{
    JovStub *table = JovStub_createWithNames("glx", JOVGPU_GLX_NAMES, jovgpuGLXNames());
    JovStub_setLoadCallback(table, JovGPU_glLoadHook);
    return JovStub_setSecondLoadCallback(table, JovGPU_glxLoadHook);
}

JovStub *JovGPU_getTableGLX(void)
{
    Jovsal_runOnce(&glxOnce, makeGLXTable);
    return __atomic_load_n(&glxProcessTable, __ATOMIC_ACQUIRE);
}

int JovGPU_glxLoadHook(JovStub *table)
{
    jovgpu::keepDriversMapped();
    static const char *const libraries[] = {"libGLX.so.0", "libGL.so.1", nullptr};
    void *library = JovStub_openFirstLibrary(libraries, "glXGetProcAddressARB");
    if (library == nullptr) {
        return 0;  // every entry stays empty; the first call stops the process
    }
    JovStub_setLibrary(table, library);
    JovStub_setSavedGetProcAddress(
        table, reinterpret_cast<JovStubGetProcAddress>(JovStub_lookupSymbol(library, "glXGetProcAddressARB")));
    JovStub_setResolver(table, JovGPU_resolveGLX);
    return 0;
}

void *JovGPU_resolveGLX(JovStub *table, const char *name)
{
    JovStubGetProcAddress lookup = JovStub_getSavedGetProcAddress(table);
    void *entry = lookup != nullptr ? lookup(name) : nullptr;
    if (entry != nullptr) {
        return entry;
    }
    return JovStub_lookupSymbol(JovStub_getLibrary(table), name);
}

int32_t JovGPU_indexGLX(const char *name)
{
    return jovgpu::indexOf(jovgpuGLXNames(), JOVGPU_GLX_NAMES, name);
}

const char *JovGPU_nameOfGLX(int32_t index)
{
    return index >= 0 && index < JOVGPU_GLX_NAMES ? jovgpuGLXNames()[index] : nullptr;
}

void *JovGPU_getFunctionGLX(int32_t index)
{
    return JovStub_getFunction(JovGPU_getTableGLX(), index);
}

void JovGPU_fatalMissingGLX(JovStub *, int32_t)
{
    JovLog_fatal();
}

JovStub *JovGPU_associateContextGLX(void)
{
    GLXContext context = glXGetCurrentContext();
    JovStub *table = nullptr;
    if (context != nullptr) {
        Display *display = glXGetCurrentDisplay();
        JovGPUContextKey key{JOVGPU_KEY_GLX, 0, display, context};
        int created = 0;
        table = JovGPU_associateContextGL(&key, sizeof key, &created);
        if (table != nullptr && created) {
            /* Entries resolve through the GLX library while the context is
             * current, as glXGetProcAddressARB wants. */
            JovStub *glx = JovGPU_getTableGLX();
            JovStub_setLibrary(table, JovStub_getLibrary(glx));
            JovStub_setSavedGetProcAddress(table, JovStub_getSavedGetProcAddress(glx));
            JovStub_setResolver(table, JovGPU_resolveGLX);
            JovStub_load(table);
        }
    }
    JovGPU_setCurrentTableGL(table);
    return table;
}

int JovGPU_destroyContextGLX(void *display, void *context)
{
    if (context == nullptr) {
        return 0;
    }
    JovGPUContextKey key{JOVGPU_KEY_GLX, 0, display, context};
    return JovGPU_dissociateContextGL(&key, sizeof key);
}

void jovgpu::releaseCurrentGLX()
{
    if (__atomic_load_n(&glxProcessTable, __ATOMIC_ACQUIRE) == nullptr ||
        JovStub_getFunction(glxProcessTable, JovGPU_indexGLX("glXGetCurrentContext")) == nullptr) {
        return;
    }
    if (glXGetCurrentContext() != nullptr) {
        glXMakeCurrent(glXGetCurrentDisplay(), None, nullptr);
    }
}
