/*
 * dispatch.h -- the run-time GL, EGL and GLX function tables behind the
 * engine's own gl*, egl* and glX* functions: name tables and slots, the
 * process tables of EGL and GLX, one GL table per GL context kept in a
 * process-wide map, and the calling thread's current GL table. The dispatch
 * functions themselves carry the standard names and prototypes of the
 * system headers; no GL, EGL or GLX library is linked.
 */
#ifndef JOVGPU_DISPATCH_H
#define JOVGPU_DISPATCH_H

#include "base.h"

#include <jovsal/stub.h>

JOVSAL_BEGIN_DECLS

/* Sizes of the name tables. */
#define JOVGPU_GL_NAMES 3287
#define JOVGPU_EGL_NAMES 144
#define JOVGPU_GLX_NAMES 134

/* Context key kinds (platform codes). */
enum {
    JOVGPU_KEY_EGL = 2, /* {2, 0, EGLDisplay, EGLContext}: 24 bytes */
    JOVGPU_KEY_GLX = 3  /* {3, 0, Display *, GLXContext}: 24 bytes */
};

/* The key a context's GL table is stored under, compared as raw bytes. */
typedef struct JovGPUContextKey {
    int32_t kind;
    int32_t zero;
    void *display;
    void *context;
} JovGPUContextKey;

/* ---- GL ---- */

/* A new, unloaded "gl" table with the prepare hook; one reference, or null. */
JOVGPU_API JovStub *JovGPU_createTableGL(void);
JOVGPU_API int32_t JovGPU_releaseTableGL(JovStub *table);
/* The GL process table (created and loaded once; its entries stay empty). */
JOVGPU_API JovStub *JovGPU_getTableGL(void);
/* The calling thread's current GL table. The thread keeps a reference on it
 * until it changes or the thread ends. 0, or -1. */
JOVGPU_API int JovGPU_setCurrentTableGL(JovStub *table);
JOVGPU_API JovStub *JovGPU_getCurrentTableGL(void);
/* The current table, or a new unloaded one made current (the caller holds
 * the creation reference). Null on failure. */
JOVGPU_API JovStub *JovGPU_ensureCurrentTableGL(void);
JOVGPU_API const char *JovGPU_nameOfGL(int32_t slot);
JOVGPU_API int32_t JovGPU_indexGL(const char *name);
/* The entry of the current table, or null. */
JOVGPU_API void *JovGPU_getFunctionGL(int32_t slot);
JOVGPU_API void JovGPU_fatalMissingGL(JovStub *table, int32_t slot) __attribute__((noreturn));
/* Prepare hook of GL tables: a saved look-up becomes the by-name look-up
 * when the table has neither one nor a resolver. 0, -1 for null. */
JOVGPU_API int JovGPU_glLoadHook(JovStub *table);

/* ---- EGL ---- */

JOVGPU_API JovStub *JovGPU_createTableEGL(void);
/* The process EGL table, created and loaded on first use; null when no EGL
 * library (with eglGetProcAddress) loads. A failed load is not retried. */
JOVGPU_API JovStub *JovGPU_getTableEGL(void);
JOVGPU_API int32_t JovGPU_indexEGL(const char *name);
JOVGPU_API const char *JovGPU_nameOfEGL(int32_t index);
JOVGPU_API void *JovGPU_functionOfEGL(int32_t index);
JOVGPU_API void JovGPU_fatalMissingEGL(JovStub *table, int32_t slot) __attribute__((noreturn));
/* Load hook: "libEGL.so", else "libEGL.so.1" (exporting eglInitialize). */
JOVGPU_API int JovGPU_eglLoadHook(JovStub *table);
/* A per-thread EGL table slot that no dispatch function reads. */
JOVGPU_API int JovGPU_setThreadTableEGL(JovStub *table);
JOVGPU_API JovStub *JovGPU_getThreadTableEGL(void);
JOVGPU_API JovStub *JovGPU_getOrCreateThreadTableEGL(void);

/* ---- GLX ---- */

JOVGPU_API JovStub *JovGPU_createTableGLX(void);
/* The process GLX table: "libGLX.so.0", else "libGL.so.1". */
JOVGPU_API JovStub *JovGPU_getTableGLX(void);
JOVGPU_API int32_t JovGPU_indexGLX(const char *name);
JOVGPU_API const char *JovGPU_nameOfGLX(int32_t index);
JOVGPU_API void *JovGPU_getFunctionGLX(int32_t index);
JOVGPU_API void JovGPU_fatalMissingGLX(JovStub *table, int32_t slot) __attribute__((noreturn));
JOVGPU_API int JovGPU_glxLoadHook(JovStub *table);
/* glXGetProcAddressARB of the GLX library, else the library's export. */
JOVGPU_API void *JovGPU_resolveGLX(JovStub *table, const char *name);

/* ---- association of contexts and tables ---- */

/* Under the map lock: the table of key, or a new unloaded one stored for it
 * (*created 1). Borrowed (the map holds it). Null for a null key, length 0
 * or a failure. */
JOVGPU_API JovStub *JovGPU_associateContextGL(const void *key, int32_t keyLength, int *created);
/* Removes the key's table and drops the map's reference; 0. */
JOVGPU_API int JovGPU_dissociateContextGL(const void *key, int32_t keyLength);
/* After eglMakeCurrent / glXMakeCurrent: binds the current context's table
 * (loaded on first use) to the calling thread, or none; returns it. */
JOVGPU_API JovStub *JovGPU_associateContextEGL(void);
JOVGPU_API JovStub *JovGPU_associateContextGLX(void);
/* After eglDestroyContext / glXDestroyContext: drops the context's table. */
JOVGPU_API int JovGPU_destroyContextEGL(void *display, void *context);
JOVGPU_API int JovGPU_destroyContextGLX(void *display, void *context);
/* Number of tables in the map (for diagnostics). */
JOVGPU_API int JovGPU_countContextTables(void);

JOVSAL_END_DECLS

#endif /* JOVGPU_DISPATCH_H */
