/*
 * egl_module.cpp -- the EGL module of the dispatch layer: the process EGL
 * table loaded from the system libEGL at run time, its load hook, name
 * search, and the association of an EGL context's GL table with the thread
 * after eglMakeCurrent. The dispatch functions are generated beside it.
 */
#include "../dispatch_internal.h"

#include <EGL/egl.h>

#include <jovsal/log.h>

namespace {

const char kHelperTag[] = "jovgpu::glhelper";

JovsalOnce eglOnce = JOVSAL_ONCE_INIT;
// Stays null until JovGPU_getTableEGL first runs. releaseCurrentEGL reads it directly, outside the
// run-once guard, and takes null to mean that the process table has not been built.
JovStub *eglProcessTable = nullptr;
__thread JovStub *eglThreadTable = nullptr;

int makeEGLTable(void)
{
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // the finished table behind it.
    __atomic_store_n(&eglProcessTable, jovgpu::makeProcessTable(JovGPU_createTableEGL),
                     __ATOMIC_RELEASE);
    return 0;
}

/* The eglGetProcAddress dispatch function as a by-name look-up for GL tables. */
void *eglLookup(const char *name)
{
    return reinterpret_cast<void *>(eglGetProcAddress(name));
}

} // namespace

JovStub *JovGPU_createTableEGL(void)
{
    JovStub *table = JovStub_createWithNames("egl", JOVGPU_EGL_NAMES, jovgpuEGLNames());
    return JovStub_setLoadCallback(table, JovGPU_eglLoadHook);
}

JovStub *JovGPU_getTableEGL(void)
{
    Jovsal_runOnce(&eglOnce, makeEGLTable);
    return __atomic_load_n(&eglProcessTable, __ATOMIC_ACQUIRE);
}

// Returns -1 with the table untouched when no library opens or eglGetProcAddress is absent, and 0
// once the table holds the library handle and the look-up.
int JovGPU_eglLoadHook(JovStub *table)
{
    jovgpu::keepDriversMapped();
    static const char *const libraries[] = {"libEGL.so", "libEGL.so.1", nullptr};
    void *library = JovStub_openFirstLibrary(libraries, "eglInitialize");
    if (library == nullptr) {
        return -1;
    }
    auto lookup = reinterpret_cast<JovStubGetProcAddress>(JovStub_lookupSymbol(library, "eglGetProcAddress"));
    if (lookup == nullptr) {
        // The handle has not been given to the table yet, so it must be closed here or it would
        // stay open.
        JovStub_closeLibrary(library);
        return -1;
    }
    JovStub_setLibrary(table, library);
    JovStub_setSavedGetProcAddress(table, lookup);
    // A getter or resolver set on the table beforehand wins. The library's own look-up is then
    // kept only as the saved one.
    if (JovStub_getGetProcAddress(table) == nullptr && JovStub_getResolver(table) == nullptr) {
        JovStub_setGetProcAddress(table, lookup);
    }
    return 0;
}

int32_t JovGPU_indexEGL(const char *name)
{
    return jovgpu::indexOf(jovgpuEGLNames(), JOVGPU_EGL_NAMES, name);
}

const char *JovGPU_nameOfEGL(int32_t index)
{
    return index >= 0 && index < JOVGPU_EGL_NAMES ? jovgpuEGLNames()[index] : nullptr;
}

void *JovGPU_functionOfEGL(int32_t index)
{
    return JovStub_getFunction(JovGPU_getTableEGL(), index);
}

void JovGPU_fatalMissingEGL(JovStub *, int32_t)
{
    JovLog_fatal();
}

// Stores the pointer and nothing more: the table it replaces is not destroyed, and null empties
// the slot, so the next JovGPU_getOrCreateThreadTableEGL on this thread makes a new table.
int JovGPU_setThreadTableEGL(JovStub *table)
{
    eglThreadTable = table;
    return 0;
}

JovStub *JovGPU_getThreadTableEGL(void)
{
    return eglThreadTable;
}

JovStub *JovGPU_getOrCreateThreadTableEGL(void)
{
    if (eglThreadTable == nullptr) {
        eglThreadTable = JovGPU_createTableEGL();
    }
    return eglThreadTable;
}

// Works on the context current on the calling thread, so it must run after eglMakeCurrent on that
// same thread.
JovStub *JovGPU_associateContextEGL(void)
{
    EGLContext context = eglGetCurrentContext();
    JovStub *table = nullptr;
    if (context != EGL_NO_CONTEXT) {
        EGLDisplay display = eglGetCurrentDisplay();
        JovGPUContextKey key{JOVGPU_KEY_EGL, 0, display, context};
        int created = 0;
        table = JovGPU_associateContextGL(&key, sizeof key, &created);
        // Entries are loaded only when the key is new; a context made current again reuses the
        // table it already has.
        if (table != nullptr && created) {
            EGLint major = 0, minor = 0;
            // On a display that is already initialized this call only reports the version, which
            // the log lines below print.
            eglInitialize(display, &major, &minor);
            // The API selects the log text only; the table is loaded the same way in each branch.
            EGLenum api = eglQueryAPI();
            if (api == EGL_OPENGL_ES_API) {
                JovLog_print(JOVLOG_DEBUG, kHelperTag, "initializing GLES for EGL v%d.%d context %p",
                             major, minor, context);
            } else if (api == EGL_OPENGL_API) {
                JovLog_print(JOVLOG_DEBUG, kHelperTag, "initializing GL for EGL v%d.%d context %p",
                             major, minor, context);
            } else {
                JovLog_print(JOVLOG_DEBUG, kHelperTag, "unsupported API for EGL context %p", context);
            }
            // The look-up must be in place before the load, which runs while the new context is
            // current.
            JovStub_setGetProcAddress(table, eglLookup);
            JovStub_load(table);
        }
        if (table == nullptr) {
            JovLog_print(JOVLOG_WARNING, kHelperTag, "EGL context has no local GL stub associated with it");
        }
    }
    // Also reached with null, so a thread without a current context does not keep the GL table of
    // its previous one.
    JovGPU_setCurrentTableGL(table);
    return table;
}

// Drops the GL table association only; the EGL context itself is not destroyed here. The key must
// be built from the same display and context as in JovGPU_associateContextEGL to match.
int JovGPU_destroyContextEGL(void *display, void *context)
{
    if (context == nullptr) {
        return 0;
    }
    JovGPUContextKey key{JOVGPU_KEY_EGL, 0, display, context};
    return JovGPU_dissociateContextGL(&key, sizeof key);
}

void jovgpu::releaseCurrentEGL()
{
    // Without a process table, return before making any EGL call.
    if (__atomic_load_n(&eglProcessTable, __ATOMIC_ACQUIRE) == nullptr) {
        return;
    }
    if (eglGetCurrentContext() != EGL_NO_CONTEXT) {
        eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}
